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

// Whether a file is marked read-only: it has no write permission bit at all
// (kept whoever runs the program, the administrator too) or this process may
// not write it.
bool IsReadOnlyFile(const std::filesystem::path& file);

// A descriptor for writing a regular file in place. `flags` are O_WRONLY or
// O_RDWR with any of O_CREAT, O_TRUNC and O_APPEND; a file made gets `mode`.
// -1 when the file is a symbolic link (the last name is never followed), a
// pipe, a device or anything but a regular file (the open never waits for a
// reader), or read-only as IsReadOnlyFile says; nothing is emptied then.
int OpenRegularFileForWriting(const std::filesystem::path& file, int flags, unsigned mode);

// A new version of a file, written beside it under a name of its own and
// put in its place only when complete: whatever fails on the way (a full
// disk, a kill), the old file stays whole. The new file's name is made
// unique with O_EXCL ("." "~" name "." six characters), so nothing planted
// beside the target is opened or followed.
class FileReplacement {
 public:
  FileReplacement() = default;
  ~FileReplacement();  // not committed: the new file goes
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  // Refused (false) when the target is a link, anything but a regular file
  // or read-only (IsReadOnlyFile), or no file can be made beside it; errno
  // then says which: ELOOP a link, EINVAL not a regular file, EACCES
  // read-only, else why the new file could not be made. The new file gets
  // the old file's permissions, or `mode` when there is none.
  bool Begin(const std::filesystem::path& target, unsigned mode);
  bool Begin(const std::filesystem::path& target) { return Begin(target, NewFileMode()); }

  // The new file's descriptor (-1 before Begin or after the end).
  int fd() const { return fd_; }
  const std::filesystem::path& target() const { return target_; }

  // Writes all of it, across short writes; a failure spoils the new file
  // (Commit then refuses).
  bool Write(const void* data, std::size_t size);
  // Marks the new file as spoilt by a failure its writer saw.
  void Spoil() { spoilt_ = true; }

  // Flushes the new file to the disk, renames it over the target and
  // flushes the folder, so that the new name holds after a power cut. False
  // when anything failed on the way: the target is then untouched and the
  // new file removed.
  bool Commit();
  // Removes the new file; the target stays as it was.
  void Abandon();

 private:
  std::filesystem::path target_;
  std::filesystem::path temp_;
  int fd_ = -1;
  bool spoilt_ = false;
};

// Keeps the writers of one file apart, in this process and in others, for
// as long as it is held: one read, change and write of a file that several
// programs change (a settings file) loses nothing another wrote meanwhile.
// Every write replaces the file, so the lock is not the file's own but that
// of a lock file beside it (LockFileFor), made by the first writer and never
// replaced: writers queue on it, however often the file changes, whether
// the file is there yet or not. It is opened for writing where allowed, as
// a network file system that emulates the lock needs. Not held (errno says
// why) when the file is a link (ELOOP), anything but a regular file
// (EINVAL), read-only (EACCES) or cannot be opened for reading, or when no
// lock file can be made or opened beside it.
class FileWriteLock {
 public:
  explicit FileWriteLock(const std::filesystem::path& file);
  ~FileWriteLock();
  FileWriteLock(const FileWriteLock&) = delete;
  FileWriteLock& operator=(const FileWriteLock&) = delete;
  bool Held() const { return lock_ >= 0; }
  // The file's text as the lock found it, at most `max` bytes; empty while
  // the file is not there yet; nothing when the read fails.
  std::optional<std::string> Read(std::size_t max) const;

 private:
  int lock_ = -1;  // the lock file
  int fd_ = -1;    // the file, opened once the lock was held; -1 while it is not there
};

// The lock file of `file`: "." + its name + ".lock" in its folder (the name
// cut, never inside a character, where the whole would not fit in a folder
// entry).
std::filesystem::path LockFileFor(const std::filesystem::path& file);

// Why a new file could not be made at `file`, for the user: the system's
// text for `error`, or, when its folder is missing (ENOENT), that folder and
// the first folder above it that is there and cannot be written, with the
// reason ("its folder /a/b does not exist and cannot be made in /a:
// Read-only file system").
std::string WhyNoNewFile(const std::filesystem::path& file, int error);

// Why FileReplacement::Begin refused `file` with `error`, for the user.
std::string WhyNoReplacement(const std::filesystem::path& file, int error);

}  // namespace plat
