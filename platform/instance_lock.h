// One running copy of a program per user: the copy that runs holds a lock
// file and listens on a local socket named after it. What a later start (or
// the launcher) uses to find the running copy and ask it to come to the front.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace plat {

// The lock file of the program `name` in `folder`.
std::filesystem::path InstanceLockFile(const std::filesystem::path& folder, std::string_view name);
// The folder for the locks: $XDG_RUNTIME_DIR, else the per-user data folder.
std::filesystem::path DefaultInstanceFolder();
// The name of the abstract local socket that the holder of `lockFile` listens on.
std::string InstanceSocketName(const std::filesystem::path& lock_file);
// True when a running copy of `name` listens for later starts; it has then
// been asked to come to the front. Takes no lock, so a copy starting at the
// same moment is never turned away by the question.
bool RaiseRunningInstance(const std::filesystem::path& folder, std::string_view name);

}  // namespace plat
