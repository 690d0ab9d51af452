/*
 * Checks the mapping between screen pixels and points on a plane seen from a viewpoint, and the
 * rotation of a point. Both mapping functions return whether there is a point and write it through
 * their last argument, so the tests look at the bool and the output together. Screen points go in
 * as whole pixels but come back in 24.8 fixed point, so a round trip is compared with the pixel
 * number times 256.
 */
#include "engine/display/plane_mapping.h"

#include <cstdint>
#include <cstdlib>

#include <gtest/gtest.h>

namespace {

const ShortRect kScreen{0, 0, 639, 479};

TEST(PlaneMappingTest, StandardViewMapsPixelsBothWays) {
  // the left edge: r.left + (r.right - r.left) / 1280 before scaling
  Point p;
  ASSERT_TRUE(Paint_ScreenToPlane({0, 0}, kStandardViewPosition, kScreen, kStandardPlane, &p));
  // Half of one of the 640 pixels is 0x20000 / 1280 = 102 in 16.16, so the left edge starts at
  // -65434. Times 81920 and shifted down that is -81793, and adding 81920 leaves 127. The product
  // needs 64 bits.
  EXPECT_EQ(p.x, ((std::int64_t{-0x10000 + 0x20000 / 1280} * 81920) >> 16) + 81920);
  for (const Point q : {Point{0, 0}, Point{639, 479}, Point{320, 240}, Point{17, 300}, Point{638, 1}}) {
    ASSERT_TRUE(Paint_ScreenToPlane(q, kStandardViewPosition, kScreen, kStandardPlane, &p));
    Point back;
    ASSERT_TRUE(Paint_PlaneToScreen(p, kStandardViewPosition, kScreen, kStandardPlane, &back));
    // the pixel's centre comes back to the pixel, in 24.8
    EXPECT_LE(std::abs(back.x - q.x * 256), 4) << q.x << "," << q.y;
    EXPECT_LE(std::abs(back.y - q.y * 256), 4) << q.x << "," << q.y;
  }
  // plane y grows upward: a higher point shows nearer the top
  Point low, high;
  ASSERT_TRUE(Paint_PlaneToScreen({81920, 0}, kStandardViewPosition, kScreen, kStandardPlane, &low));
  ASSERT_TRUE(Paint_PlaneToScreen({81920, 100000}, kStandardViewPosition, kScreen, kStandardPlane, &high));
  EXPECT_LT(high.y, low.y);
}

TEST(PlaneMappingTest, DegenerateViewsGiveNoPoint) {
  ViewPosition atZero = kStandardViewPosition;
  atZero.y = 0;
  ViewPosition turned = kStandardViewPosition;
  turned.direction = Angle_HalfTurn;
  ViewPosition tilted = turned;
  tilted.tilt = 0x10;
  const ShortRect odd{0, 0, 2, 2};  // pixel 1 sits on the plane's centre
  struct Case {
    const char* name;
    bool toScreen;
    Point point;
    ViewPosition view;
    ShortRect screen;
    Rect plane;
  };
  const Case cases[] = {
      {"viewpoint y 0", true, {5, 5}, atZero, kScreen, kStandardPlane},
      {"plane of no width", true, {5, 5}, kStandardViewPosition, kScreen, {7, -5, 7, 5}},
      {"plane of no height", true, {5, 5}, kStandardViewPosition, kScreen, {-5, 3, 5, 3}},
      {"empty screen", false, {0, 0}, kStandardViewPosition, {0, 0, -1, 479}, kStandardPlane},
      {"rotated divisor 0", false, {1, 1}, turned, odd, kStandardPlane},
      {"tilted divisor 0", false, {1, 1}, tilted, odd, kStandardPlane},
  };
  for (const Case& c : cases) {
    // A mapping that fails must not touch its output; the odd start value would show a write.
    Point out{12345, 12345};
    const bool mapped = c.toScreen ? Paint_PlaneToScreen(c.point, c.view, c.screen, c.plane, &out)
                                   : Paint_ScreenToPlane(c.point, c.view, c.screen, c.plane, &out);
    EXPECT_FALSE(mapped) << c.name;
    EXPECT_EQ(out, (Point{12345, 12345})) << c.name;
  }
  // extreme inputs wrap instead of overflowing
  Point out;
  ViewPosition near = kStandardViewPosition;
  // As close to the refused 0 as an integer gets. The plane below is 2^32 - 1 wide, more than 32
  // bits signed can hold, so only success is checked, not the wrapped coordinates.
  near.y = -1;
  EXPECT_TRUE(Paint_PlaneToScreen({INT32_MAX, INT32_MIN}, near, kScreen, {INT32_MIN, 0, INT32_MAX, 1}, &out));
  EXPECT_TRUE(
      Paint_ScreenToPlane({INT32_MAX, INT32_MIN}, turned, kScreen, {INT32_MIN, 0, INT32_MAX, 1}, &out));
}

TEST(PlaneMappingTest, RotationRoundsWith14BitSines) {
  struct Case {
    std::int32_t x, y;
    Angle angle;
    Point turned;
  };
  // At three quarters of a turn the sine is -1 and the cosine 0, so {0, 1000} gives x = 0 - 1000 *
  // -1 = 1000 and y = 0.
  const Case cases[] = {
      {16384, 0, Angle_QuarterTurn, {0, 16384}},
      {100, 0, Angle_HalfTurn, {-100, 0}},
      {3, 4, Angle_Zero, {3, 4}},
      {0, 1000, Angle_ThreeQuarterTurn, {1000, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(Paint_RotatePoint(c.x, c.y, c.angle), c.turned) << c.angle;
}

}  // namespace
