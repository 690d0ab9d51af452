/*
 * Runs the picture decoder from its smallest readers up to whole files: header, palette, data
 * block, frame index, band record, offset tables, block decoding, stills and movies. Most inputs
 * are built in memory with little-endian append helpers or the testkit writer, and results are
 * compared with bytes worked out by hand. Block decoding is also compared with a slow model that
 * handles one block at a time and must agree on pixels, row state and status, even for streams
 * that fail midway. Several tests cut their input at each possible length, or change one field,
 * and expect a refusal. A band's state bytes carry over to the next band or frame, so some
 * expected values depend on the order in which bands are decoded.
 */
#include "engine/display/lzh2.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/le_bytes.h"
#include "testkit/lzh2_writer.h"
#include "testkit/program_writer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A 34-byte header with the fields the tests vary.
std::string Header(std::uint16_t flags, std::uint16_t width, std::uint16_t height, std::uint8_t colours,
                   std::uint16_t blockLength) {
  // Byte positions in the result: flags at 4, height at 6, width at 8, colour count at 12, band
  // buffer size at 26, data block length at 28 and a last word at 32. Height is stored before
  // width, the reverse of the parameter order. Other tests patch a finished file at these
  // positions.
  std::string s = "LzH2";
  le::Append16(s, flags);
  le::Append16(s, height);
  le::Append16(s, width);
  le::Append16(s, 0);
  s += static_cast<char>(colours);
  s += std::string(7, '\0');  // reduced count, list lengths, value 3
  le::Append16(s, 0);
  le::Append16(s, 0);
  le::Append16(s, 0);
  le::Append16(s, 100);
  le::Append16(s, blockLength);
  le::Append16(s, 20);
  le::Append16(s, 1);
  return s;
}

std::int16_t ReadHeader(const std::string& s, LzH2Header& h) {
  return LzH2_readHeader(reinterpret_cast<const std::uint8_t*>(s.data()), s.size(), h);
}

TEST(LzH2Header, FlagsAndShapeChecks) {
  struct Case {
    const char* what;
    std::string file;
    std::int16_t status;
  };
  const std::string good = Header(0x8000, 10, 6, 4, 0);
  std::string badMagic = good;
  badMagic[3] = '3';
  // The flag cases separate two kinds of refusal: bits 10 and 12, or a missing bit 15, give the
  // unsupported status, while bit 14 counts as a damaged file. A header one byte short of 34 is
  // refused too.
  const Case cases[] = {
      {"still picture", good, kLzH2Ok},
      {"without bit 15", Header(0x0000, 10, 6, 4, 0), kLzH2Unsupported},
      {"bit 10", Header(0x8400, 10, 6, 4, 0), kLzH2Unsupported},
      {"bit 12", Header(0x9000, 10, 6, 4, 0), kLzH2Unsupported},
      {"bit 14", Header(0xC000, 10, 6, 4, 0), kLzH2BadFile},
      {"bad magic", badMagic, kLzH2BadFile},
      {"short", good.substr(0, 33), kLzH2BadFile},
  };
  for (const Case& c : cases) {
    LzH2Header h;
    EXPECT_EQ(ReadHeader(c.file, h), c.status) << c.what;
  }
  LzH2Header h;
  ASSERT_EQ(ReadHeader(good, h), kLzH2Ok);
  EXPECT_EQ(h.width, 10);
  EXPECT_EQ(h.height, 6);
  // Blocks are 4 pixels wide and 2 high, and sizes round up: 10 columns need 3 blocks, the last of
  // which holds only 2 picture columns, and 6 rows make 3 row pairs. The capacity is the buffer
  // word 100 plus 2.
  EXPECT_EQ(h.blockColumns(), 3);
  EXPECT_EQ(h.rowPairs(), 3);
  EXPECT_EQ(h.bandCapacity(), 102u);
  EXPECT_TRUE(h.still());
}

TEST(LzH2Header, ColourCountAndKinds) {
  LzH2Header h;
  // A count byte of 0 stands for 256 colours, because 256 does not fit in a byte. With
  // kLzH2CountGiven the same 0 is taken literally.
  ASSERT_EQ(ReadHeader(Header(0x8000, 4, 2, 0, 0), h), kLzH2Ok);
  EXPECT_EQ(h.colours(), 256);
  ASSERT_EQ(ReadHeader(Header(0x8000 | kLzH2CountGiven, 4, 2, 0, 0), h), kLzH2Ok);
  EXPECT_EQ(h.colours(), 0);
  // The two flags combine: linear with indexed is a movie whose bands carry positions, while
  // indexed alone makes a navigable movie. The kinds exclude each other here.
  ASSERT_EQ(ReadHeader(Header(0x8000 | kLzH2Linear | kLzH2Indexed, 4, 2, 0, 0), h), kLzH2Ok);
  EXPECT_TRUE(h.movie());
  EXPECT_TRUE(h.positioned());
  EXPECT_FALSE(h.navigable());
  ASSERT_EQ(ReadHeader(Header(0x8000 | kLzH2Indexed, 4, 2, 0, 0), h), kLzH2Ok);
  EXPECT_TRUE(h.navigable());
  EXPECT_FALSE(h.movie());
}

// Fills the struct directly instead of going through LzH2_readHeader, so that palette and data
// block tests can set just the fields they need. Bit 15 is added to the caller's flags, and the 8
// by 4 picture is 2 blocks wide and 2 row pairs high.
LzH2Header MakeHeader(std::uint16_t flags, int colours, int reduced) {
  LzH2Header h;
  h.flags = static_cast<std::uint16_t>(0x8000 | flags);
  h.width = 8;
  h.height = 4;
  h.colourByte = static_cast<std::uint8_t>(colours);
  h.reduced = static_cast<std::uint8_t>(reduced);
  return h;
}

