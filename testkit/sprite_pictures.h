// Writers of the sprite engine's picture resources ("BMAP").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testkit {

// A picture resource: header {format word, height, width, data length} and
// the data as given.
std::string BuildBmap(std::uint16_t format, std::int16_t width, std::int16_t height, const std::string& data);
// An uncompressed ARGB picture (encoding 33) with the draw-mode bits given
// (0x4000 blend, 0x0000 opaque-only, 0x8000 copy).
std::string BuildArgbBmap(std::int32_t width, std::int32_t height, const std::vector<std::uint32_t>& pixels,
                          std::uint16_t mode_bits = 0x4000);
// An uncompressed run-length picture (encoding 37) of these ARGB pixels.
std::string BuildRleBmap(std::int32_t width, std::int32_t height, const std::vector<std::uint32_t>& pixels,
                         std::uint16_t mode_bits = 0x4000);

}  // namespace testkit

// Test-side encoders for every picture encoding, written from the formats
// alone. Pixels are given top row first; each writer stores rows in the
// order its encoding wants.
namespace testkit {

// LZSS stream of these bytes (greedy, with the end marker when asked).
std::string EncodeLzss(const std::string& bytes, bool end_marker = true);
// Byte-LZ stream; bytes of 0xFF must be reachable by a match (else empty).
std::string EncodeByteLz(const std::string& bytes);
// A packed picture (bit 7): uint32 unpacked size then the LZSS stream.
std::string PackBmapData(const std::string& data);

// Index bytes (top row first) stored last row first, as encodings 0, 1, 3,
// 4, 5 and 6 keep them.
std::string BottomUp(const std::vector<std::uint8_t>& indexes, std::int32_t width, std::int32_t height);
// Nibble stream (encoding 1): the 16-entry table then the codes. Every index
// must be in the table.
std::string EncodeNibbleData(const std::vector<std::uint8_t>& table16, const std::string& stored);
// Row-coded 8-bit image (inside encoding 4); stored rows.
std::string EncodeRowCoded(const std::string& stored, std::int32_t width, std::int32_t height);

// 16-bit pixels (encodings 17-19) from ARGB pixels.
std::uint16_t ToArgb1555(std::uint32_t argb);
std::uint16_t ToArgb4444(std::uint32_t argb);
std::uint16_t ToRgb565(std::uint32_t argb);
// 16-bit row-coded data (21-23) of 16-bit values, one alpha class per pixel
// (0 transparent, 1 opaque, 2 the value's own alpha).
std::string EncodeRle16(const std::vector<std::uint16_t>& values, const std::vector<int>& classes,
                        std::int32_t width, std::int32_t height);
// Byte row-coded data with its own palette (53).
std::string EncodeRleOwnPalette(const std::vector<std::uint32_t>& palette,
                                const std::vector<std::uint8_t>& indexes, const std::vector<int>& classes,
                                std::int32_t width, std::int32_t height);
// Indexed data with its own palette (49), top row first.
std::string EncodeIndexedOwnPalette(const std::vector<std::uint32_t>& palette,
                                    const std::vector<std::uint8_t>& indexes);

// JPEG blocks (65, 66, 67) around JPEG streams made elsewhere.
std::string JpegBlock(std::int32_t width, std::int32_t height, const std::string& colour);
std::string JpegAlphaBlock(std::int32_t width, std::int32_t height, const std::string& colour,
                           const std::string& alpha);
std::string JpegShapeBlock(std::int32_t width, std::int32_t height, const std::string& colour,
                           const std::string& shape);
// Shape stream of per-pixel alphas (runs and single pixels).
std::string EncodeShape(const std::vector<std::uint8_t>& alphas, std::int32_t width, std::int32_t height);

// "SPRT" record and "TBL1" colour table.
std::string BuildSprtRecord(std::int32_t id, std::uint32_t sub_id, std::uint32_t format, std::int32_t level,
                            std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height,
                            const std::string& pixels);
// 2^k tables; table j maps index i to f(j, i).
std::string BuildColorTable(std::int32_t k, std::uint8_t (*f)(std::int32_t j, std::int32_t i));

}  // namespace testkit
