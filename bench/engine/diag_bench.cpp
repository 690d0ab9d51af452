// A line written to the main log through a guard (open, write, close and the
// look for new lines to echo) beside the same line appended with fopen,
// fwrite and fclose; a pass over ten polled procedures beside ten calls
// through a plain table of function pointers.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include "bench/engine/anchor_ratio.h"
#include "engine/foundation/callproc.h"
#include "engine/foundation/hostfs.h"
#include "engine/foundation/logs.h"
#include "testkit/scratch.h"

namespace {

const std::filesystem::path& Root() {
  static const std::filesystem::path kRoot = [] {
    std::string t = testkit::ProcessScratchDir("kf-bench");
    return std::filesystem::path(t);
  }();
  return kRoot;
}

const char kLine[] = "MemCache: resize to 1048576 bytes, 12 blocks moved\n";

void StdioAppend(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "a");
  std::fwrite(kLine, 1, sizeof kLine - 1, f);
  std::fclose(f);
}

// Counter x_stdio: a line through a guard (the log opened and closed for it)
// over the same line appended with stdio.
void BM_ZulLogLine(benchmark::State& state) {
  plat::DriveMap map;
  map.Map('C', Root());
  Engine_setDriveMap(map);
  Log_resetForTesting();
  const std::string anchor = (Root() / "anchor.log").string();
  benchanchor::RunBesideAnchor(
      state, "stdio", [] { ZulLog_write(kLine); }, [&] { StdioAppend(anchor); });
  Log_resetForTesting();
  std::filesystem::remove(anchor);
}
BENCHMARK(BM_ZulLogLine);

void BM_StdioAppendLine(benchmark::State& state) {
  const std::string path = (Root() / "anchor.log").string();
  for (auto _ : state) StdioAppend(path);
  std::filesystem::remove(path);
}
BENCHMARK(BM_StdioAppendLine);

int g_sink = 0;
int Work0() { return ++g_sink, 1; }
int Work1() { return ++g_sink, 1; }
int Work2() { return ++g_sink, 1; }
int Work3() { return ++g_sink, 1; }
int Work4() { return ++g_sink, 1; }
int Work5() { return ++g_sink, 1; }
int Work6() { return ++g_sink, 1; }
int Work7() { return ++g_sink, 1; }
int Work8() { return ++g_sink, 1; }
int Work9() { return ++g_sink, 1; }
Callproc_Proc const kProcs[kCallprocSlots] = {Work0, Work1, Work2, Work3, Work4,
                                              Work5, Work6, Work7, Work8, Work9};

void BM_CallprocPass(benchmark::State& state) {
  Callproc_resetForTesting();
  for (Callproc_Proc p : kProcs) Callproc_add(p, nullptr);
  for (auto _ : state) Callproc_runAll();
  benchmark::DoNotOptimize(g_sink);
  Callproc_resetForTesting();
}
BENCHMARK(BM_CallprocPass);

void BM_PlainCallTable(benchmark::State& state) {
  Callproc_Proc volatile table[kCallprocSlots] = {Work0, Work1, Work2, Work3, Work4,
                                                  Work5, Work6, Work7, Work8, Work9};
  for (auto _ : state) {
    for (int i = 0; i < kCallprocSlots; ++i) benchmark::DoNotOptimize(table[i]());
  }
}
BENCHMARK(BM_PlainCallTable);

}  // namespace
BENCHMARK_MAIN();
