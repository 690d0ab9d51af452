// The sprite engine, loaded as the player loads it, when memory runs out: a
// sprite whose placing fails is not there, the message answers 0, the
// picture's reference is given back, and the next placing works.
// A program of its own: it replaces the allocation functions.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/msgids.h"
#include "player/message_bus.h"
#include "testkit/failing_allocator.h"
#include "testkit/fake_screen_host.h"
#include "testkit/loaded_plugin.h"
#include "testkit/low_resources.h"
#include "testkit/sprite_pictures.h"
#include "testkit/trace_capture.h"

namespace {

constexpr std::int32_t kPicture = 7;

MsgWord Place(CMessageBus& bus) {
  // {id, sub-id, level, pivot x, pivot y, x, y, scale}
  MessageBuf<8> m(MSG_SPRITE_FROM_BMAP_SCALED, kPicture, 0, 3, 0, 0, 2, 1, FloatWord(100.0f));
  return bus.Send(&m);
}

MsgWord Send2(CMessageBus& bus, std::int32_t id, MsgWord a, MsgWord b) {
  MessageBuf<2> m(id, a, b);
  return bus.Send(&m);
}

MsgWord SpriteCount(CMessageBus& bus) {
  MessageBuf<4> m(MSG_SPRITE_ENUM, 0, 0, 0, 0);
  return bus.Send(&m);
}

TEST(TesselAllocation, APlacingThatFailsLeavesNoSpriteAnswersZeroAndTheNextWorks) {
  CMessageBus bus;
  testkit::LowResources resources;
  bus.SetResourceProvider(&resources);
  resources.Add(kPicture, FourCC("BMAP"),
                testkit::BuildArgbBmap(3, 2, std::vector<std::uint32_t>(6, 0xFF102030u)));
  testkit::FakeScreenHost host(16, 8);
  host.Init(&bus);

  std::string error;
  auto plugin = testkit::LoadedPlugin::Open("tessel.dll", &error);
  ASSERT_TRUE(plugin) << error;
  ASSERT_TRUE(plugin->init(&bus));
  // One placing first, so that the arena has its books for the picture and
  // the refusals below reach the sprite engine's own allocations.
  ASSERT_EQ(Place(bus), 1);
  Send2(bus, MSG_SPRITE_REMOVE, kPicture, 0);
  const MsgWord sprites = SpriteCount(bus);

  testkit::TraceCapture capture(plat::kTraceErrors);
  MsgWord answer = 0;
  int stopped = 0;
  const int attempts =
      testkit::SweepAllocationFailures([&](int) { answer = Place(bus); },
                                       [&](int k, bool failed) {
                                         SCOPED_TRACE(k);
                                         if (capture.Stopped(MSG_SPRITE_FROM_BMAP_SCALED, "Tesseline")) {
                                           ++stopped;
                                           EXPECT_EQ(answer, 0);
                                         }
                                         if (!failed) {
                                           EXPECT_EQ(answer, 1);
                                         }
                                         // A stopped handler answers 0 and leaves no sprite; a picture that
                                         // could not be decoded, for want of memory too, answers 1 as a
                                         // sprite made does, and leaves none either.
                                         const bool found = Send2(bus, MSG_SPRITE_FIND, kPicture, 0) != 0;
                                         if (answer == 0) {
                                           EXPECT_FALSE(found);
                                         }
                                         if (!failed) {
                                           EXPECT_TRUE(found);
                                         }
                                         EXPECT_EQ(SpriteCount(bus), sprites + (found ? 1 : 0));
                                         EXPECT_EQ(resources.References(), 0);
                                         // And it places again.
                                         Send2(bus, MSG_SPRITE_REMOVE, kPicture, 0);
                                         EXPECT_EQ(Place(bus), 1);
                                         EXPECT_NE(Send2(bus, MSG_SPRITE_FIND, kPicture, 0), 0);
                                         Send2(bus, MSG_SPRITE_REMOVE, kPicture, 0);
                                         EXPECT_EQ(SpriteCount(bus), sprites);
                                         capture.Clear();
                                       });
  EXPECT_GT(attempts, 0);
  EXPECT_GT(stopped, 0);

  plugin->deinit();
  host.DeInit();
}

}  // namespace
