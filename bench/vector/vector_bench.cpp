// Filling a 1000-edge star, saws whose edges arrive right to left, many
// nested shapes of their own numbers, and flattening 10 000 cubic curves,
// each beside cairo doing the same work in the same run (no anti-aliasing,
// even-odd); the flattening at equal measured flatness. Target: docs/PERFORMANCE.md's table.
#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include <benchmark/benchmark.h>
#include <cairo.h>

#include "bench/engine/anchor_ratio.h"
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

// ---- many edges on one row, many shapes of their own numbers ----
//
// Both beside cairo filling the same outlines (even-odd, no anti-aliasing)
// in the same run; the argument is the number of edges or shapes.

// A saw across the canvas, traced right to left: every tooth's two edges
// start on the tip row and arrive in descending x.
std::vector<PathPoint> SawRightToLeft(int edges) {
  const int teeth = std::max(1, (edges - 2) / 2);
  std::vector<PathPoint> p;
  const float step = static_cast<float>(kW - 2) / static_cast<float>(teeth);
  p.push_back({1, kH - 4});
  p.push_back({kW - 1, kH - 4});
  for (int i = teeth; i >= 0; --i) {
    p.push_back({1 + step * static_cast<float>(i), 4});
    if (i > 0) p.push_back({1 + step * (static_cast<float>(i) - 0.5f), kH / 2});
  }
  return p;
}

// Quadrilaterals nested from the canvas's edge to its centre, the inner
// ones the lower numbers, each its own colour. Their right sides lean, so
// that cairo fills them as polygons, not through its path for boxes.
std::vector<std::vector<PathPoint>> NestedQuads(int count) {
  std::vector<std::vector<PathPoint>> quads;
  for (int i = 0; i < count; ++i) {
    const float f = static_cast<float>(i + 1) / static_cast<float>(count);
    const float rx = (kW / 2 - 4) * f, ry = (kH / 2 - 1) * f;
    quads.push_back({{kW / 2 - rx, kH / 2 - ry},
                     {kW / 2 + rx - 3, kH / 2 - ry},
                     {kW / 2 + rx + 3, kH / 2 + ry},
                     {kW / 2 - rx, kH / 2 + ry}});
  }
  return quads;
}

std::unique_ptr<VectorShape> FilledShape(const std::vector<PathPoint>& ring, float number,
                                         std::uint32_t fill) {
  auto s = std::make_unique<VectorShape>();
  for (std::size_t i = 0; i < ring.size(); ++i)
    s->path.push_back(std::make_unique<LineSegment>(ring[i], ring[(i + 1) % ring.size()]));
  s->flags = kShapeFilled;
  s->number = number;
  s->fill_style = {fill};
  return s;
}

// cairo's fill of the rings as one even-odd path.
struct CairoFill {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
  cairo_t* cr = cairo_create(surface);
  CairoFill() {
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
  }
  ~CairoFill() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
  void Run(const std::vector<std::vector<PathPoint>>& rings) {
    for (const auto& ring : rings) {
      cairo_move_to(cr, ring[0].x, ring[0].y);
      for (std::size_t i = 1; i < ring.size(); ++i) cairo_line_to(cr, ring[i].x, ring[i].y);
      cairo_close_path(cr);
    }
    cairo_fill(cr);
    cairo_surface_flush(surface);
  }
};

void RunShapesBesideCairo(benchmark::State& state, std::vector<std::unique_ptr<VectorShape>> shapes,
                          const std::vector<std::vector<PathPoint>>& rings) {
  std::vector<std::uint32_t> px(static_cast<std::size_t>(kW * kH));
  PrepareShapes(shapes);
  const RasterTarget t{px.data(), kW, kH, kW * 4};
  std::int32_t pos = 1;
  CairoFill cairo;
  benchanchor::RunBesideAnchor(
      state, "cairo",
      [&] {
        RasteriseShapes(t, shapes, false, pos);
        benchmark::DoNotOptimize(px.data());
      },
      [&] { cairo.Run(rings); });
}

