// A call into another library with four 32-bit arguments: through the
// engine (a LIBFUNCTION of the test library with four numbers as its
// entries: marshalled, called and its result kept), through the call layer
// alone (the words read by their letters, the call made by libffi), beside
// the like-for-like anchor of libffi calling the same function through a
// call description prepared once, and a direct C call of it, which is a
// floor (nothing is described or marshalled), in the same run.
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <ffi.h>

#include "engine/foundation/mempool.h"
#include "engine/runtime/libcalls.h"
#include "engine/runtime/libcalls_values.h"
#include "engine/runtime/numbervalue.h"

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
  state.SetLabel("floor: a direct call");
}
BENCHMARK(BM_DirectCall);

// The anchor: libffi alone, its call description prepared once.
void BM_FfiCall(benchmark::State& state) {
  ffi_cif cif;
  ffi_type* types[4] = {&ffi_type_sint32, &ffi_type_sint32, &ffi_type_sint32, &ffi_type_sint32};
  if (ffi_prep_cif(&cif, FFI_DEFAULT_ABI, 4, &ffi_type_sint32, types) != FFI_OK) {
    state.SkipWithError("ffi_prep_cif failed");
    return;
  }
  std::int32_t args[4] = {1, 2, 3, 4};
  void* values[4] = {&args[0], &args[1], &args[2], &args[3]};
  ffi_arg result = 0;
  for (auto _ : state) {
    ffi_call(&cif, FFI_FN(&KfBenchAdd4), &result, values);
    args[0] = static_cast<std::int32_t>(result & 0xFF);
    benchmark::DoNotOptimize(result);
  }
  state.SetLabel("anchor: libffi, prepared once");
}
BENCHMARK(BM_FfiCall);

void BM_ThroughTheEngine(benchmark::State& state) {
  MemPool::resetForTesting(16 << 20);
  {
    // the test library lies beside the benchmark
    RefPtr<LibraryValue> library(new LibraryValue("kfcalls.dll"));
    RefPtr<LibFunctionValue> fn(new LibFunctionValue(library.get(), std::string("KfAdd4")));
    if (!fn->address()) {
      state.SkipWithError("kfcalls.dll was not found beside the benchmark");
      return;
    }
    for (std::int32_t v : {1, 2, 3, 4}) {
      RefPtr<Thing> n(NumberValue_NewInteger(v));
      RefPtr<Entry> e(new Entry(n.get()));
      fn->appendEntry(e.get());
    }
    for (auto _ : state) {
      if (!fn->call()) {
        state.SkipWithError("the call was refused");
        break;
      }
      benchmark::DoNotOptimize(fn->result());
    }
  }
  MemPool::resetForTesting(16 << 20);
}
BENCHMARK(BM_ThroughTheEngine);

void BM_CallLayer(benchmark::State& state) {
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
BENCHMARK(BM_CallLayer);

}  // namespace

BENCHMARK_MAIN();
