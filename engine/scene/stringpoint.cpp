/*
 * Gives scripts a value for a place in a string, with the native commands that make, test, move,
 * compare and search from such places. A command reads its operands from the value stack by depth,
 * 0 being the top, and returns 0 before replacing anything when one is wrong; otherwise it leaves
 * its result on the stack. The arithmetic is left to StringPos, while this layer checks operands,
 * wraps results and shifts positions to count from 1. A point holds its string twice, as a counted
 * reference and as the raw pointer in its StringPos, and the two must name the same string.
 */
#include "engine/scene/stringpoint.h"

#include <algorithm>
#include <ostream>

#include "engine/foundation/errors.h"
#include "engine/runtime/conditions.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/natives.h"
#include "engine/runtime/numbervalue.h"
#include "engine/runtime/startup.h"
#include "engine/scene/fixedstring.h"
#include "engine/scene/pointstyle.h"
#include "engine/scene/scene.h"

const TypeRecord* Types_stringPoint() {
  // The handle is constant-initialised, so it already exists if another file's static initialiser
  // asks for the type.
  static constinit EngineTypeHandle handle("StringPoint");
  return handle.get();
}

// The string may be null, and the position is stored unchecked, because StringPos clamps it at
// each use.
StringPoint::StringPoint(String* string, std::int32_t position)
    : ThingValue(Types_stringPoint()), string_(string), pos_{string, position} {}

// A bare StringPos does not keep its string alive; going through the other constructor adds the
// counted reference.
StringPoint::StringPoint(const StringPos& pos) : StringPoint(pos.string, pos.position) {}

// The copy shares the string but has its own position, so moving one leaves the other in place.
// The stored position is copied unclamped: 8 in a string cut to 5 characters stays 8.
StringPoint::StringPoint(const StringPoint& other)
    : ThingValue(other), string_(other.string_), pos_{other.string_.get(), other.pos_.position} {}

Entry* StringPoint::getMember(std::int16_t nameId, std::int16_t typeNumber) {
  // These two ids go straight to the built-in lookup, so typeNumber plays no part for them.
  if (nameId == kStringPointStringId || nameId == kStringPointPositionId) return getBuiltinProperty(nameId);
  return ThingValue::getMember(nameId, typeNumber);
}

Entry* StringPoint::getBuiltinProperty(std::int16_t nameId) {
  if (nameId == kStringPointStringId) return Entry_Of(string_.get());
  if (nameId == kStringPointPositionId) {
    // The number is made anew at each read from the clamped place: a stored 8 in a string of 5
    // characters reads as 6.
    RefPtr<Thing> n(NumberValue_NewInteger(static_cast<std::int32_t>(pos_.at()) + 1));
    return Values_FreshProperty(this, nameId, n.get(), &Builtins_ConstantRoutine);
  }
  return ThingValue::getBuiltinProperty(nameId);
}

void StringPoint::describe(std::ostream& out, int indent) {
  out << "Position " << pos_.at() + 1 << " in string ";
  // Without a string the text simply ends after "in string ".
  if (string_) string_->describe(out, indent);
  describeBody(out, indent);
}

Thing* StringPoint::copy() { return new StringPoint(*this); }

// Clamped positions are compared first, then the strings, by identity or by value. Points in two
// separate strings of equal text are therefore the same value, unlike in SameVisiblePlace, which
// wants one string object.
bool StringPoint::sameValue(Thing* other) {
  auto* p = dynamic_cast<StringPoint*>(other);
  if (!p || p->pos_.at() != pos_.at()) return false;
  String* mine = string_.get();
  String* theirs = p->string_.get();
  // With a null on either side, only two nulls are equal; this also keeps the call below off a
  // null pointer.
  if (!mine || !theirs) return mine == theirs;
  return mine == theirs || mine->sameValue(theirs);
}

