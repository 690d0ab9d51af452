#include "plugins/vector/raster.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

namespace {

// Rounded coordinates stay within +-2^29, so that products of two of them
// (doubled) fit in 64 bits.
constexpr std::int64_t kCoordLimit = std::int64_t{1} << 29;
// Rows this far above the image are passed over in one step instead of row
// by row; nearer rows are stepped one add at a time.
constexpr std::int64_t kSkipSlack = 1024;
// Steps of a line before the image that are still added one by one.
constexpr std::int64_t kLineSkipLimit = std::int64_t{1} << 16;

// Stable sort by x. The active list is nearly sorted from row to row, so an
// insertion sort is the quick one; it gives up once it has moved more edges
// than a few times the list (edges that arrive right to left, or many that
// cross on one row) and a merge sort finishes, which keeps the same order.
void SortByX(ActiveEdge* a, std::size_t n) {
  const std::size_t budget = 8 * n + 64;
  std::size_t moved = 0;
  for (std::size_t i = 1; i < n; ++i) {
    if (!(a[i].x < a[i - 1].x)) continue;
    ActiveEdge e = a[i];
    std::size_t j = i;
    while (j > 0 && e.x < a[j - 1].x) {
      a[j] = a[j - 1];
      --j;
    }
    a[j] = e;
    moved += i - j;
    if (moved > budget) {
      std::stable_sort(a, a + n, [](const ActiveEdge& p, const ActiveEdge& q) { return p.x < q.x; });
      return;
    }
  }
}

// Moves `count` edges of the list from `from` to `to`, every field.
void MoveEdges(ActiveEdges& a, std::size_t to, std::size_t from, std::size_t count) {
  if (count == 0 || to == from) return;
  std::memmove(a.x.data() + to, a.x.data() + from, count * sizeof(float));
  std::memmove(a.x_step.data() + to, a.x_step.data() + from, count * sizeof(float));
  std::memmove(a.end_row.data() + to, a.end_row.data() + from, count * sizeof(std::int32_t));
  std::memmove(a.shape.data() + to, a.shape.data() + from, count * sizeof(std::uint32_t));
}

// The active list sorted by x, stable, in place as SortByX sorts (an
// insertion sort that gives up after as many moves and hands the list, as
// whole edges, to a merge sort). The first `sorted` edges are known to be
// in order already: the sort looks from the last of them on.
void SortListByX(EdgeTable& table, bool plain, std::size_t sorted = 0) {
  ActiveEdges& a = table.active;
  const std::size_t n = a.size();
  const std::size_t budget = plain ? std::numeric_limits<std::size_t>::max() : 8 * n + 64;
  std::size_t moved = 0;
  float* xs = a.x.data();
  for (std::size_t i = std::max<std::size_t>(sorted, 1); i < n; ++i) {
    if (!(xs[i] < xs[i - 1])) continue;
    const ActiveEdge e = a.At(i);
    std::size_t j = i;
    while (j > 0 && e.x < xs[j - 1]) --j;
    MoveEdges(a, j + 1, j, i - j);
    a.Set(j, e);
    moved += i - j;
    if (moved > budget) {
      std::vector<ActiveEdge>& m = table.merged;
      m.resize(n);
      for (std::size_t k = 0; k < n; ++k) m[k] = a.At(k);
      std::stable_sort(m.begin(), m.end(),
                       [](const ActiveEdge& p, const ActiveEdge& q) { return p.x < q.x; });
      for (std::size_t k = 0; k < n; ++k) a.Set(k, m[k]);
      return;
    }
  }
}

// The active list in x order, stable, with the edges a row adds merged in
// (ties from the list first), the same order as appending them and sorting
// the whole. The list's first `sorted` edges are known to be in order.
void SortActive(EdgeTable& table, std::size_t sorted) {
  ActiveEdges& a = table.active;
  std::vector<ActiveEdge>& added = table.added;
  if (table.plain) {
    const std::size_t n = a.size();
    a.resize(n + added.size());
    for (std::size_t j = 0; j < added.size(); ++j) a.Set(n + j, added[j]);
    if (!(sorted >= n && added.empty())) SortListByX(table, true);
    return;
  }
  if (sorted < a.size()) SortListByX(table, false, sorted);
  const std::size_t n = a.size(), k = added.size();
  if (k == 0) return;
  SortByX(added.data(), k);
  a.resize(n + k);
  // The edges a row adds are few beside the list: from the last, each
  // finds its place among the list's edges by a binary search (after any
  // of equal x), and the list's edges beyond it move up in one block.
  std::size_t end = n;  // the list's edges not yet in their places
  std::size_t free = n + k;
  for (std::size_t j = k; j-- > 0;) {
    const ActiveEdge& e = added[j];
    const std::size_t at = static_cast<std::size_t>(
        std::upper_bound(a.x.begin(), a.x.begin() + static_cast<std::ptrdiff_t>(end), e.x) - a.x.begin());
    free -= end - at;
    MoveEdges(a, free, at, end - at);
    a.Set(--free, e);
    end = at;
  }
}

// Takes the edges at the given places (in ascending order) out of the list,
// the others keeping their order: the edges between two of them move down
// in one block.
void DropEdges(ActiveEdges& a, const std::vector<std::uint32_t>& gone) {
  if (gone.empty()) return;
  const std::size_t n = a.size();
  std::size_t to = gone[0];
  for (std::size_t j = 0; j < gone.size(); ++j) {
    const std::size_t from = gone[j] + std::size_t{1};
    const std::size_t till = j + 1 < gone.size() ? gone[j + 1] : n;
    MoveEdges(a, to, from, till - from);
    to += till - from;
  }
  a.resize(to);
}

// The shapes inside at the current x of a row, for scans with shapes of
// several numbers: one bit per number (ranked in ascending order) with the
// shape that set it, and above the bits a level of summary words, one bit
// per nonzero word below, up to a single word. The lowest rank inside is
// kept as ranks come and go: one that comes in below it takes its place,
// and when it leaves the next is the lowest bit above it in its word, or
// else is found from the levels in one step per level.
constexpr std::uint32_t kNoShape = ~std::uint32_t{0};

class NumberSet {
 public:
  explicit NumberSet(std::size_t ranks) : none_(ranks), lowest_(ranks) {
    std::size_t words = ranks;
    do {
      words = (words + 63) / 64;
      levels_.emplace_back(words, 0);
    } while (words > 1);
    shapes_.resize(ranks + 1, kNoShape);  // the last for no rank inside
  }
  bool Empty() const { return lowest_ == none_; }
  // Takes every rank out.
  void Clear() {
    for (auto& level : levels_) std::fill(level.begin(), level.end(), 0);
    held_ = kNone;
    lowest_ = none_;
  }
  // Every rank stands for the shape of the same index, for Toggle<true>.
  void OwnRanks() {
    for (std::size_t r = 0; r < none_; ++r) shapes_[r] = static_cast<std::uint32_t>(r);
  }
  // Takes the rank out when it is in, else puts the shape in under it.
  // Consecutive changes mostly fall in one word of bits: that word is held
  // apart and written back (with the levels above) when another is needed.
  // With `kOwnRanks` every shape is its own rank (set up by OwnRanks), and
  // the shape need not be stored.
  template <bool kOwnRanks = false>
  void Toggle(std::uint32_t rank, std::uint32_t shape) {
    const std::size_t at = rank >> 6;
    if (at != held_) {
      WriteBack();
      held_ = at;
      word_ = levels_[0][at];
      held_was_empty_ = word_ == 0;
    }
    const std::uint64_t bit = std::uint64_t{1} << (rank & 63);
    word_ ^= bit;
    if (word_ & bit) {
      if constexpr (!kOwnRanks) shapes_[rank] = shape;
      lowest_ = std::min<std::size_t>(lowest_, rank);
    } else {
      if (rank == lowest_) {
        // No rank inside lies below the one that left.
        const std::uint64_t above = word_ & ~(bit | (bit - 1));
        lowest_ = above != 0 ? (at << 6) | static_cast<std::size_t>(std::countr_zero(above)) : Lowest();
      }
    }
  }
  // The shape of the lowest number inside, or kNoShape. With `kOwnRanks`
  // (see Toggle) that is the lowest rank itself, without a look-up.
  template <bool kOwnRanks = false>
  std::uint32_t First() const {
    if constexpr (kOwnRanks)
      return lowest_ == none_ ? kNoShape : static_cast<std::uint32_t>(lowest_);
    else
      return shapes_[lowest_];
  }

