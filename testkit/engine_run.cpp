/*
 * Supplies registration tables for small test programs and the harnesses that run such programs on
 * a scratch C: drive. FuzzRun turns fatal errors and endless play into a RunEnded exception, which
 * Bounded catches so that the process can go on to the next input. To save time it keeps a program
 * bound between inputs while bound_ is true, and sets everything up again when a run left
 * something behind. BenchRun binds a program for measuring and aborts on a fatal error instead.
 * The engine's state is global to the process, so the order of resets, native registration and
 * binding matters throughout.
 */
#include "testkit/engine_run.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

#include "engine/foundation/assoc.h"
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
#include "engine/runtime/numbervalue.h"
#include "engine/runtime/players.h"
#include "engine/runtime/startup.h"
#include "platform/le_bytes.h"
#include "platform/msgbox.h"
#include "testkit/engine_program.h"
#include "testkit/scratch.h"

namespace testkit {

namespace {

constexpr RegRow T(const char* name) { return TypeRow(name); }
constexpr RegRow N(const char* name) { return NativeRow(name); }
constexpr RegRow ID(const char* key) { return IdRow(key); }

const RegRow kRootScanners[] = {
    {RegKind::kRootScanner, "play list"},
    {RegKind::kRootScanner, "system object"},
    {RegKind::kRootScanner, "command table procedure objects"},
};

const RegRow kLookupIds[] = {ID("noOverloadFits"), ID("nameResolvesToNothing")};

// RootClassRows and PlayerClassRows cut their pieces out of this array by position, so a row added
// or moved here needs the constants below adjusted.
const RegRow kContextClasses[] = {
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
};
// The roots and the players' classes are parts of the runtime's own.
constexpr std::size_t kRootClassCount = 3;
// Rows 4 to 9 run from ExecutionContext to ScriptPlayer. Row 3, NumberValue, is left out because
// the quantity classes list it themselves, and ScriptValue at row 10 is left out as well.
constexpr std::size_t kPlayerClassesAt = 4;
constexpr std::size_t kPlayerClassCount = 6;

const RegRow kQuantityClasses[] = {
    T("ConditionValue"), T("Quantity"),      T("NumberValue"), T("ShortNumberValue"), T("AngleValue"),
    T("DistanceValue"),  T("DurationValue"), T("MassValue"),   T("SpeedValue"),
};

const RegRow kSystemClass[] = {T("system")};
const RegRow kArrayClasses[] = {T("ListValue"), T("ArrayObject"), T("DataFile")};

const RegRow kPlaceTimeClasses[] = {T("DirectionValue"), T("TimeValue"), T("Coordinate2D"),
                                    T("Coordinate3D")};

// ConditionValue, ListValue and system are also rows of other tables here. When two such tables go
// into one EngineProgram, the class goes by the number of its first row.
const RegRow kCoreItems[] = {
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
};

// An entry whose child has no row, such as system when only the context classes are used, does no
// harm: EngineProgram looks up parents just for the type rows it finds. A parent without a row
// makes its constructor throw.
const std::map<std::string, std::string> kContextParents = {
    {"Item", "Thing"},
    {"ThingValue", "Thing"},
    {"NumberValue", "ThingValue"},
    {"ExecutionContext", "Item"},
    {"CommandBlockContext", "ExecutionContext"},
    {"procedure context", "CommandBlockContext"},
    {"function context", "CommandBlockContext"},
    {"Player", "Item"},
    {"ScriptPlayer", "Player"},
    {"ScriptValue", "CommandBlockContext"},
    {"system", "Thing"},
};

const std::map<std::string, std::string> kCoreItemParents = {
    {"ConditionValue", "ThingValue"}, {"category 1", "Thing"},   {"category 2", "Thing"},
    {"category 3", "Thing"},          {"category 4", "Thing"},   {"category 5", "Thing"},
    {"ListValue", "ThingValue"},      {"list element", "Thing"}, {"LinkValue", "ThingValue"},
    {"NullValue", "ThingValue"},
};

// NumberValue sits under Quantity here but directly under ThingValue in kContextParents, so a
// program with quantities must merge this map after that one.
const std::map<std::string, std::string> kValueParents = {
    {"ConditionValue", "ThingValue"},    {"Quantity", "ThingValue"},  {"NumberValue", "Quantity"},
    {"ShortNumberValue", "NumberValue"}, {"AngleValue", "Quantity"},  {"DistanceValue", "Quantity"},
    {"DurationValue", "Quantity"},       {"MassValue", "Quantity"},   {"SpeedValue", "Quantity"},
    {"DirectionValue", "ThingValue"},    {"TimeValue", "ThingValue"}, {"Coordinate2D", "ThingValue"},
    {"Coordinate3D", "ThingValue"},
};

const std::map<std::string, std::string> kArrayParents = {
    {"ListValue", "ThingValue"},
    {"ArrayObject", "ListValue"},
    {"DataFile", "ThingValue"},
};

// A run's play-list passes, counted by a routine called each pass.
int g_passes = 0;
// Set by Bounded for each run, together with a fresh g_passes.
int g_max_passes = 0;
// With a limit of 3, passes one to three return normally and the fourth throws. The exception
// leaves the main loop from inside a pass and is caught in Bounded.
int CountPass() {
  if (++g_passes > g_max_passes) throw RunEnded{};
  return 1;
}

// One object serves the whole process, since the platform layer is given its address and the
// harness objects that register it may be gone before the last use.
plat::HeadlessMessageBoxes& Boxes() {
  static plat::HeadlessMessageBoxes boxes;
  return boxes;
}

}  // namespace

std::span<const RegRow> RootScannerRows() { return kRootScanners; }
std::span<const RegRow> LookupIdRows() { return kLookupIds; }
std::span<const RegRow> RootClassRows() {
  return std::span<const RegRow>(kContextClasses).first(kRootClassCount);
}
std::span<const RegRow> SystemClassRows() { return kSystemClass; }
std::span<const RegRow> ArrayClassRows() { return kArrayClasses; }
std::span<const RegRow> PlayerClassRows() {
  return std::span<const RegRow>(kContextClasses).subspan(kPlayerClassesAt, kPlayerClassCount);
}
std::span<const RegRow> ContextClassRows() { return kContextClasses; }
std::span<const RegRow> QuantityClassRows() { return kQuantityClasses; }
std::span<const RegRow> PlaceTimeClassRows() { return kPlaceTimeClasses; }
std::span<const RegRow> CoreItemRows() { return kCoreItems; }

const std::map<std::string, std::string>& ContextClassParents() { return kContextParents; }
const std::map<std::string, std::string>& ArrayClassParents() { return kArrayParents; }
// The root scanners are part of this list, so a program built from it needs no RootScannerRows
// beside it.
std::span<const RegRow> FlowProgramClassRows() {
  static const RegRow kRows[] = {T("Thing"),
                                 T("Item"),
                                 T("ThingValue"),
                                 T("NumberValue"),
                                 T("ConditionValue"),
                                 T("ExecutionContext"),
                                 T("CommandBlockContext"),
                                 T("procedure context"),
                                 T("function context"),
                                 T("conditional-block context"),
                                 T("loop context"),
                                 T("loop-body context"),
                                 T("Player"),
                                 T("ScriptPlayer"),
                                 T("system"),
                                 {RegKind::kRootScanner, "play list"},
                                 {RegKind::kRootScanner, "system object"},
                                 {RegKind::kRootScanner, "command table procedure objects"}};
  return kRows;
}

// Holds only what ContextClassParents lacks. Merge the two: without the other map, the chain of a
// loop context would stop at ExecutionContext and miss Item and Thing.
const std::map<std::string, std::string>& FlowClassParents() {
  static const std::map<std::string, std::string> kParents = {
      {"ConditionValue", "ThingValue"},
      {"conditional-block context", "CommandBlockContext"},
      {"loop-body context", "CommandBlockContext"},
      {"loop context", "ExecutionContext"},
  };
  return kParents;
}
const std::map<std::string, std::string>& CoreItemParents() { return kCoreItemParents; }
const std::map<std::string, std::string>& ValueClassParents() { return kValueParents; }

std::map<std::string, std::string> Parents(
    std::initializer_list<std::reference_wrapper<const std::map<std::string, std::string>>> maps) {
  std::map<std::string, std::string> all;
  // Later maps win over earlier ones. For ValueProgramParents this means that NumberValue ends up
  // under Quantity, from the value map, and not under ThingValue, from the context map.
  for (const auto& m : maps)
    for (const auto& [name, parent] : m.get()) all[name] = parent;
  return all;
}

// Both tables are filled on the first call and live until the process ends, so callers may keep
// the returned span. Class rows come before the natives' groups, and the array variant adds its
// own classes and one more group.
std::span<const RegGroup> ValueProgramGroups(bool arrays) {
  static RegTables values, with_arrays;
  static const bool kMade = [] {
    values
        .Group("script runtime", {RootClassRows(), QuantityClassRows(), PlaceTimeClassRows(),
                                  PlayerClassRows(), SystemClassRows(), RootScannerRows(), LookupIdRows()})
        .Group("values", {Registration_Values()});
    with_arrays
        .Group("script runtime",
               {RootClassRows(), QuantityClassRows(), PlaceTimeClassRows(), ArrayClassRows(),
                PlayerClassRows(), SystemClassRows(), RootScannerRows(), LookupIdRows()})
        .Group("values", {Registration_Values()})
        .Group("arrays", {Registration_Arrays()});
    return true;
  }();
  (void)kMade;
  return (arrays ? with_arrays : values).Groups();
}

const std::map<std::string, std::string>& ValueProgramParents() {
  static const std::map<std::string, std::string> kParents =
      Parents({ContextClassParents(), ValueClassParents(), ArrayClassParents()});
  return kParents;
}

// Joins the pieces into one vector held by this object, so the spans passed in need not outlive
// the call. Returning the object lets calls be chained, and groups keep the order of the calls.
RegTables& RegTables::Group(const char* name, std::initializer_list<std::span<const RegRow>> pieces) {
  std::vector<RegRow>& rows = rows_.emplace_back();
  for (std::span<const RegRow> piece : pieces) rows.insert(rows.end(), piece.begin(), piece.end());
  groups_.push_back({name, rows});
  return *this;
}

// Points the engine's C: at a host directory belonging to this process and returns that host path.
// Paths such as C:\GAME then resolve inside it.
std::filesystem::path MapScratchDrive(const char* prefix, bool set_current, bool in_memory) {
  const std::filesystem::path root = ProcessScratchDir(prefix, in_memory);
  plat::DriveMap map;
  map.Map('C', root.string());
  if (set_current) map.SetCurrent("C:\\");
  Engine_setDriveMap(map);
  return root;
}

// GAME is the directory that PointEngineAtGame names as C:\GAME, so the two must agree.
// Directories that exist already are kept, files included.
ScratchDrive::ScratchDrive(const char* prefix, bool in_memory) {
  const std::filesystem::path root = MapScratchDrive(prefix, true, in_memory);
  game_ = root / "GAME";
  std::filesystem::create_directories(game_);
  std::filesystem::create_directories(root / "WINDOWS");
}

// An earlier file of this name is replaced. Binary mode keeps the bytes as they are on hosts that
// translate line ends, and the stream is closed on return, so the engine can open the file
// straight away.
void ScratchDrive::Write(const char* name, const std::string& bytes) const {
  std::ofstream f(game_ / name, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), std::streamsize(bytes.size()));
}

