// What the tests that run programs over screens and views forget of the
// display layer after each test: the screens, the current display and
// frame, the video mode, the current screen and the event queues, the
// screen's rectangle, the window and the colour frap.
#pragma once

#include "engine/display/display_pipeline.h"
#include "engine/display/events.h"
#include "engine/display/frame.h"
#include "engine/display/frap.h"
#include "engine/display/screen.h"
#include "engine/display/vgawin.h"
#include "engine/display/vgawin_desktop.h"
#include "engine/display/videomode.h"

namespace enginetest {

inline void ResetDisplayForTesting() {
  Screen_resetForTesting();
  Display_setCurrentDisplay(nullptr);
  Display_setCurrentFrame(nullptr);
  VideoMode_resetForTesting();
  Events_setCurrentScreen(nullptr);
  Events_resetForTesting();
  Display_setScreenRect(ShortRect{0, 0, 639, 479});
  VgaWin_resetForTesting();
  ColorFrap_resetForTesting();
}

}  // namespace enginetest
