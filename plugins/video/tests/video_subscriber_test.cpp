// The video plug-in on a fake bus, a fake image owner and a fake clock, with
// movies that ffmpeg writes: opening by number, frames drawn into sprite
// images as ffmpeg decodes them, frame-locked and free-running movies,
// looping, the order of the movie events, handlers that close movies while
// the tick walks the list, pausing and volumes, and the movie's sound
// reaching the sound plug-in's output.
#include "plugins/video/video_subscriber.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/image_lock.h"
#include "common/msgids.h"
#include "platform/clock.h"
#include "platform/digital_sound.h"
#include "platform/lowmem.h"
#include "platform/msgbox.h"
#include "platform/sound_output.h"
#include "platform/terminal_text.h"
#include "platform/winpath.h"
#include "plugins/sound/sound_subscriber.h"
#include "testkit/fake_bus.h"
#include "testkit/fake_image_owner.h"
#include "testkit/fake_settings.h"
#include "testkit/movie_files.h"
#include "testkit/tempdir.h"
#include "testkit/trace_capture.h"

namespace {

namespace fs = std::filesystem;
using W = std::vector<MsgWord>;

constexpr std::uint32_t kFill = 0xFF102030u;
const testkit::FakeBus::Answer kNoAnswer = [](MessageRecord*, MsgWord*) {};
constexpr std::int32_t kBgW = 100, kBgH = 80;

testkit::MovieSpec Spec(int w, int h, int frames, int rate, const char* audio = "") {
  testkit::MovieSpec s;
  s.width = w;
  s.height = h;
  s.frames = frames;
  s.rate = rate;
  s.audio_codec = audio;
  return s;
}

// 10 frames a second, as the product's default rate: frame-locked.
fs::path Locked() { return testkit::SharedMovie("locked.avi", Spec(66, 50, 6, 10)); }
fs::path Free25() { return testkit::SharedMovie("free25.avi", Spec(32, 24, 50, 25)); }
fs::path Short() { return testkit::SharedMovie("short.avi", Spec(16, 16, 3, 10)); }
fs::path Tagged() {
  testkit::MovieSpec s = Spec(16, 16, 3, 10);
  s.extra = "-metadata loop=1";
  return testkit::SharedMovie("tagged.mkv", s);
}
fs::path WithSound() { return testkit::SharedMovie("sound.avi", Spec(16, 16, 10, 10, "pcm_s16le")); }
// Five frames a second, a second long: its last frame shows with a fifth
// of a second of the tone still to come.
fs::path SlowWithSound() { return testkit::SharedMovie("slowsound.avi", Spec(16, 16, 5, 5, "pcm_s16le")); }

class VideoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    drives_.Map('C', drive_.Path());
    plat::SetCurrentDriveMap(&drives_);
    settings_.Install(bus_);
    owner_.Init(&bus_);
    owner_.AddFilledImage(0, kBgW, kBgH, kFill, 8);
    ASSERT_TRUE(video_.Init(&bus_));
  }
  void TearDown() override {
    video_.DeInit();
    plat::SetCurrentDriveMap(nullptr);
  }

  // Puts the movie file on drive C: and names it under its number.
  void AddMovie(std::int32_t id, const fs::path& file) {
    ASSERT_FALSE(file.empty());
    const std::string name = "M" + std::to_string(id) + file.extension().string();
    fs::create_directories(drive_.Path() / "MOVIES");
    fs::copy_file(file, drive_.Path() / "MOVIES" / name, fs::copy_options::overwrite_existing);
    settings_.Set("Binks", std::to_string(id), "C:\\MOVIES\\" + name);
  }

  MsgWord Send(std::int32_t id, W args = {}) {
    std::vector<MsgWord> storage(args.size() + 2);
    auto* m = reinterpret_cast<MessageRecord*>(storage.data());
    m->SetHeader(MessageRecord::SizeFor(static_cast<std::int32_t>(args.size())), id);
    std::copy(args.begin(), args.end(), m->Args());
    return bus_.Send(m);
  }
  MsgWord Open(std::int32_t id, std::int32_t x = 0, std::int32_t y = 0, std::int32_t flags = 0) {
    return Send(MSG_MOVIE_OPEN, {id, x, y, 0, flags});
  }
  // The movie events since the last call, as {id, args...}.
  std::vector<W> Events() {
    std::vector<W> out;
    for (const auto& s : bus_.Log()) {
      if (s.id != MSG_MOVIE_STARTED && s.id != MSG_MOVIE_ENDED && s.id != MSG_MOVIE_FRAME) continue;
      W e{s.id};
      e.insert(e.end(), s.args.begin(), s.args.end());
      out.push_back(e);
    }
    bus_.ClearLog();
    return out;
  }
  // The image as it should look: `fill` with the frame at (x, y), cut to it.
  static std::vector<std::uint32_t> Placed(int iw, int ih, std::uint32_t fill,
                                           const std::vector<std::uint32_t>& frame, int fw, int fh,
                                           std::int64_t x, std::int64_t y) {
    std::vector<std::uint32_t> px(static_cast<std::size_t>(iw) * ih, fill);
    for (int r = 0; r < fh; ++r)
      for (int c = 0; c < fw; ++c) {
        const std::int64_t ix = x + c, iy = y + r;
        if (ix >= 0 && iy >= 0 && ix < iw && iy < ih)
          px[static_cast<std::size_t>(iy * iw + ix)] = frame[static_cast<std::size_t>(r * fw + c)];
      }
    return px;
  }

  plat::FakeClock clock_{1000};
  plat::ScopedClock scoped_{clock_};
  testkit::TempDir drive_;
  plat::DriveMap drives_;
  testkit::FakeBus bus_;
  testkit::FakeSettings settings_;
  testkit::FakeImageOwner owner_;
  CVideoSubscriber video_;
};

