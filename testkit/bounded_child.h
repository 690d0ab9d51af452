// Runs work that could hang in a child process under a watchdog: the test
// learns how the work ended, and what it reported, without hanging itself.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace testkit {

struct ChildOutcome {
  // The work ended within the bound (else the watchdog killed the child).
  bool finished = false;
  // The child's exit code when it exited; 128 + the signal that ended it.
  int status = -1;
  // What the work answered, read from the child.
  std::string report;
};

// Forks; the child runs `work` and writes its answer back, then exits with
// 0 (1 when the work threw). The parent waits up to `bound`, then kills the
// child. Everything the work needs must be made before the call.
ChildOutcome RunInBoundedChild(std::chrono::milliseconds bound, const std::function<std::string()>& work);

}  // namespace testkit
