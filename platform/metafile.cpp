// The metafile reader and player (metafile.h).
#include "platform/metafile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <new>
#include <vector>

#include "platform/le_bytes.h"
#include "platform/trace.h"

namespace plat {

namespace {

// Turns the bytes of a Windows metafile into a checked list of records and plays that list onto a
// MetaTarget as fills, strokes and pictures. SetMetaFileBitsEx walks the record framing once and
// keeps the offset, function and parameter count of each record, so playing need not check the
// framing again. PlayMetaFile builds a Player, whose play() hands the records in file order to
// one(). There a record changes the drawing state, changes the object table, or draws through
// device(), which maps logical to device coordinates. Order matters, because object slots, saved
// states and the mapping depend on the records before. A Player serves one play, so drawing state
// does not carry over to the next.
constexpr std::size_t kHeaderBytes = 18;
constexpr std::uint16_t kHeaderWords = 9;
// Bounds the memory a file can take by saving states over and over; a save beyond it is skipped.
constexpr std::size_t kMaxSavedStates = 256;
// The one raster operation that stretch() plays; bitmap records with another are skipped.
constexpr std::uint32_t kSrcCopy = 0x00CC0020;
constexpr double kPi = 3.14159265358979323846;

// Record functions played.
enum Function : std::uint16_t {
  kEof = 0x0000,
  kSaveDc = 0x001E,
  kSetMapMode = 0x0103,
  kSetPolyFillMode = 0x0106,
  kRestoreDc = 0x0127,
  kSelectObject = 0x012D,
  kDeleteObject = 0x01F0,
  kSetWindowOrg = 0x020B,
  kSetWindowExt = 0x020C,
  kLineTo = 0x0213,
  kMoveTo = 0x0214,
  kCreatePen = 0x02FA,
  kCreateBrush = 0x02FC,
  kPolygon = 0x0324,
  kPolyline = 0x0325,
  kEllipse = 0x0418,
  kRectangle = 0x041B,
  kPolyPolygon = 0x0538,
  kRoundRect = 0x061C,
  kArc = 0x0817,
  kPie = 0x081A,
  kChord = 0x0830,
  kDibBitBlt = 0x0940,
  kDibStretchBlt = 0x0B41,
  kStretchDib = 0x0F43,
  // Records that take a slot of the object table without being drawn with.
  kCreatePalette = 0x00F7,
  kDibCreatePatternBrush = 0x0142,
  kCreatePatternBrush = 0x01F9,
  kCreateFont = 0x02FB,
  kCreateRegion = 0x06FF,
};

constexpr int kPenNull = 5;
constexpr int kBrushNull = 1;
constexpr int kBrushUnsupported = -1;  // pattern brushes: nothing is filled

// The defaults give a black one-pixel line, which is what draws until a record selects a pen.
struct Pen {
  int style = 0;
  int width = 0;  // logical units; 0 = one pixel
  ColorRef color = 0;
};

// A created brush ends up with style 0 (solid), kBrushNull or kBrushUnsupported, so brushFills()
// has only those to tell apart.
struct Brush {
  int style = 0;
  ColorRef color = 0xFFFFFF;
};

// One slot of the object table. Only the member that `kind` names means something; kOther merely
// occupies the slot, so that the indices of later objects agree with the file.
struct Object {
  enum Kind : std::uint8_t { kFree, kPen, kBrush, kOther } kind = kFree;
  Pen pen;
  Brush brush;
};

// Everything that a save record copies and a restore brings back. The window (w*) is in logical
// units, the viewport (v*) in device units. ww and wh must not be 0, as device() divides by them.
// Pen and brush are copies rather than slot numbers, so deleting a selected object leaves the
// drawing unchanged. The current point is kept in logical units and mapped when a line is drawn.
struct Dc {
  int mapMode = kMapAnisotropic;
  double wx = 0, wy = 0, ww = 1, wh = 1;
  double vx = 0, vy = 0, vw = 1, vh = 1;
  Pen pen;
  Brush brush;
  bool winding = false;
  double curX = 0, curY = 0;
};

// Logs each kind of record that is not played once a run of the program.
void NoteSkipped(std::uint16_t function) {
  // One entry for each 16-bit value, so no function code can index past the end. The table is
  // shared by all plays.
  static std::vector<bool> seen(0x10000, false);
  if (seen[function]) return;
  seen[function] = true;
  ReportProblem("metafile: records 0x%04X are not played", static_cast<unsigned>(function));
}

// The parameters of one record, each read only after the count is checked.
struct Params {
  const std::uint8_t* p;
  std::uint32_t count;
  // Takes 64 bits so that a sum such as 1 + polys + 2 * total cannot wrap round and pass the test.
  bool has(std::uint64_t n) const { return n <= count; }
  // Indices count 16-bit words, not bytes. The readers do not check them: has(i + 1) must hold
  // first, and has(i + 2) for u32, which spans two words.
  std::int16_t s16(std::uint32_t i) const { return le::S16(p + 2 * std::size_t(i)); }
  std::uint16_t u16(std::uint32_t i) const { return le::U16(p + 2 * std::size_t(i)); }
  std::uint32_t u32(std::uint32_t i) const { return le::U32(p + 2 * std::size_t(i)); }
};

// Logical units per inch of the modes with a fixed scale. 0 tells device() that the scale comes
// from the window and viewport instead.
double UnitsPerInch(int mode) {
  switch (mode) {
    case kMapLoMetric:
      return 254;
    case kMapHiMetric:
      return 2540;
    case kMapLoEnglish:
      return 100;
    case kMapHiEnglish:
      return 1000;
    case kMapTwips:
      return 1440;
    default:
      return 0;
  }
}

// A device-independent bitmap of a record, read into 0x00RRGGBB pixels of
// its source rectangle, top row first.
struct DibPicture {
  int w = 0, h = 0;
  std::vector<std::uint32_t> pixels;
};

// Decodes the part of an uncompressed bitmap that the source rectangle covers. `out` is written
// only after all checks have passed, so a false return leaves it as it was.
bool ReadDib(const std::uint8_t* dib, std::size_t size, int xSrc, int ySrc, int srcW, int srcH,
             DibPicture* out) {
  // 12 bytes is the short header, which covers the size field and each field read in the first
  // branch.
  if (size < 12) return false;
  const std::uint32_t headerSize = le::U32(dib);
  std::int64_t width = 0, height = 0;
  unsigned bits = 0, paletteEntry = 4;
  std::uint64_t colors = 0;
  if (headerSize == 12) {
    width = le::U16(dib + 4);
    height = le::U16(dib + 6);
    bits = le::U16(dib + 10);
    paletteEntry = 3;
  } else {
    // The 40 bytes cover the fields read below, and a header no longer than the data keeps `size -
    // headerSize` from wrapping.
    if (headerSize < 40 || headerSize > size) return false;
    width = le::S32(dib + 4);
    height = le::S32(dib + 8);
    bits = le::U16(dib + 14);
    if (le::U32(dib + 16) != 0) return false;  // compressed or bit fields
    colors = le::U32(dib + 32);
  }
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
  if (width <= 0 || height == 0) return false;
  const bool bottomUp = height > 0;
  // Held in 64 bits, so that even the lowest 32-bit height can be negated.
  const std::int64_t rows = bottomUp ? height : -height;
  // A count of 0 means a full palette: 8 bits give 256 entries. Above 8 bits a palette may still
  // be present, and is then only stepped over to reach the rows.
  if (bits <= 8 && colors == 0) colors = 1u << bits;
  const std::uint64_t paletteBytes = colors * paletteEntry;
  if (paletteBytes > size - headerSize) return false;
  const std::uint8_t* palette = dib + headerSize;
  // Rows are padded to whole 4-byte units: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4
  // units, so 16 bytes.
  const std::uint64_t stride = (std::uint64_t(width) * bits + 31) / 32 * 4;
  const std::uint64_t bitsBytes = size - headerSize - paletteBytes;
  // Divides rather than multiplying rows by stride, which could overflow. The stride is at least 4
  // here, since width and bits are both positive.
  if (stride > bitsBytes || std::uint64_t(rows) > bitsBytes / stride) return false;
  const std::uint8_t* rowsStart = palette + paletteBytes;

  // The source rectangle, cut to the bitmap.
  if (srcW <= 0 || srcH <= 0) return false;
  // The sums are made in 64 bits because xSrc + srcW may exceed an int. With xSrc = -3, srcW = 10
  // and a width of 5, columns 0 to 4 remain.
  const std::int64_t x0 = std::max<std::int64_t>(xSrc, 0),
                     x1 = std::min<std::int64_t>(std::int64_t(xSrc) + srcW, width);
  const std::int64_t y0 = std::max<std::int64_t>(ySrc, 0),
                     y1 = std::min<std::int64_t>(std::int64_t(ySrc) + srcH, rows);
  if (x0 >= x1 || y0 >= y1) return false;
  out->w = static_cast<int>(x1 - x0);
  out->h = static_cast<int>(y1 - y0);
  // The size is bounded by the data: every row was found to be present, and a byte holds at most 8
  // pixels.
  out->pixels.assign(std::size_t(out->w) * std::size_t(out->h), 0);
  auto paletteColor = [&](std::uint32_t index) -> std::uint32_t {
    // Pixels may carry an index beyond a short palette; they become black instead of reading into
    // the row data.
    if (index >= colors) return 0;
    const std::uint8_t* q = palette + std::size_t(index) * paletteEntry;
    return std::uint32_t(q[2]) << 16 | std::uint32_t(q[1]) << 8 | q[0];
  };
  for (int r = 0; r < out->h; ++r) {
    // Source row counted from the picture's top: rows of a bottom-up
    // bitmap count from its bottom, as the source origin does.
    const std::int64_t fromOrigin = y1 - 1 - r;
    const std::int64_t stored = bottomUp ? fromOrigin : (y0 + r);
    const std::uint8_t* row = rowsStart + std::size_t(stored) * stride;
    std::uint32_t* dst = &out->pixels[std::size_t(r) * std::size_t(out->w)];
    for (int c = 0; c < out->w; ++c) {
      const std::size_t x = std::size_t(x0 + c);
      std::uint32_t v = 0;
      switch (bits) {
        case 1:
          // The leftmost pixel is the highest bit: x = 10 is byte 1, shifted right by 5.
          v = paletteColor((row[x / 8] >> (7 - x % 8)) & 1);
          break;
        case 4:
          // Two pixels share a byte, the even one in the high half.
          v = paletteColor((row[x / 2] >> (x % 2 ? 0 : 4)) & 15);
          break;
        case 8:
          v = paletteColor(row[x]);
          break;
        case 16: {
          const std::uint16_t w = le::U16(row + 2 * x);
          // Repeats the top bits in the low ones so that the full range is reached: 31 becomes 248
          // | 7 = 255, and 0 stays 0.
          const auto five = [](unsigned f) { return (f << 3) | (f >> 2); };
          v = five((w >> 10) & 31) << 16 | five((w >> 5) & 31) << 8 | five(w & 31);
          break;
        }
        default: {
          // Serves 24 and 32 bits alike: blue, green, red, with the fourth byte of 32 bits
          // ignored.
          const std::uint8_t* q = row + x * (bits / 8);
          v = std::uint32_t(q[2]) << 16 | std::uint32_t(q[1]) << 8 | q[0];
          break;
        }
      }
      dst[c] = v;
    }
  }
  return true;
}

// The state of one play. It refers to the target and to the metafile's bytes without owning them,
// so both must outlive it.
class Player {
 public:
  Player(MetaTarget& target, const Metafile& metafile, const MetaPlayState& start)
      : target_(target), data_(metafile.bytes()), objects_(metafile.objectCount()) {
    // every slot starts free; ascending order is already a heap
    free_.reserve(objects_.size());
    for (std::size_t i = 0; i < objects_.size(); ++i) free_.push_back(static_cast<int>(i));
    dc_.mapMode = start.mapMode;
    dc_.wx = start.windowX;
    dc_.wy = start.windowY;
    // An extent of 0 becomes 1, because device() divides by it.
    dc_.ww = start.windowW != 0 ? start.windowW : 1;
    dc_.wh = start.windowH != 0 ? start.windowH : 1;
    dc_.vx = start.viewportX;
    dc_.vy = start.viewportY;
    dc_.vw = start.viewportW;
    dc_.vh = start.viewportH;
    dpi_ = start.dotsPerInch > 0 ? start.dotsPerInch : 96;
  }

