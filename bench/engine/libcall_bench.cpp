// A call into another library with four 32-bit arguments: through the
// engine's call (the words read by their letters, the call made by libffi)
// beside a direct C call of the same function in the same run.
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/runtime/libcalls.h"

namespace {

extern "C" __attribute__((noinline)) std::int32_t KfBenchAdd4(std::int32_t a, std::int32_t b, std::int32_t c,
                                                              std::int32_t d) {
  return a + b + c + d;
}

void BM_DirectCall(benchmark::State& state) {
  auto* fn = &KfBenchAdd4;
  benchmark::DoNotOptimize(fn);
  std::int32_t a = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(a = fn(a, 2, 3, 4) & 0xFF);
  }
}
BENCHMARK(BM_DirectCall);

void BM_EngineCall(benchmark::State& state) {
  std::vector<std::uint32_t> words = {1, 2, 3, 4};
  std::string error;
  std::uint32_t raw = 0;
  for (auto _ : state) {
    if (!LibCall_Invoke(reinterpret_cast<void*>(&KfBenchAdd4), "dddd", words, &raw, &error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    words[0] = raw & 0xFF;
    benchmark::DoNotOptimize(raw);
  }
}
BENCHMARK(BM_EngineCall);

}  // namespace

BENCHMARK_MAIN();
