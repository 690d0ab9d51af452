/*
 * Checks the path from 8-bit pictures through a screen device to the pixels a headless window
 * shows, along with the conversions to other bitmap formats. Pictures are filled with a known
 * pattern, drawn or converted, and then compared with values worked out again from the pattern and
 * the palette. Blits find their device, origin, timing and callbacks in the one global
 * ScreenTarget, so a test changes that target before it draws. The lock list of the window serves
 * as a second witness: it tells which area a blit touched, or that it touched none.
 */
#include "engine/display/wingpict.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "engine/foundation/memconfig.h"
#include "engine/foundation/tests/support.h"
#include "platform/lowmem.h"
#include "platform/window.h"

namespace {

using enginetest::EngineTest;

// A 32-bit headless window of the display's size, the device over it and
// a palette where every index has a colour of its own.
class SurfaceTest : public EngineTest {
 protected:
  // The order matters: the surface must exist before the device attaches to it, and the entries
  // must be set before animate() makes them the shown colours. The target is reset before it gets
  // this device, so no setting of an earlier test remains. Locks are cleared last, which leaves
  // only those of the test itself to count.
  void SetUp() override {
    EngineTest::SetUp();
    window_.SetDesktop(kW, kH);
    ASSERT_TRUE(window_.OpenDisplay());
    ASSERT_TRUE(window_.SetDisplayMode({kW, kH, 32}, true));
    ASSERT_TRUE(window_.CreateSurface());
    ASSERT_TRUE(device_.attach());
    device_.setEntries(0, 256, ramp(0).data());
    device_.animate();
    ScreenTarget& t = ScreenTarget_get();
    t = ScreenTarget{};
    t.device = &device_;
    window_.ClearLocks();
  }
  // The global target holds a pointer to device_, a member that dies with the fixture, so it is
  // cleared here.
  void TearDown() override {
    ScreenTarget_get() = ScreenTarget{};
    EngineTest::TearDown();
  }

  // Red rises with the index, green falls and blue goes up at half speed. With shift 0, entry 12
  // is (12, 243, 6), or 0x0CF306. A shift changes only the red part, which wraps at 256.
  static std::vector<plat::PaletteEntry> ramp(int shift) {
    std::vector<plat::PaletteEntry> e(256);
    for (int i = 0; i < 256; ++i) {
      e[static_cast<std::size_t>(i)] = {static_cast<std::uint8_t>(i + shift),
                                        static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(i / 2),
                                        0};
    }
    return e;
  }
  // What the window shows at (x, y), as 0xRRGGBB.
  std::uint32_t shown(int x, int y) const { return shownIn(window_.Rgb(), x, y); }
  static std::uint32_t shownIn(const std::vector<std::uint8_t>& rgb, int x, int y) {
    // Three bytes per pixel and no padding between rows: (1, 1) starts at byte (64 + 1) * 3 = 195.
    const std::size_t at = (static_cast<std::size_t>(y) * kW + static_cast<std::size_t>(x)) * 3;
    return std::uint32_t{rgb[at]} << 16 | std::uint32_t{rgb[at + 1]} << 8 | rgb[at + 2];
  }
  // Reads the device's own table, which can run ahead of what shown() reports until the palette is
  // animated.
  std::uint32_t colourOf(int index) const { return device_.colour(index); }

  // A picture whose pixel (x, y) holds (x + 3 y) & 255.
  static void pattern(Pict& p) {
    for (int y = 0; y < p.height(); ++y) {
      for (int x = 0; x < p.width(); ++x) p.row(y)[x] = static_cast<std::uint8_t>((x + 3 * y) & 255);
    }
  }

