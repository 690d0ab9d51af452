#include "platform/lowmem.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <set>
#include <type_traits>
#include <utility>
#include <vector>

#include <sched.h>
#if __has_include(<sys/single_threaded.h>)
#include <sys/single_threaded.h>
#define KF_HAVE_SINGLE_THREADED 1
#else
#define KF_HAVE_SINGLE_THREADED 0
#endif
#include <fcntl.h>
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
// The area at the bottom of the arena, below every region that other blocks
// come from: room for two blocks of 64 MiB at once (one replacing the other)
// and more, in whole steps so that the regions above keep their alignment.
constexpr std::size_t kLowestBytes = 3 * kRegionStep;
constexpr std::size_t kAlign = 16;
constexpr std::size_t kRedZone = 16;  // kept poisoned after every block
// A freed block of this size or more gives its whole pages back to the
// system at once, unless the live large blocks hold at least as many bytes
// as such kept blocks with it, and those stay under kKeepLargeUpTo (a
// string growing step by step takes the pages of the step before): a
// script that once made a string of hundreds of megabytes must not keep
// them resident for the rest of the run. Smaller large blocks keep their
// pages for the next ones, until the pages they leave wholly free (whole
// huge pages where the region has those) come to about kSweepAfter bytes:
// then every free block gives its pages back. Blocks are zeroed when they
// are handed out, so what reads as zero afterwards changes nothing.
// Only bytes that may have been written are zeroed: pages fresh from the
// system, or given back to it, read as zero already. Each region and slab
// keeps a mark past which nothing has been handed out since its pages were
// last fresh.
constexpr std::size_t kReturnPagesFrom = 4u << 20;
constexpr std::size_t kSweepAfter = 32u << 20;
// At most this many bytes of such kept blocks, however large the live ones.
constexpr std::size_t kKeepLargeUpTo = 128u << 20;

std::size_t PageSize() {
  static const std::size_t kPage = [] {
    const long n = sysconf(_SC_PAGESIZE);
    return n > 0 ? static_cast<std::size_t>(n) : std::size_t{4096};
  }();
  return kPage;
}

// The size of the transparent huge pages the system can give a region that
// asks for them, or 0 when it gives none (switched off, or a kernel without
// them).
std::size_t HugePageSize() {
  static const std::size_t kHuge = [] {
    auto read_file = [](const char* path, char* buf, std::size_t cap) -> std::size_t {
      const int fd = open(path, O_RDONLY | O_CLOEXEC);
      if (fd < 0) return 0;
      const ssize_t n = read(fd, buf, cap - 1);
      close(fd);
      if (n <= 0) return 0;
      buf[n] = '\0';
      return static_cast<std::size_t>(n);
    };
    char buf[128];
    if (!read_file("/sys/kernel/mm/transparent_hugepage/enabled", buf, sizeof buf) ||
        std::strstr(buf, "[never]"))
      return std::size_t{0};
    if (!read_file("/sys/kernel/mm/transparent_hugepage/hpage_pmd_size", buf, sizeof buf))
      return std::size_t{0};
    const unsigned long long n = std::strtoull(buf, nullptr, 10);
    // a power of two, larger than a page and no larger than a region step
    const bool sane = n > PageSize() && n <= (64u << 20) && (n & (n - 1)) == 0;
    return sane ? static_cast<std::size_t>(n) : std::size_t{0};
  }();
  return kHuge;
}

// The pages of `page` bytes lying wholly inside [addr, addr + n), as
// [lo, hi); empty when there are none.
std::pair<std::uintptr_t, std::uintptr_t> WholePages(std::uintptr_t addr, std::size_t n, std::size_t page) {
  const std::uintptr_t lo = (addr + page - 1) / page * page;
  const std::uintptr_t hi = (addr + n) / page * page;
  return hi > lo ? std::make_pair(lo, hi) : std::make_pair(lo, lo);
}

constexpr std::size_t RoundUp(std::size_t n, std::size_t a) { return (n + a - 1) / a * a; }

