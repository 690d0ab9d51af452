/*
 * Draws rectangles, round rectangles, ellipses and polygons as palette indexes, and gives scripts
 * the routines that build them and read or set their properties. Colours come first: setColors or
 * setPaletteFrap settles a frap together with the two indexes that point into it, and the two must
 * change together. makeFrob then hands that frap to the frob and records the size on the screen in
 * pixelSize_, and paint has the virtual drawInto rasterise into a DrawCanvas that is copied or
 * mapped to the target. Lengths are 24.8 fixed point until they become pixels. Polygons also have
 * their own hit tests and a stored form.
 */
#include "engine/scene/shapes.h"

#include <algorithm>
#include <cstdlib>
#include <ostream>

#include "engine/display/color_value.h"
#include "engine/display/palette.h"
#include "engine/display/palette_value.h"
#include "engine/display/pict.h"
#include "engine/display/rectlist.h"
#include "engine/display/warp.h"
#include "engine/foundation/errors.h"
#include "engine/runtime/angles.h"
#include "engine/runtime/coordinates.h"
#include "engine/runtime/datablock.h"
#include "engine/runtime/datareaders.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/lists.h"
#include "engine/runtime/natives.h"
#include "engine/runtime/nullvalue.h"
#include "engine/runtime/numbervalue.h"
#include "engine/runtime/startup.h"
#include "engine/scene/drawcanvas.h"
#include "engine/scene/projection.h"
#include "platform/le_bytes.h"

namespace {

constexpr const char* kShapesGroup = "shapes";

constexpr const char* kFixedPaletteText = "Can't set shape palette to a fixed palette.";

// Null when the owner is no Shape; the setters below test for that before they touch it.
Shape* ShapeOf(RefObject* owner) { return dynamic_cast<Shape*>(static_cast<Thing*>(owner)); }

// A value that is no colour goes to Thing::checkType and comes back as null, so the setters leave
// the shape as it was.
ColorValue* ColorFrom(RefObject* value) {
  auto* colour = dynamic_cast<ColorValue*>(static_cast<Thing*>(value));
  if (!colour) Thing::checkType(static_cast<Thing*>(value), Types_color());
  return colour;
}

// setColors takes both colours at once, so the current border is passed back in and only the fill
// changes; SetBorder does the same the other way round.
void SetFill(RefObject* owner, std::int16_t, RefObject* value) {
  Shape* s = ShapeOf(owner);
  if (ColorValue* c = ColorFrom(value); c && s) s->setColors(c->colour(), s->border());
}

void SetBorder(RefObject* owner, std::int16_t, RefObject* value) {
  Shape* s = ShapeOf(owner);
  if (ColorValue* c = ColorFrom(value); c && s) s->setColors(s->fill(), c->colour());
}

void SetPalette(RefObject* owner, std::int16_t, RefObject* value) {
  Shape* s = ShapeOf(owner);
  auto* palette = dynamic_cast<PaletteValue*>(static_cast<Thing*>(value));
  // A palette value that holds no frap is handled like a value of the wrong type, because there
  // would be nothing to share with the shape.
  if (!palette || !palette->frap()) {
    Thing::checkType(static_cast<Thing*>(value), Types_palette());
    return;
  }
  if (s) s->setPaletteFrap(palette->frap());
}

void SetCorner(RefObject* owner, std::int16_t, RefObject* value) {
  auto* xy = dynamic_cast<Coordinate2D*>(static_cast<Thing*>(value));
  if (!xy) {
    Thing::checkType(static_cast<Thing*>(value), Types_coordinate2D());
    return;
  }
  if (auto* r = dynamic_cast<RoundRectShape*>(static_cast<Thing*>(owner)))
    r->setCorner({xy->component(0), xy->component(1)});
}

void SetVertices(RefObject* owner, std::int16_t, RefObject* value) {
  auto* list = dynamic_cast<ListValue*>(static_cast<Thing*>(value));
  if (!list) {
    Thing::checkType(static_cast<Thing*>(value), Types_list());
    return;
  }
  if (auto* p = dynamic_cast<PolygonShape*>(static_cast<Thing*>(owner))) p->setVertices(list);
}

}  // namespace

// ---- the shape base ---------------------------------------------------------------

Shape::Shape(const TypeRecord* type, const XyRect& rect) : XyObject(type, rect) {}

