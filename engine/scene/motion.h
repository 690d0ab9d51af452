// One move of a mover through a 3D space, and the crossing and sliding
// arithmetic that walls, triggers, doorways and movers test it with.
//
// World coordinates are 24.8 fixed point (256 is one unit), x and y span
// the floor plan and z is height. Segments handed to the tests carry 64-bit
// components, so a face moved out by a radius never wraps; everything
// written back into the motion saturates to the 32-bit range.
#pragma once

#include <cstdint>

#include "engine/display/geometry.h"
#include "engine/display/xyobject.h"
#include "engine/foundation/refobject.h"
#include "engine/runtime/angles.h"

class Thing;

// A point or vector of a segment test (64-bit so sums of 32-bit world
// values stay exact).
struct WorldVec {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t z = 0;
  static WorldVec of(Point3 p) { return {p.x, p.y, p.z}; }
  WorldVec operator+(const WorldVec& o) const { return {x + o.x, y + o.y, z + o.z}; }
  WorldVec operator-(const WorldVec& o) const { return {x - o.x, y - o.y, z - o.z}; }
  WorldVec operator-() const { return {-x, -y, -z}; }
  bool operator==(const WorldVec&) const = default;
};

// Clamps to the 32-bit range.
std::int32_t World_saturate(std::int64_t v);
// floor(x + 0.5), clamped to the 32-bit range (NaN gives 0).
std::int32_t World_nearest(double x);
// floor(x), clamped to the 32-bit range (NaN gives 0).
std::int32_t World_floor(double x);

struct Crossing {
  bool hit = false;
  double t = 0;       // the fraction of the move at which it meets the segment
  bool side = false;  // the move runs from the segment's right to its left
};

// Whether the move from S along V crosses the segment from P along Q, in
// the floor plan. Only a move from the segment's right-hand side (seen
// from P towards P + Q) to its left counts; touching an end or ending on
// the segment counts.
Crossing segmentsCross(const WorldVec& p, const WorldVec& q, const WorldVec& s, const WorldVec& v);

// Where a mover is and what is left of its move.
struct MotionPlace {
  RefPtr<XyzObject> space;
  Point3 position;
  std::int32_t radius = 0;
  Angle facing = 0;
  Angle heading = 0;
  std::int32_t distance = 0;
};

class Motion {
 public:
  Motion(XyzObject* space, Point3 position, std::int32_t radius, Angle facing, Angle heading,
         std::int32_t distance);

  // Vector and sweep box from position, heading, distance and radius: the
  // tested move is one unit longer than the distance, in its direction.
  void aim();

  // Records an obstacle crossed on the segment P..P+Q: the tested move now
  // ends there, the stop state holds the crossing point. False (nothing
  // changed) when the move does not cross it.
  bool stopAtCrossing(Thing* obstacle, const WorldVec& p, const WorldVec& q);
  // A face P..P+Q in front of a solid body, R pointing from the face back
  // to the body: a move into the face stops at it, a move that starts
  // between face and body turns into a slide along the face.
  bool bumpAndSlide(Thing* obstacle, const WorldVec& p, const WorldVec& q, const WorldVec& r);

  // Whether an obstacle has set the stop state yet.
  bool stopped() const { return stopped_; }
  // A doorway tests the far space with the stop state cleared and puts it
  // back afterwards.
  void setStopped(bool on) { stopped_ = on; }

  std::int32_t total = 0;
  MotionPlace current;
  MotionPlace stop;
  RefPtr<Thing> obstacle;
  Point3 vector;
  Box3 sweep;

 private:
  bool stopped_ = false;
};

// New plain 3D object under the name that follows in the code.
class ExecutionContext;
std::uint8_t World_newObject(ExecutionContext* context);
