// Arrays: script lists whose elements are kept compactly as byte forms in
// runs of equal type, name and size, and turned back into values when a
// script reaches them. Element indexes seen by scripts start at 1.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "engine/foundation/mempool.h"
#include "engine/runtime/datablock.h"
#include "engine/runtime/lists.h"

class ExecutionContext;

// One run of the table: 20 bytes, in this order, also in data files.
struct ArrayRun {
  std::int16_t typeNumber;
  std::int16_t nameId;
  std::int32_t firstIndex;
  std::int32_t count;
  std::int32_t elementSize;
  std::int32_t dataOffset;
};
static_assert(sizeof(ArrayRun) == 20, "a run is 20 bytes");

class ArrayObject : public ListValue {
 public:
  ArrayObject();
  ArrayObject(const ArrayObject&) = delete;
  ArrayObject& operator=(const ArrayObject&) = delete;
  ~ArrayObject() override;

  // True with no run, or with one run of the type (any type when null).
  bool isHomogeneousOf(const TypeRecord* type);
  // The data bytes; valid while nothing else changes the array or the cache.
  const std::uint8_t* elementData();

  std::int32_t runCount() const { return std::int32_t(table_.size()); }
  ArrayRun run(std::int32_t i);
  std::int32_t dataSize() const { return std::int32_t(data_.size()); }
  std::int32_t elementCount();
  const TypeRecord* elementType() const { return elementType_; }

  // Adds a value's byte form at index (1 .. count + 1) under a name id;
  // false (the current message set) when the value has no byte form.
  bool insertValue(std::int32_t index, Thing* value, std::int16_t nameId);
  // Removes the element at index; false when there is none.
  bool removeAt(std::int32_t index, bool renumber = true);
  // A new value (uncounted) made from the element at index, or null.
  Thing* valueAt(std::int32_t index, std::int16_t* nameId = nullptr);
  // The absolute index of the k-th (from 1) element matching the filters,
  // or 0.
  std::int32_t indexOfMatch(std::int32_t k, std::int16_t nameId, std::int16_t typeNumber);
  // The k-th element whose run has the type, the byte size and bytes equal
  // to `bytes`; 0 when none.
  std::int32_t search(std::int32_t k, std::int16_t typeNumber, std::span<const std::uint8_t> bytes);

  // The byte form: uint32 run count, the runs, uint32 data size, the data,
  // int16 type number of the element type.
  void toBytes(std::vector<std::uint8_t>* out);
  // An array from its byte form, or null when the bytes do not hold one
  // (every count, size and offset checked).
  static ArrayObject* fromBytes(std::span<const std::uint8_t> bytes);

  // A new value (uncounted) from the element at index, or null when its
  // bytes make none (a data file's damaged element).
  Thing* tryValueAt(std::int32_t index, std::int16_t* nameId = nullptr);

  // The data file the array is bound to ("" when none), and whether its
  // contents are those of the file.
  const std::string& path() const { return path_; }
  void setPath(const std::string& path) {
    path_ = path;
    loaded_ = false;
  }
  bool loaded() const { return loaded_; }
  void setLoaded(bool loaded) { loaded_ = loaded; }
  // While on, the array is not read from its file (it is being written).
  void suspendLoading(bool on) { loading_ = on; }
  // Reads a bound array from its file when that has not happened yet, or
  // again when the cache purged its blocks.
  void ensureLoaded();
  // A file-bound array's blocks may be purged while no operation holds the
  // array (unless the setting RemoveArrays is "No"); called once its
  // contents are those of its file.
  void allowPurge();
  // Whether the array holds changes that its file does not (elements added,
  // removed or set, or a new file named for it). Such an array is in use
  // until it is saved or read anew: its blocks are never purged and it is
  // never read from its file again meanwhile.
  bool unsaved() const { return unsaved_; }
  void setUnsaved(bool on);
  bool purgeable() { return table_.handle().isRemovable() || data_.handle().isRemovable(); }
  // Takes a copy of the other array's runs and data (its own elements
  // dropped first); the element type is worked out from the runs.
  void assignContentsOf(ArrayObject* other);
  // Empties the array (no run, no data), keeping its path.
  void clearElements();

  // The element entry of an index, made on demand. The array keeps the
  // entries it handed out while anything else holds them (or their values,
  // or an entry inside those values); the others it lets go now and then.
  Entry* entryAt(std::int32_t index);
  // The index of a live element entry of this array, else 0.
  std::int32_t indexOf(Entry* entry) const;
  // How many element entries the array keeps now.
  std::size_t liveEntryCount() const { return live_.size(); }
  bool liveEntryHeld(int depth) override;

