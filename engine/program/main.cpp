// kestrun: runs a compiled script program. The command line is the
// engine's own ("kestrun [program] [-home folder] ..."); a program named by
// a host path ("kestrun /games/fish/START.ZUL") is run from its folder,
// which becomes drive P:.
//
// Headless runs (no desktop needed): KESTRUN_HEADLESS=1 keeps the window in
// memory. KESTRUN_FRAMES=n ends the run after n frames (default 600
// headless). KESTRUN_PNG=file writes the last frame drawn as a PNG picture
// when the run ends; KESTRUN_PNG_AT=a,b,... writes frames a, b, ... as well,
// beside it ("file-a.png"). KESTRUN_INPUT=file feeds the window the timed
// pointer and key events of that file, counted in frames from 1
// (platform/input_script.h); such a run keeps its own clock,
// KESTRUN_FRAME_MS=n milliseconds (default 16) ahead each frame, so that the
// same input meets the same frames (KESTRUN_FRAME_MS alone does that too),
// and its sound is played out by that clock, not by a device.
//
// KESTRUN_NEED_DISPLAY=1: a run that has no use without its window (the
// demo's) ends with exit code 2 when the display cannot be opened, instead of
// running the program without one.
//
// For measuring start-up: KESTRUN_FIRST_FRAME_FD=n (an inherited descriptor,
// such as a pipe's end) gets one line, the monotonic clock in nanoseconds
// (CLOCK_MONOTONIC) when the first frame's drawing step is done, headless or
// in a window. Off unless set; nothing the program can see changes.
// SIGTERM, SIGINT and SIGHUP end the run as a closed window does: the
// program's quit handler runs (not waited for long), and the run ends with
// its logs and pictures written.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include "engine/display/events.h"
#include "engine/display/palette_value.h"
#include "engine/display/vgawin.h"
#include "engine/display/vgawin_desktop.h"
#include "engine/foundation/diag.h"
#include "engine/foundation/hostfs.h"
#include "engine/media/movies.h"
#include "engine/media/sound.h"
#include "engine/runtime/mainloop.h"
#include "engine/runtime/psfunc.h"
#include "engine/runtime/sysobject.h"
#include "engine/scene/scene.h"
#include "platform/clock.h"
#include "platform/input_script.h"
#include "platform/program_info.h"
#include "platform/sdl_window.h"
#include "platform/sound_output.h"
#include "platform/termination.h"
#include "platform/winpath.h"

