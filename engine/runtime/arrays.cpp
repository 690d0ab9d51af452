/*
 * Keeps a script array as two blocks: a table of runs, each covering neighbouring elements of one
 * type, name and byte size, and the packed bytes of all elements. Values become bytes when
 * inserted and are rebuilt from them when read. Entries handed out stay in a map under their
 * index, and their handler writes changes made through them back into the bytes. An array lock
 * surrounds work on the blocks: it reads a bound file if needed and holds off purging until the
 * outermost lock ends. Searches, natives and the file reader work on the same byte form.
 */
#include "engine/runtime/arrays.h"

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>

#include <strings.h>

#include "engine/foundation/diag.h"
#include "engine/foundation/errors.h"
#include "engine/foundation/settings.h"
#include "engine/runtime/categories.h"
#include "engine/runtime/conditions.h"
#include "engine/runtime/coordinates.h"
#include "engine/runtime/datafiles.h"
#include "engine/runtime/datareaders.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/names.h"
#include "engine/runtime/nullvalue.h"
#include "engine/runtime/numbervalue.h"
#include "engine/runtime/players.h"
#include "engine/runtime/scripttext.h"
#include "engine/runtime/startup.h"
#include "engine/runtime/values.h"
#include "platform/le_bytes.h"
#include "platform/lowmem.h"

namespace {

// Must equal sizeof(ArrayRun): the table is sized and copied in these units but indexed as
// ArrayRun, and the same bytes go unchanged into an array's byte form.
constexpr std::uint32_t kRunBytes = 20;

// The byte form of a value: numbers, times and coordinates by their own
// form, arrays by theirs.
// A path's data block as bytes.
bool PathBytes(const std::string& path, std::vector<std::uint8_t>* out) {
  RefPtr<DataBlock> block(DataBlock_NewFromPath(path));
  const auto bytes = block->bytes();
  out->assign(bytes.begin(), bytes.end());
  // An empty result counts as failure, so a path whose block holds no bytes can't become an
  // element.
  return !out->empty();
}

// Fills out with the bytes that would be stored for value and returns false when it has none. The
// tests run in order and the first matching class decides, so the general Values_toBytes is asked
// last. Whatever out held before is dropped, even on failure.
bool ByteFormOf(Thing* value, std::vector<std::uint8_t>* out) {
  out->clear();
  // An inner array is stored whole, run table included, so it becomes one element whose size is
  // the length of its entire byte form.
  if (auto* a = dynamic_cast<ArrayObject*>(value)) {
    a->toBytes(out);
    return true;
  }
  if (auto* file = dynamic_cast<DataFileValue*>(value)) return PathBytes(file->path(), out);
  if (auto* script = dynamic_cast<ScriptValue*>(value)) {
    if (!Types_scriptValue() || !script->isA(Types_scriptValue())) return false;
    return PathBytes(script->path() ? script->path() : "", out);
  }
  if (auto* condition = dynamic_cast<ConditionValue*>(value)) {
    out->push_back(condition->truth() ? 1 : 0);
    return true;
  }
  if (auto* link = dynamic_cast<LinkValue*>(value)) {
    // the target's pool address; the array keeps the target alive
    if (DataFile_mode() != 0) Errors_Fatal("Links can't be stored in .dat files");
    std::int32_t cell = 0;
    if (!link->target() || !plat::PtrToCell(link->target(), &cell)) return false;
    out->resize(4);
    le::Put32(out->data(), std::uint32_t(cell));
    return true;
  }
  if (DataWriters_byteFormOf(value, out)) return true;
  // only an empty list has a byte form: no bytes at all
  if (auto* list = dynamic_cast<ListValue*>(value)) return list->firstEntry() == nullptr;
  return value && Values_toBytes(value, out);
}

void Push32(std::vector<std::uint8_t>* out, std::uint32_t v) {
  out->resize(out->size() + 4);
  le::Put32(out->data() + out->size() - 4, v);
}

void Push16(std::vector<std::uint8_t>* out, std::uint32_t v) {
  out->resize(out->size() + 2);
  le::Put16(out->data() + out->size() - 2, v);
}

}  // namespace

// Element entries: the array keeps each one it hands out under its index.
class ArrayElementHandler final : public EntryHandler {
 public:
  static ArrayObject* arrayOf(Entry* e) { return dynamic_cast<ArrayObject*>(e->container()); }
  // Drops only the array's hold on the entry; the stored element keeps its bytes and its index.
  // The next entryAt for that index builds a new entry.
  void unlink(Entry* e) override {
    if (ArrayObject* a = arrayOf(e)) {
      const std::int32_t i = a->indexOf(e);
      if (i > 0) a->live_.erase(i);
    }
  }
  Entry* nextEntry(Entry* e) override {
    ArrayObject* a = arrayOf(e);
    const std::int32_t i = a ? a->indexOf(e) : 0;
    return i > 0 ? a->entryAt(i + 1) : nullptr;
  }
  Entry* previousEntry(Entry* e) override {
    ArrayObject* a = arrayOf(e);
    const std::int32_t i = a ? a->indexOf(e) : 0;
    return i > 1 ? a->entryAt(i - 1) : nullptr;
  }
  // Forwards through an array whose every element matches, the count-th
  // match is that many elements on: no entry is made for those in between,
  // so a walk by ordinal stays linear.
  Entry* findRelative(Entry* start, int count, std::int16_t nameId, std::int16_t typeNumber) override {
    ArrayObject* a = arrayOf(start);
    const std::int32_t i = a ? a->indexOf(start) : 0;
    if (count > 0 && i > 0 && a->everyElementMatches(nameId, typeNumber)) {
      // The start counts as the first match, hence the minus one: from element 3 with count 2 the
      // result is element 4. The sum is 64-bit so that a large count can't wrap round into a valid
      // index.
      const std::int64_t k = std::int64_t(i) + count - 1;
      return k <= a->elementCount() ? a->entryAt(std::int32_t(k)) : nullptr;
    }
    return EntryHandler::findRelative(start, count, nameId, typeNumber);
  }
  bool watchesChanges(Entry*) override { return true; }
  void valueChanged(Entry* e, Thing*, Thing* newValue) override {
    // a value changed in place: its byte form is taken again
    if (newValue && e->value() == newValue) rewrite(e);
  }
  // The value passed in is ignored: the bytes are taken from the entry, which must already hold
  // its new value when this is called.
  bool replaceValue(Entry* e, Thing*) override { return rewrite(e); }
  bool detach(Entry* e) override {
    ArrayObject* a = arrayOf(e);
    const std::int32_t i = a ? a->indexOf(e) : 0;
    if (i <= 0) return true;
    // The index was read first because indexOf looks the entry up in live_ and would give 0 after
    // this erase.
    a->live_.erase(i);
    return a->removeAt(i);
  }
  // The last argument is the offset from the neighbour: beside element 3, adding after inserts at
  // 4, while adding before inserts at 3 and pushes the old element 3 to 4.
  bool addAfter(Entry* e, Entry* added) override { return add(e, added, 1); }
  bool addBefore(Entry* e, Entry* added) override { return add(e, added, 0); }

