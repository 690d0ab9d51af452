// The engine's garbage-collected memory pool.
//
// One arena of 16-byte paragraphs, mapped once in the low-address arena so
// that 32-bit cells can hold its addresses exactly. Requests of 1 to 512
// bytes come from 32 per-size free lists that refill from a pool of free
// chunks; larger requests are cut from the chunk pool directly. One map byte
// per paragraph lets the conservative mark-and-sweep collector find the block
// that any word points into. Collections run only at the collection step
// between script runs (never inside an allocation: a full pool ends the
// run), so everything alive must be reachable from a registered root
// scanner or a kept value (PoolRoot).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <new>
#include <vector>

// The arena's start, its map and the size-class lists: the part of the
// pool's state the inline small-request path of MemPool::alloc reads.
struct MemPoolHot {
  void* classHead[32] = {};
  std::size_t classFree = 0;  // bytes on the size-class lists
  std::uint8_t* base = nullptr;
  std::uint8_t* map = nullptr;
  std::size_t bytes = 0;  // the arena's size (0 before it starts)
};
namespace mempoolhot {
inline MemPoolHot g;
}  // namespace mempoolhot

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KF_POOL_HAS_ASAN 1
#endif
#endif
#ifndef KF_POOL_HAS_ASAN
#define KF_POOL_HAS_ASAN 0
#endif

class MemPool {
 public:
  static constexpr int kUntagged = 30;  // tag of a block that holds no object
  static constexpr std::size_t kLargestClass = 512;
  static constexpr int kMaxRootScanners = 30;
  using RootScanner = void (*)();

  // A block of n bytes (not cleared). `tag` is the 4-byte word offset of a
  // RefObject inside the block, or kUntagged; `mayHoldPointers` = 0 keeps the
  // collector from looking inside. Never answers null: when no room can be
  // found the program ends with "Out of MemPool".
  static void* allocTagged(std::size_t n, int tag, int mayHoldPointers);
  // The allocation of every engine object: tag 0, scanned. A small request
  // whose size-class list has a block ready takes it here, with the same
  // block, map bytes and figures as allocTagged (which the address
  // sanitizer's builds always take, for its poisoning).
  static void* alloc(std::size_t n) {
    if (void* p = takeReady(n, 0xE0, 1)) return p;
    return allocTagged(n, 0, 1);
  }
  // A scanned block that holds no object (a list node that holds pointers):
  // the same block, map bytes and figures as allocTagged(n, kUntagged, 1),
  // with the same short path as alloc.
  static void* allocUntagged(std::size_t n) {
    if (void* p = takeReady(n, 0xE0 | kUntagged, 0)) return p;
    return allocTagged(n, kUntagged, 1);
  }
  // Gives a block back; n is the size it was allocated with. Null is ignored.
  // A small block that is a live block start in the arena goes onto its
  // size-class list here, with the same map byte and figures as freeGeneral;
  // everything else (null, large blocks, addresses that are no live block
  // start, which freeGeneral rejects) and every block in the address
  // sanitizer's builds go the general way.
  static void free(void* p, std::size_t n) {
#if !defined(__SANITIZE_ADDRESS__) && !KF_POOL_HAS_ASAN
    if (n - 1 < kLargestClass) {
      MemPoolHot& h = mempoolhot::g;
      const std::uintptr_t off =
          reinterpret_cast<std::uintptr_t>(p) - reinterpret_cast<std::uintptr_t>(h.base);
      if (off < h.bytes && (off & 15) == 0) {
        std::uint8_t& start = h.map[off >> 4];
        // a block start that is not free
        if ((start & 0x80) != 0 && start != 0xFF) {
          start = 0xFF;
          const std::size_t c = (n - 1) / 16;
          std::memcpy(p, &h.classHead[c], sizeof(void*));
          h.classHead[c] = p;
          h.classFree += (c + 1) * 16;
          return;
        }
      }
    }
#endif
    freeGeneral(p, n);
  }
  // The general way of free, with its checks.
  static void freeGeneral(void* p, std::size_t n);

  // Root scanners report the words they hold through these.
  static void markWord(std::uintptr_t v);
  static void markWord(const void* p) { markWord(reinterpret_cast<std::uintptr_t>(p)); }
  static void markWords(const void* address, std::size_t count);  // pointer-sized words
  static void markWordList(const std::uintptr_t* zeroTerminated);

  static void addRootScanner(RootScanner fn);

  // The stress switch: every collection step collects, as a program short
  // of memory would see. Read once at start from KESTRUN_COLLECT_EVERY_STEP
  // (1: on); tests set it here. A run's answers stay as they are; only the
  // figures about collections differ (the step's extra collections are
  // neither traced nor counted).
  static void setCollectEveryStep(bool on);
  static bool collectsEveryStep();
  // Collection steps taken since the process started, across every pool
  // (resetForTesting does not restart it): a test harness tells by it
  // whether the switch above could have changed anything.
  static std::uint64_t stepsTaken();

  // The collection step called between players and after each script run.
  static void collectGarbage();
  static void requestCollection();
  // A full collection now (nothing happens unless the collector is idle).
  static void collect();

  static std::size_t freeBytes();
  static std::size_t usedBytes();
  // What the collection step has seen since the pool started: the steps
  // taken, the collections run (at the step or asked for directly), and the
  // free bytes found by every step that checked them, folded into one figure.
  // Two runs that the collector treated alike agree on all three.
  struct StepRecord {
    std::uint64_t steps = 0;
    std::uint64_t collections = 0;
    std::uint64_t freeFold = 0;
    bool operator==(const StepRecord&) const = default;
  };
  static StepRecord stepRecord();
  static void describeAddress(std::ostream& out, const void* address);
  static void check();

