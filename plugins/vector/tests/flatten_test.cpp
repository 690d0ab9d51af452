// Flattening of lines and curves: every flattened point lies within the
// tolerance of the exact curve, pieces chain end to end, and subdivision
// ends whatever the tolerance or the number of control points.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "plugins/vector/path_segment.h"

namespace {

// The exact Bezier curve of the control points at t (de Casteljau in double).
void CurveAt(const std::vector<PathPoint>& p, double t, double* x, double* y) {
  // Room for eight control points, with no check: a case added to the suite below must stay within
  // that. The longest there has six.
  double xs[8], ys[8];
  const std::size_t n = p.size();
  for (std::size_t i = 0; i < n; ++i) {
    xs[i] = p[i].x;
    ys[i] = p[i].y;
  }
  // A pass overwrites point i with the blend of points i and i + 1, leaving one point fewer; going
  // upwards, i + 1 still holds the previous pass's value. For (0, 0), (10, 10), (20, 0) at t =
  // 0.5, x goes from 0, 10, 20 to 5, 15 to 10 and y from 0, 10, 0 to 5, 5 to 5: the point (10, 5).
  for (std::size_t m = n; m > 1; --m) {
    for (std::size_t i = 0; i + 1 < m; ++i) {
      xs[i] += (xs[i + 1] - xs[i]) * t;
      ys[i] += (ys[i + 1] - ys[i]) * t;
    }
  }
  *x = xs[0];
  *y = ys[0];
}

// Distance from (x, y) to the curve: the nearest of dense samples, then a
// local refinement around it.
class ExactCurve {
 public:
  explicit ExactCurve(const std::vector<PathPoint>& p) : p_(p) {
    for (int i = 0; i <= kSamples; ++i) {
      double x, y;
      CurveAt(p_, static_cast<double>(i) / kSamples, &x, &y);
      xs_.push_back(x);
      ys_.push_back(y);
    }
  }
  // The result is the distance to some point on the curve, so apart from rounding it can be too
  // large but not too small: a poor search can fail the test, not hide a stray point.
  double Distance(double x, double y) const {
    double best = 1e300, best_t = 0;
    for (int i = 0; i <= kSamples; ++i) {
      const double d = std::hypot(xs_[static_cast<std::size_t>(i)] - x, ys_[static_cast<std::size_t>(i)] - y);
      if (d < best) {
        best = d;
        best_t = static_cast<double>(i) / kSamples;
      }
    }
    // Twenty rounds, from the sample spacing of 0.001 down to about 2e-9. Both candidates are
    // fixed before either is tried, so a better left one does not shift the right one.
    for (double step = 1.0 / kSamples; step > 1e-9; step /= 2) {
      for (double t : {best_t - step, best_t + step}) {
        if (t < 0 || t > 1) continue;
        double cx, cy;
        CurveAt(p_, t, &cx, &cy);
        const double d = std::hypot(cx - x, cy - y);
        if (d < best) {
          best = d;
          best_t = t;
        }
      }
    }
    return best;
  }