namespace {

// ---- the first frame's time stamp (KESTRUN_FIRST_FRAME_FD) ------------------

int g_firstFrameFd = -1;
void (*g_markedDraw)() = nullptr;

// The drawing step of the first frame: after it, the stamp is written and
// the step that was wrapped takes its place again.
void MarkFirstFrame() {
  if (g_markedDraw) g_markedDraw();
  MainLoop_hooks().drawDisplay = g_markedDraw;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  char line[32];
  const int n = std::snprintf(line, sizeof line, "%lld\n",
                              static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
  if (n > 0) {
    [[maybe_unused]] const ssize_t written = write(g_firstFrameFd, line, static_cast<std::size_t>(n));
  }
  close(g_firstFrameFd);
  g_firstFrameFd = -1;
}

// Takes the descriptor from the environment, at start-up: only one that is
// open already (inherited), so that it can never be one the program opens
// later. Children do not inherit it.
void TakeFirstFrameFd() {
  const char* v = std::getenv("KESTRUN_FIRST_FRAME_FD");
  if (!v || !*v) return;
  char* end = nullptr;
  const long fd = std::strtol(v, &end, 10);
  if (*end != '\0' || fd < 0 || fd > 1000000) return;
  const int flags = fcntl(static_cast<int>(fd), F_GETFD);
  if (flags < 0) return;
  fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
  g_firstFrameFd = static_cast<int>(fd);
}

// Wraps the drawing step once the window is set up (no window: no frame).
void WatchFirstFrame() {
  MainLoopHooks& loop = MainLoop_hooks();
  if (g_firstFrameFd < 0 || !loop.drawDisplay) return;
  g_markedDraw = loop.drawDisplay;
  loop.drawDisplay = &MarkFirstFrame;
}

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
// Without one the program runs without a display, unless the run needs it
// (KESTRUN_NEED_DISPLAY=1): false then, the reason printed.
bool OpenDisplayWindow(bool needed) {
  // What needs the window later says why there is none and how to run anyway.
  const auto absent = [](const std::string& why) {
    VgaWin_SetAbsentReason("no display could be opened (" + why +
                           "); KESTRUN_HEADLESS=1 runs the program with an in-memory window");
  };
  if (!DesktopPresent()) {
    if (needed) std::fprintf(stderr, "kestrun: no display (neither DISPLAY nor WAYLAND_DISPLAY is set)\n");
    absent("neither DISPLAY nor WAYLAND_DISPLAY is set");
    return !needed;
  }
  std::string error;
  static plat::SdlWindow* window = plat::SdlWindow::Create("Zul", &error).release();
  if (!window) {
    std::fprintf(stderr, "kestrun: no display (%s)%s\n", error.c_str(),
                 needed ? "" : "; running without one");
    absent(error);
    return !needed;
  }
  window->SetEngineMessages(true);
  window->SetOwnKeyTranslation(true);  // the keyboard hook turns presses into characters itself
  VgaWin_SetInstance(window);
  Display_registerMainLoopSteps();
  // the file dialogs of pseudo file names are the desktop's own chooser
  Psfunc_setDialog(&Psfunc_desktopDialog);
  return true;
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

bool EnvFlag(const char* name) {
  const char* v = std::getenv(name);
  return v && *v && std::string(v) != "0";
}

// A count from the environment; `def` when unset, -1 when not a count.
long EnvCount(const char* name, long def) {
  const char* v = std::getenv(name);
  if (!v || !*v) return def;
  char* end = nullptr;
  const long n = std::strtol(v, &end, 10);
  return (end && *end == '\0' && n >= 0 && n < 100000000) ? n : -1;
}

// A headless run over the in-memory window: its frame count, pictures,
// scripted input and clock. One per process.
struct HeadlessRun {
  plat::HeadlessWindow window;
  long frames = 600;
  long frame = 0;
  std::string png;
  std::set<long> pngAt;
  std::optional<plat::InputScript> input;
  bool ownClock = false;
  std::uint32_t frameMs = 16;
  plat::FakeClock clock{1000};
  std::vector<std::uint8_t> lastRgb;
  int lastWidth = 0;
  int lastHeight = 0;
  // The surface holds the last frame drawn, not yet copied: the copy is
  // taken at the end, or, once the run is ending, before the surface
  // changes outside a frame (until then another frame comes, and the
  // surface it leaves is the one kept).
  bool held = false;
  bool drawing = false;
  void (*draw)() = nullptr;
  bool closed = false;
};
HeadlessRun* g_headless = nullptr;

// The surface as it stands becomes the last frame's picture.
void KeepFrame(HeadlessRun& h) {
  h.held = false;
  if (!h.window.HasSurface()) return;
  h.lastRgb = h.window.Rgb();
  h.lastWidth = h.window.Layout().width;
  h.lastHeight = h.window.Layout().height;
}

// "file.png" with the frame's number: "file-12.png".
std::string FramePngPath(const std::string& png, long frame) {
  const std::filesystem::path p(png);
  const std::filesystem::path named =
      p.parent_path() / (p.stem().string() + "-" + std::to_string(frame) +
                         (p.has_extension() ? p.extension().string() : ".png"));
  return named.string();
}

void WritePng(const std::string& path, int width, int height, const std::vector<std::uint8_t>& rgb) {
  if (plat::WriteRgbPng(path, width, height, rgb))
    std::fprintf(stderr, "kestrun: wrote %s\n", path.c_str());
  else
    std::fprintf(stderr, "kestrun: could not write %s\n", path.c_str());
}

// The drawing step of a headless frame: the input due at this frame goes
// in first (the frame's events step takes it), the clock moves on a frame,
// and after the drawing the picture is kept; the last frame asks to quit.
void HeadlessDraw() {
  HeadlessRun& h = *g_headless;
  ++h.frame;
  if (h.ownClock && h.frame > 1) h.clock.Advance(h.frameMs);
  if (h.frame == 1) {
    // what a desktop tells a window it has just shown: its size, activation
    // the keyboard's focus and the palette's turn to show
    h.window.PushInput(
        {plat::WM_SIZE, plat::SIZE_RESTORED, plat::MakePointParam(kVgaWinWidth, kVgaWinHeight)});
    h.window.PushInput({plat::WM_ACTIVATE, plat::WA_ACTIVE, 0});
    h.window.PushInput({plat::WM_SETFOCUS, 0, 0});
    h.window.PushInput({plat::WM_QUERYNEWPALETTE, 0, 0});
  }
  if (h.input) {
    for (const plat::WinMessage& m : h.input->Due(h.frame)) {
      if (m.message == plat::WM_KEYDOWN) {
        // a letter or digit key gives its character, as the desktop's text input would
        const auto vk = static_cast<std::uint32_t>(m.w_param);
        std::u16string text;
        if ((vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z'))
          text = std::u16string(1, static_cast<char16_t>(vk >= 'A' ? vk - 'A' + 'a' : vk));
        h.window.PushKeyDown(vk, 0, text);
      } else if (m.message == plat::WM_KEYUP) {
        h.window.PushKeyUp(static_cast<std::uint32_t>(m.w_param));
      } else {
        if (m.message == plat::WM_MOUSEMOVE || m.message == plat::WM_LBUTTONDOWN ||
            m.message == plat::WM_LBUTTONUP || m.message == plat::WM_RBUTTONDOWN ||
            m.message == plat::WM_RBUTTONUP)
          h.window.SetPointer(plat::PointParamX(m.l_param), plat::PointParamY(m.l_param));
        h.window.PushInput(m);
      }
    }
  }
  // what the frame draws replaces the frame before it
  h.drawing = true;
  if (h.draw) h.draw();
  h.drawing = false;
  if (!h.window.HasSurface()) return;
  h.held = !h.png.empty();
  if (h.held && h.pngAt.count(h.frame) != 0) {
    KeepFrame(h);
    WritePng(FramePngPath(h.png, h.frame), h.lastWidth, h.lastHeight, h.lastRgb);
  }
  if (h.frames > 0 && h.frame >= h.frames) System_RequestQuit();
}

// After the run: the last frame as a PNG picture.
void CloseHeadlessWindow() {
  HeadlessRun* h = g_headless;
  if (!h || h->closed) return;
  h->closed = true;
  if (h->held) KeepFrame(*h);
  if (!h->png.empty()) {
    if (h->lastRgb.empty())
      std::fprintf(stderr, "kestrun: no frame was drawn; %s not written\n", h->png.c_str());
    else
      WritePng(h->png, h->lastWidth, h->lastHeight, h->lastRgb);
  }
  plat::SetCurrentClock(nullptr);
}

// Sets up the headless window from the environment; false (with the reason
// printed) when a setting cannot be used.
bool OpenHeadlessWindow() {
  static HeadlessRun run;
  HeadlessRun& h = run;
  h.frames = EnvCount("KESTRUN_FRAMES", 600);
  if (h.frames < 0) {
    std::fprintf(stderr, "kestrun: KESTRUN_FRAMES must be a number of frames\n");
    return false;
  }
  if (const char* png = std::getenv("KESTRUN_PNG")) h.png = png;
  if (const char* at = std::getenv("KESTRUN_PNG_AT"); at && *at) {
    std::string list = at;
    std::size_t start = 0;
    while (start <= list.size()) {
      const std::size_t comma = std::min(list.find(',', start), list.size());
      const std::string item = list.substr(start, comma - start);
      char* end = nullptr;
      const long n = std::strtol(item.c_str(), &end, 10);
      if (item.empty() || *end != '\0' || n < 1) {
        std::fprintf(stderr, "kestrun: KESTRUN_PNG_AT must list frame numbers from 1 (\"10,50\")\n");
        return false;
      }
      h.pngAt.insert(n);
      start = comma + 1;
    }
    if (h.png.empty()) {
      std::fprintf(stderr, "kestrun: KESTRUN_PNG_AT needs KESTRUN_PNG to name the pictures\n");
      return false;
    }
  }
  if (const char* file = std::getenv("KESTRUN_INPUT"); file && *file) {
    std::string error;
    auto events = plat::ReadInputScriptFile(file, &error);
    if (!events) {
      std::fprintf(stderr, "kestrun: cannot use the input file %s: %s\n", file, error.c_str());
      return false;
    }
    h.input.emplace(std::move(*events));
  }
  const long frameMs = EnvCount("KESTRUN_FRAME_MS", 16);
  if (frameMs < 0) {
    std::fprintf(stderr, "kestrun: KESTRUN_FRAME_MS must be a number of milliseconds\n");
    return false;
  }
  h.frameMs = static_cast<std::uint32_t>(frameMs);
  h.ownClock = h.input.has_value() || std::getenv("KESTRUN_FRAME_MS") != nullptr;
  if (h.ownClock) {
    plat::SetCurrentClock(&h.clock);
    // the frames follow each other at once; the clock says how far apart they are
    MainLoop_setFramePeriod(0);
    // and sound plays by that clock too: a device would play by the
    // machine's, and what the frames give it would pile up or end late
    // (never destroyed: exit handlers close the sound after statics are gone)
    static plat::ClockSoundOutput* const sound = new plat::ClockSoundOutput;
    plat::SetSoundOutput(sound);
  }
  h.window.SetModes({{kVgaWinWidth, kVgaWinHeight, 32}});
  h.window.SetDesktop(kVgaWinWidth, kVgaWinHeight);
  h.window.SetRealWaits(!h.ownClock);
  h.window.SetBeforeSurfaceChange([] {
    HeadlessRun& run = *g_headless;
    if (run.held && !run.drawing && System_QuitRequested()) KeepFrame(run);
  });
  g_headless = &h;
  // also when the run ends through the exit path
  std::atexit(&CloseHeadlessWindow);
  h.window.SetOwnKeyTranslation(true);
  VgaWin_SetInstance(&h.window);
  Display_registerMainLoopSteps();
  MainLoopHooks& loop = MainLoop_hooks();
  h.draw = loop.drawDisplay;
  loop.drawDisplay = &HeadlessDraw;
  return true;
}

// What --help says: the usage, what the program runs and where its files go.
std::string HelpText() {
  const std::string drive_c = (plat::XdgDataHome() / "kestrun" / "drive_c").string();
  return "usage: kestrun path/to/START.ZUL [-home folder] [the program's own arguments]\n"
         "Runs a compiled script program: START.ZUL with its START.inf beside it.\n"
         "The program's folder becomes drive P:. -home folder: the folder that the program's relative paths\n"
         "start from (by default the program's folder). The run ends when the program quits or its window\n"
         "is closed: exit code 0, or 39 after a fatal error (the reason is printed and kept in zul.log).\n"
         "Files: drive C: is " +
         drive_c +
         ", with the settings file WINDOWS/QX.INI\n"
         "  and the log zul.log at its top.\n"
         "Without a window: KESTRUN_HEADLESS=1 [KESTRUN_FRAMES=n] [KESTRUN_PNG=last.png "
         "[KESTRUN_PNG_AT=a,b]]\n"
         "  [KESTRUN_INPUT=events.txt] [KESTRUN_FRAME_MS=ms] kestrun path/to/START.ZUL\n"
         "When the display cannot be opened the program runs without a window; with KESTRUN_NEED_DISPLAY=1\n"
         "kestrun ends instead (exit code 2).\n"
         "Options: --help (this text), --version.\n";
}

}  // namespace

int main(int argc, char** argv) {
  TakeFirstFrameFd();
  // before the window's library starts, which would take the signals itself
  plat::InstallTerminationHandler();
  if (const auto code = plat::AnswerInfoOption(argc, argv, "kestrun", HelpText())) return *code;
  if (argc < 2) {
    std::fputs("usage: kestrun path/to/START.ZUL [-home folder] ... (see kestrun --help)\n", stderr);
    return 2;
  }
  Diag_setTerminalPrefix("kestrun: ");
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
  // a fatal error (a script error's end, exit 39) releases what the run
  // holds too, while every module's state still stands; after an internal
  // assertion the objects may be half-way through a change and stay
  Diag_setFatalHandler([](const char* text) {
    if (std::strncmp(text, "Assertion failed", 16) == 0) return;
    try {
      Kestrun_ReleaseAtFatalEnd();
    } catch (...) {
      // a fatal error while releasing: the process ends all the same
    }
  });
  Display_registerNatives();
  Events_registerNatives();
  Scene_registerNatives();
  const bool headless = EnvFlag("KESTRUN_HEADLESS");
  if (headless) {
    if (!OpenHeadlessWindow()) return 2;
  } else if (!OpenDisplayWindow(EnvFlag("KESTRUN_NEED_DISPLAY"))) {
    return 2;
  }
  WatchFirstFrame();
  Media_registerNatives();
  Movies_registerNatives();
  const int code = Kestrun_WinMain(line.c_str());
  CloseHeadlessWindow();
  Kestrun_ReleaseAtExit();
  return code;
}