TEST_F(VideoTest, OpenAnswersAndInformation) {
  AddMovie(3, Locked());
  bus_.ClearLog();
  EXPECT_EQ(Open(3, 7, 5), 1);
  EXPECT_EQ(Events(), (std::vector<W>{{MSG_MOVIE_STARTED, 3}}));
  ASSERT_EQ(video_.MovieCount(), 1);
  const MovieRecord& r = *video_.Record(0);
  EXPECT_EQ(r.movie_id, 3);
  EXPECT_EQ(r.target_image, 0);
  EXPECT_EQ(r.x, 7);
  EXPECT_EQ(r.y, 5);
  EXPECT_TRUE(r.frame_locked);
  EXPECT_FALSE(r.looping);
  EXPECT_EQ(r.volume, 32768);

  struct Ask {
    std::int32_t id, what;
    MsgWord answer;
    std::vector<std::int32_t> written;  // the four cells afterwards
  };
  const Ask asks[] = {
      {3, 1, 1, {66, -1, -1, -1}}, {3, 2, 1, {66, 50, -1, -1}}, {3, 3, 1, {66, 50, 6, -1}},
      {3, 0, 0, {-1, -1, -1, -1}}, {3, 4, 0, {-1, -1, -1, -1}}, {4, 2, 0, {-1, -1, -1, -1}},
  };
  for (const Ask& a : asks) {
    std::vector<std::int32_t> cells(4, -1);
    EXPECT_EQ(Send(MSG_MOVIE_GET_INFO, {a.id, a.what, PtrWord(cells.data())}), a.answer) << a.what;
    EXPECT_EQ(cells, a.written) << a.id << " " << a.what;
  }
  // A script's word outside the arena, and an arena block too short for
  // three cells.
  EXPECT_EQ(Send(MSG_MOVIE_GET_INFO, {3, 1, 0x1000}), 0);
  plat::LowBlock two(8);
  ASSERT_TRUE(two);
  EXPECT_EQ(Send(MSG_MOVIE_GET_INFO, {3, 3, PtrWord(two.get())}), 0);
  EXPECT_EQ(Send(MSG_MOVIE_GET_INFO, {3, 2, PtrWord(two.get())}), 1);
}

TEST_F(VideoTest, OpenFailures) {
  // A real movie outside the drive, reached by a link from inside it.
  testkit::TempDir outside;
  const fs::path escaped = outside.Path() / "real.avi";
  fs::copy_file(Short(), escaped);
  fs::create_directories(drive_.Path() / "MOVIES");
  fs::create_symlink(escaped, drive_.Path() / "MOVIES" / "LINK.AVI");
  settings_.Set("Binks", "20", "C:\\MOVIES\\LINK.AVI");
  settings_.Set("Binks", "21", "C:\\MOVIES\\NONE.AVI");
  settings_.Set("Binks", "22", "Q:\\MOVIES\\M.AVI");
  settings_.Set("Binks", "23", "C:\\..\\..\\" + escaped.filename().string());
  drive_.WriteFile("MOVIES/TEXT.AVI", "not a movie at all");
  settings_.Set("Binks", "24", "C:\\MOVIES\\TEXT.AVI");
  settings_.Set("Binks", "25", "x");  // one character is no path
  for (const std::int32_t id : {20, 21, 22, 23, 24}) {
    bus_.ClearLog();
    EXPECT_EQ(Open(id), 0) << id;
    EXPECT_EQ(Events(), (std::vector<W>{{MSG_MOVIE_ENDED, id}})) << id;
  }
  for (const std::int32_t id : {25, 26}) {
    bus_.ClearLog();
    testkit::TraceCapture capture(0);
    EXPECT_EQ(Open(id), 0) << id;
    ASSERT_EQ(bus_.Log().size(), 2u) << id;  // the open and the path request, nothing sent
    EXPECT_EQ(bus_.Log()[1].id, MSG_INI_GET_PATH);
    // but the terminal hears of it
    EXPECT_EQ(capture.Of(0), std::vector<std::string>{"video: movie " + std::to_string(id) +
                                                      " cannot be played: [Binks] of the data settings file "
                                                      "names no file for it"});
  }
  EXPECT_EQ(video_.MovieCount(), 0);
}

