// The dabblix program itself, started as a process without a display: with
// the stand-in player it runs idle passes and quits when the player asks;
// with the real player library and a test plug-in it starts and ends without
// a crash; a data settings file naming a missing player gives the message and
// ends.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "platform/dynlib.h"
#include "testkit/tempdir.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
  bool exited = false;
  int code = -1;
  std::string output;
};

std::string Slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class DabblixRun : public ::testing::Test {
 protected:
  Outcome Run(const std::string& book, const std::string& extra_env) {
    const fs::path book_path = tmp_.WriteFile("product dir/book.ini", book);
    const fs::path out = tmp_.Path() / "out.txt";
    const std::string cmd = "cd '" + tmp_.Path().string() + "' && env XDG_DATA_HOME='" +
                            (tmp_.Path() / "data").string() + "' XDG_RUNTIME_DIR='" + tmp_.Path().string() +
                            "' DABBLIX_HEADLESS=1 DABBLIX_PNG='" + png_.string() + "' FAKE_PLAYER_JOURNAL='" +
                            journal_.string() + "' " + extra_env + " '" +
                            (plat::ProgramDirectory() / "dabblix").string() + "' 'product dir/book.ini' > '" +
                            out.string() + "' 2>&1";
    const int status = std::system(cmd.c_str());
    Outcome o;
    o.exited = WIFEXITED(status);
    o.code = o.exited ? WEXITSTATUS(status) : -1;
    o.output = Slurp(out);
    (void)book_path;
    return o;
  }
  testkit::TempDir tmp_;
  fs::path png_ = tmp_.Path() / "screen.png";
  fs::path journal_ = tmp_.Path() / "journal.txt";
};

TEST_F(DabblixRun, RunsTheStandInPlayerUntilItQuits) {
  const Outcome o =
      Run("[DLLs]\n0=fakeplayer.dll\n[Common]\nWidth=320\nHeight=240\n", "FAKE_PLAYER_QUIT_AFTER=5");
  ASSERT_TRUE(o.exited) << o.output;
  EXPECT_EQ(o.code, 0) << o.output;
  EXPECT_EQ(Slurp(journal_),
            "init\nstart 320 240 32 screen 320\nresume\nredraw\nquit\ndeinit host-answers 0\n");
  // What was presented last, as a picture of the screen's size.
  const std::string header = Slurp(png_).substr(0, 24);
  ASSERT_EQ(header.size(), 24u) << o.output;
  EXPECT_EQ(header.substr(1, 3), "PNG");
  EXPECT_EQ(static_cast<unsigned char>(header[18]) << 8 | static_cast<unsigned char>(header[19]), 320);
  // The per-user drive holds the Windows folder.
  EXPECT_TRUE(fs::is_directory(tmp_.Path() / "data" / "crayvonne" / "drive_c" / "WINDOWS"));
}

TEST_F(DabblixRun, StartsAndEndsTheRealPlayerWithAPlugin) {
  // Whether the player starts depends on what it finds (it needs a start
  // library); either way the program ends by itself and cleanly.
  const Outcome o = Run("[DLLs]\n0=orvax.dll\n1=testplug_good.dll\n[Common]\nWidth=64\nHeight=48\n",
                        "DABBLIX_IDLE_PASSES=20");
  ASSERT_TRUE(o.exited) << o.output;
  EXPECT_TRUE(o.code == 0 || o.code == 1) << o.output;
  EXPECT_EQ(o.output.find("ERROR"), std::string::npos) << o.output;
}

TEST_F(DabblixRun, AMissingPlayerGivesTheMessageAndEnds) {
  const Outcome o = Run("[DLLs]\n0=nosuchplayer.dll\n", "");
  ASSERT_TRUE(o.exited) << o.output;
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.output.find("Can't initialize the program."), std::string::npos) << o.output;
}

}  // namespace
