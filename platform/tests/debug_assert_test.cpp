/*
 * Checks that KF_ASSERT evaluates its condition and aborts on a false one in debug builds, and
 * does neither under NDEBUG.
 */
#include "platform/debug_assert.h"

#include <gtest/gtest.h>

namespace {

int Evaluations(int* counter) { return ++*counter; }

TEST(DebugAssert, ChecksOnlyInDebugBuilds) {
  int counter = 0;
  KF_ASSERT(Evaluations(&counter) == 1);
#ifndef NDEBUG
  EXPECT_EQ(counter, 1);
  EXPECT_DEATH(KF_ASSERT(counter == 2), "invariant failed: counter == 2");
#else
  EXPECT_EQ(counter, 0);
  KF_ASSERT(counter == 2);  // not evaluated, so no abort
#endif
}

}  // namespace
