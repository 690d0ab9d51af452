#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/display/bitmap.h"
#include "engine/display/display_pipeline.h"
#include "engine/display/displayobject.h"
#include "engine/display/frame.h"
#include "engine/display/frap.h"
#include "engine/display/palette.h"
#include "engine/display/pipeline_hooks.h"
#include "engine/display/rectlist.h"
#include "engine/display/render.h"
#include "engine/display/screen_device.h"
#include "engine/display/vgawin.h"
#include "engine/display/vgawin_desktop.h"
#include "engine/foundation/callproc.h"
#include "engine/foundation/display.h"
#include "engine/foundation/tests/support.h"
#include "engine/runtime/mainloop.h"
#include "engine/runtime/sysobject.h"
#include "platform/window.h"
#include "testkit/shown_display.h"

namespace {

using enginetest::EngineTest;

// An opaque box of one colour index.
class Box : public DisplayObject {
 public:
  Box(ShortRect r, std::uint8_t colour)
      : DisplayObject(static_cast<const TypeRecord*>(nullptr)), rect_(r), colour_(colour) {}
  Frob* makeFrob(const MonitorView& view, Frob* reuse) override {
    Frob* f = reuse ? reuse : new Frob(this);
    const ShortRect bounds = rect_.intersected(view.clip);
    if (reuse && !(reuse->bounds == bounds)) {
      Display_InvalidateRect(reuse->bounds);
      Display_InvalidateRect(bounds);
    }
    f->bounds = bounds;
    f->opaque = bounds;
    if (frap_)
      f->frap = frap_;
    else
      f->frap = ColorFrap_Get(Rgba{colour_, 0, 0, 255});
    return f;
  }
  void paint(Pict& canvas, Frob& frob, RectList&) override {
    ++paints;
    if (paintLog) paintLog->push_back("paint");
    const ShortRect r = frob.dirty.intersected(frob.bounds);
    for (int y = r.top; y <= r.bottom && !r.isEmpty(); ++y)
      for (int x = r.left; x <= r.right; ++x) canvas.row(y)[x] = colour_;
  }
  void add(DisplayObject* child) { appendEntry(new Entry(child)); }
  void moveTo(ShortRect r) {
    rect_ = r;
    markChanged();
  }
  // The box asks for these colours instead of its one colour.
  void useFrap(Frap* frap) { frap_ = frap; }
  std::vector<std::string>* paintLog = nullptr;
  int paints = 0;

 private:
  RefPtr<Frap> frap_;
  ShortRect rect_;
  std::uint8_t colour_;
};

class PipelineTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    VgaWin_resetForTesting();
    Callproc_resetForTesting();
    window_.SetDesktop(1024, 768);
    window_.SetModes({{640, 480, 32}, {1024, 768, 32}});
    VgaWin_SetInstance(&window_);
    ASSERT_TRUE(Display_SetMode(kVgaWinWindowMode));
    ASSERT_TRUE(VgaWin_WindowExists());
    VgaWin_WindowProc(plat::WM_ACTIVATE, plat::WA_ACTIVE, 0);
    VgaWin_WindowProc(plat::WM_SETFOCUS, 0, 0);
    VgaWin_WindowProc(plat::WM_QUERYNEWPALETTE, 0, 0);  // the palette shows
    ASSERT_NE(Display_currentFrame(), nullptr);
    ASSERT_NE(Display_screenCanvas(), nullptr);
  }
  void TearDown() override {
    MainLoop_hooks() = MainLoopHooks{};
    Display_setCurrentDisplay(nullptr);
    objects_.clear();
    DisplayPipeline_resetForTesting();
    DisplayPalette_resetForTesting();
    Callproc_resetForTesting();
    VgaWin_resetForTesting();
    EngineTest::TearDown();
  }
  Box* make(ShortRect r, std::uint8_t colour) {
    objects_.emplace_back(new Box(r, colour));
    return static_cast<Box*>(objects_.back().get());
  }
  // What the window shows at display pixel (x, y), as 0xRRGGBB.
  std::uint32_t shown(int x, int y) { return testkit::ShownDisplay(window_).At(x, y); }

  plat::HeadlessWindow window_;
  std::vector<RefPtr<DisplayObject>> objects_;
};

