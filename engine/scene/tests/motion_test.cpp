// Moves tested against segments and planes: the crossing test, stops and
// slides. Expected crossing points come from solving the two lines in
// doubles here.
#include "engine/scene/motion.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

#include <gtest/gtest.h>

#include "engine/scene/world.h"

namespace {

struct LineHit {
  bool parallel = false;
  double u = 0;  // along the segment
  double t = 0;  // along the move
};

// Solves P + u Q = S + t V.
LineHit Solve(WorldVec p, WorldVec q, WorldVec s, WorldVec v) {
  const double a11 = double(q.x), a12 = -double(v.x), a21 = double(q.y), a22 = -double(v.y);
  const double bx = double(s.x - p.x), by = double(s.y - p.y);
  const double m = a11 * a22 - a12 * a21;
  if (m == 0) return {true};
  return {false, (bx * a22 - a12 * by) / m, (a11 * by - bx * a21) / m};
}

// The move runs from the segment's right-hand side to its left.
bool RightToLeft(WorldVec q, WorldVec v) { return double(q.x) * double(v.y) - double(q.y) * double(v.x) > 0; }

struct CrossCase {
  const char* name;
  WorldVec p, q, s, v;
};

TEST(SegmentsCross, AgreesWithTheLineIntersection) {
  const WorldVec up{0, 1000, 0};
  const CrossCase cases[] = {
      {"head-on", {0, 0, 0}, up, {500, 500, 0}, {-1000, 0, 0}},
      {"45 degrees", {0, 0, 0}, up, {500, 200, 0}, {-1000, 1000, 0}},
      {"grazing along the segment", {0, 0, 0}, up, {0, -10, 0}, {0, 2000, 0}},
      {"touching the far end", {0, 0, 0}, up, {500, 1000, 0}, {-1000, 0, 0}},
      {"touching the near end", {0, 0, 0}, up, {500, 0, 0}, {-1000, 0, 0}},
      {"passing beyond the end", {0, 0, 0}, up, {500, 1001, 0}, {-1000, 0, 0}},
      {"from behind", {0, 0, 0}, up, {-500, 500, 0}, {1000, 0, 0}},
      {"ending on the segment", {0, 0, 0}, up, {500, 500, 0}, {-500, 0, 0}},
      {"falling short", {0, 0, 0}, up, {500, 500, 0}, {-499, 0, 0}},
      {"starting on the segment", {0, 0, 0}, up, {0, 500, 0}, {-499, 0, 0}},
      {"zero vector", {0, 0, 0}, up, {0, 500, 0}, {0, 0, 0}},
      {"zero-length segment", {0, 500, 0}, {0, 0, 0}, {500, 500, 0}, {-1000, 0, 0}},
      {"oblique segment", {-300, -300, 0}, {600, 900, 0}, {400, -100, 0}, {-900, 200, 0}},
      {"32-bit extremes",
       {0, -2147483648LL, 0},
       {0, 4294967295LL, 0},
       {2147483647, 0, 0},
       {-4294967295LL, 1, 0}},
  };
  for (const CrossCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Crossing got = segmentsCross(c.p, c.q, c.s, c.v);
    const LineHit line = Solve(c.p, c.q, c.s, c.v);
    const bool forward = RightToLeft(c.q, c.v);
    EXPECT_EQ(got.side, forward);
    const bool expected = forward && !line.parallel && line.u >= -1e-12 && line.u <= 1 + 1e-12 &&
                          line.t >= -1e-12 && line.t <= 1 + 1e-12;
    EXPECT_EQ(got.hit, expected);
    if (expected) {
      EXPECT_NEAR(got.t, line.t, 1e-9);
    }
  }
}

// A move along -x (a half turn) starting at (x0, y0) of `distance`.
Motion Westward(std::int32_t x0, std::int32_t y0, std::int32_t distance, std::int32_t radius = 0) {
  return Motion(nullptr, {x0, y0, 0}, radius, 0, 0x8000, distance);
}

TEST(MotionAim, TestsOneUnitMoreThanTheDistance) {
  Motion m = Westward(1000, 2000, 25600, 100);
  EXPECT_EQ(m.vector, (Point3{-25856, 0, 0}));
  EXPECT_EQ(m.sweep, (Box3{1000 - 25856 - 100, 1900, -100, 1100, 2100, 100}));
  Motion still = Westward(1000, 2000, 0, 100);
  EXPECT_EQ(still.vector, (Point3{0, 0, 0}));
  EXPECT_EQ(still.sweep, (Box3{900, 1900, -100, 1100, 2100, 100}));
  // A move along a negative heading rounds its components down.
  Motion diagonal(nullptr, {0, 0, 0}, 0, 0, 0xA000, 1000);
  const double angle = 0xA000 / 65536.0 * 2 * std::numbers::pi;
  EXPECT_NEAR(diagonal.vector.x, 1256 * std::cos(angle), 1.5);
  EXPECT_NEAR(diagonal.vector.y, 1256 * std::sin(angle), 1.5);
  // Distances at the 32-bit limits saturate instead of wrapping.
  Motion far(nullptr, {2147483000, 0, 0}, 2147483647, 0, 0, 2147483647);
  EXPECT_EQ(far.vector.x, 2147483647);
  EXPECT_EQ(far.sweep.maxX, 2147483647);
  EXPECT_EQ(far.sweep.minX, 2147483000 - 2147483647);
  EXPECT_GT(far.sweep.maxY, 0);
}

struct StopCase {
  const char* name;
  std::int32_t x0, y0, distance;
  Angle heading;
  WorldVec p, q;
  bool hit;
};

TEST(MotionStopAtCrossing, RestsOnTheCrossingPoint) {
  const StopCase cases[] = {
      {"head-on", 25600, 12800, 51200, 0x8000, {0, 0, 0}, {0, 51200, 0}, true},
      {"45 degrees", 25600, 0, 51200, 0x6000, {0, 0, 0}, {0, 51200, 0}, true},
      {"backwards", 25600, 12800, -51200, 0, {0, 0, 0}, {0, 51200, 0}, true},
      {"from behind", -25600, 12800, 51200, 0, {0, 0, 0}, {0, 51200, 0}, false},
      {"zero vector", 0, 12800, 0, 0x8000, {0, 0, 0}, {0, 51200, 0}, false},
      {"zero-length segment", 25600, 12800, 51200, 0x8000, {0, 12800, 0}, {0, 0, 0}, false},
      {"touching the end", 25600, 51200, 51200, 0x8000, {0, 0, 0}, {0, 51200, 0}, true},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.name);
    Motion m(nullptr, {c.x0, c.y0, 0}, 0, 0, c.heading, c.distance);
    const Point3 v = m.vector;
    const bool changed = m.stopAtCrossing(nullptr, c.p, c.q);
    ASSERT_EQ(changed, c.hit);
    if (!c.hit) {
      EXPECT_FALSE(m.stopped());
      EXPECT_EQ(m.vector, v);
      continue;
    }
    const LineHit line = Solve(c.p, c.q, WorldVec::of({c.x0, c.y0, 0}), WorldVec::of(v));
    const double cx = c.x0 + line.t * v.x, cy = c.y0 + line.t * v.y;
    EXPECT_NEAR(m.stop.position.x, cx, 0.5 + 1e-9);
    EXPECT_NEAR(m.stop.position.y, cy, 0.5 + 1e-9);
    const double cut = std::floor(c.distance * line.t + 0.5);
    EXPECT_EQ(m.current.distance, cut);
    EXPECT_EQ(m.stop.distance, c.distance - cut - 2);
  }
}