void Shape::setColors(Rgba fill, Rgba border) {
  // Equal colours also keep a frap chosen by setPaletteFrap. A new shape starts with two all-zero
  // colours, so setting those leaves frap_ null; paint returns before it needs a frap, since both
  // alphas are 0.
  if (fill == fill_ && border == border_) return;
  fill_ = fill;
  border_ = border;
  markChanged();
  const std::int32_t fillNumber = Frap_StaticColorNumber(fill);
  const std::int32_t borderNumber = Frap_StaticColorNumber(border);
  // Both colours must have a static number, because one frap serves both indexes. If only one has,
  // the pair goes the other way and gets a frap of its own.
  if (fillNumber >= 0 && borderNumber >= 0) {
    fillIndex_ = static_cast<std::uint8_t>(fillNumber);
    borderIndex_ = static_cast<std::uint8_t>(borderNumber);
    frap_ = new SystemColorFrap();
    return;
  }
  // In a pair frap the fill is index 0 and the border index 1. When the fill has alpha 0 the
  // border takes index 0 instead.
  fillIndex_ = 0;
  borderIndex_ = fill.alpha == 0 ? 0 : 1;
  frap_ = SharedFrap_ForColorPair(fill, border);
}

// Keeps fill_ and border_ as they were asked for and only picks the nearest entries of the new
// palette, so fill() may differ from the colour seen. The refusals come before frap_ is assigned,
// so a refused palette changes nothing. A later setColors with other colours replaces this frap
// again.
bool Shape::setPaletteFrap(Frap* frap) {
  if (!frap) return false;
  if (frap->mode == Frap::kWholeScreen || frap->mode == Frap::kStaticColors) {
    Engine_setCurrentMessage(kFixedPaletteText);
    return false;
  }
  frap_ = frap;
  if (const VgaPalette* p = frap->palette(); p && p->count() > 0) {
    fillIndex_ = static_cast<std::uint8_t>(Palette_nearestIndex(fill_, *p));
    borderIndex_ = static_cast<std::uint8_t>(Palette_nearestIndex(border_, *p));
  } else {
    // Without palette entries there is nothing to compare with, so both indexes fall back to 0.
    fillIndex_ = 0;
    borderIndex_ = 0;
  }
  markChanged();
  return true;
}

