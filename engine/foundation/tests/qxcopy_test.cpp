#include "engine/foundation/qxcopy.h"

#include <algorithm>
#include <functional>
#include <map>
#include <random>

#include <unistd.h>

#include "engine/foundation/balein.h"
#include "engine/foundation/errors.h"
#include "engine/foundation/tests/files_support.h"
#include "testkit/bale_writer.h"
#include "testkit/file_limits.h"

namespace {

using enginetest::DriveC;
using enginetest::ReadFile;

std::uint64_t g_free = 0;
std::uint64_t FakeFree(char, bool* ok) {
  *ok = true;
  return g_free;
}

// A bale whose root folder holds entries of any names, each a file of one
// byte: "." and ".." first, as every folder has them.
std::string RawBale(const std::vector<std::string>& names) {
  std::vector<std::string> all = {".", ".."};
  all.insert(all.end(), names.begin(), names.end());
  std::string nameBlock;
  std::vector<std::uint32_t> nameOffsets;
  for (const std::string& n : all) {
    nameOffsets.push_back(std::uint32_t(nameBlock.size()));
    nameBlock += n;
    nameBlock += '\0';
  }
  const std::uint32_t count = std::uint32_t(all.size());
  const std::uint32_t dataStart = 4 + 20 * count + 4 + std::uint32_t(nameBlock.size());
  std::string out;
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xFF);
  };
  auto u16 = [&](std::uint16_t v) {
    out += char(v & 0xFF);
    out += char(v >> 8);
  };
  u32(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    u32(nameOffsets[i]);
    const bool dot = i < 2;
    u32(i == 0 ? 0 : i == 1 ? 0xFFFFFFFFu : dataStart + (i - 2));
    u32(dot ? 0 : 1);
    u16(dot ? 0x8000 : 0);
    u16(0);
    u16(0);
    u16(0);
  }
  u32(std::uint32_t(nameBlock.size()));
  out += nameBlock;
  for (std::uint32_t i = 2; i < count; ++i) out += char('0' + i);
  u32(0xBA1E0100u);
  return out;
}

class CopyTest : public enginetest::FilesTest {};

TEST_F(CopyTest, AFileOntoAFolderGoesInsideUnderItsName) {
  put("SRC/A.TXT", "alpha");
  std::filesystem::create_directories(DriveC() / "DEST");
  EXPECT_EQ(CopyFileOrTree("C:\\SRC\\A.TXT", "C:\\DEST", false, false, false), qxcopy::kDone);
  EXPECT_EQ(ReadFile(DriveC() / "DEST" / "A.TXT"), "alpha");
  // A new name is the destination itself.
  EXPECT_EQ(CopyFileOrTree("C:\\SRC\\A.TXT", "C:\\DEST\\B.TXT", false, false, false), qxcopy::kDone);
  EXPECT_EQ(ReadFile(DriveC() / "DEST" / "B.TXT"), "alpha");
  // Without a destination: the current folder.
  EXPECT_EQ(CopyFileOrTree("C:\\SRC\\A.TXT", nullptr, false, false, false), qxcopy::kDone);
  EXPECT_EQ(ReadFile(DriveC() / "A.TXT"), "alpha");
  EXPECT_EQ(CopyFileOrTree("C:\\NOPE", "C:\\DEST", false, false, true), qxcopy::kNoSource);
  EXPECT_NE(enginetest::Log().find("Can't access file or directory C:\\NOPE\nC:\\NOPE: no such file.\n"),
            std::string::npos)
      << enginetest::Log();
}