  static constexpr int kW = 64;
  static constexpr int kH = 48;
  plat::HeadlessWindow window_;
  // Declared after window_ because it is built on it; members are destroyed in reverse, so the
  // device goes first.
  ScreenDevice device_{window_};
};

TEST_F(SurfaceTest, PlainMemoryLayoutIsBottomUpWithRowsOfFour) {
  for (int w : {1, 4, 5, 7, 640}) {
    WinGPict p(w, 3);
    // Widths 1, 4, 5, 7 and 640 give rows of 4, 4, 8, 8 and 640 bytes.
    EXPECT_EQ(p.rowBytes(), (w + 3) / 4 * 4);
    // A negative stride means that the next row down the picture lies at a lower address.
    EXPECT_LT(p.stride(), 0);
    EXPECT_EQ(p.rows(), 3);
    // row 0 (the top) at the highest address, in low memory
    EXPECT_EQ(p.row(0), p.lockPixels() + 2 * p.rowBytes());
    EXPECT_TRUE(plat::IsLowAddress(p.lockPixels()));
  }
  WinGPict p(10, 10);
  std::uint8_t* before = p.lockPixels();
  EXPECT_EQ(p.setSize(10, 10), 0);
  EXPECT_EQ(p.lockPixels(), before);  // unchanged size keeps the memory
  // A size without pixels is a success (0) that gives the memory up, whereas a negative or far too
  // large size reports 1. Both ways the picture ends without a block.
  EXPECT_EQ(p.setSize(0, 5), 0);
  EXPECT_FALSE(p.hasBlock());
  EXPECT_EQ(p.setSize(-1, 5), 1);
  EXPECT_EQ(p.setSize(100000, 100000), 1);
  EXPECT_FALSE(p.hasBlock());
  EXPECT_FALSE(WinG_load());
}

// Every blit shows exactly the picture's pixels that fall inside both the
// picture and the window, through the palette, and locks only that area.
TEST_F(SurfaceTest, BlitsAreCutToThePictureAndTheWindow) {
  // The top left corner of from lands on to, and from includes its right and bottom edges.
  struct Case {
    const char* name;
    PictPoint to;
    PictRect from;
  };
  // Traced for the second case: from starts at column -4 and lands at x 5, so picture columns 0 to
  // 3 appear at x 9 to 12 and nothing is drawn at x 5 to 8.
  const Case cases[] = {
      {"inside", {5, 6}, {2, 3, 11, 9}},
      {"left of the picture", {5, 6}, {-4, 0, 3, 3}},
      {"past the picture", {0, 0}, {10, 10, 40, 40}},
      {"off the left and top of the window", {-3, -2}, {0, 0, 9, 9}},
      {"off the right and bottom of the window", {kW - 4, kH - 3}, {0, 0, 9, 9}},
      {"far outside", {0x7FFFFFF0, -0x7FFFFFF0}, {0, 0, 9, 9}},
      {"empty", {1, 1}, {5, 5, 4, 9}},
  };
  WinGPict pict(20, 16);
  pattern(pict);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Index 0 everywhere first, so that a pixel written outside the expected area shows up. The
    // locks are cleared after this fill to leave it out of the count.
    device_.fillIndex(0, 0, kW - 1, kH - 1, 0);
    window_.ClearLocks();
    pict.blit(c.to, c.from);
    const std::vector<std::uint8_t> rgb = window_.Rgb();
    ShortRect drawn = kShortRectEmpty;
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        // Worked out in 64 bits: in the far case, y 47 plus 0x7FFFFFF0 no longer fits an int.
        const std::int64_t sx = std::int64_t{x} - c.to.x + c.from.left;
        const std::int64_t sy = std::int64_t{y} - c.to.y + c.from.top;
        // 19 and 15 are the last column and row of the 20 x 16 picture. In the empty case right
        // (4) is less than left (5), so no pixel passes.
        const bool in = sx >= std::max(0, c.from.left) && sx <= std::min(19, c.from.right) &&
                        sy >= std::max(0, c.from.top) && sy <= std::min(15, c.from.bottom);
        const int expected = in ? static_cast<int>((sx + 3 * sy) & 255) : 0;
        ASSERT_EQ(device_.indexAt(x, y), expected) << x << "," << y;
        ASSERT_EQ(shownIn(rgb, x, y), colourOf(expected)) << x << "," << y;
        // Grows to the smallest rectangle around the expected pixels, which is the area the blit
        // may lock.
        if (in) drawn.unite(ShortRect::fromEdges(x, y, x, y));
      }
    }
    if (drawn.isEmpty()) {
      EXPECT_TRUE(window_.Locks().empty());
    } else {
      ASSERT_EQ(window_.Locks().size(), 1u);
      const plat::ScreenRect& lock = window_.Locks()[0];
      // The drawn rectangle includes its last column and row while the lock ends one past them,
      // hence the + 1.
      EXPECT_EQ(lock, (plat::ScreenRect{drawn.left, drawn.top, drawn.right + 1, drawn.bottom + 1}));
    }
  }
}

