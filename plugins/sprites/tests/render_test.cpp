// Frame rendering: what is composed into the host's work buffer, pixel by
// pixel, and which rectangles are presented.
#include <algorithm>
#include <functional>
#include <tuple>

#include <gtest/gtest.h>

#include "common/pixel_forms.h"
#include "engine_fixture.h"

namespace spritetest {
namespace {

using Rendering = EngineTest;

// Colours are 32-bit words with alpha in the top byte, then red, green and blue, so all three are
// fully opaque.
constexpr std::uint32_t kRed = 0xFFFF0000u, kBlue = 0xFF0000FFu, kGreen = 0xFF00FF00u;

// Every pixel of the host's screen against an expectation.
void ExpectScreen(const testkit::FakeScreenHost& host, int w, int h,
                  const std::function<std::uint32_t(int, int)>& want) {
  // Every mismatch is counted, but only the first four are printed, since ++bad < 5 fails from the
  // fifth on. One wrong frame therefore can't flood the log, and the final check still reports the
  // total.
  int bad = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (host.Pixel(x, y) != want(x, y) && ++bad < 5)
        ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << host.Pixel(x, y) << " want "
                      << want(x, y);
  EXPECT_EQ(bad, 0);
}

// A background picture whose pixel (x, y) is unique.
std::uint32_t BgPixel(int x, int y) { return 0xFF000000u | static_cast<std::uint32_t>(y << 8 | x); }

// Starts each test with picture 100 as a background of exactly the screen's size. At view origin
// (0, 0) the expected screen pixel is then simply BgPixel(x, y).
class RenderingWithBackground : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    std::vector<std::uint32_t> bg;
    for (int y = 0; y < kScreenH; ++y)
      for (int x = 0; x < kScreenW; ++x) bg.push_back(BgPixel(x, y));
    AddPicture(100, kScreenW, kScreenH, bg, 0x8000);
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a missing
    // background.
    ASSERT_EQ(Send(MSG_SET_BACKGROUND, 100), 1);
    EXPECT_EQ(engine_.TemporaryCopies(), 0u);
  }
};

// The first render uses up whatever start-up left dirty. Locks are compared with a count taken
// afterwards, so only the idle second render is measured: it still locks and unlocks once.
TEST_F(Rendering, NothingDirtyLocksButPresentsNothing) {
  Send(MSG_RENDER);
  host_.ClearFrames();
  const int locks = host_.Locks();
  Send(MSG_RENDER);
  EXPECT_EQ(host_.Locks(), locks + 1);
  EXPECT_EQ(host_.Unlocks(), locks + 1);
  EXPECT_TRUE(host_.Frames().empty());
}

TEST_F(RenderingWithBackground, SpritesComposedBackToFrontInTheirDrawModes) {
  // Sprite 1 (level 9): 4 x 4 red with a transparent and a half-red pixel;
  // sprite 2 (level 5, in front): 2 x 2 blue, copy mode, at an overlap.
  std::vector<std::uint32_t> a(16, kRed);
  // Index 0 lands on screen (10, 20) and must show the background. Index 5 is column 1 of row 1,
  // so it lands on (11, 21).
  a[0] = 0x00FFFFFFu;
  a[5] = 0x80FF0000u;
  AddPicture(1, 4, 4, a);
  AddPicture(2, 2, 2, std::vector<std::uint32_t>(4, 0x100000FFu), 0x8000);
  Place(1, 0, 10, 20, 9);
  Place(2, 0, 12, 22, 5);
  const auto presented = RenderAndTakePresented();
  ExpectScreen(host_, kScreenW, kScreenH, [&](int x, int y) -> std::uint32_t {
    // The front sprite is tested first because it hides the red one where they overlap. Its alpha
    // of 0x10 must reach the buffer unblended.
    if (x >= 12 && x < 14 && y >= 22 && y < 24) return 0x100000FFu;  // copied as it is
    if (x >= 10 && x < 14 && y >= 20 && y < 24) {
      const std::uint32_t s = a[static_cast<std::size_t>((y - 20) * 4 + x - 10)];
      return BlendPixel(BgPixel(x, y), s);
    }
    return BgPixel(x, y);
  });
  // The half-red pixel over a background pixel, by the blend rule.
  EXPECT_EQ(host_.Pixel(11, 21), BlendPixel(BgPixel(11, 21), 0x80FF0000u));
  EXPECT_EQ(presented, (std::vector<IntRect>{{0, 0, kScreenW, kScreenH}}));
}

