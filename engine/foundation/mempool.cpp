#include "engine/foundation/mempool.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <ostream>
#include <vector>

#include "engine/foundation/diag.h"
#include "engine/foundation/logs.h"
#include "engine/foundation/memconfig.h"
#include "engine/foundation/profiler.h"
#include "engine/foundation/refobject.h"
#include "engine/foundation/settings.h"
#include "engine/foundation/system.h"
#include "platform/lowmem.h"

#if defined(__SANITIZE_ADDRESS__)
#define KF_POOL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KF_POOL_ASAN 1
#endif
#endif
#ifdef KF_POOL_ASAN
#include <sanitizer/asan_interface.h>
// Free space and the tail of every block past its request stay poisoned, so
// overruns and uses of freed blocks show up under the address sanitizer.
#define POOL_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define POOL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define POOL_POISON(p, n) ((void)(p), (void)(n))
#define POOL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

// Map bytes, one per 16-byte paragraph:
//   1xxxxxxx  first paragraph of a block; 0xFF is a free block. Otherwise
//             bit 6 = scanned, bit 5 = mark, and bits 0-4 the object tag
//             (blocks of two or more paragraphs) or bits 2-3 the used-words
//             code and bits 0-1 tag + 1 (one-paragraph blocks).
//   01xxxxxx  last paragraph of a longer block; bits 2-3 the used-words code.
//   00xxxxxx  inner paragraph; bits 0-4 its index in the block minus 1. Blocks
//             longer than 33 paragraphs (only requests above 512 bytes) keep
//             31 in every later inner byte; walking back then takes several
//             steps of 32 paragraphs.
// The byte after the last paragraph stays 0xFF.

// The walks over the map: every collection takes several over the whole
// arena. A fuzzing build leaves them out of its coverage: their branches
// and comparisons follow the arena's layout, not the input, and traced they
// cost more than the rest of a collection.
#if defined(__has_feature)
#if __has_feature(coverage_sanitizer)
#define KF_MAP_WALK __attribute__((no_sanitize("coverage")))
#endif
#endif
#ifndef KF_MAP_WALK
#define KF_MAP_WALK
#endif

namespace {

constexpr std::uint8_t kFree = 0xFF;
constexpr std::uint8_t kStart = 0x80;
constexpr std::uint8_t kScan = 0x40;
constexpr std::uint8_t kMark = 0x20;
constexpr std::uint8_t kLast = 0x40;
constexpr std::uint8_t kCodeBits = 0x0C;
constexpr int kClasses = 32;
constexpr int kChunkClasses = 21;
constexpr std::size_t kMarkStackInitial = 4000;
// what the inline path of MemPool::alloc writes
static_assert(std::size(MemPoolHot{}.classHead) == kClasses);
static_assert((kStart | kMark | kScan) == 0xE0 && kCodeBits == 0x0C);
// and what the inline path of MemPool::free reads and writes
static_assert(kStart == 0x80 && kFree == 0xFF);

// A free chunk, laid out in the arena: {int32 size, cell next, cell address
// of the previous chunk's next field (0 for the first chunk of the list),
// ..., int32 size in its last word}. The cells are 32-bit: arena addresses
// fit them exactly, so a one-paragraph chunk holds its whole record.
struct Chunk {
  std::int32_t size;
  std::uint32_t next;
  std::uint32_t prevLink;
};

inline std::uint32_t Cell(const void* p) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p));
}
template <class T>
inline T* FromCell(std::uint32_t c) {
  return reinterpret_cast<T*>(static_cast<std::uintptr_t>(c));
}

struct Pool {
  std::uint8_t* block = nullptr;  // from the low arena, as taken
  // the arena's 16-aligned start, the map (paras + 1 bytes), the size-class
  // lists and their free bytes live in mempoolhot::g, which the inline
  // small-request path reads
  std::size_t bytes = 0;
  std::size_t paras = 0;
  std::size_t requestedSize = 0;

  Chunk* heads[kChunkClasses] = {};
  Chunk* tail = nullptr;
  std::size_t chunkTotal = 0;

  MemPool::RootScanner scanners[MemPool::kMaxRootScanners] = {};
  int scannerCount = 0;

  MemPool::State state = MemPool::State::kIdle;
  bool requested = false;
  unsigned steps = 0;
  MemPool::StepRecord record;
  std::int32_t* statHook = nullptr;
  std::size_t lowWater = 0;
  bool lowWaterSet = false;
  void (*trace)(const char*) = nullptr;

  std::vector<std::uint32_t> markStack;  // paragraph indices of block starts
  bool objectsDestroyed = false;         // the program's end destroyed them
};

Pool g_p;

// The stress switch, read once at start; tests set it directly.
bool ReadCollectEveryStep() {
  const char* v = std::getenv("KESTRUN_COLLECT_EVERY_STEP");
  return v && std::strcmp(v, "1") == 0;
}
bool g_collectEveryStep = ReadCollectEveryStep();
std::uint64_t g_stepsTaken = 0;

