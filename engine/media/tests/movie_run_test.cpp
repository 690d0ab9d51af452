// Movies played by compiled programs on the fake clock and wave device:
// loading from a movie list or an interleaved file, the start countdown,
// advancing with and without catch-up, spot sounds and their slots, two
// passes, restarting, resetting, properties and states, bad files.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "engine/display/framesource.h"
#include "engine/display/lzh2_decoder.h"
#include "engine/display/vgawin.h"
#include "engine/foundation/errors.h"
#include "engine/foundation/system.h"
#include "engine/foundation/tests/support.h"
#include "engine/media/ilvstream.h"
#include "engine/media/movie.h"
#include "engine/media/movies.h"
#include "engine/media/waveout.h"
#include "engine/runtime/quantities.h"
#include "engine/runtime/registration.h"
#include "engine/runtime/startup.h"
#include "engine/runtime/tests/values_support.h"
#include "platform/clock.h"
#include "testkit/fake_wave_out.h"
#include "testkit/lzh2_writer.h"
#include "testkit/lzh3_writer.h"
#include "testkit/sound_files.h"

namespace enginetest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr int kW = 16;
constexpr int kH = 8;

// What one main-loop turn saw of the kept movie.
struct Turn {
  bool counting = false;
  int countdown = 0;
  bool playing = false;
  std::int32_t frame = 0;  // 1-based
  int sounds = 0;          // sounds the wave-out engine mixes
  bool pixelsMatch = true;
  bool wavePaused = false;
  int passes = 0;
  std::uint32_t now = 0;  // the clock in this turn
  bool dueSaid = false;   // a time was said due for the frame loop
  std::uint32_t due = 0;
};

struct World {
  Kept<Movie> movie;
  Kept<MovieBitmap> bitmap;
  std::vector<Turn> turns;
  std::vector<std::vector<std::uint8_t>> frames;
  plat::FakeClock* clock = nullptr;
  std::uint32_t step = 10;
  std::int32_t resetAtFrame = 0;
  bool draw = false;  // the display draws the bitmap every frame
  // How the movie is reset at that frame.
  enum Reset { kResetAll, kDeactivation, kStop } resetBy = kResetAll;
};

World& W() {
  static World w;
  return w;
}

bool Shows(const Pict& p, const std::vector<std::uint8_t>& frame) {
  auto& pict = const_cast<Pict&>(p);
  for (int y = 0; y < kH; ++y) {
    const std::uint8_t* row = pict.row(y);
    if (!std::equal(row, row + kW, frame.begin() + y * kW)) return false;
  }
  return true;
}

// The main loop's drawing step stands for a frame: the clock moves on and the
// movie's state is noted.
void Tick() {
  World& w = W();
  if (w.draw && w.movie && w.movie->bitmap()) {
    RectList dirty;
    w.movie->bitmap()->drawPlaying(*w.movie->bitmap()->ownPicture(), dirty);
  }
  if (w.movie) {
    Turn t;
    t.counting = w.movie->countdown() > 0;
    t.countdown = w.movie->countdown();
    t.playing = w.movie->playing();
    t.frame = w.movie->currentFrameNumber();
    t.sounds = WaveOut_SoundCount();
    t.wavePaused = WaveOut_IsPaused() != 0;
    t.passes = w.movie->passes();
    if (w.clock) t.now = w.clock->Millis();
    t.dueSaid = plat::TakeDue(&t.due);
    if (!w.bitmap && w.movie->bitmap()) w.bitmap = w.movie->bitmap();
    const std::int32_t shown = std::max(0, w.movie->frameIndex());
    if (w.bitmap && static_cast<std::size_t>(shown) < w.frames.size())
      t.pixelsMatch = Shows(*w.bitmap->ownPicture(), w.frames[static_cast<std::size_t>(shown)]);
    w.turns.push_back(t);
    if (w.resetAtFrame != 0 && t.frame == w.resetAtFrame && !t.counting) {
      if (w.resetBy == World::kDeactivation)
        VgaWin_WindowProc(plat::WM_ACTIVATE, plat::WA_INACTIVE, 0);
      else if (w.resetBy == World::kStop)
        w.movie->stop();
      else
        Movie::resetAll();
    }
  }
  if (w.clock) w.clock->Advance(w.step);
  WaveOut_Poll();
}

// Keeps the movie on top of the stack (left there).
std::uint8_t Keep(ExecutionContext*) {
  Entry* e = ValueStack_At(0);
  if (auto* m = e ? dynamic_cast<Movie*>(e->value()) : nullptr) W().movie = m;
  return 0;
}

// Loads the movie on top of the stack (left there).
std::uint8_t Load(ExecutionContext*) {
  Entry* e = ValueStack_At(0);
  if (auto* m = e ? dynamic_cast<Movie*>(e->value()) : nullptr) m->load();
  return 0;
}

std::uint8_t Dup(ExecutionContext*) { return ValueStack_PushEntry(ValueStack_At(0)); }

constexpr RegRow kTestRows[] = {
    {RegKind::kNative, "Test_Dup", 1},        {RegKind::kNative, "Things_ClearState", 1},
    {RegKind::kNative, "Things_SetState", 1}, {RegKind::kNative, "Test_KeepMovie", 1},
    {RegKind::kNative, "Test_LoadMovie", 1},
};
const RegGroup kMovieGroups[] = {{"movies", Registration_Movies()}, {"movie test", kTestRows}};
const std::map<std::string, std::string> kMovieParents = {
    {"Movie", "ThingValue"},
    {"MoviePlayer", "Player"},
};

