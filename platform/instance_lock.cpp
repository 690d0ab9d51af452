#include "platform/instance_lock.h"

#include <cstdlib>
#include <cstring>
#include <functional>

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
  return "crayvonne-" + std::to_string(getuid()) + "-" +
         std::to_string(std::hash<std::string>{}(lock_file.string()));
}

bool RaiseRunningInstance(const fs::path& folder, std::string_view name) {
  const std::string socket_name = InstanceSocketName(InstanceLockFile(folder, name));
  sockaddr_un addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (socket_name.size() + 1 > sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path + 1, socket_name.data(), socket_name.size());
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + socket_name.size());
  const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  const bool running = connect(s, reinterpret_cast<const sockaddr*>(&addr), len) == 0;
  if (running) {
    const char raise[] = "raise\n";
    [[maybe_unused]] const auto n = write(s, raise, sizeof raise - 1);
  }
  close(s);
  return running;
}

}  // namespace plat
