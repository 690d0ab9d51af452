// Wave-out devices over the program's sound output: buffers played in order
// and marked done, pushed only a little ahead of what was played, positions,
// pause, reset, volume; and the same over SDL's dummy audio driver. The SDL
// output closing its device while quiet and opening it for the next sound,
// over SDL's "disk" driver (which writes what it plays into a file).
#include "platform/wave_out.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/le_bytes.h"
#include "platform/sound_output.h"
#include "testkit/image_files.h"
#include "testkit/tempdir.h"

namespace {

using namespace plat;

class WaveOutLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    WaveDeviceInfo info;
    info.caps.name = "card";
    info.caps.formats = 0xFFF;
    info.caps.channels = 2;
    info.output = &out_;
    SetWaveDevices({info});
  }
  void TearDown() override { ResetWaveDevices(); }

  // 11025 Hz mono 16-bit: 22050 bytes a second, a lead of 2204 bytes.
  const SoundFormat format_{11025, 1, 16};
  FakeClock clock_{500};
  ScopedClock scoped_{clock_};
  ClockSoundOutput out_{true};
};

TEST_F(WaveOutLayer, PlaysWrittenBuffersInOrderALittleAhead) {
  WaveOut* h = nullptr;
  ASSERT_EQ(WaveOutOpen(&h, 0, format_), MMSYSERR_NOERROR);
  WaveOut* second = nullptr;
  EXPECT_EQ(WaveOutOpen(&second, 0, format_), MMSYSERR_ALLOCATED);
  std::vector<std::uint8_t> a(8820, 0x11), b(8820, 0x22);  // 0.2 s each
  WaveHdr ha{a.data(), static_cast<std::uint32_t>(a.size()), 0};
  WaveHdr hb{b.data(), static_cast<std::uint32_t>(b.size()), 0};
  EXPECT_EQ(WaveOutWrite(h, &ha), WAVERR_UNPREPARED);
  ASSERT_EQ(WaveOutPrepareHeader(h, &ha), MMSYSERR_NOERROR);
  ASSERT_EQ(WaveOutPrepareHeader(h, &hb), MMSYSERR_NOERROR);
  ASSERT_EQ(WaveOutWrite(h, &ha), MMSYSERR_NOERROR);
  ASSERT_EQ(WaveOutWrite(h, &hb), MMSYSERR_NOERROR);
  const std::uint32_t lead = WaveOutLeadBytes(format_);
  EXPECT_EQ(lead, 2204u);
  EXPECT_EQ(out_.Captured().size(), lead);
  // What the caller mixes in after the write, ahead of the lead, is heard.
  a[5000] = 0x7F;
  std::uint64_t pos = 0;
  for (int step = 0; step < 30; ++step) {
    clock_.Advance(20);
    WaveOutService(h);
    ASSERT_EQ(WaveOutGetPosition(h, &pos), MMSYSERR_NOERROR);
    EXPECT_LE(out_.Captured().size(), pos + lead);
    EXPECT_EQ((ha.flags & WHDR_DONE) != 0, pos >= a.size()) << pos;
  }
  EXPECT_EQ(WaveOutUnprepareHeader(h, &hb), WAVERR_STILLPLAYING);
  EXPECT_EQ(WaveOutClose(h), WAVERR_STILLPLAYING);
  // Fed only from polls: the output runs dry between them.
  for (int step = 0; step < 50; ++step) {
    clock_.Advance(20);
    ASSERT_EQ(WaveOutGetPosition(h, &pos), MMSYSERR_NOERROR);
  }
  EXPECT_EQ(pos, a.size() + b.size());  // never past what was written
  EXPECT_TRUE(hb.flags & WHDR_DONE);
  std::string want(a.begin(), a.end());
  want.append(b.begin(), b.end());
  EXPECT_TRUE(out_.Captured() == want);
  EXPECT_EQ(WaveOutUnprepareHeader(h, &ha), MMSYSERR_NOERROR);
  EXPECT_EQ(WaveOutClose(h), MMSYSERR_NOERROR);
}