TEST(LzH2Palette, UnpacksSixBitColoursAndTables) {
  // Two colours (63,0,1) and (2,3,4): 36 bits in 5 bytes, MSB first.
  //   111111 000000 000001 000010 000011 000100 (+4 bits padding)
  //   11111100 00000000 01000010 00001100 01000000
  Bytes block = {0xFC, 0x00, 0x42, 0x0C, 0x40};
  // One reduced colour (1,1,1): 000001 000001 000001 -> 00000100 00010000 01000000
  block.insert(block.end(), {0x04, 0x10, 0x40});
  block.insert(block.end(), {0, 0});     // reduction table
  block.insert(block.end(), {7, 9});     // second table
  block.insert(block.end(), {0x05, 3});  // a - 1 = 1 nibble, then 1 byte
  // The second table is expected because kLzH2NoSecondTable is not set. The block order is
  // colours, reduced colours, reduction table, second table, nibble table, which gives 5 + 3 + 2 +
  // 2 + 2 = 14 bytes.
  const LzH2Header h = MakeHeader(kLzH2NibbleTable | kLzH2SetMask, 2, 1);
  FilePalette p;
  std::size_t pos = 0;
  ASSERT_EQ(p.read(h, block.data(), block.size(), pos), kLzH2Ok);
  // The reader moves pos past what it consumed, so ending exactly at the block's size shows that
  // no table was missed or read twice.
  EXPECT_EQ(pos, block.size());
  EXPECT_EQ(Bytes(p.colourTable(), p.colourTable() + 6), (Bytes{63, 0, 1, 2, 3, 4}));
  EXPECT_EQ(Bytes(p.reducedTable(), p.reducedTable() + 3), (Bytes{1, 1, 1}));
  ASSERT_NE(p.entries(), nullptr);
  EXPECT_EQ(Bytes(p.secondTable(), p.secondTable() + 2), (Bytes{7, 9}));
  EXPECT_EQ(Bytes(p.nibbleTable(), p.nibbleTable() + 2), (Bytes{0x05, 3}));
  EXPECT_TRUE(p.setMask());

  // Every cut of the block is refused, never read past.
  for (std::size_t n = 0; n < block.size(); ++n) {
    Bytes cut(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n));
    FilePalette q;
    std::size_t at = 0;
    EXPECT_EQ(q.read(h, cut.data(), cut.size(), at), kLzH2BadFile) << n;
  }
}

TEST(LzH2Palette, ReductionTableNamesOnlyReducedColours) {
  // Two colours and two reduced colours (all black); the reduction table
  // follows in the last two bytes.
  const LzH2Header h = MakeHeader(kLzH2NoSecondTable, 2, 2);
  struct Case {
    std::uint8_t first, second;
    std::int16_t status;
  };
  // Entries are indexes into the reduced colours and must be below 2 here: 1 passes and 2 is one
  // too far. 255 gets no exemption as a special value.
  for (const Case& c : {Case{1, 0, kLzH2Ok}, Case{0, 2, kLzH2BadFile}, Case{255, 0, kLzH2BadFile}}) {
    const Bytes block = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, c.first, c.second};
    FilePalette p;
    std::size_t pos = 0;
    EXPECT_EQ(p.read(h, block.data(), block.size(), pos), c.status) << int(c.first) << " " << int(c.second);
  }
}

TEST(LzH2Palette, NamedPaletteAndNoReduction) {
  Bytes block = {'+', 'W', 'I', 'N', 'F', 'I', 'X', '+', 0x78, 0x56, 0x34, 0x12};
  FilePalette p;
  std::size_t pos = 0;
  // The palette is 8 name characters and a 4-byte checksum, lowest byte first, so 78 56 34 12
  // reads as 0x12345678. The reduced count of 3 must be ignored: the block holds no reduced
  // colours, and entries() stays null.
  ASSERT_EQ(p.read(MakeHeader(kLzH2NamedPalette, 0, 3), block.data(), block.size(), pos), kLzH2Ok);
  EXPECT_TRUE(p.named());
  EXPECT_STREQ(p.name(), "+WINFIX+");
  EXPECT_EQ(p.checksum(), 0x12345678u);
  EXPECT_EQ(p.entries(), nullptr);
  EXPECT_EQ(p.colourTable(), nullptr);

  // No colours at all, with the (empty) second table.
  FilePalette none;
  pos = 0;
  // A length of 0 has to succeed when the count is given as 0, since the second table has one byte
  // per colour and so takes no space.
  EXPECT_EQ(none.read(MakeHeader(kLzH2CountGiven, 0, 0), block.data(), 0, pos), kLzH2Ok);
  EXPECT_EQ(pos, 0u);
  EXPECT_EQ(none.colours(), 0);
}

// Data block of a navigable movie with no palette colours.
Bytes NavigableBlock(std::int16_t axis1, std::int16_t axis3, std::uint16_t axisFlags) {
  // The fixed part is 14 bytes: a 4-byte frame count, the axis flags, three axis values and a zero
  // word. The plane 0 list therefore starts at 14, and the block is 16 bytes long.
  std::string s;
  le::Append32(s, 3);
  le::Append16(s, axisFlags);
  le::Append16(s, static_cast<std::uint16_t>(axis1));
  le::Append16(s, 2);
  le::Append16(s, static_cast<std::uint16_t>(axis3));
  le::Append16(s, 0);
  s += "\x11\x22";  // plane 0 list of 2 bytes
  return Bytes(s.begin(), s.end());
}

TEST(LzH2DataBlock, NavigableAxesPermuteNeighbours) {
  LzH2Header h = MakeHeader(kLzH2Indexed | kLzH2CountGiven | kLzH2NoSecondTable, 0, 0);
  // The list length comes from the header, not from the data block, so it has to match the 2 bytes
  // that NavigableBlock appends.
  h.listBytes[0] = 2;
  struct Case {
    std::int16_t axis1;
    std::int16_t axis3;
    std::uint16_t flags;
    std::vector<int> permutation;
    int timeBase;
  };
  // A negative axis 1 swaps neighbours 0 and 1, and a negative axis 3 swaps 4 and 5. Axis flag 1
  // exchanges the first two pairs, so with axis 1 at -3 the result is 2, 3, 1, 0. The time base
  // comes from the size of axis 3: 51 and 60 are kept as they are, but 10 gives 100.
  const Case cases[] = {
      {-3, 10, 0, {1, 0, 2, 3, 4, 5}, 100},
      {3, -60, 0, {0, 1, 2, 3, 5, 4}, 60},
      {-3, 51, 1, {2, 3, 1, 0, 4, 5}, 51},
  };
  for (const Case& c : cases) {
    const Bytes block = NavigableBlock(c.axis1, c.axis3, c.flags);
    LzH2DataBlock d;
    ASSERT_EQ(LzH2_readDataBlock(h, block.data(), block.size(), d), kLzH2Ok);
    EXPECT_EQ(std::vector<int>(d.permutation, d.permutation + 6), c.permutation) << c.axis1 << " " << c.flags;
    // The sign is dropped once it has gone into the permutation: -3 and 3 both leave an axis
    // length of 3.
    EXPECT_EQ(d.axis[0], 3);
    EXPECT_EQ(d.timeBase, c.timeBase);
    EXPECT_EQ(d.frameCount, 3);
    EXPECT_EQ(d.listAt[0], 14u);
    // The hotspot is expected at half the picture size: 4 of 8 columns and 2 of 4 rows.
    EXPECT_EQ(d.hotspotX, 4);
    EXPECT_EQ(d.hotspotY, 2);
  }
  // A list running past the block is refused.
  const Bytes block = NavigableBlock(1, 1, 0);
  LzH2DataBlock d;
  // At 15 bytes the fixed fields fit but the 2-byte list does not. At 13 the fixed fields
  // themselves are cut.
  EXPECT_EQ(LzH2_readDataBlock(h, block.data(), block.size() - 1, d), kLzH2BadFile);
  EXPECT_EQ(LzH2_readDataBlock(h, block.data(), 13, d), kLzH2BadFile);
}

