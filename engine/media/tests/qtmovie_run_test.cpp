// QuickTime movie values through compiled programs and our movie library:
// the "MOV" file as a movie name while the switch is on, the four makers and
// their places, times written in milliseconds, rates, steps and volumes as
// scripts give them, QuickTime ended with the last movie and started again,
// a file that is no movie, and describe.
#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "engine/display/display_pipeline.h"
#include "engine/display/frame.h"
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
#include "engine/media/virtualwave.h"
#include "engine/media/waveout.h"
#include "engine/runtime/coordinates.h"
#include "engine/runtime/natives.h"
#include "engine/runtime/numbervalue.h"
#include "engine/runtime/quantities.h"
#include "engine/runtime/registration.h"
#include "engine/runtime/tests/test_values.h"
#include "engine/runtime/tests/values_support.h"
#include "platform/virtual_wave.h"
#include "platform/window.h"
#include "testkit/fake_wave_out.h"
#include "testkit/movie_files.h"

namespace enginetest {
namespace {

constexpr std::int32_t kU = 256;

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
    MemPool::addRootScanner(&Display_ScanCurrentFrame);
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
             const std::string& audio = "") {
    testkit::MovieSpec spec;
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
  testkit::FakeWaveOut fake;
  fake.AddDevice("Speakers");
  fake.AddVirtualDevice();
  WaveOut_resetForTesting();
  VirtualWave_setWanted(true);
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
  WaveOut_resetForTesting();
  VirtualWave_resetForTesting();
  plat::ResetVirtualDriver();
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

}  // namespace
}  // namespace enginetest