void BM_FillSawRightToLeft(benchmark::State& state) {
  const auto saw = SawRightToLeft(static_cast<int>(state.range(0)));
  std::vector<std::unique_ptr<VectorShape>> shapes;
  shapes.push_back(FilledShape(saw, 1, 0xFFFFFFFFu));
  RunShapesBesideCairo(state, std::move(shapes), {saw});
  state.counters["edges"] = static_cast<double>(saw.size());
}
BENCHMARK(BM_FillSawRightToLeft)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_FillNestedShapesOwnNumbers(benchmark::State& state) {
  const auto rects = NestedQuads(static_cast<int>(state.range(0)));
  std::vector<std::unique_ptr<VectorShape>> shapes;
  for (std::size_t i = 0; i < rects.size(); ++i)
    shapes.push_back(FilledShape(rects[i], static_cast<float>(i),
                                 0xFF000000u | static_cast<std::uint32_t>(i * 2654435761u)));
  RunShapesBesideCairo(state, std::move(shapes), rects);
  state.counters["shapes"] = static_cast<double>(rects.size());
}
BENCHMARK(BM_FillNestedShapesOwnNumbers)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// ---- flattening at equal measured flatness ----
//
// Our flattening stops splitting on a squared distance between control
// points, cairo on its own estimate of the distance from the curve, so their
// nominal tolerances do not match. Both are measured instead: the largest
// distance from the true curve of any point of the polyline (its vertices
// and points along its edges, over a sample of the curves), and cairo's
// tolerance is searched until its measured flatness equals ours.

using Polyline = std::vector<PathPoint>;

struct Point2 {
  double x, y;
};

Point2 CubicAt(const PathPoint* c, double t) {
  const double u = 1 - t, a = u * u * u, b = 3 * u * u * t, d = 3 * u * t * t, e = t * t * t;
  return {a * c[0].x + b * c[1].x + d * c[2].x + e * c[3].x,
          a * c[0].y + b * c[1].y + d * c[2].y + e * c[3].y};
}

double Dist(const PathPoint* cubic, double t, Point2 p) {
  const Point2 q = CubicAt(cubic, t);
  return std::hypot(q.x - p.x, q.y - p.y);
}

// A walk along one cubic at even steps of t, and the longest step.
struct CubicWalk {
  const PathPoint* cubic;
  std::vector<Point2> at;
  double reach = 0;
  CubicWalk(const PathPoint* c, int steps) : cubic(c) {
    for (int i = 0; i <= steps; ++i) at.push_back(CubicAt(c, static_cast<double>(i) / steps));
    for (std::size_t i = 1; i < at.size(); ++i)
      reach = std::max(reach, std::hypot(at[i].x - at[i - 1].x, at[i].y - at[i - 1].y));
  }
};

// The distance from p to the cubic: every local nearest of the walk that
// could still be the nearest, refined by walking again, finer, between its
// neighbours.
double DistToCubic(const CubicWalk& walk, Point2 p) {
  const int steps = static_cast<int>(walk.at.size()) - 1;
  std::vector<double> d(walk.at.size());
  for (std::size_t i = 0; i < d.size(); ++i) d[i] = std::hypot(walk.at[i].x - p.x, walk.at[i].y - p.y);
  double best = *std::min_element(d.begin(), d.end());
  for (int i = 0; i <= steps; ++i) {
    const auto at = static_cast<std::size_t>(i);
    if ((i > 0 && d[at - 1] < d[at]) || (i < steps && d[at + 1] < d[at])) continue;
    if (d[at] - 2 * walk.reach > best) continue;  // nothing nearer within a step
    double lo = std::max(0, i - 1) / static_cast<double>(steps);
    double hi = std::min(steps, i + 1) / static_cast<double>(steps);
    for (int level = 0; level < 8; ++level) {
      constexpr int kFine = 16;
      int near = 0;
      double near_d = Dist(walk.cubic, lo, p);
      for (int k = 1; k <= kFine; ++k) {
        const double dk = Dist(walk.cubic, lo + (hi - lo) * k / kFine, p);
        if (dk < near_d) near_d = dk, near = k;
      }
      best = std::min(best, near_d);
      const double step = (hi - lo) / kFine;
      const double mid = lo + step * near;
      lo = std::max(0.0, mid - step);
      hi = std::min(1.0, mid + step);
    }
  }
  return best;
}