TEST(LzH2DataBlock, FrameIndexIsBoundedByTheData) {
  // One index record is 20 bytes: a 4-byte offset, a 2-byte band length, six neighbour words and a
  // closing word. Neighbour k holds k + 7, so the last one reads 12.
  std::string s;
  le::Append32(s, 0x1234);
  le::Append16(s, 40);
  for (int k = 0; k < 6; ++k) le::Append16(s, static_cast<std::uint32_t>(k + 7));
  le::Append16(s, 0);
  const Bytes data(s.begin(), s.end());
  std::vector<LzH2FrameRecord> records;
  ASSERT_EQ(LzH2_readFrameIndex(data.data(), data.size(), 1, records), kLzH2Ok);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].offset, 0x1234u);
  EXPECT_EQ(records[0].bandLength, 40);
  EXPECT_EQ(records[0].neighbours[5], 12);
  // Two records would need 40 bytes and only 20 are there. A negative count must be refused as
  // well, rather than be turned into a huge unsigned size.
  EXPECT_EQ(LzH2_readFrameIndex(data.data(), data.size(), 2, records), kLzH2BadFile);
  EXPECT_EQ(LzH2_readFrameIndex(data.data(), data.size(), -1, records), kLzH2BadFile);
}

TEST(LzH2Band, RecordFields) {
  std::string rec;
  le::Append16(rec, 2);
  for (int i = 0; i < 5; ++i) le::Append16(rec, static_cast<std::uint32_t>(i + 1));
  le::Append16(rec, 77);
  // Where bands have positions, the word at 14 holds two things: the top bit marks the frame's
  // last band and the low bits give its width in blocks, so 0x8003 means last and 3 columns.
  le::Append16(rec, 0x8003);
  le::Append16(rec, 10);
  le::Append16(rec, 12);
  const Bytes r(rec.begin(), rec.end());
  LzH2Band b;
  const LzH2Header positioned = MakeHeader(kLzH2Linear | kLzH2Indexed, 4, 0);
  ASSERT_EQ(LzH2_readBand(positioned, r.data(), r.size(), b), kLzH2Ok);
  EXPECT_EQ(b.rowPairs, 2);
  EXPECT_EQ(b.symbols[4], 5);
  EXPECT_EQ(b.nextLength, 77);
  EXPECT_EQ(b.columns, 3);
  EXPECT_TRUE(b.last);
  EXPECT_EQ(b.y, 10);
  EXPECT_EQ(b.x, 12);
  // The y and x words lengthen the record from 16 to 20 bytes, and the planes start right after
  // it. That is why 19 bytes are too few.
  EXPECT_EQ(b.planesAt, 20u);
  EXPECT_EQ(LzH2_readBand(positioned, r.data(), 19, b), kLzH2BadFile);

  // Without positions the word at 14 must be 0.
  const LzH2Header whole = MakeHeader(kLzH2Linear, 4, 0);
  EXPECT_EQ(LzH2_readBand(whole, r.data(), r.size(), b), kLzH2BadFile);
  // Clearing the word at 14 turns the same bytes into a valid record for a band that spans the
  // picture. The column count then comes from the header: 8 pixels make 2 blocks.
  Bytes plain = r;
  plain[14] = plain[15] = 0;
  ASSERT_EQ(LzH2_readBand(whole, plain.data(), 16, b), kLzH2Ok);
  EXPECT_EQ(b.columns, 2);
  EXPECT_EQ(b.planesAt, 16u);
  // A zero row count ends the frame whatever follows.
  const Bytes end = {0, 0};
  // Two bytes are enough here, although a full record takes at least 16: the row count has to be
  // tested before the length of the rest.
  ASSERT_EQ(LzH2_readBand(whole, end.data(), end.size(), b), kLzH2Ok);
  EXPECT_EQ(b.rowPairs, 0);
}

TEST(LzH2Offsets, TablesMatchTheirLayout) {
  LzH2Offset still[kLzH2StillOffsets];
  LzH2_offsetTable(false, still);
  // Entries are (dy, dx), sampled where a row of the table starts, ends or changes direction. For
  // 4 rows up, dx runs from 0 to 6 at indexes 6 to 12, then from -6 to -1 at 13 to 18.
  const std::pair<int, LzH2Offset> stillCases[] = {
      {0, {0, 0}},    {1, {0, -6}},  {5, {0, -2}},  {6, {-4, 0}},   {12, {-4, 6}},  {13, {-4, -6}},
      {18, {-4, -1}}, {19, {-3, 0}}, {32, {-2, 0}}, {44, {-2, -1}}, {45, {-1, -6}}, {49, {-1, -2}},
  };
  for (const auto& [k, o] : stillCases) {
    EXPECT_EQ(still[k].dy, o.dy) << k;
    EXPECT_EQ(still[k].dx, o.dx) << k;
  }
  LzH2Offset movie[kLzH2MovieOffsets];
  LzH2_offsetTable(true, movie);
  // The movie table leaves out the nearest offsets in rows -1 and 0. Row -1 goes from dx -2 at
  // index 29 straight to 2 at index 30, and row 0 from -2 at 38 to 1 at 39. Unlike the still
  // samples, these also reach 1 and 2 rows below.
  const std::pair<int, LzH2Offset> movieCases[] = {
      {1, {-3, -6}}, {12, {-3, 5}}, {13, {-2, -6}}, {25, {-1, -6}}, {29, {-1, -2}},
      {30, {-1, 2}}, {33, {-1, 5}}, {34, {0, -6}},  {38, {0, -2}},  {39, {0, 1}},
      {43, {0, 5}},  {44, {1, -6}}, {55, {1, 5}},   {56, {2, -6}},  {67, {2, 5}},
  };
  for (const auto& [k, o] : movieCases) {
    EXPECT_EQ(movie[k].dy, o.dy) << k;
    EXPECT_EQ(movie[k].dx, o.dx) << k;
  }
  std::int32_t bytes[kLzH2MovieOffsets];
  LzH2_byteOffsets(true, -640, bytes);
  // A byte offset is dy times the stride plus dx. With the negative stride of a bottom-up buffer,
  // (2, 5) becomes -1275.
  EXPECT_EQ(bytes[67], 2 * -640 + 5);
}

// A hand-made band of an 8 x 8 picture (2 block columns, 4 row pairs) using
// every block kind, decoded into a top-down canvas prefilled with 0xEE.
struct StillBand {
  // The planes hold, in order: block codes, copy offset indexes, two-colour patterns, colour
  // choices and colours. Each is consumed at its own pace, so one extra or missing byte shifts the
  // later blocks that read that plane.
  Bytes p0 = {0x75, 0xFB};  // codes 11 11 10 11 01 11 01 01, read from byte 1
  Bytes p1 = {32, 34, 0, 33, 5};
  Bytes p2 = {0x0F, 0x5A, 0xF0};
  Bytes p3 = {0, 36, 33, 26};
  Bytes p4 = {1, 2, 10, 11, 12, 13, 14, 15, 16, 17};

