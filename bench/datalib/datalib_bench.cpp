// Resource lookups in a large library beside a hash-map lookup with a
// reference count taken and released (target, docs/PERFORMANCE.md's table: under
// 20 ns a pair), and reads through a block's ring (wrapping around its end)
// beside memcpy of the same bytes.
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "player/datalib/block_cache.h"
#include "player/datalib/play_doc.h"
#include "testkit/datalib_writer.h"
#include "testkit/fake_bus.h"
#include "testkit/fake_settings.h"
#include "testkit/tempdir.h"

namespace {

constexpr std::uint32_t kBmap = FourCC("BMAP");

// One open library of n "BMAP" resources with ids 1..n; the directory also
// holds a second entry of every id, which the lookup must never answer.
struct OpenLibrary {
  testkit::TempDir dir;
  testkit::FakeBus bus;
  testkit::FakeSettings settings;
  datalib::CPlayDoc doc;
  explicit OpenLibrary(std::uint32_t n) {
    testkit::DataLibSection s;
    for (std::uint32_t id = 1; id <= n; ++id)
      s.Add(kBmap, static_cast<std::uint16_t>(id), std::string(16, 'a'));
    for (std::uint32_t id = 1; id <= n; ++id)
      s.Add(kBmap, static_cast<std::uint16_t>(id), std::string(16, 'b'));
    settings.Set("Libs", "1", dir.WriteFile("big.lib", testkit::WriteDataLibrary(s)).string());
    settings.Install(bus);
    doc.Init(&bus);
    doc.OpenLibrary(1, 5);
    bus.ClearLog();
  }
  ~OpenLibrary() { doc.CloseAllLibraries(); }
};

void BM_GetResourceHit(benchmark::State& state) {
  const auto n = static_cast<std::uint32_t>(state.range(0));
  OpenLibrary lib(n);
  std::uint32_t id = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(lib.doc.GetResource(id, kBmap));
    lib.doc.ReleaseResource(id, kBmap);
    id = id % n + 1;
  }
}
BENCHMARK(BM_GetResourceHit)->Arg(500)->Arg(5000)->Arg(20000);

void BM_GetResourceMiss(benchmark::State& state) {
  const auto n = static_cast<std::uint32_t>(state.range(0));
  OpenLibrary lib(n);
  std::uint32_t id = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(lib.doc.GetResource(n + 1 + id, kBmap));
    id = (id + 1) % 1000;
  }
}
BENCHMARK(BM_GetResourceMiss)->Arg(500)->Arg(5000)->Arg(20000);

// The anchor's entry: a resource's reference count beside its value.
struct CountedEntry {
  std::uint32_t value = 0;
  std::uint32_t refs = 0;
};
using CountedMap = std::unordered_map<std::uint64_t, CountedEntry>;

CountedMap CountedMapOf(std::uint32_t n) {
  CountedMap map;
  for (std::uint32_t id = 1; id <= n; ++id) map.emplace(std::uint64_t{kBmap} << 16 | id, CountedEntry{id, 0});
  return map;
}

// One find in a standard hash map, its reference taken and given back (the
// release frees nothing: the entry stays, as a library's resource does).
inline void FindAndRelease(CountedMap& map, std::uint32_t id) {
  auto it = map.find(std::uint64_t{kBmap} << 16 | id);
  if (it == map.end()) return;
  ++it->second.refs;
  benchmark::DoNotOptimize(it->second.value);
  if (--it->second.refs == 0) benchmark::ClobberMemory();
}

// Anchor: the same number of lookups and releases in a standard hash map.
void BM_AnchorHashMapLookup(benchmark::State& state) {
  const auto n = static_cast<std::uint32_t>(state.range(0));
  CountedMap map = CountedMapOf(n);
  std::uint32_t id = 1;
  for (auto _ : state) {
    FindAndRelease(map, id);
    id = id % n + 1;
  }
}
BENCHMARK(BM_AnchorHashMapLookup)->Arg(500)->Arg(5000)->Arg(20000);

// A present resource looked up and given back, beside the same number of
// finds in a standard hash map with a reference count taken and released,
// batch by batch in one run: ns_per_lookup is the lookup and release pair,
// x_hash_map its time over the map's.
void BM_GetResourceHitBesideHashMap(benchmark::State& state) {
  const auto n = static_cast<std::uint32_t>(state.range(0));
  OpenLibrary lib(n);
  CountedMap map = CountedMapOf(n);
  constexpr int kBatch = 1000;
  using Clock = std::chrono::steady_clock;
  double t_lib = 0, t_map = 0;
  std::uint32_t id = 1, key = 1;
  for (auto _ : state) {
    const auto a = Clock::now();
    for (int k = 0; k < kBatch; ++k) {
      benchmark::DoNotOptimize(lib.doc.GetResource(id, kBmap));
      lib.doc.ReleaseResource(id, kBmap);
      id = id % n + 1;
    }
    const auto b = Clock::now();
    for (int k = 0; k < kBatch; ++k) {
      FindAndRelease(map, key);
      key = key % n + 1;
    }
    const auto c = Clock::now();
    const double s = std::chrono::duration<double>(b - a).count();
    t_lib += s;
    t_map += std::chrono::duration<double>(c - b).count();
    state.SetIterationTime(s);
  }
  const double lookups = static_cast<double>(state.iterations()) * kBatch;
  state.counters["ns_per_lookup"] = lookups > 0 ? t_lib / lookups * 1e9 : 0;
  state.counters["x_hash_map"] = t_map > 0 ? t_lib / t_map : 0;
}
BENCHMARK(BM_GetResourceHitBesideHashMap)->Arg(500)->Arg(5000)->Arg(20000)->UseManualTime();

struct NoOwner : datalib::CBlockOwner {
  void OnBlockEvent(datalib::CCacheBlock*, int) override {}
};

// Reads a file through a 64 KiB ring in pieces that do not divide the ring,
// so that most passes wrap around its end, and copies each piece out.
void BM_BlockRingRead(benchmark::State& state) {
  const auto piece = static_cast<std::uint64_t>(state.range(0));
  testkit::TempDir dir;
  const std::string content(8u << 20, 'z');
  datalib::CLibraryFile file;
  file.Open(dir.WriteFile("data.bin", content));
  NoOwner owner;
  datalib::CBlockCache cache;
  std::vector<std::uint8_t> out(piece);
  datalib::CCacheBlock* block = nullptr;
  for (auto _ : state) {
    if (!block || block->BytesLeft() < piece) {
      if (block) cache.FreeBlock(block);
      block = cache.CreateBlock(&file, 0, content.size(), 65536 + 17, 1, &owner);
    }
    const std::uint64_t at = block->BytesRead();
    cache.Read(block, piece);
    block->RingCopy(out.data(), at, piece);
    block->SetRelease(at + piece);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * piece));
}
BENCHMARK(BM_BlockRingRead)->Arg(4000)->Arg(30000);

// Anchor: memcpy of the same bytes, twice (into the ring and out of it).
void BM_AnchorMemcpy(benchmark::State& state) {
  const auto piece = static_cast<std::size_t>(state.range(0));
  std::vector<std::uint8_t> src(piece, 'z'), ring(piece), out(piece);
  for (auto _ : state) {
    std::memcpy(ring.data(), src.data(), piece);
    std::memcpy(out.data(), ring.data(), piece);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * piece));
}
BENCHMARK(BM_AnchorMemcpy)->Arg(4000)->Arg(30000);

}  // namespace

BENCHMARK_MAIN();
