#include "plugins/sprites/bmap_decode.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "common/jpeg_glue.h"
#include "common/pixel_forms.h"
#include "common/rle_image.h"
#include "platform/le_bytes.h"

namespace {

constexpr std::uint32_t kPackedBit = 0x80;
constexpr std::uint64_t kMaxBlock = 0x7FFFFFF0u;

bool HonoursPacking(std::uint32_t e) {
  switch (e) {
    case BMAP_ARGB1555:
    case BMAP_ARGB4444:
    case BMAP_RGB565:
    case BMAP_RLE_ARGB1555:
    case BMAP_RLE_ARGB4444:
    case BMAP_RLE_RGB565:
    case BMAP_ARGB:
    case BMAP_RLE_ARGB:
    case BMAP_INDEXED_OWN_PALETTE:
    case BMAP_RLE_OWN_PALETTE:
      return true;
    default:
      return false;
  }
}

// What one decoding step hands back.
struct Result {
  plat::LowBlock block;
  std::int32_t bytes = 0;
  bool rle = false;
};

struct Picture {
  std::int32_t w;
  std::int32_t h;
  std::uint64_t pixels;  // w x h
  std::uint32_t header;
  const std::uint32_t* palette;
  BmapProblem* why;  // receives why decoding failed
  bool AlphaPalette() const { return ((header >> 12) & 3u) == 2; }
};

// Notes why the picture cannot be decoded (the first reason found counts)
// and answers false.
bool Fail(const Picture& p, const char* why) {
  if (p.why->Empty()) std::snprintf(p.why->text, sizeof p.why->text, "%s", why);
  return false;
}

// Notes what is wrong with a picture that is decoded all the same (the
// first note or reason found counts).
void Note(const Picture& p, const char* what, std::uint64_t there, std::uint64_t wanted) {
  if (p.why->Empty())
    std::snprintf(p.why->text, sizeof p.why->text, "%s: %llu of its %llu pixels are there", what,
                  static_cast<unsigned long long>(there), static_cast<unsigned long long>(wanted));
}

constexpr const char* kEndsEarly = "its pixel data ends early";
constexpr const char* kCannotHold = "its data cannot hold its pixels";

constexpr const char* kTooLarge = "it is too large to decode";
constexpr const char* kNoMemory = "there is not enough memory to decode it";
constexpr const char* kRowTablePastData = "its row table runs past its data";
constexpr const char* kBadColour = "a pixel names a colour its palette lacks";
constexpr const char* kJpegStream = "its JPEG stream cannot be decoded at its size";

bool NewArgb(const Picture& p, Result* r) {
  const std::uint64_t bytes = p.pixels * 4;
  if (bytes > kMaxBlock) return Fail(p, kTooLarge);
  plat::LowBlock b(static_cast<std::size_t>(bytes));  // zero-filled by the arena
  if (!b) return Fail(p, kNoMemory);
  r->block = std::move(b);
  r->bytes = static_cast<std::int32_t>(bytes);
  r->rle = false;
  return true;
}

// An image block that a JPEG decoder fills whole (every row of the exact
// size, or the decoding fails): it needs no zero fill first.
bool NewArgbForJpeg(const Picture& p, Result* r) {
  const std::uint64_t bytes = p.pixels * 4;
  if (bytes > kMaxBlock) return Fail(p, kTooLarge);
  plat::LowBlock b = plat::LowBlock::ForOverwrite(static_cast<std::size_t>(bytes));
  if (!b) return Fail(p, kNoMemory);
  r->block = std::move(b);
  r->bytes = static_cast<std::int32_t>(bytes);
  r->rle = false;
  return true;
}

bool NewRle(const Picture& p, const std::uint32_t* words, std::size_t count, Result* r) {
  const std::uint64_t bytes = static_cast<std::uint64_t>(count) * 4;
  if (bytes > kMaxBlock) return Fail(p, kTooLarge);
  plat::LowBlock b(static_cast<std::size_t>(bytes) + 8);  // zero-filled by the arena
  if (!b) return Fail(p, kNoMemory);
  if (bytes) std::memcpy(b.get(), words, static_cast<std::size_t>(bytes));
  RleImage check;
  if (!RleImage::Open(b.get(), static_cast<std::size_t>(bytes), &check)) return Fail(p, kRowTablePastData);
  r->block = std::move(b);
  r->bytes = static_cast<std::int32_t>(bytes);
  r->rle = true;
  return true;
}

bool NewRle(const Picture& p, const std::vector<std::uint32_t>& words, Result* r) {
  return NewRle(p, words.data(), words.size(), r);
}

// Index bytes, rows stored last first, through the palette (or into alpha).
bool IndexesToArgb(const Picture& p, const std::uint8_t* idx, bool bottom_up, bool alpha_mode, Result* r) {
  if (!NewArgb(p, r)) return false;
  auto* out = r->block.As<std::uint32_t>();
  const std::size_t w = static_cast<std::size_t>(p.w);
  for (std::int32_t row = 0; row < p.h; ++row) {
    const std::size_t dst_row = static_cast<std::size_t>(bottom_up ? p.h - 1 - row : row);
    const std::uint8_t* s = idx + static_cast<std::size_t>(row) * w;
    std::uint32_t* d = out + dst_row * w;
    if (alpha_mode) {
      for (std::size_t x = 0; x < w; ++x) d[x] = static_cast<std::uint32_t>(s[x]) << 24;
    } else {
      for (std::size_t x = 0; x < w; ++x) d[x] = p.palette[s[x]];
    }
  }
  return true;
}

// Row-coded 8-bit image into w x h words, stored row r becoming picture row
// h - 1 - r; `colour` gives the word of an index. A pixel no code reaches
// has index 0.
template <class Colour>
bool DecodeRowCoded(const Picture& p, const std::uint8_t* in, std::size_t n, std::uint32_t* out,
                    Colour colour) {
  if (n < 1) return false;
  const std::size_t t = in[0];
  if (n < 3 + t) return false;
  const std::uint8_t* table = in + 1;
  const std::size_t s = le::U16(in + 1 + t);
  if (n < 3 + t + s) return false;
  const std::uint8_t* lengths = in + 3 + t;
  const std::size_t rows_in_table = s / 2;
  std::size_t at = 3 + t + s;
  const std::size_t w = static_cast<std::size_t>(p.w);
  const std::uint32_t blank = colour(0);
  std::uint32_t words[128];  // the words of the table's entries
  for (std::size_t k = 0; k < t && k < 128; ++k) words[k] = colour(table[k]);
  for (std::size_t row = 0; row < static_cast<std::size_t>(p.h); ++row) {
    if (row >= rows_in_table) return false;
    const std::size_t len = le::U16(lengths + 2 * row);
    if (len > n - at) return false;
    const std::uint8_t* c = in + at;
    const std::uint8_t* end = c + len;
    at += len;
    std::uint32_t* d = out + (static_cast<std::size_t>(p.h) - 1 - row) * w;
    std::size_t x = 0;
    while (x < w && c < end) {
      const std::uint8_t code = *c++;
      if (code < 0x80) {
        if (code >= t) return false;
        d[x++] = words[code];
        continue;
      }
      if (c >= end) return false;
      std::size_t count = *c++;
      if (count == 0) count = w - x;
      if (code == 0xFF) {
        if (count > static_cast<std::size_t>(end - c)) return false;
        const std::size_t k = std::min(count, w - x);
        for (std::size_t i = 0; i < k; ++i) d[x + i] = colour(c[i]);
        c += count;
        x += k;
      } else {
        const std::size_t v = code & 0x7Fu;
        if (v >= t) return false;
        const std::size_t k = std::min(count, w - x);
        std::fill(d + x, d + x + k, words[v]);
        x += k;
      }
    }
    std::fill(d + x, d + w, blank);
  }
  return true;
}

// Codes of a row-coded run-length area read item by item into int32 words.
// `unit` is the size of one stored word (1 or 2 bytes); `convert` maps a
// stored value to the pixel of a code; answers false for a bad value.
// Offsets (in stored bytes from the start of the area) are mapped to the
// words they become.
template <class Convert>
bool BuildRleFromCodes(const Picture& p, const std::uint8_t* table, std::size_t rows,
                       const std::uint8_t* area, std::size_t budget, std::size_t unit, Convert&& convert,
                       std::vector<std::uint32_t>* words) {
  const std::size_t units = budget / unit;
  auto at = [&](std::size_t i) -> std::uint32_t { return unit == 1 ? area[i] : le::U16(area + 2 * i); };
  std::vector<std::uint32_t> body;
  std::vector<std::uint32_t> map(units + 1, 0);  // stored unit -> output word
  std::size_t i = 0;
  while (i < units) {
    map[i] = static_cast<std::uint32_t>(body.size());
    const std::uint32_t code = at(i);
    std::size_t need;
    if (code <= 2)
      need = 3;
    else if (code == 3)
      need = 2;
    else if (code <= 6) {
      if (units - i < 2) break;
      need = 2 + static_cast<std::size_t>(at(i + 1));
    } else if (code <= 9)
      need = 2;
    else {
      ++i;  // not a code: skipped
      continue;
    }
    if (units - i < need) break;
    body.push_back(code);
    if (code <= 2) {
      std::uint32_t v;
      if (!convert(code, at(i + 2), &v)) return Fail(p, kBadColour);
      body.push_back(at(i + 1));
      body.push_back(v);
    } else if (code == 3) {
      body.push_back(at(i + 1));
    } else if (code <= 6) {
      body.push_back(at(i + 1));
      for (std::size_t k = 2; k < need; ++k) {
        std::uint32_t v;
        if (!convert(code, at(i + k), &v)) return Fail(p, kBadColour);
        body.push_back(v);
      }
    } else {
      std::uint32_t v;
      if (!convert(code, at(i + 1), &v)) return Fail(p, kBadColour);
      body.push_back(v);
    }
    for (std::size_t k = 1; k < need; ++k) map[i + k] = static_cast<std::uint32_t>(body.size());
    i += need;
  }
  for (std::size_t k = i; k <= units; ++k) map[k] = static_cast<std::uint32_t>(body.size());
  words->clear();
  words->reserve(1 + rows + body.size());
  words->push_back(static_cast<std::uint32_t>(rows));
  for (std::size_t r = 0; r < rows; ++r) {
    const std::uint32_t off = le::U32(table + 4 * r);
    if (off % unit != 0 || off / unit > units) return Fail(p, "its row table points past its rows");
    words->push_back(map[off / unit] * 4);
  }
  words->insert(words->end(), body.begin(), body.end());
  return true;
}

bool Decode16BitRle(const Picture& p, const std::uint8_t* data, std::size_t len, std::uint32_t e, Result* r) {
  if (len < 4) return Fail(p, kRowTablePastData);
  const std::uint64_t rows = le::U32(data);
  if (rows > 0x7FFFFFFF || 4 + 4 * rows > len) return Fail(p, kRowTablePastData);
  const std::size_t area_bytes = len - 4 - 4 * static_cast<std::size_t>(rows);
  auto convert = [e](std::uint32_t code, std::uint32_t raw, std::uint32_t* v) {
    const auto w = static_cast<std::uint16_t>(raw);
    std::uint32_t rgb;
    std::uint32_t own;
    if (e == BMAP_RLE_ARGB1555) {
      rgb = Argb1555ToArgb(w);
      own = rgb >> 24;
    } else if (e == BMAP_RLE_ARGB4444) {
      rgb = Argb4444ToArgb(w);
      own = (w >> 12) * 0x11u;
    } else {
      rgb = Rgb565ToArgb(w);
      own = 255;
    }
    std::uint32_t alpha;
    if (e == BMAP_RLE_RGB565)
      alpha = 255;
    else if (code == 0 || code == 4 || code == 7)
      alpha = 0;
    else if (code == 1 || code == 5 || code == 8)
      alpha = 255;
    else
      alpha = own;
    *v = (rgb & 0x00FFFFFFu) | alpha << 24;
    return true;
  };
  std::vector<std::uint32_t> words;
  if (!BuildRleFromCodes(p, data + 4, static_cast<std::size_t>(rows), data + 4 + 4 * rows, area_bytes, 2,
                         convert, &words))
    return false;
  return NewRle(p, words, r);
}

bool DecodeOwnPaletteRle(const Picture& p, const std::uint8_t* data, std::size_t len, Result* r) {
  if (len < 4) return Fail(p, "its palette runs past its data");
  const std::uint64_t entries = le::U32(data);
  if (entries > 0x7FFFFFFF || 8 + 4 * entries > len) return Fail(p, "its palette runs past its data");
  const std::uint8_t* pal = data + 4;
  const std::uint8_t* rest = pal + 4 * entries;
  const std::uint64_t rows = le::U32(rest);
  if (rows > 0x7FFFFFFF || 8 + 4 * (entries + rows) > len) return Fail(p, kRowTablePastData);
  const std::size_t area_bytes = len - 8 - 4 * static_cast<std::size_t>(entries + rows);
  auto convert = [&](std::uint32_t code, std::uint32_t index, std::uint32_t* v) {
    (void)code;
    if (index >= entries) return false;
    *v = le::U32(pal + 4 * index);
    return true;
  };
  std::vector<std::uint32_t> words;
  if (!BuildRleFromCodes(p, rest + 4, static_cast<std::size_t>(rows), rest + 4 + 4 * rows, area_bytes, 1,
                         convert, &words))
    return false;
  return NewRle(p, words, r);
}

bool Decode16Bit(const Picture& p, const std::uint8_t* data, std::size_t len, std::uint32_t e, Result* r) {
  if (len / 2 < p.pixels) return false;
  if (!NewArgb(p, r)) return false;
  auto* out = r->block.As<std::uint32_t>();
  for (std::uint64_t i = 0; i < p.pixels; ++i) {
    const std::uint16_t v = le::U16(data + 2 * i);
    out[i] = e == BMAP_ARGB1555   ? Argb1555ToArgb(v)
             : e == BMAP_ARGB4444 ? Argb4444ToArgb(v)
                                  : Rgb565ToArgb(v);
  }
  return true;
}

// The colour JPEG (and its alpha) of a JPEG block: where it lies.
struct JpegParts {
  const std::uint8_t* colour = nullptr;
  std::size_t colour_len = 0;
  const std::uint8_t* rest = nullptr;  // what follows the colour stream
  std::size_t rest_len = 0;
  const std::uint8_t* header = nullptr;  // the data from offset 0
  std::size_t header_len = 0;
};

bool SplitJpeg(const Picture& p, const std::uint8_t* data, std::size_t len, std::size_t need_header,
               JpegParts* parts) {
  constexpr const char* kBlock = "its JPEG block's lengths run past its data";
  if (len < 4) return Fail(p, kBlock);
  const std::uint64_t hd = le::U32(data);
  if (hd + 4 > len || hd + 4 < need_header) return Fail(p, kBlock);
  const std::uint64_t colour_len = le::U32(data + 20);
  if (colour_len > len - 4 - hd) return Fail(p, kBlock);
  parts->header = data;
  parts->header_len = static_cast<std::size_t>(hd + 4);
  parts->colour = data + 4 + hd;
  parts->colour_len = static_cast<std::size_t>(colour_len);
  parts->rest = parts->colour + colour_len;
  parts->rest_len = static_cast<std::size_t>(len - 4 - hd - colour_len);
  return true;
}

// Whether a JPEG stream is of the picture's size, from its header alone:
// asked before the picture's pixels are set aside.
bool JpegOfPictureSize(const Picture& p, const std::uint8_t* s, std::size_t n) {
  int w = 0, h = 0, kind = 0;
  const bool read = n > 0 && n <= 0x7FFFFFFF &&
                    DecompressJpeg(s, static_cast<int>(n), nullptr, &w, &h, &kind, JPEG_FORM_ARGB, 0) == 1;
  return (read && w == p.w && h == p.h) || Fail(p, kJpegStream);
}

// Decodes a JPEG stream of the picture's exact size into w x h words.
bool DecodeJpegInto(const Picture& p, const std::uint8_t* s, std::size_t n, std::uint32_t* out, int form) {
  if (n == 0 || n > 0x7FFFFFFF) return Fail(p, kJpegStream);
  // The output holds w x h pixels only: another size is refused.
  return DecompressJpegSized(s, static_cast<int>(n), out, p.w, p.h, form, JPEG_DCT_ACCURATE) == 1 ||
         Fail(p, kJpegStream);
}

bool DecodeJpegShape(const Picture& p, const std::uint8_t* data, std::size_t len, Result* r) {
  JpegParts parts;
  if (!SplitJpeg(p, data, len, 24, &parts) || !JpegOfPictureSize(p, parts.colour, parts.colour_len))
    return false;
  Result colour;
  if (!NewArgbForJpeg(p, &colour)) return false;
  auto* px = colour.block.As<const std::uint32_t>();
  if (!DecodeJpegInto(p, parts.colour, parts.colour_len, colour.block.As<std::uint32_t>(), JPEG_FORM_ARGB))
    return false;
  const std::uint8_t* s = parts.rest;
  const std::size_t n = parts.rest_len;
  if (n < 4) return false;
  const std::uint64_t stream_rows = le::U32(s);
  if (stream_rows > 0x7FFFFFFF || 4 + 4 * stream_rows > n) return false;
  const std::uint8_t* codes = s + 4 + 4 * stream_rows;
  const std::size_t codes_len = n - 4 - 4 * static_cast<std::size_t>(stream_rows);
  const std::size_t rows = static_cast<std::size_t>(std::min<std::uint64_t>(stream_rows, p.h));
  const std::size_t w = static_cast<std::size_t>(p.w);
  // The image's words: the row count, the row offsets, then the codes. A
  // first pass checks the stream and counts them; the second writes them
  // straight into the image's block.
  const std::size_t head = 1 + rows;
  const std::uint8_t* end = codes + codes_len;
  auto pass = [&](std::uint32_t* words) -> std::int64_t {
    std::size_t at = head;  // words so far
    for (std::size_t row = 0; row < rows; ++row) {
      if (words) words[1 + row] = static_cast<std::uint32_t>((at - head) * 4);
      const std::uint64_t off = le::U32(s + 4 + 4 * row);
      if (off > codes_len) return -1;
      const std::uint8_t* c = codes + off;
      const std::uint32_t* src = px + row * w;
      std::size_t x = 0;
      while (x < w && c < end) {
        const std::uint8_t code = *c;
        if (code > 9) return -1;  // a damaged shape stream
        if (end - c < 2) return -1;
        if (code >= 7) {
          if (words) {
            const std::uint32_t a = code == 7 ? 0u : code == 8 ? 255u : c[1];
            words[at] = code;
            words[at + 1] = (src[x] & 0x00FFFFFFu) | a << 24;
          }
          at += 2;
          ++x;
          c += 2;
          continue;
        }
        const std::size_t count = c[1];
        std::size_t used = 2;
        if (code <= 2)
          used = 3;
        else if (code >= 4)
          used = 2 + count;
        if (static_cast<std::size_t>(end - c) < used) return -1;
        const std::size_t k = std::min(count, w - x);
        if (words) {
          const std::uint32_t out_code = (code == 0 || code == 3 || code == 4) ? 4u
                                         : (code == 1 || code == 5)            ? 5u
                                                                               : 6u;
          words[at] = out_code;
          words[at + 1] = static_cast<std::uint32_t>(k);
          std::uint32_t* o = words + at + 2;
          const std::uint32_t* from = src + x;
          if (out_code == 4) {
            for (std::size_t i = 0; i < k; ++i) o[i] = from[i] & 0x00FFFFFFu;
          } else if (out_code == 5) {
            for (std::size_t i = 0; i < k; ++i) o[i] = from[i] | 0xFF000000u;
          } else if (code == 2) {
            const std::uint32_t a = static_cast<std::uint32_t>(c[2]) << 24;
            for (std::size_t i = 0; i < k; ++i) o[i] = (from[i] & 0x00FFFFFFu) | a;
          } else {
            for (std::size_t i = 0; i < k; ++i)
              o[i] = (from[i] & 0x00FFFFFFu) | static_cast<std::uint32_t>(c[2 + i]) << 24;
          }
        }
        at += 2 + k;
        x += k;
        c += used;
      }
    }
    return static_cast<std::int64_t>(at);
  };
  const std::int64_t count = pass(nullptr);
  if (count < 0) return Fail(p, "its shape stream is damaged");
  if (static_cast<std::uint64_t>(count) * 4 > kMaxBlock) return Fail(p, kTooLarge);
  const std::size_t bytes = static_cast<std::size_t>(count) * 4;
  // The second pass writes every one of the `count` words; the eight bytes
  // after them are zeroed here.
  plat::LowBlock block = plat::LowBlock::ForOverwrite(bytes + 8);
  if (!block) return false;
  auto* words = block.As<std::uint32_t>();
  std::memset(words + count, 0, 8);
  words[0] = static_cast<std::uint32_t>(rows);
  if (pass(words) != count) return false;
  RleImage check;
  if (!RleImage::Open(block.get(), bytes, &check)) return false;
  r->block = std::move(block);
  r->bytes = static_cast<std::int32_t>(bytes);
  r->rle = true;
  return true;
}

bool DecodeJpeg(const Picture& p, const std::uint8_t* data, std::size_t len, bool with_alpha, Result* r) {
  JpegParts parts;
  if (!SplitJpeg(p, data, len, with_alpha ? 36 : 24, &parts) ||
      !JpegOfPictureSize(p, parts.colour, parts.colour_len))
    return false;
  Result out;
  if (!NewArgbForJpeg(p, &out)) return false;
  auto* px = out.block.As<std::uint32_t>();
  if (!DecodeJpegInto(p, parts.colour, parts.colour_len, px, JPEG_FORM_ARGB)) return false;
  if (with_alpha) {
    const std::uint64_t alpha_len = le::U32(data + 32);
    if (alpha_len > parts.rest_len) return false;
    // The alpha stream as grey bytes (the values it would give as the alpha
    // of the words), then set into the words in one pass: alpha below 8
    // becomes 0, above 248 becomes 255 (written without branches, so that
    // the loop runs in vector lanes).
    const std::unique_ptr<std::uint8_t[]> grey(new (std::nothrow) std::uint8_t[p.pixels]);
    if (!grey) return false;
    if (alpha_len == 0 || alpha_len > 0x7FFFFFFF ||
        DecompressJpegSized(parts.rest, static_cast<int>(alpha_len), grey.get(), p.w, p.h, JPEG_FORM_GREY,
                            JPEG_DCT_ACCURATE) != 1)
      return false;
    const std::uint8_t* g = grey.get();
    for (std::uint64_t i = 0; i < p.pixels; ++i) {
      std::uint32_t a = g[i];
      a = a < 8 ? 0u : a;
      a = a > 248 ? 255u : a;
      px[i] = (px[i] & 0x00FFFFFFu) | a << 24;
    }
  }
  *r = std::move(out);
  return true;
}

bool DecodeData(const Picture& p, std::uint32_t e, const std::uint8_t* data, std::size_t len, Result* r) {
  switch (e) {
    case BMAP_INDEXED:
    case BMAP_INDEXED_PALETTE:
      if (len < p.pixels) return false;
      return IndexesToArgb(p, data, true, e == BMAP_INDEXED && p.AlphaPalette(), r);
    case BMAP_NIBBLE_RLE: {
      if (len < 16) return false;
      // Two bytes give at most 258 pixels: a picture larger than its data
      // can fill is refused before its pixels are set aside.
      if (p.pixels > (static_cast<std::uint64_t>(len) - 16) * 129 + 258) return Fail(p, kCannotHold);
      if (!NewArgb(p, r)) return false;
      std::uint32_t words[16];
      for (int k = 0; k < 16; ++k) words[k] = p.palette[data[k]];
      // Stored rows run last first: the cursor walks each picture row
      // left to right, from the bottom row up.
      auto* out = r->block.As<std::uint32_t>();
      const std::size_t w = static_cast<std::size_t>(p.w);
      std::size_t row = static_cast<std::size_t>(p.h) - 1;
      std::uint32_t* d = out + row * w;
      std::size_t x = 0;  // in the row
      std::size_t left = static_cast<std::size_t>(p.pixels);
      auto put = [&](std::uint32_t v, std::size_t k) {  // k <= left
        while (k > 0) {
          const std::size_t m = std::min(k, w - x);
          std::fill(d + x, d + x + m, v);
          x += m;
          k -= m;
          left -= m;
          if (x == w && row > 0) {
            --row;
            d = out + row * w;
            x = 0;
          }
        }
      };
      std::size_t at = 16;
      while (at < len && left > 0) {
        const std::uint8_t b = data[at++];
        if (b < 0xF0) {
          if (x + 2 <= w && left >= 2) {
            d[x] = words[b >> 4];
            d[x + 1] = words[b & 15];
            x += 2;
            left -= 2;
            if (x == w && row > 0) {
              --row;
              d = out + row * w;
              x = 0;
            }
          } else {
            put(words[b >> 4], 1);
            if (left > 0) put(words[b & 15], 1);
          }
        } else {
          if (at >= len) {
            *r = Result{};
            return false;
          }
          put(words[b & 15], std::min<std::size_t>(static_cast<std::size_t>(data[at++]) + 3, left));
        }
      }
      // Pixels the stream does not reach are transparent, and that is said.
      if (left > 0) Note(p, kEndsEarly, p.pixels - left, p.pixels);
      put(p.palette[0], left);
      return true;
    }
    case BMAP_LZ:
    case BMAP_LZSS_INDEXED: {
      // The size is checked before anything is set aside, and no more is
      // set aside than the data can fill: byte-LZ makes at most 131 bytes of
      // 3, LZSS at most 255 of 3 bytes and 2 control bits.
      if (p.pixels * 4 > kMaxBlock) return Fail(p, kTooLarge);
      const std::uint64_t most = e == BMAP_LZ ? (static_cast<std::uint64_t>(len) / 3 + 1) * 131
                                              : static_cast<std::uint64_t>(len) * 128 + 64;
      if (p.pixels > most) return Fail(p, kCannotHold);
      std::vector<std::uint8_t> idx(static_cast<std::size_t>(p.pixels), 0);
      const std::int64_t n = e == BMAP_LZ ? ByteLzUnpack(data, len, idx.data(), idx.size())
                                          : LzssUnpack(data, len, idx.data(), idx.size());
      if (n < 0) return false;
      // Indexes the data does not reach stay 0 (transparent), and that is said.
      if (static_cast<std::uint64_t>(n) < p.pixels)
        Note(p, kEndsEarly, static_cast<std::uint64_t>(n), p.pixels);
      return IndexesToArgb(p, idx.data(), true, false, r);
    }
    case BMAP_LZSS_ROWS: {
      if (len < 4) return false;
      // A row of w pixels needs at most 2 + w bytes per 255 pixels of codes;
      // the row-length table caps each row at 65535 bytes.
      const std::uint64_t bound = std::min<std::uint64_t>(
          258 + 2 + 2 * static_cast<std::uint64_t>(p.h) + static_cast<std::uint64_t>(p.h) * 65535,
          static_cast<std::uint64_t>(len) * 128 + 64);
      if (bound > kMaxBlock) return false;
      // The coded rows are measured first, so that only what they need is
      // set aside; only the bytes the unpacker produces are read.
      const std::int64_t size = LzssUnpackedSize(data + 4, len - 4, static_cast<std::size_t>(bound));
      if (size < 0) return false;
      const std::unique_ptr<std::uint8_t[]> coded(new (std::nothrow)
                                                      std::uint8_t[static_cast<std::size_t>(size) + 1]);
      if (!coded) return false;
      const std::int64_t n = LzssUnpack(data + 4, len - 4, coded.get(), static_cast<std::size_t>(size));
      if (n != size) return false;
      // Every row needs its entry in the row-length table: a picture whose
      // table is shorter is refused before its pixels are set aside.
      const auto un = static_cast<std::uint64_t>(n);
      if (un < 3 || un < 3 + std::uint64_t{coded[0]}) return false;
      const std::uint64_t table = le::U16(coded.get() + 1 + coded[0]);
      if (table / 2 < static_cast<std::uint64_t>(p.h) || un < 3 + std::uint64_t{coded[0]} + table)
        return false;
      if (!NewArgb(p, r)) return false;
      auto* out = r->block.As<std::uint32_t>();
      const bool ok = p.AlphaPalette() ? DecodeRowCoded(p, coded.get(), static_cast<std::size_t>(n), out,
                                                        [](std::uint32_t i) { return i << 24; })
                                       : DecodeRowCoded(p, coded.get(), static_cast<std::size_t>(n), out,
                                                        [&p](std::uint32_t i) { return p.palette[i]; });
      if (!ok) *r = Result{};
      return ok;
    }
    case BMAP_ARGB1555:
    case BMAP_ARGB4444:
    case BMAP_RGB565:
      return Decode16Bit(p, data, len, e, r);
    case BMAP_RLE_ARGB1555:
    case BMAP_RLE_ARGB4444:
    case BMAP_RLE_RGB565:
      return Decode16BitRle(p, data, len, e, r);
    case BMAP_ARGB:
      if (len / 4 < p.pixels) return false;
      if (!NewArgb(p, r)) return false;
      std::memcpy(r->block.get(), data, static_cast<std::size_t>(p.pixels * 4));
      return true;
    case BMAP_RLE_ARGB: {
      if (len < 4 || len % 4 != 0 || len > kMaxBlock) return Fail(p, kRowTablePastData);
      std::vector<std::uint32_t> words(len / 4);
      std::memcpy(words.data(), data, len);
      return NewRle(p, words, r);
    }
    case BMAP_INDEXED_OWN_PALETTE: {
      if (len < 4) return false;
      const std::uint64_t entries = le::U32(data);
      if (entries > 0x7FFFFFFF || 4 + 4 * entries > len || len - 4 - 4 * entries < p.pixels) return false;
      const std::uint8_t* idx = data + 4 + 4 * entries;
      if (!NewArgb(p, r)) return false;
      auto* out = r->block.As<std::uint32_t>();
      for (std::uint64_t i = 0; i < p.pixels; ++i) {
        if (idx[i] >= entries) return false;
        out[i] = le::U32(data + 4 + 4 * idx[i]);
      }
      return true;
    }
    case BMAP_RLE_OWN_PALETTE:
      return DecodeOwnPaletteRle(p, data, len, r);
    case BMAP_JPEG:
      return DecodeJpeg(p, data, len, false, r);
    case BMAP_JPEG_JPEG_ALPHA:
      return DecodeJpeg(p, data, len, true, r);
    case BMAP_JPEG_RLE_ALPHA:
      return DecodeJpegShape(p, data, len, r);
    default: {
      if (!NewArgb(p, r)) return false;
      auto* out = r->block.As<std::uint32_t>();
      std::fill(out, out + p.pixels, p.palette[0]);
      return true;
    }
  }
}

}  // namespace

