// QuickTime movie values through compiled programs and our movie library:
// the "MOV" file as a movie name while the switch is on, the four makers and
// their places, times written in milliseconds, rates, steps and volumes as
// scripts give them, QuickTime ended with the last movie and started again,
// a file that is no movie, and describe.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "engine/display/display_pipeline.h"
#include "engine/display/frame.h"
#include "engine/display/frap.h"
#include "engine/display/vgawin.h"
#include "engine/foundation/display.h"
#include "engine/foundation/mempool.h"
#include "engine/foundation/tests/support.h"
#include "engine/media/ilvstream.h"
#include "engine/media/imagearray.h"
#include "engine/media/movie.h"
#include "engine/media/movies.h"
#include "engine/media/qtlib.h"
#include "engine/media/qtmovie.h"
#include "engine/media/sndfile.h"
#include "engine/media/virtualwave.h"
#include "engine/media/waveout.h"
#include "engine/runtime/coordinates.h"
#include "engine/runtime/natives.h"
#include "engine/runtime/numbervalue.h"
#include "engine/runtime/players.h"
#include "engine/runtime/quantities.h"
#include "engine/runtime/registration.h"
#include "engine/runtime/startup.h"
#include "engine/runtime/tests/test_values.h"
#include "engine/runtime/tests/values_support.h"
#include "platform/clock.h"
#include "platform/sound_output.h"
#include "platform/virtual_wave.h"
#include "platform/wave_out.h"
#include "platform/window.h"
#include "testkit/fake_wave_out.h"
#include "testkit/movie_files.h"

namespace enginetest {
namespace {

constexpr std::int32_t kU = 256;

// Where `heard` holds `want`: the offset, looked for around the first sound
// heard, at which they differ least; how many samples both hold from there;
// and the root mean square of the difference over those, relative to that
// of `want`.
struct SoundMatch {
  std::size_t offset = 0;
  std::size_t length = 0;
  double error = 1e9;
};
SoundMatch FindSound(const std::vector<std::int16_t>& heard, const std::vector<std::int16_t>& want) {
  SoundMatch best;
  std::size_t first = 0;
  while (first < heard.size() && std::abs(heard[first]) < 64) ++first;
  if (first == heard.size() || want.empty()) return best;
  for (std::size_t k = first > 80 ? first - 80 : 0; k <= first + 80 && k < heard.size(); ++k) {
    const std::size_t n = std::min(want.size(), heard.size() - k);
    double diff = 0, power = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const double d = double(heard[k + i]) - want[i];
      diff += d * d;
      power += double(want[i]) * want[i];
    }
    const double e = power > 0 ? std::sqrt(diff / power) : 1e9;
    if (e < best.error) best = {k, n, e};
  }
  return best;
}

// The first channel of captured 16-bit output.
std::vector<std::int16_t> FirstChannel(const std::string& bytes, int channels) {
  const std::vector<std::int16_t> all = testkit::Samples16(bytes);
  std::vector<std::int16_t> out;
  for (std::size_t i = 0; i < all.size(); i += static_cast<std::size_t>(std::max(channels, 1)))
    out.push_back(all[i]);
  return out;
}

// The sound tracks the movies are made with, and what ffmpeg decodes them to.
struct SoundTrack {
  const char* codec;
  int rate;
};
constexpr SoundTrack kSoundTracks[] = {{"pcm_s16be", 44100}, {"pcm_u8", 11025}, {"adpcm_ima_qt", 22050}};

// Speakers on a fake wave-out, the engine's wave-out made afresh for them
// and put back when they go. With the virtual driver's device beside them
// the movie's sound goes through the engine; without it, the speakers are
// the sound output the movie shares with the music.
class FakeSpeakers {
 public:
  enum Route { kVirtualDevice, kSoundOutput };
  explicit FakeSpeakers(Route route) : route_(route), speakers_(fake_.AddDevice("Speakers")) {
    if (route_ == kVirtualDevice) fake_.AddVirtualDevice();
    WaveOut_resetForTesting();
    if (route_ == kVirtualDevice)
      VirtualWave_setWanted(true);
    else
      plat::SetSoundOutput(&fake_.Output(speakers_));
  }
  ~FakeSpeakers() {
    if (route_ == kSoundOutput) plat::SetSoundOutput(nullptr);
    WaveOut_resetForTesting();
    if (route_ == kVirtualDevice) {
      VirtualWave_resetForTesting();
      plat::ResetVirtualDriver();
    }
  }
  FakeSpeakers(const FakeSpeakers&) = delete;
  FakeSpeakers& operator=(const FakeSpeakers&) = delete;

  testkit::FakeWaveOut& Fake() { return fake_; }
  plat::SoundOutput& Output() { return fake_.Output(speakers_); }
  // What the speakers played, their first channel.
  std::vector<std::int16_t> Heard() {
    return FirstChannel(fake_.Played(speakers_), Output().Format().channels);
  }

