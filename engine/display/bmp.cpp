/*
 * Reads uncompressed BMP files of 1, 4 or 8 bits per pixel into rows of one-byte palette indexes,
 * and writes such rows back as 8-bit files. The file code knows nothing of pictures: it passes
 * size and palette through a codec object and each row through a virtual call, so a subclass
 * decides where pixels live. Row 0 is the top of the picture while the file stores the bottom row
 * first, so both directions run from the highest row number down. A non-zero answer from a row
 * call ends the transfer and becomes the result.
 */
#include "engine/display/bmp.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <stdio.h>
#include <unistd.h>

#include "engine/display/palette.h"
#include "engine/display/pict.h"
#include "platform/le_bytes.h"
#include "platform/regular_file.h"

BmpCodec::~BmpCodec() { setPalette(nullptr); }

// The default drops the row and lets reading go on, so a codec without an override still receives
// the size and the palette.
int BmpCodec::putIndexRow(std::int32_t /*row*/, const std::uint8_t* /*indexes*/) { return 0; }

int BmpCodec::getIndexRow(std::int32_t /*row*/, std::uint8_t* /*buffer*/) { return 0; }

// The new palette gains its reference before the old one loses its own; in the other order,
// setting the same palette again could destroy it. Null just lets go of the current one.
void BmpCodec::setPalette(QuadPalette* palette) {
  if (palette) palette->addRef();
  if (palette_) RefObject::release(palette_);
  palette_ = palette;
}

namespace {

// The 14-byte file header plus the 40-byte info header.
constexpr std::int64_t kHeadersSize = 54;

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

bool ReadExact(std::FILE* f, std::uint8_t* buffer, std::size_t n) { return std::fread(buffer, 1, n, f) == n; }

}  // namespace

