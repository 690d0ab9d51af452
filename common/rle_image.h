// The run-length image form (form 37) of the sprite engine.
//
// A block of 32-bit little-endian words: the row count N, N row offsets in
// bytes counted from the end of that table, then each row as code words with
// their operands, covering the row's width:
//
//   0, 1, 2  count, value       run of count pixels (transparent, opaque,
//                               translucent class)
//   3        count              count pixels of value 0
//   4, 5, 6  count, values...   literal pixels (transparent, opaque, any alpha)
//   7, 8, 9  value              one pixel (transparent, opaque, translucent)
//   other    -                  counts as one pixel, writes nothing and does
//                               not move the output position
//
// Blocks handed over by another component are outside input: open them with
// RleImage::Open and the size of the block, and every read stays inside it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "platform/lowmem.h"

namespace rle {
enum : std::uint32_t {
  kRunTransparent = 0,
  kRunOpaque = 1,
  kRunTranslucent = 2,
  kZeroRun = 3,
  kLiteralTransparent = 4,
  kLiteralOpaque = 5,
  kLiteralAny = 6,
  kOneTransparent = 7,
  kOneOpaque = 8,
  kOneTranslucent = 9,
};

// The class of pixels a code describes: 0 transparent (runs, literals and
// single pixels of alpha 0, and zero runs), 1 opaque, 2 translucent or mixed.
inline int ClassOfCode(std::uint32_t code) {
  switch (code) {
    case kRunOpaque:
    case kLiteralOpaque:
    case kOneOpaque:
      return 1;
    case kRunTranslucent:
    case kLiteralAny:
    case kOneTranslucent:
      return 2;
    default:
      return 0;
  }
}
}  // namespace rle

// A read-only view of one RleImage block.
class RleImage {
 public:
  RleImage() = default;

  // Checks that the block is word-aligned and holds its row count and offset
  // table. Row data is checked as it is read.
  static bool Open(const void* block, std::size_t bytes, RleImage* out);

  // A block this program wrote itself, whose size is not at hand: the row
  // index is still checked against the row count, the data is trusted.
  static RleImage Trusted(const void* block);

  std::int32_t Rows() const { return rows_; }
  bool Valid() const { return words_ != nullptr; }

  // The words of row r through the end of the block, or null when r is not a
  // row or its offset lies outside the block.
  const std::uint32_t* Row(std::int32_t r, std::size_t* words_left) const;

 private:
  const std::uint32_t* words_ = nullptr;
  std::size_t count_ = 0;  // words in the block
  std::int32_t rows_ = 0;
};

// One stretch of an expanded row handed to a walker's callback: `count`
// pixels at output column x (relative to the first pixel asked for), either
// `count` literals or a run of `value`. `code` is the code word.
struct RleSpan {
  std::uint32_t code;
  std::int32_t x;
  std::int32_t count;
  std::uint32_t value;
  const std::uint32_t* literals;  // null for runs
};

// Walks one row as the row decoder would expand it, skipping the first `skip`
// output pixels and covering the next `count`; calls f(const RleSpan&) for
// each non-empty stretch inside that window. Answers false when the row's
// words ran out before the window was covered.
template <class F>
bool WalkRleRow(const std::uint32_t* w, std::size_t left, std::uint32_t skip, std::uint32_t count, F&& f) {
  const std::uint64_t limit = static_cast<std::uint64_t>(skip) + count;
  std::uint64_t produced = 0;  // pixels counted toward the limit
  std::uint64_t out = 0;       // output position
  std::size_t i = 0;
  while (produced < limit) {
    if (i >= left) return false;
    const std::uint32_t code = w[i];
    std::uint64_t n;
    std::uint32_t value = 0;
    const std::uint32_t* lits = nullptr;
    if (code <= 2) {
      if (left - i < 3) return false;
      n = w[i + 1];
      value = w[i + 2];
      i += 3;
    } else if (code == 3) {
      if (left - i < 2) return false;
      n = w[i + 1];
      i += 2;
    } else if (code <= 6) {
      if (left - i < 2) return false;
      n = w[i + 1];
      if (left - i - 2 < n) return false;
      lits = w + i + 2;
      i += 2 + static_cast<std::size_t>(n);
    } else if (code <= 9) {
      if (left - i < 2) return false;
      n = 1;
      value = w[i + 1];
      i += 2;
    } else {
      ++produced;
      ++i;
      continue;
    }
    const std::uint64_t from = std::max<std::uint64_t>(out, skip);
    const std::uint64_t to = std::min<std::uint64_t>(out + n, limit);
    if (from < to) {
      RleSpan s{code, static_cast<std::int32_t>(from - skip), static_cast<std::int32_t>(to - from), value,
                lits ? lits + (from - out) : nullptr};
      f(s);
    }
    out += n;
    produced += n;
  }
  return true;
}

// Expands row `row` into `count` ARGB pixels at dest. Writes at most `count`
// pixels; a row index outside the image writes nothing. Answers false when
// the row is missing or its words end early (what was read is written).
bool DecodeRleRow(const RleImage& image, std::uint32_t* dest, std::int32_t row, std::uint32_t count);
// The same for a block this program wrote itself.
void DecodeRleRow(const void* block, std::uint32_t* dest, std::int32_t row, std::uint32_t count);

// Bytes the encoding of a width x height image can need at most (three words
// per pixel, two per row, the table), or 0 when that does not fit in memory.
std::size_t RleEncodedBound(std::int32_t width, std::int32_t height);

// Encodes ARGB rows (pitch width) into out, which holds RleEncodedBound bytes.
// Answers the encoded size in bytes.
std::size_t EncodeRleImage(const std::uint32_t* argb, void* out, std::int32_t width, std::int32_t height);

// Expands the image into width x height ARGB pixels; rows the block lacks or
// that end early are left as zero. Answers the bytes written.
std::size_t DecodeRleImage(const RleImage& image, std::uint32_t* out, std::int32_t width,
                           std::int32_t height);

// Packs ARGB pixels into a new low-address block of the encoded size + 8
// bytes; *bytes receives the encoded size. An empty block on failure.
plat::LowBlock PackArgbToRle(const std::uint32_t* argb, std::int32_t width, std::int32_t height,
                             std::size_t* bytes);
// Unpacks into a new low-address block of (height + 2) x width x 4 + 8 bytes
// holding the ARGB rows; an empty block on failure.
plat::LowBlock UnpackRleToArgb(const RleImage& image, std::int32_t width, std::int32_t height);