 private:
  Route route_;
  testkit::FakeWaveOut fake_;
  int speakers_;
};

constexpr RegRow T(const char* name) { return {RegKind::kType, name, 1, RegReader::kAnswersNull}; }

constexpr RegRow kDisplayRows[] = {
    T("display object"), T("XyzObject"),    T("Container"),    T("Screen"),
    T("XyObject"),       T("Coordinate2D"), T("Bitmap value"),
};
constexpr RegRow kTestRows[] = {
    {RegKind::kNative, "V_Arg", 1},
    {RegKind::kNative, "V_Keep", 1},
};
const RegGroup kGroups[] = {
    {"display", kDisplayRows},
    {"movies", Registration_Movies()},
    {"quicktime test", kTestRows},
};
const std::map<std::string, std::string> kParents = {
    {"display object", "Thing"},    {"XyzObject", "display object"}, {"Container", "XyzObject"},
    {"Screen", "Container"},        {"XyObject", "display object"},  {"QtMovieValue", "XyObject"},
    {"QtMoviePlayer", "Player"},    {"QtAudioExtractor", "Player"},  {"QtMovieName", "ThingValue"},
    {"Movie", "ThingValue"},        {"MoviePlayer", "Player"},       {"ImageArray", "ThingValue"},
    {"Bitmap value", "ThingValue"}, {"ImageFrame", "Bitmap value"},
};

class QtMovieRunTest : public ValuesRunTest {
 protected:
  QtMovieRunTest() : ValuesRunTest(kGroups, kParents) {}
  void SetUp() override {
    ValuesRunTest::SetUp();
    if (!testkit::HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
    QtLib_resetForTesting();
    IlvStream_resetForTesting();
    ResetTestValues();
    Movies_registerNatives();
    Natives_add("V_Arg", &PushMadeArg);
    Natives_add("V_Keep", &KeepTop);
    Display_setScreenRect(ShortRect{0, 0, 639, 479});
    window_.SetDesktop(1024, 768);
    window_.SetModes({{640, 480, 32}});
    VgaWin_SetInstance(&window_);
    ASSERT_TRUE(Display_SetMode(kVgaWinWindowMode));
  }
  void TearDown() override {
    while (ValueStack_depth() > 0) ValueStack_Drop();
    DisplayPipeline_resetForTesting();
    DisplayPalette_resetForTesting();
    ResetTestValues();
    MemPool::collect();
    QTMovie::closeAllForTesting();
    ImageFile::resetForTesting();
    Movie_resetForTesting();
    QtLib_resetForTesting();
    IlvStream_resetForTesting();
    VgaWin_resetForTesting();
    ValuesRunTest::TearDown();
  }
  // A movie made by ffmpeg as C:\GAME\<name>.
  void movie(const std::string& name, int w, int h, const std::string& extra = "",
             const std::string& audio = "", int sampleRate = 22050) {
    testkit::MovieSpec spec;
    spec.sample_rate = sampleRate;
    spec.width = w;
    spec.height = h;
    spec.frames = 10;
    spec.rate = 10;
    spec.video_codec = "qtrle";
    spec.pixel_format = "rgb24";
    spec.extra = extra;
    spec.audio_codec = audio;
    spec.channels = 1;
    std::string error;
    std::filesystem::create_directories(DriveC() / "GAME");
    ASSERT_TRUE(testkit::MakeMovie(DriveC() / "GAME" / name, spec, &error)) << error;
  }
  // A movie with a sound track made as C:\GAME\<name>, and its sound as
  // ffmpeg decodes it to 22050 Hz mono: more than the movie's first second.
  void soundMovie(const std::string& name, const std::string& codec, int rate,
                  std::vector<std::int16_t>* sound) {
    ASSERT_NO_FATAL_FAILURE(movie(name, 16, 16, "", codec, rate));
    *sound = testkit::DecodeMovieSoundMono(DriveC() / "GAME" / name, 22050);
    ASSERT_GT(sound->size(), 20000u);
  }
  // Runs `body` for each sound track: its movie made as
  // C:\GAME\<prefix><codec>.MOV, its sound as ffmpeg decodes it, and
  // speakers beside the virtual driver's device; the state made afresh
  // between tracks. A fatal failure ends the whole run.
  void forEachSoundTrack(
      const char* prefix,
      const std::function<void(const std::string&, const std::vector<std::int16_t>&, FakeSpeakers&)>& body) {
    for (const SoundTrack& track : kSoundTracks) {
      SCOPED_TRACE(track.codec);
      if (&track != kSoundTracks) {
        TearDown();
        SetUp();
      }
      const std::string file = std::string(prefix) + track.codec + ".MOV";
      std::vector<std::int16_t> want;
      ASSERT_NO_FATAL_FAILURE(soundMovie(file, track.codec, track.rate, &want));
      FakeSpeakers speakers(FakeSpeakers::kVirtualDevice);
      body(file, want, speakers);
      if (HasFatalFailure()) return;
    }
  }
  // The movie name of C:\GAME\<name>, as the path native makes it.
  testkit::Script name(const std::string& file) {
    testkit::Script s(program_);
    s.Cmd("QuickTime_on").Cmd("ImageArray_newFromPathOrQuickTime").Str("C:\\GAME\\" + file);
    return s;
  }
  testkit::Script push(MakeValue v) {
    testkit::Script s(program_);
    s.Cmd("V_Arg").Int32(AddArg(std::move(v)));
    return s;
  }
  static MakeValue Xy(std::int32_t x, std::int32_t y) {
    return [x, y] { return Coordinate2D_New(x * kU, y * kU); };
  }
  // Hands every waiting window message to the window procedure.
  void pump() {
    plat::WinMessage m;
    while (window_.PeekMessage(&m)) VgaWin_WindowProc(m.message, m.w_param, m.l_param);
  }
  // A 16 x 16 value of C:\GAME\<file>, laid out, the movie library's clock
  // at 0, and its player started.
  struct Playing {
    RefPtr<QtMovieValue> value;
    RefPtr<QtMoviePlayer> player;
  };
  static Playing startPlayer(const std::string& file) {
    Playing p;
    p.value = new QtMovieValue(("C:\\GAME\\" + file).c_str(), XyRect{0, 0, 16 * kU, 16 * kU}, false);
    p.value->movie().layout(0, 0, 16, 16, true);
    QtLib_fn<QtwSetClock>(210)(0);
    p.player = new QtMoviePlayer(p.value.get());
    p.player->start();
    return p;
  }
  // 10 ms on the speakers' clock and the movie library's (at `now`), the
  // window's messages handled.
  void step(FakeSpeakers& speakers, std::int64_t& now) {
    speakers.Fake().Clock().Advance(10);
    QtLib_fn<QtwSetClock>(210)(now += 10);
    pump();
  }
  plat::HeadlessWindow window_;
  QtMovieValue* kept(std::size_t i) {
    return i < Kept().size() ? dynamic_cast<QtMovieValue*>(Kept()[i]) : nullptr;
  }
};

TEST_F(QtMovieRunTest, MakersPlaceTheirMovies) {
  movie("M160.MOV", 160, 120);
  testkit::Script s(program_);
  s.Append(name("M160.MOV")).Cmd("QtMovieValue_newNamed").Id(program_.Name("a")).Cmd("V_Keep");
  s.Append(name("M160.MOV"))
      .Append(push(Xy(100, 100)))
      .Cmd("QtMovieValue_newAtNamed")
      .Id(program_.Name("b"))
      .Cmd("V_Keep");
  s.Append(name("M160.MOV"))
      .Append(push(Xy(100, 100)))
      .Append(push(Xy(50, 40)))
      .Cmd("QtMovieValue_newAtSizeNamed")
      .Id(program_.Name("c"))
      .Cmd("V_Keep");
  s.Append(name("M160.MOV"))
      .Append(push(Xy(10, 20)))
      .Append(push(Xy(30, 60)))
      .Cmd("QtMovieValue_newBetweenNamed")
      .Id(program_.Name("d"))
      .Cmd("V_Keep");
  ASSERT_EQ(runToError(s), "");
  ASSERT_EQ(Kept().size(), 4u);
  struct Case {
    int x, y, w, h;
    bool autosizing;
    bool opened;
  } const cases[] = {
      {240, 180, 160, 120, true, true},  // centred on the screen: (240, 180) to (400, 300)
      {20, 40, 160, 120, true, true},
      {75, 80, 50, 40, false, false},
      {10, 20, 20, 40, false, false},
  };
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    QtMovieValue* v = kept(i);
    ASSERT_NE(v, nullptr);
    const Case& c = cases[i];
    EXPECT_EQ(v->rect().x, c.x * kU);
    EXPECT_EQ(v->rect().y, c.y * kU);
    EXPECT_EQ(v->rect().width, c.w * kU);
    EXPECT_EQ(v->rect().height, c.h * kU);
    EXPECT_EQ(v->autosizing(), c.autosizing);
    EXPECT_EQ(v->openMovie() != nullptr, c.opened);
  }
  EXPECT_EQ(QTMovie::openCount(), 2);
  // the hotspot is the centre
  EXPECT_EQ(kept(0)->hotspot(), (Point{80 * kU, 60 * kU}));
  std::ostringstream text;
  kept(0)->describe(text, 0);
  EXPECT_EQ(text.str(), "QtMovieValue of C:\\GAME\\M160.MOV from 240,180 to 400,300{\n    is autosizing\n} ");
}

TEST_F(QtMovieRunTest, TheSwitchDecidesWhatMovFilesAre) {
  movie("S.MOV", 16, 16);
  testkit::Script s(program_);
  s.Append(name("S.MOV")).Cmd("V_Keep").Cmd("QuickTime_off");
  ASSERT_EQ(runToError(s), "");
  ASSERT_EQ(Kept().size(), 1u);
  auto* n = dynamic_cast<QtMovieName*>(Kept()[0]);
  ASSERT_NE(n, nullptr);
  EXPECT_STREQ(n->fileName().c_str(), "C:\\GAME\\S.MOV");
  EXPECT_FALSE(QuickTime_switchOn());
  // the loader by extension follows the switch too
  QuickTime_setSwitch(true);
  RefPtr<Thing> loaded(QtLib_movieFileLoader("C:\\GAME\\S.MOV"));
  EXPECT_NE(dynamic_cast<QtMovieName*>(loaded.get()), nullptr);
}

TEST_F(QtMovieRunTest, TimesAreWrittenInMillisecondsOrUnits) {
  movie("T.MOV", 32, 24, "-video_track_timescale 1000");
  QtMovieValue* v = nullptr;
  testkit::Script s(program_);
  s.Append(name("T.MOV")).Cmd("QtMovieValue_newNamed").Id(program_.Name("t")).Cmd("V_Keep");
  ASSERT_EQ(runToError(s), "");
  v = kept(0);
  ASSERT_NE(v, nullptr);
  QTMovie& m = v->movie();
  ASSERT_EQ(m.timeScale(), 1000);
  m.layout(0, 0, 32, 24, true);
  ASSERT_TRUE(m.hasController());
  RefPtr<Thing> half(UnitQuantity_NewReal(QuantityKind::kDuration, 500));
  v->writeTime(4, half.get());
  EXPECT_EQ(m.time(4), 500);
  EXPECT_EQ(m.time(3), 500);
  // read back as milliseconds, then as units
  RefPtr<Thing> t(v->timeValue(4));
  auto* d = dynamic_cast<UnitQuantity*>(t.get());
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->kind(), QuantityKind::kDuration);
  EXPECT_DOUBLE_EQ(d->real(), 500.0);
  // a plain number is units; the selection kinds need no controller
  RefPtr<Thing> units(NumberValue_NewInteger(250));
  v->writeTime(1, units.get());
  EXPECT_EQ(m.selectionStart(), 250);
  ASSERT_EQ(v->stateValueMode(0, QtMovieValue::kTimesInMsId), 0);
  RefPtr<Thing> raw(v->timeValue(1));
  auto* n = dynamic_cast<NumberValue*>(raw.get());
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->integer(), 250);
  EXPECT_EQ(m.duration(), 1000);
}

