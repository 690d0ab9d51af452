// The renderer's retained shapes and their rasterisation into 32-bit ARGB
// pixels: an active-edge scanline fill by the even-odd rule, solid or tiled
// pattern runs, and aliased lines clipped to the image. No anti-aliasing and
// no blending: every pixel written is a plain store of a style entry.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "plugins/vector/path_segment.h"

// Shape flags.
constexpr std::int32_t kShapeFilled = 0x1;
constexpr std::int32_t kShapeStroked = 0x2;
constexpr std::int32_t kShapeClosed = 0x4;
constexpr std::int32_t kShapeLinePattern = 0x8;  // with kShapeStroked: stroke with the line pattern
constexpr std::int32_t kShapeFillPattern = 0x10;

// One retained shape: its styles (entry 0 the colour, entries 1 .. n the
// pattern), its path, the flattened list rebuilt for every draw and
// sampling, its flags, number and flatness tolerance.
struct VectorShape {
  std::vector<std::uint32_t> line_style{0};
  std::vector<std::uint32_t> fill_style{0};
  Path path;
  FlatList flat;
  std::int32_t flags = 0;
  float number = 0;
  float tolerance = 0;
};

// The pixels of a locked image: pixel (x, y) is the word at
// pixels + y * pitch + 4 * x.
struct RasterTarget {
  std::uint32_t* pixels = nullptr;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t pitch = 0;  // bytes
  std::uint32_t* Row(std::int64_t y) const {
    return reinterpret_cast<std::uint32_t*>(reinterpret_cast<char*>(pixels) + y * pitch);
  }
};

// Pixel rounding: floor(v + 0.5), limited to a range in which every later
// sum of coordinates stays exact in 64 bits; not a number gives 0.
std::int64_t RoundCoord(float v);

// One straight piece of a filled outline, from its top end (the end of the
// smaller y, or the first given when both are equal) down, as it waits for
// its first row.
struct Edge {
  float top_y = 0;  // unrounded, the order in which edges start
  float x_step = 0;
  float x = 0;
  std::uint32_t shape_index = 0;  // the shape's place in the scan's list of shapes
  // Rounded coordinates keep both within 32 bits.
  std::int32_t row_y = 0;
  std::int32_t rows = 0;
  const VectorShape* shape = nullptr;
};

// An edge that crosses the current row, whole, as the edges a row adds
// wait to be merged in and as the list is sorted when it left x order.
struct ActiveEdge {
  float x = 0;
  float x_step = 0;
  std::int32_t end_row = 0;  // the row after its last
  std::uint32_t shape = 0;   // index into EdgeTable::shapes
};

// The edges that cross the current row, in x order, each field in an array
// of its own: a row rounds and steps the x of every one of them, and walks
// their rounded x and shapes, without touching the rest.
struct ActiveEdges {
  std::vector<float> x;
  std::vector<float> x_step;
  std::vector<std::int32_t> end_row;
  std::vector<std::uint32_t> shape;
  std::size_t size() const { return x.size(); }
  bool empty() const { return x.empty(); }
  void reserve(std::size_t n) {
    x.reserve(n);
    x_step.reserve(n);
    end_row.reserve(n);
    shape.reserve(n);
  }
  void resize(std::size_t n) {
    x.resize(n);
    x_step.resize(n);
    end_row.resize(n);
    shape.resize(n);
  }
  ActiveEdge At(std::size_t i) const { return {x[i], x_step[i], end_row[i], shape[i]}; }
  void Set(std::size_t i, const ActiveEdge& e) {
    x[i] = e.x;
    x_step[i] = e.x_step;
    end_row[i] = e.end_row;
    shape[i] = e.shape;
  }
};

struct EdgeTable {
  std::vector<Edge> pending;
  ActiveEdges active;
  std::vector<ActiveEdge> added;           // the edges a row adds, before they are merged in
  std::vector<ActiveEdge> merged;          // room for sorting the whole list when it left x order
  std::vector<const VectorShape*> shapes;  // the shapes of one scan, by index
  // The plain scan: the edges a row adds are sorted in by insertion into
  // the whole list however far they move, and rows are walked with a list
  // of the shapes inside, searched from its start, even when every edge
  // belongs to shapes of one number (which need only the even-odd count).
  // For checks that compare it with the quick one.
  bool plain = false;
};

void InitEdge(Edge& e, PathPoint p, PathPoint q, const VectorShape* shape);
// The edges of a shape's flattened list (and its closing edge when closed).
void BuildEdges(EdgeTable& table, const VectorShape& shape);
// Fills the spans of every pending edge and empties the table.
void ScanFill(EdgeTable& table, const RasterTarget& image);
// One run [from, to) of row y, clamped to the image.
void FillSpans(const RasterTarget& image, std::int64_t y, std::int64_t from, std::int64_t to,
               const VectorShape& shape);
// The line from p to q without its end pixel; pattern_pos is the renderer's
// line pattern position, carried from line to line.
void DrawLine(const RasterTarget& image, PathPoint p, PathPoint q, const VectorShape& shape,
              std::int32_t& pattern_pos);
void StrokeShape(const RasterTarget& image, const VectorShape& shape, std::int32_t& pattern_pos);

// True when every point of every shape's flattened list is finite.
bool FlatListsFinite(const std::vector<std::unique_ptr<VectorShape>>& shapes);
// Sorts the shapes by number (the list keeps that order) and rebuilds
// their flattened lists.
void PrepareShapes(std::vector<std::unique_ptr<VectorShape>>& shapes);
// Fills and strokes prepared shapes: all fills in one scan then all strokes,
// or fill and stroke shape by shape.
void RasteriseShapes(const RasterTarget& image, const std::vector<std::unique_ptr<VectorShape>>& shapes,
                     bool shape_by_shape, std::int32_t& pattern_pos);
