// Shapes: 2D objects that draw a rectangle, a rounded rectangle, an ellipse
// or a polygon in a fill colour and a border colour. A shape is rasterised
// into a drawing canvas of its size on the screen and painted through its
// frob like a picture; seen straight on only the part the frob shows is
// ever drawn, so a shape far larger than the screen costs no more than the
// screen. On a wall or floor seen from the side the whole shape is drawn at
// the size its corners take through the view (held to the screen's own
// number of pixels) and mapped in perspective.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <span>
#include <vector>

#include "engine/display/frap.h"
#include "engine/display/rgba.h"
#include "engine/display/xyobject.h"

class DrawCanvas;

class Shape : public XyObject {
 public:
  static constexpr std::int16_t kFillId = -33;
  static constexpr std::int16_t kBorderId = -16;
  static constexpr std::int16_t kPaletteId = -139;

  Shape(const TypeRecord* type, const XyRect& rect);
  Shape(const Shape& other) = default;

  Entry* getMember(std::int16_t nameId, std::int16_t typeNumber) override;
  Entry* getBuiltinProperty(std::int16_t nameId) override;
  // The type's name, the range, " {\n", the colour lines, the entries, "} ".
  void describe(std::ostream& out, int indent) override;
  DisplayObject* clone() override;
  Thing* copy() override;
  Frob* makeFrob(const MonitorView& view, Frob* reuse) override;
  void paint(Pict& canvas, Frob& frob, RectList& dirty) override;

  // Slot 27: draws the shape into a canvas of its pixel size (255: that
  // colour is not drawn).
  virtual void drawInto(DrawCanvas& /*canvas*/, std::uint8_t /*fill*/, std::uint8_t /*border*/) {}
  // Slot 28: whether what lies under the shape shows through it.
  virtual bool isSeeThrough() { return true; }

  // Nothing when both are the current ones; otherwise both are kept, the
  // shape is marked changed and its frap and indexes follow the colours.
  void setColors(Rgba fill, Rgba border);
  // Takes a palette frap; false (current message set) for a fixed one.
  bool setPaletteFrap(Frap* frap);

  Rgba fill() const { return fill_; }
  Rgba border() const { return border_; }
  std::uint8_t fillIndex() const { return fillIndex_; }
  std::uint8_t borderIndex() const { return borderIndex_; }
  Frap* frap() const { return frap_.get(); }
  // The size on the screen that the last frob gave it, in pixels.
  Point pixelSize() const { return pixelSize_; }
  void setPixelSize(Point size) { pixelSize_ = size; }

 protected:
  void describeColors(std::ostream& out, int indent) const;
  // A length or point in the shape's own units (24.8, y downwards from its
  // top) as canvas pixels: the screen's scale for a canvas painted one to
  // one, else the canvas's own scale over the shape's size.
  Point toCanvasPixels(Point p) const;

 public:
  // Paints the window `area` of the frob's full extent from `canvas`
  // (one to one, or one pixel stretched over the area).
  static void paintCanvas(Pict& target, DrawCanvas& canvas, const ShortRect& area, bool stretched);

 protected:
  RefPtr<Frap> frap_;
  Rgba fill_{0, 0, 0, 0};
  Rgba border_{0, 0, 0, 0};
  std::uint8_t fillIndex_ = 0;
  std::uint8_t borderIndex_ = 1;
  Point pixelSize_;
  // Set while the canvas being drawn is mapped through a projected frob.
  bool canvasScaled_ = false;
};

class RectShape : public Shape {
 public:
  explicit RectShape(const XyRect& rect);
  RectShape(const RectShape& other) = default;
  DisplayObject* clone() override;
  // A fill without border is one pixel stretched over the frob.
  void paint(Pict& canvas, Frob& frob, RectList& dirty) override;
  void drawInto(DrawCanvas& canvas, std::uint8_t fill, std::uint8_t border) override;
  bool isSeeThrough() override;
};

class EllipseShape : public Shape {
 public:
  explicit EllipseShape(const XyRect& rect);
  EllipseShape(const EllipseShape& other) = default;
  DisplayObject* clone() override;
  void drawInto(DrawCanvas& canvas, std::uint8_t fill, std::uint8_t border) override;
};

class RoundRectShape : public Shape {
 public:
  explicit RoundRectShape(const XyRect& rect);
  RoundRectShape(const RoundRectShape& other) = default;
  Entry* getMember(std::int16_t nameId, std::int16_t typeNumber) override;
  Entry* getBuiltinProperty(std::int16_t nameId) override;
  DisplayObject* clone() override;
  void drawInto(DrawCanvas& canvas, std::uint8_t fill, std::uint8_t border) override;

  // 24.8; (0, 0) is an eighth of the pixel size.
  Point corner() const { return corner_; }
  void setCorner(Point corner);
  // The corner property's id (0 until the shapes group ran).
  static std::int16_t cornerId();

 private:
  Point corner_;
};

class PolygonShape : public Shape {
 public:
  static constexpr std::int16_t kVerticesId = -218;

  PolygonShape();
  PolygonShape(const PolygonShape& other) = default;
  Entry* getMember(std::int16_t nameId, std::int16_t typeNumber) override;
  Entry* getBuiltinProperty(std::int16_t nameId) override;
  void describe(std::ostream& out, int indent) override;
  DisplayObject* clone() override;
  bool hit(Point mouse) override;
  bool hitOnScreen(Point seen, XyFrob& frob, ShortPoint pixel) override;
  void drawInto(DrawCanvas& canvas, std::uint8_t fill, std::uint8_t border) override;

  // The list's 2D coordinates up to the first entry that is not one: the
  // bounding box becomes the rectangle and the vertices are kept relative
  // to its corner.
  void setVertices(Thing* list);
  void setVertices(std::span<const Point> points);
  // Relative to the corner.
  const std::vector<Point>& vertices() const { return vertices_; }
  // A new list of the vertices (each plus the corner).
  Thing* verticesList() const;
  // Whether the point (relative to the corner, 24.8, y upward) is inside by
  // the even-odd rule.
  bool containsPoint(Point p) const;

 private:
  std::vector<Point> vertices_;
};

const TypeRecord* Types_shape();
const TypeRecord* Types_rectShape();
const TypeRecord* Types_ellipseShape();
const TypeRecord* Types_roundRectShape();
const TypeRecord* Types_polygonShape();

// The palette's index nearest to the colour (sum of squared differences of
// red, green and blue; the first smallest; an exact match at once).
std::int32_t Palette_nearestIndex(Rgba colour, const VgaPalette& palette);

// The stored form of a polygon: the fill and border colours (4 bytes each)
// and the vertices (x, y int32 each, the corner added), little-endian.
bool PolygonShape_toBytes(Thing* value, std::vector<std::uint8_t>* out);
RefObject* PolygonShape_fromData(DataBlock* block);

void Shapes_registerNatives();

// What of a drawing whose whole place on the screen is `full` the frob
// repaints: its dirty part within its bounds and the drawing.
ShortRect Shape_paintArea(Frob& frob, const Rect& full);
// Makes a canvas of `area`'s size a window of the whole drawing at `full`:
// what is drawn into it shows the drawing's pixels over the area.
void Shape_placeWindow(DrawCanvas& window, const Rect& full, const ShortRect& area);
// The size in pixels of a drawing at `full`.
Point Shape_pixelSizeOf(const Rect& full);
