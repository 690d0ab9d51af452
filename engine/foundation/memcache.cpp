#include "engine/foundation/memcache.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "engine/foundation/diag.h"
#include "engine/foundation/logs.h"
#include "engine/foundation/memconfig.h"
#include "engine/foundation/settings.h"
#include "engine/foundation/system.h"
#include "platform/lowmem.h"

#if defined(__SANITIZE_ADDRESS__)
#define KF_CACHE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KF_CACHE_ASAN 1
#endif
#endif
#ifdef KF_CACHE_ASAN
#include <sanitizer/asan_interface.h>
#define CACHE_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define CACHE_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define CACHE_POISON(p, n) ((void)(p), (void)(n))
#define CACHE_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

std::uintptr_t MemCache_newestData = 0;
std::uint64_t MemCache_generation = 1;

namespace {

// A block: this header, then the data. The owner is the address of the
// handle word (anywhere in memory), so the header is wider than the handle.
struct Header {
  std::int64_t size;      // whole block, header included
  MemCacheHandle* owner;  // null for a free block
  Header* older;          // towards the least recently used end
  Header* newer;          // towards the most recently used end; null for the newest
};
static_assert(sizeof(Header) == MemCache::kHeaderBytes);

constexpr std::size_t kAlign = 8;
constexpr std::int64_t kDefaultReportThreshold = 2048001;

struct Cache {
  std::uint8_t* base = nullptr;
  std::size_t size = 0;
  bool started = false;
  std::size_t top = 0;  // offset of the first byte after the last block
  std::size_t freeEnd = 0;
  std::size_t freeMiddle = 0;
  Header* newest = nullptr;
  Header endRecord{};  // endRecord.newer names the oldest block
  std::size_t purgeGoal = 0;
  std::int64_t reportThreshold = kDefaultReportThreshold;
  std::int32_t* purgeCounter = nullptr;
  std::int32_t* freeSpaceHook = nullptr;
  bool stress = false;
  std::int64_t requestedSize = -1;
};

Cache g_c;

// The free blocks below top by offset, and those freed since the last trim:
// a trim merges only around what changed and finds the run that reaches top
// at once, so that freeing blocks from the top down costs the same for each
// block however many lie below. Kept for the whole run (handles may be freed
// while the program ends).
struct FreeIndex {
  std::set<std::size_t> blocks;
  std::vector<std::size_t> freshlyFreed;
};
FreeIndex& Frees() {
  static FreeIndex* index = new FreeIndex;
  return *index;
}

// Addresses or the newest block may change: readers holding either lock again.
inline void Changed() { ++MemCache_generation; }

inline Header* HeaderOf(std::uintptr_t data) { return reinterpret_cast<Header*>(data - sizeof(Header)); }
inline std::uintptr_t DataOf(const Header* h) { return reinterpret_cast<std::uintptr_t>(h) + sizeof(Header); }
inline std::uint8_t* TopPtr() { return g_c.base + g_c.top; }
inline bool InArena(std::uintptr_t a) {
  const auto b = reinterpret_cast<std::uintptr_t>(g_c.base);
  return g_c.base && a >= b && a < b + g_c.size;
}
inline std::uintptr_t AddressOf(const MemCacheHandle& h) { return h.word() & ~std::uint32_t{1}; }

std::uint32_t ToWord(std::uintptr_t data, std::uint32_t removableBit) {
  return static_cast<std::uint32_t>(data) | (removableBit & 1);
}

void Log(const std::string& s) { ZulLog_write(s); }

void Init() {
  if (g_c.started) return;
  std::int64_t size =
      g_c.requestedSize >= 0 ? g_c.requestedSize : static_cast<std::int64_t>(Memory_cacheSize());
  size = std::clamp<std::int64_t>(size, 0, kMemArenaMaxBytes) & ~static_cast<std::int64_t>(kAlign - 1);
  g_c.base = static_cast<std::uint8_t*>(plat::LowAlloc(static_cast<std::size_t>(size)));
  if (!g_c.base) Diag_fatal("Out of memory!  (while initializing memcache.)");
  g_c.size = static_cast<std::size_t>(size);
  g_c.top = 0;
  g_c.freeMiddle = 0;
  g_c.freeEnd = g_c.size;
  g_c.newest = nullptr;
  MemCache_newestData = 0;
  Changed();
  g_c.endRecord = Header{};
  if (g_c.size > 2097152) {
    g_c.purgeGoal = g_c.size - 1048576;
  } else if (g_c.size > 524288) {
    g_c.purgeGoal = (2 * g_c.size - 1048576) / 3;
  } else {
    g_c.purgeGoal = 0;
  }
  g_c.started = true;
  CACHE_POISON(g_c.base, g_c.size);
}

// ---- the LRU list ----------------------------------------------------------

void Unlink(Header* h) {
  Changed();
  Header* older = h->older;  // a block or the end record
  older->newer = h->newer;
  if (h->newer) {
    h->newer->older = older;
  } else {
    g_c.newest = older == &g_c.endRecord ? nullptr : older;
    MemCache_newestData = g_c.newest ? DataOf(g_c.newest) : 0;
  }
  h->older = h->newer = nullptr;
}

void PushNewest(Header* h) {
  Changed();
  h->older = g_c.newest ? g_c.newest : &g_c.endRecord;
  h->newer = nullptr;
  h->older->newer = h;
  g_c.newest = h;
  MemCache_newestData = DataOf(h);
}

// ---- freeing, trimming, purging, compacting --------------------------------

Header* BlockAt(std::size_t off) { return reinterpret_cast<Header*>(g_c.base + off); }

void MarkFree(Header* h) {
  h->owner = nullptr;
  Unlink(h);
  const auto off = static_cast<std::size_t>(reinterpret_cast<std::uint8_t*>(h) - g_c.base);
  Frees().blocks.insert(off);
  Frees().freshlyFreed.push_back(off);
  g_c.freeMiddle += static_cast<std::size_t>(h->size);
  CACHE_POISON(reinterpret_cast<std::uint8_t*>(h) + sizeof(Header),
               static_cast<std::size_t>(h->size) - sizeof(Header));
}

// Merges runs of free blocks; a run that reaches top gives its space back to
// the free end. After every trim no two free blocks lie side by side, so a
// run always holds a block freed since the last one: merging around those
// merges every run.
void Trim() {
  FreeIndex& f = Frees();
  for (const std::size_t off : f.freshlyFreed) {
    auto it = f.blocks.find(off);
    if (it == f.blocks.end()) continue;  // merged into a block before it already
    Header* h = BlockAt(off);
    for (auto next = std::next(it);
         next != f.blocks.end() && *next == off + static_cast<std::size_t>(h->size);) {
      h->size += BlockAt(*next)->size;
      next = f.blocks.erase(next);
    }
    if (it != f.blocks.begin()) {
      const auto prev = std::prev(it);
      Header* p = BlockAt(*prev);
      if (*prev + static_cast<std::size_t>(p->size) == off) {
        p->size += h->size;
        f.blocks.erase(it);
      }
    }
  }
  f.freshlyFreed.clear();
  if (f.blocks.empty()) return;
  const auto last = std::prev(f.blocks.end());
  const std::size_t off = *last;
  const std::size_t end = off + static_cast<std::size_t>(BlockAt(off)->size);
  if (end != g_c.top) return;
  f.blocks.erase(last);
  g_c.freeMiddle -= end - off;
  g_c.freeEnd += end - off;
  g_c.top = off;
  CACHE_POISON(g_c.base + off, end - off);
}

void Compact() {
  Changed();
  Frees().blocks.clear();
  Frees().freshlyFreed.clear();
  CACHE_UNPOISON(g_c.base, g_c.top);
  std::size_t dst = 0;
  std::size_t off = 0;
  while (off < g_c.top) {
    auto* h = reinterpret_cast<Header*>(g_c.base + off);
    const std::size_t size = static_cast<std::size_t>(h->size);
    if (h->owner) {
      if (dst != off) {
        std::memmove(g_c.base + dst, h, size);
        auto* n = reinterpret_cast<Header*>(g_c.base + dst);
        n->older->newer = n;
        if (n->newer) {
          n->newer->older = n;
        } else {
          g_c.newest = n;
          MemCache_newestData = DataOf(n);
        }
        n->owner->rawWord() = ToWord(DataOf(n), n->owner->word());
      }
      dst += size;
    }
    off += size;
  }
  g_c.top = dst;
  g_c.freeEnd += g_c.freeMiddle;
  g_c.freeMiddle = 0;
  CACHE_POISON(g_c.base + g_c.top, g_c.size - g_c.top);
}

[[noreturn]] void Exhausted(std::size_t need) {
  Log("MemCache: resize to " + std::to_string(need) + "\n");
  MemCache::dump(true);
  const char* text = "MemCache memory pool was exhausted (see zul.log for contents dump).";
  Log(std::string(text) + "\n");
  Diag_fatal(text);
}

void MakeRoom(std::size_t need) {
  const std::int64_t target = std::max<std::int64_t>(
      0, static_cast<std::int64_t>(std::max(g_c.purgeGoal, need)) -
             static_cast<std::int64_t>(g_c.freeMiddle) - static_cast<std::int64_t>(g_c.freeEnd));
  std::int64_t purged = 0;
  Header* b = g_c.endRecord.newer;  // the oldest block
  while (b && purged < target) {
    Header* next = b->newer;
    if (b->owner->word() & 1) {
      b->owner->rawWord() = 1;
      purged += b->size;
      MarkFree(b);
      if (g_c.purgeCounter) ++*g_c.purgeCounter;
    }
    b = next;
  }
  if (g_c.freeMiddle + g_c.freeEnd < need) Exhausted(need);
  Compact();
}

void FreeBlockOf(MemCacheHandle& h) {
  const std::uintptr_t a = AddressOf(h);
  if (!a) return;
  if (!InArena(a)) {
    Changed();
    h.rawWord() &= 1;  // an external buffer: the cache does not own it
    return;
  }
  Header* hd = HeaderOf(a);
  const bool atTop = reinterpret_cast<std::uint8_t*>(hd) + hd->size == TopPtr();
  MarkFree(hd);
  h.rawWord() &= 1;
  if (atTop) Trim();
}

}  // namespace

