#include "engine/scene/drawcanvas.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/display/xyobject.h"
#include "engine/runtime/startup.h"

namespace {

using Wide = __int128;

// Ellipses whose half axes exceed this are not walked: the walk's error
// terms would leave 128 bits and its steps would dwarf any canvas.
constexpr std::int64_t kMaxHalfAxis = std::int64_t{1} << 24;

std::int64_t FloorDiv(Wide num, Wide den) {
  // den > 0; most quotients need no more than 64 bits
  if (num >= INT64_MIN / 2 && num <= INT64_MAX / 2 && den <= INT64_MAX / 2) {
    const auto n = static_cast<std::int64_t>(num);
    const auto d = static_cast<std::int64_t>(den);
    std::int64_t q = n / d;
    if (n % d != 0 && n < 0) --q;
    return q;
  }
  Wide q = num / den;
  if ((num % den) != 0 && num < 0) --q;
  return static_cast<std::int64_t>(q);
}

std::int64_t CeilDiv(Wide num, Wide den) { return -FloorDiv(-num, den); }

struct LocalPoint {
  std::int64_t x;
  std::int64_t y;
};

}  // namespace

DrawCanvas::DrawCanvas(PictPoint size, Frap* frap) : BitCan(size, frap, false) {
  setExtra(1);
  if (Pict* p = picture()) {
    width_ = p->width();
    height_ = p->height();
  }
  clear(kNone);
}

const TypeRecord* DrawCanvas::typeRecord() { return Types_drawCanvas(); }

const TypeRecord* Types_drawCanvas() {
  static constexpr EngineTypeHandle kHandle("DrawCanvas");
  return kHandle.get();
}

std::uint8_t* DrawCanvas::rowAt(std::int32_t y) { return picture()->row(y); }

std::uint8_t DrawCanvas::pixelAt(std::int32_t x, std::int32_t y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return kNone;
  return picture()->row(y)[x];
}

void DrawCanvas::clear(std::uint8_t c) {
  for (std::int32_t y = 0; y < height_; ++y) std::memset(rowAt(y), c, static_cast<std::size_t>(width_));
}

// ---- spans, points and lines ------------------------------------------------------

void DrawCanvas::spanH(std::int64_t y, std::int64_t x1, std::int64_t x2, std::uint8_t c) {
  if (y < 0 || y >= height_) return;
  if (x2 < x1) std::swap(x1, x2);
  if (x2 < 0 || x1 >= width_) return;
  x1 = std::max<std::int64_t>(x1, 0);
  x2 = std::min<std::int64_t>(x2, width_ - 1);
  std::memset(rowAt(static_cast<std::int32_t>(y)) + x1, c, static_cast<std::size_t>(x2 - x1 + 1));
}

void DrawCanvas::spanV(std::int64_t x, std::int64_t y1, std::int64_t y2, std::uint8_t c) {
  if (x < 0 || x >= width_) return;
  if (y2 < y1) std::swap(y1, y2);
  if (y2 < 0 || y1 >= height_) return;
  y1 = std::max<std::int64_t>(y1, 0);
  y2 = std::min<std::int64_t>(y2, height_ - 1);
  for (std::int64_t y = y1; y <= y2; ++y) rowAt(static_cast<std::int32_t>(y))[x] = c;
}

void DrawCanvas::plot(std::int64_t x, std::int64_t y, std::uint8_t c) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  rowAt(static_cast<std::int32_t>(y))[x] = c;
}

void DrawCanvas::setPixel(std::int32_t x, std::int32_t y, std::uint8_t c) {
  plot(std::int64_t{x} - origin_.x, std::int64_t{y} - origin_.y, c == kNone ? penColor_ : c);
}

void DrawCanvas::hspan(std::int32_t y, std::int32_t x1, std::int32_t x2, std::uint8_t c) {
  spanH(std::int64_t{y} - origin_.y, std::int64_t{x1} - origin_.x, std::int64_t{x2} - origin_.x,
        c == kNone ? penColor_ : c);
}

void DrawCanvas::vspan(std::int32_t x, std::int32_t y1, std::int32_t y2, std::uint8_t c) {
  spanV(std::int64_t{x} - origin_.x, std::int64_t{y1} - origin_.y, std::int64_t{y2} - origin_.y,
        c == kNone ? penColor_ : c);
}

