// Pens and styles. A pen is how string boxes draw text: a font, a text and a
// background colour with a ramp of colours between them for fonts of
// several grey levels, the eight palette indexes its glyph levels draw
// with, and the layout numbers (margins, paragraph indent, line spacing).
// A style is the script's value of the style bits of styled text.
#pragma once

#include <cstdint>

#include "engine/display/frap.h"
#include "engine/display/pict.h"
#include "engine/display/rgba.h"
#include "engine/runtime/objects.h"
#include "engine/scene/cookedchar.h"
#include "engine/scene/font.h"

// Built-in property and state ids of pens.
constexpr std::int16_t kPenFontId = -71;
constexpr std::int16_t kPenColorId = -33;
constexpr std::int16_t kPenTextColorId = -73;
constexpr std::int16_t kPenBackgroundColorId = -11;
constexpr std::int16_t kPenLeftMarginId = -105;
constexpr std::int16_t kPenRightMarginId = -162;
constexpr std::int16_t kPenIndentId = -140;
constexpr std::int16_t kPenLineSpacingId = -65;
constexpr std::int16_t kPenCenteredStateId = -29;

// Built-in property and state ids of styles.
constexpr std::int16_t kStyleBoldStateId = -15;
constexpr std::int16_t kStyleItalicStateId = -96;
constexpr std::int16_t kStyleHeaderLevelId = -82;
constexpr int kStyleMaxHeaderLevel = 6;

inline constexpr Rgba kPenDefaultText{255, 255, 255, 255};
inline constexpr Rgba kPenDefaultBackground{0, 0, 0, 255};

// The ascent and descent of the line a character is drawn on.
struct PenLineExtent {
  std::int32_t ascent = 0;
  std::int32_t descent = 0;
};

class Pen : public Item {
 public:
  // The default font, white on black.
  Pen();
  explicit Pen(Font* font);
  // Also sets the font's own first five palette indexes: level a stays a
  // when (4 - a) x background alpha + a x text alpha is 20 or more, else
  // it becomes 255 (not drawn).
  Pen(Font* font, Rgba text, Rgba background);
  Pen(const Pen& other);
  ~Pen() override = default;

  void destroy(int flags) override;

  // Draws a character with its top at the base line `at` minus the glyph's
  // rows above it; with the background box on, its cell is filled first
  // with entry 0. 0, or 9 when the font has no glyph for the code. The
  // position is not advanced.
  int drawChar(std::uint16_t code, PictPoint at, Pict& pict, PenLineExtent line);

  Font* font() const { return font_.get(); }
  Rgba textColor() const { return text_; }
  Rgba backgroundColor() const { return background_; }
  void setColors(Rgba text, Rgba background);
  // The ramp from the background (entry 0) to the text colour.
  SharedFrap* ramp() const { return ramp_.get(); }
  // Entries of the ramp: the font's depth, at least two.
  std::int32_t rampSize() const;

  std::uint8_t paletteIndex(int entry) const { return palette_[entry & 7]; }
  void setPaletteIndex(int entry, std::uint8_t index) { palette_[entry & 7] = index; }
  const std::uint8_t* paletteIndexes() const { return palette_; }

  bool backgroundBox() const { return backgroundBox_ != 0; }
  void setBackgroundBox(bool on) { backgroundBox_ = on ? 1 : 0; }
  bool centered() const { return centered_; }
  std::int32_t changes() const { return changes_; }
  void setChanges(std::int32_t changes) { changes_ = changes; }
  std::int32_t leftMargin() const { return leftMargin_; }
  std::int32_t rightMargin() const { return rightMargin_; }
  std::int32_t indent() const { return indent_; }
  std::int32_t lineSpacing() const { return lineSpacing_; }
  void setLayoutNumber(std::int16_t nameId, std::int32_t value);

  int stateValueMode(int mode, std::int16_t nameId) override;
  Entry* getMember(std::int16_t nameId, std::int16_t typeNumber) override;
  Entry* getBuiltinProperty(std::int16_t nameId) override;
  void describe(std::ostream& out, int indent) override;
  Thing* copy() override;

 private:
  void buildRamp();
  bool ownsProperty(std::int16_t nameId) const;

  std::int32_t backgroundBox_ = 0;
  RefPtr<Font> font_;
  Rgba text_ = kPenDefaultText;
  Rgba background_ = kPenDefaultBackground;
  RefPtr<SharedFrap> ramp_;
  bool centered_ = false;
  std::int32_t changes_ = 0;
  std::int32_t leftMargin_ = 10;
  std::int32_t rightMargin_ = 10;
  std::int32_t indent_ = 10;
  std::int32_t lineSpacing_ = 0;
  std::uint8_t palette_[8] = {224, 225, 226, 227, 228, 229, 230, 231};
};

const TypeRecord* Types_pen();

// The colours of a ramp of n entries (at least two) from `first` to
// `last`, as 6-bit triples: entry j = first + j x (last - first) / (n - 1)
// per channel, each end the 8-bit channel shifted right by 2.
void Pen_rampColors(Rgba first, Rgba last, std::int32_t n, std::uint8_t* triples);

class Style : public ThingValue {
 public:
  Style();
  explicit Style(StyleBits bits);
  // A header level outside 0-6 sets the script error; the style keeps it.
  Style(bool italic, bool bold, std::int32_t headerLevel);
  Style(const Style& other) = default;

  const StyleBits& bits() const { return bits_; }
  // Stores the level, then sets the script error when it is outside 0-6.
  void setHeaderLevel(std::int32_t level);

  int stateValueMode(int mode, std::int16_t nameId) override;
  Entry* getMember(std::int16_t nameId, std::int16_t typeNumber) override;
  Entry* getBuiltinProperty(std::int16_t nameId) override;
  bool sameValue(Thing* other) override;
  Thing* copy() override;

 private:
  StyleBits bits_;
};

const TypeRecord* Types_style();

// The pen and style commands (called by Scene_registerNatives).
void Pen_registerNatives();
