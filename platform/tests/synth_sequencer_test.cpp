// The synthesizer's sequencer: lengths of the tempo map against
// FluidSynth's own player, and tunes heard in the program's sound output.
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fluidsynth.h>
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/midi_file.h"
#include "platform/sequencer.h"
#include "platform/sound_output.h"
#include "testkit/fake_wave_out.h"
#include "testkit/midi_files.h"
#include "testkit/tempdir.h"

namespace {

struct FluidRun {
  double ms;  // played
  int tick;   // the player's tick at the end
};

// FluidSynth's own player on the file: 22050 Hz frames rendered with the
// sample clock until it is done, or for `limitMs` when not 0.
FluidRun FluidPlay(const std::string& bytes, int limitMs) {
  fluid_settings_t* settings = new_fluid_settings();
  fluid_settings_setnum(settings, "synth.sample-rate", 22050);
  fluid_settings_setstr(settings, "player.timing-source", "sample");
  fluid_synth_t* synth = new_fluid_synth(settings);
  fluid_player_t* player = new_fluid_player(synth);
  fluid_player_add_mem(player, bytes.data(), bytes.size());
  fluid_player_play(player);
  std::vector<float> buffer(2 * 64);
  const std::uint64_t limit = std::uint64_t(limitMs > 0 ? limitMs : 600000) * 22050 / 1000;
  std::uint64_t frames = 0;
  while (fluid_player_get_status(player) == FLUID_PLAYER_PLAYING && frames < limit) {
    fluid_synth_write_float(synth, 64, buffer.data(), 0, 2, buffer.data(), 1, 2);
    frames += 64;
  }
  const FluidRun run{double(frames) * 1000.0 / 22050.0, fluid_player_get_current_tick(player)};
  delete_fluid_player(player);
  delete_fluid_synth(synth);
  delete_fluid_settings(settings);
  return run;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// FluidSynth's player lets the notes die away for two seconds after the
// last event before it reports that it is done.
constexpr double kFluidGraceMs = 2000;

TEST(SynthSequencerTest, TempoMapLengthsMatchFluidSynthsPlayer) {
  const std::pair<const char*, std::string> files[] = {
      {"scale", testkit::MidiScale(8, 500000)},
      {"slow scale", testkit::MidiScale(5, 1200000, 96)},
      {"tempo changes", testkit::MidiWriter(1, 120)
                            .Track()
                            .Tempo(0, 400000)
                            .Tempo(240, 900000)
                            .Tempo(240, 300000)
                            .EndOfTrack()
                            .Track()
                            .RunningStatus(true)
                            .NoteOn(0, 0, 60, 90)
                            .NoteOff(600, 0, 60)
                            .NoteOn(0, 0, 67, 90)
                            .NoteOff(600, 0, 67)
                            .EndOfTrack()
                            .Bytes()},
  };
  for (const auto& [name, bytes] : files) {
    plat::MidiTempoMap map;
    ASSERT_TRUE(
        plat::ReadMidiTempoMap(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &map))
        << name;
    // the player looks at the clock every 64 frames (under 3 ms)
    EXPECT_NEAR(double(map.LengthMs()) + kFluidGraceMs, FluidPlay(bytes, 0).ms, 8.0) << name;
  }
}

// Files in SMPTE time reach the player rewritten into quarter-note time:
// they play as long as their tempo map says, tempo events inside ignored, and
// the player's ticks are still the file's.
TEST(SynthSequencerTest, SmpteFilesPlayTheirLengthOnceRewritten) {
  struct Case {
    const char* name;
    std::string bytes;
    std::uint64_t lengthMs;
  } const cases[] = {
      {"25 frames, a tempo event inside",
       testkit::MidiWriter(0, testkit::MidiSmpteDivision(25, 40))
           .Track()
           .Tempo(0, 250000)
           .NoteOn(0, 0, 60, 90)
           .Tempo(500, 2000000)
           .NoteOff(1000, 0, 60)
           .EndOfTrack()
           .Bytes(),
       1500},
      {"29.97 frames",
       testkit::MidiWriter(0, testkit::MidiSmpteDivision(29, 100))
           .Track()
           .NoteOn(0, 0, 60, 90)
           .NoteOff(5994, 0, 60)
           .EndOfTrack()
           .Bytes(),
       2000},
      {"30 frames, two tracks",
       testkit::MidiWriter(1, testkit::MidiSmpteDivision(30, 8))
           .Track()
           .Tempo(0, 100000)
           .EndOfTrack()
           .Track()
           .NoteOn(0, 0, 64, 90)
           .NoteOff(720, 0, 64)
           .EndOfTrack()
           .Bytes(),
       3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> bytes(c.bytes.begin(), c.bytes.end());
    plat::MidiTempoMap before;
    ASSERT_TRUE(plat::ReadMidiTempoMap(bytes.data(), bytes.size(), &before));
    EXPECT_EQ(before.LengthMs(), c.lengthMs);
    ASSERT_TRUE(plat::MidiSmpteToMetrical(&bytes));
    plat::MidiTempoMap after;
    ASSERT_TRUE(plat::ReadMidiTempoMap(bytes.data(), bytes.size(), &after));
    EXPECT_FALSE(after.Smpte());
    EXPECT_EQ(after.end_tick, before.end_tick);
    EXPECT_NEAR(double(after.LengthMs()), double(c.lengthMs), 1.0);
    const FluidRun run = FluidPlay(std::string(bytes.begin(), bytes.end()), 0);
    EXPECT_NEAR(run.ms, double(c.lengthMs) + kFluidGraceMs, 8.0);
    // the player's ticks go on through its grace time
    EXPECT_NEAR(double(before.MsAtTick(std::uint64_t(run.tick))), double(c.lengthMs) + kFluidGraceMs, 8.0);
    // once is enough
    EXPECT_FALSE(plat::MidiSmpteToMetrical(&bytes));
  }
}

// Real tunes last many minutes: half a minute of each is played and the
// player's tick is placed on the tempo map.
TEST(SynthSequencerTest, TempoMapPositionsMatchFluidSynthsPlayerOnRealTunes) {
  for (const std::string& path : testkit::InstalledMidiFiles()) {
    const std::string bytes = ReadFile(path);
    plat::MidiTempoMap map;
    ASSERT_TRUE(
        plat::ReadMidiTempoMap(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &map))
        << path;
    const FluidRun run = FluidPlay(bytes, 30000);
    // a tick of these tunes lasts a few ms
    EXPECT_NEAR(double(map.MsAtTick(std::uint64_t(run.tick))), run.ms, 12.0) << path;
  }
}

// Running status that goes on across a meta event and a system-exclusive
// message, in a three-second tune.
std::string RunningStatusAcrossMetaAndSysex() {
  testkit::MidiWriter w(0, 480);
  w.RunningStatus(true)
      .Track()
      .Tempo(0, 500000)
      .Program(0, 0, 0)
      .NoteOn(0, 0, 60, 100)
      .Meta(0, 0x01, "words")
      .NoteOff(480, 0, 60)
      .NoteOn(0, 0, 62, 100)
      .Raw(testkit::MidiVarLen(0) + std::string("\xF0\x05\x7E\x7F\x09\x01\xF7", 7))
      .NoteOff(480, 0, 62);
  for (int key = 64; key < 68; ++key) w.NoteOn(0, 0, key, 100).NoteOff(480, 0, key);
  return w.EndOfTrack().Bytes();
}

TEST(SynthSequencerTest, StatusBytesWrittenOutAfterMetaEventsLetThePlayerPlayTheWholeTune) {
  const std::string tune = RunningStatusAcrossMetaAndSysex();
  std::vector<std::uint8_t> bytes(tune.begin(), tune.end());
  plat::MidiTempoMap map;
  ASSERT_TRUE(plat::ReadMidiTempoMap(bytes.data(), bytes.size(), &map));
  EXPECT_EQ(map.LengthMs(), 3000u);
  ASSERT_TRUE(plat::MidiExplicitStatus(&bytes));
  // two status bytes more, the ticks the same
  EXPECT_EQ(bytes.size(), tune.size() + 2);
  plat::MidiTempoMap after;
  ASSERT_TRUE(plat::ReadMidiTempoMap(bytes.data(), bytes.size(), &after));
  EXPECT_EQ(after.end_tick, map.end_tick);
  EXPECT_NEAR(FluidPlay(std::string(bytes.begin(), bytes.end()), 0).ms, 3000 + kFluidGraceMs, 8.0);
  // a file without such events stays as it is
  const std::string scale = testkit::MidiScale(3, 500000);
  std::vector<std::uint8_t> same(scale.begin(), scale.end());
  ASSERT_TRUE(plat::MidiExplicitStatus(&same));
  EXPECT_EQ(std::string(same.begin(), same.end()), scale);
}

class SynthOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::SetCurrentClock(&clock_);
    plat::SetSoundOutput(&out_);
    dir_ = std::make_unique<testkit::TempDir>();
  }
  void TearDown() override {
    plat::SetSoundOutput(nullptr);
    plat::SetCurrentClock(nullptr);
  }
  std::string Put(const std::string& name, const std::string& bytes) {
    return dir_->WriteFile(name, bytes).string();
  }
  // Plays `ms` of the clock in steps of 20 ms, servicing the sequencer.
  void Run(plat::Sequencer& seq, int ms) {
    for (int t = 0; t < ms; t += 20) {
      clock_.Advance(20);
      seq.Service();
    }
  }
  static double Rms(const std::string& bytes) {
    const auto s = testkit::Samples16(bytes);
    double sum = 0;
    for (std::int16_t v : s) sum += double(v) * v;
    return s.empty() ? 0 : std::sqrt(sum / double(s.size()));
  }

  plat::FakeClock clock_{1000};
  plat::ClockSoundOutput out_{true};
  std::unique_ptr<testkit::TempDir> dir_;
};

TEST_F(SynthOutputTest, ATuneIsHeardToItsEndAndNoticed) {
  plat::Sequencer& seq = plat::CurrentSequencer();
  std::uint16_t dev = 0;
  std::uint16_t file = 0;
  ASSERT_EQ(seq.OpenDevice(&dev), plat::MCIERR_NONE);
  EXPECT_EQ(seq.OpenFile(dir_->Path().string() + "/none.mid", &file), plat::MCIERR_FILE_NOT_FOUND);
  EXPECT_EQ(seq.OpenFile(Put("bad.mid", std::string("MThd\0\0\0\6", 8)), &file), plat::MCIERR_INVALID_FILE);
  ASSERT_EQ(seq.OpenFile(Put("a.mid", testkit::MidiScale(2, 500000)), &file), plat::MCIERR_NONE);
  std::uint32_t length = 0;
  ASSERT_EQ(seq.StatusLength(file, &length), plat::MCIERR_NONE);
  EXPECT_EQ(length, 1000u);
  std::vector<std::uint32_t> notices;
  ASSERT_EQ(seq.Play(file, [&](std::uint32_t code, std::uint16_t) { notices.push_back(code); }),
            plat::MCIERR_NONE);
  Run(seq, 500);
  std::uint32_t pos = 0;
  seq.StatusPosition(file, &pos);
  EXPECT_NEAR(double(pos), 500.0, 120.0);
  EXPECT_GT(Rms(out_.Captured()), 100.0);
  EXPECT_TRUE(notices.empty());
  Run(seq, 800);
  EXPECT_EQ(notices, std::vector<std::uint32_t>{plat::MCI_NOTIFY_SUCCESSFUL});
  std::uint32_t mode = 0;
  seq.StatusMode(file, &mode);
  EXPECT_EQ(mode, plat::MCI_MODE_STOP);

  // half the volume is quieter
  const double full = Rms(out_.Captured());
  ASSERT_EQ(seq.SeekToStart(file), plat::MCIERR_NONE);
  seq.SetVolume(0, 0x40004000u);
  out_.ClearCaptured();
  ASSERT_EQ(seq.Play(file, nullptr), plat::MCIERR_NONE);
  Run(seq, 900);
  EXPECT_LT(Rms(out_.Captured()), full * 0.5);
  seq.SetVolume(0, 0xFFFFFFFFu);
  seq.Close(file);
  seq.Close(dev);
  EXPECT_FALSE(out_.IsOpen());
}

TEST_F(SynthOutputTest, ATuneWithRunningStatusAcrossMetaEventsIsHeardToItsEnd) {
  plat::Sequencer& seq = plat::CurrentSequencer();
  std::uint16_t dev = 0;
  std::uint16_t file = 0;
  ASSERT_EQ(seq.OpenDevice(&dev), plat::MCIERR_NONE);
  ASSERT_EQ(seq.OpenFile(Put("r.mid", RunningStatusAcrossMetaAndSysex()), &file), plat::MCIERR_NONE);
  std::uint32_t length = 0;
  ASSERT_EQ(seq.StatusLength(file, &length), plat::MCIERR_NONE);
  EXPECT_EQ(length, 3000u);
  std::vector<std::uint32_t> notices;
  ASSERT_EQ(seq.Play(file, [&](std::uint32_t code, std::uint16_t) { notices.push_back(code); }),
            plat::MCIERR_NONE);
  Run(seq, 2400);
  EXPECT_TRUE(notices.empty());
  // the last notes, after the system-exclusive message, sound
  out_.ClearCaptured();
  Run(seq, 400);
  EXPECT_GT(Rms(out_.Captured()), 100.0);
  EXPECT_TRUE(notices.empty());
  Run(seq, 400);
  EXPECT_EQ(notices, std::vector<std::uint32_t>{plat::MCI_NOTIFY_SUCCESSFUL});
  seq.Close(file);
  seq.Close(dev);
}

// Ids are handed out again once they wrap: never 0xFFFF ("none" to the
// tune code), never the device's or an open file's, so closing a file never
// closes the synthesizer.
TEST_F(SynthOutputTest, FileIdsStayApartFromNoneAndTheDeviceForAnyNumberOfOpens) {
  plat::Sequencer& seq = plat::CurrentSequencer();
  std::uint16_t dev = 0;
  ASSERT_EQ(seq.OpenDevice(&dev), plat::MCIERR_NONE);
  const std::string path = Put("s.mid", testkit::MidiScale(2, 500000));
  std::uint16_t held = 0;
  ASSERT_EQ(seq.OpenFile(path, &held), plat::MCIERR_NONE);
  for (int i = 0; i < 70000; ++i) {
    std::uint16_t id = 0;
    ASSERT_EQ(seq.OpenFile(path, &id), plat::MCIERR_NONE) << i;
    ASSERT_NE(id, 0xFFFF) << i;
    ASSERT_NE(id, dev) << i;
    ASSERT_NE(id, held) << i;
    ASSERT_EQ(seq.Close(id), plat::MCIERR_NONE) << i;
  }
  // the synthesizer is still there and plays the file held all along
  std::vector<std::uint32_t> notices;
  ASSERT_EQ(seq.Play(held, [&](std::uint32_t code, std::uint16_t) { notices.push_back(code); }),
            plat::MCIERR_NONE);
  Run(seq, 600);
  EXPECT_GT(Rms(out_.Captured()), 100.0);
  Run(seq, 700);
  EXPECT_EQ(notices, std::vector<std::uint32_t>{plat::MCI_NOTIFY_SUCCESSFUL});
  seq.Close(held);
  seq.Close(dev);
  EXPECT_FALSE(out_.IsOpen());
}

// Chunks of other names are allowed among the tracks, and the player is
// given the tracks alone: it once missed the tune after such a chunk, and
// went round without end inside the rendering when the chunk was followed by
// a length with its top bit set.
TEST_F(SynthOutputTest, TunesWithOtherChunksBesideTheirTracksPlayToTheirEnd) {
  const std::string scale = testkit::MidiScale(2, 500000);
  const std::string backward("\0\0\0\0\0\0\0\0\xFF\xFF\xFF\xFC\0\0\0\0", 16);
  const std::string other("XFIL\0\0\0\2ab", 10);
  const struct {
    const char* name;
    std::string file;
  } cases[] = {
      {"a chunk before the track", scale.substr(0, 14) + other + scale.substr(14)},
      {"a backward length before the track", scale.substr(0, 14) + backward + scale.substr(14)},
  };
  plat::Sequencer& seq = plat::CurrentSequencer();
  std::uint16_t dev = 0;
  ASSERT_EQ(seq.OpenDevice(&dev), plat::MCIERR_NONE);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint16_t file = 0;
    ASSERT_EQ(seq.OpenFile(Put("c.mid", c.file), &file), plat::MCIERR_NONE);
    std::vector<std::uint32_t> notices;
    out_.ClearCaptured();
    ASSERT_EQ(seq.Play(file, [&](std::uint32_t code, std::uint16_t) { notices.push_back(code); }),
              plat::MCIERR_NONE);
    Run(seq, 900);
    EXPECT_TRUE(notices.empty());
    EXPECT_GT(Rms(out_.Captured()), 100.0);
    Run(seq, 400);
    EXPECT_EQ(notices, std::vector<std::uint32_t>{plat::MCI_NOTIFY_SUCCESSFUL});
    seq.Close(file);
  }
  seq.Close(dev);
}

}  // namespace
