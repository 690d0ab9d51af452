// The 16 script timers of the frame loop. Times are the 32-bit millisecond
// clock; every comparison works on the distance between two times, so the
// timers keep their rhythm across a wrap of the clock.
#pragma once

#include <array>
#include <cstdint>

#include "common/bus.h"

struct ScriptTimer {
  std::uint32_t last_fire = 0;   // start or last firing; while paused, the time since then
  std::uint32_t interval = 0;    // ms
  std::int32_t count = 0;        // firings left; -1 forever; 0 stopped
  std::uint32_t script = 0;      // "SCRP" id, 0 = none
  std::int32_t saved_count = 0;  // the count kept while paused
};

class CScriptTimers {
 public:
  static constexpr int kCount = 16;

  // The timer messages; an index outside 0-15 is ignored.
  void Start(std::int32_t index, std::int32_t units, std::int32_t script, std::int32_t count,
             std::uint32_t now);
  void Stop(std::int32_t index);
  void Pause(std::int32_t index, bool pause, std::uint32_t now);

  // Fires every timer that is due at `now`, in index order: MSG_SCRIPT_RUN
  // {script, MSG_TIMER record} for a timer with a script, else MSG_TIMER.
  // Handlers may start and stop timers meanwhile.
  void FireDue(CDispatcher* bus, std::uint32_t now);
  // Stops every timer whose "SCRP" resource cannot be found (and every
  // timer without a script).
  void StopWithoutScript(CDispatcher* bus);

  const ScriptTimer& operator[](int index) const { return timers_[static_cast<std::size_t>(index)]; }

 private:
  static bool Valid(std::int32_t index) { return index >= 0 && index < kCount; }
  std::array<ScriptTimer, kCount> timers_{};
};
