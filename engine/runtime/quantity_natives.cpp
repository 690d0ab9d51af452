// The quantity group's natives: arithmetic, rounding and comparison on
// numbers and on unit quantities of one kind.
#include "engine/foundation/errors.h"
#include "engine/runtime/conditions.h"
#include "engine/runtime/fastpaths.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/numbervalue.h"
#include "engine/runtime/values.h"

namespace {

constexpr const char* kDivideByZero = "divide by 0";

// k counts down from the top of the stack: 0 is the right operand, 1 the left. Callers answer 0
// when the result is null.
Quantity* AnyQuantity(int k) { return ValueStack_Operand<Quantity>(k, Types_quantity()); }
Quantity* Number(int k) { return ValueStack_Operand<Quantity>(k, Types_number()); }

std::uint8_t Fail(const char* text) {
  Engine_setCurrentMessage(text);
  return 0;
}

// The deepest type both share lies below the quantity type itself.
bool SameKind(const Quantity* a, const Quantity* b) {
  const TypeRecord* q = Types_quantity();
  if (!q || !a->type() || !b->type()) return false;
  const TypeRecord* common;
  if (a->type() == b->type() && EngineFast_enabled()) {
    // every ancestor matches: the walk would end at the type's own last one
    common = TypeRecord_ByNumber(a->type()->ancestor(a->type()->depth()));
  } else {
    common = TypeRecord_CommonAncestor(a->type(), b->type());
  }
  // The common type must be strictly deeper: two distances share the distance type and pass, while
  // a distance and a mass meet only at the quantity type and fail.
  return common && common->depth() > q->depth();
}

// Both quantities; with `sameKind`, of one kind. Null after setting the
// message otherwise.
bool Pair(Quantity** left, Quantity** right, bool sameKind) {
  *right = AnyQuantity(0);
  *left = *right ? AnyQuantity(1) : nullptr;
  // A null right operand makes left null as well, so this one test covers both.
  if (!*left) return false;
  if (sameKind && !SameKind(*left, *right)) {
    Engine_setCurrentMessage("Both params must be the same kind of quantity");
    return false;
  }
  return true;
}

// A quantity and a number.
bool QuantityAndNumber(Quantity** left, Quantity** right) {
  *right = Number(0);
  *left = *right ? AnyQuantity(1) : nullptr;
  return *left != nullptr;
}

// The copy keeps the type of q, so a result built on it has that operand's kind while the operand
// itself stays as it was.
Quantity* CopyOf(Quantity* q) { return static_cast<Quantity*>(q->copy()); }

std::uint8_t Replace2(Thing* v) {
  RefPtr<Thing> keep(v);
  return ValueStack_DropAndReplaceTop(v);
}

std::uint8_t AddNew(bool subtract) {
  Quantity* left = nullptr;
  Quantity* right = nullptr;
  if (!Pair(&left, &right, true)) return 0;
  RefPtr<Quantity> r(CopyOf(left));
  if (subtract)
    r->subtract(*right);
  else
    r->add(*right);
  return Replace2(r.get());
}

// Changes the left operand's own object, so everything that refers to it sees the new value;
// AddNew() changes a copy instead.
std::uint8_t AddInPlace(ExecutionContext* context, bool subtract) {
  Quantity* left = nullptr;
  Quantity* right = nullptr;
  if (!Pair(&left, &right, true)) return 0;
  if (subtract)
    left->subtract(*right);
  else
    left->add(*right);
  return context->returnAssigned();
}

// Places the value into the entry of the operand below the top, which then
// becomes 'it'.
std::uint8_t IntoLeftEntry(ExecutionContext* context, Thing* value) {
  RefPtr<Thing> keep(value);
  // The entry is looked up while both operands are still on the stack. They are popped only after
  // the assignment succeeds.
  if (!Entry_Assign(ValueStack_At(1), value)) return 0;
  return context->returnObjectPop2(value);
}

std::uint8_t Round(Quantity::Rounding how) {
  Quantity* left = nullptr;
  Quantity* right = nullptr;
  if (!Pair(&left, &right, true)) return 0;
  RefPtr<Quantity> r(CopyOf(left));
  // Only the copy is rounded, so a refused step of zero leaves the operand on the stack unchanged.
  if (!r->roundTo(*right, how)) return Fail("can't round to nearest 0");
  return Replace2(r.get());
}

// A number with the left operand's value divided by the right one.
bool Ratio(Quantity* left, Quantity* right, RefPtr<Quantity>* out) {
  // Starting from a plain number drops the unit: 6000 mm over 2000 mm is the number 3, not 3 mm.
  // The result is handed out only on success.
  RefPtr<Quantity> r(NumberValue_NewInteger(0));
  r->setFrom(*left);
  if (!r->divide(*right)) {
    Engine_setCurrentMessage(kDivideByZero);
    return false;
  }
  *out = r;
  return true;
}

std::uint8_t Compare(ExecutionContext* context, bool (*holds)(std::partial_ordering)) {
  Quantity* left = nullptr;
  Quantity* right = nullptr;
  if (!Pair(&left, &right, false)) return 0;
  // Held because both operands are dropped from the stack before setPending() uses the left entry.
  RefPtr<Entry> leftEntry(ValueStack_At(1));
  // An unordered comparison makes all four tests false, so "less" and "greater or equal" are not
  // opposites then.
  RefPtr<Thing> c(new ConditionValue(holds(left->compare(*right))));
  ValueStack_DropAndReplaceTop(c.get());
  context->setPending(leftEntry.get());
  // The answer is 0 on success too; the outcome is the condition on the stack and the pending
  // entry.
  return 0;
}

}  // namespace

