// vantrel: the launcher. It reads its settings file beside it (its own name
// with ".INI"), checks the installation, starts the product (or its setup
// program) and, when it prepared the display for the product, waits for the
// product to end.
//
// VANTREL_DESKTOP=WIDTHxHEIGHTxBITS names the desktop for runs without a
// display (the launcher otherwise asks the window system for it).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <SDL.h>

#include "launcher/launcher.h"
#include "platform/dynlib.h"
#include "platform/msgbox.h"
#include "platform/program_info.h"
#include "platform/sdl_msgbox.h"
#include "platform/sdl_window.h"
#include "platform/terminal_text.h"
#include "platform/winpath.h"

namespace {

class StderrMessageBoxes final : public plat::MessageBoxService {
 public:
  int Show(std::string_view text, std::string_view caption, unsigned style) override {
    // one line, whatever bytes a damaged file put into the text
    std::fprintf(stderr, "%s: %s\n", plat::TerminalLine(caption).c_str(), plat::TerminalLine(text).c_str());
    return plat::ClosedAnswer(style);
  }
};

// The desktop: VANTREL_DESKTOP, else the window system's; all 0 when neither.
plat::DisplayMode ProbeDesktop(bool* has_display) {
  *has_display = false;
  if (const char* d = std::getenv("VANTREL_DESKTOP"); d && *d) {
    int w = 0, h = 0, b = 0;
    if (std::sscanf(d, "%d%*[xX,]%d%*[xX,]%d", &w, &h, &b) == 3 && w > 0 && h > 0 && b > 0) return {w, h, b};
    std::fprintf(stderr, "vantrel: VANTREL_DESKTOP should read WIDTHxHEIGHTxBITS, not %s\n", d);
    return {0, 0, 0};
  }
  plat::DisplayMode mode{0, 0, 0};
  // What went wrong does not matter here: the launcher only asks the
  // desktop's size.
  if (!plat::StartSdlVideo(nullptr)) return mode;
  SDL_DisplayMode dm;
  if (SDL_GetDesktopDisplayMode(0, &dm) == 0) {
    mode = {dm.w, dm.h, static_cast<int>(SDL_BITSPERPIXEL(dm.format))};
    *has_display = true;
  }
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  return mode;
}

// What --help says: the usage, what the program runs, where its files go
// and what its exit code means.
std::string HelpText() {
  const std::string data = (plat::XdgDataHome() / "crayvonne").string();
  return "usage: vantrel\n"
         "Starts the product as its settings file vantrel.INI (beside the program) says: when the product\n"
         "is installed it starts Launch with LaunchArgs (dabblix and the product's book.ini), else it asks\n"
         "and starts Setup; a running copy is brought to the front instead. When it switched the display\n"
         "for the product it waits for the product to end.\n"
         "Files: vantrel.INI beside the program; drive C: is " +
         data +
         "/drive_c, with the settings file WINDOWS/QX.INI;\n"
         "  uninstall entries are kept in " +
         data +
         "/registry.txt.\n"
         "Without a display: VANTREL_DESKTOP=WIDTHxHEIGHTxBITS names the desktop's size.\n"
         "Exit status: 0 the program was started, 1 the display warning was cancelled, 2 the settings\n"
         "file could not be read or the program could not be started.\n"
         "Options: --help (this text), --version.\n";
}

}  // namespace

int main(int argc, char** argv) {
  // The launcher has no options of its own.
  if (const auto code = plat::AnswerInfoOption(argc, argv, "vantrel", HelpText(), plat::OptionDash::kAny))
    return *code;
  // The program is started in its own folder: the files its test settings
  // name relative to the folder the user started in are passed on whole.
  for (const char* name : {"DABBLIX_INPUT", "DABBLIX_PNG"}) {
    const char* value = std::getenv(name);
    if (!value || !*value || value[0] == '/') continue;
    std::error_code ec;
    const std::filesystem::path whole = std::filesystem::absolute(value, ec);
    if (!ec) ::setenv(name, whole.c_str(), 1);
  }
  bool has_display = false;
  CWindowDesktop desktop(ProbeDesktop(&has_display));

  StderrMessageBoxes stderr_boxes;
  plat::SdlMessageBoxes sdl_boxes;
  plat::SetMessageBoxes(has_display ? static_cast<plat::MessageBoxService*>(&sdl_boxes) : &stderr_boxes);

  plat::DriveMap drives = plat::DriveMap::Defaults("crayvonne");
  plat::RegistryStore registry = plat::RegistryStore::PerUser();

  LauncherEnv env;
  std::error_code ec;
  env.program_path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) env.program_path = plat::ProgramDirectory() / "vantrel";
  env.drives = &drives;
  env.desktop = &desktop;
  env.registry = &registry;

  int code = 0;
  {
    CLauncher launcher(std::move(env));
    code = launcher.LauncherMain();
  }
  plat::SetMessageBoxes(nullptr);
  plat::SetCurrentDriveMap(nullptr);
  return code;
}
