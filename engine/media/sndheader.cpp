/*
 * Converts a sound file's header between raw bytes and SndHeader, and does the time and byte
 * arithmetic that rests on it. SndHeader_parse judges only the magic, the major version and the
 * type, while SndHeader_check tests the remaining fields together with the code-table length.
 * SndHeader_parse and SndHeader_write use the same byte offsets and must change together. Nothing
 * here keeps state between calls.
 */
#include "engine/media/sndheader.h"

#include <algorithm>
#include <cstring>

#include "engine/media/adpcm.h"
#include "platform/le_bytes.h"

namespace {

// Thirteen characters and the terminating zero fill the 14 bytes, so the zero is compared and
// written too, and the major version follows at byte 14.
constexpr char kMagic[14] = "QX Sound File";

}  // namespace

int SndHeader::sampleRate() const {
  switch (rateCode) {
    case 1:
      return 11025;
    case 2:
      return 22050;
    case 3:
      return 44100;
    default:
      return 0;
  }
}

std::uint64_t SndHeader::msToBytes(std::int64_t ms) const {
  const std::uint64_t frame = static_cast<std::uint64_t>(frameBytes());
  if (ms <= 0 || frame == 0) return 0;
  // Rounds down twice, first to a byte and then to a whole frame: 10 ms of 22050 Hz mono 16-bit
  // sound gives 441 bytes, which becomes 440.
  const std::uint64_t bytes =
      static_cast<std::uint64_t>(sampleRate()) * frame * static_cast<std::uint64_t>(ms) / 1000;
  return std::min(bytes / frame * frame, frame * totalFrames);
}

std::int64_t SndHeader::bytesToMs(std::uint64_t bytes) const {
  const std::uint64_t perSecond =
      static_cast<std::uint64_t>(sampleRate()) * static_cast<std::uint64_t>(frameBytes());
  if (perSecond == 0) return 0;
  return static_cast<std::int64_t>(bytes * 1000 / perSecond);
}

SndHeader SndHeader_defaults(int type) {
  SndHeader h;
  h.type = static_cast<std::uint8_t>(type);
  if (type != kSndPcm) {
    h.bits = 16;
    h.blockSize = 16384;
  }
  return h;
}

int SndHeader_parse(const std::uint8_t* bytes, SndHeader& out) {
  if (std::memcmp(bytes, kMagic, sizeof kMagic) != 0) return kSndBadFile;
  SndHeader h;
  h.major = bytes[14];
  h.type = bytes[15];
  h.channels = bytes[16];
  h.adpcmWidth = bytes[17];
  h.maxCodeLength = bytes[18];
  h.bits = bytes[19];
  h.rateCode = bytes[20];
  h.scale = bytes[21];
  h.leak = le::U16(bytes + 22);
  h.contexts = le::U16(bytes + 24);
  h.rowSize = le::U16(bytes + 26);
  h.blockSize = le::U32(bytes + 28);
  h.totalFrames = le::U32(bytes + 32);
  h.blockCount = le::U32(bytes + 36);
  h.tableOffset = le::U32(bytes + 40);
  h.minor = bytes[44];
  // Majors above 2 are refused whatever their top bit says.
  if (h.major > 2) return kSndBadFile;
  if (h.type < kSndPcm || h.type > kSndCodec) return kSndBadFile;
  // One foreign filler byte sets minor to 0. A 2.1 file then counts as 0x0200 and loses its block
  // count and table offset below, so this loop must run before the version test.
  for (int i = 45; i < kSndHeaderBytes; ++i) {
    if (bytes[i] != kSndFillerByte) {
      h.minor = 0;
      break;
    }
  }
  if (h.version() < 0x0201) {
    h.blockCount = 0;
    h.tableOffset = 0;
  }
  // Assigned only here, so a refused header leaves the caller's value untouched.
  out = h;
  return kSndOk;
}

int SndHeader_check(const SndHeader& h, std::uint32_t tableLength) {
  if (h.rateCode < 1 || h.rateCode > 3) return kSndBadFile;
  if (h.type == kSndPcm) {
    if (h.bits != 8 && h.bits != 16) return kSndBadFile;
    if (h.channels != 1 && h.channels != 2) return kSndBadFile;
    return tableLength == 0 ? kSndOk : kSndBadFile;
  }
  if (h.bits != 16 || h.blockSize < 1 || h.blockSize > 65535) return kSndBadFile;
  if (h.type == kSndCodec) return h.channels == 1 || h.channels == 2 ? kSndOk : kSndBadFile;
  if (h.channels != 1 || !Adpcm_validWidth(h.adpcmWidth) || h.scale < 1) return kSndBadFile;
  // The width test above keeps the shift small. Width 6 calls for 64 contexts, and with a rowSize
  // of 10 the table length must then be 640.
  if (h.contexts != (1u << h.adpcmWidth) || h.rowSize == 0) return kSndBadFile;
  if (tableLength != static_cast<std::uint32_t>(h.rowSize) * h.contexts) return kSndBadFile;
  return kSndOk;
}

void SndHeader_write(const SndHeader& h, std::uint8_t* b) {
  std::memcpy(b, kMagic, sizeof kMagic);
  b[14] = h.major;
  b[15] = h.type;
  b[16] = h.channels;
  b[17] = h.adpcmWidth;
  b[18] = h.maxCodeLength;
  b[19] = h.bits;
  b[20] = h.rateCode;
  b[21] = h.scale;
  le::Put16(b + 22, h.leak);
  le::Put16(b + 24, h.contexts);
  le::Put16(b + 26, h.rowSize);
  le::Put32(b + 28, h.blockSize);
  le::Put32(b + 32, h.totalFrames);
  le::Put32(b + 36, h.blockCount);
  le::Put32(b + 40, h.tableOffset);
  b[44] = h.minor;
  std::memset(b + 45, kSndFillerByte, kSndHeaderBytes - 45);
}
