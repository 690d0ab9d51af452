/*
 * Positions of two or three fixed-point components: how they compare, print, turn into bytes and
 * expose components as distance properties, with the native routines that do arithmetic on them.
 * Numbers and distances enter through Coordinate_ComponentFrom, which scales them to components or
 * sets the current message. The natives find the right operand on top of the value stack with the
 * left one under it, and return 0 when an operand or a step fails. The New forms work on a copy
 * and put that on the stack, while the InPlace forms write into the operand object itself.
 */
#include "engine/runtime/coordinates.h"

#include <cmath>
#include <cstdio>
#include <ostream>

#include "engine/foundation/errors.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/quantities.h"
#include "engine/runtime/startup.h"
#include "engine/runtime/values.h"
#include "platform/le_bytes.h"

namespace {

constexpr const char* kOutOfRange = "distance out of range of coordinate components";

// Keeps the low 32 bits, so 2147483647 + 1 computed in 64 bits comes out as -2147483648. Callers
// must widen before the arithmetic, because a signed 32-bit overflow would already be undefined.
std::int32_t Wrap32(std::int64_t v) { return std::int32_t(std::uint32_t(std::uint64_t(v))); }

// A rounded real component, or false when it is no 32-bit number.
bool RoundedComponent(double v, std::int32_t* out) {
  // Halves round upwards on both sides of zero: 2.5 gives 3 and -2.5 gives -2.
  const double r = std::floor(v + 0.5);
  // The negated test also refuses NaN, which fails both comparisons; converting NaN or an
  // out-of-range value to int32 would be undefined.
  if (!(r >= -2147483648.0 && r <= 2147483647.0)) return false;
  *out = std::int32_t(r);
  return true;
}

// The write routine getBuiltinProperty hands to Values_FreshProperty. A value that
// Coordinate_ComponentFrom refuses leaves the coordinate as it was, with the message already set.
void SetComponent(RefObject* owner, std::int16_t nameId, RefObject* value) {
  auto* c = dynamic_cast<CoordinateValue*>(static_cast<Thing*>(owner));
  std::int32_t v = 0;
  if (!c || !Coordinate_ComponentFrom(static_cast<Thing*>(value), &v)) return;
  for (int k = 0; k < c->dimensions(); ++k)
    if (CoordinateValue::kPropertyIds[k] == nameId) c->setComponent(k, v);
}

}  // namespace

bool Coordinate_ComponentFrom(Thing* value, std::int32_t* component) {
  auto* unit = dynamic_cast<UnitQuantity*>(value);
  if (unit && unit->kind() == QuantityKind::kDistance) {
    // Distances count in millimetres: 10 mm * 25.6 = 256 units, one pixel.
    if (RoundedComponent(unit->real() * 25.6, component)) return true;
    Engine_setCurrentMessage(kOutOfRange);
    return false;
  }
  if (auto* q = dynamic_cast<NumberValue*>(value)) {
    if (q->isInteger()) {
      const std::int32_t n = q->integer();
      // The range is tested before multiplying, so the product cannot overflow: -8388608 * 256 is
      // exactly -2147483648, and 8388607 * 256 = 2147483392 still fits.
      if (n >= -0x800000 && n <= 0x7FFFFF) {
        *component = n * 256;
        return true;
      }
    } else if (RoundedComponent(q->real() * 256.0, component)) {
      return true;
    }
    // Integers and reals that do not fit both end here.
    Engine_setCurrentMessage(kOutOfRange);
    return false;
  }
  Engine_setCurrentMessage("must be a number or distance");
  return false;
}

// Undoes the distance branch of Coordinate_ComponentFrom: 256 / 25.6 = 10 mm.
Thing* DistanceValue_FromComponent(std::int32_t component) {
  return UnitQuantity_NewReal(QuantityKind::kDistance, component / 25.6);
}

