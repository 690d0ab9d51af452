// What the foundation needs of the engine's display: the display mode in use
// and the engine's main window. The display window fills this in when it
// exists; until then the mode is 0 and there is no window.
#pragma once

constexpr int kVgaWinWindowMode = 4096;    // the engine's 640 x 480 window
constexpr int kVgaWinNoWindowBit = 0x800;  // a mode without the window

class EngineDisplay {
 public:
  virtual ~EngineDisplay() = default;
  virtual int currentMode() = 0;
  // The display window, or null before it exists.
  virtual void* mainWindow() = 0;
};

// Null puts the "no display yet" state back.
void EngineDisplay_set(EngineDisplay* display);

int VgaWin_CurrentMode();
void* Engine_mainWindow();
