// The display over the headless window: mode choice, set-up failures and
// their messages, the work buffer, presenting rectangles (clipped), lost
// surfaces, brightness, the palette and mode changes.
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "mainprog/display_surface.h"
#include "platform/lowmem.h"
#include "platform/msgbox.h"
#include "platform/sdl_window.h"
#include "testkit/tempdir.h"

namespace {

using plat::DisplayMode;

// Fixture that gives each test its own headless window and message box recorder. The tests create
// their CDisplaySurface locally, so it is destroyed while win_ still exists, and its clean-up can
// still reach the window.
class DisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::SetMessageBoxes(&boxes_);
    // The brightness level is global and outlives a display. It is set to full before and after
    // each test, because a level left over from another test would scale the colours that the
    // pixel checks compare exactly.
    SetBrightnessLevel(255);
    // The list is out of order and holds a mode of another size and one of 8 bits, so the checks
    // on Modes() show both the filtering and the sorting.
    win_.SetModes({{800, 600, 32}, {640, 480, 16}, {640, 480, 32}, {640, 480, 8}});
  }
  void TearDown() override {
    // The global pointer refers to a member of this fixture, so it has to be withdrawn before the
    // fixture goes away.
    plat::SetMessageBoxes(nullptr);
    SetBrightnessLevel(255);
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> t;
    for (const auto& b : boxes_.Boxes()) t.push_back(b.text);
    return t;
  }
  // Fills the work buffer with a pattern that differs at every pixel.
  void Paint(CDisplaySurface& d) {
    // Rows are taken to follow each other without padding, Width() pixels apart. The value holds x
    // from bit 12 up and y below it, which cannot overlap while y is under 4096: pixel (10, 20)
    // becomes 0xFF00A014. The set top byte keeps even pixel (0, 0) from being zero at 32 bits,
    // which Painted() relies on.
    std::uint32_t* p = d.LockWorkBuffer();
    for (int y = 0; y < d.Height(); ++y)
      for (int x = 0; x < d.Width(); ++x)
        p[y * d.Width() + x] =
            0xFF000000u | static_cast<std::uint32_t>(x) << 12 | static_cast<std::uint32_t>(y);
  }
  // Reads one pixel in the surface's own format. The pitch counts bytes, so the row offset is not
  // multiplied by the pixel size. Copying just the pixel's bytes into a zeroed word avoids
  // unaligned access and leaves the unused high bytes zero on a little-endian machine.
  std::uint32_t SurfacePixel(int x, int y) const {
    const auto& l = win_.Layout();
    std::uint32_t v = 0;
    std::memcpy(&v, win_.Pixels().data() + y * l.pitch + x * (l.bits_per_pixel / 8), l.bits_per_pixel / 8);
    return l.bits_per_pixel == 16 ? v & 0xFFFF : v;
  }
  // Number of surface pixels that are not zero.
  int Painted() const {
    // Counts over the surface's layout and not over the work buffer, so pixels drawn outside the
    // intended rectangle are counted as well.
    int n = 0;
    const auto& l = win_.Layout();
    for (int y = 0; y < l.height; ++y)
      for (int x = 0; x < l.width; ++x) n += SurfacePixel(x, y) != 0;
    return n;
  }

  plat::HeadlessMessageBoxes boxes_;
  plat::HeadlessWindow win_;
};

