#include "engine/runtime/mainloop.h"

#include <chrono>
#include <new>
#include <string>

#include "engine/foundation/callproc.h"
#include "engine/foundation/diag.h"
#include "engine/foundation/display.h"
#include "engine/foundation/logs.h"
#include "engine/foundation/memcache.h"
#include "engine/foundation/mempool.h"
#include "engine/foundation/profiler.h"
#include "engine/foundation/settings.h"
#include "engine/foundation/xfstream.h"
#include "engine/runtime/blocks.h"
#include "engine/runtime/inisections.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/numbervalue.h"
#include "engine/runtime/players.h"
#include "engine/runtime/profile_scope.h"
#include "engine/runtime/progfiles.h"
#include "engine/runtime/startup.h"
#include "engine/runtime/sysobject.h"
#include "engine/runtime/trace.h"
#include "engine/runtime/typetable.h"
#include "platform/clock.h"
#include "platform/termination.h"

namespace {

std::int32_t g_frameCounter = 1;
// Held by the system object's built-in property for the rest of the run.
NumberValue* g_frameValue = nullptr;

// The window (or a video mode) is there: its messages are taken and frames
// are paced.
bool WindowExists() { return VgaWin_CurrentMode() != 0 || Engine_mainWindow() != nullptr; }

MainLoopHooks g_hooks;

// The script made a display: the run goes on while it exists even with no
// player left.
bool DisplayExists() { return g_hooks.displayExists && g_hooks.displayExists(); }

bool g_eventsHandled = false;
int g_framePeriod = kMainLoopFramePeriodMs;
bool g_frameScheduled = false;
std::uint32_t g_nextFrame = 0;
// Frames run since the last wait, after the one that waited.
int g_framesAtOnce = 0;
// The earliest time said to be due that has not come yet: work that says it
// only now and then is not run past.
bool g_dueKept = false;
std::uint32_t g_dueAt = 0;

void ForgetDue() {
  plat::TakeDue(nullptr);
  g_dueKept = false;
}

std::uint64_t WindowWrites() { return g_hooks.windowWrites ? g_hooks.windowWrites() : 0; }

// Asked by the system to end (SIGTERM, SIGINT, SIGHUP; platform/termination.h):
// the program's quit handler runs as when its window is closed, but the run
// waits for it no longer than this, and not at all at a second request.
constexpr std::chrono::seconds kTerminationGrace{3};
bool g_terminating = false;
std::chrono::steady_clock::time_point g_terminationAt;

// Whether the system's request ends the run now.
bool TerminationEndsTheRun() {
  const bool asked = plat::TerminationRequested() != 0;
  if (asked) plat::ClearTerminationRequest();
  if (g_terminating) return asked || std::chrono::steady_clock::now() - g_terminationAt > kTerminationGrace;
  if (!asked) return false;
  g_terminating = true;
  g_terminationAt = std::chrono::steady_clock::now();
  System_RequestQuit();
  return System_QuitRequested();
}

}  // namespace

void MainLoop_outOfMemory() {
  {
    ZulLog log;
    log.stream() << "Ran out of RAM.\n";
  }
  Diag_fatal("Out of memory");
}

int Kestrun_WinMain(const char* commandLine) {
  if (const char* p = IniSect_read("ZulLogPath"); p && *p) {
    const std::string path = p;
    ZulLog_setPath(path.c_str());
  }
  if (const char* p = IniSect_read("MPrintLogPath"); p && *p) {
    const std::string path = p;
    MPrintLog_setPath(path.c_str());
  }
  std::set_new_handler(&MainLoop_outOfMemory);
  std::string directory;
  Startup_ParseCommandLine(commandLine, &directory);
  Startup_InitAllModules();
  Diag_checkModulesInitialised();
  CalibrateProfiler();
  Startup_CheckBindings();
  MainLoop_Run();
  Diag_runShutdownHook();
  return 0;
}

