// The renderer through its messages: paths, curves, styles and shapes built
// message by message, stored drawings replayed and drawn, sizes, sampling,
// and every malformed input refused without harm.
#include "plugins/vector/vector_subscriber.h"

#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "common/bus.h"
#include "common/image_lock.h"
#include "common/msgids.h"
#include "platform/lowmem.h"
#include "testkit/fake_bus.h"
#include "testkit/fake_image_owner.h"
#include "testkit/vector_drawings.h"

namespace {

using testkit::VgfxPoint;
using testkit::VgfxRecord;
// The tag under which the tests register stored drawings on the fake bus and later ask for their
// open references.
constexpr std::uint32_t kVgfxType = FourCC("VGFX");
// The image that Pixels and At read; tests that look at pixels add it first, 32 wide and 24 high.
constexpr std::int32_t kImage = 7;

// Puts the renderer and a fake image owner on one fake bus, so that the lock and unlock messages
// of a draw are answered and logged, and the tests see the outcome as pixels, shapes and results.
class VectorTest : public ::testing::Test {
 protected:
  // The owner joins the bus first. The fatal assertion ends the test here if the renderer does not
  // start, before any message is sent.
  void SetUp() override {
    owner_.Init(&bus_);
    ASSERT_TRUE(vec_.Init(&bus_));
  }
  // Runs after each test, so a draw that keeps an image locked fails whichever test made it, the
  // refused draws included.
  void TearDown() override {
    EXPECT_EQ(owner_.OpenLocks(), 0);
    vec_.DeInit();
  }

  // Each argument gets a plain cast to a message word, so callers pass floats through FloatWord
  // and pointers through PtrWord themselves.
  template <class... A>
  MsgWord Send(std::int32_t id, A... args) {
    MessageBuf<static_cast<int>(sizeof...(A))> m(id, static_cast<MsgWord>(args)...);
    return bus_.Send(&m);
  }
  // Hands the message to the renderer with the result cell preset, so that
  // "no result written" shows.
  template <class... A>
  MsgWord SendPreset(std::int32_t id, A... args) {
    MessageBuf<static_cast<int>(sizeof...(A))> m(id, static_cast<MsgWord>(args)...);
    MsgWord r = -77;
    // Calls the handler directly and not through the bus, so the preset cell is the very one the
    // renderer would write to; -77 coming back means it was left alone.
    vec_.HandleMessage(&m, &r);
    return r;
  }
  // Splits the points into one array of x and one of y, the form in which the path messages take
  // them: count, x pointer, y pointer.
  MsgWord SendPoints(std::int32_t id, const std::vector<PathPoint>& pts) {
    // The blocks go into fixture members and live until the test ends, so the pointers sent stay
    // valid after this call. The 4 extra bytes keep the size above zero for an empty list.
    xs_.emplace_back(pts.size() * sizeof(float) + 4);
    ys_.emplace_back(pts.size() * sizeof(float) + 4);
    for (std::size_t i = 0; i < pts.size(); ++i) {
      xs_.back().As<float>()[i] = pts[i].x;
      ys_.back().As<float>()[i] = pts[i].y;
    }
    return Send(id, static_cast<std::int32_t>(pts.size()), PtrWord(xs_.back().As<float>()),
                PtrWord(ys_.back().As<float>()));
  }
  std::vector<std::uint32_t> Pixels() { return owner_.Pixels(kImage); }
  // The row length 32 is fixed here, so this is right just for images 32 pixels wide. Each call
  // fetches the whole image again, which shows the state after the latest draw.
  std::uint32_t At(std::int32_t x, std::int32_t y) { return Pixels()[static_cast<std::size_t>(y * 32 + x)]; }
  int CountOf(std::uint32_t colour) {
    int n = 0;
    for (auto v : Pixels()) n += v == colour;
    return n;
  }