bool Values_swapOperands() {
  // Without a second entry there is nothing to swap. The operand check is called for its effect
  // alone, its result being dropped.
  if (!ValueStack_At(1)) {
    ValueStack_CheckedOperand(-1, Types_quantity());
    return false;
  }
  ValueStack_SwapTop();
  return true;
}

std::uint8_t Quantity_Add(ExecutionContext*) { return AddNew(false); }
std::uint8_t Quantity_AddTo(ExecutionContext* context) { return AddInPlace(context, false); }
// Serves a target that was pushed last: with 5 below and x on top, the swap puts x below, where
// AddInPlace() looks for the operand it changes.
std::uint8_t Quantity_AddToSwapped(ExecutionContext* context) {
  if (!Values_swapOperands()) return 0;
  return AddInPlace(context, false);
}
std::uint8_t Quantity_Subtract(ExecutionContext*) { return AddNew(true); }
std::uint8_t Quantity_SubtractFrom(ExecutionContext* context) { return AddInPlace(context, true); }
std::uint8_t Quantity_SubtractFromSwapped(ExecutionContext* context) {
  if (!Values_swapOperands()) return 0;
  return AddInPlace(context, true);
}

std::uint8_t Quantity_TimesNumber(ExecutionContext*) {
  Quantity* left = nullptr;
  Quantity* right = nullptr;
  // The right operand must be a number, so the product keeps the left operand's kind.
  if (!QuantityAndNumber(&left, &right)) return 0;
  RefPtr<Quantity> r(CopyOf(left));
  r->multiply(*right);
  return Replace2(r.get());
}
std::uint8_t Quantity_TimesNumberSwapped(ExecutionContext* context) {
  if (!Values_swapOperands()) return 0;
  return Quantity_TimesNumber(context);
}

std::uint8_t Quantity_MultiplyBy(ExecutionContext* context) {
  Quantity* left = nullptr;
  Quantity* right = nullptr;
  if (!QuantityAndNumber(&left, &right)) return 0;
  left->multiply(*right);
  return context->returnAssigned();
}
std::uint8_t Quantity_MultiplyBySwapped(ExecutionContext* context) {
  if (!Values_swapOperands()) return 0;
  return Quantity_MultiplyBy(context);
}

std::uint8_t Quantity_MultiplyEntry(ExecutionContext* context) {
  Quantity* left = nullptr;
  Quantity* right = nullptr;
  if (!Pair(&left, &right, false)) return 0;
  // The result takes the right operand's kind: with 3 below and 2000 mm on top, the copy becomes
  // 6000 mm and replaces the 3 in its entry. Multiplying the left object in place would leave it a
  // number.
  RefPtr<Quantity> r(CopyOf(right));
  r->multiply(*left);
  return IntoLeftEntry(context, r.get());
}
std::uint8_t Quantity_MultiplyEntrySwapped(ExecutionContext* context) {
  if (!Values_swapOperands()) return 0;
  return Quantity_MultiplyEntry(context);
}

