/*
 * Supplies a millisecond count from a replaceable clock, and keeps the earliest due time noted
 * until TakeDue collects it.
 */
#include "platform/clock.h"

#include <atomic>
#include <chrono>

namespace plat {

std::uint32_t SystemClock::Millis() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  // Cutting to 32 bits makes the count wrap after about 49.7 days.
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ms.count()));
}

namespace {
SystemClock g_system;
std::atomic<Clock*> g_current{nullptr};
}  // namespace

Clock& CurrentClock() {
  Clock* c = g_current.load(std::memory_order_acquire);
  return c ? *c : g_system;
}

void SetCurrentClock(Clock* clock) { g_current.store(clock, std::memory_order_release); }

namespace {
bool g_dueSaid = false;
std::uint32_t g_due = 0;
}  // namespace

// With 0xFFFFFFF0 noted, 0x10 lies 32 ms later across the wrap, so the noted time stays.
void NoteDueAt(std::uint32_t ms) {
  // the earlier of two times on a count that wraps: by their signed distance
  if (!g_dueSaid || static_cast<std::int32_t>(ms - g_due) < 0) g_due = ms;
  g_dueSaid = true;
}

// A null ms still uses up the noted time.
bool TakeDue(std::uint32_t* ms) {
  const bool said = g_dueSaid;
  if (said && ms) *ms = g_due;
  g_dueSaid = false;
  return said;
}

}  // namespace plat
