// kestrun: runs a compiled script program. The command line is the
// engine's own ("kestrun [program] [-home folder] ..."); a program named by
// a host path ("kestrun /games/fish/START.ZUL") is run from its folder,
// which becomes drive P:.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "engine/display/events.h"
#include "engine/display/palette_value.h"
#include "engine/display/vgawin.h"
#include "engine/display/vgawin_desktop.h"
#include "engine/foundation/hostfs.h"
#include "engine/media/movies.h"
#include "engine/media/sound.h"
#include "engine/runtime/mainloop.h"
#include "engine/scene/scene.h"
#include "platform/sdl_window.h"

namespace {

// Whether there is a desktop to open the window on, or a video driver was
// chosen by hand (SDL would otherwise fall back to one that shows nothing,
// and a run that needs its window closed would never end).
bool DesktopPresent() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

// The display window, when the desktop offers one. It stays for the whole
// process: the exit handlers may still restore the screen through it.
void OpenDisplayWindow() {
  if (!DesktopPresent()) return;
  static plat::SdlWindow* window = plat::SdlWindow::Create("Zul").release();
  if (!window) return;  // no desktop: the program runs without a display
  window->SetEngineMessages(true);
  window->SetOwnKeyTranslation(true);  // the keyboard hook turns presses into characters itself
  VgaWin_SetInstance(window);
  Display_registerMainLoopSteps();
}

}  // namespace

int main(int argc, char** argv) {
  std::string line = "kestrun";
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i == 1 && arg.find('/') != std::string::npos) {
      std::error_code ec;
      const std::filesystem::path host = std::filesystem::absolute(arg, ec);
      std::error_code missing;
      if (!ec && !std::filesystem::is_regular_file(host, missing)) {
        std::fprintf(stderr, "kestrun: no program file at %s\n", host.string().c_str());
        return 39;
      }
      if (!ec) {
        plat::DriveMap map = Engine_driveMap();
        map.Map('P', host.parent_path());
        Engine_setDriveMap(map);
        arg = "P:\\" + host.filename().string();
      }
    }
    line += " " + arg;
  }
  Display_registerNatives();
  Events_registerNatives();
  Scene_registerNatives();
  OpenDisplayWindow();
  Media_registerNatives();
  Movies_registerNatives();
  return Kestrun_WinMain(line.c_str());
}