  void play(const std::vector<MetaRecord>& records, MetaPlayReport* report) {
    for (const MetaRecord& r : records) {
      // The parameters start after the 4-byte record size and the 2-byte function code. Offset and
      // count were checked against the data when the metafile was made.
      const Params p{data_.data() + r.offset + 6, r.params};
      // A record that cannot be played is counted and passed over; the rest still play.
      if (one(r.function, p)) {
        ++report->played;
      } else {
        ++report->skipped;
        NoteSkipped(r.function);
      }
    }
  }

 private:
  // Logical to device coordinates, rounded to whole device units.
  MetaPoint device(double x, double y) const {
    double dx = 0, dy = 0;
    const double inch = UnitsPerInch(dc_.mapMode);
    if (dc_.mapMode == kMapText) {
      dx = dc_.vx + (x - dc_.wx);
      dy = dc_.vy + (y - dc_.wy);
    } else if (inch > 0) {
      // In the fixed modes the window and viewport extents play no part, only their origins: 1440
      // twips at 96 dots per inch are 96 device units.
      dx = dc_.vx + (x - dc_.wx) * dpi_ / inch;
      // Subtracted because y grows upwards in these modes and downwards on the device.
      dy = dc_.vy - (y - dc_.wy) * dpi_ / inch;
    } else {
      // With a window 200 wide on a viewport 100 wide at 10, x = 50 from window origin 0 lands at
      // 10 + 50 * 0.5 = 35.
      double sx = dc_.vw / dc_.ww, sy = dc_.vh / dc_.wh;
      if (dc_.mapMode == kMapIsotropic) {
        // Both axes take the smaller scale, each with its own sign, so a mirrored axis stays
        // mirrored: 2 and -3 become 2 and -2.
        const double s = std::min(std::fabs(sx), std::fabs(sy));
        sx = std::copysign(s, sx);
        sy = std::copysign(s, sy);
      }
      dx = dc_.vx + (x - dc_.wx) * sx;
      dy = dc_.vy + (y - dc_.wy) * sy;
    }
    return {std::round(dx), std::round(dy)};
  }

