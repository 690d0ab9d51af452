// Movies played straight onto the screen by compiled programs, on the
// headless window and the fake clock: the refusals, the first frame in the
// two modes, frames shown as they fall due, the capture, the loop ended by
// activation loss or a close request, and the area repainted afterwards.
#include "engine/media/screen_play.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/display/bitmap_value.h"
#include "engine/display/display_pipeline.h"
#include "engine/display/events.h"
#include "engine/display/frame.h"
#include "engine/display/framesource.h"
#include "engine/display/lzh2.h"
#include "engine/display/screen.h"
#include "engine/display/screen_device.h"
#include "engine/display/vgawin.h"
#include "engine/display/vgawin_desktop.h"
#include "engine/foundation/assoc.h"
#include "engine/foundation/callproc.h"
#include "engine/foundation/display.h"
#include "engine/foundation/mempool.h"
#include "engine/foundation/system.h"
#include "engine/foundation/tests/support.h"
#include "engine/media/ilvstream.h"
#include "engine/media/imagearray.h"
#include "engine/media/movie.h"
#include "engine/media/movies.h"
#include "engine/runtime/natives.h"
#include "engine/runtime/registration.h"
#include "engine/runtime/tests/test_values.h"
#include "engine/runtime/tests/values_support.h"
#include "platform/clock.h"
#include "platform/window.h"
#include "testkit/lzh2_writer.h"
#include "testkit/lzh3_writer.h"

