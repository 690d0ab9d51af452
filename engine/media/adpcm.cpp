/*
 * Packs 16-bit samples into one-byte codes and turns them back, by a plain reference path and by a
 * table-driven one that gives the same samples. Packer and unpackers each keep a predictor and a
 * step and update them with the same arithmetic after every code, so a change to the leak, a
 * rounding or a clamp must be made in all of them, AdpcmDecoder::next in the header included. A
 * step is held as 2^width times the sample units it stands for. The block functions put Huffman
 * decoding in front, and the caller carries the step from block to block.
 */
#include "engine/media/adpcm.h"

#include <algorithm>
#include <vector>

#include "engine/display/huffman.h"
#include "engine/foundation/diag.h"
#include "platform/le_bytes.h"

namespace {

// The factors count in 64ths: 58 shrinks the step to about 0.91 of itself, 128 doubles it. Each
// table has 2^(width-1) entries, one per level, so low levels let the step shrink and high ones
// make it grow.
constexpr std::uint8_t kFactors2[] = {51, 102};
constexpr std::uint8_t kFactors3[] = {58, 58, 80, 112};
constexpr std::uint8_t kFactors4[] = {58, 58, 58, 58, 77, 102, 128, 154};
constexpr std::uint16_t kFactors6[] = {58,  58,  58,  58,  58,  58,  58,  58,  58,  58,  58,
                                       58,  58,  58,  58,  58,  70,  83,  96,  109, 122, 134,
                                       147, 160, 173, 186, 198, 211, 224, 237, 250, 262};

// The step factor of a level; the level is always below 2^(width-1).
std::uint32_t Factor(int width, unsigned level) {
  switch (width) {
    case 2:
      return kFactors2[level];
    case 3:
      return kFactors3[level];
    case 4:
      return kFactors4[level];
    // Width 6 lands here together with any width that has no table, so callers assert the width
    // beforehand.
    default:
      return kFactors6[level];
  }
}

std::int64_t Clamp16(std::int64_t v) { return std::clamp<std::int64_t>(v, -32768, 32767); }

// The leaking predictor, in 64 bits so that no leak from a file overflows.
std::int64_t Leak(std::int64_t p, int leak) { return (static_cast<std::int64_t>(leak) * p + 64) >> 7; }

// The next step, in 64 bits (scaled steps times the largest factor pass 32
// bits), clamped to the range.
std::uint32_t NextStep(std::uint64_t step, int width, unsigned level, std::uint64_t lo, std::uint64_t hi) {
  // Adding 32 rounds to the nearest step. At width 4 a step of 16 with level 0 gives (16 * 58 +
  // 32) >> 6 = 15, which the clamp raises to 16; with level 7 it gives 39.
  const std::uint64_t next = (step * Factor(width, level) + 32) >> 6;
  return static_cast<std::uint32_t>(std::clamp(next, lo, hi));
}

}  // namespace

bool Adpcm_validWidth(int width) { return width == 2 || width == 3 || width == 4 || width == 6; }

// The predictor follows the decoded samples, not the input, so the coding error of one sample is
// seen and countered in the next instead of adding up.
std::uint32_t Adpcm_pack(const std::int16_t* samples, std::uint8_t* out, int count, int width, int leak,
                         std::uint32_t step) {
  DIAG_ASSERT(Adpcm_validWidth(width), "adpcmpk");
  // These limits equal those of unpacking with scale 1 and a major version above 1. The lower one
  // stands for one sample unit and keeps the division by s away from zero.
  const std::uint64_t lo = 1u << width;
  const std::uint64_t hi = 0x20000;
  const unsigned half = 1u << (width - 1);
  std::uint64_t s = std::clamp<std::uint64_t>(step, lo, hi);
  if (count <= 0) return static_cast<std::uint32_t>(s);
  le::Put16(out, static_cast<std::uint16_t>(samples[0]));
  std::int64_t p = samples[0];
  for (int i = 1; i < count; ++i) {
    p = Leak(p, leak);
    const std::int64_t diff = samples[i] - p;
    const bool neg = diff < 0;
    const std::uint64_t f = static_cast<std::uint64_t>(neg ? -diff : diff) << width;
    unsigned g = 0;
    // A difference of up to one step takes level 0; the test also keeps f - s / 2 from wrapping
    // below zero. Above that the nearest level is taken: at width 4 with s = 16, a difference of 5
    // gives f = 80, g = (80 - 8) / 16 = 4, code 8 and d = (8 + 16 * 5) >> 4 = 5.
    if (f > s) g = static_cast<unsigned>(std::min<std::uint64_t>((f - s / 2) / s, half - 1));
    // Level g stands for g + 1 steps, so no code means "unchanged": even an exact prediction moves
    // up by one step.
    const auto d = static_cast<std::int64_t>((half + s * (g + 1)) >> width);
    p = Clamp16(neg ? p - d : p + d);
    out[i + 1] = static_cast<std::uint8_t>(2 * g + (neg ? 1 : 0));
    s = NextStep(s, width, g, lo, hi);
  }
  return static_cast<std::uint32_t>(s);
}

