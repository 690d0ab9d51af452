/*
 * Tests the matching and listing of names on disk and inside bales, then the temporary folder and
 * the single-file copies made in it. The fixture lays out drive C: for each test: folder D holds
 * plain, hidden and read-only files, a subfolder and a pipe, and G.BAL holds a folder with two
 * files and a subfolder. Disk names are gathered into sets, so their order does not matter, while
 * the bale listing is compared in order. The temporary names come from a counter that the base
 * fixture resets, so the numbers expected here start at 0.
 */
#include "engine/foundation/filefind.h"

#include <algorithm>
#include <cctype>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "engine/foundation/tests/files_support.h"
#include "engine/foundation/xfstream.h"
#include "engine/foundation/xftemp.h"
#include "platform/profile.h"
#include "platform/regular_file.h"
#include "testkit/bale_writer.h"

namespace {

using enginetest::DriveC;

// Runs a search from the first call to the close. A nonzero return ends the loop, so a search that
// finds nothing gives an empty set, and the close runs in that case too. A name reported twice
// would not show, because a set keeps one.
std::set<std::string> Names(const char* pattern, int mask) {
  std::set<std::string> out;
  DosFind f;
  for (int r = DosFind_first(pattern, mask, &f); r == 0; r = DosFind_next(&f)) out.insert(f.name);
  DosFind_close(&f);
  return out;
}

class FileFindTest : public enginetest::FilesTest {
 protected:
  // The base set-up comes first because it resets the path module and the temporary state that the
  // entries made here depend on.
  void SetUp() override {
    FilesTest::SetUp();
    put("D/plain.txt", "plain");
    put("D/noext", "n");
    put("D/.hidden", "h");
    // Written before its mode is changed to 0444, since put() has to open the file for writing.
    // KindsOfEntries relies on its content being one byte long.
    put("D/locked.txt", "r");
    ::chmod((DriveC() / "D" / "locked.txt").c_str(), 0444);
    std::filesystem::create_directories(DriveC() / "D" / "sub");
    ::mkfifo((DriveC() / "D" / "pipe").c_str(), 0600);
    // The members have mixed-case names while the tests ask for DOCS and SONG.MID in capitals, so
    // lookups in a bale must set letter case aside.
    testkit::BaleWriter w;
    w.AddFile("Docs\\One.txt", "1");
    w.AddFile("Docs\\Two.dat", "22");
    w.AddDirectory("Docs\\Inner");
    put("G.BAL", w.Build());
  }
};

TEST_F(FileFindTest, DosWildcards) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  const Case cases[] = {
      {"*.*", "NAME", true},
      {"*.*", "a.b.c", true},
      {"*.TXT", "plain.txt", true},
      {"*.TXT", "plain.txtx", false},
      {"?.TXT", "A.TXT", true},
      {"FILE?.TXT", "FILE.TXT", true},
      {"FILE?.TXT", "FILE12.TXT", false},
      {"*.", "NOEXT", true},
      {"*.", "A.B", false},
      {"P*X.TXT", "plain.txt", false},
      {"PL*N.TXT", "PLAIN.TXT", true},
      {"*", ".hidden", true},
      {"A?.TXT", "A.TXT", true},  // '?' takes no character where the name part ends
      {"A??.TXT", "AB.TXT", true},
      {"NAME.???", "NAME", true},
      {"**.TXT", "X.TXT", true},
      {"*.*.*", "A.B", false},
      {"*A*B", "XAYB", true},
      {"*A*B", "XBYA", false},
      {"*A*A*A*B", "aaab", true},
      {"*A*A*A*B", "aab", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Dos_matchPattern(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

// Random short patterns and names answer as a plain backtracking matcher of
// the same rules does: '*' any run, '?' one character or none where the name
// part ends, others one character with letter case aside, and a name
// without a dot also tried with an empty extension.
bool ReferenceMatch(const char* p, const char* n) {
  // Only the end of the pattern decides here. A name that ends first may still match, if what is
  // left of the pattern is stars and question marks.
  if (*p == 0) return *n == 0;
  // Either the star ends here, or it takes one character and stays in force. The cost climbs
  // steeply with the number of stars, which is bearable only for the short texts drawn below.
  if (*p == '*') return ReferenceMatch(p + 1, n) || (*n != 0 && ReferenceMatch(p, n + 1));
  // Taking nothing is tried first. If that fails in front of a dot, the ? goes on to take the dot
  // itself: "?" matches "." that way. At the end of the name the next line refuses instead.
  if (*p == '?' && (*n == 0 || *n == '.') && ReferenceMatch(p + 1, n)) return true;
  if (*n == 0) return false;
  // The casts matter because toupper is undefined for a negative char value.
  if (*p != '?' &&
      std::toupper(static_cast<unsigned char>(*p)) != std::toupper(static_cast<unsigned char>(*n)))
    return false;
  return ReferenceMatch(p + 1, n + 1);
}

TEST_F(FileFindTest, PatternsAnswerAsABacktrackingMatcher) {
  // A fixed seed draws the same pairs on each run, so a failure can be repeated.
  std::mt19937 rng(107);
  // Both alphabets are tiny so that names and patterns often agree; with letters drawn from the
  // whole alphabet nearly every answer would be a mismatch.
  const std::string patternChars = "aAb.*?";
  const std::string nameChars = "aAbB.";
  auto draw = [&rng](const std::string& from, std::size_t most) {
    // The length runs from 0 to most inclusive, so empty patterns and empty names are drawn as
    // well.
    std::string s(rng() % (most + 1), ' ');
    for (char& c : s) c = from[rng() % from.size()];
    return s;
  };
  int matches = 0;
  for (int i = 0; i < 20000; ++i) {
    const std::string pattern = draw(patternChars, 7);
    const std::string name = draw(nameChars, 8);
    bool want = ReferenceMatch(pattern.c_str(), name.c_str());
    // An empty name has no dot either, so its second try is against a lone ".".
    if (!want && name.find('.') == std::string::npos)
      want = ReferenceMatch(pattern.c_str(), (name + ".").c_str());
    matches += want;
    ASSERT_EQ(Dos_matchPattern(pattern.c_str(), name.c_str()), want)
        << '"' << pattern << "\" \"" << name << '"';
  }
  EXPECT_GT(matches, 1000);  // both answers are well represented
}

// Patterns with many stars answer at once on long names, also in a
// listing, which tries every name (and names without a dot twice).
TEST_F(FileFindTest, PatternsWithManyStarsAnswerLongNamesAtOnce) {
  const std::string as(200, 'A');
  const std::string ab = std::string(199, 'a') + "b";
  // A miss is the costly case: among 200 A's there is no B, so plain backtracking would try every
  // way of spreading the stars before it gave up.
  const char* many = "*A*A*A*A*A*A*A*A*A*A*A*A*B";
  EXPECT_FALSE(Dos_matchPattern(many, as.c_str()));
  EXPECT_TRUE(Dos_matchPattern(many, ab.c_str()));
  EXPECT_FALSE(Dos_matchPattern("*?*?*?*?*?*?*?*?*.X", as.c_str()));
  // The name has no dot, so the dot that ends the pattern can match only in the second try with
  // the empty extension.
  EXPECT_TRUE(Dos_matchPattern("*?*?*?*?*?*?*?*?*.", as.c_str()));
  put("LONG/" + as, "a");
  put("LONG/" + ab, "b");
  EXPECT_EQ(Names("C:\\LONG\\*A*A*A*A*A*A*A*A*A*A*A*A*B", 0), std::set<std::string>{ab});
}

// A host name holding a backslash would, joined to its folder, name another
// file, and one with a colon none: neither is listed. What is listed opens
// as the entry it is.
TEST_F(FileFindTest, ListedNamesOpenTheEntryListed) {
  // On the host a backslash is an ordinary character, so this is one file in BS, while the next
  // line makes a folder "back" with slash.txt in it. As a DOS path, C:\BS\back\slash.txt means the
  // second.
  put("BS/back\\slash.txt", "wrong one");
  put("BS/back/slash.txt", "inner");
  put("BS/colon:name.txt", "c");
  put("BS/plain.txt", "plain");
  FileFind f("C:\\BS\\*.*", filekind::kPlain | filekind::kDirectory);
  std::set<std::string> seen;
  while (f.next()) {
    seen.insert(f.name());
    if (f.kind() == filekind::kPlain) {
      XfIStream in(f.fullName().c_str(), xfmode::kBinary);
      // The four files hold different texts, so the bytes read tell which one was really opened.
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "plain") << f.fullName();
    }
  }
  EXPECT_EQ(seen, (std::set<std::string>{".", "..", "back", "plain.txt"}));
  XfDirList list("C:\\BS");
  std::set<std::string> listed;
  while (list.next()) listed.insert(list.name());
  EXPECT_EQ(listed, seen);
}

TEST_F(FileFindTest, AttributeMaskChoosesTheEntries) {
  const std::set<std::string> plain = {"plain.txt", "noext", "locked.txt"};
  EXPECT_EQ(Names("C:\\D\\*.*", 0), plain);
  std::set<std::string> all = plain;
  // In DOS terms 0x16 is directory (0x10), system (0x04) and hidden (0x02). These bits add entries
  // to the plain ones and do not replace them. The read-only locked.txt needs no bit, as it is
  // already found with mask 0.
  all.insert({".", "..", "sub", ".hidden", "pipe"});
  EXPECT_EQ(Names("C:\\D\\*.*", 0x16), all);
  EXPECT_EQ(Names("C:\\D\\*.TXT", 0), (std::set<std::string>{"plain.txt", "locked.txt"}));
  EXPECT_TRUE(Names("C:\\NOWHERE\\*.*", 0x16).empty());
  // Inside a bale.
  EXPECT_EQ(Names("C:\\G.BAL\\DOCS\\*.TXT", 0), std::set<std::string>{"One.txt"});
  // The five are ".", "..", One.txt, Two.dat and Inner.
  EXPECT_EQ(Names("C:\\G.BAL\\DOCS\\*.*", 0x10).size(), 5u);
}

// Writing a settings file leaves its lock file beside it: a hidden entry,
// which neither the folder's listing nor a search for plain files shows.
TEST_F(FileFindTest, ASettingsFilesLockFileIsNotListed) {
  const auto settings = DriveC() / "D" / "S.INI";
  ASSERT_TRUE(plat::ProfileWriteString("S", "K", "1", settings));
  // Without this check the lists below would also pass if no lock file had been made.
  ASSERT_TRUE(std::filesystem::exists(plat::LockFileFor(settings)));
  EXPECT_EQ(Names("C:\\D\\*.*", 0), (std::set<std::string>{"plain.txt", "noext", "locked.txt", "S.INI"}));
  XfDirList disk("C:\\D");
  std::set<std::string> seen;
  while (disk.next()) seen.insert(disk.name());
  EXPECT_EQ(seen, (std::set<std::string>{".", "..", "sub", "plain.txt", "noext", "locked.txt", "S.INI"}));
}

TEST_F(FileFindTest, KindsOfEntries) {
  // Here the kinds name exactly what is wanted, so plain.txt and noext stay out. With the DOS mask
  // above, plain files come whatever the bits are.
  FileFind f("C:\\D\\*.*", filekind::kReadOnly | filekind::kDirectory);
  std::set<std::string> seen;
  while (f.next()) {
    seen.insert(f.name());
    if (std::string(f.name()) == "locked.txt") {
      EXPECT_EQ(f.kind(), filekind::kReadOnly);
      EXPECT_EQ(f.size(), 1u);
      EXPECT_EQ(f.fullName(), "C:\\D\\locked.txt");
    }
  }
  EXPECT_EQ(seen, (std::set<std::string>{".", "..", "sub", "locked.txt"}));
  // Once next() has returned false there is no current entry, and asking for its name is an
  // assertion failure.
  EXPECT_ASSERTION(f.name(), "filefind");
}

TEST_F(FileFindTest, ListingsOfDiskAndBaleFolders) {
  XfDirList disk("C:\\D");
  ASSERT_TRUE(disk.isOpen());
  std::set<std::string> seen;
  while (disk.next()) seen.insert(disk.name());
  EXPECT_EQ(seen, (std::set<std::string>{".", "..", "sub", "plain.txt", "noext", "locked.txt"}));

  XfDirList bale("C:\\G.BAL\\DOCS");
  ASSERT_TRUE(bale.isOpen());
  std::vector<std::string> order;
  while (bale.next()) {
    order.push_back(bale.name());
    if (order.back() == "Two.dat") {
      EXPECT_EQ(bale.size(), 2u);
    }
    if (order.back() == "Inner") {
      EXPECT_TRUE(bale.isDirectory());
    }
  }
  // The two dot entries come first, then the members in the order SetUp added them.
  EXPECT_EQ(order, (std::vector<std::string>{".", "..", "One.txt", "Two.dat", "Inner"}));

  XfDirList none;
  // One object is used for both failures: open() returns -1 each time, the last status tells a
  // file in the folder's place from a missing path, and the listing stays closed.
  EXPECT_EQ(none.open("C:\\D\\PLAIN.TXT"), -1);
  EXPECT_EQ(Xf_lastStatus(), kXfNotDirectory);
  EXPECT_EQ(none.open("C:\\MISSING"), -1);
  EXPECT_EQ(Xf_lastStatus(), kXfNoSuchFile);
  EXPECT_FALSE(none.isOpen());
}

TEST_F(FileFindTest, TemporaryFolderIsThisProcessesOwnAndAvoidsDiscs) {
  mapDisc('D');
  // The folder has to exist, so that TEMP is turned down for lying on a disc and not for being
  // missing.
  std::filesystem::create_directories(DriveC() / "disc_D" / "TMP");
  testkit::ScopedEnv temp("TEMP", "D:\\TMP");
  const std::string dir = Xf_tempDirectory();
  // A TEMP on a disc is not used: the root of the Windows folder's drive is.
  EXPECT_EQ(dir.rfind("C:\\~~QX.", 0), 0u) << dir;
  EXPECT_EQ(Xf_tempDrive(), 'C');
  const std::filesystem::path host = Xf_tempHostDirectory();
  EXPECT_TRUE(std::filesystem::is_directory(host));
  EXPECT_EQ(XfStat(dir.c_str()).status(), kXfResolved);
  // The reset deletes the folder on the host. The next Xf_tempDirectory() then chooses again from
  // the TEMP of that moment, which the last check needs.
  Xf_resetTempForTesting();
  EXPECT_FALSE(std::filesystem::exists(host));

  std::filesystem::create_directories(DriveC() / "MYTEMP");
  testkit::ScopedEnv usable("TEMP", "C:\\MYTEMP");
  EXPECT_EQ(std::string(Xf_tempDirectory()).rfind("C:\\MYTEMP\\~~QX.", 0), 0u);
}

TEST_F(FileFindTest, FoldersOfDeadRunsAreCleanedUp) {
  // Builds a folder as an earlier run leaves it: a file with the owner's process number, a copy
  // and a swap file. With extra set it also holds a file that is not the engine's.
  auto folder = [](const std::string& name, long pid, bool extra) {
    std::filesystem::path dir = DriveC() / name;
    putAt(dir, "~~QX.PID", std::to_string(pid) + "\n");
    putAt(dir, "~~QX0001.TMP", "left");
    putAt(dir, "~~qx.swp", "swap");
    if (extra) putAt(dir, "NOTES.TXT", "not ours");
    return dir;
  };
  // The number 2147483000 lies far above the process numbers Linux gives out, so its owner counts
  // as dead. The parent process stands for a live owner.
  const auto dead = folder("~~QX.dead01", 2147483000L, false);
  const auto deadWithMore = folder("~~QX.dead02", 2147483000L, true);
  const auto alive = folder("~~QX.live01", long(::getppid()), false);
  // Called for its side effect: setting up this run's folder sweeps those of dead runs. A foreign
  // file is kept, and its folder with it, while the engine's own files there still go.
  Xf_tempDirectory();
  EXPECT_FALSE(std::filesystem::exists(dead));
  EXPECT_TRUE(std::filesystem::exists(deadWithMore / "NOTES.TXT"));
  EXPECT_FALSE(std::filesystem::exists(deadWithMore / "~~qx.swp"));
  EXPECT_TRUE(std::filesystem::exists(alive / "~~QX0001.TMP"));
}

TEST_F(FileFindTest, TemporaryNamesSkipNamesInUseAndWrap) {
  std::string name;
  int number = -1;
  ASSERT_EQ(Xf_makeTempName(&name, &number), 0);
  EXPECT_EQ(number, 0);
  EXPECT_EQ(name, std::string(Xf_tempDirectory()) + "\\~~QX0000.TMP");
  // A live copy holds number 1 (the counter has moved on to it).
  put("MIDI.BAL", [] {
    testkit::BaleWriter w;
    w.AddFile("Song.mid", "MThd");
    return w.Build();
  }());
  // The offset 0 and length -1 ask for the whole member. It has to be copied out of the bale, and
  // the copy takes the next number, 1.
  RefPtr<XfSingle> held(new XfSingle("C:\\MIDI.BAL\\SONG.MID", 0, 1, 0, -1));
  ASSERT_EQ(held->result(), XfSingle::kReady);
  EXPECT_EQ(held->tempNumber(), 1);
  // Counter back at 1 after a full turn: 1 is skipped while the copy lives.
  for (int i = 2; i < 10000; ++i) ASSERT_EQ(Xf_makeTempName(&name, &number), 0);
  EXPECT_EQ(number, 9999);
  // The loop made 9998 calls, for the numbers 2 to 9999, so the counter now wraps to 0. That
  // number is free again because asking for a name does not reserve it; only the living copy keeps
  // 1 from being given out.
  ASSERT_EQ(Xf_makeTempName(&name, &number), 0);
  EXPECT_EQ(number, 0);
  ASSERT_EQ(Xf_makeTempName(&name, &number), 0);
  EXPECT_EQ(number, 2);
  EXPECT_EQ(enginetest::ReadFile(held->hostName()), "MThd");
  // Leftovers go; the live copy stays.
  std::filesystem::path left = std::filesystem::path(Xf_tempHostDirectory()) / "~~QX0042.TMP";
  // The name has the form of a copy, but no XfSingle holds it, so the sweep takes it.
  enginetest::FilesTest::putAt(Xf_tempHostDirectory(), "~~QX0042.TMP", "old");
  Xf_removeLeftovers();
  EXPECT_FALSE(std::filesystem::exists(left));
  EXPECT_TRUE(std::filesystem::exists(held->hostName()));
  const std::string copy = held->hostName();
  // Dropping the last reference deletes the copy, which is why its path was saved first.
  held = nullptr;
  EXPECT_FALSE(std::filesystem::exists(copy));
}

TEST_F(FileFindTest, SingleFilesAreCopiedOnlyWhenTheyMustBe) {
  const std::string thousand = [] {
    std::string s;
    // The letters repeat every 26 bytes, so a part read from a slightly wrong offset would show:
    // offset 100 starts at 'w'.
    for (int i = 0; i < 1000; ++i) s += char('a' + i % 26);
    return s;
  }();
  put("HD.BIN", thousand);
  std::filesystem::path disc = mapDisc('D');
  putAt(disc, "SONG.MID", "disc");
  struct Case {
    const char* path;
    int when;
    std::int64_t offset, length;
    int result;
    bool temporary;
    std::string bytes;
  };
  // The rows show what when does: 0 copies only for a part of a file, 1 also copies from a disc, 2
  // copies a whole file on the hard disk too. An offset of 1000 is just the end of the 1000 bytes
  // and gives an empty copy, while 1001 lies past it and fails.
  const Case cases[] = {
      {"C:\\HD.BIN", 1, 0, -1, XfSingle::kReady, false, thousand},
      {"C:\\HD.BIN", 2, 0, -1, XfSingle::kReady, true, thousand},
      {"D:\\SONG.MID", 0, 0, -1, XfSingle::kReady, false, "disc"},
      {"D:\\SONG.MID", 1, 0, -1, XfSingle::kReady, true, "disc"},
      {"C:\\HD.BIN", 0, 100, 50, XfSingle::kReady, true, thousand.substr(100, 50)},
      {"C:\\HD.BIN", 0, 1000, -1, XfSingle::kReady, true, ""},
      {"C:\\HD.BIN", 0, 1001, 10, XfSingle::kFailed, false, ""},
      {"C:\\MISSING", 0, 0, -1, XfSingle::kFailed, false, ""},
      {"C:\\WINDOWS", 0, 0, -1, XfSingle::kIsDirectory, false, ""},
  };
  for (const Case& c : cases) {
    RefPtr<XfSingle> s(new XfSingle(c.path, 1, c.when, c.offset, c.length));
    EXPECT_EQ(s->result(), c.result) << c.path << " " << c.offset;
    EXPECT_EQ(s->isTemporary(), c.temporary) << c.path << " " << c.offset;
    if (c.result == XfSingle::kReady) {
      EXPECT_EQ(enginetest::ReadFile(s->hostName()), c.bytes) << c.path;
      if (c.temporary) {
        EXPECT_EQ(s->name().substr(s->name().size() - 4), ".TMP");
      }
    }
  }
  // Nothing is left of a failed or finished copy.
  std::vector<std::string> left;
  // Each s was released at the end of its turn, so its copy must be gone by now.
  for (const auto& e : std::filesystem::directory_iterator(Xf_tempHostDirectory()))
    left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"~~QX.PID"});  // the folder's owner
}

}  // namespace
