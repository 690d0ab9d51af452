/*
 * Lays out a styled string in a box: it breaks the text into lines, orders mixed-direction
 * characters within a line, and measures, draws or hit-tests the result. walkLayout drives a pass
 * from the view start, asking lineAt for each line and handing it to a sink; the sink takes widths
 * from a walker, which may also draw. visitLine gives sinks the characters in display order, so
 * drawing, measuring and clicking agree on where each one stands. Line starts of one paragraph at
 * a time are remembered in lines_, and a key of the layout's inputs decides when they are stale.
 * Callers must go through rememberFrom before extending them.
 */
#include "engine/scene/stringbox_layout.h"

#include <algorithm>
#include <limits>

#include "engine/scene/font.h"
#include "engine/scene/textlib.h"

namespace {

// Stands in for the box height while a temporary width is set, so a measurement at another width
// isn't cut off at the real height.
constexpr std::int32_t kTemporaryHeight = 50000;

bool IsParagraphMark(std::uint16_t special) {
  return special == kCookedParagraph || special == kCookedTextStart || special == kCookedTextEnd;
}

// Code 0 means that no visible character is left. Excluding it here ends the space-skipping loops
// at the end of the text.
bool IsSpace(std::uint16_t code) { return code != 0 && Text_isSpace(code); }

// Positions are summed in 64 bits and held to the 32-bit range only when handed on, so extreme
// margins or heights pin to the limit instead of wrapping.
std::int32_t Saturated(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// Only white space stands from p up to the next paragraph mark or the end.
bool RestOfParagraphBlank(StringPos p) {
  // The mark at the starting position is ignored, since p may stand on the mark that opens its own
  // paragraph; only a later mark ends the search.
  for (bool first = true;; first = false) {
    const std::uint16_t code = p.visibleCodeAfter();
    if (code == 0) return true;
    if (!first && p.specialAfter() == kCookedParagraph) return true;
    if (!IsSpace(code)) return false;
    if (!p.moveVisible(1)) return true;
  }
}

// A null limit lets the skip run on to the next visible non-space, even across a paragraph mark,
// so callers test RestOfParagraphBlank first when blank paragraphs must keep their own line.
void SkipSpace(StringPos& p, const StringPos* limit) {
  while (IsSpace(p.visibleCodeAfter()) && (!limit || p.compare(*limit) < 0))
    if (!p.moveVisible(1)) break;
}

bool RightToLeft() { return !Text_isLeftToRight(); }

}  // namespace

bool StringBox_startsParagraph(std::uint16_t special) { return IsParagraphMark(special); }

// Brackets in right-to-left text are swapped for their partners. Measuring, drawing and hit
// testing must all apply this to the same characters, or widths would differ wherever the two
// glyphs do.
std::uint16_t StringBox_mirrored(std::uint16_t code) {
  switch (code) {
    case '(':
      return ')';
    case ')':
      return '(';
    case '<':
      return '>';
    case '>':
      return '<';
    case '[':
      return ']';
    case ']':
      return '[';
    case '{':
      return '}';
    case '}':
      return '{';
    default:
      return code;
  }
}

// ---- walkers ---------------------------------------------------------------------

void LayoutWalker::begin(StringBoxLayout&) {}
void LayoutWalker::end(StringBoxLayout&) {}
// The base walker draws nothing, so the same layout code can run purely to measure.
void LayoutWalker::drawChar(std::uint16_t, PictPoint, Pen&) {}

// Line breaks, a pen without font data and a glyph the font lacks all take no width; the character
// still counts as a position in the line.
std::int32_t LayoutWalker::charWidth(std::uint16_t code, Pen& pen) {
  if (code == '\r' || code == '\n') return 0;
  FontData* data = pen.font() ? pen.font()->data() : nullptr;
  const FontGlyph* glyph = data ? data->findGlyph(code) : nullptr;
  return glyph ? glyph->advance() : 0;
}

// Line spacing is added above the text, not below. With ascent 12, line height 16 and spacing 3,
// the result is ascent 15 and descent 4.
PenLineExtent LayoutWalker::charExtent(std::uint16_t, Pen& pen) {
  FontData* data = pen.font() ? pen.font()->data() : nullptr;
  if (!data) return {pen.lineSpacing(), 0};
  // the font's line height is its ascent and the deepest glyph's descent
  return {Saturated(std::int64_t{data->ascent()} + pen.lineSpacing()), data->lineHeight() - data->ascent()};
}

std::int32_t LayoutWalker::boxHeight(StringBoxLayout& box) { return box.areaHeight(); }
std::int32_t LayoutWalker::topOffset() { return 0; }

DrawingLayoutWalker::DrawingLayoutWalker(PictRect window, Frap* palette, std::uint8_t background,
                                         bool transparent)
    : window_(window), palette_(palette), background_(background), transparent_(transparent) {}

// Clips the window to the box and makes a canvas of just that part. Edges are inclusive: a window
// from -5 to 120 in a box 100 wide becomes 0 to 99, so w is 100. With no overlap canvas_ stays
// null and drawChar does nothing.
void DrawingLayoutWalker::begin(StringBoxLayout& box) {
  canvas_ = nullptr;
  const std::int64_t left = std::max<std::int64_t>(window_.left, 0);
  const std::int64_t top = std::max<std::int64_t>(window_.top, 0);
  const std::int64_t right = std::min<std::int64_t>(window_.right, std::int64_t{box.areaWidth()} - 1);
  const std::int64_t bottom = std::min<std::int64_t>(window_.bottom, std::int64_t{box.areaHeight()} - 1);
  if (right < left || bottom < top) return;
  const auto w = static_cast<std::int32_t>(right - left + 1);
  const auto h = static_cast<std::int32_t>(bottom - top + 1);
  canvas_ = new LayoutCanvas(PictPoint{w, h}, palette_.get(), transparent_);
  Pict* pict = canvas_->picture();
  if (!pict || pict->width() != w || pict->height() != h) {  // no memory for it: nothing is drawn
    canvas_ = nullptr;
    return;
  }
  // The canvas's top left corner in box coordinates; drawChar subtracts it from each character's
  // place.
  canvasAt_ = {static_cast<std::int32_t>(left), static_cast<std::int32_t>(top)};
  const std::uint8_t fill = transparent_ ? 255 : background_;
  for (std::int32_t y = 0; y < h; ++y) std::fill_n(pict->row(y), w, fill);
}

void DrawingLayoutWalker::drawChar(std::uint16_t code, PictPoint at, Pen& pen) {
  Pict* pict = canvas_ ? canvas_->picture() : nullptr;
  if (!pict) return;
  const std::int64_t x = std::int64_t{at.x} - canvasAt_.x;
  const std::int64_t y = std::int64_t{at.y} - canvasAt_.y;
  // a glyph is at most 255 pixels across: anything further off is not seen
  constexpr std::int64_t kFar = 1 << 12;
  // This test also keeps both offsets small enough for the 32-bit casts below.
  if (x < -kFar || y < -kFar || x > pict->width() + kFar || y > pict->height() + kFar) return;
  pen.drawChar(code, PictPoint{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)}, *pict, line_);
}

