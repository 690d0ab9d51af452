// The mouse layer, the keyboard hook and the input values, on the headless
// window: scripted key presses with their characters, mouse messages and the
// capture's messages fed to the hooks.
#include <cstdint>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/display/display_pipeline.h"
#include "engine/display/displayobject.h"
#include "engine/display/events.h"
#include "engine/display/inputvalues.h"
#include "engine/display/keyboard.h"
#include "engine/display/keyvalue.h"
#include "engine/display/mouse.h"
#include "engine/display/vgawin.h"
#include "engine/foundation/display.h"
#include "engine/foundation/errors.h"
#include "engine/foundation/tests/support.h"
#include "engine/runtime/numbervalue.h"
#include "platform/window.h"

namespace {

using Sent = std::pair<std::int16_t, std::uint32_t>;  // event id, key code or button

// The recorders are passed on as plain function pointers and cannot carry state, so the lists they
// fill are statics that SetUp has to clear.
std::vector<Sent>& SentEvents() {
  static std::vector<Sent> sent;
  return sent;
}

// The answer true says that a handler took the key. The F1 test at the end installs its own sender
// to try both answers.
bool RecordKey(std::int16_t id, std::uint32_t code) {
  SentEvents().emplace_back(id, code);
  return true;
}

void RecordButton(std::int16_t id, std::int32_t button) {
  SentEvents().emplace_back(id, static_cast<std::uint32_t>(button));
}

std::vector<std::pair<Point, std::uint32_t>>& LayerCalls() {
  static std::vector<std::pair<Point, std::uint32_t>> calls;
  return calls;
}

// What the recording layer handler returns: 1 accepts an event and 0 refuses it. SetUp puts it
// back to 1, since a test may leave it at 0.
std::int32_t& LayerAnswer() {
  static std::int32_t answer = 1;
  return answer;
}

std::int32_t RecordLayer(Point p, std::uint32_t type) {
  LayerCalls().emplace_back(p, type);
  return LayerAnswer();
}

// Puts a headless window behind the display code and replaces the receivers of keys and layer
// events with recorders. Tests then feed messages in and compare what comes out, without a real
// desktop.
class InputTest : public enginetest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    VgaWin_resetForTesting();
    Mouse_resetForTesting();
    Keyboard_resetForTesting();
    Keyboard_setSender(&RecordKey);
    SentEvents().clear();
    LayerCalls().clear();
    LayerAnswer() = 1;
    window_.SetDesktop(1024, 768);
    window_.SetModes({{640, 480, 32}, {1024, 768, 32}});
    VgaWin_SetInstance(&window_);
    VgaWin_CurrentModeQuery();
    // Activation and focus arrive as messages, as they would from the system. The focus matters
    // later: without it the desktop pointer is not moved.
    VgaWin_WindowProc(plat::WM_ACTIVATE, plat::WA_ACTIVE, 0);
    VgaWin_WindowProc(plat::WM_SETFOCUS, 0, 0);
  }
  void TearDown() override {
    // What points into a test goes first, and the window layer is reset while window_, whose
    // address it was given, still exists.
    Events_setCurrentScreen(nullptr);
    Keyboard_setSender(nullptr);
    Keyboard_resetForTesting();
    Mouse_resetForTesting();
    VgaWin_resetForTesting();
    EngineTest::TearDown();
  }
  // Every queued message through the keyboard hook, as the window
  // procedure hands them on; answers the hook's answers.
  std::vector<std::int32_t> pumpKeys() {
    std::vector<std::int32_t> answers;
    plat::WinMessage m;
    while (window_.PeekMessage(&m))
      answers.push_back(Events_CollectKeyboard(m.message, m.w_param, m.l_param));
    return answers;
  }
  // Gives the message to the mouse hook directly, past the window procedure. The flags hold the
  // buttons down at that moment, and the layer reads them as well as the message, so a test has to
  // pass them truthfully.
  void mouse(std::uint32_t message, int x, int y, std::uintptr_t flags = 0) {
    mouseMessageHook(message, flags, plat::MakePointParam(x, y));
  }

  plat::HeadlessWindow window_;
};