 private:
  // Stores the entry's present value again by removing the element and inserting it at the same
  // index, since the new bytes may differ in type or length and then belong to another run. An
  // entry that is already gone has nothing to write and reports success.
  static bool rewrite(Entry* e) {
    ArrayObject* a = arrayOf(e);
    const std::int32_t i = a ? a->indexOf(e) : 0;
    if (i <= 0) return true;
    std::vector<std::uint8_t> bytes;
    // Asked before the old element is removed, so that when this fails the array still has the old
    // bytes.
    if (!ByteFormOf(e->value(), &bytes)) {
      Engine_setCurrentMessage(std::string("Don't know how to add to array an element of type: ") +
                               (e->value() ? e->value()->className() : "nothing"));
      return false;
    }
    // While this is set neither step renumbers live entries, because every other element ends up
    // at its old index. For the last of 5 elements, the removal leaves 4 and inserting at 5 is
    // then an append.
    a->replacing_ = true;
    a->removeAt(i, false);
    const bool ok = a->insertValue(i, e->value(), e->nameId());
    a->replacing_ = false;
    return ok;
  }
  bool add(Entry* e, Entry* added, std::int32_t after) {
    ArrayObject* a = arrayOf(e);
    const std::int32_t i = a ? a->indexOf(e) : 0;
    if (i <= 0) {
      Engine_setCurrentMessage("Can't add beside an element that is gone");
      return false;
    }
    RefPtr<Entry> keep(added);
    const std::int32_t at = i + after;
    // The insertion has already moved live entries at this index and above up by one, so the slot
    // is free for the added entry. If it fails, the entry is left unattached.
    if (!a->insertValue(at, added->value(), added->nameId())) return false;
    a->keepLive(at, added);
    added->attach(a, this);
    return true;
  }
};

namespace {

ArrayElementHandler& ElementHandler() {
  static ArrayElementHandler h;
  return h;
}

}  // namespace

ArrayObject::ArrayObject()
    : table_(32, kRunBytes, true, true, "arrtable"), data_(1024, 1, false, true, "arrdata") {
  // The type is set only if the lookup gives a record, so an array can also be built while there
  // is none.
  if (const TypeRecord* t = Types_array()) setType(t);
}

// Entries held elsewhere outlive the array, so they must stop pointing at it as their container.
ArrayObject::~ArrayObject() { releaseEntries(); }

ArrayObject* ArrayObject_New() { return new ArrayObject(); }

const TypeRecord* Types_array() {
  static constinit EngineTypeHandle handle("ArrayObject");
  return handle.get();
}

// Cuts the array's ties with live entries whose index is above after; with after 3, entries 1 to 3
// stay and the rest go. Those released get the unattached handler, so using them no longer reaches
// this array.
void ArrayObject::releaseEntries(std::int32_t after) {
  LiveEntries kept;
  LiveEntries gone;
  for (auto& [index, e] : live_) (index > after ? gone : kept).emplace(index, std::move(e));
  live_ = std::move(kept);
  if (after == 0) letGoAt_ = kLetGoFloor;
  for (auto& [index, e] : gone) {
    // An entry whose container is no longer this array is only dropped from the map; its present
    // container is left alone.
    if (e && e->container() == this) {
      e->setValueRaw(e->value());
      e->attach(nullptr, EntryHandler_unattached());
    }
  }
}

// Gives a copy, so it stays valid when the table grows or moves. An index outside the table gives
// an all-zero run, not an error.
ArrayRun ArrayObject::run(std::int32_t i) {
  ArrayLock lock(this);
  ArrayRun r{};
  if (i >= 0 && i < runCount()) std::memcpy(&r, runs() + i, sizeof r);
  return r;
}

std::int32_t ArrayObject::elementCount() {
  ArrayLock lock(this);
  const std::int32_t n = runCount();
  if (n == 0) return 0;
  const ArrayRun last = run(n - 1);
  // Runs count elements from 0 and follow each other without gaps, so the last one gives the
  // total: a last run starting at 4 with 3 elements makes 7.
  return last.firstIndex + last.count;
}

// An empty array is homogeneous for any type. Otherwise there must be exactly one run, so elements
// of one type that differ in name or byte size don't qualify. A given type must be the very type
// of the run; an ancestor doesn't count.
bool ArrayObject::isHomogeneousOf(const TypeRecord* type) {
  ArrayLock lock(this);
  if (runCount() == 0) return true;
  if (runCount() > 1) return false;
  return !type || run(0).typeNumber == TypeRecord::typeNumber(type);
}

// The lock ends on return, so a caller that goes on using the pointer must hold an ArrayLock of
// its own, as SearchField does.
const std::uint8_t* ArrayObject::elementData() {
  ArrayLock lock(this);
  return data_.lock();
}

// Binary search for the run that holds a 1-based index; -1 when it lies outside the array. With
// runs of 3 and 2 elements, index 4 becomes position 3, which is past the first run (0 to 2) and
// falls in the second.
std::int32_t ArrayObject::runOf(std::int32_t index) {
  std::int32_t lo = 0;
  std::int32_t hi = runCount() - 1;
  const ArrayRun* r = runs();
  while (lo <= hi) {
    const std::int32_t mid = lo + (hi - lo) / 2;
    if (index - 1 < r[mid].firstIndex) {
      hi = mid - 1;
    } else if (index - 1 >= r[mid].firstIndex + r[mid].count) {
      lo = mid + 1;
    } else {
      return mid;
    }
  }
  return -1;
}

