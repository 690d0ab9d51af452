/*
 * Checks the block table of a compressed sound file on a two-block layout built by hand. TwoBlocks
 * gives a header that agrees with the table bytes, the data start and the file size, and
 * SndBlocks_readTable turns the 12-byte records into the vector that the find and offset calls
 * work on. The refusal test starts from the same agreeing set and breaks it in one respect per
 * case. The last test checks a single block's header without a table.
 */
#include "engine/media/sndblocks.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Two blocks behind a 12-byte code table (data at 66): 4 payload bytes for 5
// frames, then 3 bytes for 2 frames; the table at 66 + 7 + 16 = 89.
const std::vector<std::uint8_t> kTable = {
    0x08, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00,  //
    0x14, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00};
// A record holds a step, then payload bytes and frames summed up to and including its block: 8, 4,
// 5 and 20, 7, 7. The 24 bytes from 89 on end at 113.
constexpr std::uint64_t kDataStart = 66;
constexpr std::uint64_t kFileSize = 113;

SndHeader TwoBlocks() {
  SndHeader h = SndHeader_defaults(kSndAdpcm);
  h.blockSize = 16;
  h.blockCount = 2;
  h.tableOffset = 89;
  h.totalFrames = 7;
  return h;
}

TEST(SndBlocksTest, ReadsACheckedTableAndFindsBlocks) {
  std::vector<SndBlockRecord> table;
  ASSERT_EQ(SndBlocks_readTable(TwoBlocks(), kDataStart, kFileSize, kTable.data(), table), kSndOk);
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table[1].step, 20u);
  // Frame 7 lies past the last frame, 6, and still gets the last block.
  const std::size_t expected[] = {0, 0, 0, 0, 0, 1, 1, 1};
  for (std::uint32_t frame = 0; frame < 8; ++frame)
    EXPECT_EQ(SndBlocks_find(table, frame), expected[frame]) << frame;
  // Each block starts with an 8-byte header, so the payloads are at 66 + 8 = 74 and at 86.
  EXPECT_EQ(SndBlocks_payloadOffset(table, 0, kDataStart), 74u);
  EXPECT_EQ(SndBlocks_payloadOffset(table, 1, kDataStart), 66u + 4 + 16);

  // A longer table through the binary search: blocks of 3 frames each.
  std::vector<SndBlockRecord> many;
  for (std::uint32_t k = 1; k <= 9; ++k) many.push_back({0, 2 * k, 3 * k});
  for (std::uint32_t frame = 0; frame < 30; ++frame)
    EXPECT_EQ(SndBlocks_find(many, frame), std::min<std::size_t>(frame / 3, 8)) << frame;
}

TEST(SndBlocksTest, RefusesBadTables) {
  struct Case {
    const char* what;
    std::function<void(SndHeader&, std::vector<std::uint8_t>&, std::uint64_t&)> change;
  } cases[] = {
      {"no blocks", [](SndHeader& h, auto&, auto&) { h.blockCount = 0; }},
      {"table past the end", [](SndHeader&, auto&, std::uint64_t& size) { size -= 1; }},
      {"count past the end", [](SndHeader& h, auto&, auto&) { h.blockCount = 0xFFFFFFFF; }},
      {"table before the data", [](SndHeader& h, auto&, auto&) { h.tableOffset = 10; }},
      {"table not behind the blocks",
       [](SndHeader& h, auto&, std::uint64_t& size) {
         // The extra byte of file keeps the moved table inside it, 90 + 24 = 114, so only the gap
         // behind the blocks is wrong.
         h.tableOffset = 90;
         size += 1;
       }},
      {"frames not the total", [](SndHeader& h, auto&, auto&) { h.totalFrames = 8; }},
      {"payload sum falling", [](SndHeader&, auto& t, auto&) { t[16] = 3; }},
      {"payload of one byte", [](SndHeader&, auto& t, auto&) { t[4] = 1; }},
      {"payload above the block size", [](SndHeader& h, auto&, auto&) { h.blockSize = 3; }},
      {"frames above half a block", [](SndHeader& h, auto&, auto&) { h.blockSize = 8; }},
      {"block without frames",
       [](SndHeader& h, auto& t, auto&) {
         // Both running totals are now 5, which leaves block 1 with no frames; the header's total
         // follows so that it still agrees.
         t[20] = 5;
         h.totalFrames = 5;
       }},
  };
  for (const auto& c : cases) {
    SndHeader h = TwoBlocks();
    auto bytes = kTable;
    std::uint64_t size = kFileSize;
    c.change(h, bytes, size);
    std::vector<SndBlockRecord> table;
    EXPECT_EQ(SndBlocks_readTable(h, kDataStart, size, bytes.data(), table), kSndBadFile) << c.what;
    EXPECT_TRUE(table.empty()) << c.what;
  }
}

TEST(SndBlocksTest, BlockHeaderLimits) {
  // With a block size of 16, a payload has 2 to 16 bytes and a block 1 to 8 frames.
  struct Case {
    std::uint32_t payload, frames;
    int result;
  } cases[] = {{2, 1, kSndOk},      {16, 8, kSndOk},     {1, 1, kSndBadFile}, {17, 1, kSndBadFile},
               {2, 0, kSndBadFile}, {2, 9, kSndBadFile}, {0, 0, kSndBadFile}};
  for (const auto& c : cases)
    EXPECT_EQ(SndBlock_checkHeader(c.payload, c.frames, 16), c.result) << c.payload << " " << c.frames;
}

}  // namespace
