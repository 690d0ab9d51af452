// Data files from outside read into an array: every count, size, offset
// and index of the file must be checked before use, so that a damaged file
// gives a read error (or the fatal wrong-format path, turned into an
// exception here), never a crash, an overrun or undefined behaviour. A file
// that reads must write back and read again as the same array.
//
// Input: the bytes of a data file.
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
#include "engine/runtime/arrays.h"
#include "engine/runtime/coordinates.h"
#include "engine/runtime/datafiles.h"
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
    T("ListValue"),
    T("ArrayObject"),
    T("DataFile"),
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
  return {
      {"script runtime", kClassRows}, {"values", Registration_Values()}, {"arrays", Registration_Arrays()}};
}
const std::vector<RegGroup>& Groups() {
  static const std::vector<RegGroup> kGroups = MakeGroups();
  return kGroups;
}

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
                                  {"ListValue", "ThingValue"},
                                  {"ArrayObject", "ListValue"},
                                  {"DataFile", "ThingValue"},
                                  {"ExecutionContext", "Item"},
                                  {"CommandBlockContext", "ExecutionContext"},
                                  {"procedure context", "CommandBlockContext"},
                                  {"function context", "CommandBlockContext"},
                                  {"Player", "Item"},
                                  {"ScriptPlayer", "Player"},
                                  {"system", "Thing"}}};
};

Fixed& Program() {
  static Fixed f;
  return f;
}

std::filesystem::path g_game;
plat::HeadlessMessageBoxes g_boxes;

void SetUpDrive() {
  std::string root = testkit::ProcessScratchDir("kf-fuzz-datafile");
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
  if (size > 65536) return 0;
  Write("START.PAC", testkit::CodeFileBytes(Program().program.Writer().stamp, ""));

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
  try {
    Startup_BindAndCheck(Groups());
    RefPtr<ArrayObject> a(ArrayObject_New());
    std::string error;
    if (DataFile_Decode(a.get(), std::span(data, size), "C:\\GAME\\F.DAT", &error)) {
      std::vector<std::uint8_t> again;
      if (!DataFile_Encode(a.get(), &again)) __builtin_trap();
      RefPtr<ArrayObject> b(ArrayObject_New());
      if (!DataFile_Decode(b.get(), again, "C:\\GAME\\F.DAT", &error) || !b->sameValue(a.get()))
        __builtin_trap();
    }
  } catch (const Ended&) {
    Engine_clearCurrentMessage();
  }
  Runtime_resetForTesting();
  ProgramFiles_resetForTesting(false);
  g_boxes.Clear();
  return 0;
}
