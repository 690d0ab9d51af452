// Picture decoding: every encoding on hand-assembled bytes and on round
// trips through the test kit's encoders; damaged pictures decode to nothing.
#include "plugins/sprites/bmap_decode.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include "common/jpeg_glue.h"
#include "common/pixel_forms.h"
#include "common/rle_image.h"
#include "platform/le_bytes.h"
#include "platform/lowmem.h"
#include "testkit/sprite_pictures.h"

namespace {

using testkit::BuildBmap;

struct Palette {
  std::uint32_t e[256];
  Palette() {
    for (int i = 0; i < 256; ++i) e[i] = 0xFF000000u | static_cast<std::uint32_t>(i) * 0x010203u;
    e[0] = 0x00000000u;
    e[255] &= 0x00FFFFFFu;
  }
};
const Palette kPal;

struct Decoded {
  std::vector<std::uint32_t> argb;
  std::uint32_t format;
  bool rle;
};

std::optional<Decoded> Decode(const std::string& res) {
  DecodedBmap d;
  if (!DecodeBmap(res.data(), res.size(), kPal.e, &d)) return std::nullopt;
  Decoded out;
  out.format = d.format;
  out.rle = (d.format & kFormMask) == kFormRle;
  out.argb.assign(static_cast<std::size_t>(d.width) * d.height, 0xDEADBEEFu);
  if (out.rle) {
    RleImage img;
    EXPECT_TRUE(RleImage::Open(d.pixels.get(), static_cast<std::size_t>(d.bytes), &img));
    std::fill(out.argb.begin(), out.argb.end(), 0u);
    DecodeRleImage(img, out.argb.data(), d.width, d.height);
  } else {
    EXPECT_EQ(d.bytes, d.width * d.height * 4);
    std::memcpy(out.argb.data(), d.pixels.get(), out.argb.size() * 4);
  }
  return out;
}

std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}
std::vector<std::uint32_t> Through(const std::vector<std::uint8_t>& idx) {
  std::vector<std::uint32_t> v;
  for (auto i : idx) v.push_back(kPal.e[i]);
  return v;
}

// A 6 x 4 picture of indexes with runs, singles and repeats.
constexpr std::int32_t kW = 6, kH = 4;
const std::vector<std::uint8_t> kIdx = {1, 1, 1, 1, 2, 3,  //
                                        4, 5, 4, 5, 4, 5,  //
                                        0, 0, 7, 7, 7, 7,  //
                                        9, 9, 9, 9, 9, 9};

TEST(BmapWorkedCases, NibbleRunGivesNPlusThreePixels) {
  std::string table = Bytes({0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150});
  const auto d = Decode(BuildBmap(1, 8, 1, table + Bytes({0xF2, 0x05})));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->argb, std::vector<std::uint32_t>(8, kPal.e[20]));
  // Two nibbles per byte, high first; rows last first.
  const auto e = Decode(BuildBmap(1, 2, 2, table + Bytes({0x12, 0x34})));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->argb, (std::vector<std::uint32_t>{kPal.e[30], kPal.e[40], kPal.e[10], kPal.e[20]}));
}

TEST(BmapWorkedCases, ByteLzShortMatchRepeatsTheLiteral) {
  const auto d = Decode(BuildBmap(3, 5, 1, Bytes({7, 0xFF, 0x00, 0x00})));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->argb, std::vector<std::uint32_t>(5, kPal.e[7]));
  // The long form: uint16 distance.
  const auto e = Decode(BuildBmap(3, 6, 1, Bytes({3, 4, 0xFF, 0x80, 0x01, 0x00})));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->argb, Through({3, 4, 3, 4, 3, 4}));
}

TEST(BmapWorkedCases, LzssEndMarkerStopsAndCountsTheOutput) {
  // Control bits 1, 1, 0, 1: two literals, then a long match with length
  // byte 0 followed by 0: the end.
  std::uint8_t in[] = {0x0B, 0x00, 'a', 'b', 0x00, 0x00, 0x00, 'z', 'z'};
  std::uint8_t out[16] = {};
  EXPECT_EQ(LzssUnpack(in, sizeof in, out, sizeof out), 2);
  EXPECT_EQ(out[0], 'a');
  EXPECT_EQ(out[1], 'b');
  // Short match: bits 0 0 then k = 3 (bits 1, 1), distance byte 0: five copies.
  std::uint8_t in2[] = {0x19, 0x00, 'q', 0x00};  // bits: 1, 0, 0, 1, 1
  EXPECT_EQ(LzssUnpack(in2, sizeof in2, out, sizeof out), 6);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 6), "qqqqqq");
}

TEST(BmapWorkedCases, IndexedRowsAreStoredBottomFirst) {
  const auto d = Decode(BuildBmap(0, 2, 2, Bytes({1, 2, 3, 4})));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->argb, Through({3, 4, 1, 2}));
  // Palette mode 2: the index becomes the alpha; encoding 6 ignores it.
  const auto a = Decode(BuildBmap(0x2000, 2, 1, Bytes({0x40, 0x80})));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->argb, (std::vector<std::uint32_t>{0x40000000u, 0x80000000u}));
  const auto p = Decode(BuildBmap(0x2006, 2, 1, Bytes({0x40, 0x80})));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->argb, Through({0x40, 0x80}));
}

TEST(BmapWorkedCases, UnknownEncodingIsTransparent) {
  for (int e : {2, 12, 20, 34, 64, 68, 127}) {
    const auto d = Decode(BuildBmap(static_cast<std::uint16_t>(e), 3, 2, ""));
    ASSERT_TRUE(d) << e;
    EXPECT_EQ(d->argb, std::vector<std::uint32_t>(6, 0u)) << e;
    EXPECT_EQ(d->format & kFormMask, kFormArgb);
  }
}

