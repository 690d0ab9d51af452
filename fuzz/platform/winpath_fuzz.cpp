// Paths come from settings files, scripts and the command line.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/winpath.h"

// Parses and resolves the input against one drive map, built on the first call and kept for later
// ones.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static plat::DriveMap map = [] {
    plat::DriveMap m;
    m.Map('C', "/nonexistent-kf-root/c");
    m.SetCurrent("C:\\GAME\\DATA");
    return m;
  }();
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto p = map.Parse(text)) {
    (void)p->ToString();
    // An accepted path must hold no empty, "." or ".." part; one that does traps.
    for (const auto& part : p->parts) {
      if (part.empty() || part == "." || part == "..") __builtin_trap();
    }
  }
  (void)map.Resolve(text);
  return 0;
}
