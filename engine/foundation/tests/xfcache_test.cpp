#include "engine/foundation/xfcache.h"

#include <iterator>
#include <sstream>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/foundation/callproc.h"
#include "engine/foundation/errors.h"
#include "engine/foundation/tests/files_support.h"
#include "engine/foundation/xfstream.h"
#include "testkit/bale_writer.h"
#include "testkit/file_limits.h"

namespace {

using enginetest::DriveC;

std::string ReadAll(std::istream& in) {
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::uint64_t g_free = 0;
std::uint64_t FakeFree(char, bool* ok) {
  *ok = true;
  return g_free;
}

class XfCacheTest : public enginetest::FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    disc_ = mapDisc('D');
    cache_ = &XfCache::instance();
  }
  bool cached(const char* path) {
    XfCacheNode* n = cache_->node(XfPath(path));
    return n && n->cached();
  }
  std::filesystem::path disc_;
  XfCache* cache_ = nullptr;
};

TEST_F(XfCacheTest, SwapSizeFollowsTheSettingAndTheFreeSpace) {
  Xf_setFreeSpaceProbe(&FakeFree);
  struct Case {
    const char* setting;
    std::uint64_t free;
    std::int64_t size;
  };
  const Case cases[] = {
      {"8", 10 << 20, 5 << 20},
      {"8", 20 << 20, 8 << 20},
      {"", std::uint64_t(1) << 42, 4 << 20},  // far beyond 32 bits
      {"0", 100 << 20, 4 << 20},
  };
  for (const Case& c : cases) {
    enginetest::Settings()["MaxCacheSize"] = c.setting;
    g_free = c.free;
    EXPECT_EQ(XfCache_swapSize(), c.size) << c.setting << " " << c.free;
  }
  g_free = 1536 * 1024;
  EXPECT_FATAL(XfCache_swapSize(), Msg_get("HDSPACE"));
}

// A drive with less room than its free-space figure promised: the swap file
// is as large as the room really taken for it, or there is none, and files
// are read from the disc; the program goes on either way.
TEST_F(XfCacheTest, AFullDriveGivesASmallerSwapFileOrNone) {
  Xf_setFreeSpaceProbe(&FakeFree);
  g_free = std::uint64_t(1) << 30;
  enginetest::Settings()["MaxCacheSize"] = "8";
  cache_->autoDirectories = false;
  putAt(disc_, "A.BIN", std::string(8192, 'a'));
  struct Case {
    rlim_t limit;
    std::int64_t swap;  // 0: no swap file
  };
  // 8 MB do not fit under 3 MB, nor 4 MB; 2 MB do. Under 32 KB nothing does.
  const Case cases[] = {{3 << 20, 2 << 20}, {32 << 10, 0}};
  for (const Case& c : cases) {
    XfCache::resetForTesting();
    cache_ = &XfCache::instance();
    cache_->autoDirectories = false;
    std::string got;
    XfIoBuf::Source source;
    {
      const testkit::FileSizeLimit full(c.limit);
      XfIStream s("D:\\A.BIN", xfmode::kBinary);
      source = s.rdbuf()->source();
      got = ReadAll(s);
    }
    EXPECT_EQ(got, std::string(8192, 'a')) << c.limit;
    EXPECT_EQ(cache_->swapSize(), c.swap) << c.limit;
    EXPECT_EQ(source, c.swap ? XfIoBuf::kCopyBinary : XfIoBuf::kDiskFile) << c.limit;
    const std::filesystem::path swap = std::filesystem::path(Xf_tempHostDirectory()) / "~~qx.swp";
    if (c.swap) {
      EXPECT_EQ(std::int64_t(std::filesystem::file_size(swap)), c.swap);
    } else {
      EXPECT_FALSE(std::filesystem::exists(swap)) << "no stub left behind";
    }
  }
}