// State values: skipping frames and looping go to the controller, the two
// of the group choose the controller bar and are fixed once the controller
// exists (the bar under the movie only with B set and A clear).
TEST_F(QtMovieRunTest, StateValuesReachTheControllerAndChooseItsBar) {
  movie("ST.MOV", 32, 24, "-video_track_timescale 1000");
  ASSERT_EQ(runToError(""), "");
  const std::int16_t idA = EngineIds_of("movies", "qtStateA");
  const std::int16_t idB = EngineIds_of("movies", "qtStateB");
  ASSERT_NE(idA, 0);
  ASSERT_NE(idB, 0);
  struct Case {
    int a, b;
    int height;  // of the movie's window once laid out
  } const cases[] = {{0, 0, 24}, {0, 1, 24 + kQtwBarHeight}, {1, 0, 24}, {1, 1, 24}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + std::to_string(c.b));
    RefPtr<QtMovieValue> v(new QtMovieValue("C:\\GAME\\ST.MOV", XyRect{0, 0, 32 * kU, 24 * kU}, false));
    EXPECT_EQ(v->stateValueMode(c.a, idA), c.a);
    EXPECT_EQ(v->stateValueMode(c.b, idB), c.b);
    EXPECT_EQ(v->stateValueMode(2, idA), -1);
    v->movie().layout(0, 0, 32, 24, true);
    ASSERT_TRUE(v->movie().hasController());
    EXPECT_EQ(v->movie().window().height, c.height);
    for (const std::int16_t id : {idA, idB}) {
      EXPECT_EQ(v->stateValueMode(1, id), -1);
      EXPECT_EQ(v->stateValueMode(0, id), -1);
    }
    EXPECT_EQ(v->stateValueMode(3, idA), c.a);
    EXPECT_EQ(v->stateValueMode(3, idB), c.b);
    for (const std::int16_t id : {QtMovieValue::kSkipsFramesId, QtMovieValue::kLoopingId}) {
      SCOPED_TRACE(id);
      for (const int on : {1, 0, 1}) {
        EXPECT_EQ(v->stateValueMode(on, id), on);
        EXPECT_EQ(v->stateValueMode(3, id), on);
      }
      EXPECT_EQ(v->stateValueMode(2, id), -1);
    }
    EXPECT_TRUE(v->movie().skipsFrames());
    EXPECT_TRUE(v->movie().looping());
    EXPECT_EQ(v->stateValueMode(1, QtMovieValue::kAutosizingId), 1);
    EXPECT_EQ(v->stateValueMode(3, QtMovieValue::kAutosizingId), 1);
    EXPECT_EQ(v->stateValueMode(0, QtMovieValue::kAutosizingId), 0);
    EXPECT_EQ(v->stateValueMode(3, QtMovieValue::kAutosizingId), 0);
  }
}

