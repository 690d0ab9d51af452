/*
 * Answers the vector messages: they build a path from lines and curves, copy it with the current
 * styles into a list of shapes, and draw, measure or sample that list. Stored drawings take the
 * same way, since their records are replayed through the same path and shape methods and end up in
 * the same list. The path, the current point, the styles and the box are shared by the messages
 * and the replay, so what one message sets is what a later one uses. Sampling keeps its place
 * between calls and must begin with a call that does not resume.
 */
#include "plugins/vector/vector_subscriber.h"

#include <algorithm>
#include <cmath>

#include "common/image_lock.h"
#include "common/msgids.h"

namespace {

constexpr std::uint32_t kVgfx = FourCC("VGFX");
constexpr std::int32_t kTargetLock = kLockWantArgb | kLockNoResourceFallback;
constexpr std::uint32_t kOpaqueBlack = 0xFF000000u;
constexpr float kSixth = 1.0f / 6.0f;

// A float truncated toward zero into the int32 range; false for not a number.
bool TruncToInt(float v, std::int32_t* out) {
  // Only not-a-number differs from itself.
  if (!(v == v)) return false;
  // Done in double because a float cannot hold 2147483647 exactly; the clamp must come before the
  // cast, which is undefined for values out of range.
  const double t = std::trunc(static_cast<double>(v));
  *out = static_cast<std::int32_t>(std::clamp(t, -2147483648.0, 2147483647.0));
  return true;
}

// What a size-only affine transform writes into its record for a source of
// width x height: the result's size, its corner and the translation that
// puts it at the origin. A singular matrix leaves the record as it is.
void SizeOnlyTransform(float* rec, std::int32_t width, std::int32_t height) {
  // The record is both input and output, so all six values are copied before the first is
  // overwritten.
  const float a = rec[0], b = rec[1], c = rec[2], d = rec[3], tx = rec[4], ty = rec[5];
  const float det = a * d - b * c;
  // Written as a negated test so that a determinant that is not a number is turned away too.
  if (!(det <= -0.001f || det >= 0.001f)) return;
  const float n = -(a * tx + b * ty), o = -(c * tx + d * ty);
  // The far corners are the last pixels, hence width - 1 and height - 1; the subtraction is done
  // in 64 bits so that it cannot overflow.
  const float w = static_cast<float>(std::int64_t{width} - 1),
              h = static_cast<float>(std::int64_t{height} - 1);
  const float cx[4] = {0, w, 0, w}, cy[4] = {0, 0, h, h};
  float minx = 0, maxx = 0, miny = 0, maxy = 0;
  for (int k = 0; k < 4; ++k) {
    const float x = a * cx[k] + b * cy[k] + n, y = c * cx[k] + d * cy[k] + o;
    // The first corner seeds the bounds, because 0 need not lie within them once the translation
    // is in.
    if (k == 0 || x < minx) minx = x;
    if (k == 0 || x > maxx) maxx = x;
    if (k == 0 || y < miny) miny = y;
    if (k == 0 || y > maxy) maxy = y;
  }
  // For a quarter turn (0, 1, -1, 0, 0, 0) of a 10 x 5 source, x runs from 0 to 4 and y from -9 to
  // 0: the size is 5 x 10, the corner (0, -9) and the translation (0, 9).
  rec[0] = maxx - minx + 1;
  rec[1] = maxy - miny + 1;
  rec[2] = minx + tx;
  rec[3] = miny + ty;
  rec[4] = n - minx;
  rec[5] = o - miny;
}

// A colour array argument of `count` entries: false when the message
// carries no usable array (no pointer, a negative count, a refused
// pointer); true with *out null for a pointer and a count of 0.
bool ColourArg(const MessageRecord& m, std::int32_t i, std::int64_t count, const std::int32_t** out) {
  *out = nullptr;
  if (m.Arg(i) == 0 || count < 0) return false;
  // A count of 0 succeeds without asking for the array; SetPattern then cuts the style back to its
  // first entry.
  if (count == 0) return true;
  *out = m.OutArray<const std::int32_t>(i, count);
  return *out != nullptr;
}

// The coordinate arrays of a point message: count points, or empty when
// the count is below `least` or an array is missing or refused.
std::vector<PathPoint> PointArgs(const MessageRecord& m, std::int32_t least) {
  const std::int32_t n = m.IntArg(0);
  // The second test keeps a count of 0 or less from reaching the vector's size, whatever `least`
  // is.
  if (n < least || n < 1) return {};
  const float* xs = m.OutArray<const float>(1, n);
  const float* ys = m.OutArray<const float>(2, n);
  if (!xs || !ys) return {};
  std::vector<PathPoint> pts(static_cast<std::size_t>(n));
  for (std::size_t i = 0; i < pts.size(); ++i) pts[i] = {xs[i], ys[i]};
  return pts;
}

}  // namespace

