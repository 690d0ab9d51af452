// Stored vector drawings ("VGFX" resources): a header with the drawing's
// bounds, an optional thumbnail and a list of path, style and shape records.
// Every count and size in the data is checked against the bytes there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

constexpr std::size_t kVectorHeaderSize = 40;

// Record types.
enum : std::uint16_t {
  kRecFillColor = 1,
  kRecLineColor = 2,
  kRecPolygon = 3,
  kRecClearPath = 6,
  kRecTransform = 7,
  kRecMoveTo = 8,
  kRecLineTo = 9,
  kRecPolyline = 10,
  kRecShape = 12,
  kRecLinePattern = 13,
  kRecFillPattern = 14,
};

struct VectorRecord {
  std::uint16_t type = 0;
  std::vector<std::int32_t> values;
};

struct VectorDrawing {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  std::int32_t extra[2] = {0, 0};
  std::int32_t record_count = 0;
  bool has_thumbnail = false;
  std::int32_t thumb_width = 0, thumb_height = 0;
  std::vector<std::uint32_t> thumbnail;  // ARGB rows, top to bottom
  std::vector<VectorRecord> records;     // file order
};

// The header bounds only: false for a short resource or a missing magic.
bool ReadVectorBounds(const void* data, std::size_t size, VectorDrawing* d);
// Header words and the optional thumbnail; the offset of the chunk after
// them, or nothing for a missing magic or a thumbnail chunk whose length or
// size does not fit the data.
std::optional<std::size_t> ParseVectorHeader(VectorDrawing* d, const void* data, std::size_t size);
// The "RECS" chunk at offset: false when the chunk is not there, its count
// is negative or more than the chunk holds, a record runs past the end or a
// record has type 0.
bool ParseVectorRecords(VectorDrawing* d, const void* data, std::size_t size, std::size_t offset);
// Both.
bool ParseVectorDrawing(VectorDrawing* d, const void* data, std::size_t size);

// A packed point: x in the low and y in the high 16 bits, each signed, less
// the drawing's left and top (each taken as signed 16 bits).
inline void UnpackPoint(std::int32_t v, std::int32_t left, std::int32_t top, float* x, float* y) {
  const auto u = static_cast<std::uint32_t>(v);
  *x = static_cast<float>(static_cast<std::int16_t>(u & 0xFFFF) - static_cast<std::int16_t>(left & 0xFFFF));
  *y = static_cast<float>(static_cast<std::int16_t>(u >> 16) - static_cast<std::int16_t>(top & 0xFFFF));
}
