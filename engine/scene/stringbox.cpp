/*
 * Shows a string as styled text in a rectangle, with scrolling, a highlight and script properties
 * for its settings. layout() gives the layout the rectangle's current size before handing it out,
 * so code that depends on the area goes through it. Colours and pens feed updatePalette(), which
 * gives pens their palette indexes and notes them for this box, as another box may set the same
 * pens differently. makeFrob() compares change counts with those of the last painting, and paint()
 * puts the noted indexes back before it draws. bindHandlerNames() goes the other way, from a
 * screen pixel to a position in the text.
 */
#include "engine/scene/stringbox.h"

#include <algorithm>
#include <array>
#include <limits>
#include <ostream>
#include <vector>

#include "engine/display/color_value.h"
#include "engine/display/events.h"
#include "engine/display/palette.h"
#include "engine/display/palette_value.h"
#include "engine/display/pict.h"
#include "engine/display/warp.h"
#include "engine/foundation/errors.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/numbervalue.h"
#include "engine/runtime/startup.h"
#include "engine/scene/projection.h"
#include "engine/scene/shapes.h"
#include "engine/scene/stringpoint.h"

namespace {

constexpr const char* kTextGroup = "text";
constexpr const char* kFixedPaletteText = "Can't change stringbox palette to a fixed palette.";
constexpr const char* kInvalidMemberText = "Tried to change invalid member of stringBox.";
constexpr const char* kHighlightBeginText =
    "Tried to set the highlightBeginning of a stringBox to a stringPoint not in the stringBox's string.";
constexpr const char* kHighlightEndText =
    "Tried to set the highlightEnd of a stringBox to a stringPoint not in the stringBox's string.";
constexpr Rgba kWhite{255, 255, 255, 255};
constexpr Rgba kBlack{0, 0, 0, 255};
// Static colour numbers of the five levels of a white-on-black pen.
constexpr std::uint8_t kWhiteOnBlack[5] = {10, 14, 2, 1, 9};
// The same five numbers in reverse, since levels run from the background colour to the text
// colour.
constexpr std::uint8_t kBlackOnWhite[5] = {9, 1, 2, 14, 10};
constexpr std::int32_t kMaxLevels = 8;
constexpr std::int32_t kPaletteSize = 256;

// The levels a pen's font draws with: two for one-bit fonts (and fonts of
// depth 0 or 1), at most eight.
std::int32_t LevelsOf(const Pen& pen) {
  // The lower bound of 2 also keeps the divisor n - 1 in LevelColour() from being 0.
  const FontData* data = pen.font() ? pen.font()->data() : nullptr;
  return data ? std::clamp<std::int32_t>(data->depth(), 2, kMaxLevels) : 2;
}

// Level i of n between a pen's background (level 0) and text colours.
Rgba LevelColour(const Pen& pen, std::int32_t i, std::int32_t n) {
  const Rgba b = pen.backgroundColor();
  const Rgba t = pen.textColor();
  const auto mix = [&](std::uint8_t from, std::uint8_t to) {
    // Level 0 gives exactly the background and level n - 1 exactly the text colour. From 0 to 255
    // with five levels, level 2 is (0 * 2 + 255 * 2) / 4 = 127.
    return static_cast<std::uint8_t>((from * (n - 1 - i) + to * i) / (n - 1));
  };
  return Rgba{mix(b.red, t.red), mix(b.green, t.green), mix(b.blue, t.blue), 255};
}

// A pen's indexes among the static colours; false when it has none there.
bool StaticIndexes(Pen& pen, bool apply) {
  const std::int32_t levels = LevelsOf(pen);
  // Two levels need no colours in between, so any pair of static colours will do. With more levels
  // only white on black and black on white have a table.
  if (levels < 3) {
    const std::int32_t text = Frap_StaticColorNumber(pen.textColor());
    const std::int32_t back = Frap_StaticColorNumber(pen.backgroundColor());
    if (text < 0 || back < 0) return false;
    if (apply) {
      pen.setPaletteIndex(0, static_cast<std::uint8_t>(back));
      pen.setPaletteIndex(1, static_cast<std::uint8_t>(text));
    }
    return true;
  }
  const std::uint8_t* numbers = nullptr;
  if (pen.textColor() == kWhite && pen.backgroundColor() == kBlack)
    numbers = kWhiteOnBlack;
  else if (pen.textColor() == kBlack && pen.backgroundColor() == kWhite)
    numbers = kBlackOnWhite;
  if (!numbers) return false;
  if (apply) {
    // levels past the fifth draw as the text colour
    for (std::int32_t i = 0; i < kMaxLevels; ++i) pen.setPaletteIndex(i, numbers[std::min(i, 4)]);
  }
  return true;
}

// The colours of a palette being built (6 bits a channel): a colour's place,
// appended while there is room, else the nearest one's.
class PaletteBuilder {
 public:
  // Dropping two bits a channel makes close colours share a place: 252 and 255 both become 63.
  std::uint8_t place(Rgba colour) {
    const std::array<std::uint8_t, 3> c{static_cast<std::uint8_t>(colour.red >> 2),
                                        static_cast<std::uint8_t>(colour.green >> 2),
                                        static_cast<std::uint8_t>(colour.blue >> 2)};
    std::size_t best = 0;
    // Negative means that no colour has been measured yet, so the first one is taken as the best
    // so far.
    std::int64_t bestDistance = -1;
    for (std::size_t i = 0; i < colours_.size(); ++i) {
      std::int64_t d = 0;
      for (int k = 0; k < 3; ++k) {
        const std::int64_t diff = std::int64_t{colours_[i][k]} - c[k];
        d += diff * diff;
      }
      if (d == 0) return static_cast<std::uint8_t>(i);
      if (bestDistance < 0 || d < bestDistance) {
        bestDistance = d;
        best = i;
      }
    }
    // While there is room a new colour is added even if a near one exists. The limit of 256 keeps
    // each place within one byte.
    if (colours_.size() < kPaletteSize) {
      colours_.push_back(c);
      return static_cast<std::uint8_t>(colours_.size() - 1);
    }
    return static_cast<std::uint8_t>(best);
  }
  SharedFrap* frap() const {
    std::vector<std::uint8_t> triples;
    for (const auto& c : colours_) triples.insert(triples.end(), c.begin(), c.end());
    const auto n = static_cast<std::int32_t>(colours_.size());
    VgaPalette palette(n, triples.data());
    // Each index is mapped to itself, as the colours are already in the order in which the pens
    // refer to them.
    std::vector<std::uint8_t> remap(colours_.size());
    for (std::size_t i = 0; i < remap.size(); ++i) remap[i] = static_cast<std::uint8_t>(i);
    return SharedFrap_Find(palette, palette, remap.data(), false, nullptr);
  }