namespace enginetest {
namespace {

using Pixels = std::vector<std::uint8_t>;

// What the window showed of the movie's area whenever the engine polled.
struct Seen {
  std::int32_t frame;  // the movie's frame index
  Pixels shown;
  bool captured;
};

struct World {
  plat::HeadlessWindow* window = nullptr;
  plat::FakeClock* clock = nullptr;
  Movie* movie = nullptr;
  ShortRect area;  // the movie's area on the screen
  std::vector<Seen> seen;
  // Messages put in the window's queue once the movie reaches a frame.
  std::int32_t postAt = -1;
  std::vector<plat::WinMessage> post;
  // The texts of the key presses among them, in order (none: no text).
  std::vector<std::u16string> keyTexts;
  bool pendingRepaint = false;
  // The window's copies are forgotten once the movie reaches this frame.
  std::int32_t clearLocksAt = -1;
};

World& W() {
  static World w;
  return w;
}

Pixels Shown(const ShortRect& a) {
  Pixels out;
  ScreenDevice* device = VgaWin_Device();
  const plat::ScreenPoint o = VgaWin_DisplayOrigin();
  for (int y = a.top; y <= a.bottom; ++y)
    for (int x = a.left; x <= a.right; ++x) out.push_back(device->indexAt(x + o.x, y + o.y));
  return out;
}

// Polled while the program runs: the clock moves on 1 ms and the window is
// looked at.
int Poll() {
  World& w = W();
  w.clock->Advance(1);
  if (!w.movie || !w.movie->loaded()) return 1;
  w.seen.push_back({w.movie->frameIndex(), Shown(w.area), w.window->Captured()});
  if (w.clearLocksAt >= 0 && w.movie->frameIndex() >= w.clearLocksAt) {
    w.window->ClearLocks();
    w.clearLocksAt = -1;
  }
  if (w.postAt >= 0 && w.movie->frameIndex() >= w.postAt) {
    std::size_t k = 0;
    for (const plat::WinMessage& m : w.post) {
      if (m.message == plat::WM_KEYDOWN && k < w.keyTexts.size()) {
        w.window->PushKeyDown(static_cast<std::uint32_t>(m.w_param), 0, w.keyTexts[k++]);
      } else {
        w.window->PushInput(m);
      }
    }
    w.postAt = -1;
  }
  return 1;
}

// The screen becomes the display's root.
std::uint8_t ShowScreen(ExecutionContext*) {
  RefPtr<DisplayObject> screen(new Screen(Rgba{0, 0, 0, 255}));
  Display_setCurrentDisplay(screen.get());
  return 0;
}

// The movie on top is the one watched (it stays there).
std::uint8_t Watch(ExecutionContext* c) {
  Entry* e = ValueStack_At(0);
  W().movie = e ? dynamic_cast<Movie*>(e->value()) : nullptr;
  return KeepTop(c);
}

std::uint8_t LoadTop(ExecutionContext*) {
  Entry* e = ValueStack_At(0);
  if (auto* m = e ? dynamic_cast<Movie*>(e->value()) : nullptr) m->load();
  return 0;
}

std::uint8_t NotePending(ExecutionContext*) {
  ::Frame* frame = Display_currentFrame();
  W().pendingRepaint = frame && frame->pendingInvalid().intersects(W().area) != 0;
  return 0;
}

constexpr RegRow kTestRows[] = {
    {RegKind::kType, "display object", 1, RegReader::kAnswersNull},
    {RegKind::kType, "XyzObject", 1, RegReader::kAnswersNull},
    {RegKind::kType, "Container", 1, RegReader::kAnswersNull},
    {RegKind::kType, "Screen", 1, RegReader::kAnswersNull},
    {RegKind::kType, "Bitmap value", 1, RegReader::kAnswersNull},
    {RegKind::kNative, "Test_ShowScreen", 1},
    {RegKind::kNative, "Test_Watch", 1},
    {RegKind::kNative, "Test_Keep", 1},
    {RegKind::kNative, "Test_LoadMovie", 1},
    {RegKind::kNative, "Test_NotePending", 1},
};
const RegGroup kGroups[] = {{"screen play test", kTestRows}, {"movies", Registration_Movies()}};
const std::map<std::string, std::string> kParents = {
    {"Movie", "ThingValue"},         {"MoviePlayer", "Player"},      {"ImageArray", "ThingValue"},
    {"Bitmap value", "ThingValue"},  {"ImageFrame", "Bitmap value"}, {"display object", "Thing"},
    {"XyzObject", "display object"}, {"Container", "XyzObject"},     {"Screen", "Container"},
};

// Frames whose every pixel differs from the frame before (never 0, the
// screen's colour before the movie); `noisy` frames hardly compress, so that
// a frame of 64 x 32 takes more than a few hundred bytes of its file.
std::vector<Pixels> Frames(int n, int w, int h, bool noisy = false) {
  std::vector<Pixels> out;
  for (int f = 0; f < n; ++f) {
    Pixels p(static_cast<std::size_t>(w * h));
    for (std::size_t i = 0; i < p.size(); ++i) {
      const std::size_t k = noisy ? (i * 2654435761u) >> 13 : i;
      p[i] = static_cast<std::uint8_t>(1 + 20 * f + int(k % 7));
    }
    out.push_back(p);
  }
  return out;
}

// The first pixel of each picture (what a failure reports).
std::string Firsts(const std::vector<Pixels>& pictures) {
  std::string out;
  for (const Pixels& p : pictures) out += std::to_string(p.empty() ? -1 : p[0]) + " ";
  return out;
}

// A frame as the screen shows it: every index moved up by the base.
Pixels OnScreen(Pixels p, int base) {
  for (std::uint8_t& v : p) v = static_cast<std::uint8_t>(v + base);
  return p;
}

class ScreenPlayTest : public ValuesRunTest {
 protected:
  ScreenPlayTest() : ValuesRunTest(kGroups, kParents) {}
  void SetUp() override {
    ValuesRunTest::SetUp();
    IlvStream_resetForTesting();
    VgaWin_resetForTesting();
    FileNameAssoc_resetForTesting();
    Callproc_resetForTesting();
    ResetTestValues();
    System_setUsableMemory(std::int64_t{64} << 20);
    W() = World{};
    W().window = &window_;
    W().clock = &clock_;
    window_.SetDesktop(1024, 768);
    window_.SetModes({{640, 480, 32}});
    VgaWin_SetInstance(&window_);
    ASSERT_TRUE(Display_SetMode(kVgaWinWindowMode));
    VgaWin_WindowProc(plat::WM_ACTIVATE, plat::WA_ACTIVE, 0);
    VgaWin_WindowProc(plat::WM_SETFOCUS, 0, 0);
    Display_paletteState().split = false;
    Events_setIdleWaitLimit(3);
    Movies_registerNatives();
    Natives_add("Test_ShowScreen", &ShowScreen);
    Natives_add("Test_Watch", &Watch);
    Natives_add("Test_Keep", &KeepTop);
    Natives_add("Test_LoadMovie", &LoadTop);
    Natives_add("Test_NotePending", &NotePending);
    Callproc_add(&Poll, nullptr);
  }
  void TearDown() override {
    W() = World{};
    frap_ = nullptr;
    Display_setCurrentDisplay(nullptr);
    DisplayPipeline_resetForTesting();
    DisplayPalette_resetForTesting();
    ResetTestValues();
    MemPool::collect();
    ImageFile::resetForTesting();
    Movie_resetForTesting();
    Callproc_resetForTesting();
    IlvStream_resetForTesting();
    VgaWin_resetForTesting();
    FileNameAssoc_resetForTesting();
    ValuesRunTest::TearDown();
  }
  // Plays GAME/<file> centred on (x, y) with the native; more words (the
  // scale) before it, and words after it.
  std::string play(const std::string& file, int x, int y, const std::string& native,
                   const std::string& more = "", const std::string& after = "", bool loadFirst = false) {
    testkit::Script s = words("Test_ShowScreen");
    s.Cmd("Movie_newFromPath").Str("C:\\GAME\\" + file);
    s.Append(words(std::string("Test_Watch") + (loadFirst ? " Test_LoadMovie " : " ") + std::to_string(x) +
                   " " + std::to_string(y) + " Coordinate2D_FromPair " + more + " " + native + " " + after));
    return runToError(s);
  }
  // The movie list GAME/<name>.MVL of the frame file GAME/<name>.LZH; with
  // `placed` the movie's colours are in the display palette from index 10.
  void putMovie(const std::string& name, const std::vector<Pixels>& frames, int w, int h,
                bool placed = true) {
    putFrames(name, testkit::LzH2EncodeFrames(frames, w, h, 2, true), placed);
  }
  void putFrames(const std::string& name, const std::string& bytes, bool placed) {
    put("GAME/" + name + ".LZH", bytes);
    put("GAME/" + name + ".MVL", name + ".LZH\n");
    if (!placed) return;
    const std::string path = "C:\\GAME\\" + name + ".LZH";
    RefPtr<FrameSource> source(new FrameSource(path.c_str()));
    ASSERT_NE(source->palette(), nullptr);
    frap_ = Bitmap_fileFrap(*source->palette(), path.c_str());
    frap_->mode = Frap::kFull;
    frap_->base = kBase;
  }

