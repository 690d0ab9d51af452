#include "plugins/sprites/bmap_decode.h"

#include <algorithm>
#include <cstring>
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
  bool AlphaPalette() const { return ((header >> 12) & 3u) == 2; }
};

bool NewArgb(const Picture& p, Result* r) {
  const std::uint64_t bytes = p.pixels * 4;
  if (bytes > kMaxBlock) return false;
  plat::LowBlock b(static_cast<std::size_t>(bytes));
  if (!b) return false;
  std::memset(b.get(), 0, static_cast<std::size_t>(bytes));
  r->block = std::move(b);
  r->bytes = static_cast<std::int32_t>(bytes);
  r->rle = false;
  return true;
}

bool NewRle(const std::vector<std::uint32_t>& words, Result* r) {
  const std::uint64_t bytes = static_cast<std::uint64_t>(words.size()) * 4;
  if (bytes > kMaxBlock) return false;
  plat::LowBlock b(static_cast<std::size_t>(bytes) + 8);
  if (!b) return false;
  std::memset(b.get(), 0, static_cast<std::size_t>(bytes) + 8);
  if (bytes) std::memcpy(b.get(), words.data(), static_cast<std::size_t>(bytes));
  RleImage check;
  if (!RleImage::Open(b.get(), static_cast<std::size_t>(bytes), &check)) return false;
  r->block = std::move(b);
  r->bytes = static_cast<std::int32_t>(bytes);
  r->rle = true;
  return true;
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

// Row-coded 8-bit image into w x h index bytes (stored row order).
bool DecodeRowCoded(const Picture& p, const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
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
  for (std::size_t row = 0; row < static_cast<std::size_t>(p.h); ++row) {
    if (row >= rows_in_table) return false;
    const std::size_t len = le::U16(lengths + 2 * row);
    if (len > n - at) return false;
    const std::uint8_t* c = in + at;
    const std::uint8_t* end = c + len;
    at += len;
    std::uint8_t* d = out + row * w;
    std::size_t x = 0;
    while (x < w && c < end) {
      const std::uint8_t code = *c++;
      if (code < 0x80) {
        if (code >= t) return false;
        if (table[code] != 0) d[x] = table[code];
        ++x;
        continue;
      }
      if (c >= end) return false;
      std::size_t count = *c++;
      if (count == 0) count = w - x;
      if (code == 0xFF) {
        if (count > static_cast<std::size_t>(end - c)) return false;
        const std::size_t k = std::min(count, w - x);
        std::memcpy(d + x, c, k);
        c += count;
        x += k;
      } else {
        const std::size_t v = code & 0x7Fu;
        if (v >= t) return false;
        const std::size_t k = std::min(count, w - x);
        if (table[v] != 0) std::memset(d + x, table[v], k);
        x += k;
      }
    }
  }
  return true;
}

// Codes of a row-coded run-length area read item by item into int32 words.
// `unit` is the size of one stored word (1 or 2 bytes); `convert` maps a
// stored value to the pixel of a code; answers false for a bad value.
// Offsets (in stored bytes from the start of the area) are mapped to the
// words they become.
template <class Convert>
bool BuildRleFromCodes(const std::uint8_t* table, std::size_t rows, const std::uint8_t* area,
                       std::size_t budget, std::size_t unit, Convert&& convert,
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
      if (!convert(code, at(i + 2), &v)) return false;
      body.push_back(at(i + 1));
      body.push_back(v);
    } else if (code == 3) {
      body.push_back(at(i + 1));
    } else if (code <= 6) {
      body.push_back(at(i + 1));
      for (std::size_t k = 2; k < need; ++k) {
        std::uint32_t v;
        if (!convert(code, at(i + k), &v)) return false;
        body.push_back(v);
      }
    } else {
      std::uint32_t v;
      if (!convert(code, at(i + 1), &v)) return false;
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
    if (off % unit != 0 || off / unit > units) return false;
    words->push_back(map[off / unit] * 4);
  }
  words->insert(words->end(), body.begin(), body.end());
  return true;
}