// The codec's size and palette are set before any row is delivered, so a failed read can leave
// them changed, with some rows already handed over.
int Bmp_read(BmpCodec& codec, const char* path) {
  // A regular file only: a pipe in its place must not hold the open.
  const int fd = plat::OpenRegularFile(path);
  File file(fd >= 0 ? ::fdopen(fd, "rb") : nullptr);
  if (!file) {
    // Once fdopen succeeds the stream owns the descriptor; only when it fails must the descriptor
    // be closed here.
    if (fd >= 0) ::close(fd);
    return kBmpCannotOpen;
  }
  std::FILE* f = file.get();
  if (std::fseek(f, 0, SEEK_END) != 0) return kBmpSeekOrClose;
  const long length = std::ftell(f);
  if (length < 0 || std::fseek(f, 0, SEEK_SET) != 0) return kBmpSeekOrClose;

  std::uint8_t head[14];
  if (!ReadExact(f, head, sizeof head)) return kBmpReadFailed;
  const std::uint32_t sizeField = le::U32(head + 2);
  if (head[0] != 'B' || head[1] != 'M' || le::U16(head + 6) != 0 || le::U16(head + 8) != 0)
    return kBmpBadFile;
  // The size field may count bytes or 32-bit words rounded up: a file of 1078 bytes passes with
  // 1078 or with 270.
  if (sizeField != static_cast<std::uint64_t>(length) &&
      sizeField != (static_cast<std::uint64_t>(length) + 3) / 4)
    return kBmpBadFile;
  const std::int64_t pixelOffset = le::U32(head + 10);

  std::uint8_t info[40];
  if (!ReadExact(f, info, sizeof info)) return kBmpReadFailed;
  const std::int32_t width = le::S32(info + 4);
  const std::int32_t height = le::S32(info + 8);
  const int bits = le::U16(info + 14);
  if (le::U32(info) != 40 || le::U16(info + 12) != 1) return kBmpBadFile;
  if (bits == 24) return kBmpUnsupported;
  if (bits != 1 && bits != 4 && bits != 8) return kBmpBadFile;
  if (le::U32(info + 16) != 0) return kBmpUnsupported;
  // Top-down files (negative height) are not of the accepted form.
  if (width <= 0 || height <= 0) return kBmpBadFile;
  // Rows are packed to whole bytes, then padded to a multiple of four: 5 pixels of 4 bits need 20
  // bits, so 3 bytes, stored as 4.
  const std::int64_t rowBytes = ((static_cast<std::int64_t>(width) * bits + 7) / 8 + 3) / 4 * 4;
  const std::int64_t imageBytes = rowBytes * height;
  if (static_cast<std::int64_t>(le::U32(info + 20)) != imageBytes) return kBmpBadFile;
  codec.width = width;
  codec.height = height;

  const std::int64_t tableBytes = pixelOffset - kHeadersSize;
  // Allows 2 to 256 entries of four bytes. Up to 1027 passes here because the division drops the
  // remainder; an offset that leaves odd bytes is refused after the table is read.
  if (tableBytes < 8 || tableBytes > 1027) return kBmpBadFile;
  const std::int32_t entries = static_cast<std::int32_t>(tableBytes / 4);
  auto* palette = new QuadPalette();
  palette->addRef();
  const bool allocated = palette->allocate(entries);
  if (allocated) codec.setPalette(palette);
  // Drops the local reference; after a successful allocation the codec holds its own and keeps the
  // palette alive.
  RefObject::release(palette);
  if (!allocated) return kBmpNoMemory;
  std::uint8_t* quads = codec.palette()->entries();
  if (!ReadExact(f, quads, static_cast<std::size_t>(entries) * 4)) return kBmpReadFailed;
  for (std::int32_t i = 0; i < entries; ++i) quads[i * 4 + 3] = 0;
  if (kHeadersSize + entries * 4 != pixelOffset) return kBmpBadFile;

  // The rows must be in the file before a row buffer is sized from them.
  if (pixelOffset + imageBytes > length) return kBmpReadFailed;
  std::vector<std::uint8_t> packed(static_cast<std::size_t>(rowBytes));
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width));
  for (std::int32_t i = 0; i < height; ++i) {
    if (!ReadExact(f, packed.data(), packed.size())) return kBmpReadFailed;
    for (std::int32_t x = 0; x < width; ++x) {
      const std::size_t ux = static_cast<std::size_t>(x);
      switch (bits) {
        case 8:
          row[ux] = packed[ux];
          break;
        case 4:
          // The left pixel of each pair sits in the high half: byte 0x3A gives 3, then 10.
          row[ux] = static_cast<std::uint8_t>((packed[ux / 2] >> ((ux % 2) != 0 ? 0 : 4)) & 0x0F);
          break;
        default:
          // The leftmost pixel is the top bit, so x = 10 is bit 5 of byte 1.
          row[ux] = static_cast<std::uint8_t>((packed[ux / 8] >> (7 - ux % 8)) & 1);
          break;
      }
    }
    const int answer = codec.putIndexRow(height - 1 - i, row.data());
    if (answer != 0) return answer;
  }
  // Releasing first keeps the deleter from closing the stream a second time, and lets a failed
  // close be reported.
  if (std::fclose(file.release()) != 0) return kBmpSeekOrClose;
  return kBmpDone;
}

