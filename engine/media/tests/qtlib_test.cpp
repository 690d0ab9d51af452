// The movie library's binding and our library itself: "qtw.ini" adjusted
// and restored, a library without an entry point refused, the version text,
// the forbidden wrappers; movies opened through the bound ordinals, their
// frames painted into a surface against ffmpeg's own decoding, and the
// controller's transitions on the library's test clock.
#include "engine/media/qtlib.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <gtest/gtest.h>
extern "C" {
#include <libavcodec/version.h>
#include <libavformat/version.h>
#include <libswresample/version.h>
#include <libswscale/version.h>
}

#include "engine/foundation/tests/support.h"
#include "platform/clock.h"
#include "platform/profile.h"
#include "testkit/movie_files.h"

namespace enginetest {
namespace {

// The tests load and unload the movie library many times; FFmpeg and the
// system libraries under it are kept loaded for the whole run, as in a
// program, which opens them once. (Unloaded each time, what those libraries
// keep for the life of the process would show as leaks of an unloaded
// module.) Their names follow the FFmpeg the movie library is built with.
#define KF_SONAME(lib, major) "lib" #lib ".so." KF_SONAME_MAJOR(major)
#define KF_SONAME_MAJOR(major) #major
constexpr const char* kFfmpegLibraries[] = {
    KF_SONAME(avformat, LIBAVFORMAT_VERSION_MAJOR),
    KF_SONAME(avcodec, LIBAVCODEC_VERSION_MAJOR),
    KF_SONAME(swscale, LIBSWSCALE_VERSION_MAJOR),
    KF_SONAME(swresample, LIBSWRESAMPLE_VERSION_MAJOR),
};
#undef KF_SONAME
#undef KF_SONAME_MAJOR
[[maybe_unused]] const bool kFfmpegKept = [] {
  for (const char* name : kFfmpegLibraries) dlopen(name, RTLD_LAZY | RTLD_NODELETE);
  return true;
}();

std::filesystem::path QtwIni() { return DriveC() / "WINDOWS" / "qtw.ini"; }

class QtLibTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    QtLib_resetForTesting();
  }
  void TearDown() override {
    QtLib_resetForTesting();
    EngineTest::TearDown();
  }
};

std::string Key(const char* section, const char* key) {
  return plat::ProfileFile::Load(QtwIni()).Get(section, key).value_or("<absent>");
}

TEST_F(QtLibTest, QtwIniRatesAreAdjustedAndRestored) {
  struct Row {
    const char* section;
    const char* key;
    const char* before;  // null: absent
    const char* adjusted;
    const char* restored;
  } const rows[] = {
      {"Sound", "RequestedRate2", "11025", "22050", "11025"},
      {"Sound", "ActualRate2", nullptr, "<absent>", "<absent>"},
      {"Sound", "ActualRate0", "44100", "22050", "44100"},
      {"Sound", "RequestedRate7", "0", "0", "0"},
      {"Sound", "DisableAutoRateAdjust", "0", "1", "0"},
      {"Sound 32", "DisableAutoRateAdjust", "1", "1", "1"},
      {"Sound 32", "RequestedRate5", "8000", "22050", "8000"},
      {"Sound 32", "RequestedRate8", "8000", "8000", "8000"},  // only 0 ... 7
  };
  for (const Row& r : rows)
    if (r.before) plat::ProfileWriteString(r.section, r.key, r.before, QtwIni());
  // a section that was never there gets its switch written as "0" at exit
  QtIni_adjust();
  EXPECT_TRUE(QtIni_adjusted());
  for (const Row& r : rows) EXPECT_EQ(Key(r.section, r.key), r.adjusted) << r.section << " " << r.key;
  // a second adjustment remembers nothing new
  QtIni_adjust();
  QtIni_restore();
  EXPECT_FALSE(QtIni_adjusted());
  for (const Row& r : rows) EXPECT_EQ(Key(r.section, r.key), r.restored) << r.section << " " << r.key;
}

TEST_F(QtLibTest, AdjustQtwIniNoLeavesTheFileAlone) {
  for (const char* no : {"No", "nO"}) {
    QtLib_resetForTesting();
    Settings()["AdjustQtwIni"] = no;
    IniSect_resetForTesting();
    QtIni_adjust();
    QtLib_load();
    QtLib_release();
    QtIni_restore();
    EXPECT_FALSE(QtIni_adjusted());
    EXPECT_FALSE(std::filesystem::exists(QtwIni())) << no;
  }
}

