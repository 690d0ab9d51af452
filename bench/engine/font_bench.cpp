// 10 000 glyphs of a one-bit font (made from Unifont) and of a multi-level
// font (DejaVu Sans at 16 pixels, eight levels) found by code and drawn into
// a 640 x 480 picture, line after line, beside FreeType's small-bitmap
// cache looking up the same characters of DejaVu Sans (mono and grey) and
// copying their set pixels into a 640 x 480 buffer, in the same run.
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_CACHE_H

#include "bench/engine/anchor_ratio.h"
#include "engine/display/pict.h"
#include "engine/scene/font.h"
#include "testkit/freetype_fonts.h"
#include "testkit/qxrf_fonts.h"

namespace {

constexpr int kGlyphs = 10000;
constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kPixelSize = 16;
// Latin and Hebrew: both fonts have all of them.
const std::u16string kChars =
    u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789.,;:!?()"
    u"\u05D0\u05D1\u05D2\u05D3\u05D4\u05D5\u05D6\u05D7\u05D8\u05D9\u05DB\u05DC\u05DE\u05E0\u05E1\u05E2\u05E4"
    u"\u05E6\u05E7\u05E8\u05E9\u05EA";

std::vector<std::uint16_t> Text() {
  std::vector<std::uint16_t> text;
  for (int i = 0; i < kGlyphs; ++i) text.push_back(kChars[static_cast<std::size_t>(i * 7) % kChars.size()]);
  return text;
}

RefPtr<FontData> Parse(const std::string& bytes) {
  RefPtr<FontData> data(new FontData);
  std::istringstream in(bytes);
  if (FontData_parse(*data, in) != kFontLoaded) return {};
  return data;
}

// FreeType's cache over DejaVu Sans.
struct FreeTypeCache {
  FT_Library library = nullptr;
  FTC_Manager manager = nullptr;
  FTC_SBitCache sbits = nullptr;
  FTC_CMapCache cmaps = nullptr;
  std::string path = testkit::DejaVuSansPath();