// Stores the value's bytes so that the element gets this index, clamped to between 1 and one past
// the end. It makes no entry; callers that have one put it in live_ afterwards. On refusal it
// returns false with the current message set and the blocks unchanged.
bool ArrayObject::insertValue(std::int32_t index, Thing* value, std::int16_t nameId) {
  ArrayLock lock(this);
  std::vector<std::uint8_t> bytes;
  // An empty byte form is accepted for lists alone; for any other value it counts as having none.
  const bool formless = !ByteFormOf(value, &bytes) || (bytes.empty() && !dynamic_cast<ListValue*>(value));
  if (formless) {
    if (dynamic_cast<ListValue*>(value) && value->firstEntry()) {
      Engine_setCurrentMessage("Can't store nonempty lists in arrays yet.\nUse subarrays instead.");
      return false;
    }
    Engine_setCurrentMessage(std::string("Don't know how to add to array an element of type: ") +
                             (value ? value->className() : "nothing"));
    return false;
  }
  const std::int32_t total = elementCount();
  if (index < 1) index = 1;
  if (index > total + 1) index = total + 1;
  setUnsaved(true);
  // A link's bytes are only an address, so the link itself is kept here to hold its target.
  // linkFromBytes accepts no target that isn't in this list.
  if (dynamic_cast<LinkValue*>(value)) linked_.emplace_back(value);
  // an array's links come along with it
  if (auto* inner = dynamic_cast<ArrayObject*>(value); inner && inner != this)
    linked_.insert(linked_.end(), inner->linked_.begin(), inner->linked_.end());
  // The nearest common ancestor of the types added so far. It only gets wider, since removing
  // elements doesn't narrow it, and everyElementMatches relies on it covering every element.
  elementType_ = elementType_ ? TypeRecord_CommonAncestor(elementType_, value->type()) : value->type();

  if (!replacing_) renumberFrom(index, 1);
  const std::int16_t typeNumber = TypeRecord::typeNumber(value->type());
  const auto size = std::int32_t(bytes.size());
  std::int32_t n = runCount();
  // An append tries to extend the last run (-1 when the array is empty); otherwise the candidate
  // is the run now holding the index. The run before it isn't tried, so two runs of the same kind
  // can stand side by side.
  std::int32_t r = index > total ? n - 1 : runOf(index);
  auto matches = [&](const ArrayRun& run) {
    return run.typeNumber == typeNumber && run.nameId == nameId && run.elementSize == size;
  };
  std::int32_t offset = 0;
  std::int32_t grown = -1;  // the run that takes the element
  if (r >= 0 && matches(run(r))) {
    grown = r;
    ArrayRun* rr = runs() + r;
    // The place of the new bytes: for a run with first index 2, element size 8 and data offset 40,
    // inserting at index 5 gives 40 + (4 - 2) x 8 = 56.
    offset = rr->dataOffset + (index - 1 - rr->firstIndex) * size;
    rr->count += 1;
  } else {
    ArrayRun added{typeNumber, nameId, index - 1, 1, size, 0};
    std::int32_t at = n;  // where the new run goes
    if (r >= 0 && index <= total) {
      const ArrayRun old = run(r);
      if (old.firstIndex == index - 1) {
        at = r;
      } else {
        // split the run that holds the position
        const std::int32_t before = index - 1 - old.firstIndex;
        // The tail takes the elements from the insertion point on. A run of 5 starting at 0, split
        // for index 3, becomes 2 elements at 0 and 3 at position 2; the loop below then moves the
        // tail to position 3, behind the new element.
        ArrayRun tail = old;
        tail.firstIndex = index - 1;
        tail.count = old.count - before;
        tail.dataOffset = old.dataOffset + before * old.elementSize;
        table_.reserve(std::uint32_t(n + 1), true);
        // The table pointer is taken after the reserve, which may move the block; one taken
        // earlier could be stale.
        ArrayRun* rs = runs();
        std::memmove(rs + r + 2, rs + r + 1, std::size_t(n - r - 1) * sizeof(ArrayRun));
        rs[r].count = before;
        rs[r + 1] = tail;
        n += 1;
        at = r + 1;
      }
    }
    if (at < n) {
      // The new bytes go where the data of the run being pushed back begins now. With no run
      // behind, they go at the end of the data.
      added.dataOffset = run(at).dataOffset;
    } else {
      added.dataOffset = dataSize();
    }
    table_.reserve(std::uint32_t(n + 1), true);
    ArrayRun* rs = runs();
    std::memmove(rs + at + 1, rs + at, std::size_t(n - at) * sizeof(ArrayRun));
    rs[at] = added;
    n += 1;
    grown = at;
    offset = added.dataOffset;
  }
  ArrayRun* rs = runs();
  // Keeps the rule that each run starts, in both index and data offset, where the one before it
  // ends. runOf, elementCount and fromBytes depend on it.
  for (std::int32_t k = grown + 1; k < n; ++k) {
    rs[k].firstIndex += 1;
    rs[k].dataOffset += size;
  }
  // Read before the reserve, which changes the size; the memmove below needs the old length to
  // know how many bytes lie behind the gap.
  const std::int32_t oldSize = dataSize();
  data_.reserve(std::uint32_t(oldSize + size), true);
  // an empty list has no bytes (and an array of nothing else no data)
  if (size == 0) return true;
  std::uint8_t* d = data_.lock();
  std::memmove(d + offset + size, d + offset, std::size_t(oldSize - offset));
  std::memcpy(d + offset, bytes.data(), bytes.size());
  return true;
}