// Small blocks live in slabs of 64 KiB, one size class per slab; a table
// indexed by address / 64 KiB finds a block's slab at once.
constexpr unsigned kSlabShift = 16;
constexpr std::size_t kSlabBytes = std::size_t{1} << kSlabShift;
constexpr std::size_t kSlabCount = kLimit >> kSlabShift;
constexpr std::size_t kSmallMax = 8192;  // the largest request served from a slab
constexpr std::size_t kMaxSlots = kSlabBytes / (kAlign + kRedZone);
constexpr std::size_t kSlotWords = kMaxSlots / 64;
static_assert(kSlotWords <= 32, "a slab's summary word has a bit per word of slots");
// Empty slabs that may keep their pages; past this many, a slab that
// empties gives its pages back.
constexpr std::size_t kKeepEmptyPages = 32;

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

// Holds the lock while the process has other threads. Before the first
// thread is made there is no one to keep out, and the atomic exchange would
// be most of the cost of a small block; only this thread can make another,
// and it makes none while it holds the books.
class Locked {
 public:
  explicit Locked(SpinLock& l) : l_(SingleThreaded() ? nullptr : &l) {
    if (l_) l_->Lock();
  }
  ~Locked() {
    if (l_) l_->Unlock();
  }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  static bool SingleThreaded() {
#if KF_HAVE_SINGLE_THREADED
    return __libc_single_threaded != 0;
#else
    return false;
#endif
  }
  SpinLock* l_;
};

// A set of slab numbers that answers its lowest member quickly: a bit per
// slab and a bit per word of those.
class SlabSet {
 public:
  void Insert(std::size_t i) {
    words_[i / 64] |= std::uint64_t{1} << (i % 64);
    top_[i / 4096] |= std::uint64_t{1} << (i / 64 % 64);
  }
  void Erase(std::size_t i) {
    std::uint64_t& w = words_[i / 64];
    w &= ~(std::uint64_t{1} << (i % 64));
    if (w == 0) top_[i / 4096] &= ~(std::uint64_t{1} << (i / 64 % 64));
  }
  bool Has(std::size_t i) const { return (words_[i / 64] >> (i % 64)) & 1u; }
  // The lowest member, or kSlabCount when there is none.
  std::size_t First() const {
    for (std::size_t t = 0; t < top_.size(); ++t) {
      if (!top_[t]) continue;
      const std::size_t w = t * 64 + static_cast<std::size_t>(std::countr_zero(top_[t]));
      return w * 64 + static_cast<std::size_t>(std::countr_zero(words_[w]));
    }
    return kSlabCount;
  }
  // The lowest member at or after i, or kSlabCount.
  std::size_t Next(std::size_t i) const {
    for (; i < kSlabCount; i = (i / 64 + 1) * 64) {
      const std::uint64_t w = words_[i / 64] >> (i % 64);
      if (w) return i + static_cast<std::size_t>(std::countr_zero(w));
    }
    return kSlabCount;
  }

 private:
  std::array<std::uint64_t, kSlabCount / 4096> top_{};
  std::array<std::uint64_t, kSlabCount / 64> words_{};
};

// One slab of 64 KiB: `count` slots of `slot` bytes (the red zone
// included). A live slot keeps its requested size + 1 in `sizes`, a free one
// 0; `free_bits` has a bit per free slot and `summary` a bit per word of
// them that has one.
constexpr std::uint32_t kNoClass = ~std::uint32_t{0};
struct Slab {
  std::uint32_t cls = kNoClass;  // the class it is laid out for
  std::uint32_t slot = 0;
  std::uint32_t count = 0;
  std::uint32_t used = 0;
  std::uint32_t reciprocal = 0;  // ceil(2^32 / slot): offset / slot as a multiply
  std::uint32_t summary = 0;
  bool holds_pages = false;  // empty, with pages that were written
  std::uint32_t dirty = 0;   // bytes from the slab's start that may have been written
  std::uint64_t free_bits[kSlotWords] = {};
  std::uint16_t sizes[kMaxSlots] = {};

  // The slot at offset `off` into the slab (off < 64 KiB: exact).
  std::uint32_t SlotAt(std::size_t off) const { return static_cast<std::uint32_t>((off * reciprocal) >> 32); }
};

// A table of `n` zeroed entries that lives as long as the process (the
// arena is never destroyed).
template <class T>
T* ZeroedTable(std::size_t n) {
  static_assert(std::is_trivially_copyable_v<T>, "the entries are made by the allocation itself");
  void* p = std::calloc(n, sizeof(T));
  if (!p) throw std::bad_alloc();
  return static_cast<T*>(p);
}