 private:
  static constexpr std::size_t kNone = ~std::size_t{0};
  std::size_t Lowest() {
    WriteBack();
    if (levels_.back()[0] == 0) return none_;
    std::size_t i = 0;
    for (auto level = levels_.rbegin(); level != levels_.rend(); ++level)
      i = i * 64 + static_cast<std::size_t>(std::countr_zero((*level)[i]));
    return i;
  }
  void WriteBack() {
    if (held_ == kNone) return;
    levels_[0][held_] = word_;
    // A word that changed between empty and not changes its bit above,
    // and so on up.
    if (held_was_empty_ != (word_ == 0)) {
      std::size_t i = held_;
      for (std::size_t l = 1; l < levels_.size(); ++l) {
        std::uint64_t& word = levels_[l][i >> 6];
        const bool was_empty = word == 0;
        word ^= std::uint64_t{1} << (i & 63);
        if (was_empty == (word == 0)) break;
        i >>= 6;
      }
    }
    held_ = kNone;
  }

  std::vector<std::vector<std::uint64_t>> levels_;  // bits of the ranks first
  std::vector<std::uint32_t> shapes_;
  std::size_t held_ = kNone;  // the word of bits held apart, if any
  std::uint64_t word_ = 0;
  bool held_was_empty_ = false;
  std::size_t none_;    // the rank past the last: no rank inside
  std::size_t lowest_;  // the lowest rank inside, or none_
};

// The rank of every shape of a scan by number (equal numbers share a rank),
// or nothing when a number is not a number, which has no place in that
// order.
std::vector<std::uint32_t> RankShapes(const std::vector<const VectorShape*>& shapes) {
  for (const VectorShape* s : shapes)
    if (std::isnan(s->number)) return {};
  // Shapes in the order of rising numbers (as a drawing's shapes come once
  // sorted) are ranked by their index, without a sort.
  std::size_t rising = 1;
  while (rising < shapes.size() && shapes[rising - 1]->number < shapes[rising]->number) ++rising;
  if (rising >= shapes.size()) {
    std::vector<std::uint32_t> rank_of(shapes.size());
    for (std::size_t i = 0; i < shapes.size(); ++i) rank_of[i] = static_cast<std::uint32_t>(i);
    return rank_of;
  }
  std::vector<std::uint32_t> by_number(shapes.size());
  for (std::size_t i = 0; i < shapes.size(); ++i) by_number[i] = static_cast<std::uint32_t>(i);
  std::sort(by_number.begin(), by_number.end(),
            [&](std::uint32_t a, std::uint32_t b) { return shapes[a]->number < shapes[b]->number; });
  std::vector<std::uint32_t> rank_of(shapes.size());
  std::uint32_t rank = 0;
  for (std::size_t k = 0; k < by_number.size(); ++k) {
    const std::uint32_t i = by_number[k];
    if (k > 0 && shapes[by_number[k - 1]]->number < shapes[i]->number) ++rank;
    rank_of[i] = rank;
  }
  return rank_of;
}

// RoundCoord of an active edge's x, which is never not a number (it starts
// at a rounded x and adds a finite step): the limits taken without branches.
inline std::int64_t RoundActiveX(float x) {
  const float t =
      std::min(std::max(x + 0.5f, -static_cast<float>(kCoordLimit)), static_cast<float>(kCoordLimit));
  const auto i = static_cast<std::int64_t>(t);
  return static_cast<float>(i) > t ? i - 1 : i;
}

// Rounds every active edge's x into rx (as RoundActiveX), then steps
// every edge to the next row, `next_row`: x plus its step. The places of
// the edges that end there are noted in `gone` (they leave the list after
// the row's walk). Tells in `sorted` how many of the stepped list's first
// edges are still in x order (up to the first whose x is below the one
// before it; all of them when none is), which sorting would not change. Four edges at a time where the vector
// unit allows, with the same single-precision adds and the same rounding.
void RoundAndStep(ActiveEdges& active, std::int32_t next_row, std::vector<std::int32_t>& rx,
                  std::vector<std::uint32_t>& gone, std::size_t& sorted) {
  const std::size_t n = active.size();
  if (rx.size() < n) rx.resize(n);
  gone.clear();
  float* xs = active.x.data();
  const float* steps = active.x_step.data();
  const std::int32_t* ends = active.end_row.data();
  std::int32_t* out = rx.data();
  std::size_t i = 0;
  float last = -std::numeric_limits<float>::infinity();
#if defined(__SSE2__)
  const __m128 half = _mm_set1_ps(0.5f);
  const __m128 lo = _mm_set1_ps(-static_cast<float>(kCoordLimit)),
               hi = _mm_set1_ps(static_cast<float>(kCoordLimit));
  const __m128i row = _mm_set1_epi32(next_row);
  __m128 before = _mm_set1_ps(last);
  sorted = n;
  for (; i + 4 <= n; i += 4) {
    __m128 x = _mm_loadu_ps(xs + i);
    const __m128 t = _mm_min_ps(_mm_max_ps(_mm_add_ps(x, half), lo), hi);
    const __m128i whole = _mm_cvttps_epi32(t);
    const __m128i above = _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(whole), t));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_add_epi32(whole, above));
    x = _mm_add_ps(x, _mm_loadu_ps(steps + i));
    _mm_storeu_ps(xs + i, x);
    // Each x beside the one before it: the last of the previous four, then
    // this four's first three.
    const __m128 prev = _mm_move_ss(_mm_shuffle_ps(x, x, _MM_SHUFFLE(2, 1, 0, 0)), before);
    if (const int bad = _mm_movemask_ps(_mm_cmplt_ps(x, prev)); bad != 0 && sorted == n)
      sorted = i + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(bad)));
    before = _mm_shuffle_ps(x, x, _MM_SHUFFLE(3, 3, 3, 3));
    const __m128i ended = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ends + i)), row);
    for (int mask = _mm_movemask_ps(_mm_castsi128_ps(ended)); mask != 0; mask &= mask - 1)
      gone.push_back(static_cast<std::uint32_t>(i) +
                     static_cast<std::uint32_t>(std::countr_zero(static_cast<unsigned>(mask))));
  }
  last = _mm_cvtss_f32(before);
