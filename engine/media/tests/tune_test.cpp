// MIDI tunes on the fake sequencer: the play protocol, the end notice and
// looping, errors, pause, volume and balance, file extensions, and tune
// players run by compiled programs.
#include "engine/media/tune.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/display/vgawin.h"
#include "engine/foundation/errors.h"
#include "engine/foundation/tests/support.h"
#include "engine/media/sound.h"
#include "engine/media/waveout.h"
#include "engine/media/waveout_engine.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/natives.h"
#include "engine/runtime/registration.h"
#include "engine/runtime/scripttext.h"
#include "engine/runtime/startup.h"
#include "engine/runtime/sysobject.h"
#include "engine/runtime/tests/values_support.h"
#include "platform/sequencer.h"
#include "platform/window.h"
#include "testkit/fake_sequencer.h"
#include "testkit/midi_files.h"

namespace enginetest {
namespace {

using ::testing::ElementsAre;

// Pushes the string "mid".
std::uint8_t PushMid(ExecutionContext*) {
  // The missing dot matters: the extension test hands this text to Tune_setFileExtension, which
  // refuses a name that does not begin with one.
  RefPtr<Thing> text(ScriptText_new("mid"));
  return ValueStack_PushObject(text.get());
}

// Notes the current tune's length (-1 without one), ends the tune and the
// program.
std::vector<std::int64_t>& Lengths() {
  static std::vector<std::int64_t> lengths;
  return lengths;
}

std::uint8_t EndTune(ExecutionContext*) {
  TuneHandle* h = Tune_current();
  // The length has to be read before the stop, because a tune that has lost its device answers 0.
  // The -1 keeps "no tune at all" apart from that 0.
  Lengths().push_back(h ? std::int64_t(Tune_length(h)) : -1);
  Tune_StopCurrent();
  // the display window would keep the main loop going
  System_RequestQuit();
  return 0;
}

constexpr RegRow kTuneTestRows[] = {{RegKind::kNative, "Test_Mid", 1}, {RegKind::kNative, "Test_EndTune", 1}};
const RegGroup kTuneGroups[] = {{"sound", Registration_Sound()}, {"tune test", kTuneTestRows}};
const std::map<std::string, std::string> kTuneParents = {
    {"Sound", "ThingValue"},  {"SoundSegment", "ThingValue"}, {"SoundPlayer", "Player"},
    {"SoundMixer", "Player"}, {"Tune", "ThingValue"},         {"TunePlayer", "Player"},
};

// Runs the tune code against a fake sequencer and a headless window. The fake's end notices wait
// in the window's queue until a test calls Pump, so a test can look at the state between the end
// of a play and its notice. The engine state is global, hence the resets at both ends.
class TuneTest : public ValuesRunTest {
 protected:
  TuneTest() : ValuesRunTest(kTuneGroups, kTuneParents) {}
  void SetUp() override {
    ValuesRunTest::SetUp();
    VgaWin_resetForTesting();
    Tune_resetForTesting();
    window_.SetDesktop(640, 480);
    // The engine keeps this pointer in a global while window_ belongs to the fixture, so TearDown
    // must reset VgaWin before window_ is destroyed.
    VgaWin_SetInstance(&window_);
    VgaWin_CurrentModeQuery();
    Media_registerNatives();
    Natives_add("Test_Mid", &PushMid);
    Natives_add("Test_EndTune", &EndTune);
    Lengths().clear();
    // two seconds and one second
    put("GAME/A.MID", testkit::MidiScale(4, 500000));
    put("GAME/B.MID", testkit::MidiScale(2, 500000));
  }
  void TearDown() override {
    Tune_resetForTesting();
    VgaWin_resetForTesting();
    ValuesRunTest::TearDown();
  }

  static RefPtr<TuneHandle> Handle(const std::string& file) {
    RefPtr<TuneHandle> h(new TuneHandle());
    h->setFileName("C:\\GAME\\" + file);
    return h;
  }
  // Hands every waiting window message to the window procedure; answers
  // the notices seen (code and device).
  std::vector<std::pair<std::uintptr_t, std::intptr_t>> Pump() {
    std::vector<std::pair<std::uintptr_t, std::intptr_t>> seen;
    plat::WinMessage m;
    // Runs until the queue is empty, so messages posted while another is being handled are drained
    // too. A notice carries its code in w_param and the device id in l_param.
    while (window_.PeekMessage(&m)) {
      if (m.message == plat::MM_MCINOTIFY) seen.emplace_back(m.w_param, m.l_param);
      VgaWin_WindowProc(m.message, m.w_param, m.l_param);
    }
    return seen;
  }

