// String box layout: marked-up texts laid out in boxes and drawn, each
// case checked against lines written by hand (their characters in drawing
// order, the left edge of the first and the base line) and against the
// picture composed from the Unifont glyphs at those places; hits, anchors,
// line counts and the walk's continuation through an outside walker.
#include "engine/scene/stringbox_layout.h"

#include <functional>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/scene/tests/text_fixture.h"
#include "engine/scene/textlib.h"
#include "testkit/qxrf_fonts.h"

namespace {

using scenetest::Canvas;

constexpr char16_t kAlef = 0x05D0, kBet = 0x05D1, kGimel = 0x05D2;
const std::u16string kChars = u" ()-<>[]abcdefghijklmnopqrstuvwxyz{}" + std::u16string{kAlef, kBet, kGimel};

// Unifont glyphs: 8 columns, 16 rows, the base line 14 rows down.
constexpr int kAdvance = 8;
constexpr int kAscent = 14;
constexpr std::uint8_t kInk = 225;     // the default pen's one-bit level
constexpr std::uint8_t kLitInk = 200;  // the highlight pen's
constexpr std::uint8_t kBackground = 3;

struct Line {
  std::u16string text;    // in drawing order, left to right
  int x;                  // the left edge of its first character
  int y;                  // its base line
  std::string pens = "";  // per character: 'h' drawn by the highlight pen
};

struct PenSetup {
  int left = 10, right = 10, indent = 10, spacing = 0;
  bool centered = false;
};

struct Case {
  const char* name;
  std::u16string text;
  int width, height;
  PenSetup pen;
  std::vector<Line> lines;
  bool rightToLeft = false;
  int highlightBegin = 0, highlightEnd = 0;
  bool transparent = false;
};

// Records what a walk draws.
class RecordingWalker : public LayoutWalker {
 public:
  struct Drawn {
    std::uint16_t code;
    int x, y;
    Pen* pen;
  };
  void drawChar(std::uint16_t code, PictPoint at, Pen& pen) override {
    drawn.push_back({code, at.x, at.y, &pen});
  }
  std::vector<Drawn> drawn;
};

class StringBoxLayoutTest : public scenetest::TextProgramTest {
 protected:
  void SetUp() override {
    TextProgramTest::SetUp();
    bind();
    std::string error;
    auto font = testkit::UnifontFont(kChars, &error, &hex_);
    ASSERT_TRUE(font) << error;
    put("GAME/U.FNT", testkit::QxrfFile(*font));
    font_ = new Font("C:\\GAME\\U.FNT");
    ASSERT_TRUE(font_->isValid());
  }
  void TearDown() override {
    font_ = nullptr;  // before the run's memory goes
    TextProgramTest::TearDown();
  }

  RefPtr<Pen> pen(const PenSetup& s) {
    RefPtr<Pen> p(new Pen(font_.get()));
    p->setLayoutNumber(kPenLeftMarginId, s.left);
    p->setLayoutNumber(kPenRightMarginId, s.right);
    p->setLayoutNumber(kPenIndentId, s.indent);
    p->setLayoutNumber(kPenLineSpacingId, s.spacing);
    if (s.centered) p->stateValueMode(1, kPenCenteredStateId);
    return p;
  }

  // The picture of the expected lines over a background.
  std::vector<int> compose(const Case& c, int background) const {
    std::vector<int> px(static_cast<std::size_t>(c.width * c.height), background);
    for (const Line& line : c.lines) {
      for (std::size_t i = 0; i < line.text.size(); ++i) {
        const std::size_t g = kChars.find(line.text[i]);
        EXPECT_NE(g, std::u16string::npos);
        const int ink = i < line.pens.size() && line.pens[i] == 'h' ? kLitInk : kInk;
        const int left = line.x + static_cast<int>(i) * kAdvance, top = line.y - kAscent;
        for (int r = 0; r < 16; ++r)
          for (int col = 0; col < 8; ++col) {
            const int x = left + col, y = top + r;
            if (x < 0 || y < 0 || x >= c.width || y >= c.height) continue;
            if (testkit::UnifontHexBit(hex_[g], r, col)) px[static_cast<std::size_t>(y * c.width + x)] = ink;
          }
      }
    }
    return px;
  }

