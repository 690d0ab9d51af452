// A page of text (3 000 characters of words and spaces) laid out in a string
// box 400 pixels wide and drawn into a picture, with a one-bit font (made
// from Unifont) and a multi-level one (DejaVu Sans at 16 pixels, five
// levels), beside a tight loop over the same characters that looks each
// glyph up, adds its advance and wraps greedily at spaces, in the same run.
#include <cstdint>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/engine/anchor_ratio.h"
#include "engine/display/pict.h"
#include "engine/foundation/assoc.h"
#include "engine/scene/font.h"
#include "engine/scene/pen.h"
#include "engine/scene/string.h"
#include "engine/scene/stringbox_layout.h"
#include "testkit/freetype_fonts.h"
#include "testkit/qxrf_fonts.h"

namespace {

constexpr int kChars = 3000;
constexpr int kWidth = 400;
constexpr int kHeight = 2000;
const std::u16string kLetters = u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.,";

std::u16string Page() {
  std::u16string text;
  for (int i = 0; text.size() < kChars; ++i) {
    const int word = 2 + (i * 7) % 9;
    for (int k = 0; k < word && text.size() < kChars; ++k)
      text.push_back(kLetters[static_cast<std::size_t>(i * 13 + k * 5) % kLetters.size()]);
    if (text.size() < kChars) text.push_back(u' ');
  }
  return text;
}

// The font of the file bytes, shared under a name.
RefPtr<Font> FontOf(const std::string& bytes, const char* name) {
  static RefPtr<FontData> kept[2];
  static int n = 0;
  RefPtr<FontData>& data = kept[n++ & 1];
  data = new FontData;
  std::istringstream in(bytes);
  if (FontData_parse(*data, in) != kFontLoaded) return {};
  FileNameAssoc_set(name, data.get());
  return RefPtr<Font>(new Font(name));
}

// Greedy wrapping of the same text: glyph lookups and advances only.
std::int64_t GreedyLines(const FontData& font, const std::u16string& text) {
  std::int64_t lines = 1, x = 0, word = 0;
  for (char16_t c : text) {
    const FontGlyph* g = font.findGlyph(c);
    const std::int64_t w = g ? g->advance() : 0;
    if (c == u' ') {
      x += word + w;
      word = 0;
      continue;
    }
    word += w;
    if (x + word > kWidth - 20 && x > 0) {
      ++lines;
      x = 0;
    }
  }
  return lines;
}

void Run(benchmark::State& state, RefPtr<Font> font) {
  if (!font || !font->isValid()) {
    state.SkipWithError("no font");
    return;
  }
  const std::u16string page = Page();
  RefPtr<String> text(new String(page));
  RefPtr<Pen> pen(new Pen(font.get()));
  StringBoxLayout box(text.get(), pen.get());
  box.setAreaSize(kWidth, kHeight);
  RefPtr<Pict> target(new Pict(kWidth, kHeight));
  benchanchor::RunBesideAnchor(
      state, "greedy_wrap",
      [&] {
        DrawingLayoutWalker walker(*target, {0, 0}, {0, 0, kWidth - 1, kHeight - 1}, 0, false);
        DrawingLayoutSink sink;
        box.walkLayout(walker, sink);
        benchmark::DoNotOptimize(target->row(0));
      },
      [&] { benchmark::DoNotOptimize(GreedyLines(*font->data(), page)); });
  state.SetItemsProcessed(state.iterations() * kChars);
}

void BM_PageOfOneBitText(benchmark::State& state) {
  std::string error;
  const auto source = testkit::UnifontFont(kLetters + u" ", &error);
  if (!source) {
    state.SkipWithError(error.c_str());
    return;
  }
  Run(state, FontOf(testkit::QxrfFile(*source), "BENCH1.FNT"));
}
BENCHMARK(BM_PageOfOneBitText)->Unit(benchmark::kMicrosecond);

void BM_PageOfMultiLevelText(benchmark::State& state) {
  std::string error;
  const auto face = testkit::RenderGlyphs(testkit::DejaVuSansPath(), 16, kLetters + u" ", &error);
  if (!face) {
    state.SkipWithError(error.c_str());
    return;
  }
  Run(state, FontOf(testkit::QxrfFile(testkit::QxrfFromRendered(*face, 5)), "BENCH5.FNT"));
}
BENCHMARK(BM_PageOfMultiLevelText)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
