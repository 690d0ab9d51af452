// Bitmap fonts: font files made from GNU Unifont (one bit per pixel) and
// from DejaVu Sans rendered by FreeType (several levels), read, searched,
// measured and drawn into pictures, pixel for pixel against their sources;
// damaged files; mixed-direction lines; and the font commands run by
// compiled programs.
#include "engine/scene/font.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/display/display_pipeline.h"
#include "engine/foundation/assoc.h"
#include "engine/foundation/errors.h"
#include "engine/runtime/coordinates.h"
#include "engine/runtime/fileloaders.h"
#include "engine/runtime/natives.h"
#include "engine/runtime/tests/run_support.h"
#include "engine/scene/pen.h"
#include "engine/scene/scene.h"
#include "engine/scene/string.h"
#include "engine/scene/tests/text_fixture.h"
#include "testkit/freetype_fonts.h"
#include "testkit/qxrf_fonts.h"

namespace {

using enginetest::Seen;
using Strings = std::vector<std::string>;
using scenetest::Canvas;
using scenetest::TextProgramTest;

// Latin, Hebrew and kana (the kana are 16 columns wide).
const std::u16string kUnifontChars =
    u"\u0020ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789.,!?"
    u"\u05D0\u05D1\u05D2\u05D3\u05D4\u05D5\u05D9\u05DB\u05DC\u05DE\u05E0\u05E9\u05EA"
    u"\u3042\u3044\u30A2\u30AB\u30F3";

// Failing to build the font marks the test as failed but hands back an empty font, so the calling
// test goes on. When hex is given, it receives one bitmap string for each glyph in the order of
// the font's glyphs, and callers depend on hex[i] belonging to glyphs[i].
testkit::QxrfFont Unifont(std::vector<std::string>* hex = nullptr) {
  std::string error;
  auto font = testkit::UnifontFont(kUnifontChars, &error, hex);
  EXPECT_TRUE(font) << error;
  return font ? *font : testkit::QxrfFont{};
}

// Like Unifont(), this reports a failure without stopping and then returns an empty face. Tests
// that loop over the glyphs would then have nothing to compare, so the failed expectation here is
// what shows the problem.
testkit::RenderedFace DejaVu(std::int32_t size) {
  std::string error;
  auto face = testkit::RenderGlyphs(testkit::DejaVuSansPath(), size, u"AQgjy,W@&%0", &error);
  EXPECT_TRUE(face) << error;
  return face ? *face : testkit::RenderedFace{};
}

// Adds nothing to the text fixture; it gives these tests their suite name and is the base of the
// parameterised BadFontTest below.
class FontTest : public TextProgramTest {};

// ---- reading ----------------------------------------------------------------------

TEST_F(FontTest, GlyphsAreFoundByCodeAndASecondLoadSharesTheData) {
  put("GAME/U.FNT", testkit::QxrfFile(Unifont()));
  // The counter is read before the loads and only the difference is compared, so files read by
  // earlier tests do not matter.
  const int reads = FontData::fileReadsForTesting();
  RefPtr<FontData> a, b;
  ASSERT_EQ(loadFontFile(a, "C:\\GAME\\U.FNT"), kFontLoaded);
  ASSERT_EQ(loadFontFile(b, "C:\\GAME\\U.FNT"), kFontLoaded);
  // Two loads of one name must yield the same object, and the difference of one file read below
  // shows that the second load did not read the file again and drop the result.
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(FontData::fileReadsForTesting() - reads, 1);
  EXPECT_EQ(a->glyphCount(), kUnifontChars.size());
  EXPECT_EQ(a->ascent(), 14);
  EXPECT_EQ(a->depth(), kFontOneBitDepth);
  // The line height is the ascent plus the deepest descent: 14 + 2 = 16, the full height of a
  // Unifont cell.
  EXPECT_EQ(a->lineHeight(), 16);

  struct Case {
    std::uint16_t code;
    bool present;
    int width;
  } const cases[] = {
      {0x20, true, 8},                                                              // the first code
      {0x30F3, true, 16},                                                           // the last
      {'A', true, 8},     {0x05D0, true, 8}, {0x3042, true, 16}, {0x1F, false, 0},  // below the first
      {0x30F4, false, 0},                                                           // above the last
      {0xE9, false, 0},                                                             // between two codes
      {0xFFFF, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const FontGlyph* g = a->findGlyph(c.code);
    ASSERT_EQ(g != nullptr, c.present);
    if (g) {
      EXPECT_EQ(g->code, c.code);
      EXPECT_EQ(g->width, c.width);
      // The advance is the width plus both side bearings. It equals the width here because these
      // glyphs have no bearings.
      EXPECT_EQ(g->advance(), c.width);
    }
  }
}

TEST_F(FontTest, DamagedFilesAreRefusedWithTheirResult) {
  testkit::QxrfFont two;
  two.ascent = 3;
  two.depth = 2;
  // The fields are code, width, height, the two bearings, descent, marker and pixels. In the file
  // each glyph is an 8-byte record followed directly by its bitmap. Depth 2 takes one bit per
  // pixel, so the four pixels of 'b' fill part of a single byte, which is the last byte of the
  // file.
  two.glyphs = {{'a', 3, 3, 1, 1, 0, 0, {1, 0, 0, 0, 1, 0, 0, 0, 1}}, {'b', 2, 2, 0, 0, 0, 0, {1, 1, 1, 1}}};
  const std::string good = testkit::QxrfFile(two);

  // Each variant below changes one property of the good font, so a refusal can be put down to that
  // property. Codes have to rise strictly: both the swapped pair and the repeated 'a' are refused.
  testkit::QxrfFont marked = two;
  marked.glyphs[1].marker = 1;
  testkit::QxrfFont descending = two;
  std::swap(descending.glyphs[0], descending.glyphs[1]);
  testkit::QxrfFont twice = two;
  twice.glyphs[1].code = 'a';
  testkit::QxrfFont none = two;
  none.glyphs.clear();
  testkit::QxrfFont still = two;
  // With width and bearings at zero no glyph moves the pen, which makes the whole font invalid
  // even though its records are well formed.
  for (auto& g : still.glyphs) g.width = g.left = g.right = 0;
  testkit::QxrfFont big = two;
  // A glyph of 255 x 255 has 65025 pixels, which need at least 8129 bytes even at one bit each.
  // The case below keeps only 1000 bytes after the 13-byte header and the 8-byte record.
  big.depth = 8;
  big.glyphs[0].width = 255;
  big.glyphs[0].height = 255;

  // The cuts are counted from the end of the good file: dropping one byte loses the bitmap of 'b',
  // and dropping 1 + 4 leaves half of its 8-byte record. A second argument to QxrfFile replaces
  // the glyph count written in the header, so 3 promises a glyph that is not there and 1 leaves
  // 'b' unread.
  struct Case {
    const char* what;
    std::string bytes;
    int result;
  } const cases[] = {
      {"good", good, kFontLoaded},
      {"empty file", "", kFontInvalid},
      {"short header", good.substr(0, 10), kFontInvalid},
      {"wrong magic", "QXRF2.0" + good.substr(7), kFontInvalid},
      {"magic without its zero", "QXRF1.0X" + good.substr(8), kFontInvalid},
      {"marker not zero", testkit::QxrfFile(marked), kFontInvalid},
      {"codes descend", testkit::QxrfFile(descending), kFontInvalid},
      {"a code twice", testkit::QxrfFile(twice), kFontInvalid},
      {"more glyphs counted than written", testkit::QxrfFile(two, 3), kFontInvalid},
      {"a record cut short", good.substr(0, good.size() - 1 - 4), kFontInvalid},
      {"a bitmap cut short", good.substr(0, good.size() - 1), kFontInvalid},
      {"a bitmap longer than the file", testkit::QxrfFile(big).substr(0, 13 + 8 + 1000), kFontInvalid},
      {"no glyphs", testkit::QxrfFile(none), kFontInvalid},
      {"no glyph advances", testkit::QxrfFile(still), kFontInvalid},
      {"fewer glyphs counted: the rest is ignored", testkit::QxrfFile(two, 1), kFontLoaded},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All cases write to one name, and a load may share what an earlier load of that name
    // produced. The known names are therefore cleared before each new file is written.
    FileNameAssoc_resetForTesting();
    put("GAME/T.FNT", c.bytes);
    RefPtr<FontData> data;
    EXPECT_EQ(loadFontFile(data, "C:\\GAME\\T.FNT"), c.result);
    // The pointer starts empty in every round and must stay empty after a refusal, so callers can
    // rely on either the result or the pointer.
    EXPECT_EQ(data.get() != nullptr, c.result == kFontLoaded);
  }
  RefPtr<FontData> missing;
  // A file that does not exist gives a result of its own, distinct from the one for a file that
  // was read but is malformed.
  EXPECT_EQ(loadFontFile(missing, "C:\\GAME\\GONE.FNT"), kFontCannotRead);
  EXPECT_FALSE(missing);
}

TEST_F(FontTest, MetricsAndMeasuring) {
  testkit::QxrfFont f;
  f.ascent = 10;
  f.depth = 2;
  // advances 5, 7, 7 (the first of the widest is 'b'); descents -1, 3, 3
  f.glyphs = {{'a', 3, 2, 1, 1, -1, 0, {}}, {'b', 5, 4, 1, 1, 3, 0, {}}, {'c', 4, 4, 2, 1, 3, 0, {}}};
  put("GAME/M.FNT", testkit::QxrfFile(f));
  RefPtr<FontData> d;
  ASSERT_EQ(loadFontFile(d, "C:\\GAME\\M.FNT"), kFontLoaded);
  // Both calls return an index into the glyphs, not a code. 'b' and 'c' tie at advance 7 and at
  // descent 3, and the earlier one wins, hence 1 twice. The line height below is 10 + 3 = 13.
  EXPECT_EQ(d->widestGlyph(), 1);
  EXPECT_EQ(d->deepestGlyph(), 1);
  EXPECT_EQ(d->lineHeight(), 13);

  // The widths are sums of advances: "abc" gives 5 + 7 + 7 = 19, and a limit of 2 stops at 5 + 7 =
  // 12. Characters without a glyph add no width but are counted as missing. A zero character ends
  // the text before the limit does, so "a\0b" measures 5 with nothing missing.
  struct Case {
    std::u16string text;
    std::size_t limit;
    std::int64_t width;
    std::int32_t missing;
  } const cases[] = {
      {u"", 100, 0, 0},     {u"abc", 100, 19, 0},
      {u"abc", 2, 12, 0},   {u"a\r\nb", 100, 12, 2},  // line ends have no glyph
      {u"axb", 100, 12, 1}, {std::u16string(u"a\0b", 3), 100, 5, 0},
  };
  for (const Case& c : cases) {
    // Starting from -1 shows that measure() stores the count itself, including when it is zero.
    std::int32_t missing = -1;
    EXPECT_EQ(d->measure(reinterpret_cast<const std::uint16_t*>(c.text.c_str()), c.limit, &missing), c.width);
    EXPECT_EQ(missing, c.missing);
  }
}

// ---- drawing ----------------------------------------------------------------------

TEST_F(FontTest, EveryOneBitGlyphDrawsItsHexBits) {
  std::vector<std::string> hex;
  const testkit::QxrfFont source = Unifont(&hex);
  put("GAME/U.FNT", testkit::QxrfFile(source));
  RefPtr<FontData> d;
  ASSERT_EQ(loadFontFile(d, "C:\\GAME\\U.FNT"), kFontLoaded);
  for (std::size_t i = 0; i < source.glyphs.size(); ++i) {
    const FontGlyph* g = d->findGlyph(source.glyphs[i].code);
    ASSERT_NE(g, nullptr);
    // The widest glyph covers columns 3 to 18 and rows 2 to 17, which leaves a margin on every
    // side of the 24 x 20 picture where stray pixels would be noticed.
    Canvas pict(24, 20);
    // base line at row 16: the 16-row cell with 2 rows below starts at row 2
    const PictPoint at = Glyph_topLeft(*g, {3, 16});
    EXPECT_EQ(at.x, 3);
    EXPECT_EQ(at.y, 2);
    ASSERT_EQ(Glyph_draw1Bit(*pict, g, at, 9), 0);
    int wrong = 0;
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 24; ++x) {
        const int gx = x - 3, gy = y - 2;
        const bool inside = gx >= 0 && gx < g->width && gy >= 0 && gy < 16;
        const int want = inside && testkit::UnifontHexBit(hex[i], gy, gx) ? 9 : 0;
        // Mismatches are summed over the picture, so a bad glyph gives one message with its code
        // instead of one for every pixel.
        wrong += pict.at(x, y) != want;
      }
    EXPECT_EQ(wrong, 0) << "glyph " << source.glyphs[i].code;
  }
}

TEST_F(FontTest, EveryMultiLevelGlyphDrawsItsQuantisedCoverage) {
  const testkit::RenderedFace face = DejaVu(24);
  // Entry 0 is deliberately unlike the others. Level 0 has to leave the picture as it was, so a
  // 200 anywhere would mean that the background of a glyph had been painted.
  const std::uint8_t indexes[8] = {200, 101, 102, 103, 104, 105, 106, 107};
  for (int depth = 3; depth <= 8; ++depth) {
    SCOPED_TRACE(depth);
    // The same file name is rewritten for each depth, so the names are cleared to keep a load from
    // sharing the font of the previous depth.
    FileNameAssoc_resetForTesting();
    put("GAME/D.FNT", testkit::QxrfFile(testkit::QxrfFromRendered(face, depth)));
    RefPtr<FontData> d;
    ASSERT_EQ(loadFontFile(d, "C:\\GAME\\D.FNT"), kFontLoaded);
    EXPECT_EQ(d->depth(), depth);
    EXPECT_EQ(d->ascent(), face.ascender);
    int levelsSeen = 0;
    for (const testkit::RenderedGlyph& r : face.glyphs) {
      const FontGlyph* g = d->findGlyph(static_cast<std::uint16_t>(r.code));
      ASSERT_NE(g, nullptr);
      Canvas pict(r.width + 4, r.rows + 4);
      // The corner {2, 2} is passed directly, without Glyph_topLeft, so bearings and descent play
      // no part and the coverage lines up with a two-pixel margin all round.
      ASSERT_EQ(Glyph_draw8Bit(*pict, g, {2, 2}, indexes), 0);
      int wrong = 0;
      for (int y = 0; y < r.rows + 4; ++y)
        for (int x = 0; x < r.width + 4; ++x) {
          const int gx = x - 2, gy = y - 2;
          int want = 0;
          if (gx >= 0 && gx < r.width && gy >= 0 && gy < r.rows) {
            const int level =
                testkit::QxrfLevel(r.coverage[static_cast<std::size_t>(gy * r.width + gx)], depth);
            if (level) want = 100 + level;
            // One bit is set for each level met. A font of depth n has the levels 0 to n - 1, so
            // for depth 3 the complete set is binary 111, or 7.
            levelsSeen |= 1 << level;
          }
          wrong += pict.at(x, y) != want;
        }
      EXPECT_EQ(wrong, 0) << "glyph " << static_cast<int>(r.code);
    }
    EXPECT_EQ(levelsSeen, (1 << depth) - 1);  // every level of the depth occurs
  }
}

TEST_F(FontTest, GlyphsArePlacedOnTheBaseLineAndClippedToThePicture) {
  // A 3 x 3 one-bit glyph takes 2 bytes; its ninth bit is the top bit of
  // the second byte.
  testkit::QxrfFont f;
  f.ascent = 8;
  f.depth = 2;
  f.glyphs = {{'d', 3, 3, 0, 0, 0, 0, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
              {'t', 2, 10, 1, 1, 2, 0, std::vector<std::uint8_t>(20, 1)}};
  const std::string bytes = testkit::QxrfFile(f);
  // Pixels are packed from the high bit down and run on from row to row without padding. The first
  // eight pixels 1,0,0,0,1,0,0,0 make 0x88, and the ninth, a 1, starts the next byte as 0x80.
  EXPECT_EQ(static_cast<std::uint8_t>(bytes[13 + 8]), 0x88);
  EXPECT_EQ(static_cast<std::uint8_t>(bytes[13 + 8 + 1]), 0x80);
  put("GAME/P.FNT", bytes);
  RefPtr<FontData> d;
  ASSERT_EQ(loadFontFile(d, "C:\\GAME\\P.FNT"), kFontLoaded);

  // Descent 2 and height 10 at base line 20 cover rows 12 to 21; the left
  // bearing moves it one column right.
  const FontGlyph* tall = d->findGlyph('t');
  // The pen is at column 4 and the left bearing is 1, so the two-column glyph fills columns 5 and
  // 6. Columns 4 and 7 must stay empty, which is checked in row 15, inside the glyph's height.
  Canvas rows(10, 30);
  Glyph_draw1Bit(*rows, tall, Glyph_topLeft(*tall, {4, 20}), 1);
  for (int y = 0; y < 30; ++y) EXPECT_EQ(rows.at(5, y), (y >= 12 && y <= 21) ? 1 : 0) << y;
  EXPECT_EQ(rows.at(4, 15), 0);
  EXPECT_EQ(rows.at(7, 15), 0);

  // Unifont's 'A' at corners partly or wholly outside a 12 x 10 picture.
  std::vector<std::string> hex;
  const testkit::QxrfFont uni = Unifont(&hex);
  // The glyph and its hex string share an index, so the position of 'A' found here also picks its
  // bits from hex.
  std::size_t ai = 0;
  while (uni.glyphs[ai].code != 'A') ++ai;
  put("GAME/U.FNT", testkit::QxrfFile(uni));
  RefPtr<FontData> u;
  ASSERT_EQ(loadFontFile(u, "C:\\GAME\\U.FNT"), kFontLoaded);
  const FontGlyph* a = u->findGlyph('A');
  // The corners cut the 8 x 16 cell at each side and test the exact limits: at x 11 one column
  // remains and at x 12 none, at y 9 one row and at y 10 none. At {7, -4} the picture shows glyph
  // columns 0 to 4 and rows 4 to 13. The last four lie close to the ends of the 32-bit range.
  const PictPoint corners[] = {{2, -6},          {-3, -2},        {7, -4},          {6, 1},         {-7, 3},
                               {11, 0},          {12, 0},         {0, 9},           {0, 10},        {-8, -16},
                               {-2000000000, 5}, {2000000000, 5}, {5, -2000000000}, {5, 2000000000}};
  for (const PictPoint at : corners) {
    SCOPED_TRACE(std::to_string(at.x) + "," + std::to_string(at.y));
    Canvas pict(12, 10);
    Glyph_draw1Bit(*pict, a, at, 5);
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 12; ++x) {
        // The offsets are taken in 64 bits so that the expected picture cannot suffer from
        // wrapping at the far corners.
        const std::int64_t gx = std::int64_t(x) - at.x, gy = std::int64_t(y) - at.y;
        const bool inside = gx >= 0 && gx < 8 && gy >= 0 && gy < 16;
        const int want = inside && testkit::UnifontHexBit(hex[ai], int(gy), int(gx)) ? 5 : 0;
        ASSERT_EQ(pict.at(x, y), want) << x << "," << y;
      }
  }
  // A null glyph is reported through the result, and for the multi-level call this holds even with
  // no index table at all.
  EXPECT_EQ(Glyph_draw1Bit(*rows, nullptr, {0, 0}, 1), kGlyphMissing);
  EXPECT_EQ(Glyph_draw8Bit(*rows, nullptr, {0, 0}, nullptr), kGlyphMissing);
}

TEST_F(FontTest, LevelsAboveSevenDrawAsSeven) {
  testkit::QxrfFont f;
  f.ascent = 1;
  f.depth = 8;
  // Levels 8 and 200 have their low three bits clear, so masking with 7 instead of limiting to 7
  // would turn them into background. The test wants index 57 for both.
  f.glyphs = {{'x', 6, 1, 0, 0, 0, 0, {0, 1, 7, 8, 200, 255}}};
  put("GAME/L.FNT", testkit::QxrfFile(f));
  RefPtr<FontData> d;
  ASSERT_EQ(loadFontFile(d, "C:\\GAME\\L.FNT"), kFontLoaded);
  Canvas pict(6, 1);
  const std::uint8_t indexes[8] = {50, 51, 52, 53, 54, 55, 56, 57};
  Glyph_draw8Bit(*pict, d->findGlyph('x'), {0, 0}, indexes);
  EXPECT_EQ(pict.row(0), (std::vector<int>{0, 51, 57, 57, 57, 57}));
}

// The glyphs of a text, drawn one by one at the given left edges of their
// advances (the expected picture of a line).
Canvas Expected(const FontData& d, const std::u16string& text, const std::vector<int>& lefts, int baseLine,
                int w, int h) {
  Canvas pict(w, h);
  // Positions are matched to characters in text order, not in the order seen on the screen. Each
  // character needs an entry in lefts and a glyph in the font, since neither is checked here.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const FontGlyph* g = d.findGlyph(text[i]);
    Glyph_draw1Bit(*pict, g, Glyph_topLeft(*g, {lefts[i], baseLine}), 1);
  }
  return pict;
}

