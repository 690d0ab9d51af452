// Polygon vertex lists of any size and any coordinates: filled, outlined
// and hit-tested on a small canvas, every write must stay inside it and
// every walk must end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/scene/drawcanvas.h"
#include "engine/scene/shapes.h"

namespace {

std::int32_t Word(const std::uint8_t* p) {
  std::uint32_t v = 0;
  std::memcpy(&v, p, 4);
  return static_cast<std::int32_t>(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  // First bytes: the canvas's size (1 to 64 each way) and the origin's
  // shift; then the vertices as pairs of int32. A small first byte keeps
  // coordinates small, so that the walkers meet real shapes as often as
  // extreme ones.
  const int w = 1 + data[0] % 64;
  const int h = 1 + data[1] % 64;
  const bool small = (data[2] & 1) != 0;
  const Point origin{static_cast<std::int8_t>(data[3]), static_cast<std::int8_t>(data[2] >> 1)};
  std::vector<Point> points;
  for (std::size_t at = 4; at + 8 <= size && points.size() < 4096; at += 8) {
    Point p{Word(data + at), Word(data + at + 4)};
    if (small) p = {p.x % 80, p.y % 80};
    points.push_back(p);
  }
  RefPtr<DrawCanvas> canvas(new DrawCanvas(PictPoint{w, h}, nullptr));
  canvas->setOrigin(origin);
  canvas->fillPolygon(points, 1, 2);
  canvas->fillPolygon(points, 3, DrawCanvas::kNone);
  if (!points.empty()) canvas->line(points.front(), points.back(), 4);
  // The canvas's own pixels only (an out-of-bounds write is caught by the
  // sanitizer); every pixel is one of the colours drawn or transparent.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const std::uint8_t v = canvas->pixelAt(x, y);
      if (v != DrawCanvas::kNone && (v < 1 || v > 4)) std::abort();
    }
  if (!points.empty()) {
    RefPtr<PolygonShape> shape(new PolygonShape());
    shape->setVertices(points);
    (void)shape->containsPoint(points.size() > 1 ? points[1] : Point{});
  }
  return 0;
}
