/*
 * Implements arithmetic, comparison, rounding and byte conversion for values that hold either a
 * 32-bit integer or a double in one union. isInteger_ tells which member is live, so the form
 * changes through setInteger, setReal or setFrom. Sums and products of integers are computed in 64
 * bits and stay integers while they fit; otherwise they fall through to the real path, and later
 * sums do not turn them back. The short number adds a property whose readings are plain copies,
 * and writes to it return through SetShortNumber.
 */
#include "engine/runtime/numbervalue.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ostream>

#include "engine/foundation/errors.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/startup.h"
#include "platform/le_bytes.h"

namespace {

constexpr std::int64_t kMin32 = -2147483647 - 1;
constexpr std::int64_t kMax32 = 2147483647;

bool Fits32(std::int64_t v) { return v >= kMin32 && v <= kMax32; }

// Integer division rounding toward minus infinity (b > 0).
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  // Division in C++ drops the fraction toward zero: -7 / 2 gives -3 with remainder -1, so one is
  // taken off to reach -4.
  if ((a % b) != 0 && a < 0) --q;
  return q;
}

}  // namespace

std::int32_t Numbers_saturate(double v) {
  // NaN must go first: it fails both range tests below, and casting it to an integer is undefined.
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<std::int32_t>(v);
}

std::int32_t Quantity::toInt() const {
  if (isInteger_) return integer_;
  return Numbers_saturate(real_ + 0.5);
}

bool Quantity::sameValue(Thing* other) {
  auto* q = dynamic_cast<Quantity*>(other);
  if (!q) return false;
  if (isInteger_ && q->isInteger_) return integer_ == q->integer_;
  const double a = real();
  const double b = q->real();
  if (a == b) return true;
  // The tolerance shrinks with the values: 1000000 and the real 1000000.5 count as the same, 0 and
  // 0.000000001 do not. A NaN fails this test.
  return std::fabs(a - b) * 1000000.0 <= std::max(std::fabs(a), std::fabs(b));
}

void Quantity::add(const Quantity& right) {
  if (isInteger_ && right.isInteger_) {
    const std::int64_t sum = std::int64_t(integer_) + right.integer_;
    // On overflow nothing has been stored yet, so the real sum below still reads both operands as
    // they were: 2147483647 plus 1 gives the real 2147483648.
    if (Fits32(sum)) {
      integer_ = std::int32_t(sum);
      return;
    }
  }
  setReal(real() + right.real());
}

void Quantity::subtract(const Quantity& right) {
  if (isInteger_ && right.isInteger_) {
    const std::int64_t difference = std::int64_t(integer_) - right.integer_;
    if (Fits32(difference)) {
      integer_ = std::int32_t(difference);
      return;
    }
  }
  setReal(real() - right.real());
}

void Quantity::multiply(const Quantity& right) {
  if (isInteger_ && right.isInteger_) {
    const std::int64_t product = std::int64_t(integer_) * right.integer_;
    if (Fits32(product)) {
      integer_ = std::int32_t(product);
      return;
    }
  }
  setReal(real() * right.real());
}

bool Quantity::divide(const Quantity& right) {
  // Also keeps a zero divisor away from the integer remainder below.
  if (right.isZero()) return false;
  if (isInteger_ && right.isInteger_) {
    // in 64 bits: -2147483648 / -1 leaves no remainder but does not fit
    const std::int64_t a = integer_;
    const std::int64_t b = right.integer_;
    if (a % b == 0 && Fits32(a / b)) {
      integer_ = std::int32_t(a / b);
      return true;
    }
  }
  setReal(real() / right.real());
  return true;
}

void Quantity::negate() {
  if (isInteger_) {
    // The positive counterpart is one past the 32-bit range, so plain negation would overflow.
    if (integer_ == kMin32)
      setReal(2147483648.0);
    else
      integer_ = -integer_;
  } else {
    real_ = -real_;
  }
}

void Quantity::absolute() {
  // The sign bit also catches a real -0.0, which becomes 0.0.
  if (isInteger_ ? integer_ < 0 : std::signbit(real_)) negate();
}

std::partial_ordering Quantity::compare(const Quantity& right) const {
  if (isInteger_ && right.isInteger_) return integer_ <=> right.integer_;
  return real() <=> right.real();
}

bool Quantity::roundTo(const Quantity& step, Rounding how) {
  if (step.isZero()) return false;
  // the step's sign does not matter: values round to multiples of its size
  if (isInteger_ && step.isInteger_) {
    const std::int64_t s = std::llabs(std::int64_t(step.integer_));
    const std::int64_t v = integer_;
    std::int64_t r = 0;
    switch (how) {
      case Rounding::kDown:
        r = FloorDiv(v, s) * s;
        break;
      case Rounding::kUp:
        // Rounding up is rounding down mirrored: with step 5, -7 is turned into 7, whose floor
        // quotient 1 gives -5, while 7 gives 10.
        r = -FloorDiv(-v, s) * s;
        break;
      case Rounding::kNearest: {
        // halves away from zero
        const std::int64_t m = (std::llabs(v) + s / 2) / s * s;
        r = v < 0 ? -m : m;
        break;
      }
    }
    // A multiple can lie past the range: 2147483647 rounded up by 10 is 2147483650, kept as a
    // real.
    if (Fits32(r))
      integer_ = std::int32_t(r);
    else
      setReal(double(r));
    return true;
  }
  const double s = std::fabs(step.real());
  const double q = real() / s;
  double k = 0;
  switch (how) {
    case Rounding::kDown:
      k = std::floor(q);
      break;
    case Rounding::kNearest:
      // Halves go up here, unlike in the integer path: -2.5 by a step of 1 gives -2.
      k = std::floor(q + 0.5);
      break;
    case Rounding::kUp:
      k = std::ceil(q);
      break;
  }
  const double p = k * s;
  // An integer step brings a real back to integer form when the multiple fits: 7.3 to the nearest
  // 5 gives the integer 5. A real step leaves it real.
  if (step.isInteger_ && p >= -2147483648.0 && p <= 2147483647.0 && p == std::trunc(p))
    setInteger(std::int32_t(p));
  else
    setReal(p);
  return true;
}

