// The markup reader on the cooked records of whole strings: entities,
// styles, white-space runs, line-break specials, headers, anchors, the
// catch-all, and reading backwards over every kind of tag.
#include "engine/scene/markup.h"

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/scene/cookedchar.h"
#include "engine/scene/string.h"

namespace {

// One visible record: "<index>:<shown>" with "*" when it has its own code,
// "/n" for a special 0x7F0n other than plain, and "+" with b, i, hN and k
// (in an anchor). The end of the text is "end". Spaces show as "_", other
// characters outside printable ASCII as U+XXXX.
std::string Shown(std::uint16_t c) {
  if (c == ' ') return "_";
  if (c > ' ' && c < 0x7F) return std::string(1, static_cast<char>(c));
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", c);
  return buf;
}

std::string Describe(const CookedChar& r) {
  std::string out;
  if (r.special != kCookedPlain) out += "/" + std::to_string(r.special - kCookedPlain);
  std::string style;
  if (r.style.bold) style += "b";
  if (r.style.italic) style += "i";
  if (r.style.header) style += "h" + std::to_string(r.style.header);
  if (r.key) style += "k";
  if (!style.empty()) out += "+" + style;
  return out;
}

std::string Render(String& s) {
  const std::u16string& text = s.text();
  const CookedChar* const* cooked = s.cooked();
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const CookedChar& r = *cooked[i];
    if (!r.visible) continue;
    out += std::to_string(i) + ":" + Shown(r.fromString ? text[i] : r.code) + (r.fromString ? "" : "*") +
           Describe(r) + " ";
  }
  const CookedChar& end = *cooked[text.size()];
  out += std::string("end") + (end.visible && end.code == 0 ? "" : "?") + Describe(end);
  return out;
}

struct Case {
  const char* what;
  std::u16string text;
  const char* cooked;
};

TEST(MarkupCook, RecordsOfMarkedUpTexts) {
  const Case cases[] = {
      // entities
      {"an entity shows at its last position", u"a&amp;b", "0:a/4 5:&* 6:b end/4"},
      {"lt and gt", u"&lt;x&gt;", "3:<*/4 4:x 8:>* end/4"},
      {"a lone ampersand is itself", u"a & b", "0:a/4 1:_ 2:&/1 3:_ 4:b/1 end/4"},
      {"an unknown entity reads as its characters", u"&foo;", "0:&/4 1:f 2:o 3:o 4:; end/4"},
      // styles
      {"bold", u"a<b>b</b>c", "0:a/4 4:b+b 9:c end/4"},
      {"italic inside bold", u"<i>x<b>y</b></i>z", "3:x/4+i 7:y+bi 16:z end/4"},
      {"a second opening tag is unknown", u"<b>a<b>b</b>c", "3:a/4+b 7:b+b 12:c end/4"},
      {"the end keeps the final style", u"<b>a", "3:a/4+b end/4+b"},
      // white space
      {"a run of spaces shows its last one", u"a   b", "0:a/4 3:_ 4:b/1 end/4"},
      {"a run ending in a tab is a space of its own", u"a\r\n\tb", "0:a/4 3:_* 4:b/1 end/4"},
      {"a vertical tab is no run", u"a\vb", "0:a/4 1:U+000B 2:b end/4"},
      // specials
      {"the first character is the start even after a paragraph", u"<p>a", "3:a/4 end/4"},
      {"a paragraph", u"a<p>b", "0:a/4 4:b/3 end/4"},
      {"a soft break", u"a<wbr ->b", "0:a/4 8:b/2 end/4"},
      {"a paragraph after a space stays a paragraph", u"a <p>b", "0:a/4 1:_ 5:b/3 end/4"},
      {"no break before ! after a space", u"a !", "0:a/4 1:_ 2:! end/4"},
      // headers
      {"a header level", u"<h3>ab</h3>c", "4:a/4+h3 5:b+h3 11:c end/4"},
      {"digit 7 is no header", u"<h7>x", "4:x/4 end/4"},
      {"a closing tag without a level", u"</h2>x", "5:x/4 end/4"},
      {"a closing tag of another level", u"<h1>a</h2>b</h1>c", "4:a/4+h1 10:b+h1 16:c end/4"},
      // anchors
      {"an anchor", u"<a href=\"u\">x</a>y", "12:x/4+k 17:y end/4"},
      {"a named anchor", u"<a name=\"n\">x</a>", "12:x/4+k end/4"},
      {"an anchor without its end text", u"<a id=\"u\" >x</a>y", "11:x/4 16:y end/4"},
      // the catch-all
      {"an unpaired closing bracket", u"a>b", "0:a/4 2:b end/4"},
      {"a lone bracket at the end", u"a<", "0:a/4 end/4"},
      {"an unknown tag", u"a<xyz>b", "0:a/4 6:b end/4"},
      {"brackets with no tag end", u"<<a", "2:a/4 end/4"},
      // Japanese: a break before every ideograph, but not before a closing
      // mark nor after an opening one
      {"Japanese", u"\u65E5\u672C\u8A9E\u3002\u300C\u672C\u300D",
       "0:U+65E5/4 1:U+672C/1 2:U+8A9E/1 3:U+3002 4:U+300C/1 5:U+672C 6:U+300D end/4"},
      {"Latin before an ideograph", u"ab\u65E5(\u65E5", "0:a/4 1:b 2:U+65E5/1 3:(/1 4:U+65E5 end/4"},
      {"small kana", u"\u3042\u3045\u3041", "0:U+3042/4 1:U+3045/1 2:U+3041 end/4"},
      {"empty", u"", "end/4"},
  };
  for (const Case& c : cases) {
    String s(c.text);
    EXPECT_EQ(Render(s), c.cooked) << c.what;
  }
}