// Bytes [lo, hi) known to read as zero; empty when lo == hi.
struct Zeroed {
  std::uintptr_t lo = 0, hi = 0;
  std::size_t Bytes() const { return hi - lo; }
};

// The arena's books. Blocks of up to kSmallMax bytes come from slabs; larger
// ones from free blocks booked by address and by size (best fit), used
// blocks by address. Blocks asked for as lowest are booked the same way in
// an area of their own, reserved before any region and so below them all.
//
// Where a block goes depends only on the blocks live at the time, never on
// the order in which earlier ones were given back: a small block takes the
// lowest free slot of the lowest slab of its class that has one, else the
// lowest empty slab; a large one the smallest free block that fits, the
// lowest of equal ones, and free neighbours always merge. So a program that
// frees all it made and runs again gets the same addresses again; scripts
// keep such addresses in their memory and reach neighbouring blocks through
// them, and two runs of one script behave alike.
//
// Freeing never allocates, so that it cannot fail: every used large block
// keeps the size-index node it was carved with, and its address node moves
// between the used and the free books; a slab slot goes back to its slab's
// bits. Only carving a block in two, mapping a region and making a slab's
// books need new memory; they get it before anything changes, and a failure
// answers null with the books as they were.
class Arena {
 public:
  // The lowest area is claimed before anything else is mapped, so that no
  // region can lie below it.
  Arena() { ReserveLowest(); }