// The registry of kept words: a list threaded through the holders
// themselves, so that linking and unlinking allocate nothing. Zero before
// any constructor runs, so a static holder may link at any time.
PoolRoot* g_keptHead = nullptr;

inline std::size_t ParaOf(const void* p) {
  return static_cast<std::size_t>(static_cast<const std::uint8_t*>(p) - mempoolhot::g.base) >> 4;
}
inline std::uint8_t* AddrOf(std::size_t para) { return mempoolhot::g.base + (para << 4); }
inline bool InArena(std::uintptr_t v) {
  const auto b = reinterpret_cast<std::uintptr_t>(mempoolhot::g.base);
  return mempoolhot::g.base && v >= b && v < b + g_p.bytes;
}
inline bool IsStart(std::uint8_t b) { return (b & kStart) != 0; }
inline bool IsLastMark(std::uint8_t b) { return (b & 0xC0) == kLast; }
inline bool IsInner(std::uint8_t b) { return (b & 0xC0) == 0; }

void ReportStats() {
  if (g_p.statHook) {
    g_p.statHook[0] = static_cast<std::int32_t>(
        std::min<std::size_t>(g_p.chunkTotal, std::numeric_limits<std::int32_t>::max()));
  }
}

// ---- the chunk pool --------------------------------------------------------

int FloorLog2(std::size_t v) {
  int k = -1;
  while (v) {
    v >>= 1;
    ++k;
  }
  return k;
}
int ChunkClassOf(std::size_t bytes) { return std::min(FloorLog2(bytes >> 4), kChunkClasses - 1); }
int SearchClassFor(std::size_t bytes) {
  const std::size_t p = bytes >> 4;
  int k = FloorLog2(p);
  if ((std::size_t{1} << k) < p) ++k;
  return k;  // may exceed the last class: then only class 20 can serve it
}
inline Chunk* HeadAbove(int k) { return k + 1 < kChunkClasses ? g_p.heads[k + 1] : nullptr; }
inline void SetSizes(Chunk* c, std::size_t bytes) {
  POOL_UNPOISON(c, sizeof(Chunk));
  POOL_UNPOISON(reinterpret_cast<std::uint8_t*>(c) + bytes - 8, 8);
  c->size = static_cast<std::int32_t>(bytes);
  std::memcpy(reinterpret_cast<std::uint8_t*>(c) + bytes - 4, &c->size, 4);
}
inline Chunk* PrevChunkOf(const Chunk* c) {
  if (!c->prevLink) return nullptr;
  return reinterpret_cast<Chunk*>(FromCell<std::uint8_t>(c->prevLink) - offsetof(Chunk, next));
}

void ChunkInsert(Chunk* c, std::size_t bytes) {
  SetSizes(c, bytes);
  g_p.chunkTotal += bytes;
  const int k = ChunkClassOf(bytes);
  Chunk* above = HeadAbove(k);
  if (g_p.heads[k] == above) {
    // class k is empty: the chunk goes in front of the next non-empty class
    if (above) {
      c->prevLink = above->prevLink;
      if (above->prevLink) *FromCell<std::uint32_t>(above->prevLink) = Cell(c);
      above->prevLink = Cell(&c->next);
      c->next = Cell(above);
    } else {
      c->prevLink = g_p.tail ? Cell(&g_p.tail->next) : 0;
      if (g_p.tail) g_p.tail->next = Cell(c);
      c->next = 0;
      g_p.tail = c;
    }
    for (int j = k; j >= 0 && g_p.heads[j] == above; --j) g_p.heads[j] = c;
  } else {
    // second chunk of its class, after the class's stable first chunk
    Chunk* first = g_p.heads[k];
    c->next = first->next;
    c->prevLink = Cell(&first->next);
    if (first->next) FromCell<Chunk>(first->next)->prevLink = Cell(&c->next);
    first->next = Cell(c);
    if (g_p.tail == first) g_p.tail = c;
  }
}

void ChunkUnlink(Chunk* c) {
  const int k = ChunkClassOf(static_cast<std::size_t>(c->size));
  Chunk* next = FromCell<Chunk>(c->next);
  if (c->prevLink) *FromCell<std::uint32_t>(c->prevLink) = c->next;
  if (next) next->prevLink = c->prevLink;
  if (g_p.tail == c) g_p.tail = PrevChunkOf(c);
  for (int j = k; j >= 0 && g_p.heads[j] == c; --j) g_p.heads[j] = next;
}

// Cuts `bytes` from the end of a chunk; null when no chunk is large enough.
std::uint8_t* ChunkTake(std::size_t bytes) {
  const int want = SearchClassFor(bytes);
  Chunk* c = nullptr;
  if (want >= kChunkClasses - 1) {
    // the last class has no upper bound: look for a chunk that is big enough
    for (Chunk* x = g_p.heads[kChunkClasses - 1]; x; x = FromCell<Chunk>(x->next)) {
      if (static_cast<std::size_t>(x->size) >= bytes) {
        c = x;
        break;
      }
    }
  } else {
    c = g_p.heads[want];
    Chunk* above = HeadAbove(want);
    if (c && c != above && c->next && FromCell<Chunk>(c->next) != above) c = FromCell<Chunk>(c->next);
  }
  if (!c) return nullptr;
  const std::size_t size = static_cast<std::size_t>(c->size);
  g_p.chunkTotal -= size;
  const std::size_t rest = size - bytes;
  std::uint8_t* result = reinterpret_cast<std::uint8_t*>(c) + rest;
  if (rest != 0 && ChunkClassOf(rest) == ChunkClassOf(size)) {
    SetSizes(c, rest);
    g_p.chunkTotal += rest;
  } else {
    ChunkUnlink(c);
    if (rest != 0) ChunkInsert(c, rest);
  }
  return result;
}

