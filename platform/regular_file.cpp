#include "platform/regular_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace plat {

int OpenRegularFile(const std::filesystem::path& file, std::uint64_t* size) {
  // Without O_NONBLOCK a pipe in the file's place would hold the open until
  // a writer came; fstat then refuses everything but a regular file.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat st {};
  const int flags = ::fcntl(fd, F_GETFL);
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 ||
      ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return -1;
  }
  if (size) *size = static_cast<std::uint64_t>(st.st_size);
  return fd;
}

std::optional<std::string> ReadRegularFile(const std::filesystem::path& file, std::size_t max) {
  std::uint64_t size = 0;
  const int fd = OpenRegularFile(file, &size);
  if (fd < 0) return std::nullopt;
  std::string text;
  text.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size, max)));
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;  // the file shrank meanwhile
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  text.resize(done);
  return text;
}

namespace {

// The process's umask as the kernel reports it ("Umask:\t0022" in
// /proc/self/status); nothing when it cannot be read. Setting the umask to
// read it back would leave a moment in which files that other threads
// create get none.
std::optional<unsigned> ReportedUmask() {
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buffer[8192];
  std::size_t done = 0;
  while (done < sizeof buffer - 1) {
    const ssize_t n = ::read(fd, buffer + done, sizeof buffer - 1 - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  const std::string_view text(buffer, done);
  constexpr std::string_view kKey = "\nUmask:";
  const std::size_t at = text.find(kKey);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t i = at + kKey.size();
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  unsigned mask = 0;
  std::size_t digits = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '7' && digits < 6; ++i, ++digits)
    mask = mask * 8 + static_cast<unsigned>(text[i] - '0');
  if (digits == 0 || (i < text.size() && text[i] != '\n')) return std::nullopt;
  return mask & 0777u;
}

// Where the kernel does not report it (no /proc): a child process, whose
// umask is a copy of this one's, reads it the only other way there is, by
// setting it, and sends it back through a pipe. Only calls that may be made
// in the child of a program with threads.
std::optional<unsigned> ChildsUmask() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child == 0) {
    const unsigned short mask = static_cast<unsigned short>(::umask(0) & 0777u);
    _exit(::write(ends[1], &mask, sizeof mask) == sizeof mask ? 0 : 1);
  }
  ::close(ends[1]);
  unsigned short mask = 0;
  ssize_t got = -1;
  if (child > 0) {
    do {
      got = ::read(ends[0], &mask, sizeof mask);
    } while (got < 0 && errno == EINTR);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  ::close(ends[0]);
  if (got != static_cast<ssize_t>(sizeof mask)) return std::nullopt;
  return mask & 0777u;
}

}  // namespace

unsigned NewFileMode() {
  // Unknown after all: the strictest usual umask, 077, which keeps the file
  // the user's own.
  std::optional<unsigned> mask = ReportedUmask();
  if (!mask) mask = ChildsUmask();
  return 0666u & ~mask.value_or(0077u);
}

bool IsReadOnlyFile(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return false;
  return (st.st_mode & 0222) == 0 || ::access(file.c_str(), W_OK) != 0;
}

int OpenRegularFileForWriting(const std::filesystem::path& file, int flags, unsigned mode) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) == 0) {
    // Checked before the open, which may empty the file.
    if (!S_ISREG(st.st_mode) || IsReadOnlyFile(file)) {
      errno = S_ISLNK(st.st_mode) ? ELOOP : S_ISREG(st.st_mode) ? EACCES : EINVAL;
      return -1;
    }
  }
  const int fd =
      ::open(file.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW, static_cast<mode_t>(mode));
  if (fd < 0) return -1;
  const int now = ::fcntl(fd, F_GETFL);
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || now < 0 ||
      ::fcntl(fd, F_SETFL, now & ~O_NONBLOCK) != 0) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

namespace {

// The file's name, cut where it would not fit in a folder entry together
// with `around` (never inside a character).
std::string NameCutFor(const std::filesystem::path& file, std::string_view around) {
  const std::size_t longest = 255 - around.size();
  std::string base = file.filename().string();
  if (base.size() > longest) {
    std::size_t cut = longest;
    while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
    base.resize(cut);
  }
  return base;
}

}  // namespace

FileReplacement::~FileReplacement() { Abandon(); }

bool FileReplacement::Begin(const std::filesystem::path& target, unsigned mode) {
  Abandon();
  target_ = target;
  spoilt_ = false;
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode) || IsReadOnlyFile(target)) {
      errno = S_ISLNK(st.st_mode) ? ELOOP : S_ISREG(st.st_mode) ? EACCES : EINVAL;
      return false;
    }
    mode = st.st_mode & 07777;
  } else if (errno != ENOENT) {
    return false;
  }
  // The name is shortened where the whole would not fit in a folder entry
  // (the six characters make it unique).
  const std::string base = NameCutFor(target, ".~.XXXXXX");
  std::string name = (target.parent_path() / (".~" + base + ".XXXXXX")).string();
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return false;
  try {
    temp_ = name;
  } catch (...) {
    // Nobody would know the new file's name to remove it.
    ::close(fd);
    ::unlink(name.c_str());
    throw;
  }
  fd_ = fd;
  ::fchmod(fd_, static_cast<mode_t>(mode));
  return true;
}

