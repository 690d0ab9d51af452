// Decoding of picture ("BMAP") resources into the sprite engine's pixel
// forms: ARGB rows or a run-length image, in the low-address arena.
//
// Resource layout (little-endian): uint16 format word (bits 0-6 encoding,
// bit 7 packed, bits 8-15 slot, palette mode and draw mode), int16 height,
// int16 width, int32 data length, then the data.
//
// Every size, count, offset, index and run length inside a resource is
// checked against the resource's real size and against width x height; a
// damaged resource decodes to nothing, never to a read or write outside its
// buffers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/lowmem.h"

constexpr std::uint32_t kBmapHeaderBytes = 10;

// Encodings (bits 0-6 of the format word).
enum BmapEncoding : std::uint32_t {
  BMAP_INDEXED = 0,
  BMAP_NIBBLE_RLE = 1,
  BMAP_LZ = 3,
  BMAP_LZSS_ROWS = 4,
  BMAP_LZSS_INDEXED = 5,
  BMAP_INDEXED_PALETTE = 6,
  BMAP_ARGB1555 = 17,
  BMAP_ARGB4444 = 18,
  BMAP_RGB565 = 19,
  BMAP_RLE_ARGB1555 = 21,
  BMAP_RLE_ARGB4444 = 22,
  BMAP_RLE_RGB565 = 23,
  BMAP_ARGB = 33,
  BMAP_RLE_ARGB = 37,
  BMAP_INDEXED_OWN_PALETTE = 49,
  BMAP_RLE_OWN_PALETTE = 53,
  BMAP_JPEG = 65,
  BMAP_JPEG_JPEG_ALPHA = 66,
  BMAP_JPEG_RLE_ALPHA = 67,
};

struct DecodedBmap {
  plat::LowBlock pixels;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::uint32_t format = 0;  // form 33 or 37 in bits 0-6, the header's bits 7-15 kept
  std::int32_t bytes = 0;    // width x height x 4, or the run-length image's size
};

// Reads the width and height of a resource of `size` bytes; false when the
// header is not all there.
bool BmapSize(const void* resource, std::size_t size, std::int32_t* width, std::int32_t* height);

// What is wrong with a picture, as a line of text (empty when nothing is).
struct BmapProblem {
  char text[120] = {};
  bool Empty() const { return text[0] == 0; }
};

// Decodes a resource of `size` bytes with the palette as it stands. False
// (and *out untouched) for a damaged resource, a size of zero or less, or
// when memory runs out; *why (when given) then says what is wrong. A
// picture whose data ends early is decoded all the same where its form
// allows, with *why saying so: a run-length picture whose rows run out shows
// its whole rows, an indexed one (encodings 1, 3, 5) the pixels its data
// reaches (the rest transparent); a packed one whose bytes do not fill its
// form is refused. Otherwise *why is left empty. A picture larger than its
// data could ever fill, a row-coded one whose row table lacks rows and a JPEG
// one whose stream is of another size are refused before their pixels are
// set aside.
// Encodings this decoder does not know give a transparent picture.
bool DecodeBmap(const void* resource, std::size_t size, const std::uint32_t (&palette)[256], DecodedBmap* out,
                BmapProblem* why = nullptr);

// The LZSS unpacker of packed pictures: reads at most in_size bytes, writes
// at most out_size. Answers the bytes produced, or -1 when a match reaches
// back before the start of the output.
std::int64_t LzssUnpack(const std::uint8_t* in, std::size_t in_size, std::uint8_t* out, std::size_t out_size);

// The bytes LzssUnpack would produce into out_size bytes (or -1), without
// writing them.
std::int64_t LzssUnpackedSize(const std::uint8_t* in, std::size_t in_size, std::size_t out_size);

// The byte-LZ unpacker of encoding 3; the same answers.
std::int64_t ByteLzUnpack(const std::uint8_t* in, std::size_t in_size, std::uint8_t* out,
                          std::size_t out_size);

// The same two unpackers written item by item with every step checked: the
// reference the ones above are tested against (same answers, same bytes).
std::int64_t LzssUnpackPlain(const std::uint8_t* in, std::size_t in_size, std::uint8_t* out,
                             std::size_t out_size);
std::int64_t ByteLzUnpackPlain(const std::uint8_t* in, std::size_t in_size, std::uint8_t* out,
                               std::size_t out_size);

// 16-bit pixel conversions.
std::uint32_t Argb1555ToArgb(std::uint16_t v);
std::uint32_t Argb4444ToArgb(std::uint16_t v);
std::uint32_t Rgb565ToArgb(std::uint16_t v);
