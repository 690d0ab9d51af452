// The file layer on drives that hold what a program's folder may hold:
// links leading out of the drive (also to files that do not exist yet),
// pipes, read-only files, and a disk that fills up.
#include <set>
#include <string>

#include <sys/stat.h>

#include "engine/foundation/balein.h"
#include "engine/foundation/errors.h"
#include "engine/foundation/logs.h"
#include "engine/foundation/qxcopy.h"
#include "engine/foundation/tests/files_support.h"
#include "engine/foundation/xfstream.h"
#include "testkit/bale_writer.h"
#include "testkit/file_limits.h"
#include "testkit/tempdir.h"

namespace {

namespace fs = std::filesystem;
using enginetest::DriveC;
using enginetest::ReadFile;

class HostileFilesTest : public enginetest::FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    put("GAME/TARGET.TXT", "target");
    put("GAME/LOCKED.TXT", "locked");
    ::chmod((DriveC() / "GAME" / "LOCKED.TXT").c_str(), 0444);
    // links whose targets do not exist, outside and inside the drive
    fs::create_symlink(outside_.Path() / "made.txt", DriveC() / "EVIL.TXT");
    fs::create_symlink(DriveC() / "GAME" / "TARGET.TXT", DriveC() / "INSIDE.TXT");
    ASSERT_EQ(::mkfifo((DriveC() / "PIPE").c_str(), 0600), 0);
    testkit::BaleWriter w;
    w.AddFile("A.TXT", "member");
    put("SRC/DATA.BAL", w.Build());
  }
  std::set<std::string> outside() const { return testkit::FolderNames(outside_.Path()); }
  testkit::TempDir outside_;
};

constexpr int kWriteModes[] = {0, xfmode::kAppend, xfmode::kIn | xfmode::kOut, xfmode::kAtEnd};

TEST_F(HostileFilesTest, OutputNeverFollowsALinkOrOpensAPipeOrAReadOnlyFile) {
  for (const char* path : {"C:\\EVIL.TXT", "C:\\INSIDE.TXT", "C:\\PIPE", "C:\\GAME\\LOCKED.TXT"}) {
    for (int mode : kWriteModes) {
      XfOStream out(path, mode | xfmode::kBinary);
      EXPECT_FALSE(out) << path << " mode " << mode;
      out << "new";
    }
  }
  EXPECT_EQ(outside(), std::set<std::string>{});
  EXPECT_EQ(ReadFile(DriveC() / "GAME" / "TARGET.TXT"), "target");
  EXPECT_EQ(ReadFile(DriveC() / "GAME" / "LOCKED.TXT"), "locked");
  EXPECT_TRUE(fs::is_symlink(DriveC() / "INSIDE.TXT"));
}

TEST_F(HostileFilesTest, ATruncatingStreamReplacesTheFileOnlyWhenWhole) {
  const std::string old(3000, 'o');
  put("GAME/SAVE.DAT", old);
  const auto before = testkit::FolderNames(DriveC() / "GAME");
  {
    XfOStream out("C:\\GAME\\SAVE.DAT", xfmode::kBinary);
    ASSERT_TRUE(out);
    const testkit::FileSizeLimit full(4096);  // the disk fills up after 4 KB
    out << std::string(10000, 'n');
    out.close();
    EXPECT_TRUE(out.bad());
  }
  EXPECT_EQ(ReadFile(DriveC() / "GAME" / "SAVE.DAT"), old);
  {
    XfOStream out("C:\\GAME\\SAVE.DAT", xfmode::kBinary);
    out << "dropped";
    out.discard();
  }
  EXPECT_EQ(ReadFile(DriveC() / "GAME" / "SAVE.DAT"), old);
  {
    XfOStream out("C:\\GAME\\SAVE.DAT", xfmode::kBinary);
    out << "whole";
    EXPECT_EQ(ReadFile(DriveC() / "GAME" / "SAVE.DAT"), old) << "the old file until the stream is done";
  }
  EXPECT_EQ(ReadFile(DriveC() / "GAME" / "SAVE.DAT"), "whole");
  EXPECT_EQ(testkit::FolderNames(DriveC() / "GAME"), before) << "no file left beside it";
}

TEST_F(HostileFilesTest, CopiesKeepReadOnlyFilesAndNeverLeaveTheDrive) {
  EXPECT_EQ(CopyFileOrTree("C:\\GAME\\TARGET.TXT", "C:\\GAME\\LOCKED.TXT", false, false, false),
            qxcopy::kCannotCreate);
  EXPECT_EQ(ReadFile(DriveC() / "GAME" / "LOCKED.TXT"), "locked");
  EXPECT_NE(CopyFileOrTree("C:\\GAME\\TARGET.TXT", "C:\\EVIL.TXT", false, false, false), qxcopy::kDone);
  EXPECT_NE(CopyFileOrTree("C:\\GAME\\TARGET.TXT", "C:\\PIPE", false, false, false), qxcopy::kDone);
  // a pipe is no file that resolution finds
  EXPECT_EQ(CopyFileOrTree("C:\\PIPE", "C:\\GAME\\FROMPIPE.TXT", false, false, false), qxcopy::kNoSource);
  EXPECT_FALSE(fs::exists(DriveC() / "GAME" / "FROMPIPE.TXT"));

  // whole bales: a read-only bale, a link or a pipe in the target's place
  put("OUT/DATA.BAL", "old bale");
  ::chmod((DriveC() / "OUT" / "DATA.BAL").c_str(), 0444);
  EXPECT_EQ(Bale_copy("C:\\SRC\\DATA.BAL", "C:\\OUT"), -1);
  EXPECT_STREQ(Engine_currentMessage, "Couldn't create target bale");
  EXPECT_EQ(ReadFile(DriveC() / "OUT" / "DATA.BAL"), "old bale");
  fs::create_directories(DriveC() / "LINKED");
  fs::create_symlink(outside_.Path() / "DATA.BAL", DriveC() / "LINKED" / "DATA.BAL");
  EXPECT_EQ(Bale_copy("C:\\SRC\\DATA.BAL", "C:\\LINKED"), -1);
  fs::create_directories(DriveC() / "PIPED");
  ASSERT_EQ(::mkfifo((DriveC() / "PIPED" / "DATA.BAL").c_str(), 0600), 0);
  EXPECT_EQ(Bale_copy("C:\\SRC\\DATA.BAL", "C:\\PIPED"), -1);
  EXPECT_EQ(outside(), std::set<std::string>{});
  EXPECT_EQ(testkit::FolderNames(DriveC() / "OUT"), std::set<std::string>{"DATA.BAL"});
}

TEST_F(HostileFilesTest, TheLogNeverWaitsOnAPipeNorWritesThroughALink) {
  // zul.log as a pipe nobody reads: the first line is lost, not waited for
  ASSERT_EQ(::mkfifo((DriveC() / "zul.log").c_str(), 0600), 0);
  ZulLog_write("first line\n");
  ZulLog_write("second line\n");
  fs::remove(DriveC() / "zul.log");
  // zul.log as a link to a file that does not exist outside the drive
  fs::create_symlink(outside_.Path() / "zul.log", DriveC() / "zul.log");
  ZulLog_write("third line\n");
  EXPECT_EQ(outside(), std::set<std::string>{});
  fs::remove(DriveC() / "zul.log");
  ZulLog_write("fourth line\n");
  EXPECT_EQ(ReadFile(DriveC() / "zul.log"), "fourth line\n");
}

}  // namespace
