// Message files and the measures of the machine.
#include <set>

#include <sys/stat.h>

#include "engine/foundation/errors.h"
#include "engine/foundation/logs.h"
#include "engine/foundation/messages.h"
#include "engine/foundation/sysmeasure.h"
#include "engine/foundation/tests/files_support.h"
#include "testkit/file_limits.h"

namespace {

using enginetest::DriveC;

// FakeFree is given only a drive letter and a success flag, so a test passes the figure to report
// through this global. It can be changed between calls without installing the probe again.
std::uint64_t g_free = 0;
std::uint64_t FakeFree(char, bool* ok) {
  *ok = true;
  return g_free;
}

class MessageFilesTest : public enginetest::FilesTest {};

// LANG is not set here, so the texts come from the built-in table. An unknown key and a null key
// both give a printable text, so a caller need not test the result for null.
TEST_F(MessageFilesTest, BuiltInTextsWithoutALanguage) {
  EXPECT_STREQ(Msg_get("INTRNERR"), "An internal error was detected.\nThe program can't continue.");
  EXPECT_STREQ(Msg_get("NOSUCHKY"), "Unknown error");
  EXPECT_STREQ(Msg_get(nullptr), "Unknown error");
}

TEST_F(MessageFilesTest, FilesOfTheLanguageReplaceSingleTexts) {
  enginetest::Settings()["LANG"] = "FRA";
  put("MSG/FRA/ERROR.MSG", "Erreur");
  // The file holds UTF-8, but the text comes back with one byte per character: C3 A9 becomes E9
  // and C3 A0 becomes E0. The CR LF pair passes through unchanged.
  put("MSG/FRA/OK.MSG", "D\xC3\xA9j\xC3\xA0 fait\r\nsuite");  // UTF-8 e-acute and a-grave
  EXPECT_STREQ(Msg_get("ERROR"), "Erreur");
  EXPECT_STREQ(Msg_get("OK"), "D\xE9j\xE0 fait\r\nsuite");
  // The folder has no WARNING.MSG, so this key alone falls back to its built-in text.
  EXPECT_STREQ(Msg_get("WARNING"), "Warning");
  EXPECT_STREQ(Msg_get("FRA"), "Unknown error");
}

TEST_F(MessageFilesTest, IllFormedBytesOfAMessageFileBecomeOneMarkAndAWarning) {
  enginetest::Settings()["LANG"] = "BAD";
  put("MSG/BAD/Yes.MSG", "ok \xC3");  // a sequence cut short
  EXPECT_STREQ(Msg_get("Yes"), "ok ?");
  const std::string log = enginetest::ReadFile(ZulLog_hostPath());
  // The log quotes the text before the bad byte, then puts a caret under its place: "ok " fills
  // three columns, so the caret stands in the fourth.
  EXPECT_NE(log.find("Unreadable unicode character in MSG\\BAD\\Yes.MSG\nok \n   ^\n"), std::string::npos)
      << log;
}

TEST_F(MessageFilesTest, ExportWritesEveryBuiltInText) {
  // A missing target folder makes the export fail; it is not created on the way.
  EXPECT_FALSE(ExportMessages("C:\\NOWHERE"));
  EXPECT_FALSE(std::filesystem::exists(DriveC() / "NOWHERE"));
  std::filesystem::create_directories(DriveC() / "OUT");
  ASSERT_TRUE(ExportMessages("C:\\OUT"));
  std::size_t n = 0;
  const MsgBuiltin* table = Msg_builtinTable(&n);
  std::size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(DriveC() / "OUT")) {
    (void)e;
    ++files;
  }
  // Equal counts mean one file per table entry, with no working file left beside them.
  EXPECT_EQ(files, n);
  EXPECT_EQ(enginetest::ReadFile(DriveC() / "OUT" / "HDSPACE.MSG"), Msg_builtin("HDSPACE"));
  EXPECT_EQ(enginetest::ReadFile(DriveC() / "OUT" / "NOCHGCLR.MSG"),
            table[n - 1].text);  // the last of the table
}

// Each file is replaced only when whole: a full disk keeps the old text, a
// pipe in a file's place is not waited for.
TEST_F(MessageFilesTest, AFailedExportKeepsTheFileItWouldReplace) {
  std::size_t n = 0;
  const MsgBuiltin* table = Msg_builtinTable(&n);
  ASSERT_GT(n, 0u);
  const std::filesystem::path first = DriveC() / "OUT" / (std::string(table[0].key) + ".MSG");
  put("OUT/" + first.filename().string(), "old text");
  {
    // The inner block ends the limit's lifetime before the later steps, which need to change the
    // folder again.
    const testkit::FileSizeLimit full(1);
    EXPECT_FALSE(ExportMessages("C:\\OUT"));
  }
  EXPECT_EQ(enginetest::ReadFile(first), "old text");
  // The old file is the only name in the folder, so the failed attempt left no partial copy
  // behind.
  EXPECT_EQ(testkit::FolderNames(DriveC() / "OUT"), std::set<std::string>{first.filename().string()});
  std::filesystem::remove(first);
  // Opening a pipe for writing normally blocks until a reader comes, so an export that simply
  // opened it would hang here. The old file is removed first because mkfifo fails on a name
  // already taken.
  ASSERT_EQ(::mkfifo(first.c_str(), 0600), 0);
  EXPECT_FALSE(ExportMessages("C:\\OUT"));
}

