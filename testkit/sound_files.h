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

struct AdpcmFileSpec {
  int width = 2;  // 2, 3, 4 or 6
  int leak = 102;
  int rate_code = 1;
  std::uint32_t block_size = 16384;  // bytes of 16-bit samples a block may hold
  int minor = 1;
  std::uint8_t filler = 0xAB;
  bool table = true;  // write the block table (and its count and offset)
};

// The engine's delta code of one block with this file's rules: the first
// sample raw (two bytes), then one code byte 2g + sign per sample. `step`
// carries from block to block.
std::vector<std::uint8_t> AdpcmPackBlock(const std::vector<std::int16_t>& samples, int width, int leak,
                                         std::uint32_t& step);

// A compressed (type 2) mono 16-bit file whose code table gives every code
// of every context the same length, `width` bits, so the coded bits are the
// codes themselves, most significant bit first. Each block is packed with
// the step carried from the block before; the block table follows the last
// block.
std::string AdpcmSoundFile(const AdpcmFileSpec& spec, const std::vector<std::vector<std::int16_t>>& blocks);

}  // namespace testkit
