// The engine's memory cache: one arena of movable, purgeable blocks.
//
// A block is reached only through its MemCacheHandle, one 32-bit word that
// its owner embeds in a record: the block's data address (the arena lies in
// the low-address arena, so the address fits) with bit 0 as the removable
// flag. Blocks are kept in least-recently-used order; when the free end of
// the arena is too small, removable blocks are purged from the oldest end and
// the arena is compacted by sliding every block down. Addresses obtained from
// a handle are valid only until the next allocation in the cache.
#pragma once

#include <cstddef>
#include <cstdint>

// The data address of the most recently used block, 0 when none.
extern std::uintptr_t MemCache_newestData;
// Moves on at every change after which an address answered by a handle may
// no longer be its block's, or another block may be the most recently used:
// a block taken, freed, purged, moved or locked into the newest place, a
// handle's block handed over or pointed elsewhere. It never comes back to a
// value it had (not even when the cache is thrown away), so a reader that
// keeps an address beside the value it had when locking may use that address
// for as long as the value stays, without locking again.
extern std::uint64_t MemCache_generation;

class MemCacheHandle {
 public:
  explicit MemCacheHandle(std::size_t size = 0, const char* label = nullptr, int line = 0);
  ~MemCacheHandle();
  MemCacheHandle(const MemCacheHandle&) = delete;
  MemCacheHandle& operator=(const MemCacheHandle&) = delete;

  // Gives up the block (contents lost) and takes one of n bytes; 0 only
  // frees. Answers the free bytes of the cache.
  std::size_t resize(std::size_t n);
  // n bytes with the contents kept up to the smaller size.
  void reallocate(std::size_t n);
  // The block's address, or null (empty, or purged); the block becomes the
  // most recently used.
  void* lock();
  // The address that lock() would answer when locking would change nothing
  // (the block is already the most recently used), else null; a reader that
  // locks before every access takes this first.
  void* lockedAlready() const {
    const std::uintptr_t a = word_ & ~std::uintptr_t{1};
    return a != 0 && a == MemCache_newestData ? reinterpret_cast<void*>(a) : nullptr;
  }
  template <class T>
  T* lockAs() {
    return static_cast<T*>(lock());
  }
  void setRemovable(bool removable);
  bool isRemovable() const { return (word_ & 1) != 0; }
  // Points the handle at memory outside the cache (low address, even).
  void setExternal(void* address);
  // Takes the other handle's block; the other keeps only its removable bit.
  void takeOver(MemCacheHandle& other);

  std::uint32_t word() const { return word_; }
  // The word itself, for the cache's own bookkeeping.
  std::uint32_t& rawWord();
  // Bytes of data the block holds (0 when none or external).
  std::size_t dataSize() const;

 private:
  std::uint32_t word_ = 0;
};

class MemCache {
 public:
  static void check();
  static void dump(bool withBlocks);
  static void setReportThreshold(std::int64_t bytes);
  // Counts purged blocks; receives the cache's free bytes after each resize.
  static void setPurgeCounterHook(std::int32_t* counter);
  static void setFreeSpaceHook(std::int32_t* bytes);
  // Compacts before every allocation and keeps free space poisoned for the
  // address sanitizer, so that stale addresses show up at once (tests).
  static void setCompactEveryAllocation(bool on);

  static bool isStarted();
  static bool contains(const void* p);
  static std::size_t arenaSize();
  static std::size_t freeInMiddle();
  static std::size_t freeAtEnd();
  static std::size_t purgeGoal();
  static std::size_t blockSizeFor(std::size_t n);
  static constexpr std::size_t kHeaderBytes = 32;

  // Throws the cache away; the next handle starts one of `bytes` (negative:
  // the configured size). Every handle must be empty or gone (tests only).
  static void resetForTesting(std::int64_t bytes = -1);
};
