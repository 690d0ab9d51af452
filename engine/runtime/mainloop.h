// The engine's spine: the entry point's order of start-up, the main loop
// that plays the program's players frame by frame, and the quit routine.
#pragma once

#include <cstdint>

class ExecutionContext;
class NumberValue;

// The whole run for a command line whose first word is the program's own
// name; answers 0 (fatal errors end the process with 39 on their own path).
int Kestrun_WinMain(const char* commandLine);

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
