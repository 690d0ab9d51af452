// The demo left alone: dabblix runs it on the wall clock, and the CPU time
// the process takes per second of wall time, once it has started, is its
// idle cost; its threads' voluntary context switches per second are its
// wake-ups. Three runs:
//  - BM_IdleDemo: headless, waiting for due work, beside the anchor: the
//    same run with DABBLIX_IDLE_WAIT=0, which polls the player continuously,
//    as the program did before it waited for the player's next due work.
//  - BM_IdleDemoWindowed: in a window on an Xvfb server of 1024 x 768 that
//    the benchmark starts (skipped, saying so, when there is no Xvfb), with
//    the same run headless as its anchor.
//  - BM_IdleEngineDemoWindowed: the engine's demo under kestrun, in a window
//    on Xvfb, with the same run headless as its anchor.
// And the engine demo's frame work without the waits (BM_EngineDemoFrameWork,
// cpu_us_per_frame): steadier than the idle figures, which swing with the
// machine's load and the caches a frame finds cold after its wait.
// Counters: cpu_per_s (CPU seconds per wall second, 1.0 is one busy core),
// wakeups_per_s (all threads), main_wakeups_per_s (the main thread),
// resident_mb (VmRSS at the end), threads (at the end) and x_polling /
// x_headless (the run's CPU over its anchor's).
// Target (docs/PERFORMANCE.md's table): under 0.02 of a core, windowed too, waking
// for due work only (the demo's 20 frames a second; no sub-tick while no
// movie or sound plays); kestrun in its window under 0.01 of a core, waking
// for its frames only.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/dynlib.h"
#include "testkit/tempdir.h"
#include "testkit/xvfb_server.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// The fields of /proc/PID[/task/TID]/stat after the command's name.
std::vector<std::string> StatFields(const std::string& stat_file) {
  std::ifstream in(stat_file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  std::vector<std::string> fields;
  if (close == std::string::npos || close + 2 > text.size()) return fields;
  std::istringstream rest(text.substr(close + 2));
  for (std::string f; rest >> f;) fields.push_back(f);
  return fields;
}

// One number of a /proc status file ("VmRSS:", "voluntary_ctxt_switches:"); -1 when absent.
long long StatusNumber(const std::string& status_file, const std::string& key) {
  std::ifstream in(status_file);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return std::atoll(line.c_str() + key.size());
  return -1;
}

struct Sample {
  long long cpu_ticks = -1;  // user + system, all threads, in clock ticks
  long long cpu_ns = 0;      // the same from the scheduler, in nanoseconds (0: not kept)
  long long switches = 0;    // voluntary context switches, all threads
  long long main_switches = 0;
  int threads = 0;
};

Sample Take(pid_t pid) {
  Sample s;
  const std::string proc = "/proc/" + std::to_string(pid);
  const auto fields = StatFields(proc + "/stat");
  // From the state on, utime is the 12th field and stime the 13th.
  if (fields.size() > 12) s.cpu_ticks = std::stoll(fields[11]) + std::stoll(fields[12]);
  std::error_code ec;
  for (const auto& task : fs::directory_iterator(proc + "/task", ec)) {
    const long long n = StatusNumber((task.path() / "status").string(), "voluntary_ctxt_switches:");
    if (n < 0) continue;
    ++s.threads;
    s.switches += n;
    // The scheduler's count is finer than the ticks of stat.
    std::ifstream schedstat(task.path() / "schedstat");
    long long ns = 0;
    if (schedstat >> ns) s.cpu_ns += ns;
    if (task.path().filename() == std::to_string(pid)) s.main_switches = n;
  }
  return s;
}

struct IdleFigures {
  bool ran = false;
  double cpu_per_s = 0;
  double wakeups_per_s = 0;
  double main_wakeups_per_s = 0;
  double resident_mb = 0;
  int threads = 0;
};

// Which demo: the product's under dabblix, or the engine's under kestrun.
enum class Demo { kProduct, kEngine };

// The environment of a demo's run: ours without the programs' own
// settings, the display or SDL's, with a dummy sound output and the
// programs' files under `tmp`.
std::vector<std::string> DemoEnvironment(const fs::path& tmp) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    const std::string s(*e);
    if (s.rfind("DABBLIX_", 0) != 0 && s.rfind("KESTRUN_", 0) != 0 && s.rfind("XDG_", 0) != 0 &&
        s.rfind("DISPLAY=", 0) != 0 && s.rfind("WAYLAND_DISPLAY=", 0) != 0 && s.rfind("SDL_", 0) != 0)
      env_text.push_back(s);
  }
  env_text.push_back("SDL_AUDIODRIVER=dummy");
  env_text.push_back("XDG_DATA_HOME=" + (tmp / "data").string());
  env_text.push_back("XDG_RUNTIME_DIR=" + tmp.string());
  return env_text;
}

