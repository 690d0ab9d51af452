#include "engine/runtime/names.h"

#include <string>
#include <utility>

#include "engine/foundation/errors.h"
#include "engine/runtime/progfiles.h"

std::uint16_t g_engineNameIdCounter = kFirstEngineNameId;

namespace {
NameTable g_names;
bool g_loaded = false;
std::uint16_t g_snapshot = 0;
}  // namespace

std::int16_t EngineNameIdCounter_take() {
  const std::int16_t id = std::int16_t(-std::int32_t(g_engineNameIdCounter));
  ++g_engineNameIdCounter;
  return id;
}

void Names_install(NameTable table) {
  g_names = std::move(table);
  g_loaded = true;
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

void Errors_FatalWithNameId(std::int16_t id) {
  // the name is looked up before the report starts: a name file that fails
  // gives its own error
  const std::string name = Names_NameOfId(id);
  Errors_Fatal(name.c_str());
}

void Errors_RaiseIdWithText(std::int16_t id, const char* detail) {
  const std::string name = Names_NameOfId(id);
  Errors_FatalWithDetail(name.c_str(), detail);
}

void Names_resetForTesting() {
  g_names = NameTable{};
  g_loaded = false;
  g_snapshot = 0;
  g_engineNameIdCounter = kFirstEngineNameId;
}
