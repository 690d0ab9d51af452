// Viewpoints: a place, a direction and a tilt looking into a space (a 3D
// world or a 2D screen). Viewpoint values carry one; cameras and monitors
// look through one.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "engine/display/plane_mapping.h"
#include "engine/runtime/objects.h"

struct Viewpoint {
  static constexpr std::int16_t kPositionId = -152;
  static constexpr std::int16_t kSpaceId = -180;
  static constexpr std::int16_t kXId = -230;
  static constexpr std::int16_t kYId = -234;
  static constexpr std::int16_t kZId = -236;
  static constexpr std::int16_t kDirectionId = -83;

  std::int32_t x = 0;  // 24.8
  std::int32_t y = 0;
  std::int32_t z = 0;
  Angle direction = 0;
  std::uint8_t tilt = 0;  // read as signed: negative looks up
  std::uint8_t marker = 255;
  RefPtr<Thing> space;  // may be none

  bool operator==(const Viewpoint& other) const;
  ViewPosition position() const { return ViewPosition{x, y, z, direction, tilt}; }

  static bool isProperty(std::int16_t nameId);
  // The property's current value (counted), or null for other ids.
  RefPtr<Thing> getProperty(std::int16_t nameId) const;
  // False, with the current message, when the value does not fit.
  bool setProperty(std::int16_t nameId, Thing* value);
  // " in a <space>[ named <name>] at x,y,z facing <n> degs east of north"
  // and " looking up" or " looking down" when tilted.
  void describe(std::ostream& out) const;
};

class ViewpointValue : public ThingValue {
 public:
  explicit ViewpointValue(const Viewpoint& viewpoint);
  ViewpointValue(const ViewpointValue& other) = default;

  Viewpoint& viewpoint() { return viewpoint_; }
  const Viewpoint& viewpoint() const { return viewpoint_; }

  bool sameValue(Thing* other) override;
  Entry* getMember(std::int16_t nameId, std::int16_t typeNumber) override;
  Entry* getBuiltinProperty(std::int16_t nameId) override;
  void describe(std::ostream& out, int indent) override;
  Thing* copy() override;

 private:
  Viewpoint viewpoint_;
};

const TypeRecord* Types_viewpoint();

// What a viewpoint may look into: a 2D screen or a 3D world (the world
// layer adds its spaces through this hook; the screen is always one).
using SpaceTest = bool (*)(Thing* object);
void Viewpoint_setSpaceTest(SpaceTest test);
bool Viewpoint_isSpace(Thing* object);

void Viewpoint_registerNatives();
