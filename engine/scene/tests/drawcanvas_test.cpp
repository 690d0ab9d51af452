// The drawing canvas's primitives against pixel tables worked out by hand,
// and the polygon fill of shapes the side walkers cannot fill against
// cairo's rendering of the same polygon.
#include "engine/scene/drawcanvas.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <cairo.h>
#include <gtest/gtest.h>

#include "engine/display/display_pipeline.h"
#include "engine/foundation/tests/support.h"

namespace {

using enginetest::EngineTest;

constexpr std::uint8_t kBorder = 2;
constexpr std::uint8_t kFill = 1;

class DrawCanvasTest : public EngineTest {
 protected:
  void TearDown() override {
    Display_setScreenRect(ShortRect{});
    EngineTest::TearDown();
  }
};

// '.' transparent, 'B' border, 'F' fill, '#' any other colour.
std::string RowText(const DrawCanvas& c, std::int32_t y, std::int32_t x0, std::int32_t x1) {
  std::string s;
  for (std::int32_t x = x0; x <= x1; ++x) {
    const std::uint8_t v = c.pixelAt(x, y);
    s += v == DrawCanvas::kNone ? '.' : v == kBorder ? 'B' : v == kFill ? 'F' : '#';
  }
  return s;
}

std::vector<std::string> Rows(const DrawCanvas& c, std::int32_t x0, std::int32_t y0, std::int32_t x1,
                              std::int32_t y1) {
  std::vector<std::string> out;
  for (std::int32_t y = y0; y <= y1; ++y) out.push_back(RowText(c, y, x0, x1));
  return out;
}

std::vector<std::pair<int, int>> SetPixels(const DrawCanvas& c) {
  std::vector<std::pair<int, int>> out;
  for (std::int32_t y = 0; y < c.height(); ++y)
    for (std::int32_t x = 0; x < c.width(); ++x)
      if (c.pixelAt(x, y) != DrawCanvas::kNone) out.emplace_back(x, y);
  return out;
}

TEST_F(DrawCanvasTest, NewCanvasIsTransparentAndSpansClip) {
  RefPtr<DrawCanvas> c(new DrawCanvas(PictPoint{6, 3}, nullptr));
  EXPECT_EQ(c->extra(), 1);
  EXPECT_EQ(c->penColor(), DrawCanvas::kNone);
  EXPECT_EQ(Rows(*c, 0, 0, 5, 2), (std::vector<std::string>{"......", "......", "......"}));
  c->hspan(0, 4, -20, kFill);     // put in order and cut at the left
  c->hspan(1, 3, 1000, kBorder);  // cut at the right
  c->hspan(5, 0, 5, kFill);       // below the rows
  c->vspan(5, -7, 1, kBorder);    // cut at the top
  c->setPixel(-1, 2, kFill);      // outside
  c->setPenColor(kFill);
  c->setPixel(0, 2, DrawCanvas::kNone);  // 255 is the pen colour
  EXPECT_EQ(Rows(*c, 0, 0, 5, 2), (std::vector<std::string>{"FFFFFB", "...BBB", "F....."}));
}

TEST_F(DrawCanvasTest, LinesAreCutAtEachEdgeWhicheverEndComesFirst) {
  using Px = std::vector<std::pair<int, int>>;
  struct Case {
    const char* what;
    Point p, q;
    Px pixels;
  };
  const Case cases[] = {
      {"level, through the left edge", {-5, 2}, {4, 2}, {{0, 2}, {1, 2}, {2, 2}, {3, 2}, {4, 2}}},
      {"upright, through top and bottom",
       {5, -3},
       {5, 20},
       {{5, 0}, {5, 1}, {5, 2}, {5, 3}, {5, 4}, {5, 5}, {5, 6}, {5, 7}, {5, 8}, {5, 9}}},
      {"diagonal, through two corners",
       {-3, -3},
       {12, 12},
       {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 8}, {9, 9}}},
      // cut at x 0: y = 0 + 6 * 4 / 12 = 2; then (0,2)-(8,6) by Bresenham
      {"half slope, through the left edge",
       {-4, 0},
       {8, 6},
       {{0, 2}, {1, 2}, {2, 3}, {3, 3}, {4, 4}, {5, 4}, {6, 5}, {7, 5}, {8, 6}}},
      // cut at x 0 to (0,3), then at y 0 to (3,0)
      {"across the top-left corner", {-2, 5}, {5, -2}, {{3, 0}, {2, 1}, {1, 2}, {0, 3}}},
      {"passing outside the corner", {-5, 3}, {3, -5}, {}},
      {"wholly left of the canvas", {-5, 1}, {-1, 8}, {}},
      // the extreme ends cut without overflow to (0,0) and (9,1)
      {"from the far ends of the coordinates",
       {INT32_MIN, 0},
       {INT32_MAX, 1},
       {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 1}, {6, 1}, {7, 1}, {8, 1}, {9, 1}}},
  };
  for (const Case& k : cases) {
    for (const bool reversed : {false, true}) {
      SCOPED_TRACE(std::string(k.what) + (reversed ? ", reversed" : ""));
      RefPtr<DrawCanvas> c(new DrawCanvas(PictPoint{10, 10}, nullptr));
      if (reversed) {
        c->line(k.q, k.p, kBorder);
      } else {
        c->line(k.p, k.q, kBorder);
      }
      Px want = k.pixels;
      std::sort(want.begin(), want.end(),
                [](auto a, auto b) { return std::pair(a.second, a.first) < std::pair(b.second, b.first); });
      EXPECT_EQ(SetPixels(*c), want);
    }
  }
}

