#include "plugins/sprites/rect_merge.h"

#include <algorithm>

namespace {

bool Inside(const IntRect& a, const IntRect& b) {
  return a.left >= b.left && a.right <= b.right && a.top >= b.top && a.bottom <= b.bottom;
}

bool Overlap(const IntRect& a, const IntRect& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// The narrower rectangle n, horizontally within w and vertically staggered
// with it, gives up the rows the two share.
void CutRows(IntRect& n, const IntRect& w) {
  if (n.top < w.top) {
    n.bottom = w.top;
  } else {
    n.top = w.bottom;
  }
}

}  // namespace

void MergeDirtyRects(RectQueue& source, RectList& target) {
  while (!source.empty()) {
    IntRect p = source.front();
    source.pop_front();
    if (p.IsEmpty()) continue;
    bool placed = true;  // false once p was dropped or split
    for (std::size_t i = 0; i < target.size();) {
      IntRect& t = target[i];
      if (Inside(p, t)) {
        placed = false;
        break;
      }
      if (Inside(t, p)) {
        target.erase(target.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
      if (p.left == t.left && p.right == t.right && p.top <= t.bottom && t.top <= p.bottom) {
        p.top = std::min(p.top, t.top);
        p.bottom = std::max(p.bottom, t.bottom);
        target.erase(target.begin() + static_cast<std::ptrdiff_t>(i));
        i = 0;  // the taller p may now meet rectangles already passed
        continue;
      }
      if (!Overlap(p, t)) {
        ++i;
        continue;
      }
      const bool p_spans_t = p.top <= t.top && p.bottom >= t.bottom;
      const bool t_spans_p = t.top <= p.top && t.bottom >= p.bottom;
      const bool p_within_t = p.left >= t.left && p.right <= t.right;
      const bool t_within_p = t.left >= p.left && t.right <= p.right;
      if (!p_spans_t && !t_spans_p && (p_within_t || t_within_p)) {
        if (p_within_t) {
          CutRows(p, t);
        } else {
          CutRows(t, p);
        }
        ++i;
        continue;
      }
      // Split into the rows above, the shared rows and the rows below.
      const IntRect upper = p.top < t.top ? p : t;
      const IntRect lower = p.bottom > t.bottom ? p : t;
      const std::int32_t mid_top = std::max(p.top, t.top);
      const std::int32_t mid_bottom = std::min(p.bottom, t.bottom);
      if (p.bottom != t.bottom) source.push_front(IntRect{lower.left, mid_bottom, lower.right, lower.bottom});
      source.push_front(IntRect{std::min(p.left, t.left), mid_top, std::max(p.right, t.right), mid_bottom});
      if (p.top != t.top) source.push_front(IntRect{upper.left, upper.top, upper.right, mid_top});
      target.erase(target.begin() + static_cast<std::ptrdiff_t>(i));
      placed = false;
      break;
    }
    if (placed && !p.IsEmpty()) target.push_back(p);
  }
}

void MergeDirtyRects(RectList& source, RectList& target) {
  // Taken from the top down, overlapping rectangles split into far fewer
  // pieces than in the order they were recorded.
  std::stable_sort(source.begin(), source.end(),
                   [](const IntRect& a, const IntRect& b) { return a.top < b.top; });
  RectQueue q(source.begin(), source.end());
  source.clear();
  MergeDirtyRects(q, target);
}