// ---- the keyboard ----------------------------------------------------------------

TEST_F(InputTest, KeyPressesBecomeKeyCodes) {
  // One key event: text holds the characters the press produces and dead marks a key that only
  // prepares the next character.
  struct Press {
    std::uint32_t vk;
    bool down;
    std::uint32_t flags = 0;
    std::u16string text = u"";
    bool dead = false;
  };
  struct Case {
    const char* what;
    std::vector<Press> presses;
    std::vector<Sent> sent;
  };
  constexpr std::uint32_t kAlt = plat::KF_ALTDOWN;
  // Event -99 is a press and -210 a release. A key that gives a character is sent as that
  // character, so shift+a is just 'A' and ctrl+c is 3. Other keys are sent as 0x10000 plus the
  // virtual key, with 0x40000 added for shift and 0x80000 for control: F1 is 0x10070, shift+F1 is
  // 0x50070 and control itself is 0x90011. Alt adds 0x20000, which makes alt+x 0x20078. A release
  // message has no text, so the code sent at the press must be remembered for it.
  const Case cases[] = {
      {"shift+a gives A", {{plat::VK_SHIFT, true}, {'A', true, 0, u"A"}}, {{-99, 0x50010}, {-99, 'A'}}},
      {"a then its release", {{'A', true, 0, u"a"}, {'A', false}}, {{-99, 'a'}, {-210, 'a'}}},
      {"F1", {{plat::VK_F1, true}}, {{-99, 0x10070}}},
      {"shift+F1", {{plat::VK_SHIFT, true}, {plat::VK_F1, true}}, {{-99, 0x50010}, {-99, 0x50070}}},
      {"ctrl+c", {{plat::VK_CONTROL, true}, {'C', true, 0, u"\x03"}}, {{-99, 0x90011}, {-99, 3}}},
      {"enter keeps its virtual key", {{plat::VK_RETURN, true, 0, u"\r"}}, {{-99, 0x1000D}}},
      {"alt+x", {{'X', true, kAlt, u"x"}}, {{-99, 0x20078}}},
      {"alt+tab is not sent", {{plat::VK_TAB, true, kAlt, u"\t"}}, {}},
      {"ctrl+escape is not sent",
       {{plat::VK_CONTROL, true}, {plat::VK_ESCAPE, true, 0, u"\x1b"}},
       {{-99, 0x90011}}},
      {"auto-repeat is silent", {{'A', true, 0, u"a"}, {'A', true, plat::KF_REPEAT, u"a"}}, {{-99, 'a'}}},
      {"a missing release is sent first",
       {{'A', true, 0, u"a"}, {'A', true, 0, u"a"}},
       {{-99, 'a'}, {-210, 'a'}, {-99, 'a'}}},
      {"a dead key sends nothing", {{0xDE, true, 0, u"", true}, {0xDE, false}}, {}},
      {"two characters", {{'E', true, 0, u"\u00B4e"}}, {{-99, 0xB4}, {-210, 0xB4}, {-99, 'e'}}},
      {"a release without a press", {{'Q', false}}, {}},
  };
  for (const Case& c : cases) {
    // A press that is still remembered would send its release into the next case.
    Keyboard_resetForTesting();
    SentEvents().clear();
    // The window keeps the state of the modifiers by itself, and several cases press one without
    // letting it go.
    for (std::uint32_t vk : {plat::VK_SHIFT, plat::VK_CONTROL, plat::VK_MENU}) window_.SetKeyState(vk, false);
    for (const Press& p : c.presses) {
      if (p.down)
        window_.PushKeyDown(p.vk, p.flags, p.text, p.dead);
      else
        window_.PushKeyUp(p.vk);
    }
    pumpKeys();
    EXPECT_EQ(SentEvents(), c.sent) << c.what;
  }
}

