// Code blocks from outside that use names, variables, categories, items,
// lists, links and the null value, run by the engine against a fixed
// program's tables. The engine must either run the code to its end or end
// through the fatal path (turned into an exception here), never crash, leak
// or touch memory it does not own.
//
// Input: a mode byte, then the code. Even modes take the code as it stands
// (little-endian words); odd modes spell it one byte a word: bytes below
// 0x80 choose a command, bytes from 0x80 a name.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/runtime/interp.h"
#include "engine/runtime/mainloop.h"
#include "engine/runtime/natives.h"
#include "engine/runtime/numbervalue.h"
#include "engine/runtime/players.h"
#include "engine/runtime/startup.h"
#include "testkit/engine_program.h"
#include "testkit/engine_run.h"

namespace {

using testkit::NativeRow;

const RegRow kConvert[] = {NativeRow("Fuzz_Convert")};
const RegRow kRuntimeNatives[] = {
    NativeRow("Fuzz_BlockScript"),
    NativeRow("Fuzz_Int"),
    NativeRow("Players_This"),
    NativeRow("Players_Start"),
};
const RegRow kCoreTail[] = {NativeRow("Script_Quit"), NativeRow("Things_SetState")};

std::span<const RegGroup> Groups() {
  static testkit::RegTables tables;
  static const bool kMade = [] {
    tables
        .Group("script runtime", {testkit::ContextClassRows(), testkit::RootScannerRows(), kConvert,
                                  testkit::LookupIdRows(), kRuntimeNatives})
        .Group("core", {testkit::CoreItemRows(), kCoreTail});
    return true;
  }();
  (void)kMade;
  return tables.Groups();
}

struct Fixed {
  testkit::EngineProgram program{
      Groups(),
      testkit::Parents({testkit::ContextClassParents(), testkit::CoreItemParents()}),
      {{"Fuzz_Convert", {{"ThingValue", "NumberValue"}}},
       {"Players_Start", {{"Thing"}}},
       {"Items_Put", {{"", "Thing"}}}}};
  std::vector<std::uint16_t> commands;
  std::vector<std::uint16_t> names;
  std::uint16_t procedure = 0;
};

Fixed& Program() {
  static Fixed f = [] {
    Fixed x;
    // a procedure that runs whatever follows it in the main code: nothing
    x.procedure = x.program.AddProcedure({"Thing"}, {"p"}, std::string(2, '\0'));
    // the commands: every native of the tables after the ids, in order
    for (const RegGroup& g : Groups())
      for (const RegRow& r : g.rows)
        if (r.kind == RegKind::kNative && std::string_view(r.name) != "Fuzz_Convert")
          x.commands.push_back(x.program.Command(r.name));
    x.commands.push_back(x.procedure);
    for (std::int16_t id : {-43, -95, -192, -91, -24, -23, -166, -208, -34, -26, -67, -149, -7})
      x.names.push_back(std::uint16_t(id));
    for (const char* n : {"p", "a", "b", "bag"}) x.names.push_back(std::uint16_t(x.program.Name(n)));
    return x;
  }();
  return f;
}

testkit::FuzzRun& Run() {
  static testkit::FuzzRun run("kf-fuzz-items", &Program().program.Writer());
  return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 4096) return 0;
  const Fixed& f = Program();
  Run().Drive().WriteCode(f.program.Writer(), testkit::FuzzCode(std::span(data, size), f.commands, f.names));
  Run().RunMainBoundOnce(Groups(), {{"Fuzz_Convert", &testkit::FuzzConvert},
                                    {"Fuzz_BlockScript", &testkit::FuzzBlockScript},
                                    {"Fuzz_Int", &testkit::FuzzInt}});
  return 0;
}
