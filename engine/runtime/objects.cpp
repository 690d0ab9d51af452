/*
 * Implements the containment tree: a thing holds a list of entries, an entry holds at most one
 * value, and the value's owner points back to its entry. Forward links and links to values are
 * counted; those to the previous entry, the container and the owner are plain and must be cleared
 * or redirected when an entry leaves. The entry's handler decides what may be done with it:
 * unattached, in a thing's list, or a built-in property. Changes travel upward through
 * NotifyUpward while the watched flags report a listener above, so code that moves an entry must
 * recompute its flag.
 */
#include "engine/runtime/objects.h"

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "engine/foundation/errors.h"
#include "engine/foundation/mempool.h"
#include "engine/runtime/categories.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/names.h"
#include "engine/runtime/numbervalue.h"
#include "engine/runtime/startup.h"
#include "engine/runtime/sysobject.h"

namespace {

// The pool hands out raw memory and no constructor runs, so the three fields must be set here.
StateValue* NewStateValue(StateValue* next, std::int16_t nameId, std::int16_t value) {
  auto* s = static_cast<StateValue*>(MemPool::allocTagged(sizeof(StateValue), MemPool::kUntagged, 1));
  s->next = next;
  s->nameId = nameId;
  s->value = value;
  return s;
}

void FreeStateValues(StateValue* s) {
  while (s) {
    StateValue* next = s->next;
    MemPool::free(s, sizeof(StateValue));
    s = next;
  }
}

// Every new entry, and an entry on the value stack.
class UnattachedHandler final : public EntryHandler {
 public:
  void unlink(Entry*) override {}
  bool addAfter(Entry*, Entry*) override {
    Engine_setCurrentMessage("AUANL1: Can't add after an unattached entry");
    return false;
  }
  bool addBefore(Entry*, Entry*) override {
    Engine_setCurrentMessage("AUBNL2: Can't add before an unattached entry");
    return false;
  }
};

}  // namespace

namespace {
// Tells the entry's handler (unless it already heard, `tellFirst` false) and
// then every enclosing watching handler that a value changed.
void NotifyUpward(Entry* entry, Thing* value, Thing* newValue, bool tellFirst);
}  // namespace

// Name 0 with type 0 matches any entry. Otherwise one fitting criterion is enough: with both
// given, an entry of that name counts whatever its type.
bool EntryMatches(Entry* e, std::int16_t nameId, std::int16_t typeNumber) {
  if (nameId == 0 && typeNumber == 0) return true;
  if (nameId != 0 && e->nameId() == nameId) return true;
  return typeNumber != 0 && e->value() && e->value()->type() &&
         TypeRecord_IsATypeNumber(e->value()->type(), typeNumber);
}

// The entries of a thing: a list linked forward by counted links.
class ThingListHandler final : public EntryHandler {
 public:
  Entry* nextEntry(Entry* e) override { return e->next_.get(); }
  Entry* previousEntry(Entry* e) override { return e->previous_; }
  bool watchesChanges(Entry*) override { return true; }
  // Taking B out of A, B, C points C back to A and A on to C; for the first entry the container's
  // head moves instead. The container field stays set, and Entry::detach clears it afterwards.
  void unlink(Entry* e) override {
    Thing* c = e->container_;
    if (c) c->listsChanged();
    RefPtr<Entry> keep(e);
    if (e->next_) e->next_->previous_ = e->previous_;
    if (e->previous_) {
      e->previous_->next_ = e->next_.get();
    } else if (c) {
      c->entries_ = e->next_.get();
    }
    e->next_.release();
    e->previous_ = nullptr;
  }
  bool addAfter(Entry* e, Entry* added) override {
    if (e->container_) e->container_->listsChanged();
    RefPtr<Entry> keep(added);
    // added takes over the rest of the list before e's link is replaced; in the other order the
    // rest could lose its last holder. added must not be in a list already, since its old links
    // are overwritten, not unhooked.
    added->next_ = e->next_.get();
    if (e->next_) e->next_->previous_ = added;
    added->previous_ = e;
    e->next_ = added;
    added->container_ = e->container_;
    added->handler_ = this;
    return true;
  }
  bool addBefore(Entry* e, Entry* added) override {
    if (e->container_) e->container_->listsChanged();
    RefPtr<Entry> keep(added);
    added->previous_ = e->previous_;
    // Counts e before the link that held it is redirected to added.
    added->next_ = e;
    if (e->previous_) {
      e->previous_->next_ = added;
    } else if (e->container_) {
      e->container_->entries_ = added;
    }
    e->previous_ = added;
    added->container_ = e->container_;
    added->handler_ = this;
    return true;
  }
};