// `dimensions` must be at most 3, the size of c_, because the loops over the components are
// bounded by it and not by the array.
CoordinateValue::CoordinateValue(const TypeRecord* type, int dimensions)
    : ThingValue(type), dimensions_(dimensions) {}

bool CoordinateValue::sameValue(Thing* other) {
  auto* c = dynamic_cast<CoordinateValue*>(other);
  // A 2D position never equals a 3D one, even when the third component is 0.
  if (!c || c->dimensions_ != dimensions_) return false;
  for (int k = 0; k < dimensions_; ++k)
    if (c->c_[k] != c_[k]) return false;
  return true;
}

Entry* CoordinateValue::getMember(std::int16_t nameId, std::int16_t typeNumber) {
  // Only ids within the dimension count are taken here, so the third id asked of a 2D value goes
  // to the base class.
  for (int k = 0; k < dimensions_; ++k)
    if (kPropertyIds[k] == nameId) return getBuiltinProperty(nameId);
  return ThingValue::getMember(nameId, typeNumber);
}

Entry* CoordinateValue::getBuiltinProperty(std::int16_t nameId) {
  for (int k = 0; k < dimensions_; ++k) {
    if (kPropertyIds[k] != nameId) continue;
    // The property gets a distance newly made from the component; SetComponent is what carries a
    // written value back into c_.
    RefPtr<Thing> d(DistanceValue_FromComponent(c_[k]));
    return Values_FreshProperty(this, nameId, d.get(), &SetComponent);
  }
  return ThingValue::getBuiltinProperty(nameId);
}

void CoordinateValue::describe(std::ostream& out, int indent) {
  for (int k = 0; k < dimensions_; ++k) {
    char text[64];
    // %g keeps up to six significant digits and drops trailing zeros: components 256 and 384 print
    // as "1,1.5".
    std::snprintf(text, sizeof text, "%g", c_[k] / 256.0);
    if (k) out << ",";
    out << text;
  }
  describeBody(out, indent);
}

bool CoordinateValue::toBytes(std::vector<std::uint8_t>* out) {
  // The byte form has room for the components alone, so a value with entries is refused rather
  // than stored without them.
  if (firstEntry()) return false;
  out->assign(std::size_t(4 * dimensions_), 0);
  for (int k = 0; k < dimensions_; ++k) le::Put32(out->data() + 4 * k, std::uint32_t(c_[k]));
  return true;
}

bool CoordinateValue::fromBytes(std::span<const std::uint8_t> bytes) {
  // Tested before the loop so that a short input changes nothing; bytes beyond the last component
  // are ignored.
  if (bytes.size() < std::size_t(4 * dimensions_)) return false;
  for (int k = 0; k < dimensions_; ++k) c_[k] = le::S32(bytes.data() + 4 * k);
  return true;
}

Coordinate2D::Coordinate2D(std::int32_t x, std::int32_t y) : CoordinateValue(Types_coordinate2D(), 2) {
  setComponent(0, x);
  setComponent(1, y);
}
Thing* Coordinate2D::copy() { return new Coordinate2D(*this); }

Coordinate3D::Coordinate3D(std::int32_t x, std::int32_t y, std::int32_t z)
    : CoordinateValue(Types_coordinate3D(), 3) {
  setComponent(0, x);
  setComponent(1, y);
  setComponent(2, z);
}
Thing* Coordinate3D::copy() { return new Coordinate3D(*this); }

Coordinate2D* Coordinate2D_New(std::int32_t x, std::int32_t y) { return new Coordinate2D(x, y); }

const TypeRecord* Types_coordinate2D() {
  static constinit EngineTypeHandle handle("Coordinate2D");
  return handle.get();
}
const TypeRecord* Types_coordinate3D() {
  static constinit EngineTypeHandle handle("Coordinate3D");
  return handle.get();
}

// ---- natives -----------------------------------------------------------------------

