// A frame of N display objects (one of them moving) through the display
// tree's build, prune and paint walks, painting into an 8-bit 640 x 480
// screen; beside memcpy of the whole screen and beside pixman filling the
// same rectangles, in the same run. memcpy is a floor (it neither walks nor
// clips). Target (docs/PERFORMANCE.md's table): 1000 objects under 1 ms and at most
// 12x the 100-object frame.
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <pixman.h>

#include "bench/engine/anchor_ratio.h"
#include "engine/display/displayobject.h"
#include "engine/display/frap.h"
#include "engine/display/pict.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr ShortRect kScreen{0, 0, kWidth - 1, kHeight - 1};

std::vector<std::uint8_t>& Screen() {
  static std::vector<std::uint8_t> screen(static_cast<std::size_t>(kWidth) * kHeight);
  return screen;
}

void Fill(const ShortRect& r, std::uint8_t colour) {
  const ShortRect c = r.intersected(kScreen);
  if (c.isEmpty()) return;
  for (int y = c.top; y <= c.bottom; ++y)
    std::memset(&Screen()[static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(c.left)], colour,
                static_cast<std::size_t>(c.width()));
}

// An opaque box that paints the part of itself that must be repainted.
class Box : public DisplayObject {
 public:
  Box(ShortRect r, std::uint8_t colour, Frap* frap)
      : DisplayObject(static_cast<const TypeRecord*>(nullptr)), rect_(r), colour_(colour), frap_(frap) {}
  Frob* makeFrob(const MonitorView& view, Frob* reuse) override {
    Frob* f = reuse ? reuse : new Frob(this);
    f->bounds = rect_.intersected(view.clip);
    f->opaque = f->bounds;
    f->frap = frap_;
    return f;
  }
  void paint(Pict&, Frob& frob, RectList& dirty) override {
    Fill((frob.flags & kFrobDirty) ? frob.dirty : dirty.coveredBounds(frob.bounds), colour_);
  }
  void MoveBy(int dx) {
    rect_.offset({dx, 0});
    markChanged();
  }
  const ShortRect& Place() const { return rect_; }

 private:
  ShortRect rect_;
  std::uint8_t colour_;
  Frap* frap_;
};

struct Scene {
  explicit Scene(int n) : frap(ColorFrap_Get(Rgba{9, 9, 9, 255})) {
    root = new Box(kScreen, 1, frap.get());
    std::mt19937 rng(43);
    std::uniform_int_distribution<int> x(0, kWidth - 40), y(0, kHeight - 40), side(8, 40);
    for (int i = 0; i < n; ++i) {
      const int l = x(rng), t = y(rng);
      Box* b = new Box(ShortRect::fromEdges(l, t, l + side(rng) - 1, t + side(rng) - 1),
                       static_cast<std::uint8_t>(10 + i % 200), frap.get());
      root->appendEntry(new Entry(b));
      boxes.push_back(b);
    }
    Frame();  // the first frame paints everything
  }
  ~Scene() { Frob_Delete(root_frob); }
  void Frame() {
    ++Display_frameCounter;
    MonitorView view = MonitorView_standard(kScreen);
    FrobCursor cursor = FrobCursor::root(&root_frob);
    root->buildFrobs(view, cursor);
    RectList uncovered(kScreen);
    RectList invalid;
    invalid.takeFrom(moved);
    Frob_prune(root_frob, false, uncovered, invalid);
    Pict canvas;
    Frob_paintList(&root_frob, canvas, invalid);
  }
  // One box moves to and fro; its old place is repainted too.
  void Step() {
    Box* b = boxes.front();
    moved.add(b->Place());
    b->MoveBy((++steps & 16) ? 1 : -1);
    Frame();
  }

  RefPtr<Frap> frap;
  RefPtr<Box> root;
  std::vector<Box*> boxes;
  Frob* root_frob = nullptr;
  RectList moved;
  int steps = 0;
};

void BM_DisplayTreeFrame(benchmark::State& state) {
  Scene scene(static_cast<int>(state.range(0)));
  std::vector<std::uint8_t> copy(Screen().size());
  benchanchor::RunBesideAnchor(
      state, "memcpy", [&] { scene.Step(); },
      [&] {
        std::memcpy(copy.data(), Screen().data(), copy.size());
        benchmark::DoNotOptimize(copy.data());
      });
}
BENCHMARK(BM_DisplayTreeFrame)->Arg(10)->Arg(100)->Arg(1000)->Arg(5000);

// The same frame beside pixman filling every box's rectangle.
void BM_DisplayTreeFrameVsPixman(benchmark::State& state) {
  Scene scene(static_cast<int>(state.range(0)));
  std::vector<std::uint32_t> bits(static_cast<std::size_t>(kWidth) * kHeight / 4);
  pixman_image_t* image = pixman_image_create_bits(PIXMAN_a8, kWidth, kHeight, bits.data(), kWidth);
  std::vector<pixman_rectangle16_t> rects;
  for (const Box* b : scene.boxes) {
    const ShortRect r = b->Place().intersected(kScreen);
    rects.push_back(
        {r.left, r.top, static_cast<std::uint16_t>(r.width()), static_cast<std::uint16_t>(r.height())});
  }
  const pixman_color_t colour{0x8000, 0x8000, 0x8000, 0xFFFF};
  benchanchor::RunBesideAnchor(
      state, "pixman", [&] { scene.Step(); },
      [&] {
        pixman_image_fill_rectangles(PIXMAN_OP_SRC, image, &colour, static_cast<int>(rects.size()),
                                     rects.data());
      });
  pixman_image_unref(image);
}
BENCHMARK(BM_DisplayTreeFrameVsPixman)->Arg(10)->Arg(100)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
