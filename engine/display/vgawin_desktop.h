// What the desktop does for the engine's display window on its own, and the
// display's steps of the main loop: default processing of window messages
// (closing the window destroys it, which ends the run), taking the window's
// messages while no input layer pumps them, waiting on the window for the
// next frame, setting the display up on the first frame and drawing each
// frame from the current display object.
#pragma once

#include <cstdint>

class DisplayObject;

// WM_QUIT: posted when the display window is destroyed.
constexpr std::uint32_t kVgaWinQuitMessage = 0x0012;

// The desktop's processing of a message the window procedure passes on:
// the Close command closes the window, closing destroys it. Everything else
// needs nothing.
std::intptr_t VgaWinDesktop_DefaultProc(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);
// Takes every waiting window message through the window procedure; a quit
// message asks the run to end.
void VgaWinDesktop_DrainMessages();
// Waits up to `ms` milliseconds on the window (input ends the wait early).
void VgaWinDesktop_WaitForFrame(int ms);
// The window's count of pixel writes (0 without a window).
std::uint64_t VgaWinDesktop_WindowWrites();

// The display object each frame is drawn from (null: an empty screen). The
// screen layer sets it; the "current frame" scanner keeps it alive.
void Display_setCurrentDisplay(DisplayObject* root);
DisplayObject* Display_currentDisplay();

// The first frame's display: the window's mode when no mode is in use yet,
// then the polled procedures once.
void Display_InitializeDisplay();
// Whether a display was made: a current display or frame.
bool Display_Exists();
// One frame's drawing: Display_Update from the current display object.
void Display_DrawCurrentDisplay();

// Fills the main loop's display steps and the window's default processing
// (only the hooks still empty). kestrun calls it; headless tests that run
// the main loop over a window may too.
void Display_registerMainLoopSteps();
