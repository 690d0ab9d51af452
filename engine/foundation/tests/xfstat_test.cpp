/*
 * Checks how XfStat resolves a path through disk folders, bale files, links, tokens and home
 * directories, and which status and message it gives on failure. The fixture puts one bale and one
 * plain file on drive C; tests add files, settings or damaged bales and then construct an XfStat,
 * which resolves at once. Results are read from that object, while Xf_lastStatus() repeats the
 * latest status globally. Settings such as the drive map, link following, home and status cache
 * are shared, so they must be set before the object is built.
 */
#include "engine/foundation/xfstat.h"

#include <map>
#include <sstream>

#include <sys/stat.h>

#include "engine/foundation/filefind.h"
#include "engine/foundation/tests/files_support.h"
#include "testkit/bale_writer.h"

namespace {

using enginetest::DriveC;

class XfStatTest : public enginetest::FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    testkit::BaleWriter w;
    w.AddFile("Pics\\A.cmp", "ABCDEFG");
    w.AddFile("Pics\\Sub\\deep.txt", "deep");
    w.AddLink("Pics\\Ln", "@@@A.cmp\r\n");
    w.AddLink("Out", "@@C:\\GAME\\PLAIN.TXT");
    bale_ = w.Build();
    put("game/data.bal", bale_);
    put("game/plain.txt", "plain text");
  }
  // The bytes of data.bal, kept so that tests can compare offsets with the real content or damage
  // a copy.
  std::string bale_;
};

TEST_F(XfStatTest, ResolvesAMemberOfABaleOnDisk) {
  XfStat st("C:\\GAME\\DATA.BAL\\PICS\\A.CMP");
  ASSERT_EQ(st.status(), kXfResolved);
  EXPECT_EQ(st.path().toString(), "C:\\GAME\\DATA.BAL\\PICS\\A.CMP");
  EXPECT_EQ(st.path().count(), 4u);
  EXPECT_EQ(st.balePath().toString(), "C:\\GAME\\DATA.BAL");
  EXPECT_FALSE(st.isDirectory());
  EXPECT_EQ(st.size(), 7);
  // offset() counts from the start of the bale file, not from the member's folder, so it can index
  // the raw bytes directly.
  EXPECT_EQ(bale_.substr(std::size_t(st.offset()), 7), "ABCDEFG");
  EXPECT_EQ(st.realPath().toString(), "C:\\GAME\\DATA.BAL");

  // A bale is a file on disk but resolves as a directory. It is then its own balePath(), and
  // offset 0 is where its root folder begins.
  XfStat b("c:\\game\\data.bal");
  ASSERT_EQ(b.status(), kXfResolved);
  EXPECT_TRUE(b.isDirectory());
  EXPECT_EQ(b.balePath(), b.path());
  EXPECT_EQ(b.offset(), 0);
}

TEST_F(XfStatTest, DotDotInsideAndOutOfTheBale) {
  // The first ".." goes from PICS to the bale's root and the second leaves the bale for the disk
  // folder that holds it.
  XfStat up("C:\\GAME\\DATA.BAL\\PICS\\..\\..");
  ASSERT_EQ(up.status(), kXfResolved);
  EXPECT_FALSE(up.isInBale());
  EXPECT_TRUE(up.isDirectory());
  EXPECT_EQ(up.path().toString(), "C:\\GAME");
  XfStat again("C:\\GAME\\DATA.BAL\\PICS\\SUB\\..\\..\\PICS\\A.CMP");
  ASSERT_EQ(again.status(), kXfResolved);
  EXPECT_EQ(again.size(), 7);
  XfStat out("C:\\GAME\\DATA.BAL\\..\\PLAIN.TXT");
  ASSERT_EQ(out.status(), kXfResolved);
  EXPECT_EQ(out.size(), 10);
  EXPECT_FALSE(out.isInBale());
}