void ScratchDrive::WriteProgram(const ProgramWriter& writer) const {
  Write("START.inf", writer.StartupFile());
  Write("START.dna", writer.NameFile());
}

// The code file carries the writer's stamp, so pass the same writer that WriteProgram was given.
void ScratchDrive::WriteCode(const ProgramWriter& writer, const std::string& code) const {
  Write("START.PAC", CodeFileBytes(writer.stamp, code));
}

void PointEngineAtGame() {
  Startup_setProgram("C:\\GAME", "START.ZUL", "C:\\GAME\\START.ZUL");
  Xf_setHomeDirectory("C:\\GAME", nullptr);
}

// The handler replaces the fatal path by an exception, so engine code that can fail has to run
// inside Bounded, which catches it. With a null program no files are written, and the caller has
// to provide them before binding.
FuzzRun::FuzzRun(const char* prefix, const ProgramWriter* program, bool in_memory)
    : drive_(prefix, in_memory) {
  Diag_setFatalHandler([](const char*) { throw RunEnded{}; });
  plat::SetMessageBoxes(&Boxes());
  if (program) drive_.WriteProgram(*program);
}

// Figures for pairs take precedence over those for single runs; a harness that counted neither
// prints nothing.
FuzzRun::~FuzzRun() {
  if (figures_.pairs)
    std::fprintf(stderr,
                 "fuzz run: %llu inputs run twice, %llu of them both times on the program set up already\n",
                 static_cast<unsigned long long>(figures_.pairs),
                 static_cast<unsigned long long>(figures_.pairsBound));
  else if (figures_.runs)
    std::fprintf(stderr, "fuzz run: %llu inputs, %llu of them on the program set up already\n",
                 static_cast<unsigned long long>(figures_.runs),
                 static_cast<unsigned long long>(figures_.bound));
}

