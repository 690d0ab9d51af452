#include "engine/foundation/assoc.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "engine/foundation/diag.h"
#include "engine/foundation/logs.h"
#include "engine/foundation/mempool.h"
#include "engine/foundation/settings.h"
#include "engine/foundation/system.h"
#include "platform/le_bytes.h"
#include "platform/lowmem.h"

// The string table: byte 0 unused, byte 1 = 0, blocks of 8-byte units from
// offset 2 on, and one 0 byte after the last block; the two zero bytes stop
// the merging of neighbours at both ends.
//   record:     u8 units, u8 use count, i32 value, key, NUL, padding; last byte 0
//   free block: u8 units, -, u32 offset of the next free block of its list,
//               ..., u8 units in its last byte
// Free list k (0..6) holds blocks of 8 << k to (8 << (k + 1)) - 1 bytes, list
// 7 blocks of 1024 bytes and more. A block is at most 255 units.
struct AssocBuf {
  MemCacheHandle table;
  std::int32_t bytes = 0;  // size + 3
  std::int32_t size = 0;   // bytes of blocks, a multiple of 8
  std::uint32_t heads[8] = {};
  std::uint32_t endMark = 0xFFFFFFFFu;
  std::uint16_t thresholds[8] = {8, 16, 32, 64, 128, 256, 512, 1024};
  std::int32_t grows = 0;
  // The block before each free block in its list (0 for a list's head), by
  // unit number: a neighbour merged into a freed record leaves its list in
  // one step, however long the list. The array lives in the general heap,
  // held by PrevLinks (this record's pool memory is no place for the only
  // pointer to a heap block).
  std::vector<std::uint32_t>* prevFree = nullptr;
};