TEST_F(DisplayTest, ChoosesTheMode) {
  // The chosen depth follows from the two usable 640 x 480 modes, 32 and 16 bits. Asking for 24 in
  // full screen finds no such mode and ends at 16; the 8-bit mode is shallower still but is not
  // accepted.
  struct Case {
    bool windowed;
    int depth;
    int chosen;
  };
  // Depth 0 is the deepest; a missing depth in full screen falls back to the
  // shallowest listed mode the display accepts.
  for (Case c : {Case{false, 0, 32}, Case{false, 24, 16}, Case{false, 16, 16}, Case{false, 32, 32},
                 Case{true, 0, 32}, Case{true, 16, 16}}) {
    // A new display for each case: the previous one is destroyed at the end of its pass, so every
    // set-up starts from a released window.
    CDisplaySurface d;
    ASSERT_TRUE(d.SetMode(&win_, c.windowed, 640, 480, c.depth)) << c.depth;
    EXPECT_EQ(d.Depth(), c.chosen) << c.depth;
    EXPECT_EQ(win_.Layout().bits_per_pixel, c.chosen);
    EXPECT_EQ(d.Converter(), c.chosen == 32 ? ConverterKind::kRgb32 : ConverterKind::kRgb565);
    ASSERT_EQ(d.Modes().size(), 2u);  // the 640 x 480 modes of 9 bits or more, deepest first
    EXPECT_EQ(d.Modes()[0], (DisplayMode{640, 480, 32}));
    EXPECT_EQ(d.Modes()[1], (DisplayMode{640, 480, 16}));
    // Exclusive access is expected in the windowed cases too, not just in full screen.
    EXPECT_TRUE(win_.Exclusive());
  }
  EXPECT_TRUE(boxes_.Boxes().empty());
}

TEST_F(DisplayTest, FullScreenFallbackSkipsRefusedModes) {
  // A depth that is not listed tries the listed modes from the shallowest.
  win_.SetModes({{640, 480, 32}, {640, 480, 16}});
  // The fallback for 24 bits tries 16 first, is refused and goes on to 32. The refusal stays in
  // force for the second half, whose list has no 16-bit mode.
  win_.RefuseMode({640, 480, 16});
  CDisplaySurface d;
  ASSERT_TRUE(d.SetMode(&win_, false, 640, 480, 24));
  EXPECT_EQ(d.Depth(), 32);
  // A depth below 16 takes the shallowest listed mode.
  win_.SetModes({{640, 480, 32}, {640, 480, 24}});
  CDisplaySurface e;
  ASSERT_TRUE(e.SetMode(&win_, false, 640, 480, 15));
  EXPECT_EQ(e.Depth(), 24);
  EXPECT_EQ(e.Converter(), ConverterKind::kRgb24);
}

TEST_F(DisplayTest, NoModeOfSixteenBitsShowsMessage11) {
  for (int depth : {0, 32}) {
    // Neither entry will do: the one of the right size has 8 bits, and the 32-bit one has another
    // size. An automatic depth and an explicit one must both end in the same message.
    win_.SetModes({{640, 480, 8}, {800, 600, 32}});
    boxes_.Clear();
    CDisplaySurface d;
    EXPECT_FALSE(d.SetMode(&win_, false, 640, 480, depth));
    EXPECT_EQ(Texts(),
              std::vector<std::string>{"Your video driver does not support HiColor and True Color modes ?!"});
    EXPECT_FALSE(d.DisplayOpen());
    EXPECT_FALSE(win_.DisplayOpen());
    EXPECT_FALSE(d.Present());  // no display
  }
}

TEST_F(DisplayTest, SetUpFailures) {
  {
    // The failure switches stay on until they are turned off, so each block resets its own before
    // the next one runs.
    win_.FailOpen(true);
    CDisplaySurface d;
    EXPECT_FALSE(d.SetMode(&win_, false, 640, 480, 0));
    EXPECT_EQ(Texts(), std::vector<std::string>{"Can't create DirectDraw object"});
    EXPECT_FALSE(d.Present());
    win_.FailOpen(false);
  }
  // Refusing the mode or the surface fails without a message, released.
  boxes_.Clear();
  {
    // The 32-bit mode is listed and then refused. The set-up fails here instead of falling back to
    // 16 bits, since the fallback is for depths that are not listed. The refusal is not lifted,
    // which is why the blocks below ask for 16.
    win_.RefuseMode({640, 480, 32});
    CDisplaySurface d;
    EXPECT_FALSE(d.SetMode(&win_, false, 640, 480, 32));
    EXPECT_FALSE(win_.DisplayOpen());
  }
  {
    win_.FailCreateSurface(true);
    CDisplaySurface d;
    EXPECT_FALSE(d.SetMode(&win_, false, 640, 480, 16));
    EXPECT_FALSE(win_.DisplayOpen());
    win_.FailCreateSurface(false);
  }
  EXPECT_TRUE(boxes_.Boxes().empty());
  // A failed palette keeps the surfaces; the next set-up releases them.
  {
    // The palette comes after the surfaces in the set-up, so its failure leaves them in place. The
    // second SetMode runs on the same object to show that it can start from this half-built state.
    win_.FailCreatePalette(true);
    CDisplaySurface d;
    EXPECT_FALSE(d.SetMode(&win_, false, 640, 480, 16));
    EXPECT_TRUE(win_.HasSurface());
    win_.FailCreatePalette(false);
    EXPECT_TRUE(d.SetMode(&win_, false, 640, 480, 16));
    EXPECT_TRUE(win_.HasPalette());
  }
}

