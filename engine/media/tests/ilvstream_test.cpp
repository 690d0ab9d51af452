// Interleaved movie files: the writer from a recorded plan, the rates and
// the report, and the reader with its ring, paced reads and sub-streams.
#include "engine/media/ilvstream.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "engine/display/framesource.h"
#include "engine/foundation/hostfs.h"
#include "engine/foundation/tests/support.h"
#include "engine/media/meteredstream.h"
#include "engine/media/moviefiles.h"
#include "platform/clock.h"
#include "platform/le_bytes.h"
#include "testkit/datalib_writer.h"
#include "testkit/file_limits.h"
#include "testkit/lzh2_writer.h"
#include "testkit/lzh3_writer.h"
#include "testkit/tempdir.h"

namespace {

using enginetest::DriveC;
using enginetest::Settings;

// Turns a golden file's hex text into bytes. A file that cannot be opened gives empty text instead
// of an error, so a caller does well to check the size first, as the format-1 test does with its
// 2048 bytes.
std::string Golden(const std::string& name) {
  std::ifstream in(std::string(KF_SOURCE_DIR) + "/testkit/golden/" + name);
  return testkit::BytesFromHex({std::istreambuf_iterator<char>(in), {}});
}

// Byte i is (7 * i + 13 * seed) mod 251, so seed 1 starts 13, 20, 27. The run repeats after 251
// bytes, which divides neither a 2048-byte sector nor a 65536-byte chunk, so data put back at a
// wrong sector or chunk offset does not compare equal. Different small seeds start at different
// values and show a mix-up of streams.
std::string Pattern(std::size_t n, int seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>((i * 7 + static_cast<std::size_t>(seed) * 13) % 251);
  return s;
}

// Reads n bytes (or what comes) from a stream.
std::string ReadN(std::istream& in, std::size_t n) {
  // Asking for more than the stream holds is a normal use here: gcount cuts the result to what
  // came, and a result shorter than n proves that the stream ended there. Such a read also leaves
  // the stream's fail state set, so a later ReadN on it returns nothing until that is cleared.
  std::string s(n, '\0');
  in.read(s.data(), static_cast<std::streamsize>(n));
  s.resize(static_cast<std::size_t>(in.gcount()));
  return s;
}

// The chunks of a format-1 file, as the test reads the layout.
struct SeenChunk {
  int stream;
  // The real byte count, from 1 to 65536; the file stores it less one in 16 bits.
  std::size_t length;
  int pacing;
};
// Walks the layout independently of the reader under test: a 40-byte header, four bytes per
// stream, a description with its 32-bit length in front, then chunks with a 5-byte header each.
// With two streams the description length is at 48 and its text at 52. The optional `end` receives
// the offset of the end header, or the place where fewer than five bytes are left.
std::vector<SeenChunk> Chunks(const std::string& file, std::size_t* end = nullptr) {
  std::vector<SeenChunk> out;
  const std::uint32_t s = le::U32At(file, 12);
  std::size_t at = 40 + 4 * s;
  at += 4 + le::U32At(file, at);
  while (at + 5 <= file.size()) {
    const int stream = static_cast<unsigned char>(file[at]);
    const std::size_t length = le::U16At(file, at + 1) + 1u;
    // The end header is stream 0 with a stored length of 0, which has become 1 through the one
    // added above. The zero padding after the data reads the same way, so the walk stops there
    // too.
    if (stream == 0 && length == 1) break;
    out.push_back({stream, length, le::U16At(file, at + 3)});
    at += 5 + length;
  }
  if (end) *end = at;
  return out;
}

// Gives each test a clock that moves by hand and interleaved-stream state that is reset before and
// after it, so a ring size set by one test does not reach the next.
class IlvTest : public enginetest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    IlvStream_resetForTesting();
    // A start other than zero shows that recorded times are relative: a read made at clock 9000 is
    // expected in the plan with time 4000.
    clock_.Set(5000);
    plat::SetCurrentClock(&clock_);
  }
  void TearDown() override {
    // The clock is a member of the fixture, so the global pointer to it has to be cleared before
    // the fixture is destroyed.
    plat::SetCurrentClock(nullptr);
    IlvStream_resetForTesting();
    EngineTest::TearDown();
  }
  // Writes through the host path but returns the name as the engine sees it on drive C. The
  // temporary stream is closed at the end of its statement, so the file is complete when the name
  // is returned.
  static std::string put(const std::string& name, const std::string& bytes) {
    std::ofstream(DriveC() / name, std::ios::binary) << bytes;
    return "C:\\" + name;
  }
  static std::string host(const std::string& name) { return enginetest::ReadFile(DriveC() / name); }

  plat::FakeClock clock_;
};

