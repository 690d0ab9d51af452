// The sound plug-in, loaded by the player's subscriber manager, when memory
// runs out while it starts: a load that fails answers 0 and leaves nothing
// behind (no subscription, no sound driver), so that unloading and loading
// again gives a working plug-in. A program of its own: it replaces the
// allocation functions.
#include <cstdint>

#include <gtest/gtest.h>

#include "common/msgids.h"
#include "player/message_bus.h"
#include "player/subscriber_manager.h"
#include "testkit/failing_allocator.h"

namespace {

MsgWord Load(CMessageBus& bus) {
  MessageBuf<2> load(MSG_SUBSCRIBER_LOAD_DLL, PtrWord("tolvane.dll"), PtrWord("PlayView"));
  return bus.Send(&load);
}

void Unload(CMessageBus& bus) {
  MessageBuf<1> unload(MSG_SUBSCRIBER_UNLOAD_OWNER, PtrWord("PlayView"));
  bus.Send(&unload);
}

MsgWord Driver(CMessageBus& bus) {
  MessageBuf<1> ask(MSG_SOUND_GET_DRIVER, 2);
  return bus.Send(&ask);
}

TEST(TolvaneAllocation, AFailedStartLeavesNothingAndTheNextLoadWorks) {
  CMessageBus bus;
  CSubscriberManager manager;
  ASSERT_TRUE(manager.Init(&bus));

  MsgWord answer = 0;
  int refused = 0;
  const int attempts = testkit::SweepAllocationFailures(
      [&](int) { answer = Load(bus); },
      [&](int k, bool failed) {
        SCOPED_TRACE(k);
        if (answer == 0) {
          ++refused;
          EXPECT_EQ(Driver(bus), 0) << "a plug-in that did not start answers nothing";
        }
        if (!failed) {
          EXPECT_EQ(answer, 1);
          EXPECT_NE(Driver(bus), 0);
        }
        Unload(bus);
        EXPECT_EQ(Driver(bus), 0);
        // And it starts again.
        EXPECT_EQ(Load(bus), 1);
        EXPECT_NE(Driver(bus), 0);
        Unload(bus);
      });
  EXPECT_GT(attempts, 0);
  EXPECT_GT(refused, 0);

  manager.DeInit();
}

}  // namespace
