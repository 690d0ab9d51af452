/*
 * Checks how a LockedImage record obtains pixels over the bus and gives them back. The fixture
 * plays the image owner with scripted answers to the lock, unlock and free messages, and its
 * members decide whether a lock is granted and with which flags. Each test then reads the bus log
 * to see which messages the record sent, and how often.
 */
#include "common/image_lock.h"

#include <gtest/gtest.h>

#include "platform/lowmem.h"
#include "testkit/fake_bus.h"

namespace {

// The image owner's side, scripted: answers a lock with the given flags and
// low-address pixels.
class LockedImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_.SetAnswer(MSG_LOCK_IMAGE, [this](MessageRecord* m, MsgWord* r) {
      // Leaving both the result and the LockInfo untouched is how this owner refuses.
      if (!grant_) return;
      auto* info = m->PtrArg<LockInfo>(3);
      std::int32_t cell = 0;
      // LockInfo carries the pixel address as a 32-bit cell, which is why the pixels live in a
      // low-address block.
      ASSERT_TRUE(plat::PtrToCell(pixels_.get(), &cell));
      *info = {1, cell, 4, 3, 16, flags_};
      *r = 1;
    });
    bus_.SetAnswer(MSG_UNLOCK_IMAGE, [](MessageRecord*, MsgWord* r) { *r = 1; });
    bus_.SetAnswer(MSG_FREE_PIXELS, [](MessageRecord*, MsgWord* r) { *r = 1; });
  }

  testkit::FakeBus bus_;
  // 4 pixels of 4 bytes in each of 3 rows: 48 bytes, matching the width, height and 16-byte row
  // step in the answer.
  plat::LowBlock pixels_{4 * 4 * 3};
  bool grant_ = true;
  // With this value a release sends an unlock; the temporary copy test swaps it for one that leads
  // to a free.
  std::int32_t flags_ = 0x200001;
};

TEST_F(LockedImageTest, LockTakesTheOwnersAnswerAndUnlocksOnce) {
  LockedImage img(&bus_);
  ASSERT_TRUE(img.Lock(12, 3, kLockWantArgb));
  const auto locks = bus_.LogOf(MSG_LOCK_IMAGE);
  ASSERT_EQ(locks.size(), 1u);
  EXPECT_EQ(locks[0].args.size(), 4u);
  EXPECT_EQ(locks[0].args[0], 12);
  EXPECT_EQ(locks[0].args[1], 3);
  EXPECT_EQ(locks[0].args[2], kLockWantArgb);
  EXPECT_EQ(img.pixels, pixels_.get());
  // Row 2 starts 2 * 16 = 32 bytes in.
  EXPECT_EQ(img.Row(2), reinterpret_cast<std::uint32_t*>(pixels_.As<char>() + 32));
  EXPECT_EQ(img.width, 4);
  EXPECT_EQ(img.height, 3);
  EXPECT_EQ(img.Form(), 1);

  // The mode travels as the third argument of the unlock message, and the release sets it back to
  // 0.
  img.unlock_mode = 1;
  EXPECT_EQ(img.Release(), 1);
  EXPECT_EQ(img.Release(), 0);  // releasing twice sends once
  const auto unlocks = bus_.LogOf(MSG_UNLOCK_IMAGE);
  ASSERT_EQ(unlocks.size(), 1u);
  EXPECT_EQ(unlocks[0].args, (std::vector<MsgWord>{12, 3, 1}));
  EXPECT_TRUE(bus_.LogOf(MSG_FREE_PIXELS).empty());
  EXPECT_FALSE(img.Held());
  EXPECT_EQ(img.bytes_per_pixel, 4);
  EXPECT_EQ(img.unlock_mode, 0);
  // The bus pointer survives the reset of the other fields.
  EXPECT_EQ(img.bus, &bus_);
}

TEST_F(LockedImageTest, TemporaryCopyIsFreedNotUnlocked) {
  flags_ = 0x20001;
  {
    LockedImage img(&bus_);
    ASSERT_TRUE(img.Lock(500, 0, kLockWantArgb));
    EXPECT_TRUE(img.IsTemporaryCopy());
  }  // given back when the record goes
  // Read only after the scope has closed, since it is the record's destructor that sends the
  // message.
  const auto frees = bus_.LogOf(MSG_FREE_PIXELS);
  ASSERT_EQ(frees.size(), 1u);
  EXPECT_EQ(frees[0].args, std::vector<MsgWord>{PtrWord(pixels_.get())});
  EXPECT_TRUE(bus_.LogOf(MSG_UNLOCK_IMAGE).empty());
}

TEST_F(LockedImageTest, RefusedLockLeavesTheRecordEmpty) {
  grant_ = false;
  LockedImage img(&bus_);
  EXPECT_FALSE(img.Lock(7, 0, kLockWantArgb));
  EXPECT_FALSE(img.Held());
  EXPECT_EQ(img.Release(), 0);

  // A record without a bus fails in the same quiet way, both on locking and on releasing.
  LockedImage no_bus;
  EXPECT_FALSE(no_bus.Lock(7, 0, kLockWantArgb));
  EXPECT_EQ(no_bus.Release(), 0);
  EXPECT_TRUE(bus_.LogOf(MSG_UNLOCK_IMAGE).empty());
}

TEST_F(LockedImageTest, NullPixelsCountAsNotAvailable) {
  // The owner says yes but gives address 0. The lock must then fail, and no unlock may follow.
  bus_.SetAnswer(MSG_LOCK_IMAGE, [](MessageRecord* m, MsgWord* r) {
    *m->PtrArg<LockInfo>(3) = {1, 0, 0, 0, 0, 0x200001};
    *r = 1;
  });
  LockedImage img(&bus_);
  EXPECT_FALSE(img.Lock(0, 0, kLockWantArgb));
  EXPECT_EQ(img.Release(), 0);
  EXPECT_TRUE(bus_.LogOf(MSG_UNLOCK_IMAGE).empty());
}

TEST(LockMessages, RecordLayout) {
  LockInfo info;
  // The negative id must come back unchanged, and the info pointer must sit in argument 3, where
  // the fixture's owner looks for it.
  LockImageMessage lock(-2, 0, 1, &info);
  EXPECT_EQ(lock.id, MSG_LOCK_IMAGE);
  EXPECT_EQ(lock.count, 4);
  EXPECT_EQ(lock.size, MessageRecord::SizeFor(4));
  EXPECT_EQ(lock.Arg(0), -2);
  EXPECT_EQ(lock.PtrArg<LockInfo>(3), &info);
  UnlockImageMessage unlock(5, 6, 1);
  EXPECT_EQ(unlock.id, MSG_UNLOCK_IMAGE);
  EXPECT_EQ(unlock.count, 3);
  int px = 0;
  FreePixelsMessage free_msg(&px);
  EXPECT_EQ(free_msg.id, MSG_FREE_PIXELS);
  EXPECT_EQ(free_msg.count, 1);
  EXPECT_EQ(free_msg.PtrArg<int>(0), &px);
}

}  // namespace
