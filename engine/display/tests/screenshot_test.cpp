/*
 * Checks what ScreenShot_Take copies from the screen canvas and which palette the resulting canvas
 * carries. The fixture opens a 640 x 480 display on a headless window, gives the hardware palette
 * entries distinct colours and fills the screen with index 100. A test then paints small patches,
 * takes a shot of an inclusive rectangle and compares pixel bytes and palette triples. Expected
 * palettes come from entries(), which reads the live hardware palette.
 */
#include "engine/display/screenshot.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "engine/display/display_pipeline.h"
#include "engine/display/frame.h"
#include "engine/display/vgawin.h"
#include "engine/foundation/callproc.h"
#include "engine/foundation/display.h"
#include "engine/foundation/tests/support.h"
#include "platform/window.h"

namespace {

using enginetest::EngineTest;

class ScreenShotTest : public EngineTest {
 protected:
  ScreenShotTest() : EngineTest(1 << 20, 4 << 20) {}
  // The window instance has to be in place before Display_SetMode, and the mode before canvas and
  // palette can be filled. The resets come first so that an earlier test's state is gone.
  void SetUp() override {
    EngineTest::SetUp();
    VgaWin_resetForTesting();
    Callproc_resetForTesting();
    window_.SetDesktop(1024, 768);
    window_.SetModes({{640, 480, 32}});
    VgaWin_SetInstance(&window_);
    ASSERT_TRUE(Display_SetMode(kVgaWinWindowMode));
    ASSERT_NE(Display_screenCanvas(), nullptr);
    // every hardware entry a colour of its own: entry e is (e / 4, e % 64, 63 - e / 4)
    VgaPalette* hw = Display_hardwarePalette();
    ASSERT_NE(hw, nullptr);
    const std::int32_t first = Display_currentFrame()->firstEntry();
    for (std::int32_t i = 0; i < hw->count(); ++i) {
      const std::int32_t e = first + i;
      // Entries are three bytes apart and the components stay within 6 bits: entry 40 becomes (10,
      // 40, 53).
      std::uint8_t* c = hw->entries() + 3 * i;
      c[0] = static_cast<std::uint8_t>(e / 4);
      c[1] = static_cast<std::uint8_t>(e % 64);
      c[2] = static_cast<std::uint8_t>(63 - e / 4);
    }
    // the window shows them
    Display_SetHardwarePalette(*Display_currentFrame());
    // Index 100 lies among the hardware entries, so unpainted pixels do not bring a static colour
    // into a shot.
    Pict& screen = *Display_screenCanvas()->picture();
    for (std::int32_t y = 0; y < screen.height(); ++y)
      for (std::int32_t x = 0; x < screen.width(); ++x) screen.row(y)[x] = 100;
  }
  void TearDown() override {
    DisplayPipeline_resetForTesting();
    DisplayPalette_resetForTesting();
    Callproc_resetForTesting();
    VgaWin_resetForTesting();
    EngineTest::TearDown();
  }
  static void paint(std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height,
                    std::uint8_t index) {
    Pict& screen = *Display_screenCanvas()->picture();
    for (std::int32_t y = top; y < top + height; ++y)
      for (std::int32_t x = left; x < left + width; ++x) screen.row(y)[x] = index;
  }
  static std::vector<std::uint8_t> rows(Pict& p) {
    std::vector<std::uint8_t> out;
    for (std::int32_t y = 0; y < p.height(); ++y) out.insert(out.end(), p.row(y), p.row(y) + p.width());
    return out;
  }
  static std::vector<std::uint8_t> colours(BitCan& c) {
    VgaPalette* p = c.frap()->palette();
    return std::vector<std::uint8_t>(p->entries(), p->entries() + 3 * p->count());
  }
  // The colours the window shows for palette entries, 6 bits a component:
  // the static colours at both ends, the hardware entries between.
  static std::vector<std::uint8_t> entries(std::int32_t from, std::int32_t count) {
    // the Windows default palette's colours of entries 0-9 and 246-255
    static constexpr std::uint8_t kStatic[20][3] = {
        {0, 0, 0},       {128, 0, 0},     {0, 128, 0},     {128, 128, 0},   {0, 0, 128},
        {128, 0, 128},   {0, 128, 128},   {192, 192, 192}, {192, 220, 192}, {164, 200, 240},
        {255, 251, 240}, {160, 160, 164}, {128, 128, 128}, {255, 0, 0},     {0, 255, 0},
        {255, 255, 0},   {0, 0, 255},     {255, 0, 255},   {0, 255, 255},   {255, 255, 255},
    };
    std::vector<std::uint8_t> out;
    for (std::int32_t e = from; e < from + count; ++e) {
      // Position within the hardware palette; outside it the static table answers. Entry 246 maps
      // to slot 10 and 255 to slot 19, and the 8-bit values lose two bits, 255 becoming 63.
      const std::int32_t i = e - Display_currentFrame()->firstEntry();
      if (i < 0 || i >= Display_hardwarePalette()->count()) {
        const std::uint8_t* c = kStatic[e < 10 ? e : e - 236];
        for (int k = 0; k < 3; ++k) out.push_back(static_cast<std::uint8_t>(c[k] >> 2));
        continue;
      }
      const std::uint8_t* c = Display_hardwarePalette()->entries() + 3 * i;
      out.insert(out.end(), c, c + 3);
    }
    return out;
  }

