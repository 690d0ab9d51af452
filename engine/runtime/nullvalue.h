// The null value: "no object". Every null equals every other.
#pragma once

#include <cstdint>

#include "engine/runtime/objects.h"

class NullValue : public ThingValue {
 public:
  NullValue();
  NullValue(const NullValue& other) = default;
  bool sameValue(Thing* other) override;
  void describe(std::ostream& out, int indent) override;
  Thing* copy() override;
};

const TypeRecord* Types_null();
// A new entry holding a new null value; none while the null type is not
// bound.
Entry* Null_NewEntry();

std::uint8_t Null_Push(ExecutionContext* context);