 private:
  std::vector<std::array<std::uint8_t, 3>> colours_;
};

// The setter handed out with the box's properties. It passes the value on to setProperty(), and an
// owner that is no StringBox is ignored.
void SetProperty(RefObject* owner, std::int16_t nameId, RefObject* value) {
  if (auto* box = dynamic_cast<StringBox*>(static_cast<Thing*>(owner)))
    box->setProperty(nameId, static_cast<Thing*>(value));
}

}  // namespace

// ---- the box ------------------------------------------------------------------------

StringBox::StringBox(const XyRect& rect, String* string, Pen* pen)
    : XyObject(Types_stringBox(), rect), layout_(string, pen), backgroundFrap_(ColorFrap_Get(kBlack)) {
  // Gives the pens their indexes and the box its palette before the first frob asks for it.
  updatePalette();
}

StringBox::StringBox(const StringBox& other) = default;
StringBox::~StringBox() = default;

StringBoxLayout& StringBox::layout() {
  // The rectangle has 256 units to a layout pixel, so a width of 25600 gives 100 pixels. Setting
  // the size here on every call makes a resized box lay out anew without its own notice.
  layout_.setAreaSize(rect_.width >> 8, rect_.height >> 8);
  return layout_;
}

// These four ids are looked up by name, so they cannot be switch cases and are compared one by one
// where properties are read or set.
std::int16_t StringBox::highlightBeginningId() { return EngineIds_of(kTextGroup, "highlightBeginning"); }
std::int16_t StringBox::highlightEndId() { return EngineIds_of(kTextGroup, "highlightEnd"); }
std::int16_t StringBox::viewEndId() { return EngineIds_of(kTextGroup, "viewEnd"); }
std::int16_t StringBox::linesInViewId() { return EngineIds_of(kTextGroup, "linesInView"); }

