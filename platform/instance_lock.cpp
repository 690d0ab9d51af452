/*
 * Reaches the running copy through an abstract Unix socket and, inside that copy, turns contacts
 * into a flag and a wake-up. RaiseRunningInstance derives the socket's name from the lock file's
 * path and connects to it; InstanceListener accepts on a thread of its own, sets raised_ and calls
 * the waker. Start and Stop must not overlap, as the mutex guards only the waker.
 */
#include "platform/instance_lock.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <system_error>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/winpath.h"

namespace fs = std::filesystem;

namespace plat {

fs::path InstanceLockFile(const fs::path& folder, std::string_view name) {
  return folder / (std::string(name) + ".lock");
}

fs::path DefaultInstanceFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime) return runtime;
  return XdgDataHome() / "crayvonne";
}

std::string InstanceSocketName(const fs::path& lock_file) {
  // The path's text is hashed, so both sides must spell the path alike. The hash keeps the name
  // short whatever the path's length: at most 35 characters for user 1000 with a 64-bit hash.
  return "crayvonne-" + std::to_string(getuid()) + "-" +
         std::to_string(std::hash<std::string>{}(lock_file.string()));
}

bool RaiseRunningInstance(const fs::path& folder, std::string_view name) {
  const std::string socket_name = InstanceSocketName(InstanceLockFile(folder, name));
  sockaddr_un addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (socket_name.size() + 1 > sizeof addr.sun_path) return false;
  // sun_path[0] stays zero, which marks an abstract name; `len` ends at the last character, since
  // trailing zeros would count as part of the name.
  std::memcpy(addr.sun_path + 1, socket_name.data(), socket_name.size());
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + socket_name.size());
  const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  const bool running = connect(s, reinterpret_cast<const sockaddr*>(&addr), len) == 0;
  if (running) {
    const char raise[] = "raise\n";
    // Connecting is already the request, so a failed send is ignored; MSG_NOSIGNAL avoids a
    // SIGPIPE when the listener has closed its end first.
    [[maybe_unused]] const auto n = send(s, raise, sizeof raise - 1, MSG_NOSIGNAL);
  }
  close(s);
  return running;
}

InstanceListener::~InstanceListener() { Stop(); }

bool InstanceListener::Start(int listen_fd) {
  Stop();
  listen_fd_ = listen_fd;
  stop_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop_fd_ >= 0) {
    try {
      thread_ = std::thread([this] { Watch(); });
      return true;
    } catch (const std::system_error&) {
    }
  }
  Stop();
  return false;
}

void InstanceListener::Stop() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = write(stop_fd_, &one, sizeof one);
    // Joined before the descriptors are closed, so the thread cannot poll a number that has since
    // been reused.
    thread_.join();
  }
  if (stop_fd_ >= 0) close(stop_fd_);
  if (listen_fd_ >= 0) close(listen_fd_);
  stop_fd_ = listen_fd_ = -1;
}

void InstanceListener::SetWaker(std::function<void()> waker) {
  const std::lock_guard<std::mutex> lock(mutex_);
  waker_ = std::move(waker);
}

void InstanceListener::Watch() {
  for (;;) {
    pollfd fds[2] = {{stop_fd_, POLLIN, 0}, {listen_fd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents != 0) return;
    if (fds[1].revents & (POLLERR | POLLNVAL)) return;
    bool asked = false;
    for (;;) {
      // The listening socket must be non-blocking, as only a failing accept4 ends this loop. Three
      // starts waiting together make one raise.
      const int c = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) break;
      asked = true;  // any contact is a later start
      close(c);
    }
    if (!asked) continue;
    // Set before the waker runs, so that the woken loop finds it in TakeRaise.
    raised_ = true;
    // Held during the call, which gives SetWaker its guarantee; the waker must therefore call
    // neither SetWaker (deadlock) nor Stop (it would join its own thread).
    const std::lock_guard<std::mutex> lock(mutex_);
    if (waker_) waker_();
  }
}

}  // namespace plat