// ---- sinks -----------------------------------------------------------------------

void LayoutSink::begin(LayoutWalker&, StringBoxLayout&) {}
std::int64_t LayoutSink::end(LayoutWalker&, StringBoxLayout&) { return 0; }
void LayoutSink::character(const StringPos&, std::uint16_t, std::int32_t, Pen&, LayoutWalker&) {}

// Readying the walker is left to the drawing sink. The base sink's begin doesn't touch it, so a
// measuring pass sets up no canvas.
void DrawingLayoutSink::begin(LayoutWalker& walker, StringBoxLayout& box) { walker.begin(box); }

std::int64_t DrawingLayoutSink::end(LayoutWalker& walker, StringBoxLayout& box) {
  walker.end(box);
  return 0;
}

// Here y is the baseline, and x is the edge the text grows from: the left one, or the right one in
// right-to-left text.
void DrawingLayoutSink::line(const StringPos& start, const StringPos& end, std::int32_t y,
                             LayoutWalker& walker, StringBoxLayout& box, PenLineExtent extent) {
  walker.copyIn(extent);
  std::int64_t x = box.lineStartX(start, end, walker);
  const bool rtl = RightToLeft();
  box.visitLine(start, end, [&](const StringPos& at, std::uint16_t code, Pen& pen, bool mirrored) {
    const std::uint16_t shown = mirrored ? StringBox_mirrored(code) : code;
    const std::int32_t w = walker.charWidth(shown, pen);
    // Glyphs are placed by their left side, so right-to-left text steps back by the width before
    // drawing, while left-to-right text steps forward afterwards.
    if (rtl) x -= w;
    walker.drawChar(shown, PictPoint{Saturated(x), y}, pen);
    if (!rtl) x += w;
    StringPos after = at;
    // The "-" of a soft break is visited at the line's end and fails this test. The maximum is
    // needed because opposite-direction runs are visited last character first.
    if (code != 0 && after.compare(end) < 0) {
      after.moveVisible(1);
      lastVisited_ = std::max(lastVisited_, static_cast<std::int32_t>(after.at()));
    }
  });
}