  // Zeroes the block's bytes from `zero_from` on (none when it is `size` or
  // more): the caller writes those before it itself. A `lowest` block comes
  // from the area below every other region, or from the ordinary books when
  // that area could not be reserved.
  void* Alloc(std::size_t size, std::size_t zero_from, bool lowest = false) {
    if (lowest && lowest_size_ == 0) lowest = false;
    if (size <= kSmallMax && !lowest) return AllocSmall(size, zero_from);
    if (size > kLimit) return nullptr;
    const std::size_t need = RoundUp(size, kAlign) + kRedZone;
    std::uintptr_t addr = 0;
    // the bytes to zero: at most two runs, around the part known to be zero
    std::pair<std::uintptr_t, std::uintptr_t> runs[2] = {};
    {
      Locked lock(mu_);
      SizeIndex& index = lowest ? lowest_by_size_ : by_size_;
      auto it = index.lower_bound({need, 0});
      if (it == index.end()) {
        if (!(lowest ? BookLowest() : Grow(need))) return nullptr;
        it = index.lower_bound({need, 0});
        if (it == index.end()) return nullptr;
      }
      addr = it->second;
      const std::size_t have = it->first;
      // A rest too small to keep apart goes with the block.
      const bool split = have - need >= kAlign + kRedZone;
      const std::size_t span = split ? need : have;
      // the bytes to zero: those below the region's mark (which counts the
      // whole span as written, alignment and red zone too) and outside the
      // pages the free block gave back
      std::uintptr_t& mark = DirtyMarkOf(addr);
      const Zeroed zeroed = free_.find(addr)->second.zeroed;
      const std::uintptr_t dirty_end = std::min<std::uintptr_t>(addr + size, mark);
      if (zeroed.Bytes() == 0 || zeroed.lo >= dirty_end || zeroed.hi <= addr) {
        runs[0] = {addr, std::max(addr, dirty_end)};
      } else {
        runs[0] = {addr, std::max(addr, zeroed.lo)};
        runs[1] = {std::min(zeroed.hi, dirty_end), dirty_end};
      }
      if (split) {
        Zeroed rest;
        if (zeroed.hi > addr + need) rest = {std::max(zeroed.lo, addr + need), zeroed.hi};
        try {
          AddFree(addr + need, have - need, rest);
        } catch (...) {
          return nullptr;
        }
      }
      SizeIndex::node_type size_node = index.extract({have, addr});
      mark = std::max<std::uintptr_t>(mark, addr + span);
      AddrMap::node_type block = free_.extract(addr);
      block.mapped() = Block{size, span, std::move(size_node), {}};
      used_.insert(std::move(block));
      stats_used_ += span;
      large_used_ += span;
      kept_ -= std::min(kept_, span);  // pages kept free are likely taken again first
      // kept pages of large blocks: those that may have been written
      const std::size_t written = (runs[0].second - runs[0].first) + (runs[1].second - runs[1].first);
      kept_large_ -= std::min(kept_large_, written);
    }
    KF_UNPOISON(reinterpret_cast<void*>(addr), size);
    const std::uintptr_t zero_lo = addr + std::min(size, zero_from);
    for (const auto& [lo, hi] : runs)
      if (hi > std::max(lo, zero_lo))
        std::memset(reinterpret_cast<void*>(std::max(lo, zero_lo)), 0, hi - std::max(lo, zero_lo));
    return reinterpret_cast<void*>(addr);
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
    large_used_ -= span;
    KF_POISON(p, span);
    // the free neighbours it joins
    auto next = free_.find(addr + span);
    const bool join_next = next != free_.end() && SameRegion(addr, next->first);
    auto prev = free_.lower_bound(addr);
    bool join_prev = false;
    if (prev != free_.begin()) {
      --prev;
      join_prev = prev->first + prev->second.span == addr && SameRegion(prev->first, addr);
    }
    // The pages it frees: its whole pages, with those it shares with free
    // neighbours, all of which is free now. In a region of huge pages these
    // are whole huge pages, which the system takes back only whole; a page
    // shared with a live block stays.
    const std::size_t page = PageOfRegion(addr);
    const std::uintptr_t from = join_prev ? prev->first : addr;
    const std::uintptr_t to = join_next ? next->first + next->second.span : addr + span;
    const auto [lo, hi] = WholePages(from, to - from, page);
    const std::uintptr_t first = std::max<std::uintptr_t>(lo, addr / page * page);
    const std::uintptr_t last = std::max(first, std::min<std::uintptr_t>(hi, RoundUp(addr + span, page)));
    Zeroed zeroed;
    if (span < kReturnPagesFrom) {
      kept_ += last - first;
    } else if (kept_large_ + span <= std::min(large_used_, kKeepLargeUpTo)) {
      kept_large_ += span;
    } else if (last > first && GivePagesBack(first, last)) {
      zeroed = {first, last};
    }
    if (join_next) {
      span += next->second.span;
      zeroed = Joined(zeroed, next->second.zeroed);
      DropFree(next);
    }
    if (join_prev) {
      addr = prev->first;
      span += prev->second.span;
      zeroed = Joined(prev->second.zeroed, zeroed);
      DropFree(prev);
    }
    block.key() = addr;
    block.mapped() = Block{0, span, {}, zeroed};
    free_.insert(std::move(block));
    size_node.value() = {span, addr};
    IndexOf(addr).insert(std::move(size_node));
    if (kept_ > kSweepAfter || kept_large_ > large_used_) Sweep();
    return true;
  }

  std::size_t Size(const void* p) {
    const auto a = reinterpret_cast<std::uintptr_t>(p);
    Locked lock(mu_);
    if (const Slab* s = SlabOf(a)) {
      const std::size_t off = a & (kSlabBytes - 1);
      const std::uint32_t k = s->SlotAt(off);
      return k < s->count && std::size_t{k} * s->slot == off && s->sizes[k] != 0 ? s->sizes[k] - 1u : 0;
    }
    auto it = used_.find(a);
    return it == used_.end() ? 0 : it->second.size;
  }

  bool InRegions(const void* p) {
    const auto a = reinterpret_cast<std::uintptr_t>(p);
    Locked lock(mu_);
    for (const Region& r : regions_)
      if (r.Holds(a)) return true;
    return false;
  }

