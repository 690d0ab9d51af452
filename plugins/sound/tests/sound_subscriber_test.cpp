// The sound plug-in on a fake bus, a fake clock and a capturing sound output
// without device: the channel protocol and its end notices, pausing, status
// and position, volumes, the output's open retries, and the PCM that reaches
// the output.
#include "plugins/sound/sound_subscriber.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/msgids.h"
#include "platform/clock.h"
#include "platform/digital_sound.h"
#include "platform/le_bytes.h"
#include "platform/msgbox.h"
#include "platform/sound_output.h"
#include "testkit/fake_bus.h"
#include "testkit/fake_settings.h"
#include "testkit/sound_resources.h"

namespace {

using testkit::ImaState;

constexpr std::uint32_t kWave = FourCC("WAVE");
constexpr std::int32_t kLong = 5, kOther = 6, kShort = 8;

// Streams whose zero-length locks inside the resource give a pointer, as a
// library stream's do, and which can be told to fail from some offset on.
class StreamingBus : public testkit::FakeBus {
 public:
  class Stream final : public CResourceStream {
   public:
    Stream(const std::string& bytes, std::uint32_t fail_from) : bytes_(bytes), fail_from_(fail_from) {}
    const void* Lock(std::uint32_t from, std::uint32_t to) override {
      if (from > to || to > bytes_.size() || from >= bytes_.size() || to > fail_from_) return nullptr;
      return bytes_.data() + from;
    }
    void Unlock(std::uint32_t, std::uint32_t) override {}
    std::uint32_t Size() override { return static_cast<std::uint32_t>(bytes_.size()); }
    bool HasNext() override { return false; }

   private:
    std::string bytes_;
    std::uint32_t fail_from_;
  };

  void AddSound(std::uint32_t id, std::string bytes, std::uint32_t fail_from = UINT32_MAX) {
    sounds_[id] = {std::move(bytes), fail_from};
  }
  CResourceStream* OpenResourceStream(std::uint32_t id, std::uint32_t type) override {
    auto it = sounds_.find(id);
    if (type != kWave || it == sounds_.end()) return nullptr;
    return new Stream(it->second.first, it->second.second);
  }

 private:
  std::map<std::uint32_t, std::pair<std::string, std::uint32_t>> sounds_;
};

std::vector<std::int16_t> Decoded(const std::string& resource) {
  AdpcmSound d;
  std::uint32_t offset = 0, length = 0;
  const auto* p = reinterpret_cast<const std::uint8_t*>(resource.data());
  if (!d.ReadHeader(p, static_cast<std::uint32_t>(resource.size()), &offset, &length)) return {};
  std::vector<std::int16_t> pcm(2 * static_cast<std::size_t>(length));
  d.Decode(p + offset, pcm.data(), static_cast<std::int32_t>(length));
  return pcm;
}

std::string Sound(int channels, int frames, std::uint32_t trailing = 0) {
  const std::vector<ImaState> start = {{200, 30}, {-100, 25}};
  const std::string adpcm = testkit::EncodeIma(testkit::Tone(frames, channels, 523, 12000), channels, start);
  return testkit::WriteWaveResource(channels, start, adpcm, trailing);
}

class SoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::SetSoundOutput(&output_);
    plat::SetMessageBoxes(&boxes_);
    plat::SndSetPreference(plat::SND_PREF_PLAIN_WAVE_OUT, 0);
    settings_.Install(bus_);
    bus_.AddSound(kLong, Sound(1, 100000));  // about 4.5 seconds
    bus_.AddSound(kOther, Sound(2, 50000));
    bus_.AddSound(kShort, Sound(1, 3000));
  }
  void TearDown() override {
    sound_.DeInit();
    plat::SetSoundOutput(nullptr);
    plat::SetMessageBoxes(nullptr);
  }

  MsgWord Send(std::int32_t id, std::vector<MsgWord> args = {}) {
    std::vector<MsgWord> storage(args.size() + 2);
    auto* m = reinterpret_cast<MessageRecord*>(storage.data());
    m->SetHeader(MessageRecord::SizeFor(static_cast<std::int32_t>(args.size())), id);
    std::copy(args.begin(), args.end(), m->Args());
    return bus_.Send(m);
  }
  // MSG_SOUND_ENDED notices since the last call, as {id, reason} pairs.
  std::vector<std::vector<MsgWord>> Ended() {
    std::vector<std::vector<MsgWord>> out;
    for (const auto& s : bus_.LogOf(MSG_SOUND_ENDED)) out.push_back(s.args);
    bus_.ClearLog();
    return out;
  }
  struct Status {
    MsgWord result;
    std::int32_t status, position;
  };
  Status StatusOf(std::int32_t channel) {
    std::int32_t position = -1, status = -1;
    const MsgWord r = Send(MSG_SOUND_STATUS, {channel, PtrWord(&position), PtrWord(&status)});
    return {r, status, position};
  }
  // Services every 10 ms until a sound ends (or a bound is reached); the
  // notices are kept for Ended().
  bool RunUntilEnded(int max_passes = 2000) {
    bus_.ClearLog();
    for (int i = 0; i < max_passes; ++i) {
      clock_.Advance(10);
      Send(MSG_SOUND_SERVICE);
      if (!bus_.LogOf(MSG_SOUND_ENDED).empty()) return true;
    }
    return false;
  }

  plat::FakeClock clock_{5000};
  plat::ScopedClock scoped_{clock_};
  plat::ClockSoundOutput output_{true};
  plat::HeadlessMessageBoxes boxes_;
  StreamingBus bus_;
  testkit::FakeSettings settings_;
  CSoundSubscriber sound_;
};

