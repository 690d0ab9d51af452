/*
 * Checks that sound files written by the engine, typed by hand or made by the test kit are read
 * back as the right samples, and that damaged ones end in the right code. Files go through the
 * test's drive C by name or through a stream, and ReadAll collects what a reader delivers until it
 * stops. Compressed files are compared with Track, which packs and unpacks the same samples block
 * by block, so writer, reader and codec must agree on the step carried between blocks. Further
 * tests cover seeking, segments, the shared streams, a failing stream and the two ways of decoding
 * a block.
 */
#include "engine/media/sndfile.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/foundation/logs.h"
#include "engine/foundation/tests/support.h"
#include "engine/media/adpcm.h"
#include "platform/le_bytes.h"
#include "testkit/datalib_writer.h"
#include "testkit/sound_files.h"

namespace {

using enginetest::DriveC;

// Files live on the test's drive C; the engine opens them by its own names.
class SndFileTest : public enginetest::EngineTest {};

// Eng and Host name the same file for the two sides: the engine opens C:\NAME, while the test
// reads and writes it under the host's directory for that drive.
std::string Eng(const std::string& name) { return "C:\\" + name; }
std::filesystem::path Host(const std::string& name) { return DriveC() / name; }

// The temporary stream is closed at the end of its statement, so the bytes are on disk before the
// path is returned.
std::filesystem::path Put(const std::string& name, const std::string& bytes) {
  std::ofstream(Host(name), std::ios::binary) << bytes;
  return Host(name);
}

// The count passed to read goes in as the room in the buffer and comes back as the bytes
// delivered, so it is set anew for each call. An error ends the loop just as the end of the data
// does, and a test sees it as missing samples. For a compressed file the chunk must hold at least
// one whole block, or the first read is refused.
std::vector<std::int16_t> ReadAll(SndFileRead& r, std::uint32_t chunk = 4096) {
  std::vector<std::int16_t> out;
  std::vector<std::uint8_t> buf(chunk);
  for (;;) {
    std::uint32_t n = chunk;
    if (r.read(buf.data(), n) != kSndOk || n == 0) break;
    for (std::uint32_t i = 0; i + 1 < n; i += 2) out.push_back(le::S16(&buf[i]));
  }
  return out;
}

std::string Slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The two tones together stay within 12000 either way, far from the 16-bit limits, so tests that
// use this wave don't depend on clipping.
std::vector<std::int16_t> Wave(int n) {
  std::vector<std::int16_t> s(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i)
    s[static_cast<std::size_t>(i)] =
        static_cast<std::int16_t>(9000 * std::sin(i * 0.21) + 3000 * std::sin(i * 1.3));
  return s;
}

// Mono takes the mean of a frame's two samples, (1000 + 3000) / 2 = 2000, and stereo doubles a
// single channel. In 8 bits 32767 becomes the byte 0xFF, which reads back as 127 * 256 = 32512,
// hence the mean (-32768 + 32512) / 2 = -128.
TEST_F(SndFileTest, SndFileReadTest_PcmChannelModes) {
  struct Case {
    int bits, channels, mode;
    std::vector<std::int16_t> in, want;
  };
  const Case cases[] = {
      {16, 1, kSndChannelsAsFile, {5, -7}, {5, -7}},
      {16, 1, kSndChannelsStereo, {5, -7}, {5, 5, -7, -7}},
      {16, 2, kSndChannelsMono, {100, -100, 1000, 3000}, {0, 2000}},
      {16, 2, kSndChannelsAsFile, {100, -100}, {100, -100}},
      {8, 2, kSndChannelsMono, {-32768, 32767}, {-128}},
      {8, 1, kSndChannelsStereo, {256, -512}, {256, 256, -512, -512}},
  };
  for (const Case& c : cases) {
    testkit::SoundFileSpec spec;
    spec.bits = c.bits;
    spec.channels = c.channels;
    std::istringstream in(testkit::PcmSoundFile(spec, c.in));
    SndFileRead r;
    r.setChannelMode(c.mode);
    ASSERT_EQ(r.openOnStream(&in), kSndOk);
    EXPECT_EQ(ReadAll(r), c.want) << c.bits << " bits, " << c.channels << " channels, mode " << c.mode;
    // A read after the last sample must say so in its code and also set the count to 0, not leave
    // the 4 that was passed in.
    std::uint8_t b[4];
    std::uint32_t n = sizeof b;
    EXPECT_EQ(r.read(b, n), kSndEndOfData);
    EXPECT_EQ(n, 0u);
  }
}

// Damages one header byte per case: 14 is the major version, 15 the type, 16 the channels, 19 the
// bits and 20 the rate code. An unknown type has a code of its own, and a file of 40 bytes ends
// inside the 54-byte header, which counts as a failed read.
TEST_F(SndFileTest, SndFileReadTest_RefusesBadHeadersWithCodes) {
  const std::string good = testkit::PcmSoundFile({}, {1, 2, 3});
  struct Case {
    const char* what;
    std::string bytes;
    int want;
  };
  // Works on a copy of the good file, so the damage of one case doesn't reach the next.
  auto patched = [&](int at, char v) {
    std::string s = good;
    s[static_cast<std::size_t>(at)] = v;
    return s;
  };
  const Case cases[] = {
      {"short", good.substr(0, 40), kSndReadFailed}, {"magic", patched(3, 'x'), kSndBadFile},
      {"major 3", patched(14, 3), kSndBadFile},      {"type 3", patched(15, 3), kSndNoCodec},
      {"rate 0", patched(20, 0), kSndBadFile},       {"bits 12", patched(19, 12), kSndBadFile},
      {"channels 3", patched(16, 3), kSndBadFile},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.bytes);
    SndFileRead r;
    EXPECT_EQ(r.openOnStream(&in), c.want) << c.what;
    // After a refused header the reader must not count as open.
    EXPECT_FALSE(r.isOpen()) << c.what;
  }
  SndFileRead r;
  EXPECT_EQ(r.open("/nonexistent/dir/x.snd"), kSndCannotOpen);
}

