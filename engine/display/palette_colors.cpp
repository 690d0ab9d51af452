/*
 * Presents the full or reduced colours of a palette as a script list whose elements are built on
 * demand. elementAt reads three 6-bit bytes from the palette's frap, wraps them in a colour value
 * and keeps the entry in a 256-slot pool block, so that later calls give the same entry. One
 * handler on these entries passes changed values to store, which writes them into the palette.
 * Positions count from 1, with 0 for an entry that is not in the list. The palette fixes the
 * number of elements, so attempts to add or remove some only set a message.
 */
#include "engine/display/palette_colors.h"

#include <algorithm>

#include "engine/display/color_value.h"
#include "engine/display/frame.h"
#include "engine/display/palette_value.h"
#include "engine/foundation/errors.h"
#include "engine/foundation/mempool.h"
#include "engine/runtime/lists.h"
#include "engine/runtime/startup.h"
#include "engine/runtime/typetable.h"

namespace {

constexpr std::size_t kSlots = 256;
constexpr std::size_t kSlotBytes = kSlots * sizeof(Entry*);
const char kNoAppend[] = "Can't append to a Palette Color List.";

// Element entries: neighbours by position, and storing a value changes the
// palette's colour.
class ColorListElementHandler final : public EntryHandler {
 public:
  static PaletteColorList* listOf(Entry* e) { return dynamic_cast<PaletteColorList*>(e->container()); }
  Entry* nextEntry(Entry* e) override {
    PaletteColorList* l = listOf(e);
    const std::int32_t i = l ? l->indexOf(e) : 0;
    // The test on i also covers a null list. Past the last colour elementAt gives null, which ends
    // a walk.
    return i > 0 ? l->elementAt(i + 1) : nullptr;
  }
  Entry* previousEntry(Entry* e) override {
    PaletteColorList* l = listOf(e);
    const std::int32_t i = l ? l->indexOf(e) : 0;
    return i > 1 ? l->elementAt(i - 1) : nullptr;
  }
  bool watchesChanges(Entry*) override { return true; }
  void valueChanged(Entry* e, Thing*, Thing* newValue) override {
    // a colour changed in place is stored again
    PaletteColorList* l = listOf(e);
    // Skipped when the value is null or the entry no longer holds the value reported.
    if (l && newValue && e->value() == newValue) l->store(l->indexOf(e), newValue);
  }
  bool replaceValue(Entry* e, Thing*) override {
    PaletteColorList* l = listOf(e);
    const std::int32_t i = l ? l->indexOf(e) : 0;
    // An entry without a position counts as done. Otherwise store decides, and its false refuses a
    // value that is no colour.
    return i <= 0 || l->store(i, e->value());
  }
  // Elements stay where they are.
  bool detach(Entry*) override {
    Engine_setCurrentMessage("Can't remove colors from a Palette Color List.");
    return false;
  }
  bool addAfter(Entry*, Entry*) override {
    Engine_setCurrentMessage(kNoAppend);
    return false;
  }
  bool addBefore(Entry*, Entry*) override {
    Engine_setCurrentMessage(kNoAppend);
    return false;
  }
};

ColorListElementHandler& ElementHandler() {
  // One handler serves the elements of every list: it has no state and finds the list through the
  // entry's container.
  static ColorListElementHandler h;
  return h;
}

// The result belongs to the palette's frap, so it has to be fetched again after makeEditable,
// which may replace that frap.
VgaPalette* ColoursOf(PaletteValue* p, bool reduced) {
  Frap* f = p ? p->frap() : nullptr;
  if (!f) return nullptr;
  return reduced ? f->palette2() : f->palette();
}

}  // namespace

const TypeRecord* Types_paletteColorList() { return EngineType<"Palette colour list">(); }

RefObject* PaletteColorList_ReadData(DataBlock*) { return new ListValue(); }

PaletteColorList::PaletteColorList(PaletteValue* palette, bool reduced, bool hold)
    : ThingValue(Types_paletteColorList()), palette_(hold ? palette : nullptr), reduced_(reduced ? 1 : 0) {}

// The copy holds the palette itself, even where the original finds it through its owner entry.
// Element entries are not shared; the copy makes its own.
PaletteColorList::PaletteColorList(const PaletteColorList& other)
    : ThingValue(other), palette_(other.palette()), reduced_(other.reduced_) {}

PaletteValue* PaletteColorList::palette() const {
  if (palette_) return palette_.get();
  Entry* holder = owner();
  return holder ? dynamic_cast<PaletteValue*>(holder->container()) : nullptr;
}

PaletteColorList::~PaletteColorList() { releaseEntries(); }

void PaletteColorList::releaseEntries() {
  Entry** slots = entries_;
  // Cleared before the releases, so that indexOf answers 0 from here on.
  entries_ = nullptr;
  if (!slots) return;
  for (std::size_t i = 0; i < kSlots; ++i) {
    Entry* e = slots[i];
    if (!e) continue;
    slots[i] = nullptr;
    // an entry the collector swept before this list (its count pushed below
    // zero) is not touched again; one that lives on forgets the list
    if (e->refCount > 0 && e->container() == this) e->attach(nullptr, EntryHandler_unattached());
    RefObject::release(e);
  }
  MemPool::free(slots, kSlotBytes);
}

