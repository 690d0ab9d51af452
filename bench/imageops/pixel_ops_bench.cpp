// Pixel operations, turns, affine transforms and mixes on a 640 x 480
// frame, each beside an anchor measured in the same run: memset of the same
// area for the flood fills, memcpy for the quarter turn, pixman's bilinear
// transform for the affine render, a plain per-channel loop over the same
// two pictures for the cross fade, and pixman's convolution filter with the
// same weights for the convolutions. Every figure reports Mpixel/s.
#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>
#include <pixman.h>

#include "common/bus.h"
#include "common/msgids.h"
#include "plugins/imageops/imageops_subscriber.h"
#include "testkit/fake_bus.h"
#include "testkit/fake_image_owner.h"

namespace {

// Times flood fills, a quarter turn, an affine render and picture mixes, which reach the
// subscriber as messages over the fake bus of a Rig, and gives each kind an anchor that works on
// plain vectors. Noise makes the pictures from a seed, so a benchmark and its anchor see the same
// pixels only while their seeds agree. Mix and ConvolveAnchorPixman hold the loops that several
// benchmarks share and differ in the arguments they get. Images are added before the timed loop,
// except for the flood fills, which spoil their picture and need a new one for each pass.
constexpr int kW = 640, kH = 480;

// Steps a linear generator that wraps at 32 bits and takes its upper 24 bits as the colour. The
// alpha is fixed at 255, so the pictures are opaque.
std::vector<std::uint32_t> Noise(unsigned seed) {
  std::vector<std::uint32_t> p(static_cast<std::size_t>(kW * kH));
  for (auto& v : p) {
    seed = seed * 1664525u + 1013904223u;
    v = 0xFF000000u | (seed >> 8);
  }
  return p;
}

// Connects an image owner and the operations under test to one bus. The bus is declared first, so
// it is built before the others and destroyed after them, while they may still hold its address.
struct Rig {
  testkit::FakeBus bus;
  testkit::FakeImageOwner owner;
  CImageOpsSubscriber ops;
  Rig() {
    owner.Init(&bus);
    ops.Init(&bus);
  }
};

void BM_FloodFillUniform(benchmark::State& state) {
  Rig rig;
  std::uint32_t colour = 0;
  for (auto _ : state) {
    // A filled picture is no longer uniform, so a fresh black one is put in for each pass, with
    // the clock stopped so that building it does not count.
    state.PauseTiming();
    rig.owner.AddImage(1, kW, kH, std::vector<std::uint32_t>(kW * kH, 0xFF000000u), 2);
    state.ResumeTiming();
    // The colour changes from pass to pass and returns to 0 every 256 passes. The point 320, 240
    // is the middle of the frame.
    MessageBuf<13> fill(MSG_FLOOD_FILL, 1, 1, 255, static_cast<std::int32_t>(++colour & 255), 0, 255, 0xFFFF,
                        320, 240, 2, 0, 0, 0);
    rig.bus.Send(&fill);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kW * kH);
}
BENCHMARK(BM_FloodFillUniform)->Unit(benchmark::kMillisecond);

void BM_FloodFillCheckerboardGraded(benchmark::State& state) {
  Rig rig;
  std::vector<std::uint32_t> board(static_cast<std::size_t>(kW * kH));
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      board[static_cast<std::size_t>(y * kW + x)] = ((x ^ y) & 1) ? 0xFF080808u : 0xFF000000u;
  for (auto _ : state) {
    state.PauseTiming();
    rig.owner.AddImage(1, kW, kH, board, 2);
    state.ResumeTiming();
    MessageBuf<13> fill(MSG_FLOOD_FILL, 1, 1, 255, 0, 0, 255, 0xFFFF, 320, 240, 1, 16, 0, 0);
    rig.bus.Send(&fill);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kW * kH);
}
BENCHMARK(BM_FloodFillCheckerboardGraded)->Unit(benchmark::kMillisecond);

void BM_FloodFillAnchorMemset(benchmark::State& state) {
  std::vector<std::uint32_t> area(static_cast<std::size_t>(kW * kH));
  for (auto _ : state) {
    // The byte written is of no importance; only the 1228800 bytes of writing are measured.
    std::memset(area.data(), 0x5A, area.size() * 4);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kW * kH);
}
BENCHMARK(BM_FloodFillAnchorMemset)->Unit(benchmark::kMillisecond);

void BM_QuarterTurn(benchmark::State& state) {
  Rig rig;
  rig.owner.AddImage(1, kW, kH, Noise(1), 2);
  // Width and height are swapped, as a 640 x 480 picture turned by a quarter is 480 x 640. The
  // turn reads image 1, which stays as it is, so nothing has to be restored between passes.
  rig.owner.AddImage(2, kH, kW, std::vector<std::uint32_t>(kW * kH, 0), 2);
  for (auto _ : state) {
    MessageBuf<5> turn(MSG_ROTATE_FLIP, 2, 1, 0, 0, 1);
    rig.bus.Send(&turn);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kW * kH * 4);
}
BENCHMARK(BM_QuarterTurn)->Unit(benchmark::kMillisecond);

void BM_QuarterTurnAnchorMemcpy(benchmark::State& state) {
  const auto src = Noise(1);
  std::vector<std::uint32_t> dst(src.size());
  // Seen from outside, so that the compiler keeps the copies.
  benchmark::DoNotOptimize(dst.data());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size() * 4);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kW * kH * 4);
}
BENCHMARK(BM_QuarterTurnAnchorMemcpy)->Unit(benchmark::kMillisecond);