void ChunkReset() {
  std::fill(std::begin(g_p.heads), std::end(g_p.heads), nullptr);
  g_p.tail = nullptr;
  g_p.chunkTotal = 0;
}

// ---- start-up --------------------------------------------------------------

void Init() {
  std::size_t size = g_p.requestedSize ? g_p.requestedSize : Memory_poolSize();
  size = (size + 15) & ~std::size_t{15};
  if (size < 16) size = 16;
  g_p.block = static_cast<std::uint8_t*>(plat::LowAlloc(size + 16));
  mempoolhot::g.map = static_cast<std::uint8_t*>(std::malloc(size / 16 + 1));
  if (!g_p.block || !mempoolhot::g.map) Diag_fatal("Out of memory!  (while initializing mempool.)");
  mempoolhot::g.base = reinterpret_cast<std::uint8_t*>((reinterpret_cast<std::uintptr_t>(g_p.block) + 15) &
                                                       ~std::uintptr_t{15});
  g_p.bytes = size;
  mempoolhot::g.bytes = size;
  g_p.paras = size / 16;
  std::memset(mempoolhot::g.map, kFree, g_p.paras + 1);
  POOL_POISON(mempoolhot::g.base, g_p.bytes);
  ChunkReset();
  std::fill(std::begin(mempoolhot::g.classHead), std::end(mempoolhot::g.classHead), nullptr);
  mempoolhot::g.classFree = 0;
  if (!g_p.lowWaterSet) g_p.lowWater = g_p.bytes / 32;
  ChunkInsert(reinterpret_cast<Chunk*>(mempoolhot::g.base), g_p.bytes);
  ReportStats();
}

// ---- collection ------------------------------------------------------------

// Block start of the paragraph that holds the address.
KF_MAP_WALK std::size_t BlockStartOf(std::size_t para) {
  std::uint8_t b = mempoolhot::g.map[para];
  if (IsStart(b)) return para;
  if (IsLastMark(b)) {
    --para;
    b = mempoolhot::g.map[para];
  }
  while (IsInner(b)) {
    para -= (b & 0x1F) + 1u;
    b = mempoolhot::g.map[para];
  }
  return para;
}

// Steps 1 to 5 of marking a word: the block is marked and, when it may hold
// pointers, queued for scanning.
inline void MarkOne(std::uintptr_t v) {
  if (!InArena(v)) return;
  const std::size_t para =
      static_cast<std::size_t>(v - reinterpret_cast<std::uintptr_t>(mempoolhot::g.base)) >> 4;
  const std::size_t start = BlockStartOf(para);
  std::uint8_t& sb = mempoolhot::g.map[start];
  if (sb & kMark) return;  // marked already, or free
  if (IsStart(mempoolhot::g.map[para + 1])) {
    // v lies in the last paragraph: ignore it when it points past the used words
    const unsigned code = mempoolhot::g.map[para] & kCodeBits;
    if (code != 0 && (v & 12) >= code) return;
  }
  sb |= kMark;
  if (sb & kScan) g_p.markStack.push_back(static_cast<std::uint32_t>(start));
}

void Drain() {
  while (!g_p.markStack.empty()) {
    const std::size_t start = g_p.markStack.back();
    g_p.markStack.pop_back();
    std::size_t last = start + 1;
    if (IsStart(mempoolhot::g.map[last])) {
      last = start;
    } else {
      while (!IsLastMark(mempoolhot::g.map[last])) ++last;
    }
    const unsigned code = mempoolhot::g.map[last] & kCodeBits;
    const std::uint8_t* end = AddrOf(last) + (code ? code : 16);
    // every 4-byte-aligned word: a pointer-sized one, and a 32-bit cell
    // (arena addresses fit in 31 bits, so a cell holds them exactly)
    for (const std::uint8_t* w = AddrOf(start); w < end; w += 4) {
      std::uint32_t cell;
      std::memcpy(&cell, w, sizeof cell);
      MarkOne(cell);
      if (w + sizeof(std::uintptr_t) <= end) {
        std::uintptr_t v;
        std::memcpy(&v, w, sizeof v);
        if (v != cell) MarkOne(v);
      }
    }
  }
}

// The next block start after `para` (or the end of the arena). Inner map
// bytes are skipped eight at a time.
KF_MAP_WALK std::size_t NextStart(std::size_t para) {
  ++para;
  while (para + 8 <= g_p.paras) {
    std::uint64_t w;
    std::memcpy(&w, mempoolhot::g.map + para, 8);
    if (w & 0x8080808080808080ull) break;
    para += 8;
  }
  while (para < g_p.paras && !IsStart(mempoolhot::g.map[para])) ++para;
  return para;
}