TEST_F(SurfaceTest, OriginPaletteAnimationAndHiddenWindow) {
  WinGPict pict(4, 4);
  pattern(pict);
  // Static because the callbacks below are lambdas without captures; reset by hand since statics
  // outlive a single run of the test.
  static int animations;
  animations = 0;
  static std::vector<int> sleeps;
  sleeps.clear();
  ScreenTarget& t = ScreenTarget_get();
  t.origin = {10, 20};
  // Reports a palette change on the first call only, which is what makes the blit wait for the
  // settle time.
  t.animateIfChanged = [] { return ++animations == 1; };
  t.settleMs = 30;
  t.sleepMs = [](int ms) { sleeps.push_back(ms); };
  // Origin (10, 20) plus (1, 1) puts picture pixel (0, 0) at (11, 21) and pixel (3, 3), which
  // holds 3 + 9 = 12, at (14, 24).
  pict.blit({1, 1}, {0, 0, 3, 3});
  EXPECT_EQ(device_.indexAt(11, 21), 0);
  EXPECT_EQ(device_.indexAt(14, 24), 12);
  EXPECT_EQ(animations, 1);
  EXPECT_EQ(sleeps, std::vector<int>{30});  // the palette changed: settle once

  // new colours show only once the palette is animated
  device_.setEntries(0, 256, ramp(7).data());
  // The table already has red 19 for index 12 while the window still shows red 12.
  EXPECT_NE(shown(14, 24), colourOf(12));
  device_.animate();
  EXPECT_EQ(shown(14, 24), colourOf(12));

  t.hidden = true;
  window_.ClearLocks();
  pict.blit({0, 0}, {0, 0, 3, 3});
  EXPECT_TRUE(window_.Locks().empty());
}

TEST_F(SurfaceTest, OutlinesAreShownForTheHoldTimeThenRemoved) {
  WinGPict pict(8, 6);
  pattern(pict);
  static ScreenDevice* device;
  device = &device_;
  static std::vector<std::uint8_t> during;
  during.clear();
  ScreenTarget& t = ScreenTarget_get();
  t.outlines = true;
  t.outlineHoldMs = 5;
  // Runs while the outline is on the screen. Only the first call takes a copy, so a later sleep
  // can't replace it.
  t.sleepMs = [](int) {
    if (during.empty()) during = device->shadow();
  };
  // The 8 x 6 picture covers (2, 2) to (9, 7) of the window.
  pict.blit({2, 2}, {0, 0, 7, 5});
  const std::vector<std::uint8_t> after = device_.shadow();
  auto at = [](const std::vector<std::uint8_t>& s, int x, int y) {
    return s[static_cast<std::size_t>(y) * kW + static_cast<std::size_t>(x)];
  };
  // corners, border and a diagonal pixel inverted while held; inside pixel not
  EXPECT_EQ(at(during, 2, 2), static_cast<std::uint8_t>(~at(after, 2, 2)));
  EXPECT_EQ(at(during, 9, 7), static_cast<std::uint8_t>(~at(after, 9, 7)));
  EXPECT_EQ(at(during, 5, 2), static_cast<std::uint8_t>(~at(after, 5, 2)));
  EXPECT_EQ(at(during, 3, 4), at(after, 3, 4));
  // Window pixel (3, 4) is picture pixel (1, 2), which holds 1 + 3 * 2 = 7.
  EXPECT_EQ(at(after, 3, 4), 7);
  // and gone afterwards
  EXPECT_EQ(at(after, 2, 2), 0);
  EXPECT_EQ(at(after, 9, 7), (7 + 15) & 255);
}