template <typename Visit>
void StringBox::forEachPen(Visit visit) const {
  // The default pen comes first, then the pen of each style run in order. notePenPlaces() and
  // applyPenPlaces() pair pens with places by this order. A pen used in several runs is visited
  // once for each.
  visit(*layout_.defaultPen());
  for (const StyleRun& run : layout_.styleRuns()) visit(*run.pen);
}

// One number that tells whether any pen has changed. It is compared just for being different, so
// its size has no meaning.
std::int64_t StringBox::penChangeSum() const {
  std::int64_t sum = 0;
  forEachPen([&](Pen& pen) { sum += pen.changes(); });
  return sum;
}

void StringBox::setBackground(Rgba colour) {
  background_ = colour;
  backgroundFrap_ = ColorFrap_Get(colour);
  // Comes after background_ is set, because the background takes a place in the palette and
  // decides which pens need a background box.
  updatePalette();
  markChanged();
}

void StringBox::setDefaultPen(Pen* pen) {
  // forEachPen() uses the default pen without a check, so a null one must not get into the layout.
  if (!pen) return;
  layout_.setDefaultPen(pen);
  markChanged();
  updatePalette();
}

void StringBox::setPenForStyle(Pen* pen, const StyleBits& style, bool highlighted) {
  if (!pen) return;
  layout_.setPenForStyle(pen, style, highlighted ? 1 : 0);
  updatePalette();
  markChanged();
}

void StringBox::updatePalette() {
  const std::int32_t backgroundNumber = Frap_StaticColorNumber(background_);
  bool statics = backgroundNumber >= 0 && backgroundNumber < 20;
  // A trial run over the pens: one that has no static colours sends the whole box to a palette of
  // its own, and by then no pen has been touched.
  if (statics) forEachPen([&](Pen& pen) { statics = statics && StaticIndexes(pen, false); });
  if (statics) {
    forEachPen([](Pen& pen) { StaticIndexes(pen, true); });
    palette_ = Frap_SystemColors();
    backgroundIndex_ = static_cast<std::uint8_t>(backgroundNumber);
  } else {
    PaletteBuilder built;
    // Placed first, so the background gets index 0 and cannot be pushed to a near colour by a full
    // palette.
    backgroundIndex_ = built.place(background_);
    forEachPen([&](Pen& pen) {
      const std::int32_t levels = LevelsOf(pen);
      // Levels are placed pen by pen in visiting order. Once the palette is full, the pens visited
      // later get the nearest colours there are.
      for (std::int32_t i = 0; i < levels; ++i) {
        const std::uint8_t at = built.place(LevelColour(pen, i, levels));
        pen.setPaletteIndex(i, at);
        if (pen.font()) pen.font()->setPaletteIndex(i, at);
      }
    });
    palette_ = built.frap();
  }
  forEachPen([&](Pen& pen) {
    const Rgba b = pen.backgroundColor();
    // A pen with the box's own background, or a fully transparent one, needs no box behind its
    // text.
    pen.setBackgroundBox(b != background_ && b.alpha != 0);
  });
  // Last, so that it records the finished indexes and background-box flags.
  notePenPlaces();
}

void StringBox::notePenPlaces() {
  penPlaces_.clear();
  forEachPen([&](Pen& pen) {
    PenPlaces places{};
    std::copy_n(pen.paletteIndexes(), 8, places.indexes);
    places.backgroundBox = pen.backgroundBox();
    penPlaces_.push_back(places);
  });
  // Summed after the pens have been set, so the box does not take its own settings for a new
  // change of the pens.
  palettePens_ = penChangeSum();
}