TEST_F(XfStatTest, FollowsLinksInBalesAndOnDisk) {
  // path() names the target, not the link. The line end stored in the link text must not become
  // part of the target name.
  XfStat ln("C:\\GAME\\DATA.BAL\\PICS\\LN");
  ASSERT_EQ(ln.status(), kXfResolved);
  EXPECT_EQ(ln.path().toString(), "C:\\GAME\\DATA.BAL\\PICS\\A.CMP");
  EXPECT_EQ(ln.size(), 7);
  // An absolute target can lead out of the bale to a file on disk.
  XfStat out("C:\\GAME\\DATA.BAL\\OUT");
  ASSERT_EQ(out.status(), kXfResolved);
  EXPECT_EQ(out.path().toString(), "C:\\GAME\\PLAIN.TXT");

  put("game/l2", "@@D:\\DATA\\X.TXT\n");
  XfStat toD("C:\\GAME\\L2");
  EXPECT_EQ(toD.status(), kXfBadDrive);
  put("d/data/x.txt", "x");
  plat::DriveMap map = Engine_driveMap();
  map.Map('D', DriveC() / "d");
  Engine_setDriveMap(map);
  // The same link has already failed with kXfBadDrive, so the state is reset before it is resolved
  // against the new drive map.
  Xf_resetForTesting();
  XfStat toD2("C:\\GAME\\L2");
  ASSERT_EQ(toD2.status(), kXfResolved);
  EXPECT_EQ(toD2.path().toString(), "D:\\DATA\\X.TXT");

  // One @ is too few for a link and five are too many; such files resolve as themselves.
  for (const char* text : {"@X.TXT", "@@@@@X.TXT"}) {
    put("game/notlink", text);
    XfStat n("C:\\GAME\\NOTLINK");
    ASSERT_EQ(n.status(), kXfResolved) << text;
    EXPECT_EQ(n.path().toString(), "C:\\GAME\\NOTLINK") << text;
  }
  Xf_setFollowLinks(false);
  // The target on D exists by now, so stopping at L2 shows that the link was left alone and not
  // that it failed.
  XfStat off("C:\\GAME\\L2");
  ASSERT_EQ(off.status(), kXfResolved);
  EXPECT_EQ(off.path().toString(), "C:\\GAME\\L2");
}

TEST_F(XfStatTest, LinkChainsStopAtTheLimit) {
  // L0 -> L1 -> ... -> L9 -> END: ten links resolve.
  for (int i = 0; i < 10; ++i) put("chain/l" + std::to_string(i), "@@L" + std::to_string(i + 1) + "\n");
  put("chain/l10", "end");
  XfStat ok("C:\\CHAIN\\L0");
  ASSERT_EQ(ok.status(), kXfResolved);
  EXPECT_EQ(ok.path().toString(), "C:\\CHAIN\\L10");
  // Turning the end file into a link makes L10 the eleventh link of the chain, one more than is
  // followed.
  put("chain/l10", "@@L11");
  put("chain/l11", "end");
  XfStat tooMany("C:\\CHAIN\\L0");
  EXPECT_EQ(tooMany.status(), kXfTooManyLinks);
  EXPECT_EQ(Xf_lastStatus(), kXfTooManyLinks);
  put("chain/self", "@@SELF");
  // A link to itself ends with the same status as a chain that is too long.
  XfStat self("C:\\CHAIN\\SELF");
  EXPECT_EQ(self.status(), kXfTooManyLinks);
  std::ostringstream msg;
  XfError(self, "c:\\chain\\self").print(msg);
  EXPECT_EQ(msg.str(),
            "Cannot resolve c:\\chain\\self: too many links (possibly a link cycle)\nStopped at "
            "C:\\CHAIN\\SELF.\n");
}

