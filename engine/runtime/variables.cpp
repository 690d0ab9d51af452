/*
 * Lets scripts find, make, move, compare and describe the entries that hold their values. A native
 * takes operands from the value stack, some also read a name, type or category from the code
 * stream, and it leaves its answer on the stack or hands it back through the context. Failures are
 * reported through the current message, usually with a return of 0, but 0 is also returned after
 * some successes. Two rules run through the code that places values: a thing must never end up
 * inside itself, and a value already held elsewhere is copied or refused, not shared.
 * Items_PrepareValue and ContainsItself carry those rules.
 */
#include "engine/runtime/variables.h"

#include <sstream>
#include <string>

#include "engine/foundation/diag.h"
#include "engine/foundation/errors.h"
#include "engine/foundation/logs.h"
#include "engine/runtime/blocks.h"
#include "engine/runtime/categories.h"
#include "engine/runtime/conditions.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/numbervalue.h"
#include "engine/runtime/sysobject.h"
#include "engine/runtime/whenhandlers.h"

namespace {

// Optional replacement for the way the current 'In' object is found. While it is null,
// Items_InObject asks InBlock_innermostObject.
InObjectFinder g_inObjectFinder = nullptr;

// Tells plain values, which may be copied silently, from other things, which may not. Null is not
// a thing value, and nothing is one while the type record is missing.
bool IsThingValue(Thing* v) { return v && Types_thingValue() && v->isA(Types_thingValue()); }

// Whether `value` is `container` or one of the things that contain it.
bool ContainsItself(Thing* value, Thing* container) {
  // An empty value can be put anywhere.
  if (!value) return false;
  // each step goes one container up; a deeper chain than this is a fault
  int steps = 0;
  // Climbs from the container through its owner entry to the next container, until an ownerless
  // thing or a loose entry ends the chain. Putting a box into a drawer that lies in that box
  // climbs from drawer to box and answers true. The step limit keeps a circular chain from looping
  // for ever.
  for (Thing* t = container; t && steps < 1000000; ++steps) {
    // The container itself is tested first, so putting a thing directly into itself is caught too.
    if (t == value) return true;
    Entry* owner = t->owner();
    t = owner ? owner->container() : nullptr;
  }
  return false;
}

// The entry that holds the system object keeps it: scripts name the system
// object through it.
bool Fixed(Entry* e) { return e && e == System_entry(); }

void NoSuchVariable() { Engine_setCurrentMessage("No such variable"); }
void NoValueForIt() { Engine_setCurrentMessage("The previous command left no value for 'it'"); }

// The search itself: answers the match or null, and whether the ordinal was
// below 1.
Entry* FindQuiet(CategoryValue* cat, Thing* container, bool viaLookup, bool* badOrdinal) {
  *badOrdinal = false;
  // Missing arguments count as an ordinary miss, with badOrdinal left false.
  if (!cat || !container) return nullptr;
  Entry* first = viaLookup ? container->lookupMember(cat->nameId(), cat->typeNumber())
                           : container->getMember(cat->nameId(), cat->typeNumber());
  if (!first) return nullptr;
  // The ordinal is checked only once a first match exists, so ordinal 0 for a name that isn't
  // there is a plain miss and not an index error.
  if (cat->ordinal() <= 0) {
    *badOrdinal = true;
    return nullptr;
  }
  // The relative search counts its starting entry as 1, so ordinal 3 from the first match means
  // two matches further on.
  if (cat->ordinal() == 1) return first;
  return EntryHandler_FindRelative(first, cat->ordinal(), cat->nameId(), cat->typeNumber());
}

// The reporting form of FindQuiet. A null answer comes with a message set, so callers can simply
// return 0. The context may be null; the script error then has no player.
Entry* Find(CategoryValue* cat, ExecutionContext* context, Thing* container, bool viaLookup) {
  bool badOrdinal = false;
  Entry* e = FindQuiet(cat, container, viaLookup, &badOrdinal);
  if (badOrdinal)
    Errors_ScriptError("INBV7: Index value must be at least 1", context ? context->player() : nullptr);
  if (!e) NoSuchVariable();
  return e;
}

// Makes a named entry of the context, refusing a name it already has.
RefPtr<Entry> MakeNamed(ExecutionContext* c, std::int16_t nameId) {
  // Name 0 means unnamed, so any number of unnamed entries may be made; only a real name has to be
  // unique in the context.
  if (nameId != 0 && c->getMember(nameId, 0)) {
    Engine_setCurrentMessage("Can't make; name already exists");
    return RefPtr<Entry>();
  }
  // The entry isn't in the context yet. The caller appends it, and if it gives up first, the
  // reference frees the entry.
  return RefPtr<Entry>(new Entry(nullptr, nameId));
}

// The new named entry of the context holding the value, or null (message
// set).
RefPtr<Entry> MakeHolding(ExecutionContext* c, std::int16_t nameId, Thing* value) {
  // The checks and the assignment come before the entry joins the context, so a failure at any of
  // them leaves the context as it was.
  RefPtr<Entry> e = MakeNamed(c, nameId);
  if (!e) return e;
  if (!IsThingValue(value) && ContainsItself(value, c)) {
    Engine_setCurrentMessage("Can't put a thing inside itself");
    return RefPtr<Entry>();
  }
  // A null value is allowed and makes an empty entry.
  if (value && !Entry_Assign(e.get(), value)) return RefPtr<Entry>();
  c->appendEntry(e.get());
  // The watch state is worked out last, when the entry has both its value and its place.
  Items_Rewatch(e.get());
  return e;
}

// Serves all four existence tests. It searches with FindQuiet because a miss is an answer here,
// not an error; an ordinal below 1 also counts as not found. It returns 0 on success as well as on
// failure.
std::uint8_t Exists(ExecutionContext* c, bool negate, bool inPopped) {
  RefPtr<CategoryValue> cat = Code_ReadCategoryOperand(c);
  if (!cat) return 0;
  RefPtr<Thing> container;
  if (inPopped) {
    // Checks that there is a container before anything is popped.
    if (!ValueStack_Operand<Thing>(0, nullptr)) return 0;
    container = ValueStack_PopObject();
  } else {
    // Without a popped container the search starts at the running context itself.
    container = c;
  }
  bool badOrdinal = false;
  RefPtr<Entry> found(FindQuiet(cat.get(), container.get(), true, &badOrdinal));
  // The inequality flips the answer when negate is set: found and negated gives true != true,
  // which is false.
  RefPtr<Thing> answer(new ConditionValue((found.get() != nullptr) != negate));
  ValueStack_PushObject(answer.get());
  c->setPending(found.get());
  return 0;
}

// Puts the value into the container at either end. It returns 1 when done and 0 when refused, and
// it leaves the stack alone, so each caller removes its own operands.
std::uint8_t Add(ExecutionContext* c, Entry* valueEntry, Thing* container, bool first) {
  if (!valueEntry || !container) {
    ValueStack_CheckedOperand(-1, nullptr);
    return 0;
  }
  if (ContainsItself(valueEntry->value(), container)) {
    Engine_setCurrentMessage("Can't put a thing inside itself");
    return 0;
  }
  // May give back the same entry or a new one holding a copy, so it is this entry, not valueEntry,
  // that goes into the container.
  RefPtr<Entry> e = Items_PrepareValue(valueEntry);
  if (!e) return 0;
  if (first) {
    container->prependEntry(e.get());
  } else {
    container->appendEntry(e.get());
  }
  // The entry holding the container is told that its contents changed. A container without an
  // owner has nobody to tell.
  if (container->owner()) Entry_NotifyChanged(container->owner(), container, container);
  (void)c;
  return 1;
}

std::uint8_t AddToIn(ExecutionContext* c, bool first) {
  Thing* in = Items_InObject(c);
  if (!in) {
    Engine_setCurrentMessage("No 'In' statement to add to");
    return 0;
  }
  // Holds the object while its entries change and its owner is notified.
  RefPtr<Thing> keep(in);
  if (!Add(c, ValueStack_At(0), in, first)) return 0;
  return c->returnTop();
}

// The neighbour is on top of the stack and the value below it. The neighbour's container is the
// one checked against the value.
std::uint8_t AddAt(ExecutionContext* c, bool before) {
  Entry* place = ValueStack_At(0);
  Entry* valueEntry = ValueStack_At(1);
  if (!place || !valueEntry) {
    ValueStack_CheckedOperand(-1, nullptr);
    return 0;
  }
  if (ContainsItself(valueEntry->value(), place->container())) {
    Engine_setCurrentMessage("Can't put a thing inside itself");
    return 0;
  }
  RefPtr<Entry> e = Items_PrepareValue(valueEntry);
  if (!e) return 0;
  // Items_PrepareValue returns a loose entry unchanged, so when both stack places hold the same
  // loose entry it would be inserted next to itself.
  if (e.get() == place) {
    Engine_setCurrentMessage("Can't put a thing inside itself");
    return 0;
  }
  if (!(before ? Entry_InsertBefore(place, e.get()) : Entry_InsertAfter(place, e.get()))) return 0;
  // Takes off the neighbour so that the value's entry is on top for returnTop.
  ValueStack_Drop();
  return c->returnTop();
}

std::uint8_t Compare(ExecutionContext* c, bool negate) {
  // Both entries are held because the stack lets go of them before s2 is used again for
  // setPending.
  RefPtr<Entry> s1(ValueStack_At(0));
  RefPtr<Entry> s2(ValueStack_At(1));
  if (!s1 || !s2) {
    ValueStack_CheckedOperand(-1, nullptr);
    return 0;
  }
  Thing* a = s1->value();
  Thing* b = s2->value();
  // Identity is tested first, which makes two empty values equal and an empty one differ from a
  // full one without calling equals on null.
  const bool same = a == b || (a && b && a->equals(b));
  RefPtr<Thing> answer(new ConditionValue(same != negate));
  ValueStack_DropAndReplaceTop(answer.get());
  c->setPending(s2.get());
  return 0;
}

// Finds the match k places after or before the start entry. The start is on top and the category
// below it; the result replaces both.
std::uint8_t Step(ExecutionContext* c, bool forward) {
  auto* cat = ValueStack_Operand<CategoryValue>(1, nullptr);
  Entry* start = ValueStack_At(0);
  if (!cat || !start) {
    // The typed operand check may already have set a message, which must not be overwritten.
    if (!Engine_currentMessage) ValueStack_CheckedOperand(-1, nullptr);
    return 0;
  }
  Entry* found = nullptr;
  const std::int32_t k = cat->ordinal();
  // An ordinal of 0 or less isn't turned into a step the other way; it finds nothing.
  if (k > 0) {
    if (forward) {
      // The search counts its starting entry, so going forward it begins one entry later. With k =
      // 1 a matching neighbour is then the answer, not the start itself.
      found =
          EntryHandler_FindRelative(start->handler()->nextEntry(start), k, cat->nameId(), cat->typeNumber());
    } else {
      found = EntryHandler_FindRelative(start, -k, cat->nameId(), cat->typeNumber());
    }
  }
  if (!found) {
    Engine_setCurrentMessage("Can't find such an item");
    return 0;
  }
  (void)c;
  return ValueStack_DropAndReplaceTopEntry(found);
}

// Takes the entry out of its container but leaves it on the stack. Once loose, it passes
// Items_PrepareValue unchanged and can be added elsewhere without a copy.
std::uint8_t Remove(ExecutionContext* c, bool keepName) {
  Entry* e = ValueStack_At(0);
  if (!e) {
    ValueStack_CheckedOperand(-1, nullptr);
    return 0;
  }
  // Read before detaching, so that the name can be put back afterwards.
  const std::int16_t name = e->nameId();
  if (!e->detach()) return 0;
  if (keepName) e->setName(name);
  return c->returnTop();
}

// An absent entry and an entry without a value both read as "(none)".
std::string Description(Entry* e) {
  std::ostringstream out;
  if (e && e->value()) {
    Describe_Value(e->value(), out, 0);
  } else {
    out << "(none)";
  }
  return out.str();
}

std::uint8_t DescribeTo(ExecutionContext* c, bool mainLog, bool lineEnd) {
  Entry* e = ValueStack_At(0);
  if (!e) {
    ValueStack_CheckedOperand(-1, nullptr);
    return 0;
  }
  std::string text = Description(e);
  // The line end joins the text before writing, so the log gets both in one call.
  if (lineEnd) text += "\n";
  if (mainLog) {
    ZulLog_write(text);
  } else {
    MPrintLog_write(text);
  }
  return c->returnTop();
}

}  // namespace

