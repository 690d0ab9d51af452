/*
 * Checks how path text is parsed into kind, drive and components, written back in upper case with
 * backslashes, normalized, made relative or absolute, and freed of its $ tokens. Many tests are
 * tables: each row builds an XfPath from text, changes it in place and compares toString(). Token
 * expansion carries state from one path to the next, because a token error leaves a message and
 * stops later expansions. The fixture therefore resets that state around each test, and the order
 * of steps within a test matters.
 */
#include "engine/foundation/xfpath.h"

#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "engine/foundation/errors.h"
#include "engine/foundation/settings.h"
#include "engine/foundation/tests/support.h"

namespace {

class XfPathTest : public enginetest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    Xf_resetForTesting();
  }
  void TearDown() override {
    Xf_resetForTesting();
    EngineTest::TearDown();
  }
};

// One row of the parsing table. A drive of 0 means the text names none, and written is the
// expected toString(), whose length formattedLength() must also match.
struct ParseCase {
  const char* text;
  int ok;
  int kind;
  char drive;
  std::size_t count;
  bool dir;
  const char* written;
};

TEST_F(XfPathTest, ParsesAndWritesBack) {
  // A drive alone does not make a path absolute: "c:" stays relative, while "d:/" has a root and
  // counts as a directory with no components. A token is counted as a component, so "$data\x" has
  // two. Empty text is a valid relative path, but the empty component in "A\\B" is refused and
  // leaves kNone and empty text.
  const ParseCase cases[] = {
      {"c:\\data\\x.pac", 1, XfPath::kAbsolute, 'C', 2, false, "C:\\DATA\\X.PAC"},
      {"c:", 1, XfPath::kRelative, 'C', 0, false, "C:"},
      {"sub\\", 1, XfPath::kRelative, 0, 1, true, "SUB\\"},
      {"\\", 1, XfPath::kAbsolute, 0, 0, true, "\\"},
      {"d:/", 1, XfPath::kAbsolute, 'D', 0, true, "D:\\"},
      {"", 1, XfPath::kRelative, 0, 0, false, ""},
      {"$data\\x", 1, XfPath::kToken, 0, 2, false, "$DATA\\X"},
      {"A\\\\B", 0, XfPath::kNone, 0, 0, false, ""},
  };
  for (const auto& c : cases) {
    XfPath p;
    EXPECT_EQ(p.parse(c.text), c.ok) << c.text;
    EXPECT_EQ(p.kind(), c.kind) << c.text;
    EXPECT_EQ(p.ownDrive(), std::uint8_t(c.drive)) << c.text;
    EXPECT_EQ(p.count(), c.count) << c.text;
    EXPECT_EQ(p.isDirectory(), c.dir) << c.text;
    EXPECT_EQ(p.toString(), c.written) << c.text;
    EXPECT_EQ(p.formattedLength(), int(std::strlen(c.written))) << c.text;
  }
  // A component longer than 255 characters is refused.
  XfPath longOne;
  EXPECT_EQ(longOne.parse(std::string(256, 'a')), 0);
}

// Removing the only component of "sub\" leaves an empty relative path, which is no directory.
// Removing it from "\A" leaves the root, which is one, so the directory flag must depend on
// whether the path is rooted.
TEST_F(XfPathTest, RemoveLastKeepsRootAsDirectory) {
  XfPath sub("sub\\");
  EXPECT_TRUE(sub.removeLast());
  EXPECT_EQ(sub.count(), 0u);
  EXPECT_FALSE(sub.isDirectory());
  XfPath a("\\A");
  EXPECT_TRUE(a.removeLast());
  EXPECT_TRUE(a.isDirectory());
  EXPECT_EQ(a.toString(), "\\");
}

TEST_F(XfPathTest, Normalizes) {
  // A ".." cancels the component before it, if there is one. In "A\..\..\X" the first cancels A
  // and the second has nothing left to cancel, so it stays in front, since a relative path may
  // climb above its start.
  const std::pair<const char*, const char*> cases[] = {{"A\\.\\B\\..\\C", "A\\C"},
                                                       {".", "."},
                                                       {"..\\X", "..\\X"},
                                                       {"A\\..\\..\\X", "..\\X"},
                                                       {"C:\\A\\..", "C:\\"}};
  for (const auto& [in, out] : cases) {
    XfPath p(in);
    p.normalize();
    EXPECT_EQ(p.toString(), out) << in;
  }
}

TEST_F(XfPathTest, MakesRelative) {
  XfPath p("C:\\A\\B\\F.TXT");
  // The base has no trailing backslash, so G.TXT counts as a file and the comparison starts from
  // its folder, C:\A.
  ASSERT_TRUE(p.makeRelativeTo(XfPath("C:\\A\\G.TXT")));
  EXPECT_EQ(p.toString(), "B\\F.TXT");
  XfPath q("C:\\A\\B\\F.TXT");
  // With its trailing backslash Z is a folder to climb out of, which costs one "..".
  ASSERT_TRUE(q.makeRelativeTo(XfPath("C:\\A\\Z\\")));
  EXPECT_EQ(q.toString(), "..\\B\\F.TXT");
  XfPath r("C:\\A\\B\\F.TXT");
  // No relative path leads from one drive to another, so the call fails and must leave the path as
  // it was.
  EXPECT_FALSE(r.makeRelativeTo(XfPath("D:\\A\\")));
  EXPECT_EQ(r.toString(), "C:\\A\\B\\F.TXT");
}

