// The display's byte loops beside memcpy of the same bytes in the same run:
// drawing a transparent 256 x 256 picture through a colour table, and
// moving palette indexes by a delta.
#include <cstdint>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/engine/anchor_ratio.h"
#include "engine/display/pict.h"

namespace {

void BM_DrawRemappedTransparent256(benchmark::State& state) {
  Pict src(256, 256), dst(256, 256);
  src.transparent = 1;
  for (int y = 0; y < 256; ++y) {
    std::uint8_t* r = src.row(y);
    for (int x = 0; x < 256; ++x) r[x] = static_cast<std::uint8_t>((x * 7 + y * 13) % 5 == 0 ? 255 : x ^ y);
  }
  std::uint8_t table[256];
  for (int i = 0; i < 256; ++i) table[i] = static_cast<std::uint8_t>(255 - i);
  std::vector<std::uint8_t> a(256 * 256, 1), b(256 * 256);
  benchanchor::RunBesideAnchor(
      state, "memcpy",
      [&] {
        src.drawRemapped(dst, {0, 0}, {0, 0, 255, 255}, table, 0);
        benchmark::DoNotOptimize(dst.lockPixels());
      },
      [&] {
        benchmark::DoNotOptimize(a.data());
        std::memcpy(b.data(), a.data(), a.size());
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
      });
  state.SetBytesProcessed(state.iterations() * 256 * 256);
}
BENCHMARK(BM_DrawRemappedTransparent256);

void BM_BytesAddDelta64k(benchmark::State& state) {
  std::vector<std::uint8_t> a(65536, 3), b(65536);
  benchanchor::RunBesideAnchor(
      state, "memcpy",
      [&] {
        Bytes_AddDelta(a.data() + 1, a.size() - 1, 16);
        Bytes_AddDelta(a.data() + 1, a.size() - 1, -16);
        benchmark::DoNotOptimize(a.data());
      },
      [&] {
        std::memcpy(b.data(), a.data(), a.size());
        benchmark::ClobberMemory();
        std::memcpy(a.data(), b.data(), a.size());
        benchmark::ClobberMemory();
      });
}
BENCHMARK(BM_BytesAddDelta64k);

}  // namespace

BENCHMARK_MAIN();