// A small file system as the temporary folder (mounted in a mount namespace
// of a child process, where the system allows one): the swap file is as
// large as the room there, and copies in it are read.
TEST_F(XfCacheTest, ASmallFileSystemGivesASmallerSwapFile) {
  Xf_setFreeSpaceProbe(&FakeFree);
  g_free = std::uint64_t(1) << 30;  // what the drive claims; the folder holds 1.5 MB
  enginetest::Settings()["MaxCacheSize"] = "8";
  cache_->autoDirectories = false;
  putAt(disc_, "A.BIN", std::string(8192, 'a'));
  const std::string temp = Xf_tempHostDirectory();
  ASSERT_FALSE(temp.empty());
  constexpr int kNoMount = 77;
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::unshare(CLONE_NEWNS) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) ::_exit(kNoMount);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", temp.c_str(), "tmpfs", 0, "size=1536k,mode=0700") != 0)
      ::_exit(kNoMount);
    XfIStream s("D:\\A.BIN", xfmode::kBinary);
    int failed = 0;
    // 8 MB do not fit, nor 4 or 2; 1 MB does
    if (cache_->swapSize() != (1 << 20)) failed |= 1;
    if (s.rdbuf()->source() != XfIoBuf::kCopyBinary) failed |= 2;
    if (ReadAll(s) != std::string(8192, 'a')) failed |= 4;
    struct stat st;
    if (::stat((temp + "/~~qx.swp").c_str(), &st) != 0 || st.st_size != (1 << 20)) failed |= 8;
    ::_exit(failed);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kNoMount) GTEST_SKIP() << "no small file system can be mounted here";
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "1: swap size, 2: not read from the copy, 4: wrong bytes, 8: file size";
}

// Bytes the drive refuses after the swap file was made leave that file
// uncached (read from the disc) instead of ending the program.
TEST_F(XfCacheTest, ACopyTheDriveRefusesIsNoCopy) {
  cache_->autoDirectories = false;
  putAt(disc_, "A.BIN", std::string(8192, 'a'));
  putAt(disc_, "B.BIN", std::string(8192, 'b'));
  putAt(disc_, "C.BIN", std::string(8192, 'c'));
  { XfIStream s("D:\\A.BIN", xfmode::kBinary); }
  ASSERT_TRUE(cached("D:\\A.BIN"));
  {
    const testkit::FileSizeLimit full(4096);  // B's room lies beyond it
    XfIStream s("D:\\B.BIN", xfmode::kBinary);
    EXPECT_EQ(s.rdbuf()->source(), XfIoBuf::kDiskFile);
    EXPECT_EQ(ReadAll(s), std::string(8192, 'b'));
  }
  EXPECT_FALSE(cached("D:\\B.BIN"));
  XfIStream a("D:\\A.BIN", xfmode::kBinary);
  EXPECT_EQ(a.rdbuf()->source(), XfIoBuf::kCopyBinary);
  EXPECT_EQ(ReadAll(a), std::string(8192, 'a'));
  // With room again, copies are made as before.
  XfIStream c("D:\\C.BIN", xfmode::kBinary);
  EXPECT_EQ(c.rdbuf()->source(), XfIoBuf::kCopyBinary);
  EXPECT_EQ(ReadAll(c), std::string(8192, 'c'));
  EXPECT_EQ(cache_->freeList().begin()->first, 8192 + 8192) << "B's room went back";
}

int PurgingPoll() {
  XfCache::instance().purge();
  return 1;
}