  static constexpr int kBase = 10;
  ::Kept<Frap> frap_;
  plat::HeadlessWindow window_;
  plat::FakeClock clock_;
  plat::ScopedClock scopedClock_{clock_};
};

TEST_F(ScreenPlayTest, RefusalsLeaveTheMovieReset) {
  struct Case {
    const char* file;
    int x, y;
    const char* more;
    bool loadFirst;
    bool screen;
    const char* error;
    bool placed = true;
  } const cases[] = {
      {"BIG.MVL", 160, 120, "", false, true, ""},
      {"BIG.MVL", 480, 360, "", false, true, ""},
      {"BIG.MVL", 100, 120, "", false, true, "Movie can't be clipped by edges of screen."},
      {"BIG.MVL", 160, 100, "", false, true, "Movie can't be clipped by edges of screen."},
      {"BIG.MVL", 481, 360, "", false, true, "Movie can't be clipped by edges of screen."},
      {"ODD.MVL", 320, 240, "", false, true, "Movie isn't a multiple of 4 pixels wide and 2 pixels tall."},
      {"BIG.MVL", 160, 120, "", true, true, "Must appear before commands which cause movie loading."},
      {"BIG.MVL", 160, 120, "", false, false, "Can't play movie until display has been initialized."},
      {"BIG.MVL", 160, 120, "0", false, true, "Scale factor must be > 0."},
      {"BIG.MVL", 160, 120, "-2", false, true, "Scale factor must be > 0."},
      {"BIG.MVL", 160, 120, "", false, true, "Movie doesn't use an already on-screen full palette.", false},
      {"TRN.MVL", 160, 120, "", false, true, "Cannot use a transparent movie."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.x) + "," + std::to_string(c.y) + " " + c.more);
    if (std::string(c.file) == "ODD.MVL") {
      // a width of 322 in the header of a 324-wide movie
      std::string odd = testkit::LzH2EncodeFrames(Frames(2, 324, 240), 324, 240, 2, true);
      odd[8] = static_cast<char>(322 & 0xFF);
      odd[9] = static_cast<char>(322 >> 8);
      putFrames("ODD", odd, c.placed);
    } else if (std::string(c.file) == "TRN.MVL") {
      std::string transparent = testkit::LzH2EncodeFrames(Frames(2, 320, 240), 320, 240, 2, true);
      transparent[4] = static_cast<char>(transparent[4] | kLzH2Transparent);
      putFrames("TRN", transparent, c.placed);
    } else {
      putMovie("BIG", Frames(2, 320, 240), 320, 240, c.placed);
    }
    const char* native = *c.more ? "Movie_playOnScreenAndCapture" : "Movie_playOnScreen";
    std::string error;
    if (c.screen) {
      error = play(c.file, c.x, c.y, native, c.more, "", c.loadFirst);
    } else {
      testkit::Script s = words("");
      s.Cmd("Movie_newFromPath").Str(std::string("C:\\GAME\\") + c.file);
      s.Append(words("Test_Watch 160 120 Coordinate2D_FromPair Movie_playOnScreen"));
      error = runToError(s);
    }
    EXPECT_EQ(error, c.error) << Log();
    ASSERT_NE(W().movie, nullptr);
    // refused or played, a movie the play loaded is left stopped without its
    // bitmap; one the script loaded before stays as it was
    EXPECT_EQ(W().movie->loaded(), c.loadFirst);
    EXPECT_FALSE(W().movie->playing());
    EXPECT_EQ(W().movie->bitmap() != nullptr, c.loadFirst);
    TearDown();
    SetUp();
  }
}

// From a movie list and from an interleaved file alike (whose frame stream
// cannot go back further than a few hundred bytes, less than a frame here).
TEST_F(ScreenPlayTest, FramesAppearAsTheyFallDueAndModeTwoShowsFrameZeroFirst) {
  constexpr int kW = 64, kH = 32;
  const std::vector<Pixels> frames = Frames(6, kW, kH, true);
  const Pixels before(kW * kH, 0);
  struct Case {
    const char* file;
    const char* native;
    std::size_t firstFrame;  // the first frame shown
  } const cases[] = {
      {"M.MVL", "Movie_playOnScreenShowingFirst", 0},
      {"M.MVL", "Movie_playOnScreen", 1},
      {"M.MVI", "Movie_playOnScreenShowingFirst", 0},
      {"M.MVI", "Movie_playOnScreen", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.native);
    putMovie("M", frames, kW, kH);
    put("GAME/M.MVI", testkit::LzH3Movie(testkit::LzH2EncodeFrames(frames, kW, kH, 2, true), {}, 20000));
    // centred on (100, 100): rows 364 to 395 from the top
    W().area = ShortRect{68, 364, 131, 395};
    ASSERT_EQ(play(c.file, 100, 100, c.native, "", "Test_NotePending"), "") << Log();
    // What the window showed, each change once: the screen's colour, then
    // frame 0 in mode 2 only, then every later frame in order. (A poll can
    // come while a frame is being copied, so the frame index is not looked
    // at.)
    std::vector<Pixels> changes;
    for (const Seen& s : W().seen) {
      if (changes.empty() || changes.back() != s.shown) changes.push_back(s.shown);
      if (s.frame > 0) {
        EXPECT_TRUE(s.captured);
      }
    }
    std::vector<Pixels> expected = {before};
    for (std::size_t f = c.firstFrame; f < frames.size(); ++f) expected.push_back(OnScreen(frames[f], kBase));
    EXPECT_EQ(changes, expected) << Firsts(changes) << " / " << Firsts(expected);
    EXPECT_EQ(Shown(W().area), OnScreen(frames.back(), kBase));
    EXPECT_FALSE(window_.Captured());
    EXPECT_TRUE(W().pendingRepaint);
    EXPECT_FALSE(W().movie->loaded());
    TearDown();
    SetUp();
  }
}

// A frame that cannot be decoded ends the play as the script's error, and
// the movie is reset; frames before it were shown.
TEST_F(ScreenPlayTest, AFrameThatCannotBeDecodedIsTheScriptsError) {
  constexpr int kW = 64, kH = 32;
  const std::vector<Pixels> frames = Frames(6, kW, kH, true);
  const std::string whole = testkit::LzH2EncodeFrames(frames, kW, kH, 2, true);
  struct Case {
    const char* native;
    std::size_t cut;  // bytes of the frame file kept
    bool shown;       // a frame of the movie was shown
  } const cases[] = {
      {"Movie_playOnScreen", whole.size() / 2, true},
      {"Movie_playOnScreenShowingFirst", whole.size() / 2, true},
      {"Movie_playOnScreenShowingFirst", 200, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.native) + " " + std::to_string(c.cut));
    putFrames("M", whole, true);
    put("GAME/M.LZH", whole.substr(0, c.cut));
    W().area = ShortRect{68, 364, 131, 395};
    EXPECT_EQ(play("M.MVL", 100, 100, c.native), "Error reading from C:\\GAME\\M.MVL.");
    bool shown = false;
    for (const Seen& s : W().seen) shown = shown || s.shown[0] != 0;
    EXPECT_EQ(shown, c.shown);
    EXPECT_FALSE(W().movie->loaded());
    EXPECT_FALSE(W().movie->playing());
    EXPECT_FALSE(window_.Captured());
    TearDown();
    SetUp();
  }
}