TEST_F(WaveOutLayer, PauseFreezesAndResetDropsEverything) {
  WaveOut* h = nullptr;
  ASSERT_EQ(WaveOutOpen(&h, 0, format_), MMSYSERR_NOERROR);
  std::vector<std::uint8_t> a(44100, 0);
  WaveHdr ha{a.data(), static_cast<std::uint32_t>(a.size()), 0};
  WaveOutPrepareHeader(h, &ha);
  WaveOutWrite(h, &ha);
  clock_.Advance(100);
  WaveOutService(h);
  ASSERT_EQ(WaveOutPause(h), MMSYSERR_NOERROR);
  std::uint64_t paused = 0, pos = 0;
  WaveOutGetPosition(h, &paused);
  EXPECT_EQ(paused, 2204u);
  clock_.Advance(3000);
  WaveOutGetPosition(h, &pos);
  EXPECT_EQ(pos, paused);
  ASSERT_EQ(WaveOutRestart(h), MMSYSERR_NOERROR);
  clock_.Advance(100);
  WaveOutGetPosition(h, &pos);
  EXPECT_GT(pos, paused);
  ASSERT_EQ(WaveOutReset(h), MMSYSERR_NOERROR);
  EXPECT_TRUE(ha.flags & WHDR_DONE);
  WaveOutGetPosition(h, &pos);
  EXPECT_EQ(pos, 0u);
  EXPECT_EQ(out_.Queued(), 0u);
  WaveOutUnprepareHeader(h, &ha);
  EXPECT_EQ(WaveOutClose(h), MMSYSERR_NOERROR);
}

TEST_F(WaveOutLayer, VolumeScalesWhatIsPushedPerChannel) {
  WaveOut* h = nullptr;
  ASSERT_EQ(WaveOutOpen(&h, 0, {11025, 2, 16}), MMSYSERR_NOERROR);
  std::vector<std::uint8_t> a(16);
  for (int i = 0; i < 8; ++i) le::Put16(&a[static_cast<std::size_t>(2 * i)], i % 2 ? 0x8000 : 20000);
  ASSERT_EQ(WaveOutSetVolume(h, 0xFFFFu << 16 | 0x7FFF), MMSYSERR_NOERROR);
  std::uint32_t v = 0;
  WaveOutGetVolume(h, &v);
  EXPECT_EQ(v, 0xFFFF7FFFu);
  WaveHdr ha{a.data(), 16, 0};
  WaveOutPrepareHeader(h, &ha);
  WaveOutWrite(h, &ha);
  const auto* got = reinterpret_cast<const std::uint8_t*>(out_.Captured().data());
  ASSERT_EQ(out_.Captured().size(), 16u);
  EXPECT_EQ(le::S16(got), 9999);        // left at half
  EXPECT_EQ(le::S16(got + 2), -32768);  // right whole
  clock_.Advance(100);
  WaveOutService(h);
  WaveOutUnprepareHeader(h, &ha);
  WaveOutClose(h);
}

TEST_F(WaveOutLayer, ErrorTextsAndBadCalls) {
  std::string text;
  for (int code : {MMSYSERR_ERROR, MMSYSERR_ALLOCATED, WAVERR_BADFORMAT, WAVERR_STILLPLAYING}) {
    EXPECT_TRUE(WaveOutGetErrorText(code, &text)) << code;
    EXPECT_FALSE(text.empty());
  }
  EXPECT_FALSE(WaveOutGetErrorText(9999, &text));
  WaveOut* h = nullptr;
  EXPECT_EQ(WaveOutOpen(&h, 1, format_), MMSYSERR_BADDEVICEID);
  EXPECT_EQ(WaveOutOpen(&h, 0, {11025, 3, 16}), WAVERR_BADFORMAT);
  out_.FailNextOpens(1);
  EXPECT_EQ(WaveOutOpen(&h, 0, format_), MMSYSERR_ERROR);
  EXPECT_EQ(h, nullptr);
  ASSERT_EQ(WaveOutOpen(&h, 0, format_), MMSYSERR_NOERROR);
  std::vector<std::uint8_t> odd(3);
  WaveHdr ho{odd.data(), 3, 0};
  WaveOutPrepareHeader(h, &ho);
  EXPECT_EQ(WaveOutWrite(h, &ho), MMSYSERR_INVALPARAM);  // not whole frames
  EXPECT_EQ(WaveOutClose(h), MMSYSERR_NOERROR);
}