void StringBox::applyPenPlaces() {
  std::size_t count = 0;
  forEachPen([&](Pen&) { ++count; });
  // A different number of pens means that style runs came or went since the places were noted.
  // Pairing by order would then give pens the wrong places, so everything is worked out afresh.
  if (count != penPlaces_.size()) {
    updatePalette();
    return;
  }
  std::size_t k = 0;
  forEachPen([&](Pen& pen) {
    const PenPlaces& places = penPlaces_[k++];
    for (int i = 0; i < 8; ++i) pen.setPaletteIndex(i, places.indexes[i]);
    pen.setBackgroundBox(places.backgroundBox);
  });
}

bool StringBox::setPalette(Frap* frap) {
  if (!frap) return false;
  // A palette for the whole screen or of the static colours is refused with a message, and the box
  // keeps the one it has.
  if (frap->mode == Frap::kWholeScreen || frap->mode == Frap::kStaticColors ||
      dynamic_cast<ScreenPaletteFrap*>(frap) || dynamic_cast<SystemColorFrap*>(frap)) {
    Engine_setCurrentMessage(kFixedPaletteText);
    return false;
  }
  // this box's background-box flags, whatever another box set meanwhile
  applyPenPlaces();
  const VgaPalette* colours = frap->palette();
  const auto nearest = [&](Rgba c) -> std::uint8_t {
    // The given palette is not extended: each colour takes its nearest entry, or 0 when the frap
    // has no colours.
    return colours ? static_cast<std::uint8_t>(Palette_nearestIndex(c, *colours)) : 0;
  };
  backgroundIndex_ = nearest(background_);
  forEachPen([&](Pen& pen) {
    const std::int32_t levels = LevelsOf(pen);
    for (std::int32_t i = 0; i < levels; ++i) pen.setPaletteIndex(i, nearest(LevelColour(pen, i, levels)));
  });
  notePenPlaces();
  // Set after applyPenPlaces(), which may call updatePalette() and so put a built palette here.
  // For the same reason the given palette lasts until the next updatePalette(), such as after a
  // change of pen or background.
  palette_ = frap;
  markChanged();
  return true;
}

// ---- view start and scrolling ---------------------------------------------------------

StringPos StringBox::lineStartOf(const StringPos& p) { return layout().lineStartOf(p); }

void StringBox::setViewStart(const StringPos& at, bool exact) {
  // A position in another string switches the box to that string. The highlight is cleared because
  // its offsets counted characters of the old one.
  if (at.string && at.string != layout_.string()) {
    layout_.setString(at.string);
    layout_.setHighlight(0, 0);
  }
  const StringPos p{layout_.string(), static_cast<std::int32_t>(at.at())};
  // Unless the exact position is asked for, the view moves back to the start of the line that
  // holds it, so that it opens with a whole line.
  layout_.setViewStart(static_cast<std::int32_t>((exact ? p : lineStartOf(p)).at()));
  markChanged();
}

bool StringBox::scrollDownLine() {
  StringBoxLayout& l = layout();
  LayoutWalker measuring;
  StringPos start;
  PenLineExtent extent;
  // The end of the line at the view start is where the next line begins. If it is the visible end
  // of the text, the view stays, so the last line is never scrolled away by this step.
  const StringPos end = l.lineAt(l.viewStart(), measuring, &start, &extent);
  if (end.atVisibleEnd()) return false;
  l.setViewStart(static_cast<std::int32_t>(end.at()));
  markChanged();
  return true;
}

bool StringBox::scrollUpLine() {
  StringBoxLayout& l = layout();
  const StringPos view = l.viewStart();
  if (view.atVisibleStart()) return false;
  StringPos before = view;
  // One visible character back lies in the line before, whose start becomes the new view start.
  before.moveVisible(-1);
  const StringPos start = lineStartOf(before);
  l.setViewStart(static_cast<std::int32_t>(start.at()));
  markChanged();
  // False when the start did not move, which ends the loop in scrollUpLines().
  return start.compare(view) != 0;
}

