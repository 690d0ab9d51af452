// A move tested against a room of 1 000 solid walls beside a plain loop of
// the same segment crossings in doubles.
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/engine/anchor_ratio.h"
#include "engine/scene/motion.h"
#include "engine/scene/world.h"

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
        const double sx = start.x, sy = start.y, vx = -401.0 * kUnit, vy = 0;
        double nearest = 2;
        for (const RefPtr<VPlane>& w : walls) {
          const double px = w->p.x, py = w->p.y, qx = w->q.x, qy = w->q.y;
          const double det = qx * vy - qy * vx;
          if (det <= 0) continue;
          const double ex = sx - px, ey = sy - py;
          const double a = ex * vy - ey * vx, b = ex * qy - ey * qx;
          if (a >= 0 && a <= det && b >= 0 && b <= det && b / det < nearest) nearest = b / det;
        }
        benchmark::DoNotOptimize(nearest);
      });
}
BENCHMARK(BM_MoveAgainstWalls);

}  // namespace

BENCHMARK_MAIN();
