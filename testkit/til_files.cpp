/*
 * Builds a tile list's text in memory, ending each line with CR LF.
 */
#include "testkit/til_files.h"

namespace testkit {

std::string TilFileText(const std::vector<TilLine>& tiles, const std::optional<std::string>& palette,
                        std::optional<std::int64_t> count) {
  // Without an override the count is the number of tiles, so an empty list starts with "0".
  std::string out = std::to_string(count.value_or(static_cast<std::int64_t>(tiles.size()))) + "\r\n";
  for (const TilLine& t : tiles)
    out += t.file + " " + std::to_string(t.x0) + " " + std::to_string(t.y0) + " " + std::to_string(t.x1) +
           " " + std::to_string(t.y1) + "\r\n";
  if (palette) out += *palette + "\r\n";
  return out;
}

}  // namespace testkit
