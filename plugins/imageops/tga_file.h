// Truevision TGA files: the reader of colour-mapped, true-colour and grey
// images, raw or run-length coded, with the developer tags of the product's
// own files; the writer of uncompressed 24-bit and 32-bit files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/lowmem.h"
#include "plugins/imageops/image_limits.h"
#include "plugins/imageops/memory_stream.h"

namespace imageops {

// Tag id of the developer data that the product stores in its TGA files.
constexpr std::uint16_t kTgaProductTag = 0x414D;

class TgaReader {
 public:
  enum Error { kNone = 0, kFormat = 2, kNoMemory = 3 };

  struct Header {
    std::uint8_t id_length = 0;
    std::uint8_t map_type = 0;
    std::uint8_t image_type = 0;
    std::uint16_t map_first = 0;
    std::uint16_t map_length = 0;
    std::uint8_t map_entry_bits = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint8_t depth = 0;
    std::uint8_t descriptor = 0;
  };
  struct Tag {
    std::uint16_t id = 0;
    std::vector<std::uint8_t> data;
  };

  // Reads from the stream's current position. With header_only it stops
  // after checking the header. Answers 1 / 0 (then Error() tells why).
  int Load(MemoryStream& stream, bool header_only, const ImageLimits& limits = {});

  int Error() const { return error_; }
  const Header& GetHeader() const { return header_; }
  int Width() const { return header_.width; }
  int Height() const { return header_.height; }
  int Depth() const { return header_.depth; }
  bool HasAlpha() const { return header_.depth == 32; }
  const std::vector<std::uint32_t>& Pixels() const { return pixels_; }
  std::vector<std::uint32_t>& Pixels() { return pixels_; }
  const std::vector<std::uint8_t>& Indices() const { return indices_; }
  const std::uint32_t* Palette() const { return palette_; }
  const std::vector<Tag>& Tags() const { return tags_; }

 private:
  int Fail(int error);
  bool ReadPixels(MemoryStream& stream);
  void ReadDeveloperArea(MemoryStream& stream);

  Header header_;
  std::uint32_t palette_[256];
  std::vector<std::uint32_t> pixels_;
  std::vector<std::uint8_t> indices_;
  std::vector<Tag> tags_;
  int error_ = kNone;
};

// Builds an uncompressed TGA file of depth 24 or 32 from ARGB pixels (rows
// `pitch` bytes apart) in one low-address block. With a developer data
// record (int32 n, then n values) of n >= 1 the file gets the product's tag
// and the footer. An empty block on failure.
plat::LowBlock WriteTga(const std::uint32_t* pixels, int width, int height, std::ptrdiff_t pitch, int depth,
                        const std::int32_t* record);

}  // namespace imageops
