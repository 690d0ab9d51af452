/*
 * Turns 4-bit IMA ADPCM codes into 16-bit samples and reads the resource header that supplies each
 * channel's starting state. ReadHeader or SetState fills the start arrays and copies them to the
 * running ones through Restart. Decode then advances the running state, so consecutive calls must
 * be given consecutive data. Restart rewinds only that state; the caller has to move its own read
 * position to match.
 */
#include "plugins/sound/adpcm.h"

#include <algorithm>
#include <cstring>

#include "platform/le_bytes.h"

namespace {

constexpr std::int16_t kStepTable[89] = {
    7,    8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,   28,
    31,   34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,  118,
    130,  143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,  494,
    544,  598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878, 2066,
    2272, 2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845, 8630,
    9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
constexpr std::int8_t kIndexTable[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

bool HasMagic(const std::uint8_t* header) {
  return std::memcmp(header, "ADP1", 4) == 0 && std::memcmp(header + 8, "hdr ", 4) == 0;
}

// One channel's decoder state, held in registers while a run of codes is
// decoded. A step index from a header may lie outside the table: the step
// is read at the nearest end, and the index moves on from where it was.
struct ImaState {
  // Wider than the 16 bits kept between runs, because one code can move the predictor by up to
  // 61436 (at step 32767) before the limits are applied.
  std::int32_t predictor;
  std::int32_t index;

  ImaState(std::int16_t p, std::int16_t i) : predictor(p), index(i) {}

  inline std::int16_t Step(unsigned code) {
    // The step is looked up before the index moves, so a code sets the step size for its
    // successor. With predictor 100, index 10 and code 13 the step is 19 and the difference 2 + 19
    // + 4 = 25; bit 3 subtracts it, leaving predictor 75 and index 14.
    const std::int32_t step = kStepTable[index < 0 ? 0 : (index > 88 ? 88 : index)];
    index += kIndexTable[code & 15];
    index = index < 0 ? 0 : (index > 88 ? 88 : index);
    std::int32_t diff = step >> 3;
    diff += (code & 4) ? step : 0;
    diff += (code & 2) ? step >> 1 : 0;
    diff += (code & 1) ? step >> 2 : 0;
    const std::int32_t p = (code & 8) ? predictor - diff : predictor + diff;
    predictor = p < -32768 ? -32768 : (p > 32767 ? 32767 : p);
    return static_cast<std::int16_t>(predictor);
  }
};

}  // namespace

std::int16_t ImaStep(std::int16_t* predictor, std::int16_t* index, unsigned code) {
  ImaState s(*predictor, *index);
  const std::int16_t out = s.Step(code);
  *predictor = static_cast<std::int16_t>(s.predictor);
  *index = static_cast<std::int16_t>(s.index);
  return out;
}

std::int32_t AdpcmSound::DataLength(const std::uint8_t* header) {
  if (!HasMagic(header)) return 0;
  // Worked in 64 bits because the two int32 fields can differ by more than an int32 holds. A =
  // 1030 and H = 22 give 1000; a negative result is passed on, not turned into 0.
  const std::int64_t len = std::int64_t{le::S32(header + 4)} - le::S32(header + 12) - 8;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(len, INT32_MIN, INT32_MAX));
}

bool AdpcmSound::ReadHeader(const std::uint8_t* header, std::uint32_t resource_size,
                            std::uint32_t* data_offset, std::uint32_t* data_length) {
  if (resource_size < kHeaderBytes || !HasMagic(header)) return false;
  const std::int64_t h = le::S32(header + 12);
  const std::int64_t offset = 16 + h;
  const std::int64_t length = std::int64_t{le::S32(header + 4)} - h - 8;
  // Offset plus length comes to A + 8, the whole size the header claims. These checks run before
  // the first member is written, which is what keeps the state unchanged on false.
  if (h < 0 || length < 0 || offset + length > resource_size) return false;
  channels_ = le::S16(header + 20);
  // The count is stored as read, even outside 0 to 4; only the loops use the limited one.
  const int n = std::clamp<int>(channels_, 0, kMaxChannels);
  for (int ch = 0; ch < n; ++ch) {
    start_predictor_[ch] = le::S16(header + 22 + 4 * ch);
    start_index_[ch] = le::S16(header + 24 + 4 * ch);
  }
  for (int ch = n; ch < kMaxChannels; ++ch) start_predictor_[ch] = start_index_[ch] = 0;
  Restart();
  *data_offset = static_cast<std::uint32_t>(offset);
  *data_length = static_cast<std::uint32_t>(length);
  return true;
}

void AdpcmSound::Restart() {
  std::copy(std::begin(start_predictor_), std::end(start_predictor_), predictor_);
  std::copy(std::begin(start_index_), std::end(start_index_), index_);
}

// Both arrays need min(channels, 4) entries. The values also become the ones Restart returns to.
void AdpcmSound::SetState(int channels, const std::int16_t* predictors, const std::int16_t* indexes) {
  channels_ = static_cast<std::int16_t>(channels);
  for (int ch = 0; ch < kMaxChannels; ++ch) {
    const bool given = ch < std::min(channels, kMaxChannels);
    start_predictor_[ch] = given ? predictors[ch] : std::int16_t{0};
    start_index_[ch] = given ? indexes[ch] : std::int16_t{0};
  }
  Restart();
}

std::int32_t AdpcmSound::Decode(const std::uint8_t* in, std::int16_t* out, std::int32_t n) {
  // The upper limit keeps the answer within int32: 4 * 0x1FFFFFFF is 0x7FFFFFFC.
  if (n <= 0 || n > 0x1FFFFFFF) return 0;
  if (channels_ == 1) {
    ImaState m(predictor_[0], index_[0]);
    for (std::int32_t i = 0; i < n; ++i) {
      out[2 * i] = m.Step(in[i] & 15u);
      out[2 * i + 1] = m.Step(static_cast<unsigned>(in[i] >> 4));
    }
    predictor_[0] = static_cast<std::int16_t>(m.predictor), index_[0] = static_cast<std::int16_t>(m.index);
  } else if (channels_ == 2) {
    ImaState l(predictor_[0], index_[0]), r(predictor_[1], index_[1]);
    for (std::int32_t i = 0; i < n; ++i) {
      out[2 * i] = l.Step(in[i] & 15u);
      out[2 * i + 1] = r.Step(static_cast<unsigned>(in[i] >> 4));
    }
    predictor_[0] = static_cast<std::int16_t>(l.predictor), index_[0] = static_cast<std::int16_t>(l.index);
    predictor_[1] = static_cast<std::int16_t>(r.predictor), index_[1] = static_cast<std::int16_t>(r.index);
  } else {
    return 0;
  }
  return 4 * n;
}
