// Link files from outside: the input is the text of a link file on a
// scratch drive (its target may name itself, other links or bad paths).
// Parsing and resolving it must end within the link limit and give a known
// status.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include <stdlib.h>

#include "engine/foundation/diag.h"
#include "engine/foundation/hostfs.h"
#include "engine/foundation/xfstat.h"
#include "testkit/engine_run.h"

namespace {

std::filesystem::path g_root;

void SetUpDrive() {
  g_root = testkit::MapScratchDrive("kf-fuzz");
  std::filesystem::create_directories(g_root / "D");
  std::ofstream(g_root / "D" / "T.TXT") << "target";
  std::ofstream(g_root / "D" / "SELF") << "@@SELF";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool kReady = [] {
    SetUpDrive();
    Diag_setFatalHandler([](const char*) { __builtin_trap(); });
    return true;
  }();
  (void)kReady;
  const char* text = reinterpret_cast<const char*>(data);
  XfLink link = XfLink::parse(text, size);
  if (link.kind != 0 && (link.kind < 2 || link.kind > 4 || link.target.empty() || link.target.size() >= 1024))
    __builtin_trap();
  {
    std::ofstream f(g_root / "D" / "L", std::ios::binary | std::ios::trunc);
    f.write(text, std::streamsize(size));
  }
  XfStat st("C:\\D\\L");
  if (st.status() < 0 || st.status() > 9 || st.linkDepth() != 0) __builtin_trap();
  return 0;
}