// Heights add up over the lines while the widest line sets the width. That width includes a
// paragraph's indent but not the margins.
void ExtentLayoutSink::line(const StringPos& start, const StringPos& end, std::int32_t, LayoutWalker& walker,
                            StringBoxLayout& box, PenLineExtent extent) {
  height += std::int64_t{extent.ascent} + extent.descent;
  width = std::max(width, box.lineWidth(start, end, walker));
}

// Starting from the view start gives a sensible answer when not even one line fits.
void ViewEndLayoutSink::begin(LayoutWalker&, StringBoxLayout& box) {
  last = static_cast<std::int32_t>(box.viewStart().at());
}

void ViewEndLayoutSink::line(const StringPos&, const StringPos& end, std::int32_t, LayoutWalker&,
                             StringBoxLayout&, PenLineExtent) {
  last = static_cast<std::int32_t>(end.at());
}

// With no lines laid out, the answer is the view start; with the point below the last line, it is
// that line's end.
void HitLayoutSink::begin(LayoutWalker&, StringBoxLayout& box) {
  lastEnd_ = static_cast<std::int32_t>(box.viewStart().at());
}

std::int64_t HitLayoutSink::end(LayoutWalker&, StringBoxLayout&) { return found_ ? answer_ : lastEnd_; }

void HitLayoutSink::line(const StringPos& start, const StringPos& end, std::int32_t y, LayoutWalker& walker,
                         StringBoxLayout& box, PenLineExtent extent) {
  if (found_) return;
  lastEnd_ = static_cast<std::int32_t>(end.at());
  // Lines arrive from top to bottom, so the first one whose bottom reaches the point is taken.
  // With baseline 20 and descent 4, a point at 24 hits this line and one at 25 goes on to the
  // next. A point above the first line hits the first.
  if (std::int64_t{y} + extent.descent < y_) return;  // the line lies above the point
  found_ = true;
  // Kept when no character reaches the point, which puts a click beyond the text at the line's
  // end.
  answer_ = lastEnd_;
  const bool rtl = RightToLeft();
  std::int64_t x = box.lineStartX(start, end, walker);
  // The point lies in the margin before the first character.
  if (rtl ? x_ > x : x_ < x) {
    answer_ = static_cast<std::int32_t>(start.at());
    return;
  }
  bool done = false;
  box.visitLine(start, end, [&](const StringPos& at, std::uint16_t code, Pen& pen, bool mirrored) {
    if (done || code == 0) return;
    const std::uint16_t shown = mirrored ? StringBox_mirrored(code) : code;
    const std::int32_t w = walker.charWidth(shown, pen);
    const std::int64_t from = x;
    x += rtl ? -w : w;
    const bool passes = rtl ? x <= x_ : x > x_;
    if (!passes) return;
    done = true;
    if (at.compare(end) >= 0) {  // the "-" of a soft break
      answer_ = static_cast<std::int32_t>(end.at());
      return;
    }
    // The nearer side of the character wins. For one starting at 10 and 8 wide in left-to-right
    // text, points 10 to 13 give the position before it and 14 to 17 the one after.
    const bool firstHalf = rtl ? x_ >= from - w / 2 : x_ < from + w / 2;
    StringPos after = at;
    after.moveVisible(1);
    if (firstHalf) after.moveVisible(-1);
    answer_ = static_cast<std::int32_t>(after.at());
  });
}

