// Files the product reads: only regular files, opened so that a pipe or a
// device in a file's place never blocks the open; and the mode of the files
// it writes for the user.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace plat {

// A descriptor for reading a regular file (blocking reads, close on exec),
// or -1 when the file is missing, unreadable or anything but a regular
// file. `size` (optional) gets its size.
int OpenRegularFile(const std::filesystem::path& file, std::uint64_t* size = nullptr);

// At most the first `max` bytes of a regular file; nothing when it cannot be
// opened as OpenRegularFile says or a read fails.
std::optional<std::string> ReadRegularFile(const std::filesystem::path& file, std::size_t max);

// The permission bits a new file the user keeps gets: read and write for
// all, less what the process's umask takes away. The umask is read without
// being changed (by a child process where the kernel does not report it);
// where it cannot be read at all, the file is the user's alone (0600).
unsigned NewFileMode();

// Why a new file could not be made at `file`, for the user: the system's
// text for `error`, or, when its folder is missing (ENOENT), that folder and
// the first folder above it that is there and cannot be written, with the
// reason ("its folder /a/b does not exist and cannot be made in /a:
// Read-only file system").
std::string WhyNoNewFile(const std::filesystem::path& file, int error);

}  // namespace plat
