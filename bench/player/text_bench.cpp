// The text module filling a 640 x 480 sprite with wrapped text of DejaVu
// Sans at 12 pixels, in coverage mode and in palette mode, in nanoseconds per
// pixel of the glyph cells drawn, beside the anchor of pixman blending the
// same coverage masks through a solid colour into the same cells of a
// 640 x 480 a8r8g8b8 image.
//
// Target (docs/PERFORMANCE.md): the drawing, layout apart, at most pixman's
// time for both kinds of font. The layout is laid out once before the
// drawing benchmarks and the anchor, and measured on its own
// (BM_TextLayout*); the whole request through the bus (reading the string,
// locking the sprite, layout and drawing) is BM_TextFill*. The BesidePixman
// benchmarks time our drawing and pixman's composite in the same iterations
// and print x_pixman, our time over pixman's. The plain drawing (each glyph
// decoded afresh, each pixel on its own) is there for comparison.
//
// The destination is an ordinary heap buffer on both sides: the sprite's
// pixels live in the low-address arena, which valgrind cannot map, so a
// request through the bus draws nothing under callgrind (BM_TextFill* says
// so instead of timing it).
#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <pixman.h>

#include "common/msgids.h"
#include "player/glyph_run.h"
#include "player/message_bus.h"
#include "player/resource_provider.h"
#include "player/ufi_font.h"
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
constexpr std::uint32_t kPaper = 0xFFFFFFFFu;
constexpr std::uint32_t kInk = 0xFF0A141Eu;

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
  return testkit::UfiFromRendered(
      face, 1, [](std::uint8_t x) { return static_cast<std::uint8_t>(x == 0 ? 0 : 16 + x / 2); });
}

// The text module on a bus with the sprite engine and the string store, its
// font in style 0 (ink kInk in coverage mode) and the text in the store.
struct Rig {
  explicit Rig(bool palette_mode) : text(&palette) {
    res.bytes = palette_mode ? PaletteFont(Face()) : testkit::UfiFromRendered(Face(), 2);
    bus.SetResourceProvider(&res);
    sprites.Init(&bus);
    script.Init(&bus);
    for (std::uint32_t i = 0; i < 256; ++i) palette[i] = 0xFF000000u | (i * 0x010101u);
    text.Init(&bus);
    MessageBuf<1> font(MSG_TEXT_SET_FONT, kFontId);
    ok = bus.Send(&font) == 1;
    MessageBuf<8> colours(MSG_TEXT_SET_COLORS, (kInk >> 16) & 0xFF, (kInk >> 8) & 0xFF, kInk & 0xFF, 255, 0,
                          0, 0, 0);
    if (!palette_mode) bus.Send(&colours);
    MessageBuf<1> make(MSG_STRING_CREATE, PtrWord(words.c_str()));
    string = static_cast<std::int32_t>(bus.Send(&make));
  }
  ~Rig() {
    text.DeInit();
    script.DeInit();
    sprites.DeInit();
  }
  // The glyphs of the text over the whole 640 x 480, laid out.
  void LayOut(GlyphRun* run) {
    IntRect box;
    box.Set(0, 0, kWidth, kHeight);
    text.LayOut(words, box, kWidth, kHeight, run);
  }

  OneFont res;
  CMessageBus bus;
  CSpriteSubscriber sprites;
  CScriptEngine script;
  std::array<std::uint32_t, 256> palette{};
  CUnicodeTextOut text;
  const std::u16string words = Text();
  std::int32_t string = 0;
  bool ok = false;
};

double CellPixels(const GlyphRun& run) {
  double n = 0;
  for (const auto& p : run.Glyphs()) n += static_cast<double>(p.glyph->width) * p.glyph->height;
  return n;
}

