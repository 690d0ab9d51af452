// A label file, read whole.
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/scene/globegeo.h"

// Sums the name length and colour of each parsed label and lets the return value depend on the
// sum, so the reads count.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto labels = GlobeLabels_parse(std::span<const std::uint8_t>(data, size));
  std::size_t total = 0;
  for (const GlobeLabel& l : labels) total += l.name.size() + static_cast<std::size_t>(l.colour);
  return total == static_cast<std::size_t>(-1) ? 1 : 0;
}
