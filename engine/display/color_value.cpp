#include "engine/display/color_value.h"

#include <ostream>

#include "engine/foundation/errors.h"
#include "engine/runtime/coordinates.h"
#include "engine/runtime/numbervalue.h"
#include "engine/runtime/startup.h"

namespace {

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
  auto* colour = dynamic_cast<ColorValue*>(static_cast<Thing*>(owner));
  auto* n = dynamic_cast<NumberValue*>(static_cast<Thing*>(value));
  if (!n || n->integer() < 0 || n->integer() > 255) {
    Engine_setCurrentMessage("must be between 0 and 255");
    return;
  }
  if (!colour) return;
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

Entry* ColorValue::getMember(std::int16_t nameId, std::int16_t typeNumber) {
  if (Component(colour_, nameId)) return getBuiltinProperty(nameId);
  return ThingValue::getMember(nameId, typeNumber);
}

Entry* ColorValue::getBuiltinProperty(std::int16_t nameId) {
  const std::uint8_t* part = Component(colour_, nameId);
  if (!part) return ThingValue::getBuiltinProperty(nameId);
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
  if (bytes.size() < 4) return nullptr;
  return new ColorValue(Rgba::load(bytes.data()));
}

const TypeRecord* Types_color() { return EngineTypes_find("ColorValue"); }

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
    const std::int32_t whole = xyz->component(k) / 256;  // the integer part
    if (whole < 0 || whole > 255) {
      Engine_setCurrentMessage("Color components must be > 0 and < 256.");
      return false;
    }
    six[k] = static_cast<std::uint8_t>(whole >> 2);
  }
  return true;
}
