// Control flow of compiled programs: loops of every form, blocks, procedures
// and functions, returns, the condition commands; the error report with its
// source lines and call chain; run tracing; profile sections.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/foundation/profiler.h"
#include "engine/runtime/blocks.h"
#include "engine/runtime/conditions.h"
#include "engine/runtime/fastpaths.h"
#include "engine/runtime/numbervalue.h"
#include "engine/runtime/players.h"
#include "engine/runtime/profile.h"
#include "engine/runtime/scripterrors.h"
#include "engine/runtime/scripttext.h"
#include "engine/runtime/tests/program_support.h"
#include "engine/runtime/tests/test_values.h"
#include "engine/runtime/timevalue.h"
#include "engine/runtime/trace.h"
#include "platform/clock.h"
#include "testkit/engine_program.h"

namespace {

using Strings = std::vector<std::string>;

std::vector<std::string>& Seen() {
  static std::vector<std::string> seen;
  return seen;
}

constexpr RegRow T(const char* name) { return {RegKind::kType, name, 1, RegReader::kAnswersNull}; }
constexpr RegRow N(const char* name) { return {RegKind::kNative, name, 1}; }
constexpr RegRow ID(const char* key) { return {RegKind::kNameId, key}; }

const RegRow kRows[] = {T("Thing"),
                        T("Item"),
                        T("ThingValue"),
                        T("NumberValue"),
                        T("ConditionValue"),
                        T("ExecutionContext"),
                        T("CommandBlockContext"),
                        T("procedure context"),
                        T("function context"),
                        T("conditional-block context"),
                        T("In-block context"),
                        T("loop context"),
                        T("loop-body context"),
                        T("Player"),
                        T("ScriptPlayer"),
                        T("ScriptValue"),
                        T("system"),
                        T("pending-or marker"),
                        T("pending-and marker"),
                        T("profile section"),
                        {RegKind::kRootScanner, "play list"},
                        {RegKind::kRootScanner, "system object"},
                        {RegKind::kRootScanner, "command table procedure objects"},
                        // the runtime's error ids, in the order its group takes them
                        ID("noOverloadFits"),
                        ID("nameResolvesToNothing"),
                        ID("repeatListChanged"),
                        ID("sourceFileUnopenable"),
                        ID("noCodeFile"),
                        ID("codeFileStampMismatch"),
                        ID("noLineForOffset"),
                        // the conversion chain (none are needed)
                        N("Flow_Convert"),
                        // the routines under test
                        N("Blocks_ReturnValue"),
                        N("Blocks_Return"),
                        N("Blocks_WaitFrame"),
                        N("Blocks_Nothing"),
                        N("Blocks_RunBlock"),
                        N("Blocks_StartBlock"),
                        N("Blocks_PushBlockScript"),
                        N("Blocks_RunHeadedBlock"),
                        N("In_Run"),
                        N("Loops_Repeat"),
                        N("Loops_RepeatTimes"),
                        N("Loops_RepeatWithEach"),
                        N("Loops_RepeatFromToBy"),
                        N("Loops_RepeatFromTo"),
                        N("Loops_RepeatUpToBy"),
                        N("Loops_RepeatUpTo"),
                        N("Loops_RepeatDownToBy"),
                        N("Loops_RepeatDownTo"),
                        N("Loops_While"),
                        N("Loops_Until"),
                        N("Procedures_NoResult"),
                        N("Procedures_Return"),
                        N("Procedures_Define"),
                        N("Conditions_PushFalse"),
                        N("Conditions_PushTrue"),
                        N("Conditions_WaitUntil"),
                        N("Conditions_Check"),
                        N("Conditions_If"),
                        N("Conditions_IfElse"),
                        N("Conditions_OrBegin"),
                        N("Conditions_OrEnd"),
                        N("Conditions_AndBegin"),
                        N("Conditions_AndEnd"),
                        N("Conditions_Not"),
                        N("Code_GoBack"),
                        N("Trace_OnMainLog"),
                        N("Trace_Off"),
                        N("Profile_Begin"),
                        N("Profile_End"),
                        N("Players_This"),
                        N("Contexts_Reset"),
                        // test routines
                        N("Flow_Note"),
                        N("Flow_Int"),
                        N("Flow_Real"),
                        N("Flow_Count"),
                        N("Flow_List"),
                        N("Flow_Fail3"),
                        N("Flow_It"),
                        N("Flow_Tick"),
                        N("Flow_Keep"),
                        N("Flow_Frame"),
                        N("Flow_Object"),
                        N("Flow_DetachNext"),
                        N("Flow_Context"),
                        // titled sections and their figures as values
                        T("String"),
                        T("TimeValue"),
                        N("Profile_BeginFromText"),
                        N("Flow_Str"),
                        N("Flow_EditSource")};
const RegGroup kGroups[] = {{"script runtime", kRows}};

const std::map<std::string, std::string> kParents = {
    {"Item", "Thing"},
    {"ThingValue", "Thing"},
    {"NumberValue", "ThingValue"},
    {"ConditionValue", "ThingValue"},
    {"ExecutionContext", "Item"},
    {"CommandBlockContext", "ExecutionContext"},
    {"procedure context", "CommandBlockContext"},
    {"function context", "CommandBlockContext"},
    {"conditional-block context", "CommandBlockContext"},
    {"In-block context", "CommandBlockContext"},
    {"loop-body context", "CommandBlockContext"},
    {"loop context", "ExecutionContext"},
    {"Player", "Item"},
    {"ScriptPlayer", "Player"},
    {"ScriptValue", "CommandBlockContext"},
    {"system", "Thing"},
    {"pending-or marker", "Thing"},
    {"pending-and marker", "Thing"},
    {"profile section", "Item"},
    {"String", "ThingValue"},
    {"TimeValue", "ThingValue"},
};

const std::vector<std::string> kCond = {"ConditionValue"};
const std::vector<std::string> kNum = {"NumberValue"};
const std::map<std::string, std::vector<std::vector<std::string>>> kOverloads = {
    {"Flow_Note", {{"Thing"}}},
    {"Flow_Fail3", {{"Thing", "Thing", "Thing"}}},
    {"Flow_Keep", {{"Thing"}}},
    {"Blocks_ReturnValue", {{"Thing"}}},
    {"In_Run", {{"Thing"}}},
    {"Loops_RepeatTimes", {kNum}},
    {"Loops_RepeatWithEach", {{"Thing"}}},
    {"Loops_RepeatFromTo", {{"NumberValue", "NumberValue"}}},
    {"Loops_RepeatUpTo", {{"NumberValue", "NumberValue"}}},
    {"Loops_RepeatDownTo", {{"NumberValue", "NumberValue"}}},
    {"Loops_RepeatFromToBy", {{"NumberValue", "NumberValue", "NumberValue"}}},
    {"Loops_RepeatUpToBy", {{"NumberValue", "NumberValue", "NumberValue"}}},
    {"Loops_RepeatDownToBy", {{"NumberValue", "NumberValue", "NumberValue"}}},
    {"Loops_While", {kCond}},
    {"Loops_Until", {kCond}},
    {"Conditions_WaitUntil", {kCond}},
    {"Conditions_Check", {kCond}},
    {"Conditions_If", {kCond}},
    {"Conditions_IfElse", {kCond}},
    {"Conditions_OrBegin", {kCond}},
    {"Conditions_AndBegin", {kCond}},
    {"Conditions_Not", {kCond}},
    {"Conditions_OrEnd", {{"ConditionValue", "pending-or marker"}}},
    {"Conditions_AndEnd", {{"ConditionValue", "pending-and marker"}}},
    {"Profile_End", {{"profile section"}}},
    {"Profile_BeginFromText", {{"String"}}},
    {"Contexts_Reset", {{"ExecutionContext"}}},
};

std::string Shown(Thing* v) {
  if (!v) return "none";
  if (auto* n = dynamic_cast<Quantity*>(v)) {
    char text[32];
    if (n->isInteger()) return std::to_string(n->integer());
    std::snprintf(text, sizeof text, "%g", n->real());
    return text;
  }
  if (auto* c = dynamic_cast<ConditionValue*>(v)) return c->truth() ? "True" : "False";
  return v->className();
}

std::uint8_t Note(ExecutionContext* c) {
  Seen().push_back(Shown(ValueStack_At(0)->value()));
  return c->returnTop();
}

std::uint8_t Int(ExecutionContext*) {
  RefPtr<Thing> n(NumberValue_NewInteger(0));
  static_cast<NumberValue*>(n.get())->setInteger(Interp_runningContext()->reader().readInt32());
  return ValueStack_PushObject(n.get());
}

std::uint8_t Real(ExecutionContext* c) {
  RefPtr<Thing> n(NumberValue_NewReal(c->reader().readDouble()));
  return ValueStack_PushObject(n.get());
}

int g_counter = 0;
// Pushes whether the counter, counted up on each call, is still below the
// limit read from the code.
std::uint8_t Count(ExecutionContext* c) {
  const std::int32_t limit = c->reader().readInt32();
  RefPtr<Thing> v(new ConditionValue(g_counter++ < limit));
  return ValueStack_PushObject(v.get());
}

// A list of numbers and conditions: 1, True, 2, False, 3.
std::uint8_t List(ExecutionContext*) {
  RefPtr<Thing> list(new Item(EngineTypes_find("Item")));
  for (int i = 0; i < 5; ++i) {
    RefPtr<Thing> v;
    if (i % 2 == 0) {
      v = NumberValue_NewInteger(i / 2 + 1);
    } else {
      v = new ConditionValue(i == 1);
    }
    RefPtr<Entry> e(new Entry(v.get()));
    list->appendEntry(e.get());
  }
  return ValueStack_PushObject(list.get());
}

std::uint8_t Fail3(ExecutionContext*) {
  Engine_setCurrentMessage("It broke");
  return 0;
}

std::uint8_t It(ExecutionContext* c) {
  Entry* it = c->it();
  Seen().push_back("it " + Shown(it ? it->value() : nullptr));
  return 0;
}

plat::FakeClock* g_clock = nullptr;
std::uint8_t Tick(ExecutionContext* c) {
  const std::int32_t ms = c->reader().readInt32();
  if (g_clock) g_clock->Advance(std::uint32_t(ms));
  return c->returnNothing();
}

std::uint8_t Frame(ExecutionContext* c) {
  Seen().push_back("frame " + std::to_string(MainLoop_frameCounter()));
  return c->returnNothing();
}

// An item with the entry x = 5.
std::uint8_t Object(ExecutionContext*) {
  RefPtr<Thing> item(new Item(EngineTypes_find("Item")));
  RefPtr<Thing> five(NumberValue_NewInteger(5));
  RefPtr<Entry> e(new Entry(five.get(), Interp_runningContext()->reader().readWord()));
  item->appendEntry(e.get());
  return ValueStack_PushObject(item.get());
}

std::uint8_t Str(ExecutionContext* c) {
  RefPtr<Thing> s(ScriptText_new(c->reader().readString()));
  return ValueStack_PushObject(s.get());
}

// Takes the entry after 'it' out of its list.
std::uint8_t DetachNext(ExecutionContext* c) {
  Entry* it = c->it();
  if (Entry* next = it ? it->next() : nullptr) next->detach();
  return 0;
}

// Pushes a context reached from the running one: a count of steps read
// from the code, then each step (0: to the scope, 1: to the caller).
std::uint8_t Context(ExecutionContext* c) {
  ExecutionContext* at = c;
  for (std::uint16_t n = c->reader().readWord(); n > 0 && at; --n)
    at = c->reader().readWord() == 0 ? at->scope() : at->caller();
  if (!at) {
    Engine_setCurrentMessage("No such context");
    return 0;
  }
  return ValueStack_PushObject(at);
}

// Replaces the program's source by a text far shorter than the compiled one.
std::uint8_t EditSource(ExecutionContext* c) {
  std::ofstream(enginetest::DriveC() / "GAME" / "START.ZUL", std::ios::binary | std::ios::trunc) << "x\n";
  return c->returnNothing();
}

class FlowTest : public enginetest::ProgramTest {
 protected:
  FlowTest() : program_(kGroups, kParents, kOverloads) {}
  void SetUp() override {
    ProgramTest::SetUp();
    Seen().clear();
    g_counter = 0;
    Natives_add("Flow_Note", &Note);
    Natives_add("Flow_Int", &Int);
    Natives_add("Flow_Real", &Real);
    Natives_add("Flow_Count", &Count);
    Natives_add("Flow_List", &List);
    Natives_add("Flow_Fail3", &Fail3);
    Natives_add("Flow_It", &It);
    Natives_add("Flow_Tick", &Tick);
    Natives_add("Flow_Keep", &enginetest::KeepTop);
    Natives_add("Flow_Frame", &Frame);
    Natives_add("Flow_Object", &Object);
    Natives_add("Flow_DetachNext", &DetachNext);
    Natives_add("Flow_Context", &Context);
    Natives_add("Flow_Str", &Str);
    Natives_add("Flow_EditSource", &EditSource);
  }
  void TearDown() override {
    enginetest::ResetTestValues();
    Profile_resetForTesting();
    ProgramTest::TearDown();
  }
  testkit::Script script() { return testkit::Script(program_); }
  testkit::Script num(std::int32_t v) { return std::move(script().Cmd("Flow_Int").Int32(v)); }
  // Writes the program, its code file, the line tables and the source, and
  // binds the tables.
  void load(const testkit::Script& code) {
    loadProgram(program_, kGroups, code);
    if (program_.SourceText().empty()) return;
    put("GAME/START.ZUL", program_.SourceText());
    put("GAME/START.dPA", program_.LineTable("C:\\GAME\\START.ZUL", code, 4));
    put("GAME/START.dnf",
        program_.MainLineTable("C:\\GAME\\START.ZUL", ProgramFiles_mainCode()->startOffset()));
  }
  void run(const testkit::Script& code) {
    load(code);
    try {
      MainLoop_Run();
    } catch (const enginetest::FatalError& e) {
      ADD_FAILURE() << "the program ended with: " << e.text << "\n" << enginetest::Log();
    }
  }
  // Runs the program to its fatal error; answers the error's text.
  std::string fail(const testkit::Script& code) {
    load(code);
    try {
      MainLoop_Run();
    } catch (const enginetest::FatalError& e) {
      return e.text;
    }
    return "(no error)";
  }
  // The body that notes the loop variable "i".
  testkit::Script noteI() { return std::move(script().Name("i").Cmd("Flow_Note")); }

