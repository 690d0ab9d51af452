// The script's colour value: one Rgba, with red, green, blue and alpha
// properties and a 4-byte stored form.
#pragma once

#include <cstdint>
#include <span>

#include "engine/display/rgba.h"
#include "engine/runtime/objects.h"

class VgaPalette;

class ColorValue : public ThingValue {
 public:
  static constexpr std::int16_t kRedId = -155;
  static constexpr std::int16_t kGreenId = -78;
  static constexpr std::int16_t kBlueId = -10;
  static constexpr std::int16_t kAlphaId = -3;

  explicit ColorValue(Rgba colour);
  ColorValue(const ColorValue& other) = default;

  const Rgba& colour() const { return colour_; }
  void setColour(Rgba colour) { colour_ = colour; }

  bool sameValue(Thing* other) override;
  Entry* getMember(std::int16_t nameId, std::int16_t typeNumber) override;
  Entry* getBuiltinProperty(std::int16_t nameId) override;
  // "Transparent" or "Color r,g,b" (with "@n%" for a partial alpha).
  void describe(std::ostream& out, int indent) override;
  Thing* copy() override;

 private:
  Rgba colour_;
};

ColorValue* ColorValue_New(Rgba colour);
// A colour from its stored bytes (red, green, blue, alpha); null when there
// are fewer than four.
ColorValue* ColorValue_FromBytes(std::span<const std::uint8_t> bytes);
const TypeRecord* Types_color();

// The palette colour rule: a 3D coordinate of numbers 0..255 (integer
// parts) or an opaque colour value gives 6-bit red, green, blue in `six`.
// False with the current message set for anything else.
bool Palette_colourFrom(Thing* value, std::uint8_t six[3]);

// The views group's colour natives.
void ColorValue_registerNatives();