bool Decode16BitRle(const std::uint8_t* data, std::size_t len, std::uint32_t e, Result* r) {
  if (len < 4) return false;
  const std::uint64_t rows = le::U32(data);
  if (rows > 0x7FFFFFFF || 4 + 4 * rows > len) return false;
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
  if (!BuildRleFromCodes(data + 4, static_cast<std::size_t>(rows), data + 4 + 4 * rows, area_bytes, 2,
                         convert, &words))
    return false;
  return NewRle(words, r);
}

bool DecodeOwnPaletteRle(const std::uint8_t* data, std::size_t len, Result* r) {
  if (len < 4) return false;
  const std::uint64_t entries = le::U32(data);
  if (entries > 0x7FFFFFFF || 8 + 4 * entries > len) return false;
  const std::uint8_t* pal = data + 4;
  const std::uint8_t* rest = pal + 4 * entries;
  const std::uint64_t rows = le::U32(rest);
  if (rows > 0x7FFFFFFF || 8 + 4 * (entries + rows) > len) return false;
  const std::size_t area_bytes = len - 8 - 4 * static_cast<std::size_t>(entries + rows);
  auto convert = [&](std::uint32_t code, std::uint32_t index, std::uint32_t* v) {
    (void)code;
    if (index >= entries) return false;
    *v = le::U32(pal + 4 * index);
    return true;
  };
  std::vector<std::uint32_t> words;
  if (!BuildRleFromCodes(rest + 4, static_cast<std::size_t>(rows), rest + 4 + 4 * rows, area_bytes, 1,
                         convert, &words))
    return false;
  return NewRle(words, r);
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

bool SplitJpeg(const std::uint8_t* data, std::size_t len, std::size_t need_header, JpegParts* parts) {
  if (len < 4) return false;
  const std::uint64_t hd = le::U32(data);
  if (hd + 4 > len || hd + 4 < need_header) return false;
  const std::uint64_t colour_len = le::U32(data + 20);
  if (colour_len > len - 4 - hd) return false;
  parts->header = data;
  parts->header_len = static_cast<std::size_t>(hd + 4);
  parts->colour = data + 4 + hd;
  parts->colour_len = static_cast<std::size_t>(colour_len);
  parts->rest = parts->colour + colour_len;
  parts->rest_len = static_cast<std::size_t>(len - 4 - hd - colour_len);
  return true;
}

// Decodes a JPEG stream of the picture's exact size into w x h words.
bool DecodeJpegInto(const Picture& p, const std::uint8_t* s, std::size_t n, std::uint32_t* out, int form) {
  if (n == 0 || n > 0x7FFFFFFF) return false;
  int w = 0, h = 0, kind = 0;
  if (!DecompressJpeg(s, static_cast<int>(n), nullptr, &w, &h, &kind, form, JPEG_DCT_ACCURATE)) return false;
  if (w != p.w || h != p.h) return false;  // the output holds w x h pixels only
  return DecompressJpeg(s, static_cast<int>(n), out, &w, &h, &kind, form, JPEG_DCT_ACCURATE) == 1;
}

bool DecodeJpegShape(const Picture& p, const std::uint8_t* data, std::size_t len, Result* r) {
  JpegParts parts;
  if (!SplitJpeg(data, len, 24, &parts)) return false;
  Result colour;
  if (!NewArgb(p, &colour)) return false;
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
  std::vector<std::uint32_t> body;
  std::vector<std::uint32_t> offsets(rows);
  for (std::size_t row = 0; row < rows; ++row) {
    offsets[row] = static_cast<std::uint32_t>(body.size() * 4);
    const std::uint64_t off = le::U32(s + 4 + 4 * row);
    if (off > codes_len) return false;
    const std::uint8_t* c = codes + off;
    const std::uint8_t* end = codes + codes_len;
    const std::uint32_t* src = px + row * w;
    std::size_t x = 0;
    while (x < w && c < end) {
      const std::uint8_t code = *c;
      if (code > 9) return false;  // a damaged shape stream
      if (code >= 7) {
        if (end - c < 2) return false;
        const std::uint32_t a = code == 7 ? 0u : code == 8 ? 255u : c[1];
        body.push_back(code);
        body.push_back((src[x] & 0x00FFFFFFu) | a << 24);
        ++x;
        c += 2;
        continue;
      }
      if (end - c < 2) return false;
      const std::size_t count = c[1];
      std::size_t used = 2;
      if (code <= 2)
        used = 3;
      else if (code >= 4)
        used = 2 + count;
      if (static_cast<std::size_t>(end - c) < used) return false;
      const std::size_t k = std::min(count, w - x);
      const std::uint32_t out_code = (code == 0 || code == 3 || code == 4) ? 4u
                                     : (code == 1 || code == 5)            ? 5u
                                                                           : 6u;
      body.push_back(out_code);
      body.push_back(static_cast<std::uint32_t>(k));
      for (std::size_t i = 0; i < k; ++i) {
        std::uint32_t a;
        if (out_code == 4)
          a = 0;
        else if (out_code == 5)
          a = 255;
        else if (code == 2)
          a = c[2];
        else
          a = c[2 + i];
        body.push_back((src[x + i] & 0x00FFFFFFu) | a << 24);
      }
      x += k;
      c += used;
    }
  }
  std::vector<std::uint32_t> words;
  words.reserve(1 + rows + body.size());
  words.push_back(static_cast<std::uint32_t>(rows));
  words.insert(words.end(), offsets.begin(), offsets.end());
  words.insert(words.end(), body.begin(), body.end());
  return NewRle(words, r);
}

bool DecodeJpeg(const Picture& p, const std::uint8_t* data, std::size_t len, bool with_alpha, Result* r) {
  JpegParts parts;
  if (!SplitJpeg(data, len, with_alpha ? 36 : 24, &parts)) return false;
  Result out;
  if (!NewArgb(p, &out)) return false;
  auto* px = out.block.As<std::uint32_t>();
  if (!DecodeJpegInto(p, parts.colour, parts.colour_len, px, JPEG_FORM_ARGB)) return false;
  if (with_alpha) {
    const std::uint64_t alpha_len = le::U32(data + 32);
    if (alpha_len > parts.rest_len) return false;
    if (!DecodeJpegInto(p, parts.rest, static_cast<std::size_t>(alpha_len), px, JPEG_FORM_ALPHA))
      return false;
    for (std::uint64_t i = 0; i < p.pixels; ++i) {
      const std::uint32_t a = px[i] >> 24;
      if (a < 8)
        px[i] &= 0x00FFFFFFu;
      else if (a > 248)
        px[i] |= 0xFF000000u;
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
      std::vector<std::uint8_t> idx(static_cast<std::size_t>(p.pixels), 0);
      const std::uint8_t* table = data;
      std::size_t at = 16;
      std::size_t x = 0;
      const std::size_t total = idx.size();
      while (at < len && x < total) {
        const std::uint8_t b = data[at++];
        if (b < 0xF0) {
          idx[x++] = table[b >> 4];
          if (x < total) idx[x++] = table[b & 15];
        } else {
          if (at >= len) return false;
          const std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(data[at++]) + 3, total - x);
          std::memset(idx.data() + x, table[b & 15], k);
          x += k;
        }
      }
      return IndexesToArgb(p, idx.data(), true, false, r);
    }
    case BMAP_LZ:
    case BMAP_LZSS_INDEXED: {
      std::vector<std::uint8_t> idx(static_cast<std::size_t>(p.pixels), 0);
      const std::int64_t n = e == BMAP_LZ ? ByteLzUnpack(data, len, idx.data(), idx.size())
                                          : LzssUnpack(data, len, idx.data(), idx.size());
      if (n < 0) return false;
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
      std::vector<std::uint8_t> coded(static_cast<std::size_t>(bound));
      const std::int64_t n = LzssUnpack(data + 4, len - 4, coded.data(), coded.size());
      if (n < 0) return false;
      std::vector<std::uint8_t> idx(static_cast<std::size_t>(p.pixels), 0);
      if (!DecodeRowCoded(p, coded.data(), static_cast<std::size_t>(n), idx.data())) return false;
      return IndexesToArgb(p, idx.data(), true, p.AlphaPalette(), r);
    }
    case BMAP_ARGB1555:
    case BMAP_ARGB4444:
    case BMAP_RGB565:
      return Decode16Bit(p, data, len, e, r);
    case BMAP_RLE_ARGB1555:
    case BMAP_RLE_ARGB4444:
    case BMAP_RLE_RGB565:
      return Decode16BitRle(data, len, e, r);
    case BMAP_ARGB:
      if (len / 4 < p.pixels) return false;
      if (!NewArgb(p, r)) return false;
      std::memcpy(r->block.get(), data, static_cast<std::size_t>(p.pixels * 4));
      return true;
    case BMAP_RLE_ARGB: {
      if (len < 4 || len % 4 != 0 || len > kMaxBlock) return false;
      std::vector<std::uint32_t> words(len / 4);
      std::memcpy(words.data(), data, len);
      return NewRle(words, r);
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
      return DecodeOwnPaletteRle(data, len, r);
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

std::int64_t LzssUnpack(const std::uint8_t* in, std::size_t in_size, std::uint8_t* out,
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

std::int64_t ByteLzUnpack(const std::uint8_t* in, std::size_t in_size, std::uint8_t* out,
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

bool BmapSize(const void* resource, std::size_t size, std::int32_t* width, std::int32_t* height) {
  if (!resource || size < 6) return false;
  const auto* b = static_cast<const unsigned char*>(resource);
  if (height) *height = le::S16(b + 2);
  if (width) *width = le::S16(b + 4);
  return true;
}

bool DecodeBmap(const void* resource, std::size_t size, const std::uint32_t (&palette)[256],
                DecodedBmap* out) {
  if (!resource || !out || size < kBmapHeaderBytes) return false;
  const auto* b = static_cast<const unsigned char*>(resource);
  const std::uint32_t header = le::U16(b);
  Picture p{le::S16(b + 4), le::S16(b + 2), 0, header, palette};
  if (p.w <= 0 || p.h <= 0) return false;
  p.pixels = static_cast<std::uint64_t>(p.w) * static_cast<std::uint64_t>(p.h);
  std::uint64_t length = le::U32(b + 6);
  if (length > size - kBmapHeaderBytes) return false;
  const std::uint8_t* data = b + kBmapHeaderBytes;
  const std::uint32_t encoding = header & kFormMask;
  const bool packed = (header & kPackedBit) && HonoursPacking(encoding);

  std::vector<std::uint8_t> unpacked;
  if (packed) {
    if (length < 4) return false;
    const std::uint64_t m = le::U32(data);
    // An LZSS item of at most 3 bytes and 2 control bits yields at most 255.
    if (m > kMaxBlock || m > (length - 4) * 128 + 64) return false;
    unpacked.assign(static_cast<std::size_t>(m), 0);
    if (LzssUnpack(data + 4, static_cast<std::size_t>(length - 4), unpacked.data(), unpacked.size()) < 0)
      return false;
    data = unpacked.data();
    length = m;
  }

  Result r;
  if (!DecodeData(p, encoding, data, static_cast<std::size_t>(length), &r)) return false;
  out->pixels = std::move(r.block);
  out->bytes = r.bytes;
  out->width = p.w;
  out->height = p.h;
  out->format = (header & (packed ? 0xFF00u : 0xFF80u)) | (r.rle ? kFormRle : kFormArgb);
  return true;
}
