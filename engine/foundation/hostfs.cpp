/*
 * Maps engine names to host paths through one drive map, made at first use, and reads files at
 * offsets. Setting or resetting the map invalidates references that Engine_driveMap() returned
 * earlier.
 */
#include "engine/foundation/hostfs.h"

#include <cerrno>
#include <memory>
#include <string>

#include <unistd.h>

#include "engine/foundation/xfpath.h"

namespace {
std::unique_ptr<plat::DriveMap> g_map;
}

const plat::DriveMap& Engine_driveMap() {
  if (!g_map) g_map = std::make_unique<plat::DriveMap>(plat::DriveMap::Defaults("kestrun"));
  return *g_map;
}

void Engine_setDriveMap(const plat::DriveMap& map) { g_map = std::make_unique<plat::DriveMap>(map); }

void Engine_resetDriveMap() { g_map.reset(); }

std::optional<std::filesystem::path> Engine_hostPath(std::string_view windowsPath) {
  return Engine_driveMap().Resolve(windowsPath);
}

std::int64_t Host_readAt(int fd, char* buf, std::int64_t n, std::int64_t offset) {
  std::int64_t got = 0;
  while (got < n) {
    const ssize_t r =
        ::pread(fd, buf + got, static_cast<std::size_t>(n - got), static_cast<off_t>(offset + got));
    // Interrupted reads are retried; end of file and other errors both stop the loop, so callers
    // see either as a count below n.
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += r;
  }
  return got;
}

std::string Engine_pathForUser(const std::string& path) {
  const std::string full = XfPath_makeAbsolute(path.c_str());
  // Falls back to the given path when no absolute form came back.
  const auto host = Engine_hostPath(full.empty() ? path : full);
  return host ? (full.empty() ? path : full) + " = " + host->string() : path;
}