  bool InBlock(const void* p, std::size_t n) {
    const auto a = reinterpret_cast<std::uintptr_t>(p);
    Locked lock(mu_);
    std::uintptr_t start = 0;
    std::size_t size = 0;
    if (const Slab* s = SlabOf(a)) {
      const std::uint32_t k = s->SlotAt(a & (kSlabBytes - 1));
      if (k >= s->count || s->sizes[k] == 0) return false;
      start = (a & ~std::uintptr_t{kSlabBytes - 1}) + std::size_t{k} * s->slot;
      size = s->sizes[k] - 1u;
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
    for (const Region& r : regions_) s.reserved += r.size;
    s.large_page = large_page_;
    s.used = stats_used_;
    s.blocks = used_.size() + small_blocks_;
    // Pages still held by free memory, counted on the pages lying wholly
    // inside free blocks and empty slabs.
    std::vector<unsigned char> in_core;
    auto count = [&](std::uintptr_t addr, std::size_t span) {
      // Counted on the base pages, which the system reports one by one: of
      // a huge page, all or none are resident.
      const auto [lo, hi] = WholePages(addr, span, PageSize());
      if (hi <= lo) return;
      const std::size_t pages = (hi - lo) / PageSize();
      try {
        in_core.assign(pages, 0);
      } catch (...) {
        return;  // a figure for what could be counted
      }
      if (mincore(reinterpret_cast<void*>(lo), hi - lo, in_core.data()) != 0) return;
      for (unsigned char c : in_core) s.resident_free += (c & 1) ? PageSize() : 0;
    };
    for (const auto& [addr, block] : free_) count(addr, block.span);
    for (std::size_t i = empty_.First(); i < kSlabCount; i = empty_.Next(i + 1))
      if (slabs_[i] && slabs_[i]->holds_pages) count(i << kSlabShift, kSlabBytes);
    return s;
  }

 private:
  using SizeIndex = std::set<std::pair<std::size_t, std::uintptr_t>>;
  struct Block {
    std::size_t size = 0;            // used: bytes asked for
    std::size_t span = 0;            // bytes taken, with alignment and red zone; or free
    SizeIndex::node_type size_node;  // used: the size-index node its return will need
    Zeroed zeroed;                   // free: pages inside it given back and not taken since
  };
  // The zeroed part of two free blocks that become one: both when they
  // meet, overlap or only a little lies between them (zeroed now: the
  // partial pages at the blocks' ends), else the larger.
  static Zeroed Joined(Zeroed a, Zeroed b) {
    constexpr std::size_t kJoinGap = 64u << 10;
    if (a.Bytes() == 0) return b;
    if (b.Bytes() == 0) return a;
    if (b.lo < a.lo) std::swap(a, b);
    if (b.lo <= a.hi) return {a.lo, std::max(a.hi, b.hi)};
    if (b.lo - a.hi <= kJoinGap) {
      void* gap = reinterpret_cast<void*>(a.hi);
      KF_UNPOISON(gap, b.lo - a.hi);
      std::memset(gap, 0, b.lo - a.hi);
      KF_POISON(gap, b.lo - a.hi);
      return {a.lo, std::max(a.hi, b.hi)};
    }
    return a.Bytes() >= b.Bytes() ? a : b;
  }
  using AddrMap = std::map<std::uintptr_t, Block>;

  // ---- small blocks ----

  Slab* SlabOf(std::uintptr_t a) const { return a < kLimit ? slabs_[a >> kSlabShift] : nullptr; }

  void* AllocSmall(std::size_t size, std::size_t zero_from) {
    const std::size_t c = ClassOf(size);
    std::uintptr_t addr = 0;
    std::size_t to_zero = 0;
    {
      Locked lock(mu_);
      std::size_t i = partial_[c].First();
      Slab* s = nullptr;
      if (i < kSlabCount) {
        s = slabs_[i];
      } else {
        i = empty_.First();
        if (i == kSlabCount) {
          if (!GrowSlabs()) return nullptr;
          i = empty_.First();
          if (i == kSlabCount) return nullptr;
        }
        s = slabs_[i];
        if (!s) {
          s = new (std::nothrow) Slab;
          if (!s) return nullptr;
          slabs_[i] = s;
        }
        if (s->cls != c) LayOut(s, c);
        if (s->holds_pages) {
          s->holds_pages = false;
          --empty_with_pages_;
        }
        empty_.Erase(i);
        partial_[c].Insert(i);
      }
      const auto w = static_cast<unsigned>(std::countr_zero(s->summary));
      const auto b = static_cast<unsigned>(std::countr_zero(s->free_bits[w]));
      s->free_bits[w] &= ~(std::uint64_t{1} << b);
      if (!s->free_bits[w]) s->summary &= ~(std::uint32_t{1} << w);
      if (++s->used == s->count) partial_[c].Erase(i);
      const std::size_t k = std::size_t{w} * 64 + b;
      s->sizes[k] = static_cast<std::uint16_t>(size + 1);
      addr = (i << kSlabShift) + k * s->slot;
      const std::size_t off = k * s->slot;
      to_zero = s->dirty > off ? std::min<std::size_t>(size, s->dirty - off) : 0;
      s->dirty = std::max<std::uint32_t>(s->dirty, static_cast<std::uint32_t>(off + s->slot));
      stats_used_ += s->slot;
      ++small_blocks_;
    }
    KF_UNPOISON(reinterpret_cast<void*>(addr), size);
    if (to_zero > zero_from) std::memset(reinterpret_cast<void*>(addr + zero_from), 0, to_zero - zero_from);
    return reinterpret_cast<void*>(addr);
  }

  bool FreeSmall(Slab* s, std::uintptr_t a) {
    const std::size_t off = a & (kSlabBytes - 1);
    const std::uint32_t k = s->SlotAt(off);
    if (k >= s->count || std::size_t{k} * s->slot != off || s->sizes[k] == 0) return false;
    s->sizes[k] = 0;
    s->free_bits[k / 64] |= std::uint64_t{1} << (k % 64);
    s->summary |= std::uint32_t{1} << (k / 64);
    stats_used_ -= s->slot;
    --small_blocks_;
    KF_POISON(reinterpret_cast<void*>(a), s->slot);
    const std::size_t i = a >> kSlabShift;
    if (s->used-- == s->count) partial_[s->cls].Insert(i);
    if (s->used == 0) {
      // Empty: it may serve any class next. A few keep their pages for
      // the next blocks; the others give them back.
      partial_[s->cls].Erase(i);
      empty_.Insert(i);
      if (empty_with_pages_ < kKeepEmptyPages) {
        s->holds_pages = true;
        ++empty_with_pages_;
      } else if (madvise(reinterpret_cast<void*>(i << kSlabShift), kSlabBytes, MADV_DONTNEED) == 0) {
        s->dirty = 0;
      }
    }
    return true;
  }

  // Lays an empty slab out in slots for class c: all free.
  static void LayOut(Slab* s, std::size_t c) {
    s->cls = static_cast<std::uint32_t>(c);
    s->slot = static_cast<std::uint32_t>(ClassRequest(c) + kRedZone);
    s->count = static_cast<std::uint32_t>(kSlabBytes / s->slot);
    s->reciprocal = static_cast<std::uint32_t>(((std::uint64_t{1} << 32) + s->slot - 1) / s->slot);
    s->summary = 0;
    for (std::size_t w = 0; w < kSlotWords; ++w) {
      const std::size_t first = w * 64;
      const std::size_t n = s->count > first ? std::min<std::size_t>(s->count - first, 64) : 0;
      s->free_bits[w] = n == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
      if (n) s->summary |= std::uint32_t{1} << w;
    }
  }

  // Maps a region for slabs; its slabs join the empty ones.
  bool GrowSlabs() {
    std::uintptr_t got = 0;
    if (!MapRegion(kRegionStep, false, &got)) return false;
    for (std::size_t i = RoundUp(got, kSlabBytes) >> kSlabShift; i < (got + kRegionStep) >> kSlabShift; ++i)
      empty_.Insert(i);
    return true;
  }

  // ---- large blocks ----

  // Every free large block gives its whole pages back.
  void Sweep() {
    for (auto& [addr, block] : free_) {
      const auto [lo, hi] = WholePages(addr, block.span, PageOfRegion(addr));
      if (hi > lo && GivePagesBack(lo, hi)) block.zeroed = {lo, hi};
    }
    kept_ = 0;
    kept_large_ = 0;
  }

  // Gives the pages [lo, hi) of a free block back; they read as zero from
  // then on, so a region's mark that lies among them comes down to lo.
  bool GivePagesBack(std::uintptr_t lo, std::uintptr_t hi) {
    if (madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_DONTNEED) != 0) return false;
    std::uintptr_t& mark = DirtyMarkOf(lo);
    if (mark > lo && mark <= hi) mark = lo;
    return true;
  }

