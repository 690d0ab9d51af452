/*
 * Tests the display window by calling its functions and by handing messages straight to
 * VgaWin_WindowProc, with a headless window in place of the desktop. The fixture installs hooks
 * that write into one shared Seen record, and tests read that record to learn what went on to the
 * layers above. Order matters: settings are stored before create(), since creation reads them, and
 * activate() comes next where pointer, cursor or keyboard behaviour is checked. The window's state
 * is reset before and after a test, because it lives outside the fixture.
 */
#include "engine/display/vgawin.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/display/screen_device.h"
#include "engine/display/wingpict.h"
#include "engine/foundation/display.h"
#include "engine/foundation/profiler.h"
#include "engine/foundation/tests/support.h"
#include "platform/clock.h"
#include "platform/window.h"

namespace {

using enginetest::EngineTest;
using enginetest::Settings;
using Shape = plat::Window::CursorShape;

// What the hooks of the layers above saw.
struct Seen {
  std::vector<std::uint32_t> mouse;
  std::vector<std::uint32_t> defaults;
  std::vector<std::string> events;
  std::int32_t mouseAnswer = 0;
};
Seen& SeenByHooks() {
  // The hook lambdas capture nothing, so they reach their record through this static. It outlives
  // a test, hence the fresh value assigned in SetUp.
  static Seen s;
  return s;
}

std::intptr_t SizeParam(int w, int h) { return plat::MakePointParam(w, h); }

class VgaWinTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    VgaWin_resetForTesting();
    SeenByHooks() = Seen{};
    window_.SetDesktop(1024, 768);
    window_.SetModes({{640, 480, 32}, {1024, 768, 32}});
    VgaWinHooks& h = VgaWin_hooks();
    h.mouse = [](std::uint32_t m, std::uintptr_t, std::intptr_t) {
      SeenByHooks().mouse.push_back(m);
      return SeenByHooks().mouseAnswer;
    };
    h.defaultProc = [](std::uint32_t m, std::uintptr_t, std::intptr_t) -> std::intptr_t {
      SeenByHooks().defaults.push_back(m);
      return 0;
    };
    h.openHelp = [] { SeenByHooks().events.push_back("help"); };
    h.repaint = [](const ShortRect& r) {
      SeenByHooks().events.push_back("repaint " + std::to_string(r.right) + "," + std::to_string(r.bottom));
    };
  }
  void TearDown() override {
    VgaWin_resetForTesting();
    EngineTest::TearDown();
  }
  // Creates the window and makes it active with the focus.
  void create() {
    // The instance must be set first; asking for the current mode then creates the window as a
    // side effect.
    VgaWin_SetInstance(&window_);
    EXPECT_EQ(VgaWin_CurrentModeQuery(), kVgaWinWindowMode);
    ASSERT_TRUE(VgaWin_WindowExists());
  }
  void activate() {
    VgaWin_WindowProc(plat::WM_ACTIVATE, plat::WA_ACTIVE, 0);
    VgaWin_WindowProc(plat::WM_SETFOCUS, 0, 0);
  }

  plat::HeadlessWindow window_;
};