TEST(MotionStopAtCrossing, RemainderAgainstTheMoveIsNone) {
  // 10 cut to 9: 10 - 9 - 2 is negative while the move is forwards.
  Motion m(nullptr, {0, 0, 0}, 0, 0, 0, 10);
  ASSERT_EQ(m.vector.x, 266);
  ASSERT_TRUE(m.stopAtCrossing(nullptr, {240, 1000, 0}, {0, -2000, 0}));
  EXPECT_EQ(m.current.distance, 9);
  EXPECT_EQ(m.stop.distance, 0);
  EXPECT_EQ(m.stop.position, (Point3{240, 0, 0}));
  // A nearer obstacle is still found after a farther one.
  EXPECT_TRUE(m.stopAtCrossing(nullptr, {120, 1000, 0}, {0, -2000, 0}));
  EXPECT_EQ(m.stop.position, (Point3{120, 0, 0}));
  // Farther ones, beyond the shortened move (still a unit longer than its
  // distance), are not.
  EXPECT_EQ(m.vector.x, 256 + 4);
  EXPECT_FALSE(m.stopAtCrossing(nullptr, {261, 1000, 0}, {0, -2000, 0}));
}

// The face x = 0 from (0, 0) to (0, 51200), its front towards +x, the body
// one radius behind it.
constexpr WorldVec kFaceP{0, 0, 0};
constexpr WorldVec kFaceQ{0, 51200, 0};
constexpr WorldVec kToBody{-12800, 0, 0};

