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
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/foundation/callproc.h"
#include "engine/foundation/diag.h"
#include "engine/foundation/errors.h"
#include "engine/foundation/hostfs.h"
#include "engine/foundation/logs.h"
#include "engine/foundation/logwindow.h"
#include "engine/foundation/memcache.h"
#include "engine/foundation/mempool.h"
#include "engine/foundation/settings.h"
#include "engine/foundation/xfpath.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/mainloop.h"
#include "engine/runtime/natives.h"
#include "engine/runtime/players.h"
#include "engine/runtime/progfiles.h"
#include "engine/runtime/startup.h"
#include "platform/le_bytes.h"
#include "platform/msgbox.h"
#include "testkit/engine_program.h"
#include "testkit/scratch.h"

namespace {

struct Ended {};

// A program may run for ever (a loop, a player waiting on what never comes):
// each input gets a bounded number of play-list passes.
constexpr int kMaxPasses = 2000;
int g_passes = 0;
int CountPass() {
  if (++g_passes > kMaxPasses) throw Ended{};
  return 1;
}

constexpr RegRow T(const char* name) { return {RegKind::kType, name, 1, RegReader::kAnswersNull}; }
constexpr RegRow N(const char* name) { return {RegKind::kNative, name, 1}; }
constexpr RegRow ID(const char* key) { return {RegKind::kNameId, key}; }

const RegRow kRows[] = {
    T("Thing"),
    T("Item"),
    T("ThingValue"),
    T("NumberValue"),
    T("ExecutionContext"),
    T("CommandBlockContext"),
    T("procedure context"),
    T("function context"),
    T("Player"),
    T("ScriptPlayer"),
    T("ScriptValue"),
    {RegKind::kRootScanner, "play list"},
    {RegKind::kRootScanner, "system object"},
    {RegKind::kRootScanner, "command table procedure objects"},
    T("system"),
    N("Fuzz_Convert"),
    ID("noOverloadFits"),
    ID("nameResolvesToNothing"),
    N("Fuzz_BlockScript"),
    N("Players_This"),
    N("Players_Start"),
    N("Players_Stop"),
    N("Players_Pause"),
    N("Players_Resume"),
    N("Players_StartAndWait"),
    N("ScriptPlayers_New"),
    N("ScriptPlayers_NewNamed"),
    N("ScriptPlayers_RunAndWait"),
    N("Script_Quit"),
    N("Things_SetState"),
    N("Things_ClearState"),
    N("Things_ForgetState"),
    N("Things_Nothing"),
    N("ThingValues_New"),
    N("Contexts_Reset"),
    {RegKind::kReserved, "", 2},
};
const RegGroup kGroups[] = {{"script runtime", kRows}};

const char* const kNatives[] = {
    "Fuzz_BlockScript",
    "Players_This",
    "Players_Start",
    "Players_Stop",
    "Players_Pause",
    "Players_Resume",
    "Players_StartAndWait",
    "ScriptPlayers_New",
    "ScriptPlayers_NewNamed",
    "ScriptPlayers_RunAndWait",
    "Script_Quit",
    "Things_SetState",
    "Things_ClearState",
    "Things_ForgetState",
    "Things_Nothing",
    "ThingValues_New",
    "Contexts_Reset",
};

// A number value to a thing value (the conversion chain's one entry).
std::uint8_t Convert(ExecutionContext*) {
  RefPtr<Thing> v(new ThingValue(Types_thingValue()));
  return ValueStack_ReplaceTop(v.get());
}

std::uint8_t BlockScript(ExecutionContext* c) {
  RefPtr<CodeBlock> block = c->reader().skipBlock();
  RefPtr<CommandBlockContext> s(new CommandBlockContext(Types_blockContext(), block.get()));
  s->setScope(c);
  return ValueStack_PushObject(s.get());
}

struct Fixed {
  testkit::EngineProgram program{kGroups,
                                 {{"Item", "Thing"},
                                  {"ThingValue", "Thing"},
                                  {"NumberValue", "ThingValue"},
                                  {"ExecutionContext", "Item"},
                                  {"CommandBlockContext", "ExecutionContext"},
                                  {"procedure context", "CommandBlockContext"},
                                  {"function context", "CommandBlockContext"},
                                  {"Player", "Item"},
                                  {"ScriptPlayer", "Player"},
                                  {"ScriptValue", "CommandBlockContext"},
                                  {"system", "Thing"}},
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
                                  {"Contexts_Reset", {{"Thing"}}}}};
  std::vector<std::uint16_t> commands;
  std::vector<std::uint16_t> names;
  std::uint16_t procedure = 0;
};

