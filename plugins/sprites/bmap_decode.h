// Decoding of picture ("BMAP") resources into the sprite engine's pixel
// forms: ARGB rows or a run-length image, in the low-address arena.
//
// Resource layout (little-endian): uint16 format word (bits 0-6 encoding,
// bit 7 packed, bits 8-15 slot, palette mode and draw mode), int16 height,
// int16 width, int32 data length, then the data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/lowmem.h"

constexpr std::uint32_t kBmapHeaderBytes = 10;

struct DecodedBmap {
  plat::LowBlock pixels;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::uint32_t format = 0;  // form 33 or 37 in bits 0-6, the header's bits 8-15 kept
  std::int32_t bytes = 0;    // width x height x 4, or the run-length image's size
};

// Reads the width and height of a resource of `size` bytes; false when the
// header is not all there.
bool BmapSize(const void* resource, std::size_t size, std::int32_t* width, std::int32_t* height);

// Decodes a resource of `size` bytes with the palette as it stands. False
// (and *out untouched) for a damaged resource, a size of zero or less, an
// encoding this decoder does not take yet, or when memory runs out.
bool DecodeBmap(const void* resource, std::size_t size, const std::uint32_t (&palette)[256], DecodedBmap* out);
