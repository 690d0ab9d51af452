// Name files from outside: the input is the whole name file. Every id is
// asked for its text and every text for its id. A bad file must end through
// the fatal path with its error, never crash or read outside the file; the
// fatal path is turned into an exception here so that the fuzzer goes on.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/foundation/diag.h"
#include "engine/foundation/errors.h"
#include "engine/foundation/hostfs.h"
#include "engine/foundation/logs.h"
#include "engine/foundation/logwindow.h"
#include "engine/foundation/memcache.h"
#include "engine/foundation/mempool.h"
#include "engine/foundation/settings.h"
#include "engine/foundation/xfpath.h"
#include "engine/runtime/names.h"
#include "engine/runtime/progfiles.h"
#include "platform/msgbox.h"
#include "testkit/program_writer.h"
#include "testkit/scratch.h"

namespace {

struct Ended {};

std::filesystem::path g_game;
plat::HeadlessMessageBoxes g_boxes;

void SetUpDrive() {
  std::string root = testkit::ProcessScratchDir("kf-fuzz-names");
  g_game = std::filesystem::path(root) / "GAME";
  std::filesystem::create_directories(g_game);
  std::filesystem::create_directories(std::filesystem::path(root) / "WINDOWS");
  plat::DriveMap map;
  map.Map('C', root);
  map.SetCurrent("C:\\");
  Engine_setDriveMap(map);
  // the name file is read after a startup file of the same program
  testkit::ProgramWriter program;
  const std::string startup = program.StartupFile();
  std::ofstream f(g_game / "START.inf", std::ios::binary | std::ios::trunc);
  f.write(startup.data(), std::streamsize(startup.size()));
}

void Exercise() {
  // the first look-up reads the file
  std::string texts;
  for (std::int32_t id = 0; id >= -40000; --id) {
    const char* text = nullptr;
    try {
      text = Names_NameOfId(std::int16_t(id));
    } catch (const Ended&) {
      // past the last name (or a file that never read)
      if (!Names_loaded()) throw;
      break;
    }
    if (Names_IdOfName(text) > 0) __builtin_trap();
    texts += text;
  }
  Names_IdOfName(texts.c_str());
  Names_IdOfName("");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool kReady = [] {
    SetUpDrive();
    Diag_setFatalHandler([](const char*) { throw Ended{}; });
    plat::SetMessageBoxes(&g_boxes);
    return true;
  }();
  (void)kReady;
  {
    std::ofstream f(g_game / "START.dna", std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }
  IniSect_resetForTesting();
  Log_resetForTesting();
  DefaultHeadlessLogWindow().clear();
  Diag_resetForTesting();
  Engine_clearCurrentMessage();
  MemPool::resetForTesting(1 << 20);
  MemCache::resetForTesting(1 << 20);
  Xf_resetForTesting();
  ProgramFiles_resetForTesting();
  Names_resetForTesting();
  Startup_setProgram("C:\\GAME", "START.ZUL", "C:\\GAME\\START.ZUL");
  Xf_setHomeDirectory("C:\\GAME", nullptr);
  try {
    Exercise();
  } catch (const Ended&) {
  }
  ProgramFiles_resetForTesting(false);
  g_boxes.Clear();
  return 0;
}
