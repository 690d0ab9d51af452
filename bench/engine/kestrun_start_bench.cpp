// kestrun from its start to its first frame, headless: the program waits a
// frame and quits in the program's own headless mode (KESTRUN_HEADLESS=1,
// the window in memory). The time reported is from just before the process
// is spawned to the end of the first frame's drawing step, as kestrun stamps
// it on the monotonic clock when KESTRUN_FIRST_FRAME_FD names a descriptor
// (here a pipe's end, fd 3; off by default, the program sees no difference).
// The rest of a pass is not start-up: the program waits for the next frame
// tick (one frame period) and shuts down.
// Counters:
// - "wall_ms": the whole pass, spawn to exit (start-up, the first frame, the
//   wait for the second, shutdown);
// - "child_cpu_ms": the CPU time of a pass (user and system), which a busy
//   machine disturbs less;
// - "usage_wall_ms": the same binary asked for its usage line, which pays for
//   the process, the dynamic loader and the static set-up and nothing else;
//   "x_usage_only" is the first frame's time over it;
// - "true_cpu_ms" and "true_wall_ms": /bin/true started the same way, the
//   cost of any process on this machine.
// Both floors do far less than the program's run, so their ratios are no
// targets. A second case runs the same program in a window of SDL's dummy
// video driver instead (no target; it pays for loading SDL and what it
// brings), beside the headless run, with its own "first_frame_ms".
// Target (docs/PERFORMANCE.md's table): start to first frame under 20 ms.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/engine/anchor_ratio.h"
#include "engine/runtime/registration.h"
#include "testkit/engine_program.h"
#include "testkit/scratch.h"

extern char** environ;