// The writer's PCM file, byte for byte: header, empty code table, frames.
TEST_F(SndFileTest, SndFileWriteTest_PcmFileMatchesHandTypedBytes) {
  const std::string path = Eng("M16.SND");
  SndFileWrite w(kSndPcm);
  w.setBits(16);
  w.setRateCode(2);
  ASSERT_EQ(w.open(path.c_str()), 0);
  const std::int16_t s[] = {1, -2, 0x1234};
  // Sizes are in bytes: 4 for the first two samples, 2 for the third. The split must leave no
  // trace in the file, whose frames simply follow each other.
  ASSERT_EQ(w.writeBlock(s, 4), kSndOk);
  ASSERT_EQ(w.writeBlock(s + 2, 2), kSndOk);
  ASSERT_EQ(w.close(), kSndOk);
  // The header takes 54 bytes and the code table none, so the three samples start at 54 and the
  // file has 60 bytes. The frame count at 32 is 3, and -2 is stored low byte first as 0xFE 0xFF.
  const unsigned char want[] = {'Q',  'X',  ' ',  'S',  'o',  'u',  'n',  'd', ' ', 'F', 'i', 'l',
                                'e',  0,                                                          // magic
                                2,    1,    1,    6,    8,    16,   2,    1,   102, 0,            // 14..23
                                0,    0,    0,    0,    0,    0,    0,    0,   3,   0,   0,   0,  // 24..35
                                0,    0,    0,    0,    0,    0,    0,    0,   1,                 // 36..44
                                0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB,                         // filler
                                0,    0,                                                          // L
                                1,    0,    0xFE, 0xFF, 0x34, 0x12};
  // Dropping the first three characters, the drive prefix, turns the engine's name into the one
  // Host expects. Comparing whole strings also checks the length.
  EXPECT_EQ(Slurp(Host(path.substr(3))), std::string(reinterpret_cast<const char*>(want), sizeof want));
}

// A hand-typed 8-bit stereo file of version 2.0 (filler not 0xAB: the
// minor version byte is ignored) with two frames.
TEST_F(SndFileTest, SndFileReadTest_HandTypedEightBitStereo) {
  // The block count and the table offset are both 9 here although the file has neither blocks nor
  // a table. With a filler byte of 0x00 the version counts as 2.0 and the count must come out as
  // 0, even though the minor version byte at 44 says 1.
  const unsigned char bytes[] = {'Q',  'X',  ' ',  'S',  'o',  'u',  'n',  'd', ' ', 'F', 'i', 'l',
                                 'e',  0,                                                          // magic
                                 2,    1,    2,    6,    8,    8,    3,    1,   102, 0,            // 14..23
                                 0,    0,    0,    0,    0,    0,    0,    0,   2,   0,   0,   0,  // 24..35
                                 9,    0,    0,    0,    9,    0,    0,    0,   1,                 // 36..44
                                 0xAB, 0xAB, 0xAB, 0x00, 0xAB, 0xAB, 0xAB,                         // filler
                                 0,    0,                                                          // L
                                 0x80, 0xFF, 0x00, 0x81};
  std::istringstream in(std::string(reinterpret_cast<const char*>(bytes), sizeof bytes));
  SndFileRead r;
  ASSERT_EQ(r.openOnStream(&in), kSndOk);
  EXPECT_EQ(r.header().version(), 0x200);
  EXPECT_EQ(r.header().blockCount, 0u);
  EXPECT_EQ(r.sampleRate(), 44100);
  EXPECT_EQ(r.channels(), 2);
  // An 8-bit sample is stored with an offset of 128 and widened by 256: 0x80 gives 0, 0xFF gives
  // 32512, 0x00 gives -32768 and 0x81 gives 256.
  EXPECT_EQ(ReadAll(r), (std::vector<std::int16_t>{0, 32512, -32768, 256}));
}

