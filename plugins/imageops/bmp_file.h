// Windows BMP files: the reader of uncompressed files (1 to 32 bits per
// pixel) and the writer of 24-bit files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/lowmem.h"
#include "plugins/imageops/image_limits.h"
#include "plugins/imageops/memory_stream.h"

namespace imageops {

class BmpReader {
 public:
  // Reads from stream offset 0. With header_only it stops after the palette.
  // Answers 1 / 0; a failure leaves the reader empty.
  int Load(MemoryStream& stream, bool header_only, const ImageLimits& limits = {});

  int Width() const { return width_; }
  int Height() const { return height_; }
  int BitCount() const { return bit_count_; }
  std::uint32_t Compression() const { return compression_; }
  bool TopDown() const { return top_down_; }
  std::int64_t RowLength() const { return row_length_; }
  // ARGB, top row first, Width() words per row.
  const std::vector<std::uint32_t>& Pixels() const { return pixels_; }
  std::vector<std::uint32_t>& Pixels() { return pixels_; }
  // The palette indices of 8-bit files, laid out like the pixels.
  const std::vector<std::uint8_t>& Indices() const { return indices_; }
  const std::uint32_t* Palette() const { return palette_; }
  int PaletteEntries() const { return palette_entries_; }

 private:
  int Fail();

  int width_ = 0;
  int height_ = 0;
  int bit_count_ = 0;
  std::uint32_t compression_ = 0;
  bool top_down_ = false;
  std::int64_t row_length_ = 0;
  std::uint32_t palette_[256] = {};
  int palette_entries_ = 0;
  std::vector<std::uint32_t> pixels_;
  std::vector<std::uint8_t> indices_;
};

// Builds a 24-bit BMP file of the ARGB pixels (rows `pitch` bytes apart) in
// one low-address block. An empty block when the image is too large for
// the format or memory runs out.
plat::LowBlock WriteBmp24(const std::uint32_t* pixels, int width, int height, std::ptrdiff_t pitch);

}  // namespace imageops
