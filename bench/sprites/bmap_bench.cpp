// Picture decoding, each stream form beside an anchor run in the same
// iteration:
//  - LZSS, byte-LZ, nibble, row-coded (inside LZSS) and 16-bit row-coded
//    pictures of 512 x 512: MB_per_s = output megabytes per second;
//    x_zlib = decode time over zlib's inflate of the same index bytes;
//  - the JPEG encodings (colour, colour with a JPEG alpha, colour with a
//    shape stream): x_libjpeg = decode time over plain libjpeg decoding the
//    same colour stream to RGB rows; for the JPEG alpha also x_libjpeg_both,
//    over plain libjpeg decoding both streams.
#include <chrono>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <zlib.h>

#include "common/jpeg_glue.h"
#include "platform/le_bytes.h"
#include "plugins/sprites/bmap_decode.h"
#include "testkit/sprite_pictures.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kSide = 512;

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// An opaque grey ramp: entry 5 is 0xFF050505.
struct Palette {
  std::uint32_t e[256];
  Palette() {
    for (int i = 0; i < 256; ++i) e[i] = 0xFF000000u | static_cast<std::uint32_t>(i) * 0x010101u;
  }
};

// Index bytes with runs and texture, as drawn pictures have (no 0xFF).
std::vector<std::uint8_t> Indexes() {
  std::vector<std::uint8_t> v(static_cast<std::size_t>(kSide) * kSide);
  // Bands 24 wide and 16 tall cycle through 0 to 12, and 1 is added where x * y is a multiple of
  // 97, which includes the whole first row and column. So (24, 1) holds 1 and (24, 0) holds 2. The
  // highest value is 13; the nibble form in Picture depends on it staying below 16.
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x)
      v[static_cast<std::size_t>(y * kSide + x)] =
          static_cast<std::uint8_t>(((x / 24 + y / 16) % 13) + ((x * y) % 97 == 0 ? 1 : 0));
  return v;
}

std::string Zlib(const std::string& raw) {
  // n goes in as the room available and comes back as the compressed length. compressBound gives
  // the worst case, so the output cannot run out of room, and the string is then cut to the real
  // length.
  uLongf n = compressBound(raw.size());
  std::string out(n, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(raw.data()), raw.size(),
            6);
  out.resize(n);
  return out;
}

