// Allocation failures on request, for tests of what a component does when
// memory runs out. A test program that links kf_testkit_alloc replaces the
// global allocation functions (operator new and delete in every form) for
// itself and for every library loaded into it, plug-ins included. They
// allocate with malloc; while a failure is armed they refuse, the throwing
// forms with std::bad_alloc and the nothrow forms with null.
//
// The replacement stands in for the sanitizer's own allocation functions,
// so link it only into a test program of its own. Keep test assertions out
// of the armed stretch: they allocate too.
#pragma once

#include <cstdint>
#include <functional>

namespace testkit {

class FailingAllocator {
 public:
  static constexpr std::int64_t kAll = INT64_MAX;

  // Lets `skip` allocations through, then refuses the next `count`.
  static void FailAfter(std::int64_t skip, std::int64_t count = 1);
  // Refuses the next `count` allocations.
  static void FailNext(std::int64_t count = 1) { FailAfter(0, count); }
  // Every allocation succeeds again.
  static void Recover();
  // Allocations refused since the last FailAfter.
  static std::int64_t Refused();
  // Allocations asked for (made or refused) since the last ResetCount.
  static std::int64_t Seen();
  static void ResetCount();
};

// Arms a failure for one scope and recovers at its end.
class ScopedAllocationFailure {
 public:
  explicit ScopedAllocationFailure(std::int64_t skip, std::int64_t count = 1) {
    FailingAllocator::FailAfter(skip, count);
  }
  ~ScopedAllocationFailure() { FailingAllocator::Recover(); }
  ScopedAllocationFailure(const ScopedAllocationFailure&) = delete;
  ScopedAllocationFailure& operator=(const ScopedAllocationFailure&) = delete;
};

// Runs `attempt` with allocation k refused, for k = 0, 1, 2, ..., each time
// followed by `check` with allocations working again; `failed` tells whether
// the attempt had an allocation refused. Stops after the first attempt that
// had none, which has then run as it would with memory to spare, and
// answers the number of attempts that had one; -1 when `limit` attempts all
// had one.
int SweepAllocationFailures(const std::function<void(int k)>& attempt,
                            const std::function<void(int k, bool failed)>& check, int limit = 20000);

}  // namespace testkit