TEST_F(QtLibTest, ALibraryLackingAnOrdinalIsRefusedAsAWhole) {
  QtLib_setLibraryNameForTesting("qtw32lacking.dll");
  EXPECT_FATAL(QtLib_load(), "Couldn't find or load the file QTW32.DLL,\nwhich is required by this product.");
  EXPECT_FALSE(QtLib_loaded());
  EXPECT_EQ(QtLib_loadCount(), 0);
  EXPECT_EQ(QtLib_entry(100), nullptr);
  QtLib_setLibraryNameForTesting("qtwmissing.dll");
  EXPECT_FATAL(QtLib_load(), "Couldn't find or load the file QTW32.DLL,\nwhich is required by this product.");
}

TEST_F(QtLibTest, LoadsAreCountedAndTheLastReleaseUnloads) {
  ASSERT_EQ(QtLib_load(), 1);
  ASSERT_EQ(QtLib_load(), 1);
  EXPECT_TRUE(QtLib_loaded());
  for (int ordinal = 100; ordinal <= 210; ++ordinal) EXPECT_NE(QtLib_entry(ordinal), nullptr) << ordinal;
  EXPECT_EQ(QtLib_entry(99), nullptr);
  EXPECT_EQ(QtLib_entry(211), nullptr);
  QtLib_release();
  EXPECT_TRUE(QtLib_loaded());
  QtLib_release();
  EXPECT_FALSE(QtLib_loaded());
  EXPECT_EQ(QtLib_entry(100), nullptr);
  QtLib_release();  // more releases than loads change nothing
  EXPECT_EQ(QtLib_loadCount(), 0);
}

// The libraries kept loaded are the ones the movie library runs on.
TEST_F(QtLibTest, TheFfmpegKeptLoadedIsTheMovieLibrarysOwn) {
  ASSERT_EQ(QtLib_load(), 1);
  for (const char* name : kFfmpegLibraries) {
    void* kept = dlopen(name, RTLD_LAZY | RTLD_NOLOAD);
    EXPECT_NE(kept, nullptr) << name;
    if (kept) dlclose(kept);
  }
  QtLib_release();
}

TEST_F(QtLibTest, VersionText) {
  struct Case {
    std::int32_t version;
    const char* text;
  } const cases[] = {{0x2117, "2.1.23"}, {0x1000, "1.0.0"}, {0xFFFFF, "15.15.255"}, {0, "0.0.0"}};
  for (const Case& c : cases) EXPECT_EQ(QtLib_versionTextOf(c.version), c.text);
  // our library says 2.1.23; asking leaves it unloaded
  EXPECT_EQ(QtLib_versionText(), "2.1.23");
  EXPECT_FALSE(QtLib_loaded());
  EXPECT_EQ(QtLib_loadCount(), 0);
}

TEST_F(QtLibTest, ForbiddenWrappersAreInternalErrors) {
  for (int ordinal : {156, 177, 192, 199}) {
    EXPECT_TRUE(QtLib_isForbidden(ordinal));
    EXPECT_ASSERTION(QtLib_callForbidden(ordinal), "qtw32");
  }
  EXPECT_FALSE(QtLib_isForbidden(150));
}

// ---- our library through the bound ordinals --------------------------------------

// A surface of 32-bit pixels in memory.
struct MemorySurface {
  int width = 200, height = 150;
  std::vector<std::uint32_t> pixels = std::vector<std::uint32_t>(200 * 150, 0);
  QtwSurface surface{this, &Lock, &Unlock, &Width, &Height};

