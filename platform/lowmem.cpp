#include "platform/lowmem.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define KF_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KF_ASAN 1
#endif
#endif

#ifdef KF_ASAN
#include <sanitizer/asan_interface.h>
#define KF_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define KF_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define KF_POISON(p, n) ((void)(p), (void)(n))
#define KF_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

#ifndef MAP_FIXED_NOREPLACE
#define MAP_FIXED_NOREPLACE 0x100000
#endif

namespace plat {
namespace {

constexpr std::uintptr_t kLimit = 0x80000000u;     // first address that no longer fits an int32
constexpr std::uintptr_t kFirstTry = 0x10000000u;  // leave the low 256 MiB to the program and its heap
constexpr std::size_t kRegionStep = 64u << 20;     // regions are mapped in steps of 64 MiB
constexpr std::size_t kAlign = 16;
constexpr std::size_t kRedZone = 16;  // kept poisoned after every block

// Small blocks live in slabs of 64 KiB, one size class per slab; a table
// indexed by address / 64 KiB finds a block's slab at once.
constexpr unsigned kSlabShift = 16;
constexpr std::size_t kSlabBytes = std::size_t{1} << kSlabShift;
constexpr std::size_t kSlabTable = kLimit >> kSlabShift;
constexpr std::size_t kSmallMax = 8192;  // the largest request served from a slab
constexpr std::size_t kMaxSlots = kSlabBytes / (kAlign + kRedZone);

// Free bytes of the large-block books that may still hold pages: past this
// much they are given back to the system.
constexpr std::size_t kDirtyBudget = 64u << 20;

constexpr std::size_t RoundUp(std::size_t n, std::size_t a) { return (n + a - 1) / a * a; }

std::uintptr_t PageSize() {
  static const std::uintptr_t kPage = [] {
    const long p = sysconf(_SC_PAGESIZE);
    return p > 0 ? static_cast<std::uintptr_t>(p) : std::uintptr_t{4096};
  }();
  return kPage;
}
std::uintptr_t PageDown(std::uintptr_t a) { return a / PageSize() * PageSize(); }
std::uintptr_t PageUp(std::uintptr_t a) { return PageDown(a + PageSize() - 1); }

// Gives the whole pages of [lo, hi) back; they read as zero afterwards.
void DropPages(std::uintptr_t lo, std::uintptr_t hi) {
  const std::uintptr_t a = PageUp(lo);
  const std::uintptr_t b = PageDown(hi);
  if (a < b) madvise(reinterpret_cast<void*>(a), b - a, MADV_DONTNEED);
}

// Size classes of the slabs by the request rounded to 16 bytes: every 16
// bytes up to 512, then four classes per doubling up to kSmallMax.
constexpr std::size_t kSmallClasses = 32 + 4 * 4;
constexpr std::size_t ClassOf(std::size_t size) {
  const std::size_t r = RoundUp(size == 0 ? 1 : size, kAlign);
  if (r <= 512) return r / kAlign - 1;
  const auto bits = static_cast<std::size_t>(std::bit_width(r - 1));
  const std::size_t half = std::size_t{1} << (bits - 1);
  return 32 + (bits - 10) * 4 + (r - 1 - half) / (half / 4);
}
constexpr std::size_t ClassRequest(std::size_t c) {
  if (c < 32) return (c + 1) * kAlign;
  const std::size_t half = std::size_t{512} << ((c - 32) / 4);
  return half + ((c - 32) % 4 + 1) * (half / 4);
}
static_assert(ClassOf(kSmallMax) == kSmallClasses - 1 && ClassRequest(kSmallClasses - 1) == kSmallMax);
static_assert(ClassOf(513) == 32 && ClassRequest(32) == 640 && ClassOf(4096) == 43 &&
              ClassRequest(43) == 4096);

// A short lock: the books are touched for a few instructions at a time.
class SpinLock {
 public:
  void Lock() {
    while (held_.exchange(true, std::memory_order_acquire)) {
      while (held_.load(std::memory_order_relaxed)) sched_yield();
    }
  }
  void Unlock() { held_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> held_{false};
};

class Locked {
 public:
  explicit Locked(SpinLock& l) : l_(l) { l_.Lock(); }
  ~Locked() { l_.Unlock(); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  SpinLock& l_;
};

// The part of a free block that may have been written: [lo, hi); the
// rest reads as zero. Empty when lo == hi.
struct Dirt {
  std::uintptr_t lo = 0, hi = 0;
  std::size_t Bytes() const { return hi - lo; }
  Dirt Within(std::uintptr_t a, std::uintptr_t b) const {
    const std::uintptr_t l = std::max(lo, a), h = std::min(hi, b);
    return l < h ? Dirt{l, h} : Dirt{};
  }
  Dirt Hull(const Dirt& o) const {
    if (o.lo == o.hi) return *this;
    if (lo == hi) return o;
    return Dirt{std::min(lo, o.lo), std::max(hi, o.hi)};
  }
};

// One slab: `count` slots of `slot` bytes (the red zone included). A live
// slot keeps its requested size + 1 in `sizes`; a free one keeps 0.
struct Slab {
  std::uintptr_t base = 0;
  std::uint32_t slot = 0;
  std::uint32_t count = 0;
  std::uint32_t free_count = 0;
  std::uint32_t cls = 0;
  Slab* prev = nullptr;  // in its class's list of slabs with a free slot, or the spare list
  Slab* next = nullptr;
  bool listed = false;  // in its class's list
  std::uint16_t free_slots[kMaxSlots];
  std::uint16_t sizes[kMaxSlots];
};

// The arena's books. Small blocks come from slabs; larger ones from free
// blocks booked by address and by size (best fit), used blocks by address.
// Freeing never allocates, so that it cannot fail: every used large block
// keeps the size-index node it was carved with, and its address node moves
// between the used and the free books; a slab slot goes back to its slab's
// stack. Only carving a block in two, mapping a region and making a slab
// need new memory; they get it before anything changes, and a failure
// answers null with the books as they were.
//
// Memory given back stays mapped (its addresses must stay below 2 GiB and
// be found again), but its pages go back to the system: slabs that empty
// beyond one per class at once, free large blocks once more than
// kDirtyBudget of them may hold pages.
class Arena {
 public:
  void* Alloc(std::size_t size) {
    if (size <= kSmallMax) return AllocSmall(size);
    if (size > kLimit) return nullptr;
    const std::size_t need = RoundUp(size, kAlign) + kRedZone;
    std::uintptr_t addr = 0;
    Dirt clear;
    {
      Locked lock(mu_);
      if (!Carve(size, need, &addr, &clear)) return nullptr;
    }
    // Only bytes that may have been written need clearing.
    KF_UNPOISON(reinterpret_cast<void*>(addr), size);
    if (clear.hi > clear.lo) std::memset(reinterpret_cast<void*>(clear.lo), 0, clear.hi - clear.lo);
    return reinterpret_cast<void*>(addr);
  }

