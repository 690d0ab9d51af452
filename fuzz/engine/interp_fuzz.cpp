// Code blocks from outside, run by the engine against a fixed program's
// tables: the players, things and contexts natives of the runtime, a
// procedure, and a native that pushes a block as a script. The engine must
// either run the code to its end or end through the fatal path (turned into
// an exception here), never crash or touch memory it does not own.
//
// Beside them: small numbers, a sum and a comparison, counted loops (with
// a budget of turns, so that nested loops end), conditions, variables made,
// bound and read, and system hooks added while the code runs: what the
// interpreter's remembered look-ups and overload choices must follow.
//
// Input: a mode byte, then the code. Even modes take the code as it stands
// (little-endian words); odd modes spell it one byte a word: bytes below
// 0x80 choose a command, bytes from 0x80 a name.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/foundation/logs.h"
#include "engine/foundation/logwindow.h"
#include "engine/foundation/mempool.h"
#include "engine/runtime/blocks.h"
#include "engine/runtime/conditions.h"
#include "engine/runtime/fastpaths.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/mainloop.h"
#include "engine/runtime/natives.h"
#include "engine/runtime/numbervalue.h"
#include "engine/runtime/objects.h"
#include "engine/runtime/players.h"
#include "engine/runtime/startup.h"
#include "engine/runtime/sysobject.h"
#include "engine/runtime/variables.h"
#include "testkit/engine_program.h"
#include "testkit/engine_run.h"

