/*
 * Tests the two log files, the window that repeats the zul log, the printf buffer and the beeper.
 * Text is written through a guard object, and the outermost guard opens and closes the file. New
 * text then goes on to the log window, or to the console in a mode without a window, and waits if
 * neither can take it yet. The setting ShowLogWindow, the display's mode and its main window
 * decide which of these happens.
 */
#include <cstdio>
#include <filesystem>
#include <string>

#include "engine/foundation/tests/support.h"

namespace {

using enginetest::ClearLog;
using enginetest::DriveC;
using enginetest::EngineTest;
using enginetest::FakeDisplay;
using enginetest::Log;
using enginetest::ReadFile;
using enginetest::Settings;

class LogsTest : public EngineTest {
 protected:
  // Display and log window are unhooked here because the engine holds bare pointers to them:
  // display_ dies with the fixture, and a test may have set a window that was local to its body.
  void TearDown() override {
    EngineDisplay_set(nullptr);
    SetLogWindow(nullptr);
    EngineTest::TearDown();
  }
  // The log window shown in the engine's 640 x 480 window.
  void showWindow() {
    // The log window appears only if the setting, this mode and a main window are all present; a
    // later test leaves them out one at a time.
    Settings()["ShowLogWindow"] = "yes";
    display_.mode = kVgaWinWindowMode;
    display_.window = &display_;
    EngineDisplay_set(&display_);
  }
  HeadlessLogWindow& window() { return DefaultHeadlessLogWindow(); }
  FakeDisplay display_;
};

TEST_F(LogsTest, FirstOpeningInARunEmptiesLaterOnesAppend) {
  // Put on disk before the first write, so that only the emptying on first opening can remove it.
  temp_->WriteFile("zul.log", "left from the last run\n");
  ZulLog_write("one\n");
  EXPECT_EQ(Log(), "one\n");
  ZulLog_write("two\n");
  EXPECT_EQ(Log(), "one\ntwo\n");
  // the next run starts empty again
  Log_resetForTesting();
  ZulLog_write("three\n");
  EXPECT_EQ(Log(), "three\n");
  EXPECT_EQ(ZulLog_hostPath(), DriveC() / "zul.log");
}

TEST_F(LogsTest, OnlyTheOutermostGuardOpensAndCloses) {
  {
    ZulLog outer;
    outer.stream() << "a";
    {
      // The inner guard shares the outer one's stream and must leave it open when it goes, or the
      // "c" below would be lost.
      ZulLog inner;
      EXPECT_EQ(&inner.stream(), &outer.stream());
      inner.stream() << "b";
    }
    EXPECT_EQ(ZulLog_setPath("other.log"), nullptr);  // still open
    outer.stream() << "c\n";
  }
  EXPECT_EQ(Log(), "abc\n");
  {
    MPrintLog p;
    p.stream() << "print\n";
  }
  {
    // The second opening in the same run appends, so both lines are there at the end.
    MPrintLog p;
    p.stream() << "more\n";
  }
  EXPECT_EQ(ReadFile(DriveC() / "mprint.log"), "print\nmore\n");
}

TEST_F(LogsTest, PathsAreCheckedAndANewPathStartsEmpty) {
  ZulLog_write("old\n");
  // A path may have at most 144 characters. A refused path gives null, while an accepted one
  // becomes the path in use, here until the next call replaces it.
  EXPECT_EQ(ZulLog_setPath(std::string(145, 'a').c_str()), nullptr);
  EXPECT_NE(ZulLog_setPath(std::string(144, 'a').c_str()), nullptr);
  // The folder is LOGS on the host but is asked for as "logs", so letter case is set aside. The
  // stale text goes because a newly set path is emptied at its first opening.
  temp_->WriteFile("LOGS/run.log", "stale\n");
  ASSERT_STREQ(ZulLog_setPath("C:\\logs\\run.log"), "C:\\logs\\run.log");
  ZulLog_write("new\n");
  ZulLog_write("next\n");
  EXPECT_EQ(ReadFile(DriveC() / "LOGS" / "run.log"), "new\nnext\n");
  EXPECT_EQ(ReadFile(DriveC() / "zul.log"), "old\n");
  // going back to a path empties it again
  ASSERT_NE(ZulLog_setPath("zul.log"), nullptr);
  ZulLog_write("again\n");
  EXPECT_EQ(Log(), "again\n");
}

TEST_F(LogsTest, PathsFromTheSettingsWithTokens) {
  std::filesystem::create_directories(DriveC() / "state");
  Settings()["STATE"] = "C:\\STATE";
  // $STATE is replaced by the setting of that name, which gives C:\STATE\engine.log. The other
  // path has no folder and so lands in the current one, the root of C:.
  Settings()["ZulLogPath"] = "$STATE\\engine.log";
  Settings()["MPrintLogPath"] = "print.txt";
  Log_applySettings();
  ZulLog_write("z");
  MPrintLog_write("m");
  EXPECT_EQ(ReadFile(DriveC() / "state" / "engine.log"), "z");
  EXPECT_EQ(ReadFile(DriveC() / "print.txt"), "m");
}

// Every line finds the log by its path again: a log removed between two
// lines is made anew, a log replaced by a link is not written through, and
// a new current folder takes the next line.
TEST_F(LogsTest, EachOpeningFindsTheLogByItsPathAgain) {
  ZulLog_write("one\n");
  std::filesystem::remove(DriveC() / "zul.log");
  ZulLog_write("two\n");
  EXPECT_EQ(ReadFile(DriveC() / "zul.log"), "two\n");
  std::filesystem::create_directories(DriveC() / "SUB");
  temp_->WriteFile("SUB/kept.txt", "kept\n");
  std::filesystem::remove(DriveC() / "zul.log");
  std::filesystem::create_symlink(DriveC() / "SUB" / "kept.txt", DriveC() / "zul.log");
  ZulLog_write("three\n");
  // no log is written through a link, even one that stays inside the drive
  EXPECT_EQ(ReadFile(DriveC() / "SUB" / "kept.txt"), "kept\n");
  std::filesystem::remove(DriveC() / "zul.log");
  ZulLog_write("four\n");
  // The log's path is relative, so changing the current folder sends the next line to
  // C:\SUB\zul.log. The map is a copy, and the change counts only once it is set back.
  plat::DriveMap map = Engine_driveMap();
  ASSERT_TRUE(map.SetCurrent("C:\\SUB"));
  Engine_setDriveMap(map);
  ZulLog_write("five\n");
  EXPECT_EQ(ReadFile(DriveC() / "zul.log"), "four\n");
  EXPECT_EQ(ReadFile(DriveC() / "SUB" / "zul.log"), "five\n");
}

TEST_F(LogsTest, AnUnopenableLogLosesItsTextQuietly) {
  // Setting the path succeeds although the folder is missing; it is the opening that fails. The
  // guard still gives out a stream, in a failed state, so writers need no check of their own.
  ASSERT_NE(ZulLog_setPath("C:\\no such folder\\zul.log"), nullptr);
  ZulLog log;
  log.stream() << "lost";
  EXPECT_TRUE(log.stream().fail());
}

TEST_F(LogsTest, WindowShowsOnlyTheLast4000Bytes) {
  showWindow();
  {
    ZulLog log;
    for (int i = 0; i < 100; ++i) {
      char line[101];
      std::snprintf(line, sizeof line, "line %04d %s\n", i, std::string(89, '.').c_str());
      log.stream() << line;  // 100 bytes a line
    }
  }
  ASSERT_TRUE(window().created());
  const auto& e = window().entries();
  ASSERT_EQ(e.size(), 40u);
  EXPECT_EQ(e.front().substr(0, 9), "line 0060");
  EXPECT_EQ(e.back().substr(0, 9), "line 0099");
  EXPECT_EQ(e.back().back(), ' ');  // the new line became a blank
  // Index 39 is the last of the 40 entries, so the list is scrolled to the newest.
  EXPECT_EQ(window().top(), 39);
  // only what was added since reaches it next time
  ZulLog_write("tail\n");
  EXPECT_EQ(window().entries().size(), 41u);
  EXPECT_EQ(window().entries().back(), "tail ");
  EXPECT_EQ(window().creations(), 1);
}

TEST_F(LogsTest, AnOpenLineIsJoinedWithTheNextText) {
  showWindow();
  ZulLog_write("abc");
  ZulLog_write("def\n");
  ZulLog_write(std::string(300, 'x'));
  ZulLog_write("y\n");
  ASSERT_EQ(window().entries().size(), 2u);
  EXPECT_EQ(window().entries()[0], "abcdef ");
  // read as a piece of 254 and one of 46, joined and cut to 255; "y" no longer fits
  EXPECT_EQ(window().entries()[1], std::string(255, 'x'));
}

TEST_F(LogsTest, LongLinesArriveInPiecesAndAFullListDropsItsOldest) {
  HeadlessLogWindow small(64);
  SetLogWindow(&small);
  showWindow();
  // New text brings a minimised window back, once for the whole write.
  small.setMinimised(true);
  ZulLog_write(std::string(20, 'a') + "\n" + std::string(20, 'b') + "\n" + std::string(20, 'c') + "\n");
  EXPECT_EQ(small.restores(), 1);
  // There is room for only two of the three entries, so the one with the a's is dropped.
  ASSERT_EQ(small.entries().size(), 2u);
  EXPECT_EQ(small.entries()[0][0], 'b');
  EXPECT_EQ(small.entries()[1][0], 'c');
  ZulLog_write(std::string(100, 'z') + "\n");  // too long for the list even when empty
  // The old entries are removed to make room, yet 100 characters do not fit into 64, so the list
  // ends up empty.
  EXPECT_TRUE(small.entries().empty());
}

TEST_F(LogsTest, WindowNeedsTheSettingTheMainWindowAndItsMode) {
  ZulLog_write("no setting\n");
  Settings()["ShowLogWindow"] = "Yes";
  ClearLog();
  ZulLog_write("no window\n");
  FakeDisplay d;
  d.window = &d;
  // The added bit makes this a different mode, so no window appears although the setting and the
  // main window are there.
  d.mode = kVgaWinWindowMode | 1;
  EngineDisplay_set(&d);
  ZulLog_write("other mode\n");
  EXPECT_FALSE(window().created());
  d.mode = kVgaWinNoWindowBit;
  testing::internal::CaptureStdout();
  ZulLog_write("to the console\n");
  // lines that found nowhere to go are still waiting
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "no window\nother mode\nto the console\n");
  EXPECT_FALSE(window().created());
  // The display is a local of this test and is gone before TearDown runs, so it must be unhooked
  // here.
  EngineDisplay_set(nullptr);
}

