/*
 * Builds category values from code words or from the value stack, prints and copies them, and
 * answers the is and is-a tests of scripts. The ordinal routines share one path:
 * Code_ReadCategoryOperand decodes the operand, the ordinal is set on that fresh value, and the
 * result is pushed. An operand can come from the code or from the stack, so the order in which a
 * routine takes its operands is part of the command's format. The tests put a condition in place
 * of the tested value. A test answers 0 on success as well as on failure, so only the current
 * message tells the two apart.
 */
#include "engine/runtime/categories.h"

#include <ostream>
#include <string>

#include "engine/foundation/errors.h"
#include "engine/runtime/conditions.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/names.h"
#include "engine/runtime/numbervalue.h"
#include "engine/runtime/startup.h"

namespace {

constexpr const char* kCategoryClasses[] = {"category 1", "category 2", "category 3", "category 4",
                                            "category 5"};

// The class word of a type number's record, or "thing".
const char* ClassWordOf(std::int16_t typeNumber) {
  // Class words have negative name ids, so a record whose name id is 0 or more has no word to look
  // up and falls back like a missing record.
  const TypeRecord* r = TypeRecord_ByNumber(typeNumber);
  if (!r || r->nameId() >= 0) return "thing";
  return Names_NameOfId(r->nameId());
}

// The ordinal operand: a number popped from the top of the stack.
bool PopOrdinal(std::int32_t* ordinal) {
  Entry* e = ValueStack_At(0);
  auto* n = e ? dynamic_cast<Quantity*>(e->value()) : nullptr;
  if (!n) {
    ValueStack_CheckedOperand(-1, Types_number());
    return false;
  }
  *ordinal = n->toInt();
  // Dropped only after the number is read, because n points at the value the entry holds. A top
  // that is no number stays on the stack.
  ValueStack_Drop();
  return true;
}

std::uint8_t PushCategory(CategoryValue* category) { return ValueStack_PushObject(category); }

std::uint8_t OrdinalN(ExecutionContext* c, std::int32_t ordinal) {
  RefPtr<CategoryValue> cat = Code_ReadCategoryOperand(c);
  if (!cat) return 0;
  // The operand is a new category or a copy, so this does not change a category that a variable
  // still holds.
  cat->setOrdinal(ordinal);
  return PushCategory(cat.get());
}

}  // namespace

CategoryValue::CategoryValue(int kind, std::int16_t nameId, std::int16_t typeNumber, std::int32_t ordinal)
    : Thing(Types_category(kind)), nameId_(nameId), typeNumber_(typeNumber), ordinal_(ordinal), kind_(kind) {}

void CategoryValue::describe(std::ostream& out, int indent) {
  // Every ordinal gets the same ending: kind 1 with ordinal 2 starts as "a 2th ". Kinds 4 and 5
  // leave the ordinal out.
  out << (kind_ == 2 ? "the " : "a ");
  if (kind_ <= 3) out << ordinal_ << "th ";
  if (nameId_ != 0) {
    out << Names_NameOfId(nameId_);
  } else {
    out << ClassWordOf(typeNumber_);
    // With a depth of 3 the loop visits ancestors 2, 1 and 0. The unsigned counter is tested
    // before it is lowered, so it stops at the root, and a missing record gives no rounds.
    const TypeRecord* r = TypeRecord_ByNumber(typeNumber_);
    // the ancestors from the nearest up to the root
    for (std::size_t d = r ? r->depth() : 0; d-- > 0;) out << " is a kind of " << ClassWordOf(r->ancestor(d));
  }
  describeBody(out, indent);
}

Thing* CategoryValue::copy() { return new CategoryValue(*this); }

const TypeRecord* Types_category(int kind) {
  // Kinds count from 1 and the handles from 0, so kind 5 is handles[4]. Other kinds answer null
  // instead of reading outside the array.
  if (kind < 1 || kind > 5) return nullptr;
  static constinit EngineTypeHandle handles[] = {
      EngineTypeHandle(kCategoryClasses[0]), EngineTypeHandle(kCategoryClasses[1]),
      EngineTypeHandle(kCategoryClasses[2]), EngineTypeHandle(kCategoryClasses[3]),
      EngineTypeHandle(kCategoryClasses[4]),
  };
  return handles[kind - 1].get();
}

// Answers a new object as a bare pointer, so the caller has to take hold of it. A thing without a
// type gives type number 0, which Categories_PopTypeNumber refuses.
CategoryValue* Categories_OfThing(Thing* thing) {
  if (!thing || !Types_category(kCategoryOfType)) return nullptr;
  return new CategoryValue(kCategoryOfType, 0, thing->type() ? TypeRecord::typeNumber(thing->type()) : 0, 1);
}

