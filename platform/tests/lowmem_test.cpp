#include "platform/lowmem.h"

#include <algorithm>
#include <cstdint>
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

// Where blocks go depends on the blocks live at the time, not on the order
// in which earlier blocks came back: scripts keep addresses of arena blocks
// in their memory and reach neighbouring blocks through them, so two runs
// of one script must meet the same layout however the run between them
// ended.
TEST(LowArena, TheSameAllocationsGetTheSameAddressesWhateverWasFreedBefore) {
  struct Case {
    unsigned seed;
    std::size_t max_size;  // sizes drawn up to this
  } cases[] = {{1, 64}, {2, 600}, {3, 9000}, {4, 200000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seed);
    std::mt19937 rng(c.seed);
    std::vector<std::size_t> sizes(300);
    for (auto& n : sizes) n = rng() % (c.max_size + 1);
    // Allocates `sizes` in turn, freeing every third block again at once,
    // and answers the addresses; the blocks stay live.
    auto run = [&](std::vector<void*>* live) {
      std::vector<std::uintptr_t> at;
      for (std::size_t i = 0; i < sizes.size(); ++i) {
        void* p = LowAlloc(sizes[i]);
        EXPECT_NE(p, nullptr);
        at.push_back(reinterpret_cast<std::uintptr_t>(p));
        if (i % 3 == 2) {
          LowFree(p);
        } else {
          live->push_back(p);
        }
      }
      return at;
    };
    auto free_all = [&](std::vector<void*>* live, unsigned order) {
      if (order == 1) std::reverse(live->begin(), live->end());
      if (order == 2) std::shuffle(live->begin(), live->end(), rng);
      for (void* p : *live) EXPECT_TRUE(LowFree(p));
      live->clear();
    };
    std::vector<void*> live;
    const auto first = run(&live);
    free_all(&live, 2);
    for (unsigned order = 0; order < 3; ++order) {
      SCOPED_TRACE(order);
      // Other work in between, of other sizes, given back in its own order.
      std::vector<void*> other;
      for (int i = 0; i < 200; ++i) other.push_back(LowAlloc(rng() % 3000 + 1));
      free_all(&other, 2);
      EXPECT_EQ(run(&live), first);
      free_all(&live, order);
    }
  }
}

// The size and containment queries beside a plain model of the live blocks,
// over churn that reuses freed slots of every size class: every probe near
// a block answers as the model does.
TEST(LowArena, QueriesAgreeWithAModelOfTheLiveBlocks) {
  std::mt19937 rng(11);
  std::map<std::uintptr_t, std::size_t> live;  // start -> size asked for
  auto model_in_block = [&](std::uintptr_t a, std::size_t n) {
    auto it = live.upper_bound(a);
    if (it == live.begin()) return false;
    --it;
    return a - it->first <= it->second && n <= it->second - (a - it->first);
  };
  std::vector<std::uintptr_t> freed;
  for (int step = 0; step < 6000; ++step) {
    if (live.empty() || rng() % 2 == 0) {
      const std::size_t size = rng() % 4 == 0 ? rng() % 20000 : rng() % 700;
      auto* p = static_cast<unsigned char*>(LowAlloc(size));
      ASSERT_NE(p, nullptr);
      for (std::size_t i = 0; i < size; i += 61) ASSERT_EQ(p[i], 0);
      if (size) p[size - 1] = 0xEE;
      live[reinterpret_cast<std::uintptr_t>(p)] = size;
    } else {
      auto it = live.begin();
      std::advance(it, rng() % live.size());
      freed.push_back(it->first);
      ASSERT_TRUE(LowFree(reinterpret_cast<void*>(it->first)));
      live.erase(it);
    }
    // probes: around a live block and around a block freed earlier
    std::vector<std::uintptr_t> starts = {freed.empty() ? 0 : freed[rng() % freed.size()]};
    if (!live.empty()) {
      auto it = live.begin();
      std::advance(it, rng() % live.size());
      starts.push_back(it->first);
    }
    for (std::uintptr_t start : starts) {
      if (!start) continue;
      const auto in_model = live.find(start);
      EXPECT_EQ(LowSize(reinterpret_cast<void*>(start)), in_model == live.end() ? 0 : in_model->second);
      for (std::ptrdiff_t delta : {-32, -16, -1, 0, 1, 15, 16, 100, 700, 5000}) {
        const std::uintptr_t a = start + static_cast<std::uintptr_t>(delta);
        for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{4}, std::size_t{600}}) {
          ASSERT_EQ(IsLowRange(reinterpret_cast<void*>(a), n), model_in_block(a, n))
              << "step " << step << " delta " << delta << " n " << n;
        }
      }
      // Freeing a freed block is refused.
      if (in_model == live.end()) {
        EXPECT_FALSE(LowFree(reinterpret_cast<void*>(start)));
      }
    }
  }
  for (const auto& [p, n] : live) EXPECT_TRUE(LowFree(reinterpret_cast<void*>(p)));
}