// ---- finding ---------------------------------------------------------------------

Entry* Vars_Find(CategoryValue* category, ExecutionContext* context, Thing* container) {
  // Reaches the first match through lookupMember, where Vars_FindMember uses getMember; the
  // ordinal handling and messages are the same.
  return Find(category, context, container, true);
}

Entry* Vars_FindMember(CategoryValue* category, ExecutionContext* context, Thing* container) {
  return Find(category, context, container, false);
}

// Gives an entry that may be placed in a new container. A loose entry that owns its value is
// returned as it is, so the value moves. Otherwise a plain value is copied into a new entry of the
// same name: adding a number held by a variable leaves the variable its own number. Any other
// thing is refused, because the script must say whether it wants a copy or a link. A null entry
// gives null without a message.
RefPtr<Entry> Items_PrepareValue(Entry* entry) {
  if (!entry) return RefPtr<Entry>();
  Thing* v = entry->value();
  // a value held by another entry sits somewhere else as well
  const bool elsewhere = entry->container() != nullptr || (v && v->owner() != entry);
  if (!elsewhere) return RefPtr<Entry>(entry);
  // A held entry with no value ends here too, since null is not a thing value.
  if (!IsThingValue(v)) {
    Engine_setCurrentMessage("Must use 'a copy of' or 'a link to'");
    return RefPtr<Entry>();
  }
  RefPtr<Thing> copied(v->copy());
  return RefPtr<Entry>(new Entry(copied.get(), entry->nameId()));
}

