// The engine settings file ("QX.INI" unless the command line names another
// with -inifile) and its section ("Main" unless -inisect names another), read
// and written with the Windows profile rules; and settings-section records
// that name any section of any settings file.
//
// A settings file name is handed over as it stands: a plain name is the file
// of that name in the Windows folder, any other name is a Windows-style path
// on the engine's drive map.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "engine/foundation/heapstring.h"
#include "engine/foundation/refobject.h"

constexpr int kIniFileNameMax = 31;
constexpr int kIniSectionNameMax = 79;
constexpr int kIniValueBuffer = 256;

// The command line whose -inifile and -inisect options choose the file and
// section. The start-up code hands it over before the first read.
void IniSect_setCommandLine(const char* text);

// The key's value in the engine settings section, "" when missing. The text
// lives in one shared buffer that the next read overwrites.
const char* IniSect_read(const char* key);
// The long key's value; when that is empty and a short key is given, the
// short key's value.
const char* IniSect_readEither(const char* longKey, const char* shortKey);
// A switch setting is on when its value is "Yes" in any letter case.
bool IniSect_isYes(const char* value);
bool IniSect_switchOn(const char* key);
// Writes a key of the engine settings section (null value removes the key).
bool IniSect_write(const char* key, const char* value);

// The engine settings file and section names, fixed at the first read.
const char* IniSect_fileName();
const char* IniSect_sectionName();

// The host file behind a settings file name.
std::optional<std::filesystem::path> IniSect_hostFile(const char* fileName);

// Path tokens: a component "$KEY" of a path stands for the value of KEY in
// the engine settings section. IniSect_tokenValue answers the value of one
// token component (with its "$"), without one trailing backslash (so "\"
// alone, the root, answers ""); nothing when the key has no value.
// IniSect_expandTokens replaces every token component of a path text (values
// may hold further tokens); a token without a value makes it answer false
// and sets the engine's current message to "No expansion found for token: "
// and the component.
std::optional<std::string> IniSect_tokenValue(std::string_view component);
bool IniSect_expandTokens(std::string_view path, std::string* out);

// A section of a settings file, shared between the objects that name it.
class IniSection : public RefObject {
 public:
  // Copies both names; a null file is the engine settings file. Takes a new id.
  IniSection(const char* section, const char* file);

  HeapString read(const char* key) const;
  // The same, copied into the shared buffer of IniSect_read.
  const char* readShared(const char* key) const;
  bool write(const char* key, const char* value) const;
  // Replace a name with the text in capitals (only a to z change); new id.
  void setSection(const char* text);
  void setFile(const char* text);

  const HeapString& section() const { return section_; }
  const HeapString& file() const { return file_; }
  std::int32_t id() const { return id_; }

 private:
  HeapString section_;
  HeapString file_;
  std::int32_t id_;
};

// The engine's own record for the engine settings section, made at the first
// use and kept for the whole run.
IniSection* IniSect_engineSection();

// Forgets the chosen names, the command line, the engine's record and the id
// counter. For tests.
void IniSect_resetForTesting();