TEST_F(FontTest, LatinAndHebrewRunsInBothParagraphDirections) {
  bind();
  put("GAME/U.FNT", testkit::QxrfFile(Unifont()));
  RefPtr<Font> font(new Font("C:\\GAME\\U.FNT"));
  ASSERT_TRUE(font->isValid());
  // "AB", then alef bet gimel, then "C" (each glyph 8 wide)
  const std::u16string text = u"AB\u05D0\u05D1\u05D2C";
  // With 8 columns per glyph, the first case puts A at 10 and B at 18, and the Hebrew run takes 26
  // to 49 with alef rightmost at 42. With only four characters the run is 16 wide, so alef moves
  // to 34; measuring the uncut run would leave it at 42. A count of 99 is beyond the text, which
  // then ends at its zero.
  struct Case {
    bool rightToLeft;
    int x;
    std::size_t count;
    std::vector<int> lefts;  // of each character in text order
  } const cases[] = {
      // left to right from 10: the Hebrew run is reversed in place
      {false, 10, 99, {10, 18, 42, 34, 26, 50}},
      // right to left from 90 (the right end): "AB" sits at the right end,
      // the Hebrew runs leftwards, then "C"
      {true, 90, 99, {74, 82, 66, 58, 50, 42}},
      // four characters: the run is cut, and measured as cut
      {false, 10, 4, {10, 18, 34, 26}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rightToLeft ? "right to left" : "left to right");
    Canvas pict(100, 20);
    Font_drawBidiText(*font, reinterpret_cast<const std::uint16_t*>(text.c_str()), {c.x, 16}, *pict,
                      c.rightToLeft, c.count);
    const std::u16string drawn = text.substr(0, std::min(c.count, text.size()));
    EXPECT_EQ(pict.pixels(), Expected(*font->data(), drawn, c.lefts, 16, 100, 20).pixels());
  }
}