// The handle word itself, for the cache and for owners that read bit 0.
std::uint32_t& MemCacheHandle::rawWord() { return word_; }

std::size_t MemCache::blockSizeFor(std::size_t n) {
  return sizeof(Header) + ((n + kAlign - 1) & ~(kAlign - 1));
}

MemCacheHandle::MemCacheHandle(std::size_t size, const char*, int) {
  Init();
  resize(size);
}

MemCacheHandle::~MemCacheHandle() {
  if (word_ > 1 && !InArena(AddressOf(*this))) {
    Changed();
    word_ &= 1;  // external memory is not the cache's to free
    return;
  }
  resize(0);
}

namespace {

// The free bytes after a resize, also written through the statistics hook.
std::size_t FreeAfterResize() {
  const std::size_t free = g_c.freeMiddle + g_c.freeEnd;
  if (g_c.freeSpaceHook)
    *g_c.freeSpaceHook =
        static_cast<std::int32_t>(std::min<std::size_t>(free, std::numeric_limits<std::int32_t>::max()));
  return free;
}

}  // namespace

std::size_t MemCacheHandle::resize(std::size_t n) {
  Init();
  if (static_cast<std::int64_t>(n) > g_c.reportThreshold)
    Log("MemCache: resize to " + std::to_string(n) + "\n");
  const std::size_t s = MemCache::blockSizeFor(n);
  const std::uintptr_t a = AddressOf(*this);
  if (a) {
    DIAG_ASSERT(InArena(a), "memcach2");
    if (static_cast<std::size_t>(HeaderOf(a)->size) == s) return FreeAfterResize();
    FreeBlockOf(*this);
  }
  if (n == 0) return FreeAfterResize();
  if (s > g_c.freeEnd) {
    MakeRoom(s);
  } else if (g_c.stress && g_c.freeMiddle) {
    Compact();
  }
  auto* h = reinterpret_cast<Header*>(TopPtr());
  CACHE_UNPOISON(h, s);
  h->size = static_cast<std::int64_t>(s);
  h->owner = this;
  PushNewest(h);
  word_ = ToWord(DataOf(h), word_);
  g_c.top += s;
  g_c.freeEnd -= s;
  return FreeAfterResize();
}

