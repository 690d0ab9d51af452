#include "engine/display/keyvalue.h"

#include <ios>

#include "engine/display/keyboard.h"
#include "engine/foundation/errors.h"
#include "engine/runtime/numbervalue.h"
#include "engine/runtime/startup.h"

const TypeRecord* Types_keyValue() { return EngineType<"KeyValue">(); }

KeyValue::KeyValue(std::uint32_t code) : ThingValue(Types_keyValue()), code_(code) {}

namespace {

void SetKeyCode(RefObject* owner, std::int16_t, RefObject* value) {
  auto* q = dynamic_cast<Quantity*>(value);
  if (!q) {
    Engine_setCurrentMessage("must be a number");
    return;
  }
  static_cast<KeyValue*>(owner)->setCode(static_cast<std::uint32_t>(q->integer()));
}

}  // namespace

Entry* KeyValue::getMember(std::int16_t nameId, std::int16_t typeNumber) {
  if (nameId == kKeyCodeNameId) return getBuiltinProperty(nameId);
  return ThingValue::getMember(nameId, typeNumber);
}

Entry* KeyValue::getBuiltinProperty(std::int16_t nameId) {
  if (nameId != kKeyCodeNameId) return ThingValue::getBuiltinProperty(nameId);
  RefPtr<Thing> n(NumberValue_NewInteger(static_cast<std::int32_t>(code_)));
  return Values_FreshProperty(this, nameId, n.get(), &SetKeyCode);
}

int KeyValue::stateValueMode(int mode, std::int16_t nameId) {
  if (nameId != kKeyDownStateId && nameId != kKeyUpStateId) return ThingValue::stateValueMode(mode, nameId);
  if (mode != 3) return -1;
  const bool down = Keyboard_codeDown(code_);
  return (nameId == kKeyDownStateId) == down ? 1 : 0;
}

void KeyValue::describe(std::ostream& out, int indent) {
  if (code_ >= 32 && code_ <= 127)
    out << "the " << static_cast<char>(code_) << " key";
  else
    out << "key code x" << std::hex << code_ << std::dec;
  describeBody(out, indent);
}

Thing* KeyValue::copy() { return new KeyValue(*this); }

bool KeyValue::sameValue(Thing* other) {
  auto* k = dynamic_cast<KeyValue*>(other);
  return k && k->code_ == code_;
}
