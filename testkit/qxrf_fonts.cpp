/*
 * Makes bitmap fonts and writes them as QXRF bytes. UnifontFont reads glyphs from the Unifont hex
 * file and QxrfFromRendered converts a rendered face; both fill a QxrfFont with one value per
 * pixel, row by row, and glyphs in ascending code order. QxrfFile then serialises such a font, and
 * its depth decides whether pixels are packed as bits or stored as bytes.
 */
#include "testkit/qxrf_fonts.h"

#include <algorithm>
#include <fstream>
#include <map>

namespace testkit {

namespace {

void Put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

// With duplicate codes the first glyph wins. The pointer leads into `glyphs` and is valid only
// until that vector changes.
const QxrfGlyph* QxrfFont::Find(std::uint16_t code) const {
  for (const QxrfGlyph& g : glyphs)
    if (g.code == code) return &g;
  return nullptr;
}

std::string QxrfFile(const QxrfFont& font, std::optional<std::uint16_t> count) {
  std::string out("QXRF1.0", 8);  // with its zero
  // A given count replaces only this header field; all glyphs are still written, so the two can be
  // made to disagree.
  Put16(out, count.value_or(static_cast<std::uint16_t>(font.glyphs.size())));
  out.push_back(static_cast<char>(font.ascent));
  out.push_back(static_cast<char>(font.depth));
  out.push_back('\0');
  for (const QxrfGlyph& g : font.glyphs) {
    Put16(out, g.code);
    out.push_back(static_cast<char>(g.width));
    out.push_back(static_cast<char>(g.height));
    out.push_back(static_cast<char>(g.left));
    out.push_back(static_cast<char>(g.right));
    out.push_back(static_cast<char>(g.descent));
    out.push_back(static_cast<char>(g.marker));
    const std::size_t n = static_cast<std::size_t>(g.width) * g.height;
    if (font.depth == 2) {
      // Bits run on from row to row without padding: a 5 x 3 glyph takes 15 bits, so 2 bytes, and
      // its second row starts at bit 5. The first pixel is the top bit, and pixels the glyph lacks
      // stay 0.
      std::string bits((n + 7) / 8, '\0');
      for (std::size_t i = 0; i < n && i < g.pixels.size(); ++i)
        if (g.pixels[i]) bits[i / 8] = static_cast<char>(bits[i / 8] | (0x80 >> (i % 8)));
      out += bits;
    } else {
      for (std::size_t i = 0; i < n; ++i)
        out.push_back(static_cast<char>(i < g.pixels.size() ? g.pixels[i] : 0));
    }
  }
  return out;
}

std::string UnifontHexPath() { return "/usr/share/unifont/unifont.hex"; }

bool UnifontHexBit(const std::string& hex, int row, int column) {
  // 64 digits mean 16 columns at 4 digits a row, anything else 8 columns at 2. Row 2, column 5 of
  // a wide glyph is digit 9, mask 4. The index is not checked, so callers pass 32 or 64 digits.
  const int width = hex.size() == 64 ? 16 : 8;
  const int digitsPerRow = width / 4;
  const int digit = HexDigit(hex[static_cast<std::size_t>(row * digitsPerRow + column / 4)]);
  return digit >= 0 && (digit & (8 >> (column % 4))) != 0;
}

std::optional<QxrfFont> UnifontFont(const std::u16string& chars, std::string* error,
                                    std::vector<std::string>* hexOut) {
  std::ifstream in(UnifontHexPath());
  if (!in) {
    if (error) *error = "cannot read " + UnifontHexPath();
    return std::nullopt;
  }
  std::map<std::uint16_t, std::string> wanted;
  // The map drops repeated characters and sorts by code, so glyphs and hexOut do not follow the
  // order of `chars`.
  for (char16_t c : chars) wanted[static_cast<std::uint16_t>(c)];
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos || colon > 6) continue;
    const unsigned long code = std::stoul(line.substr(0, colon), nullptr, 16);
    // Glyph codes are 16 bits wide; without this the cast below would fold higher code points onto
    // wanted ones.
    if (code > 0xFFFF) continue;
    auto it = wanted.find(static_cast<std::uint16_t>(code));
    if (it != wanted.end()) it->second = line.substr(colon + 1);
  }
  QxrfFont font;
  // Ascent 14 and descent 2 add up to the 16 rows of each glyph.
  font.ascent = 14;
  font.depth = 2;
  for (const auto& [code, hex] : wanted) {
    // A character not found in the file still has its empty string and ends up here. One missing
    // glyph refuses the whole font, though hexOut may already hold earlier ones.
    if (hex.size() != 32 && hex.size() != 64) {
      if (error) *error = "no Unifont glyph for " + std::to_string(code);
      return std::nullopt;
    }
    QxrfGlyph g;
    g.code = code;
    g.width = hex.size() == 64 ? 16 : 8;
    g.height = 16;
    g.descent = 2;
    for (int r = 0; r < 16; ++r)
      for (int c = 0; c < g.width; ++c) g.pixels.push_back(UnifontHexBit(hex, r, c) ? 1 : 0);
    font.glyphs.push_back(std::move(g));
    if (hexOut) hexOut->push_back(hex);
  }
  return font;
}

std::uint8_t QxrfLevel(std::uint8_t coverage, int depth) {
  // Depth counts levels, so the highest is depth - 1, and depths under 2 act as 2. Adding 127
  // rounds to the nearest level: at depth 2, coverage 127 gives 0 and 128 gives 1.
  const int top = std::max(depth, 2) - 1;
  return static_cast<std::uint8_t>((coverage * top + 127) / 255);
}

QxrfFont QxrfFromRendered(const RenderedFace& face, int depth) {
  QxrfFont font;
  font.ascent = static_cast<std::uint8_t>(std::clamp(face.ascender, 0, 255));
  font.depth = static_cast<std::uint8_t>(depth);
  // Pointers are sorted because the face is const, and this avoids copying the glyphs.
  std::vector<const RenderedGlyph*> order;
  for (const RenderedGlyph& g : face.glyphs) order.push_back(&g);
  std::sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->code < b->code; });
  for (const RenderedGlyph* r : order) {
    QxrfGlyph g;
    g.code = static_cast<std::uint16_t>(r->code);
    g.width = static_cast<std::uint8_t>(std::clamp(r->width, 0, 255));
    g.height = static_cast<std::uint8_t>(std::clamp(r->rows, 0, 255));
    g.left = static_cast<std::uint8_t>(std::clamp(r->left, 0, 255));
    // What is left of the advance after the clamped left margin and width: 10 - 1 - 7 gives 2. A
    // glyph wider than its advance gets 0.
    g.right = static_cast<std::uint8_t>(std::clamp(r->advance - g.left - g.width, 0, 255));
    // Rows below the baseline: 12 rows with top 9 give 3. It is signed, as a glyph wholly above
    // the baseline goes negative: 2 rows with top 8 give -6.
    g.descent = static_cast<std::int8_t>(std::clamp(r->rows - r->top, -128, 127));
    for (int y = 0; y < g.height; ++y)
      for (int x = 0; x < g.width; ++x)
        g.pixels.push_back(QxrfLevel(r->coverage[static_cast<std::size_t>(y * r->width + x)], depth));
    font.glyphs.push_back(std::move(g));
  }
  return font;
}

}  // namespace testkit
