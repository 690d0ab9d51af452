/*
 * Assembles a stored drawing from separately built chunks, each a four-letter tag, a length and
 * its contents in little-endian words. BuildVgfx joins header, optional thumbnail and records in
 * that order, while the single writers accept lengths and counts that don't match the contents.
 */
#include "testkit/vector_drawings.h"

#include <cmath>

#include "platform/le_bytes.h"

namespace testkit {

std::int32_t VgfxPoint(std::int32_t x, std::int32_t y) {
  // Masking x keeps a negative value's sign bits out of y's half: x -1 and y 2 give 0x0002FFFF.
  return static_cast<std::int32_t>((static_cast<std::uint32_t>(y) & 0xFFFF) << 16 |
                                   (static_cast<std::uint32_t>(x) & 0xFFFF));
}

std::int32_t VgfxFixed(double v) {
  // Rounds to the nearest step, halves away from zero; 1.5 becomes 98304.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(std::llround(v * 65536.0)));
}

std::string VgfxHeader(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom,
                       std::int32_t extra0, std::int32_t extra1) {
  std::string s = "VCT1";
  le::Append32(s, 0);
  s += "VHDR";
  // The size of the six words that follow, without tag and length.
  le::Append32(s, 24);
  for (std::int32_t v : {left, top, right, bottom, extra0, extra1})
    le::Append32(s, static_cast<std::uint32_t>(v));
  return s;
}

std::string VgfxThumbnailChunk(const VgfxThumbnail& t, std::int32_t length) {
  std::string s = "THMB";
  // Here the length includes tag, length, width and height, 16 bytes in all, so four pixels give
  // 32.
  const auto exact = static_cast<std::int32_t>(16 + 4 * t.pixels.size());
  le::Append32(s, static_cast<std::uint32_t>(length < 0 ? exact : length));
  le::Append32(s, static_cast<std::uint32_t>(t.width));
  le::Append32(s, static_cast<std::uint32_t>(t.height));
  for (std::uint32_t p : t.pixels) le::Append32(s, p);
  return s;
}

std::string VgfxRecordBytes(const VgfxRecord& r) {
  std::string s;
  le::Append16(s, r.type);
  le::Append16(s, static_cast<std::uint32_t>(r.values.size()));
  for (std::int32_t v : r.values) le::Append32(s, static_cast<std::uint32_t>(v));
  return s;
}

std::string VgfxRecordChunk(std::int32_t count, const std::string& record_bytes) {
  std::string s = "RECS";
  // The 12 covers the tag, this length and the count.
  le::Append32(s, static_cast<std::uint32_t>(12 + record_bytes.size()));
  le::Append32(s, static_cast<std::uint32_t>(count));
  return s + record_bytes;
}

std::string BuildVgfx(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom,
                      const std::vector<VgfxRecord>& records, const VgfxThumbnail* thumbnail) {
  std::string body;
  for (const auto& r : records) body += VgfxRecordBytes(r);
  std::string s = VgfxHeader(left, top, right, bottom);
  if (thumbnail) s += VgfxThumbnailChunk(*thumbnail);
  return s + VgfxRecordChunk(static_cast<std::int32_t>(records.size()), body);
}

}  // namespace testkit
