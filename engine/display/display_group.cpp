/*
 * Turns a table of members into start-up steps that may each run once per arming. Registration
 * arms a member and reports it to Diag_moduleStarted; its step disarms it and reports
 * Diag_moduleInitialised. The flag keeps a repeated registration from counting a waiting member
 * twice.
 */
#include "engine/display/display_group.h"

#include <cstring>
#include <iterator>

#include "engine/foundation/diag.h"
#include "engine/runtime/startup.h"

namespace {

struct Member {
  const char* step;    // the step row that runs it
  const char* module;  // named by the fault of a second run
  bool armed;
};

Member g_members[] = {
    {"display canvases started", "bitcan", false},
    {"canvases started", "canvas", false},
    {"sprites started", "sprite", false},
    {"fraps started", "frap", false},
    {"display started", "display", false},
    {"frames started", "frame", false},
    // the span routines are plain code here: nothing to make writable
    {"warper code writable", "paint", false},
};

void Run(Member& m) {
  if (!m.armed) Diag_assertFailed(m.module, __LINE__);
  m.armed = false;
  Diag_moduleInitialised();
}

// A step routine takes no arguments, so the template parameter carries the row's index; kRoutines
// must list the indexes in table order.
template <int N>
void RunMember() {
  Run(g_members[N]);
}

using StepRoutine = void (*)();
constexpr StepRoutine kRoutines[] = {&RunMember<0>, &RunMember<1>, &RunMember<2>, &RunMember<3>,
                                     &RunMember<4>, &RunMember<5>, &RunMember<6>};
static_assert(std::size(kRoutines) == std::size(g_members));

}  // namespace

void Display_registerGroup() {
  for (std::size_t i = 0; i < std::size(g_members); ++i) {
    Member& m = g_members[i];
    if (!m.armed) {
      m.armed = true;
      Diag_moduleStarted();
    }
    Startup_addStep(m.step, kRoutines[i]);
  }
}

bool Display_groupMemberPending(const char* step) {
  for (const Member& m : g_members)
    if (step && std::strcmp(m.step, step) == 0) return m.armed;
  return false;
}

void Display_resetGroupForTesting() {
  for (Member& m : g_members) {
    // A member still armed was counted as started, so it is reported initialised here to balance
    // that count.
    if (m.armed) Diag_moduleInitialised();
    m.armed = false;
  }
}