std::int32_t Palette_nearestIndex(Rgba colour, const VgaPalette& palette) {
  const std::uint8_t* e = palette.entries();
  if (!e) return 0;
  // the palette keeps 6-bit components
  const int r = colour.red >> 2;
  // Dropping two bits brings 0..255 down to the palette's 0..63: 255 becomes 63, and so does 252,
  // so colours that differ only in the low two bits find the same entry. Alpha plays no part.
  const int g = colour.green >> 2;
  const int b = colour.blue >> 2;
  std::int32_t best = 0;
  // -1 means that no entry has been measured yet. The strict comparison below then keeps the
  // earliest of equally near entries, and an empty palette gives 0.
  std::int64_t bestDistance = -1;
  for (std::int32_t i = 0; i < palette.count(); ++i) {
    const int dr = e[3 * i] - r;
    const int dg = e[3 * i + 1] - g;
    const int db = e[3 * i + 2] - b;
    const std::int64_t d = std::int64_t{dr} * dr + std::int64_t{dg} * dg + std::int64_t{db} * db;
    if (d == 0) return i;
    if (bestDistance < 0 || d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  }
  return best;
}

// The three shape properties are answered here, before the base class looks the name up.
Entry* Shape::getMember(std::int16_t nameId, std::int16_t typeNumber) {
  if (nameId == kFillId || nameId == kBorderId || nameId == kPaletteId) return getBuiltinProperty(nameId);
  return XyObject::getMember(nameId, typeNumber);
}

// The value is made anew on each read from the current fields, and the property carries the
// routine that takes an assignment back to the shape. A shape without a frap yields a null value
// as its palette.
Entry* Shape::getBuiltinProperty(std::int16_t nameId) {
  RefPtr<Thing> v;
  BuiltinRoutine routine = nullptr;
  switch (nameId) {
    case kFillId:
      v = ColorValue_New(fill_);
      routine = &SetFill;
      break;
    case kBorderId:
      v = ColorValue_New(border_);
      routine = &SetBorder;
      break;
    case kPaletteId:
      if (frap_)
        v = new PaletteValue(frap_.get());
      else
        v = new NullValue();
      routine = &SetPalette;
      break;
    default:
      return XyObject::getBuiltinProperty(nameId);
  }
  return Values_FreshProperty(this, nameId, v.get(), routine);
}

void Shape::describeColors(std::ostream& out, int indent) const {
  Describe_Indent(out, indent);
  out << "COLOR: " << fill_.describe() << "\n";
  Describe_Indent(out, indent);
  out << "BORDER: " << border_.describe() << "\n";
}

void Shape::describe(std::ostream& out, int indent) {
  out << className();
  describeRange(out);
  out << " {\n";
  describeColors(out, indent + 4);
  describeEnd(out, indent);
}

DisplayObject* Shape::clone() { return new Shape(*this); }
// Goes through the virtual clone, so a subclass that overrides clone gets a copy of its own type
// from here too. The copy constructor is the default one, so the copy shares the frap.
Thing* Shape::copy() { return clone(); }

// The base makes or reuses the frob; this adds the shape's size, frap and opaque part. The size is
// stored in the shape, not in the frob, so the last frob made decides it.
Frob* Shape::makeFrob(const MonitorView& view, Frob* reuse) {
  Frob* f = XyObject::makeFrob(view, reuse);
  if (!f) return nullptr;
  // the frob's full extent is the shape's size on the screen; seen from
  // the side or lying, its corners taken through the view
  if (Projection_isProjected(f))
    pixelSize_ = Projection_canvasSize(view, {rect_.width, rect_.height});
  else
    pixelSize_ = Shape_pixelSizeOf(Frob_fullRect(*f));
  f->frap = frap_.get();
  auto* xy = f->asXyFrob();
  // An empty opaque part says that whatever lies beneath still has to be painted. Otherwise an
  // XyFrob reports the part it really covers, and another frob its whole bounds.
  f->opaque = isSeeThrough() ? kShortRectEmpty : (xy ? xy->coveredPart() : f->bounds);
  return f;
}

// Copies one row at a time. One to one, the source advances a pixel for each target pixel;
// stretched, both steps and both starts are 0, so source pixel (0, 0) fills the whole area. The
// area's edges are inclusive, hence <= in the loop.
void Shape::paintCanvas(Pict& target, DrawCanvas& canvas, const ShortRect& area, bool stretched) {
  WarpSpan span;
  span.source = &canvas;
  span.dest = &target;
  span.n = area.width();
  span.dx = kWarpOne;
  span.dy = 0;
  span.du = stretched ? 0 : kWarpOne;
  span.dv = 0;
  for (std::int32_t y = area.top; y <= area.bottom; ++y) {
    span.x = std::int32_t{area.left} * kWarpOne;
    span.y = y * kWarpOne;
    // pixel centres, a hair before the middle as pictures take them
    span.u = stretched ? 0 : kWarpOne / 2 - 1;
    // The canvas is only a window as large as the area, so its rows count from area.top: with top
    // 10, target row 12 reads canvas row 2.
    span.v = stretched ? 0 : (y - area.top) * kWarpOne + kWarpOne / 2 - 1;
    Warp_run(span);
  }
}

ShortRect Shape_paintArea(Frob& frob, const Rect& full) {
  ShortRect area = frob.dirty.intersected(frob.bounds);
  if (area.isEmpty() || full.isEmpty()) return kShortRectEmpty;
  const auto cut = [](std::int32_t v, std::int32_t lo, std::int32_t hi) {
    return static_cast<std::int16_t>(std::clamp<std::int32_t>(v, lo, hi));
  };
  // Edges are inclusive: a dirty part 0..99 and a drawing at 40..500 give 40..99. The comparison
  // is made in 32 bits because the drawing may reach far beyond the 16-bit range.
  const std::int32_t left = std::max<std::int32_t>(area.left, full.left);
  const std::int32_t top = std::max<std::int32_t>(area.top, full.top);
  const std::int32_t right = std::min<std::int32_t>(area.right, full.right);
  const std::int32_t bottom = std::min<std::int32_t>(area.bottom, full.bottom);
  if (right < left || bottom < top) return kShortRectEmpty;
  // Here both edges already lie within `area`, so the clamp only narrows the type and never moves
  // an edge.
  return ShortRect{cut(left, -32768, 32767), cut(top, -32768, 32767), cut(right, -32768, 32767),
                   cut(bottom, -32768, 32767)};
}

// Edges far apart on either side of zero can give an extent that no int32 holds, so it is held to
// INT32_MAX instead of wrapping to a negative size.
Point Shape_pixelSizeOf(const Rect& full) {
  return {static_cast<std::int32_t>(std::min<std::int64_t>(full.width(), INT32_MAX)),
          static_cast<std::int32_t>(std::min<std::int64_t>(full.height(), INT32_MAX))};
}

// The origin is the area's offset inside the drawing: with full.left at -300 and area.left at 0,
// the window's first column shows column 300. The drawing size stays that of the whole, not of the
// window.
void Shape_placeWindow(DrawCanvas& window, const Rect& full, const ShortRect& area) {
  window.setOrigin({Geometry_wrap32(std::int64_t{area.left} - full.left),
                    Geometry_wrap32(std::int64_t{area.top} - full.top)});
  window.setDrawingSize(Shape_pixelSizeOf(full));
}

Point Shape::toCanvasPixels(Point p) const {
  if (!canvasScaled_) return toScreenPixels(p, false, false);
  const auto scale = [](std::int32_t v, std::int32_t pixels, std::int32_t units) -> std::int32_t {
    // A side without length has no scale; this also keeps the division below from dividing by
    // zero.
    if (units <= 0) return 0;
    // The product needs 64 bits. For a width of 25600 (100 units) drawn 50 pixels wide, v = 12800
    // gives 12800 * 50 / 25600 = 25.
    return Geometry_wrap32(std::int64_t{v} * pixels / units);
  };
  return {scale(p.x, pixelSize_.x, rect_.width), scale(p.y, pixelSize_.y, rect_.height)};
}

// Takes one of two ways. A projected frob needs the whole shape drawn at the size makeFrob stored
// and then mapped; a frob seen straight on needs only the pixels to be repainted, drawn through a
// window.
void Shape::paint(Pict& canvas, Frob& frob, RectList& dirty) {
  clearState172();
  if (fill_.alpha == 0 && border_.alpha == 0) return;
  if (Projection_isProjected(&frob)) {
    // seen from the side or lying: the whole shape drawn at its pixel size,
    // then mapped like a picture
    if (pixelSize_.x <= 0 || pixelSize_.y <= 0) return;
    RefPtr<DrawCanvas> whole(new DrawCanvas(PictPoint{pixelSize_.x, pixelSize_.y}, frap_.get()));
    // Sets canvasScaled_ for the rest of this block and clears it on every way out, exceptions
    // included. If it stayed set, later straight-on drawing would use the canvas's scale instead
    // of the screen's. Copying is barred because a copy's destructor would clear the flag too
    // early.
    struct Scaled {
      bool& on;
      explicit Scaled(bool& flag) : on(flag) { on = true; }
      ~Scaled() { on = false; }
      Scaled(const Scaled&) = delete;
      Scaled& operator=(const Scaled&) = delete;
    } scaled(canvasScaled_);
    // An alpha of 0 means the colour is not drawn at all, so kNone goes in place of its index.
    drawInto(*whole, fill_.alpha ? fillIndex_ : DrawCanvas::kNone,
             border_.alpha ? borderIndex_ : DrawCanvas::kNone);
    // The cast relies on a projected frob being an XyFrob.
    static_cast<XyFrob&>(frob).paintPicture(whole.get(), canvas, *this, dirty);
    return;
  }
  const Rect full = Frob_fullRect(frob);
  const ShortRect area = Shape_paintArea(frob, full);
  if (area.isEmpty()) return;
  // drawInto takes its box from pixelSize_, so this must hold the whole drawing's size before the
  // call, even though the canvas is only as large as the area.
  pixelSize_ = Shape_pixelSizeOf(full);
  // Only the part of the shape that is to be painted is drawn, through a
  // window of the whole drawing that shows the same pixels.
  RefPtr<DrawCanvas> window(new DrawCanvas(PictPoint{area.width(), area.height()}, frap_.get()));
  // The window must be placed before drawInto; otherwise the drawing's top left corner would
  // appear in it, whatever part the area shows.
  Shape_placeWindow(*window, full, area);
  drawInto(*window, fill_.alpha ? fillIndex_ : DrawCanvas::kNone,
           border_.alpha ? borderIndex_ : DrawCanvas::kNone);
  paintCanvas(canvas, *window, area, false);
}

// ---- the four shapes ----------------------------------------------------------------

namespace {
// Rect edges are inclusive, so a size of 10 by 5 becomes 0..9 by 0..4, and a size of 0 ends at -1,
// before it starts.
Rect PixelBox(Point size) { return Rect{0, 0, size.x - 1, size.y - 1}; }
}  // namespace

RectShape::RectShape(const XyRect& rect) : Shape(Types_rectShape(), rect) {}
DisplayObject* RectShape::clone() { return new RectShape(*this); }

bool RectShape::isSeeThrough() { return fill_ == Rgba{0, 0, 0, 0}; }

void RectShape::drawInto(DrawCanvas& canvas, std::uint8_t fill, std::uint8_t border) {
  canvas.rect(PixelBox(pixelSize_), fill, border);
}

// Only a rectangle with a border needs rasterising. A plain fill has the same colour everywhere,
// so its cost does not depend on a canvas of the area's size.
void RectShape::paint(Pict& canvas, Frob& frob, RectList& dirty) {
  clearState172();
  if (border_.alpha != 0) {
    Shape::paint(canvas, frob, dirty);
    return;
  }
  if (fill_.alpha == 0) return;
  ShortRect area = frob.dirty.intersected(frob.bounds);
  area.intersect(frob.spare);
  if (area.isEmpty()) return;
  // a solid rectangle costs one pixel
  RefPtr<DrawCanvas> one(new DrawCanvas(PictPoint{1, 1}, frap_.get()));
  one->setPixel(0, 0, fillIndex_);
  // seen from the side or lying: the pixel stretched over the projection
  if (auto* xy = frob.asXyFrob(); xy && xy->paintPicture(one.get(), canvas, *this, dirty)) return;
  // Reached when the frob is no XyFrob or its paintPicture returned false: the one pixel is then
  // stretched over the area directly.
  paintCanvas(canvas, *one, area, true);
}

EllipseShape::EllipseShape(const XyRect& rect) : Shape(Types_ellipseShape(), rect) {}
DisplayObject* EllipseShape::clone() { return new EllipseShape(*this); }

void EllipseShape::drawInto(DrawCanvas& canvas, std::uint8_t fill, std::uint8_t border) {
  canvas.ellipse(PixelBox(pixelSize_), border, fill);
}

RoundRectShape::RoundRectShape(const XyRect& rect) : Shape(Types_roundRectShape(), rect) {}
DisplayObject* RoundRectShape::clone() { return new RoundRectShape(*this); }

std::int16_t RoundRectShape::cornerId() { return EngineIds_of(kShapesGroup, "corner"); }

void RoundRectShape::setCorner(Point corner) {
  if (corner == corner_) return;
  corner_ = corner;
  markChanged();
}

Entry* RoundRectShape::getMember(std::int16_t nameId, std::int16_t typeNumber) {
  // cornerId() is 0 until its group has run. Without the test for 0, a lookup with id 0 would be
  // taken for the corner until then.
  if (nameId != 0 && nameId == cornerId()) return getBuiltinProperty(nameId);
  return Shape::getMember(nameId, typeNumber);
}

Entry* RoundRectShape::getBuiltinProperty(std::int16_t nameId) {
  if (nameId != 0 && nameId == cornerId()) {
    RefPtr<Thing> v(Coordinate2D_New(corner_.x, corner_.y));
    return Values_FreshProperty(this, nameId, v.get(), &SetCorner);
  }
  return Shape::getBuiltinProperty(nameId);
}

void RoundRectShape::drawInto(DrawCanvas& canvas, std::uint8_t fill, std::uint8_t border) {
  // The default radii are an eighth of each side: 80 by 40 pixels give 10 and 5. A side under 8
  // pixels gives 0.
  Point corner{pixelSize_.x / 8, pixelSize_.y / 8};
  if (corner_.x != 0 || corner_.y != 0) {
    // a given corner in the shape's units: whole pixels of the screen, or
    // of a canvas mapped through a projected frob
    const Point c = canvasScaled_ ? toCanvasPixels(corner_) : Point{corner_.x >> 8, corner_.y >> 8};
    // Only the size of a corner counts, so the sign is dropped. This is done in 64 bits because
    // the smallest int32 has no positive counterpart in 32.
    corner = {static_cast<std::int32_t>(std::abs(std::int64_t{c.x})),
              static_cast<std::int32_t>(std::abs(std::int64_t{c.y}))};
  }
  canvas.roundRect(PixelBox(pixelSize_), corner, fill, border);
}

// ---- polygons -------------------------------------------------------------------------

PolygonShape::PolygonShape() : Shape(Types_polygonShape(), XyRect{}) {}
DisplayObject* PolygonShape::clone() { return new PolygonShape(*this); }

// The points must not be a view of this shape's own vertices_, because assign replaces that
// storage and the points are read again afterwards.
void PolygonShape::setVertices(std::span<const Point> points) {
  vertices_.assign(points.begin(), points.end());
  // Without points there is no bounding box, so the rectangle keeps its former place and size.
  if (points.empty()) {
    markChanged();
    return;
  }
  Point lo = points[0];
  Point hi = points[0];
  for (const Point& p : points) {
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y)};
    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y)};
  }
  // each point counts as a box of 1/256 unit
  rect_.x = lo.x;
  // Points (256, 512) and (768, 1024) give the corner (256, 512) and a size of 513 by 513, and are
  // kept as (0, 0) and (512, 512). The added 1 gives even a single point a size of 1 by 1.
  rect_.y = lo.y;
  rect_.width = Geometry_wrap32(std::int64_t{hi.x} - lo.x + 1);
  rect_.height = Geometry_wrap32(std::int64_t{hi.y} - lo.y + 1);
  for (Point& v : vertices_)
    v = {Geometry_wrap32(std::int64_t{v.x} - lo.x), Geometry_wrap32(std::int64_t{v.y} - lo.y)};
  markChanged();
}