TEST_F(XfPathTest, ExpandsTokensAndLatchesOnAMissingOne) {
  enginetest::Settings()["DATA"] = "D:\\GAME\\";
  enginetest::Settings()["REL"] = "files";
  enginetest::Settings()["LOOP"] = "$LOOP";
  XfPath p("$DATA\\X");
  EXPECT_TRUE(p.expandTokens());
  EXPECT_EQ(p.kind(), XfPath::kAbsolute);
  EXPECT_EQ(p.ownDrive(), 'D');
  EXPECT_EQ(p.toString(), "D:\\GAME\\X");
  XfPath r("$REL\\X");
  EXPECT_TRUE(r.expandTokens());
  EXPECT_EQ(r.kind(), XfPath::kRelative);
  EXPECT_EQ(r.toString(), "FILES\\X");

  // The missing token has to come after the successful expansions, because its error blocks those
  // that follow.
  XfPath missing("$NOPE\\X");
  EXPECT_FALSE(missing.expandTokens());
  EXPECT_STREQ(Engine_currentMessage, "No expansion found for token: $NOPE");
  EXPECT_EQ(missing.toString(), "$NOPE\\X");
  // From now on nothing is expanded.
  XfPath later("$DATA\\X");
  EXPECT_FALSE(later.expandTokens());
  EXPECT_EQ(later.toString(), "$DATA\\X");
}

TEST_F(XfPathTest, SelfReferringTokenEnds) {
  enginetest::Settings()["LOOP"] = "$LOOP";
  XfPath p("$LOOP\\X");
  // The main point is that this call returns at all; the path must still be a token path
  // afterwards.
  p.expandTokens();
  EXPECT_EQ(p.kind(), XfPath::kToken);
}

