// Cooking 100 KB of marked-up text (styles, entities, paragraphs, anchors,
// headers, white-space runs, some Japanese) into its records, beside two
// anchors over the same text in the same run:
// - "strip": one plain pass over its UTF-8 bytes that copies what lies
//   outside tags, finding each "<" and ">" with memchr (the least any
//   markup reader must do);
// - "libxml2": libxml2's HTML parser reading the same bytes into a
//   document and freeing it (a well-known reader of the same markup).
// Target (docs/PERFORMANCE.md's table): at most 1.5x libxml2; the strip pass
// is a floor.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/engine/anchor_ratio.h"
#include "engine/foundation/widetext.h"
#include "engine/scene/cookedchar.h"
#include "engine/scene/markup.h"

#if KF_HAVE_LIBXML2
#include <libxml/HTMLparser.h>
#endif

namespace {

constexpr std::size_t kTextChars = 100 * 1024;

// Sentences of every kind of markup, repeated to the size.
std::u16string MarkedUpText() {
  const std::u16string pieces[] = {
      u"The <b>quick</b> brown fox ",
      u"jumps over the <i>lazy</i> dog &amp; the cat.  ",
      u"<p>A new paragraph\r\nwith a line end, ",
      u"<a href=\"page2\">a link</a> and &lt;angles&gt; ",
      u"<h2>A header</h2>",
      u"\u65E5\u672C\u8A9E\u306E\u6587\u3002\u300C\u5F15\u7528\u300D ",
      u"soft<wbr ->break and an <unknown> tag. ",
  };
  std::u16string text;
  for (std::size_t i = 0; text.size() < kTextChars; ++i) text += pieces[(i * 5) % std::size(pieces)];
  text.resize(kTextChars);
  return text;
}

std::string Utf8Of(const std::u16string& text) {
  const auto* wide = reinterpret_cast<const std::uint16_t*>(text.c_str());
  std::string out(Utf8ByteLength(wide, text.size()) + 1, '\0');
  WideToUtf8(out.data(), wide, out.size());
  out.resize(out.size() - 1);
  return out;
}

// Copies the bytes outside tags; answers how many were kept.
std::size_t StripTags(const std::string& in, char* out) {
  const char* p = in.data();
  const char* end = p + in.size();
  char* o = out;
  while (p < end) {
    const char* open = static_cast<const char*>(std::memchr(p, '<', static_cast<std::size_t>(end - p)));
    const char* stop = open ? open : end;
    std::memcpy(o, p, static_cast<std::size_t>(stop - p));
    o += stop - p;
    if (!open) break;
    const char* close =
        static_cast<const char*>(std::memchr(open, '>', static_cast<std::size_t>(end - open)));
    p = close ? close + 1 : open + 1;
  }
  return static_cast<std::size_t>(o - out);
}

void BM_CookMarkup100KB(benchmark::State& state, bool libxml2) {
  const std::u16string text = MarkedUpText();
  const std::string utf8 = Utf8Of(text);
  std::vector<const CookedChar*> cooked(text.size() + 1);
  std::vector<char> stripped(utf8.size());
  const auto cook = [&] {
    MarkupReader reader(text.data(), text.size(), 0);
    reader.cook(0, text.size(), cooked.data());
    benchmark::DoNotOptimize(cooked.data());
  };
  if (libxml2) {
#if KF_HAVE_LIBXML2
    benchanchor::RunBesideAnchor(state, "libxml2", cook, [&] {
      htmlDocPtr doc = htmlReadMemory(utf8.data(), static_cast<int>(utf8.size()), nullptr, "UTF-8",
                                      HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
      benchmark::DoNotOptimize(doc);
      xmlFreeDoc(doc);
    });
#endif
  } else {
    benchanchor::RunBesideAnchor(state, "strip", cook,
                                 [&] { benchmark::DoNotOptimize(StripTags(utf8, stripped.data())); });
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * utf8.size()));
}

BENCHMARK_CAPTURE(BM_CookMarkup100KB, beside_memchr_strip, false)->Unit(benchmark::kMicrosecond);
#if KF_HAVE_LIBXML2
BENCHMARK_CAPTURE(BM_CookMarkup100KB, beside_libxml2_html, true)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace

BENCHMARK_MAIN();
