// The display's byte loops beside memcpy of the same bytes in the same run:
// drawing a transparent 256 x 256 picture through a colour table, moving
// palette indexes by a delta, the per-frame palette layout of 30 fraps that
// did not change, and remapping a 640 x 480 screen after a change of halves.
#include <cstdint>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/engine/anchor_ratio.h"
#include "engine/display/frame.h"
#include "engine/display/pict.h"
#include "engine/display/pipeline_hooks.h"

namespace {

void BM_DrawRemappedTransparent256(benchmark::State& state) {
  Pict src(256, 256), dst(256, 256);
  src.transparent = 1;
  for (int y = 0; y < 256; ++y) {
    std::uint8_t* r = src.row(y);
    for (int x = 0; x < 256; ++x) r[x] = static_cast<std::uint8_t>((x * 7 + y * 13) % 5 == 0 ? 255 : x ^ y);
  }
  std::uint8_t table[256];
  for (int i = 0; i < 256; ++i) table[i] = static_cast<std::uint8_t>(255 - i);
  std::vector<std::uint8_t> a(256 * 256, 1), b(256 * 256);
  benchanchor::RunBesideAnchor(
      state, "memcpy",
      [&] {
        src.drawRemapped(dst, {0, 0}, {0, 0, 255, 255}, table, 0);
        benchmark::DoNotOptimize(dst.lockPixels());
      },
      [&] {
        benchmark::DoNotOptimize(a.data());
        std::memcpy(b.data(), a.data(), a.size());
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
      });
  state.SetBytesProcessed(state.iterations() * 256 * 256);
}
BENCHMARK(BM_DrawRemappedTransparent256);

void BM_BytesAddDelta64k(benchmark::State& state) {
  std::vector<std::uint8_t> a(65536, 3), b(65536);
  benchanchor::RunBesideAnchor(
      state, "memcpy",
      [&] {
        Bytes_AddDelta(a.data() + 1, a.size() - 1, 16);
        Bytes_AddDelta(a.data() + 1, a.size() - 1, -16);
        benchmark::DoNotOptimize(a.data());
      },
      [&] {
        std::memcpy(b.data(), a.data(), a.size());
        benchmark::ClobberMemory();
        std::memcpy(a.data(), b.data(), a.size());
        benchmark::ClobberMemory();
      });
}
BENCHMARK(BM_BytesAddDelta64k);

// A pipeline with nothing but a screen picture.
class ScreenOnly : public DisplayPipelineHooks {
 public:
  explicit ScreenOnly(Pict* screen) : screen_(screen) {}
  Pict* screenPicture() override { return screen_; }
  void flushWholeScreen() override {}
  void addToDirtyList(RectList*, const PictRect&) override {}
  void remapCursor(const std::uint8_t*) override {}

 private:
  Pict* screen_;
};

// The usual frame: 30 fraps on screen whose colours stay where they are;
// the anchor copies the 3 x 256 palette bytes a layout reads and writes.
void BM_LayoutThirtyUnchangedFraps(benchmark::State& state) {
  DisplayPalette_resetForTesting();
  RefPtr<Frame> frame = new Frame(236, 10);
  std::vector<RefPtr<Frap>> fraps;
  for (int i = 0; i < 30; ++i) {
    if (i % 3 == 0) {
      RefPtr<PaletteFrap> f = new PaletteFrap(8);
      for (int k = 0; k < 24; ++k) f->palette()->entries()[k] = static_cast<std::uint8_t>((i * 24 + k) & 63);
      fraps.emplace_back(f.get());
    } else {
      fraps.emplace_back(ColorFrap_Get(
          Rgba{static_cast<std::uint8_t>(i * 8), static_cast<std::uint8_t>(255 - i * 8), 40, 255}));
    }
  }
  const auto run_frame = [&] {
    ++Display_frameCounter;
    for (std::size_t i = 0; i < fraps.size(); ++i)
      Frame_addFrap(frame.get(), PictRect{0, 0, static_cast<std::int32_t>(i * 3), 0}, fraps[i].get());
    Display_CalculatePalette(frame.get(), nullptr);
  };
  // settle: the first frames bring the colours in
  for (int i = 0; i < 4; ++i) run_frame();
  std::vector<std::uint8_t> a(256 * 3 * 2, 1), b(256 * 3 * 2);
  benchanchor::RunBesideAnchor(state, "memcpy", run_frame, [&] {
    benchmark::DoNotOptimize(a.data());
    std::memcpy(b.data(), a.data(), a.size());
    benchmark::ClobberMemory();
  });
  frame = nullptr;
  DisplayPalette_resetForTesting();
}
BENCHMARK(BM_LayoutThirtyUnchangedFraps);

// Moving the screen's pixels to the other half in one pass.
void BM_RemapScreen640x480(benchmark::State& state) {
  DisplayPalette_resetForTesting();
  RefPtr<Pict> screen = new Pict(640, 480);
  for (int y = 0; y < 480; ++y) {
    std::uint8_t* r = screen->row(y);
    for (int x = 0; x < 640; ++x) r[x] = static_cast<std::uint8_t>(x ^ y);
  }
  ScreenOnly hooks(screen.get());
  DisplayPipelineHooks* old = Display_setPipelineHooks(&hooks);
  RefPtr<Frame> frame = new Frame(236, 10);
  RefPtr<PaletteFrap> moved = new PaletteFrap(100);
  moved->mode = Frap::kFull;
  moved->savedPosition = 10;
  moved->position = 128;
  std::vector<std::uint8_t> a(640 * 480, 1), b(640 * 480);
  benchanchor::RunBesideAnchor(
      state, "memcpy",
      [&] {
        // there and back, so the pixels stay the same from run to run
        moved->savedPosition = 10;
        moved->position = 128;
        Display_RemapScreen(frame.get(), moved.get(), nullptr);
        moved->savedPosition = 128;
        moved->position = 10;
        Display_RemapScreen(frame.get(), moved.get(), nullptr);
        benchmark::DoNotOptimize(screen->lockPixels());
      },
      [&] {
        benchmark::DoNotOptimize(a.data());
        std::memcpy(b.data(), a.data(), a.size());
        benchmark::ClobberMemory();
        std::memcpy(a.data(), b.data(), a.size());
        benchmark::ClobberMemory();
      });
  state.SetBytesProcessed(state.iterations() * 640 * 480 * 2);
  Display_setPipelineHooks(old);
  frame = nullptr;
  DisplayPalette_resetForTesting();
}
BENCHMARK(BM_RemapScreen640x480);

}  // namespace

BENCHMARK_MAIN();