  // A drawing walk over `window` of the layout area, its canvas then copied
  // into the target with the area's top-left corner at `origin` (colour 255
  // left out when see-through). Answers the canvas's size.
  static PictPoint draw(StringBoxLayout& box, Pict& target, PictPoint origin, PictRect window,
                        bool transparent) {
    DrawingLayoutWalker drawer(window, nullptr, kBackground, transparent);
    DrawingLayoutSink sink;
    box.walkLayout(drawer, sink);
    LayoutCanvas* canvas = drawer.canvas();
    if (!canvas) return {0, 0};
    Pict& p = *canvas->picture();
    p.drawRemapped(target, {origin.x + drawer.canvasAt().x, origin.y + drawer.canvasAt().y},
                   PictRect{0, 0, p.width() - 1, p.height() - 1}, nullptr, transparent ? 1 : 0);
    return {p.width(), p.height()};
  }

  // The drawn characters as lines: grouped by base line, in x order.
  static std::vector<Line> linesOf(const RecordingWalker& w, Pen* lit) {
    std::map<int, std::map<int, RecordingWalker::Drawn>> rows;
    for (const auto& d : w.drawn) rows[d.y][d.x] = d;
    std::vector<Line> out;
    for (const auto& [y, row] : rows) {
      Line line{u"", row.begin()->first, y, ""};
      int next = line.x;
      for (const auto& [x, d] : row) {
        EXPECT_EQ(x, next) << "a gap in the line at base line " << y;
        next = x + kAdvance;
        line.text.push_back(static_cast<char16_t>(d.code));
        line.pens.push_back(d.pen == lit ? 'h' : '.');
      }
      out.push_back(line);
    }
    return out;
  }

  RefPtr<Font> font_;
  std::vector<std::string> hex_;
};

std::string Utf8(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += c < 128 ? std::string(1, static_cast<char>(c)) : "<" + std::to_string(c) + ">";
  return out;
}

const std::u16string kHebrewLine = std::u16string{kAlef, kBet} + u" (ab) " + kGimel;

const Case kCases[] = {
    {"breaks at spaces", u"aaa bbb ccc", 100, 60, {}, {{u"aaa bbb ", 20, 14}, {u"ccc", 10, 30}}},
    {"a word wider than the box is kept whole",
     u"ab abcdefghijklm cd",
     100,
     60,
     {},
     {{u"ab ", 20, 14}, {u"abcdefghijklm ", 10, 30}, {u"cd", 10, 46}}},
    {"a soft break shows its hyphen",
     u"abcd<wbr ->efgh",
     80,
     40,
     {},
     {{u"abcd-", 20, 14}, {u"efgh", 10, 30}}},
    // without room for the "-" after "cde" the line breaks at the space
    {"a soft break keeps room for its hyphen",
     u"ab cde<wbr ->fg",
     84,
     40,
     {},
     {{u"ab ", 20, 14}, {u"cdefg", 10, 30}}},
    {"paragraphs start lines, indented",
     u"ab<p>cd",
     100,
     40,
     {10, 10, 20, 0},
     {{u"ab", 30, 14}, {u"cd", 30, 30}}},
    {"margins and line spacing",
     u"aaa bbb ccc",
     100,
     40,
     {4, 30, 0, 3},
     {{u"aaa bbb ", 4, 17}, {u"ccc", 4, 36}}},
    // the centring width counts the indent once more, as the line's
    // measured width does
    {"centred lines",
     u"aaaa bbbbbbb",
     100,
     40,
     {10, 10, 10, 0, true},
     {{u"aaaa ", 39, 14}, {u"bbbbbbb", 22, 30}}},
    {"only the lines that fit", u"aa bb cc", 40, 40, {}, {{u"aa ", 20, 14}, {u"bb ", 10, 30}}},
    {"right to left with a Latin run and mirrored brackets",
     kHebrewLine,
     120,
     20,
     {},
     {{std::u16string{kGimel} + u" (ab) " + kBet + kAlef, 28, 14}},
     true},
    {"highlighted characters take their own pen",
     u"abcd ef",
     100,
     20,
     {},
     {{u"abcd ef", 20, 14, ".hh...."}},
     false,
     3,
     1},
    {"a transparent background", u"ab cd", 100, 20, {}, {{u"ab cd", 20, 14}}, false, 0, 0, true},
};

TEST_F(StringBoxLayoutTest, LinesAndPicturesOfMarkedUpTexts) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Text_setDirection(c.rightToLeft ? kBidiRight : kBidiLeft);
    RefPtr<String> text(new String(c.text));
    StringBoxLayout box(text.get(), pen(c.pen).get());
    box.setAreaSize(c.width, c.height);
    box.setHighlight(c.highlightBegin, c.highlightEnd);
    PenSetup litSetup = c.pen;
    RefPtr<Pen> lit = pen(litSetup);
    lit->setPaletteIndex(1, kLitInk);
    box.setPenForStyle(lit.get(), StyleBits{}, 1);