// ---- the box's layout ---------------------------------------------------------------

StringBoxLayout::StringBoxLayout(String* string, Pen* defaultPen)
    : string_(string ? string : String::empty()), pen_(defaultPen ? defaultPen : new Pen()) {}

// A new string or pen forgets the remembered lines outright: one made in
// the block of a freed one has its address and may have its change count.
void StringBoxLayout::setString(String* string) {
  // A null string becomes the empty one, so string_ can be used without a test. The view start and
  // highlight offsets keep their numbers; a caller that wants them reset has to do it.
  string_ = string ? string : String::empty();
  lines_ = RememberedLines();
}
// Null is ignored, so pen_, which the constructor fills, stays set and penFor can fall back on it.
void StringBoxLayout::setDefaultPen(Pen* pen) {
  if (!pen) return;
  pen_ = pen;
  lines_ = RememberedLines();
}

void StringBoxLayout::setAreaSize(std::int32_t width, std::int32_t height) {
  width_ = std::max(0, width);
  height_ = std::max(0, height);
}

// A nonzero temporary width overrides both dimensions at once. It reaches linesKey through here,
// so lines remembered for the real width aren't reused for it.
std::int32_t StringBoxLayout::areaWidth() const { return temporaryWidth_ != 0 ? temporaryWidth_ : width_; }
std::int32_t StringBoxLayout::areaHeight() const { return temporaryWidth_ != 0 ? kTemporaryHeight : height_; }

// Picks the pen for the character on one side of a position. The first run that matches in bold,
// italic, header and highlight state wins; without one the default pen serves, even for
// highlighted text.
Pen* StringBoxLayout::penFor(const StringPos& at, bool after) const {
  const std::int64_t lo = std::min(highlightBegin_, highlightEnd_);
  const std::int64_t hi = std::max(highlightBegin_, highlightEnd_);
  const auto p = static_cast<std::int64_t>(at.at());
  const CookedChar* cooked = after ? at.cookedAfter() : at.cookedBefore();
  bool lit = false;
  // Both forms name the same characters. For a highlight from 3 to 5, the characters after 3 and 4
  // are the ones before 4 and 5. Equal ends mean no highlight.
  if (lo != hi) lit = after ? (lo <= p && p < hi) : (lo < p && p <= hi);
  for (const StyleRun& run : runs_) {
    if (run.style.bold == cooked->style.bold && run.style.italic == cooked->style.italic &&
        run.style.header == cooked->style.header && (run.highlight != 0) == lit)
      return run.pen.get();
  }
  return pen_.get();
}

// Replaces the pen of a matching run or adds a run; null is ignored.
void StringBoxLayout::setPenForStyle(Pen* pen, const StyleBits& style, std::int32_t highlight) {
  if (!pen) return;
  Pen* serving = pen_.get();
  StyleRun* existing = nullptr;
  for (StyleRun& run : runs_) {
    if (run.style.bold == style.bold && run.style.italic == style.italic &&
        run.style.header == style.header && (run.highlight != 0) == (highlight != 0)) {
      existing = &run;
      serving = run.pen.get();
      break;
    }
  }
  // The count continues from the pen that served this style until now, the default one if it had
  // no run. A serving pen at 4 puts the new pen at 5, overwriting the count it came with.
  pen->setChanges(serving->changes() + 1);
  lines_ = RememberedLines();
  if (existing)
    existing->pen = pen;
  else
    runs_.push_back(StyleRun{pen, style, highlight});
}