std::uint32_t Argb1555ToArgb(std::uint16_t v) {
  const std::uint32_t b = (v & 0x1Fu) << 3, g = ((v >> 5) & 0x1Fu) << 3, r = ((v >> 10) & 0x1Fu) << 3;
  const std::uint32_t a = (v & 0x8000u) ? 255u : 0u;
  return a << 24 | r << 16 | g << 8 | b;
}

std::uint32_t Argb4444ToArgb(std::uint16_t v) {
  const std::uint32_t b = (v & 0xFu) << 4, g = v & 0xF0u, r = (v >> 4) & 0xF0u;
  const std::uint32_t top = v >> 12;
  const std::uint32_t a = top == 0 ? 0u : (top << 4 | 0xFu);
  return a << 24 | r << 16 | g << 8 | b;
}

std::uint32_t Rgb565ToArgb(std::uint16_t v) {
  const std::uint32_t b = (v & 0x1Fu) << 3, g = ((v >> 5) & 0x3Fu) << 2,
                      r = static_cast<std::uint32_t>(v >> 11) << 3;
  return 0xFF000000u | r << 16 | g << 8 | b;
}

std::int64_t LzssUnpackPlain(const std::uint8_t* in, std::size_t in_size, std::uint8_t* out,
                             std::size_t out_size) {
  std::size_t at = 0, produced = 0;
  std::uint32_t control = 0;
  int bits_left = 0;
  bool ended = false;
  auto bit = [&]() -> int {
    if (bits_left == 0) {
      if (in_size - at < 2) {
        ended = true;
        return 0;
      }
      control = le::U16(in + at);
      at += 2;
      bits_left = 16;
    }
    const int b = static_cast<int>(control & 1u);
    control >>= 1;
    --bits_left;
    return b;
  };
  auto copy = [&](std::size_t distance, std::size_t length) -> bool {
    if (distance > produced) return false;
    for (std::size_t i = 0; i < length && produced < out_size; ++i, ++produced)
      out[produced] = out[produced - distance];
    return true;
  };
  // The first control word is read at the start.
  if (in_size < 2) return 0;
  control = le::U16(in);
  at = 2;
  bits_left = 16;
  while (produced < out_size) {
    const int first = bit();
    if (ended) break;
    if (first) {
      if (at >= in_size) break;
      out[produced++] = in[at++];
      continue;
    }
    const int second = bit();
    if (ended) break;
    if (second) {
      if (in_size - at < 2) break;
      const std::uint8_t b0 = in[at], b1 = in[at + 1];
      at += 2;
      const std::size_t distance = ((static_cast<std::size_t>(b1 & 0xF8) << 5) | b0) + 1;
      std::size_t length = (b1 & 7u) + 2;
      if ((b1 & 7u) == 0) {
        if (at >= in_size) break;
        const std::uint8_t c = in[at++];
        if (c == 0) break;  // end of the stream
        length = c;
      }
      if (!copy(distance, length)) return -1;
    } else {
      const int hi = bit();
      const int lo = bit();
      if (ended || at >= in_size) break;
      const std::size_t distance = static_cast<std::size_t>(in[at++]) + 1;
      if (!copy(distance, static_cast<std::size_t>(hi << 1 | lo) + 2)) return -1;
    }
  }
  return static_cast<std::int64_t>(produced);
}

