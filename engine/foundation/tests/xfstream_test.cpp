#include "engine/foundation/xfstream.h"

#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "engine/foundation/balein.h"
#include "engine/foundation/errors.h"
#include "engine/foundation/tests/files_support.h"
#include "testkit/bale_writer.h"

namespace {

using enginetest::DriveC;

std::string ReadAll(std::istream& in) {
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class XfStreamTest : public enginetest::FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    testkit::BaleWriter w;
    w.AddFile("Docs\\crlf.txt", "a\r\nb\r\n");
    w.AddFile("Docs\\big.bin", std::string(100000, 'z'));
    put("game/data.bal", w.Build());
  }
};

// Text mode reads a carriage return as a line feed and drops line feeds
// and character 26: CR LF and a lone CR end a line, a bare line feed ends
// none.
TEST_F(XfStreamTest, TextModeEndsLinesAtCarriageReturnsOnly) {
  struct Case {
    const char* bytes;
    std::size_t n;
    const char* text;
  };
  const Case cases[] = {
      {"a\r\nb\r\n", 6, "a\nb\n"},
      {"a\nb\n", 4, "ab"},
      {"a\rb\r", 4, "a\nb\n"},
      {"a\r\n\r\nb", 6, "a\n\nb"},
      {"a\n\rb", 4, "a\nb"},
      {"\n\n\n", 3, ""},
      {"a\x1a"
       "b\r\n",
       5, "ab\n"},
  };
  for (const auto& c : cases) {
    put("t.txt", std::string(c.bytes, c.n));
    XfIStream text("C:\\T.TXT", 0);
    ASSERT_TRUE(text) << c.text;
    EXPECT_EQ(ReadAll(text), c.text);
    XfIStream bin("C:\\T.TXT", xfmode::kBinary);
    EXPECT_EQ(ReadAll(bin), std::string(c.bytes, c.n));
  }
  // A CR LF pair split across two refills is still one line end.
  std::string big(4091, 'x');
  big += "\r\nend";
  put("t.txt", big);
  XfIStream s("C:\\T.TXT", 0);
  EXPECT_EQ(ReadAll(s), std::string(4091, 'x') + "\nend");
}

// Positions stay those of the file when bytes were dropped before them,
// also across refills and after putting characters back.
// The chunk translation of text mode, sixteen bytes at a time, beside its
// plain form: the same bytes kept and the same offsets dropped, for line
// ends at every place in a block, runs of them, control bytes that stay,
// bytes above 127 and chunks of every length around the block size.
TEST(XfTextTranslation, BlockFormMatchesThePlainForm) {
  std::vector<std::string> chunks = {
      "",
      "\r",
      "\n\n\n",
      "plain text without line ends, longer than one block",
      std::string(4092, '\r'),
      std::string(4092, 'x'),
      "\x1a\x1b\x19\t\r\n\x80\xff\x0d\x0a\x0b\x0c",
  };
  std::mt19937 rng(5);
  const char alphabet[] = {'a', '\r', '\n', 26, 27, 25, '\t', '\x80', '\xff', '\0'};
  for (std::size_t n : {1u, 15u, 16u, 17u, 31u, 32u, 33u, 100u, 4091u, 4092u}) {
    for (int round = 0; round < 6; ++round) {
      std::string c(n, 'a');
      // Mostly ordinary text, with line ends at random places; some rounds
      // dense with special bytes.
      for (char& ch : c)
        if (rng() % (round < 3 ? 20 : 2) == 0) ch = alphabet[rng() % sizeof alphabet];
      chunks.push_back(c);
    }
  }
  for (const std::string& chunk : chunks) {
    SCOPED_TRACE(chunk.size());
    std::string plain = chunk;
    std::string block = chunk;
    std::vector<std::uint16_t> plain_dropped, block_dropped;
    const std::size_t plain_n = Xf_translateTextPlain(plain.data(), plain.size(), &plain_dropped);
    const std::size_t block_n = Xf_translateText(block.data(), block.size(), &block_dropped);
    ASSERT_EQ(block_n, plain_n);
    EXPECT_EQ(block.substr(0, block_n), plain.substr(0, plain_n));
    EXPECT_EQ(block_dropped, plain_dropped);
    EXPECT_EQ(plain_n + plain_dropped.size(), chunk.size());
  }
  // The plain form itself, on one line of each kind.
  std::string line = "ab\r\ncd\x1a\ne\r";
  std::vector<std::uint16_t> dropped;
  const std::size_t kept = Xf_translateTextPlain(line.data(), line.size(), &dropped);
  EXPECT_EQ(line.substr(0, kept), "ab\ncde\n");
  EXPECT_EQ(dropped, (std::vector<std::uint16_t>{3, 6, 7}));
}