bool Items_WouldContainItself(Thing* value, Entry* place) {
  // A null or loose place has no container, so nothing can end up inside itself there.
  return place && ContainsItself(value, place->container());
}

// Call this after an entry's value or place has changed. The entry is recomputed first, then the
// direct entries of its value if that value passes watching down.
void Items_Rewatch(Entry* entry) {
  if (!entry) return;
  Thing* v = entry->value();
  entry->recomputeWatch();
  // each entry carries a change on down itself
  if (!v || !v->carriesWatchDown()) return;
  for (Entry* e = v->firstEntry(); e; e = e->next()) e->recomputeWatch();
}

// Passing null brings back the default search.
void Items_setInObjectFinder(InObjectFinder finder) { g_inObjectFinder = finder; }

Thing* Items_InObject(ExecutionContext* context) {
  return g_inObjectFinder ? g_inObjectFinder(context) : InBlock_innermostObject(context);
}

// ---- the variables group -----------------------------------------------------------

std::uint8_t Vars_Get(ExecutionContext* c) {
  const auto nameId = std::int16_t(c->reader().readWord());
  // Type 0 leaves the type open, so only the name counts; Vars_GetByType does the reverse with
  // name 0.
  Entry* e = c->lookupMember(nameId, 0);
  if (!e) {
    Engine_setCurrentMessage("There is no such variable");
    return 0;
  }
  return ValueStack_PushEntry(e);
}