TEST_F(DrawCanvasTest, LineToDrawsFromThePenInThePenColour) {
  RefPtr<DrawCanvas> c(new DrawCanvas(PictPoint{4, 2}, nullptr));
  c->setPenColor(kBorder);
  c->moveTo(Point{0, 1});
  c->lineTo(Point{3, 1});
  EXPECT_EQ(c->pen(), (Point{3, 1}));
  c->lineTo(Point{3, 0});
  EXPECT_EQ(Rows(*c, 0, 0, 3, 1), (std::vector<std::string>{"...B", "BBBB"}));
}

TEST_F(DrawCanvasTest, RectangleBorderAndFill) {
  struct Case {
    std::uint8_t pen, fill, border;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {DrawCanvas::kNone,
       kFill,
       kBorder,
       {"........", ".BBBBBB.", ".BFFFFB.", ".BFFFFB.", ".BBBBBB.", "........"}},
      // no border colour and no pen: the fill covers the whole box
      {DrawCanvas::kNone,
       kFill,
       DrawCanvas::kNone,
       {"........", ".FFFFFF.", ".FFFFFF.", ".FFFFFF.", ".FFFFFF.", "........"}},
      // no border colour: the pen's
      {kBorder,
       kFill,
       DrawCanvas::kNone,
       {"........", ".BBBBBB.", ".BFFFFB.", ".BFFFFB.", ".BBBBBB.", "........"}},
      {DrawCanvas::kNone,
       DrawCanvas::kNone,
       kBorder,
       {"........", ".BBBBBB.", ".B....B.", ".B....B.", ".BBBBBB.", "........"}},
  };
  for (const Case& k : cases) {
    RefPtr<DrawCanvas> c(new DrawCanvas(PictPoint{8, 6}, nullptr));
    c->setPenColor(k.pen);
    c->rect(Rect{1, 1, 6, 4}, k.fill, k.border);
    EXPECT_EQ(Rows(*c, 0, 0, 7, 5), k.rows);
  }
}

TEST_F(DrawCanvasTest, RoundedRectangleOfTenByFiveCornersOnEightyByForty) {
  RefPtr<DrawCanvas> c(new DrawCanvas(PictPoint{80, 40}, nullptr));
  c->roundRect(Rect{0, 0, 79, 39}, Point{10, 5}, kFill, kBorder);
  // The top-left corner walked on a = 10, b = 5 about (10, 5): the top row
  // moves along x while that keeps the error smaller (x 0..4), then the
  // walk turns down through (5..7, -4), (8, -3), (9, -2), (10, -1), (10, 0).
  const std::vector<std::string> corner = {
      "......BBBBBBBBB", "...BBBFFFFFFFFF", "..BFFFFFFFFFFFF", ".BFFFFFFFFFFFFF",
      "BFFFFFFFFFFFFFF", "BFFFFFFFFFFFFFF", "BFFFFFFFFFFFFFF",
  };
  EXPECT_EQ(Rows(*c, 0, 0, 14, 6), corner);
  // The other corners mirror it.
  for (std::int32_t y = 0; y <= 6; ++y) {
    std::string right = RowText(*c, y, 65, 79);
    std::string bottom = RowText(*c, 39 - y, 0, 14);
    EXPECT_EQ(std::string(right.rbegin(), right.rend()), corner[y]) << y;
    EXPECT_EQ(bottom, corner[y]) << y;
  }
  EXPECT_EQ(RowText(*c, 0, 6, 73), std::string(68, 'B'));
  EXPECT_EQ(RowText(*c, 0, 74, 79), "......");
  std::string left;
  for (std::int32_t y = 0; y < 40; ++y) left += RowText(*c, y, 0, 0);
  EXPECT_EQ(left, "....BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB....");
  EXPECT_EQ(RowText(*c, 20, 0, 79), "B" + std::string(78, 'F') + "B");
}