bool CVectorSubscriber::Init(CDispatcher* bus) {
  bus_ = bus;
  // Dispatch tests for this same id range and DeInit gives it back, so the three must change
  // together.
  if (bus_) bus_->Subscribe(this, MSG_VECTOR_DRAW, MSG_VECTOR_ADD_SPLINE);
  return true;
}

void CVectorSubscriber::DeInit() {
  if (bus_) bus_->Unsubscribe(this, MSG_VECTOR_DRAW, MSG_VECTOR_ADD_SPLINE);
}

// Returns 1 for each id in the range, even when its arguments are too few or refused, and 0 for a
// null message or another id. The result is written only through `answer`, so a message that stops
// early leaves the caller's value as it was.
int CVectorSubscriber::Dispatch(MessageRecord* msg, MsgWord* result) {
  if (!msg || msg->id < MSG_VECTOR_DRAW || msg->id > MSG_VECTOR_ADD_SPLINE) return 0;
  const MessageRecord& m = *msg;
  auto answer = [&](MsgWord v) {
    if (result) *result = v;
  };
  switch (m.id) {
    case MSG_VECTOR_DRAW: {
      if (m.count < 8) break;
      bool ok = true;
      // Fetched before any state changes, so a refused matrix leaves the box and the shapes alone.
      // A matrix that is merely absent is null with ok still true.
      const float* matrix = m.OutArray<const float>(7, 6, &ok);
      if (!ok) break;
      const std::int32_t target = m.IntArg(0), id = m.IntArg(1), flags = m.IntArg(6);
      // Must be set before the thumbnail or the replay, which place the drawing by it.
      box_ = {m.IntArg(2), m.IntArg(3), m.IntArg(4), m.IntArg(5)};
      // Id 0 draws the shapes already held. The matrix changes their paths for good, so sending
      // the same message twice applies it twice.
      if (id == 0) {
        if (matrix) {
          for (auto& s : shapes_) TransformPath(s->path, matrix);
          ShapesChanged();
        }
        answer(DrawShapes(target, true) ? 1 : 0);
        break;
      }
      if (target == 0) break;
      // When the thumbnail cannot be drawn, control goes on to the full drawing.
      if ((flags & kDrawThumbnail) && DrawThumbnail(target, id)) break;
      VectorDrawing d;
      if (!LoadDrawing(id, &d)) break;
      // The load comes first so that a failed one keeps the shapes held so far. After it the
      // drawing replaces them, and the second reset leaves none of its shapes, styles or path
      // behind.
      ResetAll();
      ReplayDrawing(d, matrix);
      const bool drawn = DrawShapes(target, (flags & kDrawShapeByShape) != 0);
      ResetAll();
      answer(drawn ? 1 : 0);
      break;
    }
    case MSG_VECTOR_GET_SIZE: {
      if (m.count < 4) break;
      bool ok = true;
      auto* w = m.OutArg<std::int32_t>(1, &ok);
      auto* h = m.OutArg<std::int32_t>(2, &ok);
      auto* rec = m.OutArray<float>(3, 6, &ok);
      if (ok) GetSize(m.IntArg(0), w, h, rec);
      break;
    }
    case MSG_VECTOR_NOP:
      break;
    case MSG_VECTOR_SET_LINE_COLOR:
      if (m.count >= 1) line_style_[0] = static_cast<std::uint32_t>(m.IntArg(0));
      break;
    case MSG_VECTOR_SET_FILL_COLOR:
      if (m.count >= 1) fill_style_[0] = static_cast<std::uint32_t>(m.IntArg(0));
      break;
    case MSG_VECTOR_SET_LINE_PATTERN: {
      // The answer is the position before this message, so it has to precede the change.
      answer(pattern_pos_);
      if (m.IntArg(2) > 0) pattern_pos_ = m.IntArg(2);
      const std::int32_t* colours;
      if (m.count >= 2 && ColourArg(m, 1, m.IntArg(0), &colours))
        SetPattern(line_style_, colours, m.IntArg(0));
      break;
    }
    case MSG_VECTOR_SET_FILL_PATTERN: {
      const std::int32_t* colours;
      if (m.count >= 2 && ColourArg(m, 1, m.IntArg(0), &colours))
        SetPattern(fill_style_, colours, m.IntArg(0));
      break;
    }
    case MSG_VECTOR_ADD_POLYGON: {
      const auto pts = PointArgs(m, 1);
      if (!pts.empty()) AddPolygon(pts.data(), pts.size());
      break;
    }
    case MSG_VECTOR_CLEAR_PATH:
      ClearPathAndPoint();
      break;
    case MSG_VECTOR_MOVE_TO:
      if (m.count >= 2) current_ = {m.FloatArg(0), m.FloatArg(1)};
      break;
    case MSG_VECTOR_LINE_TO: {
      const auto given = PointArgs(m, 1);
      if (given.empty()) break;
      // The line starts at the current point, which then moves to the last point given. A polyline
      // message neither starts from the current point nor moves it.
      std::vector<PathPoint> pts{current_};
      pts.insert(pts.end(), given.begin(), given.end());
      current_ = given.back();
      AppendSegment(pts);
      break;
    }
    case MSG_VECTOR_ADD_POLYLINE: {
      const auto pts = PointArgs(m, 1);
      if (!pts.empty()) AppendSegment(pts);
      break;
    }
    case MSG_VECTOR_ADD_SHAPE:
      if (m.count >= 2) AddShape(m.FloatArg(0), m.IntArg(1));
      break;
    case MSG_VECTOR_TRANSFORM_PATH:
      // Only the path being built is transformed; the current point and the finished shapes stay
      // where they are.
      if (m.count >= 1) TransformPath(path_, m.OutArray<const float>(0, 6));
      break;
    case MSG_VECTOR_CLEAR_SHAPES:
      ClearShapesAndStyles();
      break;
    case MSG_VECTOR_GET_SHAPE_COUNT:
      answer(static_cast<MsgWord>(shapes_.size()));
      break;
    case MSG_VECTOR_SET_SHAPE_STYLE:
      if (m.count >= 10) SetShapeStyle(m);
      break;
    case MSG_VECTOR_LOAD_DRAWING: {
      if (m.count < 6) break;
      bool ok = true;
      const float* matrix = m.OutArray<const float>(5, 6, &ok);
      VectorDrawing d;
      // Unlike a draw, this adds the drawing's shapes to those already held, and styles set by its
      // records stay in force. Only the path and the point are cleared around the replay, to keep
      // it apart from a path in progress.
      if (!ok || !LoadDrawing(m.IntArg(0), &d)) break;
      box_ = {m.IntArg(1), m.IntArg(2), m.IntArg(3), m.IntArg(4)};
      ClearPathAndPoint();
      ReplayDrawing(d, matrix);
      ClearPathAndPoint();
      answer(1);
      break;
    }
    case MSG_VECTOR_GET_PATTERN_POS:
      answer(pattern_pos_);
      break;
    case MSG_VECTOR_SAMPLE_PATH: {
      if (m.count < 8) break;
      // With no capacity the arrays may be missing, since SamplePath stops before it writes a
      // point.
      const std::int32_t capacity = std::max(m.IntArg(3), 0);
      bool ok = true;
      auto* xs = m.OutArray<std::int32_t>(4, capacity, &ok);
      auto* ys = m.OutArray<std::int32_t>(5, capacity, &ok);
      auto* count = m.OutArg<std::int32_t>(6, &ok);
      auto* remainder = m.OutArg<float>(7, &ok);
      if (!ok || (capacity > 0 && (!xs || !ys))) break;
      answer(SamplePath(m.FloatArg(0), m.FloatArg(1), m.IntArg(2) != 0, capacity, xs, ys, count, remainder));
      break;
    }
    case MSG_VECTOR_ADD_BEZIER: {
      const auto given = PointArgs(m, 3);
      if (given.empty()) break;
      std::vector<PathPoint> p{current_};
      p.insert(p.end(), given.begin(), given.end());
      // The current point and the last point given only shape the tangents. Three given points
      // yield one curve, from the first to the second, and the current point does not move.
      AddCatmullRom(p, 2, given.size() - 1);
      break;
    }
    case MSG_VECTOR_ADD_SPLINE: {
      const auto p = PointArgs(m, 4);
      // The first and last points only set tangents: four points give one curve, from the second
      // to the third.
      if (!p.empty()) AddCatmullRom(p, 2, p.size() - 2);
      break;
    }
    default:
      break;
  }
  return 1;
}

