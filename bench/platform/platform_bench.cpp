// The low-address arena beside glibc malloc, and a settings lookup.
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>

#include "platform/lowmem.h"
#include "platform/profile.h"

static void BM_MallocFree(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    void* p = std::calloc(1, size);
    benchmark::DoNotOptimize(p);
    std::free(p);
  }
}
BENCHMARK(BM_MallocFree)->Arg(64)->Arg(4096)->Arg(1 << 20);

static void BM_LowAllocFree(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    void* p = plat::LowAlloc(size);
    benchmark::DoNotOptimize(p);
    plat::LowFree(p);
  }
}
BENCHMARK(BM_LowAllocFree)->Arg(64)->Arg(4096)->Arg(1 << 20);

static void BM_ProfileLookup(benchmark::State& state) {
  std::string text = "[Common]\r\n";
  for (int i = 0; i < 200; ++i) text += "Key" + std::to_string(i) + "=" + std::to_string(i) + "\r\n";
  const auto f = plat::ProfileFile::Parse(text);
  for (auto _ : state) benchmark::DoNotOptimize(f.Get("common", "key199"));
}
BENCHMARK(BM_ProfileLookup);

BENCHMARK_MAIN();
