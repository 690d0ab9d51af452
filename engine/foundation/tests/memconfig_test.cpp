/*
 * Checks how memory settings and the machine's usable memory become the sizes of the pool and
 * cache arenas, and how scratch space is handed out. Sizes in the settings are in units of 1024
 * bytes, while the functions return bytes. A test first sets the usable memory and the settings,
 * then asks for a size; Memory_resetForTesting comes between cases that change the usable memory.
 * The scratch tests rely on a strict stack order, and breaking it is a fatal fault.
 */
#include "engine/foundation/memconfig.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "engine/foundation/tests/support.h"

namespace {

using enginetest::EngineTest;
using enginetest::Settings;

class MemConfigTest : public EngineTest {};

// The result is the count of values stored, never above the capacity passed in: seven numbers
// offered to five places give 5. Both ';' and '#' start a comment.
TEST_F(MemConfigTest, SizeListsReadDecimalNumbersUpToAComment) {
  struct Case {
    const char* text;
    int count;
    std::int32_t first, last;
  } cases[] = {
      {"1000, 2000 ,3000", 3, 1000, 3000},
      {"  1000 2000", 2, 1000, 2000},
      {"1000;2000", 1, 1000, 1000},
      {"1000 # 2000", 1, 1000, 1000},
      {"1,2,3,4,5,6,7", 5, 1, 5},
      {"", 0, 0, 0},
      {"99999999999999", 1, 0x7FFFFFFF, 0x7FFFFFFF},  // clamped, never wrapped
      {"1000,,2000", 3, 1000, 2000},                  // an empty place reads as 0
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Settings()["MEM_POOL_LIST"] = c.text;
    std::int32_t v[5] = {};
    ASSERT_EQ(Memory_readSizeList(v, 5, "MEM_POOL_LIST"), c.count);
    if (c.count) {
      EXPECT_EQ(v[0], c.first);
      EXPECT_EQ(v[c.count - 1], c.last);
    }
  }
  // A negative number, a word and text trailing a number are all fatal, and the message names the
  // setting at fault.
  for (const char* bad : {"1000,-5", "abc", "10 x"}) {
    Settings()["MEM_CACHE_LIST"] = bad;
    std::int32_t v[5];
    EXPECT_FATAL(Memory_readSizeList(v, 5, "MEM_CACHE_LIST"), "Syntax error in MEM_CACHE_LIST in ini file");
  }
}

TEST_F(MemConfigTest, ListsPickTheLargestEntryWithinTheBudget) {
  // The budget is three quarters of what exceeds 2,560,000: 9,226,667 leaves 6,666,667, and so
  // 5,000,000. The second pair needs (2000 + 3000) * 1024 = 5,120,000 bytes, which is too much, so
  // the first is chosen.
  System_setUsableMemory(9226667);  // a budget of 5,000,000 bytes
  EXPECT_EQ(Memory_budget(), 5000000);
  Settings()["MEM_POOL_LIST"] = "1000,2000";
  Settings()["MEM_CACHE_LIST"] = "1000,3000";
  EXPECT_EQ(Memory_poolSize(), 1024000u);
  EXPECT_EQ(Memory_cacheSize(), 2048000u);  // max(1,024,000, 3,976,000), capped

  Memory_resetForTesting();
  System_setUsableMemory(std::int64_t{64} << 30);
  EXPECT_EQ(Memory_poolSize(), 2048000u);  // everything fits: the last entry

  Memory_resetForTesting();
  Settings()["MEM_CACHE_LIST"] = "1000";
  EXPECT_FATAL(Memory_poolSize(), "MEM_POOL_LIST and MEM_CACHE_LIST aren't equal lengths");
}

TEST_F(MemConfigTest, DefaultsAndExplicitSizes) {
  System_setUsableMemory(2000000);  // below 2,560,000: a negative budget
  EXPECT_LT(Memory_budget(), 0);
  // With no budget to share, the pool takes its default and the cache falls to its floor of
  // 768,000.
  EXPECT_EQ(Memory_poolSize(), 1536000u);
  EXPECT_EQ(Memory_cacheSize(), 768000u);

  Memory_resetForTesting();
  System_setUsableMemory(4000000);
  // (4,000,000 - 2,560,000) * 3 / 4 = 1,080,000, which is above the floor.
  EXPECT_EQ(Memory_cacheSize(), 1080000u);  // the budget itself

  Settings()["MEM_POOL"] = "2000";
  Settings()["MEM_CACHE"] = "0";
  EXPECT_EQ(Memory_poolSize(), 2048000u);
  EXPECT_EQ(Memory_cacheSize(), 0u);  // no cap and no floor: an empty arena
  Settings()["MEM_CACHE"] = "4000";
  EXPECT_EQ(Memory_cacheSize(), 4096000u);
  // figures that would overflow 32 bits are clamped to what an arena may take
  Settings()["MEM_POOL"] = "99999999999";
  Settings()["MEM_CACHE"] = "-5";
  // Out-of-range explicit sizes are not fatal: the huge one stops at the arena maximum and the
  // negative one becomes 0.
  EXPECT_EQ(Memory_poolSize(), static_cast<std::size_t>(kMemArenaMaxBytes));
  EXPECT_EQ(Memory_cacheSize(), 0u);
}

TEST_F(MemConfigTest, ScratchBuffersAreLastInFirstOut) {
  EXPECT_EQ(Scratch_available(), kScratchBytes);
  {
    ScratchBuffer a(1000);
    ScratchBuffer b(500);
    EXPECT_EQ(b.as<char>(), a.as<char>() + 1000);
    std::memset(b.address(), 'x', 500);
    void* at = b.address();
    // b lies on top of the stack, so it can grow without moving; 1000 + 2000 bytes are then in
    // use.
    b.resize(2000);
    EXPECT_EQ(b.address(), at);
    EXPECT_EQ(b.as<char>()[499], 'x');
    EXPECT_EQ(Scratch_used(), 3000u);
  }
  // C++ destroys b before a, which is the order that the scratch stack requires.
  EXPECT_EQ(Scratch_available(), kScratchBytes);
  EXPECT_ASSERTION(ScratchBuffer too(kScratchBytes + 1), "memscrat");
  Memory_init();
  EXPECT_ASSERTION(Memory_init(), "memscrat");
}

TEST_F(MemConfigTest, GivingScratchBackOutOfOrderEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Deleting a while b still lies above it breaks the order. With the test's fatal handler
  // removed, the process itself must exit with code 39.
  EXPECT_EXIT(
      {
        Diag_setFatalHandler(nullptr);
        auto* a = new ScratchBuffer(10);
        ScratchBuffer b(10);
        delete a;
      },
      ::testing::ExitedWithCode(39), "Assertion failed: line [0-9]+ in file memscrat\\.");
}

}  // namespace
