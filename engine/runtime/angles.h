// Turns as 16-bit angles (a full turn is 0x10000, counterclockwise from the
// positive x axis) with table sines, arc cosines and vector angles in 1.14
// fixed point; and the script values for angles in radians and for
// directions.
#pragma once

#include <cstdint>

#include "engine/runtime/numbervalue.h"

using Angle = std::uint16_t;

// The start-up's named angles, by their names elsewhere in the engine.
// NOLINTBEGIN(readability-identifier-naming)
inline constexpr Angle Angle_Zero = 0;
inline constexpr Angle Angle_QuarterTurn = 0x4000;
inline constexpr Angle Angle_HalfTurn = 0x8000;
inline constexpr Angle Angle_ThreeQuarterTurn = 0xC000;
inline constexpr Angle Angle_EighthTurn = 0x2000;
inline constexpr Angle Angle_OneDegree = 182;
// NOLINTEND(readability-identifier-naming)

// One in 1.14 fixed point.
inline constexpr std::int32_t kFixedOne = 16384;

// trunc(r x 32768 / pi), low 16 bits (a value outside the 32-bit range
// saturates first).
Angle Angle_FromRadians(double r);
// In (-pi, pi].
double Angle_ToRadians(Angle a);
Angle Angle_FromDegrees(std::int32_t d);
Angle Angle_FromArcMinutes(std::int32_t m);
// A half turn divided by n (0 gives a half turn).
Angle Angle_FromFraction(std::int32_t n);
Angle Angle_FromRaw(std::int32_t v);
// Whole degrees rounded, in -179..180.
std::int32_t Angle_ToDegrees(Angle a);
Angle Angle_Add(Angle a, Angle b);
Angle Angle_Subtract(Angle a, Angle b);
// The sine in 1.14 fixed point.
std::int32_t Angle_Sine(Angle a);
std::int32_t Angle_Cosine(Angle a);
// The angle whose cosine is c (1.14); status 8 (out untouched) when |c| is
// above one, else 0.
int Angle_ArcCos(std::int32_t c, Angle* out);
// The direction of the vector (x, y); wide, so that the difference of any
// two places is a vector.
Angle Angle_OfVector(std::int64_t x, std::int64_t y);
// The unit vector of the angle, 1.14 fixed point.
void Angle_UnitVector(Angle a, std::int32_t* x, std::int32_t* y);

// An angle in radians, normally real; printed in degrees.
class AngleValue : public Quantity {
 public:
  explicit AngleValue(double radians);
  AngleValue(const AngleValue& other) = default;
  void describe(std::ostream& out, int indent) override;
  Thing* copy() override;
};
AngleValue* AngleValue_New(double radians);

// A direction: one angle, east 0 and north a quarter turn. No byte form.
class DirectionValue : public ThingValue {
 public:
  explicit DirectionValue(Angle angle);
  DirectionValue(const DirectionValue& other) = default;
  Angle angle() const { return angle_; }
  void setAngle(Angle a) { angle_ = a; }
  bool sameValue(Thing* other) override;
  Entry* getMember(std::int16_t nameId, std::int16_t typeNumber) override;
  Entry* getBuiltinProperty(std::int16_t nameId) override;
  // The bearing in degrees east of north.
  void describe(std::ostream& out, int indent) override;
  Thing* copy() override;

  static constexpr std::int16_t kBearingNameId = -84;
  static constexpr std::int16_t kAngleNameId = -85;

 private:
  Angle angle_;
};

const TypeRecord* Types_angleValue();
const TypeRecord* Types_direction();