TEST_F(DrawCanvasTest, CirclesStayRoundOnTheDisplay) {
  struct Case {
    std::int16_t w, h;
    std::int32_t d;
  } cases[] = {{640, 480, 40}, {800, 600, 40}, {640, 400, 33}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.w << "x" << k.h);
    Display_setScreenRect(
        ShortRect{0, 0, static_cast<std::int16_t>(k.w - 1), static_cast<std::int16_t>(k.h - 1)});
    EXPECT_EQ(DrawCanvas::circleHalfHeight(40, Point{k.w, k.h}), k.d);
    RefPtr<DrawCanvas> c(new DrawCanvas(PictPoint{200, 200}, nullptr));
    c->circle(Point{100, 100}, 40, kBorder, kFill);
    // the walk starts on the top row's centre and ends on the centre row's
    // sides
    EXPECT_EQ(RowText(*c, 100 - k.d - 1, 99, 101), "...");
    EXPECT_EQ(RowText(*c, 100 - k.d, 99, 101), "BBB");
    EXPECT_EQ(RowText(*c, 100 + k.d, 99, 101), "BBB");
    EXPECT_EQ(RowText(*c, 100 + k.d + 1, 99, 101), "...");
    EXPECT_EQ(RowText(*c, 100, 59, 61), ".BF");
    EXPECT_EQ(RowText(*c, 100, 139, 141), "FB.");
    EXPECT_EQ(RowText(*c, 100 - k.d + 1, 100, 100), "F");
  }
}

TEST_F(DrawCanvasTest, EllipseTakesTheBoxOneInAtRightAndBottom) {
  RefPtr<DrawCanvas> c(new DrawCanvas(PictPoint{12, 8}, nullptr));
  // box 0..10 x 0..6 after the cut: a = 5, b = 3 about (5, 3)
  c->ellipse(Rect{0, 0, 11, 7}, DrawCanvas::kNone, kFill);
  EXPECT_EQ(c->pixelAt(5, 0), kFill);  // no pen: the border takes the fill
  EXPECT_EQ(c->pixelAt(0, 3), kFill);
  EXPECT_EQ(c->pixelAt(10, 3), kFill);
  EXPECT_EQ(c->pixelAt(5, 6), kFill);
  EXPECT_EQ(RowText(*c, 7, 0, 11), "............");
  EXPECT_EQ(RowText(*c, 3, 11, 11), ".");
}

TEST_F(DrawCanvasTest, WalkedPolygonsKeepTheirRows) {
  // the corners of a rectangle: every row but the top one
  RefPtr<DrawCanvas> c(new DrawCanvas(PictPoint{8, 6}, nullptr));
  const Point box[] = {{1, 1}, {6, 1}, {6, 4}, {1, 4}};
  c->fillPolygon(box, 4, kFill, DrawCanvas::kNone);
  EXPECT_EQ(Rows(*c, 0, 0, 7, 5), (std::vector<std::string>{"........", "........", ".FFFFFF.", ".FFFFFF.",
                                                            ".FFFFFF.", "........"}));
  // with a border the outline covers the top row
  c->fillPolygon(box, 4, kFill, kBorder);
  EXPECT_EQ(Rows(*c, 0, 0, 7, 5), (std::vector<std::string>{"........", ".BBBBBB.", ".BFFFFB.", ".BFFFFB.",
                                                            ".BBBBBB.", "........"}));
  EXPECT_EQ(c->penColor(), kBorder);

  // a triangle: both sides row-major, x = j * 4 / 8 steps in from each end
  RefPtr<DrawCanvas> t(new DrawCanvas(PictPoint{9, 10}, nullptr));
  const Point tri[] = {{0, 0}, {8, 0}, {4, 8}};
  EXPECT_TRUE(DrawCanvas::walkersCanFill(tri));
  t->fillPolygon(tri, 3, kFill, DrawCanvas::kNone);
  EXPECT_EQ(Rows(*t, 0, 0, 8, 9),
            (std::vector<std::string>{".........", "FFFFFFFFF", ".FFFFFFF.", ".FFFFFFF.", "..FFFFF..",
                                      "..FFFFF..", "...FFF...", "...FFF...", "....F....", "........."}));
}

