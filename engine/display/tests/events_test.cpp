// Events and When handlers, run by compiled programs: the handlers scripts
// hang on plain display objects (the screens here), the events sent to
// them, the cursor target, mouse delivery and the message pump.
#include "engine/display/events.h"

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <SDL.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/display/displayobject.h"
#include "engine/display/frame.h"
#include "engine/display/inputvalues.h"
#include "engine/display/keyboard.h"
#include "engine/display/keyvalue.h"
#include "engine/display/mouse.h"
#include "engine/display/palette_value.h"
#include "engine/display/pict.h"
#include "engine/display/rectlist.h"
#include "engine/display/render.h"
#include "engine/display/vgawin.h"
#include "engine/display/vgawin_desktop.h"
#include "engine/runtime/coordinates.h"
#include "engine/runtime/natives.h"
#include "engine/runtime/registration.h"
#include "engine/runtime/tests/run_support.h"
#include "engine/runtime/tests/test_tables.h"
#include "platform/clock.h"
#include "platform/window.h"
#include "testkit/hand_input.h"

namespace enginetest {
namespace {

using Strings = std::vector<std::string>;

// Stand-ins of the input values: a key and a mouse button with their
// number as property -217, and a mouse value naming its screen.
class FakeInput : public ThingValue {
 public:
  FakeInput(const char* kind, std::int32_t number, DisplayObject* screen = nullptr)
      : ThingValue(Types_thingValue()), kind_(kind), number_(number), screen_(screen) {}
  bool sameValue(Thing* other) override {
    auto* o = dynamic_cast<FakeInput*>(other);
    return o && o->kind_ == kind_ && o->number_ == number_;
  }
  Entry* getBuiltinProperty(std::int16_t nameId) override {
    if (nameId != -217) return ThingValue::getBuiltinProperty(nameId);
    return new Entry(new NumberValue(number_));
  }
  Thing* copy() override { return new FakeInput(*this); }
  std::string text() const { return kind_ + " " + std::to_string(number_); }
  DisplayObject* screen() const { return screen_.get(); }

 private:
  std::string kind_;
  std::int32_t number_;
  RefPtr<DisplayObject> screen_;
};

struct World {
  std::vector<Kept<DisplayObject>> objects;
  ScreenInput screen;
  bool inside = false;
  ShortPoint position{-1024, -1024};
};
World& W() {
  static World w;
  return w;
}

std::string Describe(Thing* v) {
  if (!v) return "none";
  if (auto* n = dynamic_cast<Quantity*>(v)) return std::to_string(n->integer());
  if (auto* f = dynamic_cast<FakeInput*>(v)) return f->text();
  if (auto* k = dynamic_cast<KeyValue*>(v)) return "key " + std::to_string(k->code());
  if (auto* b = dynamic_cast<MouseButtonValue*>(v)) return "button " + std::to_string(b->button());
  if (auto* c = dynamic_cast<Coordinate2D*>(v))
    return std::to_string(c->component(0) / 256) + "," + std::to_string(c->component(1) / 256);
  for (std::size_t k = 0; k < W().objects.size(); ++k)
    if (W().objects[k].get() == v) return "object " + std::to_string(k);
  if (v == System_object()) return "system";
  return "other";
}

// Ev_Object: pushes a new display object (object k of the world).
std::uint8_t NewObject(ExecutionContext*) {
  W().objects.emplace_back(new DisplayObject());
  return ValueStack_PushObject(W().objects.back().get());
}
// Ev_Note word: records the word and what the top value is.
std::uint8_t Note(ExecutionContext* c) {
  const auto tag = static_cast<std::int16_t>(c->reader().readWord());
  Entry* e = ValueStack_At(0);
  Seen().push_back(std::to_string(tag) + ":" + Describe(e ? e->value() : nullptr));
  return c->returnNothingPop1();
}
// Ev_Screen word: object k becomes the current screen.
std::uint8_t UseScreen(ExecutionContext* c) {
  const std::size_t k = c->reader().readWord();
  W().screen.screen = k < W().objects.size() ? W().objects[k].get() : nullptr;
  Events_setCurrentScreen(&W().screen);
  return c->returnNothing();
}
// Ev_Key int32 / Ev_Button int32: a key or button value.
std::uint8_t Key(ExecutionContext* c) {
  RefPtr<Thing> k(new FakeInput("key", c->reader().readInt32()));
  return ValueStack_PushObject(k.get());
}
std::uint8_t Button(ExecutionContext* c) {
  RefPtr<Thing> k(new FakeInput("button", c->reader().readInt32()));
  return ValueStack_PushObject(k.get());
}

constexpr RegRow kTestRows[] = {
    {RegKind::kType, "display object", 1, RegReader::kAnswersNull},
    {RegKind::kNative, "In_Run", 1},
    {RegKind::kNative, "Ev_Object", 1},
    {RegKind::kNative, "Ev_Note", 1},
    {RegKind::kNative, "Ev_Screen", 1},
    {RegKind::kNative, "Ev_Key", 1},
    {RegKind::kNative, "Ev_Button", 1},
    {RegKind::kNative, "Vars_Accessible", 1},
};

std::span<const RegGroup> Groups() {
  static const std::vector<RegGroup> kGroups =
      RunGroupsWith({{"event tests", kTestRows}, {"input", Registration_Input()}});
  return kGroups;
}

const std::map<std::string, std::vector<std::vector<std::string>>>& Overloads() {
  static const std::map<std::string, std::vector<std::vector<std::string>>> kOverloads = [] {
    auto o = InRunOverloads();
    for (const char* f :
         {"Events_WhenKeyDownFiltered", "Events_WhenKeyUpFiltered", "Events_WhenButtonDownFiltered",
          "Events_WhenButtonUpFiltered", "Events_WhenMouseMovedFiltered", "Events_WhenEventFiltered"})
      o[f] = {{"Thing"}};
    for (const char* f : {"keyDown", "keyUp", "keyPress"}) o[f] = {{"NumberValue"}};
    return o;
  }();
  return kOverloads;
}

class EventsTest : public ProgramTest {
 protected:
  EventsTest() : program_(Groups(), DisplayParents(), Overloads()) {}
  void SetUp() override {
    ProgramTest::SetUp();
    Seen().clear();
    W() = World();
    VgaWin_resetForTesting();
    Events_resetForTesting();
    AddTestNatives();
    Display_registerNatives();
    Events_registerNatives();
    MainLoop_hooks() = MainLoopHooks();  // the tests take the event step themselves
    Natives_add("Ev_Object", &NewObject);
    Natives_add("Ev_Note", &Note);
    Natives_add("Ev_Screen", &UseScreen);
    Natives_add("Ev_Key", &Key);
    Natives_add("Ev_Button", &Button);
    realHooks_ = Events_inputHooks();
    InputHooks& h = Events_inputHooks();
    h.newKey = [](std::uint32_t code) -> Thing* {
      return new FakeInput("key", static_cast<std::int32_t>(code));
    };
    h.newButton = [](std::int32_t n) -> Thing* { return new FakeInput("button", n); };
    h.newMouse = [](DisplayObject* screen) -> Thing* { return new FakeInput("mouse", 0, screen); };
    h.screenOfMouse = [](Thing* m) -> DisplayObject* {
      auto* f = dynamic_cast<FakeInput*>(m);
      return f ? f->screen() : nullptr;
    };
    h.mouseInside = [] { return W().inside; };
    h.mousePosition = [] { return W().position; };
  }
  void TearDown() override {
    Display_setCurrentFrame(nullptr);
    frame_ = nullptr;
    Events_setCurrentScreen(nullptr);
    ScreenInput_unregister(&W().screen);
    Events_resetForTesting();
    Events_inputHooks() = InputHooks();
    MainLoop_hooks() = MainLoopHooks();
    Mouse_resetForTesting();
    W() = World();
    VgaWin_resetForTesting();
    ProgramTest::TearDown();
  }