namespace {

String* StringAt(int k) {
  Entry* e = ValueStack_At(k);
  // An empty slot and a value of another type end alike, with null and the message set; nothing is
  // converted to a string.
  auto* s = e ? dynamic_cast<String*>(e->value()) : nullptr;
  if (!s) Engine_setCurrentMessage("must be a String");
  return s;
}

// A number operand, widened so that a script's extreme values can be
// negated and moved by one.
bool NumberAt(int k, std::int64_t* n) {
  std::int32_t v = 0;
  // On failure *n keeps what the caller put there.
  if (!ValueStack_IntegerOperand(k, &v)) return false;
  *n = v;
  return true;
}

StringPoint* PointAt(int k) { return ValueStack_Operand<StringPoint>(k, Types_stringPoint()); }

// A point at a place a script gave: outside the string it is made at the
// start, and the command ends with a script error.
std::uint8_t NewCheckedPoint(ExecutionContext* context, String* s, std::int64_t position) {
  const char* error = nullptr;
  // Both ends are allowed: a string of 5 characters takes 0 to 5, where 5 is the place after the
  // last character.
  if (position < 0) {
    error = "Tried to create a stringPoint whose position was negative.";
  } else if (position > static_cast<std::int64_t>(s->length())) {
    error = "Tried to create a stringPoint whose position was greater than the length of the string.";
  }
  // The cast narrows only a position already found to lie within the string. The point is made on
  // error too, so the stack call below runs the same way in both cases.
  RefPtr<Thing> point(new StringPoint(s, error ? 0 : static_cast<std::int32_t>(position)));
  const std::uint8_t result = ValueStack_Drop1ReplaceTopNamed(context, point.get());
  if (error) Engine_setCurrentMessage(error);
  return result;
}

// Character n counts from 1, so the place before it is n - 1: 1 gives the start, length + 1 the
// end, and 0 becomes -1, which is refused.
std::uint8_t StringPoint_beforeIndex(ExecutionContext* context) {
  std::int64_t n = 0;
  String* s = StringAt(0);
  if (!s || !NumberAt(1, &n)) return 0;
  return NewCheckedPoint(context, s, n - 1);
}

// The place after character n is n itself, so 0 is accepted and means the start.
std::uint8_t StringPoint_afterIndex(ExecutionContext* context) {
  std::int64_t n = 0;
  String* s = StringAt(0);
  if (!s || !NumberAt(1, &n)) return 0;
  return NewCheckedPoint(context, s, n);
}

std::uint8_t StringPoint_atStart(ExecutionContext* context) {
  String* s = StringAt(0);
  if (!s) return 0;
  // No range check is needed here or in StringPoint_atEnd: 0 and the length are valid even for an
  // empty string, where they coincide.
  RefPtr<Thing> point(new StringPoint(s, 0));
  return ValueStack_ReplaceTopNamed(context, point.get());
}

std::uint8_t StringPoint_atEnd(ExecutionContext* context) {
  String* s = StringAt(0);
  if (!s) return 0;
  // The length is read once. If the string grows from 5 to 8 characters, the point stays at 5 and
  // is no longer at the end.
  RefPtr<Thing> point(new StringPoint(s, static_cast<std::int32_t>(s->length())));
  return ValueStack_ReplaceTopNamed(context, point.get());
}

// A character of the point on top, which it replaces.
template <std::uint16_t (StringPos::*Code)() const>
std::uint8_t CharacterOf(ExecutionContext*) {
  StringPoint* p = PointAt(0);
  if (!p) return 0;
  // At an end of the string the code is 0, and the script gets a Character of code 0 rather than
  // an error.
  RefPtr<Thing> c(new Character((p->pos().*Code)()));
  return ValueStack_ReplaceTop(c.get());
}

// A condition of the point on top, which it replaces.
template <bool (StringPos::*Test)() const, bool kNot>
std::uint8_t ConditionOf(ExecutionContext*) {
  StringPoint* p = PointAt(0);
  if (!p) return 0;
  // Comparing with kNot flips the answer for the negated commands: a true test gives true when
  // kNot is false and false when it is true.
  RefPtr<Thing> c(new ConditionValue((p->pos().*Test)() != kNot));
  return ValueStack_ReplaceTop(c.get());
}

// Moves the point under the number; the point is the result.
template <bool (StringPos::*Move)(std::int64_t), int kSign>
std::uint8_t MoveBy(ExecutionContext* context) {
  std::int64_t n = 0;
  // The point object itself is moved, not a copy, so whoever else holds it sees the new place. A
  // move that is too long stops at the end of the string without a script error, since the move's
  // bool is not used.
  StringPoint* p = PointAt(1);
  if (!p || !NumberAt(0, &n)) return 0;
  (p->pos().*Move)(kSign * n);
  return context->returnAssigned();
}

template <bool kNot>
std::uint8_t SameVisiblePlace(ExecutionContext*) {
  StringPoint* a = PointAt(1);
  StringPoint* b = a ? PointAt(0) : nullptr;
  if (!b) return 0;
  // The strings are compared first because the count reads the other position in this point's
  // string. Places with only hidden records between them count as the same.
  const bool same = a->string() == b->string() && a->pos().noVisibleBetween(b->pos());
  RefPtr<Thing> c(new ConditionValue(same != kNot));
  return ValueStack_DropAndReplaceTop(c.get());
}

// The order of the points does not matter and the count is never negative. The strings are not
// compared: the second point's position is read in the first one's string.
std::uint8_t StringPoint_visibleCountBetween(ExecutionContext*) {
  StringPoint* a = PointAt(1);
  StringPoint* b = a ? PointAt(0) : nullptr;
  if (!b) return 0;
  RefPtr<Thing> n(NumberValue_NewInteger(a->pos().visibleCountBetween(b->pos())));
  return ValueStack_DropAndReplaceTop(n.get());
}

std::uint8_t String_between(ExecutionContext*) {
  StringPoint* a = PointAt(1);
  StringPoint* b = a ? PointAt(0) : nullptr;
  if (!b) return 0;
  // Identity is what counts here; two strings of equal text are still refused.
  if (a->string() != b->string()) {
    Engine_setCurrentMessage(
        "Tried to construct the string between two stringpoints not in the same string.");
    return 0;
  }
  // Ordering the two places lets the points come either way round: 4 and 1 in "hello" take 3
  // characters from 1, "ell".
  const std::size_t from = std::min(a->pos().at(), b->pos().at());
  const std::size_t to = std::max(a->pos().at(), b->pos().at());
  // The raw characters are taken, hidden ones included. Both places are clamped, so substr cannot
  // start past the end.
  RefPtr<Thing> s(new String(a->string() ? a->string()->text().substr(from, to - from) : u""));
  return ValueStack_DropAndReplaceTop(s.get());
}

std::uint8_t String_findAfter(ExecutionContext*) {
  String* needle = StringAt(1);
  StringPoint* p = needle ? PointAt(0) : nullptr;
  if (!p) return 0;
  // The length serves as the search limit, so a failed search yields a point at the end of the
  // string.
  const auto end = static_cast<std::int32_t>(p->pos().length());
  // The search includes the point's own place, so a script looking for the next occurrence must
  // first move past the last one.
  RefPtr<Thing> found(new StringPoint(p->string(), StringPos::findForward(needle, p->pos(), end)));
  return ValueStack_DropAndReplaceTop(found.get());
}

}  // namespace

