#include "engine/media/waveout.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/foundation/callproc.h"
#include "engine/foundation/logs.h"
#include "engine/foundation/profiler.h"
#include "engine/foundation/system.h"
#include "engine/foundation/tests/support.h"
#include "engine/media/activesound.h"
#include "engine/media/wavemix.h"
#include "platform/le_bytes.h"
#include "testkit/fake_wave_out.h"
#include "testkit/sound_files.h"

namespace {

using enginetest::DriveC;
using testkit::FakeWaveOut;

std::uint32_t g_frame = 0;
std::uint32_t Frame() { return g_frame; }

std::vector<std::int16_t> Tone(int n, double step, int amplitude) {
  std::vector<std::int16_t> s(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i)
    s[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(amplitude * std::sin(i * step));
  return s;
}

class WaveOutTest : public enginetest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    fake_.reset();
    fake_ = std::make_unique<FakeWaveOut>();
    System_setUsableMemory(std::int64_t{64} << 20);  // high memory: no syncing, device kept open
    g_frame = 0;
    WaveOut_resetForTesting();
    WaveOut_SetFrameCounter(&Frame);
  }
  void TearDown() override {
    sounds_.clear();
    WaveOut_resetForTesting();
    fake_.reset();
    EngineTest::TearDown();
  }

  // A 16-bit PCM sound file on drive C (11025 Hz unless told).
  std::string put(const std::string& name, const std::vector<std::int16_t>& samples, int channels = 1,
                  int rateCode = 1) {
    testkit::SoundFileSpec spec;
    spec.channels = channels;
    spec.rate_code = rateCode;
    std::ofstream(DriveC() / name, std::ios::binary) << testkit::PcmSoundFile(spec, samples);
    return "C:\\" + name;
  }

  // A new engine and new devices, for each case of a table.
  void fresh() {
    WaveOut_resetForTesting();
    fake_.reset();
    fake_ = std::make_unique<FakeWaveOut>();
    WaveOut_SetFrameCounter(&Frame);
  }

  ActiveSound* make(const std::string& file, int volume = 100) {
    sounds_.emplace_back(new ActiveSound(volume, file.c_str(), false));
    return sounds_.back().get();
  }

  // Runs the poll every `step` ms for `ms` ms of the clock.
  void run(std::uint32_t ms, std::uint32_t step = 20) {
    for (std::uint32_t t = 0; t < ms; t += step) {
      fake_->Clock().Advance(step);
      WaveOut_Poll();
    }
  }

  std::unique_ptr<FakeWaveOut> fake_;
  std::vector<RefPtr<ActiveSound>> sounds_;
};

TEST_F(WaveOutTest, ProbeChoosesTheFirstSixteenBitDeviceElseTheEightBitFallback) {
  enum Setup { kPlain, kBusy, kFailing };
  struct Dev {
    const char* name;
    std::uint32_t formats;
    Setup setup;
  };
  struct Case {
    const char* what;
    std::vector<Dev> devices;
    int chosen;
    int bits;  // of the output a sound opens
    int virtualInstalled;
  } cases[] = {
      {"virtual driver skipped",
       {{"QX Virtual Wave Out", testkit::kAllWaveFormats, kPlain},
        {"card", testkit::kAllWaveFormats, kPlain}},
       1,
       16,
       1},
      {"16-bit after an 8-bit one",
       {{"old", testkit::kMono8WaveFormats, kPlain}, {"card", testkit::kAllWaveFormats, kPlain}},
       1,
       16,
       0},
      {"8-bit fallback",
       {{"old", testkit::kMono8WaveFormats, kPlain}, {"none", plat::WAVE_FORMAT_4S16, kPlain}},
       0,
       8,
       0},
      {"a busy device counts as present", {{"card", testkit::kAllWaveFormats, kBusy}}, 0, 0, 0},
      {"a failing trial open is passed over",
       {{"card", testkit::kAllWaveFormats, kFailing}, {"old", testkit::kMono8WaveFormats, kPlain}},
       1,
       8,
       0},
      {"nothing usable", {{"QX Virtual Wave Out", testkit::kAllWaveFormats, kPlain}}, kWaveNoDevice, 0, 1},
  };
  const std::string file = put("tone.snd", Tone(4000, 0.1, 8000));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    for (std::size_t i = 0; i < c.devices.size(); ++i) {
      const int id = fake_->AddDevice(c.devices[i].name, c.devices[i].formats);
      if (c.devices[i].setup == kBusy) fake_->SetOpenResult(id, plat::MMSYSERR_ALLOCATED);
      if (c.devices[i].setup == kFailing) fake_->FailNextOpens(id, 2);
    }
    WaveOut_Probe();
    EXPECT_EQ(WaveOut_DeviceId(), c.chosen);
    EXPECT_EQ(WaveOut_VirtualInstalled(), c.virtualInstalled);
    EXPECT_EQ(WaveOut_SoundAvailable(), c.chosen != kWaveNoDevice ? 1 : 0);
    RefPtr<ActiveSound> sound(new ActiveSound(100, file.c_str(), false));
    const int result = sound->play(false);
    if (c.chosen == kWaveNoDevice) {
      EXPECT_EQ(result, kWaveUnavailable);
    } else if (c.bits == 0) {
      // Busy when it should play: 19, and not kept as the sound's result.
      EXPECT_EQ(result, kWaveBusy);
      EXPECT_EQ(sound->result(), 0);
    } else {
      ASSERT_EQ(result, 0);
      EXPECT_EQ(fake_->Output(c.chosen).Format().bits, c.bits);
    }
    sound->stop(true);
  }
}