  testkit::Script script() { return testkit::Script(program_); }
  // `Ev_Note tag` as a block, after pushing the name.
  testkit::Script noteName(std::int16_t tag, std::int16_t nameId) {
    return script().Id(nameId).Cmd("Ev_Note").Word(static_cast<std::uint16_t>(tag));
  }
  // A block that notes its tag and the event's parameter.
  testkit::Script mark(std::int16_t tag) { return noteName(tag, kEventParameterNameId); }

  // Runs the code; answers the error that ended the program, or "".
  std::string run(const testkit::Script& s) { return runProgram(program_, Groups(), s); }
  // Runs what events started.
  std::string play() {
    return guarded([] { PlayList_Play(); });
  }
  // Object k becomes the current screen.
  static void useScreen(std::size_t k) {
    W().screen.screen = W().objects.at(k).get();
    Events_setCurrentScreen(&W().screen);
  }
  // A frame whose tree holds the object's visible children (plain display
  // objects cover the whole screen; the latest child is on top).
  void render(DisplayObject* root) {
    if (!frame_) {
      frame_ = new Frame(236, 10);
      frame_->view() = MonitorView_standard(ShortRect{0, 0, 639, 479});
      Display_setCurrentFrame(frame_.get());
    }
    Pict canvas(640, 480);
    RectList invalid;
    Display_RenderFrame(frame_.get(), root, canvas, invalid);
  }

  // The engine's window on a headless desktop, active and with the focus,
  // with the engine's mouse layer and keyboard hook; `tracked`: a cursor
  // sprite follows the pointer.
  void openWindow(plat::HeadlessWindow& window, bool tracked) {
    window.SetDesktop(640, 480);
    VgaWin_SetInstance(&window);
    VgaWin_CurrentModeQuery();
    ASSERT_TRUE(VgaWin_WindowExists());
    Events_inputHooks() = realHooks_;
    Mouse_SetPresent(true);
    Mouse_StartUp();
    Keyboard_InstallHook();
    VgaWin_SetMouseTracked(tracked);
    window.PushInput({plat::WM_ACTIVATE, plat::WA_ACTIVE, 0});
    window.PushInput({plat::WM_SETFOCUS, 0, 0});
    Events_Handle();
    ASSERT_TRUE(VgaWin_Active());
  }
  // One frame's event step, then what it started.
  void frame() {
    Events_Handle();
    EXPECT_EQ(play(), "");
  }

