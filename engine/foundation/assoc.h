// String-keyed tables of 32-bit values.
//
// A fixed-size open-addressing hash of 16-bit entry indices, a growable index
// array and a string table holding each key with its value and use count.
// The three arrays live in memory-cache blocks that may move, so every access
// goes through the handles and no address into them is kept across calls.
// Access goes through a cursor that pins its entry; an entry disappears when
// its last cursor is released while its value is 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/foundation/memcache.h"

class Assoc;

class AssocCursor {
 public:
  AssocCursor() noexcept = default;
  AssocCursor(const AssocCursor& other);
  AssocCursor(AssocCursor&& other) noexcept;
  AssocCursor& operator=(const AssocCursor& other);
  ~AssocCursor();

  std::int32_t value() const;
  void setValue(std::int32_t v);
  void setValueOf(const AssocCursor& other) { setValue(other.value()); }
  bool valueEquals(std::int32_t v) const { return value() == v; }
  bool valueDiffers(std::int32_t v) const { return value() != v; }
  // The stored key; valid until the next change of the table.
  const char* key() const;
  bool valid() const { return table_ != nullptr; }
  std::uint16_t index() const { return index_; }

 private:
  friend class Assoc;
  AssocCursor(Assoc* table, std::uint16_t index) : table_(table), index_(index) {}
  void release();
  Assoc* table_ = nullptr;
  std::uint16_t index_ = 0;
};

struct AssocBuf;

class Assoc {
 public:
  static constexpr int kMaxKeyLength = 2033;
  static constexpr int kNameLength = 17;

  Assoc(int size, const char* name);
  ~Assoc();
  Assoc(const Assoc&) = delete;
  Assoc& operator=(const Assoc&) = delete;
  static void* operator new(std::size_t n);
  static void operator delete(void* p, std::size_t n);

  // Positions on the key, inserting it with value 0 when absent.
  AssocCursor find(const char* key);
  bool contains(const char* key);

  int hashLength() const { return hashLength_; }
  int indexLength() const { return indexLength_; }
  const char* name() const { return name_; }
  int stringTableSize() const;
  // Entries in use, and tombstones in the hash array.
  int entries() const { return used_; }
  int tombstones() const { return tombstones_; }
  // How often the hash array was rebuilt to clear tombstones.
  int rebuilds() const { return rebuilds_; }
  void report(std::string& out, int number);

 private:
  friend class AssocCursor;
  std::uint8_t* record(std::uint16_t index);
  std::uint16_t takeIndex();
  void remove(std::uint16_t index);
  void rebuildHash();
  int probe(const char* key, std::size_t len, bool* found, int* insertAt);

  std::uint32_t indexOverflows_ = 0;
  std::uint16_t hashLength_ = 0;
  std::uint16_t indexLength_ = 0;
  MemCacheHandle hash_;
  std::int32_t hashBytes_ = 0;
  MemCacheHandle index_;
  std::int32_t indexBytes_ = 0;
  AssocBuf* buf_ = nullptr;
  std::uint16_t nextFree_ = 1;
  char name_[kNameLength + 1] = {};
  std::int32_t used_ = 0;
  std::int32_t tombstones_ = 0;
  std::int32_t rebuilds_ = 0;
};

// Smallest odd number >= n without an odd divisor; 65521 when that does not
// fit in 16 bits.
int Assoc_primeAtLeast(int n);
std::uint32_t Assoc_hash(const char* bytes, std::size_t length);
// The slot a key's probe starts at in a hash array of `hashLength` entries.
// Taken from a hash that mixes every byte into every bit, not from
// Assoc_hash, which folds the key into four bytes by exclusive or (numbered
// names share few values there); nothing outside a table sees where its
// keys lie.
int Assoc_homeSlot(const char* bytes, std::size_t length, int hashLength);
// Writes the statistics of every listed table to the main log.
void Assoc_report();

// The engine's named tables, each sized by the setting of its name when that
// is above 0.
inline constexpr int kNameToTypeTableSize = 9001;
inline constexpr int kANameTableSize = 5003;
inline constexpr int kOpFilesSize = 3001;
inline constexpr int kFileNameAssocSize = 1511;
inline constexpr int kMsgMapSize = 83;
// A table named after its setting, sized by it (the default when <= 0).
Assoc* Assoc_createNamed(const char* settingName, int defaultSize);

// Engine objects by file name; the objects lie in the memory pool.
void FileNameAssoc_set(const char* fileName, void* object);
void* FileNameAssoc_find(const char* fileName);
void FileNameAssoc_remove(const char* fileName);
// Forgets the table (tests only).
void FileNameAssoc_resetForTesting();