    RecordingWalker recorder;
    box.walkLayout(recorder, *std::make_unique<DrawingLayoutSink>());
    const std::vector<Line> got = linesOf(recorder, lit.get());
    ASSERT_EQ(got.size(), c.lines.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(Utf8(got[i].text), Utf8(c.lines[i].text));
      EXPECT_EQ(got[i].x, c.lines[i].x);
      EXPECT_EQ(got[i].y, c.lines[i].y);
      if (!c.lines[i].pens.empty()) {
        EXPECT_EQ(got[i].pens, c.lines[i].pens);
      }
    }

    // the same through the drawing walker, over a target of another colour
    Canvas target(c.width, c.height);
    for (int y = 0; y < c.height; ++y) std::fill_n((*target).row(y), c.width, std::uint8_t{7});
    draw(box, *target, {0, 0}, {0, 0, c.width - 1, c.height - 1}, c.transparent);
    EXPECT_EQ(target.pixels(), compose(c, c.transparent ? 7 : kBackground));
  }
  Text_setDirection(kBidiLeft);
}

TEST_F(StringBoxLayoutTest, TheCanvasCoversOnlyWhatShows) {
  // a box a hundred thousand pixels square, its area starting 4 pixels left
  // of a small target: only the target's part is made and drawn
  RefPtr<String> text(new String(u"ab"));
  StringBoxLayout box(text.get(), pen({0, 0, 0, 0}).get());
  box.setAreaSize(100000, 100000);
  Canvas target(12, 16);
  const PictPoint made = draw(box, *target, {-4, 0}, {4, 0, 15, 15}, false);
  EXPECT_EQ(made.x, 12);
  EXPECT_EQ(made.y, 16);
  Case shifted{"", u"", 12, 16, {}, {{u"ab", -4, 14}}};
  EXPECT_EQ(target.pixels(), compose(shifted, kBackground));

  // a window outside the area draws nothing
  Canvas untouched(12, 16);
  EXPECT_EQ(draw(box, *untouched, {0, 0}, {100000, 0, 100010, 10}, false).x, 0);
  EXPECT_EQ(untouched.pixels(), std::vector<int>(12 * 16, 0));
}