// Whether the 32 map bytes from `para` on are all free paragraphs (space
// not handed out since the arena started or its free space was rebuilt).
KF_MAP_WALK inline bool AllFree32(std::size_t para) {
  // four word loads (one copy of 32 bytes is a library call under the
  // address sanitizer)
  const std::uint8_t* m = mempoolhot::g.map + para;
  std::uint64_t a, b, c, d;
  std::memcpy(&a, m, 8);
  std::memcpy(&b, m + 8, 8);
  std::memcpy(&c, m + 16, 8);
  std::memcpy(&d, m + 24, 8);
  return (a & b & c & d) == ~std::uint64_t{0};
}

// A run of free blocks from `para` on; answers the first paragraph after it.
// Untouched free space (a free byte for every paragraph) is passed 31 map
// bytes at a time: most of a lightly used arena is such space, and every
// collection walks it. (The 32nd byte may start a longer free block, left to
// NextStart.)
KF_MAP_WALK std::size_t FreeRunEnd(std::size_t para) {
  while (para < g_p.paras && mempoolhot::g.map[para] == kFree) {
    while (para + 32 <= g_p.paras && AllFree32(para)) para += 31;
    if (para < g_p.paras && mempoolhot::g.map[para] == kFree) para = NextStart(para);
  }
  return para;
}

// Clears the mark of every block start that is not free, eight map bytes at
// a time without a test for each byte.
KF_MAP_WALK void ClearMarks() {
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  static_assert(kMark == kStart >> 2);
  std::uint8_t* map = mempoolhot::g.map;
  std::size_t i = 0;
  for (; i + 8 <= g_p.paras; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, map + i, 8);
    // the top bit of each free byte (0xFF): of each zero byte of ~w
    const std::uint64_t t = ~w;
    const std::uint64_t free = ~(((t & kLow7) + kLow7) | t | kLow7);
    w &= ~(((w & kHigh) & ~free) >> 2);
    std::memcpy(map + i, &w, 8);
  }
  for (; i < g_p.paras; ++i) {
    if (IsStart(map[i]) && map[i] != kFree) map[i] = static_cast<std::uint8_t>(map[i] & ~kMark);
  }
}

void RebuildFreeSpace() {
  ChunkReset();
  std::fill(std::begin(mempoolhot::g.classHead), std::end(mempoolhot::g.classHead), nullptr);
  mempoolhot::g.classFree = 0;
  std::size_t para = 0;
  while (para < g_p.paras) {
    if (mempoolhot::g.map[para] == kFree) {
      const std::size_t end = FreeRunEnd(para);
      // the run becomes untouched free space again, which the walks over
      // the map pass 31 paragraphs at a time (the bytes its blocks kept of
      // their last use would stop them at every old block)
      std::memset(mempoolhot::g.map + para, kFree, end - para);
      ChunkInsert(reinterpret_cast<Chunk*>(AddrOf(para)), (end - para) * 16);
      para = end;
    } else {
      para = NextStart(para);
    }
  }
}

[[noreturn]] void OutOfPool() { Diag_fatal("Out of MemPool"); }

// Room for `bytes` from the chunk pool: when there is none, the free blocks
// are merged into chunks, and when that is not enough either, a full
// collection runs before the pool gives up.
std::uint8_t* ChunkAllocRaw(std::size_t bytes) {
  std::uint8_t* p = ChunkTake(bytes);
  if (p) return p;
  if (g_p.state != MemPool::State::kIdle) OutOfPool();
  RebuildFreeSpace();
  p = ChunkTake(bytes);
  // no collection here: a native's locals may hold objects that no root
  // reaches until its routine returns
  if (!p) OutOfPool();
  return p;
}

std::uint8_t* ChunkAlloc(std::size_t n) {
  const std::size_t bytes = (n + 15) & ~std::size_t{15};
  std::uint8_t* p = ChunkAllocRaw(bytes);
  POOL_POISON(p, bytes);
  const std::size_t first = ParaOf(p);
  const std::size_t count = bytes / 16;
  if (!IsStart(mempoolhot::g.map[first]) && first > 0 && mempoolhot::g.map[first - 1] != kFree)
    mempoolhot::g.map[first - 1] = kLast;
  mempoolhot::g.map[first] = kFree;
  for (std::size_t i = 1; i + 1 < count; ++i)
    mempoolhot::g.map[first + i] = static_cast<std::uint8_t>(std::min<std::size_t>(i - 1, 31));
  if (count >= 2) mempoolhot::g.map[first + count - 1] = kLast;
  ReportStats();
  return p;
}

}  // namespace

// ---- allocation ------------------------------------------------------------