TEST_F(QtMovieRunTest, RatesStepsAndVolumesAreClampedNotWrapped) {
  movie("R.MOV", 16, 16, "-video_track_timescale 1000");
  testkit::Script s(program_);
  s.Append(name("R.MOV")).Cmd("QtMovieValue_newNamed").Id(program_.Name("r")).Cmd("V_Keep");
  ASSERT_EQ(runToError(s), "");
  QTMovie& m = kept(0)->movie();
  m.layout(0, 0, 16, 16, true);
  struct Rate {
    double set, read;
  } const rates[] = {{1, 1}, {-1.5, -1.5}, {0.25, 0.25}, {-0.75, -0.75}, {1e9, 32767}, {-1e9, -32767}};
  for (const Rate& r : rates) {
    m.setRate(r.set);
    EXPECT_DOUBLE_EQ(m.rate(), r.read) << r.set;
  }
  // 100000 frames on is the last frame, not 31072 back
  m.step(100000);
  EXPECT_EQ(m.time(3), 900);
  m.step(-100000);
  EXPECT_EQ(m.time(3), 0);
  for (int volume : {128, 70000, -70000}) {
    m.setVolume(volume);
    EXPECT_EQ(m.volume(), std::clamp(volume, -32768, 32767));
  }
}

TEST_F(QtMovieRunTest, VolumeFromZeroStartsTheEngineSound) {
  movie("V.MOV", 16, 16, "", "pcm_s16be");
  FakeSpeakers speakers(FakeSpeakers::kVirtualDevice);
  QTMovie* m = QTMovie::open("C:\\GAME\\V.MOV", false);
  ASSERT_TRUE(m->hasMovie());
  // the virtual driver's device is there: the sound goes through the engine
  ASSERT_TRUE(m->engineSound());
  ASSERT_NE(m->sound(), nullptr);
  m->layout(0, 0, 16, 16, true);
  m->setVolume(0);
  EXPECT_NE(m->sound()->status(), 1);
  m->setVolume(128);
  EXPECT_EQ(m->sound()->status(), 1);
  EXPECT_EQ(m->volume(), 128);
  m->setVolume(0);
  EXPECT_NE(m->sound()->status(), 1);
  m->close();
}

TEST_F(QtMovieRunTest, QuickTimeEndsWithTheLastMovieAndStartsAgain) {
  movie("Q.MOV", 16, 16);
  const std::string file = "C:\\GAME\\Q.MOV";
  QTMovie* a = QTMovie::open(file.c_str(), true);
  QTMovie* b = QTMovie::open(file.c_str(), true);
  EXPECT_TRUE(a->hasMovie());
  EXPECT_EQ(QTMovie::first(), b);
  EXPECT_EQ(b->next(), a);
  EXPECT_EQ(b->windowId(), a->windowId() + 1);
  EXPECT_TRUE(QTMovie::quickTimeStarted());
  // the version query while movies are open leaves QuickTime running
  EXPECT_EQ(QtLib_versionText(), "2.1.23");
  EXPECT_EQ(QtLib_loadCount(), 1);
  a->close();
  EXPECT_TRUE(QTMovie::quickTimeStarted());
  b->close();
  EXPECT_FALSE(QTMovie::quickTimeStarted());
  EXPECT_FALSE(QtLib_loaded());
  QTMovie* c = QTMovie::open(file.c_str(), true);
  EXPECT_TRUE(QTMovie::quickTimeStarted());
  EXPECT_TRUE(QtLib_loaded());
  EXPECT_TRUE(c->hasMovie());
  c->close();
  EXPECT_EQ(QtLib_loadCount(), 0);
}