TEST_F(StringBoxLayoutTest, PointsMapToPositions) {
  // "ab cd" on a line at x 20 (base line 14, bottom 16), "ef" on the next
  // (a paragraph, x 20, bottom 32); "<p>" stands at 5 to 7
  RefPtr<String> text(new String(u"ab cd<p>ef"));
  StringBoxLayout box(text.get(), pen({}).get());
  box.setAreaSize(100, 100);
  struct Hit {
    int x, y, want;
  } const hits[] = {
      {5, 5, 0},                  // before the line's start
      {21, 5, 0},                 // the left half of "a"
      {25, 5, 1},                 // its right half
      {45, 10, 3},                // the left half of "c"
      {59, 10, 5},                // the right half of "d": after it
      {90, 10, 5},                // past the line's end
      {21, 16, 0},                // on the first line's bottom row
      {21, 17, 8},                // the second line: before "e", after the tag
      {27, 20, 9}, {50, 90, 10},  // below the last line
  };
  for (const Hit& h : hits) {
    SCOPED_TRACE(std::to_string(h.x) + "," + std::to_string(h.y));
    EXPECT_EQ(box.positionAt(h.x, h.y).position, h.want);
  }
  // from a later view start only its lines count
  box.setViewStart(5);
  EXPECT_EQ(box.positionAt(21, 5).position, 8);
  EXPECT_EQ(box.positionAt(21, 90).position, 10);

  // the "-" of a soft break (52 to 60 on "abcd-") belongs to its line's end
  RefPtr<String> soft(new String(u"abcd<wbr ->efgh"));
  StringBoxLayout broken(soft.get(), pen({}).get());
  broken.setAreaSize(80, 40);
  EXPECT_EQ(broken.positionAt(53, 5).position, 4);
  EXPECT_EQ(broken.positionAt(59, 5).position, 4);
  EXPECT_EQ(broken.positionAt(11, 20).position, 11);  // "e" on the next line
}

TEST_F(StringBoxLayoutTest, AnchorIdsStopAtTheStringsEnds) {
  struct Anchor {
    std::u16string text;
    int at;
    std::u16string want;
  } const anchors[] = {
      {u"go <a id=\"x1\">here</a> now", 0, u""},     // outside
      {u"go <a id=\"x1\">here</a> now", 3, u"x1"},   // before the tag, the next character inside
      {u"go <a id=\"x1\">here</a> now", 16, u"x1"},  // inside
      {u"go <a id=\"x1\">here</a> now", 18, u"x1"},  // after the last character inside
      {u"go <a id=\"x1\">here</a> now", 24, u""},    // after the anchor
      {u"<a name=\"n\">here</a>", 13, u""},          // no "<a id=" before it
      {u"<a href=\"h\">he\"re</a>", 13, u""},
  };
  for (const Anchor& a : anchors) {
    SCOPED_TRACE(Utf8(a.text) + " at " + std::to_string(a.at));
    RefPtr<String> text(new String(a.text));
    StringBoxLayout box(text.get(), pen({}).get());
    EXPECT_EQ(Utf8(box.anchorIdAt(StringPos{text.get(), a.at})), Utf8(a.want));
  }
}

TEST_F(StringBoxLayoutTest, LineCountsViewEndsAndContinuedWalks) {
  // five lines of "aa " at 16 pixels each; the box shows two
  RefPtr<String> text(new String(u"aa bb cc dd ee"));
  StringBoxLayout box(text.get(), pen({}).get());
  box.setAreaSize(40, 40);
  EXPECT_EQ(box.lineCount(true), 5);
  EXPECT_EQ(box.lineCount(false), 2);
  EXPECT_EQ(box.viewEnd(), 6);
  const ExtentLayoutSink extent = box.extent();
  EXPECT_EQ(extent.height, 32);
  EXPECT_EQ(extent.width, 10 + 24);  // the first line's indent and "aa "

  // an outside walker continues where its last walk stopped
  std::vector<std::u16string> pages;
  for (int i = 0; i < 4; ++i) {
    RecordingWalker page;
    box.layoutWith(page);
    std::u16string chars;
    for (const auto& d : page.drawn) chars.push_back(static_cast<char16_t>(d.code));
    pages.push_back(chars);
  }
  EXPECT_EQ(Utf8(pages[0]), "aa bb ");
  EXPECT_EQ(Utf8(pages[1]), "cc dd ");
  EXPECT_EQ(Utf8(pages[2]), "ee");
  EXPECT_EQ(Utf8(pages[3]), "");

  // a box too narrow for any margin still takes a character a line
  StringBoxLayout narrow(text.get(), pen({50, 50, 0, 0}).get());
  narrow.setAreaSize(4, 1000);
  EXPECT_EQ(narrow.lineCount(false), 5);
  // an empty box shows no line
  StringBoxLayout flat(text.get(), pen({}).get());
  EXPECT_EQ(flat.lineCount(false), 0);
  EXPECT_EQ(flat.viewEnd(), 0);
}

