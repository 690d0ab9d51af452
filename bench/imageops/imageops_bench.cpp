// Drawing and composing a 640 x 480 frame, each beside an anchor measured in
// the same run: memcpy of the same rows for the copy, pixman on the same
// pixels for blending and scaling, memcpy and a plain 25-tap loop for the blur.
// Targets (docs/PERFORMANCE.md's table): copy within 1.5x of memcpy; blend and
// bilinear no slower than pixman.
#include <cstring>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <pixman.h>

#include "common/bus.h"
#include "common/msgids.h"
#include "plugins/imageops/imageops_subscriber.h"
#include "plugins/imageops/kernel_draw.h"
#include "testkit/fake_bus.h"
#include "testkit/fake_image_owner.h"

namespace {

// Times drawing, scaling and blur work on seeded random frames. Some benchmarks call a kernel
// directly, others send a whole message over a fake bus to the subscriber, and the anchors do
// comparable work with memcpy, pixman or a plain loop. A benchmark and its anchor build their
// frames from the same seeds, so a seed or size changed in one must change in the other. Frames
// and images are made before the timed loop, and ClobberMemory ends the passes that write straight
// to a buffer, so that those writes count as used.
constexpr int kW = 640, kH = 480, kSw = 320, kSh = 240;

// Gives the same pixels for the same arguments. A translucent frame draws an extra random number
// per pixel for its alpha, so it differs in colour too from an opaque frame of the same seed. The
// colours are not multiplied by the alpha.
std::vector<std::uint32_t> Frame(int w, int h, bool translucent, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint32_t> p(static_cast<std::size_t>(w * h));
  for (auto& v : p) {
    const std::uint32_t a = translucent ? (rng() & 255u) : 255u;
    v = a << 24 | (static_cast<std::uint32_t>(rng()) & 0xFFFFFFu);
  }
  return p;
}

// The premultiplied form of the same pixels, for pixman.
std::vector<std::uint32_t> Premultiplied(const std::vector<std::uint32_t>& p) {
  std::vector<std::uint32_t> out(p.size());
  for (std::size_t i = 0; i < p.size(); ++i) {
    const std::uint32_t a = p[i] >> 24;
    std::uint32_t v = a << 24;
    // Each channel is scaled by the alpha and cut down to a whole number: 200 at alpha 128 gives
    // 200 * 128 / 255 = 100. An opaque pixel comes out unchanged.
    for (int s = 0; s < 24; s += 8) v |= (((p[i] >> s) & 255u) * a / 255u) << s;
    out[i] = v;
  }
  return out;
}

void BM_CopyDraw(benchmark::State& state) {
  auto src = Frame(kW, kH, false, 1);
  std::vector<std::uint32_t> dst(src.size());
  for (auto _ : state) {
    // Set again in each pass, since the call receives its address and could leave another value in
    // it.
    int mode = 2;
    imageops::DrawKernelPlain(dst.data(), kW, src.data(), kW, kW, kH, 0x1111, imageops::DRAW_COPY, 0, 2, 2,
                              &mode);
    benchmark::ClobberMemory();
  }
  // The cast comes first so that the product is worked out in 64 bits; one pass counts 640 * 480 *
  // 4 = 1228800 bytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kW * kH * 4);
}
BENCHMARK(BM_CopyDraw);

void BM_CopyAnchorMemcpyRows(benchmark::State& state) {
  auto src = Frame(kW, kH, false, 1);
  std::vector<std::uint32_t> dst(src.size());
  // The rows must land somewhere the compiler cannot prove unread, or it
  // drops the copies (a vector no one else sees).
  benchmark::DoNotOptimize(dst.data());
  for (auto _ : state) {
    // Copies 480 rows of 2560 bytes one by one rather than the whole block at once, as a draw has
    // to go row by row.
    for (int y = 0; y < kH; ++y)
      std::memcpy(&dst[static_cast<std::size_t>(y * kW)], &src[static_cast<std::size_t>(y * kW)], kW * 4);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kW * kH * 4);
}
BENCHMARK(BM_CopyAnchorMemcpyRows);

void BM_BlendDraw(benchmark::State& state) {
  auto src = Frame(kW, kH, true, 2);
  auto base = Frame(kW, kH, false, 3);
  std::vector<std::uint32_t> dst = base;
  // The destination is not put back between passes, so each blend after the first lands on the
  // result of the one before. The pixman loop does the same.
  for (auto _ : state) {
    int mode = 2;
    imageops::DrawKernelPlain(dst.data(), kW, src.data(), kW, kW, kH, 0x1111, imageops::DRAW_BLEND, 0, 2, 0,
                              &mode);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kW * kH);
}
BENCHMARK(BM_BlendDraw);

void BM_BlendAnchorPixmanOver(benchmark::State& state) {
  // OVER in pixman expects colours already multiplied by alpha. Only the source needs converting,
  // because the opaque destination is the same in both forms.
  auto src = Premultiplied(Frame(kW, kH, true, 2));
  auto dst = Frame(kW, kH, false, 3);
  // The last argument is the row length in bytes, 2560, where DrawKernelPlain is given it in
  // pixels. The image uses the vector's memory without owning it, so the vector has to outlive the
  // image.
  pixman_image_t* s = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, src.data(), kW * 4);
  pixman_image_t* d = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, dst.data(), kW * 4);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_OVER, s, nullptr, d, 0, 0, 0, 0, 0, 0, kW, kH);
    benchmark::ClobberMemory();
  }
  pixman_image_unref(s);
  pixman_image_unref(d);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kW * kH);
}
BENCHMARK(BM_BlendAnchorPixmanOver);

