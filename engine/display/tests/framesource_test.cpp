#include "engine/display/framesource.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/display/rectlist.h"
#include "engine/foundation/tests/support.h"
#include "testkit/lzh2_writer.h"
#include "testkit/program_writer.h"

namespace {

using enginetest::DriveC;
using enginetest::EngineTest;
using testkit::LzH2Writer;
using Bytes = std::vector<std::uint8_t>;

std::string Golden(const std::string& name) {
  std::ifstream in(std::string(KF_SOURCE_DIR) + "/testkit/golden/" + name);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return testkit::FromHex(text);
}

// One block of 4 x 2: raw pixels, or painted from this column's colour
// state (A = state byte 0, B = state byte 1) with pattern 0x0F (top row B,
// bottom row A).
LzH2Writer::Band Raw(std::uint8_t first) {
  Bytes pixels;
  for (int i = 0; i < 8; ++i) pixels.push_back(static_cast<std::uint8_t>(first + i));
  return {1, {{0x55, 0xFF}, {}, {}, {36}, pixels}};
}
LzH2Writer::Band FromState() { return {1, {{0x55, 0xFF}, {}, {0x0F}, {35}, {}}}; }

// A linear movie of 4 x 2 pixels, one band a frame.
std::string Linear(const std::vector<LzH2Writer::Band>& frames) {
  LzH2Writer f;
  f.width = 4;
  f.height = 2;
  f.flags |= kLzH2Linear;
  f.extra = testkit::LzH2MovieTiming(static_cast<std::int32_t>(frames.size()), 12);
  f.bands = frames;
  return f.Write();
}

// Frames 1-8, then 8s over 4s (the state of the first), then 9-16, then
// 16s over 12s.
std::string FourFrames() { return Linear({Raw(1), FromState(), Raw(9), FromState()}); }
const Bytes kFrames[] = {
    {1, 2, 3, 4, 5, 6, 7, 8},
    {8, 8, 8, 8, 4, 4, 4, 4},
    {9, 10, 11, 12, 13, 14, 15, 16},
    {16, 16, 16, 16, 12, 12, 12, 12},
};

// A navigable movie of three frames (raw 10s, 20s, 30s), its count word
// naming frame group 2, axes -3, 4 and `axis3`.
std::string Navigable(std::int16_t axis3) {
  LzH2Writer f;
  f.width = 4;
  f.height = 2;
  f.flags |= kLzH2Indexed;
  f.extra = testkit::LzH2Navigation(0x00020003, 0, -3, 4, axis3);
  for (std::uint8_t v : {10, 20, 30}) f.bands.push_back({1, {{0x55, 0xFF}, {}, {}, {36}, Bytes(8, v)}});
  f.neighbours = {{1, 2, 0, 0, 0, 0}, {2, 0, 1, 1, 7, 7}, {0, 1, 2, 2, 2, 2}};
  return f.Write();
}

class FrameSourceTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    target_ = new Pict(4, 2);
  }
  void TearDown() override {
    target_ = nullptr;
    EngineTest::TearDown();
  }
  RefPtr<FrameSource> open(const std::string& bytes) {
    std::ofstream(DriveC() / "M.CMP", std::ios::binary) << bytes;
    return new FrameSource("C:\\M.CMP");
  }
  // The target's top-left 4 x 2 pixels.
  Bytes shown(int x = 0, int y = 0) {
    Bytes out;
    for (int r = y; r < y + 2; ++r) out.insert(out.end(), target_->row(r) + x, target_->row(r) + x + 4);
    return out;
  }
  RefPtr<Pict> target_;
};

TEST_F(FrameSourceTest, StillPicturesAndBadFilesAreNoSources) {
  struct Case {
    const char* what;
    std::string file;
    std::int16_t status;
  };
  LzH2Writer still;
  still.width = 4;
  still.height = 2;
  still.bands.push_back(Raw(1));
  const Case cases[] = {
      {"still picture", still.Write(), kLzH2Unsupported},
      {"flags without bit 15", Golden("lzh2_flags_without_bit15.hex"), kLzH2Unsupported},
      {"flags with bit 14", Golden("lzh2_flags_with_bit14.hex"), kLzH2BadFile},
  };
  for (const Case& c : cases) {
    RefPtr<FrameSource> s = open(c.file);
    EXPECT_EQ(s->status(), c.status) << c.what;
    EXPECT_EQ(s->frameCount(), 0) << c.what;
    EXPECT_EQ(s->currentFrame(), c.status) << c.what;
    EXPECT_EQ(s->frameSize().x, 0) << c.what;
    EXPECT_EQ(s->palette(), nullptr) << c.what;
    EXPECT_EQ(s->timeBase(), 0) << c.what;
    EXPECT_EQ(s->nextFrame(target_.get(), {0, 0}, 0, nullptr), c.status) << c.what;
    EXPECT_EQ(s->seekFrame(0, target_.get(), {0, 0}, 0), c.status) << c.what;
    EXPECT_EQ(s->skipFrame(), c.status) << c.what;
    EXPECT_EQ(s->skipPendingFrame(), 0) << c.what;
  }
  RefPtr<FrameSource> missing = new FrameSource("C:\\NONE.CMP");
  EXPECT_EQ(missing->status(), kLzH2NoStream);
}