TEST_F(XfStatTest, FailuresGiveTheirStatus) {
  XfStat below("C:\\GAME\\PLAIN.TXT\\X");
  EXPECT_EQ(below.status(), kXfNotDirectory);
  // When the last component is missing, path() still includes it and rest() is empty. When a
  // middle one is missing, as NOPE is below, rest() holds the components not yet reached, here
  // A\B.
  XfStat last("C:\\GAME\\MISSING");
  EXPECT_EQ(last.status(), kXfNoSuchFile);
  EXPECT_EQ(last.path().toString(), "C:\\GAME\\MISSING");
  EXPECT_EQ(last.rest().count(), 0u);
  XfStat middle("C:\\NOPE\\A\\B");
  EXPECT_EQ(middle.status(), kXfNoSuchFile);
  EXPECT_EQ(middle.rest().toString(), "A\\B");
  EXPECT_EQ(XfStat("A\\\\B").status(), kXfBadPath);
  EXPECT_EQ(XfStat("Q:\\X").status(), kXfBadDrive);
  EXPECT_EQ(XfStat().status(), kXfEmptyPath);
  XfStat inBale("C:\\GAME\\DATA.BAL\\NOPE");
  EXPECT_EQ(inBale.status(), kXfNoSuchFile);
  // ".." never climbs above the drive's root.
  XfStat above("C:\\..\\..\\WINDOWS");
  ASSERT_EQ(above.status(), kXfResolved);
  EXPECT_EQ(above.path().toString(), "C:\\WINDOWS");

  // Two of these messages use the resolved path and not the text passed in: below is given "x" but
  // names PLAIN.TXT, the component that blocked the way.
  std::ostringstream m;
  XfError(last, "c:\\game\\missing").print(m);
  XfError(XfStat("Q:\\X"), "q:\\x").print(m);
  XfError(below, "x").print(m);
  EXPECT_EQ(m.str(),
            "C:\\GAME\\MISSING: no such file.\nq: invalid drive letter.\nC:\\GAME\\PLAIN.TXT is not a "
            "directory.\n");
}

// A token whose value makes the path badly formed resolves to nothing, as
// the badly formed text itself would; a listing of it fails the same way.
TEST_F(XfStatTest, TokensThatMakeABadlyFormedPathDoNotResolve) {
  std::filesystem::create_directories(DriveC() / "GAME" / "SUB");
  enginetest::Settings()["SLASHES"] = "C:/GAME/";
  enginetest::Settings()["DOUBLED"] = "C:\\GAME\\\\";
  enginetest::Settings()["GOOD"] = "C:\\GAME\\";
  // One trailing backslash in a value merges with the separator after the token. A trailing
  // forward slash or a second backslash does not, and makes the path badly formed. $SLASHES alone
  // resolves because nothing follows it, and $GOOD\SUB shows that the folder exists, so the
  // failures come from the form of the path.
  const struct {
    const char* text;
    int status;
  } cases[] = {
      {"$SLASHES\\SUB", kXfBadPath}, {"$DOUBLED\\SUB", kXfBadPath}, {"$SLASHES\\PLAIN.TXT", kXfBadPath},
      {"$SLASHES", kXfResolved},     {"$GOOD\\SUB", kXfResolved},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    XfStat st(c.text);
    EXPECT_EQ(st.status(), c.status);
    XfDirList list;
    EXPECT_EQ(list.open(c.text), c.status == kXfResolved ? 0 : -1);
    EXPECT_EQ(Xf_lastStatus(), c.status);
  }
  EXPECT_EQ(XfError(XfStat("$DOUBLED\\SUB"), "$DOUBLED\\SUB").message(),
            "$DOUBLED\\SUB: badly formed path name.\n");
  // A badly formed result is not a token error, so no message is left behind.
  EXPECT_EQ(Engine_currentMessage, nullptr);
}

TEST_F(XfStatTest, OnlyRegularFilesAreOpened) {
  // Opening a pipe for reading can block until a writer appears, so resolution has to refuse it
  // without waiting.
  ASSERT_EQ(::mkfifo((DriveC() / "game" / "pipe").c_str(), 0600), 0);
  XfStat fifo("C:\\GAME\\PIPE");
  EXPECT_EQ(fifo.status(), kXfAccessDenied);
}

