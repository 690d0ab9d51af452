// The text group's string box commands: making boxes, the pens of styles,
// measuring at a width, and scrolling.
#include <algorithm>
#include <limits>

#include "engine/display/videomode.h"
#include "engine/foundation/errors.h"
#include "engine/runtime/coordinates.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/natives.h"
#include "engine/runtime/numbervalue.h"
#include "engine/runtime/scripttext.h"
#include "engine/scene/pen.h"
#include "engine/scene/stringbox.h"

namespace {

// Stack commands that make string boxes, get and set their pens, measure text at a width and
// scroll. Each command reads its operands by depth, 0 being the top, and returns 0 as soon as one
// can't be had, before the stack or a box is changed. Past those checks the box does the work, and
// the command then drops the spare operands and leaves its result, if it has one, in place of the
// lowest. Pixel measures are 64-bit inside the layout and are narrowed here, on their way into
// script values.
constexpr const char* kNoVideoModeText = "You must select a video mode before making a stringbox.";
constexpr const char* kNoDefaultPenText =
    "Error creating default pen for stringbox. This is often due to the absence of a default.fnt file.";

// Operand k as a point of 24.8 components.
bool PointOperand(int k, Point* out) {
  // Components are copied as they are, so 256 stands for one pixel; `out` stays untouched on
  // failure.
  auto* xy = ValueStack_Operand<Coordinate2D>(k, Types_coordinate2D());
  if (!xy) return false;
  *out = {xy->component(0), xy->component(1)};
  return true;
}

// A box of the string at operand `stringAt`, the pen at `penAt` (-1: a new
// default pen) and the rectangle of operands 1 and 0 (a corner and the
// other corner, or a corner and a size). Replaces the operands, under the
// name id that follows in the code.
std::uint8_t NewBox(ExecutionContext* context, int stringAt, int penAt, bool corners) {
  auto* string = ValueStack_Operand<String>(stringAt, Types_string());
  if (!string) return 0;
  Pen* pen = nullptr;
  if (penAt >= 0 && !(pen = ValueStack_Operand<Pen>(penAt, Types_pen()))) return 0;
  Point a, b;
  if (!PointOperand(1, &a) || !PointOperand(0, &b)) return 0;
  if (!Display_videoModeValue()) {
    Engine_setCurrentMessage(kNoVideoModeText);
    return 0;
  }
  // Owns a freshly made pen until the function returns, because `pen` is only a raw pointer and
  // the box is still to be built from it.
  RefPtr<Pen> made;
  if (!pen) {
    made = new Pen();
    if (!made->font() || !made->font()->isValid()) {
      Engine_setCurrentMessage(kNoDefaultPenText);
      return 0;
    }
    pen = made.get();
  }
  // The subtraction runs in 64 bits since two far corners can lie further apart than 32 bits hold.
  // Corners (2560, 2560) and (7680, 5120) give the size (5120, 2560), or 20 by 10 pixels. A second
  // corner left of or above the first gives a negative size, which is passed on as it is.
  const Point size =
      corners ? Point{StringBox_clamp32(std::int64_t{b.x} - a.x), StringBox_clamp32(std::int64_t{b.y} - a.y)}
              : b;
  RefPtr<StringBox> box(new StringBox(XyRect::fromCornerAndSize(a, size), string, pen));
  // With a pen there are four operands, so three go and the string's slot takes the box; without
  // one, two go.
  return penAt >= 0 ? ValueStack_Drop3ReplaceTopNamed(context, box.get())
                    : ValueStack_Drop2ReplaceTopNamed(context, box.get());
}

std::uint8_t FromCorners(ExecutionContext* c) { return NewBox(c, 2, -1, true); }
std::uint8_t FromCornersWithPen(ExecutionContext* c) { return NewBox(c, 3, 2, true); }
std::uint8_t FromPlaceAndSize(ExecutionContext* c) { return NewBox(c, 2, -1, false); }
std::uint8_t FromPlaceAndSizeWithPen(ExecutionContext* c) { return NewBox(c, 3, 2, false); }

// The pen serving a style and highlight state: the first run of equal
// style bytes and flag, else the default pen.
Pen* PenForStyle(StringBox& box, const StyleBits& style, bool highlighted) {
  // `highlight` is an integer, so it is reduced to zero or non-zero before it is compared with the
  // flag.
  for (const StyleRun& run : box.layout().styleRuns())
    if (run.style.bold == style.bold && run.style.italic == style.italic &&
        run.style.header == style.header && (run.highlight != 0) == highlighted)
      return run.pen.get();
  return box.defaultPen();
}

template <bool Highlighted>
std::uint8_t PenFor(ExecutionContext*) {
  // The style lies under the box; the box is dropped and the pen takes the style's slot.
  auto* style = ValueStack_Operand<Style>(1, Types_style());
  if (!style) return 0;
  auto* box = ValueStack_Operand<StringBox>(0, Types_stringBox());
  if (!box) return 0;
  return ValueStack_DropAndReplaceTop(PenForStyle(*box, style->bits(), Highlighted));
}

template <bool Highlighted>
std::uint8_t SetPenFor(ExecutionContext* context) {
  auto* style = ValueStack_Operand<Style>(2, Types_style());
  if (!style) return 0;
  auto* box = ValueStack_Operand<StringBox>(1, Types_stringBox());
  if (!box) return 0;
  auto* pen = ValueStack_Operand<Pen>(0, Types_pen());
  if (!pen) return 0;
  // Runs while all three operands are still on the stack, as the pointers used here are borrowed
  // from it.
  box->setPenForStyle(pen, style->bits(), Highlighted);
  // The pen goes here; the style and the box are left for the pop of two that follows.
  ValueStack_Drop();
  return context->returnNothingPop2();
}

// Box and width operands: the text from the view start laid out that wide.
bool ExtentOperands(ExtentLayoutSink* out) {
  auto* box = ValueStack_Operand<StringBox>(1, Types_stringBox());
  if (!box) return false;
  std::int32_t width = 0;
  if (!ValueStack_IntegerOperand(0, &width)) return false;
  *out = box->extentAtWidth(width);
  return true;
}

std::uint8_t HeightAtWidth(ExecutionContext*) {
  ExtentLayoutSink extent;
  if (!ExtentOperands(&extent)) return 0;
  // A plain integer in pixels, unlike the 24.8 components that ExtentAtWidth gives.
  RefPtr<Thing> height(NumberValue_NewInteger(StringBox_clamp32(extent.height)));
  return ValueStack_DropAndReplaceTop(height.get());
}

std::uint8_t ExtentAtWidth(ExecutionContext*) {
  ExtentLayoutSink extent;
  if (!ExtentOperands(&extent)) return 0;
  // Turns pixels into 24.8: 100 becomes 25600. The largest value that still fits is 8388607, which
  // gives 2147483392; anything above skips the multiplication, which could overflow even 64 bits,
  // and goes to the clamp as the largest 64-bit number.
  const auto times256 = [](std::int64_t v) {
    return StringBox_clamp32(v > std::numeric_limits<std::int32_t>::max() / 256
                                 ? std::numeric_limits<std::int64_t>::max()
                                 : v * 256);
  };
  RefPtr<Thing> size(Coordinate2D_New(times256(extent.width), times256(extent.height)));
  return ValueStack_DropAndReplaceTop(size.get());
}

// Used as a template argument, so that each direction becomes a function of its own with the
// signature that registration takes.
enum class Scroll { kDown, kUp, kPageDown, kPageUp };

// The box operand (under a count when `counted`) scrolls and becomes 'it'.
template <Scroll How, bool Counted>
std::uint8_t ScrollBox(ExecutionContext* context) {
  auto* box = ValueStack_Operand<StringBox>(Counted ? 1 : 0, Types_stringBox());
  if (!box) return 0;
  // Stays 1 for the commands without a count. A given count reaches the box unchecked, zero and
  // negative ones included; the page cases ignore it.
  std::int32_t n = 1;
  if (Counted && !ValueStack_IntegerOperand(0, &n)) return 0;
  switch (How) {
    case Scroll::kDown:
      box->scrollDownLines(n);
      break;
    case Scroll::kUp:
      box->scrollUpLines(n);
      break;
    case Scroll::kPageDown:
      box->pageDown();
      break;
    case Scroll::kPageUp:
      box->pageUp();
      break;
  }
  // Taking the count off brings the box to the top, where returnTop expects it.
  if (Counted) ValueStack_Drop();
  return context->returnTop();
}

}  // namespace