#else
  sorted = n;
#endif
  for (; i < n; ++i) {
    out[i] = static_cast<std::int32_t>(RoundActiveX(xs[i]));
    xs[i] += steps[i];
    if (xs[i] < last && sorted == n) sorted = i;
    last = xs[i];
    if (ends[i] == next_row) gone.push_back(static_cast<std::uint32_t>(i));
  }
}

// What a walk needs of a shape to fill its runs: its colour or, for a
// pattern, the shape.
struct ShapeFill {
  std::uint32_t colour = 0;
  const VectorShape* pattern = nullptr;
};

// FillSpans on a row known to lie in the image: a solid run is stored
// here, without a call; a pattern goes through FillSpans.
inline void FillRun(const RasterTarget& image, std::int64_t y, std::int64_t from, std::int64_t to,
                    const ShapeFill& fill) {
  if (fill.pattern) {
    FillSpans(image, y, from, to, *fill.pattern);
    return;
  }
  from = std::max<std::int64_t>(from, 0);
  to = std::min<std::int64_t>(to, image.width);
  std::uint32_t* row = image.Row(y);
  for (std::int64_t x = from; x < to; ++x) row[x] = fill.colour;
}

// FillRun out of line, for a walk whose runs are mostly empty (many edges
// a pixel): the walk keeps its registers, and the call is rare.
[[gnu::noinline]] void FillRunApart(const RasterTarget& image, std::int64_t y, std::int64_t from,
                                    std::int64_t to, const ShapeFill& fill) {
  FillRun(image, y, from, to, fill);
}

