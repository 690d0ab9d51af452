// Code from outside run against the values group: numbers, quantities and
// units, angles, directions, coordinates and times, with every native bound
// without overloads, so that each sees whatever operands the code left. The
// engine must run the code to its end or end through the fatal path (a
// script error, turned into an exception here), never crash, overrun or
// reach undefined behaviour.
//
// Input: a mode byte, then the code. Even modes take the code as it stands
// (little-endian words); odd modes spell it one byte a word: bytes below
// 0xC0 choose a command, bytes from 0xC0 a variable.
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
#include "engine/runtime/angles.h"
#include "engine/runtime/coordinates.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/mainloop.h"
#include "engine/runtime/natives.h"
#include "engine/runtime/numbervalue.h"
#include "engine/runtime/progfiles.h"
#include "engine/runtime/quantities.h"
#include "engine/runtime/startup.h"
#include "engine/runtime/sysobject.h"
#include "engine/runtime/timevalue.h"
#include "platform/le_bytes.h"
#include "platform/msgbox.h"
#include "testkit/engine_program.h"
#include "testkit/scratch.h"

namespace {

struct Ended {};

// Waits may last for ever: each input gets a bounded number of passes.
constexpr int kMaxPasses = 2000;
int g_passes = 0;
int CountPass() {
  if (++g_passes > kMaxPasses) throw Ended{};
  return 1;
}

constexpr RegRow T(const char* name) { return {RegKind::kType, name, 1, RegReader::kAnswersNull}; }
constexpr RegRow ID(const char* key) { return {RegKind::kNameId, key}; }

// The value classes first, each after its parent; then what the runtime
// needs to run code.
const RegRow kClassRows[] = {
    T("Thing"),
    T("Item"),
    T("ThingValue"),
    T("ConditionValue"),
    T("Quantity"),
    T("NumberValue"),
    T("ShortNumberValue"),
    T("AngleValue"),
    T("DistanceValue"),
    T("DurationValue"),
    T("MassValue"),
    T("SpeedValue"),
    T("DirectionValue"),
    T("TimeValue"),
    T("Coordinate2D"),
    T("Coordinate3D"),
    T("ExecutionContext"),
    T("CommandBlockContext"),
    T("procedure context"),
    T("function context"),
    T("Player"),
    T("ScriptPlayer"),
    T("system"),
    {RegKind::kRootScanner, "play list"},
    {RegKind::kRootScanner, "system object"},
    {RegKind::kRootScanner, "command table procedure objects"},
    ID("noOverloadFits"),
    ID("nameResolvesToNothing"),
};

std::vector<RegGroup> MakeGroups() {
  return {{"script runtime", kClassRows}, {"values", Registration_Values()}};
}
const std::vector<RegGroup>& Groups() {
  static const std::vector<RegGroup> kGroups = MakeGroups();
  return kGroups;
}

const char* const kVariables[] = {"n", "r", "d", "t", "s", "m", "a", "w", "c", "p", "when"};

struct Fixed {
  testkit::EngineProgram program{Groups(),
                                 {{"Item", "Thing"},
                                  {"ThingValue", "Thing"},
                                  {"ConditionValue", "ThingValue"},
                                  {"Quantity", "ThingValue"},
                                  {"NumberValue", "Quantity"},
                                  {"ShortNumberValue", "NumberValue"},
                                  {"AngleValue", "Quantity"},
                                  {"DistanceValue", "Quantity"},
                                  {"DurationValue", "Quantity"},
                                  {"MassValue", "Quantity"},
                                  {"SpeedValue", "Quantity"},
                                  {"DirectionValue", "ThingValue"},
                                  {"TimeValue", "ThingValue"},
                                  {"Coordinate2D", "ThingValue"},
                                  {"Coordinate3D", "ThingValue"},
                                  {"ExecutionContext", "Item"},
                                  {"CommandBlockContext", "ExecutionContext"},
                                  {"procedure context", "CommandBlockContext"},
                                  {"function context", "CommandBlockContext"},
                                  {"Player", "Item"},
                                  {"ScriptPlayer", "Player"},
                                  {"system", "Thing"}}};
  std::vector<std::uint16_t> commands;
  std::vector<std::uint16_t> names;
};

Fixed& Program() {
  static Fixed f = [] {
    Fixed x;
    for (const RegRow& r : Registration_Values())
      if (r.kind == RegKind::kNative) x.commands.push_back(x.program.Command(r.name));
    for (const char* v : kVariables) x.names.push_back(std::uint16_t(x.program.Name(v)));
    return x;
  }();
  return f;
}

// The variables, on the system object.
void AddVariables() {
  const Fixed& f = Program();
  RefPtr<Thing> values[] = {
      RefPtr<Thing>(NumberValue_NewInteger(7)),
      RefPtr<Thing>(NumberValue_NewReal(-2.5)),
      RefPtr<Thing>(UnitQuantity_NewInteger(QuantityKind::kDistance, 1000)),
      RefPtr<Thing>(UnitQuantity_NewReal(QuantityKind::kDuration, 1.5)),
      RefPtr<Thing>(UnitQuantity_NewInteger(QuantityKind::kSpeed, -2147483647 - 1)),
      RefPtr<Thing>(UnitQuantity_NewReal(QuantityKind::kMass, 1e300)),
      RefPtr<Thing>(AngleValue_New(1.0)),
      RefPtr<Thing>(new DirectionValue(0x6000)),
      RefPtr<Thing>(new Coordinate2D(2147483647, -2147483647 - 1)),
      RefPtr<Thing>(new Coordinate3D(256, -256, 0)),
      RefPtr<Thing>(new TimeValue(0x7FFFFFF0, 999)),
  };
  for (std::size_t k = 0; k < std::size(values); ++k)
    System_AddHook(std::int16_t(f.names[k]), values[k].get(), &Builtins_EmptyRoutine);
}

std::filesystem::path g_game;
plat::HeadlessMessageBoxes g_boxes;

void SetUpDrive() {
  std::string root = testkit::ProcessScratchDir("kf-fuzz-values");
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
          b < 0xC0 ? f.commands[b % f.commands.size()] : f.names[(b - 0xC0) % f.names.size()];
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
  Startup_setProgram("C:\\GAME", "START.ZUL", "C:\\GAME\\START.ZUL");
  Xf_setHomeDirectory("C:\\GAME", nullptr);
  g_passes = 0;
  Callproc_add(&CountPass, nullptr);
  try {
    Startup_BindAndCheck(Groups());
    AddVariables();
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