TEST_F(QtMovieRunTest, AFileThatIsNoMovieShowsNothing) {
  put("GAME/BAD.MOV", std::string(64, 'x'));
  QTMovie* m = QTMovie::open("C:\\GAME\\BAD.MOV", true);
  EXPECT_FALSE(m->hasMovie());
  EXPECT_EQ(m->time(3), 0);
  EXPECT_EQ(m->timeScale(), 1);
  m->layout(0, 0, 10, 10, true);
  EXPECT_FALSE(m->hasController());
  m->play();
  EXPECT_FALSE(m->isPlaying());
  EXPECT_NE(Log().find("Errror loading QuickTime movie file C:\\GAME\\BAD.MOV.\n"), std::string::npos);
  m->close();
  // a path outside the mapped drives is no file at all
  QTMovie* outside = QTMovie::open("/etc/passwd", true);
  EXPECT_FALSE(outside->hasMovie());
  outside->close();
  // nor is a pipe, which is not waited for
  ASSERT_EQ(::mkfifo((DriveC() / "GAME" / "PIPE.MOV").c_str(), 0600), 0);
  QTMovie* pipe = QTMovie::open("C:\\GAME\\PIPE.MOV", true);
  EXPECT_FALSE(pipe->hasMovie());
  pipe->close();
}

TEST_F(QtMovieRunTest, TheWholeSelectionPlaysWithoutPlaySelection) {
  movie("P.MOV", 16, 16, "-video_track_timescale 1000");
  QTMovie* m = QTMovie::open("C:\\GAME\\P.MOV", true);
  m->layout(0, 0, 16, 16, true);
  QtLib_fn<QtwSetClock>(210)(0);
  // a part first: it stops at the part's end
  m->setTime(1, 100);
  m->setTime(2, 300);
  m->play();
  EXPECT_TRUE(m->isPlaying());
  QtLib_fn<QtwSetClock>(210)(500);
  m->idle();
  EXPECT_EQ(m->time(3), 300);
  EXPECT_FALSE(m->isPlaying());
  // then the whole movie: the earlier part no longer holds it
  m->setTime(1, 0);
  m->setTime(2, m->duration());
  m->play();
  QtLib_fn<QtwSetClock>(210)(1100);
  m->idle();
  EXPECT_EQ(m->time(3), 900);
  EXPECT_TRUE(m->isPlaying());
  m->stop();
  EXPECT_TRUE(m->stoppedFlag());
  QtLib_fn<QtwSetClock>(210)(-1);
  m->close();
}

// A movie keeps the time of the program's millisecond clock, so a run on a
// frame clock of its own (a headless one) plays it the same way each time;
// a clock put back in its place does not send the movie back.
TEST_F(QtMovieRunTest, MoviesKeepTheProgramsClock) {
  movie("CLOCK.MOV", 16, 16, "-video_track_timescale 1000");
  QTMovie* m = QTMovie::open("C:\\GAME\\CLOCK.MOV", true);
  m->layout(0, 0, 16, 16, true);
  plat::FakeClock clock(5000);
  plat::ScopedClock scoped(clock);
  m->play();
  for (int frame = 0; frame < 25; ++frame) {
    clock.Advance(16);
    m->idle();
  }
  EXPECT_EQ(m->time(3), 400);
  clock.Set(100);
  m->idle();
  EXPECT_EQ(m->time(3), 400);
  clock.Advance(100);
  m->idle();
  EXPECT_EQ(m->time(3), 500);
  m->stop();
  m->close();
}

// A playing movie left alone writes the window only when what it shows
// changes: its ten frames of 100 ms, and with the bar the track's four
// columns (a movie 28 pixels wide) as they fill; a frame that drew nothing
// repaints nothing. A frame that drew over the movie has it painted again.
TEST_F(QtMovieRunTest, APlayingMovieWritesTheWindowOnlyWhenWhatItShowsChanges) {
  movie("IDLE.MOV", 28, 16, "-video_track_timescale 1000");
  for (const bool bar : {false, true}) {
    SCOPED_TRACE(bar ? "with the bar" : "without a bar");
    QTMovie* m = QTMovie::open("C:\\GAME\\IDLE.MOV", true);
    m->setStateB(bar);
    m->layout(10, 10, 28, 16, true);
    ASSERT_TRUE(m->hasController());
    plat::FakeClock clock(0);
    plat::ScopedClock scoped(clock);
    m->play();
    RectList nothing;
    Display_Flush(nothing, 0);
    const std::uint64_t before = window_.SurfaceWrites();
    // frames 1 to 9 come at 100 ms to 900 ms; the track's columns at 10,
    // 260, 510 and 760 ms
    for (int ms = 10; ms < 1000; ms += 10) {
      clock.Advance(10);
      m->idle();
      Display_Flush(nothing, 0);
    }
    EXPECT_EQ(window_.SurfaceWrites() - before, bar ? 13u : 9u);
    m->stop();

    const auto pixel = [&] {
      std::uint8_t* p = nullptr;
      int pitch = 0;
      const QtwWindow& w = m->window();
      const plat::ScreenRect area{w.x + 14, w.y + 8, w.x + 15, w.y + 9};
      std::uint32_t v32 = 0;
      if (window_.LockSurface(area, &p, &pitch) != plat::LockResult::kOk) return v32;
      std::memcpy(&v32, p, 4);
      window_.UnlockSurface();
      return v32 & 0xFFFFFFu;
    };
    const std::uint32_t shown = pixel();
    VgaWin_FillRect(Rect{0, 0, 639, 479}, 20);
    ASSERT_NE(pixel(), shown);
    Display_Flush(nothing, 0);
    EXPECT_EQ(pixel(), shown);
    m->close();
  }
}