bool Quantity::toBytes(std::vector<std::uint8_t>* out) {
  // The byte form has no room for entries, so a value that has some is refused rather than stored
  // without them.
  if (firstEntry()) return false;
  if (isInteger_) {
    out->assign(4, 0);
    le::Put32(out->data(), std::uint32_t(integer_));
  } else {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &real_, sizeof bits);
    out->assign(8, 0);
    le::Put32(out->data(), std::uint32_t(bits));
    le::Put32(out->data() + 4, std::uint32_t(bits >> 32));
  }
  return true;
}

bool Quantity::fromBytes(std::span<const std::uint8_t> bytes) {
  if (bytes.size() == 4) {
    setInteger(le::S32(bytes.data()));
    return true;
  }
  if (bytes.size() < 8) return false;
  // The halves are widened before they are joined, since shifting a 32-bit value by 32 is
  // undefined.
  const std::uint64_t bits = std::uint64_t(le::U32(bytes.data())) | std::uint64_t(le::U32(bytes.data() + 4))
                                                                        << 32;
  double v = 0;
  std::memcpy(&v, &bits, sizeof v);
  setReal(v);
  return true;
}

void NumberValue::describe(std::ostream& out, int indent) {
  if (isInteger_) {
    out << integer_;
  } else {
    char text[64];
    std::snprintf(text, sizeof text, "%g", real_);
    out << text;
  }
  // describeBody writes a space of its own for a value without entries, so calling it then would
  // double this one.
  out << " ";
  // The entries block without its leading space.
  if (firstEntry()) describeBody(out, indent);
}

Thing* NumberValue::copy() { return new NumberValue(*this); }

// ---- short numbers ------------------------------------------------------------

namespace {

// The routine behind the value property. A value that is no number leaves the owner unchanged:
// checkType with null sets the message, and the property's handler sees it and refuses the
// assignment.
void SetShortNumber(RefObject* owner, std::int16_t, RefObject* value) {
  auto* number = dynamic_cast<NumberValue*>(static_cast<Thing*>(value));
  if (!number) {
    Thing::checkType(nullptr, Types_number());
    return;
  }
  if (auto* target = dynamic_cast<ShortNumberValue*>(static_cast<Thing*>(owner))) target->setFrom(*number);
}

}  // namespace

ShortNumberValue::ShortNumberValue() : NumberValue(std::int32_t(0)) { setType(Types_shortNumber()); }

Entry* ShortNumberValue::getMember(std::int16_t nameId, std::int16_t typeNumber) {
  // Skips the search through earlier properties, so each read makes a new reading.
  if (nameId == kValueNameId) return getBuiltinProperty(nameId);
  return NumberValue::getMember(nameId, typeNumber);
}

Entry* ShortNumberValue::getBuiltinProperty(std::int16_t nameId) {
  if (nameId != kValueNameId) return NumberValue::getBuiltinProperty(nameId);
  // The reading is a separate plain number in the same form, so a change to it reaches this object
  // through SetShortNumber.
  RefPtr<NumberValue> n(isInteger() ? new NumberValue(integer_) : new NumberValue(real_));
  return Values_FreshProperty(this, nameId, n.get(), &SetShortNumber);
}

Thing* ShortNumberValue::copy() { return new ShortNumberValue(*this); }

// ---- making values ----------------------------------------------------------------

// Each reading a value of its own: a script that keeps an earlier reading
// keeps what it read, and a reading after the object moved reads it as it
// is now rather than answering the entry an earlier read made.
Entry* Values_FreshProperty(Thing* owner, std::int16_t nameId, Thing* value, BuiltinRoutine routine) {
  return Builtins_AddReading(nameId, value, owner, routine, false);
}

Entry* Values_ShownProperty(Thing* owner, std::int16_t nameId, Thing* value, BuiltinRoutine routine) {
  return Builtins_AddReading(nameId, value, owner, routine, true);
}

const TypeRecord* Types_shortNumber() {
  static constinit EngineTypeHandle handle("ShortNumberValue");
  return handle.get();
}
const TypeRecord* Types_quantity() {
  static constinit EngineTypeHandle handle("Quantity");
  return handle.get();
}

bool ValueStack_IntegerOperand(int k, std::int32_t* out) {
  Entry* e = ValueStack_At(k);
  auto* q = e ? dynamic_cast<Quantity*>(e->value()) : nullptr;
  if (!q) {
    Engine_setCurrentMessage("must be a number");
    return false;
  }
  *out = q->integer();
  return true;
}