// In radians, about 17 degrees. The affine benchmarks and their pixman counterparts share it, so
// that they turn the picture equally far.
constexpr float kAngle = 0.3f;

void BM_AffineBilinear(benchmark::State& state) {
  Rig rig;
  rig.owner.AddImage(1, kW, kH, Noise(2), 2);
  rig.owner.AddImage(2, kW, kH, std::vector<std::uint32_t>(kW * kH, 0xFF000000u), 2);
  // Four terms of the rotation, 0.955 for the cosine and 0.296 for the sine, then offsets of 100
  // and -50. The message carries only the address of this array, so it must stay alive and in
  // place while messages are sent.
  float record[6] = {std::cos(kAngle), -std::sin(kAngle), std::sin(kAngle), std::cos(kAngle), 100, -50};
  for (auto _ : state) {
    MessageBuf<3> affine(MSG_AFFINE_TRANSFORM, 2, 1, PtrWord(record));
    rig.bus.Send(&affine);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kW * kH);
}
BENCHMARK(BM_AffineBilinear)->Unit(benchmark::kMillisecond);

void BM_AffineAnchorPixmanBilinear(benchmark::State& state) {
  auto src = Noise(2);
  std::vector<std::uint32_t> dst(src.size(), 0xFF000000u);
  pixman_image_t* s = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, src.data(), kW * 4);
  pixman_image_t* d = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, dst.data(), kW * 4);
  pixman_transform_t t;
  // Takes the cosine and sine in 16.16 fixed point. This transform holds the turn alone, without
  // the offsets of the affine record.
  pixman_transform_init_rotate(&t, pixman_double_to_fixed(std::cos(kAngle)),
                               pixman_double_to_fixed(std::sin(kAngle)));
  pixman_image_set_transform(s, &t);
  // No repeat mode is set, so destination pixels that map outside the source come out transparent.
  pixman_image_set_filter(s, PIXMAN_FILTER_BILINEAR, nullptr, 0);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, kW, kH);
    benchmark::ClobberMemory();
  }
  pixman_image_unref(s);
  pixman_image_unref(d);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kW * kH);
}
BENCHMARK(BM_AffineAnchorPixmanBilinear)->Unit(benchmark::kMillisecond);