TEST_F(InputTest, KeyboardAnswersAndUntrustedMessages) {
  // Alt+Tab is left to the system: not handled.
  window_.PushKeyDown(plat::VK_TAB, plat::KF_ALTDOWN, u"\t");
  // The answer 0 hands the message back, so the system can still switch windows.
  EXPECT_EQ(pumpKeys(), std::vector<std::int32_t>{0});
  EXPECT_FALSE(Keyboard_handled());
  // Text without a press arrives as WM_CHAR: pressed and released at once.
  EXPECT_EQ(Events_CollectKeyboard(plat::WM_CHAR, 0x20AC, 0), 1);
  EXPECT_TRUE(Keyboard_handled());
  EXPECT_EQ(SentEvents(), (std::vector<Sent>{{-99, 0x20AC}, {-210, 0x20AC}}));
  // Virtual keys beyond the table never index it.
  SentEvents().clear();
  // 0x10041 would turn into 'A' if it were cut to its low bits, so this value shows that the whole
  // number is checked.
  for (std::uintptr_t vk : {std::uintptr_t{256}, std::uintptr_t{0x10041}, ~std::uintptr_t{0}}) {
    EXPECT_EQ(Events_CollectKeyboard(plat::WM_KEYDOWN, vk, plat::MakeKeyParam(0)), 0);
    EXPECT_EQ(Events_CollectKeyboard(plat::WM_KEYUP, vk, plat::MakeKeyParam(plat::KF_UP)), 0);
  }
  EXPECT_TRUE(SentEvents().empty());
  // Other messages are not the keyboard's.
  EXPECT_EQ(Events_CollectKeyboard(plat::WM_MOUSEMOVE, 0, 0), 0);
}

TEST_F(InputTest, HiddenMessageWantsTheRightButtonAndAllThreeLetters) {
  // The cast relies on the headless platform being the current one.
  auto& boxes = static_cast<plat::HeadlessMessageBoxes&>(plat::CurrentMessageBoxes());
  boxes.Clear();
  // without the right button nothing shows
  for (std::uint32_t vk : {'K', 'X', 'J'}) window_.PushKeyDown(vk, 0, u"");
  pumpKeys();
  EXPECT_TRUE(boxes.Boxes().empty());
  // The letters are released so that the next part starts with none of them held.
  for (std::uint32_t vk : {'K', 'X', 'J'}) window_.PushKeyUp(vk);
  pumpKeys();
  // The right button stays down for the rest of the test, so from here on only the letters decide.
  mouse(plat::WM_RBUTTONDOWN, 10, 10, plat::MK_RBUTTON);
  // two letters, one released, then all three down
  window_.PushKeyDown('K', 0, u"");
  window_.PushKeyDown('X', 0, u"");
  window_.PushKeyUp('X');
  window_.PushKeyDown('J', 0, u"");
  pumpKeys();
  // All three letters have been pressed by now, but X was let go before J came. They count only
  // while held together.
  EXPECT_TRUE(boxes.Boxes().empty());
  window_.PushKeyDown('X', 0, u"");
  pumpKeys();
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_FALSE(boxes.Boxes()[0].caption.empty());
  EXPECT_FALSE(boxes.Boxes()[0].text.empty());
  EXPECT_LE(boxes.Boxes()[0].text.size(), 27u);
  // the table starts over; the text is stored scrambled again between shows
  window_.PushKeyDown('J', 0, u"");
  pumpKeys();
  // K and X were not released, yet J alone is not enough, because showing the message cleared the
  // letters seen so far.
  EXPECT_EQ(boxes.Boxes().size(), 1u);
  for (std::uint32_t vk : {'K', 'X', 'J'}) window_.PushKeyDown(vk, 0, u"");
  pumpKeys();
  ASSERT_EQ(boxes.Boxes().size(), 2u);
  // A second show that started from text already changed by the first would not give the same
  // words.
  EXPECT_EQ(boxes.Boxes()[1].text, boxes.Boxes()[0].text);
}

