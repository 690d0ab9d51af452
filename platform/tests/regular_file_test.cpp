/*
 * Checks how new files get their permissions and how existing files are written or replaced. The
 * NewFileMode tests compare its answer with the umask, also in a child process without /proc and
 * beside a second thread. The HostileFolder tests set regular files among links, a pipe and a
 * folder, then use OpenRegularFileForWriting to write in place and FileReplacement for the path
 * from Begin through Write to Commit. Folder listings taken before and after show whether a
 * replacement left anything behind.
 */
#include "platform/regular_file.h"

#include <atomic>
#include <fstream>
#include <ios>
#include <iterator>
#include <string>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testkit/file_limits.h"
#include "testkit/tempdir.h"

namespace plat {
namespace {

// The umask belongs to the whole process, so a test that changed it for good would alter the files
// of later tests. umask() returns the old mask, which the destructor puts back.
class RestoredUmask {
 public:
  explicit RestoredUmask(mode_t mask) : before_(::umask(mask)) {}
  ~RestoredUmask() { ::umask(before_); }

 private:
  mode_t before_;
};

TEST(NewFileMode, IsReadAndWriteLessTheUmask) {
  const struct {
    mode_t umask;
    // Each mode is 0666 with the umask's bits cleared: 0666 less 027 gives 0640.
    unsigned mode;
  } cases[] = {{022, 0644}, {027, 0640}, {077, 0600}, {0, 0666}, {0777, 0}};
  for (const auto& c : cases) {
    RestoredUmask mask(c.umask);
    EXPECT_EQ(NewFileMode(), c.mode) << std::oct << c.umask;
  }
}

// Where the kernel's process files are not there (no /proc, as in some
// containers), the mode still follows the umask. Needs the right to make a
// mount namespace of its own.
TEST(NewFileMode, FollowsTheUmaskWithoutProcessFiles) {
  // An exit code apart from 0 and 1 lets the parent tell a setup that was not possible from a
  // wrong mode.
  constexpr int kCannot = 77;
  // The namespace and umask changes end with the child; the parent keeps its own.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The mounts are made private first, as otherwise unmounting /proc could spread to the
    // namespace the test came from.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::umount2("/proc", MNT_DETACH) != 0)
      _exit(kCannot);
    if (::access("/proc/self/status", F_OK) == 0) _exit(kCannot);
    ::umask(027);
    // _exit skips the exit handlers and stream buffers copied from the parent, so no test output
    // appears twice.
    _exit(NewFileMode() == 0640u ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kCannot) GTEST_SKIP() << "no mount namespace of our own";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the mode did not follow the umask 027";
}

// Asking for the mode leaves the umask alone: files that another thread
// creates meanwhile get it as usual.
TEST(NewFileMode, LeavesTheUmaskOfOtherThreadsFilesAlone) {
  testkit::TempDir dir;
  RestoredUmask mask(027);
  std::atomic<bool> stop{false};
  std::atomic<int> asked_wrong{0};
  std::thread asker([&] {
    while (!stop)
      if (NewFileMode() != 0640u) ++asked_wrong;
  });
  const std::string file = (dir.Path() / "made").string();
  int made = 0, wrong = 0;
  for (int i = 0; i < 2000; ++i) {
    // The mode counts only when a file is created, so O_EXCL and the unlink below make a new file
    // each round. 0666 under 027 gives 0640; a umask cleared for a moment by the asker would show
    // as 0666.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0) {
      ++made;
      wrong += (st.st_mode & 0777) != 0640;
    }
    if (fd >= 0) ::close(fd);
    ::unlink(file.c_str());
  }
  // The asker loops until it sees stop, so this must come before join; the join then makes its
  // count final.
  stop = true;
  asker.join();
  EXPECT_EQ(made, 2000);
  EXPECT_EQ(wrong, 0) << "files created while the mode was asked for";
  EXPECT_EQ(asked_wrong, 0);
}

std::string Contents(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A folder holding what a hostile program folder may hold in a file's place.
class HostileFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.WriteFile("outside/secret.txt", "secret");
    dir_.WriteFile("in/old.txt", "old data");
    dir_.WriteFile("in/locked.txt", "locked data");
    ::chmod(In("locked.txt").c_str(), 0444);
    std::filesystem::create_symlink(dir_.Path() / "outside" / "secret.txt", In("link.txt"));
    std::filesystem::create_symlink(dir_.Path() / "outside" / "made.txt", In("dangling.txt"));
    ::mkfifo(In("pipe").c_str(), 0600);
    std::filesystem::create_directory(In("folder"));
  }
  std::filesystem::path In(const char* name) const { return dir_.Path() / "in" / name; }
  testkit::TempDir dir_;
};

TEST_F(HostileFolder, WritingInPlaceTakesRegularWritableFilesOnly) {
  const struct {
    const char* name;
    bool opens;
  } cases[] = {{"old.txt", true},       {"new.txt", true}, {"locked.txt", false}, {"link.txt", false},
               {"dangling.txt", false}, {"pipe", false},   {"folder", false}};
  for (const auto& c : cases) {
    // O_TRUNC is passed even for files that must be refused, so the contents checked below show
    // that nothing was emptied first.
    const int fd = OpenRegularFileForWriting(In(c.name), O_WRONLY | O_CREAT | O_TRUNC, 0640);
    EXPECT_EQ(fd >= 0, c.opens) << c.name;
    if (fd >= 0) {
      EXPECT_EQ(::write(fd, "x", 1), 1);
      ::close(fd);
    }
  }
  // Without the truncation this would read "xld data".
  EXPECT_EQ(Contents(In("old.txt")), "x");
  struct stat st {};
  ASSERT_EQ(::stat(In("new.txt").c_str(), &st), 0);
  // The umask still limits the 0640 asked for: under 077 the file gets 0600.
  EXPECT_EQ(st.st_mode & 0777, 0640u & NewFileMode());
  EXPECT_EQ(Contents(In("locked.txt")), "locked data") << "a read-only file is never emptied";
  EXPECT_EQ(Contents(dir_.Path() / "outside" / "secret.txt"), "secret");
  EXPECT_FALSE(std::filesystem::exists(dir_.Path() / "outside" / "made.txt"));
}

