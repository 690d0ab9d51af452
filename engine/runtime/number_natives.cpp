// The number group's natives: remainder and quotient, bitwise operations,
// powers, roots and logarithms, whole parts, random numbers and literals.
#include <algorithm>
#include <cmath>
#include <ctime>

#include "engine/foundation/errors.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/numbervalue.h"
#include "engine/runtime/random.h"
#include "engine/runtime/values.h"

namespace {

// Generator state shared by everything that draws. It starts at 1, so a run that does not seed it
// repeats the same draws.
std::uint32_t g_randomState = 1;

constexpr const char* kDivideByZero = "divide by 0";

Quantity* Number(int k) { return ValueStack_Operand<Quantity>(k, Types_number()); }

// Both operands: left below the top, right the top.
bool Operands(Quantity** left, Quantity** right) {
  *right = Number(0);
  *left = *right ? Number(1) : nullptr;
  // The left operand is looked up once the right one has passed, so testing left covers both. Both
  // are plain borrowed pointers: compute the result before Replace2 changes the stack.
  return *left != nullptr;
}

std::uint8_t Fail(const char* text) {
  Engine_setCurrentMessage(text);
  return 0;
}

std::uint8_t Replace2(Thing* v) {
  RefPtr<Thing> keep(v);
  return ValueStack_DropAndReplaceTop(v);
}

}  // namespace

void Random_seed(std::uint32_t seed) { g_randomState = seed; }

// Advances the state modulo 2^32 and answers bits 16 to 30, a value from 0 to 32767. From state 1
// the new state is 1103527590, which gives 16838.
std::int32_t Random_next() {
  g_randomState = g_randomState * 1103515245u + 12345u;
  return std::int32_t((g_randomState >> 16) & 0x7FFF);
}

bool Random_integerBetween(double a, double b, std::int32_t* out) {
  const double lo = std::min(a, b);
  const double hi = std::max(a, b);
  if (std::isnan(lo) || std::isnan(hi)) return false;
  // the whole numbers between, as far as they are 32-bit ones
  const double from = std::max(std::ceil(lo), -2147483648.0);
  const double to = std::min(std::floor(hi), 2147483647.0);
  if (from > to) return false;
  const auto first = std::int64_t(from);
  const auto last = std::int64_t(to);
  // the product is an unsigned 32-bit one: a wide span wraps, and the
  // shifted product stays below 131072, so the result never leaves the bounds
  const auto span = std::uint32_t(std::uint64_t(last - first + 1));
  // For bounds 1 and 6 the span is 6. A draw of 16838 gives 101028, shifted down to 3, so the
  // result is 4; the largest draw, 32767, gives 5 and so 6.
  const std::uint32_t product = span * std::uint32_t(Random_next());
  *out = std::int32_t(first + std::int64_t(product >> 15));
  return true;
}

double Random_realBetween(double a, double b) {
  const double lo = std::min(a, b);
  const double hi = std::max(a, b);
  // A draw of 0 gives the lower bound and 32767 the upper one, so both ends belong to the range.
  return lo + (hi - lo) * Random_next() / 32767.0;
}

std::uint8_t Number_Remainder(ExecutionContext*) {
  Quantity* left = nullptr;
  Quantity* right = nullptr;
  if (!Operands(&left, &right)) return 0;
  if (right->isZero()) return Fail(kDivideByZero);
  // The copy carries the class of the left operand into the result and leaves the operand itself
  // unchanged for its other holders.
  RefPtr<Thing> copy(left->copy());
  auto* r = static_cast<Quantity*>(copy.get());
  // The result takes the sign of the left operand: -7 by 3 leaves -1, and 7.5 by 2 is 7.5 - 3 * 2
  // = 1.5. The division is done in 64 bits because -2147483648 by -1 overflows in 32.
  if (left->isInteger() && right->isInteger())
    r->setInteger(std::int32_t(std::int64_t(left->integer()) % right->integer()));
  else
    r->setReal(left->real() - std::trunc(left->real() / right->real()) * right->real());
  return Replace2(copy.get());
}

// Rounds toward zero in both forms: -7 by 2 gives -3 and 7.5 by 2 gives 3. The result is a new
// plain number, not a copy of the left operand.
std::uint8_t Number_IntegerQuotient(ExecutionContext*) {
  Quantity* left = nullptr;
  Quantity* right = nullptr;
  if (!Operands(&left, &right)) return 0;
  if (right->isZero()) return Fail(kDivideByZero);
  std::int32_t q = 0;
  if (left->isInteger() && right->isInteger()) {
    // -2147483648 / -1 saturates
    const std::int64_t v = std::int64_t(left->integer()) / right->integer();
    q = v > 2147483647 ? 2147483647 : std::int32_t(v);
  } else {
    q = Numbers_saturate(std::trunc(left->real() / right->real()));
  }
  return Replace2(NumberValue_NewInteger(q));
}

// Reals are rounded by toInt first, so 6 and 2.5 under & become 6 & 3, which is 2.
#define KF_BITWISE(name, op)                                                  \
  std::uint8_t name(ExecutionContext*) {                                      \
    Quantity* left = nullptr;                                                 \
    Quantity* right = nullptr;                                                \
    if (!Operands(&left, &right)) return 0;                                   \
    return Replace2(NumberValue_NewInteger(left->toInt() op right->toInt())); \
  }
