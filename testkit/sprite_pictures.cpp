/*
 * Builds picture resources as byte strings: coders for runs, matches and palettes, pixel
 * converters, and wrappers that put headers in front of finished data. Because the coders return
 * plain strings they can be chained, for example pixels through a row coder, then through the LZSS
 * packer, then into the picture header. The row coders build the coded rows first and only then
 * write the table of row offsets or lengths, since those sizes are not known earlier. Buffer sizes
 * are not checked against width and height, so callers must pass matching ones.
 */
#include "testkit/sprite_pictures.h"

#include <algorithm>

#include "common/rle_image.h"
#include "platform/le_bytes.h"

namespace testkit {

std::string BuildBmap(std::uint16_t format, std::int16_t width, std::int16_t height,
                      const std::string& data) {
  std::string s;
  le::Append16(s, format);
  // Height is stored before width, the reverse of the parameter order.
  le::Append16(s, static_cast<std::uint16_t>(height));
  le::Append16(s, static_cast<std::uint16_t>(width));
  le::Append32(s, data.size());
  return s + data;
}

std::string BuildArgbBmap(std::int32_t width, std::int32_t height, const std::vector<std::uint32_t>& pixels,
                          std::uint16_t mode_bits) {
  std::string data;
  for (std::uint32_t p : pixels) le::Append32(data, p);
  return BuildBmap(static_cast<std::uint16_t>(mode_bits | 33), static_cast<std::int16_t>(width),
                   static_cast<std::int16_t>(height), data);
}

std::string BuildRleBmap(std::int32_t width, std::int32_t height, const std::vector<std::uint32_t>& pixels,
                         std::uint16_t mode_bits) {
  // The bound is divided as a byte count; the extra word makes up for the remainder the division
  // drops.
  std::vector<std::uint32_t> out(RleEncodedBound(width, height) / 4 + 1);
  const std::size_t n = EncodeRleImage(pixels.data(), out.data(), width, height);
  std::string data(reinterpret_cast<const char*>(out.data()), n);
  return BuildBmap(static_cast<std::uint16_t>(mode_bits | 37), static_cast<std::int16_t>(width),
                   static_cast<std::int16_t>(height), data);
}

}  // namespace testkit

namespace testkit {

namespace {

// LZSS writer: control words are reserved where their first bit is needed.
class LzssWriter {
 public:
  // Control bits and data bytes share one output, so the position of the current control word is
  // remembered while bytes pile up behind it. Bits fill the word from the lowest up, and the
  // seventeenth bit opens a new word after whatever bytes have been written by then. The order of
  // Bit and Byte calls is therefore part of the format.
  void Bit(int b) {
    if (used_ == 16) {
      word_at_ = out.size();
      out.append(2, '\0');
      used_ = 0;
    }
    if (b) {
      le::Put16(out.data() + word_at_, le::U16At(out, word_at_) | 1u << used_);
    }
    ++used_;
  }
  void Byte(std::uint8_t b) { out.push_back(static_cast<char>(b)); }
  std::string out;

