// The dabblix program itself, started as a process without a display: with
// the stand-in player it runs idle passes and quits when the player asks;
// with the real player library and a test plug-in it starts and ends without
// a crash; a data settings file naming a missing player gives the message and
// ends; SIGTERM ends it through its quit path, whatever the player would say
// to a close.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/bus.h"
#include "common/msgids.h"
#include "platform/dynlib.h"
#include "testkit/datalib_writer.h"
#include "testkit/script_resources.h"
#include "testkit/script_writer.h"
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

// A picture asked for and not written is a failure of the run.
TEST_F(DabblixRun, APictureThatCannotBeWrittenFailsTheRun) {
  fs::create_directories(png_);  // a folder stands where the file would go
  const Outcome o =
      Run("[DLLs]\n0=fakeplayer.dll\n[Common]\nWidth=320\nHeight=240\n", "FAKE_PLAYER_QUIT_AFTER=5");
  ASSERT_TRUE(o.exited) << o.output;
  EXPECT_EQ(o.code, 1) << o.output;
  EXPECT_NE(o.output.find("dabblix: could not write " + png_.string()), std::string::npos) << o.output;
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

// SIGTERM is the system's word, not the close button: the program ends at
// once through its quit path, without the close question (which this
// player would answer "keep running"), and what it saved is whole.
TEST_F(DabblixRun, SigtermEndsTheProgramWithoutTheCloseQuestion) {
  tmp_.WriteFile("product dir/book.ini",
                 "[DLLs]\n0=fakeplayer.dll\n[Common]\nWidth=64\nHeight=48\nSaveDir=C:\\Saves\n");
  const fs::path saves = tmp_.Path() / "data" / "crayvonne" / "drive_c" / "Saves";
  fs::create_directories(saves);
  const fs::path out = tmp_.Path() / "out.txt";
  const std::string cmd =
      "cd '" + tmp_.Path().string() + "' && exec env XDG_DATA_HOME='" + (tmp_.Path() / "data").string() +
      "' XDG_RUNTIME_DIR='" + tmp_.Path().string() +
      "' DABBLIX_HEADLESS=1 DABBLIX_IDLE_PASSES=0 FAKE_PLAYER_CLOSE=0 FAKE_PLAYER_SAVE=Work.dat"
      " FAKE_PLAYER_JOURNAL='" +
      journal_.string() + "' '" + (plat::ProgramDirectory() / "dabblix").string() +
      "' 'product dir/book.ini' > '" + out.string() + "' 2>&1";
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // The player has run and saved.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (Slurp(journal_).find("\nsave 6\n") == std::string::npos && std::chrono::steady_clock::now() < until)
    usleep(20000);
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  int status = 0;
  pid_t ended = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((ended = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
    usleep(20000);
  if (ended == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    FAIL() << "still running after SIGTERM\n" << Slurp(out);
  }
  ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself\n" << Slurp(out);
  EXPECT_EQ(WEXITSTATUS(status), 0) << Slurp(out);
  const std::string journal = Slurp(journal_);
  EXPECT_EQ(journal.find("close query"), std::string::npos) << journal.substr(0, 400);
  const std::string last = "deinit host-answers 0\n";
  ASSERT_GE(journal.size(), last.size());
  EXPECT_EQ(journal.substr(journal.size() - last.size()), last) << "not the orderly shut-down";
  // The saved work is the last pass's, whole, and nothing half-written is left.
  const std::string saved = Slurp(saves / "Work.dat");
  EXPECT_EQ(saved.rfind("pass ", 0), 0u) << saved;
  EXPECT_GT(saved.size(), 5u);
  EXPECT_EQ(saved.find_first_not_of("0123456789", 5), std::string::npos) << saved;
  for (const auto& e : fs::directory_iterator(saves)) EXPECT_EQ(e.path().filename(), "Work.dat");
}

// A product's script that asks, from its own handler, for the plug-ins to
// be unloaded (its own among them): when its library is ready, or from a
// timer's script. The script asks the player to quit first, so the run ends
// by itself; it ends cleanly, the script plug-in unloaded only once the
// handler that asked has returned.
TEST_F(DabblixRun, AScriptThatUnloadsThePluginsFromItsOwnHandlerEndsCleanly) {
  using testkit::Dir;
  using testkit::Imm;
  using testkit::kInt;
  using testkit::ScriptWriter;
  struct Case {
    const char* name;
    bool from_timer;
    std::int32_t request;
  };
  const Case cases[] = {
      {"library ready, everything", false, MSG_SUBSCRIBER_UNLOAD_ALL},
      {"library ready, its owner", false, MSG_SUBSCRIBER_UNLOAD_OWNER},
      {"timer, everything", true, MSG_SUBSCRIBER_UNLOAD_ALL},
      {"timer, its owner", true, MSG_SUBSCRIBER_UNLOAD_OWNER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Quit, then the unload; for an owner, "PlayView" written into script
    // memory and passed by its address.
    ScriptWriter unload;
    unload.Op("SEND", kInt, {Imm(MSG_QUIT_REQUEST), Imm(0), testkit::Reg(9)});
    if (c.request == MSG_SUBSCRIBER_UNLOAD_OWNER) {
      unload
          .Op("MOVE", kInt, {Dir(4200), Imm(0x79616C50)})  // "Play"
          .Op("MOVE", kInt, {Dir(4204), Imm(0x77656956)})  // "View"
          .Op("MOVE", kInt, {Dir(4208), Imm(0)})
          .Op("PUSH_ADDRESS", kInt, {Imm(4200)})
          .Op("SEND", kInt, {Imm(c.request), Imm(1), testkit::Reg(9)})
          .Op("DROP", kInt, {Imm(1)});
    } else {
      unload.Op("SEND", kInt, {Imm(c.request), Imm(0), testkit::Reg(9)});
    }
    unload.Op("RETURN", kInt, {Imm(0)});
    ScriptWriter start_timer;  // timer 0 every 10 ms, running script 2
    start_timer.Op("PUSH", kInt, {Imm(0)})
        .Op("PUSH", kInt, {Imm(1)})
        .Op("PUSH", kInt, {Imm(2)})
        .Op("SEND", kInt, {Imm(MSG_TIMER_START), Imm(3), testkit::Reg(9)})
        .Op("DROP", kInt, {Imm(3)})
        .Op("RETURN", kInt, {Imm(0)});
    testkit::DataLibSection lib;
    lib.Add(FourCC("SCRP"), 1, (c.from_timer ? start_timer : unload).Build(0, 4));
    lib.Add(FourCC("SCRP"), 2, unload.Build(0, 4));
    lib.Add(FourCC("EVNT"), MSG_LIBRARY_DATA_READY, testkit::WriteEventTable({0}, {{1, 0}}));
    tmp_.WriteFile("product dir/START.LIB", testkit::WriteDataLibrary(lib));
    // Without the quit the run would not end: `timeout` ends it then.
    const Outcome o =
        Run("[DLLs]\n0=orvax.dll\n1=script.dll\n[Libs]\n1=START.LIB\n[Common]\nWidth=64\nHeight=48\nFPS=50\n",
            "DABBLIX_IDLE_PASSES=0 timeout 120");
    ASSERT_TRUE(o.exited) << o.output;
    EXPECT_EQ(o.code, 0) << o.output;
    EXPECT_EQ(o.output.find("ERROR"), std::string::npos) << o.output;
    EXPECT_EQ(o.output.find("runtime error"), std::string::npos) << o.output;
  }
}

TEST_F(DabblixRun, AMissingPlayerGivesTheMessageAndEnds) {
  const Outcome o = Run("[DLLs]\n0=nosuchplayer.dll\n", "");
  ASSERT_TRUE(o.exited) << o.output;
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.output.find("Can't initialize the program."), std::string::npos) << o.output;
}

}  // namespace
