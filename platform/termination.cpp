#include "platform/termination.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace plat {

namespace {

volatile std::sig_atomic_t g_request = 0;

// The children watch: the file that lists the children of the thread that
// made it, and the children it had then. Filled while no watch is active,
// read by the handler only while one is.
constexpr std::size_t kMaxKnownChildren = 256;
char g_children_file[64] = {};
long g_known[kMaxKnownChildren] = {};
std::size_t g_known_count = 0;
std::atomic<int> g_watch_depth{0};

// Calls `each` with every process id listed in the children file. Only
// calls that may be made in a signal handler.
template <class Fn>
void ForEachChild(Fn each) {
  const int fd = ::open(g_children_file, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char buffer[4096];
  long pid = 0;
  bool in_number = false;
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t i = 0; i < got; ++i) {
      const char c = buffer[i];
      if (c >= '0' && c <= '9') {
        if (pid < 100000000) pid = pid * 10 + (c - '0');
        in_number = true;
      } else if (in_number) {
        each(pid);
        pid = 0;
        in_number = false;
      }
    }
  }
  if (in_number) each(pid);
  ::close(fd);
}

void EndNewChildren() {
  ForEachChild([](long pid) {
    for (std::size_t i = 0; i < g_known_count; ++i)
      if (g_known[i] == pid) return;
    // Not asked to end: a fork of this program inherits this very handler.
    if (pid > 1) ::kill(static_cast<pid_t>(pid), SIGKILL);
  });
}

constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The child an EndPassedOn passes requests on to; 0 when none.
volatile std::sig_atomic_t g_pass_on_to = 0;
// The request noted since the EndPassedOn was made; 0 when none.
volatile std::sig_atomic_t g_pass_on_request = 0;

void OnRequestPassedOn(int signal_number) {
  const int saved = errno;
  g_request = signal_number;
  g_pass_on_request = signal_number;
  if (g_pass_on_to > 0) ::kill(static_cast<pid_t>(g_pass_on_to), signal_number);
  errno = saved;
}

void OnRequest(int signal_number) {
  const int saved = errno;
  g_request = signal_number;
  if (g_watch_depth.load() > 0) EndNewChildren();
  errno = saved;
}

}  // namespace

void InstallTerminationHandler() {
  // SDL leaves the signals to us (its hint read from the environment, so
  // that SDL itself is not loaded before it is needed).
  setenv("SDL_NO_SIGNAL_HANDLERS", "1", 1);
  struct sigaction action {};
  action.sa_handler = &OnRequest;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int s : kEndSignals) sigaction(s, &action, nullptr);
}

int TerminationRequested() { return g_request; }

void ClearTerminationRequest() { g_request = 0; }

ChildrenEndOnTermination::ChildrenEndOnTermination() {
  // Watches do not nest in practice (one thread, one box at a time); an
  // inner one keeps the outer one's list.
  if (g_watch_depth.load() == 0) {
    const long tid = ::syscall(SYS_gettid);
    std::snprintf(g_children_file, sizeof g_children_file, "/proc/self/task/%ld/children", tid);
    g_known_count = 0;
    ForEachChild([](long pid) {
      if (g_known_count < kMaxKnownChildren) g_known[g_known_count++] = pid;
    });
  }
  g_watch_depth.fetch_add(1);
}

ChildrenEndOnTermination::~ChildrenEndOnTermination() { g_watch_depth.fetch_sub(1); }

EndPassedOn::EndPassedOn() {
  g_pass_on_to = 0;
  g_pass_on_request = 0;
  struct sigaction action {};
  action.sa_handler = &OnRequestPassedOn;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < std::size(kEndSignals); ++i) sigaction(kEndSignals[i], &action, &before_[i]);
}

EndPassedOn::~EndPassedOn() {
  for (std::size_t i = 0; i < std::size(kEndSignals); ++i) sigaction(kEndSignals[i], &before_[i], nullptr);
  g_pass_on_to = 0;
}

void EndPassedOn::Child(pid_t pid) {
  g_pass_on_to = pid > 0 ? pid : 0;
  if (const int signal_number = g_pass_on_request; signal_number != 0 && pid > 0) ::kill(pid, signal_number);
}

}  // namespace plat