// A movie file that cannot be played, or is found damaged while it plays, is
// said in one line on the terminal naming the file; the movie ends as it
// would have (its end event comes), and the next one plays.
TEST_F(VideoTest, ADamagedMovieIsSaidInOneLineAndThePlayGoesOn) {
  std::string good;
  {
    std::ifstream in(Locked(), std::ios::binary);
    good.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ASSERT_GT(good.size(), 1000u);
  std::string garbled = good;
  for (std::size_t i = good.size() * 2 / 5; i < good.size() * 3 / 5; ++i) garbled[i] = '\x5A';
  const fs::path file = drive_.Path() / "MOVIES" / "M3.AVI";
  const std::string movie = "video: movie " + file.string() + " ";
  const struct {
    const char* what;
    std::string bytes;  // "-": no file
    std::string line;   // the whole line, or its start when it ends in ": "
  } cases[] = {
      {"missing", "-", movie + "cannot be played: it is missing, or not a file that can be read"},
      {"empty", "", movie + "cannot be played: it is empty"},
      {"not a movie", "not a movie\x01 at all",
       movie +
           "cannot be played: it is not a movie that can be read (Invalid data found when processing input)"},
      {"cut short", good.substr(0, good.size() * 9 / 10), movie + "is damaged: "},
      {"frames garbled", garbled, movie + "is damaged: "},
  };
  fs::create_directories(file.parent_path());
  settings_.Set("Binks", "3", "C:\\MOVIES\\M3.AVI");
  AddMovie(4, Short());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(file);
    if (c.bytes != "-") drive_.WriteFile("MOVIES/M3.AVI", c.bytes);
    testkit::TraceCapture capture(0);
    bus_.ClearLog();
    Open(3);
    for (int n = 0; n < 40 && video_.MovieCount() > 0; ++n) {
      clock_.Advance(10);
      Send(MSG_TICK, {1});
    }
    EXPECT_EQ(video_.MovieCount(), 0);
    const std::vector<W> events = Events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), (W{MSG_MOVIE_ENDED, 3}));
    ASSERT_EQ(capture.Of(0).size(), 1u) << ::testing::PrintToString(capture.Of(0));
    const std::string line = plat::TerminalLine(capture.Of(0)[0]);
    if (c.line.back() == ' ')
      EXPECT_EQ(line.substr(0, c.line.size()), c.line) << line;
    else
      EXPECT_EQ(line, c.line);
    // a good movie after it plays, and says nothing
    capture.Clear();
    ASSERT_EQ(Open(4), 1);
    for (int n = 0; n < 10 && video_.MovieCount() > 0; ++n) {
      clock_.Advance(10);
      Send(MSG_TICK, {1});
    }
    EXPECT_EQ(video_.MovieCount(), 0);
    EXPECT_TRUE(capture.Lines().empty()) << ::testing::PrintToString(capture.Of(0));
  }
}

// A movie at the product's frame rate shows one frame on each frame tick,
// straight into the background as ffmpeg decodes it; the sub-ticks leave
// it alone; the events come in order and the movie ends by itself.
TEST_F(VideoTest, FrameLockedMovieDrawsEachFrameIntoTheImage) {
  const auto frames = testkit::DecodeMovieFrames(Locked(), 66, 50);
  ASSERT_EQ(frames.size(), 6u);
  AddMovie(3, Locked());
  bus_.ClearLog();
  ASSERT_EQ(Open(3, 7, 5), 1);
  for (int n = 1; n <= 6; ++n) {
    clock_.Advance(10);
    EXPECT_EQ(Send(MSG_TICK, {0}), 0) << n;
    const std::size_t invalidated = owner_.Invalidated().size();
    EXPECT_EQ(Send(MSG_TICK, {1}), 1) << n;
    EXPECT_EQ(owner_.Pixels(0),
              Placed(kBgW, kBgH, kFill, frames[static_cast<std::size_t>(n - 1)], 66, 50, 7, 5))
        << "frame " << n;
    ASSERT_EQ(owner_.Invalidated().size(), invalidated + 1);
    EXPECT_EQ(owner_.Invalidated().back(), (std::vector<std::int32_t>{0, 0, 7, 5, 73, 55}));
    EXPECT_EQ(owner_.OpenLocks(), 0);
  }
  EXPECT_EQ(video_.MovieCount(), 0);
  EXPECT_EQ(Send(MSG_TICK, {1}), 0);
  std::vector<W> expected{{MSG_MOVIE_STARTED, 3}};
  for (int n = 1; n <= 6; ++n) expected.push_back({MSG_MOVIE_FRAME, 3, n, 0});
  expected.push_back({MSG_MOVIE_ENDED, 3});
  EXPECT_EQ(Events(), expected);
}

