#include "engine/display/frame.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/display/pipeline_hooks.h"
#include "engine/display/warp.h"
#include "engine/foundation/tests/support.h"

namespace {

using enginetest::EngineTest;

// The pipeline as far as the palette sees it: an 8-bit screen picture, a
// count of whole-screen copies, the rectangles added to dirty lists and the
// tables the cursor was given.
class FakePipeline : public DisplayPipelineHooks {
 public:
  FakePipeline(std::int32_t width, std::int32_t height) : screen(new Pict(width, height)) {
    old_ = Display_setPipelineHooks(this);
  }
  ~FakePipeline() override { Display_setPipelineHooks(old_); }
  Pict* screenPicture() override { return screen.get(); }
  void flushWholeScreen() override { ++flushes; }
  void addToDirtyList(RectList*, const PictRect& rect) override { dirty.push_back(rect); }
  void remapCursor(const std::uint8_t* table) override { cursorTables.emplace_back(table, table + 256); }

  RefPtr<Pict> screen;
  int flushes = 0;
  std::vector<PictRect> dirty;
  std::vector<std::vector<std::uint8_t>> cursorTables;

 private:
  DisplayPipelineHooks* old_;
};

class FrameTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    DisplayPalette_resetForTesting();
  }
  void TearDown() override {
    DisplayPalette_resetForTesting();
    EngineTest::TearDown();
  }
  // One rendered frame with these fraps listed, each as wide as given.
  static void runFrame(Frame* frame, const std::vector<std::pair<Frap*, int>>& listed) {
    ++Display_frameCounter;
    for (const auto& [frap, width] : listed) Frame_addFrap(frame, PictRect{0, 0, width - 1, 0}, frap);
    Display_CalculatePalette(frame, nullptr);
  }
  static RefPtr<PaletteFrap> colours(std::int32_t count, std::uint8_t seed) {
    RefPtr<PaletteFrap> f = new PaletteFrap(count);
    for (std::int32_t i = 0; i < count * 3; ++i)
      f->palette()->entries()[i] = static_cast<std::uint8_t>((seed + i) & 63);
    return f;
  }
};

TEST_F(FrameTest, ConstructionSplitsTheRangeAndKeepsTheLastEntryBlack) {
  struct Case {
    std::int32_t count, first;
    bool splitRequested;
    std::int32_t usable;
  };
  const Case cases[] = {
      {236, 10, true, 118},   // the usual range, halves
      {236, 10, false, 236},  // whole
      {246, 10, true, 122},   // reaching entry 255: one less
      {256, 0, false, 255},
  };
  for (const Case& c : cases) {
    DisplayPalette_resetForTesting();
    Display_paletteState().splitRequested = c.splitRequested;
    RefPtr<Frame> frame = new Frame(c.count, c.first);
    SCOPED_TRACE(testing::Message() << c.count << "/" << c.first);
    EXPECT_EQ(frame->usableCount(), c.usable);
    EXPECT_EQ(Display_paletteState().split, c.splitRequested);
    EXPECT_EQ(frame->halfInUse(), 0);
    ASSERT_NE(Display_hardwarePalette(), nullptr);
    EXPECT_EQ(Display_hardwarePalette()->count(), c.count);
  }
  // The hardware copy is made once; a later frame keeps it.
  VgaPalette* copy = Display_hardwarePalette();
  RefPtr<Frame> later = new Frame(100, 0);
  EXPECT_EQ(Display_hardwarePalette(), copy);
}