// Brings the engine back to a state without a program. Natives are dropped too, so callers must
// add theirs afterwards, and the program's paths are set last because the path module has just
// been reset.
void FuzzRun::Reset() {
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
  PointEngineAtGame();
}

// Returns true when the body came to its end and false when a fatal error or the pass limit cut it
// short. A limit of 0 or less installs no counter, so the body must then end by itself. The
// clean-up below the catch runs in both cases.
bool FuzzRun::Bounded(const std::function<void()>& body, int max_passes) {
  g_passes = 0;
  g_max_passes = max_passes;
  if (max_passes > 0) Callproc_add(&CountPass, nullptr);
  bool ended = true;
  try {
    body();
  } catch (const RunEnded&) {
    Engine_clearCurrentMessage();
    ended = false;
  }
  // Must go before the next run: a counter left installed would go on counting passes for a body
  // that asked for no limit.
  if (max_passes > 0) Callproc_remove(&CountPass);
  Runtime_resetForTesting();
  Boxes().Clear();
  return ended;
}

// Clears bound_ because the program files are reset at the end, so a later RunBoundOnce has to set
// the program up from the start.
void FuzzRun::Run(const std::function<void()>& body, int max_passes) {
  bound_ = false;
  Bounded(body, max_passes);
  ProgramFiles_resetForTesting(false);
}

