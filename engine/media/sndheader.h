// The 52-byte header of the engine's sound files ("QX Sound File"), its
// version rules and the checks a reader makes before it trusts any field.
#pragma once

#include <cstdint>

constexpr int kSndHeaderBytes = 52;
constexpr int kSndFillerByte = 0xAB;

enum SndFileType : std::uint8_t { kSndPcm = 1, kSndAdpcm = 2, kSndCodec = 3 };

// Reader result codes shared by the sound-file code (low 16 bits of results).
enum SndResult : int {
  kSndOk = 0,
  kSndCannotOpen = 1,
  kSndReadFailed = 2,
  kSndWriteFailed = 3,
  kSndNoMemory = 4,
  kSndBadFile = 6,
  kSndBufferTooSmall = 8,
  kSndNoCodec = 9,
  kSndSeekFailed = 11,
  kSndEndOfData = 18,
};

struct SndHeader {
  std::uint8_t major = 2;
  std::uint8_t type = kSndPcm;
  std::uint8_t channels = 1;
  std::uint8_t adpcmWidth = 6;
  std::uint8_t maxCodeLength = 8;
  std::uint8_t bits = 8;
  std::uint8_t rateCode = 1;
  std::uint8_t scale = 1;
  std::uint16_t leak = 102;
  std::uint16_t contexts = 0;
  std::uint16_t rowSize = 0;
  std::uint32_t blockSize = 0;
  std::uint32_t totalFrames = 0;
  std::uint32_t blockCount = 0;
  std::uint32_t tableOffset = 0;
  std::uint8_t minor = 1;

  // major x 256 + minor.
  int version() const { return major * 256 + minor; }
  // 11025, 22050 or 44100 from the rate code, else 0.
  int sampleRate() const;
  // Bytes of one frame in the file's own layout (type 1), 2 for types 2, 3.
  int frameBytes() const { return channels * bits / 8; }
  // The byte offset of a time in the file's own frame layout: whole frames,
  // capped at the end of the data; 0 for times at or before 0.
  std::uint64_t msToBytes(std::int64_t ms) const;
  // Milliseconds of `bytes` of data; 0 for a header without a rate.
  std::int64_t bytesToMs(std::uint64_t bytes) const;
};

// Defaults written by the engine for a new file of the type (16384-byte
// blocks and 16 bits for the compressed types).
SndHeader SndHeader_defaults(int type);

// Reads the 52 bytes: bad magic, a major version above 2 or an unknown type
// is kSndBadFile. A minor version counts only with all seven filler bytes
// 0xAB; below version 2.1 the block count and table offset read as zero.
int SndHeader_parse(const std::uint8_t* bytes, SndHeader& out);

// Checks the fields a reader relies on before it reads data, including the
// code-table length `tableLength` that follows the header: rate code 1-3;
// type 1 with 8 or 16 bits and 1 or 2 channels; types 2 and 3 with 16 bits,
// one channel (type 2) and a block size of 1 to 65535; type 2 with a width
// of 2, 3, 4 or 6, 2^width contexts, and a table length of rows x contexts.
// Answers kSndOk or kSndBadFile.
int SndHeader_check(const SndHeader& header, std::uint32_t tableLength);

// Writes the 52 bytes (magic, fields, minor version, filler 0xAB).
void SndHeader_write(const SndHeader& header, std::uint8_t* bytes);