TEST_F(DisplayTest, ExclusiveAccessRefusalShowsItsCode) {
  struct Case {
    plat::AccessResult r;
    const char* text;
  };
  const Case cases[] = {
      {plat::AccessResult::kExclusiveModeAlreadySet, "DirectDraw error : DDERR_EXCLUSIVEMODEALREADYSET"},
      {plat::AccessResult::kWindowAlreadySet, "DirectDraw error : DDERR_HWNDALREADYSET"},
      {plat::AccessResult::kWindowSubclassed, "DirectDraw error : DDERR_HWNDSUBCLASSED"},
      {plat::AccessResult::kInvalidObject, "DirectDraw error : DDERR_INVALIDOBJECT"},
      {plat::AccessResult::kInvalidParams, "DirectDraw error : DDERR_INVALIDPARAMS"},
      {plat::AccessResult::kOutOfMemory, "DirectDraw error : Not enough memory"},
      {plat::AccessResult::kOtherError, "DirectDraw error : Unknown error"},
  };
  // win_ is shared by all the cases and keeps counting, so the restore calls are measured as a
  // difference from the start of the pass.
  for (const Case& c : cases) {
    boxes_.Clear();
    win_.FailExclusive(c.r);
    // The first two attempts to restore the mode fail and the third succeeds, hence three calls.
    // Giving up after one failure would leave the desktop in the wrong mode.
    win_.FailRestoreDisplayMode(2);
    const int restores_before = win_.RestoreDisplayModeCalls();
    CDisplaySurface d;
    EXPECT_FALSE(d.SetMode(&win_, true, 640, 480, 0));
    EXPECT_EQ(Texts(), std::vector<std::string>{c.text});
    EXPECT_EQ(win_.RestoreDisplayModeCalls() - restores_before, 3);  // repeated while it fails
    EXPECT_FALSE(win_.DisplayOpen());
    EXPECT_FALSE(win_.Exclusive());
  }
}

TEST_F(DisplayTest, WorkBufferIsLowAndPadded) {
  CDisplaySurface d;
  ASSERT_TRUE(d.SetMode(&win_, false, 640, 480, 32));
  std::uint32_t* p = d.LockWorkBuffer();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 8, 0u);
  // A cell is the 32-bit word in which scripts hold addresses. The buffer has to lie low enough
  // for its pointer to survive the trip into a cell and back.
  std::int32_t cell = 0;
  EXPECT_TRUE(plat::PtrToCell(p, &cell));
  EXPECT_EQ(plat::CellToPtr(cell), p);
  // 16 spare bytes before the picture and a spare row after it.
  EXPECT_TRUE(plat::IsLowRange(reinterpret_cast<std::uint8_t*>(p) - 16, 16 + 481 * 640 * 4));
}