// Builds the picture for one encoding number from the same index bytes, so the forms differ in
// coding and not in content. A number without a case of its own gets the 16-bit form, labelled 23.
std::string Picture(int form) {
  const auto idx = Indexes();
  const std::string stored = testkit::BottomUp(idx, kSide, kSide);
  switch (form) {
    case 1:
      return testkit::BuildBmap(
          1, kSide, kSide,
          testkit::EncodeNibbleData({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, stored));
    case 3:
      return testkit::BuildBmap(3, kSide, kSide, testkit::EncodeByteLz(stored));
    case 4:
      // Two layers: the rows are coded first and that result is then LZSS-packed, behind a 32-bit
      // zero.
      return testkit::BuildBmap(
          4, kSide, kSide,
          le::Bytes32(0) + testkit::EncodeLzss(testkit::EncodeRowCoded(stored, kSide, kSide)));
    case 5:
      return testkit::BuildBmap(5, kSide, kSide, testkit::EncodeLzss(stored));
    default: {
      std::vector<std::uint16_t> w;
      // 0x0421 has bits 0, 5 and 10 set, so the product repeats the index in three 5-bit fields:
      // 13 becomes 0x35AD. Indexes stop at 13, so no field carries into the next.
      for (auto i : idx) w.push_back(static_cast<std::uint16_t>(i * 0x0421u));
      return testkit::BuildBmap(23, kSide, kSide,
                                testkit::EncodeRle16(w, std::vector<int>(w.size(), 1), kSide, kSide));
    }
  }
}

// Each iteration decodes the picture and then inflates the zlib copy, with separate clock totals,
// so both sides meet the same machine conditions. The library's own reported time covers both
// halves; only the counters tell them apart.
void BM_DecodeStream(benchmark::State& state) {
  const int form = static_cast<int>(state.range(0));
  static const Palette kPal;
  const std::string pic = Picture(form);
  const auto idx = Indexes();
  const std::string raw(reinterpret_cast<const char*>(idx.data()), idx.size());
  const std::string z = Zlib(raw);
  std::string back(raw.size(), '\0');
  double t_dec = 0, t_z = 0;
  for (auto _ : state) {
    const auto a = Clock::now();
    // Declared inside the timed span, so whatever the decoder allocates for its output counts
    // towards t_dec. It is destroyed at the end of the iteration, after the last clock reading, so
    // freeing it counts towards neither total.
    DecodedBmap d;
    const bool ok = DecodeBmap(pic.data(), pic.size(), kPal.e, &d);
    benchmark::DoNotOptimize(ok);
    const auto b = Clock::now();
    // uncompress reads n as the buffer's room and overwrites it with the length produced, so it
    // has to be set again on each pass.
    uLongf n = back.size();
    uncompress(reinterpret_cast<Bytef*>(back.data()), &n, reinterpret_cast<const Bytef*>(z.data()), z.size());
    benchmark::DoNotOptimize(back.data());
    const auto c = Clock::now();
    if (!ok) state.SkipWithError("decode failed");
    t_dec += Seconds(a, b);
    t_z += Seconds(b, c);
  }
  // Counts four output bytes a pixel, 1.048576 MB a picture, whatever the encoding. At 2 ms a
  // decode, MB_per_s is about 524.
  const double out_mb = static_cast<double>(kSide) * kSide * 4 / 1e6;
  state.counters["MB_per_s"] = t_dec > 0 ? out_mb * static_cast<double>(state.iterations()) / t_dec : 0;
  // A ratio of total times, so 1 means level with zlib and 2 means twice as slow.
  state.counters["x_zlib"] = t_z > 0 ? t_dec / t_z : 0;
}
BENCHMARK(BM_DecodeStream)
    ->ArgName("encoding")
    ->Arg(1)
    ->Arg(3)
    ->Arg(4)
    ->Arg(5)
    ->Arg(23)
    ->Unit(benchmark::kMillisecond);

// Plain libjpeg: the colour stream to RGB rows.
void PlainLibjpeg(const std::string& s, std::vector<std::uint8_t>& rgb) {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  // The error manager must be in place before the decompressor is created, since creation can
  // already report errors. The standard one ends the process on a fatal error, so s has to be a
  // complete, valid JPEG.
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(s.data()),
               static_cast<unsigned long>(s.size()));
  jpeg_read_header(&cinfo, TRUE);
  jpeg_start_decompress(&cinfo);
  // The output sizes are settled by jpeg_start_decompress, so the buffer cannot be sized earlier.
  // A greyscale stream has one component and takes a byte a pixel instead of three. A caller that
  // passes the same vector again avoids a new allocation after the first pass.
  rgb.resize(static_cast<std::size_t>(cinfo.output_width) * cinfo.output_height * cinfo.output_components);
  // jpeg_read_scanlines advances output_scanline itself, which both ends the loop and moves the
  // row pointer on.
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = rgb.data() + static_cast<std::size_t>(cinfo.output_scanline) * cinfo.output_width *
                                    cinfo.output_components;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
}

std::string Jpeg(const std::vector<std::uint32_t>& px, int form, int kind) {
  // The block is sized by the estimate for quality 85 plus 64 KiB of slack. Its size is passed in
  // and read back as the stream's length, so the estimate and the compression should keep the same
  // quality.
  std::string block(static_cast<std::size_t>(EstimateJpegSize(kSide, kSide, 85)) + 65536, '\0');
  int size = static_cast<int>(block.size());
  CompressJpeg(px.data(), kSide, kSide, block.data(), &size, form, kind, JPEG_DCT_ACCURATE, 85);
  block.resize(static_cast<std::size_t>(size));
  return block;
}