// Writes `samples` as blocks of `blockFrames` through both passes.
void WriteAdpcm(const std::string& path, const std::vector<std::int16_t>& samples, int blockFrames,
                int width) {
  // The block size is set in bytes, two per mono frame. Both loops cut the samples at the same
  // places, so the writer packs in the second pass the very blocks it gathered in the first; the
  // last one may be shorter, as 250 samples in blocks of 64 give 64, 64, 64 and 58.
  SndFileWrite w(kSndAdpcm);
  w.setBlockSize(static_cast<std::uint32_t>(blockFrames * 2));
  w.setAdpcmWidth(width);
  ASSERT_EQ(w.open(path.c_str()), 0);
  for (std::size_t at = 0; at < samples.size(); at += static_cast<std::size_t>(blockFrames)) {
    const auto n = std::min<std::size_t>(static_cast<std::size_t>(blockFrames), samples.size() - at);
    w.gatherBlock(&samples[at], static_cast<std::uint32_t>(n * 2));
  }
  for (std::size_t at = 0; at < samples.size(); at += static_cast<std::size_t>(blockFrames)) {
    const auto n = std::min<std::size_t>(static_cast<std::size_t>(blockFrames), samples.size() - at);
    ASSERT_EQ(w.writeBlock(&samples[at], static_cast<std::uint32_t>(n * 2)), kSndOk);
  }
  ASSERT_EQ(w.close(), kSndOk);
}

// What the reader must deliver: each block packed and unpacked with the
// step carried from block to block, as the writer's second pass does.
std::vector<std::int16_t> Track(const std::vector<std::int16_t>& samples, int blockFrames, int width,
                                std::vector<std::uint32_t>* steps = nullptr) {
  std::vector<std::int16_t> out;
  // Packing and unpacking each carry a step of their own, both 0 before the first block.
  // Restarting either at a block's edge would change the samples from the second block on.
  std::uint32_t pstep = 0;
  std::uint32_t ustep = 0;
  for (std::size_t at = 0; at < samples.size(); at += static_cast<std::size_t>(blockFrames)) {
    const int n =
        static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(blockFrames), samples.size() - at));
    std::vector<std::uint8_t> codes(static_cast<std::size_t>(n) + 1);
    std::vector<std::int16_t> dec(static_cast<std::size_t>(n));
    // Notes the step a block starts with, before packing replaces it by the step for the next one;
    // the first entry is therefore 0.
    if (steps) steps->push_back(pstep);
    // The 102 here is the value that the headers in this file hold at offset 22; both calls need
    // the same one, as the reader's result is compared with theirs.
    pstep = Adpcm_pack(&samples[at], codes.data(), n, width, 102, pstep);
    ustep = Adpcm_unpack(codes.data(), dec.data(), n, width, 102, ustep, 1, 2);
    out.insert(out.end(), dec.begin(), dec.end());
  }
  return out;
}

TEST_F(SndFileTest, SndFileAdpcmTest_WrittenFilesReadBackAsTheTrackForEveryWidth) {
  const auto samples = Wave(250);
  for (int width : {2, 3, 4, 6}) {
    const std::string path = Eng("W" + std::to_string(width) + ".SND");
    WriteAdpcm(path, samples, 64, width);
    SndFileRead r;
    ASSERT_EQ(r.open(path.c_str()), kSndOk) << width;
    EXPECT_EQ(r.header().totalFrames, 250u);
    EXPECT_EQ(r.header().blockCount, 4u);
    // 128 bytes are exactly one block of 64 samples, the smallest buffer that works for this file.
    EXPECT_EQ(ReadAll(r, 128), Track(samples, 64, width)) << "width " << width;
    // Too small a buffer for a block.
    ASSERT_EQ(r.rewind(), kSndOk);
    // A full block needs 128 bytes, so 100 must be refused with a code rather than filled with
    // part of a block. The rewind comes first because ReadAll has left the reader at the end.
    std::uint8_t small[100];
    std::uint32_t n = sizeof small;
    EXPECT_EQ(r.read(small, n), kSndBufferTooSmall);
  }
}

TEST_F(SndFileTest, SndFileAdpcmTest_MidBlockSeeksByTableAndByWalking) {
  const auto samples = Wave(300);  // 11025 Hz: 1 ms is 11.025 frames
  const std::string path = Eng("SEEK.SND");
  WriteAdpcm(path, samples, 100, 4);
  const auto track = Track(samples, 100, 4);
  std::string bytes = Slurp(Host(path.substr(3)));
  // Version x.0 copy: the filler no longer 0xAB, so no table is trusted.
  ASSERT_GT(bytes.size(), 60u);
  std::string old = bytes;
  // Byte 50 is one of the filler bytes 45 to 51. Changing it leaves the blocks and the table in
  // place but makes the reader ignore the table, so the same seeks now have to go from block
  // header to block header.
  old[50] = 0;
  Put("OLD.SND", old);
  const std::string oldPath = Eng("OLD.SND");

  SndFileRead r;
  ASSERT_EQ(r.open(path.c_str()), kSndOk);
  // 12 ms are 132.3 frames, cut to 132. Block 1 holds frames 100 to 199, so the reader must decode
  // that block from its start and drop 32 frames before it delivers the first one.
  ASSERT_EQ(r.setSegment(12, 0), kSndOk);  // frame 132, inside block 1
  const auto fromTable = ReadAll(r, 256);
  ASSERT_EQ(fromTable.size(), 300u - 132u);
  EXPECT_EQ(fromTable, std::vector<std::int16_t>(track.begin() + 132, track.end()));

  SndFileRead w;
  ASSERT_EQ(w.open(oldPath.c_str()), kSndOk);
  EXPECT_EQ(w.header().blockCount, 0u);
  ASSERT_EQ(w.setSegment(12, 0), kSndOk);
  // Seeks without the table are checked by their number of samples alone. The samples themselves
  // are compared below from frame 0, where the step is known to be 0.
  EXPECT_EQ(ReadAll(w, 256).size(), 300u - 132u);
  ASSERT_EQ(w.setSegment(20, 0), kSndOk);  // frame 220, inside the last block
  EXPECT_EQ(ReadAll(w, 256).size(), 80u);
  ASSERT_EQ(w.setSegment(0, 0), kSndOk);
  EXPECT_EQ(ReadAll(w, 256), track);
}

