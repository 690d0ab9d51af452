// The text module filling a 640 x 480 sprite with wrapped text of DejaVu
// Sans at 12 pixels, in coverage mode and in palette mode, in nanoseconds per
// pixel of the glyph cells drawn; beside the anchor of pixman blending the
// same coverage masks through a solid colour at the same places.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <pixman.h>

#include "common/msgids.h"
#include "player/message_bus.h"
#include "player/resource_provider.h"
#include "player/unicode_text_out.h"
#include "plugins/script/script_engine.h"
#include "plugins/sprites/sprite_engine.h"
#include "testkit/freetype_fonts.h"
#include "testkit/ufi_fonts.h"

namespace {

constexpr std::int32_t kWidth = 640;
constexpr std::int32_t kHeight = 480;
constexpr std::int32_t kSprite = 10;
const char16_t* const kWords =
    u"the quick brown fox jumps over a lazy dog while sphinx of black quartz judge my vow ";
constexpr std::uint32_t kFontId = 1;

class OneFont final : public CResourceProvider {
 public:
  std::string bytes;
  const void* GetResource(std::uint32_t id, std::uint32_t type) override {
    return id == kFontId && type == FourCC("UFI1") ? bytes.data() : nullptr;
  }
  CResourceStream* OpenResourceStream(std::uint32_t, std::uint32_t) override { return nullptr; }
  void ReleaseResource(std::uint32_t, std::uint32_t) override {}
  std::uint32_t GetResourceSize(std::uint32_t id, std::uint32_t type) override {
    return id == kFontId && type == FourCC("UFI1") ? static_cast<std::uint32_t>(bytes.size()) : 0;
  }
};

// Enough words to fill the sprite several times over.
std::u16string Text() {
  std::u16string t;
  while (t.size() < 20000) t += kWords;
  return t;
}

const testkit::RenderedFace& Face() {
  static const testkit::RenderedFace kFace = [] {
    std::u16string chars;
    for (char16_t c : std::u16string(kWords))
      if (chars.find(c) == std::u16string::npos) chars.push_back(c);
    std::string error;
    auto f = testkit::RenderGlyphs(testkit::DejaVuSansPath(), 12, chars, &error);
    return f ? *f : testkit::RenderedFace{};
  }();
  return kFace;
}

// The same glyphs with palette indices 16-143 for the coverage.
std::string PaletteFont(const testkit::RenderedFace& face) {
  std::vector<testkit::UfiGlyph> glyphs;
  for (const auto& r : face.glyphs) {
    testkit::UfiGlyph g;
    g.code = r.code;
    g.width = static_cast<std::uint8_t>(r.width);
    g.height = static_cast<std::uint8_t>(r.rows);
    g.left = static_cast<std::int8_t>(r.left);
    g.right = static_cast<std::int8_t>(r.advance - r.width - r.left);
    g.descent = static_cast<std::int8_t>(r.rows - r.top);
    std::vector<std::uint8_t> v = r.coverage;
    for (auto& x : v) x = x == 0 ? 0 : static_cast<std::uint8_t>(16 + x / 2);
    g.bitmap = testkit::UfiValueBitmap(r.width, r.rows, v);
    glyphs.push_back(g);
  }
  return testkit::WriteUfiFont(static_cast<std::uint8_t>(face.ascender), 1, glyphs);
}

// The pixels of the glyph cells a wrapped fill covers: each word placed
// while it fits, as the module lays it out.
struct Placement {
  const testkit::RenderedGlyph* glyph;
  std::int32_t x, y;  // top-left of the coverage
};
std::vector<Placement> Places(const testkit::RenderedFace& face, const std::u16string& text) {
  std::vector<Placement> out;
  std::int32_t x = 0, base = face.ascender;
  std::size_t i = 0;
  const std::int32_t descent = 4;
  while (i < text.size() && base + descent <= kHeight) {
    std::size_t end = text.find(u' ', i);
    if (end == std::u16string::npos) end = text.size();
    std::int32_t w = 0;
    for (std::size_t k = i; k < end; ++k) w += face.Find(text[k])->advance;
    if (x + w > kWidth) {
      x = 0;
      base += face.ascender;
      continue;
    }
    for (std::size_t k = i; k < end; ++k) {
      const auto* g = face.Find(text[k]);
      out.push_back({g, x + g->left, base - g->top});
      x += g->advance;
    }
    x += face.Find(u' ')->advance;
    i = end + 1;
  }
  return out;
}

double CellPixels(const std::vector<Placement>& places) {
  double n = 0;
  for (const auto& p : places) n += static_cast<double>(p.glyph->width) * p.glyph->rows;
  return n;
}

void FillSprite(benchmark::State& state, bool palette_mode) {
  const auto& face = Face();
  if (face.glyphs.empty()) {
    state.SkipWithError("DejaVu Sans cannot be rendered");
    return;
  }
  OneFont res;
  res.bytes = palette_mode ? PaletteFont(face) : testkit::UfiFromRendered(face, 2);
  CMessageBus bus;
  bus.SetResourceProvider(&res);
  CSpriteSubscriber sprites;
  sprites.Init(&bus);
  CScriptEngine script;
  script.Init(&bus);
  std::array<std::uint32_t, 256> palette{};
  for (std::uint32_t i = 0; i < 256; ++i) palette[i] = 0xFF000000u | (i * 0x010101u);
  CUnicodeTextOut text(&palette);
  text.Init(&bus);

  MessageBuf<7> create(MSG_CREATE_IMAGE, kSprite, kWidth, kHeight, 255, 255, 255, 255);
  bus.Send(&create);
  MessageBuf<1> font(MSG_TEXT_SET_FONT, kFontId);
  bus.Send(&font);
  MessageBuf<8> colours(MSG_TEXT_SET_COLORS, 10, 20, 30, 255, 0, 0, 0, 0);
  if (!palette_mode) bus.Send(&colours);
  const std::u16string t = Text();
  MessageBuf<1> make(MSG_STRING_CREATE, PtrWord(t.c_str()));
  const MsgWord s = bus.Send(&make);
  MessageBuf<6> draw(MSG_TEXT_DRAW, kSprite, s, 0, 0, kWidth, kHeight);
  for (auto _ : state) benchmark::DoNotOptimize(bus.Send(&draw));
  state.counters["ns_per_pixel"] =
      benchmark::Counter(CellPixels(Places(face, t)) * 1e-9,
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  text.DeInit();
  script.DeInit();
  sprites.DeInit();
}

void BM_TextFillCoverage(benchmark::State& state) { FillSprite(state, false); }
BENCHMARK(BM_TextFillCoverage);

void BM_TextFillPalette(benchmark::State& state) { FillSprite(state, true); }
BENCHMARK(BM_TextFillPalette);

// Anchor: pixman blends the same coverage masks in the same colour at the
// same places of a 640 x 480 image.
void BM_Anchor_PixmanBlendSameCoverage(benchmark::State& state) {
  const auto& face = Face();
  if (face.glyphs.empty()) {
    state.SkipWithError("DejaVu Sans cannot be rendered");
    return;
  }
  const auto places = Places(face, Text());
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(kWidth * kHeight), 0xFFFFFFFFu);
  pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, kWidth, kHeight, pixels.data(), kWidth * 4);
  const pixman_color_t ink = {0x0A0A, 0x1414, 0x1E1E, 0xFFFF};
  pixman_image_t* solid = pixman_image_create_solid_fill(&ink);
  std::vector<pixman_image_t*> masks;
  std::vector<std::vector<std::uint8_t>> mask_bits;
  for (const auto& g : face.glyphs) {
    if (g.width == 0 || g.rows == 0) {
      masks.push_back(nullptr);
      mask_bits.emplace_back();
      continue;
    }
    const std::int32_t stride = (g.width + 3) / 4 * 4;
    std::vector<std::uint8_t> bits(static_cast<std::size_t>(stride * g.rows));
    for (std::int32_t r = 0; r < g.rows; ++r)
      std::copy_n(g.coverage.data() + r * g.width, g.width, bits.data() + r * stride);
    mask_bits.push_back(std::move(bits));
    masks.push_back(pixman_image_create_bits(
        PIXMAN_a8, g.width, g.rows, reinterpret_cast<std::uint32_t*>(mask_bits.back().data()), stride));
  }
  for (auto _ : state) {
    for (const auto& p : places) {
      const auto k = static_cast<std::size_t>(p.glyph - face.glyphs.data());
      if (!masks[k]) continue;
      pixman_image_composite32(PIXMAN_OP_OVER, solid, masks[k], dst, 0, 0, 0, 0, p.x, p.y, p.glyph->width,
                               p.glyph->rows);
    }
    benchmark::DoNotOptimize(pixels.data());
  }
  state.counters["ns_per_pixel"] = benchmark::Counter(
      CellPixels(places) * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  for (auto* m : masks)
    if (m) pixman_image_unref(m);
  pixman_image_unref(solid);
  pixman_image_unref(dst);
}
BENCHMARK(BM_Anchor_PixmanBlendSameCoverage);

}  // namespace
BENCHMARK_MAIN();
