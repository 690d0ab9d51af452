/*
 * Flattens path segments into runs of straight pieces, and transforms and copies paths.
 * BuildFlatList asks each segment to flatten itself; a curve goes through FlattenCurve to the
 * recursive Subdivide, which appends finished pieces from the curve's start to its end. One
 * FlattenState travels by reference through the whole recursion, so both halves of a split draw on
 * the same work budget.
 */
#include "plugins/vector/path_segment.h"

#include <array>

namespace {

PathPoint Apply(Matrix6 m, PathPoint p) {
  return {m[0] * p.x + m[1] * p.y + m[4], m[2] * p.x + m[3] * p.y + m[5]};
}

PathPoint Mid(PathPoint a, PathPoint b) { return {(a.x + b.x) / 2.0f, (a.y + b.y) / 2.0f}; }

float Dist2(PathPoint a, PathPoint b) {
  const float dx = a.x - b.x, dy = a.y - b.y;
  return dx * dx + dy * dy;
}

// Work left for one curve's subdivision, counted in point updates; a curve
// of very many control points stops splitting when it runs out.
constexpr std::int64_t kFlattenWork = std::int64_t{1} << 24;

struct FlattenState {
  float tolerance;
  FlatList* out;
  std::int64_t work = kFlattenWork;
};

void Subdivide(const PathPoint* p, std::size_t n, int depth, FlattenState& st) {
  // One split costs about n * n point updates; without the work left for
  // it the curve stays one piece of its control points.
  if (static_cast<std::int64_t>(n * n) > st.work) {
    st.out->AddPiece(p, n);
    return;
  }
  const std::size_t w_size = 2 * n - 1;
  // Seven slots hold a split of up to four control points, 2 * 4 - 1, so quadratic and cubic
  // curves need no heap buffer.
  std::array<PathPoint, 7> small;
  std::vector<PathPoint> big;
  PathPoint* w = small.data();
  if (w_size > small.size()) {
    big.resize(w_size);
    w = big.data();
  }
  for (std::size_t i = 0; i < n; ++i) w[2 * i] = p[i];
  for (std::size_t i = 0; i + 1 < n; ++i) w[2 * i + 1] = Mid(p[i], p[i + 1]);

  bool left_flat = true, right_flat = true;
  // lo and hi walk inward over the even slots: 2 .. 2n - 4.
  for (std::size_t lo = 2, hi = 2 * n - 4; lo <= hi; ++lo, --hi) {
    // Control points (0,0), (2,4), (4,0) have midpoints (1,2) and (3,2), so the middle slot moves
    // from (2,4) to (2,2): a squared distance of 4, and both halves split again if the tolerance
    // is below 4. A distance that is not a number compares false and counts as flat.
    const PathPoint a = w[lo], b = w[hi];
    for (std::size_t j = lo; j <= hi; j += 2) w[j] = Mid(w[j - 1], w[j + 1]);
    if (left_flat && Dist2(a, w[lo]) > st.tolerance) left_flat = false;
    if (right_flat && Dist2(b, w[hi]) > st.tolerance) right_flat = false;
  }
  st.work -= static_cast<std::int64_t>(n * n);
  if (depth + 1 >= kMaxFlattenDepth || st.work <= 0) left_flat = right_flat = true;

  const PathPoint* first = w;
  // Both halves include slot n - 1, so consecutive pieces meet in the same point.
  const PathPoint* second = w + (n - 1);
  if (left_flat)
    st.out->AddPiece(first, n);
  else
    Subdivide(first, n, depth + 1, st);
  if (right_flat)
    st.out->AddPiece(second, n);
  else
    Subdivide(second, n, depth + 1, st);
}

}  // namespace

void FlatList::AddPiece(const PathPoint* points, std::size_t n) {
  // Noted before the points go in, while the size is still the index of the piece's first point.
  starts_.push_back(points_.size());
  points_.insert(points_.end(), points, points + n);
}

void LineSegment::Transform(Matrix6 m) {
  p0_ = Apply(m, p0_);
  p1_ = Apply(m, p1_);
}

void CurveSegment::Transform(Matrix6 m) {
  for (auto& p : points_) p = Apply(m, p);
}

void CurveSegment::Flatten(FlatList& out, float tolerance) const {
  FlattenCurve(points_.data(), points_.size(), tolerance, out);
}

void FlattenCurve(const PathPoint* points, std::size_t n, float tolerance, FlatList& out) {
  if (n < 3) {
    if (n == 2) out.AddPiece(points, n);
    return;
  }
  // Subdivide compares this with squared distances, so 1/64 lets a point move by an eighth of a
  // pixel.
  FlattenState st{tolerance > 0 ? tolerance : kMinTolerance, &out};
  Subdivide(points, n, 0, st);
}

std::unique_ptr<PathSegment> MakeSegment(const PathPoint* points, std::size_t n) {
  if (n == 2) return std::make_unique<LineSegment>(points[0], points[1]);
  if (n > 2) return std::make_unique<CurveSegment>(std::vector<PathPoint>(points, points + n));
  return nullptr;
}

std::unique_ptr<PathSegment> CloneSegment(const PathSegment& s) {
  const int n = s.GetPointCount();
  if (n == 2) {
    PathPoint a, b;
    s.GetEndpoints(&a, &b);
    return std::make_unique<LineSegment>(a, b);
  }
  if (n < 2) return nullptr;
  std::vector<PathPoint> pts(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) pts[static_cast<std::size_t>(i)] = s.GetPoint(i);
  return std::make_unique<CurveSegment>(std::move(pts));
}

void TransformPath(Path& path, Matrix6 m) {
  if (!m) return;
  for (auto& s : path) s->Transform(m);
}

void BuildFlatList(const Path& path, float tolerance, FlatList& out) {
  out.Clear();
  for (const auto& s : path) {
    // Pieces of earlier segments are already in the list, so only a changed count tells whether
    // this segment added its own.
    const std::size_t before = out.PieceCount();
    s->Flatten(out, tolerance);
    if (out.PieceCount() == before && s->GetPointCount() >= 2) {
      PathPoint ends[2];
      s->GetEndpoints(&ends[0], &ends[1]);
      out.AddPiece(ends, 2);
    }
  }
}