TEST_F(SurfaceTest, TrueColourWritesColoursAndIgnoresAnimation) {
  device_.setTrueColour(true);
  WinGPict pict(2, 2);
  pattern(pict);
  pict.blit({0, 0}, {0, 0, 1, 1});
  // Picture pixel (1, 1) holds 1 + 3 = 4.
  EXPECT_EQ(shown(1, 1), colourOf(4));
  // The temporary vector lives until the end of this statement, long enough for the call to read
  // entry 4, whose red becomes 13.
  device_.setEntries(4, 1, &ramp(9)[4]);
  device_.animate();
  EXPECT_NE(shown(1, 1), colourOf(4));  // drawn colours stay as they were
  DibInfo info;
  // With automatic colours in true-colour mode the table is filled with RGB values from the
  // device's present palette, so it has the new entry 4 and not the one drawn above.
  DibInfo_fill(info, &pict, kDibAutoColors);
  EXPECT_EQ(info.usage, kDibRgbColors);
  EXPECT_EQ(info.colors[4], colourOf(4));
  EXPECT_EQ(info.width, 2);
  EXPECT_EQ(info.height, 2);
}

// Bitmaps of palette indexes copied to the device go through their colour
// table each time: a table that maps every index to itself, one that does
// not, and the first again, both in palette and in true-colour mode.
TEST_F(SurfaceTest, DeviceBitmapsGoThroughTheirTableEveryCopy) {
  constexpr int kBw = 9;
  constexpr int kBh = 3;
  constexpr int kRowBytes = 12;
  std::vector<std::uint8_t> bits(kRowBytes * kBh);
  // 29 is odd, so all 36 bytes differ, the three padding bytes of each row included; reading with
  // a wrong row length would show.
  for (std::size_t i = 0; i < bits.size(); ++i) bits[i] = static_cast<std::uint8_t>(i * 29 + 5);
  const auto identity = [](int v) { return v; };
  // Multiplying by an odd number modulo 256 keeps the indexes distinct: 5 becomes 38, and no two
  // share a result.
  const auto shuffled = [](int v) { return (v * 7 + 3) & 255; };
  for (const bool trueColour : {false, true}) {
    device_.setTrueColour(trueColour);
    for (const int height : {kBh, -kBh}) {
      // The third pass fails if the table of the second one is still in use.
      for (const bool mapped : {false, true, false}) {
        SCOPED_TRACE(testing::Message()
                     << "true colour " << trueColour << " height " << height << " mapped " << mapped);
        DibInfo info;
        info.width = kBw;
        info.height = height;
        // With this usage the colors array holds palette indexes, not RGB values.
        info.usage = kDibPalColors;
        for (int v = 0; v < 256; ++v)
          info.colors[static_cast<std::size_t>(v)] =
              static_cast<std::uint32_t>(mapped ? shuffled(v) : identity(v));
        device_.fillIndex(0, 0, kW - 1, kH - 1, 0);
        ASSERT_EQ(device_.setDIBits(3, 2, kBw, kBh, 0, 0, 0, kBh, bits.data(), kRowBytes, info), kBh);
        for (int y = 0; y < kBh; ++y)
          for (int x = 0; x < kBw; ++x) {
            // For height 3, window row 0 comes from stored row 2, whose first byte is (24 * 29 +
            // 5) & 255 = 189.
            const int stored = height > 0 ? kBh - 1 - y : y;  // a bottom-up bitmap stores its last row first
            const int v = bits[static_cast<std::size_t>(stored * kRowBytes + x)];
            const int index = mapped ? shuffled(v) : v;
            if (!trueColour) {
              ASSERT_EQ(device_.indexAt(3 + x, 2 + y), index) << x << "," << y;
            }
            ASSERT_EQ(shown(3 + x, 2 + y), colourOf(index)) << x << "," << y;
          }
        // The columns just left (2) and right (12) of the copy keep the cleared colour, so the
        // padding bytes were not drawn.
        EXPECT_EQ(shown(2, 2), colourOf(0));
        EXPECT_EQ(shown(3 + kBw, 2), colourOf(0));
      }
    }
  }
}