  bool penDraws() const { return dc_.pen.style != kPenNull; }
  bool brushFills() const { return dc_.brush.style != kBrushNull && dc_.brush.style != kBrushUnsupported; }
  double penWidth() const {
    if (dc_.pen.width <= 1) return 1;
    // Mapping two points and taking their distance cancels the origins and leaves the horizontal
    // scale. A wide pen that shrinks below one device unit still draws one wide.
    const MetaPoint a = device(0, 0), b = device(dc_.pen.width, 0);
    return std::max(1.0, std::fabs(b.x - a.x));
  }

  void fillAndStroke(const std::vector<std::vector<MetaPoint>>& rings, bool closed) {
    // The fill goes first so that the outline lies on top. All rings go into one fill call, so the
    // target can apply the fill rule across them, while each ring is stroked by itself.
    if (brushFills()) target_.fill(rings, dc_.winding, dc_.brush.color);
    if (penDraws())
      for (const auto& ring : rings)
        if (!ring.empty()) target_.stroke(ring, closed, dc_.pen.color, penWidth());
  }

  // Reads n points starting at parameter `first`.
  std::vector<MetaPoint> points(const Params& p, std::uint32_t first, std::uint32_t n) const {
    // The caller must have checked that 2 * n parameters follow `first`; that check also bounds
    // the reserve. Each point is x, then y.
    std::vector<MetaPoint> out;
    out.reserve(n);
    for (std::uint32_t i = 0; i < n; ++i)
      out.push_back(device(p.s16(first + 2 * i), p.s16(first + 2 * i + 1)));
    return out;
  }