TEST_F(PipelineTest, DisplayCreationMakesASplitFrameAndAScreenCanvas) {
  Frame* frame = Display_currentFrame();
  EXPECT_EQ(frame->usableCount(), 118);
  const ShortRect& s = Display_screenRect();
  EXPECT_EQ(s.right, 639);
  EXPECT_EQ(s.bottom, 479);
  Pict* screen = Display_screenCanvas()->picture();
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(screen->width(), 640);
  EXPECT_EQ(screen->height(), 480);
  EXPECT_EQ(Display_screenCanvas()->bounds(), (Rect{0, 0, 639, 479}));
  // no colours: no frame
  Display_Create(0, 10);
  EXPECT_EQ(Display_currentFrame(), nullptr);
}

// A box is painted into the screen picture and shows in the window in its
// colour; when it moves, only its old and new places are copied again.
TEST_F(PipelineTest, UpdateShowsTheFrameAndCopiesOnlyWhatChanged) {
  Box* root = make({0, 0, 639, 479}, 1);
  Box* box = make({100, 100, 119, 109}, 200);
  root->add(box);
  Display_Update(root);
  Pict* screen = Display_screenCanvas()->picture();
  ASSERT_EQ(screen->row(105)[110], 200);
  EXPECT_EQ(shown(110, 105), VgaWin_Device()->shownColour(200));
  EXPECT_EQ(VgaWin_Device()->indexAt(110 + VgaWin_DisplayOrigin().x, 105 + VgaWin_DisplayOrigin().y), 200);

  window_.ClearLocks();
  Display_Update(root);  // nothing changed: nothing copied
  EXPECT_TRUE(window_.Locks().empty());

  box->moveTo({300, 200, 319, 209});
  window_.ClearLocks();
  Display_Update(root);
  EXPECT_EQ(VgaWin_Device()->indexAt(110 + VgaWin_DisplayOrigin().x, 105 + VgaWin_DisplayOrigin().y), 1);
  EXPECT_EQ(VgaWin_Device()->indexAt(310 + VgaWin_DisplayOrigin().x, 205 + VgaWin_DisplayOrigin().y), 200);
  ASSERT_FALSE(window_.Locks().empty());
  int area = 0;
  for (const plat::ScreenRect& r : window_.Locks()) area += r.Width() * (r.bottom - r.top);
  EXPECT_LE(area, 2 * 20 * 10);
}

TEST_F(PipelineTest, WhatIsRepaintedUnderAnObjectIsPaintedOverAgain) {
  // Two boxes move away from either side of one that stays: the screen
  // under them repaints the one rectangle that holds both their old and
  // new places, across the box between them, which shows over it again.
  Box* root = make({0, 0, 639, 479}, 1);
  Box* left = make({100, 200, 119, 239}, 50);
  Box* middle = make({300, 200, 339, 239}, 200);
  Box* right = make({500, 200, 519, 239}, 50);
  for (Box* b : {left, middle, right}) root->add(b);
  Display_Update(root);
  left->moveTo({100, 400, 119, 419});
  right->moveTo({500, 400, 519, 419});
  Display_Update(root);
  struct Place {
    const char* what;
    int x, y;
    std::uint8_t colour;
  } const places[] = {
      {"the box that stayed", 320, 220, 200}, {"its corner", 300, 200, 200},
      {"its far corner", 339, 239, 200},      {"where the left was", 110, 220, 1},
      {"where the right was", 510, 220, 1},   {"the left, moved", 110, 410, 50},
      {"the right, moved", 510, 410, 50},     {"between them", 320, 300, 1},
  };
  for (const Place& p : places) EXPECT_EQ(shown(p.x, p.y), VgaWin_Device()->shownColour(p.colour)) << p.what;
}

// A frap of this many colours, each triple counting up from `seed`.
RefPtr<Frap> ManyColours(std::int32_t count, std::uint8_t seed) {
  std::vector<std::uint8_t> triples(static_cast<std::size_t>(count) * 3);
  for (std::size_t i = 0; i < triples.size(); ++i) triples[i] = static_cast<std::uint8_t>(seed + i);
  const VgaPalette colours(count, triples.data());
  return RefPtr<Frap>(new PaletteFrap(colours));
}

