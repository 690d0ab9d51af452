// Read blocks, their ring buffers, and the read-ahead's share of the frame.
#include "player/datalib/block_cache.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "datalib_fixture.h"
#include "platform/clock.h"
#include "platform/lowmem.h"

namespace datalib_test {
namespace {

using datalib::CBlockCache;
using datalib::CCacheBlock;
using datalib::CLibraryFile;

// Reads stretches of a library file into ring buffers, by direct reads and by the read-ahead that
// spends what is left of a frame. The fixture opens a patterned 100000-byte file, the tests make
// blocks on it in a cache, and the recording owner logs what the cache reports: flag 0 for a read,
// flag 1 for a block being freed. The last test goes through the resource service instead, with a
// fake clock setting the time left.
struct RecordingOwner : datalib::CBlockOwner {
  std::vector<std::pair<CCacheBlock*, int>> events;
  void OnBlockEvent(CCacheBlock* b, int flag) override { events.emplace_back(b, flag); }
};

class BlockCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    content_ = Pattern(100000);
    ASSERT_TRUE(file_.Open(dir_.WriteFile("data.bin", content_)));
  }
  testkit::TempDir dir_;
  std::string content_;
  CLibraryFile file_;
  RecordingOwner owner_;  // outlives the cache, which tells it of every block it frees
  // Declared last and so destroyed first, while the file its blocks read from still exists.
  CBlockCache cache_;
};

TEST_F(BlockCacheTest, RingSizeFollowsTheBufferRule) {
  // A requested size below the stretch's length is used as it is. Zero, or more than the length,
  // gives length + 1 = 1001: one byte of a ring stays unused, so the extra byte lets the whole
  // stretch fit.
  EXPECT_EQ(cache_.CreateBlock(&file_, 0, 1000, 100, 1, &owner_)->RingSize(), 100u);
  EXPECT_EQ(cache_.CreateBlock(&file_, 0, 1000, 0, 1, &owner_)->RingSize(), 1001u);
  EXPECT_EQ(cache_.CreateBlock(&file_, 0, 1000, 5000, 1, &owner_)->RingSize(), 1001u);
  EXPECT_EQ(cache_.BlockCount(), 3u);
}

TEST_F(BlockCacheTest, ReadCrossingTheRingEndWrapsAndCopiesInOrder) {
  CCacheBlock* b = cache_.CreateBlock(&file_, 1000, 5000, 100, 1, &owner_);
  EXPECT_EQ(cache_.Read(b, 70), 70u);
  b->SetRelease(60);
  // 70 bytes read less 60 released leaves 10 held, and one byte stays unused, so 89 are free.
  EXPECT_EQ(b->FreeSpace(), 100u - 1 - 10);
  EXPECT_EQ(cache_.Read(b, 500), 89u);  // limited to the free space
  EXPECT_EQ(b->BytesRead(), 159u);
  // 159 bytes through a ring of 100 leave the write position at 159 - 100 = 59.
  EXPECT_EQ(b->WritePosition(), 59u);
  EXPECT_EQ(b->FreeSpace(), 0u);
  EXPECT_EQ(cache_.Read(b, 10), 0u);  // a full ring takes nothing
  std::string got(40, '\0');
  ASSERT_TRUE(b->RingCopy(got.data(), 80, 40));  // ring positions 80..99, then 0..19
  EXPECT_EQ(got, content_.substr(1080, 40));
  EXPECT_TRUE(b->Wraps(80, 40));
  EXPECT_FALSE(b->RingCopy(got.data(), 150, 40));  // not all arrived: nothing copied
  EXPECT_FALSE(b->Intact(58));                     // overwritten by offset 158
  EXPECT_TRUE(b->Intact(59));
  // The owner heard of every read, full or not.
  EXPECT_EQ(owner_.events.size(), 3u);
}

// The file ends 10 bytes after the block's start, so a read of 100 brings 10. BytesLeft must then
// drop to 0 although 90 bytes never came, or the block would wait for them forever.
TEST_F(BlockCacheTest, ShortReadEndsTheStretchAndCountsWhatCame) {
  CCacheBlock* b = cache_.CreateBlock(&file_, 99990, 100, 0, 1, &owner_);
  EXPECT_EQ(cache_.Read(b, 100), 10u);
  EXPECT_EQ(b->BytesRead(), 10u);
  EXPECT_EQ(b->BytesLeft(), 0u);
  // A closed file reads nothing and keeps its place.
  CCacheBlock* c = cache_.CreateBlock(&file_, 0, 100, 0, 1, &owner_);
  file_.Close();
  EXPECT_EQ(cache_.Read(c, 50), 0u);
  EXPECT_EQ(c->BytesLeft(), 100u);
}

TEST_F(BlockCacheTest, TrimFreesSpentBlocksAndTellsTheirOwner) {
  CCacheBlock* spent = cache_.CreateBlock(&file_, 0, 10, 0, 1, &owner_);
  CCacheBlock* busy = cache_.CreateBlock(&file_, 0, 10, 0, 1, &owner_);
  cache_.Read(spent, 10);
  // Taking the buffer passes its ownership to the test, which has to return it with LowFree. Read
  // to its end and without its buffer, the block is spent and Trim may free it; the other block is
  // neither.
  std::uint8_t* ring = spent->TakeBuffer();
  EXPECT_NE(ring, nullptr);
  plat::LowFree(ring);
  cache_.Trim();
  EXPECT_FALSE(cache_.Contains(spent));
  EXPECT_TRUE(cache_.Contains(busy));
  ASSERT_FALSE(owner_.events.empty());
  // The block is already freed here, so its pointer is compared but must not be followed.
  EXPECT_EQ(owner_.events.back(), std::make_pair(spent, 1));
}

