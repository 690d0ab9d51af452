// Mapping between screen pixels and a view's plane: where a point of the
// view's space shows on the screen, which point of the space a pixel shows,
// and the rotation of a point by an angle.
//
// Degenerate views have no mapping: a standard-direction viewpoint at y 0,
// a screen or plane rectangle of no extent, or a rotated divisor of 0 give
// no point (false) instead of dividing by zero.
#pragma once

#include <cstdint>

#include "engine/display/geometry.h"
#include "engine/runtime/angles.h"

// Where a view looks from: x, y, z in 24.8 fixed point, the direction and
// the tilt (0 level; read as signed, negative looks up).
struct ViewPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t z = 0;
  Angle direction = Angle_QuarterTurn;
  std::uint8_t tilt = 0;
};

// The standard view of the whole screen.
inline constexpr ViewPosition kStandardViewPosition{81920, -81920, 61440, Angle_QuarterTurn, 0};
// Its plane rectangle (16.16 slopes: left, lower, right, upper).
inline constexpr Rect kStandardPlane{-0x10000, -0xC000, 0x10000, 0xC000};

// The pixel (24.8) where point p of the view's space shows.
bool Paint_PlaneToScreen(Point p, const ViewPosition& v, const ShortRect& screen, const Rect& plane,
                         Point* out);
// The point of the view's space that the centre of pixel q shows.
bool Paint_ScreenToPlane(Point q, const ViewPosition& v, const ShortRect& screen, const Rect& plane,
                         Point* out);
// (x, y) turned by the angle, with 1.14 sines, rounded.
Point Paint_RotatePoint(std::int32_t x, std::int32_t y, Angle angle);