  // The mark of the region holding a (one that is booked).
  std::uintptr_t& DirtyMarkOf(std::uintptr_t a) {
    for (Region& r : regions_)
      if (r.Holds(a)) return r.dirty;
    scratch_mark_ = kLimit;  // not booked: every byte counts as written
    return scratch_mark_;
  }

  // The size index that books the free blocks at a: the lowest area keeps
  // its own, so that only blocks asked for there are carved from it.
  SizeIndex& IndexOf(std::uintptr_t a) {
    return lowest_booked_ && a >= lowest_start_ && a - lowest_start_ < lowest_size_ ? lowest_by_size_
                                                                                    : by_size_;
  }

  // Enters a free block in both books; on a failure neither holds it.
  void AddFree(std::uintptr_t a, std::size_t n, Zeroed zeroed) {
    auto placed = free_.emplace(a, Block{0, n, {}, zeroed}).first;
    try {
      IndexOf(a).insert({n, a});
    } catch (...) {
      free_.erase(placed);
      throw;
    }
  }
  void DropFree(AddrMap::iterator it) {
    IndexOf(it->first).erase({it->second.span, it->first});
    free_.erase(it);
  }

  // Claims the address range of the lowest area, inaccessible until its
  // first block is asked for. Every region mapped later lies above it.
  void ReserveLowest() {
    for (std::uintptr_t hint = kFirstTry; hint + kLowestBytes <= kLimit; hint += kRegionStep) {
      void* p = mmap(reinterpret_cast<void*>(hint), kLowestBytes, PROT_NONE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
      if (p == MAP_FAILED) continue;
      const auto got = reinterpret_cast<std::uintptr_t>(p);
      if (got + kLowestBytes > kLimit || got < 0x10000u) {  // the kernel took it only as a hint
        munmap(p, kLowestBytes);
        continue;
      }
      lowest_start_ = got;
      lowest_size_ = kLowestBytes;
      floor_ = next_hint_ = got + kLowestBytes;
      return;
    }
  }

  // Opens the lowest area for blocks: one region, booked as free.
  bool BookLowest() {
    if (lowest_booked_ || lowest_size_ == 0) return false;
    try {
      regions_.reserve(regions_.size() + 1);
    } catch (...) {
      return false;
    }
    void* p = reinterpret_cast<void*>(lowest_start_);
    if (mprotect(p, lowest_size_, PROT_READ | PROT_WRITE) != 0) return false;
    std::uintptr_t got = 0;
    Booked(p, lowest_size_, false, &got);
    lowest_booked_ = true;
    try {
      AddFree(got, lowest_size_, Zeroed{});
    } catch (...) {
      regions_.pop_back();
      lowest_booked_ = false;
      mprotect(p, lowest_size_, PROT_NONE);
      return false;
    }
    return true;
  }

  bool SameRegion(std::uintptr_t a, std::uintptr_t b) const {
    for (const Region& r : regions_) {
      const bool ina = r.Holds(a);
      const bool inb = r.Holds(b);
      if (ina || inb) return ina && inb;
    }
    return false;
  }

  // The size of the pages the region holding a (one that is booked) is
  // given back in.
  std::size_t PageOfRegion(std::uintptr_t a) const {
    for (const Region& r : regions_)
      if (r.Holds(a)) return r.page;
    return PageSize();
  }

  bool Grow(std::size_t need) {
    std::uintptr_t got = 0;
    const std::size_t size = RoundUp(need, kRegionStep);
    if (!MapRegion(size, true, &got)) return false;
    try {
      AddFree(got, size, Zeroed{});
    } catch (...) {
      regions_.pop_back();
      munmap(reinterpret_cast<void*>(got), size);
      return false;
    }
    return true;
  }

  // Maps a fresh region of `size` bytes below the limit and books it (and
  // only it) in the region list. A region for large blocks asks for huge
  // pages: a block of megabytes then costs a fault per huge page, not one
  // per page, and is given back in whole huge pages. Slabs keep base pages,
  // which an emptied slab can give back.
  bool MapRegion(std::size_t size, bool huge, std::uintptr_t* out) {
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
        if (got + size > kLimit || got < floor_) {  // the kernel took it only as a hint
          munmap(p, size);
          continue;
        }
        next_hint_ = got + size;
        return Booked(p, size, huge, out);
      }
      hint = std::max(floor_, kFirstTry);  // wrap once: earlier gaps may have opened
    }
#ifdef MAP_32BIT
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_32BIT, -1, 0);
    if (p != MAP_FAILED) {
      const auto got = reinterpret_cast<std::uintptr_t>(p);
      if (got + size <= kLimit && got >= floor_) return Booked(p, size, huge, out);
      munmap(p, size);
    }
