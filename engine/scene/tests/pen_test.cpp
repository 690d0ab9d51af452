// Pens and styles: colour ramps, the font's own levels, drawing characters
// with and without their background box, properties and their refusals,
// and the pen and style commands run by compiled programs.
#include "engine/scene/pen.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/display/color_value.h"
#include "engine/runtime/numbervalue.h"
#include "engine/scene/font.h"
#include "engine/scene/tests/text_fixture.h"
#include "testkit/qxrf_fonts.h"

namespace {

using enginetest::SetProperty;
using scenetest::Canvas;
using scenetest::Kept;

// These tests write small font files into the test drive, open them as fonts, and build pens and
// styles on top. Tests that construct pens themselves call bind() first, then read back the shared
// ramp, the font's level table or the pixels on a canvas. Tests of script commands build a program
// instead; its Test_Keep command hands results over through Kept(), in the order the program kept
// them. Building a pen also changes the font beneath it, so a test that checks font levels makes
// the pen before reading them.
class PenTest : public scenetest::TextProgramTest {
 protected:
  // A font of that depth with one glyph 'x' (2 x 2, levels 1 to 4).
  RefPtr<Font> fontOfDepth(int depth) {
    testkit::QxrfFont f;
    // The ascent of 2 equals the glyph's height, so a character drawn at y = 2 fills rows 0 and 1.
    f.ascent = 2;
    f.depth = static_cast<std::uint8_t>(depth);
    f.glyphs = {{'x', 2, 2, 1, 1, 0, 0, {1, 2, 3, 4}}};
    // The depth is part of the file name, so fonts of different depths never overwrite one
    // another. The same file is named twice: GAME/D5.FNT when written and C:\GAME\D5.FNT when
    // opened.
    const std::string name = "GAME/D" + std::to_string(depth) + ".FNT";
    put(name, testkit::QxrfFile(f));
    RefPtr<Font> font(new Font(("C:\\GAME\\D" + std::to_string(depth) + ".FNT").c_str()));
    EXPECT_TRUE(font->isValid());
    return font;
  }
  RefPtr<Font> unifont() {
    std::string error;
    auto f = testkit::UnifontFont(u"AB", &error);
    EXPECT_TRUE(f) << error;
    put("GAME/U.FNT", testkit::QxrfFile(*f));
    return RefPtr<Font>(new Font("C:\\GAME\\U.FNT"));
  }
};

// Reads one channel of the pen's ramp, background end first. Palette entries are packed three
// bytes to a colour, so channel 0 is red, 1 green and 2 blue, and entry 2's blue is byte 2 x 3 + 2
// = 8. Values are 6-bit, 0 to 63.
std::vector<int> Ramp(const Pen& pen, int channel) {
  std::vector<int> out;
  VgaPalette* p = pen.ramp()->palette();
  for (int i = 0; i < p->count(); ++i) out.push_back(p->entries()[i * 3 + channel]);
  return out;
}

TEST_F(PenTest, TheRampRunsFromTheBackgroundToTheTextColour) {
  bind();
  const Rgba white{255, 255, 255, 255}, black{0, 0, 0, 255};
  struct Case {
    int depth;
    Rgba text, background;
    std::vector<int> red, blue;
  } const cases[] = {
      {2, white, black, {0, 63}, {0, 63}},
      // a depth of 0 or 1 still gets both ends
      {0, white, black, {0, 63}, {0, 63}},
      {1, white, black, {0, 63}, {0, 63}},
      // j x 63 / 4 truncated; a falling channel truncates toward zero
      {5, Rgba{255, 0, 0, 255}, Rgba{0, 0, 252, 255}, {0, 15, 31, 47, 63}, {63, 48, 32, 16, 0}},
      {8, white, black, {0, 9, 18, 27, 36, 45, 54, 63}, {0, 9, 18, 27, 36, 45, 54, 63}},
      // 8-bit channels lose their two low bits at both ends
      {3, Rgba{203, 0, 7, 255}, Rgba{3, 0, 0, 255}, {0, 25, 50}, {0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth);
    RefPtr<Font> font = fontOfDepth(c.depth);
    RefPtr<Pen> pen(new Pen(font.get(), c.text, c.background));
    EXPECT_EQ(pen->rampSize(), std::max(c.depth, 2));
    // Each end is the 8-bit channel divided by 4, and the steps between are spread over depth - 1.
    // At depth 3, red 3 becomes 0 and red 203 becomes 50, so the middle step is 50 x 1 / 2 = 25.
    EXPECT_EQ(Ramp(*pen, 0), c.red);
    // A falling channel adds a negative step to the background's value. At depth 5, blue goes from
    // 63 to 0: step 1 is 63 + (-63 / 4) = 63 - 15 = 48, and step 2 is 63 - 31 = 32. Rounding down
    // instead would give 47 and 31.
    EXPECT_EQ(Ramp(*pen, 2), c.blue);
    // pens of the same colours and depth share the ramp
    RefPtr<Pen> twin(new Pen(font.get(), c.text, c.background));
    // This compares pointers, so the twin must hold the very same ramp object and not just equal
    // colours.
    EXPECT_EQ(twin->ramp(), pen->ramp());
  }
  // the default colours: white on black, and the layout numbers
  RefPtr<Pen> plain(new Pen(fontOfDepth(2).get()));
  EXPECT_EQ(Ramp(*plain, 1), (std::vector<int>{0, 63}));
  EXPECT_EQ(plain->leftMargin(), 10);
  EXPECT_EQ(plain->rightMargin(), 10);
  EXPECT_EQ(plain->indent(), 10);
  EXPECT_EQ(plain->lineSpacing(), 0);
  // Pen entry i starts out as palette index 224 + i, even past the end of this pen's two-colour
  // ramp, as entry 7 shows.
  EXPECT_EQ(plain->paletteIndex(0), 224);
  EXPECT_EQ(plain->paletteIndex(7), 231);
}

TEST_F(PenTest, FaintColoursHideTheFontsOwnLevels) {
  bind();
  struct Case {
    std::uint8_t textAlpha, backgroundAlpha;
    std::vector<int> levels;  // the font's first five indexes
  } const cases[] = {
      {255, 0, {255, 1, 2, 3, 4}},  // transparent background: level 0 is not drawn
      {255, 255, {0, 1, 2, 3, 4}},
      {0, 255, {0, 1, 2, 3, 255}},
      {5, 0, {255, 255, 255, 255, 4}},  // 4 x 5 is 20: just enough
      {4, 0, {255, 255, 255, 255, 255}},
      {4, 1, {255, 255, 255, 255, 255}},  // (4 - a) x 1 + a x 4: 4, 7, 10, 13, 16
      {4, 5, {0, 255, 255, 255, 255}},    // 20, 19, 18, 17, 16
  };
  // The rule behind the table, for level a of a five-level font: it stays visible when (4 - a) x
  // background alpha + a x text alpha is at least 20, otherwise its index becomes 255, which is
  // not drawn. For text 5 on background 0, level 3 gives 15 and is hidden, while level 4 gives 20
  // and stays.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.textAlpha) + " on " + std::to_string(c.backgroundAlpha));
    // A new font is opened for every case because the pen writes the hidden levels into the font
    // itself; reusing one would mix the results of two cases.
    RefPtr<Font> font = fontOfDepth(5);
    RefPtr<Pen> pen(new Pen(font.get(), Rgba{9, 9, 9, c.textAlpha}, Rgba{1, 1, 1, c.backgroundAlpha}));
    std::vector<int> levels;
    for (int a = 0; a < 5; ++a) levels.push_back(font->paletteIndex(a));
    EXPECT_EQ(levels, c.levels);
  }
}

TEST_F(PenTest, DrawingACharacterWithAndWithoutItsBackgroundBox) {
  bind();
  RefPtr<Font> font = unifont();
  RefPtr<Pen> pen(new Pen(font.get()));
  // Entries 30 and 31 differ from each other and from the canvas's 0, so box, glyph and untouched
  // pixels can be told apart below.
  pen->setPaletteIndex(0, 30);
  pen->setPaletteIndex(1, 31);
  // Line spacing makes the background box taller at the top only; it does not move the glyph.
  pen->setLayoutNumber(kPenLineSpacingId, 3);
  const FontGlyph* a = font->data()->findGlyph('A');

  // Without the box only the glyph's set bits are written.
  Canvas plain(20, 30);
  EXPECT_EQ(pen->drawChar('A', {4, 20}, *plain, {14, 2}), 0);
  Canvas glyph(20, 30);
  // The expected picture comes from the lower-level glyph routine, drawn in entry 31, so the pen
  // is checked for both position and palette entry.
  Glyph_draw1Bit(*glyph, a, Glyph_topLeft(*a, {4, 20}), 31);
  EXPECT_EQ(plain.pixels(), glyph.pixels());

  // With it, rows 20 - 3 - 14 = 3 to 20 + 2 - 1 = 21 and the advance's
  // columns 4 to 11 are filled with entry 0 first.
  pen->setBackgroundBox(true);
  Canvas boxed(20, 30);
  EXPECT_EQ(pen->drawChar('A', {4, 20}, *boxed, {14, 2}), 0);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 20; ++x) {
      const bool inBox = y >= 3 && y <= 21 && x >= 4 && x <= 11;
      // The glyph's pixels take precedence over the box, which shows that the box is filled before
      // the glyph is drawn.
      const int want = glyph.at(x, y) == 31 ? 31 : inBox ? 30 : 0;
      ASSERT_EQ(boxed.at(x, y), want) << x << "," << y;
    }