  // Books a large block of `size` bytes taking `need`; *clear is what of it
  // may hold old bytes.
  bool Carve(std::size_t size, std::size_t need, std::uintptr_t* out, Dirt* clear) {
    auto it = by_size_.lower_bound({need, 0});
    if (it == by_size_.end()) {
      if (!Grow(need)) return false;
      it = by_size_.lower_bound({need, 0});
      if (it == by_size_.end()) return false;
    }
    const std::uintptr_t addr = it->second;
    const std::size_t have = it->first;
    auto found = free_.find(addr);
    const Dirt dirt = found->second.dirt;
    // A rest too small to keep apart goes with the block.
    const bool split = have - need >= kAlign + kRedZone;
    const std::size_t span = split ? need : have;
    if (split) {
      try {
        AddFree(addr + need, have - need, dirt.Within(addr + need, addr + have));
      } catch (...) {
        return false;
      }
    }
    dirty_ -= dirt.Bytes();
    SizeIndex::node_type size_node = by_size_.extract({have, addr});
    AddrMap::node_type block = free_.extract(found);
    block.mapped() = Block{size, span, std::move(size_node), {}};
    used_.insert(std::move(block));
    stats_used_ += span;
    *out = addr;
    *clear = dirt.Within(addr, addr + size);
    return true;
  }