void BM_Scale(benchmark::State& state) {
  const bool bilinear = state.range(0) != 0;
  auto src = Frame(kSw, kSh, false, 4);
  std::vector<std::uint32_t> dst(static_cast<std::size_t>(kW * kH));
  for (auto _ : state) {
    // Bit 0x10000 of the flags selects bilinear sampling. The message in BM_ScaledDrawMessage
    // carries the same bit, 0x11111 against 0x1111.
    ScaleImage(dst.data(), kW, kW, kH, src.data(), kSw, kSw, kSh, bilinear ? 0x10000 : 0, false);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kW * kH);
  state.SetLabel(bilinear ? "bilinear" : "nearest");
}
BENCHMARK(BM_Scale)->Arg(0)->Arg(1);

void BM_ScaleAnchorPixman(benchmark::State& state) {
  const bool bilinear = state.range(0) != 0;
  auto src = Frame(kSw, kSh, false, 4);
  std::vector<std::uint32_t> dst(static_cast<std::size_t>(kW * kH));
  pixman_image_t* s = pixman_image_create_bits(PIXMAN_a8r8g8b8, kSw, kSh, src.data(), kSw * 4);
  pixman_image_t* d = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, dst.data(), kW * 4);
  pixman_transform_t t;
  // A pixman transform leads from destination to source, so doubling the size takes a factor of
  // 0.5: the centre of destination column 639 reads the source at 639.5 * 0.5 = 319.75.
  pixman_transform_init_scale(&t, pixman_double_to_fixed(0.5), pixman_double_to_fixed(0.5));
  pixman_image_set_transform(s, &t);
  pixman_image_set_filter(s, bilinear ? PIXMAN_FILTER_BILINEAR : PIXMAN_FILTER_NEAREST, nullptr, 0);
  // At 319.75 the bilinear filter also wants source column 320, which is outside the picture. PAD
  // repeats the edge pixel there; without it the border would mix with transparent black.
  pixman_image_set_repeat(s, PIXMAN_REPEAT_PAD);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, kW, kH);
    benchmark::ClobberMemory();
  }
  pixman_image_unref(s);
  pixman_image_unref(d);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kW * kH);
  state.SetLabel(bilinear ? "bilinear" : "nearest");
}
BENCHMARK(BM_ScaleAnchorPixman)->Arg(0)->Arg(1);