  static std::uint8_t* Lock(void* c, int x, int y, int, int, int* pitch) {
    auto* s = static_cast<MemorySurface*>(c);
    *pitch = s->width * 4;
    return reinterpret_cast<std::uint8_t*>(s->pixels.data() + static_cast<std::size_t>(y) * s->width + x);
  }
  static void Unlock(void*) {}
  static int Width(void* c) { return static_cast<MemorySurface*>(c)->width; }
  static int Height(void* c) { return static_cast<MemorySurface*>(c)->height; }
  std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

class StandInTest : public QtLibTest {
 protected:
  void SetUp() override {
    QtLibTest::SetUp();
    if (!testkit::HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
    if (library_) QtLib_setLibraryNameForTesting(library_);
    ASSERT_EQ(QtLib_load(), 1);
    QtLib_fn<QtwSetClock>(210)(0);
  }
  void TearDown() override {
    if (QtLib_loaded()) {
      if (controller_) QtLib_fn<QtwDisposeController>(110)(controller_);
      if (movie_) QtLib_fn<QtwDisposeMovie>(109)(movie_);
      QtLib_fn<QtwSetClock>(210)(-1);
    }
    QtLibTest::TearDown();
  }
  // Opens the movie through 149, 147 and 104.
  QtwMovie* open(const std::filesystem::path& file) {
    std::intptr_t ref = 0;
    if (QtLib_fn<QtwOpenMovieFile>(149)(file.c_str(), &ref, 0) != 0) return nullptr;
    QtwMovie* m = nullptr;
    if (QtLib_fn<QtwNewMovieFromFile>(147)(&m, ref, 0, 0, 0, 0) != 0) m = nullptr;
    QtLib_fn<QtwCloseMovieFile>(104)(ref);
    return m;
  }
  // A movie of `frames` frames, ten a second, coded by `codec` from
  // `pixels`.
  static testkit::MovieSpec Spec(int w, int h, int frames, const char* codec, const char* pixels) {
    testkit::MovieSpec spec;
    spec.width = w;
    spec.height = h;
    spec.frames = frames;
    spec.rate = 10;
    spec.video_codec = codec;
    spec.pixel_format = pixels;
    return spec;
  }
  // Makes the movie of `spec` (once a run) and opens it as the test's.
  void openMovie(const std::string& name, const testkit::MovieSpec& spec) {
    const auto file = testkit::SharedMovie(name, spec);
    ASSERT_FALSE(file.empty());
    movie_ = open(file);
    ASSERT_NE(movie_, nullptr);
  }
  // A controller of the whole movie at (x, y) of the surface, shown.
  void control(int x, int y, int w, int h, std::int32_t flags) {
    window_ = {x, y, w, h, 1, &surface_.surface};
    const QtwRect rect{0, 0, w, h};
    controller_ = QtLib_fn<QtwNewController>(145)(movie_, &rect, flags, &window_);
    ASSERT_NE(controller_, nullptr);
    QtLib_fn<QtwSetMovieActive>(154)(movie_, 1);
  }
  std::int32_t act(std::int32_t action, std::intptr_t parameter) {
    return QtLib_fn<QtwDoAction>(161)(controller_, action, parameter);
  }
  std::int32_t status() {
    std::int32_t flags = -1;
    QtLib_fn<QtwGetStatus>(165)(controller_, &flags);
    return flags;
  }
  std::int32_t now() { return QtLib_fn<QtwGetMovieTime>(125)(movie_); }
  void idleAt(std::int64_t ms) {
    QtLib_fn<QtwSetClock>(210)(ms);
    QtLib_fn<QtwIdle>(169)(controller_);
  }

  const char* library_ = nullptr;  // the library's own unless set
  MemorySurface surface_;
  QtwWindow window_{};
  QtwMovie* movie_ = nullptr;
  QtwController* controller_ = nullptr;
};

TEST_F(StandInTest, BoxTimeScaleAndDuration) {
  ASSERT_NO_FATAL_FAILURE(openMovie("box.mov", Spec(40, 30, 10, "qtrle", "rgb24")));
  QtwRect box{-1, -1, -1, -1};
  QtLib_fn<QtwGetMovieBox>(118)(movie_, &box);
  EXPECT_EQ(box.left, 0);
  EXPECT_EQ(box.top, 0);
  EXPECT_EQ(box.right, 40);
  EXPECT_EQ(box.bottom, 30);
  const std::int32_t scale = QtLib_fn<QtwGetMovieTimeScale>(132)(movie_);
  ASSERT_GT(scale, 0);
  // ten frames of a tenth of a second
  const double seconds = double(QtLib_fn<QtwGetMovieDuration>(121)(movie_)) / scale;
  EXPECT_NEAR(seconds, 1.0, 0.11);
  EXPECT_EQ(QtLib_fn<QtwGetMovieRate>(126)(movie_), 0x10000);
  EXPECT_EQ(now(), 0);
  // files that are no movies make none
  const auto junk = DriveC() / "junk.mov";
  { std::ofstream(junk) << std::string(300, 'x'); }
  EXPECT_EQ(open(junk), nullptr);
  EXPECT_EQ(open(DriveC() / "missing.mov"), nullptr);
}

TEST_F(StandInTest, PaintedFramesMatchFfmpegsDecoding) {
  struct Codec {
    const char* codec;
    const char* pixels;
    double meanLimit;  // mean difference a colour channel may have
  } const codecs[] = {
      {"qtrle", "rgb24", 0},   {"mjpeg", "yuvj420p", 3}, {"cinepak", "rgb24", 3},
      {"rpza", "rgb555le", 3}, {"smc", "pal8", 1},       {"svq1", "yuv410p", 3},
  };
  // (ffmpeg's rpza encoder needs a size of this kind)
  constexpr int kW = 64, kH = 48;
  for (const Codec& c : codecs) {
    SCOPED_TRACE(c.codec);
    const auto file =
        testkit::SharedMovie(std::string("paint_") + c.codec + ".mov", Spec(kW, kH, 6, c.codec, c.pixels));
    ASSERT_FALSE(file.empty());
    const auto frames = testkit::DecodeMovieFrames(file, kW, kH);
    ASSERT_EQ(frames.size(), 6u);
    if (controller_) QtLib_fn<QtwDisposeController>(110)(controller_);
    if (movie_) QtLib_fn<QtwDisposeMovie>(109)(movie_);
    controller_ = nullptr;
    movie_ = open(file);
    ASSERT_NE(movie_, nullptr);
    control(10, 20, kW, kH, kQtwScaleMovieToFit | kQtwNotVisible);
    // frames in an order that needs going back
    for (int f : {0, 1, 2, 5, 3, 4, 0}) {
      SCOPED_TRACE(f);
      QtwTimeRecord at{0, 0, 10};
      at.value = f;
      act(kQtwActionGoToTime, reinterpret_cast<std::intptr_t>(&at));
      double sum = 0;
      int exact = 0;
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
          const std::uint32_t got = surface_.at(10 + x, 20 + y);
          const std::uint32_t want =
              frames[static_cast<std::size_t>(f)][static_cast<std::size_t>(y * kW + x)];
          exact += (got | 0xFF000000u) == (want | 0xFF000000u);
          for (int k = 0; k < 24; k += 8) sum += std::abs(int((got >> k) & 255) - int((want >> k) & 255));
        }
      const double mean = sum / (kW * kH * 3);
      if (c.meanLimit == 0) {
        EXPECT_EQ(exact, kW * kH);
      } else {
        EXPECT_LE(mean, c.meanLimit);
      }
    }
    // nothing outside the rectangle
    EXPECT_EQ(surface_.at(9, 20), 0u);
    EXPECT_EQ(surface_.at(10 + kW, 20), 0u);
    EXPECT_EQ(surface_.at(10, 20 + kH), 0u);
  }
}

// The library built so that every picture ends right before a page that
// cannot be touched: a write past a picture stops the test there.
class GuardedStandInTest : public StandInTest {
 protected:
  GuardedStandInTest() { library_ = "qtw32guarded.dll"; }
};

// libswscale converts YUV pictures in blocks of pixels and, for widths under
// 16 or 8 to 15 past a multiple of 16, writes up to 60 bytes past a row's
// last pixel; 64 is a width where it does not. Every frame of every such
// movie, and of the smallest and odd-sized ones of the other kinds of
// picture, stays inside its picture and shows as ffmpeg decodes it, at its
// own size and in a box twice as large. (The movies are made and decoded by
// one run of ffmpeg each.)
TEST_F(GuardedStandInTest, PicturesOfEveryWidthStayInsideThePicture) {
  struct Format {
    const char* codec;
    const char* pixels;
    std::vector<std::pair<int, int>> sizes;
  };
  const std::vector<std::pair<int, int>> yuv = {{2, 8},   {8, 8},   {30, 8}, {64, 8},
                                                {120, 8}, {200, 8}, {360, 8}};
  const std::vector<std::pair<int, int>> small = {{1, 1}, {13, 3}};
  const Format formats[] = {
      {"mpeg4", "yuv420p", yuv},
      {"mjpeg", "yuvj420p", yuv},
      {"libx264", "yuv422p", yuv},
      // (the encoder makes widths a multiple of 4)
      {"svq1", "yuv410p", {{2, 8}, {8, 8}, {28, 8}, {64, 8}, {120, 8}, {200, 8}, {360, 8}}},
      {"qtrle", "rgb24", small},
      {"smc", "pal8", small},
      {"rpza", "rgb555le", {{13, 3}}},
  };
  constexpr int kFrames = 3, kX = 5, kY = 7;
  std::vector<std::pair<std::filesystem::path, testkit::MovieSpec>> movies;
  for (const Format& f : formats)
    for (const auto& [w, h] : f.sizes)
      movies.emplace_back(DriveC() / (std::string(f.codec) + "_" + std::to_string(w) + ".mov"),
                          Spec(w, h, kFrames, f.codec, f.pixels));
  std::string error;
  ASSERT_TRUE(testkit::MakeMovies(movies, &error)) << error;
  const auto decoded = testkit::DecodeMoviesFrames(movies);
  surface_.width = 800;
  surface_.pixels.assign(800 * 150, 0);
  for (std::size_t i = 0; i < movies.size(); ++i) {
    const testkit::MovieSpec& spec = movies[i].second;
    const int w = spec.width, h = spec.height;
    SCOPED_TRACE(spec.video_codec + " " + spec.pixel_format + " " + std::to_string(w) + "x" +
                 std::to_string(h));
    const auto& frames = decoded[i];
    ASSERT_EQ(frames.size(), std::size_t{kFrames});
    if (controller_) QtLib_fn<QtwDisposeController>(110)(controller_);
    if (movie_) QtLib_fn<QtwDisposeMovie>(109)(movie_);
    controller_ = nullptr;
    std::fill(surface_.pixels.begin(), surface_.pixels.end(), 0u);
    movie_ = open(movies[i].first);
    ASSERT_NE(movie_, nullptr);
    control(kX, kY, w, h, kQtwScaleMovieToFit | kQtwNotVisible);
    // the last frame, then back to the first (a seek), then the middle
    for (const int frame : {2, 0, 1}) {
      SCOPED_TRACE(frame);
      QtwTimeRecord at{frame, 0, 10};
      act(kQtwActionGoToTime, reinterpret_cast<std::intptr_t>(&at));
      const std::vector<std::uint32_t>& want = frames[static_cast<std::size_t>(frame)];
      double sum = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const std::uint32_t got = surface_.at(kX + x, kY + y);
          const std::uint32_t v = want[static_cast<std::size_t>(y * w + x)];
          for (int k = 0; k < 24; k += 8) sum += std::abs(int((got >> k) & 255) - int((v >> k) & 255));
        }
      EXPECT_LE(sum / (w * h * 3), 3.0);
    }
    EXPECT_EQ(surface_.at(kX + w, kY), 0u) << "nothing right of the movie";
    EXPECT_EQ(surface_.at(kX, kY + h), 0u) << "nothing below it";
    // the box made twice as large: every pixel of the picture as four
    std::vector<std::uint32_t> shown;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) shown.push_back(surface_.at(kX + x, kY + y));
    const QtwRect twice{0, 0, 2 * w, 2 * h};
    QtLib_fn<QtwSetControllerBox>(179)(controller_, &twice);
    int differ = 0;
    for (int y = 0; y < 2 * h; ++y)
      for (int x = 0; x < 2 * w; ++x)
        differ += surface_.at(kX + x, kY + y) != shown[static_cast<std::size_t>(y / 2 * w + x / 2)];
    EXPECT_EQ(differ, 0);
    EXPECT_EQ(surface_.at(kX + 2 * w, kY), 0u);
    EXPECT_EQ(surface_.at(kX, kY + 2 * h), 0u);
  }
}

