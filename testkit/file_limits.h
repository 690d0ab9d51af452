// Hostile conditions for tests of file writing: a disk that fills up (a
// file size limit) and looks at what a folder holds afterwards.
#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include <signal.h>
#include <sys/resource.h>

namespace testkit {

// Files may not grow past a limit while it stands: writes beyond it fail
// (as on a full disk) instead of raising a signal.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*savedSignal_)(int) = nullptr;
};

// The names of the entries of a folder (no recursion).
std::set<std::string> FolderNames(const std::filesystem::path& folder);

// Everything below a folder, by path relative to it ("SUB/B.TXT"): a file's
// bytes, "<folder>" for a folder, "<link>" for a symbolic link (never
// followed).
std::map<std::string, std::string> FolderTree(const std::filesystem::path& folder);

}  // namespace testkit