TEST_F(InputTest, KeyValueStatesFollowTheKeyboard) {
  window_.SetKeyState('A', true);
  window_.SetKeyState(plat::VK_SHIFT, true);
  struct Case {
    std::uint32_t code;
    bool down;
  };
  const Case cases[] = {
      {'A', true},      {'B', false},     {0x10010, true},
      {0x10011, false}, {0x20041, false}, {0x141, false},  // a character above 255: no virtual key, up
      {0xFF41, false},
  };
  // 0x141 and 0xFF41 both end in 0x41, the virtual key of 'A', which is down. They must still read
  // as up, so a character is not simply cut to a byte. 0x10010 names the shift key itself.
  for (const Case& c : cases) {
    KeyValue k(c.code);
    EXPECT_EQ(k.stateValueMode(3, kKeyDownStateId), c.down ? 1 : 0) << std::hex << c.code;
    EXPECT_EQ(k.stateValueMode(3, kKeyUpStateId), c.down ? 0 : 1) << std::hex << c.code;
    // Mode 3 answers 0 or 1; a negative result means that the question was not answered.
    EXPECT_LT(k.stateValueMode(1, kKeyDownStateId), 0) << "query only";
  }
  // 0x20041 asks for alt together with A. A has been down all along, so alt is what turns the
  // answer to 1.
  window_.SetKeyState(plat::VK_MENU, true);
  EXPECT_EQ(KeyValue(0x20041).stateValueMode(3, kKeyDownStateId), 1);
}

// ---- the mouse layer ------------------------------------------------------------------

TEST_F(InputTest, ClientPointsAreClampedAndScaledIntoTheRange) {
  struct Case {
    Rect range;
    int x, y;
    Point expected;
  };
  // Points outside the window are first clamped to its edges, then scaled so that first and last
  // pixels meet the ends of the range: 639 becomes 319 in a range of 0 to 319, and 0 becomes 100
  // in one that starts at 100.
  const Case cases[] = {
      {{0, 0, 639, 479}, -5, 10, {0, 10}},      {{0, 0, 639, 479}, 700, 10, {639, 10}},
      {{0, 0, 639, 479}, 320, 900, {320, 479}}, {{0, 0, 639, 479}, -32768, -32768, {0, 0}},
      {{0, 0, 319, 239}, 639, 479, {319, 239}}, {{100, 50, 419, 289}, 0, 0, {100, 50}},
      {{0, 0, 0, 0}, 639, 479, {639, 479}},  // all zero: the default range
  };
  ASSERT_TRUE(Mouse_SetHandler(&RecordLayer, kMouseEventsAll));
  for (const Case& c : cases) {
    ASSERT_TRUE(Mouse_SetRange(c.range.left, c.range.top, c.range.right, c.range.bottom));
    // Moving elsewhere first makes sure that the position comes from this case's message and is
    // not left over from the case before.
    mouse(plat::WM_MOUSEMOVE, 1, 1);
    mouse(plat::WM_MOUSEMOVE, c.x, c.y);
    EXPECT_EQ(Mouse_Position(), c.expected) << c.x << "," << c.y;
  }
}

