/*
 * Tests one move against the segments of walls and other obstacles and cuts it short at what it
 * meets. A Motion derives its vector and sweep box in aim(), and stopAtCrossing and bumpAndSlide
 * both run segmentsCross on that vector. On a hit they save the place in stop, shorten current and
 * call aim() again, so later tests see the shortened move. Code that changes current's position,
 * heading, distance or radius must call aim() before the next test.
 */
#include "engine/scene/motion.h"

#include <cmath>
#include <limits>

#include "engine/runtime/interp.h"
#include "engine/runtime/objects.h"

std::int32_t World_saturate(std::int64_t v) {
  if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (v < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

std::int32_t World_floor(double x) {
  // The NaN and range checks come before the cast because converting such a double to an integer
  // is undefined.
  if (std::isnan(x)) return 0;
  const double f = std::floor(x);
  if (f >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (f <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(f);
}

std::int32_t World_nearest(double x) { return World_floor(x + 0.5); }

// Solves P + u*Q = S + t*V by cross products: a is u times det and b is t times det, so comparing
// them with det tests 0..1 without dividing. A parallel move has det 0 and leaves early, so b /
// det never divides by zero. P (0,0), Q (0,10), S (5,5), V (-10,0) give det 100, a 50 and b 50, so
// t is 0.5.
Crossing segmentsCross(const WorldVec& p, const WorldVec& q, const WorldVec& s, const WorldVec& v) {
  Crossing c;
  const double qx = double(q.x), qy = double(q.y), vx = double(v.x), vy = double(v.y);
  const double det = qx * vy - qy * vx;
  c.side = det > 0;
  if (!(det > 0)) return c;
  const double ex = double(s.x) - double(p.x), ey = double(s.y) - double(p.y);
  const double a = ex * vy - ey * vx;
  const double b = ex * qy - ey * qx;
  if (0 <= a && a <= det && 0 <= b && b <= det) {
    c.hit = true;
    c.t = b / det;
  }
  return c;
}

Motion::Motion(XyzObject* space, Point3 position, std::int32_t radius, Angle facing, Angle heading,
               std::int32_t distance)
    : total(distance) {
  current.space = space;
  current.position = position;
  current.radius = radius;
  current.facing = facing;
  current.heading = heading;
  current.distance = distance;
  aim();
}

namespace {

// (d x the 1.14 factor) >> 14, rounding towards minus infinity; written as
// a floor division so no negative value is shifted.
std::int64_t ScaleFixed(std::int64_t d, std::int32_t factor) {
  const std::int64_t product = d * factor;
  // A product of -1 gives -1 here, where plain division would truncate to 0.
  return product >= 0 ? product / kFixedOne : -((-product + kFixedOne - 1) / kFixedOne);
}

Point3 Offset(Point3 p, std::int64_t dx, std::int64_t dy, std::int64_t dz) {
  return {World_saturate(p.x + dx), World_saturate(p.y + dy), World_saturate(p.z + dz)};
}

}  // namespace

void Motion::aim() {
  std::int64_t d = current.distance;
  if (d > 0) d += 256;
  if (d < 0) d -= 256;
  vector = {World_saturate(ScaleFixed(d, Angle_Cosine(current.heading))),
            World_saturate(ScaleFixed(d, Angle_Sine(current.heading))), 0};
  const Point3 from = current.position;
  const Point3 to = Offset(from, vector.x, vector.y, vector.z);
  sweep = Box3::fromCorners(from, to);
  // Held in 64 bits so that growing an edge near the 32-bit limit clamps instead of overflowing.
  const std::int64_t r = current.radius;
  sweep.minX = World_saturate(std::int64_t{sweep.minX} - r);
  sweep.minY = World_saturate(std::int64_t{sweep.minY} - r);
  sweep.minZ = World_saturate(std::int64_t{sweep.minZ} - r);
  sweep.maxX = World_saturate(std::int64_t{sweep.maxX} + r);
  sweep.maxY = World_saturate(std::int64_t{sweep.maxY} + r);
  sweep.maxZ = World_saturate(std::int64_t{sweep.maxZ} + r);
}

bool Motion::stopAtCrossing(Thing* what, const WorldVec& p, const WorldVec& q) {
  const Crossing c = segmentsCross(p, q, WorldVec::of(current.position), WorldVec::of(vector));
  if (!c.hit) return false;
  // Copied before current.distance shrinks; the crossing point likewise needs the old vector,
  // which aim() replaces below.
  stop = current;
  stopped_ = true;
  stop.position =
      Offset(current.position, World_nearest(vector.x * c.t), World_nearest(vector.y * c.t), vector.z);
  current.distance = World_nearest(current.distance * c.t);
  // With total 1000 and 500 used up, 498 is left; with 999 used up the result is -1, which counts
  // as 0.
  const std::int64_t left = std::int64_t{total} - current.distance - 2;
  // A remainder that turned against the move's own direction is none.
  stop.distance = ((left < 0) != (total < 0)) ? 0 : World_saturate(left);
  aim();
  obstacle = what;
  return true;
}

namespace {

// The direction of a 64-bit vector: both halved alike until they fit.
Angle DirectionOf(std::int64_t x, std::int64_t y) {
  constexpr std::int64_t kLimit = std::numeric_limits<std::int32_t>::max();
  // Halving both keeps their ratio, and so the direction, at the cost of low bits.
  while (x > kLimit || x < -kLimit || y > kLimit || y < -kLimit) {
    x /= 2;
    y /= 2;
  }
  return Angle_OfVector(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y));
}

}  // namespace

bool Motion::bumpAndSlide(Thing* what, const WorldVec& p, const WorldVec& q, const WorldVec& r) {
  const WorldVec start = WorldVec::of(current.position);
  const Crossing c = segmentsCross(p, q, start, WorldVec::of(vector));
  // A crossing at the very end of the move counts only while nothing has stopped the motion yet.
  if (c.hit && c.t > 0 && (c.t < 0.99999 || !stopped_)) {
    const std::int32_t d = World_floor(current.distance * c.t);
    stop = current;
    stopped_ = true;
    current.distance = d;
    aim();
    // The vector now reaches one unit beyond d. Straight along x with distance 1000 and a face 628
    // away, t is 628/1256, d is 500 and the stop lands at 756, just behind the face, where a move
    // begun from it can reach the slide branch below.
    stop.position = Offset(stop.position, vector.x, vector.y, vector.z);
    stop.distance = World_saturate(std::int64_t{total} - d);
    obstacle = what;
    return true;
  }
  // The test that follows reverses the face and moves against R, because segmentsCross accepts
  // only right-to-left passes; it hits when the start lies no further than R behind the face.
  if (!c.side) return false;
  // Does the start lie between the face and the body?
  if (!segmentsCross(p + q, -q, start, -r).hit) return false;
  Angle w = DirectionOf(q.x, q.y);
  const double cosine = std::cos(Angle_ToRadians(static_cast<Angle>(current.heading - w)));
  // The slide keeps the part of total that runs along the face: 1000 at 60 degrees to it becomes
  // about 500, at 120 degrees about -500, a backward slide.
  const std::int32_t s = World_floor(total * cosine);
  // Tilts the slide slightly towards the face's right-hand side, away from the body; a negative s
  // travels backward, so its tilt takes the opposite sign.
  w = static_cast<Angle>(s < 0 ? w + 5 : w - 5);
  stop = current;
  stopped_ = true;
  stop.heading = w;
  stop.distance = s;
  current.distance = 0;
  aim();
  obstacle = what;
  return true;
}

std::uint8_t World_newObject(ExecutionContext* context) {
  RefPtr<XyzObject> object(new XyzObject());
  return ValueStack_PushNamed(context, object.get());
}