  plat::HeadlessWindow window_;
  testkit::FakeSequencer seq_;
};

TEST_F(TuneTest, ASecondTuneKeepsTheSequencerAndBecomesTheOnlyCurrentOne) {
  RefPtr<TuneHandle> a = Handle("A.MID");
  RefPtr<TuneHandle> b = Handle("B.MID");
  ASSERT_EQ(Tune_play(a.get(), 0, false), kTuneOk);
  EXPECT_EQ(Tune_status(a.get()), kTunePlaying);
  EXPECT_EQ(Tune_length(a.get()), 2000u);
  ASSERT_EQ(Tune_play(b.get(), 0, false), kTuneOk);
  // Device ids count up in opening order: 1 is the sequencer, 2 is A.MID and 3 is B.MID. A's file
  // is closed before B's is opened, and no second OpenDevice shows up.
  EXPECT_THAT(seq_.Calls(),
              ElementsAre("OpenDevice", "OpenFile A.MID", "Play 2", "Close 2", "OpenFile B.MID", "Play 3"));
  EXPECT_EQ(Tune_current(), b.get());
  EXPECT_EQ(Tune_status(a.get()), kTuneFinished);
  EXPECT_EQ(Tune_length(a.get()), 0u);
  EXPECT_EQ(Tune_length(b.get()), 1000u);
  EXPECT_EQ(a->deviceId(), kTuneNoDeviceId);
  EXPECT_NE(seq_.Find(1), nullptr);  // the sequencer stays open

  // the same tune again only takes the new loop value
  seq_.ClearCalls();
  ASSERT_EQ(Tune_play(b.get(), 1, false), kTuneOk);
  EXPECT_TRUE(seq_.Calls().empty());
  EXPECT_EQ(b->loop(), 1);

  // stopped without a successor, everything closes
  Tune_stop(b.get(), false);
  EXPECT_THAT(seq_.Calls(), ElementsAre("Close 3", "Close 1"));
  EXPECT_EQ(Tune_current(), nullptr);
  EXPECT_EQ(b->loop(), 0);
}

TEST_F(TuneTest, TheEndNoticeStopsATuneOrPlaysItAgainFromTheStart) {
  RefPtr<TuneHandle> a = Handle("A.MID");
  ASSERT_EQ(Tune_play(a.get(), 1, false), kTuneOk);
  const std::uint16_t id = a->deviceId();
  for (int round = 0; round < 2; ++round) {
    seq_.ClearCalls();
    seq_.EndPlay(id);
    // between the end and the notice the looping tune still plays
    EXPECT_EQ(Tune_status(a.get()), kTunePlaying);
    EXPECT_THAT(Pump(),
                ElementsAre(std::make_pair(std::uintptr_t(plat::MCI_NOTIFY_SUCCESSFUL), std::intptr_t(id))));
    // The replay needs the seek, since the device stands at the end of the file. Two rounds show
    // that the restarted play asks for a notice again; without that the tune would repeat only
    // once.
    EXPECT_THAT(seq_.Calls(), ElementsAre("Seek " + std::to_string(id), "Play " + std::to_string(id)));
    EXPECT_EQ(Tune_status(a.get()), kTunePlaying);
  }
  // a notice cut short by a pause or a seek changes nothing
  seq_.ClearCalls();
  seq_.EndPlay(id, plat::MCI_NOTIFY_ABORTED);
  Pump();
  EXPECT_TRUE(seq_.Calls().empty());
  EXPECT_EQ(Tune_current(), a.get());

  // once the loop is off, the next end stops it
  Tune_setLoop(a.get(), 0);
  seq_.Play(id, nullptr);
  seq_.EndPlay(id);  // no notice: the play above had none
  ASSERT_EQ(Tune_play(a.get(), 0, true), kTuneOk);
  seq_.EndPlay(id);
  // With the loop off the tune counts as finished even before its notice is handled; with the loop
  // on, at the same point, it still counted as playing.
  EXPECT_EQ(Tune_status(a.get()), kTuneFinished);
  Pump();
  EXPECT_EQ(Tune_current(), nullptr);
  EXPECT_EQ(seq_.Devices().size(), 0u);
}

TEST_F(TuneTest, AFailedPlayEndsALoopingTune) {
  RefPtr<TuneHandle> a = Handle("A.MID");
  ASSERT_EQ(Tune_play(a.get(), 1, false), kTuneOk);
  seq_.EndPlay(a->deviceId(), plat::MCI_NOTIFY_FAILURE);
  Pump();
  EXPECT_EQ(Tune_status(a.get()), kTuneFinished);
  EXPECT_EQ(Tune_current(), nullptr);
}

TEST_F(TuneTest, ANoticeOfAnEarlierTuneLeavesTheCurrentOneAlone) {
  RefPtr<TuneHandle> a = Handle("A.MID");
  RefPtr<TuneHandle> b = Handle("B.MID");
  ASSERT_EQ(Tune_play(a.get(), 0, false), kTuneOk);
  // Saved now, because A's own id is cleared as soon as B takes over.
  const std::uint16_t old = a->deviceId();
  ASSERT_EQ(Tune_play(b.get(), 0, false), kTuneOk);
  // A notice can still be waiting when its tune is replaced. This one is posted by hand for the
  // closed device, and only the id in l_param tells it from a notice for the current tune.
  window_.PostMessage({plat::MM_MCINOTIFY, plat::MCI_NOTIFY_SUCCESSFUL, old});
  Pump();
  EXPECT_EQ(Tune_current(), b.get());
}

TEST_F(TuneTest, FailuresGiveTheirCodesAndCloseWhatWasOpened) {
  put("GAME/BAD.MID", "MThd broken");
  // op names the sequencer call that is made to fail with error; an empty op means that the file
  // itself causes the failure. Several MCI errors share one result code.
  const struct {
    const char* name;
    std::string file;
    const char* op;
    int error;
    int result;
  } cases[] = {
      {"no MIDI", "A.MID", "OpenDevice", plat::MCIERR_SEQ_NOMIDIPRESENT, kTuneNoDevice},
      {"no device", "A.MID", "OpenDevice", plat::MCIERR_INVALID_DEVICE_NAME, kTuneNoDevice},
      {"missing file", "NONE.MID", "", 0, kTuneFileNotFound},
      {"broken file", "BAD.MID", "", 0, kTuneDriverError},
      {"port status", "A.MID", "StatusPort", plat::MCIERR_HARDWARE, kTuneDriverError},
      {"port in use", "A.MID", "Play", plat::MCIERR_SEQ_PORT_INUSE, kTunePortBusy},
      {"play fails", "A.MID", "Play", plat::MCIERR_HARDWARE, kTuneDriverError},
      {"play without MIDI", "A.MID", "Play", plat::MCIERR_SEQ_NOMIDIPRESENT, kTuneNoDevice},
  };
  for (const auto& c : cases) {
    if (*c.op) seq_.FailNext(c.op, c.error);
    RefPtr<TuneHandle> h = Handle(c.file);
    EXPECT_EQ(Tune_play(h.get(), 0, false), c.result) << c.name;
    // The failures come at different depths: a failing OpenDevice leaves nothing open, while a
    // failing Play has to close both the file and the sequencer.
    EXPECT_TRUE(seq_.Devices().empty()) << c.name;
    EXPECT_EQ(Tune_current(), nullptr) << c.name;
    EXPECT_EQ(Tune_status(h.get()), kTuneFinished) << c.name;
  }
  // a sequencer that does not play through the MIDI mapper
  seq_.SetPort(0);
  RefPtr<TuneHandle> a = Handle("A.MID");
  EXPECT_EQ(Tune_play(a.get(), 0, false), kTuneDriverError);
  EXPECT_TRUE(seq_.Devices().empty());
  // no file name, no window
  RefPtr<TuneHandle> none(new TuneHandle());
  EXPECT_EQ(Tune_play(none.get(), 0, false), kTuneNoFile);
  VgaWin_resetForTesting();
  // The port is still 0 from above, which alone gives kTuneDriverError, so this shows that the
  // missing window is noticed first.
  EXPECT_EQ(Tune_play(a.get(), 0, false), kTuneNoWindow);
}

TEST_F(TuneTest, MusicSwitchedOffNeverOpensTheSequencer) {
  Settings()["EnableMusic"] = "no";
  RefPtr<TuneHandle> a = Handle("A.MID");
  EXPECT_EQ(Tune_play(a.get(), 0, false), kTuneNoDevice);
  EXPECT_TRUE(seq_.Calls().empty());
}

TEST_F(TuneTest, PauseAndResumeTheCurrentTune) {
  RefPtr<TuneHandle> a = Handle("A.MID");
  Tune_pause();  // nothing current: nothing happens
  ASSERT_EQ(Tune_play(a.get(), 0, false), kTuneOk);
  seq_.ClearCalls();
  Tune_pause();
  Tune_pause();
  EXPECT_EQ(Tune_status(a.get()), kTunePaused);
  // playing a paused current tune resumes it
  ASSERT_EQ(Tune_play(a.get(), 0, false), kTuneOk);
  EXPECT_EQ(Tune_status(a.get()), kTunePlaying);
  Tune_resume();  // not paused: nothing
  // Two pauses give one Pause call, Tune_play gives a Play without a Seek, so the position is
  // kept, and the last resume gives nothing.
  EXPECT_THAT(seq_.Calls(), ElementsAre("Pause 2", "Play 2"));
  seq_.Find(2)->position = 1234;
  EXPECT_EQ(Tune_position(a.get()), 1234u);
}

TEST_F(TuneTest, VolumeAndBalance) {
  // The percentage is limited to 0..100, cut to a whole number and scaled to 65535; a positive
  // balance then lowers the left side, a negative one the right. For 25.5 and -20 the left is
  // 65535 * 25 / 100 = 16383 (0x3FFF) and the right 16383 * 80 / 100 = 13106 (0x3332). The balance
  // works on the truncated value; without that step the right would be 0x3333.
  const struct {
    double percent;
    int balance;
    std::uint32_t device;  // right << 16 | left
  } cases[] = {
      {150, 0, 0xFFFFFFFFu},
      {100, 50, 0xFFFF7FFFu},
      {100, -50, 0x7FFFFFFFu},
      {100, 101, 0x7FFFFFFFu},
      {50, 0, 0x7FFF7FFFu},
      {50.9, 100, 0x7FFF0000u},
      {-3, 0, 0},
      {100, -100, 0x0000FFFFu},
      {25.5, -20, 0x33323FFFu},
  };
  // The order of the cases matters: a balance of 101 is refused and leaves the -50 of the case
  // before, which is why both expect 0x7FFFFFFF.
  for (const auto& c : cases) {
    Tune_setMusicVolumePercent(c.percent);
    Tune_setBalance(c.balance);
    EXPECT_EQ(seq_.Volume(0), c.device) << c.percent << " " << c.balance;
    EXPECT_EQ(seq_.Volume(1), c.device) << c.percent << " " << c.balance;
  }
  // the volume is read from the first device's left channel
  seq_.SetVolume0(0x0000FFFFu);
  // The left channel is the low word, so 0x0000FFFF reads as full volume and 0xFFFF0000 as none.
  EXPECT_DOUBLE_EQ(Tune_musicVolumePercent(), 100.0);
  seq_.SetVolume0(0xFFFF0000u);
  EXPECT_DOUBLE_EQ(Tune_musicVolumePercent(), 0.0);
}

// Digital sound lowers the music by the music adjustment and puts it back.
TEST_F(TuneTest, DigitalSoundLowersTheMusic) {
  Tune_setMusicVolumePercent(80);
  WaveOut_SetMusicAdjustment(-30);
  WaveOut_engine().lowerMusic();
  // The adjustment is added in percentage points: 80 - 30 = 50, and 65535 * 50 / 100 is 0x7FFF.
  // Restoring gives 65535 * 80 / 100 = 52428, which is 0xCCCC.
  EXPECT_EQ(seq_.Volume(0), 0x7FFF7FFFu);
  WaveOut_engine().restoreMusic();
  EXPECT_EQ(seq_.Volume(0), 0xCCCCCCCCu);
  WaveOut_SetMusicAdjustment(0);
}

TEST_F(TuneTest, WithoutVolumeControlTheVolumeReadsZero) {
  seq_.SetVolumeDevices(0);
  Tune_setMusicVolumePercent(80);
  EXPECT_EQ(Tune_musicVolumePercent(), 0.0);
}

TEST_F(TuneTest, ExtensionsReplaceTheNamesOwn) {
  // Only a dot after the last backslash starts an extension: the one in DIR.X belongs to the
  // folder and stays, and SONG just gets .mid added.
  const struct {
    const char* name;
    const char* extension;
    const char* file;
  } cases[] = {
      {"C:\\GAME\\SONG.MUS", ".mid", "C:\\GAME\\SONG.mid"},
      {"C:\\GAME\\SONG.LONGER", ".mid", "C:\\GAME\\SONG.mid"},
      {"C:\\GAME\\SONG.X", ".rmi", "C:\\GAME\\SONG.rmi"},
      {"C:\\DIR.X\\SONG", ".mid", "C:\\DIR.X\\SONG.mid"},
      {"AB", ".mid", "AB.mid"},
  };
  for (const auto& c : cases) EXPECT_EQ(Tune_withExtension(c.name, c.extension), c.file) << c.name;
  EXPECT_EQ(Tune_fileExtension(), ".mid");
  EXPECT_EQ(Tune_setFileExtension(".kar"), "");
  EXPECT_EQ(Tune_fileExtension(), ".kar");
  // Four characters with the dot are the most that fit: .kar passes, .midi with five is refused
  // and the old value stays.
  EXPECT_EQ(Tune_setFileExtension(".midi"), "Tune file extension too long");
  EXPECT_EQ(Tune_fileExtension(), ".kar");
  EXPECT_EQ(Tune_setFileExtension("mid"), "Tune file extension must begin with a '.'");
  // The missing dot is reported, yet the new value is in place, unlike in the too long case.
  EXPECT_EQ(Tune_fileExtension(), "mid");
}

TEST_F(TuneTest, ATunePlayerPlaysTheFileOfItsExtension) {
  put("GAME/SONG.mid", testkit::MidiScale(3, 500000));
  testkit::Script s(program_);
  // No SONG.XYZ is put there; the player swaps in the current extension, .mid, and opens that
  // file. Test_EndTune runs while the tune plays, so it notes 3 times 500 ms = 1500.
  s.Cmd("Tune_newFromPath").Str("C:\\GAME\\SONG.XYZ").Cmd("TunePlayer_newNamed").Id(0).Cmd("Players_Start");
  s.Cmd("Test_EndTune");
  EXPECT_EQ(runToError(s), "");
  EXPECT_THAT(seq_.Calls(), ElementsAre("OpenDevice", "OpenFile SONG.mid", "Play 2", "Close 2", "Close 1"));
  EXPECT_THAT(Lengths(), ElementsAre(1500));
}

// Code that starts a tune player of the file.
void StartPlayer(testkit::Script& s, const std::string& file) {
  // Only adds commands to the program; nothing runs before runToError, so a test can still append
  // its own. The player replaces the extension, which is why an upper-case .MID comes back as .mid
  // in the messages.
  s.Cmd("Tune_newFromPath").Str("C:\\GAME\\" + file).Cmd("TunePlayer_newNamed").Id(0).Cmd("Players_Start");
}

TEST_F(TuneTest, AMissingTuneFileIsAScriptError) {
  testkit::Script s(program_);
  StartPlayer(s, "NONE.MID");
  EXPECT_THAT(runToError(s), ::testing::HasSubstr("Error opening Tune file (C:\\GAME\\NONE.mid)"));
  EXPECT_EQ(Tune_current(), nullptr);
}

TEST_F(TuneTest, ADamagedTuneFileIsAScriptErrorNamingIt) {
  put("GAME/BAD.MID", "MThd broken");
  testkit::Script s(program_);
  StartPlayer(s, "BAD.MID");
  EXPECT_THAT(runToError(s), ::testing::HasSubstr("MIDI driver error processing (C:\\GAME\\BAD.mid)"));
  EXPECT_EQ(Tune_current(), nullptr);
}

TEST_F(TuneTest, WithMusicOffAPlayerStopsWithoutAMessage) {
  Settings()["EnableMusic"] = "No";
  testkit::Script s(program_);
  StartPlayer(s, "A.MID");
  s.Cmd("Test_EndTune");
  EXPECT_EQ(runToError(s), "");
  EXPECT_THAT(Lengths(), ElementsAre(-1));
  EXPECT_TRUE(seq_.Calls().empty());
}

TEST_F(TuneTest, AnExtensionWithoutItsDotIsAScriptError) {
  testkit::Script s(program_);
  s.Cmd("Test_Mid").Cmd("Tune_setFileExtension");
  EXPECT_THAT(runToError(s), ::testing::HasSubstr("Tune file extension must begin with a '.'"));
}

TEST_F(TuneTest, ASystemMenuStopsTheTune) {
  RefPtr<TuneHandle> a = Handle("A.MID");
  ASSERT_EQ(Tune_play(a.get(), 1, false), kTuneOk);
  ASSERT_NE(VgaWin_hooks().stopMedia, nullptr);
  VgaWin_hooks().stopMedia();
  // The loop value of 1 does not keep the tune going, and no notice has to be pumped for this
  // stop.
  EXPECT_EQ(Tune_current(), nullptr);
  EXPECT_TRUE(seq_.Devices().empty());
}

}  // namespace
}  // namespace enginetest
