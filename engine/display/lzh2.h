// "LzH2" compressed pictures and movie frames: the file header, the palette
// and data block, the frame index of navigable movies, band records, the
// copy-offset tables and the block decoder.
//
// Everything here reads file data: every size, count and index is checked
// against the bytes that are there, and a fault is a status (6, bad file),
// never a read or write outside the buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/display/huffman.h"
#include "engine/display/pict.h"

constexpr std::int16_t kLzH2Ok = 0;
constexpr std::int16_t kLzH2ReadError = 2;
constexpr std::int16_t kLzH2NoMemory = 4;
constexpr std::int16_t kLzH2BadFile = 6;
constexpr std::int16_t kLzH2Unsupported = 7;
constexpr std::int16_t kLzH2NotAllowed = 8;
constexpr std::int16_t kLzH2NoSuchFrame = 9;
constexpr std::int16_t kLzH2NoStream = 11;
constexpr std::int16_t kLzH2HandedOver = 13;
constexpr std::int16_t kLzH2End = 18;
constexpr std::int16_t kLzH2TargetTooSmall = 20;

// What a status says about a file, in words for a person ("" for statuses
// that say nothing about the file): a movie's frames file, or a still
// picture's file when `still`.
const char* LzH2_statusWords(std::int16_t status, bool still = false);

constexpr std::size_t kLzH2HeaderSize = 34;

// Largest picture the decoders make (pixels); larger ones give status 4.
constexpr std::uint64_t kLzH2MaxPixels = std::uint64_t{1} << 26;

// Flag bits of the header.
enum : std::uint16_t {
  kLzH2CountGiven = 1u << 0,
  kLzH2NoSecondTable = 1u << 1,
  kLzH2Transparent = 1u << 2,
  kLzH2HasHotspot = 1u << 3,
  kLzH2NamedPalette = 1u << 4,
  kLzH2Linear = 1u << 5,
  kLzH2SetMask = 1u << 6,
  kLzH2Indexed = 1u << 7,
  kLzH2NibbleTable = 1u << 8,
  kLzH2Required = 1u << 15,
};

struct LzH2Header {
  std::uint16_t flags = 0;
  std::uint16_t height = 0;
  std::uint16_t width = 0;
  std::uint8_t colourByte = 0;
  std::uint8_t reduced = 0;
  std::uint8_t listBytes[5] = {};
  std::uint8_t value3 = 0;
  std::int16_t value1 = 0;
  std::int16_t value2 = 0;
  std::uint16_t bandSymbols = 0;  // largest plane symbol sum of a band, minus 2
  std::uint16_t dataBlockLength = 0;
  std::uint16_t firstBandLength = 0;
  std::uint16_t nonZero = 0;

  // Colour count: 256 for a zero byte unless the count is given.
  int colours() const { return colourByte == 0 && (flags & kLzH2CountGiven) == 0 ? 256 : colourByte; }
  bool movie() const { return (flags & kLzH2Linear) != 0; }
  bool navigable() const { return (flags & kLzH2Linear) == 0 && (flags & kLzH2Indexed) != 0; }
  bool positioned() const { return (flags & kLzH2Linear) != 0 && (flags & kLzH2Indexed) != 0; }
  bool still() const { return (flags & (kLzH2Linear | kLzH2Indexed)) == 0; }
  int blockColumns() const { return (width + 3) / 4; }
  int rowPairs() const { return (height + 1) / 2; }
  // Bytes of the band work buffer the planes may fill.
  std::size_t bandCapacity() const { return static_cast<std::size_t>(bandSymbols) + 2; }
};

// Reads and checks the 34-byte header: 6 when short or without the magic or
// with flag bit 14, 7 for unsupported flags.
std::int16_t LzH2_readHeader(const std::uint8_t* data, std::size_t size, LzH2Header& out);

// The palette of a file: colours as 6-bit components (3 bytes a colour), the
// reduced colours, the reduction table and the two tables kept for others.
class FilePalette {
 public:
  // Reads the palette at `pos` of `block` (`size` bytes) and moves `pos` past
  // it; 6 when the palette runs past the block.
  std::int16_t read(const LzH2Header& header, const std::uint8_t* block, std::size_t size, std::size_t& pos);

  int colours() const { return colours_; }
  int reducedColours() const { return reduced_; }
  bool named() const { return named_; }
  bool setMask() const { return setMask_; }
  const char* name() const { return name_; }
  std::uint32_t checksum() const { return checksum_; }