// A movie of sound alone: an empty box, the time of its sound, and every
// action of the controller, with or without a bar; a movie whose sound is
// cut short plays its time out the same way.
TEST_F(StandInTest, AMovieOfSoundAloneHasAnEmptyBoxAndKeepsItsTime) {
  testkit::MovieSpec spec = Spec(16, 16, 10, "qtrle", "rgb24");
  spec.audio_codec = "pcm_s16be";
  spec.channels = 1;
  spec.extra = "-vn -movflags +faststart";
  const auto whole = testkit::SharedMovie("alone.mov", spec);
  ASSERT_FALSE(whole.empty());
  const auto cut = DriveC() / "alone_cut.mov";
  {
    std::ifstream in(whole, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() * 6 / 10);
  }
  for (const auto& file : {whole, cut}) {
    SCOPED_TRACE(file.filename().string());
    if (controller_) QtLib_fn<QtwDisposeController>(110)(controller_);
    if (movie_) QtLib_fn<QtwDisposeMovie>(109)(movie_);
    controller_ = nullptr;
    movie_ = open(file);
    ASSERT_NE(movie_, nullptr);
    QtwRect box{-1, -1, -1, -1};
    QtLib_fn<QtwGetMovieBox>(118)(movie_, &box);
    EXPECT_EQ(box.right, 0);
    EXPECT_EQ(box.bottom, 0);
    const std::int32_t scale = QtLib_fn<QtwGetMovieTimeScale>(132)(movie_);
    ASSERT_GT(scale, 0);
    const std::int32_t d = QtLib_fn<QtwGetMovieDuration>(121)(movie_);
    EXPECT_NEAR(double(d) / scale, 1.0, 0.05);
    std::fill(surface_.pixels.begin(), surface_.pixels.end(), 0u);
    QtLib_fn<QtwSetClock>(210)(0);
    control(10, 10, 0, 0, kQtwScaleMovieToFit | kQtwNotVisible);
    QtwTimeRecord rec{5000, 0, 1000};
    act(kQtwActionGoToTime, reinterpret_cast<std::intptr_t>(&rec));
    EXPECT_EQ(now(), d);
    act(kQtwActionPlay, 0x10000);
    idleAt(500);
    EXPECT_NEAR(now(), scale / 2, scale / 100 + 1);
    act(kQtwActionSetLooping, 1);
    act(kQtwActionPlay, 0x20000);
    idleAt(900);
    EXPECT_NEAR(now(), scale * 3 / 10, scale / 100 + 1);
    act(kQtwActionPlay, -0x10000);
    act(kQtwActionSetLooping, 0);
    idleAt(1500);
    EXPECT_EQ(now(), 0);
    EXPECT_EQ(status(), 0);
    act(kQtwActionSetPlayEveryFrame, 1);
    act(kQtwActionPlay, 0x10000);
    idleAt(1700);
    EXPECT_NEAR(now(), scale / 5, scale / 100 + 1);
    act(kQtwActionStep, 3);
    EXPECT_NEAR(now(), scale / 5, scale / 100 + 1);
    QtLib_fn<QtwDraw>(162)(controller_, nullptr);
    EXPECT_EQ(std::count(surface_.pixels.begin(), surface_.pixels.end(), 0u),
              static_cast<std::ptrdiff_t>(surface_.pixels.size()))
        << "an empty box draws nothing";
    // a box of the script's size: black, the bar under it
    const QtwRect bounds{0, 0, 40, 20};
    QtLib_fn<QtwSetControllerBox>(179)(controller_, &bounds);
    EXPECT_EQ(surface_.at(10, 10), 0xFF000000u);
    EXPECT_EQ(surface_.at(49, 29), 0xFF000000u);
    EXPECT_EQ(surface_.at(50, 10), 0u);
    QtLib_fn<QtwDisposeController>(110)(controller_);
    controller_ = nullptr;
    control(10, 10, 40, 20, kQtwScaleMovieToFit | kQtwTopLeftMovie);
    act(kQtwActionPlay, 0x10000);
    idleAt(2000);
    EXPECT_EQ(surface_.at(10, 30), 0xFF808080u);  // the bar's top line
    EXPECT_EQ(surface_.at(10, 10), 0xFF000000u);
  }
}