std::int64_t ByteLzUnpackPlain(const std::uint8_t* in, std::size_t in_size, std::uint8_t* out,
                               std::size_t out_size) {
  std::size_t at = 0, produced = 0;
  while (at < in_size && produced < out_size) {
    const std::uint8_t b = in[at++];
    if (b != 0xFF) {
      out[produced++] = b;
      continue;
    }
    if (at >= in_size) break;
    const std::uint8_t c = in[at++];
    std::size_t length, distance;
    if (c < 0x80) {
      if (at >= in_size) break;
      length = static_cast<std::size_t>(c) + 4;
      distance = static_cast<std::size_t>(in[at++]) + 1;
    } else {
      if (in_size - at < 2) break;
      length = static_cast<std::size_t>(c & 0x7F) + 4;
      distance = static_cast<std::size_t>(le::U16(in + at)) + 1;
      at += 2;
    }
    if (distance > produced) return -1;
    for (std::size_t i = 0; i < length && produced < out_size; ++i, ++produced)
      out[produced] = out[produced - distance];
  }
  return static_cast<std::int64_t>(produced);
}

namespace {

// Copies a match of `length` bytes from `distance` bytes back; the source
// may overlap the bytes being written (a repeating pattern).
inline void CopyMatch(std::uint8_t* to, std::size_t distance, std::size_t length) {
  const std::uint8_t* from = to - distance;
  if (distance >= length) {
    std::memcpy(to, from, length);
  } else if (distance == 1) {
    std::memset(to, *from, length);
  } else {
    std::size_t i = 0;
    if (distance >= 8)
      for (; i + 8 <= length; i += 8) std::memcpy(to + i, from + i, 8);
    for (; i < length; ++i) to[i] = from[i];
  }
}

}  // namespace

