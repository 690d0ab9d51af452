// Playing a metafile that creates many objects beside copying the same
// bytes: "vs_memcpy" is the play time over the copy time of the file, so a
// player that stays linear in its records keeps the ratio as the file grows
// from 1k to 100k records.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/metafile.h"
#include "testkit/metafile_writer.h"

namespace {

// Draws nothing: only the player's own work is measured.
class NullTarget : public plat::MetaTarget {
 public:
  void fill(std::span<const std::vector<plat::MetaPoint>>, bool, plat::ColorRef) override {}
  void stroke(std::span<const plat::MetaPoint>, bool, plat::ColorRef, double) override {}
  void picture(double, double, double, double, int, int, std::span<const std::uint32_t>) override {}
};

// n records: pens created into a table of n / 2 slots (at most 65535),
// each selected once; every eighth pen is deleted again so that later
// creates refill the freed slots.
std::string ManyObjects(int n) {
  testkit::MetafileWriter w;
  const int slots = std::min(n / 2, 65535);
  int created = 0;
  for (int records = 0; records + 2 <= n; records += 2) {
    w.Pen(0, 0, std::uint32_t(records));
    const int slot = created % slots;
    ++created;
    if (created % 8 == 0)
      w.Delete(slot);
    else
      w.Select(slot);
  }
  return w.Metafile(std::uint16_t(slots));
}

void BM_MetafileManyObjects(benchmark::State& state) {
  const std::string bytes = ManyObjects(static_cast<int>(state.range(0)));
  plat::HMETAFILE m =
      plat::SetMetaFileBitsEx(bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()));
  if (!m) {
    state.SkipWithError("metafile refused");
    return;
  }
  NullTarget target;
  const plat::MetaPlayState start = plat::MetaPlayState_forBox(0, 0, 100, 100, 0, 0, 100, 100);
  double play = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    plat::MetaPlayReport report;
    benchmark::DoNotOptimize(plat::PlayMetaFile(target, m, start, &report));
    play += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  // the anchor: copying the file's bytes, as many times
  std::vector<char> copy(bytes.size());
  double copying = 1e300;
  for (int round = 0; round < 3; ++round) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 64; ++i) {
      std::memcpy(copy.data(), bytes.data(), bytes.size());
      benchmark::ClobberMemory();
    }
    copying =
        std::min(copying, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / 64);
  }
  const double perPlay = play / static_cast<double>(state.iterations());
  state.counters["vs_memcpy"] = copying > 0 ? perPlay / copying : 0.0;
  state.counters["ns_per_record"] = perPlay * 1e9 / static_cast<double>(state.range(0));
  state.SetItemsProcessed(state.iterations() * state.range(0));
  plat::DeleteMetaFile(m);
}
BENCHMARK(BM_MetafileManyObjects)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