TEST(BmapWorkedCases, SixteenBitConversions) {
  EXPECT_EQ(Argb1555ToArgb(0x8000 | 0x1F << 10 | 0x01 << 5 | 0x10), 0xFFF80880u);
  EXPECT_EQ(Argb1555ToArgb(0x7FFF), 0x00F8F8F8u);
  EXPECT_EQ(Argb4444ToArgb(0xA123), 0xAF102030u);
  EXPECT_EQ(Argb4444ToArgb(0x0FFF), 0x00F0F0F0u);
  EXPECT_EQ(Rgb565ToArgb(0xF800 | 0x3F << 5 | 0x01), 0xFFF8FC08u);
  const auto d = Decode(BuildBmap(18, 2, 1, Bytes({0x23, 0xA1, 0xFF, 0x0F})));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->argb, (std::vector<std::uint32_t>{0xAF102030u, 0x00F0F0F0u}));
}

TEST(BmapWorkedCases, RowCodedEightBitInsideLzss) {
  // Table {0, 5, 9}; row 0 (bottom): c=1 single, run 0x82 n=2, literal FF 1 {33};
  // row 1: run of value 0 (untouched), then 0x81 n=0 to the end.
  std::string rows = Bytes({1, 0x82, 2, 0xFF, 1, 33}) + Bytes({0x80, 1, 0x81, 0});
  std::string coded = Bytes({3, 0, 5, 9, 4, 0, 6, 0, 4, 0}) + rows;
  const auto d = Decode(BuildBmap(4, 4, 2, le::Bytes32(0) + testkit::EncodeLzss(coded)));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->argb, Through({0, 5, 5, 5, 5, 9, 9, 33}));
}

TEST(BmapWorkedCases, SixteenBitRowCodesSkipStrayWordsAndSetAlphaByCode) {
  // One row of 4444 values: code 2 run of 2 with own alpha (0xA -> 0xAA), a
  // stray word 12, code 8 single (alpha 255), code 4 literal of 1 (alpha 0).
  std::string words;
  for (int w : {2, 2, 0xA123, 12, 8, 0x0456, 4, 1, 0xF789}) words += Bytes({w & 0xFF, w >> 8});
  const auto d = Decode(BuildBmap(22, 4, 1, le::Bytes32(1) + le::Bytes32(0) + words));
  ASSERT_TRUE(d);
  ASSERT_TRUE(d->rle);
  EXPECT_EQ(d->argb, (std::vector<std::uint32_t>{0xAA102030u, 0xAA102030u, 0xFF405060u, 0x00708090u}));
  // Form 23: every value opaque, also under code 0.
  std::string w565;
  for (int w : {0, 2, 0x001F}) w565 += Bytes({w & 0xFF, w >> 8});
  const auto e = Decode(BuildBmap(23, 2, 1, le::Bytes32(1) + le::Bytes32(0) + w565));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->argb, std::vector<std::uint32_t>(2, 0xFF0000F8u));
}

TEST(BmapWorkedCases, OwnPaletteRowCodes) {
  // P = 2 {0x11223344, 0x80FFFFFF}; row 0: {1, 2, 0}, stray byte 200, {9, 1}.
  std::string d = le::Bytes32(2) + le::Bytes32(0x11223344u) + le::Bytes32(0x80FFFFFFu) + le::Bytes32(1) +
                  le::Bytes32(0) + Bytes({1, 2, 0, 200, 9, 1});
  const auto r = Decode(BuildBmap(53, 3, 1, d));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->argb, (std::vector<std::uint32_t>{0x11223344u, 0x11223344u, 0x80FFFFFFu}));
  // An index beyond the palette is a damaged picture.
  EXPECT_FALSE(Decode(BuildBmap(53, 3, 1,
                                le::Bytes32(2) + le::Bytes32(1) + le::Bytes32(2) + le::Bytes32(1) +
                                    le::Bytes32(0) + Bytes({1, 3, 2}))));
}

// --- JPEG encodings --------------------------------------------------------

std::string Jpeg(const std::vector<std::uint32_t>& argb, int w, int h, int form, int kind) {
  std::string block(static_cast<std::size_t>(EstimateJpegSize(w, h, 100)) + 4096, '\0');
  int size = static_cast<int>(block.size());
  EXPECT_EQ(CompressJpeg(argb.data(), w, h, block.data(), &size, form, kind, JPEG_DCT_ACCURATE, 100), 1);
  block.resize(static_cast<std::size_t>(size));
  return block;
}

// 16 x 8: two flat 8 x 8 blocks, which code exactly at full quality.
std::vector<std::uint32_t> TwoBlocks(std::uint32_t left, std::uint32_t right) {
  std::vector<std::uint32_t> v(16 * 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) v[static_cast<std::size_t>(y * 16 + x)] = x < 8 ? left : right;
  return v;
}

TEST(BmapJpeg, ColourAndSeparateAlpha) {
  const auto colour = TwoBlocks(0xFF808080u, 0xFF404040u);
  const std::string c = Jpeg(colour, 16, 8, JPEG_FORM_ARGB, JPEG_KIND_COLOR);
  const auto d = Decode(BuildBmap(65, 16, 8, testkit::JpegBlock(16, 8, c)));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->argb[0] >> 24, 255u);
  EXPECT_NEAR(static_cast<int>(d->argb[0] & 0xFF), 0x80, 2);
  EXPECT_NEAR(static_cast<int>(d->argb[15] & 0xFF), 0x40, 2);

  // Alpha samples 5 and 250 snap to 0 and 255.
  const std::string a = Jpeg(TwoBlocks(0x05000000u, 0xFA000000u), 16, 8, JPEG_FORM_ALPHA, JPEG_KIND_GREY);
  const auto e = Decode(BuildBmap(66, 16, 8, testkit::JpegAlphaBlock(16, 8, c, a)));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->argb[3] >> 24, 0u);
  EXPECT_EQ(e->argb[12] >> 24, 255u);
  EXPECT_NEAR(static_cast<int>(e->argb[3] & 0xFF), 0x80, 2);

  // A colour stream of another size than the picture is refused.
  EXPECT_FALSE(Decode(BuildBmap(65, 8, 8, testkit::JpegBlock(8, 8, c))));
  // A colour length beyond the data is refused.
  std::string bad = testkit::JpegBlock(16, 8, c);
  bad[23] = '\x7F';  // top byte of the colour length
  EXPECT_FALSE(Decode(BuildBmap(65, 16, 8, bad)));
}