TEST_F(FrameTest, QuadPalettesGoIntoTheHardwareCopy) {
  RefPtr<Frame> frame = new Frame(20, 236);
  QuadPalette quad(3);
  const std::uint8_t bgr0[] = {252, 0, 4, 0, 8, 12, 16, 0, 255, 255, 255, 0};
  std::memcpy(quad.entries(), bgr0, sizeof bgr0);
  quad.applyToScreen(18);  // the third colour does not fit
  VgaPalette* hw = Display_hardwarePalette();
  EXPECT_EQ(std::vector<int>(hw->entries() + 18 * 3, hw->entries() + 20 * 3),
            (std::vector<int>{1, 0, 63, 4, 3, 2}));
  quad.applyToScreen(-1);
  quad.applyToScreen(40);
  // The collector keeps the current frame.
  Display_setCurrentFrame(frame.get());
  Frame* held = frame.get();
  frame = nullptr;
  MemPool::addRootScanner(&Display_ScanCurrentFrame);
  MemPool::collect();
  EXPECT_EQ(Display_currentFrame(), held);
  EXPECT_EQ(held->hardwareCount(), 20);
}

TEST_F(FrameTest, FrapsAreListedOnceAndWeighedByWidth) {
  RefPtr<Frame> frame = new Frame(236, 10);
  RefPtr<PaletteFrap> a = colours(4, 1);
  RefPtr<PaletteFrap> b = colours(4, 2);
  Frame_addFrap(frame.get(), PictRect{0, 0, 9, 0}, a.get());
  Frame_addFrap(frame.get(), PictRect{5, 0, 4, 0}, b.get());  // empty bounds
  Frame_addFrap(frame.get(), PictRect{0, 0, 19, 0}, a.get());
  Frame_addFrap(frame.get(), PictRect{}, Frap_Screen());
  Frame_addFrap(frame.get(), PictRect{}, Frap_SystemColors());
  EXPECT_EQ(a->weight, 31);
  EXPECT_EQ(b->weight, 1);
  std::vector<Frap*> listed;
  for (Frap* f = frame->fraps(); f; f = f->nextInFrame) listed.push_back(f);
  EXPECT_EQ(listed, (std::vector<Frap*>{b.get(), a.get()}));
  // The step empties the list.
  Display_CalculatePalette(frame.get(), nullptr);
  EXPECT_EQ(frame->fraps(), nullptr);
  EXPECT_EQ(a->weight, 0);
  EXPECT_EQ(a->nextInFrame, nullptr);
}

TEST_F(FrameTest, TheWiderFrapTakesFullColoursWhileTheyFit) {
  // 100 and 30 full colours, 10 and 8 reduced, in a half of 118: the need is
  // 18, the room 100; the wider one takes full colours (90 more), the other
  // keeps its reduced ones (22 more do not fit in the 10 left).
  struct Case {
    int wideWidth, narrowWidth;
  };
  for (const Case& c : {Case{50, 10}, Case{10, 50}}) {
    DisplayPalette_resetForTesting();
    RefPtr<Frame> frame = new Frame(236, 10);
    ASSERT_EQ(frame->usableCount(), 118);
    RefPtr<OwnPaletteFrap> big = new OwnPaletteFrap(100, 10);
    RefPtr<OwnPaletteFrap> small = new OwnPaletteFrap(30, 8);
    ++Display_frameCounter;
    Frame_addFrap(frame.get(), PictRect{0, 0, c.wideWidth - 1, 0}, big.get());
    Frame_addFrap(frame.get(), PictRect{0, 0, c.narrowWidth - 1, 0}, small.get());
    std::vector<std::uint8_t> current(768, 1), fresh(768, 0);
    frame->layoutPalette(frame->fraps(), current.data(), fresh.data(), false);
    if (c.wideWidth > c.narrowWidth) {
      EXPECT_EQ(big->mode, Frap::kFull);
      EXPECT_EQ(small->mode, Frap::kReduced);
    } else {
      // 22 more fit in 100; then 90 more do not fit in the 78 left
      EXPECT_EQ(small->mode, Frap::kFull);
      EXPECT_EQ(big->mode, Frap::kReduced);
    }
    EXPECT_FALSE(Display_paletteState().allFull);
    // The reduced frap is placed last, right after the other.
    Frap* reduced = big->mode == Frap::kReduced ? static_cast<Frap*>(big.get()) : small.get();
    Frap* full = reduced == big.get() ? static_cast<Frap*>(small.get()) : big.get();
    EXPECT_EQ(full->position, 10);
    EXPECT_EQ(reduced->position, 10 + full->fullColors());
    frame->emptyFrapList();
  }
}

