// String boxes: 2D objects that show a styled string inside their
// rectangle, laid out by StringBoxLayout. A box keeps its string, its pens
// (a default one and one per style and highlight state) and the palette it
// builds for them; it scrolls by lines and pages, and a click binds the
// string position and the anchor under the mouse in the When handler.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iosfwd>
#include <limits>
#include <vector>

#include "engine/display/frap.h"
#include "engine/display/rgba.h"
#include "engine/display/xyobject.h"
#include "engine/scene/stringbox_layout.h"

class StringBox : public XyObject {
 public:
  // Built-in property ids.
  static constexpr std::int16_t kStringId = -189;
  static constexpr std::int16_t kFontId = -71;
  static constexpr std::int16_t kBackgroundId = -11;
  static constexpr std::int16_t kPenId = -147;
  static constexpr std::int16_t kViewStartId = -13;
  static constexpr std::int16_t kPaletteId = -139;
  static constexpr std::int16_t kLineCountId = -203;
  // Names bound in When handlers: the string point and the anchor clicked.
  static constexpr std::int16_t kClickPointNameId = -63;
  static constexpr std::int16_t kClickAnchorNameId = -62;

  // Opaque black behind the text; the palette is built at once.
  StringBox(const XyRect& rect, String* string, Pen* pen);
  StringBox(const StringBox& other);
  ~StringBox() override;

  // The layout, its area the box's size in pixels.
  StringBoxLayout& layout();
  String* string() const { return layout_.string(); }
  Pen* defaultPen() const { return layout_.defaultPen(); }
  Rgba background() const { return background_; }
  Frap* palette() const { return palette_.get(); }
  std::uint8_t backgroundIndex() const { return backgroundIndex_; }

  void setBackground(Rgba colour);
  void setDefaultPen(Pen* pen);
  void setPenForStyle(Pen* pen, const StyleBits& style, bool highlighted);
  // Another string re-targets the box (both highlights go to its start);
  // not exact: the start of the line that holds the point.
  void setViewStart(const StringPos& at, bool exact);
  // False (the current message set) for a fixed palette; else every pen's
  // indexes are mapped to the palette's nearest colours.
  bool setPalette(Frap* frap);
  // The static colours when the background and every pen allow them, else
  // a palette built from the pens' levels.
  void updatePalette();

  // Scrolling; each answers whether the view start moved.
  bool scrollDownLine();
  bool scrollUpLine();
  void scrollDownLines(std::int64_t n);
  void scrollUpLines(std::int64_t n);
  void pageDown();
  void pageUp();

  std::int64_t linesInView();
  // The lines of the whole text, however high.
  std::int64_t lineCount();
  // The text from the view start laid out `width` pixels wide (at least 1):
  // its widest line and total height.
  ExtentLayoutSink extentAtWidth(std::int32_t width);

  // The property ids the text group numbers (0 before it is bound).
  static std::int16_t highlightBeginningId();
  static std::int16_t highlightEndId();
  static std::int16_t viewEndId();
  static std::int16_t linesInViewId();

  Entry* getMember(std::int16_t nameId, std::int16_t typeNumber) override;
  Entry* getBuiltinProperty(std::int16_t nameId) override;
  // The type's name, " at x,y:x2,y2{", the string and the default pen, the
  // entries.
  void describe(std::ostream& out, int indent) override;
  DisplayObject* clone() override;
  Thing* copy() override;
  Frob* makeFrob(const MonitorView& view, Frob* reuse) override;
  void paint(Pict& canvas, Frob& frob, RectList& dirty) override;
  // -63 the string point under the mouse, -62 the anchor id there.
  void bindHandlerNames(ExecutionContext* context) override;

  // One setter for every property of the box (the current message set
  // when the value is refused).
  void setProperty(std::int16_t nameId, Thing* value);

 private:
  // The start of the line a walk from the paragraph's start lays out
  // around p.
  StringPos lineStartOf(const StringPos& p);
  std::int64_t penChangeSum() const;
  // Notes the palette places and background-box flags the pens now have as
  // this box's own; puts them back into the pens before the box draws (a
  // pen may serve several boxes, each with its own palette).
  void notePenPlaces();
  void applyPenPlaces();
  // The pens, default first, then the style runs' in order.
  template <typename Visit>
  void forEachPen(Visit visit) const;

  StringBoxLayout layout_;
  Rgba background_{0, 0, 0, 255};
  RefPtr<Frap> backgroundFrap_;
  RefPtr<Frap> palette_;
  std::uint8_t backgroundIndex_ = 0;
  std::int64_t penChanges_ = 0;
  // What the pens draw with in this box, default pen first, then the style
  // runs' in order; and the pens' change sum when the palette was made.
  struct PenPlaces {
    std::uint8_t indexes[8];
    bool backgroundBox;
  };
  std::vector<PenPlaces> penPlaces_;
  std::int64_t palettePens_ = 0;
  // The string and its change count when the box was last painted.
  RefPtr<String> paintedString_;
  std::uint32_t stringChanges_ = 0;
};

const TypeRecord* Types_stringBox();

// A 64-bit count or size held to the 32-bit range.
inline std::int32_t StringBox_clamp32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// The string box commands (called by Scene_registerNatives).
void StringBox_registerNatives();
