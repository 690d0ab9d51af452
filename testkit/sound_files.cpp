/*
 * Builds sound files in memory, either plain PCM or ADPCM blocks. Both start with a 52-byte header
 * that is zero filled and then patched at fixed offsets, followed by the size of a code table. For
 * ADPCM, AdpcmPackBlock turns each block into one code per byte, and AdpcmSoundFile packs those
 * into bits. The step size is passed by reference from block to block, so blocks must be packed in
 * file order.
 */
#include "testkit/sound_files.h"

#include <algorithm>

#include "platform/le_bytes.h"

namespace testkit {

std::string PcmSoundFile(const SoundFileSpec& spec, const std::vector<std::int16_t>& samples) {
  std::string out(52, '\0');
  // Fourteen bytes are the 13 characters and their terminating zero.
  out.replace(0, 14, "QX Sound File", 14);
  out[14] = static_cast<char>(spec.major);
  out[15] = 1;  // PCM
  out[16] = static_cast<char>(spec.channels);
  out[17] = 6;
  out[18] = 8;
  out[19] = static_cast<char>(spec.bits);
  out[20] = static_cast<char>(spec.rate_code);
  out[21] = 1;
  le::Put16(out.data() + 22, 102);
  // The samples of all channels are counted together, so 200 samples on two channels make 100
  // frames.
  const auto frames = static_cast<std::uint32_t>(samples.size() / (spec.channels > 0 ? spec.channels : 1));
  le::Put32(out.data() + 32, frames);
  out[44] = static_cast<char>(spec.minor);
  out.replace(45, 7, 7, static_cast<char>(spec.filler));
  le::Append16(out, 0);  // no code table
  for (std::int16_t s : samples) {
    if (spec.bits == 8) {
      // Signed 16-bit becomes unsigned 8-bit: -32768 gives 0, 0 gives 128, 32767 gives 255.
      out.push_back(static_cast<char>((s >> 8) + 128));
    } else {
      le::Append16(out, static_cast<std::uint16_t>(s));
    }
  }
  return out;
}

namespace {

// Step multipliers in 64ths, indexed by a code's magnitude: 58 shrinks the step, values above 64
// enlarge it.
const std::vector<std::uint32_t>& StepFactors(int width) {
  static const std::vector<std::uint32_t> w2 = {51, 102};
  static const std::vector<std::uint32_t> w3 = {58, 58, 80, 112};
  static const std::vector<std::uint32_t> w4 = {58, 58, 58, 58, 77, 102, 128, 154};
  static const std::vector<std::uint32_t> w6 = [] {
    std::vector<std::uint32_t> t(16, 58);
    for (std::uint32_t v : {70, 83, 96, 109, 122, 134, 147, 160, 173, 186, 198, 211, 224, 237, 250, 262}) {
      t.push_back(v);
    }
    return t;
  }();
  switch (width) {
    case 2:
      return w2;
    case 3:
      return w3;
    case 4:
      return w4;
    default:
      return w6;
  }
}

}  // namespace

// Prediction and step are updated from the emitted code alone, never from the true sample, so a
// reader can repeat them. With width 4, leak 128, step 0 and samples 0 and 100, the step is first
// raised to 16. The scaled difference 1600 limits the magnitude to 7, the prediction moves by (8 +
// 16 * 8) >> 4 = 8, the code is 14 and the step becomes 39.
std::vector<std::uint8_t> AdpcmPackBlock(const std::vector<std::int16_t>& samples, int width, int leak,
                                         std::uint32_t& step) {
  const std::uint32_t half = 1u << (width - 1);
  const std::uint32_t low = 1u << width;
  const std::uint32_t high = 0x20000;
  const auto& factors = StepFactors(width);
  std::vector<std::uint8_t> out;
  if (samples.empty()) return out;
  step = std::clamp(step, low, high);
  const auto first = static_cast<std::uint16_t>(samples[0]);
  out.push_back(static_cast<std::uint8_t>(first & 0xFF));
  out.push_back(static_cast<std::uint8_t>(first >> 8));
  std::int64_t p = samples[0];
  for (std::size_t i = 1; i < samples.size(); ++i) {
    p = (leak * p + 64) >> 7;
    const std::int64_t diff = samples[i] - p;
    const bool neg = diff < 0;
    const std::uint64_t f = static_cast<std::uint64_t>(neg ? -diff : diff) << width;
    std::uint64_t g = 0;
    // Rounds so that g + 1 is the nearest multiple of the step; the test keeps the unsigned
    // subtraction from wrapping on small differences.
    if (f > step) g = std::min<std::uint64_t>((f - step / 2) / step, half - 1);
    const std::uint64_t d = (half + std::uint64_t{step} * (g + 1)) >> width;
    p = neg ? std::max<std::int64_t>(p - static_cast<std::int64_t>(d), -32768)
            : std::min<std::int64_t>(p + static_cast<std::int64_t>(d), 32767);
    // The sign is the lowest bit and the magnitude sits above it, so the largest code just fits in
    // the width.
    out.push_back(static_cast<std::uint8_t>(2 * g + (neg ? 1 : 0)));
    step = static_cast<std::uint32_t>(
        std::clamp<std::uint64_t>((std::uint64_t{step} * factors[g] + 32) >> 6, low, high));
  }
  return out;
}

std::string AdpcmSoundFile(const AdpcmFileSpec& spec, const std::vector<std::vector<std::int16_t>>& blocks) {
  const int w = spec.width;
  const int symbols = 1 << w;
  const int row = symbols / 2;  // 4-bit lengths, two to a byte
  std::string out(52, '\0');
  out.replace(0, 14, "QX Sound File", 14);
  out[14] = 2;
  out[15] = 2;  // compressed
  out[16] = 1;
  out[17] = static_cast<char>(w);
  out[18] = 8;
  out[19] = 16;
  out[20] = static_cast<char>(spec.rate_code);
  out[21] = 1;
  le::Put16(out.data() + 22, static_cast<std::uint16_t>(spec.leak));
  le::Put16(out.data() + 24, static_cast<std::uint16_t>(symbols));
  le::Put16(out.data() + 26, static_cast<std::uint16_t>(row));
  le::Put32(out.data() + 28, spec.block_size);
  std::uint32_t frames = 0;
  for (const auto& b : blocks) frames += static_cast<std::uint32_t>(b.size());
  le::Put32(out.data() + 32, frames);
  out[44] = static_cast<char>(spec.minor);
  out.replace(45, 7, 7, static_cast<char>(spec.filler));
  le::Append16(out, static_cast<std::uint16_t>(row * symbols));
  // Every four-bit length equals the width, so all symbols have codes of the same size. Width 4
  // gives 16 rows of 8 bytes, each byte 0x44.
  out.append(static_cast<std::size_t>(row * symbols), static_cast<char>(w | w << 4));

  std::string table;
  std::uint32_t step = 0;
  std::uint32_t payloads = 0;
  std::uint32_t frameSum = 0;
  for (const auto& b : blocks) {
    // Each table entry holds the step before the block, then the running totals of payload bytes
    // and frames after it. The totals leave out the eight bytes of sizes before each payload.
    le::Append32(table, step);
    const auto codes = AdpcmPackBlock(b, w, spec.leak, step);
    // The first sample's two bytes stay whole; the minimum covers an empty block, which has no
    // codes.
    std::string payload(codes.begin(), codes.begin() + std::min<std::size_t>(2, codes.size()));
    // The codes after the raw first sample, w bits each, MSB first.
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::size_t i = 2; i < codes.size(); ++i) {
      acc = acc << w | codes[i];
      bits += w;
      while (bits >= 8) {
        payload.push_back(static_cast<char>(acc >> (bits - 8)));
        bits -= 8;
        // Drops the bits already written, leaving fewer than eight for the next code.
        acc &= (1u << bits) - 1;
      }
    }
    // Left-over bits are moved to the top of a last byte: one 6-bit code is shifted up by two.
    if (bits > 0) payload.push_back(static_cast<char>(acc << (8 - bits)));
    le::Append32(out, static_cast<std::uint32_t>(payload.size()));
    le::Append32(out, static_cast<std::uint32_t>(b.size()));
    out += payload;
    payloads += static_cast<std::uint32_t>(payload.size());
    frameSum += static_cast<std::uint32_t>(b.size());
    le::Append32(table, payloads);
    le::Append32(table, frameSum);
  }
  if (spec.table) {
    le::Put32(out.data() + 36, static_cast<std::uint32_t>(blocks.size()));
    // The offset must be taken before the table is appended, while the size still marks its start.
    le::Put32(out.data() + 40, static_cast<std::uint32_t>(out.size()));
    out += table;
  }
  return out;
}

}  // namespace testkit
