// The engine settings file and its options from outside: a command line, a
// settings file and a path with tokens, separated by NUL bytes. Reading keys
// and expanding the path's tokens must end, stay within their bounds and
// never fail in any other way.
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
#include "engine/foundation/settings.h"
#include "platform/profile.h"
#include "testkit/engine_run.h"

namespace {

std::filesystem::path g_windows;

std::string Next(const std::uint8_t*& p, const std::uint8_t* end) {
  const std::uint8_t* nul =
      static_cast<const std::uint8_t*>(std::memchr(p, 0, static_cast<std::size_t>(end - p)));
  const std::uint8_t* stop = nul ? nul : end;
  std::string s(reinterpret_cast<const char*>(p), static_cast<std::size_t>(stop - p));
  p = nul ? nul + 1 : end;
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool kReady = [] {
    g_windows = testkit::MapScratchDrive("kf-fuzz") / "WINDOWS";
    std::filesystem::create_directories(g_windows);
    Diag_setFatalHandler([](const char*) { __builtin_trap(); });
    return true;
  }();
  (void)kReady;
  const std::uint8_t* p = data;
  const std::uint8_t* end = data + size;
  const std::string command_line = Next(p, end);
  const std::string ini = Next(p, end);
  const std::string path = Next(p, end);

  IniSect_resetForTesting();
  IniSect_setCommandLine(command_line.c_str());
  const std::size_t file_length = std::strlen(IniSect_fileName());
  const std::size_t section_length = std::strlen(IniSect_sectionName());
  if (file_length == 0 || file_length > kIniFileNameMax || section_length == 0 ||
      section_length > kIniSectionNameMax)
    __builtin_trap();
  // whatever file the options chose, the text is the engine settings file
  plat::WriteFileAtomically(g_windows / "QX.INI", ini);
  if (std::strchr(IniSect_fileName(), '\\') == nullptr && std::strchr(IniSect_fileName(), '/') == nullptr &&
      std::strchr(IniSect_fileName(), ':') == nullptr && std::strlen(IniSect_fileName()) > 0) {
    plat::WriteFileAtomically(g_windows / IniSect_fileName(), ini);
  }
  for (const char* key : {"MEM_POOL", "ShowErrorMessages", "A", ""}) {
    if (std::strlen(IniSect_read(key)) >= kIniValueBuffer) __builtin_trap();
  }
  std::string out;
  if (IniSect_expandTokens(path, &out) && out.size() > 1024 && out.size() > path.size()) __builtin_trap();
  return 0;
}