TEST_F(LogsTest, WindowThatCannotBeMadeLeavesTheLinesForLater) {
  showWindow();
  window().setCreateFails(true);
  ZulLog_write("first\n");
  EXPECT_FALSE(window().created());
  window().setCreateFails(false);
  ZulLog_write("second\n");
  // Both lines are there: the text that met the failed creation was kept and arrives ahead of the
  // new one.
  ASSERT_EQ(window().entries().size(), 2u);
  EXPECT_EQ(window().entries()[0], "first ");
}

TEST_F(LogsTest, PrintfFormatsIntoItsBufferAndNeverPastIt) {
  EXPECT_STREQ(Mprintf("%d-%s", 42, "x"), "42-x");
  // Exactly 8192 characters still fit; one more ends the program with code 1.
  EXPECT_EQ(std::string(Mprintf("%s", std::string(8192, 'q').c_str())).size(), 8192u);
  // In this style the child process runs the test anew from its start instead of going on from a
  // bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Mprintf("%s", std::string(8193, 'q').c_str());
        std::exit(0);
      },
      ::testing::ExitedWithCode(1), "mprintf: buffer overflow");
}

// The count is a global because the beeper is a plain function pointer and can carry no state.
int g_beeps = 0;
void CountBeep() { ++g_beeps; }

TEST_F(LogsTest, BeepsOnlyWhenAskedTo) {
  Diag_setBeeper(&CountBeep);
  g_beeps = 0;
  EXPECT_FALSE(Diag_beep());
  Settings()["CBEEP"] = "YES";
  EXPECT_TRUE(Diag_beep());
  EXPECT_EQ(g_beeps, 1);
  Diag_setBeeper(nullptr);
}

}  // namespace
