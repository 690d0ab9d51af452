// The engine's sound files ("QX Sound File"), written here independently of
// the engine's own writer so that tests can read files the engine did not
// make: PCM files of 8-bit unsigned or 16-bit signed frames, mono or stereo.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testkit {

struct SoundFileSpec {
  int bits = 16;      // 8 or 16
  int channels = 1;   // 1 or 2
  int rate_code = 1;  // 1 = 11025 Hz, 2 = 22050 Hz, 3 = 44100 Hz
  int major = 2;
  int minor = 1;
  std::uint8_t filler = 0xAB;  // each of the seven bytes after the minor version
};

// The 52-byte header, the empty code table and the frames. `samples` are
// interleaved; 8-bit files take each sample's top byte plus 128.
std::string PcmSoundFile(const SoundFileSpec& spec, const std::vector<std::int16_t>& samples);

}  // namespace testkit
