/*
 * Converts and computes angles in two forms: a 16-bit integer that splits a full turn into 0x10000
 * steps, and script-visible values that hold radians or a direction. Integer sine, arc cosine and
 * vector angles come from small shared tables read with linear interpolation, with results scaled
 * so that 0x4000 stands for 1. Direction values keep one integer angle, counted counter-clockwise
 * from east, and derive the clockwise-from-north bearing from it. The natives at the end take
 * operands from the value stack, compute in doubles, and replace the top or push a new value.
 */
#include "engine/runtime/angles.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <ostream>

#include "engine/foundation/errors.h"
#include "engine/runtime/coordinates.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/startup.h"
#include "engine/runtime/values.h"

namespace {

constexpr double kPi = std::numbers::pi;

// Each table has one more entry that reads as 0: it is only ever multiplied
// by 0.
struct Tables {
  // Sine covers the first quarter turn only; Angle_Sine folds the other three onto it.
  std::array<std::int32_t, 66> sine{};
  std::array<std::int32_t, 130> arcCos{};
  std::array<std::int32_t, 66> arcTan{};
  Tables() {
    for (int i = 0; i <= 64; ++i) sine[std::size_t(i)] = std::int32_t(16384.0 * std::sin(i * kPi / 128.0));
    for (int i = 0; i <= 128; ++i)
      arcCos[std::size_t(i)] = std::int32_t((32768.0 / kPi) * std::acos(i / 128.0));
    for (int i = 0; i <= 64; ++i)
      arcTan[std::size_t(i)] = std::int32_t((32768.0 / kPi) * std::atan(i / 64.0));
  }
};

// Built on the first call, so code that runs during static initialization can use the tables too.
const Tables& T() {
  static const Tables kTables;
  return kTables;
}

// Straight-line reading between entry i >> shift and the next one.
template <std::size_t N>
std::int32_t Interpolate(const std::array<std::int32_t, N>& t, std::uint32_t i, int shift) {
  // With shift 8 and i = 0x180, k is 1 and frac is 128: the sine table gives 402 + ((128 * (803 -
  // 402)) >> 8) = 602.
  const std::uint32_t k = i >> shift;
  const auto frac = std::int32_t(i & ((1u << shift) - 1));
  return t[k] + ((frac * (t[k + 1] - t[k])) >> shift);
}

// Going through unsigned makes negative input wrap around the turn: -0x4000 becomes 0xC000.
Angle Wrap(std::int64_t v) { return Angle(std::uint64_t(v) & 0xFFFF); }

}  // namespace

Angle Angle_FromRadians(double r) {
  const double t = std::trunc(r * 32768.0 / kPi);
  // NaN and infinity become angle 0; converting them to an integer would be undefined.
  if (!std::isfinite(t)) return 0;
  // the low 16 bits of the whole number, exact for every double
  const double m = std::fmod(t, 65536.0);
  // fmod keeps the sign and leaves a magnitude below 65536, so the cast cannot overflow. For
  // -pi/2, m is -16384 and the result is 0xC000.
  return Wrap(std::int64_t(m));
}

// The result lies above -pi and up to pi: 0x8000 gives pi, while 0xC000 gives -pi/2.
double Angle_ToRadians(Angle a) {
  const double r = double(a) * kPi / 32768.0;
  return r > kPi ? r - 2 * kPi : r;
}

// Widening to 64 bits first keeps the product from overflowing. The division truncates toward
// zero, so 1 degree is 182 units.
Angle Angle_FromDegrees(std::int32_t d) { return Wrap(std::int64_t(d) * 0x8000 / 180); }
Angle Angle_FromArcMinutes(std::int32_t m) { return Wrap(std::int64_t(m) * 0x8000 / 10800); }
// A half turn divided by n: 2 gives 0x4000 and -2 gives 0xC000. Zero is answered before the
// division.
Angle Angle_FromFraction(std::int32_t n) { return n == 0 ? Angle_HalfTurn : Wrap(0x8000 / std::int64_t(n)); }
Angle Angle_FromRaw(std::int32_t v) { return Wrap(v); }

std::int32_t Angle_ToDegrees(Angle a) {
  // Adding 91, half of the roughly 182 units in a degree, rounds to the nearest degree. The top
  // angle 0xFFFF gives 360 here and 0 after the next line, so results run from -179 to 180.
  const std::int32_t d = ((std::int32_t(a) + 91) * 180) >> 15;
  return d > 180 ? d - 360 : d;
}

// Relies on the cast to drop the carry: 0xC000 + 0x8000 gives 0x4000.
Angle Angle_Add(Angle a, Angle b) { return Angle(a + b); }
Angle Angle_Subtract(Angle a, Angle b) { return Angle(a - b); }

std::int32_t Angle_Sine(Angle a) {
  std::uint32_t b = a <= 0x8000 ? a : a - 0x8000u;
  // Mirrors the second quarter onto the first, so b never exceeds 0x4000 and the table index never
  // exceeds 64.
  if (b > 0x4000) b = 0x8000 - b;
  const std::int32_t v = Interpolate(T().sine, b, 8);
  return a <= 0x8000 ? v : -v;
}