TEST(VgaWinSettingsTest, BorderColourAndScreenDecisions) {
  struct Colour {
    const char* text;
    std::uint8_t r, g, b;
  };
  // Anything but three numbers from 0 to 255 falls back to white as a whole: 300 is too large, 1,2
  // is one short, and the long digit string would overflow an int. Blanks after the commas are
  // accepted.
  const Colour colours[] = {
      {"0,0,128", 0, 0, 128}, {"300,0,0", 255, 255, 255}, {"1,2", 255, 255, 255},
      {"", 255, 255, 255},    {"-1,0,0", 255, 255, 255},  {"1, 2, 3", 1, 2, 3},
      {"abc", 255, 255, 255}, {"1,,3", 255, 255, 255},    {"99999999999999999999,0,0", 255, 255, 255},
  };
  for (const Colour& c : colours) {
    std::uint8_t rgb[3];
    VgaWin_ParseBorderColor(c.text, rgb);
    EXPECT_EQ(rgb[0], c.r) << c.text;
    EXPECT_EQ(rgb[1], c.g) << c.text;
    EXPECT_EQ(rgb[2], c.b) << c.text;
  }

  struct Screen {
    bool on;
    plat::ScreenPoint screen;
    bool fullScreen, hideTaskbar;
  };
  // With the switch on, a screen of exactly 640 x 480 needs no full-screen change, and in these
  // cases hiding the taskbar is wanted where the screen is no larger than that. A 640 x 400 screen
  // therefore gets both; with the switch off neither is wanted.
  const Screen screens[] = {
      {true, {640, 480}, false, true},    {true, {1024, 768}, true, false},  {true, {640, 400}, true, true},
      {false, {1024, 768}, false, false}, {false, {640, 480}, false, false},
  };
  for (const Screen& s : screens) {
    EXPECT_EQ(VgaWin_FullScreenWanted(s.on, s.screen), s.fullScreen) << s.screen.x << "x" << s.screen.y;
    EXPECT_EQ(VgaWin_HideTaskbarWanted(s.on, s.screen), s.hideTaskbar) << s.screen.x << "x" << s.screen.y;
  }

  struct Centre {
    int w, h, x, y;
  };
  // Half of what the client area leaves over, and never below 0: (1024 - 640) / 2 = 192, while 701
  // gives 61 / 2, cut to 30, and 470 is less than 480, so 0.
  for (const Centre c : {Centre{1024, 768, 192, 144}, Centre{600, 400, 0, 0}, Centre{640, 480, 0, 0},
                         Centre{701, 470, 30, 0}}) {
    const plat::ScreenPoint o = VgaWin_CentringOffset(c.w, c.h);
    EXPECT_EQ(o.x, c.x);
    EXPECT_EQ(o.y, c.y);
  }
}

TEST_F(VgaWinTest, NoWindowWithoutAnInstance) {
  EXPECT_EQ(VgaWin_CurrentModeQuery(), kVgaWinWindowMode);
  EXPECT_FALSE(VgaWin_WindowExists());
  int available = 0;
  EXPECT_EQ(VgaWin_ModeAvailable(kVgaWinWindowMode, &available), 0);
  EXPECT_EQ(available, 1);
  EXPECT_EQ(VgaWin_ModeAvailable(1028, &available), kVgaWinNoSuchMode);
  EXPECT_ASSERTION(VgaWin_SetMode(256), "vgawin");
}

TEST_F(VgaWinTest, CreationFollowsTheSettings) {
  Settings()["BorderColor"] = "0,0,128";
  Settings()["KidProof"] = "yes";
  create();
  EXPECT_EQ(window_.Title(), "Zul");
  EXPECT_EQ(window_.ShowCommand(), plat::SW_SHOWMAXIMIZED);
  EXPECT_TRUE(window_.Windowed());
  // KidProof: the window covers the screen and takes the keyboard
  EXPECT_EQ(window_.ClientSize().x, 1024);
  EXPECT_TRUE(window_.KeyboardGrabbed());
  EXPECT_EQ(VgaWin_DisplayOrigin().x, 192);
  EXPECT_EQ(VgaWin_DisplayOrigin().y, 144);
  EXPECT_EQ(VgaWin_BorderColor()[2], 128);
  int count = 0, first = 0;
  // Usable entries are 10 to 245; the ten at either end are left to the static colours.
  EXPECT_EQ(VgaWin_PaletteRange(kVgaWinWindowMode, &count, &first), 0);
  EXPECT_EQ(count, 236);
  EXPECT_EQ(first, 10);
  EXPECT_EQ(Engine_mainWindow(), &window_);
  // the static colours at both ends, the usable ones reserved black
  EXPECT_EQ(VgaWin_Device()->colour(255), 0xFFFFFFu);
  EXPECT_EQ(VgaWin_Device()->colour(4), 0x000080u);
  EXPECT_EQ(VgaWin_Device()->colour(100), 0u);
  // the border fills the client area around the display
  const std::vector<std::uint8_t> rgb = window_.Rgb();
  EXPECT_EQ(rgb[2], 128);
  // Too late here: the colour choice is fixed once the window exists.
  EXPECT_FALSE(VgaWin_SetTrueColor(true));
}

TEST_F(VgaWinTest, FullScreenShowsTheDisplayOnItsOwnScreen) {
  Settings()["FullScreen"] = "Yes";
  Settings()["HideTaskbar"] = "yes";
  create();
  EXPECT_FALSE(window_.Windowed());
  EXPECT_EQ(window_.CurrentMode(), (plat::DisplayMode{640, 480, 32}));
  EXPECT_EQ(VgaWin_DisplayOrigin().x, 0);
  // the taskbar rule sees a 640 x 480 screen: it is "hidden" (logged)
  EXPECT_NE(enginetest::Log().find("taskbar cannot be hidden"), std::string::npos);
}