  bool Free(void* p) {
    if (!p) return true;
    const auto a = reinterpret_cast<std::uintptr_t>(p);
    Locked lock(mu_);
    if (Slab* s = SlabOf(a)) return FreeSmall(s, a);
    auto it = used_.find(a);
    if (it == used_.end()) return false;
    AddrMap::node_type block = used_.extract(it);
    std::uintptr_t addr = block.key();
    std::size_t span = block.mapped().span;
    SizeIndex::node_type size_node = std::move(block.mapped().size_node);
    stats_used_ -= span;
    KF_POISON(p, span);
    Dirt dirt{addr, addr + span};
    // merge with the free neighbours
    auto next = free_.find(addr + span);
    if (next != free_.end() && SameRegion(addr, next->first)) {
      span += next->second.span;
      dirt = dirt.Hull(next->second.dirt);
      DropFree(next);
    }
    auto prev = free_.lower_bound(addr);
    if (prev != free_.begin()) {
      --prev;
      if (prev->first + prev->second.span == addr && SameRegion(prev->first, addr)) {
        addr = prev->first;
        span += prev->second.span;
        dirt = dirt.Hull(prev->second.dirt);
        DropFree(prev);
      }
    }
    block.key() = addr;
    block.mapped() = Block{0, span, {}, dirt};
    free_.insert(std::move(block));
    size_node.value() = {span, addr};
    by_size_.insert(std::move(size_node));
    dirty_ += dirt.Bytes();
    if (dirty_ > kDirtyBudget) Purge();
    return true;
  }

  std::size_t Size(const void* p) {
    const auto a = reinterpret_cast<std::uintptr_t>(p);
    Locked lock(mu_);
    if (Slab* s = SlabOf(a)) {
      const std::size_t off = a - s->base;
      const std::size_t i = off / s->slot;
      return off % s->slot == 0 && i < s->count && s->sizes[i] != 0 ? s->sizes[i] - 1u : 0;
    }
    auto it = used_.find(a);
    return it == used_.end() ? 0 : it->second.size;
  }

  bool InRegions(const void* p) {
    const auto a = reinterpret_cast<std::uintptr_t>(p);
    Locked lock(mu_);
    for (const auto& r : regions_)
      if (a >= r.first && a < r.first + r.second) return true;
    return false;
  }

  bool InBlock(const void* p, std::size_t n) {
    const auto a = reinterpret_cast<std::uintptr_t>(p);
    Locked lock(mu_);
    std::uintptr_t start = 0;
    std::size_t size = 0;
    if (Slab* s = SlabOf(a)) {
      const std::size_t i = (a - s->base) / s->slot;
      if (i >= s->count || s->sizes[i] == 0) return false;
      start = s->base + i * s->slot;
      size = s->sizes[i] - 1u;
    } else {
      auto it = used_.upper_bound(a);
      if (it == used_.begin()) return false;
      --it;
      start = it->first;
      size = it->second.size;
    }
    if (a < start || a - start > size) return false;
    return n <= size - (a - start);
  }

  LowArenaStats Stats() {
    Locked lock(mu_);
    LowArenaStats s;
    for (const auto& r : regions_) s.reserved += r.second;
    s.used = stats_used_;
    s.blocks = used_.size() + small_blocks_;
    s.dirty = dirty_ + hot_empty_ * kSlabBytes;
    return s;
  }

 private:
  using SizeIndex = std::set<std::pair<std::size_t, std::uintptr_t>>;
  struct Block {
    std::size_t size = 0;            // used: bytes asked for
    std::size_t span = 0;            // bytes taken, with alignment and red zone; or free
    SizeIndex::node_type size_node;  // used: the size-index node its return will need
    Dirt dirt;                       // free: what may hold old bytes
  };
  using AddrMap = std::map<std::uintptr_t, Block>;

  // ---- small blocks ----

  Slab* SlabOf(std::uintptr_t a) const { return a < kLimit ? slab_of_[a >> kSlabShift] : nullptr; }

  void* AllocSmall(std::size_t size) {
    const std::size_t c = ClassOf(size);
    std::uintptr_t addr = 0;
    {
      Locked lock(mu_);
      Slab* s = open_[c];
      if (!s && !(s = NewSlab(c))) return nullptr;
      if (s->free_count == s->count) {
        --hot_empty_;
        empty_[c] = nullptr;
      }
      const std::uint16_t i = s->free_slots[--s->free_count];
      if (s->free_count == 0) Unlist(s);
      s->sizes[i] = static_cast<std::uint16_t>(size + 1);
      addr = s->base + std::size_t{i} * s->slot;
      stats_used_ += s->slot;
      ++small_blocks_;
    }
    KF_UNPOISON(reinterpret_cast<void*>(addr), size);
    std::memset(reinterpret_cast<void*>(addr), 0, size);
    return reinterpret_cast<void*>(addr);
  }