std::uint8_t Vars_PushTypeCategory(ExecutionContext* c) {
  // A nonzero word gets its top bit set to form the type number: 0x0012 becomes 0x8012, which is
  // -32750 as a signed 16-bit number. Zero stays 0.
  const std::uint16_t w = c->reader().readWord();
  RefPtr<Thing> cat(new CategoryValue(kCategoryOfType, 0, w ? std::int16_t(w | 0x8000) : 0, 1));
  return ValueStack_PushObject(cat.get());
}

std::uint8_t Vars_GetByType(ExecutionContext* c) {
  const std::int16_t type = Code_ReadTypeOperand(c);
  // Type 0 can come back without an error, so a failed read is recognised by the message.
  if (Engine_currentMessage) return 0;
  // With type 0 the lookup is skipped, as both name and type would then be open.
  Entry* e = type ? c->lookupMember(0, type) : nullptr;
  if (!e) {
    Engine_setCurrentMessage("There is no such variable");
    return 0;
  }
  return ValueStack_PushEntry(e);
}

std::uint8_t Vars_FindOfCategory(ExecutionContext* c) {
  auto* cat = ValueStack_Operand<CategoryValue>(0, nullptr);
  if (!cat) return 0;
  // Holds the category through the search and the replacement of its place on the stack.
  RefPtr<Thing> keep(cat);
  Entry* e = Vars_Find(cat, c, c);
  if (!e) return 0;
  return ValueStack_ReplaceTopEntry(e);
}