TEST_F(SurfaceTest, DibPictsRemapThroughShortTablesAndKeepTransparency) {
  Pict source(5, 3);
  pattern(source);
  source.row(1)[1] = 255;
  source.transparent = 1;
  source.hotspotX = 2;
  // Three entries cover indexes 0 to 2 only, and the first source row holds 0 to 4, so it meets
  // both mapped and unmapped indexes.
  const std::uint8_t table[] = {3, 40, 41};  // index 0 -> a static colour
  struct Case {
    bool check;
    std::uint8_t transparentIndex;
  };
  // The check decides which index stands for transparent pixels in the copy: 255 without it, 128
  // with it.
  for (const Case c : {Case{false, 255}, Case{true, 128}}) {
    DibPict dib(source, table, 3, c.check);
    EXPECT_EQ(dib.transparentIndex(), c.transparentIndex);
    EXPECT_EQ(dib.rowBytes(), 8);
    EXPECT_EQ(dib.row(0)[0], 3);
    EXPECT_EQ(dib.row(0)[2], 41);
    EXPECT_EQ(dib.row(0)[4], 4);  // past the table: unchanged
    EXPECT_EQ(dib.row(1)[1], c.transparentIndex);
    EXPECT_EQ(dib.transparent, 1);
    EXPECT_EQ(dib.hotspotX, 2);
    EXPECT_EQ(source.transparent, 1);
  }
}

TEST_F(SurfaceTest, HostBitmapsAndMasks) {
  const plat::PaletteEntry black{0, 0, 0, 0}, white{255, 255, 255, 0};
  device_.setEntries(0, 1, &black);
  device_.setEntries(255, 1, &white);
  Pict pict(3, 2);
  pattern(pict);
  // The pattern of this small picture stays within 0 to 5, so 200 marks exactly one pixel.
  pict.row(0)[1] = 200;  // the transparent index
  pict.transparent = 1;
  // the mask: transparent pixels white (1), the rest black, white around
  const HostBitmap mask = Pict_toHBITMAP(pict, 20, 3, 200, 255, 0, true);
  EXPECT_EQ(mask.bitsPerPixel, 1);
  EXPECT_EQ(mask.widthBytes, 4);
  // The leftmost pixel is the high bit: pixel 1 is 0x40, and pixels 3 to 7 make up 0x1F.
  EXPECT_EQ(mask.bits[0], 0x40 | 0x1F);  // pixel 1 and the five past the picture
  EXPECT_EQ(mask.bits[4], 0x1F);
  // Row 2 lies below the two-row picture, so it is all surround.
  EXPECT_EQ(mask.bits[8], 0xFF);
  // the image: transparent pixels black, the others in their colours
  const HostBitmap image = Pict_toHBITMAP(pict, 3, 2, 200, 0, -1, false);
  EXPECT_EQ(image.bitsPerPixel, 32);
  auto pixel = [&](int x, int y) {
    const std::uint8_t* p = &image.bits[static_cast<std::size_t>(y * image.widthBytes + 4 * x)];
    return std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
  };
  EXPECT_EQ(pixel(1, 0), colourOf(0));
  EXPECT_EQ(pixel(2, 1), colourOf(5));
  // Starts with 4 bytes and must grow to the 3 * 4 * 2 = 24 that the image needs.
  ScratchBuffer scratch(4);
  HostBitmap described;
  Pict_toBitmapBits(pict, 3, 2, scratch, 200, 0, -1, false, &described);
  ASSERT_EQ(scratch.size(), image.bits.size());
  EXPECT_EQ(
      std::vector<std::uint8_t>(scratch.as<std::uint8_t>(), scratch.as<std::uint8_t>() + scratch.size()),
      image.bits);
  EXPECT_EQ(described.widthBytes, 12);
  // A target narrower than the picture is refused by an assertion instead of being cut.
  EXPECT_ASSERTION(Pict_toHBITMAP(pict, 2, 2, 0, 0, -1, false), "pict2win");
}

}  // namespace