TEST_F(IlvTest, HandTypedFilesMatchTheWriterAndReadBack) {
  testkit::LzH3Writer w;
  w.kinds = {0, 1};
  testkit::LzH3Description d;
  d.value_a = 7;
  d.spots = {{0, "S.SND"}};
  d.frame_file = "F.LZH";
  w.description = d.Write();
  w.chunks = {{0, "abc", 256}, {1, "xy", 0}, {0, "de", 512}};
  const std::string format1 = Golden("lzh3_format1.hex");
  // Stops at once on a missing or cut golden file; without it the comparison below would blame the
  // writer.
  ASSERT_EQ(format1.size(), 2048u);
  EXPECT_EQ(w.Write(), format1);

  testkit::LzH3Writer old;
  old.older = true;
  testkit::LzH3Description od;
  od.magic = 5551214;
  od.duration = 100;
  od.frame_file = "F";
  old.description = od.Write();
  old.chunks = {{0, "wxyz", 0}, {0, "pq", 0}};
  old.pad = false;
  EXPECT_EQ(old.Write(), Golden("lzh3_older.hex"));

  {
    int loaded = 0;
    RefPtr<IlvStream> s = new IlvStream(put("A.MVI", format1).c_str(), &loaded, false);
    ASSERT_EQ(loaded, 1);
    ASSERT_EQ(s->streamCount(), 2);
    EXPECT_EQ(s->kind(0), 0);
    EXPECT_EQ(s->kind(1), 1);
    IlvDescription desc;
    // The stream count is part of the check: two streams leave one for sound, which must match the
    // single spot in the description.
    ASSERT_TRUE(IlvDescription_parse(s->description(), s->descriptionLength(), 2, &desc));
    EXPECT_EQ(desc.frameDurationUs, 100000);
    EXPECT_EQ(desc.valueA, 7u);
    EXPECT_EQ(desc.spotFrames, std::vector<std::int32_t>{0});
    EXPECT_EQ(desc.spotNames, std::vector<std::string>{"S.SND"});
    EXPECT_EQ(desc.frameName, "F.LZH");
    // Stream 0 holds five bytes in two chunks with the other stream's chunk between them. Asking
    // for ten joins the two and drives the reader on to the end header, which the pacing and
    // stopped checks below depend on.
    EXPECT_EQ(ReadN(*s->subStream(0), 10), "abcde");
    EXPECT_EQ(ReadN(*s->subStream(1), 10), "xy");
    EXPECT_EQ(s->pacing(), 512u) << "the last chunk header's pacing";
    EXPECT_TRUE(s->stopped()) << "the zero header ends the data";
  }
  {
    int loaded = 0;
    RefPtr<IlvStream> s = new IlvStream(put("B.MVI", Golden("lzh3_older.hex")).c_str(), &loaded, false);
    ASSERT_EQ(loaded, 1);
    EXPECT_TRUE(s->olderLayout());
    s->setDefaultPacing(3000);
    EXPECT_EQ(s->pacing(), 3000u) << "the older layout takes the default pacing at once";
    IlvDescription desc;
    ASSERT_TRUE(IlvDescription_parse(s->description(), s->descriptionLength(), 1, &desc));
    EXPECT_EQ(desc.frameDurationUs, 100000) << "milliseconds in the older versions";
    EXPECT_EQ(ReadN(*s->subStream(0), 10), "wxyzpq");
  }
}

TEST_F(IlvTest, BadFilesAreNotLoadedAndDamagedChunksStopTheReader) {
  const auto file = [](auto edit) {
    testkit::LzH3Writer w;
    w.kinds = {0, 1};
    testkit::LzH3Description d;
    d.spots = {{0, "S"}};
    w.description = d.Write();
    w.chunks = {{0, "abc", 0}, {1, "xy", 0}};
    edit(w);
    return w.Write();
  };
  std::string longDescription = file([](auto&) {});
  // With two streams the description length is at 40 + 4 * 2 = 48. The value stays positive as a
  // signed number but points far beyond the file.
  le::Put32(longDescription.data() + 48, 0x7FFFFFF0);
  std::string manyStreams = file([](auto&) {});
  // Offset 12 holds the stream count. A chunk header names its stream in one byte, so 256 streams,
  // numbered 0 to 255, are the most it can address and 257 is the first count that cannot work.
  le::Put32(manyStreams.data() + 12, 257);
  std::string noStreams = file([](auto&) {});
  le::Put32(noStreams.data() + 12, 0);
  std::string badFormat = file([](auto&) {});
  // Offset 8 holds the chunk format; the writer's files carry 1 there.
  le::Put32(badFormat.data() + 8, 2);
  const struct {
    const char* what;
    std::string bytes;
  } bad[] = {
      {"not interleaved", "LzH2 and more"},
      {"empty", ""},
      {"cut in the header", file([](auto&) {}).substr(0, 30)},
      {"description beyond the file", longDescription},
      {"257 streams", manyStreams},
      {"no streams", noStreams},
      {"unknown chunk format", badFormat},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.what);
    // Starts at 1 so that the constructor has to write the 0 itself; a result left untouched would
    // fail the check.
    int loaded = 1;
    RefPtr<IlvStream> s = new IlvStream(put("BAD.MVI", c.bytes).c_str(), &loaded, false);
    EXPECT_EQ(loaded, 0);
  }

  // a chunk naming stream 5 of 2: the reader stops there, nothing is read
  // from outside the ring
  const std::string damaged = file([](auto& w) { w.chunks = {{0, "abc", 0}, {5, "zz", 0}, {0, "de", 0}}; });
  int loaded = 0;
  RefPtr<IlvStream> s = new IlvStream(put("D.MVI", damaged).c_str(), &loaded, false);
  ASSERT_EQ(loaded, 1);
  // The chunk with "de" is sound, yet it must not be delivered: once a header names a stream that
  // does not exist, the reader cannot rely on what follows, so the stream ends after "abc".
  EXPECT_EQ(ReadN(*s->subStream(0), 10), "abc");
  EXPECT_TRUE(s->stopped());

  // descriptions whose counts or names do not fit
  testkit::LzH3Description d;
  // Two spots need two sound streams beside the frame stream, so this block parses for three
  // streams and is refused for two.
  d.spots = {{1, "A"}, {2, "B"}};
  const std::string block = d.Write();
  IlvDescription out;
  const auto* b = reinterpret_cast<const std::uint8_t*>(block.data());
  EXPECT_TRUE(IlvDescription_parse(b, block.size(), 3, &out));
  EXPECT_FALSE(IlvDescription_parse(b, block.size(), 2, &out)) << "n must be S - 1";
  EXPECT_FALSE(IlvDescription_parse(b, block.size() - 1, 3, &out)) << "the frame name's NUL is missing";
  EXPECT_FALSE(IlvDescription_parse(b, 23, 3, &out));
  std::string wrongMagic = block;
  // Everything but the magic is still the block that parsed above, so the refusal can come from
  // the magic alone.
  le::Put32(wrongMagic.data(), 5551216);
  EXPECT_FALSE(IlvDescription_parse(reinterpret_cast<const std::uint8_t*>(wrongMagic.data()),
                                    wrongMagic.size(), 3, &out));
}