 private:
  std::size_t word_at_ = 0;
  int used_ = 16;
};

}  // namespace

// Takes the longest match at each position, and the nearest of equally long ones because only a
// strictly longer match replaces the best. The search tries each distance in turn, so large inputs
// are slow. Empty input without the end marker gives an empty string.
std::string EncodeLzss(const std::string& bytes, bool end_marker) {
  LzssWriter w;  // the first bit reserves the first control word at the start
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    std::size_t best_len = 0, best_dist = 0;
    // Distance minus one must fit 13 bits: eight in the first byte of a long match and five in the
    // second.
    const std::size_t window = std::min<std::size_t>(i, 8192);
    // A match may be longer than its distance and so run into the bytes it produces: after one
    // "a", four more are length 4 at distance 1. A decoder has to copy byte by byte from the
    // front.
    for (std::size_t d = 1; d <= window; ++d) {
      std::size_t len = 0;
      while (i + len < n && len < 255 && b[i + len] == b[i + len - d]) ++len;
      if (len > best_len) {
        best_len = len;
        best_dist = d;
      }
    }
    // The short form holds lengths 2 to 5 in two control bits and the distance in one byte. Length
    // 4 at distance 10 gives bits 0, 0, 1, 0 and the byte 9. A match of two bytes from farther
    // than 256 has no form and goes out as literals.
    if (best_len >= 2 && best_len <= 5 && best_dist <= 256) {
      const std::size_t k = best_len - 2;
      w.Bit(0);
      w.Bit(0);
      w.Bit(static_cast<int>(k >> 1));
      w.Bit(static_cast<int>(k & 1));
      w.Byte(static_cast<std::uint8_t>(best_dist - 1));
      i += best_len;
    } else if (best_len >= 3) {
      const std::size_t d = best_dist - 1;
      w.Bit(0);
      w.Bit(1);
      w.Byte(static_cast<std::uint8_t>(d & 0xFF));
      if (best_len <= 9) {
        // Bits 8 to 12 of the distance move to the top five bits, leaving three for length minus
        // two (1 to 7). Length 5 at distance 1000 has d = 999 = 0x3E7 and gives the bytes 0xE7 and
        // 0x1B.
        w.Byte(static_cast<std::uint8_t>(((d >> 5) & 0xF8) | (best_len - 2)));
      } else {
        // Zero in the low three bits says that the length, 10 to 255 here, follows in a byte of
        // its own.
        w.Byte(static_cast<std::uint8_t>((d >> 5) & 0xF8));
        w.Byte(static_cast<std::uint8_t>(best_len));
      }
      i += best_len;
    } else {
      w.Bit(1);
      w.Byte(b[i]);
      ++i;
    }
  }
  // The end marker is a long match whose separate length byte is 0, a value no real match writes
  // there.
  if (end_marker) {
    w.Bit(0);
    w.Bit(1);
    w.Byte(0);
    w.Byte(0);
    w.Byte(0);
  }
  return w.out;
}

// The byte 0xFF introduces a match and other bytes stand for themselves. Matches need at least
// four bytes, since the longer form already costs four.
std::string EncodeByteLz(const std::string& bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::string out;
  std::size_t i = 0;
  while (i < n) {
    std::size_t best_len = 0, best_dist = 0;
    // Distance minus one fits 16 bits, the most the longer form can carry; the length limit of 131
    // keeps length minus four within seven bits, so that bit 7 is free to tell the two forms
    // apart.
    const std::size_t window = std::min<std::size_t>(i, 65536);
    for (std::size_t d = 1; d <= window; ++d) {
      std::size_t len = 0;
      while (i + len < n && len < 131 && b[i + len] == b[i + len - d]) ++len;
      if (len > best_len) {
        best_len = len;
        best_dist = d;
      }
    }
    if (best_len >= 4) {
      out.push_back('\xFF');
      if (best_dist <= 256 && best_len <= 131 && best_len - 4 < 0x80) {
        out.push_back(static_cast<char>(best_len - 4));
        out.push_back(static_cast<char>(best_dist - 1));
      } else {
        // Length 10 at distance 300 becomes 0xFF, 0x86 and then 299 as a 16-bit value.
        out.push_back(static_cast<char>(0x80 | (best_len - 4)));
        le::Append16(out, best_dist - 1);
      }
      i += best_len;
    } else {
      // A plain 0xFF would read as the start of a match, so the whole encoding is given up. Input
      // that begins with 0xFF therefore fails, having nothing before it to match. Empty input
      // gives the same empty result, so a caller cannot tell the two apart by it.
      if (b[i] == 0xFF) return {};
      out.push_back(static_cast<char>(b[i]));
      ++i;
    }
  }
  return out;
}

std::string PackBmapData(const std::string& data) {
  std::string s;
  le::Append32(s, static_cast<std::uint32_t>(data.size()));
  return s + EncodeLzss(data);
}

std::string BottomUp(const std::vector<std::uint8_t>& indexes, std::int32_t width, std::int32_t height) {
  std::string s;
  for (std::int32_t r = height - 1; r >= 0; --r)
    s.append(reinterpret_cast<const char*>(indexes.data()) + static_cast<std::size_t>(r) * width,
             static_cast<std::size_t>(width));
  return s;
}

