// The text module through its messages, beside the real sprite engine, the
// script plug-in's string store and the player's palette: layout, escapes,
// alignment, right-to-left drawing, sprite creation, the two drawing modes,
// the coverage blend, broken fonts and the life of a font's resource.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/image_lock.h"
#include "common/msgids.h"
#include "player/palette.h"
#include "player/unicode_text_out.h"
#include "plugins/script/script_engine.h"
#include "plugins/sprites/sprite_engine.h"
#include "testkit/fake_bus.h"
#include "testkit/fake_screen_host.h"
#include "testkit/freetype_fonts.h"
#include "testkit/ufi_fonts.h"

namespace {

using testkit::UfiGlyph;

constexpr std::uint32_t kUfi = FourCC("UFI1");
constexpr std::uint32_t kStbl = FourCC("STBL");
constexpr std::int32_t kFont = 5;
constexpr std::int32_t kSprite = 300;
constexpr std::uint32_t kPaper = 0xFFFFFFFFu;
constexpr std::uint32_t kInk = 0xFF112233u;
constexpr std::uint32_t kRed = 0xFFFF0000u;
constexpr std::int32_t kLine = 30;  // size of the letters font

// The letters font: 'a' to 'z' are boxes 6 wide and as high as the letter's
// place in the alphabet, two pixels after the pen and advancing 8; a space
// advances 4. Two levels in mode 2, so the second level (90) draws solid.
std::vector<UfiGlyph> LetterGlyphs(std::int8_t left = 2, std::int8_t right = 0) {
  std::vector<UfiGlyph> glyphs;
  for (int k = 0; k < 26; ++k)
    glyphs.push_back(testkit::UfiBoxGlyph(static_cast<std::uint16_t>(u'a' + k), 6,
                                          static_cast<std::uint8_t>(k + 1), left, right, 0, {0, 90}, 1));
  UfiGlyph space;
  space.code = u' ';
  space.right = 4;
  glyphs.push_back(space);
  return glyphs;
}
std::string LettersFont() { return testkit::WriteUfiFont(kLine, 2, LetterGlyphs()); }

struct Letter {
  char letter;
  std::int32_t x;
  bool operator==(const Letter&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Letter& l) { return os << l.letter << "@" << l.x; }

class TextOutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(screen_.Init(&bus_));
    ASSERT_TRUE(sprites_.Init(&bus_));
    ASSERT_TRUE(script_.Init(&bus_));
    ASSERT_TRUE(palette_.Create(&bus_));
    ASSERT_TRUE(text_.Init(&bus_));
    bus_.AddResource(kFont, kUfi, LettersFont());
  }
  void TearDown() override {
    text_.DeInit();
    script_.DeInit();
    sprites_.DeInit();
    screen_.DeInit();
  }

