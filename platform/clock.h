// The millisecond clock: a 32-bit count that wraps after about 49.7 days,
// read the way the product reads the system's multimedia timer. Tests put a
// fake clock in its place and advance it by hand.
#pragma once

#include <cstdint>

namespace plat {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::uint32_t Millis() = 0;
};

// Milliseconds of the host's monotonic clock, cut to 32 bits.
class SystemClock final : public Clock {
 public:
  std::uint32_t Millis() override;
};

class FakeClock final : public Clock {
 public:
  explicit FakeClock(std::uint32_t start = 0) : now_(start) {}
  std::uint32_t Millis() override { return now_; }
  void Set(std::uint32_t ms) { now_ = ms; }
  void Advance(std::uint32_t ms) { now_ += ms; }  // wraps like the real count
 private:
  std::uint32_t now_;
};

// The clock the program reads; the system clock unless replaced.
Clock& CurrentClock();
// Replaces the program's clock (null puts the system clock back).
void SetCurrentClock(Clock* clock);
inline std::uint32_t TimeGetTime() { return CurrentClock().Millis(); }

// Milliseconds from `earlier` to `later`, right across a wrap of the count.
inline std::uint32_t ElapsedMs(std::uint32_t earlier, std::uint32_t later) { return later - earlier; }

// Work that keeps time on this clock (a movie's next frame, a timed wait, a
// sound due to start) says by when it has to run again; the program's frame
// loop lets no wait run past the earliest time said since it last asked.
// One thread: the program's own.
void NoteDueAt(std::uint32_t ms);
inline void NoteDueIn(std::uint32_t ms) { NoteDueAt(TimeGetTime() + ms); }
// The earliest time said since the last call (false: none), forgotten then.
// `ms` may be null.
bool TakeDue(std::uint32_t* ms);

// Puts a clock in place for one scope.
class ScopedClock {
 public:
  explicit ScopedClock(Clock& c) { SetCurrentClock(&c); }
  ~ScopedClock() { SetCurrentClock(nullptr); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;
};

}  // namespace plat
