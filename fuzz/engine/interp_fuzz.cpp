// Code blocks from outside, run by the engine against a fixed program's
// tables: the players, things and contexts natives of the runtime, a
// procedure, and a native that pushes a block as a script. The engine must
// either run the code to its end or end through the fatal path (turned into
// an exception here), never crash or touch memory it does not own.
//
// Input: a mode byte, then the code. Even modes take the code as it stands
// (little-endian words); odd modes spell it one byte a word: bytes below
// 0x80 choose a command, bytes from 0x80 a name.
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
#include "engine/runtime/fastpaths.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/mainloop.h"
#include "engine/runtime/natives.h"
#include "engine/runtime/players.h"
#include "engine/runtime/startup.h"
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
const RegRow kSystem[] = {testkit::TypeRow("system")};

std::span<const RegGroup> Groups() {
  static testkit::RegTables tables;
  static const bool kMade = [] {
    tables.Group("script runtime", {testkit::ContextClassRows(), testkit::RootScannerRows(), kSystem, kRows,
                                    testkit::LookupIdRows(), kRowsAfterIds});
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

struct Fixed {
  testkit::EngineProgram program{Groups(),
                                 testkit::ContextClassParents(),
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
                                    {"Thing"}}}}};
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
    for (std::int16_t id : {-43, -95, -192, -91, -24, -23, -166, -208, -34, -7})
      x.names.push_back(std::uint16_t(id));
    x.names.push_back(std::uint16_t(x.program.Name("p")));
    return x;
  }();
  return f;
}

testkit::FuzzRun& Run() {
  static testkit::FuzzRun run("kf-fuzz-interp", &Program().program.Writer());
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

Outcome RunOnce() {
  Run().RunMain(Groups(), {{"Fuzz_Convert", &testkit::FuzzConvert},
                           {"Fuzz_BlockScript", &testkit::FuzzBlockScript},
                           {"Fuzz_Pick", &Pick}});
  Outcome o;
  std::ifstream in(ZulLog_hostPath(), std::ios::binary);
  o.log.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  o.lines = DefaultHeadlessLogWindow().entries();
  o.used = MemPool::usedBytes();
  o.free = MemPool::freeBytes();
  o.steps = MemPool::stepRecord();
  return o;
}

}  // namespace

// Built twice: as it stands, and with KF_FUZZ_DIFFERENTIAL, where every input
// runs with the interpreter's fast paths and again without them, and the two
// runs must leave the same outcome.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 4096) return 0;
  const Fixed& f = Program();
  Run().Drive().WriteCode(f.program.Writer(), testkit::FuzzCode(std::span(data, size), f.commands, f.names));
#ifdef KF_FUZZ_DIFFERENTIAL
  EngineFast_setEnabled(true);
  const Outcome fast = RunOnce();
  EngineFast_setEnabled(false);
  const Outcome plain = RunOnce();
  EngineFast_setEnabled(true);
  if (!(fast == plain)) std::abort();
#else
  RunOnce();
#endif
  return 0;
}