bool Inside(std::int64_t x, std::int64_t y, const RasterTarget& t) {
  return x >= 0 && y >= 0 && x < t.width && y < t.height;
}

// Clips the rounded line (x0, y0) - (x1, y1) against the image's four sides,
// each a corner plus t times a side vector. False when nothing is drawn.
bool ClipLine(std::int64_t& x0, std::int64_t& y0, std::int64_t& x1, std::int64_t& y1, const RasterTarget& t) {
  const float w1 = static_cast<float>(t.width - 1), h1 = static_cast<float>(t.height - 1);
  struct Side {
    float cx, cy, sx, sy;
  };
  const Side sides[4] = {
      {0, 0, 0, h1},     // left
      {w1, 0, -w1, 0},   // top
      {w1, h1, 0, -h1},  // right
      {0, h1, w1, 0},    // bottom
  };
  float ax = static_cast<float>(x0), ay = static_cast<float>(y0);
  float bx = static_cast<float>(x1), by = static_cast<float>(y1);
  int before = 0, after = 0;
  bool replaced = false;
  for (int k = 0; k < 4; ++k) {
    const Side& s = sides[k];
    const float dx = bx - ax, dy = by - ay;
    const float cross = s.sx * dy - s.sy * dx;
    if (std::fabs(cross) < 0.00001f) continue;
    // A + u d = C + t S, with e = C - A: u = (e x S) / (d x S), t = (e x d) / (d x S).
    const float ex = s.cx - ax, ey = s.cy - ay;
    const float den = -cross;
    const float u = (ex * s.sy - ey * s.sx) / den;
    const float tt = (ex * dy - ey * dx) / den;
    if (!(tt >= 0 && tt < 1)) continue;
    if (u < 0) {
      ++before;
    } else if (u > 1) {
      ++after;
    } else {
      const float px = ax + u * dx, py = ay + u * dy;
      bool at_start;
      switch (k) {
        case 0:
          at_start = bx > ax;
          break;
        case 1:
          at_start = by > ay;
          break;
        case 2:
          at_start = !(bx > ax);
          break;
        default:
          at_start = !(by > ay);
          break;
      }
      if (at_start) {
        ax = px;
        ay = py;
      } else {
        bx = px;
        by = py;
      }
      replaced = true;
    }
  }
  if (replaced) {
    x0 = RoundCoord(ax);
    y0 = RoundCoord(ay);
    x1 = RoundCoord(bx);
    y1 = RoundCoord(by);
    return true;
  }
  return before > 0 && after > 0;
}

}  // namespace

