// Memory size lists from the engine settings file: any text either reads as
// up to five numbers or ends in the syntax error, never anything else. The
// text goes through a real settings file on a drive of the fuzzer's own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include <stdlib.h>

#include "engine/foundation/diag.h"
#include "engine/foundation/hostfs.h"
#include "engine/foundation/memconfig.h"
#include "engine/foundation/settings.h"
#include "platform/profile.h"
#include "testkit/engine_run.h"

namespace {

struct Fatal {
  std::string text;
};
std::filesystem::path g_ini;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool kReady = [] {
    const std::filesystem::path windows = testkit::MapScratchDrive("kf-fuzz") / "WINDOWS";
    std::filesystem::create_directories(windows);
    g_ini = windows / "QX.INI";
    Diag_setFatalHandler([](const char* text) { throw Fatal{text}; });
    return true;
  }();
  (void)kReady;
  std::string value(reinterpret_cast<const char*>(data), size);
  value = value.c_str();  // a settings value ends at its first NUL and its line
  value = value.substr(0, value.find_first_of("\r\n"));
  plat::WriteFileAtomically(g_ini, "[Main]\nMEM_POOL_LIST=" + value + "\n");
  std::int32_t values[6] = {0, 0, 0, 0, 0, 0x5A5A5A5A};
  try {
    const int n = Memory_readSizeList(values, 5, "MEM_POOL_LIST");
    if (n < 0 || n > 5 || values[5] != 0x5A5A5A5A) __builtin_trap();
    for (int i = 0; i < n; ++i)
      if (values[i] < 0) __builtin_trap();
  } catch (const Fatal& f) {
    if (f.text != "Syntax error in MEM_POOL_LIST in ini file") __builtin_trap();
  }
  return 0;
}
