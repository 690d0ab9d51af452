// The demo product end to end: dabblix, the player and the plug-ins as built,
// started headless on the generated demo with scripted input. The presented
// picture shows the follower under the pointer and the animation's frame
// after the button's click; key E left the screen as a BMP file in the save
// directory; key I brought it back as the background (the follower of then
// shows where it was when E was pressed); the program ended cleanly. The
// background is JPEG coded, so its colours are checked within a tolerance,
// the sprites' exactly.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "demo/demo_layout.h"
#include "demo/tests/run_support.h"
#include "platform/dynlib.h"
#include "platform/le_bytes.h"
#include "testkit/movie_files.h"
#include "testkit/tempdir.h"

namespace {

namespace fs = std::filesystem;
using namespace demo;

using demotest::Picture;
using demotest::ReadPng;
using demotest::Slurp;

// A 24-bit BMP file's pixels, rows bottom-up as stored.
Picture ReadBmp24(const std::string& bytes) {
  Picture p;
  if (bytes.size() < 54 || bytes.compare(0, 2, "BM") != 0) return p;
  const std::uint32_t offset = le::U32At(bytes, 10);
  const auto w = static_cast<std::int32_t>(le::U32At(bytes, 18)),
             h = static_cast<std::int32_t>(le::U32At(bytes, 22));
  const int bits = static_cast<std::uint8_t>(bytes[28]);
  if (bits != 24 || w <= 0 || w > 4096 || h == 0 || h > 4096 || h < -4096) return p;
  const int rows = h < 0 ? -h : h;
  const std::size_t stride = (static_cast<std::size_t>(w) * 3 + 3) & ~std::size_t{3};
  if (offset + stride * rows > bytes.size()) return p;
  p.width = w;
  p.height = rows;
  p.rgb.resize(static_cast<std::size_t>(w) * rows * 3);
  for (int y = 0; y < rows; ++y) {
    const std::size_t src = offset + stride * static_cast<std::size_t>(h < 0 ? y : rows - 1 - y);
    for (int x = 0; x < w; ++x) {
      const std::size_t s = src + static_cast<std::size_t>(x) * 3,
                        d = (static_cast<std::size_t>(y) * w + x) * 3;
      p.rgb[d] = static_cast<std::uint8_t>(bytes[s + 2]);
      p.rgb[d + 1] = static_cast<std::uint8_t>(bytes[s + 1]);
      p.rgb[d + 2] = static_cast<std::uint8_t>(bytes[s]);
    }
  }
  return p;
}

// Each channel within `tolerance` of the expected colour's.
::testing::AssertionResult Near(std::uint32_t actual, std::uint32_t expected,
                                int tolerance = kJpegTolerance) {
  for (int shift = 0; shift < 24; shift += 8) {
    const int a = static_cast<int>(actual >> shift & 0xFF), e = static_cast<int>(expected >> shift & 0xFF);
    if (a - e > tolerance || e - a > tolerance)
      return ::testing::AssertionFailure() << std::hex << "0x" << actual << " is not near 0x" << expected;
  }
  return ::testing::AssertionSuccess();
}

class DemoRun : public ::testing::Test {
 protected:
  // Runs the demo headless for `passes` idle passes with this input.
  // `before` is shell text put in front of the program (a limit, or "env"
  // settings of its own).
  // `launcher`: started through vantrel (with the desktop it would ask the
  // display for), which starts dabblix as its settings say.
  int Run(const std::string& input, int passes, const std::string& before = "", bool launcher = false) {
    const fs::path input_file = tmp_.WriteFile("input.txt", input);
    const fs::path book =
        book_.empty() ? plat::ProgramDirectory().parent_path() / "demo" / "book.ini" : book_;
    const std::string program =
        launcher ? "VANTREL_DESKTOP=1024x768x32 '" + (plat::ProgramDirectory() / "vantrel").string() + "'"
                 : "'" + (plat::ProgramDirectory() / "dabblix").string() + "' '" + book.string() + "'";
    const std::string cmd = "cd '" + tmp_.Path().string() + "' && " + before + " env XDG_DATA_HOME='" +
                            (tmp_.Path() / "data").string() + "' XDG_CONFIG_HOME='" +
                            (tmp_.Path() / "config").string() + "' XDG_RUNTIME_DIR='" + tmp_.Path().string() +
                            "' DABBLIX_HEADLESS=1 DABBLIX_IDLE_PASSES=" + std::to_string(passes) +
                            " DABBLIX_INPUT='" + input_file.string() + "' DABBLIX_PNG='" + png_.string() +
                            "' " + program;
    return demotest::RunShell(cmd, tmp_.Path() / "out.txt", output_);
  }
  fs::path SaveDir() const { return tmp_.Path() / "data" / "crayvonne" / "drive_c" / "Crayvonne" / "Saves"; }

