/*
 * Converts PCM frames to signed 16-bit samples, choosing per frame between mixing down, doubling
 * and copying by comparing the file's channels with the delivered ones.
 */
#include "engine/media/pcm.h"

#include "platform/le_bytes.h"

int SndPcm_outputChannels(int fileChannels, int mode) {
  if (mode == kSndChannelsMono) return 1;
  if (mode == kSndChannelsStereo) return 2;
  return fileChannels;
}

namespace {

int Sample(const std::uint8_t* in, int index, int bits) {
  // Centres on 128 and scales by 256: 0 gives -32768, 128 gives 0 and 255 gives 32512.
  if (bits == 8) return (in[index] - 128) * 256;
  return le::S16(in + 2 * index);
}

}  // namespace

int SndPcm_convert(const std::uint8_t* in, int frames, int bits, int channels, int mode, std::int16_t* out) {
  const int outChannels = SndPcm_outputChannels(channels, mode);
  int n = 0;
  for (int f = 0; f < frames; ++f) {
    if (channels == 2 && outChannels == 1) {
      if (bits == 8) {
        out[n++] = static_cast<std::int16_t>(in[2 * f] * 128 + in[2 * f + 1] * 128 - 32768);
      } else {
        // The sum is formed as an int, so two samples of 32767 do not overflow.
        out[n++] = static_cast<std::int16_t>((Sample(in, 2 * f, 16) + Sample(in, 2 * f + 1, 16)) >> 1);
      }
    } else if (channels == 1 && outChannels == 2) {
      const auto s = static_cast<std::int16_t>(Sample(in, f, bits));
      out[n++] = s;
      out[n++] = s;
    } else {
      for (int c = 0; c < channels; ++c)
        out[n++] = static_cast<std::int16_t>(Sample(in, f * channels + c, bits));
    }
  }
  return n;
}
