// Pixel-exact hit tests at any scale.
#include <gtest/gtest.h>

#include "engine_fixture.h"

namespace spritetest {
namespace {

using HitTests = EngineTest;

TEST_F(HitTests, TransparentPixelsLetThePointThroughToTheSpriteBehind) {
  std::vector<std::uint32_t> front(16, 0xFF00FF00u);
  // Index 5 is column 1 of row 1, so the hole lies at screen (11, 11).
  front[5] = 0x00FFFFFFu;
  AddPicture(1, 4, 4, 0xFFFF0000u);
  AddPicture(2, 4, 4, front);
  Place(1, 0, 10, 10, 9);
  Place(2, 0, 10, 10, 5);
  EXPECT_EQ(Send(MSG_SPRITE_AT_POINT, 10, 10), 2);
  EXPECT_EQ(Send(MSG_SPRITE_AT_POINT, 11, 11), 1);
  // Right edges are exclusive: a 4-wide sprite at 10 ends with column 13.
  EXPECT_EQ(Send(MSG_SPRITE_AT_POINT, 14, 10), 0);
  EXPECT_EQ(Send(MSG_SPRITE_HIT_TEST, 2, 0, 11, 11), 0);
  EXPECT_EQ(Send(MSG_SPRITE_HIT_TEST, 2, 0, 12, 11), 1);
  // The same with the front sprite packed.
  Send(MSG_SPRITE_PACK, 2, 0);
  EXPECT_EQ(Send(MSG_SPRITE_AT_POINT, 11, 11), 1);
  EXPECT_EQ(Send(MSG_SPRITE_AT_POINT, 12, 11), 2);
}

// A point query skips level 0, while a hit test that names the sprite ignores its level.
TEST_F(HitTests, LevelZeroIsNeverUnderThePointerButCanBeTested) {
  AddPicture(1, 4, 4, 0xFFFF0000u);
  Place(1, 0, 0, 0, 0);
  EXPECT_EQ(Send(MSG_SPRITE_AT_POINT, 1, 1), 0);
  EXPECT_EQ(Send(MSG_SPRITE_HIT_TEST, 1, 0, 1, 1), 1);
}

TEST_F(HitTests, ScaledUpTestsTheSourcePixel) {
  std::vector<std::uint32_t> px(100, 0);
  px[99] = 0xFF000001u;  // only (9, 9) is opaque
  AddPicture(1, 10, 10, px);
  Send(MSG_SPRITE_FROM_BMAP_SCALED, 1, 0, 5, 0, 0, 0, 0, FloatWord(200.0f));
  EXPECT_EQ(engine_.FindById(1)->area, (IntRect{0, 0, 20, 20}));
  // At 200 percent, points 18 and 19 both halve to source column 9, the opaque one. Point 17 gives
  // column 8, which is transparent, and 20 is past the area.
  EXPECT_EQ(Send(MSG_SPRITE_HIT_TEST, 1, 0, 19, 19), 1);
  EXPECT_EQ(Send(MSG_SPRITE_HIT_TEST, 1, 0, 18, 18), 1);
  EXPECT_EQ(Send(MSG_SPRITE_HIT_TEST, 1, 0, 17, 19), 0);
  EXPECT_EQ(Send(MSG_SPRITE_HIT_TEST, 1, 0, 20, 19), 0);
}

TEST_F(HitTests, ScaledDownAroundAPivot) {
  AddPicture(1, 10, 10, 0xFF000001u);
  Send(MSG_SPRITE_FROM_BMAP_SCALED, 1, 0, 5, 5, 5, 100, 100, FloatWord(50.0f));
  const SpriteNode* n = engine_.FindById(1);
  // Halving around pivot 5 puts the left edge at 100 + 5 - 2.5 = 102.5, and the area starts at
  // 103. The half screen pixel lost equals one source pixel at this scale, matching the x_offset
  // of 1.0.
  EXPECT_EQ(n->area.left, 103);
  EXPECT_EQ(n->area.right, 108);
  EXPECT_EQ(n->x_offset, 1.0);
  EXPECT_EQ(Send(MSG_SPRITE_AT_POINT, 103, 103), 1);
  EXPECT_EQ(Send(MSG_SPRITE_AT_POINT, 102, 103), 0);
  EXPECT_EQ(Send(MSG_SPRITE_AT_POINT, 107, 107), 1);
  EXPECT_EQ(Send(MSG_SPRITE_AT_POINT, 108, 107), 0);
}

TEST_F(HitTests, NegativeIdAsksForTheScreen) {
  // The screen's right edge is exclusive too: column kScreenW misses and the one before it hits.
  EXPECT_EQ(Send(MSG_SPRITE_HIT_TEST, -2, 0, kScreenW, 10), 0);
  EXPECT_EQ(Send(MSG_SPRITE_HIT_TEST, -2, 0, kScreenW - 1, 10), 1);
  EXPECT_EQ(Send(MSG_SPRITE_HIT_TEST, -1, 0, 0, -1), 0);
  EXPECT_EQ(Send(MSG_SPRITE_HIT_TEST, 5, 0, 0, 0), 0);  // no such sprite
}

// At every scale a point hits exactly where the drawn sprite shows.
TEST_F(HitTests, HitsAgreeWithWhatIsDrawnAtAnyScale) {
  std::vector<std::uint32_t> px(7 * 5);
  // Every third pixel is transparent. As 7 is no multiple of 3, the holes shift from row to row,
  // so mixed-up rows or columns would show. Opaque pixels keep a blue of 0xFF and can't be
  // mistaken for the fill.
  for (std::size_t i = 0; i < px.size(); ++i)
    px[i] = (i * 7 % 3 == 0) ? 0 : 0xFF0000FFu | static_cast<std::uint32_t>(i << 8);
  AddPicture(1, 7, 5, px);
  for (float scale : {100.0f, 50.0f, 200.0f, 300.0f, 25.0f, 150.0f, 133.0f, 75.0f}) {
    Send(MSG_SPRITE_FROM_BMAP_SCALED, 1, 0, 5, 0, 0, 3, 2, FloatWord(scale));
    // Redraws the whole screen, so no pixel of the previous scale can pass for a drawn one.
    Send(MSG_INVALIDATE_SCREEN, 0, 0, 0, 0);
    Send(MSG_RENDER);
    const IntRect area = engine_.FindById(1)->area;
    // The loops go one pixel beyond the area on each side to catch hits just outside it. Placing
    // the sprite at (3, 2) keeps that margin on the screen.
    for (int y = area.top - 1; y <= area.bottom; ++y)
      for (int x = area.left - 1; x <= area.right; ++x) {
        const bool drawn = host_.Pixel(x, y) != 0xFF000000u;
        EXPECT_EQ(Send(MSG_SPRITE_HIT_TEST, 1, 0, x, y), drawn ? 1 : 0)
            << "scale " << scale << " at " << x << "," << y;
      }
  }
}

}  // namespace
}  // namespace spritetest
