/*
 * Exposes an input number, such as a key's code, to scripts as a property they can read and set.
 * Each read wraps the number in a new value tied to SetNumber, so a script's write returns through
 * that routine, which stores it only when the class's refusal() gives null. Key values add down
 * and up states, answered from the current keyboard state.
 */
#include "engine/display/keyvalue.h"

#include <ios>
#include <typeinfo>

#include "engine/display/keyboard.h"
#include "engine/foundation/errors.h"
#include "engine/runtime/numbervalue.h"
#include "engine/runtime/startup.h"

const TypeRecord* Types_keyValue() { return EngineType<"KeyValue">(); }

// ---- values that stand for one number ----------------------------------------

void InputNumberValue::SetNumber(RefObject* owner, std::int16_t, RefObject* value) {
  auto* q = dynamic_cast<Quantity*>(value);
  if (!q) {
    Engine_setCurrentMessage("must be a number");
    return;
  }
  auto* v = static_cast<InputNumberValue*>(owner);
  const std::int32_t n = q->integer();
  // A refused number leaves number_ unchanged and only sets the message.
  if (const char* refused = v->refusal(n)) {
    Engine_setCurrentMessage(refused);
    return;
  }
  v->number_ = static_cast<std::uint32_t>(n);
}

Entry* InputNumberValue::getMember(std::int16_t nameId, std::int16_t typeNumber) {
  if (nameId == kInputNumberNameId) return getBuiltinProperty(nameId);
  return ThingValue::getMember(nameId, typeNumber);
}

Entry* InputNumberValue::getBuiltinProperty(std::int16_t nameId) {
  if (nameId != kInputNumberNameId) return ThingValue::getBuiltinProperty(nameId);
  RefPtr<Thing> n(NumberValue_NewInteger(static_cast<std::int32_t>(number_)));
  return Values_FreshProperty(this, nameId, n.get(), &SetNumber);
}

bool InputNumberValue::sameValue(Thing* other) {
  auto* v = dynamic_cast<InputNumberValue*>(other);
  // The typeid test keeps key code 1 from equalling mouse button 1.
  return v && typeid(*v) == typeid(*this) && v->number_ == number_;
}

const char* InputNumberValue::refusal(std::int32_t) const { return nullptr; }

// ---- keys ----------------------------------------------------------------------

KeyValue::KeyValue(std::uint32_t code) : InputNumberValue(Types_keyValue(), code) {}

int KeyValue::stateValueMode(int mode, std::int16_t nameId) {
  if (nameId != kKeyDownStateId && nameId != kKeyUpStateId) return ThingValue::stateValueMode(mode, nameId);
  if (mode != 3) return -1;
  const bool down = Keyboard_codeDown(code());
  // For a held key -53 gives 1 and -211 gives 0; otherwise the reverse.
  return (nameId == kKeyDownStateId) == down ? 1 : 0;
}

void KeyValue::describe(std::ostream& out, int indent) {
  const std::uint32_t code = this->code();
  // The whole code is tested, flags included: x41 gives "the A key", x10041 gives "key code
  // x10041".
  if (code >= 32 && code <= 127)
    out << "the " << static_cast<char>(code) << " key";
  else
    out << "key code x" << std::hex << code << std::dec;
  describeBody(out, indent);
}

Thing* KeyValue::copy() { return new KeyValue(*this); }
