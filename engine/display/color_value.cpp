/*
 * Gives scripts a colour value whose four components read and write as properties, and natives
 * that build colours. Component maps a property's name to a byte of an Rgba; reading wraps that
 * byte in a fresh number property, and SetComponent is the procedure handed along for storing a
 * new one. Palette_colourFrom is the separate path to 6-bit palette colours, from either a colour
 * value or a 3D coordinate. Refused input sets the current message and leaves the failure to the
 * caller.
 */
#include "engine/display/color_value.h"

#include <cmath>
#include <ostream>

#include "engine/foundation/errors.h"
#include "engine/runtime/coordinates.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/natives.h"
#include "engine/runtime/numbervalue.h"
#include "engine/runtime/startup.h"

namespace {

// The pointer leads into the Rgba passed in, so writing through it changes that object; null means
// the name is no colour component.
std::uint8_t* Component(Rgba& c, std::int16_t nameId) {
  switch (nameId) {
    case ColorValue::kRedId:
      return &c.red;
    case ColorValue::kGreenId:
      return &c.green;
    case ColorValue::kBlueId:
      return &c.blue;
    case ColorValue::kAlphaId:
      return &c.alpha;
    default:
      return nullptr;
  }
}

void SetComponent(RefObject* owner, std::int16_t nameId, RefObject* value) {
  // The casts to Thing are unchecked, so both arguments must be Things or null. A null value fails
  // the number test below and gets the range message.
  auto* colour = dynamic_cast<ColorValue*>(static_cast<Thing*>(owner));
  auto* n = dynamic_cast<NumberValue*>(static_cast<Thing*>(value));
  if (!n || n->integer() < 0 || n->integer() > 255) {
    Engine_setCurrentMessage("must be between 0 and 255");
    return;
  }
  if (!colour) return;
  // The change is made on a copy and stored back whole; an unknown name stores the same colour
  // again.
  Rgba c = colour->colour();
  if (std::uint8_t* part = Component(c, nameId)) *part = static_cast<std::uint8_t>(n->integer());
  colour->setColour(c);
}

}  // namespace

ColorValue::ColorValue(Rgba colour) : ThingValue(Types_color()), colour_(colour) {}

bool ColorValue::sameValue(Thing* other) {
  auto* o = dynamic_cast<ColorValue*>(other);
  return o && o->colour_ == colour_;
}

// Component names are answered here whatever the type number; other names go to the base class.
Entry* ColorValue::getMember(std::int16_t nameId, std::int16_t typeNumber) {
  if (Component(colour_, nameId)) return getBuiltinProperty(nameId);
  return ThingValue::getMember(nameId, typeNumber);
}

Entry* ColorValue::getBuiltinProperty(std::int16_t nameId) {
  const std::uint8_t* part = Component(colour_, nameId);
  if (!part) return ThingValue::getBuiltinProperty(nameId);
  // The number is a snapshot of the byte, so later changes to the colour do not show in it.
  RefPtr<Thing> v(NumberValue_NewInteger(*part));
  return Values_FreshProperty(this, nameId, v.get(), &SetComponent);
}

void ColorValue::describe(std::ostream& out, int indent) {
  out << colour_.describe();
  describeBody(out, indent);
}

Thing* ColorValue::copy() { return new ColorValue(*this); }

ColorValue* ColorValue_New(Rgba colour) { return new ColorValue(colour); }

ColorValue* ColorValue_FromBytes(std::span<const std::uint8_t> bytes) {
  // Bytes beyond the first four are ignored.
  if (bytes.size() < 4) return nullptr;
  return new ColorValue(Rgba::load(bytes.data()));
}

const TypeRecord* Types_color() { return EngineType<"ColorValue">(); }