namespace {

// The LZSS unpacker; without Write it only counts the bytes it would
// produce (and still answers -1 for a match reaching back too far).
template <bool Write>
std::int64_t LzssRun(const std::uint8_t* in, std::size_t in_size, std::uint8_t* out, std::size_t out_size) {
  if (in_size < 2) return 0;
  std::size_t at = 2, produced = 0;
  std::uint32_t control = le::U16(in);
  int bits_left = 16;
  // While the longest item (a control word and three bytes) is in and the
  // longest match fits, nothing needs checking but the distance.
  while (in_size - at >= 5 && out_size - produced >= 256) {
    auto bit = [&]() -> std::uint32_t {
      if (bits_left == 0) {
        control = le::U16(in + at);
        at += 2;
        bits_left = 16;
      }
      const std::uint32_t b = control & 1u;
      control >>= 1;
      --bits_left;
      return b;
    };
    if (bit()) {
      if (Write) out[produced] = in[at];
      ++produced;
      ++at;
      continue;
    }
    std::size_t distance, length;
    if (bit()) {
      const std::uint8_t b0 = in[at], b1 = in[at + 1];
      at += 2;
      distance = ((static_cast<std::size_t>(b1 & 0xF8) << 5) | b0) + 1;
      length = (b1 & 7u) + 2;
      if ((b1 & 7u) == 0) {
        const std::uint8_t c = in[at++];
        if (c == 0) return static_cast<std::int64_t>(produced);  // end of the stream
        length = c;
      }
    } else {
      const std::uint32_t hi = bit();
      const std::uint32_t lo = bit();
      distance = static_cast<std::size_t>(in[at++]) + 1;
      length = (hi << 1 | lo) + 2;
    }
    if (distance > produced) return -1;
    if (Write) CopyMatch(out + produced, distance, length);
    produced += length;
  }
  // The rest item by item, every read and write checked.
  bool ended = false;
  auto bit = [&]() -> int {
    if (bits_left == 0) {
      if (in_size - at < 2) {
        ended = true;
        return 0;
      }
      control = le::U16(in + at);
      at += 2;
      bits_left = 16;
    }
    const int b = static_cast<int>(control & 1u);
    control >>= 1;
    --bits_left;
    return b;
  };
  auto copy = [&](std::size_t distance, std::size_t length) -> bool {
    if (distance > produced) return false;
    const std::size_t k = std::min(length, out_size - produced);
    if (Write) CopyMatch(out + produced, distance, k);
    produced += k;
    return true;
  };
  while (produced < out_size) {
    const int first = bit();
    if (ended) break;
    if (first) {
      if (at >= in_size) break;
      if (Write) out[produced] = in[at];
      ++produced;
      ++at;
      continue;
    }
    const int second = bit();
    if (ended) break;
    if (second) {
      if (in_size - at < 2) break;
      const std::uint8_t b0 = in[at], b1 = in[at + 1];
      at += 2;
      const std::size_t distance = ((static_cast<std::size_t>(b1 & 0xF8) << 5) | b0) + 1;
      std::size_t length = (b1 & 7u) + 2;
      if ((b1 & 7u) == 0) {
        if (at >= in_size) break;
        const std::uint8_t c = in[at++];
        if (c == 0) break;  // end of the stream
        length = c;
      }
      if (!copy(distance, length)) return -1;
    } else {
      const int hi = bit();
      const int lo = bit();
      if (ended || at >= in_size) break;
      const std::size_t distance = static_cast<std::size_t>(in[at++]) + 1;
      if (!copy(distance, static_cast<std::size_t>(hi << 1 | lo) + 2)) return -1;
    }
  }
  return static_cast<std::int64_t>(produced);
}

}  // namespace

