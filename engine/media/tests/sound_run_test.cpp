// Sounds, players, segments and mixers made and run by compiled programs.
#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "engine/foundation/errors.h"
#include "engine/foundation/mempool.h"
#include "engine/foundation/system.h"
#include "engine/media/sound.h"
#include "engine/media/soundplayer.h"
#include "engine/media/waveout.h"
#include "engine/runtime/datablock.h"
#include "engine/runtime/datareaders.h"
#include "engine/runtime/lists.h"
#include "engine/runtime/registration.h"
#include "engine/runtime/startup.h"
#include "engine/runtime/tests/test_values.h"
#include "engine/runtime/tests/values_support.h"
#include "platform/clock.h"
#include "testkit/fake_wave_out.h"
#include "testkit/file_limits.h"
#include "testkit/sound_files.h"

namespace enginetest {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Pushes the top entry once more.
std::uint8_t Dup(ExecutionContext*) { return ValueStack_PushEntry(ValueStack_At(0)); }

// Records what the top value says of itself.
std::uint8_t Describe(ExecutionContext*) {
  // Looks at the top entry without popping it. An empty stack or an entry without a value still
  // records one line, the empty string, so the number of entries in Seen() matches the number of
  // Test_Describe calls.
  Entry* e = ValueStack_At(0);
  std::ostringstream out;
  if (e && e->value()) e->value()->describe(out, 0);
  Seen().push_back(out.str());
  return 0;
}

// The rows scripts need beyond the sound group. The three Test_ names must match the ones SetUp
// hands to Natives_add, and they are the names the tests give to Cmd.
constexpr RegRow kTestRows[] = {
    {RegKind::kType, "list element", 1, RegReader::kAnswersNull},
    {RegKind::kNative, "Lists_Element", 1},
    {RegKind::kNative, "Lists_ElementAfter", 1},
    {RegKind::kNative, "Lists_Make", 1},
    {RegKind::kNative, "Things_ClearState", 1},
    {RegKind::kNative, "Test_Keep", 1},
    {RegKind::kNative, "Test_Dup", 1},
    {RegKind::kNative, "Test_Describe", 1},
};

// Handed to the ValuesRunTest constructor. The name "sound" is also the group the tests give to
// EngineId when they look up ids such as "compressing" or "wrapping".
const RegGroup kMoreGroups[] = {
    {"sound", Registration_Sound()},
    {"sound test", kTestRows},
};

// Maps a type's name to its parent's name. A type added to the test rows, like "list element", has
// its parent given here too.
const std::map<std::string, std::string> kSoundParents = {
    {"Sound", "ThingValue"},   {"SoundSegment", "ThingValue"}, {"SoundPlayer", "Player"},
    {"SoundMixer", "Player"},  {"Tune", "ThingValue"},         {"TunePlayer", "Player"},
    {"list element", "Thing"},
};

// Used to turn milliseconds into frames wherever an expected length is worked out, always rounding
// down: 371 ms is 371 * 22050 / 1000 = 8180 frames.
constexpr int kRate = 22050;

// 16-bit mono samples at 22050 Hz of `ms` milliseconds from a pattern.
std::vector<std::int16_t> Samples(int ms, int base, int step, int period) {
  // The product is taken in 64 bits, as ms * kRate passes the 32-bit range from about 97 seconds
  // on. The length rounds down, so 500 ms gives 11025 samples.
  std::vector<std::int16_t> s(std::size_t(std::int64_t(ms) * kRate / 1000));
  // A saw tooth: the value climbs by `step` and falls back to `base` after `period` samples. The
  // period must not be 0, and base + (period - 1) * step must fit 16 bits. Samples(1000, -10000,
  // 100, 200) runs from -10000 to 9900. A step of 0 gives a constant, which lets a test tell
  // sounds apart by value.
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = std::int16_t(base + int(i % std::size_t(period)) * step);
  return s;
}

// Wraps samples as a 16-bit mono PCM file. The rate code has to go with kRate, since the tests
// work out frame counts from kRate and compare them with what the mixer wrote.
std::string MonoFile(const std::vector<std::int16_t>& samples) {
  testkit::SoundFileSpec spec;
  spec.bits = 16;
  spec.channels = 1;
  spec.rate_code = 2;
  return testkit::PcmSoundFile(spec, samples);
}

// All the frames of a sound file, or the reader's failure as one sample of
// that value in `result`.
std::vector<std::int16_t> ReadAll(const std::string& path, int* result, SndHeader* header = nullptr) {
  // Reaching the end of the data leaves *result at kSndOk. When opening fails, `header` is left
  // untouched; when a later read fails, the samples read so far are still returned.
  SndFileRead reader;
  std::vector<std::int16_t> out;
  *result = reader.open(path.c_str());
  if (*result != kSndOk) return out;
  if (header) *header = reader.header();
  std::vector<std::uint8_t> buffer(65536);
  for (;;) {
    // `n` goes in as the room in the buffer and comes back as the bytes read, so it has to be set
    // again before the next read.
    std::uint32_t n = std::uint32_t(buffer.size());
    const int r = reader.read(buffer.data(), n);
    if (r == kSndEndOfData) break;
    if (r != kSndOk) {
      *result = r;
      break;
    }
    const std::size_t at = out.size();
    // `n` counts bytes and `out` counts samples. The copy is n / 2 * 2 bytes, so an odd last byte
    // is dropped and never written past the resized vector.
    out.resize(at + n / 2);
    std::memcpy(out.data() + at, buffer.data(), n / 2 * 2);
  }
  reader.close();
  return out;
}

// Fixture for sound programs. Tests that loop over cases call TearDown and then SetUp at the end
// of a round, so the next round gets a fresh program and an empty Kept(), and the framework's own
// final TearDown still has a set-up fixture to undo.
class SoundRunTest : public ValuesRunTest {
 protected:
  SoundRunTest() : ValuesRunTest(kMoreGroups, kSoundParents) {}
  void SetUp() override {
    // The base is set up first and the natives are added on top of it, before a test loads its
    // program and binds the tables.
    ValuesRunTest::SetUp();
    Media_registerNatives();
    Natives_add("Test_Keep", &KeepTop);
    Natives_add("Test_Dup", &Dup);
    Natives_add("Test_Describe", &Describe);
  }
  void TearDown() override {
    // Runs in the reverse order of SetUp: the scheduler's players and the kept values are let go
    // while the base fixture is still up, because values must be gone before their pool is thrown
    // away.
    SoundScheduler_resetForTesting();
    ResetTestValues();
    ValuesRunTest::TearDown();
  }

