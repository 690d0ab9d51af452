/*
 * One part lowers the process's file size limit for the lifetime of an object, the other lists
 * what a folder holds. A folder that cannot be opened gives an empty result.
 */
#include "testkit/file_limits.h"

#include <csignal>
#include <fstream>
#include <iterator>
#include <system_error>

namespace testkit {

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
  getrlimit(RLIMIT_FSIZE, &saved_);
  // SIGXFSZ would end the process by default; when it is ignored, the write itself fails.
  savedSignal_ = std::signal(SIGXFSZ, SIG_IGN);
  // The hard limit is kept, so the destructor may raise the soft one again without privileges.
  rlimit limit = saved_;
  limit.rlim_cur = bytes;
  setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit() {
  setrlimit(RLIMIT_FSIZE, &saved_);
  std::signal(SIGXFSZ, savedSignal_);
}

std::set<std::string> FolderNames(const std::filesystem::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec))
    names.insert(it->path().filename().string());
  return names;
}

std::map<std::string, std::string> FolderTree(const std::filesystem::path& folder) {
  std::map<std::string, std::string> tree;
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string rel = it->path().lexically_relative(folder).generic_string();
    // Tested first, because is_directory follows links.
    if (it->is_symlink(ec)) {
      tree[rel] = "<link>";
    } else if (it->is_directory(ec)) {
      tree[rel] = "<folder>";
    } else {
      std::ifstream f(it->path(), std::ios::binary);
      tree[rel] = std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
  }
  return tree;
}

}  // namespace testkit