TEST_F(XfStatTest, CorruptBalesGiveStatus8) {
  std::string bad = bale_;
  // The root's entry count now points far past the file.
  bad[0] = '\x7f';
  bad[1] = '\x7f';
  put("game/bad.bal", bad);
  XfStat st("C:\\GAME\\BAD.BAL\\PICS");
  EXPECT_EQ(st.status(), kXfCorruptBale);
  std::ostringstream m;
  XfError(st, "x").print(m);
  EXPECT_EQ(m.str(), "C:\\GAME\\BAD.BAL\\PICS is a corrupted bale file!\n");

  // A member whose data lies past the end of the file.
  testkit::BaleWriter w;
  w.AddFile("A", "xyz");
  std::string b = w.Build();
  // Only the size changes, so the entry for A is still found and the failure comes from its data
  // range. The position depends on how BaleWriter lays out a bale with one file.
  b[44 + 8] = '\x70';  // size of "A"
  put("game/big.bal", b);
  EXPECT_EQ(XfStat("C:\\GAME\\BIG.BAL\\A").status(), kXfCorruptBale);

  // A block without "..": cannot be left by name.
  std::string empty(8, '\0');
  empty += std::string("\x00\x01\x1e\xba", 4);
  put("game/empty.bal", empty);
  // A missing ordinary name is a normal result, but a missing ".." means the folder block itself
  // is damaged.
  EXPECT_EQ(XfStat("C:\\GAME\\EMPTY.BAL\\X").status(), kXfNoSuchFile);
  EXPECT_EQ(XfStat("C:\\GAME\\EMPTY.BAL\\..").status(), kXfCorruptBale);
}

// ".." in a bale folder is the folder entry of that name, not a file that
// another tool stored under that name before it; a block whose only ".." is
// a file is damaged.
TEST_F(XfStatTest, DotDotTakesOnlyAFolderEntry) {
  testkit::BaleWriter w;
  w.AddFile("A.TXT", "top");
  // Puts a file named ".." before the folder's own entry, so a lookup that took the first matching
  // name would return the file.
  w.AddFileAheadOfDots("Sub\\..", "not a folder");
  w.AddFile("Sub\\B.TXT", "b");
  std::string bale = w.Build();
  put("game/dots.bal", bale);
  XfStat up("C:\\GAME\\DOTS.BAL\\SUB\\..");
  ASSERT_EQ(up.status(), kXfResolved);
  EXPECT_TRUE(up.isDirectory());
  // Offset 0 is the bale's root, which proves that the folder entry was taken.
  EXPECT_EQ(up.offset(), 0);
  XfStat a("C:\\GAME\\DOTS.BAL\\SUB\\..\\A.TXT");
  ASSERT_EQ(a.status(), kXfResolved);
  EXPECT_EQ(a.size(), 3);

  // The same folder with its real ".." renamed: only the file is left.
  const std::string real = std::string(".\0..\0B.TXT", 10);
  const std::size_t at = bale.find(real);
  ASSERT_NE(at, std::string::npos);
  // Index 3 is the second dot of "..", so the name becomes ".x". Its length is unchanged, which
  // keeps the names after it in place.
  bale[at + 3] = 'x';
  put("game/nodots.bal", bale);
  EXPECT_EQ(XfStat("C:\\GAME\\NODOTS.BAL\\SUB\\..").status(), kXfCorruptBale);
  EXPECT_EQ(XfStat("C:\\GAME\\NODOTS.BAL\\SUB\\..\\A.TXT").status(), kXfCorruptBale);
  // The damage matters only when ".." is followed; going down into the folder still works.
  EXPECT_EQ(XfStat("C:\\GAME\\NODOTS.BAL\\SUB\\B.TXT").status(), kXfResolved);
}

// Records what resolution teaches the status cache.
class RecordingCache : public XfStatCache {
 public:
  std::map<std::string, XfCacheRecord> seen;
  void record(const XfPath& path, const XfCacheRecord& rec) override { seen[path.toString()] = rec; }
};

