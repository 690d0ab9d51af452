// Writers of the script plug-in's resources: "EVNT" event tables and "VARI"
// script variables, as a library section would hold them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace testkit {

struct EventEntryDesc {
  std::int32_t script;
  std::int32_t match;  // 0: a default entry
};

// An "EVNT" table: 16 bytes of zero, the argument flags, the entries.
std::string WriteEventTable(const std::vector<std::int32_t>& flags,
                            const std::vector<EventEntryDesc>& entries);

// A "VARI" table: 4 bytes of zero, kind, count, offset of the first slot.
std::string WriteScriptVariables(std::int32_t kind, std::int32_t count, std::int32_t offset);

// Appends a little-endian int32.
void PutInt32(std::string& out, std::int32_t v);

}  // namespace testkit