// The polled procedures run before every copy; one that purges the cache
// takes nothing that is being copied, in a folder on the disc or in a bale.
TEST_F(XfCacheTest, APollThatPurgesTakesNothingBeingCopied) {
  testkit::BaleWriter w;
  for (const char* name : {"Docs\\A.txt", "Docs\\B.txt", "Docs\\C.txt"})
    w.AddFile(name, std::string(name) + "!");
  w.Write(disc_ / "DATA.BAL");
  for (const char* name : {"DIR/A.TXT", "DIR/B.TXT", "DIR/C.TXT"})
    putAt(disc_, name, std::string(name) + "!");
  Callproc_add(&PurgingPoll, nullptr);
  struct Read {
    const char* path;
    const char* text;
  };
  for (const Read& r :
       {Read{"D:\\DIR\\B.TXT", "DIR/B.TXT!"}, Read{"D:\\DATA.BAL\\DOCS\\B.TXT", "Docs\\B.txt!"}}) {
    XfIStream in(r.path, xfmode::kBinary);
    EXPECT_EQ(ReadAll(in), r.text) << r.path;
  }
  EXPECT_EQ(Preload_path("D:\\DATA.BAL\\DOCS", false), 1);
  Callproc_resetForTesting();
}

TEST_F(XfCacheTest, SmallDiscFilesAreReadFromTheSwapFile) {
  putAt(disc_, "DATA/A.TXT", "line one\r\nline two\r\n");
  putAt(disc_, "DATA/EXACT.BIN", std::string(65536, 'e'));
  putAt(disc_, "DATA/BIG.BIN", std::string(65537, 'b'));
  {
    XfIStream s("D:\\DATA\\A.TXT", 0);
    ASSERT_TRUE(s);
    EXPECT_EQ(s.rdbuf()->source(), XfIoBuf::kCopyText);
    EXPECT_EQ(ReadAll(s), "line one\nline two\n");
  }
  // The whole folder came along, up to the largest cached size.
  EXPECT_TRUE(cached("D:\\DATA\\EXACT.BIN"));
  EXPECT_FALSE(cached("D:\\DATA\\BIG.BIN"));
  XfIStream big("D:\\DATA\\BIG.BIN", xfmode::kBinary);
  EXPECT_EQ(big.rdbuf()->source(), XfIoBuf::kDiskFile);
  EXPECT_EQ(ReadAll(big).size(), 65537u);
  // Once copied, the disc is not read again.
  putAt(disc_, "DATA/A.TXT", "changed");
  XfIStream again("D:\\DATA\\A.TXT", xfmode::kBinary);
  EXPECT_EQ(ReadAll(again), "line one\r\nline two\r\n");
  // Files of a hard disk stay where they are.
  put("HD.TXT", "plain");
  XfIStream hd("C:\\HD.TXT", 0);
  EXPECT_EQ(hd.rdbuf()->source(), XfIoBuf::kDiskFile);
  XfCache::Statistics st = cache_->statistics();
  EXPECT_EQ(st.cachedFiles, 2);
  EXPECT_EQ(st.bytesCached, 65536 + 20);
}

TEST_F(XfCacheTest, AnyDriveIsCachedWhenTheSettingSaysSo) {
  enginetest::Settings()["CacheAnyDrive"] = "yes";
  cache_->autoDirectories = false;
  put("HD.TXT", "plain");
  put("OTHER.TXT", "other");
  XfIStream hd("C:\\HD.TXT", xfmode::kBinary);
  EXPECT_EQ(hd.rdbuf()->source(), XfIoBuf::kCopyBinary);
  EXPECT_FALSE(cached("C:\\OTHER.TXT"));  // one file alone
}

