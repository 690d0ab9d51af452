/*
 * Creates uniquely named folders with mkdtemp and lists them, so that one exit handler can remove
 * them all.
 */
#include "testkit/scratch.h"

#include <cstdlib>
#include <filesystem>
#include <vector>

namespace testkit {

namespace {

std::vector<std::string>& Made() {
  // Never deleted, so the list is still usable when the exit handler runs.
  static std::vector<std::string>* made = new std::vector<std::string>;
  return *made;
}

}  // namespace

std::string ProcessScratchDir(const char* prefix, bool in_memory) {
  const std::string name = std::string(prefix) + "-XXXXXX";
  std::string root;
  if (in_memory) {
    root = (std::filesystem::path("/dev/shm") / name).string();
    // Clearing the name selects the temporary folder below.
    if (!mkdtemp(root.data())) root.clear();
  }
  if (root.empty()) {
    root = (std::filesystem::temp_directory_path() / name).string();
    if (!mkdtemp(root.data())) std::abort();
  }
  // An empty list means no handler is registered yet.
  if (Made().empty())
    std::atexit([] {
      for (const std::string& dir : Made()) {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
      }
    });
  Made().push_back(root);
  return root;
}

}  // namespace testkit
