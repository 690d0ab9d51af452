// The display window's natives run by compiled programs.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/display/displayobject.h"
#include "engine/display/palette_value.h"
#include "engine/display/vgawin.h"
#include "engine/runtime/natives.h"
#include "engine/runtime/registration.h"
#include "engine/runtime/tests/run_support.h"
#include "platform/window.h"

namespace enginetest {
namespace {

// Keeps the top value (the test looks at it after the run).
RefPtr<Thing>& Kept() {
  static RefPtr<Thing> kept;
  return kept;
}
std::uint8_t Keep(ExecutionContext*) {
  Entry* e = ValueStack_At(0);
  Kept() = e ? e->value() : nullptr;
  return 0;
}

std::uint8_t PushKept(ExecutionContext*) { return ValueStack_PushObject(Kept().get()); }

constexpr RegRow kWindowRows[] = {
    {RegKind::kType, "display object", 1, RegReader::kAnswersNull},
    {RegKind::kNative, "objectNew", 1},
    {RegKind::kNative, "objectShow", 1},
    {RegKind::kNative, "objectHide", 1},
    {RegKind::kNative, "Test_Keep", 1},
    {RegKind::kNative, "Test_PushKept", 1},
    {RegKind::kNative, "blitOutlineOn", 1},
    {RegKind::kNative, "blitOutlineOff", 1},
    {RegKind::kNative, "blitOutlineSet", 1},
    {RegKind::kNative, "blitOutlineHoldTime", 1},
    {RegKind::kNative, "paletteSettleTime", 1},
    {RegKind::kNative, "kidProofOn", 1},
    {RegKind::kNative, "kidProofOff", 1},
    {RegKind::kNative, "trueColorOn", 1},
    {RegKind::kNative, "trueColorOff", 1},
    {RegKind::kNative, "DisplayWindow_NoOp", 2},
};

std::span<const RegGroup> Groups() {
  static const std::vector<RegGroup> kGroups = [] {
    std::vector<RegGroup> g(RunGroups().begin(), RunGroups().end());
    g.push_back({"values", Registration_Values()});
    g.push_back({"display window", kWindowRows});
    return g;
  }();
  return kGroups;
}

class WindowNativesTest : public ProgramTest {
 protected:
  WindowNativesTest() : program_(Groups(), RunParents(), RunOverloads()) {}
  void SetUp() override {
    ProgramTest::SetUp();
    VgaWin_resetForTesting();
    AddTestNatives();
    Display_registerNatives();
    Natives_add("Test_Keep", &Keep);
    Natives_add("Test_PushKept", &PushKept);
  }
  void TearDown() override {
    Kept() = nullptr;
    VgaWin_resetForTesting();
    ProgramTest::TearDown();
  }
  // Runs the code; answers the error that ended the program, or "".
  std::string run(const testkit::Script& s) {
    writeProgram(program_.Writer());
    put("GAME/START.PAC", testkit::CodeFileBytes(program_.Writer().stamp, s.Bytes()));
    Startup_BindAndCheck(Groups());
    try {
      MainLoop_Run();
    } catch (const FatalError& e) {
      return e.text;
    }
    return "";
  }

  testkit::EngineProgram program_;
};

TEST_F(WindowNativesTest, PrimitivesAndCommandsSetTheWindow) {
  testkit::Script s(program_);
  s.Cmd("blitOutlineOn").Cmd("Number_Literal32").Int32(250).Cmd("blitOutlineHoldTime");
  s.Cmd("Number_Literal32").Int32(40).Cmd("paletteSettleTime");
  s.Cmd("kidProofOn").Cmd("DisplayWindow_NoOp").Cmd("trueColorOn");
  EXPECT_EQ(run(s), "");
  EXPECT_TRUE(VgaWin_Outlines());
  EXPECT_EQ(VgaWin_OutlineHoldTime(), 250);
  EXPECT_EQ(VgaWin_PaletteSettleTime(), 40);
  EXPECT_TRUE(VgaWin_KidProof());

  // with the window there, the true-colour switch is a script error
  plat::HeadlessWindow window;
  window.SetDesktop(640, 480);
  VgaWin_SetInstance(&window);
  VgaWin_CurrentModeQuery();
  ASSERT_TRUE(VgaWin_WindowExists());
  EXPECT_TRUE(VgaWin_TrueColorMode());
  TearDown();
  SetUp();
  VgaWin_SetInstance(&window);
  testkit::Script late(program_);
  late.Cmd("kidProofOff").Cmd("blitOutlineOff").Cmd("trueColorOff");
  window.CloseDisplay();
  VgaWin_CurrentModeQuery();
  ASSERT_TRUE(VgaWin_WindowExists());
  EXPECT_THAT(run(late), ::testing::HasSubstr("True color flag must be changed before first draw cycle."));
  EXPECT_FALSE(VgaWin_KidProof());
  EXPECT_FALSE(VgaWin_Outlines());
}

TEST_F(WindowNativesTest, PlainDisplayObjectsShowAndHide) {
  testkit::Script s(program_);
  s.Cmd("objectNew").Id(5).Cmd("Test_Keep").Cmd("objectHide");
  EXPECT_EQ(run(s), "");
  auto* object = dynamic_cast<DisplayObject*>(Kept().get());
  ASSERT_NE(object, nullptr);
  EXPECT_FALSE(object->visible());
  EXPECT_EQ(object->type(), Types_displayObject());
  EXPECT_NE(object->type(), nullptr);

  TearDown();
  SetUp();
  testkit::Script again(program_);
  again.Cmd("objectNew").Id(5).Cmd("Test_Keep").Cmd("objectHide").Cmd("Test_PushKept").Cmd("objectShow");
  EXPECT_EQ(run(again), "");
  object = dynamic_cast<DisplayObject*>(Kept().get());
  ASSERT_NE(object, nullptr);
  EXPECT_TRUE(object->visible());
}

}  // namespace
}  // namespace enginetest
