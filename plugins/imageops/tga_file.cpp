/*
 * Decodes TGA data from a memory stream into 32-bit ARGB pixels, top row first, and builds
 * uncompressed TGA files from such pixels. Load resets the reader, checks the 18-byte header,
 * skips the id and fills the palette; ReadPixels then unpacks and orients the picture, and
 * ReadDeveloperArea collects tags through the footer. These steps share the stream position, so
 * their order follows the file. A failure goes through Fail, which empties the results but keeps
 * the header fields. WriteTga stores rows bottom up and can append one tag that the reader finds
 * again.
 */
#include "plugins/imageops/tga_file.h"

#include <cstring>
#include <new>

#include "platform/le_bytes.h"

namespace imageops {

namespace {

constexpr char kSignature[18] = "TRUEVISION-XFILE.";  // with its terminating zero: 18 bytes
// 26 bytes: two 32-bit offsets, the second of them to the developer directory, and then the
// 18-byte signature.
constexpr std::size_t kFooter = 26;

// Widens 5-bit channels by shifting, so 31 becomes 248 and not 255: 0x03E0 gives 0xFF00F800. Bit
// 15 is dropped and alpha is set to opaque.
std::uint32_t Color555(std::uint32_t v) {
  return 0xFF000000u | ((v >> 10) & 31) << 19 | ((v >> 5) & 31) << 11 | (v & 31) << 3;
}

}  // namespace

// Returns 0 so that Load can end with it directly. The cleared vectors keep a half-read picture
// from being seen by the caller.
int TgaReader::Fail(int error) {
  pixels_.clear();
  indices_.clear();
  tags_.clear();
  error_ = error;
  return 0;
}

int TgaReader::Load(MemoryStream& stream, bool header_only, const ImageLimits& limits) {
  header_ = Header();
  // Indices that the file's map does not cover stay opaque black.
  for (auto& e : palette_) e = 0xFF000000u;
  pixels_.clear();
  indices_.clear();
  tags_.clear();
  error_ = kNone;

  std::uint8_t h[18];
  if (stream.Read(h, 18) != 18) return Fail(kFormat);
  header_.id_length = h[0];
  header_.map_type = h[1];
  header_.image_type = h[2];
  header_.map_first = le::U16(h + 3);
  header_.map_length = le::U16(h + 5);
  header_.map_entry_bits = h[7];
  header_.width = le::U16(h + 12);
  header_.height = le::U16(h + 14);
  header_.depth = h[16];
  header_.descriptor = h[17];
  const int depth = header_.depth;
  const int entry_bits = header_.map_entry_bits;
  // The sum is computed as int, so two 16-bit values cannot wrap. The mask 0xF4 leaves bits 0, 1
  // and 3, and the next test needs bit 0 or 1: types 1, 2, 3 and their run-length forms 9, 10, 11
  // pass.
  if (header_.map_first + header_.map_length > 256 || (header_.image_type & 0xF4) != 0 ||
      (header_.image_type & 3) == 0 || (depth != 8 && depth != 16 && depth != 24 && depth != 32) ||
      (entry_bits != 0 && entry_bits != 15 && entry_bits != 16 && entry_bits != 24 && entry_bits != 32) ||
      header_.width == 0 || header_.height == 0)
    return Fail(kFormat);
  // Returning before the limits are checked lets a caller learn the size of a picture that a full
  // load would refuse.
  if (header_only) return 1;
  if (!WithinLimits(header_.width, header_.height, limits)) return Fail(kFormat);

  if (stream.Remaining() < header_.id_length) return Fail(kFormat);
  stream.Seek(header_.id_length, MemoryStream::kFromCurrent);

  // 15-bit entries take two bytes, like 16-bit ones; dividing 15 by 8 would give one.
  const std::size_t entry_bytes = entry_bits == 0    ? 0
                                  : entry_bits <= 16 ? 2
                                                     : static_cast<std::size_t>(entry_bits) / 8;
  if (entry_bytes > 0) {
    // The map is read for true-colour images too, since the pixel data starts after it.
    for (int i = 0; i < header_.map_length; ++i) {
      std::uint8_t e[4];
      if (stream.Read(e, entry_bytes) != entry_bytes) return Fail(kFormat);
      std::uint32_t c;
      if (entry_bytes == 2)
        c = Color555(le::U16(e));
      else if (entry_bytes == 3)
        c = 0xFF000000u | static_cast<std::uint32_t>(e[2]) << 16 | e[1] << 8 | e[0];
      else
        c = le::U32(e);
      // The index stays below 256 because the header check bounds first index plus length.
      palette_[header_.map_first + i] = c;
    }
  }
  // Matches types 3 and 11. Any map from the file is overwritten by a ramp in which i * 0x010101
  // puts the same value in red, green and blue.
  if ((header_.image_type & 3) == 3) {
    for (std::uint32_t i = 0; i < 256; ++i) palette_[i] = 0xFF000000u | i * 0x010101u;
    header_.map_length = 256;
  }

  // The vectors in both calls may throw when memory runs out; this turns the exception into
  // kNoMemory.
  try {
    if (!ReadPixels(stream)) return Fail(kFormat);
    ReadDeveloperArea(stream);
  } catch (const std::bad_alloc&) {
    return Fail(kNoMemory);
  }
  return 1;
}

// Expects the stream to stand at the first pixel byte. Returns false when the data is too short,
// and Load then clears what was built.
bool TgaReader::ReadPixels(MemoryStream& stream) {
  const std::size_t width = header_.width, height = header_.height;
  const std::size_t bpp = header_.depth / 8;
  const std::size_t pixel_count = width * height;
  const std::size_t raw_bytes = pixel_count * bpp;
  const std::uint8_t* data = stream.Bytes() + stream.Position();
  const std::size_t available = stream.Remaining();

  std::vector<std::uint8_t> decoded;
  const std::uint8_t* raw = data;
  if (header_.image_type & 8) {
    // Each packet gives at most 128 pixels for at least 1 + bpp bytes: a
    // file too short for the image is refused before anything is made.
    if ((pixel_count + 127) / 128 * (1 + bpp) > available) return false;
    decoded.resize(raw_bytes);
    std::size_t in = 0, out = 0;
    // out grows by whole pixels, so at least one pixel of room is left whenever the loop body
    // runs.
    while (out < raw_bytes) {
      if (in >= available) return false;
      const std::uint8_t packet = data[in++];
      // The low seven bits hold the count less one, so a packet has 1 to 128 pixels.
      const std::size_t n = static_cast<std::size_t>(packet & 0x7F) + 1;
      const std::size_t room = (raw_bytes - out) / bpp;
      // A packet may run across rows but is cut at the end of the image: with 6 pixels left, a run
      // of 128 gives 6.
      const std::size_t take = n < room ? n : room;
      if (packet & 0x80) {
        if (available - in < bpp) return false;
        for (std::size_t i = 0; i < take; ++i, out += bpp) std::memcpy(&decoded[out], data + in, bpp);
        in += bpp;
      } else {
        // The check uses the pixels taken, not the announced count, so a last packet that claims
        // too many is accepted if the needed ones are there.
        if ((available - in) / bpp < take) return false;
        std::memcpy(&decoded[out], data + in, take * bpp);
        in += take * bpp;
        out += take * bpp;
      }
    }
    // data still points at the old position; moving the stream leaves it just after the packets
    // that were used.
    stream.Seek(static_cast<std::int64_t>(in), MemoryStream::kFromCurrent);
    raw = decoded.data();
  } else {
    if (raw_bytes > available) return false;
    stream.Seek(static_cast<std::int64_t>(raw_bytes), MemoryStream::kFromCurrent);
  }

  pixels_.assign(pixel_count, 0);
  // Indices exist for 8-bit images alone; for other depths the vector stays empty.
  if (bpp == 1) indices_.assign(pixel_count, 0);
  const bool top_down = header_.descriptor & 0x20;
  const bool right_to_left = header_.descriptor & 0x10;
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t* row = raw + y * width * bpp;
    // Without bit 0x20 the file's first row is the bottom one: for height 2, file row 0 goes to
    // row 1.
    const std::size_t dest_row = top_down ? y : height - 1 - y;
    std::uint32_t* out = pixels_.data() + dest_row * width;
    for (std::size_t x = 0; x < width; ++x) {
      const std::size_t dx = right_to_left ? width - 1 - x : x;
      const std::uint8_t* p = row + x * bpp;
      switch (bpp) {
        case 1:
          // The index takes the same flipped and mirrored place as its colour, so both vectors can
          // be read with one position.
          indices_[dest_row * width + dx] = p[0];
          out[dx] = palette_[p[0]];
          break;
        case 2:
          out[dx] = Color555(le::U16(p));
          break;
        case 3:
          out[dx] = 0xFF000000u | static_cast<std::uint32_t>(p[2]) << 16 | p[1] << 8 | p[0];
          break;
        default:
          // 32-bit pixels keep the alpha byte of the file, even when it is 0.
          out[dx] = le::U32(p);
          break;
      }
    }
  }
  return true;
}

