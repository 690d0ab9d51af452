// The engine's file layer beside its plain counterparts, each pair in the
// same run: bale directory lookups beside std::unordered_map, stream reads
// in binary and text mode beside fread and fgets on the same file, and path
// resolution (first, repeated, and repeated through the status cache)
// beside stat() of the host file, a floor: it applies no drive, folder-name
// or case rule.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <unordered_map>

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "bench/engine/anchor_ratio.h"
#include "engine/foundation/balein.h"
#include "engine/foundation/hostfs.h"
#include "engine/foundation/xfcache.h"
#include "engine/foundation/xfpath.h"
#include "engine/foundation/xfstat.h"
#include "engine/foundation/xfstream.h"
#include "testkit/bale_writer.h"
#include "testkit/scratch.h"

namespace {

// A scratch drive C: for the whole run.
const std::filesystem::path& Drive() {
  static const std::filesystem::path kRoot = [] {
    std::string r = testkit::ProcessScratchDir("kf-bench");
    plat::DriveMap map;
    map.Map('C', r);
    Engine_setDriveMap(map);
    // 64 Ki lines of text with CR LF line ends.
    std::ofstream f(std::filesystem::path(r) / "LINES.TXT", std::ios::binary);
    for (int i = 0; i < 65536; ++i) f << "line number " << i << " of the benchmark text\r\n";
    std::filesystem::create_directories(std::filesystem::path(r) / "A" / "B" / "C");
    std::ofstream(std::filesystem::path(r) / "A" / "B" / "C" / "F.TXT") << "x";
    return std::filesystem::path(r);
  }();
  return kRoot;
}

std::string BaleOf(int entries) {
  testkit::BaleWriter w;
  for (int i = 0; i < entries - 2; ++i) w.AddFile("Member" + std::to_string(i) + ".dat", "x");
  return w.Build();
}

// ---- bale lookup -------------------------------------------------------------

void BM_BaleDirLookup(benchmark::State& state) {
  const int n = int(state.range(0));
  std::string bale = BaleOf(n);
  BaleReader reader = [&](std::uint64_t off, void* dst, std::size_t k) -> std::size_t {
    if (off >= bale.size()) return 0;
    k = std::min<std::size_t>(k, bale.size() - std::size_t(off));
    std::memcpy(dst, bale.data() + off, k);
    return k;
  };
  BaleDir dir;
  dir.read(reader, bale.size(), 0);
  const std::string last = "MEMBER" + std::to_string(n - 3) + ".DAT";
  for (auto _ : state) benchmark::DoNotOptimize(dir.find(last.c_str()));
}
BENCHMARK(BM_BaleDirLookup)->Arg(10)->Arg(100)->Arg(101)->Arg(1000);

void BM_BaleDirReadAndLookup(benchmark::State& state) {
  const int n = int(state.range(0));
  std::string bale = BaleOf(n);
  BaleReader reader = [&](std::uint64_t off, void* dst, std::size_t k) -> std::size_t {
    if (off >= bale.size()) return 0;
    k = std::min<std::size_t>(k, bale.size() - std::size_t(off));
    std::memcpy(dst, bale.data() + off, k);
    return k;
  };
  const std::string last = "MEMBER" + std::to_string(n - 3) + ".DAT";
  for (auto _ : state) {
    BaleDir dir;
    dir.read(reader, bale.size(), 0);
    benchmark::DoNotOptimize(dir.find(last.c_str()));
  }
}
BENCHMARK(BM_BaleDirReadAndLookup)->Arg(10)->Arg(100)->Arg(101)->Arg(1000);

void BM_UnorderedMapLookup(benchmark::State& state) {
  const int n = int(state.range(0));
  std::unordered_map<std::string, int> map;
  for (int i = 0; i < n; ++i) map["MEMBER" + std::to_string(i) + ".DAT"] = i;
  const std::string last = "MEMBER" + std::to_string(n - 3) + ".DAT";
  for (auto _ : state) benchmark::DoNotOptimize(map.find(last));
}
BENCHMARK(BM_UnorderedMapLookup)->Arg(10)->Arg(100)->Arg(101)->Arg(1000);

// ---- stream reads ----------------------------------------------------------

void BM_XfStreamBinary(benchmark::State& state) {
  Drive();
  char buf[4096];
  for (auto _ : state) {
    XfIStream s("C:\\LINES.TXT", xfmode::kBinary);
    std::size_t total = 0;
    while (s.read(buf, sizeof buf) || s.gcount() > 0) total += std::size_t(s.gcount());
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_XfStreamBinary);

void BM_Fread(benchmark::State& state) {
  const std::string host = (Drive() / "LINES.TXT").string();
  char buf[4096];
  for (auto _ : state) {
    FILE* f = std::fopen(host.c_str(), "rb");
    std::size_t total = 0, n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) total += n;
    std::fclose(f);
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_Fread);

std::size_t FgetsPass(const std::string& host) {
  char line[256];
  FILE* f = std::fopen(host.c_str(), "r");
  std::size_t count = 0;
  while (std::fgets(line, sizeof line, f)) ++count;
  std::fclose(f);
  return count;
}

// Counter x_fgets: this pass's time over fgets reading the same lines.
void BM_XfStreamTextLines(benchmark::State& state) {
  Drive();
  const std::string host = (Drive() / "LINES.TXT").string();
  char line[256];
  benchanchor::RunBesideAnchor(
      state, "fgets",
      [&] {
        XfIStream s("C:\\LINES.TXT", 0);
        std::size_t count = 0;
        while (s.getline(line, sizeof line)) ++count;
        benchmark::DoNotOptimize(count);
      },
      [&] { benchmark::DoNotOptimize(FgetsPass(host)); });
}
BENCHMARK(BM_XfStreamTextLines);

void BM_Fgets(benchmark::State& state) {
  const std::string host = (Drive() / "LINES.TXT").string();
  for (auto _ : state) benchmark::DoNotOptimize(FgetsPass(host));
}
BENCHMARK(BM_Fgets);

// ---- resolution --------------------------------------------------------------

void BM_ResolveCold(benchmark::State& state) {
  Drive();
  for (auto _ : state) {
    state.PauseTiming();
    Xf_resetForTesting();  // drive table forgotten
    state.ResumeTiming();
    XfStat st("C:\\A\\B\\C\\F.TXT");
    benchmark::DoNotOptimize(st.status());
  }
}
BENCHMARK(BM_ResolveCold);

void BM_ResolveWarm(benchmark::State& state) {
  Drive();
  XfStat first("C:\\A\\B\\C\\F.TXT");
  for (auto _ : state) {
    XfStat st("C:\\A\\B\\C\\F.TXT");
    benchmark::DoNotOptimize(st.status());
  }
}
BENCHMARK(BM_ResolveWarm);

// The same resolution with the status cache in place: after the first
// resolution the whole path is known and the drive is not asked again.
void ResolveThroughCache(benchmark::State& state, const char* path) {
  Xf_resetForTesting();
  XfCache::instance();
  XfStat first(path);
  for (auto _ : state) {
    XfStat st(path);
    benchmark::DoNotOptimize(st.status());
  }
  XfCache::resetForTesting();
}

void BM_ResolveWarmThroughCache(benchmark::State& state) {
  Drive();
  ResolveThroughCache(state, "C:\\A\\B\\C\\F.TXT");
}
BENCHMARK(BM_ResolveWarmThroughCache);

// A bale of 50 pictures in a folder on drive C:.
void BaleOnDrive() {
  static const bool kMade = [] {
    testkit::BaleWriter w;
    for (int i = 0; i < 50; ++i) w.AddFile("Pics\\P" + std::to_string(i) + ".CMP", "picture");
    return w.Write(Drive() / "DATA.BAL");
  }();
  (void)kMade;
}

// A member of a bale, known to the cache, beside its cold resolution (the
// bale's folders read every time).
void BM_ResolveBaleMemberCold(benchmark::State& state) {
  Drive();
  BaleOnDrive();
  for (auto _ : state) {
    state.PauseTiming();
    Xf_resetForTesting();
    state.ResumeTiming();
    XfStat st("C:\\DATA.BAL\\PICS\\P49.CMP");
    benchmark::DoNotOptimize(st.status());
  }
}
BENCHMARK(BM_ResolveBaleMemberCold);

void BM_ResolveBaleMemberWarm(benchmark::State& state) {
  Drive();
  BaleOnDrive();
  ResolveThroughCache(state, "C:\\DATA.BAL\\PICS\\P49.CMP");
}
BENCHMARK(BM_ResolveBaleMemberWarm);

void BM_Stat(benchmark::State& state) {
  const std::string host = (Drive() / "A" / "B" / "C" / "F.TXT").string();
  for (auto _ : state) {
    struct stat st;
    benchmark::DoNotOptimize(::stat(host.c_str(), &st));
  }
  state.SetLabel("floor: stat() of the host path, no drive or name rules");
}
BENCHMARK(BM_Stat);

}  // namespace
BENCHMARK_MAIN();
