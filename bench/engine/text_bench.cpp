// Text conversions beside glibc's iconv doing the same work in the same
// run: 64 KB of text to and from CP1252 and WINDOWS-31J through a map made
// from glibc's own charmap, and 1 MB of UTF-8 decoded to 16-bit characters.
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <iconv.h>

#include "bench/engine/anchor_ratio.h"
#include "engine/foundation/charmap.h"
#include "engine/foundation/widetext.h"
#include "testkit/charmap_files.h"

namespace {

// Counted in bytes of local code, not in 16-bit characters. The text is filled until it reaches
// this size, so a two-byte character at the end can take it one byte past.
constexpr std::size_t kLocalBytes = 64 * 1024;
constexpr std::size_t kUtf8Bytes = 1024 * 1024;

// Loads the map of `charset` and answers a 16-bit text of about 64 KB of
// local code made of the characters the map holds, with its terminator.
std::vector<std::uint16_t> MapAndText(const char* charset) {
  const auto source = testkit::ReadGlibcCharmap(charset);
  // Without a charmap the text is the terminator alone, so the callers' `size() - 1` still comes
  // to 0.
  if (!source) return {0};
  const std::string file = testkit::QxMapFile(*source);
  // The loaded map is state shared by the whole process. The callers' length measurement and
  // conversions depend on it, so this comes first and each caller unloads the map when it has
  // finished measuring.
  LoadCharMapBytes(reinterpret_cast<const std::uint8_t*>(file.data()), file.size());
  std::vector<std::uint16_t> text;
  std::size_t bytes = 0;
  for (std::size_t i = 0; bytes < kLocalBytes; ++i) {
    // The stride scatters the picks over the table instead of walking it in order, and wraps round
    // when the table is short: with 256 pairs the indexes run 0, 239, 222 and so on.
    const auto& pair = source->pairs[(i * 7919) % source->pairs.size()];
    text.push_back(pair.unicode);
    bytes += pair.local > 0xFF ? 2 : 1;
  }
  text.push_back(0);
  return text;
}

struct Iconv {
  iconv_t cd;
  Iconv(const char* to, const char* from) : cd(iconv_open(to, from)) {}
  ~Iconv() { iconv_close(cd); }
  // Answers the number of bytes written, taken from how far iconv lowered `ol`, so it also holds
  // when iconv stops early.
  std::size_t Run(const void* in, std::size_t in_bytes, void* out, std::size_t out_bytes) const {
    char* ip = const_cast<char*>(static_cast<const char*>(in));
    char* op = static_cast<char*>(out);
    std::size_t il = in_bytes, ol = out_bytes;
    // A call with no input puts the descriptor back in its initial state, so nothing carries over
    // from the pass before.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    iconv(cd, &ip, &il, &op, &ol);
    return out_bytes - ol;
  }
};

void ToLocal(benchmark::State& state, const char* charset) {
  const std::vector<std::uint16_t> text = MapAndText(charset);
  const std::size_t bytes = LocalByteLength(text.data(), text.size());
  std::vector<char> out(bytes + 1);
  Iconv conv(charset, "UCS-2LE");
  std::vector<char> anchor_out(bytes * 2 + 16);
  benchanchor::RunBesideAnchor(
      state, "iconv", [&] { benchmark::DoNotOptimize(UnicodeToLocal(out.data(), text.data(), out.size())); },
      [&] {
        // iconv takes a length in bytes: the terminator is left out and each character counts two.
        benchmark::DoNotOptimize(
            conv.Run(text.data(), (text.size() - 1) * 2, anchor_out.data(), anchor_out.size()));
      });
  // Both directions count the local-code side, which keeps their rates comparable.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  CharMap_unload();
}

void FromLocal(benchmark::State& state, const char* charset) {
  const std::vector<std::uint16_t> text = MapAndText(charset);
  std::vector<char> local(LocalByteLength(text.data(), text.size()) + 1);
  // Made once, outside the timed part, so that the engine and iconv decode identical bytes.
  UnicodeToLocal(local.data(), text.data(), local.size());
  std::vector<std::uint16_t> out(text.size());
  Iconv conv("UCS-2LE", charset);
  // A local byte gives at most one 16-bit character, so twice the size is enough.
  std::vector<char> anchor_out(local.size() * 2 + 16);
  benchanchor::RunBesideAnchor(
      state, "iconv", [&] { benchmark::DoNotOptimize(LocalToUnicode(out.data(), local.data(), out.size())); },
      [&] {
        benchmark::DoNotOptimize(
            conv.Run(local.data(), local.size() - 1, anchor_out.data(), anchor_out.size()));
      });
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (local.size() - 1)));
  CharMap_unload();
}

void BM_ToCp1252(benchmark::State& state) { ToLocal(state, "CP1252"); }
void BM_FromCp1252(benchmark::State& state) { FromLocal(state, "CP1252"); }
void BM_ToWindows31J(benchmark::State& state) { ToLocal(state, "WINDOWS-31J"); }
void BM_FromWindows31J(benchmark::State& state) { FromLocal(state, "WINDOWS-31J"); }

void BM_DecodeUtf8(benchmark::State& state) {
  // Mixed text: ASCII, Latin, CJK and the odd character beyond U+FFFF.
  const std::string pieces[] = {"plain text ", "caf\xC3\xA9 ", "\xE6\x97\xA5\xE6\x9C\xAC ",
                                "\xF0\x9F\x98\x80"};
  std::string utf8;
  // Whole pieces are appended, so no character is cut at the end. Four pieces make 28 bytes; 37449
  // such rounds give 1048572, and one more "plain text " ends the text at 1048583.
  for (std::size_t i = 0; utf8.size() < kUtf8Bytes; ++i) utf8 += pieces[(i * 3) % 4];
  const std::int64_t count = CountUtf8Chars(utf8.data(), utf8.size());
  std::vector<std::uint16_t> out(static_cast<std::size_t>(count) + 1);
  // UTF-16, so that iconv converts the characters beyond U+FFFF too.
  Iconv conv("UTF-16LE", "UTF-8");
  std::vector<char> anchor_out(utf8.size() * 4);
  benchanchor::RunBesideAnchor(
      state, "iconv",
      [&] {
        // Counting again inside the timed part charges the engine for sizing its output as well as
        // for decoding.
        const std::int64_t n = CountUtf8Chars(utf8.data(), utf8.size());
        benchmark::DoNotOptimize(
            Utf8ToWide(out.data(), utf8.data(), utf8.size(), static_cast<std::size_t>(n) + 1));
      },
      [&] {
        benchmark::DoNotOptimize(conv.Run(utf8.data(), utf8.size(), anchor_out.data(), anchor_out.size()));
      });
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * utf8.size()));
}

}  // namespace

BENCHMARK(BM_ToCp1252);
BENCHMARK(BM_FromCp1252);
BENCHMARK(BM_ToWindows31J);
BENCHMARK(BM_FromWindows31J);
BENCHMARK(BM_DecodeUtf8);
BENCHMARK_MAIN();
