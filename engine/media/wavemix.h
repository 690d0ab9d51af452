// The wave-out engine's integer mix: each sound's 16-bit samples are scaled
// by its volume (a shift and one of four factors) and, for a panned stereo
// sound, one channel once more, then added with saturation to the ring.
#pragma once

#include <cstdint>

// Adds `count` samples (interleaved pairs when `stereo`) to 16-bit ring
// samples. Volume 0 ... 100 (100 adds samples unchanged, 0 adds nothing);
// pan -100 ... 100 on stereo sounds attenuates the left channel for p > 0,
// the right for p < 0, and silences it at +-100. An odd stereo count is an
// assertion failure (module "wsndadd").
void WaveMix_add16(std::int16_t* ring, const std::int16_t* samples, int count, bool stereo, int volume,
                   int pan);

// The same onto 8-bit unsigned ring bytes (128 = silence), saturating at 0
// and 255 (module "wsndad2").
void WaveMix_add8(std::uint8_t* ring, const std::int16_t* samples, int count, bool stereo, int volume,
                  int pan);

// The same, one sample at a time through the scaling stages: the reference
// the two above are checked against.
void WaveMix_add16Plain(std::int16_t* ring, const std::int16_t* samples, int count, bool stereo, int volume,
                        int pan);
void WaveMix_add8Plain(std::uint8_t* ring, const std::int16_t* samples, int count, bool stereo, int volume,
                       int pan);
