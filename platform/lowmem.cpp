#include "platform/lowmem.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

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
// A freed block of this size or more gives its whole pages back to the
// system: a script that once made a string of hundreds of megabytes must not
// keep them resident for the rest of the run. Blocks are zeroed when they
// are handed out, so what reads as zero afterwards changes nothing.
constexpr std::size_t kReturnPagesFrom = 1u << 20;

std::size_t PageSize() {
  static const std::size_t kPage = [] {
    const long n = sysconf(_SC_PAGESIZE);
    return n > 0 ? static_cast<std::size_t>(n) : std::size_t{4096};
  }();
  return kPage;
}

// The pages lying wholly inside [addr, addr + n), as [lo, hi); empty when
// there are none.
std::pair<std::uintptr_t, std::uintptr_t> WholePages(std::uintptr_t addr, std::size_t n) {
  const std::uintptr_t page = PageSize();
  const std::uintptr_t lo = (addr + page - 1) / page * page;
  const std::uintptr_t hi = (addr + n) / page * page;
  return hi > lo ? std::make_pair(lo, hi) : std::make_pair(lo, lo);
}

std::size_t RoundUp(std::size_t n, std::size_t a) { return (n + a - 1) / a * a; }

// The arena's books: free blocks by address and by size (best fit), used
// blocks by address. Freeing never allocates, so that it cannot fail: every
// used block keeps the size-index node it was carved with, and its
// address node moves between the used and the free books. Only carving a
// block in two and mapping a region need new nodes; they are made before
// anything changes, and a failure answers null with the books as they were.
class Arena {
 public:
  void* Alloc(std::size_t size) {
    if (size > kLimit) return nullptr;
    const std::size_t need = RoundUp(size == 0 ? 1 : size, kAlign) + kRedZone;
    std::lock_guard<std::mutex> lock(mu_);
    auto it = by_size_.lower_bound({need, 0});
    if (it == by_size_.end()) {
      if (!Grow(need)) return nullptr;
      it = by_size_.lower_bound({need, 0});
      if (it == by_size_.end()) return nullptr;
    }
    const std::uintptr_t addr = it->second;
    const std::size_t have = it->first;
    // A rest too small to keep apart goes with the block.
    const bool split = have - need >= kAlign + kRedZone;
    const std::size_t span = split ? need : have;
    if (split) {
      try {
        AddFree(addr + need, have - need);
      } catch (...) {
        return nullptr;
      }
    }
    SizeIndex::node_type size_node = by_size_.extract({have, addr});
    AddrMap::node_type block = free_.extract(addr);
    block.mapped() = Block{size, span, std::move(size_node)};
    used_.insert(std::move(block));
    Finish(addr, size, span);
    return reinterpret_cast<void*>(addr);
  }