TEST_F(VgaWinTest, TrueColourIsChosenBeforeTheWindow) {
  Settings()["BorderColor"] = "10,20,30";
  EXPECT_TRUE(VgaWin_SetTrueColor(true));
  create();
  EXPECT_TRUE(VgaWin_TrueColorMode());
  EXPECT_TRUE(VgaWin_PaletteShown());
  EXPECT_TRUE(VgaWin_Device()->trueColour());
  // the border is the colour itself, not a palette entry near it
  VgaWin_FillRect(Rect{0, 0, 3, 3}, -1);
  // The fill with -1 used the border colour, so the first three bytes must be 10, 20, 30
  // unchanged.
  const std::vector<std::uint8_t> rgb = window_.Rgb();
  ASSERT_GE(rgb.size(), 3u);
  EXPECT_EQ(std::vector<std::uint8_t>(rgb.begin(), rgb.begin() + 3), (std::vector<std::uint8_t>{10, 20, 30}));
  // a palette change this window caused is answered 0, another one 1
  ASSERT_NE(VgaWin_Handle(), 0u);
  EXPECT_EQ(VgaWin_WindowProc(plat::WM_PALETTECHANGED, VgaWin_Handle(), 0), 0);
  EXPECT_EQ(VgaWin_WindowProc(plat::WM_PALETTECHANGED, VgaWin_Handle() + 1, 0), 1);
}

TEST_F(VgaWinTest, HooksRunInOrderUntilOneAnswers) {
  static std::vector<int> calls;
  calls.clear();
  // Answers 7 only for w = 1; otherwise the 0 passes the message on to the next entry for the same
  // number.
  MsgHook_Add(0x500, [](std::uintptr_t w, std::intptr_t) -> std::int32_t {
    calls.push_back(1);
    return w == 1 ? 7 : 0;
  });
  MsgHook_Add(0x501, [](std::uintptr_t, std::intptr_t) -> std::int32_t {
    calls.push_back(9);
    return 0;
  });
  // Adds its extra entry just once, when the second call is recorded, and does so while the table
  // is being walked, so growth during a dispatch must not upset the walk.
  MsgHook_Add(0x500, [](std::uintptr_t, std::intptr_t) -> std::int32_t {
    calls.push_back(2);
    // an entry added while dispatching is seen by later messages
    if (calls.size() == 2)
      MsgHook_Add(0x500, [](std::uintptr_t, std::intptr_t) -> std::int32_t { return 5; });
    return 0;
  });
  int found = -1;
  // Hooks 1 and 2 answer 0, then the entry that hook 2 has just added answers 5, so this same
  // dispatch reaches it. That entry records nothing, which leaves calls at 1, 2.
  EXPECT_EQ(MsgHook_Dispatch(0x500, 0, 0, &found), 5);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(calls, (std::vector<int>{1, 2}));
  EXPECT_EQ(MsgHook_Dispatch(0x500, 1, 0, &found), 7);
  EXPECT_EQ(calls, (std::vector<int>{1, 2, 1}));
  EXPECT_EQ(MsgHook_Dispatch(0x502, 0, 0, &found), 0);
  EXPECT_EQ(found, 0);
  // many entries: the table grows past its first steps
  for (int i = 0; i < 100; ++i)
    MsgHook_Add(0x600, [](std::uintptr_t, std::intptr_t) -> std::int32_t { return 0; });
  // Reached only after a hundred entries answered 0, so the 3 shows that the grown table still
  // walks through to its end.
  MsgHook_Add(0x600, [](std::uintptr_t, std::intptr_t) -> std::int32_t { return 3; });
  EXPECT_EQ(MsgHook_Dispatch(0x600, 0, 0, &found), 3);
  // the window procedure asks the hooks first
  create();
  EXPECT_EQ(VgaWin_WindowProc(0x600, 0, 0), 3);
}