namespace {

// The foundation's figures are written into number values the system
// object holds: they stop before that object's entries go, since releasing
// them (a script's code file gives back its cache block) writes a figure.
void DetachStatisticsHooks() {
  Xf_setDiscReadHook(nullptr);
  MemCache::setPurgeCounterHook(nullptr);
  MemCache::setFreeSpaceHook(nullptr);
  MemPool::setStatisticsHook(nullptr);
}

}  // namespace

void Kestrun_ReleaseAtExit() {
  DetachStatisticsHooks();
  Diag_runExitHandlers();
  MemPool::destroyLiveObjects();
}

void Kestrun_ReleaseAtFatalEnd() {
  // the error came in the middle of a turn: the players stop first, while
  // the contexts they run are still whole
  RefPtr<ScriptPlayer> running(ScriptPlayer_playing());
  PlayList_Clear();
  if (running) running->stop();
  running.release();
  DetachStatisticsHooks();
  Diag_runExitHandlers();
  MemPool::destroyLiveObjects(true);
}

void MainLoop_Run() {
  g_frameCounter = 1;
  {
    RefPtr<NumberValue> frame(new NumberValue(1));
    g_frameValue = frame.get();
    System_AddHook(-43, frame.get(), &Builtins_ConstantRoutine);
  }
  // the four statistics values, kept current by the foundation
  RefPtr<NumberValue> discReads(new NumberValue(0));
  RefPtr<NumberValue> purged(new NumberValue(0));
  RefPtr<NumberValue> cacheFree(new NumberValue(0));
  RefPtr<NumberValue> poolMeasure(new NumberValue(0));
  Xf_setDiscReadHook(discReads->integerCell());
  MemCache::setPurgeCounterHook(purged->integerCell());
  MemCache::setFreeSpaceHook(cacheFree->integerCell());
  MemPool::setStatisticsHook(poolMeasure->integerCell());
  System_AddHook(-229, discReads.get(), &Builtins_ConstantRoutine);
  System_AddHook(-232, purged.get(), &Builtins_ConstantRoutine);
  System_AddHook(-22, cacheFree.get(), &Builtins_ConstantRoutine);
  System_AddHook(-7, poolMeasure.get(), &Builtins_ConstantRoutine);

  Ainisect_registerEngineIni();
  if (IniSect_isYes(IniSect_read("CBEEP"))) Diag_beep();

  {
    RefPtr<CodeFile> file = ProgramFiles_Find(Startup_program().fileName.c_str());
    RefPtr<ScriptValue> script(ScriptValue_FromCode(file.get()));
    RefPtr<ScriptPlayer> player(new ScriptPlayer(script.get()));
    player->start();
  }

  g_frameScheduled = false;
  g_framesAtOnce = 0;
  ForgetDue();
  while (!TerminationEndsTheRun() && (PlayList_Play() || DisplayExists()) && !System_QuitRequested()) {
    g_eventsHandled = false;
    const std::uint64_t writes = WindowWrites();
    MainLoop_DrawFrame();
    // a pass that rendered no frame still takes the window's messages
    if (WindowExists() && !g_eventsHandled && !System_QuitRequested()) MainLoop_HandleEvents();
    if (System_QuitRequested()) break;
    if (WindowExists())
      MainLoop_WaitForFrame(Timer_now(), g_hooks.windowWrites && WindowWrites() == writes);
    else
      ForgetDue();
    ++g_frameCounter;
    g_frameValue->setInteger(g_frameCounter);
  }
  Xf_setDiscReadHook(nullptr);
  MemCache::setPurgeCounterHook(nullptr);
  MemCache::setFreeSpaceHook(nullptr);
  MemPool::setStatisticsHook(nullptr);
}

int MainLoop_DrawFrame() {
  // the window stands for the display once it is open: the first frame
  // drawn sets its mode
  if (!DisplayExists() && !WindowExists()) return 0;
  if (Trace_isOn()) {
    const std::uint32_t t0 = plat::TimeGetTime();
    Trace_write("    Drawing\n");
    Trace_addOverhead(plat::TimeGetTime() - t0);
  }
  ProfileScope drawing("Drawing");
  if (g_hooks.initDisplay) g_hooks.initDisplay();
  if (g_hooks.drawDisplay) g_hooks.drawDisplay();
  return 0;
}

