// A printed page: a 640 x 480 bitmap over 160 x 120 mm and a text box of
// a few lines, printed to a PDF file, beside the anchor in the same run:
// plain cairo drawing the same picture (nearest filter) and the same words
// on an A4 PDF surface written to a file.
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <cairo-pdf.h>
#include <cairo.h>

#include "bench/engine/anchor_ratio.h"
#include "engine/display/frap.h"
#include "engine/scene/print.h"
#include "engine/scene/string.h"
#include "platform/printer.h"
#include "testkit/memory_bitmap.h"

namespace {

constexpr int kWidth = 640, kHeight = 480;

// Forty copies of a 23-character phrase make 920 characters, all ASCII and each word followed by a
// space; the anchor's narrowing and its line breaking depend on both.
std::u16string Words() {
  std::u16string text;
  for (int i = 0; i < 40; ++i) text += u"printed words in a box ";
  return text;
}

void PrintPage(const RefPtr<testkit::MemoryBitmap>& bitmap, String* text, Pen* pen) {
  Print_startDocument(nullptr);
  // These calls count 25.6 units to the millimetre: 512 is 20 mm, 2560 is 100 mm and 160 * 25.6 is
  // 4096.
  Print_bitmapAt(bitmap.get(), 512, 2560, 160 * 25.6, 120 * 25.6);
  Print_textBoxAt(text, nullptr, 512, 2048, 4608, 1024, pen);
  Print_endDocument();
}

void CairoPage(const std::filesystem::path& file, const std::vector<std::uint32_t>& argb,
               const std::string& words) {
  cairo_surface_t* pdf = cairo_pdf_surface_create(file.c_str(), 210 / 25.4 * 72, 297 / 25.4 * 72);
  cairo_t* cr = cairo_create(pdf);
  // A4 is about 595 x 842 points; after this scale one unit is a 300 dpi dot, so px below is about
  // 11.8 dots per millimetre.
  cairo_scale(cr, 72.0 / 300, 72.0 / 300);
  // The surface borrows the pixels without copying them, so argb must outlive it.
  cairo_surface_t* image = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(const_cast<std::uint32_t*>(argb.data())), CAIRO_FORMAT_ARGB32, kWidth,
      kHeight, kWidth * 4);
  const double px = 300 / 25.4;
  cairo_save(cr);
  // Cairo's y grows downwards: a picture whose top lies 220 mm (100 + 120) above the page's bottom
  // edge starts 77 mm from the top.
  cairo_translate(cr, 20 * px, 297 * px - 220 * px);
  cairo_scale(cr, 160 * px / kWidth, 120 * px / kHeight);
  cairo_set_source_surface(cr, image, 0, 0);
  // The filter belongs to the current source pattern, so it has to be set after the source and
  // before the paint.
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_paint(cr);
  cairo_restore(cr);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  // 50 dots at 300 dpi are 12 points.
  cairo_set_font_size(cr, 50);
  cairo_set_source_rgb(cr, 0, 0, 0);
  // The same words a line at a time, 160 mm wide.
  double y = 297 * px - 80 * px + 50;
  std::string line;
  for (std::size_t at = 0; at < words.size();) {
    const std::size_t space = words.find(' ', at);
    const std::string word =
        words.substr(at, space == std::string::npos ? std::string::npos : space - at + 1);
    cairo_text_extents_t e;
    cairo_text_extents(cr, (line + word).c_str(), &e);
    // The advance is used because it counts trailing spaces. The test for an empty line keeps an
    // overlong first word from printing a blank one.
    if (e.x_advance > 160 * px && !line.empty()) {
      cairo_move_to(cr, 20 * px, y);
      cairo_show_text(cr, line.c_str());
      y += 60;
      line.clear();
    }
    line += word;
    at = space == std::string::npos ? words.size() : space + 1;
  }
  // The loop prints a line only when the next word overflows it, so the last one is still pending
  // here.
  cairo_move_to(cr, 20 * px, y);
  cairo_show_text(cr, line.c_str());
  cairo_show_page(cr);
  cairo_destroy(cr);
  cairo_surface_finish(pdf);
  cairo_surface_destroy(pdf);
  cairo_surface_destroy(image);
}

void BM_PrintedPage(benchmark::State& state) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path();
  plat::FakePrintService service;
  service.target = dir / "kf-bench-printed.pdf";
  plat::SetPrintService(&service);
  RefPtr<PaletteFrap> frap(new PaletteFrap(256));
  std::mt19937 rng(7);
  // Palette components stay within 0 to 63; the shift by two below widens them to eight bits, so
  // 63 becomes 252.
  for (int i = 0; i < 256 * 3; ++i) frap->palette()->entries()[i] = std::uint8_t(rng() % 64);
  RefPtr<testkit::MemoryBitmap> bitmap(new testkit::MemoryBitmap(kWidth, kHeight, frap.get()));
  bitmap->fillRandom(rng, true);
  // Converted once, outside the timed passes, so the anchor pays only for drawing.
  std::vector<std::uint32_t> argb(std::size_t(kWidth) * kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const std::uint8_t* c = frap->palette()->entries() + bitmap->at(x, y) * 3;
      argb[std::size_t(y) * kWidth + std::size_t(x)] = 0xFF000000u | std::uint32_t(c[0] << 2) << 16 |
                                                       std::uint32_t(c[1] << 2) << 8 |
                                                       std::uint32_t(c[2] << 2);
    }
  RefPtr<String> text(new String(Words()));
  RefPtr<Pen> pen(new PrinterPen(12, nullptr));
  std::string words;
  for (char16_t c : Words()) words.push_back(char(c));
  const std::filesystem::path anchorFile = dir / "kf-bench-cairo.pdf";
  benchanchor::RunBesideAnchor(
      state, "cairo", [&] { PrintPage(bitmap, text.get(), pen.get()); },
      [&] { CairoPage(anchorFile, argb, words); });
  // The service is a local object, so it is unregistered before it goes out of scope.
  plat::SetPrintService(nullptr);
  std::error_code ec;
  std::filesystem::remove(service.target, ec);
  std::filesystem::remove(anchorFile, ec);
  if (service.submitted == 0) state.SkipWithError("nothing was printed");
}

BENCHMARK(BM_PrintedPage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
