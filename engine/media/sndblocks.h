// The blocks of a compressed sound file: the checks of one block's header,
// the block table written behind the last block, and finding the block that
// holds a frame. Everything here is read from a file and checked before use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/media/sndheader.h"

// One 12-byte table record: the step at the start of the block, and the sums
// of payload lengths and of frame counts of this and every earlier block.
struct SndBlockRecord {
  std::uint32_t step = 0;
  std::uint32_t payloadSum = 0;
  std::uint32_t frameSum = 0;
};

constexpr int kSndBlockRecordBytes = 12;
constexpr int kSndBlockHeaderBytes = 8;

// A block header {payload length n, frames f} is usable when 2 <= n <= block
// size and 1 <= f <= block size / 2. kSndOk or kSndBadFile.
int SndBlock_checkHeader(std::uint32_t payload, std::uint32_t frames, std::uint32_t blockSize);

// Reads `header.blockCount` records at `tableOffset` of a file of `fileSize`
// bytes whose blocks begin at `dataStart`: the table must lie inside the
// file right behind the last block, every step of payload and frames must be
// a usable block, and the last frame sum must be the header's total.
// kSndOk with `out` filled, or kSndBadFile.
int SndBlocks_readTable(const SndHeader& header, std::uint64_t dataStart, std::uint64_t fileSize,
                        const std::uint8_t* tableBytes, std::vector<SndBlockRecord>& out);

// The block holding frame `frame` of a checked table (at least one record):
// the last block from the second-to-last record's frame sum on, else the
// largest k whose preceding frame sum is not above the frame.
std::size_t SndBlocks_find(const std::vector<SndBlockRecord>& table, std::uint32_t frame);

// The file offset of block k's payload (just behind its 8-byte header).
std::uint64_t SndBlocks_payloadOffset(const std::vector<SndBlockRecord>& table, std::size_t k,
                                      std::uint64_t dataStart);
