/*
 * Maps points of a view's space to 24.8 screen positions and pixels back to points, scaling
 * between the plane rectangle's slopes and the screen rectangle's size. Products are formed in 128
 * bits and narrowed for the result. The way back turns the pixel's ray with Paint_RotatePoint
 * unless the view has the standard direction and no tilt. Both mappings return false with *out
 * untouched when a divisor is zero, and accept a null out.
 */
#include "engine/display/plane_mapping.h"

namespace {

using Wide = __int128;

std::int32_t Narrow(Wide v) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<unsigned __int128>(v)));
}

}  // namespace

Point Paint_RotatePoint(std::int32_t x, std::int32_t y, Angle angle) {
  const std::int64_t s = Angle_Sine(angle);
  const std::int64_t c = Angle_Sine(static_cast<Angle>(Angle_QuarterTurn - angle));
  // Adding 8192, half of 1.0 in 1.14, rounds to nearest before the shift.
  const std::int64_t rx = (std::int64_t{x} * c - std::int64_t{y} * s + 8192) >> 14;
  const std::int64_t ry = (std::int64_t{x} * s + std::int64_t{y} * c + 8192) >> 14;
  return {Geometry_wrap32(rx), Geometry_wrap32(ry)};
}

bool Paint_PlaneToScreen(Point p, const ViewPosition& v, const ShortRect& screen, const Rect& plane,
                         Point* out) {
  Wide dx = Wide{p.x} - v.x;
  Wide dy = Wide{p.y} - v.z;
  if (v.direction == Angle_QuarterTurn) {
    if (v.y == 0) return false;
    dx = dx * 65536 / -Wide{v.y};
    dy = dy * 65536 / -Wide{v.y};
  }
  const Wide spanX = Wide{plane.right} - plane.left;
  const Wide spanY = Wide{plane.bottom} - plane.top;
  if (spanX == 0 || spanY == 0) return false;
  const Wide w = screen.width();
  const Wide h = screen.height();
  // The half pixel (128) puts whole values on pixel centres: on a screen 640 wide from 0, the
  // standard view maps x 81920 to 81792, which is 319.5, between the two middle pixels.
  const Wide x = (dx - plane.left) * (w * 256) / spanX + Wide{screen.left} * 256 - 128;
  const Wide y = Wide{screen.bottom} * 256 + 128 - (dy - plane.top) * (h * 256) / spanY;
  if (out) *out = {Narrow(x), Narrow(y)};
  return true;
}

bool Paint_ScreenToPlane(Point q, const ViewPosition& v, const ShortRect& screen, const Rect& plane,
                         Point* out) {
  const Wide w = screen.width();
  const Wide h = screen.height();
  if (w == 0 || h == 0) return false;
  Wide x = plane.left + (2 * (Wide{q.x} - screen.left) + 1) * (Wide{plane.right} - plane.left) / (2 * w);
  Wide y = plane.top + (2 * (Wide{screen.bottom} - q.y) + 1) * (Wide{plane.bottom} - plane.top) / (2 * h);
  const Wide depth = -Wide{v.y};
  // The shortcut of the standard direction holds for upright planes only:
  // a lying plane always divides by the depth of its row.
  if (v.direction == Angle_QuarterTurn && v.tilt == 0) {
    x = (x * depth) >> 16;
    y = (y * depth) >> 16;
  } else {
    const Angle angle = static_cast<Angle>(v.direction - Angle_QuarterTurn);
    Wide d;
    Point turned;
    if (v.tilt == 0) {
      // Turns the ray (x, 1.0) and divides by its forward part, so that it ends at the viewer's
      // depth.
      turned = Paint_RotatePoint(Narrow(x), 0x10000, angle);
      d = turned.y;
      if (d == 0) return false;
      x = Wide{turned.x} * depth / d;
      y = y * depth / d;
    } else {
      // The row's own slope is the divisor, so a row at slope 0 shows no point.
      d = -y;
      if (d == 0) return false;
      turned = Paint_RotatePoint(Narrow(x), 0x10000, angle);
      x = Wide{turned.x} * depth / d;
      y = Wide{turned.y} * depth / d;
    }
  }
  if (out) *out = {Narrow(x + v.x), Narrow(y + v.z)};
  return true;
}