// Fills one line greedily and returns where it ends, with the tallest ascent and deepest descent
// in extent. With 10-pixel characters, 55 pixels available and break marks after characters 3 and
// 7, the sixth character reaches 60, so the line ends after the third.
StringPos StringBoxLayout::layoutLine(const StringPos& start, LayoutWalker& walker, PenLineExtent* extent) {
  const bool rtl = RightToLeft();
  StringPos s = start;
  // Leading space is dropped unless the paragraph holds nothing else; skipping then would run into
  // the next paragraph and lose the blank line.
  if (!RestOfParagraphBlank(s)) SkipSpace(s, nullptr);
  Pen* pen = penFor(s, true);
  std::int64_t x = (rtl ? pen->rightMargin() : pen->leftMargin()) +
                   (IsParagraphMark(s.specialAfter()) ? pen->indent() : 0);
  PenLineExtent ext{}, breakExtent{};
  StringPos lastBreak = s;
  StringPos q = s;
  const std::int64_t width = areaWidth();
  while (!q.atVisibleEnd()) {
    const std::uint16_t c = q.visibleCodeAfter();
    if (!q.moveVisible(1)) break;
    // The mark is read after the step, so it tells whether the line may end behind the character
    // just added, whose pen is the one before q.
    const std::uint16_t t = q.specialAfter();
    Pen* cp = penFor(q, false);
    const PenLineExtent ce = walker.charExtent(c, *cp);
    ext.ascent = std::max(ext.ascent, ce.ascent);
    ext.descent = std::max(ext.descent, ce.descent);
    x += walker.charWidth(c, *cp);
    std::int64_t available = width - (rtl ? cp->leftMargin() : cp->rightMargin());
    // Breaking at a soft break adds a "-", so the break counts as fitting only if there is room
    // for that too.
    if (t == kCookedSoftBreak) available -= walker.charWidth('-', *penFor(q, true));
    // While no break has been found, overlong text is accepted anyway. A word wider than the box
    // therefore sticks out up to its first break instead of stopping the layout.
    if (x <= available || lastBreak.noVisibleBetween(s)) {
      if (t == kCookedParagraph) {
        *extent = ext;
        return q;
      }
      if (t == kCookedPlain) continue;
      lastBreak = q;
      // The extent is saved with the break, so taller characters that move to the next line don't
      // raise this one.
      breakExtent = ext;
      continue;
    }
    *extent = breakExtent;
    return lastBreak;
  }
  *extent = ext;
  return q;
}

// Visits a line's characters in the order they are placed, starting from the edge the text grows
// from. Runs of the opposite direction are visited backwards. In left-to-right text "ab CD, ef",
// with capitals standing for right-to-left letters, the visits are a, b, space, D, C, comma,
// space, e, f. The last argument tells the visitor to mirror brackets.
template <typename Visit>
void StringBoxLayout::visitLine(const StringPos& start, const StringPos& end, Visit visit) {
  const bool rtl = RightToLeft();
  const std::uint8_t own = rtl ? kBidiRight : kBidiLeft;
  const std::uint8_t opposite = rtl ? kBidiLeft : kBidiRight;
  StringPos q = start;
  SkipSpace(q, &end);
  struct Place {
    StringPos at;
    std::uint16_t code;
  };
  std::vector<Place> run;
  while (q.compare(end) < 0 && !q.atVisibleEnd()) {
    const std::uint16_t c = q.visibleCodeAfter();
    if (Text_bidiClass(c) != opposite) {
      visit(q, c, *penFor(q, true), rtl);
      if (!q.moveVisible(1)) break;
      continue;
    }
    run.clear();
    StringPos r = q;
    while (r.compare(end) < 0 && !r.atVisibleEnd()) {
      const std::uint16_t rc = r.visibleCodeAfter();
      // Neutral characters stay in the run for now, since they belong to it if more of the
      // opposite direction follows. Those left at its tail are dropped below and visited in the
      // normal order.
      if (Text_bidiClass(rc) == own) break;
      run.push_back({r, rc});
      if (!r.moveVisible(1)) break;
    }
    while (!run.empty() && Text_bidiClass(run.back().code) == kBidiNeutral) run.pop_back();
    for (auto it = run.rbegin(); it != run.rend(); ++it) visit(it->at, it->code, *penFor(it->at, true), !rtl);
    q = run.back().at;  // the run starts with a character of the other class
    q.moveVisible(1);
  }
  // The hyphen has no character of its own in the string, so it is reported at the line's end;
  // visitors can recognise it by that position.
  if (end.specialAfter() == kCookedSoftBreak && !end.atVisibleEnd())
    visit(end, '-', *penFor(end, false), false);
}