// A null list, or one whose first entry is no 2D coordinate, gives no points and so empties the
// polygon.
void PolygonShape::setVertices(Thing* list) {
  std::vector<Point> points;
  for (Entry* e = list ? list->firstEntry() : nullptr; e; e = e->next()) {
    auto* xy = dynamic_cast<Coordinate2D*>(e->value());
    if (!xy) break;
    points.push_back({xy->component(0), xy->component(1)});
  }
  setVertices(points);
}

// The list and its coordinates are new and share nothing with vertices_. It is returned as a bare
// pointer, which both callers here put into a RefPtr at once.
Thing* PolygonShape::verticesList() const {
  auto* list = new ListValue();
  for (const Point& v : vertices_) {
    RefPtr<Thing> xy(Coordinate2D_New(Geometry_wrap32(std::int64_t{v.x} + rect_.x),
                                      Geometry_wrap32(std::int64_t{v.y} + rect_.y)));
    RefPtr<Entry> e(new Entry(xy.get()));
    list->appendEntry(e.get());
  }
  return list;
}

Entry* PolygonShape::getMember(std::int16_t nameId, std::int16_t typeNumber) {
  if (nameId == kVerticesId) return getBuiltinProperty(nameId);
  return Shape::getMember(nameId, typeNumber);
}

