// The display window's natives run by compiled programs.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/display/palette_value.h"
#include "engine/display/vgawin.h"
#include "engine/runtime/natives.h"
#include "engine/runtime/registration.h"
#include "engine/runtime/tests/run_support.h"
#include "platform/window.h"

namespace enginetest {
namespace {

constexpr RegRow kWindowRows[] = {
    {RegKind::kNative, "blitOutlineOn", 1},     {RegKind::kNative, "blitOutlineOff", 1},
    {RegKind::kNative, "blitOutlineSet", 1},    {RegKind::kNative, "blitOutlineHoldTime", 1},
    {RegKind::kNative, "paletteSettleTime", 1}, {RegKind::kNative, "kidProofOn", 1},
    {RegKind::kNative, "kidProofOff", 1},       {RegKind::kNative, "trueColorOn", 1},
    {RegKind::kNative, "trueColorOff", 1},      {RegKind::kNative, "DisplayWindow_NoOp", 2},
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
  }
  void TearDown() override {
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

}  // namespace
}  // namespace enginetest