// A movie at another rate follows its own timing on the sub-ticks.
TEST_F(VideoTest, FreeRunningMovieFollowsItsOwnRate) {
  AddMovie(1, Free25());
  ASSERT_EQ(Open(1), 1);
  EXPECT_FALSE(video_.Record(0)->frame_locked);
  EXPECT_EQ(Send(MSG_TICK, {1}), 0);
  int shown = 0;
  for (int ms = 0; ms < 1000; ms += 10) {
    if (Send(MSG_TICK, {0}) != 0) ++shown;
    clock_.Advance(10);
  }
  EXPECT_EQ(shown, 25);
  EXPECT_EQ(bus_.LogOf(MSG_MOVIE_FRAME).size(), 25u);
  // With FPS 25 the same movie is frame-locked.
  settings_.Set("Common", "FPS", "25");
  ASSERT_EQ(Open(1), 1);
  EXPECT_TRUE(video_.Record(1)->frame_locked);
}

TEST_F(VideoTest, LoopingFollowsTheFlagAndTheMoviesOwnTag) {
  AddMovie(1, Short());
  AddMovie(2, Tagged());
  struct Row {
    const char* what;
    std::int32_t id, flags;
    bool loops;
  };
  const Row rows[] = {{"flag 8", 1, 8, true},
                      {"no flag", 1, 0, false},
                      {"the tag alone", 2, 0, true},
                      {"flag 8 on a tagged movie", 2, 8, false}};
  for (const Row& r : rows) {
    Send(MSG_MOVIE_CLOSE, {0});
    ASSERT_EQ(Open(r.id, 0, 0, r.flags), 1) << r.what;
    Events();
    for (int i = 0; i < 5; ++i) Send(MSG_TICK, {1});
    std::vector<W> expected;
    for (const int n : {1, 2, 3, 1, 2}) {
      expected.push_back({MSG_MOVIE_FRAME, r.id, n, 0});
      if (n == 3 && !r.loops) {
        expected.push_back({MSG_MOVIE_ENDED, r.id});
        break;
      }
    }
    EXPECT_EQ(Events(), expected) << r.what;
    EXPECT_EQ(video_.MovieCount(), r.loops ? 1 : 0) << r.what;
  }
}

// Scripts put a movie anywhere: what falls outside the image is cut off,
// and a sprite can be the target.
TEST_F(VideoTest, PositionsAreCutToTheTargetImage) {
  const auto frames = testkit::DecodeMovieFrames(Locked(), 66, 50);
  ASSERT_FALSE(frames.empty());
  owner_.AddFilledImage(5, 40, 30, 0xFF000000u);
  AddMovie(3, Locked());
  struct Row {
    std::int32_t target, x, y;
  };
  const Row rows[] = {{0, -20, -13}, {0, 60, 45},  {0, 99, 79}, {0, -66, 0}, {0, INT32_MAX, INT32_MIN},
                      {5, 3, 2},     {5, -40, -20}};
  for (const Row& r : rows) {
    owner_.AddFilledImage(0, kBgW, kBgH, kFill, 8);
    owner_.AddFilledImage(5, 40, 30, 0xFF000000u);
    Send(MSG_MOVIE_CLOSE, {0});
    ASSERT_EQ(Open(3), 1);
    Send(MSG_MOVIE_SET_POSITION, {3, r.x, r.y});
    Send(MSG_MOVIE_SET_TARGET, {3, r.target});
    Send(MSG_TICK, {1});
    const int w = r.target == 0 ? kBgW : 40, h = r.target == 0 ? kBgH : 30;
    const std::uint32_t fill = r.target == 0 ? kFill : 0xFF000000u;
    EXPECT_EQ(owner_.Pixels(r.target), Placed(w, h, fill, frames[0], 66, 50, r.x, r.y)) << r.x << "," << r.y;
    const std::vector<std::int32_t> asked = owner_.Invalidated().back();
    EXPECT_EQ(asked[0], r.target);
    EXPECT_EQ(asked[2], r.x);
    EXPECT_EQ(asked[3], r.y);
    EXPECT_EQ(asked[4], static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t{r.x} + 66, INT32_MAX)));
  }
  // The other image was never touched.
  EXPECT_EQ(owner_.Pixels(0), std::vector<std::uint32_t>(kBgW * kBgH, kFill));
}