  template <class... W>
  MsgWord Send(std::int32_t id, W... words) {
    MessageBuf<static_cast<int>(sizeof...(W))> m(id, static_cast<MsgWord>(words)...);
    return bus_.Send(&m);
  }
  std::int32_t Str(const std::u16string& s) {
    return static_cast<std::int32_t>(Send(MSG_STRING_CREATE, PtrWord(s.c_str())));
  }
  MsgWord Draw(std::int32_t sprite, const std::u16string& s, std::int32_t l, std::int32_t t, std::int32_t r,
               std::int32_t b) {
    return Send(MSG_TEXT_DRAW, sprite, Str(s), l, t, r, b);
  }
  // A sprite of one colour.
  void Paper(std::int32_t id, std::int32_t w, std::int32_t h, std::uint32_t argb = kPaper) {
    ASSERT_NE(
        Send(MSG_CREATE_IMAGE, id, w, h, (argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF, argb >> 24),
        0);
  }
  // The letters font in style 0, drawn in ink.
  void UseLetters() {
    ASSERT_EQ(Send(MSG_TEXT_SET_FONT, kFont), 1);
    Send(MSG_TEXT_SET_COLORS, 0x11, 0x22, 0x33, 0xFF, 0, 0, 0, 0xFF);
  }
  std::vector<std::uint32_t> Pixels(std::int32_t id, std::int32_t* width = nullptr) {
    LockedImage img(&bus_);
    if (!img.LockChecked(id, 0, kLockWantArgb | kLockNoResourceFallback)) return {};
    if (width) *width = img.width;
    std::vector<std::uint32_t> out;
    for (std::int32_t y = 0; y < img.height; ++y) out.insert(out.end(), img.Row(y), img.Row(y) + img.width);
    return out;
  }
  // The letters standing on the baseline `base` of a sprite, left to right,
  // each with its first column; `ink` is the colour they are drawn in.
  std::vector<Letter> Letters(std::int32_t id, std::int32_t base, std::uint32_t ink = kInk) {
    std::int32_t w = 0;
    const auto px = Pixels(id, &w);
    std::vector<Letter> out;
    auto at = [&](std::int32_t x, std::int32_t y) { return px[static_cast<std::size_t>(y * w + x)]; };
    for (std::int32_t x = 0; x < w; ++x) {
      if (at(x, base - 1) != ink || (x > 0 && at(x - 1, base - 1) == ink)) continue;
      std::int32_t h = 0;
      while (base - 1 - h >= 0 && at(x, base - 1 - h) == ink) ++h;
      out.push_back({static_cast<char>('a' + h - 1), x});
    }
    return out;
  }
  std::int32_t InkCount(std::int32_t id, std::uint32_t paper = kPaper) {
    std::int32_t n = 0;
    for (std::uint32_t p : Pixels(id)) n += p != paper;
    return n;
  }

  testkit::FakeBus bus_;
  testkit::FakeScreenHost screen_{64, 48};
  CSpriteSubscriber sprites_;
  CScriptEngine script_;
  CPlayerPalette palette_;
  CUnicodeTextOut text_{&palette_.ColourTable()};
};

TEST_F(TextOutTest, WrapsAtTheLastSpaceOrCutsASingleLine) {
  UseLetters();
  // "ab c" is 28 pixels wide, "ab cd" 36: the box holds the first only.
  Paper(kSprite, 30, 70);
  EXPECT_EQ(Draw(kSprite, u"ab cd", 0, 0, 30, 70), 2 * kLine);
  EXPECT_EQ(Letters(kSprite, kLine), (std::vector<Letter>{{'a', 2}, {'b', 10}}));
  EXPECT_EQ(Letters(kSprite, 2 * kLine), (std::vector<Letter>{{'c', 2}, {'d', 10}}));

  Paper(kSprite + 1, 30, 70);
  Send(MSG_TEXT_SET_LAYOUT, 0, 1);
  EXPECT_EQ(Draw(kSprite + 1, u"ab cd", 0, 0, 30, 70), kLine);
  EXPECT_EQ(Letters(kSprite + 1, kLine), (std::vector<Letter>{{'a', 2}, {'b', 10}, {'c', 22}}));
  EXPECT_EQ(Letters(kSprite + 1, 2 * kLine), std::vector<Letter>{});
}

// A text of many lines draws every one of its glyphs: 40 lines of 50
// letters, a letter 'c' (6 x 3) every 8 pixels.
TEST_F(TextOutTest, ALongTextDrawsEveryGlyph) {
  UseLetters();
  std::u16string text;
  for (int line = 0; line < 40; ++line) text += std::u16string(50, u'c') + u"\r";
  Paper(kSprite, 400, 40 * kLine);
  EXPECT_EQ(Draw(kSprite, text, 0, 0, 400, 40 * kLine), 40 * kLine);
  EXPECT_EQ(InkCount(kSprite), 40 * 50 * 6 * 3);
  EXPECT_EQ(Letters(kSprite, 40 * kLine).size(), 50u);
}

TEST_F(TextOutTest, ALineBelowTheBoxIsNotDrawnButCounts) {
  UseLetters();
  Paper(kSprite, 30, 70);
  EXPECT_EQ(Draw(kSprite, u"ab cd", 0, 0, 30, 50), 2 * kLine);
  EXPECT_EQ(Letters(kSprite, kLine).size(), 2u);
  EXPECT_EQ(Letters(kSprite, 2 * kLine), std::vector<Letter>{});
  // Measuring answers the same height and draws nothing.
  EXPECT_EQ(Draw(0, u"ab cd", 0, 0, 30, 0), 2 * kLine);
}

TEST_F(TextOutTest, Alignment) {
  UseLetters();
  // "abcde" is 40 pixels wide; its first column is 2 after the line start.
  const std::pair<std::int32_t, std::int32_t> cases[] = {{0, 2}, {2, 62}, {1, 32}, {7, 32}};
  for (auto [alignment, first] : cases) {
    Paper(kSprite, 100, 40);
    Send(MSG_TEXT_SET_LAYOUT, alignment, 0);
    EXPECT_EQ(Draw(kSprite, u"abcde", 0, 0, 100, 40), kLine);
    const auto letters = Letters(kSprite, kLine);
    ASSERT_EQ(letters.size(), 5u) << alignment;
    EXPECT_EQ(letters[0].x, first) << alignment;
  }
}

// Texts with escapes, drawn into a wide box: the letters that appear in ink.
TEST_F(TextOutTest, Escapes) {
  UseLetters();
  struct Case {
    std::u16string text;
    std::vector<Letter> letters;
  };
  const Case cases[] = {
      {u"\\D\\abc\\D\\", {{'c', 2}, {'b', 10}, {'a', 18}}},
      {u"\\H1\\xyz\\H0\\w", {{'w', 26}}},
      {u"\\h1\\xy\\h0\\w\\d\\ab\\d\\c", {{'w', 18}, {'b', 26}, {'a', 34}, {'c', 42}}},
      // A backslash before another character draws that character.
      {u"a\\bc", {{'a', 2}, {'b', 10}, {'c', 18}}},
      {u"a\\\\b", {{'a', 2}, {'b', 10}}},
      // Escapes cut off by the end of the text end with it.
      {u"ab\\F", {{'a', 2}, {'b', 10}}},
      {u"ab\\F3", {{'a', 2}, {'b', 10}}},
      {u"ab\\H1", {{'a', 2}, {'b', 10}}},
      {u"ab\\D", {{'a', 2}, {'b', 10}}},
      {u"ab\\", {{'a', 2}, {'b', 10}}},
      {u"\\D\\ab", {{'b', 2}, {'a', 10}}},
      // Styles outside 0-63 are no styles.
      {u"a\\F64\\b\\F-1\\c\\F99999999999\\d", {{'a', 2}, {'b', 10}, {'c', 18}, {'d', 26}}},
      // Line ends: "\n" takes no room, "\r" starts a new line.
      {u"a\nb", {{'a', 2}, {'b', 10}}},
  };
  for (const Case& c : cases) {
    Paper(kSprite, 120, 40);
    Draw(kSprite, c.text, 0, 0, 120, 40);
    EXPECT_EQ(Letters(kSprite, kLine), c.letters) << std::string(c.text.begin(), c.text.end());
  }
}

TEST_F(TextOutTest, AStyleEscapeSwitchesForTheRestOfTheText) {
  UseLetters();
  ASSERT_EQ(Send(MSG_TEXT_DEFINE_STYLE_RGB, 3, kFont, 1, 255, 0, 0, 255, 0, 0, 0, 255), 1);
  Paper(kSprite, 120, 70);
  EXPECT_EQ(Draw(kSprite, u"a\\F3\\bc\rd", 0, 0, 120, 70), 2 * kLine);
  EXPECT_EQ(Letters(kSprite, kLine), (std::vector<Letter>{{'a', 2}}));
  EXPECT_EQ(Letters(kSprite, kLine, kRed), (std::vector<Letter>{{'b', 10}, {'c', 18}}));
  EXPECT_EQ(Letters(kSprite, 2 * kLine, kRed), (std::vector<Letter>{{'d', 2}}));
  // Style 0 itself is unchanged: the next text starts in ink again.
  Paper(kSprite, 120, 70);
  Draw(kSprite, u"e", 0, 0, 120, 70);
  EXPECT_EQ(Letters(kSprite, kLine), (std::vector<Letter>{{'e', 2}}));
}

TEST_F(TextOutTest, RightToLeftMirrorsTheBoxAndTheCells) {
  // Bearings 2 on the left and 0 on the right: mirrored cells use the right one.
  bus_.AddResource(kFont, kUfi, testkit::WriteUfiFont(kLine, 2, LetterGlyphs(2, 0)));
  UseLetters();
  Send(MSG_TEXT_SET_DIRECTION, 2);
  Paper(kSprite, 100, 40);
  EXPECT_EQ(Draw(kSprite, u"ab", 0, 0, 50, 40), kLine);
  EXPECT_EQ(Letters(kSprite, kLine), (std::vector<Letter>{{'b', 36}, {'a', 44}}));
  // The whole image: the text starts at its right edge.
  Paper(kSprite, 100, 40);
  Draw(kSprite, u"ab", 0, 0, 0, 0);
  EXPECT_EQ(Letters(kSprite, kLine), (std::vector<Letter>{{'b', 86}, {'a', 94}}));
}

// A right-to-left text drawn into part of a shown sprite reaches the
// screen at the next frame: the glyphs at their mirrored columns, also those
// drawn left to right after a style switches the direction inside the text.
TEST_F(TextOutTest, RightToLeftTextInPartOfAShownSpriteIsPresented) {
  UseLetters();
  ASSERT_EQ(Send(MSG_TEXT_DEFINE_STYLE_RGB, 3, kFont, 1, 255, 0, 0, 255, 0, 0, 0, 255), 1);
  Send(MSG_TEXT_SET_DIRECTION, 2);
  struct Ink {
    std::uint32_t colour;
    IntRect cells;  // where the letters lie on the screen
    std::int32_t pixels;
  };
  struct Case {
    std::u16string text;
    std::int32_t sprite_width, box_left, box_right;
    std::vector<Ink> inks;
  };
  const Case cases[] = {
      // the mirrored box is 50..100: b at 36, a at 44
      {u"ab", 100, 0, 50, {{kInk, {36, kLine - 2, 50, kLine}, 18}}},
      // the mirrored box is 40..60: a at 14, then b left to right at 50
      {u"a\\F3\\b",
       60,
       0,
       20,
       {{kInk, {14, kLine - 1, 20, kLine}, 6}, {kRed, {50, kLine - 2, 56, kLine}, 12}}},
      // a box reaching out of the sprite: mirrored 70..110, clipped to
      // 70..100, so a at 24 and b at 16
      {u"ab", 100, -10, 30, {{kInk, {16, kLine - 2, 30, kLine}, 18}}},
      // left to right from the first character on, in the mirrored box 40..60
      {u"\\F3\\ab", 60, 0, 20, {{kRed, {42, kLine - 2, 56, kLine}, 18}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    Paper(kSprite, c.sprite_width, 40);
    Send(MSG_SPRITE_FROM_BMAP, kSprite, 0, 0, 0, 0);
    Send(MSG_RENDER);
    ASSERT_EQ(screen_.Pixel(1, 1), kPaper);
    EXPECT_EQ(Draw(kSprite, c.text, c.box_left, 0, c.box_right, 40), kLine);
    Send(MSG_RENDER);
    for (const Ink& ink : c.inks) {
      std::int32_t in_cells = 0;
      for (std::int32_t y = ink.cells.top; y < ink.cells.bottom; ++y)
        for (std::int32_t x = ink.cells.left; x < ink.cells.right; ++x)
          in_cells += screen_.Pixel(x, y) == ink.colour;
      EXPECT_EQ(in_cells, ink.pixels);
    }
    // The screen shows the sprite as it now is.
    const auto px = Pixels(kSprite);
    std::int32_t differ = 0;
    for (std::int32_t y = 0; y < 40; ++y)
      for (std::int32_t x = 0; x < std::min(64, c.sprite_width); ++x)
        differ += screen_.Pixel(x, y) != px[static_cast<std::size_t>(y * c.sprite_width + x)];
    EXPECT_EQ(differ, 0);
  }
}

TEST_F(TextOutTest, DrawingToAMissingSpriteCreatesIt) {
  UseLetters();
  const std::int32_t id = 77;
  ASSERT_EQ(Send(MSG_SPRITE_FIND, id, 0), 0);
  EXPECT_EQ(Draw(id, u"ab cd", 10, 20, 40, 0), 2 * kLine);
  std::int32_t w = 0, h = 0;
  ASSERT_EQ(Send(MSG_GET_IMAGE_SIZE, id, PtrWord(&w), PtrWord(&h)), 1);
  EXPECT_EQ(w, 30);
  EXPECT_EQ(h, 2 * kLine);
  std::int32_t entry[11] = {};
  ASSERT_EQ(Send(MSG_SPRITE_ENUM, id, PtrWord(entry), 11, 0), 1);
  EXPECT_EQ(entry[2], 10);  // left
  EXPECT_EQ(entry[3], 20);  // top
  EXPECT_EQ(Send(MSG_GET_DRAW_MODE, id, 0), 1) << "a font in mode 2 draws opaque pixels only";
  EXPECT_EQ(Letters(id, kLine), (std::vector<Letter>{{'a', 2}, {'b', 10}}));
  EXPECT_EQ(Letters(id, 2 * kLine), (std::vector<Letter>{{'c', 2}, {'d', 10}}));

  // Nothing to draw: no sprite.
  EXPECT_EQ(Draw(78, u"", 0, 0, 40, 0), 0);
  EXPECT_EQ(Send(MSG_SPRITE_FIND, 78, 0), 0);
}

// A tall line above a short one reaches below the last line's bottom: the
// new sprite is as deep as the tall one, and both lines are drawn in it.
TEST_F(TextOutTest, AMissingSpriteHoldsATallLineAboveAShortOne) {
  UseLetters();
  // Size 30, a "g" 20 high reaching 10 below the baseline; size 8, an "a" 5
  // high, 8 after the pen.
  bus_.AddResource(kFont + 1, kUfi,
                   testkit::WriteUfiFont(30, 2, {testkit::UfiBoxGlyph(u'g', 6, 20, 0, 2, 10, {0, 90}, 1)}));
  bus_.AddResource(kFont + 2, kUfi,
                   testkit::WriteUfiFont(8, 2, {testkit::UfiBoxGlyph(u'a', 6, 5, 8, 2, 0, {0, 90}, 1)}));
  ASSERT_EQ(Send(MSG_TEXT_DEFINE_STYLE_RGB, 1, kFont + 1, 1, 0x11, 0x22, 0x33, 255, 0, 0, 0, 255), 1);
  ASSERT_EQ(Send(MSG_TEXT_DEFINE_STYLE_RGB, 2, kFont + 2, 1, 0x11, 0x22, 0x33, 255, 0, 0, 0, 255), 1);
  const std::u16string text = u"\\F1\\g\r\\F2\\a";
  // The answer is the last line's bottom: 30 + 8.
  EXPECT_EQ(Draw(0, text, 0, 0, 20, 0), 38);
  const std::int32_t id = 79;
  EXPECT_EQ(Draw(id, text, 5, 6, 25, 0), 38);
  std::int32_t w = 0, h = 0;
  ASSERT_EQ(Send(MSG_GET_IMAGE_SIZE, id, PtrWord(&w), PtrWord(&h)), 1);
  EXPECT_EQ(w, 20);
  ASSERT_EQ(h, 40);
  const auto px = Pixels(id);
  std::int32_t ink = 0;
  for (std::uint32_t p : px) ink += p == kInk;
  EXPECT_EQ(ink, 6 * 20 + 6 * 5);
  // The "g" takes rows 20-39 of columns 0-5; the "a" rows 33-37 of columns 8-13.
  EXPECT_EQ(px[static_cast<std::size_t>(39 * w)], kInk);
  EXPECT_EQ(px[static_cast<std::size_t>(20 * w)], kInk);
  EXPECT_NE(px[static_cast<std::size_t>(19 * w)], kInk);
  EXPECT_EQ(px[static_cast<std::size_t>(37 * w + 8)], kInk);
  EXPECT_NE(px[static_cast<std::size_t>(38 * w + 8)], kInk);
}

TEST_F(TextOutTest, TheTwoPaletteColoursOfAMinusThreeFont) {
  // Levels 7, 9 and 0: palette indices as they stand, or the two explicit colours.
  UfiGlyph g;
  g.code = u'x';
  g.width = 3;
  g.height = 1;
  g.bitmap = testkit::UfiLevelBitmap({7, 9, 0}, 3, 1, {0, 1, 2});
  bus_.AddResource(9, kUfi, testkit::WriteUfiFont(1, -3, {g}));
  const Rgb triples[] = {{10, 20, 30}, {0, 0, 0}, {40, 50, 60}};
  palette_.SetEntries(PtrWord(triples), 7, 3, 100, true);

  ASSERT_EQ(Send(MSG_TEXT_SET_FONT, 9), 1);
  Paper(kSprite, 3, 1, 0xFF808080u);
  Draw(kSprite, u"x", 0, 0, 0, 0);
  EXPECT_EQ(Pixels(kSprite), (std::vector<std::uint32_t>{0xFF0A141Eu, 0xFF28323Cu, 0xFF808080u}));

  Send(MSG_TEXT_SET_COLORS, 1, 2, 3, 4, 5, 6, 7, 8);
  Paper(kSprite, 3, 1, 0xFF808080u);
  Draw(kSprite, u"x", 0, 0, 0, 0);
  EXPECT_EQ(Pixels(kSprite), (std::vector<std::uint32_t>{0x04010203u, 0x08050607u, 0xFF808080u}));

  // Palette mode without explicit colours, through the indices of a style.
  Send(MSG_TEXT_SET_COLOR_INDEX, 0x01000005);
  Paper(kSprite, 3, 1, 0xFF808080u);
  Draw(kSprite, u"x", 0, 0, 0, 0);
  EXPECT_EQ(Pixels(kSprite)[0], 0xFF0A141Eu);
}

// Coverage y of colour f over one pixel, against the blend's formula.
TEST_F(TextOutTest, CoverageBlend) {
  struct Case {
    std::uint32_t dst, f;
    std::uint8_t y;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {0xFF336699u, 0xFFFFFFFFu, 0, 0xFF336699u},    // no coverage
      {0x80102030u, 0x7F405060u, 255, 0x7F405060u},  // full coverage: the colour itself
      {0x00ABCDEFu, 0xFF405060u, 100, 0x64405060u},  // over nothing: the colour at alpha y
      {0xFF000000u, 0xFFFFFFFFu, 128, 0xFF7F7F7Fu},  // over an opaque pixel
      {0xFF204060u, 0xFF000000u, 64, 0xFF172F47u},
      {0x80000000u, 0xFFFFFFFFu, 128, 0xC0AAAAAAu},  // both translucent
      {0xFE646464u, 0xFFC8C8C8u, 254, 0xFFC8C8C8u},  // alpha near 256 does not wrap
      {0x01FF0000u, 0xFF0000FFu, 1, 0x027F0080u},
  };
  // One 1 x 1 glyph per coverage, in a coverage font of mode 3.
  std::vector<UfiGlyph> glyphs;
  for (const Case& c : cases) {
    UfiGlyph g;
    g.code = static_cast<std::uint16_t>(0x4E00 + c.y);
    g.width = g.height = 1;
    g.bitmap = testkit::UfiValueBitmap(1, 1, {c.y});
    glyphs.push_back(g);
  }
  bus_.AddResource(9, kUfi, testkit::WriteUfiFont(1, 3, glyphs));
  ASSERT_EQ(Send(MSG_TEXT_SET_FONT, 9), 1);
  for (const Case& c : cases) {
    Paper(kSprite, 1, 1, c.dst);
    Send(MSG_TEXT_SET_COLORS, (c.f >> 16) & 0xFF, (c.f >> 8) & 0xFF, c.f & 0xFF, c.f >> 24, 0, 0, 0, 0);
    Draw(kSprite, std::u16string(1, static_cast<char16_t>(0x4E00 + c.y)), 0, 0, 0, 0);
    EXPECT_EQ(Pixels(kSprite), std::vector<std::uint32_t>{c.expected})
        << std::hex << c.dst << " " << c.f << " " << int{c.y};
  }
}

// Every pair of translucent alphas: the result is the "over" of the two,
// channel by channel, to within one step, and never loses alpha.
TEST(CoverageBlendTest, TranslucentPixelsFollowOver) {
  const std::uint32_t dsts[] = {0x00204060u, 0x00FF00FFu};
  const std::uint32_t f = 0xFFC08040u;
  for (std::uint32_t base : dsts) {
    for (std::uint32_t z = 1; z < 255; ++z) {
      for (std::uint32_t y = 1; y < 255; ++y) {
        const std::uint32_t out = CUnicodeTextOut::BlendCoverage(base | z << 24, f, y);
        const double ay = y / 255.0, az = z / 255.0, a = ay + az * (1 - ay);
        ASSERT_NEAR(static_cast<double>(out >> 24), a * 255, 1.0) << z << " " << y;
        ASSERT_GE(out >> 24, std::max(z, y) - 1) << z << " " << y;
        for (int shift = 0; shift < 24; shift += 8) {
          const double c = ((base >> shift) & 0xFF), fc = ((f >> shift) & 0xFF);
          ASSERT_NEAR(static_cast<double>((out >> shift) & 0xFF), (fc * ay + c * az * (1 - ay)) / a, 1.0)
              << z << " " << y << " " << shift;
        }
      }
    }
  }
}

// On an opaque pixel every channel is (c * (255 - y) + fc * y) >> 8 exactly,
// for every coverage and the channel values at both ends and between.
TEST(CoverageBlendTest, OpaquePixelsMixEachChannelByTheCoverage) {
  const std::uint32_t values[] = {0x00, 0x01, 0x7F, 0x80, 0xC3, 0xFE, 0xFF};
  for (std::uint32_t c : values)
    for (std::uint32_t fc : values)
      for (std::uint32_t y = 1; y < 255; ++y) {
        // Each channel from its own pair, so that lanes with different
        // values sit side by side.
        const std::uint32_t dst = 0xFF000000u | c << 16 | (255 - c) << 8 | fc;
        const std::uint32_t f = 0xFF000000u | fc << 16 | c << 8 | (255 - fc);
        std::uint32_t want = 0xFF000000u;
        for (int shift = 0; shift < 24; shift += 8) {
          const std::uint32_t dc = (dst >> shift) & 0xFF, ff = (f >> shift) & 0xFF;
          want |= ((dc * (255 - y) + ff * y) >> 8) << shift;
        }
        ASSERT_EQ(CUnicodeTextOut::BlendCoverage(dst, f, y), want) << std::hex << dst << " " << f << " " << y;
      }
}

// A short line of DejaVu Sans drawn from its font against FreeType's own
// rendering of the same glyphs, composed onto white in exact arithmetic.
TEST_F(TextOutTest, ALineOfARealFontMatchesFreeType) {
  std::string error;
  const std::u16string line = u"Hag fly";
  const auto face = testkit::RenderGlyphs(testkit::DejaVuSansPath(), 16, line, &error);
  ASSERT_TRUE(face) << error;
  bus_.AddResource(9, kUfi, testkit::UfiFromRendered(*face, 2));
  ASSERT_EQ(Send(MSG_TEXT_SET_FONT, 9), 1);
  Send(MSG_TEXT_SET_COLORS, 0, 0, 0, 255, 0, 0, 0, 0);
  const std::int32_t w = 80, h = 24, x0 = 3;
  Paper(kSprite, w, h);
  std::int32_t descent = 0;
  for (const auto& g : face->glyphs) descent = std::max(descent, g.rows - g.top);
  EXPECT_GT(descent, 0) << "g and y reach below the baseline";
  EXPECT_EQ(Draw(kSprite, line, x0, 0, w, h), face->ascender + descent);

  std::vector<double> expected(static_cast<std::size_t>(w * h), 255.0);
  std::int32_t pen = x0;
  for (char16_t c : line) {
    const testkit::RenderedGlyph* g = face->Find(c);
    ASSERT_TRUE(g);
    for (std::int32_t r = 0; r < g->rows; ++r) {
      for (std::int32_t col = 0; col < g->width; ++col) {
        const std::int32_t x = pen + g->left + col, y = face->ascender - g->top + r;
        ASSERT_TRUE(x >= 0 && x < w && y >= 0 && y < h);
        const double v = g->coverage[static_cast<std::size_t>(r * g->width + col)] / 255.0;
        double& e = expected[static_cast<std::size_t>(y * w + x)];
        e = e * (1 - v);
      }
    }
    pen += g->advance;
  }
  const auto px = Pixels(kSprite);
  std::int32_t dark = 0;
  for (std::size_t i = 0; i < px.size(); ++i) {
    for (int shift = 0; shift < 24; shift += 8)
      ASSERT_NEAR(static_cast<double>((px[i] >> shift) & 0xFF), expected[i], 2.0) << i % w << "," << i / w;
    dark += (px[i] & 0xFF) < 128;
  }
  EXPECT_GT(dark, 40);
}

// Broken fonts: a font whose records run past its bytes is no font; a glyph
// whose bitmap does not decode is left out and takes no room.
TEST_F(TextOutTest, BrokenFontsAndGlyphs) {
  auto font_with_b = [](const std::string& bitmap, std::optional<std::uint32_t> length = std::nullopt) {
    auto glyphs = LetterGlyphs();
    glyphs[1].bitmap = bitmap;
    glyphs[1].length = length;
    return testkit::WriteUfiFont(kLine, 2, glyphs);
  };
  // 'b' is 6 x 2.
  const std::string row6(1, '\x81');
  struct Case {
    const char* name;
    std::string bytes;
    bool loaded;
  };
  std::string bad_magic = LettersFont();
  bad_magic[6] = '1';
  const Case cases[] = {
      {"marker", bad_magic, false},
      {"header", LettersFont().substr(0, 12), false},
      {"count", testkit::WriteUfiFont(kLine, 2, LetterGlyphs(), 40), false},
      {"bitmap length", font_with_b(testkit::UfiBitmap({0, 90}, {"\x81\x06", "\x81\x06"}), 4000), false},
      {"level index", font_with_b(testkit::UfiBitmap({0, 90}, {"\x81\x06", "\x02\x01\x01\x01\x01\x01"})),
       true},
      {"run index", font_with_b(testkit::UfiBitmap({0, 90}, {"\x81\x06", "\x85\x06"})), true},
      {"run past the width", font_with_b(testkit::UfiBitmap({0, 90}, {"\x81\x06", "\x81\x07"})), true},
      {"run without count", font_with_b(testkit::UfiBitmap({0, 90}, {"\x81\x06", "\x81"})), true},
      {"literal past the row", font_with_b(testkit::UfiBitmap({0, 90}, {"\x81\x06", "\xFF\x06\x01\x01"})),
       true},
      {"literal past the width",
       font_with_b(testkit::UfiBitmap({0, 90}, {"\x81\x06", "\xFF\x09\x01\x01\x01\x01\x01\x01\x01\x01\x01"})),
       true},
      {"short row table", font_with_b(testkit::UfiBitmap({0, 90}, {"\x81\x06"})), true},
      {"row past the bitmap", font_with_b(std::string("\x02\x00\x5A\x04\x00\x02\x00\x09\x00\x81\x06", 11)),
       true},
      {"no level table", font_with_b(std::string("\x05\x00", 2)), true},
  };
  for (const Case& c : cases) {
    Send(MSG_TEXT_SET_FONT, 0);  // drops the previous font before its bytes go
    bus_.AddResource(kFont, kUfi, c.bytes);
    EXPECT_EQ(Send(MSG_TEXT_SET_FONT, kFont), c.loaded ? 1 : 0) << c.name;
    EXPECT_EQ(bus_.References(kFont, kUfi), c.loaded ? 1 : 0) << c.name;
    Send(MSG_TEXT_SET_COLORS, 0x11, 0x22, 0x33, 0xFF, 0, 0, 0, 0xFF);
    Paper(kSprite, 60, 40);
    Draw(kSprite, u"bab", 0, 0, 60, 40);
    const std::vector<Letter> expected = c.loaded ? std::vector<Letter>{{'a', 2}} : std::vector<Letter>{};
    EXPECT_EQ(Letters(kSprite, kLine), expected) << c.name;
  }
  // The bitmap of 'b' as the cases break it, whole: drawn.
  Send(MSG_TEXT_SET_FONT, 0);
  bus_.AddResource(kFont, kUfi,
                   font_with_b(testkit::UfiBitmap({0, 90}, {"\x81\x06", std::string("\x81\x00", 2)})));
  ASSERT_EQ(Send(MSG_TEXT_SET_FONT, kFont), 1);
  Send(MSG_TEXT_SET_COLORS, 0x11, 0x22, 0x33, 0xFF, 0, 0, 0, 0xFF);
  Paper(kSprite, 60, 40);
  Draw(kSprite, u"bab", 0, 0, 60, 40);
  EXPECT_EQ(Letters(kSprite, kLine), (std::vector<Letter>{{'b', 2}, {'a', 10}, {'b', 18}}));
}

TEST_F(TextOutTest, AFontHoldsItsResourceUntilNoStyleNamesIt) {
  bus_.AddResource(6, kUfi, LettersFont());
  ASSERT_EQ(Send(MSG_TEXT_SET_FONT, kFont), 1);
  EXPECT_EQ(bus_.References(kFont, kUfi), 1);
  // Style 3 shares the font object: no second reference.
  EXPECT_EQ(Send(MSG_TEXT_DEFINE_STYLE, 3, kFont, 0, 0x01000100, 1), 1);
  EXPECT_EQ(bus_.References(kFont, kUfi), 1);
  ASSERT_EQ(Send(MSG_TEXT_SET_FONT, 6), 1);
  EXPECT_EQ(bus_.References(kFont, kUfi), 1) << "style 3 still names it";
  EXPECT_EQ(Send(MSG_TEXT_DEFINE_STYLE_RGB, 3, 6, 1, 0, 0, 0, 0, 0, 0, 0, 0), 1);
  EXPECT_EQ(bus_.References(kFont, kUfi), 0);
  EXPECT_EQ(bus_.References(6, kUfi), 1);

  // A colour table is held while a style names it.
  bus_.AddResource(12, kStbl, "table");
  EXPECT_EQ(Send(MSG_TEXT_SET_COLOR_TABLE, 12), 1);
  EXPECT_EQ(bus_.References(12, kStbl), 1);
  EXPECT_EQ(Send(MSG_TEXT_SET_COLOR_TABLE, 13), 0);
  EXPECT_EQ(bus_.References(12, kStbl), 0);
  EXPECT_EQ(Send(MSG_TEXT_SET_COLOR_TABLE, 12), 1);

  // The module gives everything back when it goes.
  text_.DeInit();
  {
    CUnicodeTextOut other(&palette_.ColourTable());
    ASSERT_TRUE(other.Init(&bus_));
    ASSERT_EQ(Send(MSG_TEXT_SET_FONT, kFont), 1);
    EXPECT_EQ(bus_.References(kFont, kUfi), 1);
    other.DeInit();
  }
  EXPECT_EQ(bus_.References(kFont, kUfi), 0);
  ASSERT_TRUE(text_.Init(&bus_));
}

TEST_F(TextOutTest, AFontWhoseResourceGoesAwayIsForgotten) {
  UseLetters();
  EXPECT_EQ(Send(MSG_TEXT_FONT_SIZE, 0), kLine);
  Send(MSG_RESOURCE_UNLOADED, kFont, kUfi, 0);
  EXPECT_EQ(Send(MSG_TEXT_FONT_SIZE, 0), 0);
  Paper(kSprite, 60, 40);
  EXPECT_EQ(Draw(kSprite, u"ab", 0, 0, 60, 40), 0);
  EXPECT_EQ(InkCount(kSprite), 0);
  // Loaded again when named again.
  bus_.AddResource(kFont, kUfi, LettersFont());
  UseLetters();
  EXPECT_EQ(Draw(kSprite, u"ab", 0, 0, 60, 40), kLine);
  EXPECT_EQ(bus_.References(kFont, kUfi), 1);
}

TEST_F(TextOutTest, StyleRequests) {
  // The font size of style 0's font, or of a named resource.
  EXPECT_EQ(Send(MSG_TEXT_FONT_SIZE, 0), 0) << "no font yet";
  bus_.AddResource(40, kUfi, "OXUF1.1");
  const std::pair<std::int32_t, MsgWord> sizes[] = {{kFont, kLine}, {-1, 0}, {41, 0}, {40, 0}};
  for (auto [id, size] : sizes) EXPECT_EQ(Send(MSG_TEXT_FONT_SIZE, id), size) << id;
  EXPECT_EQ(bus_.References(kFont, kUfi), 0);

  Send(MSG_TEXT_SET_COLOR_INDEX, (256 << 16) | 5);
  EXPECT_EQ(text_.StyleAt(0).foreground, 5);
  EXPECT_EQ(text_.StyleAt(0).background, CUnicodeTextOut::kNoIndex);
  Send(MSG_TEXT_SET_COLOR_INDEX, (0x1F7 << 16) | 0x1234);
  EXPECT_EQ(text_.StyleAt(0).foreground, 0x34);
  EXPECT_EQ(text_.StyleAt(0).background, 0xF7);
  EXPECT_FALSE(text_.StyleAt(0).explicit_colours);

  for (std::int32_t style : {-1, 64}) {
    EXPECT_EQ(Send(MSG_TEXT_DEFINE_STYLE, style, kFont, 0, 0, 1), 0);
    EXPECT_EQ(Send(MSG_TEXT_DEFINE_STYLE_RGB, style, kFont, 1, 1, 2, 3, 4, 5, 6, 7, 8), 0);
  }
  EXPECT_EQ(bus_.References(kFont, kUfi), 0);
  EXPECT_EQ(Send(MSG_TEXT_DEFINE_STYLE, 63, 99, 0, 0, 2), 0) << "neither font nor table";
  EXPECT_EQ(text_.StyleAt(63).direction, 2);

  Send(MSG_TEXT_SET_FONT, kFont);
  EXPECT_EQ(text_.StyleAt(0).colour1, CUnicodeTextOut::kDefaultColour);
  Send(MSG_TEXT_SET_COLORS, 0x101, 2, 3, 4, 5, 6, 7, 8);
  EXPECT_EQ(text_.StyleAt(0).colour1, 0x04010203u);
  EXPECT_EQ(text_.StyleAt(0).colour2, 0x08050607u);
  EXPECT_TRUE(text_.StyleAt(0).explicit_colours);
}

}  // namespace

// The fast drawing against the plain one, through whole texts: coverage and
// palette fonts (and texts that switch between them), opaque, translucent
// and mixed papers, inks with and without alpha, boxes and cells cut by the
// sprite's edges (widths that leave one to three pixels at a row's end),
// both directions and alignments, hidden runs, and a font whose glyphs are
// more than it keeps decoded. The second fast drawing reads what the first
// kept.
TEST_F(TextOutTest, TheFastDrawingGivesThePlainOnesPixels) {
  const std::u16string chars = u"AWgjy|Qfi_,.;@ abcdefghijklmnopqrstuvwxyz";
  std::string error;
  const auto face = testkit::RenderGlyphs(testkit::DejaVuSansPath(), 13, chars, &error);
  ASSERT_TRUE(face) << error;
  // The rendered glyphs with other values: `value` maps coverage to a value.
  auto font_of = [&](std::int8_t mode, std::vector<std::uint8_t> levels, auto value) {
    return testkit::UfiFromRendered(*face, mode, value, levels);
  };
  enum : std::int32_t { kCoverage = 20, kCoverage3, kPalette, kTwoColour, kTwoLevel, kBig };
  bus_.AddResource(kCoverage, kUfi, testkit::UfiFromRendered(*face, 2));
  bus_.AddResource(kCoverage3, kUfi, testkit::UfiFromRendered(*face, 3));
  bus_.AddResource(kPalette, kUfi, font_of(1, {}, [](std::uint8_t x) {
                     return static_cast<std::uint8_t>(x == 0 ? 0 : 16 + x / 2);
                   }));
  // Levels 7, 9 and 0: palette colours, or the two explicit colours.
  bus_.AddResource(kTwoColour, kUfi, font_of(-3, {7, 9, 0}, [](std::uint8_t x) {
                     return static_cast<std::uint8_t>(x == 0 ? 2 : x < 128 ? 0 : 1);
                   }));
  // Two levels in mode 2: drawn as 0 and 255.
  bus_.AddResource(kTwoLevel, kUfi, font_of(2, {0, 90}, [](std::uint8_t x) {
                     return static_cast<std::uint8_t>(x >= 100 ? 1 : 0);
                   }));
  // Forty glyphs of 200 x 200, more than a font keeps decoded.
  {
    std::vector<UfiGlyph> glyphs;
    std::vector<std::uint8_t> v(200 * 200);
    for (std::uint16_t k = 0; k < 40; ++k) {
      for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::uint8_t>((i * 7 + k * 13) % 300);
      UfiGlyph g;
      g.code = static_cast<std::uint16_t>(u'A' + k);
      g.width = g.height = 200;
      g.left = -70;
      g.right = -120;
      g.descent = 20;
      g.bitmap = testkit::UfiValueBitmap(200, 200, v);
      glyphs.push_back(g);
    }
    bus_.AddResource(kBig, kUfi, testkit::WriteUfiFont(150, 3, glyphs));
  }
  std::array<Rgb, 256> triples{};
  for (std::size_t i = 0; i < triples.size(); ++i)
    triples[i] = {static_cast<std::uint8_t>(i * 3), static_cast<std::uint8_t>(255 - i),
                  static_cast<std::uint8_t>(i * 11)};
  palette_.SetEntries(PtrWord(triples.data()), 0, 256, 100, true);

  enum class Ground { kOpaque, kTranslucent, kClear, kMixed };
  struct Case {
    const char* name;
    std::int32_t font;
    std::uint32_t ink;  // explicit colour 1 (colour 2 its inverse); 0: palette index 40
    Ground paper;
    std::int32_t width, height;
    IntRect box;
    std::int32_t alignment = 0, direction = 1;
    std::u16string text = u"AWgjy|Qfi_, quick brown fox; jumps @ lazy dogs";
  };
  const Case cases[] = {
      {"coverage", kCoverage, 0xFF102030u, Ground::kOpaque, 160, 60, {0, 0, 0, 0}},
      {"coverage, mode 3, translucent ink", kCoverage3, 0x80E0C0A0u, Ground::kOpaque, 161, 60, {0, 0, 0, 0}},
      {"coverage over translucent paper",
       kCoverage,
       0xFF102030u,
       Ground::kTranslucent,
       162,
       60,
       {0, 0, 0, 0}},
      {"coverage over nothing", kCoverage, 0xC0102030u, Ground::kClear, 163, 60, {0, 0, 0, 0}},
      {"coverage over mixed paper", kCoverage, 0xFF40FF10u, Ground::kMixed, 150, 60, {0, 0, 0, 0}},
      {"coverage of a palette colour", kCoverage, 0, Ground::kMixed, 150, 60, {0, 0, 0, 0}},
      {"cut by every edge", kCoverage, 0xFF102030u, Ground::kMixed, 97, 23, {-5, -9, 120, 40}},
      {"right aligned against the edge", kCoverage3, 0xFF102030u, Ground::kOpaque, 99, 50, {0, 0, 99, 50}, 2},
      {"centred", kCoverage, 0xFF102030u, Ground::kOpaque, 101, 50, {3, 2, 90, 50}, 1},
      {"right to left", kCoverage, 0xFF102030u, Ground::kMixed, 98, 50, {5, 0, 90, 50}, 0, 2},
      {"two levels", kTwoLevel, 0xFF102030u, Ground::kMixed, 130, 50, {0, 0, 0, 0}},
      {"palette", kPalette, 0, Ground::kMixed, 130, 50, {0, 0, 0, 0}},
      {"palette cut by the edges", kPalette, 0, Ground::kOpaque, 57, 21, {-3, -7, 57, 30}},
      {"two explicit colours", kTwoColour, 0x80405060u, Ground::kMixed, 130, 50, {0, 0, 0, 0}},
      {"two palette colours", kTwoColour, 0, Ground::kOpaque, 130, 50, {0, 0, 0, 0}},
      {"styles, hidden and reversed runs",
       kCoverage,
       0xFF102030u,
       Ground::kMixed,
       170,
       80,
       {0, 0, 0, 0},
       0,
       1,
       u"ab \\F1\\cd ef\\F2\\ gh \\H1\\ij\\H0\\ kl \\D\\mn op\\D\\ \\F3\\qr st \\F4\\uv \\F0\\wx"},
      {"glyphs past what is kept",
       kBig,
       0xFF102030u,
       Ground::kMixed,
       643,
       220,
       {0, 0, 0, 0},
       0,
       1,
       u"ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\\\]^_`abcdefgh"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Send(MSG_TEXT_SET_FONT, c.font), 1);
    if (c.ink != 0)
      Send(MSG_TEXT_SET_COLORS, (c.ink >> 16) & 0xFF, (c.ink >> 8) & 0xFF, c.ink & 0xFF, c.ink >> 24,
           (~c.ink >> 16) & 0xFF, (~c.ink >> 8) & 0xFF, ~c.ink & 0xFF, 0xFF);
    else
      Send(MSG_TEXT_SET_COLOR_INDEX, 40);
    Send(MSG_TEXT_SET_DIRECTION, c.direction);
    Send(MSG_TEXT_SET_LAYOUT, c.alignment, 0);
    // Styles 1-4 for the escapes: the other fonts, in colours and in palette indices.
    Send(MSG_TEXT_DEFINE_STYLE_RGB, 1, kPalette, 1, 200, 100, 50, 255, 1, 2, 3, 4);
    Send(MSG_TEXT_DEFINE_STYLE, 2, kTwoColour, 0, 0x01000033, 1);
    Send(MSG_TEXT_DEFINE_STYLE_RGB, 3, kTwoColour, 1, 9, 8, 7, 255, 6, 5, 4, 128);
    Send(MSG_TEXT_DEFINE_STYLE_RGB, 4, kCoverage3, 1, 250, 128, 3, 60, 0, 0, 0, 0);
    std::vector<std::uint32_t> paper, drawn[3];
    for (int pass = 0; pass < 3; ++pass) {
      text_.UsePlainDrawing(pass == 0);
      Paper(kSprite, c.width, c.height);
      {
        LockedImage img(&bus_);
        ASSERT_TRUE(img.LockChecked(kSprite, 0, kLockWantArgb | kLockNoResourceFallback));
        for (std::int32_t y = 0; y < img.height; ++y)
          for (std::int32_t x = 0; x < img.width; ++x) {
            const auto k = static_cast<std::uint32_t>(y * 131 + x * 17);
            std::uint32_t alpha = c.paper == Ground::kOpaque        ? 255
                                  : c.paper == Ground::kTranslucent ? 0x90
                                  : c.paper == Ground::kClear       ? 0
                                                                    : (x / 3 + y) % 5 * 255 / 4;
            img.Row(y)[x] = alpha << 24 | (k * 0x9E3779B1u >> 8 & 0xFFFFFF);
          }
      }
      if (pass == 0) paper = Pixels(kSprite);
      Draw(kSprite, c.text, c.box.left, c.box.top, c.box.right, c.box.bottom);
      drawn[pass] = Pixels(kSprite);
    }
    text_.UsePlainDrawing(false);
    ASSERT_EQ(drawn[0].size(), static_cast<std::size_t>(c.width * c.height));
    std::int32_t changed = 0;
    for (std::size_t i = 0; i < drawn[0].size(); ++i) {
      const auto x = static_cast<std::int32_t>(i) % c.width, y = static_cast<std::int32_t>(i) / c.width;
      ASSERT_EQ(drawn[1][i], drawn[0][i]) << "first fast drawing at " << x << "," << y;
      ASSERT_EQ(drawn[2][i], drawn[0][i]) << "second fast drawing at " << x << "," << y;
      changed += drawn[0][i] != paper[i];
    }
    EXPECT_GT(changed, 0);
  }
}