namespace {

using testkit::NativeRow;

const RegRow kRows[] = {
    NativeRow("Fuzz_Convert"),
};
const RegRow kRowsAfterIds[] = {
    NativeRow("Fuzz_BlockScript"),
    NativeRow("Players_This"),
    NativeRow("Players_Start"),
    NativeRow("Players_Stop"),
    NativeRow("Players_Pause"),
    NativeRow("Players_Resume"),
    NativeRow("Players_StartAndWait"),
    NativeRow("ScriptPlayers_New"),
    NativeRow("ScriptPlayers_NewNamed"),
    NativeRow("ScriptPlayers_RunAndWait"),
    NativeRow("Script_Quit"),
    NativeRow("Things_SetState"),
    NativeRow("Things_ClearState"),
    NativeRow("Things_ForgetState"),
    NativeRow("Things_Nothing"),
    NativeRow("ThingValues_New"),
    NativeRow("Contexts_Reset"),
    NativeRow("Procedures_Define"),
    NativeRow("Fuzz_Pick"),
    {RegKind::kReserved, "", 2},
};
// Control flow, numbers and names: their classes, then their commands.
const RegRow kFlowRows[] = {
    testkit::TypeRow("ConditionValue"),
    testkit::TypeRow("conditional-block context"),
    testkit::TypeRow("loop context"),
    testkit::TypeRow("loop-body context"),
    NativeRow("Fuzz_Small"),
    NativeRow("Fuzz_Sum"),
    NativeRow("Fuzz_Less"),
    NativeRow("Fuzz_Loop"),
    NativeRow("Fuzz_Hook"),
    NativeRow("Conditions_If"),
    NativeRow("Conditions_IfElse"),
    NativeRow("Blocks_ReturnValue"),
    NativeRow("Vars_Get"),
    NativeRow("Vars_Bind"),
    NativeRow("Vars_Make"),
    NativeRow("Vars_MakeValue"),
    NativeRow("Describe_ToMainLog"),
};
const RegRow kSystem[] = {testkit::TypeRow("system")};

std::span<const RegGroup> Groups() {
  static testkit::RegTables tables;
  static const bool kMade = [] {
    tables.Group("script runtime", {testkit::ContextClassRows(), testkit::RootScannerRows(), kSystem, kRows,
                                    testkit::LookupIdRows(), kRowsAfterIds, kFlowRows});
    return true;
  }();
  (void)kMade;
  return tables.Groups();
}

// A command of several overloads: logs the operands it was chosen for, so
// that a run both ways shows where overload choices differ.
std::uint8_t Pick(ExecutionContext* c) {
  std::string line = "pick";
  for (int k = 0; k < 3; ++k) {
    Entry* e = ValueStack_At(k);
    Thing* v = e ? e->value() : nullptr;
    line += ' ';
    line += v ? v->className() : "-";
  }
  line += '\n';
  ZulLog_write(line);
  return c->returnNothing();
}

std::int32_t IntAt(int k) { return static_cast<Quantity*>(ValueStack_At(k)->value())->integer(); }

// A number from 0 to 7, from the code word after the command.
std::uint8_t Small(ExecutionContext* c) {
  RefPtr<Thing> n(NumberValue_NewInteger(c->reader().readWord() & 7));
  return ValueStack_PushObject(n.get());
}
std::uint8_t Sum(ExecutionContext*) {
  RefPtr<Thing> n(NumberValue_NewInteger(std::int32_t(std::uint32_t(IntAt(1)) + std::uint32_t(IntAt(0)))));
  return ValueStack_DropAndReplaceTop(n.get());
}
std::uint8_t Less(ExecutionContext*) {
  RefPtr<Thing> b(new ConditionValue(IntAt(1) < IntAt(0)));
  return ValueStack_DropAndReplaceTop(b.get());
}

// Turns left to the counted loops of one run: a loop that would take more
// runs once, from its start to its start.
std::int64_t g_loopTurns = 0;
constexpr std::int64_t kLoopTurns = 4000;

std::uint8_t Loop(ExecutionContext* c) {
  Entry* limit = ValueStack_At(0);
  Entry* start = ValueStack_At(1);
  auto* to = limit ? Operand_Cast<Quantity>(limit->value()) : nullptr;
  auto* from = start ? Operand_Cast<Quantity>(start->value()) : nullptr;
  if (to && from) {
    const std::int64_t turns = to->isInteger() && from->isInteger()
                                   ? std::abs(std::int64_t(to->integer()) - from->integer()) + 1
                                   : -1;
    if (turns < 0 || turns > g_loopTurns) {
      RefPtr<Thing> same(NumberValue_NewInteger(0));
      if (from->isInteger())
        static_cast<Quantity*>(same.get())->setInteger(from->integer());
      else
        static_cast<Quantity*>(same.get())->setReal(from->real());
      if (!ValueStack_ReplaceTop(same.get())) return 0;
      g_loopTurns -= std::min<std::int64_t>(g_loopTurns, 1);
    } else {
      g_loopTurns -= turns;
    }
  }
  return Loops_RepeatFromTo(c);
}

// Makes the value on top the system's hook for the name after the command.
std::uint8_t Hook(ExecutionContext* c) {
  const auto nameId = std::int16_t(c->reader().readWord());
  Entry* top = ValueStack_At(0);
  if (!top) {
    ValueStack_CheckedOperand(-1, nullptr);
    return 0;
  }
  System_AddHook(nameId, top->value(), &Builtins_EmptyRoutine);
  return c->returnTop();
}

const std::vector<std::string> kTwo = {"NumberValue", "NumberValue"};

struct Fixed {
  testkit::EngineProgram program{
      Groups(),
      testkit::Parents({testkit::ContextClassParents(), testkit::FlowClassParents()}),
      {{"Fuzz_Convert", {{"ThingValue", "NumberValue"}}},
       {"Players_Start", {{"Thing"}}},
       {"Players_Stop", {{"Player"}}},
       {"Players_Pause", {{"Player"}}},
       {"Players_Resume", {{"Thing"}}},
       {"Players_StartAndWait", {{"Player"}}},
       {"ScriptPlayers_New", {{"Thing"}}},
       {"ScriptPlayers_NewNamed", {{"CommandBlockContext"}}},
       {"ScriptPlayers_RunAndWait", {{"CommandBlockContext"}}},
       {"Things_SetState", {{"Thing"}}},
       {"Things_ClearState", {{"ThingValue"}}},
       {"Things_ForgetState", {{"Thing"}}},
       {"Contexts_Reset", {{"Thing"}}},
       {"Fuzz_Pick",
        {{"CommandBlockContext", "Thing"},
         {"ThingValue"},
         {"ExecutionContext", "ExecutionContext", "Thing"},
         {"Thing"}}},
       {"Fuzz_Sum", {kTwo}},
       {"Fuzz_Less", {kTwo}},
       {"Fuzz_Loop", {kTwo}},
       {"Fuzz_Hook", {{"Thing"}}},
       {"Conditions_If", {{"ConditionValue"}}},
       {"Conditions_IfElse", {{"ConditionValue"}}},
       {"Blocks_ReturnValue", {{"Thing"}}},
       {"Vars_Bind", {{"Thing"}}},
       {"Vars_MakeValue", {{"Thing"}}},
       {"Describe_ToMainLog", {{"Thing"}}}}};
  std::vector<std::uint16_t> commands;
  std::vector<std::uint16_t> names;
  std::uint16_t procedure = 0;
};

Fixed& Program() {
  static Fixed f = [] {
    Fixed x;
    // a procedure that runs whatever follows it in the main code: nothing
    x.procedure = x.program.AddProcedure({"Thing"}, {"p"}, std::string(2, '\0'));
    // the commands: every native after the ids, in order
    for (const RegRow& r : kRowsAfterIds)
      if (r.kind == RegKind::kNative) x.commands.push_back(x.program.Command(r.name));
    x.commands.push_back(x.procedure);
    for (const RegRow& r : kFlowRows)
      if (r.kind == RegKind::kNative) x.commands.push_back(x.program.Command(r.name));
    for (std::int16_t id : {-43, -95, -192, -91, -24, -23, -166, -208, -34, -7})
      x.names.push_back(std::uint16_t(id));
    x.names.push_back(std::uint16_t(x.program.Name("p")));
    for (const char* name : {"x", "y"}) x.names.push_back(std::uint16_t(x.program.Name(name)));
    return x;
  }();
  return f;
}

testkit::FuzzRun& Run() {
  // every input's code file is written and read afresh: kept in memory
  static testkit::FuzzRun run("kf-fuzz-interp", &Program().program.Writer(), true);
  return run;
}

// What a run leaves that scripts and logs show: the main log, the lines of
// the log window, the pool's figures, and what the collection steps found
// (the fast paths must leave the collector running at the same steps).
struct Outcome {
  std::string log;
  std::vector<std::string> lines;
  std::size_t used = 0;
  std::size_t free = 0;
  MemPool::StepRecord steps;
  bool operator==(const Outcome&) const = default;
};

// x and y start as the system's hooks, as the engine's own values do
void AddHooks() {
  RefPtr<Thing> x(NumberValue_NewInteger(1)), y(NumberValue_NewInteger(2));
  System_AddHook(Program().program.Name("x"), x.get(), &Builtins_EmptyRoutine);
  System_AddHook(Program().program.Name("y"), y.get(), &Builtins_EmptyRoutine);
}

// Runs the code written: once, or (differential) with the fast paths and
// again without them, both runs from the same engine (the pool's blocks
// and collection counters alike) so that their figures compare. Answers
// whether the two runs agree.
bool RunInput() {
  const auto natives = {std::pair<const char*, NativeRoutine>{"Fuzz_Convert", &testkit::FuzzConvert},
                        {"Fuzz_BlockScript", &testkit::FuzzBlockScript},
                        {"Fuzz_Pick", &Pick},
                        {"Fuzz_Small", &Small},
                        {"Fuzz_Sum", &Sum},
                        {"Fuzz_Less", &Less},
                        {"Fuzz_Loop", &Loop},
                        {"Fuzz_Hook", &Hook}};
#ifdef KF_FUZZ_DIFFERENTIAL
  Outcome outcomes[2];
  Run().RunMainTwice(
      Groups(), natives, AddHooks,
      [](int k) {
        g_loopTurns = kLoopTurns;
        EngineFast_setEnabled(k == 0);
      },
      [&outcomes](int k) {
        // (the pool's used bytes take a walk over all of it: read only here)
        Outcome& o = outcomes[k];
        std::ifstream in(ZulLog_hostPath(), std::ios::binary);
        o.log.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        o.lines = DefaultHeadlessLogWindow().entries();
        o.used = MemPool::usedBytes();
        o.free = MemPool::freeBytes();
        o.steps = MemPool::stepRecord();
      });
  EngineFast_setEnabled(true);
  return outcomes[0] == outcomes[1];
#else
  g_loopTurns = kLoopTurns;
  Run().RunMainBoundOnce(Groups(), natives, AddHooks);
  return true;
#endif
}

}  // namespace

// Built twice: as it stands, and with KF_FUZZ_DIFFERENTIAL, where every input
// runs with the interpreter's fast paths and again without them, and the two
// runs must leave the same outcome.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 4096) return 0;
  const Fixed& f = Program();
  Run().Drive().WriteCode(f.program.Writer(), testkit::FuzzCode(std::span(data, size), f.commands, f.names));
  if (!RunInput()) std::abort();
  return 0;
}