Entry* PolygonShape::getBuiltinProperty(std::int16_t nameId) {
  if (nameId == kVerticesId) {
    RefPtr<Thing> v(verticesList());
    return Values_FreshProperty(this, nameId, v.get(), &SetVertices);
  }
  return Shape::getBuiltinProperty(nameId);
}

// Unlike the base, this prints no range: the listed vertices have the corner added and so already
// tell where the polygon lies.
void PolygonShape::describe(std::ostream& out, int indent) {
  out << className() << " {\n";
  describeColors(out, indent + 4);
  Describe_Indent(out, indent + 4);
  out << "VERTICES: {\n";
  RefPtr<Thing> list(verticesList());
  for (Entry* e = list->firstEntry(); e; e = e->next()) {
    Describe_Indent(out, indent + 8);
    Describe_Value(e->value(), out, indent + 8);
    out << "\n";
  }
  Describe_Indent(out, indent + 4);
  out << "}\n";
  describeEntries(out, indent + 4);
  Describe_Indent(out, indent);
  out << "}\n";
}

bool PolygonShape::containsPoint(Point p) const {
  // even-odd, as the polygon is filled: the sides that cross the point's
  // row (each counted from its lower end, the upper one left out) to the
  // right of it
  const std::size_t n = vertices_.size();
  // For the square (0,0), (10,0), (10,10), (0,10) and the point (3, 5), only the side at x = 10
  // lies to the right, so the flag flips once and the point is inside. Without vertices the loop
  // does not run and the answer is false.
  bool inside = false;
  for (std::size_t i = 0; i < n; ++i) {
    Point a = vertices_[i];
    Point b = vertices_[(i + 1) % n];
    if (a.y == b.y) continue;
    // With the lower end in a, b.y - a.y is positive, so multiplying the comparison by it does not
    // turn the sign round.
    if (b.y < a.y) std::swap(a, b);
    // Leaving out the upper end makes a vertex where one side ends and the next goes on upward
    // count once, not twice.
    if (p.y < a.y || p.y >= b.y) continue;
    // x of the side on the row, compared without division
    const __int128 lhs = (__int128{p.x} - a.x) * (std::int64_t{b.y} - a.y);
    // Differences of int32 values can need 33 bits, so their product can exceed 64 bits.
    const __int128 rhs = (__int128{p.y} - a.y) * (std::int64_t{b.x} - a.x);
    if (lhs < rhs) inside = !inside;
  }
  return inside;
}

