// The condition value: true or false. Loops, if and wait commands pop one;
// comparisons and tests push one.
#pragma once

#include <cstdint>

#include "engine/runtime/objects.h"

class ExecutionContext;

class ConditionValue : public ThingValue {
 public:
  explicit ConditionValue(bool truth);
  ConditionValue(const ConditionValue& other) = default;

  bool truth() const { return truth_ != 0; }
  void setTruth(bool truth) { truth_ = truth ? 1 : 0; }

  bool sameValue(Thing* other) override;
  // "True" or "False", then the body of the thing.
  void describe(std::ostream& out, int indent) override;
  Thing* copy() override;

 private:
  unsigned char truth_;
};

const TypeRecord* Types_condition();

// Native routines of the condition group. "The test" pops the condition
// and makes the pending value 'it'.
std::uint8_t Conditions_PushFalse(ExecutionContext* context);
std::uint8_t Conditions_PushTrue(ExecutionContext* context);
std::uint8_t Conditions_NoOp(ExecutionContext* context);
std::uint8_t Conditions_WaitUntil(ExecutionContext* context);
std::uint8_t Conditions_Check(ExecutionContext* context);
std::uint8_t Conditions_If(ExecutionContext* context);
std::uint8_t Conditions_IfElse(ExecutionContext* context);
std::uint8_t Conditions_OrBegin(ExecutionContext* context);
std::uint8_t Conditions_OrEnd(ExecutionContext* context);
std::uint8_t Conditions_AndBegin(ExecutionContext* context);
std::uint8_t Conditions_AndEnd(ExecutionContext* context);
std::uint8_t Conditions_Not(ExecutionContext* context);
std::uint8_t Conditions_KeepPending(ExecutionContext* context);