TEST_F(IlvTest, RingSizeFromTheSetting) {
  const struct {
    const char* value;
    std::uint32_t bytes;
    bool noted;
  } cases[] = {
      {"", 131072, false},         {"0", 131072, false},
      {"70", 69632, false},        {"128", 131072, false},
      {"130", 131072, false},      {"2", 69632, true},
      {"64", 69632, true},         {"-5", 69632, true},
      {"9999999", 1u << 26, true}, {"99999999999999999999", 1u << 26, true},
      {"abc", 131072, false},
  };
  // The values are kilobytes, rounded down to a multiple of 4096: 70 is 71680 bytes and becomes 17
  // * 4096 = 69632, and 130 becomes 131072. That rounding passes without a note. Values under the
  // smallest ring of 69632 or over the largest of 64 MB are moved to the limit with a note, while
  // empty, 0 and text that is no number give the default silently.
  for (const auto& c : cases) {
    std::string note;
    EXPECT_EQ(IlvStream_ringSizeFor(c.value, &note), c.bytes) << c.value;
    EXPECT_EQ(!note.empty(), c.noted) << c.value;
  }
  // Another test sets the ring through IlvStreamBufferSize; here the abbreviated key has to reach
  // the same setting.
  Settings()["IlvBS"] = "70";
  IlvStream_setUpRing();
  EXPECT_EQ(IlvStream_ringSize(), 69632u) << "the short form";
}

TEST_F(IlvTest, MirrorIsTheFirstLargeEnoughFileOnADisc) {
  // The movie is 2048 bytes, so the 100-byte file in folder A is too small to serve as its mirror
  // and the 4096-byte one in folder B is large enough.
  const std::string movie = Golden("lzh3_format1.hex");
  const std::filesystem::path disc = DriveC() / "DISC";
  std::filesystem::create_directories(disc / "A" / "DEEP");
  std::filesystem::create_directories(disc / "B");
  std::ofstream(disc / "A" / "SMALL.BIN", std::ios::binary) << std::string(100, 'x');
  std::ofstream(disc / "B" / "BIG.BIN", std::ios::binary) << std::string(4096, 'y');
  plat::DriveMap map = Engine_driveMap();
  map.Map('E', disc);
  Engine_setDriveMap(map);
  const std::string path = put("M.MVI", movie);
  // The files stay the same in both rounds and only the disc mark changes, so the mirror's
  // presence depends on the mark alone. The changed map has to be handed to the engine again each
  // time.
  for (bool marked : {false, true}) {
    map.MarkDisc('E', marked);
    Engine_setDriveMap(map);
    int loaded = 0;
    RefPtr<IlvStream> s = new IlvStream(path.c_str(), &loaded, true);
    ASSERT_EQ(loaded, 1);
    EXPECT_EQ(s->hasMirror(), marked);
    EXPECT_EQ(ReadN(*s->subStream(0), 10), "abcde") << "the mirror's bytes are only read";
  }
  // The drive is still marked as a disc from the last round, so the missing mirror below is due to
  // the file's five bytes and nothing else.
  std::ofstream(disc / "B" / "BIG.BIN", std::ios::binary | std::ios::trunc) << "short";
  int loaded = 0;
  RefPtr<IlvStream> s = new IlvStream(path.c_str(), &loaded, true);
  EXPECT_EQ(loaded, 1);
  EXPECT_FALSE(s->hasMirror()) << "no file on the disc is large enough";
}

// A plan recorded on the fake clock: frame reads, a sound read, more frames.
class PlanTest : public IlvTest {
 protected:
  void SetUp() override {
    IlvTest::SetUp();
    // The two files have different seeds and lengths, so bytes delivered to the wrong stream
    // cannot compare equal.
    frames_ = Pattern(100000, 1);
    sound_ = Pattern(3000, 2);
    put("F.LZH", frames_);
    put("S.SND", sound_);
  }
  std::string frames_, sound_;
};

