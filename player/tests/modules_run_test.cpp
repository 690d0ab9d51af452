// The built-in modules inside the player library as the main program runs
// it: a start library with a button, a table and an animation, the stub
// sprite engine on the bus, a click that reaches scripts with the button
// under the pointer, a table read and an animation played by the frames.
#include <gtest/gtest.h>

#include "common/msgids.h"
#include "platform/clock.h"
#include "platform/dynlib.h"
#include "platform/winpath.h"
#include "player/tests/plugin_loading.h"
#include "testkit/datalib_writer.h"
#include "testkit/fake_host.h"
#include "testkit/player_resources.h"
#include "testkit/player_stubs.h"
#include "testkit/recording_subscriber.h"
#include "testkit/tempdir.h"

namespace {

template <class... W>
MsgWord Send(CDispatcher* bus, std::int32_t id, W... words) {
  MessageBuf<sizeof...(W)> m(id, static_cast<MsgWord>(words)...);
  return bus->Send(&m);
}

TEST(ModulesRun, ClickTableAndAnimationThroughThePlayer) {
  testkit::DataLibSection section;
  section.Add(FourCC("BUTN"), 12, testkit::WriteRectButton(100, 100, 200, 150));
  section.Add(FourCC("DTAB"), 3, testkit::WriteDataTable(2, 1, {17, 19}));
  section.Add(FourCC("ANIM"), 4,
              testkit::WriteAnim({{4, 0, 0}}, 2, testkit::AnimStream().Sprite(60, 1, 2).Hold(1).Words()));
  testplug::OrvaxRun run("START.LIB", testkit::WriteDataLibrary(section), 1000);
  ASSERT_TRUE(run.orvax) << run.error;
  plat::FakeClock& clock = run.clock;
  auto init = run.orvax->init;
  auto deinit = run.orvax->deinit;
  CDispatcher* bus = run.orvax->get_ap();

  testkit::StubSprites sprites;
  sprites.Init(bus);
  testkit::RecordingSubscriber scripts("scripts");
  scripts.Subscribes(MSG_MOUSE_LEFT_DOWN).Subscribes(MSG_ANIM_ENDED).Subscribes(MSG_BUTTON_ENTER).Init(bus);
  ASSERT_TRUE(init(bus));
  testkit::FakeHost host(
      "[Common]\r\nFPS=20\r\nStartUp=1\r\n[Libs]\r\n1=C:\\start.lib\r\n[DLLs]\r\n0=orvax.dll\r\n");
  host.Init(bus);
  ASSERT_EQ(Send(bus, MSG_START, 640, 480, 32), 1);
  Send(bus, MSG_RESUME);
  Send(bus, MSG_IDLE);  // the first frame

  Send(bus, MSG_INPUT_MOUSE_MOVE, 150, 120);
  Send(bus, MSG_INPUT_LBUTTON_DOWN, 150, 120);
  Send(bus, MSG_INPUT_LBUTTON_DOWN, 50, 50);
  std::vector<std::vector<MsgWord>> clicks, enters;
  for (const auto& r : scripts.Log()) {
    if (r.id == MSG_MOUSE_LEFT_DOWN) clicks.push_back(r.args);
    if (r.id == MSG_BUTTON_ENTER) enters.push_back(r.args);
  }
  EXPECT_EQ(clicks, (std::vector<std::vector<MsgWord>>{{12, 0}, {0, 0}}));
  EXPECT_EQ(enters, (std::vector<std::vector<MsgWord>>{{12}}));

  EXPECT_EQ(Send(bus, MSG_TABLE_CELL, 3, 1, 0), 19);

  ASSERT_EQ(Send(bus, MSG_ANIM_START, 4, 10, 10, 0), 1);
  for (int i = 0; i < 4; ++i) {
    clock.Advance(50);
    Send(bus, MSG_IDLE);
  }
  EXPECT_TRUE(sprites.Has(60));
  EXPECT_EQ(sprites.Sprites().at(60).x, 11);
  int ended = 0;
  for (const auto& r : scripts.Log()) ended += r.id == MSG_ANIM_ENDED;
  EXPECT_EQ(ended, 1);

  host.DeInit();
  deinit();
  EXPECT_EQ(Send(bus, MSG_TABLE_CELL, 3, 1, 0), 0);  // the modules are gone
  scripts.DeInit();
  sprites.DeInit();
}

}  // namespace
