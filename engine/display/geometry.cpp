/*
 * Does the edge arithmetic for the display's inclusive rectangles, points and boxes. Rect widens
 * to 64 bits and wraps results back to 32, while ShortRect passes computed edges through
 * fromEdges, which clamps them to int16. The templates at the top hold the logic both rectangle
 * types share and rely on isEmpty to tell real edges from placeholder ones. The two types treat
 * empty operands differently in intersect, and the normalized methods of Rect measure extent as
 * right minus left, without the extra pixel.
 */
#include "engine/display/geometry.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Taking 64-bit arguments keeps the subtraction from overflowing: the lowest and highest int32 lie
// 4294967295 apart, which 32 signed bits cannot hold.
std::int64_t Distance(std::int64_t a, std::int64_t b) { return a > b ? a - b : b - a; }

// The edge arithmetic Rect and ShortRect share.

// Both hold pixels and their edges overlap.
template <class R>
bool EdgesMeet(const R& a, const R& b) {
  // Edges are inclusive, hence <=: a rectangle ending at x = 9 meets one starting at 9, but not
  // one starting at 10.
  return !a.isEmpty() && !b.isEmpty() && a.left <= b.right && b.left <= a.right && a.top <= b.bottom &&
         b.top <= a.bottom;
}

// `a` grown to take in `b`'s edges.
template <class R>
void GrowEdges(R& a, const R& b) {
  a.left = std::min(a.left, b.left);
  a.top = std::min(a.top, b.top);
  a.right = std::max(a.right, b.right);
  a.bottom = std::max(a.bottom, b.bottom);
}

// `a` cut to the edges both cover.
template <class R>
void ShrinkEdges(R& a, const R& b) {
  a.left = std::max(a.left, b.left);
  a.top = std::max(a.top, b.top);
  a.right = std::min(a.right, b.right);
  a.bottom = std::min(a.bottom, b.bottom);
}

// The union, an empty side adding nothing.
template <class R>
void Unite(R& a, const R& b) {
  // Empty sides must be handled before growing, because their edges are still numbers: growing
  // {10,10,20,20} by the empty {0,0,-1,-1} would stretch it to {0,0,20,20}.
  if (b.isEmpty()) return;
  if (a.isEmpty()) {
    a = b;
    return;
  }
  GrowEdges(a, b);
}

}  // namespace

bool Point::near(Point a, Point b, std::int32_t d) {
  return Distance(a.x, b.x) <= d && Distance(a.y, b.y) <= d;
}

bool ShortPoint::within(ShortPoint other, std::int32_t distance) const {
  return Distance(x, other.x) <= distance && Distance(y, other.y) <= distance;
}

// ---- Rect ------------------------------------------------------------------

Rect Rect::fromShortRect(const ShortRect& r) { return {r.left, r.top, r.right, r.bottom}; }

// Edges wrap one by one, so a move past the int32 range can leave right below left; subtractPoint
// with the same point still restores the old edges.
void Rect::translate(Point p) {
  left = Geometry_wrap32(std::int64_t{left} + p.x);
  top = Geometry_wrap32(std::int64_t{top} + p.y);
  right = Geometry_wrap32(std::int64_t{right} + p.x);
  bottom = Geometry_wrap32(std::int64_t{bottom} + p.y);
}

Rect Rect::moved(Point p) const {
  Rect r = *this;
  r.translate(p);
  return r;
}

Rect Rect::movedBack(Point p) const {
  Rect r = *this;
  r.subtractPoint(p);
  return r;
}

void Rect::subtractPoint(Point p) {
  left = Geometry_wrap32(std::int64_t{left} - p.x);
  top = Geometry_wrap32(std::int64_t{top} - p.y);
  right = Geometry_wrap32(std::int64_t{right} - p.x);
  bottom = Geometry_wrap32(std::int64_t{bottom} - p.y);
}

bool Rect::overlaps(const Rect& o) const { return EdgesMeet(*this, o); }

void Rect::unite(const Rect& o) { Unite(*this, o); }

void Rect::intersect(const Rect& o) {
  if (isEmpty()) return;
  if (o.isEmpty()) {
    *this = o;
    return;
  }
  // Disjoint inputs leave crossed edges here: {0,0,4,4} cut by {10,0,14,4} gives left 10 and right
  // 4, which isEmpty reports as empty.
  ShrinkEdges(*this, o);
}

// With an even width this picks the right-hand middle pixel: edges 0 to 9 have width 10 and centre
// 5. An empty extent yields its left or top edge.
Point Rect::center() const {
  return {Geometry_wrap32(left + width() / 2), Geometry_wrap32(top + height() / 2)};
}

