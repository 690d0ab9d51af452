// Both demos headless, beside each other in the same run: the engine demo
// under kestrun and the product demo under dabblix, each on its own clock
// (one frame a pass, input moving the pointer every frame, so that every
// frame redraws the follower: the demos' busiest scenes). The engine demo's
// follower is its mouse cursor, drawn over each frame where the pointer is.
//  - BM_StartToFirstFrame/engine and /product: a whole run of one frame,
//    the start-up, the first frame and the end.
//  - BM_Frames/engine-room: the engine demo's busiest scene: the room
//    scene (key R on the first frames) over the globe and both movies, its
//    monitor's projected room repainted under the moving pointer each
//    frame, beside the two above.
//  - BM_Frames/engine and /product: each iteration a run of kShortRun and
//    one of kLongRun frames, both with the same start-up; the counter "fps"
//    is the frames between them over the time between them, so that the
//    start-up (which varies more from run to run than a few frames take)
//    falls out. A one-frame run is no base for this: a run's start-up is
//    not the same whether it draws one frame or hundreds, and subtracting
//    it gave frame rates no display reaches.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/mainprog/demo_run.h"
#include "platform/dynlib.h"
#include "testkit/tempdir.h"

namespace {

namespace fs = std::filesystem;

constexpr int kShortRun = 100;
constexpr int kLongRun = 400;

enum Demo { kEngine = 0, kProduct = 1, kEngineRoom = 2 };

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const testkit::TempDir& Scratch() {
  static const testkit::TempDir dir;
  return dir;
}

// The input: the pointer moves every pass, along a diagonal and back.
std::string InputFile() {
  static const std::string path = [] {
    std::string text;
    for (int pass = 1; pass <= kLongRun + 10; ++pass) {
      const int t = pass % 200;
      const int x = 100 + (t < 100 ? t : 200 - t) * 4;
      text += std::to_string(pass) + " move " + std::to_string(x) + " " + std::to_string(x * 3 / 4) + "\n";
    }
    return Scratch().WriteFile("input.txt", text).string();
  }();
  return path;
}

// The same with key R pressed on the first frame: the room scene shows.
std::string RoomInputFile() {
  static const std::string path = [] {
    std::string text = "1 key R\n";
    text += Slurp(InputFile());
    return Scratch().WriteFile("room-input.txt", text).string();
  }();
  return path;
}

// Runs one demo headless for `frames` frames; answers its wall time in
// seconds, negative when it did not end cleanly.
double RunDemo(Demo demo, int frames) {
  const fs::path bin = plat::ProgramDirectory();
  std::vector<std::string> env{"XDG_DATA_HOME=" + (Scratch().Path() / "data").string(),
                               "SDL_AUDIODRIVER=dummy"};
  std::vector<std::string> args;
  if (demo == kEngine || demo == kEngineRoom) {
    args = {(bin / "kestrun").string(), (bin.parent_path() / "engine-demo" / "START.ZUL").string()};
    env.push_back("KESTRUN_HEADLESS=1");
    env.push_back("KESTRUN_FRAMES=" + std::to_string(frames));
    env.push_back("KESTRUN_INPUT=" + (demo == kEngineRoom ? RoomInputFile() : InputFile()));
  } else {
    args = {(bin / "dabblix").string(), (bin.parent_path() / "demo" / "book.ini").string()};
    env.push_back("DABBLIX_HEADLESS=1");
    // a frame is due every 50 ms: one frame a pass
    env.push_back("DABBLIX_PASS_MS=50");
    env.push_back("DABBLIX_IDLE_PASSES=" + std::to_string(frames));
    env.push_back("DABBLIX_INPUT=" + InputFile());
  }
  // a hung demo ends the measurement, not the benchmark program
  const benchdemo::DemoRun run = benchdemo::RunDemoProcess(std::move(args), env, std::chrono::minutes(10));
  return run.clean ? run.seconds : -1;
}

const char* NameOf(Demo demo) {
  return demo == kEngine ? "engine" : demo == kEngineRoom ? "engine-room" : "product";
}

void BM_StartToFirstFrame(benchmark::State& state) {
  const auto demo = static_cast<Demo>(state.range(0));
  state.SetLabel(NameOf(demo));
  for (auto _ : state) {
    const double s = RunDemo(demo, 1);
    if (s < 0) {
      state.SkipWithError("the demo did not run to a clean end");
      return;
    }
    state.SetIterationTime(s);
  }
}
BENCHMARK(BM_StartToFirstFrame)->Arg(kEngine)->Arg(kProduct)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Frames(benchmark::State& state) {
  const auto demo = static_cast<Demo>(state.range(0));
  state.SetLabel(NameOf(demo));
  double between = 0;
  for (auto _ : state) {
    const double shortRun = RunDemo(demo, kShortRun);
    const double longRun = RunDemo(demo, kLongRun);
    if (shortRun < 0 || longRun < 0) {
      state.SkipWithError("the demo did not run to a clean end");
      return;
    }
    state.SetIterationTime(longRun);
    between += longRun - shortRun;
  }
  if (between <= 0) {
    // the runs' start-ups differed by more than the frames between them take
    state.SkipWithError("the longer runs were not slower: no frame rate to tell");
    return;
  }
  state.counters["fps"] =
      static_cast<double>(kLongRun - kShortRun) * static_cast<double>(state.iterations()) / between;
}
BENCHMARK(BM_Frames)
    ->Arg(kEngine)
    ->Arg(kEngineRoom)
    ->Arg(kProduct)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