TEST_F(FontTest, MultiLevelFontsDrawWithTheFontsOwnIndexes) {
  bind();
  const testkit::RenderedFace face = DejaVu(16);
  put("GAME/D.FNT", testkit::QxrfFile(testkit::QxrfFromRendered(face, 5)));
  RefPtr<Font> font(new Font("C:\\GAME\\D.FNT"));
  ASSERT_TRUE(font->isValid());
  Canvas pict(40, 24);
  Font_drawBidiText(*font, reinterpret_cast<const std::uint16_t*>(u"A"), {3, 18}, *pict, false, 1);
  const FontGlyph* g = font->data()->findGlyph('A');
  Canvas expected(40, 24);
  // The expected picture uses the same placement and the font's own index table, so a difference
  // means that the line drawing chose another position, drawing call or table.
  Glyph_draw8Bit(*expected, g, Glyph_topLeft(*g, {3, 18}), font->paletteIndexes());
  EXPECT_EQ(pict.pixels(), expected.pixels());
  EXPECT_EQ(font->paletteIndex(1), 1);  // 0-4 as themselves at creation
  EXPECT_EQ(font->paletteIndex(4), 4);
  EXPECT_EQ(font->paletteIndex(7), 255);
}

// ---- commands ---------------------------------------------------------------------

