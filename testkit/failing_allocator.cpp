/*
 * Counts each call to the replaced operator new and, while armed, turns a chosen stretch of them
 * into failures. Plain and Aligned ask Refuse before they reach malloc or posix_memalign; the
 * throwing forms turn their null into std::bad_alloc, the nothrow forms hand it on. FailAfter arms
 * the shared counters, Recover disarms them, and SweepAllocationFailures moves the refused
 * position along by one per attempt.
 */
#include "testkit/failing_allocator.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Constant-initialised, so allocations made by static constructors before main already find valid
// counters.
std::atomic<std::int64_t> g_skip{0};
std::atomic<std::int64_t> g_fail{0};  // refusals still to come once g_skip is spent
std::atomic<std::int64_t> g_refused{0};
std::atomic<std::int64_t> g_seen{0};

// True when this allocation is to be refused.
bool Refuse() {
  g_seen.fetch_add(1, std::memory_order_relaxed);
  // Tested before g_skip, so allocations made while disarmed use up no skips. After FailAfter(2,
  // 1) two calls pass as g_skip falls to 0, the third is refused, and the fourth passes because
  // g_fail is 0 again.
  if (g_fail.load(std::memory_order_relaxed) <= 0) return false;
  if (g_skip.load(std::memory_order_relaxed) > 0) {
    g_skip.fetch_sub(1, std::memory_order_relaxed);
    return false;
  }
  g_fail.fetch_sub(1, std::memory_order_relaxed);
  g_refused.fetch_add(1, std::memory_order_relaxed);
  return true;
}

// malloc(0) may answer null, which the throwing forms would take for a failure, so zero bytes are
// asked for as one.
void* Plain(std::size_t n) { return Refuse() ? nullptr : std::malloc(n ? n : 1); }

void* Aligned(std::size_t n, std::align_val_t al) {
  if (Refuse()) return nullptr;
  const auto a = static_cast<std::size_t>(al);
  void* p = nullptr;
  // posix_memalign rejects alignments smaller than a pointer, so on a 64-bit host 4 is raised to
  // 8.
  return posix_memalign(&p, a < sizeof(void*) ? sizeof(void*) : a, n ? n : 1) == 0 ? p : nullptr;
}

}  // namespace

namespace testkit {

void FailingAllocator::FailAfter(std::int64_t skip, std::int64_t count) {
  g_refused.store(0, std::memory_order_relaxed);
  g_skip.store(skip < 0 ? 0 : skip, std::memory_order_relaxed);
  g_fail.store(count < 0 ? 0 : count, std::memory_order_relaxed);
}

// Leaves g_refused alone, so Refused can still be read until the next FailAfter.
void FailingAllocator::Recover() {
  g_fail.store(0, std::memory_order_relaxed);
  g_skip.store(0, std::memory_order_relaxed);
}

std::int64_t FailingAllocator::Refused() { return g_refused.load(std::memory_order_relaxed); }
std::int64_t FailingAllocator::Seen() { return g_seen.load(std::memory_order_relaxed); }
void FailingAllocator::ResetCount() { g_seen.store(0, std::memory_order_relaxed); }

// An attempt that always makes three allocations fails for k = 0, 1 and 2, passes at k = 3, and
// the answer is 3.
int SweepAllocationFailures(const std::function<void(int k)>& attempt,
                            const std::function<void(int k, bool failed)>& check, int limit) {
  for (int k = 0; k < limit; ++k) {
    FailingAllocator::FailAfter(k, 1);
    attempt(k);
    const bool failed = FailingAllocator::Refused() > 0;
    // Must come before check: an attempt with too few allocations leaves the refusal armed, and it
    // would then strike check's own.
    FailingAllocator::Recover();
    check(k, failed);
    if (!failed) return k;
  }
  return -1;
}

}  // namespace testkit

// ---- the replaced allocation functions ----------------------------------------------

void* operator new(std::size_t n) {
  if (void* p = Plain(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  if (void* p = Plain(n)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return Plain(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return Plain(n); }
void* operator new(std::size_t n, std::align_val_t al) {
  if (void* p = Aligned(n, al)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t al) {
  if (void* p = Aligned(n, al)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, std::align_val_t al, const std::nothrow_t&) noexcept {
  return Aligned(n, al);
}
void* operator new[](std::size_t n, std::align_val_t al, const std::nothrow_t&) noexcept {
  return Aligned(n, al);
}

// free takes memory from malloc and posix_memalign alike and ignores null, so all the delete forms
// share this body and need neither size nor alignment.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
