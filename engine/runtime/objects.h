// The object model of scripts: things with their type, true/false state
// values, an ordered list of named entries and built-in properties; items
// (the base of players and contexts); thing values (the base of every value
// type); and the entries that place one value somewhere, with the handlers
// that decide what adding, removing, replacing and changing mean there.
//
// Every object lives in the memory pool. Counted links (RefPtr) are kept in
// the objects themselves, so the collector sees every one of them.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "engine/foundation/refobject.h"
#include "engine/runtime/namegen.h"
#include "engine/runtime/typetable.h"

class Entry;
class EntryHandler;
class ExecutionContext;

// One true/false state value of a thing, newest first. An untagged pool
// block (it holds a pointer).
struct StateValue {
  StateValue* next;
  std::int16_t nameId;
  std::int16_t value;
};

// A built-in property's routine: called on every change or replacement with
// (owner, name id, value); sets the current message to refuse.
using BuiltinRoutine = void (*)(RefObject* owner, std::int16_t nameId, RefObject* value);
// Every change fails with "Constant value, can't be changed".
void Builtins_ConstantRoutine(RefObject* owner, std::int16_t nameId, RefObject* value);
// Changes allowed; replacement refused ("May not replace this property").
void Builtins_EmptyRoutine(RefObject* owner, std::int16_t nameId, RefObject* value);

// Built-in properties every thing answers: its identity number and the
// entry of its container.
constexpr std::int16_t kIdentityNameId = -208;
constexpr std::int16_t kContainerNameId = -34;
// The category of the thing's type.
constexpr std::int16_t kCategoryNameId = -26;

class Quantity;
class DisplayObject;

class Thing : public RefObject {
 public:
  explicit Thing(const TypeRecord* type) : type_(type) {}
  Thing(const Thing& other);  // initCopy: same type, copied state values and entries
  // Most things (numbers, contexts) hold no entries, properties or states:
  // they go without a call, inside the destructor of every class below.
  [[gnu::always_inline]] ~Thing() override {
    if (entries_ || builtins_ || states_) [[unlikely]]
      releaseContents();
  }

  // Slot 3: the same object.
  virtual bool equals(Thing* other);
  // Slot 4: the first entry, or none.
  virtual Entry* firstEntry() { return entries_.get(); }
  // Whether a change of the watched state is carried down into the
  // entries: false for values whose entries are made on demand and can
  // never change (walking them would make every one).
  virtual bool carriesWatchDown() { return true; }
  virtual void appendEntry(Entry* entry);
  virtual void prependEntry(Entry* entry);
  virtual void appendEntriesOf(Thing* other);
  virtual Entry* findEntry(int count, std::int16_t nameId, std::int16_t typeNumber);
  virtual Entry* findNamedEntry(std::int16_t nameId);
  virtual int countEntries(std::int16_t nameId, std::int16_t typeNumber);
  virtual void removeAllEntries();
  virtual Entry* getMember(std::int16_t nameId, std::int16_t typeNumber);
  virtual Entry* lookupMember(std::int16_t nameId, std::int16_t typeNumber);
  // Mode 0 or 1 sets false/true, 2 forgets, 3 queries (0, 1 or 2 when unset).
  virtual int stateValueMode(int mode, std::int16_t nameId);
  virtual Entry* getBuiltinProperty(std::int16_t nameId);
  virtual void describe(std::ostream& out, int indent);
  virtual Thing* copy();
  // This thing as a quantity (a number, a unit quantity, an angle), or null:
  // what a cast to `Quantity` answers, without the cast's walk of the class
  // tree on every arithmetic operand.
  virtual Quantity* asQuantity() { return nullptr; }
  // This thing as a display object, or null: the display tree's walk asks
  // it of every entry at every frame.
  virtual DisplayObject* asDisplayObject() { return nullptr; }
  // Whether something outside holds one of the entries this thing keeps
  // and makes on demand (an array's elements), or their values or entries
  // inside those; `depth` bounds the walk, deeper counts as held.
  virtual bool liveEntryHeld(int) { return false; }

  // The built-in property entry with that name, else getBuiltinProperty.
  Entry* lookupProperty(std::int16_t nameId);
  void describeBody(std::ostream& out, int indent);
  void describeEntries(std::ostream& out, int indent);

  const TypeRecord* type() const { return type_; }
  void setType(const TypeRecord* type) { type_ = type; }
  // The class word of the type (its name id's text), or "thing" without one.
  const char* className() const;
  Entry* owner() const { return owner_; }
  StateValue* stateValues() const { return states_; }
  Entry* builtins() const { return builtins_.get(); }
  // True when the thing's type is a kind of `type`.
  bool isA(const TypeRecord* type) const { return type_ && type && TypeRecord::isA(type_, type); }