 private:
  static constexpr int kSamples = 1000;
  std::vector<PathPoint> p_;
  std::vector<double> xs_, ys_;
};

struct CurveCase {
  const char* name;
  std::vector<PathPoint> points;
  float tolerance;  // compared with squared distances
};

class CurveFlattening : public ::testing::TestWithParam<CurveCase> {};

TEST_P(CurveFlattening, EveryPointLiesWithinTheToleranceOfTheExactCurveAndPiecesChain) {
  const CurveCase& c = GetParam();
  FlatList out;
  FlattenCurve(c.points.data(), c.points.size(), c.tolerance, out);
  // Stops on an empty list, which would let the loop pass unchecked and leave front() and back()
  // nothing to read.
  ASSERT_GT(out.PieceCount(), 0u);
  // The root turns the squared tolerance into a distance: 16 allows 4, plus 0.001 for float
  // rounding. Zero is judged by kMinTolerance, the floor that replaces it.
  const double allowed = std::sqrt(c.tolerance > 0 ? c.tolerance : kMinTolerance) + 1e-3;
  const ExactCurve exact(c.points);
  for (std::size_t i = 0; i < out.PieceCount(); ++i) {
    const auto piece = out.Piece(i);
    ASSERT_EQ(piece.size(), c.points.size()) << "a piece keeps the curve's number of points";
    if (i > 0) {
      EXPECT_EQ(piece.front(), out.Piece(i - 1).back()) << "piece " << i;
    }
    // Inner control points of a piece are measured too, not just its ends.
    for (const PathPoint& q : piece) ASSERT_LE(exact.Distance(q.x, q.y), allowed) << c.name;
  }
  EXPECT_EQ(out.Points().front(), c.points.front());
  EXPECT_EQ(out.Points().back(), c.points.back());
}

INSTANTIATE_TEST_SUITE_P(
    Curves, CurveFlattening,
    ::testing::Values(CurveCase{"line as curve", {{0, 0}, {37, 11}, {74, 22}}, 0.25f},
                      CurveCase{"quadratic", {{0, 0}, {50, 120}, {100, 0}}, 1.0f},
                      CurveCase{"quadratic fine", {{5, 5}, {300, -40}, {20, 260}}, 0.01f},
                      CurveCase{"cubic", {{0, 0}, {30, 100}, {70, -100}, {100, 0}}, 1.0f},
                      CurveCase{"cubic loop", {{0, 0}, {200, 200}, {-100, 200}, {100, 0}}, 0.25f},
                      CurveCase{"cubic coarse", {{10, 10}, {400, 10}, {10, 400}, {400, 400}}, 16.0f},
                      CurveCase{"cubic zero tolerance", {{0, 0}, {10, 40}, {30, -40}, {40, 0}}, 0.0f},
                      CurveCase{
                          "quintic", {{0, 0}, {20, 80}, {40, -60}, {60, 90}, {80, -30}, {100, 0}}, 0.5f}),
    [](const ::testing::TestParamInfo<CurveCase>& i) {
      // gtest accepts only letters, digits and underscores here, so "cubic loop" becomes
      // cubic_loop. The names must also stay distinct after this change.
      std::string n = i.param.name;
      for (auto& ch : n)
        if (ch == ' ') ch = '_';
      return n;
    });

TEST(CurveFlattening, CollinearPointsAreFlatAtOnceAndTheArchPeakIsWhereHalvesMeet) {
  const PathPoint line[] = {{0, 0}, {10, 0}, {20, 0}};
  FlatList out;
  FlattenCurve(line, 3, 0.0f, out);
  // A flat curve is still split once: 0, 10, 20 becomes 0, 5, 10 and 10, 15, 20.
  ASSERT_EQ(out.PieceCount(), 2u);
  EXPECT_EQ(std::vector<PathPoint>(out.Piece(0).begin(), out.Piece(0).end()),
            (std::vector<PathPoint>{{0, 0}, {5, 0}, {10, 0}}));
  EXPECT_EQ(std::vector<PathPoint>(out.Piece(1).begin(), out.Piece(1).end()),
            (std::vector<PathPoint>{{10, 0}, {15, 0}, {20, 0}}));

  const PathPoint arch[] = {{0, 0}, {10, 10}, {20, 0}};
  out.Clear();
  FlattenCurve(arch, 3, 1.0f, out);
  // (10, 10) moved to (10, 5): both halves split, and each of theirs again.
  ASSERT_EQ(out.PieceCount(), 8u);
  // Pieces 0 to 3 come from the left half and 4 to 7 from the right, so these two meet at t = 0.5.
  EXPECT_EQ(out.Piece(3).back(), (PathPoint{10, 5}));
  EXPECT_EQ(out.Piece(4).front(), (PathPoint{10, 5}));
}

TEST(CurveFlattening, OnlyToleranceOfZeroOrBelowTakesTheFloor) {
  // The arch's middle control point moves by a squared 25 / 16^k at depth k:
  // flat at depth 3 for a tolerance of 1/64, at depth 4 for 0.001.
  const PathPoint arch[] = {{0, 0}, {10, 10}, {20, 0}};
  const struct {
    float tolerance;
    // Twice 2^k for a curve flat at depth k, as flat parts are split once more. Tolerance 1 passes
    // at depth 2 (25 / 256), giving 8. A positive 0.001 is used as it is, giving 32, while zero,
    // negative and NAN give the floor's 16.
    std::size_t pieces;
  } cases[] = {{1.0f, 8}, {kMinTolerance, 16}, {0.001f, 32}, {0.0f, 16}, {-3.0f, 16}, {NAN, 16}};
  for (const auto& k : cases) {
    FlatList out;
    FlattenCurve(arch, 3, k.tolerance, out);
    EXPECT_EQ(out.PieceCount(), k.pieces) << "tolerance " << k.tolerance;
  }
}

TEST(CurveFlattening, EndsForHugeCurvesManyControlPointsAndNotANumber) {
  // Far out of range: without a depth limit this would split for ever.
  const PathPoint huge[] = {{0, 0}, {3e37f, -3e37f}, {-3e37f, 3e37f}, {1e30f, 0}};
  FlatList out;
  FlattenCurve(huge, 4, 0.0f, out);
  // Only an upper bound: the test is that splitting ends, not how finely it cuts.
  EXPECT_LE(out.PieceCount(), std::size_t{1} << kMaxFlattenDepth);

  const PathPoint nan[] = {{0, 0}, {NAN, 1}, {4, 0}};
  out.Clear();
  FlattenCurve(nan, 3, 1.0f, out);
  EXPECT_GE(out.PieceCount(), 1u);

  std::vector<PathPoint> many(5000);
  // The remainder scatters y over 0 to 612 (0, 563, 513, ...), so the single piece below cannot be
  // put down to a flat curve.
  for (std::size_t i = 0; i < many.size(); ++i)
    many[i] = {static_cast<float>(i), static_cast<float>((i * 7919) % 613)};
  out.Clear();
  FlattenCurve(many.data(), many.size(), 0.0f, out);
  EXPECT_EQ(out.PieceCount(), 1u) << "too many points to split: the control points stay one piece";
}

TEST(PathSegments, LinesFlattenToThemselvesAndTransformsMoveEveryPoint) {
  Path path;
  const PathPoint pts[] = {{1, 2}, {7, 9}, {3, 3}};
  path.push_back(MakeSegment(pts, 2));
  path.push_back(MakeSegment(pts, 3));
  EXPECT_EQ(MakeSegment(pts, 1), nullptr);
  // An index past the end gives the last point.
  EXPECT_EQ(path[0]->GetPoint(7), (PathPoint{7, 9}));
  // The fifth entry is added to x: (3, 3) becomes (8, 3).
  const float shift[6] = {1, 0, 0, 1, 5, 0};
  TransformPath(path, shift);
  EXPECT_EQ(path[1]->GetPoint(2), (PathPoint{8, 3}));
  auto copy = CloneSegment(*path[1]);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->GetPointCount(), 3);

  FlatList flat;
  BuildFlatList(path, 1.0f, flat);
  // One piece from the line and at least one from the curve, in path order, so piece 0 is the
  // shifted line.
  ASSERT_GE(flat.PieceCount(), 2u);
  EXPECT_EQ(std::vector<PathPoint>(flat.Piece(0).begin(), flat.Piece(0).end()),
            (std::vector<PathPoint>{{6, 2}, {12, 9}}));
}

}  // namespace