std::string EncodeNibbleData(const std::vector<std::uint8_t>& table16, const std::string& stored) {
  std::string s(reinterpret_cast<const char*>(table16.data()), 16);
  // The first slot holding the value wins when the table has duplicates.
  auto slot = [&](unsigned char v) {
    for (int k = 0; k < 16; ++k)
      if (table16[static_cast<std::size_t>(k)] == v) return k;
    return -1;
  };
  const std::size_t n = stored.size();
  std::size_t i = 0;
  while (i < n) {
    const auto v = static_cast<unsigned char>(stored[i]);
    // The count byte stores the run less three, hence the limit of 255 + 3 = 258.
    std::size_t run = 1;
    while (i + run < n && static_cast<unsigned char>(stored[i + run]) == v && run < 258) ++run;
    const int k = slot(v);
    if (run >= 3) {
      // Twenty pixels of slot 4 become 0xF4, 0x11.
      s.push_back(static_cast<char>(0xF0 + k));
      s.push_back(static_cast<char>(run - 3));
      i += run;
      continue;
    }
    // A pair of pixels; the high nibble must not read as a run code.
    const int k2 = i + 1 < n ? slot(static_cast<unsigned char>(stored[i + 1])) : 0;
    if (k == 15) return {};  // would read as a run code: table[15] only in runs
    s.push_back(static_cast<char>(k << 4 | k2));
    i += 2;
  }
  return s;
}

std::string EncodeRowCoded(const std::string& stored, std::int32_t width, std::int32_t height) {
  // The value table: every distinct nonzero value, up to 127.
  std::string table;
  // Looks at the table as it stands at the time of the call, so after the zero entry is inserted
  // below, the positions it returns are already shifted by one.
  auto find = [&](unsigned char v) { return table.find(static_cast<char>(v)); };
  for (unsigned char c : stored)
    if (c != 0 && find(c) == std::string::npos && table.size() < 127) table.push_back(static_cast<char>(c));
  table.insert(table.begin(), '\0');  // index 0: value 0, never written
  std::vector<std::string> rows;
  for (std::int32_t r = 0; r < height; ++r) {
    const auto* p =
        reinterpret_cast<const unsigned char*>(stored.data()) + static_cast<std::size_t>(r) * width;
    std::string codes;
    std::int32_t x = 0;
    while (x < width) {
      std::int32_t run = 1;
      while (x + run < width && p[x + run] == p[x] && run < 255) ++run;
      const std::size_t t = find(p[x]);
      // A value that found no place in the table is written pixel by pixel in three bytes each,
      // even inside a run.
      if (t == std::string::npos) {
        codes.push_back('\xFF');
        codes.push_back(1);
        codes.push_back(static_cast<char>(p[x]));
        ++x;
      } else if (run >= 2) {
        codes.push_back(static_cast<char>(0x80 | t));
        codes.push_back(static_cast<char>(x + run == width ? 0 : run));  // 0: to the end of the row
        x += run;
      } else {
        codes.push_back(static_cast<char>(t));
        ++x;
      }
    }
    rows.push_back(codes);
  }
  std::string s;
  s.push_back(static_cast<char>(table.size()));
  s += table;
  // The first number is the size in bytes of the table that follows, 6 for three rows. That table
  // holds row lengths, not offsets, so a row's start is the sum of the lengths before it, and each
  // length must fit 16 bits.
  le::Append16(s, static_cast<std::uint32_t>(rows.size() * 2));
  for (const auto& r : rows) le::Append16(s, r.size());
  for (const auto& r : rows) s += r;
  return s;
}

// Colour channels keep their top bits without rounding, and alpha becomes one bit, set from 128
// up. 0xFF804020 becomes 0xC104.
std::uint16_t ToArgb1555(std::uint32_t p) {
  return static_cast<std::uint16_t>(((p >> 24) >= 128 ? 0x8000 : 0) | ((p >> 19) & 0x1F) << 10 |
                                    ((p >> 11) & 0x1F) << 5 | ((p >> 3) & 0x1F));
}
// The top four bits of each channel: 0xFF804020 becomes 0xF842.
std::uint16_t ToArgb4444(std::uint32_t p) {
  return static_cast<std::uint16_t>((p >> 28) << 12 | ((p >> 20) & 0xF) << 8 | ((p >> 12) & 0xF) << 4 |
                                    ((p >> 4) & 0xF));
}
// Alpha is dropped and green keeps six bits: 0xFF804020 becomes 0x8204.
std::uint16_t ToRgb565(std::uint32_t p) {
  return static_cast<std::uint16_t>(((p >> 19) & 0x1F) << 11 | ((p >> 10) & 0x3F) << 5 | ((p >> 3) & 0x1F));
}

