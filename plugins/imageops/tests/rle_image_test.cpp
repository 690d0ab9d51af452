// Pixel forms, run-length images, rectangles and blits.
#include "common/rle_image.h"

#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "common/int_rect.h"
#include "common/pixel_blits.h"
#include "common/pixel_forms.h"

namespace {

using Words = std::vector<std::uint32_t>;

// One-row encoding without the header (row count and the single offset).
Words EncodeRow(const Words& row) {
  // The bound is in bytes, hence the division by 4 to size a vector of words. The encoder's result
  // n is in bytes too, so n / 4 marks the end of the used words.
  Words out(RleEncodedBound(static_cast<std::int32_t>(row.size()), 1) / 4);
  const std::size_t n = EncodeRleImage(row.data(), out.data(), static_cast<std::int32_t>(row.size()), 1);
  EXPECT_EQ(out[0], 1u);
  EXPECT_EQ(out[1], 0u);
  return Words(out.begin() + 2, out.begin() + static_cast<std::ptrdiff_t>(n / 4));
}

// A block of one row made of the given words.
Words Block(const Words& row) {
  // One row, whose data starts at byte 0 after the offset table. The row words follow unchanged,
  // so tests can also pass rows that the encoder would not write.
  Words b = {1, 0};
  b.insert(b.end(), row.begin(), row.end());
  return b;
}

TEST(IntRect, EmptinessIsSignedAndUnnormalised) {
  // Emptiness means right <= left or bottom <= top, with no swapping of edges: {3, 0, 2, 5} is
  // empty although its sides are 1 and 5 apart. Coordinates compare as signed numbers, so {-5, -5,
  // -1, -1} has an area.
  struct Case {
    IntRect r;
    bool empty;
  };
  const Case cases[] = {{{0, 0, 0, 5}, true},
                        {{3, 0, 2, 5}, true},
                        {{0, 0, 5, 0}, true},
                        {{0, 0, 1, 1}, false},
                        {{-5, -5, -1, -1}, false}};
  for (const auto& c : cases) EXPECT_EQ(c.r.IsEmpty(), c.empty) << c.r.left << "," << c.r.right;
  IntRect r;
  r.Set(1, 2, 3, 4);
  EXPECT_EQ(r, (IntRect{1, 2, 3, 4}));
  EXPECT_EQ(IntersectRects({0, 0, 10, 10}, {5, 5, 20, 20}), (IntRect{5, 5, 10, 10}));
  // Disjoint rectangles give an empty result; the test leaves its exact coordinates open.
  EXPECT_TRUE(IntersectRects({0, 0, 1, 1}, {2, 2, 3, 3}).IsEmpty());
}

TEST(PixelForms, WeightAndLerpMatchTheFormula) {
  // The weight runs to 256, not 255, so that a shift by 8 gives the full source value at alpha
  // 255. The extra one is already there at 128 (129) but not at 127.
  EXPECT_EQ(AlphaWeight(255), 256);
  EXPECT_EQ(AlphaWeight(128), 129);
  EXPECT_EQ(AlphaWeight(127), 127);
  std::mt19937 engine(7);
  auto rng = [&engine] { return static_cast<std::uint32_t>(engine()); };
  for (int i = 0; i < 20000; ++i) {
    const std::uint32_t d = rng(), t = rng();
    // The modulus is 257 because 256 is a valid weight and has to be covered along with 0.
    const int w = static_cast<int>(rng() % 257);
    std::uint32_t expect = 0;
    // LerpPixel must equal four separate LerpChannel calls, the alpha byte included, so no carry
    // or borrow may leak from one channel into its neighbour.
    for (int s = 0; s < 32; s += 8) {
      expect |= static_cast<std::uint32_t>(LerpChannel((d >> s) & 255, (t >> s) & 255, w)) << s;
    }
    ASSERT_EQ(LerpPixel(d, t, static_cast<std::uint32_t>(w)), expect);
  }
}

TEST(PixelForms, BlendRule) {
  // Alpha 128 red over opaque blue: red 128, blue 126, alpha kept.
  EXPECT_EQ(BlendPixel(0xFF0000FF, 0x80FF0000), 0xFF80007Eu);
  // At full alpha the result takes the source's alpha byte as well; at alpha 0 the destination
  // comes back untouched. Partial alphas keep the destination's alpha instead.
  EXPECT_EQ(BlendPixel(0x12345678, 0xFFABCDEF), 0xFFABCDEFu);
  EXPECT_EQ(BlendPixel(0x12345678, 0x00ABCDEF), 0x12345678u);
  // Alpha 1 moves each channel by at most one step.
  const std::uint32_t r = BlendPixel(0xFF000000, 0x01FFFFFF);
  for (int s = 0; s < 24; s += 8) EXPECT_LE((r >> s) & 255, 1u);
  EXPECT_EQ(AlphaWeight(254), 255);
}

TEST(PixelForms, FormatWordDrawModes) {
  // Bit 0x4000 selects blending and wins when 0x8000 is set too, as 0xC021 shows. 0x8000 alone
  // means copy, and neither bit means opaque.
  EXPECT_EQ(DrawModeOfFormat(0x4021), kDrawModeBlend);
  EXPECT_EQ(DrawModeOfFormat(0x8021), kDrawModeCopy);
  EXPECT_EQ(DrawModeOfFormat(0x0021), kDrawModeOpaque);
  EXPECT_EQ(DrawModeOfFormat(0xC021), kDrawModeBlend);
  // The mode numbers passed here are 0 for blend, 1 for opaque and 2 for copy. The low bits 0x0021
  // must survive each change.
  EXPECT_EQ(FormatWithDrawMode(0x0021, 0), 0x4021u);
  EXPECT_EQ(FormatWithDrawMode(0x4021, 1), 0x0021u);
  EXPECT_EQ(FormatWithDrawMode(0x4021, 2), 0x8021u);
  EXPECT_EQ(FormatWithDrawMode(0x4021, 7), 0x4021u);
}

TEST(PixelForms, PaletteEntriesKeepTheEndsTransparent) {
  std::uint32_t pal[256] = {};
  std::vector<std::uint8_t> rgb(256 * 3);
  // The bytes count upwards and wrap at 256, so entry 1 is made from bytes 3, 4 and 5, with red
  // first: 0xFF030405.
  for (int i = 0; i < 256 * 3; ++i) rgb[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  SetPaletteEntries(pal, rgb.data(), 0, 256);
  EXPECT_EQ(pal[0] >> 24, 0u);
  EXPECT_EQ(pal[255] >> 24, 0u);
  EXPECT_EQ(pal[1], 0xFF030405u);
  for (int i = 1; i < 255; ++i) EXPECT_EQ(pal[i] >> 24, 255u);
  SetPaletteEntries(pal, nullptr, 0, 5);  // changes nothing
  EXPECT_EQ(pal[1], 0xFF030405u);
  SetPaletteEntries(pal, rgb.data(), 250, 20);  // stops at 255
  // The source is read from its beginning, not from index 250 * 3: entry 250 gets bytes 0, 1 and
  // 2.
  EXPECT_EQ(pal[250], 0xFF000102u);
}

TEST(RleEncoder, RowsFromThePartsRules) {
  // v and u are opaque and h is translucent. The encoder sorts pixels by alpha into classes, and
  // the class picks the code.
  const std::uint32_t v = 0xFF112233, h = 0x80445566, u = 0xFF998877;
  struct Case {
    Words row;
    Words expect;
  };
  // Codes 0, 1 and 2 are runs of a transparent, opaque or translucent value, and 3 is a run of
  // zero words without a value. Codes 5 and 6 are literals with a count, 5 for opaque pixels and 6
  // for mixed ones. Codes 7, 8 and 9 hold one transparent, opaque or translucent pixel. In the
  // second case two equal pixels are too short for a run, so they become the literal 6, 2, v, v,
  // and the three zeros become 3, 3.
  const Case cases[] = {
      {{v, v, v, v, v}, {1, 5, v}},
      {{v, v, 0, 0, 0}, {6, 2, v, v, 3, 3}},
      {{v, h, u}, {8, v, 9, h, 8, u}},
      {{v, u, h}, {6, 3, v, u, h}},
      {{h, h, h}, {2, 3, h}},
      {{0x00123456, 0x00123456, 0x00123456}, {0, 3, 0x00123456}},
      {{0x00000001}, {7, 0x00000001}},
      // Three different opaque pixels form their own opaque literal.
      {{v, u, v + 1, h}, {5, 3, v, u, v + 1, 9, h}},
      // An open code-6 literal takes every following short run.
      {{h, h + 1, v, u, 0x00000001}, {6, 5, h, h + 1, v, u, 0x00000001}},
      // A long opaque run inside a literal closes the open literal.
      {{h, h + 1, v, u, v + 1, h + 2}, {6, 2, h, h + 1, 5, 3, v, u, v + 1, 9, h + 2}},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeRow(c.row), c.expect);
}

TEST(RleImageRoundTrip, RandomImagesComeBackExactly) {
  // The fixed seed gives the same images each time, so the iteration number in a failure message
  // is enough to find the case again.
  std::mt19937 engine(12345);
  auto rng = [&engine] { return static_cast<std::uint32_t>(engine()); };
  for (int iter = 0; iter < 200; ++iter) {
    const std::int32_t w = static_cast<std::int32_t>(1 + rng() % 40),
                       h = static_cast<std::int32_t>(1 + rng() % 12);
    // A few values and alphas, so that runs, classes and literals all occur.
    const std::uint32_t palette[] = {0,          0xFF000000, 0xFFFFFFFF, 0x80102030, 0x00405060,
                                     0x01010101, 0xFE00FF00, rng(),      rng()};
    Words img(static_cast<std::size_t>(w * h));
    // About a quarter of the pixels are random words; the others come from the nine palette
    // values, where repeats are frequent enough to form runs.
    for (auto& p : img) p = (rng() % 4 == 0) ? rng() : palette[rng() % 9];
    std::size_t bytes = 0;
    plat::LowBlock packed = PackArgbToRle(img.data(), w, h, &bytes);
    ASSERT_TRUE(packed);
    ASSERT_LE(bytes, RleEncodedBound(w, h));
    RleImage r;
    ASSERT_TRUE(RleImage::Open(packed.get(), bytes, &r));
    plat::LowBlock back = UnpackRleToArgb(r, w, h);
    ASSERT_TRUE(back);
    // The comparison covers whole words, so the colour under a zero alpha, as in 0x00405060, has
    // to survive packing too.
    ASSERT_EQ(0, std::memcmp(back.get(), img.data(), img.size() * 4)) << "iteration " << iter;
    // Single rows read the same through the row decoder.
    Words row(static_cast<std::size_t>(w));
    const std::int32_t y = static_cast<std::int32_t>(rng() % static_cast<std::uint32_t>(h));
    DecodeRleRow(packed.get(), row.data(), y, static_cast<std::uint32_t>(w));
    EXPECT_TRUE(std::equal(row.begin(), row.end(), img.begin() + y * w));
  }
}

TEST(DecodeRleRow, ReadsCodesAndStaysInsideItsRow) {
  constexpr std::uint32_t kS = 0xDEADBEEF;  // sentinel
  struct Case {
    const char* name;
    Words row;
    std::uint32_t count;
    Words expect;  // count + 2 pixels: the row and two sentinels after it
  };
  // In the last case the word 42 uses up one of the three pixels but does not move the output
  // position. The 9 and 10 therefore land at indices 0 and 1, and index 2 keeps its sentinel.
  const Case cases[] = {
      {"count 0 reads nothing", {99}, 0, {kS, kS}},
      {"full-width zero run", {3, 4}, 4, {0, 0, 0, 0, kS, kS}},
      {"literal consumes k + 2 words", {4, 2, 1, 2, 8, 7}, 3, {1, 2, 7, kS, kS}},
      {"run of 0 still consumes its value", {1, 0, 5, 8, 6}, 1, {6, kS, kS}},
      {"run clipped at the pixel count", {1, 10, 5}, 3, {5, 5, 5, kS, kS}},
      {"literal clipped at the pixel count", {6, 4, 1, 2, 3, 4}, 2, {1, 2, kS, kS}},
      {"unknown word counts but writes nothing", {42, 8, 9, 8, 10}, 3, {9, 10, kS, kS, kS}},
  };
  for (const auto& c : cases) {
    Words block = Block(c.row);
    // Pre-filling with the sentinel exposes both a write past the count and a pixel that was left
    // unwritten.
    Words out(c.count + 2, kS);
    DecodeRleRow(block.data(), out.data(), 0, c.count);
    EXPECT_EQ(out, c.expect) << c.name;
  }
}

TEST(DecodeRleRow, RowIndexAndBlockSizeAreChecked) {
  // Offsets are in bytes from the end of the offset table: row 1 starts at 12, three words after
  // row 0's 1, 2, 7.
  Words block = {2, 0, 12, 1, 2, 7, 1, 2, 9};  // two rows of 2 pixels
  Words out(2, 0xAA);
  DecodeRleRow(block.data(), out.data(), 2, 2);
  DecodeRleRow(block.data(), out.data(), -1, 2);
  EXPECT_EQ(out, (Words{0xAA, 0xAA}));
  DecodeRleRow(block.data(), out.data(), 1, 2);
  EXPECT_EQ(out, (Words{9, 9}));

  RleImage r;
  // Two rows need a header of 12 bytes, the row count and two offsets, and 8 bytes cannot hold it.
  EXPECT_FALSE(RleImage::Open(block.data(), 8, &r));     // the offset table does not fit
  // 28 bytes hold the header, all of row 0 and just the code word of row 1. Open still succeeds,
  // because row contents are checked when a row is decoded.
  ASSERT_TRUE(RleImage::Open(block.data(), 7 * 4, &r));  // row 1 cut short
  Words cut(2, 0xAA);
  EXPECT_FALSE(DecodeRleRow(r, cut.data(), 1, 2));
  EXPECT_EQ(cut, (Words{0xAA, 0xAA}));
  Words bad = {1, 4000, 1, 2, 3};  // offset beyond the block
  ASSERT_TRUE(RleImage::Open(bad.data(), bad.size() * 4, &r));
  EXPECT_FALSE(DecodeRleRow(r, cut.data(), 0, 2));
  Words huge = {1, 0, 6, 0x7FFFFFFF, 1};  // literal count beyond the block
  // Open accepts this block as well; the decoder has to compare the literal's count with the words
  // left before it copies.
  ASSERT_TRUE(RleImage::Open(huge.data(), huge.size() * 4, &r));
  EXPECT_FALSE(DecodeRleRow(r, cut.data(), 0, 2));
}

TEST(Blits, RectangleBlitInTheThreeModes) {
  const Words src = {0xFF010203, 0x80FF0000, 0x00ABCDEF, 0xFE000000};
  const Words dst0 = {0xFF0000FF, 0xFF0000FF, 0xFF0000FF, 0x11223344};
  struct Case {
    int mode;
    Words expect;
  };
  // Opaque mode writes just the pixels with alpha 255, so even 0xFE is skipped. Blending
  // 0xFE000000 has weight 255, and rounding down takes 0x44 to 0: 68 + floor(-68 * 255 / 256) = 68
  // - 68.
  const Case cases[] = {
      {kDrawModeBlend, {0xFF010203, 0xFF80007E, 0xFF0000FF, 0x11000000}},
      {kDrawModeOpaque, {0xFF010203, 0xFF0000FF, 0xFF0000FF, 0x11223344}},
      {kDrawModeCopy, src},
  };
  for (const auto& c : cases) {
    Words d = dst0;
    BlitRect(d.data(), src.data(), 2, 2, 2, 2, c.mode);
    EXPECT_EQ(d, c.expect) << "mode " << c.mode;
  }
}

TEST(Blits, ScaledRowTakesEveryStepthPixel) {
  const Words src = {0xFF000001, 0x00000002, 0xFF000003, 0x80000004};
  Words d(4, 0xFF000000);
  // Step and start are 16.16 fixed point: from 1.0 in steps of 0.5 the positions are 1.0, 1.5, 2.0
  // and 2.5, which cut down to source pixels 1, 1, 2, 2.
  BlitScaledRow(d.data(), src.data(), 4, 0x8000, 0x10000, kDrawModeCopy);
  EXPECT_EQ(d, (Words{0x00000002, 0x00000002, 0xFF000003, 0xFF000003}));
  Words o(2, 0xFF000000);
  // With step 1.0 from 0 the second pixel read is 0x00000002; its alpha is 0, so opaque mode
  // leaves the destination there.
  BlitScaledRow(o.data(), src.data(), 2, 0x10000, 0, kDrawModeOpaque);
  EXPECT_EQ(o, (Words{0xFF000001, 0xFF000000}));
}

TEST(Blits, RunLengthBlitGoesByTheCodes) {
  // Row: two transparent-class pixels, an opaque run, a translucent pixel,
  // a zero run and a literal with its own alphas.
  const Words row = {0, 2, 0x00FFFFFF, 1, 2, 0xFF00FF00, 9, 0x80FF0000, 3, 1, 6, 2, 0xFF000011, 0x00000022};
  Words block = Block(row);
  RleImage r;
  ASSERT_TRUE(RleImage::Open(block.data(), block.size() * 4, &r));
  Words d(8, 0xFF0000FF);
  // The destination pitch is in bytes, 8 * 4 for eight pixels. The codes cover 2 + 2 + 1 + 1 + 2 =
  // 8 pixels.
  BlitRle(d.data(), 8 * 4, r, 8, 1, 0, 0, 8, 1);
  EXPECT_EQ(d, (Words{0xFF0000FF, 0xFF0000FF, 0xFF00FF00, 0xFF00FF00, 0xFF80007E, 0xFF0000FF, 0xFF000011,
                      0xFF0000FF}));
  // A window from x = 3, two pixels wide.
  Words e(2, 0xFF0000FF);
  // The window starts inside the opaque run, which covers x = 2 and 3, so the blit must enter a
  // run halfway and then go on to the translucent pixel at x = 4.
  BlitRle(e.data(), 8, r, 8, 1, 3, 0, 2, 1);
  EXPECT_EQ(e, (Words{0xFF00FF00, 0xFF80007E}));
}

TEST(Blits, FillRect) {
  Words d(6, 1);
  // The rectangle is 2 by 2 with a stride of 3 pixels, so the third word of each row keeps its 1.
  FillRect(d.data(), 7, 2, 2, 3);
  EXPECT_EQ(d, (Words{7, 7, 1, 7, 7, 1}));
}

}  // namespace
