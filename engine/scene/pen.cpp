/*
 * Implements the script values that say how text looks: a Pen joins a font with two colours and
 * layout numbers, a Style holds bold, italic and a header level. A pen turns its colours into a
 * ramp from background to text, rebuilt by buildRamp whenever they change, and drawChar puts
 * single glyphs on a picture through the pen's palette. Scripts read properties as freshly built
 * values, and writes come back through the setter routine attached to each one. The natives at the
 * end check their operands on the value stack, set a message and return 0 on a wrong type, and
 * otherwise leave the new value under a name.
 */
#include "engine/scene/pen.h"

#include <algorithm>
#include <ostream>
#include <vector>

#include "engine/display/color_value.h"
#include "engine/display/palette.h"
#include "engine/foundation/errors.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/natives.h"
#include "engine/runtime/numbervalue.h"
#include "engine/runtime/startup.h"

namespace {

constexpr char kNoFontText[] = "Error loading font!";
constexpr char kStyleMadeOutOfRange[] =
    "Tried to create a Style with a headerLevel outside the legal range of 0 to 6.";
constexpr char kStyleSetOutOfRange[] =
    "Tried to set a style's headerLevel outside the legal range of 0 to 6.";

// Palette entries hold six bits a channel, so a round trip drops the low two bits: 255 becomes 63
// and comes back as 252.
std::uint8_t Six(std::uint8_t eight) { return static_cast<std::uint8_t>(eight >> 2); }
std::uint8_t Eight(std::uint8_t six) { return static_cast<std::uint8_t>(six << 2); }

// Level a of the font's own drawing shows when the blend of the two
// colours' alphas at that level is visible enough.
void SetFontLevels(Font* font, Rgba text, Rgba background) {
  if (!font) return;
  for (int a = 0; a < 5; ++a) {
    const int weight = (4 - a) * background.alpha + a * text.alpha;
    font->setPaletteIndex(a, weight >= 20 ? static_cast<std::uint8_t>(a) : 255);
  }
}

}  // namespace

// Steps each six-bit channel evenly from first to last, both ends exact. From 0 to 63 with n = 5
// the values are 0, 15, 31, 47 and 63. A smaller n is raised to 2 to keep n - 1 from being zero,
// so the buffer needs room for at least two triples, six bytes, whatever n is passed.
void Pen_rampColors(Rgba first, Rgba last, std::int32_t n, std::uint8_t* triples) {
  if (n < 2) n = 2;
  const int from[3] = {Six(first.red), Six(first.green), Six(first.blue)};
  const int to[3] = {Six(last.red), Six(last.green), Six(last.blue)};
  for (std::int32_t j = 0; j < n; ++j)
    for (int c = 0; c < 3; ++c)
      triples[j * 3 + c] = static_cast<std::uint8_t>(from[c] + (j * (to[c] - from[c])) / (n - 1));
}

// ---- pens --------------------------------------------------------------------------

const TypeRecord* Types_pen() {
  static constexpr EngineTypeHandle kPen("Pen");
  return kPen.get();
}

Pen::Pen() : Pen(nullptr) {}

// A null font is replaced by an empty Font, so font_ is set from construction until destroy(). The
// font's level indices stay as they are; the constructor with colours sets them.
Pen::Pen(Font* font) : Item(Types_pen()), font_(font ? font : new Font()) { buildRamp(); }

Pen::Pen(Font* font, Rgba text, Rgba background)
    : Item(Types_pen()), font_(font ? font : new Font()), text_(text), background_(background) {
  SetFontLevels(font_.get(), text_, background_);
  buildRamp();
}

// The copy shares the font and the ramp with the original. Sharing the ramp is harmless to later
// recolouring, since buildRamp puts a new pointer in ramp_ and leaves the old ramp's entries
// alone. A field added to Pen must be added here as well, or copies lose it.
Pen::Pen(const Pen& other)
    : Item(other),
      backgroundBox_(other.backgroundBox_),
      font_(other.font_),
      text_(other.text_),
      background_(other.background_),
      ramp_(other.ramp_),
      centered_(other.centered_),
      changes_(other.changes_),
      leftMargin_(other.leftMargin_),
      rightMargin_(other.rightMargin_),
      indent_(other.indent_),
      lineSpacing_(other.lineSpacing_) {
  std::copy_n(other.palette_, 8, palette_);
}

