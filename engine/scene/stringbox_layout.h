// The layout of a string box: its string's cooked form laid out in lines
// that wrap at break opportunities, each character drawn with the pen of
// its style and highlight state, in left-to-right or right-to-left
// paragraphs. Every pass over the text is one layout walk with two
// exchangeable parts: a walker that measures (and perhaps draws) and a
// sink that visits the lines. Printing and the clipboard bring walkers of
// their own through layoutWith.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/display/bitmap.h"
#include "engine/display/frap.h"
#include "engine/display/pict.h"
#include "engine/foundation/mempool.h"
#include "engine/foundation/refobject.h"
#include "engine/scene/cookedchar.h"
#include "engine/scene/pen.h"
#include "engine/scene/string.h"
#include "engine/scene/stringpos.h"

class StringBoxLayout;

// Measures characters and, for walkers that draw, draws them. The base
// class is the measuring walker: begin, end and draw do nothing.
class LayoutWalker {
 public:
  virtual ~LayoutWalker() = default;
  virtual void begin(StringBoxLayout& box);
  virtual void end(StringBoxLayout& box);
  // `at` is the character's pen position on its base line, in pixels from
  // the layout area's top-left corner.
  virtual void drawChar(std::uint16_t code, PictPoint at, Pen& pen);
  // The glyph's advance: 0 for carriage return, line feed and codes
  // without a glyph.
  virtual std::int32_t charWidth(std::uint16_t code, Pen& pen);
  // {font ascent + the pen's line spacing, the deepest glyph's descent or 0}.
  virtual PenLineExtent charExtent(std::uint16_t code, Pen& pen);
  virtual std::int32_t boxHeight(StringBoxLayout& box);
  virtual std::int32_t topOffset();
  // The extent of the line about to be drawn.
  virtual void copyIn(PenLineExtent line) { line_ = line; }

 protected:
  PenLineExtent line_;
};

// What a drawing walker draws into: a canvas of the box's palette. With a
// see-through background its colour 255 lets what lies beneath show.
class LayoutCanvas : public BitCan {
 public:
  LayoutCanvas(PictPoint size, Frap* palette, bool transparent)
      : BitCan(size, palette, false), transparent_(transparent) {}
  bool isTransparent() override { return transparent_; }

 private:
  bool transparent_;
};

// Draws the part `window` (layout-area pixels, edges included) of the
// layout area into a canvas of its own, so that a box far larger than the
// screen costs no more than what shows. The canvas, filled with the
// background index (255 when the background is see-through) and kept after
// the walk, is then painted through the box's frob.
class DrawingLayoutWalker : public LayoutWalker {
 public:
  DrawingLayoutWalker(PictRect window, Frap* palette, std::uint8_t background, bool transparent);
  void begin(StringBoxLayout& box) override;
  void drawChar(std::uint16_t code, PictPoint at, Pen& pen) override;

  // The canvas of the last walk: null when the window lay outside the area
  // (or no memory was left for it).
  LayoutCanvas* canvas() const { return canvas_.get(); }
  // The canvas's top-left corner in the layout area's pixels.
  PictPoint canvasAt() const { return canvasAt_; }

 private:
  PictRect window_;
  RefPtr<Frap> palette_;
  std::uint8_t background_;
  bool transparent_;
  RefPtr<LayoutCanvas> canvas_;
  PictPoint canvasAt_;
};

// Visits the lines of a walk.
class LayoutSink {
 public:
  virtual ~LayoutSink() = default;
  virtual void begin(LayoutWalker& walker, StringBoxLayout& box);
  virtual std::int64_t end(LayoutWalker& walker, StringBoxLayout& box);
  // A line from `start` to `end` with its base line at `y`.
  virtual void line(const StringPos& start, const StringPos& end, std::int32_t y, LayoutWalker& walker,
                    StringBoxLayout& box, PenLineExtent extent) = 0;
  // A character visited at pen position x; `at` is the place before it.
  virtual void character(const StringPos& at, std::uint16_t code, std::int32_t x, Pen& pen,
                         LayoutWalker& walker);
};

