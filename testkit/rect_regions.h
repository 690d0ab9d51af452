// Rectangle lists beside pixman regions: the rectangles of each in list
// order, and one add or subtract applied to a pixman region the way the
// list does it (edges included). Header only, so that tests, fuzz targets
// and benchmarks link pixman themselves (libpixman-1-dev).
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include <pixman.h>

#include "engine/display/rectlist.h"

// Readable rectangles in test failures.
inline void PrintTo(const ShortRect& r, std::ostream* out) {
  *out << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}

namespace rectregions {

inline std::vector<ShortRect> ListRects(const RectList& list) { return {list.begin(), list.end()}; }

inline std::vector<ShortRect> PixmanRects(pixman_region32_t* region) {
  int n = 0;
  const pixman_box32_t* boxes = pixman_region32_rectangles(region, &n);
  std::vector<ShortRect> out;
  for (int i = 0; i < n; ++i) {
    out.push_back(ShortRect::fromEdges(boxes[i].x1, boxes[i].y1, std::int64_t{boxes[i].x2} - 1,
                                       std::int64_t{boxes[i].y2} - 1));
  }
  return out;
}

// Adds or subtracts the rectangle's pixels (nothing when it is empty).
inline void Apply(pixman_region32_t* region, bool add, const ShortRect& r) {
  if (r.isEmpty()) return;
  if (add) {
    pixman_region32_union_rect(region, region, r.left, r.top, static_cast<unsigned>(r.width()),
                               static_cast<unsigned>(r.height()));
    return;
  }
  pixman_region32_t cut;
  pixman_region32_init_rect(&cut, r.left, r.top, static_cast<unsigned>(r.width()),
                            static_cast<unsigned>(r.height()));
  pixman_region32_subtract(region, region, &cut);
  pixman_region32_fini(&cut);
}

}  // namespace rectregions