  // The box is clipped to the picture like the glyph.
  Canvas corner(6, 6);
  EXPECT_EQ(pen->drawChar('A', {-3, 4}, *corner, {14, 2}), 0);
  // (rows -13 to 5, columns -3 to 4)
  for (int y = 0; y < 6; ++y) {
    // Either 30 or 31 is accepted here; what matters is that the box reaches column 4 and stops
    // before column 5.
    for (int x = 0; x < 5; ++x) EXPECT_NE(corner.at(x, y), 0) << x << "," << y;
    EXPECT_EQ(corner.at(5, y), 0) << y;
  }

  // A code without a glyph draws nothing, not even the box.
  Canvas none(20, 30);
  // The font holds only A and B, so this code has no glyph. The result tells the caller so, where
  // a drawn character returns 0.
  EXPECT_EQ(pen->drawChar(0x263A, {4, 20}, *none, {14, 2}), kGlyphMissing);
  EXPECT_EQ(none.pixels(), Canvas(20, 30).pixels());

  // A multi-level font draws level v with entry v.
  RefPtr<Pen> levels(new Pen(fontOfDepth(5).get()));
  Canvas four(4, 3);
  EXPECT_EQ(levels->drawChar('x', {0, 2}, *four, {2, 0}), 0);
  // The glyph's levels 1 and 2 come out as 224 + 1 and 224 + 2, starting one column right of the
  // drawing point.
  EXPECT_EQ(four.row(0), (std::vector<int>{0, 225, 226, 0}));
  EXPECT_EQ(four.row(1), (std::vector<int>{0, 227, 228, 0}));
}