// Draws each line: begin and end forward to the walker.
class DrawingLayoutSink : public LayoutSink {
 public:
  void begin(LayoutWalker& walker, StringBoxLayout& box) override;
  std::int64_t end(LayoutWalker& walker, StringBoxLayout& box) override;
  void line(const StringPos& start, const StringPos& end, std::int32_t y, LayoutWalker& walker,
            StringBoxLayout& box, PenLineExtent extent) override;
  // The place after the furthest character drawn, or -1.
  std::int32_t lastVisited() const { return lastVisited_; }

 private:
  std::int32_t lastVisited_ = -1;
};

// The widest line (with its paragraph indent) and the lines' total height.
class ExtentLayoutSink : public LayoutSink {
 public:
  void line(const StringPos& start, const StringPos& end, std::int32_t y, LayoutWalker& walker,
            StringBoxLayout& box, PenLineExtent extent) override;
  std::int64_t width = 0;
  std::int64_t height = 0;
};

class LineCountLayoutSink : public LayoutSink {
 public:
  std::int64_t end(LayoutWalker&, StringBoxLayout&) override { return count; }
  void line(const StringPos&, const StringPos&, std::int32_t, LayoutWalker&, StringBoxLayout&,
            PenLineExtent) override {
    ++count;
  }
  std::int64_t count = 0;
};

// The end of the last line visited (the view start when none).
class ViewEndLayoutSink : public LayoutSink {
 public:
  void begin(LayoutWalker& walker, StringBoxLayout& box) override;
  std::int64_t end(LayoutWalker&, StringBoxLayout&) override { return last; }
  void line(const StringPos& start, const StringPos& end, std::int32_t y, LayoutWalker& walker,
            StringBoxLayout& box, PenLineExtent extent) override;
  std::int32_t last = 0;
};

// The string position nearest to a point of the layout area.
class HitLayoutSink : public LayoutSink {
 public:
  HitLayoutSink(std::int32_t x, std::int32_t y) : x_(x), y_(y) {}
  void begin(LayoutWalker& walker, StringBoxLayout& box) override;
  std::int64_t end(LayoutWalker& walker, StringBoxLayout& box) override;
  void line(const StringPos& start, const StringPos& end, std::int32_t y, LayoutWalker& walker,
            StringBoxLayout& box, PenLineExtent extent) override;

 private:
  std::int32_t x_, y_;
  bool found_ = false;
  std::int32_t answer_ = 0;
  std::int32_t lastEnd_ = 0;
};

// A pen serving one style and highlight state.
struct StyleRun {
  RefPtr<Pen> pen;
  StyleBits style;
  std::int32_t highlight = 0;
};

class StringBoxLayout {
 public:
  StringBoxLayout(String* string, Pen* defaultPen);

  String* string() const { return string_.get(); }
  // Changing the string keeps the view start and the highlights.
  void setString(String* string);
  Pen* defaultPen() const { return pen_.get(); }
  void setDefaultPen(Pen* pen);
  const PoolVector<StyleRun>& styleRuns() const { return runs_; }

  // The layout area in pixels; a temporary width (non-zero) makes it that
  // wide and 50000 high.
  void setAreaSize(std::int32_t width, std::int32_t height);
  void setTemporaryWidth(std::int32_t width) { temporaryWidth_ = width; }
  std::int32_t areaWidth() const;
  std::int32_t areaHeight() const;

  StringPos viewStart() const { return {string_.get(), viewStart_}; }
  void setViewStart(std::int32_t position) { viewStart_ = position; }
  void setHighlight(std::int32_t begin, std::int32_t end) {
    highlightBegin_ = begin;
    highlightEnd_ = end;
  }
  std::int32_t highlightBegin() const { return highlightBegin_; }
  std::int32_t highlightEnd() const { return highlightEnd_; }

  // The pen of the style after (or before) a place and of its highlight
  // state: the first run of equal style bytes and flag, else the default.
  Pen* penFor(const StringPos& at, bool after) const;
  // The pen serves the style and flag from now on; its change counter
  // becomes one more than that of the pen that served them so far.
  void setPenForStyle(Pen* pen, const StyleBits& style, std::int32_t highlight);