TEST_F(VgaWinTest, PaletteRangesAnimationAndGeneration) {
  create();
  struct Case {
    int first, count;
    bool taken;
  };
  // Accepted ranges lie wholly within 10 to 245. The pair 240 and 10 ends at 249, 10 and 237 ends
  // at 246, and 0x7FFFFFF0 plus 100 exceeds a signed 32-bit int, so the end must not be computed
  // with wrapping.
  const Case cases[] = {
      {10, 236, true},  {245, 1, true},  {9, 1, false},  {240, 10, false},
      {10, 237, false}, {20, -1, false}, {-5, 3, false}, {0x7FFFFFF0, 100, false},
  };
  std::vector<std::uint8_t> triples(3 * 300, 0x3F);
  for (const Case& c : cases) {
    const plat::PaletteEntry black{0, 0, 0, 0};
    // Black again before each case, so a colour taken by an earlier range cannot pass for this
    // one.
    for (int i = 10; i < 246; ++i) VgaWin_Device()->setEntries(i, 1, &black);
    VgaWin_SetPaletteEntries(triples.data(), c.first, c.count);
    EXPECT_TRUE(VgaWin_PaletteChanged());
    const int probe = c.first >= 10 && c.first < 246 ? c.first : 10;
    // Components are 6 bits: 0x3F shifted left by two is 0xFC. Where first is not usable, entry 10
    // is probed instead and must still be black.
    EXPECT_EQ(VgaWin_Device()->colour(probe) == 0xFCFCFCu, c.taken) << c.first << "+" << c.count;
  }
  const std::uint8_t quad[4] = {1, 2, 3, 0};
  // Quads hold blue, green, red and a spare byte at full 8 bits, so 1, 2, 3 reads back as 0x030201
  // without scaling.
  VgaWin_SetPaletteQuads(quad, 50, 1);
  EXPECT_EQ(VgaWin_Device()->colour(50), 0x030201u);

  // a pending palette shows black until the palette is shown and animated
  VgaWin_Device()->fillIndex(0, 0, 0, 0, 50);
  EXPECT_EQ(window_.Rgb()[0], 0);
  const std::uint32_t generation = VgaWin_PaletteGeneration();
  VgaWin_AnimatePalette();
  EXPECT_EQ(VgaWin_PaletteGeneration(), generation);  // not shown yet
  // This message marks the palette as shown; from then on AnimatePalette moves the generation on,
  // clears the changed flag and lets entry 50 reach the screen, its red byte being 3.
  VgaWin_WindowProc(plat::WM_QUERYNEWPALETTE, 0, 0);
  EXPECT_TRUE(VgaWin_PaletteShown());
  VgaWin_AnimatePalette();
  EXPECT_EQ(VgaWin_PaletteGeneration(), generation + 1);
  EXPECT_FALSE(VgaWin_PaletteChanged());
  EXPECT_EQ(window_.Rgb()[0], 3);
}

TEST_F(VgaWinTest, CaptureFollowsThePointerAndTheCursorWaitsAFrame) {
  create();
  activate();
  VgaWin_SetMouseTracked(true);
  SeenByHooks().mouseAnswer = 1;
  const plat::ScreenPoint o = VgaWin_DisplayOrigin();
  window_.SetPointer(o.x + 10, o.y + 10);
  struct Step {
    const char* name;
    std::uint32_t message;
    int x, y;
    int frames;
    bool captured;
    Shape cursor;
  };
  // The program's cursor appears only once two frames have passed since the capture; until then it
  // stays an arrow. x = 700 is past the 640 columns and releases the capture.
  const Step steps[] = {
      {"outside, not captured", plat::WM_MOUSEMOVE, -5, 10, 0, false, Shape::kArrow},
      {"inside: captured", plat::WM_LBUTTONDOWN, 10, 10, 0, true, Shape::kArrow},
      {"one frame later", plat::WM_MOUSEMOVE, 11, 10, 1, true, Shape::kArrow},
      {"two frames later", plat::WM_MOUSEMOVE, 12, 10, 1, true, Shape::kProgram},
      {"leaving: released", plat::WM_MOUSEMOVE, 700, 10, 0, false, Shape::kArrow},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    for (int i = 0; i < s.frames; ++i) VgaWin_CountFrame();
    VgaWin_WindowProc(s.message, 0, plat::MakePointParam(o.x + s.x, o.y + s.y));
    EXPECT_EQ(VgaWin_Captured(), s.captured);
    EXPECT_EQ(window_.Captured(), s.captured);
    EXPECT_EQ(VgaWin_CursorChoice(), s.cursor);
  }
  // the hook heard the capture start and end
  EXPECT_NE(std::find(SeenByHooks().mouse.begin(), SeenByHooks().mouse.end(), kMsgCaptureStart),
            SeenByHooks().mouse.end());
  EXPECT_EQ(SeenByHooks().mouse.back(), kMsgCaptureEnd);
  // a covered window is not captured; losing the focus releases
  window_.SetCovered(true);
  // The point is inside the display, so only the cover stops the capture.
  VgaWin_WindowProc(plat::WM_LBUTTONDOWN, 0, plat::MakePointParam(o.x + 10, o.y + 10));
  EXPECT_FALSE(VgaWin_Captured());
  window_.SetCovered(false);
  VgaWin_HoldPointer();
  EXPECT_TRUE(VgaWin_Captured());
  VgaWin_WindowProc(plat::WM_KILLFOCUS, 0, 0);
  EXPECT_FALSE(VgaWin_Captured());
  EXPECT_EQ(window_.TimerPeriod(kVgaWinTimerId), 0);
}

