#include "plugins/sprites/rect_merge.h"

#include <random>

#include <gtest/gtest.h>

namespace {

RectList Merge(RectList target, RectList source) {
  MergeDirtyRects(source, target);
  EXPECT_TRUE(source.empty());
  return target;
}

TEST(MergeDirtyRects, SplitsAnOverlapIntoRowsAboveSharedAndBelow) {
  EXPECT_EQ(Merge({{0, 0, 10, 10}}, {{5, 5, 15, 15}}),
            (RectList{{0, 0, 10, 5}, {0, 5, 15, 10}, {5, 10, 15, 15}}));
}

TEST(MergeDirtyRects, SimpleCases) {
  struct Case {
    const char* name;
    RectList target, source, want;
  } cases[] = {
      {"inside is dropped", {{0, 0, 10, 10}}, {{2, 2, 5, 5}}, {{0, 0, 10, 10}}},
      {"covering replaces", {{2, 2, 5, 5}}, {{0, 0, 10, 10}}, {{0, 0, 10, 10}}},
      {"same columns touching join", {{0, 0, 10, 5}}, {{0, 5, 10, 9}}, {{0, 0, 10, 9}}},
      {"apart stay apart", {{0, 0, 4, 4}}, {{4, 0, 8, 4}}, {{0, 0, 4, 4}, {4, 0, 8, 4}}},
      {"narrower loses shared rows", {{0, 0, 10, 10}}, {{2, 5, 8, 20}}, {{0, 0, 10, 10}, {2, 10, 8, 20}}},
      {"narrower target loses rows", {{2, 5, 8, 20}}, {{0, 0, 10, 10}}, {{2, 10, 8, 20}, {0, 0, 10, 10}}},
      {"empty dropped", {}, {{3, 3, 3, 9}, {1, 1, 0, 2}}, {}},
      // The join grows p into a rectangle passed before it.
      {"grown rectangle meets earlier ones",
       {{0, 10, 10, 20}, {20, 0, 30, 5}},
       {{20, 5, 30, 15}},
       {{0, 10, 10, 20}, {20, 0, 30, 15}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Merge(c.target, c.source), c.want) << c.name;
}

// Random rectangles: the result never overlaps and covers exactly the union.
TEST(MergeDirtyRects, ResultIsDisjointAndCoversExactlyTheUnion) {
  std::mt19937 rng(1234);
  std::uniform_int_distribution<int> pos(0, 40), size(1, 20);
  for (int round = 0; round < 300; ++round) {
    RectList source;
    const int n = 1 + round % 25;
    for (int i = 0; i < n; ++i) {
      const int x = pos(rng), y = pos(rng);
      source.push_back({x, y, x + size(rng), y + size(rng)});
    }
    bool want[64][64] = {};
    for (const auto& r : source)
      for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) want[y][x] = true;
    RectList target;
    MergeDirtyRects(source, target);
    int got[64][64] = {};
    for (const auto& r : target) {
      ASSERT_FALSE(r.IsEmpty());
      for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) ++got[y][x];
    }
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x)
        ASSERT_EQ(got[y][x], want[y][x] ? 1 : 0) << "round " << round << " at " << x << "," << y;
  }
}

}  // namespace

// The grid walk gives exactly what the plain walk gives, rectangle for
// rectangle and in order: random overlapping rectangles of several sizes,
// with and without a target holding rectangles already, over areas small
// enough for many overlaps and wide enough for several cells.
TEST(MergeDirtyRects, GridWalkMatchesThePlainWalk) {
  std::mt19937 rng(99);
  for (int round = 0; round < 400; ++round) {
    const int span = 40 + round % 7 * 150;
    const int most = 4 + round % 5 * 30;
    std::uniform_int_distribution<int> pos(-20, span), size(1, most);
    auto some = [&](int n) {
      RectQueue q;
      for (int i = 0; i < n; ++i) {
        const int x = pos(rng), y = pos(rng);
        // Now and then one in the same columns as the one before, touching it.
        if (!q.empty() && rng() % 5 == 0) {
          const IntRect& b = q.back();
          q.push_back({b.left, b.bottom, b.right, b.bottom + size(rng)});
        } else {
          q.push_back({x, y, x + size(rng), y + size(rng)});
        }
      }
      return q;
    };
    RectQueue first = some(round % 3 == 0 ? 0 : 10 + round % 40);
    RectList target;
    MergeDirtyRectsPlain(first, target);
    RectQueue fast_source = some(1 + round % 120), plain_source = fast_source;
    RectList fast_target = target, plain_target = target;
    MergeDirtyRects(fast_source, fast_target);
    MergeDirtyRectsPlain(plain_source, plain_target);
    ASSERT_EQ(fast_target, plain_target) << "round " << round;
    EXPECT_TRUE(fast_source.empty());
  }
}