// Each early return leaves tags_ empty, as Load cleared it, and does not fail the load. Offsets
// count from the first byte of the stream.
void TgaReader::ReadDeveloperArea(MemoryStream& stream) {
  const std::size_t size = stream.Size();
  if (size < kFooter) return;
  const std::uint8_t* bytes = stream.Bytes();
  const std::uint8_t* footer = bytes + size - kFooter;
  if (std::memcmp(footer + 8, kSignature, sizeof kSignature) != 0) return;
  const std::uint32_t directory = le::U32(footer + 4);
  if (directory == 0) return;
  // A damaged developer area is ignored: the picture itself is sound.
  if (directory > size || size - directory < 2) return;
  const auto count = static_cast<std::int16_t>(le::U16(bytes + directory));
  // The count is read as signed, so 0x8000 and above are refused. Dividing the space left by 10,
  // the size of an entry, avoids multiplying a count from the file.
  if (count <= 0 || (size - directory - 2) / 10 < static_cast<std::size_t>(count)) return;
  // Tags gather in a local vector and move to tags_ after the last entry passes, so one bad entry
  // drops them all.
  std::vector<Tag> tags;
  for (int i = 0; i < count; ++i) {
    const std::uint8_t* entry = bytes + directory + 2 + 10 * static_cast<std::size_t>(i);
    const std::uint32_t offset = le::U32(entry + 2);
    const std::uint32_t length = le::U32(entry + 6);
    // Subtracting avoids offset + length, which could wrap in 32 bits and appear to fit.
    if (offset > size || size - offset < length) return;
    Tag t;
    t.id = le::U16(entry);
    t.data.assign(bytes + offset, bytes + offset + length);
    tags.push_back(std::move(t));
  }
  tags_ = std::move(tags);
  stream.Seek(static_cast<std::int64_t>(size), 0);
}

