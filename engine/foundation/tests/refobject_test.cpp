/*
 * Checks reference counting on pool-allocated objects: when the last release destroys them, how a
 * holder swaps references, and what a collection does with a cycle. Destructors append their ids
 * to one shared log, which tells a test what has died so far. The fixture gives each test a fresh
 * pool and an empty log.
 */
#include "engine/foundation/refobject.h"

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::vector<int>& Log() {
  static std::vector<int> log;
  return log;
}

struct Counted : RefObject {
  explicit Counted(int id) : id(id) {}
  ~Counted() override { Log().push_back(id); }
  int id;
  char payload[100] = {};
};

class RefObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MemPool::resetForTesting(1 << 20);
    Log().clear();
  }
  void TearDown() override { MemPool::resetForTesting(); }
};

TEST_F(RefObjectTest, LastReleaseDestroysAndReturnsTheStorage) {
  auto* a = new Counted(1);
  EXPECT_TRUE(MemPool::contains(a));
  EXPECT_EQ(a->refCount, 0);
  const std::size_t used = MemPool::usedBytes();
  a->addRef();
  // With two references the first release only brings the count to 1, so the log must stay empty.
  a->addRef();
  RefObject::release(a);
  EXPECT_TRUE(Log().empty());
  RefObject::release(a);
  EXPECT_EQ(Log(), std::vector<int>{1});
  EXPECT_EQ(MemPool::usedBytes(), used - 128);  // the object's own size went back
  MemPool::check();
}

TEST_F(RefObjectTest, DestroyIfUnreferenced) {
  EXPECT_EQ(RefObject::destroyIfUnreferenced(nullptr), 0);
  auto* a = new Counted(2);
  a->addRef();
  EXPECT_EQ(RefObject::destroyIfUnreferenced(a), 0);
  RefObject::release(a);
  EXPECT_EQ(Log(), std::vector<int>{2});
  auto* b = new Counted(3);
  EXPECT_EQ(RefObject::destroyIfUnreferenced(b), 1);
  EXPECT_EQ(Log(), (std::vector<int>{2, 3}));
}

TEST_F(RefObjectTest, HolderTakesTheNewReferenceBeforeDroppingTheOld) {
  RefPtr<Counted> p(new Counted(4));
  EXPECT_EQ(p->refCount, 1);
  // The count is 1 here, so dropping the old reference first would destroy the very object being
  // assigned.
  p = p.get();  // the same object: must survive
  EXPECT_TRUE(Log().empty());
  EXPECT_EQ(p->refCount, 1);
  RefPtr<Counted> q = p;
  EXPECT_EQ(p->refCount, 2);
  p = new Counted(5);
  EXPECT_TRUE(Log().empty());
  q.release();
  EXPECT_EQ(Log(), std::vector<int>{4});
  p.release();
  EXPECT_EQ(Log(), (std::vector<int>{4, 5}));
}

TEST_F(RefObjectTest, CollectorDestroysWithoutFreeingAndReleasesDuringTheSweepStayHarmless) {
  struct Pair : RefObject {
    RefPtr<Pair> other;
    int id = 0;
    ~Pair() override { Log().push_back(id); }
  };
  // a cycle that reference counting cannot reclaim
  RefPtr<Pair> a(new Pair);
  a->id = 6;
  a->other = new Pair;
  a->other->id = 7;
  a->other->other = a.get();
  Pair* raw = a.get();
  a.initNull();  // forget the holder's reference without releasing it
  // Object 6 had two references, the holder's and the one in 7; this leaves one, so the two now
  // keep only each other alive.
  RefObject::release(raw);
  EXPECT_TRUE(Log().empty());
  MemPool::collect();
  std::vector<int> got = Log();
  // The order in which the sweep destroys the two does not matter here.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<int>{6, 7}));
  MemPool::check();
  EXPECT_EQ(MemPool::usedBytes(), 0u);
}

}  // namespace
