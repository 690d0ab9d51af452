// Writers of the text output's "UFI1" bitmap fonts, for tests, benchmarks
// and fuzz seeds. Bitmaps are given top row first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testkit {

// One glyph record: metrics and bitmap bytes as given.
struct UfiGlyph {
  std::uint16_t code = 0;
  std::uint8_t width = 0;
  std::uint8_t height = 0;
  std::int8_t left = 0;     // left bearing
  std::int8_t right = 0;    // right bearing
  std::int8_t descent = 0;  // bottom below the baseline
  std::string bitmap;
  // Written in place of the bitmap's size (for broken fonts).
  std::optional<std::uint32_t> length;
};

// A font: "OXUF1.0" and a zero byte, the glyph count (the records' number
// unless given), the size (baseline and line advance), the drawing mode, a
// zero byte, then the records.
std::string WriteUfiFont(std::uint8_t size, std::int8_t mode, const std::vector<UfiGlyph>& glyphs,
                         std::optional<std::uint16_t> count = std::nullopt);

// A bitmap from its parts: the level table and each row's code bytes; the
// row table is made from the rows' lengths.
std::string UfiBitmap(const std::vector<std::uint8_t>& levels, const std::vector<std::string>& rows);

// A bitmap of level indices (width x height, each below levels.size()):
// runs of one index as run codes, single pixels as one-byte codes.
std::string UfiLevelBitmap(const std::vector<std::uint8_t>& levels, std::int32_t width, std::int32_t height,
                           const std::vector<std::uint8_t>& indices);

// A bitmap of values 0-255 as they stand (coverage, or palette indices):
// zero runs through the level table {0}, every other value in literal runs.
std::string UfiValueBitmap(std::int32_t width, std::int32_t height, const std::vector<std::uint8_t>& values);

// A glyph of one level index everywhere (a filled box) in a font whose level
// table is `levels`.
UfiGlyph UfiBoxGlyph(std::uint16_t code, std::uint8_t width, std::uint8_t height, std::int8_t left,
                     std::int8_t right, std::int8_t descent, const std::vector<std::uint8_t>& levels,
                     std::uint8_t index);

}  // namespace testkit
