// The compose engine through its messages: every type by its formula, the
// channel selection, thresholds, masks, clipping and the messages sent.
#include <algorithm>
#include <random>

#include "common/pixel_forms.h"
#include "plugins/imageops/kernel_compose.h"
#include "plugins/imageops/tests/imageops_fixture.h"

namespace imageops_test {
namespace {

using imageops::BuildLevelsTable;
constexpr std::int32_t kImg = 10, kMask = 30;

class ComposeEngine : public ImageOpsTest {
 protected:
  // MSG_COMPOSE_COLOR over the whole image {image, r, g, b, a, 0, 0, 0, 0, channels, type, amount}.
  void Colour(std::uint32_t rgba, std::int32_t channels, std::int32_t type, std::int32_t amount) {
    // The colour is packed ARGB despite the parameter's name: 0x80102030 goes out as red 16, green
    // 32, blue 48, alpha 128. The four zeros ask for the whole image, and the answer must be 1
    // even for a type that changes nothing, such as 5 or 77.
    EXPECT_EQ(Send(MSG_COMPOSE_COLOR, Args({kImg, (rgba >> 16) & 255, (rgba >> 8) & 255, rgba & 255,
                                            rgba >> 24, 0, 0, 0, 0, channels, type, amount})),
              1);
  }
};

struct PixelCase {
  const char* name;
  std::uint32_t colour;  // ARGB
  // The channel nibbles are red 0x1000, green 0x0100, blue 0x0010 and alpha 0x0001. For a fill the
  // amount is a signed alpha threshold, for type 7 a percentage, for type 16 two packed bytes.
  std::int32_t channels, type, amount;
  Words before, after;
};

TEST_F(ComposeEngine, TypesOnSinglePixels) {
  auto lerp = [](int d, int t, int w) { return static_cast<std::uint32_t>(LerpChannel(d, t, w)); };
  const std::uint32_t inv = lerp(0x40, 255 - 0x40, 129);
  // Threshold 128 fills pixels whose alpha is at least 128, so 0x80 is taken and 0x7F left; -128
  // swaps the two. Without a threshold the red nibble alone makes a fill write all three colours,
  // while threshold 1 writes just red and skips alpha 0. Results stop at the ends of a byte: 100 +
  // 200 gives 255 and 8 - 16 gives 0. Levels also change all three colours when blue alone is
  // named.
  const PixelCase cases[] = {
      {"fill all channels", 0x80102030, 0x1111, 2, 0, {0xFF000000, 0x00FFFFFF}, {0x80102030, 0x80102030}},
      {"fill alpha only", 0x80102030, 0x0001, 2, 0, {0xFF445566}, {0x80445566}},
      {"fill colour nibble writes all colours", 0x80102030, 0x1000, 2, 0, {0xFF445566}, {0xFF102030}},
      {"fill threshold 1 red only",
       0x80102030,
       0x1000,
       2,
       1,
       {0xFF445566, 0x00445566},
       {0xFF105566, 0x00445566}},
      {"fill threshold 128", 0xFF000000, 0x1110, 2, 128, {0x80FFFFFF, 0x7FFFFFFF}, {0x80000000, 0x7FFFFFFF}},
      {"fill threshold -128",
       0xFF000000,
       0x1110,
       2,
       -128,
       {0x80FFFFFF, 0x7FFFFFFF},
       {0x80FFFFFF, 0x7F000000}},
      {"add green", 0x0000C800, 0x0100, 3, 0, {0x80106410}, {0x8010FF10}},
      {"subtract with alpha", 0x20101010, 0x1111, 4, 0, {0x10080808}, {0x00000000}},
      {"scale 50 halves", 0, 0x1110, 7, 50, {0xFF804020}, {0xFF402010}},
      {"scale 200 doubles up to 255", 0, 0x1111, 7, 200, {0x80804020}, {0xFFFF8040}},
      {"invert half", 0, 0x0010, 8, 128, {0xFF000040}, {0xFF000000 | inv}},
      {"grey of pure red", 0, 0x1110, 9, 255, {0x80FF0000}, {0x804F4F4F}},
      {"levels 100/100 change nothing", 0, 0x1111, 16, 100 + (100 << 8), {0x80123456}, {0x80123456}},
      {"levels brightness 0 blacks out colour", 0, 0x0010, 16, 0 + (100 << 8), {0x80123456}, {0x80000000}},
      {"unknown type", 0xFFFFFFFF, 0x1111, 5, 0, {0x80123456}, {0x80123456}},
  };
  for (const auto& c : cases) {
    // Blend mode fits pixels of any alpha, which these cases need because many of them carry 0x80.
    owner_.AddImage(kImg, static_cast<std::int32_t>(c.before.size()), 1, c.before, kDrawModeBlend);
    Colour(c.colour, c.channels, c.type, c.amount);
    EXPECT_EQ(owner_.Pixels(kImg), c.after) << c.name;
  }
}

TEST_F(ComposeEngine, LevelsTableFollowsBrightnessAndContrast) {
  std::uint8_t t[256];
  BuildLevelsTable(100 + (100 << 8), t);
  for (int v = 0; v < 256; ++v) ASSERT_EQ(t[v], v);
  // The low byte is brightness and the next one contrast, each neutral at 100. Half contrast pulls
  // the ends towards the middle: 0 becomes 64 and 255 becomes 192.
  BuildLevelsTable(100 + (50 << 8), t);  // contrast 50: (50 (v - 128) + 12850) / 100
  EXPECT_EQ(t[0], (50 * -128 + 12850) / 100);
  EXPECT_EQ(t[255], (50 * 127 + 12850) / 100);
  BuildLevelsTable(150 + (100 << 8), t);  // brightness 150: (v x 50 + 255 x 150 - 25450) / 100
  EXPECT_EQ(t[0], (255 * 150 - 25450) / 100);
  EXPECT_EQ(t[255], 255);
}

TEST_F(ComposeEngine, WholeImageAndTheMessagesAfter) {
  owner_.AddImage(kImg, 3, 2, Words(6, 0xFF000000), kDrawModeCopy);
  bus_.ClearLog();
  Colour(0x80112233, 0x1111, 0, 0);  // type 0 is a fill
  EXPECT_EQ(owner_.Pixels(kImg), Words(6, 0x80112233));
  EXPECT_EQ(SentIds(), (std::vector<std::int32_t>{MSG_LOCK_IMAGE, MSG_GET_DRAW_MODE, MSG_INVALIDATE_RECT,
                                                  MSG_SET_DRAW_MODE, MSG_UNLOCK_IMAGE}));
  EXPECT_EQ(Of(MSG_LOCK_IMAGE)[0].args[2], 0x10001);
  // The last four words are left, top, right and bottom, with right and bottom just past the area;
  // from the origin they look like the size 3 x 2.
  EXPECT_EQ(Of(MSG_INVALIDATE_RECT)[0].args, (std::vector<MsgWord>{kImg, 0, 0, 0, 3, 2}));
  // Copy mode promises alpha 255 in every pixel. A fill that writes alpha 0x80 breaks that
  // promise, so the mode must drop.
  EXPECT_EQ(owner_.Mode(kImg), kDrawModeBlend);
}

TEST_F(ComposeEngine, ResultModesFollowTheColourAndType) {
  struct Case {
    std::uint32_t colour;
    std::int32_t channels, type, amount;
    int before, after;
  };
  // The new mode follows from colour, channels, type and amount, not from a look at the pixels:
  // adding alpha 1 to 255 still gives 255, and scaling by 100 changes nothing, yet both drop the
  // mode to 0. Too low a mode merely gives up shortcuts, while too high a one describes the pixels
  // wrongly. Full inversion turns alpha 255 into 0, which mode 1 still allows.
  const Case cases[] = {
      {0xFF000000, 0x1111, 2, 0, 2, 2}, {0x00000000, 0x0001, 2, 0, 2, 1}, {0x80000000, 0x1110, 2, 0, 2, 2},
      {0x00000000, 0x1111, 3, 0, 2, 2}, {0x01000000, 0x0001, 3, 0, 2, 0}, {0, 0x1111, 7, 100, 2, 0},
      {0, 0x1111, 8, 255, 2, 1},        {0, 0x1111, 8, 128, 2, 0},        {0, 0x1110, 8, 128, 2, 2},
      {0, 0x1111, 9, 255, 2, 2},        {0, 0x1111, 16, 25700, 1, 1},     {0, 0x1111, 77, 0, 1, 1},
  };
  for (const auto& c : cases) {
    owner_.AddImage(kImg, 2, 1, Words(2, 0xFF808080), c.before);
    Colour(c.colour, c.channels, c.type, c.amount);
    EXPECT_EQ(owner_.Mode(kImg), c.after)
        << "type " << c.type << " amount " << c.amount << " channels " << std::hex << c.channels;
  }
}

TEST_F(ComposeEngine, NoInvalidateFlagStillSetsTheMode) {
  owner_.AddImage(kImg, 2, 2, Words(4, 0xFF000000), kDrawModeCopy);
  // Bit 0x100000 suppresses the redraw request. The alpha nibble is still set, so clearing alpha
  // must store a new mode.
  Colour(0x00000000, 0x100001, 2, 0);
  EXPECT_TRUE(Of(MSG_INVALIDATE_RECT).empty());
  EXPECT_EQ(Of(MSG_SET_DRAW_MODE).size(), 1u);
}

TEST_F(ComposeEngine, ClippingAndFailuresEndQuietly) {
  owner_.AddImage(kImg, 4, 1, Words(4, 0), kDrawModeBlend);
  // In turn: x just past the last column, y just past the last row, a negative width, and an image
  // that does not exist. Each still answers 1, whereas a draw message answers 0 when a lock fails.
  const std::vector<std::vector<MsgWord>> outside = {Args({kImg, 255, 0, 0, 255, 4, 0, 2, 1, 0x1111, 2, 0}),
                                                     Args({kImg, 255, 0, 0, 255, 0, 1, 2, 1, 0x1111, 2, 0}),
                                                     Args({kImg, 255, 0, 0, 255, 0, 0, -1, 1, 0x1111, 2, 0}),
                                                     Args({99, 255, 0, 0, 255, 0, 0, 1, 1, 0x1111, 2, 0})};
  for (const auto& a : outside) EXPECT_EQ(Send(MSG_COMPOSE_COLOR, a), 1);
  EXPECT_TRUE(Of(MSG_INVALIDATE_RECT).empty());
  EXPECT_TRUE(Of(MSG_SET_DRAW_MODE).empty());
  EXPECT_EQ(owner_.Pixels(kImg), Words(4, 0));
  // Partly outside: clipped to the image.
  EXPECT_EQ(Send(MSG_COMPOSE_COLOR, Args({kImg, 255, 0, 0, 255, 2, 0, 10, 5, 0x1111, 2, 0})), 1);
  EXPECT_EQ(owner_.Pixels(kImg), (Words{0, 0, 0xFFFF0000, 0xFFFF0000}));
  EXPECT_EQ(Of(MSG_INVALIDATE_RECT)[0].args, (std::vector<MsgWord>{kImg, 0, 2, 0, 4, 1}));
}

TEST_F(ComposeEngine, MaskWeighsAndMovesWithTheClip) {
  owner_.AddImage(kImg, 10, 1, Words(10, 0xFF000000), kDrawModeCopy);
  Words mask(13, 0xFF000000);
  mask[3] = 0x80000000;  // under target column 0 after the clip
  mask[4] = 0x00000000;
  owner_.AddImage(kMask, 13, 1, mask, kDrawModeBlend);
  // x = -3, width 10: columns 0-6, mask read from 3.
  EXPECT_EQ(Send(MSG_COMPOSE_RECT, Args({kImg, 255, 255, 255, 255, -3, 0, 10, 1, 0x1111, kMask, 0, 0, 2, 0})),
            1);
  Words want(10, 0xFF000000);
  // Mask alpha 128 acts as weight 129. Column 1 lies under a mask alpha of 0, and columns 7 to 9
  // lie past the right edge -3 + 10, so they stay black.
  want[0] = LerpPixel(0xFF000000, 0xFFFFFFFF, 129);
  for (int x = 2; x < 7; ++x) want[static_cast<std::size_t>(x)] = 0xFFFFFFFF;
  EXPECT_EQ(owner_.Pixels(kImg), want);
  EXPECT_EQ(Of(MSG_INVALIDATE_RECT)[0].args, (std::vector<MsgWord>{kImg, 0, 0, 0, 7, 1}));
  EXPECT_EQ(Of(MSG_LOCK_IMAGE)[1].args[2], 3);  // a plain fill takes the mask in either form
  EXPECT_EQ(owner_.Mode(kImg), kDrawModeBlend);
}

TEST_F(ComposeEngine, NegativeMaskPositionIsClippedToTheMask) {
  owner_.AddImage(kImg, 6, 2, Words(12, 0xFF000000), kDrawModeCopy);
  owner_.AddImage(kMask, 3, 1, Words(3, 0xFF000000), kDrawModeOpaque);
  // With the mask position (-2, -1), target (x, y) reads mask (x - 2, y - 1). The 3 x 1 mask
  // therefore covers columns 2 to 4 of row 1, and target pixels with no mask pixel are left as
  // they were.
  EXPECT_EQ(Send(MSG_COMPOSE_RECT, Args({kImg, 255, 255, 255, 255, 0, 0, 6, 2, 0x1111, kMask, -2, -1, 2, 0})),
            1);
  Words want(12, 0xFF000000);
  want[6 + 2] = 0xFFFFFFFF;  // mask (0, 0) lies under target (2, 1)
  want[6 + 3] = 0xFFFFFFFF;
  want[6 + 4] = 0xFFFFFFFF;
  EXPECT_EQ(owner_.Pixels(kImg), want);
  EXPECT_EQ(Of(MSG_INVALIDATE_RECT)[0].args, (std::vector<MsgWord>{kImg, 0, 2, 1, 5, 2}));
}

TEST_F(ComposeEngine, MaskInCopyModeIsIgnored) {
  owner_.AddImage(kImg, 3, 1, Words(3, 0xFF000000), kDrawModeCopy);
  owner_.AddImage(kImg + 1, 3, 1, Words(3, 0xFF000000), kDrawModeCopy);
  owner_.AddImage(kMask, 3, 1, Words(3, 0xFF000000), kDrawModeCopy);
  Send(MSG_COMPOSE_RECT, Args({kImg, 9, 9, 9, 9, 0, 0, 0, 0, 0x1111, kMask, 0, 0, 3, 0}));
  Send(MSG_COMPOSE_RECT, Args({kImg + 1, 9, 9, 9, 9, 0, 0, 0, 0, 0x1111, 0, 0, 0, 3, 0}));
  EXPECT_EQ(owner_.Pixels(kImg), owner_.Pixels(kImg + 1));
  // One lock per target and none for the mask: copy mode already says that its alpha is 255
  // throughout, so reading it would change nothing.
  EXPECT_EQ(Of(MSG_LOCK_IMAGE).size(), 2u);
}

TEST_F(ComposeEngine, RunLengthMaskFillsLikeThePlainMask) {
  Words mask(7 * 3, 0);
  for (std::size_t i = 0; i < mask.size(); ++i) {
    mask[i] = (i % 5 == 0) ? 0x80000000u : (i % 3 == 0) ? 0xFF000000u : (i % 7 == 0) ? 0x40000000u : 0u;
  }
  for (std::int32_t channels : {0x1111, 0x0100, 0x0001}) {
    owner_.AddImage(kImg, 6, 3, Pattern(6, 3, 0x80000000), kDrawModeBlend);
    owner_.AddImage(kImg + 1, 6, 3, Pattern(6, 3, 0x80000000), kDrawModeBlend);
    owner_.AddImage(kMask, 7, 3, mask, kDrawModeBlend, true);
    owner_.AddImage(kMask + 1, 7, 3, mask, kDrawModeBlend, false);
    Send(MSG_COMPOSE_MASKED, Args({kImg, 10, 200, 30, 255, 1, 0, 5, 3, channels, kMask, 2, 0}));
    Send(MSG_COMPOSE_MASKED, Args({kImg + 1, 10, 200, 30, 255, 1, 0, 5, 3, channels, kMask + 1, 2, 0}));
    EXPECT_EQ(owner_.Pixels(kImg), owner_.Pixels(kImg + 1)) << std::hex << channels;
    // The packed mask must be read as it stands. A lock that unpacked it in place could still give
    // the right pixels, but would fail here.
    EXPECT_TRUE(owner_.IsPacked(kMask));
  }
}

TEST_F(ComposeEngine, BlurUsesTheFiveByFiveMean) {
  // One bright pixel in the middle of a dark 7 x 7 image.
  Words img(49, 0xFF000000);
  img[24] = 0xFFFFFFFF;
  owner_.AddImage(kImg, 7, 7, img, kDrawModeCopy);
  EXPECT_EQ(Send(MSG_COMPOSE_COLOR, Args({kImg, 0, 0, 0, 0, 0, 0, 0, 0, 0x1110, 10, 255})), 1);
  const Words d = owner_.Pixels(kImg);
  // 2621 / 65536 is slightly under 1/25, and the added 12 makes up for that and rounds: 267 x 2621
  // >> 16 is 10.
  const std::uint32_t m = ((255 + 12) * 2621) >> 16;  // one 255 among 25 values
  EXPECT_EQ(d[24], 0xFF000000u | m << 16 | m << 8 | m);
  EXPECT_EQ(d[24 - 2], 0xFF000000u | m << 16 | m << 8 | m);  // still inside the 5 x 5 block
  EXPECT_EQ(d[0], 0xFF000000u);
  // Darken only lowers the channels above the mean.
  owner_.AddImage(kImg, 7, 7, img, kDrawModeCopy);
  Send(MSG_COMPOSE_COLOR, Args({kImg, 0, 0, 0, 0, 0, 0, 0, 0, 0x1110, 15, 255}));
  const Words e = owner_.Pixels(kImg);
  EXPECT_EQ(e[24], 0xFF000000u | m << 16 | m << 8 | m);
  EXPECT_EQ(e[23], 0xFF000000u);
  // A uniform image stays as it is, in the middle and at the edges.
  owner_.AddImage(kImg, 5, 4, Words(20, 0x80406080), kDrawModeBlend);
  Send(MSG_COMPOSE_COLOR, Args({kImg, 0, 0, 0, 0, 0, 0, 0, 0, 0x1111, 10, 255}));
  // Here the 12 matters: for a channel of 128, 3200 x 2621 >> 16 would be 127, while 3212 x 2621
  // >> 16 is 128.
  EXPECT_EQ(owner_.Pixels(kImg), Words(20, 0x80406080));
}

TEST_F(ComposeEngine, BlurMatchesTheFormulaOnRandomPixels) {
  std::mt19937 rng(3);
  const std::int32_t iw = 11, ih = 10;
  Words img(static_cast<std::size_t>(iw * ih));
  for (auto& p : img) p = static_cast<std::uint32_t>(rng());
  struct Rect {
    std::int32_t x, y, w, h;
  };
  for (const Rect r : {Rect{2, 2, 5, 4}, Rect{0, 0, iw, ih}, Rect{1, 3, 9, 5}}) {
    owner_.AddImage(kImg, iw, ih, img, kDrawModeBlend);
    Send(MSG_COMPOSE_COLOR, Args({kImg, 0, 0, 0, 0, r.x, r.y, r.w, r.h, 0x1111, 10, 200}));
    // A 5 x 5 block reaches two pixels out. On the right the last block ends at column x + w + 1,
    // which must stay below iw - 1, one column more than the block itself needs. For the first
    // rectangle that is 8 < 10; the other two start too near the edge.
    const bool inside = r.x > 1 && r.y > 1 && r.x + r.w + 1 < iw - 1 && r.y + r.h + 1 < ih - 1;
    // The neighbourhood: the image itself inside, else the rectangle's pixels repeated.
    auto at = [&](std::int32_t x, std::int32_t y) {
      if (!inside) {
        x = std::clamp(x, r.x, r.x + r.w - 1);
        y = std::clamp(y, r.y, r.y + r.h - 1);
      }
      // Reads img and not want, so pixels already blurred do not feed into later means.
      return img[static_cast<std::size_t>(y * iw + x)];
    };
    Words want = img;
    for (std::int32_t y = r.y; y < r.y + r.h; ++y) {
      for (std::int32_t x = r.x; x < r.x + r.w; ++x) {
        std::uint32_t out = 0;
        for (int c = 0; c < 32; c += 8) {
          int sum = 0;
          for (int j = -2; j <= 2; ++j) {
            for (int i = -2; i <= 2; ++i) sum += static_cast<int>((at(x + i, y + j) >> c) & 255);
          }
          const int mean = ((sum + 12) * 2621) >> 16;
          const int d = static_cast<int>((img[static_cast<std::size_t>(y * iw + x)] >> c) & 255);
          out |= static_cast<std::uint32_t>(LerpChannel(d, mean, AlphaWeight(200))) << c;
        }
        want[static_cast<std::size_t>(y * iw + x)] = out;
      }
    }
    EXPECT_EQ(owner_.Pixels(kImg), want) << r.x << "," << r.y << " " << r.w << "x" << r.h;
  }
}

TEST_F(ComposeEngine, BlurAtTheEdgeRepeatsTheRectanglesPixels) {
  // A 2 x 1 rectangle at the left edge: the copy row is a, a, a, b, b, b.
  owner_.AddImage(kImg, 4, 1, {0xFF0000FF, 0xFF0000FF, 0xFF000000, 0xFF000000}, kDrawModeCopy);
  Send(MSG_COMPOSE_COLOR, Args({kImg, 0, 0, 0, 0, 1, 0, 2, 1, 0x1110, 10, 255}));
  // Rectangle columns 1 and 2 (0xFF and 0): the block of column 1 holds 3 x 5 values 255.
  const std::uint32_t m1 = ((255 * 15 + 12) * 2621) >> 16, m2 = ((255 * 10 + 12) * 2621) >> 16;
  // Column 1 averages fifteen values of 255 to 153, column 2 ten of them to 102. Columns 0 and 3
  // lie outside the rectangle and keep their pixels.
  EXPECT_EQ(owner_.Pixels(kImg), (Words{0xFF0000FF, 0xFF000000 | m1, 0xFF000000 | m2, 0xFF000000}));
}

}  // namespace
}  // namespace imageops_test