TEST(BmapJpeg, ShapeStreamBecomesLiteralCodes) {
  const auto colour = TwoBlocks(0xFF808080u, 0xFF404040u);
  const std::string c = Jpeg(colour, 16, 8, JPEG_FORM_ARGB, JPEG_KIND_COLOR);
  std::vector<std::uint8_t> alphas(16 * 8);
  for (std::size_t i = 0; i < alphas.size(); ++i)
    alphas[i] = static_cast<std::uint8_t>(i % 5 == 0 ? 0 : i % 3 == 0 ? 255 : 0x60);
  const auto d =
      Decode(BuildBmap(67, 16, 8, testkit::JpegShapeBlock(16, 8, c, testkit::EncodeShape(alphas, 16, 8))));
  ASSERT_TRUE(d);
  ASSERT_TRUE(d->rle);
  for (std::size_t i = 0; i < alphas.size(); ++i) {
    EXPECT_EQ(d->argb[i] >> 24, alphas[i]) << i;
    if (alphas[i]) {
      EXPECT_NEAR(static_cast<int>(d->argb[i] & 0xFF), (i % 16) < 8 ? 0x80 : 0x40, 2) << i;
    }
  }
  // Codes 3, 4, 5 and 6 by hand on one row: {3, 2}, {4, 1, x}, {5, 2, x, x}, {6, 2, 0x11, 0x22}.
  std::string shape = le::Bytes32(1) + le::Bytes32(0) + Bytes({3, 2, 4, 1, 0, 5, 2, 0, 0, 6, 2, 0x11, 0x22});
  const auto e = Decode(BuildBmap(67, 16, 8, testkit::JpegShapeBlock(16, 8, c, shape)));
  ASSERT_TRUE(e);
  const std::uint32_t want[] = {0, 0, 0, 255, 255, 0x11, 0x22};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(e->argb[static_cast<std::size_t>(i)] >> 24, want[i]) << i;
  EXPECT_EQ(e->argb[16], 0u);  // rows the stream lacks stay empty
  // A code above 9 marks a damaged stream.
  EXPECT_FALSE(Decode(BuildBmap(
      67, 16, 8, testkit::JpegShapeBlock(16, 8, c, le::Bytes32(1) + le::Bytes32(0) + Bytes({12, 1})))));
}

// A small picture that claims a size its data cannot make is refused for
// what is wrong with it, before its pixels are set aside: at 23000 x 23000
// they would take more memory than there is, and "not enough memory" would
// be said instead.
TEST(BmapDamage, ClaimedSizeIsCheckedBeforePixelsAreSetAside) {
  const std::string c = Jpeg(TwoBlocks(0xFF808080u, 0xFF404040u), 16, 8, JPEG_FORM_ARGB, JPEG_KIND_COLOR);
  const std::string a = Jpeg(TwoBlocks(0x05000000u, 0xFA000000u), 16, 8, JPEG_FORM_ALPHA, JPEG_KIND_GREY);
  // A row-coded image with no values and an empty row-length table: no row.
  const std::string no_rows = le::Bytes32(0) + testkit::EncodeLzss(std::string(3, '\0'));
  // One value (0) and a table of one row of 2 bytes: 0x80 0x00, value 0 to
  // the end of the row, which fills a row of any width.
  const std::string one_row = le::Bytes32(0) + testkit::EncodeLzss(Bytes({1, 0, 2, 0, 2, 0, 0x80, 0}));
  const std::string kJpegSize = "its JPEG stream cannot be decoded at its size";
  struct Case {
    std::string bytes;
    std::string why;
  };
  const Case cases[] = {
      {BuildBmap(4, 23000, 23000, no_rows), "its pixel data of encoding 4 is damaged"},
      {BuildBmap(4, 23000, 2, one_row), "its pixel data of encoding 4 is damaged"},
      {BuildBmap(65, 23000, 23000, testkit::JpegBlock(16, 8, c)), kJpegSize},
      {BuildBmap(66, 23000, 23000, testkit::JpegAlphaBlock(16, 8, c, a)), kJpegSize},
      {BuildBmap(67, 23000, 23000, testkit::JpegShapeBlock(16, 8, c, le::Bytes32(0))), kJpegSize},
      {BuildBmap(65, 8, 16, testkit::JpegBlock(8, 16, c)), kJpegSize},  // 16 x 8 taken for 8 x 16
  };
  for (const Case& k : cases) {
    DecodedBmap d;
    BmapProblem why;
    EXPECT_FALSE(DecodeBmap(k.bytes.data(), k.bytes.size(), kPal.e, &d, &why)) << k.why;
    EXPECT_EQ(std::string(why.text), k.why);
    EXPECT_FALSE(d.pixels);
  }
  // The same row, one row high, is a whole picture of any width.
  const auto wide = Decode(BuildBmap(4, 23000, 1, one_row));
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->argb[22999], kPal.e[0]);
}