bool Categories_is(Thing* value) { return dynamic_cast<CategoryValue*>(value) != nullptr; }

RefPtr<CategoryValue> Code_ReadCategoryOperand(ExecutionContext* context) {
  const std::uint16_t w = context->reader().readWord();
  if (w & 0x8000) return RefPtr<CategoryValue>(new CategoryValue(kCategoryOfName, std::int16_t(w), 0, 1));
  if (w != 0) {
    // The word 0x0012 becomes 0x8012, which is -32750 as a signed type number.
    const auto type = std::int16_t(w | 0x8000);
    const TypeRecord* r = TypeRecord_ByNumber(type);
    // A type without a record or a class word still makes a category. Its name is 0, and describe
    // then prints from the type number.
    const std::int16_t name = r && r->nameId() < 0 ? r->nameId() : 0;
    return RefPtr<CategoryValue>(new CategoryValue(kCategoryOfName, name, type, 1));
  }
  Entry* top = ValueStack_At(0);
  Thing* v = top ? top->value() : nullptr;
  if (!v) {
    Engine_setCurrentMessage("A category must come before this command");
    return RefPtr<CategoryValue>();
  }
  RefPtr<CategoryValue> answer;
  if (auto* cat = dynamic_cast<CategoryValue*>(v)) {
    // Copied because callers set the ordinal on the answer, while the category on the stack may be
    // shared.
    answer = static_cast<CategoryValue*>(cat->copy());
  } else {
    answer = new CategoryValue(kCategoryOfType, 0, v->type() ? TypeRecord::typeNumber(v->type()) : 0, 1);
  }
  // Popped last: v and cat point at the value held by the top entry, which the drop may release.
  ValueStack_Drop();
  return answer;
}

std::int16_t Categories_PopTypeNumber() {
  Entry* top = ValueStack_At(0);
  auto* cat = top ? dynamic_cast<CategoryValue*>(top->value()) : nullptr;
  // A category made from a name alone has type number 0 and is refused too, which leaves 0 free as
  // the error answer. On failure the stack is unchanged.
  if (!cat || cat->typeNumber() == 0) {
    Engine_setCurrentMessage("A category of a type must come before this command");
    return 0;
  }
  const std::int16_t t = cat->typeNumber();
  ValueStack_Drop();
  return t;
}

// ---- the category group -------------------------------------------------------

std::uint8_t Categories_WithOrdinal(ExecutionContext* c) {
  // When the operand word is 0, the category lies on top with the ordinal beneath it, so the
  // category has to be taken first.
  RefPtr<CategoryValue> cat = Code_ReadCategoryOperand(c);
  std::int32_t ordinal = 0;
  if (!cat || !PopOrdinal(&ordinal)) return 0;
  cat->setOrdinal(ordinal);
  return PushCategory(cat.get());
}

std::uint8_t Categories_OrdinalFirst(ExecutionContext* c) {
  std::int32_t ordinal = 0;
  // The reverse of Categories_WithOrdinal: here the number is on top, and a category taken from
  // the stack lies beneath it.
  if (!PopOrdinal(&ordinal)) return 0;
  RefPtr<CategoryValue> cat = Code_ReadCategoryOperand(c);
  if (!cat) return 0;
  cat->setOrdinal(ordinal);
  return PushCategory(cat.get());
}

std::uint8_t Categories_NameAndType(ExecutionContext* c) {
  const auto name = std::int16_t(c->reader().readWord());
  const std::uint16_t w = c->reader().readWord();
  // 0 must stay 0, meaning no type; adding bit 15 to it would turn it into type number 0x8000.
  const std::int16_t type = w ? std::int16_t(w | 0x8000) : 0;
  RefPtr<CategoryValue> cat(new CategoryValue(kCategoryOfName, name, type, 1));
  return PushCategory(cat.get());
}