// With alpha 0x80 the source weighs 129 of 256. Red gives 255 * 129 >> 8 = 128 (0x80), and blue
// keeps 255 * 127 >> 8 = 126 (0x7E). The result is opaque.
TEST(BlendRule, HalfRedOverBlue) { EXPECT_EQ(BlendPixel(0xFF0000FFu, 0x80FF0000u), 0xFF80007Eu); }

// The 10 x 10 sprite moves by (5, 5), so its old and new areas share 25 pixels. The three expected
// rectangles hold 50 + 75 + 50 = 175 pixels, which is 100 + 100 - 25: nothing is presented twice.
TEST_F(RenderingWithBackground, MovingPresentsOldAndNewAreaWithoutOverlap) {
  AddPicture(1, 10, 10, kGreen);
  Place(1, 0, 0, 0, 5);
  RenderAndTakePresented();
  Send(MSG_SPRITE_MOVE_ID, 1, 5, 5, 0, 0);
  auto presented = RenderAndTakePresented();
  // Sorting by top, then left, keeps the test independent of the order in which rectangles are
  // presented.
  std::sort(presented.begin(), presented.end(), [](const IntRect& a, const IntRect& b) {
    return std::tie(a.top, a.left) < std::tie(b.top, b.left);
  });
  EXPECT_EQ(presented, (std::vector<IntRect>{{0, 0, 10, 5}, {0, 5, 15, 10}, {5, 10, 15, 15}}));
  ExpectScreen(host_, kScreenW, kScreenH,
               [](int x, int y) { return (x >= 5 && x < 15 && y >= 5 && y < 15) ? kGreen : BgPixel(x, y); });
}

TEST_F(RenderingWithBackground, SpriteOutsideTheViewWaitsUntilScrolledIn) {
  AddPicture(1, 4, 4, kBlue);
  Place(1, 0, 100, 10, 5);
  RenderAndTakePresented();
  // A render that can't show the sprite must leave it dirty, or it would be missed once the view
  // reaches it.
  EXPECT_TRUE(engine_.FindById(1)->dirty);
  // With the origin at x = 60, the sprite at 100 appears at screen column 40.
  Send(MSG_SET_VIEW_ORIGIN, 60, 0);
  EXPECT_EQ(bus_.LogOf(MSG_VIEW_ORIGIN_CHANGED).back().args, (std::vector<MsgWord>{60, 0}));
  const auto presented = RenderAndTakePresented();
  EXPECT_EQ(presented, (std::vector<IntRect>{{0, 0, kScreenW, kScreenH}}));
  EXPECT_FALSE(engine_.FindById(1)->dirty);
  // Background columns 60..63 are visible at screen 0..3, the rest is fill.
  ExpectScreen(host_, kScreenW, kScreenH, [](int x, int y) {
    if (x >= 40 && x < 44 && y >= 10 && y < 14) return kBlue;
    return x < 4 ? BgPixel(x + 60, y) : 0xFF000000u;
  });
  std::int32_t ox = -1, oy = -1;
  Send(MSG_GET_VIEW_ORIGIN, PtrWord(&ox), PtrWord(&oy));
  EXPECT_EQ(ox, 60);
  EXPECT_EQ(oy, 0);
}

// Setting the origin it already has is still announced on the bus, but leaves nothing to present.
TEST_F(Rendering, SameViewOriginInvalidatesNothing) {
  RenderAndTakePresented();
  Send(MSG_SET_VIEW_ORIGIN, 0, 0);
  EXPECT_EQ(bus_.LogOf(MSG_VIEW_ORIGIN_CHANGED).back().args, (std::vector<MsgWord>{0, 0}));
  EXPECT_TRUE(RenderAndTakePresented().empty());
}

