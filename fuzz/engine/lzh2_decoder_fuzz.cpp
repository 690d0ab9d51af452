// Compressed pictures and movies read through the decoder object from a
// stream: every file must end in a known status, and no decode may read or
// write outside its buffers or its target picture.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "engine/display/lzh2_decoder.h"
#include "engine/display/rectlist.h"
#include "fuzz/engine/lzh2_fuzz_support.h"

using lzh2fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte chooses the palette base.
  const int base = data[0];
  if (lzh2fuzz::TooLarge(data + 1, size - 1)) return 0;
  std::istringstream in(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  RefPtr<LzH2Decoder> d = new LzH2Decoder(&in, kLzH2ModePicture, base, true);
  Check(d->status());
  if (d->status() != kLzH2Ok) return 0;
  const LzH2Header& h = d->header();
  bool changed = false;
  RectList rects;
  if (h.still()) {
    Check(d->decodePicture());
  } else if (h.movie()) {
    for (int i = 0; i < 16; ++i) {
      // Move the colours half-way through, as a frame source may.
      if (i == 4) Check(d->attachTarget(d->target(), {0, 0}, base + 7));
      // One frame skipped: bands followed, nothing drawn.
      d->setSkipping(i == 6);
      const std::int16_t st = d->nextFrame(changed, &rects);
      Check(st);
      if (st != kLzH2Ok) break;
    }
    Check(d->rewind());
    Check(d->decodeFirst());
  } else {
    for (std::int32_t n = 0; n < 4; ++n) {
      const std::int16_t st = d->seekIndexed(n);
      Check(st);
      if (st != kLzH2Ok) break;
      Check(d->decodePicture());
      for (int k = 0; k < 6; ++k) d->neighbour(k);
    }
  }
  return 0;
}