TEST_F(XfStreamTest, PositionsCountDroppedBytes) {
  std::string bytes;
  for (int i = 0; i < 3000; ++i) bytes += (i % 3 == 0) ? "\n" : (i % 3 == 1) ? "\x1a" : "ab\r\n";
  put("t.txt", bytes);
  std::string chars;  // what text mode reads, with each character's file offset
  std::vector<std::int64_t> offsets;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\n' || bytes[i] == 26) continue;
    chars += bytes[i] == '\r' ? '\n' : bytes[i];
    offsets.push_back(std::int64_t(i));
  }
  XfIStream s("C:\\T.TXT", 0);
  for (std::size_t k = 1; k < chars.size(); k += 97) {
    s.seekg(0);
    s.ignore(std::streamsize(k));
    char c = 0;
    s.get(c);
    ASSERT_EQ(c, chars[k]) << k;
    s.unget();
    s.unget();
    ASSERT_EQ(s.tellg(), offsets[k - 1]) << k;
    // The next character's offset, or where the bytes dropped before it
    // begin when a refill ended there.
    s.seekg(0);
    s.ignore(std::streamsize(k));
    const std::int64_t at = s.tellg();
    ASSERT_GT(at, offsets[k - 1]) << k;
    ASSERT_LE(at, offsets[k]) << k;
    s.seekg(at);
    s.get(c);
    EXPECT_EQ(c, chars[k]) << k;
  }
}

// getline: the delimiter is taken and not kept; a line that fills the
// buffer takes and drops its n-th character and fails; the end of the file
// before a delimiter fails with what was read.
TEST_F(XfStreamTest, GetlineDropsTheCharacterThatDoesNotFit) {
  put("t.txt", "abcdef\rabc\rxyz");
  XfIStream s("C:\\T.TXT", xfmode::kBinary);
  char line[4];
  s.getline(line, sizeof line, '\r');
  EXPECT_STREQ(line, "abc");
  EXPECT_TRUE(s.fail());
  EXPECT_FALSE(s.eof());
  s.clear();
  s.getline(line, sizeof line, '\r');  // "d" was dropped
  EXPECT_STREQ(line, "ef");
  EXPECT_TRUE(s.good());
  s.getline(line, sizeof line, '\r');  // the delimiter as the n-th character
  EXPECT_STREQ(line, "abc");
  EXPECT_TRUE(s.good());
  s.getline(line, sizeof line, '\r');
  EXPECT_STREQ(line, "xyz");
  EXPECT_TRUE(s.eof());
  EXPECT_TRUE(s.fail());
  s.getline(line, sizeof line);
  EXPECT_STREQ(line, "");
  EXPECT_TRUE(s.fail());

  // In text mode, one line per CR LF; the last line without one fails.
  put("t.txt", "one\r\ntwo\nstill two\r\nlast");
  XfIStream t("C:\\T.TXT", 0);
  char buf[64];
  std::vector<std::string> lines;
  while (t.getline(buf, sizeof buf)) lines.push_back(buf);
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "twostill two"}));
  EXPECT_STREQ(buf, "last");
  EXPECT_TRUE(t.eof());
}

