/*
 * Keeps a fixed table of countdown timers and sends bus messages when they fall due. Start, Stop
 * and Pause only edit a slot; nothing is sent until FireDue is called with a time from the same
 * clock. A zero count marks both stopped and paused slots, which FireDue skips.
 */
#include "player/timers.h"

#include <algorithm>

#include "common/msgids.h"

void CScriptTimers::Start(std::int32_t index, std::int32_t units, std::int32_t script, std::int32_t count,
                          std::uint32_t now) {
  if (!Valid(index)) return;
  ScriptTimer& t = timers_[static_cast<std::size_t>(index)];
  t.last_fire = now;
  // 10 x the units, without wrapping: a negative or huge interval never comes.
  const std::uint64_t ms = std::uint64_t{static_cast<std::uint32_t>(units)} * 10;
  t.interval = static_cast<std::uint32_t>(std::min<std::uint64_t>(ms, UINT32_MAX));
  t.count = count;
  // Only the low 16 bits count, so 0x10000 means no script.
  t.script = static_cast<std::uint32_t>(script) & 0xFFFF;
  t.saved_count = 0;
}

void CScriptTimers::Stop(std::int32_t index) {
  if (!Valid(index)) return;
  ScriptTimer& t = timers_[static_cast<std::size_t>(index)];
  // The count kept by a pause stays: resuming a timer that was paused and
  // then stopped lets it fire again, without its script.
  t.count = 0;
  t.script = 0;
}

void CScriptTimers::Pause(std::int32_t index, bool pause, std::uint32_t now) {
  if (!Valid(index)) return;
  ScriptTimer& t = timers_[static_cast<std::size_t>(index)];
  if (pause) {
    // A second pause would otherwise overwrite the saved count with 0.
    if (t.count == 0) return;
    t.saved_count = t.count;
    t.last_fire = now - t.last_fire;  // the time since the last firing
    t.count = 0;
  } else {
    if (t.count != 0) return;
    t.count = t.saved_count;
    // Started at 1000 and paused at 1300, it holds 300; resuming at 5000 gives 4700, so 300 ms
    // still count as elapsed.
    t.last_fire = now - t.last_fire;
    t.saved_count = 0;
  }
}

void CScriptTimers::FireDue(CDispatcher* bus, std::uint32_t now) {
  for (int i = 0; i < kCount; ++i) {
    ScriptTimer& t = timers_[static_cast<std::size_t>(i)];
    if (t.count == 0 || now - t.last_fire < t.interval) continue;
    if (t.count != -1) --t.count;
    // Count and time are updated before sending, so a handler's changes to this timer survive.
    // Missed intervals are not made up.
    t.last_fire = now;
    MessageBuf<1> timer(MSG_TIMER, i);
    if (t.script != 0) {
      MessageBuf<2> run(MSG_SCRIPT_RUN, static_cast<MsgWord>(t.script),
                        PtrWord(static_cast<MessageRecord*>(&timer)));
      bus->Send(&run);
    } else {
      bus->Send(&timer);
    }
  }
}

void CScriptTimers::StopWithoutScript(CDispatcher* bus) {
  for (int i = 0; i < kCount; ++i) {
    ScriptTimer& t = timers_[static_cast<std::size_t>(i)];
    if (t.script != 0 && bus->GetResource(t.script, FourCC("SCRP"))) {
      bus->ReleaseResource(t.script, FourCC("SCRP"));
      continue;
    }
    Stop(i);
  }
}
