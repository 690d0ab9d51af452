// The engine demo end to end: kestrun as built, started headless on the
// generated demo program with scripted input. Pictures of given frames show
// the background picture in its own colours, the shape (exactly) and the
// string box's text; zul.log holds no error;
// the data file is written, and read back by the next run; the quit key
// ends the run with exit code 0.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "demo/engine_demo_layout.h"
#include "demo/tests/run_support.h"
#include "platform/dynlib.h"
#include "testkit/tempdir.h"

namespace {

namespace fs = std::filesystem;
using namespace engine_demo;

using demotest::Picture;
using demotest::ReadPng;
using demotest::Slurp;

// A picture's colour as the screen shows it: 6 bits a component.
std::uint32_t Shown(Rgb c) {
  return std::uint32_t(c.r & 0xFC) << 16 | std::uint32_t(c.g & 0xFC) << 8 | (c.b & 0xFCu);
}

class EngineDemoRun : public ::testing::Test {
 protected:
  // Runs the demo headless for at most `frames` frames with this input,
  // keeping the pictures of frames `at` ("a,b") and the last one.
  int Run(const std::string& input, int frames, const std::string& at) {
    const fs::path input_file = tmp_.WriteFile("input.txt", input);
    const fs::path program = plat::ProgramDirectory().parent_path() / "engine-demo" / kProgram;
    const std::string cmd =
        "cd '" + tmp_.Path().string() + "' && env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER " +
        "SDL_AUDIODRIVER=dummy XDG_DATA_HOME='" + (tmp_.Path() / "data").string() +
        "' KESTRUN_HEADLESS=1 KESTRUN_FRAMES=" + std::to_string(frames) + " KESTRUN_INPUT='" +
        input_file.string() + "' KESTRUN_PNG='" + Png().string() + "' KESTRUN_PNG_AT=" + at +
        " timeout 300 '" + (plat::ProgramDirectory() / "kestrun").string() + "' '" + program.string() + "'";
    return demotest::RunShell(cmd, tmp_.Path() / "out.txt", output_);
  }
  fs::path Png() const { return tmp_.Path() / "screen.png"; }
  fs::path FramePng(int frame) const { return tmp_.Path() / ("screen-" + std::to_string(frame) + ".png"); }
  fs::path DriveC() const { return tmp_.Path() / "data" / "kestrun" / "drive_c"; }
  std::string Log() const { return Slurp(DriveC() / "zul.log"); }

