#include "engine/display/cursor.h"

#include <cstdint>
#include <ostream>
#include <vector>

#include <SDL.h>
#include <gtest/gtest.h>

#include "engine/display/canvas.h"
#include "engine/display/cursor_sprite.h"
#include "engine/display/display_pipeline.h"
#include "engine/display/mouse.h"
#include "engine/display/pipeline_hooks.h"
#include "engine/display/rectlist.h"
#include "engine/display/screen_device.h"
#include "engine/display/sprite.h"
#include "engine/display/vgawin.h"
#include "engine/foundation/callproc.h"
#include "engine/foundation/display.h"
#include "engine/foundation/tests/support.h"
#include "platform/sdl_window.h"
#include "platform/window.h"
#include "testkit/memory_bitmap.h"
#include "testkit/tempdir.h"

// Rectangles compared and printed by the checks.
static bool operator==(const PictRect& a, const PictRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
static void PrintTo(const PictRect& r, std::ostream* os) {
  *os << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}

namespace {

using enginetest::EngineTest;

// The 20 static colours: 0-9 stay, 10-19 go to 246-255.
std::vector<std::uint8_t> StaticMap() {
  std::vector<std::uint8_t> map(20);
  for (int i = 0; i < 20; ++i)
    map[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i < 10 ? i : 236 + i);
  return map;
}

// A w x h picture: a frame of black (0) and an inside of white (19) around
// a transparent (255) centre, so that every pixel kind is there.
RefPtr<Pict> ArrowPicture(int w, int h, bool transparent = true) {
  RefPtr<Pict> p(new Pict(w, h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool edge = x == 0 || y == 0 || x == w - 1 || y == h - 1;
      const bool centre = x > w / 4 && x < 3 * w / 4 && y > h / 4 && y < 3 * h / 4;
      p->row(y)[x] = edge ? 0 : centre ? 255 : 19;
    }
  p->transparent = transparent ? 1 : 0;
  return p;
}

class CursorTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    VgaWin_resetForTesting();
    Callproc_resetForTesting();
    window_.SetDesktop(1024, 768);
    window_.SetModes({{640, 480, 32}, {1024, 768, 32}});
    VgaWin_SetInstance(&window_);
    ASSERT_TRUE(Display_SetMode(kVgaWinWindowMode));
    ASSERT_NE(VgaWin_Device(), nullptr);
    drawFrame();
  }
  void TearDown() override {
    Sprite_resetForTesting();
    Display_cursorHooks() = DisplayCursorHooks{};
    DisplayPipeline_resetForTesting();
    Callproc_resetForTesting();
    VgaWin_resetForTesting();
    EngineTest::TearDown();
  }

  // The frame without a cursor: a pattern of distinct neighbours, copied
  // to the window.
  void drawFrame() {
    frame_.resize(640 * 480);
    for (int y = 0; y < 480; ++y)
      for (int x = 0; x < 640; ++x) frame_[static_cast<std::size_t>(y * 640 + x)] = frameAt(x, y);
    DibInfo info;
    info.width = 640;
    info.height = -480;
    for (int i = 0; i < 256; ++i) info.colors[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(i);
    const plat::ScreenPoint o = VgaWin_DisplayOrigin();
    VgaWin_Device()->setDIBits(o.x, o.y, 640, 480, 0, 0, 0, 480, frame_.data(), 640, info);
  }
  static std::uint8_t frameAt(int x, int y) { return static_cast<std::uint8_t>(20 + (x * 7 + y * 3) % 200); }
  // The index the window shows at a display point.
  static std::uint8_t shown(int x, int y) {
    const plat::ScreenPoint o = VgaWin_DisplayOrigin();
    return VgaWin_Device()->indexAt(x + o.x, y + o.y);
  }
  // Checks the whole display: the frame everywhere, except the cursor
  // drawn at `at` (hotspot subtracted) when `cursor` is given.
  static void expectWindow(const Pict* cursor, PictPoint at, const std::vector<std::uint8_t>& map) {
    int wrong = 0;
    for (int y = 0; y < 480; ++y)
      for (int x = 0; x < 640; ++x) {
        std::uint8_t want = frameAt(x, y);
        if (cursor) {
          const int cx = x - (at.x - cursor->hotspotX), cy = y - (at.y - cursor->hotspotY);
          if (cx >= 0 && cy >= 0 && cx < cursor->width() && cy < cursor->height()) {
            const std::uint8_t p = const_cast<Pict*>(cursor)->row(cy)[cx];
            if (!(p == 255 && cursor->transparent)) want = p < map.size() ? map[p] : p;
          }
        }
        if (shown(x, y) != want && ++wrong < 5)
          ADD_FAILURE() << "at (" << x << ", " << y << "): " << int{shown(x, y)} << " instead of "
                        << int{want};
      }
    EXPECT_EQ(wrong, 0);
  }
  // The pixels the window presented since the last call.
  long lockedArea() {
    long area = 0;
    for (const plat::ScreenRect& r : window_.Locks()) area += long{r.Width()} * r.Height();
    window_.ClearLocks();
    return area;
  }

  plat::HeadlessWindow window_;
  std::vector<std::uint8_t> frame_;
};

// ---- window cursors -------------------------------------------------------------

TEST_F(CursorTest, BlackAndWhitePictureBecomesAWindowCursorWithItsPlanes) {
  RefPtr<Pict> p = ArrowPicture(32, 32);
  p->hotspotX = 3;
  p->hotspotY = 5;
  const std::vector<std::uint8_t> map = StaticMap();
  SoftwareCursor& c = SoftwareCursor::instance();
  c.setImage(p.get(), map.data(), 20, false);
  ASSERT_TRUE(c.image().isWindowCursor());
  EXPECT_TRUE(Cursor_windowCursorInUse());
  const auto* planes = window_.PlaneCursorOf(c.image().windowCursor());
  ASSERT_NE(planes, nullptr);
  EXPECT_EQ(planes->width, 32);
  EXPECT_EQ(planes->hot_x, 3);
  EXPECT_EQ(planes->hot_y, 5);
  auto bit = [](const std::vector<std::uint8_t>& plane, int x, int y) {
    return (plane[static_cast<std::size_t>(y * 4 + x / 8)] >> (7 - x % 8)) & 1;
  };
  struct Case {
    int x, y, andBit, xorBit;
  } cases[] = {{0, 0, 0, 0}, {31, 17, 0, 0}, {2, 2, 0, 1}, {16, 16, 1, 0}};  // black, black, white, clear
  for (const Case& k : cases) {
    EXPECT_EQ(bit(planes->and_plane, k.x, k.y), k.andBit) << k.x << "," << k.y;
    EXPECT_EQ(bit(planes->xor_plane, k.x, k.y), k.xorBit) << k.x << "," << k.y;
  }
  // shown: it is the window's program cursor; the window's pixels stay
  EXPECT_EQ(window_.ProgramCursor(), 0);
  c.showAt({100, 100});
  EXPECT_EQ(window_.ProgramCursor(), c.image().windowCursor());
  EXPECT_TRUE(c.shown());
  expectWindow(nullptr, {}, map);
  // suppressed: the program cursor is cleared; no picture: the cursor goes
  c.suppress();
  EXPECT_EQ(window_.ProgramCursor(), 0);
  c.setImage(nullptr, nullptr, 0, false);
  EXPECT_FALSE(Cursor_windowCursorInUse());
  EXPECT_EQ(window_.PlaneCursorCount(), 0);
}

TEST_F(CursorTest, PicturesThatCannotBeWindowCursorsAreDrawnInSoftware) {
  struct Case {
    const char* what;
    int w, h, mapLength;
    std::uint8_t firstEntry;
    int greyPixel;     // a pixel set to 7 (grey), or -1
    int outsidePixel;  // a pixel set to 40 (past the map), or -1
  } cases[] = {
      {"one grey pixel", 32, 32, 20, 0, 7, -1},
      {"a map of 19 entries", 32, 32, 19, 0, -1, -1},
      {"a first entry that is no static colour", 32, 32, 20, 100, -1, -1},
      {"wider than a window cursor", 33, 32, 20, 0, -1, -1},
      {"taller than a window cursor", 8, 40, 20, 0, -1, -1},
      {"a pixel past the map", 32, 32, 20, 0, -1, 40},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    RefPtr<Pict> p = ArrowPicture(k.w, k.h);
    if (k.greyPixel >= 0) p->row(2)[2] = 7;
    if (k.outsidePixel >= 0) p->row(2)[2] = 40;
    std::vector<std::uint8_t> map = StaticMap();
    map.resize(static_cast<std::size_t>(k.mapLength));
    map[0] = k.firstEntry;
    SoftwareCursor& c = SoftwareCursor::instance();
    c.setImage(p.get(), map.data(), k.mapLength, true);
    EXPECT_FALSE(c.image().isWindowCursor());
    EXPECT_FALSE(Cursor_windowCursorInUse());
    EXPECT_EQ(window_.PlaneCursorCount(), 0);
    EXPECT_EQ(window_.ProgramCursor(), 0);
    c.showAt({200, 150});
    EXPECT_TRUE(c.shown());
    expectWindow(p.get(), {200, 150}, map);
    c.hide();
    expectWindow(nullptr, {}, map);
    c.resetForTesting();
  }
}

TEST_F(CursorTest, OnlyOnePictureAtATimeIsAWindowCursor) {
  RefPtr<Pict> p = ArrowPicture(32, 32);
  const std::vector<std::uint8_t> map = StaticMap();
  CursorImage first, second;
  EXPECT_TRUE(first.setImage(p.get(), map.data(), 20, false));
  EXPECT_FALSE(second.setImage(p.get(), map.data(), 20, false));
  // the holder may change its own picture
  EXPECT_TRUE(first.setImage(p.get(), map.data(), 20, false));
  EXPECT_EQ(window_.PlaneCursorCount(), 1);
  first.setImage(nullptr, nullptr, 0, false);
  EXPECT_TRUE(second.setImage(p.get(), map.data(), 20, false));
  second.setImage(nullptr, nullptr, 0, false);
}

// The window cursor's planes as SDL reads them: black, white, clear and
// inverted pixels keep their meaning.
TEST(CursorPlanes, KeepTheirMeaningOnSdl) {
  struct Case {
    int andBit, xorBit, data, mask;  // SDL: data 1 mask 1 black, 0 1 white, 0 0 clear, 1 0 inverted
  } cases[] = {{0, 0, 1, 1}, {0, 1, 0, 1}, {1, 0, 0, 0}, {1, 1, 1, 0}};
  for (const Case& k : cases) {
    // the pixel in the middle of a byte, its neighbours of another kind
    const std::uint8_t andPlane = static_cast<std::uint8_t>(k.andBit ? 0x10 : 0xEF);
    const std::uint8_t xorPlane = static_cast<std::uint8_t>(k.xorBit ? 0x10 : 0xEF);
    std::uint8_t data = 0, mask = 0;
    plat::PlanesToSdlCursor(&andPlane, &xorPlane, 1, &data, &mask);
    EXPECT_EQ((data >> 4) & 1, k.data) << k.andBit << k.xorBit;
    EXPECT_EQ((mask >> 4) & 1, k.mask) << k.andBit << k.xorBit;
  }
}

// The same picture on SDL: a real cursor that becomes the window's cursor
// when the program cursor is chosen. SDL's dummy driver makes no cursors:
// there the picture is drawn in software and nothing is left behind. (The
// X11 driver runs where a display is open, e.g. under xvfb-run.)
TEST_F(EngineTest, WindowCursorIsAnSdlCursorWhereTheDriverMakesCursors) {
  for (const char* driver : {"dummy", "x11"}) {
    SCOPED_TRACE(driver);
    testkit::ScopedEnv env("SDL_VIDEODRIVER", driver);
    auto sdl = plat::SdlWindow::Create("cursor");
    if (!sdl) continue;
    std::uint8_t probe[128] = {};
    SDL_Cursor* made = SDL_CreateCursor(probe, probe, 32, 32, 0, 0);
    const bool cursors = made != nullptr;
    if (made) SDL_FreeCursor(made);
    VgaWin_resetForTesting();
    VgaWin_SetInstance(sdl.get());
    VgaWin_CreateWindow();
    ASSERT_EQ(VgaWin_Window(), sdl.get());
    RefPtr<Pict> p = ArrowPicture(32, 32);
    const std::vector<std::uint8_t> map = StaticMap();
    {
      CursorImage image;
      EXPECT_EQ(image.setImage(p.get(), map.data(), 20, true), cursors);
      EXPECT_EQ(Cursor_windowCursorInUse(), cursors);
      sdl->SetCursorShape(plat::Window::CursorShape::kProgram);
      if (cursors) {
        EXPECT_EQ(SDL_GetCursor(), reinterpret_cast<SDL_Cursor*>(image.windowCursor()));
      } else {
        EXPECT_FALSE(image.isWindowCursor());
        EXPECT_EQ(image.width(), 32);  // the software form is there
      }
      // grey: software, and the program cursor falls back to the arrow
      p->row(2)[2] = 7;
      EXPECT_FALSE(image.setImage(p.get(), map.data(), 20, true));
      EXPECT_FALSE(Cursor_windowCursorInUse());
      if (cursors) {
        EXPECT_NE(SDL_GetCursor(), nullptr);
      }
      image.setImage(nullptr, nullptr, 0, false);
    }
    VgaWin_resetForTesting();
  }
}

// ---- the software cursor ----------------------------------------------------------

// Moving by a few pixels presents the new rectangle and the uncovered strips
// of the old one, and nothing else; the window then shows the frame with one
// cursor, whether the picture has a transparent colour or not.
TEST_F(CursorTest, SmallMoveRestoresOnlyTheUncoveredStrip) {
  for (bool transparent : {true, false}) {
    SCOPED_TRACE(transparent ? "transparent" : "opaque");
    RefPtr<Pict> p = ArrowPicture(32, 32, transparent);
    p->row(2)[2] = 7;  // stays in software
    p->hotspotX = 4;
    p->hotspotY = 2;
    const std::vector<std::uint8_t> map = StaticMap();
    SoftwareCursor& c = SoftwareCursor::instance();
    c.setImage(p.get(), map.data(), 20, true);
    c.showAt({100, 100});
    expectWindow(p.get(), {100, 100}, map);
    lockedArea();
    ASSERT_EQ(c.moveTo({103, 102}), 0);
    expectWindow(p.get(), {103, 102}, map);
    // the new 32 x 32 and the old one's uncovered L: 2 rows of 32, 3 columns of 30
    EXPECT_EQ(lockedArea(), 32 * 32 + 2 * 32 + 3 * 30);
    EXPECT_EQ(c.bounds(), (PictRect{99, 100, 130, 131}));
    // far away: the old place comes back whole
    ASSERT_EQ(c.moveTo({400, 300}), 0);
    expectWindow(p.get(), {400, 300}, map);
    c.hide();
    expectWindow(nullptr, {}, map);
    EXPECT_EQ(c.bounds(), (PictRect{1, 1, 0, 0}));
    c.resetForTesting();
  }
}

// A pointer moved through the mouse layer carries the software cursor to
// the same display pixel, and so does placing the pointer at an engine
// point (y counted upward).
TEST_F(CursorTest, TheSoftwareCursorFollowsThePointer) {
  Mouse_resetForTesting();
  Cursor_registerHooks();
  Mouse_StartUp();
  RefPtr<Pict> p = ArrowPicture(32, 32);
  p->row(2)[2] = 7;
  const std::vector<std::uint8_t> map = StaticMap();
  SoftwareCursor& c = SoftwareCursor::instance();
  c.setImage(p.get(), map.data(), 20, true);
  c.showAt({0, 0});
  const plat::ScreenPoint o = VgaWin_DisplayOrigin();
  mouseMessageHook(plat::WM_MOUSEMOVE, 0, plat::MakePointParam(o.x + 200, o.y + 150));
  EXPECT_EQ(c.position().x, 200);
  EXPECT_EQ(c.position().y, 150);
  expectWindow(p.get(), {200, 150}, map);
  Mouse_SetEnginePosition(ShortPoint{50, 429});
  EXPECT_EQ(c.position().x, 50);
  EXPECT_EQ(c.position().y, 50);
  expectWindow(p.get(), {50, 50}, map);
  c.hide();
  Mouse_resetForTesting();
}

// Rectangles are cut to the display; wholly outside, the cursor goes.
TEST_F(CursorTest, CursorRectanglesAreCutToTheDisplay) {
  RefPtr<Pict> p = ArrowPicture(32, 32);
  p->row(2)[2] = 7;
  p->hotspotX = 16;
  p->hotspotY = 16;
  const std::vector<std::uint8_t> map = StaticMap();
  SoftwareCursor& c = SoftwareCursor::instance();
  c.setImage(p.get(), map.data(), 20, true);
  struct Case {
    PictPoint at;
    bool shown;
    PictRect bounds;
  } cases[] = {
      {{630, 470}, true, {614, 454, 639, 479}},
      {{2, 3}, true, {0, 0, 17, 18}},
      {{-15, 200}, true, {0, 184, 0, 215}},
      {{700, 10}, false, {1, 1, 0, 0}},
      {{100, -17}, false, {1, 1, 0, 0}},
      {{kCursorNoPosition - 1, 5}, false, {1, 1, 0, 0}},
      {{-kCursorNoPosition, -kCursorNoPosition}, false, {1, 1, 0, 0}},
      {{320, 240}, true, {304, 224, 335, 255}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.at.x << ", " << k.at.y);
    EXPECT_EQ(c.moveTo(k.at), 0);
    EXPECT_EQ(c.shown(), k.shown);
    EXPECT_EQ(c.bounds(), k.bounds);
    if (k.shown)
      expectWindow(p.get(), k.at, map);
    else
      expectWindow(nullptr, {}, map);
  }
}

// Between redrawIn and restoreInto the cursor is busy: a move answers 19
// and changes nothing. The frame picture gets the cursor and its own pixels
// back.
TEST_F(CursorTest, RedrawIntoTheFrameKeepsTheCursorBusyUntilRestored) {
  RefPtr<Pict> p = ArrowPicture(32, 32);
  p->row(2)[2] = 7;
  const std::vector<std::uint8_t> map = StaticMap();
  SoftwareCursor& c = SoftwareCursor::instance();
  c.setImage(p.get(), map.data(), 20, true);
  c.showAt({50, 60});
  Pict frame(640, 480);
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) frame.row(y)[x] = frameAt(x, y);

  PictRect away{300, 300, 310, 310};
  EXPECT_FALSE(c.redrawIn(&away, frame));
  EXPECT_EQ(away, (PictRect{300, 300, 310, 310}));

  PictRect r{40, 40, 59, 69};
  ASSERT_TRUE(c.redrawIn(&r, frame));
  EXPECT_EQ(r, (PictRect{40, 40, 81, 91}));
  EXPECT_TRUE(c.busy());
  EXPECT_EQ(frame.row(60)[50], 0);                // the black edge
  EXPECT_EQ(frame.row(62)[52], 7);                // the grey pixel
  EXPECT_EQ(frame.row(76)[66], frameAt(66, 76));  // the transparent centre
  EXPECT_EQ(c.moveTo({200, 200}), kCursorBusy);
  EXPECT_EQ(c.bounds(), (PictRect{50, 60, 81, 91}));
  expectWindow(p.get(), {50, 60}, map);

  c.restoreInto(frame);
  EXPECT_FALSE(c.busy());
  for (int y = 40; y < 100; ++y)
    for (int x = 40; x < 100; ++x) ASSERT_EQ(frame.row(y)[x], frameAt(x, y)) << x << "," << y;
  EXPECT_EQ(c.moveTo({200, 200}), 0);
  expectWindow(p.get(), {200, 200}, map);
}

// A new picture of another size while the cursor is shown: the pixels saved
// under the old one are kept, so hiding brings the frame back whole.
TEST_F(CursorTest, NewPictureWhileShownKeepsWhatWasSaved) {
  const std::vector<std::uint8_t> map = StaticMap();
  RefPtr<Pict> small = ArrowPicture(16, 16, false);
  small->row(2)[2] = 7;
  RefPtr<Pict> big = ArrowPicture(48, 40);
  big->row(2)[2] = 7;
  SoftwareCursor& c = SoftwareCursor::instance();
  c.setImage(small.get(), map.data(), 20, true);
  c.showAt({300, 200});
  c.setImage(big.get(), map.data(), 20, true);
  expectWindow(big.get(), {300, 200}, map);
  c.moveTo({305, 203});
  expectWindow(big.get(), {305, 203}, map);
  c.setImage(small.get(), map.data(), 20, true);
  expectWindow(small.get(), {305, 203}, map);
  // a window cursor takes over: the software one's pixels go back
  RefPtr<Pict> bw = ArrowPicture(32, 32);
  c.setImage(bw.get(), map.data(), 20, true);
  expectWindow(nullptr, {}, map);
  EXPECT_EQ(window_.ProgramCursor(), c.image().windowCursor());
  // and back to software
  c.setImage(big.get(), map.data(), 20, true);
  EXPECT_EQ(window_.ProgramCursor(), 0);
  expectWindow(big.get(), {305, 203}, map);
  c.forget();  // the window is redrawn: nothing is restored
  EXPECT_FALSE(c.shown());
  EXPECT_TRUE(c.hidden());
  EXPECT_EQ(shown(305, 203), 0);
  drawFrame();
  c.unsuppress();
  expectWindow(big.get(), {305, 203}, map);
  c.hide();
  expectWindow(nullptr, {}, map);
}

// The screen was remapped: the pixels saved under the cursor follow, so
// that taking the cursor away shows the remapped screen.
TEST_F(CursorTest, SavedPixelsFollowARemapOfTheScreen) {
  RefPtr<Pict> p = ArrowPicture(32, 32);
  p->row(2)[2] = 7;
  const std::vector<std::uint8_t> map = StaticMap();
  SoftwareCursor& c = SoftwareCursor::instance();
  c.setImage(p.get(), map.data(), 20, true);
  c.showAt({200, 200});
  std::uint8_t table[256];
  for (int i = 0; i < 256; ++i) table[i] = static_cast<std::uint8_t>(255 - i);
  Sprite_RemapSaved(table);
  c.hide();
  EXPECT_EQ(shown(216, 216), 255 - frameAt(216, 216));  // under the transparent middle too
  EXPECT_EQ(shown(231, 231), 255 - frameAt(231, 231));
  EXPECT_EQ(shown(232, 232), frameAt(232, 232));
  EXPECT_EQ(shown(199, 200), frameAt(199, 200));
}

// ---- the cursor sprite in the display pass -------------------------------------------

// A frame that repaints part of the cursor's place gets the whole cursor
// drawn over it before the copy, and its own pixels back after it; the
// cursor then keeps the new frame's pixels as its background.
TEST_F(CursorTest, FramePassDrawsTheCursorOverWhatItRepaints) {
  Cursor_registerHooks();
  Pict* screen = Display_screenCanvas()->picture();
  ASSERT_NE(screen, nullptr);
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) screen->row(y)[x] = frameAt(x, y);
  RectList all(ShortRect{0, 0, 639, 479});
  Display_Flush(all, 0);  // no sprite yet: the frame as it is
  expectWindow(nullptr, {}, {});

  RefPtr<Pict> p = ArrowPicture(32, 32);
  p->row(2)[2] = 7;
  std::vector<std::uint8_t> map = StaticMap();
  map.resize(256);  // the sprite's table has every entry; 20 are in use
  Sprite_SetFrameSprite(p.get(), map.data(), 20);
  RectList none;
  Display_Flush(none, 0);
  EXPECT_EQ(Sprite_CursorMode(), kSpriteFollowsMouse);
  Sprite_MoveCursor({100, 100});
  expectWindow(p.get(), {100, 100}, map);

  // the frame changes under the cursor's top-left corner only
  for (int y = 90; y <= 110; ++y)
    for (int x = 90; x <= 110; ++x) screen->row(y)[x] = 3;
  RectList dirty(ShortRect{90, 90, 110, 110});
  Display_Flush(dirty, 0);
  EXPECT_FALSE(Sprite_CursorDrawnIntoFrame());
  EXPECT_EQ(screen->row(100)[100], 3);  // the frame got its pixels back
  EXPECT_EQ(shown(100, 100), 0);        // the cursor's black edge
  EXPECT_EQ(shown(95, 95), 3);
  EXPECT_EQ(shown(131, 131), 0);  // the far corner of the cursor
  EXPECT_EQ(shown(102, 102), 7);
  // moved away, the new frame shows where the cursor was
  Sprite_MoveCursor({300, 300});
  EXPECT_EQ(shown(100, 100), 3);
  EXPECT_EQ(shown(110, 110), 3);
  EXPECT_EQ(shown(111, 111), frameAt(111, 111));
  EXPECT_EQ(shown(302, 302), 7);

  // the sprite goes: so does the cursor; the display goes: nothing is kept
  Sprite_SetFrameSprite(nullptr, nullptr, 0);
  Display_Flush(none, 0);
  EXPECT_EQ(Sprite_CursorMode(), kSpriteNoCursor);
  EXPECT_EQ(shown(302, 302), frameAt(302, 302));
  // and the pointer moving on does not bring its picture back
  Sprite_MoveCursor({400, 400});
  EXPECT_EQ(shown(402, 402), frameAt(402, 402));
  EXPECT_EQ(shown(302, 302), frameAt(302, 302));
  // a sprite again: the cursor shows where the pointer is
  Sprite_SetFrameSprite(p.get(), map.data(), 20);
  Display_Flush(none, 0);
  EXPECT_EQ(shown(402, 402), 7);
  EXPECT_EQ(shown(302, 302), frameAt(302, 302));
  Sprite_DrawCursor(nullptr, nullptr, 0);
  Sprite_RestoreUnderCursor(nullptr);
  EXPECT_FALSE(SoftwareCursor::instance().shown());
  EXPECT_FALSE(SoftwareCursor::instance().busy());
}

