/*
 * Reads a stored vector drawing from a block of bytes into a VectorDrawing. The header gives the
 * bounds, an optional thumbnail chunk follows it, and the offset just past them is where the
 * record list must begin. Limits are compared by subtraction or division on the bytes left, so
 * that a huge count or length cannot wrap. Values read before a failure stay in the drawing.
 */
#include "plugins/vector/vector_drawing.h"

#include <cstring>

#include "platform/le_bytes.h"

namespace {

bool MagicAt(const std::uint8_t* p, std::size_t size, std::size_t at, const char (&m)[5]) {
  // The size test comes first because size - 4 would wrap for a shorter block.
  return size >= 4 && at <= size - 4 && std::memcmp(p + at, m, 4) == 0;
}

}  // namespace

bool ReadVectorBounds(const void* data, std::size_t size, VectorDrawing* d) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  if (!p || size < kVectorHeaderSize || !MagicAt(p, size, 0, "VCT1") || !MagicAt(p, size, 8, "VHDR"))
    return false;
  d->left = le::S32(p + 16);
  d->top = le::S32(p + 20);
  d->right = le::S32(p + 24);
  d->bottom = le::S32(p + 28);
  d->extra[0] = le::S32(p + 32);
  d->extra[1] = le::S32(p + 36);
  return true;
}

std::optional<std::size_t> ParseVectorHeader(VectorDrawing* d, const void* data, std::size_t size) {
  if (!ReadVectorBounds(data, size, d)) return std::nullopt;
  const auto* p = static_cast<const std::uint8_t*>(data);
  std::size_t at = kVectorHeaderSize;
  if (!MagicAt(p, size, at, "THMB")) return at;
  if (size - at < 16) return std::nullopt;
  const std::int64_t length = le::S32(p + at + 4);
  // Widened to 64 bits so that w * h cannot overflow; a 2 by 3 thumbnail needs a length of at
  // least 16 + 24 = 40.
  const std::int64_t w = le::S32(p + at + 8), h = le::S32(p + at + 12);
  // The chunk holds its 16-byte head and the pixels, and ends inside the data.
  if (length < 16 || static_cast<std::uint64_t>(length) > size - at || w < 0 || h < 0 ||
      w * h > (length - 16) / 4)
    return std::nullopt;
  d->thumbnail.resize(static_cast<std::size_t>(w * h));
  for (std::size_t i = 0; i < d->thumbnail.size(); ++i) d->thumbnail[i] = le::U32(p + at + 16 + 4 * i);
  d->thumb_width = static_cast<std::int32_t>(w);
  d->thumb_height = static_cast<std::int32_t>(h);
  d->has_thumbnail = w > 0 && h > 0;
  // The step is the chunk's stated length, so bytes after the pixels are skipped.
  return at + static_cast<std::size_t>(length);
}

bool ParseVectorRecords(VectorDrawing* d, const void* data, std::size_t size, std::size_t offset) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  if (!p || offset > size || size - offset < 12 || !MagicAt(p, size, offset, "RECS")) return false;
  const std::int32_t count = le::S32(p + offset + 8);
  std::size_t at = offset + 12;
  // Every record takes four bytes at least.
  if (count < 0 || static_cast<std::uint64_t>(count) > (size - at) / 4) return false;
  d->record_count = count;
  d->records.reserve(d->records.size() + static_cast<std::size_t>(count));
  for (std::int32_t r = 0; r < count; ++r) {
    if (size - at < 4) return false;
    VectorRecord rec;
    rec.type = le::U16(p + at);
    const std::size_t n = le::U16(p + at + 2);
    at += 4;
    // Dividing the bytes left keeps 4 * n inside the data: with 10 bytes left, at most 2 values
    // pass.
    if (rec.type == 0 || n > (size - at) / 4) return false;
    rec.values.resize(n);
    for (std::size_t i = 0; i < n; ++i) rec.values[i] = le::S32(p + at + 4 * i);
    at += 4 * n;
    d->records.push_back(std::move(rec));
  }
  return true;
}

bool ParseVectorDrawing(VectorDrawing* d, const void* data, std::size_t size) {
  const auto next = ParseVectorHeader(d, data, size);
  return next && ParseVectorRecords(d, data, size, *next);
}