namespace {

// Any count other than 2 selects the 3D type, so callers must pass 2 or 3.
const TypeRecord* TypeOf(int dims) { return dims == 2 ? Types_coordinate2D() : Types_coordinate3D(); }

// k counts from the top of the stack. The natives take null as a failed operand and return 0.
CoordinateValue* Operand(int k, int dims) { return ValueStack_Operand<CoordinateValue>(k, TypeOf(dims)); }

// Sum (sign 1) or difference (sign -1) of two coordinates into `into`.
void Combine(CoordinateValue* into, const CoordinateValue* other, int sign) {
  // Each component is read before it is written, so both arguments may be the same object: adding
  // it to itself doubles it, subtracting gives 0.
  for (int k = 0; k < into->dimensions(); ++k)
    into->setComponent(k,
                       Wrap32(std::int64_t(into->component(k)) + sign * std::int64_t(other->component(k))));
}

// Integer factors multiply in 64 bits and wrap, while real ones go through Numbers_saturate: 256
// by 1.5 gives 384. The result is always true; it gives Scale the signature that the ByNumber
// templates take as Op.
bool Scale(CoordinateValue* c, const Quantity* by) {
  for (int k = 0; k < c->dimensions(); ++k) {
    if (by->isInteger())
      c->setComponent(k, Wrap32(std::int64_t(c->component(k)) * by->integer()));
    else
      c->setComponent(k, Numbers_saturate(std::trunc(c->component(k) * by->real() + 0.5)));
  }
  return true;
}

bool Divide(CoordinateValue* c, const Quantity* by) {
  // Tested before any component is written, so a failed division in place leaves its operand
  // unchanged.
  if (by->isZero()) {
    Engine_setCurrentMessage("Divide by 0");
    return false;
  }
  for (int k = 0; k < c->dimensions(); ++k) {
    // Integer division cuts towards zero: 7 / 2 gives 3 and -7 / 2 gives -3. The 64-bit quotient
    // also covers -2147483648 / -1, which would overflow in 32 bits and here wraps back to
    // -2147483648.
    if (by->isInteger())
      c->setComponent(k, Wrap32(std::int64_t(c->component(k)) / by->integer()));
    else
      c->setComponent(k, Numbers_saturate(std::trunc(c->component(k) / by->real() + 0.5)));
  }
  return true;
}

// The left operand is looked up only after the right one is found, so the single test of `left`
// covers both.
std::uint8_t AddNew(int dims, int sign) {
  CoordinateValue* right = Operand(0, dims);
  CoordinateValue* left = right ? Operand(1, dims) : nullptr;
  if (!left) return 0;
  RefPtr<Thing> copy(left->copy());
  Combine(static_cast<CoordinateValue*>(copy.get()), right, sign);
  return ValueStack_DropAndReplaceTop(copy.get());
}

// Writes into the left operand's own object, so anything else that refers to that object sees the
// new components.
std::uint8_t AddInPlace(ExecutionContext* context, int dims, int sign) {
  CoordinateValue* right = Operand(0, dims);
  CoordinateValue* left = right ? Operand(1, dims) : nullptr;
  if (!left) return 0;
  Combine(left, right, sign);
  return context->returnAssigned();
}

Quantity* NumberOperand(int k) { return ValueStack_Operand<Quantity>(k, Types_number()); }

// Op is Scale or Divide. The number must be on top with the coordinate under it; natives for the
// other order swap the operands first.
template <bool (*Op)(CoordinateValue*, const Quantity*)>
std::uint8_t ByNumberNew(int dims) {
  Quantity* n = NumberOperand(0);
  CoordinateValue* c = n ? Operand(1, dims) : nullptr;
  if (!c) return 0;
  RefPtr<Thing> copy(c->copy());
  // On failure the operands are still on the stack and the copy is dropped by its RefPtr.
  if (!Op(static_cast<CoordinateValue*>(copy.get()), n)) return 0;
  return ValueStack_DropAndReplaceTop(copy.get());
}

// There is no copy to fall back on here, so Op must change nothing when it fails.
template <bool (*Op)(CoordinateValue*, const Quantity*)>
std::uint8_t ByNumberInPlace(ExecutionContext* context, int dims) {
  Quantity* n = NumberOperand(0);
  CoordinateValue* c = n ? Operand(1, dims) : nullptr;
  if (!c) return 0;
  if (!Op(c, n)) return 0;
  return context->returnAssigned();
}

// Unlike ByNumberInPlace, this leaves the operand object unwritten and assigns a scaled copy to
// the entry under the number. When the assignment fails it returns before the final pop.
std::uint8_t ScaleEntry(ExecutionContext* context, int dims) {
  Quantity* n = NumberOperand(0);
  CoordinateValue* c = n ? Operand(1, dims) : nullptr;
  if (!c) return 0;
  RefPtr<Thing> copy(c->copy());
  Scale(static_cast<CoordinateValue*>(copy.get()), n);
  if (!Entry_Assign(ValueStack_At(1), copy.get())) return 0;
  return context->returnObjectPop2(copy.get());
}

std::uint8_t NegateNew(int dims) {
  CoordinateValue* c = Operand(0, dims);
  if (!c) return 0;
  RefPtr<Thing> copy(c->copy());
  auto* n = static_cast<CoordinateValue*>(copy.get());
  // Negated in 64 bits because -(-2147483648) has no 32-bit value; it wraps back to -2147483648.
  for (int k = 0; k < dims; ++k) n->setComponent(k, Wrap32(-std::int64_t(n->component(k))));
  return ValueStack_ReplaceTop(copy.get());
}

std::uint8_t NegateInPlace(ExecutionContext* context, int dims) {
  CoordinateValue* c = Operand(0, dims);
  if (!c) return 0;
  for (int k = 0; k < dims; ++k) c->setComponent(k, Wrap32(-std::int64_t(c->component(k))));
  Entry* e = ValueStack_At(0);
  // The entry still holds the same object after the change, so c is passed twice.
  Entry_NotifyChanged(e, c, c);
  return context->returnTop();
}

std::uint8_t Distance(int dims) {
  CoordinateValue* right = Operand(0, dims);
  CoordinateValue* left = right ? Operand(1, dims) : nullptr;
  if (!left) return 0;
  double sum = 0;
  for (int k = 0; k < dims; ++k) {
    // Subtracted in 64 bits, since two components can lie up to 4294967295 apart. Differences of
    // 768 and 1024 units become 30 and 40 mm, which give a distance of 50 mm.
    const double d = double(std::int64_t(left->component(k)) - right->component(k)) / 25.6;
    sum += d * d;
  }
  RefPtr<Thing> result(UnitQuantity_NewReal(QuantityKind::kDistance, std::sqrt(sum)));
  return ValueStack_DropAndReplaceTop(result.get());
}

}  // namespace

