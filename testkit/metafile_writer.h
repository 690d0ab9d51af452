// Windows metafiles written for tests from the published format: the
// placeable header with its checksum, the standard header and the records.
// Records are built one by one; nothing is checked, so broken files are as
// easy to write as good ones.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace testkit {

// The 22-byte placeable header of the box and units per inch; the checksum
// is right unless `checksumDelta` moves it.
std::string MetafilePlaceableHeader(std::int16_t left, std::int16_t top, std::int16_t right,
                                    std::int16_t bottom, std::uint16_t unitsPerInch,
                                    std::uint16_t checksumDelta = 0);

// A BITMAPINFOHEADER with a colour table and 8-bit rows (bottom row first
// when `bottomUp`); `rows` holds width x height palette indexes, top row
// first.
std::string MetafileDib8(int width, int height, const std::vector<std::uint32_t>& colors,
                         const std::vector<std::uint8_t>& rows, bool bottomUp = true);

class MetafileWriter {
 public:
  // A record of the function with its parameter words.
  MetafileWriter& Record(std::uint16_t function, std::initializer_list<int> words);
  // A record whose parameters are bytes as they stand (padded to words).
  MetafileWriter& RecordBytes(std::uint16_t function, const std::string& params);
  // Bytes as they stand, with no record around them.
  MetafileWriter& Raw(const std::string& bytes);

  MetafileWriter& MapMode(int mode) { return Record(0x0103, {mode}); }
  MetafileWriter& PolyFillMode(int mode) { return Record(0x0106, {mode}); }
  MetafileWriter& WindowOrg(int x, int y) { return Record(0x020B, {y, x}); }
  MetafileWriter& WindowExt(int w, int h) { return Record(0x020C, {h, w}); }
  // Colours are 0x00BBGGRR.
  MetafileWriter& Pen(int style, int width, std::uint32_t color);
  MetafileWriter& Brush(int style, std::uint32_t color, int hatch = 0);
  MetafileWriter& Select(int index) { return Record(0x012D, {index}); }
  MetafileWriter& Delete(int index) { return Record(0x01F0, {index}); }
  MetafileWriter& MoveTo(int x, int y) { return Record(0x0214, {y, x}); }
  MetafileWriter& LineTo(int x, int y) { return Record(0x0213, {y, x}); }
  MetafileWriter& Rectangle(int l, int t, int r, int b) { return Record(0x041B, {b, r, t, l}); }
  MetafileWriter& Ellipse(int l, int t, int r, int b) { return Record(0x0418, {b, r, t, l}); }
  MetafileWriter& RoundRect(int l, int t, int r, int b, int w, int h) {
    return Record(0x061C, {h, w, b, r, t, l});
  }
  // Arc (0x0817), pie (0x081A) or chord (0x0830) of the box from the ray
  // through the start point anticlockwise to the ray through the end.
  MetafileWriter& ArcLike(std::uint16_t function, int l, int t, int r, int b, int xs, int ys, int xe,
                          int ye) {
    return Record(function, {ye, xe, ys, xs, b, r, t, l});
  }
  MetafileWriter& Polygon(const std::vector<std::pair<int, int>>& points) { return Points(0x0324, points); }
  MetafileWriter& Polyline(const std::vector<std::pair<int, int>>& points) { return Points(0x0325, points); }
  MetafileWriter& PolyPolygon(const std::vector<std::vector<std::pair<int, int>>>& rings);
  // A picture stretched from the whole DIB onto the destination (copying).
  MetafileWriter& StretchDib(int x, int y, int w, int h, int dibWidth, int dibHeight, const std::string& dib);

  // The standard header (type 1, version 0x0300, the object table size),
  // the records and the end record.
  std::string Metafile(std::uint16_t objects, std::uint16_t type = 1, std::uint16_t version = 0x0300) const;

 private:
  MetafileWriter& Points(std::uint16_t function, const std::vector<std::pair<int, int>>& points);
  std::string records_;
  std::uint32_t largest_ = 3;
};

}  // namespace testkit
