#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/foundation/mempool.h"
#include "engine/foundation/refobject.h"
#include "engine/foundation/tests/support.h"
#include "platform/lowmem.h"

namespace {

using enginetest::EngineTest;

std::vector<std::uint32_t>& Destroyed() {
  static std::vector<std::uint32_t> d;
  return d;
}
std::vector<std::uintptr_t>& Roots() {
  static std::vector<std::uintptr_t> r;
  return r;
}
void ScanRoots() { MemPool::markWords(Roots().data(), Roots().size()); }

// An engine object with up to four references (any word inside the target).
// Every word of a node is either a reference or a value that cannot look
// like an arena address, so the collector retains exactly what the model does.
struct Node : RefObject {
  std::uint32_t id = 0;
  std::uint64_t check = 0;
  std::uintptr_t refs[4] = {};
  ~Node() override { Destroyed().push_back(id); }
};
std::uint64_t CheckOf(std::uint32_t id) { return (std::uint64_t{id} * 0x9E3779B97F4A7C15ull) | (1ull << 63); }
template <int Pad>
struct PaddedNode : Node {
  PaddedNode() { std::memset(pad, 0, sizeof pad); }
  char pad[Pad];
};

Node* MakeNode(int kind, std::uint32_t id) {
  Node* n = nullptr;
  switch (kind) {
    case 0:
      n = new Node;
      break;
    case 1:
      n = new PaddedNode<40>;
      break;
    case 2:
      n = new PaddedNode<264>;
      break;  // 20 paragraphs
    case 3:
      n = new PaddedNode<440>;
      break;
    default:
      n = new PaddedNode<1400>;
      break;  // beyond the size classes
  }
  n->id = id;
  n->check = CheckOf(id);
  return n;
}

class MemPoolTest : public EngineTest {
 protected:
  MemPoolTest() : EngineTest(1 << 20) {}
  void SetUp() override {
    EngineTest::SetUp();
    Destroyed().clear();
    Roots().clear();
    MemPool::addRootScanner(&ScanRoots);
    // these tests see when the step collects: the stress switch stays off
    stressed_ = MemPool::collectsEveryStep();
    MemPool::setCollectEveryStep(false);
  }
  void TearDown() override {
    MemPool::setCollectEveryStep(stressed_);
    EngineTest::TearDown();
  }
  bool stressed_ = false;
  bool wasDestroyed(std::uint32_t id) {
    return std::find(Destroyed().begin(), Destroyed().end(), id) != Destroyed().end();
  }
};

TEST_F(MemPoolTest, RequestsShareSizeClassesOfSixteenBytes) {
  struct Case {
    std::size_t n, paragraphs;
  } cases[] = {{1, 1}, {16, 1}, {17, 2}, {32, 2}, {500, 32}, {512, 32}, {513, 33}, {5000, 313}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    const std::size_t before = MemPool::usedBytes();
    void* p = MemPool::allocTagged(c.n, MemPool::kUntagged, 0);
    EXPECT_EQ(MemPool::usedBytes() - before, c.paragraphs * 16);
    EXPECT_TRUE(MemPool::contains(p));
    std::int32_t cell = 0;
    EXPECT_TRUE(plat::PtrToCell(p, &cell));  // pool addresses fit 32-bit cells
    MemPool::check();
    MemPool::free(p, c.n);
    EXPECT_EQ(MemPool::usedBytes(), before);
    MemPool::check();
  }
  // the 1-byte and 16-byte requests use one list: last in, first out
  void* a = MemPool::allocTagged(1, MemPool::kUntagged, 0);
  MemPool::free(a, 1);
  EXPECT_EQ(MemPool::allocTagged(16, MemPool::kUntagged, 0), a);
}

TEST_F(MemPoolTest, MarkingHonoursUsedWordsInnerPointersAndUnscannedBlocks) {
  // a 12-byte scanned block holding the only pointer to an object
  auto* holder = static_cast<std::uintptr_t*>(MemPool::allocTagged(12, MemPool::kUntagged, 1));
  Node* target = MakeNode(0, 1);
  holder[0] = reinterpret_cast<std::uintptr_t>(target);

  Roots() = {reinterpret_cast<std::uintptr_t>(holder) + 12};  // past the used words
  MemPool::collect();
  EXPECT_TRUE(wasDestroyed(1));

  Node* target2 = MakeNode(0, 2);
  holder[0] = reinterpret_cast<std::uintptr_t>(target2);
  Roots() = {reinterpret_cast<std::uintptr_t>(holder) + 8};
  MemPool::collect();
  EXPECT_FALSE(wasDestroyed(2));

  // an unscanned block (heap-string text) keeps nothing alive
  auto* text = static_cast<std::uintptr_t*>(MemPool::allocTagged(40, MemPool::kUntagged, 0));
  Node* target3 = MakeNode(1, 3);
  text[1] = reinterpret_cast<std::uintptr_t>(target3);
  Roots() = {reinterpret_cast<std::uintptr_t>(text), reinterpret_cast<std::uintptr_t>(holder)};
  MemPool::collect();
  EXPECT_TRUE(wasDestroyed(3));
  EXPECT_FALSE(wasDestroyed(2));

  // a pointer into the middle of a 20-paragraph object, and deep into one
  // beyond the size classes
  Node* big = MakeNode(2, 4);
  Node* huge = MakeNode(4, 5);
  Roots() = {reinterpret_cast<std::uintptr_t>(big) + 150, reinterpret_cast<std::uintptr_t>(huge) + 1300};
  MemPool::collect();
  EXPECT_FALSE(wasDestroyed(4));
  EXPECT_FALSE(wasDestroyed(5));
  MemPool::check();
}

// A scanned block without an object, taken from a ready size-class list by
// the short path, must be the block the general way hands out, with the same
// figures, and must hold what it points to without being swept as an object.
TEST_F(MemPoolTest, UntaggedBlocksFromTheShortPathMatchTheGeneralWay) {
  for (const std::size_t n : {std::size_t{12}, std::size_t{24}, std::size_t{200}}) {
    SCOPED_TRACE(n);
    // one sequence each way: a block freed onto its list, then taken again
    const auto run = [this, n](bool shortPath) {
      void* first = MemPool::allocTagged(n, MemPool::kUntagged, 1);
      MemPool::free(first, n);
      auto* holder = static_cast<std::uintptr_t*>(shortPath ? MemPool::allocUntagged(n)
                                                            : MemPool::allocTagged(n, MemPool::kUntagged, 1));
      EXPECT_EQ(static_cast<void*>(holder), first);
      const std::size_t free = MemPool::freeBytes();
      const std::size_t used = MemPool::usedBytes();
      Node* target = MakeNode(0, 7);
      holder[0] = reinterpret_cast<std::uintptr_t>(target);
      Roots() = {reinterpret_cast<std::uintptr_t>(holder)};
      MemPool::collect();
      EXPECT_FALSE(wasDestroyed(7));
      MemPool::check();
      Roots().clear();
      MemPool::collect();  // the node goes; the plain block is left to its owner
      EXPECT_TRUE(wasDestroyed(7));
      MemPool::check();
      MemPool::free(holder, n);
      Destroyed().clear();
      return std::pair(free, used);
    };
    const auto shortWay = run(true);
    EXPECT_EQ(shortWay, run(false));
  }
}

TEST_F(MemPoolTest, SweepDestroysTaggedObjectsAndLeavesPlainBlocksToTheirOwners) {
  Node* garbage = MakeNode(3, 7);
  void* plain = MemPool::allocTagged(100, MemPool::kUntagged, 1);
  std::memset(plain, 0x5A, 100);
  const std::size_t used = MemPool::usedBytes();
  (void)garbage;
  std::int32_t stat = -1;
  MemPool::setStatisticsHook(&stat);
  MemPool::collect();
  EXPECT_TRUE(wasDestroyed(7));
  EXPECT_EQ(MemPool::usedBytes(), used - sizeof(PaddedNode<440>));  // its paragraphs are free again
  // the plain block stays, untouched
  for (int i = 0; i < 100; ++i) ASSERT_EQ(static_cast<unsigned char*>(plain)[i], 0x5A);
  // size-class lists are emptied and free blocks merged into chunks
  EXPECT_EQ(static_cast<std::size_t>(stat), MemPool::freeBytes());
  std::ostringstream out;
  MemPool::describeAddress(out, plain);
  out << '|';
  MemPool::describeAddress(out, &stat);
  out << '|';
  MemPool::free(plain, 100);
  MemPool::describeAddress(out, plain);
  EXPECT_EQ(out.str(), "a MemPool block|a non-MemPool address|a free MemPool block");
  MemPool::check();
}

TEST_F(MemPoolTest, TheStepCollectsOnlyWhenAskedAndRequestsDuringACollectionWait) {
  int collections = 0;
  static int* counter;
  counter = &collections;
  MemPool::setTraceHook([](const char* line) {
    EXPECT_STREQ(line, "Collecting garbage");
    ++*counter;
  });
  MakeNode(0, 9);
  for (int i = 0; i < 12; ++i) MemPool::collectGarbage();
  EXPECT_FALSE(wasDestroyed(9));
  EXPECT_EQ(collections, 0);

  MemPool::requestCollection();
  MemPool::collectGarbage();
  EXPECT_TRUE(wasDestroyed(9));
  EXPECT_EQ(collections, 1);

  // a scanner that asks for a collection while one runs
  MemPool::addRootScanner([] { MemPool::requestCollection(); });
  MemPool::requestCollection();
  MemPool::collectGarbage();
  EXPECT_EQ(collections, 2);
  MemPool::collectGarbage();  // the request made during the collection
  EXPECT_EQ(collections, 3);
  MemPool::setTraceHook(nullptr);

  // the step record counts every step and every collection, and its fold
  // tells apart runs whose checking steps found different free bytes
  const MemPool::StepRecord before = MemPool::stepRecord();
  EXPECT_EQ(before.steps, 15u);
  EXPECT_EQ(before.collections, 3u);
  MemPool::collect();
  EXPECT_EQ(MemPool::stepRecord().collections, 4u);
  const auto foldAfterSteps = [](bool allocateBetween) {
    MemPool::resetForTesting(1 << 20);
    for (int i = 0; i < 4; ++i) {
      if (allocateBetween && i == 1) MemPool::alloc(64);
      MemPool::collectGarbage();
    }
    const MemPool::StepRecord r = MemPool::stepRecord();
    EXPECT_EQ(r.steps, 4u);
    EXPECT_EQ(r.collections, 0u);
    return r.freeFold;
  };
  const std::uint64_t same = foldAfterSteps(false);
  EXPECT_EQ(foldAfterSteps(false), same);
  EXPECT_NE(foldAfterSteps(true), same);
}

// What a harness that runs one program twice from the same pool relies on:
// once a collection has taken what a run left, the layout is what it was,
// and with the step counters restarted the same run gets the same blocks,
// figures and step record; a block the run keeps, or a kept block it
// changes where it lies, shows in the layout.
TEST_F(MemPoolTest, ARunAfterACollectionGetsTheSameBlocksAsTheRunBefore) {
  Node* const held = MakeNode(1, 1);
  Roots().push_back(reinterpret_cast<std::uintptr_t>(held));
  Roots().push_back(reinterpret_cast<std::uintptr_t>(MakeNode(4, 2)));
  MemPool::collect();
  MemPool::restartStepsForTesting();
  const std::vector<std::uint64_t> kept = MemPool::layoutForTesting();
  ASSERT_EQ(kept.size(), 6u);  // two blocks

  struct Run {
    std::vector<std::uintptr_t> blocks;
    std::size_t used = 0, free = 0;
    MemPool::StepRecord record;
    bool operator==(const Run&) const = default;
  };
  const auto run = [](bool keepOne) {
    Run r;
    for (std::uint32_t i = 0; i < 60; ++i) {
      Node* n = MakeNode(int(i % 5), 100 + i);
      r.blocks.push_back(reinterpret_cast<std::uintptr_t>(n));
      if (keepOne && i == 30) Roots().push_back(r.blocks.back());
      if (i == 20) {
        void* plain = MemPool::allocTagged(700, MemPool::kUntagged, 0);
        r.blocks.push_back(reinterpret_cast<std::uintptr_t>(plain));
        MemPool::free(plain, 700);
      }
      if (i % 10 == 9) MemPool::collectGarbage();
      if (i == 25) MemPool::requestCollection();
    }
    r.used = MemPool::usedBytes();
    r.free = MemPool::freeBytes();
    r.record = MemPool::stepRecord();
    return r;
  };
  const Run first = run(false);
  EXPECT_EQ(first.record.steps, 6u);
  EXPECT_EQ(first.record.collections, 1u);
  MemPool::collect();
  EXPECT_EQ(MemPool::layoutForTesting(), kept);
  MemPool::check();
  MemPool::restartStepsForTesting();
  EXPECT_EQ(MemPool::stepRecord(), MemPool::StepRecord{});
  EXPECT_EQ(run(false), first);

  // the same blocks, but one holds another value
  MemPool::collect();
  held->check = CheckOf(3);
  EXPECT_NE(MemPool::layoutForTesting(), kept);
  held->check = CheckOf(1);
  EXPECT_EQ(MemPool::layoutForTesting(), kept);

  MemPool::collect();
  MemPool::restartStepsForTesting();
  EXPECT_EQ(run(true), first);  // the same run, but one of its nodes stays
  MemPool::collect();
  EXPECT_NE(MemPool::layoutForTesting(), kept);
  MemPool::check();
}

// A word that a block's owner leaves unwritten holds what an earlier block
// left in that place, and the collector reads it: after the same layout and
// requests, a run finds the same garbage only once free space holds zeros.
TEST_F(MemPoolTest, FreeSpaceClearedKeepsNoEarlierRunsWordsInTheBlocksOfTheNext) {
  const auto run = [](bool holdIt) {
    Destroyed().clear();
    void* x = MemPool::allocTagged(96, MemPool::kUntagged, 1);
    std::memset(x, 0, 8);  // the owner writes its first word only
    Roots().push_back(reinterpret_cast<std::uintptr_t>(x));
    Node* garbage = MakeNode(0, 9);
    if (holdIt) std::memcpy(static_cast<std::uint8_t*>(x) + 16, &garbage, sizeof garbage);
    MemPool::collect();
    const bool kept = Destroyed().empty();
    Roots().pop_back();
    MemPool::free(x, 96);
    MemPool::collect();
    return kept;
  };
  MemPool::collect();
  EXPECT_FALSE(run(false));
  EXPECT_TRUE(run(true));
  EXPECT_TRUE(run(false));  // the same blocks: x's third word is left over
  MemPool::clearFreeSpaceForTesting();
  EXPECT_FALSE(run(false));
  EXPECT_TRUE(run(true));
  MemPool::clearFreeSpaceForTesting();
  MemPool::check();
  EXPECT_FALSE(run(false));
}

TEST_F(MemPoolTest, TheStressSwitchCollectsAtEveryStepWithoutTraceOrCount) {
  static int traced;
  traced = 0;
  MemPool::setTraceHook([](const char*) { ++traced; });
  MemPool::setCollectEveryStep(true);
  const MemPool::StepRecord before = MemPool::stepRecord();
  MakeNode(0, 1);
  MemPool::collectGarbage();
  EXPECT_TRUE(wasDestroyed(1));
  // a step that collects anyway (asked for) is traced and counted as ever
  MakeNode(0, 2);
  MemPool::requestCollection();
  MemPool::collectGarbage();
  EXPECT_TRUE(wasDestroyed(2));
  EXPECT_EQ(traced, 1);
  EXPECT_EQ(MemPool::stepRecord().collections, before.collections + 1);
  EXPECT_EQ(MemPool::stepRecord().steps, before.steps + 2);
  MemPool::setTraceHook(nullptr);
}

// Kept holders outside the pool keep their objects through the pool's
// registry: a static, a member of a heap object, the elements of a vector
// that grows (its holders move) and holders copied and moved.
TEST_F(MemPoolTest, KeptHoldersKeepTheirObjectsWhereverTheyLive) {
  static Kept<Node> fromStatic;
  fromStatic = MakeNode(0, 1);
  struct Owner {
    Kept<Node> member;
  };
  auto owner = std::make_unique<Owner>();
  owner->member = MakeNode(1, 2);
  std::vector<Kept<Node>> list;
  for (std::uint32_t i = 0; i < 40; ++i) list.emplace_back(MakeNode(int(i % 3), 100 + i));
  Kept<Node> copied(list[5]);
  Kept<Node> moved(std::move(list[6]));
  MemPool::collect();
  EXPECT_TRUE(Destroyed().empty());
  for (std::uint32_t i = 0; i < 40; ++i) {
    if (i != 6) {
      EXPECT_EQ(list[i]->check, CheckOf(100 + i));
    }
  }

  // each object goes once its last holder lets it go
  list.clear();
  MemPool::collect();
  EXPECT_EQ(Destroyed().size(), 38u);
  EXPECT_FALSE(wasDestroyed(105));
  EXPECT_FALSE(wasDestroyed(106));
  owner.reset();
  fromStatic.release();
  copied = moved;
  moved.release();
  MemPool::collect();
  EXPECT_TRUE(wasDestroyed(1));
  EXPECT_TRUE(wasDestroyed(2));
  EXPECT_TRUE(wasDestroyed(105));
  EXPECT_FALSE(wasDestroyed(106));
  copied.release();
  MemPool::collect();
  EXPECT_TRUE(wasDestroyed(106));
}

TEST_F(MemPoolTest, StepCollectsByItselfWhenFreeSpaceRunsLow) {
  MemPool::setLowWater(512 * 1024);
  for (std::uint32_t i = 0; i < 1500; ++i) MakeNode(3, 100 + i);  // 750 KB of garbage
  for (int i = 0; i < 4; ++i) MemPool::collectGarbage();
  EXPECT_TRUE(wasDestroyed(100));
  EXPECT_GT(MemPool::freeBytes(), MemPool::arenaSize() / 2);
}

TEST_F(MemPoolTest, A31stRootScannerIsAnInternalFault) {
  for (int i = 1; i < MemPool::kMaxRootScanners; ++i) MemPool::addRootScanner([] {});
  EXPECT_ASSERTION(MemPool::addRootScanner([] {}), "mempool");
}

TEST_F(MemPoolTest, FreeingWhatIsNotALiveBlockIsAnInternalFault) {
  void* p = MemPool::allocTagged(32, MemPool::kUntagged, 0);
  MemPool::free(p, 32);
  EXPECT_ASSERTION(MemPool::free(p, 32), "mempool");
  int local = 0;
  EXPECT_ASSERTION(MemPool::free(&local, 4), "mempool");
}

TEST_F(MemPoolTest, DeepStructuresLoseNoMarks) {
  // a chain far longer than the 4000-entry mark stack
  Node* head = nullptr;
  for (std::uint32_t i = 0; i < 10000; ++i) {
    Node* n = MakeNode(0, i);
    n->refs[0] = reinterpret_cast<std::uintptr_t>(head);
    head = n;
  }
  Roots() = {reinterpret_cast<std::uintptr_t>(head)};
  MemPool::collect();
  EXPECT_TRUE(Destroyed().empty());
  Roots().clear();
  MemPool::collect();
  EXPECT_EQ(Destroyed().size(), 10000u);
  // and a wide one: one block pointing at thousands of others
  auto* wide = static_cast<std::uintptr_t*>(
      MemPool::allocTagged(5000 * sizeof(std::uintptr_t), MemPool::kUntagged, 1));
  for (std::uint32_t i = 0; i < 5000; ++i)
    wide[i] = reinterpret_cast<std::uintptr_t>(MakeNode(0, 100000 + i));
  Roots() = {reinterpret_cast<std::uintptr_t>(wide)};
  MemPool::collect();
  EXPECT_EQ(Destroyed().size(), 10000u);  // none of the wide block's
  MemPool::check();
}

class SmallPoolTest : public MemPoolTest {
 protected:
  SmallPoolTest() { poolBytes_ = 16384; }
};

// The collector runs only at the step between script runs: an allocation
// never collects, so objects held only by a running native's locals stay.
TEST_F(SmallPoolTest, AnAllocationNeverCollectsTheStepDoes) {
  auto garbage = [] {
    for (std::uint32_t i = 0;; ++i) MakeNode(int(i % 4), i);
  };
  EXPECT_FATAL(garbage(), "Out of MemPool");
  EXPECT_TRUE(Destroyed().empty());
  MemPool::requestCollection();
  MemPool::collectGarbage();
  EXPECT_GT(Destroyed().size(), 10u);
  MemPool::check();
  // freed blocks of other sizes are merged before the pool gives up
  std::vector<void*> small;
  for (int i = 0; i < 200; ++i) small.push_back(MemPool::allocTagged(16, MemPool::kUntagged, 0));
  for (void* p : small) MemPool::free(p, 16);
  // what is reachable stays, and a full pool ends the program
  const std::size_t destroyed = Destroyed().size();
  auto fill = [] {
    for (std::uint32_t i = 0;; ++i)
      Roots().push_back(reinterpret_cast<std::uintptr_t>(MakeNode(2, 900000 + i)));
  };
  EXPECT_FATAL(fill(), "Out of MemPool");
  EXPECT_EQ(Destroyed().size(), destroyed);
  MemPool::resetCollectorState();
}

TEST_F(MemPoolTest, TheStepEndsTheProgramWhenCollectingLeavesMemoryLow) {
  MemPool::setLowWater(512 * 1024);
  for (std::uint32_t i = 0; i < 1500; ++i)
    Roots().push_back(reinterpret_cast<std::uintptr_t>(MakeNode(3, i)));
  auto steps = [] {
    for (int i = 0; i < 4; ++i) MemPool::collectGarbage();
  };
  EXPECT_FATAL(steps(), "Memory is all clogged up");
  EXPECT_TRUE(Destroyed().empty());
  MemPool::resetCollectorState();
}

// A pool address kept in a 32-bit cell at any 4-byte offset of a scanned
// block keeps its object, whatever the word beside it holds.
TEST_F(MemPoolTest, AnAddressInA32BitCellKeepsItsObject) {
  for (std::uint32_t offset : {0u, 4u, 8u, 12u, 20u, 28u}) {
    SCOPED_TRACE(offset);
    auto* holder = static_cast<std::uint8_t*>(MemPool::allocTagged(32, MemPool::kUntagged, 1));
    std::memset(holder, 0, 32);
    Node* n = MakeNode(0, 500 + offset);
    std::int32_t cell = 0;
    ASSERT_TRUE(plat::PtrToCell(n, &cell));
    std::memcpy(holder + offset, &cell, 4);
    std::memset(holder + (offset % 8 == 0 ? offset + 4 : offset - 4), 0x7F, 4);
    Roots() = {reinterpret_cast<std::uintptr_t>(holder)};
    MemPool::collect();
    EXPECT_FALSE(wasDestroyed(500 + offset));
    Roots().clear();
    MemPool::free(holder, 32);
    MemPool::collect();
    EXPECT_TRUE(wasDestroyed(500 + offset));
  }
}

// Unreachable objects that release references into each other: a block is
// poisoned only after every destructor of the sweep has run.
struct Holder : RefObject {
  std::uint32_t id = 0;
  RefPtr<RefObject> next;
  ~Holder() override { Destroyed().push_back(id); }
};

TEST_F(MemPoolTest, GarbageThatReleasesGarbageIsSweptSafely) {
  int backward = 0;
  for (std::uint32_t i = 0; i < 100; ++i) {
    // made in both orders, so that some held objects lie below their holder
    Holder* first = new Holder;
    Holder* second = new Holder;
    Holder* held = i % 2 ? first : second;
    Holder* holder = i % 2 ? second : first;
    held->id = 2 * i;
    holder->id = 2 * i + 1;
    holder->next = held;
    if (reinterpret_cast<std::uintptr_t>(held) < reinterpret_cast<std::uintptr_t>(holder)) ++backward;
  }
  ASSERT_GT(backward, 0);  // the held one is swept first in these pairs
  MemPool::collect();
  EXPECT_EQ(Destroyed().size(), 200u);
  MemPool::check();
}

// The program's end destroys every object still in the pool once, those
// still reachable and those in cycles alike, holders before or after what
// they hold; plain blocks stay with their owners. References released
// afterwards, and later collections, destroy nothing again.
TEST_F(MemPoolTest, TheProgramsEndDestroysEveryLiveObjectOnce) {
  std::vector<RefPtr<Holder>> kept;
  for (std::uint32_t i = 0; i < 50; ++i) {
    Holder* first = new Holder;
    Holder* second = new Holder;
    first->id = 2 * i;
    second->id = 2 * i + 1;
    // alternately a pair in each order, and a cycle
    if (i % 3 == 0) {
      first->next = second;
      second->next = first;
    } else if (i % 2) {
      first->next = second;
    } else {
      second->next = first;
    }
    kept.emplace_back(i % 2 ? first : second);
    Roots().push_back(reinterpret_cast<std::uintptr_t>(first));
  }
  void* plain = MemPool::allocTagged(64, MemPool::kUntagged, 1);
  std::memset(plain, 0x5A, 64);
  MemPool::destroyLiveObjects();
  std::vector<std::uint32_t> ids = Destroyed();
  std::sort(ids.begin(), ids.end());
  ASSERT_EQ(ids.size(), 100u);
  for (std::uint32_t i = 0; i < 100; ++i) EXPECT_EQ(ids[i], i);
  kept.clear();
  MemPool::destroyLiveObjects();
  MemPool::collect();
  EXPECT_EQ(Destroyed().size(), 100u);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(static_cast<unsigned char*>(plain)[i], 0x5A);
  MemPool::free(plain, 64);
}

// At a fatal end an object without references may be one whose
// construction the error cut short: it stays; every referenced one goes.
TEST_F(MemPoolTest, AFatalEndLeavesOnlyTheObjectsWithoutReferences) {
  RefPtr<Node> held(MakeNode(0, 1));
  Node* unreferenced = MakeNode(1, 2);
  Roots().push_back(reinterpret_cast<std::uintptr_t>(unreferenced));
  MemPool::destroyLiveObjects(true);
  EXPECT_EQ(Destroyed(), std::vector<std::uint32_t>{1});
  EXPECT_EQ(unreferenced->check, CheckOf(2));
  held.release();  // into a destroyed object: nothing happens
  MemPool::collect();
  EXPECT_EQ(Destroyed(), std::vector<std::uint32_t>{1});
}

// Long random runs against a model of what is reachable.
TEST_F(MemPoolTest, RandomRunsAgreeWithAReachabilityModel) {
  std::mt19937 rng(12345);
  struct Live {
    Node* node;
    std::size_t size;
  };
  std::map<std::uint32_t, Live> live;                            // objects that the model knows
  std::map<void*, std::pair<std::size_t, unsigned char>> plain;  // owner-held plain blocks
  std::set<std::uint32_t> rooted;
  std::uint32_t nextId = 1;
  const std::size_t kSizes[] = {sizeof(Node), sizeof(PaddedNode<40>), sizeof(PaddedNode<264>),
                                sizeof(PaddedNode<440>), sizeof(PaddedNode<1400>)};
  auto pick = [&]() -> Live* {
    if (live.empty()) return nullptr;
    auto it = live.begin();
    std::advance(it, rng() % live.size());
    return &it->second;
  };
  auto syncRoots = [&] {
    Roots().clear();
    for (std::uint32_t id : rooted)
      Roots().push_back(reinterpret_cast<std::uintptr_t>(live[id].node) + rng() % 16);
  };
  auto verify = [&] {
    // reachable set from the roots through the references
    std::map<std::uintptr_t, std::uint32_t> byAddress;
    for (auto& [id, l] : live) byAddress[reinterpret_cast<std::uintptr_t>(l.node)] = id;
    auto owner = [&](std::uintptr_t v) -> std::int64_t {
      auto it = byAddress.upper_bound(v);
      if (it == byAddress.begin()) return -1;
      --it;
      const Live& l = live[it->second];
      return v < it->first + l.size ? it->second : -1;
    };
    std::set<std::uint32_t> reach;
    std::vector<std::uint32_t> todo(rooted.begin(), rooted.end());
    while (!todo.empty()) {
      const std::uint32_t id = todo.back();
      todo.pop_back();
      if (!reach.insert(id).second) continue;
      for (std::uintptr_t r : live[id].node->refs) {
        const std::int64_t o = owner(r);
        if (o >= 0) todo.push_back(static_cast<std::uint32_t>(o));
      }
    }
    Destroyed().clear();
    MemPool::collect();
    MemPool::check();
    std::set<std::uint32_t> gone(Destroyed().begin(), Destroyed().end());
    for (auto it = live.begin(); it != live.end();) {
      const bool reachable = reach.count(it->first) != 0;
      ASSERT_EQ(gone.count(it->first) != 0, !reachable) << "object " << it->first;
      if (reachable) {
        ASSERT_EQ(it->second.node->id, it->first);
        ASSERT_EQ(it->second.node->check, CheckOf(it->first));
        ++it;
      } else {
        it = live.erase(it);
      }
    }
    for (auto& [p, info] : plain) {
      const auto* b = static_cast<unsigned char*>(p);
      for (std::size_t i = 0; i < info.first; ++i) ASSERT_EQ(b[i], info.second);
    }
  };

  for (int step = 0; step < 30000; ++step) {
    const unsigned op = rng() % 100;
    if (op < 30 && live.size() < 1500) {
      const int kind = static_cast<int>(rng() % 20 == 0 ? 4 : rng() % 4);
      Node* n = MakeNode(kind, nextId);
      live[nextId] = Live{n, kSizes[kind]};
      if (rng() % 3 == 0) rooted.insert(nextId);
      ++nextId;
    } else if (op < 55) {
      Live* a = pick();
      Live* b = pick();
      if (a && b) a->node->refs[rng() % 4] = reinterpret_cast<std::uintptr_t>(b->node) + rng() % b->size;
    } else if (op < 65) {
      Live* a = pick();
      if (a) a->node->refs[rng() % 4] = 0;
    } else if (op < 72) {
      Live* a = pick();
      if (a) {
        if (rooted.count(a->node->id)) {
          rooted.erase(a->node->id);
        } else {
          rooted.insert(a->node->id);
        }
      }
    } else if (op < 78) {
      // an owner frees its object: nothing may refer to it any more
      Live* a = pick();
      if (a) {
        const std::uint32_t id = a->node->id;
        const auto lo = reinterpret_cast<std::uintptr_t>(a->node);
        const std::uintptr_t hi = lo + a->size;
        for (auto& [oid, l] : live)
          for (std::uintptr_t& r : l.node->refs)
            if (r >= lo && r < hi) r = 0;
        rooted.erase(id);
        Destroyed().clear();
        ASSERT_EQ(RefObject::destroyIfUnreferenced(a->node), 1);
        ASSERT_EQ(Destroyed(), std::vector<std::uint32_t>{id});
        live.erase(id);
      }
    } else if (op < 88) {
      if (plain.size() < 200) {
        const std::size_t n = 1 + rng() % 700;
        void* p = MemPool::allocTagged(n, MemPool::kUntagged, static_cast<int>(rng() % 2));
        const auto fill = static_cast<unsigned char>(rng());
        std::memset(p, fill, n);
        plain[p] = {n, fill};
      }
    } else if (op < 96) {
      if (!plain.empty()) {
        auto it = plain.begin();
        std::advance(it, rng() % plain.size());
        MemPool::free(it->first, it->second.first);
        plain.erase(it);
      }
    } else if (op < 98) {
      MemPool::check();
    } else {
      syncRoots();
      verify();
      if (HasFatalFailure()) return;
    }
  }
  syncRoots();
  verify();
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
#define KF_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KF_TEST_ASAN 1
#endif
#endif

#ifdef KF_TEST_ASAN
namespace {

using PoolPoisonTest = MemPoolTest;

TEST_F(PoolPoisonTest, OverrunsAndFreedBlocksAreCaughtByTheSanitizer) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto* p = static_cast<volatile char*>(MemPool::allocTagged(24, MemPool::kUntagged, 0));
  p[23] = 1;  // inside the request
  EXPECT_DEATH(p[24] = 1, "use-after-poison");
  MemPool::free(const_cast<char*>(p), 24);
  EXPECT_DEATH(p[12] = 1, "use-after-poison");
  Node* n = MakeNode(1, 1);
  auto* raw = reinterpret_cast<volatile std::uint32_t*>(&n->id);
  MemPool::collect();  // unreachable: destroyed and its paragraphs freed
  EXPECT_DEATH(*raw = 2, "use-after-poison");
}

}  // namespace
#endif
