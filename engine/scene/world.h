// The flat pieces of the 3D world: wall positions, surfaces, vertical
// planes (walls and triggers) and horizontal planes (floors and ceilings),
// how each answers a move, and the world group's commands.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "engine/display/geometry.h"
#include "engine/display/xyobject.h"
#include "engine/scene/motion.h"

class Bitmap;

const TypeRecord* Types_vPlane();

// A segment with a height: from P to P + Q, Q.z the height.
class WallPos : public ThingValue {
 public:
  static constexpr std::int16_t kFromId = -186;
  static constexpr std::int16_t kToId = -59;
  static constexpr std::int16_t kExtentId = -64;

  WallPos(Point3 p, Point3 q);
  WallPos(const WallPos& other) = default;
  bool sameValue(Thing* other) override;
  Entry* getBuiltinProperty(std::int16_t nameId) override;
  // "from x,y,z to x2,y2,z2" in 24.8 integers, then the body.
  void describe(std::ostream& out, int indent) override;
  Thing* copy() override;

  Point3 p;
  Point3 q;
};

// A plane of the world: P and Q as a wall position's.
class Surface3D : public XyzObject {
 public:
  Surface3D(const TypeRecord* type, Point3 p, Point3 q);
  Surface3D(const Surface3D& other) = default;
  // Slot 27: width and height, 24.8.
  virtual Point size() = 0;

  Point3 p;
  Point3 q;
};

class VPlane : public Surface3D {
 public:
  VPlane(Point3 p, Point3 q) : VPlane(Types_vPlane(), p, q) {}
  VPlane(const TypeRecord* type, Point3 p, Point3 q) : Surface3D(type, p, q) {}
  VPlane(const VPlane& other) = default;

  Entry* getBuiltinProperty(std::int16_t nameId) override;
  // The type's name, " at ", the ends and " height ", then the flags.
  void describe(std::ostream& out, int indent) override;
  DisplayObject* clone() override;
  Thing* copy() override { return clone(); }
  void collide(Motion& motion) override;
  // (floor length, |height|), saturated.
  Point size() override;
  // The point lies on the front (right-hand) side or on the line.
  bool isInFront(Point3 point) const;
  // Slot 21: the children see the view in the plane's own frame.
  void buildFrobs(MonitorView& view, FrobCursor& cursor) override;
  // Slot 22: the projected area, none when seen from behind or outside.
  Frob* makeFrob(const MonitorView& view, Frob* reuse) override;
};

class Wall : public VPlane {
 public:
  Wall(Point3 p, Point3 q);
  Wall(const Wall& other) = default;
  DisplayObject* clone() override;
};

class Trigger : public VPlane {
 public:
  static constexpr std::int16_t kPositionId = -152;
  Trigger(Point3 p, Point3 q);
  Trigger(const Trigger& other) = default;
  Entry* getBuiltinProperty(std::int16_t nameId) override;
  DisplayObject* clone() override;
  void collide(Motion& motion) override;
  // Swaps the ends in the floor plan (the height stays).
  void reverse();
};

class HPlane : public Surface3D {
 public:
  // `type`: the horizontal plane, floor or ceiling type.
  HPlane(const TypeRecord* type, Point3 p, Point3 q, bool facingUp);
  HPlane(const HPlane& other) = default;
  Entry* getBuiltinProperty(std::int16_t nameId) override;
  void describe(std::ostream& out, int indent) override;
  DisplayObject* clone() override;
  Thing* copy() override { return clone(); }
  Point size() override;
  bool facingUp() const { return facingUp_ != 0; }
  // The extent in the plane's own frame (the frame turns so that the plane
  // lies in its positive quarter; width and depth exchange when exactly one
  // of Q.x and Q.y is not positive).
  Point localExtent() const;
  // Slot 21: the children see the plane as a wall |a| in front of the eye.
  void buildFrobs(MonitorView& view, FrobCursor& cursor) override;
  Frob* makeFrob(const MonitorView& view, Frob* reuse) override;

 private:
  std::uint8_t facingUp_;
};

const TypeRecord* Types_wallPos();
const TypeRecord* Types_surface3D();
const TypeRecord* Types_wall();
const TypeRecord* Types_trigger();
const TypeRecord* Types_hPlane();
const TypeRecord* Types_floor();
const TypeRecord* Types_ceiling();

// The bitmap the last wall with a bitmap showed (null before any).
Bitmap* Wall_lastBitmap();
void Wall_resetForTesting();

// The world group's natives and the wall bitmap's root scanner.
void World_registerNatives();
