// The player library as the main program runs it: loaded by file name, bound
// with GetAP and InitSubscriber, started with a book.ini that names real
// plug-ins, run on the fake clock and shut down with DeInitSubscriber.
#include <filesystem>

#include <gtest/gtest.h>

#include "common/msgids.h"
#include "platform/clock.h"
#include "platform/dynlib.h"
#include "platform/winpath.h"
#include "player/tests/plugin_loading.h"
#include "testkit/datalib_writer.h"
#include "testkit/fake_host.h"
#include "testkit/fake_script.h"
#include "testkit/recording_subscriber.h"
#include "testkit/tempdir.h"

namespace {

using testkit::Journal;
using testkit::RecordingSubscriber;

template <class... W>
MsgWord Send(CDispatcher* bus, std::int32_t id, W... words) {
  MessageBuf<sizeof...(W)> m(id, static_cast<MsgWord>(words)...);
  return bus->Send(&m);
}

TEST(PlayerRun, StartsRunsTimersQuitsAndShutsDownInOrder) {
  testkit::DataLibSection section;
  section.Add(FourCC("DTAB"), 1, "x");
  testplug::OrvaxRun run("START.LIB", testkit::WriteDataLibrary(section), 20000);
  ASSERT_TRUE(run.orvax) << run.error;
  plat::FakeClock& clock = run.clock;
  auto init = run.orvax->init;
  auto deinit = run.orvax->deinit;
  CDispatcher* bus = run.orvax->get_ap();

  Journal journal;
  RecordingSubscriber life("life");
  life.Subscribes(testplug::kEvent).Subscribes(testkit::kFakeScriptLife);
  life.Does(
      [&](RecordingSubscriber&, MessageRecord* m, MsgWord*) { journal.push_back(m->PtrArg<const char>(0)); });
  life.Init(bus);
  RecordingSubscriber lifecycle("bus", &journal);
  lifecycle.Subscribes(MSG_MODULES_READY).Subscribes(MSG_SHUTDOWN).Init(bus);
  RecordingSubscriber frames("frames");
  frames.Subscribes(MSG_TICK).Subscribes(MSG_TIMER).Subscribes(testkit::kFakeScriptRan).Init(bus);

  ASSERT_TRUE(init(bus));
  journal.clear();
  testkit::FakeHost host(
      "[Common]\r\nFPS=20\r\nSaveDir=C:\\Save\\Kids\r\n[Libs]\r\n1=C:\\start.lib\r\n"
      "[DLLs]\r\n0=C:\\CRAYVON\\orvax.dll\r\n1=C:\\CRAYVON\\TestPlug_Good.dll\r\n2=C:\\CRAYVON\\TestKit_"
      "Script.dll\r\n");
  host.Init(bus);

  ASSERT_EQ(Send(bus, MSG_START, 640, 480, 32), 1);
  EXPECT_EQ(journal, (Journal{"good:init", "script:init", "bus:44004"}));
  EXPECT_TRUE(std::filesystem::is_directory(run.drive_c.Path() / "Save" / "Kids"));

  EXPECT_EQ(Send(bus, MSG_IDLE), 0);  // not resumed yet
  Send(bus, MSG_RESUME);
  Send(bus, MSG_TIMER_START, 2, 3, 0);          // every 30 ms, no script
  Send(bus, MSG_TIMER_START_ONCE, 5, 4, 1234);  // once after 40 ms, script 1234
  for (int i = 0; i < 20; ++i) {                // 20000 .. 20095
    EXPECT_EQ(Send(bus, MSG_IDLE), 1);
    clock.Advance(5);
  }
  int frame_ticks = 0, timers = 0;
  std::vector<MsgWord> script_run;
  for (const auto& r : frames.Log()) {
    if (r.id == MSG_TICK && r.args[0] == 1) ++frame_ticks;
    if (r.id == MSG_TIMER) {
      ++timers;
      EXPECT_EQ(r.args[0], 2);
    }
    if (r.id == testkit::kFakeScriptRan) script_run = r.args;
  }
  EXPECT_EQ(frame_ticks, 1);  // at 20000; the next is due at 20100
  EXPECT_EQ(timers, 3);       // at 20030, 20060, 20090
  EXPECT_EQ(script_run, (std::vector<MsgWord>{1234, MSG_TIMER, 5}));

  Send(bus, MSG_QUIT_REQUEST);
  Send(bus, MSG_IDLE);
  EXPECT_EQ(host.QuitRequests(), 1);

  // The host leaves the bus first, then unloads the player.
  host.DeInit();
  journal.clear();
  deinit();
  EXPECT_EQ(journal,
            (Journal{"bus:44005", "good:deinit", "good:deleted", "script:deinit", "script:deleted"}));
  EXPECT_FALSE(testplug::IsLoaded("testplug_good.dll"));
  EXPECT_FALSE(testplug::IsLoaded(testkit::kFakeScriptLibrary));
  EXPECT_EQ(Send(bus, MSG_START, 640, 480, 32), 0);  // nobody listens any more

  frames.DeInit();
  lifecycle.DeInit();
  life.DeInit();
}

// The start library named in book.ini is opened on MSG_START through the
// program's drive map, its resources are served through the bus, and it is
// closed again at shutdown.
TEST(PlayerRun, ServesTheStartLibraryThroughTheBus) {
  testkit::DataLibSection section;
  section.Add(FourCC("STR "), 7, std::string("\x05\x00hello", 7));
  section.Add(FourCC("DTAB"), 9, "table bytes");
  testplug::OrvaxRun run("Book/Data/START.LIB", testkit::WriteDataLibrary(section), 1000);
  ASSERT_TRUE(run.orvax) << run.error;
  plat::FakeClock& clock = run.clock;
  auto init = run.orvax->init;
  auto deinit = run.orvax->deinit;
  CDispatcher* bus = run.orvax->get_ap();

  RecordingSubscriber notices("notices");
  notices.Subscribes(MSG_RESOURCE_LOADED).Subscribes(MSG_RESOURCE_UNLOADED).Init(bus);
  ASSERT_TRUE(init(bus));
  testkit::FakeHost host(
      "[Common]\r\nFPS=20\r\nStartUp=1\r\n[Libs]\r\n1=C:\\book\\data\\start.lib\r\n[DLLs]\r\n0=orvax."
      "dll\r\n");
  host.Init(bus);
  ASSERT_EQ(Send(bus, MSG_START, 640, 480, 32), 1);
  Send(bus, MSG_RESUME);
  for (int i = 0; i < 5; ++i) {
    Send(bus, MSG_IDLE);
    clock.Advance(50);
  }

  const auto* text = static_cast<const char*>(bus->GetResource(9, FourCC("DTAB")));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text, 11), "table bytes");
  EXPECT_EQ(bus->GetResourceSize(9, FourCC("DTAB")), 11u);
  bus->ReleaseResource(9, FourCC("DTAB"));
  EXPECT_EQ(bus->GetResource(8, FourCC("DTAB")), nullptr);
  EXPECT_EQ(Send(bus, MSG_RESOURCE_FIND, 7, static_cast<MsgWord>(FourCC("STR "))) != 0, true);
  Send(bus, MSG_RESOURCE_RELEASE, 7, static_cast<MsgWord>(FourCC("STR ")));

  host.DeInit();
  notices.ClearLog();
  deinit();
  int unloaded = 0;
  for (const auto& r : notices.Log()) unloaded += r.id == MSG_RESOURCE_UNLOADED;
  EXPECT_GE(unloaded, 2);  // the library closed at shutdown and said so
  EXPECT_EQ(bus->GetResource(9, FourCC("DTAB")), nullptr);
  notices.DeInit();
}

}  // namespace
