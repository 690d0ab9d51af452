/*
 * The flock on the lock file alone decides which copy runs; the socket only carries the raise
 * request. Acquire derives one address from the lock file's path, which the losing copy connects
 * to and the winner binds. The winner keeps the lock descriptor open until destruction.
 */
#include "mainprog/single_instance.h"

#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/instance_lock.h"

namespace fs = std::filesystem;

namespace {

// An abstract socket address (no file to clean up), named after the lock.
socklen_t SocketAddress(const fs::path& lock_file, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  const std::string name = plat::InstanceSocketName(lock_file);
  std::memcpy(addr->sun_path + 1, name.data(), name.size());
  // Each counted byte belongs to an abstract name, so the length stops at its end: 10 characters
  // give the offset of sun_path plus 11.
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

}  // namespace

CInstanceLock::~CInstanceLock() {
  listener_.Stop();
  if (lock_fd_ >= 0) close(lock_fd_);
}

fs::path CInstanceLock::DefaultFolder() { return plat::DefaultInstanceFolder(); }

bool CInstanceLock::Acquire(const fs::path& folder, const std::string& name) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  const fs::path lock_file = plat::InstanceLockFile(folder, name);
  sockaddr_un addr;
  const socklen_t len = SocketAddress(lock_file, &addr);

  const int fd = open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // Without a lock file to hold, the program runs rather than refusing to.
  if (fd < 0) return true;
  // The kernel drops this lock when its holder ends, so a leftover file blocks no later start.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s >= 0) {
      if (connect(s, reinterpret_cast<const sockaddr*>(&addr), len) == 0) {
        const char raise[] = "raise\n";
        [[maybe_unused]] const auto n = send(s, raise, sizeof raise - 1, MSG_NOSIGNAL);
      }
      close(s);
    }
    return false;
  }
  // The lock is held from here on, so a socket failure below loses only raise requests and still
  // answers true.
  lock_fd_ = fd;
  const int listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listen_fd < 0) return true;
  if (bind(listen_fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0 || listen(listen_fd, 4) != 0) {
    close(listen_fd);
    return true;
  }
  listener_.Start(listen_fd);
  return true;
}