namespace {

// The scratch folder of the runs (removed at exit).
const std::string& Scratch() {
  static const std::string dir = testkit::ProcessScratchDir("kf-kestrun");
  return dir;
}

// The program, written once into the folder "game".
std::string ProgramPath() {
  static const std::string path = [] {
    const std::filesystem::path game = std::filesystem::path(Scratch()) / "game";
    std::filesystem::create_directories(game);
    testkit::EngineProgram program(Registration_Groups());
    const testkit::Script code = testkit::Script(program).Cmd("Blocks_WaitFrame").Cmd("Script_Quit");
    const testkit::ProgramWriter& w = program.Writer();
    std::ofstream(game / "START.inf", std::ios::binary) << w.StartupFile();
    std::ofstream(game / "START.dna", std::ios::binary) << w.NameFile();
    std::ofstream(game / "START.PAC", std::ios::binary) << testkit::CodeFileBytes(w.stamp, code.Bytes());
    std::ofstream(game / "START.ZUL") << "the program's source\n";
    return (game / "START.ZUL").string();
  }();
  return path;
}

// The environment of the runs: headless or SDL's dummy driver, no
// desktop, and the program's own data folder.
enum class Display { kHeadless, kSdlDummy };

std::vector<std::string> MakeEnvironment(Display display) {
  {
    std::vector<std::string> e;
    for (char** p = environ; *p; ++p) {
      const std::string entry = *p;
      const std::string name = entry.substr(0, entry.find('='));
      if (name != "DISPLAY" && name != "WAYLAND_DISPLAY" && name != "SDL_VIDEODRIVER" &&
          name != "XDG_DATA_HOME")
        e.push_back(entry);
    }
    if (display == Display::kHeadless)
      e.push_back("KESTRUN_HEADLESS=1");
    else
      e.push_back("SDL_VIDEODRIVER=dummy");
    e.push_back("SDL_AUDIODRIVER=dummy");
    e.push_back("XDG_DATA_HOME=" + Scratch() + "/data");
    return e;
  }
}

std::vector<std::string>& Environment(Display display) {
  static std::vector<std::string> headless = MakeEnvironment(Display::kHeadless);
  static std::vector<std::string> sdl = MakeEnvironment(Display::kSdlDummy);
  return display == Display::kHeadless ? headless : sdl;
}

// A pass of a program: its exit status (-1 when it could not be started or
// did not exit by itself), its wall time, and the time from its spawn to the
// first frame's stamp (negative when none came).
struct Pass {
  int status = -1;
  double wall_ms = 0;
  double first_frame_ms = -1;
};

// The descriptor the child gets its stamp pipe on.
constexpr int kStampFd = 3;

// Runs a program with one argument, its output thrown away; kestrun is
// given a pipe for its first frame's stamp.
Pass RunProgram(const char* program, const std::string& argument, Display display = Display::kHeadless,
                bool stamp = false) {
  Pass pass;
  std::vector<char*> envp;
  for (std::string& e : Environment(display)) envp.push_back(e.data());
  std::string stamp_env = "KESTRUN_FIRST_FRAME_FD=" + std::to_string(kStampFd);
  if (stamp) envp.push_back(stamp_env.data());
  envp.push_back(nullptr);
  std::string path = program;
  std::string arg = argument;
  char* argv[] = {path.data(), arg.data(), nullptr};
  // the pipe's ends lie above the stamp's number, so that the child's copy is
  // a fresh one (without close-on-exec)
  int ends[2] = {-1, -1};
  if (stamp) {
    int raw[2];
    if (pipe(raw) != 0) return pass;
    for (int i = 0; i < 2; ++i) {
      ends[i] = fcntl(raw[i], F_DUPFD_CLOEXEC, kStampFd + 1);
      close(raw[i]);
    }
    if (ends[0] < 0 || ends[1] < 0) {
      for (int fd : ends)
        if (fd >= 0) close(fd);
      return pass;
    }
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (stamp) posix_spawn_file_actions_adddup2(&actions, ends[1], kStampFd);
  pid_t pid = 0;
  const auto start = std::chrono::steady_clock::now();
  const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (stamp) close(ends[1]);
  std::string line;
  if (stamp) {
    if (!failed) {
      char buf[64];
      ssize_t n = 0;
      while ((n = read(ends[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) line.append(buf, static_cast<std::size_t>(n));
    }
    close(ends[0]);
  }
  if (failed) return pass;
  int status = 0;
  const bool exited = waitpid(pid, &status, 0) == pid && WIFEXITED(status);
  pass.wall_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (!exited) return pass;
  pass.status = WEXITSTATUS(status);
  if (!line.empty()) {
    // the stamp is CLOCK_MONOTONIC in nanoseconds, as steady_clock here
    const long long stamp_ns = std::strtoll(line.c_str(), nullptr, 10);
    const long long start_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch()).count();
    if (stamp_ns > start_ns) pass.first_frame_ms = static_cast<double>(stamp_ns - start_ns) / 1e6;
  }
  return pass;
}

int RunKestrun(const std::string& argument, Display display = Display::kHeadless) {
  return RunProgram(KESTRUN_PATH, argument, display).status;
}

double ChildrenCpuMs() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + t.tv_usec / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

void BM_KestrunStartToFirstFrame(benchmark::State& state) {
  const std::string program = ProgramPath();
  if (RunProgram(KESTRUN_PATH, program, Display::kHeadless, true).first_frame_ms < 0 ||
      RunKestrun("--help") != 0) {
    state.SkipWithError("kestrun did not run the program (or its usage) to a clean end with its stamp");
    return;
  }
  bool failed = false;
  double first_frame_ms = 0;
  double wall_ms = 0;
  for (auto _ : state) {
    const Pass pass = RunProgram(KESTRUN_PATH, program, Display::kHeadless, true);
    failed = failed || pass.status != 0 || pass.first_frame_ms < 0;
    first_frame_ms += std::max(pass.first_frame_ms, 0.0);
    wall_ms += pass.wall_ms;
    state.SetIterationTime(std::max(pass.first_frame_ms, 0.0) / 1e3);
  }
  if (failed) {
    state.SkipWithError("a run of the program failed");
    return;
  }
  const double passes = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["wall_ms"] = wall_ms / passes;
  // the usage line, as many passes (within a time bound)
  double usage_ms = 0;
  int usage_passes = 0;
  const auto usage_start = std::chrono::steady_clock::now();
  while (usage_passes < passes && std::chrono::steady_clock::now() - usage_start <
                                      std::chrono::duration<double, std::milli>(wall_ms)) {
    usage_ms += RunProgram(KESTRUN_PATH, "--help").wall_ms;
    ++usage_passes;
  }
  usage_ms /= std::max(usage_passes, 1);
  state.counters["usage_wall_ms"] = usage_ms;
  state.counters["x_usage_only"] = usage_ms > 0 ? first_frame_ms / passes / usage_ms : 0.0;
  // a few more passes of ours alone for the CPU figure
  constexpr int kCpuPasses = 3;
  const double before = ChildrenCpuMs();
  for (int i = 0; i < kCpuPasses; ++i) RunKestrun(program);
  state.counters["child_cpu_ms"] = (ChildrenCpuMs() - before) / kCpuPasses;
  constexpr int kTruePasses = 10;
  const double true_cpu_before = ChildrenCpuMs();
  const auto true_start = std::chrono::steady_clock::now();
  for (int i = 0; i < kTruePasses; ++i) RunProgram("/bin/true", "");
  const std::chrono::duration<double, std::milli> true_wall = std::chrono::steady_clock::now() - true_start;
  state.counters["true_cpu_ms"] = (ChildrenCpuMs() - true_cpu_before) / kTruePasses;
  state.counters["true_wall_ms"] = true_wall.count() / kTruePasses;
}
BENCHMARK(BM_KestrunStartToFirstFrame)->Unit(benchmark::kMillisecond)->UseManualTime();

// The same program in a window of SDL's dummy driver, beside the headless
// run (whole passes); "first_frame_ms" and "child_cpu_ms" as above.
void BM_KestrunStartToFirstFrameSdlDummy(benchmark::State& state) {
  const std::string program = ProgramPath();
  if (RunKestrun(program, Display::kSdlDummy) != 0) {
    state.SkipWithError("kestrun did not run the program to a clean end");
    return;
  }
  bool failed = false;
  double first_frame_ms = 0;
  benchanchor::RunBesideAnchor(
      state, "headless",
      [&] {
        const Pass pass = RunProgram(KESTRUN_PATH, program, Display::kSdlDummy, true);
        failed = failed || pass.status != 0;
        first_frame_ms += std::max(pass.first_frame_ms, 0.0);
      },
      [&] { benchmark::DoNotOptimize(RunKestrun(program)); });
  state.counters["first_frame_ms"] =
      first_frame_ms / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  if (failed) state.SkipWithError("a run of the program failed");
  constexpr int kCpuPasses = 3;
  const double cpu_before = ChildrenCpuMs();
  for (int i = 0; i < kCpuPasses; ++i) RunKestrun(program, Display::kSdlDummy);
  state.counters["child_cpu_ms"] = (ChildrenCpuMs() - cpu_before) / kCpuPasses;
}
BENCHMARK(BM_KestrunStartToFirstFrameSdlDummy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