TEST_F(CopyTest, ACopyNeverReplacesItsOwnSource) {
  put("SRC/A.TXT", "alpha");
  EXPECT_EQ(CopyFileOrTree("C:\\SRC\\A.TXT", "C:\\SRC", false, false, false), qxcopy::kFailed);
  // The same file under a second name.
  ASSERT_EQ(::link((DriveC() / "SRC" / "A.TXT").c_str(), (DriveC() / "SRC" / "HARD.TXT").c_str()), 0);
  EXPECT_EQ(CopyFileOrTree("C:\\SRC\\A.TXT", "C:\\SRC\\HARD.TXT", false, false, true), qxcopy::kFailed);
  EXPECT_EQ(ReadFile(DriveC() / "SRC" / "A.TXT"), "alpha");
  EXPECT_NE(enginetest::Log().find("Can't duplicate source in the same directory!"), std::string::npos);
  // A member onto the bale that holds it.
  testkit::BaleWriter w;
  w.AddFile("M.TXT", "member");
  w.Write(DriveC() / "B.BAL");
  const std::string bale = ReadFile(DriveC() / "B.BAL");
  EXPECT_EQ(CopyFile("C:\\B.BAL\\M.TXT", "C:\\B.BAL", 6), qxcopy::kCannotCreate);
  EXPECT_EQ(ReadFile(DriveC() / "B.BAL"), bale);
  EXPECT_EQ(CopyFileOrTree("C:\\SRC\\A.TXT", "C:\\B.BAL\\X", false, false, false), qxcopy::kFailed);
}

TEST_F(CopyTest, FoldersWithAndWithoutRecursion) {
  put("T/A.TXT", "a");
  put("T/.SKIP", "hidden by name");
  put("T/SUB/B.TXT", "b");
  EXPECT_EQ(CopyFileOrTree("C:\\T", "C:\\FLAT", false, false, true), qxcopy::kDone);
  EXPECT_EQ(ReadFile(DriveC() / "FLAT" / "A.TXT"), "a");
  EXPECT_FALSE(std::filesystem::exists(DriveC() / "FLAT" / "SUB"));
  EXPECT_FALSE(std::filesystem::exists(DriveC() / "FLAT" / ".SKIP"));
  EXPECT_NE(enginetest::Log().find("Number of files copied: 1\n"), std::string::npos);
  EXPECT_EQ(CopyFileOrTree("C:\\T", "C:\\DEEP", true, false, false), qxcopy::kDone);
  EXPECT_EQ(ReadFile(DriveC() / "DEEP" / "SUB" / "B.TXT"), "b");
  EXPECT_EQ(CopyState_directoriesCopied(), 2);
  EXPECT_EQ(CopyState_filesCopied(), 2);
  // A folder onto a file.
  EXPECT_EQ(CopyFileOrTree("C:\\T", "C:\\T\\A.TXT", true, false, false), qxcopy::kFailed);
}