  testkit::TempDir tmp_;
  fs::path png_ = tmp_.Path() / "screen.png";
  fs::path book_;  // another data settings file than the demo's own
  std::string output_;
};

TEST_F(DemoRun, PointerClickAndKeysThroughTheWholeProduct) {
  // 10 ms a pass: the frames come every 5 passes at 20 per second.
  const std::string input =
      "20 move 100 120\n"
      "30 move 150 150\n"  // the follower's centre goes here
      "40 click " +
      std::to_string(kButtonX + 10) + " " + std::to_string(kButtonY + 10) +
      "\n"  // on the button
      "45 move 150 150\n"
      "80 key E\n"          // the screen into SHOT.BMP
      "100 move 260 200\n"  // the follower leaves
      "120 key I\n";        // SHOT.BMP back as the background
  // The run's clock goes by passes, much faster than the wall clock the
  // disk driver writes by: it writes a buffer every 5 ms, so that what was
  // queued is in the file before the program ends.
  ASSERT_EQ(Run(input, 200,
                "SDL_AUDIODRIVER=disk SDL_DISKAUDIODELAY=5 SDL_DISKAUDIOFILE='" +
                    (tmp_.Path() / "sound.raw").string() + "'"),
            0)
      << output_;
  ASSERT_TRUE(output_.find("dabblix: wrote") != std::string::npos) << output_;
  // The sound plug-in started (on a device, or on none) and stayed quiet.
  EXPECT_EQ(output_.find("Sound Problem"), std::string::npos) << output_;
  // The button's chime reached the sound output (SDL's "disk" driver writes
  // what it plays into a file): a tone near 880 Hz that fades.
  const std::string pcm = Slurp(tmp_.Path() / "sound.raw");
  ASSERT_GT(pcm.size(), 4u) << output_;
  std::vector<int> left;
  for (std::size_t i = 0; i + 4 <= pcm.size(); i += 4)
    left.push_back(static_cast<std::int16_t>(le::U16(reinterpret_cast<const std::uint8_t*>(pcm.data()) + i)));
  std::size_t first = 0;
  while (first < left.size() && std::abs(left[first]) < 500) ++first;
  ASSERT_LT(first, left.size()) << "no chime in " << left.size() << " sound frames";
  // A tenth of a second at 22050 frames a second, or what the driver wrote
  // of it before the run ended (on a busy machine the driver's thread lags
  // behind the program): at least 20 ms, 17 periods.
  const std::size_t span = std::min<std::size_t>(2205, left.size() - first);
  ASSERT_GE(span, 441u) << "the chime starts " << first << " of " << left.size() << " sound frames in";
  int crossings = 0, peak = 0;
  for (std::size_t i = first + 1; i < first + span; ++i) {
    crossings += (left[i - 1] < 0) != (left[i] < 0);
    peak = std::max(peak, std::abs(left[i]));
  }
  // Two crossings a period at 880 Hz: 176 in a tenth of a second.
  const double expected = 176.0 * static_cast<double>(span) / 2205.0;
  EXPECT_NEAR(crossings, expected, expected / 10 + 2) << "over " << span << " sound frames";
  EXPECT_GT(peak, 2000);

  const Picture screen = ReadPng(png_);
  ASSERT_EQ(screen.width, kWidth) << output_;
  ASSERT_EQ(screen.height, kHeight);
  // The follower at the pointer's last place, the animation's frame where
  // the table puts it, the button's face.
  EXPECT_EQ(screen.Argb(260, 200), kFollowerColour);
  EXPECT_TRUE(Near(screen.Argb(260 - kFollowerSize / 2 - 2, 200), kGroundColour));
  EXPECT_EQ(screen.Argb(kAnimX + kAnimSize / 2, kAnimY + kAnimSize / 2), kAnimColour);
  EXPECT_EQ(screen.Argb(kButtonX + 5, kButtonY + 5), kButtonColour);
  EXPECT_TRUE(Near(screen.Argb(5, 5), kSkyColour));

  // The exported screen: the follower at its place of then.
  const Picture shot = ReadBmp24(Slurp(SaveDir() / kShotName));
  ASSERT_EQ(shot.width, kWidth) << output_;
  ASSERT_EQ(shot.height, kHeight);
  EXPECT_EQ(shot.Argb(150, 150), kFollowerColour);
  EXPECT_TRUE(Near(shot.Argb(260, 200), kGroundColour));
  EXPECT_TRUE(Near(shot.Argb(150, 100), kSkyColour));
  EXPECT_EQ(shot.Argb(kAnimX + kAnimSize / 2, kAnimY + kAnimSize / 2), kAnimColour);
  // Read back and known for a picture: the mark is shown.
  EXPECT_EQ(screen.Argb(kMarkX + kAnimSize / 2, kMarkY + kAnimSize / 2), kAnimColour);
  // Imported as the background: the follower stands where it stood when the
  // screen was saved; without the import that place shows the sky.
  EXPECT_EQ(screen.Argb(150, 150), kFollowerColour);
  EXPECT_TRUE(Near(screen.Argb(150 + kFollowerSize, 150), kSkyColour));
}

// The same visit started as a user starts it, through the launcher: vantrel
// reads its settings beside it, starts dabblix on the demo and waits for it;
// both end cleanly and the picture shows the follower where the pointer went.
TEST_F(DemoRun, TheLauncherStartsTheDemoAndWaitsForIt) {
  ASSERT_EQ(Run("20 move 100 120\n30 move 150 150\n", 60, "", true), 0) << output_;
  ASSERT_NE(output_.find("dabblix: wrote"), std::string::npos) << output_;
  EXPECT_EQ(output_.find("ended with exit code"), std::string::npos) << output_;
  const Picture screen = ReadPng(png_);
  ASSERT_EQ(screen.width, kWidth) << output_;
  EXPECT_EQ(screen.Argb(150, 150), kFollowerColour);
  EXPECT_TRUE(Near(screen.Argb(100, 60), kSkyColour));
}

// Started through the launcher from the user's folder, the test settings'
// files named relative to it are found there, although dabblix runs in the
// demo's folder: the visit is played and the picture lands beside the input.
TEST_F(DemoRun, TheLauncherPassesRelativeTestFilesOnFromTheUsersFolder) {
  tmp_.WriteFile("visit.txt", "20 move 150 150\n");
  const std::string cmd =
      "cd '" + tmp_.Path().string() + "' && env XDG_DATA_HOME='" + (tmp_.Path() / "data").string() +
      "' XDG_RUNTIME_DIR='" + tmp_.Path().string() +
      "' DABBLIX_HEADLESS=1 DABBLIX_IDLE_PASSES=40 DABBLIX_INPUT=visit.txt DABBLIX_PNG=seen.png "
      "VANTREL_DESKTOP=1024x768x32 '" +
      (plat::ProgramDirectory() / "vantrel").string() + "'";
  ASSERT_EQ(demotest::RunShell(cmd, tmp_.Path() / "out.txt", output_), 0) << output_;
  EXPECT_EQ(output_.find("ended with exit code"), std::string::npos) << output_;
  const Picture screen = ReadPng(tmp_.Path() / "seen.png");
  ASSERT_EQ(screen.width, kWidth) << output_;
  EXPECT_EQ(screen.Argb(150, 150), kFollowerColour);
}

// Without a book named and none set up, dabblix says where it looked.
TEST_F(DemoRun, WithoutABookItSaysWhereItLooked) {
  const fs::path drive_c = tmp_.Path() / "data" / "crayvonne" / "drive_c";
  const std::string cmd = "cd '" + tmp_.Path().string() + "' && env XDG_DATA_HOME='" +
                          (tmp_.Path() / "data").string() + "' DABBLIX_HEADLESS=1 '" +
                          (plat::ProgramDirectory() / "dabblix").string() + "'";
  EXPECT_NE(demotest::RunShell(cmd, tmp_.Path() / "out.txt", output_), 0);
  EXPECT_NE(output_.find("(looked for [CRAYVONNE] ProductCDPath in C:\\WINDOWS\\qx.ini = " +
                         (drive_c / "WINDOWS" / "qx.ini").string() + ")\n"),
            std::string::npos)
      << output_;
  EXPECT_NE(output_.find("usage: dabblix path/to/book.ini\n"), std::string::npos) << output_;
}

// Key P with no printer set up (no print server answers): the screen is
// printed into the file the demo names, across the top of an A4 page; the
// program says where it went.
TEST_F(DemoRun, KeyPPrintsTheScreenIntoAFileWithoutAPrinter) {
  const std::string input = "20 move 150 150\n40 key P\n";
  testkit::ScopedEnv server("CUPS_SERVER", "127.0.0.1:1");
  testkit::ScopedEnv no_file("KF_PRINT_FILE", "");
  ASSERT_EQ(Run(input, 80), 0) << output_;
  const fs::path pdf = SaveDir() / kPrintName;
  EXPECT_NE(output_.find("plintar: the printed pages were written to " + pdf.string()), std::string::npos)
      << output_;
  ASSERT_TRUE(fs::is_regular_file(pdf)) << output_;
  // The user's umask decides its mode, as for every file saved for the user.
  const mode_t mask = umask(0);
  umask(mask);
  struct stat st {};
  ASSERT_EQ(stat(pdf.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);

  // One A4 page at 30 dpi (248 x 351 pixels, give or take the rounding of
  // the last one); the screen fills its width and three quarters of that in
  // height.
  const fs::path raster = tmp_.Path() / "page";
  ASSERT_EQ(std::system(
                ("pdftoppm -r 30 -png -singlefile '" + pdf.string() + "' '" + raster.string() + "'").c_str()),
            0);
  const Picture page = ReadPng(raster.string() + ".png");
  ASSERT_GE(page.width, 248);
  ASSERT_LE(page.width, 249);
  ASSERT_GE(page.height, 350);
  const auto at = [&](int x, int y) { return page.Argb(x * 248 / kWidth, y * 248 / kWidth); };
  EXPECT_TRUE(Near(at(40, 120), kSkyColour));
  EXPECT_TRUE(Near(at(40, 220), kGroundColour));
  EXPECT_TRUE(Near(at(150, 150), kFollowerColour));
  EXPECT_TRUE(Near(page.Argb(120, 300), 0xFFFFFFFFu));
}

// Key M plays the demo's movie (with its sound, through the sound plug-in)
// into the background; once it has ended its last frame stays there, as
// ffmpeg decodes it, and the sky around it is untouched.
TEST_F(DemoRun, KeyMPlaysTheMovieIntoTheBackground) {
  ASSERT_EQ(Run("20 move 10 220\n30 key M\n", 150), 0) << output_;
  EXPECT_EQ(output_.find("Sound Problem"), std::string::npos) << output_;
  const fs::path movie = plat::ProgramDirectory().parent_path() / "demo" / kMovieName;
  const auto frames = testkit::DecodeMovieFrames(movie, kMovieW, kMovieH);
  ASSERT_EQ(frames.size(), static_cast<std::size_t>(kMovieFrames));
  const Picture screen = ReadPng(png_);
  ASSERT_EQ(screen.width, kWidth) << output_;
  for (int y = 0; y < kMovieH; ++y)
    for (int x = 0; x < kMovieW; ++x)
      ASSERT_EQ(screen.Argb(kMovieX + x, kMovieY + y),
                0xFF000000u | (frames.back()[static_cast<std::size_t>(y * kMovieW + x)] & 0xFFFFFFu))
          << x << "," << y;
  EXPECT_TRUE(Near(screen.Argb(kMovieX - 2, kMovieY + 10), kSkyColour));
  EXPECT_TRUE(Near(screen.Argb(kMovieX + kMovieW + 1, kMovieY + 10), kSkyColour));
  EXPECT_TRUE(Near(screen.Argb(kMovieX + 10, kMovieY + kMovieH + 1), kSkyColour));
}

// Without a working display (none named, or one with no server behind it)
// dabblix says so in one line, naming the display, and ends: it never runs
// unseen. What the video drivers print while they fail (no runtime folder
// among them) is not shown: the standard error holds that line only.
TEST_F(DemoRun, WithoutADisplayItSaysSoOnceAndEnds) {
  const fs::path book = plat::ProgramDirectory().parent_path() / "demo" / "book.ini";
  const std::string after = "; set DABBLIX_HEADLESS=1 to run without one\n";
  const std::map<std::string, std::string> lines = {
      {"", "dabblix: no display (neither DISPLAY nor WAYLAND_DISPLAY is set)" + after},
      {"DISPLAY=:97", "dabblix: no display (the display :97 could not be opened)" + after}};
  for (const auto& [display, line] : lines) {
    const std::string cmd = "cd '" + tmp_.Path().string() +
                            "' && env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER -u DABBLIX_HEADLESS " +
                            "-u XDG_RUNTIME_DIR " + display + " XDG_DATA_HOME='" +
                            (tmp_.Path() / "data").string() +
                            "' LSAN_OPTIONS=\"${LSAN_OPTIONS}:print_suppressions=0\" timeout 60 '" +
                            (plat::ProgramDirectory() / "dabblix").string() + "' '" + book.string() + "'";
    const int code = demotest::RunShell(cmd, tmp_.Path() / "out.txt", output_);
    ASSERT_NE(code, -1) << display;
    EXPECT_NE(code, 0) << display << output_;
    EXPECT_NE(code, 124) << display << ": still running after a minute";
    EXPECT_EQ(output_, line) << display;
  }
}

// A file-size limit below the saved screen's size: the save fails, is told
// in one line naming the file, and the program goes on to its end.
TEST_F(DemoRun, ASaveBeyondTheFileSizeLimitFailsWithoutEndingTheProgram) {
  ASSERT_EQ(Run("20 move 150 150\n40 key E\n", 80, "ulimit -f 64;"), 0) << output_;
  const fs::path shot = SaveDir() / kShotName;
  EXPECT_NE(output_.find("dabblix: could not save " + shot.string()), std::string::npos) << output_;
  EXPECT_FALSE(fs::exists(shot));
}

// Key P printing into a file beyond the file-size limit (as on a full disk):
// one line names the file and why, and neither the file nor a part of it is
// left behind; the program goes on to its end.
TEST_F(DemoRun, APrintoutBeyondTheFileSizeLimitIsToldAndLeavesNoFile) {
  testkit::ScopedEnv server("CUPS_SERVER", "127.0.0.1:1");
  testkit::ScopedEnv no_file("KF_PRINT_FILE", "");
  png_.clear();  // under this limit the last picture could not be written either
  ASSERT_EQ(Run("20 move 150 150\n40 key P\n", 80, "ulimit -f 1;"), 0) << output_;
  const fs::path pdf = SaveDir() / kPrintName;
  EXPECT_NE(output_.find("plintar: the printed pages could not be written to " + pdf.string() +
                         ": writing failed: File too large\n"),
            std::string::npos)
      << output_;
  EXPECT_EQ(output_.find("were written to"), std::string::npos) << output_;
  for (const auto& entry : fs::directory_iterator(SaveDir()))
    EXPECT_EQ(entry.path().filename().string().find(kPrintName), std::string::npos) << entry.path();
}

// Without a sound device the start says so in one line and nothing else of
// the sound libraries reaches the standard error stream.
// The demo's library with 64 bytes in its middle overwritten, from the start
// of the click animation's picture (which the read-back mark shows too) into
// its pixels: the run goes on and ends cleanly, and the picture is said once
// however often it is shown, naming it and its library.
TEST_F(DemoRun, ADamagedPictureInTheLibraryIsSaidOnce) {
  const fs::path from = plat::ProgramDirectory().parent_path() / "demo";
  const fs::path to = tmp_.Path() / "demo";
  fs::create_directories(to);
  for (const char* name : {"book.ini", "DEMO.LIB", kMovieName}) fs::copy_file(from / name, to / name);
  std::string lib = Slurp(to / "DEMO.LIB");
  // Section 0's directory: its type records, then each type's entries.
  std::size_t at = 0;
  const std::uint32_t types = le::U32At(lib, 16);
  for (std::uint32_t t = 0; t < types && at == 0; ++t) {
    if (lib.compare(32 + 8 * t, 4, "BMAP") != 0) continue;
    for (std::size_t e = 32 + le::U32At(lib, 32 + 8 * t + 4); le::U16At(lib, e + 12) != 0; e += 20)
      if (le::U16At(lib, e + 12) == kAnimFrame) at = 16 + le::U32At(lib, e);
  }
  ASSERT_NE(at, 0u);
  ASSERT_LE(at + 64, lib.size());
  lib.replace(at, 64, 64, '\xFF');
  std::ofstream(to / "DEMO.LIB", std::ios::binary | std::ios::trunc) << lib;
  book_ = to / "book.ini";

  const std::string input = "20 move 100 120\n40 click " + std::to_string(kButtonX + 10) + " " +
                            std::to_string(kButtonY + 10) + "\n80 key E\n120 key I\n";
  ASSERT_EQ(Run(input, 200), 0) << output_;
  ASSERT_NE(output_.find("dabblix: wrote"), std::string::npos) << output_;
  // Height and width -1 (0xFFFF each).
  const std::string line = "tessel: its header gives it a size of -1 x -1 (in BMAP resource " +
                           std::to_string(kAnimFrame) + " of library 1)\n";
  const std::size_t first = output_.find(line);
  EXPECT_NE(first, std::string::npos) << output_;
  EXPECT_EQ(output_.find(line, first + 1), std::string::npos) << output_;
  EXPECT_EQ(output_.find("Sanitizer"), std::string::npos) << output_;
  EXPECT_EQ(output_.find("runtime error"), std::string::npos) << output_;
}

TEST_F(DemoRun, WithoutASoundDeviceOneLineSaysSoundIsSilent) {
  ASSERT_EQ(Run("20 move 150 150\n", 40, "env SDL_AUDIODRIVER=alsa"), 0) << output_;
  const std::size_t at = output_.find("sound is silent");
  ASSERT_NE(at, std::string::npos) << output_;
  EXPECT_EQ(output_.find("sound is silent", at + 1), std::string::npos) << output_;
  EXPECT_EQ(output_.find("ALSA lib"), std::string::npos) << output_;
  // That line and the picture's are all there is.
  EXPECT_EQ(std::count(output_.begin(), output_.end(), '\n'), 2) << output_;
  EXPECT_EQ(output_.find("XDG_RUNTIME_DIR"), std::string::npos) << output_;
}

}  // namespace
