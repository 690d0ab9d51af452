#include "engine/foundation/hostfs.h"

#include <memory>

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
