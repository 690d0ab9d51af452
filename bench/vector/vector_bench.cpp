// Filling a 1000-edge star and flattening 10 000 cubic curves, each beside
// cairo doing the same work in the same run (no anti-aliasing, even-odd).
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include <benchmark/benchmark.h>
#include <cairo.h>

#include "plugins/vector/raster.h"

namespace {

constexpr int kW = 640, kH = 480;

std::vector<PathPoint> Star(int edges) {
  std::vector<PathPoint> p;
  for (int i = 0; i < edges; ++i) {
    const double a = 2 * std::numbers::pi * i / edges;
    const double r = i % 2 ? 60 : 230;
    p.push_back({static_cast<float>(320 + r * std::cos(a)), static_cast<float>(240 + r * std::sin(a))});
  }
  return p;
}

std::vector<PathPoint> Cubics(int n) {
  std::vector<PathPoint> p;
  std::uint32_t s = 12345;
  auto next = [&] {
    s = s * 1664525u + 1013904223u;
    return static_cast<float>(s >> 8) / static_cast<float>(1u << 24);
  };
  for (int i = 0; i < n * 4; ++i) p.push_back({next() * kW, next() * kH});
  return p;
}

void BM_FillStar(benchmark::State& state) {
  const auto star = Star(1000);
  std::vector<std::uint32_t> px(static_cast<std::size_t>(kW * kH));
  std::vector<std::unique_ptr<VectorShape>> shapes;
  auto s = std::make_unique<VectorShape>();
  for (std::size_t i = 0; i < star.size(); ++i)
    s->path.push_back(std::make_unique<LineSegment>(star[i], star[(i + 1) % star.size()]));
  s->flags = kShapeFilled;
  s->fill_style = {0xFFFFFFFFu};
  shapes.push_back(std::move(s));
  PrepareShapes(shapes);
  const RasterTarget t{px.data(), kW, kH, kW * 4};
  std::int32_t pos = 1;
  for (auto _ : state) {
    RasteriseShapes(t, shapes, false, pos);
    benchmark::DoNotOptimize(px.data());
  }
}
BENCHMARK(BM_FillStar);

void BM_FillStar_Cairo(benchmark::State& state) {
  const auto star = Star(1000);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
  cairo_t* cr = cairo_create(surface);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  cairo_set_source_rgba(cr, 1, 1, 1, 1);
  for (auto _ : state) {
    cairo_move_to(cr, star[0].x, star[0].y);
    for (std::size_t i = 1; i < star.size(); ++i) cairo_line_to(cr, star[i].x, star[i].y);
    cairo_close_path(cr);
    cairo_fill(cr);
    cairo_surface_flush(surface);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}
BENCHMARK(BM_FillStar_Cairo);

void BM_Flatten10kCubics(benchmark::State& state) {
  const auto pts = Cubics(10000);
  FlatList out;
  std::size_t points = 0;
  for (auto _ : state) {
    out.Clear();
    for (std::size_t i = 0; i < pts.size(); i += 4) FlattenCurve(&pts[i], 4, 0.01f, out);  // 0.1 pixel
    points = out.Points().size();
    benchmark::DoNotOptimize(out.Points().data());
  }
  state.counters["points"] = static_cast<double>(points);
}
BENCHMARK(BM_Flatten10kCubics);

void BM_Flatten10kCubics_Cairo(benchmark::State& state) {
  const auto pts = Cubics(10000);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t* cr = cairo_create(surface);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_set_tolerance(cr, 0.1);
  int points = 0;
  for (auto _ : state) {
    cairo_new_path(cr);
    for (std::size_t i = 0; i < pts.size(); i += 4) {
      cairo_move_to(cr, pts[i].x, pts[i].y);
      cairo_curve_to(cr, pts[i + 1].x, pts[i + 1].y, pts[i + 2].x, pts[i + 2].y, pts[i + 3].x, pts[i + 3].y);
    }
    cairo_path_t* flat = cairo_copy_path_flat(cr);
    points = flat->num_data;
    cairo_path_destroy(flat);
  }
  state.counters["path_words"] = points;
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}
BENCHMARK(BM_Flatten10kCubics_Cairo);

}  // namespace

BENCHMARK_MAIN();
