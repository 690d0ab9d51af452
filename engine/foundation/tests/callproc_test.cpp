/*
 * Exercises the table of procedures that Callproc_runAll calls in slot order, together with the
 * timing sections and the Timer it works with. The small procedures push a word into one shared
 * list, so a test can compare the exact order of calls over one or more passes. Their return value
 * decides whether they stay: 1 keeps the slot, 0 gives it up. The profiling and timer tests
 * replace the clock with a fake one, which makes the expected times exact.
 */
#include <string>
#include <vector>

#include "engine/foundation/tests/support.h"
#include "platform/clock.h"

namespace {

using enginetest::EngineTest;

// The list is static and outlives each test, so SetUp has to clear it.
std::vector<std::string>& Calls() {
  static std::vector<std::string> calls;
  return calls;
}

class CallprocTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    Calls().clear();
  }
};

int KeepA() {
  Calls().push_back("a");
  return 1;
}
int OnceB() {
  Calls().push_back("b");
  return 0;
}
int KeepC() {
  Calls().push_back("c");
  return 1;
}
int AddsC() {
  Calls().push_back("adds c");
  Callproc_add(&KeepC, nullptr);
  return 1;
}
int RemovesA() {
  Calls().push_back("removes a");
  Callproc_remove(&KeepA);
  return 1;
}
int RemovesItself();
int RemovesItself() {
  Calls().push_back("self");
  Callproc_remove(&RemovesItself);
  return 1;
}

TEST_F(CallprocTest, RunsInSlotOrderAndDropsThoseThatAnswerZero) {
  Callproc_add(&KeepA, "A");
  Callproc_add(&OnceB, nullptr);
  Callproc_add(&KeepA, "other name");
  EXPECT_EQ(Callproc_count(), 2);
  Callproc_runAll();
  Callproc_runAll();
  EXPECT_EQ(Calls(), (std::vector<std::string>{"a", "b", "a"}));
  // OnceB answered 0 in the first pass and is already out of the table, so there is nothing to
  // remove and the answer is 0.
  EXPECT_EQ(Callproc_remove(&OnceB), 0);
  EXPECT_EQ(Callproc_remove(&KeepA), 1);
  EXPECT_EQ(Callproc_count(), 0);
  // an emptied slot is taken by the next procedure
  Callproc_add(&KeepC, nullptr);
  Callproc_add(&KeepA, nullptr);
  Callproc_runAll();
  EXPECT_EQ(Calls().back(), "a");
}

TEST_F(CallprocTest, ProceduresMayChangeTheTableWhileItRuns) {
  Callproc_add(&AddsC, nullptr);
  Callproc_add(&RemovesA, nullptr);
  Callproc_add(&KeepA, nullptr);
  Callproc_add(&RemovesItself, nullptr);
  Callproc_runAll();
  // c went into a later slot and ran in the same pass; a was taken out first
  EXPECT_EQ(Calls(), (std::vector<std::string>{"adds c", "removes a", "self", "c"}));
  Calls().clear();
  Callproc_runAll();
  EXPECT_EQ(Calls(), (std::vector<std::string>{"adds c", "removes a", "c"}));
}

int P0() { return 1; }
int P1() { return 1; }
int P2() { return 1; }
int P3() { return 1; }
int P4() { return 1; }
int P5() { return 1; }
int P6() { return 1; }
int P7() { return 1; }
int P8() { return 1; }
int P9() { return 1; }
int P10() { return 1; }

TEST_F(CallprocTest, AnEleventhProcedureIsAnAssertion) {
  // These ten distinct procedures fill the table. Adding P3 again takes no slot, which leaves P10
  // as the first one without room.
  for (Callproc_Proc p : {P0, P1, P2, P3, P4, P5, P6, P7, P8, P9}) Callproc_add(p, nullptr);
  Callproc_add(&P3, nullptr);  // already there
  EXPECT_ASSERTION(Callproc_add(&P10, nullptr), "callproc");
}

plat::FakeClock* g_clock = nullptr;
// The procedure moves the fake clock itself, so its running time is exactly 7.
int Slow() {
  g_clock->Advance(7);
  return 1;
}
int Quick() {
  g_clock->Advance(2);
  return 1;
}

TEST_F(CallprocTest, WhileProfilingTheRunAndNamedProceduresAreTimed) {
  plat::FakeClock clock(1000);
  plat::ScopedClock scoped(clock);
  g_clock = &clock;
  Callproc_add(&Slow, "Slow one");
  Callproc_add(&Quick, nullptr);
  Callproc_runAll();  // profiling off: no sections
  EXPECT_EQ(Profile_topSection(), nullptr);
  ProfileSection* top = Profile_BeginSection("frame");
  Callproc_runAll();
  Callproc_runAll();
  Profile_EndSection(top);
  ASSERT_EQ(top->children.size(), 1u);
  ProfileSection* all = top->children[0].get();
  EXPECT_EQ(all->title, "Callproc");
  EXPECT_EQ(all->count, 2);
  // Two passes of 7 + 2 make 18. Quick has no name and so gets no section of its own, but its 2
  // per pass still count in the parent, while "Slow one" holds 2 * 7 = 14.
  EXPECT_EQ(all->total, 18u);
  ASSERT_EQ(all->children.size(), 1u);
  EXPECT_EQ(all->children[0]->title, "Slow one");
  EXPECT_EQ(all->children[0]->total, 14u);
  EXPECT_EQ(all->children[0]->max, 7u);
  EXPECT_EQ(top->total, 18u);
}

TEST_F(CallprocTest, TimersCountMillisecondsAcrossTheWrap) {
  plat::FakeClock clock(0xFFFFFFF0u);
  plat::ScopedClock scoped(clock);
  Timer t;
  // 0xFFFFFFF0 + 0x30 wraps to 0x20. The elapsed time still comes out as 0x30, while restart
  // answers the new start time, 0x20, and not the time that went by.
  clock.Advance(0x30);
  EXPECT_EQ(t.elapsed(), 0x30u);
  EXPECT_EQ(t.restart(), 0x20u);
  clock.Advance(5);
  EXPECT_EQ(t.elapsed(), 5u);
  EXPECT_EQ(Timer_now(), 0x25u);
  EXPECT_EQ(Timer_ticksPerSecond(), 1000u);
  Timer* held = new Timer;
  EXPECT_TRUE(MemPool::contains(held));
  EXPECT_EQ(held->start(), 0x25u);
  delete held;
  MemPool::check();
}

}  // namespace