  // The canvas has a positive step, so row 0 is the top. The parameters let a caller ask for more
  // columns than the state array is said to hold. State starts at zero, two bytes per block
  // column.
  std::int16_t decode(Bytes& canvas, int columns = 2, int stateColumns = 2) {
    canvas.assign(64, 0xEE);
    LzH2Planes planes;
    const Bytes* all[5] = {&p0, &p1, &p2, &p3, &p4};
    for (int i = 0; i < 5; ++i) {
      planes.data[i] = all[i]->data();
      planes.count[i] = all[i]->size();
    }
    planes.plane0Space = LzH2_plane0Space(p0.size());
    std::int32_t offsets[kLzH2StillOffsets];
    LzH2_byteOffsets(false, 8, offsets);
    std::uint8_t state[8] = {};
    const LzH2Canvas c{canvas.data(), canvas.size(), 8};
    return LzH2_decodeBlocks(c, 0, offsets, kLzH2StillOffsets, state, stateColumns, 4, columns, planes);
  }
};

TEST(LzH2Blocks, StillBandWithEveryBlockKind) {
  StillBand band;
  Bytes canvas;
  ASSERT_EQ(band.decode(canvas), kLzH2Ok);
  const std::uint8_t e = 0xEE;
  // For the first block the choice byte 0 takes two new colours, 1 and 2. A set pattern bit picks
  // the second, lowest bit first, so 0x0F gives a top row of 2 and a bottom row of 1. The skip
  // leaves 0xEE in place but also leaves the state alone, which is why the block to its right
  // still finds 15 as the left colour. The last copy reads its source row before writing, so it
  // picks up old 0xEE bytes.
  const Bytes expected = {
      2, 2, 2,  2,  10, 11, 12, 13,  // new colours A, B with pattern 0x0F; raw
      1, 1, 1,  1,  14, 15, 16, 17,  //
      2, 2, 10, 11, 1,  17, 1,  17,  // halves from (-2, 0) and (-2, 2); left/above
      1, 1, 14, 15, 17, 1,  17, 1,   //
      e, e, e,  e,  15, 15, 15, 15,  // skip; left byte 1 and own byte 0
      e, e, e,  e,  1,  1,  1,  1,   //
      e, e, e,  15, e,  15, e,  e,   // copy from (-2, 1); overlapping copy from (0, -2)
      e, e, e,  1,  e,  1,  e,  e,   //
  };
  EXPECT_EQ(canvas, expected);
}

TEST(LzH2Blocks, BadStreamsAreRefused) {
  struct Case {
    const char* what;
    void (*spoil)(StillBand&);
  };
  // Each entry spoils one thing in a band that otherwise decodes. Offset indexes checked above end
  // at 49, so 50 lies outside. With 0x55 in both code bytes the first block becomes a copy, and
  // index 6 points 4 rows above the top row. Choice bytes 1 and 5 ask for a left neighbour in
  // column 0 and for a choice that has no source.
  const Case cases[] = {
      {"offset index past the table", [](StillBand& b) { b.p1[0] = 50; }},
      {"copy source outside the picture",
       [](StillBand& b) {
         b.p0 = {0x55, 0x55}, b.p1[0] = 6;
       }},
      {"colour plane short", [](StillBand& b) { b.p4.pop_back(); }},
      {"pattern plane short", [](StillBand& b) { b.p2.pop_back(); }},
      {"left choice in the first column", [](StillBand& b) { b.p3[0] = 1; }},
      {"choice without a source", [](StillBand& b) { b.p3[0] = 5; }},
      {"no plane 0", [](StillBand& b) { b.p0.clear(); }},
  };
  for (const Case& c : cases) {
    StillBand band;
    c.spoil(band);
    Bytes canvas;
    EXPECT_EQ(band.decode(canvas), kLzH2BadFile) << c.what;
  }
  StillBand band;
  Bytes canvas;
  // This must be refused up front: a third column would use state bytes 4 and 5, beyond the 2
  // columns the caller declared.
  EXPECT_EQ(band.decode(canvas, 3, 2), kLzH2BadFile) << "more columns than state";
}