// ---- paths and shapes -----------------------------------------------------------------

void CVectorSubscriber::AppendSegment(const std::vector<PathPoint>& points) {
  // Where MakeSegment gives null, the path stays as it is.
  if (auto s = MakeSegment(points.data(), points.size())) path_.push_back(std::move(s));
}

// Needs at least one point, since it reads pts[n - 1]; its callers turn away empty lists. Three
// points give two lines and a closing third, and a single point gives one line of no length. The
// current point ends at the last point given, not at the start the closing line returns to.
void CVectorSubscriber::AddPolygon(const PathPoint* pts, std::size_t n) {
  for (std::size_t i = 0; i + 1 < n; ++i) path_.push_back(std::make_unique<LineSegment>(pts[i], pts[i + 1]));
  current_ = pts[n - 1];
  path_.push_back(std::make_unique<LineSegment>(pts[n - 1], pts[0]));
}

// Uniform Catmull-Rom pieces as cubic Bezier curves: piece k runs from
// P(k-1) to P(k), its tangents set by the neighbours.
void CVectorSubscriber::AddCatmullRom(const std::vector<PathPoint>& p, std::size_t first_k,
                                      std::size_t last_k) {
  // Each k reads p[k - 2] to p[k + 1], so first_k must be at least 2 and last_k at most the point
  // count less 2. For x values 0, 6, 12, 18 and k = 2, the curve from 6 to 12 gets its controls at
  // 6 + 12/6 = 8 and 12 - 12/6 = 10.
  for (std::size_t k = first_k; k <= last_k; ++k) {
    const PathPoint a = p[k - 1], b = p[k];
    const PathPoint c1{a.x + (b.x - p[k - 2].x) * kSixth, a.y + (b.y - p[k - 2].y) * kSixth};
    const PathPoint c2{b.x - (p[k + 1].x - a.x) * kSixth, b.y - (p[k + 1].y - a.y) * kSixth};
    path_.push_back(std::make_unique<CurveSegment>(std::vector<PathPoint>{a, c1, c2, b}));
  }
}