TEST_F(FontTest, MeasuringAStringScalesToTheScreenInTwoModes) {
  put("GAME/U.FNT", testkit::QxrfFile(Unifont()));
  // one glyph of advance 2, for a width whose 32-bit product would wrap
  testkit::QxrfFont narrow;
  narrow.ascent = 4;
  narrow.depth = 2;
  // Width 1 and a bearing of 1 give the advance of 2. The measured 32000 glyphs make 64000 pixels,
  // and 64000 x 40960 is 2621440000, more than a signed 32-bit number holds.
  narrow.glyphs = {{'n', 1, 1, 0, 1, 0, 0, {1}}};
  put("GAME/N.FNT", testkit::QxrfFile(narrow));
  put("GAME/LONG.TXT", std::string(40000, 'n'));
  testkit::Script s = script();
  for (const auto& [w, h] : {std::pair{640, 480}, std::pair{800, 600}}) {
    s.Cmd("Test_Screen").Int32(w).Int32(h);
    // The string goes in before the font, and the measuring command then uses both. The line ends
    // have no glyphs, so only A and B count towards the 16 pixels.
    lit(s, "AB\r\n").Cmd("Font_fromFile").Str("U.FNT").Cmd("Font_measureString").Cmd("Test_Size");
    lit(s, "").Cmd("Font_fromFile").Str("U.FNT").Cmd("Font_measureString").Cmd("Test_Size");
    s.Cmd("String_fromTextFile").Str("LONG.TXT").Cmd("Font_fromFile").Str("N.FNT").Cmd("Font_measureString");
    s.Cmd("Test_Size");
  }
  run(s);
  // Each division drops its fraction before the multiplication by 4. The narrow font is 4 pixels
  // tall: on 600 rows 4 x 30720 / 600 is 204, which gives 816, whereas multiplying first would
  // give 819.
  EXPECT_EQ(Seen(), (Strings{// "AB\r\n" is 16 pixels wide, the line 16 tall: a
                             // pixel is 256 units on the 640 x 480 screen. The
                             // empty string has the height. 40000 narrow glyphs
                             // count only their first 32000: 64000 pixels.
                             "4096,4096", "0,4096", "16384000,1024",
                             // 800 x 600: (16 x 40960 / 800) x 4 and
                             // (16 x 30720 / 600) x 4
                             "3276,3276", "0,3276", "13107200,816"}));
}