// The cursor goes into a frame only when the frame's dirty rectangles touch
// the cursor's place; then its whole rectangle joins them, and the frame
// gets its own pixels back after the copy.
TEST_F(CursorTest, TheCursorIsDrawnIntoAFrameOnlyWhereItsDirtyRectanglesTouchIt) {
  Cursor_registerHooks();
  Pict* screen = Display_screenCanvas()->picture();
  ASSERT_NE(screen, nullptr);
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) screen->row(y)[x] = frameAt(x, y);
  RefPtr<Pict> p = ArrowPicture(32, 32);
  p->row(2)[2] = 7;
  Sprite_SetFrameSprite(p.get(), nullptr, 256);
  RectList none;
  Display_Flush(none, 0);
  ASSERT_EQ(Sprite_CursorMode(), kSpriteFollowsMouse);
  Sprite_MoveCursor({100, 100});
  const ShortRect cursor{100, 100, 131, 131};

  struct Case {
    const char* what;
    std::vector<ShortRect> dirty;
    bool drawn;
  } const cases[] = {
      {"nothing repainted", {}, false},
      {"far away", {{300, 300, 400, 400}}, false},
      {"one pixel right of it", {{132, 100, 200, 131}}, false},
      {"one pixel below it", {{100, 132, 131, 200}}, false},
      {"up to its top-left corner, not on it", {{0, 0, 99, 99}}, false},
      {"its top-left pixel", {{0, 0, 100, 100}}, true},
      {"its far corner pixel", {{131, 131, 200, 200}}, true},
      {"a one-row strip across it", {{0, 110, 639, 110}}, true},
      {"inside it", {{110, 110, 112, 112}}, true},
      {"one of two rectangles", {{300, 300, 400, 400}, {90, 120, 100, 140}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RectList dirty;
    for (const ShortRect& r : c.dirty) dirty.add(r);
    Sprite_DrawCursor(screen, &dirty, 0);
    EXPECT_EQ(Sprite_CursorDrawnIntoFrame(), c.drawn);
    EXPECT_EQ(screen->row(102)[102], c.drawn ? 7 : frameAt(102, 102));
    EXPECT_EQ(screen->row(100)[100], c.drawn ? 0 : frameAt(100, 100));
    if (c.drawn)
      EXPECT_EQ(dirty.coveredBounds(cursor), cursor);
    else
      EXPECT_EQ(dirty.count(), static_cast<std::int32_t>(c.dirty.size()));
    Sprite_RestoreUnderCursor(screen);
    EXPECT_FALSE(Sprite_CursorDrawnIntoFrame());
    EXPECT_EQ(screen->row(102)[102], frameAt(102, 102));
    EXPECT_EQ(screen->row(131)[131], frameAt(131, 131));
  }
}

TEST_F(CursorTest, TheNewestSpriteFrobBecomesTheCursorThroughItsMapping) {
  Cursor_registerHooks();
  Pict* screen = Display_screenCanvas()->picture();
  ASSERT_NE(screen, nullptr);
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) screen->row(y)[x] = frameAt(x, y);
  RefPtr<Frap> frap = new PaletteFrap(20);
  frap->mode = Frap::kFull;
  frap->position = 100;
  RefPtr<testkit::MemoryBitmap> older = new testkit::MemoryBitmap(8, 8, frap.get());
  RefPtr<testkit::MemoryBitmap> newest = new testkit::MemoryBitmap(32, 32, frap.get());
  RefPtr<Pict> arrow = ArrowPicture(32, 32);
  newest->pict().takeOver(*arrow);
  SpriteFrob* a = Sprite_MakeFrob(nullptr, older.get());
  SpriteFrob* b = Sprite_MakeFrob(nullptr, newest.get());
  RectList none;
  Display_Flush(none, 0);
  EXPECT_EQ(Sprite_CursorMode(), kSpriteFollowsMouse);
  Sprite_MoveCursor({100, 100});
  // the frap's colours sit at 100: colour i shows as 100 + i
  std::vector<std::uint8_t> map(256);
  for (int i = 0; i < 256; ++i) map[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(100 + i);
  expectWindow(&newest->pict(), {100, 100}, map);
  // the frobs go: so does the cursor
  Frob_Delete(b);
  Frob_Delete(a);
  Display_Flush(none, 0);
  EXPECT_EQ(Sprite_CursorMode(), kSpriteNoCursor);
}

}  // namespace