TEST_F(DisplayTest, PresentsTheGivenRectangleOnly) {
  CDisplaySurface d;
  ASSERT_TRUE(d.SetMode(&win_, false, 640, 480, 32));
  Paint(d);
  // Drops the locks recorded so far, so that the count below belongs to Present alone.
  win_.ClearLocks();
  // The right and bottom edges are exclusive: columns 10 to 29 and rows 20 to 39, 400 pixels in
  // all. The checks below take the first and last pixel inside and the one just right of the last.
  const PresentRect r{10, 20, 30, 40};
  EXPECT_TRUE(d.Present(&r));
  ASSERT_EQ(win_.Locks().size(), 1u);
  EXPECT_EQ(win_.Locks()[0], (plat::ScreenRect{10, 20, 30, 40}));
  EXPECT_EQ(Painted(), 20 * 20);
  EXPECT_EQ(SurfacePixel(10, 20), 0xFF000000u | 10u << 12 | 20u);
  EXPECT_EQ(SurfacePixel(29, 39), 0xFF000000u | 29u << 12 | 39u);
  EXPECT_EQ(SurfacePixel(30, 39), 0u);
  // The whole screen.
  EXPECT_TRUE(d.Present());
  EXPECT_EQ(win_.Locks().back(), (plat::ScreenRect{0, 0, 640, 480}));
  EXPECT_EQ(SurfacePixel(639, 479), 0xFF000000u | 639u << 12 | 479u);
}

TEST_F(DisplayTest, RectanglesAreClippedToTheWorkBufferAndTheSurface) {
  CDisplaySurface d;
  ASSERT_TRUE(d.SetMode(&win_, false, 640, 480, 16));
  Paint(d);
  struct Case {
    PresentRect r;
    plat::ScreenRect locked;  // empty: nothing locked
  };
  // Negative edges move to 0 and edges past the picture move to 640 or 480. A rectangle wholly to
  // the right, one with its right edge before its left, and an all-zero one come out empty.
  // Present then locks nothing but still reports success. An all-zero rectangle is therefore not
  // the same as passing none, which presents the whole screen.
  const Case cases[] = {
      {{-5, -7, 3, 4}, {0, 0, 3, 4}},
      {{630, 470, 700, 900}, {630, 470, 640, 480}},
      {{-100, -100, 1000, 1000}, {0, 0, 640, 480}},
      {{700, 10, 800, 20}, {}},
      {{30, 30, 10, 40}, {}},
      {{0, 0, 0, 0}, {}},
  };
  for (const Case& c : cases) {
    win_.ClearLocks();
    EXPECT_TRUE(d.Present(&c.r));
    if (c.locked.Empty()) {
      EXPECT_TRUE(win_.Locks().empty());
    } else {
      ASSERT_EQ(win_.Locks().size(), 1u);
      EXPECT_EQ(win_.Locks()[0], c.locked);
    }
  }
}

TEST_F(DisplayTest, WindowedDrawsAtTheClientAreaOnTheDesktop) {
  win_.SetModes({{640, 480, 16}, {640, 480, 32}, {1024, 768, 16}});
  win_.SetDesktop(1024, 768);
  win_.SetClientOrigin(100, 50);
  CDisplaySurface d;
  // Windowed mode keeps the desktop's size and takes just the depth from the request, so the
  // surface is 1024 x 768 and the picture covers a part of it.
  ASSERT_TRUE(d.SetMode(&win_, true, 640, 480, 16));
  EXPECT_EQ(win_.CurrentMode(), (DisplayMode{1024, 768, 16}));
  EXPECT_TRUE(win_.Windowed());
  EXPECT_EQ(win_.ClientSize().x, 640);
  Paint(d);
  win_.ClearLocks();
  d.Present();
  // The client origin is added to the picture's rectangle: 100 + 640 is 740 and 50 + 480 is 530.
  EXPECT_EQ(win_.Locks()[0], (plat::ScreenRect{100, 50, 740, 530}));
  // The pattern value is 0xFF001000, so green is 16. In 565 that becomes 16 >> 2 = 4, and 4 << 5
  // is 0x80. Pixel (0, 0) would not serve here, because it converts to 0 like the untouched
  // background.
  EXPECT_EQ(SurfacePixel(101, 50), 0x0080u);  // pattern pixel (1, 0) in 565
  EXPECT_EQ(SurfacePixel(99, 50), 0u);
  EXPECT_EQ(SurfacePixel(101, 49), 0u);
  // A client area partly off the screen is clipped to it.
  win_.SetClientOrigin(-10, 700);
  win_.ClearLocks();
  // Moved by the origin this covers x from -10 to 10 and y from 700 to 800; the 1024 x 768 surface
  // cuts it to 0..10 and 700..768.
  const PresentRect r{0, 0, 20, 100};
  d.Present(&r);
  ASSERT_EQ(win_.Locks().size(), 1u);
  EXPECT_EQ(win_.Locks()[0], (plat::ScreenRect{0, 700, 10, 768}));
}

