#include "platform/dynlib.h"

#include <mutex>

#include <dlfcn.h>
#include <unistd.h>

#include "platform/profile.h"
#include "platform/winpath.h"

namespace plat {

namespace fs = std::filesystem;

namespace {

std::mutex& DirsMutex() {
  static std::mutex m;
  return m;
}
std::vector<fs::path>& ExtraDirs() {
  static std::vector<fs::path> dirs;
  return dirs;
}

bool EndsWithNoCase(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && EqualsNoCase(s.substr(s.size() - suffix.size()), suffix);
}

}  // namespace

fs::path ProgramDirectory() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fs::current_path(ec);
  return exe.parent_path();
}

void DynLib::AddSearchDir(const fs::path& dir) {
  std::lock_guard<std::mutex> lock(DirsMutex());
  for (const auto& d : ExtraDirs())
    if (d == dir) return;
  ExtraDirs().push_back(dir);
}

std::vector<fs::path> DynLib::SearchDirs() {
  std::vector<fs::path> dirs{ProgramDirectory()};
  std::lock_guard<std::mutex> lock(DirsMutex());
  for (const auto& d : ExtraDirs()) dirs.push_back(d);
  return dirs;
}

std::optional<fs::path> DynLib::Locate(std::string_view name) {
  name = TrimBlanks(name);
  if (name.empty()) return std::nullopt;
  // Only the file name counts: a Windows folder in front of it means nothing here.
  const auto cut = name.find_last_of("\\/");
  std::string_view base = cut == std::string_view::npos ? name : name.substr(cut + 1);
  if (base.empty()) return std::nullopt;
  std::string stem(base);
  if (EndsWithNoCase(stem, ".dll"))
    stem.resize(stem.size() - 4);
  else if (EndsWithNoCase(stem, ".so"))
    stem.resize(stem.size() - 3);
  const std::string candidates[] = {stem + ".so", "lib" + stem + ".so"};
  for (const auto& dir : SearchDirs()) {
    for (const auto& c : candidates) {
      if (auto found = FindNoCase(dir, c)) {
        std::error_code ec;
        const fs::path p = dir / *found;
        if (fs::is_regular_file(p, ec)) return p;
      }
    }
  }
  return std::nullopt;
}

std::unique_ptr<DynLib> DynLib::Open(std::string_view name, std::string* error) {
  auto path = Locate(name);
  if (!path) {
    if (error) *error = "library not found: " + std::string(name);
    return nullptr;
  }
  dlerror();
  void* h = dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    if (error) {
      const char* why = dlerror();
      *error = why ? why : "cannot load " + path->string();
    }
    return nullptr;
  }
  return std::unique_ptr<DynLib>(new DynLib(h, *path));
}

DynLib::~DynLib() {
  if (handle_) dlclose(handle_);
}

void* DynLib::Find(const char* symbol) const {
  if (!handle_ || !symbol) return nullptr;
  return dlsym(handle_, symbol);
}

}  // namespace plat
