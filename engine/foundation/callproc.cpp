/*
 * Keeps a fixed table of polled procedures and runs them in slot order; it also gives Timer its
 * clock and its pool memory. A null procedure marks a free slot, so a removal leaves a hole that a
 * later add may fill, and the running order need not be the order of adding.
 */
#include "engine/foundation/callproc.h"

#include "engine/foundation/diag.h"
#include "engine/foundation/mempool.h"
#include "engine/foundation/profiler.h"
#include "platform/clock.h"

namespace {

struct Slot {
  Callproc_Proc proc;
  const char* name;
};
Slot g_slots[kCallprocSlots];

}  // namespace

void Callproc_add(Callproc_Proc proc, const char* profilerName) {
  if (!proc) return;
  // The whole table is searched before a slot is taken, since a hole may come before the
  // procedure's existing entry.
  for (const Slot& s : g_slots) {
    if (s.proc == proc) return;
  }
  for (Slot& s : g_slots) {
    if (!s.proc) {
      s = {proc, profilerName};
      return;
    }
  }
  Diag_assertFailed("callproc", __LINE__);
}

int Callproc_remove(Callproc_Proc proc) {
  if (!proc) return 0;
  for (Slot& s : g_slots) {
    if (s.proc == proc) {
      s = {nullptr, nullptr};
      return 1;
    }
  }
  return 0;
}

void Callproc_runAll() {
  ProfileSection* all = Profile_isOn() ? Profile_BeginTopSection("Callproc") : nullptr;
  for (Slot& s : g_slots) {
    // read the slot afresh: an earlier procedure may have changed the table
    const Callproc_Proc proc = s.proc;
    if (!proc) continue;
    ProfileSection* own = (Profile_isOn() && s.name) ? Profile_BeginSection(s.name) : nullptr;
    const int keep = proc();
    // Goes by the pointer, not by Profile_isOn(), so a section that was begun is ended even if the
    // procedure switched profiling off.
    if (own) Profile_EndSection(own);
    // the procedure may have taken itself out, or been replaced, meanwhile
    if (!keep && s.proc == proc) s = {nullptr, nullptr};
  }
  if (all) Profile_EndSection(all);
}

int Callproc_count() {
  int n = 0;
  for (const Slot& s : g_slots) n += s.proc ? 1 : 0;
  return n;
}

void Callproc_resetForTesting() {
  for (Slot& s : g_slots) s = {nullptr, nullptr};
}

std::uint32_t Timer_now() { return plat::TimeGetTime(); }

void* Timer::operator new(std::size_t n) { return MemPool::allocTagged(n, MemPool::kUntagged, 0); }
void Timer::operator delete(void* p, std::size_t n) { MemPool::free(p, n); }
