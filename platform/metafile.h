// Windows metafiles (the published 16-bit record format) as far as the
// engine draws and prints them: a checked reader that keeps the record
// stream as a handle, a player of the drawing records over an abstract
// drawing target, and the handle's release. Nothing here trusts the data:
// the reader refuses a stream whose records do not fit it, and the player
// checks every record's parameters against the record before it reads them.
//
// The player keeps the device context state that the drawing records use
// (window origin and extent, map mode, pen, brush, fill mode, current
// position, the object table, saved states) and hands the target shapes in
// device coordinates: filled rings, open or closed strokes and stretched
// pictures. A device coordinate is a pixel edge: pixel (i, j) covers the
// unit square from (i, j); a stroke point names the pixel that holds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

struct _cairo;  // cairo's context (cairo_t)

namespace plat {

// A block of memory the way the metafile calls hand it over (the global
// memory of the system the format comes from): it is allocated without
// throwing and the metafile reader takes it over.
class GlobalBlock {
 public:
  GlobalBlock() = default;
  // An empty block when the bytes cannot be had.
  static GlobalBlock Allocate(std::size_t bytes);
  std::uint8_t* data() { return bytes_.get(); }
  const std::uint8_t* data() const { return bytes_.get(); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t size_ = 0;
};

// One record of a checked stream: where its parameters start in the data
// and how many 16-bit words of parameters it has.
struct MetaRecord {
  std::uint16_t function = 0;
  std::uint32_t offset = 0;  // of the record's first byte
  std::uint32_t params = 0;  // parameter words (record size - 3)
};

// A metafile handle: the data and its checked records.
class Metafile {
 public:
  std::span<const std::uint8_t> bytes() const { return {block_.data(), block_.size()}; }
  const std::vector<MetaRecord>& records() const { return records_; }
  // Slots of the object table the header asks for.
  std::uint16_t objectCount() const { return objects_; }

 private:
  friend Metafile* SetMetaFileBitsEx(GlobalBlock block);
  GlobalBlock block_;
  std::vector<MetaRecord> records_;
  std::uint16_t objects_ = 0;
};
using HMETAFILE = Metafile*;

// Makes a handle of metafile data that starts with the 18-byte standard
// header: every record must have at least 3 words and fit in the data; the
// stream ends at the end-of-file record (or exactly at the end of the data).
// Takes the block over; null (the block freed) when the data fail the check.
HMETAFILE SetMetaFileBitsEx(GlobalBlock block);
// The same for bytes that are copied first.
HMETAFILE SetMetaFileBitsEx(std::size_t size, const std::uint8_t* data);
// Frees a handle; false for null.
bool DeleteMetaFile(HMETAFILE metafile);

// Colours as the format keeps them: 0x00BBGGRR.
using ColorRef = std::uint32_t;
inline std::uint8_t ColorRed(ColorRef c) { return static_cast<std::uint8_t>(c); }
inline std::uint8_t ColorGreen(ColorRef c) { return static_cast<std::uint8_t>(c >> 8); }
inline std::uint8_t ColorBlue(ColorRef c) { return static_cast<std::uint8_t>(c >> 16); }

struct MetaPoint {
  double x = 0;
  double y = 0;
};

// What the player draws on. Rings and strokes are already in device
// coordinates; the target clips to itself.
class MetaTarget {
 public:
  virtual ~MetaTarget() = default;
  // Fills the rings together, even-odd (alternate) or by winding numbers,
  // sampling each pixel at its centre.
  virtual void fill(std::span<const std::vector<MetaPoint>> rings, bool winding, ColorRef color) = 0;
  // Strokes through the pixels of the points in order (closing back to the
  // first when asked) with a pen of the width in pixels (1 or more).
  virtual void stroke(std::span<const MetaPoint> points, bool closed, ColorRef color, double width) = 0;
  // Stretches a picture of w x h pixels (0x00RRGGBB, top row first) over the
  // device rectangle from (x0, y0) to (x1, y1) (either way round).
  virtual void picture(double x0, double y0, double x1, double y1, int w, int h,
                       std::span<const std::uint32_t> pixels) = 0;
};

// Map modes of the format.
enum MetaMapMode : int {
  kMapText = 1,
  kMapLoMetric = 2,
  kMapHiMetric = 3,
  kMapLoEnglish = 4,
  kMapHiEnglish = 5,
  kMapTwips = 6,
  kMapIsotropic = 7,
  kMapAnisotropic = 8,
};

// The device context the playing starts from, as the caller set it up.
struct MetaPlayState {
  int mapMode = kMapAnisotropic;
  double windowX = 0, windowY = 0, windowW = 1, windowH = 1;
  double viewportX = 0, viewportY = 0, viewportW = 1, viewportH = 1;
  // Device pixels an inch, for the metric and English map modes.
  double dotsPerInch = 96;
};

// What a play did, for the callers that care and for tests.
struct MetaPlayReport {
  int played = 0;   // drawing and state records carried out
  int skipped = 0;  // records of kinds not played, or whose parameters did not fit
};

// Plays the drawing records onto the target; false for a null handle.
bool PlayMetaFile(MetaTarget& target, HMETAFILE metafile, const MetaPlayState& start,
                  MetaPlayReport* report = nullptr);

// The state a placeable metafile's bounding box (left, top, right, bottom in
// metafile units) gives when it is stretched over a device rectangle.
MetaPlayState MetaPlayState_forBox(int left, int top, int right, int bottom, double x, double y, double w,
                                   double h);

// A target that draws with cairo on a context the caller owns (a page of a
// printed document, an image surface). Without anti-aliasing the pixels
// match the rule of the target interface.
std::unique_ptr<MetaTarget> MetaTarget_cairo(::_cairo* context);

}  // namespace plat