// A built-in property of an object: a named entry that is not in a list;
// its routine decides about changes.
class BuiltinHandler final : public EntryHandler {
 public:
  bool watchesChanges(Entry*) override { return true; }
  void unlink(Entry*) override {}
  void valueChanged(Entry* e, Thing*, Thing* newValue) override {
    if (e->routine_) e->routine_(e->container_, e->nameId_, newValue);
  }
  bool addAfter(Entry*, Entry*) override {
    Engine_setCurrentMessage("AINL7: Can't add after a non-list entry");
    return false;
  }
  bool addBefore(Entry*, Entry*) override {
    Engine_setCurrentMessage("AINL8: Can't add before a non-list entry");
    return false;
  }
  bool replaceValue(Entry* e, Thing* old) override {
    // Without a routine, or with the empty one, nothing would take the new value over, so
    // replacing is refused. Changes inside the value still pass without a message.
    if (e->routine_ == &Builtins_EmptyRoutine || !e->routine_) {
      Engine_setCurrentMessage("May not replace this property");
      return false;
    }
    // The entry already holds the new value at this point. The routine has no result: it refuses
    // by setting the current message, which is all that Builtins_ConstantRoutine does.
    e->routine_(e->container_, e->nameId_, e->value_.get());
    (void)old;
    return Engine_currentMessage == nullptr;
  }
  bool detach(Entry*) override {
    Engine_setCurrentMessage("AINL9: Can't detach a non-list entry");
    return false;
  }
};

namespace {
// Made before any code runs: every new entry asks for it, so no guard.
constinit UnattachedHandler g_unattachedHandler;
}  // namespace

EntryHandler* EntryHandler_unattached() { return &g_unattachedHandler; }
EntryHandler* EntryHandler_thingList() {
  static ThingListHandler h;
  return &h;
}
EntryHandler* EntryHandler_builtin() {
  static BuiltinHandler h;
  return &h;
}

void EntryHandler::unlink(Entry*) {}

void Builtins_ConstantRoutine(RefObject*, std::int16_t, RefObject*) {
  Engine_setCurrentMessage("Constant value, can't be changed");
}
void Builtins_EmptyRoutine(RefObject*, std::int16_t, RefObject*) {}

// ---- Thing -----------------------------------------------------------------

Thing::Thing(const Thing& other) : RefObject(other), type_(other.type_) {
  StateValue** tail = &states_;
  for (const StateValue* s = other.states_; s; s = s->next) {
    *tail = NewStateValue(nullptr, s->nameId, s->value);
    tail = &(*tail)->next;
  }
  // Entries are copied deeply, through the copy() of their values. Built-in properties are left
  // out; the identity, for one, comes from the original's address.
  appendEntriesOf(const_cast<Thing*>(&other));
}

void Thing::releaseContents() {
  listsChanged();
  // unlink the entries front to back without recursion through the links
  RefPtr<Entry> e = std::move(entries_);
  while (e) {
    // Taking the link out first means that dropping this entry frees one entry and not a whole
    // chain by recursion. An entry that someone else still holds loses its pointers to this thing
    // and to its neighbours.
    RefPtr<Entry> next = std::move(e->next_);
    if (next) next->previous_ = nullptr;
    e->container_ = nullptr;
    e = std::move(next);
  }
  RefPtr<Entry> b = std::move(builtins_);
  while (b) {
    RefPtr<Entry> next = std::move(b->next_);
    b->container_ = nullptr;
    b = std::move(next);
  }
  FreeStateValues(states_);
  states_ = nullptr;
}

const char* Thing::className() const {
  if (!type_ || type_->nameId() >= 0) return "thing";
  return Names_NameOfId(type_->nameId());
}

bool Thing::equals(Thing* other) { return other == this; }