// Starts the demo's program with its output to /dev/null; -1 when it
// could not be started.
pid_t SpawnDemo(Demo demo, std::vector<std::string> env_text) {
  const fs::path bin = plat::ProgramDirectory();
  const bool engine = demo == Demo::kEngine;
  const std::string program = (bin / (engine ? "kestrun" : "dabblix")).string();
  const std::string data = engine ? (bin.parent_path() / "engine-demo" / "START.ZUL").string()
                                  : (bin.parent_path() / "demo" / "book.ini").string();
  std::vector<char*> envp;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string arg0 = program, arg1 = data;
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

// The idle demo for `seconds` after `settle` of start-up: headless when
// `display` is empty, else in a window on that X display. `wait` false: the
// product's demo polls (the engine's always runs its frames on the clock).
IdleFigures IdleRun(Demo demo, bool wait, const std::string& display, double settle, double seconds) {
  testkit::TempDir tmp;
  const bool engine = demo == Demo::kEngine;
  std::vector<std::string> env_text = DemoEnvironment(tmp.Path());
  if (display.empty()) {
    env_text.push_back(engine ? "KESTRUN_HEADLESS=1" : "DABBLIX_HEADLESS=1");
  } else {
    env_text.push_back("DISPLAY=" + display);
  }
  if (engine) {
    env_text.push_back("KESTRUN_FRAMES=0");
  } else {
    env_text.push_back("DABBLIX_IDLE_PASSES=0");
    env_text.push_back(std::string("DABBLIX_IDLE_WAIT=") + (wait ? "1" : "0"));
  }
  const pid_t pid = SpawnDemo(demo, std::move(env_text));
  IdleFigures out;
  if (pid < 0) return out;

  using Clock = std::chrono::steady_clock;
  std::this_thread::sleep_for(std::chrono::duration<double>(settle));  // the start's own work
  const Sample s0 = Take(pid);
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const Sample s1 = Take(pid);
  const auto t1 = Clock::now();
  const long long rss_kb = StatusNumber("/proc/" + std::to_string(pid) + "/status", "VmRSS:");
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  if (s0.cpu_ticks < 0 || s1.cpu_ticks < 0) return out;
  const double wall = std::chrono::duration<double>(t1 - t0).count();
  out.ran = true;
  // Threads that ended between the samples take their nanoseconds with
  // them; the ticks of stat keep them.
  const double by_ticks =
      static_cast<double>(s1.cpu_ticks - s0.cpu_ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
  const double by_ns = static_cast<double>(s1.cpu_ns - s0.cpu_ns) * 1e-9;
  out.cpu_per_s = (s0.cpu_ns > 0 && by_ns >= 0 ? by_ns : by_ticks) / wall;
  out.wakeups_per_s = static_cast<double>(s1.switches - s0.switches) / wall;
  out.main_wakeups_per_s = static_cast<double>(s1.main_switches - s0.main_switches) / wall;
  out.resident_mb = rss_kb < 0 ? 0 : static_cast<double>(rss_kb) / 1024.0;
  out.threads = s1.threads;
  return out;
}

void Report(benchmark::State& state, const IdleFigures& f, const char* anchor, const IdleFigures& a) {
  state.counters["cpu_per_s"] = f.cpu_per_s;
  state.counters["wakeups_per_s"] = f.wakeups_per_s;
  state.counters["main_wakeups_per_s"] = f.main_wakeups_per_s;
  state.counters["resident_mb"] = f.resident_mb;
  state.counters["threads"] = f.threads;
  state.counters[std::string(anchor) + "_cpu_per_s"] = a.cpu_per_s;
  state.counters[std::string(anchor) + "_resident_mb"] = a.resident_mb;
  state.counters[std::string("x_") + anchor] = a.cpu_per_s > 0 ? f.cpu_per_s / a.cpu_per_s : 0;
}

void BM_IdleDemo(benchmark::State& state) {
  IdleFigures waiting, polling;
  for (auto _ : state) {
    waiting = IdleRun(Demo::kProduct, true, "", 2.0, 2.0);
    polling = IdleRun(Demo::kProduct, false, "", 2.0, 2.0);
  }
  if (!waiting.ran || !polling.ran) {
    state.SkipWithError("the demo could not be started");
    return;
  }
  Report(state, waiting, "polling", polling);
}
BENCHMARK(BM_IdleDemo)->Iterations(1)->Unit(benchmark::kSecond);

// A demo in a window on an Xvfb server of its own, `settle` seconds after
// its start, beside the same run headless.
void WindowedBesideHeadless(benchmark::State& state, Demo demo, double settle, double seconds) {
  const std::string xvfb = testkit::FindXvfb();
  if (xvfb.empty()) {
    state.SkipWithError("skipped: no Xvfb on PATH, so the windowed demo is not measured");
    return;
  }
  IdleFigures windowed, headless;
  for (auto _ : state) {
    testkit::XvfbServer server(xvfb);
    if (server.Display().empty()) {
      state.SkipWithError("skipped: Xvfb did not start, so the windowed demo is not measured");
      return;
    }
    windowed = IdleRun(demo, true, server.Display(), settle, seconds);
    headless = IdleRun(demo, true, "", settle, seconds);
  }
  if (!windowed.ran || !headless.ran) {
    state.SkipWithError("the demo could not be started");
    return;
  }
  Report(state, windowed, "headless", headless);
}

void BM_IdleDemoWindowed(benchmark::State& state) { WindowedBesideHeadless(state, Demo::kProduct, 2.0, 2.0); }
BENCHMARK(BM_IdleDemoWindowed)->Iterations(1)->Unit(benchmark::kSecond);

// The engine's demo under kestrun, once its movie and its tune have played.
void BM_IdleEngineDemoWindowed(benchmark::State& state) {
  WindowedBesideHeadless(state, Demo::kEngine, 8.0, 3.0);
}
BENCHMARK(BM_IdleEngineDemoWindowed)->Iterations(1)->Unit(benchmark::kSecond);

// The CPU seconds (user and system, all threads) of a headless engine demo
// run of `frames` frames on its own clock, which runs them back to back;
// negative when it did not run to its end.
double EngineFramesCpu(long frames) {
  testkit::TempDir tmp;
  std::vector<std::string> env_text = DemoEnvironment(tmp.Path());
  env_text.push_back("KESTRUN_HEADLESS=1");
  env_text.push_back("KESTRUN_FRAME_MS=16");
  env_text.push_back("KESTRUN_FRAMES=" + std::to_string(frames));
  const pid_t pid = SpawnDemo(Demo::kEngine, std::move(env_text));
  if (pid < 0) return -1;
  int status = 0;
  rusage use{};
  if (wait4(pid, &status, 0, &use) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
  return seconds(use.ru_utime) + seconds(use.ru_stime);
}

// The engine demo's work for one frame, without the wait between frames:
// the difference between a long and a short headless run on the demo's own
// clock (16 ms a frame, so its movies, tune and scripts see the time of
// frames as on the wall clock), per frame; the least of three pairs. An
// idle frame on the wall clock costs this much plus its wake-up and the
// caches it finds cold.
void BM_EngineDemoFrameWork(benchmark::State& state) {
  // the test run's smoke pass (KF_BENCH_SMOKE) runs one short pair
  const bool smoke = std::getenv("KF_BENCH_SMOKE") != nullptr;
  const long kShort = smoke ? 100 : 2000, kLong = smoke ? 300 : 52000;
  double best = -1;
  for (auto _ : state) {
    for (int pair = 0; pair < (smoke ? 1 : 3); ++pair) {
      const double a = EngineFramesCpu(kShort), b = EngineFramesCpu(kLong);
      if (a < 0 || b < 0) {
        state.SkipWithError("the engine demo did not run its frames");
        return;
      }
      const double per_frame = (b - a) / static_cast<double>(kLong - kShort);
      if (best < 0 || per_frame < best) best = per_frame;
    }
  }
  state.counters["cpu_us_per_frame"] = best * 1e6;
}
BENCHMARK(BM_EngineDemoFrameWork)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