TEST_F(RenderingWithBackground, FillColourWhereNoBackgroundLies) {
  const std::uint8_t rgb[] = {1, 2, 3, 4, 5, 6};
  // The bytes are red, green, blue triples written from entry 7 on, so entry 7 becomes 0xFF010203
  // and entry 8 becomes 0xFF040506.
  Send(MSG_SET_PALETTE_ENTRIES, PtrWord(rgb), 7, 2);
  EXPECT_EQ(engine_.Palette()[8], 0xFF040506u);
  Send(MSG_SET_FILL_INDEX, 0x107);  // low byte: entry 7
  // A negative origin pushes the background right by 3 and down by 2, uncovering a strip of fill
  // at the left and top.
  Send(MSG_SET_VIEW_ORIGIN, -3, -2);
  RenderAndTakePresented();
  ExpectScreen(host_, kScreenW, kScreenH,
               [](int x, int y) { return (x < 3 || y < 2) ? 0xFF010203u : BgPixel(x - 3, y - 2); });
  // The arguments are red, green, blue and alpha in that order, giving 0x44112233. The screen is
  // invalidated next, so the check does not depend on whether a new fill colour redraws anything
  // by itself.
  Send(MSG_SET_FILL_COLOR, 0x11, 0x22, 0x33, 0x44);
  Send(MSG_INVALIDATE_SCREEN, 0, 0, 0, 0);
  RenderAndTakePresented();
  EXPECT_EQ(host_.Pixel(0, 0), 0x44112233u);
  EXPECT_EQ(host_.Pixel(3, 2), BgPixel(0, 0));
  // Without a background every pixel is fill.
  Send(MSG_SET_BACKGROUND, 0);
  RenderAndTakePresented();
  ExpectScreen(host_, kScreenW, kScreenH, [](int, int) { return 0x44112233u; });
}

TEST_F(RenderingWithBackground, ScaledSpritesMapEveryScreenPixelToItsSource) {
  // 4 x 4 sprite of unique opaque pixels.
  std::vector<std::uint32_t> a;
  for (int i = 0; i < 16; ++i) a.push_back(0xFF800000u | static_cast<std::uint32_t>(i));
  AddPicture(1, 4, 4, a);
  Send(MSG_SPRITE_FROM_BMAP_SCALED, 1, 0, 5, 0, 0, 10, 10, FloatWord(200.0f));
  RenderAndTakePresented();
  ExpectScreen(host_, kScreenW, kScreenH, [&](int x, int y) {
    // At 200 percent each source pixel covers a 2 x 2 block. Screen (13, 15) is offset (3, 5),
    // which halves to column 1 of row 2, or a[9].
    if (x >= 10 && x < 18 && y >= 10 && y < 18)
      return a[static_cast<std::size_t>((y - 10) / 2 * 4 + (x - 10) / 2)];
    return BgPixel(x, y);
  });
  // Sending the same id again rescales the existing sprite. The area it no longer covers must
  // return to background, which the whole-screen check proves.
  Send(MSG_SPRITE_FROM_BMAP_SCALED, 1, 0, 5, 0, 0, 10, 10, FloatWord(50.0f));
  RenderAndTakePresented();
  ExpectScreen(host_, kScreenW, kScreenH, [&](int x, int y) {
    // At 50 percent every second source pixel is taken: screen (11, 10) shows a[2].
    if (x >= 10 && x < 12 && y >= 10 && y < 12)
      return a[static_cast<std::size_t>((y - 10) * 2 * 4 + (x - 10) * 2)];
    return BgPixel(x, y);
  });
}

TEST_F(Rendering, RunLengthSpritesDrawLikeTheirPixels) {
  // The pixels mix opaque, transparent and partly transparent values. Both sprites share them and
  // lie over plain fill, so any difference between the two can only come from packing sprite 2.
  std::vector<std::uint32_t> a(6 * 3, kRed);
  a[1] = 0;
  a[2] = 0x40112233u;
  a[9] = kGreen;
  AddPicture(1, 6, 3, a);
  AddPicture(2, 6, 3, a);
  Place(1, 0, 2, 2, 5);
  Place(2, 0, 20, 2, 5);
  Send(MSG_SPRITE_PACK, 2, 0);
  Send(MSG_SPRITE_FROM_BMAP_SCALED, 3, 0, 5, 0, 0, 0, 0, FloatWord(100.0f));  // missing: nothing
  RenderAndTakePresented();
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 6; ++x)
      EXPECT_EQ(host_.Pixel(20 + x, 2 + y), host_.Pixel(2 + x, 2 + y)) << x << "," << y;
  // Scaled, the run-length sprite still matches the ARGB one.
  Send(MSG_SPRITE_FROM_BMAP_SCALED, 1, 0, 5, 0, 0, 2, 10, FloatWord(300.0f));
  // At 300 percent each sprite is 18 x 9. Columns 2..19 and 30..47 stay apart, so neither sprite
  // disturbs the other.
  Send(MSG_SPRITE_FROM_BMAP_SCALED, 2, 0, 5, 0, 0, 30, 10, FloatWord(300.0f));
  RenderAndTakePresented();
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 18; ++x)
      EXPECT_EQ(host_.Pixel(30 + x, 10 + y), host_.Pixel(2 + x, 10 + y)) << x << "," << y;
}