TEST_F(VgaWinTest, WaitCursorShowsAfterTheIntervalOnTheClock) {
  Settings()["WaitInterval"] = "300";
  plat::FakeClock clock(1000);
  plat::ScopedClock use(clock);
  static std::vector<bool> software;
  software.clear();
  VgaWin_hooks().softwareWaitCursor = [](bool show) { software.push_back(show); };
  create();
  activate();
  VgaWin_RestartWaitTimer();
  struct Tick {
    std::uint32_t advance;
    bool showing;
  };
  // The wait must be longer than the interval: at 300 ms nothing shows, at 301 it does, and it
  // stays on after that.
  for (const Tick t : {Tick{300, false}, Tick{1, true}, Tick{5000, true}}) {
    clock.Advance(t.advance);
    EXPECT_EQ(VgaWin_CheckWaitCursor(), 1);
    EXPECT_EQ(VgaWin_WaitCursorShowing(), t.showing) << clock.Millis();
  }
  // Three checks, one call: the hook hears only of a change.
  EXPECT_EQ(software, std::vector<bool>{true});
  // captured: the wait cursor shows at once, even in the first frame
  VgaWin_HoldPointer();
  EXPECT_EQ(VgaWin_CursorChoice(), Shape::kWait);
  EXPECT_EQ(window_.Cursor(), Shape::kWait);
  VgaWin_RestartWaitTimer();
  EXPECT_FALSE(VgaWin_WaitCursorShowing());
  EXPECT_EQ(software, (std::vector<bool>{true, false}));
  EXPECT_EQ(VgaWin_CursorChoice(), Shape::kArrow);  // first frame of the capture
  // while profiling, the check and the drain of pointer moves are sections
  ProfileSection* top = Profile_BeginTopSection("top");
  clock.Advance(400);
  EXPECT_EQ(VgaWin_CheckWaitCursor(), 1);
  Profile_EndSection(top);
  std::vector<std::string> titles;
  for (const auto& c : top->children) titles.push_back(c->title);
  EXPECT_EQ(titles,
            (std::vector<std::string>{"Checking auto wait", "Check for and handle async mouse events"}));
}