// The movie's sound through the virtual driver's device, resampled to
// 22050 Hz mono 16-bit, reaches the engine's mixer as the movie's
// ActiveSound and is heard on the speakers as ffmpeg resamples the track.
TEST_F(QtMovieRunTest, TheMoviesSoundIsHeardInTheMix) {
  forEachSoundTrack("MIX_", [&](const std::string& file, const std::vector<std::int16_t>& want,
                                FakeSpeakers& speakers) {
    QTMovie* m = QTMovie::open(("C:\\GAME\\" + file).c_str(), false);
    ASSERT_TRUE(m->hasMovie());
    ASSERT_TRUE(m->engineSound());
    m->layout(0, 0, 16, 16, true);
    std::int64_t now = 0;
    QtLib_fn<QtwSetClock>(210)(now);
    m->play();
    EXPECT_EQ(m->sound()->status(), 1);
    for (int t = 0; t < 1600; t += 10) {
      speakers.Fake().Clock().Advance(10);
      QtLib_fn<QtwSetClock>(210)(now += 10);
      m->idle();
      pump();
      WaveOut_Poll();
    }
    const plat::SoundFormat format = speakers.Output().Format();
    EXPECT_EQ(format.rate, 22050);
    EXPECT_EQ(format.bits, 16);
    const auto heard = speakers.Heard();
    const SoundMatch match = FindSound(heard, want);
    EXPECT_GE(match.length, want.size() * 95 / 100) << "heard " << heard.size() << " from " << match.offset;
    EXPECT_LT(match.error, 0.05);
    QtLib_fn<QtwSetClock>(210)(-1);
    m->close();
  });
}

// Without the virtual driver's device the movie's sound shares the sound
// output's one stream with the music: heard while no wave-out device holds
// the output, and given back when the movie closes.
TEST_F(QtMovieRunTest, WithoutTheVirtualDeviceTheSoundGoesBesideTheMusic) {
  std::vector<std::int16_t> want;
  ASSERT_NO_FATAL_FAILURE(soundMovie("MUSIC.MOV", "pcm_s16be", 44100, &want));
  FakeSpeakers speakers(FakeSpeakers::kSoundOutput);
  // played by its player, which ends once the sound handed on was heard
  auto [v, player] = startPlayer("MUSIC.MOV");
  QTMovie* m = &v->movie();
  ASSERT_TRUE(m->hasMovie());
  EXPECT_FALSE(m->engineSound());
  std::int64_t now = 0;
  int answer = Player::kWaiting;
  for (int t = 0; t < 1600; t += 10) {
    speakers.Fake().Clock().Advance(10);
    QtLib_fn<QtwSetClock>(210)(now += 10);
    if (answer == Player::kWaiting) answer = player->play();
    WaveOut_Poll();
  }
  EXPECT_EQ(answer, Player::kFinished);
  EXPECT_EQ(plat::CurrentMusicSource(), nullptr) << "the movie's sound is not the music itself";
  EXPECT_EQ(speakers.Output().Format().rate, 22050);
  const auto heard = speakers.Heard();
  const SoundMatch match = FindSound(heard, want);
  EXPECT_GE(match.length, want.size() * 95 / 100) << "heard " << heard.size() << " from " << match.offset;
  EXPECT_LT(match.error, 0.05);
  QtLib_fn<QtwSetClock>(210)(-1);
  PlayList_Clear();
  player = nullptr;
  v = nullptr;
  EXPECT_FALSE(speakers.Output().IsOpen());
}

// A movie that ends by itself is heard to the end of its sound, also when
// the script lets go of it as soon as its player has finished: beside the
// music, and through the virtual driver, whose queue and the output mixed
// from it are heard out before the engine's sound stops.
TEST_F(QtMovieRunTest, AMovieLetGoOfAtItsEndIsHeardToTheEnd) {
  for (const FakeSpeakers::Route route : {FakeSpeakers::kSoundOutput, FakeSpeakers::kVirtualDevice}) {
    SCOPED_TRACE(route == FakeSpeakers::kVirtualDevice ? "virtual device" : "sound output");
    if (route != FakeSpeakers::kSoundOutput) {
      TearDown();
      SetUp();
    }
    std::vector<std::int16_t> want;
    ASSERT_NO_FATAL_FAILURE(soundMovie("TAIL.MOV", "pcm_s16be", 22050, &want));
    FakeSpeakers speakers(route);
    auto [v, player] = startPlayer("TAIL.MOV");
    EXPECT_EQ(v->movie().engineSound(), route == FakeSpeakers::kVirtualDevice);
    std::int64_t now = 0;
    int answer = Player::kWaiting;
    for (int t = 0; t < 3000 && answer == Player::kWaiting; t += 10) {
      step(speakers, now);
      answer = player->play();
      WaveOut_Poll();
    }
    EXPECT_EQ(answer, Player::kFinished);
    QtLib_fn<QtwSetClock>(210)(-1);
    PlayList_Clear();
    player = nullptr;
    v = nullptr;
    for (int t = 0; t < 1000; t += 10) {
      speakers.Fake().Clock().Advance(10);
      pump();
      WaveOut_Poll();
    }
    const auto heard = speakers.Heard();
    const SoundMatch match = FindSound(heard, want);
    EXPECT_EQ(match.length, want.size()) << "heard " << heard.size() << " from " << match.offset;
    EXPECT_LT(match.error, 0.05);
  }
}

