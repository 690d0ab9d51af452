// The low-address arena beside glibc malloc; settings lookups beside plain
// code doing the same: a lookup in a parsed file beside a std::unordered_map
// built from the same file, and a parse and lookup beside one straightforward
// scan of the same text. Every anchor is checked to find the same value.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include <benchmark/benchmark.h>

#include "platform/lowmem.h"
#include "platform/profile.h"

namespace {

void BM_MallocFree(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    void* p = std::calloc(1, size);
    benchmark::DoNotOptimize(p);
    std::free(p);
  }
}
BENCHMARK(BM_MallocFree)->Arg(64)->Arg(4096)->Arg(1 << 20);

// Nanoseconds per allocation and free of `size` bytes over n rounds.
template <class Alloc, class Free>
double NsPerRound(std::size_t size, std::int64_t n, Alloc alloc, Free release) {
  const auto t0 = std::chrono::steady_clock::now();
  for (std::int64_t i = 0; i < n; ++i) {
    void* p = alloc(size);
    benchmark::DoNotOptimize(p);
    release(p);
  }
  const std::chrono::duration<double, std::nano> d = std::chrono::steady_clock::now() - t0;
  return d.count() / static_cast<double>(n);
}

// The arena beside calloc and free of the same size; "vs_malloc" is the
// ratio of the two, each the best of three runs measured in turn.
void BM_LowAllocFree(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    void* p = plat::LowAlloc(size);
    benchmark::DoNotOptimize(p);
    plat::LowFree(p);
  }
  const std::int64_t n = std::clamp<std::int64_t>(state.iterations(), 100, 20000);
  double arena = 1e300, heap = 1e300;
  for (int round = 0; round < 3; ++round) {
    arena = std::min(arena, NsPerRound(size, n, plat::LowAlloc, plat::LowFree));
    heap = std::min(
        heap, NsPerRound(
                  size, n, [](std::size_t s) { return std::calloc(1, s); }, [](void* p) { std::free(p); }));
  }
  state.counters["vs_malloc"] = heap > 0 ? arena / heap : 0.0;
}
BENCHMARK(BM_LowAllocFree)->Arg(64)->Arg(4096)->Arg(1 << 20);

// The same once the process has had a second thread: the arena takes its
// lock from then on, which a process without threads does not need. Runs
// after the figures above, since a process never goes back to one thread.
void BM_LowAllocFreeWithThreads(benchmark::State& state) {
  static const bool kThreaded = [] {
    std::thread([] {}).join();
    return true;
  }();
  benchmark::DoNotOptimize(kThreaded);
  BM_LowAllocFree(state);
}
BENCHMARK(BM_LowAllocFreeWithThreads)->Arg(64)->Arg(4096);

// ---- settings --------------------------------------------------------------

// One section of 200 keys; the key asked for is the last, spelt in another case.
const std::string& SettingsText() {
  static const std::string kText = [] {
    std::string t = "[Common]\r\n";
    for (int i = 0; i < 200; ++i) t += "Key" + std::to_string(i) + "=" + std::to_string(i) + "\r\n";
    return t;
  }();
  return kText;
}
constexpr std::string_view kSection = "common";
constexpr std::string_view kKey = "key199";
constexpr std::string_view kValue = "199";

std::string Lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool SameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// The plain parse: every key of the text under "section\nkey" in lower case,
// the first of equal names kept.
std::unordered_map<std::string, std::string> HashSettings(std::string_view text) {
  std::unordered_map<std::string, std::string> map;
  std::string section;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = Trimmed(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      const std::size_t close = line.rfind(']');
      if (close != std::string_view::npos) section = Lowered(Trimmed(line.substr(1, close - 1)));
      continue;
    }
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    map.emplace(section + '\n' + Lowered(Trimmed(line.substr(0, eq))),
                std::string(Trimmed(line.substr(eq + 1))));
  }
  return map;
}

std::optional<std::string> HashLookup(const std::unordered_map<std::string, std::string>& map,
                                      std::string_view section, std::string_view key) {
  const auto it = map.find(Lowered(section) + '\n' + Lowered(key));
  if (it == map.end()) return std::nullopt;
  return it->second;
}

// The plain scan: the text read line by line until the key of the section
// turns up.
std::optional<std::string> ScanLookup(std::string_view text, std::string_view section, std::string_view key) {
  bool in_section = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = Trimmed(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      const std::size_t close = line.rfind(']');
      if (close != std::string_view::npos)
        in_section = SameNoCase(Trimmed(line.substr(1, close - 1)), section);
      continue;
    }
    const std::size_t eq = line.find('=');
    if (in_section && eq != std::string_view::npos && SameNoCase(Trimmed(line.substr(0, eq)), key))
      return std::string(Trimmed(line.substr(eq + 1)));
  }
  return std::nullopt;
}

bool Found(const std::optional<std::string>& v) { return v && *v == kValue; }

void BM_ProfileLookup(benchmark::State& state) {
  const auto f = plat::ProfileFile::Parse(SettingsText());
  if (!Found(f.Get(kSection, kKey))) return state.SkipWithError("the lookup misses the key");
  for (auto _ : state) benchmark::DoNotOptimize(f.Get(kSection, kKey));
}
BENCHMARK(BM_ProfileLookup);

void BM_ProfileLookupAnchorHashMap(benchmark::State& state) {
  const auto map = HashSettings(SettingsText());
  if (!Found(HashLookup(map, kSection, kKey))) return state.SkipWithError("the anchor misses the key");
  for (auto _ : state) benchmark::DoNotOptimize(HashLookup(map, kSection, kKey));
}
BENCHMARK(BM_ProfileLookupAnchorHashMap);

void BM_ProfileParseAndLookup(benchmark::State& state) {
  const std::string& text = SettingsText();
  if (!Found(plat::ProfileFile::Parse(text).Get(kSection, kKey)))
    return state.SkipWithError("the lookup misses the key");
  for (auto _ : state) benchmark::DoNotOptimize(plat::ProfileFile::Parse(text).Get(kSection, kKey));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ProfileParseAndLookup);

void BM_ProfileParseAndLookupAnchorLineScan(benchmark::State& state) {
  const std::string& text = SettingsText();
  if (!Found(ScanLookup(text, kSection, kKey))) return state.SkipWithError("the anchor misses the key");
  for (auto _ : state) benchmark::DoNotOptimize(ScanLookup(text, kSection, kKey));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ProfileParseAndLookupAnchorLineScan);

}  // namespace

BENCHMARK_MAIN();
