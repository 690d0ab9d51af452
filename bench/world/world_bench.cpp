// A move tested against a room of 1 000 solid walls beside a plain loop of
// the same segment crossings in doubles; and 200 textured walls and floors
// projected and painted into a 640 x 480 frame beside a copy of the
// frame's bytes.
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/engine/anchor_ratio.h"
#include "bench/world/wall_crossings.h"
#include "engine/display/pict.h"
#include "engine/display/picture.h"
#include "engine/scene/motion.h"
#include "engine/scene/projection.h"
#include "engine/scene/world.h"
#include "testkit/frob_paint.h"
#include "testkit/memory_bitmap.h"

namespace {

constexpr std::int32_t kUnit = 256;

// Walls 10 units long, in rows across the floor, facing +x; the mover's
// sweep meets a band of them.
std::vector<RefPtr<VPlane>> Walls() {
  std::vector<RefPtr<VPlane>> walls;
  for (int i = 0; i < 1000; ++i) {
    const std::int32_t x = (i % 40) * 20 * kUnit;
    const std::int32_t y = (i / 40) * 20 * kUnit;
    walls.emplace_back(new VPlane({x, y, 0}, {0, 10 * kUnit, 240 * kUnit}));
  }
  return walls;
}

void BM_MoveAgainstWalls(benchmark::State& state) {
  const std::vector<RefPtr<VPlane>> walls = Walls();
  const Point3 start{790 * kUnit, 245 * kUnit, 40 * kUnit};
  benchanchor::RunBesideAnchor(
      state, "double loop",
      [&] {
        Motion m(nullptr, start, 50 * kUnit, 0x8000, 0x8000, 400 * kUnit);
        for (const RefPtr<VPlane>& w : walls) w->collide(m);
        benchmark::DoNotOptimize(m.stop.position);
      },
      [&] {
        benchmark::DoNotOptimize(benchworld::NearestCrossing(walls, start.x, start.y, -401.0 * kUnit, 0));
      });
}
BENCHMARK(BM_MoveAgainstWalls);

// A picture over the whole plane, repeated every 64 units.
void Show(Surface3D* plane, Bitmap* bitmap) {
  RefPtr<Picture> picture(new Picture(bitmap, XyRect::fromCornerAndSize({0, 0}, plane->size()), false));
  picture->setTileSize({64 * kUnit, 64 * kUnit});
  RefPtr<Entry> entry(new Entry(picture.get(), -35));
  plane->appendEntry(entry.get());
}

// 150 walls in a corridor of turns ahead of the eye and 50 floor tiles
// under it, all projected anew and painted every pass.
void BM_ProjectAndPaint(benchmark::State& state) {
  Projection_install();
  RefPtr<testkit::MemoryBitmap> bitmap(new testkit::MemoryBitmap(64, 64));
  std::mt19937 rng(3);
  bitmap->fillRandom(rng, false);
  std::vector<RefPtr<Surface3D>> planes;
  for (int i = 0; i < 150; ++i) {
    const std::int32_t side = i % 2 ? 1 : -1;
    const std::int32_t y = (i / 2) * 40 * kUnit;
    planes.emplace_back(new Wall({side * 60 * kUnit, y, 0}, {side * 10 * kUnit, 40 * kUnit, 120 * kUnit}));
  }
  for (int i = 0; i < 50; ++i) {
    const std::int32_t x = (i % 5 - 2) * 40 * kUnit;
    const std::int32_t y = (i / 5) * 40 * kUnit;
    planes.emplace_back(new HPlane(nullptr, {x, y, 0}, {40 * kUnit, 40 * kUnit, 0}, true));
  }
  std::vector<DisplayObject*> objects;
  for (const RefPtr<Surface3D>& p : planes) {
    Show(p.get(), bitmap.get());
    objects.push_back(p.get());
  }
  Pict canvas(640, 480);
  std::vector<std::uint8_t> copy(640 * 480);
  MonitorView view = MonitorView_standard(ShortRect{0, 0, 639, 479});
  view.viewpoint = {0, -20 * kUnit, 60 * kUnit, 0x4000 + 0x300, 0};
  benchanchor::RunBesideAnchor(
      state, "memcpy",
      [&] {
        testkit::PaintObjects(objects, view, canvas);
        benchmark::DoNotOptimize(canvas.row(240)[320]);
      },
      [&] {
        for (int y = 0; y < 480; ++y) std::memcpy(copy.data() + y * 640, canvas.row(y), 640);
        benchmark::DoNotOptimize(copy.data());
      });
}
BENCHMARK(BM_ProjectAndPaint)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
