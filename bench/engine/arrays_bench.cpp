// Data files of 100 000 integers: written and read by the engine beside
// writing and reading the same bytes with stdio in the same run; walks
// over arrays of 1 000 to 100 000 elements beside copying their bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/engine/anchor_ratio.h"
#include "engine/foundation/mempool.h"
#include "engine/runtime/arrays.h"
#include "engine/runtime/datafiles.h"
#include "engine/runtime/numbervalue.h"
#include "testkit/engine_program.h"
#include "testkit/engine_run.h"

namespace {

constexpr int kElements = 100000;

// The program, bound once for the whole run.
const testkit::BenchRun& Bound() {
  static testkit::BenchRun run("kf-bench-arrays", 0, 0);
  static const bool kBound = [] {
    const testkit::EngineProgram program(testkit::ValueProgramGroups(true), testkit::ValueProgramParents());
    run.Bind(testkit::ValueProgramGroups(true), program.Writer(), "");
    return true;
  }();
  (void)kBound;
  return run;
}

// The array of the benchmark, released at its end.
RefPtr<ArrayObject> Array() {
  Bound();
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
  const auto anchor = Bound().Drive().Game() / "ANCHOR.DAT";
  benchanchor::RunBesideAnchor(
      state, "stdio_write", [&] { benchmark::DoNotOptimize(DataFile_Save(a.get(), "C:\\GAME\\BENCH.DAT")); },
      [&] { StdioWrite(anchor, bytes); });
}
BENCHMARK(BM_DataFileWrite)->Unit(benchmark::kMillisecond);

void BM_DataFileRead(benchmark::State& state) {
  RefPtr<ArrayObject> a = Array();
  DataFile_Save(a.get(), "C:\\GAME\\BENCH.DAT");
  const auto file = Bound().Drive().Game() / "BENCH.DAT";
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

// A walk over every element of an array of n integers, entry by entry as a
// loop over its elements takes them, beside copying the same bytes. The
// pool bytes still in use after the walk and the entries the array still
// keeps show that walking keeps nothing behind; the time per element stays
// the same from 1 000 to 100 000 elements.
void BM_ArrayWalk(benchmark::State& state) {
  Bound();
  const auto n = static_cast<std::int32_t>(state.range(0));
  RefPtr<ArrayObject> a(ArrayObject_New());
  for (std::int32_t i = 0; i < n; ++i) {
    RefPtr<Thing> v(NumberValue_NewInteger(i));
    a->insertValue(i + 1, v.get(), 0);
  }
  const std::vector<std::uint8_t> bytes(a->elementData(), a->elementData() + a->dataSize());
  std::vector<std::uint8_t> copy(bytes.size());
  const std::size_t before = MemPool::usedBytes();
  std::int64_t sum = 0;
  benchanchor::RunBesideAnchor(
      state, "memcpy",
      [&] {
        sum = 0;
        for (RefPtr<Entry> e(a->firstEntry()); e; e = e->handler()->nextEntry(e.get()))
          sum += static_cast<Quantity*>(e->value())->integer();
        benchmark::DoNotOptimize(sum);
      },
      [&] {
        std::memcpy(copy.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(copy.data());
      });
  state.counters["pool_bytes_kept"] = static_cast<double>(MemPool::usedBytes()) - static_cast<double>(before);
  state.counters["entries_kept"] = static_cast<double>(a->liveEntryCount());
  state.counters["per_element"] = benchmark::Counter(
      static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  if (sum != std::int64_t(n) * (n - 1) / 2) state.SkipWithError("the walk missed elements");
}
BENCHMARK(BM_ArrayWalk)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