// More colours than one half holds: the heaviest fraps that fit are laid
// out, the others draw with the nearest placed colours; logged once while
// it lasts, never fatal.
TEST_F(FrameTest, NeedsBeyondOneHalfShareTheNearestPlacedColours) {
  RefPtr<Frame> frame = new Frame(236, 10);
  // b's colours are some of a's
  const auto colourOfA = [](int k) {
    return std::array<std::uint8_t, 3>{std::uint8_t(k & 63), std::uint8_t((k >> 6) * 30), 7};
  };
  RefPtr<PaletteFrap> a = new PaletteFrap(100);
  RefPtr<PaletteFrap> b = new PaletteFrap(30);
  for (int k = 0; k < 100; ++k) std::memcpy(a->palette()->entries() + 3 * k, colourOfA(k).data(), 3);
  for (int j = 0; j < 30; ++j) std::memcpy(b->palette()->entries() + 3 * j, colourOfA(3 * j + 1).data(), 3);
  Frame_addFrap(frame.get(), PictRect{0, 0, 99, 0}, a.get());  // the heavier
  Frame_addFrap(frame.get(), PictRect{0, 0, 9, 0}, b.get());
  std::vector<std::uint8_t> current(768), fresh(768);
  ASSERT_NO_THROW(frame->layoutPalette(frame->fraps(), current.data(), fresh.data(), false));
  const std::string log = enginetest::Log();
  EXPECT_NE(log.find("Frame::layoutPalette() error...\nho10 hs236 fs118 nr130\n"), std::string::npos) << log;
  EXPECT_NE(log.find("  Pal exceeds available space by 12\n"), std::string::npos);
  EXPECT_EQ(a->position, 10);
  EXPECT_EQ(a->mode, Frap::kFull);
  ASSERT_EQ(b->mode, Frap::kNearest);
  EXPECT_NE(b->flags & Frap::kRedraw, 0);
  // each of b's colours is drawn with the entry that shows it for a
  WarpSpan span;
  Warp_setupColours(span, b.get());
  for (int j = 0; j < 30; ++j) EXPECT_EQ(Warp_mapColour(span, std::uint8_t(j)), 10 + 3 * j + 1) << j;
  // the list is whole again
  int listed = 0;
  for (Frap* f = frame->fraps(); f; f = f->nextInFrame) ++listed;
  EXPECT_EQ(listed, 2);
  frame->emptyFrapList();

  // the same overflow again is not logged again; once everything fits, the
  // frap left out is laid out and redrawn
  ++Display_frameCounter;
  Frame_addFrap(frame.get(), PictRect{0, 0, 99, 0}, a.get());
  Frame_addFrap(frame.get(), PictRect{0, 0, 9, 0}, b.get());
  frame->layoutPalette(frame->fraps(), current.data(), fresh.data(), false);
  EXPECT_EQ(enginetest::Log(), log);
  frame->emptyFrapList();
  ++Display_frameCounter;
  Frame_addFrap(frame.get(), PictRect{0, 0, 9, 0}, b.get());
  frame->layoutPalette(frame->fraps(), current.data(), fresh.data(), false);
  EXPECT_EQ(b->position, 10);
  EXPECT_NE(b->mode, Frap::kNearest);
  EXPECT_NE(b->flags & Frap::kRedraw, 0);
  frame->emptyFrapList();
}