TEST_F(DrawCanvasTest, PointsOnOneRowOrNoneDrawOnlyTheOutline) {
  RefPtr<DrawCanvas> c(new DrawCanvas(PictPoint{6, 3}, nullptr));
  const Point level[] = {{1, 1}, {4, 1}, {2, 1}};
  EXPECT_FALSE(DrawCanvas::walkersCanFill(level));
  c->fillPolygon(level, 3, kFill, DrawCanvas::kNone);
  c->fillPolygon(nullptr, 0, kFill, kBorder);
  EXPECT_EQ(Rows(*c, 0, 0, 5, 2), (std::vector<std::string>{"......", "......", "......"}));
  c->fillPolygon(level, 3, kFill, kBorder);
  EXPECT_EQ(Rows(*c, 0, 0, 5, 2), (std::vector<std::string>{"......", ".BBBB.", "......"}));
  const Point one[] = {{3, 2}};
  c->fillPolygon(one, 1, kFill, kBorder);
  EXPECT_EQ(c->pixelAt(3, 2), kBorder);
}

TEST_F(DrawCanvasTest, TheOriginShowsAWindowOfALargerDrawing) {
  RefPtr<DrawCanvas> whole(new DrawCanvas(PictPoint{80, 40}, nullptr));
  whole->roundRect(Rect{0, 0, 79, 39}, Point{10, 5}, kFill, kBorder);
  RefPtr<DrawCanvas> part(new DrawCanvas(PictPoint{20, 10}, nullptr));
  part->setOrigin(Point{60, 30});
  part->roundRect(Rect{0, 0, 79, 39}, Point{10, 5}, kFill, kBorder);
  for (std::int32_t y = 0; y < 10; ++y)
    EXPECT_EQ(RowText(*part, y, 0, 19), RowText(*whole, y + 30, 60, 79)) << y;
}

// Any part of a drawing made through a window of it shows exactly the
// pixels of the whole drawing: random polygons with outlines (sides that
// leave the drawing too), ellipses and rounded rectangles, each drawn whole
// and then through random windows.
TEST_F(DrawCanvasTest, AWindowShowsThePixelsOfTheWholeDrawing) {
  std::mt19937 random(4117);
  const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  constexpr int kW = 120;
  constexpr int kH = 90;
  for (int round = 0; round < 60; ++round) {
    std::vector<Point> poly(static_cast<std::size_t>(pick(3, 9)));
    for (Point& p : poly) p = {pick(-60, kW + 60), pick(-60, kH + 60)};
    const Rect box{pick(-30, 60), pick(-30, 40), pick(60, kW + 30), pick(45, kH + 30)};
    const Point corner{pick(0, 30), pick(0, 20)};
    const auto draw = [&](DrawCanvas& c) {
      switch (round % 3) {
        case 0:
          c.fillPolygon(poly, kFill, kBorder);
          break;
        case 1:
          c.ellipse(box, kBorder, kFill);
          break;
        default:
          c.roundRect(box, corner, kFill, kBorder);
          break;
      }
    };
    RefPtr<DrawCanvas> whole(new DrawCanvas(PictPoint{kW, kH}, nullptr));
    draw(*whole);
    for (int w = 0; w < 10; ++w) {
      const int x0 = pick(0, kW - 1);
      const int y0 = pick(0, kH - 1);
      const int x1 = pick(x0, kW - 1);
      const int y1 = pick(y0, kH - 1);
      RefPtr<DrawCanvas> part(new DrawCanvas(PictPoint{x1 - x0 + 1, y1 - y0 + 1}, nullptr));
      part->setOrigin({x0, y0});
      part->setDrawingSize({kW, kH});
      draw(*part);
      for (int y = y0; y <= y1; ++y)
        ASSERT_EQ(RowText(*part, y - y0, 0, x1 - x0), RowText(*whole, y, x0, x1))
            << "round " << round << " window " << x0 << "," << y0 << " to " << x1 << "," << y1 << " row "
            << y;
    }
  }
}

// ---- against cairo ----------------------------------------------------------------

// Whether the point lies on a side of the polygon (where the two fills may
// decide either way).
bool OnAnEdge(const std::vector<Point>& poly, std::int64_t x, std::int64_t y) {
  for (std::size_t i = 0; i < poly.size(); ++i) {
    const Point a = poly[i];
    const Point b = poly[(i + 1) % poly.size()];
    const std::int64_t cross = (std::int64_t{b.x} - a.x) * (y - a.y) - (std::int64_t{b.y} - a.y) * (x - a.x);
    if (cross != 0) continue;
    if (x >= std::min(a.x, b.x) && x <= std::max(a.x, b.x) && y >= std::min(a.y, b.y) &&
        y <= std::max(a.y, b.y))
      return true;
  }
  return false;
}

