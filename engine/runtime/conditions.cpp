#include "engine/runtime/conditions.h"

#include <ostream>

#include "engine/runtime/startup.h"

ConditionValue::ConditionValue(bool truth) : ThingValue(Types_condition()), truth_(truth ? 1 : 0) {}

bool ConditionValue::sameValue(Thing* other) {
  auto* c = dynamic_cast<ConditionValue*>(other);
  return c && c->truth_ == truth_;
}

void ConditionValue::describe(std::ostream& out, int indent) {
  out << (truth_ ? "True" : "False");
  describeBody(out, indent);
}

Thing* ConditionValue::copy() { return new ConditionValue(*this); }

const TypeRecord* Types_condition() { return EngineTypes_find("ConditionValue"); }
