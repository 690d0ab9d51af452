// The rows of the bilinear affine render: the fast form gives the plain
// form's bytes for turns, scales, shears and mirrors of sources of every
// small size, with destinations that hold the source's own colours (where a
// pixel whose neighbours all equal it must stay as it is) and rows of every
// length around the vector widths.
#include "plugins/imageops/affine_rows.h"

#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace {

using imageops::AffineMap;
using imageops::AffineSource;

TEST(AffineRows, FastFormGivesThePlainBytes) {
  std::mt19937 rng(29);
  struct Size {
    int w, h;
  };
  const Size sources[] = {{1, 1}, {2, 2}, {3, 1}, {1, 5}, {7, 5}, {16, 9}, {33, 17}};
  const float matrices[][4] = {
      {1, 0, 0, 1},
      {0.9553365f, -0.2955202f, 0.2955202f, 0.9553365f},
      {0, 1, -1, 0},
      {2.5f, 0, 0, 0.4f},
      {-1, 0, 0, 1},
      {1, 0.75f, 0, 1},
      {0.3f, 0.01f, 0.02f, 0.31f},
      {-0.7071068f, 0.7071068f, -0.7071068f, -0.7071068f},
  };
  int compared = 0;
  for (const Size& size : sources) {
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(size.w * size.h));
    // Few colours, so that neighbours often equal the destination pixel.
    const std::uint32_t palette[4] = {0xFF000000u, 0x80FF8040u, 0x00FFFFFFu, 0xFF123456u};
    for (auto& p : pixels) p = rng() % 3 == 0 ? palette[rng() % 4] : static_cast<std::uint32_t>(rng());
    const AffineSource src{reinterpret_cast<const std::uint8_t*>(pixels.data()),
                           static_cast<std::ptrdiff_t>(size.w) * 4, size.w, size.h};
    for (const auto& m4 : matrices)
      for (float tx : {0.0f, 3.4f, -2.6f, 11.5f}) {
        const float a = m4[0], b = m4[1], c = m4[2], d = m4[3];
        const float det = a * d - b * c;
        AffineMap map;
        map.i0 = d / det;
        map.i1 = -b / det;
        map.i2 = -c / det;
        map.i3 = a / det;
        map.rtx = std::floor(static_cast<double>(tx) + 0.5);
        for (int width : {1, 3, 4, 5, 8, 9, 13, 16, 17, 40}) {
          for (float v : {-3.0f, -0.5f, 0.0f, 0.25f, 2.0f, 4.75f, 9.0f, 20.0f}) {
            std::vector<std::uint32_t> fast(static_cast<std::size_t>(width));
            for (auto& p : fast) p = rng() % 2 ? palette[rng() % 4] : static_cast<std::uint32_t>(rng());
            std::vector<std::uint32_t> plain = fast;
            imageops::AffineRowFast(fast.data(), width, v, map, src);
            imageops::AffineRowPlain(plain.data(), width, v, map, src);
            ASSERT_EQ(fast, plain) << "source " << size.w << "x" << size.h << " matrix " << a << " " << b
                                   << " " << c << " " << d << " tx " << tx << " width " << width << " v "
                                   << v;
            ++compared;
          }
        }
      }
  }
  EXPECT_GT(compared, 0);
}

// A source pixel at the blend's corners comes back exactly; a destination
// wholly outside the source's reach is left alone.
TEST(AffineRows, IdentityCopiesAndFarRowsStay) {
  const int w = 9, h = 4;
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(w * h));
  for (int i = 0; i < w * h; ++i)
    pixels[static_cast<std::size_t>(i)] = 0xFF000000u | static_cast<std::uint32_t>(i * 0x030507);
  const AffineSource src{reinterpret_cast<const std::uint8_t*>(pixels.data()), w * 4, w, h};
  AffineMap map;  // identity
  for (int r = 0; r < h; ++r) {
    std::vector<std::uint32_t> out(static_cast<std::size_t>(w), 0u);
    const float v = static_cast<float>(h - 1 - r);
    imageops::AffineRowFast(out.data(), w, v, map, src);
    for (int x = 0; x < w; ++x)
      EXPECT_EQ(out[static_cast<std::size_t>(x)], pixels[static_cast<std::size_t>(r * w + x)])
          << r << "," << x;
  }
  std::vector<std::uint32_t> far(16, 0x11223344u);
  imageops::AffineRowFast(far.data(), 16, 1000.0f, map, src);
  for (auto p : far) EXPECT_EQ(p, 0x11223344u);
}

}  // namespace