bool PolygonShape::hitOnScreen(Point seen, XyFrob& frob, ShortPoint pixel) {
  // seen straight on: exactly the pixels the drawing covers, its fill by
  // the fill's rule (whether or not it has a fill colour) and its outline
  if (Projection_isProjected(&frob)) return hit(seen);
  const Rect full = Frob_fullRect(frob);
  if (full.isEmpty()) return hit(seen);
  const std::int64_t x = std::int64_t{pixel.x} - full.left;
  const std::int64_t y = std::int64_t{pixel.y} - full.top;
  // Pixels outside the drawing are turned away before a canvas is made for them.
  if (x < 0 || y < 0 || x >= full.width() || y >= full.height()) return false;
  // A canvas of one pixel is placed over the pixel in question and the polygon is drawn through
  // it: with full.left at 100 and the pixel at 130, it shows column 30. Only whether something was
  // drawn matters, not the colour, so no frap is needed and the fill is always drawn.
  RefPtr<DrawCanvas> probe(new DrawCanvas(PictPoint{1, 1}, nullptr));
  probe->setOrigin({static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)});
  probe->setDrawingSize(Shape_pixelSizeOf(full));
  drawInto(*probe, 0, border_.alpha ? 1 : DrawCanvas::kNone);
  return probe->pixelAt(0, 0) != DrawCanvas::kNone;
}

