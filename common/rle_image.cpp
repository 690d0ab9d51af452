/*
 * Encodes ARGB pictures into rows of run and literal code words, and expands such blocks back into
 * pixels. Encoding scans each row for runs of three or more equal pixels; a row writer turns the
 * runs and the stretches between them into codes, and its one write position moves on through the
 * rows, so the row offsets are read off it. Decoding starts from a view of the block that finds a
 * row's words; the header's walker splits them into spans, which are copied or filled. Packing and
 * unpacking wrap the two directions with newly allocated low-address blocks.
 */
#include "common/rle_image.h"

#include <cstring>
#include <limits>
#include <vector>

bool RleImage::Open(const void* block, std::size_t bytes, RleImage* out) {
  if (!block || !out || bytes < 4 || reinterpret_cast<std::uintptr_t>(block) % 4 != 0) return false;
  const auto* w = static_cast<const std::uint32_t*>(block);
  const std::size_t count = bytes / 4;
  const std::int32_t rows = static_cast<std::int32_t>(w[0]);
  // The extra word is the row count itself: a 12-byte block has 3 words, so it can hold at most 2
  // rows. *out is written only after this check, so a refused block leaves it as it was.
  if (rows < 0 || static_cast<std::uint64_t>(rows) + 1 > count) return false;
  out->words_ = w;
  out->count_ = count;
  out->rows_ = rows;
  return true;
}

RleImage RleImage::Trusted(const void* block) {
  RleImage r;
  if (!block || reinterpret_cast<std::uintptr_t>(block) % 4 != 0) return r;
  r.words_ = static_cast<const std::uint32_t*>(block);
  r.rows_ = std::max<std::int32_t>(0, static_cast<std::int32_t>(r.words_[0]));
  // The size is unknown, so a huge word count is stored; in practice only the row index still
  // limits what Row hands out.
  r.count_ = std::numeric_limits<std::size_t>::max() / 8;
  return r;
}

const std::uint32_t* RleImage::Row(std::int32_t r, std::size_t* words_left) const {
  if (!words_ || r < 0 || r >= rows_) return nullptr;
  const std::uint32_t offset = words_[1 + r];
  if (offset % 4 != 0) return nullptr;
  // Offsets count bytes from the end of the table: with 2 rows, an offset of 8 gives word 1 + 2 +
  // 2 = 5. A start equal to count_ passes with no words left, and the walker then fails at its
  // first read.
  const std::uint64_t start = 1 + static_cast<std::uint64_t>(rows_) + offset / 4;
  if (start > count_) return nullptr;
  *words_left = count_ - static_cast<std::size_t>(start);
  return words_ + start;
}

bool DecodeRleRow(const RleImage& image, std::uint32_t* dest, std::int32_t row, std::uint32_t count) {
  if (count == 0) return true;
  std::size_t left = 0;
  const std::uint32_t* w = image.Row(row, &left);
  if (!w) return false;
  // The walker clips spans to count, so no bound check is needed here. Columns that no span covers
  // keep what dest held.
  return WalkRleRow(w, left, 0, count, [dest](const RleSpan& s) {
    std::uint32_t* d = dest + s.x;
    if (s.literals) {
      std::memcpy(d, s.literals, static_cast<std::size_t>(s.count) * 4);
    } else {
      std::fill(d, d + s.count, s.code == rle::kZeroRun ? 0u : s.value);
    }
  });
}

void DecodeRleRow(const void* block, std::uint32_t* dest, std::int32_t row, std::uint32_t count) {
  DecodeRleRow(RleImage::Trusted(block), dest, row, count);
}

std::size_t RleEncodedBound(std::int32_t width, std::int32_t height) {
  if (width < 0 || height < 0) return 0;
  // A 2 x 1 image gives 1 + 1 * (3 + 6) = 10 words, so 40 bytes. Even a 0 x 0 image needs its row
  // count word, which leaves 0 free to mean refusal.
  const std::uint64_t words =
      1 + static_cast<std::uint64_t>(height) * (3 + 3 * static_cast<std::uint64_t>(width));
  if (words > std::numeric_limits<std::size_t>::max() / 8) return 0;
  return static_cast<std::size_t>(words * 4);
}

namespace {

// Pixel class by alpha: 4 transparent, 5 opaque, 6 anything between.
int LiteralClass(std::uint32_t p) {
  const std::uint32_t a = p >> 24;
  return a == 0 ? 4 : a == 255 ? 5 : 6;
}

std::uint32_t SingleCode(std::uint32_t p) {
  const std::uint32_t a = p >> 24;
  return a == 255 ? rle::kOneOpaque : a == 0 ? rle::kOneTransparent : rle::kOneTranslucent;
}

// Appends codes at out_ without a bound check, so the buffer must already have room for the worst
// case.
class RowWriter {
 public:
  explicit RowWriter(std::uint32_t* out) : out_(out) {}
  std::uint32_t* Pos() const { return out_; }

  void Repeat(std::uint32_t v, std::uint32_t n) {
    const std::uint32_t a = v >> 24;
    if (a == 255) {
      Put3(rle::kRunOpaque, n, v);
    } else if (a != 0) {
      // Alpha 0 with some colour left keeps its value word below, so the exact pixel comes back;
      // only the pixel 0 gets the two-word form.
      Put3(rle::kRunTranslucent, n, v);
    } else if (v == 0) {
      *out_++ = rle::kZeroRun;
      *out_++ = n;
    } else {
      Put3(rle::kRunTransparent, n, v);
    }
  }