// Frames of distinct pixels.
std::vector<std::vector<std::uint8_t>> Frames(int n) {
  std::vector<std::vector<std::uint8_t>> out;
  for (int f = 0; f < n; ++f) {
    std::vector<std::uint8_t> p(static_cast<std::size_t>(kW * kH));
    for (std::size_t i = 0; i < p.size(); ++i)
      p[i] = static_cast<std::uint8_t>((i / 3 + std::size_t(f) * 5) % 11);
    out.push_back(p);
  }
  return out;
}

std::string SoundFile(int ms, int level) {
  testkit::SoundFileSpec spec;
  spec.rate_code = 2;
  return testkit::PcmSoundFile(
      spec, std::vector<std::int16_t>(std::size_t(22050 * ms / 1000), std::int16_t(level)));
}

class MovieRunTest : public ValuesRunTest {
 protected:
  MovieRunTest() : ValuesRunTest(kMovieGroups, kMovieParents) {}
  void SetUp() override {
    ValuesRunTest::SetUp();
    IlvStream_resetForTesting();
    VgaWin_resetForTesting();
    fake_ = std::make_unique<testkit::FakeWaveOut>();
    System_setUsableMemory(std::int64_t{64} << 20);
    WaveOut_resetForTesting();
    device_ = fake_->AddDevice("card");
    WaveOut_Probe();
    W() = World();
    W().clock = &fake_->Clock();
    W().frames = Frames(6);
    Movies_registerNatives();
    Natives_add("Test_KeepMovie", &Keep);
    Natives_add("Test_LoadMovie", &Load);
    Natives_add("Test_Dup", &Dup);
    MainLoop_setFramePeriod(0);
    // the drawing step stands for the display while players play
    MainLoop_hooks().displayExists = [] { return !PlayList_isEmpty(); };
    MainLoop_hooks().drawDisplay = &Tick;
  }
  void TearDown() override {
    MainLoop_hooks().displayExists = nullptr;
    MainLoop_hooks().drawDisplay = nullptr;
    W() = World();
    Movie_resetForTesting();
    WaveOut_resetForTesting();
    fake_.reset();
    IlvStream_resetForTesting();
    VgaWin_resetForTesting();
    ValuesRunTest::TearDown();
  }

  // The frame file and a movie list naming it with the spot lines.
  void putList(const std::vector<std::pair<int, std::string>>& spots, const std::string& name = "M.MVL") {
    put("GAME/F.LZH", testkit::LzH2EncodeFrames(W().frames, kW, kH, 2, true));
    put("GAME/" + name, testkit::MovieListText("F.LZH", spots));
  }
  // An interleaved file of the frames and the sounds (frame, bytes).
  void putInterleaved(const std::string& name, const std::vector<std::pair<int, std::string>>& sounds) {
    put("GAME/" + name,
        testkit::LzH3Movie(testkit::LzH2EncodeFrames(W().frames, kW, kH, 2, true), sounds, 10000));
  }
  // Code that plays the movie of the file and waits for it.
  testkit::Script playing(const std::string& file, const std::vector<std::int16_t>& cleared = {}) {
    testkit::Script s(program_);
    s.Cmd("Movie_newFromPath").Str("C:\\GAME\\" + file).Cmd("Test_KeepMovie");
    for (std::int16_t id : cleared) s.Cmd("Test_Dup").Cmd("Things_ClearState").Id(id);
    s.Cmd("Movie_playAndWait");
    return s;
  }
  // The turns from the one that started the movie on.
  std::vector<Turn> played() const {
    std::vector<Turn> out;
    for (const Turn& t : W().turns)
      if (t.playing && !t.counting) out.push_back(t);
    return out;
  }
  static std::vector<std::int32_t> frames(const std::vector<Turn>& turns) {
    std::vector<std::int32_t> out;
    for (const Turn& t : turns) out.push_back(t.frame);
    return out;
  }

  std::unique_ptr<testkit::FakeWaveOut> fake_;
  int device_ = 0;
};

TEST_F(MovieRunTest, AListCountsDownThenShowsEachFrameWhenItFallsDue) {
  putList({});
  ASSERT_EQ(runToError(playing("M.MVL")), "");
  // each pass adds one to the countdown; the pass that finds 6 starts
  std::vector<int> counts;
  for (const Turn& t : W().turns)
    if (t.counting) counts.push_back(t.countdown);
  ASSERT_GE(counts.size(), 5u);
  EXPECT_THAT(std::vector<int>(counts.end() - 5, counts.end()), ElementsAre(2, 3, 4, 5, 6));
  const std::vector<Turn> p = played();
  EXPECT_THAT(frames(p), ElementsAre(1, 2, 3, 4, 5, 6));
  for (const Turn& t : p) EXPECT_TRUE(t.pixelsMatch) << "frame " << t.frame;
  ASSERT_TRUE(W().movie);
  EXPECT_FALSE(W().movie->playing());
  EXPECT_FALSE(W().movie->loaded()) << "the end of play closes the frames";
  EXPECT_EQ(W().movie->bitmap(), nullptr) << "and lets go of the bitmap";
  EXPECT_EQ(W().bitmap->movie(), nullptr);
  EXPECT_EQ(W().movie->droppedFrames(), 0);
  EXPECT_EQ(W().movie->lastPlayTimeMs(), 60);
}

// A playing movie tells the frame loop when its next frame is due: the
// first pass at or after that time shows it, and no pass before.
TEST_F(MovieRunTest, APlayingMovieSaysWhenItsNextFrameIsDue) {
  W().step = 3;
  putList({});
  ASSERT_EQ(runToError(playing("M.MVL")), "");
  const std::vector<Turn> p = played();
  ASSERT_GE(p.size(), 10u);
  int shown = 0;
  for (std::size_t i = 0; i + 1 < p.size(); ++i) {
    if (!p[i + 1].playing) continue;
    ASSERT_TRUE(p[i].dueSaid) << "pass " << i;
    const bool reached = std::int32_t(p[i + 1].now - p[i].due) >= 0;
    EXPECT_EQ(p[i + 1].frame != p[i].frame, reached)
        << "pass " << i + 1 << " at " << p[i + 1].now << ", due " << p[i].due;
    shown += reached ? 1 : 0;
  }
  EXPECT_EQ(shown, 5) << "frames 2 to 6";
}