// Taking off the shape's position turns the mouse point into the coordinates of vertices_. This
// tests the geometry alone, without the outline's pixels.
bool PolygonShape::hit(Point mouse) {
  const Point at = XyObject_screenPosition(this);
  return containsPoint(
      {Geometry_wrap32(std::int64_t{mouse.x} - at.x), Geometry_wrap32(std::int64_t{mouse.y} - at.y)});
}

// Vertices count upward from the corner but the canvas counts downward from the top, so y is
// flipped: with a height of 513, a vertex at y = 0 goes to 513 and one at 512 to 1.
void PolygonShape::drawInto(DrawCanvas& canvas, std::uint8_t fill, std::uint8_t border) {
  std::vector<Point> points;
  points.reserve(vertices_.size());
  for (const Point& v : vertices_)
    points.push_back(toCanvasPixels({v.x, Geometry_wrap32(std::int64_t{rect_.height} - v.y)}));
  canvas.fillPolygon(points, fill, border);
}

// ---- storage ------------------------------------------------------------------------------

bool PolygonShape_toBytes(Thing* value, std::vector<std::uint8_t>* out) {
  auto* p = dynamic_cast<PolygonShape*>(value);
  if (!p) return false;
  // Two colours take 8 bytes and each vertex 8 more, so a triangle takes 32. The corner is added
  // back because the reader works out the box again from the points.
  out->assign(8 + 8 * p->vertices().size(), 0);
  p->fill().store(out->data());
  p->border().store(out->data() + 4);
  std::uint8_t* d = out->data() + 8;
  const XyRect& r = p->rect();
  for (const Point& v : p->vertices()) {
    le::Put32(d, static_cast<std::uint32_t>(Geometry_wrap32(std::int64_t{v.x} + r.x)));
    le::Put32(d + 4, static_cast<std::uint32_t>(Geometry_wrap32(std::int64_t{v.y} + r.y)));
    d += 8;
  }
  return true;
}

RefObject* PolygonShape_fromData(DataBlock* block) {
  // The block must hold both colours and whole vertices only. Exactly 8 bytes is valid and gives a
  // polygon without vertices.
  if (!block || block->size() < 8 || (block->size() - 8) % 8 != 0) return nullptr;
  const std::uint8_t* d = block->data();
  const Rgba fill{d[0], d[1], d[2], d[3]};
  const Rgba border{d[4], d[5], d[6], d[7]};
  std::vector<Point> points(static_cast<std::size_t>(block->size() - 8) / 8);
  for (std::size_t i = 0; i < points.size(); ++i)
    points[i] = {le::S32(d + 8 + 8 * i), le::S32(d + 12 + 8 * i)};
  auto* p = new PolygonShape();
  p->setVertices(points);
  // The stored form holds no palette, so the frap and indexes are chosen again from the colours.
  p->setColors(fill, border);
  return p;
}

// ---- types --------------------------------------------------------------------------------

const TypeRecord* Types_shape() {
  static constexpr EngineTypeHandle kHandle("Shape");
  return kHandle.get();
}
const TypeRecord* Types_rectShape() {
  static constexpr EngineTypeHandle kHandle("RectShape");
  return kHandle.get();
}
const TypeRecord* Types_ellipseShape() {
  static constexpr EngineTypeHandle kHandle("EllipseShape");
  return kHandle.get();
}
const TypeRecord* Types_roundRectShape() {
  static constexpr EngineTypeHandle kHandle("RoundRectShape");
  return kHandle.get();
}
const TypeRecord* Types_polygonShape() {
  static constexpr EngineTypeHandle kHandle("PolygonShape");
  return kHandle.get();
}

// ---- natives -------------------------------------------------------------------------------

