#include "platform/clock.h"

#include <atomic>
#include <chrono>

namespace plat {

std::uint32_t SystemClock::Millis() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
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

}  // namespace plat