// Stops at the first step that fails, so a huge n costs no more than the lines that are left.
void StringBox::scrollDownLines(std::int64_t n) {
  for (std::int64_t i = 0; i < n; ++i)
    if (!scrollDownLine()) break;
}

void StringBox::scrollUpLines(std::int64_t n) {
  for (std::int64_t i = 0; i < n; ++i)
    if (!scrollUpLine()) break;
}

// One line less than the view holds, so the last line stays visible as the first: 10 lines scroll
// by 9. At least one line is scrolled, even when the view holds a single line.
void StringBox::pageDown() { scrollDownLines(std::max<std::int64_t>(1, linesInView() - 1)); }

void StringBox::pageUp() {
  StringBoxLayout& l = layout();
  LayoutWalker measuring;
  const StringPos view = l.viewStart();
  StringPos start;
  PenLineExtent extent;
  l.lineAt(view, measuring, &start, &extent);
  // Starts with the line now at the top, which is to end up at the bottom of the new view.
  std::int64_t sum = std::int64_t{extent.ascent} + extent.descent;
  const std::int64_t height = l.areaHeight();
  // If that line alone fills the area the view stays where it is. Otherwise 0, the start of the
  // text, holds unless enough lines are found above.
  std::int32_t target = sum >= height ? static_cast<std::int32_t>(view.at()) : 0;
  // the lines before the view start, a paragraph at a time going back
  StringPos limit = view;
  while (sum < height && !limit.atVisibleStart()) {
    StringPos para = limit;
    para.moveVisible(-1);
    para = l.paragraphStartOf(para);
    // The lines of the paragraph come in reading order and are walked backwards. In an area 100
    // high with lines of 20, the sum goes 20, 40, 60, 80, 100, and the fourth line above becomes
    // the view start.
    const std::vector<StringBoxLayout::LaidLine> lines = l.linesBefore(para, limit);
    for (auto it = lines.rbegin(); it != lines.rend() && sum < height; ++it) {
      sum += it->height;
      if (sum >= height) target = it->at;
    }
    // Without a step back the same paragraph would be measured again for ever.
    if (para.compare(limit) >= 0) break;
    limit = para;
  }
  l.setViewStart(target);
  markChanged();
}

std::int64_t StringBox::linesInView() { return layout().lineCount(false); }
std::int64_t StringBox::lineCount() { return layout().lineCount(true); }

ExtentLayoutSink StringBox::extentAtWidth(std::int32_t width) {
  StringBoxLayout& l = layout();
  // At least 1, because 0 is the value that ends the temporary width below.
  l.setTemporaryWidth(std::max(1, width));
  ExtentLayoutSink extent = l.extent();
  l.setTemporaryWidth(0);
  return extent;
}

// ---- properties -------------------------------------------------------------------------

Entry* StringBox::getMember(std::int16_t nameId, std::int16_t typeNumber) {
  switch (nameId) {
    case kStringId:
    case kFontId:
    case kBackgroundId:
    case kPenId:
    case kViewStartId:
    case kPaletteId:
    case kLineCountId:
      return getBuiltinProperty(nameId);
    default:
      break;
  }
  // Id 0 is excluded, so that a name whose lookup yields 0 cannot match it.
  if (nameId != 0 && (nameId == highlightBeginningId() || nameId == highlightEndId() ||
                      nameId == viewEndId() || nameId == linesInViewId()))
    return getBuiltinProperty(nameId);
  return XyObject::getMember(nameId, typeNumber);
}

