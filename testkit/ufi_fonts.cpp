/*
 * Serialises bitmap fonts into byte strings, with multi-byte numbers in little-endian order. The
 * two pixel encoders turn each row into codes on its own, so no run crosses a row end, and pass
 * the rows to UfiBitmap, which adds the level and row tables. The resulting bytes go into a
 * glyph's bitmap, which WriteUfiFont copies unchanged behind the glyph's metrics.
 */
#include "testkit/ufi_fonts.h"

#include "platform/le_bytes.h"

namespace testkit {

std::string WriteUfiFont(std::uint8_t size, std::int8_t mode, const std::vector<UfiGlyph>& glyphs,
                         std::optional<std::uint16_t> count) {
  std::string out("OXUF1.0", 7);
  out.push_back('\0');
  le::Append16(out, count ? *count : static_cast<std::uint16_t>(glyphs.size()));
  out.push_back(static_cast<char>(size));
  out.push_back(static_cast<char>(mode));
  out.push_back('\0');
  for (const UfiGlyph& g : glyphs) {
    le::Append16(out, g.code);
    out.push_back(static_cast<char>(g.width));
    out.push_back(static_cast<char>(g.height));
    out.push_back(static_cast<char>(g.left));
    out.push_back(static_cast<char>(g.right));
    out.push_back(static_cast<char>(g.descent));
    out.push_back('\0');
    // An override changes only the stored number; the bitmap is still appended whole.
    le::Append32(out, g.length ? *g.length : static_cast<std::uint32_t>(g.bitmap.size()));
    out += g.bitmap;
  }
  return out;
}

std::string UfiBitmap(const std::vector<std::uint8_t>& levels, const std::vector<std::string>& rows) {
  std::string out;
  out.push_back(static_cast<char>(levels.size()));
  for (std::uint8_t v : levels) out.push_back(static_cast<char>(v));
  // The row table's size is in bytes, two for each row, and its entries are lengths, not offsets:
  // rows of 3 and 5 code bytes give 4, 3, 5.
  le::Append16(out, static_cast<std::uint32_t>(2 * rows.size()));
  for (const std::string& r : rows) le::Append16(out, static_cast<std::uint32_t>(r.size()));
  for (const std::string& r : rows) out += r;
  return out;
}

std::string UfiLevelBitmap(const std::vector<std::uint8_t>& levels, std::int32_t width, std::int32_t height,
                           const std::vector<std::uint8_t>& indices) {
  std::vector<std::string> rows;
  for (std::int32_t y = 0; y < height; ++y) {
    std::string codes;
    // The input must hold width times height entries, as rows are addressed without a bounds
    // check.
    const std::uint8_t* row = indices.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
    for (std::int32_t x = 0; x < width;) {
      // A run's length is stored in one byte, hence the limit of 255: 300 equal pixels become runs
      // of 255 and 45.
      std::int32_t run = 1;
      while (x + run < width && row[x + run] == row[x] && run < 255) ++run;
      // The high bit marks a run and leaves seven bits for the index, so the row 5 5 5 2 becomes
      // 0x85 3 2.
      if (run == 1) {
        codes.push_back(static_cast<char>(row[x] & 0x7F));
      } else {
        codes.push_back(static_cast<char>(0x80 | (row[x] & 0x7F)));
        codes.push_back(static_cast<char>(run));
      }
      x += run;
    }
    rows.push_back(codes);
  }
  return UfiBitmap(levels, rows);
}

std::string UfiValueBitmap(std::int32_t width, std::int32_t height, const std::vector<std::uint8_t>& values) {
  std::vector<std::string> rows;
  for (std::int32_t y = 0; y < height; ++y) {
    std::string codes;
    const std::uint8_t* row = values.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
    for (std::int32_t x = 0; x < width;) {
      std::int32_t run = 1;
      // Runs split where zero meets non-zero, not where values differ: 0 0 7 9 becomes 0x80 2,
      // then 0xFF 2 7 9.
      const bool zero = row[x] == 0;
      while (x + run < width && (row[x + run] == 0) == zero && run < 255) ++run;
      if (zero) {
        codes.push_back(static_cast<char>(0x80));  // level 0 is the value 0
        codes.push_back(static_cast<char>(run));
      } else {
        codes.push_back(static_cast<char>(0xFF));
        codes.push_back(static_cast<char>(run));
        codes.append(reinterpret_cast<const char*>(row + x), static_cast<std::size_t>(run));
      }
      x += run;
    }
    rows.push_back(codes);
  }
  return UfiBitmap({0}, rows);
}

UfiGlyph UfiBoxGlyph(std::uint16_t code, std::uint8_t width, std::uint8_t height, std::int8_t left,
                     std::int8_t right, std::int8_t descent, const std::vector<std::uint8_t>& levels,
                     std::uint8_t index) {
  UfiGlyph g;
  g.code = code;
  g.width = width;
  g.height = height;
  g.left = left;
  g.right = right;
  g.descent = descent;
  // Each row encodes alike; a box 3 wide with index 1 has rows of 0x81 3.
  g.bitmap = UfiLevelBitmap(levels, width, height,
                            std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height, index));
  return g;
}

}  // namespace testkit