namespace {

// Every string table's links to the block before, by table; the tables of
// the engine live to the end of the run.
std::unordered_map<const AssocBuf*, std::vector<std::uint32_t>>& PrevLinks() {
  static auto* links = new std::unordered_map<const AssocBuf*, std::vector<std::uint32_t>>;
  return *links;
}

constexpr std::uint16_t kEmpty = 0;
constexpr std::uint16_t kTombstone = 0xFFFF;
constexpr std::uint16_t kMaxIndexLength = 65535;  // indices 1..65534; 0xFFFF is the tombstone
constexpr int kMaxUnits = 255;
constexpr int kSlots = 20;
constexpr std::size_t kRecordOverhead = 7;  // units, count, value, NUL

Assoc* g_slots[kSlots] = {};
Assoc* g_fileNames = nullptr;

int ListOf(std::size_t bytes) {
  if (bytes >= 1024) return 7;
  int k = 0;
  while ((std::size_t{8} << (k + 1)) <= bytes) ++k;
  return k;
}

std::uint8_t* Table(AssocBuf* b) { return b->table.lockAs<std::uint8_t>(); }

std::uint32_t& PrevOf(AssocBuf* b, std::uint32_t off) { return (*b->prevFree)[(off - 2) / 8]; }

// Puts the block at the head of list k, ahead of `next`.
void LinkAtHead(AssocBuf* b, std::uint8_t* s, int k, std::uint32_t off, std::uint32_t next) {
  le::Put32(s + off + 2, next);
  PrevOf(b, off) = 0;
  if (next) PrevOf(b, next) = off;
  b->heads[k] = off;
}

void PushFree(AssocBuf* b, std::uint8_t* s, std::uint32_t off, int units) {
  s[off] = static_cast<std::uint8_t>(units);
  s[off + static_cast<std::uint32_t>(units) * 8 - 1] = static_cast<std::uint8_t>(units);
  const int k = ListOf(static_cast<std::size_t>(units) * 8);
  LinkAtHead(b, s, k, off, b->heads[k]);
}

void UnlinkFree(AssocBuf* b, std::uint8_t* s, std::uint32_t off) {
  const int k = ListOf(static_cast<std::size_t>(s[off]) * 8);
  const std::uint32_t next = le::U32(s + off + 2);
  const std::uint32_t prev = PrevOf(b, off);
  if (prev == 0) {
    DIAG_ASSERT(b->heads[k] == off, "assocbuf");
    b->heads[k] = next;
  } else {
    le::Put32(s + prev + 2, next);
  }
  if (next) PrevOf(b, next) = prev;
}

// Cuts [from, from + bytes) into free blocks of at most 255 units.
void AddFreeSpace(AssocBuf* b, std::uint8_t* s, std::uint32_t from, std::uint32_t bytes) {
  while (bytes >= 8) {
    const std::uint32_t units = std::min<std::uint32_t>(bytes / 8, kMaxUnits);
    PushFree(b, s, from, static_cast<int>(units));
    from += units * 8;
    bytes -= units * 8;
  }
}

AssocBuf* NewBuf(int size) {
  void* p = MemPool::allocTagged(sizeof(AssocBuf), MemPool::kUntagged, 0);
  auto* b = new (p) AssocBuf;
  b->size = size & ~7;
  b->bytes = b->size + 3;
  b->prevFree = &PrevLinks()[b];
  b->prevFree->assign(static_cast<std::size_t>(b->size / 8), 0);
  b->table.resize(static_cast<std::size_t>(b->bytes));
  std::uint8_t* s = Table(b);
  s[0] = 0;
  s[1] = 0;
  s[2 + b->size] = 0;
  AddFreeSpace(b, s, 2, static_cast<std::uint32_t>(b->size));
  return b;
}

void DeleteBuf(AssocBuf* b) {
  PrevLinks().erase(b);
  b->~AssocBuf();
  MemPool::free(b, sizeof(AssocBuf));
}

// Grows the table by a quarter, at least 1024 bytes, and always by enough for
// a record of `units`: the added space is not merged with a free block before
// it, so a smaller step could leave a long key without a block forever.
void GrowTable(AssocBuf* b, int units) {
  const std::int64_t old = b->size;
  const std::int64_t step = std::max<std::int64_t>({old / 4, 1024, static_cast<std::int64_t>(units) * 8});
  const std::int64_t fresh = (old + step) & ~std::int64_t{7};
  DIAG_ASSERT(fresh + 3 <= 0x7FFFFFFF, "assocbuf");
  b->table.reallocate(static_cast<std::size_t>(fresh + 3));
  b->prevFree->resize(static_cast<std::size_t>(fresh / 8), 0);
  b->size = static_cast<std::int32_t>(fresh);
  b->bytes = b->size + 3;
  std::uint8_t* s = Table(b);
  AddFreeSpace(b, s, static_cast<std::uint32_t>(2 + old), static_cast<std::uint32_t>(fresh - old));
  s[2 + fresh] = 0;
  ++b->grows;
}

// A record of `need` bytes; answers its offset.
std::uint32_t AllocRecord(AssocBuf* b, std::size_t need) {
  const int units = static_cast<int>((need + 7) / 8);
  for (;;) {
    std::uint8_t* s = Table(b);
    std::uint32_t off = 0;
    int list = ListOf(2 * need - 1);
    for (; list < 8; ++list) {
      if (!b->heads[list]) continue;
      if (list < 7) {
        off = b->heads[list];
        break;
      }
      // the last list has no upper bound, so not every block in it is large enough
      for (std::uint32_t x = b->heads[7]; x; x = le::U32(s + x + 2)) {
        if (s[x] >= units) {
          off = x;
          break;
        }
      }
      break;
    }
    if (!off) {
      GrowTable(b, units);
      continue;
    }
    const int have = s[off];
    const int rest = have - units;
    const std::uint32_t restOff = off + static_cast<std::uint32_t>(units) * 8;
    if (rest > 0 &&
        ListOf(static_cast<std::size_t>(rest) * 8) == ListOf(static_cast<std::size_t>(have) * 8) &&
        b->heads[ListOf(static_cast<std::size_t>(have) * 8)] == off) {
      // the rest stays at the head of the same list
      const std::uint32_t next = le::U32(s + off + 2);
      s[restOff] = static_cast<std::uint8_t>(rest);
      s[restOff + static_cast<std::uint32_t>(rest) * 8 - 1] = static_cast<std::uint8_t>(rest);
      LinkAtHead(b, s, ListOf(static_cast<std::size_t>(have) * 8), restOff, next);
    } else {
      UnlinkFree(b, s, off);
      if (rest > 0) PushFree(b, s, restOff, rest);
    }
    s[off] = static_cast<std::uint8_t>(units);
    s[off + static_cast<std::uint32_t>(units) * 8 - 1] = 0;
    return off;
  }
}

void FreeRecord(AssocBuf* b, std::uint32_t off) {
  std::uint8_t* s = Table(b);
  std::uint32_t start = off;
  int units = s[off];
  const std::uint32_t after = off + static_cast<std::uint32_t>(units) * 8;
  const int before = s[off - 1];
  if (before != 0 && before + units <= kMaxUnits) {
    start = off - static_cast<std::uint32_t>(before) * 8;
    UnlinkFree(b, s, start);
    units += before;
  }
  const int next = s[after];
  if (next != 0 && s[after + static_cast<std::uint32_t>(next) * 8 - 1] != 0 && units + next <= kMaxUnits) {
    UnlinkFree(b, s, after);
    units += next;
  }
  PushFree(b, s, start, units);
}

}  // namespace

