// Tiled-bitmap files from outside: the input is the text of a ".TIL" file.
// A read must end in a known result; a file that reads has tiles of no
// negative extent whose corners still fit 24.8 coordinates, and its tile
// lines written out again read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/display/bitmap_value.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TilContents c;
  const TilStatus s = Til_parse(std::string_view(reinterpret_cast<const char*>(data), size), &c);
  if (s == TilStatus::kBadHeader || s == TilStatus::kBadPalette) return 0;
  if (s != TilStatus::kOk) std::abort();
  constexpr std::int64_t kLimit = std::int64_t{1} << 23;
  std::string again = std::to_string(c.tiles.size()) + "\n";
  for (const TilTile& t : c.tiles) {
    if (t.width < 0 || t.height < 0 || t.file.empty()) std::abort();
    if (t.x <= -kLimit || t.x >= kLimit || t.y <= -kLimit || t.y >= kLimit) std::abort();
    if (t.width >= kLimit || t.height >= kLimit) std::abort();
    again += t.file + " " + std::to_string(t.x) + " " + std::to_string(t.y) + " " +
             std::to_string(std::int64_t{t.x} + t.width) + " " +
             std::to_string(std::int64_t{t.y} + t.height) + "\n";
  }
  TilContents back;
  if (Til_parse(again, &back) != TilStatus::kOk || back.tiles.size() != c.tiles.size()) std::abort();
  for (std::size_t i = 0; i < c.tiles.size(); ++i) {
    const TilTile& a = c.tiles[i];
    const TilTile& b = back.tiles[i];
    if (a.file != b.file || a.x != b.x || a.y != b.y || a.width != b.width || a.height != b.height)
      std::abort();
  }
  return 0;
}