void StringBox_registerNatives() {
  Natives_add("StringBox_fromCorners", &FromCorners);
  Natives_add("StringBox_fromCornersWithPen", &FromCornersWithPen);
  Natives_add("StringBox_fromPlaceAndSize", &FromPlaceAndSize);
  Natives_add("StringBox_fromPlaceAndSizeWithPen", &FromPlaceAndSizeWithPen);
  Natives_add("StringBox_penForStyle", &PenFor<false>);
  Natives_add("StringBox_heightAtWidth", &HeightAtWidth);
  Natives_add("StringBox_extentAtWidth", &ExtentAtWidth);
  Natives_add("StringBox_setPenForStyle", &SetPenFor<false>);
  Natives_add("StringBox_highlightPenForStyle", &PenFor<true>);
  Natives_add("StringBox_setHighlightPenForStyle", &SetPenFor<true>);
  Natives_add("StringBox_scrollDownLine", &ScrollBox<Scroll::kDown, false>);
  Natives_add("StringBox_scrollUpLine", &ScrollBox<Scroll::kUp, false>);
  Natives_add("StringBox_scrollDownLines", &ScrollBox<Scroll::kDown, true>);
  Natives_add("StringBox_scrollUpLines", &ScrollBox<Scroll::kUp, true>);
  Natives_add("StringBox_pageDown", &ScrollBox<Scroll::kPageDown, false>);
  Natives_add("StringBox_pageUp", &ScrollBox<Scroll::kPageUp, false>);
}
