// The engine's adaptive delta code for 16-bit mono sound. A packed block is
// the first sample as two raw little-endian bytes, then one code byte per
// following sample: 2 x level + sign, level below 2^(w-1). The step adapts by
// a table per width; the predictor leaks by leak/128 before each sample.
#pragma once

#include <algorithm>
#include <cstdint>

class HuffDecoder;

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

// The same as Adpcm_unpack, through the decoder below.
std::uint32_t Adpcm_unpackFast(const std::uint8_t* in, std::int16_t* samples, int count, int width, int leak,
                               std::uint32_t step, int scale, int majorVersion);

// Adpcm_unpack one code at a time, for loops that have the codes one by one:
// a table by code byte of the level's multiplier, sign and step factor; the
// leak and the difference folded into one multiply-add before the shift; the
// range checks as branches off the samples' dependency chain, which the
// sound's own course rarely takes. The state lives with the caller, so that
// a loop keeps it in registers.
class AdpcmDecoder {
 public:
  struct State {
    std::int64_t p = 0;   // the last sample
    std::uint64_t s = 0;  // the step
  };

  AdpcmDecoder(int width, int leak, int scale, int majorVersion);

  int width() const { return width_; }
  // Starts at the raw first sample (two little-endian bytes) with this step
  // (clamped to the range).
  State start(const std::uint8_t* raw, std::uint32_t step) const;
  // Only the step, clamped to the range.
  std::uint32_t clampStep(std::uint32_t step) const {
    return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(step, lo_, lo_ + range_));
  }

  // Unit scale with the later versions' step cap: the step's range is known
  // from the width alone.
  bool unitRange() const { return scale_ == 1 && lo_ + range_ == (std::uint64_t{1} << 17); }

  // The sample of the next code; W is width(), Unit is unitRange().
  template <int W, bool Unit>
  std::int16_t next(State& st, std::uint8_t code) const {
    const std::uint64_t lo = Unit ? std::uint64_t{1} << W : lo_;
    const std::uint64_t range = Unit ? (std::uint64_t{1} << 17) - lo : range_;
    const Code c = codes_[code];
    const auto d = static_cast<std::int64_t>(((1u << (W - 1)) + st.s * c.levels) >> W);
    const std::int64_t sign = c.sign;
    const std::int64_t signedD = (d ^ sign) - sign;
    // floor((x + 128 k) / 128) = floor(x / 128) + k: the leak's rounding and
    // the difference in one shift, and one addition on the chain.
    std::int64_t offset = signedD * 128 + 64;
    Settle(offset);
    std::int64_t q = (leak_ * st.p + offset) >> 7;
    if (static_cast<std::uint64_t>(q + 32768) > 65535u) {
      KeepBranch();
      q = std::clamp<std::int64_t>(q, -32768, 32767);
    }
    st.p = q;
    std::uint64_t s = (st.s * c.factor + 32) >> 6;
    if (s - lo > range) {
      KeepBranch();
      s = std::clamp(s, lo, lo + range);
    }
    st.s = s;
    return static_cast<std::int16_t>(q);
  }

 private:
  struct Code {
    std::uint16_t levels;  // level + 1
    std::uint16_t factor;
    std::int32_t sign;  // -1 for a negative difference, else 0
  };
  // An empty statement the compiler may not move: the rare path stays a
  // branch rather than becoming selects on the dependency chain.
  static void KeepBranch() { asm volatile(""); }
  // A value the compiler takes as it stands, so that it does not move the
  // constant of its sum onto the dependency chain.
  static void Settle(std::int64_t& v) { asm("" : "+r"(v)); }

  Code codes_[256];
  std::uint64_t lo_, range_;
  std::int64_t leak_;
  std::int64_t scale_;
  int width_;
};

// How a sound file's blocks are coded.
struct AdpcmCoding {
  int width = 4;
  int leak = 102;
  int scale = 1;
  int majorVersion = 2;
};

// One coded block of a sound file: `bytes` bytes at `payload`, the raw first
// sample then the Huffman codes (first context 0) of the `frames` - 1 codes
// that follow (bytes >= 2, frames >= 1). Writes `frames` samples to `out`
// and carries `step`; false when the codes do not decode or leave some of
// the bytes unused (the step is kept then, and `out` holds no defined
// samples). The fast form decodes and unpacks in one pass.
bool AdpcmBlock_decode(const HuffDecoder& decoder, const AdpcmDecoder& adpcm, const std::uint8_t* payload,
                       std::uint32_t bytes, std::uint32_t frames, std::uint32_t& step, std::int16_t* out);
// The reference: the codes decoded a bit at a time, then Adpcm_unpack.
bool AdpcmBlock_decodePlain(const HuffDecoder& decoder, const AdpcmCoding& coding,
                            const std::uint8_t* payload, std::uint32_t bytes, std::uint32_t frames,
                            std::uint32_t& step, std::int16_t* out);