TEST_F(PenTest, PropertiesAndTheirRefusals) {
  bind();
  RefPtr<Font> font = unifont();
  RefPtr<Pen> pen(new Pen(font.get()));
  RefPtr<Thing> red(ColorValue_New({255, 0, 0, 255}));
  RefPtr<Thing> blue(ColorValue_New({0, 0, 255, 255}));
  RefPtr<Thing> real(NumberValue_NewReal(2.6));
  RefPtr<Thing> seven(NumberValue_NewInteger(7));
  struct Case {
    std::int16_t id;
    Thing* value;
    const char* message;
  } const cases[] = {
      {kPenFontId, font.get(), "Currently can't set the font of a pen except at creation time."},
      {kPenFontId, seven.get(), "must be a font file"},
      {kPenColorId, seven.get(), "must be a color"},
      {kPenBackgroundColorId, font.get(), "must be a color"},
      {kPenLeftMarginId, red.get(), "must be a number"},
      {kPenTextColorId, red.get(), ""},
      {kPenBackgroundColorId, blue.get(), ""},
      {kPenLeftMarginId, real.get(), ""},
      {kPenRightMarginId, seven.get(), ""},
      {kPenIndentId, real.get(), ""},
      {kPenLineSpacingId, seven.get(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const std::int32_t before = pen->changes();
    // SetProperty gives back the refusal's text, or an empty string when the value was taken. The
    // font is refused even though it is the one the pen already has.
    EXPECT_EQ(SetProperty(pen.get(), c.id, c.value), c.message);
    // A refused value must leave the change count alone, and an accepted one raises it by exactly
    // one.
    EXPECT_EQ(pen->changes() - before, *c.message == 0 ? 1 : 0);
  }
  Engine_clearCurrentMessage();
  EXPECT_EQ(pen->font(), font.get());
  EXPECT_EQ(pen->textColor(), (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(pen->backgroundColor(), (Rgba{0, 0, 255, 255}));
  EXPECT_EQ(Ramp(*pen, 0), (std::vector<int>{0, 63}));  // rebuilt: blue to red
  EXPECT_EQ(Ramp(*pen, 2), (std::vector<int>{63, 0}));
  EXPECT_EQ(pen->leftMargin(), 3);  // 2.6 stores 3
  EXPECT_EQ(pen->rightMargin(), 7);
  EXPECT_EQ(pen->indent(), 3);
  EXPECT_EQ(pen->lineSpacing(), 7);

  // both colour ids read the text colour; -71 the font itself
  for (std::int16_t id : {kPenColorId, kPenTextColorId}) {
    auto* c = dynamic_cast<ColorValue*>(pen->getBuiltinProperty(id)->value());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->colour(), (Rgba{255, 0, 0, 255}));
  }
  EXPECT_EQ(pen->getBuiltinProperty(kPenFontId)->value(), font.get());

  // the centring state is the pen's own flag; every state change counts
  const std::int32_t before = pen->changes();
  // Mode 3 only reads the state, 1 sets it and 0 clears it. Of the four calls here two are reads,
  // so the count rises by 2.
  EXPECT_EQ(pen->stateValueMode(3, kPenCenteredStateId), 0);
  pen->stateValueMode(1, kPenCenteredStateId);
  EXPECT_TRUE(pen->centered());
  EXPECT_EQ(pen->stateValueMode(3, kPenCenteredStateId), 1);
  pen->stateValueMode(0, kPenCenteredStateId);
  EXPECT_FALSE(pen->centered());
  EXPECT_EQ(pen->changes() - before, 2);

  // a copy shares the font and the ramp
  RefPtr<Thing> copy(pen->copy());
  auto* twin = dynamic_cast<Pen*>(copy.get());
  ASSERT_NE(twin, nullptr);
  EXPECT_EQ(twin->font(), pen->font());
  EXPECT_EQ(twin->ramp(), pen->ramp());
  EXPECT_EQ(twin->leftMargin(), 3);
}

TEST_F(PenTest, TheDescriptionShowsTheRampsEnds) {
  bind();
  RefPtr<Font> font = unifont();
  // These channels are multiples of 4, so they survive the ramp's 6-bit storage: 200 is kept as 50
  // and shown as 200 again. The background's alpha of 0 does not appear in the text.
  RefPtr<Pen> pen(new Pen(font.get(), Rgba{200, 100, 40, 255}, Rgba{0, 0, 0, 0}));
  std::ostringstream out;
  pen->describe(out, 0);
  EXPECT_EQ(out.str(),
            "Pen of \n    Font of C:\\GAME\\U.FNT\n    } \nCOLOR: Color 200,100,40\n"
            "BACKGROUND COLOR: Color 0,0,0\n} ");
}

TEST_F(PenTest, PenCommandsNeedAFontWithGlyphs) {
  // Called only to write U.FNT, which the program then opens by its bare name; the returned font
  // is dropped.
  unifont();
  testkit::Script s = script();
  s.Cmd("Font_fromFile").Str("U.FNT").Cmd("Pen_fromFont").Id(0).Cmd("Test_Keep");
  s.Cmd("Font_fromFile").Str("U.FNT");
  color(s, 10, 20, 30, 255);
  // The command takes the font, then the text colour, then the background, in the order they are
  // pushed.
  color(s, 40, 50, 60, 0).Cmd("Pen_fromFontAndColors").Id(0).Cmd("Test_Keep");
  run(s);
  ASSERT_EQ(Kept().size(), 2u);
  auto* plain = dynamic_cast<Pen*>(Kept()[0].get());
  auto* coloured = dynamic_cast<Pen*>(Kept()[1].get());
  ASSERT_TRUE(plain && coloured);
  EXPECT_EQ(plain->textColor(), kPenDefaultText);
  EXPECT_EQ(coloured->textColor(), (Rgba{10, 20, 30, 255}));
  EXPECT_EQ(coloured->backgroundColor(), (Rgba{40, 50, 60, 0}));
  EXPECT_EQ(coloured->font()->paletteIndex(0), 255);  // transparent background
}

class PenRefusalTest : public PenTest, public ::testing::WithParamInterface<const char*> {};

// The default font of a program without "default.fnt" has no glyphs.
TEST_P(PenRefusalTest, AFontWithoutGlyphsMakesNoPen) {
  const std::string cmd = GetParam();
  testkit::Script bad = script();
  bad.Cmd("Test_DefaultFont");
  // Only this command takes colours, so they are pushed for it alone.
  if (cmd == "Pen_fromFontAndColors") {
    color(bad, 1, 1, 1, 255);
    color(bad, 0, 0, 0, 255);
  }
  bad.Cmd(cmd).Id(0).Cmd("Test_Keep");
  load(bad);
  // The program stops at the pen command, before Test_Keep runs. Its operands can still be on the
  // value stack, so they are dropped before the test ends.
  EXPECT_FATAL(MainLoop_Run(), "Error loading font!");
  while (ValueStack_depth() > 0) ValueStack_Drop();
  EXPECT_TRUE(Kept().empty());
}

INSTANTIATE_TEST_SUITE_P(BothCommands, PenRefusalTest,
                         ::testing::Values("Pen_fromFont", "Pen_fromFontAndColors"));

TEST_F(PenTest, StyleCommandsAndTheirBits) {
  testkit::Script s = script();
  s.Cmd("Style_plain").Id(0).Cmd("Test_Keep");
  s.Cmd("Style_bold").Id(0).Cmd("Test_Keep");
  s.Cmd("Style_italic").Id(0).Cmd("Test_Keep");
  s.Cmd("Test_Int").Int32(3).Cmd("Style_header").Id(0).Cmd("Test_Keep");
  s.Cmd("Test_Int").Int32(6).Cmd("Style_boldHeader").Id(0).Cmd("Test_Keep");
  s.Cmd("Test_Int").Int32(0).Cmd("Style_italicHeader").Id(0).Cmd("Test_Keep");
  run(s);
  struct Want {
    int bold, italic, level;
  } const wants[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 3}, {1, 0, 6}, {0, 1, 0}};
  ASSERT_EQ(Kept().size(), std::size(wants));
  // Kept values and wanted rows are matched by position, so a new command in the program needs its
  // row at the same place.
  for (std::size_t i = 0; i < std::size(wants); ++i) {
    SCOPED_TRACE(i);
    auto* style = dynamic_cast<Style*>(Kept()[i].get());
    ASSERT_NE(style, nullptr);
    EXPECT_EQ(style->bits().bold, wants[i].bold);
    EXPECT_EQ(style->bits().italic, wants[i].italic);
    EXPECT_EQ(style->bits().header, wants[i].level);
    EXPECT_EQ(style->bits().extra, 128);
    EXPECT_EQ(style->stateValueMode(3, kStyleBoldStateId), wants[i].bold);
    EXPECT_EQ(style->stateValueMode(3, kStyleItalicStateId), wants[i].italic);
  }
  // the state values are the bits
  auto* plain = dynamic_cast<Style*>(Kept()[0].get());
  plain->stateValueMode(1, kStyleItalicStateId);
  EXPECT_EQ(plain->bits().italic, 1);
  // The two styles are separate objects, so sameValue compares their contents: plain with italic
  // switched on equals the style made by Style_italic.
  EXPECT_TRUE(plain->sameValue(Kept()[2].get()));
}

TEST_F(PenTest, HeaderLevelsOutsideZeroToSixAreScriptErrorsButKept) {
  testkit::Script s = script();
  s.Cmd("Test_Int").Int32(7).Cmd("Style_header").Id(0).Cmd("Test_Keep");
  load(s);
  EXPECT_FATAL(MainLoop_Run(),
               "Tried to create a Style with a headerLevel outside the legal range of 0 to 6.");
  while (ValueStack_depth() > 0) ValueStack_Drop();
  // The script's error text is cleared so that the check below sees only the message set by the
  // constructor.
  Engine_clearCurrentMessage();

  // Built directly, the style only records the message and still stores 7; the same level from a
  // script ends the run with a fatal error.
  RefPtr<Style> style(new Style(false, false, 7));
  EXPECT_STREQ(Engine_currentMessage,
               "Tried to create a Style with a headerLevel outside the legal range of 0 to 6.");
  EXPECT_EQ(style->bits().header, 7);
  RefPtr<Thing> nine(NumberValue_NewInteger(9));
  EXPECT_EQ(SetProperty(style.get(), kStyleHeaderLevelId, nine.get()),
            "Tried to set a style's headerLevel outside the legal range of 0 to 6.");
  // The property behaves the same way: 9 is reported but stored, so code reading the level cannot
  // count on 0 to 6.
  EXPECT_EQ(style->bits().header, 9);
  RefPtr<Thing> two(NumberValue_NewReal(2.4));
  EXPECT_EQ(SetProperty(style.get(), kStyleHeaderLevelId, two.get()), "");
  // A real number is rounded to the nearest level, so 2.4 gives 2.
  EXPECT_EQ(style->bits().header, 2);
  Engine_clearCurrentMessage();
}

}  // namespace
