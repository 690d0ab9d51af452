// Test fonts from a real typeface: glyphs rendered by FreeType (hinted,
// 8-bit anti-aliased) and their "UFI1" fonts. Built into kf_testkit_fonts,
// which only tests, benchmarks and generators link.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testkit {

struct RenderedGlyph {
  char16_t code = 0;
  std::int32_t width = 0;              // pixels
  std::int32_t rows = 0;               // pixels
  std::int32_t left = 0;               // from the pen to the first column
  std::int32_t top = 0;                // from the baseline up to the first row
  std::int32_t advance = 0;            // whole pixels
  std::vector<std::uint8_t> coverage;  // rows x width, top row first
};

struct RenderedFace {
  std::int32_t ascender = 0;  // whole pixels above the baseline
  std::vector<RenderedGlyph> glyphs;
  const RenderedGlyph* Find(char16_t code) const;
};

// DejaVu Sans as the fonts-dejavu-core package installs it.
std::string DejaVuSansPath();

// The glyphs of `chars` at a pixel size; nothing (and why in *error) when
// the face cannot be read or a glyph cannot be rendered.
std::optional<RenderedFace> RenderGlyphs(const std::string& path, std::int32_t pixel_size,
                                         const std::u16string& chars, std::string* error);

// The rendered glyphs as a coverage font of that drawing mode (2 or more):
// size = the ascender, each glyph's coverage stored exactly.
std::string UfiFromRendered(const RenderedFace& face, std::int8_t mode);

// The same with each coverage value mapped through `value` first, stored as
// values, or as indices into `levels` when that is not empty.
std::string UfiFromRendered(const RenderedFace& face, std::int8_t mode,
                            const std::function<std::uint8_t(std::uint8_t)>& value,
                            const std::vector<std::uint8_t>& levels = {});

}  // namespace testkit
