// Bale archives from outside: the input is a whole bale file. Every block
// reachable from the root is read in memory, and a few paths are resolved
// through the file on a scratch drive. A corrupt bale must give status 8 or
// a plain lookup failure, never a crash or an assertion.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <system_error>

#include <stdlib.h>

#include "engine/foundation/balein.h"
#include "engine/foundation/diag.h"
#include "engine/foundation/hostfs.h"
#include "engine/foundation/xfstat.h"
#include "testkit/engine_run.h"

namespace {

std::filesystem::path g_root;

void Walk(const BaleReader& reader, std::uint64_t size, std::uint64_t offset, std::set<std::uint64_t>& seen) {
  if (seen.size() > 64 || !seen.insert(offset).second) return;
  BaleDir dir;
  if (dir.read(reader, size, offset) != 0) return;
  if (dir.blockSize() > size + 8 * std::uint64_t(dir.count()) + 8) __builtin_trap();
  while (dir.next()) {
    if (dir.name() == nullptr) __builtin_trap();
    if (dir.isDirectory() && dir.offset() != kBaleParentOutside) Walk(reader, size, dir.offset(), seen);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool kReady = [] {
    g_root = testkit::MapScratchDrive("kf-fuzz");
    Diag_setFatalHandler([](const char*) { __builtin_trap(); });
    return true;
  }();
  (void)kReady;
  BaleReader reader = [&](std::uint64_t off, void* dst, std::size_t n) -> std::size_t {
    if (off >= size) return 0;
    std::size_t k = std::min<std::size_t>(n, size - std::size_t(off));
    std::memcpy(dst, data + off, k);
    return k;
  };
  std::set<std::uint64_t> seen;
  Walk(reader, size, 0, seen);

  {
    std::ofstream f(g_root / "F.BAL", std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    // Every input is tried as a bale.
    const char trailer[4] = {0x00, 0x01, 0x1E, char(0xBA)};
    f.write(trailer, 4);
  }
  for (const char* path : {"C:\\F.BAL\\A", "C:\\F.BAL\\..", "C:\\F.BAL\\D\\..\\A", "C:\\F.BAL\\D\\E\\F"}) {
    XfStat st(path);
    if (st.status() < 0 || st.status() > 9) __builtin_trap();
    if (st.status() == 0 && !st.isDirectory() && st.isInBale() &&
        std::uint64_t(st.offset() + st.size()) > size + 4)
      __builtin_trap();
  }
  return 0;
}
