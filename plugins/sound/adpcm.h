// "WAVE" sound resources and their 4-bit IMA ADPCM data.
//
// Layout (little-endian): "ADP1", int32 A (bytes after this field), "hdr ",
// int32 H (bytes of the header chunk's body), 4 bytes not read, int16
// channel count, then per channel (up to four) the int16 initial predictor
// and int16 initial step index. The data starts at 16 + H and is A - H - 8
// bytes long. Mono bytes hold two samples, low nibble first; stereo bytes
// one frame, left in the low nibble. There are no block headers: the state
// runs on from the first byte to the last.
#pragma once

#include <cstdint>

class AdpcmSound {
 public:
  // The header bytes the sound plug-in keeps locked while a sound plays.
  static constexpr std::uint32_t kHeaderBytes = 38;
  static constexpr int kMaxChannels = 4;

  // A - H - 8 when `header` (kHeaderBytes bytes) begins with "ADP1" and has
  // "hdr " at offset 8, else 0.
  static std::int32_t DataLength(const std::uint8_t* header);

  // Reads the header of a resource of `resource_size` bytes (`header` holds
  // its first kHeaderBytes bytes): stores the channel count and, for the
  // first min(count, 4) channels, the initial predictor and step index.
  // Answers the data's offset and length, or false (state unchanged) when
  // the magic words are wrong, the resource is shorter than its header, or
  // the data's offset or length points outside the resource.
  bool ReadHeader(const std::uint8_t* header, std::uint32_t resource_size, std::uint32_t* data_offset,
                  std::uint32_t* data_length);

  // Decodes n ADPCM bytes into `out`; answers the PCM bytes written: 4 x n
  // for one or two channels, 0 for n <= 0 or any other channel count.
  // The state runs on into the next call.
  std::int32_t Decode(const std::uint8_t* in, std::int16_t* out, std::int32_t n);

  // Back to the state the header gave.
  void Restart();

  std::int16_t Channels() const { return channels_; }
  std::int16_t Predictor(int ch) const { return predictor_[ch]; }
  std::int16_t StepIndex(int ch) const { return index_[ch]; }
  void SetState(int channels, const std::int16_t* predictors, const std::int16_t* indexes);

 private:
  std::int16_t channels_ = 0;
  std::int16_t predictor_[kMaxChannels] = {};
  std::int16_t index_[kMaxChannels] = {};
  std::int16_t start_predictor_[kMaxChannels] = {};
  std::int16_t start_index_[kMaxChannels] = {};
};

// One 4-bit code through one channel's state; the new sample.
std::int16_t ImaStep(std::int16_t* predictor, std::int16_t* index, unsigned code);