// Encoding 66 beside its plain reading: the colour stream decoded into the
// words, the alpha stream decoded into their alpha bytes, then alpha below
// 8 set to 0 and above 248 to 255; alpha streams coded grey and in colour,
// with samples all along the range.
TEST(BmapJpeg, SeparateAlphaMatchesThePlainReading) {
  constexpr int kW = 24, kH = 16;
  std::vector<std::uint32_t> colour(kW * kH), alpha(kW * kH);
  for (int i = 0; i < kW * kH; ++i) {
    colour[static_cast<std::size_t>(i)] = 0xFF000000u | static_cast<std::uint32_t>(i * 2654435761u) >> 8;
    const std::uint32_t a = static_cast<std::uint32_t>((i * 7) % 256);
    alpha[static_cast<std::size_t>(i)] = a << 24 | a * 0x010101u;
  }
  const std::string c = Jpeg(colour, kW, kH, JPEG_FORM_ARGB, JPEG_KIND_COLOR);
  for (int kind : {JPEG_KIND_GREY, JPEG_KIND_COLOR}) {
    SCOPED_TRACE(kind);
    const std::string a =
        Jpeg(alpha, kW, kH, kind == JPEG_KIND_GREY ? JPEG_FORM_ALPHA : JPEG_FORM_ARGB, kind);
    std::vector<std::uint32_t> want(kW * kH);
    ASSERT_EQ(DecompressJpegSized(c.data(), static_cast<int>(c.size()), want.data(), kW, kH, JPEG_FORM_ARGB,
                                  JPEG_DCT_ACCURATE),
              1);
    ASSERT_EQ(DecompressJpegSized(a.data(), static_cast<int>(a.size()), want.data(), kW, kH, JPEG_FORM_ALPHA,
                                  JPEG_DCT_ACCURATE),
              1);
    for (std::uint32_t& v : want) {
      const std::uint32_t al = v >> 24;
      if (al < 8) v &= 0x00FFFFFFu;
      if (al > 248) v |= 0xFF000000u;
    }
    const auto got = Decode(BuildBmap(66, kW, kH, testkit::JpegAlphaBlock(kW, kH, c, a)));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->argb, want);
  }
}

// JPEG pictures are decoded into blocks without a zero fill first: every
// byte comes from the decoder, so the result is the same however the arena
// was left, grey and colour streams alike.
TEST(BmapJpeg, DecodingDoesNotDependOnWhatTheArenaHeldBefore) {
  const auto colour = TwoBlocks(0xFF808080u, 0xFF404040u);
  const std::string c = Jpeg(colour, 16, 8, JPEG_FORM_ARGB, JPEG_KIND_COLOR);
  const std::string g = Jpeg(colour, 16, 8, JPEG_FORM_ARGB, JPEG_KIND_GREY);
  const std::string a = Jpeg(TwoBlocks(0x05000000u, 0xC0000000u), 16, 8, JPEG_FORM_ALPHA, JPEG_KIND_GREY);
  std::vector<std::uint8_t> alphas(16 * 8);
  for (std::size_t i = 0; i < alphas.size(); ++i)
    alphas[i] = static_cast<std::uint8_t>(i % 7 == 0 ? 0 : 0x90);
  const std::string pictures[] = {
      BuildBmap(65, 16, 8, testkit::JpegBlock(16, 8, c)),
      BuildBmap(65, 16, 8, testkit::JpegBlock(16, 8, g)),
      BuildBmap(66, 16, 8, testkit::JpegAlphaBlock(16, 8, c, a)),
      BuildBmap(67, 16, 8, testkit::JpegShapeBlock(16, 8, c, testkit::EncodeShape(alphas, 16, 8))),
  };
  auto raw = [](const std::string& pic) {
    DecodedBmap d;
    EXPECT_TRUE(DecodeBmap(pic.data(), pic.size(), kPal.e, &d));
    const auto* p = static_cast<const std::uint8_t*>(d.pixels.get());
    return p ? std::vector<std::uint8_t>(p, p + d.bytes) : std::vector<std::uint8_t>();
  };
  for (const std::string& pic : pictures) {
    const std::vector<std::uint8_t> clean = raw(pic);
    ASSERT_FALSE(clean.empty());
    // Blocks of the picture's sizes, written over and given back.
    std::vector<void*> junk;
    for (std::size_t n : {clean.size(), clean.size() + 8, std::size_t{16 * 8 * 4}})
      for (int k = 0; k < 40; ++k) {
        junk.push_back(plat::LowAlloc(n));
        std::memset(junk.back(), 0xA5, n);
      }
    for (void* j : junk) plat::LowFree(j);
    EXPECT_EQ(raw(pic), clean);
  }
}

// --- Round trips ------------------------------------------------------------

std::vector<std::uint32_t> Pattern() {
  std::vector<std::uint32_t> v;
  for (std::int32_t i = 0; i < kW * kH; ++i) {
    const std::uint32_t a = i % 4 == 0 ? 0u : i % 4 == 1 ? 255u : 0x88u;
    v.push_back(a << 24 | static_cast<std::uint32_t>(i * 37 % 256) << 16 |
                static_cast<std::uint32_t>(i * 11) << 8 | static_cast<std::uint32_t>(i * 5));
  }
  v[7] = v[8];
  v[9] = v[8];
  return v;
}

TEST(BmapRoundTrip, EightBitEncodings) {
  const std::string stored = testkit::BottomUp(kIdx, kW, kH);
  const auto want = Through(kIdx);
  std::vector<std::uint8_t> table = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  const std::string lz = testkit::EncodeByteLz(stored);
  ASSERT_FALSE(lz.empty());
  const std::string nib = testkit::EncodeNibbleData(table, stored);
  ASSERT_FALSE(nib.empty());
  struct Case {
    int enc;
    std::string data;
  } cases[] = {{0, stored},
               {6, stored},
               {1, nib},
               {3, lz},
               {5, testkit::EncodeLzss(stored)},
               {4, le::Bytes32(0) + testkit::EncodeLzss(testkit::EncodeRowCoded(stored, kW, kH))},
               {0x80 | 0, stored}};  // bit 7 ignored by encoding 0
  for (const auto& c : cases) {
    const auto d = Decode(BuildBmap(static_cast<std::uint16_t>(0x4000 | c.enc), kW, kH, c.data));
    ASSERT_TRUE(d) << c.enc;
    EXPECT_EQ(d->argb, want) << c.enc;
    EXPECT_EQ(d->format, static_cast<std::uint32_t>(0x4000 | (c.enc & 0x80) | kFormArgb)) << c.enc;
  }
}