  testkit::EngineProgram program_;
};

// Counted loops: integer or real by their operands; the direction from the
// step, or forced by the up and down forms.
TEST_F(FlowTest, CountedLoopsVisitTheirValuesInOrder) {
  struct Case {
    const char* what;
    const char* command;
    std::vector<double> operands;  // start, limit (, step); integers unless fractional
    Strings seen;
  };
  const Case cases[] = {
      {"1 to 3", "Loops_RepeatFromTo", {1, 3}, {"1", "2", "3"}},
      {"3 to 1 counts down", "Loops_RepeatFromTo", {3, 1}, {"3", "2", "1"}},
      {"1 up to 10 by 3", "Loops_RepeatUpToBy", {1, 10, 3}, {"1", "4", "7", "10"}},
      {"1 down to 10 runs no body", "Loops_RepeatDownTo", {1, 10}, {}},
      {"10 down to 8", "Loops_RepeatDownTo", {10, 8}, {"10", "9", "8"}},
      {"1 to 2 by 0.5 is a real loop", "Loops_RepeatFromToBy", {1, 2, 0.5}, {"1", "1.5", "2"}},
      {"5 to 1 by -2", "Loops_RepeatFromToBy", {5, 1, -2}, {"5", "3", "1"}},
      {"near the top of the range",
       "Loops_RepeatFromToBy",
       {2147483645, 2147483647, 1},
       {"2147483645", "2147483646", "2147483647"}},
      {"a step past the top ends",
       "Loops_RepeatUpToBy",
       {2147483640, 2147483647, 5},
       {"2147483640", "2147483645"}},
      {"near the bottom of the range",
       "Loops_RepeatDownToBy",
       {-2147483646, -2147483648.0, -1},
       {"-2147483646", "-2147483647", "-2147483648"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    testkit::Script s = script();
    for (double v : c.operands) {
      if (v == double(std::int32_t(v))) {
        s.Cmd("Flow_Int").Int32(std::int32_t(v));
      } else {
        s.Cmd("Flow_Real").Dbl(v);
      }
    }
    s.Cmd(c.command).Id(program_.Name("i")).Block(noteI());
    s.Cmd("Flow_Frame");
    run(s);
    Strings expected = c.seen;
    expected.push_back("frame 1");
    EXPECT_EQ(Seen(), expected);
  }
}

TEST_F(FlowTest, RepeatTimesRunsItsBodyThatOften) {
  const struct {
    std::int32_t times;
    std::size_t bodies;
  } cases[] = {{0, 0}, {-3, 0}, {1, 1}, {3, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.times);
    TearDown();
    SetUp();
    run(num(c.times).Cmd("Loops_RepeatTimes").Block(num(7).Cmd("Flow_Note")).Cmd("Flow_Frame"));
    Strings expected(c.bodies, "7");
    expected.push_back("frame 1");
    EXPECT_EQ(Seen(), expected);
  }
}

// While and until: the condition code and the command run again after each
// body, through the go-back distance.
TEST_F(FlowTest, WhileAndUntilLoopsReevaluateTheirCondition) {
  const struct {
    const char* command;
    std::int32_t limit;
    std::size_t bodies;
  } cases[] = {{"Loops_While", 3, 3}, {"Loops_While", 0, 0}, {"Loops_Until", 0, 0}, {"Loops_Until", 3, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + std::to_string(c.limit));
    TearDown();
    SetUp();
    // until runs while its condition is false: over the negated condition
    // it makes the same rounds as while over the plain one
    testkit::Script condition = script().Cmd("Flow_Count").Int32(c.limit);
    if (std::string(c.command) == "Loops_Until") condition.Cmd("Conditions_Not");
    testkit::Script tail = script().Cmd(c.command).Block(num(1).Cmd("Flow_Note"));
    const auto distance = std::uint16_t(condition.size() + tail.size() + 2);
    testkit::Script program = script();
    program.Cmd("Flow_Count").Int32(c.limit);
    if (std::string(c.command) == "Loops_Until") program.Cmd("Conditions_Not");
    program.Cmd(c.command).Block(num(1).Cmd("Flow_Note")).Word(distance).Cmd("Flow_Frame");
    run(program);
    Strings expected(c.bodies, "1");
    expected.push_back("frame 1");
    EXPECT_EQ(Seen(), expected);
  }
}

TEST_F(FlowTest, EachLoopVisitsTheEntriesOfItsType) {
  const struct {
    const char* type;
    Strings seen;
  } cases[] = {{"NumberValue", {"1", "2", "3"}},
               {"ConditionValue", {"True", "False"}},
               {"Thing", {"1", "True", "2", "False", "3"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    TearDown();
    SetUp();
    run(script()
            .Cmd("Flow_List")
            .Cmd("Loops_RepeatWithEach")
            .Word(std::uint16_t(program_.Type(c.type)))
            .Id(program_.Name("i"))
            .Block(noteI()));
    EXPECT_EQ(Seen(), c.seen);
  }
}

// Procedures and functions: parameters by name, a function's result on the
// stack, a return from inside a loop handing the value to the caller as
// 'it', and the errors of returning wrongly.
TEST_F(FlowTest, ProceduresAndFunctionsReturnTheirResults) {
  testkit::Script twice = script();
  twice.Name("x").Cmd("Blocks_ReturnValue");
  const std::uint16_t identity = program_.AddProcedure({"NumberValue"}, {"x"}, twice, true);
  testkit::Script looping = script();
  looping.Cmd("Loops_Repeat").Block(num(7).Cmd("Blocks_ReturnValue"));
  const std::uint16_t proc = program_.AddProcedure({}, {}, looping);
  run(script()
          .Cmd("Procedures_Define")
          .Word(identity)
          .Cmd("Procedures_Define")
          .Word(proc)
          .Cmd("Flow_Int")
          .Int32(5)
          .Word(identity)
          .Cmd("Flow_Note")
          .Word(proc)
          .Cmd("Flow_It"));
  EXPECT_EQ(Seen(), (Strings{"5", "it 7"}));
}

TEST_F(FlowTest, WrongReturnsAndUndefinedProceduresAreScriptErrors) {
  struct Case {
    const char* what;
    std::function<testkit::Script()> make;
    const char* error;
  };
  const Case cases[] = {
      {"a return outside any procedure", [this] { return std::move(script().Cmd("Blocks_Return")); },
       "No procedure to return from"},
      {"a function that returns without a value",
       [this] {
         testkit::Script body = script();
         body.Cmd("Blocks_Return");
         const std::uint16_t f = program_.AddProcedure({}, {}, body, true);
         return std::move(script().Cmd("Procedures_Define").Word(f).Word(f));
       },
       "Function must return a value"},
      {"a function that ends without a return",
       [this] {
         testkit::Script body = script();
         body.Cmd("Procedures_NoResult");
         const std::uint16_t f = program_.AddProcedure({}, {}, body, true);
         return std::move(script().Cmd("Procedures_Define").Word(f).Word(f));
       },
       "Function doesn't return anything"},
      {"a procedure called before its definition ran",
       [this] {
         testkit::Script body = script();
         body.Cmd("Procedures_Return");
         const std::uint16_t p = program_.AddProcedure({}, {}, body);
         return std::move(script().Word(p).Cmd("Procedures_Define").Word(p));
       },
       "script runtime: noOverloadFits"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    EXPECT_EQ(fail(c.make()), c.error);
  }
}

TEST_F(FlowTest, AProcedureDefinedAfterItsFirstCallRunsOnceDefined) {
  testkit::Script body = script();
  body.Cmd("Flow_Int").Int32(9).Cmd("Flow_Note").Cmd("Procedures_Return");
  const std::uint16_t p = program_.AddProcedure({}, {}, body);
  // the second round of the loop defines it; the third calls it
  testkit::Script round = script();
  round.Cmd("Flow_Count").Int32(1).Cmd("Conditions_IfElse").Block(num(0).Cmd("Flow_Note"));
  testkit::Script later = script();
  later.Cmd("Procedures_Define").Word(p);
  round.Block(later);
  run(num(2).Cmd("Loops_RepeatTimes").Block(round).Word(p));
  EXPECT_EQ(Seen(), (Strings{"0", "9"}));
}

// The condition commands: if and if-else open the chosen block; or and and
// skip their right operand once the left one decides.
TEST_F(FlowTest, ConditionCommandsChooseAndShortCut) {
  auto boolean = [this](bool b) {
    return std::move(script().Cmd(b ? "Conditions_PushTrue" : "Conditions_PushFalse"));
  };
  struct Case {
    const char* what;
    std::function<testkit::Script()> make;
    Strings seen;
  };
  auto logic = [this](const char* begin, const char* end, bool left, bool right) {
    testkit::Script rightCode = script();
    rightCode.Cmd("Flow_Int")
        .Int32(99)
        .Cmd("Flow_Note")
        .Cmd(right ? "Conditions_PushTrue" : "Conditions_PushFalse")
        .Cmd(end);
    testkit::Script s = script();
    s.Cmd(left ? "Conditions_PushTrue" : "Conditions_PushFalse")
        .Cmd(begin)
        .Word(std::uint16_t(rightCode.size()));
    s.Append(rightCode).Cmd("Flow_Note");
    return s;
  };
  const Case cases[] = {
      {"true or X leaves true unevaluated",
       [&] { return logic("Conditions_OrBegin", "Conditions_OrEnd", true, false); },
       {"True"}},
      {"false or true",
       [&] { return logic("Conditions_OrBegin", "Conditions_OrEnd", false, true); },
       {"99", "True"}},
      {"false or false",
       [&] { return logic("Conditions_OrBegin", "Conditions_OrEnd", false, false); },
       {"99", "False"}},
      {"false and X leaves false unevaluated",
       [&] { return logic("Conditions_AndBegin", "Conditions_AndEnd", false, true); },
       {"False"}},
      {"true and true",
       [&] { return logic("Conditions_AndBegin", "Conditions_AndEnd", true, true); },
       {"99", "True"}},
      {"not true",
       [&] { return std::move(boolean(true).Cmd("Conditions_Not").Cmd("Flow_Note")); },
       {"False"}},
      {"if true",
       [&] {
         return std::move(
             boolean(true).Cmd("Conditions_If").Block(num(1).Cmd("Flow_Note")).Cmd("Flow_Frame"));
       },
       {"1", "frame 1"}},
      {"if false",
       [&] {
         return std::move(
             boolean(false).Cmd("Conditions_If").Block(num(1).Cmd("Flow_Note")).Cmd("Flow_Frame"));
       },
       {"frame 1"}},
      {"if-else true",
       [&] {
         return std::move(boolean(true)
                              .Cmd("Conditions_IfElse")
                              .Block(num(1).Cmd("Flow_Note"))
                              .Block(num(2).Cmd("Flow_Note")));
       },
       {"1"}},
      {"if-else false",
       [&] {
         return std::move(boolean(false)
                              .Cmd("Conditions_IfElse")
                              .Block(num(1).Cmd("Flow_Note"))
                              .Block(num(2).Cmd("Flow_Note")));
       },
       {"2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    run(c.make());
    EXPECT_EQ(Seen(), c.seen);
  }
}

TEST_F(FlowTest, WaitUntilResumesInTheFrameItsConditionHolds) {
  // the condition holds on its third evaluation: the third frame
  testkit::Script wait = script();
  wait.Cmd("Flow_Count").Int32(2).Cmd("Conditions_Not").Cmd("Conditions_WaitUntil").Cmd("Code_GoBack");
  const auto distance = std::uint16_t(wait.size() + 2);
  testkit::Script s = script();
  s.Cmd("Flow_Frame").Cmd("Flow_Count").Int32(2).Cmd("Conditions_Not").Cmd("Conditions_WaitUntil");
  s.Cmd("Code_GoBack").Word(distance).Cmd("Flow_Frame");
  run(s);
  EXPECT_EQ(Seen(), (Strings{"frame 1", "frame 3"}));
}

// The report of a failing call: its parameters, the error, and each level
// of running code at its source line with a caret under the statement: the
// block inside procedure b, then a (b's own line is the block's), then the
// script.
TEST_F(FlowTest, AScriptErrorReportsTheCallAndTheChainOfRunningCode) {
  testkit::Script block = script();
  block.Src("\tfail 1, 2, 3", 6).Append(num(1)).Append(num(2)).Append(num(3)).At(1).Cmd("Flow_Fail3");
  testkit::Script bBody = script();
  bBody.Src("to b: do [", 6).Cmd("Blocks_RunBlock").Block(block);
  const std::uint16_t b = program_.AddProcedure({}, {}, bBody);
  testkit::Script aBody = script();
  aBody.Src("to a: b", 6).Word(b);
  const std::uint16_t a = program_.AddProcedure({}, {}, aBody);
  testkit::Script main = script();
  main.Src("define a, b").Cmd("Procedures_Define").Word(a).Cmd("Procedures_Define").Word(b);
  main.Src("  a").Word(a);
  enginetest::ClearLog();
  EXPECT_EQ(fail(main), "It broke");
  const std::string log = enginetest::Log();
  const std::size_t from = log.find("\nThe parameters");
  ASSERT_NE(from, std::string::npos) << log;
  EXPECT_EQ(log.substr(from, log.find("It broke\n", from + 60) - from),
            "\nThe parameters of the errorful call below are:"
            "\n    Param 1 = 1 "
            "\n    Param 2 = 2 "
            "\n    Param 3 = 3 "
            "\n\nError: It broke in C:\\GAME\\START.ZUL line 1:\n"
            "\n"
            "    fail 1, 2, 3 \n"
            "    ^\n"
            "\n"
            "\ncalled from C:\\GAME\\START.ZUL line 3:\n"
            "\n"
            "to a: b \n"
            "      ^\n"
            "\n"
            "\ncalled from C:\\GAME\\START.ZUL line 5:\n"
            "\n"
            "  a \n"
            "  ^\n"
            "\n"
            "\n\n");
}

// Tracing shows each statement's line once and a caret per statement, and
// before each the time the previous one took (in microseconds).
TEST_F(FlowTest, TracingShowsEachStatementWithThePreviousOnesTime) {
  plat::FakeClock clock(1000);
  plat::ScopedClock useIt(clock);
  g_clock = &clock;
  testkit::Script s = script();
  s.Src("trace").Cmd("Trace_OnMainLog");
  s.Src("wait 5; wait 2").Cmd("Flow_Tick").Int32(5).At(8).Cmd("Flow_Tick").Int32(2);
  s.Src("off").Cmd("Trace_Off");
  enginetest::ClearLog();
  run(s);
  g_clock = nullptr;
  const std::string log = enginetest::Log();
  const std::size_t from = log.find("Run tracing on.");
  ASSERT_NE(from, std::string::npos) << log;
  EXPECT_EQ(log.substr(from),
            "Run tracing on. (#) shows prevous line's execution time in usecs\n"
            "     C:\\GAME\\START.ZUL line 2:\n"
            "    wait 5; wait 2 \n"
            "    ^\n"
            "(5000)\n"
            "            ^\n"
            "(2000)\n"
            "     C:\\GAME\\START.ZUL line 3:\n"
            "    off \n"
            "    ^\n"
            " Total time: 7000\n");
}

// A trace reads the source once and keeps it; an error report reads it
// afresh, and so tells of a source edited since the compile, also while a
// trace keeps the text it read before.
TEST_F(FlowTest, AnErrorReportReadsTheSourceAfreshWhileATraceKeepsIt) {
  testkit::Script s = script();
  s.Src("trace").Cmd("Trace_OnMainLog");
  s.Src("edit the source").Cmd("Flow_EditSource");
  s.Src("fail 1, 2, 3").Append(num(1)).Append(num(2)).Append(num(3)).At(0).Cmd("Flow_Fail3");
  enginetest::ClearLog();
  EXPECT_EQ(fail(s), "It broke");
  const std::string log = enginetest::Log();
  // the trace shows the line as it read it first
  EXPECT_NE(log.find("    fail 1, 2, 3 \n"), std::string::npos) << log;
  EXPECT_NE(
      log.find("Error: It broke in C:\\GAME\\START.ZUL line 1:\n\nx ... error finding appropriate source"),
      std::string::npos)
      << log;
}

TEST_F(FlowTest, TracingOffWithoutAStatementWritesNoTotal) {
  enginetest::ClearLog();
  run(script().Cmd("Trace_OnMainLog").Cmd("Trace_Off"));
  const std::string log = enginetest::Log();
  EXPECT_NE(log.find("Run tracing on."), std::string::npos);
  EXPECT_EQ(log.find("Total time"), std::string::npos) << log;
}

// The source display: tabs to multiples of 4, the caret under the offset,
// and a source shorter than the offset shown up to its end, never read past.
TEST(ShowSource, PutsTheCaretUnderTheOffsetsColumn) {
  const std::string changed =
      "... error finding appropriate source code to print error\n"
      "message: perhaps the source has been edited since your last compile;\n"
      "or perhaps something in ZUL is using too many file handles so the\n"
      "source file can't be opened; or perhaps there's no period at the end\n"
      "of the last command in the source file.\n";
  const struct {
    const char* what;
    std::string source;
    std::int64_t offset;
    std::string shown;
  } cases[] = {
      {"a tab before the statement", "y = 2\n\tx = 1\n", 7, " line 2:\n\n    x = 1 \n    ^\n"},
      {"a tab inside the line", "ab\tc\n", 3, " line 1:\n\nab  c \n    ^\n"},
      {"the first character", "go\n", 0, " line 1:\n\ngo \n^\n"},
      {"a last line without its line end", "a\nbc", 4, " line 2:\n\nbc\n  ^\n"},
      {"an offset past the end of the source", "a\nbc\n", 40, " line 2:\n\nbc " + changed + "\n   ^\n"},
      {"an empty source", "", 9, " line 1:\n\n" + changed + "\n^\n"},
      {"a negative offset", "abc\n", -5, " line 1:\n\n\n^\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::ostringstream out;
    Errors_ShowSource(out, c.source, c.offset, 0, nullptr, kSourceError);
    EXPECT_EQ(out.str(), c.shown);
    // a source read once finds the same line
    std::ostringstream kept;
    SourceLines(c.source).show(kept, c.offset, 0, nullptr, kSourceError);
    EXPECT_EQ(kept.str(), c.shown);
  }
  // a line longer than the longest piece shown is shown in pieces
  const std::string longLine = std::string(70000, 'x') + "\nend\n";
  const std::string piece =
      " line 2:\n\n" + std::string(70000 - 65535, 'x') + " \n" + std::string(5, ' ') + "^\n";
  std::ostringstream scanned, kept;
  Errors_ShowSource(scanned, longLine, 65540, 0, nullptr, kSourceError);
  SourceLines(longLine).show(kept, 65540, 0, nullptr, kSourceError);
  EXPECT_EQ(scanned.str(), piece);
  EXPECT_EQ(kept.str(), piece);
}

TEST(LineTables, FindTheFirstPairAtOrAfterTheTarget) {
  // pairs in file order, not sorted: the first one at or after the target
  // in that order counts
  const std::string table = testkit::LineTableBytes(
      {{"A.ZUL", {{10, 100}, {20, 200}}}, {"BB.ZUL", {{30, 300}}}, {"C.ZUL", {{25, 400}, {40, 500}}}});
  const struct {
    std::int64_t target;
    bool found;
    const char* name;
    std::int32_t offset;
  } cases[] = {{5, true, "A.ZUL", 100},  {20, true, "A.ZUL", 200}, {21, true, "BB.ZUL", 300},
               {31, true, "C.ZUL", 500}, {40, true, "C.ZUL", 500}, {41, false, "", 0}};
  const LineTableIndex index(table);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    std::string name;
    std::int32_t offset = 0;
    EXPECT_EQ(LineTable_Find(table, c.target, &name, &offset), c.found);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(offset, c.offset);
    // the table read once answers the same
    std::string indexedName;
    std::int32_t indexedOffset = 0;
    EXPECT_EQ(index.find(c.target, &indexedName, &indexedOffset), c.found);
    EXPECT_EQ(indexedName, c.name);
    EXPECT_EQ(indexedOffset, c.offset);
  }
  // a count that runs past the end is damage, not a long read; the records
  // before a damaged one still answer
  std::string damaged = table.substr(0, 8);
  damaged[6] = '\x7f';
  std::string name;
  std::int32_t offset = 0;
  EXPECT_FALSE(LineTable_Find(damaged, 1, &name, &offset));
  EXPECT_FALSE(LineTableIndex(damaged).find(1, &name, &offset));
  const std::string cut = table.substr(0, table.size() - 4);
  for (const std::int64_t target : {15, 35}) {
    SCOPED_TRACE(target);
    std::string scannedName, indexedName;
    std::int32_t scannedOffset = 0, indexedOffset = 0;
    const bool scanned = LineTable_Find(cut, target, &scannedName, &scannedOffset);
    EXPECT_EQ(LineTableIndex(cut).find(target, &indexedName, &indexedOffset), scanned);
    EXPECT_EQ(indexedName, scannedName);
    EXPECT_EQ(indexedOffset, scannedOffset);
  }
}

// Profile sections from a script: an outer section around a loop whose
// body opens the same inner section twice.
TEST_F(FlowTest, ProfileSectionsCountAndTimeTheirBlocks) {
  plat::FakeClock clock(1000);
  plat::ScopedClock useIt(clock);
  g_clock = &clock;
  const std::int16_t p = program_.Name("p");
  testkit::Script inner = script();
  inner.Cmd("Profile_Begin").Id(p).Block(script().Cmd("Flow_Tick").Int32(5)).Cmd("Profile_End");
  testkit::Script outer = script();
  outer.Append(num(2)).Cmd("Loops_RepeatTimes").Block(inner).Cmd("Flow_Tick").Int32(3);
  run(script().Cmd("Profile_Begin").Id(p).Block(outer).Cmd("Flow_Keep").Cmd("Profile_End"));
  g_clock = nullptr;
  auto* value = dynamic_cast<ProfileValue*>(enginetest::LastKept());
  ASSERT_NE(value, nullptr);
  const ProfileSection* s = value->section();
  EXPECT_FALSE(s->active);
  EXPECT_EQ(s->count, 1);
  EXPECT_EQ(s->total, 13u);
  // the collector's own sections sit beside the script's untitled one
  const ProfileSection* child = nullptr;
  for (const auto& c : s->children)
    if (c->title.empty()) child = c.get();
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->count, 2);
  EXPECT_EQ(child->total, 10u);
  EXPECT_EQ(child->max, 5u);
  EXPECT_FALSE(Profile_isOn());
}

// A section titled by a string answers its title, its report and its own
// line as strings, and its total as a time value.
TEST_F(FlowTest, ATitledSectionAnswersItsFiguresAsValues) {
  plat::FakeClock clock(1000);
  plat::ScopedClock useIt(clock);
  g_clock = &clock;
  const std::int16_t p = program_.Name("p");
  run(script()
          .Cmd("Flow_Str")
          .Str("Drawing")
          .Cmd("Profile_BeginFromText")
          .Id(p)
          .Block(script().Cmd("Flow_Tick").Int32(2500))
          .Cmd("Flow_Keep")
          .Cmd("Profile_End"));
  g_clock = nullptr;
  auto* value = dynamic_cast<ProfileValue*>(enginetest::LastKept());
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->section()->title, "Drawing");
  EXPECT_EQ(value->section()->total, 2500u);
  struct Case {
    std::int16_t id;
    std::string text;
  };
  const Case cases[] = {{-202, "Drawing"}, {-159, value->report()}, {-190, value->line()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    RefPtr<Entry> e(value->getMember(c.id, 0));
    ASSERT_TRUE(e);
    std::string text;
    ASSERT_TRUE(ScriptText_bytes(e->value(), &text));
    EXPECT_EQ(text, c.text);
  }
  EXPECT_NE(value->report().find("Drawing"), std::string::npos);
  RefPtr<Entry> total(value->getMember(-57, 0));
  ASSERT_TRUE(total);
  auto* t = dynamic_cast<TimeValue*>(total->value());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->seconds(), 2);
  EXPECT_EQ(t->milliseconds(), 500);
}

// A procedure that calls itself without end makes contexts until the pool
// runs out: the engine ends through its fatal path, its own stack untouched.
TEST_F(FlowTest, EndlessRecursionEndsThroughTheFatalPath) {
  testkit::Script body = script();
  body.Append(num(1)).Word(0);  // the call of itself, filled in below
  const std::uint16_t self = program_.AddProcedure({"NumberValue"}, {"n"}, body);
  std::string& code = program_.Writer().main_code;
  code[code.size() - 2] = char(self & 0xFF);
  code[code.size() - 1] = char(self >> 8);
  const std::string error = fail(script().Cmd("Procedures_Define").Word(self).Append(num(1)).Word(self));
  EXPECT_TRUE(error == "Out of MemPool" || error == "Memory is all clogged up") << error;
}

// Blocks: an In block finds names in its object first and has the object
// as 'it'; a started block runs in a player of its own; a pushed block is a
// script value.
TEST_F(FlowTest, BlocksRunInlineInTheirObjectOrInPlayersOfTheirOwn) {
  const std::int16_t x = program_.Name("x");
  testkit::Script in = script();
  in.Cmd("Flow_It").Name("x").Cmd("Flow_Note");
  testkit::Script started = script();
  started.Cmd("Flow_Frame");
  run(script()
          .Cmd("Flow_Object")
          .Id(x)
          .Cmd("In_Run")
          .Block(in)
          .Cmd("Flow_It")
          .Cmd("Blocks_PushBlockScript")
          .Block(num(1))
          .Cmd("Flow_Note")
          .Cmd("Flow_Frame")
          .Cmd("Blocks_StartBlock")
          .Block(started)
          .Cmd("Blocks_RunHeadedBlock")
          .Word(1)
          .Word(2)
          .Block(num(4).Cmd("Flow_Note")));
  EXPECT_EQ(Seen(), (Strings{"it Item", "5", "it Item", "ScriptValue", "frame 1", "4", "frame 1"}));
}

// Names met in loops inside In blocks and In blocks inside loops: the
// innermost of the two that knows the name answers, whether the fast paths
// walk the scopes or each context is asked in turn.
TEST_F(FlowTest, LoopVariablesAndInObjectsShadowEachOtherFromTheInside) {
  for (const bool fast : {true, false}) {
    SCOPED_TRACE(fast ? "fast" : "plain");
    TearDown();
    SetUp();
    EngineFast_setEnabled(fast);
    const std::int16_t x = program_.Name("x");
    testkit::Script noteX = script();
    noteX.Name("x").Cmd("Flow_Note");
    testkit::Script inObject = script();
    inObject.Cmd("Flow_Object").Id(x).Cmd("In_Run").Block(noteX);
    testkit::Script loopX = script();
    loopX.Cmd("Flow_Int").Int32(1).Cmd("Flow_Int").Int32(2).Cmd("Loops_RepeatFromTo").Id(x).Block(noteX);
    testkit::Script code = script();
    // the object's x inside a loop over x, then the loop's x inside an In
    // block whose object has x
    code.Cmd("Flow_Int").Int32(1).Cmd("Flow_Int").Int32(2).Cmd("Loops_RepeatFromTo").Id(x).Block(inObject);
    code.Cmd("Flow_Object").Id(x).Cmd("In_Run").Block(loopX);
    run(code);
    EngineFast_setEnabled(true);
    EXPECT_EQ(Seen(), (Strings{"5", "5", "1", "2"}));
  }
}

TEST_F(FlowTest, AnEachLoopWhoseNextEntryLeftTheListIsAScriptError) {
  EXPECT_EQ(fail(script()
                     .Cmd("Flow_List")
                     .Cmd("Loops_RepeatWithEach")
                     .Word(std::uint16_t(program_.Type("Thing")))
                     .Id(program_.Name("i"))
                     .Block(script().Cmd("Flow_DetachNext"))),
            "script runtime: repeatListChanged");
}

// A loop whose body only waits a frame waits one frame a round: the
// player's turn ends at each wait.
TEST_F(FlowTest, ALoopAroundALoneWaitWaitsAFrameARound) {
  testkit::Script straight = script();
  for (int k = 0; k < 3; ++k) straight.Cmd("Blocks_WaitFrame");
  run(straight.Cmd("Flow_Frame"));
  const Strings expected = Seen();
  ASSERT_EQ(expected.size(), 1u);
  Seen().clear();
  TearDown();
  SetUp();
  run(script()
          .Cmd("Flow_Int")
          .Int32(3)
          .Cmd("Loops_RepeatTimes")
          .Block(script().Cmd("Blocks_WaitFrame"))
          .Cmd("Flow_Frame"));
  EXPECT_EQ(Seen(), expected);
}

// A section a script begins while profiling is off starts a tree of its
// own, which goes when the script lets its value go: round after round
// leaves nothing behind, also when the section ends and goes during a turn
// that the play list's own section times.
TEST_F(FlowTest, TopLevelSectionsGoWhenTheScriptLetsThemGo) {
  const std::int16_t p = program_.Name("p");
  testkit::Script round = script();
  round.Cmd("Profile_Begin").Id(p).Block(script().Cmd("Blocks_Nothing")).Cmd("Profile_End");
  testkit::Script acrossFrames = script();
  acrossFrames.Cmd("Profile_Begin").Id(p).Block(script().Cmd("Blocks_WaitFrame")).Cmd("Profile_End");
  run(script().Append(num(2000)).Cmd("Loops_RepeatTimes").Block(round).Append(acrossFrames));
  EXPECT_EQ(Profile_treeCount(), 0u);
  EXPECT_FALSE(Profile_isOn());
}

// While profiling, each player's turn in the play list is a section named
// by the player's type, inside the section open at the time.
TEST_F(FlowTest, EachPlayersTurnIsASectionWhileProfiling) {
  const std::int16_t p = program_.Name("p");
  testkit::Script inner = script();
  inner.Cmd("Blocks_WaitFrame").Cmd("Flow_Frame");
  run(script().Cmd("Profile_Begin").Id(p).Block(inner).Cmd("Flow_Keep").Cmd("Profile_End"));
  auto* value = dynamic_cast<ProfileValue*>(enginetest::LastKept());
  ASSERT_NE(value, nullptr);
  std::vector<std::string> titles;
  for (const auto& c : value->section()->children) titles.push_back(c->title);
  EXPECT_NE(std::find(titles.begin(), titles.end(), "ScriptPlayer"), titles.end());
  EXPECT_FALSE(Profile_isOn());
}

// A round that resets itself (a "continue") goes on with the next round;
// the context it leaves holds its own entry, garbage that every collection
// may meet with the loop and its opener behind it.
TEST_F(FlowTest, ARoundThatResetsItselfGoesOnWithTheNextRound) {
  testkit::Script body = noteI();
  body.Cmd("Flow_Context").Word(0).Cmd("Contexts_Reset").Append(num(99)).Cmd("Flow_Note");
  testkit::Script code = script();
  code.Append(num(1)).Append(num(3)).Cmd("Loops_RepeatFromTo").Id(program_.Name("i")).Block(body);
  run(code.Append(num(7)).Cmd("Flow_Note"));
  EXPECT_EQ(Seen(), (Strings{"1", "2", "3", "7"}));
}

// A block started from a round resets the round, or the loop, while the
// round's player waits a frame: in its next frame that player goes on
// with the next round, or after the loop, and the rest of the round never
// runs.
TEST_F(FlowTest, APlayerWhoseContextAnotherResetsGoesOnWhereItsCallersRun) {
  struct Case {
    const char* what;
    std::vector<std::uint16_t> path;  // from the started block's context
    Strings seen;
  };
  const Case cases[] = {
      {"the round", {0}, {"frame 1", "frame 2", "frame 3", "frame 4"}},
      {"the loop", {0, 1}, {"frame 1", "frame 2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    testkit::Script reset = script();
    reset.Cmd("Flow_Context").Word(std::uint16_t(c.path.size()));
    for (const std::uint16_t step : c.path) reset.Word(step);
    reset.Cmd("Contexts_Reset");
    testkit::Script body = script();
    body.Cmd("Flow_Frame").Cmd("Blocks_StartBlock").Block(reset).Cmd("Blocks_WaitFrame");
    body.Append(num(99)).Cmd("Flow_Note");
    run(script().Append(num(3)).Cmd("Loops_RepeatTimes").Block(body).Cmd("Flow_Frame"));
    EXPECT_EQ(Seen(), c.seen);
  }
}

}  // namespace