  // Whether a name answer remembered by the name cache depends on the
  // entries and built-in properties of this thing: every change to them
  // then forgets the remembered answers. Once watched, always watched; the
  // start of watching forgets them too.
  bool namesWatched() const { return namesWatched_; }
  void watchNames() {
    if (namesWatched_) return;
    namesWatched_ = true;
    NameCache_changed();
  }
  // Called on every change to the entry list or the built-in properties.
  void listsChanged() const {
    if (namesWatched_) NameCache_changed();
  }

  // Answers the object, or none after setting the current message "must be
  // a " and the type's class name.
  static Thing* checkType(Thing* object, const TypeRecord* type);

 protected:
  friend class Entry;
  friend class ThingListHandler;
  friend void Entry_SwapValues(Entry*, Entry*);
  friend void Builtins_AddProperty(std::int16_t, Thing*, Thing*, BuiltinRoutine);
  friend Entry* Builtins_AddReading(std::int16_t, Thing*, Thing*, BuiltinRoutine, bool);
  // Unlinks the entries and properties and frees the state values.
  void releaseContents();
  // First, so that it takes the room left after the reference count.
  bool namesWatched_ = false;
  StateValue* states_ = nullptr;
  const TypeRecord* type_;
  Entry* owner_ = nullptr;
  RefPtr<Entry> entries_;
  RefPtr<Entry> builtins_;
};

// The base of players and contexts.
class Item : public Thing {
 public:
  explicit Item(const TypeRecord* type) : Thing(type) {}
  Item(const Item& other) = default;
  Thing* copy() override;
};

// The base of value types: equal when of the same type and sameValue says so.
class ThingValue : public Thing {
 public:
  explicit ThingValue(const TypeRecord* type) : Thing(type) {}
  ThingValue(const ThingValue& other) = default;
  bool equals(Thing* other) override;
  virtual bool sameValue(Thing* other);
  Thing* copy() override;
};

// Places one value: in a thing's entry list, among built-in properties, on
// the value stack (unattached).
class Entry : public RefObject {
 public:
  explicit Entry(Thing* value, std::int16_t nameId = 0);
  ~Entry() override {
    // the value no longer has this owner
    if (value_ && value_->owner_ == this) value_->owner_ = nullptr;
    if (next_) releaseChain();
  }

  Thing* value() const { return value_.get(); }
  std::int16_t nameId() const { return nameId_; }
  void setName(std::int16_t nameId) {
    nameId_ = nameId;
    if (container_) container_->listsChanged();
  }
  Thing* container() const { return container_; }
  EntryHandler* handler() const { return handler_; }
  Entry* next() const { return next_.get(); }
  Entry* previous() const { return previous_; }
  bool watched() const { return watched_; }
  BuiltinRoutine routine() const { return routine_; }

  void attach(Thing* container, EntryHandler* handler);
  // False (current message set) when the handler refuses.
  bool detach();
  // Recomputes the watch flags from the container and carries a change
  // down into the entries of the value.
  void recomputeWatch();

  // Moves the value out (the entry is left empty).
  void setValueRaw(Thing* value);
  // Holds the value without taking it from the entry that owns it (a value
  // owned by none is owned by this entry).
  void showValue(Thing* value);
  // A reading of a built-in property made afresh on every read: a lookup
  // asks the owner's getBuiltinProperty again rather than answering this
  // entry, whose value is what was read then.
  bool readFresh() const { return readFresh_; }
  // The handler's place for the entry: an array element's index.
  std::int32_t slot() const { return slot_; }
  void setSlot(std::int32_t slot) { slot_ = slot; }

 private:
  // Releases the entries after this one, one by one, not by recursion.
  void releaseChain();
  friend class Thing;
  friend class ThingListHandler;
  friend class BuiltinHandler;
  friend class UnattachedHandler;
  friend void Builtins_AddProperty(std::int16_t, Thing*, Thing*, BuiltinRoutine);
  friend Entry* Builtins_AddReading(std::int16_t, Thing*, Thing*, BuiltinRoutine, bool);
  friend void Entry_SwapValues(Entry*, Entry*);
  friend bool Entry_Assign(Entry*, Thing*);

  Entry* previous_ = nullptr;
  RefPtr<Entry> next_;
  BuiltinRoutine routine_ = nullptr;  // the handler's datum
  EntryHandler* handler_;             // one shared instance per kind
  RefPtr<Thing> value_;
  Thing* container_ = nullptr;
  std::int16_t nameId_ = 0;
  bool handlerWatches_ = false;
  bool watched_ = false;
  bool readFresh_ = false;
  std::int32_t slot_ = 0;
};