std::int32_t Angle_Cosine(Angle a) { return Angle_Sine(Angle(a + Angle_QuarterTurn)); }

// Takes a cosine scaled by 0x4000. Beyond that range it returns 8 and leaves *out untouched;
// negative input uses arccos(-c) = half turn - arccos(c).
int Angle_ArcCos(std::int32_t c, Angle* out) {
  // Widened before negating, since the lowest 32-bit value has no positive counterpart.
  const std::int64_t m = c < 0 ? -std::int64_t(c) : c;
  if (m > 0x4000) return 8;
  const std::int32_t v = Interpolate(T().arcCos, std::uint32_t(m), 7);
  *out = Angle(c < 0 ? 0x8000 - v : v);
  return 0;
}

Angle Angle_OfVector(std::int64_t x, std::int64_t y) {
  // Handles the zero vector as well, which yields a quarter turn, and so keeps the division below
  // from having a zero divisor.
  if (x == 0) return y >= 0 ? Angle_QuarterTurn : Angle_ThreeQuarterTurn;
  // both below 2^33 for the places of 32-bit coordinates: no overflow below
  const std::int64_t m = x < 0 ? -x : x;
  const std::int64_t n = y < 0 ? -y : y;
  // Dividing the smaller by the larger keeps the ratio within 0 to 0x4000, the range of the table.
  // For (1, 2), r is 0x2000, f is 4836 and d is 0x4000 - 4836 = 11548, about 63.4 degrees.
  const std::int64_t r = std::min(m, n) * 0x4000 / std::max(m, n);
  const std::int32_t f = Interpolate(T().arcTan, std::uint32_t(r), 8);
  const std::int32_t d = m < n ? 0x4000 - f : f;
  if (x < 0) return Wrap(y >= 0 ? 0x8000 - d : 0x8000 + d);
  return Wrap(y < 0 ? -d : d);
}

void Angle_UnitVector(Angle a, std::int32_t* x, std::int32_t* y) {
  *x = Angle_Cosine(a);
  *y = Angle_Sine(a);
}

// ---- angle values --------------------------------------------------------------

AngleValue::AngleValue(double radians) : Quantity(Types_angleValue()) { setReal(radians); }

void AngleValue::describe(std::ostream& out, int indent) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", real() * 180.0 / kPi);
  out << text << " degs";
  describeBody(out, indent);
}

Thing* AngleValue::copy() { return new AngleValue(*this); }

AngleValue* AngleValue_New(double radians) { return new AngleValue(radians); }

// ---- directions --------------------------------------------------------------------

namespace {

// Writes a new angle into the direction that owns the property. A bearing must pass the angle
// value check, while the other name accepts a quantity, read as radians. If a check yields null,
// the direction stays as it was.
void SetBearing(RefObject* owner, std::int16_t nameId, RefObject* value) {
  auto* thing = static_cast<Thing*>(value);
  auto* d = dynamic_cast<DirectionValue*>(static_cast<Thing*>(owner));
  if (nameId == DirectionValue::kBearingNameId) {
    auto* a = dynamic_cast<Quantity*>(Thing::checkType(thing, Types_angleValue()));
    if (a && d) d->setAngle(Angle(Angle_QuarterTurn - Angle_FromRadians(a->real())));
    return;
  }
  auto* q = dynamic_cast<Quantity*>(Thing::checkType(thing, Types_quantity()));
  if (q && d) d->setAngle(Angle_FromRadians(q->real()));
}

}  // namespace

DirectionValue::DirectionValue(Angle angle) : ThingValue(Types_direction()), angle_(angle) {}

// Compares exact 16-bit steps; null or another type is unequal.
bool DirectionValue::sameValue(Thing* other) {
  auto* d = dynamic_cast<DirectionValue*>(other);
  return d && d->angle_ == angle_;
}

Entry* DirectionValue::getMember(std::int16_t nameId, std::int16_t typeNumber) {
  if (nameId == kBearingNameId || nameId == kAngleNameId) return getBuiltinProperty(nameId);
  return ThingValue::getMember(nameId, typeNumber);
}

Entry* DirectionValue::getBuiltinProperty(std::int16_t nameId) {
  if (nameId != kBearingNameId && nameId != kAngleNameId) return ThingValue::getBuiltinProperty(nameId);
  // Subtracting from a quarter turn is its own inverse, so the same formula serves reading and
  // setting. West, 0x8000, gives 0xC000, a bearing of -90 degrees.
  const Angle a = nameId == kBearingNameId ? Angle(Angle_QuarterTurn - angle_) : angle_;
  // Computed from angle_ on each call, so a property obtained earlier holds the angle of that
  // time.
  RefPtr<Thing> v(AngleValue_New(Angle_ToRadians(a)));
  return Values_FreshProperty(this, nameId, v.get(), &SetBearing);
}

