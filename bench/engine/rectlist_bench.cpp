// Rectangle lists: 1000 random adds and subtracts of screen rectangles from
// an empty list, beside pixman_region32 doing the same in the same run.
#include <cstdint>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <pixman.h>

#include "bench/engine/anchor_ratio.h"
#include "engine/display/rectlist.h"

namespace {

struct Step {
  bool add;
  ShortRect r;
};

// Rectangles of up to `max_side` pixels on the 640 x 480 screen; one step in
// four subtracts.
std::vector<Step> MakeSteps(int max_side) {
  std::mt19937 rng(43);
  std::uniform_int_distribution<int> x(0, 639), y(0, 479), side(1, max_side);
  std::vector<Step> steps;
  for (int i = 0; i < 1000; ++i) {
    const int l = x(rng), t = y(rng);
    steps.push_back({rng() % 4 != 0, ShortRect::fromEdges(l, t, l + side(rng) - 1, t + side(rng) - 1)});
  }
  return steps;
}

void RunList(const std::vector<Step>& steps) {
  RectList list;
  for (const Step& s : steps) {
    if (s.add)
      list.add(s.r);
    else
      list.subtract(s.r);
  }
  benchmark::DoNotOptimize(list.count());
}

void RunPixman(const std::vector<Step>& steps) {
  pixman_region32_t region;
  pixman_region32_init(&region);
  for (const Step& s : steps) {
    const auto w = static_cast<unsigned>(s.r.width());
    const auto h = static_cast<unsigned>(s.r.height());
    if (s.add) {
      pixman_region32_union_rect(&region, &region, s.r.left, s.r.top, w, h);
    } else {
      pixman_region32_t cut;
      pixman_region32_init_rect(&cut, s.r.left, s.r.top, w, h);
      pixman_region32_subtract(&region, &region, &cut);
      pixman_region32_fini(&cut);
    }
  }
  benchmark::DoNotOptimize(pixman_region32_n_rects(&region));
  pixman_region32_fini(&region);
}

void BM_RectList1000Steps(benchmark::State& state) {
  const std::vector<Step> steps = MakeSteps(static_cast<int>(state.range(0)));
  benchanchor::RunBesideAnchor(
      state, "pixman", [&] { RunList(steps); }, [&] { RunPixman(steps); });
}
// small dirty rectangles (sprites, the cursor) and large ones (windows)
BENCHMARK(BM_RectList1000Steps)->Arg(16)->Arg(160);

}  // namespace

BENCHMARK_MAIN();