  // The device box of a logical rectangle, in order.
  struct Box {
    double x0, y0, x1, y1;
  };
  Box box(double l, double t, double r, double b) const {
    // The corners are sorted after mapping, since a mirrored axis or a file with swapped edges
    // would turn the box inside out.
    const MetaPoint a = device(l, t), c = device(r, b);
    return {std::min(a.x, c.x), std::min(a.y, c.y), std::max(a.x, c.x), std::max(a.y, c.y)};
  }

  // Points of an elliptic arc on the box, from angle a0 through the sweep
  // (anticlockwise as seen when positive), angles as parameters of the
  // ellipse with y up.
  static void arcPoints(const Box& b, double a0, double sweep, std::vector<MetaPoint>* out) {
    const double cx = (b.x0 + b.x1) / 2, cy = (b.y0 + b.y1) / 2;
    const double rx = (b.x1 - b.x0) / 2, ry = (b.y1 - b.y0) / 2;
    // About one segment per device unit along the arc: a quarter turn at radius 100 gives
    // ceil(157.08) = 158. The limits keep small arcs round and huge ones bounded.
    const int n = static_cast<int>(std::clamp(std::ceil(std::max(rx, ry) * std::fabs(sweep)), 8.0, 1024.0));
    for (int i = 0; i <= n; ++i) {
      const double a = a0 + sweep * i / n;
      // Device y grows downwards, hence the minus. Both ends are included, so n segments give n +
      // 1 points.
      out->push_back({cx + rx * std::cos(a), cy - ry * std::sin(a)});
    }
  }

  // The parameter angle of the ray from the box's centre through a point.
  static double rayAngle(const Box& b, const MetaPoint& q) {
    const double cx = (b.x0 + b.x1) / 2, cy = (b.y0 + b.y1) / 2;
    // Dividing by the radii turns the ellipse into a circle, which yields the same parameter that
    // arcPoints uses. The lower limit avoids a division by 0 for an empty box.
    const double rx = std::max((b.x1 - b.x0) / 2, 0.5), ry = std::max((b.y1 - b.y0) / 2, 0.5);
    return std::atan2(-(q.y - cy) / ry, (q.x - cx) / rx);
  }

  // Outlines are drawn on the pixels inside the box: its right and bottom
  // edges are left out, as fills leave them out.
  static Box outlineBox(const Box& b) {
    // A box from 10 to 20 is outlined from 10 to 19. The maximum keeps a box less than one unit
    // wide from turning inside out.
    return {b.x0, b.y0, std::max(b.x0, b.x1 - 1), std::max(b.y0, b.y1 - 1)};
  }

