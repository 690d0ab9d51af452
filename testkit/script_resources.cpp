/*
 * Builds the two resource layouts as byte strings, with PutInt32 giving the same byte order on any
 * host.
 */
#include "testkit/script_resources.h"

namespace testkit {

void PutInt32(std::string& out, std::int32_t v) {
  // Shifting an unsigned copy keeps negative values well defined.
  const auto u = static_cast<std::uint32_t>(v);
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((u >> shift) & 0xFF));
}

std::string WriteEventTable(const std::vector<std::int32_t>& flags,
                            const std::vector<EventEntryDesc>& entries) {
  // Each list is preceded by its count: two flags and one entry take 16 + 4 + 8 + 4 + 8 = 40
  // bytes.
  std::string out(16, '\0');
  PutInt32(out, static_cast<std::int32_t>(flags.size()));
  for (std::int32_t f : flags) PutInt32(out, f);
  PutInt32(out, static_cast<std::int32_t>(entries.size()));
  for (const auto& e : entries) {
    PutInt32(out, e.script);
    PutInt32(out, e.match);
  }
  return out;
}

std::string WriteScriptVariables(std::int32_t kind, std::int32_t count, std::int32_t offset) {
  std::string out(4, '\0');
  PutInt32(out, kind);
  PutInt32(out, count);
  PutInt32(out, offset);
  return out;
}

}  // namespace testkit
