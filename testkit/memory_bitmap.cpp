/*
 * Allocates a picture and fills it pixel by pixel, top row first, with numbers drawn from the
 * caller's generator.
 */
#include "testkit/memory_bitmap.h"

namespace testkit {

MemoryBitmap::MemoryBitmap(std::int32_t width, std::int32_t height, Frap* frap, bool transparent)
    : pict_(new Pict(width, height)), frap_(frap), transparent_(transparent) {}

void MemoryBitmap::fillRandom(std::mt19937& rng, bool with255) {
  // Both ends are included, so without with255 the value 255 cannot come up.
  std::uniform_int_distribution<int> d(0, with255 ? 255 : 254);
  for (std::int32_t y = 0; y < pict_->height(); ++y)
    for (std::int32_t x = 0; x < pict_->width(); ++x) at(x, y) = static_cast<std::uint8_t>(d(rng));
}

}  // namespace testkit