// Drops the two low bits of each 8-bit component: 255 gives 63, 128 gives 32 and 3 gives 0. When a
// coordinate is refused at its second or third component, the earlier entries of six have already
// been written.
bool Palette_colourFrom(Thing* value, std::uint8_t six[3]) {
  if (auto* c = dynamic_cast<ColorValue*>(value)) {
    if (c->colour().alpha != 255) {
      Engine_setCurrentMessage("Color alpha must be 255.");
      return false;
    }
    six[0] = static_cast<std::uint8_t>(c->colour().red >> 2);
    six[1] = static_cast<std::uint8_t>(c->colour().green >> 2);
    six[2] = static_cast<std::uint8_t>(c->colour().blue >> 2);
    return true;
  }
  auto* xyz = dynamic_cast<Coordinate3D*>(value);
  if (!xyz || xyz->dimensions() != 3) {
    Engine_setCurrentMessage("Can only use x,y,z numbers or colors.");
    return false;
  }
  for (int k = 0; k < 3; ++k) {
    // Components carry 8 fraction bits. Division rounds towards zero, so -128 (-0.5) counts as 0
    // here, whereas the shift in ColorNew rounds it down to -1 and refuses it.
    const std::int32_t whole = xyz->component(k) / 256;  // the integer part
    if (whole < 0 || whole > 255) {
      Engine_setCurrentMessage("Color components must be > 0 and < 256.");
      return false;
    }
    six[k] = static_cast<std::uint8_t>(whole >> 2);
  }
  return true;
}

// ---- natives --------------------------------------------------------------

namespace {

// colorNew: red, green, blue as a 3D coordinate, and an optional
// transparency factor t (0..100) on top giving alpha t x 255 / 100.
std::uint8_t ColorNew(ExecutionContext*) {
  Entry* top = ValueStack_At(0);
  // A number on top can only be the transparency factor, which puts the coordinate one place
  // below; otherwise the coordinate itself must be on top.
  auto* t = top ? dynamic_cast<NumberValue*>(top->value()) : nullptr;
  const int at = t ? 1 : 0;
  auto* xyz = ValueStack_Operand<Coordinate3D>(at, Types_coordinate3D());
  if (!xyz) return 0;
  std::uint8_t rgb[3];
  for (int k = 0; k < 3; ++k) {
    const std::int32_t whole = xyz->component(k) >> 8;
    if (whole < 0 || whole > 255) {
      Engine_setCurrentMessage("Color components must be from 0 to 255");
      return 0;
    }
    rgb[k] = static_cast<std::uint8_t>(whole);
  }
  std::uint8_t alpha = 255;
  if (t) {
    const double factor = t->real();
    // Written as a negated range test so that a NaN is refused too; every comparison with it is
    // false.
    if (!(factor >= 0.0 && factor <= 100.0)) {
      Engine_setCurrentMessage("Transparency factor must be from 0 to 100");
      return 0;
    }
    // Rounds down: 50 gives 127.5 and so alpha 127, 100 gives 255 and 0 gives a fully transparent
    // colour.
    alpha = static_cast<std::uint8_t>(std::floor(factor * 255.0 / 100.0));
  }
  RefPtr<Thing> c(ColorValue_New(Rgba{rgb[0], rgb[1], rgb[2], alpha}));
  // The result takes the place of the operands: with a factor one entry is dropped and the next
  // replaced, without one the top is replaced.
  return t ? ValueStack_DropAndReplaceTop(c.get()) : ValueStack_ReplaceTop(c.get());
}

std::uint8_t PushColour(Rgba colour) {
  // The reference keeps the new colour alive until the push is done.
  RefPtr<Thing> c(ColorValue_New(colour));
  return ValueStack_PushObject(c.get());
}

std::uint8_t ColorTransparent(ExecutionContext*) { return PushColour({0, 0, 0, 0}); }
std::uint8_t ColorRed(ExecutionContext*) { return PushColour({255, 0, 0, 255}); }
std::uint8_t ColorGreen(ExecutionContext*) { return PushColour({0, 255, 0, 255}); }
std::uint8_t ColorBlue(ExecutionContext*) { return PushColour({0, 0, 255, 255}); }
std::uint8_t ColorYellow(ExecutionContext*) { return PushColour({255, 255, 0, 255}); }
std::uint8_t ColorBlack(ExecutionContext*) { return PushColour({0, 0, 0, 255}); }
std::uint8_t ColorWhite(ExecutionContext*) { return PushColour({255, 255, 255, 255}); }

}  // namespace

void ColorValue_registerNatives() {
  Natives_add("colorNew", &ColorNew);
  Natives_add("colorTransparent", &ColorTransparent);
  Natives_add("colorRed", &ColorRed);
  Natives_add("colorGreen", &ColorGreen);
  Natives_add("colorBlue", &ColorBlue);
  Natives_add("colorYellow", &ColorYellow);
  Natives_add("colorBlack", &ColorBlack);
  Natives_add("colorWhite", &ColorWhite);
}