  // A stretch of pixels that holds no run of three equal ones.
  void Literal(const std::uint32_t* p, std::uint32_t n) {
    open_ = nullptr;
    if (n == 1) {
      *out_++ = SingleCode(p[0]);
      *out_++ = p[0];
      return;
    }
    std::uint32_t i = 0;
    // Splits the stretch by alpha class. Alphas 128, 255, 255, 128 give a single code 9 first,
    // then a code-6 literal of 2 that grows to 3 with the last pixel.
    while (i < n) {
      const int cls = LiteralClass(p[i]);
      std::uint32_t j = i + 1;
      while (j < n && LiteralClass(p[j]) == cls) ++j;
      const std::uint32_t len = j - i;
      if (cls != 6 && len >= 3) {
        *out_++ = static_cast<std::uint32_t>(cls);
        *out_++ = len;
        std::memcpy(out_, p + i, len * 4);
        out_ += len;
        // This literal now lies behind the open one, and pixels appended later would no longer
        // adjoin it, so it must be closed.
        open_ = nullptr;
      } else if (open_) {
        std::memcpy(out_, p + i, len * 4);
        out_ += len;
        // The count word is patched in place, since the added pixels directly follow those already
        // there.
        open_[1] += len;
      } else if (len == 1) {
        *out_++ = SingleCode(p[i]);
        *out_++ = p[i];
      } else {
        open_ = out_;
        *out_++ = rle::kLiteralAny;
        *out_++ = len;
        std::memcpy(out_, p + i, len * 4);
        out_ += len;
      }
      i = j;
    }
    open_ = nullptr;
  }

 private:
  void Put3(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    out_[0] = a;
    out_[1] = b;
    out_[2] = c;
    out_ += 3;
  }
  std::uint32_t* out_;
  std::uint32_t* open_ = nullptr;  // the open code-6 literal
};

}  // namespace

std::size_t EncodeRleImage(const std::uint32_t* argb, void* out, std::int32_t width, std::int32_t height) {
  if (!out || width < 0 || height < 0) return 0;
  auto* words = static_cast<std::uint32_t*>(out);
  words[0] = static_cast<std::uint32_t>(height);
  std::uint32_t* table = words + 1;
  std::uint32_t* data = table + height;
  RowWriter wr(data);
  const auto w = static_cast<std::uint32_t>(width);
  for (std::int32_t r = 0; r < height; ++r) {
    // Taken before the row is written: if row 0 used 9 words, the entry for row 1 is 36.
    table[r] = static_cast<std::uint32_t>((wr.Pos() - data) * 4);
    const std::uint32_t* row = argb + static_cast<std::size_t>(r) * w;
    std::uint32_t lit_start = 0;
    std::uint32_t i = 0;
    // For A A B B B C the pair A A is too short and stays pending; B B B then flushes it as a
    // literal and is written as a run, and C is left for the flush after the loop.
    while (i < w) {
      std::uint32_t j = i + 1;
      while (j < w && row[j] == row[i]) ++j;
      if (j - i >= 3) {
        if (lit_start < i) wr.Literal(row + lit_start, i - lit_start);
        wr.Repeat(row[i], j - i);
        lit_start = j;
      }
      i = j;
    }
    if (lit_start < w) wr.Literal(row + lit_start, w - lit_start);
  }
  return static_cast<std::size_t>(wr.Pos() - words) * 4;
}

std::size_t DecodeRleImage(const RleImage& image, std::uint32_t* out, std::int32_t width,
                           std::int32_t height) {
  if (!out || width <= 0 || height <= 0) return 0;
  const std::size_t w = static_cast<std::size_t>(width);
  // Clearing first is what makes missing or short rows read as zero, as the answers of
  // DecodeRleRow are ignored below.
  std::memset(out, 0, w * static_cast<std::size_t>(height) * 4);
  for (std::int32_t r = 0; r < height; ++r)
    DecodeRleRow(image, out + r * w, r, static_cast<std::uint32_t>(width));
  return w * static_cast<std::size_t>(height) * 4;
}

plat::LowBlock PackArgbToRle(const std::uint32_t* argb, std::int32_t width, std::int32_t height,
                             std::size_t* bytes) {
  const std::size_t bound = RleEncodedBound(width, height);
  if (!argb || bound == 0) return {};
  // The worst case is held only in this temporary buffer; the low-address block takes just the
  // encoded size plus 8.
  std::vector<std::uint32_t> scratch(bound / 4);
  const std::size_t n = EncodeRleImage(argb, scratch.data(), width, height);
  plat::LowBlock block(n + 8);
  if (!block) return {};
  std::memcpy(block.get(), scratch.data(), n);
  if (bytes) *bytes = n;
  return block;
}

plat::LowBlock UnpackRleToArgb(const RleImage& image, std::int32_t width, std::int32_t height) {
  if (width <= 0 || height <= 0) return {};
  // A 4 x 3 image gets (3 + 2) * 4 * 4 + 8 = 88 bytes, of which the pixels fill the first 48.
  const std::uint64_t size =
      (static_cast<std::uint64_t>(height) + 2) * static_cast<std::uint64_t>(width) * 4 + 8;
  if (size > (std::uint64_t{1} << 31)) return {};
  plat::LowBlock block(static_cast<std::size_t>(size));
  if (!block) return {};
  DecodeRleImage(image, block.As<std::uint32_t>(), width, height);
  return block;
}