void CVectorSubscriber::AddShape(float tolerance, std::int32_t flags) {
  auto s = std::make_unique<VectorShape>();
  s->line_style = line_style_;
  s->fill_style = fill_style_;
  // The shape owns copies of the segments, so the path can go on growing, or be added again,
  // without changing it.
  for (const auto& seg : path_)
    if (auto c = CloneSegment(*seg)) s->path.push_back(std::move(c));
  s->flags = flags;
  s->tolerance = tolerance;
  s->number = static_cast<float>(shape_counter_);
  shapes_.push_back(std::move(s));
  ++shape_counter_;  // only once the shape stands
  ShapesChanged();
}

// Entry 0 keeps the plain colour and the pattern fills the entries after it, so three colours make
// a style of four entries. A shorter pattern drops what is left of a longer one. The count must
// not be negative.
void CVectorSubscriber::SetPattern(std::vector<std::uint32_t>& style, const std::int32_t* colours,
                                   std::int64_t count) {
  style.resize(static_cast<std::size_t>(count) + 1, 0);
  for (std::int64_t i = 0; i < count; ++i)
    style[static_cast<std::size_t>(i) + 1] = static_cast<std::uint32_t>(colours[i]);
}

void CVectorSubscriber::SetShapeStyle(const MessageRecord& m) {
  const std::int32_t which_shape = m.IntArg(0), which = m.IntArg(9);
  // Shapes are numbered from 1 and 0 stands for all of them, so a number equal to the list's size
  // is still valid.
  if (which_shape < 0 || static_cast<std::size_t>(which_shape) > shapes_.size()) return;
  const std::int32_t line_n = m.IntArg(3), fill_n = m.IntArg(5);
  // Both patterns are fetched once, ahead of the loop over the shapes. One that is null only loses
  // its own change; the others asked for still happen.
  const std::int32_t* line_pattern = line_n > 0 ? m.OutArray<const std::int32_t>(4, line_n) : nullptr;
  const std::int32_t* fill_pattern = fill_n > 0 ? m.OutArray<const std::int32_t>(6, fill_n) : nullptr;
  auto change = [&](VectorShape& s) {
    if (which & 0x1) s.line_style[0] = static_cast<std::uint32_t>(m.IntArg(1));
    if (which & 0x2) s.fill_style[0] = static_cast<std::uint32_t>(m.IntArg(2));
    if ((which & 0x4) && line_pattern) {
      SetPattern(s.line_style, line_pattern, line_n);
      // The position belongs to the subscriber, not to the shape, so it restarts for the whole
      // list.
      pattern_pos_ = 1;
    }
    if ((which & 0x8) && fill_pattern) SetPattern(s.fill_style, fill_pattern, fill_n);
    if (which & 0x10) s.flags = m.IntArg(7);
    if (which & 0x20) s.number = m.FloatArg(8);
  };
  if (which_shape == 0) {
    for (auto& s : shapes_) change(*s);
  } else {
    change(*shapes_[static_cast<std::size_t>(which_shape) - 1]);
  }
  ShapesChanged();
}