// Walks to the last entry, so the cost grows with the list. No notice is sent; Entry_InsertAfter
// is the call that tells the levels above.
void Thing::appendEntry(Entry* entry) {
  if (!entries_) {
    listsChanged();
    RefPtr<Entry> keep(entry);
    entries_ = entry;
    entry->previous_ = nullptr;
    entry->next_.release();
    entry->container_ = this;
    entry->handler_ = EntryHandler_thingList();
    entry->recomputeWatch();
    return;
  }
  Entry* last = entries_.get();
  while (last->next_) last = last->next_.get();
  EntryHandler_thingList()->addAfter(last, entry);
  entry->recomputeWatch();
}

void Thing::prependEntry(Entry* entry) {
  if (!entries_) {
    appendEntry(entry);
    return;
  }
  EntryHandler_thingList()->addBefore(entries_.get(), entry);
  entry->recomputeWatch();
}

// Names are kept, and an entry without a value stays empty. The source is walked while this list
// grows, so other must be a different thing.
void Thing::appendEntriesOf(Thing* other) {
  for (Entry* e = other->entries_.get(); e; e = e->next_.get()) {
    Thing* v = e->value();
    RefPtr<Thing> copied(v ? v->copy() : nullptr);
    RefPtr<Entry> added(new Entry(copied.get(), e->nameId()));
    appendEntry(added.get());
  }
}

Entry* Thing::findEntry(int count, std::int16_t nameId, std::int16_t typeNumber) {
  if (!entries_) return nullptr;
  // With names 5, 7, 5, count 2 for name 5 finds the third entry and so does -1, while -2 finds
  // the first. Count 0 gives the first entry whatever its name.
  if (count >= 0) return EntryHandler_FindRelative(entries_.get(), count, nameId, typeNumber);
  // from the end: the last entry is the first candidate
  Entry* last = entries_.get();
  while (last->next_) last = last->next_.get();
  for (Entry* e = last; e; e = e->previous_)
    if (EntryMatches(e, nameId, typeNumber) && ++count == 0) return e;
  return nullptr;
}

Entry* Thing::findNamedEntry(std::int16_t nameId) {
  for (Entry* e = entries_.get(); e; e = e->next_.get())
    if (e->nameId() == nameId) return e;
  return nullptr;
}

int Thing::countEntries(std::int16_t nameId, std::int16_t typeNumber) {
  int n = 0;
  for (Entry* e = entries_.get(); e; e = e->next_.get())
    if (EntryMatches(e, nameId, typeNumber)) ++n;
  return n;
}

void Thing::removeAllEntries() {
  while (entries_) {
    // A successful detach moves the head on. A refusal must end the loop, since the head would
    // stay the same.
    if (!entries_->detach()) return;
  }
}

Entry* Thing::getMember(std::int16_t nameId, std::int16_t typeNumber) {
  // Built-in properties go before entries, so they hide an entry of the same name. The type number
  // matters for entries alone.
  if (Entry* e = lookupProperty(nameId)) return e;
  return findEntry(1, nameId, typeNumber);
}

Entry* Thing::lookupMember(std::int16_t nameId, std::int16_t typeNumber) {
  return getMember(nameId, typeNumber);
}

// Modes 0 and 1 store the state as false or true, 2 forgets it, and 3 reads it, answering 2 when
// nothing is stored. A state stored as 0 is thus different from a forgotten one. Other modes
// answer -1.
int Thing::stateValueMode(int mode, std::int16_t nameId) {
  // link is the address of the pointer to the record, so the first record is removed in the same
  // way as one further down.
  StateValue** link = &states_;
  while (*link && (*link)->nameId != nameId) link = &(*link)->next;
  switch (mode) {
    case 0:
    case 1:
      if (*link) {
        (*link)->value = std::int16_t(mode);
      } else {
        states_ = NewStateValue(states_, nameId, std::int16_t(mode));
      }
      return mode;
    case 2:
      if (*link) {
        StateValue* gone = *link;
        *link = gone->next;
        MemPool::free(gone, sizeof(StateValue));
      }
      return 2;
    case 3:
      return *link ? (*link)->value : 2;
    default:
      return -1;
  }
}