TEST(LowArena, ALargeFreedBlockGivesItsPagesBackAndComesBackZeroed) {
  constexpr std::size_t kSize = 8u << 20;
  auto* p = static_cast<unsigned char*>(LowAlloc(kSize));
  ASSERT_NE(p, nullptr);
  std::memset(p, 0xAB, kSize);  // every page resident
  const LowArenaStats before = GetLowArenaStats();
  ASSERT_TRUE(LowFree(p));
  // At most the two pages it shares with live neighbours stay counted
  // (large pages: the system's huge pages where it has them).
  EXPECT_LE(GetLowArenaStats().resident_free,
            before.resident_free + 2 * std::max<std::size_t>(65536, before.large_page));

  auto* q = static_cast<unsigned char*>(LowAlloc(kSize));
  ASSERT_NE(q, nullptr);
  for (std::size_t i = 0; i < kSize; i += 4093) ASSERT_EQ(q[i], 0) << i;
  EXPECT_EQ(q[kSize - 1], 0);
  LowFree(q);
}

// A block that grows step by step (each step a larger block, the contents
// copied over, the smaller one freed) keeps the pages of the step before
// while the live large blocks hold as many bytes; when they are freed too,
// every page goes back.
TEST(LowArena, AGrowingBlockKeepsThePagesOfTheStepBeforeUntilAllIsFree) {
  constexpr std::size_t kMiB = 1u << 20;
  auto* small = static_cast<unsigned char*>(LowAlloc(8 * kMiB));
  ASSERT_NE(small, nullptr);
  std::memset(small, 0xAB, 8 * kMiB);
  auto* large = static_cast<unsigned char*>(LowAlloc(12 * kMiB));
  ASSERT_NE(large, nullptr);
  std::memset(large, 0xAB, 12 * kMiB);
  const std::size_t before = GetLowArenaStats().resident_free;
  ASSERT_TRUE(LowFree(small));
  EXPECT_GE(GetLowArenaStats().resident_free, before + 7 * kMiB);
  ASSERT_TRUE(LowFree(large));
  EXPECT_LE(GetLowArenaStats().resident_free,
            before + 2 * std::max<std::size_t>(65536, GetLowArenaStats().large_page));
  // What comes back there reads as zero.
  auto* again = static_cast<unsigned char*>(LowAlloc(20 * kMiB));
  ASSERT_NE(again, nullptr);
  for (std::size_t i = 0; i < 20 * kMiB; i += 4093) ASSERT_EQ(again[i], 0) << i;
  LowFree(again);
}

