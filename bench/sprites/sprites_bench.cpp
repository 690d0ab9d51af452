// The sprite engine's hot paths, each beside an anchor run in the same
// iteration:
//  - a frame of a 640 x 480 screen with a full background and 20, 100 or 200
//    moving 64 x 64 sprites (blend mode, soft edges), through the real bus:
//    x_memcpy = frame time over a memcpy of one whole frame; presented = the
//    presented share of the screen;
//  - MergeDirtyRects of 50, 200 and 1000 overlapping rectangles: x_sort =
//    merge time over copying and sorting the same rectangles; ns_per_rect
//    = merge time per rectangle given; out_rects = rectangles produced;
//  - one hit test per pointer move over 200 sprites (MSG_SPRITE_AT_POINT):
//    x_bbox = its time over a plain bounding-box scan of the same areas.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <tuple>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/msgids.h"
#include "player/message_bus.h"
#include "plugins/sprites/rect_merge.h"
#include "plugins/sprites/sprite_engine.h"
#include "testkit/fake_screen_host.h"
#include "testkit/sprite_pictures.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kW = 640, kH = 480, kS = 64;

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// A round 64 x 64 sprite: opaque inside, a translucent rim, transparent corners.
std::vector<std::uint32_t> Ball(std::uint32_t colour) {
  std::vector<std::uint32_t> px(kS * kS);
  for (int y = 0; y < kS; ++y)
    for (int x = 0; x < kS; ++x) {
      // Offsets are doubled so that the centre, which falls between pixels 31 and 32, stays in
      // whole numbers: x = 0 gives -63 and x = 63 gives 63.
      const int dx = 2 * x - kS + 1, dy = 2 * y - kS + 1;
      const int d = dx * dx + dy * dy;
      // The limits are doubled radii too: opaque within 28 pixels of the centre, half alpha out to
      // 32. Pixel (0, 31) has d = 3969 + 1 = 3970, below 4096, so it belongs to the rim; corner
      // (0, 0) has 7938 and is transparent.
      const std::uint32_t a = d < 56 * 56 ? 255u : d < 64 * 64 ? 128u : 0u;
      px[static_cast<std::size_t>(y * kS + x)] = a << 24 | (colour & 0xFFFFFF);
    }
  return px;
}

struct Scene {
  // Declared first and so destroyed last, after the host and engine that were initialised with its
  // address.
  CMessageBus bus;
  testkit::FakeScreenHost host{kW, kH};
  CSpriteSubscriber engine;
  struct Mover {
    std::int32_t id, dx, dy;
  };
  std::vector<Mover> movers;

  explicit Scene(int sprites) {
    host.Init(&bus);
    engine.Init(&bus);
    std::vector<std::uint32_t> bg(static_cast<std::size_t>(kW) * kH);
    // The multiplication scatters the index into a noisy picture, and the OR makes every pixel
    // opaque: i = 1 gives 0xFF9E3779.
    for (std::size_t i = 0; i < bg.size(); ++i)
      bg[i] = 0xFF000000u | static_cast<std::uint32_t>(i * 2654435761u >> 8);
    // Sprite 9999 exists only to hand the picture over: it is added, named as the background, then
    // removed, in that order. The moving sprites take ids from 1 up, so the number must stay clear
    // of theirs.
    engine.AddArgbSprite(9999, 0, 100, 0, 0, kW, kH, bg.data(), kBackgroundFormat);
    MessageBuf<1> set(MSG_SET_BACKGROUND, 9999);
    bus.Send(&set);
    MessageBuf<2> remove(MSG_SPRITE_REMOVE, 9999, 0);
    bus.Send(&remove);
    std::mt19937 rng(5);
    const auto ball = Ball(0x3080C0);
    for (int i = 0; i < sprites; ++i) {
      const std::int32_t id = 1 + i;
      // Left is at most 575 and top at most 415, so each sprite starts wholly on the screen (575 +
      // 64 = 639).
      engine.AddArgbSprite(id, 0, static_cast<std::uint16_t>(1 + rng() % 50),
                           static_cast<std::int32_t>(rng() % (kW - kS)),
                           static_cast<std::int32_t>(rng() % (kH - kS)), kS, kS, ball.data());
      // Steps run from -3 to 3 on each axis; a sprite that draws 0 for both stands still.
      movers.push_back(
          {id, static_cast<std::int32_t>(rng() % 7) - 3, static_cast<std::int32_t>(rng() % 7) - 3});
    }
    // The first frame is drawn here, before any clock starts, so the benchmarks measure a scene
    // that has already been rendered once.
    Render();
  }
  ~Scene() {
    engine.DeInit();
    host.DeInit();
  }
  void Render() {
    MessageBuf<0> render(MSG_RENDER);
    bus.Send(&render);
  }
  // Turns a sprite's step round on an axis where it would cross the screen's edge, then sends the
  // move: with left = 2 and dx = -3 the step becomes 3 and the sprite goes to 5. Every id in
  // movers was added by the constructor, and FindById's result is used on that basis.
  void Move() {
    for (Mover& m : movers) {
      const SpriteNode* n = engine.FindById(m.id);
      if (n->area.left + m.dx < 0 || n->area.right + m.dx > kW) m.dx = -m.dx;
      if (n->area.top + m.dy < 0 || n->area.bottom + m.dy > kH) m.dy = -m.dy;
      MessageBuf<5> move(MSG_SPRITE_MOVE_ID, m.id, m.dx, m.dy, 0, 0);
      bus.Send(&move);
    }
  }
};

