// The data libraries when memory runs out: a block that cannot be made
// leaves the cache as it was, freeing blocks during a read never needs
// memory, and handing a resource out and taking it back needs none either.
// A program of its own: it replaces the allocation functions.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "datalib_fixture.h"
#include "player/datalib/block_cache.h"
#include "player/message_bus.h"
#include "testkit/failing_allocator.h"
#include "testkit/tempdir.h"

namespace datalib_test {
namespace {

using datalib::CBlockCache;
using datalib::CCacheBlock;
using testkit::FailingAllocator;

// When a read reaches it, frees the blocks it was given, the one being read
// among them.
struct FreeingOwner : datalib::CBlockOwner {
  CBlockCache* cache = nullptr;
  std::vector<CCacheBlock*> to_free;
  int reads = 0;
  void OnBlockEvent(CCacheBlock*, int flag) override {
    if (flag != 0) return;
    ++reads;
    for (CCacheBlock* b : to_free) cache->FreeBlock(b);
    to_free.clear();
  }
};

TEST(BlockCacheAllocation, NoMemoryMakesNoBlockAndFreeingDuringAReadNeedsNone) {
  testkit::TempDir dir;
  datalib::CLibraryFile file;
  ASSERT_TRUE(file.Open(dir.WriteFile("data.bin", std::string(4000, 'x'))));
  FreeingOwner owner;
  CBlockCache cache;
  owner.cache = &cache;
  CCacheBlock* read = cache.CreateBlock(&file, 0, 1000, 0, 1, &owner);
  CCacheBlock* other = cache.CreateBlock(&file, 1000, 1000, 0, 1, &owner);
  CCacheBlock* kept = cache.CreateBlock(&file, 2000, 1000, 0, 1, &owner);
  ASSERT_TRUE(read && other && kept);

  CCacheBlock* refused = nullptr;
  std::uint64_t got = 0;
  owner.to_free = {other, read};
  {
    testkit::ScopedAllocationFailure none_left(0, FailingAllocator::kAll);
    refused = cache.CreateBlock(&file, 3000, 1000, 0, 1, &owner);
    got = cache.Read(read, 100);
  }
  EXPECT_EQ(refused, nullptr);
  EXPECT_EQ(got, 100u);
  EXPECT_EQ(owner.reads, 1);
  EXPECT_EQ(cache.BlockCount(), 1u);
  EXPECT_TRUE(cache.Contains(kept));
  EXPECT_FALSE(cache.Contains(read));
  EXPECT_TRUE(cache.Consistent());

  // With memory again, blocks are made and read.
  CCacheBlock* again = cache.CreateBlock(&file, 3000, 1000, 0, 1, &owner);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(cache.Read(again, 50), 50u);
  EXPECT_TRUE(cache.Consistent());
}

using HandOutTest = DataLibFixture;

TEST_F(HandOutTest, HandingOutNeedsNoMemoryAndKeepsReferencesExact) {
  testkit::DataLibSection s;
  s.Add(kBmap, 7, Pattern(300), 2);
  PutLibrary(1, s);
  ASSERT_EQ(doc_.OpenLibrary(1, 5), 1);
  const void* p = doc_.GetResource(7, kBmap);
  ASSERT_NE(p, nullptr);
  const LibraryEntry* entry = doc_.Library(1)->Sections().at(0)->FindEntry(7, kBmap);
  ASSERT_EQ(entry->refs, 1u);

  // Asked through the bus, as every component asks, with each allocation
  // refused in turn (should any be made): a resource handed out is the same
  // bytes with one more reference; one refused leaves the references as
  // they were.
  CMessageBus bus;
  bus.SetResourceProvider(&doc_);
  const void* got = nullptr;
  auto ask = [&](int) { got = bus.GetResource(7, kBmap); };
  auto check = [&](int k, bool failed) {
    SCOPED_TRACE(k);
    EXPECT_TRUE(failed || got == p);
    if (got) {
      EXPECT_EQ(got, p);
      EXPECT_EQ(entry->refs, 2u);
      bus.ReleaseResource(7, kBmap);
    }
    EXPECT_EQ(entry->refs, 1u);
    EXPECT_EQ(doc_.OutstandingHandouts(), 1u);
  };
  testkit::SweepAllocationFailures(ask, check);
  // Handing out and giving back need no memory at all.
  {
    testkit::ScopedAllocationFailure none_left(0, FailingAllocator::kAll);
    ask(0);
  }
  check(0, false);
  // The one reference handed out is the last: giving it back unloads.
  doc_.ReleaseResource(7, kBmap);
  EXPECT_EQ(Unloaded(), (std::vector<std::pair<MsgWord, MsgWord>>{{7, 0}}));
}

}  // namespace
}  // namespace datalib_test
