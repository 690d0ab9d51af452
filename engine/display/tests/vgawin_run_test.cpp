// The display window's natives run by compiled programs.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/display/canvas.h"
#include "engine/display/display_group.h"
#include "engine/display/displayobject.h"
#include "engine/display/palette_value.h"
#include "engine/display/vgawin.h"
#include "engine/foundation/diag.h"
#include "engine/runtime/natives.h"
#include "engine/runtime/registration.h"
#include "engine/runtime/startup.h"
#include "engine/runtime/tests/run_support.h"
#include "engine/runtime/tests/test_tables.h"
#include "engine/runtime/tests/test_values.h"
#include "platform/window.h"

namespace enginetest {
namespace {

// These rows only declare names for the program under test; the functions behind them are added in
// SetUp, where the two Test_ entries are bound to helpers that keep the top value and push it
// back.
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
  // Static, because the span handed out points into this vector and has to stay valid for the
  // program and for each run.
  static const std::vector<RegGroup> kGroups =
      RunGroupsWith({{"values", Registration_Values()}, {"display window", kWindowRows}});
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
    Natives_add("Test_Keep", &KeepTop);
    Natives_add("Test_PushKept", &PushLastKept);
  }
  void TearDown() override {
    ResetTestValues();
    VgaWin_resetForTesting();
    ProgramTest::TearDown();
  }
  // Runs the code; answers the error that ended the program, or "".
  std::string run(const testkit::Script& s) { return runProgram(program_, Groups(), s); }

  testkit::EngineProgram program_;
};

TEST_F(WindowNativesTest, PrimitivesAndCommandsSetTheWindow) {
  testkit::Script s(program_);
  // Operands go on the stack first: Number_Literal32 takes its value from the Int32 written after
  // it, and the next command consumes it.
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
  // The query is what creates the window once an instance is set; the true-colour choice made by
  // the script beforehand carries over to it.
  VgaWin_CurrentModeQuery();
  ASSERT_TRUE(VgaWin_WindowExists());
  EXPECT_TRUE(VgaWin_TrueColorMode());
  // Ending and starting the fixture by hand gives the second program fresh settings. It also
  // forgets the window instance, which is why it is set again.
  TearDown();
  SetUp();
  VgaWin_SetInstance(&window);
  testkit::Script late(program_);
  // trueColorOff comes last because its error ends the program; the two commands before it have
  // run by then.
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
  // Test_Keep leaves the object on the stack, so objectHide acts on the one that LastKept returns.
  s.Cmd("objectNew").Id(5).Cmd("Test_Keep").Cmd("objectHide");
  EXPECT_EQ(run(s), "");
  auto* object = dynamic_cast<DisplayObject*>(LastKept());
  ASSERT_NE(object, nullptr);
  EXPECT_FALSE(object->visible());
  EXPECT_EQ(object->type(), Types_displayObject());
  // The equality above would also hold if both sides were null.
  EXPECT_NE(object->type(), nullptr);

  TearDown();
  SetUp();
  testkit::Script again(program_);
  // objectHide has used up the stack's object, so Test_PushKept puts the same one back for
  // objectShow. Hiding it first makes the final visible state the work of objectShow.
  again.Cmd("objectNew").Id(5).Cmd("Test_Keep").Cmd("objectHide").Cmd("Test_PushKept").Cmd("objectShow");
  EXPECT_EQ(run(again), "");
  object = dynamic_cast<DisplayObject*>(LastKept());
  ASSERT_NE(object, nullptr);
  EXPECT_TRUE(object->visible());
}

// The display group binds the canvases' type records and its scanners, and
// each of its members runs once.
class DisplayGroupTest : public ProgramTest {
 protected:
  static std::span<const RegGroup> WithDisplay() {
    static const std::vector<RegGroup> kGroups = RunGroupsWith({{kDisplayGroup, Registration_Display()}});
    return kGroups;
  }
  // Key for the group in registration, in the type lookups and in the repeated steps, so these
  // must agree.
  static constexpr const char* kDisplayGroup = "display pipeline";