int Bmp_write8(BmpCodec& codec, const char* path) {
  const QuadPalette* palette = codec.palette();
  if (!palette || palette->count() <= 0 || palette->count() > 256) return kBmpUnsupported;
  if (codec.width <= 0 || codec.height <= 0) return kBmpUnsupported;
  // The table has at least 64 entries, the unused ones black: 16 colours still give 64, so pixels
  // start at 54 + 256 = 310.
  const std::int64_t colours = palette->count() < 64 ? 64 : palette->count();
  const std::int64_t rowBytes = (static_cast<std::int64_t>(codec.width) + 3) / 4 * 4;
  const std::int64_t imageBytes = rowBytes * codec.height;
  const std::int64_t offset = kHeadersSize + 4 * colours;
  const std::int64_t fileSize = offset + imageBytes;
  if (fileSize > 0xFFFFFFFFll) return kBmpUnsupported;

  std::string head;
  head += "BM";
  le::Append32(head, static_cast<std::uint32_t>(fileSize));
  le::Append32(head, 0);
  le::Append32(head, static_cast<std::uint32_t>(offset));
  le::Append32(head, 40);
  le::Append32(head, static_cast<std::uint32_t>(codec.width));
  le::Append32(head, static_cast<std::uint32_t>(codec.height));
  le::Append16(head, 1);
  le::Append16(head, 8);
  le::Append32(head, 0);
  le::Append32(head, static_cast<std::uint32_t>(imageBytes));
  le::Append32(head, 0);
  le::Append32(head, 0);
  le::Append32(head, static_cast<std::uint32_t>(colours));
  le::Append32(head, 0);
  const std::uint8_t* quads = palette->entries();
  for (std::int64_t i = 0; i < colours; ++i) {
    const bool real = i < palette->count();
    head += static_cast<char>(real ? quads[i * 4] : 0);
    head += static_cast<char>(real ? quads[i * 4 + 1] : 0);
    head += static_cast<char>(real ? quads[i * 4 + 2] : 0);
    head += '\0';
  }

  // Written beside the file and put in its place when whole.
  plat::FileReplacement file;
  if (!file.Begin(path)) return kBmpCannotOpen;
  int result = kBmpDone;
  if (!file.Write(head.data(), head.size())) result = kBmpWriteFailed;
  std::vector<std::uint8_t> row(static_cast<std::size_t>(rowBytes));
  for (std::int32_t y = codec.height - 1; y >= 0 && result == kBmpDone; --y) {
    // A codec fills only the width, so clearing keeps the previous row's data out of the padding:
    // width 5 leaves three zero bytes of 8.
    std::fill(row.begin(), row.end(), std::uint8_t{0});
    result = codec.getIndexRow(y, row.data());
    if (result == kBmpDone && !file.Write(row.data(), row.size())) result = kBmpWriteFailed;
  }
  // An earlier failure skips the commit, so a partly written file doesn't take the place of the
  // old one.
  if (result == kBmpDone && !file.Commit()) result = kBmpWriteFailed;
  return result;
}

namespace {

// Larger pictures are refused as out of memory rather than asked of the cache.
constexpr std::int64_t kMaxPictBytes = std::int64_t{1} << 28;

// Copies incoming rows into a picture. One that already has a block keeps its size, and the file
// is clipped to it on the right and at the bottom; pixels the file doesn't reach stay as they
// were. One without a block is sized when the first row arrives, because the codec's width and
// height are known by then.
class PictReader : public BmpCodec {
 public:
  explicit PictReader(Pict& pict) : pict_(pict) {}
  int putIndexRow(std::int32_t row, const std::uint8_t* indexes) override {
    if (!sized_) {
      sized_ = true;
      if (!pict_.hasBlock()) {
        const PictLayout layout = Pict_layoutFor(width, height);
        if (layout.rowBytes * layout.rows > kMaxPictBytes) return kBmpNoMemory;
        pict_.setSize(width, height);
        if (!pict_.hasBlock()) return kBmpNoMemory;
      }
    }
    // Not an error: the bottom rows come first, so a taller file must pass these before reaching
    // rows that fit.
    if (row >= pict_.height()) return 0;
    std::uint8_t* target = pict_.row(row);
    if (!target) return kBmpNoMemory;
    const std::int32_t n = width < pict_.width() ? width : pict_.width();
    std::copy(indexes, indexes + n, target);
    return 0;
  }

 private:
  Pict& pict_;
  bool sized_ = false;
};

// Supplies rows from a picture; the codec's width must equal the picture's, as it sets how many
// bytes are copied.
class PictWriter : public BmpCodec {
 public:
  explicit PictWriter(Pict& pict) : pict_(pict) {}
  int getIndexRow(std::int32_t row, std::uint8_t* buffer) override {
    const std::uint8_t* source = pict_.row(row);
    if (!source) return kBmpNoMemory;
    std::copy(source, source + width, buffer);
    return 0;
  }

 private:
  Pict& pict_;
};

}  // namespace

// Only indexes reach the picture; the file's colour table stays with the reader and is let go with
// it.
int Pict_loadBmp(Pict& pict, const char* path) {
  PictReader reader(pict);
  return Bmp_read(reader, path);
}

int Pict_saveBmp(Pict& pict, const char* path) {
  auto* paletted = dynamic_cast<PalettedPict*>(&pict);
  if (!paletted || !paletted->palette() || !pict.hasBlock()) return kBmpUnsupported;
  PictWriter writer(pict);
  writer.width = pict.width();
  writer.height = pict.height();
  writer.setPalette(paletted->palette());
  return Bmp_write8(writer, path);
}