// Shifts live entries at index and above by delta. They are taken out of the map first and put
// back afterwards, so a shifted entry can't overwrite one still waiting: with entries at 3 and 4
// and delta 1, they end up at 4 and 5.
void ArrayObject::renumberFrom(std::int32_t index, std::int32_t delta) {
  LiveEntries moved;
  for (auto it = live_.begin(); it != live_.end();) {
    if (it->first >= index) {
      moved.emplace(it->first + delta, std::move(it->second));
      it = live_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& [i, e] : moved) {
    // The slot must equal the map key, because indexOf finds an entry through its slot.
    e->setSlot(i);
    live_[i] = std::move(e);
  }
}

// Takes one element out of the blocks. Live entries follow only if renumber is true and no
// replacement is under way; otherwise the caller must put an element back at the same index to
// keep them right.
bool ArrayObject::removeAt(std::int32_t index, bool renumber) {
  ArrayLock lock(this);
  const std::int32_t r = runOf(index);
  if (r < 0) {
    Engine_setCurrentMessage("No such element in the array");
    return false;
  }
  setUnsaved(true);
  std::int32_t n = runCount();
  // A copy, because the size and offset are still needed after the table below has been changed.
  const ArrayRun old = run(r);
  const std::int32_t offset = old.dataOffset + (index - 1 - old.firstIndex) * old.elementSize;
  ArrayRun* rs = runs();
  std::int32_t from = r + 1;
  if (old.count == 1) {
    std::memmove(rs + r, rs + r + 1, std::size_t(n - r - 1) * sizeof(ArrayRun));
    n -= 1;
    table_.reserve(std::uint32_t(n), true);
    rs = runs();
    // The run is gone and the next one has slid into its place, so the shift has to start at r and
    // not behind it.
    from = r;
  } else {
    rs[r].count -= 1;
  }
  for (std::int32_t k = from; k < n; ++k) {
    rs[k].firstIndex -= 1;
    rs[k].dataOffset -= old.elementSize;
  }
  const std::int32_t oldSize = dataSize();
  // An empty list occupies no bytes, so there is nothing to move, and the data block may itself be
  // empty.
  if (old.elementSize > 0) {
    std::uint8_t* d = data_.lock();
    std::memmove(d + offset, d + offset + old.elementSize, std::size_t(oldSize - offset - old.elementSize));
  }
  // Shrinks only after the bytes behind the element have moved down; the other way round would cut
  // off the end of the data.
  data_.reserve(std::uint32_t(oldSize - old.elementSize), true);
  if (renumber && !replacing_) {
    live_.erase(index);
    renumberFrom(index + 1, -1);
  }
  return true;
}

// Like tryValueAt, but an element that exists and can't be rebuilt raises a diagnostic. Only an
// index outside the array gives a quiet null.
Thing* ArrayObject::valueAt(std::int32_t index, std::int16_t* nameId) {
  if (runOf(index) < 0) return nullptr;
  Thing* v = tryValueAt(index, nameId);
  if (!v) Diag_assertFailed("aarrayel", __LINE__);
  return v;
}

// Builds a new value from the stored bytes on each call, so changing the result doesn't change the
// array; that goes through an entry from entryAt. The name is filled in even if the value then
// can't be made.
Thing* ArrayObject::tryValueAt(std::int32_t index, std::int16_t* nameId) {
  ArrayLock lock(this);
  const std::int32_t r = runOf(index);
  if (r < 0) return nullptr;
  const ArrayRun rr = run(r);
  if (nameId) *nameId = rr.nameId;
  const TypeRecord* type = TypeRecord_ByNumber(rr.typeNumber);
  if (!type) return nullptr;
  const std::uint8_t* d = data_.lock() + rr.dataOffset + (index - 1 - rr.firstIndex) * rr.elementSize;
  // Copied out first, since building a value can allocate and so move the data block under the
  // pointer.
  const std::vector<std::uint8_t> bytes(d, d + rr.elementSize);
  Thing* v = nullptr;
  if (Types_array() && TypeRecord::isA(type, Types_array())) {
    // an inner array's links moved to this one when it was added: it sees
    // the targets this array keeps
    ArrayObject* inner = ArrayObject::fromBytes(bytes);
    if (inner) inner->linked_ = linked_;
    v = inner;
  } else if (Types_link() && TypeRecord::isA(type, Types_link())) {
    v = linkFromBytes(bytes);
  } else {
    v = Arrays_ValueFromBytes(type, bytes);
  }
  // Puts back the exact stored type, because fromBytes and linkFromBytes make plain arrays and
  // links even where the element was of a derived type.
  if (v) v->setType(type);
  return v;
}

// A quick test that avoids looking at runs. True is certain, since the common ancestor covers all
// elements; false only means that the runs have to be checked one by one.
bool ArrayObject::everyElementMatches(std::int16_t nameId, std::int16_t typeNumber) const {
  if (nameId == 0 && typeNumber == 0) return true;
  // an element counts when its name or its type matches: with every element
  // of the filter's type, the name no longer narrows anything
  return typeNumber != 0 && elementType_ && TypeRecord_IsATypeNumber(elementType_, typeNumber);
}

// Index of the k-th match, or 0. A run shares one type and name, so it is taken or skipped whole:
// with 3 numbers, 2 texts and 4 numbers, the 5th number leaves k at 2 after the first run and is 5
// + 2 = element 7.
std::int32_t ArrayObject::indexOfMatch(std::int32_t k, std::int16_t nameId, std::int16_t typeNumber) {
  ArrayLock lock(this);
  if (everyElementMatches(nameId, typeNumber)) return k >= 1 && k <= elementCount() ? k : 0;
  const std::int32_t n = runCount();
  for (std::int32_t r = 0; r < n && k > 0; ++r) {
    const ArrayRun rr = run(r);
    const TypeRecord* t = TypeRecord_ByNumber(rr.typeNumber);
    const bool ok = (nameId != 0 && rr.nameId == nameId) ||
                    (typeNumber != 0 && t && TypeRecord_IsATypeNumber(t, typeNumber));
    if (!ok) continue;
    if (k <= rr.count) return rr.firstIndex + k;
    k -= rr.count;
  }
  return 0;
}

// Index of the k-th element with exactly these bytes, or 0. Equality is of bytes, so runs of
// another element size are passed over unread; k goes down only on a match and carries on from run
// to run.
std::int32_t ArrayObject::search(std::int32_t k, std::int16_t typeNumber,
                                 std::span<const std::uint8_t> bytes) {
  ArrayLock lock(this);
  const std::int32_t n = runCount();
  for (std::int32_t r = 0; r < n; ++r) {
    const ArrayRun rr = run(r);
    const TypeRecord* t = TypeRecord_ByNumber(rr.typeNumber);
    if (!t || !TypeRecord_IsATypeNumber(t, typeNumber) || rr.elementSize != std::int32_t(bytes.size()))
      continue;
    const std::uint8_t* d = data_.lock() + rr.dataOffset;
    for (std::int32_t i = 0; i < rr.count; ++i) {
      if (std::memcmp(d + std::size_t(i) * bytes.size(), bytes.data(), bytes.size()) == 0 && --k == 0)
        return rr.firstIndex + i + 1;
    }
  }
  return 0;
}

// Appends the run count, the runs, the data size, the data and the element type's number. One run
// of three 8-byte elements takes 4 + 20 + 4 + 24 + 2 = 54 bytes. It adds to out without clearing
// it.
void ArrayObject::toBytes(std::vector<std::uint8_t>* out) {
  ensureLoaded();
  const std::int32_t n = runCount();
  Push32(out, std::uint32_t(n));
  const std::uint8_t* t = table_.lock();
  if (n > 0) out->insert(out->end(), t, t + std::size_t(n) * kRunBytes);
  Push32(out, std::uint32_t(dataSize()));
  const std::uint8_t* d = data_.lock();
  if (dataSize() > 0) out->insert(out->end(), d, d + dataSize());
  Push16(out, std::uint16_t(elementType_ ? TypeRecord::typeNumber(elementType_) : 0));
}

// Rebuilds an array from the layout toBytes writes, or gives null if the lengths and runs don't
// agree. Everything is checked before the array is made, so a refusal leaves nothing to undo.
ArrayObject* ArrayObject::fromBytes(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 4) return nullptr;
  const std::uint32_t n = le::U32(bytes.data());
  // Compared by division, so that a huge count can't overflow a multiplication and pass.
  if (n > (bytes.size() - 4) / kRunBytes) return nullptr;
  const std::size_t atData = 4 + std::size_t(n) * kRunBytes;
  if (bytes.size() - atData < 4) return nullptr;
  const std::uint32_t size = le::U32(bytes.data() + atData);
  if (size > bytes.size() - atData - 4 || size > 0x7FFFFFFFu) return nullptr;
  // every run must follow the one before it and lie inside the data
  std::int64_t first = 0;
  std::int64_t offset = 0;
  for (std::uint32_t k = 0; k < n; ++k) {
    ArrayRun r{};
    std::memcpy(&r, bytes.data() + 4 + std::size_t(k) * kRunBytes, sizeof r);
    if (r.count <= 0 || r.elementSize <= 0 || r.firstIndex != first || r.dataOffset != offset) return nullptr;
    if (!TypeRecord_ByNumber(r.typeNumber)) return nullptr;
    // After a run of 3 elements of 8 bytes, the next must start at index 3 and offset 24. The sums
    // are 64-bit, so a large count times a large size can't wrap before the comparison with the
    // data size.
    first += r.count;
    offset += std::int64_t(r.count) * r.elementSize;
    if (offset > size) return nullptr;
  }
  if (offset != size) return nullptr;
  ArrayObject* a = ArrayObject_New();
  a->table_.reserve(n, true);
  if (n > 0) std::memcpy(a->table_.lock(), bytes.data() + 4, std::size_t(n) * kRunBytes);
  a->data_.reserve(size, true);
  if (size > 0) std::memcpy(a->data_.lock(), bytes.data() + atData + 4, size);
  const std::size_t after = atData + 4 + size;
  // The trailing type is optional: bytes that end right after the data are accepted, and the
  // element type then stays unset.
  if (bytes.size() - after >= 2) a->elementType_ = TypeRecord_ByNumber(le::S16(bytes.data() + after));
  return a;
}