  Entry* firstEntry() override {
    ensureLoaded();
    return entryAt(1);
  }
  void appendEntry(Entry* entry) override;
  void appendEntriesOf(Thing* other) override;
  Entry* findEntry(int count, std::int16_t nameId, std::int16_t typeNumber) override;
  Entry* findNamedEntry(std::int16_t nameId) override { return findEntry(1, nameId, 0); }
  int countEntries(std::int16_t nameId, std::int16_t typeNumber) override;
  void removeAllEntries() override;
  void describe(std::ostream& out, int indent) override;
  Thing* copy() override;
  bool sameValue(Thing* other) override;
  // -44: the array's data file (null without one), read-only.
  Entry* getBuiltinProperty(std::int16_t nameId) override;
  // Queries only: -87 whether every element is of one type; the arrays
  // group's 'arrayState' whether a file-bound array still waits to be read.
  int stateValueMode(int mode, std::int16_t nameId) override;
  static constexpr std::int16_t kDataFileId = -44;
  static constexpr std::int16_t kHomogeneousId = -87;

 private:
  friend class ArrayElementHandler;
  friend class ArrayLock;
  void markRemovable(bool removable);
  // A link from its byte form: only to a target the array keeps alive.
  Thing* linkFromBytes(std::span<const std::uint8_t> bytes);
  ArrayRun* runs() { return reinterpret_cast<ArrayRun*>(table_.lock()); }
  std::int32_t runOf(std::int32_t index);  // the run holding a 1-based index, or -1
  void renumberFrom(std::int32_t index, std::int32_t delta);
  // Lets go of the element entries of indexes above `after` (all by
  // default): they leave the array, keeping their values.
  void releaseEntries(std::int32_t after = 0);
  // Keeps an element entry under its index.
  void keepLive(std::int32_t index, Entry* entry);
  // Lets go of the element entries that nothing else holds.
  void letGoUnheld();
  // Whether the filters (name id, type number; 0: any) let every element
  // through, so that the k-th match is the k-th element.
  bool everyElementMatches(std::int16_t nameId, std::int16_t typeNumber) const;

  SizedCacheBlock table_;
  SizedCacheBlock data_;
  const TypeRecord* elementType_ = nullptr;
  // Both live in pool blocks, so that the collector sees the entries and
  // links they hold through the array.
  using LiveEntries = std::map<std::int32_t, RefPtr<Entry>, std::less<std::int32_t>,
                               PoolAllocator<std::pair<const std::int32_t, RefPtr<Entry>>>>;
  LiveEntries live_;
  // The number of live entries at which the unheld ones are let go next.
  std::size_t letGoAt_ = kLetGoFloor;
  static constexpr std::size_t kLetGoFloor = 32;
  std::vector<RefPtr<Thing>, PoolAllocator<RefPtr<Thing>>> linked_;  // link targets kept alive
  bool replacing_ = false;
  std::string path_;
  bool loaded_ = false;
  bool loading_ = false;
  bool rereading_ = false;  // read again after a purge: element entries stay
  bool unsaved_ = false;
  std::int16_t lockCount_ = 0;
  bool unpinOnUnlock_ = false;
};

// Held by every operation that reads or changes an array's bytes: the
// first lock reads a file-bound array when needed and keeps the cache from
// purging its blocks until the last lock ends.
class ArrayLock {
 public:
  explicit ArrayLock(ArrayObject* array);
  ~ArrayLock();
  ArrayLock(const ArrayLock&) = delete;
  ArrayLock& operator=(const ArrayLock&) = delete;

 private:
  ArrayObject* array_;
};

// The byte form an array keeps of a value; false when it has none.
bool Arrays_ByteFormOf(Thing* value, std::vector<std::uint8_t>* out);
// A value of the type from a byte form (not a link or an array), or null.
Thing* Arrays_ValueFromBytes(const TypeRecord* type, std::span<const std::uint8_t> bytes);

// Forgets the RemoveArrays setting read at the first marking (tests).
void Arrays_resetSettingForTesting();

ArrayObject* ArrayObject_New();
const TypeRecord* Types_array();

// Data reader of the array class: an array from a data block.
RefObject* Arrays_ReadData(DataBlock* block);

std::uint8_t ArrayObject_PushNew(ExecutionContext* context);
std::uint8_t ArrayObject_CopyOf(ExecutionContext* context);
std::uint8_t ArrayObject_SearchClosest(ExecutionContext* context);
// Search by a selector (a category: type, name and ordinal n), the array
// and a quantity, string or 2D coordinate; a code word names a field (0:
// the elements themselves). The index of the n-th match, or 0.
std::uint8_t ArrayObject_Search(ExecutionContext* context);
// The same search outside the stack: the index, or -1 with `error` set.
std::int32_t Arrays_Search(ArrayObject* array, std::int16_t selectorType, std::int16_t selectorName,
                           std::int32_t ordinal, Thing* value, std::int16_t field, std::string* error);