// A packed sprite in copy mode: at its own size its pixels go by their
// codes (see-through left out, half see-through blended); scaled, its rows
// are expanded and drawn in its mode, copied as they stand.
TEST_F(RenderingWithBackground, PackedCopyModeSpriteByItsCodesUnscaledAndByItsModeScaled) {
  constexpr std::uint32_t kClear = 0x00000000u, kHalfRed = 0x80FF0000u;
  AddPicture(1, 2, 1, std::vector<std::uint32_t>{kClear, kHalfRed}, 0x8000);
  Place(1, 0, 10, 10, 5);
  Send(MSG_SPRITE_PACK, 1, 0);
  ASSERT_EQ(engine_.FindById(1)->Form(), kFormRle);
  RenderAndTakePresented();
  // Blend of alpha 0x80 (e = 129) over the background pixel (11, 10).
  const std::uint32_t bg = BgPixel(11, 10);
  // Repeats the blend by hand instead of calling BlendPixel, so the expectation is independent of
  // it. The background here is 0xFF000A0B: red becomes 128, green 10 * 127 >> 8 = 4 and blue 11 *
  // 127 >> 8 = 5, giving 0xFF800405.
  auto channel = [&](int shift, std::int32_t s) {
    const std::int32_t d = static_cast<std::int32_t>(bg >> shift & 0xFF);
    return static_cast<std::uint32_t>(((s - d) * 129 + d * 256) >> 8) << shift;
  };
  const std::uint32_t blended = 0xFF000000u | channel(16, 0xFF) | channel(8, 0) | channel(0, 0);
  ExpectScreen(host_, kScreenW, kScreenH, [&](int x, int y) {
    if (x == 11 && y == 10) return blended;
    return BgPixel(x, y);
  });
  Send(MSG_SPRITE_MOVE_ID, 1, 0, 0, 0, 200);
  const SpriteNode* n = engine_.FindById(1);
  // The sprite must still be packed after scaling; otherwise the check below would exercise the
  // plain pixel path instead.
  ASSERT_EQ(n->Form(), kFormRle);
  ASSERT_EQ(n->area, (IntRect{10, 10, 14, 12}));
  RenderAndTakePresented();
  ExpectScreen(host_, kScreenW, kScreenH, [&](int x, int y) {
    // Each source pixel is now 2 x 2. In copy mode even the clear one overwrites the background,
    // leaving 0x00000000 at columns 10 and 11.
    if (x >= 10 && x < 14 && y >= 10 && y < 12) return x < 12 ? kClear : kHalfRed;
    return BgPixel(x, y);
  });
}

TEST_F(RenderingWithBackground, RefusedScreenComposesNothingButPresentsWhatWasQueued) {
  AddPicture(1, 4, 4, kBlue);
  // Clears the start-up redraw, so that the presented lists below hold only what this test causes.
  RenderAndTakePresented();
  Place(1, 0, 0, 0, 5);
  host_.RefuseLock(true);
  Send(MSG_INVALIDATE_RECT, -2, 0, 1, 1, 2, 2);
  // Without a lock the explicitly queued rectangle is still presented, but the new sprite's area
  // is not. The sprite stays dirty and is drawn by the first render that gets the screen back.
  EXPECT_EQ(RenderAndTakePresented(), (std::vector<IntRect>{{1, 1, 2, 2}}));
  EXPECT_TRUE(engine_.FindById(1)->dirty);
  EXPECT_EQ(host_.Pixel(0, 0), BgPixel(0, 0));
  host_.RefuseLock(false);
  EXPECT_EQ(RenderAndTakePresented(), (std::vector<IntRect>{{0, 0, 4, 4}}));
  EXPECT_EQ(host_.Pixel(0, 0), kBlue);
}

TEST_F(RenderingWithBackground, BrightnessGoesToTheHostAndPresentsTheScreen) {
  RenderAndTakePresented();
  Send(MSG_SET_SCREEN_BRIGHTNESS, 80);
  ASSERT_EQ(host_.Brightness().size(), 1u);
  EXPECT_EQ(host_.Brightness()[0], (std::vector<MsgWord>{80, 0}));
  EXPECT_EQ(RenderAndTakePresented(), (std::vector<IntRect>{{0, 0, kScreenW, kScreenH}}));
}