// Leaves the path, the current point and the pattern position alone; ResetAll adds the first two.
void CVectorSubscriber::ClearShapesAndStyles() {
  shapes_.clear();
  line_style_.assign(1, kOpaqueBlack);
  fill_style_.assign(1, kOpaqueBlack);
  shape_counter_ = 1;
  ShapesChanged();
}

void CVectorSubscriber::ResetAll() {
  ClearShapesAndStyles();
  ClearPathAndPoint();
}

// ---- drawing --------------------------------------------------------------------------

bool CVectorSubscriber::DrawShapes(std::int32_t target, bool shape_by_shape) {
  LockedImage image(bus_);
  // An image that cannot be locked or is not ARGB also returns true: false is kept for points that
  // are not finite.
  if (!image.LockChecked(target, 0, kTargetLock)) return true;
  if (!image.IsArgb()) return true;
  PrepareShapes(shapes_);
  // Points that are not finite (a transform or a curve gone out of range)
  // would make the fill step rows without end: such a draw is refused.
  const bool finite = FlatListsFinite(shapes_);
  if (finite) {
    const RasterTarget t{static_cast<std::uint32_t*>(image.pixels), image.width, image.height, image.pitch};
    RasteriseShapes(t, shapes_, shape_by_shape, pattern_pos_);
  }
  // The flat lists are dropped after a refused draw as well. A paused sampling walk reads these
  // same lists, so it cannot go on past a draw.
  for (auto& s : shapes_) s->flat.Clear();
  ShapesChanged();
  return finite;
}

bool CVectorSubscriber::LoadDrawing(std::int32_t id, VectorDrawing* d) {
  if (!bus_) return false;
  const auto rid = static_cast<std::uint32_t>(id);
  const void* data = bus_->GetResource(rid, kVgfx);
  if (!data) return false;
  const bool ok = ParseVectorDrawing(d, data, bus_->GetResourceSize(rid, kVgfx));
  // Released whether or not the parse succeeded; this can come before any use of the drawing
  // because the parser copies all it keeps.
  bus_->ReleaseResource(rid, kVgfx);
  return ok;
}

