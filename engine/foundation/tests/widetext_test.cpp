#include "engine/foundation/widetext.h"

#include <cstring>

#include <gtest/gtest.h>

TEST(WideText, LengthStopsAtTerminatorAndNullIsEmpty) {
  const std::uint16_t text[] = {'a', 0x1234, 'c', 0, 'x', 0};
  EXPECT_EQ(WideLength(text), 3u);
  EXPECT_EQ(WideLength(nullptr), 0u);
}

TEST(WideText, NarrowingDropsHighBytesAndAlwaysTerminates) {
  const std::uint16_t text[] = {'a', 0x4142, 'c', 'd', 0};
  char out[8];
  std::memset(out, '#', sizeof out);
  WideToNarrow(out, text, sizeof out);
  EXPECT_STREQ(out, "aBcd");
  std::memset(out, '#', sizeof out);
  WideToNarrow(out, text, 3);  // room for two characters and the terminator
  EXPECT_STREQ(out, "aB");
  EXPECT_EQ(out[3], '#');
  WideToNarrow(out, nullptr, 4);
  EXPECT_STREQ(out, "");
}

TEST(WideText, Utf8SequencesOfEveryLengthAndTheirFailures) {
  struct Case {
    const char* bytes;
    std::size_t available;
    int used;
    std::uint16_t ch;
  };
  const Case cases[] = {
      {"A", 1, 1, 'A'},
      {"\xC3\xA9", 2, 2, 0xE9},
      {"\xE2\x82\xAC", 3, 3, 0x20AC},
      {"\xF0\x9F\x98\x80", 4, 4, 0xF600},  // U+1F600 keeps its low 16 bits
      {"\xF8\x88\x80\x80\x80", 5, 5, 0x0000},
      {"\xFC\x84\x80\x80\x80\x80", 6, 6, 0x0000},
      {"\xC0\x80", 2, -1, 0},      // over-long zero
      {"\xE0\x80\xAF", 3, -1, 0},  // over-long slash
      {"\xC3", 1, -1, 0},          // cut short
      {"\xC3\x41", 2, -1, 0},      // continuation out of range
      {"\xFF", 1, -1, 0},          // no row fits
      {"\x80", 1, -1, 0},          // a lone continuation byte
  };
  for (const Case& c : cases) {
    std::uint16_t ch = 0;
    EXPECT_EQ(Utf8DecodeOne(&ch, c.bytes, c.available), c.used) << c.bytes;
    if (c.used > 0) {
      EXPECT_EQ(ch, c.ch) << c.bytes;
    }
    EXPECT_EQ(Utf8SequenceLength(c.bytes, c.available), c.used);
  }
  EXPECT_EQ(Utf8DecodeOne(nullptr, "", 0), -1);
}

TEST(WideText, Utf8RoundTripAndCapacities) {
  const std::uint16_t text[] = {'a', 0xE9, 0x20AC, 0xFFFF, 0};
  EXPECT_EQ(Utf8ByteLength(text, 99), 1u + 2 + 3 + 3);
  EXPECT_EQ(Utf8ByteLength(text, 2), 3u);
  char utf8[16];
  WideToUtf8(utf8, text, sizeof utf8);
  EXPECT_EQ(std::strlen(utf8), 9u);
  std::uint16_t back[8];
  Utf8ToWide(back, utf8, std::strlen(utf8), 8);
  EXPECT_EQ(WideLength(back), 4u);
  EXPECT_EQ(std::memcmp(back, text, sizeof text), 0);
  // A character that would not fit whole is left out, never cut.
  WideToUtf8(utf8, text, 5);
  EXPECT_STREQ(utf8, "a\xC3\xA9");
  // Decoding stops at the capacity and at the first bad sequence.
  Utf8ToWide(back, utf8, 3, 2);
  EXPECT_EQ(WideLength(back), 1u);
  Utf8ToWide(back, "ab\xC3zz", 5, 8);
  EXPECT_EQ(WideLength(back), 2u);
}

TEST(WideText, CountingStopsAtZeroAndReportsTheBadByte) {
  std::size_t bad = 99;
  EXPECT_EQ(CountUtf8Chars("h\xC3\xA9llo", 99), 5);
  EXPECT_EQ(CountUtf8Chars("h\xC3\xA9llo", 3), 2);
  EXPECT_EQ(CountUtf8Chars("ab\xE2\x82\0zz", 7), 2);  // a zero inside a sequence ends the text
  EXPECT_EQ(CountUtf8Chars("ab\xFFzz", 5, &bad), -1);
  EXPECT_EQ(bad, 2u);
  EXPECT_EQ(CountUtf8Chars(nullptr, 5), 0);
}