void* MemCacheHandle::lock() {
  const std::uintptr_t a = AddressOf(*this);
  if (!a) return nullptr;
  if (InArena(a)) {
    Header* h = HeaderOf(a);
    if (h != g_c.newest) {
      Unlink(h);
      PushNewest(h);
    }
  }
  return reinterpret_cast<void*>(a);
}

void MemCacheHandle::setRemovable(bool removable) {
  word_ = (word_ & ~std::uint32_t{1}) | (removable ? 1u : 0u);
}

void MemCacheHandle::setExternal(void* address) {
  Init();
  const auto a = reinterpret_cast<std::uintptr_t>(address);
  std::int32_t cell = 0;
  DIAG_ASSERT(!InArena(a) && (a & 1) == 0 && plat::PtrToCell(address, &cell), "memcach2");
  FreeBlockOf(*this);
  Changed();
  word_ = static_cast<std::uint32_t>(a) | (word_ & 1);
}

void MemCacheHandle::takeOver(MemCacheHandle& other) {
  if (&other == this) return;
  Init();
  const std::uintptr_t a = AddressOf(other);
  DIAG_ASSERT(a == 0 || InArena(a), "memcache");
  FreeBlockOf(*this);
  Changed();
  word_ = ToWord(a, word_);
  other.word_ &= 1;
  if (a) HeaderOf(a)->owner = this;
}