std::int64_t RoundCoord(float v) {
  // floor(t) without a library call: within the limits t converts exactly
  // by truncation, which rounds a negative fraction up, taken back one.
  const float t = v + 0.5f;
  if (!(t == t)) return 0;
  if (t >= static_cast<float>(kCoordLimit)) return kCoordLimit;
  if (t <= -static_cast<float>(kCoordLimit)) return -kCoordLimit;
  const auto i = static_cast<std::int64_t>(t);
  return static_cast<float>(i) > t ? i - 1 : i;
}

void InitEdge(Edge& e, PathPoint p, PathPoint q, const VectorShape* shape) {
  const bool p_top = !(q.y < p.y);  // equal y: the first point is the top
  const PathPoint top = p_top ? p : q, bottom = p_top ? q : p;
  e.top_y = top.y;
  e.shape = shape;
  const std::int64_t row_y = RoundCoord(top.y);
  e.row_y = static_cast<std::int32_t>(row_y);
  e.rows = static_cast<std::int32_t>(RoundCoord(bottom.y) - row_y);
  e.x = 0;
  e.x_step = 0;
  if (e.rows > 0) {
    const std::int64_t tx = RoundCoord(top.x), bx = RoundCoord(bottom.x);
    e.x = static_cast<float>(tx);
    e.x_step = static_cast<float>(bx - tx) / static_cast<float>(e.rows);
  }
}

void BuildEdges(EdgeTable& table, const VectorShape& shape) {
  const FlatList& flat = shape.flat;
  // Room for the shape's edges at once, growing at least twofold.
  std::vector<Edge>& pending = table.pending;
  const std::size_t need = pending.size() + flat.Points().size() + 1;
  if (need > pending.capacity()) pending.reserve(std::max(need, 2 * pending.capacity()));
  for (std::size_t i = 0; i < flat.PieceCount(); ++i) {
    const auto piece = flat.Piece(i);
    for (std::size_t k = 0; k + 1 < piece.size(); ++k) {
      Edge e;
      InitEdge(e, piece[k], piece[k + 1], &shape);
      if (e.rows > 0) table.pending.push_back(e);  // a level edge fills no row
    }
  }
  if ((shape.flags & kShapeClosed) && !flat.Empty()) {
    const PathPoint first = flat.Points().front(), last = flat.Points().back();
    if (first.x != last.x || first.y != last.y) {
      Edge e;
      InitEdge(e, first, last, &shape);
      if (e.rows > 0) table.pending.push_back(e);
    }
  }
}

void FillSpans(const RasterTarget& image, std::int64_t y, std::int64_t from, std::int64_t to,
               const VectorShape& shape) {
  if (y < 0 || y >= image.height) return;
  from = std::max<std::int64_t>(from, 0);
  to = std::min<std::int64_t>(to, image.width);
  if (from >= to) return;
  std::uint32_t* row = image.Row(y);
  const auto& fill = shape.fill_style;
  // The tile side comes from the pattern's own entries, so that a count
  // that is not a square never reads past them; no pattern fills plain.
  std::size_t side = 0;
  if (shape.flags & kShapeFillPattern) {
    const std::size_t count = fill.size() - 1;
    while ((side + 1) * (side + 1) <= count) ++side;
  }
  if (side == 0) {
    std::fill(row + from, row + to, fill[0]);
    return;
  }
  const std::uint32_t* tile_row = fill.data() + 1 + (static_cast<std::size_t>(y) % side) * side;
  std::size_t col = static_cast<std::size_t>(from) % side;
  for (std::int64_t x = from; x < to; ++x) {
    row[x] = tile_row[col];
    if (++col == side) col = 0;
  }
}

