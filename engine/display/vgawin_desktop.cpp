/*
 * Supplies the main loop with its display and window steps, and the window with its default
 * message handling. Registration fills the hooks; through them the loop sets the display up, takes
 * messages, draws from one shared display object and waits for the next frame. Closing runs in
 * stages: the Close command becomes WM_CLOSE, which hides the window and sends WM_DESTROY, and a
 * quit message met while draining then asks the run to end.
 */
#include "engine/display/vgawin_desktop.h"

#include "engine/display/display_pipeline.h"
#include "engine/display/displayobject.h"
#include "engine/display/frame.h"
#include "engine/display/vgawin.h"
#include "engine/display/videomode.h"
#include "engine/foundation/callproc.h"
#include "engine/foundation/display.h"
#include "engine/foundation/mempool.h"
#include "engine/runtime/mainloop.h"
#include "engine/runtime/profile_scope.h"
#include "engine/runtime/sysobject.h"

namespace {

Kept<DisplayObject>& CurrentDisplay() {
  static Kept<DisplayObject> root;
  return root;
}

}  // namespace

std::intptr_t VgaWinDesktop_DefaultProc(std::uint32_t message, std::uintptr_t wParam,
                                        std::intptr_t /*lParam*/) {
  switch (message) {
    case plat::WM_SYSCOMMAND:
      // The low four bits are masked off before the compare, so 0xF063 still counts as 0xF060, the
      // close command.
      if ((wParam & 0xFFF0) == plat::SC_CLOSE) VgaWin_WindowProc(plat::WM_CLOSE, 0, 0);
      return 0;
    case plat::WM_CLOSE:
      if (VgaWin_WindowExists()) {
        if (plat::Window* w = VgaWin_Window()) w->Show(plat::SW_HIDE);
        VgaWin_WindowProc(plat::WM_DESTROY, 0, 0);
      }
      return 0;
    default:
      return 0;
  }
}

void VgaWinDesktop_DrainMessages() {
  plat::Window* w = VgaWin_Window();
  // once the window is gone its quit message is still waiting
  if (!w) w = VgaWin_instance();
  if (!w) return;
  plat::WinMessage m;
  // Quit is tested before the peek, so once a handler has requested it no further message is
  // taken.
  while (!System_QuitRequested() && w->PeekMessage(&m)) {
    if (m.message == kVgaWinQuitMessage) {
      System_RequestQuit();
      break;
    }
    VgaWin_WindowProc(m.message, m.w_param, m.l_param);
  }
}

void VgaWinDesktop_WaitForFrame(int ms) {
  if (ms <= 0) return;
  // Without an instance this returns at once instead of sleeping.
  if (plat::Window* w = VgaWin_instance()) w->WaitMessage(ms);
}

std::uint64_t VgaWinDesktop_WindowWrites() {
  plat::Window* w = VgaWin_Window();
  return w ? w->SurfaceWrites() : 0;
}

void Display_setCurrentDisplay(DisplayObject* root) { CurrentDisplay() = root; }
DisplayObject* Display_currentDisplay() { return CurrentDisplay().get(); }

bool Display_Exists() { return CurrentDisplay().get() != nullptr || Display_currentFrame() != nullptr; }

void Display_InitializeDisplay() {
  // A mode already in use skips the polled procedures too, so a repeated call does nothing.
  if (Display_modeInUse() != 0) return;
  ProfileScope initializing("Initializing the display");
  RefPtr<VideoModeValue> mode(VideoModeValue_Default());
  Display_SetVideoMode(mode.get());
  Callproc_runAll();
}

void Display_DrawCurrentDisplay() {
  // Holds the object through the update even if the current display is replaced meanwhile.
  RefPtr<DisplayObject> root(CurrentDisplay().get());
  Display_Update(root.get());
}

void Display_registerMainLoopSteps() {
  MainLoopHooks& loop = MainLoop_hooks();
  if (!loop.initDisplay) loop.initDisplay = &Display_InitializeDisplay;
  if (!loop.drawDisplay) loop.drawDisplay = &Display_DrawCurrentDisplay;
  if (!loop.displayExists) loop.displayExists = &Display_Exists;
  if (!loop.drainMessages) loop.drainMessages = &VgaWinDesktop_DrainMessages;
  if (!loop.waitForFrame) loop.waitForFrame = &VgaWinDesktop_WaitForFrame;
  if (!loop.windowWrites) loop.windowWrites = &VgaWinDesktop_WindowWrites;
  VgaWinHooks& window = VgaWin_hooks();
  if (!window.defaultProc) window.defaultProc = &VgaWinDesktop_DefaultProc;
}
