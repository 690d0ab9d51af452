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
