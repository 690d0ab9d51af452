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
#include "engine/runtime/numbervalue.h"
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
    N("Fuzz_Convert"),
    ID("noOverloadFits"),
    ID("nameResolvesToNothing"),
    N("Fuzz_BlockScript"),
    N("Fuzz_Int"),
    N("Players_This"),
    N("Players_Start"),
};
const RegRow kCoreRows[] = {
    T("ConditionValue"),
    T("category 1"),
    T("category 2"),
    T("category 3"),
    T("category 4"),
    T("category 5"),
    T("ListValue"),
    T("list element"),
    T("LinkValue"),
    T("NullValue"),
    T("system"),
    ID("notAList"),
    ID("keepActive"),
    N("Categories_WithOrdinal"),
    N("Categories_OrdinalFirst"),
    N("Categories_NameAndType"),
    N("Categories_Ordinal1"),
    N("Categories_Ordinal2"),
    N("Categories_Make"),
    N("Things_Is"),
    N("Things_IsNot"),
    N("Things_IsA"),
    N("Things_IsNotA"),
    N("Vars_Get"),
    N("Vars_PushTypeCategory"),
    N("Vars_GetByType"),
    N("Vars_FindOfCategory"),
    N("Vars_It"),
    N("Vars_Bind"),
    N("Vars_Make"),
    N("Vars_MakeValue"),
    N("Vars_MakeFromIt"),
    N("Vars_CopyNamed"),
    N("Vars_Keep"),
    N("Vars_FindInIt"),
    N("Vars_FindIn"),
    N("Vars_FindInPopped"),
    N("Vars_MakeCopy"),
    N("Vars_Accessible"),
    N("Vars_Exists"),
    N("Vars_NotExists"),
    N("Vars_ExistsIn"),
    N("Vars_NotExistsIn"),
    N("Items_AddFirst"),
    N("Items_AddFirstToIn"),
    N("Items_AddLast"),
    N("Items_AddLastToIn"),
    N("Items_AddBefore"),
    N("Items_AddAfter"),
    N("Items_Count"),
    N("Items_New"),
    N("Values_Equal"),
    N("Values_NotEqual"),
    N("Items_Remove"),
    N("Items_RemoveKeepName"),
    N("Items_RemoveAll"),
    N("Items_NoOp"),
    N("Items_Next"),
    N("Items_Previous"),
    N("Items_Swap"),
    N("Items_Put"),
    N("Links_New"),
    N("Lists_New"),
    N("Lists_Element"),
    N("Lists_ElementAfter"),
    N("Lists_Make"),
    N("Null_Push"),
    N("System_When"),
    N("Script_Quit"),
    N("Things_SetState"),
};
const RegGroup kGroups[] = {{"script runtime", kRows}, {"core", kCoreRows}};

const char* const kNatives[] = {
    "Fuzz_BlockScript",
    "Fuzz_Int",
    "Players_This",
    "Players_Start",
    "Categories_WithOrdinal",
    "Categories_OrdinalFirst",
    "Categories_NameAndType",
    "Categories_Ordinal1",
    "Categories_Ordinal2",
    "Categories_Make",
    "Things_Is",
    "Things_IsNot",
    "Things_IsA",
    "Things_IsNotA",
    "Vars_Get",
    "Vars_PushTypeCategory",
    "Vars_GetByType",
    "Vars_FindOfCategory",
    "Vars_It",
    "Vars_Bind",
    "Vars_Make",
    "Vars_MakeValue",
    "Vars_MakeFromIt",
    "Vars_CopyNamed",
    "Vars_Keep",
    "Vars_FindInIt",
    "Vars_FindIn",
    "Vars_FindInPopped",
    "Vars_MakeCopy",
    "Vars_Accessible",
    "Vars_Exists",
    "Vars_NotExists",
    "Vars_ExistsIn",
    "Vars_NotExistsIn",
    "Items_AddFirst",
    "Items_AddFirstToIn",
    "Items_AddLast",
    "Items_AddLastToIn",
    "Items_AddBefore",
    "Items_AddAfter",
    "Items_Count",
    "Items_New",
    "Values_Equal",
    "Values_NotEqual",
    "Items_Remove",
    "Items_RemoveKeepName",
    "Items_RemoveAll",
    "Items_NoOp",
    "Items_Next",
    "Items_Previous",
    "Items_Swap",
    "Items_Put",
    "Links_New",
    "Lists_New",
    "Lists_Element",
    "Lists_ElementAfter",
    "Lists_Make",
    "Null_Push",
    "System_When",
    "Script_Quit",
    "Things_SetState",
};

// A number value to a thing value (the conversion chain's one entry).
std::uint8_t Convert(ExecutionContext*) {
  RefPtr<Thing> v(new ThingValue(Types_thingValue()));
  return ValueStack_ReplaceTop(v.get());
}

// A small number from the code.
std::uint8_t Int(ExecutionContext* c) {
  RefPtr<Thing> n(NumberValue_NewInteger(std::int16_t(c->reader().readWord())));
  return ValueStack_PushObject(n.get());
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
                                  {"ConditionValue", "ThingValue"},
                                  {"category 1", "Thing"},
                                  {"category 2", "Thing"},
                                  {"category 3", "Thing"},
                                  {"category 4", "Thing"},
                                  {"category 5", "Thing"},
                                  {"ListValue", "ThingValue"},
                                  {"list element", "Thing"},
                                  {"LinkValue", "ThingValue"},
                                  {"NullValue", "ThingValue"},
                                  {"system", "Thing"}},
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
    for (const char* n : kNatives) x.commands.push_back(x.program.Command(n));
    x.commands.push_back(x.procedure);
    for (std::int16_t id : {-43, -95, -192, -91, -24, -23, -166, -208, -34, -26, -67, -149, -7})
      x.names.push_back(std::uint16_t(id));
    for (const char* n : {"p", "a", "b", "bag"}) x.names.push_back(std::uint16_t(x.program.Name(n)));
    return x;
  }();
  return f;
}

std::filesystem::path g_game;
plat::HeadlessMessageBoxes g_boxes;

void SetUpDrive() {
  std::string root = testkit::ProcessScratchDir("kf-fuzz-items");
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
  Natives_add("Fuzz_Int", &Int);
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
