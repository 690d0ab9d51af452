// The pixel blits with which the sprite engine draws: the rectangle blit, the
// scaled row blit and the run-length blit, in the three draw modes:
//   blend (0)        opaque source replaces, transparent leaves, anything
//                    between moves red, green and blue toward the source by
//                    its weight and keeps the destination's alpha;
//   opaque-only (1)  only source pixels with alpha 255 are copied;
//   copy (2)         every source pixel is copied.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/rle_image.h"

// width x height pixels from src to dst; pitches in pixels.
void BlitRect(std::uint32_t* dst, const std::uint32_t* src, std::int32_t width, std::int32_t height,
              std::ptrdiff_t dst_pitch, std::ptrdiff_t src_pitch, int mode);

// Destination pixel k takes source pixel (start + k x step) >> 16 (16.16 fixed point).
void BlitScaledRow(std::uint32_t* dst, const std::uint32_t* src, std::int32_t count, std::uint32_t step,
                   std::uint32_t start, int mode);

// Draws rows sy .. sy + rows - 1 of an RleImage of width x height pixels,
// skipping the first sx pixels of each row and drawing count pixels. The draw
// mode is the codes': transparent codes and zero runs leave the destination,
// opaque codes are copied, translucent codes (and literals of any alpha, each
// by its own alpha) are blended. The window is clipped to the image.
void BlitRle(void* dst, std::ptrdiff_t dst_pitch_bytes, const RleImage& image, std::int32_t width,
             std::int32_t height, std::int32_t sx, std::int32_t sy, std::int32_t count, std::int32_t rows);

// Fills width x height pixels with colour; pitch in pixels.
void FillRect(std::uint32_t* dst, std::uint32_t colour, std::int32_t width, std::int32_t height,
              std::ptrdiff_t pitch);