TEST_F(MovieRunTest, CatchUpDecodesEveryDueFrameOrOnlyOnePerPass) {
  struct Case {
    bool catchUp;
    std::vector<std::int32_t> frames;
    std::int32_t dropped;
  } const cases[] = {
      // 25 ms a pass at 10 ms a frame: due at 10, 20, 30, ... from the start
      {true, {1, 3, 6}, 3},
      {false, {1, 2, 3, 4, 5, 6}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.catchUp);
    putList({});
    W().frames = Frames(6);
    W().step = 25;
    ASSERT_EQ(runToError(playing("M.MVL", c.catchUp ? std::vector<std::int16_t>{}
                                                    : std::vector<std::int16_t>{movieid::kCatchUp})),
              "");
    const std::vector<Turn> p = played();
    EXPECT_EQ(frames(p), c.frames);
    for (const Turn& t : p) EXPECT_TRUE(t.pixelsMatch) << "frame " << t.frame;
    ASSERT_TRUE(W().movie);
    EXPECT_EQ(W().movie->droppedFrames(), c.dropped);
    TearDown();
    SetUp();
  }
}

TEST_F(MovieRunTest, ASpotAtFrameZeroIsHeardOnePeriodBeforeFrameOne) {
  put("GAME/S.SND", SoundFile(200, 3000));
  putList({{0, "S.SND"}});
  ASSERT_EQ(runToError(playing("M.MVL", {movieid::kDeferred})), "");
  const std::vector<Turn> p = played();
  ASSERT_GE(p.size(), 3u);
  EXPECT_EQ(p[0].frame, 0) << "the pre-roll period";
  EXPECT_EQ(p[0].sounds, 1);
  EXPECT_EQ(p[1].frame, 1);
  EXPECT_EQ(p[2].frame, 2);
  // the movie waits for its sound to end before it stops
  EXPECT_GT(p.size(), 7u);
  EXPECT_EQ(p.back().frame, 6);
  const std::vector<std::int16_t> heard = testkit::Samples16(fake_->Played(device_));
  EXPECT_NE(std::find(heard.begin(), heard.end(), 3000), heard.end());
}

TEST_F(MovieRunTest, SpotsShareAFrameInFourSlotsAndAFifthIsNotPlayed) {
  struct Case {
    std::vector<std::pair<int, std::string>> spots;
    int sounds;
  } const cases[] = {
      {{{2, "A.SND"}, {2, "B.SND"}}, 2},
      {{{2, "A.SND"}, {2, "B.SND"}, {2, "C.SND"}, {2, "D.SND"}, {2, "E.SND"}}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sounds);
    for (const char* n : {"A.SND", "B.SND", "C.SND", "D.SND", "E.SND"})
      put(std::string("GAME/") + n, SoundFile(300, 1000));
    putList(c.spots);
    ASSERT_EQ(runToError(playing("M.MVL", {movieid::kDeferred})), "");
    const std::vector<Turn> p = played();
    ASSERT_GE(p.size(), 2u);
    EXPECT_EQ(p[0].sounds, 0);
    EXPECT_EQ(p[1].frame, 2);
    EXPECT_EQ(p[1].sounds, c.sounds);
    TearDown();
    SetUp();
  }
}