// Sums the same visits and mirrored codes that drawing uses. The indent is included and the
// margins are not, which lineStartX relies on when centering.
std::int64_t StringBoxLayout::lineWidth(const StringPos& start, const StringPos& end, LayoutWalker& walker) {
  StringPos s = start;
  SkipSpace(s, &end);
  std::int64_t w = IsParagraphMark(s.specialAfter()) ? penFor(s, true)->indent() : 0;
  visitLine(start, end, [&](const StringPos&, std::uint16_t code, Pen& pen, bool mirrored) {
    w += walker.charWidth(mirrored ? StringBox_mirrored(code) : code, pen);
  });
  return w;
}

// Gives the x where the first visited character begins: its left edge, or its right edge in
// right-to-left text.
std::int32_t StringBoxLayout::lineStartX(const StringPos& start, const StringPos& end, LayoutWalker& walker) {
  const bool rtl = RightToLeft();
  StringPos s = start;
  SkipSpace(s, &end);
  Pen* pen = penFor(s, true);
  std::int64_t x = (rtl ? pen->rightMargin() : pen->leftMargin()) +
                   (IsParagraphMark(s.specialAfter()) ? pen->indent() : 0);
  if (pen->centered()) {
    StringPos e = end;
    // Trailing space is trimmed for centering, as it would pull the visible text off the middle.
    while (e.compare(s) > 0 && IsSpace(e.visibleCodeBefore()))
      if (!e.moveVisible(-1)) break;
    if (e.compare(s) < 0) e = s;
    // the trimmed line keeps no "-" of a soft break unless it ends there
    const std::int64_t w = lineWidth(s, e, walker);
    x += (std::int64_t{areaWidth()} - pen->leftMargin() - pen->rightMargin() - w) / 2;
  }
  return Saturated(rtl ? std::int64_t{areaWidth()} - x : x);
}

// Returns the line's end, and in start the position after skipped leading space. A result equal to
// p means there is nothing more to lay out, and the loops over lines stop on it.
StringPos StringBoxLayout::lineAt(const StringPos& p, LayoutWalker& walker, StringPos* start,
                                  PenLineExtent* extent) {
  *start = p;
  *extent = PenLineExtent{};
  if (p.atVisibleEnd()) return p;
  if (!RestOfParagraphBlank(*start)) SkipSpace(*start, nullptr);
  StringPos end = layoutLine(*start, walker, extent);
  // every line takes at least one visible character
  if (end.compare(*start) <= 0 || end.noVisibleBetween(*start)) {
    end = *start;
    if (!end.moveVisible(1)) return p;
  }
  return end;
}

// Collects what line breaking depends on, highlights included because a highlighted pen may have
// another font. Anything new that layoutLine or penFor reads must be added here or clear lines_
// itself, as setPenForStyle does for run styles. Height is left out because it doesn't move
// breaks.
StringBoxLayout::LinesKey StringBoxLayout::linesKey() const {
  LinesKey k;
  k.string = string_.get();
  k.changes = string_ ? string_->changes() : 0;
  k.length = string_ ? string_->length() : 0;
  k.width = areaWidth();
  k.highlightBegin = highlightBegin_;
  k.highlightEnd = highlightEnd_;
  k.rightToLeft = RightToLeft();
  k.pens.emplace_back(pen_.get(), pen_ ? pen_->changes() : 0);
  for (const StyleRun& run : runs_) k.pens.emplace_back(run.pen.get(), run.pen ? run.pen->changes() : 0);
  return k;
}

// Throws away all remembered lines when any input changed, and lists the visible paragraph marks
// again. The list comes out in ascending order, which the binary search in paragraphStartOf needs.
void StringBoxLayout::checkRemembered() {
  LinesKey key = linesKey();
  if (!lines_.valid || !(lines_.key == key)) {
    lines_ = RememberedLines();
    lines_.key = std::move(key);
    lines_.valid = true;
    if (String* s = string_.get()) {
      const CookedChar* const* cooked = s->cooked();
      const std::size_t n = s->length();
      // The bound is inclusive because the cooked array has an entry for the position after the
      // last character.
      for (std::size_t i = 0; i <= n; ++i)
        if (cooked[i]->visible && IsParagraphMark(cooked[i]->special))
          lines_.marks.push_back(static_cast<std::int32_t>(i));
    }
  }
}