// A movie of sound alone has no picture, lasts as long as its sound, and
// plays it to the end: through the virtual driver's device into the
// engine's mix, and beside the music without that device.
TEST_F(QtMovieRunTest, AMovieOfSoundAloneIsHeard) {
  for (const FakeSpeakers::Route route : {FakeSpeakers::kVirtualDevice, FakeSpeakers::kSoundOutput}) {
    SCOPED_TRACE(route == FakeSpeakers::kVirtualDevice ? "virtual device" : "sound output");
    if (route != FakeSpeakers::kVirtualDevice) {
      TearDown();
      SetUp();
    }
    // (ten frames' time of a tone, the pictures left out)
    ASSERT_NO_FATAL_FAILURE(movie("ALONE.MOV", 16, 16, "-vn", "pcm_s16be", 22050));
    const std::vector<std::int16_t> want =
        testkit::DecodeMovieSoundMono(DriveC() / "GAME" / "ALONE.MOV", 22050);
    ASSERT_GT(want.size(), 20000u);
    FakeSpeakers speakers(route);
    QTMovie* opened = QTMovie::open("C:\\GAME\\ALONE.MOV", false);
    ASSERT_TRUE(opened->hasMovie());
    EXPECT_EQ(opened->width(), 0);
    EXPECT_EQ(opened->height(), 0);
    EXPECT_NEAR(double(opened->duration()) / opened->timeScale(), 1.0, 0.05);
    opened->close();
    auto [v, player] = startPlayer("ALONE.MOV");
    EXPECT_EQ(v->movie().engineSound(), route == FakeSpeakers::kVirtualDevice);
    std::int64_t now = 0;
    int answer = Player::kWaiting;
    for (int t = 0; t < 3000 && answer == Player::kWaiting; t += 10) {
      step(speakers, now);
      answer = player->play();
      WaveOut_Poll();
    }
    EXPECT_EQ(answer, Player::kFinished);
    QtLib_fn<QtwSetClock>(210)(-1);
    PlayList_Clear();
    player = nullptr;
    v = nullptr;
    for (int t = 0; t < 1000; t += 10) {
      speakers.Fake().Clock().Advance(10);
      pump();
      WaveOut_Poll();
    }
    const auto heard = speakers.Heard();
    const SoundMatch match = FindSound(heard, want);
    EXPECT_EQ(match.length, want.size()) << "heard " << heard.size() << " from " << match.offset;
    EXPECT_LT(match.error, 0.05);
    EXPECT_EQ(Log().find("Errror loading"), std::string::npos);
  }
}

// The extractor records what the movie plays through the virtual driver
// into an engine sound file: the track at 22050 Hz mono, as ffmpeg
// resamples it, under the target's name only once complete.
TEST_F(QtMovieRunTest, TheExtractorsFileIsTheTrackAt22050Mono) {
  const auto extract = [&](const std::string& file, const std::vector<std::int16_t>& want,
                           FakeSpeakers& speakers) {
    RefPtr<QtMovieValue> v(
        new QtMovieValue(("C:\\GAME\\" + file).c_str(), XyRect{0, 0, 16 * kU, 16 * kU}, false));
    QTMovie& m = v->movie();
    ASSERT_TRUE(m.engineSound());
    m.layout(0, 0, 16, 16, true);
    std::int64_t now = 0;
    QtLib_fn<QtwSetClock>(210)(now);
    {
      RefPtr<QtAudioExtractor> x(new QtAudioExtractor(v.get(), "C:\\GAME\\OUT.SND"));
      EXPECT_EQ(m.sound(), nullptr) << "the movie's sound reaches the extractor only";
      x->start();
      int answer = Player::kWaiting;
      for (int t = 0; t < 3000 && answer == Player::kWaiting; t += 10) {
        step(speakers, now);
        answer = x->play();
        if (t < 500) {
          EXPECT_FALSE(std::filesystem::exists(DriveC() / "GAME" / "OUT.SND"));
        }
      }
      EXPECT_EQ(answer, Player::kFinished);
    }
    // the play list lets go of the finished player: the movie has its own
    // sound again
    PlayList_Clear();
    EXPECT_NE(m.sound(), nullptr);
    EXPECT_FALSE(std::filesystem::exists(DriveC() / "GAME" / "OUT.SND~"));
    SndFileRead r;
    ASSERT_EQ(r.open("C:\\GAME\\OUT.SND"), kSndOk);
    EXPECT_EQ(r.sampleRate(), 22050);
    EXPECT_EQ(r.channels(), 1);
    EXPECT_EQ(r.bits(), 16);
    std::vector<std::int16_t> heard;
    for (int guard = 0; guard < 1000; ++guard) {
      std::uint8_t buffer[4096];
      std::uint32_t bytes = sizeof buffer;
      if (r.read(buffer, bytes) != kSndOk || bytes == 0) break;
      for (std::uint32_t i = 0; i + 1 < bytes; i += 2)
        heard.push_back(static_cast<std::int16_t>(buffer[i] | buffer[i + 1] << 8));
    }
    r.close();
    const SoundMatch match = FindSound(heard, want);
    EXPECT_GE(match.length, want.size() * 95 / 100) << "extracted " << heard.size();
    EXPECT_LT(match.error, 0.05);
    EXPECT_LE(heard.size(), want.size() + 2205) << "no more than the track";
    QtLib_fn<QtwSetClock>(210)(-1);
    v = nullptr;
  };
  forEachSoundTrack("EX_", extract);
}

