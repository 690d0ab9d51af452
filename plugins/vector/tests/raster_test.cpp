// The rasteriser on plain pixel buffers: even-odd fills compared pixel for
// pixel with cairo filling the same polygons without anti-aliasing, tiled
// pattern fills, and aliased lines against an exact integer line table.
#include "plugins/vector/raster.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

#include <cairo.h>
#include <gtest/gtest.h>

namespace {

struct Canvas {
  std::int32_t w, h;
  std::vector<std::uint32_t> px;
  Canvas(std::int32_t width, std::int32_t height, std::uint32_t fill = 0)
      : w(width), h(height), px(static_cast<std::size_t>(width * height), fill) {}
  RasterTarget Target() { return {px.data(), w, h, w * 4}; }
  std::uint32_t At(std::int32_t x, std::int32_t y) const { return px[static_cast<std::size_t>(y * w + x)]; }
};

using Polygon = std::vector<PathPoint>;

std::unique_ptr<VectorShape> ShapeOf(const std::vector<Polygon>& rings, std::int32_t flags, float number = 1,
                                     std::uint32_t fill = 0xFFFFFFFFu) {
  auto s = std::make_unique<VectorShape>();
  for (const auto& ring : rings) {
    for (std::size_t i = 0; i < ring.size(); ++i)
      s->path.push_back(std::make_unique<LineSegment>(ring[i], ring[(i + 1) % ring.size()]));
  }
  s->flags = flags;
  s->number = number;
  s->fill_style = {fill};
  s->line_style = {0xFF00FF00u};
  s->tolerance = 1;
  BuildFlatList(s->path, s->tolerance, s->flat);
  return s;
}

void Fill(Canvas& c, std::vector<std::unique_ptr<VectorShape>>& shapes, bool shape_by_shape = false) {
  std::int32_t pos = 1;
  for (auto& s : shapes) BuildFlatList(s->path, s->tolerance, s->flat);
  RasteriseShapes(c.Target(), shapes, shape_by_shape, pos);
}

// cairo's fill of the same rings, even-odd, no anti-aliasing. The renderer
// takes each row at its top and each column at its middle, and its last run
// of a row includes the end column: cairo samples pixel centres, so the
// rings move down half a pixel and each row's last run is widened by one.
// Beside the painted fill, cairo's exact point test of each pixel centre:
// where many edges cross within one row its painter strays from its own
// test, and the comparison tells those pixels apart.
struct CairoReference {
  std::vector<bool> painted;
  std::vector<bool> in_fill;
};

CairoReference CairoFill(const std::vector<Polygon>& rings, std::int32_t w, std::int32_t h) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(surface);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  for (const auto& ring : rings) {
    cairo_move_to(cr, ring[0].x, ring[0].y + 0.5);
    for (std::size_t i = 1; i < ring.size(); ++i) cairo_line_to(cr, ring[i].x, ring[i].y + 0.5);
    cairo_close_path(cr);
  }
  CairoReference ref;
  ref.in_fill.resize(static_cast<std::size_t>(w * h));
  for (std::int32_t y = 0; y < h; ++y)
    for (std::int32_t x = 0; x < w; ++x)
      ref.in_fill[static_cast<std::size_t>(y * w + x)] = cairo_in_fill(cr, x + 0.5, y + 0.5) != 0;
  cairo_set_source_rgba(cr, 1, 1, 1, 1);
  cairo_fill(cr);
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  std::vector<bool>& in = ref.painted;
  in.resize(static_cast<std::size_t>(w * h));
  for (std::int32_t y = 0; y < h; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
    for (std::int32_t x = 0; x < w; ++x) in[static_cast<std::size_t>(y * w + x)] = row[x] != 0;
    // The rightmost edge's run takes in the column its crossing rounds to.
    double right = -1e9;
    for (const auto& ring : rings) {
      for (std::size_t i = 0; i < ring.size(); ++i) {
        const PathPoint a = ring[i], b = ring[(i + 1) % ring.size()];
        if (std::min(a.y, b.y) <= y && y < std::max(a.y, b.y))
          right = std::max(right, a.x + (y - a.y) * static_cast<double>(b.x - a.x) / (b.y - a.y));
      }
    }
    const auto end = static_cast<std::int32_t>(std::floor(right + 0.5));
    for (auto* v : {&ref.painted, &ref.in_fill})
      if (end >= 1 && end < w && (*v)[static_cast<std::size_t>(y * w + end - 1)])
        (*v)[static_cast<std::size_t>(y * w + end)] = true;
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return ref;
}

// True when the renderer's sample point of pixel (x, y), (x + 0.5, y),
// lies on an edge of the rings or at a vertex's row.
bool OnAnEdge(const std::vector<Polygon>& rings, std::int32_t x, std::int32_t y) {
  const double sx = x + 0.5, sy = y;
  for (const auto& ring : rings) {
    for (std::size_t i = 0; i < ring.size(); ++i) {
      const PathPoint a = ring[i], b = ring[(i + 1) % ring.size()];
      if (a.y == sy) return true;
      const double dx = b.x - a.x, dy = b.y - a.y;
      const double len2 = dx * dx + dy * dy;
      const double t = len2 > 0 ? std::clamp(((sx - a.x) * dx + (sy - a.y) * dy) / len2, 0.0, 1.0) : 0.0;
      if (std::hypot(a.x + t * dx - sx, a.y + t * dy - sy) < 1e-3) return true;
    }
  }
  return false;
}

Polygon Star(int points, double cx, double cy, double r_out, double r_in, double turn = 0) {
  Polygon p;
  for (int i = 0; i < 2 * points; ++i) {
    const double a = turn + std::numbers::pi * i / points;
    const double r = i % 2 ? r_in : r_out;
    p.push_back({static_cast<float>(std::round(cx + r * std::cos(a))),
                 static_cast<float>(std::round(cy + r * std::sin(a)))});
  }
  return p;
}

// Pentagram: every other vertex of a pentagon, so the edges cross.
Polygon Pentagram(double cx, double cy, double r) {
  Polygon p;
  for (int i = 0; i < 5; ++i) {
    const double a = -std::numbers::pi / 2 + 2 * std::numbers::pi * (2 * i % 5) / 5;
    p.push_back({static_cast<float>(std::round(cx + r * std::cos(a))),
                 static_cast<float>(std::round(cy + r * std::sin(a)))});
  }
  return p;
}

struct FillCase {
  const char* name;
  std::vector<Polygon> rings;
  std::int32_t w, h;
};

class FillAgainstCairo : public ::testing::TestWithParam<FillCase> {};

TEST_P(FillAgainstCairo, AgreesExceptWhereTheSamplePointLiesOnAnEdge) {
  const FillCase& c = GetParam();
  Canvas canvas(c.w, c.h);
  std::vector<std::unique_ptr<VectorShape>> shapes;
  shapes.push_back(ShapeOf(c.rings, kShapeFilled));
  Fill(canvas, shapes);
  const CairoReference ref = CairoFill(c.rings, c.w, c.h);
  int on_edge = 0, painter = 0, filled = 0;
  for (std::int32_t y = 0; y < c.h; ++y) {
    for (std::int32_t x = 0; x < c.w; ++x) {
      const bool ours = canvas.At(x, y) != 0;
      const auto i = static_cast<std::size_t>(y * c.w + x);
      filled += ours;
      if (ours == ref.painted[i]) continue;
      // The widened last run follows the pixel before it.
      if (OnAnEdge(c.rings, x, y) || OnAnEdge(c.rings, x - 1, y)) {
        ++on_edge;
        continue;
      }
      ASSERT_EQ(ours, ref.in_fill[i])
          << c.name << ": pixel " << x << "," << y << (ours ? " filled" : " empty");
      ++painter;
    }
  }
  EXPECT_GT(filled, c.w * c.h / 20) << "the shape covers a good part of the image";
  std::size_t vertices = 0;
  for (const auto& r : c.rings) vertices += r.size();
  EXPECT_LE(on_edge, static_cast<int>(2 * vertices + c.h / 4)) << c.name;
  EXPECT_LE(painter, c.w * c.h / 200) << c.name << ": cairo's painter and point test part";
}

INSTANTIATE_TEST_SUITE_P(
    Polygons, FillAgainstCairo,
    ::testing::Values(
        FillCase{"star", {Star(7, 60, 50, 45, 18, 0.1)}, 120, 100},
        FillCase{"square_with_hole",
                 {{{5, 5}, {75, 5}, {75, 65}, {5, 65}}, {{25, 20}, {55, 20}, {55, 45}, {25, 45}}},
                 80,
                 70},
        FillCase{"pentagram", {Pentagram(50, 50, 45)}, 100, 100},
        FillCase{"bow_tie", {{{4, 4}, {90, 70}, {90, 4}, {4, 70}}}, 96, 76},
        FillCase{"overlapping_rings",
                 {{{10, 10}, {60, 10}, {60, 60}, {10, 60}}, {{35, 35}, {85, 35}, {85, 85}, {35, 85}}},
                 96,
                 96},
        FillCase{"spiky_star", {Star(40, 64, 64, 60, 8)}, 128, 128}),
    [](const ::testing::TestParamInfo<FillCase>& i) { return std::string(i.param.name); });

TEST(ScanFill, SquareCoversItsRowsAndEndColumnAndTheLowerNumberWinsOverlaps) {
  Canvas c(16, 16);
  std::vector<std::unique_ptr<VectorShape>> shapes;
  shapes.push_back(ShapeOf({{{0, 0}, {10, 0}, {10, 10}, {0, 10}}}, kShapeFilled));
  Fill(c, shapes);
  for (std::int32_t y = 0; y < 16; ++y)
    for (std::int32_t x = 0; x < 16; ++x) EXPECT_EQ(c.At(x, y) != 0, y <= 9 && x <= 10) << x << "," << y;

  // Two overlapping squares: all at once the lower number wins, shape by
  // shape the later (higher) one is drawn last.
  for (bool by_shape : {false, true}) {
    Canvas o(20, 20);
    std::vector<std::unique_ptr<VectorShape>> two;
    two.push_back(ShapeOf({{{8, 8}, {18, 8}, {18, 18}, {8, 18}}}, kShapeFilled, 2, 0xFF0000FFu));
    two.push_back(ShapeOf({{{2, 2}, {12, 2}, {12, 12}, {2, 12}}}, kShapeFilled, 1, 0xFFFF0000u));
    PrepareShapes(two);
    Fill(o, two, by_shape);
    EXPECT_EQ(o.At(10, 10), by_shape ? 0xFF0000FFu : 0xFFFF0000u);
    EXPECT_EQ(o.At(3, 3), 0xFFFF0000u);
    EXPECT_EQ(o.At(16, 16), 0xFF0000FFu);
  }

  // The same triangle twice over: even-odd leaves nothing.
  Canvas t(20, 20);
  std::vector<std::unique_ptr<VectorShape>> twice;
  const Polygon tri = {{2, 2}, {17, 5}, {6, 16}};
  twice.push_back(ShapeOf({tri, tri}, kShapeFilled));
  Fill(t, twice);
  for (auto v : t.px) ASSERT_EQ(v, 0u);
}

TEST(ScanFill, EdgesFarOutsideTheImageAreSteppedQuickly) {
  Canvas c(32, 32);
  std::vector<std::unique_ptr<VectorShape>> shapes;
  // A wedge from far above down into the image and far below it.
  shapes.push_back(ShapeOf({{{10, -4e8f}, {20, -4e8f}, {20, 4e8f}, {10, 4e8f}}}, kShapeFilled));
  Fill(c, shapes);
  EXPECT_NE(c.At(15, 0), 0u);
  EXPECT_NE(c.At(15, 31), 0u);
  EXPECT_EQ(c.At(5, 5), 0u);
}

// The shapes filled in one scan the quick way and the plain way.
std::array<std::vector<std::uint32_t>, 2> QuickAndPlain(
    const std::vector<std::unique_ptr<VectorShape>>& shapes, std::int32_t w, std::int32_t h) {
  std::array<std::vector<std::uint32_t>, 2> out;
  for (int plain = 0; plain < 2; ++plain) {
    Canvas canvas(w, h);
    EdgeTable table;
    table.plain = plain == 1;
    for (const auto& s : shapes) BuildEdges(table, *s);
    ScanFill(table, canvas.Target());
    out[static_cast<std::size_t>(plain)] = std::move(canvas.px);
  }
  return out;
}

// Floats in [lo, hi), the same sequence from the same seed.
struct Uniform {
  std::uint32_t seed;
  float operator()(float lo, float hi) {
    seed = seed * 1664525u + 1013904223u;
    return lo + (hi - lo) * static_cast<float>(seed >> 8) / static_cast<float>(1u << 24);
  }
};

// The quick scan (the even-odd count for shapes of one number, the edges a
// row adds merged in) against the plain one: random rings, some reaching
// outside the image, as one shape, as shapes of one number with their own
// colours (one of them at times a pattern), of different numbers, and of a
// number that is not a number.
TEST(ScanFill, QuickScanPaintsAsThePlainOne) {
  Uniform next{99};
  const float numbers[][3] = {{1, 1, 1}, {2, 2, 2}, {3, 1, 2}, {NAN, NAN, 1}};
  for (int round = 0; round < 40; ++round) {
    const auto* number = numbers[round % std::size(numbers)];
    std::vector<std::unique_ptr<VectorShape>> shapes;
    for (int k = 0; k < 3; ++k) {
      std::vector<Polygon> rings(1 + round % 2);
      for (auto& ring : rings)
        for (int v = 0, n = 3 + round % 17; v < n; ++v) ring.push_back({next(-10, 70), next(-10, 60)});
      shapes.push_back(ShapeOf(rings, kShapeFilled, number[k], 0xFF000000u | (k + 1)));
      if (k == 2 && round % 3 == 0) {
        shapes.back()->flags |= kShapeFillPattern;
        shapes.back()->fill_style = {0, 0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFF00FFFFu};
      }
    }
    const auto both = QuickAndPlain(shapes, 64, 48);
    ASSERT_EQ(both[0], both[1]) << "round " << round;
  }
}

// A saw of `teeth` teeth between x0 and x1, tips on row 4 and the back on
// row h - 4, traced left to right or right to left: every tooth's two edges
// start on the tip row.
Polygon Saw(int teeth, float x0, float x1, float h, bool right_to_left) {
  Polygon p;
  const float step = (x1 - x0) / static_cast<float>(teeth);
  for (int i = 0; i <= teeth; ++i) {
    p.push_back({x0 + step * static_cast<float>(i), 4});
    if (i < teeth) p.push_back({x0 + step * (static_cast<float>(i) + 0.5f), h / 2});
  }
  p.push_back({x1, h - 4});
  p.push_back({x0, h - 4});
  if (right_to_left) std::reverse(p.begin(), p.end());
  return p;
}

// Scenes that the quick scan takes other ways than the plain one: many
// shapes of many numbers (some equal, 0 and -0 among them, some not a
// number or infinite, some outlines left open so that a shape stays inside
// at a row's end), small shapes in bands with empty rows between them,
// saws whose edges arrive right to left on one row, many edges crossing on
// one row.
TEST(ScanFill, ManyNumbersAndEdgesArrivingRightToLeftPaintAsThePlainOne) {
  Uniform next{7};
  for (int round = 0; round < 40; ++round) {
    std::vector<std::unique_ptr<VectorShape>> shapes;
    const int count = 2 + round;
    for (int k = 0; k < count; ++k) {
      float number = round % 3 == 0 ? (k % 2 ? -0.0f : 0.0f) : std::floor(next(0, 30));
      if (round % 5 == 2 && k % 4 == 1) number = k % 8 == 1 ? std::nanf("") : -INFINITY;
      const auto colour = 0xFF000000u | static_cast<std::uint32_t>(k + 1);
      if (k % 5 == 4) {
        shapes.push_back(ShapeOf({Saw(5 + (k * 37) % 120, next(-10, 30), next(30, 80), 50, k % 2 == 0)},
                                 kShapeFilled, number, colour));
        continue;
      }
      Polygon ring;
      if (round % 4 == 3) {
        // A band of rows 8k .. 8k + 4: rows 8k + 5 .. 8k + 7 stay empty.
        const float top = static_cast<float>(8 * (k % 7));
        ring = {{next(-5, 70), top}, {next(-5, 70), top + 4}, {next(-5, 70), top + next(0, 4)}};
      }
      for (int v = 0, n = round % 4 == 3 ? 0 : 3 + (round + k) % 9; v < n; ++v)
        ring.push_back({next(-10, 80), next(-10, 60)});
      auto s = ShapeOf({ring}, kShapeFilled, number, colour);
      if (k % 7 == 3) {
        // Open: the ring without its closing segment, not closed.
        s->path.pop_back();
        BuildFlatList(s->path, s->tolerance, s->flat);
      }
      shapes.push_back(std::move(s));
    }
    if (round % 4 == 1) {
      // A fan of edges that all cross on row 25.
      Polygon fan;
      for (int i = 0; i < 40; ++i) fan.push_back({static_cast<float>(i * 2), i % 2 ? 0.0f : 50.0f});
      for (int i = 39; i >= 0; --i) fan.push_back({static_cast<float>(78 - i * 2), i % 2 ? 0.0f : 50.0f});
      shapes.push_back(ShapeOf({fan}, kShapeFilled, 3, 0xFF123456u));
    }
    const auto both = QuickAndPlain(shapes, 72, 52);
    ASSERT_EQ(both[0], both[1]) << "round " << round;
  }
}

// Hundreds of overlapping shapes whose numbers spread over several words of
// the set kept by rank (entered and left in every order, some numbers
// shared, or each its own in the order of the shapes), some filled with
// patterns, some reaching from far above the image, against the plain scan.
TEST(ScanFill, HundredsOfNumbersPatternsAndFarRowsPaintAsThePlainOne) {
  Uniform next{2024};
  for (int round = 0; round < 12; ++round) {
    const int count = 70 + round * 60;
    std::vector<std::unique_ptr<VectorShape>> shapes;
    for (int k = 0; k < count; ++k) {
      // Distinct numbers in a shuffled order or in the order of the shapes
      // (with gaps), or a few shared ones.
      const float number = round % 3 == 1   ? std::floor(next(0, static_cast<float>(count) / 3))
                           : round % 2 == 0 ? static_cast<float>((k * 7919) % count)
                                            : static_cast<float>(k * 3 + k % 2);
      const float cx = next(0, 96), cy = next(0, 64), rx = next(0.3f, 40), ry = next(0.3f, 30);
      Polygon ring = {
          {cx - rx, cy - ry}, {cx + rx + next(-3, 3), cy - ry}, {cx + rx, cy + ry}, {cx - rx, cy + ry}};
      if (k % 9 == 4) ring[0].y = ring[1].y = -3000 - next(0, 2000);  // from far above
      if (k % 6 == 5) ring.push_back({next(-10, 100), next(-10, 70)});
      auto s = ShapeOf({ring}, kShapeFilled, number, 0xFF000000u | static_cast<std::uint32_t>(k + 1));
      if (k % 5 == 2) {
        s->flags |= kShapeFillPattern;
        s->fill_style = {0, 0xFF0000FFu, static_cast<std::uint32_t>(k), 0xFF00FF00u, 0xFFFF0000u};
      }
      shapes.push_back(std::move(s));
    }
    const auto both = QuickAndPlain(shapes, 96, 64);
    ASSERT_EQ(both[0], both[1]) << "round " << round;
  }
}

// A saw fills the same pixels traced either way.
TEST(ScanFill, SawFillsTheSamePixelsTracedEitherWay) {
  Canvas a(200, 60), b(200, 60);
  for (int way = 0; way < 2; ++way) {
    std::vector<std::unique_ptr<VectorShape>> shapes;
    shapes.push_back(ShapeOf({Saw(3000, 2, 198, 60, way == 1)}, kShapeFilled));
    Fill(way == 0 ? a : b, shapes);
  }
  EXPECT_EQ(a.px, b.px);
  // Below the teeth the back is solid, above the tips nothing.
  for (std::int32_t x = 3; x < 197; ++x) {
    EXPECT_NE(a.At(x, 40), 0u) << x;
    EXPECT_EQ(a.At(x, 2), 0u) << x;
  }
}

// floor(v + 0.5) limited to +-2^29, not a number 0: the rounding every edge
// and span takes, against the library's floor.
TEST(RoundCoord, RoundsHalvesUpWithinTheLimits) {
  auto reference = [](float v) -> std::int64_t {
    const float r = std::floor(v + 0.5f);
    if (std::isnan(r)) return 0;
    return static_cast<std::int64_t>(std::clamp(r, -536870912.0f, 536870912.0f));
  };
  std::vector<float> values = {0.0f,      -0.0f,      0.5f,      -0.5f,      0.49999997f, -0.49999997f,
                               1.5f,      -1.5f,      2.5f,      -2.5f,      -1.0f,       -1.25f,
                               536870912, -536870912, 536870880, -536870880, 1e20f,       -1e20f,
                               INFINITY,  -INFINITY,  NAN,       8388607.5f, -8388607.5f, 16777215.0f};
  std::uint32_t bits = 12345;
  for (int i = 0; i < 100000; ++i) {
    bits = bits * 1664525u + 1013904223u;
    float v;
    std::memcpy(&v, &bits, sizeof v);
    values.push_back(v);
    values.push_back(static_cast<float>(static_cast<std::int32_t>(bits)) / 256.0f);
  }
  for (float v : values) ASSERT_EQ(RoundCoord(v), reference(v)) << v;
}

TEST(FillSpans, PatternTilesRepeatAndCountsThatAreNotSquaresStayInside) {
  struct Case {
    std::vector<std::uint32_t> style;  // entry 0 then the pattern
    std::uint32_t (*expect)(std::int32_t x, std::int32_t y);
  };
  const Case cases[] = {
      {{9, 11, 12, 21, 22},
       [](std::int32_t x, std::int32_t y) -> std::uint32_t { return 10 * (1 + y % 2) + 1 + x % 2; }},
      {{9, 1, 2, 3, 4, 5, 6, 7, 8, 9},
       [](std::int32_t x, std::int32_t y) -> std::uint32_t { return 1 + 3 * (y % 3) + x % 3; }},
      // 3 and 8 entries are read as the largest square tile they hold.
      {{9, 5, 6, 7}, [](std::int32_t, std::int32_t) -> std::uint32_t { return 5; }},
      {{9, 1, 2, 3, 4, 5, 6, 7, 8},
       [](std::int32_t x, std::int32_t y) -> std::uint32_t { return 1 + 2 * (y % 2) + x % 2; }},
      // No pattern at all: the fill colour.
      {{9}, [](std::int32_t, std::int32_t) -> std::uint32_t { return 9; }},
  };
  for (const auto& k : cases) {
    Canvas c(12, 6);
    VectorShape s;
    s.flags = kShapeFilled | kShapeFillPattern;
    s.fill_style = k.style;
    for (std::int32_t y = 0; y < 6; ++y) FillSpans(c.Target(), y, -1 - y, 11, s);  // starts left of the image
    for (std::int32_t y = 0; y < 6; ++y) {
      for (std::int32_t x = 0; x < 12; ++x)
        ASSERT_EQ(c.At(x, y), x < 11 ? k.expect(x, y) : 0u) << k.style.size() << " at " << x << "," << y;
    }
  }
}

// The line as stepped: the major axis moves one pixel a step, the minor
// one adds d / steps (a float) each step, and every pixel is rounded with
// floor(v + 1/2); the end pixel is left out.
std::vector<std::pair<int, int>> LineTable(int x0, int y0, int x1, int y1) {
  std::vector<std::pair<int, int>> out;
  const int dx = x1 - x0, dy = y1 - y0;
  const bool along_x = std::abs(dx) > std::abs(dy);
  const int steps = along_x ? std::abs(dx) : std::abs(dy);
  const float inc = static_cast<float>(along_x ? dy : dx) / static_cast<float>(steps);
  float minor = static_cast<float>(along_x ? y0 : x0);
  for (int i = 0; i < steps; ++i, minor += inc) {
    const int m = static_cast<int>(std::floor(minor + 0.5f));
    if (along_x)
      out.push_back({x0 + (dx > 0 ? i : -i), m});
    else
      out.push_back({m, y0 + (dy > 0 ? i : -i)});
  }
  return out;
}

std::vector<std::pair<int, int>> Drawn(const Canvas& c) {
  std::vector<std::pair<int, int>> out;
  for (std::int32_t y = 0; y < c.h; ++y)
    for (std::int32_t x = 0; x < c.w; ++x)
      if (c.At(x, y)) out.push_back({x, y});
  return out;
}

std::vector<std::pair<int, int>> Sorted(std::vector<std::pair<int, int>> v, const Canvas& c) {
  std::erase_if(v, [&](auto p) { return p.first < 0 || p.second < 0 || p.first >= c.w || p.second >= c.h; });
  std::sort(v.begin(), v.end(),
            [](auto a, auto b) { return a.second != b.second ? a.second < b.second : a.first < b.first; });
  return v;
}

TEST(DrawLine, MatchesTheLineTableInsideAndAfterClipping) {
  struct Case {
    float x0, y0, x1, y1;
    int tx0, ty0, tx1, ty1;  // the table's ends: the line as clipped
  };
  const Case cases[] = {
      {0, 0, 5, 0, 0, 0, 5, 0},     {5, 0, 0, 0, 5, 0, 0, 0},     {1, 1, 18, 7, 1, 1, 18, 7},
      {18, 13, 2, 1, 18, 13, 2, 1}, {3, 2, 7, 13, 3, 2, 7, 13},   {2.4f, 3.5f, 9.6f, 3.5f, 2, 4, 10, 4},
      {-5, 3, 30, 3, 0, 3, 19, 3},  {4, -10, 4, 40, 4, 0, 4, 14}, {-10, -5, 30, 15, 0, 0, 19, 10},
      {25, 2, 10, 2, 19, 2, 10, 2}, {0, 0, 12, 2, 0, 0, 12, 2},   {12, 2, 0, 0, 12, 2, 0, 0},
      {0, 0, 2, 12, 0, 0, 2, 12},
  };
  for (const auto& k : cases) {
    Canvas c(20, 15);
    VectorShape s;
    s.flags = kShapeStroked;
    s.line_style = {0xFFFFFFFFu};
    std::int32_t pos = 1;
    DrawLine(c.Target(), {k.x0, k.y0}, {k.x1, k.y1}, s, pos);
    EXPECT_EQ(Drawn(c), Sorted(LineTable(k.tx0, k.ty0, k.tx1, k.ty1), c))
        << k.x0 << "," << k.y0 << " - " << k.x1 << "," << k.y1;
  }
  // Added step by step, the ninth sixth of 2 stays just below 1.5.
  {
    Canvas c(20, 15);
    VectorShape s;
    s.flags = kShapeStroked;
    s.line_style = {1};
    std::int32_t pos = 1;
    DrawLine(c.Target(), {0, 0}, {12, 2}, s, pos);
    EXPECT_EQ(c.At(9, 1), 1u);
    EXPECT_EQ(c.At(9, 2), 0u);
    EXPECT_EQ(c.At(3, 1), 1u);
  }
  // Entirely outside, and beyond any sane range: nothing, quickly.
  Canvas c(20, 15);
  VectorShape s;
  s.flags = kShapeStroked;
  s.line_style = {1};
  std::int32_t pos = 1;
  DrawLine(c.Target(), {-50, -50}, {-10, 40}, s, pos);
  DrawLine(c.Target(), {-3e9f, 7}, {3e9f, 8}, s, pos);
  int written = 0;
  for (auto v : c.px) written += v != 0;
  EXPECT_LE(written, 20);
}

TEST(DrawLine, PatternEntriesFollowThePositionAcrossLines) {
  Canvas c(10, 3);
  VectorShape s;
  s.flags = kShapeStroked | kShapeLinePattern;
  s.line_style = {0, 11, 22, 33};
  std::int32_t pos = 1;
  DrawLine(c.Target(), {0, 0}, {4, 0}, s, pos);
  EXPECT_EQ(pos, 2);
  DrawLine(c.Target(), {0, 1}, {5, 1}, s, pos);
  EXPECT_EQ((std::vector<std::uint32_t>{c.At(0, 0), c.At(1, 0), c.At(2, 0), c.At(3, 0)}),
            (std::vector<std::uint32_t>{11, 22, 33, 11}));
  EXPECT_EQ((std::vector<std::uint32_t>{c.At(0, 1), c.At(1, 1), c.At(2, 1), c.At(3, 1), c.At(4, 1)}),
            (std::vector<std::uint32_t>{22, 33, 11, 22, 33}));
  // A pattern flag without a pattern draws nothing; a position past the
  // pattern starts again at 1.
  Canvas d(10, 3);
  VectorShape plain;
  plain.flags = kShapeStroked | kShapeLinePattern;
  plain.line_style = {7};
  pos = 9;
  DrawLine(d.Target(), {0, 0}, {6, 0}, plain, pos);
  EXPECT_EQ(pos, 1);
  for (auto v : d.px) EXPECT_EQ(v, 0u);
}

}  // namespace