TEST(LzH2Blocks, SecondGroupIsLoadedWhenTheFirstHasNoOneBitLeft) {
  // 17 blocks in one row pair: 16 skips fill the first group, the 17th (raw)
  // comes from byte 1 of the second group.
  const Bytes p0 = {0x55, 0x55, 0x55, 0x55, 0x00, 0xC0};
  const Bytes p1(16, 0);
  const Bytes p3 = {36};
  const Bytes p4 = {1, 2, 3, 4, 5, 6, 7, 8};
  LzH2Planes planes;
  // Plane 2 is left unset because patterns are read only by two-colour blocks, and this band has
  // none.
  planes.data[0] = p0.data();
  planes.count[0] = p0.size();
  planes.data[1] = p1.data();
  planes.count[1] = p1.size();
  planes.data[3] = p3.data();
  planes.count[3] = p3.size();
  planes.data[4] = p4.data();
  planes.count[4] = p4.size();
  planes.plane0Space = LzH2_plane0Space(p0.size());
  Bytes canvas(2 * 68, 0);
  std::int32_t offsets[kLzH2StillOffsets];
  LzH2_byteOffsets(false, 68, offsets);
  std::uint8_t state[2 * 17] = {};
  const LzH2Canvas c{canvas.data(), canvas.size(), 68};
  ASSERT_EQ(LzH2_decodeBlocks(c, 0, offsets, kLzH2StillOffsets, state, 17, 1, 17, planes), kLzH2Ok);
  EXPECT_EQ(Bytes(canvas.begin() + 64, canvas.begin() + 68), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(Bytes(canvas.begin() + 132, canvas.end()), (Bytes{5, 6, 7, 8}));
  // Column 16 owns state bytes 32 and 33. A raw block leaves the last pixel of each of its two
  // rows there: 4 and 8.
  EXPECT_EQ(state[32], 4);
  EXPECT_EQ(state[33], 8);
}

// Decodes blocks one at a time, as the format describes them, with every
// plane byte and pixel checked: what the decoder must leave, even on a
// stream that fails part way.
struct BlockModel {
  // Pixels and state are references to the caller's buffers, so whatever was written before a
  // failure stays visible for comparison. Plane positions, the current code word and the load flag
  // persist from block to block.
  Bytes& px;
  std::ptrdiff_t step;
  const std::vector<std::int32_t>& offsets;
  Bytes& state;
  const Bytes (&planes)[5];
  std::size_t pos[5] = {};
  std::uint32_t word = 0;
  bool load = true;

  // Checks a run of n bytes against the whole buffer, not against a row. An offset may therefore
  // wrap into a neighbouring row, and only leaving the buffer is an error.
  bool inside(std::ptrdiff_t at, int n) const {
    return at >= 0 && at + n <= static_cast<std::ptrdiff_t>(px.size());
  }
  bool next(int plane, std::uint8_t& v) {
    if (pos[plane] >= planes[plane].size()) return false;
    v = planes[plane][pos[plane]++];
    return true;
  }
  // Copies two rows of w bytes and reports the last byte of each. Both ranges are checked one row
  // at a time, so a failure in the second row leaves the first one written. The temporary row
  // makes overlapping copies read the bytes as they were before that row was written.
  bool copy(std::ptrdiff_t at, std::ptrdiff_t from, int w, std::uint8_t (&last)[2]) {
    for (int r = 0; r < 2; ++r) {
      if (!inside(at + r * step, w) || !inside(from + r * step, w)) return false;
      Bytes row(px.begin() + from + r * step, px.begin() + from + r * step + w);
      std::copy(row.begin(), row.end(), px.begin() + at + r * step);
      last[r] = row.back();
    }
    return true;
  }
  // Decodes one block at pixel position at in column c and returns false at the first violation.
  // The order of checks, writes and state updates is part of what is compared, so moving one
  // changes the expected leftovers of a failed stream.
  bool block(std::ptrdiff_t at, int c) {
    if (!inside(at, 4) || !inside(at + step, 4)) return false;
    // The group is checked against the padded plane size, and bytes beyond the real data read as
    // 0. A 2-byte plane can therefore still supply one group: 75 FB becomes the word FB750000.
    if (load) {
      const Bytes& p0 = planes[0];
      if (pos[0] + 4 > LzH2_plane0Space(p0.size())) return false;
      const auto b = [&](std::size_t i) -> std::uint32_t { return i < p0.size() ? p0[i] : 0; };
      word = b(pos[0] + 1) << 24 | b(pos[0]) << 16 | b(pos[0] + 3) << 8 | b(pos[0] + 2);
      pos[0] += 4;
    }
    const std::uint32_t code = word >> 30;
    word <<= 2;
    // A new group is needed once no set bit remains, even if fewer than 16 codes were used.
    // Trailing zero codes are thus never decoded as copies.
    load = word == 0;
    std::uint8_t* st = &state[static_cast<std::size_t>(2 * c)];
    const int n = static_cast<int>(offsets.size());
    // Codes 0 and 1 both copy a whole block. Index 0 is a skip that touches neither pixels nor
    // state, and it is tested only after the index has been consumed and range-checked.
    if (code < 2) {
      std::uint8_t k = 0;
      if (!next(1, k) || k >= n) return false;
      if (k == 0) return true;
      std::uint8_t last[2];
      if (!copy(at, at + offsets[k], 4, last)) return false;
      st[0] = last[0], st[1] = last[1];
      return true;
    }
    if (code == 2) {
      std::uint8_t kl = 0, kr = 0;
      // Both indexes are read and checked before the left half is copied, but the source of the
      // right half is checked afterwards. A bad right source leaves the left half and st[0]
      // already changed.
      if (!next(1, kl) || !next(1, kr) || kl >= n || kr >= n) return false;
      std::uint8_t l[2], r[2];
      if (!copy(at, at + offsets[kl], 2, l)) return false;
      // Each half leaves the last pixel of its bottom row: st[0] from the left half and st[1] from
      // the right. A whole-block copy instead keeps the last pixel of each row.
      st[0] = l[1];
      if (!copy(at + 2, at + 2 + offsets[kr], 2, r)) return false;
      st[1] = r[1];
      return true;
    }
    std::uint8_t x = 0;
    if (!next(3, x)) return false;
    // As a pair of choices, 36 would be 4 twice, which is one colour for both; the value is used
    // to mark a raw block instead. Pixels are stored as they are read, so a short colour plane
    // leaves the first few written.
    if (x == 36) {
      for (int i = 0; i < 8; ++i)
        if (!next(4, px[static_cast<std::size_t>(at + (i / 4) * step + i % 4)])) return false;
      st[0] = px[static_cast<std::size_t>(at + 3)], st[1] = px[static_cast<std::size_t>(at + step + 3)];
      return true;
    }
    std::uint8_t colour[2];
    for (int j = 0; j < 2; ++j) {
      // The low three bits choose the colour for pattern bit 0, the rest the colour for bit 1.
      // Choice 0 reads a new colour, 1 and 2 take the left column's two state bytes, 3 and 4 this
      // column's own. For 33 that means 1 and 4: left byte 0 and own byte 1.
      const int choice = j == 0 ? x % 8 : x / 8;
      if (choice == 0) {
        if (!next(4, colour[j])) return false;
      } else if (choice <= 2) {
        if (c == 0) return false;
        colour[j] = st[choice - 3];
      } else if (choice <= 4) {
        colour[j] = st[choice - 3];
      } else {
        return false;
      }
    }
    std::uint8_t pattern = 0;
    if (!next(2, pattern)) return false;
    for (int i = 0; i < 8; ++i)
      px[static_cast<std::size_t>(at + (i / 4) * step + i % 4)] = colour[(pattern >> i) & 1];
    st[0] = colour[0], st[1] = colour[1];
    return true;
  }
};

// Random bands of every block kind, heavy in runs of one copy offset and
// of two-colour blocks of one colour choice, with offsets of every sign and
// size (reaching past the canvas too), rows of either direction, canvases
// that end in or next to the band's rows and planes cut anywhere, decoded
// in two parts: the decoder leaves the model's pixels, state and answer.
TEST(LzH2Blocks, RandomBandsMatchABlockAtATimeModel) {
  // The seed is fixed, so a round number reported by a failure can be reproduced exactly.
  std::mt19937 rng(1212);
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  std::uint8_t groups[256];
  const int groupCount = LzH2_alphabet(0, true, 0, false, groups);
  for (int round = 0; round < 6000; ++round) {
    SCOPED_TRACE(round);
    const int columns = 1 + pick(pick(4) ? 24 : 56);
    const int rowPairs = 1 + pick(5);
    // Rows are often wider than the band, so a write past the band's right edge lands in bytes
    // that are compared.
    const int width = 4 * columns + pick(3) * 4 + (pick(2) ? pick(9) : 0);
    // The offsets of a still picture, of a movie, or random ones; with the
    // rows the tables reach above and below mostly there.
    const int table = pick(4);
    const int above = table < 2 ? 3 + pick(3) : pick(5);
    const int rows = above + 2 * rowPairs + (table < 2 ? 1 : 0) + pick(5);
    const bool upward = pick(2) == 0;
    const std::ptrdiff_t step = upward ? -width : width;
    Bytes canvas(static_cast<std::size_t>(width * rows));
    for (auto& b : canvas) b = static_cast<std::uint8_t>(rng());
    // For upward rows the step is negative and the band starts near the end of the buffer, so
    // "above" still means the rows already passed in decoding order.
    const std::ptrdiff_t firstRow = upward ? rows - 1 - above : above;
    std::ptrdiff_t dest = firstRow * width + pick(width - 4 * columns + 1);
    if (pick(2) == 0) {
      // The canvas cut anywhere in the rows before and after the band's, or
      // in its first or last row: the row pairs at its edges write and read
      // past it.
      const int rowsBefore = upward ? rows - above - 2 * rowPairs : above;
      const int rowsAfter = rows - rowsBefore - 2 * rowPairs;
      const auto cut = [&](int outside) {
        return pick(2) ? outside * width + pick(width + 1) : pick(outside * width + 1);
      };
      // Each cut removes at most one row of the band, and a band has at least two, so the two cuts
      // cannot cross.
      const int lead = cut(rowsBefore);
      const int tail = cut(rowsAfter);
      canvas = Bytes(canvas.begin() + lead, canvas.end() - tail);
      // Keeps dest on the same pixel after the front was cut off. It can become negative, in which
      // case the first block must be refused.
      dest -= lead;
    }
    std::vector<std::int32_t> offsets(
        table < 2 ? static_cast<std::size_t>(table ? kLzH2MovieOffsets : kLzH2StillOffsets)
                  : 1 + static_cast<std::size_t>(pick(40)),
        0);
    if (table < 2)
      LzH2_byteOffsets(table == 1, static_cast<std::int32_t>(step), offsets.data());
    else
      for (std::size_t k = 1; k < offsets.size(); ++k)
        offsets[k] = static_cast<std::int32_t>((pick(9) - 4) * step + pick(17) * (pick(3) ? 4 : 1) - 16);
    Bytes planes[5];
    const int blocks = rowPairs * columns;
    // Sized for 16 codes per group, so 17 blocks get 2 groups. Groups with zeroed tails hold
    // fewer, and the stream may then run out early, which the model and the decoder must report
    // alike.
    for (int g = 0; g < (blocks + 15) / 16; ++g) {
      // Groups of copies, of two-colour blocks, or of any codes; some with
      // their last codes zero (the group holds fewer blocks) or all zero.
      const std::uint8_t run = pick(3) == 0 ? 0xFF : 0x55;
      std::uint8_t group[4];
      for (std::uint8_t& b : group) b = pick(3) ? run : groups[pick(groupCount)];
      if (pick(5) == 0) {
        const int zeros = 1 + pick(4);  // bytes 2, 3, 0, 1 hold the last codes first
        for (int i = 0; i < zeros; ++i) group[(2 + i) % 4] = 0;
      }
      planes[0].insert(planes[0].end(), group, group + 4);
    }
    // Runs of one offset index and of one colour choice, short or long.
    const int runLength = pick(2) ? 1 : 1 + pick(40);
    std::uint8_t lastK = 0;
    // Two indexes per block cover the case where each block copies its halves separately. The pick
    // may equal the table size, one past the last valid index.
    for (int i = 0; i < 2 * blocks; ++i) {
      if (pick(4 * runLength) < 3)
        lastK = static_cast<std::uint8_t>(pick(static_cast<int>(offsets.size()) + 1));
      planes[1].push_back(lastK);
    }
    // Mostly valid pairs of colour choices. 5 and 40 name choice 5, which has no source, and those
    // that use choices 1 or 2 fail in the first column.
    const std::uint8_t choices[] = {0, 0, 0, 36, 36, 3, 4, 11, 12, 25, 26, 1, 8, 19, 33, 5, 40};
    std::uint8_t lastChoice = 0;
    for (int i = 0; i < blocks; ++i) {
      if (pick(3 * runLength) == 0) lastChoice = choices[pick(sizeof choices)];
      planes[2].push_back(static_cast<std::uint8_t>(rng()));
      planes[3].push_back(lastChoice);
    }
    for (int i = 0; i < 8 * blocks; ++i) planes[4].push_back(static_cast<std::uint8_t>(rng()));
    // In half of the rounds each plane is cut to its own random length, possibly 0, so any plane
    // can be the first to run out.
    if (pick(2))
      for (Bytes& p : planes) p.resize(static_cast<std::size_t>(pick(static_cast<int>(p.size()) + 1)));

    Bytes expectedPx = canvas;
    Bytes expectedState(2 * static_cast<std::size_t>(columns));
    for (auto& b : expectedState) b = static_cast<std::uint8_t>(rng());
    // Taken before the model runs, since the model changes expectedState through its reference.
    // Both sides must start from the same random state, because choices 3 and 4 in the first row
    // pair read it.
    Bytes gotState = expectedState;
    BlockModel model{expectedPx, step, offsets, expectedState, planes};
    bool modelOk = true;
    for (int r = 0; modelOk && r < rowPairs; ++r)
      for (int c = 0; modelOk && c < columns; ++c) modelOk = model.block(dest + 2 * r * step + 4 * c, c);

    // Each plane in a buffer of its own size, so that a read past it is caught.
    std::vector<std::unique_ptr<std::uint8_t[]>> own;
    LzH2Planes in;
    for (int i = 0; i < 5; ++i) {
      own.emplace_back(new std::uint8_t[planes[i].size()]);
      std::copy(planes[i].begin(), planes[i].end(), own.back().get());
      in.data[i] = own.back().get();
      in.count[i] = planes[i].size();
    }
    in.plane0Space = LzH2_plane0Space(planes[0].size());
    const LzH2Canvas target{canvas.data(), canvas.size(), static_cast<std::int32_t>(step)};
    // The same cursor goes to both calls, so the second part has to continue in the middle of the
    // planes and of a code group. firstPart may be 0 or all row pairs, which makes one of the
    // calls empty.
    LzH2BlockCursor cursor;
    const int firstPart = pick(rowPairs + 1);
    std::int16_t st = LzH2_decodeBlockRows(target, dest, offsets.data(), static_cast<int>(offsets.size()),
                                           gotState.data(), columns, firstPart, columns, in, cursor);
    if (st == kLzH2Ok)
      st = LzH2_decodeBlockRows(target, dest + 2 * firstPart * step, offsets.data(),
                                static_cast<int>(offsets.size()), gotState.data(), columns,
                                rowPairs - firstPart, columns, in, cursor);
    ASSERT_EQ(st, modelOk ? kLzH2Ok : kLzH2BadFile);
    // Compared after failures too: a refused stream must leave exactly the pixels and state that
    // the model left.
    ASSERT_EQ(canvas, expectedPx);
    ASSERT_EQ(gotState, expectedState);
  }
}

TEST(LzH2Remap, RowsThroughTableWithTransparency) {
  std::uint8_t table[256];
  // The last entry wraps: 255 maps to 0. That tells a pixel that was mapped from one that was left
  // alone.
  for (int i = 0; i < 256; ++i) table[i] = static_cast<std::uint8_t>(i + 1);
  const Bytes src = {0, 255, 2, 9, 3, 255, 4, 9};  // 3 wide, row length 4
  Bytes dst(6, 0xAA);
  // With transparency, source value 255 skips the destination and leaves 0xAA there. Without it,
  // 255 goes through the table and becomes 0. The 9s are row padding and must not appear in either
  // result.
  Pict_remapRows(dst.data(), 3, src.data(), 4, 3, 2, table, true);
  EXPECT_EQ(dst, (Bytes{1, 0xAA, 3, 4, 0xAA, 5}));
  Pict_remapRows(dst.data(), 3, src.data(), 4, 3, 2, table, false);
  EXPECT_EQ(dst, (Bytes{1, 0, 3, 4, 0, 5}));
}

// Stills and movies written from the planes of their bands.
using StillFile = testkit::LzH2Writer;

std::int16_t DecodeStill(const std::string& file, int base, LzH2Still& out) {
  return LzH2_decodeStill(reinterpret_cast<const std::uint8_t*>(file.data()), file.size(), base, out);
}

// The picture of StillBandWithEveryBlockKind without its skip (no skip code
// exists in a still picture's copy alphabet), in two bands.
StillFile TwoBandStill() {
  StillFile f;
  // Each band lists its row pair count and then its five planes. Two row pairs of two blocks use
  // only four codes, which come from the second byte of plane 0.
  f.bands.push_back(
      {2, {{0x55, 0xFB}, {32, 34}, {0x0F, 0x5A}, {0, 36, 33}, {1, 2, 10, 11, 12, 13, 14, 15, 16, 17}}});
  // Choice byte 26 takes the left block's second state byte, 17, and this column's own first byte,
  // 1. The own byte was set by the last block of the first band, so this works only if state
  // survives the change of band.
  f.bands.push_back({2, {{0x55, 0x75}, {33, 33, 5}, {0xF0}, {26}, {}}});
  return f;
}

TEST(LzH2Still, TwoBandsRoundTripThroughCodedPlanes) {
  LzH2Still got;
  ASSERT_EQ(DecodeStill(TwoBandStill().Write(), 0, got), kLzH2Ok);
  EXPECT_EQ(got.stride, 8);
  // The zeros at the end of the last two rows come from the overlapping copy, which reads picture
  // bytes not yet drawn. The buffer therefore has to start out as 0.
  const Bytes expected = {
      2,  2,  2,  2,  10, 11, 12, 13,  //
      1,  1,  1,  1,  14, 15, 16, 17,  //
      2,  2,  10, 11, 1,  17, 1,  17,  //
      1,  1,  14, 15, 17, 1,  17, 1,   //
      2,  10, 11, 1,  17, 17, 17, 17,  // copy from (-2, 1); left byte 1, own byte 0
      1,  14, 15, 17, 1,  1,  1,  1,   //
      10, 11, 1,  17, 1,  17, 0,  0,   // copy from (-2, 1); overlapping copy from (0, -2)
      14, 15, 17, 1,  17, 1,  0,  0,   //
  };
  EXPECT_EQ(got.pixels, expected);
}

TEST(LzH2Still, TransparentPictureAtBaseTen) {
  StillFile f;
  f.width = 4;
  f.height = 2;
  f.flags |= kLzH2Transparent;
  f.bands.push_back({1, {{0x55, 0xFF}, {}, {0x0F}, {0}, {250, 255}}});
  LzH2Still got;
  ASSERT_EQ(DecodeStill(f.Write(), 10, got), kLzH2Ok);
  // Pattern 0x0F puts the second colour on top. 255 is the transparent value and is kept, while
  // 250 moves by the base and wraps: 250 + 10 = 260, stored as 4.
  EXPECT_EQ(got.pixels, (Bytes{255, 255, 255, 255, 4, 4, 4, 4}));
}

TEST(LzH2Still, DamagedFilesAreRefused) {
  const std::string good = TwoBandStill().Write();
  struct Case {
    const char* what;
    std::string file;
    std::int16_t status;
  };
  // Flags are stored low byte first, so byte 5 holds bits 8 to 15.
  std::string noBit15 = good;
  noBit15[5] = 0;
  std::string bit14 = good;
  bit14[5] = static_cast<char>(0xC0);
  std::string zero32 = good;
  zero32[32] = 0;
  std::string smallBuffer = good;
  smallBuffer[26] = 0;
  std::string tooManyRows = good;
  // The length at 28 leads past the data block to the first band, whose first byte is the row pair
  // count. The picture has only 4 row pairs.
  tooManyRows[34 + le::U16(good.data() + 28)] = 5;
  std::string movie = good;
  movie[4] = static_cast<char>(movie[4] | kLzH2Linear);
  const Case cases[] = {
      {"flags without bit 15", noBit15, kLzH2Unsupported},
      {"flags with bit 14", bit14, kLzH2BadFile},
      {"zero word at 32", zero32, kLzH2BadFile},
      {"planes larger than the band buffer", smallBuffer, kLzH2BadFile},
      {"band beyond the picture", tooManyRows, kLzH2BadFile},
      {"not a still picture", movie, kLzH2NotAllowed},
      {"data block past the file", good.substr(0, 40), kLzH2BadFile},
  };
  for (const Case& c : cases) {
    LzH2Still got;
    EXPECT_EQ(DecodeStill(c.file, 0, got), c.status) << c.what;
  }
  // Every cut of the file fails cleanly.
  for (std::size_t n = 0; n < good.size(); ++n) {
    LzH2Still got;
    EXPECT_NE(DecodeStill(good.substr(0, n), 0, got), kLzH2Ok) << n;
  }
}

std::string Golden(const std::string& name) {
  // A file that cannot be opened reads as empty text, so callers check the decoded size before
  // they use the content.
  std::ifstream in(std::string(KF_SOURCE_DIR) + "/testkit/golden/" + name);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return testkit::FromHex(text);
}

TEST(LzH2Still, HandTypedTwoColourPicture) {
  const std::string file = Golden("lzh2_two_colour_still.hex");
  ASSERT_EQ(file.size(), 108u);
  LzH2Still got;
  ASSERT_EQ(DecodeStill(file, 0, got), kLzH2Ok);
  EXPECT_EQ(got.pixels, (Bytes{7, 7, 7, 7, 9, 9, 9, 9}));
  EXPECT_EQ(got.data.hotspotX, 2);
  EXPECT_EQ(got.data.hotspotY, 1);
  // The same picture with its colours placed from 250.
  ASSERT_EQ(DecodeStill(file, 250, got), kLzH2Ok);
  // Colours wrap at 256: 7 + 250 = 257 becomes 1, and 9 + 250 = 259 becomes 3.
  EXPECT_EQ(got.pixels, (Bytes{1, 1, 1, 1, 3, 3, 3, 3}));
}

std::string MovieTiming(std::int32_t frames) {
  // Data block fields of a linear movie: a 4-byte frame count, the time base of 10 and a zero
  // word.
  std::string s;
  le::Append32(s, static_cast<std::uint32_t>(frames));
  le::Append16(s, 10);
  le::Append16(s, 0);
  return s;
}

TEST(LzH2Movie, LinearMovieKeepsStateAndEnds) {
  StillFile f;
  f.width = 4;
  f.height = 2;
  f.flags |= kLzH2Linear;
  f.extra = MovieTiming(3);
  f.bands.push_back({1, {{0x55, 0xFF}, {}, {}, {36}, {1, 2, 3, 4, 5, 6, 7, 8}}});
  // own state (4, 8) painted with 0x0F
  f.bands.push_back({1, {{0x55, 0xFF}, {}, {0x0F}, {35}, {}}});
  f.bands.push_back({1, {{0x55, 0x55}, {0}, {}, {}, {}}});  // skip
  const std::string file = f.Write();
  LzH2Movie m;
  ASSERT_EQ(m.open(reinterpret_cast<const std::uint8_t*>(file.data()), file.size(), 0), kLzH2Ok);
  EXPECT_EQ(m.data().frameCount, 3);
  EXPECT_EQ(m.data().timeBase, 10);
  const Bytes frames[] = {{1, 2, 3, 4, 5, 6, 7, 8}, {8, 8, 8, 8, 4, 4, 4, 4}, {8, 8, 8, 8, 4, 4, 4, 4}};
  // The second pass shows that rewind brings back the first frame and leaves nothing of the end
  // status behind.
  for (int pass = 0; pass < 2; ++pass) {
    for (const Bytes& want : frames) {
      bool changed = false;
      std::vector<PictRect> rects;
      ASSERT_EQ(m.nextFrame(changed, &rects), kLzH2Ok);
      // The skip frame counts as changed too, although no pixel differs: the flag and the
      // rectangle follow the band, not its pixels. Right 3 and bottom 1 are the last column and
      // row inside the 4 by 2 picture.
      EXPECT_TRUE(changed);
      EXPECT_EQ(m.pixels(), want);
      ASSERT_EQ(rects.size(), 1u);
      EXPECT_EQ(rects[0].right, 3);
      EXPECT_EQ(rects[0].bottom, 1);
    }
    bool changed = true;
    // The flag is set to true beforehand to prove that the call clears it at the end.
    EXPECT_EQ(m.nextFrame(changed, nullptr), kLzH2End);
    EXPECT_FALSE(changed);
    EXPECT_EQ(m.nextFrame(changed, nullptr), kLzH2End) << "the end is kept";
    ASSERT_EQ(m.rewind(), kLzH2Ok);
  }
}

TEST(LzH2Movie, NavigableMovieSeeksAndPermutesNeighbours) {
  StillFile f;
  f.width = 4;
  f.height = 2;
  f.flags |= kLzH2Indexed;
  std::string nav;
  le::Append32(nav, 2);
  le::Append16(nav, 0);
  le::Append16(nav, static_cast<std::uint16_t>(-3));
  le::Append16(nav, 1);
  le::Append16(nav, 1);
  le::Append16(nav, 0);
  f.extra = nav;
  f.bands.push_back({1, {{0x55, 0xFF}, {}, {}, {36}, {1, 2, 3, 4, 5, 6, 7, 8}}});
  f.bands.push_back({1, {{0x55, 0xFF}, {}, {}, {36}, {9, 9, 9, 9, 9, 9, 9, 9}}});
  // One row of six neighbours per frame, in stored order. Axis 1 is -3, so neighbours 0 and 1 are
  // swapped on lookup: for frame 1, neighbour(0) gives 8 and neighbour(1) gives 7.
  f.neighbours = {{1, 0, 1, 1, 1, 1}, {7, 8, 0, 0, 0, 0}};
  const std::string file = f.Write();
  LzH2Movie m;
  ASSERT_EQ(m.open(reinterpret_cast<const std::uint8_t*>(file.data()), file.size(), 0), kLzH2Ok);
  EXPECT_EQ(m.neighbour(0), -1) << "no current frame";
  // Seeking only selects the frame; decodeFrame draws it. Going to frame 1 first and then back to
  // 0 shows that frames can be reached in any order.
  ASSERT_EQ(m.seekIndexed(1), kLzH2Ok);
  bool changed = false;
  ASSERT_EQ(m.decodeFrame(changed, nullptr), kLzH2Ok);
  EXPECT_EQ(m.pixels(), Bytes(8, 9));
  EXPECT_EQ(m.neighbour(0), 8);
  EXPECT_EQ(m.neighbour(1), 7);
  EXPECT_EQ(m.neighbour(6), -1);
  ASSERT_EQ(m.seekIndexed(0), kLzH2Ok);
  ASSERT_EQ(m.decodeFrame(changed, nullptr), kLzH2Ok);
  EXPECT_EQ(m.pixels(), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(m.seekIndexed(2), kLzH2NoSuchFrame);
  EXPECT_EQ(m.seekIndexed(-1), kLzH2NoSuchFrame);

  // An index running past the file is refused.
  LzH2Movie cut;
  // The index follows the header and data block and takes 2 * 20 = 40 bytes. Stopping 30 bytes in
  // cuts the second record.
  const std::size_t indexEnd = 34 + le::U16(file.data() + 28) + 30;
  EXPECT_EQ(cut.open(reinterpret_cast<const std::uint8_t*>(file.data()), indexEnd, 0), kLzH2BadFile);
}

TEST(LzH2Movie, DamagedMoviesFailCleanly) {
  StillFile f;
  f.width = 4;
  f.height = 2;
  f.flags |= kLzH2Linear;
  f.extra = MovieTiming(1);
  f.bands.push_back({1, {{0x55, 0xFF}, {}, {}, {36}, {1, 2, 3, 4, 5, 6, 7, 8}}});
  const std::string good = f.Write();
  for (std::size_t n = 0; n < good.size(); ++n) {
    LzH2Movie m;
    // Some cuts leave enough for open to succeed. Those have to fail on the first frame instead,
    // so each length is refused at one of the two steps.
    if (m.open(reinterpret_cast<const std::uint8_t*>(good.data()), n, 0) != kLzH2Ok) continue;
    bool changed = false;
    EXPECT_NE(m.nextFrame(changed, nullptr), kLzH2Ok) << n;
  }
  // A band copying from outside the picture.
  f.bands.clear();
  // Index 1 is the movie offset (-3, -6), which from the top left block points before the first
  // pixel.
  f.bands.push_back({1, {{0x55, 0x55}, {1}, {}, {}, {}}});
  const std::string bad = f.Write();
  LzH2Movie m;
  ASSERT_EQ(m.open(reinterpret_cast<const std::uint8_t*>(bad.data()), bad.size(), 0), kLzH2Ok);
  bool changed = false;
  EXPECT_EQ(m.nextFrame(changed, nullptr), kLzH2BadFile);
  // A failed movie must not try to go on from a half-read band, so the second call returns the
  // same status.
  EXPECT_EQ(m.nextFrame(changed, nullptr), kLzH2BadFile) << "the status is kept";
  // Still pictures are not movies.
  const std::string still = TwoBandStill().Write();
  // Opens on the object that has just failed, so the answer must come from the new file and not
  // from the stored status.
  EXPECT_EQ(m.open(reinterpret_cast<const std::uint8_t*>(still.data()), still.size(), 0), kLzH2NotAllowed);
}

}  // namespace