TEST_F(FrameSourceTest, LinearMovieLoopsAndOnlySeeksToItsStart) {
  RefPtr<FrameSource> s = open(FourFrames());
  ASSERT_EQ(s->status(), kLzH2Ok);
  EXPECT_TRUE(s->isDeltaMovie());
  EXPECT_FALSE(s->isNavigable());
  EXPECT_FALSE(s->reportsChangedRects());
  EXPECT_EQ(s->frameCount(), 4);
  EXPECT_EQ(s->timeBase(), 12);
  EXPECT_EQ(s->frameSize().x, 4);
  EXPECT_EQ(s->frameSize().y, 2);
  EXPECT_EQ(s->currentFrame(), -1);
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < 4; ++i) {
      RectList rects;
      ASSERT_EQ(s->nextFrame(target_.get(), {0, 0}, 0, &rects), kLzH2Ok) << i;
      EXPECT_EQ(s->currentFrame(), i);
      EXPECT_EQ(shown(), kFrames[i]) << "pass " << pass << " frame " << i;
      EXPECT_EQ(rects.count(), i == 0 ? 0 : 1) << "frame 0 comes without a list";
    }
  }
  EXPECT_EQ(s->seekFrame(3, target_.get(), {0, 0}, 0), kLzH2NotAllowed);
  EXPECT_EQ(s->status(), kLzH2Ok) << "the refusal is not kept";
  EXPECT_EQ(s->neighbourFrame(0, target_.get(), {0, 0}, 0), kLzH2NotAllowed);
  ASSERT_EQ(s->seekFrame(0, target_.get(), {0, 0}, 0), kLzH2Ok);
  EXPECT_EQ(s->currentFrame(), 0);
  EXPECT_EQ(shown(), kFrames[0]);
  ASSERT_EQ(s->nextFrame(target_.get(), {0, 0}, 0, nullptr), kLzH2Ok);
  EXPECT_EQ(shown(), kFrames[1]);
  EXPECT_EQ(s->decoder()->target(), nullptr) << "the target is held for one call only";
}

TEST_F(FrameSourceTest, FramesLandAtTheOffsetWithTheirColoursFromTheBase) {
  RefPtr<FrameSource> s = open(FourFrames());
  target_ = new Pict(12, 6);
  ASSERT_EQ(s->nextFrame(target_.get(), {4, 3}, 10, nullptr), kLzH2Ok);
  EXPECT_EQ(shown(4, 3), (Bytes{11, 12, 13, 14, 15, 16, 17, 18}));
  EXPECT_EQ(target_->row(2)[4], 0) << "nothing above the offset";
  // the colour state moved with the base
  ASSERT_EQ(s->nextFrame(target_.get(), {4, 3}, 10, nullptr), kLzH2Ok);
  EXPECT_EQ(shown(4, 3), (Bytes{18, 18, 18, 18, 14, 14, 14, 14}));
  // a target too small for the offset fails, and the failure is kept
  EXPECT_EQ(s->nextFrame(target_.get(), {4, 5}, 10, nullptr), kLzH2TargetTooSmall);
  EXPECT_EQ(s->nextFrame(target_.get(), {0, 0}, 0, nullptr), kLzH2TargetTooSmall);
}