// ---- the table ---------------------------------------------------------------

void* Assoc::operator new(std::size_t n) { return MemPool::allocTagged(n, MemPool::kUntagged, 0); }
void Assoc::operator delete(void* p, std::size_t n) { MemPool::free(p, n); }

int Assoc_primeAtLeast(int n) {
  std::int64_t v = (n % 2 != 0) ? n : static_cast<std::int64_t>(n) + 1;
  if (v < 1) v = 1;
  for (;; v += 2) {
    bool prime = true;
    for (std::int64_t d = 3; d * d <= v; d += 2) {
      if (v % d == 0) {
        prime = false;
        break;
      }
    }
    if (prime) break;
  }
  return v > 0xFFFF ? 65521 : static_cast<int>(v);
}

std::uint32_t Assoc_hash(const char* bytes, std::size_t length) {
  std::uint32_t h = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint32_t b = static_cast<unsigned char>(bytes[i]);
    h = (((h & 0xFF) ^ b) << 24) | (h >> 8);
  }
  return h;
}

int Assoc_homeSlot(const char* bytes, std::size_t length, int hashLength) {
  // Every byte weighs on every bit of the slot: keys that differ in a few
  // characters only (numbered names) spread over the whole array instead of
  // gathering in runs that each probe must walk.
  std::uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < length; ++i) h = (h ^ static_cast<unsigned char>(bytes[i])) * 16777619u;
  h ^= h >> 16;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  h *= 0xC2B2AE35u;
  h ^= h >> 16;
  return static_cast<int>(h % static_cast<std::uint32_t>(hashLength));
}

Assoc::Assoc(int size, const char* name) {
  size = std::max(size, 1);
  hashLength_ = static_cast<std::uint16_t>(Assoc_primeAtLeast(size));
  // at least two entries, so that the first index has room
  indexLength_ = static_cast<std::uint16_t>(std::clamp(size / 2, 2, static_cast<int>(kMaxIndexLength)));
  hashBytes_ = 2 * hashLength_;
  hash_.resize(static_cast<std::size_t>(hashBytes_));
  std::memset(hash_.lock(), 0, static_cast<std::size_t>(hashBytes_));
  indexBytes_ = 4 * indexLength_;
  index_.resize(static_cast<std::size_t>(indexBytes_));
  std::memset(index_.lock(), 0, static_cast<std::size_t>(indexBytes_));
  buf_ = NewBuf(static_cast<int>((8 * static_cast<std::int64_t>(size)) % 65536));
  nextFree_ = 1;
  std::strncpy(name_, name ? name : "NONAME", kNameLength);
  name_[kNameLength] = 0;
  for (int i = kSlots - 1; i >= 0; --i) {
    if (!g_slots[i]) {
      g_slots[i] = this;
      break;
    }
  }
}