  void rectangle(const Params& p) {
    // Metafile records store their arguments last first: bottom, right, top, left.
    const Box b = box(p.s16(3), p.s16(2), p.s16(1), p.s16(0));
    if (brushFills())
      target_.fill(
          std::vector<std::vector<MetaPoint>>{{{b.x0, b.y0}, {b.x1, b.y0}, {b.x1, b.y1}, {b.x0, b.y1}}},
          false, dc_.brush.color);
    if (penDraws()) {
      const Box o = outlineBox(b);
      const std::vector<MetaPoint> ring{{o.x0, o.y0}, {o.x1, o.y0}, {o.x1, o.y1}, {o.x0, o.y1}};
      target_.stroke(ring, true, dc_.pen.color, penWidth());
    }
  }

  // A rounded rectangle, or an ellipse when the corners take the whole box.
  static std::vector<MetaPoint> roundedRing(const Box& b, double cw, double ch) {
    std::vector<MetaPoint> ring;
    cw = std::min(cw, b.x1 - b.x0);
    ch = std::min(ch, b.y1 - b.y0);
    // The order, top right, top left, bottom left, bottom right, matches the quarter turns
    // starting at angle 0. Each arc thus ends where the next side begins, and joining the points
    // draws the straight edges. Another order would make the ring cross itself.
    const Box corners[4] = {{b.x1 - cw, b.y0, b.x1, b.y0 + ch},
                            {b.x0, b.y0, b.x0 + cw, b.y0 + ch},
                            {b.x0, b.y1 - ch, b.x0 + cw, b.y1},
                            {b.x1 - cw, b.y1 - ch, b.x1, b.y1}};
    for (int q = 0; q < 4; ++q) arcPoints(corners[q], q * kPi / 2, kPi / 2, &ring);
    return ring;
  }

  void roundShape(const Box& b, double cw, double ch) {
    if (brushFills())
      target_.fill(std::vector<std::vector<MetaPoint>>{roundedRing(b, cw, ch)}, false, dc_.brush.color);
    if (penDraws()) {
      const Box o = outlineBox(b);
      // The corners shrink by as much as the box did. An ellipse 20 wide passes cw = 20 and is
      // outlined with 19 on a box 19 wide, so it remains an ellipse.
      target_.stroke(roundedRing(o, cw - (b.x1 - o.x1), ch - (b.y1 - o.y1)), true, dc_.pen.color, penWidth());
    }
  }

  enum class ArcKind { kArc, kPie, kChord };
  void arc(const Params& p, ArcKind kind) {
    // The arguments run backwards again: end y, end x, start y, start x, then bottom, right, top,
    // left.
    const Box b = box(p.s16(7), p.s16(6), p.s16(5), p.s16(4));
    const MetaPoint start = device(p.s16(3), p.s16(2)), end = device(p.s16(1), p.s16(0));
    auto shape = [&](const Box& on, bool closing) {
      // The angles are worked out anew for each box, because the outline's box has a slightly
      // different centre and radii from the fill's.
      const double a0 = rayAngle(on, start);
      double sweep = rayAngle(on, end) - a0;
      // Arcs run anticlockwise from start to end: from 90 to 0 degrees the difference is -90,
      // which becomes 270. Equal angles give the whole ellipse.
      if (sweep <= 0) sweep += 2 * kPi;
      std::vector<MetaPoint> ring;
      arcPoints(on, a0, sweep, &ring);
      // The centre makes the closed ring a wedge. A chord needs no extra point, as closing the
      // ring draws its straight side.
      if (closing && kind == ArcKind::kPie) ring.push_back({(on.x0 + on.x1) / 2, (on.y0 + on.y1) / 2});
      return ring;
    };
    if (kind != ArcKind::kArc && brushFills())
      target_.fill(std::vector<std::vector<MetaPoint>>{shape(b, true)}, false, dc_.brush.color);
    if (penDraws())
      target_.stroke(shape(outlineBox(b), true), kind != ArcKind::kArc, dc_.pen.color, penWidth());
  }

  // A stretched bitmap: destination in logical units, the bitmap's
  // parameters from `dib` on.
  bool stretch(const Params& p, std::uint32_t rop, std::uint32_t dib, int xSrc, int ySrc, int srcW, int srcH,
               int xDst, int yDst, int dstW, int dstH) {
    // The has() test also keeps `p.count - dib` below from wrapping.
    if (rop != kSrcCopy || !p.has(dib)) return false;
    DibPicture pic;
    if (!ReadDib(p.p + 2 * std::size_t(dib), 2 * std::size_t(p.count - dib), xSrc, ySrc, srcW, srcH, &pic))
      return false;
    // The far corner is mapped as a point of its own, so a negative extent or mirrored axis
    // reaches the target as swapped corners; they are not sorted here.
    const MetaPoint a = device(xDst, yDst), c = device(double(xDst) + dstW, double(yDst) + dstH);
    target_.picture(a.x, a.y, c.x, c.y, pic.w, pic.h, pic.pixels);
    return true;
  }