// The 120 samples make two blocks of 60 frames with a block size of 120 bytes. A block's header is
// its payload size in four bytes and then its frame count in four.
TEST_F(SndFileTest, SndFileAdpcmTest_CorruptBlocksAreBadFiles) {
  const auto samples = Wave(120);
  const std::string path = Eng("C.SND");
  WriteAdpcm(path, samples, 60, 6);
  const std::string good = Slurp(Host(path.substr(3)));
  ASSERT_GT(good.size(), 60u);
  // The blocks start behind the header and the code table, whose length stands in the two bytes at
  // 52.
  const std::size_t data = 54 + le::U16(good.data() + 52);
  struct Case {
    const char* what;
    std::size_t at;
    std::uint32_t value;
  };
  const Case cases[] = {
      {"payload beyond block size", data, 5000},
      {"payload of one byte", data, 1},
      {"no frames", data + 4, 0},
      {"frames beyond block", data + 4, 61},
      {"payload shorter than its codes", data, 3},
  };
  for (const Case& c : cases) {
    std::string bad = good;
    le::Put32(&bad[c.at], c.value);
    std::istringstream in(bad);
    SndFileRead r;
    // The damage lies in block 0 and not in the header, so opening still succeeds and the first
    // read has to find it.
    ASSERT_EQ(r.openOnStream(&in), kSndOk) << c.what;
    std::vector<std::uint8_t> buf(256);
    std::uint32_t n = 256;
    EXPECT_EQ(r.read(buf.data(), n), kSndBadFile) << c.what;
  }
  // Block table whose sums do not add up: seeks walk the blocks instead.
  std::string bad = good;
  // The header keeps the table's offset at 40, and 8 bytes into a record stands the running frame
  // total. Block 0 then claims 7 frames instead of 60, which would leave 113 for block 1, more
  // than a block can hold.
  const std::uint32_t table = le::U32(good.data() + 40);
  le::Put32(&bad[table + 8], 7);
  std::istringstream in(bad);
  SndFileRead r;
  ASSERT_EQ(r.openOnStream(&in), kSndOk);
  // Frame 77 is the 18th of block 1, so a seek that trusted the damaged total would count from the
  // wrong place; 43 samples must be left.
  ASSERT_EQ(r.setSegment(7, 0), kSndOk);  // frame 77
  EXPECT_EQ(ReadAll(r, 256).size(), 120u - 77u);
}

// Segments play in order whether the reader opened the file by name or on a
// caller's stream, also one where the file starts after other bytes.
TEST_F(SndFileTest, SndFileReadTest_SegmentsPlayInOrderAndPlayOnceHeadIsDropped) {
  std::vector<std::int16_t> ramp(1103);
  // Each sample's value is its own frame number, so the values read show directly which frames
  // were played.
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::int16_t>(i);
  const std::string file = testkit::PcmSoundFile({}, ramp);
  Put("RAMP.SND", file);
  const std::string path = Eng("RAMP.SND");
  // Segment times are turned into frames and cut down: 50 ms is 551.25 and 51 ms is 562.275, which
  // gives frames 551 to 561. The whole list is 11 + 11 + 111 samples.
  std::vector<std::int16_t> want;
  for (int i = 0; i < 11; ++i) want.push_back(static_cast<std::int16_t>(i));
  for (int i = 551; i < 562; ++i) want.push_back(static_cast<std::int16_t>(i));
  for (int i = 992; i < 1103; ++i) want.push_back(static_cast<std::int16_t>(i));
  const struct {
    const char* what;
    bool byName;
    std::string prefix;
  } cases[] = {
      {"by name", true, ""}, {"on a stream", false, ""}, {"inside a stream", false, std::string(37, 'x')}};
  for (const auto& c : cases) {
    std::istringstream in(c.prefix + file);
    // The stream is handed over standing at the file's first byte. Offsets inside the file count
    // from there, so with 37 bytes in front a reader that seeks from the stream's start would miss
    // the header.
    in.seekg(static_cast<std::streamoff>(c.prefix.size()));
    SndFileRead r;
    // Segments may be added before the file is open, when its rate isn't known yet. The last
    // argument marks the one that is played once; a duration of 0 means up to the end of the file.
    r.addSegment(0, 1, true);    // frames 0..10
    r.addSegment(50, 1, false);  // frames 551..561
    r.addSegment(90, 0, false);  // frame 992 to the end
    ASSERT_EQ(c.byName ? r.open(path.c_str()) : r.openOnStream(&in), kSndOk) << c.what;
    EXPECT_EQ(ReadAll(r, 64), want) << c.what;
    // The play-once segment has left the list after its turn, so the rewind below plays just the
    // other two, 11 and 111 samples.
    EXPECT_EQ(r.segments().size(), 2u) << c.what;
    EXPECT_TRUE(r.atEnd()) << c.what;
    if (c.byName) {
      ASSERT_EQ(r.rewind(), kSndOk);
      EXPECT_EQ(ReadAll(r, 64).size(), 11u + 111u);
    }
    // A stretch set later starts where it says; times past the end are
    // capped at it: nothing left to read.
    ASSERT_EQ(r.setSegment(70, 0), kSndOk) << c.what;
    const auto tail = ReadAll(r, 64);
    ASSERT_FALSE(tail.empty()) << c.what;
    // With the last value fixed at 1102, a run without gaps has to start at 1102 - size + 1. For
    // 70 ms, frame 771, that is 332 samples.
    EXPECT_EQ(tail.front(), 1102 - static_cast<int>(tail.size()) + 1) << c.what;
    EXPECT_EQ(tail.back(), 1102) << c.what;
    ASSERT_EQ(r.setSegment(200, 0), kSndOk) << c.what;
    std::uint8_t b[8];
    std::uint32_t n = sizeof b;
    EXPECT_EQ(r.read(b, n), kSndEndOfData) << c.what;
  }
}