void ScanFill(EdgeTable& table, const RasterTarget& image) {
  auto& pending = table.pending;
  auto& active = table.active;
  auto& shapes = table.shapes;
  active.resize(0);
  std::erase_if(pending, [](const Edge& e) { return e.rows < 1; });
  // Room for every edge at once: the list never grows by copies.
  active.reserve(pending.size());
  // Every shape's edges were added together: each run of them gets the
  // shape's index, which is all an active edge keeps of it.
  shapes.clear();
  for (Edge& e : pending) {
    if (shapes.empty() || shapes.back() != e.shape) shapes.push_back(e.shape);
    e.shape_index = static_cast<std::uint32_t>(shapes.size() - 1);
  }
  std::stable_sort(pending.begin(), pending.end(),
                   [](const Edge& a, const Edge& b) { return a.top_y < b.top_y; });
  if (pending.empty()) return;

  // With one number on every edge the shapes inside are none or one: the
  // one whose edge came last, as the list of them would have it.
  const float number = shapes[0]->number;
  const bool one_number =
      !table.plain &&
      std::all_of(shapes.begin(), shapes.end(), [&](const VectorShape* s) { return s->number == number; });

  // Shapes of several numbers, none of which is not a number: the shapes
  // inside are kept by rank; otherwise in a list by number.
  const std::vector<std::uint32_t> rank_of =
      one_number || table.plain ? std::vector<std::uint32_t>{} : RankShapes(shapes);
  const std::size_t ranks = rank_of.empty() ? 0 : *std::max_element(rank_of.begin(), rank_of.end()) + 1;
  NumberSet by_rank(ranks);
  // Shapes are mostly given in the order of their numbers, each its own:
  // then the rank of a shape is its index.
  bool own_ranks = true;
  for (std::size_t i = 0; i < rank_of.size() && own_ranks; ++i) own_ranks = rank_of[i] == i;
  if (own_ranks) by_rank.OwnRanks();
  std::vector<ShapeFill> fills(shapes.size());
  // The colours apart, for walks of scans with no pattern.
  std::vector<std::uint32_t> colours(shapes.size());
  bool solid = true;
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    const VectorShape& s = *shapes[i];
    if (s.flags & kShapeFillPattern) {
      fills[i].pattern = &s;
      solid = false;
    } else {
      fills[i].colour = colours[i] = s.fill_style[0];
    }
  }

  std::size_t next = 0;
  std::int64_t y = pending[0].row_y;
  std::vector<const VectorShape*> set;  // shapes inside at the current x, by number
  std::vector<std::int32_t> rx;         // the active edges' rounded x on the current row
  rx.reserve(pending.size());
  std::vector<std::uint32_t> gone;  // the places of the edges that end on it
  for (;;) {
    // Spans of this row from the edges' rounded x; every edge is stepped
    // to the next row first, and those that end leave the list after.
    std::size_t sorted = 0;
    const std::size_t n = active.size();
    RoundAndStep(active, static_cast<std::int32_t>(y + 1), rx, gone, sorted);
    const std::uint32_t* const edge_shape = active.shape.data();
    const bool visible = y >= 0 && y < image.height && n > 0;
    if (visible && one_number) {
      // Inside from every even edge to the odd one after it, in the shape
      // of the even one; an odd edge left over opens a run nothing closes.
      // Runs of one shape that meet are filled as one.
      std::int64_t run_from = 0, run_to = 0;
      std::uint32_t run_shape = kNoShape;
      for (std::size_t i = 1; i < n; i += 2) {
        const std::int64_t from = rx[i - 1];
        if (!(rx[i] > from)) continue;
        const std::int64_t to = i + 1 == n ? rx[i] + 1 : rx[i];
        const std::uint32_t shape = edge_shape[i - 1];
        if (shape == run_shape && from == run_to) {
          run_to = to;
          continue;
        }
        if (run_shape != kNoShape) FillRun(image, y, run_from, run_to, fills[run_shape]);
        run_from = from;
        run_to = to;
        run_shape = shape;
      }
      if (run_shape != kNoShape) FillRun(image, y, run_from, run_to, fills[run_shape]);
    } else if (visible && ranks > 0) {
      std::uint32_t* row = image.Row(y);
      // With `all_solid` no shape of the scan has a pattern.
      auto walk = [&](auto own_ranks, auto all_solid) {
        std::int32_t prev = 0;
        for (std::size_t i = 0; i < n; ++i) {
          const std::int32_t x = rx[i];
          if (x > prev) {
            if (const std::uint32_t first = by_rank.First<own_ranks>(); first != kNoShape) {
              const std::int32_t to = i + 1 == n ? x + 1 : x;
              // Where shapes crowd most runs are one pixel: stored here.
              if (to - prev == 1 && (all_solid || !fills[first].pattern) && prev >= 0 && prev < image.width)
                row[prev] = all_solid ? colours[first] : fills[first].colour;
              else
                FillRunApart(image, y, prev, to, fills[first]);
            }
          }
          const std::uint32_t shape = edge_shape[i];
          if constexpr (own_ranks)
            by_rank.Toggle<true>(shape, shape);
          else
            by_rank.Toggle(rank_of[shape], shape);
          prev = x;
        }
      };
      if (own_ranks && solid)
        walk(std::true_type{}, std::true_type{});
      else if (own_ranks)
        walk(std::true_type{}, std::false_type{});
      else if (solid)
        walk(std::false_type{}, std::true_type{});
      else
        walk(std::false_type{}, std::false_type{});
      // An open outline may leave its shape inside at the row's end.
      if (!by_rank.Empty()) by_rank.Clear();
    } else if (visible) {
      set.clear();
      std::int64_t prev = 0;
      for (std::size_t i = 0; i < n; ++i) {
        const VectorShape* shape = shapes[edge_shape[i]];
        const std::int64_t x = rx[i];
        if (x > prev && !set.empty()) FillSpans(image, y, prev, i + 1 == n ? x + 1 : x, *set[0]);
        auto same = std::find_if(set.begin(), set.end(),
                                 [&](const VectorShape* s) { return s->number == shape->number; });
        if (same != set.end()) {
          set.erase(same);
        } else {
          auto at = std::find_if(set.begin(), set.end(),
                                 [&](const VectorShape* s) { return shape->number < s->number; });
          set.insert(at, shape);
        }
        prev = x;
      }
    }
    DropEdges(active, gone);
    // The edges in order before the first out of it, less those dropped.
    sorted -= static_cast<std::size_t>(std::lower_bound(gone.begin(), gone.end(), sorted) - gone.begin());
    // Next row.
    if (active.empty() && next < pending.size())
      y = pending[next].row_y;
    else
      ++y;
    if (y >= image.height) break;  // nothing below the image is written
    if (y < -kSkipSlack) {
      std::int64_t k = -kSkipSlack - y;
      if (next < pending.size()) k = std::min(k, pending[next].row_y - y);
      if (k > 0) {
        std::size_t keep = 0;
        for (std::size_t i = 0; i < active.size(); ++i) {
          ActiveEdge e = active.At(i);
          if (e.end_row - y > k) {
            e.x += e.x_step * static_cast<float>(k);
            active.Set(keep++, e);
          }
        }
        active.resize(keep);
        y += k;
        sorted = 0;  // stepped by a product, not by the adds compared
      }
    }
    table.added.clear();
    for (; next < pending.size() && pending[next].row_y == y; ++next) {
      const Edge& e = pending[next];
      table.added.push_back({e.x, e.x_step, static_cast<std::int32_t>(y + e.rows), e.shape_index});
    }
    SortActive(table, sorted);
    if (active.empty()) {
      if (next >= pending.size()) break;
      // Every edge that crossed the skipped rows ended there: go on at the next one.
      continue;
    }
  }
  pending.clear();
  active.resize(0);
}

