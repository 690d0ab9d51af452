// The number value as far as the runtime needs it: an integer that scripts
// read (the frame counter, the statistics of the system object). The values
// group extends it with reals and arithmetic.
#pragma once

#include <cstdint>

#include "engine/runtime/objects.h"

class NumberValue : public ThingValue {
 public:
  explicit NumberValue(std::int32_t integer);
  NumberValue(const NumberValue& other) = default;

  std::int32_t integer() const { return integer_; }
  void setInteger(std::int32_t v) { integer_ = v; }
  // The 32-bit cell that the foundation's statistics hooks write.
  std::int32_t* integerCell() { return &integer_; }

  bool sameValue(Thing* other) override;
  void describe(std::ostream& out, int indent) override;
  Thing* copy() override;

 private:
  std::int32_t integer_;
};

const TypeRecord* Types_number();