// Only six readers hold a file at a time; the one that gave its file up
// continues where it stood when next used.
TEST_F(SndFileTest, SevenReadersShareSixStreams) {
  // Again each value is its frame number, so the first sample after a pause shows where a reader
  // went on. The buffer's 20 bytes are ten samples.
  std::vector<std::int16_t> ramp(400);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::int16_t>(i);
  Put("R.SND", testkit::PcmSoundFile({}, ramp));
  std::vector<std::unique_ptr<SndFileRead>> readers;
  std::vector<std::uint8_t> buf(20);
  for (int i = 0; i < 7; ++i) {
    readers.push_back(std::make_unique<SndFileRead>());
    ASSERT_EQ(readers.back()->open(Eng("R.SND").c_str()), kSndOk);
    std::uint32_t n = static_cast<std::uint32_t>(buf.size());
    ASSERT_EQ(readers.back()->read(buf.data(), n), kSndOk);
  }
  // The seventh reader's use takes the stream of reader 0, whose last read lies furthest back. The
  // count covers the readers of the whole process, so a reader left alive elsewhere would upset
  // these checks.
  EXPECT_EQ(SndFileRead::openStreamCount(), 6u);
  EXPECT_FALSE(readers[0]->holdsStream());
  EXPECT_TRUE(readers[6]->holdsStream());
  std::uint32_t n = 4;
  // Reader 0 has to get a stream again and return to its own position. That in turn costs reader 1
  // its stream, now the one longest without a read, and the count stays at 6.
  ASSERT_EQ(readers[0]->read(buf.data(), n), kSndOk);
  EXPECT_EQ(le::S16(buf.data()), 10);  // frames 0..9 went before
  EXPECT_TRUE(readers[0]->holdsStream());
  EXPECT_FALSE(readers[1]->holdsStream());
  EXPECT_EQ(SndFileRead::openStreamCount(), 6u);
  readers.clear();
  EXPECT_EQ(SndFileRead::openStreamCount(), 0u);
}

// A hand-typed version 2.1 file of two compressed blocks with 2-bit codes,
// every code two bits long (lists 0x22 0x22 per context): block 0 holds the
// samples 0, 1000, 1000 as the raw 0 and the codes 2, 2 (bits 1010); block 1
// only its raw first sample 0x0102. The table stores the steps 0 and 10.
std::string TwoAdpcmBlocks() {
  // The parts add up as follows: 54 bytes of header and 8 of code lengths put block 0 at 62; its 8
  // + 3 bytes put block 1 at 73, and its 8 + 2 bytes put the table at 83, the offset given in the
  // header. The 24 bytes of table end the file at 107.
  const unsigned char bytes[] = {'Q', 'X', ' ', 'S', 'o', 'u', 'n', 'd', ' ', 'F', 'i', 'l', 'e', 0,  // magic
                                 2, 2, 1, 2, 8, 16, 1, 1, 102, 0,           // 14..23
                                 4, 0, 2, 0, 16, 0, 0, 0, 4, 0, 0, 0,       // contexts, rows, block size,
                                                                            // frames
                                 2, 0, 0, 0, 83, 0, 0, 0, 1,                // blocks, table offset, minor
                                 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB,  // filler
                                 8, 0,                                      // L
                                 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22,  // code lengths
                                 3, 0, 0, 0, 3, 0, 0, 0, 0x00, 0x00, 0xA0,        // block 0
                                 2, 0, 0, 0, 1, 0, 0, 0, 0x02, 0x01,              // block 1
                                 0, 0, 0, 0, 3, 0, 0, 0, 3, 0, 0, 0,              // table
                                 10, 0, 0, 0, 5, 0, 0, 0, 4, 0, 0, 0};
  // The length is passed because the bytes contain zeros, where a plain C string would end.
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

TEST_F(SndFileTest, HandTypedAdpcmBlocksDecode) {
  const std::string file = TwoAdpcmBlocks();
  std::string old = file;
  old[46] = 0x00;  // version 2.0: table fields ignored
  std::string badRows = file;
  // 4 contexts of 3 rows need 12 bytes, while the length at 52 still says 8.
  badRows[26] = 3;  // rows x contexts no longer the table length
  struct Case {
    const char* what;
    std::string bytes;
    int open;
    std::uint32_t blocks;
  };
  const Case cases[] = {
      {"2.1", file, kSndOk, 2}, {"2.0", old, kSndOk, 0}, {"bad rows", badRows, kSndBadFile, 0}};
  for (const Case& c : cases) {
    std::istringstream in(c.bytes);
    SndFileRead r;
    ASSERT_EQ(r.openOnStream(&in), c.open) << c.what;
    if (c.open != kSndOk) continue;
    EXPECT_EQ(r.header().blockCount, c.blocks) << c.what;
    // Both versions give the same samples, since reading from the start needs no table. The packed
    // 1000s come back as 2 and 5 because the step is still small after one sample, and 258 is the
    // raw 0x0102.
    EXPECT_EQ(ReadAll(r, 64), (std::vector<std::int16_t>{0, 2, 5, 258})) << c.what;
  }
}

// A reader lives across a program's steps (a playing sound holds it): its
// decoder must outlive a collection in between.
TEST_F(SndFileTest, ACompressedFileReadsOnAfterACollection) {
  const auto samples = Wave(250);
  const std::string path = Eng("KEEP.SND");
  WriteAdpcm(path, samples, 64, 4);
  SndFileRead r;
  ASSERT_EQ(r.open(path.c_str()), kSndOk);
  // The collection falls between opening and the first read, when nothing but the reader refers to
  // its decoder.
  MemPool::collect();
  EXPECT_EQ(ReadAll(r, 128), Track(samples, 64, 4));
}

}  // namespace