// Gives the one live entry for an index, making it on first use, so everyone asking for that
// element shares it and sees the same changes. Only the array need hold it: a caller that keeps
// the pointer while further entries are made must hold a reference, or letGoUnheld may free it.
Entry* ArrayObject::entryAt(std::int32_t index) {
  if (index < 1 || index > elementCount()) return nullptr;
  auto found = live_.find(index);
  if (found != live_.end()) return found->second.get();
  std::int16_t nameId = 0;
  RefPtr<Thing> v(valueAt(index, &nameId));
  if (!v) return nullptr;
  RefPtr<Entry> e(new Entry(v.get(), nameId));
  e->attach(this, &ElementHandler());
  keepLive(index, e.get());
  return e.get();
}

void ArrayObject::keepLive(std::int32_t index, Entry* entry) {
  // The sweep comes before the entry is stored, so it can't drop the one being added.
  if (live_.size() >= letGoAt_) letGoUnheld();
  entry->setSlot(index);
  live_[index] = entry;
}

std::int32_t ArrayObject::indexOf(Entry* entry) const {
  if (!entry || entry->container() != this) return 0;
  const auto found = live_.find(entry->slot());
  // The slot alone isn't enough, as another entry may have taken that place since; the map must
  // hold this very entry.
  return found != live_.end() && found->second.get() == entry ? found->first : 0;
}

bool ArrayObject::liveEntryHeld(int depth) {
  for (const auto& [i, e] : live_)
    if (Entry_HeldElsewhere(e.get(), 1, depth)) return true;
  return false;
}

// Forgets entries that nobody else holds, so that walking a long array doesn't keep one for every
// element. They can be rebuilt from the bytes at any time.
void ArrayObject::letGoUnheld() {
  for (auto it = live_.begin(); it != live_.end();) {
    if (Entry_HeldElsewhere(it->second.get(), 1, 0)) {
      ++it;
      continue;
    }
    // the entry leaves the array before it goes
    RefPtr<Entry> gone = std::move(it->second);
    it = live_.erase(it);
    gone->attach(nullptr, EntryHandler_unattached());
  }
  // Waiting for twice the survivors keeps sweeps rare as the map grows: if 3000 are still held and
  // the floor is lower than that, the next sweep comes at 6000.
  letGoAt_ = std::max(kLetGoFloor, live_.size() * 2);
}

// Adds the entry itself, not a copy, as the last element. If its value can't be stored, it returns
// with the message set and the entry unattached, and no change is announced.
void ArrayObject::appendEntry(Entry* entry) {
  ensureLoaded();
  RefPtr<Entry> keep(entry);
  const std::int32_t at = elementCount() + 1;
  if (!insertValue(at, entry->value(), entry->nameId())) return;
  keepLive(at, entry);
  entry->attach(this, &ElementHandler());
  Entry_NotifyChanged(entry, nullptr, entry->value());
}