void DrawCanvas::line(Point p, Point q, std::uint8_t c) {
  lineLocal(std::int64_t{p.x} - origin_.x, std::int64_t{p.y} - origin_.y, std::int64_t{q.x} - origin_.x,
            std::int64_t{q.y} - origin_.y, c == kNone ? penColor_ : c);
}

void DrawCanvas::lineTo(Point p) {
  line(pen_, p, penColor_);
  pen_ = p;
}

void DrawCanvas::lineLocal(std::int64_t px, std::int64_t py, std::int64_t qx, std::int64_t qy,
                           std::uint8_t c) {
  if (width_ <= 0 || height_ <= 0) return;
  // Lines are cut at the drawing's edges: the canvas's own, or those of the
  // whole drawing that the canvas is a window of.
  const std::int64_t left = hasDrawingSize_ ? -std::int64_t{origin_.x} : 0;
  const std::int64_t top = hasDrawingSize_ ? -std::int64_t{origin_.y} : 0;
  const std::int64_t right = hasDrawingSize_ ? std::int64_t{drawingSize_.x} - 1 - origin_.x : width_ - 1;
  const std::int64_t bottom = hasDrawingSize_ ? std::int64_t{drawingSize_.y} - 1 - origin_.y : height_ - 1;
  if (right < left || bottom < top) return;
  const auto inside = [&](std::int64_t x, std::int64_t y) {
    return x >= left && y >= top && x <= right && y <= bottom;
  };
  if (!inside(px, py) || !inside(qx, qy)) {
    // Each cut moves the end beyond an edge onto it along the line, with
    // the slope of the whole line; the products are worked out wide.
    const Wide dx = Wide{qx} - px;
    const Wide dy = Wide{qy} - py;
    // Moves the end of (a, b) beyond the edge of axis a onto it; the
    // other end must be on the edge or inside it.
    const auto cut = [](std::int64_t& pa, std::int64_t& pb, std::int64_t& qa, std::int64_t& qb, Wide da,
                        Wide db, std::int64_t edge, bool beyondIsLess) {
      const bool pOut = beyondIsLess ? pa < edge : pa > edge;
      const bool qOut = beyondIsLess ? qa < edge : qa > edge;
      if (pOut == qOut) return;
      std::int64_t& ma = pOut ? pa : qa;
      std::int64_t& mb = pOut ? pb : qb;
      // truncating, with the slope of the whole line
      const Wide nb = Wide{mb} + db * (Wide{edge} - ma) / da;
      ma = edge;
      mb = static_cast<std::int64_t>(std::clamp<Wide>(nb, INT64_MIN / 2, INT64_MAX / 2));
    };
    const auto cutX = [&](std::int64_t edge, bool beyondIsLess) {
      cut(px, py, qx, qy, dx, dy, edge, beyondIsLess);
    };
    const auto cutY = [&](std::int64_t edge, bool beyondIsLess) {
      cut(py, px, qy, qx, dy, dx, edge, beyondIsLess);
    };
    cutX(left, true);
    cutX(right, false);
    cutY(top, true);
    cutY(bottom, false);
    if (!inside(px, py) || !inside(qx, qy)) return;
  }
  if (py == qy) {
    spanH(py, px, qx, c);
    return;
  }
  if (px == qx) {
    spanV(px, py, qy, c);
    return;
  }
  // The walk along the longer axis, taken up where it enters the canvas:
  // after k steps the shorter axis has moved floor((2 * minor * k + major -
  // 1) / (2 * major)) times, as stepping from the start would give.
  const auto walkLine = [&](std::int64_t a0, std::int64_t b0, std::int64_t a1, std::int64_t b1,
                            std::int64_t limit, bool xMajor) {
    if (a1 < a0) {
      std::swap(a0, a1);
      std::swap(b0, b1);
    }
    const std::int64_t major = a1 - a0;
    const std::int64_t minor = b1 > b0 ? b1 - b0 : b0 - b1;
    const std::int64_t sb = b1 > b0 ? 1 : -1;
    const std::int64_t from = std::max<std::int64_t>(a0, 0);
    const std::int64_t to = std::min<std::int64_t>(a1, limit - 1);
    if (to < from) return;
    const Wide k = Wide{from} - a0;
    const Wide moved = (2 * Wide{minor} * k + major - 1) / (2 * Wide{major});
    std::int64_t b = static_cast<std::int64_t>(Wide{b0} + sb * moved);
    std::int64_t d =
        static_cast<std::int64_t>(2 * Wide{minor} - major + 2 * Wide{minor} * k - 2 * Wide{major} * moved);
    for (std::int64_t a = from; a <= to; ++a) {
      if (xMajor)
        plot(a, b, c);
      else
        plot(b, a, c);
      if (d > 0) {
        b += sb;
        d -= 2 * major;
      }
      d += 2 * minor;
    }
  };
  if (std::llabs(qx - px) >= std::llabs(qy - py))
    walkLine(px, py, qx, qy, width_, true);
  else
    walkLine(py, px, qy, qx, height_, false);
}

