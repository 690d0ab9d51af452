// A whole frame of N display objects (one of them moving) through the
// display pass: build, palette, prune, paint into the screen canvas and the
// copy of what changed to the window's 32-bit surface (a headless window);
// beside memcpy of the 8-bit screen and beside pixman filling the same
// rectangles, in the same run.
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <pixman.h>

#include "bench/engine/anchor_ratio.h"
#include "engine/display/display_pipeline.h"
#include "engine/display/displayobject.h"
#include "engine/display/frame.h"
#include "engine/display/frap.h"
#include "engine/display/pict.h"
#include "engine/display/render.h"
#include "engine/display/vgawin.h"
#include "engine/foundation/display.h"
#include "platform/window.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr ShortRect kScreen{0, 0, kWidth - 1, kHeight - 1};

// An opaque box that paints the part of itself that must be repainted.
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
    f->frap = ColorFrap_Get(Rgba{colour_, 0, 0, 255});
    return f;
  }
  void paint(Pict& canvas, Frob& frob, RectList& dirty) override {
    const ShortRect r =
        ((frob.flags & kFrobDirty) ? frob.dirty : dirty.coveredBounds(frob.bounds)).intersected(frob.bounds);
    if (r.isEmpty()) return;
    for (int y = r.top; y <= r.bottom; ++y)
      std::memset(canvas.row(y) + r.left, colour_, static_cast<std::size_t>(r.width()));
  }
  void moveBy(int dx) {
    rect_.offset({dx, 0});
    markChanged();
  }
  const ShortRect& place() const { return rect_; }

 private:
  ShortRect rect_;
  std::uint8_t colour_;
};

// The window, the display and a tree of boxes over a full-screen one.
struct Scene {
  explicit Scene(int n) {
    window.SetDesktop(1024, 768);
    window.SetModes({{640, 480, 32}, {1024, 768, 32}});
    VgaWin_SetInstance(&window);
    Display_SetMode(kVgaWinWindowMode);
    VgaWin_WindowProc(plat::WM_ACTIVATE, plat::WA_ACTIVE, 0);
    VgaWin_WindowProc(plat::WM_SETFOCUS, 0, 0);
    VgaWin_WindowProc(plat::WM_QUERYNEWPALETTE, 0, 0);
    root = new Box(kScreen, 10);
    std::mt19937 rng(43);
    std::uniform_int_distribution<int> x(0, kWidth - 40), y(0, kHeight - 40), side(8, 40);
    for (int i = 0; i < n; ++i) {
      const int l = x(rng), t = y(rng);
      auto* b = new Box(ShortRect::fromEdges(l, t, l + side(rng) - 1, t + side(rng) - 1),
                        static_cast<std::uint8_t>(11 + i % 16));
      root->appendEntry(new Entry(b));
      boxes.push_back(b);
    }
    Display_Update(root.get());  // the first frame paints everything
  }
  ~Scene() {
    Display_Update(nullptr);
    root = nullptr;
    DisplayPipeline_resetForTesting();
    DisplayPalette_resetForTesting();
    VgaWin_resetForTesting();
  }
  // One box moves to and fro.
  void step() {
    boxes.front()->moveBy((++steps & 16) ? 1 : -1);
    Display_Update(root.get());
  }

  plat::HeadlessWindow window;
  RefPtr<Box> root;
  std::vector<Box*> boxes;
  int steps = 0;
};

void BM_FrameOverTheWindow(benchmark::State& state) {
  Scene scene(static_cast<int>(state.range(0)));
  Pict* screen = Display_screenCanvas()->picture();
  std::vector<std::uint8_t> copy(static_cast<std::size_t>(kWidth) * kHeight);
  benchanchor::RunBesideAnchor(
      state, "memcpy", [&] { scene.step(); },
      [&] {
        for (int y = 0; y < kHeight; ++y)
          std::memcpy(copy.data() + static_cast<std::size_t>(y) * kWidth, screen->row(y), kWidth);
        benchmark::DoNotOptimize(copy.data());
      });
}
BENCHMARK(BM_FrameOverTheWindow)->Arg(10)->Arg(100)->Arg(1000);

// The same frame beside pixman filling every box's rectangle.
void BM_FrameOverTheWindowVsPixman(benchmark::State& state) {
  Scene scene(static_cast<int>(state.range(0)));
  std::vector<std::uint32_t> bits(static_cast<std::size_t>(kWidth) * kHeight / 4);
  pixman_image_t* image = pixman_image_create_bits(PIXMAN_a8, kWidth, kHeight, bits.data(), kWidth);
  std::vector<pixman_rectangle16_t> rects;
  for (const Box* b : scene.boxes) {
    const ShortRect r = b->place().intersected(kScreen);
    rects.push_back(
        {r.left, r.top, static_cast<std::uint16_t>(r.width()), static_cast<std::uint16_t>(r.height())});
  }
  const pixman_color_t colour{0x8000, 0x8000, 0x8000, 0xFFFF};
  benchanchor::RunBesideAnchor(
      state, "pixman", [&] { scene.step(); },
      [&] {
        pixman_image_fill_rectangles(PIXMAN_OP_SRC, image, &colour, static_cast<int>(rects.size()),
                                     rects.data());
      });
  pixman_image_unref(image);
}
BENCHMARK(BM_FrameOverTheWindowVsPixman)->Arg(10)->Arg(100)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
