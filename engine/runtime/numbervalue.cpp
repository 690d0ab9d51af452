#include "engine/runtime/numbervalue.h"

#include <ostream>

#include "engine/runtime/startup.h"

NumberValue::NumberValue(std::int32_t integer) : ThingValue(Types_number()), integer_(integer) {}

bool NumberValue::sameValue(Thing* other) {
  auto* n = dynamic_cast<NumberValue*>(other);
  return n && n->integer_ == integer_;
}

void NumberValue::describe(std::ostream& out, int) { out << integer_ << " "; }

Thing* NumberValue::copy() { return new NumberValue(*this); }

const TypeRecord* Types_number() { return EngineTypes_find("NumberValue"); }
