// Font files from outside: a read must end in a known result; a font that
// reads finds each of its glyphs by code, measures them, and draws every
// glyph into a small picture at places inside, across and beyond its edges.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "engine/display/pict.h"
#include "engine/scene/font.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  RefPtr<FontData> font(new FontData);
  const int result = FontData_parse(*font, in);
  if (result != kFontLoaded) {
    if ((result != kFontInvalid && result != kFontNoMemory) || font->hasGlyphs()) std::abort();
    return 0;
  }
  if (!font->hasGlyphs() || font->widestGlyph() < 0 || font->deepestGlyph() < 0) std::abort();
  RefPtr<Pict> pict(new Pict(24, 20));
  const std::uint8_t indexes[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  const PictPoint places[] = {{2, 2}, {-5, -7}, {20, 15}, {-300, 3}, {3, 300}};
  for (std::size_t i = 0; i < font->glyphCount(); ++i) {
    const FontGlyph& g = font->glyph(i);
    if (font->findGlyph(g.code) != &g) std::abort();
    const std::uint16_t text[2] = {g.code, 0};
    // code 0 ends a text: it measures nothing
    if (font->measure(text, 2, nullptr) != (g.code ? g.advance() : 0)) std::abort();
    for (const PictPoint at : places) {
      if (font->oneBit())
        Glyph_draw1Bit(*pict, &g, at, 1);
      else
        Glyph_draw8Bit(*pict, &g, at, indexes);
    }
  }
  return 0;
}