  // Code that pushes a new sound of the file.
  testkit::Script& sound(testkit::Script& s, const std::string& file) {
    // The file need not exist when the sound is made: mix() makes one for OUT.SND before anything
    // has been written there.
    return s.Cmd("Sound_newFromPath").Str("C:\\GAME\\" + file);
  }
  // Code that pushes a list of segments (sound file, offset, duration,
  // start time, volume or -1 for none).
  struct Seg {
    std::string file;
    int offset, duration, start, volume;
  };
  // For each segment the sound, offset, duration, start and perhaps volume are pushed, then turned
  // into a segment by the constructor. The first segment opens the list with Lists_Element, later
  // ones are chained with Lists_ElementAfter, and Lists_Make closes it. `segs` must hold at least
  // one segment, or Lists_Make is emitted with no element before it.
  testkit::Script& segments(testkit::Script& s, const std::vector<Seg>& segs) {
    for (std::size_t k = 0; k < segs.size(); ++k) {
      const Seg& g = segs[k];
      sound(s, g.file);
      s.Cmd("Number_Literal32").Int32(g.offset).Cmd("Number_Literal32").Int32(g.duration);
      s.Cmd("Number_Literal32").Int32(g.start);
      // A volume of 0 is a real volume and takes the longer constructor; a negative one means the
      // segment has none.
      if (g.volume >= 0)
        s.Cmd("Number_Literal32").Int32(g.volume).Cmd("SoundSegment_newAtWithVolume").Id(0);
      else
        s.Cmd("SoundSegment_newAt").Id(0);
      s.Cmd(k == 0 ? "Lists_Element" : "Lists_ElementAfter").Id(0);
    }
    return s.Cmd("Lists_Make");
  }
  // Mixes the segments into C:\GAME\OUT.SND (PCM unless `compress`) and
  // runs the program to its end; answers the error that ended it ("" when
  // none). The mixer is kept.
  std::string mix(const std::vector<Seg>& segs, bool compress) {
    // The segment list is pushed before the target sound, the order SoundMixer_newNamed takes them
    // in. Test_Keep comes before the start, so the mixer can be inspected after the program has
    // ended.
    testkit::Script s(program_);
    segments(s, segs);
    sound(s, "OUT.SND");
    s.Cmd("SoundMixer_newNamed").Id(0).Cmd("Test_Keep");
    // A new mixer compresses unless told otherwise, so PCM output needs the state cleared.
    // Test_Dup pushes the mixer again first, because clearing the state uses up one entry and
    // Players_StartAndWait still needs one.
    if (!compress) s.Cmd("Test_Dup").Cmd("Things_ClearState").Id(program_.EngineId("sound", "compressing"));
    s.Cmd("Players_StartAndWait");
    return runToError(s);
  }
  // Writes the program and its main code, binds the tables.
  void load(const testkit::Script& code) { loadProgram(program_, groups_, code); }
  // Answers the first mixer among the kept values, or null when there is none. The pointer is
  // borrowed from Kept() and must not be used after TearDown.
  SoundMixer* keptMixer() {
    for (Thing* t : Kept())
      if (auto* m = dynamic_cast<SoundMixer*>(t)) return m;
    return nullptr;
  }
};

TEST_F(SoundRunTest, MixerCutsBlocksAtSegmentEdgesAndWritesTheSaturatedSum) {
  // Chosen so that the sum overflows: `a` peaks at 9900 and `b` at 25000, together 34900, which
  // has to be clamped to 32767.
  const auto a = Samples(1000, -10000, 100, 200);
  const auto b = Samples(1000, 25000, -10, 50);
  put("GAME/A.SND", MonoFile(a));
  put("GAME/B.SND", MonoFile(b));
  ASSERT_EQ(mix({{"A.SND", 0, 1000, 0, -1}, {"B.SND", 0, 1000, 500, -1}}, false), "");
  SoundMixer* mixer = keptMixer();
  ASSERT_NE(mixer, nullptr);
  // A block lasts at most 371 ms and also ends at a segment's start or end. From 371 the limit
  // would be 742, but B starts at 500; from 871 it would be 1242, but A ends at 1000. The last
  // block runs from 1371 to the end of B at 1500.
  EXPECT_THAT(mixer->blockTimes(), ElementsAre(0, 371, 500, 871, 1000, 1371));
  // A mixer that got through its work ends in pass 2; one stopped by a read or write error stays
  // below that, as the error tests check.
  EXPECT_EQ(mixer->pass(), 2);

  // each block reads its stretch afresh from the segment's time
  std::vector<std::int16_t> expected;
  const std::vector<std::int64_t> cuts = {0, 371, 500, 871, 1000, 1371, 1500};
  for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
    const std::int64_t t0 = cuts[k];
    // Each block's frame count is rounded down by itself, so the total can fall short of the time
    // line: three blocks of 371 ms and three of 129 ms give 3 * 8180 + 3 * 2844 = 33072 frames,
    // where 1500 ms in one piece would give 33075.
    const std::int64_t frames = (cuts[k + 1] - t0) * kRate / 1000;
    for (std::int64_t i = 0; i < frames; ++i) {
      std::int32_t sum = 0;
      // The position in the source comes from the block's start time, not from the frames already
      // written. The block at 371 ends after frame 11023, yet the one at 500 begins at frame
      // 11025, so one source frame is left out. A running index would not match the mixer.
      if (t0 < 1000) sum += a[std::size_t(t0 * kRate / 1000 + i)];
      if (t0 >= 500) sum += b[std::size_t((t0 - 500) * kRate / 1000 + i)];
      expected.push_back(std::int16_t(std::clamp(sum, -32768, 32767)));
    }
  }
  int result = -1;
  SndHeader header;
  const auto got = ReadAll("C:\\GAME\\OUT.SND", &result, &header);
  ASSERT_EQ(result, kSndOk);
  EXPECT_EQ(header.type, kSndPcm);
  EXPECT_EQ(header.rateCode, 2);
  EXPECT_EQ(header.totalFrames, expected.size());
  ASSERT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
  // Makes sure the sum really reached the upper limit, so that the comparison above covers
  // clamping and not just plain addition.
  EXPECT_NE(std::find(got.begin(), got.end(), 32767), got.end());
}