plat::LowBlock WriteTga(const std::uint32_t* pixels, int width, int height, std::ptrdiff_t pitch, int depth,
                        const std::int32_t* record) {
  // The header stores width and height in 16 bits each, hence the limit of 0xFFFF.
  if (!pixels || width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF ||
      (depth != 24 && depth != 32))
    return {};
  // A null record or a count below 1 gives n = 0, and the file then ends after its pixels.
  const std::int64_t n = record && record[0] >= 1 ? record[0] : 0;
  const std::int64_t bpp = depth / 8;
  // 64-bit arithmetic, because 65535 * 65535 * 4 does not fit in 32 bits; the total is checked
  // before the block is made.
  const std::int64_t pixel_bytes = static_cast<std::int64_t>(width) * height * bpp;
  const std::int64_t file_size = 18 + pixel_bytes + (n > 0 ? 4 * n + 38 : 0);
  if (file_size > 0x7FFFFFFF) return {};
  plat::LowBlock block(static_cast<std::size_t>(file_size));
  if (!block) return {};
  auto* p = block.As<std::uint8_t>();
  // Clearing the header is enough, as each later byte gets written below. The zero descriptor
  // declares bottom-up rows, which the loop over y follows.
  std::memset(p, 0, 18);
  p[2] = 2;
  le::Put16(p + 12, static_cast<std::uint32_t>(width));
  le::Put16(p + 14, static_cast<std::uint32_t>(height));
  p[16] = static_cast<std::uint8_t>(depth);
  std::uint8_t* out = p + 18;
  for (int y = height - 1; y >= 0; --y) {
    // pitch counts bytes, so the row address is computed on a byte pointer.
    const auto* src = reinterpret_cast<const std::uint32_t*>(reinterpret_cast<const std::uint8_t*>(pixels) +
                                                             static_cast<std::ptrdiff_t>(y) * pitch);
    for (int x = 0; x < width; ++x, out += bpp) {
      const std::uint32_t v = src[x];
      out[0] = static_cast<std::uint8_t>(v);
      out[1] = static_cast<std::uint8_t>(v >> 8);
      out[2] = static_cast<std::uint8_t>(v >> 16);
      if (bpp == 4) out[3] = static_cast<std::uint8_t>(v >> 24);
    }
  }
  if (n > 0) {
    // For a 2 by 2 image of depth 32 with n = 2 the directory is at 34, the tag data at 46, after
    // the 2-byte count and one 10-byte entry, and the footer at 54.
    const auto directory = static_cast<std::uint32_t>(18 + pixel_bytes);
    le::Put16(out, 1);
    le::Put16(out + 2, kTgaProductTag);
    le::Put32(out + 4, directory + 12);
    le::Put32(out + 8, static_cast<std::uint32_t>(4 * n));
    out += 12;
    std::memcpy(out, record + 1, static_cast<std::size_t>(4 * n));
    out += 4 * n;
    // The footer's first offset is zero; the second leads back to the directory.
    le::Put32(out, 0);
    le::Put32(out + 4, directory);
    std::memcpy(out + 8, kSignature, sizeof kSignature);
  }
  return block;
}

}  // namespace imageops