TEST_F(WaveOutTest, CapturedOutputIsTheMixOfTheSoundsAtTheirStarts) {
  // Two sounds, the second starting while the first plays, mixed by the
  // test itself at their start positions: tones at volumes 100 and 60,
  // full-scale sounds that must saturate rather than wrap, a panned stereo
  // pair, and the same tones on 8-bit output.
  struct Case {
    const char* what;
    std::vector<std::int16_t> a, b;
    int volumeB;
    int panB;
    int channels;
    bool eight;
  } cases[] = {
      {"tones", Tone(6000, 0.05, 9000), Tone(5000, 0.3, 12000), 60, 0, 1, false},
      {"saturation", std::vector<std::int16_t>(6000, 30000), std::vector<std::int16_t>(5000, 30000), 100, 0,
       1, false},
      {"stereo panned", Tone(8000, 0.05, 9000), Tone(6000, 0.3, 12000), 90, 40, 2, false},
      {"8-bit output", Tone(6000, 0.05, 9000), Tone(5000, 0.3, 12000), 60, 0, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    if (c.eight) enginetest::Settings()["Force8BitSound"] = "Yes";
    const int dev = fake_->AddDevice("card");
    WaveOut_Probe();
    ActiveSound* a = make(put("a.snd", c.a, c.channels));
    ActiveSound* b = make(put("b.snd", c.b, c.channels), c.volumeB);
    b->setPan(c.panB);
    ASSERT_EQ(a->play(false), 0);
    run(60);
    ASSERT_EQ(b->play(false), 0);
    const std::size_t start = b->startPosition();
    EXPECT_GT(start, 0u);
    run(1500);
    EXPECT_EQ(a->status(), 2);
    EXPECT_EQ(b->status(), 2);

    const bool stereo = c.channels == 2;
    const std::string& played = fake_->Played(dev);
    if (c.eight) {
      EXPECT_EQ(fake_->Output(dev).Format().bits, 8);
      std::vector<std::uint8_t> expected(start + c.b.size() + 100, 128);
      WaveMix_add8(expected.data(), c.a.data(), static_cast<int>(c.a.size()), stereo, 100, 0);
      WaveMix_add8(expected.data() + start, c.b.data(), static_cast<int>(c.b.size()), stereo, c.volumeB,
                   c.panB);
      ASSERT_GE(played.size(), expected.size());
      EXPECT_TRUE(
          std::equal(expected.begin(), expected.end(), reinterpret_cast<const std::uint8_t*>(played.data())));
      continue;
    }
    EXPECT_EQ(start % (2u * static_cast<unsigned>(c.channels)), 0u);
    std::vector<std::int16_t> expected(start / 2 + c.b.size() + 100, 0);
    WaveMix_add16(expected.data(), c.a.data(), static_cast<int>(c.a.size()), stereo, 100, 0);
    WaveMix_add16(expected.data() + start / 2, c.b.data(), static_cast<int>(c.b.size()), stereo, c.volumeB,
                  c.panB);
    const auto samples = testkit::Samples16(played);
    ASSERT_GE(samples.size(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), samples.begin()));
    if (c.a[0] == 30000) {
      EXPECT_EQ(samples[start / 2 + 10], 32767);
    }
  }
}