class MeasuresTest : public enginetest::FilesTest {};

TEST_F(MeasuresTest, FreeSpaceAndMemoryIn64Bits) {
  Xf_setFreeSpaceProbe(&FakeFree);
  // The figure needs more than 32 bits, and the odd 123 bytes would be lost if it were rounded to
  // kilobytes or clusters.
  g_free = (std::uint64_t(5) << 40) + 123;  // 5 TiB
  EXPECT_EQ(System_freeSpace("C:\\WINDOWS"), g_free);
  EXPECT_EQ(System_freeSpace("NOT\\THERE"), g_free);
  EXPECT_EQ(Xf_driveFreeSpace('c'), g_free);
  // A null probe brings back the real measure, which the next two checks depend on.
  Xf_setFreeSpaceProbe(nullptr);
  EXPECT_GT(Xf_driveFreeSpace('C'), 0u);
  EXPECT_EQ(Xf_driveFreeSpace('Q'), 0u);  // not mapped
  EXPECT_GT(System_totalMemory(), std::int64_t(1) << 20);
}

TEST_F(MeasuresTest, DiscDrivesComeFromTheDriveMap) {
  // Drives are numbered from 0 for A, so 3 is D and 2 is C, while 26 is one past Z and must be
  // refused.
  EXPECT_FALSE(Xf_isCdRomDrive(3));
  mapDisc('D');
  EXPECT_TRUE(Xf_isCdRomDrive(3));
  EXPECT_FALSE(Xf_isCdRomDrive(2));
  EXPECT_FALSE(Xf_isCdRomDrive(26));
  EXPECT_TRUE(Xf_isCdRomDriveLetter('d'));
}

TEST_F(MeasuresTest, ReadSpeedNeedsALargeEnoughFile) {
  // 2 MiB (2,097,152 bytes) is still too small and 3 MiB (3,145,728 bytes) is enough, so the limit
  // lies between them.
  put("SMALL.BIN", std::string(2 << 20, 's'));
  put("LARGE.BIN", std::string(3 << 20, 'l'));
  EXPECT_EQ(System_driveReadSpeed("C:\\SMALL.BIN"), 0);
  EXPECT_STREQ(Engine_currentMessage, "Test file too small: C:\\SMALL.BIN");
  EXPECT_EQ(System_driveReadSpeed("C:\\MISSING.BIN"), 0);
  EXPECT_STREQ(Engine_currentMessage, "Error opening test file: C:\\MISSING.BIN");
  // Without this the message of the failed call would remain, and the null check at the end could
  // not show that a successful measurement sets none.
  Engine_clearCurrentMessage();
  EXPECT_GT(System_driveReadSpeed("C:\\LARGE.BIN"), 0);
  EXPECT_EQ(Engine_currentMessage, nullptr);
}

TEST_F(MeasuresTest, DiskUsageProbeLeavesTheUsersFilesAlone) {
  // The settle time is global: zero keeps the test quick, and the last line sets 3000 again.
  System_setSettleMilliseconds(0);
  put("SRC/SMALL.BIN", std::string(1000, 's'));
  put("SRC/BIG.BIN", std::string(200000, 'b'));
  // These files have the same names as the samples, so a probe that copied a sample under its own
  // name would overwrite them.
  put("DEST/SMALL.BIN", "the user's own file");
  put("DEST/BIG.BIN", "the user's own file");
  // A 1000-byte sample and a missing one both give the neutral ratio 1.0, while the 200,000-byte
  // one below is really measured.
  EXPECT_EQ(System_diskUsageRatio("C:\\DEST", "C:\\SRC\\SMALL.BIN"), 1.0);
  EXPECT_EQ(System_diskUsageRatio("C:\\DEST", "C:\\SRC\\MISSING.BIN"), 1.0);
  Xf_setFreeSpaceProbe(&FakeFree);
  g_free = std::uint64_t(1) << 40;
  // A drive that reports no change gives 0 per byte.
  EXPECT_EQ(System_diskUsageRatio("C:\\DEST", "C:\\SRC\\BIG.BIN"), 0.0);
  std::set<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(DriveC() / "DEST"))
    left.insert(e.path().filename());
  EXPECT_EQ(left, (std::set<std::string>{"SMALL.BIN", "BIG.BIN"}));
  EXPECT_EQ(enginetest::ReadFile(DriveC() / "DEST" / "BIG.BIN"), "the user's own file");
  System_setSettleMilliseconds(3000);
}

}  // namespace
