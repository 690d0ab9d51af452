// Paths of the vector renderer: ordered lists of segments, each a straight
// line between two points or a Bezier curve of three or more control points,
// and the flattening that turns curves into runs of straight pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

// A point in image pixels (y grows downward).
struct PathPoint {
  float x = 0;
  float y = 0;
  bool operator==(const PathPoint&) const = default;
};

// Six floats {a, b, c, d, tx, ty}: (x, y) becomes (a x + b y + tx, c x + d y + ty).
using Matrix6 = const float*;

// The flatness tolerance a curve is flattened with when it is given a
// tolerance of 0, below 0 or not a number; any positive tolerance is used as
// it stands (the depth limit bounds the work).
constexpr float kMinTolerance = 1.0f / 64;
// No curve is split more than this many times over.
constexpr int kMaxFlattenDepth = 16;

// The flat pieces of a path, in order. Each piece is a run of points drawn
// and sampled as the straight lines between consecutive points; a straight
// segment gives one piece of its two endpoints.
class FlatList {
 public:
  void AddPiece(const PathPoint* points, std::size_t n);
  std::size_t PieceCount() const { return starts_.size(); }
  std::span<const PathPoint> Piece(std::size_t i) const {
    const std::size_t end = i + 1 < starts_.size() ? starts_[i + 1] : points_.size();
    return {points_.data() + starts_[i], end - starts_[i]};
  }
  bool Empty() const { return starts_.empty(); }
  const std::vector<PathPoint>& Points() const { return points_; }
  void Clear() {
    points_.clear();
    starts_.clear();
  }

 private:
  std::vector<PathPoint> points_;
  std::vector<std::size_t> starts_;  // first point of each piece
};

class PathSegment {
 public:
  virtual ~PathSegment() = default;
  // Every point through the matrix.
  virtual void Transform(Matrix6 m) = 0;
  // Appends flat pieces of the segment; a straight line appends nothing.
  virtual void Flatten(FlatList& out, float tolerance) const = 0;
  virtual void GetEndpoints(PathPoint* first, PathPoint* last) const = 0;
  virtual int GetPointCount() const = 0;
  // Point i; an index past the end gives the last point.
  virtual PathPoint GetPoint(int i) const = 0;
};

class LineSegment final : public PathSegment {
 public:
  LineSegment(PathPoint p0, PathPoint p1) : p0_(p0), p1_(p1) {}
  void Transform(Matrix6 m) override;
  void Flatten(FlatList&, float) const override {}
  void GetEndpoints(PathPoint* first, PathPoint* last) const override {
    *first = p0_;
    *last = p1_;
  }
  int GetPointCount() const override { return 2; }
  PathPoint GetPoint(int i) const override { return i == 0 ? p0_ : p1_; }

 private:
  PathPoint p0_, p1_;
};

class CurveSegment final : public PathSegment {
 public:
  explicit CurveSegment(std::vector<PathPoint> points) : points_(std::move(points)) {}
  void Transform(Matrix6 m) override;
  void Flatten(FlatList& out, float tolerance) const override;
  void GetEndpoints(PathPoint* first, PathPoint* last) const override {
    *first = points_.front();
    *last = points_.back();
  }
  int GetPointCount() const override { return static_cast<int>(points_.size()); }
  PathPoint GetPoint(int i) const override {
    return points_[i >= 0 && static_cast<std::size_t>(i) < points_.size() ? static_cast<std::size_t>(i)
                                                                          : points_.size() - 1];
  }

 private:
  std::vector<PathPoint> points_;  // never empty
};

using Path = std::vector<std::unique_ptr<PathSegment>>;

// Two points give a line, three or more a curve of all of them, fewer nothing.
std::unique_ptr<PathSegment> MakeSegment(const PathPoint* points, std::size_t n);
// A copy: a line of the endpoints for two points, a curve of all points for
// more, nothing for fewer.
std::unique_ptr<PathSegment> CloneSegment(const PathSegment& s);
inline void ClearPath(Path& path) { path.clear(); }
// Every segment through the matrix; a null matrix does nothing.
void TransformPath(Path& path, Matrix6 m);
// The flattened list of a path: the old list is replaced; a segment that
// flattens to nothing (a line) keeps its endpoints as one piece.
void BuildFlatList(const Path& path, float tolerance, FlatList& out);

// Midpoint subdivision of the curve of n control points until both halves
// are flat within the tolerance (squared distances), appending the pieces.
void FlattenCurve(const PathPoint* points, std::size_t n, float tolerance, FlatList& out);