// A target that cannot be locked holds the movie back until it can; a lock
// that answers "filled" without pixels counts as refused.
TEST_F(VideoTest, RefusedLocksHoldTheMovieBack) {
  AddMovie(3, Locked());
  ASSERT_EQ(Open(3), 1);
  Send(MSG_MOVIE_SET_TARGET, {3, 77});
  Events();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Send(MSG_TICK, {1}), 0);
  EXPECT_TRUE(Events().empty());
  owner_.AddFilledImage(77, 70, 60, kFill);
  EXPECT_EQ(Send(MSG_TICK, {1}), 1);
  EXPECT_EQ(Events(), (std::vector<W>{{MSG_MOVIE_FRAME, 3, 1, 0}}));

  Send(MSG_MOVIE_SET_TARGET, {3, 78});
  int unlocks = 0;
  bus_.SetAnswer(MSG_LOCK_IMAGE, [](MessageRecord* m, MsgWord* result) {
    if (m->IntArg(0) != 78) return;
    auto* info = m->PtrArg<std::int32_t>(3);
    const std::int32_t filled[6] = {1, 0, 70, 60, 280, 0x200001};
    std::memcpy(info, filled, sizeof filled);
    *result = 1;
  });
  bus_.SetAnswer(MSG_UNLOCK_IMAGE, [&](MessageRecord* m, MsgWord*) { unlocks += m->IntArg(0) == 78; });
  EXPECT_EQ(Send(MSG_TICK, {1}), 0);
  EXPECT_TRUE(Events().empty());
  EXPECT_EQ(unlocks, 0);
}

// An owner whose rows are stored bottom-up (image flag 0x40000) gets the
// picture the right way up.
TEST_F(VideoTest, BottomUpImagesGetThePictureTheRightWayUp) {
  const auto frames = testkit::DecodeMovieFrames(Locked(), 66, 50);
  ASSERT_FALSE(frames.empty());
  constexpr int kW = 70, kH = 60;
  plat::LowBlock block(kW * kH * 4);
  ASSERT_TRUE(block);
  std::memset(block.get(), 0, kW * kH * 4);
  std::int32_t cell = 0;
  ASSERT_TRUE(plat::PtrToCell(block.get(), &cell));
  bus_.SetAnswer(MSG_LOCK_IMAGE, [&](MessageRecord* m, MsgWord* result) {
    if (m->IntArg(0) != 9) return;
    const std::int32_t info[6] = {1, cell, kW, kH, kW * 4, 0x40000 | 0x200001};
    std::memcpy(m->PtrArg<std::int32_t>(3), info, sizeof info);
    *result = 1;
  });
  AddMovie(3, Locked());
  ASSERT_EQ(Open(3, 2, 1), 1);
  Send(MSG_MOVIE_SET_TARGET, {3, 9});
  EXPECT_EQ(Send(MSG_TICK, {1}), 1);
  const auto expected = Placed(kW, kH, 0, frames[0], 66, 50, 2, 1);
  const auto* rows = static_cast<const std::uint32_t*>(block.get());
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      ASSERT_EQ(rows[(kH - 1 - y) * kW + x], expected[static_cast<std::size_t>(y * kW + x)]) << x << "," << y;
}

// The same number opened twice: both play; position, target and
// information go to the first, close, pause and volume to both.
TEST_F(VideoTest, TwoOpensOfOneNumber) {
  AddMovie(3, Locked());
  ASSERT_EQ(Open(3, 0, 0), 1);
  ASSERT_EQ(Open(3, 20, 20), 1);
  ASSERT_EQ(video_.MovieCount(), 2);
  Send(MSG_MOVIE_SET_POSITION, {3, 5, 6});
  EXPECT_EQ(video_.Record(0)->x, 5);
  EXPECT_EQ(video_.Record(1)->x, 20);
  Send(MSG_MOVIE_SET_VOLUME, {3, 0, -1000});
  EXPECT_EQ(video_.Record(0)->volume, 16384);
  EXPECT_EQ(video_.Record(1)->volume, 16384);
  Events();
  Send(MSG_TICK, {1});
  EXPECT_EQ(Events(), (std::vector<W>{{MSG_MOVIE_FRAME, 3, 1, 0}, {MSG_MOVIE_FRAME, 3, 1, 0}}));
  Send(MSG_MOVIE_PAUSE, {3, 1});
  EXPECT_EQ(Send(MSG_TICK, {1}), 0);
  Send(MSG_MOVIE_CLOSE, {3});
  EXPECT_EQ(video_.MovieCount(), 0);
  EXPECT_TRUE(Events().empty());

  // Number 0 closes every movie, also without a word.
  ASSERT_EQ(Open(3), 1);
  ASSERT_EQ(Open(3), 1);
  Events();
  Send(MSG_MOVIE_CLOSE, {0});
  EXPECT_EQ(video_.MovieCount(), 0);
  EXPECT_TRUE(Events().empty());
}

