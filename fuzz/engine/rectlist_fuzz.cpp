// Rectangle-list operations from outside, checked against pixman regions
// doing the same. The input is a sequence of five-byte steps: an operation
// byte, then left and top (signed bytes, multiplied by 256 when bit 7 of the
// operation is set, so that the ends of the int16 range are reached) and
// width and height (bytes). After every step the list must be canonical and
// hold exactly pixman's rectangles; probes must agree with pixman.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <pixman.h>

#include "engine/display/rectlist.h"
#include "testkit/rect_regions.h"

namespace {

void Check(const RectList& list, pixman_region32_t* ref) {
  if (!list.isCanonical()) std::abort();
  if (rectregions::ListRects(list) != rectregions::PixmanRects(ref)) std::abort();
}

// The same probes answered by pixman.
void Probe(const RectList& list, pixman_region32_t* ref, const ShortRect& r) {
  int expect_hit = 0;
  ShortRect expect_bounds = kShortRectEmpty;
  if (!r.isEmpty()) {
    pixman_region32_t cut;
    pixman_region32_init_rect(&cut, r.left, r.top, static_cast<unsigned>(r.width()),
                              static_cast<unsigned>(r.height()));
    pixman_region32_intersect(&cut, &cut, ref);
    if (pixman_region32_not_empty(&cut)) {
      const pixman_box32_t* e = pixman_region32_extents(&cut);
      expect_hit = 1;
      expect_bounds = ShortRect::fromEdges(e->x1, e->y1, std::int64_t{e->x2} - 1, std::int64_t{e->y2} - 1);
    }
    pixman_region32_fini(&cut);
  }
  if (list.intersects(r) != expect_hit) std::abort();
  if (!(list.coveredBounds(r) == expect_bounds)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kStep = 5;
  constexpr std::size_t kMaxSteps = 4000;
  RectList list;
  RectList other;
  pixman_region32_t ref;
  pixman_region32_init(&ref);
  pixman_region32_t other_ref;
  pixman_region32_init(&other_ref);
  for (std::size_t i = 0; i + kStep <= size && i / kStep < kMaxSteps; i += kStep) {
    const std::uint8_t op = data[i];
    const std::int64_t scale = (op & 0x80) ? 256 : 1;
    const std::int64_t left = static_cast<std::int8_t>(data[i + 1]) * scale;
    const std::int64_t top = static_cast<std::int8_t>(data[i + 2]) * scale;
    // a width or height byte of 0 gives an empty rectangle
    const ShortRect r =
        ShortRect::fromEdges(left, top, left + data[i + 3] * scale - 1, top + data[i + 4] * scale - 1);
    switch (op & 7) {
      case 0:
      case 1:
        list.add(r);
        rectregions::Apply(&ref, true, r);
        break;
      case 2:
        list.subtract(r);
        rectregions::Apply(&ref, false, r);
        break;
      case 3:
        Probe(list, &ref, r);
        break;
      case 4:
        other.add(r);
        rectregions::Apply(&other_ref, true, r);
        break;
      case 5:
        if (op & 0x40) {
          list.subtractList(other);
          pixman_region32_subtract(&ref, &ref, &other_ref);
        } else {
          list.addList(other);
          pixman_region32_union(&ref, &ref, &other_ref);
        }
        break;
      case 6: {
        // moves stay inside the range: clamping has no pixman twin
        const pixman_box32_t* e = pixman_region32_extents(&ref);
        const std::int64_t dx = static_cast<std::int8_t>(data[i + 1]);
        const std::int64_t dy = static_cast<std::int8_t>(data[i + 2]);
        if (pixman_region32_not_empty(&ref) &&
            (e->x1 + dx < -32768 || e->x2 - 1 + dx > 32767 || e->y1 + dy < -32768 || e->y2 - 1 + dy > 32767))
          break;
        list.offset({static_cast<std::int32_t>(dx), static_cast<std::int32_t>(dy)});
        pixman_region32_translate(&ref, static_cast<int>(dx), static_cast<int>(dy));
        break;
      }
      default:
        // hand the nodes over and back
        other.takeFrom(list);
        if (!list.isEmpty() || !list.isCanonical()) std::abort();
        list.takeFrom(other);
        if (!other.isEmpty()) std::abort();
        pixman_region32_clear(&other_ref);
        break;
    }
    Check(list, &ref);
    Check(other, &other_ref);
  }
  pixman_region32_fini(&ref);
  pixman_region32_fini(&other_ref);
  return 0;
}