TEST_F(PlanTest, WriterLaysOutGroupsInReadOrderWithTheirPacing) {
  RefPtr<MeteredStreamSet> set = new MeteredStreamSet();
  std::istream* f = set->open("C:\\F.LZH", 0);
  std::istream* s = set->open("C:\\S.SND", 1);
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(ReadN(*f, 1000), frames_.substr(static_cast<std::size_t>(i) * 1000, 1000));
    // The sound is read before the clock advances, so it shares time 4000 with frame read 40. The
    // plan becomes entries 0 to 40 for frames, 41 for sound and 42 to 100 for frames: groups of
    // 41, 1 and 59 reads.
    if (i == 40) {
      ASSERT_EQ(ReadN(*s, 3000), sound_);
    }
    clock_.Advance(100);
  }
  const auto& e = set->entries();
  ASSERT_EQ(e.size(), 101u);
  EXPECT_EQ(e.back().flags & PlanEntry::kLast, PlanEntry::kLast);
  EXPECT_EQ(e[41].stream, 1);
  EXPECT_EQ(e[41].time, 4000u);

  ASSERT_TRUE(set->writeInterleaved("C:\\OUT.MVI", 100000, 131072, 153600, "desc"));
  const std::string out = host("OUT.MVI");
  std::size_t end = 0;
  const std::vector<SeenChunk> chunks = Chunks(out, &end);
  // Neighbouring reads of one stream merge into one group, and each group here fits in one chunk:
  // 41 * 1000, 3000 and 59 * 1000 bytes.
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].stream, 0);
  EXPECT_EQ(chunks[0].length, 41000u);
  EXPECT_EQ(chunks[1].stream, 1);
  EXPECT_EQ(chunks[1].length, 3000u);
  EXPECT_EQ(chunks[2].stream, 0);
  EXPECT_EQ(chunks[2].length, 59000u);
  EXPECT_EQ(out.size() % 2048, 0u);
  EXPECT_EQ(out.substr(0, 8), std::string("LzH3\0\0\0\0", 8));
  EXPECT_EQ(le::U32At(out, 8), 1u);
  EXPECT_EQ(le::U32At(out, 12), 2u);
  EXPECT_EQ(le::U32At(out, 16), 131072u);
  EXPECT_EQ(le::U32At(out, 20), 153600u);
  EXPECT_EQ(out.substr(52, 4), "desc");

  // Pacing: the window rate from the group's first entry, at least 853 ms
  // and the group's entry count on, times the frame duration.
  const auto windowRate = [&](std::size_t k, std::uint32_t ms, std::size_t c) -> std::int64_t {
    // The total takes in both the first entry and the one that ends the window, while the time
    // runs between the two. A recording that ends before both conditions are met gives 0, which
    // means no rate rather than a rate of nothing.
    std::int64_t total = e[k].bytes;
    for (std::size_t j = k + 1; j < e.size(); ++j) {
      total += e[j].bytes;
      if (e[j].time - e[k].time >= ms && j - k >= c) return total * 1000 / (e[j].time - e[k].time);
    }
    return 0;
  };
  // The window must reach entry 41, past the whole group: 44000 bytes in 4000 ms are 11000 bytes a
  // second, or 1100 for a frame of 100000 microseconds.
  const std::int64_t first = windowRate(0, 853, 41) * 100000 / 1000000;
  // Starting at 4000 ms, the first entry at least 853 ms later is number 50 at 4900: 12000 bytes
  // in 900 ms give 13333 a second and a pacing of 1333, which the third group then inherits.
  const std::int64_t second = windowRate(41, 853, 1) * 100000 / 1000000;
  const std::int64_t third = windowRate(42, 853, 59);  // no entry 59 on: no rate
  EXPECT_EQ(third, 0);
  EXPECT_EQ(chunks[0].pacing, first);
  EXPECT_EQ(chunks[1].pacing, second);
  EXPECT_EQ(chunks[2].pacing, second) << "no rate keeps the previous group's pacing";

  // and the reader gives back every byte of both streams
  int loaded = 0;
  RefPtr<IlvStream> r = new IlvStream("C:\\OUT.MVI", &loaded, false);
  ASSERT_EQ(loaded, 1);
  // The sound is read first, and asking for 5000 of its 3000 bytes takes the reader on past the
  // frame chunks. The frame data passed over that way must still be there for the read that
  // follows.
  EXPECT_EQ(ReadN(*r->subStream(1), 5000), sound_);
  EXPECT_EQ(ReadN(*r->subStream(0), 200000), frames_);
}

