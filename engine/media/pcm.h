// Turning a sound file's PCM frames into the signed 16-bit samples that
// every reader delivers, in the reader's channel mode.
#pragma once

#include <cstdint>

// Channel modes of a reader: as in the file, mono, stereo.
enum SndChannelMode : int { kSndChannelsAsFile = 0, kSndChannelsMono = 1, kSndChannelsStereo = 2 };

// The channels delivered for a file of `fileChannels` in `mode`.
int SndPcm_outputChannels(int fileChannels, int mode);

// Converts `frames` frames of 8-bit unsigned (128 = silence) or 16-bit signed
// little-endian data with `channels` channels into `out` (room for frames x
// SndPcm_outputChannels samples). Mono to stereo duplicates each sample;
// stereo to mono takes the mean, (l + r) >> 1 for 16 bits and l x 128 +
// r x 128 - 32768 for 8 bits. Answers the samples written.
int SndPcm_convert(const std::uint8_t* in, int frames, int bits, int channels, int mode, std::int16_t* out);