void FuzzRun::RunMain(std::span<const RegGroup> groups,
                      std::initializer_list<std::pair<const char*, NativeRoutine>> natives,
                      const std::function<void()>& after_bind) {
  Reset();
  // Has to come after Reset, which empties the table of natives, and before the binding inside
  // Run.
  for (const auto& [name, routine] : natives) Natives_add(name, routine);
  Run([&] {
    Startup_BindAndCheck(groups);
    if (after_bind) after_bind();
    MainLoop_Run();
  });
}

void FuzzRun::RunMainBoundOnce(std::span<const RegGroup> groups,
                               std::initializer_list<std::pair<const char*, NativeRoutine>> natives,
                               const std::function<void()>& before_run) {
  ++figures_.runs;
  // KF_FUZZ_CHECK_RESET=N: every Nth input that finds the program set up
  static const long every = [] {
    const char* v = std::getenv("KF_FUZZ_CHECK_RESET");
    const long n = v ? std::strtol(v, nullptr, 10) : 0;
    return n > 0 ? n : 0;
  }();
  // The plain path is taken unless checking is on and a program is bound. RunBoundOnce raises the
  // bound figure for each such input, so with N = 3 the inputs that find it at 0, 3, 6 and so on
  // are checked.
  if (every == 0 || !bound_ || figures_.bound % std::uint64_t(every) != 0) {
    RunBoundOnce(groups, natives, before_run);
    return;
  }
  // What the input logged on the program set up already must be what it
  // logs on a fresh one: else an earlier input left something behind, and
  // a fault found this way would not come back from the input alone.
  const auto logged = [] {
    std::ifstream in(ZulLog_hostPath(), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const std::string& line : DefaultHeadlessLogWindow().entries()) text += "\n| " + line;
    return text;
  };
  RunBoundOnce(groups, natives, before_run);
  const std::string bound = logged();
  // RunBoundOnce has already reset the files when it left bound_ false, so this is needed only
  // while it is true. Clearing the flag makes the next call take the full Reset path.
  if (bound_) ProgramFiles_resetForTesting(false);
  bound_ = false;
  RunBoundOnce(groups, natives, before_run);
  const std::string fresh = logged();
  if (bound != fresh) {
    // An input whose log differs between two fresh set-ups as well (it
    // logs the time, say) proves nothing about what the first one left.
    if (bound_) ProgramFiles_resetForTesting(false);
    bound_ = false;
    RunBoundOnce(groups, natives, before_run);
    if (logged() != fresh) return;
    std::fprintf(stderr,
                 "fuzz run: the input logs differently on the program set up already:\n%s\n---- fresh:\n%s\n",
                 bound.c_str(), fresh.c_str());
    // Aborting makes the fuzzer report the input that is running now, although an earlier one may
    // have left the state behind.
    std::abort();
  }
}

