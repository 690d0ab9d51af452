/*
 * Turns 8-bit index pictures into colour PNG files, and saves a pair of them only when a
 * comparison finds a difference. Rows are fetched one at a time through the callbacks, so a
 * picture need not lie in one block of memory.
 */
#include "testkit/indexed_png.h"

#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/window.h"

namespace testkit {

bool WriteIndexedPng(const std::string& path, int width, int height, const IndexedRows& rows) {
  if (width <= 0 || height <= 0) return false;
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
  std::uint8_t* out = rgb.data();
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = rows(y);
    for (int x = 0; x < width; ++x) {
      // Odd multipliers permute the 256 byte values, so no two indices share a colour: index 1
      // gives 97, 99, 231 and index 2 gives 194, 158, 126.
      const unsigned i = row[x];
      // multipliers odd and apart, so 1, 2, 3 ... come out unlike each other
      *out++ = static_cast<std::uint8_t>(i * 97u);
      *out++ = static_cast<std::uint8_t>(i * 59u + 40u);
      *out++ = static_cast<std::uint8_t>(i * 151u + 80u);
    }
  }
  return plat::WriteRgbPng(path, width, height, rgb);
}

std::string SaveIfDifferent(const std::string& folder, const std::string& name, int width, int height,
                            const IndexedRows& got, const IndexedRows& want) {
  bool same = true;
  for (int y = 0; y < height && same; ++y)
    same = std::memcmp(got(y), want(y), static_cast<std::size_t>(width > 0 ? width : 0)) == 0;
  // A picture without rows or columns compares as the same, so nothing is written for it.
  if (same) return "";
  const std::string base = (std::filesystem::path(folder) / name).string();
  const std::string got_path = base + "-got.png";
  const std::string want_path = base + "-want.png";
  const bool written =
      WriteIndexedPng(got_path, width, height, got) && WriteIndexedPng(want_path, width, height, want);
  return written ? "pictures written to " + got_path + " and " + want_path
                 : "the pictures could not be written";
}

}  // namespace testkit
