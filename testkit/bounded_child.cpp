/*
 * Runs a function in a forked child and collects its string through a pipe, with one deadline for
 * both the reading and the wait for the exit. The parent reads to the end of the pipe, then polls
 * for the exit status; a child not collected by then is killed, and the outcome stays unfinished
 * with whatever report had arrived.
 */
#include "testkit/bounded_child.h"

#include <cerrno>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testkit {

ChildOutcome RunInBoundedChild(std::chrono::milliseconds bound, const std::function<std::string()>& work) {
  ChildOutcome outcome;
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) return outcome;
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    return outcome;
  }
  if (child == 0) {
    ::close(pipeEnds[0]);
    int code = 0;
    std::string report;
    try {
      report = work();
    } catch (...) {
      code = 1;
    }
    // One write may take only part of the report, so the loop goes on from the first unsent byte.
    for (std::size_t at = 0; at < report.size();) {
      const ssize_t n = ::write(pipeEnds[1], report.data() + at, report.size() - at);
      if (n <= 0) break;
      at += std::size_t(n);
    }
    ::_exit(code);
  }
  ::close(pipeEnds[1]);
  const auto deadline = std::chrono::steady_clock::now() + bound;
  // read until the child closes its end (it exits) or the bound passes
  bool open = true;
  while (open) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The cast drops fractions, so less than 1 ms left already counts as expired.
    if (left.count() <= 0) break;
    pollfd p{pipeEnds[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, int(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buffer[4096];
    const ssize_t n = ::read(pipeEnds[0], buffer, sizeof buffer);
    if (n > 0) {
      outcome.report.append(buffer, std::size_t(n));
    } else if (n == 0 || errno != EINTR) {
      open = false;
    }
  }
  ::close(pipeEnds[0]);
  int status = 0;
  pid_t done = 0;
  // Skipped when reading stopped before the end of the pipe: open is then still true, done stays
  // 0, and the child is killed below.
  while (!open) {
    done = ::waitpid(child, &status, WNOHANG);
    if (done == child || (done < 0 && errno != EINTR)) break;
    if (std::chrono::steady_clock::now() > deadline) break;
    ::usleep(10000);
  }
  if (done != child) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return outcome;
  }
  outcome.finished = true;
  if (WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.status = 128 + WTERMSIG(status);
  return outcome;
}

}  // namespace testkit