// Runs one input twice from equal starting states so that the caller can compare what observe saw.
// If the first run on a bound program changes the pool, its result is given up and both runs are
// done again on fresh set-ups. Then prepare(0) and observe(0) are called a second time, so they
// must overwrite what they stored and not add to it.
void FuzzRun::RunMainTwice(std::span<const RegGroup> groups,
                           std::initializer_list<std::pair<const char*, NativeRoutine>> natives,
                           const std::function<void()>& before_run, const std::function<void(int)>& prepare,
                           const std::function<void(int)>& observe) {
  ++figures_.pairs;
  const auto run = [&](int k) {
    ++figures_.runs;
    prepare(k);
    RunBoundOnce(groups, natives, before_run, [&] { observe(k); });
  };
  // the blocks in use (with what they hold) and the cache's free figures
  const auto pool = [] {
    return std::pair(MemPool::layoutForTesting(), std::pair(MemCache::freeInMiddle(), MemCache::freeAtEnd()));
  };
  if (bound_) {
    // the program's last run ended with a collection: what is in use now
    // is what the program keeps between runs
    MemPool::restartStepsForTesting();
    MemPool::clearFreeSpaceForTesting();
    const auto before = pool();
    run(0);
    // The second run may use the bound program only if the first left the same blocks and cache
    // figures as before; otherwise the two would start from different memory.
    if (bound_ && pool() == before) {
      ++figures_.pairsBound;
      MemPool::restartStepsForTesting();
      MemPool::clearFreeSpaceForTesting();
      run(1);
      return;
    }
  }
  for (int k = 0; k < 2; ++k) {
    // Each round sets up afresh, the second one too, so that both begin alike even if the first
    // left a program bound.
    if (bound_) ProgramFiles_resetForTesting(false);
    bound_ = false;
    run(k);
  }
}