// After this the pen has no font or ramp, which is why the methods that use them check for null:
// drawChar then reports a missing glyph and rampSize falls back to 2.
void Pen::destroy(int flags) {
  font_ = nullptr;
  ramp_ = nullptr;
  Item::destroy(flags);
}

std::int32_t Pen::rampSize() const {
  const FontData* data = font_ ? font_->data() : nullptr;
  // a depth of 0 or 1 still has both ends
  return data ? std::max<std::int32_t>(data->depth(), 2) : 2;
}

// Builds one palette entry per level of the font's depth, with the background at index 0 and the
// text colour at n - 1; RampEntry relies on that order. The remap table is the identity, so level
// i uses entry i.
void Pen::buildRamp() {
  const std::int32_t n = rampSize();
  std::vector<std::uint8_t> triples(static_cast<std::size_t>(n) * 3);
  Pen_rampColors(background_, text_, n, triples.data());
  VgaPalette colours(n, triples.data());
  std::vector<std::uint8_t> remap(static_cast<std::size_t>(n));
  for (std::int32_t i = 0; i < n; ++i) remap[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  ramp_ = SharedFrap_Find(colours, colours, remap.data(), false, nullptr);
}

// The ramp is rebuilt after both colours are stored, because buildRamp reads them from the fields.
void Pen::setColors(Rgba text, Rgba background) {
  text_ = text;
  background_ = background;
  buildRamp();
  ++changes_;
}

// changes_ goes up only for an id handled here; an unknown id returns early and leaves the pen
// untouched.
void Pen::setLayoutNumber(std::int16_t nameId, std::int32_t value) {
  switch (nameId) {
    case kPenLeftMarginId:
      leftMargin_ = value;
      break;
    case kPenRightMarginId:
      rightMargin_ = value;
      break;
    case kPenIndentId:
      indent_ = value;
      break;
    case kPenLineSpacingId:
      lineSpacing_ = value;
      break;
    default:
      return;
  }
  ++changes_;
}

// Draws one glyph with its baseline point at `at`, filling the background box first so that the
// fill cannot cover the glyph. A character the font lacks returns kGlyphMissing before anything is
// painted, the box included.
int Pen::drawChar(std::uint16_t code, PictPoint at, Pict& pict, PenLineExtent line) {
  FontData* data = font_ ? font_->data() : nullptr;
  const FontGlyph* glyph = data ? data->findGlyph(code) : nullptr;
  if (!glyph) return kGlyphMissing;
  if (backgroundBox_ != 0) {
    // The box reaches from the line's ascent plus the line spacing above the baseline down to its
    // descent, and is one advance wide. With y 40, spacing 2, ascent 10 and descent 3 it covers
    // rows 28 to 42, as bottom is exclusive. It is clipped to the picture because the fill writes
    // straight into row memory, and computed in 64 bits so that large coordinates do not wrap.
    const std::int64_t top = std::max<std::int64_t>(
        0, static_cast<std::int64_t>(at.y) - lineSpacing_ - static_cast<std::int64_t>(line.ascent));
    const std::int64_t bottom =
        std::min<std::int64_t>(pict.height(), static_cast<std::int64_t>(at.y) + line.descent);
    const std::int64_t left = std::max<std::int64_t>(0, at.x);
    const std::int64_t right =
        std::min<std::int64_t>(pict.width(), static_cast<std::int64_t>(at.x) + glyph->advance());
    if (top < bottom && left < right) {
      for (std::int64_t y = top; y < bottom; ++y)
        if (std::uint8_t* row = pict.row(static_cast<std::int32_t>(y)))
          std::fill(row + left, row + right, palette_[0]);
    }
  }
  const PictPoint corner = Glyph_topLeft(*glyph, at);
  // A one-bit glyph needs a single colour index, the one after the background's; an eight-bit
  // glyph gets the whole table to look its levels up in.
  if (data->oneBit()) return Glyph_draw1Bit(pict, glyph, corner, palette_[1]);
  return Glyph_draw8Bit(pict, glyph, corner, palette_);
}

int Pen::stateValueMode(int mode, std::int16_t nameId) {
  // Modes 0 to 2 count as a change before the name is looked at, so a state handled by Item raises
  // the counter too, as does setting a flag to the value it already has.
  if (mode >= 0 && mode <= 2) ++changes_;
  if (nameId != kPenCenteredStateId) return Item::stateValueMode(mode, nameId);
  return StateValue_ApplyToFlag(mode, &centered_);
}

// Must list the same ids as the switch in getBuiltinProperty: getMember asks here first, and an id
// missing from this list goes to Item's member lookup instead.
bool Pen::ownsProperty(std::int16_t nameId) const {
  switch (nameId) {
    case kPenFontId:
    case kPenColorId:
    case kPenTextColorId:
    case kPenBackgroundColorId:
    case kPenLeftMarginId:
    case kPenRightMarginId:
    case kPenIndentId:
    case kPenLineSpacingId:
      return true;
    default:
      return false;
  }
}

Entry* Pen::getMember(std::int16_t nameId, std::int16_t typeNumber) {
  if (ownsProperty(nameId)) return getBuiltinProperty(nameId);
  return Item::getMember(nameId, typeNumber);
}

namespace {

// Neither branch changes the pen; the type of the value only decides which message is set.
void SetPenFont(RefObject*, std::int16_t, RefObject* value) {
  if (dynamic_cast<Font*>(value))
    Engine_setCurrentMessage("Currently can't set the font of a pen except at creation time.");
  else
    Engine_setCurrentMessage("must be a font file");
}

void SetPenColor(RefObject* owner, std::int16_t nameId, RefObject* value) {
  auto* colour = dynamic_cast<ColorValue*>(value);
  if (!colour) {
    Engine_setCurrentMessage("must be a color");
    return;
  }
  // setColors takes both colours at once, so the one not being set is passed back unchanged. The
  // cast relies on this routine being attached only to properties made by Pen::getBuiltinProperty.
  auto* pen = static_cast<Pen*>(owner);
  if (nameId == kPenBackgroundColorId)
    pen->setColors(pen->textColor(), colour->colour());
  else
    pen->setColors(colour->colour(), pen->backgroundColor());
}

void SetPenNumber(RefObject* owner, std::int16_t nameId, RefObject* value) {
  auto* number = dynamic_cast<Quantity*>(value);
  if (!number) {
    Engine_setCurrentMessage("must be a number");
    return;
  }
  static_cast<Pen*>(owner)->setLayoutNumber(nameId, number->integer());
}

}  // namespace

Entry* Pen::getBuiltinProperty(std::int16_t nameId) {
  // Holds the freshly made value until Values_FreshProperty has taken it. Colours and numbers are
  // built from the fields on every read, so a change reaches the pen through the attached routine,
  // not through the value.
  RefPtr<Thing> v;
  // The default setter serves the four layout numbers; the font and colour cases replace it.
  BuiltinRoutine routine = &SetPenNumber;
  switch (nameId) {
    case kPenFontId:
      v = font_.get();
      routine = &SetPenFont;
      break;
    case kPenColorId:
    case kPenTextColorId:
      v = ColorValue_New(text_);
      routine = &SetPenColor;
      break;
    case kPenBackgroundColorId:
      v = ColorValue_New(background_);
      routine = &SetPenColor;
      break;
    case kPenLeftMarginId:
      v = NumberValue_NewInteger(leftMargin_);
      break;
    case kPenRightMarginId:
      v = NumberValue_NewInteger(rightMargin_);
      break;
    case kPenIndentId:
      v = NumberValue_NewInteger(indent_);
      break;
    case kPenLineSpacingId:
      v = NumberValue_NewInteger(lineSpacing_);
      break;
    default:
      return Item::getBuiltinProperty(nameId);
  }
  return Values_FreshProperty(this, nameId, v.get(), routine);
}

namespace {

// Reads a colour back from the ramp rather than from the pen's fields, so the text shows the
// six-bit rounding and an alpha of 255 whatever the pen's own alpha is. Without a ramp or entries
// it describes a default Rgba.
std::string RampEntry(SharedFrap* ramp, bool last) {
  VgaPalette* p = ramp ? ramp->palette() : nullptr;
  if (!p || p->count() <= 0) return Rgba{}.describe();
  const std::uint8_t* e = p->entries() + (last ? (p->count() - 1) * 3 : 0);
  return Rgba{Eight(e[0]), Eight(e[1]), Eight(e[2]), 255}.describe();
}

}  // namespace

void Pen::describe(std::ostream& out, int indent) {
  out << className() << " of \n";
  Describe_Indent(out, indent + 4);
  if (font_) font_->describe(out, indent + 4);
  out << "\n";
  Describe_Indent(out, indent);
  out << "COLOR: " << RampEntry(ramp_.get(), true) << "\n";
  Describe_Indent(out, indent);
  out << "BACKGROUND COLOR: " << RampEntry(ramp_.get(), false) << "\n";
  describeEntries(out, indent + 4);
  Describe_Indent(out, indent);
  out << "} ";
}

Thing* Pen::copy() { return new Pen(*this); }

// ---- styles ------------------------------------------------------------------------

const TypeRecord* Types_style() {
  static constexpr EngineTypeHandle kStyle("Style");
  return kStyle.get();
}

Style::Style() : ThingValue(Types_style()) {}

Style::Style(StyleBits bits) : ThingValue(Types_style()), bits_(bits) {}

// An illegal level does not stop construction: it is stored cut to eight bits (-1 as 255) and a
// message is set, so a caller learns of it from the message alone. setHeaderLevel treats its
// argument the same way.
Style::Style(bool italic, bool bold, std::int32_t headerLevel) : ThingValue(Types_style()) {
  bits_.italic = italic ? 1 : 0;
  bits_.bold = bold ? 1 : 0;
  bits_.header = static_cast<std::uint8_t>(headerLevel);
  if (headerLevel < 0 || headerLevel > kStyleMaxHeaderLevel) Engine_setCurrentMessage(kStyleMadeOutOfRange);
}

void Style::setHeaderLevel(std::int32_t level) {
  bits_.header = static_cast<std::uint8_t>(level);
  if (level < 0 || level > kStyleMaxHeaderLevel) Engine_setCurrentMessage(kStyleSetOutOfRange);
}

int Style::stateValueMode(int mode, std::int16_t nameId) {
  std::uint8_t* bit = nameId == kStyleBoldStateId     ? &bits_.bold
                      : nameId == kStyleItalicStateId ? &bits_.italic
                                                      : nullptr;
  if (!bit) return ThingValue::stateValueMode(mode, nameId);
  // StateValue_ApplyToFlag works on a bool while the style keeps whole bytes, so the value goes
  // through a local and is written back as 0 or 1.
  bool flag = *bit != 0;
  const int answer = StateValue_ApplyToFlag(mode, &flag);
  *bit = flag ? 1 : 0;
  return answer;
}

Entry* Style::getMember(std::int16_t nameId, std::int16_t typeNumber) {
  if (nameId == kStyleHeaderLevelId) return getBuiltinProperty(nameId);
  return ThingValue::getMember(nameId, typeNumber);
}

namespace {

void SetHeaderLevel(RefObject* owner, std::int16_t, RefObject* value) {
  auto* number = dynamic_cast<Quantity*>(value);
  if (!number) {
    Engine_setCurrentMessage("must be a number");
    return;
  }
  static_cast<Style*>(owner)->setHeaderLevel(number->integer());
}

}  // namespace

Entry* Style::getBuiltinProperty(std::int16_t nameId) {
  if (nameId != kStyleHeaderLevelId) return ThingValue::getBuiltinProperty(nameId);
  RefPtr<Thing> n(NumberValue_NewInteger(bits_.header));
  return Values_FreshProperty(this, nameId, n.get(), &SetHeaderLevel);
}

// Bold, italic and header level decide; anything else in StyleBits may differ. A null or a value
// that is not a Style compares as different.
bool Style::sameValue(Thing* other) {
  auto* s = dynamic_cast<Style*>(other);
  return s && s->bits_.bold == bits_.bold && s->bits_.italic == bits_.italic &&
         s->bits_.header == bits_.header;
}

Thing* Style::copy() { return new Style(*this); }

// ---- commands ----------------------------------------------------------------------

namespace {

// k counts down from the top of the stack, 0 being the top. On null the message is already set, so
// callers just return 0.
Font* FontOperand(int k) {
  Entry* e = ValueStack_At(k);
  auto* font = e ? dynamic_cast<Font*>(e->value()) : nullptr;
  if (!font) Engine_setCurrentMessage("must be a font file");
  return font;
}

// Clears *ok on failure but never sets it, so one flag that starts true can serve several calls.
Rgba ColourOperand(int k, bool* ok) {
  Entry* e = ValueStack_At(k);
  auto* colour = e ? dynamic_cast<ColorValue*>(e->value()) : nullptr;
  if (!colour) {
    Engine_setCurrentMessage("must be a color");
    *ok = false;
    return {};
  }
  return colour->colour();
}

std::uint8_t Pen_fromFont(ExecutionContext* context) {
  Font* font = FontOperand(0);
  if (!font) return 0;
  if (!font->isValid()) {
    Engine_setCurrentMessage(kNoFontText);
    return 0;
  }
  RefPtr<Thing> pen(new Pen(font));
  return ValueStack_ReplaceTopNamed(context, pen.get());
}

std::uint8_t Pen_fromFontAndColors(ExecutionContext* context) {
  // The script pushes font, text colour and background in that order, which puts the font deepest
  // at 2.
  Font* font = FontOperand(2);
  if (!font) return 0;
  bool ok = true;
  const Rgba text = ColourOperand(1, &ok);
  // Skipped when the text colour already failed, so a second failure sets no further message.
  const Rgba background = ok ? ColourOperand(0, &ok) : Rgba{};
  if (!ok) return 0;
  if (!font->isValid()) {
    Engine_setCurrentMessage(kNoFontText);
    return 0;
  }
  // The pen takes its own reference to the font before the operands leave the stack.
  RefPtr<Thing> pen(new Pen(font, text, background));
  return ValueStack_Drop2ReplaceTopNamed(context, pen.get());
}

std::uint8_t PushStyle(ExecutionContext* context, StyleBits bits) {
  RefPtr<Thing> style(new Style(bits));
  return ValueStack_PushNamed(context, style.get());
}

// A style of a header level taken from the number on top, which it replaces.
std::uint8_t HeaderStyle(ExecutionContext* context, bool italic, bool bold) {
  Entry* e = ValueStack_At(0);
  auto* number = e ? dynamic_cast<Quantity*>(e->value()) : nullptr;
  if (!number) {
    Engine_setCurrentMessage("must be a number");
    return 0;
  }
  RefPtr<Thing> style(new Style(italic, bold, number->integer()));
  return ValueStack_ReplaceTopNamed(context, style.get());
}

std::uint8_t Style_plain(ExecutionContext* context) { return PushStyle(context, StyleBits{}); }
std::uint8_t Style_bold(ExecutionContext* context) { return PushStyle(context, StyleBits{1, 0, 0, 128}); }
std::uint8_t Style_italic(ExecutionContext* context) { return PushStyle(context, StyleBits{0, 1, 0, 128}); }
std::uint8_t Style_header(ExecutionContext* context) { return HeaderStyle(context, false, false); }
// HeaderStyle takes italic first and bold second, so (false, true) is the bold one.
std::uint8_t Style_boldHeader(ExecutionContext* context) { return HeaderStyle(context, false, true); }
std::uint8_t Style_italicHeader(ExecutionContext* context) { return HeaderStyle(context, true, false); }

}  // namespace

// The routines are local to this source file, so this table is their way out: the strings are the
// names they are looked up by, and a native missing here cannot be reached.
void Pen_registerNatives() {
  Natives_add("Pen_fromFont", &Pen_fromFont);
  Natives_add("Pen_fromFontAndColors", &Pen_fromFontAndColors);
  Natives_add("Style_plain", &Style_plain);
  Natives_add("Style_bold", &Style_bold);
  Natives_add("Style_italic", &Style_italic);
  Natives_add("Style_header", &Style_header);
  Natives_add("Style_boldHeader", &Style_boldHeader);
  Natives_add("Style_italicHeader", &Style_italicHeader);
}