// The line that holds a place, found by going back to its paragraph's start
// and laying lines out from there, as a plain walk does it each time.
StringPos LineStartByWalk(StringBoxLayout& box, const StringPos& p) {
  StringPos cur = p;
  while (!StringBox_startsParagraph(cur.specialAfter()))
    if (!cur.moveVisible(-1)) break;
  LayoutWalker measuring;
  StringPos best = cur;
  for (;;) {
    StringPos start;
    PenLineExtent extent;
    const StringPos end = box.lineAt(cur, measuring, &start, &extent);
    if (end.compare(cur) == 0 || cur.compare(p) > 0) break;
    best = cur;
    if (end.compare(p) > 0) break;
    cur = end;
  }
  return best;
}

// The lines a plain walk lays out from a paragraph's start up to a place:
// their starts and heights.
std::vector<std::pair<std::int32_t, std::int64_t>> LinesByWalk(StringBoxLayout& box, StringPos cur,
                                                               const StringPos& limit) {
  std::vector<std::pair<std::int32_t, std::int64_t>> out;
  LayoutWalker measuring;
  while (cur.compare(limit) < 0) {
    StringPos start;
    PenLineExtent extent;
    const StringPos end = box.lineAt(cur, measuring, &start, &extent);
    if (end.compare(cur) == 0) break;
    out.emplace_back(cur.position, std::int64_t{extent.ascent} + extent.descent);
    cur = end;
  }
  return out;
}

// The line starts the box remembers while going back (one line up, a page
// up) are those a plain walk finds, at every place of random marked-up
// texts, also after the text, the width or a pen changed between two
// questions.
TEST_F(StringBoxLayoutTest, GoingBackByLinesFindsTheLinesAPlainWalkFinds) {
  std::mt19937 rng(106);
  const std::vector<std::u16string> pieces = {
      u"ab ",      u"cdefgh ", u"x",      u" ", u"<p>", u"<b>bold</b> ", u"wide-wordwordword ",
      u"a<wbr->b", u"\n",      u"&amp; ", u"  "};
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    std::u16string text;
    const int n = 5 + static_cast<int>(rng() % 60);
    for (int i = 0; i < n; ++i) text += pieces[rng() % pieces.size()];
    RefPtr<String> string(new String(text));
    RefPtr<Pen> p = pen({});
    StringBoxLayout box(string.get(), p.get());
    box.setAreaSize(40 + static_cast<int>(rng() % 120), 100);
    for (int change = 0; change < 3; ++change) {
      const auto length = static_cast<std::int32_t>(string->length());
      // going back from the end, as scrolling up does, then anywhere
      for (std::int32_t at = length; at >= 0; --at) {
        const StringPos place{string.get(), at};
        ASSERT_EQ(box.lineStartOf(place).position, LineStartByWalk(box, place).position) << "at " << at;
        StringPos para = place;
        while (!StringBox_startsParagraph(para.specialAfter()))
          if (!para.moveVisible(-1)) break;
        ASSERT_EQ(box.paragraphStartOf(place).position, para.position) << "at " << at;
        std::vector<std::pair<std::int32_t, std::int64_t>> remembered;
        for (const auto& line : box.linesBefore(para, place)) remembered.emplace_back(line.at, line.height);
        ASSERT_EQ(remembered, LinesByWalk(box, para, place)) << "at " << at;
      }
      for (int k = 0; k < 20; ++k) {
        const StringPos place{string.get(), static_cast<std::int32_t>(rng() % (length + 1))};
        ASSERT_EQ(box.lineStartOf(place).position, LineStartByWalk(box, place).position);
      }
      if (change == 0) string->append(u" more words here");
      if (change == 1) {
        p->setLayoutNumber(kPenIndentId, 30);
        box.setAreaSize(60, 100);
      }
    }
  }
}