// The lower operand becomes x and the top one y, each a number or a distance. Conversion stops at
// the first failure, so with two unfit operands the message concerns x.
std::uint8_t Coordinate2D_FromPair(ExecutionContext*) {
  Entry* r = ValueStack_At(0);
  Entry* l = ValueStack_At(1);
  std::int32_t x = 0;
  std::int32_t y = 0;
  if (!l || !r || !Coordinate_ComponentFrom(l->value(), &x) || !Coordinate_ComponentFrom(r->value(), &y))
    return 0;
  RefPtr<Thing> c(Coordinate2D_New(x, y));
  return ValueStack_DropAndReplaceTop(c.get());
}

// Joins x with a 2D coordinate on top that supplies y and z. The pair's components are already
// fixed point and are taken over unconverted.
std::uint8_t Coordinate3D_FromFirstAndPair(ExecutionContext*) {
  CoordinateValue* pair = Operand(0, 2);
  Entry* l = pair ? ValueStack_At(1) : nullptr;
  std::int32_t x = 0;
  if (!l || !Coordinate_ComponentFrom(l->value(), &x)) return 0;
  RefPtr<Thing> c(new Coordinate3D(x, pair->component(0), pair->component(1)));
  return ValueStack_DropAndReplaceTop(c.get());
}

