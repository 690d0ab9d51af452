// Movies from outside played through a frame source: frames in order with
// loops, seeks, neighbours, skips and saved positions. Every operation must
// end in a known status, and nothing may be read or written outside the
// buffers or the picture the frames go to.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "engine/display/framesource.h"
#include "engine/display/rectlist.h"
#include "fuzz/engine/lzh2_fuzz_support.h"

using lzh2fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The first byte picks the palette base, the second the calls made.
  const int base = data[0];
  const std::uint8_t script = data[1];
  if (lzh2fuzz::TooLarge(data + 2, size - 2)) return 0;
  std::istringstream in(std::string(reinterpret_cast<const char*>(data + 2), size - 2));
  RefPtr<FrameSource> s = new FrameSource(&in);
  Check(s->status());
  const PictPoint size2 = s->frameSize();
  // A picture a little larger than the frames, so that offsets are tried.
  RefPtr<Pict> target = new Pict(size2.x + 8, size2.y + 4);
  const PictPoint offset{script & 7, (script >> 3) & 3};
  FrameSourceState state;
  RectList rects;
  for (int i = 0; i < 12; ++i) {
    switch ((script >> (i % 6)) & 3) {
      case 0:
        Check(s->nextFrame(target.get(), offset, base, &rects));
        break;
      case 1:
        Check(s->skipFrame());
        s->skipPendingFrame();
        break;
      case 2:
        Check(s->seekFrame(i % 3, target.get(), offset, base));
        Check(s->neighbourFrame(i % 6, target.get(), offset, base));
        break;
      default:
        if (state.empty()) {
          s->saveState(state);
        } else {
          s->restoreState(state);
        }
        break;
    }
  }
  s->currentFrame();
  s->frameCount();
  s->timeBase();
  s->axes();
  s->frameGroup();
  return 0;
}