// A frap left out of a full palette shows the nearest placed colour frame
// after frame, also when the placed frap it shares is replaced by one of
// another colour in the same entry while the halves change: its pixels on
// the screen, drawn whenever the frap asks for a redraw, present what a
// full redraw would. The overflow is logged once, however often the scene
// goes in and out of it.
TEST_F(FrameTest, AFrapLeftOutKeepsShowingTheNearestPlacedColour) {
  FakePipeline pipeline(8, 1);
  RefPtr<Frame> frame = new Frame(236, 10);
  ASSERT_EQ(frame->usableCount(), 118);
  const auto solid = [](std::int32_t count, std::uint8_t r) {
    RefPtr<PaletteFrap> f = new PaletteFrap(count);
    for (std::int32_t i = 0; i < count; ++i) {
      std::uint8_t* e = f->palette()->entries() + 3 * i;
      e[0] = r;
      e[1] = 40;
      e[2] = 40;
    }
    return f;
  };
  // 110 + 1 placed, the 8 colours of `left` do not fit in the 7 left over
  RefPtr<PaletteFrap> wide = colours(110, 1);
  RefPtr<PaletteFrap> shared = solid(1, 40);
  RefPtr<PaletteFrap> left = solid(8, 41);
  RefPtr<PaletteFrap> replacement = solid(1, 42);
  std::uint8_t* pixels = pipeline.screen->row(0);
  const auto paintLeft = [&] {
    WarpSpan span;
    Warp_setupColours(span, left.get());
    for (int i = 0; i < 8; ++i) pixels[i] = Warp_mapColour(span, static_cast<std::uint8_t>(i));
  };
  const auto shown = [&](int i) {
    const std::uint8_t* e = Display_hardwarePalette()->entries() + 3 * (pixels[i] - 10);
    return std::array<int, 3>{e[0], e[1], e[2]};
  };
  const std::vector<std::pair<std::array<Frap*, 3>, int>> frames = {
      {{wide.get(), shared.get(), left.get()}, 40},      {{wide.get(), shared.get(), left.get()}, 40},
      {{wide.get(), replacement.get(), left.get()}, 42}, {{wide.get(), replacement.get(), left.get()}, 42},
      {{wide.get(), shared.get(), left.get()}, 40},      {{wide.get(), replacement.get(), nullptr}, 0},
      {{wide.get(), replacement.get(), left.get()}, 42},
  };
  for (std::size_t k = 0; k < frames.size(); ++k) {
    const auto& [fraps, red] = frames[k];
    std::vector<std::pair<Frap*, int>> listed{{fraps[0], 200}, {fraps[1], 20}};
    if (fraps[2]) listed.emplace_back(fraps[2], 5);
    runFrame(frame.get(), listed);
    if (!fraps[2]) continue;
    ASSERT_EQ(left->mode, Frap::kNearest) << "frame " << k;
    // drawn when it first shows, and again whenever it asks
    if (k == 0 || frames[k - 1].first[2] == nullptr || (left->flags & Frap::kRedraw) != 0) paintLeft();
    for (int i = 0; i < 8; ++i) EXPECT_EQ(shown(i), (std::array<int, 3>{red, 40, 40})) << "frame " << k;
  }
  const std::string log = enginetest::Log();
  const std::string line = "Frame::layoutPalette() error...";
  ASSERT_NE(log.find(line), std::string::npos);
  EXPECT_EQ(log.find(line, log.find(line) + 1), std::string::npos) << log;
}

// One frap needing more than a half fits nowhere while the palette is
// split: the palette does not change halves frame after frame, and becomes
// whole, where the frap then shows its own colours.
TEST_F(FrameTest, AFrapLargerThanAHalfShowsOnceThePaletteIsWhole) {
  FakePipeline pipeline(8, 1);
  RefPtr<Frame> frame = new Frame(236, 10);
  ASSERT_TRUE(Display_paletteState().split);
  RefPtr<PaletteFrap> big = colours(200, 3);
  runFrame(frame.get(), {{big.get(), 300}});
  EXPECT_EQ(big->mode, Frap::kNearest);
  EXPECT_FALSE(Display_paletteState().split);
  for (int k = 0; k < 4; ++k) runFrame(frame.get(), {{big.get(), 300}});
  EXPECT_FALSE(Display_paletteState().split);
  ASSERT_EQ(big->mode, Frap::kFull);
  EXPECT_EQ(big->flags & Frap::kRedraw, 0);
  const std::uint8_t* hw = Display_hardwarePalette()->entries();
  ASSERT_GE(big->position, 10);
  EXPECT_EQ(std::memcmp(hw + 3 * (big->position - 10), big->palette()->entries(), 200 * 3), 0);
}