// The value's frobs ask for the whole hardware palette through its counted
// screen-palette frap; a copy counts it once more. A change of the hardware
// palette recolours the window, and the movies paint themselves again.
TEST_F(QtMovieRunTest, ThePaletteFrapAndTheRepaintAfterAPaletteChange) {
  movie("PAL.MOV", 32, 24);
  RefPtr<QtMovieValue> v(new QtMovieValue("C:\\GAME\\PAL.MOV", XyRect{0, 0, 32 * kU, 24 * kU}, false));
  EXPECT_EQ(v->frap(), Frap_Screen());
  const std::int32_t held = Frap_Screen()->refCount;
  {
    RefPtr<Thing> copy(v->copy());
    EXPECT_EQ(static_cast<QtMovieValue*>(copy.get())->frap(), Frap_Screen());
    EXPECT_EQ(Frap_Screen()->refCount, held + 1);
    EXPECT_EQ(static_cast<QtMovieValue*>(copy.get())->openMovie(), nullptr);
  }
  EXPECT_EQ(Frap_Screen()->refCount, held);
  ASSERT_NE(Display_currentFrame(), nullptr);
  std::unique_ptr<Frob> frob(v->makeFrob(Display_currentFrame()->view(), nullptr));
  ASSERT_NE(frob, nullptr);
  EXPECT_EQ(frob->frap.get(), Frap_Screen());
  frob.reset();

  // the movie painted at (100, 50) of the display
  QTMovie& m = v->movie();
  m.layout(100, 50, 32, 24, true);
  ASSERT_TRUE(m.hasController());
  const auto pixel = [&](int x, int y) {
    std::uint8_t* p = nullptr;
    int pitch = 0;
    const QtwWindow& w = m.window();
    const plat::ScreenRect area{w.x + x, w.y + y, w.x + x + 1, w.y + y + 1};
    if (window_.LockSurface(area, &p, &pitch) != plat::LockResult::kOk) return 0u;
    std::uint32_t v32 = 0;
    std::memcpy(&v32, p, 4);
    window_.UnlockSurface();
    return v32 & 0xFFFFFFu;
  };
  QTMovie::broadcastPaletteChanged();
  const std::uint32_t shown = pixel(16, 12);
  // the screen under the movie is one colour of the palette; the window
  // takes its palette (realized) and later a changed one (animated), each
  // time recolouring every pixel from the screen's own
  VgaWin_FillRect(Rect{0, 0, 639, 479}, 20);
  VgaWin_WindowProc(plat::WM_QUERYNEWPALETTE, 0, 0);
  EXPECT_EQ(pixel(16, 12), shown);
  VgaWin_FillRect(Rect{0, 0, 639, 479}, 20);
  std::uint8_t quad[4] = {1, 2, 3, 0};
  VgaWin_SetPaletteQuads(quad, 20, 1);
  VgaWin_AnimatePalette();
  EXPECT_EQ(pixel(16, 12), shown);
  EXPECT_NE(pixel(-1, 12), shown);
}

// Every mouse message in a movie's rectangle goes to its controller first,
// in the rectangle's coordinates; what the controller does not take goes
// on to the display window. A press the bar took holds the mouse until the
// button is released.
TEST_F(QtMovieRunTest, MouseMessagesReachTheControllerFirst) {
  movie("MOUSE.MOV", 100, 20, "-video_track_timescale 1000");
  RefPtr<QtMovieValue> v(new QtMovieValue("C:\\GAME\\MOUSE.MOV", XyRect{0, 0, 100 * kU, 20 * kU}, false));
  QTMovie& m = v->movie();
  m.setStateB(true);  // the bar under the movie
  m.layout(200, 100, 100, 20, true);
  ASSERT_TRUE(m.hasController());
  const QtwWindow& w = m.window();
  ASSERT_EQ(w.height, 20 + kQtwBarHeight);
  QtLib_fn<QtwSetClock>(210)(0);
  const auto at = [&](int x, int y) { return static_cast<std::intptr_t>((w.y + y) << 16 | (w.x + x)); };
  struct Row {
    const char* what;
    std::uint32_t message;
    std::uintptr_t keys;
    int x, y;
    std::intptr_t taken;
    std::int32_t time;  // the movie's time after it, -1: not checked
  } const rows[] = {
      {"a move over the picture", 0x0200, 0, 50, 10, 0, 0},
      {"a right press on the bar", 0x0204, 2, 8, 28, 1, 0},
      {"a right release on the bar", 0x0205, 0, 8, 28, 1, 0},
      {"a middle press on the bar", 0x0207, 16, 60, 28, 1, 0},
      {"a middle release on the bar", 0x0208, 0, 60, 28, 1, 0},
      {"a right press on the picture", 0x0204, 2, 50, 10, 0, 0},
      {"a right double click on the bar", 0x0206, 2, 30, 28, 1, 0},
      {"a left press at the track's start", 0x0201, 1, 20, 28, 1, 0},
      {"a drag to its middle", 0x0200, 1, 58, 28, 1, 500},
      {"a drag beyond the rectangle", 0x0200, 1, 150, 60, 1, 1000},
      {"the release outside", 0x0202, 0, 150, 60, 1, 1000},
      {"a move after it", 0x0200, 0, 58, 28, 0, 1000},
      {"a left press outside", 0x0201, 1, 150, 60, 0, 1000},
      {"a left double click on the play sign", 0x0203, 1, 8, 28, 1, -1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    int found = 0;
    EXPECT_EQ(MsgHook_Dispatch(r.message, r.keys, at(r.x, r.y), &found), r.taken);
    EXPECT_EQ(found, 1);
    if (r.time >= 0) {
      EXPECT_NEAR(m.time(3), r.time, 20);
    }
  }
  // the double click on the sign plays
  std::int32_t status = 0;
  QtLib_fn<QtwGetStatus>(165)(m.controller(), &status);
  EXPECT_EQ(status, kQtwStatusPlaying);
  // a hidden movie takes nothing
  m.hide();
  EXPECT_EQ(MsgHook_Dispatch(0x0204, 2, at(8, 28), nullptr), 0);
  QtLib_fn<QtwSetClock>(210)(-1);
}

}  // namespace
}  // namespace enginetest