namespace {

// Row codes over per-pixel items: runs of equal items become run codes,
// single items single codes, stretches of one class a literal code.
// `put` appends one stored word.
template <class Put, class Units>
std::vector<std::size_t> EncodeRowCodes(const std::vector<std::uint32_t>& values,
                                        const std::vector<int>& classes, std::int32_t width,
                                        std::int32_t height, Put&& put, Units&& units) {
  std::vector<std::size_t> offsets;
  for (std::int32_t r = 0; r < height; ++r) {
    // Taken before the row's first code is written, so it is the row's start counted from the
    // beginning of the coded area.
    offsets.push_back(units());
    const std::size_t base = static_cast<std::size_t>(r) * width;
    std::int32_t x = 0;
    while (x < width) {
      const std::uint32_t v = values[base + x];
      const int c = classes[base + x];
      std::int32_t run = 1;
      // Value and class must both match, as one run code carries a single class. The limit of 255
      // lets the count fit a byte for the byte-wide caller.
      while (x + run < width && run < 255 && values[base + x + run] == v && classes[base + x + run] == c)
        ++run;
      if (run >= 2) {
        put(static_cast<std::uint32_t>(c));
        put(static_cast<std::uint32_t>(run));
        put(v);
        x += run;
        continue;
      }
      // The literal grows while the class holds and stops before a pixel that equals its
      // successor, leaving that pair to a run code. Values 5, 6, 7, 7 of class c give 4 + c, 2, 5,
      // 6 and then c, 2, 7.
      std::int32_t lit = 1;
      while (x + lit < width && lit < 255 && classes[base + x + lit] == c &&
             !(x + lit + 1 < width && values[base + x + lit] == values[base + x + lit + 1]))
        ++lit;
      // For classes 0 to 2 the codes do not overlap: 0 to 2 are runs, 4 to 6 literals and 7 to 9
      // single pixels.
      if (lit == 1) {
        put(static_cast<std::uint32_t>(7 + c));
        put(v);
      } else {
        put(static_cast<std::uint32_t>(4 + c));
        put(static_cast<std::uint32_t>(lit));
        for (std::int32_t k = 0; k < lit; ++k) put(values[base + x + k]);
      }
      x += lit;
    }
  }
  return offsets;
}

}  // namespace

std::string EncodeRle16(const std::vector<std::uint16_t>& values, const std::vector<int>& classes,
                        std::int32_t width, std::int32_t height) {
  std::string area;
  std::vector<std::uint32_t> v(values.begin(), values.end());
  // Codes, counts and values each take a 16-bit word here, yet the offsets are in bytes because
  // they come from the size of the string.
  const auto offsets = EncodeRowCodes(
      v, classes, width, height, [&](std::uint32_t w) { le::Append16(area, w); },
      [&] { return area.size(); });
  std::string s;
  le::Append32(s, static_cast<std::uint32_t>(height));
  // Offsets count from the end of this table, not from the start of the returned data.
  for (std::size_t o : offsets) le::Append32(s, static_cast<std::uint32_t>(o));
  return s + area;
}

std::string EncodeRleOwnPalette(const std::vector<std::uint32_t>& palette,
                                const std::vector<std::uint8_t>& indexes, const std::vector<int>& classes,
                                std::int32_t width, std::int32_t height) {
  std::string area;
  std::vector<std::uint32_t> v(indexes.begin(), indexes.end());
  // Same row codes as the 16-bit form, but each item is one byte.
  const auto offsets = EncodeRowCodes(
      v, classes, width, height, [&](std::uint32_t w) { area.push_back(static_cast<char>(w & 0xFF)); },
      [&] { return area.size(); });
  std::string s;
  le::Append32(s, static_cast<std::uint32_t>(palette.size()));
  for (std::uint32_t p : palette) le::Append32(s, p);
  le::Append32(s, static_cast<std::uint32_t>(height));
  for (std::size_t o : offsets) le::Append32(s, static_cast<std::uint32_t>(o));
  return s + area;
}

std::string EncodeIndexedOwnPalette(const std::vector<std::uint32_t>& palette,
                                    const std::vector<std::uint8_t>& indexes) {
  std::string s;
  le::Append32(s, static_cast<std::uint32_t>(palette.size()));
  for (std::uint32_t p : palette) le::Append32(s, p);
  s.append(reinterpret_cast<const char*>(indexes.data()), indexes.size());
  return s;
}

