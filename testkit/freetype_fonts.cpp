/*
 * Glyphs of a font file are rendered with FreeType into plain RenderedGlyph records, and these are
 * then turned into the bytes of a UFI font. The records own copies of the pixels, so the second
 * step needs neither the library nor the face. The two steps meet only in RenderedFace, whose
 * ascender becomes the font's size.
 */
#include "testkit/freetype_fonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include "testkit/ufi_fonts.h"

namespace testkit {

const RenderedGlyph* RenderedFace::Find(char16_t code) const {
  for (const RenderedGlyph& g : glyphs)
    if (g.code == code) return &g;
  return nullptr;
}

std::string DejaVuSansPath() { return "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"; }

std::optional<RenderedFace> RenderGlyphs(const std::string& path, std::int32_t pixel_size,
                                         const std::u16string& chars, std::string* error) {
  FT_Library lib = nullptr;
  if (FT_Init_FreeType(&lib) != 0) {
    *error = "FreeType does not start";
    return std::nullopt;
  }
  FT_Face face = nullptr;
  std::optional<RenderedFace> out;
  if (FT_New_Face(lib, path.c_str(), 0, &face) != 0) {
    *error = "cannot read " + path;
  } else if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixel_size)) != 0) {
    *error = "no such size";
  } else {
    RenderedFace r;
    // FreeType counts in 64ths of a pixel; the ascender is rounded up, so 900 (14.06 pixels) gives
    // 15.
    r.ascender = static_cast<std::int32_t>((face->size->metrics.ascender + 63) >> 6);
    out = r;
    for (char16_t c : chars) {
      // A character the face lacks does not fail here: FreeType renders glyph 0 in its place.
      if (FT_Load_Char(face, c, FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL) != 0 ||
          face->glyph->bitmap.pixel_mode != FT_PIXEL_MODE_GRAY) {
        *error = "cannot render a glyph";
        // Drops the glyphs made so far, so a caller never gets a partial face.
        out.reset();
        break;
      }
      const FT_GlyphSlot slot = face->glyph;
      RenderedGlyph g;
      g.code = c;
      g.width = static_cast<std::int32_t>(slot->bitmap.width);
      g.rows = static_cast<std::int32_t>(slot->bitmap.rows);
      g.left = slot->bitmap_left;
      g.top = slot->bitmap_top;
      // Rounded to the nearest pixel: 600 (9.375 pixels) gives 9.
      g.advance = static_cast<std::int32_t>((slot->advance.x + 32) >> 6);
      for (std::int32_t y = 0; y < g.rows; ++y) {
        // Rows lie pitch bytes apart, which can be more than the width; copying row by row leaves
        // out the padding.
        const unsigned char* row = slot->bitmap.buffer + static_cast<std::ptrdiff_t>(y) * slot->bitmap.pitch;
        g.coverage.insert(g.coverage.end(), row, row + g.width);
      }
      out->glyphs.push_back(std::move(g));
    }
  }
  // The face belongs to the library and so goes first; it is null when the file could not be
  // opened.
  if (face) FT_Done_Face(face);
  FT_Done_FreeType(lib);
  return out;
}

std::string UfiFromRendered(const RenderedFace& face, std::int8_t mode) {
  return UfiFromRendered(face, mode, [](std::uint8_t x) { return x; });
}

std::string UfiFromRendered(const RenderedFace& face, std::int8_t mode,
                            const std::function<std::uint8_t(std::uint8_t)>& value,
                            const std::vector<std::uint8_t>& levels) {
  std::vector<UfiGlyph> glyphs;
  for (const RenderedGlyph& r : face.glyphs) {
    UfiGlyph g;
    g.code = r.code;
    g.width = static_cast<std::uint8_t>(r.width);
    g.height = static_cast<std::uint8_t>(r.rows);
    g.left = static_cast<std::int8_t>(r.left);
    // The space left after the bitmap: advance 9, width 7 and left 1 give 1; it is negative when
    // the glyph reaches past its advance.
    g.right = static_cast<std::int8_t>(r.advance - r.width - r.left);
    // Rows below the baseline: 12 rows with top 9 give 3.
    g.descent = static_cast<std::int8_t>(r.rows - r.top);
    std::vector<std::uint8_t> v = r.coverage;
    for (auto& x : v) x = value(x);
    g.bitmap =
        levels.empty() ? UfiValueBitmap(r.width, r.rows, v) : UfiLevelBitmap(levels, r.width, r.rows, v);
    glyphs.push_back(std::move(g));
  }
  return WriteUfiFont(static_cast<std::uint8_t>(face.ascender), mode, glyphs);
}

}  // namespace testkit