namespace {

// Writes the map bytes of a block just handed out: its start with the tag,
// the scan flag and the mark, and the used-words code in its last byte.
inline void* MarkHandedOut(std::uint8_t* p, std::size_t n, std::size_t blockBytes, int tag,
                           int mayHoldPointers) {
  POOL_POISON(p, blockBytes);
  POOL_UNPOISON(p, (n + 7) & ~std::size_t{7});
  const std::size_t first = ParaOf(p);
  const std::size_t count = blockBytes / 16;
  const std::uint8_t code = static_cast<std::uint8_t>((n + 3) & 12);
  const std::uint8_t flag = mayHoldPointers ? kScan : 0;
  if (count >= 2) {
    DIAG_ASSERT(tag >= 0 && tag <= MemPool::kUntagged, "mempool");
    mempoolhot::g.map[first] = static_cast<std::uint8_t>(kStart | kMark | flag | tag);
    std::uint8_t& last = mempoolhot::g.map[first + count - 1];
    last = static_cast<std::uint8_t>((last & ~kCodeBits) | code);
  } else {
    DIAG_ASSERT((tag >= 0 && tag <= 2) || tag == MemPool::kUntagged, "mempool");
    const std::uint8_t t = tag == MemPool::kUntagged ? 0 : static_cast<std::uint8_t>(tag + 1);
    mempoolhot::g.map[first] = static_cast<std::uint8_t>(kStart | kMark | flag | code | t);
  }
  return p;
}

// Every request the size-class lists cannot serve at once: the first one,
// empty requests, large blocks, and lists that must refill from the chunks.
[[gnu::noinline]] void* AllocSlow(std::size_t n, int tag, int mayHoldPointers) {
  if (!mempoolhot::g.base) Init();
  if (n == 0) n = 1;
  std::size_t blockBytes;
  std::uint8_t* p;
  if (n > MemPool::kLargestClass) {
    // beyond the size classes: cut straight from the chunk pool
    DIAG_ASSERT(n <= g_p.bytes, "mempool");
    blockBytes = (n + 15) & ~std::size_t{15};
    p = ChunkAlloc(n);
  } else {
    const std::size_t c = (n - 1) / 16;
    blockBytes = (c + 1) * 16;
    if (!mempoolhot::g.classHead[c]) {
      void* fresh = ChunkAlloc(blockBytes);
      POOL_UNPOISON(fresh, sizeof(void*));
      std::memcpy(fresh, &mempoolhot::g.classHead[c], sizeof(void*));
      mempoolhot::g.classHead[c] = fresh;
      mempoolhot::g.classFree += blockBytes;
    }
    p = static_cast<std::uint8_t*>(mempoolhot::g.classHead[c]);
    std::memcpy(&mempoolhot::g.classHead[c], p, sizeof(void*));
    mempoolhot::g.classFree -= blockBytes;
  }
  return MarkHandedOut(p, n, blockBytes, tag, mayHoldPointers);
}

}  // namespace

void* MemPool::allocTagged(std::size_t n, int tag, int mayHoldPointers) {
  // the usual request: a small block whose size-class list has one ready
  // (the same block, map bytes and figures as the general way)
  if (n - 1 < kLargestClass) {
    const std::size_t c = (n - 1) / 16;
    if (auto* p = static_cast<std::uint8_t*>(mempoolhot::g.classHead[c])) {
      const std::size_t blockBytes = (c + 1) * 16;
      std::memcpy(&mempoolhot::g.classHead[c], p, sizeof(void*));
      mempoolhot::g.classFree -= blockBytes;
      return MarkHandedOut(p, n, blockBytes, tag, mayHoldPointers);
    }
  }
  return AllocSlow(n, tag, mayHoldPointers);
}

void MemPool::freeGeneral(void* p, std::size_t n) {
  if (!p) return;
  if (n == 0) n = 1;
  const auto v = reinterpret_cast<std::uintptr_t>(p);
  // a block that is not a live block start would corrupt the free lists
  DIAG_ASSERT(InArena(v) && (v & 15) == 0, "mempool");
  const std::size_t first = ParaOf(p);
  DIAG_ASSERT(IsStart(mempoolhot::g.map[first]) && mempoolhot::g.map[first] != kFree, "mempool");
  mempoolhot::g.map[first] = kFree;
  if (n > kLargestClass) {
    POOL_POISON(p, (n + 15) & ~std::size_t{15});
    ChunkInsert(static_cast<Chunk*>(p), (n + 15) & ~std::size_t{15});
    ReportStats();
    return;
  }
  const std::size_t c = (n - 1) / 16;
  POOL_POISON(p, (c + 1) * 16);
  POOL_UNPOISON(p, sizeof(void*));
  std::memcpy(p, &mempoolhot::g.classHead[c], sizeof(void*));
  mempoolhot::g.classHead[c] = p;
  mempoolhot::g.classFree += (c + 1) * 16;
}

// ---- roots and collection --------------------------------------------------

void MemPool::markWord(std::uintptr_t v) {
  MarkOne(v);
  Drain();
}

void MemPool::markWords(const void* address, std::size_t count) {
  const auto* w = static_cast<const std::uint8_t*>(address);
  for (std::size_t i = 0; i < count; ++i) {
    std::uintptr_t v;
    std::memcpy(&v, w + i * sizeof v, sizeof v);
    MarkOne(v);
    Drain();
  }
}