void BM_Frame(benchmark::State& state) {
  Scene scene(static_cast<int>(state.range(0)));
  std::vector<std::uint32_t> copy(static_cast<std::size_t>(kW) * kH);
  // Seen from outside, so that the compiler keeps the copies.
  benchmark::DoNotOptimize(copy.data());
  double frame_s = 0, copy_s = 0, area = 0;
  for (auto _ : state) {
    scene.Move();
    // Drops the frames recorded so far, including the constructor's, so that the area summed below
    // belongs to this iteration alone.
    scene.host.ClearFrames();
    const auto t0 = Clock::now();
    scene.Render();
    const auto t1 = Clock::now();
    std::memcpy(copy.data(), scene.host.Buffer(), copy.size() * 4);
    benchmark::ClobberMemory();
    const auto t2 = Clock::now();
    frame_s += Seconds(t0, t1);
    copy_s += Seconds(t1, t2);
    // Overlapping rectangles are each counted in full, so the share is of pixels presented, not of
    // distinct pixels.
    for (const auto& f : scene.host.Frames())
      for (const IntRect& r : f.rects) area += static_cast<double>(r.Width() * r.Height());
    state.SetIterationTime(Seconds(t0, t1));
  }
  const double frames = static_cast<double>(state.iterations());
  if (copy_s > 0) state.counters["x_memcpy"] = frame_s / copy_s;
  // An average of 153600 presented pixels a frame gives 0.5.
  state.counters["presented"] = area / frames / (kW * kH);
  state.SetLabel(std::to_string(state.range(0)) + " sprites");
}

std::vector<IntRect> RandomRects(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<IntRect> v;
  for (int i = 0; i < n; ++i) {
    const int x = static_cast<int>(rng() % (kW - 100)), y = static_cast<int>(rng() % (kH - 100));
    // Sides are 20 to 99 long; with x at most 539 and y at most 379 the rectangles stay inside the
    // screen.
    v.push_back({x, y, x + 20 + static_cast<int>(rng() % 80), y + 20 + static_cast<int>(rng() % 80)});
  }
  return v;
}

void BM_MergeDirtyRects(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto rects = RandomRects(n, 11);
  double merge_s = 0, sort_s = 0;
  std::size_t out = 0;
  for (auto _ : state) {
    // Built before the clock starts, so every merge gets the same input and a new target, and the
    // copying is left out of its time. The anchor's own copy, below, is timed.
    RectList source(rects), target;
    const auto t0 = Clock::now();
    MergeDirtyRects(source, target);
    const auto t1 = Clock::now();
    std::vector<IntRect> sorted(rects);
    std::sort(sorted.begin(), sorted.end(), [](const IntRect& a, const IntRect& b) {
      return std::tie(a.top, a.left) < std::tie(b.top, b.left);
    });
    benchmark::DoNotOptimize(sorted.data());
    const auto t2 = Clock::now();
    merge_s += Seconds(t0, t1);
    sort_s += Seconds(t1, t2);
    out = target.size();
    state.SetIterationTime(Seconds(t0, t1));
  }
  if (sort_s > 0) state.counters["x_sort"] = merge_s / sort_s;
  // For example, 0.002 s over 100 iterations of 200 rectangles is 100 ns per rectangle.
  state.counters["ns_per_rect"] = merge_s * 1e9 / static_cast<double>(state.iterations()) / n;
  state.counters["out_rects"] = static_cast<double>(out);
}

void BM_HitTestPerPointerMove(benchmark::State& state) {
  Scene scene(200);
  std::mt19937 rng(3);
  std::vector<IntRect> areas;
  // Copied once: this benchmark never calls Move, so the areas stay valid for all iterations.
  for (const auto& n : scene.engine.Nodes()) areas.push_back(n->area);
  double hit_s = 0, scan_s = 0;
  std::int64_t hits = 0;
  for (auto _ : state) {
    const std::int32_t x = static_cast<std::int32_t>(rng() % kW), y = static_cast<std::int32_t>(rng() % kH);
    const auto t0 = Clock::now();
    MessageBuf<2> at(MSG_SPRITE_AT_POINT, x, y);
    const MsgWord id = scene.bus.Send(&at);
    const auto t1 = Clock::now();
    std::size_t found = 0;
    // Walks from the last area to the first; the test comes before the decrement, so the unsigned
    // index ends cleanly at 0 and an empty list is skipped. A miss also leaves found at 0, which
    // does no harm as it only keeps the scan from being optimised away.
    for (std::size_t i = areas.size(); i-- > 0;)
      if (areas[i].Contains(x, y)) {
        found = i;
        break;
      }
    benchmark::DoNotOptimize(found);
    const auto t2 = Clock::now();
    // The scene's ids start at 1, so a result of 0 is counted as a miss.
    hits += id != 0;
    hit_s += Seconds(t0, t1);
    scan_s += Seconds(t1, t2);
    state.SetIterationTime(Seconds(t0, t1));
  }
  if (scan_s > 0) state.counters["x_bbox"] = hit_s / scan_s;
  state.counters["hit_share"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
}

}  // namespace

// Manual time makes the library report what SetIterationTime was given; otherwise the moves and
// the anchor would count as well.
BENCHMARK(BM_Frame)->Arg(20)->Arg(100)->Arg(200)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MergeDirtyRects)->Arg(50)->Arg(200)->Arg(1000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HitTestPerPointerMove)->UseManualTime()->Unit(benchmark::kNanosecond);

BENCHMARK_MAIN();