  const std::uint8_t* colourTable() const { return colours_ > 0 && !named_ ? buffer_.data() : nullptr; }
  const std::uint8_t* reducedTable() const { return reduced_ > 0 ? buffer_.data() + reducedAt_ : nullptr; }
  // The reduction table, or null without reduced colours.
  const std::uint8_t* entries() const { return reduced_ > 0 ? buffer_.data() + reductionAt_ : nullptr; }
  const std::uint8_t* secondTable() const { return hasSecond_ ? buffer_.data() + secondAt_ : nullptr; }
  const std::uint8_t* nibbleTable() const { return hasNibbles_ ? buffer_.data() + nibblesAt_ : nullptr; }

 private:
  std::vector<std::uint8_t> buffer_;
  int colours_ = 0;
  int reduced_ = 0;
  bool named_ = false;
  bool setMask_ = false;
  bool hasSecond_ = false;
  bool hasNibbles_ = false;
  char name_[9] = {};
  std::uint32_t checksum_ = 0;
  std::size_t reducedAt_ = 0;
  std::size_t reductionAt_ = 0;
  std::size_t secondAt_ = 0;
  std::size_t nibblesAt_ = 0;
};

// The data block after the header.
struct LzH2DataBlock {
  FilePalette palette;
  std::int32_t hotspotX = 0;
  std::int32_t hotspotY = 0;
  std::int32_t frameCount = 1;
  std::int32_t timeBase = 0;
  std::uint16_t axisFlags = 0;
  std::int16_t axis[3] = {};  // magnitudes
  int permutation[6] = {0, 1, 2, 3, 4, 5};
  std::size_t listAt[5] = {};  // offsets of the code-length lists in the block
};

// Reads the data block (`size` bytes, the header's block length); 6 when a
// part of it runs past the block.
std::int16_t LzH2_readDataBlock(const LzH2Header& header, const std::uint8_t* block, std::size_t size,
                                LzH2DataBlock& out);

// One frame of a navigable movie.
struct LzH2FrameRecord {
  std::uint32_t offset = 0;
  std::uint16_t bandLength = 0;
  std::uint16_t neighbours[6] = {};
};

// Reads `count` 20-byte records; 6 when they run past `size`.
std::int16_t LzH2_readFrameIndex(const std::uint8_t* data, std::size_t size, std::int32_t count,
                                 std::vector<LzH2FrameRecord>& out);

// A band record's fixed part.
struct LzH2Band {
  int rowPairs = 0;
  std::uint16_t symbols[5] = {};
  std::uint16_t nextLength = 0;
  int columns = 0;
  bool last = false;
  int y = 0;
  int x = 0;
  std::size_t planesAt = 0;  // offset of plane 0 in the record
};

// Reads a band record of `size` bytes; 6 when it is too short for its fields
// or an unpositioned band has a position word.
std::int16_t LzH2_readBand(const LzH2Header& header, const std::uint8_t* record, std::size_t size,
                           LzH2Band& out);

// Bytes plane 0 takes in the band work buffer: (count + 2) rounded down to a
// multiple of 4.
inline std::size_t LzH2_plane0Space(std::size_t count) { return (count + 2) & ~static_cast<std::size_t>(3); }

// The copy offsets as (dy, dx): 50 entries for still pictures, 68 for movies.
struct LzH2Offset {
  int dy;
  int dx;
};
constexpr int kLzH2StillOffsets = 50;
constexpr int kLzH2MovieOffsets = 68;
void LzH2_offsetTable(bool movie, LzH2Offset* out);
// Byte offsets dy x rowStep + dx.
void LzH2_byteOffsets(bool movie, std::int32_t rowStep, std::int32_t* out);
// The lowest and the highest of `count` byte offsets and 0: how far before
// and after a block its copies may read.
void LzH2_offsetReach(const std::int32_t* offsets, int count, std::ptrdiff_t& lowest,
                      std::ptrdiff_t& highest);

// The decoded planes of one band.
struct LzH2Planes {
  const std::uint8_t* data[5] = {};
  std::size_t count[5] = {};
  std::size_t plane0Space = 0;  // bytes of plane 0 groups may be read from
};

// The picture a band is decoded into: `size` bytes from `base`; every pixel
// read or written lies inside it.
struct LzH2Canvas {
  std::uint8_t* base = nullptr;
  std::size_t size = 0;
  std::int32_t rowStep = 0;  // bytes from a row to the row below it
};

// Decodes R x C blocks with the band's top-left pixel at `dest` (an offset
// into the canvas). `state` holds 2 bytes per block column. Answers 0, or 6
// for a plane read past its count, an offset index past the table, a colour
// choice without a source or a copy outside the canvas.
std::int16_t LzH2_decodeBlocks(const LzH2Canvas& canvas, std::ptrdiff_t dest, const std::int32_t* offsets,
                               int offsetCount, std::uint8_t* state, int stateColumns, int rowPairs,
                               int columns, const LzH2Planes& planes);