TEST_F(FrameTest, AnUnchangedFrameLeavesTheHardwareCopyAlone) {
  FakePipeline pipeline(8, 2);
  RefPtr<Frame> frame = new Frame(236, 10);
  RefPtr<PaletteFrap> a = colours(40, 5);
  // The first frame brings new colours: the halves change.
  runFrame(frame.get(), {{a.get(), 10}});
  EXPECT_EQ(frame->halfInUse(), 1);
  VgaPalette* hw = Display_hardwarePalette();
  // laid out in the first half, shown through the second
  EXPECT_EQ(std::vector<std::uint8_t>(hw->entries() + 118 * 3, hw->entries() + 158 * 3),
            std::vector<std::uint8_t>(a->palette()->entries(), a->palette()->entries() + 120));
  const std::vector<std::uint8_t> before(hw->entries(), hw->entries() + 236 * 3);
  // The same colours again: 257 inside, nothing moves or is copied.
  std::vector<std::uint8_t> current(768), fresh(768);
  std::memcpy(current.data() + 10 * 3, hw->entries(), 236 * 3);
  ++Display_frameCounter;
  Frame_addFrap(frame.get(), PictRect{0, 0, 9, 0}, a.get());
  EXPECT_EQ(frame->layoutPalette(frame->fraps(), current.data(), fresh.data(), true), 257);
  frame->emptyFrapList();
  runFrame(frame.get(), {{a.get(), 10}});
  EXPECT_EQ(std::vector<std::uint8_t>(hw->entries(), hw->entries() + 236 * 3), before);
  EXPECT_FALSE(Display_paletteState().pending);
  EXPECT_EQ(frame->halfInUse(), 1);
  EXPECT_TRUE(pipeline.cursorTables.empty());
}

TEST_F(FrameTest, AChangeFlipsHalvesAndRemapsTheScreenInOnePass) {
  FakePipeline pipeline(4, 2);
  RefPtr<Frame> frame = new Frame(236, 10);
  RefPtr<PaletteFrap> kept = colours(40, 7);
  RefPtr<ColorFrap> added = ColorFrap_Get(Rgba{255, 0, 0, 255});
  RefPtr<ColorFrap> later = ColorFrap_Get(Rgba{0, 0, 255, 255});
  runFrame(frame.get(), {{kept.get(), 20}, {later.get(), 5}});
  runFrame(frame.get(), {{kept.get(), 20}, {later.get(), 5}});
  // shown from the second half: the 40 colours at 128, the blue one at 168
  ASSERT_EQ(frame->halfInUse(), 1);
  ASSERT_EQ(kept->position, 128);
  ASSERT_EQ(later->position, 168);
  std::uint8_t* px = pipeline.screen->pixels();
  const std::uint8_t shown[8] = {128, 130, 167, 168, 0, 9, 255, 200};
  for (int y = 0; y < 2; ++y) std::memcpy(pipeline.screen->row(y), shown + y * 4, 4);
  ASSERT_NE(px, nullptr);

  // A new colour placed between them moves the blue one: the frame changes
  // halves and the unchanged colours' pixels follow them in one pass.
  runFrame(frame.get(), {{kept.get(), 20}, {added.get(), 5}, {later.get(), 5}});
  EXPECT_EQ(frame->halfInUse(), 0);
  ASSERT_EQ(pipeline.cursorTables.size(), 1u);
  std::vector<int> got;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) got.push_back(pipeline.screen->row(y)[x]);
  // 128..167 go to 10..49; the blue colour moved onto an entry that already
  // held it (the gap below the full colours repeats it), so it counts as
  // kept and follows too; other entries stay
  EXPECT_EQ(got, (std::vector<int>{10, 12, 49, 51, 0, 9, 255, 200}));
  EXPECT_EQ(pipeline.cursorTables[0][130], 12);
  EXPECT_EQ(pipeline.flushes, 0);
  // The new colours were copied into the half now shown.
  VgaPalette* hw = Display_hardwarePalette();
  EXPECT_EQ(0, std::memcmp(hw->entries(), kept->palette()->entries(), 40 * 3));
  EXPECT_EQ(hw->entries()[40 * 3], 63);      // red
  EXPECT_EQ(hw->entries()[41 * 3 + 2], 63);  // blue
}