// A value that is the root alone expands like any other value and leaves
// later tokens expanding.
TEST_F(XfPathTest, ARootValueIsAnExpansion) {
  enginetest::Settings()["ROOT"] = "\\";
  enginetest::Settings()["DATA"] = "D:\\GAME\\";
  // The value's backslash merges with the separator after the token, so "$ROOT\X" gives one
  // backslash, and a drive written before the token is kept. The $DATA row comes last to show that
  // the root values did not set the latch.
  const struct {
    const char* text;
    const char* written;
  } cases[] = {
      {"$ROOT\\X", "\\X"},         {"$root", "\\"}, {"$ROOT\\", "\\"}, {"C:$ROOT\\X", "C:\\X"},
      {"$DATA\\X", "D:\\GAME\\X"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    XfPath p(c.text);
    EXPECT_TRUE(p.expandTokens());
    EXPECT_EQ(p.kind(), XfPath::kAbsolute);
    EXPECT_EQ(p.toString(), c.written);
  }
  EXPECT_EQ(Engine_currentMessage, nullptr);
}

// A value that names its own token twice doubles the path at every pass;
// the expansion ends with the token error however the settings grow.
TEST_F(XfPathTest, SelfDoublingTokensEndWithTheTokenError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // $LONG grows by 201 characters a pass: from 5 it reaches 1010 after five passes, and a sixth
  // would make 1211, over the limit of 1024.
  enginetest::Settings()["TWICE"] = "$TWICE\\$TWICE";
  enginetest::Settings()["LONG"] = std::string(200, 'L') + "\\$LONG";
  enginetest::Settings()["DATA"] = "D:\\GAME\\";
  for (const char* text : {"$TWICE\\X", "$LONG", "A\\$TWICE\\$LONG"}) {
    SCOPED_TRACE(text);
    // Each text runs in a child process, so its latch and message don't reach the next one. The
    // exit code adds up what failed: 1 for the message, 2 for the length, 4 for the latch; 5 would
    // mean message and latch.
    EXPECT_EXIT(
        {
          ::alarm(30);  // a watchdog: an expansion without end is killed
          XfPath p(text);
          p.expandTokens();
          int failed = 0;
          if (!Engine_currentMessage ||
              std::strncmp(Engine_currentMessage, "No expansion found for token: $", 31) != 0)
            failed |= 1;
          if (p.formattedLength() > 1024) failed |= 2;
          XfPath later("$DATA\\X");
          if (later.expandTokens()) failed |= 4;  // the latch is set
          std::exit(failed);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

// An expansion may make the path at most 1024 characters long, wherever
// its tokens stand; one character more is the token error. Path objects and
// path texts expand alike.
TEST_F(XfPathTest, ExpansionsEndAt1024Characters) {
  // At 254 characters a component stays within the limit of 255, so these rows can fail only on
  // the length of the whole path.
  const std::string q(254, 'Q');
  const std::string five = "$Q\\$Q\\$Q\\$Q\\$S";  // 4 x 254, 4 separators and S
  const struct {
    std::string text;
    std::size_t s;       // characters of the value of S
    std::size_t length;  // 0: the token error
  } cases[] = {
      {five, 4, 1024},
      {five, 5, 0},
      {five + "\\", 3, 1024},
      {five + "\\", 4, 0},
      {"$S\\" + q + "\\" + q + "\\" + q + "\\" + q, 4, 1024},
      {"$S\\" + q + "\\" + q + "\\" + q + "\\" + q, 5, 0},
      {"\\" + q + "\\" + q + "\\" + q + "\\" + q + "\\$S", 3, 1024},
      {"\\" + q + "\\" + q + "\\" + q + "\\" + q + "\\$S", 4, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 3) + "... S of " + std::to_string(c.s));
    for (const bool asText : {false, true}) {
      // Needed for each run, not just each test: a row that ends in the token error would
      // otherwise make the next row fail, and its message would linger.
      Xf_resetForTesting();
      Engine_clearCurrentMessage();
      enginetest::Settings()["Q"] = q;
      enginetest::Settings()["S"] = std::string(c.s, 'S');
      std::string out;
      if (asText) {
        EXPECT_EQ(IniSect_expandTokens(c.text, &out), c.length != 0);
      } else {
        XfPath p(c.text.c_str());
        EXPECT_EQ(p.expandTokens(), c.length != 0);
        out = p.toString();
      }
      if (c.length) {
        EXPECT_EQ(out.size(), c.length);
        EXPECT_EQ(Engine_currentMessage, nullptr);
      } else {
        // The error names $S because the rest fits. In the first shape, four replaced $Q and the
        // unreplaced $S make 1022 characters; an S of 5 brings that to 1025.
        EXPECT_STREQ(Engine_currentMessage, "No expansion found for token: $S");
      }
    }
  }
}

// Every file command makes its paths absolute the way resolution reads
// them: tokens replaced, wherever they stand.
TEST_F(XfPathTest, MakeAbsoluteReplacesTokens) {
  std::filesystem::create_directories(enginetest::DriveC() / "H");
  Xf_setHomeDirectory("C:\\H", nullptr);
  enginetest::Settings()["SAVES"] = "C:\\GAME\\SAVES\\";
  enginetest::Settings()["REL"] = "files";
  enginetest::Settings()["BAD"] = "C:/GAME/";
  // An absolute path without tokens comes back as written, even in lower case. An empty result
  // means failure, here from a badly formed path or an unknown token. $NOPE must stay last, since
  // its error stops the expansion of rows after it.
  const struct {
    const char* text;
    const char* absolute;
  } cases[] = {
      {"$SAVES\\S.TXT", "C:\\GAME\\SAVES\\S.TXT"},
      {"$REL\\X", "C:\\H\\FILES\\X"},
      {"C:\\A\\$REL\\X", "C:\\A\\FILES\\X"},
      {"c:\\as\\written.txt", "c:\\as\\written.txt"},
      {"$BAD\\X", ""},
      {"A\\\\B", ""},
      {"$NOPE\\X", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(XfPath_makeAbsolute(c.text), c.absolute);
  }
  EXPECT_STREQ(Engine_currentMessage, "No expansion found for token: $NOPE");
}

TEST_F(XfPathTest, MakeAbsoluteUsesProgramDirectoryForProgramFiles) {
  std::filesystem::create_directories(enginetest::DriveC() / "H");
  std::filesystem::create_directories(enginetest::DriveC() / "P");
  // The second argument is the program directory. It is the base for x.pac but not for x.txt, and
  // when it is null x.pac falls back to the home directory.
  Xf_setHomeDirectory("C:\\H", "C:\\P");
  EXPECT_EQ(XfPath_makeAbsolute("x.pac"), "C:\\P\\X.PAC");
  EXPECT_EQ(XfPath_makeAbsolute("x.txt"), "C:\\H\\X.TXT");
  EXPECT_EQ(XfPath_makeAbsolute("d:\\abs.txt"), "d:\\abs.txt");
  Xf_setHomeDirectory("C:\\H", nullptr);
  EXPECT_EQ(XfPath_makeAbsolute("x.pac"), "C:\\H\\X.PAC");
  EXPECT_EQ(XfPath_makeAbsolute("a\\..\\b"), "C:\\H\\B");
}

TEST_F(XfPathTest, ProbesDrives) {
  EXPECT_EQ(Xf_probe("C:\\"), 0);
  EXPECT_EQ(Xf_probe("Q:\\"), -1);
  EXPECT_EQ(Xf_probe("1:\\"), -1);
  EXPECT_EQ(Xf_probe("C:\\WINDOWS"), 0);
  EXPECT_EQ(Xf_probe("C:\\NOTHERE"), -1);
}

}  // namespace
