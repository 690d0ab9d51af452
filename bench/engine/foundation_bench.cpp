// The engine's memory pool beside glibc malloc, collection pauses beside a
// memcpy of the whole arena (reported as a share of a 16 ms frame),
// association-table lookups beside std::unordered_map, filling and emptying
// tables and the memory cache at 1k, 10k and 100k keys or blocks (the time
// per key or block stays flat: items_per_second), and name patterns with
// many stars on long names beside reading the name once.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>
#include <strings.h>

#include "bench/engine/anchor_ratio.h"
#include "engine/foundation/assoc.h"
#include "engine/foundation/memcache.h"
#include "engine/foundation/mempool.h"
#include "engine/foundation/refobject.h"
#include "engine/foundation/sysmeasure.h"

namespace {

constexpr double kFrameSeconds = 0.016;

// ---- allocation ------------------------------------------------------------

void BM_PoolLifo(benchmark::State& state) {
  MemPool::resetForTesting(16 << 20);
  const auto n = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    void* p = MemPool::allocTagged(n, MemPool::kUntagged, 1);
    benchmark::DoNotOptimize(p);
    MemPool::free(p, n);
  }
}
BENCHMARK(BM_PoolLifo)->Arg(16)->Arg(64)->Arg(256)->Arg(512);

void BM_MallocLifo(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    void* p = std::malloc(n);
    benchmark::DoNotOptimize(p);
    std::free(p);
  }
}
BENCHMARK(BM_MallocLifo)->Arg(16)->Arg(64)->Arg(256)->Arg(512);

struct Live {
  std::vector<void*> ptr;
  std::vector<std::size_t> size;
  std::vector<std::uint32_t> picks;  // precomputed random slots and sizes
  std::vector<std::size_t> sizes;
};

Live MakeLive() {
  Live l;
  std::mt19937 rng(1);
  l.ptr.resize(10000);
  l.size.resize(10000);
  for (int i = 0; i < 65536; ++i) {
    l.picks.push_back(static_cast<std::uint32_t>(rng() % 10000));
    l.sizes.push_back(16 + rng() % 497);
  }
  return l;
}

void BM_PoolRandom10k(benchmark::State& state) {
  MemPool::resetForTesting(16 << 20);
  Live l = MakeLive();
  for (std::size_t i = 0; i < l.ptr.size(); ++i) {
    l.size[i] = l.sizes[i];
    l.ptr[i] = MemPool::allocTagged(l.size[i], MemPool::kUntagged, 1);
  }
  std::size_t k = 0;
  for (auto _ : state) {
    const std::uint32_t i = l.picks[k & 0xFFFF];
    MemPool::free(l.ptr[i], l.size[i]);
    l.size[i] = l.sizes[k & 0xFFFF];
    l.ptr[i] = MemPool::allocTagged(l.size[i], MemPool::kUntagged, 1);
    benchmark::DoNotOptimize(l.ptr[i]);
    ++k;
  }
}
BENCHMARK(BM_PoolRandom10k);

void BM_MallocRandom10k(benchmark::State& state) {
  Live l = MakeLive();
  for (std::size_t i = 0; i < l.ptr.size(); ++i) l.ptr[i] = std::malloc(l.sizes[i]);
  std::size_t k = 0;
  for (auto _ : state) {
    const std::uint32_t i = l.picks[k & 0xFFFF];
    std::free(l.ptr[i]);
    l.ptr[i] = std::malloc(l.sizes[k & 0xFFFF]);
    benchmark::DoNotOptimize(l.ptr[i]);
    ++k;
  }
  for (void* p : l.ptr) std::free(p);
}
BENCHMARK(BM_MallocRandom10k);

// ---- collection pauses -----------------------------------------------------

struct Obj : RefObject {
  std::uintptr_t next = 0;
  char pad[40] = {};
};

std::vector<std::uintptr_t> g_roots;
void ScanBenchRoots() { MemPool::markWords(g_roots.data(), g_roots.size()); }

