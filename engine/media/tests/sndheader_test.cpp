/*
 * Pins down the contract of SndHeader: which bytes it reads and writes, how it turns times into
 * offsets, and which headers it refuses. Parsing and checking are separate steps. SndHeader_parse
 * turns raw bytes into fields and rejects a wrong magic, major version or type, while
 * SndHeader_check judges the parsed fields together with a table length given by the caller. The
 * tests start from a known good header, either kPcm16Mono or the one built by AdpcmHeader, and
 * change a little at a time.
 */
#include "engine/media/sndheader.h"

#include <cstdint>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "testkit/sound_files.h"

namespace {

// A 16-bit mono file at 22050 Hz, version 2.1, with three frames, typed by
// hand: magic, 2, type 1, 1 channel, width 6, code length 8, 16 bits, rate 2,
// scale 1, leak 102, no codes, no blocks, 3 frames, minor 1, filler.
const std::vector<std::uint8_t> kPcm16Mono = {
    0x51, 0x58, 0x20, 0x53, 0x6f, 0x75, 0x6e, 0x64, 0x20, 0x46, 0x69, 0x6c, 0x65, 0x00,  //
    0x02, 0x01, 0x01, 0x06, 0x08, 0x10, 0x02, 0x01, 0x66, 0x00, 0x00, 0x00, 0x00, 0x00,  //
    0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  //
    0x00, 0x00, 0x01, 0xab, 0xab, 0xab, 0xab, 0xab, 0xab, 0xab};

// A type-2 file of version 2.1 with two blocks and a table at 0x1234.
SndHeader AdpcmHeader() {
  SndHeader h = SndHeader_defaults(kSndAdpcm);
  h.adpcmWidth = 2;
  h.contexts = 4;
  // Three rows of four contexts make a 12-entry table, so 12 is the table length that
  // SndHeader_check accepts for this header.
  h.rowSize = 3;
  h.blockCount = 2;
  h.tableOffset = 0x1234;
  return h;
}

// SndHeader_write gets a bare pointer and no length, so the buffer must have its full
// kSndHeaderBytes before the call.
std::vector<std::uint8_t> Bytes(const SndHeader& h) {
  std::vector<std::uint8_t> b(kSndHeaderBytes);
  SndHeader_write(h, b.data());
  return b;
}

TEST(SndHeaderTest, WritesAndReadsTheHandTypedHeader) {
  SndHeader h = SndHeader_defaults(kSndPcm);
  h.bits = 16;
  h.rateCode = 2;
  h.totalFrames = 3;
  // Comparing whole vectors also fixes the header size at 52 bytes, and shows that the fields not
  // set here come from SndHeader_defaults.
  EXPECT_EQ(Bytes(h), kPcm16Mono);
  SndHeader back;
  ASSERT_EQ(SndHeader_parse(kPcm16Mono.data(), back), kSndOk);
  EXPECT_EQ(back.bits, 16);
  EXPECT_EQ(back.sampleRate(), 22050);
  EXPECT_EQ(back.totalFrames, 3u);
  EXPECT_EQ(back.version(), 0x0201);
  EXPECT_EQ(SndHeader_check(back, 0), kSndOk);
}

// Files from the test kit's own writer read back with their fields; the
// 16-bit mono one matches the hand-typed header byte for byte.
TEST(SndHeaderTest, ReadsTheTestKitsFiles) {
  struct Case {
    testkit::SoundFileSpec spec;
    int minor, rate, frameBytes;
  } cases[] = {
      {{16, 1, 2, 2, 1, 0xAB}, 1, 22050, 2},
      {{8, 2, 3, 2, 1, 0xAB}, 1, 44100, 2},
      {{16, 2, 1, 2, 1, 0x00}, 0, 11025, 4},
      {{8, 1, 1, 1, 0, 0xAB}, 0, 11025, 1},
  };
  for (const auto& c : cases) {
    const std::string file = testkit::PcmSoundFile(c.spec, {1, 2, 3, 4, 5, 6});
    // Samples start after 54 bytes, two more than the header itself. Six 16-bit samples give 54 +
    // 12 = 66 bytes, six 8-bit ones give 60.
    ASSERT_EQ(file.size(), 54u + 6 * c.spec.bits / 8);
    SndHeader h;
    ASSERT_EQ(SndHeader_parse(reinterpret_cast<const std::uint8_t*>(file.data()), h), kSndOk);
    // The third case asks for minor 1 but has 0x00 as filler, so it must read back as minor 0.
    EXPECT_EQ(h.minor, c.minor);
    EXPECT_EQ(h.sampleRate(), c.rate);
    EXPECT_EQ(h.frameBytes(), c.frameBytes);
    // The six values are samples, not frames: in stereo they make three frames.
    EXPECT_EQ(h.totalFrames, 6u / c.spec.channels);
    EXPECT_EQ(SndHeader_check(h, 0), kSndOk);
  }
  const std::string mono = testkit::PcmSoundFile({}, {7, 8, 9});
  SndHeader h;
  SndHeader_parse(reinterpret_cast<const std::uint8_t*>(mono.data()), h);
  // The rate code is set to match kPcm16Mono; the other fields must come through parsing and
  // writing unchanged.
  h.rateCode = 2;
  std::vector<std::uint8_t> typed = kPcm16Mono;
  std::vector<std::uint8_t> written(kSndHeaderBytes);
  SndHeader_write(h, written.data());
  EXPECT_EQ(written, typed);
}

TEST(SndHeaderTest, TimesAndByteOffsets) {
  SndHeader stereo8 = SndHeader_defaults(kSndPcm);
  stereo8.channels = 2;
  stereo8.rateCode = 1;
  stereo8.totalFrames = 11025;
  SndHeader mono16 = SndHeader_defaults(kSndPcm);
  mono16.bits = 16;
  mono16.rateCode = 3;
  mono16.totalFrames = 1000000;
  struct Case {
    const SndHeader* h;
    std::int64_t ms;
    std::uint64_t bytes;
  } cases[] = {
      {&stereo8, 0, 0},
      {&stereo8, -5, 0},
      {&stereo8, 1, 22},  // 22.05 bytes: whole frames
      {&stereo8, 500, 11024},
      {&stereo8, 1000, 22050},
      {&stereo8, 2000, 22050},
      {&mono16, 1, 88},
      {&mono16, 0x7fffffff, 2000000},
  };
  // Time is cut down to whole frames before it becomes bytes: 500 ms at 11025 Hz is 5512.5 frames,
  // so 5512 frames of 2 bytes give 11024. Negative times give 0, and times past the end stop at
  // totalFrames. The 0x7fffffff case also needs 64-bit arithmetic, since that many milliseconds
  // times 44100 overflows 32 bits.
  for (const auto& c : cases) EXPECT_EQ(c.h->msToBytes(c.ms), c.bytes) << c.ms;
  EXPECT_EQ(stereo8.bytesToMs(22050), 1000);
  EXPECT_EQ(mono16.bytesToMs(88200 * 3), 3000);
  SndHeader noRate = mono16;
  // Rate code 0 has no sample rate, so both conversions must return 0 rather than divide by it.
  noRate.rateCode = 0;
  EXPECT_EQ(noRate.bytesToMs(1000), 0);
  EXPECT_EQ(noRate.msToBytes(1000), 0u);
}

TEST(SndHeaderTest, VersionRules) {
  // A filler byte other than 0xAB drops the minor version, and below 2.1 the
  // block fields read as zero.
  auto b = Bytes(AdpcmHeader());
  SndHeader h;
  ASSERT_EQ(SndHeader_parse(b.data(), h), kSndOk);
  EXPECT_EQ(h.blockCount, 2u);
  EXPECT_EQ(h.tableOffset, 0x1234u);
  // Offset 51 is the last filler byte, so a reader that tests just the first ones would fail here.
  b[51] = 0xAC;
  ASSERT_EQ(SndHeader_parse(b.data(), h), kSndOk);
  EXPECT_EQ(h.minor, 0);
  EXPECT_EQ(h.blockCount, 0u);
  EXPECT_EQ(h.tableOffset, 0u);
}

TEST(SndHeaderTest, RefusesBadHeaders) {
  struct Case {
    const char* what;
    int offset;
    std::uint8_t value;
  } parseCases[] = {
      {"magic", 0, 'q'}, {"magic's NUL", 13, ' '}, {"major 3", 14, 3}, {"major with the top bit", 14, 0x80},
      {"type 0", 15, 0}, {"type 4", 15, 4},
  };
  // Each case spoils one byte of a good header. Major 0x80 would be -128 as a signed char and slip
  // under a plain upper limit.
  for (const auto& c : parseCases) {
    auto b = kPcm16Mono;
    b[c.offset] = c.value;
    SndHeader h;
    EXPECT_EQ(SndHeader_parse(b.data(), h), kSndBadFile) << c.what;
  }

  struct CheckCase {
    const char* what;
    std::function<void(SndHeader&)> change;
    std::uint32_t tableLength;
  } checkCases[] = {
      {"rate code 0", [](SndHeader& h) { h.rateCode = 0; }, 12},
      {"rate code 4", [](SndHeader& h) { h.rateCode = 4; }, 12},
      {"8-bit adpcm", [](SndHeader& h) { h.bits = 8; }, 12},
      {"stereo adpcm", [](SndHeader& h) { h.channels = 2; }, 12},
      {"width 5", [](SndHeader& h) { h.adpcmWidth = 5; }, 12},
      {"width 0", [](SndHeader& h) { h.adpcmWidth = 0; }, 12},
      {"contexts not 2^w", [](SndHeader& h) { h.contexts = 8; }, 24},
      {"table length not rows x contexts", [](SndHeader&) {}, 11},
      {"no rows", [](SndHeader& h) { h.rowSize = 0; }, 0},
      {"block size 0", [](SndHeader& h) { h.blockSize = 0; }, 12},
      {"block size 65536", [](SndHeader& h) { h.blockSize = 65536; }, 12},
      {"scale 0", [](SndHeader& h) { h.scale = 0; }, 12},
      {"pcm with 12 bits",
       [](SndHeader& h) {
         h = SndHeader_defaults(kSndPcm);
         h.bits = 12;
       },
       0},
      {"pcm with 3 channels",
       [](SndHeader& h) {
         h = SndHeader_defaults(kSndPcm);
         h.channels = 3;
       },
       0},
      {"pcm with a code table", [](SndHeader& h) { h = SndHeader_defaults(kSndPcm); }, 4},
  };
  // The unchanged header must pass first, or the refusals below would prove nothing.
  EXPECT_EQ(SndHeader_check(AdpcmHeader(), 12), kSndOk);
  // Table lengths are chosen so that the named rule is the one broken: 8 contexts come with 3 x 8
  // = 24, and no rows with 0, so the product still agrees. The PCM cases replace the whole header
  // and pass 0, except the last, where a length of 4 is itself the fault.
  for (const auto& c : checkCases) {
    SndHeader h = AdpcmHeader();
    c.change(h);
    EXPECT_EQ(SndHeader_check(h, c.tableLength), kSndBadFile) << c.what;
  }
}

}  // namespace