// The default device on SDL's dummy driver plays by the real clock.
TEST(WaveOutSdl, DummyDriverPlaysWhatWasWritten) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  ResetWaveDevices();
  // the program's output, then the virtual driver's device
  ASSERT_EQ(WaveOutGetNumDevs(), 2);
  WaveOutCaps second;
  ASSERT_EQ(WaveOutGetDevCaps(1, &second), MMSYSERR_NOERROR);
  EXPECT_EQ(second.name, "QX Virtual Wave Out");
  WaveOut* h = nullptr;
  ASSERT_EQ(WaveOutOpen(&h, 0, {22050, 1, 16}), MMSYSERR_NOERROR);
  std::vector<std::uint8_t> a(4410, 0);  // 0.1 s
  WaveHdr ha{a.data(), static_cast<std::uint32_t>(a.size()), 0};
  WaveOutPrepareHeader(h, &ha);
  WaveOutWrite(h, &ha);
  std::uint64_t pos = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!(ha.flags & WHDR_DONE) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    WaveOutGetPosition(h, &pos);
  }
  EXPECT_TRUE(ha.flags & WHDR_DONE);
  EXPECT_EQ(pos, a.size());
  WaveOutUnprepareHeader(h, &ha);
  EXPECT_EQ(WaveOutClose(h), MMSYSERR_NOERROR);
  unsetenv("SDL_AUDIODRIVER");
}

// Sound of `frames` stereo frames, no sample silent, told apart by `seed`.
std::string Tone(std::size_t frames, int seed) {
  std::string pcm(frames * 4, '\0');
  auto* p = reinterpret_cast<std::uint8_t*>(pcm.data());
  for (std::size_t i = 0; i < frames * 2; ++i)
    le::Put16(p + 2 * i, static_cast<std::uint16_t>(1 + (seed * 7919 + static_cast<int>(i) * 37) % 20000));
  return pcm;
}

// Waits up to ten seconds for the output to close its device for quiet.
bool RestsSoon(const SdlSoundOutput& out) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!out.Resting() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return out.Resting();
}

// A sound, then quiet: the device closes once the sound has been heard in
// full; silence pushed meanwhile only counts down by the clock; the next
// sound opens the device again and is heard in full, after the silence
// still due, its pieces in the order pushed.
TEST(SdlSoundOutputRest, ClosesWhenQuietAndPlaysTheNextSoundInFull) {
  testkit::TempDir tmp;
  const std::string first = (tmp.Path() / "first.raw").string();
  const std::string second = (tmp.Path() / "second.raw").string();
  testkit::ScopedEnv driver("SDL_AUDIODRIVER", "disk");
  testkit::ScopedEnv file("SDL_DISKAUDIOFILE", first.c_str());
  SdlSoundOutput out(std::chrono::milliseconds(200));
  if (!out.Open({22050, 2, 16})) GTEST_SKIP() << "no SDL disk audio driver: " << out.Error();
  EXPECT_FALSE(out.Resting());

  const std::string a = Tone(2205, 1);  // 0.1 s
  ASSERT_TRUE(out.Push(a.data(), a.size()));
  ASSERT_TRUE(RestsSoon(out));
  EXPECT_TRUE(out.IsOpen());
  EXPECT_EQ(out.Queued(), 0u);
  // Closing the device ended its file: the whole sound is in it.
  const std::string heard_first = testkit::ReadFileBytes(first);
  EXPECT_NE(heard_first.find(a), std::string::npos) << heard_first.size() << " bytes heard";

  // Silence while resting: no device, played out by the clock.
  testkit::ScopedEnv next_file("SDL_DISKAUDIOFILE", second.c_str());
  const std::string quiet(22050 * 4 / 5, '\0');  // 0.2 s
  ASSERT_TRUE(out.Push(quiet.data(), quiet.size()));
  EXPECT_TRUE(out.Resting());
  EXPECT_LE(out.Queued(), quiet.size());

  // The next sound, in two pieces.
  const std::string b1 = Tone(4410, 2), b2 = Tone(2205, 3);
  ASSERT_TRUE(out.Push(b1.data(), b1.size()));
  EXPECT_FALSE(out.Resting());
  ASSERT_TRUE(out.Push(b2.data(), b2.size()));
  EXPECT_LE(out.Queued(), quiet.size() + b1.size() + b2.size());
  ASSERT_TRUE(RestsSoon(out));
  const std::string heard = testkit::ReadFileBytes(second);
  const std::size_t at = heard.find(b1 + b2);
  ASSERT_NE(at, std::string::npos) << heard.size() << " bytes heard";
  // Before it only silence: what was left of the quiet when it woke, and
  // whatever the device played as it started.
  EXPECT_EQ(heard.find_first_not_of('\0'), at);
  // The first file was not opened again.
  EXPECT_TRUE(testkit::ReadFileBytes(first) == heard_first);
  out.Close();
  EXPECT_FALSE(out.IsOpen());
  EXPECT_FALSE(out.Resting());
}