// ---- rectangles, ellipses, rounded rectangles -----------------------------------

void DrawCanvas::rect(const Rect& box, std::uint8_t fill, std::uint8_t border) {
  const std::uint8_t b = border != kNone ? border : penColor_;
  std::int64_t left = std::int64_t{box.left} - origin_.x;
  std::int64_t right = std::int64_t{box.right} - origin_.x;
  std::int64_t top = std::int64_t{box.top} - origin_.y;
  std::int64_t bottom = std::int64_t{box.bottom} - origin_.y;
  if (right < left || bottom < top) return;
  if (b != kNone) {
    spanH(top, left, right, b);
    if (bottom != top) spanH(bottom, left, right, b);
    if (bottom - top >= 2) {
      spanV(left, top + 1, bottom - 1, b);
      if (right != left) spanV(right, top + 1, bottom - 1, b);
    }
    ++left;
    ++top;
    --right;
    --bottom;
  }
  if (fill == kNone || right < left) return;
  const std::int64_t y0 = std::max<std::int64_t>(top, 0);
  const std::int64_t y1 = std::min<std::int64_t>(bottom, height_ - 1);
  for (std::int64_t y = y0; y <= y1; ++y) spanH(y, left, right, fill);
}

void DrawCanvas::ellipse(const Rect& box, std::uint8_t border, std::uint8_t fill) {
  const std::uint8_t b = border != kNone ? border : (penColor_ != kNone ? penColor_ : fill);
  Rect inner = box;
  inner.right = Geometry_wrap32(std::int64_t{inner.right} - 1);
  inner.bottom = Geometry_wrap32(std::int64_t{inner.bottom} - 1);
  if (box.right == INT32_MIN || box.bottom == INT32_MIN) return;
  quadrants(inner, 0, 3, fill, b);
}

std::int32_t DrawCanvas::circleHalfHeight(std::int32_t r, Point display) {
  if (display.x <= 0 || display.y <= 0) return r;
  return Geometry_wrap32(std::int64_t{r} * display.y * 4 / (std::int64_t{display.x} * 3));
}

void DrawCanvas::circle(Point centre, std::int32_t r, std::uint8_t border, std::uint8_t fill) {
  const std::uint8_t b = border != kNone ? border : (penColor_ != kNone ? penColor_ : fill);
  const std::int64_t d = circleHalfHeight(r, Display_pixelSize());
  if (r < 0 || d < 0) return;
  const std::int64_t cx = std::int64_t{centre.x} - origin_.x;
  const std::int64_t cy = std::int64_t{centre.y} - origin_.y;
  walk(cx, cy, r, d, 0xF, fill, b);
}

void DrawCanvas::quadrants(const Rect& box, int first, int last, std::uint8_t fill, std::uint8_t border) {
  if (box.isEmpty()) return;
  unsigned enabled = 0;
  first &= 3;
  last &= 3;
  for (int q = first;; q = (q + 1) & 3) {
    enabled |= 1u << q;
    if (q == last) break;
  }
  const std::int64_t w = box.width();
  const std::int64_t h = box.height();
  const std::int64_t cx = std::int64_t{box.left} + w / 2 - origin_.x;
  const std::int64_t cy = std::int64_t{box.top} + h / 2 - origin_.y;
  walk(cx, cy, w / 2, h / 2, enabled, fill, border);
}

