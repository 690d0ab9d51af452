// Small writers of BMP and TGA files with every field under the test's
// control, and a reader of PAM files (the reference decodings that other
// programs made of the test pictures).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace testkit {

struct BmpLayout {
  std::uint32_t info_size = 40;  // 40 or 108 as written; any other for refusals
  std::int32_t width = 0;
  std::int32_t height = 0;  // negative: rows stored top-down
  std::uint16_t bits = 24;
  std::uint32_t compression = 0;
  std::vector<std::uint32_t> palette;  // 0x00RRGGBB, written B, G, R, 0
  std::string rows;                    // the stored pixel bytes, padding included
  std::int64_t pixel_offset = -1;      // -1: right after the palette
};
std::string BuildBmp(const BmpLayout& layout);
// Row length of a BMP row in bytes.
std::int64_t BmpRowLength(int bits, std::int64_t width);

struct TgaLayout {
  std::uint8_t image_type = 2;
  std::uint16_t map_first = 0;
  std::uint16_t map_length = 0;
  std::uint8_t map_entry_bits = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint8_t depth = 24;
  std::uint8_t descriptor = 0;
  std::string id;
  std::string map;     // colour map bytes as stored
  std::string pixels;  // pixel bytes as stored (raw or run-length coded)
  // Developer tags; with any, or with footer set, the file gets a footer.
  std::vector<std::pair<std::uint16_t, std::string>> tags;
  bool footer = false;
};
std::string BuildTga(const TgaLayout& layout);

struct PamImage {
  int width = 0;
  int height = 0;
  int depth = 0;  // samples per pixel: 1 grey, 2 grey+alpha, 3 RGB, 4 RGBA
  std::vector<std::uint8_t> samples;
  // The pixel as ARGB (grey expanded; no alpha sample: opaque).
  std::uint32_t Argb(int x, int y) const;
};
bool ReadPam(const std::string& bytes, PamImage* out);

std::string ReadFileBytes(const std::string& path);

}  // namespace testkit
