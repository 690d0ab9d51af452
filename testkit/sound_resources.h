// Writers of the product's sound resources: an IMA ADPCM encoder of our own
// (4-bit codes, one continuous stream per sound) and the "WAVE" resource
// that carries its data behind an "ADP1"/"hdr " header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testkit {

struct ImaState {
  std::int16_t predictor = 0;
  std::int16_t index = 0;
};

// Encodes interleaved 16-bit PCM of one or two channels from the given
// starting states (one per channel). Mono: two samples a byte, the earlier
// in the low nibble (an odd count is padded with a repeat of the last
// sample); stereo: one frame a byte, left in the low nibble.
std::string EncodeIma(const std::vector<std::int16_t>& pcm, int channels, std::vector<ImaState> start);

// A "WAVE" resource: the 22-byte header chunk with the channel count and up
// to four starting states, then the data. `trailing` bytes of zeros follow
// the data inside the resource (not counted by the header).
std::string WriteWaveResource(int channels, const std::vector<ImaState>& start, const std::string& adpcm,
                              std::uint32_t trailing = 0);

// A tone of `frames` frames (both channels alike for stereo) at 22050 a second.
std::vector<std::int16_t> Tone(int frames, int channels, double hz, double amplitude);

}  // namespace testkit
