/*
 * Checks the runtime's error reports, profiler, run tracing and memory figure, mostly by comparing
 * whole texts and exact numbers. What the engine writes gathers in Log() until ClearLog() is
 * called, so each comparison covers just what came since. Tracing goes either to that log or to a
 * file on the host, depending on how it was started. Profiler totals are exact because a fake
 * clock supplies the time.
 */
#include <string>

#include "engine/foundation/tests/support.h"
#include "engine/runtime/errors.h"
#include "engine/runtime/profiler.h"
#include "engine/runtime/trace.h"
#include "platform/clock.h"

namespace {

using enginetest::ClearLog;
using enginetest::EngineTest;
using enginetest::Log;
using enginetest::ReadFile;

class RuntimeTest : public EngineTest {};

TEST_F(RuntimeTest, ErrorReportsGoToTheLogAndEndInTheFatalBox) {
  EXPECT_FATAL(Errors_Fatal("Can't open the program"), "Can't open the program");
  // the report, then the fatal path's own line
  EXPECT_EQ(Log(), "\n\nCan't open the program\n\n\nCan't open the program\n");
  ClearLog();
  EXPECT_FATAL(Errors_FatalWithDetail("No such file:", "A.PAC"), "No such file: A.PAC");
  EXPECT_EQ(Log(), "\n\nNo such file: A.PAC\n\n\nNo such file: A.PAC\n");
  ClearLog();
  // Passing the pending message itself puts its text in the log once, where the literals above
  // appear twice.
  Engine_setCurrentMessage("must be a list");
  EXPECT_FATAL(Errors_Fatal(Engine_currentMessage), "must be a list");
  EXPECT_EQ(Log(), "\n\nmust be a list\n\n\n");
  EXPECT_EQ(boxes_.Boxes().size(), 3u);
}

TEST_F(RuntimeTest, ProfilerSectionsNestAndAccumulate) {
  // Time moves only through Advance, so each total is the sum of the steps taken while a section
  // was open.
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
  // The second "inner" adds to the first one's record: 2 runs, 2 * 3 = 6, and with the 4 of the
  // other child the outer total is 10.
  EXPECT_EQ(outer->children[0]->count, 2);
  EXPECT_EQ(outer->children[0]->total, 6u);
  EXPECT_EQ(outer->total, 10u);
  EXPECT_FALSE(Profile_isOn());
  EXPECT_EQ(Profile_topSection(), nullptr);
  Profile_EndSection(outer);  // no longer active: nothing changes
  EXPECT_EQ(outer->count, 1);
  calibrateProfiler();
  EXPECT_FALSE(Profile_isOn());
}

TEST_F(RuntimeTest, TracingWritesToTheChosenLog) {
  Trace_start(false);
  EXPECT_TRUE(Trace_isOn());
  Trace_write("step\n");
  MemPool::requestCollection();
  MemPool::collectGarbage();
  Trace_stop();  // nothing traced: no total line
  EXPECT_EQ(Log(),
            "Run tracing on. (#) shows prevous line's execution time in usecs\nstep\nCollecting garbage\n");
  Trace_start(true);
  // The total is written a thousand times larger than the time added: 2.5 gives 2500.
  Trace_addTime(2.5);
  Trace_stop();
  Trace_write("off\n");
  EXPECT_EQ(ReadFile(MPrintLog_hostPath()),
            "Run tracing on. (#) shows prevous line's execution time in usecs\n Total time: 2500\n");
  MemPool::setTraceHook(nullptr);
}

TEST_F(RuntimeTest, UsableMemoryIsAskedOnce) {
  const std::int64_t m = System_UsableMemory();
  EXPECT_GT(m, 0);
  System_setUsableMemory(1234);
  EXPECT_EQ(System_UsableMemory(), 1234);
}

}  // namespace
