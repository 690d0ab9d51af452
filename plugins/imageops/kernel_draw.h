// The draw kernels: combine a clipped, already resampled source rectangle
// with the same-sized rectangle of a destination, and lower the destination's
// result mode so that the draw mode stored afterwards still describes its
// alpha. Strides are in pixels.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/rle_image.h"

namespace imageops {

enum : int {
  DRAW_BLEND = 1,
  DRAW_COPY = 2,
  DRAW_ADD = 3,
  DRAW_SUBTRACT = 4,
  DRAW_LIGHTEN = 5,
  DRAW_DARKEN = 6,
  DRAW_COLOR_TO_ALPHA = 11,
  DRAW_ALPHA_TO_COLOR = 12,
};

// Source over destination for one pixel with source alpha sa (1..255) and the
// destination alpha da that decides the case; all four bytes of the result.
std::uint32_t OverPixel(std::uint32_t d, std::uint32_t s, std::uint32_t sa, std::uint32_t da);

void DrawKernelPlain(std::uint32_t* dst, std::ptrdiff_t dst_stride, const std::uint32_t* src,
                     std::ptrdiff_t src_stride, std::int32_t width, std::int32_t height,
                     std::int32_t channels, int type, std::int32_t extra, int dst_mode, int src_mode,
                     int* result_mode);

void DrawKernelMasked(std::uint32_t* dst, std::ptrdiff_t dst_stride, const std::uint32_t* src,
                      std::ptrdiff_t src_stride, std::int32_t width, std::int32_t height,
                      std::int32_t channels, const std::uint32_t* mask, std::ptrdiff_t mask_stride, int type,
                      std::int32_t extra, int dst_mode, int src_mode, int mask_mode, int* result_mode);

// The source is the whole run-length image; the rectangle starts at (sx, sy).
void DrawKernelRunSource(std::uint32_t* dst, std::ptrdiff_t dst_stride, const RleImage& src,
                         std::int32_t src_width, std::int32_t sx, std::int32_t sy, std::int32_t width,
                         std::int32_t height, std::int32_t channels, int type, int dst_mode, int src_mode,
                         int* result_mode);

}  // namespace imageops