void ArrayObject::appendEntriesOf(Thing* other) {
  if (!other) return;
  if (auto* a = dynamic_cast<ArrayObject*>(other)) {
    // the other array's blocks stay while this one grows
    const ArrayLock lock(a);
    // The count is fixed before the loop, so appending an array to itself ends: 3 elements become
    // 6.
    const std::int32_t n = a->elementCount();
    for (std::int32_t i = 1; i <= n; ++i) {
      std::int16_t nameId = 0;
      RefPtr<Thing> v(a->valueAt(i, &nameId));
      if (!v || !insertValue(elementCount() + 1, v.get(), nameId)) return;
    }
    return;
  }
  for (Entry* e = other->firstEntry(); e; e = e->handler()->nextEntry(e)) {
    if (!insertValue(elementCount() + 1, e->value(), e->nameId())) return;
  }
}

// A negative count runs from the end: with 5 matches, -1 gives 5 + 1 - 1 = the 5th and -5 the
// first, while -6 comes to 0 and finds nothing.
Entry* ArrayObject::findEntry(int count, std::int16_t nameId, std::int16_t typeNumber) {
  ensureLoaded();
  if (count < 0) count = countEntries(nameId, typeNumber) + 1 + count;
  if (count <= 0) return nullptr;
  const std::int32_t i = indexOfMatch(count, nameId, typeNumber);
  return i > 0 ? entryAt(i) : nullptr;
}

int ArrayObject::countEntries(std::int16_t nameId, std::int16_t typeNumber) {
  ensureLoaded();
  if (everyElementMatches(nameId, typeNumber)) return elementCount();
  // Adds up whole runs from the table alone, so no value or entry is made for counting.
  int total = 0;
  for (std::int32_t r = 0; r < runCount(); ++r) {
    const ArrayRun rr = run(r);
    const TypeRecord* t = TypeRecord_ByNumber(rr.typeNumber);
    if ((nameId != 0 && rr.nameId == nameId) ||
        (typeNumber != 0 && t && TypeRecord_IsATypeNumber(t, typeNumber)))
      total += rr.count;
  }
  return total;
}

void ArrayObject::clearElements() {
  // During a reread the entries must survive this call; ensureLoaded afterwards releases those
  // past the new end.
  if (!rereading_) releaseEntries();
  table_.clear();
  data_.clear();
  linked_.clear();
  elementType_ = nullptr;
}

// Replaces the contents with a copy of the other's blocks. The other must be a different array,
// because this one is emptied before anything is copied.
void ArrayObject::assignContentsOf(ArrayObject* other) {
  ArrayLock lock(this);
  // the other's blocks must stay while they are copied
  ArrayLock otherLock(other);
  clearElements();
  setUnsaved(true);
  const std::int32_t n = other->runCount();
  table_.reserve(std::uint32_t(n), true);
  if (n > 0) std::memcpy(table_.lock(), other->table_.lock(), std::size_t(n) * kRunBytes);
  const std::int32_t size = other->dataSize();
  data_.reserve(std::uint32_t(size), true);
  if (size > 0) std::memcpy(data_.lock(), other->data_.lock(), std::size_t(size));
  // Worked out again from the copied runs, so it may be narrower than the other's, which still
  // covers types it has since lost.
  for (std::int32_t r = 0; r < n; ++r) {
    const TypeRecord* t = TypeRecord_ByNumber(run(r).typeNumber);
    elementType_ = elementType_ ? TypeRecord_CommonAncestor(elementType_, t) : t;
  }
}

void ArrayObject::removeAllEntries() {
  clearElements();
  // Marks the array as loaded and changed, so ensureLoaded doesn't bring the file's elements back
  // into the emptied array.
  loaded_ = true;
  setUnsaved(true);
}

// Reads the bound file if that hasn't happened yet or if a block has been purged. Without a path
// there is nothing to read.
void ArrayObject::ensureLoaded() {
  // unsaved changes are newer than anything the file holds
  if (path_.empty() || loading_ || unsaved_) return;
  if (loaded_) {
    // a purged block is read again from the file
    const bool purged = (table_.size() > 0 && !table_.lock()) || (data_.size() > 0 && !data_.lock());
    if (!purged) return;
    loaded_ = false;
    // The file gives back what was purged: the elements that scripts hold
    // stay the array's (a change through one must reach it), except those
    // past the end of what the file holds now.
    rereading_ = true;
  }
  // Filling the array calls methods that take locks, and each outermost lock comes back here; the
  // flag stops that from starting a second read.
  loading_ = true;
  DataFile_Load(this, nullptr);
  loading_ = false;
  if (rereading_) {
    rereading_ = false;
    releaseEntries(elementCount());
  }
}

void ArrayObject::describe(std::ostream& out, int indent) {
  ArrayLock lock(this);
  const char* name = className();
  // strchr also finds the terminating zero, so an empty name would count as a vowel without the
  // second test.
  out << (std::strchr("AEIOU", name[0]) && name[0] ? "an " : "a ") << name << " of ";
  const std::int32_t n = elementCount();
  if (n == 0) {
    out << "{} ";
    return;
  }
  out << "{\n";
  for (std::int32_t i = 1; i <= n; ++i) {
    Entry* e = entryAt(i);
    Describe_Indent(out, indent + 4);
    if (e->nameId() != 0) out << Names_NameOfId(e->nameId()) << ": ";
    Describe_Value(e->value(), out, indent + 4);
    out << "\n";
  }
  Describe_Indent(out, indent);
  out << "} ";
}

// The blocks are copied byte for byte, so the elements are independent of the original, but live
// entries stay with it. The copy remains bound to the same file. The lock comes first so that the
// flags copied are those after any read.
Thing* ArrayObject::copy() {
  ArrayLock lock(this);
  ArrayObject* a = ArrayObject_New();
  a->path_ = path_;
  a->loaded_ = loaded_;
  a->unsaved_ = unsaved_;
  a->setType(type());
  a->elementType_ = elementType_;
  const std::int32_t n = runCount();
  a->table_.reserve(std::uint32_t(n), true);
  if (n > 0) std::memcpy(a->table_.lock(), table_.lock(), std::size_t(n) * kRunBytes);
  a->data_.reserve(std::uint32_t(dataSize()), true);
  if (dataSize() > 0) std::memcpy(a->data_.lock(), data_.lock(), std::size_t(dataSize()));
  a->linked_ = linked_;
  return a;
}

