// Windows metafiles for tests (metafile_writer.h).
#include "testkit/metafile_writer.h"

#include "platform/le_bytes.h"

namespace testkit {

std::string MetafilePlaceableHeader(std::int16_t left, std::int16_t top, std::int16_t right,
                                    std::int16_t bottom, std::uint16_t unitsPerInch,
                                    std::uint16_t checksumDelta) {
  std::string h;
  le::Append32(h, 0x9AC6CDD7u);
  le::Append16(h, 0);  // handle
  le::Append16(h, std::uint16_t(left));
  le::Append16(h, std::uint16_t(top));
  le::Append16(h, std::uint16_t(right));
  le::Append16(h, std::uint16_t(bottom));
  le::Append16(h, unitsPerInch);
  le::Append32(h, 0);  // reserved
  std::uint16_t sum = 0;
  // The checksum is the XOR of the ten 16-bit words already in `h`, so the fields before it must
  // be complete by now. The delta added below wraps at 16 bits.
  for (std::size_t i = 0; i < 10; ++i) sum ^= le::U16At(h, 2 * i);
  le::Append16(h, std::uint16_t(sum + checksumDelta));
  return h;
}

std::string MetafileDib8(int width, int height, const std::vector<std::uint32_t>& colors,
                         const std::vector<std::uint8_t>& rows, bool bottomUp) {
  std::string d;
  le::Append32(d, 40);
  le::Append32(d, std::uint32_t(width));
  // A negative height marks rows stored top first: a height of 2 is then written as 0xFFFFFFFE.
  le::Append32(d, std::uint32_t(bottomUp ? height : -height));
  le::Append16(d, 1);
  le::Append16(d, 8);
  le::Append32(d, 0);  // no compression
  // Rows of a DIB are padded to a multiple of four bytes: a width of 5 gives 8 / 4 * 4 = 8.
  const int stride = (width + 3) / 4 * 4;
  le::Append32(d, std::uint32_t(stride * height));
  le::Append32(d, 2835);
  le::Append32(d, 2835);
  le::Append32(d, std::uint32_t(colors.size()));
  le::Append32(d, 0);
  for (std::uint32_t c : colors) {  // 0x00BBGGRR as blue, green, red, 0
    d.push_back(char(c >> 16 & 0xFF));
    d.push_back(char(c >> 8 & 0xFF));
    d.push_back(char(c & 0xFF));
    d.push_back(0);
  }
  for (int r = 0; r < height; ++r) {
    // `rows` comes top row first, so the bottom-up form walks it backwards: with a height of 3 the
    // rows go out as 2, 1, 0.
    const int from = bottomUp ? height - 1 - r : r;
    for (int x = 0; x < stride; ++x) {
      const std::size_t at = std::size_t(from) * std::size_t(width) + std::size_t(x);
      // Padding, and pixels that a short `rows` lacks, become 0 instead of being read past the
      // end.
      d.push_back(char(x < width && at < rows.size() ? rows[at] : 0));
    }
  }
  return d;
}

MetafileWriter& MetafileWriter::Record(std::uint16_t function, std::initializer_list<int> words) {
  std::string params;
  // The cast keeps the low 16 bits, so negative coordinates come out in two's complement: -1
  // becomes 0xFFFF.
  for (int w : words) le::Append16(params, std::uint16_t(w));
  return RecordBytes(function, params);
}

MetafileWriter& MetafileWriter::RecordBytes(std::uint16_t function, const std::string& params) {
  std::string p = params;
  if (p.size() % 2) p.push_back(0);
  // A record's size is counted in 16-bit words and includes its own three (two for the size, one
  // for the function). Five parameter bytes are padded to six and give 3 + 3 = 6.
  const auto words = std::uint32_t(3 + p.size() / 2);
  if (words > largest_) largest_ = words;
  le::Append32(records_, words);
  le::Append16(records_, function);
  records_ += p;
  return *this;
}

MetafileWriter& MetafileWriter::Raw(const std::string& bytes) {
  // These bytes count towards the file size in Metafile(), but leave largest_ as it is.
  records_ += bytes;
  return *this;
}

MetafileWriter& MetafileWriter::Pen(int style, int width, std::uint32_t color) {
  std::string p;
  le::Append16(p, std::uint16_t(style));
  le::Append16(p, std::uint16_t(width));
  // The format keeps the pen's width as a point, and this is its y half.
  le::Append16(p, 0);
  le::Append32(p, color);
  return RecordBytes(0x02FA, p);
}

MetafileWriter& MetafileWriter::Brush(int style, std::uint32_t color, int hatch) {
  std::string p;
  le::Append16(p, std::uint16_t(style));
  le::Append32(p, color);
  le::Append16(p, std::uint16_t(hatch));
  return RecordBytes(0x02FC, p);
}

MetafileWriter& MetafileWriter::Points(std::uint16_t function,
                                       const std::vector<std::pair<int, int>>& points) {
  std::string p;
  le::Append16(p, std::uint16_t(points.size()));
  for (const auto& [x, y] : points) {
    le::Append16(p, std::uint16_t(x));
    le::Append16(p, std::uint16_t(y));
  }
  return RecordBytes(function, p);
}

MetafileWriter& MetafileWriter::PolyPolygon(const std::vector<std::vector<std::pair<int, int>>>& rings) {
  std::string p;
  le::Append16(p, std::uint16_t(rings.size()));
  // The sizes of all rings stand before the first point, hence the two passes. Rings of 3 and 4
  // points give the words 2, 3, 4 and then 14 coordinates.
  for (const auto& ring : rings) le::Append16(p, std::uint16_t(ring.size()));
  for (const auto& ring : rings)
    for (const auto& [x, y] : ring) {
      le::Append16(p, std::uint16_t(x));
      le::Append16(p, std::uint16_t(y));
    }
  return RecordBytes(0x0538, p);
}

MetafileWriter& MetafileWriter::StretchDib(int x, int y, int w, int h, int dibWidth, int dibHeight,
                                           const std::string& dib) {
  std::string p;
  le::Append32(p, 0x00CC0020u);  // copy
  le::Append16(p, 0);            // colours as RGB
  // The parameters run in reverse of the usual argument order: source height and width, source y
  // and x (both 0), then the destination's height, width, y and x.
  for (int v : {dibHeight, dibWidth, 0, 0, h, w, y, x}) le::Append16(p, std::uint16_t(v));
  return RecordBytes(0x0F43, p + dib);
}

std::string MetafileWriter::Metafile(std::uint16_t objects, std::uint16_t type, std::uint16_t version) const {
  std::string m;
  // The length is given because the literal holds zero bytes, and the string would otherwise stop
  // after the first byte. This is the end record: size 3, function 0.
  const std::string end = std::string("\x03\0\0\0\0\0", 6);
  le::Append16(m, type);
  le::Append16(m, 9);
  le::Append16(m, version);
  // The file size is in words and covers this 18-byte header and the end record: with no records
  // it is (18 + 0 + 6) / 2 = 12. A placeable header put in front is not counted.
  le::Append32(m, std::uint32_t((18 + records_.size() + end.size()) / 2));
  le::Append16(m, objects);
  le::Append32(m, largest_);
  le::Append16(m, 0);
  return m + records_ + end;
}

}  // namespace testkit