// The mirror case: the 2D coordinate lies under the top and supplies x and y, and the top operand
// is converted to z.
std::uint8_t Coordinate3D_FromPairAndLast(ExecutionContext*) {
  Entry* r = ValueStack_At(0);
  CoordinateValue* pair = r ? Operand(1, 2) : nullptr;
  std::int32_t z = 0;
  if (!pair || !Coordinate_ComponentFrom(r->value(), &z)) return 0;
  RefPtr<Thing> c(new Coordinate3D(pair->component(0), pair->component(1), z));
  return ValueStack_DropAndReplaceTop(c.get());
}

// Defines the natives for name prefix P and D components; D must be the count of the type P names.
// The Swapped forms exchange the two operands and then run the same routine, so they accept the
// reverse stack order.
#define KF_COORDINATE_NATIVES(P, D)                                                         \
  std::uint8_t P##_Add(ExecutionContext*) { return AddNew(D, 1); }                          \
  std::uint8_t P##_AddTo(ExecutionContext* c) { return AddInPlace(c, D, 1); }               \
  std::uint8_t P##_AddToSwapped(ExecutionContext* c) {                                      \
    if (!Values_swapOperands()) return 0;                                                   \
    return AddInPlace(c, D, 1);                                                             \
  }                                                                                         \
  std::uint8_t P##_Subtract(ExecutionContext*) { return AddNew(D, -1); }                    \
  std::uint8_t P##_SubtractFrom(ExecutionContext* c) { return AddInPlace(c, D, -1); }       \
  std::uint8_t P##_SubtractFromSwapped(ExecutionContext* c) {                               \
    if (!Values_swapOperands()) return 0;                                                   \
    return AddInPlace(c, D, -1);                                                            \
  }                                                                                         \
  std::uint8_t P##_Scale(ExecutionContext*) { return ByNumberNew<&Scale>(D); }              \
  std::uint8_t P##_ScaleSwapped(ExecutionContext*) {                                        \
    if (!Values_swapOperands()) return 0;                                                   \
    return ByNumberNew<&Scale>(D);                                                          \
  }                                                                                         \
  std::uint8_t P##_ScaleBy(ExecutionContext* c) { return ByNumberInPlace<&Scale>(c, D); }   \
  std::uint8_t P##_ScaleBySwapped(ExecutionContext* c) {                                    \
    if (!Values_swapOperands()) return 0;                                                   \
    return ByNumberInPlace<&Scale>(c, D);                                                   \
  }                                                                                         \
  std::uint8_t P##_ScaleEntry(ExecutionContext* c) { return ScaleEntry(c, D); }             \
  std::uint8_t P##_Divide(ExecutionContext*) { return ByNumberNew<&Divide>(D); }            \
  std::uint8_t P##_DivideBy(ExecutionContext* c) { return ByNumberInPlace<&Divide>(c, D); } \
  std::uint8_t P##_DivideBySwapped(ExecutionContext* c) {                                   \
    if (!Values_swapOperands()) return 0;                                                   \
    return ByNumberInPlace<&Divide>(c, D);                                                  \
  }                                                                                         \
  std::uint8_t P##_Negate(ExecutionContext*) { return NegateNew(D); }                       \
  std::uint8_t P##_NegateInPlace(ExecutionContext* c) { return NegateInPlace(c, D); }       \
  std::uint8_t P##_Distance(ExecutionContext*) { return Distance(D); }

KF_COORDINATE_NATIVES(Coordinate2D, 2)
KF_COORDINATE_NATIVES(Coordinate3D, 3)

#undef KF_COORDINATE_NATIVES