TEST(BmapRoundTrip, SixteenAndThirtyTwoBitEncodingsPackedAndNot) {
  const auto px = Pattern();
  std::vector<std::uint16_t> w1555, w4444, w565;
  std::vector<std::uint32_t> e1555, e4444, e565, r1555, r4444;
  std::vector<int> c1555, c4444, c565;
  std::string d1555, d4444, d565, d32;
  for (std::uint32_t p : px) {
    w1555.push_back(testkit::ToArgb1555(p));
    w4444.push_back(testkit::ToArgb4444(p));
    w565.push_back(testkit::ToRgb565(p));
    e1555.push_back(Argb1555ToArgb(w1555.back()));
    e4444.push_back(Argb4444ToArgb(w4444.back()));
    e565.push_back(Rgb565ToArgb(w565.back()));
    const std::uint32_t top = w4444.back() >> 12;
    c1555.push_back((e1555.back() >> 24) ? 1 : 0);
    c4444.push_back(top == 0 ? 0 : top == 15 ? 1 : 2);
    c565.push_back(1);
    r1555.push_back(e1555.back());
    r4444.push_back((e4444.back() & 0xFFFFFFu) | (top * 0x11u) << 24);
    for (auto [s, w] : {std::pair{&d1555, w1555.back()}, {&d4444, w4444.back()}, {&d565, w565.back()}})
      le::Append16(*s, w);
    d32 += le::Bytes32(p);
  }
  std::vector<std::uint32_t> rle32 = px;
  for (auto& p : rle32)
    if ((p >> 24) == 0) p = 0;  // transparent pixels lose their colour in the run form
  struct Case {
    int enc;
    std::string data;
    std::vector<std::uint32_t> want;
  } cases[] = {
      {17, d1555, e1555},
      {18, d4444, e4444},
      {19, d565, e565},
      {21, testkit::EncodeRle16(w1555, c1555, kW, kH), r1555},
      {22, testkit::EncodeRle16(w4444, c4444, kW, kH), r4444},
      {23, testkit::EncodeRle16(w565, c565, kW, kH), e565},
      {33, d32, px},
      {37, testkit::BuildRleBmap(kW, kH, px).substr(kBmapHeaderBytes), rle32},
  };
  for (const auto& c : cases) {
    for (bool packed : {false, true}) {
      const std::string data = packed ? testkit::PackBmapData(c.data) : c.data;
      const auto fmt = static_cast<std::uint16_t>(0x8000 | (packed ? 0x80 : 0) | c.enc);
      const auto d = Decode(BuildBmap(fmt, kW, kH, data));
      ASSERT_TRUE(d) << c.enc << " packed " << packed;
      if (c.enc == 21 || c.enc == 37) {
        // Run forms keep transparent pixels' colours only where the codes say so.
        for (std::size_t i = 0; i < px.size(); ++i) {
          if (c.want[i] >> 24) {
            EXPECT_EQ(d->argb[i], c.want[i]) << c.enc << " at " << i;
          }
        }
      } else {
        EXPECT_EQ(d->argb, c.want) << c.enc << " packed " << packed;
      }
      EXPECT_EQ(d->format & 0xFF80u, 0x8000u) << "bit 7 cleared for " << c.enc;
    }
  }
}

TEST(BmapRoundTrip, OwnPaletteEncodings) {
  const std::vector<std::uint32_t> pal = {0x00000000u, 0xFF112233u, 0x80445566u, 0xFF778899u};
  std::vector<std::uint8_t> idx;
  std::vector<int> classes;
  std::vector<std::uint32_t> want;
  for (std::int32_t i = 0; i < kW * kH; ++i) {
    const auto k = static_cast<std::uint8_t>((i / 3) % 4);
    idx.push_back(k);
    want.push_back(pal[k]);
    classes.push_back(k == 0 ? 0 : (pal[k] >> 24) == 255 ? 1 : 2);
  }
  for (bool packed : {false, true}) {
    for (auto [enc, data] : {std::pair{49, testkit::EncodeIndexedOwnPalette(pal, idx)},
                             std::pair{53, testkit::EncodeRleOwnPalette(pal, idx, classes, kW, kH)}}) {
      const auto d = Decode(BuildBmap(static_cast<std::uint16_t>(enc | (packed ? 0x80 : 0)), kW, kH,
                                      packed ? testkit::PackBmapData(data) : data));
      ASSERT_TRUE(d) << enc;
      EXPECT_EQ(d->argb, want) << enc;
    }
  }
}

// --- Damaged pictures -------------------------------------------------------