TEST_F(VgaWinTest, KeysTimerAndSystemCommands) {
  struct Key {
    bool kidProof;
    std::uint32_t message;
    std::uint32_t key;
    bool reachesDefault;
  };
  // KidProof swallows Alt going down and up, but not other system keys such as X. Releasing F1
  // does not reach the default procedure, while a plain letter does.
  const Key keys[] = {
      {true, plat::WM_SYSKEYDOWN, plat::VK_MENU, false}, {true, plat::WM_SYSKEYUP, plat::VK_MENU, false},
      {false, plat::WM_SYSKEYDOWN, plat::VK_MENU, true}, {true, plat::WM_SYSKEYDOWN, 'X', true},
      {true, plat::WM_KEYUP, plat::VK_F1, false},        {false, plat::WM_KEYDOWN, 'A', true},
  };
  create();
  activate();
  for (const Key& k : keys) {
    VgaWin_SetKidProof(k.kidProof);
    SeenByHooks().defaults.clear();
    VgaWin_WindowProc(k.message, k.key, 0);
    EXPECT_EQ(!SeenByHooks().defaults.empty(), k.reachesDefault)
        << k.message << " " << k.key << " " << k.kidProof;
  }
  // F1 opens help through the system command
  VgaWin_WindowProc(plat::WM_KEYDOWN, plat::VK_F1, 0);
  EXPECT_EQ(SeenByHooks().events.back(), "help");
  EXPECT_EQ(VgaWin_WindowProc(plat::WM_SYSCOMMAND, plat::SC_SCREENSAVE, 0), 1);

  // the timer nudges with a zero pointer move that only the hooks see
  EXPECT_EQ(window_.TimerPeriod(kVgaWinTimerId), kVgaWinTimerMs);
  VgaWin_SetMouseTracked(true);
  SeenByHooks().mouse.clear();
  // The tick queues the move, so the test fetches it and passes it on; the mouse list was cleared
  // first so that a call of the mouse hook would show.
  VgaWin_WindowProc(plat::WM_TIMER, kVgaWinTimerId, 0);
  plat::WinMessage m;
  ASSERT_TRUE(window_.PeekMessage(&m));
  EXPECT_EQ(m.message, plat::WM_MOUSEMOVE);
  EXPECT_EQ(VgaWin_WindowProc(m.message, m.w_param, m.l_param), 0);
  EXPECT_TRUE(SeenByHooks().mouse.empty());

  // a smaller client area puts the display at (0, 0)
  VgaWin_WindowProc(plat::WM_SIZE, plat::SIZE_RESTORED, SizeParam(600, 400));
  EXPECT_EQ(VgaWin_DisplayOrigin().x, 0);
  // (800 - 640) / 2 = 80 and (600 - 480) / 2 = 60; the screen target follows, and the repaint
  // names the inclusive corner of the 640 x 480 display.
  VgaWin_WindowProc(plat::WM_SIZE, plat::SIZE_RESTORED, SizeParam(800, 600));
  EXPECT_EQ(VgaWin_DisplayOrigin().x, 80);
  EXPECT_EQ(VgaWin_DisplayOrigin().y, 60);
  EXPECT_EQ(ScreenTarget_get().origin.x, 80);
  EXPECT_EQ(SeenByHooks().events.back(), "repaint 639,479");
}

}  // namespace

namespace {

// The window cannot be resized: every size the desktop asks for is the
// frame's, and the maximised window is centred unless it is larger than
// the screen.
TEST_F(VgaWinTest, MinMaxInfoFixesTheFrameAndCentresIt) {
  struct Case {
    const char* name;
    plat::ScreenPoint desktop;
    bool kidProof;
    int menu;
    plat::ScreenPoint size, position;
  };
  // With a 20-pixel menu the frame is 480 + 20 = 500 high, so it starts at (768 - 500) / 2 = 134.
  // On a 600 x 400 screen the difference is negative and the position stays 0.
  const Case cases[] = {
      {"plain", {1024, 768}, false, 0, {640, 480}, {192, 144}},
      {"KidProof covers the screen", {1024, 768}, true, 0, {1024, 768}, {0, 0}},
      {"a menu bar above the display", {1024, 768}, false, 20, {640, 500}, {192, 134}},
      {"a screen smaller than the frame", {600, 400}, false, 0, {640, 480}, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // KidProof is read when the window is created, so each case starts over from no window.
    VgaWin_resetForTesting();
    Settings()["KidProof"] = c.kidProof ? "yes" : "no";
    window_.SetDesktop(c.desktop.x, c.desktop.y);
    create();
    VgaWin_SetMenuShift(0, c.menu);
    VgaWinMinMaxInfo info;
    // No expected value is -1, so a field the handler leaves alone fails the check.
    info.maxSize = info.minTrackSize = info.maxTrackSize = info.maxPosition = {-1, -1};
    EXPECT_EQ(VgaWin_WindowProc(plat::WM_GETMINMAXINFO, 0, reinterpret_cast<std::intptr_t>(&info)), 0);
    for (const plat::ScreenPoint& p : {info.maxSize, info.minTrackSize, info.maxTrackSize}) {
      EXPECT_EQ(p.x, c.size.x);
      EXPECT_EQ(p.y, c.size.y);
    }
    EXPECT_EQ(info.maxPosition.x, c.position.x);
    EXPECT_EQ(info.maxPosition.y, c.position.y);
  }
  EXPECT_EQ(VgaWin_WindowProc(plat::WM_GETMINMAXINFO, 0, 0), 0);  // no record: nothing
}

}  // namespace
