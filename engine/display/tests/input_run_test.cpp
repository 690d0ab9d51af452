// The natives of keys, keyboards, mouse locations and mouse buttons run by
// compiled programs; the screen is a plain display object with its input
// record.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/display/displayobject.h"
#include "engine/display/events.h"
#include "engine/display/inputvalues.h"
#include "engine/display/keyvalue.h"
#include "engine/display/mouse.h"
#include "engine/display/palette_value.h"
#include "engine/display/vgawin.h"
#include "engine/runtime/natives.h"
#include "engine/runtime/nullvalue.h"
#include "engine/runtime/registration.h"
#include "engine/runtime/tests/run_support.h"
#include "engine/runtime/tests/test_tables.h"
#include "engine/runtime/tests/test_values.h"

namespace enginetest {
namespace {

// The test's screen and its input record.
::Kept<DisplayObject>& Screen() {
  // Kept in a function because the natives below are plain function pointers and have no way to
  // reach the fixture.
  static ::Kept<DisplayObject> screen;
  return screen;
}
ScreenInput& Input() {
  static ScreenInput input;
  return input;
}
std::uint8_t PushKeyboard(ExecutionContext*) {
  RefPtr<Thing> k(KeyboardValue_New(Screen().get()));
  return ValueStack_PushObject(k.get());
}
std::uint8_t PushMouse(ExecutionContext*) {
  RefPtr<Thing> m(MouseValue_New(Screen().get()));
  return ValueStack_PushObject(m.get());
}

std::vector<std::pair<std::int16_t, std::int32_t>>& Buttons() {
  static std::vector<std::pair<std::int16_t, std::int32_t>> b;
  return b;
}

// The Test_ names must be spelled as they are in the Natives_add calls of SetUp, as the name is
// what ties a row to its function.
constexpr RegRow kTestRows[] = {
    {RegKind::kType, "display object", 1, RegReader::kAnswersNull},
    {RegKind::kNative, "objectNew", 1},
    {RegKind::kNative, "Test_Keep", 1},
    {RegKind::kNative, "Test_PushKeyboard", 1},
    {RegKind::kNative, "Test_PushMouse", 1},
};

std::span<const RegGroup> Groups() {
  // The span returned below refers to this vector, so it has to outlive every caller; being static
  // also gives all tests the same groups.
  static const std::vector<RegGroup> kGroups = RunGroupsWith(
      {{"values", Registration_Values()}, {"test screens", kTestRows}, {"input", Registration_Input()}});
  return kGroups;
}

// Runs small compiled programs against the real input natives. A test writes its script, run loads
// and executes it, and the values that the script passed to Test_Keep are examined afterwards
// through Kept.
class InputNativesTest : public ProgramTest {
 protected:
  InputNativesTest() : program_(Groups(), RunParents(), RunOverloads()) {}
  void SetUp() override {
    ProgramTest::SetUp();
    VgaWin_resetForTesting();
    Mouse_resetForTesting();
    AddTestNatives();
    Display_registerNatives();
    Natives_add("Test_Keep", &KeepTop);
    Natives_add("Test_PushKeyboard", &PushKeyboard);
    Natives_add("Test_PushMouse", &PushMouse);
    Buttons().clear();
    // Button events are recorded here instead of being sent on, so a test can see that a refused
    // command sent none.
    Mouse_hooks().sendButton = [](std::int16_t id, std::int32_t b) { Buttons().emplace_back(id, b); };
  }
  void TearDown() override {
    ResetTestValues();
    Events_setCurrentScreen(nullptr);
    // The screen exists only if run was called, and only then was the record registered. The
    // record is unregistered and cleared while the screen it points to is still held.
    if (Screen()) ScreenInput_unregister(&Input());
    Input() = ScreenInput{};
    Screen() = nullptr;
    Events_resetForTesting();
    Mouse_resetForTesting();
    VgaWin_resetForTesting();
    ProgramTest::TearDown();
  }
  // Runs the code; answers the error that ended the program, or "".
  std::string run(const testkit::Script& s) {
    loadProgram(program_, Groups(), s);
    Screen() = new DisplayObject(Types_displayObject());
    Input().screen = Screen().get();
    ScreenInput_register(&Input());
    // Only an error raised while the program runs becomes the answer; one raised during loading
    // leaves this function as an exception.
    try {
      MainLoop_Run();
    } catch (const FatalError& e) {
      return e.text;
    }
    return "";
  }
  testkit::Script script() { return testkit::Script(program_); }

