// Numbers: a thing value holding either a 32-bit integer or a double. The
// unit quantities and angles share the same two-form layout through the
// base `Quantity`, so one set of arithmetic serves them all.
#pragma once

#include <cstdint>

#include "engine/runtime/objects.h"

class Quantity : public ThingValue {
 public:
  explicit Quantity(const TypeRecord* type) : ThingValue(type) {}
  Quantity(const Quantity& other) = default;

  bool isInteger() const { return isInteger_ != 0; }
  // The integer itself; for a real, toInt's rounding.
  std::int32_t integer() const { return isInteger_ ? integer_ : toInt(); }
  // The integer converted to double, or the double.
  double real() const { return isInteger_ ? static_cast<double>(integer_) : real_; }
  // The integer itself, or the real plus 0.5 truncated toward zero
  // (2.5 gives 3, -2.7 gives -2, -2.5 gives -2), saturated at the ends of
  // the 32-bit range.
  std::int32_t toInt() const;
  void setInteger(std::int32_t v) {
    isInteger_ = 1;
    integer_ = v;
  }
  void setReal(double v) {
    isInteger_ = 0;
    real_ = v;
  }
  // The 32-bit cell that the foundation's statistics hooks write (the value
  // is made an integer first).
  std::int32_t* integerCell() {
    if (!isInteger_) setInteger(toInt());
    return &integer_;
  }

  // Two integers by value; otherwise as reals, equal within a millionth of
  // the larger magnitude.
  bool sameValue(Thing* other) override;

 protected:
  std::int32_t isInteger_ = 1;
  union {
    std::int32_t integer_ = 0;
    double real_;
  };
};

class NumberValue : public Quantity {
 public:
  explicit NumberValue(std::int32_t integer);
  explicit NumberValue(double real);
  NumberValue(const NumberValue& other) = default;

  // An integer in decimal, a real as printf's "%g", then the entries.
  void describe(std::ostream& out, int indent) override;
  Thing* copy() override;
};

NumberValue* NumberValue_NewInteger(std::int32_t integer);
NumberValue* NumberValue_NewReal(double real);
// Saturating conversion of a double to the 32-bit range (NaN gives 0).
std::int32_t Numbers_saturate(double v);

const TypeRecord* Types_number();