// A sound that fails on its first chunk has still started the device: the
// next sound of the same format is heard whole and ends.
TEST_F(WaveOutTest, ASoundFailingAtOnceLeavesTheDeviceToTheNextSound) {
  const std::vector<std::int16_t> blockSamples = Tone(3000, 0.2, 6000);
  testkit::AdpcmFileSpec wide;
  wide.block_size = 40000;  // more than a chunk of the reader's scratch
  const std::string wideFile = testkit::AdpcmSoundFile(wide, {blockSamples});
  const std::string plain = testkit::AdpcmSoundFile(testkit::AdpcmFileSpec(), {blockSamples});
  struct Case {
    const char* what;
    std::string file;
    bool eightBitStereo;
  } const cases[] = {
      {"blocks larger than a chunk", wideFile, false},
      {"first block cut short", plain.substr(0, plain.size() / 2), false},
      {"first block cut short on 8-bit stereo output", plain.substr(0, plain.size() / 2), true},
  };
  const std::vector<std::int16_t> next = Tone(6000, 0.07, 7000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    if (c.eightBitStereo) enginetest::Settings()["Force8BitSound"] = "Yes";
    const int dev = fake_->AddDevice("card");
    WaveOut_Probe();
    if (c.eightBitStereo) {
      ASSERT_EQ(WaveOut_SetChannelMode(2), 1);
    }
    std::ofstream(enginetest::DriveC() / "bad.snd", std::ios::binary) << c.file;
    ActiveSound* bad = make("C:\\bad.snd");
    const int failed = bad->play(false);
    EXPECT_NE(failed, 0);
    EXPECT_NE(failed, kSndEndOfData);
    EXPECT_EQ(bad->status(), 2);
    run(100);
    EXPECT_EQ(WaveOut_SoundCount(), 0);

    ActiveSound* good = make(put("next.snd", next));
    ASSERT_EQ(good->play(false), 0);
    int ms = 0;
    for (; good->status() == 1 && ms < 5000; ms += 20) run(20);
    EXPECT_LT(ms, 5000) << "the next sound never ended";
    const std::size_t start = good->startPosition();
    const bool stereo = c.eightBitStereo;
    std::vector<std::int16_t> source;
    for (std::int16_t v : next) source.insert(source.end(), stereo ? 2 : 1, v);
    const std::string& played = fake_->Played(dev);
    if (c.eightBitStereo) {
      std::vector<std::uint8_t> expected(source.size(), 128);
      WaveMix_add8(expected.data(), source.data(), static_cast<int>(source.size()), true, 100, 0);
      ASSERT_GE(played.size(), start + expected.size());
      EXPECT_TRUE(std::equal(expected.begin(), expected.end(),
                             reinterpret_cast<const std::uint8_t*>(played.data()) + start));
    } else {
      const auto samples = testkit::Samples16(played);
      ASSERT_GE(samples.size(), start / 2 + source.size());
      EXPECT_TRUE(
          std::equal(source.begin(), source.end(), samples.begin() + static_cast<std::ptrdiff_t>(start / 2)));
    }
  }
}

// On 8-bit stereo output a chunk is half a block of a compressed mono file
// widened to stereo: the sound is read a block at a time all the same.
TEST_F(WaveOutTest, ACompressedSoundPlaysOnEightBitStereoOutput) {
  enginetest::Settings()["Force8BitSound"] = "Yes";
  const int dev = fake_->AddDevice("card");
  WaveOut_Probe();
  ASSERT_EQ(WaveOut_SetChannelMode(2), 1);
  // blocks of one sample each, stored as they are, in the engine's block size
  const std::vector<std::int16_t> samples = {1200, -700, 300, 32767, -32768, 0};
  std::vector<std::vector<std::int16_t>> blocks;
  for (std::int16_t v : samples) blocks.push_back({v});
  std::ofstream(DriveC() / "c.snd", std::ios::binary) << testkit::AdpcmSoundFile({}, blocks);
  ActiveSound* s = make("C:\\c.snd");
  ASSERT_EQ(s->play(false), 0);
  int ms = 0;
  for (; s->status() == 1 && ms < 2000; ms += 20) run(20);
  EXPECT_LT(ms, 2000);
  // at volume 100 an 8-bit sample is 128 plus the top byte, on both sides
  const std::vector<std::uint8_t> expected = {132, 132, 125, 125, 129, 129, 255, 255, 0, 0, 128, 128, 128};
  const std::string& played = fake_->Played(dev);
  ASSERT_GE(played.size(), expected.size());
  EXPECT_EQ(std::vector<std::uint8_t>(played.begin(), played.begin() + 13), expected);
}