TEST_F(XfCacheTest, FullSwapEvictsTheLeastRecentlyReadCopyThatNobodyReads) {
  enginetest::Settings()["MaxCacheSize"] = "1";
  cache_->autoDirectories = false;
  Preload_setLargestSize(400);
  const std::string k300(300 * 1024, 'x');
  for (const char* name : {"F1", "F2", "F3", "F4"}) putAt(disc_, name, std::string(name) + k300);
  XfIStream held("D:\\F1", xfmode::kBinary);  // stays open: locked
  ASSERT_EQ(held.rdbuf()->source(), XfIoBuf::kCopyBinary);
  { XfIStream s("D:\\F2", xfmode::kBinary); }
  { XfIStream s("D:\\F3", xfmode::kBinary); }
  ASSERT_TRUE(cached("D:\\F1") && cached("D:\\F2") && cached("D:\\F3"));
  XfIStream fourth("D:\\F4", xfmode::kBinary);
  EXPECT_EQ(fourth.rdbuf()->source(), XfIoBuf::kCopyBinary);
  EXPECT_TRUE(cached("D:\\F1"));
  EXPECT_EQ(cache_->node(XfPath("D:\\F2")), nullptr);  // evicted and forgotten
  EXPECT_TRUE(cached("D:\\F3"));
  EXPECT_EQ(ReadAll(held), "F1" + k300);
  EXPECT_EQ(ReadAll(fourth), "F4" + k300);
  std::ostringstream dump;
  cache_->dumpSwapList(dump);
  EXPECT_NE(dump.str().find("Swap file cached list:"), std::string::npos);
  EXPECT_NE(dump.str().find("F1"), std::string::npos);
  EXPECT_NE(dump.str().find("LOCKED"), std::string::npos);
}

TEST_F(XfCacheTest, FreedRoomMergesWithItsNeighbours) {
  cache_->autoDirectories = false;
  for (const char* name : {"A", "B", "C"}) putAt(disc_, name, std::string(1000, name[0]));
  for (const char* name : {"D:\\A", "D:\\B", "D:\\C"}) XfIStream s(name, xfmode::kBinary);
  const std::int64_t size = cache_->swapSize();
  ASSERT_EQ(cache_->freeList().size(), 1u);
  EXPECT_TRUE(cache_->forget(XfPath("D:\\A")));
  EXPECT_TRUE(cache_->forget(XfPath("D:\\C")));
  // C's room joined the free space after it; A's stands alone.
  ASSERT_EQ(cache_->freeList().size(), 2u);
  EXPECT_EQ(cache_->freeList().begin()->second, 1000);
  EXPECT_TRUE(cache_->forget(XfPath("D:\\B")));
  ASSERT_EQ(cache_->freeList().size(), 1u);
  EXPECT_EQ(cache_->freeList().begin()->first, 0);
  EXPECT_EQ(cache_->freeList().begin()->second, size);
}

TEST_F(XfCacheTest, AskingWhetherAStatedPathIsCachedForgetsIt) {
  put("HD.TXT", "plain");
  ASSERT_EQ(XfStat("C:\\HD.TXT").status(), kXfResolved);
  ASSERT_NE(cache_->node(XfPath("C:\\HD.TXT")), nullptr);
  EXPECT_FALSE(cache_->holdsCopy(XfPath("C:\\HD.TXT")));
  EXPECT_EQ(cache_->node(XfPath("C:\\HD.TXT")), nullptr);

  putAt(disc_, "X.TXT", "x");
  { XfIStream s("D:\\X.TXT", 0); }
  EXPECT_TRUE(cache_->holdsCopy(XfPath("D:\\X.TXT")));
  EXPECT_NE(cache_->node(XfPath("D:\\X.TXT")), nullptr);
  // So a cached file is not written over.
  XfOStream out("D:\\X.TXT", 0);
  EXPECT_FALSE(out);
  EXPECT_STREQ(Engine_currentMessage, "Can't overwrite file cached to hard disk: D:\\X.TXT");
}