  // Takes the lowest free slot out of the free set; -1 when none is free.
  int takeFreeSlot() {
    if (free_.empty()) return -1;
    // With std::greater the heap's front is the smallest slot, and pop_heap moves it to the back.
    std::pop_heap(free_.begin(), free_.end(), std::greater<>());
    const int slot = free_.back();
    free_.pop_back();
    return slot;
  }
  void releaseSlot(std::size_t i) {
    // The slot must not be in the heap already, or two objects would later share it. one() ensures
    // this by refusing to delete a free slot.
    free_.push_back(static_cast<int>(i));
    std::push_heap(free_.begin(), free_.end(), std::greater<>());
  }

  // Carries out one record; false when it was not played.
  bool one(std::uint16_t function, const Params& p) {
    switch (function) {
      case kSaveDc:
        // A refused save pushes nothing, so a later relative restore counts from the states that
        // were stored.
        if (saved_.size() >= kMaxSavedStates) return false;
        saved_.push_back(dc_);
        return true;
      case kRestoreDc: {
        if (!p.has(1)) return false;
        // Negative counts back from the newest state, positive counts from the oldest, starting at
        // 1. With three states saved, -1 restores index 2 and 1 restores index 0; the restored
        // state and those above it are dropped.
        const int n = p.s16(0);
        const std::size_t depth = saved_.size();
        std::size_t to = 0;  // states left on the stack after restoring
        if (n < 0 && std::size_t(-n) <= depth)
          to = depth - std::size_t(-n);
        else if (n > 0 && std::size_t(n) <= depth)
          to = std::size_t(n) - 1;
        else
          return false;
        // Copied before the resize, which destroys this entry.
        dc_ = saved_[to];
        saved_.resize(to);
        return true;
      }
      case kSetMapMode:
        if (!p.has(1) || p.u16(0) < kMapText || p.u16(0) > kMapAnisotropic) return false;
        dc_.mapMode = p.u16(0);
        return true;
      case kSetPolyFillMode:
        if (!p.has(1)) return false;
        dc_.winding = p.u16(0) == 2;
        return true;
      case kSetWindowOrg:
        if (!p.has(2)) return false;
        // Points are stored y first, here and in the extent, move and line records.
        dc_.wy = p.s16(0);
        dc_.wx = p.s16(1);
        return true;
      case kSetWindowExt:
        // A zero extent is refused and the old one kept, as device() divides by both.
        if (!p.has(2) || p.s16(0) == 0 || p.s16(1) == 0) return false;
        dc_.wh = p.s16(0);
        dc_.ww = p.s16(1);
        return true;
      case kMoveTo:
        if (!p.has(2)) return false;
        dc_.curY = p.s16(0);
        dc_.curX = p.s16(1);
        return true;
      case kLineTo: {
        if (!p.has(2)) return false;
        const double x = p.s16(1), y = p.s16(0);
        if (penDraws()) {
          const MetaPoint line[2] = {device(dc_.curX, dc_.curY), device(x, y)};
          target_.stroke(line, false, dc_.pen.color, penWidth());
        }
        // The current point moves even when a null pen drew nothing, so the next line starts in
        // the right place.
        dc_.curX = x;
        dc_.curY = y;
        return true;
      }
      case kPolyline:
      case kPolygon: {
        if (!p.has(1)) return false;
        const std::uint32_t n = p.u16(0);
        // Checked before points() runs, as n comes from the file and decides both the reserve and
        // the reads.
        if (!p.has(1 + 2 * std::uint64_t(n))) return false;
        const std::vector<MetaPoint> pts = points(p, 1, n);
        if (function == kPolyline) {
          if (penDraws() && n > 0) target_.stroke(pts, false, dc_.pen.color, penWidth());
        } else {
          fillAndStroke({pts}, true);
        }
        return true;
      }
      case kPolyPolygon: {
        if (!p.has(1)) return false;
        const std::uint32_t polys = p.u16(0);
        if (!p.has(1 + std::uint64_t(polys))) return false;
        std::uint64_t total = 0;
        // Up to 65535 counts of up to 65535 points need more than 32 bits once doubled, hence the
        // 64-bit total.
        for (std::uint32_t i = 0; i < polys; ++i) total += p.u16(1 + i);
        if (!p.has(1 + std::uint64_t(polys) + 2 * total)) return false;
        std::vector<std::vector<MetaPoint>> rings;
        // The points of all polygons follow the whole list of counts: with 2 polygons of 3 and 4
        // points they start at parameters 3 and 9.
        std::uint32_t at = 1 + polys;
        for (std::uint32_t i = 0; i < polys; ++i) {
          const std::uint32_t n = p.u16(1 + i);
          rings.push_back(points(p, at, n));
          at += 2 * n;
        }
        fillAndStroke(rings, true);
        return true;
      }
      case kRectangle:
        if (!p.has(4)) return false;
        rectangle(p);
        return true;
      case kEllipse: {
        if (!p.has(4)) return false;
        const Box b = box(p.s16(3), p.s16(2), p.s16(1), p.s16(0));
        // Corners as large as the box leave no straight edges, which makes the ellipse.
        roundShape(b, b.x1 - b.x0, b.y1 - b.y0);
        return true;
      }
      case kRoundRect: {
        if (!p.has(6)) return false;
        const Box b = box(p.s16(5), p.s16(4), p.s16(3), p.s16(2));
        // The corner size is a length, so it is measured between two mapped points to drop the
        // origins; the absolute value covers mirrored axes.
        const MetaPoint o = device(0, 0), c = device(p.s16(1), p.s16(0));
        roundShape(b, std::fabs(c.x - o.x), std::fabs(c.y - o.y));
        return true;
      }
      case kArc:
      case kPie:
      case kChord:
        if (!p.has(8)) return false;
        arc(p, function == kArc ? ArcKind::kArc : function == kPie ? ArcKind::kPie : ArcKind::kChord);
        return true;
      case kStretchDib:
        if (!p.has(11) || p.u16(2) != 0) return false;  // colours by palette index are not kept
        // From parameter 3 on: source height, width, y, x, then destination height, width, y, x,
        // then the bitmap.
        return stretch(p, p.u32(0), 11, p.s16(6), p.s16(5), p.s16(4), p.s16(3), p.s16(10), p.s16(9), p.s16(8),
                       p.s16(7));
      case kDibStretchBlt:
        if (!p.has(10)) return false;
        return stretch(p, p.u32(0), 10, p.s16(5), p.s16(4), p.s16(3), p.s16(2), p.s16(9), p.s16(8), p.s16(7),
                       p.s16(6));
      case kDibBitBlt:
        if (!p.has(8)) return false;
        // This record has a single width and height, so parameters 5 and 4 serve both source and
        // destination.
        return stretch(p, p.u32(0), 8, p.s16(3), p.s16(2), p.s16(5), p.s16(4), p.s16(7), p.s16(6), p.s16(5),
                       p.s16(4));
      case kCreatePen:
      case kCreateBrush:
      case kCreatePalette:
      case kDibCreatePatternBrush:
      case kCreatePatternBrush:
      case kCreateFont:
      case kCreateRegion: {
        Object o;
        if (function == kCreatePen) {
          if (!p.has(5)) return false;
          o.kind = Object::kPen;
          // The low four bits hold the line style. The width is a point of which only x is used,
          // so parameter 2 is not read and the colour starts at 3.
          o.pen = {p.u16(0) & 0x0F, p.s16(1), p.u32(3) & 0xFFFFFF};
        } else if (function == kCreateBrush) {
          if (!p.has(4)) return false;
          o.kind = Object::kBrush;
          // Hatched brushes fill solid in their colour.
          o.brush = {p.u16(0) == 2 ? 0 : p.u16(0), p.u32(1) & 0xFFFFFF};
          if (o.brush.style != 0 && o.brush.style != kBrushNull) o.brush.style = kBrushUnsupported;
        } else if (function == kDibCreatePatternBrush || function == kCreatePatternBrush) {
          // Stored as a brush so that selecting it replaces the current one; shapes then stay
          // unfilled instead of taking the earlier colour.
          o.kind = Object::kBrush;
          o.brush.style = kBrushUnsupported;
        } else {
          o.kind = Object::kOther;
        }
        // The lowest free slot takes it; with none free it is lost, and the
        // record still counts as played so later slots stay as they were.
        const int slot = takeFreeSlot();
        if (slot < 0) return false;
        objects_[std::size_t(slot)] = o;
        // Palettes, fonts, regions and pattern brushes report as skipped although they have taken
        // their slot.
        return function == kCreatePen || function == kCreateBrush;
      }
      case kSelectObject:
      case kDeleteObject: {
        if (!p.has(1)) return false;
        const std::uint16_t i = p.u16(0);
        if (i >= objects_.size() || objects_[i].kind == Object::kFree) return false;
        Object& o = objects_[i];
        if (function == kDeleteObject) {
          // Clearing the kind makes a second delete or a later select of this slot fail until a
          // create fills it again.
          o = Object{};
          releaseSlot(i);
          return true;
        }
        // Selecting copies the object into the state, so later changes to the slot do not reach
        // it.
        if (o.kind == Object::kPen) dc_.pen = o.pen;
        if (o.kind == Object::kBrush) dc_.brush = o.brush;
        return o.kind != Object::kOther;
      }
      default:
        return false;
    }
  }

