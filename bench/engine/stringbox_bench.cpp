// A page of text (3 000 characters of words and spaces) laid out in a string
// box 400 pixels wide and drawn into a picture, with a one-bit font (made
// from Unifont) and a multi-level one (DejaVu Sans at 16 pixels, five
// levels), beside Pango (over FreeType) laying out the same text in DejaVu
// Sans at 16 pixels, 400 pixels wide, wrapping at words, and rendering it
// into a grey bitmap of the same size, in the same run. Also scrolling back
// through a long paragraph line by line.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangoft2.h>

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

// Pango's layout of the same text in DejaVu Sans, rendered into a bitmap.
class PangoPage {
 public:
  explicit PangoPage(const std::u16string& text) : text_(text.begin(), text.end()) {
    map_ = pango_ft2_font_map_new();
    pango_ft2_font_map_set_resolution(PANGO_FT2_FONT_MAP(map_), 72, 72);
    context_ = pango_font_map_create_context(map_);
    font_ = pango_font_description_from_string("DejaVu Sans");
    pango_font_description_set_absolute_size(font_, 16 * PANGO_SCALE);
    pixels_.resize(static_cast<std::size_t>(kWidth) * kHeight);
    bitmap_.rows = kHeight;
    bitmap_.width = kWidth;
    bitmap_.pitch = kWidth;
    bitmap_.buffer = pixels_.data();
    bitmap_.num_grays = 256;
    bitmap_.pixel_mode = FT_PIXEL_MODE_GRAY;
  }
  ~PangoPage() {
    pango_font_description_free(font_);
    g_object_unref(context_);
    g_object_unref(map_);
    // fontconfig's caches stay to the process's end: FcFini here asserts
    // when Pango still holds one of them, which happens now and then
  }
  PangoPage(const PangoPage&) = delete;
  PangoPage& operator=(const PangoPage&) = delete;

  // A new layout each time, so that nothing of the last pass is reused.
  void run() {
    PangoLayout* layout = pango_layout_new(context_);
    pango_layout_set_font_description(layout, font_);
    pango_layout_set_width(layout, kWidth * PANGO_SCALE);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
    pango_layout_set_text(layout, text_.data(), static_cast<int>(text_.size()));
    pango_ft2_render_layout(&bitmap_, layout, 0, 0);
    g_object_unref(layout);
    benchmark::DoNotOptimize(pixels_.data());
  }

 private:
  std::string text_;  // the page is ASCII
  PangoFontMap* map_ = nullptr;
  PangoContext* context_ = nullptr;
  PangoFontDescription* font_ = nullptr;
  std::vector<unsigned char> pixels_;
  FT_Bitmap bitmap_{};
};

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
  PangoPage pango(page);
  benchanchor::RunBesideAnchor(
      state, "pango",
      [&] {
        DrawingLayoutWalker walker({0, 0, kWidth - 1, kHeight - 1}, nullptr, 0, false);
        DrawingLayoutSink sink;
        box.walkLayout(walker, sink);
        benchmark::DoNotOptimize(walker.canvas()->picture()->row(0));
      },
      [&] { pango.run(); });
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

// Scrolling back line by line through a text file shown in a box: the whole
// text one paragraph (as a ".TXT" file is), of 20 000, 200 000 and 1 000 000
// characters, 400 pixels wide in the one-bit font, from its last line back
// to its first, a fresh layout each pass. The time per line stays the same
// whatever the length ("per_line", seconds); beside it a copy of the
// text's characters (memcpy). The smoke pass takes a twentieth of each text.
void BM_ScrollBackThroughOneParagraph(benchmark::State& state) {
  std::string error;
  const auto source = testkit::UnifontFont(kLetters + u" ", &error);
  if (!source) {
    state.SkipWithError(error.c_str());
    return;
  }
  RefPtr<Font> font = FontOf(testkit::QxrfFile(*source), "BENCH1.FNT");
  std::size_t chars = static_cast<std::size_t>(state.range(0));
  if (std::getenv("KF_BENCH_SMOKE")) chars /= 20;
  std::u16string text;
  text.reserve(chars);
  const std::u16string page = Page();
  while (text.size() < chars) text += page.substr(0, std::min(page.size(), chars - text.size()));
  RefPtr<String> string(new String(text));
  RefPtr<Pen> pen(new Pen(font.get()));
  std::vector<char16_t> copy(text.size());
  std::int64_t lines = 0;
  benchanchor::RunBesideAnchor(
      state, "memcpy",
      [&] {
        StringBoxLayout box(string.get(), pen.get());
        box.setAreaSize(kWidth, kHeight);
        box.setViewStart(static_cast<std::int32_t>(text.size()));
        lines = 0;
        for (StringPos view = box.viewStart(); !view.atVisibleStart(); view = box.viewStart()) {
          StringPos before = view;
          before.moveVisible(-1);
          box.setViewStart(box.lineStartOf(before).position);
          ++lines;
        }
        benchmark::DoNotOptimize(lines);
      },
      [&] {
        std::memcpy(copy.data(), text.data(), text.size() * sizeof(char16_t));
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
      });
  state.counters["lines"] = static_cast<double>(lines);
  state.counters["per_line"] =
      benchmark::Counter(static_cast<double>(lines) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ScrollBackThroughOneParagraph)
    ->Arg(20000)
    ->Arg(200000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
