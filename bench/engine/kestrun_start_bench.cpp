// kestrun from its start to its first frame, headless: the program waits a
// frame and quits in the program's own headless mode (KESTRUN_HEADLESS=1,
// the window in memory), so each pass is the whole process (start-up,
// binding, the first frame, shutdown). A second case runs the same program
// in a window of SDL's dummy video driver instead (no target; it pays for
// loading SDL and what it brings). Beside it in the
// same run: the same binary asked for its usage line, which pays for the
// process, the dynamic loader and the static set-up and nothing else.
// Besides the wall time, "child_cpu_ms" gives the CPU time one pass of the
// program took (user and system), which a busy machine disturbs less.
// A second floor, "true_cpu_ms" and "true_wall_ms": /bin/true started the
// same way, the cost of any process on this machine (both floors do far less
// than the program's run, so their ratios are no targets).
// Target (the README's table): start to first frame under 20 ms.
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

// Runs a program with one argument, its output thrown away; answers its
// exit status (-1 when it could not be started or did not exit by itself).
int RunProgram(const char* program, const std::string& argument, Display display = Display::kHeadless) {
  std::vector<char*> envp;
  for (std::string& e : Environment(display)) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string path = program;
  std::string arg = argument;
  char* argv[] = {path.data(), arg.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (failed) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

int RunKestrun(const std::string& argument, Display display = Display::kHeadless) {
  return RunProgram(KESTRUN_PATH, argument, display);
}

double ChildrenCpuMs() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + t.tv_usec / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

void BM_KestrunStartToFirstFrame(benchmark::State& state) {
  const std::string program = ProgramPath();
  if (RunKestrun(program) != 0 || RunKestrun("--help") != 0) {
    state.SkipWithError("kestrun did not run the program (or its usage) to a clean end");
    return;
  }
  bool failed = false;
  benchanchor::RunBesideAnchor(
      state, "usage_only", [&] { failed = RunKestrun(program) != 0 || failed; },
      [&] { benchmark::DoNotOptimize(RunKestrun("--help")); });
  if (failed) state.SkipWithError("a run of the program failed");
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
BENCHMARK(BM_KestrunStartToFirstFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same program in a window of SDL's dummy driver, beside the headless
// run; "child_cpu_ms" as above.
void BM_KestrunStartToFirstFrameSdlDummy(benchmark::State& state) {
  const std::string program = ProgramPath();
  if (RunKestrun(program, Display::kSdlDummy) != 0) {
    state.SkipWithError("kestrun did not run the program to a clean end");
    return;
  }
  bool failed = false;
  benchanchor::RunBesideAnchor(
      state, "headless", [&] { failed = RunKestrun(program, Display::kSdlDummy) != 0 || failed; },
      [&] { benchmark::DoNotOptimize(RunKestrun(program)); });
  if (failed) state.SkipWithError("a run of the program failed");
  constexpr int kCpuPasses = 3;
  const double cpu_before = ChildrenCpuMs();
  for (int i = 0; i < kCpuPasses; ++i) RunKestrun(program, Display::kSdlDummy);
  state.counters["child_cpu_ms"] = (ChildrenCpuMs() - cpu_before) / kCpuPasses;
}
BENCHMARK(BM_KestrunStartToFirstFrameSdlDummy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
