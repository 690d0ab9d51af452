#include "engine/foundation/widetext.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <iconv.h>

namespace {

using Wide = std::vector<std::uint16_t>;

// The whole text decoded with a capacity that never binds.
Wide Decode(const std::string& bytes) {
  Wide out(bytes.size() + 1);
  Utf8ToWide(out.data(), bytes.data(), bytes.size(), out.size());
  out.resize(WideLength(out.data()));
  return out;
}

// glibc's conversion of valid UTF-8 to UCS-2 (little-endian host order).
Wide IconvDecode(const std::string& bytes) {
  iconv_t cd = iconv_open("UCS-2LE", "UTF-8");
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  std::string in = bytes;
  std::vector<char> out(bytes.size() * 2 + 2);
  char* ip = in.data();
  char* op = out.data();
  std::size_t il = in.size(), ol = out.size();
  EXPECT_NE(iconv(cd, &ip, &il, &op, &ol), static_cast<std::size_t>(-1)) << bytes;
  iconv_close(cd);
  Wide w;
  for (char* p = out.data(); p < op; p += 2)
    w.push_back(
        static_cast<std::uint16_t>(static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[1]) << 8));
  return w;
}

}  // namespace

TEST(WideText, LengthStopsAtTerminatorAndNullIsEmpty) {
  const std::uint16_t text[] = {'a', 0x1234, 'c', 0, 'x', 0};
  EXPECT_EQ(WideLength(text), 3u);
  EXPECT_EQ(WideLength(nullptr), 0u);
}

TEST(WideText, NarrowingMarksWideCharactersAndAlwaysTerminates) {
  const std::uint16_t text[] = {'a', 0x015C, 0xE9, 'd', 0};  // U+015C must not become "\"
  char out[8];
  std::memset(out, '#', sizeof out);
  WideToNarrow(out, text, sizeof out);
  EXPECT_STREQ(out,
               "a?\xE9"
               "d");
  std::memset(out, '#', sizeof out);
  WideToNarrow(out, text, 3);  // room for two characters and the terminator
  EXPECT_STREQ(out, "a?");
  EXPECT_EQ(out[3], '#');
  WideToNarrow(out, nullptr, 4);
  EXPECT_STREQ(out, "");
}

TEST(WideText, Utf8SequencesOfEveryLengthAndTheirFailures) {
  struct Case {
    const char* bytes;
    std::size_t available;
    int used;          // Utf8DecodeOne: -1 for no valid sequence
    int next;          // Utf8DecodeNext: the bytes taken
    std::uint16_t ch;  // what Utf8DecodeNext gives
  };
  const Case cases[] = {
      {"A", 1, 1, 1, 'A'},
      {"\xC3\xA9", 2, 2, 2, 0xE9},
      {"\xE2\x82\xAC", 3, 3, 3, 0x20AC},
      {"\xEF\xBF\xBF", 3, 3, 3, 0xFFFF},
      {"\xF0\x9F\x98\x80", 4, 4, 4, 0xFFFD},       // U+1F600 does not keep its low 16 bits
      {"\xF0\x90\x80\xBC", 4, 4, 4, 0xFFFD},       // nor does U+1003C become "<"
      {"\xF4\x90\x80\x80", 4, -1, 1, 0xFFFD},      // above U+10FFFF
      {"\xED\xA0\x80", 3, -1, 1, 0xFFFD},          // an encoded surrogate
      {"\xF8\x88\x80\x80\x80", 5, -1, 1, 0xFFFD},  // five-byte form
      {"\xFC\x84\x80\x80\x80\x80", 6, -1, 1, 0xFFFD},
      {"\xC0\x80", 2, -1, 1, 0xFFFD},      // over-long zero
      {"\xE0\x80\xAF", 3, -1, 1, 0xFFFD},  // over-long slash
      {"\xC3", 1, -1, 1, 0xFFFD},          // cut short
      {"\xE2\x82", 2, -1, 2, 0xFFFD},
      {"\xE2\x82\xAC", 2, -1, 2, 0xFFFD},  // cut short by the bytes available
      {"\xC3\x41", 2, -1, 1, 0xFFFD},      // continuation out of range
      {"\xFF", 1, -1, 1, 0xFFFD},          // no row fits
      {"\x80", 1, -1, 1, 0xFFFD},          // a lone continuation byte
  };
  for (const Case& c : cases) {
    std::uint16_t ch = 0;
    EXPECT_EQ(Utf8DecodeOne(&ch, c.bytes, c.available), c.used) << c.bytes;
    if (c.used > 0) {
      EXPECT_EQ(ch, c.ch) << c.bytes;
    }
    EXPECT_EQ(Utf8SequenceLength(c.bytes, c.available), c.used);
    bool bad = false;
    ch = 0;
    EXPECT_EQ(Utf8DecodeNext(&ch, c.bytes, c.available, &bad), c.next) << c.bytes;
    EXPECT_EQ(ch, c.ch) << c.bytes;
    EXPECT_EQ(bad, c.used < 0) << c.bytes;
  }
  EXPECT_EQ(Utf8DecodeOne(nullptr, "", 0), -1);
  EXPECT_EQ(Utf8DecodeNext(nullptr, "", 0), 0);
}

