// Loading a compiled program beside its plain counterparts, each pair in
// the same run: reading and binding the startup file of a program of the
// engine's size beside fread of the same bytes, and walking code words
// through the code reader beside a plain loop reading the same words one at
// a time and beside their vectorised sum (a floor). Target (docs/PERFORMANCE.md's
// table): the reader at most 3.0x the loop reading one word at a time.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include "bench/engine/anchor_ratio.h"
#include "engine/foundation/diag.h"
#include "engine/foundation/hostfs.h"
#include "engine/foundation/memcache.h"
#include "engine/foundation/mempool.h"
#include "engine/foundation/xfpath.h"
#include "engine/runtime/codereader.h"
#include "engine/runtime/progfiles.h"
#include "engine/runtime/startup.h"
#include "testkit/program_writer.h"
#include "testkit/scratch.h"

namespace {

// About the size of the engine's own tables: 300 classes, 1500 routines,
// 120 ids, 40 reserved chains.
std::vector<RegRow> MakeRows() {
  std::vector<RegRow> rows;
  static std::vector<std::string> names;
  names.reserve(2000);
  for (int i = 0; i < 1960; ++i) {
    names.push_back("R" + std::to_string(i));
    if (i % 6 == 0) rows.push_back({RegKind::kType, names.back().c_str()});
    if (i % 16 == 0) rows.push_back({RegKind::kNameId, names.back().c_str()});
    if (i % 49 == 0) rows.push_back({RegKind::kReserved, "", 1});
    if (i % 4 != 3) rows.push_back({RegKind::kNative, names.back().c_str()});
  }
  return rows;
}

const std::vector<RegRow>& Rows() {
  static const std::vector<RegRow> kRows = MakeRows();
  return kRows;
}

const RegGroup* Groups() {
  static const RegGroup kGroups[] = {{"bench", Rows()}};
  return kGroups;
}

const std::filesystem::path& Drive() {
  static const std::filesystem::path kRoot = [] {
    std::string r = testkit::ProcessScratchDir("kf-bench");
    plat::DriveMap map;
    map.Map('C', r);
    map.SetCurrent("C:\\");
    Engine_setDriveMap(map);
    Diag_setFatalHandler([](const char* text) {
      std::fprintf(stderr, "%s\n", text);
      std::abort();
    });
    MemPool::resetForTesting(16 << 20);
    MemCache::resetForTesting(16 << 20);
    testkit::ProgramWriter w = testkit::ProgramWriter::ForRegistration({Groups(), 1});
    w.main_code = std::string(64 * 1024, '\x01');
    std::filesystem::create_directories(std::filesystem::path(r) / "GAME");
    std::ofstream(std::filesystem::path(r) / "GAME" / "START.inf", std::ios::binary) << w.StartupFile();
    std::ofstream(std::filesystem::path(r) / "GAME" / "START.dna", std::ios::binary) << w.NameFile();
    return std::filesystem::path(r);
  }();
  return kRoot;
}

void Fresh() {
  ProgramFiles_resetForTesting(false);
  Startup_setProgram("C:\\GAME", "START.ZUL", "C:\\GAME\\START.ZUL");
  Xf_setHomeDirectory("C:\\GAME", nullptr);
}

void BM_ReadAndBindProgram(benchmark::State& state) {
  Drive();
  for (auto _ : state) {
    Fresh();
    Startup_BindAndCheck({Groups(), 1});
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) *
                          std::int64_t(std::filesystem::file_size(Drive() / "GAME" / "START.inf")));
}
BENCHMARK(BM_ReadAndBindProgram);

// Anchor: the same bytes read whole with fread.
void BM_FreadStartupFile(benchmark::State& state) {
  const std::string path = (Drive() / "GAME" / "START.inf").string();
  std::vector<char> buffer(std::filesystem::file_size(path));
  for (auto _ : state) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    benchmark::DoNotOptimize(std::fread(buffer.data(), 1, buffer.size(), f));
    std::fclose(f);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(buffer.size()));
  state.SetLabel("floor: the startup file read whole, nothing bound");
}
BENCHMARK(BM_FreadStartupFile);

// The words summed straight from memory; the compiler sums them 8 or 16
// at a step.
unsigned SumWords(const std::uint8_t* code, std::size_t n) {
  unsigned sum = 0;
  for (std::size_t i = 0; i + 1 < n; i += 2) sum += unsigned(code[i] | (code[i + 1] << 8));
  return sum;
}

// The same words read one at a time, as any consumer of a word stream takes
// them: the empty asm statement hands the sum over after every word, so
// the compiler can neither vectorise the loop nor sum words in parallel.
unsigned SumWordsOneByOne(const std::uint8_t* code, std::size_t n) {
  unsigned sum = 0;
  for (std::size_t i = 0; i + 1 < n; i += 2) {
    sum += unsigned(code[i] | (code[i + 1] << 8));
    asm("" : "+r"(sum));
  }
  return sum;
}

// Counters: x_one_by_one, the reader's time over reading the same words one
// at a time from memory (the target); x_vectorised_floor, over the
// vectorised sum of them (a floor: no reader takes a word at a time that
// fast).
void BM_CodeReaderWords(benchmark::State& state) {
  Drive();
  Fresh();
  Startup_BindAndCheck({Groups(), 1});
  CodeFile* main = ProgramFiles_mainCode();
  RefPtr<CodeBlock> whole(new CodeBlock(main, 0, main->size()));
  // The same bytes, for the anchors.
  const std::uint8_t* code = main->lockCode();
  const std::vector<std::uint8_t> bytes(code, code + main->size());
  benchanchor::RunBesideAnchors(
      state, benchanchor::AnchorClock::kCpu,
      [&] {
        CodeReader r(whole.get());
        unsigned sum = 0;
        while (!r.atEnd()) sum += r.readWord();
        benchmark::DoNotOptimize(sum);
      },
      benchanchor::Anchor{"one_by_one",
                          [&] { benchmark::DoNotOptimize(SumWordsOneByOne(bytes.data(), bytes.size())); }},
      benchanchor::Anchor{"vectorised_floor",
                          [&] { benchmark::DoNotOptimize(SumWords(bytes.data(), bytes.size())); }});
  state.SetLabel("floor: x_vectorised_floor, the words summed 8 or 16 at a step");
  state.SetBytesProcessed(std::int64_t(state.iterations()) * main->size());
}
BENCHMARK(BM_CodeReaderWords);

// Anchor: the same words summed straight from memory.
void BM_PlainWords(benchmark::State& state) {
  const std::string code(64 * 1024, '\x01');
  for (auto _ : state) {
    unsigned sum = 0;
    for (std::size_t i = 0; i + 1 < code.size(); i += 2)
      sum += unsigned(std::uint8_t(code[i]) | (std::uint8_t(code[i + 1]) << 8));
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(code.size()));
}
BENCHMARK(BM_PlainWords);

}  // namespace

BENCHMARK_MAIN();