// A newcomer's colours placed after the first 32 entries move a box's
// colours: the screen's pixels are remapped in place and copied to the
// window, and the box, which did not change, is not painted again.
TEST_F(PipelineTest, ARemapCorrectsTheScreenWithoutRepaintingWhatStayed) {
  // placing follows the order the fraps were made in
  RefPtr<Frap> rootColours = ManyColours(40, 50);
  RefPtr<Frap> added = ManyColours(20, 200);
  RefPtr<Frap> kept = ManyColours(20, 100);
  Box* root = make({0, 0, 639, 479}, 1);
  Box* bystander = make({100, 100, 199, 199}, 2);
  Box* newcomer = make({300, 300, 339, 339}, 3);
  root->useFrap(rootColours.get());
  bystander->useFrap(kept.get());
  newcomer->useFrap(added.get());
  newcomer->setVisible(false);
  root->add(bystander);
  root->add(newcomer);
  Display_Update(root);
  Display_Update(root);
  const int settled = bystander->paints;
  const std::int32_t keptAt = kept->position;

  newcomer->setVisible(true);
  newcomer->markChanged();
  window_.ClearLocks();
  Display_Update(root);
  ASSERT_NE(kept->position, keptAt);  // the box's colours moved
  EXPECT_GE(newcomer->paints, 1);
  EXPECT_EQ(bystander->paints, settled);
  EXPECT_FALSE(window_.Locks().empty());
}

// The window's paint message copies the screen picture again.
TEST_F(PipelineTest, TheWindowsPaintMessageRepaintsFromTheScreenPicture) {
  Box* box = make({0, 0, 639, 479}, 77);
  Display_Update(box);
  Display_screenCanvas()->picture()->row(240)[320] = 78;  // drawn behind the pipeline's back
  window_.ClearLocks();
  VgaWin_WindowProc(plat::WM_PAINT, 0, 0);
  EXPECT_FALSE(window_.Locks().empty());
  EXPECT_EQ(VgaWin_Device()->indexAt(320 + VgaWin_DisplayOrigin().x, 240 + VgaWin_DisplayOrigin().y), 78);
}

TEST_F(PipelineTest, ANarrowScreenRendersNothing) {
  struct Case {
    std::int16_t right;
    bool renders;
  };
  for (const Case c : {Case{63, false}, Case{64, true}, Case{0, false}, Case{-5, false}}) {
    SCOPED_TRACE(c.right);
    Display_setScreenRect(ShortRect{0, 0, c.right, 479});
    const std::uint8_t before = Display_frameCounter;
    Display_Update(nullptr);
    EXPECT_EQ(Display_frameCounter != before, c.renders);
  }
}

int& SeenDuringCopy() {
  static int seen = -1;
  return seen;
}

// With a palette pending the window shows black while the rectangles are
// copied and the right colours afterwards.
TEST_F(PipelineTest, APendingPaletteShowsBlackThenRight) {
  Box* box = make({10, 10, 29, 19}, 180);
  Display_Update(box);
  // entry 180 of the hardware copy becomes full red
  VgaPalette* copy = Display_hardwarePalette();
  ASSERT_NE(copy, nullptr);
  const int first = Display_currentFrame()->firstEntry();
  std::uint8_t* red = copy->entries() + (180 - first) * 3;
  red[0] = 63;
  red[1] = 0;
  red[2] = 0;
  Display_paletteState().pending = true;
  Callproc_add(
      [] {
        SeenDuringCopy() =
            static_cast<int>(VgaWin_Device()->shownColour(Display_screenCanvas()->picture()->row(15)[15]));
        return 0;
      },
      nullptr);
  RectList dirty;
  dirty.add({0, 0, 63, 47});
  Display_Flush(dirty, 0);
  EXPECT_EQ(SeenDuringCopy(), 0);
  const std::uint32_t after = shown(15, 15);
  EXPECT_EQ(after & 0x00FFFFu, 0u);
  EXPECT_GE(after >> 16, 0xF0u);
  EXPECT_FALSE(Display_paletteState().pending);
}