std::int32_t PaletteColorList::count() const {
  PaletteValue* p = palette();
  Frap* f = p ? p->frap() : nullptr;
  if (!f) return 0;
  // The upper limit equals the slot count, so a position that passes the check in elementAt has a
  // slot.
  return std::clamp(reduced_ ? f->reducedColors() : f->fullColors(), 0, static_cast<std::int32_t>(kSlots));
}

Entry* PaletteColorList::elementAt(std::int32_t i) {
  if (i < 1 || i > count()) return nullptr;
  VgaPalette* colours = ColoursOf(palette(), reduced_ != 0);
  // The colour block can be shorter than the frap's count, so its own length is checked before
  // bytes are read.
  if (!colours || i > colours->count()) return nullptr;
  if (!entries_) {
    entries_ = static_cast<Entry**>(MemPool::allocTagged(kSlotBytes, MemPool::kUntagged, 1));
    // Null marks a slot whose element is not made yet.
    std::fill(entries_, entries_ + kSlots, nullptr);
  }
  Entry*& slot = entries_[i - 1];
  if (!slot) {
    // Position 3 reads bytes 6 to 8. The shift by 2 turns 6-bit levels into 8-bit ones, so the
    // highest, 63, becomes 252 and not 255.
    const std::uint8_t* six = colours->entries() + (i - 1) * 3;
    RefPtr<Thing> colour(
        ColorValue_New(Rgba{static_cast<std::uint8_t>(six[0] << 2), static_cast<std::uint8_t>(six[1] << 2),
                            static_cast<std::uint8_t>(six[2] << 2), 255}));
    auto* e = new Entry(colour.get());
    // This reference belongs to the slot; releaseEntries gives it back.
    e->addRef();
    e->attach(this, &ElementHandler());
    slot = e;
  }
  return slot;
}

std::int32_t PaletteColorList::indexOf(const Entry* entry) const {
  if (!entries_ || !entry) return 0;
  for (std::size_t i = 0; i < kSlots; ++i)
    if (entries_[i] == entry) return static_cast<std::int32_t>(i + 1);
  return 0;
}

bool PaletteColorList::store(std::int32_t i, Thing* value) {
  PaletteValue* p = palette();
  if (!p || i < 1 || i > count()) return true;
  std::uint8_t six[3];
  // Converted before makeEditable, so that a value that is no colour leaves the palette sharing
  // its frap.
  if (!Palette_colourFrom(value, six)) return false;
  p->makeEditable();
  auto* own = dynamic_cast<OwnPaletteFrap*>(p->frap());
  // Fetched only now, because makeEditable may have put a new frap in place.
  VgaPalette* colours = ColoursOf(p, reduced_ != 0);
  if (!own || !colours || i > colours->count()) return true;
  std::copy(six, six + 3, colours->entries() + (i - 1) * 3);
  own->remapDirty = 1;
  // shown by more than this value: the colours reach the hardware palette
  // before the next paint
  if (own->refCount > 1) Display_paletteState().paletteState = 1;
  return true;
}

void PaletteColorList::appendEntry(Entry*) { Engine_setCurrentMessage(kNoAppend); }
void PaletteColorList::prependEntry(Entry*) { Engine_setCurrentMessage(kNoAppend); }
void PaletteColorList::appendEntriesOf(Thing*) { Engine_setCurrentMessage(kNoAppend); }

int PaletteColorList::countEntries(std::int16_t nameId, std::int16_t typeNumber) {
  if (nameId != 0) return 0;
  // Elements have no names and are all colours, so a type filter matches either the whole list or
  // nothing.
  if (typeNumber != 0 && !TypeRecord_IsATypeNumber(Types_color(), typeNumber)) return 0;
  return count();
}

Entry* PaletteColorList::findEntry(int n, std::int16_t nameId, std::int16_t typeNumber) {
  const int total = countEntries(nameId, typeNumber);
  // Negative positions count from the end: with 16 colours, -1 gives 16, -16 gives 1, and -17
  // gives 0, which is refused below.
  if (n < 0) n = total + 1 + n;
  if (n <= 0 || n > total) return nullptr;
  return elementAt(n);
}

Entry* PaletteColorList::findNamedEntry(std::int16_t) { return nullptr; }

void PaletteColorList::removeAllEntries() {
  Engine_setCurrentMessage("Can't remove colors from a Palette Color List.");
}

Thing* PaletteColorList::copy() { return new PaletteColorList(palette(), reduced_ != 0); }

bool PaletteColorList::sameValue(Thing* other) {
  auto* o = dynamic_cast<PaletteColorList*>(other);
  PaletteValue* mine = palette();
  PaletteValue* theirs = o ? o->palette() : nullptr;
  // Compares the identity of the fraps, not their colours.
  return mine && theirs && mine->frap() == theirs->frap() && o->reduced_ == reduced_;
}
