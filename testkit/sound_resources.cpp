/*
 * Turns 16-bit samples into 4-bit IMA ADPCM codes and wraps such codes in a sound resource. Each
 * code is chosen against a running predictor and step index, and both are then moved by what the
 * code says rather than by the true sample, so encoder and decoder stay in step. The states an
 * encoding starts from must therefore also be given to the resource header, or decoding begins
 * from another point.
 */
#include "testkit/sound_resources.h"

#include <algorithm>
#include <cmath>

#include "platform/le_bytes.h"

namespace testkit {

namespace {

constexpr std::int32_t kSteps[89] = {
    7,    8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,   28,
    31,   34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,  118,
    130,  143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,  494,
    544,  598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878, 2066,
    2272, 2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845, 8630,
    9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
// Picked by a code's low three bits, so the sign plays no part: 0 to 3 shrink the step, 4 to 7
// grow it.
constexpr std::int32_t kIndexMoves[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

// The code for one sample, with the state moved on as a decoder moves it.
unsigned EncodeOne(ImaState& s, std::int32_t sample) {
  const std::int32_t step = kSteps[std::clamp<std::int32_t>(s.index, 0, 88)];
  std::int32_t diff = sample - s.predictor;
  unsigned code = 0;
  if (diff < 0) {
    code = 8;
    diff = -diff;
  }
  // Starting from an eighth of the step repeats the decoder's rounding. From predictor 0 and index
  // 0 (step 7), sample 10 gives code 6: 7 is taken, then 3, so delta is 10 and the index moves to
  // 6.
  std::int32_t delta = step >> 3;
  if (diff >= step) {
    code |= 4;
    diff -= step;
    delta += step;
  }
  if (diff >= step >> 1) {
    code |= 2;
    diff -= step >> 1;
    delta += step >> 1;
  }
  if (diff >= step >> 2) {
    code |= 1;
    delta += step >> 2;
  }
  const std::int32_t p = (code & 8) ? s.predictor - delta : s.predictor + delta;
  s.predictor = static_cast<std::int16_t>(std::clamp<std::int32_t>(p, -32768, 32767));
  s.index = static_cast<std::int16_t>(std::clamp<std::int32_t>(s.index + kIndexMoves[code & 7], 0, 88));
  return code;
}

}  // namespace

std::string EncodeIma(const std::vector<std::int16_t>& pcm, int channels, std::vector<ImaState> start) {
  // Missing states become zero, so both channels can be indexed below.
  start.resize(2);
  std::string out;
  if (channels == 1) {
    for (std::size_t i = 0; i < pcm.size(); i += 2) {
      const unsigned lo = EncodeOne(start[0], pcm[i]);
      const unsigned hi = EncodeOne(start[0], i + 1 < pcm.size() ? pcm[i + 1] : pcm[i]);
      out.push_back(static_cast<char>(lo | hi << 4));
    }
  } else if (channels == 2) {
    // A last sample without its partner is dropped; channel counts other than 1 and 2 give an
    // empty string.
    for (std::size_t i = 0; i + 1 < pcm.size(); i += 2) {
      const unsigned lo = EncodeOne(start[0], pcm[i]);
      const unsigned hi = EncodeOne(start[1], pcm[i + 1]);
      out.push_back(static_cast<char>(lo | hi << 4));
    }
  }
  return out;
}

std::string WriteWaveResource(int channels, const std::vector<ImaState>& start, const std::string& adpcm,
                              std::uint32_t trailing) {
  constexpr std::uint32_t kHeaderChunk = 22;
  std::string r = "ADP1";
  // The extra 8 are the "hdr " tag and its length word: 100 data bytes give 130.
  le::Append32(r, static_cast<std::uint32_t>(adpcm.size()) + kHeaderChunk + 8);
  r += "hdr ";
  le::Append32(r, kHeaderChunk);
  le::Append32(r, 0);
  le::Append16(r, static_cast<std::uint16_t>(channels));
  // Four slots are written whatever the channel count, which keeps the chunk at 4 + 2 + 4 * 4 = 22
  // bytes.
  for (std::size_t ch = 0; ch < 4; ++ch) {
    const ImaState s = ch < start.size() ? start[ch] : ImaState{};
    le::Append16(r, static_cast<std::uint16_t>(s.predictor));
    le::Append16(r, static_cast<std::uint16_t>(s.index));
  }
  r += adpcm;
  r.append(trailing, '\0');
  return r;
}

std::vector<std::int16_t> Tone(int frames, int channels, double hz, double amplitude) {
  std::vector<std::int16_t> pcm;
  const double pi = std::acos(-1.0);
  for (int i = 0; i < frames; ++i) {
    // Nothing clamps here, so the amplitude must not exceed 32767.
    const auto v = static_cast<std::int16_t>(std::lround(amplitude * std::sin(2 * pi * hz * i / 22050.0)));
    for (int c = 0; c < channels; ++c) pcm.push_back(v);
  }
  return pcm;
}

}  // namespace testkit
