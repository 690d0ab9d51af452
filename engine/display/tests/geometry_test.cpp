/*
 * Checks the arithmetic of rectangles, points and boxes where it is easiest to get wrong: at the
 * ends of the 16-bit and 32-bit ranges, with empty operands and with swapped edges. Plain
 * operations count both edges, so {0, 0, 9, 9} is ten wide and a rectangle with right below left
 * is empty. The normalized operations and crosses leave the right and bottom edges out, so equal
 * edges mean no width there. The tests share no state; each builds its values, applies one
 * operation and compares the whole result.
 */
#include "engine/display/geometry.h"

#include <cstdint>

#include <gtest/gtest.h>

namespace {

constexpr std::int32_t kBig = 0x7FFFFFFF;

TEST(GeometryTest, ShortRectsNarrowAndMoveWithoutWrapping) {
  struct Case {
    Rect wide;
    ShortRect narrowed;
  };
  const Case narrowing[] = {
      {{1, 2, 3, 4}, {1, 2, 3, 4}},
      {{-40000, -32769, 32768, 100000}, {-32768, -32768, 32767, 32767}},
      {{-kBig - 1, 0, kBig, 0}, {-32768, 0, 32767, 0}},
      {{5, 5, 4, 4}, {5, 5, 4, 4}},
  };
  for (const Case& c : narrowing) EXPECT_EQ(ShortRect::fromRect(c.wide), c.narrowed);

  struct Move {
    ShortRect r;
    Point by;
    ShortRect moved;
  };
  // Each edge is clamped on its own, so a rectangle pushed against the limit shrinks: 32760 + 10
  // becomes 32767 while the right edge stays at 32767, and a width of 8 becomes 1.
  const Move moves[] = {
      {{0, 0, 9, 9}, {5, -5}, {5, -5, 14, 4}},
      {{32760, 0, 32767, 1}, {10, 0}, {32767, 0, 32767, 1}},
      {{-32768, -32768, -32760, -32760}, {-1, -kBig}, {-32768, -32768, -32761, -32768}},
      {{0, 0, 1, 1}, {kBig, kBig}, {32767, 32767, 32767, 32767}},
  };
  for (const Move& m : moves) {
    EXPECT_EQ(m.r.offsetCopy(m.by), m.moved);
    ShortRect back = m.r;
    // offsetBack subtracts, so the negated step must land where offsetCopy did. The steps stop at
    // kBig in size because the smallest int32 has no negation.
    back.offsetBack({-m.by.x, -m.by.y});
    EXPECT_EQ(back, m.moved);
  }

  // widths of the whole range are counted wide
  const ShortRect whole{-32768, -32768, 32767, 32767};
  EXPECT_EQ(whole.width(), 65536);
  EXPECT_EQ(whole.height(), 65536);
  // The plain count would be 3 - 5 + 1 = -1; an empty rectangle answers 0 instead.
  EXPECT_EQ((ShortRect{5, 0, 3, 0}).width(), 0);
  EXPECT_EQ(whole.centre(), (ShortPoint{0, 0}));
}

TEST(GeometryTest, UniteAndIntersectTreatEmptyOperands) {
  const ShortRect a{0, 0, 9, 9};
  const ShortRect b{5, 5, 14, 14};
  const ShortRect empty = kShortRectEmpty;
  const ShortRect farEmpty{100, 100, 90, 90};
  struct Case {
    ShortRect self, other, united, intersected;
  };
  const Case cases[] = {
      {a, b, {0, 0, 14, 14}, {5, 5, 9, 9}},
      {a, empty, a, empty},
      {farEmpty, a, a, empty},
      {a, {20, 20, 30, 30}, {0, 0, 30, 30}, empty},
      {a, {10, 0, 12, 9}, {0, 0, 12, 9}, empty},
  };
  for (const Case& c : cases) {
    ShortRect u = c.self;
    u.unite(c.other);
    EXPECT_EQ(u, c.united);
    EXPECT_EQ(c.self.intersected(c.other), c.intersected);
    EXPECT_EQ(c.self.fits(c.other), !c.intersected.isEmpty());
  }

  // the int32 rectangle: an empty other replaces it, an empty self stays
  Rect r{0, 0, 9, 9};
  r.intersect({3, 3, 2, 2});
  EXPECT_EQ(r, (Rect{3, 3, 2, 2}));
  Rect e{7, 7, 6, 6};
  e.intersect({0, 0, 9, 9});
  EXPECT_EQ(e, (Rect{7, 7, 6, 6}));
  Rect u{7, 7, 6, 6};
  u.unite({1, 2, 3, 4});
  EXPECT_EQ(u, (Rect{1, 2, 3, 4}));
  EXPECT_TRUE((Rect{0, 0, 9, 9}).overlaps({9, 9, 20, 20}));
  EXPECT_FALSE((Rect{0, 0, 9, 9}).overlaps({10, 0, 20, 20}));
}

TEST(GeometryTest, CentresCountBothEdges) {
  ShortRect s{0, 0, 9, 3};
  EXPECT_EQ(s.centre(), (ShortPoint{5, 2}));
  s.centreOn({100, 50});
  EXPECT_EQ(s, (ShortRect{95, 48, 104, 51}));
  s.centreOn({32767, 0});
  // The left edge is 32767 - 5 = 32762; the right would be 32771 and is clamped, so the width is
  // lost here.
  EXPECT_EQ(s, (ShortRect{32762, -2, 32767, 1}));

  Rect r{10, 10, 19, 14};
  EXPECT_EQ(r.center(), (Point{15, 12}));
  r.centerOn({0, 0});
  EXPECT_EQ(r, (Rect{-5, -2, 4, 2}));
  // recentre takes the centre as left + (right - left) >> 1
  Rect q{0, 0, 9, 3};
  q.recentre({0, 0});
  EXPECT_EQ(q, (Rect{-4, -1, 5, 2}));
  Rect m{-5, 0, 4, 0};
  EXPECT_EQ(m.moved({1, 1}), (Rect{-4, 1, 5, 1}));
  EXPECT_EQ(m.movedBack({1, 1}), (Rect{-6, -1, 3, -1}));
}

TEST(GeometryTest, NormalizedOperationsAndCrossing) {
  Rect r{10, 10, 0, 0};
  r.normalize();
  EXPECT_EQ(r, (Rect{0, 0, 10, 10}));
  Rect u{5, 5, 5, 20};  // no width: takes the other
  u.uniteNormalized({8, 8, 2, 2});
  EXPECT_EQ(u, (Rect{2, 2, 8, 8}));
  Rect keep{0, 0, 4, 4};
  keep.uniteNormalized({9, 9, 9, 12});  // the other has no width
  EXPECT_EQ(keep, (Rect{0, 0, 4, 4}));
  keep.uniteNormalized({6, 6, 3, 3});
  EXPECT_EQ(keep, (Rect{0, 0, 6, 6}));
  Rect apart{0, 0, 4, 4};
  apart.intersectNormalized({10, 12, 20, 20});
  // Without overlap the result collapses to no size at the larger left and top, instead of keeping
  // right below left.
  EXPECT_EQ(apart, (Rect{10, 12, 10, 12}));

  struct Case {
    Point p;
    bool crosses;
  };
  const Rect backwards{10, 0, 0, 10};
  const Case cases[] = {{{0, 0}, true}, {{9, 9}, true}, {{10, 5}, false}, {{5, 10}, false}, {{-1, 5}, false}};
  for (const Case& c : cases) EXPECT_EQ(backwards.crosses(c.p), c.crosses) << c.p.x << "," << c.p.y;

  EXPECT_TRUE(Point::near({0, 0}, {3, -3}, 3));
  // The distance is twice kBig, which a 32-bit difference could not hold.
  EXPECT_FALSE(Point::near({-kBig, 0}, {kBig, 0}, kBig));
  EXPECT_TRUE((ShortPoint{-32768, 0}).within({32767, 0}, 65535));
  EXPECT_EQ(ShortPoint::fromPoint({70000, -70000}), (ShortPoint{32767, -32768}));

  const Box3 box = Box3::fromCorners({5, 0, 9}, {0, 5, 1});
  EXPECT_EQ(box, (Box3{0, 0, 1, 5, 5, 9}));
  EXPECT_TRUE(box.intersects({5, 5, 9, 6, 6, 10}));
  EXPECT_FALSE(box.intersects({0, 0, 10, 5, 5, 12}));
}

}  // namespace