TEST_F(XfStreamTest, LinesAndPositionsInTextMode) {
  put("t.txt", "one\r\ntwo\r\nthree");
  XfIStream s("C:\\T.TXT", 0);
  std::string line;
  std::getline(s, line);
  EXPECT_EQ(line, "one");
  EXPECT_EQ(s.tellg(), 5);
  std::getline(s, line);
  EXPECT_EQ(line, "two");
  s.seekg(4);  // between CR and LF: the LF belongs to the line end passed
  std::getline(s, line);
  EXPECT_EQ(line, "two");
  s.seekg(0);
  char c = 0;
  s.get(c);
  s.unget();
  s.get(c);
  EXPECT_EQ(c, 'o');
}

// A disk file's end is where the file ends at the time of the seek: it may
// have grown or shrunk since it was opened or last sought; positions counted
// from the start or the current place are not held to it.
TEST_F(XfStreamTest, SeeksFromTheEndFollowTheFileAsItChanges) {
  put("g.bin", "abcdef");
  XfIStream s("C:\\G.BIN", xfmode::kBinary);
  ASSERT_TRUE(s);
  EXPECT_EQ(s.rdbuf()->pubseekoff(-2, std::ios_base::end), 4);
  char c = 0;
  s.get(c);
  EXPECT_EQ(c, 'e');
  put("g.bin", "abcdefghij");
  EXPECT_EQ(s.rdbuf()->pubseekoff(0, std::ios_base::cur), 5);
  EXPECT_EQ(s.rdbuf()->pubseekoff(-1, std::ios_base::end), 9);
  s.get(c);
  EXPECT_EQ(c, 'j');
  put("g.bin", "abc");
  EXPECT_EQ(s.rdbuf()->pubseekoff(0, std::ios_base::end), 3);
  EXPECT_EQ(s.rdbuf()->pubseekoff(2, std::ios_base::cur), 5);
  EXPECT_EQ(s.rdbuf()->pubseekoff(8, std::ios_base::beg), 8);
  EXPECT_EQ(s.rdbuf()->pubseekoff(-4, std::ios_base::end), -1);
  EXPECT_EQ(s.rdbuf()->pubseekoff(1, std::ios_base::beg), 1);
  s.get(c);
  EXPECT_EQ(c, 'b');
}

TEST_F(XfStreamTest, BaleMemberIsARange) {
  XfIStream s("C:\\GAME\\DATA.BAL\\DOCS\\CRLF.TXT", xfmode::kBinary);
  ASSERT_TRUE(s);
  EXPECT_EQ(s.rdbuf()->source(), XfIoBuf::kRangeBinary);
  EXPECT_EQ(ReadAll(s), "a\r\nb\r\n");
  s.clear();
  EXPECT_EQ(s.rdbuf()->pubseekoff(0, std::ios_base::end), 6);
  EXPECT_EQ(s.rdbuf()->pubseekoff(7, std::ios_base::beg), -1);
  EXPECT_EQ(s.rdbuf()->pubseekoff(2, std::ios_base::beg), 2);
  EXPECT_EQ(ReadAll(s), "\nb\r\n");
  XfIStream t("C:\\GAME\\DATA.BAL\\DOCS\\CRLF.TXT", 0);
  EXPECT_EQ(t.rdbuf()->source(), XfIoBuf::kRangeText);
  EXPECT_EQ(ReadAll(t), "a\nb\n");
}

TEST_F(XfStreamTest, WritingCreatesTheLastComponentOnly) {
  {
    XfOStream o("C:\\GAME\\NEW.TXT", 0);
    ASSERT_TRUE(o);
    o << "line\n";
  }
  XfIStream back("C:\\GAME\\new.txt", xfmode::kBinary);
  EXPECT_EQ(ReadAll(back), "line\n");
  {
    XfOStream app("C:\\GAME\\NEW.TXT", xfmode::kAppend);
    app << "more";
  }
  XfIStream back2("C:\\GAME\\NEW.TXT", xfmode::kBinary);
  EXPECT_EQ(ReadAll(back2), "line\nmore");

  XfOStream noDir("C:\\NODIR\\X.TXT", 0);
  EXPECT_FALSE(noDir);
  XfOStream inBale("C:\\GAME\\DATA.BAL\\DOCS\\CRLF.TXT", 0);
  EXPECT_FALSE(inBale);
  EXPECT_EQ(Xf_lastStatus(), kXfAccessDenied);
  XfOStream newInBale("C:\\GAME\\DATA.BAL\\DOCS\\NEW.TXT", 0);
  EXPECT_FALSE(newInBale);
  EXPECT_EQ(Xf_lastStatus(), kXfAccessDenied);
  XfIStream missing("C:\\GAME\\NONE.TXT", 0);
  EXPECT_TRUE(missing.bad());
  XfIStream twice("C:\\GAME\\NEW.TXT", 0);
  twice.open("C:\\GAME\\NEW.TXT", 0);
  EXPECT_TRUE(twice.fail());
}