void DirectionValue::describe(std::ostream& out, int indent) {
  char text[64];
  std::snprintf(text, sizeof text, "%g",
                Angle_ToRadians(Angle(Angle_QuarterTurn - angle_)) * 180.0 / 3.141592653);
  out << text << " degs east of north";
  describeBody(out, indent);
}

Thing* DirectionValue::copy() { return new DirectionValue(*this); }

const TypeRecord* Types_angleValue() {
  static constinit EngineTypeHandle handle("AngleValue");
  return handle.get();
}
const TypeRecord* Types_direction() {
  static constinit EngineTypeHandle handle("DirectionValue");
  return handle.get();
}

// ---- natives -------------------------------------------------------------------------

namespace {

// The operand as a real (a number or an angle value), replaced by the result
// of `make`.
template <class F>
std::uint8_t OnReal(F make) {
  auto* q = ValueStack_Operand<Quantity>(0, Types_quantity());
  if (!q) return 0;
  RefPtr<Thing> result(make(q->real()));
  return ValueStack_ReplaceTop(result.get());
}

Thing* Number(double v) { return NumberValue_NewReal(v); }
Thing* AngleOf(double v) { return AngleValue_New(v); }

std::uint8_t PushDirection(Angle a) {
  RefPtr<Thing> d(new DirectionValue(a));
  return ValueStack_PushObject(d.get());
}

}  // namespace

std::uint8_t AngleValue_FromRadians(ExecutionContext*) { return OnReal(AngleOf); }
std::uint8_t AngleValue_FromDegrees(ExecutionContext*) {
  return OnReal([](double v) { return AngleOf(v * kPi / 180.0); });
}
// Needs no conversion, because angle values already store radians.
std::uint8_t AngleValue_ToRadians(ExecutionContext*) { return OnReal(Number); }
std::uint8_t AngleValue_ToDegrees(ExecutionContext*) {
  return OnReal([](double v) { return Number(v * 180.0 / kPi); });
}
std::uint8_t AngleValue_Sine(ExecutionContext*) {
  return OnReal([](double v) { return Number(std::sin(v)); });
}
std::uint8_t AngleValue_Cosine(ExecutionContext*) {
  return OnReal([](double v) { return Number(std::cos(v)); });
}
std::uint8_t AngleValue_Tangent(ExecutionContext*) {
  return OnReal([](double v) { return Number(std::tan(v)); });
}
std::uint8_t AngleValue_ArcSine(ExecutionContext*) {
  return OnReal([](double v) { return AngleOf(std::asin(v)); });
}
// Input outside -1 to 1 gives NaN here, unlike Angle_ArcCos, which reports an error code.
std::uint8_t AngleValue_ArcCosine(ExecutionContext*) {
  return OnReal([](double v) { return AngleOf(std::acos(v)); });
}
std::uint8_t AngleValue_ArcTangent(ExecutionContext*) {
  return OnReal([](double v) { return AngleOf(std::atan(v)); });
}
std::uint8_t AngleValue_OfCoordinate(ExecutionContext*) {
  auto* c = ValueStack_Operand<CoordinateValue>(0, Types_coordinate2D());
  if (!c) return 0;
  // Component 1 goes first because atan2 takes y before x.
  RefPtr<Thing> a(AngleValue_New(std::atan2(double(c->component(1)), double(c->component(0)))));
  return ValueStack_ReplaceTop(a.get());
}
std::uint8_t AngleValue_Pi(ExecutionContext*) {
  RefPtr<Thing> pi(NumberValue_NewReal(3.141592653589793));
  return ValueStack_PushObject(pi.get());
}

std::uint8_t DirectionValue_FromBearing(ExecutionContext*) {
  return OnReal([](double v) { return new DirectionValue(Angle(Angle_QuarterTurn - Angle_FromRadians(v))); });
}
std::uint8_t DirectionValue_FromAngle(ExecutionContext*) {
  return OnReal([](double v) { return new DirectionValue(Angle_FromRadians(v)); });
}
// These constants are angles from east, not bearings, hence 0x4000 for north and 0 for east.
std::uint8_t DirectionValue_North(ExecutionContext*) { return PushDirection(0x4000); }
std::uint8_t DirectionValue_South(ExecutionContext*) { return PushDirection(0xC000); }
std::uint8_t DirectionValue_East(ExecutionContext*) { return PushDirection(0); }
std::uint8_t DirectionValue_West(ExecutionContext*) { return PushDirection(0x8000); }
std::uint8_t DirectionValue_NorthEast(ExecutionContext*) { return PushDirection(0x2000); }
std::uint8_t DirectionValue_NorthWest(ExecutionContext*) { return PushDirection(0x6000); }
std::uint8_t DirectionValue_SouthEast(ExecutionContext*) { return PushDirection(0xE000); }
std::uint8_t DirectionValue_SouthWest(ExecutionContext*) { return PushDirection(0xA000); }
