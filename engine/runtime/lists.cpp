/*
 * Builds list literals on the value stack and makes links stand in for their targets. Each element
 * of a literal is wrapped in a marker that points back to the one before it, so a single stack
 * slot carries the whole chain. Lists_Make walks that chain into a list, taking over entries held
 * by nobody else and copying values that are. Natives whose operand is missing or unsuitable
 * return 0.
 */
#include "engine/runtime/lists.h"

#include <ostream>
#include <string>

#include "engine/foundation/errors.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/names.h"
#include "engine/runtime/players.h"
#include "engine/runtime/startup.h"

// ---- lists -------------------------------------------------------------------

ListValue::ListValue() : ThingValue(Types_list()) {}

// Compares values in step and ignores element names; the same pointer, or null on both sides,
// counts as equal. The last test catches unequal lengths: with 2 elements against 3, b is still
// set after two rounds, so the answer is false.
bool ListValue::sameValue(Thing* other) {
  Entry* a = firstEntry();
  Entry* b = other ? other->firstEntry() : nullptr;
  while (a && b) {
    Thing* va = a->value();
    Thing* vb = b->value();
    if (va != vb && (!va || !vb || !va->equals(vb))) return false;
    a = a->next();
    b = b->next();
  }
  return !a && !b;
}

Thing* ListValue::copy() { return new ListValue(*this); }

ListElement::ListElement(std::int16_t nameId, Entry* entry, ListElement* before)
    : Thing(Types_listElement()), nameId_(nameId), entry_(entry), before_(before) {}

ListElement::~ListElement() {
  // a long literal's chain goes one marker at a time, not by recursion
  RefPtr<ListElement> b = std::move(before_);
  // Each marker dies with before_ already moved out, so its own destructor has nothing to follow.
  // A count above 1 means another holder needs the rest of the chain, and the walk stops there.
  while (b && b->refCount == 1) {
    RefPtr<ListElement> next = std::move(b->before_);
    b = std::move(next);
  }
}

// ---- links -------------------------------------------------------------------

LinkValue::LinkValue(Thing* target) : ThingValue(Types_link()), target_(target) {}

Entry* LinkValue::lookupMember(std::int16_t nameId, std::int16_t typeNumber) {
  if (Entry* e = Thing::lookupMember(nameId, typeNumber)) return e;
  // The call is virtual, so a link to a link passes the search on until a member is found or a
  // target is null.
  return target_ ? target_->lookupMember(nameId, typeNumber) : nullptr;
}

Entry* LinkValue::getBuiltinProperty(std::int16_t nameId) {
  if (Entry* e = Thing::getBuiltinProperty(nameId)) return e;
  return target_ ? target_->lookupProperty(nameId) : nullptr;
}

// Compares identity, not content: links to two equal but separate objects differ. A null or
// non-link other fails the cast and gives false.
bool LinkValue::sameValue(Thing* other) {
  auto* link = dynamic_cast<LinkValue*>(other);
  return link && link->target_.get() == target_.get();
}

void LinkValue::describe(std::ostream& out, int indent) {
  out << className() << " to a " << (target_ ? target_->className() : "nothing");
  Entry* named = target_ ? target_->owner() : nullptr;
  if (named && named->nameId() != 0) out << " named " << Names_NameOfId(named->nameId());
  describeBody(out, indent);
}

Thing* LinkValue::copy() { return new LinkValue(*this); }

const TypeRecord* Types_list() {
  static constinit EngineTypeHandle handle("ListValue");
  return handle.get();
}
const TypeRecord* Types_listElement() {
  static constinit EngineTypeHandle handle("list element");
  return handle.get();
}
const TypeRecord* Types_link() {
  static constinit EngineTypeHandle handle("LinkValue");
  return handle.get();
}

// ---- checks -------------------------------------------------------------------

bool Entry_IsHeld(Entry* entry, int holders) {
  return entry && (entry->container() != nullptr || entry->refCount > holders);
}