// args: pool size in KB, percent of the pool that stays reachable
void BM_CollectionPause(benchmark::State& state) {
  const std::size_t pool_bytes = static_cast<std::size_t>(state.range(0)) * 1024;
  const double live_share = static_cast<double>(state.range(1)) / 100.0;
  MemPool::resetForTesting(pool_bytes);
  MemPool::addRootScanner(&ScanBenchRoots);
  g_roots.clear();
  const std::size_t live_objects =
      static_cast<std::size_t>(live_share * static_cast<double>(pool_bytes) / 64.0);
  // reachable objects in chains of 64 hung off the root array
  for (std::size_t i = 0; i < live_objects; ++i) {
    Obj* o = new Obj;
    if (i % 64 == 0) {
      g_roots.push_back(reinterpret_cast<std::uintptr_t>(o));
    } else {
      o->next = g_roots.back();
      g_roots.back() = reinterpret_cast<std::uintptr_t>(o);
    }
  }
  double total = 0;
  for (auto _ : state) {
    // the rest of the pool fills with garbage, then one collection
    while (MemPool::freeBytes() > pool_bytes / 50 + 128) new Obj;
    const auto t0 = std::chrono::steady_clock::now();
    MemPool::collect();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(s);
    total += s;
  }
  state.counters["frame_share"] =
      state.iterations() ? total / static_cast<double>(state.iterations()) / kFrameSeconds : 0;
  g_roots.clear();
  MemPool::resetForTesting();
}
BENCHMARK(BM_CollectionPause)
    ->ArgsProduct({{1500, 16384}, {10, 50, 90}})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// A collection at a step of a lightly used pool (a few hundred live objects,
// nothing to sweep): what a program pays at every step with the collector's
// stress switch on. Most of the arena was never handed out. arg: pool size
// in KB.
void BM_CollectionStepLightPool(benchmark::State& state) {
  const std::size_t pool_bytes = static_cast<std::size_t>(state.range(0)) * 1024;
  MemPool::resetForTesting(pool_bytes);
  MemPool::addRootScanner(&ScanBenchRoots);
  g_roots.clear();
  for (int i = 0; i < 500; ++i) g_roots.push_back(reinterpret_cast<std::uintptr_t>(new Obj));
  for (auto _ : state) MemPool::collect();
  g_roots.clear();
  MemPool::resetForTesting();
}
BENCHMARK(BM_CollectionStepLightPool)->Arg(1024)->Arg(16384)->Unit(benchmark::kMicrosecond);

// the anchor: copying the whole arena once
void BM_MemcpyArena(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0)) * 1024;
  std::vector<char> a(n, 1), b(n);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), n);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(BM_MemcpyArena)->Arg(1024)->Arg(1500)->Arg(16384)->Unit(benchmark::kMicrosecond);

// ---- table lookups ---------------------------------------------------------

std::vector<std::string> Keys(const char* prefix, int n) {
  std::vector<std::string> k;
  for (int i = 0; i < n; ++i) k.push_back(prefix + std::to_string(i * 7919));
  return k;
}

void BM_AssocLookup(benchmark::State& state) {
  const bool hit = state.range(0) != 0;
  MemPool::resetForTesting(16 << 20);
  Assoc* t = new Assoc(9001, "bench");
  const auto keys = Keys("name_", 4000);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    AssocCursor c = t->find(keys[i].c_str());
    c.setValue(static_cast<std::int32_t>(i + 1));
  }
  const auto misses = Keys("other_", 4000);
  std::size_t k = 0;
  for (auto _ : state) {
    if (hit) {
      AssocCursor c = t->find(keys[k % keys.size()].c_str());
      benchmark::DoNotOptimize(c.value());
    } else {
      benchmark::DoNotOptimize(t->contains(misses[k % misses.size()].c_str()));
    }
    ++k;
  }
  delete t;
}
BENCHMARK(BM_AssocLookup)->Arg(1)->Arg(0);