// Only one paragraph's lines are kept; asking for another starts over. From here on starts holds
// at least the paragraph's start and is one longer than heights: line k runs from starts[k] to
// starts[k + 1].
void StringBoxLayout::rememberFrom(std::int32_t para) {
  checkRemembered();
  if (lines_.para == para) return;
  lines_.para = para;
  lines_.starts.assign(1, para);
  lines_.heights.clear();
  lines_.ended = false;
}

// Adds one line to the remembered ones. It needs rememberFrom to have run, and it doesn't stop at
// the paragraph's end, so callers set their own bound.
bool StringBoxLayout::layOutNextLine() {
  if (lines_.ended) return false;
  LayoutWalker measuring;
  const StringPos cur{string_.get(), lines_.starts.back()};
  StringPos start;
  PenLineExtent extent;
  const StringPos end = lineAt(cur, measuring, &start, &extent);
  // Refusing a line that makes no progress ends the callers' loops and keeps the starts strictly
  // ascending for the search in lineStartOf.
  if (end.compare(cur) <= 0) {
    lines_.ended = true;
    return false;
  }
  lines_.heights.push_back(std::int64_t{extent.ascent} + extent.descent);
  lines_.starts.push_back(static_cast<std::int32_t>(end.at()));
  return true;
}

// A position on a mark is its own paragraph start. Otherwise, with marks at 0, 40 and 90, position
// 55 finds 90 as the first mark not before it and returns 40.
StringPos StringBoxLayout::paragraphStartOf(const StringPos& p) {
  const StringPos at{string_.get(), static_cast<std::int32_t>(p.at())};
  if (IsParagraphMark(at.specialAfter())) return at;
  checkRemembered();
  // the last visible mark before p, else the start
  const auto it = std::lower_bound(lines_.marks.begin(), lines_.marks.end(), at.position);
  return {string_.get(), it == lines_.marks.begin() ? 0 : *(it - 1)};
}

StringPos StringBoxLayout::lineStartOf(const StringPos& p) {
  const StringPos para = paragraphStartOf(p);
  const auto at = static_cast<std::int32_t>(p.at());
  rememberFrom(para.position);
  while (lines_.starts.back() <= at && layOutNextLine()) {
  }
  // the last line start at or before p; when no line starts after p (the
  // paragraph's last start lays out nothing), the one before it
  const auto next = std::upper_bound(lines_.starts.begin(), lines_.starts.end(), at);
  // The subtraction can't go below zero: the first start is the paragraph's, which is never after
  // p.
  const std::size_t i = static_cast<std::size_t>(next - lines_.starts.begin()) - 1;
  // With starts 0, 30 and 62, position 45 gives 30. If the text ends at 62, position 62 has no
  // later start and also gives 30, the last line that holds text.
  if (i + 1 < lines_.starts.size()) return {string_.get(), lines_.starts[i]};
  return {string_.get(), i > 0 ? lines_.starts[i - 1] : para.position};
}

// Gives the lines that start before limit, each with its height. With starts 0, 30 and 62, a limit
// of 45 returns the lines at 0 and 30, the second running past the limit.
std::vector<StringBoxLayout::LaidLine> StringBoxLayout::linesBefore(const StringPos& para,
                                                                    const StringPos& limit) {
  const auto end = static_cast<std::int32_t>(limit.at());
  rememberFrom(static_cast<std::int32_t>(para.at()));
  while (lines_.starts.back() < end && layOutNextLine()) {
  }
  std::vector<LaidLine> out;
  for (std::size_t k = 0; k < lines_.heights.size() && lines_.starts[k] < end; ++k)
    out.push_back({lines_.starts[k], lines_.heights[k]});
  return out;
}