// The affine render and pixman's bilinear transform of the same frame in
// each iteration: x_pixman is the render's time over pixman's.
void BM_AffineBilinearBesidePixman(benchmark::State& state) {
  Rig rig;
  rig.owner.AddImage(1, kW, kH, Noise(2), 2);
  rig.owner.AddImage(2, kW, kH, std::vector<std::uint32_t>(kW * kH, 0xFF000000u), 2);
  float record[6] = {std::cos(kAngle), -std::sin(kAngle), std::sin(kAngle), std::cos(kAngle), 100, -50};
  auto src = Noise(2);
  std::vector<std::uint32_t> dst(src.size(), 0xFF000000u);
  pixman_image_t* s = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, src.data(), kW * 4);
  pixman_image_t* d = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, dst.data(), kW * 4);
  pixman_transform_t t;
  pixman_transform_init_rotate(&t, pixman_double_to_fixed(std::cos(kAngle)),
                               pixman_double_to_fixed(std::sin(kAngle)));
  pixman_image_set_transform(s, &t);
  pixman_image_set_filter(s, PIXMAN_FILTER_BILINEAR, nullptr, 0);
  using Clock = std::chrono::steady_clock;
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    const auto a = Clock::now();
    // Building the message is part of the measured time, as it is in BM_AffineBilinear.
    MessageBuf<3> affine(MSG_AFFINE_TRANSFORM, 2, 1, PtrWord(record));
    rig.bus.Send(&affine);
    const auto b = Clock::now();
    pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, kW, kH);
    // Placed before the last clock reading, so that pixman's writes belong to its own span.
    benchmark::ClobberMemory();
    const auto c = Clock::now();
    const double t_ours = std::chrono::duration<double>(b - a).count();
    ours += t_ours;
    theirs += std::chrono::duration<double>(c - b).count();
    // Only the render's time is reported for the iteration, which takes effect through
    // UseManualTime at the registration. The time of pixman shows up in the counter alone.
    state.SetIterationTime(t_ours);
  }
  pixman_image_unref(s);
  pixman_image_unref(d);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kW * kH);
  // Divides the totals rather than averaging the ratios of single passes: 30 ms against 20 ms
  // gives 1.5. With no time measured for pixman the counter is 0.
  state.counters["x_pixman"] = theirs > 0 ? ours / theirs : 0;
}
BENCHMARK(BM_AffineBilinearBesidePixman)->Unit(benchmark::kMillisecond)->UseManualTime();

// Runs one kind of mix over two noise pictures. The record is passed on by address, so the
// caller's array has to last until this returns, which a local array in the calling benchmark
// does. The cross fade has no record and passes null.
void Mix(benchmark::State& state, std::int32_t type, std::int32_t parameter, const std::int32_t* record) {
  Rig rig;
  rig.owner.AddImage(1, kW, kH, Noise(3), 2);
  rig.owner.AddImage(2, kW, kH, Noise(4), 2);
  for (auto _ : state) {
    // The 128 is the amount that the plain loop of the cross fade has as kAmount; the two must
    // stay equal for a fair comparison.
    MessageBuf<14> mix(MSG_MIX_IMAGES, 1, 2, 9, 0, 0, 0, 0, kW, kH, 0xFFFF, type, parameter, 128,
                       PtrWord(record));
    rig.bus.Send(&mix);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kW * kH);
}

void BM_MixCrossFade(benchmark::State& state) { Mix(state, 19, 0, nullptr); }
BENCHMARK(BM_MixCrossFade)->Unit(benchmark::kMillisecond);