TEST(BmapDamaged, BadStreamsGiveTheFailureResult) {
  const std::string stored = testkit::BottomUp(kIdx, kW, kH);
  struct Case {
    const char* what;
    std::string res;
  } cases[] = {
      {"zero width", BuildBmap(33, 0, 2, "")},
      {"negative height", BuildBmap(0, 2, -1, "abcd")},
      {"length beyond the resource", BuildBmap(0, kW, kH, stored).substr(0, 20)},
      {"indexes short", BuildBmap(0, kW, kH, stored.substr(1))},
      {"argb short", BuildBmap(33, 2, 2, std::string(15, 'x'))},
      {"16-bit short", BuildBmap(17, 2, 2, std::string(7, 'x'))},
      {"byte-lz reaches before the start", BuildBmap(3, 4, 1, Bytes({0xFF, 0x00, 0x00}))},
      {"byte-lz long distance too far", BuildBmap(3, 8, 1, Bytes({1, 2, 0xFF, 0x80, 0x05, 0x00}))},
      {"lzss reaches before the start", BuildBmap(5, 4, 1, Bytes({0x02, 0x00, 0x10, 0x01}))},
      {"packed size beyond what the stream can give",
       BuildBmap(0x80 | 33, 1, 1, le::Bytes32(0x7FFFFFF0) + Bytes({1, 0, 1}))},
      {"row-coded index beyond the table",
       BuildBmap(4, 1, 1, le::Bytes32(0) + testkit::EncodeLzss(Bytes({1, 0, 2, 0, 1, 0, 5})))},
      {"row-coded row table short",
       BuildBmap(4, 1, 2, le::Bytes32(0) + testkit::EncodeLzss(Bytes({1, 0, 2, 0, 1, 0, 0})))},
      {"row-coded row beyond the data",
       BuildBmap(4, 1, 1, le::Bytes32(0) + testkit::EncodeLzss(Bytes({1, 0, 2, 0, 9, 0, 0})))},
      {"own palette index too big", BuildBmap(49, 2, 1, le::Bytes32(1) + le::Bytes32(5) + Bytes({0, 1}))},
      {"own palette count beyond the data", BuildBmap(49, 1, 1, le::Bytes32(1000) + Bytes({0}))},
      {"rle16 row count beyond the data", BuildBmap(21, 1, 1, le::Bytes32(100) + le::Bytes32(0))},
      {"rle16 row offset beyond the codes",
       BuildBmap(21, 1, 1, le::Bytes32(1) + le::Bytes32(64) + Bytes({8, 0, 1, 0}))},
      {"rle16 odd row offset", BuildBmap(21, 1, 1, le::Bytes32(1) + le::Bytes32(1) + Bytes({8, 0, 1, 0}))},
      {"rle32 not whole words", BuildBmap(37, 1, 1, le::Bytes32(1) + le::Bytes32(0) + Bytes({8}))},
      {"jpeg header short", BuildBmap(65, 1, 1, le::Bytes32(4) + le::Bytes32(0))},
      {"jpeg garbage", BuildBmap(65, 1, 1, testkit::JpegBlock(1, 1, "not a jpeg"))},
  };
  for (const auto& c : cases) EXPECT_FALSE(Decode(c.res)) << c.what;
}

// A read-only copy of some bytes in pages of its own, flush against an
// inaccessible page after its end (or before its start): a read past that
// edge or any write into the copy faults, with or without the sanitizers.
class FencedBytes {
 public:
  enum Edge { kFenceAfter, kFenceBefore };
  FencedBytes(const std::string& bytes, Edge edge) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t inner = std::max<std::size_t>(1, (bytes.size() + page - 1) / page) * page;
    span_ = inner + 2 * page;
    void* m = mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return;
    base_ = static_cast<char*>(m);
    char* first = base_ + page;
    data_ = edge == kFenceAfter ? first + inner - bytes.size() : first;
    std::memcpy(data_, bytes.data(), bytes.size());
    ok_ = mprotect(base_, page, PROT_NONE) == 0 && mprotect(first, inner, PROT_READ) == 0 &&
          mprotect(first + inner, page, PROT_NONE) == 0;
  }
  ~FencedBytes() {
    if (base_) munmap(base_, span_);
  }
  FencedBytes(const FencedBytes&) = delete;
  FencedBytes& operator=(const FencedBytes&) = delete;
  bool Ok() const { return ok_; }
  const void* Data() const { return data_; }

 private:
  char* base_ = nullptr;
  char* data_ = nullptr;
  std::size_t span_ = 0;
  bool ok_ = false;
};

// A decoded picture has the header's size, and its pixels hold what the
// answer says: width x height ARGB words, or a run-length image that opens
// with its size and expands into width x height pixels and no further.
void ExpectWithinBounds(const DecodedBmap& d) {
  EXPECT_EQ(d.width, kW);
  EXPECT_EQ(d.height, kH);
  ASSERT_TRUE(d.pixels);
  ASSERT_GT(d.bytes, 0);
  EXPECT_LE(static_cast<std::size_t>(d.bytes), plat::LowSize(d.pixels.get()));
  if ((d.format & kFormMask) != kFormRle) {
    EXPECT_EQ(d.format & kFormMask, kFormArgb);
    EXPECT_EQ(d.bytes, kW * kH * 4);
    return;
  }
  RleImage img;
  ASSERT_TRUE(RleImage::Open(d.pixels.get(), static_cast<std::size_t>(d.bytes), &img));
  constexpr std::uint32_t kGuard = 0xA5A5A5A5u;
  const std::size_t pixels = static_cast<std::size_t>(kW * kH);
  std::vector<std::uint32_t> out(pixels + 16, kGuard);
  EXPECT_LE(DecodeRleImage(img, out.data(), kW, kH), pixels * 4);
  for (std::size_t i = pixels; i < out.size(); ++i) ASSERT_EQ(out[i], kGuard) << "word " << i;
}

// Decodes `res` from a fenced copy, fence after its end, then before its
// start; both must give the same answer, which is returned.
bool DecodeFenced(const std::string& res, const std::string& what) {
  bool decoded[2] = {};
  for (auto edge : {FencedBytes::kFenceAfter, FencedBytes::kFenceBefore}) {
    SCOPED_TRACE(what + (edge == FencedBytes::kFenceAfter ? ", fence after" : ", fence before"));
    const FencedBytes fenced(res, edge);
    EXPECT_TRUE(fenced.Ok());
    if (!fenced.Ok()) return false;
    DecodedBmap d;
    decoded[edge] = DecodeBmap(fenced.Data(), res.size(), kPal.e, &d);
    if (decoded[edge]) {
      ExpectWithinBounds(d);
    } else {
      EXPECT_EQ(d.pixels.get(), nullptr);  // a refusal leaves the answer untouched
      EXPECT_EQ(d.width, 0);
    }
  }
  EXPECT_EQ(decoded[0], decoded[1]) << what;
  return decoded[0];
}