  bool Free(void* p) {
    if (!p) return true;
    std::lock_guard<std::mutex> lock(mu_);
    auto it = used_.find(reinterpret_cast<std::uintptr_t>(p));
    if (it == used_.end()) return false;
    AddrMap::node_type block = used_.extract(it);
    std::uintptr_t addr = block.key();
    std::size_t span = block.mapped().span;
    SizeIndex::node_type size_node = std::move(block.mapped().size_node);
    stats_used_ -= span;
    KF_POISON(p, span);
    if (span >= kReturnPagesFrom) {
      const auto [lo, hi] = WholePages(addr, span);
      if (hi > lo) madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_DONTNEED);
    }
    // merge with the free neighbours
    auto next = free_.find(addr + span);
    if (next != free_.end() && SameRegion(addr, next->first)) {
      span += next->second.span;
      DropFree(next);
    }
    auto prev = free_.lower_bound(addr);
    if (prev != free_.begin()) {
      --prev;
      if (prev->first + prev->second.span == addr && SameRegion(prev->first, addr)) {
        addr = prev->first;
        span += prev->second.span;
        DropFree(prev);
      }
    }
    block.key() = addr;
    block.mapped() = Block{0, span, {}};
    free_.insert(std::move(block));
    size_node.value() = {span, addr};
    by_size_.insert(std::move(size_node));
    return true;
  }

  std::size_t Size(const void* p) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = used_.find(reinterpret_cast<std::uintptr_t>(p));
    return it == used_.end() ? 0 : it->second.size;
  }

  bool InRegions(const void* p) {
    const auto a = reinterpret_cast<std::uintptr_t>(p);
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& r : regions_)
      if (a >= r.first && a < r.first + r.second) return true;
    return false;
  }

  bool InBlock(const void* p, std::size_t n) {
    const auto a = reinterpret_cast<std::uintptr_t>(p);
    std::lock_guard<std::mutex> lock(mu_);
    auto it = used_.upper_bound(a);
    if (it == used_.begin()) return false;
    --it;
    const std::uintptr_t start = it->first;
    const std::size_t size = it->second.size;
    if (a < start || a - start > size) return false;
    return n <= size - (a - start);
  }

  LowArenaStats Stats() {
    std::lock_guard<std::mutex> lock(mu_);
    LowArenaStats s;
    for (const auto& r : regions_) s.reserved += r.second;
    s.used = stats_used_;
    s.blocks = used_.size();
    // Pages still held by free memory, counted on the pages lying wholly
    // inside free blocks.
    std::vector<unsigned char> in_core;
    for (const auto& [addr, block] : free_) {
      const auto [lo, hi] = WholePages(addr, block.span);
      if (hi <= lo) continue;
      const std::size_t pages = (hi - lo) / PageSize();
      try {
        in_core.assign(pages, 0);
      } catch (...) {
        break;  // a figure for what could be counted
      }
      if (mincore(reinterpret_cast<void*>(lo), hi - lo, in_core.data()) != 0) continue;
      for (unsigned char c : in_core) s.resident_free += (c & 1) ? PageSize() : 0;
    }
    return s;
  }

 private:
  using SizeIndex = std::set<std::pair<std::size_t, std::uintptr_t>>;
  struct Block {
    std::size_t size = 0;            // used: bytes asked for
    std::size_t span = 0;            // bytes taken, with alignment and red zone; or free
    SizeIndex::node_type size_node;  // used: the size-index node its return will need
  };
  using AddrMap = std::map<std::uintptr_t, Block>;

  void Finish(std::uintptr_t addr, std::size_t size, std::size_t span) {
    stats_used_ += span;
    KF_UNPOISON(reinterpret_cast<void*>(addr), size);
    std::memset(reinterpret_cast<void*>(addr), 0, size);
  }

  // Enters a free block in both books; on a failure neither holds it.
  void AddFree(std::uintptr_t a, std::size_t n) {
    auto placed = free_.emplace(a, Block{0, n, {}}).first;
    try {
      by_size_.insert({n, a});
    } catch (...) {
      free_.erase(placed);
      throw;
    }
  }
  void DropFree(AddrMap::iterator it) {
    by_size_.erase({it->second.span, it->first});
    free_.erase(it);
  }

  bool SameRegion(std::uintptr_t a, std::uintptr_t b) const {
    for (const auto& r : regions_) {
      const bool ina = a >= r.first && a < r.first + r.second;
      const bool inb = b >= r.first && b < r.first + r.second;
      if (ina || inb) return ina && inb;
    }
    return false;
  }

  // Books a newly mapped region; false (the region unmapped) when the books
  // cannot take it.
  bool AddRegion(void* p, std::size_t size) {
    const auto got = reinterpret_cast<std::uintptr_t>(p);
    try {
      regions_.reserve(regions_.size() + 1);
      AddFree(got, size);
    } catch (...) {
      munmap(p, size);
      return false;
    }
    regions_.push_back({got, size});
    KF_POISON(p, size);
    return true;
  }

  bool Grow(std::size_t need) {
    const std::size_t size = RoundUp(need, kRegionStep);
    if (size >= kLimit) return false;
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
        if (!AddRegion(p, size)) return false;
        next_hint_ = got + size;
        return true;
      }
      hint = kFirstTry;  // wrap once: earlier gaps may have opened
    }
#ifdef MAP_32BIT
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_32BIT, -1, 0);
    if (p != MAP_FAILED) {
      const auto got = reinterpret_cast<std::uintptr_t>(p);
      if (got + size <= kLimit) return AddRegion(p, size);
      munmap(p, size);
    }
#endif
    return false;
  }

  std::mutex mu_;
  std::vector<std::pair<std::uintptr_t, std::size_t>> regions_;
  AddrMap free_;       // free blocks by address
  SizeIndex by_size_;  // free blocks by size
  AddrMap used_;       // used blocks by address
  std::size_t stats_used_ = 0;
  std::uintptr_t next_hint_ = kFirstTry;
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