TEST_F(PlanTest, LargeGroupsPaddingSeeksAndPacingLimit) {
  {
    // 150000 bytes in one group: three chunks of one pacing
    RefPtr<MeteredStreamSet> set = new MeteredStreamSet();
    std::istream* f = set->open("C:\\F.LZH", 0);
    for (int i = 0; i < 3; ++i) {
      ReadN(*f, 50000);
      clock_.Advance(1000);
    }
    ASSERT_TRUE(set->writeInterleaved("C:\\BIG.MVI", 100000, 131072, 153600, ""));
    const std::vector<SeenChunk> chunks = Chunks(host("BIG.MVI"));
    // The third read finds the file used up, so the plan holds 100000 bytes: one full chunk of
    // 65536 and one of 34464.
    ASSERT_EQ(chunks.size(), 2u) << "100000 bytes: the file's end";
  }
  {
    put("G.LZH", Pattern(150000, 3));
    RefPtr<MeteredStreamSet> set = new MeteredStreamSet();
    std::istream* f = set->open("C:\\G.LZH", 0);
    std::istream* s = set->open("C:\\S.SND", 1);
    for (int i = 0; i < 3; ++i) {
      ReadN(*f, 50000);
      clock_.Advance(1000);
    }
    // This read falls at 3000 ms and ends the window that starts at the first frame read. Without
    // it the group of three reads would have no entry after it and so no rate. The window holds
    // 153000 bytes in 3000 ms, 51000 a second, which makes a pacing of 5100 for each of the
    // group's chunks.
    ReadN(*s, 3000);
    ASSERT_TRUE(set->writeInterleaved("C:\\BIG.MVI", 100000, 131072, 153600, ""));
    const std::vector<SeenChunk> chunks = Chunks(host("BIG.MVI"));
    ASSERT_EQ(chunks.size(), 4u);
    // A chunk's stored length is 16 bits and one less than the real one, so 65536 is the most it
    // can carry; 150000 splits into two of those and 18928.
    EXPECT_EQ(chunks[0].length, 65536u);
    EXPECT_EQ(chunks[1].length, 65536u);
    EXPECT_EQ(chunks[2].length, 18928u);
    EXPECT_EQ(chunks[3].stream, 1);
    // the window from the first read reaches the sound read, 3 entries on
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(chunks[static_cast<std::size_t>(i)].pacing, std::int64_t{153000} / 3 * 100000 / 1000000);
  }
  {
    // data ending 100 bytes past a sector: 1948 zero bytes follow
    RefPtr<MeteredStreamSet> set = new MeteredStreamSet();
    std::istream* f = set->open("C:\\F.LZH", 0);
    ReadN(*f, 2095);  // 48-byte header, 5-byte chunk header: 2148 bytes
    ASSERT_TRUE(set->writeInterleaved("C:\\PAD.MVI", 100000, 131072, 153600, ""));
    const std::string out = host("PAD.MVI");
    ASSERT_EQ(out.size(), 4096u);
    // Besides filling the sector, the zeros form the end header that tells the reader to stop.
    EXPECT_EQ(out.substr(2148), std::string(1948, '\0'));
  }
  {
    // a rate far above what a 16-bit pacing holds is written as 65535
    RefPtr<MeteredStreamSet> set = new MeteredStreamSet();
    std::istream* f = set->open("C:\\F.LZH", 0);
    std::istream* s = set->open("C:\\S.SND", 1);
    ReadN(*f, 60000);
    clock_.Advance(1000);
    // The group has two reads, so its window must go on to the sound read, which also falls at
    // 1000 ms.
    ReadN(*f, 40000);
    ReadN(*s, 3000);  // 103000 bytes a second, 206000 a frame of 2 s
    ASSERT_TRUE(set->writeInterleaved("C:\\FAST.MVI", 2000000, 131072, 153600, ""));
    EXPECT_EQ(Chunks(host("FAST.MVI"))[0].pacing, 65535);
  }
  {
    // a seek stops the writer, naming the stream's file; nothing is left
    RefPtr<MeteredStreamSet> set = new MeteredStreamSet();
    std::istream* f = set->open("C:\\F.LZH", 0);
    ReadN(*f, 5000);
    // Going back from 5000 to 100 is recorded as a seek, unlike the four-byte step back in the
    // looking-ahead test.
    f->seekg(100);
    ReadN(*f, 10);
    enginetest::ClearLog();
    EXPECT_FALSE(set->writeInterleaved("C:\\SEEK.MVI", 100000, 131072, 153600, ""));
    EXPECT_NE(enginetest::Log().find("Cannot yet handle seek (requested on C:\\F.LZH)."), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(DriveC() / "SEEK.MVI"));
    // The name with the tilde is checked as well, so that a half-written temporary does not pass
    // unnoticed.
    EXPECT_FALSE(std::filesystem::exists(DriveC() / "SEEK.MVI~"));
  }
}

// Every failure of the writer is logged with its text and leaves neither
// the file nor its temporary behind.
TEST_F(PlanTest, WriterFailuresAreLoggedAndLeaveNoFile) {
  const struct {
    const char* name;
    const char* output;
    const char* logged;
  } cases[] = {
      {"frame file gone", "C:\\OUT.MVI", "Error opening C:\\F.LZH for input."},
      {"frame file shorter", "C:\\OUT.MVI", "Error reading from C:\\F.LZH."},
      {"disc full", "C:\\OUT.MVI", "Error writing to C:\\OUT.MVI."},
      {"no such folder", "C:\\NODIR\\OUT.MVI", "Error opening C:\\NODIR\\OUT.MVI for output."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Restores the frame file in each round, because two of the cases remove or shorten it.
    put("F.LZH", frames_);
    RefPtr<MeteredStreamSet> set = new MeteredStreamSet();
    std::istream* f = set->open("C:\\F.LZH", 0);
    // The plan is recorded while the file is still whole; the damage comes afterwards, so the
    // failure occurs in the writer. Cut to 3000 bytes, the file can no longer supply the 5000 that
    // the plan asks for.
    ReadN(*f, 5000);
    const std::string name = c.name;
    std::error_code ec;
    if (name == "frame file gone") std::filesystem::remove(DriveC() / "F.LZH", ec);
    if (name == "frame file shorter") put("F.LZH", frames_.substr(0, 3000));
    ASSERT_FALSE(ec) << ec.message();
    // Taken after the damage, so a frame file removed on purpose is not missed later. The log is
    // left out of both lists because it may appear or change meanwhile.
    auto names = testkit::FolderNames(DriveC());
    names.erase("zul.log");
    enginetest::ClearLog();
    {
      std::optional<testkit::FileSizeLimit> full;
      // The description alone is 100000 bytes and cannot fit in 4096, so writing must fail. The
      // limit ends with this scope, before the log and the folder are examined.
      if (name == "disc full") full.emplace(4096);
      EXPECT_FALSE(set->writeInterleaved(c.output, 100000, 131072, 153600, std::string(100000, 'd')));
    }
    EXPECT_NE(enginetest::Log().find(c.logged), std::string::npos) << enginetest::Log();
    EXPECT_FALSE(std::filesystem::exists(DriveC() / "OUT.MVI"));
    auto after = testkit::FolderNames(DriveC());
    after.erase("zul.log");
    EXPECT_EQ(after, names);
  }
}

// The movie and its data-rate report are written beside their files under
// names of their own: a link waiting at a name beside the file is never
// followed, and a file marked read-only is kept.
TEST_F(PlanTest, WritersFollowNoLinkBesideTheFileAndKeepReadOnlyFiles) {
  // The planted links point to names that do not exist in this folder. A writer that followed one
  // would create its target here, and the last check of the test would find it.
  testkit::TempDir outside;
  put("F.LZH", frames_);
  for (const char* planted : {"OUT.MVI~", "M.MVD~", ".~OUT.MVI.XXXXXX"})
    std::filesystem::create_symlink(outside.Path() / planted, DriveC() / planted);
  put("LOCKED.MVI", "old movie");
  put("LOCKED.MVD", "old report");
  ::chmod((DriveC() / "LOCKED.MVI").c_str(), 0444);
  ::chmod((DriveC() / "LOCKED.MVD").c_str(), 0444);
  RefPtr<MeteredStreamSet> set = new MeteredStreamSet();
  std::istream* f = set->open("C:\\F.LZH", 0);
  ReadN(*f, 5000);
  ASSERT_TRUE(set->writeInterleaved("C:\\OUT.MVI", 100000, 131072, 153600, "desc"));
  ASSERT_TRUE(DataRateReport_write(*set, "C:\\M.MVD"));
  // symlink_status looks at the name itself; a plain status call would follow a link and could
  // report a regular file behind it.
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(DriveC() / "OUT.MVI")));
  EXPECT_EQ(host("OUT.MVI").substr(0, 4), "LzH3");
  EXPECT_EQ(host("M.MVD").substr(0, 9), "1 sec int");
  // On POSIX a rename can replace a read-only file, since it needs permission on the folder only.
  // A writer that finishes with a rename therefore has to respect the file's mode itself.
  EXPECT_FALSE(set->writeInterleaved("C:\\LOCKED.MVI", 100000, 131072, 153600, "desc"));
  EXPECT_FALSE(DataRateReport_write(*set, "C:\\LOCKED.MVD"));
  EXPECT_EQ(host("LOCKED.MVI"), "old movie");
  EXPECT_EQ(host("LOCKED.MVD"), "old report");
  EXPECT_EQ(testkit::FolderNames(outside.Path()), std::set<std::string>{});
}