TEST(MarkupCook, TheCookedFormFollowsChangesAndIsShared) {
  String s(u"a&amp;");
  EXPECT_EQ(Render(s), "0:a/4 5:&* end/4");
  s.append(u"<b>c</b>");
  EXPECT_EQ(Render(s), "0:a/4 5:&* 9:c+b end/4");
  s.removeRange(1, 5);
  EXPECT_EQ(Render(s), "0:a/4 4:c+b end/4");
  // equal records are one record, whatever character they show
  String t(u"xy"), u(u"ab");
  EXPECT_EQ(t.cooked()[0], s.cooked()[0]);
  EXPECT_EQ(t.cooked()[1], u.cooked()[1]);
  EXPECT_EQ(t.cooked()[2], u.cooked()[2]);
}

TEST(MarkupCook, ManyBracketsCookInOnePass) {
  // An unclosed bracket searches for its closing one once, not at every
  // bracket: this would take minutes otherwise.
  std::u16string text(300000, u'<');
  text += u"x";
  String s(text);
  EXPECT_EQ(Render(s), "300000:x/4 end/4");
  std::u16string anchors;
  for (int i = 0; i < 30000; ++i) anchors += u"<a id=\"";
  String t(anchors);
  const CookedChar* const* cooked = t.cooked();
  EXPECT_TRUE(cooked[1]->visible);  // "a" after the skipped bracket
}

TEST(MarkupCook, CookingFromInsideTheTextReadsTheCharacterBefore) {
  const std::u16string text = u"ab cd";
  std::vector<const CookedChar*> cooked(text.size() + 1);
  MarkupReader reader(text.data(), text.size(), 0);
  reader.cook(3, text.size(), cooked.data());
  EXPECT_FALSE(cooked[0]->visible);
  EXPECT_FALSE(cooked[2]->visible);
  // "c" follows the space read backwards
  EXPECT_EQ(cooked[3]->special, kCookedBreakBefore);
  EXPECT_EQ(cooked[4]->special, kCookedPlain);
  EXPECT_EQ(cooked[5]->special, kCookedPlain);  // not the start of the text
}

