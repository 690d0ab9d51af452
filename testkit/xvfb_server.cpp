/*
 * Starts an X server as a child process and learns its display number through a pipe. The
 * constructor waits for that number, and the destructor ends the child; an empty display string
 * means no number arrived.
 */
#include "testkit/xvfb_server.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testkit {

std::string FindXvfb() {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    // An empty PATH entry stands for the current directory and is skipped.
    if (dir.empty()) continue;
    const std::filesystem::path p = std::filesystem::path(dir) / "Xvfb";
    if (access(p.c_str(), X_OK) == 0) return p.string();
  }
  return {};
}

XvfbServer::XvfbServer(const std::string& program) {
  if (program.empty()) return;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);  // the server writes its display number here
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> args = {program, "-displayfd",  "3",         "-screen",
                                   "0",     "1024x768x24", "-nolisten", "tcp"};
  std::vector<char*> argv;
  // The pointers lead into the strings of args, which must neither change nor go away before the
  // spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's write end closed, a server that exits early ends the read below instead of
  // using up the whole wait.
  close(fds[1]);
  if (spawned != 0) {
    pid_ = -1;
    close(fds[0]);
    return;
  }
  // The number comes once the server listens; ten seconds at most.
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    // Waiting in slices of 100 ms lets the loop check its deadline.
    if (poll(&p, 1, 100) <= 0) continue;
    char c = 0;
    if (read(fds[0], &c, 1) != 1) break;
    // Only a newline completes the number, so a partly received one is never published.
    if (c == '\n') {
      display_ = ":" + number;
      break;
    }
    number += c;
  }
  close(fds[0]);
}

XvfbServer::~XvfbServer() {
  // Without a child pid_ is -1, which kill would take as every process it may signal.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  // Waiting reaps the child, so no zombie remains.
  waitpid(pid_, &status, 0);
}

}  // namespace testkit