void DrawCanvas::walk(std::int64_t cx, std::int64_t cy, std::int64_t a, std::int64_t b, unsigned enabled,
                      std::uint8_t fill, std::uint8_t border) {
  if (a < 0 || b < 0 || a > kMaxHalfAxis || b > kMaxHalfAxis) return;
  // Nothing of the ellipse can reach the canvas.
  if (cx + a < 0 || cx - a >= width_ || cy + b < 0 || cy - b >= height_) return;
  const Wide a2 = Wide{a} * a;
  const Wide b2 = Wide{b} * b;
  const Wide a2b2 = a2 * b2;
  const auto error = [&](std::int64_t x, std::int64_t y) {
    const Wide e = b2 * x * x + a2 * y * y - a2b2;
    return e < 0 ? -e : e;
  };
  const bool upper = (enabled & 3u) != 0;
  const bool lower = (enabled & 12u) != 0;
  const auto plotAll = [&](std::int64_t x, std::int64_t y) {
    if (enabled & 1u) plot(cx + x, cy + y, border);
    if (enabled & 2u) plot(cx - x, cy + y, border);
    if (enabled & 4u) plot(cx - x, cy - y, border);
    if (enabled & 8u) plot(cx + x, cy - y, border);
  };
  // A row between the boundary points of the enabled quadrants, or between
  // the boundary and the centre column when only one side is enabled.
  const auto fillRow = [&](std::int64_t row, bool right, bool left, std::int64_t x) {
    const std::int64_t from = left ? cx - x + 1 : cx;
    const std::int64_t to = right ? cx + x - 1 : cx;
    if (from <= to) spanH(row, from, to, fill);
  };
  std::int64_t x = 0;
  std::int64_t y = -b;
  plotAll(x, y);
  while (x < a || y < 0) {
    std::int64_t nx = x;
    std::int64_t ny = y;
    Wide best = 0;
    bool have = false;
    const auto consider = [&](std::int64_t tx, std::int64_t ty) {
      const Wide e = error(tx, ty);
      if (!have || e < best) {
        best = e;
        nx = tx;
        ny = ty;
        have = true;
      }
    };
    if (x < a && y < 0) consider(x + 1, y + 1);
    if (x < a) consider(x + 1, y);
    if (y < 0) consider(x, y + 1);
    const bool newRow = ny != y;
    x = nx;
    y = ny;
    plotAll(x, y);
    if (newRow && fill != kNone) {
      if (upper) fillRow(cy + y, (enabled & 1u) != 0, (enabled & 2u) != 0, x);
      if (lower) fillRow(cy - y, (enabled & 8u) != 0, (enabled & 4u) != 0, x);
    }
  }
}

void DrawCanvas::roundRect(const Rect& box, Point corner, std::uint8_t fill, std::uint8_t border) {
  std::uint8_t b = border != kNone ? border : (penColor_ != kNone ? penColor_ : fill);
  if (box.isEmpty()) return;
  const std::int64_t left = std::int64_t{box.left} - origin_.x;
  const std::int64_t right = std::int64_t{box.right} - origin_.x;
  const std::int64_t top = std::int64_t{box.top} - origin_.y;
  const std::int64_t bottom = std::int64_t{box.bottom} - origin_.y;
  const std::int64_t rx = std::clamp<std::int64_t>(corner.x, 0, (box.width() - 1) / 2);
  const std::int64_t ry = std::clamp<std::int64_t>(corner.y, 0, (box.height() - 1) / 2);
  if (b == kNone) b = fill;
  if (b != kNone) {
    spanH(top, left + rx + 1, right - rx - 1, b);
    spanH(bottom, left + rx + 1, right - rx - 1, b);
    spanV(left, top + ry + 1, bottom - ry - 1, b);
    spanV(right, top + ry + 1, bottom - ry - 1, b);
  }
  if (fill != kNone) {
    const auto band = [&](std::int64_t y0, std::int64_t y1, std::int64_t x0, std::int64_t x1) {
      if (x1 < x0) return;
      y0 = std::max<std::int64_t>(y0, 0);
      y1 = std::min<std::int64_t>(y1, height_ - 1);
      for (std::int64_t y = y0; y <= y1; ++y) spanH(y, x0, x1, fill);
    };
    band(top + 1, top + ry, left + rx + 1, right - rx - 1);
    band(top + ry + 1, bottom - ry - 1, left + 1, right - 1);
    band(bottom - ry, bottom - 1, left + rx + 1, right - rx - 1);
  }
  walk(left + rx, top + ry, rx, ry, 2u, fill, b);
  walk(right - rx, top + ry, rx, ry, 1u, fill, b);
  walk(left + rx, bottom - ry, rx, ry, 4u, fill, b);
  walk(right - rx, bottom - ry, rx, ry, 8u, fill, b);
}