TEST(BmapDamaged, EveryPrefixAndFlippedByteStaysInBounds) {
  // Every read stays inside the resource, nothing writes into it, and what
  // decodes fits its blocks. A cut picture is refused: its header's data
  // length no longer fits. Cut data or a flipped data byte may decode or not.
  const std::string stored = testkit::BottomUp(kIdx, kW, kH);
  std::vector<std::string> pics = {
      BuildBmap(1, kW, kH,
                testkit::EncodeNibbleData({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, stored)),
      BuildBmap(3, kW, kH, testkit::EncodeByteLz(stored)),
      BuildBmap(4, kW, kH, le::Bytes32(0) + testkit::EncodeLzss(testkit::EncodeRowCoded(stored, kW, kH))),
      BuildBmap(5, kW, kH, testkit::EncodeLzss(stored)),
      BuildBmap(0x80 | 53, kW, kH,
                testkit::PackBmapData(testkit::EncodeRleOwnPalette(
                    {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, kIdx, std::vector<int>(kIdx.size(), 1), kW, kH))),
      testkit::BuildRleBmap(kW, kH, Pattern()),
  };
  for (std::size_t p = 0; p < pics.size(); ++p) {
    const std::string& pic = pics[p];
    const std::string name = "picture " + std::to_string(p);
    for (std::size_t n = 0; n <= pic.size(); ++n) {
      const bool whole = n == pic.size();
      EXPECT_EQ(DecodeFenced(pic.substr(0, n), name + ", first " + std::to_string(n) + " bytes"), whole)
          << name << ", first " << n << " bytes";
    }
    // The same cuts with the header's data length made to fit: the data
    // stream itself ends early.
    for (std::size_t n = kBmapHeaderBytes; n < pic.size(); ++n) {
      std::string cut = pic.substr(0, n);
      le::Put32(cut.data() + 6, static_cast<std::uint32_t>(n - kBmapHeaderBytes));
      (void)DecodeFenced(cut, name + ", data cut to " + std::to_string(n - kBmapHeaderBytes) + " bytes");
    }
    for (std::size_t i = kBmapHeaderBytes; i < pic.size(); ++i) {
      for (int x : {0x01, 0x80, 0xFF}) {
        std::string bad = pic;
        bad[i] = static_cast<char>(bad[i] ^ x);
        (void)DecodeFenced(bad, name + ", byte " + std::to_string(i) + " ^ " + std::to_string(x));
      }
    }
  }
}

// ---- the unpackers and the index encodings against plain reference forms ----

// Index bytes through the palette (or into alpha), stored rows last first.
std::vector<std::uint32_t> ModelArgb(const std::vector<std::uint8_t>& idx, int w, int h, bool alpha) {
  std::vector<std::uint32_t> out(idx.size());
  for (int row = 0; row < h; ++row)
    for (int x = 0; x < w; ++x) {
      const std::uint8_t i = idx[static_cast<std::size_t>(row * w + x)];
      out[static_cast<std::size_t>((h - 1 - row) * w + x)] =
          alpha ? static_cast<std::uint32_t>(i) << 24 : kPal.e[i];
    }
  return out;
}

// Encoding 1 decoded plainly into index bytes (unreached pixels index 0).
std::optional<std::vector<std::uint8_t>> ModelNibble(const std::string& data, std::size_t total) {
  if (data.size() < 16) return std::nullopt;
  std::vector<std::uint8_t> idx(total, 0);
  const auto* d = reinterpret_cast<const std::uint8_t*>(data.data());
  std::size_t at = 16, x = 0;
  while (at < data.size() && x < total) {
    const std::uint8_t b = d[at++];
    if (b < 0xF0) {
      idx[x++] = d[b >> 4];
      if (x < total) idx[x++] = d[b & 15];
    } else {
      if (at >= data.size()) return std::nullopt;
      const std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(d[at++]) + 3, total - x);
      std::fill(idx.begin() + static_cast<std::ptrdiff_t>(x),
                idx.begin() + static_cast<std::ptrdiff_t>(x + k), d[b & 15]);
      x += k;
    }
  }
  return idx;
}

// Row-coded index bytes decoded plainly (stored row order).
std::optional<std::vector<std::uint8_t>> ModelRowCoded(const std::uint8_t* in, std::size_t n, int w, int h) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(w * h), 0);
  if (n < 1) return std::nullopt;
  const std::size_t t = in[0];
  if (n < 3 + t) return std::nullopt;
  const std::size_t s = le::U16(in + 1 + t);
  if (n < 3 + t + s) return std::nullopt;
  std::size_t at = 3 + t + s;
  for (std::size_t row = 0; row < static_cast<std::size_t>(h); ++row) {
    if (row >= s / 2) return std::nullopt;
    const std::size_t len = le::U16(in + 3 + t + 2 * row);
    if (len > n - at) return std::nullopt;
    const std::uint8_t* c = in + at;
    const std::uint8_t* end = c + len;
    at += len;
    std::uint8_t* d = out.data() + row * static_cast<std::size_t>(w);
    std::size_t x = 0;
    while (x < static_cast<std::size_t>(w) && c < end) {
      const std::uint8_t code = *c++;
      if (code < 0x80) {
        if (code >= t) return std::nullopt;
        d[x++] = in[1 + code];
        continue;
      }
      if (c >= end) return std::nullopt;
      std::size_t count = *c++;
      if (count == 0) count = static_cast<std::size_t>(w) - x;
      const std::size_t k = std::min(count, static_cast<std::size_t>(w) - x);
      if (code == 0xFF) {
        if (count > static_cast<std::size_t>(end - c)) return std::nullopt;
        std::copy(c, c + k, d + x);
        c += count;
      } else {
        if ((code & 0x7Fu) >= t) return std::nullopt;
        std::fill(d + x, d + x + k, in[1 + (code & 0x7F)]);
      }
      x += k;
    }
  }
  return out;
}