TEST_F(PlanTest, LookingAheadAndSizeQueriesRecordNoSeek) {
  RefPtr<MeteredStreamSet> set = new MeteredStreamSet();
  std::istream* f = set->open("C:\\F.LZH", 0);
  EXPECT_EQ(ReadN(*f, 10), frames_.substr(0, 10));
  const auto here = f->tellg();
  // Jumping to the end and back is how callers ask for a stream's size; no data is read at the
  // end, so the plan must not show it.
  f->seekg(0, std::ios::end);
  EXPECT_EQ(static_cast<std::int64_t>(f->tellg()), 100000);
  f->seekg(here);
  EXPECT_EQ(ReadN(*f, 4), frames_.substr(10, 4));
  f->seekg(here);  // back within what was read: served again
  EXPECT_EQ(ReadN(*f, 6), frames_.substr(10, 6));
  for (const PlanEntry& e : set->entries()) EXPECT_FALSE(e.seek());
  std::uint64_t total = 0;
  for (const PlanEntry& e : set->entries()) total += e.bytes;
  // Ten and four bytes are new, and of the last six the first four were already read: 10 + 4 + 2 =
  // 16. Data served again is counted once.
  EXPECT_EQ(total, 16u);
}

TEST_F(PlanTest, RatesAndReport) {
  RefPtr<MeteredStreamSet> set = new MeteredStreamSet();
  std::istream* f = set->open("C:\\F.LZH", 0);
  std::istream* s = set->open("C:\\S.SND", 1);
  // an earlier run that does not count
  ReadN(*f, 999);
  clock_.Advance(7000);
  // Drops what was recorded so far and starts the times again at zero, while the two open streams
  // stay in use. The 999 bytes and the 7000 ms must not appear in the sums below.
  set->restart();
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> reads = {
      {0, 1000}, {300, 2000}, {700, 500}, {1200, 8000}, {1500, 100}, {2600, 3000}, {3100, 700}};
  std::uint32_t now = 0;
  for (std::size_t i = 0; i < reads.size(); ++i) {
    clock_.Advance(reads[i].first - now);
    now = reads[i].first;
    ReadN(i == 2 ? *s : *f, reads[i].second);
  }
  // the test's own rates, from the definition
  const auto window = [&](std::size_t k, std::uint32_t ms) -> std::int64_t {
    std::int64_t total = reads[k].second;
    for (std::size_t j = k + 1; j < reads.size(); ++j) {
      total += reads[j].second;
      if (reads[j].first - reads[k].first >= ms) return total * 1000 / (reads[j].first - reads[k].first);
    }
    return 0;
  };
  std::int64_t peak1 = 0;
  for (std::size_t k = 0; k < reads.size(); ++k) peak1 = std::max(peak1, window(k, 1000));
  // The first window is the peak: at 1200 ms it is the first to span a full second, with 11500
  // bytes, so 9583 a second. The next highest, from 300 ms, reaches 8833.
  EXPECT_EQ(peak1, (1000 + 2000 + 500 + 8000) * 1000 / 1200);
  std::int64_t sum = 0;
  for (const auto& r : reads) sum += r.second;
  EXPECT_EQ(set->averageRate(), sum * 1000 / 3100);
  // Also marks the entries whose window exceeds 9000, here the first one alone. It has to run
  // before the report is written, which shows the marks as " *".
  EXPECT_EQ(set->peakRate(1000, 9000), peak1);

  const std::string path = "C:\\M.MVD";
  ASSERT_TRUE(DataRateReport_write(*set, path.c_str()));
  std::string want;
  // The recording spans 3100 ms, so no window of four or five seconds closes and the report is
  // expected to give 0 for both.
  for (int i = 1; i <= 5; ++i) {
    std::int64_t p = 0;
    for (std::size_t k = 0; k < reads.size(); ++k)
      p = std::max(p, window(k, static_cast<std::uint32_t>(i) * 1000));
    want += std::to_string(i) + " sec interval peak rate is " + std::to_string(p) + " bytes/sec\n";
  }
  want += "Average data rate is " + std::to_string(sum * 1000 / 3100) + " bytes/sec\n\n";
  want += "0 C:\\F.LZH\n1 C:\\S.SND\n\n";
  for (std::size_t k = 0; k < reads.size(); ++k) {
    const bool marked = window(k, 1000) > 9000;
    want += std::string(k == 2 ? "1" : "0") + " 0 " + std::to_string(reads[k].second) + " " +
            std::to_string(reads[k].first) + (marked ? " *" : "") + "\n";
  }
  EXPECT_EQ(host("M.MVD"), want);
}