TEST_F(DisplayTest, LostSurfaceIsRestoredAndTheFrameSkipped) {
  CDisplaySurface d;
  ASSERT_TRUE(d.SetMode(&win_, false, 640, 480, 32));
  Paint(d);
  // The surface loses its contents but the work buffer does not. The Present that finds the loss
  // restores the surface and returns true without drawing, so a caller must not take true to mean
  // that the picture is visible.
  win_.LoseSurface();
  const int restores = win_.Restores();
  win_.ClearLocks();
  EXPECT_TRUE(d.Present());
  EXPECT_EQ(win_.Restores(), restores + 1);
  EXPECT_TRUE(win_.HasPalette());  // re-created with the surfaces
  EXPECT_TRUE(win_.Locks().empty());
  EXPECT_EQ(Painted(), 0);
  // The following redraw shows the picture again.
  EXPECT_TRUE(d.Present());
  EXPECT_EQ(Painted(), 640 * 480);
  // A surface still drawing is locked again until it answers.
  win_.BusyLocks(3);
  win_.ClearLocks();
  EXPECT_TRUE(d.Present());
  EXPECT_EQ(win_.Locks().size(), 1u);
}

TEST_F(DisplayTest, BrightnessPresentsOnlyWhenAskedAndChanged) {
  CDisplaySurface d;
  ASSERT_TRUE(d.SetMode(&win_, false, 640, 480, 32));
  std::uint32_t* p = d.LockWorkBuffer();
  for (int i = 0; i < 640 * 480; ++i) p[i] = 0x00FFFFFF;
  win_.ClearLocks();
  // The second argument asks for a presentation. With 0 the level is stored, and the screen shows
  // it when something presents later.
  d.SetBrightness(200, 0);
  EXPECT_TRUE(win_.Locks().empty());
  EXPECT_EQ(GetBrightness(), 200);
  d.SetBrightness(100, 1);
  ASSERT_EQ(win_.Locks().size(), 1u);
  EXPECT_EQ(SurfacePixel(5, 5), 0x00636363u);  // 255 * 100 >> 8
  d.SetBrightness(100, 1);                     // the same level again: nothing more
  EXPECT_EQ(win_.Locks().size(), 1u);
  // Level 128 is expected to scale by 129, giving 128; a factor of 128 would give 255 * 128 >> 8 =
  // 127.
  d.SetBrightness(128, 1);
  EXPECT_EQ(SurfacePixel(5, 5), 0x00808080u);  // 255 * 129 >> 8
  // The level outlives the display.
  d.SetBrightness(255, 0);
  d.SetBrightness(40, 0);
  CDisplaySurface e;
  ASSERT_TRUE(e.SetMode(&win_, false, 640, 480, 32));
  EXPECT_EQ(GetBrightness(), 40);
}