// Copies the stored pixels unscaled and unblended to the box's corner; the box's width and height
// play no part. False tells the caller to draw the records instead, while a thumbnail wholly
// outside the image still counts as drawn.
bool CVectorSubscriber::DrawThumbnail(std::int32_t target, std::int32_t id) {
  if (!bus_) return false;
  const auto rid = static_cast<std::uint32_t>(id);
  const void* data = bus_->GetResource(rid, kVgfx);
  if (!data) return false;
  VectorDrawing d;
  const bool parsed = ParseVectorHeader(&d, data, bus_->GetResourceSize(rid, kVgfx)).has_value();
  bus_->ReleaseResource(rid, kVgfx);
  if (!parsed || !d.has_thumbnail) return false;

  LockedImage image(bus_);
  if (!image.LockChecked(target, 0, kTargetLock) || !image.IsArgb()) return false;
  // Clipped in 64 bits so that the box's position plus the width cannot overflow. For a box at x =
  // -3 and a 10 pixel wide thumbnail on a wide image, x0 is 0 and x1 is 7: seven pixels are
  // copied, from source column 3 on.
  const std::int64_t x0 = std::max<std::int64_t>(box_.x, 0);
  const std::int64_t x1 = std::min<std::int64_t>(std::int64_t{box_.x} + d.thumb_width, image.width);
  // The test on x0 and x1 keeps a thumbnail off to one side from giving a negative run to copy.
  for (std::int64_t r = 0; r < d.thumb_height && x0 < x1; ++r) {
    const std::int64_t y = box_.y + r;
    if (y < 0 || y >= image.height) continue;
    const std::uint32_t* src = d.thumbnail.data() + r * d.thumb_width + (x0 - box_.x);
    std::copy(src, src + (x1 - x0), image.Row(static_cast<std::int32_t>(y)) + x0);
  }
  return true;
}

// The matrix that fits the drawing's bounds into the box, keeping its
// aspect ratio, with its top-left corner at the box's. Bounds without
// extent on one axis take the other axis's scale (1 when both have none).
void CVectorSubscriber::FitMatrix(const VectorDrawing& d, float* m) const {
  const std::int64_t span_x = std::int64_t{d.right} - d.left, span_y = std::int64_t{d.bottom} - d.top;
  const float sx = span_x ? static_cast<float>(box_.width) / static_cast<float>(span_x) : 0.0f;
  const float sy = span_y ? static_cast<float>(box_.height) / static_cast<float>(span_y) : 0.0f;
  float s = 1;
  // The smaller scale wins so that both axes fit: bounds of 200 x 100 in a box of 100 x 100 give
  // 0.5 and 1, so the drawing becomes 100 x 50.
  if (span_x && span_y)
    s = std::min(std::fabs(sx), std::fabs(sy));
  else if (span_x)
    s = std::fabs(sx);
  else if (span_y)
    s = std::fabs(sy);
  // The scale itself is kept positive, and a negative box size or reversed bounds mirror that axis
  // through its sign.
  const float sign_x = (span_x ? sx : static_cast<float>(box_.width)) < 0 ? -1.0f : 1.0f;
  const float sign_y = (span_y ? sy : static_cast<float>(box_.height)) < 0 ? -1.0f : 1.0f;
  m[0] = sign_x * s;
  m[1] = 0;
  m[2] = 0;
  m[3] = sign_y * s;
  // The box's corner is the whole translation because UnpackPoint has already taken off the
  // drawing's left and top.
  m[4] = static_cast<float>(box_.x);
  m[5] = static_cast<float>(box_.y);
}

void CVectorSubscriber::ReplayDrawing(VectorDrawing& d, Matrix6 matrix) {
  // Declared outside the test because `matrix` may point at it for the whole loop. A matrix from
  // the caller replaces the fit entirely, box included.
  float fit[6];
  if (!matrix) {
    FitMatrix(d, fit);
    matrix = fit;
  }
  for (const VectorRecord& r : d.records) ApplyRecord(r, d, matrix);
  // The records are used up here, so a drawing can be replayed only once.
  d.records.clear();
}