TEST(MotionBumpAndSlide, StopsAtTheFace) {
  struct Case {
    const char* name;
    std::int32_t x0, y0, distance;
    Angle heading;
  } cases[] = {
      {"head-on", 25600, 12800, 51200, 0x8000},
      {"45 degrees", 25600, 0, 51200, 0x6000},
      {"ending on the face", 25600, 12800, 25344, 0x8000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Motion m(nullptr, {c.x0, c.y0, 0}, 0, 0, c.heading, c.distance);
    const Point3 v = m.vector;
    ASSERT_TRUE(m.bumpAndSlide(nullptr, kFaceP, kFaceQ, kToBody));
    const LineHit line = Solve(kFaceP, kFaceQ, WorldVec::of({c.x0, c.y0, 0}), WorldVec::of(v));
    const double cut = std::floor(c.distance * line.t);
    EXPECT_EQ(m.current.distance, cut);
    EXPECT_EQ(m.stop.distance, c.distance - cut);
    // The rest point is where the shortened move (one unit longer than
    // the cut distance) ends: within a unit before the face's crossing.
    const double len = std::hypot(double(v.x), double(v.y));
    const double cx = c.x0 + line.t * v.x, cy = c.y0 + line.t * v.y;
    const double back = std::hypot(m.stop.position.x - cx, m.stop.position.y - cy);
    EXPECT_LE(back, 258 + 1e-9 * len) << m.stop.position.x << "," << m.stop.position.y;
    EXPECT_EQ(m.stop.position.x, c.x0 + m.vector.x);
    EXPECT_EQ(m.stop.position.y, c.y0 + m.vector.y);
  }
}

TEST(MotionBumpAndSlide, SlidesFromBetweenFaceAndBody) {
  struct Case {
    const char* name;
    Angle heading;
    std::int32_t total;
  } cases[] = {
      {"45 degrees up the face", 0x6000, 51200},
      {"45 degrees down the face", 0xA000, 51200},
      {"nearly head-on", 0x8000 - 0x100, 51200},
      {"backwards at 45 degrees", 0x2000, -51200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The start lies just behind the face, in front of the body.
    Motion m(nullptr, {-100, 20000, 0}, 0, 0, c.heading, c.total);
    ASSERT_TRUE(m.bumpAndSlide(nullptr, kFaceP, kFaceQ, kToBody));
    // The part of the move along the face (the face runs along +y).
    const double along = c.total * std::sin(c.heading / 65536.0 * 2 * std::numbers::pi);
    EXPECT_NEAR(m.stop.distance, along, 1.0);
    EXPECT_EQ(m.current.distance, 0);
    EXPECT_EQ(m.stop.heading, m.stop.distance < 0 ? 0x4005 : 0x3FFB);
    EXPECT_EQ(m.stop.position, (Point3{-100, 20000, 0}));
    EXPECT_TRUE(m.stopped());
  }
}

TEST(MotionBumpAndSlide, LeavesOtherMovesAlone) {
  struct Case {
    const char* name;
    std::int32_t x0, y0, distance;
    Angle heading;
    WorldVec q;
  } cases[] = {
      {"from behind", -25600, 12800, 51200, 0, kFaceQ},
      {"zero vector in front", 25600, 12800, 0, 0x8000, kFaceQ},
      {"zero-length face", 25600, 12800, 51200, 0x8000, {0, 0, 0}},
      {"grazing along the face", 100, 0, 51200, 0x4000, kFaceQ},
      {"beyond the body", -25600, 12800, 51200, 0x8000, kFaceQ},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Motion m(nullptr, {c.x0, c.y0, 0}, 0, 0, c.heading, c.distance);
    EXPECT_FALSE(m.bumpAndSlide(nullptr, kFaceP, c.q, kToBody));
    EXPECT_FALSE(m.stopped());
  }
}

TEST(MotionBumpAndSlide, ASecondHitAtTheEndIsAGraze) {
  // An earlier obstacle cut the move; a face exactly where the cut move
  // ends (t = 1) is grazed, not hit.
  Motion m = Westward(25600, 12800, 51200);
  ASSERT_TRUE(m.stopAtCrossing(nullptr, {0, 0, 0}, {0, 51200, 0}));
  const std::int64_t end = std::int64_t{m.current.position.x} + m.vector.x;
  const WorldVec face{end, 0, 0};
  EXPECT_FALSE(m.bumpAndSlide(nullptr, face, kFaceQ, kToBody));
  // The same face with no earlier obstacle stops the move.
  Motion fresh(nullptr, m.current.position, 0, 0, 0x8000, m.current.distance);
  EXPECT_TRUE(fresh.bumpAndSlide(nullptr, face, kFaceQ, kToBody));
}

// ---- planes answering moves ----------------------------------------------------

constexpr std::int32_t kUnit = 256;
constexpr std::int32_t kRadius = 50 * kUnit;

// A mover at (x, y, 40 units high) of radius 50 units.
Motion Mover(std::int32_t x, std::int32_t y, Angle heading, std::int32_t distance) {
  return Motion(nullptr, {x, y, 40 * kUnit}, kRadius, heading, heading, distance);
}

// A wall along +y from the origin, 200 units long and 240 high: its front
// faces +x.
RefPtr<VPlane> UpWall() { return RefPtr<VPlane>(new VPlane({0, 0, 0}, {0, 200 * kUnit, 240 * kUnit})); }

TEST(SolidWall, StopsAMoverARadiusBeforeItsFace) {
  RefPtr<VPlane> wall = UpWall();
  Motion m = Mover(100 * kUnit, 50 * kUnit, 0x8000, 200 * kUnit);
  wall->collide(m);
  ASSERT_EQ(m.obstacle.get(), wall.get());
  // The face moved out by the radius lies at x = 50 units; the rest point
  // is within a unit of it.
  EXPECT_NEAR(m.stop.position.x, kRadius, kUnit);
  EXPECT_EQ(m.stop.position.y, 50 * kUnit);
}

TEST(SolidWall, TurnsA45DegreeApproachIntoASlide) {
  RefPtr<VPlane> wall = UpWall();
  Motion first = Mover(100 * kUnit, 20 * kUnit, 0x6000, 200 * kUnit);
  wall->collide(first);
  ASSERT_EQ(first.obstacle.get(), wall.get());
  // The next pass starts from the rest point with what is left.
  const MotionPlace rest = first.stop;
  Motion second(nullptr, rest.position, kRadius, rest.facing, rest.heading, rest.distance);
  wall->collide(second);
  ASSERT_EQ(second.obstacle.get(), wall.get());
  EXPECT_NEAR(second.stop.distance, rest.distance * std::cos(std::numbers::pi / 4), 1.0);
  EXPECT_EQ(second.stop.heading, 0x4000 - 5);
  EXPECT_EQ(second.current.distance, 0);
}

TEST(SolidWall, IgnoresMovesItCannotStop) {
  struct Case {
    const char* name;
    Point3 p, q;
    std::int32_t z;
  } cases[] = {
      {"no extent", {0, 0, 0}, {0, 0, 0}, 40 * kUnit},
      {"height but no floor length", {0, 50 * kUnit, 0}, {0, 0, 240 * kUnit}, 40 * kUnit},
      {"mover above the top", {0, 0, 0}, {0, 200 * kUnit, 240 * kUnit}, 300 * kUnit},
      {"approached from behind", {0, 200 * kUnit, 0}, {0, -200 * kUnit, 240 * kUnit}, 40 * kUnit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RefPtr<VPlane> wall(new VPlane(c.p, c.q));
    Motion m(nullptr, {100 * kUnit, 50 * kUnit, c.z}, kRadius, 0x8000, 0x8000, 200 * kUnit);
    wall->collide(m);
    EXPECT_EQ(m.obstacle.get(), nullptr);
    EXPECT_FALSE(m.stopped());
  }
}

TEST(PassablePlane, LetsTheMoverThroughAndRecordsIt) {
  RefPtr<VPlane> plane = UpWall();
  plane->setBumpable(false);
  Motion m = Mover(100 * kUnit, 50 * kUnit, 0x8000, 200 * kUnit);
  plane->collide(m);
  ASSERT_EQ(m.obstacle.get(), plane.get());
  // 1/256 of the extent (200 units) behind the line.
  EXPECT_EQ(m.stop.position.x, -200);
  EXPECT_EQ(m.stop.position.y, 50 * kUnit);
}

TEST(TriggerCrossing, NoticedFromItsFrontOnly) {
  struct Case {
    const char* name;
    bool reversed;
    Angle heading;
    std::int32_t x0;
    bool noticed;
  } cases[] = {
      {"front to back", false, 0x8000, 100 * kUnit, true},
      {"back to front", false, 0, -100 * kUnit, false},
      {"reversed, front to back", true, 0x8000, 100 * kUnit, false},
      {"reversed, back to front", true, 0, -100 * kUnit, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RefPtr<Trigger> trigger(new Trigger({0, 0, 0}, {0, 200 * kUnit, 240 * kUnit}));
    if (c.reversed) trigger->reverse();
    Motion m = Mover(c.x0, 50 * kUnit, c.heading, 200 * kUnit);
    trigger->collide(m);
    EXPECT_EQ(m.obstacle.get() == trigger.get(), c.noticed);
    if (!c.noticed) continue;
    // The mover is let through: its rest point lies a step behind the line,
    // so its next pass does not meet the trigger again.
    EXPECT_EQ(m.stop.position.x, c.reversed ? 200 : -200);
    Motion next(nullptr, m.stop.position, kRadius, c.heading, c.heading, m.stop.distance);
    trigger->collide(next);
    EXPECT_EQ(next.obstacle.get(), nullptr);
  }
}

TEST(VerticalPlane, SizeAndFront) {
  RefPtr<VPlane> plane(new VPlane({0, 0, 0}, {3 * kUnit, 4 * kUnit, -2 * kUnit}));
  EXPECT_EQ(plane->size(), (Point{5 * kUnit, 2 * kUnit}));
  RefPtr<VPlane> huge(new VPlane(
      {0, 0, 0}, {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::min(),
                  std::numeric_limits<std::int32_t>::min()}));
  EXPECT_EQ(huge->size(),
            (Point{std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::max()}));
  RefPtr<VPlane> wall = UpWall();
  EXPECT_TRUE(wall->isInFront({10, 10, 0}));
  EXPECT_TRUE(wall->isInFront({0, -10, 0}));  // on the line
  EXPECT_FALSE(wall->isInFront({-1, 10, 0}));
}

}  // namespace