  MetaTarget& target_;
  std::span<const std::uint8_t> data_;
  std::vector<Object> objects_;
  // The free slots of `objects_` as a min-heap, so that a create finds the
  // lowest one without scanning the table.
  std::vector<int> free_;
  std::vector<Dc> saved_;
  Dc dc_;
  double dpi_ = 96;
};

}  // namespace

// Gives an empty block for 0 bytes or when memory runs out. The bytes are not cleared, so the
// caller has to fill them.
GlobalBlock GlobalBlock::Allocate(std::size_t bytes) {
  GlobalBlock b;
  if (bytes == 0) return b;
  b.bytes_.reset(new (std::nothrow) std::uint8_t[bytes]);
  if (b.bytes_) b.size_ = bytes;
  return b;
}

// Checks the header and the framing of each record, and answers null at the first fault. The block
// is taken by value, so a refused one is not handed back.
HMETAFILE SetMetaFileBitsEx(GlobalBlock block) {
  const std::size_t n = block.size();
  const std::uint8_t* d = block.data();
  if (n < kHeaderBytes || le::U16(d + 2) != kHeaderWords) return nullptr;
  std::vector<MetaRecord> records;
  std::size_t at = kHeaderBytes;
  // Ends at an end record or exactly at the end of the data; what follows an end record is
  // ignored.
  while (at < n) {
    if (n - at < 6) return nullptr;
    const std::uint32_t words = le::U32(d + at);
    const std::uint16_t function = le::U16(d + at + 4);
    // The size counts 16-bit words and includes its own 3 words of size and function. The minimum
    // makes each step advance; dividing the remaining bytes avoids overflow.
    if (words < 3 || words > (n - at) / 2) return nullptr;
    if (function == kEof) break;
    // Keeps offsets rather than pointers. A record of 5 words has 2 parameters, and the next one
    // starts 10 bytes on.
    records.push_back({function, static_cast<std::uint32_t>(at), words - 3});
    at += std::size_t(words) * 2;
  }
  auto* m = new (std::nothrow) Metafile();
  if (!m) return nullptr;
  // The header's object count fixes the size of the table that each Player builds; it does not
  // grow while playing.
  m->objects_ = le::U16(d + 10);
  m->records_ = std::move(records);
  m->block_ = std::move(block);
  return m;
}

// Works on a copy, so the caller's bytes are not needed after the call.
HMETAFILE SetMetaFileBitsEx(std::size_t size, const std::uint8_t* data) {
  if (!data || size == 0) return nullptr;
  GlobalBlock b = GlobalBlock::Allocate(size);
  if (b.empty()) return nullptr;
  std::memcpy(b.data(), data, size);
  return SetMetaFileBitsEx(std::move(b));
}

// The handle is the object itself and must not be used after this.
bool DeleteMetaFile(HMETAFILE metafile) {
  if (!metafile) return false;
  delete metafile;
  return true;
}

// True means that the metafile was played through, even if records were skipped; the report tells
// how many.
bool PlayMetaFile(MetaTarget& target, HMETAFILE metafile, const MetaPlayState& start,
                  MetaPlayReport* report) {
  if (!metafile) return false;
  // The counts are added to what the caller's report already holds, so one report can sum several
  // plays.
  MetaPlayReport local;
  Player(target, *metafile, start).play(metafile->records(), report ? report : &local);
  return true;
}

// Maps the logical box onto the device rectangle at x, y of size w by h: a box from 0 to 200 with
// w = 100 puts logical 50 at x + 25.
MetaPlayState MetaPlayState_forBox(int left, int top, int right, int bottom, double x, double y, double w,
                                   double h) {
  MetaPlayState s;
  s.mapMode = kMapAnisotropic;
  s.windowX = left;
  s.windowY = top;
  // Edges given in reverse keep a negative extent, which mirrors the picture; equal edges become 1
  // to avoid a zero divisor.
  s.windowW = right != left ? right - left : 1;
  s.windowH = bottom != top ? bottom - top : 1;
  s.viewportX = x;
  s.viewportY = y;
  s.viewportW = w;
  s.viewportH = h;
  return s;
}

}  // namespace plat