// What an entry's place means. One shared, stateless instance per kind.
class EntryHandler {
 public:
  virtual ~EntryHandler() = default;
  virtual Thing* containerOf(Entry* entry) { return entry->container(); }
  virtual void unlink(Entry* entry);
  virtual Entry* nextEntry(Entry*) { return nullptr; }
  virtual Entry* previousEntry(Entry*) { return nullptr; }
  // The count-th entry matching (name id, type) from `start` on (start
  // itself the first when it matches; backwards for a negative count), by
  // default a walk; a handler that can count its entries answers directly.
  virtual Entry* findRelative(Entry* start, int count, std::int16_t nameId, std::int16_t typeNumber);
  virtual bool watchesChanges(Entry*) { return false; }
  virtual void valueChanged(Entry*, Thing*, Thing*) {}
  // The refusals set the current message and answer false.
  virtual bool addAfter(Entry* entry, Entry* added) = 0;
  virtual bool addBefore(Entry* entry, Entry* added) = 0;
  virtual bool replaceValue(Entry*, Thing*) { return true; }
  virtual bool detach(Entry*) { return true; }
};

EntryHandler* EntryHandler_unattached();
EntryHandler* EntryHandler_thingList();
EntryHandler* EntryHandler_builtin();

// Whether an entry counts in a search by name id and type number (0: any).
bool EntryMatches(Entry* e, std::int16_t nameId, std::int16_t typeNumber);

// The entry that holds a value: its owner entry, else a new unnamed one.
inline Entry* Entry_Of(Thing* value) {
  if (value && value->owner()) return value->owner();
  return new Entry(value);
}
bool Entry_InsertAfter(Entry* entry, Entry* added);
bool Entry_InsertBefore(Entry* entry, Entry* added);
void Entry_SwapValues(Entry* a, Entry* b);
// Places a value into an entry by the copy-versus-link rule; false (with
// the current message) when refused.
bool Entry_Assign(Entry* entry, Thing* value);
// Tells every enclosing watching handler that the entry's value changed.
void Entry_NotifyChanged(Entry* entry, Thing* value, Thing* newValue);
// count > 0: the count-th match from the start going forward; count < 0:
// backward from the entry before the start; 0: the start itself.
Entry* EntryHandler_FindRelative(Entry* start, int count, std::int16_t nameId, std::int16_t typeNumber);

// A new named entry at the head of the owner's built-in properties.
void Builtins_AddProperty(std::int16_t nameId, Thing* value, Thing* owner, BuiltinRoutine routine);
// Whether something besides its `holders` holds the entry, its value, or an
// entry inside the value through which a later write would come back up
// (a reading of one of its properties, an element of an inner array);
// `depth` bounds the walk, deeper counts as held.
bool Entry_HeldElsewhere(Entry* entry, std::int32_t holders, int depth);
// A new reading of a property made afresh on every read: an entry of its
// own at the head of the owner's built-in properties, holding the value
// (with `show`, showing a value that another entry owns). Earlier
// readings of the same property that nothing else holds any more (nor their
// values, nor entries inside those) are let go; a held one keeps what it read, and a write through it still
// reaches the owner through the routine.
Entry* Builtins_AddReading(std::int16_t nameId, Thing* value, Thing* owner, BuiltinRoutine routine,
                           bool show);

// Modes 0 and 1 set the flag (answering the mode), 2 keeps it (answers
// -1), 3 answers it.
int StateValue_ApplyToFlag(int mode, bool* flag);

// Writes n blanks.
void Describe_Indent(std::ostream& out, int n);

// Writes the value's description where one thing's description holds
// another's (entries, parameters, elements). A value whose description is
// already under way further out (a thing that holds itself, directly or
// through others), or one nested deeper than any real structure goes, is
// written as its class name and " { ... } ", so that describing a cycle
// ends instead of running out of stack or memory.
void Describe_Value(Thing* value, std::ostream& out, int indent);

// The records the engine bound for its classes (null until bound).
const TypeRecord* Types_thing();
const TypeRecord* Types_thingValue();
const TypeRecord* Types_item();

// Native routines of the thing group.
std::uint8_t Things_SetState(ExecutionContext* context);
std::uint8_t Things_ClearState(ExecutionContext* context);
std::uint8_t Things_ForgetState(ExecutionContext* context);
std::uint8_t Things_Nothing(ExecutionContext* context);
std::uint8_t ThingValues_New(ExecutionContext* context);
