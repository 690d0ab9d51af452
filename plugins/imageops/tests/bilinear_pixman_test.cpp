// Bilinear resampling checked against pixman on the same pixels.
//
// The draw engine samples destination pixel i at source position
// i x (sw / dw) - 1/2 (pixel centres at integers) with the edges repeated.
// In pixman's terms that is a scale by sw / dw translated by -sw / (2 dw)
// with PAD repeat. pixman keeps 7 bits of each weight and ours keep 8, so
// the results may differ by a few steps: the tolerance is 3 per channel.
#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <pixman.h>

#include "plugins/imageops/imageops_subscriber.h"

namespace {

// Returns dw x dh pixels without row padding, the layout in which ScaleImage is asked to write its
// own result.
std::vector<std::uint32_t> PixmanScale(const std::vector<std::uint32_t>& src, int sw, int sh, int dw,
                                       int dh) {
  // pixman takes a writable pointer, hence the copy of the source. Both vectors must outlive the
  // image objects, which work directly on their memory.
  std::vector<std::uint32_t> in = src, out(static_cast<std::size_t>(dw * dh));
  pixman_image_t* s = pixman_image_create_bits(PIXMAN_a8r8g8b8, sw, sh, in.data(), sw * 4);
  pixman_image_t* d = pixman_image_create_bits(PIXMAN_a8r8g8b8, dw, dh, out.data(), dw * 4);
  const double kx = static_cast<double>(sw) / dw, ky = static_cast<double>(sh) / dh;
  pixman_transform_t t;
  pixman_transform_init_identity(&t);
  t.matrix[0][0] = pixman_double_to_fixed(kx);
  // pixman puts pixel centres at halves. From 32 to 80 wide kx is 0.4, so destination centre 0.5
  // maps to 0.2 - 0.2 = 0, half a pixel before the centre of source pixel 0, just where our
  // sampling starts.
  t.matrix[0][2] = pixman_double_to_fixed(-kx / 2);
  t.matrix[1][1] = pixman_double_to_fixed(ky);
  t.matrix[1][2] = pixman_double_to_fixed(-ky / 2);
  pixman_image_set_transform(s, &t);
  pixman_image_set_filter(s, PIXMAN_FILTER_BILINEAR, nullptr, 0);
  pixman_image_set_repeat(s, PIXMAN_REPEAT_PAD);
  pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, dw, dh);
  pixman_image_unref(s);
  pixman_image_unref(d);
  return out;
}

// The sizes enlarge, shrink and, with 17x13 to 50x7, do one on each axis, so a mix-up of the axes
// would show.
TEST(BilinearScaling, AgreesWithPixmanWithinThreeSteps) {
  std::mt19937 rng(99);
  struct Size {
    int sw, sh, dw, dh;
  };
  for (const Size z :
       {Size{32, 24, 80, 60}, Size{64, 48, 40, 30}, Size{17, 13, 50, 7}, Size{320, 240, 640, 480}}) {
    std::vector<std::uint32_t> src(static_cast<std::size_t>(z.sw * z.sh));
    // Opaque pixels (pixman works premultiplied), smooth with some noise.
    for (int y = 0; y < z.sh; ++y) {
      for (int x = 0; x < z.sw; ++x) {
        const std::uint32_t r = static_cast<std::uint32_t>(x * 255 / z.sw),
                            g = static_cast<std::uint32_t>(y * 255 / z.sh);
        src[static_cast<std::size_t>(y * z.sw + x)] = 0xFF000000u | r << 16 | g << 8 | (rng() & 255u);
      }
    }
    std::vector<std::uint32_t> ours(static_cast<std::size_t>(z.dw * z.dh));
    ASSERT_TRUE(ScaleImage(ours.data(), z.dw, z.dw, z.dh, src.data(), z.sw, z.sw, z.sh, 0x10000, false));
    const std::vector<std::uint32_t> ref = PixmanScale(src, z.sw, z.sh, z.dw, z.dh);
    // Gathers the largest difference over all pixels and channels, so that a failure reports how
    // far off a size is, once.
    int worst = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) {
      for (int c = 0; c < 32; c += 8) {
        worst = std::max(
            worst, std::abs(static_cast<int>((ours[i] >> c) & 255) - static_cast<int>((ref[i] >> c) & 255)));
      }
    }
    EXPECT_LE(worst, 3) << z.sw << "x" << z.sh << " -> " << z.dw << "x" << z.dh;
  }
}

}  // namespace

