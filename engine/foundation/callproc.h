// Polled procedures and millisecond stopwatches. The engine never waits on
// timers or events: periodic work sits in a small table of procedures that
// the message pump, the frame, the play list and the sound code call at their
// poll points. Durations come from the platform's millisecond clock, which
// tests replace.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kCallprocSlots = 10;
using Callproc_Proc = int (*)();

// Enters the procedure in the first empty slot with its profiler name (or
// none); one already entered stays as it is. A full table is an assertion
// failure.
void Callproc_add(Callproc_Proc proc, const char* profilerName);
// 1 when the procedure was entered and its slot is now empty, else 0.
int Callproc_remove(Callproc_Proc proc);
// Calls every procedure once in slot order; one that answers 0 leaves the
// table. A procedure may add or remove procedures while the table runs.
void Callproc_runAll();
int Callproc_count();
void Callproc_resetForTesting();

std::uint32_t Timer_now();
inline std::uint32_t Timer_ticksPerSecond() { return 1000; }

class Timer {
 public:
  Timer() : start_(Timer_now()) {}
  // Now, kept as the new start.
  std::uint32_t restart() { return start_ = Timer_now(); }
  // Milliseconds since the start, right across the wrap of the clock.
  std::uint32_t elapsed() const { return Timer_now() - start_; }
  std::uint32_t start() const { return start_; }

  static void* operator new(std::size_t n);
  static void operator delete(void* p, std::size_t n);

 private:
  std::uint32_t start_;
};
