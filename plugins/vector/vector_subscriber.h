// The vector renderer's one subscriber. Scripts either draw a stored drawing
// into an image, or build paths and shapes message by message and draw the
// retained shape list. Images belong to the sprite engine: every draw locks
// its target and gives the lock back before it answers, without asking for
// a redraw.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/bus.h"
#include "common/guarded_subscriber.h"
#include "plugins/vector/path_segment.h"
#include "plugins/vector/raster.h"
#include "plugins/vector/vector_drawing.h"

// Flags of MSG_VECTOR_DRAW.
constexpr std::int32_t kDrawThumbnail = 0x8;
constexpr std::int32_t kDrawShapeByShape = 0x10;

class CVectorSubscriber : public CGuardedSubscriber {
 public:
  CVectorSubscriber() = default;
  ~CVectorSubscriber() override = default;

  const char* GetName() override { return "Vector graphics renderer"; }
  int Dispatch(MessageRecord* msg, MsgWord* result) override;
  bool Init(CDispatcher* bus) override;
  void DeInit() override;

  // Read-only views for tests and tools.
  const std::vector<std::unique_ptr<VectorShape>>& Shapes() const { return shapes_; }
  const Path& CurrentPath() const { return path_; }
  PathPoint CurrentPoint() const { return current_; }
  const std::vector<std::uint32_t>& LineStyle() const { return line_style_; }
  const std::vector<std::uint32_t>& FillStyle() const { return fill_style_; }
  std::int32_t PatternPosition() const { return pattern_pos_; }

 private:
  struct Box {
    std::int32_t x = 0, y = 0, width = 0, height = 0;
  };

  // Draws the retained shapes into the target. False when the target could
  // not be locked or a shape's points are not finite (nothing drawn then).
  bool DrawShapes(std::int32_t target, bool shape_by_shape);
  // Gets, parses and releases a drawing; false when missing or malformed.
  bool LoadDrawing(std::int32_t id, VectorDrawing* d);
  bool DrawThumbnail(std::int32_t target, std::int32_t id);
  void ReplayDrawing(VectorDrawing& d, Matrix6 matrix);
  void ApplyRecord(const VectorRecord& r, const VectorDrawing& d, Matrix6 replay);
  void FitMatrix(const VectorDrawing& d, float* m) const;
  void ResetAll();
  void ClearShapesAndStyles();
  void ClearPathAndPoint() {
    ClearPath(path_);
    current_ = {};
  }
  void AddShape(float tolerance, std::int32_t flags);
  void AppendSegment(const std::vector<PathPoint>& points);
  void AddPolygon(const PathPoint* pts, std::size_t n);
  void AddCatmullRom(const std::vector<PathPoint>& p, std::size_t first_k, std::size_t last_k);
  void SetPattern(std::vector<std::uint32_t>& style, const std::int32_t* colours, std::int64_t count);
  void GetSize(std::int32_t id, std::int32_t* width, std::int32_t* height, float* record);
  MsgWord SamplePath(float spacing, float offset, bool resume, std::int32_t capacity, std::int32_t* xs,
                     std::int32_t* ys, std::int32_t* count_out, float* remainder_out);
  void SetShapeStyle(const MessageRecord& m);
  void ShapesChanged() { walk_valid_ = false; }

  CDispatcher* bus_ = nullptr;
  Box box_;
  Path path_;
  PathPoint current_;
  std::vector<std::uint32_t> line_style_{0};
  std::vector<std::uint32_t> fill_style_{0};
  std::int32_t pattern_pos_ = 1;
  std::vector<std::unique_ptr<VectorShape>> shapes_;
  std::int32_t shape_counter_ = 1;

  // Where an interrupted path sampling goes on.
  bool walk_valid_ = false;
  std::size_t walk_shape_ = 0, walk_piece_ = 0, walk_point_ = 0;
};