namespace {

std::string JpegHeader(std::int32_t width, std::int32_t height, std::size_t colour, std::size_t alpha) {
  std::string s;
  // Counts the eight words after this one; the whole header takes 36 bytes.
  le::Append32(s, 32);  // header bytes
  le::Append32(s, static_cast<std::uint32_t>(width));
  le::Append32(s, static_cast<std::uint32_t>(height));
  le::Append32(s, 0);
  le::Append32(s, 0);
  le::Append32(s, static_cast<std::uint32_t>(colour));
  le::Append32(s, 0);
  le::Append32(s, 0);
  le::Append32(s, static_cast<std::uint32_t>(alpha));
  return s;
}

}  // namespace

std::string JpegBlock(std::int32_t width, std::int32_t height, const std::string& colour) {
  return JpegHeader(width, height, colour.size(), 0) + colour;
}

std::string JpegAlphaBlock(std::int32_t width, std::int32_t height, const std::string& colour,
                           const std::string& alpha) {
  return JpegHeader(width, height, colour.size(), alpha.size()) + colour + alpha;
}

std::string JpegShapeBlock(std::int32_t width, std::int32_t height, const std::string& colour,
                           const std::string& shape) {
  // The shape's size is not recorded: the alpha length stays 0, and the shape is found only by
  // skipping the colour bytes.
  return JpegHeader(width, height, colour.size(), 0) + colour + shape;
}

std::string EncodeShape(const std::vector<std::uint8_t>& alphas, std::int32_t width, std::int32_t height) {
  std::vector<std::string> rows;
  for (std::int32_t r = 0; r < height; ++r) {
    const std::uint8_t* a = alphas.data() + static_cast<std::size_t>(r) * width;
    std::string codes;
    std::int32_t x = 0;
    while (x < width) {
      std::int32_t run = 1;
      while (x + run < width && run < 255 && a[x + run] == a[x]) ++run;
      // The class follows from the alpha itself, and there is no literal form: stretches of
      // differing alphas become single codes. A row of 0, 0, 0, 255 gives 0, 3, 0, 8, 255.
      const int code = a[x] == 0 ? 0 : a[x] == 255 ? 1 : 2;
      if (run >= 2) {
        codes.push_back(static_cast<char>(code));
        codes.push_back(static_cast<char>(run));
        codes.push_back(static_cast<char>(a[x]));
      } else {
        codes.push_back(static_cast<char>(7 + code));
        codes.push_back(static_cast<char>(a[x]));
      }
      x += run;
    }
    rows.push_back(codes);
  }
  std::string s;
  le::Append32(s, static_cast<std::uint32_t>(height));
  // Offsets start at 0 for the first row's codes: if that row takes 5 bytes, the second is at 5.
  std::size_t off = 0;
  for (const auto& r : rows) {
    le::Append32(s, static_cast<std::uint32_t>(off));
    off += r.size();
  }
  for (const auto& r : rows) s += r;
  return s;
}

std::string BuildSprtRecord(std::int32_t id, std::uint32_t sub_id, std::uint32_t format, std::int32_t level,
                            std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height,
                            const std::string& pixels) {
  std::string s = "SPRT";
  // Eight 32-bit words in this fixed order follow the tag; negative positions keep their two's
  // complement bits. The length of the pixels is not stored.
  for (std::uint32_t v : {static_cast<std::uint32_t>(id), sub_id, format, static_cast<std::uint32_t>(level),
                          static_cast<std::uint32_t>(left), static_cast<std::uint32_t>(top),
                          static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)})
    le::Append32(s, v);
  return s + pixels;
}

std::string BuildColorTable(std::int32_t k, std::uint8_t (*f)(std::int32_t j, std::int32_t i)) {
  std::string s = "TBL1";
  // Counts the word for k and the tables, not the tag or itself: k = 1 gives 4 + 512 = 516.
  le::Append32(s, static_cast<std::uint32_t>(4 + (256 << k)));
  le::Append32(s, static_cast<std::uint32_t>(k));
  for (std::int32_t j = 0; j < (1 << k); ++j)
    for (std::int32_t i = 0; i < 256; ++i) s.push_back(static_cast<char>(f(j, i)));
  return s;
}

}  // namespace testkit
