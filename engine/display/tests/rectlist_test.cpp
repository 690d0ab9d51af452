/*
 * Checks that a list of rectangles stays in one canonical form, horizontal bands from top to
 * bottom with equal neighbours merged, while areas are added, taken away and moved. Because a set
 * of pixels has just one such form, results can be compared rectangle by rectangle. Three judges
 * are used: lists written by hand, a pixman region given the same operations, and a bitset with
 * one bit per pixel. The last also follows a second list, swaps and the fast-path switch, and
 * after each step the list's form, its pixels and its query answers are compared with the model.
 */
#include "engine/display/rectlist.h"

#include <bitset>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pixman.h>

#include "engine/foundation/tests/support.h"
#include "engine/runtime/fastpaths.h"
#include "testkit/rect_regions.h"

namespace {

using enginetest::EngineTest;
using rectregions::ListRects;
using rectregions::PixmanRects;
using Rects = std::vector<ShortRect>;

class RectListTest : public EngineTest {};

// One change to the list: `add` false means that `r` is subtracted.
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
  // Edges are inclusive, so {0, 0, 9, 9} is ten pixels a side and a neighbour starting at 10
  // touches it. With the hole, rows 0-2 stay whole, rows 3-5 lose columns 3-5 and keep 0-2 and
  // 6-9, and rows 6-9 are whole again; the outer bands can't join across the different one between
  // them. A rectangle with right < left or bottom < top, such as {5, 5, 4, 9}, is empty and must
  // change nothing.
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
      // Checked after each operation, since a later one could hide a broken form in between.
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
    // Odd seeds crowd 400 rectangles into about 50 pixels a side, so most operations meet existing
    // bands; the even one spreads them out and leaves more separate pieces.
    const int span = seed % 2 ? 40 : 300;  // crowded and sparse
    std::uniform_int_distribution<int> coord(-10, span);
    std::uniform_int_distribution<int> size(0, span / 3);
    RectList list;
    pixman_region32_t ref;
    pixman_region32_init(&ref);
    for (int i = 0; i < 400; ++i) {
      const int x = coord(rng), y = coord(rng);
      // A size of 0 puts the right or bottom edge one before its start, so empty rectangles are
      // part of the mix.
      const ShortRect r = ShortRect::fromEdges(x, y, x + size(rng) - 1, y + size(rng) - 1);
      // About two of three operations add, so the list grows rather than hovering near empty.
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
  // The small rectangle at x 30 cuts the top band at row 1, although columns 0-9 go on unchanged
  // below it: a band has the same columns in all its rows.
  EXPECT_EQ(ListRects(a),
            (Rects{{0, 0, 9, 1}, {30, 0, 31, 1}, {0, 2, 9, 4}, {0, 5, 14, 9}, {5, 10, 14, 14}}));
  a.subtractList(b);
  // With the piece at x 30 gone, rows 0-1 and 2-4 are alike again and must merge into one band.
  EXPECT_EQ(ListRects(a), (Rects{{0, 0, 9, 4}, {0, 5, 4, 9}}));

  // a list added to or taken from itself
  a.addList(a);
  // Here the list being read is also the one being changed, so the operation must not lose its
  // place in it. Adding must change nothing, subtracting must leave nothing.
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
  // The two rectangles that came from `b` and the one just added.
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
  // The offset is x then y, so top 0 becomes -3 and bottom 9 becomes 6.
  EXPECT_EQ(ListRects(m), (Rects{{5, -3, 14, 6}, {25, -3, 34, 6}}));
  // pushed against the end of the range: squeezed, then merged again
  m.offset({32767, 0});
  EXPECT_TRUE(m.isCanonical());
  // 5 + 32767 and 25 + 32767 both stop at 32767, so the two rectangles become the same column, one
  // pixel wide, and only one may remain.
  EXPECT_EQ(ListRects(m), (Rects{{32767, -3, 32767, 6}}));
}

TEST_F(RectListTest, CoveredBoundsAndIntersectsMatchPixels) {
  RectList list;
  list.add({2, 2, 9, 9});
  EXPECT_EQ(list.coveredBounds({0, 0, 4, 4}), (ShortRect{2, 2, 4, 4}));
  EXPECT_TRUE(list.coveredBounds(kShortRectEmpty).isEmpty());
  EXPECT_EQ(list.intersects(kShortRectEmpty), 0);
  // The probe shares just the corner pixel 9,9, which counts because edges are inclusive; starting
  // at column 10 it shares none.
  EXPECT_EQ(list.intersects({9, 9, 20, 20}), 1);
  EXPECT_EQ(list.intersects({10, 0, 20, 20}), 0);

  std::mt19937 rng(5);
  std::uniform_int_distribution<int> coord(0, 30);
  for (int i = 0; i < 30; ++i) {
    const int x = coord(rng), y = coord(rng);
    list.add(ShortRect::fromEdges(x, y, x + coord(rng) / 4, y + coord(rng) / 4));
    // With x and y exchanged, the subtraction usually hits older rectangles instead of the one
    // just added.
    if (i % 3 == 0) list.subtract(ShortRect::fromEdges(y, x, y + 3, x + 5));
  }
  for (int i = 0; i < 200; ++i) {
    const int x = coord(rng) - 3, y = coord(rng) - 3;
    const ShortRect probe = ShortRect::fromEdges(x, y, x + coord(rng) / 3 - 1, y + coord(rng) / 3 - 1);
    // the answers pixel by pixel
    ShortRect bounds = kShortRectEmpty;
    // An empty probe skips both loops, leaving `any` false and the bounds empty, which is the
    // answer expected of the list too.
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

// A pixel set over a small square, the brute-force model of a list.
class Pixels {
 public:
  // The square runs from -8 to 63 both ways. Rectangles in the steps must stay inside it even
  // after an offset, or list and model would disagree.
  static constexpr int kLow = -8;
  static constexpr int kSide = 72;
  void apply(bool add, const ShortRect& r) {
    for (int y = kLow; y < kLow + kSide; ++y)
      for (int x = kLow; x < kLow + kSide; ++x)
        if (r.contains(Point{x, y})) bits_.set(at(x, y), add);
  }
  void applyAll(bool add, const Pixels& o) {
    if (add)
      bits_ |= o.bits_;
    else
      bits_ &= ~o.bits_;
  }
  void move(int dx, int dy) {
    // Moved into a fresh set, because the old and new places overlap and moving in place would
    // read bits already written.
    std::bitset<kSide * kSide> moved;
    for (int y = kLow; y < kLow + kSide; ++y)
      for (int x = kLow; x < kLow + kSide; ++x)
        if (bits_.test(at(x, y)) && inside(x + dx, y + dy)) moved.set(at(x + dx, y + dy));
    bits_ = moved;
  }
  // Every pixel of the list, which must lie inside the square.
  static Pixels of(const RectList& list) {
    Pixels p;
    for (const ShortRect& r : list) {
      // Two opposite corners inside the square mean the whole rectangle is inside.
      EXPECT_TRUE(inside(r.left, r.top) && inside(r.right, r.bottom));
      p.apply(true, r);
    }
    return p;
  }
  bool operator==(const Pixels&) const = default;
  // What intersects and coveredBounds must answer.
  ShortRect bounds(const ShortRect& probe) const {
    ShortRect b = kShortRectEmpty;
    for (int y = kLow; y < kLow + kSide; ++y)
      for (int x = kLow; x < kLow + kSide; ++x)
        if (bits_.test(at(x, y)) && probe.contains(Point{x, y})) b.unite(ShortRect::fromEdges(x, y, x, y));
    return b;
  }

 private:
  static bool inside(int x, int y) { return x >= kLow && y >= kLow && x < kLow + kSide && y < kLow + kSide; }
  // Row by row from the corner: 0,0 is (8 * 72) + 8 = 584, and 63,63 is 5183, the last bit.
  static std::size_t at(int x, int y) { return static_cast<std::size_t>((y - kLow) * kSide + (x - kLow)); }
  std::bitset<kSide * kSide> bits_;
};

// kAddOther and kSubtractOther apply the second list to the first; kAddToOther changes the second
// list itself.
enum class Kind {
  kAdd,
  kSubtract,
  kAddOther,
  kSubtractOther,
  kAddToOther,
  kOffset,
  kSwap,
  kFastOff,
  kFastOn
};
struct Step {
  Kind kind;
  ShortRect r;  // the rectangle, or the offset in left and top
};

// Runs the steps on two lists and their models, checking the form, the
// pixels and probes around the changed rows after every step. `dotted`
// starts the list with a comb of thin bars beside the steps' rectangles, so
// that every band holds ten rectangles more and even short cases run on a
// list long enough to be indexed.
void RunSteps(const std::vector<Step>& steps, bool dotted) {
  RectList list, other;
  Pixels model, otherModel;
  // Ten bars one pixel wide at x 40, 42 up to 58; the gaps between them keep them from merging.
  // Only the first list gets them, until a swap hands them over.
  for (std::int16_t x = 40; dotted && x < 60; x += 2) {
    const ShortRect bar{x, Pixels::kLow, x, 44};
    list.add(bar);
    model.apply(true, bar);
  }
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "step " << i);
    const Step& s = steps[i];
    switch (s.kind) {
      case Kind::kAdd:
      case Kind::kSubtract:
        // one rectangle appended to an empty list leaves it canonical
        if (s.kind == Kind::kAdd && list.isEmpty() && i % 5 == 0)
          list.append(s.r);
        else if (s.kind == Kind::kAdd)
          list.add(s.r);
        else
          list.subtract(s.r);
        model.apply(s.kind == Kind::kAdd, s.r);
        break;
      case Kind::kAddOther:
      case Kind::kSubtractOther:
        if (s.kind == Kind::kAddOther)
          list.addList(other);
        else
          list.subtractList(other);
        model.applyAll(s.kind == Kind::kAddOther, otherModel);
        break;
      case Kind::kAddToOther:
        other.add(s.r);
        otherModel.apply(true, s.r);
        break;
      case Kind::kOffset:
        list.offset(Point{s.r.left, s.r.top});
        model.move(s.r.left, s.r.top);
        break;
      case Kind::kSwap: {
        // Three moves try both move construction and assignment to a list that was just moved
        // from. The models are swapped as well, so each list keeps its own.
        RectList held(std::move(list));
        list = std::move(other);
        other = std::move(held);
        std::swap(model, otherModel);
        break;
      }
      case Kind::kFastOff:
      case Kind::kFastOn:
        // Changes no pixels, so the models stay as they are; the next steps show whether the list
        // still answers rightly after changes made in the other mode.
        EngineFast_setEnabled(s.kind == Kind::kFastOn);
        break;
    }
    ASSERT_TRUE(list.isCanonical());
    ASSERT_TRUE(other.isCanonical());
    ASSERT_TRUE(Pixels::of(list) == model);
    ASSERT_TRUE(Pixels::of(other) == otherModel);
    // Strips four rows high, starting every seven rows down the whole square and reaching two
    // columns past the step's rectangle, so probes also fall on bands the step left alone.
    for (int row = Pixels::kLow; row < Pixels::kLow + Pixels::kSide; row += 7) {
      const ShortRect probe = ShortRect::fromEdges(s.r.left - 2, row, s.r.right + 2, row + 3);
      const ShortRect want = model.bounds(probe);
      EXPECT_EQ(list.coveredBounds(probe), want) << "row " << row;
      EXPECT_EQ(list.intersects(probe), want.isEmpty() ? 0 : 1) << "row " << row;
    }
  }
  // The steps may end with the fast paths off; the next run has to start with them on.
  EngineFast_setEnabled(true);
}

// Each case aims at one place the band index must follow: the first and
// last bands, a rectangle above or below every band, a band merging into the
// one before, a split band, a list moved or offset between changes, the
// fast paths turned off and on with changes between.
TEST_F(RectListTest, OperationsMatchAPixelModel) {
  using K = Kind;
  // In the merging case, without the comb, the third add fills rows 10-19 and leaves the single
  // rectangle {0, 0, 9, 29}. Cutting {3, 5, 4, 24} makes three bands, putting it back makes one
  // again, and the last two cuts trim it to rows 1-28.
  const struct {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"above, below and between the bands",
       {{K::kAdd, {0, 20, 9, 29}},
        {K::kAdd, {0, 0, 9, 3}},
        {K::kAdd, {0, 50, 9, 52}},
        {K::kAdd, {20, 10, 29, 12}},
        {K::kSubtract, {-5, -8, 50, 0}},
        {K::kSubtract, {5, 52, 6, 55}}}},
      {"merging into the band before and after",
       {{K::kAdd, {0, 0, 9, 9}},
        {K::kAdd, {0, 20, 9, 29}},
        {K::kAdd, {0, 10, 9, 19}},
        {K::kSubtract, {3, 5, 4, 24}},
        {K::kAdd, {3, 5, 4, 24}},
        {K::kSubtract, {0, 0, 9, 0}},
        {K::kSubtract, {0, 29, 9, 29}}}},
      {"splitting a band on both sides",
       {{K::kAdd, {0, 0, 40, 40}},
        {K::kSubtract, {10, 10, 20, 20}},
        {K::kSubtract, {30, 5, 35, 6}},
        {K::kAdd, {10, 10, 20, 20}},
        {K::kAdd, {30, 5, 35, 6}}}},
      {"moved lists keep their index",
       {{K::kAdd, {0, 0, 9, 9}},
        {K::kAddToOther, {5, 5, 20, 20}},
        {K::kSwap, {}},
        {K::kSubtract, {0, 0, 7, 7}},
        {K::kSwap, {}},
        {K::kAdd, {2, 12, 3, 30}},
        {K::kSubtractOther, {}},
        {K::kAddOther, {}}}},
      {"offset between changes",
       {{K::kAdd, {0, 0, 9, 9}},
        {K::kAdd, {12, 4, 20, 20}},
        {K::kOffset, {3, 5, 0, 0}},
        {K::kSubtract, {4, 8, 14, 10}},
        {K::kOffset, {-3, -5, 0, 0}},
        {K::kAdd, {0, 0, 30, 1}}}},
      {"fast paths off and on between changes",
       {{K::kAdd, {0, 0, 9, 9}},
        {K::kFastOff, {}},
        {K::kAdd, {5, 20, 9, 30}},
        {K::kSubtract, {2, 2, 3, 25}},
        {K::kFastOn, {}},
        {K::kSubtract, {0, 8, 40, 8}},
        {K::kAdd, {0, 40, 9, 41}}}},
  };
  for (const auto& c : cases) {
    for (bool dotted : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (dotted ? ", dotted" : ""));
      RunSteps(c.steps, dotted);
    }
  }
  // and long random mixes of every step
  for (std::uint32_t seed : {4u, 8u, 15u}) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> coord(-6, 40), size(0, 14), kind(0, 99);
    std::vector<Step> steps;
    for (int i = 0; i < 300; ++i) {
      const int x = coord(rng), y = coord(rng);
      // Starts of -6 to 40 and sizes up to 14 end at 53 at most, inside the model's square; a size
      // of 0 gives an empty rectangle.
      const ShortRect r = ShortRect::fromEdges(x, y, x + size(rng) - 1, y + size(rng) - 1);
      const int k = kind(rng);
      // Half the steps add and 30 in 100 subtract. kOffset is not drawn: the corner of `r` would
      // be taken as a move of up to 40 and could push pixels out of the square.
      const K pick = k < 50   ? K::kAdd
                     : k < 80 ? K::kSubtract
                     : k < 86 ? K::kAddToOther
                     : k < 89 ? K::kAddOther
                     : k < 92 ? K::kSubtractOther
                     : k < 95 ? K::kSwap
                     : k < 97 ? K::kFastOff
                              : K::kFastOn;
      steps.push_back({pick, r});
    }
    // Seeds 4 and 8 run with the comb, 15 without.
    RunSteps(steps, seed % 2 == 0);
  }
}

}  // namespace