TEST_F(RenderingWithBackground, BackgroundFromASpriteIsACopyOfItsOwn) {
  AddPicture(1, 8, 6, kGreen);
  Place(1, 0, 0, 0, 5);
  // This node shares id 0 with the background but sits at level 7, so it comes second in the list,
  // ahead of sprite 1 at level 5. Setting the background must replace the front node's pixels, not
  // this one's.
  engine_.AddArgbSprite(0, 0, 7, 0, 0, 2, 2, nullptr);  // a second node with id 0
  ASSERT_EQ(Send(MSG_SET_BACKGROUND, 1), 1);
  // The lock taken to read the sprite's pixels must be given back.
  EXPECT_EQ(engine_.FindById(1)->lock_count, 0);
  EXPECT_NE(engine_.PixelsOf(*engine_.Nodes().front()), engine_.FindById(1)->block.get());
  EXPECT_NE(engine_.Nodes()[1]->block.get(), engine_.PixelsOf(*engine_.Nodes().front()));
  // Removing every sprite leaves the background to its one owner.
  Send(MSG_SPRITE_REMOVE_ALL);
  RenderAndTakePresented();
  ExpectScreen(host_, kScreenW, kScreenH,
               [](int x, int y) { return (x < 8 && y < 6) ? kGreen : 0xFF000000u; });
  std::int32_t w = 0, h = 0;
  // With the sprites gone, id 0 reaches the background, which has taken the size of its 8 x 6
  // source.
  Send(MSG_GET_IMAGE_SIZE, 0, PtrWord(&w), PtrWord(&h));
  EXPECT_EQ(w, 8);
  EXPECT_EQ(h, 6);
}

TEST_F(RenderingWithBackground, BackgroundLockWithoutPixelsIsRefused) {
  // Emptying the background first is what leaves id -1 without pixels to hand out.
  Send(MSG_SET_BACKGROUND, 0);
  EXPECT_EQ(Send(MSG_SET_BACKGROUND, -1), 0);  // the background is empty: no pixels
  EXPECT_EQ(Send(MSG_SET_BACKGROUND, 55), 0);  // nothing of that id
  host_.RefuseLock(true);
  EXPECT_EQ(Send(MSG_SET_BACKGROUND, -2), 0);  // the host hands out no screen
  host_.RefuseLock(false);
  EXPECT_EQ(Send(MSG_SET_BACKGROUND, 100), 1);
}

class RenderingWithWideRows : public EngineTest {
 protected:
  // The test below relies on this argument making the host's rows longer than their visible
  // pixels.
  RenderingWithWideRows() : EngineTest(24) {}
};

TEST_F(RenderingWithWideRows, RowsFollowTheHostsPitch) {
  AddPicture(1, 4, 4, kBlue);
  Place(1, 0, 60, 44, 5);
  // Fills the buffer with a value that no expected pixel has, so a pixel the render skips shows up
  // as a mismatch.
  host_.Fill(0xDEADBEEFu);
  Send(MSG_INVALIDATE_SCREEN, 0, 0, 0, 0);
  RenderAndTakePresented();
  // Nothing lands between the rows.
  EXPECT_EQ(
      *reinterpret_cast<const std::uint32_t*>(reinterpret_cast<const char*>(host_.Buffer()) + kScreenW * 4),
      0u);
  ExpectScreen(host_, kScreenW, kScreenH,
               [](int x, int y) { return (x >= 60 && y >= 44) ? kBlue : 0xFF000000u; });
  // The screen as a background: rows are read with the host's pitch.
  ASSERT_EQ(Send(MSG_SET_BACKGROUND, -2), 1);
  LockInfo info;
  Send(MSG_LOCK_IMAGE, 0, 0, 1, PtrWord(&info));
  const auto* bg = static_cast<const std::uint32_t*>(plat::CellToPtr(info.pixels));
  EXPECT_EQ(info.width, kScreenW);
  // The background copy has no gap between its rows, so its index uses kScreenW alone. Column 61
  // lies inside the blue sprite, while column 59 is just left of it.
  EXPECT_EQ(bg[45 * kScreenW + 61], kBlue);
  EXPECT_EQ(bg[45 * kScreenW + 59], 0xFF000000u);
}

}  // namespace
}  // namespace spritetest