Entry* StringBox::getBuiltinProperty(std::int16_t nameId) {
  StringBoxLayout& l = layout();
  RefPtr<Thing> v;
  switch (nameId) {
    case kStringId:
      v = l.string();
      break;
    case kFontId: {
      Entry* font = l.defaultPen()->getBuiltinProperty(kPenFontId);
      // Taken from the pen's own font property; without one the value is null.
      v = font ? font->value() : nullptr;
      break;
    }
    case kBackgroundId:
      v = ColorValue_New(background_);
      break;
    case kPenId:
      v = l.defaultPen();
      break;
    case kViewStartId:
      v = new StringPoint(l.viewStart());
      break;
    case kPaletteId:
      v = new PaletteValue(palette_.get());
      break;
    case kLineCountId:
      // Counts are 64-bit and are clamped to fit the script's 32-bit integer.
      v = NumberValue_NewInteger(StringBox_clamp32(lineCount()));
      break;
    default:
      if (nameId == 0) return XyObject::getBuiltinProperty(nameId);
      if (nameId == highlightBeginningId())
        v = new StringPoint(l.string(), l.highlightBegin());
      else if (nameId == highlightEndId())
        v = new StringPoint(l.string(), l.highlightEnd());
      else if (nameId == viewEndId())
        v = new StringPoint(l.string(), l.viewEnd());
      else if (nameId == linesInViewId())
        v = NumberValue_NewInteger(StringBox_clamp32(linesInView()));
      else
        return XyObject::getBuiltinProperty(nameId);
  }
  // Every property carries the same setter. Those that setProperty() has no case for, such as the
  // font and the line count, can be read but answer a change with the invalid-member message.
  return Values_FreshProperty(this, nameId, v.get(), &SetProperty);
}

void StringBox::setProperty(std::int16_t nameId, Thing* value) {
  switch (nameId) {
    case kBackgroundId:
      if (auto* colour = dynamic_cast<ColorValue*>(value))
        setBackground(colour->colour());
      else
        Thing::checkType(value, Types_color());
      return;
    case kPenId:
      if (auto* pen = dynamic_cast<Pen*>(value))
        setDefaultPen(pen);
      else
        Thing::checkType(value, Types_pen());
      return;
    case kViewStartId:
      if (auto* point = dynamic_cast<StringPoint*>(value))
        setViewStart(point->pos(), false);
      else
        Thing::checkType(value, Types_stringPoint());
      return;
    case kStringId:
      // the box's own string, changed in place: shown afresh
      if (value && value == layout_.string()) {
        markChanged();
        return;
      }
      // Another string is not taken here and ends in the invalid-member message.
      break;
    case kPaletteId: {
      auto* palette = dynamic_cast<PaletteValue*>(value);
      if (palette && palette->frap())
        setPalette(palette->frap());
      else
        Thing::checkType(value, Types_palette());
      return;
    }
    default:
      break;
  }
  const bool begin = nameId != 0 && nameId == highlightBeginningId();
  if (begin || (nameId != 0 && nameId == highlightEndId())) {
    auto* point = dynamic_cast<StringPoint*>(value);
    // The layout keeps just an offset, which would mean something else in another string, so such
    // a point changes nothing.
    if (!point || point->string() != layout_.string()) {
      Engine_setCurrentMessage(begin ? kHighlightBeginText : kHighlightEndText);
      return;
    }
    const auto at = static_cast<std::int32_t>(point->pos().at());
    if (begin)
      layout_.setHighlight(at, layout_.highlightEnd());
    else
      layout_.setHighlight(layout_.highlightBegin(), at);
    markChanged();
    return;
  }
  Engine_setCurrentMessage(kInvalidMemberText);
}

void StringBox::describe(std::ostream& out, int indent) {
  out << className();
  describeCorners(out);
  out << "{\n";
  Describe_Indent(out, indent + 4);
  out << "of \"";
  string()->describe(out, indent + 4);
  out << "\"\n";
  Describe_Indent(out, indent + 4);
  out << "using ";
  defaultPen()->describe(out, indent + 4);
  out << "\n";
  describeEnd(out, indent);
}

DisplayObject* StringBox::clone() { return new StringBox(*this); }
Thing* StringBox::copy() { return clone(); }

// ---- frame and events -------------------------------------------------------------------

