// Tiled-bitmap files (".TIL"): a tile count, one line per tile naming a
// picture file and its rectangle in pixels (x0 y0 x1 y1, y upward), and
// an optional palette line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testkit {

struct TilLine {
  std::string file;
  std::int64_t x0, y0, x1, y1;
};

// The file's text. `count` overrides the tile count written on the first
// line (to write files whose count disagrees with their lines).
std::string TilFileText(const std::vector<TilLine>& tiles,
                        const std::optional<std::string>& palette = std::nullopt,
                        std::optional<std::int64_t> count = std::nullopt);

}  // namespace testkit
