// Spaces of the 3D world: rooms (containers that paint a sky colour above
// the horizon and a ground colour below it), portals (2D objects that show
// another space through a window) and doorways (vertical planes through
// which movers pass into another space, showing it through a portal).
#pragma once

#include <cstdint>

#include "engine/display/rgba.h"
#include "engine/scene/world.h"

class Frap;

const TypeRecord* Types_room();
const TypeRecord* Types_portal();
const TypeRecord* Types_doorway();

// The rigid map from a segment P..P+Q of one space to a far segment
// P'..P'+Q' of another: P goes to P' + Q', the far side is entered from its
// back. Turns are 16-bit angles, sines 1.14.
struct FarSide {
  FarSide(Point3 p, Point3 q, Point3 farP, Point3 farQ);
  Point3 toFar(Point3 point) const;
  Point3 toNear(Point3 point) const;
  Angle turn = 0;
  Point3 p, q, farP, farQ;
};

class Room : public Container {
 public:
  static constexpr std::int16_t kUpperId = -175;
  static constexpr std::int16_t kLowerId = -80;

  Room();
  Room(const Room& other) = default;
  Entry* getBuiltinProperty(std::int16_t nameId) override;
  DisplayObject* clone() override;
  Thing* copy() override { return clone(); }
  Frob* makeFrob(const MonitorView& view, Frob* reuse) override;
  void paint(Pict& canvas, Frob& frob, RectList& dirty) override;

  Rgba upper() const { return upper_; }
  Rgba lower() const { return lower_; }
  // An equal colour changes nothing.
  void setUpper(Rgba c);
  void setLower(Rgba c);

 private:
  Rgba upper_{0, 0, 0, 0};
  Rgba lower_{0, 0, 0, 0};
  RefPtr<Frap> frap_;
};

// The screen row of the horizon: the last row of the upper area.
std::int32_t Room_horizonRow(const MonitorView& view);

class Portal : public XyObject {
 public:
  static constexpr std::int16_t kSceneId = -195;
  static constexpr std::int16_t kWindowId = -194;
  // Portals inside portals stop at this depth.
  static constexpr int kNestingLimit = 8;

  Portal(const XyRect& rect, XyzObject* scene, Point3 p, Point3 q);
  Portal(const Portal& other) = default;
  Entry* getBuiltinProperty(std::int16_t nameId) override;
  DisplayObject* clone() override;
  Thing* copy() override { return clone(); }
  void buildFrobs(MonitorView& view, FrobCursor& cursor) override;

  XyzObject* scene() const { return scene_.get(); }
  void setScene(XyzObject* s) {
    scene_ = s;
    markChanged();
  }
  Point3 p, q;  // the window

 private:
  RefPtr<XyzObject> scene_;
};

class Doorway : public VPlane {
 public:
  static constexpr std::int16_t kTargetId = -195;
  static constexpr std::int16_t kFarSideId = -194;
  // A move passes a doorway at most this many times inside one test.
  static constexpr int kNestingLimit = 9;

  Doorway(Point3 p, Point3 q, XyzObject* target, Point3 farP, Point3 farQ);
  Doorway(const Doorway& other) = default;
  Entry* getBuiltinProperty(std::int16_t nameId) override;
  DisplayObject* clone() override;
  Thing* copy() override { return clone(); }
  void collide(Motion& motion) override;

  XyzObject* target() const { return target_.get(); }
  void setTarget(XyzObject* t) { target_ = t; }
  FarSide farSide() const { return FarSide(p, q, farP, farQ); }
  Point3 farP, farQ;

 private:
  RefPtr<XyzObject> target_;
};

// Rooms', portals' and doorways' natives.
void Room_registerNatives();
