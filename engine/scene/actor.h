// Actors: 3D objects with a viewpoint that move through the world with
// collision, pass through doorways, bump into planes (telling them), and
// are drawn as an upright picture facing the viewer, chosen among their
// views by the angle they are seen from. Cameras are actors of their own
// type.
#pragma once

#include <cstdint>

#include "engine/display/viewpoint.h"
#include "engine/scene/world.h"

class Picture;
class Bitmap;

const TypeRecord* Types_actor();
const TypeRecord* Types_camera();

class Actor : public XyzObject {
 public:
  static constexpr std::int16_t kForwardId = -181;
  static constexpr std::int16_t kTurnId = -182;
  static constexpr std::int16_t kSizeId = -174;
  static constexpr std::int16_t kViewpointId = -220;
  static constexpr std::int16_t kAppearanceId = -90;
  static constexpr std::int16_t kDepthSortedId = -178;
  // Events told to what a mover bumps into, and the names the mover is
  // bound to in their handlers.
  static constexpr std::int16_t kEventBumpedSolid = -19;
  static constexpr std::int16_t kEventBumped = -141;
  static constexpr std::int16_t kMoverSolidNameId = -20;
  static constexpr std::int16_t kMoverNameId = -142;
  static constexpr std::int16_t kMovementNameId = -49;
  static constexpr std::int16_t kMouseNameId = -126;
  static constexpr std::int32_t kRadius = 12800;  // 50 units
  static constexpr int kPasses = 4;

  // A camera's: no size, no appearance.
  explicit Actor(const Viewpoint& viewpoint);
  Actor(const TypeRecord* type, const Viewpoint& viewpoint);
  Actor(const Viewpoint& viewpoint, Point3 size, Thing* appearance);
  Actor(const Actor& other) = default;

  int stateValueMode(int mode, std::int16_t nameId) override;
  Entry* getMember(std::int16_t nameId, std::int16_t typeNumber) override;
  Entry* getBuiltinProperty(std::int16_t nameId) override;
  // The type's name, the viewpoint's text, the body.
  void describe(std::ostream& out, int indent) override;
  DisplayObject* clone() override;
  Thing* copy() override { return clone(); }
  int hasBuiltinEvent(std::int16_t eventId) override;
  int runBuiltinEvent(std::int16_t eventId, Thing* parameter) override;
  int runBuiltinEventIn(ExecutionContext* context, std::int16_t eventId, Thing* parameter) override;
  void buildFrobs(MonitorView& view, FrobCursor& cursor) override;
  Frob* makeFrob(const MonitorView& view, Frob* reuse) override;
  bool hit(Point mouse) override;
  void collide(Motion& motion) override;

  // Moves by `distance` at `relative` to the facing: up to four passes,
  // each ending at the nearest obstacle (which is told) or sliding along it.
  void move(std::int32_t distance, Angle relative);
  // The mouse's movement (bound as -49 in `context`) drives the actor.
  int steerByMouse(ExecutionContext* context, std::int16_t eventId, bool query);

  Viewpoint& viewpoint() { return viewpoint_; }
  const Viewpoint& viewpoint() const { return viewpoint_; }
  Point3 position() const { return {viewpoint_.x, viewpoint_.y, viewpoint_.z}; }
  Point3 size() const { return size_; }
  void setSize(Point3 s) {
    size_ = s;
    markChanged();
  }
  Thing* appearance() const { return appearance_.get(); }
  // A list (view count = its entry count) or none.
  void setAppearance(Thing* list);
  std::int32_t viewCount() const { return viewCount_; }
  std::int32_t forwardFactor = 100;
  std::int32_t turnFactor = 100;
  Picture* picture() const { return picture_.get(); }
  // The bearing from the actor to the last viewer.
  Angle bearing() const { return bearing_; }
  // Replaces the space; the actor's entry follows it when it lay in the
  // old one.
  void setSpace(Thing* space);

 private:
  Viewpoint viewpoint_;
  Point3 size_;
  RefPtr<Thing> appearance_;
  std::int16_t viewCount_ = 0;
  bool depthSorted_ = true;
  RefPtr<Picture> picture_;
  Angle bearing_ = 0;
  std::int64_t distance_ = 0;  // to the last viewer, for depth ordering
};

// The view (1-based) of an appearance of `count` entries made for `views`
// views, seen from `bearing` by an actor facing `direction`; 0 for none.
int Actor_viewIndex(Angle bearing, Angle direction, int views, int count);

// The mouse steering's forward move and turn for a movement (24.8).
struct Steering {
  std::int32_t forward = 0;
  Angle turn = 0;
};
Steering Actor_steering(std::int64_t x, std::int64_t y, std::int32_t forwardFactor, std::int32_t turnFactor);

// An actor from an appearance (a list, a bitmap value, or none), a
// viewpoint and an optional size.
RefPtr<Actor> Actor_make(Thing* appearance, const Viewpoint& viewpoint, Thing* size);

class Camera : public Actor {
 public:
  explicit Camera(const Viewpoint& viewpoint);
  Camera(const Camera& other) = default;
  DisplayObject* clone() override;
  Thing* copy() override { return clone(); }
};

// The actors' and cameras' natives, and the wall step of a 2D object's
// screen position.
void Actor_registerNatives();