  static FT_Error OpenFace(FTC_FaceID id, FT_Library library, FT_Pointer, FT_Face* face) {
    return FT_New_Face(library, static_cast<const char*>(id), 0, face);
  }
  FreeTypeCache() {
    if (FT_Init_FreeType(&library) != 0) return;
    if (FTC_Manager_New(library, 0, 0, 0, &OpenFace, nullptr, &manager) != 0) return;
    FTC_SBitCache_New(manager, &sbits);
    FTC_CMapCache_New(manager, &cmaps);
  }
  ~FreeTypeCache() {
    for (FTC_Node node : held) FTC_Node_Unref(node, manager);
    if (manager) FTC_Manager_Done(manager);
    if (library) FT_Done_FreeType(library);
  }
  bool ok() const { return sbits && cmaps; }
  FTC_FaceID face() { return const_cast<char*>(path.c_str()); }
  FTC_ImageTypeRec type(bool mono) {
    FTC_ImageTypeRec t;
    t.face_id = face();
    t.width = 0;
    t.height = kPixelSize;
    t.flags = FT_LOAD_RENDER | (mono ? FT_LOAD_TARGET_MONO : FT_LOAD_DEFAULT);
    return t;
  }
  // Looks every character up once and keeps its node, so that the timed
  // passes find them all in the cache (unheld nodes may be dropped on any
  // later call).
  void warm(bool mono, const std::vector<std::uint16_t>& text) {
    FTC_ImageTypeRec t = type(mono);
    for (const std::uint16_t code : text) {
      const FT_UInt index = FTC_CMapCache_Lookup(cmaps, face(), -1, code);
      FTC_SBit sbit = nullptr;
      FTC_Node node = nullptr;
      if (FTC_SBitCache_Lookup(sbits, &t, index, &sbit, &node) == 0 && node) held.push_back(node);
    }
  }
  std::vector<FTC_Node> held;
};

// Looks each character up in the cache and copies its set pixels, line
// after line as the glyphs are drawn.
void FreeTypeDraw(FreeTypeCache& ft, bool mono, const std::vector<std::uint16_t>& text,
                  std::vector<std::uint8_t>& screen) {
  FTC_ImageTypeRec type = ft.type(mono);
  int x = 0, y = kPixelSize;
  for (const std::uint16_t code : text) {
    const FT_UInt index = FTC_CMapCache_Lookup(ft.cmaps, ft.face(), -1, code);
    FTC_SBit sbit = nullptr;
    if (FTC_SBitCache_Lookup(ft.sbits, &type, index, &sbit, nullptr) != 0 || !sbit) continue;
    if (x + sbit->xadvance >= kWidth) {
      x = 0;
      y = y + kPixelSize >= kHeight ? kPixelSize : y + kPixelSize;
    }
    const int left = x + sbit->left, top = y - sbit->top;
    for (int r = 0; r < sbit->height; ++r) {
      const int row = top + r;
      if (row < 0 || row >= kHeight) continue;
      const std::uint8_t* in = sbit->buffer + r * sbit->pitch;
      std::uint8_t* out = screen.data() + row * kWidth;
      for (int c = 0; c < sbit->width; ++c) {
        const int col = left + c;
        if (col < 0 || col >= kWidth) continue;
        const bool set = mono ? (in[c >> 3] & (0x80 >> (c & 7))) != 0 : in[c] != 0;
        if (set) out[col] = mono ? 1 : static_cast<std::uint8_t>(in[c] >> 5);
      }
    }
    x += sbit->xadvance;
  }
}

// Finds and draws each character, line after line.
void OursDraw(const FontData& font, const std::vector<std::uint16_t>& text, Pict& pict) {
  static const std::uint8_t kIndexes[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  const std::int32_t line = font.lineHeight();
  std::int32_t x = 0, y = font.ascent();
  for (const std::uint16_t code : text) {
    const FontGlyph* g = font.findGlyph(code);
    if (!g) continue;
    if (x + g->advance() >= kWidth) {
      x = 0;
      y = y + line >= kHeight ? font.ascent() : y + line;
    }
    const PictPoint at = Glyph_topLeft(*g, {x, y});
    if (font.oneBit())
      Glyph_draw1Bit(pict, g, at, 1);
    else
      Glyph_draw8Bit(pict, g, at, kIndexes);
    x += g->advance();
  }
}

void Run(benchmark::State& state, const RefPtr<FontData>& font, bool mono) {
  FreeTypeCache ft;
  if (!font || !ft.ok()) {
    state.SkipWithError("no font");
    return;
  }
  const std::vector<std::uint16_t> text = Text();
  RefPtr<Pict> pict(new Pict(kWidth, kHeight));
  std::vector<std::uint8_t> screen(kWidth * kHeight);
  ft.warm(mono, text);
  benchanchor::RunBesideAnchor(
      state, "ftc_sbit",
      [&] {
        OursDraw(*font, text, *pict);
        benchmark::DoNotOptimize(pict->row(0));
      },
      [&] {
        FreeTypeDraw(ft, mono, text, screen);
        benchmark::DoNotOptimize(screen.data());
      });
  state.SetItemsProcessed(state.iterations() * kGlyphs);
}

void BM_TenThousandOneBitGlyphs(benchmark::State& state) {
  std::string error;
  const auto source = testkit::UnifontFont(kChars, &error);
  if (!source) {
    state.SkipWithError(error.c_str());
    return;
  }
  Run(state, Parse(testkit::QxrfFile(*source)), true);
}
BENCHMARK(BM_TenThousandOneBitGlyphs)->Unit(benchmark::kMicrosecond);

void BM_TenThousandMultiLevelGlyphs(benchmark::State& state) {
  std::string error;
  const auto face = testkit::RenderGlyphs(testkit::DejaVuSansPath(), kPixelSize, kChars, &error);
  if (!face) {
    state.SkipWithError(error.c_str());
    return;
  }
  Run(state, Parse(testkit::QxrfFile(testkit::QxrfFromRendered(*face, 8))), false);
}
BENCHMARK(BM_TenThousandMultiLevelGlyphs)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