std::int64_t LzssUnpack(const std::uint8_t* in, std::size_t in_size, std::uint8_t* out,
                        std::size_t out_size) {
  return LzssRun<true>(in, in_size, out, out_size);
}

std::int64_t LzssUnpackedSize(const std::uint8_t* in, std::size_t in_size, std::size_t out_size) {
  return LzssRun<false>(in, in_size, nullptr, out_size);
}

std::int64_t ByteLzUnpack(const std::uint8_t* in, std::size_t in_size, std::uint8_t* out,
                          std::size_t out_size) {
  std::size_t at = 0, produced = 0;
  while (at < in_size && produced < out_size) {
    // Literal bytes run up to the next 0xFF.
    const std::size_t room = std::min(in_size - at, out_size - produced);
    const void* mark = std::memchr(in + at, 0xFF, room);
    const std::size_t run =
        mark ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(mark) - (in + at)) : room;
    std::memcpy(out + produced, in + at, run);
    at += run;
    produced += run;
    if (!mark) continue;
    ++at;  // the 0xFF
    if (at >= in_size) break;
    const std::uint8_t c = in[at++];
    std::size_t length, distance;
    if (c < 0x80) {
      if (at >= in_size) break;
      length = static_cast<std::size_t>(c) + 4;
      distance = static_cast<std::size_t>(in[at++]) + 1;
    } else {
      if (in_size - at < 2) break;
      length = static_cast<std::size_t>(c & 0x7F) + 4;
      distance = static_cast<std::size_t>(le::U16(in + at)) + 1;
      at += 2;
    }
    if (distance > produced) return -1;
    const std::size_t k = std::min(length, out_size - produced);
    CopyMatch(out + produced, distance, k);
    produced += k;
  }
  return static_cast<std::int64_t>(produced);
}

