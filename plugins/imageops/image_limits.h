// Caps on the pictures that the image file readers accept. Every size read
// from a file is checked against them before anything is allocated.
#pragma once

#include <cstdint>

namespace imageops {

struct ImageLimits {
  std::int64_t max_side = 32767;       // width and height
  std::int64_t max_pixels = 64 << 20;  // width x height
};

inline bool WithinLimits(std::int64_t width, std::int64_t height, const ImageLimits& limits) {
  return width >= 1 && height >= 1 && width <= limits.max_side && height <= limits.max_side &&
         width * height <= limits.max_pixels;
}

}  // namespace imageops