// Handlers of the events run inside the tick and may close any movie, this
// one included, or tick again: the walk goes on with the entry after the
// one just handled and never stands on a closed one.
TEST_F(VideoTest, HandlersMayCloseMoviesDuringTheWalk) {
  AddMovie(1, Locked());
  AddMovie(2, Locked());
  AddMovie(3, Short());
  struct Row {
    const char* what;
    std::function<void(CVideoSubscriber&, std::int32_t event, std::int32_t id)> handler;
    std::vector<std::int32_t> framed;  // ids that showed a frame in the tick
    int left;                          // movies open afterwards
  };
  auto send = [this](std::int32_t id, W args) { Send(id, std::move(args)); };
  const Row rows[] = {
      {"the first frame closes every movie",
       [&](CVideoSubscriber&, std::int32_t e, std::int32_t) {
         if (e == MSG_MOVIE_FRAME) send(MSG_MOVIE_CLOSE, {0});
       },
       {1},
       0},
      {"each frame closes its own movie",
       [&](CVideoSubscriber&, std::int32_t e, std::int32_t id) {
         if (e == MSG_MOVIE_FRAME) send(MSG_MOVIE_CLOSE, {id});
       },
       {1, 2, 3},
       0},
      {"the first frame closes the movie after it",
       [&](CVideoSubscriber&, std::int32_t e, std::int32_t id) {
         if (e == MSG_MOVIE_FRAME && id == 1) send(MSG_MOVIE_CLOSE, {2});
       },
       {1, 3},
       2},
      {"a frame ticks again and then closes everything",
       [&](CVideoSubscriber&, std::int32_t e, std::int32_t id) {
         static int depth = 0;
         if (e != MSG_MOVIE_FRAME || id != 1 || depth > 0) return;
         ++depth;
         send(MSG_TICK, {1});
         send(MSG_MOVIE_CLOSE, {0});
         --depth;
       },
       {1, 1, 2, 3},
       0},
      {"the first frame opens another movie, which plays in the same tick",
       [&](CVideoSubscriber& v, std::int32_t e, std::int32_t id) {
         if (e == MSG_MOVIE_FRAME && id == 1 && v.MovieCount() == 3) send(MSG_MOVIE_OPEN, {2, 0, 0, 0, 0});
       },
       {1, 2, 3, 2},
       4},
  };
  for (const Row& r : rows) {
    Send(MSG_MOVIE_CLOSE, {0});
    bus_.SetAnswer(MSG_MOVIE_FRAME, kNoAnswer);
    for (const std::int32_t id : {1, 2, 3}) ASSERT_EQ(Open(id), 1) << r.what;
    bus_.SetAnswer(MSG_MOVIE_FRAME,
                   [&](MessageRecord* m, MsgWord*) { r.handler(video_, m->id, m->IntArg(0)); });
    bus_.ClearLog();
    Send(MSG_TICK, {1});
    std::vector<std::int32_t> framed;
    for (const auto& s : bus_.LogOf(MSG_MOVIE_FRAME)) framed.push_back(static_cast<std::int32_t>(s.args[0]));
    EXPECT_EQ(framed, r.framed) << r.what;
    EXPECT_EQ(video_.MovieCount(), r.left) << r.what;
    EXPECT_EQ(owner_.OpenLocks(), 0) << r.what;
  }
  bus_.SetAnswer(MSG_MOVIE_FRAME, kNoAnswer);

  // The end of a movie may close the others and open a new one.
  Send(MSG_MOVIE_CLOSE, {0});
  ASSERT_EQ(Open(3), 1);
  ASSERT_EQ(Open(1), 1);
  bus_.SetAnswer(MSG_MOVIE_ENDED, [&](MessageRecord* m, MsgWord*) {
    if (m->IntArg(0) != 3) return;
    send(MSG_MOVIE_CLOSE, {1});
    send(MSG_MOVIE_OPEN, {2, 0, 0, 0, 0});
  });
  for (int i = 0; i < 3; ++i) Send(MSG_TICK, {1});
  ASSERT_EQ(video_.MovieCount(), 1);
  EXPECT_EQ(video_.Record(0)->movie_id, 2);
}