namespace {

// The 16.16 step over the layout's pixels from one screen pixel to the
// next, when `area` layout pixels are stretched over `pixels` screen pixels.
std::int32_t StretchStep(std::int32_t area, std::int32_t pixels) {
  // A half-size step results when 100 layout pixels cover 200 screen pixels. The product is formed
  // in 64 bits before the division, and pixels must not be 0.
  return static_cast<std::int32_t>(std::int64_t{area} * kWarpOne / pixels);
}

// The layout pixel the stretched drawing shows at screen pixel `offset`
// from the stretched rectangle's edge.
std::int32_t StretchedLayoutPixel(std::int32_t offset, std::int32_t area, std::int32_t pixels) {
  // A point left of or above the box stays outside the layout instead of being drawn to pixel 0.
  if (offset < 0) return -1;
  return StringBox_clamp32(Paint_StretchedSample(offset, StretchStep(area, pixels)) >> 16);
}

}  // namespace

Frob* StringBox::makeFrob(const MonitorView& view, Frob* reuse) {
  // a pen's new colours or font levels take places in the palette first
  const std::int64_t pens = penChangeSum();
  // palettePens_ is the sum when the palette was last worked out, penChanges_ the sum at the last
  // painting. The palette has to be current before the frob takes it below.
  if (pens != palettePens_) updatePalette();
  if (pens != penChanges_) markChanged();
  String* shown = layout_.string();
  // Edits made directly to the string do not pass through the box, so they are noticed here by its
  // change count.
  if (shown != paintedString_.get() || (shown && shown->changes() != stringChanges_)) markChanged();
  Frob* f = XyObject::makeFrob(view, reuse);
  if (!f) return nullptr;
  f->frap = palette_.get();
  // With a transparent background the frob claims no opaque area, as what lies behind it shows
  // between the letters.
  if (background_.alpha == 0) f->opaque = kShortRectEmpty;
  return f;
}

void StringBox::paint(Pict& canvas, Frob& frob, RectList& dirty) {
  clearState172();
  // Another box may have given the same pens its own indexes since this box was last drawn.
  applyPenPlaces();
  // The three records are taken before the early returns below. A box with nothing to draw would
  // otherwise count as changed in every frame.
  penChanges_ = penChangeSum();
  paintedString_ = layout_.string();
  stringChanges_ = paintedString_ ? paintedString_->changes() : 0;
  StringBoxLayout& l = layout();
  const std::int32_t w = l.areaWidth();
  const std::int32_t h = l.areaHeight();
  if (w <= 0 || h <= 0) return;
  const bool transparent = background_.alpha == 0;
  DrawingLayoutSink sink;
  if (Projection_isProjected(&frob)) {
    // on a wall or floor: the whole area drawn, then mapped like a picture
    // (a box of more than 2048 pixels a side is not drawn there)
    if (w > kProjectedCanvasSide || h > kProjectedCanvasSide) return;
    // The window's right and bottom edges are inclusive, hence the - 1.
    DrawingLayoutWalker walker(PictRect{0, 0, w - 1, h - 1}, palette_.get(), backgroundIndex_, transparent);
    l.walkLayout(walker, sink);
    if (walker.canvas()) static_cast<XyFrob&>(frob).paintPicture(walker.canvas(), canvas, *this, dirty);
    return;
  }
  // seen straight on: the area's pixels stretched over the frob, only the
  // part of the layout that the frob's dirty part shows is drawn
  // the whole box's place on the screen, which may reach past the 16-bit
  // range the frob's rectangles are cut to
  const Rect full = Frob_fullRect(frob);
  const ShortRect area = Shape_paintArea(frob, full);
  if (area.isEmpty()) return;
  const Point size = Shape_pixelSizeOf(full);
  // The steps come from the full rectangle, not from the part to be painted, so the text keeps its
  // scale when a small piece is redrawn.
  const auto du = StretchStep(w, size.x);
  const auto dv = StretchStep(h, size.y);
  const auto sampled = [](std::int64_t offset, std::int32_t step) {
    return StringBox_clamp32(Paint_StretchedSample(StringBox_clamp32(offset), step) >> 16);
  };
  // The corners of the dirty area are turned into layout pixels with the same sampling as the
  // final stretch, so the window covers what that stretch will read.
  const PictRect window{
      sampled(std::int64_t{area.left} - full.left, du), sampled(std::int64_t{area.top} - full.top, dv),
      sampled(std::int64_t{area.right} - full.left, du), sampled(std::int64_t{area.bottom} - full.top, dv)};
  // far more layout pixels than screen pixels: only a box whose extent on
  // the screen was cut to the 16-bit range; it is not drawn
  if ((std::int64_t{window.right} - window.left + 1) * (std::int64_t{window.bottom} - window.top + 1) >
      std::int64_t{kProjectedCanvasSide} * kProjectedCanvasSide)
    return;
  DrawingLayoutWalker walker(window, palette_.get(), backgroundIndex_, transparent);
  l.walkLayout(walker, sink);
  if (!walker.canvas()) return;
  // The canvas holds just part of the layout, so its own origin goes along, while the steps still
  // count from the box's full corner.
  Paint_StretchedRowsFrom(walker.canvas(), canvas, Point{full.left, full.top}, area, du, dv,
                          {walker.canvasAt().x, walker.canvasAt().y}, false, false);
}

