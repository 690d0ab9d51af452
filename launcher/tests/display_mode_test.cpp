/*
 * Checks mode parsing, the warning rule, the display switch and the wait for a started program,
 * without touching a real display. SwitchTest writes a launcher file and a "QX.INI" into a
 * temporary folder mapped as drive C, runs CDisplaySwitch on a FakeDesktop and compares its
 * result, its changed flag, the number of changes and the message boxes shown. The drive map, the
 * message boxes and the debug switch are process-wide, so the fixture sets them before each test
 * and takes its own objects out again afterwards.
 */
#include "launcher/display_mode.h"

#include <gtest/gtest.h>

#include "launcher/launcher_settings.h"
#include "platform/msgbox.h"
#include "platform/winpath.h"
#include "testkit/tempdir.h"

namespace {

// The third number is a count of colours and comes out as bits: 65536 is 2 to the 16th, so 16, and
// 2 gives 1. A missing number or a word gives 0. Numbers too large are held at a limit instead of
// wrapping: the width stops at 0x7FFFFFFF and the colours at 63 bits.
TEST(DisplayMode, ParsingAndColourBits) {
  struct Case {
    const char* text;
    WantedMode want;
  } cases[] = {
      {"640,480,65536", {640, 480, 16}},
      {"640x480x65536", {640, 480, 16}},
      {"800X600*16777216", {800, 600, 24}},
      {"640-480:256", {640, 480, 8}},
      {"640;;480||2", {640, 480, 1}},
      {" 640 , 480 , 65536 ", {640, 480, 16}},
      {"640,480", {640, 480, 0}},
      {"abc,def,ghi", {0, 0, 0}},
      {"", {0, 0, 0}},
      {"99999999999,1,99999999999999999999999", {0x7FFFFFFF, 1, 63}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseVideoMode(c.text), c.want) << c.text;
  // Rounded down to a whole power of two: 255 lies between 128 (2 to the 7th) and 256, so it gives
  // 7. Both 0 and 1 give 0.
  EXPECT_EQ(ColourBits(0), 0);
  EXPECT_EQ(ColourBits(1), 0);
  EXPECT_EQ(ColourBits(255), 7);
  // The key holds bits, not colours. It is the form in which "QX.INI" switches a single mode off,
  // as in "640,480,16=0".
  EXPECT_EQ(ModeKey({640, 480, 16}), "640,480,16");
}

TEST(DisplayMode, WarningRule) {
  struct Case {
    std::uint64_t warn_colours;
    int depth;
    bool warn;
  } cases[] = {
      {0, 8, false},     {1, 8, false},      // no warning asked for
      {2, 32, true},     {16, 4, true},      // below 256 colours: whatever the desktop
      {256, 8, true},    {256, 32, false},   // 256 colours: only on a 256-colour desktop
      {256, 16, false},  {65536, 32, true},  // more colours: only on a desktop above 256
      {65536, 16, true}, {65536, 8, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ShouldWarn(c.warn_colours, c.depth), c.warn) << c.warn_colours << "/" << c.depth;
}

// A desktop that lists given modes and counts its changes.
class FakeDesktop final : public CDesktop {
 public:
  // The list of modes starts empty, so HasMode refuses every mode until a test fills it.
  explicit FakeDesktop(plat::DisplayMode cur) : cur_(cur) {}
  plat::DisplayMode Current() override { return cur_; }
  bool HasMode(const plat::DisplayMode& m) override {
    for (const auto& x : modes)
      if (x == m) return true;
    return false;
  }
  int Change(const plat::DisplayMode& m) override {
    // Counted before the result is looked at, so a refused change counts as well; the current mode
    // moves only on success.
    ++changes;
    if (result == DISP_CHANGE_SUCCESSFUL) cur_ = m;
    return result;
  }
  // Restoring is just counted: Current() goes on giving the changed mode.
  void Restore() override { ++restores; }
  std::vector<plat::DisplayMode> modes;
  int result = DISP_CHANGE_SUCCESSFUL;
  int changes = 0, restores = 0;

 private:
  plat::DisplayMode cur_;
};

class SwitchTest : public ::testing::Test {
 protected:
  // The debug switch is set here too, because a value left on by an earlier test would add boxes
  // to the counts.
  void SetUp() override {
    drives_.Map('C', dir_.Path());
    plat::SetCurrentDriveMap(&drives_);
    plat::SetMessageBoxes(&boxes_);
    SetDebugMessages(false);
  }
  void TearDown() override {
    // Both pointers lead to members of this fixture, which end with the test, so they are taken
    // back first.
    plat::SetMessageBoxes(nullptr);
    plat::SetCurrentDriveMap(nullptr);
  }
  // Runs the switch with these launcher and "QX.INI" texts on `desktop`.
  int Switch(const std::string& launcher_ini, const std::string& qx_ini, FakeDesktop& desktop,
             bool* changed = nullptr) {
    // Both files are written anew on each call, so no setting of an earlier case stays behind. The
    // folder is drive C, hence the Windows paths below.
    dir_.WriteFile("APP/VANTREL.INI", launcher_ini);
    dir_.WriteFile("WINDOWS/QX.INI", qx_ini);
    LauncherSettings s;
    s.Open("C:\\APP\\VANTREL.INI", "Product");
    CDisplaySwitch sw(s, desktop, "C:\\WINDOWS\\QX.INI");
    const int r = sw.SwitchDisplayMode();
    // Asked of the switch itself, not of the desktop's count: the two differ when the desktop is
    // already in the wanted mode.
    if (changed) *changed = sw.ModeChanged();
    return r;
  }
  testkit::TempDir dir_;
  plat::DriveMap drives_;
  plat::HeadlessMessageBoxes boxes_;
};

// A result of 1 lets the launcher go on, whether or not the mode changed. "already there" counts
// as changed with no call to Change. In "current size" the zeros take the desktop's 640 by 480,
// which with 16 bits is a listed mode and needs one change.
TEST_F(SwitchTest, DecisionTable) {
  const plat::DisplayMode big{1024, 768, 32};
  // No 320 by 200 here, so the rows asking for that size reach the warning rule.
  const std::vector<plat::DisplayMode> lists640 = {{640, 480, 16}, {640, 480, 32}};
  struct Case {
    const char* name;
    std::string product;
    std::string qx;
    plat::DisplayMode desktop;
    int result;
    bool changed;
    int changes;
    std::size_t warnings = 0;
  } cases[] = {
      {"switches", "VideoMode=640,480,65536", "", big, 1, true, 1},
      {"no VideoMode", "", "", big, 1, false, 0},
      {"all zero", "VideoMode=0x0x0", "", big, 1, false, 0},
      {"switched off", "VideoMode=640x480x65536", "[VANTREL]\nNoVidChg=1", big, 1, false, 0},
      {"mode off", "VideoMode=640x480x65536", "[vantrel]\n640,480,16=0", big, 1, false, 0},
      {"other mode off", "VideoMode=640x480x65536", "[VANTREL]\n800,600,16=0", big, 1, true, 1},
      {"already there", "VideoMode=640,480,65536", "", {640, 480, 16}, 1, true, 0},
      {"same size, any depth", "VideoMode=640,480", "", {640, 480, 8}, 1, true, 0},
      {"current size", "VideoMode=0,0,65536", "", {640, 480, 32}, 1, true, 1},
      {"not listed, no warning", "VideoMode=320,200,256", "", big, 1, false, 0},
      {"not listed, 256 asked, true colour", "VideoMode=320,200,256\nVideoWarn=256", "", big, 1, false, 0, 0},
      {"not listed, 256 asked, 256 had",
       "VideoMode=320,200,256\nVideoWarn=256",
       "",
       {1024, 768, 8},
       1,
       false,
       0,
       1},
      {"not listed, 16 colours asked", "VideoMode=320,200,16\nVideoWarn=16", "", big, 1, false, 0, 1},
      {"not listed, more asked, more had", "VideoMode=320,200,65536\nVideoWarn=65536", "", big, 1, false, 0,
       1},
  };
  for (auto& c : cases) {
    boxes_.Clear();
    FakeDesktop d(c.desktop);
    d.modes = lists640;
    d.modes.push_back({640, 480, 32});
    bool changed = false;
    EXPECT_EQ(Switch("[Product]\n" + c.product + "\n", c.qx, d, &changed), c.result) << c.name;
    EXPECT_EQ(changed, c.changed) << c.name;
    EXPECT_EQ(d.changes, c.changes) << c.name;
    EXPECT_EQ(boxes_.Boxes().size(), c.warnings) << c.name;
  }
  // The warning is the settings' text, or its default.
  boxes_.Clear();
  FakeDesktop d({1024, 768, 8});
  // The answer is queued before the run that shows the box. Cancel turns the result into -1, while
  // the warning rows above, with no answer queued, gave 1.
  boxes_.PushAnswer(plat::IDCANCEL);
  EXPECT_EQ(Switch("[Product]\nVideoMode=320,200,256\nVideoWarn=256\n", "", d), -1);
  ASSERT_EQ(boxes_.Boxes().size(), 1u);
  EXPECT_EQ(boxes_.Boxes()[0].text, "This program performs best in 256 colors");
  EXPECT_EQ(boxes_.Boxes()[0].caption, "Video Change Error");
  EXPECT_EQ(boxes_.Boxes()[0].style, plat::MB_OKCANCEL | plat::MB_ICONWARNING);
  boxes_.Clear();
  // The file holds a backslash and an "n" here; the box must show a line feed, so the warning is
  // read as a text with its escapes decoded.
  Switch(
      "[Product]\nVideoMode=320,200,256\nVideoWarn=256\n[Strings]\nNoVidChg=Use "
      "256\\ncolours\nNoVidChgTit=Colours\n",
      "", d);
  ASSERT_EQ(boxes_.Boxes().size(), 1u);
  EXPECT_EQ(boxes_.Boxes()[0].text, "Use 256\ncolours");
  EXPECT_EQ(boxes_.Boxes()[0].caption, "Colours");
}

// The flag starts as true, so the false below shows that the switch reported it. The result stays
// 1: a refused change does not stop the launcher. The reason appears as a debug message, which is
// why these are switched on.
TEST_F(SwitchTest, FailedChangeIsNotAChange) {
  FakeDesktop d({1024, 768, 32});
  d.modes = {{640, 480, 16}};
  d.result = DISP_CHANGE_BADMODE;
  SetDebugMessages(true);
  bool changed = true;
  EXPECT_EQ(Switch("[Product]\nVideoMode=640,480,65536\n", "", d, &changed), 1);
  EXPECT_FALSE(changed);
  ASSERT_EQ(boxes_.Boxes().size(), 1u);
  EXPECT_EQ(boxes_.Boxes()[0].text, "The graphics mode is not supported.");
  EXPECT_EQ(boxes_.Boxes()[0].caption, "Res Change");
  SetDebugMessages(false);
}

// The size must fit into the desktop and not be 0, while the depth need not match: a 24-bit
// desktop takes 8, 16 and 32 bits. A desktop of 0 by 0 has room for nothing.
TEST(WindowDesktop, ShowsSizesThatFitAtTheMainProgramsDepths) {
  CWindowDesktop d({1024, 768, 24});
  EXPECT_TRUE(d.HasMode({640, 480, 16}));
  EXPECT_TRUE(d.HasMode({1024, 768, 32}));
  EXPECT_TRUE(d.HasMode({640, 480, 8}));  // 256 colours through the window
  EXPECT_FALSE(d.HasMode({640, 480, 4}));
  EXPECT_FALSE(d.HasMode({1280, 480, 16}));
  EXPECT_FALSE(d.HasMode({0, 480, 16}));
  CWindowDesktop none({0, 0, 0});
  EXPECT_FALSE(none.HasMode({640, 480, 16}));
}

TEST_F(SwitchTest, WaitPollsUntilTheProgramEndsAndRestores) {
  FakeDesktop d({1024, 768, 32});
  d.modes = {{640, 480, 16}};
  dir_.WriteFile("APP/VANTREL.INI", "[Product]\nVideoMode=640,480,65536\n");
  LauncherSettings s;
  s.Open("C:\\APP\\VANTREL.INI", "Product");
  CDisplaySwitch sw(s, d, "C:\\WINDOWS\\QX.INI");
  int slept = 0, polls = 0;
  // Adds up the milliseconds asked for instead of sleeping, so the test is quick and can check the
  // total.
  auto sleep = [&](int ms) { slept += ms; };
  // Not changed: no wait, nothing restored.
  sw.WaitAndRestore(
      {plat::kShellStarted, 42}, [&](pid_t) { return ++polls, plat::ProcessState::kRunning; }, sleep);
  EXPECT_EQ(polls, 0);
  EXPECT_EQ(d.restores, 0);
  ASSERT_EQ(sw.SwitchDisplayMode(), 1);
  ASSERT_TRUE(sw.ModeChanged());

  // Three answers of "running" and one of "ended" make 4 polls. With 250 ms before each, the total
  // is 1000.
  sw.WaitAndRestore(
      {plat::kShellStarted, 42},
      [&](pid_t) { return ++polls < 4 ? plat::ProcessState::kRunning : plat::ProcessState::kEnded; }, sleep);
  EXPECT_EQ(polls, 4);
  EXPECT_EQ(slept, 1000);
  EXPECT_EQ(d.restores, 1);
  // A failed start, or a process that cannot be asked about: no long wait.
  polls = slept = 0;
  sw.WaitAndRestore(
      {plat::SE_ERR_FNF, -1}, [&](pid_t) { return ++polls, plat::ProcessState::kRunning; }, sleep);
  EXPECT_EQ(polls, 0);
  sw.WaitAndRestore(
      {plat::kShellStarted, 42}, [&](pid_t) { return ++polls, plat::ProcessState::kUnknown; }, sleep);
  EXPECT_EQ(polls, 1);
  EXPECT_EQ(slept, 250);
  // One restore each for the ended program, the failed start and the unknown process: each of
  // these ways out puts the display back.
  EXPECT_EQ(d.restores, 3);
}

}  // namespace
