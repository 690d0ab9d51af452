#include "platform/regular_file.h"

#include <atomic>
#include <ios>
#include <string>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testkit/tempdir.h"

namespace plat {
namespace {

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
  constexpr int kCannot = 77;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::umount2("/proc", MNT_DETACH) != 0)
      _exit(kCannot);
    if (::access("/proc/self/status", F_OK) == 0) _exit(kCannot);
    ::umask(027);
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
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0) {
      ++made;
      wrong += (st.st_mode & 0777) != 0640;
    }
    if (fd >= 0) ::close(fd);
    ::unlink(file.c_str());
  }
  stop = true;
  asker.join();
  EXPECT_EQ(made, 2000);
  EXPECT_EQ(wrong, 0) << "files created while the mode was asked for";
  EXPECT_EQ(asked_wrong, 0);
}

}  // namespace
}  // namespace plat