std::uint32_t Adpcm_unpack(const std::uint8_t* in, std::int16_t* samples, int count, int width, int leak,
                           std::uint32_t step, int scale, int majorVersion) {
  DIAG_ASSERT(Adpcm_validWidth(width), "adpcmupk");
  const std::uint64_t sc = static_cast<std::uint64_t>(std::max(scale, 1));
  // The scale multiplies the first sample and both step limits, so the whole decoded curve grows
  // with it. Scale 2 at width 4 allows steps from 32 to 262144, or to 131072 for major version 1.
  const std::uint64_t lo = sc << width;
  const std::uint64_t hi = sc << (majorVersion <= 1 ? 16 : 17);
  const unsigned half = 1u << (width - 1);
  const unsigned levels = half;
  std::uint64_t s = std::clamp<std::uint64_t>(step, lo, hi);
  if (count <= 0) return static_cast<std::uint32_t>(s);
  // A scaled first sample is clamped rather than wrapped.
  std::int64_t p = Clamp16(le::S16(in) * static_cast<std::int64_t>(sc));
  samples[0] = static_cast<std::int16_t>(p);
  for (int i = 1; i < count; ++i) {
    const unsigned h = in[i + 1];
    // Codes from a file may name a level the width lacks; they take the top one.
    const unsigned g = std::min(h >> 1, levels - 1);
    p = Leak(p, leak);
    const auto d = static_cast<std::int64_t>((half + s * (g + 1)) >> width);
    p = Clamp16((h & 1) ? p - d : p + d);
    samples[i] = static_cast<std::int16_t>(p);
    // The step changes only after the sample is formed, because the packer chose this code with
    // the old step.
    s = NextStep(s, width, g, lo, hi);
  }
  return static_cast<std::uint32_t>(s);
}

AdpcmDecoder::AdpcmDecoder(int width, int leak, int scale, int majorVersion) {
  DIAG_ASSERT(Adpcm_validWidth(width), "adpcmupk");
  const std::uint64_t sc = static_cast<std::uint64_t>(std::max(scale, 1));
  scale_ = static_cast<std::int64_t>(sc);
  lo_ = sc << width;
  // Kept as a distance from lo_, so that one unsigned comparison of s - lo_ finds a step on either
  // side: a step below lo_ wraps to a huge value.
  range_ = (sc << (majorVersion <= 1 ? 16 : 17)) - lo_;
  leak_ = leak;
  width_ = width;
  const unsigned levels = 1u << (width - 1);
  // All 256 byte values get an entry, so a code needs no check before it indexes the table.
  for (unsigned h = 0; h < 256; ++h) {
    const unsigned g = std::min(h >> 1, levels - 1);
    // The sign is a mask: (d ^ -1) - (-1) is -d, while 0 leaves d as it is.
    codes_[h] = {static_cast<std::uint16_t>(g + 1), static_cast<std::uint16_t>(Factor(width, g)),
                 (h & 1) ? -1 : 0};
  }
}

AdpcmDecoder::State AdpcmDecoder::start(const std::uint8_t* raw, std::uint32_t step) const {
  return {Clamp16(le::S16(raw) * scale_), clampStep(step)};
}

