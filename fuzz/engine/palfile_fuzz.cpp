// Palette files from outside: the input is the text of a ".pal" file, read
// as the first palette and as the reduced one. A read must end in a known
// result, a palette that reads must hold 1 to 256 colours on the 6-bit grid,
// and writing it out must read back to the same colours.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/display/palette.h"

namespace {

void Check(const std::uint8_t* data, std::size_t size, bool reduced) {
  QuadPalette q;
  const int result = Palette_readText(q, reinterpret_cast<const char*>(data), size, reduced);
  switch (result) {
    case kPaletteDone:
    case kPaletteBadFile:
    case kPaletteNoReduced:
      break;
    default:
      std::abort();
  }
  if (q.count() < 0 || q.count() > 256) std::abort();
  if (result != kPaletteDone) return;
  if (q.count() < 1) std::abort();
  for (std::int32_t i = 0; i < q.count(); ++i) {
    const std::uint8_t* e = q.entries() + 4 * i;
    if ((e[0] | e[1] | e[2]) & 3 || e[3] != 0) std::abort();
  }
  // The same colours through the converters and back.
  VgaPalette vga(q);
  QuadPalette back(vga);
  if (back.count() != q.count() ||
      std::memcmp(back.entries(), q.entries(), static_cast<std::size_t>(q.count()) * 4) != 0)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Check(data, size, false);
  Check(data, size, true);
  return 0;
}