  bool FreeSmall(Slab* s, std::uintptr_t a) {
    const std::size_t off = a - s->base;
    const std::size_t i = off / s->slot;
    if (off % s->slot != 0 || i >= s->count || s->sizes[i] == 0) return false;
    s->sizes[i] = 0;
    s->free_slots[s->free_count++] = static_cast<std::uint16_t>(i);
    stats_used_ -= s->slot;
    --small_blocks_;
    KF_POISON(reinterpret_cast<void*>(a), s->slot);
    if (!s->listed) List(s);
    if (s->free_count == s->count) {
      // One empty slab per class stays ready; the others give their pages
      // back and wait for any class.
      if (empty_[s->cls] && empty_[s->cls] != s) {
        Retire(s);
      } else {
        empty_[s->cls] = s;
        ++hot_empty_;
      }
    }
    return true;
  }

  void List(Slab* s) {
    s->prev = nullptr;
    s->next = open_[s->cls];
    if (s->next) s->next->prev = s;
    open_[s->cls] = s;
    s->listed = true;
  }
  void Unlist(Slab* s) {
    if (s->prev) {
      s->prev->next = s->next;
    } else {
      open_[s->cls] = s->next;
    }
    if (s->next) s->next->prev = s->prev;
    s->prev = s->next = nullptr;
    s->listed = false;
    if (empty_[s->cls] == s) empty_[s->cls] = nullptr;
  }

  void Retire(Slab* s) {
    Unlist(s);
    DropPages(s->base, s->base + kSlabBytes);
    s->next = spare_;
    spare_ = s;
  }

  // A slab for class c, taken from the spares or made, listed as open.
  Slab* NewSlab(std::size_t c) {
    Slab* s = spare_;
    if (s) {
      spare_ = s->next;
    } else {
      if (slab_next_ == slab_end_ && !GrowSlabs()) return nullptr;
      s = new (std::nothrow) Slab;
      if (!s) return nullptr;
      s->base = slab_next_;
      slab_next_ += kSlabBytes;
      slab_of_[s->base >> kSlabShift] = s;
    }
    s->cls = static_cast<std::uint32_t>(c);
    s->slot = static_cast<std::uint32_t>(ClassRequest(c) + kRedZone);
    s->count = static_cast<std::uint32_t>(kSlabBytes / s->slot);
    s->free_count = s->count;
    for (std::uint32_t i = 0; i < s->count; ++i) {
      s->free_slots[i] = static_cast<std::uint16_t>(s->count - 1 - i);
      s->sizes[i] = 0;
    }
    KF_POISON(reinterpret_cast<void*>(s->base), kSlabBytes);
    List(s);
    empty_[c] = s;
    ++hot_empty_;
    return s;
  }

  bool GrowSlabs() {
    std::uintptr_t got = 0;
    if (!MapRegion(kRegionStep, &got)) return false;
    slab_next_ = RoundUp(got, kSlabBytes);
    slab_end_ = (got + kRegionStep) / kSlabBytes * kSlabBytes;
    return slab_next_ < slab_end_;
  }

  // ---- large blocks ----

  // Enters a free block in both books; on a failure neither holds it.
  void AddFree(std::uintptr_t a, std::size_t n, Dirt dirt) {
    auto placed = free_.emplace(a, Block{0, n, {}, dirt}).first;
    try {
      by_size_.insert({n, a});
    } catch (...) {
      free_.erase(placed);
      throw;
    }
    dirty_ += dirt.Bytes();
  }
  void DropFree(AddrMap::iterator it) {
    dirty_ -= it->second.dirt.Bytes();
    by_size_.erase({it->second.span, it->first});
    free_.erase(it);
  }

  // Clears every free block: the partial pages at the ends of what may
  // hold old bytes are zeroed, the whole pages go back to the system.
  void Purge() {
    for (auto& [addr, b] : free_) {
      const Dirt d = b.dirt;
      if (d.lo == d.hi) continue;
      const std::uintptr_t first = std::min(PageUp(d.lo), d.hi);
      const std::uintptr_t last = std::max(PageDown(d.hi), first);
      ZeroPoisoned(d.lo, first);
      ZeroPoisoned(last, d.hi);
      DropPages(first, last);
      b.dirt = Dirt{};
    }
    dirty_ = 0;
  }
  static void ZeroPoisoned(std::uintptr_t lo, std::uintptr_t hi) {
    if (lo >= hi) return;
    KF_UNPOISON(reinterpret_cast<void*>(lo), hi - lo);
    std::memset(reinterpret_cast<void*>(lo), 0, hi - lo);
    KF_POISON(reinterpret_cast<void*>(lo), hi - lo);
  }