bool BmapSize(const void* resource, std::size_t size, std::int32_t* width, std::int32_t* height) {
  if (!resource || size < 6) return false;
  const auto* b = static_cast<const unsigned char*>(resource);
  if (height) *height = le::S16(b + 2);
  if (width) *width = le::S16(b + 4);
  return true;
}

namespace {

// Whether every row of a run-length picture covers its width before the
// image's words end; when not, *why says what is wrong.
void RowsProblem(const void* block, std::size_t bytes, std::int32_t w, std::int32_t h, BmapProblem* why) {
  RleImage image;
  if (!RleImage::Open(block, bytes, &image)) {
    std::snprintf(why->text, sizeof why->text, "%s", kRowTablePastData);
    return;
  }
  if (image.Rows() < h) {
    std::snprintf(why->text, sizeof why->text, "its rows run out: %d of its %d rows are there", image.Rows(),
                  h);
    return;
  }
  for (std::int32_t row = 0; row < h; ++row) {
    std::size_t left = 0;
    const std::uint32_t* words = image.Row(row, &left);
    if (!words) {
      std::snprintf(why->text, sizeof why->text, "its row table points past its rows at row %d", row);
      return;
    }
    if (!WalkRleRow(words, left, 0, static_cast<std::uint32_t>(w), [](const RleSpan&) {})) {
      std::snprintf(why->text, sizeof why->text, "its rows run out at row %d", row);
      return;
    }
  }
}

}  // namespace