// The choice of routine carries the ordinal here, so these commands take no number from the stack.
std::uint8_t Categories_Ordinal1(ExecutionContext* c) { return OrdinalN(c, 1); }
std::uint8_t Categories_Ordinal2(ExecutionContext* c) { return OrdinalN(c, 2); }
std::uint8_t Categories_Ordinal3(ExecutionContext* c) { return OrdinalN(c, 3); }
std::uint8_t Categories_Ordinal4(ExecutionContext* c) { return OrdinalN(c, 4); }
std::uint8_t Categories_Ordinal5(ExecutionContext* c) { return OrdinalN(c, 5); }
std::uint8_t Categories_Ordinal6(ExecutionContext* c) { return OrdinalN(c, 6); }
std::uint8_t Categories_Ordinal7(ExecutionContext* c) { return OrdinalN(c, 7); }
std::uint8_t Categories_Ordinal8(ExecutionContext* c) { return OrdinalN(c, 8); }
std::uint8_t Categories_Ordinal9(ExecutionContext* c) { return OrdinalN(c, 9); }
std::uint8_t Categories_Ordinal10(ExecutionContext* c) { return OrdinalN(c, 10); }

std::uint8_t Categories_Make(ExecutionContext* c) {
  const std::int16_t typeNumber = Code_ReadTypeOperand(c);
  // The type operand reports a failure through the current message, so that is tested rather than
  // the number.
  if (Engine_currentMessage) return 0;
  const TypeRecord* target = TypeRecord_ByNumber(typeNumber);
  Entry* top = ValueStack_At(0);
  Thing* value = top ? top->value() : nullptr;
  if (!target || !value) {
    Engine_setCurrentMessage("Incompatible categories, can't make");
    return 0;
  }
  // the engine's own classes are bound first: their records come before
  // the cursor
  if (target->offset() < TypeTable_cursor()) {
    Engine_setCurrentMessage("Can't make into a built-in category");
    return 0;
  }
  // Only a step to a direct child is allowed. If C's parent is B and B's parent is A, an object of
  // type A must be made into B before it can be made into C.
  if (!value->type() || TypeRecord_ParentNumber(target) != TypeRecord::typeNumber(value->type())) {
    Engine_setCurrentMessage("Incompatible categories, can't make");
    return 0;
  }
  value->setType(target);
  // The object stays the same and only its type has changed, so it is passed as both the old and
  // the new value.
  Entry_NotifyChanged(top, value, value);
  return c->returnTop();
}

// ---- the thing tests ----------------------------------------------------------

namespace {

// Replaces the top by the condition; the tested value becomes the pending
// value.
std::uint8_t AnswerTest(ExecutionContext* c, bool truth) {
  // Holds the entry across the replacement, after which the stack no longer keeps it for
  // setPending.
  RefPtr<Entry> tested(ValueStack_At(0));
  RefPtr<Thing> answer(new ConditionValue(truth));
  ValueStack_ReplaceTop(answer.get());
  c->setPending(tested.get());
  return 0;
}

std::uint8_t Is(ExecutionContext* c, bool negate) {
  const auto nameId = std::int16_t(c->reader().readWord());
  Thing* thing = ValueStack_Operand<Thing>(0, nullptr);
  if (!thing) return 0;
  const int state = thing->stateValueMode(3, nameId);
  bool truth = false;
  // The name is tried as a state of the thing first. An answer other than 0 or 1 means it has no
  // such state, and the name is then looked up as a variable to compare with.
  if (state == 0 || state == 1) {
    truth = state == 1;
  } else {
    Entry* named = c->resolveName(nameId);
    if (!named) {
      Engine_setCurrentMessage("Item has no such state value, and there is no such variable either");
      return 0;
    }
    // A variable without a value equals nothing, so "is" gives false and "is not" gives true, with
    // no error.
    truth = named->value() && named->value()->equals(thing);
  }
  return AnswerTest(c, truth != negate);
}

std::uint8_t IsA(ExecutionContext* c, bool negate) {
  const std::int16_t typeNumber = Code_ReadTypeOperand(c);
  if (Engine_currentMessage) return 0;
  Entry* top = ValueStack_At(0);
  if (!top) {
    ValueStack_CheckedOperand(-1, nullptr);
    return 0;
  }
  Thing* value = top->value();
  // An entry without a value, or a value without a type, belongs to no type: "is a" gives false
  // and "is not a" gives true. Only an empty stack is an error.
  const bool truth = value && value->type() && TypeRecord_IsATypeNumber(value->type(), typeNumber);
  return AnswerTest(c, truth != negate);
}

}  // namespace

std::uint8_t Things_Is(ExecutionContext* c) { return Is(c, false); }
std::uint8_t Things_IsNot(ExecutionContext* c) { return Is(c, true); }
std::uint8_t Things_IsA(ExecutionContext* c) { return IsA(c, false); }
std::uint8_t Things_IsNotA(ExecutionContext* c) { return IsA(c, true); }