Assoc::~Assoc() {
  for (Assoc*& slot : g_slots) {
    if (slot == this) slot = nullptr;
  }
  DeleteBuf(buf_);
}

int Assoc::stringTableSize() const { return buf_->size; }

std::uint8_t* Assoc::record(std::uint16_t index) {
  const std::uint32_t off = index_.lockAs<std::uint32_t>()[index];
  return Table(buf_) + off;
}

int Assoc::probe(const char* key, std::size_t len, bool* found, int* insertAt) {
  const std::uint16_t* hash = hash_.lockAs<std::uint16_t>();
  const std::uint32_t* index = index_.lockAs<std::uint32_t>();
  const std::uint8_t* s = Table(buf_);
  const int h = hashLength_;
  int slot = Assoc_homeSlot(key, len, h);
  int firstTomb = -1;
  int empty = -1;
  for (int n = 0; n < h; ++n, slot = (slot + 1 == h) ? 0 : slot + 1) {
    const std::uint16_t e = hash[slot];
    if (e == kEmpty) {
      empty = slot;
      break;
    }
    if (e == kTombstone) {
      if (firstTomb < 0) firstTomb = slot;
      continue;
    }
    if (std::strcmp(reinterpret_cast<const char*>(s + index[e] + 6), key) == 0) {
      *found = true;
      return slot;
    }
  }
  *found = false;
  // a deleted slot is reused before an empty one
  *insertAt = firstTomb >= 0 ? firstTomb : empty;
  return -1;
}

std::uint16_t Assoc::takeIndex() {
  const std::uint16_t i = nextFree_;
  // every index the hash entries can name is in use
  DIAG_ASSERT(i < indexLength_, "assoc");
  const std::uint32_t link = index_.lockAs<std::uint32_t>()[i];
  nextFree_ = link != 0 ? static_cast<std::uint16_t>(link) : static_cast<std::uint16_t>(i + 1);
  if (nextFree_ >= indexLength_ && indexLength_ < kMaxIndexLength) {
    const int n = indexLength_;
    const int grown = std::min<int>(n < 1024 ? n + 256 : n + n / 4, kMaxIndexLength);
    index_.reallocate(static_cast<std::size_t>(grown) * 4);
    std::memset(index_.lockAs<std::uint32_t>() + n, 0, static_cast<std::size_t>(grown - n) * 4);
    indexLength_ = static_cast<std::uint16_t>(grown);
    indexBytes_ = grown * 4;
    ++indexOverflows_;
  }
  return i;
}

AssocCursor Assoc::find(const char* key) {
  const std::size_t len = std::strlen(key);
  DIAG_ASSERT(len <= static_cast<std::size_t>(kMaxKeyLength), "assocbuf");
  bool found = false;
  int insertAt = -1;
  int slot = probe(key, len, &found, &insertAt);
  if (found) {
    const std::uint16_t e = hash_.lockAs<std::uint16_t>()[slot];
    std::uint8_t* rec = record(e);
    if (rec[1] < 255) ++rec[1];
    return AssocCursor(this, e);
  }
  // deleted slots are cleared out before they leave too few empty ones
  if (tombstones_ > 0 &&
      (static_cast<std::int64_t>(used_) + tombstones_ + 1) * 8 > static_cast<std::int64_t>(hashLength_) * 7) {
    rebuildHash();
    probe(key, len, &found, &insertAt);
  }
  // the hash array never grows: it holds at most H keys
  DIAG_ASSERT(insertAt >= 0, "assoc");
  const std::uint16_t i = takeIndex();
  const std::uint32_t off = AllocRecord(buf_, len + kRecordOverhead);
  std::uint8_t* rec = Table(buf_) + off;
  rec[1] = 1;
  le::Put32(rec + 2, 0);
  std::memcpy(rec + 6, key, len + 1);
  index_.lockAs<std::uint32_t>()[i] = off;
  std::uint16_t* hash = hash_.lockAs<std::uint16_t>();
  if (hash[insertAt] == kTombstone) --tombstones_;
  hash[insertAt] = i;
  ++used_;
  return AssocCursor(this, i);
}