constexpr int kWalkSteps = 256;  // enough: 1024 measures the same

// The largest distance from one cubic of a point of its polyline.
double Deviation(const PathPoint* cubic, const Polyline& line) {
  const CubicWalk walk(cubic, kWalkSteps);
  double worst = 0;
  for (std::size_t i = 0; i < line.size(); ++i)
    for (int k = 0; k < (i + 1 < line.size() ? 4 : 1); ++k) {
      const double t = k / 4.0;
      const PathPoint& a = line[i];
      const PathPoint& b = line[i + 1 < line.size() ? i + 1 : i];
      worst = std::max(worst, DistToCubic(walk, {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)}));
    }
  return worst;
}

constexpr int kCubics = 10000;
constexpr int kMeasured = 15;           // curves measured for the flatness
constexpr float kOurTolerance = 0.01f;  // squared: 0.1 pixel

// Our polylines of the first `count` curves, one per curve.
std::vector<Polyline> OurPolylines(const std::vector<PathPoint>& pts, int count) {
  std::vector<Polyline> lines;
  for (int c = 0; c < count; ++c) {
    FlatList out;
    FlattenCurve(&pts[static_cast<std::size_t>(c) * 4], 4, kOurTolerance, out);
    Polyline line;
    for (std::size_t i = 0; i < out.PieceCount(); ++i)
      for (const PathPoint& p : out.Piece(i))
        if (line.empty() || p.x != line.back().x || p.y != line.back().y) line.push_back(p);
    lines.push_back(std::move(line));
  }
  return lines;
}

struct CairoFlattener {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t* cr = cairo_create(surface);
  CairoFlattener() { cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE); }
  ~CairoFlattener() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
  // Flattens the first `count` curves; answers the number of points.
  std::size_t Run(const std::vector<PathPoint>& pts, int count, std::vector<Polyline>* lines = nullptr) {
    cairo_new_path(cr);
    for (std::size_t i = 0; i < static_cast<std::size_t>(count) * 4; i += 4) {
      cairo_move_to(cr, pts[i].x, pts[i].y);
      cairo_curve_to(cr, pts[i + 1].x, pts[i + 1].y, pts[i + 2].x, pts[i + 2].y, pts[i + 3].x, pts[i + 3].y);
    }
    cairo_path_t* flat = cairo_copy_path_flat(cr);
    std::size_t points = 0;
    for (int i = 0; i < flat->num_data; i += flat->data[i].header.length) {
      const cairo_path_data_t& d = flat->data[i];
      if (d.header.type != CAIRO_PATH_MOVE_TO && d.header.type != CAIRO_PATH_LINE_TO) continue;
      ++points;
      if (!lines) continue;
      if (d.header.type == CAIRO_PATH_MOVE_TO) lines->emplace_back();
      lines->back().push_back(
          {static_cast<float>(flat->data[i + 1].point.x), static_cast<float>(flat->data[i + 1].point.y)});
    }
    cairo_path_destroy(flat);
    return points;
  }
};

double WorstDeviation(const std::vector<PathPoint>& pts, const std::vector<Polyline>& lines) {
  double worst = 0;
  for (std::size_t c = 0; c < lines.size(); ++c) worst = std::max(worst, Deviation(&pts[c * 4], lines[c]));
  return worst;
}