bool ArrayObject::sameValue(Thing* other) {
  auto* a = dynamic_cast<ArrayObject*>(other);
  if (!a) return false;
  // both sides read from their files when bound and not read yet
  ArrayLock lock(this);
  ArrayLock otherLock(a);
  // Equal run counts and data sizes make both byte forms equally long, which the memcmp below
  // needs.
  if (a->runCount() != runCount() || a->dataSize() != dataSize()) return false;
  std::vector<std::uint8_t> mine;
  std::vector<std::uint8_t> theirs;
  toBytes(&mine);
  a->toBytes(&theirs);
  // the trailing element type is not part of the value
  return std::memcmp(mine.data(), theirs.data(), mine.size() - 2) == 0;
}

RefObject* Arrays_ReadData(DataBlock* block) {
  return block ? ArrayObject::fromBytes(block->bytes()) : nullptr;
}

// ---- natives ------------------------------------------------------------------

std::uint8_t ArrayObject_PushNew(ExecutionContext* context) {
  RefPtr<Thing> a(ArrayObject_New());
  return ValueStack_PushNamed(context, a.get());
}

// Takes any thing with entries, not just arrays, and replaces it on the stack with a new array of
// its elements.
std::uint8_t ArrayObject_CopyOf(ExecutionContext* context) {
  Entry* top = ValueStack_At(0);
  Thing* v = top ? top->value() : nullptr;
  if (!v) {
    ValueStack_CheckedOperand(-1, Types_array());
    return 0;
  }
  RefPtr<ArrayObject> a(ArrayObject_New());
  a->appendEntriesOf(v);
  return ValueStack_ReplaceTopNamed(context, a.get());
}

std::uint8_t ArrayObject_SearchClosest(ExecutionContext*) {
  Engine_setCurrentMessage("Searches for closest values are not implemented yet!");
  return 0;
}

Entry* ArrayObject::getBuiltinProperty(std::int16_t nameId) {
  if (nameId != kDataFileId) return ThingValue::getBuiltinProperty(nameId);
  // An array bound to no file gives a null value here, so the property itself still exists.
  RefPtr<Thing> file(path_.empty() ? static_cast<Thing*>(new NullValue()) : new DataFileValue(path_));
  return Values_FreshProperty(this, nameId, file.get(), &Builtins_ConstantRoutine);
}

int ArrayObject::stateValueMode(int mode, std::int16_t nameId) {
  const std::int16_t stateId = EngineIds_of("arrays", "arrayState");
  // A stateId of 0 means the name has no id; without that test a nameId of 0 would be taken for
  // it.
  if (nameId != kHomogeneousId && (stateId == 0 || nameId != stateId))
    return ThingValue::stateValueMode(mode, nameId);
  if (mode != 3) return -1;
  if (nameId == kHomogeneousId) return isHomogeneousOf(nullptr) ? 1 : 0;
  // a read still to come, or blocks the cache may purge
  return (!path_.empty() && !loaded_) || purgeable() ? 1 : 0;
}

namespace {

// The name a selector goes by: its name, else its type's class word.
std::string SelectorName(std::int16_t typeNumber, std::int16_t nameId) {
  if (nameId != 0) return Names_NameOfId(nameId);
  const TypeRecord* t = typeNumber ? TypeRecord_ByNumber(typeNumber) : nullptr;
  return t && t->nameId() < 0 ? Names_NameOfId(t->nameId()) : "thing";
}

bool Searchable(Thing* value) {
  return value->isA(Types_quantity()) || ScriptText_is(value) || value->isA(Types_coordinate2D());
}

// The n-th element of the selector's array type whose own array holds a run
// of that name, type and size with a first element of those bytes.
std::int32_t SearchField(ArrayObject* array, std::int16_t selectorType, std::int16_t field,
                         std::int16_t valueType, std::span<const std::uint8_t> bytes, std::int32_t n) {
  // the array's blocks stay while inner arrays are made (they may move)
  ArrayLock lock(array);
  // Runs whose type isn't the selector's are skipped whole. In the others each element is rebuilt
  // as an array of its own to look inside it.
  for (std::int32_t r = 0; r < array->runCount(); ++r) {
    const ArrayRun outer = array->run(r);
    const TypeRecord* t = TypeRecord_ByNumber(outer.typeNumber);
    if (!t || !TypeRecord_IsATypeNumber(t, selectorType) || outer.elementSize <= 0) continue;
    for (std::int32_t i = 0; i < outer.count; ++i) {
      // copied out first: making the inner array may move the cache's blocks
      const std::uint8_t* d = array->elementData() + outer.dataOffset + std::size_t(i) * outer.elementSize;
      const std::vector<std::uint8_t> element(d, d + outer.elementSize);
      RefPtr<ArrayObject> inner(ArrayObject::fromBytes(element));
      // Elements whose bytes fromBytes refuses are passed over, as if they had no such field.
      if (!inner) continue;
      bool found = false;
      for (std::int32_t k = 0; k < inner->runCount() && !found; ++k) {
        const ArrayRun ir = inner->run(k);
        // The type must match exactly here, unlike the outer test, which accepts derived types.
        // The loop stops at the first hit, so an element with several matching runs counts once
        // towards n.
        found = ir.nameId == field && ir.typeNumber == valueType && ir.count > 0 &&
                ir.elementSize == std::int32_t(bytes.size()) &&
                std::memcmp(inner->elementData() + ir.dataOffset, bytes.data(), bytes.size()) == 0;
      }
      if (found && --n == 0) return outer.firstIndex + i + 1;
    }
  }
  return 0;
}

}  // namespace