// Runs one input and decides whether the next may reuse the program. On a bound program only the
// logs, diagnostics and current message are cleared; otherwise everything is reset and the natives
// are registered again.
void FuzzRun::RunBoundOnce(std::span<const RegGroup> groups,
                           std::initializer_list<std::pair<const char*, NativeRoutine>> natives,
                           const std::function<void()>& before_run, const std::function<void()>& after_run) {
  if (bound_) {
    ++figures_.bound;
    // (the settings stay: they hold the engine's section, kept by a root
    // scanner that the pool takes once)
    Log_resetForTesting();
    DefaultHeadlessLogWindow().clear();
    Diag_resetForTesting();
    Engine_clearCurrentMessage();
  } else {
    Reset();
    for (const auto& [name, routine] : natives) Natives_add(name, routine);
  }
  const bool was_bound = bound_;
  // Turns true only once Startup_BindAndCheck has returned, so a run that failed while binding
  // never counts as set up.
  bool set_up = was_bound;
  Bounded(
      [&] {
        if (!was_bound) {
          Startup_BindAndCheck(groups);
          set_up = true;
        }
        if (before_run) before_run();
        MainLoop_Run();
      },
      kMaxPasses);
  // Called after Bounded has reset the runtime and cleared the message boxes, but before the
  // collection: the logs can still be read here, and the pool still holds the run's garbage.
  if (after_run) after_run();
  // An input that ended through the fatal path or the pass bound was
  // unwound as an exception: an object whose construction it cut short
  // was given back by its operator delete, and every holder on the way
  // out released what it held. Its garbage, its code file among it, goes
  // now: the next input's code is read afresh, or the program is set up
  // again when something still holds the code file (or when the input
  // ended in the middle of a collection).
  if (MemPool::state() != MemPool::State::kIdle) set_up = false;
  if (set_up) MemPool::collect();
  // An entry left in the table after the collection means that something still holds a code file.
  // The program is then not reused, since the next input could meet the old code.
  bound_ = set_up && (ProgramFiles_table() == nullptr || ProgramFiles_table()->entries() == 0);
  if (!bound_) ProgramFiles_resetForTesting(false);
}

// The first byte picks the mode. If it is even, the rest is taken as raw code; if odd, each
// further byte becomes one word from the tables. With first_name_byte 192 and two names, byte 195
// gives (195 - 192) % 2 = 1, the second name. Empty input, or one byte alone, gives empty code.
std::string FuzzCode(std::span<const std::uint8_t> input, const std::vector<std::uint16_t>& commands,
                     const std::vector<std::uint16_t>& names, std::uint8_t first_name_byte) {
  std::string code;
  if (input.empty()) return code;
  if (input[0] % 2 == 0) {
    code.assign(reinterpret_cast<const char*>(input.data() + 1), input.size() - 1);
    return code;
  }
  for (const std::uint8_t b : input.subspan(1)) {
    const std::vector<std::uint16_t>& words = b < first_name_byte ? commands : names;
    // Skipping the byte also keeps the remainder below from dividing by zero.
    if (words.empty()) continue;
    le::Append16(code, words[(b < first_name_byte ? b : b - first_name_byte) % words.size()]);
  }
  return code;
}

// Stands in for a conversion: whatever lies on top of the stack is replaced by a new plain
// ThingValue.
std::uint8_t FuzzConvert(ExecutionContext*) {
  RefPtr<Thing> v(new ThingValue(Types_thingValue()));
  return ValueStack_ReplaceTop(v.get());
}

// Takes the next code word as a signed operand, so 0xFFFF pushes -1. Code using this native must
// have that word after the command.
std::uint8_t FuzzInt(ExecutionContext* c) {
  RefPtr<Thing> n(NumberValue_NewInteger(std::int16_t(c->reader().readWord())));
  return ValueStack_PushObject(n.get());
}

// Steps over the nested block without running it and pushes a script made from it. The calling
// context becomes the script's scope.
std::uint8_t FuzzBlockScript(ExecutionContext* c) {
  RefPtr<CodeBlock> block = c->reader().skipBlock();
  RefPtr<CommandBlockContext> s(new CommandBlockContext(Types_blockContext(), block.get()));
  s->setScope(c);
  return ValueStack_PushObject(s.get());
}