TEST_F(XfStatTest, SmallBaleDirectoriesFillTheStatusCache) {
  // A folder of 100 entries is recorded whole, one of 101 is not. For 100 the files run from F0 to
  // F97, so the last is n - 3.
  for (int n : {100, 101}) {
    testkit::BaleWriter w;
    // With "." and "..", n entries in all.
    for (int i = 0; i < n - 2; ++i) w.AddFile("D\\F" + std::to_string(i), "x");
    put("game/n.bal", w.Build());
    RecordingCache cache;
    Xf_setStatCache(&cache);
    ASSERT_EQ(XfStat("C:\\GAME\\N.BAL\\D\\F0").status(), kXfResolved);
    // The cache is a local of this loop pass, so it must be detached before it goes out of scope.
    Xf_setStatCache(nullptr);
    bool last = cache.seen.count("C:\\GAME\\N.BAL\\D\\F" + std::to_string(n - 3)) != 0;
    EXPECT_EQ(last, n == 100) << n;
    ASSERT_TRUE(cache.seen.count("C:\\GAME\\N.BAL\\D\\F0"));
    // The depth counts components below the bale: D and F0.
    EXPECT_EQ(cache.seen["C:\\GAME\\N.BAL\\D\\F0"].baleDepth, 2);
  }
}

// A relative link target is taken relative to the base of relative paths,
// so it is looked for under the home first and then under the alternate
// home, wherever the link lies.
TEST_F(XfStatTest, RelativeLinkTargetsFallBackToTheAlternateHome) {
  Xf_setHomeDirectory("C:\\HOME", nullptr);
  enginetest::Settings()["alternateHome"] = "C:\\ALT";
  // ONLYALT.TXT exists only under the alternate home, so reaching it proves the fallback. BOTH.TXT
  // exists under both, so the path reached shows which home was tried first.
  put("HOME/LINK.TXT", "@@SUB\\ONLYALT.TXT");
  put("ALT/SUB/ONLYALT.TXT", "alt only");
  put("ALT/ALTLINK.TXT", "@@SUB\\BOTH.TXT");
  put("ALT/SUB/BOTH.TXT", "alt copy");
  put("HOME/SUB/BOTH.TXT", "home copy");
  struct Case {
    const char* path;
    const char* reached;
  };
  const Case cases[] = {
      {"LINK.TXT", "C:\\ALT\\SUB\\ONLYALT.TXT"},  // a link under the home, its target only under the other
      {"C:\\HOME\\LINK.TXT", "C:\\ALT\\SUB\\ONLYALT.TXT"},
      {"ALTLINK.TXT", "C:\\HOME\\SUB\\BOTH.TXT"},  // a link under the alternate home: the home comes first
      {"C:\\ALT\\ALTLINK.TXT", "C:\\HOME\\SUB\\BOTH.TXT"},
  };
  for (const Case& c : cases) {
    XfStat st(c.path);
    ASSERT_EQ(st.status(), kXfResolved) << c.path;
    EXPECT_EQ(st.path().toString(), c.reached) << c.path;
  }
  // A target that lies above the base keeps its way up.
  put("OTHER/T.TXT", "t");
  // Taken from the home, the target is C:\OTHER\T.TXT. Dropping the ".." would look for it under
  // C:\HOME, where it does not exist.
  put("HOME/UP.TXT", "@@..\\OTHER\\T.TXT");
  XfStat up("UP.TXT");
  ASSERT_EQ(up.status(), kXfResolved);
  EXPECT_EQ(up.size(), 1);
}

TEST_F(XfStatTest, RelativePathsStartAtHome) {
  Xf_setHomeDirectory("C:\\GAME", nullptr);
  XfStat st("data.bal\\pics\\a.cmp");
  ASSERT_EQ(st.status(), kXfResolved);
  EXPECT_EQ(st.path().toString(), "C:\\GAME\\DATA.BAL\\PICS\\A.CMP");
  // The token's value is absolute, so this path does not start at the home; plain.txt has 10
  // bytes.
  enginetest::Settings()["G"] = "C:\\GAME\\";
  XfStat tok("$G\\plain.txt");
  ASSERT_EQ(tok.status(), kXfResolved);
  EXPECT_EQ(tok.size(), 10);
}

}  // namespace