TEST_F(XfCacheTest, KnownPathsResolveWithoutTheDrive) {
  testkit::BaleWriter w;
  w.AddFile("Docs\\Note.txt", "in the bale");
  w.AddLink("Docs\\Jump", "@@D:\\DATA\\A.TXT");
  w.Write(disc_ / "G.BAL");
  putAt(disc_, "DATA/A.TXT", "target");
  ASSERT_EQ(Preload_path("D:\\G.BAL\\DOCS", false), 1);
  EXPECT_TRUE(cached("D:\\G.BAL\\DOCS\\NOTE.TXT"));
  XfStat member("D:\\G.BAL\\DOCS\\NOTE.TXT");
  ASSERT_EQ(member.status(), kXfResolved);
  EXPECT_EQ(member.balePath().toString(), "D:\\G.BAL");
  EXPECT_EQ(member.size(), 11);
  // The link's text comes from its copy.
  XfStat jump("D:\\G.BAL\\DOCS\\JUMP");
  ASSERT_EQ(jump.status(), kXfResolved);
  EXPECT_EQ(jump.path().toString(), "D:\\DATA\\A.TXT");
  // With the drive's files gone, what the cache knows still resolves.
  std::filesystem::remove_all(disc_);
  XfStat again("D:\\G.BAL\\DOCS\\NOTE.TXT");
  EXPECT_EQ(again.status(), kXfResolved);
  XfIStream s("D:\\G.BAL\\DOCS\\NOTE.TXT", xfmode::kBinary);
  EXPECT_EQ(ReadAll(s), "in the bale");
  std::ostringstream tree;
  cache_->dumpTree(tree);
  EXPECT_NE(tree.str().find("D\\G.BAL\\DOCS\\NOTE.TXT   11\n"), std::string::npos) << tree.str();
}

// Two members whose names differ only in case, on a plain drive (the status
// cache alone) and on a disc (copies in the swap file): resolution and
// reading agree, every time, on the first entry in file order.
TEST_F(XfCacheTest, TwinNamesInABaleAnswerTheFirstEntry) {
  testkit::BaleWriter w;
  w.AddFile("Docs\\Twin.txt", "first");
  w.AddFile("Docs\\TWIN.TXT", "the second");
  const std::string bale = w.Build();
  put("game/t.bal", bale);
  putAt(disc_, "T.BAL", bale);
  for (const char* path : {"C:\\GAME\\T.BAL\\DOCS\\twin.txt", "D:\\T.BAL\\DOCS\\twin.txt"}) {
    for (int round = 0; round < 3; ++round) {
      XfStat st(path);
      ASSERT_EQ(st.status(), kXfResolved) << path;
      EXPECT_EQ(st.size(), 5) << path << round;
      XfIStream s(path, xfmode::kBinary);
      EXPECT_EQ(ReadAll(s), "first") << path << round;
    }
  }
  ASSERT_EQ(Preload_path("D:\\T.BAL\\DOCS", false), 1);
  XfIStream s("D:\\T.BAL\\DOCS\\TWIN.TXT", xfmode::kBinary);
  EXPECT_EQ(ReadAll(s), "first");
  EXPECT_EQ(XfStat("D:\\T.BAL\\DOCS\\TWIN.TXT").size(), 5);
}

// Found by fuzzing: a member whose data runs past the end of the bale was
// learnt by the status cache while its neighbour was looked up, and then
// resolved from there. It is refused however it is reached.
TEST_F(XfCacheTest, MembersPastTheEndOfTheBaleAreNeverLearnt) {
  testkit::BaleWriter w;
  w.AddFile("A", "aaaa");
  w.AddFile("B", "bbbb");
  std::string bale = w.Build();
  // The size of "B" (the fourth entry of the root) now runs past the file.
  bale[4 + 3 * 20 + 8] = '\x70';
  putAt(disc_, "F.BAL", bale);
  put("game/f.bal", bale);
  for (const char* dir : {"C:\\GAME\\F.BAL\\", "D:\\F.BAL\\"}) {
    const std::string a = std::string(dir) + "A", b = std::string(dir) + "B";
    EXPECT_EQ(XfStat(a.c_str()).status(), kXfResolved) << dir;
    EXPECT_EQ(XfStat(b.c_str()).status(), kXfCorruptBale) << dir;
    XfIStream s(b.c_str(), xfmode::kBinary);
    EXPECT_FALSE(s) << dir;
  }
  Preload_path("D:\\F.BAL", false);
  EXPECT_EQ(XfStat("D:\\F.BAL\\B").status(), kXfCorruptBale);
  XfIStream s("D:\\F.BAL\\A", xfmode::kBinary);
  EXPECT_EQ(ReadAll(s), "aaaa");
}

