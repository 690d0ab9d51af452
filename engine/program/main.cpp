// kestrun: runs a compiled script program. The command line is the
// engine's own ("kestrun [program] [-home folder] ..."); a program named by
// a host path ("kestrun /games/fish/START.ZUL") is run from its folder,
// which becomes drive P:.
#include <cctype>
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
#include "engine/runtime/psfunc.h"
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
  std::string error;
  static plat::SdlWindow* window = plat::SdlWindow::Create("Zul", &error).release();
  if (!window) {
    // No desktop after all: the program runs without a display.
    std::fprintf(stderr, "kestrun: no display (%s); running without one\n", error.c_str());
    return;
  }
  window->SetEngineMessages(true);
  window->SetOwnKeyTranslation(true);  // the keyboard hook turns presses into characters itself
  VgaWin_SetInstance(window);
  Display_registerMainLoopSteps();
  // the file dialogs of pseudo file names are the desktop's own chooser
  Psfunc_setDialog(&Psfunc_desktopDialog);
}

// Whether the program's first argument names a file of this machine: one
// with a "/" in it, or a bare name (no drive, no "\\"), taken from the
// current folder.
bool NamesHostFile(const std::string& arg) {
  if (arg.find('/') != std::string::npos) return true;
  return !arg.empty() && arg[0] != '-' && arg.find(':') == std::string::npos &&
         arg.find('\\') == std::string::npos;
}

// The compiled program's companion file ("START.inf" beside "START.ZUL"),
// found whatever its letter case.
bool HasCompanion(const std::filesystem::path& program) {
  const std::string want = program.stem().string() + ".inf";
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(program.parent_path(), ec)) {
    const std::string name = e.path().filename().string();
    if (name.size() != want.size()) continue;
    bool same = true;
    for (std::size_t i = 0; same && i < name.size(); ++i)
      same = std::tolower(static_cast<unsigned char>(name[i])) ==
             std::tolower(static_cast<unsigned char>(want[i]));
    if (same) return true;
  }
  return false;
}

constexpr const char* kUsage =
    "usage: kestrun path/to/START.ZUL [-home folder] ...\n"
    "Runs a compiled program (START.ZUL with its START.inf beside it); its folder becomes drive P:.\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h") {
    std::fputs(kUsage, argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  std::string line = "kestrun";
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i == 1 && NamesHostFile(arg)) {
      std::error_code ec;
      const std::filesystem::path host = std::filesystem::absolute(arg, ec);
      std::error_code missing;
      if (!ec && !std::filesystem::is_regular_file(host, missing)) {
        std::fprintf(stderr, "kestrun: no program file at %s\n", host.string().c_str());
        return 39;
      }
      if (!ec && !HasCompanion(host)) {
        std::fprintf(stderr, "kestrun: %s is not a compiled program: no %s.inf beside it\n",
                     host.string().c_str(), host.stem().string().c_str());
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