void DrawLine(const RasterTarget& image, PathPoint p, PathPoint q, const VectorShape& shape,
              std::int32_t& pattern_pos) {
  std::int64_t x0 = RoundCoord(p.x), y0 = RoundCoord(p.y), x1 = RoundCoord(q.x), y1 = RoundCoord(q.y);
  if (!(Inside(x0, y0, image) && Inside(x1, y1, image)) && !ClipLine(x0, y0, x1, y1, image)) return;

  const auto& style = shape.line_style;
  const auto n = static_cast<std::int64_t>(style.size());
  if (pattern_pos >= n) pattern_pos = 1;
  const bool stroked = (shape.flags & kShapeStroked) != 0;
  const bool patterned = (shape.flags & kShapeLinePattern) != 0;
  if (!stroked || (patterned && n <= 1)) return;

  const std::int64_t dx = x1 - x0, dy = y1 - y0;
  const bool along_x = std::llabs(dx) > std::llabs(dy);
  const std::int64_t steps = along_x ? std::llabs(dx) : std::llabs(dy);
  if (steps == 0) return;
  // A DDA: the major axis moves one pixel a step, the minor one adds
  // d / steps each step and each pixel takes floor(v + 1/2) of it.
  const std::int64_t m0 = along_x ? x0 : y0, n0 = along_x ? y0 : x0;
  const std::int64_t dm = along_x ? dx : dy, dn = along_x ? dy : dx;
  const std::int64_t sm = dm > 0 ? 1 : -1;
  const std::int64_t m_size = along_x ? image.width : image.height;
  const std::int64_t n_size = along_x ? image.height : image.width;
  // Steps whose major coordinate lies in the image.
  std::int64_t lo, hi;
  if (sm > 0) {
    lo = std::max<std::int64_t>(0, -m0);
    hi = std::min<std::int64_t>(steps - 1, m_size - 1 - m0);
  } else {
    lo = std::max<std::int64_t>(0, m0 - (m_size - 1));
    hi = std::min<std::int64_t>(steps - 1, m0);
  }
  const float inc = static_cast<float>(dn) / static_cast<float>(steps);
  float v = static_cast<float>(n0);
  std::int64_t i = 0;
  // Steps before the image are added one at a time as far as a line can
  // sensibly reach; a line that starts further out (only one that clipping
  // let through unshortened) jumps there at once.
  if (lo > kLineSkipLimit) {
    v += inc * static_cast<float>(lo);
    i = lo;
  }
  for (; i < lo; ++i) v += inc;
  const std::int64_t period = n - 1;  // pattern entries
  const std::int64_t pos0 = pattern_pos - 1;
  for (; i <= hi; ++i, v += inc) {
    const std::int64_t mc = m0 + sm * i;
    const std::int64_t nc = RoundCoord(v);
    if (nc < 0 || nc >= n_size) continue;
    const std::int64_t x = along_x ? mc : nc, y = along_x ? nc : mc;
    image.Row(y)[x] = patterned ? style[static_cast<std::size_t>(1 + (pos0 + i) % period)] : style[0];
  }
  if (patterned) pattern_pos = static_cast<std::int32_t>(1 + (pos0 + steps) % period);
}

