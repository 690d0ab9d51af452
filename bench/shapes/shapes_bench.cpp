// Filling shapes into the drawing canvas beside cairo filling the same paths
// with anti-aliasing off into an A8 surface of the same size.
#include <cmath>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>
#include <cairo.h>

#include "bench/engine/anchor_ratio.h"
#include "engine/scene/drawcanvas.h"

namespace {

constexpr int kW = 640;
constexpr int kH = 480;

// A star of 100 points: 200 vertices whose sides turn back, so the canvas
// fills it by the even-odd rule.
std::vector<Point> Star() {
  // Steps of pi/100 take 200 vertices round one full turn, even ones at radius 235 and odd ones at
  // 120. The cast truncates to whole pixels: i = 0 gives (555, 240) and i = 1 gives (439, 243).
  // The largest reach from the centre, 235, stays inside 640 x 480, so neither side has to clip
  // the star.
  std::vector<Point> points;
  for (int i = 0; i < 200; ++i) {
    const double a = i * 3.14159265358979 / 100;
    const double r = (i % 2 == 0) ? 235 : 120;
    points.push_back(
        {static_cast<std::int32_t>(320 + r * std::cos(a)), static_cast<std::int32_t>(240 + r * std::sin(a))});
  }
  return points;
}

// Owns one cairo surface and its context for a benchmark's whole run. The surface member must stay
// declared before the context: members are initialised in declaration order, and the context is
// created from the surface. Copying is deleted because a copy's destructor would release both
// handles a second time.
struct Cairo {
  Cairo() : surface(cairo_image_surface_create(CAIRO_FORMAT_A8, kW, kH)), cr(cairo_create(surface)) {
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  }
  ~Cairo() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
  Cairo(const Cairo&) = delete;
  Cairo& operator=(const Cairo&) = delete;
  void fill() {
    // cairo_fill also clears the current path, so the next iteration starts from an empty one; a
    // fill that preserved the path would make each pass slower than the last.
    cairo_fill(cr);
    cairo_surface_flush(surface);
  }
  cairo_surface_t* surface;
  cairo_t* cr;
};

void BM_PolygonFill(benchmark::State& state) {
  RefPtr<DrawCanvas> canvas(new DrawCanvas(PictPoint{kW, kH}, nullptr));
  const std::vector<Point> star = Star();
  Cairo c;
  benchanchor::RunBesideAnchor(
      state, "cairo",
      [&] {
        canvas->fillPolygon(star, 1, DrawCanvas::kNone);
        benchmark::DoNotOptimize(canvas->pixelAt(320, 240));
      },
      [&] {
        // With no current point, the first cairo_line_to acts as a move, so no separate start is
        // needed. Adding 0.5 puts the vertices at pixel centres.
        for (const Point& p : star) cairo_line_to(c.cr, p.x + 0.5, p.y + 0.5);
        cairo_close_path(c.cr);
        c.fill();
      });
}
BENCHMARK(BM_PolygonFill);

void BM_EllipseFill(benchmark::State& state) {
  RefPtr<DrawCanvas> canvas(new DrawCanvas(PictPoint{kW, kH}, nullptr));
  Cairo c;
  benchanchor::RunBesideAnchor(
      state, "cairo",
      [&] {
        canvas->ellipse(Rect{0, 0, kW - 1, kH - 1}, 2, 1);
        benchmark::DoNotOptimize(canvas->pixelAt(320, 240));
      },
      [&] {
        // The scale turns a unit circle into an ellipse of radii 320 and 240. Restoring before the
        // fill keeps the path, which is not part of the saved state, and stops the transform from
        // piling up over iterations.
        cairo_save(c.cr);
        cairo_translate(c.cr, kW / 2.0, kH / 2.0);
        cairo_scale(c.cr, kW / 2.0, kH / 2.0);
        cairo_arc(c.cr, 0, 0, 1, 0, 2 * 3.14159265358979);
        cairo_restore(c.cr);
        c.fill();
      });
}
BENCHMARK(BM_EllipseFill);

void BM_RoundRectFill(benchmark::State& state) {
  RefPtr<DrawCanvas> canvas(new DrawCanvas(PictPoint{kW, kH}, nullptr));
  Cairo c;
  constexpr double kRx = kW / 8.0;
  constexpr double kRy = kH / 8.0;
  // Adds a quarter ellipse of radii 80 and 60 to the path. cairo_arc first draws a line from the
  // current point to the arc's start, so the straight sides come from calling this in order round
  // the shape.
  const auto corner = [&](double cx, double cy, double from) {
    cairo_save(c.cr);
    cairo_translate(c.cr, cx, cy);
    cairo_scale(c.cr, kRx, kRy);
    cairo_arc(c.cr, 0, 0, 1, from, from + 3.14159265358979 / 2);
    cairo_restore(c.cr);
  };
  benchanchor::RunBesideAnchor(
      state, "cairo",
      [&] {
        canvas->roundRect(Rect{0, 0, kW - 1, kH - 1}, Point{kW / 8, kH / 8}, 1, 2);
        benchmark::DoNotOptimize(canvas->pixelAt(320, 240));
      },
      [&] {
        const double pi = 3.14159265358979;
        // Clockwise from the top right: this arc runs from (560, 0) to (640, 60), and the next
        // starts at (640, 420), which draws the right side. Closing the path draws the top.
        corner(kW - kRx, kRy, -pi / 2);
        corner(kW - kRx, kH - kRy, 0);
        corner(kRx, kH - kRy, pi / 2);
        corner(kRx, kRy, pi);
        cairo_close_path(c.cr);
        c.fill();
      });
}
BENCHMARK(BM_RoundRectFill);

}  // namespace

BENCHMARK_MAIN();