// ---- polygons ---------------------------------------------------------------------

namespace {

struct Ring {
  std::span<const Point> pts;
  std::size_t next(std::size_t i, int dir) const {
    const std::size_t n = pts.size();
    return dir > 0 ? (i + 1) % n : (i + n - 1) % n;
  }
};

std::size_t TopIndex(std::span<const Point> pts) {
  std::size_t t = 0;
  for (std::size_t i = 1; i < pts.size(); ++i)
    if (pts[i].y < pts[t].y) t = i;
  return t;
}

// The walker's first vertex after the level edges of the top row.
std::size_t SkipTopLevel(const Ring& ring, std::size_t t, int dir) {
  std::size_t i = t;
  for (std::size_t k = 0; k < ring.pts.size(); ++k) {
    const std::size_t j = ring.next(i, dir);
    if (ring.pts[j].y != ring.pts[t].y) break;
    i = j;
  }
  return i;
}

}  // namespace

bool DrawCanvas::walkersCanFill(std::span<const Point> points) {
  const std::size_t n = points.size();
  if (n < 2) return false;
  const Ring ring{points};
  const std::size_t t = TopIndex(points);
  std::int32_t maxY = points[0].y;
  for (const Point& p : points) maxY = std::max(maxY, p.y);
  if (maxY == points[t].y) return false;
  std::size_t ends[2] = {0, 0};
  for (const int dir : {1, -1}) {
    std::size_t i = SkipTopLevel(ring, t, dir);
    for (std::size_t k = 0; points[i].y < maxY; ++k) {
      const std::size_t j = ring.next(i, dir);
      if (k > n || points[j].y <= points[i].y) return false;
      i = j;
    }
    ends[dir > 0 ? 0 : 1] = i;
  }
  // Between the two sides' ends the outline must stay on the lowest row: a
  // notch from below (an arch, a chevron, a star's points) is not filled
  // by two sides.
  for (std::size_t i = ends[0], k = 0; i != ends[1]; i = ring.next(i, 1), ++k) {
    if (k > n || points[i].y != maxY) return false;
  }
  return true;
}

namespace {

// One side of the polygon walked down from the top, an edge at a time.
struct SideWalker {
  const Ring* ring;
  int dir;
  std::size_t from;
  LocalPoint a{0, 0};
  LocalPoint b{0, 0};

  void take(std::size_t i, Point origin) {
    from = i;
    const Point p = ring->pts[i];
    const Point q = ring->pts[ring->next(i, dir)];
    a = {std::int64_t{p.x} - origin.x, std::int64_t{p.y} - origin.y};
    b = {std::int64_t{q.x} - origin.x, std::int64_t{q.y} - origin.y};
  }
  // The edge that holds the row (row > a.y; rows never go back).
  void reach(std::int64_t row, Point origin) {
    while (row > b.y) take(ring->next(from, dir), origin);
  }
  // x on the row: a row-major edge takes one step of x per row when its
  // error allows; an x-major edge takes the last x of the row.
  std::int64_t xAt(std::int64_t row) const {
    const Wide dy = Wide{b.y} - a.y;
    const Wide j = Wide{row} - a.y;
    const Wide dx = b.x >= a.x ? Wide{b.x} - a.x : Wide{a.x} - b.x;
    Wide step;
    if (dx <= dy) {
      step = j * dx / dy;
    } else {
      step = std::min<Wide>(dx, CeilDiv((j + 1) * dx, dy) - 1);
    }
    return b.x >= a.x ? static_cast<std::int64_t>(Wide{a.x} + step)
                      : static_cast<std::int64_t>(Wide{a.x} - step);
  }
};

}  // namespace