void MemPool::markWordList(const std::uintptr_t* list) {
  if (!list) return;
  for (; *list; ++list) {
    MarkOne(*list);
    Drain();
  }
}

void MemPool::addRootScanner(RootScanner fn) {
  DIAG_ASSERT(g_p.scannerCount < kMaxRootScanners, "mempool");
  g_p.scanners[g_p.scannerCount++] = fn;
}

void MemPool::requestCollection() { g_p.requested = true; }

void MemPool::setCollectEveryStep(bool on) { g_collectEveryStep = on; }
bool MemPool::collectsEveryStep() { return g_collectEveryStep; }
std::uint64_t MemPool::stepsTaken() { return g_stepsTaken; }

PoolRoot::PoolRoot(void* word) noexcept : word_(word), next_(g_keptHead), link_(&g_keptHead) {
  if (next_) next_->link_ = &next_;
  g_keptHead = this;
}

PoolRoot::~PoolRoot() {
  *link_ = next_;
  if (next_) next_->link_ = link_;
}

namespace {

// The object a block starting at paragraph i (start byte b) holds, or null
// for a plain block.
RefObject* ObjectInBlock(std::size_t i, std::uint8_t b) {
  int tag;
  if (IsStart(mempoolhot::g.map[i + 1])) {
    tag = (b & 3) - 1;
  } else {
    tag = b & 0x1F;
    if (tag >= MemPool::kUntagged) tag = -1;
  }
  if (tag < 0) return nullptr;
  return reinterpret_cast<RefObject*>(AddrOf(i) + 4 * tag);
}

// Runs an object's destructor where it lies; references released into it
// from now on never bring its count to zero.
void DestroyInPlace(RefObject* obj) {
  obj->refCount -= 0x40000000;
  g_p.state = MemPool::State::kDestroying;
  obj->destroy(0);
  g_p.state = MemPool::State::kCollecting;
}

}  // namespace

void MemPool::collect() {
  if (g_p.state != State::kIdle || g_p.objectsDestroyed) return;
  if (!mempoolhot::g.base) Init();
  g_p.state = State::kCollecting;
  ++g_p.record.collections;
  g_p.markStack.clear();
  g_p.markStack.reserve(kMarkStackInitial);
  ClearMarks();
  for (const PoolRoot* r = g_keptHead; r; r = r->next_) {
    MarkOne(reinterpret_cast<std::uintptr_t>(r->word_));
    Drain();
  }
  for (int i = 0; i < g_p.scannerCount; ++i) g_p.scanners[i]();
  // the usual stack stays for the next collection (one at every step under
  // the stress switch); a deep one that grew past it is given back
  if (g_p.markStack.capacity() > kMarkStackInitial) std::vector<std::uint32_t>().swap(g_p.markStack);

  // sweep: destroy the unreachable objects; their blocks are poisoned only
  // once every destructor has run, since one may still release a reference
  // into another swept object
  std::vector<std::pair<std::size_t, std::size_t>> swept;
  for (std::size_t i = 0; i < g_p.paras;) {
    const std::uint8_t b = mempoolhot::g.map[i];
    if (b == kFree) {
      i = FreeRunEnd(i);
      continue;
    }
    // a marked block, or a plain one (its owner frees it), stays
    RefObject* obj = (b & kMark) ? nullptr : ObjectInBlock(i, b);
    if (obj) {
      DestroyInPlace(obj);
      mempoolhot::g.map[i] = kFree;
      swept.emplace_back(i, NextStart(i) - i);
    }
    i = NextStart(i);
  }
  for (const auto& [first, count] : swept) {
    // a block freed again by a destructor may have been handed out since
    if (mempoolhot::g.map[first] == kFree) POOL_POISON(AddrOf(first), count * 16);
  }
  RebuildFreeSpace();
  ReportStats();
  g_p.state = State::kIdle;
}

void MemPool::destroyLiveObjects(bool leaveUnreferenced) {
  if (!mempoolhot::g.base || g_p.state != State::kIdle || g_p.objectsDestroyed) return;
  // no collection may start while the destructors run (one may allocate)
  g_p.state = State::kCollecting;
  for (std::size_t i = 0; i < g_p.paras; i = NextStart(i)) {
    const std::uint8_t b = mempoolhot::g.map[i];
    if (b == kFree) continue;
    RefObject* obj = ObjectInBlock(i, b);
    if (!obj) continue;  // a plain block: its owner gives it back
    if (leaveUnreferenced && obj->refCount <= 0) continue;
    DestroyInPlace(obj);
  }
  // the blocks stay as they are: nothing hands them out again, and a later
  // release into one still finds its count
  g_p.objectsDestroyed = true;
  g_p.state = State::kIdle;
}

namespace {

// A step that would not collect collects all the same under the stress
// switch, without a trace line and without counting in the step record.
void StressCollect() {
  if (!g_collectEveryStep || g_p.state != MemPool::State::kIdle) return;
  const std::uint64_t counted = g_p.record.collections;
  MemPool::collect();
  g_p.record.collections = counted;
}

}  // namespace