std::uint8_t Vars_It(ExecutionContext* c) {
  Entry* it = c->fetchIt();
  if (!it) {
    NoValueForIt();
    return 0;
  }
  return ValueStack_PushEntry(it);
}

std::uint8_t Vars_Bind(ExecutionContext* c) {
  // The operand is read before the stack check, so the reader has passed it even when the routine
  // fails.
  const auto nameId = std::int16_t(c->reader().readWord());
  Entry* top = ValueStack_At(0);
  if (!top) {
    ValueStack_CheckedOperand(-1, nullptr);
    return 0;
  }
  c->bindName(nameId, top->value());
  return c->returnTop();
}

std::uint8_t Vars_Make(ExecutionContext* c) {
  const auto nameId = std::int16_t(c->reader().readWord());
  RefPtr<Entry> e = MakeNamed(c, nameId);
  if (!e) return 0;
  // The new entry joins the context without a value; Vars_MakeValue is the form that fills it.
  c->appendEntry(e.get());
  return c->returnEntry(e.get());
}

std::uint8_t Vars_MakeValue(ExecutionContext* c) {
  const auto nameId = std::int16_t(c->reader().readWord());
  Entry* top = ValueStack_At(0);
  if (!top) {
    ValueStack_CheckedOperand(-1, nullptr);
    return 0;
  }
  // Keeps the value alive while it is assigned to its new entry, whatever becomes of the entry on
  // the stack.
  RefPtr<Thing> value(top->value());
  RefPtr<Entry> made = MakeHolding(c, nameId, value.get());
  if (!made) return 0;
  return c->returnObjectPop1(made.get());
}

std::uint8_t Vars_MakeFromIt(ExecutionContext* c) {
  const auto nameId = std::int16_t(c->reader().readWord());
  // 'it' is fetched before the keep flag is cleared, and the flag is cleared even when there was
  // no value.
  Entry* it = c->fetchIt();
  c->setKeepIt(false);
  if (!it) {
    NoValueForIt();
    return 0;
  }
  RefPtr<Thing> value(it->value());
  RefPtr<Entry> made = MakeHolding(c, nameId, value.get());
  if (!made) return 0;
  return c->returnEntry(made.get());
}