TEST_F(FrameTest, AWholePaletteSplitsAtItsFirstChange) {
  FakePipeline pipeline(4, 1);
  Display_paletteState().splitRequested = false;
  RefPtr<Frame> frame = new Frame(236, 10);
  ASSERT_EQ(frame->usableCount(), 236);
  RefPtr<PaletteFrap> kept = colours(40, 3);
  RefPtr<OwnPaletteFrap> wide = new OwnPaletteFrap(200, 8);  // too many to show in full
  RefPtr<ColorFrap> added = ColorFrap_Get(Rgba{255, 0, 0, 255});

  // Most colours new while the palette is whole: black during the update,
  // everything redrawn, and the palette stays whole (one frap is reduced).
  runFrame(frame.get(), {{kept.get(), 30}, {wide.get(), 10}});
  EXPECT_TRUE(Display_paletteState().pending);
  EXPECT_FALSE(Display_paletteState().split);
  EXPECT_FALSE(Display_PaletteReduced());
  EXPECT_NE(kept->flags & Frap::kRedraw, 0);
  EXPECT_EQ(0, std::memcmp(Display_hardwarePalette()->entries(), kept->palette()->entries(), 40 * 3));
  runFrame(frame.get(), {{kept.get(), 30}, {wide.get(), 10}});
  EXPECT_FALSE(Display_paletteState().pending);

  // A change keeping most colours: the palette splits, the screen is copied
  // whole once, then its pixels move to the other half in one pass.
  const std::uint8_t shown[4] = {10, 49, 50, 3};
  std::memcpy(pipeline.screen->row(0), shown, 4);
  runFrame(frame.get(), {{kept.get(), 30}, {added.get(), 2}, {wide.get(), 10}});
  EXPECT_TRUE(Display_paletteState().split);
  EXPECT_TRUE(Display_PaletteReduced());
  EXPECT_EQ(frame->halfInUse(), 1);
  EXPECT_EQ(pipeline.flushes, 1);
  EXPECT_EQ(pipeline.cursorTables.size(), 1u);
  const std::uint8_t* row = pipeline.screen->row(0);
  EXPECT_EQ(std::vector<int>(row, row + 4), (std::vector<int>{128, 167, 169, 3}));
}

TEST_F(FrameTest, AWholePaletteLaidOutPastItsFirstHalfStaysWhole) {
  // Halves cannot hold this layout: the change is shown by redrawing the
  // screen (black meanwhile), never by moving pixels out of the range.
  FakePipeline pipeline(4, 1);
  Display_paletteState().splitRequested = false;
  RefPtr<Frame> frame = new Frame(236, 10);
  RefPtr<PaletteFrap> big = colours(150, 9);
  RefPtr<OwnPaletteFrap> wide = new OwnPaletteFrap(200, 8);
  RefPtr<ColorFrap> added = ColorFrap_Get(Rgba{255, 0, 0, 255});
  runFrame(frame.get(), {{big.get(), 30}, {wide.get(), 10}});
  runFrame(frame.get(), {{big.get(), 30}, {wide.get(), 10}});
  ASSERT_FALSE(Display_paletteState().pending);
  runFrame(frame.get(), {{big.get(), 30}, {added.get(), 2}, {wide.get(), 10}});
  EXPECT_FALSE(Display_paletteState().split);
  EXPECT_TRUE(Display_paletteState().pending);
  EXPECT_EQ(frame->halfInUse(), 0);
  EXPECT_NE(big->flags & Frap::kRedraw, 0);
  EXPECT_TRUE(pipeline.cursorTables.empty());
  EXPECT_EQ(pipeline.flushes, 0);
  EXPECT_EQ(Display_hardwarePalette()->entries()[150 * 3], 63);  // the new red, whole palette copied
}

