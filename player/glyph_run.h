// The glyphs of a laid-out text, and their drawing into 32-bit ARGB pixels.
// The text module lays a text out into a GlyphRun (each glyph's cell in the
// target and the ink it is drawn with), then draws the run. There are two
// drawings, with the same pixels: the plain one decodes every glyph afresh
// and treats each pixel on its own; the fast one takes the values the font
// keeps decoded and blends a row four pixels at a time.
//
// A glyph's values: in a font of drawing mode 2 or more, coverage 0-255 of
// the ink's foreground colour; below that, palette indices (0 transparent).
// A mode-2 font whose glyph has two levels draws them as 0 and 255; a
// mode -3 font drawn with explicit colours draws its first two levels as
// colour 1 and colour 2.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "player/ufi_font.h"

// What a glyph is drawn with.
struct GlyphInk {
  std::uint32_t foreground = 0;  // the colour of coverage
  std::uint32_t colour1 = 0;
  std::uint32_t colour2 = 0;
  bool explicit_colours = false;
  bool operator==(const GlyphInk&) const = default;
};

// One glyph of a run: its cell's top-left corner in the target (the cell may
// lie partly or wholly outside) and its ink.
struct PlacedGlyph {
  const CUfiFont* font = nullptr;
  const CUfiFont::Glyph* glyph = nullptr;
  std::int64_t left = 0;
  std::int64_t top = 0;
  std::uint32_t ink = 0;  // index into the run's inks
};

// The glyphs in drawing order. The fonts must stay while the run is drawn.
class GlyphRun {
 public:
  void Clear() {
    glyphs_.clear();
    inks_.clear();
  }
  // Glyphs without pixels are left out.
  void Add(const CUfiFont& font, const CUfiFont::Glyph& glyph, std::int64_t left, std::int64_t top,
           const GlyphInk& ink);
  std::size_t Size() const { return glyphs_.size(); }
  const std::vector<PlacedGlyph>& Glyphs() const { return glyphs_; }
  const std::vector<GlyphInk>& Inks() const { return inks_; }

 private:
  std::vector<PlacedGlyph> glyphs_;
  std::vector<GlyphInk> inks_;
};

// Rows of pixels; pitch in bytes.
struct GlyphTarget {
  std::uint32_t* pixels = nullptr;
  std::ptrdiff_t pitch = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// The coverage blend of one pixel: coverage y (0-255) of colour f over dst.
std::uint32_t BlendCoverage(std::uint32_t dst, std::uint32_t f, std::uint32_t y);

// Draws runs of glyphs, keeping its buffers from one run to the next.
class GlyphRunDrawer {
 public:
  // `palette` (entries 0-255 as ARGB) colours palette values; null draws
  // every palette colour as 0. It must outlive the drawer.
  explicit GlyphRunDrawer(const std::array<std::uint32_t, 256>* palette) : palette_(palette) {}

  // The reference: each glyph decoded afresh, each pixel on its own.
  void DrawPlain(const GlyphRun& run, const GlyphTarget& target);
  // The same pixels from the values the fonts keep, rows at a time.
  void Draw(const GlyphRun& run, const GlyphTarget& target);

 private:
  std::uint32_t PaletteColour(std::uint32_t index) const { return palette_ ? (*palette_)[index & 0xFF] : 0; }
  // The level values of a glyph as an ink of a font wants them; true when
  // the glyph's first two levels become colours 1 and 2.
  static bool Levels(const CUfiFont& font, const CUfiFont::Glyph& g, const GlyphInk& ink,
                     std::array<std::uint8_t, 256>* levels);
  std::uint8_t* Scratch();

  const std::array<std::uint32_t, 256>* palette_;
  std::vector<std::uint8_t> values_;  // one decoded glyph and the slack after it
};