TEST_F(StandInTest, ControllerTransitions) {
  ASSERT_NO_FATAL_FAILURE(openMovie("transitions.mov", Spec(16, 16, 10, "qtrle", "rgb24")));
  control(0, 0, 16, 16, kQtwScaleMovieToFit | kQtwNotVisible);
  const std::int32_t scale = QtLib_fn<QtwGetMovieTimeScale>(132)(movie_);
  const std::int32_t d = QtLib_fn<QtwGetMovieDuration>(121)(movie_);
  const auto units = [&](double seconds) { return static_cast<std::int32_t>(std::floor(seconds * scale)); };
  QtwTimeRecord rec{};
  struct Row {
    const char* what;
    std::function<void()> step;
    std::int32_t time;  // -1: not checked
    std::int32_t status;
  } const rows[] = {
      {"stopped at the start", [] {}, 0, 0},
      {"play at 1", [&] { act(kQtwActionPlay, 0x10000); }, 0, kQtwStatusPlaying},
      {"half a second", [&] { idleAt(500); }, units(0.5), kQtwStatusPlaying},
      {"past the end", [&] { idleAt(1700); }, d, 0},
      {"idle at the end", [&] { idleAt(1800); }, d, 0},
      {"play again from the start",
       [&] {
         act(kQtwActionPlay, 0x10000);
         idleAt(2000);
       },
       units(0.2), kQtwStatusPlaying},
      {"stop",
       [&] {
         act(kQtwActionPlay, 0);
         idleAt(2500);
       },
       units(0.2), 0},
      {"go to 0.75 s",
       [&] {
         rec = {750, 0, 1000};
         act(kQtwActionGoToTime, reinterpret_cast<std::intptr_t>(&rec));
       },
       units(0.75), 0},
      {"looping wraps",
       [&] {
         act(kQtwActionSetLooping, 1);
         act(kQtwActionPlay, 0x10000);
         idleAt(3000);
       },
       units(0.25), kQtwStatusPlaying},
      {"double rate",
       [&] {
         act(kQtwActionPlay, 0x20000);
         idleAt(3100);
       },
       units(0.45), kQtwStatusPlaying},
      {"backwards at -1.5",
       [&] {
         act(kQtwActionPlay, -0x18000);
         idleAt(3300);
       },
       units(0.15), kQtwStatusPlaying},
      {"no looping: stops at the start",
       [&] {
         act(kQtwActionSetLooping, 0);
         idleAt(3500);
       },
       0, 0},
      {"selection 0.2 s from 0.3 s played",
       [&] {
         rec = {300, 0, 1000};
         act(kQtwActionSetSelectionBegin, reinterpret_cast<std::intptr_t>(&rec));
         rec = {200, 0, 1000};
         act(kQtwActionSetSelectionDuration, reinterpret_cast<std::intptr_t>(&rec));
         act(kQtwActionSetPlaySelection, 1);
         act(kQtwActionPlay, 0x10000);
         idleAt(3600);
       },
       units(0.4), kQtwStatusPlaying},
      {"selection ends", [&] { idleAt(4000); }, units(0.5), 0},
      {"whole movie without play selection",
       [&] {
         act(kQtwActionSetPlaySelection, 0);
         act(kQtwActionPlay, 0x10000);
         idleAt(4300);
       },
       units(0.8), kQtwStatusPlaying},
      {"step 3 back", [&] { act(kQtwActionStep, -3); }, units(0.5), 0},
      {"step past the last frame", [&] { act(kQtwActionStep, 100); }, units(0.9), 0},
      {"every frame: one frame an idle",
       [&] {
         rec = {0, 0, 1000};
         act(kQtwActionGoToTime, reinterpret_cast<std::intptr_t>(&rec));
         act(kQtwActionSetPlayEveryFrame, 1);
         act(kQtwActionPlay, 0x10000);
         idleAt(4800);
       },
       units(0.1), kQtwStatusPlaying},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    r.step();
    if (r.time >= 0) {
      EXPECT_NEAR(now(), r.time, scale / 100 + 1);
    }
    EXPECT_EQ(status(), r.status);
  }
  std::int32_t flag = -1;
  act(kQtwActionGetPlayEveryFrame, reinterpret_cast<std::intptr_t>(&flag));
  EXPECT_EQ(flag, 1);
  act(kQtwActionGetLooping, reinterpret_cast<std::intptr_t>(&flag));
  EXPECT_EQ(flag, 0);
  std::int16_t volume = 0;
  act(kQtwActionSetVolume, 128);
  act(kQtwActionGetVolume, reinterpret_cast<std::intptr_t>(&volume));
  EXPECT_EQ(volume, 128);
  EXPECT_EQ(act(99, 0), kQtwUnimplemented);
}