double CairoDeviation(const std::vector<PathPoint>& pts, double tolerance) {
  CairoFlattener f;
  cairo_set_tolerance(f.cr, tolerance);
  std::vector<Polyline> lines;
  f.Run(pts, kMeasured, &lines);
  return WorstDeviation(pts, lines);
}

// Cairo's tolerance whose measured flatness is ours (bisection in the
// logarithm; the deviation grows with the tolerance).
double CairoToleranceMatching(const std::vector<PathPoint>& pts, double ours) {
  double lo = 1e-4, hi = 4.0;
  for (int i = 0; i < 12; ++i) {  // to within 0.3 %
    const double mid = std::sqrt(lo * hi);
    (CairoDeviation(pts, mid) > ours ? hi : lo) = mid;
  }
  return lo;
}

void BM_Flatten10kCubics(benchmark::State& state) {
  const auto pts = Cubics(kCubics);
  FlatList out;
  for (std::size_t i = 0; i < pts.size(); i += 4)
    FlattenCurve(&pts[i], 4, kOurTolerance, out);  // the list at full size
  std::size_t points = 0;
  for (auto _ : state) {
    out.Clear();
    for (std::size_t i = 0; i < pts.size(); i += 4) FlattenCurve(&pts[i], 4, kOurTolerance, out);
    points = out.Points().size();
    benchmark::DoNotOptimize(out.Points().data());
  }
  state.counters["points"] = static_cast<double>(points);
  state.counters["flatness_px"] = WorstDeviation(pts, OurPolylines(pts, kMeasured));
}
BENCHMARK(BM_Flatten10kCubics);

// Cairo at the same nominal tolerance (0.1 pixel): not the same flatness.
void BM_Flatten10kCubics_CairoNominal(benchmark::State& state) {
  const auto pts = Cubics(kCubics);
  CairoFlattener f;
  cairo_set_tolerance(f.cr, 0.1);
  std::size_t points = 0;
  for (auto _ : state) points = f.Run(pts, kCubics);
  state.counters["points"] = static_cast<double>(points);
  state.counters["flatness_px"] = CairoDeviation(pts, 0.1);
}
BENCHMARK(BM_Flatten10kCubics_CairoNominal);

// Ours beside cairo at the tolerance whose measured flatness equals ours:
// x_cairo is the time ratio, points_over_cairo the ratio of points.
void BM_Flatten10kCubics_BesideCairoEqualFlatness(benchmark::State& state) {
  const auto pts = Cubics(kCubics);
  const double ours = WorstDeviation(pts, OurPolylines(pts, kMeasured));
  const double tolerance = CairoToleranceMatching(pts, ours);
  CairoFlattener f;
  cairo_set_tolerance(f.cr, tolerance);
  FlatList out;
  std::size_t points = 0, cairo_points = 0;
  const auto ours_pass = [&] {
    out.Clear();
    for (std::size_t i = 0; i < pts.size(); i += 4) FlattenCurve(&pts[i], 4, kOurTolerance, out);
    points = out.Points().size();
    benchmark::DoNotOptimize(out.Points().data());
  };
  const auto cairo_pass = [&] { cairo_points = f.Run(pts, kCubics); };
  ours_pass();  // both lists at their full size before timing
  cairo_pass();
  benchanchor::RunBesideAnchor(state, "cairo", ours_pass, cairo_pass);
  state.counters["flatness_px"] = ours;
  state.counters["cairo_flatness_px"] = CairoDeviation(pts, tolerance);
  state.counters["cairo_tolerance"] = tolerance;
  state.counters["points"] = static_cast<double>(points);
  state.counters["points_over_cairo"] =
      cairo_points ? static_cast<double>(points) / static_cast<double>(cairo_points) : 0;
}
BENCHMARK(BM_Flatten10kCubics_BesideCairoEqualFlatness)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