// Dirty rectangles partly or wholly off the screen are copied only inside it.
TEST_F(PipelineTest, FlushCutsRectanglesToTheScreen) {
  Display_setScreenRect(ShortRect{0, 0, 99, 79});
  const ShortRect cases[] = {
      {-20, -20, 10, 10}, {90, 70, 200, 300}, {300, 300, 400, 400}, {-32768, -32768, 32767, 32767}};
  for (const ShortRect& r : cases) {
    RectList dirty;
    dirty.add(r);
    window_.ClearLocks();
    Display_Flush(dirty, 0);
    for (const plat::ScreenRect& l : window_.Locks()) {
      EXPECT_LE(l.Width(), 100);
      EXPECT_LE(l.bottom - l.top, 80);
    }
  }
  Display_RepaintRect(Rect{-1000, -1000, 1000, 1000});
}

// A canvas's bounds follow its size from the top-left corner, and the
// picture follows with it; no size makes an empty canvas, never a bad one.
TEST_F(EngineTest, BitCanSizesItsPictureWithItsBounds) {
  struct Case {
    PictPoint size;
    Rect bounds;
    std::int32_t width, height;
  };
  const Case cases[] = {
      {{40, 30}, {0, 0, 39, 29}, 40, 30},
      {{1, 1}, {0, 0, 0, 0}, 1, 1},
      {{0, 10}, {0, 0, -1, 9}, 0, 0},
      {{-5, -5}, {0, 0, -1, -1}, 0, 0},
  };
  for (const bool onScreen : {false, true}) {
    RefPtr<BitCan> canvas(new BitCan(PictPoint{8, 8}, nullptr, onScreen));
    ASSERT_NE(canvas->picture(), nullptr);
    EXPECT_EQ(canvas->picture()->width(), 8);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.size.x);
      canvas->setSize(c.size);
      EXPECT_EQ(canvas->bounds(), c.bounds);
      EXPECT_EQ(canvas->picture()->width(), c.width);
      EXPECT_EQ(canvas->picture()->height(), c.height);
    }
  }
  RefPtr<BitCan> canvas(new BitCan(PictPoint{4, 4}, nullptr, false));
  EXPECT_EQ(canvas->frap(), nullptr);
  VgaPalette colours(16);
  canvas->setPalette(colours);
  ASSERT_NE(canvas->frap(), nullptr);
  EXPECT_EQ(canvas->frap()->fullColors(), 16);
}

// Drawn as a bitmap, a canvas hands out its own picture and frap with a
// reference of their own, and a new palette counts as a change of what it
// shows.
TEST_F(EngineTest, BitCanIsDrawnAsABitmap) {
  RefPtr<BitCan> canvas(new BitCan(PictPoint{4, 4}, nullptr, false));
  Bitmap& bitmap = *canvas;
  RefPtr<Pict> picture;
  bitmap.picture(picture);
  EXPECT_EQ(picture.get(), canvas->picture());
  EXPECT_FALSE(bitmap.isTransparent());
  RefPtr<Frap> frap;
  bitmap.frap(frap);
  EXPECT_EQ(frap.get(), nullptr);

  const std::int32_t before = bitmap.levelFor(4);
  canvas->setPalette(VgaPalette(8));
  EXPECT_GT(bitmap.levelFor(4), before);
  bitmap.frap(frap);
  ASSERT_NE(frap.get(), nullptr);
  EXPECT_EQ(frap.get(), canvas->frap());

  // the references outlive the canvas
  canvas = nullptr;
  EXPECT_EQ(picture->width(), 4);
  EXPECT_EQ(frap->fullColors(), 8);
}

// What the layers above saw of a pass, in order.
std::vector<std::string>& StepLog() {
  static std::vector<std::string> log;
  return log;
}

class PipelineStepsTest : public PipelineTest {
 protected:
  void SetUp() override {
    PipelineTest::SetUp();
    StepLog().clear();
    DisplayCursorHooks& cursor = Display_cursorHooks();
    cursor.paletteCalculationBegins = [] { StepLog().push_back("palette"); };
    cursor.drawCursor = [](Pict* picture, RectList* dirty, int frameDrawn) {
      StepLog().push_back(std::string(picture ? "cursor " : "cursor down ") + (dirty ? "dirty " : "") +
                          std::to_string(frameDrawn));
    };
    cursor.restoreUnderCursor = [](Pict* picture) {
      StepLog().push_back(picture ? "restore" : "restore none");
    };
    cursor.setScreenRect = [](const ShortRect& r) {
      StepLog().push_back("screen " + std::to_string(r.right));
    };
    Display_inputHooks().removeMouseHook = [] { StepLog().push_back("mouse off"); };
    MainLoop_hooks().handleEvents = [] { StepLog().push_back("events"); };
  }
};

