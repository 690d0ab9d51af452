// Link maps from outside: the input is the text of a map. Reading it must
// give a known status, and a map that reads must hold sorted symbols whose
// functions end inside their own code.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/foundation/linkmap.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  LinkMap map;
  const LinkMapStatus status =
      LinkMap_parse(std::string_view(reinterpret_cast<const char*>(data), size), &map);
  if (status != LinkMapStatus::kOk) {
    if (!map.symbols.empty() && status == LinkMapStatus::kNotAMap) std::abort();
    return 0;
  }
  for (std::size_t i = 0; i < map.symbols.size(); ++i) {
    const LinkMapSymbol& s = map.symbols[i];
    if (i > 0 && map.symbols[i - 1].address > s.address) std::abort();
    if (s.function && s.end < s.address) std::abort();
    if (s.name.size() > kLinkMapMaxName) std::abort();
  }
  return 0;
}