bool Assoc::contains(const char* key) {
  bool found = false;
  int insertAt = -1;
  probe(key, std::strlen(key), &found, &insertAt);
  return found;
}

void Assoc::remove(std::uint16_t i) {
  const std::uint32_t off = index_.lockAs<std::uint32_t>()[i];
  const char* key = reinterpret_cast<const char*>(Table(buf_) + off + 6);
  const int h = hashLength_;
  std::uint16_t* hash = hash_.lockAs<std::uint16_t>();
  int slot = Assoc_homeSlot(key, std::strlen(key), h);
  int n = 0;
  for (; n < h && hash[slot] != i; ++n) slot = (slot + 1 == h) ? 0 : slot + 1;
  DIAG_ASSERT(n < h, "assoc");
  FreeRecord(buf_, off);
  const int next = (slot + 1 == h) ? 0 : slot + 1;
  if (hash[next] != kEmpty) {
    hash[slot] = kTombstone;
    ++tombstones_;
  } else {
    hash[slot] = kEmpty;
    // the deleted slots just before it end no chain any more
    int j = slot == 0 ? h - 1 : slot - 1;
    for (int k = 0; k < h && hash[j] == kTombstone; ++k) {
      hash[j] = kEmpty;
      --tombstones_;
      j = j == 0 ? h - 1 : j - 1;
    }
  }
  std::uint32_t* index = index_.lockAs<std::uint32_t>();
  index[i] = nextFree_;
  nextFree_ = i;
  --used_;
  if (tombstones_ > hashLength_ / 4) rebuildHash();
}

void Assoc::rebuildHash() {
  std::uint16_t* hash = hash_.lockAs<std::uint16_t>();
  std::vector<std::uint16_t> live;
  live.reserve(static_cast<std::size_t>(used_));
  for (int s = 0; s < hashLength_; ++s) {
    if (hash[s] != kEmpty && hash[s] != kTombstone) live.push_back(hash[s]);
  }
  std::memset(hash, 0, static_cast<std::size_t>(hashBytes_));
  const std::uint32_t* index = index_.lockAs<std::uint32_t>();
  const std::uint8_t* s = Table(buf_);
  const int h = hashLength_;
  for (std::uint16_t e : live) {
    const char* key = reinterpret_cast<const char*>(s + index[e] + 6);
    int slot = Assoc_homeSlot(key, std::strlen(key), h);
    while (hash[slot] != kEmpty) slot = (slot + 1 == h) ? 0 : slot + 1;
    hash[slot] = e;
  }
  tombstones_ = 0;
  ++rebuilds_;
}

void Assoc::report(std::string& out, int number) {
  const std::uint32_t* index = index_.lockAs<std::uint32_t>();
  int onFreeList = 0;
  std::uint32_t i = nextFree_;
  while (i < indexLength_ && index[i] != 0 && onFreeList <= indexLength_) {
    ++onFreeList;
    i = index[i];
  }
  const std::uint16_t* hash = hash_.lockAs<std::uint16_t>();
  int empty = 0, tomb = 0;
  for (int s = 0; s < hashLength_; ++s) {
    if (hash[s] == kEmpty) ++empty;
    if (hash[s] == kTombstone) ++tomb;
  }
  const std::uint8_t* s = Table(buf_);
  std::int64_t freeSpace = 0;
  for (std::uint32_t head : buf_->heads) {
    for (std::uint32_t x = head; x; x = le::U32(s + x + 2)) freeSpace += s[x] * 8;
  }
  auto line = [&out](const char* label, std::int64_t a) {
    out += label;
    out += std::to_string(a);
  };
  out += "Assoc#" + std::to_string(number) + "(" + name_ + "):\n";
  line("    Index size:        ", indexLength_);
  out += " (" + std::to_string(4 * indexLength_) + " bytes)\n";
  line("    Free indexes:      ", onFreeList + static_cast<std::int64_t>(indexLength_) - i);
  out += " (" + std::to_string(onFreeList) + ")\n";
  line("    Index overflows:   ", indexOverflows_);
  out += "\n";
  line("    Hash size:         ", hashLength_);
  out += " (" + std::to_string(2 * hashLength_) + " bytes)\n";
  line("    Free hash entries: ", empty + tomb);
  out += " (" + std::to_string(tomb) + ")\n";
  line("    Stringtable size:  ", buf_->size);
  out += "\n";
  line("    Free string space: ", freeSpace);
  out += "\n";
  line("    Stringtable grows: ", buf_->grows);
  out += "\n";
}