// The events step runs between pruning and painting; the cursor is drawn
// after painting (afresh only for a rendered frame) and its pixels restored
// after the copy; switching or closing the display takes the mouse hook and
// the cursor down before the new frame's screen is given to the sprites.
TEST_F(PipelineStepsTest, EachPassRunsTheLayersStepsInOrder) {
  Box* box = make({0, 0, 639, 479}, 5);
  box->paintLog = &StepLog();
  Display_Update(box);
  EXPECT_EQ(StepLog(), (std::vector<std::string>{"palette", "events", "paint", "cursor dirty 1", "restore"}));
  EXPECT_TRUE(MainLoop_eventsHandledThisPass());

  StepLog().clear();
  Display_RepaintRect(Rect{0, 0, 9, 9});
  EXPECT_EQ(StepLog(), (std::vector<std::string>{"cursor dirty 0", "restore"}));

  StepLog().clear();
  ASSERT_TRUE(Display_SetMode(kVgaWinWindowMode));
  EXPECT_EQ(StepLog(),
            (std::vector<std::string>{"mouse off", "cursor down 0", "restore none", "screen 639"}));

  StepLog().clear();
  Display_Close();
  EXPECT_EQ(StepLog(), (std::vector<std::string>{"mouse off", "cursor down 0", "restore none"}));
  StepLog().clear();
  Display_Close();  // no mode in use: nothing
  EXPECT_TRUE(StepLog().empty());
}

// A program that closes the display from an event handler ends the frame
// there: nothing is painted or copied into the closed display.
TEST_F(PipelineStepsTest, ClosingTheDisplayDuringEventsEndsThePassBeforePainting) {
  Box* box = make({0, 0, 639, 479}, 5);
  box->paintLog = &StepLog();
  MainLoop_hooks().handleEvents = [] {
    StepLog().push_back("events");
    Display_Close();
  };
  window_.ClearLocks();
  Display_Update(box);
  EXPECT_EQ(Display_currentFrame(), nullptr);
  EXPECT_EQ(std::count(StepLog().begin(), StepLog().end(), "paint"), 0);
  EXPECT_TRUE(window_.Locks().empty());
}

// Without an input layer the window's messages are still taken each pass:
// a paint message repaints, and closing the window takes the display down
// and ends the run.
TEST_F(PipelineTest, WithoutAnInputLayerClosingTheWindowEndsTheRun) {
  Display_registerMainLoopSteps();
  Box* box = make({0, 0, 639, 479}, 9);
  Display_setCurrentDisplay(box);
  Display_DrawCurrentDisplay();
  EXPECT_EQ(VgaWin_Device()->indexAt(5 + VgaWin_DisplayOrigin().x, 5 + VgaWin_DisplayOrigin().y), 9);

  window_.ClearLocks();
  window_.PushInput({plat::WM_PAINT, 0, 0});
  MainLoop_HandleEvents();
  EXPECT_FALSE(window_.Locks().empty());
  EXPECT_FALSE(System_QuitRequested());

  window_.PushInput({plat::WM_SYSCOMMAND, plat::SC_CLOSE, 0});
  MainLoop_HandleEvents();
  EXPECT_FALSE(VgaWin_WindowExists());
  EXPECT_EQ(Display_currentFrame(), nullptr);
  EXPECT_TRUE(System_QuitRequested());
  System_resetForTesting();
}

// The first frame sets the window's mode up when none is in use; later
// frames leave it.
TEST_F(PipelineTest, TheFirstFrameSetsTheDisplayUp) {
  Display_Close();
  DisplayPipeline_resetForTesting();
  ASSERT_EQ(Display_modeInUse(), 0);
  Display_InitializeDisplay();
  EXPECT_EQ(Display_modeInUse(), kVgaWinWindowMode);
  Frame* frame = Display_currentFrame();
  ASSERT_NE(frame, nullptr);
  Display_InitializeDisplay();
  EXPECT_EQ(Display_currentFrame(), frame);
}

}  // namespace