// Random texts of whole and broken tags, entities, white space of every
// kind, line-break marks and ideographs, then damaged a few characters at a
// time, cooked over random ranges both ways: the records, and where the
// reader stands after, must be the same.
TEST(MarkupCook, CookingAgreesWithTheStepwiseReaderOnRandomMarkup) {
  const std::u16string pieces[] = {
      u"<b>",      u"</b>",       u"<i>",    u"</i>",
      u"<p>",      u"<wbr ->",    u"<wbr>",  u"<a href=\"",
      u"<a id=\"", u"<a name=\"", u"\">",    u"</a>",
      u"<h1>",     u"</h1>",      u"<h3>",   u"</h3>",
      u"<h7>",     u"<",          u">",      u"<x y>",
      u"&amp;",    u"&lt;",       u"&gt;",   u"&",
      u"&am",      u";",          u" ",      u"   ",
      u"\r\n",     u"\t",         u"\v",     u"\f",
      u"!",        u"?",          u"\"",     u"(",
      u"word",     u"a",          u"\u65E5", u"\u672C\u8A9E",
      u"\u3002",   u"\u300C",     u"\u3041", u"\u30FC",
      u"\u00A0",   u"\u201C",     u"\u2019", std::u16string(1, u'\0'),
  };
  std::mt19937 rng(121);
  const auto below = [&rng](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  const auto anyChar = [&] { return static_cast<char16_t>(below(2) != 0 ? below(0x80) : below(0x10000)); };
  for (int round = 0; round < 4000; ++round) {
    std::u16string text;
    for (std::size_t n = below(40); n > 0; --n) text += pieces[below(std::size(pieces))];
    for (std::size_t n = below(5); n > 0 && !text.empty(); --n) {
      const std::size_t at = below(text.size());
      switch (below(3)) {
        case 0:
          text.erase(at, 1);
          break;
        case 1:
          text[at] = anyChar();
          break;
        default:
          text.insert(at, 1, anyChar());
          break;
      }
    }
    const std::size_t start = below(text.size() + 2);
    const std::size_t end = start + below(text.size() + 3);
    std::string shown;
    for (const char16_t c : text) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "%04X ", static_cast<unsigned>(c));
      shown += buf;
    }
    SCOPED_TRACE("text " + shown + "from " + std::to_string(start) + " to " + std::to_string(end));

    std::vector<const CookedChar*> quick(text.size() + 1), stepwise(text.size() + 1);
    MarkupReader a(text.data(), text.size(), 0), b(text.data(), text.size(), 0);
    a.cook(start, end, quick.data());
    b.cookStepwise(start, end, stepwise.data());
    ASSERT_EQ(quick, stepwise);
    ASSERT_EQ(a.position(), b.position());
    ASSERT_EQ(a.current(), b.current());
    ASSERT_EQ(a.special(), b.special());
    ASSERT_EQ(a.key(), b.key());
    ASSERT_EQ(a.style().bold, b.style().bold);
    ASSERT_EQ(a.style().italic, b.style().italic);
    ASSERT_EQ(a.style().header, b.style().header);
  }
}

TEST(MarkupReaderSteps, ReadingBackwardsOverEveryTag) {
  struct Step {
    const char* what;
    std::u16string text;
    int tagChars;  // how many characters the backward skip consumes
    std::uint16_t before;
    StyleBits style;
    std::int32_t key;
  };
  const Step steps[] = {
      {"bold", u"x<b>y</b>", 4, u'y', {1, 0, 0, 128}, 0},
      {"italic", u"x<i>y</i>", 4, u'y', {0, 1, 0, 128}, 0},
      {"a header", u"x<h2>y</h2>", 5, u'y', {0, 0, 2, 128}, 0},
      {"a paragraph", u"xy<p>", 3, u'y', {}, 0},
      {"an unknown tag", u"xy<zz>", 4, u'y', {}, 0},
      {"an unpaired bracket", u"xy<", 1, u'y', {}, 0},
      {"an anchor's closing tag", u"xy</a>", 4, u'y', {}, 0},
  };
  for (const Step& s : steps) {
    MarkupReader r(s.text.data(), s.text.size(), s.text.size());
    EXPECT_TRUE(r.skipTags(-1)) << s.what;
    EXPECT_EQ(r.position(), s.text.size() - static_cast<std::size_t>(s.tagChars)) << s.what;
    EXPECT_TRUE(r.readChar(-1)) << s.what;
    EXPECT_EQ(r.current(), s.before) << s.what;
    EXPECT_EQ(r.style().bold, s.style.bold) << s.what;
    EXPECT_EQ(r.style().italic, s.style.italic) << s.what;
    EXPECT_EQ(r.style().header, s.style.header) << s.what;
    EXPECT_EQ(r.key(), s.key) << s.what;
    // the opening tags before "y" are read back too, down to the start
    while (r.skipTags(-1) && r.readChar(-1)) {
    }
    EXPECT_EQ(r.position(), 0u) << s.what;
    EXPECT_EQ(r.special(), kCookedTextStart) << s.what;
    EXPECT_EQ(r.style().header, 0) << s.what;
  }
}