// Writes *out only on success. With no visible character before the place, the style comes from a
// start record with default StyleBits.
bool StringPoint_styleOperand(int k, bool after, PointStyle* out) {
  StringPoint* p = PointAt(k);
  if (!p) return false;
  const StyleBits& bits = (after ? p->pos().cookedAfter() : p->pos().cookedBefore())->style;
  out->bold = bits.bold;
  out->italic = bits.italic;
  out->header = bits.header;
  return true;
}

// Binds command names to functions; naming the templates here is also what instantiates them.
void StringPoint_registerNatives() {
  StringPoint_registerStyleNatives();
  Natives_add("String_between", &String_between);
  Natives_add("String_findAfter", &String_findAfter);
  Natives_add("StringPoint_beforeIndex", &StringPoint_beforeIndex);
  Natives_add("StringPoint_afterIndex", &StringPoint_afterIndex);
  Natives_add("StringPoint_atStart", &StringPoint_atStart);
  Natives_add("StringPoint_atEnd", &StringPoint_atEnd);
  Natives_add("StringPoint_charAfter", &CharacterOf<&StringPos::charAfter>);
  Natives_add("StringPoint_charBefore", &CharacterOf<&StringPos::charBefore>);
  Natives_add("StringPoint_visibleCharAfter", &CharacterOf<&StringPos::visibleCodeAfter>);
  Natives_add("StringPoint_visibleCharBefore", &CharacterOf<&StringPos::visibleCodeBefore>);
  // Each forward and back pair shares one StringPos move and differs only in sign, so a negative
  // count to a back command goes forward.
  Natives_add("StringPoint_moveVisible", &MoveBy<&StringPos::moveVisible, 1>);
  Natives_add("StringPoint_move", &MoveBy<&StringPos::move, 1>);
  Natives_add("StringPoint_moveVisibleBack", &MoveBy<&StringPos::moveVisible, -1>);
  Natives_add("StringPoint_moveBack", &MoveBy<&StringPos::move, -1>);
  Natives_add("StringPoint_isAtStart", &ConditionOf<&StringPos::atStart, false>);
  Natives_add("StringPoint_isAtVisibleStart", &ConditionOf<&StringPos::atVisibleStart, false>);
  Natives_add("StringPoint_isAtEnd", &ConditionOf<&StringPos::atEnd, false>);
  Natives_add("StringPoint_isAtVisibleEnd", &ConditionOf<&StringPos::atVisibleEnd, false>);
  Natives_add("StringPoint_isSameVisiblePlace", &SameVisiblePlace<false>);
  // The negated commands reuse the tests above with kNot true, so a changed test changes both.
  Natives_add("StringPoint_isNotAtStart", &ConditionOf<&StringPos::atStart, true>);
  Natives_add("StringPoint_isNotAtVisibleStart", &ConditionOf<&StringPos::atVisibleStart, true>);
  Natives_add("StringPoint_isNotAtEnd", &ConditionOf<&StringPos::atEnd, true>);
  Natives_add("StringPoint_isNotAtVisibleEnd", &ConditionOf<&StringPos::atVisibleEnd, true>);
  Natives_add("StringPoint_isDifferentVisiblePlace", &SameVisiblePlace<true>);
  Natives_add("StringPoint_visibleCountBetween", &StringPoint_visibleCountBetween);
}