TEST_F(XfStreamTest, SharedTransferBuffer) {
  put("a.txt", "a");
  ASSERT_FALSE(XfIoBuf_sharedBufferInUse());
  {
    XfIStream first("C:\\A.TXT", 0);
    XfIStream second("C:\\A.TXT", 0);
    EXPECT_TRUE(first.rdbuf()->usesSharedBuffer());
    EXPECT_FALSE(second.rdbuf()->usesSharedBuffer());
    second.close();
    second.open("C:\\A.TXT", 0);
    EXPECT_FALSE(second.rdbuf()->usesSharedBuffer());
  }
  XfIStream third("C:\\A.TXT", 0);
  EXPECT_TRUE(third.rdbuf()->usesSharedBuffer());
  XfIStream raw("C:\\A.TXT", xfmode::kNoBuffer);
  EXPECT_FALSE(raw.rdbuf()->hasTransferBuffer());
  EXPECT_EQ(ReadAll(raw), "a");
}

TEST_F(XfStreamTest, BaleInStreamSkipsForwardByReading) {
  BaleInStream s("C:\\GAME\\DATA.BAL\\DOCS\\BIG.BIN");
  ASSERT_TRUE(s);
  EXPECT_EQ(s.rdbuf()->pubseekoff(39999, std::ios_base::beg), 39999);
  EXPECT_EQ(s.rdbuf()->handleMoves(), 0);
  EXPECT_EQ(s.rdbuf()->pubseekoff(40000, std::ios_base::cur), 79999);
  EXPECT_EQ(s.rdbuf()->handleMoves(), 1);
  EXPECT_EQ(ReadAll(s).size(), 100000u - 79999u);
  BaleInStream plain("C:\\GAME\\DATA.BAL\\DOCS\\CRLF.TXT");
  EXPECT_EQ(ReadAll(plain), "a\r\nb\r\n");
  BaleInStream none("C:\\GAME\\NOPE");
  EXPECT_FALSE(none);
}

TEST_F(XfStreamTest, NeverOpensAFifo) {
  ASSERT_EQ(::mkfifo((DriveC() / "pipe").c_str(), 0600), 0);
  XfIStream s("C:\\PIPE", 0);
  EXPECT_FALSE(s);
  XfOStream o("C:\\PIPE", 0);
  EXPECT_FALSE(o);
}

}  // namespace

namespace {

TEST_F(XfStreamTest, CopiesAWholeBale) {
  std::filesystem::create_directories(DriveC() / "save");
  ASSERT_EQ(Bale_copy("C:\\GAME\\DATA.BAL", "C:\\SAVE"), 0);
  EXPECT_EQ(enginetest::ReadFile(DriveC() / "save" / "DATA.BAL"),
            enginetest::ReadFile(DriveC() / "game" / "data.bal"));
  put("game/plain.txt", "no bale");
  EXPECT_EQ(Bale_copy("C:\\GAME\\PLAIN.TXT", "C:\\SAVE"), -1);
  EXPECT_STREQ(Engine_currentMessage, "Source isn't a bale");
  EXPECT_EQ(Bale_copy("C:\\GAME\\NONE.BAL", "C:\\SAVE"), -1);
  EXPECT_STREQ(Engine_currentMessage, "Couldn't open source bale");
  EXPECT_EQ(Bale_copy("C:\\GAME\\DATA.BAL", "C:\\NODIR\\DEEPER"), -1);
  EXPECT_STREQ(Engine_currentMessage, "Couldn't create target bale");
}

}  // namespace