TEST_F(SoundRunTest, CompressedMixGathersThenWritesTheSameLength) {
  const auto a = Samples(600, -3000, 30, 200);
  put("GAME/A.SND", MonoFile(a));
  // Compression loses detail, so this test checks the type, block times and length but not the
  // sample values. The first segment covers 0 to 400 ms and the second 200 to 500 ms.
  ASSERT_EQ(mix({{"A.SND", 100, 400, 0, -1}, {"A.SND", 0, 300, 200, 50}}, true), "");
  int result = -1;
  SndHeader header;
  const auto got = ReadAll("C:\\GAME\\OUT.SND", &result, &header);
  ASSERT_EQ(result, kSndOk);
  EXPECT_EQ(header.type, kSndAdpcm);
  EXPECT_EQ(got.size(), header.totalFrames);
  // blocks cut where the second segment starts and the first ends
  ASSERT_NE(keptMixer(), nullptr);
  EXPECT_THAT(keptMixer()->blockTimes(), ElementsAre(0, 200, 400));
  // Blocks of 200, 200 and 100 ms: 4410 + 4410 + 2205 = 11025 frames.
  EXPECT_EQ(got.size(), std::size_t(4410 + 4410 + 2205));
}

// The reader gives 8-bit samples widened to 16 bits: such a sound mixes
// with 16-bit ones.
TEST_F(SoundRunTest, EightBitSourcesAreWidenedAndMixed) {
  const auto a = Samples(500, -20000, 173, 300);
  const auto b = Samples(500, 9000, -7, 100);
  testkit::SoundFileSpec eight;
  eight.bits = 8;
  eight.rate_code = 2;
  put("GAME/A8.SND", testkit::PcmSoundFile(eight, a));
  put("GAME/B.SND", MonoFile(b));
  ASSERT_EQ(mix({{"A8.SND", 0, 500, 0, -1}, {"B.SND", 0, 500, 0, -1}}, false), "");
  ASSERT_NE(keptMixer(), nullptr);
  EXPECT_THAT(keptMixer()->blockTimes(), ElementsAre(0, 371));
  std::vector<std::int16_t> expected;
  // Both segments cover 0 to 500 ms, so the one cut comes from the 371 ms limit. As in the mixer,
  // each block's frames are counted from its own rounded start, 371 ms being frame 8180.
  for (const auto& [t0, t1] : {std::pair<std::int64_t, std::int64_t>{0, 371}, {371, 500}}) {
    const std::int64_t from = t0 * kRate / 1000;
    for (std::int64_t i = 0; i < (t1 - t0) * kRate / 1000; ++i) {
      const auto k = std::size_t(from + i);
      // the file keeps each sample's top byte (plus 128)
      const int widened = (a[k] >> 8) * 256;
      expected.push_back(std::int16_t(std::clamp(widened + b[k], -32768, 32767)));
    }
  }
  int result = -1;
  const auto got = ReadAll("C:\\GAME\\OUT.SND", &result);
  ASSERT_EQ(result, kSndOk);
  ASSERT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
}

// A time line of no length makes an empty sound, compressed or not.
TEST_F(SoundRunTest, AMixOfNoLengthWritesAnEmptySound) {
  // Both lists end at 0 ms. In the second, -500 + 200 is -300 and -300 + 300 is 0, so nothing lies
  // after the start of the time line, though the segments do have durations and their start times
  // ascend.
  struct Case {
    const char* what;
    std::vector<Seg> segs;
  } const cases[] = {
      {"segments of no duration", {{"A.SND", 0, 0, 0, -1}, {"A.SND", 100, 0, 0, -1}}},
      {"segments ending before the start", {{"A.SND", 0, 200, -500, -1}, {"A.SND", 0, 300, -300, -1}}},
  };
  for (const Case& c : cases) {
    for (const bool compress : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (compress ? ", compressed" : ""));
      put("GAME/A.SND", MonoFile(Samples(500, 100, 1, 50)));
      ASSERT_EQ(mix(c.segs, compress), "");
      ASSERT_NE(keptMixer(), nullptr);
      EXPECT_EQ(keptMixer()->pass(), 2);
      EXPECT_TRUE(keptMixer()->has(Player::kStopped));
      int result = -1;
      SndHeader header;
      EXPECT_TRUE(ReadAll("C:\\GAME\\OUT.SND", &result, &header).empty());
      EXPECT_EQ(result, kSndOk);
      EXPECT_EQ(header.totalFrames, 0u);
      // The next round needs a fresh program and a new OUT.SND, and the SetUp after the last round
      // is what the framework's TearDown undoes.
      TearDown();
      SetUp();
    }
  }
}