  testkit::TempDir tmp_;
  std::string output_;
};

TEST_F(EngineDemoRun, KeysShapesTextAndTheDataFileThroughTheWholeEngine) {
  // The pointer moves, goes to the anchor and clicks there, and moves on;
  // S plays the chime; Q quits before the frame limit.
  const std::string anchor = std::to_string(kAnchorLeft + 12) + " " + std::to_string(kBoxTop + 5);
  const std::string input =
      "10 move 100 100\n"
      "40 move 400 380\n"
      "50 key S\n"
      "55 move " +
      anchor +
      "\n"
      "65 click " +
      anchor +
      "\n"
      "70 move 500 200\n"
      "80 key Q\n";
  ASSERT_EQ(Run(input, 200, "20,45,60"), 0) << output_ << Log();
  const std::string log = Log();
  EXPECT_EQ(log.find("rror"), std::string::npos) << log;
  EXPECT_NE(output_.find("wrote " + Png().string()), std::string::npos) << output_;
  // the click on the anchor was answered: its handler logs the anchor
  EXPECT_NE(log.find(kAnchorId), std::string::npos) << log;

  // Each kept frame: the background picture in its own colours (6 bits a
  // component on the way to the screen) above and below its ground line,
  // around the shape too; the shape in its exact colour (yellow is a colour
  // the display's palette holds exactly); some pixels of the box's first
  // line of text lit over the box.
  const std::uint32_t sky = Shown(kSky), ground = Shown(kGround);
  // The follower is the mouse cursor: its square, in its own colour, is
  // centred on the pointer (a picture's hotspot is its centre) and leaves
  // nothing behind where the pointer was before.
  const std::uint32_t follower = Shown(kFollower);
  struct Follows {
    int frame, x, y;
    std::uint32_t under;  // what shows there without the follower
    int oldX, oldY;
    std::uint32_t underOld;
  };
  for (const Follows& f :
       {Follows{20, 100, 100, sky, 0, 0, sky}, Follows{45, 400, 380, ground, 100, 100, sky},
        Follows{0, 500, 200, sky, 400, 380, ground}}) {
    SCOPED_TRACE(testing::Message() << "follower, frame " << f.frame);
    const Picture p = ReadPng(f.frame ? FramePng(f.frame) : Png());
    ASSERT_EQ(p.width, kWidth) << output_;
    const int half = kFollowerSize / 2;
    for (int dx : {-half + 1, 0, half - 2})
      for (int dy : {-half + 1, 0, half - 2})
        EXPECT_EQ(p.At(f.x + dx, f.y + dy), follower) << dx << "," << dy;
    EXPECT_EQ(p.At(f.x + half + 2, f.y), f.under);
    EXPECT_EQ(p.At(f.x, f.y - half - 2), f.under);
    EXPECT_EQ(p.At(f.oldX + 1, f.oldY + 1), f.underOld);
  }
  for (int frame : {20, 60, 0}) {
    SCOPED_TRACE(testing::Message() << "frame " << frame);
    const Picture p = ReadPng(frame ? FramePng(frame) : Png());
    ASSERT_EQ(p.width, kWidth) << output_;
    ASSERT_EQ(p.height, kHeight);
    EXPECT_EQ(p.At(kShapeLeft + 1, kShapeTop + 1), 0xFFFF00u);
    EXPECT_EQ(p.At(kShapeRight - 2, kShapeBottom - 2), 0xFFFF00u);
    EXPECT_EQ(p.At(kShapeLeft - 2, kShapeTop + 10), sky);
    EXPECT_EQ(p.At(kShapeRight + 1, kShapeTop + 10), sky);
    EXPECT_EQ(p.At(kWidth / 2, 20), sky);
    EXPECT_EQ(p.At(kWidth / 2, kGroundTop - 1), sky);
    EXPECT_EQ(p.At(kWidth / 2, kGroundTop), ground);
    EXPECT_EQ(p.At(kWidth - 20, kHeight - 20), ground);
    int lit = 0;
    for (int y = kBoxTop; y < kBoxTop + 16; ++y)
      for (int x = kBoxLeft + kBoxInset; x < kBoxLeft + kBoxInset + 80; ++x) lit += p.At(x, y) != 0;
    EXPECT_GT(lit, 40);
  }

  // The data file was written; the next run reads it back into zul.log.
  ASSERT_TRUE(fs::is_regular_file(DriveC() / kDataFileName)) << output_;
  EXPECT_EQ(log.find(std::to_string(kSavedNumber)), std::string::npos) << log;
  ASSERT_EQ(Run("5 key Q\n", 50, "1"), 0) << output_ << Log();
  EXPECT_NE(Log().find(std::to_string(kSavedNumber)), std::string::npos) << Log();
  EXPECT_EQ(Log().find("rror"), std::string::npos) << Log();
}

// Without the quit key the run ends at the frame limit, cleanly, with the
// last frame's picture, the same as the picture kept of that frame.
TEST_F(EngineDemoRun, TheFrameLimitEndsARun) {
  ASSERT_EQ(Run("3 move 200 150\n", 12, "12"), 0) << output_ << Log();
  const Picture last = ReadPng(Png());
  ASSERT_EQ(last.width, kWidth) << output_;
  EXPECT_EQ(last.At(kShapeLeft + 1, kShapeTop + 1), 0xFFFF00u);
  EXPECT_EQ(last.At(kWidth / 2, kGroundTop + 20), Shown(kGround));
  EXPECT_EQ(Slurp(Png()), Slurp(FramePng(12)));
}

}  // namespace
