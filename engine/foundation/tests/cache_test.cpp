#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/foundation/memcache.h"
#include "engine/foundation/tests/support.h"
#include "platform/lowmem.h"

namespace {

using enginetest::ClearLog;
using enginetest::EngineTest;
using enginetest::Log;

void Fill(MemCacheHandle& h, std::size_t n, std::uint32_t seed) {
  auto* p = h.lockAs<std::uint8_t>();
  ASSERT_NE(p, nullptr);
  std::uint32_t x = seed;
  for (std::size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    p[i] = static_cast<std::uint8_t>(x >> 16);
  }
}

// True when the first n bytes still hold what Fill wrote.
bool Holds(MemCacheHandle& h, std::size_t n, std::uint32_t seed) {
  auto* p = h.lockAs<std::uint8_t>();
  if (!p) return false;
  std::uint32_t x = seed;
  for (std::size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    if (p[i] != static_cast<std::uint8_t>(x >> 16)) return false;
  }
  return true;
}

class MemCacheTest : public EngineTest {
 protected:
  MemCacheTest() : EngineTest(1 << 20, 65536) {}
};

TEST_F(MemCacheTest, ResizeToTheSameBlockSizeKeepsContentsAndPlace) {
  MemCacheHandle h(100);
  Fill(h, 100, 1);
  MemCacheHandle g(50);
  void* before = h.lock();
  g.lock();      // g is the newest again
  h.resize(98);  // rounds to the same block
  EXPECT_EQ(h.lock(), before);
  EXPECT_TRUE(Holds(h, 98, 1));
  MemCache::check();
}

TEST_F(MemCacheTest, FreeingKeepsTheRemovableBitAndPurgedBlocksAnswerNull) {
  MemCacheHandle empty;
  EXPECT_EQ(empty.word(), 0u);
  empty.resize(0);
  EXPECT_EQ(empty.word(), 0u);

  MemCacheHandle r(1000);
  r.setRemovable(true);
  r.resize(0);
  EXPECT_EQ(r.word(), 1u);
  EXPECT_EQ(r.lock(), nullptr);

  // a removable block that has to make room is purged
  r.resize(40000);
  MemCacheHandle big(40000);
  EXPECT_EQ(r.lock(), nullptr);
  EXPECT_EQ(r.word(), 1u);
  EXPECT_NE(big.lock(), nullptr);
  MemCache::check();
}

TEST_F(MemCacheTest, PurgesTheOldestRemovableBlocksOnlyAsFarAsNeeded) {
  std::int32_t purged = 0;
  MemCache::setPurgeCounterHook(&purged);
  MemCacheHandle a(10000), b(10000), c(10000), d(10000), e(10000), f(10000);
  MemCacheHandle* all[] = {&a, &b, &c, &d, &e, &f};
  for (int i = 0; i < 6; ++i) Fill(*all[i], 10000, 100 + i);
  a.setRemovable(true);
  c.setRemovable(true);
  d.setRemovable(true);
  f.setRemovable(true);
  c.lock();  // oldest to newest now: a b d e f c
  MemCacheHandle g(12000);
  EXPECT_EQ(purged, 1);
  EXPECT_EQ(a.lock(), nullptr);
  for (int i = 1; i < 6; ++i) EXPECT_TRUE(Holds(*all[i], 10000, 100 + i)) << i;
  EXPECT_EQ(MemCache::freeInMiddle(), 0u);  // compacted
  MemCache::check();

  // oldest to newest: b e d f c g (the checks above locked them in order)
  for (MemCacheHandle* h : {&b, &e, &d, &f, &c, &g}) h->lock();
  MemCacheHandle h(25000);
  EXPECT_EQ(purged, 4);
  EXPECT_EQ(d.lock(), nullptr);
  EXPECT_EQ(f.lock(), nullptr);
  EXPECT_EQ(c.lock(), nullptr);
  EXPECT_TRUE(Holds(b, 10000, 101));
  EXPECT_TRUE(Holds(e, 10000, 104));
  // every block lies contiguously from the arena's start, in address order
  EXPECT_EQ(MemCache::freeInMiddle(), 0u);
  EXPECT_EQ(MemCache::freeAtEnd(), 65536 - 2 * MemCache::blockSizeFor(10000) - MemCache::blockSizeFor(12000) -
                                       MemCache::blockSizeFor(25000));
  MemCache::check();
  MemCache::setPurgeCounterHook(nullptr);
}

TEST_F(MemCacheTest, ReallocateGrowsTheLastBlockInPlaceAndCopiesAnInnerOne) {
  MemCacheHandle h(1000);
  Fill(h, 1000, 7);
  void* at = h.lock();
  h.reallocate(2000);
  EXPECT_EQ(h.lock(), at);
  EXPECT_TRUE(Holds(h, 1000, 7));
  EXPECT_EQ(h.dataSize(), 2000u);

  MemCacheHandle g(500);
  h.reallocate(3000);  // no longer the last block: copied
  EXPECT_NE(h.lock(), at);
  EXPECT_TRUE(Holds(h, 1000, 7));
  EXPECT_EQ(MemCache::freeInMiddle(), MemCache::blockSizeFor(2000));
  h.reallocate(100);  // the last block again: shrinks in place
  EXPECT_TRUE(Holds(h, 100, 7));
  MemCache::check();
}

// The last block grows into all the room there is, most of it freed in the
// middle: compaction brings it to the end, and only the growth has to fit.
TEST_F(MemCacheTest, TheLastBlockGrowsIntoRoomThatCompactionFrees) {
  MemCacheHandle a(20000);
  MemCacheHandle h(40000);
  Fill(h, 40000, 11);
  a.resize(0);  // free in the middle
  const std::size_t room = MemCache::freeInMiddle() + MemCache::freeAtEnd();
  ASSERT_EQ(room, 65536 - MemCache::blockSizeFor(40000));
  h.reallocate(40000 + room);
  EXPECT_TRUE(Holds(h, 40000, 11));
  EXPECT_EQ(h.dataSize(), 40000 + room);
  EXPECT_EQ(MemCache::freeAtEnd(), 0u);
  EXPECT_EQ(MemCache::freeInMiddle(), 0u);
  MemCache::check();
}

// Free blocks side by side become one when a block at the top is freed (and
// the top comes down over a free run that reaches it), in any order of
// freeing; no merge happens before that.
TEST_F(MemCacheTest, FreedNeighboursMergeWhenTheTopIsFreed) {
  const std::size_t s = MemCache::blockSizeFor(1000);
  std::vector<std::unique_ptr<MemCacheHandle>> blocks;
  for (int i = 0; i < 8; ++i) blocks.push_back(std::make_unique<MemCacheHandle>(1000));
  auto lines = [] {
    ClearLog();
    MemCache::dump(true);
    std::vector<std::string> out;
    const std::string log = Log();
    for (std::size_t at = log.find("    block "); at != std::string::npos;
         at = log.find("    block ", at + 1))
      out.push_back(log.substr(at + 4, log.find(" in use", at) - at - 4) +
                    log.substr(log.find(" in use", at), 9));
    return out;
  };
  auto block = [](int i, std::size_t size, int used) {
    return "block " + std::to_string(i) + " size " + std::to_string(size) + " in use " + std::to_string(used);
  };
  for (int i : {5, 2, 3}) blocks[i]->resize(0);
  MemCache::check();
  EXPECT_EQ(lines()[3], block(3, s, 0)) << "not merged before a trim";
  blocks[7]->resize(0);  // the top: 2 and 3 merge, 7 goes
  // (blocks 4, 5 and 6 are listed as 3, 4 and 5)
  EXPECT_EQ(lines(), (std::vector<std::string>{block(0, s, 1), block(1, s, 1), block(2, 2 * s, 0),
                                               block(3, s, 1), block(4, s, 0), block(5, s, 1)}));
  blocks[6]->resize(0);  // the run 5-6 reaches the top: it goes
  EXPECT_EQ(MemCache::freeAtEnd(), 65536 - 5 * s);
  blocks[1]->resize(0);
  blocks[0]->resize(0);  // not the top: 0, 1 and 2-3 stay apart
  EXPECT_EQ(MemCache::freeInMiddle(), 4 * s);
  EXPECT_EQ(lines()[1], block(1, s, 0));
  MemCache::check();
  blocks[4]->resize(0);  // the top; every block is free now
  EXPECT_EQ(MemCache::freeAtEnd(), 65536u);
  EXPECT_EQ(MemCache::freeInMiddle(), 0u);
  MemCache::check();
}

TEST_F(MemCacheTest, ReallocatingARemovableBlockNeverLosesItToItsOwnPurge) {
  MemCacheHandle x(20000);
  MemCacheHandle r(8000);
  MemCacheHandle h(30000);
  r.setRemovable(true);
  h.setRemovable(true);
  Fill(h, 30000, 9);
  r.lock();  // oldest to newest: x h r, so the purge walk meets h before r
  h.reallocate(40000);
  EXPECT_TRUE(Holds(h, 30000, 9));
  EXPECT_TRUE(h.isRemovable());
  EXPECT_EQ(r.lock(), nullptr);
  MemCache::check();
}

TEST_F(MemCacheTest, ExhaustionDumpsTheCacheAndEndsTheProgram) {
  MemCacheHandle a(30000);
  MemCacheHandle b(30000);
  EXPECT_FATAL(MemCacheHandle c(30000),
               "MemCache memory pool was exhausted (see zul.log for contents dump).");
  EXPECT_NE(Log().find("MemCache: resize to "), std::string::npos);
  EXPECT_NE(Log().find("\nMemCache dump:\n    block 0 size "), std::string::npos);
  MemCache::check();
}

TEST_F(MemCacheTest, DumpListsEveryBlockWithItsRank) {
  MemCache::dump(true);
  EXPECT_EQ(Log(), "\nMemCache dump:\n    not initialized\n");
  ClearLog();
  MemCacheHandle a(8), b(16);
  b.setRemovable(true);
  a.lock();
  MemCacheHandle c(8);
  c.resize(0);
  MemCache::dump(true);
  const std::string s8 = std::to_string(MemCache::blockSizeFor(8)),
                    s16 = std::to_string(MemCache::blockSizeFor(16));
  EXPECT_EQ(Log(),
            "\nMemCache dump:\n"
            "    block 0 size " +
                s8 +
                " in use 1 removable 0 rank 0\n"
                "    block 1 size " +
                s16 +
                " in use 1 removable 1 rank 1\n"
                "    heap size: 65536\n"
                "    used in removable blocks: " +
                s16 +
                "\n"
                "    used in non-removable blocks: " +
                s8 +
                "\n"
                "    free in middle: 0\n"
                "    free at end: " +
                std::to_string(65536 - MemCache::blockSizeFor(8) - MemCache::blockSizeFor(16)) + "\n");
}

TEST_F(MemCacheTest, ExternalMemoryAndTakingOver) {
  plat::LowBlock outside(256);
  MemCacheHandle h(100);
  h.setRemovable(true);
  h.setExternal(outside.get());
  EXPECT_EQ(h.lock(), outside.get());
  EXPECT_TRUE(h.isRemovable());
  EXPECT_EQ(MemCache::freeAtEnd(), 65536u);  // its cache block went back
  EXPECT_ASSERTION(h.setExternal(static_cast<char*>(outside.get()) + 1), "memcach2");
  MemCacheHandle inside(10);
  EXPECT_ASSERTION(h.setExternal(inside.lock()), "memcach2");

  MemCacheHandle a(64), b(64);
  Fill(b, 64, 3);
  b.setRemovable(true);
  a.takeOver(b);
  EXPECT_TRUE(Holds(a, 64, 3));
  EXPECT_FALSE(a.isRemovable());  // each keeps its own removable bit
  EXPECT_EQ(b.word(), 1u);
  MemCache::check();
  EXPECT_ASSERTION(a.takeOver(h), "memcache");  // an external block cannot be taken over
}

// A reader may keep an address taken from a handle for as long as the
// generation stays: it has to move at every change that can leave that
// address stale or make another block the most recently used, and stays when
// a lock changes nothing.
TEST_F(MemCacheTest, GenerationMovesWhenAKeptAddressMayGoStale) {
  plat::LowBlock outside(256);
  struct Case {
    const char* what;
    std::function<void(MemCacheHandle& older, MemCacheHandle& newest)> act;
    bool moves;
  };
  const Case cases[] = {
      {"a block taken", [](MemCacheHandle&, MemCacheHandle&) { MemCacheHandle c(10); }, true},
      {"a block freed", [](MemCacheHandle& older, MemCacheHandle&) { older.resize(0); }, true},
      {"an older block locked", [](MemCacheHandle& older, MemCacheHandle&) { older.lock(); }, true},
      {"a block handed over", [](MemCacheHandle& older, MemCacheHandle& newest) { older.takeOver(newest); },
       true},
      {"a handle pointed outside",
       [&](MemCacheHandle& older, MemCacheHandle&) { older.setExternal(outside.get()); }, true},
      {"the newest block locked", [](MemCacheHandle&, MemCacheHandle& newest) { newest.lock(); }, false},
      {"the newest block asked for its own size",
       [](MemCacheHandle&, MemCacheHandle& newest) { newest.resize(100); }, false},
      {"a block made removable", [](MemCacheHandle& older, MemCacheHandle&) { older.setRemovable(true); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemCache::resetForTesting(65536);
    MemCacheHandle older(100), newest(100);
    const std::uint64_t before = MemCache_generation;
    c.act(older, newest);
    EXPECT_EQ(MemCache_generation != before, c.moves);
    MemCache::check();
  }
  // never back to a value it had, not even across a reset of the cache
  const std::uint64_t before = MemCache_generation;
  MemCache::resetForTesting(65536);
  MemCacheHandle h(10);
  EXPECT_GT(MemCache_generation, before);
}

TEST_F(MemCacheTest, PurgeGoalFollowsTheArenaSize) {
  struct Case {
    std::int64_t size;
    std::size_t goal;
  } cases[] = {{500000, 0}, {2048000, 1015808}, {3000000, 1951424}};
  for (const auto& c : cases) {
    MemCache::resetForTesting(c.size);
    MemCacheHandle h(0);
    EXPECT_EQ(MemCache::purgeGoal(), c.goal) << c.size;
  }
}

// Random work on many handles, checked against content checksums; with
// compaction before every allocation a kept address goes stale at once.
class MemCacheStress : public MemCacheTest, public ::testing::WithParamInterface<bool> {};

TEST_P(MemCacheStress, ContentsSurvivePurgesAndCompaction) {
  MemCache::resetForTesting(128 * 1024);
  MemCache::setCompactEveryAllocation(GetParam());
  std::mt19937 rng(GetParam() ? 77 : 78);
  struct Slot {
    std::unique_ptr<MemCacheHandle> h;
    std::size_t size = 0;
    std::uint32_t seed = 0;
    bool removable = false;
  };
  std::vector<Slot> slots(40);
  for (auto& s : slots) s.h = std::make_unique<MemCacheHandle>();
  // what cannot be purged stays below half the arena, so the cache never runs out
  const std::size_t kFixedLimit = 60000;
  auto fixedBytes = [&] {
    std::size_t n = 0;
    for (auto& x : slots)
      if (!x.removable && x.size) n += MemCache::blockSizeFor(x.size);
    return n;
  };
  auto fits = [&](const Slot& s, std::size_t n) {
    return s.removable || fixedBytes() + MemCache::blockSizeFor(n) <= kFixedLimit;
  };
  int purges = 0;
  for (int step = 0; step < 6000; ++step) {
    Slot& s = slots[rng() % slots.size()];
    const unsigned op = rng() % 10;
    if (op < 4) {
      const std::size_t n = rng() % 12000;
      if (!fits(s, n)) continue;
      s.size = n;
      s.seed = static_cast<std::uint32_t>(rng());
      s.h->resize(s.size);
      if (s.size) Fill(*s.h, s.size, s.seed);
    } else if (op < 6) {
      const std::size_t n = 1 + rng() % 12000;
      if (s.size && s.h->lock() && fits(s, n)) {
        s.h->reallocate(n);
        s.size = std::min(s.size, n);
      }
    } else if (op < 7) {
      if (s.removable && !fits(Slot{nullptr, 0, 0, false}, s.size)) continue;
      s.removable = !s.removable;
      s.h->setRemovable(s.removable);
    } else if (op < 8) {
      s.h->resize(0);
      s.size = 0;
    } else {
      Slot& o = slots[rng() % slots.size()];
      if (&o != &s && o.size && o.h->lock() && fits(s, o.size)) {
        s.h->takeOver(*o.h);
        s.size = o.size;
        s.seed = o.seed;
        o.size = 0;
      }
    }
    MemCache::check();
    for (auto& x : slots) {
      if (!x.size) continue;
      if (!x.h->lock()) {
        ASSERT_TRUE(x.removable) << "a block that was not removable went missing";
        x.size = 0;
        ++purges;
        continue;
      }
      ASSERT_TRUE(Holds(*x.h, x.size, x.seed)) << "step " << step;
    }
  }
  EXPECT_GT(purges, 0);
  for (auto& s : slots) s.h.reset();
  EXPECT_EQ(MemCache::freeInMiddle() + MemCache::freeAtEnd(), MemCache::arenaSize());
}

INSTANTIATE_TEST_SUITE_P(Modes, MemCacheStress, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "CompactEveryAllocation" : "Normal"; });

}  // namespace

namespace {

TEST_F(MemCacheTest, CompactingOnEveryAllocationMovesBlocksAtOnce) {
  for (bool stress : {false, true}) {
    MemCache::resetForTesting(65536);
    MemCache::setCompactEveryAllocation(stress);
    MemCacheHandle a(100), b(100);
    a.resize(0);  // a hole before b
    void* kept = b.lock();
    MemCacheHandle c(10);
    EXPECT_EQ(b.lock() != kept, stress);
    MemCache::check();
  }
}

}  // namespace
