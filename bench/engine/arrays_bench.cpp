// Data files of 100 000 integers: written and read by the engine beside
// writing and reading the same bytes with stdio in the same run.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/engine/anchor_ratio.h"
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
  std::string root = testkit::ProcessScratchDir("kf-bench-arrays");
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

constexpr int kElements = 100000;

// Binds the program once; the array lives for the whole run.
void BindProgram() {
  static const bool kBound = [] {
    SetUpDrive();
    plat::SetMessageBoxes(&g_boxes);
    Write("START.inf", Program().program.Writer().StartupFile());
    Write("START.dna", Program().program.Writer().NameFile());
    Write("START.PAC", testkit::CodeFileBytes(Program().program.Writer().stamp, ""));
    Startup_setProgram("C:\\GAME", "START.ZUL", "C:\\GAME\\START.ZUL");
    Xf_setHomeDirectory("C:\\GAME", nullptr);
    Startup_BindAndCheck(Groups());
    return true;
  }();
  (void)kBound;
}

// The array of the benchmark, released at its end.
RefPtr<ArrayObject> Array() {
  BindProgram();
  RefPtr<ArrayObject> a(ArrayObject_New());
  for (int i = 0; i < kElements; ++i) {
    RefPtr<Thing> n(NumberValue_NewInteger(i));
    a->insertValue(i + 1, n.get(), 0);
  }
  return a;
}

void StdioWrite(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
  std::FILE* f = std::fopen(p.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

std::vector<std::uint8_t> StdioRead(const std::filesystem::path& p) {
  std::vector<std::uint8_t> bytes(std::filesystem::file_size(p));
  std::FILE* f = std::fopen(p.c_str(), "rb");
  const std::size_t n = std::fread(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  bytes.resize(n);
  return bytes;
}

void BM_DataFileWrite(benchmark::State& state) {
  RefPtr<ArrayObject> a = Array();
  std::vector<std::uint8_t> bytes;
  DataFile_Encode(a.get(), &bytes);
  const auto anchor = g_game / "ANCHOR.DAT";
  benchanchor::RunBesideAnchor(
      state, "stdio_write", [&] { benchmark::DoNotOptimize(DataFile_Save(a.get(), "C:\\GAME\\BENCH.DAT")); },
      [&] { StdioWrite(anchor, bytes); });
}
BENCHMARK(BM_DataFileWrite)->Unit(benchmark::kMillisecond);

void BM_DataFileRead(benchmark::State& state) {
  RefPtr<ArrayObject> a = Array();
  DataFile_Save(a.get(), "C:\\GAME\\BENCH.DAT");
  const auto file = g_game / "BENCH.DAT";
  RefPtr<ArrayObject> back(ArrayObject_New());
  benchanchor::RunBesideAnchor(
      state, "stdio_read",
      [&] {
        back->setPath("C:\\GAME\\BENCH.DAT");
        benchmark::DoNotOptimize(DataFile_Load(back.get(), nullptr));
      },
      [&] { benchmark::DoNotOptimize(StdioRead(file)); });
  if (back->elementCount() != kElements) state.SkipWithError("the file did not read back");
}
BENCHMARK(BM_DataFileRead)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