void StrokeShape(const RasterTarget& image, const VectorShape& shape, std::int32_t& pattern_pos) {
  if (!(shape.flags & (kShapeStroked | kShapeLinePattern))) return;
  const FlatList& flat = shape.flat;
  for (std::size_t i = 0; i < flat.PieceCount(); ++i) {
    const auto piece = flat.Piece(i);
    for (std::size_t k = 0; k + 1 < piece.size(); ++k)
      DrawLine(image, piece[k], piece[k + 1], shape, pattern_pos);
  }
  if ((shape.flags & kShapeClosed) && !flat.Empty()) {
    const PathPoint first = flat.Points().front(), last = flat.Points().back();
    if (first.x != last.x || first.y != last.y) DrawLine(image, first, last, shape, pattern_pos);
  }
}

bool FlatListsFinite(const std::vector<std::unique_ptr<VectorShape>>& shapes) {
  for (const auto& s : shapes)
    for (const PathPoint& p : s->flat.Points())
      if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
  return true;
}

void PrepareShapes(std::vector<std::unique_ptr<VectorShape>>& shapes) {
  // By number; numbers that are not a number go last, so the order is total.
  std::stable_sort(shapes.begin(), shapes.end(), [](const auto& a, const auto& b) {
    const bool an = std::isnan(a->number), bn = std::isnan(b->number);
    if (an || bn) return !an && bn;
    return a->number < b->number;
  });
  for (auto& s : shapes) BuildFlatList(s->path, s->tolerance, s->flat);
}

void RasteriseShapes(const RasterTarget& image, const std::vector<std::unique_ptr<VectorShape>>& shapes,
                     bool shape_by_shape, std::int32_t& pattern_pos) {
  EdgeTable table;
  if (shape_by_shape) {
    for (const auto& s : shapes) {
      if (s->flags & kShapeFilled) {
        BuildEdges(table, *s);
        ScanFill(table, image);
      }
      StrokeShape(image, *s, pattern_pos);
    }
    return;
  }
  std::size_t points = 0;
  for (const auto& s : shapes)
    if (s->flags & kShapeFilled) points += s->flat.Points().size() + 1;
  table.pending.reserve(points);
  for (const auto& s : shapes)
    if (s->flags & kShapeFilled) BuildEdges(table, *s);
  ScanFill(table, image);
  for (const auto& s : shapes) StrokeShape(image, *s, pattern_pos);
}