TEST_F(SoundTest, ChannelProtocol) {
  ASSERT_TRUE(sound_.Init(&bus_));
  bus_.ClearLog();
  using W = std::vector<MsgWord>;
  struct Step {
    const char* what;
    std::int32_t id;
    W args;
    std::vector<W> ended;
  };
  const Step steps[] = {
      {"start on an idle channel", MSG_SOUND_PLAY, {kLong, 1}, {{0, 2}}},
      {"replace on a busy channel", MSG_SOUND_PLAY, {kOther, 1}, {{kLong, 2}}},
      {"a missing sound changes nothing", MSG_SOUND_PLAY, {99, 1}, {}},
      {"channel 6 is refused", MSG_SOUND_PLAY, {kLong, 6}, {}},
      {"channel -1 is refused", MSG_SOUND_PLAY, {kLong, -1}, {}},
      {"start on channel 2", MSG_SOUND_PLAY, {kLong, 2}, {{0, 2}}},
      {"stop by id", MSG_SOUND_STOP, {kLong, 0}, {{kLong, 0}}},
      {"start on channel 3", MSG_SOUND_PLAY, {kLong, 3}, {{0, 2}}},
      {"stop by channel number", MSG_SOUND_STOP, {0, 3}, {{kLong, 0}}},
      {"stop a channel that never played", MSG_SOUND_STOP, {0, 4}, {}},
      {"stop all", MSG_SOUND_STOP, {0, 0}, {{0, 0}, {kOther, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
  };
  for (const Step& s : steps) {
    Send(s.id, s.args);
    EXPECT_EQ(Ended(), s.ended) << s.what;
  }
  for (int c = 0; c < 6; ++c) EXPECT_EQ(StatusOf(c).status, 0) << c;

  // A short sound finishes on its own.
  Send(MSG_SOUND_PLAY, {kShort, 0});
  Ended();
  ASSERT_TRUE(RunUntilEnded());
  EXPECT_EQ(Ended(), (std::vector<W>{{kShort, 1}}));
  EXPECT_EQ(StatusOf(0).status, 0);
}

TEST_F(SoundTest, EndNoticeMayStartAnotherSoundOnTheSameChannel) {
  ASSERT_TRUE(sound_.Init(&bus_));
  Send(MSG_SOUND_PLAY, {kLong, 2});
  bool once = false;
  bus_.SetAnswer(MSG_SOUND_ENDED, [&](MessageRecord* m, MsgWord*) {
    if (m->IntArg(0) == kLong && !once) {
      once = true;
      Send(MSG_SOUND_PLAY, {kShort, 2});
    }
  });
  Send(MSG_SOUND_PLAY, {kOther, 2});
  // The sound started by the notice keeps the channel.
  EXPECT_EQ(sound_.Channel(2).sound_id, kShort);
}

TEST_F(SoundTest, PauseAndDeactivationKeepScriptPausedChannelsPaused) {
  ASSERT_TRUE(sound_.Init(&bus_));
  Send(MSG_SOUND_PLAY, {kLong, 0});
  Send(MSG_SOUND_PLAY, {kOther, 1});
  Ended();
  Send(MSG_SOUND_PAUSE, {1, 1});  // a script's pause
  EXPECT_EQ(StatusOf(1).status, 2);
  Send(MSG_PAUSE);
  Send(MSG_PAUSE);
  EXPECT_EQ(StatusOf(0).status, 2);
  Send(MSG_RESUME);
  EXPECT_EQ(StatusOf(0).status, 1);
  EXPECT_EQ(StatusOf(1).status, 2);
  // A halted channel does not move on.
  const std::int32_t at = StatusOf(1).position;
  for (int i = 0; i < 400; ++i) {
    clock_.Advance(10);
    Send(MSG_SOUND_SERVICE);
  }
  EXPECT_EQ(StatusOf(1).position, at);
  EXPECT_GT(StatusOf(0).position, 2 * (38 + 32768));
  Send(MSG_SOUND_PAUSE, {1, 0});
  EXPECT_EQ(StatusOf(1).status, 1);
  // Channels outside 0-5 are ignored.
  Send(MSG_SOUND_PAUSE, {7, 1});
  EXPECT_TRUE(Ended().empty());
}

TEST_F(SoundTest, StatusPositionAndDriver) {
  ASSERT_TRUE(sound_.Init(&bus_));
  const Status outside = StatusOf(6);
  EXPECT_EQ(outside.result, 0);
  EXPECT_EQ(outside.status, 0);
  EXPECT_EQ(outside.position, 0);
  const Status idle = StatusOf(0);
  EXPECT_EQ(idle.result, 1);
  EXPECT_EQ(idle.status, 0);
  EXPECT_EQ(idle.position, 0);

  // Two stereo-sized buffers queued at the start: 2 x 16384 ADPCM bytes read.
  Send(MSG_SOUND_PLAY, {kLong, 0});
  const Status playing = StatusOf(0);
  EXPECT_EQ(playing.status, 1);
  EXPECT_EQ(playing.position, 2 * (38 + 2 * 16384));

  // A new place starts the decoder again from the header's state; places
  // outside the data go to its nearer end.
  const SoundChannel& ch = sound_.Channel(0);
  ASSERT_NE(ch.decoder.Predictor(0), 200);
  EXPECT_EQ(Send(MSG_SOUND_SET_POSITION, {0, 2 * 1000}), 1);
  EXPECT_EQ(ch.read_pos, 1000u);
  EXPECT_EQ(ch.decoder.Predictor(0), 200);
  EXPECT_EQ(ch.decoder.StepIndex(0), 30);
  Send(MSG_SOUND_SET_POSITION, {0, 0});
  EXPECT_EQ(ch.read_pos, 38u);
  Send(MSG_SOUND_SET_POSITION, {0, INT32_MAX});
  EXPECT_EQ(ch.read_pos, ch.end_pos);
  EXPECT_EQ(Send(MSG_SOUND_SET_POSITION, {1, 100}), 0);   // idle
  EXPECT_EQ(Send(MSG_SOUND_SET_POSITION, {-1, 100}), 0);  // outside

  EXPECT_EQ(Send(MSG_SOUND_GET_DRIVER, {2}), PtrWord(sound_.Driver()));
  EXPECT_NE(sound_.Driver(), nullptr);
  EXPECT_EQ(Send(MSG_SOUND_GET_DRIVER, {1}), 0);

  // Shut-down stops every channel without a notice.
  Ended();
  Send(MSG_SHUTDOWN);
  EXPECT_EQ(StatusOf(0).status, 0);
  EXPECT_TRUE(Ended().empty());
}

TEST(SoundVolume, LevelRows) {
  const std::pair<std::int32_t, std::int32_t> rows[] = {{0, 127},    {-600, 63},   {1, 127},   {2000, 127},
                                                        {-10000, 0}, {INT_MIN, 0}, {-100, 113}};
  for (const auto& [v, level] : rows) EXPECT_EQ(CSoundSubscriber::Level(v), level) << v;
}

// The output as frames of two 16-bit channels.
std::vector<std::int16_t> Frames(const std::string& pcm) {
  std::vector<std::int16_t> v(pcm.size() / 2);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = le::S16(pcm.data() + 2 * i);
  return v;
}

struct WholeCase {
  const char* what;
  int channels;         // of the sound
  const char* ch_mode;  // CH0, or null for none
  std::uint32_t trailing;
  std::int32_t volume;
};

class WholeSound : public SoundTest, public ::testing::WithParamInterface<WholeCase> {};

// The whole of a short sound reaches the output as its decoding at its own
// speed, followed by silence, and the channel then finishes.
TEST_P(WholeSound, ReachesTheOutputAsItsDecoding) {
  const WholeCase c = GetParam();
  if (c.ch_mode) settings_.Set("Common", "CH0", c.ch_mode);
  const std::string resource = Sound(c.channels, 3001, c.trailing);
  bus_.AddSound(kShort, resource);
  ASSERT_TRUE(sound_.Init(&bus_));
  Send(MSG_SOUND_SET_VOLUME, {0, c.volume});
  Send(MSG_SOUND_PLAY, {kShort, 0});
  ASSERT_TRUE(RunUntilEnded()) << c.what;
  EXPECT_EQ(Ended(), (std::vector<std::vector<MsgWord>>{{kShort, 1}})) << c.what;

  const std::vector<std::int16_t> decoded = Decoded(resource);
  const std::size_t frames = decoded.size() / static_cast<std::size_t>(c.channels);
  const std::vector<std::int16_t> out = Frames(output_.Captured());
  ASSERT_GE(out.size(), 2 * frames) << c.what;
  const std::int32_t level = CSoundSubscriber::Level(c.volume);
  for (std::size_t f = 0; f < frames; ++f) {
    for (int side = 0; side < 2; ++side) {
      const std::int32_t v = decoded[f * static_cast<std::size_t>(c.channels) + (c.channels == 2 ? side : 0)];
      ASSERT_EQ(out[2 * f + side], v * level / 127) << c.what << " frame " << f;
    }
  }
  for (std::size_t i = 2 * frames; i < out.size(); ++i) ASSERT_EQ(out[i], 0) << c.what << " after the end";
}

INSTANTIATE_TEST_SUITE_P(Cases, WholeSound,
                         ::testing::Values(WholeCase{"mono sound, stereo channel", 1, nullptr, 0, 0},
                                           WholeCase{"stereo sound, stereo channel", 2, "2", 0, 0},
                                           WholeCase{"stereo sound, mono channel", 2, "1", 0, 0},
                                           WholeCase{"mono sound, mono channel, -6 dB", 1, "1", 0, -600},
                                           WholeCase{"data ends before the resource", 1, nullptr, 700, 0}));

TEST_F(SoundTest, RefusedSoundsAndBrokenStreams) {
  ASSERT_TRUE(sound_.Init(&bus_));
  std::string outside = Sound(1, 2000);
  outside.replace(4, 4, le::Bytes32(le::U32At(outside, 4) + 1));  // one byte more than there is
  std::string three = Sound(1, 2000);
  three.replace(20, 2, std::string("\x03\x00", 2));
  std::string garbage(100, 'x');
  const std::pair<const char*, std::string> refused[] = {
      {"data past the end", outside}, {"three channels", three}, {"not a sound", garbage}};
  for (const auto& [what, bytes] : refused) {
    bus_.AddSound(kShort, bytes);
    Ended();
    Send(MSG_SOUND_PLAY, {kShort, 4});
    EXPECT_EQ(Ended(), (std::vector<std::vector<MsgWord>>{{0, 2}})) << what;
    EXPECT_EQ(StatusOf(4).status, 0) << what;
  }

  // A stream that fails half-way ends the sound as if its data had ended.
  bus_.AddSound(kLong, Sound(1, 100000), 38 + 20000);
  Ended();
  Send(MSG_SOUND_PLAY, {kLong, 5});
  ASSERT_TRUE(RunUntilEnded());
  EXPECT_EQ(Ended(), (std::vector<std::vector<MsgWord>>{{kLong, 1}}));
}

TEST_F(SoundTest, OutputRetriesAndTheSoundCardBox) {
  struct Row {
    int failures;
    bool ok;
    int bits;
    int plain_pref;
  };
  const Row rows[] = {{0, true, 16, 0}, {1, true, 16, 1}, {2, true, 8, 1}, {3, false, 0, 1}};
  for (const Row& r : rows) {
    plat::SndSetPreference(plat::SND_PREF_PLAIN_WAVE_OUT, 0);
    boxes_.Clear();
    output_.FailNextOpens(r.failures);
    CSoundSubscriber s;
    EXPECT_EQ(s.Init(&bus_), r.ok) << r.failures;
    EXPECT_EQ(plat::SndGetPreference(plat::SND_PREF_PLAIN_WAVE_OUT), r.plain_pref) << r.failures;
    EXPECT_EQ(output_.IsOpen(), r.ok) << r.failures;
    if (r.ok) {
      EXPECT_EQ(output_.Format().bits, r.bits);
      EXPECT_EQ(output_.Format().channels, 2);
      EXPECT_EQ(output_.Format().rate, 22050);
      EXPECT_TRUE(boxes_.Boxes().empty());
      s.DeInit();
      EXPECT_FALSE(output_.IsOpen());
    } else {
      ASSERT_EQ(boxes_.Boxes().size(), 1u);
      EXPECT_EQ(boxes_.Boxes()[0].caption, "Sound Problem:");
      EXPECT_EQ(
          boxes_.Boxes()[0].text,
          "The game was unable to access your sound card.\nAnother program may be using your sound card, "
          "or it may not be installed properly.");
      EXPECT_EQ(boxes_.Boxes()[0].style, plat::MB_OK | plat::MB_ICONERROR);
    }
  }
}

// Eight-bit output carries the same sound, unsigned.
TEST_F(SoundTest, EightBitOutput) {
  output_.FailNextOpens(2);
  ASSERT_TRUE(sound_.Init(&bus_));
  const std::string resource = Sound(1, 501);
  bus_.AddSound(kShort, resource);
  Send(MSG_SOUND_PLAY, {kShort, 0});
  ASSERT_TRUE(RunUntilEnded());
  const std::vector<std::int16_t> decoded = Decoded(resource);
  const std::string& out = output_.Captured();
  ASSERT_GE(out.size(), 2 * decoded.size());
  for (std::size_t f = 0; f < decoded.size(); ++f)
    ASSERT_EQ(static_cast<std::uint8_t>(out[2 * f]), (decoded[f] >> 8) + 128) << f;
}

}  // namespace

namespace {

// The frame loop passes every 10 ms only while a subscriber wants the
// sub-tick: a channel that plays does (it is refilled and its end noticed on
// passes), an idle or halted one does not.
TEST_F(SoundTest, APlayingChannelWantsTheSubTick) {
  ASSERT_TRUE(sound_.Init(&bus_));
  EXPECT_EQ(Send(MSG_TICK_WANTED), 0);
  Send(MSG_SOUND_PLAY, {kShort, 3});
  EXPECT_NE(Send(MSG_TICK_WANTED), 0);
  Send(MSG_SOUND_PAUSE, {3, 1});
  EXPECT_EQ(Send(MSG_TICK_WANTED), 0);
  Send(MSG_SOUND_PAUSE, {3, 0});
  EXPECT_NE(Send(MSG_TICK_WANTED), 0);
  ASSERT_TRUE(RunUntilEnded());
  EXPECT_EQ(Send(MSG_TICK_WANTED), 0);
}

}  // namespace

namespace {

// The captured output against the exact mix: each sound's decoding added
// from the frame at which it was heard, limited to 16 bits. Mono sounds on
// a stereo output, both sides alike.
struct Placed {
  const std::vector<std::int16_t>* pcm;
  std::size_t from, until;  // output frames
};

void ExpectMix(const std::vector<std::int16_t>& out, const std::vector<Placed>& sounds, std::size_t frames) {
  ASSERT_GE(out.size(), 2 * frames);
  for (std::size_t f = 0; f < frames; ++f) {
    std::int32_t v = 0;
    for (const Placed& p : sounds)
      if (f >= p.from && f < p.until && f - p.from < p.pcm->size()) v += (*p.pcm)[f - p.from];
    v = std::clamp<std::int32_t>(v, -32768, 32767);
    ASSERT_EQ(out[2 * f], v) << "frame " << f;
    ASSERT_EQ(out[2 * f + 1], v) << "frame " << f;
  }
}

// Sounds started in one pass (one animation step) are heard together from
// the first frame on.
TEST_F(SoundTest, SoundsStartedTogetherPlayTogether) {
  const std::vector<std::int16_t> decoded = Decoded(Sound(1, 3000));
  for (const std::int32_t count : {2, 6}) {
    SCOPED_TRACE(count);
    ASSERT_TRUE(sound_.Init(&bus_));
    output_.ClearCaptured();
    for (std::int32_t c = 0; c < count; ++c) Send(MSG_SOUND_PLAY, {kShort, c});
    ASSERT_TRUE(RunUntilEnded());
    std::vector<Placed> placed(static_cast<std::size_t>(count), Placed{&decoded, 0, SIZE_MAX});
    ExpectMix(Frames(output_.Captured()), placed, decoded.size());
    sound_.DeInit();
    clock_.Advance(1000);
  }
}

// A sound started while another plays is heard from the frame the output
// had reached when it was asked, and a stop silences it from that frame,
// whatever the mixer had queued ahead.
TEST_F(SoundTest, StartsAndStopsWhileAnotherPlaysAreHeardAtOnce) {
  const std::vector<std::int16_t> long_pcm = Decoded(Sound(1, 100000)), short_pcm = Decoded(Sound(1, 3000));
  ASSERT_TRUE(sound_.Init(&bus_));
  Send(MSG_SOUND_PLAY, {kLong, 0});
  for (int i = 0; i < 5; ++i) {
    clock_.Advance(10);
    Send(MSG_SOUND_SERVICE);
  }
  Send(MSG_SOUND_PLAY, {kShort, 1});  // after 50 ms: 1102.5 frames heard
  for (int i = 0; i < 3; ++i) {
    clock_.Advance(10);
    Send(MSG_SOUND_SERVICE);
  }
  Send(MSG_SOUND_STOP, {kShort, 0});  // after 80 ms: 1764 frames
  for (int i = 0; i < 30; ++i) {
    clock_.Advance(10);
    Send(MSG_SOUND_SERVICE);
  }
  ExpectMix(Frames(output_.Captured()), {{&long_pcm, 0, SIZE_MAX}, {&short_pcm, 1102, 1764}}, 6000);
}

}  // namespace