Entry* Thing::getBuiltinProperty(std::int16_t nameId) {
  switch (nameId) {
    case kIdentityNameId: {
      // made once: later reads find the property
      const auto identity = std::int32_t(reinterpret_cast<std::uintptr_t>(this) & 0x7FFFFFFF);
      // The identity is the low 31 bits of the address and so not negative: an address ending in
      // 80000010 hexadecimal gives 16.
      RefPtr<Thing> n(new NumberValue(identity));
      Builtins_AddProperty(nameId, n.get(), this, &Builtins_ConstantRoutine);
      return builtins_.get();
    }
    case kContainerNameId: {
      Thing* container = owner_ ? owner_->container() : nullptr;
      if (container) return Entry_Of(container);
      return System_nullEntry();
    }
    case kCategoryNameId: {
      // made once, like the identity
      RefPtr<Thing> category(Categories_OfThing(this));
      if (!category) return nullptr;
      Builtins_AddProperty(nameId, category.get(), this, &Builtins_ConstantRoutine);
      return builtins_.get();
    }
    default:
      return nullptr;
  }
}

Entry* Thing::lookupProperty(std::int16_t nameId) {
  for (Entry* e = builtins_.get(); e; e = e->next_.get()) {
    if (e->nameId() != nameId) continue;
    // a property that reads the object's state now, not as it was
    if (e->readFresh()) {
      if (Entry* fresh = getBuiltinProperty(nameId)) return fresh;
    }
    return e;
  }
  return getBuiltinProperty(nameId);
}

void Thing::describe(std::ostream& out, int indent) {
  out << className();
  describeBody(out, indent);
}

void Thing::describeBody(std::ostream& out, int indent) {
  if (!entries_) {
    out << " ";
    return;
  }
  out << "{\n";
  describeEntries(out, indent + 4);
  Describe_Indent(out, indent);
  out << "} ";
}

void Thing::describeEntries(std::ostream& out, int indent) {
  for (Entry* e = entries_.get(); e; e = e->next_.get()) {
    Describe_Indent(out, indent);
    if (e->nameId() != 0) out << Names_NameOfId(e->nameId()) << ": ";
    Describe_Value(e->value(), out, indent);
    out << "\n";
  }
  for (StateValue* s = states_; s; s = s->next) {
    Describe_Indent(out, indent);
    out << (s->value ? "is " : "isn't ") << Names_NameOfId(s->nameId) << "\n";
  }
}

Thing* Thing::copy() { return new Thing(*this); }

Thing* Thing::checkType(Thing* object, const TypeRecord* type) {
  // A null object fails like one of the wrong type, so a caller can pass null just to set the
  // message, as SetShortNumber does.
  if (object && object->isA(type)) return object;
  std::string text = "must be a ";
  if (type && type->nameId() < 0) text += Names_NameOfId(type->nameId());
  Engine_setCurrentMessage(text);
  return nullptr;
}

Thing* Item::copy() { return new Item(*this); }

bool ThingValue::equals(Thing* other) {
  // Things are equal by identity, values by type and content. The type must be the very same one,
  // so a short number 3 does not equal a plain 3 here.
  return other == this || (other && other->type() == type_ && sameValue(other));
}
bool ThingValue::sameValue(Thing*) { return true; }
Thing* ThingValue::copy() { return new ThingValue(*this); }

// ---- Entry -----------------------------------------------------------------

Entry::Entry(Thing* value, std::int16_t nameId)
    : handler_(EntryHandler_unattached()), value_(value), nameId_(nameId) {
  // The entry becomes the owner even if the value had one, so pass a value that no other entry
  // owns; showValue is the way for a value kept elsewhere.
  if (value) value->owner_ = this;
}

void Entry::releaseChain() {
  // a chain of entries is released one by one, not by recursion
  RefPtr<Entry> next = std::move(next_);
  // A count of 1 means that this walk is the sole holder. It stops at an entry held by someone
  // else, which keeps its own followers.
  while (next && next->refCount == 1) {
    RefPtr<Entry> after = std::move(next->next_);
    next->previous_ = nullptr;
    next = std::move(after);
  }
}

void Entry::setValueRaw(Thing* value) {
  // A shown value may belong to another entry, and that owner must stay. The test comes before the
  // assignment, which may free the old value.
  if (value_ && value_->owner_ == this) value_->owner_ = nullptr;
  value_ = value;
  if (value) value->owner_ = this;
}

void Entry::showValue(Thing* value) {
  if (value_ && value_->owner_ == this) value_->owner_ = nullptr;
  value_ = value;
  if (value && !value->owner_) value->owner_ = this;
}

