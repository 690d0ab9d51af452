// The draw engine through its messages: clipping, scaling, masks, batches,
// the run-length source, and the messages it sends.
#include <cstring>

#include "common/pixel_forms.h"
#include "plugins/imageops/tests/imageops_fixture.h"

namespace imageops_test {
namespace {

constexpr std::int32_t kDst = 10, kSrc = 20, kMask = 30;

class DrawEngine : public ImageOpsTest {};

TEST_F(DrawEngine, UnscaledCopyMovesTheRectangleAndReportsIt) {
  owner_.AddImage(kDst, 8, 8, Words(64, 0xFF000000), kDrawModeCopy);
  const Words src = Pattern(6, 6);
  owner_.AddImage(kSrc, 6, 6, src, kDrawModeCopy);
  bus_.ClearLog();
  EXPECT_EQ(Send(MSG_DRAW_IMAGE_UNSCALED, Args({kDst, kSrc, 2, 3, 3, 2, 1, 1, 0x1111, 2})), 1);
  const Words d = owner_.Pixels(kDst);
  for (std::int32_t y = 0; y < 8; ++y) {
    for (std::int32_t x = 0; x < 8; ++x) {
      const bool in = x >= 2 && x < 5 && y >= 3 && y < 5;
      const std::uint32_t want =
          in ? src[static_cast<std::size_t>((y - 3 + 1) * 6 + (x - 2 + 1))] : 0xFF000000u;
      ASSERT_EQ(d[static_cast<std::size_t>(y * 8 + x)], want) << x << "," << y;
    }
  }
  // Both modes are asked before the first lock. The redraw request and the new mode go out while
  // both images are still held, and the locks are released in reverse order.
  EXPECT_EQ(SentIds(), (std::vector<std::int32_t>{MSG_GET_DRAW_MODE, MSG_GET_DRAW_MODE, MSG_LOCK_IMAGE,
                                                  MSG_LOCK_IMAGE, MSG_INVALIDATE_RECT, MSG_SET_DRAW_MODE,
                                                  MSG_UNLOCK_IMAGE, MSG_UNLOCK_IMAGE}));
  const auto locks = Of(MSG_LOCK_IMAGE);
  EXPECT_EQ(locks[0].args[0], kDst);
  EXPECT_EQ(locks[0].args[2], 0x10001);
  EXPECT_EQ(locks[1].args[0], kSrc);
  EXPECT_EQ(locks[1].args[2], 3);  // same size, type 2, no mask: run-length accepted
  EXPECT_EQ(Of(MSG_INVALIDATE_RECT)[0].args, (std::vector<MsgWord>{kDst, 0, 2, 3, 5, 5}));
  EXPECT_EQ(Of(MSG_SET_DRAW_MODE)[0].args, (std::vector<MsgWord>{kDst, 0, 2}));
  EXPECT_EQ(Of(MSG_UNLOCK_IMAGE)[0].args[0], kSrc);  // source before destination
}

TEST_F(DrawEngine, ZeroSizesDrawTheWholeSourceAtItsOwnSize) {
  owner_.AddImage(kDst, 10, 10, Words(100, 0xFF000000), kDrawModeCopy);
  const Words src = Pattern(4, 3);
  owner_.AddImage(kSrc, 4, 3, src, kDrawModeCopy);
  // Width and height 0 stand for the source's own 4 x 3, so the reported right and bottom are 5 +
  // 4 and 6 + 3, both 9.
  EXPECT_EQ(Send(MSG_DRAW_IMAGE_SCALED, Args({kDst, kSrc, 5, 6, 0, 0, 0, 0, 0, 0, 0x1111, 2, 0})), 1);
  const Words d = owner_.Pixels(kDst);
  for (std::int32_t y = 0; y < 3; ++y) {
    EXPECT_EQ(std::memcmp(&d[static_cast<std::size_t>((6 + y) * 10 + 5)],
                          &src[static_cast<std::size_t>(y * 4)], 16),
              0);
  }
  EXPECT_EQ(Of(MSG_INVALIDATE_RECT)[0].args, (std::vector<MsgWord>{kDst, 0, 5, 6, 9, 9}));
}

TEST_F(DrawEngine, NegativeDestinationXSkipsSourceColumns) {
  owner_.AddImage(kDst, 60, 2, Words(120, 0xFF000000), kDrawModeCopy);
  const Words src = Pattern(50, 2);
  owner_.AddImage(kSrc, 50, 2, src, kDrawModeCopy);
  // Clipping 10 columns off the left must also move the source start by 10, or the picture would
  // slide. Of the 50 columns 40 remain, and column 40 stays black.
  EXPECT_EQ(Send(MSG_DRAW_IMAGE_UNSCALED, Args({kDst, kSrc, -10, 0, 50, 2, 0, 0, 0x1111, 2})), 1);
  const Words d = owner_.Pixels(kDst);
  for (std::int32_t x = 0; x < 40; ++x)
    EXPECT_EQ(d[static_cast<std::size_t>(x)], src[static_cast<std::size_t>(x + 10)]);
  EXPECT_EQ(d[40], 0xFF000000u);
  EXPECT_EQ(Of(MSG_INVALIDATE_RECT)[0].args, (std::vector<MsgWord>{kDst, 0, 0, 0, 40, 2}));
}

TEST_F(DrawEngine, NearestHalvingTakesEverySecondColumn) {
  owner_.AddImage(kDst, 50, 1, Words(50, 0), kDrawModeCopy);
  const Words src = Pattern(100, 1);
  owner_.AddImage(kSrc, 100, 1, src, kDrawModeCopy);
  // The source step is 100 / 50 = 2, so destination column x reads source column 2x unblended; bit
  // 0x10000, which asks for bilinear, is off.
  EXPECT_EQ(Send(MSG_DRAW_IMAGE_SCALED, Args({kDst, kSrc, 0, 0, 50, 1, 0, 0, 100, 1, 0x1111, 2, 0})), 1);
  EXPECT_EQ(Of(MSG_LOCK_IMAGE)[1].args[2], 1);  // a scaled source is asked in ARGB
  const Words d = owner_.Pixels(kDst);
  for (std::int32_t x = 0; x < 50; ++x)
    ASSERT_EQ(d[static_cast<std::size_t>(x)], src[static_cast<std::size_t>(2 * x)]);
}

TEST_F(DrawEngine, BilinearAtTheEdgeUsesThePaddedCopy) {
  owner_.AddImage(kDst, 4, 4, Words(16, 0), kDrawModeCopy);
  const Words src = {0xFF000000, 0xFFFF0000, 0xFF00FF00, 0xFF0000FF};
  owner_.AddImage(kSrc, 2, 2, src, kDrawModeCopy);
  EXPECT_EQ(Send(MSG_DRAW_IMAGE_SCALED, Args({kDst, kSrc, 0, 0, 4, 4, 0, 0, 0, 0, 0x11111, 2, 0})), 1);
  const Words d = owner_.Pixels(kDst);
  EXPECT_EQ(d[0], src[0]);
  // Sample positions are i x (sw / dw) - 1/2 with 8-bit fractions: column 1
  // lands on pixel 0, column 2 halfway (127/256), column 3 at 255/256.
  EXPECT_EQ(d[1], src[0]);
  // 127 x 65280 >> 16 is 126, and in the next column 255 x 65280 >> 16 is 254: the fraction stops
  // short of 1 and the product is cut, not rounded.
  EXPECT_EQ(d[2], 0xFF000000u | ((127u * 65280u) >> 16) << 16);
  EXPECT_EQ(d[3], 0xFF000000u | ((255u * 65280u) >> 16) << 16);
  // Two fractions of 255/256 leave blue at 253. The red and green shares here are 255 x 255 x 1 >>
  // 16, which is 0, so neither shows.
  const std::uint32_t blue = (255 * (255 * 255)) >> 16;  // (3, 3): fy = fx = 255/256
  EXPECT_EQ(d[15], 0xFF000000u | blue);
  EXPECT_EQ(Of(MSG_SET_DRAW_MODE)[0].args[2], kDrawModeCopy);  // an opaque source stays opaque
}

TEST_F(DrawEngine, NoChannelsOrNoImageAnswerZeroAndSendNothing) {
  owner_.AddImage(kDst, 4, 4, Words(16, 0), kDrawModeCopy);
  owner_.AddImage(kSrc, 4, 4, Words(16, 0), kDrawModeCopy);
  // In turn: no channels, the no-redraw bit without a channel, no destination, and no source. All
  // four are turned away before a mode is asked or a lock taken.
  for (auto args :
       {Args({kDst, kSrc, 0, 0, 4, 4, 0, 0, 0, 2}), Args({kDst, kSrc, 0, 0, 4, 4, 0, 0, 0x100000, 2}),
        Args({0, kSrc, 0, 0, 4, 4, 0, 0, 0x1111, 2}), Args({kDst, 0, 0, 0, 4, 4, 0, 0, 0x1111, 2})}) {
    bus_.ClearLog();
    EXPECT_EQ(Send(MSG_DRAW_IMAGE_UNSCALED, args), 0);
    EXPECT_TRUE(SentIds().empty());
  }
}

TEST_F(DrawEngine, FailedLocksAnswerZeroAndGiveBackWhatWasTaken) {
  owner_.AddImage(kDst, 4, 4, Words(16, 0), kDrawModeCopy);
  bus_.ClearLog();
  EXPECT_EQ(Send(MSG_DRAW_IMAGE_UNSCALED, Args({kDst, 99, 0, 0, 4, 4, 0, 0, 0x1111, 2})), 0);
  // The destination is locked before the source, so when source 99 cannot be locked one lock is
  // held and must be given back.
  EXPECT_EQ(Of(MSG_UNLOCK_IMAGE).size(), 1u);
  EXPECT_TRUE(Of(MSG_SET_DRAW_MODE).empty());
  // A destination that exists only as a resource is refused (no fall-back).
  owner_.AddResourceImage(kSrc, 4, 4, Words(16, 0xFF000000), kDrawModeCopy);
  EXPECT_EQ(Send(MSG_DRAW_IMAGE_UNSCALED, Args({kSrc, kDst, 0, 0, 4, 4, 0, 0, 0x1111, 2})), 0);
}

TEST_F(DrawEngine, ClippedAwayAnswersOneWithoutMessages) {
  owner_.AddImage(kDst, 4, 4, Words(16, 0), kDrawModeCopy);
  owner_.AddImage(kSrc, 4, 4, Words(16, 0xFFFFFFFF), kDrawModeCopy);
  // Here x = 4 is just past the destination; in the second call source x = 4 is just past the
  // source. An empty area counts as success and answers 1, where a failed lock answers 0.
  EXPECT_EQ(Send(MSG_DRAW_IMAGE_UNSCALED, Args({kDst, kSrc, 4, 0, 4, 4, 0, 0, 0x1111, 2})), 1);
  EXPECT_EQ(Send(MSG_DRAW_IMAGE_UNSCALED, Args({kDst, kSrc, 0, 0, 4, 4, 4, 0, 0x1111, 2})), 1);
  EXPECT_TRUE(Of(MSG_INVALIDATE_RECT).empty());
  EXPECT_TRUE(Of(MSG_SET_DRAW_MODE).empty());
  EXPECT_EQ(owner_.Pixels(kDst), Words(16, 0));
}

TEST_F(DrawEngine, NoInvalidateFlagStillSetsTheDrawMode) {
  owner_.AddImage(kDst, 4, 4, Words(16, 0xFF000000), kDrawModeCopy);
  owner_.AddImage(kSrc, 4, 4, Words(16, 0x80FFFFFF), kDrawModeBlend);
  EXPECT_EQ(Send(MSG_DRAW_IMAGE_UNSCALED, Args({kDst, kSrc, 0, 0, 4, 4, 0, 0, 0x101111, 2})), 1);
  EXPECT_TRUE(Of(MSG_INVALIDATE_RECT).empty());
  // The copied pixels have alpha 0x80 and later draws rely on the stored mode, so it has to fall
  // from copy to blend even when no redraw is asked for.
  EXPECT_EQ(Of(MSG_SET_DRAW_MODE)[0].args, (std::vector<MsgWord>{kDst, 0, kDrawModeBlend}));
  EXPECT_EQ(owner_.Mode(kDst), kDrawModeBlend);
}

TEST_F(DrawEngine, MaskInCopyModeDrawsAsWithoutMask) {
  const Words src = Pattern(4, 4, 0x80000000);
  owner_.AddImage(kSrc, 4, 4, src, kDrawModeBlend);
  owner_.AddImage(kMask, 4, 4, Words(16, 0xFF000000), kDrawModeCopy);
  owner_.AddImage(kDst, 4, 4, Words(16, 0xFF0000FF), kDrawModeCopy);
  owner_.AddImage(kDst + 1, 4, 4, Words(16, 0xFF0000FF), kDrawModeCopy);
  EXPECT_EQ(Send(MSG_DRAW_IMAGE, Args({kDst, kSrc, 0, 0, 4, 4, 0, 0, 4, 4, 0x1111, kMask, 0, 0, 1, 0})), 1);
  EXPECT_EQ(Send(MSG_DRAW_IMAGE, Args({kDst + 1, kSrc, 0, 0, 4, 4, 0, 0, 4, 4, 0x1111, 0, 0, 0, 1, 0})), 1);
  EXPECT_EQ(owner_.Pixels(kDst), owner_.Pixels(kDst + 1));
  // A copy-mode mask has alpha 255 throughout and cannot change the result, so it must not even be
  // locked.
  for (const auto& l : Of(MSG_LOCK_IMAGE)) EXPECT_NE(l.args[0], kMask);
}

TEST_F(DrawEngine, MaskWeighsTheCopyAndClipsTheArea) {
  owner_.AddImage(kDst, 6, 1, Words(6, 0xFF000000), kDrawModeCopy);
  owner_.AddImage(kSrc, 6, 1, Words(6, 0xFFFFFFFF), kDrawModeCopy);
  // A 3-pixel mask placed at destination column 2: alpha 255, 128, 0.
  owner_.AddResourceImage(kMask, 3, 1, {0xFF000000, 0x80000000, 0x00000000}, kDrawModeBlend);
  // The three mask pixels cut the six columns asked for down to columns 2 to 4. Column 4, under
  // mask alpha 0, keeps its pixel but still belongs to the reported area, whose right edge is 5.
  // Alpha 128 acts as weight 129.
  EXPECT_EQ(Send(MSG_DRAW_IMAGE, Args({kDst, kSrc, 2, 0, 6, 1, 0, 0, 6, 1, 0x1111, kMask, 0, 0, 2, 0})), 1);
  const Words d = owner_.Pixels(kDst);
  EXPECT_EQ(d, (Words{0xFF000000, 0xFF000000, 0xFFFFFFFF, LerpPixel(0xFF000000, 0xFFFFFFFF, 129), 0xFF000000,
                      0xFF000000}));
  EXPECT_EQ(Of(MSG_FREE_PIXELS).size(), 1u);  // the mask came as a temporary copy
  EXPECT_EQ(Of(MSG_INVALIDATE_RECT)[0].args, (std::vector<MsgWord>{kDst, 0, 2, 0, 5, 1}));
  EXPECT_EQ(owner_.Mode(kDst), kDrawModeBlend);  // min of destination, source and mask modes
}

TEST_F(DrawEngine, RunLengthSourceDrawsLikeItsPixels) {
  Words src = Pattern(9, 5, 0x80000000);
  for (std::size_t i = 0; i < src.size(); i += 3) src[i] = 0;
  // The two loops leave empty, solid and partly transparent pixels in short runs. Index 9 is hit
  // by both and ends as opaque black, so the order of the loops matters.
  for (std::size_t i = 1; i < src.size(); i += 4) src[i] |= 0xFF000000;
  for (int type : {1, 2}) {
    owner_.AddImage(kSrc, 9, 5, src, kDrawModeBlend, true);
    owner_.AddImage(kSrc + 1, 9, 5, src, kDrawModeBlend, false);
    owner_.AddImage(kDst, 9, 5, Pattern(9, 5), kDrawModeCopy);
    owner_.AddImage(kDst + 1, 9, 5, Pattern(9, 5), kDrawModeCopy);
    // Destination x = -1 cuts one column, so each packed row is entered at source column 2 + 1 = 3
    // and read up to column 8. Source rows 0 to 3 land on rows 1 to 4.
    EXPECT_EQ(Send(MSG_DRAW_IMAGE_UNSCALED, Args({kDst, kSrc, -1, 1, 9, 5, 2, 0, 0x1111, type})), 1);
    EXPECT_EQ(Send(MSG_DRAW_IMAGE_UNSCALED, Args({kDst + 1, kSrc + 1, -1, 1, 9, 5, 2, 0, 0x1111, type})), 1);
    EXPECT_EQ(owner_.Pixels(kDst), owner_.Pixels(kDst + 1)) << "type " << type;
    EXPECT_TRUE(owner_.IsPacked(kSrc));
  }
}

TEST_F(DrawEngine, BatchDrawsAtEveryPosition) {
  owner_.AddImage(kDst, 8, 1, Words(8, 0), kDrawModeCopy);
  owner_.AddImage(kSrc, 1, 1, {0xFF123456}, kDrawModeCopy);
  // Position 20 lies off the 8-wide destination. Its draw is clipped away but still counts as
  // done, so the answer is 3 and not 2.
  std::int32_t xs[] = {1, 3, 20};
  std::int32_t ys[] = {0, 0, 0};
  EXPECT_EQ(Send(MSG_DRAW_IMAGE_BATCH,
                 {kDst, kSrc, PtrWord(xs), PtrWord(ys), 0, 0, 0, 0, 0, 0, 0x1111, 0, 0, 0, 2, 0, 3}),
            3);
  EXPECT_EQ(owner_.Pixels(kDst), (Words{0, 0xFF123456, 0, 0xFF123456, 0, 0, 0, 0}));
  EXPECT_EQ(
      Send(MSG_DRAW_IMAGE_BATCH, {kDst, kSrc, 0, PtrWord(ys), 0, 0, 0, 0, 0, 0, 0x1111, 0, 0, 0, 2, 0, 3}),
      0);
  EXPECT_EQ(Send(MSG_DRAW_IMAGE_BATCH,
                 {kDst, kSrc, PtrWord(xs), PtrWord(ys), 0, 0, 0, 0, 0, 0, 0x1111, 0, 0, 0, 2, 0, -1}),
            0);
}

TEST_F(DrawEngine, BatchCountIsCheckedAgainstArraysInScriptMemory) {
  owner_.AddImage(kDst, 8, 1, Words(8, 0), kDrawModeCopy);
  owner_.AddImage(kSrc, 1, 1, {0xFF123456}, kDrawModeCopy);
  plat::LowBlock xs(8), ys(8);  // two entries each
  // Each 8-byte block holds two 32-bit positions. A count of 1000 runs past the end and is refused
  // as a whole with 0, not cut down to two; a count of 2 fits exactly.
  EXPECT_EQ(Send(MSG_DRAW_IMAGE_BATCH, {kDst, kSrc, PtrWord(xs.get()), PtrWord(ys.get()), 0, 0, 0, 0, 0, 0,
                                        0x1111, 0, 0, 0, 2, 0, 1000}),
            0);
  EXPECT_EQ(Send(MSG_DRAW_IMAGE_BATCH, {kDst, kSrc, PtrWord(xs.get()), PtrWord(ys.get()), 0, 0, 0, 0, 0, 0,
                                        0x1111, 0, 0, 0, 2, 0, 2}),
            2);
}

TEST_F(DrawEngine, MalformedRunLengthSourceIsReadSafely) {
  owner_.AddImage(kDst, 4, 2, Words(8, 0xFF000000), kDrawModeCopy);
  // Row 0 claims a literal far longer than the block; row 1's offset points outside.
  owner_.AddRawRle(kSrc, 4, 2, {2, 0, 400, 6, 1000000, 0xFFFFFFFF}, kDrawModeBlend);
  // Damaged rows draw nothing but do not fail the message: the answer is 1 and the destination
  // keeps its black, even though the block holds a white word.
  EXPECT_EQ(Send(MSG_DRAW_IMAGE_UNSCALED, Args({kDst, kSrc, 0, 0, 4, 2, 0, 0, 0x1111, 2})), 1);
  EXPECT_EQ(owner_.Pixels(kDst), Words(8, 0xFF000000));
}

// An image drawn onto itself at every nearby place, by several types, with
// and without itself as the mask, scaled (nearest and bilinear) or not, from
// part of the picture or all of it, packed or plain, comes out as the same
// draw from an identical but separate image: the source is read as it was
// before the draw began, whichever way the rectangles overlap.
TEST_F(DrawEngine, ImageDrawnOntoItselfReadsThePictureAsItWas) {
  const std::int32_t w = 9, h = 7;
  Words px(static_cast<std::size_t>(w * h));
  const std::uint32_t alphas[] = {0xFF, 0x00, 0x80, 0xFF, 0x40, 0xFF, 0xC0};
  // The multiplier is odd, so the 63 products differ in their low 24 bits and a pixel read from
  // the wrong place shows in its colour. Seven alphas against rows of nine shift the alpha pattern
  // by two from row to row.
  for (std::size_t i = 0; i < px.size(); ++i)
    px[i] = alphas[i % 7] << 24 | (static_cast<std::uint32_t>(i * 0x0B1D2F) & 0x00FFFFFFu);
  constexpr std::int32_t kSelf = 40, kApart = 41, kCopy = 42;
  // Zero sizes mean the whole source at its own size, and flags holds the channel nibbles plus
  // 0x10000 for bilinear. The packed form applies to kSelf alone; the images it is compared with
  // stay plain.
  struct Variant {
    const char* name;
    std::int32_t dw, dh, sx, sy, sw, sh, flags;
    bool packed;
  } variants[] = {
      {"whole, unscaled", 0, 0, 0, 0, 0, 0, 0x1111, false},
      {"part, unscaled", 5, 4, 2, 1, 5, 4, 0x1111, false},
      {"colour only", 0, 0, 0, 0, 0, 0, 0x1110, false},
      {"packed", 0, 0, 0, 0, 0, 0, 0x1111, true},
      {"scaled up, nearest", 13, 9, 1, 1, 6, 5, 0x1111, false},
      {"scaled down, bilinear", 5, 4, 0, 0, 0, 0, 0x11111, false},
  };
  for (const auto& v : variants) {
    for (int type : {1, 2, 3, 5}) {
      for (bool masked : {false, true}) {
        // The 25 shifts cover moves up, down, left and right as well as none. A copy running in
        // one fixed direction would, for some of them, overwrite source pixels before reading
        // them.
        for (std::int32_t ddy = -2; ddy <= 2; ++ddy) {
          for (std::int32_t ddx = -2; ddx <= 2; ++ddx) {
            // The images are added afresh each round, because the draws before wrote to kSelf and
            // kApart and would otherwise leave their results as the next starting picture.
            owner_.AddImage(kSelf, w, h, px, kDrawModeBlend, v.packed);
            owner_.AddImage(kApart, w, h, px, kDrawModeBlend);
            owner_.AddImage(kCopy, w, h, px, kDrawModeBlend);
            // The mask is read one column and one row away from the area's own start, so it too
            // can meet pixels the draw has already overwritten.
            const long long mx = masked ? 1 : 0, my = masked ? -1 : 0;
            EXPECT_EQ(Send(MSG_DRAW_IMAGE, Args({kSelf, kSelf, ddx, ddy, v.dw, v.dh, v.sx, v.sy, v.sw, v.sh,
                                                 v.flags, masked ? kSelf : 0, mx, my, type, 0})),
                      1);
            // kApart starts with the same pixels as kSelf, but its source and mask come from
            // kCopy, which no draw writes. That makes it the reference for reading everything
            // before writing.
            EXPECT_EQ(Send(MSG_DRAW_IMAGE, Args({kApart, kCopy, ddx, ddy, v.dw, v.dh, v.sx, v.sy, v.sw, v.sh,
                                                 v.flags, masked ? kCopy : 0, mx, my, type, 0})),
                      1);
            ASSERT_EQ(owner_.Pixels(kSelf), owner_.Pixels(kApart))
                << v.name << ", type " << type << (masked ? " masked" : "") << " shift " << ddx << "," << ddy;
            ASSERT_EQ(owner_.Mode(kSelf), owner_.Mode(kApart)) << v.name;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace imageops_test
