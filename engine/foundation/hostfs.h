// Where the engine's Windows-style file names live on this machine: one
// drive map for the whole engine. Unless a program or a test sets its own,
// the per-user defaults apply (drive C: is a folder below the XDG data home,
// with the Windows folder in it; relative names start at C:\).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/winpath.h"

const plat::DriveMap& Engine_driveMap();
void Engine_setDriveMap(const plat::DriveMap& map);
// Back to the per-user defaults (made again at the next use).
void Engine_resetDriveMap();
// The host file for a Windows-style name, or nothing when it cannot be mapped.
std::optional<std::filesystem::path> Engine_hostPath(std::string_view windowsPath);
// The same for any engine path (a relative one starts at the home
// directory), as text for the user: "P:\\START.PAC = /home/.../START.PAC",
// or the engine path alone when no folder of this machine holds it.
std::string Engine_pathForUser(const std::string& path);

// Reads up to n bytes at an offset of an open file, across short reads and
// interruptions: the bytes read.
std::int64_t Host_readAt(int fd, char* buf, std::int64_t n, std::int64_t offset);
