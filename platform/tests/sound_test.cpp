// The sound output without device and the digital sound library's samples
// and mixer on it, under a fake clock.
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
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

}  // namespace