// A freed block gives back the pages it shares with free neighbours, whole
// pages of the size its region uses (a huge page is taken back only
// whole), and never one that holds bytes of a live block.
TEST(LowArena, AFreedBlockGivesBackThePagesItSharesWithFreeNeighboursOnly) {
  constexpr std::size_t kSide = 100000;
  constexpr std::size_t kMiddle = (6u << 20) + 4000;
  for (const bool lower_live : {false, true}) {
    for (const bool upper_live : {false, true}) {
      SCOPED_TRACE(testing::Message() << "lower live " << lower_live << ", upper live " << upper_live);
      auto* lower = static_cast<unsigned char*>(LowAlloc(kSide));
      auto* middle = static_cast<unsigned char*>(LowAlloc(kMiddle));
      auto* upper = static_cast<unsigned char*>(LowAlloc(kSide));
      ASSERT_TRUE(lower && middle && upper);
      std::memset(lower, 0x41, kSide);
      std::memset(middle, 0x42, kMiddle);
      std::memset(upper, 0x43, kSide);
      // freed neighbours keep their pages: they are under 4 MiB
      if (!lower_live) {
        ASSERT_TRUE(LowFree(lower));
      }
      if (!upper_live) {
        ASSERT_TRUE(LowFree(upper));
      }
      const LowArenaStats before = GetLowArenaStats();
      ASSERT_TRUE(LowFree(middle));
      const std::size_t live_sides = (lower_live ? 1 : 0) + (upper_live ? 1 : 0);
      EXPECT_LE(GetLowArenaStats().resident_free, before.resident_free + live_sides * before.large_page);
      if (lower_live) {
        EXPECT_EQ(std::count(lower, lower + kSide, 0x41), static_cast<std::ptrdiff_t>(kSide));
        ASSERT_TRUE(LowFree(lower));
      }
      if (upper_live) {
        EXPECT_EQ(std::count(upper, upper + kSide, 0x43), static_cast<std::ptrdiff_t>(kSide));
        ASSERT_TRUE(LowFree(upper));
      }
    }
  }
}

// A block for overwriting keeps what earlier blocks left; one asked for
// the usual way after it is zero-filled again.
TEST(LowArena, BlocksForOverwriteSkipOnlyTheZeroFill) {
  for (std::size_t size : {std::size_t{48}, std::size_t{5000}, std::size_t{100000}}) {
    SCOPED_TRACE(size);
    void* first = LowAlloc(size);
    ASSERT_NE(first, nullptr);
    std::memset(first, 0x5A, size);
    ASSERT_TRUE(LowFree(first));
    LowBlock b = LowBlock::ForOverwrite(size);
    ASSERT_TRUE(b);
    EXPECT_EQ(b.get(), first);  // the same place: nothing else changed
    EXPECT_EQ(b.size(), size);
    EXPECT_EQ(LowSize(b.get()), size);
    EXPECT_TRUE(IsLowRange(b.get(), size));
    EXPECT_FALSE(IsLowRange(b.get(), size + 1));
    EXPECT_EQ(b.As<unsigned char>()[size - 1], 0x5A);
    b = LowBlock();
    // Zeroed from the middle: the first half is left for the caller.
    auto* half = static_cast<unsigned char*>(LowAllocZeroedFrom(size, size / 2));
    ASSERT_EQ(half, first);
    EXPECT_EQ(half[size / 2 - 1], 0x5A);
    for (std::size_t i = size / 2; i < size; i += 97) ASSERT_EQ(half[i], 0) << i;
    EXPECT_EQ(half[size - 1], 0);
    std::memset(half, 0x5A, size);
    ASSERT_TRUE(LowFree(half));
    auto* again = static_cast<unsigned char*>(LowAlloc(size));
    ASSERT_EQ(again, first);
    for (std::size_t i = 0; i < size; i += 97) ASSERT_EQ(again[i], 0) << i;
    LowFree(again);
  }
}

// Blocks are zeroed only where memory was handed out before: whatever size
// takes a place after another, what it reads is zero, inside the old block
// and past it.
TEST(LowArena, ReusedPlacesComeBackZeroedWhateverTookThemBefore) {
  struct Case {
    std::size_t first, second;
  };
  const Case cases[] = {
      {48, 48},         {48, 4000},       {4000, 48},           {8000, 8192},       {100000, 300000},
      {300000, 100000}, {100000, 100000}, {5u << 20, 6u << 20}, {6u << 20, 100000}, {100000, 6u << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << " then " << c.second);
    auto* p = static_cast<unsigned char*>(LowAlloc(c.first));
    ASSERT_NE(p, nullptr);
    std::memset(p, 0xC3, c.first);
    ASSERT_TRUE(LowFree(p));
    auto* q = static_cast<unsigned char*>(LowAlloc(c.second));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(std::count(q, q + c.second, 0), static_cast<std::ptrdiff_t>(c.second));
    std::memset(q, 0x3C, c.second);
    ASSERT_TRUE(LowFree(q));
  }
}

