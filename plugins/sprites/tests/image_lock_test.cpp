// The owner side of the image lock protocol.
#include "common/image_lock.h"

#include <gtest/gtest.h>

#include "common/pixel_forms.h"
#include "common/rle_image.h"
#include "engine_fixture.h"
#include "platform/lowmem.h"

namespace spritetest {
namespace {

// Plays the client that asks the engine for an image's memory: a test sends lock messages, lets
// the engine fill a LockInfo, then checks that struct, the sprite's node and the bus log. Sprite
// locks are counted on the node and given back by unlock messages, and the stored form stays put
// while a lock is held. A picture with no sprite yields a temporary copy instead, which lives
// until its pixel address is sent for freeing.
class ImageLocks : public EngineTest {
 protected:
  // A 4 x 2 sprite with transparent, translucent and opaque pixels.
  const std::vector<std::uint32_t> px_{0,           0x80FF0000u, 0xFF00FF00u, 0xFF00FF00u,
                                       0xFF00FF00u, 0xFF00FF00u, 0xFF00FF00u, 0x01010101u};
  SpriteNode* AddSprite(std::int32_t id) {
    AddPicture(id, 4, 2, px_);
    return Place(id, 0, 0, 0, 5);
  }
  // The address of info travels as a message word and the engine writes through it. In flags, 1
  // asks for ARGB, 2 for run-length, and 3 takes either.
  MsgWord Lock(std::int32_t id, std::int32_t flags, LockInfo* info, std::uint32_t sub = 0) {
    return Send(MSG_LOCK_IMAGE, id, sub, flags, PtrWord(info));
  }
  // Flattens the log into pairs of id and form, 1 for packed and 0 for ARGB, so one comparison
  // checks both the number and the order of changes.
  std::vector<std::int32_t> FormChanges() const {
    std::vector<std::int32_t> v;
    for (const auto& s : bus_.LogOf(MSG_SPRITE_FORM_CHANGED)) {
      v.push_back(static_cast<std::int32_t>(s.args[0]));
      v.push_back(static_cast<std::int32_t>(s.args[1]));
    }
    return v;
  }
};

TEST_F(ImageLocks, ArgbSpriteHandsOutItsOwnPixelsAndCountsLocks) {
  SpriteNode* n = AddSprite(3);
  LockInfo info;
  ASSERT_EQ(Lock(3, 1, &info), 1);
  EXPECT_EQ(info.filled, 1);
  // The lock gives the block's own address, not a copy, so writes through it change the sprite.
  EXPECT_EQ(plat::CellToPtr(info.pixels), n->block.get());
  EXPECT_EQ(info.width, 4);
  EXPECT_EQ(info.height, 2);
  EXPECT_EQ(info.pitch, 16);
  EXPECT_EQ(info.flags, 0x000001);  // blend, ARGB
  EXPECT_EQ(Lock(3, 1, &info), 1);
  EXPECT_EQ(n->lock_count, 2);
  // The sevens show that a refused lock leaves filled as the caller had it.
  LockInfo untouched{7, 7, 7, 7, 7, 7};
  EXPECT_EQ(Lock(3, 2, &untouched), 0);  // run-length only, but the sprite is ARGB
  EXPECT_EQ(untouched.filled, 7);
  EXPECT_EQ(Send(MSG_UNLOCK_IMAGE, 3, 0, 0), 1);
  EXPECT_EQ(Send(MSG_UNLOCK_IMAGE, 3, 0, 0), 1);
  EXPECT_EQ(Send(MSG_UNLOCK_IMAGE, 3, 0, 0), 1);  // over-unlocking stops at 0
  EXPECT_EQ(n->lock_count, 0);
  EXPECT_EQ(Send(MSG_UNLOCK_IMAGE, 4, 0, 0), 0);
}

TEST_F(ImageLocks, PackedSpriteIsUnpackedForArgbAndPackedAgainAfterTheLastUnlock) {
  SpriteNode* n = AddSprite(3);
  // Must come before the first pack, or that change would be absent from the log compared at the
  // end.
  Send(MSG_SPRITE_SET_NOTIFY, 1);
  Send(MSG_SPRITE_PACK, 3, 0);
  ASSERT_EQ(n->Form(), kFormRle);
  LockInfo a, b;
  ASSERT_EQ(Lock(3, 1, &a), 1);
  EXPECT_EQ(n->Form(), kFormArgb);
  // The low four bits of the flags carry the form handed out, 1 for ARGB and 2 for run-length.
  EXPECT_EQ(a.flags & 0xF, 1);
  const auto* p = static_cast<const std::uint32_t*>(plat::CellToPtr(a.pixels));
  EXPECT_EQ(std::vector<std::uint32_t>(p, p + 8), px_);
  ASSERT_EQ(Lock(3, 1, &b), 1);
  Send(MSG_UNLOCK_IMAGE, 3, 0, 0);
  EXPECT_EQ(n->Form(), kFormArgb);
  Send(MSG_UNLOCK_IMAGE, 3, 0, 0);
  EXPECT_EQ(n->Form(), kFormRle);
  EXPECT_EQ(FormChanges(), (std::vector<std::int32_t>{3, 1, 3, 0, 3, 1}));
}

TEST_F(ImageLocks, PackedSpriteHeldAsRunLengthRefusesArgb) {
  SpriteNode* n = AddSprite(3);
  Send(MSG_SPRITE_PACK, 3, 0);
  LockInfo a, b;
  ASSERT_EQ(Lock(3, 2, &a), 1);
  EXPECT_EQ(a.flags & 0xF, 2);
  RleImage image;
  ASSERT_TRUE(RleImage::Open(plat::CellToPtr(a.pixels), static_cast<std::size_t>(n->bytes), &image));
  // Unpacking now would replace the block that the first holder still reads, so the lock is
  // refused.
  EXPECT_EQ(Lock(3, 1, &b), 0);
  EXPECT_EQ(Lock(3, 3, &b), 1);  // accepts the stored form
  // One for each granted lock; the refused one was not counted.
  EXPECT_EQ(n->lock_count, 2);
}

TEST_F(ImageLocks, PackAndUnpackDuringALockTakeEffectAtTheLastUnlock) {
  SpriteNode* n = AddSprite(3);
  LockInfo a;
  ASSERT_EQ(Lock(3, 1, &a), 1);
  Send(MSG_SPRITE_PACK, 3, 0);
  EXPECT_EQ(n->Form(), kFormArgb);
  Send(MSG_UNLOCK_IMAGE, 3, 0, 0);
  EXPECT_EQ(n->Form(), kFormRle);

  Send(MSG_SPRITE_UNPACK, 3, 0);
  ASSERT_EQ(n->Form(), kFormArgb);
  ASSERT_EQ(Lock(3, 1, &a), 1);
  // Both requests arrive under the lock; the later one decides the form after the unlock.
  Send(MSG_SPRITE_PACK, 3, 0);
  Send(MSG_SPRITE_UNPACK, 3, 0);
  Send(MSG_UNLOCK_IMAGE, 3, 0, 0);
  EXPECT_EQ(n->Form(), kFormArgb);
  // An unlock nobody asked for leaves the form alone.
  Send(MSG_SPRITE_PACK, 3, 0);
  Send(MSG_UNLOCK_IMAGE, 3, 0, 0);
  EXPECT_EQ(n->Form(), kFormRle);
}

TEST_F(ImageLocks, PictureThatIsNoSpriteIsATemporaryCopy) {
  AddPicture(12, 4, 2, px_, 0x8000);  // copy mode
  Send(MSG_SPRITE_SET_NOTIFY, 1);
  LockInfo info;
  ASSERT_EQ(Lock(12, 1, &info), 1);
  // 0x200000 is copy mode, 0x020000 marks a temporary copy, and 1 is the ARGB form.
  EXPECT_EQ(info.flags, 0x220001);
  EXPECT_EQ(engine_.TemporaryCopies(), 1u);
  EXPECT_EQ(bus_.LogOf(MSG_IMAGE_DECODED).size(), 1u);
  // The copy keeps no hold on the picture resource it was made from.
  EXPECT_EQ(bus_.References(12, kBmap), 0);
  const auto* p = static_cast<const std::uint32_t*>(plat::CellToPtr(info.pixels));
  EXPECT_EQ(std::vector<std::uint32_t>(p, p + 8), px_);
  // Freeing something else changes nothing; the copy goes once.
  std::uint32_t other = 0;
  Send(MSG_FREE_PIXELS, PtrWord(&other));
  EXPECT_EQ(engine_.TemporaryCopies(), 1u);
  Send(MSG_FREE_PIXELS, PtrWord(plat::CellToPtr(info.pixels)));
  Send(MSG_FREE_PIXELS, PtrWord(plat::CellToPtr(info.pixels)));
  EXPECT_EQ(engine_.TemporaryCopies(), 0u);
  // With 0x10000 added, the picture that locked above is refused.
  EXPECT_EQ(Lock(12, 0x10001, &info), 0);
  EXPECT_EQ(Lock(13, 1, &info), 0);
}

TEST_F(ImageLocks, RunLengthPictureAsStoredOrUnpacked) {
  bus_.AddResource(14, kBmap, testkit::BuildRleBmap(4, 2, px_));
  LockInfo info;
  ASSERT_EQ(Lock(14, 2, &info), 1);
  EXPECT_EQ(info.flags, 0x020002);
  // Free first: the next lock overwrites info, and with it the address needed to free this copy.
  Send(MSG_FREE_PIXELS, PtrWord(plat::CellToPtr(info.pixels)));
  ASSERT_EQ(Lock(14, 1, &info), 1);
  EXPECT_EQ(info.flags, 0x020001);
  const auto* p = static_cast<const std::uint32_t*>(plat::CellToPtr(info.pixels));
  EXPECT_EQ(std::vector<std::uint32_t>(p, p + 8), px_);
  Send(MSG_FREE_PIXELS, PtrWord(plat::CellToPtr(info.pixels)));
  EXPECT_EQ(engine_.TemporaryCopies(), 0u);
}

TEST_F(ImageLocks, BackgroundAndScreen) {
  LockInfo info;
  // The lock succeeds even with no background, so a client must test pixels as well as the answer.
  ASSERT_EQ(Lock(0, 1, &info), 1);
  EXPECT_EQ(info.pixels, 0);  // no background yet
  EXPECT_EQ(info.flags, 0x200001);
  EXPECT_EQ(Lock(-1, 2, &info), 0);
  AddSprite(3);
  ASSERT_EQ(Send(MSG_SET_BACKGROUND, 3), 1);
  ASSERT_EQ(Lock(-1, 1, &info), 1);
  EXPECT_EQ(info.width, 4);
  EXPECT_EQ(info.pitch, 16);
  EXPECT_NE(info.pixels, 0);
  ASSERT_EQ(Lock(-2, 1, &info), 1);
  EXPECT_EQ(plat::CellToPtr(info.pixels), host_.Buffer());
  EXPECT_EQ(info.width, kScreenW);
  // The pitch comes from the host, whose rows may be longer than width x 4.
  EXPECT_EQ(info.pitch, host_.Pitch());
  EXPECT_EQ(info.flags, 0x200001);
  EXPECT_EQ(Send(MSG_UNLOCK_IMAGE, -2, 0, 0), 1);
  EXPECT_EQ(host_.Unlocks(), 1);
}

TEST_F(ImageLocks, ClientHelperTakesAndGivesBack) {
  SpriteNode* n = AddSprite(3);
  {
    LockedImage img(&bus_);
    ASSERT_TRUE(img.Lock(3, 0, kLockWantArgb));
    // Row 1, column 2 of a picture 4 wide is element 1 x 4 + 2 = 6.
    EXPECT_EQ(img.Row(1)[2], px_[6]);
    EXPECT_EQ(n->lock_count, 1);
  }
  EXPECT_EQ(n->lock_count, 0);
  AddPicture(20, 4, 2, px_);
  {
    LockedImage img(&bus_);
    ASSERT_TRUE(img.Lock(20, 0, kLockWantArgb));
    EXPECT_TRUE(img.IsTemporaryCopy());
  }
  EXPECT_EQ(engine_.TemporaryCopies(), 0u);
}

TEST_F(ImageLocks, UnlockWithChangedFlagRedraws) {
  SpriteNode* n = AddSprite(3);
  // Clears the marks left by placing the sprite, so that the dirty flag checked below can come
  // only from the unlock.
  Send(MSG_RENDER);
  LockInfo info;
  Lock(3, 1, &info);
  Send(MSG_UNLOCK_IMAGE, 3, 0, 1);
  EXPECT_TRUE(n->dirty);
  // The background itself: no redraw; the screen: presented as it is.
  Send(MSG_RENDER);
  Lock(0, 1, &info);
  EXPECT_EQ(Send(MSG_UNLOCK_IMAGE, 0, 0, 1), 1);
  EXPECT_TRUE(engine_.Nodes().front()->dirty_pieces.empty());
  EXPECT_TRUE(engine_.PendingPresent().empty());
  // Written straight into the host's buffer; composing the scene again would overwrite it.
  host_.Fill(0x12345678u);
  EXPECT_EQ(Send(MSG_UNLOCK_IMAGE, -1, 0, 1), 0);
  EXPECT_EQ(RenderAndTakePresented(), (std::vector<IntRect>{{0, 0, kScreenW, kScreenH}}));
  EXPECT_EQ(host_.Pixel(0, 0), 0x12345678u);  // not composed again
}

TEST_F(ImageLocks, InvalidateRectFollowsTheScale) {
  AddPicture(4, 10, 10, 0xFF00FF00u);
  Send(MSG_SPRITE_FROM_BMAP_SCALED, 4, 0, 5, 0, 0, 30, 40, FloatWord(200.0f));
  Send(MSG_RENDER);
  Send(MSG_INVALIDATE_RECT, 4, 0, 0, 0, 10, 10);
  // At 200 % the 10 x 10 rectangle covers 20 x 20 from (30, 40), which ends at (50, 60); one more
  // pixel is taken on the right and at the bottom.
  EXPECT_EQ(engine_.Nodes().front()->dirty_pieces, (RectList{{30, 40, 51, 61}}));
  Send(MSG_RENDER);
  Send(MSG_SET_VIEW_ORIGIN, 5, 6);
  // Uses up the redraw caused by moving the origin, so the lists hold just the two rectangles that
  // follow.
  Send(MSG_RENDER);
  Send(MSG_INVALIDATE_RECT, -1, 0, 1, 2, 3, 4);
  Send(MSG_INVALIDATE_RECT, -2, 0, 1, 2, 3, 4);
  // Id -1 adds the view origin (5, 6), turning {1, 2, 3, 4} into {6, 8, 8, 10}; id -2 is already
  // in screen coordinates and stays as sent.
  EXPECT_EQ(engine_.Nodes().front()->dirty_pieces, (RectList{{6, 8, 8, 10}}));
  EXPECT_EQ(engine_.PendingPresent(), (RectList{{1, 2, 3, 4}}));
}

TEST_F(ImageLocks, DrawModes) {
  SpriteNode* n = AddSprite(3);
  EXPECT_EQ(Send(MSG_GET_DRAW_MODE, -1, 0), 2);
  EXPECT_EQ(Send(MSG_GET_DRAW_MODE, -2, 0), 2);
  // The answer for an unknown sprite equals mode 0, so it can't be used to tell whether a sprite
  // exists.
  EXPECT_EQ(Send(MSG_GET_DRAW_MODE, 9, 0), 0);
  // Ending with 0 shows that the bits of the earlier modes are cleared, not just added to.
  for (int mode : {1, 2, 0}) {
    Send(MSG_SET_DRAW_MODE, 3, 0, mode);
    EXPECT_EQ(Send(MSG_GET_DRAW_MODE, 3, 0), mode);
  }
  const std::uint32_t before = n->format;
  Send(MSG_SET_DRAW_MODE, 3, 0, 7);
  EXPECT_EQ(n->format, before);
  LockInfo info;
  Send(MSG_SET_DRAW_MODE, 3, 0, 1);
  Lock(3, 1, &info);
  EXPECT_EQ(info.flags, 0x100001);
}

}  // namespace
}  // namespace spritetest
