/*
 * Checks that the system clock advances, and that a fake clock replaces the program's clock within
 * a scope.
 */
#include "platform/clock.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace plat {
namespace {

TEST(Clock, SystemClockMovesForward) {
  SystemClock c;
  const std::uint32_t a = c.Millis();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::uint32_t b = c.Millis();
  EXPECT_GE(ElapsedMs(a, b), 15u);
  EXPECT_LT(ElapsedMs(a, b), 5000u);
}

TEST(Clock, FakeClockWrapsAndReplacesTheProgramClock) {
  FakeClock fake(0xFFFFFFF0u);
  {
    ScopedClock scope(fake);
    EXPECT_EQ(TimeGetTime(), 0xFFFFFFF0u);
    // 0xFFFFFFF0 + 0x20 passes 32 bits and leaves 0x10, yet the elapsed time must still be 0x20.
    fake.Advance(0x20);
    EXPECT_EQ(TimeGetTime(), 0x10u);
    EXPECT_EQ(ElapsedMs(0xFFFFFFF0u, TimeGetTime()), 0x20u);
  }
  EXPECT_NE(&CurrentClock(), static_cast<Clock*>(&fake));
}

}  // namespace
}  // namespace plat