// The whole scaled draw through its message: locks, resampling into a
// buffer, the copy kernel, invalidation and unlocks.
void BM_ScaledDrawMessage(benchmark::State& state) {
  const bool bilinear = state.range(0) != 0;
  // The bus is declared first and so destroyed last, after the two objects that were given its
  // address.
  testkit::FakeBus bus;
  testkit::FakeImageOwner owner;
  CImageOpsSubscriber ops;
  owner.Init(&bus);
  ops.Init(&bus);
  owner.AddImage(1, kW, kH, Frame(kW, kH, false, 6), 2);
  // The source has the seed and size of the one in BM_Scale, so the two results differ by the work
  // around the resampling, not by the picture.
  owner.AddImage(2, kSw, kSh, Frame(kSw, kSh, false, 4), 2);
  MessageBuf<13> msg(MSG_DRAW_IMAGE_SCALED, 1, 2, 0, 0, kW, kH, 0, 0, kSw, kSh, bilinear ? 0x11111 : 0x1111,
                     2, 0);
  for (auto _ : state) {
    bus.Send(&msg);
    // Empties the log after each send, inside the timed loop, so that entries do not pile up over
    // the passes.
    bus.ClearLog();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kW * kH);
  state.SetLabel(bilinear ? "bilinear" : "nearest");
}
BENCHMARK(BM_ScaledDrawMessage)->Arg(0)->Arg(1);

// The whole message: lock, neighbourhood copy, kernel, invalidation, unlock.
void BM_Blur5x5Frame(benchmark::State& state) {
  testkit::FakeBus bus;
  testkit::FakeImageOwner owner;
  CImageOpsSubscriber ops;
  owner.Init(&bus);
  ops.Init(&bus);
  owner.AddImage(1, kW, kH, Frame(kW, kH, false, 5), 2);
  MessageBuf<12> msg(MSG_COMPOSE_COLOR, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0x1111, 10, 255);
  for (auto _ : state) {
    bus.Send(&msg);
    bus.ClearLog();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kW * kH);
}
BENCHMARK(BM_Blur5x5Frame);

// Copies the frame that the blur works on, as a floor for any operation that reads and writes each
// pixel once.
void BM_BlurAnchorMemcpy(benchmark::State& state) {
  auto src = Frame(kW, kH, false, 5);
  std::vector<std::uint32_t> dst(src.size());
  benchmark::DoNotOptimize(dst.data());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size() * 4);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kW * kH);
}
BENCHMARK(BM_BlurAnchorMemcpy);

// A plain 5 x 5 box mean per channel, 25 reads per pixel, interior only.
void BM_BlurAnchorPlainLoop(benchmark::State& state) {
  auto src = Frame(kW, kH, false, 5);
  std::vector<std::uint32_t> dst(src.size());
  benchmark::DoNotOptimize(dst.data());
  for (auto _ : state) {
    // The margin of two keeps all 25 reads inside the frame: x = 2 reaches back to column 0 and x
    // = 637 forward to column 639. The border of dst stays zero.
    for (int y = 2; y < kH - 2; ++y) {
      for (int x = 2; x < kW - 2; ++x) {
        std::uint32_t sum[4] = {};
        for (int j = -2; j <= 2; ++j) {
          for (int i = -2; i <= 2; ++i) {
            const std::uint32_t p = src[static_cast<std::size_t>((y + j) * kW + x + i)];
            for (int c = 0; c < 4; ++c) sum[c] += (p >> (8 * c)) & 255u;
          }
        }
        std::uint32_t v = 0;
        // Divides by 25 without a division: 2621 / 65536 is just under 1 / 25, and the 12 rounds
        // to nearest. A sum of 5000 gives 5012 * 2621 >> 16 = 200. The largest sum, 6375, gives
        // 255, so a channel cannot spill into the next.
        for (int c = 0; c < 4; ++c) v |= (((sum[c] + 12) * 2621) >> 16) << (8 * c);
        dst[static_cast<std::size_t>(y * kW + x)] = v;
      }
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kW * kH);
}
BENCHMARK(BM_BlurAnchorPlainLoop);

}  // namespace

BENCHMARK_MAIN();
