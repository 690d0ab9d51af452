// The fast paths' own cases: type records held by handles and natives found
// through a table must answer what the plain look-ups answer, after a
// rebinding too, and with the fast paths on or off.
#include "engine/runtime/fastpaths.h"

#include <string>

#include "engine/runtime/tests/program_support.h"

namespace {

using enginetest::ProgramTest;
using testkit::ProgramWriter;

// Three types A > B > C and one native chain.
ProgramWriter ThreeTypes() {
  ProgramWriter w;
  const std::int16_t a = w.AddType(w.AddName("A"));
  const std::int16_t b = w.AddType(w.AddName("B"), a);
  const std::int16_t c = w.AddType(w.AddName("C"), b);
  w.main_code = std::string(4, '\0');
  w.AddNativeChain({{a, b, c}});
  return w;
}

std::uint8_t First(ExecutionContext*) { return 1; }
std::uint8_t Second(ExecutionContext*) { return 2; }

class FastPathsTest : public ProgramTest, public testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    EngineFast_setEnabled(GetParam());
  }
  void TearDown() override {
    EngineFast_setEnabled(true);
    ProgramTest::TearDown();
  }
};

TEST_P(FastPathsTest, ATypeHandleFollowsTheRecordItsClassIsBoundTo) {
  static constinit EngineTypeHandle handleOfC("C");
  writeProgram(ThreeTypes());
  const RegRow abc[] = {
      {RegKind::kType, "A"}, {RegKind::kType, "B"}, {RegKind::kType, "C"}, {RegKind::kNative, "Three"}};
  const RegGroup abcGroups[] = {{"script runtime", abc}};
  Startup_BindAndCheck(abcGroups);
  ASSERT_NE(TypeRecord_ByNumber(-16), nullptr);
  EXPECT_EQ(handleOfC.get(), TypeRecord_ByNumber(-16));
  EXPECT_EQ(handleOfC.get(), EngineTypes_find("C"));

  // bound again with C first: the handle must not keep the old record
  Runtime_resetForTesting();
  ProgramFiles_resetForTesting();
  Startup_resetForTesting();
  EXPECT_EQ(handleOfC.get(), nullptr);
  writeProgram(ThreeTypes());
  const RegRow cba[] = {
      {RegKind::kType, "C"}, {RegKind::kType, "B"}, {RegKind::kType, "A"}, {RegKind::kNative, "Three"}};
  const RegGroup cbaGroups[] = {{"script runtime", cba}};
  Startup_BindAndCheck(cbaGroups);
  EXPECT_EQ(handleOfC.get(), TypeRecord_ByNumber(-5));
  EXPECT_EQ(handleOfC.get(), EngineTypes_find("C"));
}

TEST_P(FastPathsTest, NativesAddedLaterWinAndAreForgottenOnReset) {
  EXPECT_EQ(Natives_find("Fast_Paths_Test"), nullptr);
  Natives_add("Fast_Paths_Test", &First);
  EXPECT_EQ(Natives_find("Fast_Paths_Test"), &First);
  Natives_add("Fast_Paths_Test", &Second);
  EXPECT_EQ(Natives_find("Fast_Paths_Test"), &Second);
  // a built-in routine replaced by an added one, then back
  const NativeRoutine builtIn = Natives_find("Blocks_Nothing");
  ASSERT_NE(builtIn, nullptr);
  Natives_add("Blocks_Nothing", &First);
  EXPECT_EQ(Natives_find("Blocks_Nothing"), &First);
  Natives_resetForTesting();
  EXPECT_EQ(Natives_find("Fast_Paths_Test"), nullptr);
  EXPECT_EQ(Natives_find("Blocks_Nothing"), builtIn);
  EXPECT_EQ(Natives_find(nullptr), nullptr);
}

INSTANTIATE_TEST_SUITE_P(FastAndPlain, FastPathsTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& p) { return p.param ? "Fast" : "Plain"; });

}  // namespace