namespace {

// Width and unit range are template arguments so that the shift and the step limits become
// constants inside the loop. Needs count >= 1, which the caller checks.
template <int W, bool Unit>
std::uint32_t UnpackFast(const AdpcmDecoder& d, const std::uint8_t* in, std::int16_t* samples, int count,
                         std::uint32_t step) {
  AdpcmDecoder::State st = d.start(in, step);
  samples[0] = static_cast<std::int16_t>(st.p);
  for (int i = 1; i < count; ++i) samples[i] = d.next<W, Unit>(st, in[i + 1]);
  return static_cast<std::uint32_t>(st.s);
}

template <int W, bool Unit>
bool BlockFast(const HuffDecoder& decoder, const AdpcmDecoder& adpcm, const std::uint8_t* payload,
               std::uint32_t bytes, std::uint32_t frames, std::uint32_t& step, std::int16_t* out) {
  AdpcmDecoder::State st = adpcm.start(payload, step);
  out[0] = static_cast<std::int16_t>(st.p);
  std::size_t consumed = 0;
  if (frames > 1) {
    std::int16_t* to = out + 1;
    // Each code goes into the predictor as soon as it is decoded, without a buffer between; on
    // failure `out` may already be partly written.
    if (decoder.decodeEach(payload + 2, bytes - 2, static_cast<std::int32_t>(frames - 1), 0, consumed,
                           [&](std::uint8_t code) { *to++ = adpcm.next<W, Unit>(st, code); }) != kHuffOk)
      return false;
  }
  // A single frame has no codes and leaves consumed at 0, so it passes only with exactly two bytes
  // of payload.
  if (consumed != bytes - 2) return false;
  // The caller's step is replaced only here, after both checks, so a failed block leaves it alone.
  step = static_cast<std::uint32_t>(st.s);
  return true;
}

}  // namespace

std::uint32_t Adpcm_unpackFast(const std::uint8_t* in, std::int16_t* samples, int count, int width, int leak,
                               std::uint32_t step, int scale, int majorVersion) {
  const AdpcmDecoder d(width, leak, scale, majorVersion);
  if (count <= 0) return d.clampStep(step);
  const bool unit = d.unitRange();
  // Turns the width known at run time into a template argument; the decoder's constructor has
  // already asserted it, so the default case is width 6.
  switch (width) {
    case 2:
      return unit ? UnpackFast<2, true>(d, in, samples, count, step)
                  : UnpackFast<2, false>(d, in, samples, count, step);
    case 3:
      return unit ? UnpackFast<3, true>(d, in, samples, count, step)
                  : UnpackFast<3, false>(d, in, samples, count, step);
    case 4:
      return unit ? UnpackFast<4, true>(d, in, samples, count, step)
                  : UnpackFast<4, false>(d, in, samples, count, step);
    default:
      return unit ? UnpackFast<6, true>(d, in, samples, count, step)
                  : UnpackFast<6, false>(d, in, samples, count, step);
  }
}

// The decoder's tables do not change while decoding, so one AdpcmDecoder can serve all blocks of
// the same coding; only the step passes between them.
bool AdpcmBlock_decode(const HuffDecoder& decoder, const AdpcmDecoder& adpcm, const std::uint8_t* payload,
                       std::uint32_t bytes, std::uint32_t frames, std::uint32_t& step, std::int16_t* out) {
  const bool unit = adpcm.unitRange();
  switch (adpcm.width()) {
    case 2:
      return unit ? BlockFast<2, true>(decoder, adpcm, payload, bytes, frames, step, out)
                  : BlockFast<2, false>(decoder, adpcm, payload, bytes, frames, step, out);
    case 3:
      return unit ? BlockFast<3, true>(decoder, adpcm, payload, bytes, frames, step, out)
                  : BlockFast<3, false>(decoder, adpcm, payload, bytes, frames, step, out);
    case 4:
      return unit ? BlockFast<4, true>(decoder, adpcm, payload, bytes, frames, step, out)
                  : BlockFast<4, false>(decoder, adpcm, payload, bytes, frames, step, out);
    default:
      return unit ? BlockFast<6, true>(decoder, adpcm, payload, bytes, frames, step, out)
                  : BlockFast<6, false>(decoder, adpcm, payload, bytes, frames, step, out);
  }
}

bool AdpcmBlock_decodePlain(const HuffDecoder& decoder, const AdpcmCoding& coding,
                            const std::uint8_t* payload, std::uint32_t bytes, std::uint32_t frames,
                            std::uint32_t& step, std::int16_t* out) {
  // Rebuilds the layout Adpcm_unpack reads: two raw bytes and frames - 1 codes make frames + 1
  // bytes.
  std::vector<std::uint8_t> codes(std::size_t{frames} + 1, 0);
  codes[0] = payload[0];
  codes[1] = payload[1];
  std::size_t consumed = 0;
  if (frames > 1) {
    if (decoder.decodePlain(payload + 2, bytes - 2, static_cast<std::int32_t>(frames - 1), codes.data() + 2,
                            0, consumed) != kHuffOk)
      return false;
  }
  if (consumed != bytes - 2) return false;
  // Unpacking starts only once all codes are known to be good, so here a failure leaves `out`
  // untouched as well.
  step = Adpcm_unpack(codes.data(), out, static_cast<int>(frames), coding.width, coding.leak, step,
                      coding.scale, coding.majorVersion);
  return true;
}
