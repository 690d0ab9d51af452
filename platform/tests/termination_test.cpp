// Requests to end the program: SIGTERM, SIGINT and SIGHUP are noted, not
// fatal; while a box's child process is watched, a request ends the
// children started since the watch began, and only those.
#include "platform/termination.h"

#include <chrono>
#include <csignal>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

pid_t SleepingChild() {
  const pid_t pid = fork();
  if (pid == 0) {
    for (;;) pause();
  }
  return pid;
}

// The child's end within a few seconds: its wait status, or -1 when it is
// still running.
int EndOf(pid_t pid) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int status = 0;
  while (std::chrono::steady_clock::now() < until) {
    const pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid) return status;
    usleep(10000);
  }
  return -1;
}

TEST(Termination, TheSignalsAreNotedNotFatal) {
  plat::InstallTerminationHandler();
  for (const int s : {SIGTERM, SIGINT, SIGHUP}) {
    plat::ClearTerminationRequest();
    EXPECT_EQ(plat::TerminationRequested(), 0);
    ASSERT_EQ(raise(s), 0);
    EXPECT_EQ(plat::TerminationRequested(), s);
  }
  plat::ClearTerminationRequest();
}

TEST(Termination, ARequestEndsTheChildrenOfAWatchedBox) {
  plat::InstallTerminationHandler();
  plat::ClearTerminationRequest();
  const pid_t before = SleepingChild();
  ASSERT_GT(before, 0);
  pid_t box = -1;
  {
    plat::ChildrenEndOnTermination watch;
    box = SleepingChild();
    ASSERT_GT(box, 0);
    usleep(20000);
    ASSERT_EQ(raise(SIGTERM), 0);
    const int status = EndOf(box);
    ASSERT_NE(status, -1) << "the box's child was left running";
    EXPECT_TRUE(WIFSIGNALED(status));
  }
  // The child that was there before the box is not the box's.
  int status = 0;
  EXPECT_EQ(waitpid(before, &status, WNOHANG), 0);
  // Without a watch a request ends no child.
  const pid_t later = SleepingChild();
  ASSERT_GT(later, 0);
  ASSERT_EQ(raise(SIGTERM), 0);
  usleep(50000);
  EXPECT_EQ(waitpid(later, &status, WNOHANG), 0);
  for (const pid_t pid : {before, later}) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  plat::ClearTerminationRequest();
}

}  // namespace