TEST_F(BlockCacheTest, ReadAheadSharesTheFrame) {
  CCacheBlock* a = cache_.CreateBlock(&file_, 0, 20000, 0, 1, &owner_);
  // First choice after no other block: a switch reads 16 bytes only.
  cache_.ReadAhead(10);
  EXPECT_EQ(a->BytesRead(), 16u);
  EXPECT_EQ(cache_.Current(), a);
  EXPECT_EQ(a->Age(), 8u);
  // Chosen again: 10 ms x 1200 bytes.
  cache_.ReadAhead(10);
  EXPECT_EQ(a->BytesRead(), 16u + 12000u);
  // The rest (under 12000 + 2048) goes in one piece.
  cache_.ReadAhead(10);
  EXPECT_EQ(a->BytesRead(), 20000u);
}

// The length is picked to sit just under the limit: after the first 16 bytes 14000 are left, below
// 14048. A plain 10 ms share would stop at 12000 and leave 2000 for another turn.
TEST_F(BlockCacheTest, ReadAheadTakesTheTailInOnePiece) {
  CCacheBlock* a = cache_.CreateBlock(&file_, 0, 14016, 0, 1, &owner_);
  cache_.ReadAhead(10);
  ASSERT_EQ(a->BytesRead(), 16u);
  cache_.ReadAhead(10);  // 14000 left < 12000 + 2048
  EXPECT_EQ(a->BytesRead(), 14016u);
}

TEST_F(BlockCacheTest, ReadAheadDoesNothingWhenTheFrameIsLate) {
  CCacheBlock* a = cache_.CreateBlock(&file_, 0, 20000, 0, 1, &owner_);
  // As an unsigned number -3 is over four billion milliseconds. It has to be taken as negative, or
  // a late frame would get a huge read; the ages stay put as well.
  cache_.ReadAhead(static_cast<std::uint32_t>(-3));
  EXPECT_EQ(a->BytesRead(), 0u);
  EXPECT_EQ(a->Age(), 0u);
}

TEST_F(BlockCacheTest, ReadAheadPrefersPriorityAndSkipsFullRings) {
  CCacheBlock* low = cache_.CreateBlock(&file_, 0, 20000, 0, 1, &owner_);
  CCacheBlock* high = cache_.CreateBlock(&file_, 0, 20000, 0, 5, &owner_);
  cache_.ReadAhead(10);
  EXPECT_EQ(high->BytesRead(), 16u);
  EXPECT_EQ(low->BytesRead(), 0u);
  // A block passed over gains one, which is how a low priority catches up over time.
  EXPECT_EQ(low->Age(), 1u);

  CBlockCache other;
  CCacheBlock* full = other.CreateBlock(&file_, 0, 1000, 100, 9, &owner_);
  CCacheBlock* open = other.CreateBlock(&file_, 0, 1000, 100, 0, &owner_);
  // 99 bytes fill a ring of 100, so even priority 9 cannot be served and the turn goes to the
  // block with priority 0.
  other.Read(full, 99);
  EXPECT_EQ(full->Available(), 99u);
  other.ReadAhead(10);
  EXPECT_EQ(full->BytesRead(), 99u);
  EXPECT_EQ(open->BytesRead(), 16u);
}

TEST_F(BlockCacheTest, AgesLetEveryBlockWin) {
  CCacheBlock* low = cache_.CreateBlock(&file_, 0, 90000, 0, 1, &owner_);
  CCacheBlock* high = cache_.CreateBlock(&file_, 0, 90000, 0, 3, &owner_);
  // At 1 ms a turn the high block gets about 1200 bytes, under 48000 in 40 turns, so it cannot
  // finish its 90000 in that time. The low block can therefore win only through its age, and the
  // bound turns starvation into a failure instead of an endless loop.
  for (int i = 0; i < 40 && low->BytesRead() == 0; ++i) cache_.ReadAhead(1);
  EXPECT_GT(low->BytesRead(), 0u);
  EXPECT_GT(high->BytesRead(), 0u);
}

class ReadAheadClock : public DataLibFixture {};

TEST_F(ReadAheadClock, TimeLeftComesFromThePlayersClock) {
  testkit::DataLibSection s;
  // 30000 bytes leave well over 14048 after the first 16, so the second read stays at its
  // 12000-byte share.
  s.Add(kBmap, 1, Pattern(30000));
  PutLibrary(1, s);
  ASSERT_EQ(doc_.OpenLibrary(1, 2), 1);  // read in the background
  const datalib::CCacheBlock* b = doc_.Library(1)->Sections().front()->Block();
  ASSERT_NE(b, nullptr);
  plat::FakeClock clock(5000);
  plat::ScopedClock use(clock);
  doc_.ReadAheadUntil(5010);  // first choice: 16 bytes
  doc_.ReadAheadUntil(5010);  // 10 ms left
  EXPECT_EQ(b->BytesRead(), 16u + 12000u);
  doc_.ReadAheadUntil(4990);  // already late
  EXPECT_EQ(b->BytesRead(), 16u + 12000u);
}

}  // namespace
}  // namespace datalib_test