// Where a band's decoding stands in its planes, so that its row pairs can
// be decoded in parts (into different canvases) one after the other.
struct LzH2BlockCursor {
  std::size_t pos[5] = {};
  std::uint32_t word = 0;
  bool load = true;
};
// LzH2_decodeBlocks for the next `rowPairs` row pairs of a band, reading its
// planes from `cursor` on.
std::int16_t LzH2_decodeBlockRows(const LzH2Canvas& canvas, std::ptrdiff_t dest, const std::int32_t* offsets,
                                  int offsetCount, std::uint8_t* state, int stateColumns, int rowPairs,
                                  int columns, const LzH2Planes& planes, LzH2BlockCursor& cursor);

// Builds the five plane decoders from the lists of the data block `block`;
// plane 4's colours start at `base`. 0, 4 or 6.
std::int16_t LzH2_makeDecoders(const LzH2Header& header, const std::uint8_t* block, const LzH2DataBlock& data,
                               int base, RefPtr<HuffPlainDecoder>* decoders);

// Decodes the planes of a band record (`length` bytes) into the five
// vectors, each plane starting on the byte after the last one the previous
// plane used; 6 when they run past the band work buffer or the record.
std::int16_t LzH2_decodePlanes(const LzH2Header& header, const RefPtr<HuffPlainDecoder>* decoders,
                               const std::uint8_t* record, std::size_t length, const LzH2Band& band,
                               std::vector<std::uint8_t>* bytes, LzH2Planes& planes);

// Writes each source byte through `table` into the destination, `rows` rows
// of `width`; with `skip255` source bytes 255 leave the destination as is.
void Pict_remapRows(std::uint8_t* dest, std::ptrdiff_t destStep, const std::uint8_t* src,
                    std::ptrdiff_t srcStep, int width, int rows, const std::uint8_t* table, bool skip255);

// A still picture decoded from a whole file in memory: rows top-down, each
// `stride` (4 x block columns) bytes, 2 x row pairs rows.
struct LzH2Still {
  LzH2Header header;
  LzH2DataBlock data;
  std::int32_t stride = 0;
  std::vector<std::uint8_t> pixels;
};

// The alphabet of plane i; plane 4's colours start at palette index `base`
// (255 stays 255 in a transparent picture).
int LzH2_alphabet(int plane, bool movie, int base, bool transparent, std::uint8_t* out);

// Decodes a still picture with its colours placed from `base`: 0, or the
// status of the first fault (6 bad file, 7 unsupported, 8 not a still
// picture, 4 too large, 18 bands past the end of the file).
std::int16_t LzH2_decodeStill(const std::uint8_t* file, std::size_t size, int base, LzH2Still& out);

// A movie decoded from a whole file in memory (the caller keeps the bytes)
// into a picture of its own: rows top-down, `stride()` bytes each. Delta
// movies go forward from frame 0 and back to it by rewind(); navigable
// movies go to any frame through their index. The status is sticky: every
// operation answers the stored status when it is not 0 (rewind() is allowed
// after 18).
class LzH2Movie {
 public:
  std::int16_t open(const std::uint8_t* file, std::size_t size, int base);

  // Decodes the next frame (18 after the last); `rects`, when given, gets
  // the changed rectangles in bottom-up row numbers.
  std::int16_t nextFrame(bool& changed, std::vector<PictRect>* rects);
  // Decodes the frame at the current band position.
  std::int16_t decodeFrame(bool& changed, std::vector<PictRect>* rects);
  std::int16_t rewind();
  // Navigable movies: makes frame n current and positions at its bands.
  std::int16_t seekIndexed(std::int32_t n);
  // Neighbour k (0-5) of the current frame through the axis permutation; -1
  // for other movies, k out of range or no current frame.
  std::int32_t neighbour(int k) const;

  std::int16_t status() const { return status_; }
  std::int32_t current() const { return current_; }
  const LzH2Header& header() const { return header_; }
  const LzH2DataBlock& data() const { return data_; }
  std::int32_t stride() const { return stride_; }
  const std::vector<std::uint8_t>& pixels() const { return pixels_; }
  std::vector<std::uint8_t>& pixels() { return pixels_; }

 private:
  const std::uint8_t* file_ = nullptr;
  std::size_t size_ = 0;
  LzH2Header header_;
  LzH2DataBlock data_;
  RefPtr<HuffPlainDecoder> decoders_[5];
  std::vector<LzH2FrameRecord> index_;
  std::vector<std::uint8_t> pixels_;
  std::vector<std::uint8_t> state_;
  std::vector<std::uint8_t> planeBytes_[5];
  std::int32_t offsets_[kLzH2MovieOffsets] = {};
  std::int32_t stride_ = 0;
  std::size_t pos_ = 0;
  std::size_t length_ = 0;
  std::int32_t current_ = -1;
  std::int16_t status_ = kLzH2NoStream;
};