namespace {

// Serves the first `good` bytes, then fails like a broken disk.
class FailingBuf : public std::streambuf {
 public:
  // The get area covers just the good bytes, so the stream runs out of buffer exactly where the
  // failure is due. Its pointers lead into data_, which must therefore stay unchanged as long as
  // the buffer is used.
  FailingBuf(std::string data, std::size_t good) : data_(std::move(data)) {
    setg(data_.data(), data_.data(), data_.data() + std::min(good, data_.size()));
  }

 protected:
  // Called when the get area is used up. The istream catches the exception and sets its bad bit,
  // so the reader meets a failed stream and no exception.
  int_type underflow() override { throw std::ios_base::failure("device error"); }
  // Positions refer to the whole data, so seeking to the end still gives the full size. With 354
  // good bytes, a seek to 400 leaves the get area used up and at_ at 46: the seek succeeds and the
  // next read fails. Targets outside the data give -1.
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
    const off_type base = dir == std::ios_base::beg   ? 0
                          : dir == std::ios_base::cur ? at_ + (gptr() - eback())
                                                      : static_cast<off_type>(data_.size());
    const off_type target = base + off;
    if (target < 0 || target > static_cast<off_type>(data_.size())) return pos_type(off_type(-1));
    const off_type good = egptr() - eback();
    setg(eback(), eback() + std::min(target, good), egptr());
    // This is 0 for a target within the good bytes. It exceeds 0 only while nothing is left to
    // read, so at_ plus the offset in the get area remains the position.
    at_ = target - std::min(target, good);
    return pos_type(target);
  }
  pos_type seekpos(pos_type pos, std::ios_base::openmode which) override {
    return seekoff(off_type(pos), std::ios_base::beg, which);
  }

 private:
  std::string data_;
  off_type at_ = 0;  // how far beyond the good bytes the position stands
};

TEST_F(SndFileTest, AReadFailureIsLoggedWithTheSegments) {
  const std::string file = testkit::PcmSoundFile({}, Wave(2000));
  // The header and 150 samples can be read. The first segment runs from frame 110 to about 551, so
  // the failure comes inside it, after opening has succeeded.
  FailingBuf buf(file, 54 + 300);
  std::istream in(&buf);
  SndFileRead r;
  r.addSegment(10, 40, true);
  r.addSegment(100, 0, false);
  ASSERT_EQ(r.openOnStream(&in), kSndOk);
  std::vector<std::uint8_t> out(4096);
  std::uint32_t n = static_cast<std::uint32_t>(out.size());
  EXPECT_EQ(r.read(out.data(), n), kSndReadFailed);
  std::ifstream log(ZulLog_hostPath());
  const std::string text{std::istreambuf_iterator<char>(log), {}};
  EXPECT_NE(text.find("Read failure, code: "), std::string::npos) << text;
  EXPECT_NE(text.find(" bytes from stream at offset: "), std::string::npos) << text;
  // The dump gives times in ms as they were set. The play-once segment is still listed and is the
  // current one, as the read failed before its end.
  EXPECT_NE(text.find("Segment dump: \noffset: 10   duration: 40\noffset: 100   duration: 0\n"
                      "Current segment: \noffset(ms): 10   duration(ms): 40\n"),
            std::string::npos)
      << text;
}

}  // namespace

