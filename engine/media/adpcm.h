// The engine's adaptive delta code for 16-bit mono sound. A packed block is
// the first sample as two raw little-endian bytes, then one code byte per
// following sample: 2 x level + sign, level below 2^(w-1). The step adapts by
// a table per width; the predictor leaks by leak/128 before each sample.
#pragma once

#include <cstdint>

// Widths with a step table: 2, 3, 4 and 6 bits.
bool Adpcm_validWidth(int width);

// Packs `count` samples (count >= 1) into 1 + count bytes at `out`: two raw
// bytes, then count - 1 codes. Starts from `step` (clamped to the width's
// range) and answers the step after the last sample. A width without a table
// is an assertion failure (module "adpcmpk").
std::uint32_t Adpcm_pack(const std::int16_t* samples, std::uint8_t* out, int count, int width, int leak,
                         std::uint32_t step);

// Unpacks `count` samples from the two raw bytes and count - 1 codes at
// `in`. Decoded samples are multiplied by `scale` (>= 1); major version 1
// files cap the step at scale << 16, later ones at scale << 17. Answers the
// step after the last sample. A width without a table is an assertion
// failure (module "adpcmupk").
std::uint32_t Adpcm_unpack(const std::uint8_t* in, std::int16_t* samples, int count, int width, int leak,
                           std::uint32_t step, int scale, int majorVersion);
