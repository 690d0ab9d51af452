#include "engine/runtime/names.h"

#include <cstdlib>
#include <string>
#include <unordered_map>
#include <utility>

#include "engine/foundation/errors.h"
#include "engine/foundation/settings.h"
#include "engine/runtime/namegen.h"
#include "engine/runtime/progfiles.h"

std::uint16_t g_engineNameIdCounter = kFirstEngineNameId;

namespace {
NameTable g_names;
bool g_loaded = false;
std::uint16_t g_snapshot = 0;
// Text -> index + 1; built on the first look-up by text.
std::unordered_map<std::string, std::int32_t> g_ids;
bool g_idsBuilt = false;

std::size_t IdTableCapacity() {
  const char* setting = IniSect_read("ANameTable");
  const long n = setting ? std::strtol(setting, nullptr, 10) : 0;
  return n > 0 ? std::size_t(n) : 5002;
}

void BuildIds() {
  if (g_names.texts.size() > IdTableCapacity() || g_names.texts.size() > 32768)
    Errors_Fatal("The name table is too small for the names of the program");
  g_ids.clear();
  g_ids.reserve(g_names.texts.size());
  for (std::size_t k = 0; k < g_names.texts.size(); ++k) g_ids.emplace(g_names.texts[k], std::int32_t(k + 1));
  g_idsBuilt = true;
}
}  // namespace

std::int16_t EngineNameIdCounter_take() {
  const std::int16_t id = std::int16_t(-std::int32_t(g_engineNameIdCounter));
  ++g_engineNameIdCounter;
  return id;
}

void Names_install(NameTable table) {
  g_names = std::move(table);
  g_loaded = true;
  g_idsBuilt = false;
  g_ids.clear();
}

std::int16_t Names_IdOfName(const char* text) {
  if (!text) return 0;
  if (!g_loaded) Startup_ReadNameFile(0);
  if (!g_idsBuilt) BuildIds();
  const auto found = g_ids.find(text);
  if (found == g_ids.end()) return 0;
  return std::int16_t(-(found->second - 1));
}

bool Names_loaded() { return g_loaded; }

const char* Names_NameOfId(std::int16_t id) {
  if (!g_loaded) Startup_ReadNameFile(id);
  const std::int32_t k = -std::int32_t(id);
  if (k < 0 || std::size_t(k) >= g_names.texts.size()) Errors_Fatal("DFWF6: Debug file has wrong format");
  return g_names.texts[std::size_t(k)].c_str();
}

void Names_SnapshotCounter() { g_snapshot = g_engineNameIdCounter; }
std::uint16_t Names_counterSnapshot() { return g_snapshot; }

namespace {

// The text of an error's id; the name file is looked up before the report
// starts (a name file that fails gives its own error). A damaged file may
// leave the text empty: the user still reads which error it was.
std::string ErrorTextOfId(std::int16_t id) {
  std::string name = Names_NameOfId(id);
  if (name.empty())
    name = "Error msg#" + std::to_string(-std::int32_t(id)) + " (the program's name file gives it no text)";
  return name;
}

}  // namespace

void Errors_FatalWithNameId(std::int16_t id) {
  const std::string name = ErrorTextOfId(id);
  Errors_Fatal(name.c_str());
}

void Errors_RaiseIdWithText(std::int16_t id, const char* detail, const std::string& terminalWords) {
  const std::string name = ErrorTextOfId(id);
  Errors_FatalWithDetail(name.c_str(), detail, terminalWords);
}

void Names_resetForTesting() {
  // answers remembered for the old names are forgotten with them
  NameCache_changed();
  g_names = NameTable{};
  g_loaded = false;
  g_ids.clear();
  g_idsBuilt = false;
  g_snapshot = 0;
  g_engineNameIdCounter = kFirstEngineNameId;
}