  bool SameRegion(std::uintptr_t a, std::uintptr_t b) const {
    for (const auto& r : regions_) {
      const bool ina = a >= r.first && a < r.first + r.second;
      const bool inb = b >= r.first && b < r.first + r.second;
      if (ina || inb) return ina && inb;
    }
    return false;
  }

  bool Grow(std::size_t need) {
    std::uintptr_t got = 0;
    const std::size_t size = RoundUp(need, kRegionStep);
    if (!MapRegion(size, &got)) return false;
    try {
      AddFree(got, size, Dirt{});
    } catch (...) {
      regions_.pop_back();
      munmap(reinterpret_cast<void*>(got), size);
      return false;
    }
    return true;
  }

  // Maps a fresh region of `size` bytes below the limit and books it (and
  // only it) in the region list.
  bool MapRegion(std::size_t size, std::uintptr_t* out) {
    if (size >= kLimit) return false;
    try {
      regions_.reserve(regions_.size() + 1);
    } catch (...) {
      return false;
    }
    std::uintptr_t hint = next_hint_;
    for (int pass = 0; pass < 2; ++pass) {
      for (; hint + size <= kLimit; hint += kRegionStep) {
        void* p = mmap(reinterpret_cast<void*>(hint), size, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
        if (p == MAP_FAILED) continue;
        const auto got = reinterpret_cast<std::uintptr_t>(p);
        if (got + size > kLimit || got < 0x10000u) {  // the kernel took it only as a hint
          munmap(p, size);
          continue;
        }
        next_hint_ = got + size;
        return Booked(p, size, out);
      }
      hint = kFirstTry;  // wrap once: earlier gaps may have opened
    }
#ifdef MAP_32BIT
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_32BIT, -1, 0);
    if (p != MAP_FAILED) {
      const auto got = reinterpret_cast<std::uintptr_t>(p);
      if (got + size <= kLimit) return Booked(p, size, out);
      munmap(p, size);
    }
#endif
    return false;
  }
  bool Booked(void* p, std::size_t size, std::uintptr_t* out) {
    const auto got = reinterpret_cast<std::uintptr_t>(p);
    regions_.push_back({got, size});  // room was reserved
    KF_POISON(p, size);
    *out = got;
    return true;
  }

  SpinLock mu_;
  std::vector<std::pair<std::uintptr_t, std::size_t>> regions_;
  AddrMap free_;       // free blocks by address
  SizeIndex by_size_;  // free blocks by size
  AddrMap used_;       // used blocks by address
  std::size_t stats_used_ = 0;
  std::size_t dirty_ = 0;  // bytes of free large blocks that may hold pages
  std::uintptr_t next_hint_ = kFirstTry;

  std::array<Slab*, kSlabTable> slab_of_{};      // the slab at each 64 KiB of address
  std::array<Slab*, kSmallClasses> open_{};      // per class: slabs with a free slot
  std::array<Slab*, kSmallClasses> empty_{};     // per class: the empty slab kept ready
  Slab* spare_ = nullptr;                        // emptied slabs without pages, for any class
  std::uintptr_t slab_next_ = 0, slab_end_ = 0;  // the rest of the current slab region
  std::size_t small_blocks_ = 0;
  std::size_t hot_empty_ = 0;  // empty slabs kept with their pages
};

Arena& TheArena() {
  // Never destroyed: blocks may be freed by static destructors of any library.
  static Arena* arena = new Arena;
  return *arena;
}

}  // namespace

void* LowAlloc(std::size_t size) { return TheArena().Alloc(size); }
bool LowFree(void* p) { return TheArena().Free(p); }
std::size_t LowSize(const void* p) { return TheArena().Size(p); }
bool IsLowAddress(const void* p) { return p && TheArena().InRegions(p); }
bool IsLowRange(const void* p, std::size_t n) { return p && TheArena().InBlock(p, n); }

bool PtrToCell(const void* p, std::int32_t* cell) {
  if (!p) {
    *cell = 0;
    return true;
  }
  if (!IsLowAddress(p)) return false;
  const auto a = reinterpret_cast<std::uintptr_t>(p);
  if (a >= kLimit) return false;
  *cell = static_cast<std::int32_t>(a);
  return true;
}

void* CellToPtrChecked(std::int32_t cell, std::size_t n) {
  void* p = CellToPtr(cell);
  return IsLowRange(p, n) ? p : nullptr;
}

LowArenaStats GetLowArenaStats() { return TheArena().Stats(); }

}  // namespace plat