void Entry::attach(Thing* container, EntryHandler* handler) {
  if (container_) container_->listsChanged();
  if (container) container->listsChanged();
  container_ = container;
  handler_ = handler;
  recomputeWatch();
}

bool Entry::detach() {
  // the handler may drop the place's own hold on the entry
  RefPtr<Entry> keep(this);
  if (!handler_->detach(this)) return false;
  Thing* old = container_;
  // unlink still needs the container and the previous link, so both are cleared after it.
  handler_->unlink(this);
  handler_ = EntryHandler_unattached();
  nameId_ = 0;
  if (old) old->listsChanged();
  container_ = nullptr;
  previous_ = nullptr;
  next_.release();
  recomputeWatch();
  // The container is still the same object, changed in place, so it is passed as both the old and
  // the new value.
  if (old && old->owner()) Entry_NotifyChanged(old->owner(), old, old);
  return true;
}

void Entry::recomputeWatch() {
  const bool was = watched_;
  handlerWatches_ = handler_->watchesChanges(this);
  Entry* up = container_ ? container_->owner() : nullptr;
  // True when the entry around the container listens or is itself watched. NotifyUpward stops
  // where this is false, so a stale flag would lose notices.
  watched_ = up && (up->watched_ || up->handlerWatches_);
  if (was != watched_ && value_ && value_->carriesWatchDown()) {
    for (Entry* e = value_->firstEntry(); e; e = e->next_.get()) e->recomputeWatch();
  }
}

bool Entry_InsertAfter(Entry* entry, Entry* added) {
  if (!entry->handler()->addAfter(entry, added)) return false;
  added->recomputeWatch();
  if (Thing* c = entry->container(); c && c->owner()) Entry_NotifyChanged(c->owner(), c, c);
  return true;
}

bool Entry_InsertBefore(Entry* entry, Entry* added) {
  if (!entry->handler()->addBefore(entry, added)) return false;
  added->recomputeWatch();
  if (Thing* c = entry->container(); c && c->owner()) Entry_NotifyChanged(c->owner(), c, c);
  return true;
}

void Entry_SwapValues(Entry* a, Entry* b) {
  // These hold both values while the entries are overwritten. Names, places and handlers stay
  // where they are.
  RefPtr<Thing> va = a->value_, vb = b->value_;
  a->value_ = vb;
  b->value_ = va;
  if (vb) vb->owner_ = a;
  if (va) va->owner_ = b;
  a->handler_->replaceValue(a, va.get());
  b->handler_->replaceValue(b, vb.get());
  // each handler heard of its replacement: the notices start one level up
  NotifyUpward(a, va.get(), vb.get(), false);
  NotifyUpward(b, vb.get(), va.get(), false);
}

// Stores a value under the ownership rules. A thing kept in a container is refused, a free thing
// moves over from its own entry, and a value that has an owner is copied, so assigning a number
// does not share it. The new value is in place before the handler is asked and is taken out again
// if it refuses.
bool Entry_Assign(Entry* entry, Thing* value) {
  if (value && entry->value() == value) return true;
  RefPtr<Thing> v(value);
  const bool isValue = value && Types_thingValue() && value->isA(Types_thingValue());
  if (value && value->owner() && !isValue) {
    if (value->owner()->container()) {
      Engine_setCurrentMessage("SE3: Must specify 'a copy of' or 'a link to'");
      return false;
    }
    // a free object: it leaves its own entry, which must be held by nothing
    // else
    if (value->owner()->refCount > 1) {
      Engine_setCurrentMessage("SE4: Must specify 'a copy of' or 'a link to'");
      return false;
    }
    value->owner()->setValueRaw(nullptr);
  } else if (value && value->owner() && isValue) {
    v = value->copy();
  }
  RefPtr<Thing> old = entry->value_;
  entry->setValueRaw(v.get());
  entry->recomputeWatch();
  if (!entry->handler()->replaceValue(entry, old.get())) {
    // the old value back, still owned by whichever entry owned it
    entry->showValue(old.get());
    return false;
  }
  // the handler heard of the replacement (a property's routine ran once)
  NotifyUpward(entry, old.get(), v.get(), false);
  return true;
}

void Entry_NotifyChanged(Entry* entry, Thing* value, Thing* newValue) {
  NotifyUpward(entry, value, newValue, true);
}