TEST_F(FrameSourceTest, NavigableMovieSeeksLoopsAndFollowsNeighbours) {
  RefPtr<FrameSource> s = open(Navigable(60));
  ASSERT_EQ(s->status(), kLzH2Ok);
  EXPECT_TRUE(s->isNavigable());
  EXPECT_FALSE(s->isDeltaMovie());
  EXPECT_EQ(s->frameCount(), 3);
  EXPECT_EQ(s->frameGroup(), 2);
  EXPECT_EQ(s->axes().x, 3);
  EXPECT_EQ(s->axes().y, 4);
  EXPECT_EQ(s->axis3(), 60);
  EXPECT_EQ(s->timeBase(), 60);
  EXPECT_EQ(open(Navigable(50))->timeBase(), 100);

  for (std::uint8_t want : {10, 20, 30, 10}) {
    ASSERT_EQ(s->nextFrame(target_.get(), {0, 0}, 0, nullptr), kLzH2Ok);
    EXPECT_EQ(shown(), Bytes(8, want));
  }
  for (std::int32_t n : {3, -1, 0x10000}) {
    EXPECT_EQ(s->seekFrame(n, target_.get(), {0, 0}, 0), kLzH2NoSuchFrame) << n;
    EXPECT_EQ(s->status(), kLzH2Ok) << "the source stays usable";
  }
  ASSERT_EQ(s->seekFrame(1, target_.get(), {0, 0}, 0), kLzH2Ok);
  EXPECT_EQ(shown(), Bytes(8, 20));
  // axis 1 is negative: its pair is exchanged, so direction 0 takes the
  // record's second neighbour
  ASSERT_EQ(s->neighbourFrame(0, target_.get(), {0, 0}, 0), kLzH2Ok);
  EXPECT_EQ(s->currentFrame(), 0);
  EXPECT_EQ(shown(), Bytes(8, 10));
  ASSERT_EQ(s->neighbourFrame(0, target_.get(), {0, 0}, 0), kLzH2Ok);
  EXPECT_EQ(s->currentFrame(), 2);
  ASSERT_EQ(s->seekFrame(1, target_.get(), {0, 0}, 0), kLzH2Ok);
  EXPECT_EQ(s->neighbourFrame(4, target_.get(), {0, 0}, 0), kLzH2NoSuchFrame) << "neighbour 7 is no frame";
  for (int k : {-1, 6}) EXPECT_EQ(s->neighbourFrame(k, target_.get(), {0, 0}, 0), kLzH2NotAllowed);
  EXPECT_EQ(s->skipPendingFrame(), 0) << "a navigable movie's frames do not follow each other";
  EXPECT_EQ(s->status(), kLzH2Ok);

  // skipping moves on without drawing
  const Bytes before = shown();
  ASSERT_EQ(s->skipFrame(), kLzH2Ok);
  EXPECT_EQ(s->currentFrame(), 2);
  EXPECT_EQ(shown(), before);
  ASSERT_EQ(s->nextFrame(target_.get(), {0, 0}, 0, nullptr), kLzH2Ok);
  EXPECT_EQ(shown(), Bytes(8, 10));
}

TEST_F(FrameSourceTest, SavedStateReplaysTheSameFrames) {
  RefPtr<FrameSource> s = open(FourFrames());
  FrameSourceState state;
  EXPECT_TRUE(state.empty());
  ASSERT_EQ(s->nextFrame(target_.get(), {0, 0}, 0, nullptr), kLzH2Ok);
  s->saveState(state);
  EXPECT_EQ(state.frame, 0);
  EXPECT_EQ(state.colourState, (Bytes{4, 8}));
  ASSERT_EQ(s->nextFrame(target_.get(), {0, 0}, 0, nullptr), kLzH2Ok);
  ASSERT_EQ(s->nextFrame(target_.get(), {0, 0}, 0, nullptr), kLzH2Ok);
  EXPECT_EQ(shown(), kFrames[2]);
  s->restoreState(state);
  EXPECT_EQ(s->currentFrame(), 0);
  // the state row came back too: frame 1 is painted from frame 0's colours
  ASSERT_EQ(s->nextFrame(target_.get(), {0, 0}, 0, nullptr), kLzH2Ok);
  EXPECT_EQ(shown(), kFrames[1]);

  // a failed source saves an empty record and restores nothing
  RefPtr<FrameSource> failed = new FrameSource("C:\\NONE.CMP");
  failed->saveState(state);
  EXPECT_TRUE(state.empty());
  EXPECT_EQ(state.frame, -1);
  EXPECT_TRUE(state.colourState.empty());
  s->restoreState(state);
  EXPECT_EQ(s->currentFrame(), 1);
}

TEST_F(FrameSourceTest, SkippedFramesLeaveTheTargetAlone) {
  RefPtr<FrameSource> s = open(Linear({Raw(1), Raw(9), Raw(17)}));
  ASSERT_EQ(s->nextFrame(target_.get(), {0, 0}, 0, nullptr), kLzH2Ok);
  ASSERT_EQ(s->skipFrame(), kLzH2Ok);
  EXPECT_EQ(s->currentFrame(), 1);
  EXPECT_EQ(shown(), kFrames[0]);
  ASSERT_EQ(s->nextFrame(target_.get(), {0, 0}, 0, nullptr), kLzH2Ok);
  EXPECT_EQ(shown(), (Bytes{17, 18, 19, 20, 21, 22, 23, 24}));
  // skipping past the end loops too
  ASSERT_EQ(s->skipFrame(), kLzH2Ok);
  EXPECT_EQ(s->currentFrame(), 0);
}

