// dabblix: the main program. Usage: dabblix [path of the data settings file]
//
// DABBLIX_HEADLESS=1 runs without a display: the window is kept in memory,
// message boxes go to the standard error stream and are answered as if
// closed, and the window counts as activated once it exists.
// DABBLIX_IDLE_PASSES=n ends the program after n idle passes (default 600
// headless, no limit otherwise). DABBLIX_PNG=file writes what was presented
// last as a PNG picture when the program ends. DABBLIX_INPUT=file feeds the
// headless window the timed input events of that file (platform/input_script.h);
// such a run keeps its own clock, DABBLIX_PASS_MS=n milliseconds (default 10)
// ahead per idle pass, so that the same input meets the same frames.
// Between passes the program waits for input or for the player's next due
// work; DABBLIX_IDLE_WAIT=0 makes it pass again at once (the old polling,
// kept for comparison in the idle benchmark).
// SIGTERM (or SIGINT, SIGHUP) ends the program as the player's quit does:
// the window closes without asking whether it may, and the program ends.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "mainprog/main_app.h"
#include "platform/clock.h"
#include "platform/dynlib.h"
#include "platform/input_script.h"
#include "platform/msgbox.h"
#include "platform/program_info.h"
#include "platform/sdl_msgbox.h"
#include "platform/sdl_window.h"
#include "platform/terminal_text.h"
#include "platform/termination.h"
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

bool EnvFlag(const char* name) {
  const char* v = std::getenv(name);
  return v && *v && std::string(v) != "0";
}

long EnvNumber(const char* name, long def) {
  const char* v = std::getenv(name);
  if (!v || !*v) return def;
  char* end = nullptr;
  const long n = std::strtol(v, &end, 10);
  return (end && *end == '\0' && n >= 0) ? n : def;
}

// What --help says: the usage, what the program runs and where its files go.
std::string HelpText() {
  const std::string drive_c = (plat::XdgDataHome() / "crayvonne" / "drive_c").string();
  return "usage: dabblix [path/to/book.ini]\n"
         "Runs a product: its data settings file book.ini names the player library, the plug-ins and the\n"
         "data libraries (pictures, sounds, movies, scripts). Without a path, book.ini is looked for in the\n"
         "folder that ProductCDPath names in section CRAYVONNE of qx.ini. Usually started by the launcher\n"
         "vantrel. Alt+F4 or the window's close button ends it.\n"
         "Files: drive C: is " +
         drive_c +
         ", with the settings file WINDOWS/qx.ini;\n"
         "  the folder of book.ini is the next free drive from D:; saved work goes to the save folder that\n"
         "  book.ini names (SaveDir= in section Common).\n"
         "Without a display: DABBLIX_HEADLESS=1 [DABBLIX_IDLE_PASSES=n] [DABBLIX_PNG=last.png]\n"
         "  [DABBLIX_INPUT=events.txt] dabblix path/to/book.ini\n"
         "Options: --help (this text), --version.\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto code = plat::AnswerInfoOption(argc, argv, "dabblix", HelpText())) return *code;
  // The command line is the whole text after the program's name.
  std::string command_line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) command_line += ' ';
    command_line += argv[i];
  }
  // A file-size limit makes a write fail (and the save answer failure,
  // keeping the old file) instead of ending the program.
  std::signal(SIGXFSZ, SIG_IGN);
  // SIGTERM, SIGINT and SIGHUP end the program through its quit path.
  plat::InstallTerminationHandler();
  const bool headless = EnvFlag("DABBLIX_HEADLESS");
  const long max_passes = EnvNumber("DABBLIX_IDLE_PASSES", headless ? 600 : 0);
  const char* png = std::getenv("DABBLIX_PNG");

  std::optional<plat::InputScript> input;
  if (const char* input_file = std::getenv("DABBLIX_INPUT"); input_file && *input_file) {
    std::ifstream in(input_file);
    std::stringstream text;
    text << in.rdbuf();
    std::string error;
    auto events = in ? plat::ParseInputScript(text.str(), &error) : std::nullopt;
    if (!events) {
      std::fprintf(stderr, "dabblix: cannot use the input file %s%s%s\n", input_file,
                   error.empty() ? "" : ": ", error.c_str());
      return 2;
    }
    input.emplace(std::move(*events));
  }
  // A scripted run's time goes by passes, not by the wall clock.
  plat::FakeClock pass_clock(1000);
  std::optional<plat::ScopedClock> scoped_clock;
  const long pass_ms = EnvNumber("DABBLIX_PASS_MS", 10);
  if (input && headless) scoped_clock.emplace(pass_clock);

  StderrMessageBoxes stderr_boxes;
  plat::SdlMessageBoxes sdl_boxes;
  plat::SetMessageBoxes(headless ? static_cast<plat::MessageBoxService*>(&stderr_boxes) : &sdl_boxes);

  plat::DriveMap drives = plat::DriveMap::Defaults("crayvonne");
  plat::HeadlessWindow* headless_window = nullptr;

  AppEnvironment env;
  std::error_code ec;
  env.program_path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) env.program_path = plat::ProgramDirectory() / "dabblix";
  env.command_line = command_line;
  env.drives = &drives;
  env.activate_on_start = headless;
  // A scripted run's clock moves by passes, so there is nothing to wait for;
  // DABBLIX_IDLE_WAIT=0 passes again at once as well.
  env.wait_for_due_work = !(input && headless) && EnvNumber("DABBLIX_IDLE_WAIT", 1) != 0;
  env.make_window = [&](int width, int height) -> std::unique_ptr<plat::Window> {
    // The product's own size is a mode of the display, unless no surface
    // could have it (the display then says that it has no such mode).
    const bool offered = plat::SurfaceSizeAllowed(width, height);
    if (headless) {
      auto w = std::make_unique<plat::HeadlessWindow>();
      w->SetModes(
          offered
              ? std::vector<plat::DisplayMode>{{width, height, 32}, {width, height, 24}, {width, height, 16}}
              : std::vector<plat::DisplayMode>{});
      if (offered) w->SetDesktop(width, height);
      // On the wall clock, the waits between passes are real.
      w->SetRealWaits(!input);
      headless_window = w.get();
      return w;
    }
    std::string error;
    auto w = plat::SdlWindow::Create("dabblix", &error);
    if (!w) {
      std::fprintf(stderr, "dabblix: no display (%s); set DABBLIX_HEADLESS=1 to run without one\n",
                   error.empty() ? "no video device" : error.c_str());
      return w;
    }
    if (offered) w->OfferSurfaceSize(width, height);
    return w;
  };

  // A picture asked for and not written ends the run with a failure.
  bool png_failed = false;
  env.window_closing = [&] {
    if (!png || !*png || !headless_window || !headless_window->HasSurface()) return;
    if (headless_window->WritePng(png)) {
      std::fprintf(stderr, "dabblix: wrote %s\n", png);
    } else {
      std::fprintf(stderr, "dabblix: could not write %s\n", png);
      png_failed = true;
    }
  };

  env.before_idle_pass = [&](long pass) {
    if (!input || !headless_window) return;
    if (pass > 1) pass_clock.Advance(static_cast<std::uint32_t>(pass_ms));
    for (const plat::WinMessage& m : input->Due(pass)) headless_window->PushInput(m);
  };

  int code = 1;
  {
    CMainApp app(env);
    if (app.InitInstance())
      code = app.Run(max_passes);
    else if (argc < 2)
      std::fprintf(stderr, "usage: dabblix path/to/book.ini\n");
  }
  plat::SetMessageBoxes(nullptr);
  if (png_failed && code == 0) code = 1;
  return code;
}