TEST_F(ScreenPlayTest, ACaptureReducedByTheScaleHoldsTheMoviesIndexes) {
  const std::vector<Pixels> frames = Frames(2, 320, 240);
  putMovie("BIG", frames, 320, 240);
  W().area = ShortRect{0, 240, 319, 479};
  ASSERT_EQ(play("BIG.MVL", 160, 120, "Movie_playOnScreenAndCapture", "2", "Test_Keep"), "");
  auto* value = dynamic_cast<BitmapValue*>(LastKept());
  ASSERT_NE(value, nullptr);
  auto* captured = dynamic_cast<CapturedBitmap*>(value->bitmap());
  ASSERT_NE(captured, nullptr);
  EXPECT_EQ(captured->typeRecord(), Types_capturedBitmap());
  EXPECT_FALSE(captured->isTransparent());
  RefPtr<Pict> p;
  captured->picture(p);
  ASSERT_EQ(p->width(), 160);
  ASSERT_EQ(p->height(), 120);
  int wrong = 0;
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 160; ++x)
      wrong += p->row(y)[x] != frames[1][static_cast<std::size_t>(2 * y * 320 + 2 * x)];
  EXPECT_EQ(wrong, 0);
}

TEST_F(ScreenPlayTest, ABandedMovieCopiesOnlyItsChangedRectangles) {
  constexpr int kW = 16, kH = 8;
  std::vector<Pixels> frames = Frames(1, kW, kH);
  // frame k changes one block: column k - 1 of row pair k - 1
  for (int k = 1; k < 4; ++k) {
    Pixels f = frames.back();
    for (int i = 0; i < 8; ++i)
      f[static_cast<std::size_t>((2 * (k - 1) + i / 4) * kW + 4 * (k - 1) + i % 4)] = 100 + k;
    frames.push_back(f);
  }
  putFrames("B", testkit::LzH2EncodePositioned(frames, kW, kH), true);
  W().area = ShortRect{92, 376, 107, 383};
  W().clearLocksAt = 2;
  ASSERT_EQ(play("B.MVL", 100, 100, "Movie_playOnScreenShowingFirst"), "");
  EXPECT_EQ(Shown(W().area), OnScreen(frames.back(), kBase));
  // from frame 2 on only the changed block is copied
  ASSERT_FALSE(window_.Locks().empty());
  for (const plat::ScreenRect& r : window_.Locks()) {
    EXPECT_EQ(r.Width(), 4);
    EXPECT_EQ(r.bottom - r.top, 2);
  }
}

