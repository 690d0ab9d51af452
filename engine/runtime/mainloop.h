// The engine's spine: the entry point's order of start-up, the main loop
// that plays the program's players frame by frame, and the quit routine.
#pragma once

#include <cstdint>

class ExecutionContext;
class NumberValue;

// The whole run for a command line whose first word is the program's own
// name; answers 0 (fatal errors end the process with 39 on their own path).
int Kestrun_WinMain(const char* commandLine);
// After the run, before the program returns: the exit handlers run (once),
// then every object still in the memory pool is destroyed, so that what it
// holds outside the pool (palettes, text, tables) is given back.
void Kestrun_ReleaseAtExit();
// The same at an end through the fatal path (a script error, exit 39), for
// the process's exit functions; after Kestrun_ReleaseAtExit it does nothing.
// The objects without references stay (see MemPool::destroyLiveObjects).
void Kestrun_ReleaseAtFatalEnd();

// Starts the program's startup code and runs frames until the end.
void MainLoop_Run();
// One frame of drawing; with no display and no video mode, nothing.
int MainLoop_DrawFrame();
std::int32_t MainLoop_frameCounter();
// The number value scripts see as the frame counter (null before the loop).
NumberValue* MainLoop_frameValue();

// The allocator's failure handler: "Out of memory" through the fatal path.
void MainLoop_outOfMemory();

// Native: asks the engine to quit and stops the running player.
std::uint8_t Script_Quit(ExecutionContext* context);

// Forgets the loop's state, the play list and the system object. For tests.
void Runtime_resetForTesting();

// ---- the frame loop's steps that the layers above fill ----------------------
//
// The runtime sits below the display and input layers, so the parts of a
// pass that belong to them are reached through these hooks. Each is a plain
// function pointer; null means that layer is not there and the step does
// nothing (or the stand-in named below runs).
struct MainLoopHooks {
  // "Handling events": the input layer's Events_Handle (pump the window's
  // messages, then deliver the mouse). The display pass runs it between
  // pruning and painting; the loop runs it itself after a pass in which no
  // frame did (no display yet, or a screen too narrow to render).
  void (*handleEvents)() = nullptr;
  // One round of the input layer's Events_PumpOsMessages: false when no
  // message was waiting (or the pump blocked and the run is to end).
  bool (*pumpOsMessages)() = nullptr;
  // Stand-in for the events step while `handleEvents` is empty: takes every
  // waiting window message (a close or quit asks the run to end). The display
  // layer fills it.
  void (*drainMessages)() = nullptr;
  // "Initializing the display", run at the start of every frame's drawing:
  // when no video mode was set yet, makes the default one the display's
  // mode and runs the polled procedures once; else nothing.
  void (*initDisplay)() = nullptr;
  // The drawing step: Display_Update of the current display (display layer).
  void (*drawDisplay)() = nullptr;
  // Whether the script made a display (the display layer's current display
  // or frame). Null: none.
  bool (*displayExists)() = nullptr;
  // Waits up to `ms` milliseconds for the next frame, returning early when
  // window input arrives (display layer). Null: no waiting.
  void (*waitForFrame)(int ms) = nullptr;
  // A count that moves whenever the window's pixels are written (display
  // layer). A frame that left it standing showed nothing new. Null: every
  // frame counts as having shown something.
  std::uint64_t (*windowWrites)() = nullptr;
};
MainLoopHooks& MainLoop_hooks();

// The frame's "Handling events" step: the input layer's hook, else the
// stand-in that drains the window's messages. Marks the pass as handled.
void MainLoop_HandleEvents();
// Whether events were handled since the pass began.
bool MainLoop_eventsHandledThisPass();

// The frame period the loop keeps while a display exists: a pass that ends
// early waits for the rest of it (on the window, so input cuts the wait
// short). A pass that runs late starts the schedule again from now.
constexpr int kMainLoopFramePeriodMs = 16;
// A pass whose frame showed nothing new (`quiet`) is followed at once by
// the next one, and the wait after that covers the periods of both: while
// nothing changes on the screen the loop wakes once for a few frames, not
// for each, and the frames keep their count a second. At most this many
// frames run without a wait between them, and a frame is not run early when
// that would leave a time said to be due (platform/clock.h NoteDueAt) to
// the wait after it.
constexpr int kMainLoopQuietFramesAtOnce = 3;
// Waits for the next frame tick; `now` is the millisecond clock. Answers the
// milliseconds waited for (0 when the frame was already due, or when it
// follows a quiet one at once).
int MainLoop_WaitForFrame(std::uint32_t now, bool quiet = false);
// The period; 0 turns the waiting off (tests that run many frames).
void MainLoop_setFramePeriod(int ms);