KF_BITWISE(Number_BitAnd, &)
KF_BITWISE(Number_BitOr, |)
KF_BITWISE(Number_BitXor, ^)
#undef KF_BITWISE

std::uint8_t Number_Power(ExecutionContext*) {
  Quantity* left = nullptr;
  Quantity* right = nullptr;
  if (!Operands(&left, &right)) return 0;
  RefPtr<Thing> copy(left->copy());
  auto* r = static_cast<Quantity*>(copy.get());
  if (left->isInteger() && right->isInteger()) {
    // Exponent 0 gives 1 for a base of 0 too. Exponent 1 has no branch, because the copy already
    // holds the answer.
    if (right->integer() == 0) {
      r->setInteger(1);
    } else if (right->integer() != 1) {
      const double p = std::pow(double(left->integer()), double(right->integer()));
      // With a base of 2 or more in size, a negative exponent gives a fraction below 1, which
      // falls outside both ranges and stays real. 2 to the 10 is the integer 1024, 2 to the -1 the
      // real 0.5, and 2 to the 31 the real 2147483648.
      if ((p >= 1.0 && p < 2147483648.0) || (p >= -2147483648.0 && p <= -1.0))
        r->setInteger(std::int32_t(p));
      else
        r->setReal(p);
    }
  } else if (right->isZero()) {
    r->setInteger(1);
  } else {
    r->setReal(std::pow(left->real(), right->real()));
  }
  return Replace2(copy.get());
}

std::uint8_t Number_SquareRoot(ExecutionContext*) {
  Quantity* n = Number(0);
  if (!n) return 0;
  // The sign bit is tested, so a real -0.0 is refused along with the numbers below zero.
  if (std::signbit(n->real())) return Fail("Square root of negative number");
  RefPtr<Thing> r(NumberValue_NewReal(std::sqrt(n->real())));
  return ValueStack_ReplaceTop(r.get());
}

std::uint8_t Number_Logarithm(ExecutionContext*) {
  Quantity* base = nullptr;
  Quantity* n = nullptr;
  if (!Operands(&base, &n)) return 0;
  // Written as "not above 0" so that a NaN is refused too. The base is the left operand: 2 and 8
  // give 2.079 / 0.693, about 3.
  if (!(base->real() > 0)) return Fail("Logarithm with a nonpositive base");
  const double lnBase = std::log(base->real());
  if (lnBase == 0) return Fail("Logarithm base 1 not allowed");
  if (!(n->real() > 0)) return Fail("Logarithm of nonpositive number");
  return Replace2(NumberValue_NewReal(std::log(n->real()) / lnBase));
}

std::uint8_t Number_IntegerPart(ExecutionContext*) {
  Quantity* n = Number(0);
  if (!n) return 0;
  if (n->isInteger()) return 0;
  RefPtr<Thing> r(NumberValue_NewInteger(Numbers_saturate(std::trunc(n->real()))));
  return ValueStack_ReplaceTop(r.get());
}

std::uint8_t Number_RandomInteger(ExecutionContext*) {
  Quantity* left = nullptr;
  Quantity* right = nullptr;
  if (!Operands(&left, &right)) return 0;
  std::int32_t v = 0;
  if (!Random_integerBetween(left->real(), right->real(), &v))
    return Fail("No whole number lies between the bounds of a random number");
  return Replace2(NumberValue_NewInteger(v));
}

std::uint8_t Number_RandomReal(ExecutionContext*) {
  Quantity* left = nullptr;
  Quantity* right = nullptr;
  if (!Operands(&left, &right)) return 0;
  return Replace2(NumberValue_NewReal(Random_realBetween(left->real(), right->real())));
}

std::uint8_t Number_Randomize(ExecutionContext* context) {
  // The clock counts whole seconds here, so two calls within one second restart the same sequence.
  Random_seed(std::uint32_t(std::time(nullptr)));
  return context->returnNothing();
}

std::uint8_t Number_Seed(ExecutionContext* context) {
  Quantity* n = Number(0);
  if (!n) return 0;
  // The same seed replays the same draws. A real is rounded first, and a negative number wraps to
  // its unsigned 32-bit pattern.
  Random_seed(std::uint32_t(n->toInt()));
  return context->returnTop();
}

std::uint8_t Number_Literal16(ExecutionContext* context) {
  // The cast makes the word signed: 0xFFFF is read as -1.
  RefPtr<Thing> n(NumberValue_NewInteger(std::int16_t(context->reader().readWord())));
  return ValueStack_PushObject(n.get());
}

std::uint8_t Number_Literal32(ExecutionContext* context) {
  RefPtr<Thing> n(NumberValue_NewInteger(context->reader().readInt32()));
  return ValueStack_PushObject(n.get());
}

std::uint8_t Number_LiteralReal(ExecutionContext* context) {
  RefPtr<Thing> n(NumberValue_NewReal(context->reader().readDouble()));
  return ValueStack_PushObject(n.get());
}

std::uint8_t ShortNumber_New(ExecutionContext* context) {
  RefPtr<Thing> n(new ShortNumberValue());
  return ValueStack_PushNamed(context, n.get());
}

std::uint8_t ShortNumber_FromNumber(ExecutionContext* context) {
  Quantity* n = Number(0);
  if (!n) return 0;
  RefPtr<ShortNumberValue> s(new ShortNumberValue());
  // Takes the form and value alone; entries of the plain number are not carried over.
  s->setFrom(*n);
  return ValueStack_ReplaceTopNamed(context, s.get());
}
