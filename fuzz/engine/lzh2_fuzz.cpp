// Still pictures and movies in the compressed picture format from outside:
// every file must end in a known status without reading or writing past its
// buffers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/display/lzh2.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte chooses the palette base; an exactly sized copy of the
  // rest, so that a read past the file is caught.
  const int base = data[0];
  const std::vector<std::uint8_t> file(data + 1, data + size);
  LzH2Still still;
  const std::int16_t st = LzH2_decodeStill(file.data(), file.size(), base, still);
  switch (st) {
    case kLzH2Ok:
      if (still.pixels.size() != static_cast<std::size_t>(still.stride) * 2 * still.header.rowPairs())
        std::abort();
      break;
    case kLzH2NoMemory:
    case kLzH2BadFile:
    case kLzH2Unsupported:
    case kLzH2NotAllowed:
    case kLzH2End:
      break;
    default:
      std::abort();
  }
  LzH2Movie movie;
  if (movie.open(file.data(), file.size(), base) != kLzH2Ok) return 0;
  std::vector<PictRect> rects;
  bool changed = false;
  for (int i = 0; i < 16 && movie.nextFrame(changed, &rects) == kLzH2Ok; ++i) {
  }
  movie.rewind();
  for (std::int32_t n = 0; n < 4; ++n) {
    if (movie.seekIndexed(n) != kLzH2Ok) break;
    movie.decodeFrame(changed, &rects);
    for (int k = 0; k < 6; ++k) movie.neighbour(k);
  }
  return 0;
}