TEST_F(InputTest, LayerEventsAndRefusals) {
  ASSERT_TRUE(Mouse_SetHandler(&RecordLayer, kMouseEventsAll));
  // a press at a new point: the movement first, then the press
  mouse(plat::WM_LBUTTONDOWN, 30, 40, plat::MK_LBUTTON);
  // The move is reported on its own, so a handler knows the new place before it hears of the
  // press.
  ASSERT_EQ(LayerCalls().size(), 2u);
  EXPECT_EQ(LayerCalls()[0].second, kMouseEventMoved);
  EXPECT_EQ(LayerCalls()[1].second, kMouseEventLeftDown);
  EXPECT_EQ(LayerCalls()[1].first, (Point{30, 40}));
  EXPECT_TRUE(Mouse_ButtonDown(kMouseButtonLeft));
  // a refused movement keeps the old position and ends the event
  LayerAnswer() = 0;
  LayerCalls().clear();
  mouse(plat::WM_LBUTTONUP, 50, 60);
  // The refused move is the only call: the release at (50, 60) never reaches the handler, and so
  // the button still counts as down.
  ASSERT_EQ(LayerCalls().size(), 1u);
  EXPECT_EQ(Mouse_Position(), (Point{30, 40}));
  EXPECT_TRUE(Mouse_ButtonDown(kMouseButtonLeft));
  // a refused release leaves the button down; a refused press leaves it up
  mouse(plat::WM_LBUTTONUP, 30, 40);
  // The same point again, so there is no move to refuse and it is the release itself that is
  // turned down.
  EXPECT_TRUE(Mouse_ButtonDown(kMouseButtonLeft));
  mouse(plat::WM_MBUTTONDOWN, 30, 40, plat::MK_LBUTTON | plat::MK_MBUTTON);
  EXPECT_FALSE(Mouse_ButtonDown(kMouseButtonCenter));
  // the mask leaves event types out
  LayerAnswer() = 1;
  ASSERT_TRUE(Mouse_SetHandler(&RecordLayer, kMouseEventRightDown));
  LayerCalls().clear();
  mouse(plat::WM_RBUTTONDOWN, 70, 80, plat::MK_RBUTTON);
  // The press is at a new point, but the mask has no moves in it, so only the press is reported.
  // The mask limits what the handler hears, while the layer keeps its own button state up to date.
  ASSERT_EQ(LayerCalls().size(), 1u);
  EXPECT_EQ(LayerCalls()[0].second, kMouseEventRightDown);
  EXPECT_EQ(Mouse_ButtonBits(), plat::MK_RBUTTON);  // the left went up unreported
  // the capture's messages
  ASSERT_TRUE(Mouse_SetHandler(&RecordLayer, kMouseEventsAll));
  LayerCalls().clear();
  EXPECT_EQ(mouseMessageHook(kMsgCaptureStart, 0, 0), 1);
  EXPECT_TRUE(Mouse_Inside());
  EXPECT_EQ(mouseMessageHook(kMsgCaptureEnd, 0, 0), 1);
  EXPECT_FALSE(Mouse_Inside());
  ASSERT_EQ(LayerCalls().size(), 2u);
  EXPECT_EQ(LayerCalls()[0].second, kMouseEventCaptured);
  EXPECT_EQ(LayerCalls()[1].second, kMouseEventReleased);
  // Messages that do not belong to the mouse are answered with 0.
  EXPECT_EQ(mouseMessageHook(plat::WM_KEYDOWN, 0, 0), 0);
}

