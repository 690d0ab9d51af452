// The compose kernels: one colour or pixel operation over a rectangle of an
// image, at full strength, through a plain mask image, or through a mask in
// run-length form. Strides are in pixels.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/rle_image.h"

namespace imageops {

enum : int {
  COMPOSE_FILL = 2,
  COMPOSE_ADD = 3,
  COMPOSE_SUBTRACT = 4,
  COMPOSE_SCALE = 7,
  COMPOSE_INVERT = 8,
  COMPOSE_GREY = 9,
  COMPOSE_BLUR = 10,
  COMPOSE_BLUR_LIGHTEN = 14,
  COMPOSE_BLUR_DARKEN = 15,
  COMPOSE_LEVELS = 16,
};

inline bool IsBlurType(int type) {
  return type == COMPOSE_BLUR || type == COMPOSE_BLUR_LIGHTEN || type == COMPOSE_BLUR_DARKEN;
}

// What a kernel reads besides the destination: the packed colour, and for the
// blur types the neighbourhood copy of (w + 4) x (h + 4) pixels whose pixel
// (2, 2) lies under the rectangle's first pixel.
struct ComposeInput {
  std::uint32_t colour = 0;
  const std::uint32_t* neighbourhood = nullptr;
};

// The 256-entry table of COMPOSE_LEVELS for brightness (bits 0-7) and
// contrast (bits 8-15) of amount; 100 leaves a value as it is.
void BuildLevelsTable(std::int32_t amount, std::uint8_t (&table)[256]);

void ComposeKernelNoMask(std::uint32_t* dst, std::ptrdiff_t stride, std::int32_t width, std::int32_t height,
                         const ComposeInput& in, std::int32_t channels, int type, std::int32_t amount,
                         int dst_mode, int* result_mode);

void ComposeKernelArgbMask(std::uint32_t* dst, std::ptrdiff_t stride, std::int32_t width, std::int32_t height,
                           const ComposeInput& in, std::int32_t channels, const std::uint32_t* mask,
                           std::ptrdiff_t mask_stride, int type, std::int32_t amount, int dst_mode,
                           int mask_mode, int* result_mode);

// Always a fill of the colour (type 2, amount 0) through the mask's rows
// mask_y .. mask_y + height - 1 from column mask_x.
void ComposeKernelRunMask(std::uint32_t* dst, std::ptrdiff_t stride, std::int32_t width, std::int32_t height,
                          std::uint32_t colour, std::int32_t channels, const RleImage& mask,
                          std::int32_t mask_x, std::int32_t mask_y, std::int32_t mask_width, int dst_mode,
                          int mask_mode, int* result_mode);

}  // namespace imageops