std::uint8_t Vars_CopyNamed(ExecutionContext* c) {
  Entry* top = ValueStack_At(0);
  // An entry without a value has nothing to copy and is treated like a missing operand.
  if (!top || !top->value()) {
    ValueStack_CheckedOperand(-1, nullptr);
    return 0;
  }
  RefPtr<Thing> copied(top->value()->copy());
  return ValueStack_ReplaceTopNamed(c, copied.get());
}

std::uint8_t Vars_Keep(ExecutionContext* c) {
  if (!ValueStack_At(0)) {
    ValueStack_CheckedOperand(-1, nullptr);
    return 0;
  }
  return c->returnTop();
}

std::uint8_t Vars_FindInIt(ExecutionContext* c) {
  RefPtr<CategoryValue> cat = Code_ReadCategoryOperand(c);
  if (!cat) return 0;
  Entry* it = c->fetchIt();
  // An 'it' that holds nothing can't be searched, so it gets the same message as no 'it' at all.
  if (!it || !it->value()) {
    NoValueForIt();
    return 0;
  }
  Entry* e = Vars_Find(cat.get(), c, it->value());
  if (!e) return 0;
  return ValueStack_PushEntry(e);
}

std::uint8_t Vars_FindIn(ExecutionContext* c) {
  RefPtr<CategoryValue> cat = Code_ReadCategoryOperand(c);
  if (!cat) return 0;
  Thing* container = ValueStack_Operand<Thing>(0, nullptr);
  if (!container) return 0;
  Entry* e = Vars_Find(cat.get(), c, container);
  // On a miss the container stays on the stack with the category above it.
  if (!e) {
    // the message stands; the category shows what was looked for
    ValueStack_PushObject(cat.get());
    return 0;
  }
  return ValueStack_ReplaceTopEntry(e);
}

std::uint8_t Vars_FindInPopped(ExecutionContext* c) {
  RefPtr<CategoryValue> cat = Code_ReadCategoryOperand(c);
  if (!cat) return 0;
  if (!ValueStack_Operand<Thing>(0, nullptr)) return 0;
  // Unlike Vars_FindIn, this takes the container off the stack even when the search then fails.
  // The reference keeps it alive until the found entry has been pushed.
  RefPtr<Thing> container = ValueStack_PopObject();
  RefPtr<Entry> e(Vars_Find(cat.get(), c, container.get()));
  if (!e) return 0;
  return ValueStack_PushEntry(e.get());
}

std::uint8_t Vars_MakeCopy(ExecutionContext* c) {
  Entry* top = ValueStack_At(0);
  if (!top) {
    ValueStack_CheckedOperand(-1, nullptr);
    return 0;
  }
  Thing* v = top->value();
  // Only a loose entry that owns its value passes. Items_PrepareValue would copy a held number;
  // here that is refused as well.
  if (top->container() || (v && v->owner() != top)) {
    Engine_setCurrentMessage("Must use 'a copy of' to make this");
    return 0;
  }
  if (top->nameId() != 0 && c->getMember(top->nameId(), 0)) {
    Engine_setCurrentMessage("Can't make; name already exists");
    return 0;
  }
  if (ContainsItself(v, c)) {
    Engine_setCurrentMessage("Can't put a thing inside itself");
    return 0;
  }
  // The entry on the stack itself joins the context, without a copy, and keeps its name.
  c->appendEntry(top);
  return c->returnTop();
}

