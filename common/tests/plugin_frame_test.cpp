/*
 * Checks the life cycle that PluginFrame gives the object its factory makes: creation, repeated
 * init and deinit, and deletion. It also covers factories that yield nothing or throw, and an
 * object that refuses to start.
 */
#include "common/plugin_frame.h"

#include <new>

#include <gtest/gtest.h>

#include "testkit/fake_bus.h"
#include "testkit/recording_subscriber.h"

namespace {

using testkit::Journal;
using testkit::RecordingSubscriber;

Journal* g_journal = nullptr;

// Reads g_journal when called, so a test must set that pointer before it builds the frame.
CSubscriber* MakeRecorder() { return new RecordingSubscriber("obj", g_journal); }
CSubscriber* MakeNothing() { return nullptr; }
CSubscriber* MakeThrowing() { throw std::bad_alloc(); }

TEST(PluginFrame, ForwardsToItsObjectAndDeletesIt) {
  Journal journal;
  g_journal = &journal;
  testkit::FakeBus bus;
  {
    kf::PluginFrame frame(&MakeRecorder, "fallback");
    ASSERT_NE(frame.Object(), nullptr);
    EXPECT_STREQ(frame.GetName(), "obj");
    EXPECT_TRUE(frame.InitSubscriber(&bus));
    frame.DeInitSubscriber();
    EXPECT_TRUE(frame.InitSubscriber(&bus));  // pairs may repeat
    frame.DeInitSubscriber();
  }
  // The deletion comes last and once, when the frame's scope ends, not at a deinit.
  EXPECT_EQ(journal, (Journal{"obj:init", "obj:deinit", "obj:init", "obj:deinit", "obj:deleted"}));
  g_journal = nullptr;
}

TEST(PluginFrame, WithoutAnObjectRefusesAndAnswersTheFallbackName) {
  testkit::FakeBus bus;
  for (auto factory : {&MakeNothing, &MakeThrowing}) {
    kf::PluginFrame frame(factory, "Glimmora DLL load failed");
    EXPECT_EQ(frame.Object(), nullptr);
    EXPECT_FALSE(frame.InitSubscriber(&bus));
    // Must be harmless with no object behind the frame and after a refused init.
    frame.DeInitSubscriber();
    EXPECT_STREQ(frame.GetName(), "Glimmora DLL load failed");
  }
}

TEST(PluginFrame, ObjectThatRefusesInit) {
  testkit::FakeBus bus;
  // RefusesInit answers a reference, so its address is what the factory returns.
  kf::PluginFrame frame([]() -> CSubscriber* { return &(new RecordingSubscriber("r"))->RefusesInit(); }, "x");
  EXPECT_FALSE(frame.InitSubscriber(&bus));
}

}  // namespace