bool FileReplacement::Write(const void* data, std::size_t size) {
  if (fd_ < 0 || spoilt_) return false;
  const char* p = static_cast<const char*>(data);
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = ::write(fd_, p + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      spoilt_ = true;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool FileReplacement::Commit() {
  if (fd_ < 0) return false;
  // The folder's name first: nothing may fail once the new file is in place.
  std::filesystem::path folder = target_.parent_path();
  if (folder.empty()) folder = ".";
  bool ok = !spoilt_ && ::fsync(fd_) == 0;
  ok = ::close(fd_) == 0 && ok;
  fd_ = -1;
  // The data reaches the disk before the new name does, so that even a
  // power cut leaves the old file or the whole new one.
  if (ok && ::rename(temp_.c_str(), target_.c_str()) == 0) {
    temp_.clear();
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
    return true;
  }
  Abandon();
  return false;
}

void FileReplacement::Abandon() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

std::filesystem::path LockFileFor(const std::filesystem::path& file) {
  std::string name = ".";
  name += NameCutFor(file, "..lock");
  name += ".lock";
  return file.parent_path() / name;
}

FileWriteLock::FileWriteLock(const std::filesystem::path& file) {
  constexpr int kFlags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW;
  // What the file is, before anything is made beside it: nothing is written
  // through a link or into anything but a regular file, nor over a file
  // marked read-only.
  struct stat st {};
  if (::lstat(file.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode) || IsReadOnlyFile(file)) {
      errno = S_ISLNK(st.st_mode) ? ELOOP : S_ISREG(st.st_mode) ? EACCES : EINVAL;
      return;
    }
  } else if (errno != ENOENT) {
    return;
  }
  const std::filesystem::path lock_file = LockFileFor(file);
  int lock = ::open(lock_file.c_str(), O_RDWR | O_CREAT | kFlags, 0666);
  // One that another user made may be open to reading only; a local lock
  // needs no more.
  // A folder that cannot be written has no lock file to open either: its
  // own reason stands, not that the lock file is missing.
  if (lock < 0 && errno == EACCES) {
    lock = ::open(lock_file.c_str(), O_RDONLY | kFlags);
    if (lock < 0 && errno == ENOENT) errno = EACCES;
  }
  if (lock < 0) return;
  struct stat held {};
  if (::fstat(lock, &held) != 0 || !S_ISREG(held.st_mode)) {
    ::close(lock);
    errno = EINVAL;
    return;
  }
  int r;
  while ((r = ::flock(lock, LOCK_EX)) != 0 && errno == EINTR) {
  }
  if (r != 0) {
    const int why = errno;
    ::close(lock);
    errno = why;
    return;
  }
  // No other writer changes the file now: it is looked at again, as the
  // last writer left it.
  int fd = ::open(file.c_str(), O_RDONLY | kFlags);
  int why = fd < 0 ? errno : 0;
  if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(fd);
    fd = -1;
    why = EINVAL;
  }
  if (fd < 0 && why != ENOENT) {
    ::close(lock);
    errno = why == ELOOP || why == EACCES ? why : EINVAL;
    return;
  }
  lock_ = lock;
  fd_ = fd;
}

std::optional<std::string> FileWriteLock::Read(std::size_t max) const {
  if (lock_ < 0) return std::nullopt;
  if (fd_ < 0) return std::string();
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return std::nullopt;
  std::string text(static_cast<std::size_t>(std::min<std::uint64_t>(std::uint64_t(st.st_size), max)), '\0');
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::pread(fd_, text.data() + done, text.size() - done, off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  text.resize(done);
  return text;
}

FileWriteLock::~FileWriteLock() {
  if (fd_ >= 0) ::close(fd_);
  if (lock_ >= 0) ::close(lock_);  // lets the next writer in
}

std::string WhyNoNewFile(const std::filesystem::path& file, int error) {
  if (error != ENOENT) return std::strerror(error);
  const std::filesystem::path folder = file.parent_path();
  std::string why = "its folder " + folder.string() + " does not exist";
  std::error_code ec;
  std::filesystem::path above = folder;
  while (above.has_relative_path() && !std::filesystem::exists(above, ec)) above = above.parent_path();
  if (::access(above.c_str(), W_OK) != 0)
    why += " and cannot be made in " + above.string() + ": " + std::strerror(errno);
  return why;
}

std::string WhyNoReplacement(const std::filesystem::path& file, int error) {
  if (error == ELOOP || error == EINVAL) return "something other than a regular file is in its place";
  if (error == EACCES && IsReadOnlyFile(file)) return "it is read-only";
  if (error == ENOENT) return WhyNoNewFile(file, error);  // a missing folder is named
  return std::string("no new file can be made beside it: ") + std::strerror(error);
}

}  // namespace plat
