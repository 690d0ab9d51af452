// The main loop's frame timing: how long each pass waits for the next frame.
#include "engine/runtime/mainloop.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock.h"

namespace {

std::vector<int>& Waits() {
  static std::vector<int> waits;
  return waits;
}

class FrameTimingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Waits().clear();
    MainLoop_hooks() = MainLoopHooks{};
    MainLoop_hooks().waitForFrame = [](int ms) { Waits().push_back(ms); };
    MainLoop_setFramePeriod(kMainLoopFramePeriodMs);
  }
  void TearDown() override {
    MainLoop_hooks() = MainLoopHooks{};
    MainLoop_setFramePeriod(kMainLoopFramePeriodMs);
  }
};

// Passes ending at these clock readings wait for the rest of their frame
// (one period after the frame the last wait was for); a pass that is late
// waits not at all, and one far behind starts the schedule again instead of
// racing to catch up. The counter may wrap and
// may even go back without a wait ever exceeding one period.
TEST_F(FrameTimingTest, EachPassWaitsForTheRestOfItsFrame) {
  struct Step {
    std::uint32_t now;
    int wait;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const std::uint32_t top = 0xFFFFFFF8u;
  const Case cases[] = {
      {"on time", {{1000, 16}, {1016, 16}, {1032, 16}}},
      {"input ended a wait early: the next pass waits a whole period", {{1000, 16}, {1005, 16}, {1020, 16}}},
      {"a little late", {{1000, 16}, {1040, 0}, {1044, 4}}},
      {"far behind", {{1000, 16}, {1100, 0}, {1101, 15}}},
      {"the clock wraps", {{top, 16}, {top + 16u, 16}, {top + 33u, 15}}},
      {"the clock goes back", {{5000, 16}, {100, 16}, {116, 16}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MainLoop_setFramePeriod(kMainLoopFramePeriodMs);
    for (const Step& s : c.steps) {
      Waits().clear();
      EXPECT_EQ(MainLoop_WaitForFrame(s.now), s.wait) << s.now;
      EXPECT_EQ(Waits(), s.wait > 0 ? std::vector<int>{s.wait} : std::vector<int>{}) << s.now;
    }
  }
  // no period: never a wait
  MainLoop_setFramePeriod(0);
  Waits().clear();
  EXPECT_EQ(MainLoop_WaitForFrame(0), 0);
  EXPECT_EQ(MainLoop_WaitForFrame(1), 0);
  EXPECT_TRUE(Waits().empty());
}

// A frame that showed nothing new lets the next one run at once, and the
// wait after it covers both periods; at most three frames run so, a frame
// that showed something waits as before, and a time said to be due (in this
// frame or an earlier one) at or before the tick the next frame would have
// had keeps that frame in its place. The frames keep their count: the waits
// still end on the 16 ms ticks.
TEST_F(FrameTimingTest, QuietFramesRunTogetherUntilSomethingIsDue) {
  struct Step {
    std::uint32_t now;
    bool quiet;
    int wait;
    std::int64_t due = -1;  // said during the frame (-1: nothing)
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"three quiet frames to a wait",
       {{1000, false, 16},
        {1017, true, 0},
        {1018, true, 0},
        {1019, true, 45},
        {1064, true, 0},
        {1065, true, 0},
        {1066, true, 46}}},
      {"a frame that showed something waits for its tick",
       {{1000, false, 16}, {1017, true, 0}, {1018, false, 30}, {1048, false, 16}}},
      {"due before the frame after next: each frame in its place",
       {{1000, false, 16}, {1017, true, 15, 1032}, {1032, true, 0, 1064}, {1033, true, 31, 1064}}},
      {"due after it: the frame runs at once",
       {{1000, false, 16}, {1017, true, 0, 1033}, {1018, true, 30, 1048}}},
      {"a time said once holds until it comes", {{1000, false, 16, 1040}, {1017, true, 0}, {1018, true, 30}}},
      {"said as come already (sounds playing): every tick",
       {{1000, false, 16}, {1017, true, 15, 1017}, {1032, true, 0}}},
      {"a late quiet frame runs the next as late ones do",
       {{1000, false, 16}, {1040, true, 0}, {1041, true, 0}}},
      {"the clock goes back after frames at once", {{5000, false, 16}, {5017, true, 0}, {100, false, 16}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MainLoop_setFramePeriod(kMainLoopFramePeriodMs);
    for (const Step& s : c.steps) {
      Waits().clear();
      if (s.due >= 0) plat::NoteDueAt(static_cast<std::uint32_t>(s.due));
      EXPECT_EQ(MainLoop_WaitForFrame(s.now, s.quiet), s.wait) << s.now;
      EXPECT_EQ(Waits(), s.wait > 0 ? std::vector<int>{s.wait} : std::vector<int>{}) << s.now;
    }
  }
}

// The earliest of the times said is the one kept, across the clock's wrap,
// and it is forgotten once asked for.
TEST(DueTimes, TheEarliestIsKeptUntilAsked) {
  std::uint32_t due = 0;
  plat::TakeDue(&due);
  EXPECT_FALSE(plat::TakeDue(&due));
  plat::NoteDueAt(500);
  plat::NoteDueAt(300);
  plat::NoteDueAt(400);
  ASSERT_TRUE(plat::TakeDue(&due));
  EXPECT_EQ(due, 300u);
  EXPECT_FALSE(plat::TakeDue(&due));
  plat::NoteDueAt(5);
  plat::NoteDueAt(0xFFFFFFF0u);  // just before the wrap: the earlier one
  ASSERT_TRUE(plat::TakeDue(&due));
  EXPECT_EQ(due, 0xFFFFFFF0u);
}

}  // namespace