  std::int64_t walkLayout(LayoutWalker& walker, LayoutSink& sink);
  // A walk with an outside walker and the drawing sink; the view start
  // then lies after the last character visited, so that the next call
  // continues there.
  std::int64_t layoutWith(LayoutWalker& walker);
  StringPos positionAt(std::int32_t x, std::int32_t y);
  // The id of the anchor at a place: the quoted text after the nearest
  // "<a id=" and a double quote at or before it; empty outside anchors or
  // when there is none.
  std::u16string anchorIdAt(const StringPos& at) const;
  // The lines of the whole text (however high), or of the view.
  std::int64_t lineCount(bool wholeText);
  std::int32_t viewEnd();
  // The widest line and the height of the lines in view.
  ExtentLayoutSink extent();

  // The line a walk lays out from p: its end, where it starts (leading
  // white space skipped) and its extent. Every line takes at least one
  // visible character; at the end of the text the end is p itself.
  StringPos lineAt(const StringPos& p, LayoutWalker& walker, StringPos* start, PenLineExtent* extent);

  // Going back by lines: the start of p's paragraph (p itself when the
  // visible character after it starts one, else the last visible paragraph
  // mark before it, else the string's start), and the start of the line
  // that holds p when its paragraph is laid out from there. The lines of
  // the paragraph last laid out are remembered (until the string, a pen,
  // the width, the highlight or the direction changes), so that going back
  // line by line through a long paragraph lays it out once.
  StringPos paragraphStartOf(const StringPos& p);
  StringPos lineStartOf(const StringPos& p);
  // The lines laid out from the paragraph start `para` that start before
  // `limit`, each with its height (ascent + descent), in order.
  struct LaidLine {
    std::int32_t at;
    std::int64_t height;
  };
  std::vector<LaidLine> linesBefore(const StringPos& para, const StringPos& limit);

  // Helpers of the sinks.
  // Lays a line out from `start`: its end and extent.
  StringPos layoutLine(const StringPos& start, LayoutWalker& walker, PenLineExtent* extent);
  // Where a line's first character is drawn (the right end in
  // right-to-left text).
  std::int32_t lineStartX(const StringPos& start, const StringPos& end, LayoutWalker& walker);
  // Calls visit(place, code, pen, mirrored) for each character of the line
  // in drawing order: runs of the other direction reversed, and a "-" at a
  // soft break.
  template <typename Visit>
  void visitLine(const StringPos& start, const StringPos& end, Visit visit);
  // The widths of the line's characters (and its "-"), plus the indent
  // when it starts a paragraph.
  std::int64_t lineWidth(const StringPos& start, const StringPos& end, LayoutWalker& walker);

 private:
  RefPtr<String> string_;
  RefPtr<Pen> pen_;
  // in pool storage: the pens are reached through the box that owns the layout
  PoolVector<StyleRun> runs_;
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  std::int32_t temporaryWidth_ = 0;
  std::int32_t viewStart_ = 0;
  std::int32_t highlightBegin_ = 0;
  std::int32_t highlightEnd_ = 0;

  // What the remembered lines were laid out with.
  struct LinesKey {
    const String* string = nullptr;
    std::uint32_t changes = 0;
    std::size_t length = 0;
    std::int32_t width = 0;
    std::int32_t highlightBegin = 0;
    std::int32_t highlightEnd = 0;
    bool rightToLeft = false;
    std::vector<std::pair<const Pen*, std::int32_t>> pens;
    bool operator==(const LinesKey&) const = default;
  };
  LinesKey linesKey() const;
  // Forgets what was laid out with other settings (and finds the paragraph
  // marks again).
  void checkRemembered();
  // Makes the remembered lines those of the paragraph from `para` (kept
  // when they are already).
  void rememberFrom(std::int32_t para);
  // Lays out one more line of the remembered paragraph; false at the end.
  bool layOutNextLine();
  struct RememberedLines {
    LinesKey key;
    bool valid = false;
    // visible positions whose record carries a paragraph mark, in order
    std::vector<std::int32_t> marks;
    std::int32_t para = -1;
    // starts[k] .. starts[k + 1] is line k, heights[k] its height; after
    // the last start no line follows when `ended`
    std::vector<std::int32_t> starts;
    std::vector<std::int64_t> heights;
    bool ended = false;
  };
  RememberedLines lines_;
};

// Whether a special of the cooked text starts a paragraph.
bool StringBox_startsParagraph(std::uint16_t special);

// The character drawn for `code` against the reading direction: brackets
// swap.
std::uint16_t StringBox_mirrored(std::uint16_t code);