void BM_DecodeJpeg(benchmark::State& state) {
  const int enc = static_cast<int>(state.range(0));
  static const Palette kPal;
  std::vector<std::uint32_t> px(static_cast<std::size_t>(kSide) * kSide);
  std::vector<std::uint8_t> alphas(px.size());
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      const auto i = static_cast<std::size_t>(y * kSide + x);
      // Red follows x, green follows y and blue is x ^ y, each within 0 to 255. Alpha is a
      // hard-edged disc of radius 200 about the centre: (256, 256) ends as 0xFF808000, while (0,
      // 0) lies outside and ends as 0.
      px[i] = 0xFF000000u | static_cast<std::uint32_t>(x / 2) << 16 | static_cast<std::uint32_t>(y / 2) << 8 |
              static_cast<std::uint32_t>((x ^ y) & 0xFF);
      alphas[i] = (x - 256) * (x - 256) + (y - 256) * (y - 256) < 200 * 200 ? 255 : 0;
      px[i] = (px[i] & 0x00FFFFFFu) | static_cast<std::uint32_t>(alphas[i]) << 24;
    }
  const std::string colour = Jpeg(px, JPEG_FORM_ARGB, JPEG_KIND_COLOR);
  // Only encoding 66 gets this stream; for the others the string stays empty, and that emptiness
  // later switches off the second libjpeg pass and its counter.
  const std::string alpha = enc == 66 ? Jpeg(px, JPEG_FORM_ALPHA, JPEG_KIND_GREY) : std::string();
  std::string pic;
  if (enc == 65) pic = testkit::BuildBmap(65, kSide, kSide, testkit::JpegBlock(kSide, kSide, colour));
  if (enc == 66)
    pic = testkit::BuildBmap(66, kSide, kSide, testkit::JpegAlphaBlock(kSide, kSide, colour, alpha));
  // The shape is coded from the same alphas that went into the pixels, so 66 and 67 carry the same
  // disc in different forms.
  if (enc == 67)
    pic = testkit::BuildBmap(
        67, kSide, kSide,
        testkit::JpegShapeBlock(kSide, kSide, colour, testkit::EncodeShape(alphas, kSide, kSide)));
  std::vector<std::uint8_t> rgb, grey;
  double t_dec = 0, t_lib = 0, t_alpha = 0;
  for (auto _ : state) {
    const auto a = Clock::now();
    DecodedBmap d;
    const bool ok = DecodeBmap(pic.data(), pic.size(), kPal.e, &d);
    benchmark::DoNotOptimize(ok);
    const auto b = Clock::now();
    PlainLibjpeg(colour, rgb);
    benchmark::DoNotOptimize(rgb.data());
    const auto c = Clock::now();
    // Without an alpha stream the span from c to e holds almost nothing, and t_alpha is not used
    // in a counter.
    if (!alpha.empty()) PlainLibjpeg(alpha, grey);
    benchmark::DoNotOptimize(grey.data());
    const auto e = Clock::now();
    if (!ok) state.SkipWithError("decode failed");
    t_dec += Seconds(a, b);
    t_lib += Seconds(b, c);
    t_alpha += Seconds(c, e);
  }
  const double out_mb = static_cast<double>(kSide) * kSide * 4 / 1e6;
  state.counters["MB_per_s"] = t_dec > 0 ? out_mb * static_cast<double>(state.iterations()) / t_dec : 0;
  // The decoder's whole time, alpha work included, over the colour stream alone. If 66 takes 6 ms
  // against 2 ms for colour and 1 ms for alpha, x_libjpeg is 3 and x_libjpeg_both is 2.
  state.counters["x_libjpeg"] = t_lib > 0 ? t_dec / t_lib : 0;
  // Encoding 66 holds a second stream: its time over plain libjpeg decoding both.
  if (!alpha.empty()) state.counters["x_libjpeg_both"] = t_dec / (t_lib + t_alpha);
}
BENCHMARK(BM_DecodeJpeg)->ArgName("encoding")->Arg(65)->Arg(66)->Arg(67)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