// One record. A record with fewer values than its type needs is passed over.
void CVectorSubscriber::ApplyRecord(const VectorRecord& r, const VectorDrawing& d, Matrix6 replay) {
  const auto& v = r.values;
  // Unpacks every value as a point; `follow`, when given, ends at the last one and stays unchanged
  // for an empty record.
  auto points = [&](PathPoint* follow) {
    std::vector<PathPoint> pts(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
      UnpackPoint(v[i], d.left, d.top, &pts[i].x, &pts[i].y);
      if (follow) *follow = pts[i];
    }
    return pts;
  };
  switch (r.type) {
    case kRecFillColor:
      if (!v.empty()) fill_style_[0] = static_cast<std::uint32_t>(v[0]);
      break;
    case kRecLineColor:
      if (!v.empty()) line_style_[0] = static_cast<std::uint32_t>(v[0]);
      break;
    case kRecPolygon: {
      if (v.empty()) break;
      ClearPathAndPoint();
      const auto pts = points(nullptr);
      AddPolygon(pts.data(), pts.size());
      AddShape(1.0f, kShapeFilled);
      // The replay matrix goes on the shape's own copy. The path stays in the drawing's
      // coordinates, so a later shape record that uses it again is not transformed twice.
      TransformPath(shapes_.back()->path, replay);
      break;
    }
    case kRecClearPath:
      ClearPathAndPoint();
      break;
    case kRecTransform: {
      if (v.size() < 6) break;
      float mm[6];
      // The values are 16.16 fixed point: 98304 becomes 1.5.
      for (int i = 0; i < 6; ++i) mm[i] = static_cast<float>(static_cast<std::uint32_t>(v[i])) / 65536.0f;
      TransformPath(path_, mm);
      break;
    }
    case kRecMoveTo:
      if (v.size() == 1) UnpackPoint(v[0], d.left, d.top, &current_.x, &current_.y);
      break;
    case kRecLineTo: {
      // The old current point must be copied before points() moves it, or the line would lose its
      // start.
      std::vector<PathPoint> pts{current_};
      const auto given = points(&current_);
      pts.insert(pts.end(), given.begin(), given.end());
      AppendSegment(pts);
      break;
    }
    case kRecPolyline: {
      // A stored polyline starts a new path, whereas the polyline message appends to the one in
      // progress.
      ClearPathAndPoint();
      AppendSegment(points(&current_));
      break;
    }
    case kRecShape:
      if (v.size() < 2) break;
      AddShape(static_cast<float>(static_cast<std::uint32_t>(v[1])) / 65536.0f, v[0] | kShapeFilled);
      TransformPath(shapes_.back()->path, replay);
      break;
    case kRecLinePattern:
      // An empty record is accepted and cuts the style back to its first entry.
      SetPattern(line_style_, v.data(), static_cast<std::int64_t>(v.size()));
      break;
    case kRecFillPattern:
      SetPattern(fill_style_, v.data(), static_cast<std::int64_t>(v.size()));
      break;
    default:
      break;  // 4, 5, 11 and unknown types change nothing
  }
}

// ---- size and sampling ------------------------------------------------------------------

void CVectorSubscriber::GetSize(std::int32_t id, std::int32_t* width, std::int32_t* height, float* record) {
  std::int64_t w = 0, h = 0;
  if (id == 0) {
    std::int32_t min_x = 2147483647, min_y = 2147483647, max_x = -2147483647, max_y = -2147483647;
    bool any = false;
    for (const auto& s : shapes_) {
      for (const auto& seg : s->path) {
        for (int i = 0; i < seg->GetPointCount(); ++i) {
          const PathPoint p = seg->GetPoint(i);
          std::int32_t tx, ty;
          if (TruncToInt(p.x, &tx)) {
            // Both ends are tested separately so that the first point can set both. The kept
            // values are truncated: x from 1.5 to 10.9 gives 1 and 10, a width of 9.
            if (p.x < static_cast<float>(min_x)) min_x = tx;
            if (p.x > static_cast<float>(max_x)) max_x = tx;
          }
          if (TruncToInt(p.y, &ty)) {
            if (p.y < static_cast<float>(min_y)) min_y = ty;
            if (p.y > static_cast<float>(max_y)) max_y = ty;
          }
          any = true;
        }
      }
    }
    // No shapes, no points: an empty size rather than the bounds' start values.
    if (any) {
      w = std::int64_t{max_x} - min_x;
      h = std::int64_t{max_y} - min_y;
    }
  } else {
    if (!bus_) return;
    const auto rid = static_cast<std::uint32_t>(id);
    const void* data = bus_->GetResource(rid, kVgfx);
    if (!data) return;
    VectorDrawing d;
    const bool ok = ReadVectorBounds(data, bus_->GetResourceSize(rid, kVgfx), &d);
    bus_->ReleaseResource(rid, kVgfx);
    if (!ok) return;
    w = std::int64_t{d.right} - d.left;
    h = std::int64_t{d.bottom} - d.top;
  }
  const auto w32 = static_cast<std::int32_t>(w), h32 = static_cast<std::int32_t>(h);
  if (width) *width = w32;
  if (height) *height = h32;
  if (record) SizeOnlyTransform(record, w32, h32);
}