TEST_F(MovieRunTest, BadListsEndTheProgramThroughTheLoadError) {
  struct Case {
    const char* what;
    std::string list;
    std::string logged;
  } const cases[] = {
      {"decreasing", testkit::MovieListText("F.LZH", {{3, "S.SND"}, {2, "S.SND"}}),
       "Spot sound frame numbers not in ascending order in C:\\GAME\\M.MVL."},
      {"frame count", testkit::MovieListText("F.LZH", {{6, "S.SND"}}),
       "Invalid frame number 6 for spot sound in C:\\GAME\\M.MVL."},
      {"no sound", testkit::MovieListText("F.LZH", {{2, "NONE.SND"}}),
       "Spot sound file NONE.SND does not exist in C:\\GAME\\M.MVL."},
      {"no frames", testkit::MovieListText("NONE.LZH", {}), "Error opening movie file C:\\GAME\\NONE.LZH in"},
      {"not a movie", testkit::MovieListText("S.SND", {}), "Can't open movie file C:\\GAME\\S.SND in"},
      {"bad line", "F.LZH\nx y\n", "Error reading movie description file C:\\GAME\\M.MVL."},
      {"empty", "// nothing\n", "Error reading from C:\\GAME\\M.MVL."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put("GAME/S.SND", SoundFile(50, 1));
    putList({});
    put("GAME/M.MVL", c.list);
    EXPECT_EQ(runToError(playing("M.MVL")), "Error: see zul.log for details");
    EXPECT_THAT(Log(), HasSubstr(c.logged));
    TearDown();
    SetUp();
  }
  EXPECT_EQ(runToError(playing("NONE.MVL")), "Error: see zul.log for details");
  EXPECT_THAT(Log(), HasSubstr("Can't open non-interleaved movie file C:\\GAME\\NONE.MVL."));
}

TEST_F(MovieRunTest, AnInterleavedMovieReadsItsFramesAndSoundsThroughTheRing) {
  putInterleaved("M.MVI", {{-1, SoundFile(100, 2500)}});
  ASSERT_EQ(runToError(playing("M.MVI", {movieid::kDeferred})), "");
  const std::vector<Turn> p = played();
  ASSERT_GE(p.size(), 7u);
  const std::vector<std::int32_t> shown = frames(p);
  EXPECT_THAT(std::vector<std::int32_t>(shown.begin(), shown.begin() + 7), ElementsAre(0, 1, 2, 3, 4, 5, 6));
  EXPECT_EQ(p[0].sounds, 1);
  for (const Turn& t : p) EXPECT_TRUE(t.pixelsMatch) << "frame " << t.frame;
  const std::vector<std::int16_t> heard = testkit::Samples16(fake_->Played(device_));
  EXPECT_EQ(std::count(heard.begin(), heard.end(), 2500), 2205) << "100 ms at 22050 Hz";
  EXPECT_TRUE(W().movie->interleaved());
  EXPECT_EQ(IlvStream::current(), nullptr) << "the reader is closed at the end";
}

// The frame stream runs dry in a full ring (the rest of the frames lie
// behind a sound too long for it): the reader drops the sound's waiting data
// to go on, and the movie moves the next frame's due time one frame period
// past the clock, so that one frame stays up a pass longer.
TEST_F(MovieRunTest, AFrameStreamRunningDryDelaysTheNextFrameByAPeriod) {
  const std::string bytes = testkit::LzH2EncodeFrames(W().frames, kW, kH, 2, true);
  const std::string sound = SoundFile(3000, 5);
  testkit::LzH3Writer file;
  testkit::LzH3Description d;
  d.duration = 10000;
  d.spots = {{5, "S.SND"}};
  file.kinds = {0, 1};
  file.description = d.Write();
  const std::size_t half = bytes.size() / 2;
  file.chunks.push_back({0, bytes.substr(0, half), 0});
  for (std::size_t at = 0; at < sound.size(); at += 65536)
    file.chunks.push_back({1, sound.substr(at, 65536), 0});
  file.chunks.push_back({0, bytes.substr(half), 0});
  put("GAME/M.MVI", file.Write());
  ASSERT_EQ(runToError(playing("M.MVI", {movieid::kDeferred})), "");
  const std::vector<std::int32_t> shown = frames(played());
  int repeats = 0;
  for (std::size_t i = 1; i < shown.size(); ++i) {
    EXPECT_LE(shown[i - 1], shown[i]);
    EXPECT_LE(shown[i] - shown[i - 1], 1) << "no frame is dropped";
    repeats += shown[i] == shown[i - 1];
  }
  EXPECT_EQ(repeats, 1) << ::testing::PrintToString(shown);
  EXPECT_EQ(shown.back(), 6);
  for (const Turn& t : played()) EXPECT_TRUE(t.pixelsMatch) << "frame " << t.frame;
  EXPECT_EQ(W().movie->droppedFrames(), 0);
}

// A sound stream runs dry in a nearly full ring (its data lies just past
// what the ring first held, behind a later sound's; the first sound, heard
// out by then, leaves the room to read it): the movie moves the next frame's
// due time one frame period before the clock, so that it catches up by
// showing two frames in one pass.
TEST_F(MovieRunTest, ASoundStreamRunningDryBringsTheNextFrameForward) {
  const std::string bytes = testkit::LzH2EncodeFrames(W().frames, kW, kH, 2, true);
  const std::string first = SoundFile(100, 5);
  const std::string dry = SoundFile(20, 7);
  testkit::LzH3Writer file;
  testkit::LzH3Description d;
  d.duration = 100000;
  d.spots = {{0, "A.SND"}, {3, "B.SND"}, {5, "C.SND"}};
  file.kinds = {0, 1, 1, 1};
  file.description = d.Write();
  file.chunks.push_back({1, first, 0});
  file.chunks.push_back({0, bytes, 0});
  // the third sound fills the ring and a little more; the second follows
  std::size_t at = 44 + 4 * file.kinds.size() + file.description.size();
  for (const auto& c : file.chunks) at += 5 + c.data.size();
  const std::size_t fill = 131072 + 200 - at - 2 * 5;
  testkit::SoundFileSpec spec;
  spec.rate_code = 2;
  const std::string late = testkit::PcmSoundFile(spec, std::vector<std::int16_t>((fill - 54) / 2, 9));
  ASSERT_EQ(late.size(), fill - fill % 2);
  file.chunks.push_back({3, late.substr(0, 65536), 0});
  file.chunks.push_back({3, late.substr(65536), 0});
  file.chunks.push_back({2, dry, 0});
  put("GAME/M.MVI", file.Write());
  ASSERT_EQ(runToError(playing("M.MVI", {movieid::kDeferred})), "");
  const std::vector<std::int32_t> shown = frames(played());
  int skips = 0;
  for (std::size_t i = 1; i < shown.size(); ++i) {
    EXPECT_LE(shown[i - 1], shown[i]);
    skips += shown[i] - shown[i - 1] == 2;
  }
  EXPECT_EQ(skips, 1) << ::testing::PrintToString(shown);
  EXPECT_EQ(W().movie->droppedFrames(), 1);
  EXPECT_EQ(shown.back(), 6);
}

TEST_F(MovieRunTest, ASecondInterleavedMovieEndsTheProgram) {
  putInterleaved("A.MVI", {});
  putInterleaved("B.MVI", {});
  testkit::Script s(program_);
  s.Cmd("Movie_newFromPath").Str("C:\\GAME\\A.MVI").Cmd("Test_LoadMovie");
  s.Cmd("Movie_newFromPath").Str("C:\\GAME\\B.MVI").Cmd("Test_LoadMovie");
  EXPECT_EQ(runToError(s), "Opened more than one .mvi at the same time. See zul.log for details.");
  EXPECT_THAT(Log(), HasSubstr("ERROR: Attempted to open more than one interleaved movie at the same time.\n"
                               "    Opening: C:\\GAME\\B.MVI while C:\\GAME\\A.MVI is already open.\n"));
}

TEST_F(MovieRunTest, BadInterleavedFilesEndTheProgramThroughTheLoadError) {
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
    std::string logged;
  } const cases[] = {
      // a spot frame equal to the frame count is refused, as a list's is
      {"spot frame", nullptr, "Invalid frame number 7 for spot sound in C:\\GAME\\M.MVI."},
      {"sound kind", [](std::string& f) { f[44] = 0; },
       "Expecting a sound in interleaved data in C:\\GAME\\M.MVI."},
      {"movie kind", [](std::string& f) { f[40] = 1; },
       "Expecting a movie in interleaved data in C:\\GAME\\M.MVI."},
      {"magic", [](std::string& f) { f[52] ^= 0x40; },
       "Incorrect interleaved version number in C:\\GAME\\M.MVI."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    putInterleaved("M.MVI", {{c.damage ? 1 : 6, SoundFile(20, 5)}});
    if (c.damage) {
      std::string bytes = enginetest::ReadFile(DriveC() / "GAME/M.MVI");
      c.damage(bytes);
      put("GAME/M.MVI", bytes);
    }
    EXPECT_EQ(runToError(playing("M.MVI")), "Error: see zul.log for details");
    EXPECT_THAT(Log(), HasSubstr(c.logged));
    EXPECT_EQ(IlvStream::current(), nullptr);
    TearDown();
    SetUp();
  }
}

// Frame data cut short, or continued in a chunk of a stream the file does
// not have: the play ends at the last good frame, and zul.log names the file.
// Cut inside the first frame (after its first band), there is no good frame:
// the play ends at once, and zul.log says so too.
TEST_F(MovieRunTest, AnInterleavedFileDamagedPartWayIsSaidInTheLog) {
  const std::string bytes = testkit::LzH2EncodeFrames(W().frames, kW, kH, 2, true);
  const std::size_t half = bytes.size() / 2;
  // the header (34 bytes and the data block of the length at 28), then the
  // first band (of the length at 30) of the first frame's two
  const auto u16 = [&](std::size_t at) {
    return std::size_t(std::uint8_t(bytes[at]) | std::uint8_t(bytes[at + 1]) << 8);
  };
  const std::size_t firstBandEnd = 34 + u16(28) + u16(30);
  ASSERT_LT(firstBandEnd, half);
  struct Case {
    const char* what;
    std::size_t firstSize;   // the frames' bytes in the first chunk
    int secondStream;        // the stream of the chunk with the rest of the frames
    std::size_t secondSize;  // how much of the rest it holds (0: none)
    bool goodFrames;         // frames before the damage play
  } const cases[] = {
      {"cut", half, 0, (bytes.size() - half) / 2, true},
      {"mislabelled", half, 3, bytes.size() - half, true},
      {"cut in the first frame", firstBandEnd, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::LzH3Writer file;
    testkit::LzH3Description d;
    d.duration = 10000;
    file.description = d.Write();
    file.chunks.push_back({0, bytes.substr(0, c.firstSize), 0});
    if (c.secondSize > 0) file.chunks.push_back({c.secondStream, bytes.substr(c.firstSize, c.secondSize), 0});
    file.pad = false;
    put("GAME/M.MVI", file.Write());
    ASSERT_EQ(runToError(playing("M.MVI", {movieid::kDeferred})), "");
    const std::vector<Turn> p = played();
    if (c.goodFrames) {
      ASSERT_FALSE(p.empty());
      EXPECT_LT(p.back().frame, 6) << "the play ended early";
      for (const Turn& t : p) EXPECT_TRUE(t.pixelsMatch) << "frame " << t.frame;
    } else {
      EXPECT_LE(p.size(), 1u) << "the play ended at once";
    }
    const std::string log = Log();
    EXPECT_THAT(log, HasSubstr("Error reading from C:\\GAME\\M.MVI."));
    EXPECT_EQ(log.find("Error reading"), log.rfind("Error reading")) << "said once";
    EXPECT_EQ(IlvStream::current(), nullptr);
    TearDown();
    SetUp();
  }
}

TEST_F(MovieRunTest, RecordingStatesAreRefusedOnceLoadedOrTogether) {
  putList({});
  putInterleaved("I.MVI", {});
  ASSERT_EQ(runToError(""), "");
  {
    RefPtr<Movie> list(new Movie("C:\\GAME\\M.MVL"));
    RefPtr<Movie> ilv(new Movie("C:\\GAME\\I.MVI"));
    using namespace movieid;
    struct Case {
      Movie* movie;
      int mode;  // 1 set, 0 clear, 3 ask
      std::int16_t id;
      int answer;
    } const cases[] = {
        {list.get(), 1, kMirrorOnCd, -1},  // only an interleaved movie mirrors
        {list.get(), 1, kBuildInterleaved, 1},  {list.get(), 1, kRecordReport, -1},
        {list.get(), 0, kBuildInterleaved, 0},  {list.get(), 1, kRecordReport, 1},
        {list.get(), 1, kBuildInterleaved, -1}, {list.get(), 0, kRecordReport, 0},
        {list.get(), 3, kInterleaved, 0},       {list.get(), 3, kPlaying, 0},
        {list.get(), 1, kPlaying, -1},          {ilv.get(), 1, kBuildInterleaved, -1},
        {ilv.get(), 1, kRecordReport, -1},      {ilv.get(), 0, kBuildInterleaved, 0},
        {ilv.get(), 3, kInterleaved, 1},        {ilv.get(), 1, kMirrorOnCd, 1},
        {ilv.get(), 0, kMirrorOnCd, 0},         {list.get(), 0, kCatchUp, 0},
        {list.get(), 3, kCatchUp, 0},           {list.get(), 3, kDeferred, 1},
    };
    for (const Case& c : cases)
      EXPECT_EQ(c.movie->stateValueMode(c.mode, c.id), c.answer) << c.id << " " << c.mode;
    list->load();
    ilv->load();
    EXPECT_EQ(list->stateValueMode(1, kBuildInterleaved), -1);
    EXPECT_EQ(list->stateValueMode(1, kRecordReport), -1);
    EXPECT_EQ(ilv->stateValueMode(1, kMirrorOnCd), -1);
    EXPECT_FALSE(list->deferred()) << "no spot sounds and the flag never set";
  }

  // through a program: setting -94 after loading is a script error
  TearDown();
  SetUp();
  putList({});
  testkit::Script s(program_);
  s.Cmd("Movie_newFromPath")
      .Str("C:\\GAME\\M.MVL")
      .Cmd("Test_LoadMovie")
      .Cmd("Things_SetState")
      .Id(movieid::kBuildInterleaved);
  EXPECT_THAT(runToError(s), HasSubstr("Error setting state value"));
}

TEST_F(MovieRunTest, PropertiesOfALoadedMovie) {
  put("GAME/S.SND", SoundFile(50, 1));
  putList({{-2, "S.SND"}, {4, "S.SND"}});
  ASSERT_EQ(runToError(""), "");
  RefPtr<Movie> m(new Movie("C:\\GAME\\M.MVL"));
  const auto get = [&](std::int16_t id) {
    Entry* e = m->getMember(id, 0);
    std::ostringstream out;
    if (e && e->value()) e->value()->describe(out, 0);
    return out.str();
  };
  EXPECT_THAT(get(movieid::kFrameCount), HasSubstr("6"));
  EXPECT_TRUE(m->loaded());
  EXPECT_EQ(m->frameCount(), 6);
  EXPECT_EQ(m->firstFrame(), -3);
  EXPECT_EQ(m->spotCount(), 2u);
  EXPECT_EQ(m->frameDurationUs(), 10000);
  EXPECT_EQ(m->currentFrameNumber(), 1);
  EXPECT_THAT(get(movieid::kWidth), HasSubstr("16"));
  EXPECT_THAT(get(movieid::kHeight), HasSubstr("8"));
  EXPECT_THAT(get(movieid::kFileName), HasSubstr("C:\\GAME\\M.MVL"));
  EXPECT_THAT(get(movieid::kFrameDuration), HasSubstr("10"));
  EXPECT_NE(get(movieid::kBitmap), "");
  std::ostringstream d;
  m->describe(d, 0);
  EXPECT_THAT(d.str(), HasSubstr("Movie of C:\\GAME\\M.MVL"));
  EXPECT_FALSE(m->setSoundtrackMuted(3, true));
  EXPECT_STREQ(Engine_currentMessage, "No such soundtrack in movie.");
  Engine_clearCurrentMessage();
  EXPECT_TRUE(m->setSoundtrackMuted(2, true));
  EXPECT_TRUE(m->spotMuted(1));

  // the frame duration is set in milliseconds, except for an interleaved
  // movie with spot sounds, whose sounds lie on its frame times
  RefPtr<Thing> ms(UnitQuantity_NewReal(QuantityKind::kDuration, 20.5));
  m->setProperty(movieid::kFrameDuration, ms.get());
  EXPECT_EQ(m->frameDurationUs(), 20500);
  putInterleaved("I.MVI", {{1, SoundFile(20, 5)}});
  RefPtr<Movie> ilv(new Movie("C:\\GAME\\I.MVI"));
  ilv->load();
  ilv->setProperty(movieid::kFrameDuration, ms.get());
  EXPECT_EQ(ilv->frameDurationUs(), 10000);
  ilv->stop();
}

// A frame duration written in milliseconds of any size is held between 0
// and the largest count of microseconds, and reads back as such.
TEST_F(MovieRunTest, AFrameDurationOfAnySizeReadsBackWithinItsRange) {
  putList({});
  ASSERT_EQ(runToError(""), "");
  RefPtr<Movie> m(new Movie("C:\\GAME\\M.MVL"));
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double written;
    double read;  // ms
  } const cases[] = {
      {1e300, 2147483.647},       {inf, 2147483.647}, {-inf, 0}, {std::nan(""), 0}, {-1e300, 0}, {-5, 0},
      {2147483.648, 2147483.647}, {33.25, 33.25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    RefPtr<Thing> value(UnitQuantity_NewReal(QuantityKind::kDuration, c.written));
    // written as a script writes it: into the property's entry
    Entry* e = m->getMember(movieid::kFrameDuration, 0);
    ASSERT_NE(e, nullptr);
    ASSERT_TRUE(Entry_Assign(e, value.get()));
    Entry* back = m->getMember(movieid::kFrameDuration, 0);
    auto* q = back ? dynamic_cast<Quantity*>(back->value()) : nullptr;
    ASSERT_NE(q, nullptr);
    EXPECT_DOUBLE_EQ(q->real(), c.read);
  }
}

// The largest frame duration and data rate an interleaved file can give
// (the older descriptions' milliseconds made microseconds): the movie
// loads with them and reads its frame duration back.
TEST_F(MovieRunTest, AnInterleavedFileOfTheLargestFrameDurationAndRateLoads) {
  const std::string bytes = testkit::LzH2EncodeFrames(W().frames, kW, kH, 2, true);
  struct Case {
    std::uint32_t magic;
    std::int64_t us;
  } const cases[] = {{5551215, 4294967295}, {5551213, 4294967295000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.magic);
    testkit::LzH3Writer file;
    testkit::LzH3Description d;
    d.magic = c.magic;
    d.duration = 4294967295u;
    d.rate = 4294967295u;
    file.description = d.Write();
    file.chunks.push_back({0, bytes, 0});
    put("GAME/M.MVI", file.Write());
    ASSERT_EQ(runToError(""), "");
    RefPtr<Movie> m(new Movie("C:\\GAME\\M.MVI"));
    m->load();
    ASSERT_TRUE(m->loaded());
    EXPECT_EQ(m->frameDurationUs(), c.us);
    Entry* e = m->getMember(movieid::kFrameDuration, 0);
    auto* q = e ? dynamic_cast<Quantity*>(e->value()) : nullptr;
    ASSERT_NE(q, nullptr);
    EXPECT_DOUBLE_EQ(q->real(), double(c.us) / 1000.0);
    m->stop();
    m = nullptr;
    TearDown();
    SetUp();
  }
}

// Called directly, by the window losing activation, or as the stop native
// does in mid-play: the frames and the spot sound stop there.
TEST_F(MovieRunTest, ResetAllStopsAPlayingMovieAndLetsGoOfItsBitmap) {
  for (const World::Reset how : {World::kResetAll, World::kDeactivation, World::kStop}) {
    SCOPED_TRACE(how);
    put("GAME/S.SND", SoundFile(1000, 800));
    putList({{1, "S.SND"}});
    W().resetAtFrame = 3;
    W().resetBy = how;
    ASSERT_EQ(runToError(playing("M.MVL", {movieid::kDeferred})), "");
    EXPECT_THAT(frames(played()), ElementsAre(1, 2, 3));
    EXPECT_EQ(played().back().sounds, 1);
    EXPECT_FALSE(W().movie->loaded());
    EXPECT_FALSE(W().movie->playing());
    EXPECT_EQ(W().movie->bitmap(), nullptr);
    EXPECT_EQ(W().movie->passes(), 0);
    EXPECT_EQ(WaveOut_SoundCount(), 0);
    const std::vector<std::int16_t> heard = testkit::Samples16(fake_->Played(device_));
    EXPECT_LT(std::count(heard.begin(), heard.end(), 800), 22050 / 2) << "not the whole second";
    TearDown();
    SetUp();
  }
}

// The player's pause holds the wave output (the movie's sound with it) and
// the frames; its resume gives both back, and the sound is heard whole.
TEST_F(MovieRunTest, PausingThePlayerHoldsTheSoundAndTheFrames) {
  put("GAME/S.SND", SoundFile(100, 600));
  putList({{1, "S.SND"}});
  ASSERT_EQ(runToError(""), "");
  RefPtr<Movie> m(new Movie("C:\\GAME\\M.MVL"));
  m->clearDeferred();
  W().movie = m;
  RefPtr<MoviePlayer> player(new MoviePlayer(m.get()));
  player->start();
  int paused = -1;
  for (int turn = 0; turn < 200 && player->play() == Player::kWaiting; ++turn) {
    Tick();
    if (paused < 0 && m->currentFrameNumber() == 3) {
      paused = turn;
      player->pause();
      for (int k = 0; k < 5; ++k) Tick();
      player->resume();
    }
  }
  ASSERT_GE(paused, 0);
  const std::vector<Turn> t = W().turns;
  ASSERT_GT(t.size(), std::size_t(paused) + 6);
  for (int k = 1; k <= 5; ++k) {
    EXPECT_TRUE(t[std::size_t(paused + k)].wavePaused) << k;
    EXPECT_EQ(t[std::size_t(paused + k)].frame, 3) << k;
  }
  EXPECT_FALSE(t.back().wavePaused);
  EXPECT_EQ(WaveOut_IsPaused(), 0);
  EXPECT_FALSE(m->playing());
  const std::vector<std::int16_t> heard = testkit::Samples16(fake_->Played(device_));
  EXPECT_EQ(std::count(heard.begin(), heard.end(), 600), 2205) << "100 ms at 22050 Hz";
  W().movie = nullptr;
}

TEST_F(MovieRunTest, TheDoublePassShowsOneFrameSilentlyThenPlays) {
  putInterleaved("M.MVI", {{0, SoundFile(30, 1200)}});
  testkit::Script s(program_);
  s.Cmd("Movie_doublePassOn");
  s.Cmd("Movie_newFromPath").Str("C:\\GAME\\M.MVI").Cmd("Test_KeepMovie");
  s.Cmd("Test_Dup").Cmd("Things_ClearState").Id(movieid::kDeferred).Cmd("Movie_playAndWait");
  ASSERT_EQ(runToError(s), "");
  int starts = 0;
  std::vector<int> passes;
  for (const Turn& t : W().turns) {
    if (t.countdown == 6) ++starts;
    if (passes.empty() || passes.back() != t.passes) passes.push_back(t.passes);
  }
  EXPECT_EQ(starts, 2) << "the first pass restarts the movie";
  EXPECT_THAT(passes, ElementsAre(2, 1));
  EXPECT_EQ(played().back().frame, 6);
  const std::vector<std::int16_t> heard = testkit::Samples16(fake_->Played(device_));
  EXPECT_EQ(std::count(heard.begin(), heard.end(), 1200), 661) << "heard once, in the second pass";
}

TEST_F(MovieRunTest, ADeferredMovieDecodesWhenItsBitmapIsDrawn) {
  struct Case {
    bool drawn;
    std::vector<std::int32_t> frames;
  } const cases[] = {
      // drawn: the first drawing decodes and the movie decodes on its own from then on
      {true, {1, 2, 3, 4, 5, 6}},
      // hidden: two frames counted without decoding, then it decodes its own
      {false, {1, 1, 1, 4, 5, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.drawn);
    put("GAME/S.SND", SoundFile(20, 10));
    putList({{1, "S.SND"}});
    W().draw = c.drawn;
    ASSERT_EQ(runToError(playing("M.MVL")), "");
    const std::vector<Turn> p = played();
    EXPECT_EQ(frames(p), c.frames);
    for (const Turn& t : p) EXPECT_TRUE(t.pixelsMatch) << "frame " << t.frame;
    TearDown();
    SetUp();
  }
}

TEST_F(MovieRunTest, AHiddenDeferredMovieGivesWaveOutputBack) {
  // the first sound fails to play, so the next one starts after the first
  // frame period of a movie that is never drawn
  put("GAME/BAD.SND", "not a sound file at all, but long enough to be read as one ..........");
  put("GAME/S.SND", SoundFile(100, 700));
  putList({{-1, "BAD.SND"}, {0, "S.SND"}});
  ASSERT_EQ(runToError(playing("M.MVL")), "");
  const std::vector<Turn> p = played();
  std::size_t firstPaused = p.size();
  for (std::size_t i = 0; i < p.size(); ++i)
    if (p[i].wavePaused) {
      firstPaused = i;
      break;
    }
  ASSERT_LT(firstPaused, p.size()) << "the sound waits for the frame to be drawn";
  ASSERT_LT(firstPaused + 2, p.size());
  EXPECT_FALSE(p[firstPaused + 2].wavePaused) << "given back by the end of the next frame";
  EXPECT_EQ(WaveOut_IsPaused(), 0);
  EXPECT_EQ(p.back().frame, 6);
}

TEST_F(MovieRunTest, AMissingInterleavedFileIsBuiltFromItsListAndPlaysTheSame) {
  const std::string sound = SoundFile(60, 900);
  put("GAME/S.SND", sound);
  putList({{2, "S.SND"}}, "M.MVL");
  ASSERT_EQ(runToError(playing("M.MVI", {movieid::kDeferred})), "");
  const std::vector<std::int16_t> fromList = testkit::Samples16(fake_->Played(device_));
  EXPECT_EQ(std::count(fromList.begin(), fromList.end(), 900), 1323);
  EXPECT_TRUE(W().movie->interleaved()) << "the next play reads the new file";
  EXPECT_FALSE(W().movie->buildsInterleaved());

  // the file holds the list's frames and its sound
  int loaded = 0;
  {
    RefPtr<IlvStream> in(new IlvStream("C:\\GAME\\M.mvi", &loaded, false));
    ASSERT_EQ(loaded, 1);
    ASSERT_EQ(in->streamCount(), 2);
    EXPECT_EQ(in->kind(1), 1);
    IlvDescription d;
    ASSERT_TRUE(IlvDescription_parse(in->description(), in->descriptionLength(), 2, &d));
    EXPECT_EQ(d.spotFrames, std::vector<std::int32_t>{1});
    EXPECT_EQ(d.frameName, "F.LZH");
    EXPECT_EQ(d.frameDurationUs, 10000);
    RefPtr<FrameSource> frames(new FrameSource(in->subStream(0)));
    ASSERT_EQ(frames->status(), 0);
    RefPtr<Pict> pict(new Pict(kW, kH));
    for (const auto& f : W().frames) {
      ASSERT_EQ(frames->nextFrame(pict.get(), {0, 0}, 0, nullptr), 0);
      EXPECT_TRUE(Shows(*pict, f));
    }
    std::string got(sound.size() + 100, '\0');
    in->subStream(1)->read(got.data(), std::streamsize(got.size()));
    got.resize(std::size_t(in->subStream(1)->gcount()));
    EXPECT_TRUE(got == sound);
  }

  // played again, from the interleaved file
  const std::string built = enginetest::ReadFile(DriveC() / "GAME/M.mvi");
  TearDown();
  SetUp();
  put("GAME/M.MVI", built);
  ASSERT_EQ(runToError(playing("M.MVI", {movieid::kDeferred})), "");
  EXPECT_TRUE(W().movie->interleaved());
  for (const Turn& t : played()) EXPECT_TRUE(t.pixelsMatch) << "frame " << t.frame;
  const std::vector<std::int16_t> fromFile = testkit::Samples16(fake_->Played(device_));
  EXPECT_EQ(std::count(fromFile.begin(), fromFile.end(), 900), 1323);
}

// A movie's bitmap shows no earlier picture's pixels before its first frame
// is decoded: its picture starts from zeros, even in memory that pictures
// of the same size held before.
TEST_F(MovieRunTest, AMoviesBitmapStartsFromZerosBeforeItsFirstFrame) {
  for (int k = 0; k < 4; ++k) {
    RefPtr<Pict> old = new Pict(kW, kH);
    for (int y = 0; y < kH; ++y) std::memset(old->row(y), 0xAB, kW);
  }
  std::istringstream in(testkit::LzH2EncodeFrames(W().frames, kW, kH, 2, true));
  RefPtr<FrameSource> source = new FrameSource(&in);
  ASSERT_EQ(source->status(), kLzH2Ok);
  RefPtr<MovieBitmap> bitmap = new MovieBitmap(nullptr, *source, "C:\\GAME\\F.LZH");
  ASSERT_NE(bitmap->ownPicture(), nullptr);
  EXPECT_TRUE(Shows(*bitmap->ownPicture(), std::vector<std::uint8_t>(kW * kH, 0)));
}

TEST_F(MovieRunTest, AMissingInterleavedFileOnReadOnlyMediaPlaysFromItsList) {
  putList({}, "M.MVL");
  const std::filesystem::path folder = DriveC() / "GAME";
  std::filesystem::permissions(folder, std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::remove);
  const std::string error = runToError(playing("M.MVI"));
  std::filesystem::permissions(folder, std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);
  if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
  ASSERT_EQ(error, "");
  EXPECT_THAT(frames(played()), ElementsAre(1, 2, 3, 4, 5, 6));
  EXPECT_FALSE(std::filesystem::exists(folder / "M.mvi"));
  EXPECT_FALSE(W().movie->interleaved());
  EXPECT_THAT(Log(), HasSubstr("its folder cannot be written"));
}

}  // namespace
}  // namespace enginetest
