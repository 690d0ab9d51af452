// A 640 x 480 picture decoded and encoded through the JPEG glue, each beside
// plain libjpeg doing the same work on the same data (its own memory source
// and destination, RGB samples, the same DCT and quality). The glue's
// overhead is its block copies and row conversion. Target (docs/PERFORMANCE.md's
// table): at most 1.15 x libjpeg.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <benchmark/benchmark.h>
#include <jpeglib.h>

#include "common/jpeg_glue.h"

namespace {

// Times JPEG encoding and decoding through the glue and through bare libjpeg. Picture makes the
// one test image; the libjpeg encoder takes it as Rgb converts it, and both decoders read the file
// that GlueEncode makes from it. All of that happens before the timed loops. The libjpeg
// benchmarks create and destroy their codec object in each pass, so its setup is part of their
// time.
constexpr int kWidth = 640, kHeight = 480, kQuality = 75;

// Red rises from left to right and green from top to bottom, while blue alternates between flat
// and noisy squares of 16 pixels. The noise starts from a fixed value, so each call returns the
// same picture.
std::vector<std::uint32_t> Picture() {
  std::vector<std::uint32_t> px(static_cast<std::size_t>(kWidth) * kHeight);
  std::uint32_t noise = 12345;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      noise = noise * 1103515245u + 12345u;
      const std::uint32_t r = static_cast<std::uint32_t>(x * 255 / kWidth);
      const std::uint32_t g = static_cast<std::uint32_t>(y * 255 / kHeight);
      // The top byte is used because the low bits of such a generator repeat after a short period.
      const std::uint32_t b = ((x / 16 + y / 16) & 1) ? 200 : (noise >> 24);
      px[static_cast<std::size_t>(y) * kWidth + x] = 0xFF000000u | r << 16 | g << 8 | b;
    }
  return px;
}

std::vector<std::uint8_t> Rgb(const std::vector<std::uint32_t>& argb) {
  std::vector<std::uint8_t> rgb(argb.size() * 3);
  // The whole picture is converted as one row of 307200 pixels, which works because its rows lie
  // without gaps.
  ArgbRowToRgb(argb.data(), rgb.data(), static_cast<int>(argb.size()));
  return rgb;
}

std::vector<std::uint8_t> GlueEncode(const std::vector<std::uint32_t>& px) {
  std::vector<std::uint8_t> block(static_cast<std::size_t>(EstimateJpegSize(kWidth, kHeight, kQuality)));
  // Goes in as the room in the block and comes back as the length of the file, to which the block
  // is then cut.
  int size = static_cast<int>(block.size());
  if (!CompressJpeg(px.data(), kWidth, kHeight, block.data(), &size, JPEG_FORM_ARGB, JPEG_KIND_COLOR,
                    JPEG_DCT_FLOAT, kQuality))
    std::abort();
  block.resize(static_cast<std::size_t>(size));
  return block;
}

void BM_JpegEncode_Glue(benchmark::State& state) {
  const auto px = Picture();
  std::vector<std::uint8_t> block(static_cast<std::size_t>(EstimateJpegSize(kWidth, kHeight, kQuality)));
  for (auto _ : state) {
    // Set to the full room again in each pass, because the call puts the encoded length in its
    // place.
    int size = static_cast<int>(block.size());
    benchmark::DoNotOptimize(CompressJpeg(px.data(), kWidth, kHeight, block.data(), &size, JPEG_FORM_ARGB,
                                          JPEG_KIND_COLOR, JPEG_DCT_FLOAT, kQuality));
  }
}

void BM_JpegEncode_Libjpeg(benchmark::State& state) {
  const auto rgb = Rgb(Picture());
  for (auto _ : state) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    // The error handler has to be in place before the object is created, since creating it can
    // already report an error.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    // Starting from null and zero makes jpeg_mem_dest allocate the buffer itself. The caller owns
    // it, and destroying the object does not release it, hence the free at the end of the pass.
    unsigned char* out = nullptr;
    unsigned long out_size = 0;
    jpeg_mem_dest(&cinfo, &out, &out_size);
    cinfo.image_width = kWidth;
    cinfo.image_height = kHeight;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // Needs the input colour space set above and resets the other parameters, so the DCT method
    // and quality must follow it.
    jpeg_set_defaults(&cinfo);
    cinfo.dct_method = JDCT_FLOAT;
    jpeg_set_quality(&cinfo, kQuality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
      JSAMPROW row =
          const_cast<JSAMPROW>(rgb.data() + static_cast<std::size_t>(cinfo.next_scanline) * kWidth * 3);
      // Moves next_scanline on, which is what ends the loop.
      jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    benchmark::DoNotOptimize(out_size);
    std::free(out);
  }
}

void BM_JpegDecode_Glue(benchmark::State& state) {
  const auto file = GlueEncode(Picture());
  std::vector<std::uint32_t> px(static_cast<std::size_t>(kWidth) * kHeight);
  for (auto _ : state) {
    int w, h, kind;
    benchmark::DoNotOptimize(DecompressJpeg(file.data(), static_cast<int>(file.size()), px.data(), &w, &h,
                                            &kind, JPEG_FORM_ARGB, JPEG_DCT_FLOAT));
  }
}

void BM_JpegDecode_Libjpeg(benchmark::State& state) {
  const auto file = GlueEncode(Picture());
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(kWidth) * kHeight * 3);
  for (auto _ : state) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&cinfo, TRUE);
    // These choices have to fall between reading the header, which fills in defaults, and starting
    // the decompression, which uses them.
    cinfo.dct_method = JDCT_FLOAT;
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    while (cinfo.output_scanline < cinfo.output_height) {
      JSAMPROW row = rgb.data() + static_cast<std::size_t>(cinfo.output_scanline) * kWidth * 3;
      jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    benchmark::DoNotOptimize(rgb.data());
  }
}

}  // namespace

BENCHMARK(BM_JpegDecode_Glue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegDecode_Libjpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegEncode_Glue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegEncode_Libjpeg)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
