/*
 * Chooses a loader routine by the text after a path's last dot and runs it to turn the file into a
 * script object. FileLoaders_builtIn only answers which routine belongs to an extension; loading
 * sees a routine once FileLoaders_Register has put it in the list that FileLoaders_Find searches.
 * The script commands at the end take a path from the value stack, the code stream or both, and
 * leave their result on the stack. They report a failure by setting the current message and
 * returning 0, which the interpreter turns into a script error. String values are read and made
 * through two function pointers that Texts_setBridge sets.
 */
#include "engine/runtime/fileloaders.h"

#include <cctype>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/errors.h"
#include "engine/foundation/xfpath.h"
#include "engine/runtime/datafiles.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/players.h"
#include "engine/runtime/progfiles.h"
#include "engine/runtime/usemapcommands.h"

namespace {

struct Loader {
  std::string extension;
  FileLoaderRoutine routine;
};

// The list is built at the first call, so it is ready even for a caller that runs during static
// initialisation.
std::vector<Loader>& Loaders() {
  static std::vector<Loader> loaders;
  return loaders;
}

// Equal only when both texts end together: "MAP" against "ma" leaves the loop with 'P' unmatched
// and fails.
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

TextOfValue g_textOf = nullptr;
NewTextValue g_newText = nullptr;

// The file name on top of the stack; false (message set) when it is not a
// string.
bool FileNameOnTop(std::string* name) {
  Entry* top = ValueStack_At(0);
  // Cleared before the text is read, so a message found below was set by that read and not by
  // earlier work.
  Engine_clearCurrentMessage();
  if (top && Texts_of(top->value(), name)) return true;
  // a pseudo file name that names no known function has said so already
  if (!Engine_currentMessage) Engine_setCurrentMessage("must be a string");
  return false;
}

// Puts the loaded object in the place of the file name on top of the stack. When the load fails,
// the name stays there and the message carries the error.
std::uint8_t LoadOnTop(ExecutionContext* context, const std::string& path) {
  if (!FileLoaders_Find(path.c_str()))
    Errors_ScriptError(("No internal loader for the file " + path).c_str(), context->player());
  RefPtr<Thing> loaded = FileLoaders_Load(path.c_str());
  if (!loaded) {
    // A loader that has explained its own failure keeps its message.
    if (!Engine_currentMessage) Engine_setCurrentMessage("The file could not be loaded: " + path);
    return 0;
  }
  return ValueStack_ReplaceTop(loaded.get());
}

std::uint8_t PushText(const std::string& text) {
  RefPtr<Thing> value(Texts_new(text));
  if (!value) {
    Engine_setCurrentMessage("Strings aren't built into this engine yet");
    return 0;
  }
  return ValueStack_PushObject(value.get());
}

constexpr BuiltInLoader kBuiltInLoaders[] = {
    {"ZUL", &LoadScript},
    {"MAP", &MapFile_Load},
    {"DAT", &DataFile_FromPath},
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
  // The last dot of the whole path counts: "town.old.map" asks for "map", but "maps.v1\town" asks
  // for "v1\town".
  const char* dot = path ? std::strrchr(path, '.') : nullptr;
  if (!dot) return nullptr;
  for (const Loader& l : Loaders())
    if (SameText(l.extension.c_str(), dot + 1)) return l.routine;
  return nullptr;
}

// Loaders added by the layers above the runtime.
namespace {
std::vector<Loader>& AddedLoaders() {
  static std::vector<Loader> added;
  return added;
}
FileLoaderRoutine AddedLoader(const char* extension) {
  const auto& added = AddedLoaders();
  for (const Loader& l : added)
    if (SameText(l.extension.c_str(), extension)) return l.routine;
  return nullptr;
}
}  // namespace

void FileLoaders_add(const char* extension, FileLoaderRoutine loader) {
  const char* ext = extension ? extension : "";
  for (Loader& l : AddedLoaders())
    if (SameText(l.extension.c_str(), ext)) {
      // Replacing in place keeps one row per extension, so the search below never meets an older
      // routine.
      l.routine = loader;
      return;
    }
  AddedLoaders().push_back({ext, loader});
}

FileLoaderRoutine FileLoaders_builtIn(const char* extension) {
  if (!extension) return nullptr;
  // Added rows go first: after "MAP" is added with another routine, a query for "map" answers that
  // one and not MapFile_Load.
  if (FileLoaderRoutine added = AddedLoader(extension)) return added;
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

// Empties the registered list only, so the same extensions can be registered again without the
// fatal error; added loaders stay.
void FileLoaders_resetForTesting() { Loaders().clear(); }

std::string Files_DirectoryPart(const char* path) {
  std::string absolute = XfPath_makeAbsolute(path ? path : "");
  const std::size_t cut = absolute.find_last_of('\\');
  if (cut == std::string::npos) return std::string();
  // The backslash is kept: in "C:\GAME\A.MAP" the cut is at 7, so 8 characters remain, "C:\GAME\".
  absolute.resize(cut + 1);
  return absolute;
}

void Texts_setBridge(TextOfValue textOf, NewTextValue make) {
  g_textOf = textOf;
  g_newText = make;
}

bool Texts_of(Thing* value, std::string* text) { return value && g_textOf && g_textOf(value, text); }

Thing* Texts_new(const std::string& text) { return g_newText ? g_newText(text) : nullptr; }

std::uint8_t Files_Load(ExecutionContext* context) {
  std::string name;
  if (!FileNameOnTop(&name)) return 0;
  return LoadOnTop(context, name);
}

std::uint8_t Files_LoadRelative(ExecutionContext* context) {
  // Read before the stack is checked, since the operand lies in the code and the reader must move
  // past it.
  const std::string relative = context->reader().readString();
  std::string name;
  if (!FileNameOnTop(&name)) return 0;
  std::string path;
  Paths_ResolveRelative(relative.c_str(), name.c_str(), &path);
  return LoadOnTop(context, path);
}

std::uint8_t Files_DirectoryOf(ExecutionContext* context) {
  const HeapString path = context->reader().readPath();
  return PushText(Files_DirectoryPart(path.c_str()));
}

std::uint8_t Files_CurrentDirectory(ExecutionContext*) {
  // the current folder of the engine's drive map, as a name in it shows
  std::string folder = Files_DirectoryPart("X");
  if (folder.size() > 260) folder.resize(260);
  return PushText(folder);
}
