#include "testkit/sound_files.h"

#include "platform/le_bytes.h"

namespace testkit {

std::string PcmSoundFile(const SoundFileSpec& spec, const std::vector<std::int16_t>& samples) {
  std::string out(52, '\0');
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
  const auto frames = static_cast<std::uint32_t>(samples.size() / (spec.channels > 0 ? spec.channels : 1));
  le::Put32(out.data() + 32, frames);
  out[44] = static_cast<char>(spec.minor);
  out.replace(45, 7, 7, static_cast<char>(spec.filler));
  le::Append16(out, 0);  // no code table
  for (std::int16_t s : samples) {
    if (spec.bits == 8) {
      out.push_back(static_cast<char>((s >> 8) + 128));
    } else {
      le::Append16(out, static_cast<std::uint16_t>(s));
    }
  }
  return out;
}

}  // namespace testkit