namespace {

// The colour operand k from the top; null (message set) when it is none.
bool ColorOperand(int k, Rgba* out) {
  auto* c = ValueStack_Operand<ColorValue>(k, Types_color());
  if (!c) return false;
  *out = c->colour();
  return true;
}

// Corner and other corner at operands 1 and 0: the rectangle from the
// corner to the other (one 1/256 unit larger each way when `inclusive`).
bool RectOperands(bool inclusive, XyRect* out) {
  auto* corner = ValueStack_Operand<Coordinate2D>(1, Types_coordinate2D());
  if (!corner) return false;
  auto* other = ValueStack_Operand<Coordinate2D>(0, Types_coordinate2D());
  if (!other) return false;
  const Point c{corner->component(0), corner->component(1)};
  // From 0 to 2560 the size is 2560, or 2561 when inclusive.
  const std::int32_t extra = inclusive ? 1 : 0;
  const Point size{Geometry_wrap32(std::int64_t{other->component(0)} - c.x + extra),
                   Geometry_wrap32(std::int64_t{other->component(1)} - c.y + extra)};
  *out = XyRect::fromCornerAndSize(c, size);
  return true;
}

// Says which colour operands a routine finds on the stack, and so how many it has to drop.
enum Colours { kNoColour = 0, kFilled = 1, kBordered = 2, kBoth = 3 };

// The colour operands above `base` operands: fill then border.
bool ColourOperands(int form, int base, Rgba* fill, Rgba* border) {
  *fill = Rgba{0, 0, 0, 0};
  *border = Rgba{0, 0, 0, 0};
  // The fill lies deeper than the border. Box shapes pass a base of 2, so the border is operand 2
  // and the fill operand 3; polygons pass 1.
  if (form == kBoth) return ColorOperand(base + 1, fill) && ColorOperand(base, border);
  if (form == kFilled) return ColorOperand(base, fill);
  if (form == kBordered) return ColorOperand(base, border);
  return true;
}

// The result takes the place of all operands: two corners alone drop 1 and replace the other, one
// colour more drops 2, and both colours drop 3. `keep` holds the shape while the stack changes.
std::uint8_t BoxResult(ExecutionContext* context, int form, Shape* shape) {
  RefPtr<Thing> keep(shape);
  switch (form) {
    case kNoColour:
      return ValueStack_Drop1ReplaceTopNamed(context, shape);
    case kBoth:
      return ValueStack_Drop3ReplaceTopNamed(context, shape);
    default:
      return ValueStack_Drop2ReplaceTopNamed(context, shape);
  }
}

template <class S, int Form, bool Inclusive = false>
std::uint8_t NewBoxShape(ExecutionContext* context) {
  Rgba fill;
  Rgba border;
  // The operands are all checked before any is dropped, so a failure returns 0 from here with the
  // stack not yet popped.
  if (!ColourOperands(Form, 2, &fill, &border)) return 0;
  XyRect rect;
  if (!RectOperands(Inclusive, &rect)) return 0;
  RefPtr<S> shape(new S(rect));
  shape->setColors(fill, border);
  return BoxResult(context, Form, shape.get());
}

template <int Form>
std::uint8_t NewPolygon(ExecutionContext* context) {
  Rgba fill;
  Rgba border;
  if (!ColourOperands(Form, 1, &fill, &border)) return 0;
  auto* list = ValueStack_Operand<ListValue>(0, Types_list());
  if (!list) return 0;
  RefPtr<PolygonShape> shape(new PolygonShape());
  shape->setVertices(list);
  shape->setColors(fill, border);
  // A polygon has one list where a box has two corners, so each form drops one operand fewer than
  // in BoxResult.
  switch (Form) {
    case kNoColour:
      return ValueStack_ReplaceTopNamed(context, shape.get());
    case kBoth:
      return ValueStack_Drop2ReplaceTopNamed(context, shape.get());
    default:
      return ValueStack_Drop1ReplaceTopNamed(context, shape.get());
  }
}

}  // namespace

// The template arguments are the only difference between the routines of a family. Only round
// rectangles are inclusive, so two equal corners give them a size of 1/256 unit each way and the
// other boxes a size of 0.
void Shapes_registerNatives() {
  Natives_add("Ellipse_new", &NewBoxShape<EllipseShape, kNoColour>);
  Natives_add("Ellipse_newFilled", &NewBoxShape<EllipseShape, kFilled>);
  Natives_add("Ellipse_newBordered", &NewBoxShape<EllipseShape, kBordered>);
  Natives_add("Ellipse_newFilledBordered", &NewBoxShape<EllipseShape, kBoth>);
  Natives_add("Polygon_new", &NewPolygon<kNoColour>);
  Natives_add("Polygon_newFilled", &NewPolygon<kFilled>);
  Natives_add("Polygon_newBordered", &NewPolygon<kBordered>);
  Natives_add("Polygon_newFilledBordered", &NewPolygon<kBoth>);
  Natives_add("RoundRect_new", &NewBoxShape<RoundRectShape, kNoColour, true>);
  Natives_add("RoundRect_newFilled", &NewBoxShape<RoundRectShape, kFilled, true>);
  Natives_add("RoundRect_newBordered", &NewBoxShape<RoundRectShape, kBordered, true>);
  Natives_add("RoundRect_newFilledBordered", &NewBoxShape<RoundRectShape, kBoth, true>);
  Natives_add("Rect_new", &NewBoxShape<RectShape, kNoColour>);
  Natives_add("Rect_newFilled", &NewBoxShape<RectShape, kFilled>);
  Natives_add("Rect_newBordered", &NewBoxShape<RectShape, kBordered>);
  Natives_add("Rect_newFilledBordered", &NewBoxShape<RectShape, kBoth>);
  DataReaders_add("PolygonShape", &PolygonShape_fromData);
  // The writer is added without a type name, so it must itself return false for values that are no
  // polygon.
  DataWriters_add(&PolygonShape_toBytes);
}
