// Long runs of both demos headless, each on its own clock, and the resident
// memory they hold: after the first stretch of a run and after the whole
// run, as the most each run held (a run that keeps what it used shows it in
// the whole run's figure; one that gives it back holds the first figure).
//  - BM_Chimes/plays and /none: the engine demo with its chime (key S)
//    played 500 times, a second of the run's time apart, beside the same
//    run with no key pressed.
//  - BM_Soak/engine and /product: an hour of the run's own time with input
//    as a child would give it: the engine demo with the pointer moving,
//    clicks on its text, the chime, the room shown and hidden (keys R, F)
//    and its movies playing throughout; the product demo with the pointer
//    moving, clicks on its button and its screen saved (E) and read back (I).
// The counters are in megabytes: rss_start_mb (the first stretch alone)
// and rss_end_mb (the whole run). The engine soak also gives the processor
// time of its first stretch without a picture asked for and with one
// (KESTRUN_PNG, the last frame written at the end): cpu_start_s and
// cpu_start_png_s.
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/mainprog/demo_run.h"
#include "platform/dynlib.h"
#include "testkit/tempdir.h"

namespace {

namespace fs = std::filesystem;

enum Soak { kChimes = 0, kQuiet = 1, kEngine = 2, kProduct = 3 };

constexpr int kChimeCount = 500;
constexpr int kChimeFrames = 64;     // a second at 16 ms a frame
constexpr int kEngineHour = 225000;  // frames of 16 ms
constexpr int kProductHour = 72000;  // passes of 50 ms
constexpr int kFirstStretch = 2000;  // frames or passes
constexpr int kSmokeStretch = 400;

const testkit::TempDir& Scratch() {
  static const testkit::TempDir dir;
  return dir;
}

// The input of a run, a line a frame where something happens.
std::string InputOf(Soak soak, int frames) {
  std::string text;
  const auto at = [&text](int frame, const std::string& what) {
    text += std::to_string(frame) + " " + what + "\n";
  };
  for (int f = 1; f <= frames; ++f) {
    if (soak == kChimes || soak == kQuiet) {
      if (f % kChimeFrames == 1) at(f, soak == kChimes ? "key S" : "move 320 240");
      continue;
    }
    if (soak == kEngine) {
      const int t = f % 600;
      if (t % 20 == 0) at(f, "move " + std::to_string(100 + t / 2) + " " + std::to_string(100 + t / 3));
      if (t == 100) at(f, "click 60 410");  // the text box's anchor
      if (t == 150) at(f, "key S");
      if (f % 3000 == 300) at(f, "key R");
      if (f % 3000 == 1500) at(f, "key F");
      continue;
    }
    const int t = f % 200;
    if (t == 20) at(f, "move 100 120");
    if (t == 40) at(f, "click 30 30");
    if (t == 80) at(f, "move 260 200");
    if (f % 1000 == 100) at(f, "key E");
    if (f % 1000 == 150) at(f, "key I");
  }
  return Scratch()
      .WriteFile("input-" + std::to_string(soak) + "-" + std::to_string(frames) + ".txt", text)
      .string();
}

// One run of `frames` frames (passes of the product demo); an engine run
// writes its last frame to `png` when one is named.
benchdemo::DemoRun Run(Soak soak, int frames, const std::string& png = "") {
  const fs::path bin = plat::ProgramDirectory();
  std::vector<std::string> env{"XDG_DATA_HOME=" + (Scratch().Path() / "data").string(),
                               "SDL_AUDIODRIVER=dummy"};
  std::vector<std::string> args;
  const std::string input = InputOf(soak, frames);
  if (soak == kProduct) {
    args = {(bin / "dabblix").string(), (bin.parent_path() / "demo" / "book.ini").string()};
    env.insert(env.end(), {"DABBLIX_HEADLESS=1", "DABBLIX_PASS_MS=50",
                           "DABBLIX_IDLE_PASSES=" + std::to_string(frames), "DABBLIX_INPUT=" + input});
  } else {
    args = {(bin / "kestrun").string(), (bin.parent_path() / "engine-demo" / "START.ZUL").string()};
    env.insert(env.end(),
               {"KESTRUN_HEADLESS=1", "KESTRUN_FRAMES=" + std::to_string(frames), "KESTRUN_INPUT=" + input});
    if (!png.empty()) env.push_back("KESTRUN_PNG=" + png);
  }
  // an hour of the run's time takes well under this even in a sanitized
  // build; a demo that hangs is killed then
  return benchdemo::RunDemoProcess(std::move(args), env, std::chrono::minutes(30));
}

const char* NameOf(Soak soak) {
  switch (soak) {
    case kChimes:
      return "plays";
    case kQuiet:
      return "none";
    case kEngine:
      return "engine";
    default:
      return "product";
  }
}

void BM_Soak(benchmark::State& state) {
  const auto soak = static_cast<Soak>(state.range(0));
  state.SetLabel(NameOf(soak));
  // The test run's smoke pass (KF_BENCH_SMOKE) only checks that both demos
  // run to a clean end: a short stretch and twice that.
  const bool smoke = std::getenv("KF_BENCH_SMOKE") != nullptr;
  const int stretch = smoke ? kSmokeStretch : kFirstStretch;
  const int frames = smoke              ? 2 * kSmokeStretch
                     : soak == kProduct ? kProductHour
                     : soak == kEngine  ? kEngineHour
                                        : kChimeCount * kChimeFrames;
  benchdemo::DemoRun first, whole, pictured;
  for (auto _ : state) {
    first = Run(soak, stretch);
    whole = Run(soak, frames);
    if (soak == kEngine) {
      pictured = Run(soak, stretch, (Scratch().Path() / "last.png").string());
      if (!pictured.clean) whole.clean = false;
      if (pictured.timed_out) whole.timed_out = true;
    }
    if (first.timed_out || whole.timed_out) {
      state.SkipWithError("the demo did not end in its time and was killed");
      return;
    }
    if (!first.clean || !whole.clean) {
      state.SkipWithError("the demo did not run to a clean end");
      return;
    }
    state.SetIterationTime(whole.seconds);
  }
  state.counters["rss_start_mb"] = static_cast<double>(first.peak_kb) / 1024.0;
  state.counters["rss_end_mb"] = static_cast<double>(whole.peak_kb) / 1024.0;
  if (soak == kEngine) {
    state.counters["cpu_start_s"] = first.cpu_seconds;
    state.counters["cpu_start_png_s"] = pictured.cpu_seconds;
  }
}
BENCHMARK(BM_Soak)
    ->ArgName("")
    ->Arg(kChimes)
    ->Arg(kQuiet)
    ->Arg(kEngine)
    ->Arg(kProduct)
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