// The cross fade at amount 128, written plainly: each channel of the two
// pictures weighed by 255 - 128 and 128.
void BM_MixCrossFadeAnchorPlainLoop(benchmark::State& state) {
  const auto a = Noise(3), b = Noise(4);
  std::vector<std::uint32_t> dst(a.size(), 0xFF000000u);
  constexpr std::uint32_t kAmount = 128;
  benchmark::DoNotOptimize(dst.data());
  for (auto _ : state) {
    for (std::size_t i = 0; i < dst.size(); ++i) {
      std::uint32_t out = 0;
      for (int c = 0; c < 32; c += 8) {
        const std::uint32_t ca = (a[i] >> c) & 0xFF, cb = (b[i] >> c) & 0xFF;
        // The weights 127 and 128 add up to 255, so a result never exceeds 255 and needs no
        // clamping. Channels of 200 and 100 give (25400 + 12800) / 255 = 149, cut down. Two opaque
        // alphas give 255 again.
        out |= ((ca * (255 - kAmount) + cb * kAmount) / 255) << c;
      }
      dst[i] = out;
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kW * kH);
}
BENCHMARK(BM_MixCrossFadeAnchorPlainLoop)->Unit(benchmark::kMillisecond);

// The same weights, scaled to sum 1, through pixman's convolution filter.
void ConvolveAnchorPixman(benchmark::State& state, int n, const std::int32_t* k) {
  auto src = Noise(3);
  std::vector<std::uint32_t> dst(src.size(), 0xFF000000u);
  pixman_image_t* s = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, src.data(), kW * 4);
  pixman_image_t* d = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, dst.data(), kW * 4);
  std::int64_t sum = 0;
  for (int i = 0; i < n * n; ++i) sum += k[i];
  // The filter wants its width and height first, in fixed point like the weights after them, so a
  // 3 x 3 kernel makes 11 parameters.
  std::vector<pixman_fixed_t> params = {pixman_int_to_fixed(n), pixman_int_to_fixed(n)};
  // Fixed point has 16 fraction bits: a weight of 4 in a sum of 16 becomes 0.25, stored as 16384.
  // For 1 in 25 the value 2621.44 is cut to 2621, so the 25 weights add up to 65525, slightly
  // below 1.
  for (int i = 0; i < n * n; ++i) params.push_back(pixman_double_to_fixed(static_cast<double>(k[i]) / sum));
  pixman_image_set_filter(s, PIXMAN_FILTER_CONVOLUTION, params.data(), static_cast<int>(params.size()));
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, kW, kH);
    benchmark::ClobberMemory();
  }
  pixman_image_unref(s);
  pixman_image_unref(d);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kW * kH);
}

void BM_MixConvolve3(benchmark::State& state) {
  // A small bell-shaped kernel, the product of 1, 2, 1 across and 1, 2, 1 down, with the sum 16.
  const std::int32_t k[9] = {1, 2, 1, 2, 4, 2, 1, 2, 1};
  // The 3 is the side of the kernel and has to match the nine weights, as the 5 matches 25 in
  // BM_MixConvolve5.
  Mix(state, 21, 3, k);
}
BENCHMARK(BM_MixConvolve3)->Unit(benchmark::kMillisecond);

void BM_MixConvolve3AnchorPixman(benchmark::State& state) {
  const std::int32_t k[9] = {1, 2, 1, 2, 4, 2, 1, 2, 1};
  ConvolveAnchorPixman(state, 3, k);
}
BENCHMARK(BM_MixConvolve3AnchorPixman)->Unit(benchmark::kMillisecond);

void BM_MixConvolve5(benchmark::State& state) {
  std::int32_t k[25];
  // Equal weights make this a plain mean over 25 pixels.
  for (auto& v : k) v = 1;
  Mix(state, 21, 5, k);
}
BENCHMARK(BM_MixConvolve5)->Unit(benchmark::kMillisecond);

void BM_MixConvolve5AnchorPixman(benchmark::State& state) {
  std::int32_t k[25];
  for (auto& v : k) v = 1;
  ConvolveAnchorPixman(state, 5, k);
}
BENCHMARK(BM_MixConvolve5AnchorPixman)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
