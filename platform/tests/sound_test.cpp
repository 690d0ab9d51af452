// The sound output without device and the digital sound library's samples
// and mixer on it, under a fake clock.
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/digital_sound.h"
#include "platform/le_bytes.h"
#include "platform/sound_output.h"
#include "testkit/tempdir.h"

namespace {

using namespace plat;

TEST(ClockSoundOutput, PlaysOutByTheClockAndWritesWav) {
  FakeClock clock(100);
  ScopedClock scoped(clock);
  ClockSoundOutput out(true);
  ASSERT_TRUE(out.Open({22050, 2, 16}));
  EXPECT_FALSE(out.Open({22050, 2, 16}));  // one user at a time
  const std::string second(22050 * 4, '\x01');
  out.Push(second.data(), second.size());
  clock.Advance(500);
  EXPECT_EQ(out.Queued(), second.size() / 2);
  clock.Advance(2000);  // runs dry; idle time is not owed to the next push
  EXPECT_EQ(out.Queued(), 0u);
  out.Push(second.data(), 400);
  EXPECT_EQ(out.Queued(), 400u);
  EXPECT_EQ(out.Captured().size(), second.size() + 400);

  testkit::TempDir tmp;
  ASSERT_TRUE(WriteWavFile(tmp.Path() / "a.wav", out.Format(), out.Captured()));
  std::ifstream in(tmp.Path() / "a.wav", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  const std::string wav = s.str();
  ASSERT_EQ(wav.size(), 44 + out.Captured().size());
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(le::U32At(wav, 24), 22050u);
  EXPECT_EQ(le::U16At(wav, 32), 4u);
  EXPECT_EQ(le::U32At(wav, 40), out.Captured().size());
}

// What is queued, replaced: the bytes given stand for the end of the queue,
// so those for the frames played since the caller looked are left out.
TEST(ClockSoundOutput, ReplaceLeavesOutWhatWasPlayedMeanwhile) {
  FakeClock clock(100);
  ScopedClock scoped(clock);
  ClockSoundOutput out(true);
  ASSERT_TRUE(out.Open({22050, 1, 16}));
  const std::string a(2000, 'a'), b(2000, 'b');  // 1000 frames each
  ASSERT_TRUE(out.Push(a.data(), a.size()));
  clock.Advance(10);  // 220 frames played
  ASSERT_TRUE(out.Replace(b.data(), b.size()));
  EXPECT_EQ(out.Queued(), 2000u - 440u);
  EXPECT_EQ(out.Captured(), std::string(440, 'a') + std::string(1560, 'b'));
  // Fewer bytes than are queued take the place of all of it.
  ASSERT_TRUE(out.Replace(b.data(), 100));
  EXPECT_EQ(out.Captured(), std::string(440, 'a') + std::string(100, 'b'));
}

class Library : public ::testing::Test {
 protected:
  void SetUp() override {
    SetSoundOutput(&out_);
    SndStartup();
    SndWaveFormat f;
    f.channels = 1;
    f.avg_bytes_per_sec = 22050 * 2;
    f.block_align = 2;
    ASSERT_EQ(SndWaveOutOpen(&driver_, 0, f), SND_OK);
    sample_ = SndAllocateSampleHandle(driver_);
    ASSERT_NE(sample_, nullptr);
    SndInitSample(sample_);
  }
  void TearDown() override {
    SndShutdown();
    EXPECT_FALSE(out_.IsOpen());
    SetSoundOutput(nullptr);
  }
  std::vector<std::int16_t> Out() const {
    std::vector<std::int16_t> v(out_.Captured().size() / 2);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = le::S16(out_.Captured().data() + 2 * i);
    return v;
  }

  FakeClock clock_{0};
  ScopedClock scoped_{clock_};
  ClockSoundOutput out_{true};
  SndDriver* driver_ = nullptr;
  SndSample* sample_ = nullptr;
};

TEST_F(Library, OpenChecksTheFormat) {
  SndDriver* other = nullptr;
  SndWaveFormat f;  // consistent, but the output is taken
  EXPECT_EQ(SndWaveOutOpen(&other, 0, f), SND_ERR_DEVICE);
  f.block_align = 3;
  EXPECT_EQ(SndWaveOutOpen(&other, 0, f), SND_ERR_BAD_FORMAT);
  EXPECT_EQ(other, nullptr);
}

TEST_F(Library, BuffersPlayInTurnAndTheSampleEndsWhenTheyRunOut) {
  std::vector<std::int16_t> a(3000, 100), b(1000, -200);
  EXPECT_EQ(SndSampleBufferReady(sample_), 0);
  SndLoadSampleBuffer(sample_, 0, a.data(), 6000);
  EXPECT_EQ(SndSampleStatus(sample_), SND_SAMPLE_PLAYING);
  EXPECT_EQ(SndSampleBufferReady(sample_), 1);
  SndLoadSampleBuffer(sample_, 1, b.data(), 2000);
  EXPECT_EQ(SndSampleBufferReady(sample_), -1);
  // Halted before anything was heard, the lead already queued (a tenth of
  // a second) is silenced at once and nothing more is mixed; resumed, it
  // plays on from what had not been heard: all of it.
  SndStopSample(sample_);
  clock_.Advance(1000);
  const std::size_t before = out_.Captured().size();
  EXPECT_EQ(SndSampleStatus(sample_), SND_SAMPLE_STOPPED);
  EXPECT_EQ(out_.Captured().size(), before);
  SndResumeSample(sample_);
  for (int i = 0; i < 50 && SndSampleStatus(sample_) == SND_SAMPLE_PLAYING; ++i) clock_.Advance(10);
  EXPECT_EQ(SndSampleStatus(sample_), SND_SAMPLE_DONE);
  constexpr std::size_t kLead = 2205;
  std::vector<std::int16_t> expected(kLead, 0);
  expected.insert(expected.end(), a.begin(), a.end());
  expected.insert(expected.end(), b.begin(), b.end());
  const std::vector<std::int16_t> got = Out();
  ASSERT_GE(got.size(), expected.size());
  EXPECT_EQ(
      std::vector<std::int16_t>(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(expected.size())),
      expected);
}

// A sound of n frames for sample k: values small enough that six of them
// add up without clipping.
std::vector<std::int16_t> Tone(std::size_t n, int k) {
  std::vector<std::int16_t> v(n);
  for (std::size_t i = 0; i < n; ++i)
    v[i] = static_cast<std::int16_t>(static_cast<int>((i * 37 + 101 * k) % 4001) - 2000);
  return v;
}

// Adds a sound into an expected output from frame `at` on.
void AddAt(std::vector<std::int32_t>& mix, const std::vector<std::int16_t>& sound, std::size_t at,
           std::size_t until = SIZE_MAX) {
  for (std::size_t i = 0; i < sound.size() && at + i < mix.size() && at + i < until; ++i)
    mix[at + i] += sound[i];
}

// Samples loaded in one pass all begin on the first frame not heard yet,
// however much the first of them had the mixer queue ahead.
TEST_F(Library, SamplesStartedTogetherBeginTogether) {
  for (const int count : {2, 6}) {
    SCOPED_TRACE(count);
    std::vector<SndSample*> samples = {sample_};
    for (int k = 1; k < count; ++k) {
      samples.push_back(SndAllocateSampleHandle(driver_));
      SndInitSample(samples.back());
    }
    std::vector<std::vector<std::int16_t>> sounds;
    for (int k = 0; k < count; ++k) sounds.push_back(Tone(3000 + 500 * static_cast<std::size_t>(k), k));
    out_.ClearCaptured();
    for (int k = 0; k < count; ++k)
      SndLoadSampleBuffer(samples[static_cast<std::size_t>(k)], 0, sounds[static_cast<std::size_t>(k)].data(),
                          static_cast<std::uint32_t>(2 * sounds[static_cast<std::size_t>(k)].size()));
    for (int i = 0; i < 100; ++i) {
      clock_.Advance(10);
      SndServe(driver_);
    }
    std::vector<std::int32_t> expected(sounds.back().size(), 0);  // the longest
    for (const auto& sound : sounds) AddAt(expected, sound, 0);
    const std::vector<std::int16_t> got = Out();
    ASSERT_GE(got.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(got[i], expected[i]) << "frame " << i;
    for (std::size_t k = 1; k < samples.size(); ++k) SndReleaseSampleHandle(samples[k]);
  }
}

// A sample started while another plays is heard from the frame the output
// had reached when it was asked; one ended is silent from that frame on,
// whatever had been mixed ahead.
TEST_F(Library, StartsAndEndsAreHeardAtOnce) {
  SndSample* second = SndAllocateSampleHandle(driver_);
  SndInitSample(second);
  const std::vector<std::int16_t> first_sound = Tone(9000, 0), second_sound = Tone(5000, 3);
  SndLoadSampleBuffer(sample_, 0, first_sound.data(), 2 * 9000);
  clock_.Advance(37);  // 37 ms at 22050 a second: 815.85 frames heard
  SndServe(driver_);
  SndLoadSampleBuffer(second, 0, second_sound.data(), 2 * 5000);
  clock_.Advance(23);  // 507.15 more, 1323 in all
  SndEndSample(second);
  for (int i = 0; i < 100; ++i) {
    clock_.Advance(10);
    SndServe(driver_);
  }
  std::vector<std::int32_t> expected(first_sound.size(), 0);
  AddAt(expected, first_sound, 0);
  AddAt(expected, second_sound, 815, 1323);
  const std::vector<std::int16_t> got = Out();
  ASSERT_GE(got.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(got[i], expected[i]) << "frame " << i;
  SndReleaseSampleHandle(second);
}

// Frames heard at 22050 a second after `ms` milliseconds of the fake clock.
constexpr std::size_t HeardAfter(std::size_t ms) { return ms * 22050 / 1000; }

// Runs the output on for `ms` milliseconds, the mixer served every one.
void RunOn(FakeClock& clock, SndDriver* driver, int ms = 1000) {
  for (int i = 0; i < ms; ++i) {
    clock.Advance(1);
    SndServe(driver);
  }
}

// A volume or rate change while a sample plays is heard from the first
// frame not heard yet, not after what was mixed ahead; a sample beside it
// is untouched, and the changed sample ended later is cut where it is heard.
TEST_F(Library, VolumeAndRateChangesAreHeardAtOnce) {
  struct Case {
    const char* what;
    std::int32_t volume;
    std::int32_t rate;
  };
  const std::vector<std::int16_t> a = Tone(9000, 0), b = Tone(5000, 3);
  for (const Case c : {Case{"volume", 64, 22050}, Case{"rate", SND_MAX_VOLUME, 11025},
                       Case{"volume and rate", 30, 44100}, Case{"volume to silence", 0, 22050}}) {
    SCOPED_TRACE(c.what);
    out_.ClearCaptured();
    SndInitSample(sample_);
    SndSample* other = SndAllocateSampleHandle(driver_);
    SndInitSample(other);
    SndLoadSampleBuffer(sample_, 0, a.data(), 2 * 9000);
    SndLoadSampleBuffer(other, 0, b.data(), 2 * 5000);
    clock_.Advance(37);  // 815.85 frames heard
    SndSetSampleVolume(sample_, c.volume);
    SndSetSamplePlaybackRate(sample_, c.rate);
    clock_.Advance(20);  // 1256.85 frames heard
    SndEndSample(sample_);
    RunOn(clock_, driver_);

    // From frame 815 on, `a` from its frame 815 at the new rate and volume,
    // until it ends at frame 1256.
    std::vector<std::int32_t> expected(5000, 0);
    AddAt(expected, a, 0, 815);
    AddAt(expected, b, 0);
    const std::uint32_t step =
        static_cast<std::uint32_t>((std::uint64_t{static_cast<std::uint32_t>(c.rate)} << 16) / 22050);
    std::size_t from = 815;
    std::uint32_t frac = 0;
    for (std::size_t i = 815; i < 1256; ++i) {
      expected[i] += a[from] * c.volume / SND_MAX_VOLUME;
      for (frac += step; frac >= 0x10000; frac -= 0x10000) ++from;
    }
    const std::vector<std::int16_t> got = Out();
    ASSERT_GE(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i)
      ASSERT_EQ(got[i], i < expected.size() ? expected[i] : 0) << "frame " << i;
    SndReleaseSampleHandle(other);
  }
}

// What a sample started and ended again before a frame is heard, however
// often, leaves nothing in the output; ending the last sample that plays
// leaves silence from the first frame not heard, and a sample released
// while its frames are queued is never read again.
TEST_F(Library, WhatIsEndedBeforeItIsHeardLeavesNoTrace) {
  const std::vector<std::int16_t> first = Tone(6000, 0), second = Tone(5000, 3);
  for (const int cycles : {1, 200}) {
    SCOPED_TRACE(cycles);
    out_.ClearCaptured();
    SndSample* other = SndAllocateSampleHandle(driver_);
    SndInitSample(other);
    SndLoadSampleBuffer(sample_, 0, first.data(), 2 * 6000);
    clock_.Advance(30);
    for (int i = 0; i < cycles; ++i) {
      SndLoadSampleBuffer(other, 0, second.data(), 2 * 5000);
      SndEndSample(other);
    }
    EXPECT_EQ(SndSampleStatus(other), SND_SAMPLE_DONE);
    RunOn(clock_, driver_);
    const std::vector<std::int16_t> got = Out();
    ASSERT_GE(got.size(), first.size());
    for (std::size_t i = 0; i < first.size(); ++i) ASSERT_EQ(got[i], first[i]) << "frame " << i;
    SndReleaseSampleHandle(other);
    EXPECT_EQ(SndSampleStatus(sample_), SND_SAMPLE_DONE);
  }

  // The last sound ended, or released with its memory freed, 40 ms in.
  for (const bool release : {false, true}) {
    SCOPED_TRACE(release ? "released" : "ended");
    out_.ClearCaptured();
    SndSample* s = SndAllocateSampleHandle(driver_);
    SndInitSample(s);
    auto sound = std::make_unique<std::vector<std::int16_t>>(Tone(6000, 1));
    SndLoadSampleBuffer(s, 0, sound->data(), 2 * 6000);
    clock_.Advance(40);
    if (release) {
      SndReleaseSampleHandle(s);
      sound.reset();
    } else {
      SndEndSample(s);
      EXPECT_EQ(SndSampleStatus(s), SND_SAMPLE_DONE);
    }
    RunOn(clock_, driver_);
    std::vector<std::int16_t> expected = Tone(6000, 1);
    expected.resize(HeardAfter(40));
    const std::vector<std::int16_t> got = Out();
    ASSERT_GE(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i)
      ASSERT_EQ(got[i], i < expected.size() ? expected[i] : 0) << "frame " << i;
    if (!release) SndReleaseSampleHandle(s);
  }
}

// Halted and resumed: at once, nothing is lost or repeated; halted just as
// its first buffer has been heard, that buffer is free, and resumed later
// the second follows the silence that replaced what was queued.
TEST_F(Library, HaltAndResumeGoOnFromTheFirstFrameNotHeard) {
  const std::vector<std::int16_t> a = Tone(HeardAfter(40), 1), b = Tone(3000, 2);
  SndLoadSampleBuffer(sample_, 0, a.data(), static_cast<std::uint32_t>(2 * a.size()));
  SndLoadSampleBuffer(sample_, 1, b.data(), static_cast<std::uint32_t>(2 * b.size()));
  clock_.Advance(17);
  SndStopSample(sample_);
  SndResumeSample(sample_);
  clock_.Advance(23);  // 40 ms in: all of the first buffer heard
  SndStopSample(sample_);
  EXPECT_EQ(SndSampleStatus(sample_), SND_SAMPLE_STOPPED);
  EXPECT_EQ(SndSampleBufferReady(sample_), 0);
  RunOn(clock_, driver_);
  SndResumeSample(sample_);
  RunOn(clock_, driver_);
  EXPECT_EQ(SndSampleStatus(sample_), SND_SAMPLE_DONE);
  // Resumed 17 ms in, the mixer queued on to a tenth of a second (2205
  // frames) past that: what of it was not heard at the halt became silence.
  // Then the queue ran dry.
  const std::size_t queued_to = HeardAfter(17) + 2205;
  const std::vector<std::int16_t> got = Out();
  ASSERT_GE(got.size(), queued_to + b.size());
  for (std::size_t i = 0; i < a.size(); ++i) ASSERT_EQ(got[i], a[i]) << "frame " << i;
  for (std::size_t i = a.size(); i < queued_to; ++i) ASSERT_EQ(got[i], 0) << "frame " << i;
  for (std::size_t i = 0; i < b.size(); ++i) ASSERT_EQ(got[queued_to + i], b[i]) << "frame " << queued_to + i;

  // Halted while only its last frames are queued (it ran out of buffers as
  // they were mixed): silent at once, and resumed, it plays what is left.
  out_.ClearCaptured();
  const std::vector<std::int16_t> c = Tone(1000, 4);
  const int index = SndSampleBufferReady(sample_);
  ASSERT_TRUE(index == 0 || index == 1);
  SndLoadSampleBuffer(sample_, index, c.data(), 2 * 1000);
  clock_.Advance(10);  // 220 frames heard
  SndStopSample(sample_);
  EXPECT_EQ(SndSampleStatus(sample_), SND_SAMPLE_STOPPED);
  RunOn(clock_, driver_);
  SndResumeSample(sample_);
  RunOn(clock_, driver_);
  EXPECT_EQ(SndSampleStatus(sample_), SND_SAMPLE_DONE);
  const std::vector<std::int16_t> then = Out();
  const std::size_t heard = HeardAfter(10);
  ASSERT_GE(then.size(), c.size());
  for (std::size_t i = 0; i < heard; ++i) ASSERT_EQ(then[i], c[i]) << "frame " << i;
  const auto rest = std::search(then.begin() + static_cast<std::ptrdiff_t>(heard), then.end(),
                                c.begin() + static_cast<std::ptrdiff_t>(heard), c.end());
  ASSERT_NE(rest, then.end()) << "the rest is not heard";
  EXPECT_TRUE(std::all_of(then.begin() + static_cast<std::ptrdiff_t>(heard), rest, [](auto v) {
    return v == 0;
  })) << "heard while halted";
  EXPECT_TRUE(std::all_of(rest + static_cast<std::ptrdiff_t>(c.size() - heard), then.end(),
                          [](auto v) { return v == 0; }));
}

// A buffer loaded after the sample ran out of them, while its last frames
// are still to be heard, follows them without a gap; the sample plays until
// the last frame of it has been heard.
TEST_F(Library, BufferLoadedWhileTheTailIsQueuedFollowsIt) {
  const std::vector<std::int16_t> a = Tone(1000, 1), b = Tone(3000, 2);
  SndLoadSampleBuffer(sample_, 0, a.data(), 2 * 1000);
  RunOn(clock_, driver_, 10);
  EXPECT_EQ(SndSampleStatus(sample_), SND_SAMPLE_PLAYING);
  ASSERT_EQ(SndSampleBufferReady(sample_), 1);
  SndLoadSampleBuffer(sample_, 1, b.data(), 2 * 3000);
  RunOn(clock_, driver_, 44);  // 1190 frames heard: the first buffer, and the second begun
  EXPECT_EQ(SndSampleBufferReady(sample_), 0);
  RunOn(clock_, driver_, 126);  // 3969 frames heard, 31 to go
  EXPECT_EQ(SndSampleStatus(sample_), SND_SAMPLE_PLAYING);
  EXPECT_EQ(SndSampleBufferReady(sample_), 0);
  RunOn(clock_, driver_, 2);  // 4013
  EXPECT_EQ(SndSampleStatus(sample_), SND_SAMPLE_DONE);
  EXPECT_EQ(SndSampleBufferReady(sample_), 0);
  RunOn(clock_, driver_);
  std::vector<std::int16_t> expected = a;
  expected.insert(expected.end(), b.begin(), b.end());
  const std::vector<std::int16_t> got = Out();
  ASSERT_GE(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i)
    ASSERT_EQ(got[i], i < expected.size() ? expected[i] : 0) << "frame " << i;
}

// An output that refuses what is pushed while told to.
class RefusingOutput final : public SoundOutput {
 public:
  explicit RefusingOutput(ClockSoundOutput& out) : out_(out) {}
  bool Open(const SoundFormat& format) override { return out_.Open(format); }
  void Close() override { out_.Close(); }
  bool IsOpen() const override { return out_.IsOpen(); }
  const SoundFormat& Format() const override { return out_.Format(); }
  bool Push(const void* data, std::size_t bytes) override { return !refuse && out_.Push(data, bytes); }
  std::size_t Queued() override { return out_.Queued(); }
  void Clear() override { out_.Clear(); }
  bool Replace(const void* data, std::size_t bytes) override { return out_.Replace(data, bytes); }
  bool refuse = false;

 private:
  ClockSoundOutput& out_;
};

// What the output refuses to queue is mixed again once it takes it: the
// sample is heard in full, without a gap, and ends.
TEST_F(Library, WhatTheOutputRefusesIsMixedAgain) {
  SndShutdown();
  RefusingOutput refusing(out_);
  struct Back {  // to the fixture's output, however the test ends
    ClockSoundOutput& out;
    ~Back() {
      SndShutdown();
      SetSoundOutput(&out);
    }
  } back{out_};
  SetSoundOutput(&refusing);
  SndStartup();
  SndWaveFormat f;
  f.channels = 1;
  f.avg_bytes_per_sec = 22050 * 2;
  f.block_align = 2;
  ASSERT_EQ(SndWaveOutOpen(&driver_, 0, f), SND_OK);
  sample_ = SndAllocateSampleHandle(driver_);
  SndInitSample(sample_);
  const std::vector<std::int16_t> a = Tone(3000, 1);
  refusing.refuse = true;
  SndLoadSampleBuffer(sample_, 0, a.data(), 2 * 3000);
  RunOn(clock_, driver_, 20);
  refusing.refuse = false;
  RunOn(clock_, driver_, 1000);
  EXPECT_EQ(SndSampleStatus(sample_), SND_SAMPLE_DONE);
  EXPECT_EQ(SndSampleBufferReady(sample_), 1);
  const std::vector<std::int16_t> got = Out();
  ASSERT_GE(got.size(), a.size());
  for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], i < a.size() ? a[i] : 0) << "frame " << i;
}

TEST_F(Library, HalfRateRepeatsFramesAndVolumeScales) {
  std::vector<std::int16_t> a = {1000, 2000, 3000, 4000};
  SndSetSamplePlaybackRate(sample_, 11025);
  SndSetSampleVolume(sample_, 500);  // limited to 127
  SndLoadSampleBuffer(sample_, 0, a.data(), 8);
  std::vector<std::int16_t> got = Out();
  ASSERT_GE(got.size(), 8u);
  EXPECT_EQ(std::vector<std::int16_t>(got.begin(), got.begin() + 8),
            (std::vector<std::int16_t>{1000, 1000, 2000, 2000, 3000, 3000, 4000, 4000}));
  out_.ClearCaptured();
  clock_.Advance(1000);
  SndInitSample(sample_);
  SndSetSampleVolume(sample_, 0);
  SndLoadSampleBuffer(sample_, 0, a.data(), 8);
  got = Out();
  ASSERT_GE(got.size(), 4u);
  EXPECT_EQ(std::vector<std::int16_t>(got.begin(), got.begin() + 4), (std::vector<std::int16_t>(4, 0)));
}

// A model of the mix, one output frame at a time: each sample's buffers in
// turn, its place moved on by its rate over the output's, its volume and
// rate changed, and it halted and resumed, from the frame being heard.
class MixModel {
 public:
  struct Sample {
    int channels = 1, bits = 16;
    bool is_signed = true;
    std::int32_t volume = SND_MAX_VOLUME, rate = 22050;
    bool halted = false;
    // Its buffers' data and whole frames' bytes, the first one playing.
    std::vector<std::pair<const std::uint8_t*, std::size_t>> buffers;
    std::size_t pos = 0;  // bytes into the first
    std::uint32_t frac = 0;
  };

  MixModel(int channels, int rate) : channels_(channels), rate_(rate) {}
  std::vector<Sample> samples;
  // The frames mixed so far, interleaved by the output's channels, clipped.
  std::vector<std::int32_t> out;

  std::size_t Frames() const { return out.size() / static_cast<std::size_t>(channels_); }
  bool Playing() const {
    for (const Sample& s : samples)
      if (!s.buffers.empty()) return true;
    return false;
  }
  // Mixes on until frame `until`, or until no sample plays any more.
  void MixUntil(std::size_t until) {
    while (Frames() < until && Playing()) {
      std::int32_t l_sum = 0, r_sum = 0;
      for (Sample& s : samples) {
        if (s.halted || s.buffers.empty()) continue;
        const std::uint8_t* d = s.buffers.front().first + s.pos;
        auto value = [&s, d](int c) -> std::int32_t {
          if (s.bits == 16) return static_cast<std::int16_t>(d[2 * c] | d[2 * c + 1] << 8);
          return (s.is_signed ? static_cast<std::int8_t>(d[c]) : d[c] - 128) * 256;
        };
        std::int32_t l = value(0), r = s.channels == 2 ? value(1) : l;
        l = l * s.volume / SND_MAX_VOLUME;
        r = r * s.volume / SND_MAX_VOLUME;
        if (channels_ == 2) {
          l_sum += l;
          r_sum += r;
        } else {
          l_sum += (l + r) / 2;
        }
        const std::size_t frame_bytes = static_cast<std::size_t>(s.channels * s.bits / 8);
        s.frac += static_cast<std::uint32_t>((std::uint64_t{static_cast<std::uint32_t>(s.rate)} << 16) /
                                             static_cast<std::uint32_t>(rate_));
        for (; s.frac >= 0x10000 && !s.buffers.empty(); s.frac -= 0x10000) {
          s.pos += frame_bytes;
          if (s.pos + frame_bytes > s.buffers.front().second) {
            s.buffers.erase(s.buffers.begin());
            s.pos = 0;
          }
        }
        if (s.buffers.empty()) s.frac = 0;
      }
      out.push_back(std::clamp(l_sum, -32768, 32767));
      if (channels_ == 2) out.push_back(std::clamp(r_sum, -32768, 32767));
    }
  }

 private:
  int channels_, rate_;
};

// Samples of every type, played at the output's rate and at others, mono
// and stereo output of 8 and 16 bits, buffers refilled as they are freed,
// volumes and rates changed and samples halted and resumed at random
// moments while the mixer runs ahead: the output is the model's, frame by
// frame.
TEST_F(Library, RandomPlayMatchesAModelOfTheMix) {
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    SndWaveOutClose(driver_);
    SndWaveFormat f;
    const int out_rates[] = {22050, 11025, 44100};
    f.channels = static_cast<std::uint16_t>(pick(1, 2));
    f.bits_per_sample = static_cast<std::uint16_t>(pick(0, 3) == 0 ? 8 : 16);
    f.samples_per_sec = static_cast<std::uint32_t>(out_rates[pick(0, 2)]);
    f.block_align = static_cast<std::uint16_t>(f.channels * f.bits_per_sample / 8);
    f.avg_bytes_per_sec = f.samples_per_sec * f.block_align;
    const std::uint32_t opened = clock_.Millis();
    ASSERT_EQ(SndWaveOutOpen(&driver_, 0, f), SND_OK);
    out_.ClearCaptured();
    const auto out_rate = static_cast<std::int32_t>(f.samples_per_sec);
    // Rates the samples are given: the output's most often.
    const std::int32_t rates[] = {out_rate, out_rate, out_rate, 22050, 11025, 44100, 8000, 30001};
    // A buffer outlasts the lead and a step at the fastest rate, so that
    // one is loaded only while the one before it plays.
    const std::size_t min_frames = 44100 * 150 / 1000;

    MixModel model(f.channels, out_rate);
    std::vector<SndSample*> handles;
    std::vector<std::unique_ptr<std::vector<std::uint8_t>>> data;
    auto heard = [&] {
      return static_cast<std::size_t>(std::uint64_t{clock_.Millis() - opened} * f.samples_per_sec / 1000);
    };
    auto load = [&](std::size_t k, int index) {
      MixModel::Sample& m = model.samples[k];
      const std::size_t frame_bytes = static_cast<std::size_t>(m.channels * m.bits / 8);
      const std::size_t frames = min_frames + static_cast<std::size_t>(pick(0, static_cast<int>(min_frames)));
      // Bytes at the end short of a frame are not played; loud values now
      // and then clip.
      const std::size_t whole = frames * frame_bytes;
      auto buffer = std::make_unique<std::vector<std::uint8_t>>(
          whole + static_cast<std::size_t>(pick(0, static_cast<int>(frame_bytes) - 1)));
      const int loud = pick(0, 4) == 0 ? 127 : 12;
      for (std::size_t i = 0; i < buffer->size(); ++i) {
        const bool high = m.bits == 8 || i % 2 == 1;
        (*buffer)[i] =
            static_cast<std::uint8_t>(high ? pick(-loud, loud) + (m.is_signed ? 0 : 128) : pick(0, 255));
      }
      m.buffers.push_back({buffer->data(), whole});
      SndLoadSampleBuffer(handles[k], index, buffer->data(), static_cast<std::uint32_t>(buffer->size()));
      data.push_back(std::move(buffer));
    };
    const int count = pick(1, 4);
    for (int k = 0; k < count; ++k) {
      SndSample* s = SndAllocateSampleHandle(driver_);
      ASSERT_NE(s, nullptr);
      handles.push_back(s);
      MixModel::Sample m;
      const int type = pick(SND_TYPE_MONO_8, SND_TYPE_STEREO_16);
      const unsigned flags = pick(0, 1) ? SND_FLAG_SIGNED : 0u;
      SndInitSample(s);
      SndSetSampleType(s, type, flags);
      m.channels = (type & 2) ? 2 : 1;
      m.bits = (type & 1) ? 16 : 8;
      m.is_signed = m.bits == 16 || (flags & SND_FLAG_SIGNED) != 0;
      m.rate = rates[pick(0, 7)];
      m.volume = pick(0, 2) == 0 ? pick(0, SND_MAX_VOLUME) : SND_MAX_VOLUME;
      SndSetSamplePlaybackRate(s, m.rate);
      SndSetSampleVolume(s, m.volume);
      model.samples.push_back(m);
      load(static_cast<std::size_t>(k), 0);
      load(static_cast<std::size_t>(k), 1);
    }

    for (int step = 0; step < 400; ++step) {
      const bool feeding = step < 60;
      if (!feeding) {
        bool done = true;
        for (SndSample* s : handles) done = done && SndSampleStatus(s) == SND_SAMPLE_DONE;
        if (done) break;
      }
      clock_.Advance(static_cast<std::uint32_t>(pick(1, 30)));
      model.MixUntil(heard());
      for (int a = pick(0, 2); a > 0; --a) {
        const auto k = static_cast<std::size_t>(pick(0, count - 1));
        MixModel::Sample& m = model.samples[k];
        switch (pick(0, 3)) {
          case 0: {
            const int v = pick(-10, 140);
            SndSetSampleVolume(handles[k], v);
            m.volume = std::clamp(v, 0, SND_MAX_VOLUME);
            break;
          }
          case 1:
            m.rate = rates[pick(0, 7)];
            SndSetSamplePlaybackRate(handles[k], m.rate);
            break;
          case 2:
            // One plays on at least, so that the output never runs dry
            // and stays in step with the clock.
            if (feeding && std::count_if(model.samples.begin(), model.samples.end(),
                                         [](const MixModel::Sample& o) { return !o.halted; }) > 1) {
              SndStopSample(handles[k]);
              m.halted = !m.buffers.empty();
            }
            break;
          default:
            SndResumeSample(handles[k]);
            m.halted = false;
        }
      }
      if (!feeding)
        for (std::size_t k = 0; k < handles.size(); ++k) {
          SndResumeSample(handles[k]);
          model.samples[k].halted = false;
        }
      SndServe(driver_);
      for (std::size_t k = 0; feeding && k < handles.size(); ++k) {
        const int index = SndSampleBufferReady(handles[k]);
        if (index >= 0) load(k, index);
      }
    }
    for (SndSample* s : handles) ASSERT_EQ(SndSampleStatus(s), SND_SAMPLE_DONE);
    model.MixUntil(SIZE_MAX);
    RunOn(clock_, driver_, 200);

    const std::string& got = out_.Captured();
    const std::size_t bytes = static_cast<std::size_t>(f.bits_per_sample / 8);
    ASSERT_GE(got.size(), model.out.size() * bytes);
    for (std::size_t i = 0; i < got.size() / bytes; ++i) {
      const std::int32_t v = i < model.out.size() ? model.out[i] : 0;
      if (bytes == 2) {
        ASSERT_EQ(le::S16(got.data() + 2 * i), v) << "value " << i;
      } else {
        ASSERT_EQ(static_cast<std::uint8_t>(got[i]), static_cast<std::uint8_t>((v >> 8) + 128))
            << "value " << i;
      }
    }
    for (SndSample* s : handles) SndReleaseSampleHandle(s);
  }
}

}  // namespace
