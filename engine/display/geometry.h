// The small geometry types the display code shares: int32 points and
// rectangles, their int16 screen twins and the 3D box. Rectangles include
// both edges and are empty when right < left or bottom < top.
//
// Screen rectangles are int16. Every sum or difference of their edges
// (widths, the +1 and -1 of neighbouring pixels, offsets) is computed in
// int32 or wider, and a result narrowed back to int16 is clamped to the
// int16 range instead of wrapping round to the other side of the screen.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

// Narrows a wide value to int16, clamping to the range.
constexpr std::int16_t Geometry_clamp16(std::int64_t v) {
  return static_cast<std::int16_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int16_t>::min(),
                                                            std::numeric_limits<std::int16_t>::max()));
}

// Narrows a wide value to int32 the way 32-bit arithmetic would (wrapping).
constexpr std::int32_t Geometry_wrap32(std::int64_t v) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
}

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;

  bool operator==(const Point&) const = default;
  // Both coordinate differences are at most d.
  static bool near(Point a, Point b, std::int32_t d);
};

inline constexpr Point kPointZero{0, 0};

struct ShortPoint {
  std::int16_t x = 0;
  std::int16_t y = 0;

  bool operator==(const ShortPoint&) const = default;
  static ShortPoint fromPoint(Point p) { return {Geometry_clamp16(p.x), Geometry_clamp16(p.y)}; }
  // Both coordinate differences are at most the distance.
  bool within(ShortPoint other, std::int32_t distance) const;
};

struct Point3 {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t z = 0;
  bool operator==(const Point3&) const = default;
};

struct ShortRect;

struct Rect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = -1;
  std::int32_t bottom = -1;

  bool operator==(const Rect&) const = default;

  static Rect fromShortRect(const ShortRect& r);

  bool isEmpty() const { return right < left || bottom < top; }
  // Counted with both edges; 0 for an empty extent.
  std::int64_t width() const { return std::max<std::int64_t>(0, std::int64_t{right} - left + 1); }
  std::int64_t height() const { return std::max<std::int64_t>(0, std::int64_t{bottom} - top + 1); }

  bool contains(Point p) const { return left <= p.x && p.x <= right && top <= p.y && p.y <= bottom; }
  // Adds the point to both corners, in place.
  void translate(Point p);
  // A copy of the same size placed at the corner plus (or minus) the point.
  Rect moved(Point p) const;
  Rect movedBack(Point p) const;
  void subtractPoint(Point p);
  // Both non-empty and sharing at least one pixel.
  bool overlaps(const Rect& o) const;
  // An empty rectangle takes the other; an empty other changes nothing.
  void unite(const Rect& o);
  // An empty other replaces this one; an empty rectangle stays as it is.
  void intersect(const Rect& o);
  Point center() const;
  void centerOn(Point p);

  // x in [left, right) or [right, left), and y likewise.
  bool crosses(Point p) const;
  Rect offset(Point p) const { return moved(p); }
  Rect offsetBack(Point p) const { return movedBack(p); }
  // Swaps edges so that left <= right and top <= bottom.
  void normalize();
  // Both normalised; a rectangle of zero width or height takes the other, an
  // other of zero extent changes nothing; else the bounding box.
  void uniteNormalized(const Rect& o);
  // Both normalised; the overlap, collapsed to its top-left corner when it
  // is empty.
  void intersectNormalized(const Rect& o);
  // Moves the rectangle so that the point is its centre, the centre taken
  // as left + (right - left) / 2 with an arithmetic shift.
  void recentre(Point p);
};

struct ShortRect {
  std::int16_t left = 0;
  std::int16_t top = 0;
  std::int16_t right = -1;
  std::int16_t bottom = -1;

  bool operator==(const ShortRect&) const = default;

  // Narrows each edge, clamping it to the int16 range.
  static ShortRect fromRect(const Rect& r);
  // Builds one from wide edges, clamping each.
  static ShortRect fromEdges(std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom) {
    return {Geometry_clamp16(left), Geometry_clamp16(top), Geometry_clamp16(right), Geometry_clamp16(bottom)};
  }

  bool isEmpty() const { return right < left || bottom < top; }
  std::int32_t width() const { return std::max<std::int32_t>(0, std::int32_t{right} - left + 1); }
  std::int32_t height() const { return std::max<std::int32_t>(0, std::int32_t{bottom} - top + 1); }

  bool contains(ShortPoint p) const { return left <= p.x && p.x <= right && top <= p.y && p.y <= bottom; }
  bool contains(Point p) const { return left <= p.x && p.x <= right && top <= p.y && p.y <= bottom; }
  // The other rectangle lies wholly inside this one (an empty other does).
  bool encloses(const ShortRect& o) const {
    return o.isEmpty() || (left <= o.left && o.right <= right && top <= o.top && o.bottom <= bottom);
  }
  void offset(Point p);
  void offsetBack(Point p);
  ShortRect offsetCopy(Point p) const;
  ShortRect offsetBackCopy(Point p) const;
  // Both non-empty and sharing at least one pixel.
  bool fits(const ShortRect& o) const;
  void unite(const ShortRect& o);
  // The overlap; an empty operand gives an empty result.
  void intersect(const ShortRect& o);
  ShortRect intersected(const ShortRect& o) const {
    ShortRect r = *this;
    r.intersect(o);
    return r;
  }
  ShortPoint centre() const;
  void centreOn(Point p);
};

inline constexpr ShortRect kShortRectEmpty{0, 0, -1, -1};

struct Box3 {
  std::int32_t minX = 0;
  std::int32_t minY = 0;
  std::int32_t minZ = 0;
  std::int32_t maxX = -1;
  std::int32_t maxY = -1;
  std::int32_t maxZ = -1;

  bool operator==(const Box3&) const = default;
  static Box3 fromCorners(Point3 a, Point3 b);
  // Sharing at least a face counts.
  bool intersects(const Box3& o) const;
};