void Assoc_report() {
  std::string out;
  for (int slot = kSlots - 1; slot >= 0; --slot) {
    if (g_slots[slot]) g_slots[slot]->report(out, kSlots - slot);
  }
  ZulLog_write(out);
}

Assoc* Assoc_createNamed(const char* settingName, int defaultSize) {
  const long v = std::strtol(IniSect_read(settingName), nullptr, 10);
  const int size = (v > 0 && v <= 0xFFFF) ? static_cast<int>(v) : defaultSize;
  return new Assoc(size, settingName);
}

// ---- cursors -----------------------------------------------------------------

AssocCursor::AssocCursor(const AssocCursor& other) : table_(other.table_), index_(other.index_) {
  if (table_) {
    std::uint8_t* rec = table_->record(index_);
    if (rec[1] < 255) ++rec[1];
  }
}

AssocCursor::AssocCursor(AssocCursor&& other) noexcept : table_(other.table_), index_(other.index_) {
  other.table_ = nullptr;
  other.index_ = 0;
}

AssocCursor& AssocCursor::operator=(const AssocCursor& other) {
  if (this == &other) return *this;
  AssocCursor copy(other);
  release();
  table_ = copy.table_;
  index_ = copy.index_;
  copy.table_ = nullptr;
  return *this;
}

AssocCursor::~AssocCursor() { release(); }

void AssocCursor::release() {
  if (!table_) return;
  Assoc* t = table_;
  table_ = nullptr;
  std::uint8_t* rec = t->record(index_);
  if (rec[1] != 255) --rec[1];
  if (rec[1] == 0 && le::U32(rec + 2) == 0) t->remove(index_);
}

std::int32_t AssocCursor::value() const {
  if (!table_) return 0;
  return static_cast<std::int32_t>(le::U32(table_->record(index_) + 2));
}

void AssocCursor::setValue(std::int32_t v) {
  if (table_) le::Put32(table_->record(index_) + 2, static_cast<std::uint32_t>(v));
}

const char* AssocCursor::key() const {
  if (!table_) return nullptr;
  return reinterpret_cast<const char*>(table_->record(index_) + 6);
}

// ---- objects by file name ------------------------------------------------------

void FileNameAssoc_set(const char* fileName, void* object) {
  if (!g_fileNames) g_fileNames = Assoc_createNamed("FileNameAssoc", kFileNameAssocSize);
  std::int32_t cell = 0;
  // the value is a 32-bit cell: the object must lie in the low-address arena
  DIAG_ASSERT(plat::PtrToCell(object, &cell), "fnassoc");
  AssocCursor c = g_fileNames->find(fileName);
  c.setValue(cell);
}

void* FileNameAssoc_find(const char* fileName) {
  // A name not in the table is answered without entering it for the while
  // of a cursor, which a full table could not take.
  if (!g_fileNames || !g_fileNames->contains(fileName)) return nullptr;
  AssocCursor c = g_fileNames->find(fileName);
  const std::int32_t v = c.value();
  return v ? plat::CellToPtr(v) : nullptr;
}

void FileNameAssoc_remove(const char* fileName) {
  DIAG_ASSERT(g_fileNames != nullptr, "fnassoc");
  AssocCursor c = g_fileNames->find(fileName);
  c.setValue(0);
}

void FileNameAssoc_resetForTesting() {
  delete g_fileNames;
  g_fileNames = nullptr;
}