// Prints the fatal text and aborts, as a figure measured after an error would mean nothing. A pool
// or cache size of 0 leaves that part as it is.
BenchRun::BenchRun(const char* prefix, std::size_t pool, std::int64_t cache) : drive_(prefix) {
  Diag_setFatalHandler([](const char* text) {
    std::fprintf(stderr, "%s\n", text);
    std::abort();
  });
  plat::SetMessageBoxes(&Boxes());
  if (pool) MemPool::resetForTesting(pool);
  if (cache) MemCache::resetForTesting(cache);
}

// The files must be on the drive before the binding. Unlike FuzzRun::Reset, this resets only the
// program files, so pool, cache and logs carry over from what ran before.
void BenchRun::Bind(std::span<const RegGroup> groups, const ProgramWriter& writer, const std::string& code,
                    std::initializer_list<std::pair<const char*, NativeRoutine>> natives) {
  drive_.WriteProgram(writer);
  drive_.WriteCode(writer, code);
  ProgramFiles_resetForTesting(false);
  PointEngineAtGame();
  for (const auto& [name, routine] : natives) Natives_add(name, routine);
  Startup_BindAndCheck(groups);
}

// Call after Bind, and only while the main code file is loaded. Both ends are cut to the file's
// size, so a very large end means up to the end of the file: with size 100, the range 20 to 5000
// becomes 20 to 100.
Kept<CodeBlock> BenchRun::MainBlock(std::uint32_t start, std::uint32_t end) {
  RefPtr<CodeFile> file = ProgramFiles_Find("START.ZUL");
  if (!file) {
    std::fprintf(stderr, "the main code file is not loaded\n");
    std::abort();
  }
  const std::uint32_t size = std::uint32_t(file->size());
  return Kept<CodeBlock>(new CodeBlock(file.get(), std::min(start, size), std::min(end, size)));
}

// The variable only has to exist, whatever its value. It is read on the first call, and changes
// after that have no effect.
bool BenchRun::Smoke() {
  static const bool smoke = std::getenv("KF_BENCH_SMOKE") != nullptr;
  return smoke;
}

// The inner scope lets go of the script and the player before the loop, so the local references do
// not keep them alive while they play. The loop goes on until PlayList_Play returns zero or false,
// without a limit on passes.
void BenchRun::Play(CodeBlock* block) {
  {
    RefPtr<CommandBlockContext> script(new CommandBlockContext(Types_blockContext(), block));
    RefPtr<ScriptPlayer> player(new ScriptPlayer(script.get()));
    player->start();
  }
  while (PlayList_Play()) {
  }
}

}  // namespace testkit

namespace testkit {

namespace {
const RegRow kBitmapValueRow[] = {TypeRow("Bitmap value")};
}  // namespace

// The Bitmap value class gets its row here because MovieProgramParents names it as the parent of
// ImageFrame, and EngineProgram throws for a parent without a row.
std::span<const RegGroup> MovieProgramGroups() {
  static RegTables tables;
  static const bool kMade = [] {
    tables.Group("script runtime", {ContextClassRows(), RootScannerRows(), kBitmapValueRow})
        .Group("movies", {Registration_Movies()});
    return true;
  }();
  (void)kMade;
  return tables.Groups();
}

const std::map<std::string, std::string>& MovieProgramParents() {
  static const std::map<std::string, std::string> parents = [] {
    // Works on a copy, so the movie classes do not show up in the shared map that
    // ContextClassParents returns to other programs.
    std::map<std::string, std::string> p = ContextClassParents();
    p["Bitmap value"] = "ThingValue";
    p["ImageFrame"] = "Bitmap value";
    p["ImageArray"] = "ThingValue";
    p["Movie"] = "ThingValue";
    p["MoviePlayer"] = "Player";
    return p;
  }();
  return parents;
}

}  // namespace testkit