// Gives the index of the match, 0 when there is none, or -1 with error filled in when the search
// makes no sense. Field 0 compares the elements themselves; any other field looks inside elements
// that are arrays.
std::int32_t Arrays_Search(ArrayObject* array, std::int16_t selectorType, std::int16_t selectorName,
                           std::int32_t ordinal, Thing* value, std::int16_t field, std::string* error) {
  if (!value || !Searchable(value)) {
    *error = std::string("Can't search for a ") + (value ? value->className() : "thing");
    return -1;
  }
  // An ordinal below 1 asks for the first match.
  const std::int32_t n = ordinal > 0 ? ordinal : 1;
  std::vector<std::uint8_t> bytes;
  // a value without a byte form can be in no element
  const bool hasBytes = Values_toBytes(value, &bytes);
  const std::int16_t valueType = TypeRecord::typeNumber(value->type());
  if (field == 0) {
    // A value that isn't of the selector's type could never be among the elements selected, so
    // this is reported as an error and not as a search without result.
    if (selectorType == 0 || !TypeRecord_IsATypeNumber(value->type(), selectorType)) {
      *error = "Can't search for " + SelectorName(selectorType, selectorName) + "S equal to a " +
               value->className();
      return -1;
    }
    return hasBytes ? array->search(n, valueType, bytes) : 0;
  }
  const TypeRecord* selector = selectorType ? TypeRecord_ByNumber(selectorType) : nullptr;
  if (!selector || !Types_array() || !TypeRecord::isA(selector, Types_array())) {
    *error = "Can't search for a field in a " + SelectorName(selectorType, selectorName);
    return -1;
  }
  return hasBytes ? SearchField(array, selectorType, field, valueType, bytes, n) : 0;
}

std::uint8_t ArrayObject_Search(ExecutionContext* context) {
  // Read before any check can return, so the reader has passed the operand even when the search
  // fails.
  const auto field = std::int16_t(context->reader().readWord());
  Entry* top = ValueStack_At(0);
  Entry* third = ValueStack_At(2);
  auto* selector = third ? dynamic_cast<CategoryValue*>(third->value()) : nullptr;
  auto* array = ValueStack_Operand<ArrayObject>(1, Types_array());
  if (!array) return 0;
  if (!selector) {
    Engine_setCurrentMessage("must be a category");
    return 0;
  }
  std::string error;
  // The stack holds the value on top, the array below it and the selector third; all three give
  // way to one integer. Not finding anything is a normal result and pushes 0; only a negative
  // index fails.
  const std::int32_t index = Arrays_Search(array, selector->typeNumber(), selector->nameId(),
                                           selector->ordinal(), top ? top->value() : nullptr, field, &error);
  if (index < 0) {
    Engine_setCurrentMessage(error);
    return 0;
  }
  RefPtr<Thing> result(NumberValue_NewInteger(index));
  return ValueStack_Drop2AndReplaceTop(result.get());
}

// The address read from the bytes is only compared, never followed: the new link is made from a
// kept link's target. No match, or a length other than 4 bytes, gives null.
Thing* ArrayObject::linkFromBytes(std::span<const std::uint8_t> bytes) {
  if (DataFile_mode() != 0) Errors_Fatal("Links can't be stored in .dat files");
  if (bytes.size() != 4) return nullptr;
  const void* target = plat::CellToPtr(le::S32(bytes.data()));
  // only a target this array keeps alive: bytes never make a pointer
  for (const RefPtr<Thing>& kept : linked_) {
    auto* link = dynamic_cast<LinkValue*>(kept.get());
    if (link && link->target() == target) return new LinkValue(link->target());
  }
  return nullptr;
}

// ---- locking and purging -------------------------------------------------------

namespace {

// -1 until the setting is read at the first marking; then 1 when arrays may
// be purged (RemoveArrays is not "No").
int g_purgeAllowed = -1;

// The setting is read once and remembered, and compared without regard to case; any value but "No"
// allows purging.
bool PurgeAllowed() {
  if (g_purgeAllowed < 0) g_purgeAllowed = strcasecmp(IniSect_read("RemoveArrays"), "No") == 0 ? 0 : 1;
  return g_purgeAllowed == 1;
}

}  // namespace

void Arrays_resetSettingForTesting() { g_purgeAllowed = -1; }

void ArrayObject::markRemovable(bool removable) {
  // Changed blocks exist nowhere else, so a request to make them purgeable is ignored while
  // changes are unsaved. Taking the mark away always works.
  if (removable && (unsaved_ || !PurgeAllowed())) return;
  table_.handle().setRemovable(removable);
  data_.handle().setRemovable(removable);
}

void ArrayObject::setUnsaved(bool on) {
  unsaved_ = on;
  // changed blocks stay until they are saved
  if (on) markRemovable(false);
}

// Purging needs a file to read back from and nothing unsaved. If the array is locked, the wish is
// noted and carried out when the last lock ends.
void ArrayObject::allowPurge() {
  if (path_.empty() || !loaded_ || unsaved_) return;
  if (lockCount_ > 0)
    unpinOnUnlock_ = true;
  else
    markRemovable(true);
}

// Locks nest by count. The outermost one withdraws the purge mark and loads the array; inner ones
// only check that the blocks are still held.
ArrayLock::ArrayLock(ArrayObject* array) : array_(array) {
  if (++array_->lockCount_ > 1) {
    if (array_->purgeable()) Diag_assertFailed("arrlockr", __LINE__);
    return;
  }
  if (array_->purgeable()) {
    // Comes before ensureLoaded, so that a block can't be purged between the check there and its
    // use under the lock.
    array_->markRemovable(false);
    array_->unpinOnUnlock_ = true;
  }
  array_->ensureLoaded();
}

ArrayLock::~ArrayLock() {
  if (--array_->lockCount_ > 0 || !array_->unpinOnUnlock_) return;
  array_->unpinOnUnlock_ = false;
  // markRemovable tests unsaved_ again, so an array changed under the lock keeps its blocks in
  // memory.
  array_->markRemovable(true);
}

bool Arrays_ByteFormOf(Thing* value, std::vector<std::uint8_t>* out) { return ByteFormOf(value, out); }

// Three sources are tried in turn and the first value wins, so a class's own reader takes
// precedence over the general ones. Null means that none could build it. The type is set to the
// one asked for, whichever source made the value.
Thing* Arrays_ValueFromBytes(const TypeRecord* type, std::span<const std::uint8_t> bytes) {
  // the class's data reader, else the values this runtime knows
  Thing* v = DataReaders_valueOf(type, bytes);
  if (!v) v = Values_newFromBytes(type, bytes);
  if (!v) v = DataReaders_builtInValueOf(type, bytes);
  if (v) v->setType(type);
  return v;
}