void Rect::centerOn(Point p) {
  // The size is read before the edges change. Width 10 centred on 5 gives l = 0 and right = 0 + 10
  // - 1 = 9, which center maps back to 5.
  const std::int64_t w = width();
  const std::int64_t h = height();
  const std::int64_t l = std::int64_t{p.x} - w / 2;
  const std::int64_t t = std::int64_t{p.y} - h / 2;
  left = Geometry_wrap32(l);
  top = Geometry_wrap32(t);
  right = Geometry_wrap32(l + w - 1);
  bottom = Geometry_wrap32(t + h - 1);
}

// Edges are half-open and may be reversed, so equal left and right contain nothing, unlike in
// contains.
bool Rect::crosses(Point p) const {
  const bool inX = (left <= p.x && p.x < right) || (right <= p.x && p.x < left);
  const bool inY = (top <= p.y && p.y < bottom) || (bottom <= p.y && p.y < top);
  return inX && inY;
}

void Rect::normalize() {
  if (right < left) std::swap(left, right);
  if (bottom < top) std::swap(top, bottom);
}

void Rect::uniteNormalized(const Rect& o) {
  Rect other = o;
  other.normalize();
  normalize();
  // Zero extent means equal edges here, so a rectangle one pixel wide by the inclusive count adds
  // nothing.
  if (other.left == other.right || other.top == other.bottom) return;
  if (left == right || top == bottom) {
    *this = other;
    return;
  }
  GrowEdges(*this, other);
}

void Rect::intersectNormalized(const Rect& o) {
  Rect other = o;
  other.normalize();
  normalize();
  ShrinkEdges(*this, other);
  // A gap on one axis collapses both: {0,0,4,4} with {10,0,14,4} becomes {10,0,10,0}.
  if (right < left || bottom < top) {
    right = left;
    bottom = top;
  }
}

void Rect::recentre(Point p) {
  // For edges 0 to 9 this gives 4, where center gives 5. The shift rounds down for reversed edges
  // too: -3 >> 1 is -2.
  const std::int64_t cx = std::int64_t{left} + ((std::int64_t{right} - left) >> 1);
  const std::int64_t cy = std::int64_t{top} + ((std::int64_t{bottom} - top) >> 1);
  translate({Geometry_wrap32(p.x - cx), Geometry_wrap32(p.y - cy)});
}

// ---- ShortRect -------------------------------------------------------------

ShortRect ShortRect::fromRect(const Rect& r) { return fromEdges(r.left, r.top, r.right, r.bottom); }

// Each edge clamps separately, so a rectangle pushed against the range shrinks: edges 32760 to
// 32767 moved by 5 become 32765 to 32767, and offsetBack does not restore the width.
void ShortRect::offset(Point p) {
  *this = fromEdges(std::int64_t{left} + p.x, std::int64_t{top} + p.y, std::int64_t{right} + p.x,
                    std::int64_t{bottom} + p.y);
}

void ShortRect::offsetBack(Point p) {
  *this = fromEdges(std::int64_t{left} - p.x, std::int64_t{top} - p.y, std::int64_t{right} - p.x,
                    std::int64_t{bottom} - p.y);
}

ShortRect ShortRect::offsetCopy(Point p) const {
  ShortRect r = *this;
  r.offset(p);
  return r;
}

ShortRect ShortRect::offsetBackCopy(Point p) const {
  ShortRect r = *this;
  r.offsetBack(p);
  return r;
}

bool ShortRect::fits(const ShortRect& o) const { return EdgesMeet(*this, o); }

void ShortRect::unite(const ShortRect& o) { Unite(*this, o); }

void ShortRect::intersect(const ShortRect& o) {
  if (isEmpty() || o.isEmpty()) {
    *this = kShortRectEmpty;
    return;
  }
  ShrinkEdges(*this, o);
  // Crossed edges are replaced by the one constant, so results without pixels compare equal with
  // ==.
  if (isEmpty()) *this = kShortRectEmpty;
}

ShortPoint ShortRect::centre() const {
  return {Geometry_clamp16(std::int64_t{left} + width() / 2),
          Geometry_clamp16(std::int64_t{top} + height() / 2)};
}

void ShortRect::centreOn(Point p) {
  const std::int64_t w = width();
  const std::int64_t h = height();
  const std::int64_t l = std::int64_t{p.x} - w / 2;
  const std::int64_t t = std::int64_t{p.y} - h / 2;
  *this = fromEdges(l, t, l + w - 1, t + h - 1);
}

// ---- Box3 ------------------------------------------------------------------

Box3 Box3::fromCorners(Point3 a, Point3 b) {
  // Sorting per axis lets the corners come in either order: (5,0,9) and (2,4,1) give minimum
  // (2,0,1) and maximum (5,4,9).
  return {std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z),
          std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z)};
}

bool Box3::intersects(const Box3& o) const {
  return minX <= o.maxX && o.minX <= maxX && minY <= o.maxY && o.minY <= maxY && minZ <= o.maxZ &&
         o.minZ <= maxZ;
}
