/*
 * Turns an uncompressed BMP in a memory stream into 32-bit ARGB rows, top row first, and builds a
 * 24-bit BMP from such rows. Loading goes from the file header to the info header, the palette and
 * the pixel rows, and checks sizes against the stream before memory is taken for the pixels.
 * Failed checks end in one reset, so a reader holds either a finished result or nothing. The
 * writer shares no state with the reader.
 */
#include "plugins/imageops/bmp_file.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/le_bytes.h"

namespace imageops {

namespace {

constexpr std::size_t kFileHeader = 14;

}  // namespace

// Assigning a fresh reader drops fields and buffers already filled in; the 0 lets Load leave with
// a single return.
int BmpReader::Fail() {
  *this = BmpReader();
  return 0;
}

int BmpReader::Load(MemoryStream& stream, bool header_only, const ImageLimits& limits) {
  *this = BmpReader();
  stream.Seek(0, 0);
  std::uint8_t file_header[kFileHeader];
  if (stream.Read(file_header, kFileHeader) != kFileHeader || file_header[0] != 'B' || file_header[1] != 'M')
    return Fail();
  const std::uint32_t pixel_offset = le::U32(file_header + 10);

  std::uint8_t info[108];
  const std::size_t info_at = stream.Position();
  if (stream.Read(info, 4) != 4) return Fail();
  const std::uint32_t info_size = le::U32(info);
  // Only these two header sizes are read, and the info buffer holds just the larger one, so
  // accepting a longer header needs a larger buffer.
  if (info_size != 40 && info_size != 108) return Fail();
  // Goes back over the size field so that the offsets into info count from the start of the
  // header.
  stream.Seek(static_cast<std::int64_t>(info_at), 0);
  if (stream.Read(info, info_size) != info_size) return Fail();
  const auto width = static_cast<std::int32_t>(le::U32(info + 4));
  const auto height = static_cast<std::int32_t>(le::U32(info + 8));
  bit_count_ = le::U16(info + 14);
  compression_ = le::U32(info + 16);
  top_down_ = height < 0;

  // Palette: the entries between the headers and the pixel data.
  const std::int64_t gap =
      static_cast<std::int64_t>(pixel_offset) - static_cast<std::int64_t>(stream.Position());
  // With a 40-byte info header the headers end at 54; a pixel offset of 1078 leaves 1024 bytes,
  // which makes 256 entries.
  if (gap >= 4) {
    const std::int64_t entries = gap / 4;
    // Having checked the whole palette here, the reads in the loop can go without checks of their
    // own.
    if (static_cast<std::uint64_t>(entries) * 4 > stream.Remaining()) return Fail();
    for (std::int64_t i = 0; i < entries; ++i) {
      std::uint8_t e[4];
      stream.Read(e, 4);
      // Entries past 256 are read but dropped. The stored fourth byte is overridden, so palette
      // colours come out opaque.
      if (i < 256) palette_[i] = 0xFF000000u | le::U32(e);
    }
    palette_entries_ = static_cast<int>(entries < 256 ? entries : 256);
  }
  // The pixel data starts at its stated offset; an offset inside the
  // headers is taken as "right after them".
  if (gap > 0) stream.Seek(pixel_offset, 0);
  // Returns before compression, bit depth and limits are checked, so these are reported as stored
  // and no pixels are decoded. The lowest 32-bit height has no positive counterpart and is
  // reported as INT32_MAX.
  if (header_only) {
    width_ = width;
    height_ = height == INT32_MIN ? INT32_MAX : height < 0 ? -height : height;
    return 1;
  }

  if (compression_ != 0) return Fail();
  const std::int64_t abs_height = height < 0 ? -static_cast<std::int64_t>(height) : height;
  if (!WithinLimits(width, abs_height, limits)) return Fail();
  switch (bit_count_) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
      break;
    default:
      return Fail();
  }
  // Rows are padded to whole 32-bit words: 3 pixels of 24 bits are 72 bits, and (72 + 31) / 32 * 4
  // gives 12 bytes.
  row_length_ = (static_cast<std::int64_t>(bit_count_) * width + 31) / 32 * 4;
  const std::int64_t data_bytes = row_length_ * abs_height;
  if (static_cast<std::uint64_t>(data_bytes) > stream.Remaining()) return Fail();
  width_ = width;
  height_ = static_cast<int>(abs_height);
  const std::uint8_t* data = stream.Bytes() + stream.Position();
  stream.Seek(data_bytes, MemoryStream::kFromCurrent);

