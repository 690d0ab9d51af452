#include "engine/display/inputvalues.h"

#include "engine/display/displayobject.h"
#include "engine/runtime/startup.h"

const TypeRecord* Types_mouseValue() { return EngineTypes_find("MouseValue"); }
const TypeRecord* Types_keyboardValue() { return EngineTypes_find("KeyboardValue"); }
const TypeRecord* Types_mouseButtonValue() { return EngineTypes_find("MouseButtonValue"); }

MouseButtonValue::MouseButtonValue(std::int32_t button)
    : ThingValue(Types_mouseButtonValue()), button_(button) {}
Entry* MouseButtonValue::getMember(std::int16_t nameId, std::int16_t typeNumber) {
  return ThingValue::getMember(nameId, typeNumber);
}
Entry* MouseButtonValue::getBuiltinProperty(std::int16_t nameId) {
  return ThingValue::getBuiltinProperty(nameId);
}
int MouseButtonValue::stateValueMode(int mode, std::int16_t nameId) {
  return ThingValue::stateValueMode(mode, nameId);
}
void MouseButtonValue::describe(std::ostream& out, int indent) { ThingValue::describe(out, indent); }
Thing* MouseButtonValue::copy() { return new MouseButtonValue(*this); }
bool MouseButtonValue::sameValue(Thing* other) {
  auto* b = dynamic_cast<MouseButtonValue*>(other);
  return b && b->button_ == button_;
}

MouseValue::MouseValue(DisplayObject* screen) : ThingValue(Types_mouseValue()), screen_(screen) {}
DisplayObject* MouseValue::screen() const { return static_cast<DisplayObject*>(screen_.get()); }
Entry* MouseValue::getMember(std::int16_t nameId, std::int16_t typeNumber) {
  return ThingValue::getMember(nameId, typeNumber);
}
Entry* MouseValue::getBuiltinProperty(std::int16_t nameId) { return ThingValue::getBuiltinProperty(nameId); }
int MouseValue::stateValueMode(int mode, std::int16_t nameId) {
  return ThingValue::stateValueMode(mode, nameId);
}
void MouseValue::describe(std::ostream& out, int indent) { ThingValue::describe(out, indent); }
Thing* MouseValue::copy() { return new MouseValue(*this); }
bool MouseValue::sameValue(Thing* other) {
  auto* m = dynamic_cast<MouseValue*>(other);
  return m && m->screen_.get() == screen_.get();
}

KeyboardValue::KeyboardValue(DisplayObject* screen) : ThingValue(Types_keyboardValue()), screen_(screen) {}
DisplayObject* KeyboardValue::screen() const { return static_cast<DisplayObject*>(screen_.get()); }
Entry* KeyboardValue::getMember(std::int16_t nameId, std::int16_t typeNumber) {
  return ThingValue::getMember(nameId, typeNumber);
}
Entry* KeyboardValue::getBuiltinProperty(std::int16_t nameId) {
  return ThingValue::getBuiltinProperty(nameId);
}
int KeyboardValue::stateValueMode(int mode, std::int16_t nameId) {
  return ThingValue::stateValueMode(mode, nameId);
}
Thing* KeyboardValue::copy() { return new KeyboardValue(*this); }
bool KeyboardValue::sameValue(Thing* other) {
  auto* k = dynamic_cast<KeyboardValue*>(other);
  return k && k->screen_.get() == screen_.get();
}

Thing* MouseValue_New(DisplayObject* screen) { return new MouseValue(screen); }
Thing* KeyboardValue_New(DisplayObject* screen) { return new KeyboardValue(screen); }
Thing* MouseButtonValue_New(std::int32_t button) { return new MouseButtonValue(button); }
