// Positions in 24.8 fixed point: 256 units are one pixel, and as a length
// one unit is 1/25.6 mm (a pixel counts as one centimetre). Coordinates of
// two or three components.
#pragma once

#include <cstdint>
#include <span>

#include "engine/runtime/objects.h"

class DistanceValue;

class CoordinateValue : public ThingValue {
 public:
  CoordinateValue(const TypeRecord* type, int dimensions);
  CoordinateValue(const CoordinateValue& other) = default;

  int dimensions() const { return dimensions_; }
  std::int32_t component(int k) const { return c_[k]; }
  void setComponent(int k, std::int32_t v) { c_[k] = v; }

  bool sameValue(Thing* other) override;
  Entry* getMember(std::int16_t nameId, std::int16_t typeNumber) override;
  Entry* getBuiltinProperty(std::int16_t nameId) override;
  // Each component in pixels, separated by ",".
  void describe(std::ostream& out, int indent) override;

  // The byte form: each component, int32 little-endian. None (false) when
  // the value has entries of its own.
  bool toBytes(std::vector<std::uint8_t>* out);
  // False (nothing changed) when the bytes are fewer than the components.
  bool fromBytes(std::span<const std::uint8_t> bytes);

  static constexpr std::int16_t kPropertyIds[3] = {-228, -231, -235};

 private:
  int dimensions_;
  std::int32_t c_[3] = {0, 0, 0};
};

class Coordinate2D : public CoordinateValue {
 public:
  Coordinate2D(std::int32_t x, std::int32_t y);
  Coordinate2D(const Coordinate2D& other) = default;
  Thing* copy() override;
};

class Coordinate3D : public CoordinateValue {
 public:
  Coordinate3D(std::int32_t x, std::int32_t y, std::int32_t z);
  Coordinate3D(const Coordinate3D& other) = default;
  Thing* copy() override;
};

Coordinate2D* Coordinate2D_New(std::int32_t x, std::int32_t y);

// The component of a number or distance: false after setting the current
// message when the value is of another kind or out of range.
bool Coordinate_ComponentFrom(Thing* value, std::int32_t* component);
// A new real distance of the component (component / 25.6 mm).
Thing* DistanceValue_FromComponent(std::int32_t component);

const TypeRecord* Types_coordinate2D();
const TypeRecord* Types_coordinate3D();
