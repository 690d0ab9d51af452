/*
 * Turns a Windows-style library name into a shared object on this host and loads it. The name is
 * reduced to candidate file names, which are looked for folder by folder: the program's own folder
 * first, then the added ones in the order they were added. The path found goes to dlopen, and the
 * handle is owned by an object that closes it on destruction. The added folders are one list for
 * the whole process, guarded by a mutex, so a folder must be added before the open that needs it.
 */
#include "platform/dynlib.h"

#include <mutex>

#include <dlfcn.h>
#include <unistd.h>

#include "platform/profile.h"
#include "platform/trace.h"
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

// The host file names a library name stands for: "stem.so" and
// "libstem.so"; none for a name without a file name.
std::vector<std::string> CandidateFiles(std::string_view name) {
  name = TrimBlanks(name);
  if (name.empty()) return {};
  // Only the file name counts: a Windows folder in front of it means nothing here.
  const auto cut = name.find_last_of("\\/");
  std::string_view base = cut == std::string_view::npos ? name : name.substr(cut + 1);
  if (base.empty()) return {};
  // "C:\fx\Orvax.DLL" arrives here as "Orvax.DLL", loses its ending and gives "Orvax.so" and
  // "libOrvax.so". The case of the stem is kept.
  std::string stem(base);
  if (EndsWithNoCase(stem, ".dll"))
    stem.resize(stem.size() - 4);
  else if (EndsWithNoCase(stem, ".so"))
    stem.resize(stem.size() - 3);
  return {stem + ".so", "lib" + stem + ".so"};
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
  // Answers a copy, so callers can walk the folders and touch the disk without holding the lock.
  std::vector<fs::path> dirs{ProgramDirectory()};
  std::lock_guard<std::mutex> lock(DirsMutex());
  for (const auto& d : ExtraDirs()) dirs.push_back(d);
  return dirs;
}

std::optional<fs::path> DynLib::Locate(std::string_view name) {
  const std::vector<std::string> candidates = CandidateFiles(name);
  if (candidates.empty()) return std::nullopt;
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
  std::string why;
  auto path = Locate(name);
  if (!path) {
    // Says what was looked for where, so that a missing or misnamed file can
    // be told from a wrong folder.
    const std::vector<std::string> candidates = CandidateFiles(name);
    why = "library not found: \"" + std::string(name) + "\"";
    if (candidates.empty()) {
      why += " names no file";
    } else {
      why += " (no " + candidates[0] + " or " + candidates[1] + " in";
      const char* sep = " ";
      for (const auto& dir : SearchDirs()) {
        why += sep + dir.string();
        sep = ", ";
      }
      why += ")";
    }
  } else {
    // Clears any error left by an earlier call, so that the text read after a failed dlopen
    // belongs to this one.
    dlerror();
    if (void* h = dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL)) {
      KF_TRACE(kTracePlugins, "open name=\"%.*s\" path=\"%s\" result=ok", static_cast<int>(name.size()),
               name.data(), path->c_str());
      std::unique_ptr<DynLib> lib;
      // Until the object exists nothing owns the handle, so a throwing allocation or path copy has
      // to close it here.
      try {
        lib.reset(new DynLib(h, *path));
      } catch (...) {
        dlclose(h);
        throw;
      }
      return lib;
    }
    const char* dl = dlerror();
    why = dl ? dl : "cannot load " + path->string();
  }
  KF_TRACE(kTracePlugins, "open name=\"%.*s\" path=\"%s\" result=failed error=\"%s\"",
           static_cast<int>(name.size()), name.data(), path ? path->c_str() : "", why.c_str());
  if (error) *error = std::move(why);
  return nullptr;
}

DynLib::~DynLib() {
  if (handle_) dlclose(handle_);
}

void DynLib::Pin() const {
  // RTLD_NOLOAD only finds the copy already loaded, and RTLD_NODELETE marks it to stay. The handle
  // is dropped on purpose, because the mark outlasts the dlclose in the destructor.
  if (handle_) dlopen(path_.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

void* DynLib::Find(const char* symbol) const {
  if (!handle_ || !symbol) return nullptr;
  return dlsym(handle_, symbol);
}

}  // namespace plat