MainLoopHooks& MainLoop_hooks() { return g_hooks; }

void MainLoop_HandleEvents() {
  g_eventsHandled = true;
  if (g_hooks.handleEvents) {
    g_hooks.handleEvents();
  } else if (g_hooks.drainMessages) {
    g_hooks.drainMessages();
  }
}

bool MainLoop_eventsHandledThisPass() { return g_eventsHandled; }

void MainLoop_setFramePeriod(int ms) {
  g_framePeriod = ms > 0 ? ms : 0;
  g_frameScheduled = false;
  g_framesAtOnce = 0;
  ForgetDue();
}

int MainLoop_WaitForFrame(std::uint32_t now, bool quiet) {
  // A time said in an earlier frame that has come was this frame's to run;
  // one not come yet still holds, with what this frame said (a time already
  // come then means: at every tick).
  if (g_dueKept && std::int32_t(g_dueAt - now) <= 0) g_dueKept = false;
  std::uint32_t said = 0;
  if (plat::TakeDue(&said) && (!g_dueKept || std::int32_t(said - g_dueAt) < 0)) {
    g_dueAt = said;
    g_dueKept = true;
  }
  const bool timed = g_dueKept;
  const std::uint32_t due = g_dueAt;
  if (g_framePeriod <= 0) return 0;
  const auto period = static_cast<std::uint32_t>(g_framePeriod);
  if (!g_frameScheduled) {
    g_frameScheduled = true;
    g_nextFrame = now + period;
  }
  // frames that followed a quiet one at once took their periods from the
  // schedule ahead
  const int atOnce = g_framesAtOnce;
  g_framesAtOnce = 0;
  // signed distance, so the schedule survives the clock's wrap
  auto ahead = static_cast<std::int32_t>(g_nextFrame - now);
  if (ahead > g_framePeriod * (atOnce + 1)) {
    // the clock went back: the next frame is one period away
    g_nextFrame = now + period;
    ahead = g_framePeriod;
  }
  if (ahead > 0 && quiet && atOnce + 1 < kMainLoopQuietFramesAtOnce &&
      (!timed || std::int32_t(due - g_nextFrame) > 0)) {
    // nothing new was shown and nothing said to be due comes before the
    // frame after next: the next frame runs now, while what a frame works
    // on is still at hand, and the wait after it is one period longer
    g_framesAtOnce = atOnce + 1;
    g_nextFrame += period;
    return 0;
  }
  if (ahead <= 0) {
    // late: due now; far behind: start again from here
    if (-static_cast<std::int64_t>(ahead) > 2 * static_cast<std::int64_t>(period)) {
      g_nextFrame = now + period;
    } else {
      g_nextFrame += period;
    }
    return 0;
  }
  if (g_hooks.waitForFrame) g_hooks.waitForFrame(ahead);
  g_nextFrame += period;
  return ahead;
}

std::int32_t MainLoop_frameCounter() { return g_frameCounter; }
NumberValue* MainLoop_frameValue() { return g_frameValue; }

std::uint8_t Script_Quit(ExecutionContext* context) {
  System_RequestQuit();
  if (ScriptPlayer* p = context->player()) p->stop();
  return context->returnNothingYield();
}

void Runtime_resetForTesting() {
  Interp_setRunningContext(nullptr);
  Interp_holdOpened(nullptr);
  Procedures_releaseDefiners();
  Trace_resetForTesting();
  PlayList_Clear();
  DetachStatisticsHooks();
  System_resetForTesting();
  g_valueStack = ValueStackState{};
  g_frameCounter = 1;
  g_frameValue = nullptr;
  g_hooks = MainLoopHooks{};
  g_eventsHandled = false;
  g_framePeriod = kMainLoopFramePeriodMs;
  g_frameScheduled = false;
  g_framesAtOnce = 0;
  ForgetDue();
  g_terminating = false;
}