Fixed& Program() {
  static Fixed f = [] {
    Fixed x;
    // a procedure that runs whatever follows it in the main code: nothing
    x.procedure = x.program.AddProcedure({"Thing"}, {"p"}, std::string(2, '\0'));
    for (const char* n : kNatives) x.commands.push_back(x.program.Command(n));
    x.commands.push_back(x.procedure);
    for (std::int16_t id : {-43, -95, -192, -91, -24, -23, -166, -208, -34, -7})
      x.names.push_back(std::uint16_t(id));
    x.names.push_back(std::uint16_t(x.program.Name("p")));
    return x;
  }();
  return f;
}

std::filesystem::path g_game;
plat::HeadlessMessageBoxes g_boxes;

void SetUpDrive() {
  std::string root = testkit::ProcessScratchDir("kf-fuzz-interp");
  g_game = std::filesystem::path(root) / "GAME";
  std::filesystem::create_directories(g_game);
  std::filesystem::create_directories(std::filesystem::path(root) / "WINDOWS");
  plat::DriveMap map;
  map.Map('C', root);
  map.SetCurrent("C:\\");
  Engine_setDriveMap(map);
}

void Write(const char* name, const std::string& bytes) {
  std::ofstream f(g_game / name, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), std::streamsize(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool kReady = [] {
    SetUpDrive();
    Diag_setFatalHandler([](const char*) { throw Ended{}; });
    plat::SetMessageBoxes(&g_boxes);
    Write("START.inf", Program().program.Writer().StartupFile());
    Write("START.dna", Program().program.Writer().NameFile());
    return true;
  }();
  (void)kReady;
  if (size < 1 || size > 4096) return 0;
  std::string code;
  if (data[0] % 2 == 0) {
    code.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  } else {
    const Fixed& f = Program();
    for (std::size_t i = 1; i < size; ++i) {
      const std::uint8_t b = data[i];
      const std::uint16_t w =
          b < 0x80 ? f.commands[b % f.commands.size()] : f.names[(b - 0x80) % f.names.size()];
      le::Append16(code, w);
    }
  }
  Write("START.PAC", testkit::CodeFileBytes(Program().program.Writer().stamp, code));

  IniSect_resetForTesting();
  Log_resetForTesting();
  DefaultHeadlessLogWindow().clear();
  Diag_resetForTesting();
  Engine_clearCurrentMessage();
  MemPool::resetForTesting(1 << 20);
  MemCache::resetForTesting(1 << 20);
  Xf_resetForTesting();
  ProgramFiles_resetForTesting();
  Natives_resetForTesting();
  Natives_add("Fuzz_Convert", &Convert);
  Natives_add("Fuzz_BlockScript", &BlockScript);
  Startup_setProgram("C:\\GAME", "START.ZUL", "C:\\GAME\\START.ZUL");
  Xf_setHomeDirectory("C:\\GAME", nullptr);
  g_passes = 0;
  Callproc_add(&CountPass, nullptr);
  try {
    Startup_BindAndCheck(kGroups);
    MainLoop_Run();
  } catch (const Ended&) {
    Engine_clearCurrentMessage();
  }
  Callproc_remove(&CountPass);
  Runtime_resetForTesting();
  ProgramFiles_resetForTesting(false);
  g_boxes.Clear();
  return 0;
}