TEST_F(VideoTest, PauseResumeAndVolume) {
  AddMovie(1, Locked());
  AddMovie(2, Short());
  ASSERT_EQ(Open(1), 1);
  ASSERT_EQ(Open(2), 1);
  Send(MSG_MOVIE_SET_VOLUME, {0, 0, -1000});
  Send(MSG_MOVIE_SET_VOLUME, {2, 3, -2000});  // another slot is not kept
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(video_.Record(i)->volume, 16384) << i;
    EXPECT_EQ(video_.Record(i)->movie->volume, 16384) << i;
  }
  Send(MSG_MOVIE_PAUSE, {0, 1});
  EXPECT_TRUE(video_.Record(0)->paused);
  EXPECT_FALSE(video_.Record(1)->movie->sound_on);
  Events();
  EXPECT_EQ(Send(MSG_TICK, {1}), 0);
  EXPECT_TRUE(Events().empty());
  // The library's volume moved meanwhile; resuming puts the kept one back.
  vid::MovieSetVolume(video_.Record(0)->movie, 0, 1000);
  Send(MSG_MOVIE_PAUSE, {1, 0});
  EXPECT_FALSE(video_.Record(0)->paused);
  EXPECT_TRUE(video_.Record(0)->movie->sound_on);
  EXPECT_EQ(video_.Record(0)->movie->volume, 16384);
  EXPECT_TRUE(video_.Record(1)->paused);
  EXPECT_EQ(Send(MSG_TICK, {1}), 1);
  EXPECT_EQ(Events(), (std::vector<W>{{MSG_MOVIE_FRAME, 1, 1, 0}}));

  // Shut-down closes every movie without a word.
  Send(MSG_SHUTDOWN);
  EXPECT_EQ(video_.MovieCount(), 0);
  EXPECT_TRUE(Events().empty());
}

TEST(VideoVolume, TwoToTheThousandthsOfTheValue) {
  const std::pair<std::int32_t, std::int32_t> rows[] = {{0, 32768},        {-1000, 16384}, {1000, 65536},
                                                        {-500, 23170},     {-16000, 0},    {INT_MIN, 0},
                                                        {INT_MAX, INT_MAX}};
  for (const auto& [value, volume] : rows) EXPECT_EQ(CVideoSubscriber::VolumeFor(value), volume) << value;
}

// The sound plug-in beside the video plug-in, over an output that keeps what
// it is given, and boxes answered without a desktop; all of it given back
// when it goes.
struct SoundPlugin {
  plat::ClockSoundOutput output{true};
  plat::HeadlessMessageBoxes boxes;
  CSoundSubscriber sound;
  SoundPlugin() {
    plat::SetSoundOutput(&output);
    plat::SetMessageBoxes(&boxes);
  }
  ~SoundPlugin() {
    sound.DeInit();
    plat::SetSoundOutput(nullptr);
    plat::SetMessageBoxes(nullptr);
  }
  SoundPlugin(const SoundPlugin&) = delete;
  SoundPlugin& operator=(const SoundPlugin&) = delete;
  // The samples heard so far, from the first sound on.
  std::vector<std::int16_t> Heard() const {
    const std::string& raw = output.Captured();
    std::vector<std::int16_t> heard(raw.size() / 2);
    std::memcpy(heard.data(), raw.data(), heard.size() * 2);
    const auto first = std::find_if(heard.begin(), heard.end(), [](std::int16_t v) { return v != 0; });
    heard.erase(heard.begin(), first);
    return heard;
  }
};

// The movie's sound plays as a voice of the sound plug-in's driver, taken
// when every module is ready, and reaches its output as ffmpeg decodes it.
TEST_F(VideoTest, SoundPlaysThroughTheSoundPluginsDriver) {
  SoundPlugin plugin;
  ASSERT_TRUE(plugin.sound.Init(&bus_));
  bus_.ClearLog();
  Send(MSG_MODULES_READY);
  const auto asked = bus_.LogOf(MSG_SOUND_GET_DRIVER);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].args, W{1});
  EXPECT_EQ(asked[1].args, W{2});

  AddMovie(4, WithSound());
  ASSERT_EQ(Open(4), 1);
  ASSERT_TRUE(video_.Record(0)->movie->has_sound);
  for (int ms = 0; ms < 2000 && video_.MovieCount() > 0; ms += 10) {
    clock_.Advance(10);
    Send(MSG_TICK, {0});
    if (ms % 100 == 0) Send(MSG_TICK, {1});
    Send(MSG_SOUND_SERVICE);
  }
  EXPECT_EQ(video_.MovieCount(), 0);
  const std::vector<std::int16_t> expected = testkit::DecodeMovieSound(WithSound(), 22050);
  const std::vector<std::int16_t> heard = plugin.Heard();
  ASSERT_FALSE(heard.empty());
  const std::size_t skip = expected.size() > 2 && expected[0] == 0 ? 2 : 0;
  // The movie closes after its last frame: the sound of about nine frames
  // was heard, as ffmpeg decodes it.
  const std::size_t n = 2 * 22050 * 8 / 10;
  ASSERT_GE(heard.size(), n);
  for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(heard[i], expected[i + skip]) << i;

  // Bit 0 of the open flags keeps a movie silent; after shut-down the
  // driver is given up, as the sound plug-in closes it next.
  ASSERT_EQ(Open(4, 0, 0, 1), 1);
  EXPECT_FALSE(video_.Record(0)->movie->has_sound);
  Send(MSG_SHUTDOWN);
  ASSERT_EQ(Open(4), 1);
  EXPECT_FALSE(video_.Record(0)->movie->has_sound);
  Send(MSG_MOVIE_CLOSE, {0});
}