// Runs both forms of an unpacker into canary-filled buffers of several
// sizes: the same answer and the same bytes, the canary beyond the answer
// untouched.
template <class Fast, class Plain>
void SameUnpacking(const std::string& in, Fast fast, Plain plain, const std::string& what) {
  for (std::size_t out_size : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{100},
                               std::size_t{300}, std::size_t{5000}}) {
    std::vector<std::uint8_t> a(out_size + 16, 0xA5), b(out_size + 16, 0xA5);
    const auto* p = reinterpret_cast<const std::uint8_t*>(in.data());
    const std::int64_t na = fast(p, in.size(), a.data(), out_size);
    const std::int64_t nb = plain(p, in.size(), b.data(), out_size);
    ASSERT_EQ(na, nb) << what << ", room " << out_size;
    if (na >= 0) {
      ASSERT_EQ(a, b) << what << ", room " << out_size;
    }
  }
}

TEST(BmapUnpackers, FastFormsMatchThePlainOnes) {
  std::mt19937 rng(5);
  std::vector<std::string> streams;
  // Real streams of pictures with runs, patterns and noise.
  for (int kind = 0; kind < 3; ++kind) {
    std::string raw(3000, '\0');
    for (std::size_t i = 0; i < raw.size(); ++i)
      raw[i] = static_cast<char>(kind == 0   ? (i / 37) % 5
                                 : kind == 1 ? (i % 7) * 3
                                             : static_cast<int>(rng() % (i % 300 < 150 ? 4 : 256)));
    streams.push_back(testkit::EncodeLzss(raw));
    streams.push_back(testkit::EncodeByteLz(raw));
  }
  // Random bytes, and real streams cut short or with bytes flipped.
  for (int i = 0; i < 200; ++i) {
    std::string r(static_cast<std::size_t>(rng() % 600), '\0');
    for (auto& c : r) c = static_cast<char>(rng());
    streams.push_back(r);
  }
  const std::size_t real = 6;
  for (std::size_t k = 0; k < real; ++k) {
    for (int i = 0; i < 40; ++i) {
      std::string s = streams[k];
      if (s.empty()) break;
      if (i % 2)
        s.resize(rng() % (s.size() + 1));
      else
        s[rng() % s.size()] ^= static_cast<char>(1 + rng() % 255);
      streams.push_back(s);
    }
  }
  for (std::size_t i = 0; i < streams.size(); ++i) {
    const std::string what = "stream " + std::to_string(i);
    SameUnpacking(streams[i], LzssUnpack, LzssUnpackPlain, what + " as LZSS");
    SameUnpacking(streams[i], ByteLzUnpack, ByteLzUnpackPlain, what + " as byte LZ");
    if (HasFatalFailure()) return;
    for (std::size_t room : {std::size_t{0}, std::size_t{50}, std::size_t{4000}}) {
      std::vector<std::uint8_t> out(room + 1);
      EXPECT_EQ(
          LzssUnpackedSize(reinterpret_cast<const std::uint8_t*>(streams[i].data()), streams[i].size(), room),
          LzssUnpackPlain(reinterpret_cast<const std::uint8_t*>(streams[i].data()), streams[i].size(),
                          out.data(), room))
          << what << ", room " << room;
    }
  }
}

// Encodings 1 and 4 write their pixels straight into the picture; they give
// what index bytes through the palette give, whole, cut or damaged, and
// fail exactly where the plain decoding fails.
TEST(BmapUnpackers, NibbleAndRowCodedMatchPlainDecoding) {
  constexpr int kPicW = 13, kPicH = 7;
  std::vector<std::uint8_t> idx(kPicW * kPicH);
  for (int i = 0; i < kPicW * kPicH; ++i)
    idx[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>((i / 5) % 9 + (i % 11 == 0 ? 3 : 0));
  const std::string stored = testkit::BottomUp(idx, kPicW, kPicH);
  const std::vector<std::uint8_t> table = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  const std::string nibble = testkit::EncodeNibbleData(table, stored);
  const std::string coded = testkit::EncodeRowCoded(stored, kPicW, kPicH);
  std::mt19937 rng(11);
  std::vector<std::string> nibbles = {nibble}, codes = {coded};
  for (int i = 0; i < 300; ++i) {
    std::string a = nibble, b = coded;
    if (i % 3 == 0) {
      a.resize(rng() % (a.size() + 1));
      b.resize(rng() % (b.size() + 1));
    } else {
      a[rng() % a.size()] ^= static_cast<char>(1 + rng() % 255);
      b[rng() % b.size()] ^= static_cast<char>(1 + rng() % 255);
    }
    nibbles.push_back(a);
    codes.push_back(b);
  }
  for (std::size_t i = 0; i < nibbles.size(); ++i) {
    const auto model = ModelNibble(nibbles[i], static_cast<std::size_t>(kPicW * kPicH));
    const auto got = Decode(BuildBmap(1, kPicW, kPicH, nibbles[i]));
    ASSERT_EQ(got.has_value(), model.has_value()) << "nibble stream " << i;
    if (got) {
      ASSERT_EQ(got->argb, ModelArgb(*model, kPicW, kPicH, false)) << "nibble stream " << i;
    }
  }
  for (int alpha = 0; alpha < 2; ++alpha)
    for (std::size_t i = 0; i < codes.size(); ++i) {
      const auto model = ModelRowCoded(reinterpret_cast<const std::uint8_t*>(codes[i].data()),
                                       codes[i].size(), kPicW, kPicH);
      // Bits 12-13 of the format word set to 2 read the indexes as alpha.
      const auto got = Decode(
          BuildBmap(4 | (alpha ? 0x2000 : 0), kPicW, kPicH, le::Bytes32(0) + testkit::EncodeLzss(codes[i])));
      ASSERT_EQ(got.has_value(), model.has_value()) << "row codes " << i;
      if (got) {
        ASSERT_EQ(got->argb, ModelArgb(*model, kPicW, kPicH, alpha != 0))
            << "row codes " << i << " alpha " << alpha;
      }
    }
}

}  // namespace
