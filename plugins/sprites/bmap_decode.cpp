#include "plugins/sprites/bmap_decode.h"

#include <cstring>

#include "common/pixel_forms.h"
#include "common/rle_image.h"

namespace {

std::int32_t ReadI16(const unsigned char* p) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | p[1] << 8));
}

std::uint32_t ReadU32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

constexpr std::uint32_t kPackedBit = 0x80;

}  // namespace

bool BmapSize(const void* resource, std::size_t size, std::int32_t* width, std::int32_t* height) {
  if (!resource || size < 6) return false;
  const auto* b = static_cast<const unsigned char*>(resource);
  if (height) *height = ReadI16(b + 2);
  if (width) *width = ReadI16(b + 4);
  return true;
}

bool DecodeBmap(const void* resource, std::size_t size, const std::uint32_t (&palette)[256], DecodedBmap* out) {
  (void)palette;  // the 8-bit encodings go through it
  if (!resource || !out || size < kBmapHeaderBytes) return false;
  const auto* b = static_cast<const unsigned char*>(resource);
  const std::uint32_t header = static_cast<std::uint32_t>(b[0] | b[1] << 8);
  const std::int32_t height = ReadI16(b + 2);
  const std::int32_t width = ReadI16(b + 4);
  const std::uint64_t length = ReadU32(b + 6);
  if (width <= 0 || height <= 0) return false;
  if (length > size - kBmapHeaderBytes) return false;
  const unsigned char* data = b + kBmapHeaderBytes;
  const std::uint32_t encoding = header & kFormMask;
  if (header & kPackedBit) return false;  // packed data: the full decoder's work
  const std::uint32_t format_bits = header & 0xFF00u;

  if (encoding == kFormArgb) {
    const std::uint64_t bytes = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 4;
    if (length < bytes) return false;
    plat::LowBlock block(static_cast<std::size_t>(bytes));
    if (!block) return false;
    std::memcpy(block.get(), data, static_cast<std::size_t>(bytes));
    out->pixels = std::move(block);
    out->bytes = static_cast<std::int32_t>(bytes);
    out->format = format_bits | kFormArgb;
  } else if (encoding == kFormRle) {
    RleImage check;
    if (length < 4 || length % 4 != 0 || length > 0x7FFFFFF0u) return false;
    plat::LowBlock block(static_cast<std::size_t>(length) + 8);
    if (!block) return false;
    std::memcpy(block.get(), data, static_cast<std::size_t>(length));
    if (!RleImage::Open(block.get(), static_cast<std::size_t>(length), &check)) return false;
    out->pixels = std::move(block);
    out->bytes = static_cast<std::int32_t>(length);
    out->format = format_bits | kFormRle;
  } else {
    return false;
  }
  out->width = width;
  out->height = height;
  return true;
}
