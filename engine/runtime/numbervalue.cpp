#include "engine/runtime/numbervalue.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>

#include "engine/runtime/startup.h"

std::int32_t Numbers_saturate(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<std::int32_t>(v);
}

std::int32_t Quantity::toInt() const {
  if (isInteger_) return integer_;
  return Numbers_saturate(real_ + 0.5);
}

bool Quantity::sameValue(Thing* other) {
  auto* q = dynamic_cast<Quantity*>(other);
  if (!q) return false;
  if (isInteger_ && q->isInteger_) return integer_ == q->integer_;
  const double a = real();
  const double b = q->real();
  if (a == b) return true;
  return std::fabs(a - b) * 1000000.0 <= std::max(std::fabs(a), std::fabs(b));
}

NumberValue::NumberValue(std::int32_t integer) : Quantity(Types_number()) { setInteger(integer); }

NumberValue::NumberValue(double real) : Quantity(Types_number()) { setReal(real); }

void NumberValue::describe(std::ostream& out, int indent) {
  if (isInteger_) {
    out << integer_;
  } else {
    char text[64];
    std::snprintf(text, sizeof text, "%g", real_);
    out << text;
  }
  out << " ";
  // The entries block without its leading space.
  if (firstEntry()) describeBody(out, indent);
}

Thing* NumberValue::copy() { return new NumberValue(*this); }

NumberValue* NumberValue_NewInteger(std::int32_t integer) { return new NumberValue(integer); }
NumberValue* NumberValue_NewReal(double real) { return new NumberValue(real); }

const TypeRecord* Types_number() { return EngineTypes_find("NumberValue"); }
