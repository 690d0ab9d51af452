// The warper's spans beside pixman's nearest-filter scaling and affine
// transforms of the same pixels, in the same run: row spans filling a
// 640 x 480 picture unscaled, magnified 2x, reduced 0.5x and from a
// transparent source, and rotated spans over a 256 x 256 texture.
#include <cmath>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>
#include <pixman.h>

#include "bench/engine/anchor_ratio.h"
#include "engine/display/bitmap.h"
#include "engine/display/pict.h"
#include "engine/display/warp.h"

namespace {

constexpr int kW = 640;
constexpr int kH = 480;

// A source bitmap of plain pixels (every 7th pixel 255 when transparent).
class BenchBitmap : public Bitmap {
 public:
  BenchBitmap(int w, int h, bool transparent) : pict_(new Pict(w, h)), transparent_(transparent) {
    for (int y = 0; y < h; ++y) {
      std::uint8_t* r = pict_->row(y);
      for (int x = 0; x < w; ++x)
        r[x] = static_cast<std::uint8_t>(transparent && (x + y) % 7 == 0 ? 255 : (x * 3 + y * 5) % 240);
    }
  }
  void picture(RefPtr<Pict>& out) override { out = pict_; }
  bool isTransparent() override { return transparent_; }
  void frap(RefPtr<Frap>& out) override { out = nullptr; }
  Pict& pict() { return *pict_; }

 private:
  RefPtr<Pict> pict_;
  bool transparent_;
};

// A pixman a8 image over a picture's rows (top row first, stride in bytes).
pixman_image_t* Wrap(Pict& p) {
  return pixman_image_create_bits(PIXMAN_a8, p.width(), p.height(),
                                  reinterpret_cast<std::uint32_t*>(p.row(p.height() - 1)), p.rowBytes());
}

// The picture wrapped bottom-up: pixman's row 0 is the picture's last row,
// which changes nothing for the timing of the same pixels.
void Scale(pixman_image_t* src, pixman_image_t* dst, double scale, double angle) {
  pixman_transform_t t;
  const double c = std::cos(angle) * scale, s = std::sin(angle) * scale;
  pixman_transform_init_identity(&t);
  t.matrix[0][0] = pixman_double_to_fixed(c);
  t.matrix[0][1] = pixman_double_to_fixed(-s);
  t.matrix[1][0] = pixman_double_to_fixed(s);
  t.matrix[1][1] = pixman_double_to_fixed(c);
  pixman_image_set_transform(src, &t);
  pixman_image_set_filter(src, PIXMAN_FILTER_NEAREST, nullptr, 0);
  pixman_image_set_repeat(src, PIXMAN_REPEAT_NORMAL);
  pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, pixman_image_get_width(dst),
                           pixman_image_get_height(dst));
}

// Row spans over the whole destination, stepping the source by `step`
// (16.16) in both directions.
void RowSpans(benchmark::State& state, int srcW, int srcH, std::int32_t step, bool transparent) {
  BenchBitmap src(srcW, srcH, transparent);
  Pict dst(kW, kH), anchorDst(kW, kH);
  pixman_image_t* ps = Wrap(src.pict());
  pixman_image_t* pd = Wrap(anchorDst);
  WarpSpan span;
  span.source = &src;
  span.dest = &dst;
  span.n = kW;
  span.du = step;
  benchanchor::RunBesideAnchor(
      state, "pixman",
      [&] {
        for (int y = 0; y < kH; ++y) {
          span.u = 0;
          span.v = y * step;
          span.x = 0;
          span.y = y << 16;
          Warp_run(span);
        }
        benchmark::DoNotOptimize(dst.lockPixels());
      },
      [&] {
        Scale(ps, pd, step / 65536.0, 0);
        benchmark::DoNotOptimize(anchorDst.lockPixels());
      });
  pixman_image_unref(ps);
  pixman_image_unref(pd);
  state.SetItemsProcessed(state.iterations() * kW * kH);
}

void BM_WarpRowsUnscaled(benchmark::State& state) { RowSpans(state, kW, kH, 0x10000, false); }
void BM_WarpRows2x(benchmark::State& state) { RowSpans(state, kW / 2, kH / 2, 0x8000, false); }
void BM_WarpRowsHalf(benchmark::State& state) { RowSpans(state, kW * 2, kH * 2, 0x20000, false); }
void BM_WarpRowsTransparent(benchmark::State& state) { RowSpans(state, kW, kH, 0x10000, true); }
BENCHMARK(BM_WarpRowsUnscaled);
BENCHMARK(BM_WarpRows2x);
BENCHMARK(BM_WarpRowsHalf);
BENCHMARK(BM_WarpRowsTransparent);

// A 256 x 256 texture rotated by 30 degrees over a 640 x 480 picture.
void BM_WarpAffine256(benchmark::State& state) {
  BenchBitmap src(256, 256, false);
  Pict dst(kW, kH), anchorDst(kW, kH);
  pixman_image_t* ps = Wrap(src.pict());
  pixman_image_t* pd = Wrap(anchorDst);
  const double angle = 0.5235987755982988;
  const auto du = static_cast<std::int32_t>(std::lround(std::cos(angle) * 65536));
  const auto dv = static_cast<std::int32_t>(std::lround(std::sin(angle) * 65536));
  WarpSpan span;
  span.source = &src;
  span.dest = &dst;
  span.n = kW;
  span.du = du;
  span.dv = dv;
  benchanchor::RunBesideAnchor(
      state, "pixman",
      [&] {
        for (int y = 0; y < kH; ++y) {
          // the row's start moves across the texture perpendicular to the span
          span.u = -y * dv;
          span.v = y * du;
          span.x = 0;
          span.y = y << 16;
          Warp_run(span);
        }
        benchmark::DoNotOptimize(dst.lockPixels());
      },
      [&] {
        Scale(ps, pd, 1.0, angle);
        benchmark::DoNotOptimize(anchorDst.lockPixels());
      });
  pixman_image_unref(ps);
  pixman_image_unref(pd);
  state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_WarpAffine256);

}  // namespace

BENCHMARK_MAIN();
