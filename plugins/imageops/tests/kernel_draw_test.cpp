// The draw kernels, pixel by pixel, against the formulas.
#include "plugins/imageops/kernel_draw.h"

#include <vector>

#include <gtest/gtest.h>

#include "common/pixel_forms.h"
#include "common/rle_image.h"

namespace {

using namespace imageops;
using Words = std::vector<std::uint32_t>;

// The digits of channels select red, green, blue and alpha from left to right. extra is the alpha
// threshold of type 1: positive passes alphas from that value up, negative those below it. A mode
// describes the alpha an image may hold: 2 opaque, 1 only 0 or 255, 0 any value. expect_mode is
// what the destination must be declared as after the draw.
struct PlainCase {
  const char* name;
  int type;
  std::int32_t channels;
  std::int32_t extra;
  int dst_mode, src_mode;
  Words dst, src, expect;
  int expect_mode;
};

TEST(DrawKernelPlain, TypesChannelsAndThresholds) {
  // Blending weighs the source by alpha + 1. In the first case 0x80 gives 129, so red is (255 x
  // 129) >> 8 = 128 and blue (255 x 127) >> 8 = 126, or 0x7E. A copy with only the green digit set
  // still takes all three colours. The colour-to-alpha mean of 0x41 and 0x20 is 97 / 2 = 48, or
  // 0x30.
  const PlainCase cases[] = {
      {"blend half red over opaque blue", 1, 0x1111, 0, 0, 0, {0xFF0000FF}, {0x80FF0000}, {0xFF80007E}, 0},
      // A = (127 x 129 + 256 x 129) >> 8 = 192, stored 191; red (256 x 129 x 255) / 193 >> 8 = 170,
      // blue (127 x 129 x 255) / 193 >> 8 = 84.
      {"blend over half-transparent", 1, 0x1111, 0, 0, 0, {0x800000FF}, {0x80FF0000}, {0xBFAA0054}, 0},
      {"blend onto transparent stores the source",
       1,
       0x1111,
       0,
       0,
       0,
       {0x00000000},
       {0x80102030},
       {0x80102030},
       0},
      {"blend of transparent source changes nothing",
       1,
       0x1111,
       0,
       0,
       0,
       {0x12345678},
       {0x00FFFFFF},
       {0x12345678},
       0},
      {"blend opaque source", 1, 0x1111, 0, 0, 0, {0x12345678}, {0xFFABCDEF}, {0xFFABCDEF}, 0},
      {"threshold 200 passes 200",
       1,
       0x1111,
       200,
       0,
       0,
       {0xFF000000, 0xFF000000},
       {0xC8FFFFFF, 0xC7FFFFFF},
       {0xFFC8C8C8, 0xFF000000},
       0},
      {"threshold -200 passes below 200",
       1,
       0x1111,
       -200,
       0,
       0,
       {0xFF000000, 0xFF000000},
       {0xC8FFFFFF, 0xC7FFFFFF},
       {0xFF000000, 0xFFC7C7C7},
       0},
      {"copy alpha only", 2, 0x0001, 0, 0, 0, {0xFF123456}, {0x40ABCDEF}, {0x40123456}, 0},
      {"copy colour only keeps alpha", 2, 0x0100, 0, 2, 0, {0xFF123456}, {0x40ABCDEF}, {0xFFABCDEF}, 2},
      {"add with transparent source still adds",
       3,
       0x1110,
       0,
       2,
       0,
       {0xFF101010},
       {0x00323232},
       {0xFF424242},
       2},
      {"add clamps, alpha too", 3, 0x1111, 0, 2, 2, {0xF0F01010}, {0x20203232}, {0xFFFF4242}, 0},
      {"subtract", 4, 0x1111, 0, 2, 2, {0x80801010}, {0x90203232}, {0x00600000}, 0},
      {"lighten", 5, 0x1111, 0, 2, 1, {0xFF801050}, {0x00203290}, {0xFF803290}, 1},
      {"darken", 6, 0x1110, 0, 2, 1, {0xFF801050}, {0x00203290}, {0xFF201050}, 2},
      {"colour to alpha from red", 11, 0x1001, 0, 2, 2, {0xFF000000}, {0xFF400000}, {0x40000000}, 0},
      {"colour to alpha mean of red and green",
       11,
       0x1101,
       0,
       2,
       2,
       {0xFF000000},
       {0xFF410000 | 0x2000},
       {0x30000000},
       0},
      {"colour to alpha with alpha only does nothing",
       11,
       0x0001,
       0,
       2,
       2,
       {0xFF000000},
       {0xFF400000},
       {0xFF000000},
       2},
      {"alpha to colour into blue", 12, 0x0010, 0, 2, 0, {0xFF000000}, {0x7F000000}, {0xFF00007F}, 2},
      {"unknown type draws nothing", 7, 0x1111, 0, 2, 0, {0xFF000000}, {0x7F000000}, {0xFF000000}, 2},
  };
  for (const auto& c : cases) {
    Words d = c.dst;
    int mode = c.dst_mode;
    // The pixels form a column one wide, with a pitch of 1, so a case may hold several pixels that
    // are checked independently.
    DrawKernelPlain(d.data(), 1, c.src.data(), 1, 1, static_cast<std::int32_t>(d.size()), c.channels, c.type,
                    c.extra, c.dst_mode, c.src_mode, &mode);
    EXPECT_EQ(d, c.expect) << c.name;
    EXPECT_EQ(mode, c.expect_mode) << c.name;
  }
}

TEST(DrawKernelPlain, ModeShortcutsAgreeWithTheCases) {
  // Pixels that agree with their declared modes give the same result with
  // and without the shortcuts (the threshold of 1 turns them off).
  std::vector<std::uint32_t> src, dst;
  // The alphas include both ends, their neighbours and 128, where rounding and the split for mode
  // 1 would go wrong first.
  for (std::uint32_t a : {0u, 1u, 64u, 128u, 200u, 254u, 255u}) {
    for (std::uint32_t c : {0x000000u, 0x123456u, 0xFFFFFFu}) src.push_back(a << 24 | c);
  }
  const std::int32_t n = static_cast<std::int32_t>(src.size());
  for (int dmode : {0, 1, 2}) {
    for (int smode : {0, 1, 2}) {
      for (std::int32_t channels : {0x1111, 0x1110, 0x0001}) {
        Words s = src, d0(static_cast<std::size_t>(n));
        for (std::int32_t i = 0; i < n; ++i) {
          std::uint32_t sa = s[static_cast<std::size_t>(i)] >> 24;
          // The shortcuts rely on the declared mode, so the source alphas are first bent to fit
          // it: all 255 for mode 2, and 0 or 255 split at 128 for mode 1. The destination is built
          // by the same rule.
          if (smode == 2) sa = 255;
          if (smode == 1) sa = sa >= 128 ? 255 : 0;
          s[static_cast<std::size_t>(i)] = (s[static_cast<std::size_t>(i)] & 0xFFFFFF) | sa << 24;
          const std::uint32_t da = dmode == 2 ? 255 : dmode == 1 ? (i % 2 ? 255 : 0) : (i * 37) % 256;
          d0[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(da) << 24 | 0x806040;
        }
        Words fast = d0, slow = d0;
        int m1 = dmode, m2 = dmode;
        DrawKernelPlain(fast.data(), n, s.data(), n, n, 1, channels, 1, 0, dmode, smode, &m1);
        // A threshold of 1 skips only source pixels with alpha 0, which a blend would leave
        // without effect anyway, so both calls must agree.
        DrawKernelPlain(slow.data(), n, s.data(), n, n, 1, channels, 1, 1, dmode, smode, &m2);
        if (dmode == 2 && channels == 0x0001) {
          EXPECT_EQ(fast, d0);  // alpha of an opaque image stays
        } else {
          EXPECT_EQ(fast, slow) << dmode << " " << smode << " " << std::hex << channels;
        }
      }
    }
  }
}

TEST(DrawKernelMasked, MaskWeighsTheResult) {
  // Mask alpha 0 everywhere: nothing drawn, result mode still lowered.
  Words d = {0xFF000000, 0xFF000000};
  const Words s = {0xFFFFFFFF, 0xFFFFFFFF};
  Words m = {0x00FFFFFF, 0x00000000};
  int mode = 2;
  DrawKernelMasked(d.data(), 2, s.data(), 2, 2, 1, 0x1111, m.data(), 2, 1, 0, 2, 2, 1, &mode);
  EXPECT_EQ(d, (Words{0xFF000000, 0xFF000000}));
  // The mode is lowered to 1 although both pixels stayed opaque: it follows from the declared
  // modes, not from what was drawn. A caller must therefore not read it as a sign that pixels
  // changed.
  EXPECT_EQ(mode, 1);
  // Type 3 with mask alpha 128: ((127 x d) + 128 x R) >> 8 on the selected channels.
  Words d3 = {0xFF646464};
  const Words s3 = {0x00101010};
  Words m3 = {0x80000000};
  mode = 2;
  DrawKernelMasked(d3.data(), 1, s3.data(), 1, 1, 1, 0x1110, m3.data(), 1, 3, 0, 2, 2, 2, &mode);
  // Adding gives 100 + 16 = 116, and the mask mixes that with the old 100: (12700 + 14848) >> 8 =
  // 107. Alpha is not selected and stays 0xFF.
  const std::uint32_t c = (127 * 100 + 128 * 116) >> 8;
  EXPECT_EQ(d3[0], 0xFF000000 | c << 16 | c << 8 | c);
  // Copy with mask alpha 128: lerp by weight 129.
  Words d2 = {0xFF000000};
  const Words s2 = {0x00FFFFFF};
  mode = 2;
  DrawKernelMasked(d2.data(), 1, s2.data(), 1, 1, 1, 0x1111, m3.data(), 1, 2, 0, 2, 0, 2, &mode);
  // Here alpha is selected and the source is transparent, so the opaque destination loses opacity
  // and its mode must drop to 0.
  EXPECT_EQ(d2[0], LerpPixel(0xFF000000, 0x00FFFFFF, 129));
  EXPECT_EQ(mode, 0);
}

TEST(DrawKernelRunSource, EqualsThePlainKernelOnTheExpandedSource) {
  // Two rows of 7 pixels mix runs of clear, opaque and half-transparent pixels with single ones,
  // so that each kind of packed stretch is met.
  const Words img = {0x00000000, 0x00000000, 0x00000000, 0xFF102030, 0xFF102030, 0xFF102030, 0x80FF0000,
                     0x40FF00FF, 0xFF010203, 0x00FFFFFF, 0x80808080, 0x80808080, 0x80808080, 0x12345678};
  const std::int32_t w = 7, h = 2;
  std::size_t bytes = 0;
  plat::LowBlock packed = PackArgbToRle(img.data(), w, h, &bytes);
  RleImage r;
  ASSERT_TRUE(RleImage::Open(packed.get(), bytes, &r));
  for (int type : {1, 2}) {
    for (int dmode : {0, 1, 2}) {
      for (std::int32_t channels : {0x1111, 0x0100, 0x0001}) {
        // Offsets 2 and 4 start inside a run of the first row, and 4 does so in the second row as
        // well. The kernel then has to use only the rest of that run, while the plain kernel
        // simply starts sx pixels further on.
        for (std::int32_t sx : {0, 2, 4}) {
          Words base(static_cast<std::size_t>(w * h));
          for (std::size_t i = 0; i < base.size(); ++i) {
            // Destination alphas fit the declared mode, as both kernels may rely on it; for mode
            // 0, steps of 53 spread them over the range.
            const std::uint32_t a = dmode == 2 ? 255 : dmode == 1 ? (i % 2 ? 255 : 0) : (i * 53) % 256;
            base[i] = a << 24 | 0x3060A0;
          }
          Words a = base, b = base;
          int ma = dmode, mb = dmode;
          const std::int32_t cw = w - sx;
          DrawKernelRunSource(a.data(), w, r, w, sx, 0, cw, h, channels, type, dmode, 0, &ma);
          if (type == 1) {
            // The run kernel never takes the source-mode shortcut: compare
            // with the thresholdless cases through a threshold of 1.
            DrawKernelPlain(b.data(), w, img.data() + sx, w, cw, h, channels, 1, dmode == 0 ? 1 : 0, dmode, 0,
                            &mb);
          } else {
            DrawKernelPlain(b.data(), w, img.data() + sx, w, cw, h, channels, 2, 0, dmode, 0, &mb);
          }
          EXPECT_EQ(a, b) << "type " << type << " mode " << dmode << " channels " << std::hex << channels
                          << " sx " << sx;
        }
      }
    }
  }
}

}  // namespace
