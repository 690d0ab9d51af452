// Runs a demo program headless as a child process: the parent's environment
// without its display, data folder and the demos' own settings, then the
// given settings; output goes nowhere. A run that has not ended when its
// time is up is killed and counted as not clean.
#pragma once

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

namespace benchdemo {

struct DemoRun {
  bool clean = false;      // ended with exit status 0
  bool timed_out = false;  // killed when its time was up
  double seconds = 0;      // wall time
  double cpu_seconds = 0;  // user and system time
  long peak_kb = 0;        // the most resident memory it held
};

inline DemoRun RunDemoProcess(std::vector<std::string> args, const std::vector<std::string>& settings,
                              std::chrono::seconds limit) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string s(*e);
    if (s.rfind("DABBLIX_", 0) != 0 && s.rfind("KESTRUN_", 0) != 0 && s.rfind("XDG_DATA_HOME=", 0) != 0 &&
        s.rfind("DISPLAY=", 0) != 0 && s.rfind("WAYLAND_DISPLAY=", 0) != 0 &&
        s.rfind("SDL_VIDEODRIVER=", 0) != 0)
      env.push_back(s);
  }
  env.insert(env.end(), settings.begin(), settings.end());
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  DemoRun run;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (failed) return run;
  int status = 0;
  rusage usage{};
  const auto deadline = start + limit;
  for (;;) {
    const pid_t ended = wait4(pid, &status, WNOHANG, &usage);
    if (ended == pid) break;
    if (ended < 0) return run;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      wait4(pid, &status, 0, &usage);
      run.timed_out = true;
      return run;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.peak_kb = usage.ru_maxrss;
  run.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  run.clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

}  // namespace benchdemo
