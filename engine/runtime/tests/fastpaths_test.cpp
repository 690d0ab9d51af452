// The fast paths' own cases: type records held by handles, natives found
// through a table and overload choices remembered per command must answer
// what the plain ways answer, after a rebinding too, and with the fast paths
// on or off.
#include "engine/runtime/fastpaths.h"

#include <map>
#include <string>
#include <vector>

#include "engine/foundation/errors.h"
#include "engine/runtime/conditions.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/numbervalue.h"
#include "engine/runtime/tests/program_support.h"
#include "testkit/engine_program.h"
#include "testkit/engine_run.h"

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

// ---- overload choices ------------------------------------------------------------

constexpr RegRow N(const char* name) { return testkit::NativeRow(name); }

const RegRow kChoiceNatives[] = {N("Choice_Convert"), N("Choice_Int"),         N("Choice_True"),
                                 N("Choice_Note"),    N("Loops_RepeatFromTo"), N("Procedures_Define")};
std::span<const RegGroup> ChoiceGroups() {
  static testkit::RegTables tables;
  static const bool kMade = [] {
    tables.Group("script runtime", {testkit::FlowProgramClassRows(), kChoiceNatives});
    return true;
  }();
  (void)kMade;
  return tables.Groups();
}
// made on first use: the harness's maps are other files' globals
const std::map<std::string, std::string>& ChoiceParents() {
  static const std::map<std::string, std::string> kMap =
      testkit::Parents({testkit::ContextClassParents(), testkit::FlowClassParents()});
  return kMap;
}

std::vector<std::string>& Noted() {
  static std::vector<std::string> noted;
  return noted;
}

// A condition becomes the number 100 + its truth.
std::uint8_t ConvertCondition(ExecutionContext*) {
  auto* c = dynamic_cast<ConditionValue*>(ValueStack_At(0)->value());
  RefPtr<Thing> n(NumberValue_NewInteger(100 + (c && c->truth() ? 1 : 0)));
  return ValueStack_ReplaceTop(n.get());
}
std::uint8_t PushInt(ExecutionContext* c) {
  RefPtr<Thing> n(NumberValue_NewInteger(c->reader().readInt32()));
  return ValueStack_PushObject(n.get());
}
std::uint8_t PushTrue(ExecutionContext*) {
  RefPtr<Thing> v(new ConditionValue(true));
  return ValueStack_PushObject(v.get());
}
std::uint8_t Note(ExecutionContext* c) {
  auto* q = dynamic_cast<Quantity*>(ValueStack_At(0)->value());
  Noted().push_back(q ? std::to_string(q->integer()) : "not a number");
  return c->returnTop();
}

// The same command met with operands of another type must not take the
// choice remembered for the first type: the condition needs its conversion
// every time, and a procedure defined between two calls is called.
TEST_P(FastPathsTest, ARememberedOverloadChoiceHoldsOnlyForTheSameOperandTypes) {
  testkit::EngineProgram program(ChoiceGroups(), ChoiceParents(),
                                 {{"Choice_Convert", {{"NumberValue", "ConditionValue"}}},
                                  {"Choice_Note", {{"NumberValue"}}},
                                  {"Loops_RepeatFromTo", {{"NumberValue", "NumberValue"}}}});
  auto num = [&program](std::int32_t v) {
    return std::move(testkit::Script(program).Cmd("Choice_Int").Int32(v));
  };
  testkit::Script body(program);
  body.Name("x").Cmd("Choice_Note");
  const std::uint16_t p = program.AddProcedure({"NumberValue"}, {"x"}, body);
  testkit::Script turn(program);
  turn.Name("i").Cmd("Choice_Note").Cmd("Choice_True").Cmd("Choice_Note");
  testkit::Script code(program);
  code.Append(num(1)).Append(num(3)).Cmd("Loops_RepeatFromTo").Id(program.Name("i")).Block(turn);
  code.Cmd("Procedures_Define").Word(p).Append(num(7)).Word(p).Cmd("Choice_True").Word(p);
  Noted().clear();
  Natives_add("Choice_Convert", &ConvertCondition);
  Natives_add("Choice_Int", &PushInt);
  Natives_add("Choice_True", &PushTrue);
  Natives_add("Choice_Note", &Note);
  EXPECT_EQ(runProgram(program, ChoiceGroups(), code), "");
  EXPECT_EQ(Noted(), (std::vector<std::string>{"1", "101", "2", "101", "3", "101", "7", "101"}));
}

// An operand of the class asked for, then one of another class, then the
// first again: a cast remembered for one class must not answer for another.
std::uint8_t ProbeConditions(ExecutionContext* c) {
  for (int k = ValueStack_depth() - 1; k >= 0; --k) {
    ConditionValue* v = ValueStack_Operand<ConditionValue>(k, Types_condition());
    Noted().push_back(v ? (v->truth() ? "true" : "false") : "not a condition");
    Engine_clearCurrentMessage();
  }
  while (ValueStack_depth() > 0) ValueStack_Drop();
  return c->returnNothing();
}

TEST_P(FastPathsTest, AnOperandCastRemembersItsAnswerOnlyForTheSameClass) {
  testkit::EngineProgram program(ChoiceGroups(), ChoiceParents(), {});
  testkit::Script code(program);
  code.Cmd("Choice_True").Cmd("Choice_Int").Int32(5).Cmd("Choice_True").Cmd("Choice_Int").Int32(6);
  code.Cmd("Choice_Note");
  Noted().clear();
  Natives_add("Choice_Int", &PushInt);
  Natives_add("Choice_True", &PushTrue);
  Natives_add("Choice_Note", &ProbeConditions);
  EXPECT_EQ(runProgram(program, ChoiceGroups(), code), "");
  EXPECT_EQ(Noted(), (std::vector<std::string>{"true", "not a condition", "true", "not a condition"}));
}

INSTANTIATE_TEST_SUITE_P(FastAndPlain, FastPathsTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& p) { return p.param ? "Fast" : "Plain"; });

}  // namespace
