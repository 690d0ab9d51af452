/*
 * Makes null values and pushes them for scripts. Equality tests the class alone, so two separate
 * nulls are the same value, and a copy is simply another null. Null_NewEntry needs the null type
 * bound first.
 */
#include "engine/runtime/nullvalue.h"

#include <ostream>

#include "engine/runtime/interp.h"
#include "engine/runtime/startup.h"

NullValue::NullValue() : ThingValue(Types_null()) {}

bool NullValue::sameValue(Thing* other) { return dynamic_cast<NullValue*>(other) != nullptr; }

void NullValue::describe(std::ostream& out, int) { out << className(); }

Thing* NullValue::copy() { return new NullValue(*this); }

const TypeRecord* Types_null() {
  static constinit EngineTypeHandle handle("NullValue");
  return handle.get();
}

Entry* Null_NewEntry() {
  if (!Types_null()) return nullptr;
  return new Entry(new NullValue());
}

std::uint8_t Null_Push(ExecutionContext* context) {
  RefPtr<Thing> v(new NullValue());
  return ValueStack_PushNamed(context, v.get());
}
