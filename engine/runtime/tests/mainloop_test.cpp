// The main loop's frame timing: how long each pass waits for the next frame.
#include "engine/runtime/mainloop.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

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

}  // namespace
