#include "engine/foundation/profiler.h"

#include <algorithm>
#include <string>
#include <vector>

#include "engine/foundation/mempool.h"
#include "engine/foundation/tests/support.h"
#include "platform/clock.h"
#include "testkit/small_stack.h"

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

TEST_F(ProfilerTest, TheReportListsSectionsDepthFirstWithTheirFigures) {
  plat::FakeClock clock(500);
  plat::ScopedClock scoped(clock);
  ProfileSection* outer = Profile_BeginSection("outer");
  ProfileSection* idle = Profile_BeginSection("idle");
  Profile_EndSection(idle);
  for (int i = 0; i < 2; ++i) {
    ProfileSection* inner = Profile_BeginSection("inner");
    clock.Advance(3 + std::uint32_t(i));
    Profile_EndSection(inner);
  }
  clock.Advance(3);
  Profile_EndSection(outer);
  EXPECT_EQ(Profile_ReportText(outer),
            "call  max   # of      Duration          Title\n"
            "proc  run   times      in ms\n"
            "---- ----- ------  -------------       -------\n"
            "  10     1      1             10             outer\n"
            "         1      1     .            0 ( 0%)       idle\n"
            "   4     2      2     .            7 (70%)       inner\n"
            "(Total profiling overhead = 0 ms)\n");
  EXPECT_EQ(Profile_LineText(idle->parent->children[1].get()),
            "     ltncy      4 max       2 times              7 (70%)       inner\n");
  // one call: "time" and three blanks
  EXPECT_EQ(Profile_LineText(idle),
            "     ltncy      0 max       1 time                 0 ( 0%)       idle\n");
  // a section that never ran shows the header and the overhead alone
  ProfileSection unused;
  EXPECT_EQ(Profile_ReportText(&unused),
            "call  max   # of      Duration          Title\n"
            "proc  run   times      in ms\n"
            "---- ----- ------  -------------       -------\n"
            "(Total profiling overhead = 0 ms)\n");
}

// Sections nested far deeper than the stack could follow are ended,
// reported and freed all the same.
TEST_F(ProfilerTest, DeeplyNestedSectionsNeedNoDeepStack) {
  plat::FakeClock clock(500);
  plat::ScopedClock scoped(clock);
  constexpr int kDepth = 3000;
  std::vector<ProfileSection*> open;
  for (int i = 0; i < kDepth; ++i) open.push_back(Profile_BeginSection("s"));
  Profile_EndSection(open.front());  // ends every one, innermost first
  EXPECT_FALSE(Profile_isOn());
  EXPECT_TRUE(std::none_of(open.begin(), open.end(), [](const ProfileSection* s) { return s->active; }));
  std::string report;
  ASSERT_TRUE(testkit::RunOnSmallStack(96 << 10, [&] { report = Profile_ReportText(open.front()); }));
  // three header lines, a line for each level, the overhead line
  EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 3 + kDepth + 1);
  std::string deepest = "         1      1  ";
  for (int i = 1; i < kDepth; ++i) deepest += "   .";
  deepest += "            0             s\n(Total profiling overhead = 0 ms)\n";
  ASSERT_GE(report.size(), deepest.size());
  EXPECT_EQ(report.substr(report.size() - deepest.size()), deepest);
  ASSERT_TRUE(testkit::RunOnSmallStack(96 << 10, [] { Profile_resetForTesting(); }));
}

TEST_F(ProfilerTest, TheCollectorsStepIsProfiledOnlyWhileProfiling) {
  MemPool::requestCollection();
  for (int i = 0; i < 4; ++i) MemPool::collectGarbage();
  EXPECT_FALSE(Profile_isOn());
  ProfileSection* outer = Profile_BeginSection("frame");
  MemPool::requestCollection();
  MemPool::collectGarbage();
  Profile_EndSection(outer);
  std::vector<std::string> titles;
  for (const auto& c : outer->children) titles.push_back(c->title + " " + std::to_string(c->count));
  EXPECT_EQ(titles, (std::vector<std::string>{"Checking for garbage 1", "Collecting garbage 1"}));
}

// A script's section values hold their tree: a section ended twice counts
// once; a section begun inside another outlives the outer one's value; an
// engine section keeps its tree until it ends; the tree goes with the last
// hold.
TEST_F(ProfilerTest, HeldSectionsGoWithTheirLastHold) {
  plat::FakeClock clock(500);
  plat::ScopedClock scoped(clock);
  const std::size_t trees = Profile_treeCount();
  // ended twice, held by two values
  ProfileSection* a = Profile_BeginHeldSection("a");
  Profile_HoldSection(a);
  Profile_StopSection(a);
  Profile_StopSection(a);
  EXPECT_FALSE(Profile_isOn());
  EXPECT_EQ(a->count, 1);
  Profile_ReleaseSection(a);
  EXPECT_EQ(Profile_treeCount(), trees + 1);
  Profile_ReleaseSection(a);
  EXPECT_EQ(Profile_treeCount(), trees);
  // a child begun while on outlives the root's value
  ProfileSection* r = Profile_BeginHeldSection("r");
  ProfileSection* c = Profile_BeginHeldSection("c");
  ProfileSection* e = Profile_BeginSection("engine");
  Profile_ReleaseSection(r);  // the outer value goes while both run
  EXPECT_FALSE(Profile_isOn());
  EXPECT_FALSE(c->active);
  EXPECT_EQ(Profile_treeCount(), trees + 1);
  Profile_EndSection(e);
  EXPECT_EQ(Profile_treeCount(), trees + 1);
  EXPECT_NE(Profile_ReportText(c).find(" c\n"), std::string::npos);
  Profile_ReleaseSection(c);
  EXPECT_EQ(Profile_treeCount(), trees);
  // a value whose tree is current when it goes (an engine section of it runs)
  ProfileSection* r2 = Profile_BeginHeldSection("r2");
  ProfileSection* c2 = Profile_BeginHeldSection("c2");
  Profile_StopSection(c2);
  ProfileSection* e2 = Profile_BeginSection("engine");
  Profile_ReleaseSection(c2);
  Profile_StopSection(r2);
  EXPECT_FALSE(Profile_isOn());
  Profile_EndSection(e2);
  Profile_ReleaseSection(r2);
  EXPECT_EQ(Profile_treeCount(), trees);
}

}  // namespace
