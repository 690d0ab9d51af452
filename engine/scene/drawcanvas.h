// The 2D drawable: a small 8-bit canvas that shapes (and metafiles) are
// rasterised into before they are painted like a picture. Its primitives
// work in pixel space, y growing downwards, and every one of them clips to
// the canvas: nothing is ever written outside it, whatever the coordinates.
//
// Colour 255 is "none" for fills, "the pen colour" for spans and lines;
// the rules of each primitive are given with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/display/bitmap.h"
#include "engine/display/geometry.h"

class TypeRecord;

class DrawCanvas : public BitCan {
 public:
  static constexpr std::uint8_t kNone = 255;

  // A canvas of `size` pixels (a size below 0 counts as 0) whose every
  // pixel is 255 (transparent); `frap` may be null.
  DrawCanvas(PictPoint size, Frap* frap);
  ~DrawCanvas() override = default;

  // The 2D drawable type.
  const TypeRecord* typeRecord() override;
  // Colour 255 is transparent when the canvas is drawn.
  bool isTransparent() override { return true; }

  std::int32_t width() const { return width_; }
  std::int32_t height() const { return height_; }
  // The pixel at (x, y); 255 outside the canvas.
  std::uint8_t pixelAt(std::int32_t x, std::int32_t y) const;
  // Every pixel becomes `c`.
  void clear(std::uint8_t c);

  // The canvas shows the part of the drawing plane whose top-left pixel is
  // `origin`: every primitive's coordinates are taken relative to it. (0, 0)
  // after construction. A large drawing is made through a small window
  // this way without a canvas of its whole size.
  Point origin() const { return origin_; }
  void setOrigin(Point origin) { origin_ = origin; }
  // The size of the whole drawing that the canvas is a window of, from
  // (0, 0) of the drawing plane: lines are then cut at its edges instead of
  // the canvas's, so that a window shows exactly the pixels of the whole
  // drawing. Without it the canvas is the whole drawing.
  void setDrawingSize(Point size) {
    drawingSize_ = size;
    hasDrawingSize_ = true;
  }

  Point pen() const { return pen_; }
  void moveTo(Point p) { pen_ = p; }
  std::uint8_t penColor() const { return penColor_; }
  void setPenColor(std::uint8_t c) { penColor_ = c; }

  // Only inside the canvas; 255 is the pen colour.
  void setPixel(std::int32_t x, std::int32_t y, std::uint8_t c);
  // Row y from x1 to x2 (either order, both included), cut to the columns;
  // 255 is the pen colour.
  void hspan(std::int32_t y, std::int32_t x1, std::int32_t x2, std::uint8_t c);
  // Column x from y1 to y2, likewise.
  void vspan(std::int32_t x, std::int32_t y1, std::int32_t y2, std::uint8_t c);
  // A line cut at the drawing's edges (left, right, top, bottom, in that
  // order); nothing when an end is still outside afterwards. 255 is the
  // pen colour.
  void line(Point p, Point q, std::uint8_t c);
  // A line from the pen to the point in the pen colour; the pen moves there.
  void lineTo(Point p);

  // Border rows and columns, then the fill inside them. A border of 255 is
  // the pen colour (none when that is 255 too); a fill of 255 is none.
  void rect(const Rect& box, std::uint8_t fill, std::uint8_t border);
  // The ellipse in the box (right and bottom taken one in). A border of
  // 255 is the pen colour, or the fill when that is 255 too.
  void ellipse(const Rect& box, std::uint8_t border, std::uint8_t fill);
  // A circle of radius r that stays round on the current display.
  void circle(Point centre, std::int32_t r, std::uint8_t border, std::uint8_t fill);
  // The quadrant walk on the box's ellipse for quadrants first..last
  // (wrapping past 3): 0 upper right, 1 upper left, 2 lower left, 3 lower
  // right. Colours are used as given (255 for the fill is none).
  void quadrants(const Rect& box, int first, int last, std::uint8_t fill, std::uint8_t border);
  // Straight edges, the inner rectangles and the four corner quadrants;
  // border 255 as for the ellipse.
  void roundRect(const Rect& box, Point corner, std::uint8_t fill, std::uint8_t border);
  // Fills the polygon (fill 255: none) and draws its closed outline in the
  // border colour (255: none; the pen takes the border colour).
  void fillPolygon(std::span<const Point> points, std::uint8_t fill, std::uint8_t border);
  void fillPolygon(const Point* points, std::size_t n, std::uint8_t fill, std::uint8_t border) {
    fillPolygon(std::span<const Point>(points, n), fill, border);
  }

  // Half the height of the box of a circle of radius r on a display of
  // that size: r * height * 4 / (width * 3).
  static std::int32_t circleHalfHeight(std::int32_t r, Point display);
  // Whether the two side walkers of the polygon fill can fill these points
  // (both sides only go down from the top row to the bottom one, and the
  // outline between them runs along the bottom row).
  static bool walkersCanFill(std::span<const Point> points);

 private:
  std::uint8_t* rowAt(std::int32_t y);
  // The primitives in canvas coordinates (after the origin).
  void spanH(std::int64_t y, std::int64_t x1, std::int64_t x2, std::uint8_t c);
  void spanV(std::int64_t x, std::int64_t y1, std::int64_t y2, std::uint8_t c);
  void plot(std::int64_t x, std::int64_t y, std::uint8_t c);
  void lineLocal(std::int64_t px, std::int64_t py, std::int64_t qx, std::int64_t qy, std::uint8_t c);
  void walk(std::int64_t cx, std::int64_t cy, std::int64_t a, std::int64_t b, unsigned enabled,
            std::uint8_t fill, std::uint8_t border);
  void fillByWalkers(std::span<const Point> points, std::uint8_t fill);
  void fillEvenOdd(std::span<const Point> points, std::uint8_t fill);

  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  Point origin_;
  Point drawingSize_;
  bool hasDrawingSize_ = false;
  Point pen_;
  std::uint8_t penColor_ = kNone;
  std::uint8_t spare_[2] = {0, 0};
};

const TypeRecord* Types_drawCanvas();