TEST(MarkupReaderSteps, EntitiesAndRunsBackwardsAndAnAnchorBothWays) {
  const std::u16string text = u"<a href=\"u\">x &amp;\t y</a>";
  MarkupReader r(text.data(), text.size(), 0);
  ASSERT_TRUE(r.skipTags(1));
  EXPECT_EQ(r.key(), 1);
  EXPECT_EQ(r.position(), 12u);
  ASSERT_TRUE(r.readChar(1));
  EXPECT_EQ(r.current(), u'x');
  // back over "y", the run and the entity
  MarkupReader back(text.data(), text.size(), text.size());
  ASSERT_TRUE(back.skipTags(-1));  // "</a>" backwards out of no anchor
  EXPECT_EQ(back.key(), 0);
  ASSERT_TRUE(back.readChar(-1));
  EXPECT_EQ(back.current(), u'y');
  ASSERT_TRUE(back.readChar(-1));
  EXPECT_EQ(back.current(), u' ');
  EXPECT_EQ(back.position(), 19u);  // the tab and the space
  ASSERT_TRUE(back.readChar(-1));
  EXPECT_EQ(back.current(), u'&');
  EXPECT_EQ(back.position(), 14u);
  // backwards inside the anchor its opening tag is read
  ASSERT_TRUE(r.readChar(-1));
  EXPECT_EQ(r.key(), 1);
  EXPECT_FALSE(r.skipTags(-1));
  EXPECT_EQ(r.position(), 0u);
  EXPECT_EQ(r.key(), 0);
}

TEST(MarkupReaderSteps, LineBreakRule) {
  struct Rule {
    std::uint16_t previous, c, special, result;
  };
  const Rule rules[] = {
      {' ', 'a', kCookedPlain, kCookedBreakBefore},
      {' ', '!', kCookedPlain, kCookedPlain},
      {' ', '?', kCookedPlain, kCookedPlain},
      {' ', 'a', kCookedSoftBreak, kCookedSoftBreak},
      {'a', 0x65E5, kCookedPlain, kCookedBreakBefore},
      {0x65E5, 'a', kCookedPlain, kCookedBreakBefore},
      {0x300C, 0x65E5, kCookedPlain, kCookedPlain},
      {0x65E5, 0x3002, kCookedPlain, kCookedPlain},
      {0x65E5, 0x65E5, kCookedParagraph, kCookedParagraph},
      {0, 0x65E5, kCookedPlain, kCookedPlain},
      {' ', 0x3002, kCookedPlain, kCookedBreakBefore},
  };
  for (const Rule& r : rules)
    EXPECT_EQ(lineBreakSpecial(r.previous, r.c, r.special), r.result) << r.previous << " " << r.c;
}

// Every code beside an ideograph: a line may break between them unless the
// code is an opening mark before it or a closing mark or small kana after
// it; between two codes below U+3000 the rule says nothing.
TEST(MarkupReaderSteps, LineBreakMarksForEveryCode) {
  const std::u16string noBreakAfter =
      u"\"#$'(@[`{\u00A2\u00A3\u00A5\u00A7\u2018\u201C\u3008\u300A\u300C\u300E\u3010\u3014\u301D";
  const std::u16string noBreakBefore =
      u"!\"%'),-.:;?]}\u00B0\u2010\u2011\u2012\u2013\u2014\u2015\u2019\u201D\u2032\u2033\u2103\u3001\u3002"
      u"\u3005\u3009\u300B\u300D\u300F\u3011\u3015\u301E\u3041\u3043\u3047\u3049\u3063\u3083\u3085\u3087"
      u"\u308E\u309B\u309C\u309D\u309E\u30A1\u30A3\u30A5\u30A7\u30A9\u30C3\u30E3\u30E5\u30E7\u30EE\u30F5"
      u"\u30F6\u30FC\u30FD\u30FE";
  constexpr std::uint16_t kIdeograph = 0x65E5;
  const auto expected = [](const std::u16string& marks, std::uint16_t c) {
    return marks.find(static_cast<char16_t>(c)) != std::u16string::npos ? kCookedPlain : kCookedBreakBefore;
  };
  int wrong = 0;
  for (std::uint32_t code = 1; code <= 0xFFFF && wrong < 8; ++code) {
    const auto c = static_cast<std::uint16_t>(code);
    if (lineBreakSpecial(kIdeograph, c, kCookedPlain) != expected(noBreakBefore, c)) {
      ADD_FAILURE() << "after the ideograph: " << Shown(c);
      ++wrong;
    }
    if (lineBreakSpecial(c, kIdeograph, kCookedPlain) != expected(noBreakAfter, c)) {
      ADD_FAILURE() << "before the ideograph: " << Shown(c);
      ++wrong;
    }
    if (c < 0x3000 && lineBreakSpecial('a', c, kCookedPlain) != kCookedPlain) {
      ADD_FAILURE() << "after a letter: " << Shown(c);
      ++wrong;
    }
  }
}

}  // namespace
