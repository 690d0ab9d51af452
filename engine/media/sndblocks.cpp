/*
 * Checks the size fields of compressed blocks and turns running sums into positions. The table is
 * accepted or refused as a whole, and the two lookups then rely on its sums without testing them
 * again. A block's own length or frame count is its sum less the one before.
 */
#include "engine/media/sndblocks.h"

#include <utility>

#include "platform/le_bytes.h"

int SndBlock_checkHeader(std::uint32_t payload, std::uint32_t frames, std::uint32_t blockSize) {
  if (payload < 2 || payload > blockSize) return kSndBadFile;
  if (frames < 1 || frames > blockSize / 2) return kSndBadFile;
  return kSndOk;
}

int SndBlocks_readTable(const SndHeader& header, std::uint64_t dataStart, std::uint64_t fileSize,
                        const std::uint8_t* tableBytes, std::vector<SndBlockRecord>& out) {
  const std::uint64_t count = header.blockCount;
  if (count == 0) return kSndBadFile;
  // Computed in 64 bits, so a large count cannot wrap the end back below the file size.
  const std::uint64_t tableEnd = std::uint64_t{header.tableOffset} + count * kSndBlockRecordBytes;
  if (header.tableOffset < dataStart || tableEnd > fileSize) return kSndBadFile;
  std::vector<SndBlockRecord> table(count);
  std::uint32_t payloads = 0;
  std::uint32_t frames = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint8_t* r = tableBytes + i * kSndBlockRecordBytes;
    SndBlockRecord rec{le::U32(r), le::U32(r + 4), le::U32(r + 8)};
    // Sums rise by a usable block each time (which also rules out wrapping).
    if (rec.payloadSum < payloads || rec.frameSum < frames) return kSndBadFile;
    if (SndBlock_checkHeader(rec.payloadSum - payloads, rec.frameSum - frames, header.blockSize) != kSndOk)
      return kSndBadFile;
    payloads = rec.payloadSum;
    frames = rec.frameSum;
    table[i] = rec;
  }
  if (frames != header.totalFrames) return kSndBadFile;
  // Each block adds its payload and a header, so the table has to start exactly behind them.
  if (dataStart + payloads + kSndBlockHeaderBytes * count != header.tableOffset) return kSndBadFile;
  out = std::move(table);
  return kSndOk;
}

std::size_t SndBlocks_find(const std::vector<SndBlockRecord>& table, std::uint32_t frame) {
  const std::size_t n = table.size();
  // With frame sums 100, 200, 250, frame 200 goes straight to block 2; frame 100 is searched and
  // gives block 1.
  if (n < 2 || frame >= table[n - 2].frameSum) return n - 1;
  // Largest k with (k == 0 ? 0 : table[k - 1].frameSum) <= frame.
  std::size_t lo = 0;
  std::size_t hi = n - 1;
  while (lo < hi) {
    // Rounding up keeps mid above lo, so the range shrinks on both branches and mid - 1 is a valid
    // index.
    const std::size_t mid = (lo + hi + 1) / 2;
    if (table[mid - 1].frameSum <= frame) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  return lo;
}

std::uint64_t SndBlocks_payloadOffset(const std::vector<SndBlockRecord>& table, std::size_t k,
                                      std::uint64_t dataStart) {
  const std::uint64_t before = k == 0 ? 0 : table[k - 1].payloadSum;
  return dataStart + before + kSndBlockHeaderBytes * (k + 1);
}