#endif
    return false;
  }
  bool Booked(void* p, std::size_t size, bool huge, std::uintptr_t* out) {
    const auto got = reinterpret_cast<std::uintptr_t>(p);
    std::size_t page = PageSize();
    if (huge && HugePageSize() && madvise(p, size, MADV_HUGEPAGE) == 0) {
      page = HugePageSize();
      large_page_ = std::max(large_page_, page);
    } else if (HugePageSize()) {
      madvise(p, size, MADV_NOHUGEPAGE);  // where the system would use them unasked
    }
    regions_.push_back({got, size, got, page});  // room was reserved; fresh pages: nothing written yet
#ifdef KF_ASAN
    // The sanitizer's record of the region is written for every block made
    // and freed there: in huge pages too where the region has them.
    if (page > PageSize()) {
      std::size_t scale = 0, offset = 0;
      __asan_get_shadow_mapping(&scale, &offset);
      const auto [lo, hi] = WholePages((got >> scale) + offset, size >> scale, page);
      if (hi > lo) madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);
    }
#endif
    KF_POISON(p, size);
    *out = got;
    return true;
  }

  SpinLock mu_;
  struct Region {
    std::uintptr_t start = 0;
    std::size_t size = 0;
    std::uintptr_t dirty = 0;  // the end of what may have been written
    std::size_t page = 0;      // the size of the pages it is given back in
    bool Holds(std::uintptr_t a) const { return a >= start && a - start < size; }
  };
  std::vector<Region> regions_;
  std::size_t large_page_ = PageSize();  // the largest page of the large blocks' regions
  std::uintptr_t scratch_mark_ = 0;
  AddrMap free_;       // free blocks by address
  SizeIndex by_size_;  // free blocks by size
  AddrMap used_;       // used blocks by address
  std::size_t stats_used_ = 0;
  std::size_t kept_ = 0;  // bytes of wholly free pages that freed large blocks keep, roughly
  // The same for blocks of kReturnPagesFrom or more, which keep their pages
  // only while live large blocks hold at least as many bytes: a program that
  // grows a big block step by step reuses the pages of the step before.
  std::size_t kept_large_ = 0;
  std::size_t large_used_ = 0;  // bytes of live large blocks
  std::uintptr_t next_hint_ = kFirstTry;
  // No region but the lowest area starts below this.
  std::uintptr_t floor_ = 0x10000u;
  // The lowest area: its address range (none when it could not be
  // reserved), whether it is open for blocks, and its free blocks by size.
  std::uintptr_t lowest_start_ = 0;
  std::size_t lowest_size_ = 0;
  bool lowest_booked_ = false;
  SizeIndex lowest_by_size_;

  // The two large tables (some 450 KiB) come zeroed from the system: a
  // block this large is fresh pages, which calloc does not clear again, so
  // only the pages of the slabs and classes in use are ever touched.
  Slab** slabs_ = ZeroedTable<Slab*>(kSlabCount);  // the books of the slab at each 64 KiB, once used
  SlabSet* partial_ =
      ZeroedTable<SlabSet>(kSmallClasses);  // per class: slabs with live blocks and a free slot
  SlabSet empty_;                           // slabs with no live block, of any layout
  std::size_t empty_with_pages_ = 0;
  std::size_t small_blocks_ = 0;
};

Arena& TheArena() {
  // Never destroyed: blocks may be freed by static destructors of any library.
  static Arena* arena = new Arena;
  return *arena;
}

}  // namespace

void* LowAlloc(std::size_t size) { return TheArena().Alloc(size, 0); }
void* LowAllocForOverwrite(std::size_t size) { return TheArena().Alloc(size, size); }
void* LowAllocZeroedFrom(std::size_t size, std::size_t from) { return TheArena().Alloc(size, from); }
void* LowAllocLowest(std::size_t size) { return TheArena().Alloc(size, 0, true); }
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
