/*
 * Checks the JPEG glue by compressing small synthetic pictures and decoding them again, with
 * libjpeg called directly as a reference. A helper makes a gradient, another encodes it into a
 * block of estimated size, and the tests compare pixels, file bytes or the traced library
 * messages. Lossy results are compared within a tolerance, while results that must come from the
 * same library settings are compared exactly. Damaged or cut data is decoded as well, since the
 * glue must report it without ending the program.
 */
#include "common/jpeg_glue.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testkit/trace_capture.h"

namespace {

// Red rises from left to right and green from top to bottom, so swapped axes or channels are
// noticed; alpha is 0x80 so that a decoder's 0xFF cannot have come from the source. Both sides
// must be at least 2, as w - 1 and h - 1 are divisors.
std::vector<std::uint32_t> Gradient(int w, int h) {
  std::vector<std::uint32_t> px(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      px[static_cast<std::size_t>(y) * w + x] = 0x80000000u |
                                                static_cast<std::uint32_t>(x * 255 / (w - 1)) << 16 |
                                                static_cast<std::uint32_t>(y * 255 / (h - 1)) << 8 | 0x40;
  return px;
}

// The estimate must be large enough for the compressor, which reads the capacity from size and
// writes the real length back; the block is then cut to that length.
std::vector<std::uint8_t> Encode(const void* pixels, int w, int h, int form, int kind, int quality = 90) {
  std::vector<std::uint8_t> block(static_cast<std::size_t>(EstimateJpegSize(w, h, quality)));
  int size = static_cast<int>(block.size());
  EXPECT_EQ(1, CompressJpeg(pixels, w, h, block.data(), &size, form, kind, JPEG_DCT_FLOAT, quality));
  block.resize(static_cast<std::size_t>(size));
  return block;
}

// The shifts 0, 8 and 16 cover the colours only; alpha is left out because JPEG does not keep it.
int MaxChannelDiff(std::uint32_t a, std::uint32_t b) {
  int m = 0;
  for (int s = 0; s < 24; s += 8)
    m = std::max(m, std::abs(static_cast<int>((a >> s) & 0xFF) - static_cast<int>((b >> s) & 0xFF)));
  return m;
}

// The estimate is w x h x 4 x quality / 100, with quality limited to 100 and at least 65536 bytes:
// 400 x 300 at 50 gives 240000, at 5 only 24000 and so 65536.
TEST(JpegGlue, EstimateSize) {
  struct Case {
    int w, h, q, expected;
  } cases[] = {
      {100, 100, 75, 65536},
      {400, 300, 50, 240000},
      {400, 300, 5, 65536},
      {1000, 1000, 200, 4000000},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.expected, EstimateJpegSize(c.w, c.h, c.q)) << c.w << "x" << c.h << " q" << c.q;
}

TEST(JpegGlue, ColourRoundTripGivesOpaquePixelsClose) {
  const int w = 40, h = 24;
  const auto src = Gradient(w, h);
  const auto file = Encode(src.data(), w, h, JPEG_FORM_ARGB, JPEG_KIND_COLOR);
  int rw = 0, rh = 0, kind = -1;
  // With no output buffer only size and kind are reported, which lets a caller allocate before the
  // second call decodes.
  ASSERT_EQ(1, DecompressJpeg(file.data(), static_cast<int>(file.size()), nullptr, &rw, &rh, &kind, 0, 0));
  EXPECT_EQ(w, rw);
  EXPECT_EQ(h, rh);
  EXPECT_EQ(JPEG_KIND_COLOR, kind);
  std::vector<std::uint32_t> out(static_cast<std::size_t>(w) * h);
  ASSERT_EQ(1, DecompressJpeg(file.data(), static_cast<int>(file.size()), out.data(), &rw, &rh, &kind,
                              JPEG_FORM_ARGB, JPEG_DCT_FLOAT));
  for (std::size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(0xFFu, out[i] >> 24);
    EXPECT_LE(MaxChannelDiff(src[i], out[i]), 12) << i;
  }
}

TEST(JpegGlue, SourcePitchIsHonoured) {
  const int w = 16, h = 8;
  const auto src = Gradient(w, h);
  // Three white pixels end each row. If the pitch of 76 bytes were ignored, white would enter the
  // picture and the file would differ from the unpadded one.
  std::vector<std::uint32_t> padded(static_cast<std::size_t>(w + 3) * h, 0xFFFFFFFFu);
  for (int y = 0; y < h; ++y) std::copy_n(src.begin() + y * w, w, padded.begin() + y * (w + 3));
  const auto plain = Encode(src.data(), w, h, JPEG_FORM_ARGB, JPEG_KIND_COLOR);
  std::vector<std::uint8_t> block(65536);
  int size = static_cast<int>(block.size());
  ASSERT_EQ(1, CompressJpeg(padded.data(), w, h, block.data(), &size, JPEG_FORM_ARGB, JPEG_KIND_COLOR,
                            JPEG_DCT_FLOAT, 90, (w + 3) * 4));
  block.resize(static_cast<std::size_t>(size));
  EXPECT_EQ(plain, block);
}

TEST(JpegGlue, GreyDecodesToOpaqueGreyAndToAlphaOnly) {
  const int w = 16, h = 16;
  std::vector<std::uint8_t> grey(static_cast<std::size_t>(w) * h);
  // The 256 pixels take each grey value from 0 to 255 once.
  for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<std::uint8_t>(i);
  const auto file = Encode(grey.data(), w, h, JPEG_FORM_GREY, JPEG_KIND_GREY);
  int rw, rh, kind;
  std::vector<std::uint32_t> argb(grey.size());
  ASSERT_EQ(1, DecompressJpeg(file.data(), static_cast<int>(file.size()), argb.data(), &rw, &rh, &kind,
                              JPEG_FORM_ARGB, 0));
  EXPECT_EQ(JPEG_KIND_GREY, kind);
  for (std::uint32_t p : argb) {
    EXPECT_EQ(0xFFu, p >> 24);
    EXPECT_EQ(p & 0xFF, (p >> 8) & 0xFF);
    EXPECT_EQ(p & 0xFF, (p >> 16) & 0xFF);
  }
  // The alpha form replaces only the top byte, so the preset colour 0x123456 must survive in each
  // pixel.
  std::vector<std::uint32_t> alpha(grey.size(), 0x00123456u);
  ASSERT_EQ(1, DecompressJpeg(file.data(), static_cast<int>(file.size()), alpha.data(), &rw, &rh, &kind,
                              JPEG_FORM_ALPHA, 0));
  for (std::size_t i = 0; i < alpha.size(); ++i) {
    EXPECT_EQ(0x123456u, alpha[i] & 0xFFFFFF);
    EXPECT_EQ(argb[i] & 0xFF, alpha[i] >> 24);
  }
}

TEST(JpegGlue, FailuresAnswerZero) {
  const int w = 64, h = 64;
  const auto src = Gradient(w, h);
  // Too small for any such file: the standard Huffman tables alone take over 400 bytes.
  std::vector<std::uint8_t> small(300);
  int size = static_cast<int>(small.size());
  EXPECT_EQ(0, CompressJpeg(src.data(), w, h, small.data(), &size, JPEG_FORM_ARGB, JPEG_KIND_COLOR, 0, 90));

  int rw, rh, kind;
  const std::uint8_t empty[1] = {0};
  EXPECT_EQ(0, DecompressJpeg(empty, 0, nullptr, &rw, &rh, &kind, 0, 0));
  const std::uint8_t not_jpeg[] = {'B', 'M', 1, 2, 3, 4, 5, 6};
  EXPECT_EQ(0, DecompressJpeg(not_jpeg, sizeof not_jpeg, nullptr, &rw, &rh, &kind, 0, 0));
  const auto file = Encode(src.data(), w, h, JPEG_FORM_ARGB, JPEG_KIND_COLOR);
  std::vector<std::uint32_t> out(static_cast<std::size_t>(w) * h);
  // The file is valid, so the unknown form 77 alone causes the failure.
  EXPECT_EQ(0,
            DecompressJpeg(file.data(), static_cast<int>(file.size()), out.data(), &rw, &rh, &kind, 77, 0));
}

TEST(JpegGlue, DataCutOffDecodesTheRestAfterTheSuppliedEnd) {
  const int w = 64, h = 64;
  const auto src = Gradient(w, h);
  const auto file = Encode(src.data(), w, h, JPEG_FORM_ARGB, JPEG_KIND_COLOR);
  // cut starts as zero, so an alpha of 0xFF in each pixel proves that the rows after the cut were
  // written too.
  std::vector<std::uint32_t> full(static_cast<std::size_t>(w) * h), cut(full.size(), 0);
  int rw, rh, kind;
  ASSERT_EQ(1,
            DecompressJpeg(file.data(), static_cast<int>(file.size()), full.data(), &rw, &rh, &kind, 0, 0));
  ASSERT_EQ(1, DecompressJpeg(file.data(), static_cast<int>(file.size() * 2 / 3), cut.data(), &rw, &rh, &kind,
                              0, 0));
  // The first block row came before the cut; every pixel is written.
  for (int i = 0; i < w * 8; ++i)
    EXPECT_EQ(full[static_cast<std::size_t>(i)], cut[static_cast<std::size_t>(i)]);
  for (std::uint32_t p : cut) EXPECT_EQ(0xFFu, p >> 24);
}

// The library's warnings and errors are the product's reported problems, one
// line each naming the library and what was being decoded.
TEST(JpegGlue, LibraryMessagesNameTheLibraryAndTheSubject) {
  const int w = 64, h = 64;
  const auto src = Gradient(w, h);
  const auto file = Encode(src.data(), w, h, JPEG_FORM_ARGB, JPEG_KIND_COLOR);
  std::vector<std::uint32_t> out(static_cast<std::size_t>(w) * h);
  int rw, rh, kind;
  const int cut = static_cast<int>(file.size() * 2 / 3);
  testkit::TraceCapture trace(0);
  {
    JpegSubject subject("BMAP", 12);
    ASSERT_EQ(1, DecompressJpeg(file.data(), cut, out.data(), &rw, &rh, &kind, 0, 0));
    {
      // Subjects nest: the inner one is named while it lives, and its end brings back the outer
      // one, as the third message shows. A number of -1 leaves the name to stand alone, without
      // "resource".
      JpegSubject inner("/home/user/picture.jpg", -1);
      ASSERT_EQ(1, DecompressJpeg(file.data(), cut, out.data(), &rw, &rh, &kind, 0, 0));
    }
    const std::uint8_t not_jpeg[] = {'B', 'M', 1, 2, 3, 4, 5, 6};
    EXPECT_EQ(0, DecompressJpeg(not_jpeg, sizeof not_jpeg, nullptr, &rw, &rh, &kind, 0, 0));
  }
  EXPECT_EQ(trace.Of(0), (std::vector<std::string>{
                             "libjpeg: Premature end of JPEG file (in BMAP resource 12)",
                             "libjpeg: Premature end of JPEG file (in /home/user/picture.jpg)",
                             "libjpeg: Not a JPEG file: starts with 0x42 0x4d (in BMAP resource 12)",
                         }));
}

// The glue hands ARGB rows to the library without converting them; the
// result must be what the row converters and plain RGB samples give.
TEST(JpegGlue, ArgbRowsCodeLikeRgbSamples) {
  const int w = 48, h = 40;
  const auto src = Gradient(w, h);
  std::vector<std::uint8_t> rgb(src.size() * 3);
  // The whole picture is converted as a single row, which works because the source has no padding.
  ArgbRowToRgb(src.data(), rgb.data(), static_cast<int>(src.size()));

  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* plain = nullptr;
  unsigned long plain_size = 0;
  // Given a null buffer, libjpeg allocates the output itself, and the caller has to free it after
  // the compressor is destroyed.
  jpeg_mem_dest(&c, &plain, &plain_size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  // Needs the input colour space set before it, and resets the other parameters, so the DCT method
  // and quality must follow. They have to match those in Encode for the files to be equal byte by
  // byte.
  jpeg_set_defaults(&c);
  c.dct_method = JDCT_FLOAT;
  jpeg_set_quality(&c, 90, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = rgb.data() + static_cast<std::size_t>(c.next_scanline) * w * 3;
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  const std::vector<std::uint8_t> expected(plain, plain + plain_size);
  std::free(plain);
  const auto glue = Encode(src.data(), w, h, JPEG_FORM_ARGB, JPEG_KIND_COLOR);
  EXPECT_EQ(expected, glue);

  jpeg_decompress_struct d;
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, glue.data(), static_cast<unsigned long>(glue.size()));
  jpeg_read_header(&d, TRUE);
  // Set after the header was read, because reading it fills in defaults, and before decompression
  // starts, when the settings take effect.
  d.dct_method = JDCT_FLOAT;
  d.out_color_space = JCS_RGB;
  jpeg_start_decompress(&d);
  std::vector<std::uint32_t> via_rgb(src.size());
  std::vector<std::uint8_t> row(static_cast<std::size_t>(w) * 3);
  while (d.output_scanline < d.output_height) {
    JSAMPROW r = row.data();
    jpeg_read_scanlines(&d, &r, 1);
    // Reading a line has already advanced output_scanline, hence the - 1.
    RgbRowToArgb(row.data(), via_rgb.data() + static_cast<std::size_t>(d.output_scanline - 1) * w, w);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  std::vector<std::uint32_t> out(src.size());
  int rw, rh, kind;
  ASSERT_EQ(1, DecompressJpeg(glue.data(), static_cast<int>(glue.size()), out.data(), &rw, &rh, &kind,
                              JPEG_FORM_ARGB, JPEG_DCT_FLOAT));
  EXPECT_EQ(via_rgb, out);
}

TEST(JpegGlue, RowConverters) {
  const std::uint32_t argb[2] = {0x11FF0000u, 0x22102030u};
  std::uint8_t rgb[6], grey[2];
  ArgbRowToRgb(argb, rgb, 2);
  EXPECT_EQ((std::vector<int>{255, 0, 0, 0x10, 0x20, 0x30}), std::vector<int>(rgb, rgb + 6));
  ArgbRowToGrey(argb, grey, 2);
  // Grey is (10 R + 18 G + 4 B) >> 5, with weights adding up to 32. The second pixel gives (160 +
  // 576 + 192) >> 5 = 29; alpha has no part in it.
  EXPECT_EQ((10 * 255) >> 5, grey[0]);
  EXPECT_EQ((10 * 0x10 + 18 * 0x20 + 4 * 0x30) >> 5, grey[1]);
  AlphaRowToGrey(argb, grey, 2);
  EXPECT_EQ(0x11, grey[0]);
  EXPECT_EQ(0x22, grey[1]);
  std::uint32_t back[2];
  RgbRowToArgb(rgb, back, 2);
  EXPECT_EQ(0xFFFF0000u, back[0]);
  EXPECT_EQ(0xFF102030u, back[1]);
  const std::uint8_t g[2] = {0, 0x80};
  GreyRowToArgb(g, back, 2);
  EXPECT_EQ(0xFF000000u, back[0]);
  EXPECT_EQ(0xFF808080u, back[1]);
  std::uint8_t cmyk[8] = {255, 0, 255, 255, 0, 0, 0, 0};  // Adobe: 255 = no ink
  // Source and destination are the same buffer: four bytes shrink to three, so going forward the
  // writes stay behind the reads. The first pixel has full magenta ink only and gives 255, 0, 255;
  // the second has full ink and gives black.
  CmykRowToRgb(cmyk, cmyk, 2, true);
  EXPECT_EQ((std::vector<int>{255, 0, 255, 0, 0, 0}), std::vector<int>(cmyk, cmyk + 6));
}

}  // namespace
