// Writer of the vector renderer's stored drawings ("VGFX"): the header with
// the drawing's bounds, an optional thumbnail chunk and the record chunk.
// The pieces are exposed too, so tests can build damaged drawings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testkit {

struct VgfxRecord {
  std::uint16_t type = 0;
  std::vector<std::int32_t> values;
};

struct VgfxThumbnail {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint32_t> pixels;  // ARGB rows, top to bottom
};

// A packed point: x in the low, y in the high 16 bits.
std::int32_t VgfxPoint(std::int32_t x, std::int32_t y);
// A 16.16 fixed-point value.
std::int32_t VgfxFixed(double v);

// "VCT1" and "VHDR" with the bounds and the two further words.
std::string VgfxHeader(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom,
                       std::int32_t extra0 = 0, std::int32_t extra1 = 0);
// "THMB" with its length (by default the exact length of the chunk).
std::string VgfxThumbnailChunk(const VgfxThumbnail& t, std::int32_t length = -1);
// One record: type, value count, values.
std::string VgfxRecordBytes(const VgfxRecord& r);
// "RECS" with the record count as given and the record bytes.
std::string VgfxRecordChunk(std::int32_t count, const std::string& record_bytes);
// A whole drawing.
std::string BuildVgfx(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom,
                      const std::vector<VgfxRecord>& records, const VgfxThumbnail* thumbnail = nullptr);

}  // namespace testkit