TEST(WideText, IllFormedTextGivesOneMarkPerMaximalSubpart) {
  struct Case {
    std::string bytes;
    Wide chars;
    std::size_t badAt;
  };
  const std::uint16_t mark = kReplacementChar;
  const Case cases[] = {
      // The Unicode Standard's own example of maximal subparts.
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       {'a', mark, mark, mark, 'b', mark, 'c', mark, mark, 'd'},
       1},
      {"\xED\xA0\x80z", {mark, mark, mark, 'z'}, 0},                      // surrogate: each byte
      {"\xC0\xAF", {mark, mark}, 0},                                      // over-long: each byte
      {"x\xF8\x88\x80\x80\x80", {'x', mark, mark, mark, mark, mark}, 1},  // five-byte form
      {"\xF0\x9F\x98\x80!", {mark, '!'}, kNoBadUtf8},                     // well formed, just too wide
      {"ab\xE2\x82", {'a', 'b', mark}, 2},                                // cut short by the end
      {std::string("ab\xE2\x82\0zz", 7), {'a', 'b'}, kNoBadUtf8},         // cut short by a zero
      {std::string("a\x80\0z", 4), {'a', mark}, 1},                       // a stray byte before the zero
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Decode(c.bytes), c.chars) << c.bytes;
    std::size_t bad = 0;
    EXPECT_EQ(CountUtf8Chars(c.bytes.data(), c.bytes.size(), &bad), std::int64_t(c.chars.size())) << c.bytes;
    EXPECT_EQ(bad, c.badAt) << c.bytes;
  }
}

TEST(WideText, ValidTextDecodesAndEncodesAsIconvDoes) {
  // Every character of the Basic Multilingual Plane but the surrogates, in
  // one text, and back.
  Wide all;
  for (std::uint32_t c = 1; c <= 0xFFFF; ++c)
    if (c < 0xD800 || c > 0xDFFF) all.push_back(static_cast<std::uint16_t>(c));
  all.push_back(0);
  const std::size_t bytes = Utf8ByteLength(all.data(), all.size());
  std::string utf8(bytes + 1, '\0');
  WideToUtf8(utf8.data(), all.data(), utf8.size());
  utf8.resize(bytes);
  all.pop_back();
  EXPECT_EQ(IconvDecode(utf8), all);
  EXPECT_EQ(Decode(utf8), all);
  EXPECT_EQ(CountUtf8Chars(utf8.data(), utf8.size()), std::int64_t(all.size()));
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
  // Decoding stops at the capacity.
  Utf8ToWide(back, utf8, 3, 2);
  EXPECT_EQ(WideLength(back), 1u);
  // A lone surrogate is written as U+FFFD, so what is written reads back.
  const std::uint16_t lone[] = {0xD800, 'x', 0};
  WideToUtf8(utf8, lone, sizeof utf8);
  EXPECT_STREQ(utf8, "\xEF\xBF\xBDx");
}
