// The low-address arena.
//
// The product and the engine keep machine addresses in 32-bit cells: script
// memory slots, message arguments that scripts compute with, image lock
// blocks, engine records. On a 64-bit host every block whose address may land
// in such a cell comes from this arena, which is mapped below 2 GiB, so the
// address survives a round trip through an int32 unchanged.
//
// Conversions between pointers and cells go through PtrToCell / CellToPtr*;
// a pointer that does not lie in the arena is refused, never truncated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>

namespace plat {

// Allocates `size` bytes (zero-filled, 16-byte aligned) below 2 GiB.
// Returns nullptr when the arena cannot hold the request.
void* LowAlloc(std::size_t size);

// The same without the zero fill, for a caller that writes every byte of
// the block before anything reads it: what it holds until then is left
// over from earlier blocks.
void* LowAllocForOverwrite(std::size_t size);

// The same, zeroing only the bytes from `from` on: the caller writes the
// first `from` bytes before anything reads them (a block that takes over
// and extends the contents of another).
void* LowAllocZeroedFrom(std::size_t size, std::size_t from);

// A zero-filled block below every block that the other calls hand out,
// whenever either was made: for memory whose users reach other blocks by
// their distance from its start, which must not be negative. The area these
// come from holds 192 MiB in all; null when it cannot hold the request.
// Freed, looked up and converted like any other block.
void* LowAllocLowest(std::size_t size);

// Gives a block back. Null is accepted; a pointer that is not the start of a
// live block is left alone and answers false.
bool LowFree(void* p);

// Size asked for when the block starting at p was allocated, or 0.
std::size_t LowSize(const void* p);

// True when p lies anywhere inside the arena's mapped regions.
bool IsLowAddress(const void* p);

// True when [p, p + n) lies inside one live block.
bool IsLowRange(const void* p, std::size_t n);

// Pointer -> 32-bit cell. Null becomes 0. A pointer outside the arena is
// refused: the call answers false and leaves *cell untouched.
bool PtrToCell(const void* p, std::int32_t* cell);

// 32-bit cell -> pointer, unchecked (0 gives null). For addresses that native
// code stored itself.
inline void* CellToPtr(std::int32_t cell) {
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(static_cast<std::uint32_t>(cell)));
}

// 32-bit cell -> pointer for an address that came from outside (a script, a
// message): null unless [address, address + n) lies inside one live block.
void* CellToPtrChecked(std::int32_t cell, std::size_t n);

struct LowArenaStats {
  std::size_t reserved = 0;  // bytes mapped
  std::size_t used = 0;      // bytes handed out, with alignment
  std::size_t blocks = 0;    // live blocks
  // Bytes of free memory whose pages are still resident (whole pages inside
  // free blocks and empty slabs); a freed block of 4 MiB or more gives its
  // pages back at once (unless live large blocks hold as many bytes as the
  // kept ones), smaller ones once some tens of megabytes are free.
  std::size_t resident_free = 0;
  // The size of the pages large blocks (over 8 KiB) are given back in: the
  // system's huge pages where it has them, whole or not at all, so a page
  // shared with a live block stays resident with its free part counted
  // above.
  std::size_t large_page = 0;
};
LowArenaStats GetLowArenaStats();

// Standard allocator over the arena, for containers whose storage scripts see.
template <class T>
struct LowAllocator {
  using value_type = T;
  LowAllocator() noexcept = default;
  template <class U>
  LowAllocator(const LowAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_alloc();
    void* p = LowAlloc(n * sizeof(T));
    if (!p) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t) noexcept { LowFree(p); }
  template <class U>
  bool operator==(const LowAllocator<U>&) const noexcept {
    return true;
  }
};

// Owning holder of one arena block.
class LowBlock {
 public:
  LowBlock() = default;
  explicit LowBlock(std::size_t size) : p_(LowAlloc(size)), size_(p_ ? size : 0) {}
  // A block below all others (LowAllocLowest).
  static LowBlock Lowest(std::size_t size) {
    LowBlock b;
    b.p_ = LowAllocLowest(size);
    b.size_ = b.p_ ? size : 0;
    return b;
  }
  // A block whose bytes the caller will all write before reading any.
  static LowBlock ForOverwrite(std::size_t size) {
    LowBlock b;
    b.p_ = LowAllocForOverwrite(size);
    b.size_ = b.p_ ? size : 0;
    return b;
  }
  ~LowBlock() { LowFree(p_); }
  LowBlock(LowBlock&& o) noexcept : p_(o.p_), size_(o.size_) {
    o.p_ = nullptr;
    o.size_ = 0;
  }
  LowBlock& operator=(LowBlock&& o) noexcept {
    if (this != &o) {
      LowFree(p_);
      p_ = o.p_;
      size_ = o.size_;
      o.p_ = nullptr;
      o.size_ = 0;
    }
    return *this;
  }
  LowBlock(const LowBlock&) = delete;
  LowBlock& operator=(const LowBlock&) = delete;
  void* get() const { return p_; }
  template <class T>
  T* As() const {
    return static_cast<T*>(p_);
  }
  std::size_t size() const { return size_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  void* p_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace plat