// Going back by lines after each kind of change between two questions: a
// character put or removed in the middle, a highlight, another default
// pen, and another string that takes the block a freed one had (the same
// address, length and change count, but other line breaks).
TEST_F(StringBoxLayoutTest, GoingBackByLinesFollowsEachChangeOfTheBox) {
  const std::u16string first = u"ab cdefgh x <b>bold</b> wide-wordwordword ab cdefgh x ab cd ef gh ij kl";
  RefPtr<String> string(new String(first));
  RefPtr<Pen> p = pen({});
  StringBoxLayout box(string.get(), p.get());
  box.setAreaSize(90, 100);
  RefPtr<Pen> other = pen({20, 20, 0, 0});
  RefPtr<String> held;
  const std::u16string replaced = u"ab cdefgh x <p>bold wide-wordwordword ab cdefgh x ab cd ef gh ij kl mn";
  struct Change {
    const char* what;
    std::function<void()> apply;
  };
  const Change changes[] = {
      {"none", [] {}},
      {"a space put in the middle", [&] { string->setCharAt(5, u' '); }},
      {"characters removed in the middle", [&] { string->removeRange(3, 4); }},
      {"a highlight", [&] { box.setHighlight(4, 20); }},
      {"another default pen", [&] { box.setDefaultPen(other.get()); }},
      {"a fresh string",
       [&] {
         string = new String(replaced);
         box.setString(string.get());
       }},
      {"a string in the block of the freed one",
       [&] {
         const std::size_t n = string->length();
         string = nullptr;
         held = new String(u"zz");
         box.setString(held.get());
         std::u16string words(n, u'x');
         for (std::size_t i = 3; i < n; i += 4) words[i] = u' ';
         string = new String(words);
         box.setString(string.get());
       }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    change.apply();
    const auto length = static_cast<std::int32_t>(box.string()->length());
    for (std::int32_t at = length; at >= 0; --at) {
      const StringPos place{box.string(), at};
      ASSERT_EQ(box.lineStartOf(place).position, LineStartByWalk(box, place).position) << "at " << at;
    }
  }
}

TEST_F(StringBoxLayoutTest, PensServeStylesAndHighlights) {
  RefPtr<String> text(new String(u"a<b>b</b>c"));
  RefPtr<Pen> plain = pen({});
  StringBoxLayout box(text.get(), plain.get());
  RefPtr<Pen> bold = pen({}), lit = pen({}), bolder = pen({});
  StyleBits boldBits;
  boldBits.bold = 1;
  boldBits.extra = 7;  // not compared
  box.setPenForStyle(bold.get(), boldBits, 0);
  EXPECT_EQ(bold->changes(), plain->changes() + 1);
  box.setPenForStyle(lit.get(), StyleBits{}, 1);
  box.setPenForStyle(bolder.get(), StyleBits{1, 0, 0, 128}, 0);
  EXPECT_EQ(bolder->changes(), bold->changes() + 1);
  EXPECT_EQ(box.styleRuns().size(), 2u);

  // "a<b>b</b>c": "a" at 0, the bold "b" at 4, "c" at 9
  struct Want {
    int begin, end, at;
    bool after;
    Pen* pen;
  } const wants[] = {
      {10, 5, 0, true, plain.get()},                                    // either order; "a" is outside
      {10, 5, 1, true, bolder.get()}, {10, 5, 5, false, bolder.get()},  // the "b" before 5 is outside
      {10, 5, 6, true, lit.get()},                                      // the "c" after 6 is inside
      {10, 5, 10, false, lit.get()},  {3, 3, 3, true, bolder.get()},    // nothing is highlighted
      {0, 10, 1, true, plain.get()},                                    // no pen for bold highlighted text
      {0, 10, 0, false, plain.get()},                                   // nothing before the start is inside
  };
  for (const Want& w : wants) {
    SCOPED_TRACE(std::to_string(w.at) + (w.after ? " after" : " before"));
    box.setHighlight(w.begin, w.end);
    EXPECT_EQ(box.penFor(StringPos{text.get(), w.at}, w.after), w.pen);
  }
}

}  // namespace