namespace {

// The golden files are kept as hex text in the source tree and turned into bytes here.
std::string Golden(const std::string& name) {
  std::ifstream in(std::string(KF_SOURCE_DIR) + "/testkit/golden/" + name);
  return testkit::BytesFromHex({std::istreambuf_iterator<char>(in), {}});
}

// The hand-typed files read back, and the writers (ours and the test kit's)
// make the same bytes.
TEST_F(SndFileTest, HandTypedGoldenFiles) {
  // The sizes follow from the layout: 54 + 6 for three 16-bit samples, 54 + 4 for two 8-bit stereo
  // frames, and 54 + 8 + 21 + 24 for two blocks with code lengths and table.
  struct Case {
    const char* file;
    std::size_t size;
    int version;
    int channels;
    std::uint32_t blocks;
    std::vector<std::int16_t> samples;
  } cases[] = {
      {"sound_pcm16_mono.hex", 60, 0x201, 1, 0, {1, -2, 0x1234}},
      {"sound_pcm8_stereo_v20.hex", 58, 0x200, 2, 0, {0, 32512, -32768, 256}},
      {"sound_adpcm_two_blocks.hex", 107, 0x201, 1, 2, {0, 2, 5, 258}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string bytes = Golden(c.file);
    ASSERT_EQ(bytes.size(), c.size);
    std::istringstream in(bytes);
    SndFileRead r;
    ASSERT_EQ(r.openOnStream(&in), kSndOk);
    EXPECT_EQ(r.header().version(), c.version);
    EXPECT_EQ(r.channels(), c.channels);
    EXPECT_EQ(r.header().blockCount, c.blocks);
    EXPECT_EQ(ReadAll(r, 64), c.samples);
  }

  testkit::SoundFileSpec pcm;
  // The rate code has to be set to the golden file's 2, as it is for the engine's writer below;
  // otherwise the headers would differ.
  pcm.rate_code = 2;
  EXPECT_EQ(testkit::PcmSoundFile(pcm, {1, -2, 0x1234}), Golden("sound_pcm16_mono.hex"));
  SndFileWrite w(kSndPcm);
  w.setBits(16);
  w.setRateCode(2);
  ASSERT_EQ(w.open(Eng("G16.SND").c_str()), 0);
  const std::int16_t s[] = {1, -2, 0x1234};
  ASSERT_EQ(w.writeBlock(s, sizeof s), kSndOk);
  ASSERT_EQ(w.close(), kSndOk);
  EXPECT_EQ(Slurp(Host("G16.SND")), Golden("sound_pcm16_mono.hex"));

  testkit::AdpcmFileSpec adpcm;
  // The golden file's header gives a block size of 16 bytes although its blocks are much shorter,
  // so the size is set and not derived from them.
  adpcm.block_size = 16;
  EXPECT_EQ(testkit::AdpcmSoundFile(adpcm, {{0, 1000, 1000}, {258}}), Golden("sound_adpcm_two_blocks.hex"));
}

// Files of equal-length codes from the test kit decode to the engine's own
// pack-then-unpack track for every width, with and without a block table.
TEST_F(SndFileTest, TestKitAdpcmFilesDecodeToTheTrack) {
  const auto samples = Wave(700);
  constexpr int kBlockFrames = 96;
  std::vector<std::vector<std::int16_t>> blocks;
  // 700 samples make seven blocks of 96 and a last one of 28, the same cuts that Track makes with
  // this block length.
  for (std::size_t at = 0; at < samples.size(); at += kBlockFrames) {
    blocks.emplace_back(
        samples.begin() + static_cast<std::ptrdiff_t>(at),
        samples.begin() + static_cast<std::ptrdiff_t>(std::min(samples.size(), at + kBlockFrames)));
  }
  for (int width : {2, 3, 4, 6}) {
    for (bool table : {true, false}) {
      SCOPED_TRACE(testing::Message() << "width " << width << (table ? " with table" : " walked"));
      testkit::AdpcmFileSpec spec;
      spec.width = width;
      spec.block_size = kBlockFrames * 2;
      spec.table = table;
      std::istringstream in(testkit::AdpcmSoundFile(spec, blocks));
      SndFileRead r;
      ASSERT_EQ(r.openOnStream(&in), kSndOk);
      // A buffer of 1024 bytes has room for five blocks of 192 bytes and part of a sixth, unlike
      // the one-block buffers used above.
      EXPECT_EQ(ReadAll(r, 1024), Track(samples, kBlockFrames, width));
    }
  }
}

// The reader's one-pass block decoding delivers what the plain reference
// forms deliver (every read's answer, bytes and samples) on good files of
// every width with odd block lengths and clipping, with the header's scale,
// in both channel modes, from a mid-block segment, and on copies cut short
// or with corrupted bytes anywhere in their blocks.
TEST_F(SndFileTest, BlockDecodingMatchesThePlainForms) {
  // Full-scale jumps and a loud tone: the predictor overshoots both limits.
  std::vector<std::int16_t> loud(250);
  // The sign changes every 17 samples, and stretches of 70 alternate between a third of full scale
  // and full scale. A sum beyond the 16-bit range wraps when stored, for example -33768 to 31768,
  // which adds further jumps.
  for (std::size_t i = 0; i < loud.size(); ++i)
    loud[i] = static_cast<std::int16_t>((i / 17) % 2 ? 32767 : -32768) / ((i / 70) % 2 ? 1 : 3) +
              static_cast<std::int16_t>(2000 * std::sin(static_cast<double>(i) * 0.7));
  struct File {
    std::string what;
    std::string bytes;
    bool headerScale;
  };
  std::vector<File> files;
  for (int width : {2, 3, 4, 6}) {
    const std::string name = "FP" + std::to_string(width) + ".SND";
    // Blocks of 61 frames are odd in length and don't divide 250 evenly: four full ones and a last
    // one of 6.
    WriteAdpcm(Eng(name), loud, 61, width);
    files.push_back({"written width " + std::to_string(width), Slurp(Host(name)), false});
  }
  {
    testkit::AdpcmFileSpec spec;
    spec.width = 4;
    spec.block_size = 122;
    std::vector<std::vector<std::int16_t>> blocks;
    for (std::size_t at = 0; at < loud.size(); at += 61)
      blocks.emplace_back(loud.begin() + static_cast<std::ptrdiff_t>(at),
                          loud.begin() + static_cast<std::ptrdiff_t>(std::min(loud.size(), at + 61)));
    std::string scaled = testkit::AdpcmSoundFile(spec, blocks);
    // Byte 21 is 1 in the hand-typed headers, so a reader that ignored the field would go
    // unnoticed there; 3 makes it count.
    scaled[21] = 3;  // the header's scale
    files.push_back({"scale 3", scaled, true});
  }
  // The fixed seed gives the same damage in each run, so a failing variant can be found again by
  // its name.
  std::mt19937 rng(58);
  struct Variant {
    std::string what;
    std::string bytes;
  };
  std::vector<Variant> variants;
  for (const File& f : files) {
    variants.push_back({f.what, f.bytes});
    const std::size_t data = 54 + le::U16(f.bytes.data() + 52);
    // The first cut leaves the header and the code table without any block; the later ones end
    // inside block headers, payloads or the table.
    for (std::size_t cut = data; cut < f.bytes.size(); cut += 11)
      variants.push_back({f.what + " cut at " + std::to_string(cut), f.bytes.substr(0, cut)});
    for (int k = 0; k < 40; ++k) {
      std::string bad = f.bytes;
      const std::size_t at = data + rng() % (bad.size() - data);
      // The mask is 1 to 255 and never 0, so the byte really changes.
      bad[at] = static_cast<char>(bad[at] ^ static_cast<char>(1 + rng() % 255));
      variants.push_back({f.what + " byte " + std::to_string(at), bad});
    }
  }
  // Reads one file to its end or first error and logs each answer as text, so that two ways of
  // decoding can be compared as a whole. Decoding form, scale and channel mode are set before the
  // file is opened, the segment after it.
  auto reads = [](const std::string& bytes, bool plain, bool headerScale, int mode, std::int32_t startMs,
                  std::uint32_t chunk) {
    std::vector<std::string> log;
    std::istringstream in(bytes);
    SndFileRead r;
    r.usePlainBlocks(plain);
    if (headerScale) r.useHeaderScale();
    r.setChannelMode(mode);
    log.push_back("open " + std::to_string(r.openOnStream(&in)));
    if (startMs != 0) log.push_back("segment " + std::to_string(r.setSegment(startMs, 0)));
    std::vector<std::uint8_t> buf(chunk);
    // The limit of 100 reads ends the loop even if a damaged file kept on delivering data.
    for (int i = 0; i < 100; ++i) {
      std::uint32_t n = chunk;
      const int st = r.read(buf.data(), n);
      // The bytes of a failed read are logged too. The buffer starts as zeros, so places that
      // neither form writes compare equal, and the minimum keeps the copy inside it whatever count
      // comes back.
      log.push_back(std::to_string(st) + " " + std::to_string(n) + " " +
                    std::string(reinterpret_cast<const char*>(buf.data()), std::min(n, chunk)));
      if (st != kSndOk || n == 0) break;
    }
    return log;
  };
  for (std::size_t k = 0; k < variants.size(); ++k) {
    const Variant& v = variants[k];
    // The name's beginning tells whether the header's scale is used; cut and damaged copies keep
    // it, as their names start with that of their file. A new file with its own scale needs such a
    // name as well.
    const bool headerScale = v.what.rfind("scale", 0) == 0;
    // A block of 61 frames takes 122 bytes as mono and 244 as stereo, so 300 bytes hold one or two
    // blocks, while 1000 hold all 250 frames even as stereo.
    const std::uint32_t chunk = k % 2 ? 300u : 1000u;
    for (int mode : {kSndChannelsAsFile, kSndChannelsStereo})
      for (std::int32_t startMs : {0, 7}) {
        // A start at 7 ms, frame 77 at 11025 Hz, falls 16 frames into block 1 and so covers
        // dropping the front of a decoded block.
        const auto fast = reads(v.bytes, false, headerScale, mode, startMs, chunk);
        const auto plain = reads(v.bytes, true, headerScale, mode, startMs, chunk);
        ASSERT_EQ(fast, plain) << v.what << " mode " << mode << " from " << startMs << " ms, chunk " << chunk;
      }
  }
}

}  // namespace
