// Swap files and cached files from outside. The first byte chooses what
// waits where the swap file "~~qx.swp" goes (a stale file of the input's
// bytes, or a link to such a file elsewhere); the rest is a bale on a disc
// drive whose small members the hard-disk cache copies. Whatever the input,
// the cache must make a fresh swap file, never write through the link, and
// hand readers exactly the bytes that the bale file holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/foundation/balein.h"
#include "engine/foundation/diag.h"
#include "engine/foundation/hostfs.h"
#include "engine/foundation/xfcache.h"
#include "engine/foundation/xfstat.h"
#include "engine/foundation/xfstream.h"
#include "engine/foundation/xftemp.h"
#include "testkit/scratch.h"

namespace {

std::filesystem::path g_root;

void SetUpDrives() {
  std::string root = testkit::ProcessScratchDir("kf-fuzz");
  std::atexit([] {
    XfCache::resetForTesting();
    Xf_resetTempForTesting();
  });
  g_root = root;
  std::filesystem::create_directories(g_root / "WINDOWS");
  std::filesystem::create_directories(g_root / "disc");
  plat::DriveMap map;
  map.Map('C', g_root);
  map.Map('D', g_root / "disc");
  map.MarkDisc('D');
  map.SetCurrent("C:\\");
  Engine_setDriveMap(map);
}

void WriteFile(const std::filesystem::path& p, const std::uint8_t* data, std::size_t n) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data), std::streamsize(n));
}

std::string ReadAll(std::istream& in) {
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every member of the root folder that resolves is read through the cache
// and compared with the bale's own bytes.
void CheckMembers(const std::string& bale) {
  int fd = ::open((g_root / "disc" / "F.BAL").c_str(), O_RDONLY);
  if (fd < 0) return;
  BaleDir dir;
  const bool ok = dir.readFd(fd, 0) == 0;
  ::close(fd);
  if (!ok) return;
  int checked = 0;
  while (dir.next() && checked < 16) {
    const std::string name = dir.name();
    if (name.empty() || name.find_first_of("\\/:") != std::string::npos || name[0] == '.') continue;
    const std::string path = "D:\\F.BAL\\" + name;
    XfStat st(path.c_str());
    if (st.status() != kXfResolved || st.isDirectory() || !st.isInBale()) continue;
    ++checked;
    if (st.offset() < 0 || st.size() < 0 ||
        std::uint64_t(st.offset()) + std::uint64_t(st.size()) > bale.size())
      __builtin_trap();
    XfIStream s(path.c_str(), xfmode::kBinary);
    if (!s) continue;
    if (ReadAll(s) != bale.substr(std::size_t(st.offset()), std::size_t(st.size()))) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool kReady = [] {
    SetUpDrives();
    Diag_setFatalHandler([](const char*) { __builtin_trap(); });
    return true;
  }();
  (void)kReady;
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  ++data;
  --size;

  XfCache::resetForTesting();
  const std::filesystem::path temp = Xf_tempHostDirectory();
  const std::filesystem::path swap = temp / "~~qx.swp";
  const std::filesystem::path victim = g_root / "VICTIM";
  std::error_code ec;
  std::filesystem::remove(swap, ec);
  WriteFile(victim, data, size);
  if (mode & 1)
    std::filesystem::create_symlink(victim, swap, ec);
  else
    WriteFile(swap, data, size);

  // The bale, with its trailer, so that every input is tried as one.
  std::string bale(reinterpret_cast<const char*>(data), size);
  bale.append("\x00\x01\x1e\xba", 4);
  WriteFile(g_root / "disc" / "F.BAL", reinterpret_cast<const std::uint8_t*>(bale.data()), bale.size());
  WriteFile(g_root / "disc" / "A.TXT", reinterpret_cast<const std::uint8_t*>("plain"), 5);

  XfCache& cache = XfCache::instance();
  if (mode & 2) cache.setLargestCachedSize(1 << 20);
  {
    XfIStream s("D:\\A.TXT", xfmode::kBinary);
    if (ReadAll(s) != "plain") __builtin_trap();
  }
  Preload_path("D:\\F.BAL", (mode & 4) != 0);
  CheckMembers(bale);

  struct stat st;
  if (::lstat(swap.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || std::int64_t(st.st_size) != cache.swapSize())
    __builtin_trap();
  std::ifstream v(victim, std::ios::binary);
  std::string kept((std::istreambuf_iterator<char>(v)), std::istreambuf_iterator<char>());
  if (kept != std::string(reinterpret_cast<const char*>(data), size)) __builtin_trap();
  if (cache.purge() != true) __builtin_trap();
  return 0;
}