namespace {

void NotifyUpward(Entry* entry, Thing* value, Thing* newValue, bool tellFirst) {
  // Each step goes one container up. Containment can come back on itself
  // (a thing held in its own entries, directly or further down): the walk
  // ends at the first entry it has already told, so each is told once.
  constexpr std::size_t kNear = 16;
  Entry* near[kNear];
  std::vector<Entry*> far;
  std::size_t steps = 0;
  for (Entry* e = entry; e; e = e->container() ? e->container()->owner() : nullptr) {
    // The first 16 levels are remembered in a plain array, which needs no allocation, and deeper
    // ones in the vector. Both are searched, so that a loop closing at either depth ends the walk.
    if (std::find(near, near + std::min(steps, kNear), e) != near + std::min(steps, kNear)) break;
    if (steps >= kNear) {
      if (std::find(far.begin(), far.end(), e) != far.end()) break;
      far.push_back(e);
    } else {
      near[steps] = e;
    }
    ++steps;
    // the entry itself hears of the old and new values; every level above
    // it hears that its own value changed in place
    if (e != entry) {
      if (e->handler()->watchesChanges(e)) e->handler()->valueChanged(e, e->value(), e->value());
    } else if (tellFirst && e->handler()->watchesChanges(e)) {
      e->handler()->valueChanged(e, value, newValue);
    }
    // No handler further up listens. The test comes after the telling because the flag does not
    // cover this entry's own handler.
    if (!e->watched()) break;
  }
}

}  // namespace

Entry* EntryHandler_FindRelative(Entry* start, int count, std::int16_t nameId, std::int16_t typeNumber) {
  if (!start) return nullptr;
  if (count == 0) return start;
  return start->handler()->findRelative(start, count, nameId, typeNumber);
}

Entry* EntryHandler::findRelative(Entry* start, int count, std::int16_t nameId, std::int16_t typeNumber) {
  EntryHandler* h = this;
  auto matches = [&](Entry* e) { return EntryMatches(e, nameId, typeNumber); };
  if (count > 0) {
    // Going forward the start is the first candidate; going back it is left out. With A, B and C
    // all matching and B as the start, 1 gives B, 2 gives C and -1 gives A.
    for (Entry* e = start; e; e = h->nextEntry(e))
      if (matches(e) && --count == 0) return e;
    return nullptr;
  }
  for (Entry* e = h->previousEntry(start); e; e = h->previousEntry(e))
    if (matches(e) && ++count == 0) return e;
  return nullptr;
}

void Builtins_AddProperty(std::int16_t nameId, Thing* value, Thing* owner, BuiltinRoutine routine) {
  owner->listsChanged();
  RefPtr<Entry> e(new Entry(value, nameId));
  e->routine_ = routine;
  e->next_ = owner->builtins_.get();
  owner->builtins_ = e.get();
  e->attach(owner, EntryHandler_builtin());
}

// Tells whether someone beyond the known holders still uses an entry or what it owns. It looks at
// the entry, its value and the value's built-in properties, then asks the value through
// liveEntryHeld.
bool Entry_HeldElsewhere(Entry* e, std::int32_t holders, int depth) {
  if (e->refCount > holders) return true;
  Thing* v = e->value();
  // a value shown from where it is kept is held there, not through the entry
  if (!v || v->owner() != e) return false;
  // The one expected link to the value is the entry's. At depth 8 the answer is yes without
  // looking further: a needless yes keeps an unused reading, while a wrong no would cut one in use
  // off from its owner.
  if (v->refCount > 1 || depth >= 8) return true;
  for (Entry* b = v->builtins(); b; b = b->next())
    if (Entry_HeldElsewhere(b, 1, depth + 1)) return true;
  return v->liveEntryHeld(depth + 1);
}

