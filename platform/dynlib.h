// Dynamic libraries found by their Windows-style file name: "orvax.dll" in a
// settings file finds the shared object built under that name ("orvax.so",
// or "liborvax.so") in the program's own folder or a folder added to the
// search list. Nothing is looked up through the system's library path.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

class DynLib {
 public:
  ~DynLib();
  DynLib(const DynLib&) = delete;
  DynLib& operator=(const DynLib&) = delete;

  // Loads a library; on failure answers null and, when asked, why.
  static std::unique_ptr<DynLib> Open(std::string_view name, std::string* error = nullptr);

  // The host file a name would load, or nothing.
  static std::optional<std::filesystem::path> Locate(std::string_view name);

  // Folders searched after the program's own folder.
  static void AddSearchDir(const std::filesystem::path& dir);
  static std::vector<std::filesystem::path> SearchDirs();

  // An exported symbol, or null.
  void* Find(const char* symbol) const;
  template <class Fn>
  Fn FindFunction(const char* symbol) const {
    return reinterpret_cast<Fn>(Find(symbol));
  }

  const std::filesystem::path& Path() const { return path_; }
  // Keeps the library, and the libraries it brought, loaded for the rest of
  // the run, as linked ones would stay: what they keep for themselves stays
  // reachable after this object closes it.
  void Pin() const;

 private:
  DynLib(void* handle, std::filesystem::path path) : handle_(handle), path_(std::move(path)) {}
  void* handle_;
  std::filesystem::path path_;
};

// The folder of the running program.
std::filesystem::path ProgramDirectory();

}  // namespace plat