TEST_F(FrameTest, RemappingAPictureMapsEveryPixelInPlace) {
  std::uint8_t table[256];
  for (int i = 0; i < 256; ++i) table[i] = static_cast<std::uint8_t>(255 - i);
  for (const int side : {1, 3, 8, 13}) {  // rows of 4, 4, 8 and 16 bytes
    RefPtr<Pict> picture = new Pict(side, side);
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x) picture->row(y)[x] = static_cast<std::uint8_t>(x * 17 + y);
    Display_RemapPicture(*picture, table);
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x)
        ASSERT_EQ(picture->row(y)[x], 255 - static_cast<std::uint8_t>(x * 17 + y))
            << side << ":" << x << "," << y;
  }
}

TEST_F(FrameTest, FadeColoursBlendTheWrittenColours) {
  RefPtr<PaletteFrap> f = colours(1, 0);
  f->palette()->entries()[0] = 10;
  f->palette()->entries()[1] = 20;
  f->palette()->entries()[2] = 63;
  struct Case {
    Rgba global, own;
    std::uint8_t r, g, b;
  };
  const Case cases[] = {
      {kRgbaTransparent, kRgbaTransparent, 10, 20, 63},
      {Rgba{255, 255, 255, 255}, kRgbaTransparent, 63, 63, 63},
      {kRgbaTransparent, Rgba{0, 0, 0, 255}, 0, 0, 0},
      // the global fade wins over the frap's own
      {Rgba{0, 0, 0, 128}, Rgba{255, 255, 255, 255}, 4, 9, 31},
  };
  for (const Case& c : cases) {
    Display_SetFadeColor(c.global);
    f->fadeColor = c.own;
    std::uint8_t out[3] = {};
    Frap_WriteColors(out, *f->palette(), 1, *f);
    EXPECT_EQ(std::vector<int>(out, out + 3), (std::vector<int>{c.r, c.g, c.b}));
  }
  EXPECT_TRUE(Display_SetFadeColor(Rgba{1, 2, 3, 4}));
  EXPECT_FALSE(Display_SetFadeColor(Rgba{1, 2, 3, 4}));
  Display_SetFadeAmount(200);
  EXPECT_EQ(Display_FadeAmount(), 200);
  Display_SetFadeColor(kRgbaTransparent);
}

TEST(ScreenFraps, RemapTablesAndFixedEntries) {
  std::uint8_t table[256];
  Frap_Screen()->fillRemap(table, 0);
  const std::pair<int, int> screen[] = {{0, 0},     {9, 9},     {10, 0},    {127, 0},
                                        {128, 255}, {245, 255}, {246, 246}, {255, 255}};
  for (auto [from, to] : screen) EXPECT_EQ(table[from], to) << from;
  Frap_SystemColors()->fillRemap(table, 0);
  EXPECT_EQ(table[0], 246);
  EXPECT_EQ(table[9], 255);
  EXPECT_EQ(table[10], 0);
  EXPECT_EQ(table[19], 9);
  std::uint8_t fixed[5];
  EXPECT_EQ(ScreenPaletteFrap::fixedEntries(fixed, true), 5);
  EXPECT_EQ(std::vector<int>(fixed, fixed + 5), (std::vector<int>{0, 248, 247, 7, 246}));
  ScreenPaletteFrap::fixedEntries(fixed, false);
  EXPECT_EQ(std::vector<int>(fixed, fixed + 5), (std::vector<int>(5, 255)));
  EXPECT_EQ(Frap_Screen()->mode, Frap::kWholeScreen);
  EXPECT_EQ(Frap_SystemColors()->fullColors(), 20);
  // A release never ends them.
  RefPtr<Frap> held = Frap_Screen();
  held = nullptr;
  EXPECT_EQ(Frap_Screen()->fullColors(), 256);
}

}  // namespace