TEST_F(FrameSourceTest, PendingEmptyFrameIsConsumed) {
  // frame 0 all colour 3, frame 1 a band header alone, then the end
  RefPtr<FrameSource> s = open(Golden("lzh2_linear_movie.hex"));
  ASSERT_EQ(s->status(), kLzH2Ok);
  // frame 0's record is a band header alone too, but its row pair is
  // painted from planes of one symbol each
  EXPECT_EQ(s->decoder()->nextBandLength(), 16);
  EXPECT_EQ(s->skipPendingFrame(), 0) << "frame 0 has a band";
  EXPECT_EQ(s->currentFrame(), -1);
  ASSERT_EQ(s->nextFrame(target_.get(), {0, 0}, 0, nullptr), kLzH2Ok);
  EXPECT_EQ(s->skipPendingFrame(), 1);
  EXPECT_EQ(s->currentFrame(), 1);
  EXPECT_EQ(s->decoder()->status(), kLzH2Ok);
  EXPECT_EQ(s->skipPendingFrame(), 0) << "nothing follows";
  EXPECT_EQ(shown(), Bytes(8, 3));
}

// A movie of odd height: the row past its bottom (the second row of its last
// row pair) is kept with the picture between frames, although the source
// lets go of the picture after each one, so that a frame copying from it
// gets what the previous frame left there.
TEST_F(FrameSourceTest, OddHeightMovieKeepsTheRowPastItsBottomBetweenFrames) {
  LzH2Writer f;
  f.width = 4;
  f.height = 3;
  f.flags |= kLzH2Linear;
  f.extra = testkit::LzH2MovieTiming(2, 10);
  // Frame 0: two raw blocks; frame 1 copies the lower pair onto the upper
  // one (copy entry 62: two rows down).
  f.bands.push_back({2,
                     {{0x55, 0xF5, 0x55, 0x55},
                      {},
                      {},
                      {36, 36},
                      {1, 2, 3, 4, 5, 6, 7, 8, 11, 12, 13, 14, 15, 16, 17, 18}}});
  f.bands.push_back({1, {{0x55, 0x55, 0x55, 0x55}, {62}, {}, {}, {}}});
  f.bands.push_back({0, {}});
  RefPtr<FrameSource> source = open(f.Write());
  ASSERT_EQ(source->status(), kLzH2Ok);
  RefPtr<Pict> target = new Pict(4, 3);
  const auto rows = [&] {
    Bytes out;
    for (int y = 0; y < 3; ++y) out.insert(out.end(), target->row(y), target->row(y) + 4);
    return out;
  };
  ASSERT_EQ(source->seekFrame(0, target.get(), {0, 0}, 0), kLzH2Ok);
  EXPECT_EQ(rows(), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 11, 12, 13, 14}));
  ASSERT_EQ(source->nextFrame(target.get(), {0, 0}, 0, nullptr), kLzH2Ok);
  EXPECT_EQ(rows(), (Bytes{11, 12, 13, 14, 15, 16, 17, 18, 11, 12, 13, 14}));
}

TEST_F(FrameSourceTest, SubStreamIsReadFromItsPosition) {
  std::istringstream in("HEAD" + FourFrames());
  in.seekg(4);
  {
    RefPtr<FrameSource> s = new FrameSource(&in);
    ASSERT_EQ(s->status(), kLzH2Ok);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(s->nextFrame(target_.get(), {0, 0}, 0, nullptr), kLzH2Ok);
    EXPECT_EQ(shown(), kFrames[0]);
  }
  EXPECT_TRUE(in.good()) << "the caller's stream stays open";
}

TEST_F(FrameSourceTest, DamagedMoviesFailWithoutHarm) {
  for (const std::string& good : {FourFrames(), Navigable(60)}) {
    for (std::size_t n = 0; n < good.size(); ++n) {
      RefPtr<FrameSource> s = open(good.substr(0, n));
      FrameSourceState state;
      bool failed = false;
      for (int i = 0; i < 6 && !failed; ++i) {
        if (i == 2) s->saveState(state);
        failed = s->nextFrame(target_.get(), {0, 0}, 0, nullptr) != kLzH2Ok;
        s->skipPendingFrame();
      }
      s->restoreState(state);
      EXPECT_TRUE(failed) << n;
    }
  }
}

}  // namespace