void BM_UnorderedMapLookup(benchmark::State& state) {
  const bool hit = state.range(0) != 0;
  std::unordered_map<std::string, std::int32_t> t;
  const auto keys = Keys("name_", 4000);
  for (std::size_t i = 0; i < keys.size(); ++i) t[keys[i]] = static_cast<std::int32_t>(i + 1);
  const auto misses = Keys("other_", 4000);
  std::size_t k = 0;
  for (auto _ : state) {
    // the same work as the table: a lookup by a NUL-terminated text
    const char* key = hit ? keys[k % keys.size()].c_str() : misses[k % misses.size()].c_str();
    benchmark::DoNotOptimize(t.find(key));
    ++k;
  }
}
BENCHMARK(BM_UnorderedMapLookup)->Arg(1)->Arg(0);

// ---- filling and emptying tables and the cache -----------------------------

constexpr int kBatch = 40000;  // live keys at most: a table holds 65521

// One pass: N numbered names ("item0" ...) in batches, each batch entered
// with values and then removed in interleaved order (every other key, then
// the rest), which merges each freed record with free neighbours.
void BM_AssocFillAndDrain(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  MemPool::resetForTesting(16 << 20);
  MemCache::resetForTesting(32 << 20);
  std::vector<std::string> keys;
  for (int i = 0; i < n; ++i) keys.push_back("item" + std::to_string(i));
  Assoc* t = new Assoc(65521, "bench");
  std::unordered_map<std::string, std::int32_t> map;
  auto pass = [&](auto&& set) {
    for (int b = 0; b < n; b += kBatch) {
      const int e = std::min(n, b + kBatch);
      for (int i = b; i < e; ++i) set(keys[static_cast<std::size_t>(i)], i + 1);
      for (int i = b; i < e; i += 2) set(keys[static_cast<std::size_t>(i)], 0);
      for (int i = b + 1; i < e; i += 2) set(keys[static_cast<std::size_t>(i)], 0);
    }
  };
  benchanchor::RunBesideAnchor(
      state, "unordered_map",
      [&] {
        pass([&](const std::string& k, std::int32_t v) {
          AssocCursor c = t->find(k.c_str());
          c.setValue(v);
        });
      },
      [&] {
        pass([&](const std::string& k, std::int32_t v) {
          if (v)
            map[k] = v;
          else
            map.erase(k);
        });
      });
  state.SetItemsProcessed(state.iterations() * n);
  delete t;
  MemCache::resetForTesting();
}
BENCHMARK(BM_AssocFillAndDrain)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// One pass: N blocks of 64 bytes taken, then freed from the top down.
void BM_MemCacheFreeTopDown(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  MemCache::resetForTesting(std::int64_t{16} << 20);
  std::vector<MemCacheHandle> handles(n);
  std::vector<void*> blocks(n);
  benchanchor::RunBesideAnchor(
      state, "malloc",
      [&] {
        for (MemCacheHandle& h : handles) h.resize(64);
        for (std::size_t i = n; i-- > 0;) handles[i].resize(0);
      },
      [&] {
        for (void*& p : blocks) {
          p = std::malloc(64);
          benchmark::DoNotOptimize(p);
        }
        for (std::size_t i = n; i-- > 0;) std::free(blocks[i]);
      });
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
  handles.clear();
  MemCache::resetForTesting();
}
BENCHMARK(BM_MemCacheFreeTopDown)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// ---- name patterns ---------------------------------------------------------

// A pattern of many stars against a name of N characters that it does not
// match (the hardest case for trying every split), beside comparing the name
// with a copy of itself, letter case aside.
void BM_PatternOnLongName(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::string name(n, 'A');
  const std::string copy(n, 'a');
  benchanchor::RunBesideAnchor(
      state, "strcasecmp",
      [&] { benchmark::DoNotOptimize(Dos_matchPattern("*A*A*A*A*A*A*B", name.c_str())); },
      [&] { benchmark::DoNotOptimize(::strcasecmp(name.c_str(), copy.c_str())); });
}
BENCHMARK(BM_PatternOnLongName)->Arg(40)->Arg(80)->Arg(255);

}  // namespace

BENCHMARK_MAIN();