// Finds the nearest thing of a type. A wanted context type is looked for along the callers,
// starting with this context; any other type is looked for along the enclosing scopes, in event
// objects and 'In' objects. Nearer ones win because each loop stops at the first find.
std::uint8_t Vars_Accessible(ExecutionContext* c) {
  const std::int16_t typeNumber = Code_ReadTypeOperand(c);
  if (Engine_currentMessage) return 0;
  const TypeRecord* wanted = TypeRecord_ByNumber(typeNumber);
  Thing* found = nullptr;
  const TypeRecord* contextType = Types_executionContext();
  if (wanted && contextType && TypeRecord::isA(wanted, contextType)) {
    int steps = 0;
    for (ExecutionContext* x = c; x && !found && steps < 1000000; x = x->caller(), ++steps)
      if (x->isA(wanted)) found = x;
  } else if (wanted) {
    // One step count covers the scopes and the containers climbed within them, so the whole search
    // is bounded.
    int steps = 0;
    for (ExecutionContext* x = c; x && !found && steps < 1000000; x = x->scope(), ++steps) {
      // an event context: its object, then each container up the chain
      if (auto* event = dynamic_cast<WhenHandlerContext*>(x)) {
        for (Thing* t = event->object(); t && !found && steps < 1000000; ++steps) {
          if (t->isA(wanted)) found = t;
          Entry* owner = t->owner();
          t = owner ? owner->container() : nullptr;
        }
        // Stops here so that the 'In' object of the same scope can't replace what the event's
        // chain gave.
        if (found) break;
      }
      Thing* in = Items_InObject(x);
      if (in && in->isA(wanted)) found = in;
    }
  }
  // An unknown type number also ends here, as neither search runs for it.
  if (!found) {
    Engine_setCurrentMessage("No such thing accessible");
    return 0;
  }
  return ValueStack_PushObject(found);
}

std::uint8_t Vars_Exists(ExecutionContext* c) { return Exists(c, false, false); }
std::uint8_t Vars_NotExists(ExecutionContext* c) { return Exists(c, true, false); }
std::uint8_t Vars_ExistsIn(ExecutionContext* c) { return Exists(c, false, true); }
std::uint8_t Vars_NotExistsIn(ExecutionContext* c) { return Exists(c, true, true); }

// ---- the items group ---------------------------------------------------------------

std::uint8_t Items_AddFirst(ExecutionContext* c) {
  // The container is on top and the value below it. Dropping the container afterwards leaves the
  // value's entry for returnTop.
  if (!Add(c, ValueStack_At(1), ValueStack_Operand<Thing>(0, nullptr), true)) return 0;
  ValueStack_Drop();
  return c->returnTop();
}

std::uint8_t Items_AddLast(ExecutionContext* c) {
  if (!Add(c, ValueStack_At(1), ValueStack_Operand<Thing>(0, nullptr), false)) return 0;
  ValueStack_Drop();
  return c->returnTop();
}

// These take only the value from the stack; the container is the current 'In' object, and having
// none is an error.
std::uint8_t Items_AddFirstToIn(ExecutionContext* c) { return AddToIn(c, true); }
std::uint8_t Items_AddLastToIn(ExecutionContext* c) { return AddToIn(c, false); }
std::uint8_t Items_AddBefore(ExecutionContext* c) { return AddAt(c, true); }
std::uint8_t Items_AddAfter(ExecutionContext* c) { return AddAt(c, false); }

std::uint8_t Items_Count(ExecutionContext* c) {
  RefPtr<CategoryValue> cat = Code_ReadCategoryOperand(c);
  if (!cat) return 0;
  Thing* container = ValueStack_Operand<Thing>(0, nullptr);
  if (!container) return 0;
  // Only the category's name and type are used, so its ordinal has no effect on the count.
  RefPtr<Thing> n(NumberValue_NewInteger(container->countEntries(cat->nameId(), cat->typeNumber())));
  return ValueStack_ReplaceTop(n.get());
}

std::uint8_t Items_New(ExecutionContext* c) {
  RefPtr<Thing> item(new Item(Types_item()));
  return ValueStack_PushNamed(c, item.get());
}

std::uint8_t Values_Equal(ExecutionContext* c) { return Compare(c, false); }
std::uint8_t Values_NotEqual(ExecutionContext* c) { return Compare(c, true); }
std::uint8_t Items_Remove(ExecutionContext* c) { return Remove(c, false); }
std::uint8_t Items_RemoveKeepName(ExecutionContext* c) { return Remove(c, true); }