std::uint8_t Quantity_RoundDown(ExecutionContext*) { return Round(Quantity::Rounding::kDown); }
std::uint8_t Quantity_RoundNearest(ExecutionContext*) { return Round(Quantity::Rounding::kNearest); }
std::uint8_t Quantity_RoundUp(ExecutionContext*) { return Round(Quantity::Rounding::kUp); }

std::uint8_t Quantity_Ratio(ExecutionContext*) {
  Quantity* left = nullptr;
  Quantity* right = nullptr;
  RefPtr<Quantity> r;
  // Ratio() runs only once Pair() has filled both pointers.
  if (!Pair(&left, &right, true) || !Ratio(left, right, &r)) return 0;
  return Replace2(r.get());
}

std::uint8_t Quantity_RatioIntoEntry(ExecutionContext* context) {
  Quantity* left = nullptr;
  Quantity* right = nullptr;
  RefPtr<Quantity> r;
  if (!Pair(&left, &right, true) || !Ratio(left, right, &r)) return 0;
  // The ratio is a plain number whatever the left operand's kind, so the entry is given a new
  // object instead of a changed one.
  return IntoLeftEntry(context, r.get());
}
std::uint8_t Quantity_RatioIntoEntrySwapped(ExecutionContext* context) {
  if (!Values_swapOperands()) return 0;
  return Quantity_RatioIntoEntry(context);
}

std::uint8_t Quantity_DividedByNumber(ExecutionContext*) {
  Quantity* left = nullptr;
  Quantity* right = nullptr;
  if (!QuantityAndNumber(&left, &right)) return 0;
  RefPtr<Quantity> r(CopyOf(left));
  // The division is tried on the copy, so a zero divisor leaves the dividend on the stack
  // unchanged.
  if (!r->divide(*right)) return Fail(kDivideByZero);
  return Replace2(r.get());
}

std::uint8_t Quantity_DivideBy(ExecutionContext* context) {
  Quantity* left = nullptr;
  Quantity* right = nullptr;
  if (!QuantityAndNumber(&left, &right)) return 0;
  if (!left->divide(*right)) return Fail(kDivideByZero);
  return context->returnAssigned();
}
std::uint8_t Quantity_DivideBySwapped(ExecutionContext* context) {
  if (!Values_swapOperands()) return 0;
  return Quantity_DivideBy(context);
}

std::uint8_t Quantity_Negate(ExecutionContext*) {
  Quantity* q = AnyQuantity(0);
  if (!q) return 0;
  RefPtr<Quantity> r(CopyOf(q));
  r->negate();
  return ValueStack_ReplaceTop(r.get());
}

std::uint8_t Quantity_NegateInPlace(ExecutionContext* context) {
  Quantity* q = AnyQuantity(0);
  if (!q) return 0;
  q->negate();
  // The object was changed and not replaced, so the entry is told explicitly, with q passed twice.
  Entry_NotifyChanged(ValueStack_At(0), q, q);
  return context->returnTop();
}

std::uint8_t Quantity_Absolute(ExecutionContext*) {
  Quantity* q = AnyQuantity(0);
  if (!q) return 0;
  RefPtr<Quantity> r(CopyOf(q));
  r->absolute();
  return ValueStack_ReplaceTop(r.get());
}

// The lambdas here capture nothing, which lets them convert to the plain function pointer
// Compare() takes.
std::uint8_t Quantity_Less(ExecutionContext* context) {
  return Compare(context, [](std::partial_ordering c) { return c < 0; });
}
std::uint8_t Quantity_LessOrEqual(ExecutionContext* context) {
  return Compare(context, [](std::partial_ordering c) { return c <= 0; });
}
std::uint8_t Quantity_Greater(ExecutionContext* context) {
  return Compare(context, [](std::partial_ordering c) { return c > 0; });
}
std::uint8_t Quantity_GreaterOrEqual(ExecutionContext* context) {
  return Compare(context, [](std::partial_ordering c) { return c >= 0; });
}

std::uint8_t Quantity_AtLeast(ExecutionContext* context) {
  Quantity* left = nullptr;
  Quantity* right = nullptr;
  if (!Pair(&left, &right, false)) return 0;
  // The right operand acts as a floor: 3 against 5 becomes 5, 7 against 5 stays 7, and an
  // unordered pair changes nothing. The kinds need not match, and returnAssigned() is reached
  // either way.
  if (right->compare(*left) > 0) left->setFrom(*right);
  return context->returnAssigned();
}