TEST_F(InputTest, EngineHandlerTurnsLayerEventsIntoButtons) {
  Mouse_hooks().sendButton = &RecordButton;
  // The lambda converts to a plain function pointer only without captures, so the list has to be
  // static and is emptied in case the test runs again.
  static std::vector<ShortPoint> cursor;
  cursor.clear();
  Mouse_hooks().moveSoftwareCursor = [](ShortPoint p) { cursor.push_back(p); };
  // Installs the engine's own handler, so the move below travels from the hook through the layer
  // to the cursor hook.
  Mouse_StartUp();
  mouse(plat::WM_MOUSEMOVE, 100, 30);
  ASSERT_EQ(cursor.size(), 1u);
  // The engine counts y from the bottom: 479 - 30 = 449.
  EXPECT_EQ(cursor[0], (ShortPoint{100, 449}));  // y counted upward
  // Event -55 is a press and -213 a release. Buttons are numbered from left to right, so the
  // middle one is 2 and the right one 3. The pair of zeros stands for an event that sends nothing.
  const std::pair<std::uint32_t, Sent> cases[] = {
      {kMouseEventLeftDown, {-55, 1}}, {kMouseEventLeftUp, {-213, 1}},    {kMouseEventRightDown, {-55, 3}},
      {kMouseEventRightUp, {-213, 3}}, {kMouseEventMiddleDown, {-55, 2}}, {kMouseEventMiddleUp, {-213, 2}},
      {kMouseEventCaptured, {0, 0}},
  };
  for (const auto& [type, sent] : cases) {
    SentEvents().clear();
    EXPECT_EQ(Mouse_EngineHandler(Point{}, type), 1);
    if (sent.first)
      EXPECT_EQ(SentEvents(), std::vector<Sent>{sent}) << type;
    else
      EXPECT_TRUE(SentEvents().empty()) << type;
  }
}

TEST_F(InputTest, PlacingThePointerAndHoldingIt) {
  // the window has the focus: the desktop pointer follows
  setMousePosition(Point{639, 0});
  EXPECT_EQ(window_.PointerPosition().x, VgaWin_DisplayOrigin().x + 639);
  // Row 0 of the layer is the top, which is 479 in engine coordinates; the column is the same in
  // both.
  EXPECT_EQ(Mouse_EnginePosition(), (ShortPoint{639, 479}));
  Mouse_SetEnginePosition(ShortPoint{10, 20});
  EXPECT_EQ(Mouse_Position(), (Point{10, 459}));
  EXPECT_EQ(window_.PointerPosition().y, VgaWin_DisplayOrigin().y + 459);
  // a range of another size scales to display pixels
  ASSERT_TRUE(Mouse_SetRange(0, 0, 319, 239));
  setMousePosition(Point{319, 239});
  // The last point of the smaller range lands on the last display pixel, 319 on 639 and 239 on
  // 479, so the whole display can be reached.
  EXPECT_EQ(window_.PointerPosition().x, VgaWin_DisplayOrigin().x + 639);
  EXPECT_EQ(window_.PointerPosition().y, VgaWin_DisplayOrigin().y + 479);
  ASSERT_TRUE(Mouse_SetRange(0, 0, 639, 479));
  // without the focus only the layer's position changes
  VgaWin_WindowProc(plat::WM_KILLFOCUS, 0, 0);
  // Parks the desktop pointer at a known place, where it must still be after the call.
  window_.WarpPointer(1, 1);
  setMousePosition(Point{200, 200});
  EXPECT_EQ(window_.PointerPosition().x, 1);
  EXPECT_EQ(Mouse_Position(), (Point{200, 200}));
  VgaWin_WindowProc(plat::WM_SETFOCUS, 0, 0);

  // holding: only for the current screen; outside the hold rectangle the
  // pointer returns to the centre, delivered already
  RefPtr<DisplayObject> screen(new DisplayObject(static_cast<const TypeRecord*>(nullptr)));
  ScreenInput input;
  input.screen = screen.get();
  ScreenInput_register(&input);
  Mouse_SetEnginePosition(ShortPoint{600, 50});
  Mouse_HoldPointer(screen.get());
  // Being registered is not enough for a hold; the screen must also be the current one.
  EXPECT_FALSE(Mouse_pointer().held) << "not the current screen";
  Events_setCurrentScreen(&input);
  window_.WarpPointer(0, 0);
  Mouse_SetEnginePosition(ShortPoint{300, 200});  // inside: stays
  Mouse_HoldPointer(screen.get());
  EXPECT_TRUE(Mouse_pointer().held);
  EXPECT_EQ(Mouse_EnginePosition(), (ShortPoint{300, 200}));
  Mouse_SetEnginePosition(ShortPoint{600, 50});
  Mouse_HoldPointer(screen.get());
  EXPECT_EQ(Mouse_EnginePosition(), kPointerCentre);
  // The centre is noted as delivered already, so the jump back does not reach the program as a
  // movement of the mouse.
  EXPECT_EQ(Mouse_pointer().previousDelivered, kPointerCentre);
  EXPECT_EQ(input.mousePixels, kPointerCentre);
  EXPECT_EQ(window_.PointerPosition().x, VgaWin_DisplayOrigin().x + 320);
  // Engine row 240 counted from the bottom is row 479 - 240 = 239 from the top.
  EXPECT_EQ(window_.PointerPosition().y, VgaWin_DisplayOrigin().y + 239);
  // The record is a local variable, so it must stop being the current screen and be unregistered
  // before it goes out of scope.
  Events_setCurrentScreen(nullptr);
  ScreenInput_unregister(&input);
}