bool DecodeBmap(const void* resource, std::size_t size, const std::uint32_t (&palette)[256], DecodedBmap* out,
                BmapProblem* why) {
  BmapProblem ignored;
  if (!why) why = &ignored;
  *why = BmapProblem{};
  if (!out) return false;
  if (!resource || size < kBmapHeaderBytes) {
    std::snprintf(why->text, sizeof why->text, "its header is cut short");
    return false;
  }
  const auto* b = static_cast<const unsigned char*>(resource);
  const std::uint32_t header = le::U16(b);
  Picture p{le::S16(b + 4), le::S16(b + 2), 0, header, palette, why};
  if (p.w <= 0 || p.h <= 0) {
    std::snprintf(why->text, sizeof why->text, "its header gives it a size of %d x %d", p.w, p.h);
    return false;
  }
  p.pixels = static_cast<std::uint64_t>(p.w) * static_cast<std::uint64_t>(p.h);
  std::uint64_t length = le::U32(b + 6);
  if (length > size - kBmapHeaderBytes) {
    std::snprintf(why->text, sizeof why->text, "its data length %llu runs past its %llu bytes of data",
                  static_cast<unsigned long long>(length),
                  static_cast<unsigned long long>(size - kBmapHeaderBytes));
    return false;
  }
  const std::uint8_t* data = b + kBmapHeaderBytes;
  const std::uint32_t encoding = header & kFormMask;
  const bool packed = (header & kPackedBit) && HonoursPacking(encoding);

  std::vector<std::uint8_t> unpacked;
  if (packed) {
    constexpr const char* kUnpack = "its packed data does not unpack";
    if (length < 4) return Fail(p, kUnpack);
    const std::uint64_t m = le::U32(data);
    // An LZSS item of at most 3 bytes and 2 control bits yields at most 255.
    if (m > kMaxBlock || m > (length - 4) * 128 + 64) return Fail(p, kUnpack);
    unpacked.assign(static_cast<std::size_t>(m), 0);
    const std::int64_t got =
        LzssUnpack(data + 4, static_cast<std::size_t>(length - 4), unpacked.data(), unpacked.size());
    if (got < 0) return Fail(p, kUnpack);
    // Packed data that ends before the size its header gives is said; the
    // encoding then sees only the bytes there are, and a picture they
    // cannot make is refused.
    if (static_cast<std::uint64_t>(got) < m) {
      std::snprintf(why->text, sizeof why->text, "its packed data ends early: %lld of its %llu bytes unpack",
                    static_cast<long long>(got), static_cast<unsigned long long>(m));
      unpacked.resize(static_cast<std::size_t>(got));
    }
    data = unpacked.data();
    length = unpacked.size();
  }

  Result r;
  if (!DecodeData(p, encoding, data, static_cast<std::size_t>(length), &r)) {
    if (why->Empty())
      std::snprintf(why->text, sizeof why->text, "its pixel data of encoding %u is damaged", encoding);
    return false;
  }
  // A run-length picture whose rows run out is made all the same: the rows
  // that are whole show, and what is wrong is said.
  // (A JPEG's shape stream may be narrower or shorter than the picture.)
  if (r.rle && encoding != BMAP_JPEG_RLE_ALPHA && why->Empty())
    RowsProblem(r.block.get(), static_cast<std::size_t>(r.bytes), p.w, p.h, why);
  out->pixels = std::move(r.block);
  out->bytes = r.bytes;
  out->width = p.w;
  out->height = p.h;
  out->format = (header & (packed ? 0xFF00u : 0xFF80u)) | (r.rle ? kFormRle : kFormArgb);
  return true;
}