TEST_F(CopyTest, NestingBeyondTwentyIsReportedAndTheNextCopyStartsAfresh) {
  std::string rel = "N";
  for (int i = 0; i < 22; ++i) rel += "/L" + std::to_string(i);
  put(rel + "/F.TXT", "deep");
  // The levels below the twentieth answer 9 to the level above, which goes
  // on; the copy as a whole answers 0.
  EXPECT_EQ(CopyFileOrTree("C:\\N", "C:\\OUT", true, false, true), qxcopy::kDone);
  EXPECT_NE(enginetest::Log().find("Recursion limit exceeded!"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(DriveC() / "OUT" / "L0"));
  put("SMALL/X.TXT", "x");
  EXPECT_EQ(CopyFileOrTree("C:\\SMALL", "C:\\OUT2", true, false, false), qxcopy::kDone);
}

// A tree copy answers 0 whatever fails inside it; the failures are logged
// and the rest is copied.
TEST_F(CopyTest, FailuresInsideATreeAreLoggedAndTheTreeAnswersDone) {
  put("T/A.TXT", "a");
  put("T/SUB/B.TXT", "b");
  put("T/Z.TXT", "z");
  put("OUT/SUB", "a file where a folder should go");
  EXPECT_EQ(CopyFileOrTree("C:\\T", "C:\\OUT", true, false, true), qxcopy::kDone);
  EXPECT_EQ(ReadFile(DriveC() / "OUT" / "A.TXT"), "a");
  EXPECT_EQ(ReadFile(DriveC() / "OUT" / "Z.TXT"), "z");
  EXPECT_NE(enginetest::Log().find("Couldn't create file C:\\OUT\\SUB\\B.TXT"), std::string::npos);
  EXPECT_EQ(CopyTree("C:\\T", "C:\\OUT", true), qxcopy::kDone);
  EXPECT_EQ(CopyTree("C:\\NONE", "C:\\OUT", true), qxcopy::kNoSource);
}

TEST_F(CopyTest, TooLittleFreeSpaceCreatesNothing) {
  put("BIG.BIN", std::string(5000, 'b'));
  Xf_setFreeSpaceProbe(&FakeFree);
  g_free = 4999;
  EXPECT_EQ(CopyFileOrTree("C:\\BIG.BIN", "C:\\COPY.BIN", false, false, false), qxcopy::kNoSpace);
  EXPECT_FALSE(std::filesystem::exists(DriveC() / "COPY.BIN"));
  // More than 32 bits of free space is plenty.
  g_free = (std::uint64_t(1) << 32) + 10;
  EXPECT_EQ(CopyFileOrTree("C:\\BIG.BIN", "C:\\COPY.BIN", false, false, false), qxcopy::kDone);
}

TEST_F(CopyTest, ABaleIsNotCopiedOntoADriveWithTooLittleRoom) {
  testkit::BaleWriter w;
  w.AddFile("A.TXT", std::string(3000, 'a'));
  put("SRC/DATA.BAL", w.Build());
  put("OUT/DATA.BAL", "old");
  Xf_setFreeSpaceProbe(&FakeFree);
  g_free = 100;
  EXPECT_EQ(Bale_copy("C:\\SRC\\DATA.BAL", "C:\\OUT"), -1);
  EXPECT_EQ(Engine_currentMessage, nullptr);
  EXPECT_EQ(ReadFile(DriveC() / "OUT" / "DATA.BAL"), "old");
  g_free = std::uint64_t(1) << 33;
  EXPECT_EQ(Bale_copy("C:\\SRC\\DATA.BAL", "C:\\OUT"), 0);
  EXPECT_EQ(ReadFile(DriveC() / "OUT" / "DATA.BAL"), ReadFile(DriveC() / "SRC" / "DATA.BAL"));
}

TEST_F(CopyTest, BaleNamesNeverLeadOutOfTheDestination) {
  put("EVIL.BAL", RawBale({"ok.txt", "..\\up.txt", "a/b.txt", "c:x.txt", "..", "sub\\..\\..\\z.txt"}));
  std::filesystem::create_directories(DriveC() / "OUT" / "IN");
  // The entries that name no single file are left out (and logged); the
  // tree answers 0 as for any failure inside it.
  EXPECT_EQ(CopyFileOrTree("C:\\EVIL.BAL", "C:\\OUT\\IN", false, false, false), qxcopy::kDone);
  std::vector<std::string> made;
  for (const auto& e : std::filesystem::recursive_directory_iterator(DriveC() / "OUT"))
    made.push_back(e.path().lexically_relative(DriveC() / "OUT").string());
  std::sort(made.begin(), made.end());
  EXPECT_EQ(made, (std::vector<std::string>{"IN", "IN/OK.TXT"}));
  EXPECT_FALSE(std::filesystem::exists(DriveC() / "up.txt"));
  EXPECT_FALSE(std::filesystem::exists(DriveC() / "z.txt"));
}

TEST_F(CopyTest, MembersOfBalesAreCopiedOut) {
  testkit::BaleWriter w;
  w.AddFile("Pics\\A.CMP", "picture");
  w.AddFile("Pics\\Deep\\B.CMP", "deeper");
  w.AddFile("Pics\\$Cash.CMP", "dollar");
  put("DATA.BAL", w.Build());
  EXPECT_EQ(CopyFileOrTree("C:\\DATA.BAL\\PICS", "C:\\OUT", true, false, false), qxcopy::kDone);
  EXPECT_EQ(ReadFile(DriveC() / "OUT" / "A.CMP"), "picture");
  EXPECT_EQ(ReadFile(DriveC() / "OUT" / "DEEP" / "B.CMP"), "deeper");
  // a member's name is a name, never a token
  EXPECT_EQ(ReadFile(DriveC() / "OUT" / "$CASH.CMP"), "dollar");
  EXPECT_EQ(Engine_currentMessage, nullptr);
  EXPECT_EQ(CopyUnsupported("a", "b"), qxcopy::kNoSource);
}

// A link file in the destination (an older copy may hold one) is replaced
// by the copy, whether links are followed in the source or not: nothing
// outside the destination is written.
TEST_F(CopyTest, LinkFilesInTheDestinationAreReplacedNeverFollowed) {
  for (const bool follow : {false, true}) {
    SCOPED_TRACE(follow ? "links followed" : "links not followed");
    TearDown();
    SetUp();
    put("GAME/PRECIOUS.TXT", "precious");
    put("SRC/A.TXT", "a");
    put("SRC/SUB/B.TXT", "b");
    put("OUT/A.TXT", "@@C:\\GAME\\PRECIOUS.TXT");
    put("OUT/SUB", "@@C:\\GAME");
    EXPECT_EQ(CopyFileOrTree("C:\\SRC", "C:\\OUT", true, follow, false), qxcopy::kDone);
    EXPECT_EQ(testkit::FolderTree(DriveC() / "GAME"),
              (std::map<std::string, std::string>{{"PRECIOUS.TXT", "precious"}}));
    EXPECT_EQ(ReadFile(DriveC() / "OUT" / "A.TXT"), "a");
  }
}

// Random folders copied with recursion into a new folder somewhere inside
// themselves: the copy holds what the folder held when the copy began, and
// names that begin with "$" are names like any other.
TEST_F(CopyTest, AFolderCopiedIntoItselfGetsWhatItHeldWhenTheCopyBegan) {
  using Tree = std::map<std::string, std::string>;
  std::mt19937 random(115);
  const char* const kFiles[] = {"A.TXT", "$B.TXT", "C"};
  const char* const kFolders[] = {"D", "$E"};
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TearDown();
    SetUp();
    enginetest::Settings()["DATA"] = "C:\\T\\";
    std::vector<std::string> folders = {""};
    std::function<void(const std::string&, int)> grow = [&](const std::string& at, int depth) {
      for (const char* f : kFiles)
        if (random() % 2) put("T/" + at + f, std::to_string(random() % 1000));
      std::filesystem::create_directories(DriveC() / "T" / at);
      for (const char* d : kFolders)
        if (depth < 3 && random() % 3 != 0) {
          // the destination is a path text, where "$" begins a token
          if ((at + d).find('$') == std::string::npos) folders.push_back(at + d + "/");
          grow(at + d + "/", depth + 1);
        }
    };
    grow("", 0);
    const Tree before = testkit::FolderTree(DriveC() / "T");
    const std::string into = folders[random() % folders.size()] + "NEW";
    Tree expected = before;
    expected[into] = "<folder>";
    for (const auto& [rel, bytes] : before) expected[into + "/" + rel] = bytes;
    std::string destination = "C:\\T\\" + into;
    std::replace(destination.begin(), destination.end(), '/', '\\');
    SCOPED_TRACE(destination);
    EXPECT_EQ(CopyFileOrTree("C:\\T", destination.c_str(), true, false, false), qxcopy::kDone);
    EXPECT_EQ(testkit::FolderTree(DriveC() / "T"), expected);
    EXPECT_EQ(Engine_currentMessage, nullptr);
    // tokens still expand afterwards
    XfPath later("$DATA\\X");
    EXPECT_TRUE(later.expandTokens());
  }
}

}  // namespace
