#include "plugins/sprites/rect_merge.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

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

// What meeting one target rectangle t does to the rectangle p being placed.
enum class Met {
  kPass,     // t stays; go on to the next one
  kErase,    // t lies inside p: it goes; go on
  kJoin,     // t goes and p, grown by it, starts again from the first
  kDropped,  // p lies inside t: nothing to add
  kSplit,    // t goes, the pieces of both went back to the source
};

[[gnu::always_inline]] inline Met Meet(IntRect& p, IntRect& t, RectQueue& source) {
  if (Inside(p, t)) return Met::kDropped;
  if (Inside(t, p)) return Met::kErase;
  if (p.left == t.left && p.right == t.right && p.top <= t.bottom && t.top <= p.bottom) {
    p.top = std::min(p.top, t.top);
    p.bottom = std::max(p.bottom, t.bottom);
    return Met::kJoin;  // the taller p may now meet rectangles already passed
  }
  if (!Overlap(p, t)) return Met::kPass;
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
    return Met::kPass;
  }
  // Split into the rows above, the shared rows and the rows below.
  const IntRect upper = p.top < t.top ? p : t;
  const IntRect lower = p.bottom > t.bottom ? p : t;
  const std::int32_t mid_top = std::max(p.top, t.top);
  const std::int32_t mid_bottom = std::min(p.bottom, t.bottom);
  if (p.bottom != t.bottom) source.push_front(IntRect{lower.left, mid_bottom, lower.right, lower.bottom});
  source.push_front(IntRect{std::min(p.left, t.left), mid_top, std::max(p.right, t.right), mid_bottom});
  if (p.top != t.top) source.push_front(IntRect{upper.left, upper.top, upper.right, mid_top});
  return Met::kSplit;
}

// The target rectangles column by column (lefts, tops, rights, bottoms),
// for a walk that tests many of them at once for the only thing most of
// them need: whether they lie near p at all (their columns overlap and their
// rows overlap or touch; every other pair passes). A rectangle that goes
// takes values that are near nothing, and the lists close up now and then.
class Columns {
 public:
  static constexpr std::size_t kBlock = 16;

  explicit Columns(const RectList& rects) {
    for (const IntRect& r : rects) Add(r);
  }

  void Add(const IntRect& r) {
    if (n_ == l_.size()) Widen();
    Put(n_++, r);
  }
  IntRect Get(std::size_t k) const { return IntRect{l_[k], t_[k], r_[k], b_[k]}; }
  void Put(std::size_t k, const IntRect& r) {
    l_[k] = r.left;
    t_[k] = r.top;
    r_[k] = r.right;
    b_[k] = r.bottom;
  }
  void Erase(std::size_t k) {
    Put(k, kGone);
    ++gone_;
  }
  std::size_t Size() const { return n_; }

  // The places from `first` on, one block of kBlock at a time, whose
  // rectangles lie near p: a bit each in the answer.
  std::uint32_t NearInBlock(std::size_t first, const IntRect& p) const {
    std::uint8_t near[kBlock];
    for (std::size_t j = 0; j < kBlock; ++j) {
      const std::size_t k = first + j;
      near[j] = static_cast<std::uint8_t>(int{l_[k] < p.right} & int{p.left < r_[k]} &
                                          int{t_[k] <= p.bottom} & int{p.top <= b_[k]});
    }
    std::uint32_t bits = 0;
    for (std::size_t j = 0; j < kBlock; ++j) bits |= std::uint32_t{near[j]} << j;
    return bits;
  }

  // Drops the places of rectangles that went, when they are many; keeps
  // the order of the others.
  void CloseUpIfSparse() {
    if (gone_ * 2 <= n_ || gone_ < kBlock) return;
    std::size_t to = 0;
    for (std::size_t k = 0; k < n_; ++k)
      if (l_[k] != kGone.left) Put(to++, Get(k));
    for (std::size_t k = to; k < n_; ++k) Put(k, kGone);
    n_ = to;
    gone_ = 0;
  }

  void TakeLive(RectList& out) const {
    out.clear();
    for (std::size_t k = 0; k < n_; ++k)
      if (l_[k] != kGone.left) out.push_back(Get(k));
  }

 private:
  // Near nothing: no column lies right of its left.
  static constexpr IntRect kGone{INT32_MAX, 0, INT32_MIN, 0};

  void Widen() {
    // Whole blocks, the places past the last rectangle near nothing.
    const std::size_t size = std::max<std::size_t>(kBlock * 4, l_.size() * 2);
    l_.resize(size, kGone.left);
    t_.resize(size, kGone.top);
    r_.resize(size, kGone.right);
    b_.resize(size, kGone.bottom);
  }

  std::vector<std::int32_t> l_, t_, r_, b_;
  std::size_t n_ = 0;
  std::size_t gone_ = 0;
};

// Below this many rectangles the plain walk is as quick.
constexpr std::size_t kPlainUpTo = 24;

}  // namespace

void MergeDirtyRectsPlain(RectQueue& source, RectList& target) {
  while (!source.empty()) {
    IntRect p = source.front();
    source.pop_front();
    if (p.IsEmpty()) continue;
    bool placed = true;  // false once p was dropped or split
    for (std::size_t i = 0; placed && i < target.size();) {
      switch (Meet(p, target[i], source)) {
        case Met::kPass:
          ++i;
          break;
        case Met::kErase:
          target.erase(target.begin() + static_cast<std::ptrdiff_t>(i));
          break;
        case Met::kJoin:
          target.erase(target.begin() + static_cast<std::ptrdiff_t>(i));
          i = 0;
          break;
        case Met::kSplit:
          target.erase(target.begin() + static_cast<std::ptrdiff_t>(i));
          placed = false;
          break;
        case Met::kDropped:
          placed = false;
          break;
      }
    }
    if (placed && !p.IsEmpty()) target.push_back(p);
  }
}

void MergeDirtyRects(RectQueue& source, RectList& target) {
  bool plain = target.size() + source.size() <= kPlainUpTo;
  for (const IntRect& t : target)
    if (t.IsEmpty()) plain = true;  // the walk's rules for those are its own
  if (plain) {
    MergeDirtyRectsPlain(source, target);
    return;
  }
  Columns cols(target);
  while (!source.empty()) {
    IntRect p = source.front();
    source.pop_front();
    if (p.IsEmpty()) continue;
    bool placed = true;
    bool again = true;
    while (placed && again) {
      again = false;
      for (std::size_t first = 0; placed && !again && first < cols.Size(); first += Columns::kBlock) {
        for (std::uint32_t bits = cols.NearInBlock(first, p); bits != 0 && placed && !again;) {
          const std::size_t k = first + static_cast<std::size_t>(std::countr_zero(bits));
          bits &= bits - 1;
          IntRect t = cols.Get(k);
          const Met met = Meet(p, t, source);
          switch (met) {
            case Met::kPass:
              cols.Put(k, t);  // t may have given up rows
              break;
            case Met::kErase:
              cols.Erase(k);
              break;
            case Met::kJoin:
              cols.Erase(k);
              again = true;
              break;
            case Met::kSplit:
              cols.Erase(k);
              placed = false;
              break;
            case Met::kDropped:
              placed = false;
              break;
          }
        }
      }
    }
    if (placed && !p.IsEmpty()) cols.Add(p);
    cols.CloseUpIfSparse();
  }
  cols.TakeLive(target);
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
