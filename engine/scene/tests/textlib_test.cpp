// The 16-bit text library: collation, case, word starts and direction
// classes.
#include "engine/scene/textlib.h"

#include <string>

#include <gtest/gtest.h>

namespace {

// A text from Windows-1252 bytes, each widened, or from 16-bit codes.
std::u16string W(const char* bytes) {
  // The cast to unsigned char keeps bytes from 0x80 up positive: where char is signed, 0xE9 would
  // otherwise widen to 0xFFE9 instead of 233. The walk ends at the first zero byte.
  std::u16string s;
  for (const char* p = bytes; *p; ++p) s.push_back(static_cast<unsigned char>(*p));
  return s;
}

// Borrows the string's own buffer, terminator included, so the string must outlive the use of the
// pointer.
const std::uint16_t* P(const std::u16string& s) { return reinterpret_cast<const std::uint16_t*>(s.c_str()); }

int Sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

TEST(TextLib, CollationOrdersByLetterThenAccentThenNeverCase) {
  struct Case {
    std::u16string a, b;
    std::size_t limit;
    int sign;
  };
  // A \x escape takes in every hex digit that follows it, so a letter from a to f straight after
  // one needs a split literal.
  const Case cases[] = {
      {W("apple"), W("Banana"), kNoLengthLimit, -1},
      {W("\xC5se"), W("Zebra"), kNoLengthLimit, 1},  // Å after Z
      {W("ZEBRA"), W("zebra"), kNoLengthLimit, 0},
      {W("Cafe"), W("cafe"), kNoLengthLimit, 0},
      {W("caf\xE9"), W("cafe"), kNoLengthLimit, 1},  // the accent orders, after the letters tie
      {W("\xD1u"), W("Oa"), kNoLengthLimit, -1},     // Ñ between N and O
      {W("Nz"), W("\xF1"), kNoLengthLimit, -1},
      {W("\x8A"), W("s"), kNoLengthLimit, 1},        // Š folds to S, then differs by case-blind code
      {W("\xDF"), W("T"), kNoLengthLimit, -1},       // ß sorts as S
      {W("\x9C"), W("\xDE"), kNoLengthLimit, -1},    // œ (Œ) before Þ
      {W("ab"), W("abc"), kNoLengthLimit, -1},       // a prefix is smaller
      {W("abX"), W("abY"), 2, 0},                    // the limit ends the walk
      {W("x\xD7"), W("x\xF7"), kNoLengthLimit, -1},  // × and ÷ keep their codes
      {u"\u0410", u"\u0411", kNoLengthLimit, -1},    // above 255: raw codes
      {u"\u0100", W("z"), kNoLengthLimit, 1},
  };
  for (const Case& c : cases) {
    // Only the sign is checked, not the size of the difference. The failure text narrows each code
    // to a char, so codes above 255 print wrongly there.
    EXPECT_EQ(Sign(Text_collateCompare(P(c.a), P(c.b), c.limit)), c.sign)
        << std::string(c.a.begin(), c.a.end()) << " / " << std::string(c.b.begin(), c.b.end());
    // Swapping the operands must flip the sign, and a tie must stay a tie.
    EXPECT_EQ(Sign(Text_collateCompare(P(c.b), P(c.a), c.limit)), -c.sign);
  }
}

TEST(TextLib, CaseAndCollationTables) {
  struct Row {
    std::uint16_t code, upper, key;
  };
  // Letter keys start at 256, above the single-byte codes that keep their own value. N is 269 and
  // O is 271, which leaves 270 for code 241; codes 229 and 230 come after Z at 282. Code 0x100
  // answers 256, the same as A, yet the collation test expects it after z, so keys alone do not
  // settle that order.
  const Row rows[] = {
      {'a', 'A', 256}, {'Z', 'Z', 282},       {'n', 'N', 269}, {'o', 'O', 271}, {241, 209, 270},
      {230, 198, 283}, {248, 216, 284},       {229, 197, 285}, {228, 196, 286}, {246, 214, 287},
      {156, 140, 288}, {240, 208, 289},       {254, 222, 290}, {224, 192, 256}, {231, 199, 258},
      {235, 203, 260}, {239, 207, 264},       {245, 213, 271}, {252, 220, 277}, {253, 221, 281},
      {255, 159, 281}, {159, 159, 281},       {223, 223, 275}, {154, 138, 275}, {247, 247, 247},
      {215, 215, 215}, {131, 131, 131},       {170, 170, 170}, {181, 181, 181}, {186, 186, 186},
      {'1', '1', '1'}, {0x100, 0x100, 0x100},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(Text_upperCase(r.code), r.upper) << r.code;
    EXPECT_EQ(Text_collationKey(r.code), r.key) << r.code;
  }
  const std::u16string a = W("abc\xE9"), b = W("ABC\xC9"), c = W("ABD");
  // The limit of 99 is past the end of both texts, so the terminator has to stop the walk.
  EXPECT_EQ(Text_compareIgnoringCaseN(P(a), P(b), 99), 0);
  EXPECT_EQ(Text_compareIgnoringCaseN(P(a), P(c), 2), 0);
  // The third letters, c and D, are the first to differ; the limit of 2 above stops just before
  // them.
  EXPECT_EQ(Text_compareIgnoringCaseN(P(a), P(c), 3), -1);
  // Case counts here: a is 97 and A is 65, so the first text is greater.
  EXPECT_EQ(Text_wideCompare(P(a), P(b)), 1);
  EXPECT_EQ(Text_wideCompare(P(c), P(c)), 0);
}

TEST(TextLib, WordStartsAndDirectionClasses) {
  const std::u16string text = u"a b\tcd \u2020e\u00A0f";
  struct Start {
    std::size_t at;
    bool start;
  };
  // Index 0 is a start with nothing before it. Index 10 follows the no-break space at 9, which
  // does not begin a word.
  const Start starts[] = {{0, true},  {1, false}, {2, true},
                          {4, true},  {5, false}, {7, true},  // U+2020 after a space
                          {8, false},                         // after U+2020, which is no white space
                          {10, false}};
  for (const Start& s : starts) EXPECT_EQ(Text_isWordStart(P(text), s.at), s.start) << s.at;

  struct Bidi {
    std::uint16_t code;
    std::uint8_t cls;
  };
  // The expected classes are the library's own, not those of the Unicode standard: the digit 7
  // counts as left and 0x8C00 as neutral.
  const Bidi classes[] = {
      {'&', kBidiLeft},     {'!', kBidiNeutral},    {'7', kBidiLeft},       {'@', kBidiNeutral},
      {0x05D0, kBidiRight}, {0x0627, kBidiRight},   {0x08FF, kBidiRight},   {0x200F, kBidiRight},
      {0x200E, kBidiLeft},  {0x2160, kBidiLeft},    {0x20D0, kBidiLeft},    {0x2020, kBidiNeutral},
      {0x00C0, kBidiLeft},  {215, kBidiNeutral},    {247, kBidiNeutral},    {0x0915, kBidiLeft},
      {0x3042, kBidiLeft},  {0x8C00, kBidiNeutral}, {0x00A9, kBidiNeutral}, {0x058F, kBidiLeft},
  };
  for (const Bidi& b : classes) EXPECT_EQ(Text_bidiClass(b.code), b.cls) << std::hex << b.code;
  EXPECT_FALSE(Text_isLeftToRightChar(0x05D0));
  EXPECT_FALSE(Text_isLeftToRightChar(0x06FF));
  // The answer flips between 0x06FF and 0x0700, so this pair pins the edge of the range.
  EXPECT_TRUE(Text_isLeftToRightChar(0x0700));
}

}  // namespace