namespace {

// The resampling formula byte by byte, straight from its definition.
std::vector<std::uint32_t> ReferenceBilinear(const std::vector<std::uint32_t>& img, int iw, int ih, int sx,
                                             int sy, int sw, int sh, int dw, int dh, bool interior) {
  // r and c count from the sampled rectangle's corner and may be -1 or one past its end. An
  // interior rectangle then reads the surrounding image, while any other repeats its edge pixels.
  auto p = [&](int r, int c) {
    if (!interior) {
      r = std::clamp(r, 0, sh - 1);
      c = std::clamp(c, 0, sw - 1);
    }
    (void)ih;
    return img[static_cast<std::size_t>((sy + r) * iw + sx + c)];
  };
  // Steps in 16.16 fixed point, rounded down: 40 to 93 gives 2621440 / 93 = 28187. The expected
  // bytes depend on this truncation.
  const std::uint32_t xstep = static_cast<std::uint32_t>((static_cast<std::uint64_t>(sw) << 16) / dw);
  const std::uint32_t ystep = static_cast<std::uint32_t>((static_cast<std::uint64_t>(sh) << 16) / dh);
  std::vector<std::uint32_t> out(static_cast<std::size_t>(dw * dh));
  // Just under one half. The integer part names the second neighbour and the first is one less, so
  // the walk starts between -1 and 0 with a weight of 127 out of 256.
  std::uint32_t ya = 0x7FFF;
  for (int j = 0; j < dh; ++j, ya += ystep) {
    const int r1 = static_cast<int>(ya >> 16), r0 = r1 - 1;
    const int fy = static_cast<int>((ya >> 8) & 255);
    std::uint32_t xa = 0x7FFF;
    for (int i = 0; i < dw; ++i, xa += xstep) {
      const int c1 = static_cast<int>(xa >> 16), c0 = c1 - 1;
      const int fx = static_cast<int>((xa >> 8) & 255);
      std::uint32_t r = 0;
      for (int k = 0; k < 32; k += 8) {
        auto byte = [&](int rr, int cc) { return static_cast<int>((p(rr, cc) >> k) & 255); };
        // Blends vertically first, which scales values by 256, and then horizontally by another
        // 256. The shift by 16 takes both out and rounds down; the weights sum to 65536, so the
        // result never exceeds 255.
        const int v1 = 256 * byte(r0, c1) + fy * (byte(r1, c1) - byte(r0, c1));
        const int v0 = 256 * byte(r0, c0) + fy * (byte(r1, c0) - byte(r0, c0));
        r |= static_cast<std::uint32_t>((fx * v1 + (256 - fx) * v0) >> 16) << k;
      }
      out[static_cast<std::size_t>(j * dw + i)] = r;
    }
  }
  return out;
}

// Unlike the comparison with pixman this allows no tolerance. Random bytes in all four channels,
// alpha included, make a wrong weight or neighbour show.
TEST(BilinearScaling, FollowsTheFormulaExactly) {
  std::mt19937 rng(5);
  const int iw = 40, ih = 30;
  std::vector<std::uint32_t> img(static_cast<std::size_t>(iw * ih));
  for (auto& v : img) v = static_cast<std::uint32_t>(rng());
  struct Case {
    int sx, sy, sw, sh, dw, dh;
  };
  // Covers the whole image enlarged and shrunk, an inner rectangle both ways, and a 1x1 source
  // where all four neighbours clamp to the same pixel.
  for (const Case c : {Case{0, 0, 40, 30, 93, 61}, Case{0, 0, 40, 30, 13, 7}, Case{3, 4, 20, 10, 57, 33},
                       Case{3, 4, 20, 10, 9, 31}, Case{0, 0, 1, 1, 5, 3}}) {
    // True only if at least one image pixel surrounds the rectangle on each side, since unclamped
    // sampling reads that far. For 3,4 with 20x10 the ends are 23 < 39 and 14 < 29.
    const bool interior = c.sx > 0 && c.sy > 0 && c.sx + c.sw < iw - 1 && c.sy + c.sh < ih - 1;
    std::vector<std::uint32_t> ours(static_cast<std::size_t>(c.dw * c.dh));
    // The source pointer is moved to the rectangle's corner, but the row length stays that of the
    // whole image.
    ASSERT_TRUE(ScaleImage(ours.data(), c.dw, c.dw, c.dh, img.data() + c.sy * iw + c.sx, iw, c.sw, c.sh,
                           0x10000, interior));
    EXPECT_EQ(ours, ReferenceBilinear(img, iw, ih, c.sx, c.sy, c.sw, c.sh, c.dw, c.dh, interior))
        << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh << (interior ? " interior" : " padded");
  }
}

}  // namespace