  const auto w = static_cast<std::size_t>(width_);
  try {
    pixels_.assign(w * static_cast<std::size_t>(height_), 0);
    if (bit_count_ == 8) indices_.assign(w * static_cast<std::size_t>(height_), 0);
  } catch (const std::bad_alloc&) {
    return Fail();
  }
  for (int y = 0; y < height_; ++y) {
    // Unless the height was negative, the file starts with the bottom row: in a picture 3 high,
    // output row 0 comes from stored row 2.
    const int stored = top_down_ ? y : height_ - 1 - y;
    const std::uint8_t* row = data + static_cast<std::size_t>(stored) * static_cast<std::size_t>(row_length_);
    std::uint32_t* out = pixels_.data() + static_cast<std::size_t>(y) * w;
    switch (bit_count_) {
      case 1:
        // The leftmost pixel is the highest bit: x = 10 takes byte 1, shifted right by 5.
        for (std::size_t x = 0; x < w; ++x) out[x] = palette_[(row[x >> 3] >> (7 - (x & 7))) & 1];
        break;
      case 4:
        for (std::size_t x = 0; x < w; ++x)
          out[x] = palette_[(x & 1) ? (row[x >> 1] & 0xF) : (row[x >> 1] >> 4)];
        break;
      case 8: {
        std::uint8_t* idx = indices_.data() + static_cast<std::size_t>(y) * w;
        for (std::size_t x = 0; x < w; ++x) {
          idx[x] = row[x];
          // An index without a palette entry gives 0, because Load starts from a zeroed palette.
          out[x] = palette_[row[x]];
        }
        break;
      }
      case 16:
        // 5-5-5; these pixels have no alpha and are taken as opaque.
        for (std::size_t x = 0; x < w; ++x) {
          const std::uint32_t v = le::U16(row + 2 * x);
          // Scales 0-31 to 0-255 rounding down: 31 gives 255 and 16 gives 131.
          const std::uint32_t r = ((v >> 10) & 31) * 255 / 31;
          const std::uint32_t g = ((v >> 5) & 31) * 255 / 31;
          const std::uint32_t b = (v & 31) * 255 / 31;
          out[x] = 0xFF000000u | r << 16 | g << 8 | b;
        }
        break;
      case 24:
        for (std::size_t x = 0; x < w; ++x) {
          const std::uint8_t* p = row + 3 * x;
          out[x] = 0xFF000000u | static_cast<std::uint32_t>(p[2]) << 16 |
                   static_cast<std::uint32_t>(p[1]) << 8 | p[0];
        }
        break;
      case 32:
        for (std::size_t x = 0; x < w; ++x) out[x] = le::U32(row + 4 * x);
        break;
    }
  }
  // Most writers leave the fourth byte of 32-bit pixels at 0 ("reserved"):
  // a picture without any alpha is opaque, not invisible.
  if (bit_count_ == 32 &&
      std::all_of(pixels_.begin(), pixels_.end(), [](std::uint32_t p) { return p >> 24 == 0; }))
    for (std::uint32_t& p : pixels_) p |= 0xFF000000u;
  return 1;
}

// Null pixels or a size of zero or less give an empty block. The alpha byte of the source is
// dropped.
plat::LowBlock WriteBmp24(const std::uint32_t* pixels, int width, int height, std::ptrdiff_t pitch) {
  if (!pixels || width <= 0 || height <= 0) return {};
  // Pads to a multiple of four: 5 pixels take 15 bytes and are stored in 16.
  const std::int64_t row_length = (3 * static_cast<std::int64_t>(width) + 3) / 4 * 4;
  const std::int64_t image_size = row_length * height;
  const std::int64_t file_size = 54 + image_size;
  if (file_size > 0x7FFFFFFF) return {};
  plat::LowBlock block(static_cast<std::size_t>(file_size));
  if (!block) return {};
  auto* p = block.As<std::uint8_t>();
  std::memset(p, 0, static_cast<std::size_t>(file_size));  // the row padding included
  p[0] = 'B';
  p[1] = 'M';
  le::Put32(p + 2, static_cast<std::uint32_t>(file_size));
  // The pixels follow the 14-byte file header and the 40-byte info header directly, with no
  // palette between.
  le::Put32(p + 10, 54);
  le::Put32(p + 14, 40);
  le::Put32(p + 18, static_cast<std::uint32_t>(width));
  le::Put32(p + 22, static_cast<std::uint32_t>(height));
  le::Put16(p + 26, 1);
  le::Put16(p + 28, 24);
  le::Put32(p + 34, static_cast<std::uint32_t>(image_size));
  for (int y = 0; y < height; ++y) {
    // The positive height written above means bottom row first, so file row 0 comes from the last
    // source row. The step is made on a byte pointer because pitch counts bytes.
    const auto* src = reinterpret_cast<const std::uint32_t*>(
        reinterpret_cast<const std::uint8_t*>(pixels) + static_cast<std::ptrdiff_t>(height - 1 - y) * pitch);
    std::uint8_t* out = p + 54 + static_cast<std::size_t>(y) * static_cast<std::size_t>(row_length);
    for (int x = 0; x < width; ++x, out += 3) {
      const std::uint32_t v = src[x];
      out[0] = static_cast<std::uint8_t>(v);
      out[1] = static_cast<std::uint8_t>(v >> 8);
      out[2] = static_cast<std::uint8_t>(v >> 16);
    }
  }
  return block;
}

}  // namespace imageops
