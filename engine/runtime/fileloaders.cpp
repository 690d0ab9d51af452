#include "engine/runtime/fileloaders.h"

#include <cctype>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/errors.h"
#include "engine/foundation/xfpath.h"
#include "engine/runtime/players.h"

namespace {

struct Loader {
  std::string extension;
  FileLoaderRoutine routine;
};

std::vector<Loader>& Loaders() {
  static std::vector<Loader> loaders;
  return loaders;
}

bool SameText(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (std::toupper(static_cast<unsigned char>(*a)) != std::toupper(static_cast<unsigned char>(*b)))
      return false;
  return *a == *b;
}

// A script file: its compiled code as a script value.
Thing* LoadScript(const char* path) { return ScriptValue_FromPath(path); }

struct BuiltInLoader {
  const char* extension;
  FileLoaderRoutine routine;
};

constexpr BuiltInLoader kBuiltInLoaders[] = {
    {"ZUL", &LoadScript},
};

}  // namespace

void FileLoaders_Register(const char* extension, FileLoaderRoutine loader) {
  const char* ext = extension ? extension : "";
  for (const Loader& l : Loaders())
    if (SameText(l.extension.c_str(), ext))
      Errors_FatalWithDetail("Registered same file extension twice:", ext);
  Loaders().push_back({ext, loader});
}

FileLoaderRoutine FileLoaders_Find(const char* path) {
  const char* dot = path ? std::strrchr(path, '.') : nullptr;
  if (!dot) return nullptr;
  for (const Loader& l : Loaders())
    if (SameText(l.extension.c_str(), dot + 1)) return l.routine;
  return nullptr;
}

FileLoaderRoutine FileLoaders_builtIn(const char* extension) {
  if (!extension) return nullptr;
  for (const BuiltInLoader& l : kBuiltInLoaders)
    if (SameText(l.extension, extension)) return l.routine;
  return nullptr;
}

RefPtr<Thing> FileLoaders_Load(const char* path) {
  FileLoaderRoutine loader = FileLoaders_Find(path);
  if (!loader) {
    Engine_setCurrentMessage(std::string("No internal loader for the file ") + (path ? path : ""));
    return RefPtr<Thing>();
  }
  return RefPtr<Thing>(loader(path));
}

void FileLoaders_resetForTesting() { Loaders().clear(); }

std::string Files_DirectoryPart(const char* path) {
  std::string absolute = XfPath_makeAbsolute(path ? path : "");
  const std::size_t cut = absolute.find_last_of('\\');
  if (cut == std::string::npos) return std::string();
  absolute.resize(cut + 1);
  return absolute;
}