TEST_F(FontTest, FontsComeFromFilesByCommandAndByLoader) {
  put("GAME/U.FNT", testkit::QxrfFile(Unifont()));
  testkit::Script s = script();
  // The command is given a bare file name and the loader below a full path. Each font shows the
  // name in the form in which it was requested.
  s.Cmd("Font_fromFile").Str("U.FNT").Cmd("Test_Show");
  lit(s, "C:\\GAME\\U.FNT").Cmd("Files_Load").Cmd("Test_Show");
  run(s);
  EXPECT_EQ(Seen(), (Strings{"Font of U.FNT\n}", "Font of C:\\GAME\\U.FNT\n}"}));
}

// One way of asking for one bad file. The first letter of the file name also decides the test's
// name: G stands for a missing file, anything else for a damaged one.
struct BadFontCase {
  bool byLoader;
  const char* file;
};

class BadFontTest : public FontTest, public ::testing::WithParamInterface<BadFontCase> {};

// An internal error: the log names the file, without the script error's
// "Error: ... in" and source place.
TEST_P(BadFontTest, IsAnInternalErrorNamingTheFile) {
  // Seven bytes hold the magic without its closing zero and without the rest of the header. The
  // file is written in every case, while GONE.FNT is not created.
  put("GAME/BAD.FNT", "QXRF1.0");
  const BadFontCase& c = GetParam();
  testkit::Script s = script();
  std::string name = c.file;
  if (c.byLoader) {
    name = "C:\\GAME\\" + name;
    lit(s, name).Cmd("Files_Load");
  } else {
    s.Cmd("Font_fromFile").Str(c.file);
  }
  load(s);
  // The log is cleared between loading and running, so the searches below see only what the run
  // itself wrote.
  enginetest::ClearLog();
  EXPECT_FATAL(MainLoop_Run(), "Can't find (or invalid) font file " + name);
  const std::string log = enginetest::Log();
  // The line break in the searched text makes sure that the message ends with the name and that no
  // source place follows it.
  EXPECT_NE(log.find("Can't find (or invalid) font file " + name + "\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("Error: "), std::string::npos) << log;
  while (ValueStack_depth() > 0) ValueStack_Drop();
}

INSTANTIATE_TEST_SUITE_P(MissingOrDamaged, BadFontTest,
                         ::testing::Values(BadFontCase{false, "GONE.FNT"}, BadFontCase{false, "BAD.FNT"},
                                           BadFontCase{true, "GONE.FNT"}, BadFontCase{true, "BAD.FNT"}),
                         [](const ::testing::TestParamInfo<BadFontCase>& info) {
                           // Both file names occur with both ways of loading, so the prefix is
                           // needed to keep the generated test names distinct.
                           return std::string(info.param.byLoader ? "ByLoader" : "ByCommand") +
                                  (info.param.file[0] == 'G' ? "Missing" : "Damaged");
                         });

TEST_F(FontTest, ACopyKeepsTheIndexesOfItsDepth) {
  bind();
  testkit::QxrfFont f;
  f.ascent = 2;
  f.depth = 3;
  f.glyphs = {{'x', 1, 1, 0, 0, 0, 0, {2}}};
  put("GAME/C.FNT", testkit::QxrfFile(f));
  RefPtr<Font> font(new Font("C:\\GAME\\C.FNT"));
  // All eight entries are set, 40 to 47, although the font has only three levels. The 255 found
  // later in entries 3 and 7 therefore shows that 43 and 47 were not carried over to the copy.
  for (int i = 0; i < 8; ++i) font->setPaletteIndex(i, static_cast<std::uint8_t>(40 + i));
  RefPtr<Thing> copy(font->copy());
  auto* c = dynamic_cast<Font*>(copy.get());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->data(), font->data());
  // the first depth entries, then 255 in the fourth and the eighth
  EXPECT_EQ(c->paletteIndex(0), 40);
  EXPECT_EQ(c->paletteIndex(1), 41);
  EXPECT_EQ(c->paletteIndex(2), 42);
  EXPECT_EQ(c->paletteIndex(3), 255);
  EXPECT_EQ(c->paletteIndex(7), 255);
}

}  // namespace