  testkit::EngineProgram program_;
};

// The mouse layer is set up after every group is bound, not while the
// natives are registered.
TEST_F(InputNativesTest, TheMouseLayerIsSetUpAfterTheGroups) {
  // a range set after the registration is replaced by the set-up
  ASSERT_TRUE(Mouse_SetRange(0, 0, 99, 99));
  // The script is empty, so no command of the program can be what changed the range.
  EXPECT_EQ(run(script()), "");
  const Rect range = Mouse_Range();
  EXPECT_EQ(range.left, 0);
  EXPECT_EQ(range.top, 0);
  EXPECT_EQ(range.right, 639);
  EXPECT_EQ(range.bottom, 479);
}

TEST_F(InputNativesTest, KeysAndButtonsFromCodeAndNumbers) {
  auto s = script();
  s.Cmd("keyFromCode").Int32(0x50070).Cmd("Test_Keep");
  s.Cmd("Number_Literal32").Int32('A').Cmd("keyFromNumber").Cmd("Test_Keep");
  s.Cmd("keySpace").Cmd("Test_Keep");
  s.Cmd("leftButton")
      .Cmd("Test_Keep")
      .Cmd("centerButton")
      .Cmd("Test_Keep")
      .Cmd("rightButton")
      .Cmd("Test_Keep");
  EXPECT_EQ(run(s), "");
  ASSERT_EQ(Kept().size(), 6u);
  // The codes pass through unchanged, whether given as a code or as a number, so 0x50070 keeps its
  // upper bits.
  const std::uint32_t codes[] = {0x50070, 'A', ' '};
  for (int i = 0; i < 3; ++i) {
    auto* k = dynamic_cast<KeyValue*>(Kept()[static_cast<std::size_t>(i)]);
    ASSERT_NE(k, nullptr) << i;
    EXPECT_EQ(k->code(), codes[i]);
  }
  for (int i = 0; i < 3; ++i) {
    auto* b = dynamic_cast<MouseButtonValue*>(Kept()[static_cast<std::size_t>(3 + i)]);
    ASSERT_NE(b, nullptr) << i;
    // Left, center and right are numbered 1, 2 and 3, in the order in which the script kept them.
    EXPECT_EQ(b->button(), i + 1);
    EXPECT_EQ(b->type(), Types_mouseButtonValue());
  }
}

TEST_F(InputNativesTest, ButtonNumbersOutsideOneToThreeAreScriptErrors) {
  for (const char* command : {"clickButton", "pressButton", "releaseButton"}) {
    for (int n : {0, 4, -1}) {
      auto s = script();
      s.Cmd("Number_Literal32").Int32(n).Cmd(command);
      EXPECT_THAT(run(s), ::testing::HasSubstr("must be 1, 2 or 3")) << command << " " << n;
      EXPECT_TRUE(Buttons().empty()) << command;
      // The program has ended with an error, so each pair of command and number gets a fresh
      // engine. Calling SetUp again also leaves the fixture ready for the TearDown that the test
      // framework makes at the end.
      TearDown();
      SetUp();
    }
  }
  auto s = script();
  s.Cmd("Number_Literal32").Int32(3).Cmd("clickButton").Cmd("Number_Literal32").Int32(2).Cmd("pressButton");
  s.Cmd("Number_Literal32").Int32(2).Cmd("releaseButton");
  EXPECT_EQ(run(s), "");
}

TEST_F(InputNativesTest, KeyAndMouseTargetsOfTheScreen) {
  auto s = script();
  // key target: set, read, released, read again
  s.Cmd("objectNew").Id(5).Cmd("Test_Keep").Cmd("Test_PushKeyboard").Cmd("setKeyTarget");
  s.Cmd("Test_PushKeyboard").Cmd("keyTarget").Cmd("Test_Keep");
  s.Cmd("Test_PushKeyboard").Cmd("releaseKeyTarget");
  s.Cmd("Test_PushKeyboard").Cmd("keyTarget").Cmd("Test_Keep");
  // mouse target
  s.Cmd("objectNew").Id(5).Cmd("Test_Keep").Cmd("Test_PushMouse").Cmd("setMouseTarget");
  s.Cmd("Test_PushMouse").Cmd("mouseTarget").Cmd("Test_Keep");
  EXPECT_EQ(run(s), "");
  // In order: the key target, the same read back, the null after its release, the mouse target,
  // and the same read back.
  ASSERT_EQ(Kept().size(), 5u);
  EXPECT_EQ(Kept()[1], Kept()[0]);
  EXPECT_EQ(Kept()[2]->type(), Types_null());
  EXPECT_EQ(Kept()[4], Kept()[3]);
  // The script's target is the one in the record registered for the screen, so the natives found
  // that record through the screen object.
  EXPECT_EQ(Input().mouseTarget.get(), Kept()[3]);
  // A released target is a null pointer in the record, while the script reads it as the null
  // value.
  EXPECT_EQ(Input().keyTarget.get(), nullptr);
}

}  // namespace
}  // namespace enginetest
