#include "engine/foundation/profiler.h"

#include "engine/foundation/tests/support.h"
#include "platform/clock.h"

namespace {

using enginetest::EngineTest;

class ProfilerTest : public EngineTest {};

TEST_F(ProfilerTest, ProfilerSectionsNestAndAccumulate) {
  plat::FakeClock clock(500);
  plat::ScopedClock scoped(clock);
  EXPECT_FALSE(Profile_isOn());
  ProfileSection* outer = Profile_BeginSection("outer");
  EXPECT_TRUE(Profile_isOn());
  for (int i = 0; i < 2; ++i) {
    ProfileSection* inner = Profile_BeginSection("inner");
    clock.Advance(3);
    Profile_EndSection(inner);
  }
  ProfileSection* open = Profile_BeginSection("left open");
  clock.Advance(4);
  Profile_EndSection(outer);  // ends the open one first
  EXPECT_FALSE(open->active);
  EXPECT_EQ(open->count, 1);
  EXPECT_EQ(open->total, 4u);
  ASSERT_EQ(outer->children.size(), 2u);
  EXPECT_EQ(outer->children[0]->count, 2);
  EXPECT_EQ(outer->children[0]->total, 6u);
  EXPECT_EQ(outer->total, 10u);
  EXPECT_FALSE(Profile_isOn());
  EXPECT_EQ(Profile_topSection(), nullptr);
  Profile_EndSection(outer);  // no longer active: nothing changes
  EXPECT_EQ(outer->count, 1);
  CalibrateProfiler();
  EXPECT_FALSE(Profile_isOn());
}

}  // namespace
