// The library as the player loads it: by file name, through its exports, on
// the real bus.
#include <string>

#include <gtest/gtest.h>

#include "common/msgids.h"
#include "platform/dynlib.h"
#include "player/message_bus.h"
#include "testkit/fake_screen_host.h"
#include "testkit/sprite_pictures.h"

namespace {

TEST(TesselPlugin, LoadsNamesItselfAndFillsTheScreenThroughTheRealBus) {
  std::string error;
  auto lib = plat::DynLib::Open("tessel.dll", &error);
  ASSERT_TRUE(lib) << error;
  auto init = lib->FindFunction<bool (*)(CDispatcher*)>("InitSubscriber");
  auto deinit = lib->FindFunction<void (*)()>("DeInitSubscriber");
  auto name = lib->FindFunction<const char* (*)()>("GetName");
  ASSERT_TRUE(init && deinit && name);
  EXPECT_EQ(std::string(name()), "Tesseline");
  // This mangled C++ method name must not resolve, unlike the three entry points looked up above.
  EXPECT_EQ(lib->Find("_ZN17CSpriteSubscriber11RenderFrameEv"), nullptr);

  CMessageBus bus;
  testkit::FakeScreenHost host(16, 8);
  host.Init(&bus);
  // Counted after the host is set up, so the 42 below are the entries that init adds, and deinit
  // must bring the count back to exactly this.
  const std::size_t host_entries = bus.EntryCount();
  ASSERT_TRUE(init(&bus));
  EXPECT_EQ(bus.EntryCount(), host_entries + 42);

  MessageBuf<4> colour(MSG_SET_FILL_COLOR, 1, 2, 3, 255);
  bus.Send(&colour);
  MessageBuf<4> all(MSG_INVALIDATE_SCREEN, 0, 0, 0, 0);
  bus.Send(&all);
  MessageBuf<0> render(MSG_RENDER);
  bus.Send(&render);
  // The colour words 1, 2, 3, 255 arrive as 0xFF010203, the last one in the top byte; opposite
  // corners of the 16 by 8 screen show that the fill reaches both.
  EXPECT_EQ(host.Pixel(0, 0), 0xFF010203u);
  EXPECT_EQ(host.Pixel(15, 7), 0xFF010203u);
  ASSERT_EQ(host.Frames().size(), 1u);
  EXPECT_EQ(host.Frames()[0].rects, (std::vector<IntRect>{{0, 0, 16, 8}}));

  deinit();
  EXPECT_EQ(bus.EntryCount(), host_entries);
  host.DeInit();
}

}  // namespace