std::size_t MemCacheHandle::dataSize() const {
  const std::uintptr_t a = AddressOf(*this);
  if (!a || !InArena(a)) return 0;
  return static_cast<std::size_t>(HeaderOf(a)->size) - sizeof(Header);
}

void MemCacheHandle::reallocate(std::size_t n) {
  Init();
  const std::uintptr_t a = AddressOf(*this);
  if (!InArena(a) || n == 0) {
    resize(n);
    return;
  }
  const std::size_t d = (n + kAlign - 1) & ~(kAlign - 1);
  const std::size_t cur = dataSize();
  if (d == cur) return;
  Changed();
  const std::uint32_t removable = word_ & 1;
  word_ &= ~std::uint32_t{1};  // the purge that this may cause must not take the contents
  Header* h = HeaderOf(a);
  if (reinterpret_cast<std::uint8_t*>(h) + h->size == TopPtr()) {
    if (d > cur) {
      const std::size_t grow = d - cur;
      // Only the growth itself must fit: purging and compacting until the
      // free end holds it (a block of that size would need room for its
      // header too, which near the end of the arena is not there).
      if (grow > g_c.freeEnd) MakeRoom(grow);
      h = HeaderOf(AddressOf(*this));
      CACHE_UNPOISON(reinterpret_cast<std::uint8_t*>(h) + h->size, grow);
      h->size += static_cast<std::int64_t>(grow);
      g_c.top += grow;
      g_c.freeEnd -= grow;
    } else {
      const std::size_t shrink = cur - d;
      h->size -= static_cast<std::int64_t>(shrink);
      g_c.top -= shrink;
      g_c.freeEnd += shrink;
      CACHE_POISON(TopPtr(), shrink);
    }
  } else {
    MemCacheHandle fresh(n);
    std::memcpy(fresh.lock(), lock(), std::min(n, cur));
    takeOver(fresh);
  }
  word_ = (word_ & ~std::uint32_t{1}) | removable;
}

// ---- checks and reports ----------------------------------------------------