TEST_F(XfCacheTest, BaleFilesOnACachedFolderStayBales) {
  testkit::BaleWriter w;
  w.AddFile("In.txt", "inner");
  w.Write(disc_ / "SMALL.BAL");
  putAt(disc_, "PLAIN.TXT", "p");
  ASSERT_EQ(Preload_path("D:\\", false), 1);
  EXPECT_FALSE(cached("D:\\SMALL.BAL"));
  XfIStream s("D:\\SMALL.BAL\\IN.TXT", xfmode::kBinary);
  EXPECT_EQ(ReadAll(s), "inner");
}

TEST_F(XfCacheTest, PurgeKeepsWhatAnOpenStreamReads) {
  putAt(disc_, "DATA/A.TXT", "aaaa");
  putAt(disc_, "DATA/B.TXT", "bbbb");
  XfIStream open("D:\\DATA\\A.TXT", xfmode::kBinary);
  ASSERT_EQ(open.rdbuf()->source(), XfIoBuf::kCopyBinary);
  EXPECT_FALSE(cache_->purge());
  EXPECT_STREQ(Engine_currentMessage, "Can't purge, file still open: D\\DATA\\A.TXT");
  EXPECT_EQ(ReadAll(open), "aaaa");
  EXPECT_FALSE(cached("D:\\DATA\\B.TXT"));
  open.close();
  Engine_clearCurrentMessage();
  EXPECT_TRUE(cache_->purge());
  EXPECT_EQ(Engine_currentMessage, nullptr);
  EXPECT_TRUE(cache_->root().children.empty());
  EXPECT_EQ(cache_->statistics().bytesCached, 0);
}

TEST_F(XfCacheTest, DeletingAFileDropsItsCopyFirst) {
  putAt(disc_, "A.TXT", "aaaa");
  put("HD.TXT", "hd");
  Xf_setCacheAnyDrive(true);
  {
    XfIStream s("C:\\HD.TXT", 0);
    XfIStream held("C:\\HD.TXT", 0);
    EXPECT_EQ(Xf_removeFile("C:\\HD.TXT"), kXfAccessDenied);  // still being read
    EXPECT_TRUE(std::filesystem::exists(DriveC() / "HD.TXT"));
  }
  ASSERT_TRUE(cached("C:\\HD.TXT"));
  EXPECT_EQ(Xf_removeFile("C:\\HD.TXT"), kXfResolved);
  EXPECT_FALSE(std::filesystem::exists(DriveC() / "HD.TXT"));
  EXPECT_EQ(cache_->node(XfPath("C:\\HD.TXT")), nullptr);
  EXPECT_EQ(XfStat("C:\\HD.TXT").status(), kXfNoSuchFile);
}

