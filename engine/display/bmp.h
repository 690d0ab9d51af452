// The engine's BMP reader and 8-bit writer. A codec carries the size and the
// palette; its users take rows (numbered from the top) as they are read, or
// give them when a file is written.
#pragma once

#include <cstdint>

class QuadPalette;

// Result codes of the reader and writer.
enum BmpResult : int {
  kBmpDone = 0,
  kBmpCannotOpen = 1,
  kBmpReadFailed = 2,
  kBmpWriteFailed = 3,
  kBmpNoMemory = 4,
  kBmpBadFile = 6,
  kBmpUnsupported = 7,
  kBmpSeekOrClose = 11,
};

class BmpCodec {
 public:
  BmpCodec() = default;
  BmpCodec(const BmpCodec&) = delete;
  BmpCodec& operator=(const BmpCodec&) = delete;
  virtual ~BmpCodec();

  // Reading: one index byte per pixel of row `row` (0 = top). Answers 0 or a
  // result code that ends the read.
  virtual int putIndexRow(std::int32_t row, const std::uint8_t* indexes);
  // Writing: fills `buffer` (the padded row length) with row `row`.
  virtual int getIndexRow(std::int32_t row, std::uint8_t* buffer);

  // Takes a counted reference (null clears).
  void setPalette(QuadPalette* palette);
  QuadPalette* palette() const { return palette_; }

  std::int32_t width = 0;
  std::int32_t height = 0;

 private:
  QuadPalette* palette_ = nullptr;
};

// Reads an uncompressed 1-, 4- or 8-bit bottom-up BMP file.
int Bmp_read(BmpCodec& codec, const char* path);
// Writes an 8-bit BMP file with at least 64 palette entries; the file is
// written under a temporary name and renamed over the target when complete.
int Bmp_write8(BmpCodec& codec, const char* path);

class Pict;

// Fills a picture from a BMP file; a picture without pixels is sized to the
// file first, one with pixels takes only what fits it.
int Pict_loadBmp(Pict& pict, const char* path);
// Writes a picture as an 8-bit BMP file with the palette of a PalettedPict
// (any other picture has none: 7).
int Pict_saveBmp(Pict& pict, const char* path);
