// Bilinear resampling checked against pixman on the same pixels.
//
// The draw engine samples destination pixel i at source position
// i x (sw / dw) - 1/2 (pixel centres at integers) with the edges repeated.
// In pixman's terms that is a scale by sw / dw translated by -sw / (2 dw)
// with PAD repeat. pixman keeps 7 bits of each weight and ours keep 8, so
// the results may differ by a few steps: the tolerance is 3 per channel.
#include <gtest/gtest.h>
#include <pixman.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "plugins/imageops/imageops_subscriber.h"

namespace {

std::vector<std::uint32_t> PixmanScale(const std::vector<std::uint32_t>& src, int sw, int sh, int dw, int dh) {
  std::vector<std::uint32_t> in = src, out(static_cast<std::size_t>(dw * dh));
  pixman_image_t* s = pixman_image_create_bits(PIXMAN_a8r8g8b8, sw, sh, in.data(), sw * 4);
  pixman_image_t* d = pixman_image_create_bits(PIXMAN_a8r8g8b8, dw, dh, out.data(), dw * 4);
  const double kx = static_cast<double>(sw) / dw, ky = static_cast<double>(sh) / dh;
  pixman_transform_t t;
  pixman_transform_init_identity(&t);
  t.matrix[0][0] = pixman_double_to_fixed(kx);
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

TEST(BilinearScaling, AgreesWithPixmanWithinThreeSteps) {
  std::mt19937 rng(99);
  struct Size { int sw, sh, dw, dh; };
  for (const Size z : {Size{32, 24, 80, 60}, Size{64, 48, 40, 30}, Size{17, 13, 50, 7}, Size{320, 240, 640, 480}}) {
    std::vector<std::uint32_t> src(static_cast<std::size_t>(z.sw * z.sh));
    // Opaque pixels (pixman works premultiplied), smooth with some noise.
    for (int y = 0; y < z.sh; ++y) {
      for (int x = 0; x < z.sw; ++x) {
        const std::uint32_t r = static_cast<std::uint32_t>(x * 255 / z.sw), g = static_cast<std::uint32_t>(y * 255 / z.sh);
        src[static_cast<std::size_t>(y * z.sw + x)] = 0xFF000000u | r << 16 | g << 8 | (rng() & 255u);
      }
    }
    std::vector<std::uint32_t> ours(static_cast<std::size_t>(z.dw * z.dh));
    ASSERT_TRUE(ScaleImage(ours.data(), z.dw, z.dw, z.dh, src.data(), z.sw, z.sw, z.sh, 0x10000, false));
    const std::vector<std::uint32_t> ref = PixmanScale(src, z.sw, z.sh, z.dw, z.dh);
    int worst = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) {
      for (int c = 0; c < 32; c += 8) {
        worst = std::max(worst, std::abs(static_cast<int>((ours[i] >> c) & 255) - static_cast<int>((ref[i] >> c) & 255)));
      }
    }
    EXPECT_LE(worst, 3) << z.sw << "x" << z.sh << " -> " << z.dw << "x" << z.dh;
  }
}

}  // namespace