void DrawCanvas::fillByWalkers(std::span<const Point> points, std::uint8_t fill) {
  const Ring ring{points};
  const std::size_t t = TopIndex(points);
  std::int64_t maxY = points[0].y;
  for (const Point& p : points) maxY = std::max<std::int64_t>(maxY, p.y);
  const int firstDir = points[ring.next(t, 1)].x < points[t].x ? 1 : -1;
  SideWalker w1{&ring, firstDir, 0};
  SideWalker w2{&ring, -firstDir, 0};
  w1.take(SkipTopLevel(ring, t, firstDir), origin_);
  w2.take(SkipTopLevel(ring, t, -firstDir), origin_);
  const std::int64_t top = std::int64_t{points[t].y} - origin_.y;
  const std::int64_t last = std::min<std::int64_t>(maxY - origin_.y, height_ - 1);
  for (std::int64_t row = std::max<std::int64_t>(top + 1, 0); row <= last; ++row) {
    w1.reach(row, origin_);
    w2.reach(row, origin_);
    spanH(row, w1.xAt(row), w2.xAt(row), fill);
  }
}

void DrawCanvas::fillEvenOdd(std::span<const Point> points, std::uint8_t fill) {
  const std::size_t n = points.size();
  std::vector<LocalPoint> v(n);
  std::int64_t minY = INT64_MAX;
  std::int64_t maxY = INT64_MIN;
  for (std::size_t i = 0; i < n; ++i) {
    v[i] = {std::int64_t{points[i].x} - origin_.x, std::int64_t{points[i].y} - origin_.y};
    minY = std::min(minY, v[i].y);
    maxY = std::max(maxY, v[i].y);
  }
  const std::int64_t y0 = std::max<std::int64_t>(minY, 0);
  const std::int64_t y1 = std::min<std::int64_t>(maxY, height_ - 1);
  if (y1 < y0) return;
  // Edges that cross some visible row, with their lower y first.
  struct Edge {
    LocalPoint a, b;
  };
  std::vector<Edge> edges;
  for (std::size_t i = 0; i < n; ++i) {
    LocalPoint a = v[i];
    LocalPoint b = v[(i + 1) % n];
    if (a.y == b.y) continue;
    if (b.y < a.y) std::swap(a, b);
    if (b.y <= y0 || a.y > y1) continue;
    edges.push_back({a, b});
  }
  // Edges by their top row; the active ones are those that hold the row.
  std::sort(edges.begin(), edges.end(), [](const Edge& l, const Edge& r) { return l.a.y < r.a.y; });
  std::vector<const Edge*> active;
  std::vector<std::int64_t> xs;
  std::size_t next = 0;
  for (std::int64_t y = y0; y <= y1; ++y) {
    while (next < edges.size() && edges[next].a.y <= y) active.push_back(&edges[next++]);
    std::erase_if(active, [y](const Edge* e) { return e->b.y <= y; });
    xs.clear();
    // Each pixel is sampled at its own integer point: an edge counts for
    // the rows from its top (included) to its bottom (left out), and a
    // pixel lies inside when an odd number of crossings lie at or left of
    // its point.
    for (const Edge* e : active) {
      const Wide num = Wide{e->a.x} * (e->b.y - e->a.y) + (Wide{y} - e->a.y) * (Wide{e->b.x} - e->a.x);
      const std::int64_t c = CeilDiv(num, Wide{e->b.y} - e->a.y);
      xs.push_back(std::clamp<std::int64_t>(c, -1, std::int64_t{width_} + 1));
    }
    std::sort(xs.begin(), xs.end());
    for (std::size_t k = 0; k + 1 < xs.size(); k += 2) {
      if (xs[k] < xs[k + 1]) spanH(y, xs[k], xs[k + 1] - 1, fill);
    }
  }
}

void DrawCanvas::fillPolygon(std::span<const Point> points, std::uint8_t fill, std::uint8_t border) {
  if (fill != kNone && !points.empty() && width_ > 0 && height_ > 0) {
    // Two sides that only go down are filled by the side walkers; any other
    // polygon (sides that turn back, level runs, repeated vertices,
    // crossings) by the even-odd rule. Points on one row have no inside.
    if (walkersCanFill(points)) {
      fillByWalkers(points, fill);
    } else {
      std::int32_t minY = points[0].y;
      std::int32_t maxY = points[0].y;
      for (const Point& p : points) {
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
      }
      if (minY != maxY) fillEvenOdd(points, fill);
    }
  }
  if (border != kNone && !points.empty()) {
    penColor_ = border;
    pen_ = points.back();
    for (const Point& p : points) lineTo(p);
  }
}