void PerCellPixel(benchmark::State& state, const GlyphRun& run) {
  state.counters["ns_per_pixel"] = benchmark::Counter(
      CellPixels(run) * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["glyphs"] = static_cast<double>(run.Size());
}

bool Usable(benchmark::State& state, const Rig& rig) {
  if (Face().glyphs.empty()) {
    state.SkipWithError("DejaVu Sans cannot be rendered");
    return false;
  }
  if (!rig.ok) {
    state.SkipWithError("the font does not load");
    return false;
  }
  return true;
}

// pixman compositing the coverage masks of the font's glyphs (decoded from
// the same "UFI1" bytes as ours) in kInk over the cells of a run, into its
// own 640 x 480 a8r8g8b8 image.
class PixmanAnchor {
 public:
  PixmanAnchor(const GlyphRun& run, const std::string& coverage_font)
      : font_(CUfiFont::Parse(reinterpret_cast<const std::uint8_t*>(coverage_font.data()),
                              coverage_font.size())),
        pixels_(static_cast<std::size_t>(kWidth * kHeight), kPaper) {
    dst_ = pixman_image_create_bits(PIXMAN_a8r8g8b8, kWidth, kHeight, pixels_.data(), kWidth * 4);
    const pixman_color_t ink = {0x0A0A, 0x1414, 0x1E1E, 0xFFFF};
    solid_ = pixman_image_create_solid_fill(&ink);
    std::array<std::uint8_t, 256> levels{};
    std::vector<std::uint8_t> values(CUfiFont::kMaxGlyphValues);
    for (const auto& p : run.Glyphs()) {
      const CUfiFont::Glyph* g = font_ ? font_->Find(p.glyph->code) : nullptr;
      if (!g) {
        ok_ = false;
        continue;
      }
      pixman_image_t*& mask = masks_[g->code];
      if (!mask) {
        std::copy_n(g->LevelTable(), g->Levels(), levels.begin());
        ok_ = ok_ && CUfiFont::Decode(*g, levels.data(), values.data());
        const std::int32_t stride = (g->width + 3) / 4 * 4;
        bits_.emplace_back(static_cast<std::size_t>(stride * g->height));
        for (std::int32_t r = 0; r < g->height; ++r)
          std::copy_n(values.data() + r * g->width, g->width, bits_.back().data() + r * stride);
        mask = pixman_image_create_bits(PIXMAN_a8, g->width, g->height,
                                        reinterpret_cast<std::uint32_t*>(bits_.back().data()), stride);
      }
      cells_.push_back(
          {mask, static_cast<std::int32_t>(p.left), static_cast<std::int32_t>(p.top), g->width, g->height});
    }
  }
  ~PixmanAnchor() {
    for (auto* m : masks_)
      if (m) pixman_image_unref(m);
    pixman_image_unref(solid_);
    pixman_image_unref(dst_);
  }
  bool Ok() const { return ok_ && font_ != nullptr; }
  void Composite() {
    for (const Cell& c : cells_)
      pixman_image_composite32(PIXMAN_OP_OVER, solid_, c.mask, dst_, 0, 0, 0, 0, c.x, c.y, c.w, c.h);
    benchmark::DoNotOptimize(pixels_.data());
    benchmark::ClobberMemory();
  }

 private:
  struct Cell {
    pixman_image_t* mask;
    std::int32_t x, y, w, h;
  };
  std::unique_ptr<CUfiFont> font_;
  std::vector<std::uint32_t> pixels_;
  pixman_image_t* dst_ = nullptr;
  pixman_image_t* solid_ = nullptr;
  std::vector<pixman_image_t*> masks_ = std::vector<pixman_image_t*>(65536, nullptr);
  std::vector<std::vector<std::uint8_t>> bits_;
  std::vector<Cell> cells_;
  bool ok_ = true;
};

// Our drawing of a laid-out run into a 640 x 480 buffer of its own.
struct OurTarget {
  std::vector<std::uint32_t> pixels =
      std::vector<std::uint32_t>(static_cast<std::size_t>(kWidth * kHeight), kPaper);
  GlyphTarget Target() { return {pixels.data(), kWidth * 4, kWidth, kHeight}; }
};

void Layout(benchmark::State& state, bool palette_mode) {
  Rig rig(palette_mode);
  if (!Usable(state, rig)) return;
  GlyphRun run;
  IntRect box;
  box.Set(0, 0, kWidth, kHeight);
  for (auto _ : state) {
    benchmark::DoNotOptimize(rig.text.LayOut(rig.words, box, kWidth, kHeight, &run));
    benchmark::ClobberMemory();
  }
  PerCellPixel(state, run);
}
void BM_TextLayoutCoverage(benchmark::State& state) { Layout(state, false); }
BENCHMARK(BM_TextLayoutCoverage);
void BM_TextLayoutPalette(benchmark::State& state) { Layout(state, true); }
BENCHMARK(BM_TextLayoutPalette);

void DrawRun(benchmark::State& state, bool palette_mode, bool plain) {
  Rig rig(palette_mode);
  if (!Usable(state, rig)) return;
  GlyphRun run;
  rig.LayOut(&run);
  GlyphRunDrawer drawer(&rig.palette);
  OurTarget out;
  const GlyphTarget target = out.Target();
  for (auto _ : state) {
    if (plain)
      drawer.DrawPlain(run, target);
    else
      drawer.Draw(run, target);
    benchmark::DoNotOptimize(out.pixels.data());
    benchmark::ClobberMemory();
  }
  PerCellPixel(state, run);
}
void BM_TextDrawCoverage(benchmark::State& state) { DrawRun(state, false, false); }
BENCHMARK(BM_TextDrawCoverage);
void BM_TextDrawPalette(benchmark::State& state) { DrawRun(state, true, false); }
BENCHMARK(BM_TextDrawPalette);
void BM_TextDrawPlainCoverage(benchmark::State& state) { DrawRun(state, false, true); }
BENCHMARK(BM_TextDrawPlainCoverage);
void BM_TextDrawPlainPalette(benchmark::State& state) { DrawRun(state, true, true); }
BENCHMARK(BM_TextDrawPlainPalette);

// Anchor: pixman blends the coverage masks in the same cells.
void BM_Anchor_PixmanBlendSameCoverage(benchmark::State& state) {
  Rig rig(false);
  if (!Usable(state, rig)) return;
  GlyphRun run;
  rig.LayOut(&run);
  PixmanAnchor anchor(run, rig.res.bytes);
  if (!anchor.Ok()) {
    state.SkipWithError("the masks do not decode");
    return;
  }
  for (auto _ : state) anchor.Composite();
  PerCellPixel(state, run);
}
BENCHMARK(BM_Anchor_PixmanBlendSameCoverage);

// Our drawing and the anchor in the same iterations; the time shown is ours.
void BesidePixman(benchmark::State& state, bool palette_mode) {
  Rig rig(palette_mode);
  if (!Usable(state, rig)) return;
  GlyphRun run;
  rig.LayOut(&run);
  GlyphRunDrawer drawer(&rig.palette);
  OurTarget out;
  const GlyphTarget target = out.Target();
  const std::string coverage_font = palette_mode ? testkit::UfiFromRendered(Face(), 2) : rig.res.bytes;
  PixmanAnchor anchor(run, coverage_font);
  if (!anchor.Ok()) {
    state.SkipWithError("the masks do not decode");
    return;
  }
  using Clock = std::chrono::steady_clock;
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    const auto a = Clock::now();
    drawer.Draw(run, target);
    benchmark::DoNotOptimize(out.pixels.data());
    benchmark::ClobberMemory();
    const auto b = Clock::now();
    anchor.Composite();
    const auto c = Clock::now();
    const double t_ours = std::chrono::duration<double>(b - a).count();
    ours += t_ours;
    theirs += std::chrono::duration<double>(c - b).count();
    state.SetIterationTime(t_ours);
  }
  PerCellPixel(state, run);
  state.counters["x_pixman"] = theirs > 0 ? ours / theirs : 0;
}
void BM_TextDrawCoverageBesidePixman(benchmark::State& state) { BesidePixman(state, false); }
BENCHMARK(BM_TextDrawCoverageBesidePixman)->UseManualTime();
void BM_TextDrawPaletteBesidePixman(benchmark::State& state) { BesidePixman(state, true); }
BENCHMARK(BM_TextDrawPaletteBesidePixman)->UseManualTime();

// The whole request through the bus into the sprite.
void FillSprite(benchmark::State& state, bool palette_mode) {
  Rig rig(palette_mode);
  if (!Usable(state, rig)) return;
  MessageBuf<7> create(MSG_CREATE_IMAGE, kSprite, kWidth, kHeight, 255, 255, 255, 255);
  rig.bus.Send(&create);
  MessageBuf<6> draw(MSG_TEXT_DRAW, kSprite, rig.string, 0, 0, kWidth, kHeight);
  if (rig.bus.Send(&draw) <= 0) {
    state.SkipWithError("nothing drawn (no sprite: under valgrind the low-address arena is not there)");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(rig.bus.Send(&draw));
  GlyphRun run;
  rig.LayOut(&run);
  PerCellPixel(state, run);
}
void BM_TextFillCoverage(benchmark::State& state) { FillSprite(state, false); }
BENCHMARK(BM_TextFillCoverage);
void BM_TextFillPalette(benchmark::State& state) { FillSprite(state, true); }
BENCHMARK(BM_TextFillPalette);

}  // namespace
BENCHMARK_MAIN();
