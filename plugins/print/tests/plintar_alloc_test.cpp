// The printing plug-in, loaded by the player's subscriber manager, when memory
// runs out: a job that fails answers 0, leaves neither the printed file nor a
// half-written one behind and gives the printer back, and the next job
// prints. A program of its own: it replaces the allocation functions.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/msgids.h"
#include "player/message_bus.h"
#include "player/subscriber_manager.h"
#include "testkit/failing_allocator.h"
#include "testkit/recording_subscriber.h"
#include "testkit/tempdir.h"
#include "testkit/trace_capture.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> FilesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

bool IsPdf(const fs::path& file) {
  std::string head(5, '\0');
  std::ifstream(file, std::ios::binary).read(head.data(), 5);
  return head == "%PDF-";
}

TEST(PlintarAllocation, AFailedJobLeavesNoFileAndTheNextJobPrints) {
  testkit::TempDir dir;
  const fs::path pdf = dir.Path() / "out.pdf";
  testkit::ScopedEnv file("KF_PRINT_FILE", pdf.c_str());
  CMessageBus bus;
  CSubscriberManager manager;
  ASSERT_TRUE(manager.Init(&bus));
  MessageBuf<2> load(MSG_SUBSCRIBER_LOAD_DLL, PtrWord("plintar.dll"), PtrWord("PlayView"));
  ASSERT_EQ(bus.Send(&load), 1);
  testkit::RecordingSubscriber scripts("scripts");
  scripts.Subscribes(MSG_PRINT_PAGE).Subscribes(MSG_PRINT_ERROR).Answers(0);  // one page
  scripts.Init(&bus);
  auto print = [&] {
    MessageBuf<1> job(MSG_PRINT, 1);
    return bus.Send(&job);
  };

  testkit::TraceCapture capture(plat::kTraceErrors);
  MsgWord answer = 0;
  int stopped = 0;
  const int attempts = testkit::SweepAllocationFailures(
      [&](int) { answer = print(); },
      [&](int k, bool failed) {
        SCOPED_TRACE(k);
        if (capture.Stopped(MSG_PRINT, "Printing extension failed to load")) {
          ++stopped;
          EXPECT_EQ(answer, 0);
          EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::string>{}) << "nothing left behind";
        }
        if (!failed) {
          EXPECT_EQ(answer, 1);
          EXPECT_TRUE(IsPdf(pdf));
        }
        // The printer was given back: the next job prints.
        fs::remove(pdf);
        EXPECT_EQ(print(), 1);
        EXPECT_TRUE(IsPdf(pdf));
        fs::remove(pdf);
        capture.Clear();
      });
  EXPECT_GT(attempts, 0);
  EXPECT_GT(stopped, 0);

  scripts.DeInit();
  manager.DeInit();
}

}  // namespace
