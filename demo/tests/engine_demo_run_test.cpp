// The engine demo end to end: kestrun as built, started headless on the
// generated demo program with scripted input. Pictures of given frames show
// the background picture in its own colours, the shape (exactly) and the
// string box's text, the globe with its marker and coast, the engine movie's
// frames in turn, the QuickTime movie as ffmpeg decodes it, and the room
// scene with its actor walked by the mouse up to the wall; zul.log holds no
// error; the data file is written, and read back by the next run; the quit
// key ends the run with exit code 0.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "demo/engine_demo_layout.h"
#include "demo/tests/run_support.h"
#include "platform/clock.h"
#include "platform/dynlib.h"
#include "platform/sequencer.h"
#include "platform/sound_output.h"
#include "testkit/fake_wave_out.h"
#include "testkit/movie_files.h"
#include "testkit/tempdir.h"

namespace {

namespace fs = std::filesystem;
using namespace engine_demo;

using demotest::Picture;
using demotest::ReadPng;
using demotest::Shown;
using demotest::Slurp;

// The background picture's colour at a row: sky above the ground line.
std::uint32_t Background(int y) { return Shown(y < kGroundTop ? kSky : kGround); }

class EngineDemoRun : public ::testing::Test {
 protected:
  // Runs the demo headless for at most `frames` frames with this input,
  // keeping the pictures of frames `at` ("a,b") and the last one.
  int Run(const std::string& input, int frames, const std::string& at) {
    return demotest::RunEngineDemo(tmp_.Path(), input, frames, Png(), at, output_);
  }
  fs::path Png() const { return tmp_.Path() / "screen.png"; }
  fs::path FramePng(int frame) const { return tmp_.Path() / ("screen-" + std::to_string(frame) + ".png"); }
  fs::path DriveC() const { return tmp_.Path() / "data" / "kestrun" / "drive_c"; }
  static fs::path DemoFile(const char* name) {
    return plat::ProgramDirectory().parent_path() / "engine-demo" / name;
  }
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

// Whether the text holds the line, whole.
bool HasLine(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// A data file left damaged or empty in the user's folder ends the run with
// one line naming it as the program does and as this machine does, saying
// what is wrong and that removing it starts afresh; once removed, the demo
// runs again and writes it anew.
TEST_F(EngineDemoRun, ADamagedDataFileIsNamedWithTheWayOut) {
  const std::string host = (DriveC() / kDataFileName).string();
  const std::string afresh = "; removing it lets the program start afresh without it";
  const struct {
    const char* what;
    std::string bytes;
    std::string line;
  } cases[] = {
      {"empty", "",
       "Wrong format for data file: C:\\KESTDEMO.DAT -- " + host + ": the file is empty" + afresh},
      {"cut short", "ZULD",
       "Wrong format for data file: C:\\KESTDEMO.DAT -- " + host + ": the file is cut short" + afresh},
      {"another kind", "a line of text, no data file\n",
       "Wrong format for data file: C:\\KESTDEMO.DAT -- " + host +
           ": the file is not a data file (damaged, or of another kind)" + afresh},
      {"older", std::string("ZULDAT\xBA\xFE\x01\0\0\0", 12),
       "Data file is in older format. Regenerate it! C:\\KESTDEMO.DAT -- " + host +
           ": written by an older engine" + afresh},
      {"newer", std::string("ZULDAT\xBA\xFE\x03\0\0\0", 12),
       "Data file is in newer format than supported. Try newer engine? C:\\KESTDEMO.DAT -- " + host +
           ": written by a newer engine" + afresh},
      {"damaged after its header", std::string("ZULDAT\xBA\xFE\x02\0\0\0\x05", 13),
       "Error reading names from file (from file C:\\KESTDEMO.DAT) -- " + host + ": the file is damaged" +
           afresh},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::create_directories(DriveC());
    std::ofstream(DriveC() / kDataFileName, std::ios::binary) << c.bytes;
    ASSERT_EQ(Run("5 key Q\n", 20, ""), 39) << output_;
    EXPECT_TRUE(HasLine(output_, "kestrun: " + c.line)) << output_;
    fs::remove(DriveC() / kDataFileName);
    ASSERT_EQ(Run("5 key Q\n", 20, ""), 0) << output_ << Log();
    EXPECT_TRUE(fs::is_regular_file(DriveC() / kDataFileName));
  }
  // A save that fails names the file and says why.
  fs::remove(DriveC() / kDataFileName);
  fs::create_directories(DriveC() / kDataFileName / "in the way");
  ASSERT_EQ(Run("5 key Q\n", 20, ""), 39) << output_;
  EXPECT_NE(("\n" + output_).find("\nkestrun: Couldn't save data to file C:\\KESTDEMO.DAT -- " + host + ": "),
            std::string::npos)
      << output_;
}

// A damaged copy of the demo's program: each file named on the terminal,
// as the drive names it and as this machine does, with what is wrong.
TEST_F(EngineDemoRun, DamagedProgramFilesAreNamed) {
  const fs::path copy = tmp_.Path() / "copy";
  const auto fresh = [&] {
    fs::remove_all(copy);
    fs::copy(demotest::EngineDemoProgram().parent_path(), copy, fs::copy_options::recursive);
  };
  const auto run = [&] {
    return demotest::RunEngineDemo(tmp_.Path(), "5 key Q\n", 20, Png(), "", output_, copy / "START.ZUL");
  };
  const auto named = [&](const char* file) {
    return std::string("P:\\") + file + " = " + (copy / file).string();
  };
  // The QuickTime movie missing, empty or cut short: the run goes on.
  const struct {
    const char* what;
    std::function<void()> damage;
    const char* why;
  } movies[] = {
      {"missing", [&] { fs::remove(copy / kQtMovieFile); }, "the file is missing"},
      {"empty", [&] { fs::resize_file(copy / kQtMovieFile, 0); }, "the file is empty"},
      {"cut short", [&] { fs::resize_file(copy / kQtMovieFile, 5000); },
       "the file is cut short, damaged, or not a movie"},
  };
  for (const auto& m : movies) {
    SCOPED_TRACE(m.what);
    fresh();
    m.damage();
    EXPECT_EQ(run(), 0) << output_;
    EXPECT_TRUE(HasLine(output_, std::string("kestrun: Errror loading QuickTime movie file P:\\") +
                                     kQtMovieFile + ". -- " + named(kQtMovieFile) + ": " + m.why))
        << output_;
  }
  // A name in the code changed to one the program does not have.
  fresh();
  std::string code = Slurp(copy / "START.PAC");
  const std::size_t at = code.find("\x71\xFE", 8);
  ASSERT_NE(at, std::string::npos);
  code.replace(at, 2, "\x01\xC0");
  std::ofstream(copy / "START.PAC", std::ios::binary) << code;
  EXPECT_EQ(run(), 39) << output_;
  EXPECT_TRUE(
      HasLine(output_, "kestrun: A name in the program refers to nothing -- in " + named("START.PAC")))
      << output_;
  // The startup file changed within its type table.
  fresh();
  std::string startup = Slurp(copy / "START.inf");
  for (std::size_t i = 40; i < 80; ++i) startup[i] = static_cast<char>(startup[i] ^ 0x5A);
  std::ofstream(copy / "START.inf", std::ios::binary) << startup;
  EXPECT_EQ(run(), 39) << output_;
  EXPECT_TRUE(HasLine(output_, "kestrun: SCWH6: .inf startup file has the wrong format -- " +
                                   named("START.inf") + ": damaged, or made for another engine"))
      << output_;
  // Startup and code files emptied, cut short or of another engine: the
  // system's text, then the file as this machine names it and what is wrong.
  const struct {
    const char* file;
    std::size_t keep;  // bytes kept; npos: the first word changed
    std::string line;
  } files[] = {
      {"START.inf", 0,
       "OVSF3: Error reading from P:\\START.inf -- " + named("START.inf") + ": cut short or damaged"},
      {"START.inf", 100,
       "OVSF3: Error reading from P:\\START.inf -- " + named("START.inf") + ": cut short or damaged"},
      {"START.inf", std::string::npos,
       "WVSF1: startup file has the wrong format: P:\\START.inf -- " + named("START.inf") +
           ": damaged, or made for another engine"},
      {"START.PAC", 0,
       "The compiled code file belongs to another build of the program: START.PAC -- " + named("START.PAC") +
           ": damaged, or left from another build of the program"},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(std::string(f.file) + " " + std::to_string(f.keep));
    fresh();
    std::string bytes = Slurp(copy / f.file);
    if (f.keep == std::string::npos)
      bytes[0] = '\x05';
    else
      bytes.resize(f.keep);
    std::ofstream(copy / f.file, std::ios::binary | std::ios::trunc) << bytes;
    EXPECT_EQ(run(), 39) << output_;
    EXPECT_TRUE(HasLine(output_, "kestrun: " + f.line)) << output_;
  }
}

// Without a display the demo, which plays a tune, cannot run: the line that
// ends it says why and how to run it all the same.
TEST_F(EngineDemoRun, WithoutADisplayTheLineSaysHowToRunItHeadless) {
  const std::string cmd = "cd '" + tmp_.Path().string() +
                          "' && env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER -u KESTRUN_HEADLESS "
                          "SDL_AUDIODRIVER=dummy XDG_DATA_HOME='" +
                          (tmp_.Path() / "data").string() + "' timeout 120 '" +
                          (plat::ProgramDirectory() / "kestrun").string() + "' '" +
                          demotest::EngineDemoProgram().string() + "'";
  ASSERT_EQ(demotest::RunShell(cmd, tmp_.Path() / "out.txt", output_), 39) << output_;
  EXPECT_EQ(
      output_,
      "kestrun: Must have a window displayed to play a tune -- no display could be opened (neither DISPLAY "
      "nor WAYLAND_DISPLAY is set); KESTRUN_HEADLESS=1 runs the program with an in-memory window\n");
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

namespace {

// The pixels of a colour within a rectangle of the picture: their count and
// bounding box.
struct Found {
  int count = 0;
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
};
Found FindColour(const Picture& p, std::uint32_t colour, int left, int top, int right, int bottom) {
  Found f;
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x) {
      if (p.At(x, y) != colour) continue;
      ++f.count;
      f.left = std::min(f.left, x);
      f.top = std::min(f.top, y);
      f.right = std::max(f.right, x);
      f.bottom = std::max(f.bottom, y);
    }
  return f;
}

// Colours of the display's own palette (shown exactly).
constexpr std::uint32_t kBlack = 0x000000, kWhite = 0xFFFFFF, kRed = 0xFF0000, kYellow = 0xFFFF00,
                        kBlue = 0x0000FF;
// A wall's colour is a shape's: exact where the palette holds it.
std::uint32_t Exact(Rgb c) { return std::uint32_t(c.r) << 16 | std::uint32_t(c.g) << 8 | c.b; }

}  // namespace

namespace {

// The globe, the engine movie and the QuickTime movie, with the pointer
// out of their way: kept frames every tenth.
TEST_F(EngineDemoRun, TheGlobeAndBothMoviesShowAndPlay) {
  if (!testkit::HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg to decode the QuickTime movie";
  std::string at;
  std::vector<int> frames;
  for (int f = 10; f <= 150; f += 10) {
    frames.push_back(f);
    at += (at.empty() ? "" : ",") + std::to_string(f);
  }
  ASSERT_EQ(Run("2 move 620 280\n", 150, at), 0) << output_ << Log();
  EXPECT_EQ(Log().find("rror"), std::string::npos) << Log();
  EXPECT_EQ(Log().find("Globe:"), std::string::npos) << "the region file was not read: " << Log();

  const auto decoded = testkit::DecodeMovieFrames(DemoFile(kQtMovieFile), kQtWidth, kQtHeight);
  ASSERT_EQ(decoded.size(), static_cast<std::size_t>(kQtFrames));
  std::vector<int> movieColours;  // the engine movie's frame shown, in turn
  std::set<int> qtShown;          // the QuickTime frames seen
  std::set<int> qtLate;           // those seen after its first second
  for (int frame : frames) {
    SCOPED_TRACE(testing::Message() << "frame " << frame);
    const Picture p = ReadPng(FramePng(frame));
    ASSERT_EQ(p.width, kWidth) << output_;

    // The globe: the sea over its whole surface, the disc's outline at the
    // top, the marker's 2 x 2 square at the surface's middle pixel (the
    // place at latitude 0, longitude 0), and beside it the sky.
    for (int dx : {0, 1})
      for (int dy : {0, 1}) EXPECT_EQ(p.At(kGlobeMiddleX + dx, kGlobeMiddleY + dy), kRed) << dx << "," << dy;
    EXPECT_EQ(
        FindColour(p, kRed, kGlobeLeft, kGlobeTop, kGlobeLeft + kGlobeSize, kGlobeTop + kGlobeSize).count, 4);
    EXPECT_EQ(p.At(kGlobeMiddleX - 1, kGlobeMiddleY), kBlack);
    EXPECT_EQ(p.At(kGlobeMiddleX - 40, kGlobeMiddleY + 20), kBlack);
    EXPECT_EQ(p.At(kGlobeLeft, kGlobeTop), kBlack);
    EXPECT_EQ(p.At(kGlobeLeft + kGlobeSize - 1, kGlobeTop + kGlobeSize - 1), kBlack);
    EXPECT_EQ(p.At(kGlobeMiddleX, kGlobeMiddleY - kGlobeRadiusY), kYellow);
    EXPECT_EQ(p.At(kGlobeLeft - 2, kGlobeTop + 50), Shown(kSky));
    EXPECT_EQ(p.At(kGlobeLeft + kGlobeSize + 1, kGlobeTop + 50), Shown(kSky));
    // The island's coast (the region files' coast colour, blue) where an
    // orthographic view from above (0, 0) puts its corners: x = rx cos(lat)
    // sin(lon), y = ry sin(lat) from the middle, within two pixels.
    const auto px = [](double lat, double lon) {
      return kGlobeMiddleX + kGlobeRadiusX * std::cos(lat * M_PI / 180) * std::sin(lon * M_PI / 180);
    };
    const auto py = [](double lat) { return kGlobeMiddleY - kGlobeRadiusY * std::sin(lat * M_PI / 180); };
    const Found coast =
        FindColour(p, kBlue, kGlobeLeft, kGlobeTop, kGlobeLeft + kGlobeSize, kGlobeTop + kGlobeSize);
    EXPECT_GT(coast.count, 60);
    EXPECT_NEAR(coast.left, px(kIslandNorth, kIslandWest), 2.5);
    EXPECT_NEAR(coast.right, px(kIslandSouth, kIslandEast), 2.5);
    EXPECT_NEAR(coast.top, py(kIslandNorth), 2.5);
    EXPECT_NEAR(coast.bottom, py(kIslandSouth), 2.5);

    // The engine movie: its whole area one of its frames' colours, the sky
    // around it.
    const std::uint32_t shown = p.At(kMovieLeft + kMovieWidth / 2, kMovieTop + kMovieHeight / 2);
    int index = -1;
    for (int k = 0; k < static_cast<int>(std::size(kMovieColours)); ++k)
      if (Shown(kMovieColours[k]) == shown) index = k;
    ASSERT_GE(index, 0) << std::hex << shown;
    EXPECT_EQ(
        FindColour(p, shown, kMovieLeft, kMovieTop, kMovieLeft + kMovieWidth, kMovieTop + kMovieHeight).count,
        kMovieWidth * kMovieHeight);
    EXPECT_EQ(p.At(kMovieLeft - 1, kMovieTop + 5), Shown(kSky));
    EXPECT_EQ(p.At(kMovieLeft + kMovieWidth, kMovieTop + 5), Shown(kSky));
    if (movieColours.empty() || movieColours.back() != index) movieColours.push_back(index);

    // The QuickTime movie: one of its frames as ffmpeg decodes them, pixel
    // for pixel (run-length coded: no loss), the ground around it.
    int match = -1;
    for (std::size_t k = 0; k < decoded.size() && match < 0; ++k) {
      bool same = true;
      for (int y = 0; y < kQtHeight && same; ++y)
        for (int x = 0; x < kQtWidth && same; ++x)
          same = p.At(kQtLeft + x, kQtTop + y) == (decoded[k][std::size_t(y * kQtWidth + x)] & 0xFFFFFFu);
      if (same) match = static_cast<int>(k);
    }
    EXPECT_GE(match, 0) << "the QuickTime movie's area shows none of its frames";
    qtShown.insert(match);
    if (frame >= 80) qtLate.insert(match);
    EXPECT_EQ(p.At(kQtLeft - 1, kQtTop + 5), Shown(kGround));
    EXPECT_EQ(p.At(kQtLeft + kQtWidth, kQtTop + 5), Shown(kGround));
  }
  // A quarter of a second a movie frame, 16 ms a frame: the engine movie
  // went through its frames in order (a frame seen every 160 ms misses
  // none).
  ASSERT_GE(movieColours.size(), 3u);
  for (std::size_t i = 1; i < movieColours.size(); ++i)
    EXPECT_EQ(movieColours[i], (movieColours[i - 1] + 1) % 4) << i;
  // 150 frames are more than two seconds: it came round to its first frame
  // again, played anew by its looping script.
  EXPECT_GT(movieColours.size(), std::size(kMovieColours));
  // The QuickTime movie lasts a second and loops: after its first second it
  // still shows one frame, then another.
  EXPECT_FALSE(qtShown.empty());
  EXPECT_GT(qtLate.size(), 1u) << "the QuickTime movie stopped after playing once";
}

// Key R: the room scene. The actor stands 400 units before the eye, the
// wall 700, both drawn by the projection of the monitor's view; key F hides
// the room and the follower follows again. One square follows the pointer
// throughout: while the room shows, the follower is put where the pointer
// is each frame.
TEST_F(EngineDemoRun, TheRoomSceneShowsItsWallAndActorUntilKeyF) {
  const std::string input =
      "2 move 320 240\n"
      "10 key R\n"
      "26 move 400 300\n"
      "30 key F\n"
      "35 move 250 420\n";
  ASSERT_EQ(Run(input, 45, "5,15,25,28,33,40"), 0) << output_ << Log();
  EXPECT_EQ(Log().find("rror"), std::string::npos) << Log();
  const int cx = kRoomLeft + kRoomWidth / 2, cy = kRoomTop + kRoomHeight / 2;
  // Half the monitor's width in pixels to a unit of the view plane.
  const auto pixels = [](double units, double depth) { return units / depth * (kRoomWidth / 2.0); };
  const std::uint32_t actor = Shown(kActorColour);

  // Before R the room does not show.
  const Picture before = ReadPng(FramePng(5));
  ASSERT_EQ(before.width, kWidth) << output_;
  EXPECT_EQ(
      FindColour(before, actor, kRoomLeft, kRoomTop, kRoomLeft + kRoomWidth, kRoomTop + kRoomHeight).count,
      0);
  EXPECT_EQ(before.At(kRoomLeft + 10, kRoomTop + kRoomHeight - 10), Background(kRoomTop + kRoomHeight - 10));

  struct Stand {
    int frame;
    double depth;  // of the actor from the eye
  };
  for (const Stand& st : {Stand{15, 0 - kEyeY}, Stand{25, 0 - kEyeY}}) {
    SCOPED_TRACE(testing::Message() << "frame " << st.frame);
    const Picture p = ReadPng(FramePng(st.frame));
    ASSERT_EQ(p.width, kWidth) << output_;
    // the room's sky above the horizon (the middle row), its ground below
    EXPECT_EQ(p.At(kRoomLeft + 5, kRoomTop + 5), Shown(kRoomSky));
    EXPECT_EQ(p.At(kRoomLeft + kRoomWidth - 6, kRoomTop + 5), Shown(kRoomSky));
    EXPECT_EQ(p.At(kRoomLeft + 5, kRoomTop + kRoomHeight - 6), Shown(kRoomGround));
    // the wall across the middle: 800 units wide, 240 high, 700 away
    const double wallHalf = pixels(kWallHalf, kWallY - kEyeY), wallUp = pixels(240 - kEyeZ, kWallY - kEyeY);
    EXPECT_EQ(p.At(cx - static_cast<int>(wallHalf) + 3, cy), Exact(kWallColour));
    EXPECT_EQ(p.At(cx + static_cast<int>(wallHalf) - 3, cy + static_cast<int>(wallUp) - 3),
              Exact(kWallColour));
    EXPECT_EQ(p.At(cx + static_cast<int>(wallHalf) + 3, cy - 5), Shown(kRoomSky));
    EXPECT_EQ(p.At(cx + static_cast<int>(wallHalf) + 3, cy + 5), Shown(kRoomGround));
    // the actor: 120 units wide, 240 high from the ground, upright where it
    // stands
    const Found a = FindColour(p, actor, kRoomLeft, kRoomTop, kRoomLeft + kRoomWidth, kRoomTop + kRoomHeight);
    const double half = pixels(60, st.depth), up = pixels(240 - kEyeZ, st.depth),
                 down = pixels(kEyeZ, st.depth);
    EXPECT_NEAR(a.left, cx - half, 2.0);
    EXPECT_NEAR(a.right, cx + half, 2.0);
    EXPECT_NEAR(a.top, cy - up, 2.0);
    EXPECT_NEAR(a.bottom, cy + down, 2.0);
    // outside the monitor the screen as before
    EXPECT_EQ(p.At(kRoomLeft - 3, kRoomTop + kRoomHeight - 10), Background(kRoomTop + kRoomHeight - 10));
  }

  // F: the room is gone and the follower is the cursor again.
  const Picture after = ReadPng(FramePng(40));
  ASSERT_EQ(after.width, kWidth) << output_;
  EXPECT_EQ(FindColour(after, Exact(kWallColour), kRoomLeft, kRoomTop, kRoomLeft + kRoomWidth,
                       kRoomTop + kRoomHeight)
                .count,
            0);
  EXPECT_EQ(after.At(kRoomLeft + 10, kRoomTop + kRoomHeight - 10), Background(kRoomTop + kRoomHeight - 10));
  EXPECT_EQ(after.At(250, 420), Shown(kFollower));

  // the one square of the follower's colour, whole, centred on the pointer:
  // from R until the pointer moves, then after it; after F, at the middle
  // (engine point 320, 240: the pointer the actor held is let go there),
  // then where the pointer goes
  const int half = kFollowerSize / 2;
  for (const auto& [frame, x, y] :
       {std::tuple{15, 320, 240}, std::tuple{25, 320, 240}, std::tuple{28, 400, 300},
        std::tuple{33, 320, 239}, std::tuple{40, 250, 420}}) {
    SCOPED_TRACE(testing::Message() << "frame " << frame);
    const Picture p = ReadPng(FramePng(frame));
    ASSERT_EQ(p.width, kWidth) << output_;
    const Found square = FindColour(p, Shown(kFollower), 0, 0, kWidth, kHeight);
    EXPECT_EQ(square.count, kFollowerSize * kFollowerSize);
    EXPECT_EQ(square.left, x - half);
    EXPECT_EQ(square.top, y - half);
  }
}

// Key R, then the pointer pushed up the screen: the actor is the mouse
// target and steers by the mouse, so every push walks it on. The mouse keeps
// reaching it after the first push holds the pointer (the pointer does not
// go out of the display when it is held).
TEST_F(EngineDemoRun, TheMouseWalksTheRoomsActor) {
  const std::string input =
      "2 move 320 240\n"
      "10 key R\n"
      "14 move 320 225\n"
      "16 move 320 210\n"
      "18 move 320 195\n"
      "20 move 320 180\n"
      "22 move 320 165\n"
      "24 move 320 150\n";
  ASSERT_EQ(Run(input, 30, "13,16,28"), 0) << output_ << Log();
  EXPECT_EQ(Log().find("rror"), std::string::npos) << Log();
  const std::uint32_t actor = Shown(kActorColour);
  const auto widthAt = [&](int frame) {
    const Picture p = ReadPng(FramePng(frame));
    EXPECT_EQ(p.width, kWidth) << output_;
    const Found a = FindColour(p, actor, kRoomLeft, kRoomTop, kRoomLeft + kRoomWidth, kRoomTop + kRoomHeight);
    EXPECT_GT(a.count, 0) << "frame " << frame;
    return a.right - a.left;
  };
  const int standing = widthAt(13), first = widthAt(16), last = widthAt(28);
  // the first push moved it; the later ones (after the pointer was held,
  // each from where the one before left it) moved it further the same way
  EXPECT_NE(first, standing);
  EXPECT_NE(last, first);
  EXPECT_EQ(last > first, first > standing);
}

}  // namespace

namespace {

// The README's headless visit (scripts/run-engine.sh): the pointer moves
// about, S plays the chime, R shows the room, the pointer (the follower's
// square) then goes clear of every other part, Q quits. Its last frame
// shows every part in its colours; both movies, a second and more on,
// still play.
TEST_F(EngineDemoRun, TheVisitEndsOnAFrameShowingEveryPart) {
  const std::string input =
      "10 move 100 100\n"
      "30 move 320 240\n"
      "50 key S\n"
      "70 key R\n"
      "90 move 360 240\n"
      "110 key Q\n";
  ASSERT_EQ(Run(input, 120, "70,86,102"), 0) << output_ << Log();
  EXPECT_EQ(Log().find("rror"), std::string::npos) << Log();
  const Picture p = ReadPng(Png());
  ASSERT_EQ(p.width, kWidth) << output_;
  ASSERT_EQ(p.height, kHeight);

  // the background, sky and ground, where no part lies
  EXPECT_EQ(p.At(20, 20), Shown(kSky));
  EXPECT_EQ(p.At(20, kHeight - 10), Shown(kGround));
  // the follower's square, whole, where the pointer left it
  const int half = kFollowerSize / 2;
  const Found follower = FindColour(p, Shown(kFollower), 0, 0, kWidth, kHeight);
  EXPECT_EQ(follower.count, kFollowerSize * kFollowerSize);
  EXPECT_EQ(follower.left, 360 - half);
  EXPECT_EQ(follower.top, 240 - half);
  // the shape
  EXPECT_EQ(FindColour(p, kYellow, kShapeLeft, kShapeTop, kShapeRight, kShapeBottom).count,
            (kShapeRight - kShapeLeft) * (kShapeBottom - kShapeTop));
  // the text: the pen's white strokes on the box's black, along its first
  // line
  std::set<std::uint32_t> ink;
  int lit = 0;
  for (int y = kBoxTop; y < kBoxTop + 16; ++y)
    for (int x = kBoxLeft + kBoxInset; x < kBoxLeft + kBoxInset + 8 * 20; ++x)
      if (p.At(x, y) != kBlack) {
        ++lit;
        ink.insert(p.At(x, y));
      }
  EXPECT_GT(lit, 200);
  EXPECT_EQ(ink, std::set<std::uint32_t>{kWhite});
  // the globe's marker, its 2 x 2 square, in the pin's ring: the ring's
  // colour half-way between the ring's edges on four sides of the marker's
  // middle, the sea inside
  EXPECT_EQ(FindColour(p, kRed, kGlobeLeft, kGlobeTop, kGlobeLeft + kGlobeSize, kGlobeTop + kGlobeSize).count,
            4);
  for (int dx : {0, 1})
    for (int dy : {0, 1}) EXPECT_EQ(p.At(kGlobeMiddleX + dx, kGlobeMiddleY + dy), kRed) << dx << "," << dy;
  const int ring = static_cast<int>((kPinInner + kPinOuter) / 2);
  const int mx = kGlobeMiddleX + 1, my = kGlobeMiddleY + 1;  // the corner the marker's pixels share
  for (const auto& [x, y] : {std::pair{mx + ring, my}, std::pair{mx - ring - 1, my}, std::pair{mx, my + ring},
                             std::pair{mx, my - ring - 1}})
    EXPECT_EQ(p.At(x, y), Shown(kPinColour)) << x << "," << y;
  EXPECT_EQ(p.At(mx + 3, my), kBlack);
  EXPECT_EQ(
      FindColour(p, Shown(kPinColour), kGlobeLeft, kGlobeTop, kGlobeLeft + kGlobeSize, kGlobeTop + kGlobeSize)
          .left,
      mx - static_cast<int>(kPinOuter));
  EXPECT_GT(
      FindColour(p, kBlue, kGlobeLeft, kGlobeTop, kGlobeLeft + kGlobeSize, kGlobeTop + kGlobeSize).count, 60);
  // the engine movie: its whole area one of its colours
  const std::uint32_t movie = p.At(kMovieLeft, kMovieTop);
  EXPECT_EQ(
      FindColour(p, movie, kMovieLeft, kMovieTop, kMovieLeft + kMovieWidth, kMovieTop + kMovieHeight).count,
      kMovieWidth * kMovieHeight);
  EXPECT_TRUE(std::any_of(std::begin(kMovieColours), std::end(kMovieColours),
                          [&](Rgb c) { return Shown(c) == movie; }))
      << std::hex << movie;
  // the room: its sky, the wall across its middle, the actor before it
  EXPECT_EQ(p.At(kRoomLeft + 3, kRoomTop + 3), Shown(kRoomSky));
  EXPECT_EQ(p.At(kRoomLeft + 3, kRoomTop + kRoomHeight - 4), Shown(kRoomGround));
  EXPECT_GT(
      FindColour(p, Exact(kWallColour), kRoomLeft, kRoomTop, kRoomLeft + kRoomWidth, kRoomTop + kRoomHeight)
          .count,
      100);
  EXPECT_GT(
      FindColour(p, Shown(kActorColour), kRoomLeft, kRoomTop, kRoomLeft + kRoomWidth, kRoomTop + kRoomHeight)
          .count,
      100);
  // the QuickTime movie: neither the background nor the follower over it
  EXPECT_EQ(FindColour(p, Shown(kGround), kQtLeft, kQtTop, kQtLeft + kQtWidth, kQtTop + kQtHeight).count, 0);

  // Both movies still play after their first second: the engine movie's
  // frame (a quarter of a second each) and the QuickTime movie's picture
  // (a tenth of a second each) change between frames 16 apart.
  std::vector<std::uint32_t> movieShown;
  std::vector<std::vector<std::uint32_t>> qtShown;
  for (int frame : {70, 86, 102}) {
    const Picture f = ReadPng(FramePng(frame));
    ASSERT_EQ(f.width, kWidth) << frame;
    movieShown.push_back(f.At(kMovieLeft + kMovieWidth / 2, kMovieTop + kMovieHeight / 2));
    std::vector<std::uint32_t> qt;
    for (int y = kQtTop; y < kQtTop + kQtHeight; ++y)
      for (int x = kQtLeft; x < kQtLeft + kQtWidth; ++x) qt.push_back(f.At(x, y));
    qtShown.push_back(std::move(qt));
  }
  for (std::size_t i = 1; i < movieShown.size(); ++i) {
    EXPECT_NE(movieShown[i], movieShown[i - 1]) << "the engine movie stood still before frame " << i;
    EXPECT_NE(qtShown[i], qtShown[i - 1]) << "the QuickTime movie stood still before frame " << i;
  }
}

}  // namespace

namespace {

// The loudest 50 ms (at `rate` frames a second) of every `step`-th sample
// from `first` on: their root mean square.
double LoudestRms(const std::vector<std::int16_t>& samples, std::size_t first, std::size_t step, int rate) {
  const std::size_t window = static_cast<std::size_t>(rate / 20);
  const std::size_t frames = samples.size() > first ? (samples.size() - first + step - 1) / step : 0;
  double loudest = 0;
  for (std::size_t start = 0; start + window <= frames; start += window / 4) {
    double sum = 0;
    for (std::size_t k = start; k < start + window; ++k) {
      const double v = samples[first + k * step];
      sum += v * v;
    }
    loudest = std::max(loudest, std::sqrt(sum / double(window)));
  }
  return loudest;
}

// The tune as the program's synthesizer plays it into the sound output,
// against the chime's samples (which the mixer passes as they are): the
// loudest 50 ms of the one within 3 dB of the other's.
TEST_F(EngineDemoRun, TheTuneIsAboutAsLoudAsTheChime) {
  // the chime: mono 16-bit samples after the sound file's 54-byte header,
  // its frame count at byte 32
  const std::string chime = Slurp(DemoFile(kChimeFile));
  ASSERT_GT(chime.size(), 54u);
  const std::uint32_t count = std::uint8_t(chime[32]) | std::uint32_t(std::uint8_t(chime[33])) << 8 |
                              std::uint32_t(std::uint8_t(chime[34])) << 16 |
                              std::uint32_t(std::uint8_t(chime[35])) << 24;
  ASSERT_EQ(chime.size(), 54u + 2u * count);
  const double chimeLevel = LoudestRms(testkit::Samples16(chime.substr(54)), 0, 1, 22050);

  plat::FakeClock clock{1000};
  plat::ClockSoundOutput out{true};
  plat::SetCurrentClock(&clock);
  plat::SetSoundOutput(&out);
  plat::Sequencer& seq = plat::CurrentSequencer();
  std::uint16_t device = 0;
  std::uint16_t tune = 0;
  if (seq.OpenDevice(&device) != plat::MCIERR_NONE) {
    plat::SetSoundOutput(nullptr);
    plat::SetCurrentClock(nullptr);
    GTEST_SKIP() << "no synthesizer or sound font";
  }
  ASSERT_EQ(seq.OpenFile(DemoFile(kTuneFile).string(), &tune), plat::MCIERR_NONE);
  ASSERT_EQ(seq.Play(tune, nullptr), plat::MCIERR_NONE);
  for (int t = 0; t < 3000; t += 20) {
    clock.Advance(20);
    seq.Service();
  }
  seq.Close(tune);
  seq.Close(device);
  const plat::SoundFormat format = out.Format();
  const double tuneLevel = LoudestRms(testkit::Samples16(out.Captured()), 0,
                                      static_cast<std::size_t>(format.channels), format.rate);
  plat::SetSoundOutput(nullptr);
  plat::SetCurrentClock(nullptr);
  ASSERT_GT(chimeLevel, 0);
  ASSERT_GT(tuneLevel, 0);
  EXPECT_NEAR(20 * std::log10(tuneLevel / chimeLevel), 0.0, 3.0)
      << "tune " << tuneLevel << ", chime " << chimeLevel;
}

}  // namespace
