// The globe's projection beside the orthographic projection in double
// precision, and a full redraw of a 640 x 480 globe at each region level
// beside cairo stroking the same chains (decoded once) without
// anti-aliasing into an A8 surface of the same size.
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <cairo.h>

#include "bench/engine/anchor_ratio.h"
#include "engine/scene/drawcanvas.h"
#include "engine/scene/globegeo.h"
#include "testkit/globe_coast.h"

namespace {

// Measures projecting 100000 random places and redrawing region chains at four levels. Both
// benchmarks set up a GlobeView first, because the pixel centre, radii, level and depth limits
// used afterwards are read from it. Each then hands two lambdas to RunBesideAnchor, the globe's
// own work and the reference work on the same input. For the redraw, Coasts makes encoded records
// once; Globe_draw takes them encoded in each pass, while the reference gets pixel runs prepared
// before timing starts.
constexpr int kW = 640;
constexpr int kH = 480;
constexpr double kPi = std::numbers::pi;

void BM_Project100k(benchmark::State& state) {
  // Angles are 16-bit fractions of a turn, 32768 being half a turn: 0x1000 is 4096 * 180 / 32768 =
  // 22.5 degrees of latitude and 0x0800 is 11.25 degrees of longitude.
  const GlobePlace centre{static_cast<std::int16_t>(0x1000), static_cast<std::int16_t>(0x0800)};
  GlobeView view;
  view.set({kW, kH}, {kW, kH}, centre, Globe_kmFromMiles(10000));
  std::mt19937 random(67);
  // The limits are -90 and 90 degrees. The longitude below covers a full turn and stops at 0x7FFF,
  // the largest value the 16-bit field can hold.
  std::uniform_int_distribution<int> lat(-0x4000, 0x4000);
  std::uniform_int_distribution<int> lon(-0x8000, 0x7FFF);
  std::vector<GlobePlace> places(100000);
  for (GlobePlace& p : places)
    p = {static_cast<std::int16_t>(lat(random)), static_cast<std::int16_t>(lon(random))};
  const double lat0 = centre.lat * kPi / 32768;
  const double lon0 = centre.lon * kPi / 32768;
  const double rx = view.rx();
  const double ry = view.ry();
  benchanchor::RunBesideAnchor(
      state, "double",
      [&] {
        std::int64_t sum = 0;
        for (const GlobePlace& p : places)
          if (const auto px = view.project(p)) sum += px->x + px->y;
        benchmark::DoNotOptimize(sum);
      },
      [&] {
        std::int64_t sum = 0;
        for (const GlobePlace& p : places) {
          const double la = p.lat * kPi / 32768;
          const double dl = p.lon * kPi / 32768 - lon0;
          // This is the cosine of the angle between the place and the centre: 1 at the centre, 0
          // on the rim and negative on the far side, which the next line skips.
          const double depth = std::sin(lat0) * std::sin(la) + std::cos(lat0) * std::cos(la) * std::cos(dl);
          if (depth < 0) continue;
          const double x = std::cos(la) * std::sin(dl);
          const double y = std::cos(lat0) * std::sin(la) - std::sin(lat0) * std::cos(la) * std::cos(dl);
          const auto px = static_cast<std::int64_t>(view.cx() + x * rx);
          // Pixel rows count downwards while y grows to the north, hence the subtraction.
          const auto py = static_cast<std::int64_t>(view.cy() - y * ry);
          if (px >= 0 && px < kW && py >= 0 && py < kH) sum += px + py;
        }
        benchmark::DoNotOptimize(sum);
      });
}
BENCHMARK(BM_Project100k)->Unit(benchmark::kMicrosecond);

// Wavy closed coasts around a dozen places of the near side.
std::vector<std::uint8_t> Coasts(int level) {
  std::vector<std::uint8_t> records;
  for (int k = 0; k < 12; ++k) {
    // The remainder gives the latitudes -50, -20, 10 and 40, the quotient the longitudes -60, -10
    // and 40, so k = 6 lies at 10, -10.
    const double clat = -50 + (k % 4) * 30;
    const double clon = -60 + (k / 4) * 50;
    std::vector<testkit::PathPoint> path;
    // The end is included so that the last point falls on the first one and closes the coast.
    for (int i = 0; i <= 90; ++i) {
      const double a = i * 2 * kPi / 90;
      const double r = 9 + 2 * std::sin(5 * a);
      // Dividing by the cosine of the latitude keeps a coast as wide on the ground as it is high:
      // at -50 degrees, 9 degrees become about 14 of longitude.
      path.push_back({clat + r * std::sin(a), clon + r * std::cos(a) / std::cos(clat * kPi / 180)});
    }
    for (const testkit::RegionChain& c : testkit::EncodePath(path, level, 2)) {
      const auto bytes = testkit::RegionRecordBytes(c);
      records.insert(records.end(), bytes.begin(), bytes.end());
    }
  }
  return records;
}

// The scale whose level is the one wanted on a 480-pixel-high surface.
std::int32_t KmFor(int level) {
  // The scale halves every two levels, and a level not named here gets 3000. BM_Redraw compares
  // the level the view reports with the one it asked for, so a wrong entry shows up as an error.
  return level == 15 ? 24000 : level == 17 ? 12000 : level == 19 ? 6000 : 3000;
}

void BM_Redraw(benchmark::State& state) {
  const int level = static_cast<int>(state.range(0));
  GlobeView view;
  view.set({kW, kH}, {kW, kH}, {static_cast<std::int16_t>(-0x0800), 0}, KmFor(level));
  if (view.level() != level) {
    state.SkipWithError("the scale gives another level");
    return;
  }
  const std::vector<std::uint8_t> records = Coasts(level);
  // the same chains as pixel runs for cairo
  std::vector<std::vector<Point>> runs;
  std::size_t at = 0;
  RegionRecord r;
  std::vector<GlobeVec> points;
  while (RegionRecords_next(records, &at, &r)) {
    // Each record opens a run of its own, so that no line joins one chain to the next.
    runs.emplace_back();
    const GlobeVec s = view.rotate(r.start);
    if (s.z > view.pointDepth()) runs.back().push_back(view.pixelOf(s));
    // A chain dropped here leaves a run with its start point at most.
    if (s.z < view.chainDepth() || !Globe_walkChain(view, r, level, &points)) continue;
    for (const GlobeVec& p : points) {
      if (p.z <= view.pointDepth()) {
        // A hidden point ends the run, or the stroke would cut straight across the gap. Several in
        // a row leave empty runs, which the drawing loop passes over.
        runs.emplace_back();
        continue;
      }
      runs.back().push_back(view.pixelOf(p));
    }
  }
  RefPtr<DrawCanvas> canvas(new DrawCanvas(PictPoint{kW, kH}, nullptr));
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, kW, kH);
  cairo_t* cr = cairo_create(surface);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_set_line_width(cr, 1);
  benchanchor::RunBesideAnchor(
      state, "cairo",
      [&] {
        Globe_draw(*canvas, view, records, level);
        benchmark::DoNotOptimize(canvas->pixelAt(320, 240));
      },
      [&] {
        // SOURCE replaces what the surface holds, so the paint wipes out the last pass.
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_paint(cr);
        for (const auto& run : runs) {
          if (run.empty()) continue;
          // Whole coordinates lie on pixel borders in cairo; the half moves the one-pixel line
          // onto pixel centres.
          cairo_move_to(cr, run[0].x + 0.5, run[0].y + 0.5);
          for (const Point& p : run) cairo_line_to(cr, p.x + 0.5, p.y + 0.5);
        }
        cairo_stroke(cr);
        cairo_surface_flush(surface);
      });
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  state.counters["records_bytes"] = static_cast<double>(records.size());
}
BENCHMARK(BM_Redraw)->Arg(15)->Arg(17)->Arg(19)->Arg(21)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