  DisplayGroupTest() : program_(WithDisplay(), RunParents(), RunOverloads()) {}
  void SetUp() override {
    ProgramTest::SetUp();
    AddTestNatives();
    Display_registerNatives();
    // Written here but not bound: the tests call Startup_BindAndCheck themselves, which lets them
    // look at the armed members first.
    writeProgram(program_.Writer());
  }
  void TearDown() override {
    Display_resetGroupForTesting();
    ProgramTest::TearDown();
  }

  testkit::EngineProgram program_;
};

TEST_F(DisplayGroupTest, CanvasesAnswerTheirBoundTypesAndMembersRunOnce) {
  // Counts are compared with this starting value because modules outside the group may be pending
  // as well.
  const int pendingBefore = Diag_modulesPending();
  ASSERT_TRUE(Display_groupMemberPending("display canvases started"));
  Startup_BindAndCheck(WithDisplay());
  for (const char* step : {"display canvases started", "canvases started", "sprites started", "fraps started",
                           "display started", "frames started", "warper code writable"}) {
    SCOPED_TRACE(step);
    EXPECT_FALSE(Display_groupMemberPending(step));
  }
  // One less for each of the seven steps named above.
  EXPECT_EQ(Diag_modulesPending(), pendingBefore - 7);

  // the canvases answer the records their rows bound, the bitmaps their own
  const TypeRecord* bitCanType = EngineTypes_of(kDisplayGroup, "BitCan");
  const TypeRecord* canvasType = EngineTypes_of(kDisplayGroup, "Canvas");
  ASSERT_NE(bitCanType, nullptr);
  ASSERT_NE(canvasType, nullptr);
  EXPECT_NE(bitCanType, canvasType);
  RefPtr<Canvas> plain(new Canvas(Rect{0, 0, 3, 3}));
  RefPtr<BitCan> bits(new BitCan(PictPoint{4, 4}, nullptr, false));
  EXPECT_EQ(plain->typeRecord(), canvasType);
  EXPECT_EQ(bits->typeRecord(), bitCanType);
  // The same object seen through its base class still answers BitCan's record, so the type follows
  // the object and not the pointer.
  Canvas* asCanvas = bits.get();
  EXPECT_EQ(asCanvas->typeRecord(), bitCanType);

  // the group's scanners are named in its order
  std::vector<std::string> scanners;
  // Other groups may register scanners too; filtering keeps the registration order, which is what
  // the comparison checks.
  for (const std::string& name : Startup_rootScanners())
    if (name == "software cursor" || name == "fraps" || name == "current frame" ||
        name == "hardware palette copy")
      scanners.push_back(name);
  EXPECT_EQ(scanners,
            (std::vector<std::string>{"software cursor", "fraps", "current frame", "hardware palette copy"}));

  // a member run a second time is an internal fault naming its module
  struct Again {
    const char* step;
    const char* module;
  };
  for (const Again& a : {Again{"display canvases started", "bitcan"}, Again{"frames started", "frame"},
                         Again{"warper code writable", "paint"}}) {
    SCOPED_TRACE(a.step);
    // A group of a single step row reruns just that member, so the fault can only be its own.
    // Startup_BindAndCheck above was its first run.
    const RegRow rows[] = {{RegKind::kStep, a.step}};
    const RegGroup again[] = {{kDisplayGroup, rows}};
    EXPECT_ASSERTION(Startup_BindGroups(again), a.module);
  }
}

TEST_F(DisplayGroupTest, RegisteringAgainArmsOnlyTheMembersThatRan) {
  const int pendingBefore = Diag_modulesPending();
  Display_registerNatives();  // every member still armed: nothing counted twice
  EXPECT_EQ(Diag_modulesPending(), pendingBefore);
  // Runs the seven members, so the next registration has seven to arm again and the count returns
  // to its start.
  Startup_BindAndCheck(WithDisplay());
  EXPECT_EQ(Diag_modulesPending(), pendingBefore - 7);
  Display_registerNatives();
  EXPECT_TRUE(Display_groupMemberPending("frames started"));
  EXPECT_EQ(Diag_modulesPending(), pendingBefore);
}

}  // namespace
}  // namespace enginetest
