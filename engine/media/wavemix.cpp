#include "engine/media/wavemix.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The same stage without branches, for the loop over a sound every sample
// of which takes the one stage: the factor's two shifts and a mask that is
// 0 for factor 1. The compiler turns the loop into vector code.
struct UniformStage {
  int shift = 0;
  int s1 = 0;
  int s2 = 0;
  int mask = 0;

  explicit UniformStage(const Stage& s) : shift(s.shift) {
    static constexpr int kS1[] = {0, 2, 1, 1};
    static constexpr int kS2[] = {0, 17, 17, 1};
    s1 = kS1[s.q];
    s2 = kS2[s.q];
    mask = s.q == 0 ? 0 : -1;
  }
  int apply(int x) const {
    x >>= shift;
    const int t = x >> s1;
    return x + ((t + (t >> s2)) & mask);
  }
};

template <typename Sink>
void MixPlain(const std::int16_t* samples, int count, bool stereo, int volume, int pan, int bits,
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

// 16-bit samples onto a 16-bit ring, eight at a time, as far as whole
// groups of eight go; answers how many were done. Every step stays inside 16
// bits: a factor above 1 comes only with a shift of at least 1 (c >= 1600
// means volume 99 or 100, whose factor is 1), so the scaled value is at most
// 1.75 x 16384, and a saturating add is the clamped sum.
int Add16Groups(std::int16_t* ring, const std::int16_t* samples, int count, const UniformStage& stage) {
  int i = 0;
#if defined(__SSE2__)
  const __m128i shift = _mm_cvtsi32_si128(stage.shift);
  const __m128i s1 = _mm_cvtsi32_si128(stage.s1);
  const __m128i s2 = _mm_cvtsi32_si128(stage.s2);
  const __m128i mask = _mm_set1_epi16(static_cast<std::int16_t>(stage.mask));
  for (; i + 8 <= count; i += 8) {
    const __m128i x = _mm_sra_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + i)), shift);
    const __m128i t = _mm_sra_epi16(x, s1);
    const __m128i y = _mm_add_epi16(x, _mm_and_si128(_mm_add_epi16(t, _mm_sra_epi16(t, s2)), mask));
    __m128i* to = reinterpret_cast<__m128i*>(ring + i);
    _mm_storeu_si128(to, _mm_adds_epi16(_mm_loadu_si128(to), y));
  }
#else
  (void)ring;
  (void)samples;
  (void)count;
  (void)stage;
#endif
  return i;
}

// A mono sound, or a stereo one in the middle, takes one stage for every
// sample (`groups` does what it can of them first); silence adds nothing.
// Panned stereo takes the plain loop.
template <typename Sink, typename Groups>
void Mix(const std::int16_t* samples, int count, bool stereo, int volume, int pan, int bits,
         const char* module, Sink sink, Groups groups) {
  if (stereo && std::clamp(pan, -100, 100) != 0) {
    MixPlain(samples, count, stereo, volume, pan, bits, module, sink);
    return;
  }
  DIAG_ASSERT(!stereo || count % 2 == 0, module);
  const Stage main = MakeStage(bits, 16, std::clamp(volume, 0, 100));
  if (main.silent) return;
  const UniformStage stage(main);
  for (int i = groups(stage); i < count; ++i) sink(i, stage.apply(samples[i]));
}

}  // namespace

void WaveMix_add16(std::int16_t* ring, const std::int16_t* samples, int count, bool stereo, int volume,
                   int pan) {
  Mix(
      samples, count, stereo, volume, pan, 16, "wsndadd",
      [ring](int i, int y) { ring[i] = static_cast<std::int16_t>(std::clamp(ring[i] + y, -32768, 32767)); },
      [=](const UniformStage& stage) { return Add16Groups(ring, samples, count, stage); });
}

void WaveMix_add8(std::uint8_t* ring, const std::int16_t* samples, int count, bool stereo, int volume,
                  int pan) {
  Mix(
      samples, count, stereo, volume, pan, 8, "wsndad2",
      [ring](int i, int y) { ring[i] = static_cast<std::uint8_t>(std::clamp(ring[i] + y, 0, 255)); },
      [](const UniformStage&) { return 0; });
}

void WaveMix_add16Plain(std::int16_t* ring, const std::int16_t* samples, int count, bool stereo, int volume,
                        int pan) {
  MixPlain(samples, count, stereo, volume, pan, 16, "wsndadd", [ring](int i, int y) {
    ring[i] = static_cast<std::int16_t>(std::clamp(ring[i] + y, -32768, 32767));
  });
}

void WaveMix_add8Plain(std::uint8_t* ring, const std::int16_t* samples, int count, bool stereo, int volume,
                       int pan) {
  MixPlain(samples, count, stereo, volume, pan, 8, "wsndad2",
           [ring](int i, int y) { ring[i] = static_cast<std::uint8_t>(std::clamp(ring[i] + y, 0, 255)); });
}
