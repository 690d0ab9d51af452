/*
 * Checks that the usable memory figure is positive by default and that a value set by hand
 * replaces it.
 */
#include "engine/foundation/system.h"

#include "engine/foundation/tests/support.h"

namespace {

using enginetest::EngineTest;

class SystemTest : public EngineTest {};

TEST_F(SystemTest, UsableMemoryIsAskedOnce) {
  const std::int64_t m = System_UsableMemory();
  EXPECT_GT(m, 0);
  System_setUsableMemory(1234);
  EXPECT_EQ(System_UsableMemory(), 1234);
}

}  // namespace
