// The integer rectangle shared by the image operations, the sprite engine and
// the player's text layout. Right and bottom are exclusive; a rectangle whose
// right is not beyond its left (or bottom not below its top) is empty. Nothing
// normalises it.
#pragma once

#include <algorithm>
#include <cstdint>

struct IntRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;

  void Set(std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b) {
    left = l;
    top = t;
    right = r;
    bottom = b;
  }
  bool IsEmpty() const { return !(left < right && top < bottom); }
  // 64-bit so that extreme coordinates do not overflow.
  std::int64_t Width() const { return static_cast<std::int64_t>(right) - left; }
  std::int64_t Height() const { return static_cast<std::int64_t>(bottom) - top; }
  bool Contains(std::int32_t x, std::int32_t y) const {
    return x >= left && x < right && y >= top && y < bottom;
  }
  bool operator==(const IntRect&) const = default;
};

// The common part of a and b; empty (all 0) when they do not meet.
inline IntRect IntersectRects(const IntRect& a, const IntRect& b) {
  IntRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
            std::min(a.bottom, b.bottom)};
  if (r.IsEmpty()) return IntRect{};
  return r;
}

// The smallest rectangle holding both; an empty one adds nothing.
inline IntRect UnionRects(const IntRect& a, const IntRect& b) {
  if (a.IsEmpty()) return b;
  if (b.IsEmpty()) return a;
  return IntRect{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                 std::max(a.bottom, b.bottom)};
}
