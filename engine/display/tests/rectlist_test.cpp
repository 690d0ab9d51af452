#include "engine/display/rectlist.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pixman.h>

#include "engine/foundation/tests/support.h"
#include "testkit/rect_regions.h"

namespace {

using enginetest::EngineTest;
using rectregions::ListRects;
using rectregions::PixmanRects;
using Rects = std::vector<ShortRect>;

class RectListTest : public EngineTest {};

struct Op {
  bool add;
  ShortRect r;
};

struct SequenceCase {
  const char* name;
  std::vector<Op> ops;
  Rects expected;
};

TEST_F(RectListTest, SequencesGiveCanonicalBands) {
  const ShortRect kEmpty = kShortRectEmpty;
  const SequenceCase cases[] = {
      {"side by side merge", {{true, {0, 0, 9, 9}}, {true, {10, 0, 19, 9}}}, {{0, 0, 19, 9}}},
      {"stacked bands coalesce", {{true, {0, 0, 9, 9}}, {true, {0, 10, 9, 19}}}, {{0, 0, 9, 19}}},
      {"overlap makes three bands",
       {{true, {0, 0, 9, 9}}, {true, {5, 5, 14, 14}}},
       {{0, 0, 9, 4}, {0, 5, 14, 9}, {5, 10, 14, 14}}},
      {"hole in the middle",
       {{true, {0, 0, 9, 9}}, {false, {3, 3, 5, 5}}},
       {{0, 0, 9, 2}, {0, 3, 2, 5}, {6, 3, 9, 5}, {0, 6, 9, 9}}},
      {"cover everything",
       {{true, {0, 0, 3, 3}}, {true, {10, 10, 12, 12}}, {true, {5, 0, 6, 20}}, {true, {-1, -1, 30, 30}}},
       {{-1, -1, 30, 30}}},
      {"empty add and subtract change nothing",
       {{true, {2, 2, 4, 4}}, {true, kEmpty}, {true, {5, 5, 4, 9}}, {false, kEmpty}, {false, {3, 9, 3, 2}}},
       {{2, 2, 4, 4}}},
      {"a gap of one pixel stays",
       {{true, {0, 0, 4, 0}}, {true, {6, 0, 9, 0}}},
       {{0, 0, 4, 0}, {6, 0, 9, 0}}},
      {"filling the gap joins",
       {{true, {0, 0, 4, 0}}, {true, {6, 0, 9, 0}}, {true, {5, 0, 5, 0}}},
       {{0, 0, 9, 0}}},
      {"subtract splits and the rest coalesces",
       {{true, {0, 0, 9, 9}}, {false, {0, 3, 9, 5}}, {true, {0, 3, 9, 5}}},
       {{0, 0, 9, 9}}},
      {"subtract everything", {{true, {0, 0, 9, 9}}, {true, {20, 0, 29, 3}}, {false, {-5, -5, 40, 40}}}, {}},
      {"edges of the int16 range",
       {{true, {-32768, -32768, 32767, 32767}}, {false, {-32768, 0, 32767, 0}}},
       {{-32768, -32768, 32767, -1}, {-32768, 1, 32767, 32767}}},
  };
  for (const SequenceCase& c : cases) {
    SCOPED_TRACE(c.name);
    RectList list;
    for (const Op& op : c.ops) {
      if (op.add)
        list.add(op.r);
      else
        list.subtract(op.r);
      EXPECT_TRUE(list.isCanonical());
    }
    EXPECT_EQ(ListRects(list), c.expected);
  }
}

// Random adds and subtracts against pixman doing the same: pixman keeps its
// regions in the same banded, coalesced form, so the two lists of
// rectangles must agree exactly, not just cover the same pixels.
TEST_F(RectListTest, RandomSequencesMatchPixman) {
  for (std::uint32_t seed : {1u, 2u, 3u, 17u, 99u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    const int span = seed % 2 ? 40 : 300;  // crowded and sparse
    std::uniform_int_distribution<int> coord(-10, span);
    std::uniform_int_distribution<int> size(0, span / 3);
    RectList list;
    pixman_region32_t ref;
    pixman_region32_init(&ref);
    for (int i = 0; i < 400; ++i) {
      const int x = coord(rng), y = coord(rng);
      const ShortRect r = ShortRect::fromEdges(x, y, x + size(rng) - 1, y + size(rng) - 1);
      const bool add = rng() % 3 != 0;
      rectregions::Apply(&ref, add, r);
      if (add)
        list.add(r);
      else
        list.subtract(r);
      ASSERT_TRUE(list.isCanonical()) << "after op " << i;
      ASSERT_EQ(ListRects(list), PixmanRects(&ref)) << "after op " << i;
    }
    pixman_region32_fini(&ref);
  }
}

TEST_F(RectListTest, ListsAddSubtractAndMove) {
  RectList a(ShortRect{0, 0, 9, 9});
  RectList b;
  b.add({5, 5, 14, 14});
  b.add({30, 0, 31, 1});
  a.addList(b);
  EXPECT_EQ(ListRects(a),
            (Rects{{0, 0, 9, 1}, {30, 0, 31, 1}, {0, 2, 9, 4}, {0, 5, 14, 9}, {5, 10, 14, 14}}));
  a.subtractList(b);
  EXPECT_EQ(ListRects(a), (Rects{{0, 0, 9, 4}, {0, 5, 4, 9}}));

  // a list added to or taken from itself
  a.addList(a);
  EXPECT_EQ(ListRects(a), (Rects{{0, 0, 9, 4}, {0, 5, 4, 9}}));
  a.subtractList(a);
  EXPECT_TRUE(a.isEmpty());
  EXPECT_TRUE(a.isCanonical());

  // taking over nodes leaves the other empty and usable, appends still land
  a.takeFrom(b);
  EXPECT_TRUE(b.isEmpty());
  EXPECT_TRUE(b.isCanonical());
  b.add({1, 1, 1, 1});
  a.add({40, 40, 40, 40});
  EXPECT_EQ(ListRects(b), (Rects{{1, 1, 1, 1}}));
  EXPECT_EQ(a.count(), 3);
  EXPECT_TRUE(a.isCanonical());
  a.clear();
  EXPECT_TRUE(a.isEmpty());
  a.append({3, 3, 4, 4});
  EXPECT_EQ(ListRects(a), (Rects{{3, 3, 4, 4}}));

  RectList m;
  m.add({0, 0, 9, 9});
  m.add({20, 0, 29, 9});
  m.offset({5, -3});
  EXPECT_EQ(ListRects(m), (Rects{{5, -3, 14, 6}, {25, -3, 34, 6}}));
  // pushed against the end of the range: squeezed, then merged again
  m.offset({32767, 0});
  EXPECT_TRUE(m.isCanonical());
  EXPECT_EQ(ListRects(m), (Rects{{32767, -3, 32767, 6}}));
}

TEST_F(RectListTest, CoveredBoundsAndIntersectsMatchPixels) {
  RectList list;
  list.add({2, 2, 9, 9});
  EXPECT_EQ(list.coveredBounds({0, 0, 4, 4}), (ShortRect{2, 2, 4, 4}));
  EXPECT_TRUE(list.coveredBounds(kShortRectEmpty).isEmpty());
  EXPECT_EQ(list.intersects(kShortRectEmpty), 0);
  EXPECT_EQ(list.intersects({9, 9, 20, 20}), 1);
  EXPECT_EQ(list.intersects({10, 0, 20, 20}), 0);

  std::mt19937 rng(5);
  std::uniform_int_distribution<int> coord(0, 30);
  for (int i = 0; i < 30; ++i) {
    const int x = coord(rng), y = coord(rng);
    list.add(ShortRect::fromEdges(x, y, x + coord(rng) / 4, y + coord(rng) / 4));
    if (i % 3 == 0) list.subtract(ShortRect::fromEdges(y, x, y + 3, x + 5));
  }
  for (int i = 0; i < 200; ++i) {
    const int x = coord(rng) - 3, y = coord(rng) - 3;
    const ShortRect probe = ShortRect::fromEdges(x, y, x + coord(rng) / 3 - 1, y + coord(rng) / 3 - 1);
    // the answers pixel by pixel
    ShortRect bounds = kShortRectEmpty;
    bool any = false;
    for (int py = probe.top; py <= probe.bottom; ++py) {
      for (int px = probe.left; px <= probe.right; ++px) {
        bool in = false;
        for (const ShortRect& r : list) in = in || r.contains(Point{px, py});
        if (in) {
          any = true;
          bounds.unite(ShortRect::fromEdges(px, py, px, py));
        }
      }
    }
    EXPECT_EQ(list.intersects(probe), any ? 1 : 0);
    EXPECT_EQ(list.coveredBounds(probe), bounds);
  }
}

}  // namespace
