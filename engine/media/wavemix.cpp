#include "engine/media/wavemix.h"

#include <algorithm>

#include "engine/foundation/diag.h"

namespace {

// One stage of scaling: a right shift, then a factor of 1, 1.25, 1.5 or 1.75
// by shifts and adds. A shift of 16 or more is silence; factor 1 leaves the
// value as it is (negative values are not nudged down).
struct Stage {
  int shift = 0;
  int q = 0;
  bool silent = false;

  int apply(int x) const {
    if (silent) return 0;
    x >>= shift;
    static constexpr int kS1[] = {0, 2, 1, 1};
    static constexpr int kS2[] = {0, 17, 17, 1};
    if (q == 0) return x;
    const int t = x >> kS1[q];
    return x + t + (t >> kS2[q]);
  }
};

// The stage for a level: c = bits x v + 24 gives the shift top - c / 100 and
// the factor (c mod 100) / 25. The volume stage shifts from 16 bits for both
// outputs (16-bit samples become 8-bit ones); the pan stage from the output's.
Stage MakeStage(int bits, int top, int level) {
  Stage s;
  const int c = bits * level + 24;
  s.shift = top - c / 100;
  s.q = (c % 100) / 25;
  s.silent = level <= 0;
  return s;
}

template <typename Sink>
void Mix(const std::int16_t* samples, int count, bool stereo, int volume, int pan, int bits,
         const char* module, Sink sink) {
  DIAG_ASSERT(!stereo || count % 2 == 0, module);
  volume = std::clamp(volume, 0, 100);
  pan = std::clamp(pan, -100, 100);
  const Stage main = MakeStage(bits, 16, volume);
  const bool panned = stereo && pan != 0;
  // The panned channel's level falls from 100 to 0 as |pan| rises.
  const Stage second = MakeStage(bits, bits, 100 - (pan < 0 ? -pan : pan));
  const int pannedChannel = pan > 0 ? 0 : 1;
  for (int i = 0; i < count; ++i) {
    int y = main.apply(samples[i]);
    if (panned && (i & 1) == pannedChannel) y = second.apply(y);
    sink(i, y);
  }
}

}  // namespace

void WaveMix_add16(std::int16_t* ring, const std::int16_t* samples, int count, bool stereo, int volume,
                   int pan) {
  Mix(samples, count, stereo, volume, pan, 16, "wsndadd",
      [ring](int i, int y) { ring[i] = static_cast<std::int16_t>(std::clamp(ring[i] + y, -32768, 32767)); });
}

void WaveMix_add8(std::uint8_t* ring, const std::int16_t* samples, int count, bool stereo, int volume,
                  int pan) {
  Mix(samples, count, stereo, volume, pan, 8, "wsndad2",
      [ring](int i, int y) { ring[i] = static_cast<std::uint8_t>(std::clamp(ring[i] + y, 0, 255)); });
}