// Neighbours that gave their pages back join into one free block; a block
// taken over both, and over the partial pages between them, reads as zero.
TEST(LowArena, ABlockOverFreedNeighboursComesBackZeroed) {
  for (bool lower_first : {true, false}) {
    SCOPED_TRACE(lower_first);
    constexpr std::size_t kEach = (5u << 20) + 100;
    auto* a = static_cast<unsigned char*>(LowAlloc(kEach));
    auto* b = static_cast<unsigned char*>(LowAlloc(kEach));
    auto* small = static_cast<unsigned char*>(LowAlloc(100000));
    ASSERT_TRUE(a && b && small);
    std::memset(a, 0x77, kEach);
    std::memset(b, 0x88, kEach);
    std::memset(small, 0x99, 100000);
    ASSERT_TRUE(LowFree(lower_first ? a : b));
    ASSERT_TRUE(LowFree(lower_first ? b : a));
    ASSERT_TRUE(LowFree(small));
    const std::size_t whole = 2 * kEach + 100000;
    auto* q = static_cast<unsigned char*>(LowAlloc(whole));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(std::count(q, q + whole, 0), static_cast<std::ptrdiff_t>(whole));
    std::memset(q, 0x11, whole);
    ASSERT_TRUE(LowFree(q));
  }
}

// Blocks asked for as lowest lie below every other block, those made before
// them and after, small and large; they are zero-filled, found and
// converted like the others; no other block is carved from their area.
TEST(LowArena, LowestBlocksLieBelowAllOthers) {
  const std::size_t kSizes[] = {16, 100, 8000, 8192, 8193, 20000, std::size_t{1} << 20};
  std::vector<void*> others;
  for (std::size_t size : kSizes) others.push_back(LowAlloc(size));
  std::vector<void*> lowest;
  for (std::size_t size : kSizes) {
    SCOPED_TRACE(size);
    auto* p = static_cast<unsigned char*>(LowAllocLowest(size));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::count(p, p + size, 0), static_cast<std::ptrdiff_t>(size));
    std::memset(p, 0x5A, size);
    EXPECT_EQ(LowSize(p), size);
    EXPECT_TRUE(IsLowRange(p, size));
    std::int32_t cell = 0;
    ASSERT_TRUE(PtrToCell(p + size - 1, &cell));
    EXPECT_EQ(CellToPtrChecked(cell, 1), p + size - 1);
    lowest.push_back(p);
  }
  for (std::size_t size : kSizes) others.push_back(LowAlloc(size));
  // Large ordinary blocks while the area has room left: they go elsewhere.
  for (int i = 0; i < 3; ++i) others.push_back(LowAlloc(std::size_t{20} << 20));
  std::uintptr_t lowest_end = 0, others_start = UINTPTR_MAX;
  for (std::size_t i = 0; i < lowest.size(); ++i)
    lowest_end = std::max(lowest_end, reinterpret_cast<std::uintptr_t>(lowest[i]) + kSizes[i]);
  for (void* p : others) {
    ASSERT_NE(p, nullptr);
    others_start = std::min(others_start, reinterpret_cast<std::uintptr_t>(p));
  }
  EXPECT_LT(lowest_end, others_start);
  for (void* p : lowest) EXPECT_TRUE(LowFree(p));
  // Its place comes back zeroed; a request larger than the area fails.
  auto* again = static_cast<unsigned char*>(LowAllocLowest(20000));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(std::count(again, again + 20000, 0), 20000);
  EXPECT_LT(reinterpret_cast<std::uintptr_t>(again), others_start);
  EXPECT_EQ(LowAllocLowest(std::size_t{512} << 20), nullptr);
  EXPECT_TRUE(LowFree(again));
  for (void* p : others) EXPECT_TRUE(LowFree(p));
  LowBlock block = LowBlock::Lowest(64);
  EXPECT_EQ(block.size(), 64u);
  EXPECT_TRUE(IsLowRange(block.get(), 64));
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