std::uint8_t Items_RemoveAll(ExecutionContext* c) {
  Thing* v = ValueStack_Operand<Thing>(0, nullptr);
  if (!v) return 0;
  v->removeAllEntries();
  // removeAllEntries gives no result here, so a failure is known only by the message.
  if (Engine_currentMessage) return 0;
  return c->returnTop();
}

std::uint8_t Items_NoOp(ExecutionContext*) { return 0; }
std::uint8_t Items_Next(ExecutionContext* c) { return Step(c, true); }
std::uint8_t Items_Previous(ExecutionContext* c) { return Step(c, false); }

std::uint8_t Items_Swap(ExecutionContext* c) {
  Entry* a = ValueStack_At(1);
  Entry* b = ValueStack_At(0);
  if (!a || !b) {
    ValueStack_CheckedOperand(-1, nullptr);
    return 0;
  }
  // The entry of the system object may neither give nor receive a value.
  if (Fixed(a) || Fixed(b)) {
    Engine_setCurrentMessage("Constant value, can't be changed");
    return 0;
  }
  // a value that holds the other entry would end up inside itself
  if (ContainsItself(a->value(), b->container()) || ContainsItself(b->value(), a->container())) {
    Engine_setCurrentMessage("Can't put a thing inside itself");
    return 0;
  }
  // Swapping an entry with itself changes nothing, so it is skipped but still counts as success.
  if (a != b) {
    Entry_SwapValues(a, b);
    // Each entry now holds the other's value, so the watch state of both has to be worked out
    // again.
    Items_Rewatch(a);
    Items_Rewatch(b);
  }
  return c->returnNothingPop2();
}

std::uint8_t Items_Put(ExecutionContext* c) {
  // Both entries are held because the value's entry is dropped from the stack and may have to be
  // pushed back.
  RefPtr<Entry> target(ValueStack_At(1));
  RefPtr<Entry> valueEntry(ValueStack_At(0));
  if (!target || !valueEntry) {
    ValueStack_CheckedOperand(-1, nullptr);
    return 0;
  }
  if (Fixed(target.get())) {
    Engine_setCurrentMessage("Constant value, can't be changed");
    return 0;
  }
  RefPtr<Thing> value(valueEntry->value());
  // a thing value is copied on the way in; anything else moves itself
  if (!IsThingValue(value.get()) && (ContainsItself(value.get(), target->container()))) {
    Engine_setCurrentMessage("Can't put a thing inside itself");
    return 0;
  }
  // Leaves the target on top, which is what returnTop then works on.
  ValueStack_Drop();
  // 'it' must not go on naming an entry whose contents are about to change: the target is
  // overwritten and the value may leave its entry.
  if (c->it() == target.get() || c->it() == valueEntry.get()) c->setIt(nullptr);
  if (!Entry_Assign(target.get(), value.get())) {
    // Puts the value's entry back, so after a failure the stack holds both operands in their old
    // order.
    ValueStack_PushEntry(valueEntry.get());
    return 0;
  }
  Items_Rewatch(target.get());
  return c->returnTop();
}

// ---- the description group ----------------------------------------------------------

std::uint8_t Describe_ToMainLog(ExecutionContext* c) { return DescribeTo(c, true, true); }
std::uint8_t Describe_ToPrintLog(ExecutionContext* c) { return DescribeTo(c, false, true); }
std::uint8_t Describe_ToPrintLogNoBreak(ExecutionContext* c) { return DescribeTo(c, false, false); }

std::uint8_t Diag_SetReservedWord(ExecutionContext*) {
  // Accepts a quantity and passes it on as an integer. The operand is removed only after it has
  // been used; both ways out return 0.
  auto* n = ValueStack_Operand<Quantity>(0, nullptr);
  if (!n) return 0;
  Diag_setReservedWord(n->toInt());
  ValueStack_Drop();
  return 0;
}