// Drops unused readings first, or repeated reads would make the list grow: reading a property
// three times and keeping none leaves one entry. A reading that is held stays linked and can still
// write through. The result is a plain pointer, so hold it before the next reading of that name.
Entry* Builtins_AddReading(std::int16_t nameId, Thing* value, Thing* owner, BuiltinRoutine routine,
                           bool show) {
  // the earlier readings that only the list still holds
  RefPtr<Entry>* link = &owner->builtins_;
  while (*link) {
    Entry* e = link->get();
    if (e->readFresh_ && e->nameId_ == nameId && !Entry_HeldElsewhere(e, 1, 0)) {
      // The list closes over the dropped entry, whose own next link is then cleared so that
      // freeing it leaves the followers alone.
      RefPtr<Entry> gone = std::move(*link);
      *link = gone->next_.get();
      gone->next_.release();
      gone->container_ = nullptr;
      continue;
    }
    link = &e->next_;
  }
  owner->listsChanged();
  // Made empty, because the constructor would make this entry the owner even of a value kept
  // elsewhere.
  RefPtr<Entry> e(new Entry(nullptr, nameId));
  if (show) {
    e->showValue(value);
  } else {
    e->setValueRaw(value);
  }
  e->routine_ = routine;
  e->readFresh_ = true;
  e->next_ = owner->builtins_.get();
  owner->builtins_ = e.get();
  e->attach(owner, EntryHandler_builtin());
  return e.get();
}

// Uses the mode codes of stateValueMode for a state kept as a bool. A bool cannot be unset, so
// forgetting answers -1, a result that ChangeState takes as a failure.
int StateValue_ApplyToFlag(int mode, bool* flag) {
  switch (mode) {
    case 0:
    case 1:
      *flag = mode == 1;
      return mode;
    case 2:
      return -1;
    case 3:
      return *flag ? 1 : 0;
    default:
      return -1;
  }
}

void Describe_Indent(std::ostream& out, int n) {
  for (int i = 0; i < n; ++i) out << ' ';
}

namespace {
// The things whose descriptions are being written, outermost first.
std::vector<const Thing*>& Describing() {
  static std::vector<const Thing*> path;
  return path;
}
constexpr std::size_t kDescribeDepth = 200;
}  // namespace

void Describe_Value(Thing* value, std::ostream& out, int indent) {
  if (!value) return;
  std::vector<const Thing*>& path = Describing();
  // A thing already on the path contains itself, and writing it again would not end. Finished
  // values have left the path, so one met twice side by side is written both times; the depth
  // limit bounds the recursion.
  if (path.size() >= kDescribeDepth || std::find(path.begin(), path.end(), value) != path.end()) {
    out << value->className() << " { ... } ";
    return;
  }
  path.push_back(value);
  struct Pop {
    std::vector<const Thing*>& path;
    // Runs when describe returns or throws, so the path matches the calls still open.
    ~Pop() { path.pop_back(); }
  } pop{path};
  value->describe(out, indent);
}

const TypeRecord* Types_thing() {
  static constinit EngineTypeHandle handle("Thing");
  return handle.get();
}
const TypeRecord* Types_thingValue() {
  static constinit EngineTypeHandle handle("ThingValue");
  return handle.get();
}
const TypeRecord* Types_item() {
  static constinit EngineTypeHandle handle("Item");
  return handle.get();
}

// ---- natives of the thing group ----------------------------------------------

namespace {

std::uint8_t ChangeState(ExecutionContext* c, int mode, const char* failure) {
  const auto nameId = std::int16_t(c->reader().readWord());
  Thing* thing = ValueStack_Operand<Thing>(0, Types_thing());
  if (!thing) return 0;
  const int r = thing->stateValueMode(mode, nameId);
  if (r < 0 || (mode == 2 && r != 2)) {
    Engine_setCurrentMessage(failure);
    return 0;
  }
  // The notice goes out even if the state already had this value. A thing without an owner is in
  // no entry, so there is nobody to tell.
  if (thing->owner()) Entry_NotifyChanged(thing->owner(), thing, thing);
  return c->returnTop();
}

}  // namespace

std::uint8_t Things_SetState(ExecutionContext* c) { return ChangeState(c, 1, "Error setting state value"); }
std::uint8_t Things_ClearState(ExecutionContext* c) { return ChangeState(c, 0, "Error setting state value"); }
std::uint8_t Things_ForgetState(ExecutionContext* c) {
  return ChangeState(c, 2, "Error forgetting state value");
}
std::uint8_t Things_Nothing(ExecutionContext* c) { return c->returnNothing(); }

std::uint8_t ThingValues_New(ExecutionContext* c) {
  RefPtr<Thing> v(new ThingValue(Types_thingValue()));
  return ValueStack_PushNamed(c, v.get());
}
