// The library as the player loads it: by file name, through its exports, on
// the real bus, choosing its printer as it does for the product.
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "common/msgids.h"
#include "platform/dynlib.h"
#include "player/message_bus.h"
#include "testkit/recording_subscriber.h"
#include "testkit/tempdir.h"

namespace {

// The three pointers lead into the library held by lib, so they are good only while that library
// stays open.
struct Plugin {
  std::unique_ptr<plat::DynLib> lib;
  bool (*init)(CDispatcher*) = nullptr;
  void (*deinit)() = nullptr;
  const char* (*name)() = nullptr;
};

Plugin Load() {
  Plugin p;
  std::string error;
  p.lib = plat::DynLib::Open("plintar.dll", &error);
  EXPECT_TRUE(p.lib) << error;
  // Returning here leaves every function pointer null, and the ASSERT_TRUE at the top of each test
  // then stops it before a null call.
  if (!p.lib) return p;
  p.init = p.lib->FindFunction<bool (*)(CDispatcher*)>("InitSubscriber");
  p.deinit = p.lib->FindFunction<void (*)()>("DeInitSubscriber");
  p.name = p.lib->FindFunction<const char* (*)()>("GetName");
  return p;
}

// The scripts are on the bus only for the length of the job; their log is read after this returns.
// The result is the answer to MSG_PRINT, not to the page.
MsgWord PrintOnePage(CMessageBus& bus, testkit::RecordingSubscriber& scripts) {
  scripts.Init(&bus);
  MessageBuf<1> job(MSG_PRINT, 1);
  const MsgWord answer = bus.Send(&job);
  scripts.DeInit();
  return answer;
}

TEST(PlintarPlugin, LoadsNamesItselfAndPrintsToTheFileItIsGiven) {
  Plugin p = Load();
  ASSERT_TRUE(p.init && p.deinit && p.name);
  EXPECT_STREQ(p.name(), "Printing extension failed to load");

  testkit::TempDir dir;
  const auto pdf = dir.Path() / "out.pdf";
  testkit::ScopedEnv file("KF_PRINT_FILE", pdf.c_str());
  CMessageBus bus;
  ASSERT_TRUE(p.init(&bus));
  testkit::RecordingSubscriber scripts("scripts");
  scripts.Subscribes(MSG_PRINT_PAGE).Subscribes(MSG_PRINT_ERROR).Answers(0);
  EXPECT_EQ(PrintOnePage(bus, scripts), 1);
  // An exact match, so it also shows that no MSG_PRINT_ERROR was sent.
  EXPECT_EQ(scripts.Ids(), std::vector<std::int32_t>{MSG_PRINT_PAGE});
  std::string head(5, '\0');
  std::ifstream(pdf, std::ios::binary).read(head.data(), 5);
  EXPECT_EQ(head, "%PDF-");
  // The bus is declared after p and so is destroyed first; the extension has to let go of it while
  // it still exists.
  p.deinit();
}

TEST(PlintarPlugin, WithoutAPrintServerThereIsNoPrinter) {
  Plugin p = Load();
  ASSERT_TRUE(p.init && p.deinit);
  // Nothing listens on port 1: the default printer cannot be found, and
  // asking does not wait.
  testkit::ScopedEnv server("CUPS_SERVER", "127.0.0.1:1");
  testkit::ScopedEnv no_file("KF_PRINT_FILE", "");
  CMessageBus bus;
  ASSERT_TRUE(p.init(&bus));
  testkit::RecordingSubscriber scripts("scripts");
  scripts.Subscribes(MSG_PRINT_PAGE).Subscribes(MSG_PRINT_ERROR).Answers(0);
  EXPECT_EQ(PrintOnePage(bus, scripts), 0);
  ASSERT_EQ(scripts.Log().size(), 1u);
  EXPECT_EQ(scripts.Log()[0].id, MSG_PRINT_ERROR);
  // Code 1 is the error for a printer that cannot be had. It comes before any page is announced,
  // so it is the only message logged.
  EXPECT_EQ(scripts.Log()[0].args, std::vector<MsgWord>{1});
  p.deinit();
}

}  // namespace