// Between lines y is the top of the next one; the sink is given the baseline. In a box 50 high
// with lines of ascent 15 and descent 5, the baselines are 15 and 35, and the third line would
// reach 60, so it is left out whole.
std::int64_t StringBoxLayout::walkLayout(LayoutWalker& walker, LayoutSink& sink) {
  StringPos p{string_.get(), static_cast<std::int32_t>(viewStart().at())};
  sink.begin(walker, *this);
  std::int64_t y = walker.topOffset();
  const std::int64_t boxHeight = walker.boxHeight(*this);
  while (!p.atVisibleEnd()) {
    StringPos start;
    PenLineExtent extent{};
    const StringPos end = lineAt(p, walker, &start, &extent);
    if (end.compare(p) == 0) break;
    y += extent.ascent;
    if (y + extent.descent > boxHeight) break;
    sink.line(start, end, Saturated(y), walker, *this, extent);
    p = end;
    y += extent.descent;
  }
  return sink.end(walker, *this);
}

// Unlike the measuring passes, this one moves the view start to the furthest position drawn, so
// that a further call goes on from there. If no character was visited, it stays put.
std::int64_t StringBoxLayout::layoutWith(LayoutWalker& walker) {
  DrawingLayoutSink sink;
  const std::int64_t result = walkLayout(walker, sink);
  if (sink.lastVisited() >= 0) viewStart_ = sink.lastVisited();
  return result;
}

StringPos StringBoxLayout::positionAt(std::int32_t x, std::int32_t y) {
  LayoutWalker measuring;
  HitLayoutSink sink(x, y);
  return {string_.get(), static_cast<std::int32_t>(walkLayout(measuring, sink))};
}

namespace {

// A walker that measures a whole text, however high.
class UnboundedWalker : public LayoutWalker {
 public:
  // Lifts the height test in walkLayout, so that the end of the text stops the walk.
  std::int32_t boxHeight(StringBoxLayout&) override { return std::numeric_limits<std::int32_t>::max(); }
};

}  // namespace

std::int64_t StringBoxLayout::lineCount(bool wholeText) {
  LineCountLayoutSink sink;
  if (!wholeText) {
    LayoutWalker measuring;
    return walkLayout(measuring, sink);
  }
  // walkLayout begins at the view start, so counting the whole text sets it to 0 for the walk and
  // must put it back afterwards.
  const std::int32_t kept = viewStart_;
  viewStart_ = 0;
  UnboundedWalker walker;
  const std::int64_t count = walkLayout(walker, sink);
  viewStart_ = kept;
  return count;
}

std::int32_t StringBoxLayout::viewEnd() {
  LayoutWalker measuring;
  ViewEndLayoutSink sink;
  return static_cast<std::int32_t>(walkLayout(measuring, sink));
}

// Counts only lines that fit in areaHeight, which is the temporary height while a temporary width
// is set.
ExtentLayoutSink StringBoxLayout::extent() {
  LayoutWalker measuring;
  ExtentLayoutSink sink;
  walkLayout(measuring, sink);
  return sink;
}

// Returns the id of the anchor touching the position on either side, or an empty string if there
// is none or its quote isn't closed.
std::u16string StringBoxLayout::anchorIdAt(const StringPos& at) const {
  StringPos p{string_.get(), static_cast<std::int32_t>(at.at())};
  const bool afterInside = p.visibleCodeAfter() != 0 && p.cookedAfter()->key == 1;
  const bool beforeInside = p.visibleCodeBefore() != 0 && p.cookedBefore()->key == 1;
  if (!afterInside && !beforeInside) return {};
  // Just before an anchor's first character, p may still stand ahead of the tag's text, where a
  // backward search would miss it. Stepping over the character and back brings p up to it.
  if (afterInside && !beforeInside) {
    p.moveVisible(1);
    p.moveVisible(-1);
  }
  const std::u16string& text = string_->text();
  static constexpr std::u16string_view kOpen = u"<a id=\"";
  // Searches the raw text backwards for the nearest opening tag. In <a id="x1">go</a>, a position
  // inside "go" finds the tag at 0; the id starts at 7, the quote is at 9, and the result is x1.
  for (std::size_t i = p.at() + 1; i-- > 0;) {
    if (!std::u16string_view(text).substr(i).starts_with(kOpen)) continue;
    const std::size_t from = i + kOpen.size();
    const std::size_t close = text.find(u'"', from);
    if (close == std::u16string::npos) return {};
    return text.substr(from, close - from);
  }
  return {};
}