// A sound that fails on its first chunk while another one plays, normal or
// immediate: the other is heard whole and ends, and a later sound too.
TEST_F(WaveOutTest, ASoundFailingAtOnceBesideAnotherLeavesItAndTheNextOneWhole) {
  testkit::AdpcmFileSpec wide;
  wide.block_size = 40000;  // more than a chunk of the reader's scratch
  const std::string bad = testkit::AdpcmSoundFile(wide, {Tone(3000, 0.2, 6000)});
  for (const bool immediate : {false, true}) {
    SCOPED_TRACE(immediate ? "immediate" : "normal");
    fresh();
    const int dev = fake_->AddDevice("card");
    WaveOut_Probe();
    std::ofstream(DriveC() / "bad.snd", std::ios::binary) << bad;
    ActiveSound* playing = make(put("playing.snd", std::vector<std::int16_t>(44100, 1000)));
    ActiveSound* failing = make("C:\\bad.snd");
    ActiveSound* next = make(put("next.snd", std::vector<std::int16_t>(5000, 3000)));
    failing->setImmediate(immediate);
    ASSERT_EQ(playing->play(false), 0);
    run(100);
    const int failed = failing->play(false);
    EXPECT_NE(failed, 0);
    EXPECT_NE(failed, kSndEndOfData);
    int ms = 0;
    for (; playing->status() == 1 && ms < 8000; ms += 20) run(20);
    EXPECT_LT(ms, 8000) << "the playing sound never ended";
    ASSERT_EQ(next->play(false), 0);
    for (ms = 0; next->status() == 1 && ms < 5000; ms += 20) run(20);
    EXPECT_LT(ms, 5000) << "the next sound never ended";
    const auto played = testkit::Samples16(fake_->Played(dev));
    EXPECT_EQ(std::count(played.begin(), played.end(), std::int16_t(1000)), 44100);
    EXPECT_EQ(std::count(played.begin(), played.end(), std::int16_t(3000)), 5000);
  }
}

// Setting a playing sound immediate while another immediate sound plays
// leaves one immediate sound: neither waits for the other, both are heard
// whole and end.
TEST_F(WaveOutTest, OnlyOneSoundStaysImmediateAndBothEnd) {
  const int dev = fake_->AddDevice("card");
  WaveOut_Probe();
  ActiveSound* first = make(put("first.snd", std::vector<std::int16_t>(11025, 1000)));
  ActiveSound* second = make(put("second.snd", std::vector<std::int16_t>(8000, 3000)));
  first->setImmediate(true);
  ASSERT_EQ(first->play(false), 0);
  run(100);
  ASSERT_EQ(second->play(false), 0);
  run(100);
  second->setImmediate(true);
  EXPECT_FALSE(first->immediate());
  int ms = 0;
  for (; (first->status() == 1 || second->status() == 1) && ms < 5000; ms += 20) run(20);
  EXPECT_LT(ms, 5000) << "a sound never ended";
  run(200);
  const auto played = testkit::Samples16(fake_->Played(dev));
  const auto count = [&](std::int16_t v) { return std::count(played.begin(), played.end(), v); };
  // every sample of each sound, alone or with the other's
  EXPECT_EQ(count(1000) + count(4000), 11025);
  EXPECT_EQ(count(3000) + count(4000), 8000);
  EXPECT_GT(count(4000), 0);
}

// A sound made immediate while a normal sound is mixed after it, and then a
// new immediate sound: still only one sound is immediate, and every sound is
// heard whole and ends.
TEST_F(WaveOutTest, ASoundMadeImmediateAmongThreeLeavesOneImmediateSound) {
  const int dev = fake_->AddDevice("card");
  WaveOut_Probe();
  // longer than the ring, so that the sounds still have to write
  ActiveSound* first = make(put("first.snd", std::vector<std::int16_t>(55125, 1000)));
  ActiveSound* bed = make(put("bed.snd", std::vector<std::int16_t>(4000, 100)));
  ActiveSound* last = make(put("last.snd", std::vector<std::int16_t>(36000, 3000)));
  ASSERT_EQ(first->play(false), 0);
  ASSERT_EQ(bed->play(false), 0);
  run(100);
  first->setImmediate(true);
  last->setImmediate(true);
  ASSERT_EQ(last->play(false), 0);
  EXPECT_FALSE(first->immediate());
  EXPECT_TRUE(last->immediate());
  int ms = 0;
  for (; (first->status() == 1 || bed->status() == 1 || last->status() == 1) && ms < 12000; ms += 20) run(20);
  EXPECT_LT(ms, 12000) << "a sound never ended";
  run(200);
  const auto played = testkit::Samples16(fake_->Played(dev));
  const auto count = [&](int v) { return std::count(played.begin(), played.end(), std::int16_t(v)); };
  // every sample of each sound, alone or with the others'
  EXPECT_EQ(count(1000) + count(1100) + count(4000) + count(4100), 55125);
  EXPECT_EQ(count(100) + count(1100) + count(3100) + count(4100), 4000);
  EXPECT_EQ(count(3000) + count(3100) + count(4000) + count(4100), 36000);
}