// Walks the flattened shapes and places a point every `spacing` units, carrying the distance
// across lines, pieces and shapes. Returns 1 when the walk is finished, and 0 when the arrays are
// full and a resume can go on.
MsgWord CVectorSubscriber::SamplePath(float spacing, float offset, bool resume, std::int32_t capacity,
                                      std::int32_t* xs, std::int32_t* ys, std::int32_t* count_out,
                                      float* remainder_out) {
  float d = -offset;
  std::int32_t count = 0;
  MsgWord done = 1;
  if (!resume) {
    // The flat lists stay in the shapes between calls, for a resumed walk to read.
    for (auto& s : shapes_) BuildFlatList(s->path, s->tolerance, s->flat);
    walk_shape_ = walk_piece_ = walk_point_ = 0;
    walk_valid_ = true;
  }
  // A resume after the shapes changed (or after a finished walk) has
  // nothing left to sample.
  if (walk_valid_) {
    std::size_t si = walk_shape_, pi = walk_piece_, k = walk_point_;
    while (si < shapes_.size() && done) {
      const FlatList& flat = shapes_[si]->flat;
      if (pi >= flat.PieceCount()) {
        ++si;
        pi = k = 0;
        continue;
      }
      const auto piece = flat.Piece(pi);
      if (k + 1 >= piece.size()) {
        ++pi;
        k = 0;
        continue;
      }
      const std::int64_t ax = RoundCoord(piece[k].x), ay = RoundCoord(piece[k].y);
      const std::int64_t bx = RoundCoord(piece[k + 1].x), by = RoundCoord(piece[k + 1].y);
      const float length = std::sqrt(static_cast<float>((bx - ax) * (bx - ax) + (by - ay) * (by - ay)));
      // d is now the distance from the next point back from this line's end. With spacing 4 and
      // offset 0, a line from 0 to 10 gives d = 10, 6 and 2, so points at 0, 4 and 8; the -2 left
      // over makes 8 on a next line of 10, which puts its first point 2 units in.
      d += length;
      while (d > 0) {
        // Checked before each write, so the arrays never take more than `capacity` points. The
        // saved place is this same line, since k advances only when the line is done.
        if (count == capacity) {
          walk_shape_ = si;
          walk_piece_ = pi;
          walk_point_ = k;
          done = 0;
          break;
        }
        // A piece of length 0 places its points at its end.
        const float t = length > 0 ? d / length : 0.0f;
        xs[count] =
            static_cast<std::int32_t>(RoundCoord(static_cast<float>(bx) + static_cast<float>(ax - bx) * t));
        ys[count] =
            static_cast<std::int32_t>(RoundCoord(static_cast<float>(by) + static_cast<float>(ay - by) * t));
        ++count;
        d -= spacing;
      }
      if (done) ++k;
    }
    if (done) {
      for (auto& s : shapes_) s->flat.Clear();
      walk_valid_ = false;
    }
  }
  if (count_out) *count_out = count;
  // After a finished walk this turns the overshoot into the distance covered since the last point:
  // -2 with spacing 4 becomes 2.
  if (d < 0) d += spacing;
  if (remainder_out) *remainder_out = d;
  return done;
}
