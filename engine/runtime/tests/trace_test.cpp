/*
 * Runs tracing twice, with a collection in the first run and a recorded time in the second, and
 * compares the whole log each time.
 */
#include "engine/runtime/trace.h"

#include "engine/foundation/tests/support.h"

namespace {

using enginetest::EngineTest;
using enginetest::Log;
using enginetest::ReadFile;

class TraceTest : public EngineTest {};

TEST_F(TraceTest, TracingWritesToTheChosenLog) {
  Trace_start(false);
  EXPECT_TRUE(Trace_isOn());
  Trace_write("step\n");
  MemPool::requestCollection();
  MemPool::collectGarbage();
  Trace_stop();  // nothing traced: no total line
  EXPECT_EQ(Log(),
            "Run tracing on. (#) shows prevous line's execution time in usecs\nstep\nCollecting garbage\n");
  Trace_start(true);
  // The time goes in as milliseconds and is totalled in microseconds: 2.5 becomes 2500 in the log.
  Trace_addTime(2.5);
  Trace_stop();
  Trace_write("off\n");
  EXPECT_EQ(ReadFile(MPrintLog_hostPath()),
            "Run tracing on. (#) shows prevous line's execution time in usecs\n Total time: 2500\n");
  MemPool::setTraceHook(nullptr);
}

}  // namespace
