// The low-address arena when the program's memory runs out: freeing never
// needs memory, and a block that cannot be booked answers null with the
// arena as it was. A program of its own: it replaces the allocation
// functions.
#include <algorithm>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "platform/lowmem.h"
#include "testkit/failing_allocator.h"

namespace plat {
namespace {

using testkit::FailingAllocator;

TEST(LowArenaAllocation, FreeingNeedsNoMemoryAndARefusedBlockLeavesTheArenaAsItWas) {
  const LowArenaStats initial = GetLowArenaStats();
  {
    // Opening the lowest area books it as free: refused, it stays shut.
    testkit::ScopedAllocationFailure none_left(0, FailingAllocator::kAll);
    EXPECT_EQ(LowAllocLowest(64), nullptr);
    EXPECT_EQ(GetLowArenaStats().reserved, initial.reserved);
  }
  std::vector<void*> blocks;
  for (std::size_t size : {100u, 5000u, 16u, 70000u, 1u, 300u}) blocks.push_back(LowAlloc(size));
  for (std::size_t size : {64u, 9000u}) blocks.push_back(LowAllocLowest(size));
  for (void* b : blocks) ASSERT_NE(b, nullptr);
  const LowArenaStats before = GetLowArenaStats();

  {
    testkit::ScopedAllocationFailure none_left(0, FailingAllocator::kAll);
    // Splitting a free block books its rest: refused, nothing changes.
    EXPECT_EQ(LowAlloc(64), nullptr);
    EXPECT_EQ(LowAllocLowest(64), nullptr);
    EXPECT_EQ(GetLowArenaStats().used, before.used);
    // Every block goes back, in an order that merges neighbours both ways.
    for (std::size_t i : {1u, 3u, 7u, 2u, 0u, 5u, 6u, 4u}) EXPECT_TRUE(LowFree(blocks[i]));
    EXPECT_GT(FailingAllocator::Refused(), 0);
  }
  EXPECT_EQ(GetLowArenaStats().used, initial.used);
  EXPECT_EQ(GetLowArenaStats().blocks, initial.blocks);
  // The arena works on: blocks are handed out zeroed and kept apart.
  void* a = LowAlloc(100);
  void* b = LowAlloc(100);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a, b);
  EXPECT_EQ(static_cast<unsigned char*>(a)[99], 0);
  std::memset(a, 0xAB, 100);
  EXPECT_EQ(static_cast<unsigned char*>(b)[0], 0);
  EXPECT_TRUE(IsLowRange(a, 100));
  EXPECT_FALSE(IsLowRange(a, 101));
  void* lowest = LowAllocLowest(100);
  ASSERT_NE(lowest, nullptr);
  EXPECT_LT(lowest, std::min(a, b));
  EXPECT_TRUE(LowFree(lowest));
  EXPECT_TRUE(LowFree(a));
  EXPECT_TRUE(LowFree(b));
}

}  // namespace
}  // namespace plat
