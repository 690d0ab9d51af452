/*
 * Reads and writes settings through the platform's profile routines, taking the engine's file and
 * section names from the stored command line when they are first needed. A read turns the file
 * name into a host path and fetches the value into a local buffer; most callers then get it
 * through g_shared, while IniSection::read hands out a string of its own. Token expansion is built
 * on the same reads, so it overwrites the shared buffer too. Section records draw their ids from
 * one common counter.
 */
#include "engine/foundation/settings.h"

#include <cstring>
#include <vector>

#include "engine/foundation/errors.h"
#include "engine/foundation/hostfs.h"
#include "platform/profile.h"

namespace {

std::string g_commandLine;
char g_fileName[kIniFileNameMax + 1] = "";
char g_sectionName[kIniSectionNameMax + 1] = "";
char g_shared[kIniValueBuffer] = "";
std::int32_t g_idCounter = 0;
IniSection* g_engineSection = nullptr;
bool g_scannerAdded = false;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The destination needs max + 1 bytes, the last for the terminator. Longer words are cut without
// notice: a file name of 40 characters keeps its first 31.
void CopyCut(char* dst, std::string_view word, int max) {
  const std::size_t n = std::min<std::size_t>(word.size(), static_cast<std::size_t>(max));
  std::memcpy(dst, word.data(), n);
  dst[n] = 0;
}

// Decides the engine settings file and section; again on later reads while
// either is still empty.
void ChooseNames() {
  // Both names are filled once this has run, so a command line handed over later has no effect on
  // them.
  if (g_fileName[0] && g_sectionName[0]) return;
  std::vector<std::string_view> words;
  std::string_view line = g_commandLine;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsSpace(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !IsSpace(line[i])) ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  // The loop stops one word early so that words[w + 1] exists; an option that is the last word is
  // ignored. When an option is repeated, the last one wins.
  for (std::size_t w = 0; w + 1 < words.size(); ++w) {
    if (words[w] == "-inifile") CopyCut(g_fileName, words[w + 1], kIniFileNameMax);
    if (words[w] == "-inisect") CopyCut(g_sectionName, words[w + 1], kIniSectionNameMax);
  }
  if (!g_fileName[0]) std::strcpy(g_fileName, "QX.INI");
  if (!g_sectionName[0]) std::strcpy(g_sectionName, "Main");
}

std::string ReadValue(const char* section, const char* key, const char* file) {
  char buf[kIniValueBuffer];
  buf[0] = 0;
  const auto host = IniSect_hostFile(file);
  // A file name that leads to no host path, or a null key, reads the same as a missing key.
  if (!host || !key) return "";
  plat::ProfileGetString(section, key, "", buf, sizeof buf, *host);
  return buf;
}

const char* Share(const std::string& value) {
  CopyCut(g_shared, value, kIniValueBuffer - 1);
  return g_shared;
}

void ScanEngineSection() { MemPool::markWord(g_engineSection); }

std::string Capitals(const char* text) {
  std::string s = text ? text : "";
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

}  // namespace

void IniSect_setCommandLine(const char* text) { g_commandLine = text ? text : ""; }

const char* IniSect_fileName() {
  ChooseNames();
  return g_fileName;
}

const char* IniSect_sectionName() {
  ChooseNames();
  return g_sectionName;
}

std::optional<std::filesystem::path> IniSect_hostFile(const char* fileName) {
  if (!fileName || !*fileName) return std::nullopt;
  const std::string_view name = fileName;
  if (name.find_first_of("\\/:") == std::string_view::npos) {
    return Engine_hostPath(Engine_driveMap().WindowsDirectory() + "\\" + std::string(name));
  }
  return Engine_hostPath(name);
}

const char* IniSect_read(const char* key) {
  ChooseNames();
  return Share(ReadValue(g_sectionName, key, g_fileName));
}

const char* IniSect_readEither(const char* longKey, const char* shortKey) {
  const char* v = IniSect_read(longKey);
  // Both reads use the same shared buffer, which does no harm here because the first value is
  // empty when the second overwrites it.
  if (!*v && shortKey) v = IniSect_read(shortKey);
  return v;
}

bool IniSect_isYes(const char* value) { return value && plat::EqualsNoCase(value, "Yes"); }

bool IniSect_switchOn(const char* key) { return IniSect_isYes(IniSect_read(key)); }

bool IniSect_write(const char* key, const char* value) {
  ChooseNames();
  const auto host = IniSect_hostFile(g_fileName);
  return host && key && plat::ProfileWriteString(g_sectionName, key, value, *host);
}

std::optional<std::string> IniSect_tokenValue(std::string_view component) {
  if (component.empty() || component[0] != '$') return std::nullopt;
  const std::string key = Capitals(std::string(component.substr(1)).c_str());
  // Copied out of the shared buffer at once, so a later read cannot change it.
  std::string value = IniSect_read(key.c_str());
  if (value.empty()) return std::nullopt;
  // The path brings its own separator after the token. With DATA set to "C:\GAME\", "$data\pics"
  // becomes "C:\GAME\pics" and not "C:\GAME\\pics".
  if (value.back() == '\\') value.pop_back();
  return value;
}

bool IniSect_expandTokens(std::string_view path, std::string* out) {
  // A value may hold further tokens; one that leads back to itself would
  // repeat for ever, and values of several tokens each could grow without
  // end, so the passes and the length are bounded and a token beyond them
  // counts as a token without expansion.
  constexpr int kMaxPasses = 16;
  constexpr std::size_t kMaxLength = 1024;
  std::string text(path);
  // Each pass rebuilds the whole text, and the first pass that replaces nothing ends the loop.
  // With A = "$B\y" and B = "C:", "$A\x" becomes "$B\y\x", then "C:\y\x", and the third pass finds
  // no token. Passes 0 to 15 may replace; a token still present in pass 16 fails.
  for (int pass = 0;; ++pass) {
    std::string next;
    bool replaced = false;
    std::size_t i = 0;
    while (true) {
      const std::size_t end = std::min(text.find_first_of("\\/", i), text.size());
      const std::string_view comp = std::string_view(text).substr(i, end - i);
      if (!comp.empty() && comp[0] == '$') {
        const bool room = pass < kMaxPasses && next.size() + (text.size() - end) < kMaxLength;
        std::optional<std::string> value;
        if (room) value = IniSect_tokenValue(comp);
        // The root alone ("\") at the end of the path stays the root.
        if (value && value->empty() && end >= text.size()) *value = "\\";
        // The unread tail counts towards the limit too. With 800 characters built and 100 to come,
        // a value of 124 just fits in 1024 and one of 125 is refused.
        if (value && next.size() + value->size() + (text.size() - end) > kMaxLength) value.reset();
        if (!value) {
          // On failure the caller's output string is left as it was, since it is written only
          // after the last pass.
          Engine_setCurrentMessage("No expansion found for token: " + Capitals(std::string(comp).c_str()));
          return false;
        }
        next += *value;
        replaced = true;
      } else {
        next += comp;
      }
      if (end >= text.size()) break;
      next += text[end];
      // After a separator at the very end, one more round sees an empty component, adds nothing
      // and leaves the loop.
      i = end + 1;
    }
    text.swap(next);
    if (!replaced) break;
  }
  *out = text;
  return true;
}

// Ids count down from the shared counter: after a reset the first record gets -1 and the next -2.
// Renaming a record draws a new one as well, so an id seen earlier no longer matches after a
// change of section or file.
IniSection::IniSection(const char* section, const char* file)
    : section_(section), file_(file ? file : IniSect_fileName()), id_(--g_idCounter) {}

HeapString IniSection::read(const char* key) const {
  return HeapString(ReadValue(section_.c_str(), key, file_.c_str()).c_str());
}

const char* IniSection::readShared(const char* key) const {
  return Share(ReadValue(section_.c_str(), key, file_.c_str()));
}

bool IniSection::write(const char* key, const char* value) const {
  const auto host = IniSect_hostFile(file_.c_str());
  return host && key && plat::ProfileWriteString(section_.c_str(), key, value, *host);
}

void IniSection::setSection(const char* text) {
  // Only the setters change the text to capitals; the constructor keeps the letters as given. Null
  // text gives an empty name.
  section_ = Capitals(text).c_str();
  id_ = --g_idCounter;
}

void IniSection::setFile(const char* text) {
  file_ = Capitals(text).c_str();
  id_ = --g_idCounter;
}

IniSection* IniSect_engineSection() {
  if (!g_engineSection) {
    g_engineSection = new IniSection(IniSect_sectionName(), IniSect_fileName());
    // This reference belongs to the static pointer and keeps the count above zero when other
    // holders let go. The scanner reports the pointer to the collector, and the flag keeps it from
    // being registered twice.
    g_engineSection->addRef();
    if (!g_scannerAdded) {
      MemPool::addRootScanner(&ScanEngineSection);
      g_scannerAdded = true;
    }
  }
  return g_engineSection;
}

void IniSect_resetForTesting() {
  g_commandLine.clear();
  g_fileName[0] = g_sectionName[0] = 0;
  g_shared[0] = 0;
  g_idCounter = 0;
  // The pointer is dropped without a release, and with the flag cleared the next use makes a new
  // record and registers the scanner again.
  g_engineSection = nullptr;
  g_scannerAdded = false;
}