TEST_F(InputTest, WithoutAMouseTheLayerDoesNothing) {
  // Without a mouse every set-up call is refused and the hook lets messages pass, so no button
  // state builds up.
  Mouse_SetPresent(false);
  EXPECT_FALSE(Mouse_InstallHook());
  EXPECT_FALSE(Mouse_SetRange(0, 0, 10, 10));
  EXPECT_FALSE(Mouse_SetHandler(&RecordLayer, kMouseEventsAll));
  EXPECT_EQ(mouseMessageHook(plat::WM_LBUTTONDOWN, plat::MK_LBUTTON, 0), 0);
  EXPECT_FALSE(Mouse_ButtonDown(kMouseButtonLeft));
  Mouse_SetPresent(true);
  EXPECT_TRUE(Mouse_InstallHook());
  // Installing means placing the hook in the window layer's table, and removing it leaves a null
  // there.
  EXPECT_EQ(VgaWin_hooks().mouse, &mouseMessageHook);
  EXPECT_TRUE(Mouse_RemoveHook());
  EXPECT_EQ(VgaWin_hooks().mouse, nullptr);
}

// The display takes the mouse hook away while it switches modes and gives it
// back with its new frame; once closed, the mouse reports nothing.
TEST_F(InputTest, TheMouseHookFollowsTheDisplay) {
  Mouse_StartUp();
  ASSERT_TRUE(Display_SetMode(kVgaWinWindowMode));
  EXPECT_EQ(VgaWin_hooks().mouse, &mouseMessageHook);
  // The second call has a frame to take down, so the hook is removed and must come back with the
  // new one.
  ASSERT_TRUE(Display_SetMode(kVgaWinWindowMode));  // a frame existed: down and up again
  EXPECT_EQ(VgaWin_hooks().mouse, &mouseMessageHook);
  // Noted before the capture, so that the end of the test can tell whether anything moved the
  // mouse since.
  const Point before = Mouse_Position();
  VgaWin_CaptureMouse();
  EXPECT_TRUE(Mouse_Inside()) << "the hook takes the window's messages";
  VgaWin_ReleaseMouse();
  Display_Close();
  EXPECT_EQ(VgaWin_hooks().mouse, nullptr);
  VgaWin_CaptureMouse();
  // With the hook gone, the window's capture no longer reaches the mouse layer, and both its
  // inside state and its position stay as they were.
  EXPECT_FALSE(Mouse_Inside());
  EXPECT_EQ(Mouse_Position(), before);
  // The fixture does not reset the pipeline, so the one test that sets a mode does it here.
  DisplayPipeline_resetForTesting();
}