TEST_F(PlanTest, MovieRecordingWarnsAndWritesTheInterleavedFile) {
  RefPtr<MeteredStreamSet> set = new MeteredStreamSet();
  std::istream* f = set->open("C:\\F.LZH", 0);
  std::istream* s = set->open("C:\\S.SND", 1);
  ReadN(*s, 3000);
  // The sound and the first frame read share time 0 and the last read is at 900 ms. That averages
  // 103000 bytes over 900 ms, about 114444 a second: under the average limit of 200000, while the
  // 500 ms peak is above its limit of 50000.
  for (int i = 0; i < 10; ++i) {
    ReadN(*f, 10000);
    clock_.Advance(100);
  }
  MovieRecording r;
  r.frameDurationUs = 100000;
  r.intervalMs = 500;
  r.peakLimit = 50000;
  r.averageLimit = 200000;
  r.valueA = 9;
  r.dataRate = 120000;
  r.spotFrames = {-1};
  r.spotNames = {"S.SND"};
  r.frameFile = "F.LZH";
  enginetest::ClearLog();
  Movie_checkDataRates(*set, r);
  const std::int64_t peak = set->peakRateUnmarked(500);
  const std::string log = enginetest::Log();
  EXPECT_NE(log.find("Warning: peak data rate of movie is " + std::to_string(peak) +
                     " bytes/sec.\nMaximum allowed is 50000 within 500 millisecond intervals.\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("average data rate"), std::string::npos) << "the average stays below its limit";
  EXPECT_NE(DataRateReport_text(*set).find(" *\n"), std::string::npos) << "the check marked the peak entries";

  // The given name ends in MVL, but the file is written as M.mvi, the name opened below.
  ASSERT_TRUE(Movie_writeInterleaved(*set, "C:\\M.MVL", r));
  int loaded = 0;
  RefPtr<IlvStream> in = new IlvStream("C:\\M.mvi", &loaded, false);
  ASSERT_EQ(loaded, 1);
  IlvDescription d;
  ASSERT_TRUE(IlvDescription_parse(in->description(), in->descriptionLength(), 2, &d));
  EXPECT_EQ(d.frameDurationUs, 100000);
  EXPECT_EQ(d.valueA, 9u);
  EXPECT_EQ(d.intervalMs, 500u);
  EXPECT_EQ(d.dataRate, 120000u);
  EXPECT_EQ(d.spotFrames, std::vector<std::int32_t>{-1});
  EXPECT_EQ(d.spotNames, std::vector<std::string>{"S.SND"});
  EXPECT_EQ(d.frameName, "F.LZH");
  EXPECT_EQ(ReadN(*in->subStream(0), 200000), frames_);
  EXPECT_EQ(ReadN(*in->subStream(1), 5000), sound_);
}

TEST(MovieNames, ExtensionsAndFallback) {
  EXPECT_EQ(Movie_nameWithExtension("C:\\A\\M.MVL", "mvi"), "C:\\A\\M.mvi");
  // The dot in the folder name must not be taken for the start of an extension; the new one is
  // added after M.
  EXPECT_EQ(Movie_nameWithExtension("C:\\A.B\\M", "mvd"), "C:\\A.B\\M.mvd");
  EXPECT_EQ(Movie_listNameFor("C:\\M.MVI"), "C:\\M.MVL");
  // The new extension follows the case of the old one.
  EXPECT_EQ(Movie_listNameFor("m.mvi"), "m.mvl");
  EXPECT_TRUE(Movie_isInterleavedName("M.MVI"));
  EXPECT_TRUE(Movie_isInterleavedName("m.mvi"));
  EXPECT_FALSE(Movie_isInterleavedName("M.MVL"));
  EXPECT_FALSE(Movie_isInterleavedName(""));
}

// A file of one big sound chunk ahead of the frames it is read with.
std::string SoundAheadOfFrames() {
  // Puts 80000 bytes of sound before the first frame byte. Whoever reads the frames first makes
  // the ring either hold all that sound or give it up.
  testkit::LzH3Writer w;
  w.kinds = {0, 1};
  testkit::LzH3Description d;
  d.spots = {{0, "S"}};
  w.description = d.Write();
  for (int i = 0; i < 2; ++i) w.chunks.push_back({1, Pattern(40000, 10 + i), 0});
  w.chunks.push_back({0, Pattern(3000, 5), 0});
  return w.Write();
}

TEST_F(IlvTest, StreamRunningDryDropsWaitingDataOnlyInASmallRing) {
  const struct {
    const char* setting;
    bool drops;
  } cases[] = {{"70", true}, {"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    // The ring takes its size from the setting at set-up, so each case resets the state, sets the
    // value and sets the ring up again before a stream is opened.
    IlvStream_resetForTesting();
    Settings()["IlvStreamBufferSize"] = c.setting;
    IlvStream_setUpRing();
    int loaded = 0;
    RefPtr<IlvStream> s = new IlvStream(put("DRY.MVI", SoundAheadOfFrames()).c_str(), &loaded, false);
    ASSERT_EQ(loaded, 1);
    // Marks the frame stream as the one to keep, so it is the sound that gives way. The ring of
    // 69632 bytes cannot hold the 80000 bytes in front of the frames; the default of 131072 can.
    s->keep(0);
    EXPECT_EQ(ReadN(*s->subStream(0), 3000), Pattern(3000, 5));
    EXPECT_EQ(s->droppedData(), c.drops);
    EXPECT_EQ(s->takeRanDry(), c.drops ? 0 : -1);
    // Taking the stream number clears it, so a second call reports nothing.
    EXPECT_EQ(s->takeRanDry(), -1);
    if (c.drops) {
      // After the drop the sound has a gap, so its sub-stream is put in a failed state and
      // delivers nothing rather than bytes from the wrong place.
      EXPECT_TRUE(s->subStream(1)->bad());
      EXPECT_EQ(ReadN(*s->subStream(1), 10), "");
    } else {
      EXPECT_EQ(ReadN(*s->subStream(1), 80000), Pattern(40000, 10) + Pattern(40000, 11));
    }
  }
}

TEST_F(IlvTest, PacedReadsFollowTheCredit) {
  testkit::LzH3Writer w;
  w.kinds = {0};
  w.description = testkit::LzH3Description().Write();
  for (int i = 0; i < 40; ++i) w.chunks.push_back({0, Pattern(5000, i), 5000});
  int loaded = 0;
  RefPtr<IlvStream> s = new IlvStream(put("P.MVI", w.Write()).c_str(), &loaded, false);
  ASSERT_EQ(loaded, 1);
  EXPECT_EQ(s->pacing(), 5000u) << "from the first chunk header";
  // the test's model of the credit
  std::int64_t credit = 0;
  // Each read is what the pacing lacks, rounded up to whole sectors, and the surplus is carried as
  // credit. The first call reads 6144 and keeps 1144; the second needs 3856, reads 4096 and keeps
  // 240; the third reads 6144 again. Nothing drains the ring meanwhile, so once less than 40960
  // bytes are free the expected read is 0.
  for (int call = 0; call < 30; ++call) {
    SCOPED_TRACE(call);
    std::int64_t want = 0;
    if (credit >= 5000) {
      credit -= 5000;
    } else if (s->freeSpace() >= 40960) {
      const std::int64_t r = (5000 + 2047 - credit) / 2048 * 2048;
      want = std::min<std::int64_t>(r, s->freeSpace() / 2048 * 2048);
      credit += r - 5000;
    }
    EXPECT_EQ(s->readAhead(false), want);
  }
  // Reading ahead must not disturb the data: the chunks come out whole and in order, both those
  // already in the ring and those still to be fetched.
  for (int i = 0; i < 40; ++i) ASSERT_EQ(ReadN(*s->subStream(0), 5000), Pattern(5000, i)) << i;
}

TEST_F(IlvTest, FramesDecodeThroughASubStream) {
  const int w = 16, h = 8;
  std::vector<std::vector<std::uint8_t>> pictures;
  for (int f = 0; f < 4; ++f) {
    // Pixels come in runs of four equal values, and each picture is shifted by 3 modulo 7, so
    // every pixel differs from the picture before and a skipped or repeated frame shows.
    std::vector<std::uint8_t> p(static_cast<std::size_t>(w * h));
    for (std::size_t i = 0; i < p.size(); ++i)
      p[i] = static_cast<std::uint8_t>((i / 4 + static_cast<std::size_t>(f) * 3) % 7);
    pictures.push_back(p);
  }
  const std::string movie = testkit::LzH2EncodeFrames(pictures, w, h, 2, true);
  testkit::LzH3Writer file;
  file.kinds = {0, 1};
  testkit::LzH3Description d;
  d.spots = {{0, "S"}};
  file.description = d.Write();
  // Pieces of 50 bytes, each followed by data of the other stream, make the decoder's reads cross
  // chunk boundaries; any noise byte that slipped in would spoil the picture.
  for (std::size_t at = 0; at < movie.size(); at += 50) {
    file.chunks.push_back({0, movie.substr(at, 50), 0});
    file.chunks.push_back({1, "noise", 0});
  }
  int loaded = 0;
  RefPtr<IlvStream> s = new IlvStream(put("V.MVI", file.Write()).c_str(), &loaded, false);
  ASSERT_EQ(loaded, 1);
  // The stream is declared before this frame source and so is destroyed after it, which keeps the
  // sub-stream valid for as long as the source uses it.
  RefPtr<FrameSource> viaRing = new FrameSource(s->subStream(0));
  RefPtr<FrameSource> direct = new FrameSource(put("V.LZH", movie).c_str());
  ASSERT_EQ(viaRing->status(), 0);
  ASSERT_EQ(direct->status(), 0);
  RefPtr<Pict> a = new Pict(w, h), b = new Pict(w, h);
  for (int f = 0; f < 4; ++f) {
    SCOPED_TRACE(f);
    ASSERT_EQ(viaRing->nextFrame(a.get(), {0, 0}, 0, nullptr), 0);
    ASSERT_EQ(direct->nextFrame(b.get(), {0, 0}, 0, nullptr), 0);
    // Compares w pixels of each row through its own row pointer, so the test does not depend on
    // how rows are laid out or padded in memory.
    for (int y = 0; y < h; ++y) ASSERT_TRUE(std::equal(a->row(y), a->row(y) + w, b->row(y)));
  }
}

}  // namespace