// A looping sound goes round without gaps even when it is shorter than the
// time between two polls, and a file shorter than its header says loops
// over what it holds without a word in zul.log.
TEST_F(WaveOutTest, ShortLoopsPlayWithoutGaps) {
  const std::vector<std::int16_t> loop = Tone(220, 0.3, 9000);  // 20 ms
  struct Case {
    const char* what;
    std::size_t cut;  // bytes of samples left out of the file
  } const cases[] = {{"whole file", 0}, {"file shorter than its header", 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    const int dev = fake_->AddDevice("card");
    WaveOut_Probe();
    const std::string file = put("loop.snd", loop);
    std::filesystem::resize_file(DriveC() / "loop.snd",
                                 std::filesystem::file_size(DriveC() / "loop.snd") - c.cut);
    const std::size_t n = loop.size() - c.cut / 2;
    ActiveSound* s = make(file);
    ASSERT_EQ(s->play(true), 0);
    run(1000, 100);
    EXPECT_EQ(s->status(), 1);
    const auto played = testkit::Samples16(fake_->Played(dev));
    ASSERT_GT(played.size(), 11025u / 2);
    for (std::size_t i = 0; i < 11025 / 2; ++i) ASSERT_EQ(played[i], loop[i % n]) << i;
    s->stop(true);
    std::ifstream log(ZulLog_hostPath());
    const std::string text{std::istreambuf_iterator<char>(log), {}};
    EXPECT_EQ(text.find("SndFileRead"), std::string::npos) << text.substr(0, 400);
  }
}

// Loops of every length go round sample for sample: one exactly a chunk
// long, one of a few samples, and a compressed one whose blocks hold one
// sample each (a block's first sample is stored as it is).
TEST_F(WaveOutTest, LoopsOfAnyLengthRepeatSampleForSample) {
  const std::vector<std::int16_t> chunk = Tone(16384, 0.01, 8000);  // 32768 bytes
  const std::vector<std::int16_t> few = {1200, -700, 300};
  testkit::AdpcmFileSpec adpcm;
  adpcm.block_size = 512;
  struct Case {
    const char* what;
    std::string file;
    std::vector<std::int16_t> loop;
  } const cases[] = {
      {"a chunk long", testkit::PcmSoundFile({}, chunk), chunk},
      {"a few samples", testkit::PcmSoundFile({}, few), few},
      {"compressed", testkit::AdpcmSoundFile(adpcm, {{1200}, {-700}, {300}}), few},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    const int dev = fake_->AddDevice("card");
    WaveOut_Probe();
    std::ofstream(DriveC() / "loop.snd", std::ios::binary) << c.file;
    ActiveSound* s = make("C:\\loop.snd");
    ASSERT_EQ(s->play(true), 0);
    run(4000, 50);
    EXPECT_EQ(s->status(), 1);
    const auto played = testkit::Samples16(fake_->Played(dev));
    // beyond the ring: well into what later polls wrote
    const std::size_t n = 40000;
    ASSERT_GT(played.size(), n);
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(played[i], c.loop[i % c.loop.size()]) << i;
    s->stop(true);
  }
}

TEST_F(WaveOutTest, AFifthSoundAndAForeignFormatAreRefused) {
  fake_->AddDevice("card");
  WaveOut_Probe();
  const std::string file = put("long.snd", Tone(20000, 0.1, 4000), 1, 2);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(make(file)->play(false), 0) << i;
  ActiveSound* fifth = make(file);
  EXPECT_EQ(fifth->play(false), kWaveTableFull);
  EXPECT_EQ(fifth->result(), kWaveTableFull);
  EXPECT_EQ(WaveOut_SoundCount(), 4);

  ActiveSound* fast = make(put("fast.snd", Tone(20000, 0.1, 4000), 1, 3));
  WaveOut_SoundAt(3)->stop(false);
  EXPECT_EQ(fast->play(false), kWaveFormatDiffers);
  EXPECT_EQ(WaveOut_SoundCount(), 3);

  // Alone it reopens the device at its own rate.
  WaveOut_StopAll();
  ActiveSound* alone = make(put("fast2.snd", Tone(20000, 0.1, 4000), 1, 3));
  ASSERT_EQ(alone->play(false), 0);
  EXPECT_EQ(fake_->Output(0).Format().rate, 44100);
}

TEST_F(WaveOutTest, FailedOpenIsLoggedAndStoredBusyIsNot) {
  const int dev = fake_->AddDevice("card");
  WaveOut_Probe();
  const std::string file = put("tone.snd", Tone(3000, 0.1, 4000));
  enginetest::Settings()["DispSE"] = "yes";
  fake_->FailNextOpens(dev, 1);
  ActiveSound* failing = make(file);
  EXPECT_EQ(failing->play(false), kWaveOpenFailed);
  EXPECT_EQ(failing->result(), kWaveOpenFailed);
  ASSERT_EQ(boxes_.Boxes().size(), 1u);
  EXPECT_EQ(boxes_.Boxes()[0].caption, "waveOutOpen");
  {
    std::ifstream log(ZulLog_hostPath());
    const std::string text{std::istreambuf_iterator<char>(log), {}};
    EXPECT_NE(text.find("waveOutOpen : "), std::string::npos) << text;
  }
  fake_->SetOpenResult(dev, plat::MMSYSERR_ALLOCATED);
  ActiveSound* busy = make(file);
  EXPECT_EQ(busy->play(false), kWaveBusy);
  EXPECT_EQ(busy->result(), 0);
  fake_->SetOpenResult(dev, plat::MMSYSERR_NOERROR);
  EXPECT_EQ(busy->play(false), 0);
}

TEST_F(WaveOutTest, TheImmediateSoundIsTakenBackFromTheUnplayedRing) {
  const int dev = fake_->AddDevice("card");
  WaveOut_Probe();
  ActiveSound* bed = make(put("bed.snd", std::vector<std::int16_t>(20000, 1000)));
  ActiveSound* over = make(put("over.snd", std::vector<std::int16_t>(20000, 5000)));
  over->setImmediate(true);
  ASSERT_EQ(bed->play(false), 0);
  run(100);
  ASSERT_EQ(over->play(false), 0);
  run(200);
  const std::uint64_t from = WaveOut_Position(true);
  over->stop(false);
  run(2000);
  const auto played = testkit::Samples16(fake_->Played(dev));
  ASSERT_GT(played.size(), 20000u);
  // Heard together before the stop ...
  EXPECT_TRUE(std::count(played.begin(), played.begin() + static_cast<std::ptrdiff_t>(from / 2), 6000) > 0);
  // ... and only the bed from there on.
  for (std::size_t i = from / 2; i < 20000; ++i) ASSERT_EQ(played[i], 1000) << i;
}

// A sound started beneath what the immediate sound has already written
// stays when the immediate sound is taken back.
TEST_F(WaveOutTest, TakingTheImmediateSoundBackKeepsASoundStartedBeneathIt) {
  const int dev = fake_->AddDevice("card");
  WaveOut_Probe();
  ActiveSound* bed = make(put("bed.snd", std::vector<std::int16_t>(11025, 1000)));
  ActiveSound* over = make(put("over.snd", std::vector<std::int16_t>(33075, 5000)));
  ActiveSound* late = make(put("late.snd", std::vector<std::int16_t>(22050, 300)));
  over->setImmediate(true);
  ASSERT_EQ(bed->play(false), 0);
  ASSERT_EQ(over->play(false), 0);
  run(100);
  ASSERT_EQ(late->play(false), 0);
  const std::uint64_t lateStart = late->startPosition() / 2;
  ASSERT_LT(late->startPosition(), over->writePosition());
  run(100);
  const std::uint64_t from = WaveOut_Position(true) / 2;
  over->stop(false);
  run(3000);
  const auto played = testkit::Samples16(fake_->Played(dev));
  ASSERT_GT(played.size(), lateStart + 22050);
  for (std::uint64_t i = from; i < lateStart + 22050; ++i) {
    const int expected = (i < 11025 ? 1000 : 0) + (i >= lateStart ? 300 : 0);
    ASSERT_EQ(played[i], expected) << i;
  }
}

// A sound made immediate, then not, then immediate again while it plays:
// taking it back restores only what was captured since it last became
// immediate, never bytes captured before at other places of the ring.
TEST_F(WaveOutTest, TakingBackASoundMadeImmediateAgainRestoresOnlyItsNewCapture) {
  const int dev = fake_->AddDevice("card");
  WaveOut_Probe();
  const std::vector<std::int16_t> bed = Tone(66150, 0.013, 9000);
  ActiveSound* under = make(put("under.snd", bed));
  ActiveSound* over = make(put("over.snd", std::vector<std::int16_t>(66150, 3000)));
  over->setImmediate(true);
  ASSERT_EQ(under->play(false), 0);
  ASSERT_EQ(over->play(false), 0);
  run(700);
  over->setImmediate(false);
  run(700);
  over->setImmediate(true);
  const std::uint64_t again = over->writePosition() / 2;
  run(300);
  const std::uint64_t from = WaveOut_Position(true) / 2;
  const std::uint64_t to = over->writePosition() / 2;
  ASSERT_LT(again, to);
  over->stop(false);
  run(5000);
  const auto played = testkit::Samples16(fake_->Played(dev));
  ASSERT_GT(played.size(), bed.size());
  for (std::uint64_t i = from; i < bed.size(); ++i) {
    // the bed alone, or with the other sound written while it was not
    // immediate
    if (i >= again || played[i] != bed[i] + 3000) {
      ASSERT_EQ(played[i], bed[i]) << i;
    }
  }
}

TEST_F(WaveOutTest, ASyncingSoundOnLowMemoryWaitsForSteadyFrames) {
  struct Case {
    std::uint32_t msPerFrame;
    std::uint32_t framesUntilStart;
  } cases[] = {{100, 4}, {400, 21}};  // the first poll begins the count
  for (const Case& c : cases) {
    SCOPED_TRACE(c.msPerFrame);
    fresh();
    const int dev = fake_->AddDevice("card");
    System_setUsableMemory(1 << 20);
    WaveOut_Probe();
    g_frame = 0;
    sounds_.emplace_back(
        new ActiveSound(100, put("s.snd", std::vector<std::int16_t>(30000, 700)).c_str(), true));
    ActiveSound* s = sounds_.back().get();
    ASSERT_EQ(s->play(false), 0);
    EXPECT_EQ(WaveOut_IsSyncing(), 1);
    std::uint32_t frames = 0;
    std::ptrdiff_t heard = 0;
    while (WaveOut_IsSyncing() && frames < 40) {
      const auto sofar = testkit::Samples16(fake_->Played(dev));
      heard += std::count(sofar.begin(), sofar.end(), 700);
      fake_->Clock().Advance(c.msPerFrame);
      ++g_frame;
      ++frames;
      WaveOut_Poll();  // the poll that ends syncing starts the sound afresh
    }
    EXPECT_EQ(frames, c.framesUntilStart);
    EXPECT_EQ(heard, 0);
    EXPECT_FALSE(s->muted());
    EXPECT_EQ(s->startPosition(), 0u);
    run(200);
    const auto played = testkit::Samples16(fake_->Played(dev));
    EXPECT_GT(std::count(played.begin(), played.end(), 700), 0);
    s->stop(true);
  }
}

// Whether a sound waits for steady frames depends on the memory the probe
// saw, also when its play is what first probes the devices.
TEST_F(WaveOutTest, TheFirstSoundSyncsOnlyOnLowMemoryEvenBeforeAProbe) {
  for (const bool low : {false, true}) {
    SCOPED_TRACE(low ? "low memory" : "high memory");
    fresh();
    fake_->AddDevice("card");
    System_setUsableMemory(low ? 1 << 20 : std::int64_t{64} << 20);
    sounds_.emplace_back(
        new ActiveSound(100, put("s.snd", std::vector<std::int16_t>(3000, 700)).c_str(), true));
    ActiveSound* s = sounds_.back().get();
    ASSERT_EQ(s->play(false), 0);
    EXPECT_EQ(WaveOut_IsSyncing(), low ? 1 : 0);
    EXPECT_EQ(s->sync(), low);
    s->stop(true);
  }
  System_setUsableMemory(std::int64_t{64} << 20);
}

TEST_F(WaveOutTest, PositionsStayWithinWhatWasSubmittedAndFreezeWhilePaused) {
  for (const bool queued : {false, true}) {
    SCOPED_TRACE(queued ? "device reports queued bytes" : "device reports played bytes");
    fresh();
    fake_->AddDevice("card", testkit::kAllWaveFormats, 2, plat::WAVECAPS_VOLUME, queued);
    WaveOut_Probe();
    ActiveSound* s = make(put("long.snd", Tone(200000, 0.01, 3000)));
    ASSERT_EQ(s->play(true), 0);
    run(300);
    const std::uint64_t before = WaveOut_Position(false);
    EXPECT_GT(before, 0u);
    // Without polls nothing more is submitted: the position stops at the
    // two buffers of the ring at most.
    fake_->Clock().Advance(60000);
    const std::uint64_t late = WaveOut_Position(false);
    EXPECT_LE(late, before + 2 * 32768u);
    run(100);
    WaveOut_Pause();
    const std::uint64_t paused = WaveOut_Position(false);
    fake_->Clock().Advance(5000);
    EXPECT_EQ(WaveOut_Position(false), paused);
    EXPECT_EQ(s->status(), 0);
    WaveOut_Resume();
    EXPECT_EQ(WaveOut_Position(false), paused);
    run(2000);
    EXPECT_GT(WaveOut_Position(false), paused);
    s->stop(true);
  }
}

TEST_F(WaveOutTest, SettingsChangeOutputAndStart) {
  enginetest::Settings()["Force8BitSound"] = "yes";
  enginetest::Settings()["LowSoundPrecision"] = "Yes";
  const int dev = fake_->AddDevice("card");
  WaveOut_Probe();
  ActiveSound* a = make(put("a.snd", Tone(30000, 0.1, 3000)));
  ActiveSound* b = make(put("b.snd", Tone(30000, 0.1, 3000)));
  ASSERT_EQ(a->play(false), 0);
  EXPECT_EQ(fake_->Output(dev).Format().bits, 8);
  run(200);
  const std::uint64_t raw = WaveOut_Position(false);
  ASSERT_EQ(b->play(false), 0);
  // 11025 Hz mono 8-bit: a quarter second is 2756 bytes (rounded down to 2756
  // = 689 x 4), below half of the halved buffer (8192).
  EXPECT_EQ(b->startPosition(), raw + 2756);
}

TEST_F(WaveOutTest, DigitalSoundSwitchedOffIsUnavailable) {
  enginetest::Settings()["EnableSound"] = "NO";
  fake_->AddDevice("card");
  WaveOut_Probe();
  EXPECT_EQ(WaveOut_SoundAvailable(), 0);
  EXPECT_EQ(make(put("a.snd", Tone(3000, 0.1, 3000)))->play(false), kWaveUnavailable);
}

TEST_F(WaveOutTest, ChannelModeAndMasterVolume) {
  const int dev = fake_->AddDevice("card");
  WaveOut_Probe();
  ActiveSound* s = make(put("a.snd", Tone(30000, 0.1, 3000)));
  ASSERT_EQ(s->play(false), 0);
  EXPECT_EQ(fake_->Output(dev).Format().channels, 1);
  // Stereo closes the started device (answering 0); the next sound plays as
  // stereo.
  EXPECT_EQ(WaveOut_SetChannelMode(2), 0);
  EXPECT_EQ(WaveOut_IsStarted(), 0);
  ActiveSound* t = make(put("b.snd", Tone(30000, 0.1, 3000)));
  ASSERT_EQ(t->play(false), 0);
  EXPECT_EQ(fake_->Output(dev).Format().channels, 2);
  EXPECT_EQ(WaveOut_SetChannelMode(0), 1);
  WaveOut_SetMasterVolume(101);
  EXPECT_EQ(WaveOut_MasterVolume(), 100);
  WaveOut_SetMasterVolume(40);
  EXPECT_EQ(WaveOut_MasterVolume(), 40);
}

TEST_F(WaveOutTest, DurationAndPlayedTime) {
  fake_->AddDevice("card");
  WaveOut_Probe();
  ActiveSound* s = make(put("a.snd", Tone(11025, 0.1, 3000)));
  EXPECT_EQ(s->durationMs(), 1000);
  EXPECT_EQ(make("C:\\missing.snd")->durationMs(), ActiveSound::kNoDuration);
  ActiveSound* tiny = make(put("tiny.snd", Tone(12, 0.1, 3000)));
  EXPECT_EQ(tiny->durationMs(), 1);
  EXPECT_EQ(s->playedMs(), 0);
  ASSERT_EQ(s->play(false), 0);
  run(400);
  EXPECT_GT(s->playedMs(), 300);
  EXPECT_LE(s->playedMs(), 400);
}

// While a section is open, the poll's and the sound's work is timed under
// it by name.
TEST_F(WaveOutTest, WhileProfilingThePollAndTheSoundAreTimedUnderTheOpenSection) {
  fake_->AddDevice("card");
  WaveOut_Probe();
  ActiveSound* s = make(put("a.snd", Tone(11025, 0.1, 3000)));
  ProfileSection* frame = Profile_BeginSection("frame");
  ASSERT_EQ(s->play(false), 0);
  run(200);
  EXPECT_EQ(s->status(), 1);
  Profile_EndSection(frame);
  const std::string report = Profile_ReportText(frame);
  for (const char* title : {"Checking buffer submission", "Processing sound", "Checking sound status"})
    EXPECT_NE(report.find(title), std::string::npos) << title << "\n" << report;
}

}  // namespace
