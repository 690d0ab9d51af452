// Sound files from outside: the header and its checks, PCM conversion in
// every channel mode, the block table and its lookups, and block payloads
// through the delta decoder. Nothing a file says may lead past its bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/foundation/diag.h"
#include "engine/media/adpcm.h"
#include "engine/media/pcm.h"
#include "engine/media/sndblocks.h"
#include "engine/media/sndheader.h"
#include "platform/le_bytes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The two bytes past the header hold the table length read below, so they must be present as
  // well.
  if (size < kSndHeaderBytes + 2) return 0;
  SndHeader h;
  if (SndHeader_parse(data, h) != kSndOk) return 0;
  const std::uint32_t tableLength = le::U16(data + kSndHeaderBytes);
  if (SndHeader_check(h, tableLength) != kSndOk) return 0;
  const std::size_t dataStart = kSndHeaderBytes + 2 + std::size_t{tableLength};
  if (dataStart > size) return 0;
  // Even the largest time must be held to the byte length of the whole sound.
  for (std::int64_t ms : {0, 1, 999, 0x7fffffff})
    if (h.msToBytes(ms) > std::uint64_t{h.totalFrames} * static_cast<std::uint64_t>(h.frameBytes()))
      std::abort();

  if (h.type == kSndPcm) {
    // Only whole frames count: 10 bytes left with 4-byte frames give 2 frames, and the last 2
    // bytes are ignored.
    const int frames = static_cast<int>((size - dataStart) / static_cast<std::size_t>(h.frameBytes()));
    // Two samples a frame leave room for stereo output; the extra one keeps the buffer from being
    // empty when no frame fits.
    std::vector<std::int16_t> out(static_cast<std::size_t>(frames) * 2 + 1);
    for (int mode : {0, 1, 2}) {
      const int n = SndPcm_convert(data + dataStart, frames, h.bits, h.channels, mode, out.data());
      if (n != frames * SndPcm_outputChannels(h.channels, mode)) std::abort();
    }
    return 0;
  }
  if (h.type != kSndAdpcm) return 0;

  // The sum is made in 64 bits because it would wrap in 32: offset 0xFFFFFFF0 with 2 records of 12
  // bytes would come out as 8 and pass. A table that fails here skips only the lookups, and the
  // walk below still runs.
  if (h.blockCount != 0 && std::uint64_t{h.tableOffset} + std::uint64_t{h.blockCount} * 12 <= size) {
    std::vector<SndBlockRecord> table;
    if (SndBlocks_readTable(h, dataStart, size, data + h.tableOffset, table) == kSndOk) {
      // The last value is one past the final frame, and must still find a block.
      for (std::uint32_t frame : {0u, h.totalFrames / 2, h.totalFrames}) {
        const std::size_t k = SndBlocks_find(table, frame);
        if (k >= table.size() || SndBlocks_payloadOffset(table, k, dataStart) > size) std::abort();
      }
    }
  }
  // Walk the blocks, decoding each payload's bytes as codes.
  std::size_t at = dataStart;
  // Carried from each block into the next through the decoder's return value.
  std::uint32_t step = 0;
  std::vector<std::int16_t> samples;
  while (at + kSndBlockHeaderBytes <= size) {
    const std::uint32_t n = le::U32(data + at);
    const std::uint32_t f = le::U32(data + at + 4);
    if (SndBlock_checkHeader(n, f, h.blockSize) != kSndOk) break;
    at += kSndBlockHeaderBytes;
    if (n > size - at) break;
    // One payload byte is left out of the code count: n = 100 and f = 300 decode 99 codes, f = 50
    // decodes 50.
    const std::uint32_t codes = std::min<std::uint32_t>(f, n - 1);
    samples.assign(codes, 0);
    step = Adpcm_unpack(data + at, samples.data(), static_cast<int>(codes), h.adpcmWidth, h.leak, step,
                        h.scale, h.major);
    // Moves by the whole payload, not by the codes decoded, to reach the next header.
    at += n;
  }
  return 0;
}
