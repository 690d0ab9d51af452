/*
 * Copies a rectangle of the screen picture into a new canvas and then picks the palette that goes
 * with it. The copy is first filled with the outside index and the screen is drawn over that, so
 * the order of the two matters. The lowest and highest index found afterwards decide whether the
 * pixels move down to 0 with a trimmed palette or stay put with all 256 colours.
 */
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

// The colours the window shows, by palette entry, in 6 bits a component
// (the static colours as shown, not black).
void ShownEntries(std::uint8_t (&out)[256 * 3]) {
  for (int e = 0; e < 256; ++e) {
    const std::uint32_t rgb = Palette_shownColour(e);
    // Dropping the low two bits maps 0..255 to 0..63, so 255 becomes 63 and 200 becomes 50.
    out[e * 3] = static_cast<std::uint8_t>((rgb >> 16 & 0xFF) >> 2);
    out[e * 3 + 1] = static_cast<std::uint8_t>((rgb >> 8 & 0xFF) >> 2);
    out[e * 3 + 2] = static_cast<std::uint8_t>((rgb & 0xFF) >> 2);
  }
}

}  // namespace

RefPtr<BitCan> ScreenShot_Take(const PictRect* rect) {
  BitCan* screenCanvas = Display_screenCanvas();
  if (!Display_currentFrame() || !screenCanvas || !screenCanvas->picture()) return nullptr;
  Pict& screen = *screenCanvas->picture();
  const PictRect r = rect ? *rect : PictRect{0, 0, screen.width() - 1, screen.height() - 1};
  // Both edges belong to the rectangle, hence the + 1: left 10 and right 19 give 10. The sum is
  // done in 64 bits so that extreme edges cannot overflow, and a reversed rectangle ends as 0.
  const std::int64_t width = std::max<std::int64_t>(std::int64_t{r.right} - r.left + 1, 0);
  const std::int64_t height = std::max<std::int64_t>(std::int64_t{r.bottom} - r.top + 1, 0);
  if (width > kLargestSide || height > kLargestSide) return nullptr;
  const PictLayout layout =
      Pict_layoutFor(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height));
  // A picture larger than the cache's whole arena could not be held even with everything else
  // purged, so it is refused before allocating.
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

  std::uint8_t shown[256 * 3];
  ShownEntries(shown);
  // Without pixels there is no range to trim.
  if (!copy.hasBlock() || lowest < kOutsideIndex || highest >= kFirstStatic) {
    shot->setPalette(VgaPalette(256, shown));
    return shot;
  }
  for (std::int32_t y = 0; y < copy.height(); ++y) {
    std::uint8_t* row = copy.row(y);
    for (std::int32_t x = 0; x < copy.width(); ++x) row[x] = static_cast<std::uint8_t>(row[x] - lowest);
  }
  // With indexes 12 to 40 the palette gets 29 colours, read from byte 36 of the table, and pixel
  // 12 has become 0.
  shot->setPalette(VgaPalette(highest - lowest + 1, shown + lowest * 3));
  return shot;
}
