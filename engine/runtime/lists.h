// Lists, the markers that carry a list literal's elements until the list is
// built, and links (a value that stands for another object: names resolve
// through a link to its target).
#pragma once

#include <cstdint>

#include "engine/runtime/objects.h"

// A list: its entries are its elements, in order.
class ListValue : public ThingValue {
 public:
  ListValue();
  ListValue(const ListValue& other) = default;
  // The same number of elements, each pair equal.
  bool sameValue(Thing* other) override;
  Thing* copy() override;
};

// One element of a list literal: the element's entry under a name, and the
// marker of the element before it (the chain runs from the last element
// back to the first).
class ListElement : public Thing {
 public:
  ListElement(std::int16_t nameId, Entry* entry, ListElement* before);
  ~ListElement() override;

  std::int16_t nameId() const { return nameId_; }
  std::int16_t unused() const { return unused_; }
  Entry* entry() const { return entry_.get(); }
  ListElement* before() const { return before_.get(); }

 private:
  std::int16_t nameId_;
  std::int16_t unused_ = -1;
  RefPtr<Entry> entry_;
  RefPtr<ListElement> before_;
};

// A link to an object, kept by a counted reference.
class LinkValue : public ThingValue {
 public:
  explicit LinkValue(Thing* target);
  LinkValue(const LinkValue& other) = default;

  Thing* target() const { return target_.get(); }
  // Its own members, else the target's.
  Entry* lookupMember(std::int16_t nameId, std::int16_t typeNumber) override;
  Entry* getBuiltinProperty(std::int16_t nameId) override;
  // The same target.
  bool sameValue(Thing* other) override;
  // "LinkValue to a <class> named <name>", then the body.
  void describe(std::ostream& out, int indent) override;
  Thing* copy() override;

 private:
  RefPtr<Thing> target_;
};

const TypeRecord* Types_list();
const TypeRecord* Types_listElement();
const TypeRecord* Types_link();

// Whether an entry's value is held somewhere else as well: it sits in a
// container, or something besides `holders` counted references keeps it.
bool Entry_IsHeld(Entry* entry, int holders);
// Refuses (at once, against the running player) an element that sits in a
// container and is not a thing value.
void Lists_CheckElement(ExecutionContext* context, Entry* entry);

// Data readers: a stored list comes back empty; links are never stored.
RefObject* Lists_ReadData(DataBlock* block);
RefObject* Links_ReadData(DataBlock* block);

std::uint8_t Links_New(ExecutionContext* context);
std::uint8_t Lists_New(ExecutionContext* context);
std::uint8_t Lists_Element(ExecutionContext* context);
std::uint8_t Lists_ElementAfter(ExecutionContext* context);
std::uint8_t Lists_Make(ExecutionContext* context);