TEST_F(XfCacheTest, AStaleOrHostileSwapFileIsNeverUsed) {
  const std::filesystem::path tempDir = Xf_tempHostDirectory();
  ASSERT_FALSE(tempDir.empty());
  struct stat info;
  ASSERT_EQ(::stat(tempDir.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);  // a folder of this process alone
  const std::filesystem::path victim = putAt(DriveC(), "VICTIM.DAT", "keep me");
  for (int kind = 0; kind < 2; ++kind) {
    XfCache::resetForTesting();
    cache_ = &XfCache::instance();
    const std::filesystem::path swap = tempDir / "~~qx.swp";
    std::filesystem::remove(swap);
    if (kind == 0)
      putAt(tempDir, "~~qx.swp", std::string(100, 'S'));  // left by an earlier run
    else
      std::filesystem::create_symlink(victim, swap);
    putAt(disc_, "A.TXT", "fresh");
    XfIStream s("D:\\A.TXT", xfmode::kBinary);
    EXPECT_EQ(ReadAll(s), "fresh") << kind;
    ASSERT_EQ(::lstat(swap.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode)) << kind;
    EXPECT_EQ(std::int64_t(info.st_size), cache_->swapSize());
    EXPECT_EQ(enginetest::ReadFile(victim), "keep me");
  }
}

TEST_F(XfCacheTest, ATruncatedSwapFileSendsReadersBackToTheDisc) {
  putAt(disc_, "A.TXT", "from the disc");
  { XfIStream s("D:\\A.TXT", xfmode::kBinary); }
  ASSERT_TRUE(cached("D:\\A.TXT"));
  ASSERT_EQ(::truncate(cache_->swapHostPath().c_str(), 4), 0);
  XfIStream s("D:\\A.TXT", xfmode::kBinary);
  EXPECT_EQ(s.rdbuf()->source(), XfIoBuf::kDiskFile);
  EXPECT_EQ(ReadAll(s), "from the disc");
}

TEST_F(XfCacheTest, ExplicitPreloadTakesLargeFilesAndHonoursExclusions) {
  putAt(disc_, "BIG/M.BIN", std::string(1 << 20, 'm'));
  putAt(disc_, "SKIP/S.TXT", "s");
  EXPECT_EQ(Preload_path("D:\\BIG\\M.BIN", false), 1);
  EXPECT_TRUE(cached("D:\\BIG\\M.BIN"));
  EXPECT_EQ(cache_->largestCachedSize(), XfCache::kDefaultLargest);
  EXPECT_EQ(Preload_path("D:\\NOWHERE", false), 0);
  Preload_addExclusion("D:\\SKIP");
  XfIStream s("D:\\SKIP\\S.TXT", xfmode::kBinary);
  // The excluded folder is not taken whole; the file alone is.
  EXPECT_EQ(s.rdbuf()->source(), XfIoBuf::kCopyBinary);
  XfCacheNode* skip = cache_->node(XfPath("D:\\SKIP"));
  ASSERT_NE(skip, nullptr);
  EXPECT_EQ(skip->childCount, -1);
}

TEST_F(XfCacheTest, RecursivePreloadWalksEveryFolderBelow) {
  putAt(disc_, "T/A.TXT", "a");
  putAt(disc_, "T/U/B.TXT", "b");
  putAt(disc_, "T/U/V/C.TXT", "c");
  EXPECT_EQ(Preload_path("D:\\T\\A.TXT", true), 1);
  EXPECT_TRUE(cached("D:\\T\\A.TXT"));
  EXPECT_TRUE(cached("D:\\T\\U\\B.TXT"));
  EXPECT_TRUE(cached("D:\\T\\U\\V\\C.TXT"));
  XfCache::Statistics st = cache_->statistics();
  EXPECT_EQ(st.cachedFiles, 3);
  EXPECT_GE(st.directories, 4);
}

TEST_F(XfCacheTest, BaleFoldersAreReadThroughFiveKeptHandles) {
  for (int i = 0; i < 7; ++i) {
    testkit::BaleWriter w;
    w.AddFile("D\\F" + std::to_string(i), "x");
    w.Write(DriveC() / ("B" + std::to_string(i) + ".BAL"));
    const std::string path = "C:\\B" + std::to_string(i) + ".BAL\\D\\F" + std::to_string(i);
    EXPECT_EQ(XfStat(path.c_str()).status(), kXfResolved) << path;
  }
  EXPECT_EQ(cache_->baleStreamsInUse(), 0);
  // A bale replaced on disk is read afresh, not through the old handle.
  testkit::BaleWriter w;
  w.AddFile("D\\NEW", "y");
  const std::filesystem::path b6 = DriveC() / "B6.BAL";
  w.Write(DriveC() / "B6.TMP");
  std::filesystem::rename(DriveC() / "B6.TMP", b6);
  cache_->forget(XfPath("C:\\B6.BAL"));
  EXPECT_EQ(XfStat("C:\\B6.BAL\\D\\NEW").status(), kXfResolved);
  cache_->closeIdleStreams();
  EXPECT_EQ(cache_->baleStreamsInUse(), 0);
}

}  // namespace