TEST_F(DisplayTest, PaletteEntries) {
  CDisplaySurface d;
  ASSERT_TRUE(d.SetMode(&win_, false, 640, 480, 32));
  // Set-up: black, with white at 255.
  EXPECT_EQ(d.PaletteEntries()[0].red, 0);
  EXPECT_EQ(d.PaletteEntries()[255].blue, 255);
  ASSERT_EQ(win_.Palette().size(), 256u);
  EXPECT_EQ(win_.Palette()[255].green, 255);
  // Entries are four bytes each: red, green, blue and a flag byte. The 99 given as flags is not
  // taken over; the stored entry gets 1 instead.
  const std::uint8_t e[8] = {1, 2, 3, 99, 4, 5, 6, 99};
  d.SetPaletteEntries(e, 10, 2);
  EXPECT_EQ(d.PaletteEntries()[10].red, 1);
  EXPECT_EQ(d.PaletteEntries()[11].blue, 6);
  EXPECT_EQ(d.PaletteEntries()[11].flags, 1);  // reserved
  d.ApplyPalette();
  EXPECT_EQ(win_.Palette()[11].green, 5);
  // Ranges that leave the palette, and empty calls, change nothing.
  d.SetPaletteEntries(e, 255, 2);
  d.SetPaletteEntries(e, -1, 2);
  d.SetPaletteEntries(e, 20, 0);
  d.SetPaletteEntries(nullptr, 20, 1);
  // Entry 255 is still white, so a range that starts inside and runs over the end, 255 + 2 = 257,
  // is refused as a whole and not shortened.
  EXPECT_EQ(d.PaletteEntries()[255].red, 255);
  EXPECT_EQ(d.PaletteEntries()[0].red, 0);
  EXPECT_EQ(d.PaletteEntries()[20].red, 0);
}

TEST_F(DisplayTest, ChangeModeSetsUpAgainInTheOtherMode) {
  win_.SetModes({{640, 480, 32}, {1024, 768, 32}});
  CDisplaySurface d;
  ASSERT_TRUE(d.SetMode(&win_, false, 640, 480, 0));
  EXPECT_FALSE(win_.Windowed());
  std::uint32_t* buffer = d.LockWorkBuffer();
  // A marker in the work buffer, to show that the mode change neither reallocates nor clears it.
  // Pointers that were handed out earlier stay usable while the size is unchanged.
  buffer[5] = 0x123456;
  EXPECT_TRUE(d.ChangeMode(true));
  EXPECT_TRUE(win_.Windowed());
  EXPECT_EQ(d.LockWorkBuffer(), buffer);  // same size: same buffer, picture kept
  EXPECT_EQ(buffer[5], 0x123456u);
  EXPECT_EQ(win_.CurrentMode(), (DisplayMode{1024, 768, 32}));
  EXPECT_TRUE(d.ChangeMode(true));  // same mode: nothing to do
  // SetMode reports a surface failure by its result alone, as SetUpFailures shows; ChangeMode adds
  // a message of its own.
  win_.FailCreateSurface(true);
  EXPECT_FALSE(d.ChangeMode(false));
  EXPECT_EQ(Texts(), std::vector<std::string>{"Can't change mode"});
}

TEST_F(DisplayTest, DestructionRestoresTheDisplayMode) {
  {
    CDisplaySurface d;
    ASSERT_TRUE(d.SetMode(&win_, false, 640, 480, 0));
    EXPECT_EQ(win_.CurrentMode(), (DisplayMode{640, 480, 32}));
    // One failed restore is followed by a second call that succeeds, so the destructor repeats the
    // attempt just as a failed set-up does.
    win_.FailRestoreDisplayMode(1);
  }
  EXPECT_EQ(win_.CurrentMode(), DisplayMode{});
  EXPECT_EQ(win_.RestoreDisplayModeCalls(), 2);
  EXPECT_FALSE(win_.DisplayOpen());
}

// The display on the real window service, with SDL's dummy video driver.
TEST_F(DisplayTest, RunsOnSdl) {
  // SDL reads this variable when its video part starts, so it has to be set before the window is
  // created.
  testkit::ScopedEnv env("SDL_VIDEODRIVER", "dummy");
  auto sdl = plat::SdlWindow::Create("display test");
  if (!sdl) GTEST_SKIP() << "no video";
  // Declared after the window's owner and therefore destroyed first, while the window it draws to
  // still exists.
  CDisplaySurface d;
  ASSERT_TRUE(d.SetMode(sdl.get(), true, 640, 480, 0));
  EXPECT_EQ(d.Depth(), 32);
  EXPECT_EQ(d.Converter(), ConverterKind::kRgb32);
  Paint(d);
  const PresentRect r{10, 20, 30, 40};
  EXPECT_TRUE(d.Present(&r));
  sdl->Flush();
  EXPECT_TRUE(d.ChangeMode(false));
  EXPECT_TRUE(d.Present());
}

}  // namespace
