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

// The player with two libraries that share resource ids: library 1 (the
// start library) and library 2, both with button 12 and animation 40 (a
// score showing sprite `sprite` for six frames), on the stub sprite engine.
class TwoLibraries : public ::testing::Test {
 protected:
  static std::string Library(std::int16_t x, std::uint16_t sprite) {
    testkit::DataLibSection s;
    s.Add(FourCC("BUTN"), 12, testkit::WriteRectButton(x, 100, static_cast<std::int16_t>(x + 100), 150));
    s.Add(FourCC("ANIM"), 40,
          testkit::WriteAnim({{4, 0, 0}}, 6, testkit::AnimStream().Sprite(sprite).Hold(6).Words()));
    return testkit::WriteDataLibrary(s);
  }
  void SetUp() override {
    ASSERT_TRUE(run_.orvax) << run_.error;
    run_.drive_c.WriteFile("two.lib", Library(300, 70));
    bus_ = run_.orvax->get_ap();
    sprites_.Init(bus_);
    ASSERT_TRUE(run_.orvax->init(bus_));
    host_.Init(bus_);
    ASSERT_EQ(Send(bus_, MSG_START, 640, 480, 32), 1);
    Send(bus_, MSG_RESUME);
    Frames(2);
  }
  void TearDown() override {
    host_.DeInit();
    run_.orvax->deinit();
    sprites_.DeInit();
  }
  // Idle passes over n frame periods.
  void Frames(int n) {
    for (int i = 0; i < n; ++i) {
      run_.clock.Advance(50);
      Send(bus_, MSG_IDLE);
    }
  }
  // A library request as a script makes it, carried out when it ends.
  void Request(std::int32_t id, MsgWord a, MsgWord b = 0) {
    Send(bus_, id, a, b);
    Send(bus_, MSG_SCRIPT_FINISHED);
  }

  testplug::OrvaxRun run_{"START.LIB", Library(100, 60), 1000};
  testkit::FakeHost host_{
      "[Common]\r\nFPS=20\r\nStartUp=1\r\n[Libs]\r\n1=C:\\start.lib\r\n2=C:\\two.lib\r\n[DLLs]\r\n0="
      "orvax.dll\r\n"};
  CDispatcher* bus_ = nullptr;
  testkit::StubSprites sprites_;
};

// An animation stops when the library its score came from closes, whatever
// id it was started with; the frames after it read nothing of the closed
// library, and library 1 serves its own score again.
TEST_F(TwoLibraries, ClosingALibraryStopsTheAnimationsPlayingFromIt) {
  Request(MSG_LIBRARY_OPEN, 2, 5);
  ASSERT_EQ(Send(bus_, MSG_ANIM_START, 40, 0, 0, 0), 1);  // library 2's score, the newest
  Frames(2);
  ASSERT_TRUE(sprites_.Has(70));
  Request(MSG_LIBRARY_CLOSE, 2);
  Frames(2);
  EXPECT_FALSE(sprites_.Has(70));
  EXPECT_EQ(Send(bus_, MSG_ANIM_LIST, 0, 0, 0), 0);
  ASSERT_EQ(Send(bus_, MSG_ANIM_START, 40, 0, 0, 0), 1);
  Frames(2);
  EXPECT_TRUE(sprites_.Has(60));

  // Switching to an identical library while it plays: the animation stops
  // with library 1, and library 2's copy of the score plays afresh.
  Request(MSG_LIBRARY_SWITCH, 1, 2);
  Frames(2);
  EXPECT_FALSE(sprites_.Has(60));
  EXPECT_EQ(Send(bus_, MSG_ANIM_LIST, 0, 0, 0), 0);
  ASSERT_EQ(Send(bus_, MSG_ANIM_START, 40, 0, 0, 0), 1);
  Frames(3);
  EXPECT_TRUE(sprites_.Has(70));
  EXPECT_EQ(Send(bus_, MSG_ANIM_LIST, 0, 0, 0), 1);
}

// Another library's score of the same id plays on when a library closes;
// a library closed and opened again stops what played from it,
// and its new copy of the score plays afresh.
TEST_F(TwoLibraries, ClosingALibraryLeavesOtherLibrariesScoresPlaying) {
  ASSERT_EQ(Send(bus_, MSG_ANIM_START, 40, 0, 0, 0), 1);  // library 1's score
  Frames(1);
  Request(MSG_LIBRARY_OPEN, 2, 5);
  Request(MSG_LIBRARY_CLOSE, 2);
  Frames(1);
  EXPECT_TRUE(sprites_.Has(60));
  EXPECT_EQ(Send(bus_, MSG_ANIM_LIST, 0, 0, 0), 1);
  Frames(6);  // six steps shown, ended at the seventh with its picture kept
  EXPECT_EQ(Send(bus_, MSG_ANIM_LIST, 0, 0, 0), 0);
  EXPECT_TRUE(sprites_.Has(60));

  Request(MSG_LIBRARY_OPEN, 2, 5);
  ASSERT_EQ(Send(bus_, MSG_ANIM_START, 40, 0, 0, 0), 1);  // library 2's score
  Frames(1);
  ASSERT_TRUE(sprites_.Has(70));
  Request(MSG_LIBRARY_CLOSE, 2);
  Request(MSG_LIBRARY_OPEN, 2, 5);
  Frames(2);
  EXPECT_FALSE(sprites_.Has(70));
  EXPECT_EQ(Send(bus_, MSG_ANIM_LIST, 0, 0, 0), 0);
  ASSERT_EQ(Send(bus_, MSG_ANIM_START, 40, 0, 0, 0), 1);
  Frames(2);
  EXPECT_TRUE(sprites_.Has(70));
  EXPECT_EQ(Send(bus_, MSG_ANIM_LIST, 0, 0, 0), 1);
}

// Each library's button 12 answers at its own place; closing library 2
// takes its button away and leaves library 1's.
TEST_F(TwoLibraries, ClosingALibraryRemovesItsOwnButtonsOnly) {
  Request(MSG_LIBRARY_OPEN, 2, 5);
  EXPECT_EQ(Send(bus_, MSG_BUTTON_AT_POINT, 150, 120), 12);
  EXPECT_EQ(Send(bus_, MSG_BUTTON_AT_POINT, 350, 120), 12);
  Request(MSG_LIBRARY_CLOSE, 2);
  EXPECT_EQ(Send(bus_, MSG_BUTTON_AT_POINT, 150, 120), 12);
  EXPECT_EQ(Send(bus_, MSG_BUTTON_AT_POINT, 350, 120), 0);
  // Closed again in the other order.
  Request(MSG_LIBRARY_OPEN, 2, 5);
  Request(MSG_LIBRARY_CLOSE, 1);
  EXPECT_EQ(Send(bus_, MSG_BUTTON_AT_POINT, 150, 120), 0);
  EXPECT_EQ(Send(bus_, MSG_BUTTON_AT_POINT, 350, 120), 12);
}

}  // namespace