TEST_F(HostileFolder, AReplacementTakesTheTargetsPlaceOnlyWhenWhole) {
  ::chmod(In("old.txt").c_str(), 0640);
  const auto before = testkit::FolderNames(dir_.Path() / "in");
  {
    FileReplacement r;
    // The 0600 given here does not win over the 0640 that old.txt already has.
    ASSERT_TRUE(r.Begin(In("old.txt"), 0600));
    EXPECT_TRUE(r.Write("new data", 8));
    EXPECT_EQ(Contents(In("old.txt")), "old data") << "untouched until committed";
    EXPECT_TRUE(r.Commit());
  }
  EXPECT_EQ(Contents(In("old.txt")), "new data");
  struct stat st {};
  ASSERT_EQ(::stat(In("old.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "the old file's permissions";
  EXPECT_EQ(testkit::FolderNames(dir_.Path() / "in"), before);

  // refused targets: nothing made, nothing changed
  for (const char* name : {"locked.txt", "link.txt", "dangling.txt", "pipe", "folder"}) {
    FileReplacement r;
    EXPECT_FALSE(r.Begin(In(name), 0600)) << name;
  }
  EXPECT_EQ(Contents(In("locked.txt")), "locked data");
  EXPECT_EQ(testkit::FolderNames(dir_.Path() / "in"), before);
  EXPECT_EQ(testkit::FolderNames(dir_.Path() / "outside"), std::set<std::string>{"secret.txt"});

  // dropped, or spoilt by a full disk: the old file stays whole
  {
    FileReplacement r;
    ASSERT_TRUE(r.Begin(In("old.txt"), 0600));
    // No Commit follows, so leaving the block must drop the new file.
    EXPECT_TRUE(r.Write("half", 4));
  }
  {
    FileReplacement r;
    ASSERT_TRUE(r.Begin(In("old.txt"), 0600));
    const std::string big(10000, 'Z');
    {
      // Only 4096 of the 10000 bytes may be written, so Write fails. Commit comes after this block
      // and must still refuse, so the failure has to be remembered.
      const testkit::FileSizeLimit limit(4096);
      EXPECT_FALSE(r.Write(big.data(), big.size()));
    }
    EXPECT_FALSE(r.Commit());
  }
  EXPECT_EQ(Contents(In("old.txt")), "new data");
  EXPECT_EQ(testkit::FolderNames(dir_.Path() / "in"), before);
}

// A name as long as a folder allows still leaves room for the new file's
// name beside it, also when it is cut inside a character of several bytes.
TEST_F(HostileFolder, FilesWithTheLongestNamesAreReplacedToo) {
  // One byte and 127 two-byte characters make 255. The nine added bytes leave 246 for the start of
  // the name, but offsets 245 and 246 hold one character, so the cut must fall back to 245.
  std::string utf8 = "x";
  while (utf8.size() < 255) utf8 += "\xC3\xA9";  // "é"
  for (const std::string& name : {std::string(255, 'a'), utf8}) {
    const auto target = dir_.WriteFile("in/" + name, "old");
    const auto before = testkit::FolderNames(dir_.Path() / "in");
    FileReplacement r;
    ASSERT_TRUE(r.Begin(target, 0600)) << name.size();
    for (const std::string& made : testkit::FolderNames(dir_.Path() / "in")) {
      if (before.count(made)) continue;
      // ".~", the start of the name up to a whole character, "." and six more
      ASSERT_GT(made.size(), 9u);
      const std::string start = made.substr(2, made.size() - 9);
      EXPECT_EQ(name.compare(0, start.size(), start), 0);
      // In UTF-8 a byte of the form 10xxxxxx continues a character, so the first byte left out
      // must not be one.
      EXPECT_NE(static_cast<unsigned char>(name[start.size()]) & 0xC0, 0x80u);
    }
    EXPECT_TRUE(r.Write("new", 3));
    EXPECT_TRUE(r.Commit());
    EXPECT_EQ(Contents(target), "new");
    EXPECT_EQ(testkit::FolderNames(dir_.Path() / "in"), before);
  }
}

TEST_F(HostileFolder, TwoReplacementsOfOneFileNeverShareTheirNewFile) {
  FileReplacement a, b;
  ASSERT_TRUE(a.Begin(In("old.txt"), 0600));
  // Both are begun before either is committed; with one shared new file, their data would mix or
  // the first Commit would carry it off.
  ASSERT_TRUE(b.Begin(In("old.txt"), 0600));
  EXPECT_TRUE(a.Write("first", 5));
  EXPECT_TRUE(b.Write("second", 6));
  EXPECT_TRUE(a.Commit());
  EXPECT_EQ(Contents(In("old.txt")), "first");
  EXPECT_TRUE(b.Commit());
  EXPECT_EQ(Contents(In("old.txt")), "second");
}

}  // namespace
}  // namespace plat