void MemPool::collectGarbage() {
  ++g_stepsTaken;
  ++g_p.steps;
  ++g_p.record.steps;
  if (g_p.steps % 4 != 0 && !g_p.requested) {
    StressCollect();
    return;
  }
  if (g_p.state != State::kIdle) return;
  g_p.record.freeFold = (g_p.record.freeFold ^ freeBytes()) * 0x100000001b3ull;
  // the engine's own profile sections open only while profiling is on
  ProfileSection* checking = Profile_isOn() ? Profile_BeginSection("Checking for garbage") : nullptr;
  const bool low = mempoolhot::g.base && freeBytes() < g_p.lowWater;
  if (low) g_p.requested = true;
  if (checking) Profile_EndSection(checking);
  if (!g_p.requested) {
    StressCollect();
    return;
  }
  g_p.requested = false;
  if (g_p.trace) g_p.trace("Collecting garbage");
  ProfileSection* collecting = Profile_isOn() ? Profile_BeginSection("Collecting garbage") : nullptr;
  collect();
  if (collecting) Profile_EndSection(collecting);
  if (low && freeBytes() < g_p.lowWater) Diag_fatal("Memory is all clogged up");
}

// ---- figures and checks ----------------------------------------------------

std::size_t MemPool::freeBytes() { return mempoolhot::g.classFree + g_p.chunkTotal; }

MemPool::StepRecord MemPool::stepRecord() { return g_p.record; }

KF_MAP_WALK std::size_t MemPool::usedBytes() {
  std::size_t used = 0;
  for (std::size_t i = 0; i < g_p.paras;) {
    // free space (a start byte for every free paragraph) is passed by runs
    if (mempoolhot::g.map[i] == kFree) {
      i = FreeRunEnd(i);
      continue;
    }
    const std::size_t next = NextStart(i);
    used += (next - i) * 16;
    i = next;
  }
  return used;
}

void MemPool::describeAddress(std::ostream& out, const void* address) {
  const auto v = reinterpret_cast<std::uintptr_t>(address);
  if (!InArena(v)) {
    out << "a non-MemPool address";
    return;
  }
  const std::size_t start = BlockStartOf(ParaOf(address));
  out << (mempoolhot::g.map[start] == kFree ? "a free MemPool block" : "a MemPool block");
}

void MemPool::check() {
  if (!mempoolhot::g.base) return;
  const std::uint8_t* m = mempoolhot::g.map;
  DIAG_ASSERT(IsStart(m[0]), "mp_chunk");
  for (std::size_t i = 1; i < g_p.paras; ++i) {
    const std::uint8_t b = m[i];
    const std::uint8_t prev = m[i - 1];
    if (IsStart(b)) {
      DIAG_ASSERT(IsStart(prev) || IsLastMark(prev), "mp_chunk");
    } else if (IsInner(b)) {
      if (IsStart(prev)) {
        DIAG_ASSERT(b == 0, "mp_chunk");
      } else {
        DIAG_ASSERT(IsInner(prev) && b == std::min(prev + 1, 31), "mp_chunk");
      }
    } else {
      DIAG_ASSERT(!IsLastMark(prev), "mp_chunk");
    }
    if (IsLastMark(b)) DIAG_ASSERT(IsStart(m[i + 1]), "mp_chunk");
  }
  DIAG_ASSERT(m[g_p.paras] == kFree, "mp_chunk");

  // the chunk list: inside the arena, aligned, whole paragraphs, only free
  // block starts inside, classes in order, heads and back links consistent
  std::size_t total = 0, seen = 0;
  Chunk* prev = nullptr;
  int prevClass = 0;
  for (Chunk* c = g_p.heads[0]; c; c = FromCell<Chunk>(c->next)) {
    const auto a = reinterpret_cast<std::uintptr_t>(c);
    DIAG_ASSERT(InArena(a) && (a & 15) == 0, "chunk");
    const std::size_t size = static_cast<std::size_t>(c->size);
    DIAG_ASSERT(c->size > 0 && size % 16 == 0, "chunk");
    DIAG_ASSERT(a + size <= reinterpret_cast<std::uintptr_t>(mempoolhot::g.base) + g_p.bytes, "chunk");
    std::int32_t tailSize;
    std::memcpy(&tailSize, reinterpret_cast<std::uint8_t*>(c) + size - 4, 4);
    DIAG_ASSERT(tailSize == c->size, "chunk");
    const std::size_t first = ParaOf(c);
    DIAG_ASSERT(m[first] == kFree, "chunk");
    for (std::size_t i = first; i < first + size / 16; ++i)
      DIAG_ASSERT(!IsStart(m[i]) || m[i] == kFree, "chunk");
    const int k = ChunkClassOf(size);
    DIAG_ASSERT(k >= prevClass, "chunk");
    if (!prev || k != prevClass) {
      for (int j = prev ? prevClass + 1 : 0; j <= k; ++j) DIAG_ASSERT(g_p.heads[j] == c, "chunk");
    }
    DIAG_ASSERT(c->prevLink == (prev ? Cell(&prev->next) : 0u), "chunk");
    prevClass = k;
    prev = c;
    total += size;
    DIAG_ASSERT(++seen <= g_p.paras, "chunk");
  }
  for (int j = prev ? prevClass + 1 : 0; j < kChunkClasses; ++j)
    DIAG_ASSERT(g_p.heads[j] == nullptr, "chunk");
  DIAG_ASSERT(g_p.tail == prev, "chunk");
  DIAG_ASSERT(total == g_p.chunkTotal, "chunk");

  std::size_t classFree = 0;
  for (int c = 0; c < kClasses; ++c) {
    std::size_t n = 0;
    for (void* b = mempoolhot::g.classHead[c]; b;) {
      const auto a = reinterpret_cast<std::uintptr_t>(b);
      DIAG_ASSERT(InArena(a) && (a & 15) == 0, "mp_chunk");
      const std::size_t para = ParaOf(b);
      DIAG_ASSERT(m[para] == kFree && BlockStartOf(para) == para, "mp_chunk");
      classFree += static_cast<std::size_t>(c + 1) * 16;
      DIAG_ASSERT(++n <= g_p.paras, "mp_chunk");
      std::memcpy(&b, b, sizeof b);
    }
  }
  DIAG_ASSERT(classFree == mempoolhot::g.classFree, "mp_chunk");
}