  plat::HeadlessWindow window_;
};

TEST_F(ScreenShotTest, ARegionOfMidIndexesIsLoweredWithItsOwnColours) {
  paint(10, 20, 2, 1, 20);
  paint(12, 20, 2, 1, 40);
  paint(10, 21, 4, 1, 30);
  // Both corners belong to the rectangle: columns 10 to 13 and rows 20 to 21 make a shot of 4 x 2.
  const PictRect r{10, 20, 13, 21};
  RefPtr<BitCan> shot = ScreenShot_Take(&r);
  ASSERT_NE(shot.get(), nullptr);
  EXPECT_EQ(shot->bounds(), (Rect{0, 0, 3, 1}));
  // The lowest index, 20, is subtracted from the pixels: 20, 40 and 30 become 0, 20 and 10. The
  // palette then needs entries 20 to 40, which is 21 colours.
  EXPECT_EQ(rows(*shot->picture()), (std::vector<std::uint8_t>{0, 0, 20, 20, 10, 10, 10, 10}));
  ASSERT_NE(shot->frap(), nullptr);
  EXPECT_EQ(shot->frap()->fullColors(), 21);
  EXPECT_EQ(colours(*shot), entries(20, 21));
}

// A shot holding a low or static index keeps the whole palette, in the
// colours the window shows: the static colours are those the user sees, not
// black.
TEST_F(ScreenShotTest, LowOrStaticIndexesKeepTheWholePaletteAsShown) {
  for (const std::uint8_t touched : {std::uint8_t{5}, std::uint8_t{246}, std::uint8_t{255}}) {
    paint(0, 0, 4, 2, 50);
    // One pixel outside the hardware entries is enough to stop the lowering, so 50 stays 50. In a
    // shot four wide, (1, 1) is byte 5.
    paint(1, 1, 1, 1, touched);
    const PictRect r{0, 0, 3, 1};
    RefPtr<BitCan> shot = ScreenShot_Take(&r);
    ASSERT_NE(shot.get(), nullptr);
    EXPECT_EQ(rows(*shot->picture()), (std::vector<std::uint8_t>{50, 50, 50, 50, 50, touched, 50, 50}));
    EXPECT_EQ(shot->frap()->fullColors(), 256) << int{touched};
    EXPECT_EQ(colours(*shot), entries(0, 256));
  }
}

TEST_F(ScreenShotTest, PartsOffTheScreenAreIndexTen) {
  paint(0, 0, 2, 2, 60);
  const PictRect r{-2, -1, 1, 0};  // 4 x 2: two columns and one row off the screen
  RefPtr<BitCan> shot = ScreenShot_Take(&r);
  ASSERT_NE(shot.get(), nullptr);
  // indexes 10 to 60 lowered by 10
  EXPECT_EQ(rows(*shot->picture()), (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 50, 50}));
  EXPECT_EQ(shot->frap()->fullColors(), 51);

  // the whole screen by default
  RefPtr<BitCan> whole = ScreenShot_Take(nullptr);
  ASSERT_NE(whole.get(), nullptr);
  EXPECT_EQ(whole->picture()->width(), 640);
  EXPECT_EQ(whole->picture()->height(), 480);
  // indexes 60 and 100 only
  EXPECT_EQ(whole->picture()->row(0)[0], 0);
  // The corner holds the background, 100 - 60 = 40, and the palette spans 60 to 100, which is 41
  // colours.
  EXPECT_EQ(whole->picture()->row(479)[639], 40);
  EXPECT_EQ(whole->frap()->fullColors(), 41);
}

TEST_F(ScreenShotTest, EmptyHugeOrDisplaylessShotsFailSafely) {
  // The right edge lies left of the left one. The answer is an empty canvas, not null, and its
  // palette keeps 256 colours.
  const PictRect inverted{10, 10, 5, 5};
  RefPtr<BitCan> empty = ScreenShot_Take(&inverted);
  ASSERT_NE(empty.get(), nullptr);
  EXPECT_EQ(empty->picture()->width(), 0);
  EXPECT_EQ(empty->frap()->fullColors(), 256);

  const PictRect huge{0, 0, 30000, 30000};
  EXPECT_EQ(ScreenShot_Take(&huge).get(), nullptr);
  // One row high but 4000000001 columns wide, more than a signed 32-bit int holds, so the width
  // must not wrap.
  const PictRect wide{-2000000000, 0, 2000000000, 0};
  EXPECT_EQ(ScreenShot_Take(&wide).get(), nullptr);

  // Kept for last: after these resets there is no display left, so even the default rectangle
  // answers null.
  DisplayPipeline_resetForTesting();
  DisplayPalette_resetForTesting();
  EXPECT_EQ(ScreenShot_Take(nullptr).get(), nullptr);
}

}  // namespace
