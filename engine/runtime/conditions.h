// The condition value: true or false. Loops, if and wait commands pop one;
// comparisons and tests push one.
#pragma once

#include "engine/runtime/objects.h"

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