// ---- settings and test support ---------------------------------------------

void MemPool::setStatisticsHook(std::int32_t* hook) {
  g_p.statHook = hook;
  if (mempoolhot::g.base) ReportStats();
}
void MemPool::setLowWater(std::size_t bytes) {
  g_p.lowWater = bytes;
  g_p.lowWaterSet = true;
}
void MemPool::setTraceHook(void (*trace)(const char*)) { g_p.trace = trace; }
bool MemPool::isStarted() { return mempoolhot::g.base != nullptr; }
bool MemPool::contains(const void* p) { return InArena(reinterpret_cast<std::uintptr_t>(p)); }
std::size_t MemPool::arenaSize() { return g_p.bytes; }
MemPool::State MemPool::state() { return g_p.state; }
void MemPool::resetCollectorState() { g_p.state = State::kIdle; }

void MemPool::restartStepsForTesting() {
  g_p.steps = 0;
  g_p.requested = false;
  g_p.record = StepRecord{};
}

void MemPool::clearFreeSpaceForTesting() {
  for (Chunk* c = g_p.heads[0]; c; c = FromCell<Chunk>(c->next)) {
    // all but the chunk's record: its first words and its size at the end
    const std::size_t size = static_cast<std::size_t>(c->size);
    auto* bytes = reinterpret_cast<std::uint8_t*>(c);
    POOL_UNPOISON(bytes, size);
    std::memset(bytes + sizeof(Chunk), 0, size - sizeof(Chunk) - 4);
    POOL_POISON(bytes, size);
    SetSizes(c, size);
  }
  // and all but the link of each block on a size-class list
  for (int k = 0; k < kClasses; ++k) {
    const std::size_t size = static_cast<std::size_t>(k + 1) * 16;
    for (void* b = mempoolhot::g.classHead[k]; b;) {
      void* next;
      std::memcpy(&next, b, sizeof next);
      POOL_UNPOISON(b, size);
      std::memset(static_cast<std::uint8_t*>(b) + sizeof next, 0, size - sizeof next);
      POOL_POISON(b, size);
      POOL_UNPOISON(b, sizeof next);
      b = next;
    }
  }
}

KF_MAP_WALK std::vector<std::uint64_t> MemPool::layoutForTesting() {
  std::vector<std::uint64_t> blocks;
  if (!mempoolhot::g.base) return blocks;
  for (std::size_t i = 0; i < g_p.paras;) {
    if (mempoolhot::g.map[i] == kFree) {
      i = FreeRunEnd(i);
      continue;
    }
    const std::size_t next = NextStart(i);
    const std::uint8_t start = static_cast<std::uint8_t>(mempoolhot::g.map[i] & ~kMark);
    const std::uint8_t last = next - i >= 2 ? mempoolhot::g.map[next - 1] : 0;
    blocks.push_back(std::uint64_t(i) << 32 | (next - i));
    blocks.push_back(std::uint64_t(start) << 8 | last);
    // what the block holds, up to its used words (as the collector reads it)
    const unsigned code = mempoolhot::g.map[next - 1] & kCodeBits;
    const std::uint8_t* end = AddrOf(next - 1) + (code ? code : 16);
    std::uint64_t digest = 0xcbf29ce484222325ull;
    for (const std::uint8_t* b = AddrOf(i); b < end; ++b) digest = (digest ^ *b) * 0x100000001b3ull;
    blocks.push_back(digest);
    i = next;
  }
  return blocks;
}

void MemPool::resetForTesting(std::size_t bytes) {
  if (g_p.block) plat::LowFree(g_p.block);
  std::free(mempoolhot::g.map);
  g_p = Pool{};
  mempoolhot::g = MemPoolHot{};
  g_p.requestedSize = bytes;
}