// Replacing what is queued: the device goes on from what it had heard of
// the old bytes straight into the new ones, with no gap between.
TEST(SdlSoundOutputRest, ReplaceGoesOnWithoutAGap) {
  testkit::TempDir tmp;
  const std::string file_name = (tmp.Path() / "heard.raw").string();
  testkit::ScopedEnv driver("SDL_AUDIODRIVER", "disk");
  testkit::ScopedEnv file("SDL_DISKAUDIOFILE", file_name.c_str());
  SdlSoundOutput out(std::chrono::milliseconds(200));
  if (!out.Open({22050, 2, 16})) GTEST_SKIP() << "no SDL disk audio driver: " << out.Error();
  const std::string a = Tone(22050, 1), b = Tone(2205, 2);  // 1 s, then 0.1 s
  ASSERT_TRUE(out.Push(a.data(), a.size()));
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  ASSERT_TRUE(out.Replace(b.data(), b.size()));
  EXPECT_LE(out.Queued(), b.size());
  ASSERT_TRUE(RestsSoon(out));
  const std::string heard = testkit::ReadFileBytes(file_name);
  const std::size_t at = heard.find(b);
  ASSERT_NE(at, std::string::npos) << heard.size() << " bytes heard";
  const std::size_t start = heard.find_first_not_of('\0');
  ASSERT_LT(start, at);
  EXPECT_LT(at - start, a.size()) << "the old bytes were not cut short";
  EXPECT_TRUE(heard.compare(start, at - start, a, 0, at - start) == 0)
      << "a gap or other bytes before the new";
  out.Close();
}

// Bytes put in place of the queue stand for its end: given for all of a
// sound as it was pushed, the part the device has played since is left
// out, so that the new bytes go on from where the old ones were cut off,
// and nothing is heard twice.
TEST(SdlSoundOutputRest, ReplaceLeavesOutWhatWasPlayedMeanwhile) {
  testkit::TempDir tmp;
  const std::string file_name = (tmp.Path() / "heard.raw").string();
  testkit::ScopedEnv driver("SDL_AUDIODRIVER", "disk");
  testkit::ScopedEnv file("SDL_DISKAUDIOFILE", file_name.c_str());
  SdlSoundOutput out(std::chrono::milliseconds(200));
  if (!out.Open({22050, 2, 16})) GTEST_SKIP() << "no SDL disk audio driver: " << out.Error();
  const std::string a = Tone(22050, 1), b = Tone(22050, 2);  // 1 s each
  ASSERT_TRUE(out.Push(a.data(), a.size()));
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  ASSERT_TRUE(out.Replace(b.data(), b.size()));
  ASSERT_TRUE(RestsSoon(out));
  const std::string heard = testkit::ReadFileBytes(file_name);
  const std::size_t start = heard.find_first_not_of('\0');
  ASSERT_NE(start, std::string::npos);
  ASSERT_LE(start + a.size(), heard.size());
  // Where what is heard leaves the old sound, the new one goes on.
  std::size_t cut = 0;
  while (cut < a.size() && heard[start + cut] == a[cut]) ++cut;
  ASSERT_GT(cut, 0u);
  ASSERT_LT(cut, a.size()) << "the old sound was not replaced";
  EXPECT_TRUE(heard.compare(start + cut, a.size() - cut, b, cut, b.size() - cut) == 0)
      << "the new sound does not go on from where the old one was cut off";
  EXPECT_EQ(heard.find_first_not_of('\0', start + a.size()), std::string::npos)
      << "heard longer than a sound";
  out.Close();
}

}  // namespace
