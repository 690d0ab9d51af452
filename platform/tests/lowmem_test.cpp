#include "platform/lowmem.h"

#include <cstring>
#include <map>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace plat {
namespace {

TEST(LowArena, BlocksLieBelowTwoGiBAndRoundTripThroughCells) {
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{15}, std::size_t{16},
                           std::size_t{4096}, std::size_t{3} << 20, std::size_t{100} << 20}) {
    SCOPED_TRACE(size);
    void* p = LowAlloc(size);
    ASSERT_NE(p, nullptr);
    EXPECT_LT(reinterpret_cast<std::uintptr_t>(p), 0x80000000u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u);
    EXPECT_EQ(LowSize(p), size);
    auto* bytes = static_cast<unsigned char*>(p);
    for (std::size_t i = 0; i < size; i += 4093) EXPECT_EQ(bytes[i], 0);  // zero-filled
    if (size) std::memset(p, 0xAB, size);
    std::int32_t cell = 0;
    ASSERT_TRUE(PtrToCell(p, &cell));
    EXPECT_EQ(CellToPtr(cell), p);
    if (size > 1) {
      ASSERT_TRUE(PtrToCell(bytes + size - 1, &cell));  // an address inside the block
      EXPECT_EQ(CellToPtr(cell), bytes + size - 1);
    }
    EXPECT_TRUE(LowFree(p));
  }
}

TEST(LowArena, RefusesAddressesOutsideIt) {
  int on_stack = 0;
  std::vector<int> on_heap(4);
  std::int32_t cell = 1234;
  EXPECT_FALSE(PtrToCell(&on_stack, &cell));
  EXPECT_FALSE(PtrToCell(on_heap.data(), &cell));
  EXPECT_EQ(cell, 1234);  // untouched
  EXPECT_TRUE(PtrToCell(nullptr, &cell));
  EXPECT_EQ(cell, 0);
  EXPECT_EQ(CellToPtr(0), nullptr);
  EXPECT_FALSE(LowFree(&on_stack));
  EXPECT_TRUE(LowFree(nullptr));
}

TEST(LowArena, CheckedCellsStayInsideOneLiveBlock) {
  void* p = LowAlloc(100);
  ASSERT_NE(p, nullptr);
  std::int32_t cell = 0;
  ASSERT_TRUE(PtrToCell(p, &cell));
  struct Case {
    std::int32_t offset;
    std::size_t n;
    bool ok;
  } cases[] = {{0, 100, true}, {0, 101, false}, {50, 50, true},  {50, 51, false},
               {99, 1, true},  {100, 0, true},  {100, 1, false}, {-16, 4, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    void* q = CellToPtrChecked(cell + c.offset, c.n);
    EXPECT_EQ(q != nullptr, c.ok);
  }
  EXPECT_EQ(CellToPtrChecked(0x7FFFFFF0, 4), nullptr);
  EXPECT_EQ(CellToPtrChecked(-1, 1), nullptr);
  ASSERT_TRUE(LowFree(p));
  EXPECT_EQ(CellToPtrChecked(cell, 1), nullptr);  // freed
  EXPECT_FALSE(LowFree(p));                       // twice
}

TEST(LowArena, RandomChurnKeepsBlocksApartAndIntact) {
  std::mt19937 rng(7);
  std::map<unsigned char*, std::pair<std::size_t, unsigned char>> live;
  const auto before = GetLowArenaStats();
  for (int step = 0; step < 4000; ++step) {
    if (live.empty() || rng() % 3 != 0) {
      const std::size_t size = rng() % 3 == 0 ? rng() % 70000 : rng() % 300;
      auto* p = static_cast<unsigned char*>(LowAlloc(size));
      ASSERT_NE(p, nullptr);
      const auto fill = static_cast<unsigned char>(rng());
      std::memset(p, fill, size);
      live[p] = {size, fill};
    } else {
      auto it = live.begin();
      std::advance(it, rng() % live.size());
      for (std::size_t i = 0; i < it->second.first; ++i) ASSERT_EQ(it->first[i], it->second.second);
      ASSERT_TRUE(LowFree(it->first));
      live.erase(it);
    }
  }
  // no two live blocks overlap
  unsigned char* end = nullptr;
  for (const auto& [p, v] : live) {
    EXPECT_GE(p, end);
    end = p + v.first;
  }
  for (const auto& [p, v] : live) ASSERT_TRUE(LowFree(p));
  const auto after = GetLowArenaStats();
  EXPECT_EQ(after.blocks, before.blocks);
  EXPECT_EQ(after.used, before.used);
}

TEST(LowArena, ALargeFreedBlockGivesItsPagesBackAndComesBackZeroed) {
  constexpr std::size_t kSize = 8u << 20;
  auto* p = static_cast<unsigned char*>(LowAlloc(kSize));
  ASSERT_NE(p, nullptr);
  std::memset(p, 0xAB, kSize);  // every page resident
  const std::size_t before = GetLowArenaStats().resident_free;
  ASSERT_TRUE(LowFree(p));
  // At most the two pages it shares with free neighbours stay counted.
  EXPECT_LE(GetLowArenaStats().resident_free, before + 2 * 65536);

  auto* q = static_cast<unsigned char*>(LowAlloc(kSize));
  ASSERT_NE(q, nullptr);
  for (std::size_t i = 0; i < kSize; i += 4093) ASSERT_EQ(q[i], 0) << i;
  EXPECT_EQ(q[kSize - 1], 0);
  LowFree(q);
}

TEST(LowArena, ContainersOverTheArena) {
  std::vector<int, LowAllocator<int>> v(1000, 3);
  std::int32_t cell = 0;
  EXPECT_TRUE(PtrToCell(v.data(), &cell));
  LowBlock b(64);
  ASSERT_TRUE(b);
  EXPECT_TRUE(IsLowRange(b.get(), 64));
  LowBlock moved = std::move(b);
  EXPECT_FALSE(b);
  EXPECT_EQ(moved.size(), 64u);
  EXPECT_EQ(LowAlloc(std::size_t{3} << 30), nullptr);  // more than the arena can ever hold
}

#if defined(__SANITIZE_ADDRESS__)
#define KF_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KF_TEST_ASAN 1
#endif
#endif
#ifdef KF_TEST_ASAN
TEST(LowArenaDeathTest, OverrunsAreCaughtUnderTheSanitizer) {
  EXPECT_DEATH(
      {
        auto* p = static_cast<volatile char*>(LowAlloc(24));
        p[24] = 1;
      },
      "use-after-poison|heap-buffer-overflow");
}
#endif

}  // namespace
}  // namespace plat
