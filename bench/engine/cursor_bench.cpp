// 1000 moves of a 32 x 32 software cursor with a transparent colour over a
// drawn 640 x 480 screen (save, compose, restore, present on a headless
// 32-bit window), beside memcpy of the same bytes in the same run: for each
// move the cursor's 32 x 32 bytes copied three times (saved, composed,
// restored).
#include <cstdint>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/engine/anchor_ratio.h"
#include "engine/display/cursor.h"
#include "engine/display/screen_device.h"
#include "engine/display/wingpict.h"
#include "platform/window.h"

namespace {

constexpr int kMoves = 1000;
constexpr int kSide = 32;

void BM_SoftwareCursorThousandMoves(benchmark::State& state) {
  plat::HeadlessWindow window;
  window.SetDesktop(640, 480);
  window.OpenDisplay();
  window.SetDisplayMode({640, 480, 32}, true);
  window.CreateSurface();
  ScreenDevice device(window);
  if (!device.attach()) {
    state.SkipWithError("no screen");
    return;
  }
  std::vector<plat::PaletteEntry> palette(256);
  for (int i = 0; i < 256; ++i)
    palette[static_cast<std::size_t>(i)] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                                            static_cast<std::uint8_t>(i * 3), 0};
  device.setEntries(0, 256, palette.data());
  device.animate();
  // the drawn screen
  std::vector<std::uint8_t> screen(640 * 480);
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x)
      screen[static_cast<std::size_t>(y * 640 + x)] = static_cast<std::uint8_t>(x ^ y);
  DibInfo info;
  info.width = 640;
  info.height = -480;
  for (int i = 0; i < 256; ++i) info.colors[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(i);
  device.setDIBits(0, 0, 640, 480, 0, 0, 0, 480, screen.data(), 640, info);
  ScreenTarget& target = ScreenTarget_get();
  const ScreenTarget saved = target;
  target.device = &device;
  target.origin = {0, 0};

  // an arrow-like picture: an opaque frame around a transparent middle
  RefPtr<Pict> picture(new Pict(kSide, kSide));
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x)
      picture->row(y)[x] = static_cast<std::uint8_t>(x < 4 || y < 4 || x > 27 || y > 27 ? 7
                                                     : (x + y) % 3                      ? 255
                                                                                        : 9);
  picture->transparent = 1;
  std::uint8_t map[256];
  for (int i = 0; i < 256; ++i) map[i] = static_cast<std::uint8_t>(i);
  SoftwareCursor cursor;
  cursor.setImage(picture.get(), map, 256, true);
  cursor.showAt({100, 100});

  std::vector<std::uint8_t> a(kSide * kSide, 1), b(kSide * kSide);
  int x = 100, y = 100, dx = 3, dy = 2;
  benchanchor::RunBesideAnchor(
      state, "memcpy",
      [&] {
        for (int i = 0; i < kMoves; ++i) {
          x += dx;
          y += dy;
          if (x < 20 || x > 600) dx = -dx;
          if (y < 20 || y > 440) dy = -dy;
          cursor.moveTo({x, y});
        }
        benchmark::DoNotOptimize(window.Pixels().data());
        window.ClearLocks();  // the headless window lists every lock
      },
      [&] {
        for (int i = 0; i < kMoves * 3; ++i) {
          benchmark::DoNotOptimize(a.data());
          std::memcpy(b.data(), a.data(), a.size());
          benchmark::ClobberMemory();
        }
      });
  state.SetItemsProcessed(state.iterations() * kMoves);
  cursor.resetForTesting();
  target = saved;
}
BENCHMARK(BM_SoftwareCursorThousandMoves)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