TEST_F(ScreenPlayTest, ActivationLossOrACloseEndsTheLoop) {
  constexpr int kW = 16, kH = 8;
  const std::vector<Pixels> frames = Frames(8, kW, kH);
  const plat::WinMessage key{plat::WM_KEYDOWN, 65, 0};
  const plat::WinMessage close{plat::WM_CLOSE, 0, 0};
  const plat::WinMessage inactive{plat::WM_ACTIVATE, plat::WA_INACTIVE, 0};
  struct Case {
    const char* name;
    std::vector<plat::WinMessage> post;
    std::vector<std::uint32_t> left;  // what waits in the queue afterwards
    bool active;
  } const cases[] = {
      {"deactivated", {key, inactive}, {plat::WM_KEYDOWN}, false},
      {"closed", {key, close, key}, {plat::WM_KEYDOWN, plat::WM_CLOSE, plat::WM_KEYDOWN}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    putMovie("M", frames, kW, kH);
    W().area = ShortRect{92, 376, 107, 383};
    W().postAt = 2;
    W().post = c.post;
    ASSERT_EQ(play("M.MVL", 100, 100, "Movie_playOnScreen"), "");
    std::int32_t last = 0;
    for (const Seen& s : W().seen) last = std::max(last, s.frame);
    EXPECT_LE(last, 3);
    EXPECT_FALSE(W().movie->loaded());
    EXPECT_FALSE(W().movie->playing());
    EXPECT_EQ(VgaWin_Active(), c.active);
    EXPECT_FALSE(window_.Captured());
    std::vector<std::uint32_t> left;
    plat::WinMessage m;
    while (window_.PeekMessage(&m)) left.push_back(m.message);
    EXPECT_EQ(left, c.left);
    TearDown();
    SetUp();
  }
}

// Input that comes while a movie plays on the screen waits for the scripts
// in its order, each key press with its text; the window's other messages
// are handled at once. (The loop once took every message out and posted the
// input again after the movie: the presses had lost their texts.)
TEST_F(ScreenPlayTest, InputDuringThePlayWaitsWithItsTextsInOrder) {
  constexpr int kW = 16, kH = 8;
  putMovie("M", Frames(5, kW, kH), kW, kH);
  W().area = ShortRect{92, 376, 107, 383};
  W().postAt = 2;
  W().post = {{plat::WM_KEYDOWN, 'A', 0},
              {plat::WM_ACTIVATE, plat::WA_ACTIVE, 0},
              {plat::WM_KEYUP, 'A', 0},
              {plat::WM_LBUTTONDOWN, 0, plat::MakePointParam(5, 6)},
              {plat::WM_KEYDOWN, 'B', 0}};
  W().keyTexts = {u"a", u"b"};
  ASSERT_EQ(play("M.MVL", 100, 100, "Movie_playOnScreen"), "");
  std::int32_t last = 0;
  for (const Seen& s : W().seen) last = std::max(last, s.frame);
  EXPECT_EQ(last, 4);  // played to its end
  struct Left {
    std::uint32_t message;
    std::uintptr_t w_param;
    std::u16string text;
  };
  std::vector<Left> left;
  plat::WinMessage m;
  while (window_.PeekMessage(&m)) {
    std::uint16_t chars[4] = {};
    const int n =
        m.message == plat::WM_KEYDOWN ? window_.ToAscii(static_cast<std::uint32_t>(m.w_param), chars, 4) : 0;
    left.push_back({m.message, m.w_param, std::u16string(chars, chars + std::max(n, 0))});
  }
  const std::vector<Left> expected = {{plat::WM_KEYDOWN, 'A', u"a"},
                                      {plat::WM_KEYUP, 'A', u""},
                                      {plat::WM_LBUTTONDOWN, 0, u""},
                                      {plat::WM_KEYDOWN, 'B', u"b"}};
  ASSERT_EQ(left.size(), expected.size());
  for (std::size_t i = 0; i < left.size(); ++i) {
    EXPECT_EQ(left[i].message, expected[i].message) << i;
    EXPECT_EQ(left[i].w_param, expected[i].w_param) << i;
    EXPECT_TRUE(left[i].text == expected[i].text) << i;
  }
}

}  // namespace
}  // namespace enginetest