TEST_F(InputTest, MouseButtonValuesStayInsideTheirNames) {
  struct Case {
    std::int32_t button;
    const char* text;
  };
  const Case cases[] = {{1, "the left mouseButton"},     {2, "the center mouseButton"},
                        {3, "the right mouseButton"},    {0, "the unknown mouseButton"},
                        {-7, "the unknown mouseButton"}, {4, "the unknown mouseButton"}};
  for (const Case& c : cases) {
    MouseButtonValue b(c.button);
    std::ostringstream out;
    b.describe(out, 0);
    // A search that may start only at position 0 tests for a prefix, so the description may go on
    // after the name.
    EXPECT_EQ(out.str().rfind(c.text, 0), 0u) << out.str();
    // Numbers outside 1 to 3 belong to no button and read as up, like a button that is not
    // pressed.
    EXPECT_EQ(b.stateValueMode(3, kStateDown), 0);
  }
  mouse(plat::WM_MBUTTONDOWN, 5, 5, plat::MK_MBUTTON);
  EXPECT_EQ(MouseButtonValue(2).stateValueMode(3, kStateDown), 1);
  EXPECT_EQ(MouseButtonValue(3).stateValueMode(3, kStateDown), 0);
  // Mode 0 gets a negative answer even though the button is down at this moment.
  EXPECT_LT(MouseButtonValue(2).stateValueMode(0, kStateDown), 0);
}

TEST_F(InputTest, ButtonNumberPropertyTakesOnlyOneToThree) {
  MouseButtonValue b(1);
  // The property is found by its name id, and its routine is called directly with the value to
  // store, as an assignment from a script would reach it.
  Entry* e = b.getBuiltinProperty(kButtonNumberNameId);
  ASSERT_NE(e, nullptr);
  ASSERT_NE(e->routine(), nullptr);
  for (std::int32_t n : {0, 4, -3, 1 << 20}) {
    // The message is global and stays until it is cleared, so without this a later number could
    // pass on the error of the one before.
    Engine_clearCurrentMessage();
    RefPtr<Thing> v(NumberValue_NewInteger(n));
    e->routine()(&b, kButtonNumberNameId, v.get());
    ASSERT_NE(Engine_currentMessage, nullptr) << n;
    EXPECT_STREQ(Engine_currentMessage, "must be 1, 2 or 3");
    // A refused number must leave the old one in place.
    EXPECT_EQ(b.button(), 1);
  }
  Engine_clearCurrentMessage();
  RefPtr<Thing> three(NumberValue_NewInteger(3));
  e->routine()(&b, kButtonNumberNameId, three.get());
  EXPECT_EQ(Engine_currentMessage, nullptr);
  EXPECT_EQ(b.button(), 3);
}

// Through the window procedure: F1 opens help only when no handler took
// the key.
TEST_F(InputTest, UnhandledF1OpensHelpThroughTheWindow) {
  // Both are static because the hook and the sender are lambdas without captures.
  static int helps;
  static bool taken;
  helps = 0;
  VgaWin_hooks().openHelp = [] { ++helps; };
  // Here the messages go through the window procedure, which reaches the keyboard only once its
  // hook is installed.
  Keyboard_InstallHook();
  // Takes the place of the fixture's recorder: it records in the same way, but its answer is
  // chosen by the loop below.
  Keyboard_setSender([](std::int16_t id, std::uint32_t code) {
    SentEvents().emplace_back(id, code);
    return taken;
  });
  for (bool take : {false, true}) {
    taken = take;
    helps = 0;
    SentEvents().clear();
    window_.PushKeyDown(plat::VK_F1, 0, u"");
    window_.PushKeyUp(plat::VK_F1);
    plat::WinMessage m;
    while (window_.PeekMessage(&m)) VgaWin_WindowProc(m.message, m.w_param, m.l_param);
    // The key is sent in both rounds, press and release; only what happens afterwards depends on
    // the answer.
    EXPECT_EQ(SentEvents(), (std::vector<Sent>{{-99, 0x10070}, {-210, 0x10070}})) << take;
    // Help opens once for the whole keystroke: the release is not taken either, but it must not
    // open help a second time.
    EXPECT_EQ(helps, take ? 0 : 1) << take;
  }
}

}  // namespace