// A movie that ends by itself is heard to its end: the sound of its last
// frame, still to come when that frame shows and the movie closes, plays
// out after it (and keeps the sub-tick wanted meanwhile). A movie closed on
// purpose falls silent at once.
TEST_F(VideoTest, AMovieThatEndsIsHeardToTheEndOfItsSound) {
  SoundPlugin plugin;
  ASSERT_TRUE(plugin.sound.Init(&bus_));
  Send(MSG_MODULES_READY);
  AddMovie(4, SlowWithSound());
  const std::vector<std::int16_t> expected = testkit::DecodeMovieSound(SlowWithSound(), 22050);
  ASSERT_GE(expected.size(), 2u * 22050 * 9 / 10);
  const std::size_t skip = expected[0] == 0 ? 2 : 0;
  // One second of the frame loop: frame ticks every 100 ms, sub-ticks every 10.
  auto run = [&](int ms_total, bool* wanted_after_end) {
    for (int ms = 0; ms < ms_total; ms += 10) {
      clock_.Advance(10);
      Send(MSG_TICK, {0});
      if (ms % 100 == 0) Send(MSG_TICK, {1});
      Send(MSG_SOUND_SERVICE);
      if (wanted_after_end && video_.MovieCount() == 0 && Send(MSG_TICK_WANTED) != 0)
        *wanted_after_end = true;
    }
  };

  ASSERT_EQ(Open(4), 1);
  bool wanted_after_end = false;
  run(3000, &wanted_after_end);
  EXPECT_EQ(video_.MovieCount(), 0);
  EXPECT_TRUE(wanted_after_end);
  EXPECT_EQ(Send(MSG_TICK_WANTED), 0) << "the sound has ended";
  std::vector<std::int16_t> heard = plugin.Heard();
  const std::size_t whole = expected.size() - skip;
  ASSERT_GE(heard.size(), whole) << "the tail of the sound was not heard";
  for (std::size_t i = 0; i < whole; ++i) ASSERT_EQ(heard[i], expected[i + skip]) << i;

  // Closed on purpose half-way: what the output already holds is heard
  // (a tenth of a second at most), nothing after it.
  plugin.output.ClearCaptured();
  ASSERT_EQ(Open(4), 1);
  run(500, nullptr);
  const std::size_t before = plugin.Heard().size();
  Send(MSG_MOVIE_CLOSE, {4});
  EXPECT_EQ(Send(MSG_TICK_WANTED), 0);
  run(1000, nullptr);
  heard = plugin.Heard();
  std::size_t last = heard.size();
  while (last > 0 && heard[last - 1] == 0) --last;
  EXPECT_LE(last, before + 2 * 22050 / 10 + 2);

  Send(MSG_SHUTDOWN);
}

}  // namespace

namespace {

// The frame loop passes every 10 ms only while a subscriber wants the
// sub-tick: an open movie that is not paused does.
TEST_F(VideoTest, AMovieThatPlaysWantsTheSubTick) {
  AddMovie(2, Short());
  EXPECT_EQ(Send(MSG_TICK_WANTED), 0);
  ASSERT_EQ(Open(2), 1);
  EXPECT_NE(Send(MSG_TICK_WANTED), 0);
  Send(MSG_MOVIE_PAUSE, {2, 1});
  EXPECT_EQ(Send(MSG_TICK_WANTED), 0);
  Send(MSG_MOVIE_PAUSE, {2, 0});
  EXPECT_NE(Send(MSG_TICK_WANTED), 0);
  Send(MSG_MOVIE_CLOSE, {2});
  EXPECT_EQ(Send(MSG_TICK_WANTED), 0);
}

}  // namespace