  // Declared before the owner and the renderer, which are given its address in SetUp: members are
  // destroyed in reverse order, so the bus outlives both.
  testkit::FakeBus bus_;
  testkit::FakeImageOwner owner_;
  CVectorSubscriber vec_;
  std::vector<plat::LowBlock> xs_, ys_;
};

TEST_F(VectorTest, SubscribesItsRangeAndStartsWithBlankStyles) {
  // Both ends of the range belong to it; the check below the loop shows that the id just after the
  // last one does not.
  for (std::int32_t id = MSG_VECTOR_DRAW; id <= MSG_VECTOR_ADD_SPLINE; ++id)
    EXPECT_TRUE(bus_.IsSubscribed(&vec_, id));
  EXPECT_FALSE(bus_.IsSubscribed(&vec_, MSG_VECTOR_ADD_SPLINE + 1));
  EXPECT_EQ(vec_.LineStyle(), std::vector<std::uint32_t>{0});
  Send(MSG_VECTOR_CLEAR_SHAPES);
  EXPECT_EQ(vec_.FillStyle(), std::vector<std::uint32_t>{0xFF000000u});
  // A message outside the range, handed over directly: the handler must answer 0 for it.
  MessageBuf<0> other(MSG_RENDER);
  MsgWord r = 0;
  EXPECT_EQ(vec_.HandleMessage(&other, &r), 0);
}

TEST_F(VectorTest, PathMessagesBuildLinesCurvesAndCatmullRomPieces) {
  // Sets the current point without adding a segment: the two line messages that follow leave
  // exactly two.
  Send(MSG_VECTOR_MOVE_TO, FloatWord(1), FloatWord(2));
  SendPoints(MSG_VECTOR_LINE_TO, {{5, 2}});
  // Two points in one message make one segment of three points, as the point where the previous
  // segment ended, 5,2, becomes its first.
  SendPoints(MSG_VECTOR_LINE_TO, {{9, 9}, {12, 2}});
  ASSERT_EQ(vec_.CurrentPath().size(), 2u);
  EXPECT_EQ(vec_.CurrentPath()[0]->GetPointCount(), 2);
  EXPECT_EQ(vec_.CurrentPath()[1]->GetPointCount(), 3);
  EXPECT_EQ(vec_.CurrentPath()[1]->GetPoint(0), (PathPoint{5, 2}));
  EXPECT_EQ(vec_.CurrentPoint(), (PathPoint{12, 2}));

  Send(MSG_VECTOR_CLEAR_PATH);
  EXPECT_TRUE(vec_.CurrentPath().empty());
  Send(MSG_VECTOR_MOVE_TO, FloatWord(0), FloatWord(0));
  // The piece runs from 6,0 to 12,6. The current point 0,0 serves as the neighbour before it and
  // 18,0 as the one after it.
  SendPoints(MSG_VECTOR_ADD_BEZIER, {{6, 0}, {12, 6}, {18, 0}});
  ASSERT_EQ(vec_.CurrentPath().size(), 1u) << "three points: one piece from the first to the second";
  const PathSegment& piece = *vec_.CurrentPath()[0];
  EXPECT_EQ(piece.GetPoint(0), (PathPoint{6, 0}));
  // First control point: start plus a sixth of the way from the previous neighbour to the piece's
  // end, so 6 + 12/6 = 8 and 0 + 6/6 = 1. The comparison is exact, hence the factor written as
  // 1.0f / 6.0f.
  EXPECT_EQ(piece.GetPoint(1), (PathPoint{6 + 12 * (1.0f / 6.0f), 6 * (1.0f / 6.0f)}));
  // Second control point: end minus a sixth of the way from the start to the next neighbour, so 12
  // - (18 - 6)/6 = 10, and y stays 6 because both of those lie at y 0.
  EXPECT_EQ(piece.GetPoint(2), (PathPoint{12 - 12 * (1.0f / 6.0f), 6}));
  EXPECT_EQ(piece.GetPoint(3), (PathPoint{12, 6}));
  // Unlike the line messages, the curve leaves the current point where the move had put it.
  EXPECT_EQ(vec_.CurrentPoint(), (PathPoint{0, 0}));

  // Counted from 0, the first and last points get no piece of their own. One piece from before
  // plus two new ones makes three.
  SendPoints(MSG_VECTOR_ADD_SPLINE, {{0, 0}, {1, 1}, {2, 0}, {3, 1}, {4, 0}});
  EXPECT_EQ(vec_.CurrentPath().size(), 3u) << "five points: pieces 1-2 and 2-3";
  EXPECT_EQ(vec_.CurrentPath()[2]->GetPoint(3), (PathPoint{3, 1}));

  // Too few points, or arrays that do not hold the count: nothing.
  SendPoints(MSG_VECTOR_ADD_SPLINE, {{0, 0}, {1, 1}, {2, 0}});
  SendPoints(MSG_VECTOR_ADD_BEZIER, {{0, 0}, {1, 1}});
  // Eight bytes hold two floats, far fewer than the 100 claimed below.
  plat::LowBlock small(8);
  Send(MSG_VECTOR_ADD_POLYGON, 100, PtrWord(small.As<float>()), PtrWord(small.As<float>()));
  Send(MSG_VECTOR_ADD_POLYGON, -3, PtrWord(small.As<float>()), PtrWord(small.As<float>()));
  // Two numbers that were not obtained from any block here stand in for the pointers; the message
  // must be dropped without reading through them.
  Send(MSG_VECTOR_LINE_TO, 1, 0x1234, 0x5678);
  EXPECT_EQ(vec_.CurrentPath().size(), 3u);
}

TEST_F(VectorTest, PolygonShapeFillsAndStrokesIntoTheImageAndGivesTheLockBack) {
  owner_.AddFilledImage(kImage, 32, 24, 0);
  Send(MSG_VECTOR_SET_FILL_COLOR, static_cast<std::int32_t>(0xFF112233u));
  Send(MSG_VECTOR_SET_LINE_COLOR, static_cast<std::int32_t>(0xFFAA0000u));
  SendPoints(MSG_VECTOR_ADD_POLYGON, {{2, 2}, {12, 2}, {12, 12}, {2, 12}});
  EXPECT_EQ(vec_.CurrentPoint(), (PathPoint{2, 12}));
  Send(MSG_VECTOR_ADD_SHAPE, FloatWord(1), kShapeFilled | kShapeStroked);
  // Adding a shape does not use up the current path, so the same message sent twice gives two
  // shapes of four segments each.
  Send(MSG_VECTOR_ADD_SHAPE, FloatWord(1), kShapeFilled | kShapeStroked);
  EXPECT_EQ(Send(MSG_VECTOR_GET_SHAPE_COUNT), 2);
  EXPECT_EQ(vec_.Shapes()[1]->path.size(), 4u) << "the second shape has the same path";

  // A translation given with the draw moves the retained shapes for good.
  plat::LowBlock m(24);
  // The last two entries are the shift: the square from 2,2 to 12,12 ends up from 12,7 to 22,17.
  const float shift[6] = {1, 0, 0, 1, 10, 5};
  std::memcpy(m.get(), shift, sizeof shift);
  // Empties the log so that the entries looked up below come from this draw.
  bus_.ClearLog();
  EXPECT_EQ(Send(MSG_VECTOR_DRAW, kImage, 0, 0, 0, 0, 0, 0, PtrWord(m.As<float>())), 1);
  // Row 7 is the top edge after the shift, 2 + 5, and is painted in the line colour over the fill.
  EXPECT_EQ(At(13, 7), 0xFFAA0000u) << "the outline";
  EXPECT_EQ(At(17, 12), 0xFF112233u) << "the inside";
  EXPECT_EQ(At(5, 5), 0u);
  EXPECT_EQ(At(23, 18), 0u) << "column 22 ends the fill";
  for (const auto& u : bus_.LogOf(MSG_UNLOCK_IMAGE)) EXPECT_EQ(u.args[2], 0) << "unchanged flag: no redraw";
  EXPECT_TRUE(owner_.Invalidated().empty());
  EXPECT_EQ(bus_.LogOf(MSG_LOCK_IMAGE).at(0).args[2], 0x10001);

  // An image that cannot be locked is left alone; the answer is still 1.
  EXPECT_EQ(Send(MSG_VECTOR_DRAW, 99, 0, 0, 0, 0, 0, 0, 0), 1);
}

TEST_F(VectorTest, DrawsThatWouldNeverEndAreRefused) {
  owner_.AddFilledImage(kImage, 32, 24, 0);
  SendPoints(MSG_VECTOR_ADD_POLYGON, {{2, 2}, {12, 2}, {12, 12}});
  Send(MSG_VECTOR_ADD_SHAPE, FloatWord(0), kShapeFilled | kShapeStroked);
  plat::LowBlock m(24);
  // Multiplying the x coordinates by infinity leaves edges without a finite end.
  const float blow_up[6] = {INFINITY, 0, 0, 1, 0, 0};
  std::memcpy(m.get(), blow_up, sizeof blow_up);
  // The answer is 0 here, whereas a draw into an image that cannot be locked answers 1.
  EXPECT_EQ(Send(MSG_VECTOR_DRAW, kImage, 0, 0, 0, 0, 0, 0, PtrWord(m.As<float>())), 0);
  EXPECT_EQ(CountOf(0), 32 * 24);

  // Shape numbers that are not a number still sort and fill.
  Send(MSG_VECTOR_CLEAR_SHAPES);
  Send(MSG_VECTOR_CLEAR_PATH);
  SendPoints(MSG_VECTOR_ADD_POLYGON, {{2, 2}, {12, 2}, {12, 12}});
  Send(MSG_VECTOR_ADD_SHAPE, FloatWord(0), kShapeFilled);
  Send(MSG_VECTOR_ADD_SHAPE, FloatWord(0), kShapeFilled);
  // Shapes are counted from 1, so this changes the first one. The last argument selects the fields
  // to change, and 0x20 takes just the number. NaN compares false with everything, which a plain
  // less-than sort cannot cope with.
  Send(MSG_VECTOR_SET_SHAPE_STYLE, 1, 0, 0, 0, 0, 0, 0, 0, FloatWord(NAN), 0x20);
  EXPECT_EQ(Send(MSG_VECTOR_DRAW, kImage, 0, 0, 0, 0, 0, 0, 0), 1);
  // On row 4 the triangle spans columns 4 to 12. Both shapes cover this pixel, yet it stays
  // filled: even-odd cancels within one shape, not between two.
  EXPECT_EQ(At(10, 4), 0xFF000000u);
}

TEST_F(VectorTest, PatternsAndShapeStylesAreCheckedAndApplied) {
  owner_.AddFilledImage(kImage, 32, 24, 0);
  // Room for exactly four colours; the counts of 50 and 40 further down go beyond it.
  plat::LowBlock colours(16);
  const std::int32_t tile[4] = {1, 2, 3, 4};
  std::memcpy(colours.get(), tile, sizeof tile);
  auto* c = colours.As<std::int32_t>();

  // The result is the position before the call, 1 at the start. The 0 passed as new position does
  // not take hold, since the next call reports 1 again.
  EXPECT_EQ(Send(MSG_VECTOR_SET_LINE_PATTERN, 3, PtrWord(c), 0), 1);
  // Entry 0 is the plain colour and the pattern starts at entry 1, so three colours give four
  // entries.
  EXPECT_EQ(vec_.LineStyle(), (std::vector<std::uint32_t>{0, 1, 2, 3}));
  // A count of 0 with no pointer moves the position and keeps the pattern, which still has its
  // four entries below.
  EXPECT_EQ(Send(MSG_VECTOR_SET_LINE_PATTERN, 0, 0, 5), 1) << "reports the old position";
  EXPECT_EQ(Send(MSG_VECTOR_GET_PATTERN_POS), 5);
  EXPECT_EQ(Send(MSG_VECTOR_SET_LINE_PATTERN, -4, PtrWord(c), 0), 5) << "a negative count changes nothing";
  EXPECT_EQ(vec_.LineStyle().size(), 4u);
  Send(MSG_VECTOR_SET_LINE_PATTERN, 50, PtrWord(c), 0);  // more than the array holds
  EXPECT_EQ(vec_.LineStyle().size(), 4u);
  Send(MSG_VECTOR_SET_FILL_PATTERN, 4, PtrWord(c));
  EXPECT_EQ(vec_.FillStyle(), (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));
  Send(MSG_VECTOR_SET_FILL_PATTERN, -1, PtrWord(c));
  EXPECT_EQ(vec_.FillStyle().size(), 5u);

  SendPoints(MSG_VECTOR_ADD_POLYGON, {{0, 0}, {8, 0}, {8, 8}, {0, 8}});
  Send(MSG_VECTOR_ADD_SHAPE, FloatWord(1), kShapeFilled | kShapeFillPattern);
  Send(MSG_VECTOR_DRAW, kImage, 0, 0, 0, 0, 0, 0, 0);
  // Four entries form a tile of 2 by 2, read row by row: pixel x, y takes entry 1 + 2 * (y % 2) +
  // x % 2, so 1,1 gives 4 and 2,2 starts again at 1.
  EXPECT_EQ((std::vector<std::uint32_t>{At(0, 0), At(1, 0), At(0, 1), At(1, 1), At(2, 2)}),
            (std::vector<std::uint32_t>{1, 2, 3, 4, 1}));

  // Style changes: shape 2 of 1 changes nothing; shape 0 all; a pattern
  // pointer that does not hold its count is not read.
  Send(MSG_VECTOR_SET_SHAPE_STYLE, 2, 9, 9, 0, 0, 0, 0, 0, 0, 0x3);
  EXPECT_EQ(vec_.Shapes()[0]->line_style[0], 0u);
  // Each field is judged by itself: the 40 line entries do not fit the block and the old pattern
  // 1, 2, 3 stays, while the line colour 9, the fill and the flags are taken over.
  Send(MSG_VECTOR_SET_SHAPE_STYLE, 0, 9, 8, 40, PtrWord(c), 1, PtrWord(c), 0x2, 0, 0x1F);
  EXPECT_EQ(vec_.Shapes()[0]->line_style, (std::vector<std::uint32_t>{9, 1, 2, 3}));
  EXPECT_EQ(vec_.Shapes()[0]->fill_style, (std::vector<std::uint32_t>{8, 1}));
  EXPECT_EQ(vec_.Shapes()[0]->flags, 0x2);
}

TEST_F(VectorTest, SamplingWalksAllShapesAndResumesWhereTheBuffersFilled) {
  SendPoints(MSG_VECTOR_ADD_POLYLINE, {{0, 0}, {10, 0}});
  Send(MSG_VECTOR_ADD_SHAPE, FloatWord(1), kShapeStroked);
  // Each coordinate block holds 16 integers, the largest capacity the calls below pass with them.
  plat::LowBlock xs(64), ys(64), count(4), rem(4);
  auto sample = [&](float spacing, float offset, int resume, int capacity) {
    return Send(MSG_VECTOR_SAMPLE_PATH, FloatWord(spacing), FloatWord(offset), resume, capacity,
                PtrWord(xs.As<std::int32_t>()), PtrWord(ys.As<std::int32_t>()),
                PtrWord(count.As<std::int32_t>()), PtrWord(rem.As<float>()));
  };
  auto points = [&] {
    std::vector<std::pair<int, int>> v;
    for (int i = 0; i < *count.As<std::int32_t>(); ++i)
      v.push_back({xs.As<std::int32_t>()[i], ys.As<std::int32_t>()[i]});
    return v;
  };
  EXPECT_EQ(sample(3, 0, 0, 16), 1);
  EXPECT_EQ(points(), (std::vector<std::pair<int, int>>{{0, 0}, {3, 0}, {6, 0}, {9, 0}}));
  // What is left of the line after the last point: 10 - 9 = 1.
  EXPECT_EQ(*rem.As<float>(), 1.0f);
  EXPECT_EQ(sample(3, 2, 0, 16), 1);
  EXPECT_EQ(points(), (std::vector<std::pair<int, int>>{{2, 0}, {5, 0}, {8, 0}}));

  // The answer 0 means the buffers filled up before the path ended; 1 means the walk was
  // completed.
  EXPECT_EQ(sample(3, 0, 0, 2), 0);
  EXPECT_EQ(points(), (std::vector<std::pair<int, int>>{{0, 0}, {3, 0}}));
  // Resuming starts the interrupted piece from its beginning, not after the last point written, so
  // all four points come again and not just the two left out.
  EXPECT_EQ(sample(3, 0, 1, 16), 1) << "resumes at the interrupted piece";
  EXPECT_EQ(points().size(), 4u);
  EXPECT_EQ(sample(3, 0, 1, 16), 1) << "nothing left to resume";
  EXPECT_TRUE(points().empty());

  // A zero spacing or a zero-length piece ends at the capacity.
  Send(MSG_VECTOR_CLEAR_SHAPES);
  Send(MSG_VECTOR_CLEAR_PATH);
  SendPoints(MSG_VECTOR_ADD_POLYLINE, {{4, 4}, {4, 4}});
  // Flags of 0 mean neither fill nor stroke, and the shape is sampled all the same.
  Send(MSG_VECTOR_ADD_SHAPE, FloatWord(1), 0);
  EXPECT_EQ(sample(0, -5, 0, 16), 0);
  EXPECT_EQ(points().size(), 16u);
  // Output arrays too short for the capacity: nothing happens.
  plat::LowBlock tiny(4);
  // A capacity of 16 needs 64 bytes in each array and these have 4, so the call must leave even
  // the result cell untouched.
  EXPECT_EQ(SendPreset(MSG_VECTOR_SAMPLE_PATH, FloatWord(1), FloatWord(0), 0, 16,
                       PtrWord(tiny.As<std::int32_t>()), PtrWord(tiny.As<std::int32_t>()), 0, 0),
            -77);
}

TEST_F(VectorTest, SizesOfShapesAndDrawingsWithTheTransformRecord) {
  plat::LowBlock w(4), h(4), rec(24);
  SendPoints(MSG_VECTOR_ADD_POLYGON, {{-3.7f, 2}, {20.9f, 2}, {5, 12.2f}});
  Send(MSG_VECTOR_ADD_SHAPE, FloatWord(1), 1);
  const float identity[6] = {1, 0, 0, 1, 0, 0};
  std::memcpy(rec.get(), identity, sizeof identity);
  Send(MSG_VECTOR_GET_SIZE, 0, PtrWord(w.As<std::int32_t>()), PtrWord(h.As<std::int32_t>()),
       PtrWord(rec.As<float>()));
  // Each bound is cut toward zero before subtracting: 20.9 becomes 20 and -3.7 becomes -3.
  // Rounding down would give 24, and so would cutting the difference 24.6.
  EXPECT_EQ(*w.As<std::int32_t>(), 23);  // 20 - (-3)
  EXPECT_EQ(*h.As<std::int32_t>(), 10);
  // The size also replaces the first two entries of the record, which held 1 and 0 on the way in.
  EXPECT_EQ(rec.As<float>()[0], 23.0f);
  EXPECT_EQ(rec.As<float>()[1], 10.0f);

  bus_.AddResource(40, kVgfxType, testkit::BuildVgfx(100, 50, 300, 130, {}));
  // With a drawing's id in place of 0 the size comes from the stored bounds, 300 - 100 by 130 -
  // 50, even though the drawing has no records.
  Send(MSG_VECTOR_GET_SIZE, 40, PtrWord(w.As<std::int32_t>()), PtrWord(h.As<std::int32_t>()), 0);
  EXPECT_EQ(*w.As<std::int32_t>(), 200);
  EXPECT_EQ(*h.As<std::int32_t>(), 80);
  EXPECT_EQ(bus_.References(40, kVgfxType), 0);
  bus_.AddResource(41, kVgfxType, "VCT1xxxxVHD");
  *w.As<std::int32_t>() = -1;
  Send(MSG_VECTOR_GET_SIZE, 41, PtrWord(w.As<std::int32_t>()), PtrWord(h.As<std::int32_t>()), 0);
  // The header breaks off, so the output keeps its preset -1, and the reference taken to read the
  // resource must still be given back.
  EXPECT_EQ(*w.As<std::int32_t>(), -1);
  EXPECT_EQ(bus_.References(41, kVgfxType), 0);
}

TEST_F(VectorTest, StoredDrawingReplaysIntoShapesAndFitsTheBox) {
  owner_.AddFilledImage(kImage, 32, 24, 0);
  // Bounds 10,10 - 30,20 (20 x 10) into a box of 10 x 10 at 2, 3: scale 0.5.
  const std::vector<VgfxRecord> recs = {
      {1, {static_cast<std::int32_t>(0xFF00FF00u)}},
      {8, {VgfxPoint(10, 10), VgfxPoint(11, 11)}},  // two values: ignored
      {8, {VgfxPoint(10, 10)}},
      {9, {VgfxPoint(30, 10), VgfxPoint(30, 20), VgfxPoint(10, 20)}},
      {4, {1, 2, 3}},
      {12, {kShapeClosed, testkit::VgfxFixed(1)}},
      {3, {VgfxPoint(10, 10)}},  // a polygon of one point
      {3, {}},                   // too short: passed over
      {12, {0}},                 // too short: passed over
  };
  bus_.AddResource(40, kVgfxType, testkit::BuildVgfx(10, 10, 30, 20, recs));
  SendPoints(MSG_VECTOR_ADD_POLYGON, {{0, 0}, {1, 1}});
  Send(MSG_VECTOR_ADD_SHAPE, FloatWord(1), 1);

  EXPECT_EQ(Send(MSG_VECTOR_LOAD_DRAWING, 40, 2, 3, 10, 10, 0), 1);
  ASSERT_EQ(vec_.Shapes().size(), 3u) << "appended to the retained shape";
  const VectorShape& s = *vec_.Shapes()[1];
  // The record names just the closed flag; the filled flag is added in the replay.
  EXPECT_EQ(s.flags, kShapeFilled | kShapeClosed);
  EXPECT_EQ(s.number, 2.0f);
  EXPECT_EQ(s.fill_style[0], 0xFF00FF00u);
  ASSERT_EQ(s.path.size(), 1u);
  EXPECT_EQ(s.path[0]->GetPoint(0), (PathPoint{2, 3}));
  // The point 10,20 lies 10 below the top of the bounds: 3 + 10 * 0.5 = 8. Both axes use the
  // smaller of the scales 10/20 and 10/10, which keeps the proportions.
  EXPECT_EQ(s.path[0]->GetPoint(3), (PathPoint{2, 8}));
  EXPECT_EQ(s.path[0]->GetPoint(1), (PathPoint{12, 3}));
  // Loading also discards the path built by messages before it, here the two-point polygon.
  EXPECT_TRUE(vec_.CurrentPath().empty());
  EXPECT_EQ(bus_.References(40, kVgfxType), 0);

  // Drawing it discards the retained shapes before and after.
  EXPECT_EQ(Send(MSG_VECTOR_DRAW, kImage, 40, 2, 3, 10, 10, 0, 0), 1);
  EXPECT_TRUE(vec_.Shapes().empty());
  EXPECT_EQ(vec_.FillStyle(), std::vector<std::uint32_t>{0xFF000000u});
  // The scaled curve bulges to x = 2 + 0.75 * 10 = 9.5 halfway down, so column 8 is inside on row
  // 5 and column 13 is outside.
  EXPECT_EQ(At(8, 5), 0xFF00FF00u);
  EXPECT_EQ(At(13, 5), 0u);
  EXPECT_EQ(bus_.References(40, kVgfxType), 0);
}

TEST_F(VectorTest, MalformedDrawingsDrawNothingAndWriteNoResult) {
  owner_.AddFilledImage(kImage, 32, 24, 0);
  using testkit::VgfxRecordBytes;
  // A sound header, so the entries that start with it fail for what comes after it.
  const std::string head = testkit::VgfxHeader(0, 0, 10, 10);
  const std::string fill = VgfxRecordBytes({3, {VgfxPoint(0, 0), VgfxPoint(9, 0), VgfxPoint(9, 9)}});
  const std::vector<std::string> bad = {
      "",
      "VCT1\0\0\0\0VHDR",
      head + testkit::VgfxRecordChunk(2, fill),                             // count past the records
      head + testkit::VgfxRecordChunk(-1, fill),                            // negative count
      head + testkit::VgfxRecordChunk(1, fill.substr(0, fill.size() - 2)),  // short record
      head + testkit::VgfxRecordChunk(2, fill + VgfxRecordBytes({0, {}})),  // type 0
      head + "RECZ" + std::string(8, '\0'),
      head + testkit::VgfxThumbnailChunk({4, 4, std::vector<std::uint32_t>(4, 1)}) +
          testkit::VgfxRecordChunk(1, fill),  // thumbnail larger than its chunk
      head + testkit::VgfxThumbnailChunk({1, 1, {1}}, 1 << 30) + testkit::VgfxRecordChunk(1, fill),
  };
  for (std::size_t i = 0; i < bad.size(); ++i) {
    const auto id = static_cast<std::int32_t>(60 + i);
    bus_.AddResource(static_cast<std::uint32_t>(id), kVgfxType, bad[i]);
    // The thumbnail is asked for so that the entries with a bad thumbnail chunk are put to the
    // test as well.
    EXPECT_EQ(SendPreset(MSG_VECTOR_DRAW, kImage, id, 0, 0, 10, 10, kDrawThumbnail, 0), -77) << i;
    EXPECT_EQ(SendPreset(MSG_VECTOR_LOAD_DRAWING, id, 0, 0, 10, 10, 0), -77) << i;
    // Checked after both messages: a refusal halfway through reading must still release the
    // drawing.
    EXPECT_EQ(bus_.References(static_cast<std::uint32_t>(id), kVgfxType), 0) << i;
  }
  EXPECT_EQ(SendPreset(MSG_VECTOR_DRAW, kImage, 999, 0, 0, 10, 10, 0, 0), -77) << "no such drawing";
  EXPECT_EQ(CountOf(0), 32 * 24);

  // Bounds without extent and a record tolerance of 0 still draw.
  bus_.AddResource(
      80, kVgfxType,
      testkit::BuildVgfx(5, 5, 5, 5,
                         {{10, {VgfxPoint(5, 5), VgfxPoint(40, 5), VgfxPoint(40, 40), VgfxPoint(5, 40)}},
                          {12, {kShapeClosed, 0}}}));
  EXPECT_EQ(Send(MSG_VECTOR_DRAW, kImage, 80, 0, 0, 0, 0, 0, 0), 1);
  // The points reach 40, past the 32 by 24 image, so the shape is also cut at the edges. With no
  // colour record it takes the default opaque black.
  EXPECT_NE(CountOf(0xFF000000u), 0);
}

}  // namespace