  // Receives the chunk pool's free bytes (clamped to int32) after start-up,
  // after every chunk allocation and after every sweep.
  static void setStatisticsHook(std::int32_t* hook);
  // Collections start at the step by themselves when the free bytes fall
  // below this level (default: a 32nd of the arena).
  static void setLowWater(std::size_t bytes);
  // Receives "Collecting garbage" when a collection runs at the step.
  static void setTraceHook(void (*trace)(const char* line));

  static bool isStarted();
  static bool contains(const void* p);
  static std::size_t arenaSize();
  enum class State { kIdle, kCollecting, kDestroying };
  static State state();
  // Called by the assertion routine: the collector is idle again.
  static void resetCollectorState();

  // The program's end: destroys every object still in the pool, in address
  // order, as a collection destroys the unreachable ones, so that what they
  // hold outside the pool is given back. Their blocks stay as they are
  // (never handed out again); a reference released into one later does
  // nothing, and no collection runs after it. Nothing happens while a
  // collection runs. At an end forced by a fatal error, `leaveUnreferenced`
  // leaves the objects that have no reference: an object whose construction
  // the error cut short has none yet, and its destructor would meet members
  // never built.
  static void destroyLiveObjects(bool leaveUnreferenced = false);

  // Throws the pool away and starts the next one with `bytes` (0: the
  // configured size). Every block handed out before is lost. For tests and
  // benchmarks.
  static void resetForTesting(std::size_t bytes = 0);
  // For a harness that runs one program twice and compares the runs: the
  // collection step's counters and its record start again from nothing,
  // as in a fresh pool; the blocks stay as they are.
  static void restartStepsForTesting();
  // Free space holds zeros again, as in a fresh pool, but for the free
  // lists' own records: a block handed out next holds what it held in the
  // same place after the same requests (a word its owner leaves unwritten
  // is read by the collector all the same).
  static void clearFreeSpaceForTesting();
  // The blocks in use, each as three words: its first paragraph and its
  // length; its first map byte (the mark left out) and its last; a digest
  // of the bytes it holds. After a collection, two pools of the same layout
  // hand out the same blocks for the same requests (the collection rebuilds
  // the free space from the map alone), and what they keep holds the same.
  static std::vector<std::uint64_t> layoutForTesting();

 private:
  // The short path of a small request whose size-class list has a block
  // ready, or null. The start byte: first paragraph, marked, scanned, and
  // `startByte`'s tag; the used-words code in the last paragraph's byte (in
  // the start byte, with `oneParagraphTag`, for a one-paragraph block).
  // Address sanitizer builds always take the general way, for its poisoning.
  static void* takeReady(std::size_t n, std::uint8_t startByte, std::uint8_t oneParagraphTag) {
#if !defined(__SANITIZE_ADDRESS__) && !KF_POOL_HAS_ASAN
    if (n - 1 < kLargestClass) {
      MemPoolHot& h = mempoolhot::g;
      const std::size_t c = (n - 1) / 16;
      if (auto* p = static_cast<std::uint8_t*>(h.classHead[c])) {
        std::memcpy(&h.classHead[c], p, sizeof(void*));
        h.classFree -= (c + 1) * 16;
        const std::size_t first = std::size_t(p - h.base) >> 4;
        const auto code = std::uint8_t((n + 3) & 12);
        if (c != 0) {
          h.map[first] = startByte;
          std::uint8_t& last = h.map[first + c];
          last = std::uint8_t((last & ~0x0C) | code);
        } else {
          h.map[first] = std::uint8_t(0xE0 | code | oneParagraphTag);
        }
        return p;
      }
    }
#else
    (void)n;
    (void)startByte;
    (void)oneParagraphTag;
#endif
    return nullptr;
  }
};

// A word that C++ keeps past a collection step outside the pool (a static,
// a member of an object that is no pool object, an element of a container):
// while it lives it is linked into the pool's one registry of kept words,
// which every collection marks before its root scanners run. Kept (in
// refobject.h) is the counted holder built on it.
class PoolRoot {
 public:
  PoolRoot(const PoolRoot&) = delete;
  PoolRoot& operator=(const PoolRoot&) = delete;

 protected:
  explicit PoolRoot(void* word = nullptr) noexcept;
  ~PoolRoot();
  void* word_;

 private:
  friend class MemPool;
  PoolRoot* next_;
  PoolRoot** link_;  // the pointer that points at this one
};

// A standard-library allocator over untagged, scanned pool blocks. A
// container inside a pool object that uses it keeps its references where the
// collector looks: the object's block points at the container's blocks, and
// they at the objects held. The owner's destructor gives the blocks back.
template <class T>
struct PoolAllocator {
  using value_type = T;
  PoolAllocator() noexcept = default;
  template <class U>
  PoolAllocator(const PoolAllocator<U>&) noexcept {}  // NOLINT: rebinding is implicit
  T* allocate(std::size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(MemPool::allocTagged(n * sizeof(T), MemPool::kUntagged, 1));
  }
  void deallocate(T* p, std::size_t n) noexcept { MemPool::free(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const PoolAllocator<U>&) const noexcept {
    return true;
  }
};

// A vector whose elements live in pool blocks: inside a pool object, what
// it holds is reached through its owner (see PoolAllocator).
template <class T>
using PoolVector = std::vector<T, PoolAllocator<T>>;