void StringBox::bindHandlerNames(ExecutionContext* context) {
  if (!context) return;
  // the event's point relative to the box's top-left corner, in pixels of
  // the layout area (the box's painting stretches those over the display's)
  StringBoxLayout& l = layout();
  const std::int32_t w = l.areaWidth();
  const std::int32_t h = l.areaHeight();
  Point relative;
  HitRecord hit;
  if (Events_hitObject(this, &hit)) {
    // where the frame shows the box: on a wall or floor the whole area is
    // mapped like a picture, seen straight on it is stretched over the
    // frob's full rectangle; the layout pixel the drawing put there
    if (!Projection_picturePoint(hit.frob, hit.mouse, w, h, &relative)) {
      // Same rectangle and steps as in paint(), so the pixel under the mouse leads to the layout
      // pixel drawn there.
      const Rect full = Frob_fullRect(*hit.frob);
      const Point size = Shape_pixelSizeOf(full);
      if (!full.isEmpty())
        relative = {StretchedLayoutPixel(StringBox_clamp32(std::int64_t{hit.pixel.x} - full.left), w, size.x),
                    StretchedLayoutPixel(StringBox_clamp32(std::int64_t{hit.pixel.y} - full.top), h, size.y)};
    }
  } else if (ShortPoint mouse; Events_pointOfEvent(&mouse)) {
    // not in the frame shown: where the box would show on the screen
    const Point at = XyObject_screenPosition(this);
    // The box's y grows upwards, so its top edge is y plus the height.
    const Point topLeft =
        toScreenPixels({at.x, StringBox_clamp32(std::int64_t{at.y} + rect_.height)}, false, false);
    const Point shown = toScreenPixels({rect_.width, rect_.height}, false, false);
    const auto scaled = [](std::int64_t offset, std::int32_t area, std::int32_t pixels) {
      if (pixels <= 0 || area == pixels) return StringBox_clamp32(offset);
      // the pixel's centre
      const std::int64_t num = (offset * 2 + 1) * area;
      const std::int64_t den = std::int64_t{pixels} * 2;
      // Division cuts towards zero, so a negative remainder takes one off. With the same sizes
      // offset -1 gives -100 / 400, which becomes -1 and stays outside the box.
      return StringBox_clamp32(num / den - (num % den < 0 ? 1 : 0));
    };
    // Vertically the offset counts down from the top edge: with that edge at 100, a mouse at 99
    // gives 0.
    relative = {scaled(std::int64_t{mouse.x} - topLeft.x, w, shown.x),
                scaled(std::int64_t{topLeft.y} - 1 - mouse.y, h, shown.y)};
  }
  // Both names bound for the handler, the clicked point and the anchor, are taken from this one
  // position, so they agree.
  const StringPos p = l.positionAt(relative.x, relative.y);
  RefPtr<Thing> point(new StringPoint(p));
  context->bindName(kClickPointNameId, point.get());
  RefPtr<Thing> anchor(new String(l.anchorIdAt(p)));
  context->bindName(kClickAnchorNameId, anchor.get());
}

const TypeRecord* Types_stringBox() {
  static constexpr EngineTypeHandle kHandle("StringBox");
  return kHandle.get();
}