TEST_F(SoundRunTest, MixerRefusesWhatItCannotMix) {
  testkit::SoundFileSpec stereo;
  stereo.channels = 2;
  stereo.rate_code = 2;
  testkit::SoundFileSpec slow;
  slow.rate_code = 1;
  slow.bits = 16;
  const std::vector<std::int16_t> some(2000, 100);
  // `error` is a part of the expected text, since a message may go on with details such as the
  // file name. All four cases fail as script errors, so mix() returns the text; errors met later,
  // while mixing, go to the log instead.
  struct Case {
    std::vector<Seg> segs;
    std::string error;
  } const cases[] = {
      {{{"ST.SND", 0, 50, 0, -1}}, "Mixing of stereo sounds is not implemented yet"},
      {{{"A.SND", 0, 50, 0, -1}, {"SLOW.SND", 0, 50, 10, -1}},
       "Can only mix sound files with same sampling rate"},
      {{{"A.SND", 0, 50, 100, -1}, {"A.SND", 0, 50, 10, -1}},
       "Segment list must be in ascending order of startTimes"},
      {{{"MISSING.SND", 0, 50, 0, -1}}, "Error opening Sound file -- File: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    put("GAME/A.SND", MonoFile(some));
    put("GAME/ST.SND", testkit::PcmSoundFile(stereo, some));
    put("GAME/SLOW.SND", testkit::PcmSoundFile(slow, some));
    EXPECT_THAT(mix(c.segs, false), HasSubstr(c.error));
    TearDown();
    SetUp();
  }
}

TEST_F(SoundRunTest, MixerTargetThatCannotBeMadeIsAStartError) {
  put("GAME/A.SND", MonoFile(std::vector<std::int16_t>(2000, 1)));
  testkit::Script s(program_);
  segments(s, {{"A.SND", 0, 50, 0, -1}});
  s.Cmd("Sound_newFromPath").Str("C:\\NO\\SUCH\\DIR\\OUT.SND").Cmd("SoundMixer_mixAndWait");
  EXPECT_THAT(runToError(s), HasSubstr("Couldn't open target file for sound mixing"));
}

TEST_F(SoundRunTest, MixerReadErrorStopsTheMixerWithItsText) {
  // The values below are made in C++ and not by a script, so an empty program is loaded just to
  // bind the tables.
  load(testkit::Script(program_));
  // a compressed source: its blocks are read while the mix runs
  const auto a = Samples(1000, -2000, 20, 200);
  {
    SndFileWrite w(kSndAdpcm);
    w.setRateCode(2);
    w.setBits(16);
    w.setChannels(1);
    ASSERT_EQ(w.open("C:\\GAME\\A.SND"), 0);
    // The block size is in bytes and the loops count 16-bit samples, hence the division here and
    // the n * 2 in the calls. The last block may be shorter.
    const std::uint32_t block = w.header().blockSize / 2;
    // The compressing writer wants the whole sound twice: first each block is gathered, then the
    // same blocks are written in the same order.
    for (int pass = 0; pass < 2; ++pass)
      for (std::size_t at = 0; at < a.size(); at += block) {
        const auto n = std::uint32_t(std::min<std::size_t>(block, a.size() - at));
        if (pass == 0)
          w.gatherBlock(a.data() + at, n * 2);
        else
          ASSERT_EQ(w.writeBlock(a.data() + at, n * 2), kSndOk);
      }
    ASSERT_EQ(w.close(), kSndOk);
  }
  RefPtr<Sound> sound(new Sound("C:\\GAME\\A.SND"));
  RefPtr<SoundSegment> segment(new SoundSegment(sound.get(), 0, 1000, 0, SoundSegment::kNoVolume));
  RefPtr<Thing> list(new ListValue());
  RefPtr<Entry> e(new Entry(segment.get()));
  list->appendEntry(e.get());
  RefPtr<SoundMixer> mixer(new SoundMixer());
  ASSERT_TRUE(mixer->setSegments(list.get()));
  mixer->setTarget("C:\\GAME\\OUT.SND");
  // Compressing is switched off and 0 comes back as the new state. The mixer is then driven by
  // hand through play(), so the test can step in between two blocks.
  ASSERT_EQ(mixer->stateValueMode(0, program_.EngineId("sound", "compressing")), 0);
  mixer->start();
  ASSERT_EQ(Engine_currentMessage, nullptr) << Engine_currentMessage;
  EXPECT_EQ(mixer->progress(), 0);
  EXPECT_EQ(mixer->play(), Player::kWaiting);
  // 1000 ms in blocks of at most 371 ms gives three, starting at 0, 371 and 742. One play() has
  // dealt with one of them, which shows as 33 percent.
  EXPECT_EQ(mixer->progress(), 33);
  // the source loses its later blocks while the mixer reads it
  std::filesystem::resize_file(DriveC() / "GAME/A.SND", 400);
  int answer = Player::kWaiting;
  // Capped at ten calls, so a mixer that keeps answering kWaiting fails the test instead of
  // hanging it.
  for (int k = 0; k < 10 && answer == Player::kWaiting; ++k) answer = mixer->play();
  EXPECT_EQ(answer, Player::kFinished);
  EXPECT_TRUE(mixer->has(Player::kStopped));
  EXPECT_LT(mixer->pass(), 2);
  EXPECT_THAT(Log(), HasSubstr("SoundMixer: Error reading input file -- File: C:\\GAME\\A.SND"));
}

using testkit::FileSizeLimit;

TEST_F(SoundRunTest, MixerWriteErrorStopsTheMixerWithItsText) {
  put("GAME/A.SND", MonoFile(Samples(1000, -2000, 20, 200)));
  put("GAME/OUT.SND", "the sound from before");
  {
    // the target takes its first blocks (44 KB in all), then no more
    const FileSizeLimit limit(24000);
    // The script itself ends without an error: a failure in mid-mix stops the mixer and is
    // reported in the log.
    ASSERT_EQ(mix({{"A.SND", 0, 1000, 0, -1}}, false), "");
  }
  ASSERT_NE(keptMixer(), nullptr);
  EXPECT_TRUE(keptMixer()->has(Player::kStopped));
  EXPECT_LT(keptMixer()->pass(), 2);
  EXPECT_THAT(Log(), HasSubstr("SoundMixer: Error writing to output file -- File: C:\\GAME\\OUT.SND"));
  // the target keeps what it held
  EXPECT_EQ(enginetest::ReadFile(enginetest::DriveC() / "GAME" / "OUT.SND"), "the sound from before");
}

// The target is replaced when the mix is whole, so a mix into one of its
// own sources reads that source as it was.
TEST_F(SoundRunTest, AMixIntoItsOwnSourceReadsTheSourceWhole) {
  const std::string source = MonoFile(Samples(1000, -2000, 20, 200));
  put("GAME/A.SND", source);
  ASSERT_EQ(mix({{"A.SND", 0, 1000, 0, -1}}, false), "");
  // The reference result, mixed from the same samples but with source and target in different
  // files. The size check after it makes sure that two nearly empty files are not being compared.
  const std::string fromAnother = enginetest::ReadFile(enginetest::DriveC() / "GAME" / "OUT.SND");
  ASSERT_GT(fromAnother.size(), 2000u);
  TearDown();
  SetUp();
  put("GAME/OUT.SND", source);
  ASSERT_EQ(mix({{"OUT.SND", 0, 1000, 0, -1}}, false), "");
  EXPECT_EQ(enginetest::ReadFile(enginetest::DriveC() / "GAME" / "OUT.SND"), fromAnother);
}

TEST_F(SoundRunTest, ChannelCountIsCheckedButNotKept) {
  // The number is checked against the range 0 to 4 and then dropped: after asking for 0 the count
  // still reads 4.
  struct Case {
    int n;
    std::string error;
  } const cases[] = {
      {0, ""},
      {4, ""},
      {5, "Too many sound channels requested (max:4):"},
      {-1, "Invalid number of sound channels requested:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    const std::string text =
        runToError(std::to_string(c.n) + " Sound_setChannelCount Sound_channelCount show");
    if (c.error.empty()) {
      EXPECT_EQ(text, "");
      EXPECT_THAT(Seen(), ElementsAre("NumberValue I 4"));
    } else {
      EXPECT_THAT(text, HasSubstr(c.error));
    }
    TearDown();
    SetUp();
  }
}

TEST_F(SoundRunTest, PausingOrResumingASoundPlayerIsAScriptErrorNamingTheFile) {
  for (const char* verb : {"Players_Pause", "Players_Resume"}) {
    SCOPED_TRACE(verb);
    put("GAME/A.SND", MonoFile(std::vector<std::int16_t>(2000, 1)));
    testkit::Script s(program_);
    sound(s, "A.SND").Cmd("SoundPlayer_new").Cmd(verb);
    const std::string text = runToError(s);
    EXPECT_THAT(text,
                HasSubstr(std::string("Error: soundPlayer's cannot be ") +
                          (std::strcmp(verb, "Players_Pause") == 0 ? "paused" : "resumed") + " -- File: "));
    EXPECT_THAT(text, HasSubstr("A.SND"));
    TearDown();
    SetUp();
  }
}

TEST_F(SoundRunTest, SegmentsKeepTheirByteForms) {
  load(testkit::Script(program_));
  RefPtr<Sound> sound(new Sound("C:\\GAME\\A.SND"));
  // The four numbers all differ, so swapped fields would show up in the checks below. 60000 is
  // also too large for a signed 16-bit field.
  RefPtr<SoundSegment> segment(new SoundSegment(sound.get(), 250, 1500, 60000, 40));
  // stored and read back: the same fields and file
  std::vector<std::uint8_t> bytes;
  ASSERT_TRUE(DataWriters_byteFormOf(segment.get(), &bytes));
  ASSERT_GE(bytes.size(), 16u);
  RefPtr<DataBlock> block(DataBlock::fromBytes(bytes));
  RefPtr<RefObject> back(SoundSegment_readData(block.get()));
  auto* again = dynamic_cast<SoundSegment*>(back.get());
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->offsetMs(), 250);
  EXPECT_EQ(again->durationMs(), 1500);
  EXPECT_EQ(again->startMs(), 60000);
  EXPECT_EQ(again->volume(), 40);
  ASSERT_NE(again->sound(), nullptr);
  EXPECT_THAT(again->sound()->fileName(), HasSubstr("A.SND"));
  EXPECT_TRUE(DataWriters_byteFormOf(sound.get(), &bytes));
  // two sounds are never the same value, equal segments are
  RefPtr<Thing> copy(segment->copy());
  EXPECT_TRUE(segment->sameValue(copy.get()));
  RefPtr<Thing> soundCopy(sound->copy());
  // A copy of a sound names the same file and still counts as a different value, while the copied
  // segment above equals its original.
  EXPECT_FALSE(sound->sameValue(soundCopy.get()));
}

// Players over the wave-out engine with a fake device: what they give
// their sound to play.
class SoundPlayerRunTest : public SoundRunTest {
 protected:
  // The fake device must exist before the wave-out engine is reset, so that the engine finds it.
  // TearDown resets the engine again while the fake is still alive and frees the fake last.
  void SetUp() override {
    SoundRunTest::SetUp();
    fake_ = std::make_unique<testkit::FakeWaveOut>();
    fake_->AddDevice("Speakers");
    // high memory: sounds start at once instead of waiting for the frames
    System_setUsableMemory(std::int64_t{64} << 20);
    WaveOut_resetForTesting();
  }
  void TearDown() override {
    WaveOut_resetForTesting();
    SoundRunTest::TearDown();
    fake_.reset();
  }
  // A bound program and a player of a one-second sound.
  RefPtr<SoundPlayer> player(std::int32_t offset, std::int32_t duration, bool looping, bool wrapping) {
    put("GAME/A.SND", MonoFile(Samples(1000, 0, 3, 100)));
    load(testkit::Script(program_));
    RefPtr<Sound> sound(new Sound("C:\\GAME\\A.SND"));
    RefPtr<SoundPlayer> p(new SoundPlayer(sound.get()));
    p->setWindow(offset, duration);
    p->stateValueMode(looping ? 1 : 0, kSoundLoopingId);
    p->stateValueMode(wrapping ? 1 : 0, program_.EngineId("sound", "wrapping"));
    return p;
  }
  std::unique_ptr<testkit::FakeWaveOut> fake_;
};

TEST_F(SoundPlayerRunTest, WrappedAndLoopingPlayersGiveTheirSoundItsStretches) {
  using Spans = std::vector<std::tuple<std::int32_t, std::int32_t, bool>>;
  // With a 1000 ms sound, a window of 3500 ms from 500 plays 500 ms up to the sound's end and
  // leaves 3000 ms. These follow as stretches from 0 with 3000, 2000 and 1000 ms still to go. When
  // looping too, a single stretch of the whole sound is enough, as the sound repeats it.
  struct Case {
    const char* name;
    std::int32_t offset, duration;
    bool looping, wrapping;
    Spans spans;  // the reader's list once the window's first stretch was read
    bool soundLoops;
  } const cases[] = {
      {"plain window", 200, 300, false, false, {}, false},
      {"looping window", 200, 300, true, false, {}, true},
      {"wrapped", 500, 3500, false, true, {{0, 3000, false}, {0, 2000, false}, {0, 1000, false}}, false},
      {"wrapped and looping", 500, 3500, true, true, {{0, 1000, false}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RefPtr<SoundPlayer> p = player(c.offset, c.duration, c.looping, c.wrapping);
    // Starting already reads the window's own stretch, which leaves the list at once. That is why
    // a plain window shows no stretches at all.
    p->start();
    EXPECT_EQ(Engine_currentMessage, nullptr) << Engine_currentMessage;
    EXPECT_TRUE(p->has(Player::kInPlayList));
    ActiveSound* active = p->sound()->existingActiveSound();
    if (!active) {
      ADD_FAILURE() << "no active sound";
      break;
    }
    EXPECT_EQ(active->looping(), c.soundLoops);
    EXPECT_EQ(active->status(), 1);
    Spans got;
    for (const SndSegment& s : active->reader()->segments())
      got.emplace_back(s.startMs, s.durationMs, s.playOnce);
    EXPECT_EQ(got, c.spans);
    EXPECT_EQ(p->play(), Player::kWaiting);
    p->stop();
    // Stopping the player also ends the active sound, so none is left behind for the next case.
    EXPECT_EQ(p->sound()->existingActiveSound(), nullptr);
    // let go of the player before the pool is thrown away
    p = RefPtr<SoundPlayer>();
    TearDown();
    SetUp();
  }
}

// The player's sound read as a property stays in the entry that holds it,
// read after read.
TEST_F(SoundPlayerRunTest, ASoundReadFromItsPlayerStaysWhereItIsHeld) {
  RefPtr<SoundPlayer> p = player(0, 1000, false, false);
  Sound* sound = p->sound();
  RefPtr<ListValue> list(new ListValue());
  // `held` is the sound's owner from here on. getMember hands out an entry with the same sound,
  // and that must not take the ownership over, on the first read or the second.
  RefPtr<Entry> held(new Entry(sound));
  list->appendEntry(held.get());
  for (int read = 0; read < 2; ++read) {
    Entry* e = p->getMember(SoundIds_sound(), 0);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->value(), sound);
    EXPECT_EQ(sound->owner(), held.get()) << read;
  }
}

// A running player made IMMEDIATE while another immediate sound plays: the
// flag moves to its sound, both players finish and both sounds are heard
// whole.
TEST_F(SoundPlayerRunTest, AnImmediatePlayerBesideAnotherImmediateOneLetsBothFinish) {
  // longer than the ring, so that both still have to write
  put("GAME/A.SND", MonoFile(Samples(3000, 1000, 0, 1)));
  put("GAME/B.SND", MonoFile(Samples(2500, 3000, 0, 1)));
  load(testkit::Script(program_));
  const std::int16_t immediateId = program_.EngineId("sound", "immediate");
  RefPtr<Sound> a(new Sound("C:\\GAME\\A.SND"));
  RefPtr<Sound> b(new Sound("C:\\GAME\\B.SND"));
  RefPtr<SoundPlayer> pa(new SoundPlayer(a.get()));
  RefPtr<SoundPlayer> pb(new SoundPlayer(b.get()));
  pa->stateValueMode(1, immediateId);
  pa->start();
  fake_->Clock().Advance(50);
  WaveOut_Poll();
  pb->start();
  fake_->Clock().Advance(50);
  WaveOut_Poll();
  ASSERT_EQ(Engine_currentMessage, nullptr) << Engine_currentMessage;
  // The flag is set while `pb` is already playing, and not before its start as for `pa`.
  pb->stateValueMode(1, immediateId);
  bool aDone = false;
  bool bDone = false;
  int ms = 0;
  for (; !(aDone && bDone) && ms < 8000; ms += 10) {
    // A player that has finished is not played again, because the flag is tested first. The bound
    // of 8000 ms ends the loop if one of them never finishes.
    aDone = aDone || pa->play() != Player::kWaiting;
    bDone = bDone || pb->play() != Player::kWaiting;
    fake_->Clock().Advance(10);
    WaveOut_Poll();
  }
  EXPECT_TRUE(aDone);
  EXPECT_TRUE(bDone);
  // One after the other the sounds would take 5500 ms, so finishing below 4000 shows that they
  // overlapped.
  EXPECT_LT(ms, 4000);
  const auto played = testkit::Samples16(fake_->Played(0));
  const auto count = [&](std::int16_t v) { return std::count(played.begin(), played.end(), v); };
  // Samples of the first sound appear alone as 1000 or mixed as 4000, so the two counts add up to
  // its whole length: 3000 ms is 66150 samples. In the same way the second sound's 2500 ms is
  // 55125.
  EXPECT_EQ(count(1000) + count(4000), 66150);
  EXPECT_EQ(count(3000) + count(4000), 55125);
  EXPECT_GT(count(4000), 0);
}

TEST_F(SoundPlayerRunTest, WrappingStopsAtTheSegmentLimitWithALogLine) {
  Settings()["MaxSoundSegments"] = "2";
  RefPtr<SoundPlayer> p = player(500, 3500, false, true);
  p->start();
  ASSERT_NE(p->sound()->existingActiveSound(), nullptr);
  // the window itself, then two wrapped stretches (the first already read)
  EXPECT_EQ(p->sound()->existingActiveSound()->reader()->segments().size(), 2u);
  EXPECT_THAT(Log(), HasSubstr("Too many segments for wrapped player: using only 2"));
}

TEST_F(SoundPlayerRunTest, TimedPlayersWaitInTheSchedulerUntilDue) {
  put("GAME/A.SND", MonoFile(Samples(1000, 0, 3, 100)));
  testkit::Script s(program_);
  sound(s, "A.SND").Cmd("Number_Literal32").Int32(300).Cmd("SoundPlayer_newAfter").Cmd("Test_Keep");
  load(s);
  // A fatal error is turned into a test failure that shows its text.
  try {
    MainLoop_Run();
  } catch (const FatalError& e) {
    ADD_FAILURE() << e.text;
  }
  ASSERT_EQ(Kept().size(), 1u);
  auto* p = dynamic_cast<SoundPlayer*>(Kept()[0]);
  ASSERT_NE(p, nullptr);
  // The fake clock moves only when the test advances it, so the time read here is still the time
  // at which the script made the player.
  const std::uint32_t asked = fake_->Clock().Millis() + 300;
  EXPECT_EQ(p->dueTime(), asked);
  EXPECT_FALSE(p->has(Player::kInPlayList));
  EXPECT_EQ(SoundScheduler_count(), 1);
  fake_->Clock().Advance(299);
  std::uint32_t due = 0;
  // Throws away a due time that was announced earlier, so that the one taken below must come from
  // the poll in between.
  plat::TakeDue(&due);
  SoundScheduler_poll();
  EXPECT_FALSE(p->has(Player::kInPlayList));
  // the frame loop is told when the sound is to start
  ASSERT_TRUE(plat::TakeDue(&due));
  EXPECT_EQ(due, asked);
  // 299 + 1 ms: the clock now stands exactly at the due time, which already counts as due.
  fake_->Clock().Advance(1);
  SoundScheduler_poll();
  EXPECT_TRUE(p->has(Player::kInPlayList));
  EXPECT_FALSE(plat::TakeDue(&due)) << "nothing is left to start";
  EXPECT_EQ(SoundScheduler_count(), 0);
  ASSERT_NE(p->sound()->existingActiveSound(), nullptr);
  EXPECT_EQ(p->sound()->existingActiveSound()->status(), 1);
  EXPECT_EQ(p->play(), Player::kWaiting);
  p->stop();

  // a time already past starts the player while it is made
  RefPtr<SoundPlayer> past(new SoundPlayer(p->sound()));
  past->scheduleIn(-20);
  EXPECT_TRUE(past->has(Player::kInPlayList));
  EXPECT_EQ(SoundScheduler_count(), 0);
  past->stop();
}

TEST_F(SoundPlayerRunTest, ValuesDescribeThemselvesInEveryState) {
  put("GAME/A.SND", MonoFile(Samples(1000, 0, 3, 100)));
  const std::int16_t wrappingId = program_.EngineId("sound", "wrapping");
  const std::int16_t immediateId = program_.EngineId("sound", "immediate");
  const std::int16_t compressingId = program_.EngineId("sound", "compressing");
  // A script sees the same through its own values (this run binds the
  // program for the rest of the test).
  testkit::Script s(program_);
  // Due in 5000 ms, so the player is still waiting when it is described and no RUNNING line may
  // appear.
  sound(s, "A.SND").Cmd("Number_Literal32").Int32(5000).Cmd("SoundPlayer_newAfter");
  s.Cmd("Test_Dup").Cmd("Things_SetState").Id(wrappingId).Cmd("Test_Describe");
  EXPECT_EQ(runToError(s), "");
  ASSERT_EQ(Seen().size(), 1u);
  // MatchesRegex has to match the whole text. The dots in C:.GAME.A.SND stand for backslashes, and
  // [^{\n]* skips whatever stands between the type's name and the brace.
  EXPECT_THAT(Seen()[0], ::testing::MatchesRegex(
                             "SoundPlayer[^{\n]*\\{\n    is WRAPPING\n    Sound of C:.GAME.A.SND *\n\\} "));

  RefPtr<Sound> sound(new Sound("C:\\GAME\\A.SND"));
  RefPtr<SoundSegment> segment(new SoundSegment(sound.get(), 250, 1500, 60000, 40));
  RefPtr<SoundSegment> silent(new SoundSegment(nullptr, 0, 0, 0, SoundSegment::kNoVolume));

  RefPtr<SoundPlayer> flagged(new SoundPlayer(sound.get()));
  flagged->stateValueMode(1, kSoundLoopingId);
  flagged->stateValueMode(1, wrappingId);
  flagged->stateValueMode(1, immediateId);
  RefPtr<SoundPlayer> running(new SoundPlayer(sound.get()));
  running->start();
  ASSERT_EQ(Engine_currentMessage, nullptr) << Engine_currentMessage;
  // A second Sound of the same file, so that starting and stopping this player leaves the sound of
  // `running` alone.
  RefPtr<Sound> other(new Sound("C:\\GAME\\A.SND"));
  RefPtr<SoundPlayer> finished(new SoundPlayer(other.get()));
  finished->start();
  finished->stop();

  // Builds a separate list, source and mixer on each call, so the four mixers can be in different
  // states at once. The answer of stateValueMode is checked to be the state that was set.
  const auto mixerOf = [&](bool compressing) {
    RefPtr<Thing> list(new ListValue());
    RefPtr<Sound> source(new Sound("C:\\GAME\\A.SND"));
    RefPtr<SoundSegment> one(new SoundSegment(source.get(), 0, 200, 0, SoundSegment::kNoVolume));
    RefPtr<Entry> e(new Entry(one.get()));
    list->appendEntry(e.get());
    RefPtr<SoundMixer> m(new SoundMixer());
    EXPECT_TRUE(m->setSegments(list.get()));
    m->setTarget("C:\\GAME\\OUT.SND");
    EXPECT_EQ(m->stateValueMode(compressing ? 1 : 0, compressingId), compressing ? 1 : 0);
    return m;
  };
  RefPtr<SoundMixer> idle = mixerOf(false);
  RefPtr<SoundMixer> mixing = mixerOf(true);
  mixing->start();
  ASSERT_EQ(Engine_currentMessage, nullptr) << Engine_currentMessage;
  RefPtr<SoundMixer> paused = mixerOf(false);
  paused->start();
  paused->pause();
  RefPtr<SoundMixer> stopped = mixerOf(false);
  stopped->start();
  stopped->stop();

  const std::string soundLine = "Sound of C:.GAME.A.SND *\n";
  // The spaces are fixed for an indent of 2, so each mixer case below has to be described with
  // that indent.
  const std::string mixerTail =
      "      TARGET: C:.GAME.OUT.SND\n"
      "      SEGMENTS: \\{\n"
      "          SoundSegment \\{\n[^}]*"
      "          \\}\n"
      "      \\}\n"
      "  \\} ";
  // Lines inside the braces stand four spaces further in than the value itself: four for an indent
  // of 0, six for 2. Times are kept in milliseconds and shown in seconds, so 250 reads as 0.25. A
  // missing sound or volume shows as (null).
  struct Case {
    const char* what;
    Thing* thing;
    int indent;
    std::string pattern;
  } const cases[] = {
      {"sound", sound.get(), 0, "Sound of C:.GAME.A.SND *"},
      {"segment", segment.get(), 2,
       "  SoundSegment \\{\n"
       "      SOUND: " +
           soundLine +
           "      OFFSET:    0.25 seconds *\n"
           "      DURATION:  1.5 seconds *\n"
           "      STARTTIME: 60 seconds *\n"
           "      VOLUME:    40\n"
           "  \\}\n"},
      {"segment without sound or volume", silent.get(), 0,
       "SoundSegment \\{\n    SOUND: \\(null\\)\n[^}]*    VOLUME:    \\(null\\)\n\\}\n"},
      {"player with its flags", flagged.get(), 0,
       "SoundPlayer[^{\n]*\\{\n    is LOOPING\n    is WRAPPING\n    is IMMEDIATE\n    " + soundLine + "\\} "},
      {"playing player", running.get(), 2,
       "SoundPlayer[^{\n]*\\{\n      is RUNNING\n      " + soundLine + "  \\} "},
      {"stopped player", finished.get(), 0,
       "SoundPlayer[^{\n]*\\{\n    is FINISHED\n    " + soundLine + "\\} "},
      {"mixer not started", idle.get(), 2, "SoundMixer[^{\n]*\\{\n      is notCOMPRESSING\n" + mixerTail},
      {"compressing mixer", mixing.get(), 2,
       "SoundMixer[^{\n]*\\{\n      is RUNNING\n      is COMPRESSING\n" + mixerTail},
      {"paused mixer", paused.get(), 2,
       "SoundMixer[^{\n]*\\{\n      is PAUSED\n      is notCOMPRESSING\n" + mixerTail},
      {"stopped mixer", stopped.get(), 2,
       "SoundMixer[^{\n]*\\{\n      is FINISHED\n      is notCOMPRESSING\n" + mixerTail},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    c.thing->describe(out, c.indent);
    EXPECT_THAT(out.str(), ::testing::MatchesRegex(c.pattern)) << c.what;
  }
  // Players still under way are stopped here, before the fixture takes the engine down.
  running->stop();
  mixing->stop();
  paused->stop();
}

// Advances the clock in steps, polling the wave-out engine and playing the
// player, until the player is done: answers the milliseconds that took, or
// `limit` when it still plays then.
int MsUntilFinished(testkit::FakeWaveOut& fake, SoundPlayer* p, int limit) {
  constexpr int kStep = 10;
  for (int ms = 0; ms < limit; ms += kStep) {
    // The player is asked before the clock moves, so one that is already done gives 0. Results are
    // multiples of 10, and a player seen to finish gives at most limit - 10; `limit` itself
    // therefore means it was still playing.
    if (p->play() != Player::kWaiting) return ms;
    fake.Clock().Advance(kStep);
    WaveOut_Poll();
  }
  return limit;
}

// Players as scripts make them: a timed constructor leaves the player in
// the scheduler, where the script sets its state values before it starts.
TEST_F(SoundPlayerRunTest, ScriptMadeTimedPlayersStartWithTheStateTheScriptGaveThem) {
  using Spans = std::vector<std::tuple<std::int32_t, std::int32_t, bool>>;
  constexpr int kLimit = 6000;
  struct Case {
    const char* name;
    std::int32_t offset, duration;
    bool looping, wrapping;
    Spans spans;
    // The upper bound leaves 400 ms for the rest of the buffered sound to run out. Looping players
    // never finish, so both bounds equal kLimit.
    int minMs, maxMs;  // how long the started player plays
  } const cases[] = {
      {"plain window", 200, 300, false, false, {}, 300, 700},
      {"looping window", 200, 300, true, false, {}, kLimit, kLimit},
      {"wrapped", 500, 3500, false, true, {{0, 3000, false}, {0, 2000, false}, {0, 1000, false}}, 3500, 3900},
      {"wrapped and looping", 500, 3500, true, true, {{0, 1000, false}}, kLimit, kLimit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put("GAME/A.SND", MonoFile(Samples(1000, 0, 3, 100)));
    testkit::Script s(program_);
    sound(s, "A.SND").Cmd("Number_Literal32").Int32(300);
    s.Cmd("Number_Literal32").Int32(c.offset).Cmd("Number_Literal32").Int32(c.duration);
    s.Cmd("SoundPlayer_newAfterFromFor").Cmd("Test_Keep");
    // Each state change uses up one entry, so the player is pushed again before it. Both states
    // are set while the player still waits in the scheduler.
    if (c.looping) s.Cmd("Test_Dup").Cmd("Things_SetState").Id(kSoundLoopingId);
    if (c.wrapping) s.Cmd("Test_Dup").Cmd("Things_SetState").Id(program_.EngineId("sound", "wrapping"));
    EXPECT_EQ(runToError(s), "");
    ASSERT_EQ(Kept().size(), 1u);
    auto* p = dynamic_cast<SoundPlayer*>(Kept()[0]);
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(p->has(Player::kInPlayList));
    // Exactly the delay given to the constructor, so this one poll is enough to start the player.
    fake_->Clock().Advance(300);
    SoundScheduler_poll();
    ASSERT_TRUE(p->has(Player::kInPlayList));
    ActiveSound* active = p->sound()->existingActiveSound();
    ASSERT_NE(active, nullptr);
    EXPECT_EQ(active->looping(), c.looping);
    Spans got;
    for (const SndSegment& g : active->reader()->segments())
      got.emplace_back(g.startMs, g.durationMs, g.playOnce);
    EXPECT_EQ(got, c.spans);
    const int ms = MsUntilFinished(*fake_, p, kLimit);
    EXPECT_GE(ms, c.minMs);
    EXPECT_LE(ms, c.maxMs);
    p->stop();
    TearDown();
    SetUp();
  }
}

TEST(SoundWrapTest, WrappedWindowsRepeatTheSoundUntilTheirEnd) {
  struct Case {
    std::int32_t offset, duration;
    std::int64_t soundMs;
    bool looping;
    // Counts the stretches after the window: with a limit of 2 the result holds three, the window
    // and two repeats.
    int limit;
    std::vector<SoundSpan> spans;
  } const cases[] = {
      {500,
       3500,
       1000,
       false,
       1000,
       {{500, 3500, true}, {0, 3000, false}, {0, 2000, false}, {0, 1000, false}}},
      {500, 3500, 1000, false, 2, {{500, 3500, true}, {0, 3000, false}, {0, 2000, false}}},
      {200, 300, 1000, false, 1000, {{200, 300, true}}},
      {500, 3500, 1000, true, 1000, {{500, 3500, true}, {0, 1000, false}}},
      {0, 5000, 0, false, 1000, {{0, 5000, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.duration) + " limit " +
                 std::to_string(c.limit));
    // A window that ends within the sound, such as 200 + 300 in 1000 ms, comes back alone. So does
    // the window over a sound of 0 ms, where no number of repeats could ever fill the time.
    EXPECT_THAT(SoundPlayer_wrapSpans(c.offset, c.duration, c.soundMs, c.looping, c.limit),
                ElementsAreArray(c.spans));
  }
}

TEST(SoundMixerCutsTest, BlocksEndAtTheLimitOrAtTheNextSegmentEdge) {
  std::int64_t end = 0;
  // The pairs are start and duration. `end` receives the end of the last segment, here 500 + 1000
  // = 1500, which is not listed among the block starts.
  EXPECT_THAT(SoundMixer_blockTimes({{0, 1000}, {500, 1000}}, 371, &end),
              ElementsAre(0, 371, 500, 871, 1000, 1371));
  EXPECT_EQ(end, 1500);
  EXPECT_THAT(SoundMixer_blockTimes({{0, 100}}, 371, &end), ElementsAre(0));
  // a gap between segments is a block of its own
  EXPECT_THAT(SoundMixer_blockTimes({{0, 100}, {300, 100}}, 371, &end), ElementsAre(0, 100, 300));
  EXPECT_EQ(end, 400);
}

}  // namespace
}  // namespace enginetest