  testkit::EngineProgram program_;
  Kept<Frame> frame_;
  InputHooks realHooks_;  // the ones the mouse and keyboard code installs
};

// The latest When for an id wins; filters pick their key; a handler without
// filter leaves keys with Alt alone; keys nobody takes go to the system
// object, which knows only its quit key.
TEST_F(EventsTest, KeyAndButtonHandlersMatchByIdFilterAndAge) {
  testkit::Script in = script();
  in.Cmd("Events_WhenButtonDown").Block(mark(1));
  in.Cmd("Events_WhenButtonDown").Block(mark(2));
  in.Cmd("Ev_Button").Int32(3).Cmd("Events_WhenButtonUpFiltered").Block(mark(3));
  in.Cmd("Events_WhenKeyDown").Block(mark(4));
  in.Cmd("Ev_Key").Int32(0x41).Cmd("Events_WhenKeyDownFiltered").Block(mark(5));
  in.Cmd("Ev_Key").Int32(0x20041).Cmd("Events_WhenKeyUpFiltered").Block(mark(6));
  ASSERT_EQ(run(script().Cmd("Ev_Object").Cmd("In_Run").Block(in)), "");
  useScreen(0);

  struct Case {
    bool key;
    std::int16_t id;
    std::uint32_t code;
    bool handled;
    Strings seen;
  };
  const Case cases[] = {
      {false, kEventButtonDown, 1, true, {"2:button 1"}},
      {false, kEventButtonUp, 1, false, {}},  // filtered for button 3
      {false, kEventButtonUp, 3, true, {"3:button 3"}},
      {true, kEventKeyDown, 0x41, true, {"5:key 65"}},
      {true, kEventKeyDown, 0x42, true, {"4:key 66"}},
      {true, kEventKeyDown, 0x20042, false, {}},  // Alt: only a filter takes it
      {true, kEventKeyUp, 0x20041, true, {"6:key 131137"}},
      {true, kEventKeyUp, 0x41, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Seen().clear();
    if (c.key) {
      EXPECT_EQ(Events_SendKey(c.id, c.code), c.handled);
    } else {
      Events_SendMouseButton(c.id, static_cast<std::int32_t>(c.code));
    }
    EXPECT_EQ(play(), "");
    EXPECT_EQ(Seen(), c.seen);
  }

  // the system object's quit key is handled by the system itself
  EXPECT_TRUE(Events_SendKey(kEventKeyDown, 0x30073));
  EXPECT_EQ(play(), "");
  EXPECT_TRUE(System_QuitRequested());
}

// The same with the engine's own key and button values: filters made by the
// key and button commands.
TEST_F(EventsTest, TheEnginesKeyAndButtonValuesFilterHandlers) {
  Events_inputHooks() = realHooks_;
  testkit::Script in = script();
  in.Cmd("Events_WhenKeyDown").Block(mark(1));
  in.Cmd("keyFromCode").Int32(0x20041).Cmd("Events_WhenKeyDownFiltered").Block(mark(2));
  in.Cmd("rightButton").Cmd("Events_WhenButtonDownFiltered").Block(mark(3));
  ASSERT_EQ(run(script().Cmd("Ev_Object").Cmd("In_Run").Block(in).Cmd("Ev_Screen").Word(0)), "");
  EXPECT_TRUE(Events_SendKey(kEventKeyDown, 0x42));
  EXPECT_TRUE(Events_SendKey(kEventKeyDown, 0x20041));
  EXPECT_FALSE(Events_SendKey(kEventKeyDown, 0x20042));
  Events_SendMouseButton(kEventButtonDown, 1);
  Events_SendMouseButton(kEventButtonDown, 3);
  EXPECT_EQ(play(), "");
  EXPECT_EQ(Seen(), (Strings{"1:key 66", "2:key 131137", "3:button 3"}));
}

// A handler sees the event's parameter, its object, the key and the
// system object by their names; the script's own commands send keys.
TEST_F(EventsTest, HandlersSeeTheirNamesAndScriptsSendKeys) {
  testkit::Script handler = noteName(1, kEventParameterNameId);
  handler.Append(noteName(2, kEventObjectNameId))
      .Append(noteName(3, kEventKeyNameId))
      .Append(noteName(4, kSystemObjectNameId));
  testkit::Script in = script();
  in.Cmd("Events_WhenKeyUp").Block(handler);
  in.Cmd("Events_WhenEvent").Id(kEventKeyDown).Block(mark(5));
  testkit::Script s = script();
  s.Cmd("Ev_Object").Cmd("In_Run").Block(in).Cmd("Ev_Screen").Word(0);
  s.Cmd("Test_Int").Int32(0x61).Cmd("keyPress");
  EXPECT_EQ(run(s), "");
  EXPECT_EQ(Seen(), (Strings{"5:key 97", "1:key 97", "2:object 0", "3:key 97", "4:system"}));
}

// The system object takes When handlers like a display object (keys that
// no screen takes reach it), and a handler's object is accessible to its
// code.
TEST_F(EventsTest, TheSystemObjectTakesWhenHandlersAndHandlersReachTheirObject) {
  testkit::Script accessible = script();
  accessible.Cmd("Vars_Accessible").Word(std::uint16_t(program_.Type("display object") & 0x7FFF));
  accessible.Cmd("Ev_Note").Word(2);
  testkit::Script onObject = script();
  onObject.Cmd("Events_WhenKeyUp").Block(accessible);
  testkit::Script onSystem = script();
  onSystem.Cmd("Events_WhenKeyDown").Block(noteName(1, kEventObjectNameId));
  testkit::Script s = script();
  s.Id(kSystemObjectNameId).Cmd("In_Run").Block(onSystem);
  s.Cmd("Ev_Object").Cmd("In_Run").Block(onObject).Cmd("Ev_Screen").Word(0);
  s.Cmd("Test_Int").Int32(0x61).Cmd("keyPress");
  EXPECT_EQ(run(s), "");
  EXPECT_EQ(Seen(), (Strings{"1:system", "2:object 0"}));
}

// A handler's names: its bindings, then its object and the containers up
// the object's ownership chain, then the last object itself by the name of
// its entry, then the system object.
TEST_F(EventsTest, HandlerNamesResolveUpTheOwnershipChain) {
  const std::int16_t inner = program_.Name("inner");
  const std::int16_t shared = program_.Name("shared");
  const std::int16_t nowhere = program_.Name("nowhere");
  ASSERT_EQ(run(script().Cmd("Ev_Object").Cmd("Ev_Object")), "");
  DisplayObject* root = W().objects[0].get();
  DisplayObject* child = W().objects[1].get();
  root->appendEntry(new Entry(child, inner));
  RefPtr<Thing> value(new NumberValue(7));
  root->appendEntry(new Entry(value.get(), shared));
  RefPtr<WhenHandlerContext> context(new WhenHandlerContext(nullptr, child));
  RefPtr<Thing> bound(new NumberValue(8));
  context->bindName(shared, bound.get());

  ASSERT_NE(context->resolveName(shared), nullptr);
  EXPECT_EQ(context->resolveName(shared)->value(), bound.get());  // the binding first
  context = new WhenHandlerContext(nullptr, child);
  ASSERT_NE(context->resolveName(shared), nullptr);
  EXPECT_EQ(context->resolveName(shared)->value(), value.get());  // from the container
  ASSERT_NE(context->resolveName(inner), nullptr);
  EXPECT_EQ(context->resolveName(inner)->value(), child);
  Entry* top = context->resolveName(root->type()->nameId());  // the chain's end by its class
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top->value(), root);
  EXPECT_EQ(context->resolveName(kSystemObjectNameId), System_entry());
  EXPECT_EQ(context->resolveName(nowhere), nullptr);
  EXPECT_EQ(context->resolveName(0), nullptr);
}

TEST_F(EventsTest, WhenOutsideAnInCommandOrObjectIsAScriptError) {
  struct Case {
    testkit::Script code;
    const char* error;
  };
  testkit::Script onNumber = script();
  onNumber.Cmd("Test_Int").Int32(4).Cmd("In_Run").Block(script().Cmd("Events_WhenEnter").Block(mark(1)));
  const Case cases[] = {
      {script().Cmd("Events_WhenButtonDown").Block(mark(1)), "'When' must be within an 'In' command"},
      {onNumber, "'When' must be within an object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_THAT(run(c.code), ::testing::HasSubstr(c.error));
    TearDown();
    SetUp();
  }
}

// Blocked events are dropped (keys count as handled); the block of a frame
// ends with the frame's event step.
TEST_F(EventsTest, BlockedEventsAreDropped) {
  testkit::Script in = script();
  in.Cmd("Events_WhenKeyDown").Block(mark(1)).Cmd("Events_WhenButtonDown").Block(mark(2));
  testkit::Script s = script();
  s.Cmd("Ev_Object").Cmd("In_Run").Block(in).Cmd("Ev_Screen").Word(0);
  s.Cmd("blockEvents").Cmd("Test_Int").Int32(65).Cmd("keyDown");
  s.Cmd("unblockEvents").Cmd("Test_Int").Int32(66).Cmd("keyDown");
  s.Cmd("blockCursorEvents").Cmd("Test_Int").Int32(67).Cmd("keyDown");
  ASSERT_EQ(run(s), "");
  // blockEvents blocks this frame too: unblocking lifts only the lasting block
  EXPECT_EQ(Seen(), Strings{});

  Seen().clear();
  EXPECT_TRUE(Events_SendKey(kEventKeyDown, 0x44));
  Events_SendMouseButton(kEventButtonDown, 1);
  Events_Handle();  // no window: nothing to pump; the frame's block ends
  EXPECT_TRUE(Events_SendKey(kEventKeyDown, 0x45));
  Events_SendMouseButton(kEventButtonDown, 1);
  EXPECT_EQ(play(), "");
  EXPECT_EQ(Seen(), (Strings{"1:key 69", "2:button 1"}));
}

// A handler that blocks events stops the handlers the same frame's other
// events started, before they run a step; cursor-only blocking as well.
// The next frame's events reach their handlers again unless the block
// lasts.
TEST_F(EventsTest, BlockingInAHandlerStopsTheFramesOtherEventHandlers) {
  struct Case {
    const char* block;
    Strings nextFrame;
  };
  const Case cases[] = {
      {"blockEvents", {}},
      {"blockCursorEvents", {"2:key 66"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.block);
    testkit::Script blocker = script().Cmd(c.block);
    blocker.Append(mark(1));
    testkit::Script in = script();
    in.Cmd("Events_WhenKeyDown").Block(mark(2));
    in.Cmd("Ev_Key").Int32(0x41).Cmd("Events_WhenKeyDownFiltered").Block(blocker);
    in.Cmd("Events_WhenButtonDown").Block(mark(3));
    in.Cmd("Events_WhenMouseMoved").Block(noteName(4, kEventMovementNameId));
    ASSERT_EQ(run(script().Cmd("Ev_Object").Cmd("In_Run").Block(in)), "");
    useScreen(0);
    W().inside = true;
    W().position = ShortPoint{10, 20};

    Seen().clear();
    EXPECT_TRUE(Events_SendKey(kEventKeyDown, 0x41));
    EXPECT_TRUE(Events_SendKey(kEventKeyDown, 0x42));
    Events_SendMouseButton(kEventButtonDown, 1);
    Events_DeliverMouse();
    EXPECT_EQ(play(), "");
    EXPECT_EQ(Seen(), Strings{"1:key 65"});

    Seen().clear();
    Events_Handle();  // no window to pump; the frame's block ends
    Events_SendKey(kEventKeyDown, 0x42);
    EXPECT_EQ(play(), "");
    EXPECT_EQ(Seen(), c.nextFrame);
    TearDown();
    SetUp();
  }
}

// Cursor enter and leave handlers are not started by an event: a key
// handler's block leaves the same frame's enter handler running, and an
// enter handler's block stops the frame's key handler.
TEST_F(EventsTest, CursorHandlersAreNotStoppedByTheFramesBlock) {
  struct Case {
    const char* what;
    bool enterBlocks;
    std::uint32_t key;
    Strings seen;
  };
  const Case cases[] = {
      {"a key handler blocks", false, 0x41, {"1:key 65", "3:object 0"}},
      {"the enter handler blocks", true, 0x42, {"1:object 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::Script blocker = script().Cmd("blockEvents");
    blocker.Append(mark(1));
    testkit::Script keys = script();
    keys.Cmd("Events_WhenKeyDown").Block(mark(2));
    if (!c.enterBlocks) keys.Cmd("Ev_Key").Int32(0x41).Cmd("Events_WhenKeyDownFiltered").Block(blocker);
    testkit::Script target = script();
    target.Cmd("Events_WhenEnter").Block(c.enterBlocks ? blocker : mark(3));
    testkit::Script s = script();
    s.Cmd("Ev_Object").Cmd("In_Run").Block(keys);    // the screen, object 0
    s.Cmd("Ev_Object").Cmd("In_Run").Block(target);  // object 1
    ASSERT_EQ(run(s), "");
    DisplayObject* root = W().objects[0].get();
    root->appendEntry(new Entry(W().objects[1].get()));
    render(root);
    useScreen(0);
    W().inside = true;
    W().position = {100, 100};
    Events_DeliverMouse();
    ASSERT_EQ(play(), "");
    Seen().clear();
    {
      Kept<Thing> mouse(new FakeInput("mouse", 0, root));  // held across play()
      if (c.enterBlocks) Events_FindCursorTarget(mouse.get(), W().position);
      EXPECT_TRUE(Events_SendKey(kEventKeyDown, c.key));
      if (!c.enterBlocks) Events_FindCursorTarget(mouse.get(), W().position);
      EXPECT_EQ(play(), "");
    }
    EXPECT_EQ(Seen(), c.seen);
    TearDown();
    SetUp();
  }
}

// The cursor target: -40 on entry (else -41), -206 on leaving; the object
// that moves away while the mouse rests is left within 500 ms.
TEST_F(EventsTest, CursorEntersAndLeavesObjects) {
  plat::FakeClock clock(1000);
  plat::ScopedClock use(clock);
  testkit::Script a = script();
  a.Cmd("Events_WhenEnter").Block(mark(1)).Cmd("Events_WhenLeave").Block(mark(2));
  a.Cmd("Events_WhenButtonDown").Block(noteName(5, kEventPointNameId));
  testkit::Script b = script();
  b.Cmd("Events_WhenEnterFallback").Block(mark(3)).Cmd("Events_WhenLeave").Block(mark(4));
  testkit::Script s = script();
  s.Cmd("Ev_Object").Cmd("Ev_Note").Word(0);  // the screen, object 0
  s.Cmd("Ev_Object").Cmd("In_Run").Block(a);  // object 1
  s.Cmd("Ev_Object").Cmd("In_Run").Block(b);  // object 2, on top
  ASSERT_EQ(run(s), "");
  DisplayObject* root = W().objects[0].get();
  DisplayObject* one = W().objects[1].get();
  DisplayObject* two = W().objects[2].get();
  root->appendEntry(new Entry(one));
  root->appendEntry(new Entry(two));
  render(root);
  useScreen(0);
  W().inside = true;
  W().position = {100, 100};
  Seen().clear();

  Events_DeliverMouse();                               // the mouse becomes active; no one takes -128
  Kept<Thing> mouse(new FakeInput("mouse", 0, root));  // held across play()
  Events_FindCursorTarget(mouse.get(), W().position);
  EXPECT_EQ(play(), "");
  EXPECT_EQ(Seen(), Strings{"3:object 0"});
  EXPECT_EQ(Events_cursorTarget(), two);

  // the top object goes away while the mouse rests
  two->setVisible(false);
  render(root);
  Seen().clear();
  clock.Advance(200);
  Events_DeliverMouse();
  EXPECT_EQ(play(), "");
  EXPECT_EQ(Seen(), Strings{});
  clock.Advance(300);
  Events_DeliverMouse();
  EXPECT_EQ(play(), "");
  EXPECT_EQ(Seen(), (Strings{"4:object 0", "1:object 0"}));
  EXPECT_EQ(Events_cursorTarget(), one);

  // no mouse value: the target is left and none follows
  Seen().clear();
  Events_FindCursorTarget(nullptr, W().position);
  EXPECT_EQ(play(), "");
  EXPECT_EQ(Seen(), Strings{"2:object 0"});
  EXPECT_EQ(Events_cursorTarget(), nullptr);

  // the object at a point that takes a click, with the point bound
  Seen().clear();
  RefPtr<ExecutionContext> found;
  ASSERT_TRUE(Events_ObjectAtPoint(kEventButtonDown, &found, ShortPoint{30, 40}));
  Event_RunHandler(EventRecord{}, found.get(), true);
  const Kept<ExecutionContext> ran(found.get());  // found is held across play()
  EXPECT_EQ(play(), "");
  EXPECT_EQ(Seen(), Strings{"5:30,40"});
  one->setVisible(false);
  render(root);
  EXPECT_FALSE(Events_ObjectAtPoint(kEventButtonDown, &found, ShortPoint{30, 40}));
  EXPECT_FALSE(found);
}

// The screen's mouse target holds the cursor: it is the cursor target
// wherever the pointer is (the object under it is not entered); once
// released, the object under the pointer is the target again.
TEST_F(EventsTest, TheScreensMouseTargetHoldsTheCursor) {
  testkit::Script a = script();
  a.Cmd("Events_WhenEnter").Block(mark(1)).Cmd("Events_WhenLeave").Block(mark(2));
  testkit::Script b = script();
  b.Cmd("Events_WhenEnter").Block(mark(3)).Cmd("Events_WhenLeave").Block(mark(4));
  testkit::Script s = script();
  s.Cmd("Ev_Object").Cmd("Ev_Note").Word(0);  // the screen, object 0
  s.Cmd("Ev_Object").Cmd("In_Run").Block(a);  // object 1, not shown
  s.Cmd("Ev_Object").Cmd("In_Run").Block(b);  // object 2, over the whole screen
  ASSERT_EQ(run(s), "");
  DisplayObject* root = W().objects[0].get();
  DisplayObject* one = W().objects[1].get();
  DisplayObject* two = W().objects[2].get();
  root->appendEntry(new Entry(two));
  render(root);
  useScreen(0);
  W().inside = true;
  W().position = {100, 100};
  Events_DeliverMouse();  // the mouse becomes active
  EXPECT_EQ(play(), "");
  Kept<Thing> mouse(new FakeInput("mouse", 0, root));  // held across play()

  W().screen.mouseTarget = one;
  Seen().clear();
  Events_FindCursorTarget(mouse.get(), W().position);
  EXPECT_EQ(play(), "");
  EXPECT_EQ(Seen(), Strings{"1:object 0"});
  EXPECT_EQ(Events_cursorTarget(), one);

  W().screen.mouseTarget = nullptr;
  Seen().clear();
  Events_FindCursorTarget(mouse.get(), W().position);
  EXPECT_EQ(play(), "");
  EXPECT_EQ(Seen(), (Strings{"2:object 0", "3:object 0"}));
  EXPECT_EQ(Events_cursorTarget(), two);
}

// Mouse delivery: the movement since the last delivery (zero right after
// the mouse came in), nothing while it rests, -127 when it leaves the
// display and -129 when it comes back.
TEST_F(EventsTest, MouseMovementAndPresenceAreDelivered) {
  plat::FakeClock clock(1000);
  plat::ScopedClock use(clock);
  testkit::Script moved = noteName(1, kEventMovementNameId);
  testkit::Script in = script();
  in.Cmd("Events_WhenMouseMoved").Block(moved);
  in.Cmd("Events_WhenEvent").Id(kEventMouseLeft).Block(noteName(2, kEventMouseNameId));
  in.Cmd("Events_WhenEvent").Id(kEventMouseEntered).Block(noteName(3, kEventMouseNameId));
  ASSERT_EQ(run(script().Cmd("Ev_Object").Cmd("In_Run").Block(in)), "");
  useScreen(0);

  struct Step {
    bool inside;
    ShortPoint at;
    Strings seen;
  };
  const Step steps[] = {
      {false, {-1024, -1024}, {"2:mouse 0"}},  // a new screen, the mouse outside
      {true, {10, 20}, {"3:mouse 0", "1:0,0"}},
      {true, {13, 16}, {"1:3,-4"}},
      {true, {13, 16}, {}},
      {false, {13, 16}, {"2:mouse 0"}},
      {false, {50, 50}, {}},
      {true, {60, 50}, {"3:mouse 0", "1:0,0"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.at.x);
    Seen().clear();
    W().inside = step.inside;
    W().position = step.at;
    Events_DeliverMouse();
    EXPECT_EQ(play(), "");
    EXPECT_EQ(Seen(), step.seen);
  }
  EXPECT_EQ(W().screen.mousePixels, (ShortPoint{60, 50}));
  EXPECT_EQ(W().screen.mouse, (Point{60 * 256, 50 * 256}));
}

// A click through the mouse layer: the movement to the click's point is
// delivered before the button.
TEST_F(EventsTest, AClickDeliversTheMovementFirst) {
  Events_inputHooks() = realHooks_;
  testkit::Script in = script();
  in.Cmd("Events_WhenMouseMoved").Block(noteName(1, kEventMovementNameId));
  in.Cmd("Events_WhenButtonDown").Block(mark(2));
  ASSERT_EQ(run(script().Cmd("Ev_Object").Cmd("In_Run").Block(in).Cmd("Ev_Screen").Word(0)), "");
  Mouse_SetPresent(true);
  Mouse_StartUp();
  mouseMessageHook(kMsgCaptureStart, 0, 0);
  ASSERT_TRUE(Mouse_Inside());
  Seen().clear();
  mouseMessageHook(plat::WM_LBUTTONDOWN, plat::MK_LBUTTON, plat::MakePointParam(100, 100));
  mouseMessageHook(plat::WM_LBUTTONUP, 0, plat::MakePointParam(100, 100));
  mouseMessageHook(plat::WM_LBUTTONDOWN, plat::MK_LBUTTON, plat::MakePointParam(104, 98));
  EXPECT_EQ(play(), "");
  EXPECT_EQ(Seen(), (Strings{"1:0,0", "2:button 1", "1:4,2", "2:button 1"}));
}

// A held pointer that leaves the hold rectangle is put back at the centre
// as delivered already: the next frame reports no movement, and later
// moves count from the centre.
TEST_F(EventsTest, AHeldPointerReturnsToTheCentreWithoutAMovement) {
  Events_inputHooks() = realHooks_;
  testkit::Script in = script();
  in.Cmd("Events_WhenMouseMoved").Block(noteName(1, kEventMovementNameId));
  ASSERT_EQ(run(script().Cmd("Ev_Object").Cmd("In_Run").Block(in).Cmd("Ev_Screen").Word(0)), "");
  Mouse_SetPresent(true);
  Mouse_StartUp();
  mouseMessageHook(kMsgCaptureStart, 0, 0);
  ASSERT_TRUE(Mouse_Inside());
  struct Step {
    int x, y;  // client point; (-1, -1): the pointer is held instead
    Strings seen;
  };
  const Step steps[] = {
      {600, 400, {"1:0,0"}},   // engine (600, 79), outside the hold rectangle
      {610, 400, {"1:10,0"}},  //
      {-1, -1, {}},            // back at (320, 240), delivered already
      {330, 234, {"1:10,5"}},  // engine (330, 245): from the centre
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.x);
    Seen().clear();
    if (step.x < 0) {
      Mouse_HoldPointer(W().objects.at(0).get());
      ASSERT_EQ(Mouse_EnginePosition(), kPointerCentre);
    } else {
      mouseMessageHook(plat::WM_MOUSEMOVE, 0, plat::MakePointParam(step.x, step.y));
    }
    Events_DeliverMouse();
    EXPECT_EQ(play(), "");
    EXPECT_EQ(Seen(), step.seen);
  }
}

// ---- input as a hand makes it ---------------------------------------------------------

using Hand = testkit::Hand;

// Clicks, drags and buttons held together, queued in one long frame, reach
// scripts in the order the hand made them: one press and one release per
// click, each at its own point, every button held while another is used.
TEST_F(EventsTest, AHandsButtonsReachScriptsInTheOrderMade) {
  plat::FakeClock clock(1000);
  plat::ScopedClock use(clock);
  testkit::Script in = script();
  in.Cmd("Events_WhenMouseMoved").Block(noteName(3, kEventMovementNameId));
  in.Cmd("Events_WhenButtonDown").Block(mark(1));
  in.Cmd("Events_WhenButtonUp").Block(mark(2));
  ASSERT_EQ(run(script().Cmd("Ev_Object").Cmd("In_Run").Block(in).Cmd("Ev_Screen").Word(0)), "");
  plat::HeadlessWindow window;
  openWindow(window, true);
  Hand hand(window);
  struct Case {
    const char* what;
    std::function<void(Hand&)> act;
    Strings seen;  // movements in pixels with y upward
    ShortPoint end;
  };
  const Case cases[] = {
      {"a click with a short drag, then a move",
       [](Hand& h) {
         h.MoveTo(105, 100);
         h.Press(Hand::kLeft);
         h.MoveTo(110, 100);
         h.Release(Hand::kLeft);
         h.MoveTo(150, 120);
       },
       {"3:5,0", "1:button 1", "3:5,0", "2:button 1", "3:40,-20"},
       {150, 359}},
      {"the right held, the left clicked",
       [](Hand& h) {
         h.Press(Hand::kRight);
         h.Click(Hand::kLeft);
         h.MoveTo(110, 100);
         h.Release(Hand::kRight);
       },
       {"1:button 3", "1:button 1", "2:button 1", "3:10,0", "2:button 3"},
       {110, 379}},
      {"a left drag while the right is clicked",
       [](Hand& h) {
         h.Press(Hand::kLeft);
         h.MoveTo(120, 100);
         h.Click(Hand::kRight);
         h.MoveTo(130, 100);
         h.Release(Hand::kLeft);
       },
       {"1:button 1", "3:20,0", "1:button 3", "2:button 3", "3:10,0", "2:button 1"},
       {130, 379}},
      {"the middle held over a left click",
       [](Hand& h) {
         h.Press(Hand::kMiddle);
         h.MoveTo(101, 100);
         h.Click(Hand::kLeft);
         h.MoveTo(102, 100);
         h.Release(Hand::kMiddle);
       },
       {"1:button 2", "3:1,0", "1:button 1", "2:button 1", "3:1,0", "2:button 2"},
       {102, 379}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hand.MoveTo(100, 100);  // each case starts at rest there
    clock.Advance(40);
    frame();
    Seen().clear();
    c.act(hand);
    clock.Advance(40);  // a long frame: the pointer moves queued in it are due
    frame();
    EXPECT_EQ(Seen(), c.seen);
    EXPECT_EQ(Mouse_EnginePosition(), c.end);
    EXPECT_EQ(Mouse_ButtonBits(), 0u);
  }
}

// A button let go outside the display, while a cursor sprite follows the
// pointer, is released where the pointer left the display's edge, whether
// the pointer went out before or with the release.
TEST_F(EventsTest, AButtonLetGoOutsideTheDisplayIsReleased) {
  testkit::Script in = script();
  in.Cmd("Events_WhenButtonDown").Block(mark(1));
  in.Cmd("Events_WhenButtonUp").Block(mark(2));
  ASSERT_EQ(run(script().Cmd("Ev_Object").Cmd("In_Run").Block(in).Cmd("Ev_Screen").Word(0)), "");
  plat::HeadlessWindow window;
  openWindow(window, true);
  Hand hand(window);
  struct Case {
    const char* what;
    int button;
    std::function<void(Hand&, int)> out;
    Strings seen;
    ShortPoint end;
  };
  const Case cases[] = {
      {"dragged out to the right, then let go",
       Hand::kLeft,
       [](Hand& h, int b) {
         h.MoveTo(700, 100);
         h.Release(b);
       },
       {"1:button 1", "2:button 1"},
       {639, 379}},
      {"let go below the display at once",
       Hand::kRight,
       [](Hand& h, int b) { h.Release(b, 100, 900); },
       {"1:button 3", "2:button 3"},
       {100, 0}},
      {"dragged out to the left in a frame, let go in the next",
       Hand::kLeft,
       [this](Hand& h, int b) {
         h.MoveTo(-30, 50);
         frame();
         h.Release(b);
       },
       {"1:button 1", "2:button 1"},
       {0, 429}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hand.MoveTo(100, 100);
    frame();
    Seen().clear();
    hand.Press(c.button);
    c.out(hand, c.button);
    frame();
    EXPECT_EQ(Seen(), c.seen);
    EXPECT_EQ(Mouse_ButtonBits(), 0u);
    EXPECT_EQ(Mouse_EnginePosition(), c.end);
    EXPECT_FALSE(VgaWin_Captured());
  }
}

// The object the pointer rests over is left when the pointer moves on (the
// screen takes no movement) and when it leaves the display: enters and
// leaves alternate.
TEST_F(EventsTest, EveryCursorEnterIsFollowedByOneLeave) {
  plat::FakeClock clock(1000);
  plat::ScopedClock use(clock);
  testkit::Script a = script();
  a.Cmd("Events_WhenEnter").Block(mark(1)).Cmd("Events_WhenLeave").Block(mark(2));
  testkit::Script s = script();
  s.Cmd("Ev_Object").Cmd("Ev_Note").Word(0);  // the screen: no movement handler
  s.Cmd("Ev_Object").Cmd("In_Run").Block(a);  // object 1 over the whole screen
  ASSERT_EQ(run(s), "");
  DisplayObject* root = W().objects[0].get();
  root->appendEntry(new Entry(W().objects[1].get()));
  render(root);
  useScreen(0);
  plat::HeadlessWindow window;
  openWindow(window, true);
  Hand hand(window);
  struct Step {
    const char* what;
    int x, y;  // where the pointer goes; -1: it rests
    int ms;    // the time the frame takes
    Strings seen;
  };
  const Step steps[] = {
      {"comes in", 100, 100, 40, {}},
      {"rests", -1, -1, 600, {"1:object 0"}},
      {"moves on", 120, 100, 40, {"2:object 0"}},
      {"moves on again", 130, 100, 40, {}},
      {"rests again", -1, -1, 600, {"1:object 0"}},
      {"rests on", -1, -1, 600, {}},
      {"leaves the display", 700, 100, 40, {"2:object 0"}},
      {"comes back", 100, 100, 40, {}},
      {"rests once more", -1, -1, 600, {"1:object 0"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.x >= 0) hand.MoveTo(step.x, step.y);
    clock.Advance(static_cast<std::uint32_t>(step.ms));
    Seen().clear();
    frame();
    EXPECT_EQ(Seen(), step.seen);
  }
  EXPECT_EQ(Events_cursorTarget(), W().objects[1].get());
}

// "Is this key down" answers for the key a press sent while that key is
// held: small letters and punctuation included, and no other key's code.
TEST_F(EventsTest, AKeyReadsAsDownWhileTheKeyThatSentItIsHeld) {
  ASSERT_EQ(run(script().Cmd("Ev_Object").Cmd("Ev_Note").Word(0)), "");  // the keys go to this screen
  useScreen(0);
  plat::HeadlessWindow window;
  openWindow(window, false);
  Hand hand(window);
  constexpr std::uint32_t kVirtual = 0x10000;
  struct Case {
    const char* what;
    int key;
    const char* text;
    std::vector<std::uint32_t> down;  // while held
    std::vector<std::uint32_t> up;    // while held too
  };
  const Case cases[] = {
      {"A typing a", SDLK_a, "a", {'a', 'A'}, {'b', 'B', '.', '-'}},
      {"Delete", SDLK_DELETE, "", {kVirtual | plat::VK_DELETE}, {'.', 'a'}},
      {"Insert", SDLK_INSERT, "", {kVirtual | plat::VK_INSERT}, {'-', 'a'}},
      {"keypad 1 typing 1", SDLK_KP_1, "1", {'1'}, {'a', 'A'}},
      {"the full stop", SDLK_PERIOD, ".", {'.'}, {kVirtual | plat::VK_DELETE, 'a'}},
      {"the minus", SDLK_MINUS, "-", {'-'}, {kVirtual | plat::VK_INSERT}},
      {"7 typing 7", SDLK_7, "7", {'7'}, {'a'}},
      {"E typing e acute", SDLK_e, "\xC3\xA9", {0xE9}, {'e', 'i'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hand.KeyDown(c.key, c.text);
    frame();
    for (std::uint32_t code : c.down) EXPECT_TRUE(Keyboard_codeDown(code)) << code;
    for (std::uint32_t code : c.up) EXPECT_FALSE(Keyboard_codeDown(code)) << code;
    hand.KeyUp(c.key);
    frame();
    for (std::uint32_t code : c.down) EXPECT_FALSE(Keyboard_codeDown(code)) << code << " after the release";
  }
}

// A burst of key presses in one frame, more than the pool could keep
// handlers for at once, sent by a script in one turn or queued by the
// window: every key reaches the handlers, in order, over as many frames as
// it needs.
TEST_F(EventsTest, KeyBurstsInOneFrameReachScriptsInOrder) {
  constexpr int kPresses = 1500;
  const auto letter = [](int i) { return static_cast<char>('a' + i % 26); };
  Strings expected;
  for (int i = 0; i < kPresses; ++i) {
    expected.push_back("1:key " + std::to_string(letter(i)));
    expected.push_back("2:key " + std::to_string(letter(i)));
  }
  // the frames it takes until every key was handled
  const auto framesUntilAllSeen = [&] {
    int frames = 0;
    while (Seen().size() < expected.size() && frames < 1000) {
      ++frames;
      Events_Handle();
      EXPECT_EQ(play(), "") << "frame " << frames;
    }
    return frames;
  };
  testkit::Script in = script();
  in.Cmd("Events_WhenKeyDown").Block(mark(1));
  in.Cmd("Events_WhenKeyUp").Block(mark(2));
  testkit::Script s = script();
  s.Cmd("Ev_Object").Cmd("In_Run").Block(in).Cmd("Ev_Screen").Word(0);
  for (int i = 0; i < kPresses; ++i) s.Cmd("Test_Int").Int32(letter(i)).Cmd("keyPress");
  ASSERT_EQ(run(s), "");
  EXPECT_GT(framesUntilAllSeen(), 1) << "sent by a script";
  EXPECT_EQ(Seen(), expected);

  plat::HeadlessWindow window;
  openWindow(window, false);
  Hand hand(window);
  for (int i = 0; i < kPresses; ++i) {
    hand.KeyDown(SDLK_a + i % 26, std::string(1, letter(i)));
    hand.KeyUp(SDLK_a + i % 26);
  }
  Seen().clear();
  EXPECT_GT(framesUntilAllSeen(), 1) << "queued by the window";
  EXPECT_EQ(Seen(), expected);
}

// A script that keeps more keys waiting than the frames take (each press
// it handles sends two more) still lets the user close the window: the
// close request does not wait behind the keys.
TEST_F(EventsTest, AKeyFloodThatNeverEndsStillLetsTheWindowClose) {
  testkit::Script twoMore = script();
  twoMore.Cmd("Test_Int").Int32('a').Cmd("keyPress").Cmd("Test_Int").Int32('b').Cmd("keyPress");
  testkit::Script in = script();
  in.Cmd("Events_WhenKeyDown").Block(twoMore);
  ASSERT_EQ(run(script().Cmd("Ev_Object").Cmd("In_Run").Block(in).Cmd("Ev_Screen").Word(0)), "");
  plat::HeadlessWindow window;
  openWindow(window, false);
  VgaWin_hooks().defaultProc = &VgaWinDesktop_DefaultProc;
  testkit::Hand(window).KeyDown(SDLK_SPACE, " ");
  for (int i = 0; i < 5; ++i) frame();
  ASSERT_FALSE(System_QuitRequested());
  SDL_Event quit{};
  quit.type = SDL_QUIT;  // the window closed, or the program told to end
  for (const plat::WinMessage& m : plat::TranslateSdlEvent(quit)) window.PushInput(m);
  int frames = 0;
  while (!System_QuitRequested() && frames < 20) {
    ++frames;
    frame();
  }
  EXPECT_TRUE(System_QuitRequested());
  EXPECT_LE(frames, 1);
}

// The pump: five inactive frames, then it waits for messages until the
// window is active again; a close while it waits still quits.
TEST_F(EventsTest, AnInactiveWindowStopsPollingAfterFiveFrames) {
  plat::HeadlessWindow window;
  window.SetDesktop(640, 480);
  VgaWin_SetInstance(&window);
  VgaWin_CurrentModeQuery();
  ASSERT_TRUE(VgaWin_WindowExists());
  int stops = 0;
  static int* s_stops = nullptr;
  s_stops = &stops;
  VgaWin_hooks().stopMedia = [] { ++*s_stops; };

  // a window that was never active is polled on (nothing would activate it)
  for (int frame = 0; frame < 6; ++frame) Events_Handle();
  EXPECT_EQ(Events_inactivityCounter(), 5);
  EXPECT_EQ(stops, 0);

  window.PushInput({plat::WM_ACTIVATE, plat::WA_ACTIVE, 0});
  Events_Handle();
  ASSERT_TRUE(VgaWin_Active());
  EXPECT_EQ(Events_inactivityCounter(), 5);
  window.PushInput({plat::WM_ACTIVATE, plat::WA_INACTIVE, 0});
  Events_Handle();
  ASSERT_FALSE(VgaWin_Active());
  for (int frame = 1; frame <= 4; ++frame) {
    Events_Handle();
    EXPECT_EQ(Events_inactivityCounter(), 5 - frame);
  }
  EXPECT_EQ(stops, 0);
  // the fifth frame waits: the messages up to the activation are handled
  window.PushInput({plat::WM_MOUSEMOVE, 0, plat::MakePointParam(5, 5)});
  window.PushInput({plat::WM_ACTIVATE, plat::WA_ACTIVE, 0});
  Events_Handle();
  EXPECT_EQ(stops, 1);
  EXPECT_TRUE(VgaWin_Active());
  EXPECT_EQ(Events_inactivityCounter(), 5);
  EXPECT_FALSE(System_QuitRequested());

  // inactive again; after five frames a close ends the wait and quits
  window.PushInput({plat::WM_ACTIVATE, plat::WA_INACTIVE, 0});
  for (int frame = 0; frame < 5; ++frame) Events_Handle();
  EXPECT_EQ(Events_inactivityCounter(), 1);
  window.PushInput({plat::WM_CLOSE, 0, 0});
  Events_setIdleWaitLimit(3);
  Events_Handle();
  EXPECT_EQ(stops, 2);
  EXPECT_EQ(Events_inactivityCounter(), 0);
  EXPECT_TRUE(System_QuitRequested());
  EXPECT_FALSE(VgaWin_Active());
  s_stops = nullptr;
}

// Closing the window through the system menu (what SDL makes of SIGTERM
// and SIGINT) destroys it; the quit message the destruction posts still
// ends the run although the window is gone.
TEST_F(EventsTest, AClosedWindowsQuitMessageEndsTheRun) {
  plat::HeadlessWindow window;
  window.SetDesktop(640, 480);
  VgaWin_SetInstance(&window);
  VgaWin_CurrentModeQuery();
  ASSERT_TRUE(VgaWin_WindowExists());
  VgaWin_hooks().defaultProc = &VgaWinDesktop_DefaultProc;
  window.PushInput({plat::WM_SYSCOMMAND, plat::SC_CLOSE, 0});
  Events_Handle();
  EXPECT_FALSE(VgaWin_WindowExists());
  EXPECT_TRUE(System_QuitRequested());
}

}  // namespace
}  // namespace enginetest
