// How large the memory pool and the memory cache are, and the scratch stack.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::int64_t kMemPoolDefaultBytes = 1536000;
constexpr std::int64_t kMemCacheCapBytes = 2048000;
constexpr std::int64_t kMemCacheFloorBytes = 768000;
constexpr std::size_t kScratchBytes = 131072;
// No arena is made larger than this: both must fit the low-address arena.
constexpr std::int64_t kMemArenaMaxBytes = std::int64_t{512} << 20;

// Reads up to n sizes (in KB) from the list setting `key` of the engine
// settings section; answers the count. A value that is not a list of
// decimal numbers ends the program with "Syntax error in <key> in ini file".
int Memory_readSizeList(std::int32_t* values, int n, const char* key);

// (3 x (usable memory - 2,560,000)) / 4, in 64 bits.
std::int64_t Memory_budget();

// Chooses the pool and cache sizes from the size lists, once.
void Memory_configure();

// The arena sizes in bytes, as the pool and the cache take them at start-up.
std::size_t Memory_poolSize();
std::size_t Memory_cacheSize();

// The memory group's start-up: sets up the scratch stack; runs once.
void Memory_init();

// Forgets the configuration and the scratch stack's set-up (tests only; the
// scratch stack must be empty).
void Memory_resetForTesting();

// A last-in first-out buffer from the one scratch stack.
class ScratchBuffer {
 public:
  explicit ScratchBuffer(std::size_t n);
  ~ScratchBuffer();
  ScratchBuffer(const ScratchBuffer&) = delete;
  ScratchBuffer& operator=(const ScratchBuffer&) = delete;

  // Gives the buffer back and takes n bytes again at the same address: the
  // contents up to the smaller size stay. Only the newest buffer may do this.
  void resize(std::size_t n);

  void* address() const { return address_; }
  template <class T>
  T* as() const {
    return static_cast<T*>(address_);
  }
  std::size_t size() const { return size_; }

 private:
  void* address_;
  std::size_t size_;
};

std::size_t Scratch_available();
std::size_t Scratch_used();
