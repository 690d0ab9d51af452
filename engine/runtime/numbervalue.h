// Numbers: a thing value holding either a 32-bit integer or a double. The
// unit quantities and angles share the same two-form layout through the
// base `Quantity`, so one set of arithmetic serves them all.
#pragma once

#include <compare>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/runtime/objects.h"
#include "engine/runtime/startup.h"

class Quantity : public ThingValue {
 public:
  explicit Quantity(const TypeRecord* type) : ThingValue(type) {}
  Quantity(const Quantity& other) = default;
  Quantity* asQuantity() override { return this; }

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

  // Takes the other's integer flag and value.
  void setFrom(const Quantity& other) {
    isInteger_ = other.isInteger_;
    if (isInteger_)
      integer_ = other.integer_;
    else
      real_ = other.real_;
  }
  // Integer 0, or a real zero of either sign.
  bool isZero() const { return isInteger_ ? integer_ == 0 : real_ == 0.0; }

  // Arithmetic in place. Integers stay integers while the exact result fits
  // in 32 bits; otherwise the result is the real one.
  void add(const Quantity& right);
  void subtract(const Quantity& right);
  void multiply(const Quantity& right);
  // False (nothing changed) for a zero divisor. Two integers that divide
  // exactly give the integer quotient, everything else the real one.
  bool divide(const Quantity& right);
  // -2147483648 becomes the real 2147483648.0.
  void negate();
  void absolute();
  // Two integers as integers, otherwise as reals: a NaN is unordered, so
  // that every ordered comparison with it is false.
  std::partial_ordering compare(const Quantity& right) const;
  enum class Rounding { kDown, kNearest, kUp };
  // Rounds to a multiple of the step; false (nothing changed) for a zero
  // step.
  bool roundTo(const Quantity& step, Rounding how);

  // The byte form: 4 bytes (the integer, little-endian) or 8 (the double).
  // None (false) when the value has entries of its own.
  bool toBytes(std::vector<std::uint8_t>* out);
  // Takes the value from a byte form: 4 bytes an integer, 8 or more a real
  // from the first 8. False (nothing changed) for any other size.
  bool fromBytes(std::span<const std::uint8_t> bytes);

 protected:
  std::int32_t isInteger_ = 1;
  union {
    std::int32_t integer_ = 0;
    double real_;
  };
};

namespace numbertypes {
// The number class's record, held where the inline constructors read it.
inline constinit EngineTypeHandle g_number("NumberValue");
}  // namespace numbertypes

inline const TypeRecord* Types_number() { return numbertypes::g_number.get(); }

class NumberValue : public Quantity {
 public:
  explicit NumberValue(std::int32_t integer) : Quantity(Types_number()) { setInteger(integer); }
  explicit NumberValue(double real) : Quantity(Types_number()) { setReal(real); }
  NumberValue(const NumberValue& other) = default;

  // An integer in decimal, a real as printf's "%g", then the entries.
  void describe(std::ostream& out, int indent) override;
  Thing* copy() override;
};

// A number under a name of its own: property -217 reads and sets its value
// as a plain number.
class ShortNumberValue : public NumberValue {
 public:
  ShortNumberValue();
  ShortNumberValue(const ShortNumberValue& other) = default;
  Entry* getMember(std::int16_t nameId, std::int16_t typeNumber) override;
  Entry* getBuiltinProperty(std::int16_t nameId) override;
  Thing* copy() override;

  static constexpr std::int16_t kValueNameId = -217;
};

inline NumberValue* NumberValue_NewInteger(std::int32_t integer) { return new NumberValue(integer); }
inline NumberValue* NumberValue_NewReal(double real) { return new NumberValue(real); }
// Saturating conversion of a double to the 32-bit range (NaN gives 0).
std::int32_t Numbers_saturate(double v);

// A quantity of the type (a number, unit quantity or angle value) from its
// byte form; null when the type is not a quantity type or the bytes are not
// a byte form (see Quantity::fromBytes).
Quantity* Quantity_NewFromBytes(const TypeRecord* type, std::span<const std::uint8_t> bytes);

// A reading of a built-in property whose value is made on every read (a
// coordinate's x, a time's field): a new entry of its own among the
// owner's built-in properties, with the routine that a write through it
// calls. Answering the entry an earlier read made would be the usual rule
// for properties, but its value goes stale as soon as a command moves the
// object, and every holder of an earlier reading would see it change.
Entry* Values_FreshProperty(Thing* owner, std::int16_t nameId, Thing* value, BuiltinRoutine routine);
// The same for a property that shows an object held elsewhere (a space, a
// scene): the object keeps the entry that holds it, so reading the
// property never takes it out of its place; an object held nowhere is held
// by the property entry. A write still goes through the routine.
Entry* Values_ShownProperty(Thing* owner, std::int16_t nameId, Thing* value, BuiltinRoutine routine);

const TypeRecord* Types_shortNumber();
const TypeRecord* Types_quantity();

// The integer of the number or quantity k-th from the top of the value
// stack; false, with the current message "must be a number", when that
// operand is missing or no number.
bool ValueStack_IntegerOperand(int k, std::int32_t* out);
