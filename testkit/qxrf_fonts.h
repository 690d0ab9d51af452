// The engine's bitmap font files ("QXRF1.0"): a writer, and two makers on
// it: one-bit fonts (depth 2) from GNU Unifont's hex file, and multi-level
// fonts (depths 3 to 8) from glyphs FreeType rendered, their coverage
// quantised to the levels.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "testkit/freetype_fonts.h"

namespace testkit {

struct QxrfGlyph {
  std::uint16_t code = 0;
  std::uint8_t width = 0;
  std::uint8_t height = 0;
  std::uint8_t left = 0;
  std::uint8_t right = 0;
  std::int8_t descent = 0;
  std::uint8_t marker = 0;
  // height x width levels, top row first; for one-bit fonts 0 or 1.
  std::vector<std::uint8_t> pixels;
};

struct QxrfFont {
  std::uint8_t ascent = 0;
  std::uint8_t depth = 2;
  // Written as given: the codes should ascend.
  std::vector<QxrfGlyph> glyphs;
  const QxrfGlyph* Find(std::uint16_t code) const;
};

// The file's bytes. `count` overrides the glyph count written (the records
// written stay those of `glyphs`).
std::string QxrfFile(const QxrfFont& font, std::optional<std::uint16_t> count = std::nullopt);

// GNU Unifont as the unifont package installs it.
std::string UnifontHexPath();
// The level of one pixel of a Unifont hex bitmap (16 rows of 8 or 16
// columns, most significant bit first).
bool UnifontHexBit(const std::string& hex, int row, int column);
// A one-bit font of the characters' Unifont glyphs: each a full 16-row
// cell (ascent 14, descent 2), 8 or 16 columns, no bearings. Nothing (and
// why in *error) when the file cannot be read or a character is missing.
// `hexOut` receives each glyph's hex digits in the font's order when given.
std::optional<QxrfFont> UnifontFont(const std::u16string& chars, std::string* error,
                                    std::vector<std::string>* hexOut = nullptr);

// Coverage 0-255 as a level of a font of that depth: 0 to depth - 1,
// rounded to the nearest.
std::uint8_t QxrfLevel(std::uint8_t coverage, int depth);
// A multi-level font of that depth from rendered glyphs: the face's
// ascender as ascent, each glyph's rows and columns as rendered (negative
// bearings become 0), coverage quantised with QxrfLevel.
QxrfFont QxrfFromRendered(const RenderedFace& face, int depth);

}  // namespace testkit
