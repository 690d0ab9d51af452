// Whole data libraries run as a product: the input is the start library of
// a small book that names the player, the script plug-in (with a budget of
// instructions), the sprite engine, the image operations and the vector
// renderer. The main program starts the book headless; the pointer moves
// and clicks, keys go down and up, and forty passes run on a clock that
// moves 20 ms a pass, so that the library's event tables, scripts,
// animations, buttons and resource loads run into each other as they would
// in a product, cycles between them included.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <dlfcn.h>

#include "mainprog/main_app.h"
#include "platform/clock.h"
#include "platform/dynlib.h"
#include "platform/msgbox.h"
#include "platform/window.h"
#include "testkit/trace_capture.h"

namespace {

namespace fs = std::filesystem;

// A scratch folder for the whole fuzz run, with the book in it; the per-user
// files go there too.
fs::path Prepare() {
  char pattern[] = "/tmp/fuzz_demo_run.XXXXXX";
  const char* made = mkdtemp(pattern);
  const fs::path dir = made ? fs::path(made) : fs::temp_directory_path() / "fuzz_demo_run";
  std::error_code ec;
  fs::create_directories(dir / "product", ec);
  fs::create_directories(dir / "data", ec);
  setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  // libFuzzer keeps the coverage counters of every library it saw: none may
  // be unmapped between inputs, so each stays loaded for the whole run (the
  // player binds and frees them per input as usual).
  for (const char* name : {"orvax.so", "scriptbudget.so", "tessel.so", "glimmet.so", "ferrowen.so"})
    dlopen((plat::ProgramDirectory() / name).c_str(), RTLD_NOW | RTLD_NODELETE);
  std::ofstream(dir / "product" / "book.ini", std::ios::binary)
      << "[DLLs]\r\n0=orvax.dll\r\n1=scriptbudget.dll\r\n2=tessel.dll\r\n3=glimmet.dll\r\n4=ferrowen.dll\r\n"
         "[Libs]\r\n1=START.LIB\r\n"
         "[Common]\r\nWidth=64\r\nHeight=48\r\nFPS=50\r\nStartUp=1\r\nSaveDir=C:\\Saves\r\n";
  return dir;
}

plat::WinMessage InputFor(long pass) {
  switch (pass % 8) {
    case 1:
      return {plat::WM_MOUSEMOVE, 0, plat::MakePointParam(static_cast<int>(pass % 64), 20)};
    case 2:
      return {plat::WM_LBUTTONDOWN, plat::MK_LBUTTON, plat::MakePointParam(30, 30)};
    case 3:
      return {plat::WM_LBUTTONUP, 0, plat::MakePointParam(30, 30)};
    case 5:
      return {plat::WM_KEYDOWN, static_cast<std::uintptr_t>('A' + pass % 26), plat::MakeKeyParam(0)};
    case 6:
      return {plat::WM_KEYUP, static_cast<std::uintptr_t>('A' + pass % 26),
              plat::MakeKeyParam(plat::KF_REPEAT | plat::KF_UP)};
    default:
      return {};
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  testkit::SilenceReportedProblems();  // damaged inputs would each say theirs
  static const fs::path kDir = Prepare();
  {
    std::ofstream lib(kDir / "product" / "START.LIB", std::ios::binary | std::ios::trunc);
    lib.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  plat::HeadlessMessageBoxes boxes;
  plat::SetMessageBoxes(&boxes);
  plat::FakeClock clock(1000);
  plat::ScopedClock scoped_clock(clock);
  plat::DriveMap drives = plat::DriveMap::Defaults("crayvonne");

  plat::HeadlessWindow* window = nullptr;
  AppEnvironment env;
  env.program_path = plat::ProgramDirectory() / "dabblix";
  env.command_line = (kDir / "product" / "book.ini").string();
  env.drives = &drives;
  env.lock_folder = kDir / "run";
  env.activate_on_start = true;
  env.wait_for_due_work = false;
  env.free_memory = [] { return std::uint64_t{1} << 40; };
  env.free_disk = [](const fs::path&) { return std::optional<std::uint64_t>(std::uint64_t{1} << 40); };
  env.make_window = [&window](int width, int height) -> std::unique_ptr<plat::Window> {
    auto w = std::make_unique<plat::HeadlessWindow>();
    w->SetModes({{width, height, 32}, {width, height, 16}});
    w->SetDesktop(width, height);
    window = w.get();
    return w;
  };
  env.before_idle_pass = [&window, &clock](long pass) {
    clock.Advance(20);
    const plat::WinMessage m = InputFor(pass);
    if (window && m.message != 0) window->PushInput(m);
  };
  {
    CMainApp app(env);
    if (app.InitInstance()) app.Run(40);
  }
  plat::SetCurrentDriveMap(nullptr);
  plat::SetMessageBoxes(nullptr);
  return 0;
}