// Where two sides cross: cairo's tessellator rounds the crossing point to
// its fixed-point grid, so the pixels around it may go either way.
std::vector<std::pair<double, double>> Crossings(const std::vector<Point>& poly) {
  std::vector<std::pair<double, double>> out;
  const std::size_t n = poly.size();
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      const Point a = poly[i], b = poly[(i + 1) % n], c = poly[j], d = poly[(j + 1) % n];
      const double den = double(b.x - a.x) * (d.y - c.y) - double(b.y - a.y) * (d.x - c.x);
      if (den == 0) continue;
      const double t = (double(c.x - a.x) * (d.y - c.y) - double(c.y - a.y) * (d.x - c.x)) / den;
      const double u = (double(c.x - a.x) * (b.y - a.y) - double(c.y - a.y) * (b.x - a.x)) / den;
      if (t > 0 && t < 1 && u > 0 && u < 1) out.emplace_back(a.x + t * (b.x - a.x), a.y + t * (b.y - a.y));
    }
  }
  return out;
}

TEST_F(DrawCanvasTest, PolygonsTheWalkersCannotFillMatchCairoEvenOdd) {
  struct Case {
    const char* name;
    std::vector<Point> points;
  };
  const std::vector<Case> cases = {
      {"star",
       {{50, 2}, {61, 38}, {98, 38}, {68, 60}, {79, 96}, {50, 74}, {21, 96}, {32, 60}, {2, 38}, {39, 38}}},
      {"U shape", {{5, 5}, {25, 5}, {25, 70}, {75, 70}, {75, 5}, {95, 5}, {95, 95}, {5, 95}}},
      {"spiral",
       {{10, 10},
        {90, 10},
        {90, 90},
        {30, 90},
        {30, 30},
        {70, 30},
        {70, 70},
        {50, 70},
        {50, 50},
        {60, 50},
        {60, 60},
        {40, 60},
        {40, 80},
        {80, 80},
        {80, 20},
        {20, 20},
        {20, 95},
        {10, 95}}},
      {"self-crossing", {{3, 7}, {97, 93}, {95, 4}, {6, 96}, {50, 1}, {51, 99}}},
      // both sides only go down, but the outline rises again between them
      {"arch", {{10, 10}, {90, 10}, {90, 90}, {70, 90}, {70, 40}, {30, 40}, {30, 90}, {10, 90}}},
      {"chevron", {{50, 10}, {90, 60}, {90, 90}, {50, 40}, {10, 90}, {10, 60}}},
      {"five-stroke star", {{50, 2}, {79, 96}, {2, 38}, {98, 38}, {21, 96}}},
      {"turns back with repeated vertices",
       {{10, 10}, {60, 40}, {60, 40}, {90, 5}, {85, 95}, {40, 70}, {12, 90}}},
  };
  constexpr int kW = 100;
  constexpr int kH = 100;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_FALSE(DrawCanvas::walkersCanFill(k.points));
    RefPtr<DrawCanvas> c(new DrawCanvas(PictPoint{kW, kH}, nullptr));
    c->fillPolygon(k.points.data(), k.points.size(), kFill, DrawCanvas::kNone);

    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, kW, kH);
    cairo_t* cr = cairo_create(s);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    // moved by half a pixel, so that cairo's pixel centres are our points
    for (const Point& p : k.points) cairo_line_to(cr, p.x + 0.5, p.y + 0.5);
    cairo_close_path(cr);
    cairo_fill(cr);
    cairo_surface_flush(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    // and at a sharp vertex, where the two sides are less than a pixel
    // apart, cairo's sampling may go either way as well
    auto crossings = Crossings(k.points);
    for (const Point& p : k.points) crossings.emplace_back(p.x, p.y);
    const auto nearCrossing = [&](int x, int y) {
      for (const auto& [cx, cy] : crossings)
        if (std::abs(cx - x) < 2 && std::abs(cy - y) < 2) return true;
      return false;
    };
    int compared = 0;
    int filled = 0;
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        if (OnAnEdge(k.points, x, y) || nearCrossing(x, y)) continue;
        const bool theirs = data[y * stride + x] != 0;
        const bool ours = c->pixelAt(x, y) == kFill;
        EXPECT_EQ(ours, theirs) << "at " << x << "," << y;
        ++compared;
        filled += ours ? 1 : 0;
      }
    }
    EXPECT_GT(filled, 100);
    EXPECT_GT(compared, kW * kH / 2);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
  }
}

}  // namespace
