// The demo left alone: dabblix runs it headless on the wall clock, and the
// CPU time the process takes over one second of wall time, once it has
// started, is its idle cost. The anchor is the same run with
// DABBLIX_IDLE_WAIT=0, which polls the player continuously, as the program
// did before it waited for the player's next due work. Counters:
// cpu_per_s (CPU seconds per wall second, 1.0 is one busy core) and
// x_polling (the waiting run's CPU over the polling run's).
// Target (the README's table): under 0.02 of a core, and well below the
// polling run.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/dynlib.h"
#include "testkit/tempdir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// User and system CPU time of a process, in clock ticks; -1 when unknown.
long long CpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  long long utime = -1, stime = -1;
  // Fields from the state on: utime is the 12th after it, stime the 13th.
  for (int i = 0; i < 13 && fields >> field; ++i) {
    if (i == 11) utime = std::stoll(field);
    if (i == 12) stime = std::stoll(field);
  }
  return utime < 0 || stime < 0 ? -1 : utime + stime;
}

// CPU seconds per wall second of the idle demo; negative when it could not run.
double IdleCpu(bool wait) {
  testkit::TempDir tmp;
  const fs::path bin = plat::ProgramDirectory();
  const std::string dabblix = (bin / "dabblix").string();
  const std::string book = (bin.parent_path() / "demo" / "book.ini").string();
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    const std::string s(*e);
    if (s.rfind("DABBLIX_", 0) != 0 && s.rfind("XDG_", 0) != 0) env_text.push_back(s);
  }
  env_text.push_back("DABBLIX_HEADLESS=1");
  env_text.push_back("DABBLIX_IDLE_PASSES=0");
  env_text.push_back(std::string("DABBLIX_IDLE_WAIT=") + (wait ? "1" : "0"));
  env_text.push_back("SDL_AUDIODRIVER=dummy");
  env_text.push_back("XDG_DATA_HOME=" + (tmp.Path() / "data").string());
  env_text.push_back("XDG_RUNTIME_DIR=" + tmp.Path().string());
  std::vector<char*> envp;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string arg0 = dabblix, arg1 = book;
  char* argv[] = {arg0.data(), arg1.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, dabblix.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;

  using Clock = std::chrono::steady_clock;
  std::this_thread::sleep_for(std::chrono::milliseconds(700));  // the start's own work
  const long long c0 = CpuTicks(pid);
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long long c1 = CpuTicks(pid);
  const auto t1 = Clock::now();
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  if (c0 < 0 || c1 < 0) return -1;
  const double wall = std::chrono::duration<double>(t1 - t0).count();
  return static_cast<double>(c1 - c0) / static_cast<double>(sysconf(_SC_CLK_TCK)) / wall;
}

void BM_IdleDemo(benchmark::State& state) {
  double waiting = 0, polling = 0;
  for (auto _ : state) {
    waiting = IdleCpu(true);
    polling = IdleCpu(false);
  }
  if (waiting < 0 || polling < 0) {
    state.SkipWithError("the demo could not be started");
    return;
  }
  state.counters["cpu_per_s"] = waiting;
  state.counters["polling_cpu_per_s"] = polling;
  state.counters["x_polling"] = polling > 0 ? waiting / polling : 0;
}
BENCHMARK(BM_IdleDemo)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