void MemCache::check() {
  if (!g_c.started) return;
  std::size_t off = 0, freeTotal = 0, used = 0, freeBlocks = 0;
  while (off < g_c.top) {
    auto* h = reinterpret_cast<Header*>(g_c.base + off);
    DIAG_ASSERT(h->size >= static_cast<std::int64_t>(sizeof(Header)) &&
                    off + static_cast<std::size_t>(h->size) <= g_c.top,
                "memcache");
    if (h->owner) {
      DIAG_ASSERT(AddressOf(*h->owner) == DataOf(h), "memcache");
      ++used;
    } else {
      freeTotal += static_cast<std::size_t>(h->size);
      DIAG_ASSERT(Frees().blocks.count(off) == 1, "memcache");
      ++freeBlocks;
    }
    off += static_cast<std::size_t>(h->size);
  }
  DIAG_ASSERT(freeBlocks == Frees().blocks.size(), "memcache");
  DIAG_ASSERT(freeTotal == g_c.freeMiddle, "memcache");
  DIAG_ASSERT(g_c.top + g_c.freeEnd == g_c.size, "memcache");
  std::size_t listed = 0;
  Header* newer = nullptr;
  for (Header* h = g_c.newest; h && h != &g_c.endRecord; h = h->older) {
    DIAG_ASSERT(h->owner != nullptr && h->newer == newer, "memcache");
    DIAG_ASSERT(InArena(reinterpret_cast<std::uintptr_t>(h)), "memcache");
    newer = h;
    DIAG_ASSERT(++listed <= used, "memcache");
  }
  DIAG_ASSERT(listed == used, "memcache");
  DIAG_ASSERT(g_c.endRecord.newer == newer, "memcache");
}

void MemCache::dump(bool withBlocks) {
  std::string out = "\nMemCache dump:\n";
  if (!g_c.started) {
    Log(out + "    not initialized\n");
    return;
  }
  std::size_t removable = 0, fixed = 0;
  std::size_t off = 0;
  int index = 0;
  while (off < g_c.top) {
    auto* h = reinterpret_cast<Header*>(g_c.base + off);
    const bool inUse = h->owner != nullptr;
    if (inUse) {
      ((h->owner->word() & 1) ? removable : fixed) += static_cast<std::size_t>(h->size);
    }
    if (withBlocks) {
      out += "    block " + std::to_string(index) + " size " + std::to_string(h->size) + " in use " +
             (inUse ? "1" : "0");
      if (inUse) {
        int rank = 0;
        for (Header* x = g_c.newest; x && x != h; x = x->older) ++rank;
        out += std::string(" removable ") + ((h->owner->word() & 1) ? "1" : "0") + " rank " +
               std::to_string(rank);
      }
      out += "\n";
    }
    ++index;
    off += static_cast<std::size_t>(h->size);
  }
  out += "    heap size: " + std::to_string(g_c.size) + "\n";
  out += "    used in removable blocks: " + std::to_string(removable) + "\n";
  out += "    used in non-removable blocks: " + std::to_string(fixed) + "\n";
  out += "    free in middle: " + std::to_string(g_c.freeMiddle) + "\n";
  out += "    free at end: " + std::to_string(g_c.freeEnd) + "\n";
  Log(out);
}

void MemCache::setReportThreshold(std::int64_t bytes) { g_c.reportThreshold = bytes; }
void MemCache::setPurgeCounterHook(std::int32_t* counter) { g_c.purgeCounter = counter; }
void MemCache::setFreeSpaceHook(std::int32_t* bytes) { g_c.freeSpaceHook = bytes; }
void MemCache::setCompactEveryAllocation(bool on) { g_c.stress = on; }
bool MemCache::isStarted() { return g_c.started; }
bool MemCache::contains(const void* p) { return InArena(reinterpret_cast<std::uintptr_t>(p)); }
std::size_t MemCache::arenaSize() { return g_c.size; }
std::size_t MemCache::freeInMiddle() { return g_c.freeMiddle; }
std::size_t MemCache::freeAtEnd() { return g_c.freeEnd; }
std::size_t MemCache::purgeGoal() { return g_c.purgeGoal; }

void MemCache::resetForTesting(std::int64_t bytes) {
  if (g_c.base) {
    CACHE_UNPOISON(g_c.base, g_c.size);
    plat::LowFree(g_c.base);
  }
  g_c = Cache{};
  Frees().blocks.clear();
  Frees().freshlyFreed.clear();
  MemCache_newestData = 0;
  Changed();
  g_c.requestedSize = bytes;
}
