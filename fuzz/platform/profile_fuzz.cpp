// Settings files come from the product's disc and the user's folders.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/profile.h"

// Reads every listed key of the parsed input, then edits the file and parses its own text again;
// no result is compared, so only a crash or sanitizer report shows a failure.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto f = plat::ProfileFile::Parse(text);
  for (const auto& s : f.Sections()) {
    for (const auto& k : f.Keys(s)) (void)f.Get(s, k);
  }
  (void)plat::ParseProfileInt(text);
  f.Set("Common", "FPS", "15");
  f.RemoveKey("DLLs", "0");
  f.RemoveSection("Libs");
  auto again = plat::ProfileFile::Parse(f.Text());
  (void)again.Get("Common", "FPS");
  return 0;
}