void Lists_CheckElement(ExecutionContext* context, Entry* entry) {
  Thing* v = entry ? entry->value() : nullptr;
  const bool isValue = v && Types_thingValue() && v->isA(Types_thingValue());
  // Thing values pass even when held elsewhere, because Lists_Make can copy them.
  if (!entry || isValue || !Entry_IsHeld(entry, 1)) return;
  const std::int16_t id = EngineIds_of(kCoreGroupName, "notAList");
  Errors_ScriptError(id ? Names_NameOfId(id) : "Must specify 'a copy of' or 'a link to'",
                     context ? context->player() : nullptr);
}

RefObject* Lists_ReadData(DataBlock*) { return new ListValue(); }

RefObject* Links_ReadData(DataBlock*) { Errors_Fatal("Links can't be stored in .dat files"); }

// ---- natives ------------------------------------------------------------------

std::uint8_t Links_New(ExecutionContext* context) {
  Entry* top = ValueStack_At(0);
  if (!top || !top->value()) {
    ValueStack_CheckedOperand(-1, nullptr);
    return 0;
  }
  RefPtr<Thing> link(new LinkValue(top->value()));
  return ValueStack_ReplaceTopNamed(context, link.get());
}

std::uint8_t Lists_New(ExecutionContext* context) {
  RefPtr<Thing> list(new ListValue());
  return ValueStack_PushNamed(context, list.get());
}

namespace {

std::uint8_t MakeElement(ExecutionContext* context, ListElement* before) {
  Entry* top = ValueStack_At(0);
  if (!top) {
    ValueStack_CheckedOperand(-1, nullptr);
    return 0;
  }
  // Must come before the marker is made: the check allows for one reference, the stack's, and the
  // marker's own would raise a lone entry's count from 1 to 2 and make it look held.
  Lists_CheckElement(context, top);
  const auto nameId = std::int16_t(context->reader().readWord());
  RefPtr<Thing> marker(new ListElement(nameId, top, before));
  return ValueStack_ReplaceTop(marker.get());
}

}  // namespace

std::uint8_t Lists_Element(ExecutionContext* context) { return MakeElement(context, nullptr); }

std::uint8_t Lists_ElementAfter(ExecutionContext* context) {
  // the element on top, the chain of the elements before it under it
  Entry* below = ValueStack_At(1);
  auto* before = below ? dynamic_cast<ListElement*>(below->value()) : nullptr;
  if (!before) {
    ValueStack_CheckedOperand(-1, Types_listElement());
    return 0;
  }
  // The drop may release the stack's last reference to the chain, so it is kept here until the new
  // marker holds it.
  RefPtr<ListElement> keep(before);
  ValueStack_SwapTop();
  ValueStack_Drop();
  return MakeElement(context, keep.get());
}

std::uint8_t Lists_Make(ExecutionContext*) {
  Entry* top = ValueStack_At(0);
  auto* last = top ? dynamic_cast<ListElement*>(top->value()) : nullptr;
  if (!last) {
    ValueStack_CheckedOperand(-1, Types_listElement());
    return 0;
  }
  RefPtr<ListElement> chain(last);
  RefPtr<ListValue> list(new ListValue());
  // the chain runs backward: prepending each puts them in order
  for (ListElement* m = last; m; m = m->before()) {
    // For a literal a, b, c the walk meets c, then b, then a, and the list grows from c to b c to
    // a b c.
    Entry* e = m->entry();
    Thing* v = e ? e->value() : nullptr;
    // the marker holds one reference; a second holder means the value is
    // somewhere else too
    if (Entry_IsHeld(e, 1) || (v && v->owner() != e)) {
      if (!v || !Types_thingValue() || !v->isA(Types_thingValue())) {
        Engine_setCurrentMessage("Must specify 'a copy of' or 'a link to'");
        return 0;
      }
      // The entry is in use elsewhere, so it keeps its name and place, and the list gets a new
      // entry around a copy.
      RefPtr<Thing> copied(v->copy());
      RefPtr<Entry> added(new Entry(copied.get(), m->nameId()));
      list->prependEntry(added.get());
    } else {
      // Only the marker holds this entry, so it can be renamed and moved in without copying its
      // value.
      e->setName(m->nameId());
      list->prependEntry(e);
    }
  }
  return ValueStack_ReplaceTop(list.get());
}
