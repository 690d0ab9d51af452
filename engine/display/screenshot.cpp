#include "engine/display/screenshot.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/display/display_pipeline.h"
#include "engine/display/frame.h"
#include "engine/display/palette.h"
#include "engine/foundation/memcache.h"

namespace {

constexpr std::uint8_t kOutsideIndex = 10;
constexpr std::uint8_t kFirstStatic = 246;
// A picture side the engine's coordinates can name.
constexpr std::int64_t kLargestSide = 0x7FFF;

// The hardware-palette copy by absolute palette entry (entries outside the
// hardware range black).
void HardwareEntries(std::uint8_t (&out)[256 * 3]) {
  std::memset(out, 0, sizeof out);
  const VgaPalette* hw = Display_hardwarePalette();
  const Frame* frame = Display_currentFrame();
  if (!hw || !frame || hw->count() <= 0) return;
  const std::int32_t first = frame->firstEntry();
  const std::int32_t count = std::min(hw->count(), 256 - first);
  if (count > 0) std::memcpy(out + first * 3, hw->entries(), static_cast<std::size_t>(count) * 3);
}

}  // namespace

RefPtr<BitCan> ScreenShot_Take(const PictRect* rect) {
  BitCan* screenCanvas = Display_screenCanvas();
  if (!Display_currentFrame() || !screenCanvas || !screenCanvas->picture()) return nullptr;
  Pict& screen = *screenCanvas->picture();
  const PictRect r = rect ? *rect : PictRect{0, 0, screen.width() - 1, screen.height() - 1};
  const std::int64_t width = std::max<std::int64_t>(std::int64_t{r.right} - r.left + 1, 0);
  const std::int64_t height = std::max<std::int64_t>(std::int64_t{r.bottom} - r.top + 1, 0);
  if (width > kLargestSide || height > kLargestSide) return nullptr;
  const PictLayout layout =
      Pict_layoutFor(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height));
  if (MemCache::isStarted() &&
      static_cast<std::uint64_t>(layout.rowBytes) * static_cast<std::uint64_t>(layout.rows) >
          MemCache::arenaSize())
    return nullptr;

  RefPtr<BitCan> shot(new BitCan(
      PictPoint{static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)}, nullptr, false));
  Pict& copy = *shot->picture();
  std::uint8_t lowest = 255;
  std::uint8_t highest = 0;
  if (copy.hasBlock()) {
    std::memset(copy.lockPixels(), kOutsideIndex, copy.byteSize());
    screen.prepare();
    // a rectangle starting left of or above the screen lands further in
    screen.drawRemapped(copy, PictPoint{0, 0}, r, nullptr, 0);
    for (std::int32_t y = 0; y < copy.height(); ++y) {
      const std::uint8_t* row = copy.row(y);
      const auto [lo, hi] = std::minmax_element(row, row + copy.width());
      lowest = std::min(lowest, *lo);
      highest = std::max(highest, *hi);
    }
  }

  std::uint8_t hardware[256 * 3];
  HardwareEntries(hardware);
  if (!copy.hasBlock() || lowest < kOutsideIndex || highest >= kFirstStatic) {
    shot->setPalette(VgaPalette(256, hardware));
    return shot;
  }
  for (std::int32_t y = 0; y < copy.height(); ++y) {
    std::uint8_t* row = copy.row(y);
    for (std::int32_t x = 0; x < copy.width(); ++x) row[x] = static_cast<std::uint8_t>(row[x] - lowest);
  }
  shot->setPalette(VgaPalette(highest - lowest + 1, hardware + lowest * 3));
  return shot;
}