// At each idle time a playing movie tells the frame loop when it next looks
// different: its next frame, the end of its range, or the bar's next column
// when that comes first; backwards at once; a stopped movie says nothing.
TEST_F(StandInTest, APlayingMovieSaysWhenItNextLooksDifferent) {
  ASSERT_NO_FATAL_FAILURE(openMovie("due.mov", Spec(100, 20, 10, "qtrle", "rgb24")));
  plat::FakeClock clock(5000);
  plat::ScopedClock scoped(clock);
  struct Row {
    const char* what;
    bool bar;
    std::int32_t rate;
    std::int32_t fromMs;
    std::int64_t afterMs;
    std::int64_t dueIn;  // -1: nothing said
  } const rows[] = {
      {"the next frame", false, 0x10000, 0, 130, 70},
      {"twice as fast", false, 0x20000, 0, 65, 35},
      {"the last frame: the end of the movie", false, 0x10000, 900, 30, 70},
      {"backwards", false, -0x10000, 500, 30, 0},
      {"stopped", false, 0, 500, 30, -1},
      // 76 columns of track: at 0.13 s the 10th is drawn, the 11th comes at 10/76 s
      {"the bar's next column", true, 0x10000, 0, 130, 2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    if (controller_) QtLib_fn<QtwDisposeController>(110)(controller_);
    controller_ = nullptr;
    control(0, 0, 100, 20, kQtwScaleMovieToFit | kQtwTopLeftMovie | (r.bar ? 0 : kQtwNotVisible));
    QtLib_fn<QtwSetClock>(210)(10000);
    QtwTimeRecord from{r.fromMs, 0, 1000};
    act(kQtwActionGoToTime, reinterpret_cast<std::intptr_t>(&from));
    act(kQtwActionPlay, r.rate);
    std::uint32_t due = 0;
    plat::TakeDue(&due);
    idleAt(10000 + r.afterMs);
    const bool said = plat::TakeDue(&due);
    ASSERT_EQ(said, r.dueIn >= 0);
    if (said) {
      EXPECT_NEAR(static_cast<double>(due - 5000u), static_cast<double>(r.dueIn), 1.0);
    }
  }
}

TEST_F(StandInTest, TheBarTakesClicks) {
  ASSERT_NO_FATAL_FAILURE(openMovie("bar.mov", Spec(100, 20, 10, "qtrle", "rgb24")));
  // the movie at its size, the bar under it
  control(0, 0, 100, 20, kQtwScaleMovieToFit | kQtwTopLeftMovie);
  QtwRect bounds{};
  QtLib_fn<QtwGetControllerBox>(164)(controller_, &bounds);
  EXPECT_EQ(bounds.bottom, 20 + kQtwBarHeight);
  EXPECT_EQ(surface_.at(50, 20), 0xFF808080u);  // the bar's top line
  const auto click = [&](int x, int y) {
    return QtLib_fn<QtwIsEvent>(171)(controller_, &window_, 0x0201, 0, (y << 16) | x);
  };
  EXPECT_EQ(click(50, 10), 0);  // the picture takes no clicks
  EXPECT_EQ(click(8, 28), 1);   // the play sign
  EXPECT_EQ(status(), kQtwStatusPlaying);
  EXPECT_EQ(click(8, 28), 1);
  EXPECT_EQ(status(), 0);
  // half-way along the track: 20 ... 96
  EXPECT_EQ(click(58, 28), 1);
  const std::int32_t d = QtLib_fn<QtwGetMovieDuration>(121)(movie_);
  EXPECT_NEAR(now(), d / 2, d / 50 + 1);
  EXPECT_EQ(QtLib_fn<QtwIsEvent>(171)(controller_, &window_, 0x0100, 0, 0), 0);
}

}  // namespace
}  // namespace enginetest
