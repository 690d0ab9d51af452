// Metafile values, their native, loader and byte form, and the drawing
// canvas as a metafile target (metafile.h).
#include "engine/scene/metafile.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>

#include "engine/foundation/xfstream.h"
#include "engine/runtime/codereader.h"
#include "engine/runtime/datablock.h"
#include "engine/runtime/datareaders.h"
#include "engine/runtime/fileloaders.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/natives.h"
#include "engine/runtime/numbervalue.h"
#include "engine/runtime/scripttext.h"
#include "engine/runtime/startup.h"
#include "engine/scene/drawcanvas.h"
#include "engine/scene/shapes.h"
#include "platform/le_bytes.h"

namespace {

constexpr std::int16_t kPathId = -130;
constexpr int kBinaryRead = xfmode::kIn | xfmode::kBinary;

// Centimetres in 24.8 of a length in metafile units: tenths of a
// millimetre first, each division truncating; kept within 32 bits.
std::int32_t PhysicalSize(std::int32_t units, std::uint16_t unitsPerInch) {
  // 1440 units at 1440 per inch give 254 tenths of a millimetre, then 254 * 256 / 100 = 650, which
  // is about 2.54 in 24.8. The products are formed in 64 bits. unitsPerInch must not be zero.
  const std::int64_t tenths = std::int64_t(units) * 254 / unitsPerInch;
  const std::int64_t v = tenths * 256 / 100;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

// Checks the leading bytes of a file without reading further. The file length caps what counts as
// present, and out is written only when every check has passed.
bool Metafile_readHeaders(const std::uint8_t* bytes, std::size_t available, std::uint64_t fileLength,
                          MetafileHeaders* out) {
  MetafileHeaders h;
  available = std::size_t(std::min<std::uint64_t>(available, fileLength));
  if (available >= 4 && le::U32(bytes) == kMetafilePlaceableMagic) {
    if (available < kMetafilePlaceableBytes) return false;
    std::uint16_t sum = 0;
    // The ten 16-bit words before the checksum, combined by exclusive or, must equal the word at
    // byte 20.
    for (std::size_t i = 0; i < 10; ++i) sum ^= le::U16(bytes + 2 * i);
    if (sum != le::U16(bytes + 20)) return false;
    h.placeable = true;
    h.left = le::S16(bytes + 6);
    h.top = le::S16(bytes + 8);
    h.right = le::S16(bytes + 10);
    h.bottom = le::S16(bytes + 12);
    h.unitsPerInch = le::U16(bytes + 14);
    // PhysicalSize divides by this.
    if (h.unitsPerInch == 0) return false;
    h.width = PhysicalSize(std::int32_t(h.right) - h.left, h.unitsPerInch);
    h.height = PhysicalSize(std::int32_t(h.bottom) - h.top, h.unitsPerInch);
    h.dataStart = kMetafilePlaceableBytes;
  }
  // The plain header follows the placeable one, if there is one, so both must fit in the bytes at
  // hand.
  if (available < h.dataStart + kMetafileHeaderBytes) return false;
  const std::uint8_t* s = bytes + h.dataStart;
  const std::uint16_t type = le::U16(s), version = le::U16(s + 4);
  if (type > 1 || (version != 0x0300 && version != 0x0100)) return false;
  *out = h;
  return true;
}

// ---- Metafile ---------------------------------------------------------------------------

const TypeRecord* Types_metafile() {
  static constexpr EngineTypeHandle kType("Metafile");
  return kType.get();
}

// Only the name is kept. The file is not opened until load, so a value can name a file that does
// not exist.
Metafile::Metafile(const std::string& path) : ThingValue(Types_metafile()), path_(path.c_str()) {}

// A clone names the same file and has the same size, but loads its own
// handle, so that every value deletes only what it loaded.
Metafile::Metafile(const Metafile& other)
    : ThingValue(other), path_(other.path()), width_(other.width_), height_(other.height_) {}

Metafile::~Metafile() { plat::DeleteMetaFile(handle_); }

// Opens the file on the first call and returns the kept handle afterwards. The headers and the
// size are stored only after the handle exists, so a failed call leaves them as they were and the
// next call tries again.
plat::HMETAFILE Metafile::load() {
  if (handle_) return handle_;
  XfIStream in(path(), kBinaryRead);
  if (!in) return nullptr;
  in.seekg(0, std::ios_base::end);
  const std::int64_t length = std::int64_t(in.tellg());
  in.seekg(0, std::ios_base::beg);
  if (!in || length < 0) return nullptr;
  std::uint8_t head[kMetafilePlaceableBytes + kMetafileHeaderBytes] = {};
  // A plain metafile may be shorter than both headers together, so no more is asked for than the
  // file has; Metafile_readHeaders judges whether that is enough.
  const std::size_t want = std::size_t(std::min<std::int64_t>(length, std::int64_t(sizeof head)));
  if (!in.read(reinterpret_cast<char*>(head), std::streamsize(want))) return nullptr;
  MetafileHeaders h;
  if (!Metafile_readHeaders(head, want, std::uint64_t(length), &h)) return nullptr;
  // The placeable header is not part of the data handed to SetMetaFileBitsEx.
  const std::uint64_t dataLength = std::uint64_t(length) - h.dataStart;
  // Half the range, so that the length fits both std::size_t and a signed stream size of the same
  // width.
  if (dataLength > std::numeric_limits<std::size_t>::max() / 2) return nullptr;
  plat::GlobalBlock block = plat::GlobalBlock::Allocate(std::size_t(dataLength));
  if (block.empty()) return nullptr;
  // The first read went past the start of the data, so the stream is set back to it.
  in.seekg(std::streamoff(h.dataStart), std::ios_base::beg);
  if (!in.read(reinterpret_cast<char*>(block.data()), std::streamsize(dataLength))) return nullptr;
  // The block is moved away here and must not be used afterwards.
  handle_ = plat::SetMetaFileBitsEx(std::move(block));
  if (!handle_) return nullptr;
  headers_ = h;
  width_ = h.width;
  height_ = h.height;
  return handle_;
}

bool Metafile::drawInto(DrawCanvas& canvas, const Rect& box,
                        const std::function<std::uint8_t(plat::ColorRef)>& colorIndex) {
  plat::HMETAFILE m = load();
  if (!m || box.isEmpty()) return false;
  // For a plain metafile the window is cut at 32767 units, the largest signed 16-bit value: a box
  // 40000 pixels wide still gets 32767 units.
  const double w = double(box.width()), hgt = double(box.height());
  // A placeable metafile's box fills the target box; a plain one is drawn
  // one unit a pixel until its own window says otherwise.
  const plat::MetaPlayState state =
      headers_.placeable ? plat::MetaPlayState_forBox(headers_.left, headers_.top, headers_.right,
                                                      headers_.bottom, box.left, box.top, w, hgt)
                         : plat::MetaPlayState_forBox(0, 0, int(std::min(w, 32767.0)),
                                                      int(std::min(hgt, 32767.0)), box.left, box.top, w, hgt);
  MetafileCanvasTarget target(canvas, colorIndex);
  return plat::PlayMetaFile(target, m, state);
}

bool Metafile::drawInto(DrawCanvas& canvas, const Rect& box) {
  // Without a frap or a palette there is nothing to match against, and each colour becomes index
  // 0.
  Frap* frap = canvas.frap();
  const VgaPalette* palette = frap ? frap->palette() : nullptr;
  return drawInto(canvas, box, [palette](plat::ColorRef c) {
    if (!palette) return std::uint8_t{0};
    const Rgba colour{plat::ColorRed(c), plat::ColorGreen(c), plat::ColorBlue(c), 255};
    return static_cast<std::uint8_t>(Palette_nearestIndex(colour, *palette));
  });
}

Entry* Metafile::getMember(std::int16_t nameId, std::int16_t typeNumber) {
  if (nameId == kPathId) return getBuiltinProperty(nameId);
  return ThingValue::getMember(nameId, typeNumber);
}

Entry* Metafile::getBuiltinProperty(std::int16_t nameId) {
  if (nameId != kPathId) return ThingValue::getBuiltinProperty(nameId);
  // The path is handed out as a new text value, and the property gets the constant routine instead
  // of a setter, so nothing here writes path_ back.
  RefPtr<Thing> v(ScriptText_new(path()));
  return Values_FreshProperty(this, nameId, v.get(), &Builtins_ConstantRoutine);
}

void Metafile::describe(std::ostream& out, int indent) {
  out << className() << " of " << path() << "{\n";
  describeEntries(out, indent + 4);
  Describe_Indent(out, indent);
  out << "} ";
}

Thing* Metafile::copy() { return new Metafile(*this); }

// Compares the names and not the files, so neither value has to be loaded.
bool Metafile::sameValue(Thing* other) {
  auto* m = dynamic_cast<Metafile*>(other);
  return m && path_ == m->path_;
}

Thing* Metafile_fileLoader(const char* path) { return new Metafile(path ? path : ""); }

RefObject* Metafile_readData(DataBlock* block) {
  if (!block) return nullptr;
  return new Metafile(DataBlock_ReadPath(block));
}

// ---- the drawing canvas as a target --------------------------------------------------

MetafileCanvasTarget::MetafileCanvasTarget(DrawCanvas& canvas,
                                           std::function<std::uint8_t(plat::ColorRef)> colorIndex)
    : canvas_(canvas), colorIndex_(std::move(colorIndex)) {}

// For each canvas row, collects where the edges cross the line through the pixel centres, sorts
// the crossings by x and paints the spans between neighbours. The rings are handled together, so
// that one ring can cut a hole in another.
void MetafileCanvasTarget::fill(std::span<const std::vector<plat::MetaPoint>> rings, bool winding,
                                plat::ColorRef color) {
  const std::uint8_t c = colorIndex_(color);
  const Point o = canvas_.origin();
  struct Crossing {
    double x;
    int dir;
  };
  std::vector<Crossing> xs;
  for (std::int32_t row = 0; row < canvas_.height(); ++row) {
    const double y = double(o.y) + row + 0.5;
    xs.clear();
    for (const auto& ring : rings) {
      for (std::size_t i = 0; i < ring.size(); ++i) {
        const plat::MetaPoint& a = ring[i];
        // The remainder joins the last point to the first, so a ring need not repeat its starting
        // point.
        const plat::MetaPoint& b = ring[(i + 1) % ring.size()];
        // A level edge has no single crossing, and the division below would be by zero.
        if (a.y == b.y) continue;
        const bool down = a.y < b.y;
        const double y0 = down ? a.y : b.y, y1 = down ? b.y : a.y;
        // The upper end counts and the lower one does not, so a corner shared by two edges is met
        // once: at y 10.5, of the edges 0 to 10.5 and 10.5 to 20 only the second counts.
        if (y < y0 || y >= y1) continue;
        xs.push_back({a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y), down ? 1 : -1});
      }
    }
    if (xs.size() < 2) continue;
    std::sort(xs.begin(), xs.end(), [](const Crossing& p, const Crossing& q) { return p.x < q.x; });
    int inside = 0;
    for (std::size_t i = 0; i + 1 < xs.size(); ++i) {
      // Two nested rings in the same direction give the steps 1, 1, -1, -1. The winding sums 1, 2,
      // 1 paint straight across, while the alternating rule gives 1, 0, 1 and leaves the inner
      // ring open.
      inside = winding ? inside + xs[i].dir : (inside ^ 1);
      if (inside == 0) continue;
      // Pixels whose centres lie from this crossing up to the next.
      const double lo = std::ceil(xs[i].x - 0.5), hi = std::ceil(xs[i + 1].x - 0.5) - 1;
      // Crossings at 2.5 and 5.5 cover pixels 2 to 4; pixel 5 goes to the next span, so
      // neighbouring spans never overlap. The cut to the canvas is made in double, before the
      // conversion to 32 bits.
      const double left = std::max(lo, double(o.x)), right = std::min(hi, double(o.x) + canvas_.width() - 1);
      if (left > right) continue;
      canvas_.hspan(o.y + row, std::int32_t(left), std::int32_t(right), c);
    }
  }
}

// The segment cut to the canvas (and a pixel around it) before it is
// rounded to pixels, so that far points cannot overflow.
void MetafileCanvasTarget::segment(plat::MetaPoint a, plat::MetaPoint b, std::uint8_t c) {
  const Point o = canvas_.origin();
  const double xmin = o.x - 2.0, ymin = o.y - 2.0;
  const double xmax = double(o.x) + canvas_.width() + 1, ymax = double(o.y) + canvas_.height() + 1;
  // The part of the segment still kept, as fractions of the way from a to b.
  double t0 = 0, t1 = 1;
  const double dx = b.x - a.x, dy = b.y - a.y;
  // One entry for each side, in the order left, right, top, bottom: p is negative where the
  // segment heads inwards across that side, and q is the distance of a from the side, negative
  // when a lies outside.
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {a.x - xmin, xmax - a.x, a.y - ymin, ymax - a.y};
  for (int i = 0; i < 4; ++i) {
    // Parallel to this side, so it is either wholly outside or not cut by it. A single point takes
    // this path for all four sides and is kept whole.
    if (p[i] == 0) {
      if (q[i] < 0) return;
      continue;
    }
    // With xmin at -2, a segment from x -102 to 98 has p = -200 and q = -100, so t0 becomes 0.5
    // and drawing starts at x = -2.
    const double t = q[i] / p[i];
    if (p[i] < 0)
      t0 = std::max(t0, t);
    else
      t1 = std::min(t1, t);
  }
  // It leaves through one side before it has entered through another, so no part of it crosses the
  // area.
  if (t0 > t1) return;
  const Point from{std::int32_t(std::lround(a.x + t0 * dx)), std::int32_t(std::lround(a.y + t0 * dy))};
  const Point to{std::int32_t(std::lround(a.x + t1 * dx)), std::int32_t(std::lround(a.y + t1 * dy))};
  canvas_.line(from, to, c);
}

// The last argument has no name and no effect: lines are drawn alike whatever it holds.
void MetafileCanvasTarget::stroke(std::span<const plat::MetaPoint> points, bool closed, plat::ColorRef color,
                                  double) {
  if (points.empty()) return;
  const std::uint8_t c = colorIndex_(color);
  if (points.size() == 1) {
    // A segment of no length, so that a lone point still goes to the canvas.
    segment(points[0], points[0], c);
    return;
  }
  for (std::size_t i = 0; i + 1 < points.size(); ++i) segment(points[i], points[i + 1], c);
  if (closed) segment(points.back(), points.front(), c);
}

void MetafileCanvasTarget::picture(double x0, double y0, double x1, double y1, int w, int h,
                                   std::span<const std::uint32_t> pixels) {
  // Equal corners would divide by zero below. Corners in reverse order are accepted and mirror the
  // picture.
  if (w <= 0 || h <= 0 || pixels.size() < std::size_t(w) * std::size_t(h) || x0 == x1 || y0 == y1) return;
  const Point o = canvas_.origin();
  // The same rule for pixel centres as in fill, already cut to the canvas.
  const double left = std::max(std::ceil(std::min(x0, x1) - 0.5), double(o.x));
  const double right = std::min(std::ceil(std::max(x0, x1) - 0.5) - 1, double(o.x) + canvas_.width() - 1);
  const double top = std::max(std::ceil(std::min(y0, y1) - 0.5), double(o.y));
  const double bottom = std::min(std::ceil(std::max(y0, y1) - 0.5) - 1, double(o.y) + canvas_.height() - 1);
  for (double y = top; y <= bottom; ++y) {
    // Takes the source row under the pixel's centre. With h = 2 and y from 0 to 4, pixel row 1
    // gives 0.75 and so row 0, and pixel row 2 gives 1.25 and so row 1. With y0 = 4 and y1 = 0,
    // pixel row 0 gives 1.75, the last row. The clamp catches rounding at the edges.
    const int sy = std::clamp(int(std::floor((y + 0.5 - y0) / (y1 - y0) * h)), 0, h - 1);
    for (double x = left; x <= right; ++x) {
      const int sx = std::clamp(int(std::floor((x + 0.5 - x0) / (x1 - x0) * w)), 0, w - 1);
      const std::uint32_t rgb = pixels[std::size_t(sy) * std::size_t(w) + std::size_t(sx)];
      // Pixels are 0x00RRGGBB; colours are 0x00BBGGRR.
      const plat::ColorRef c = (rgb >> 16 & 0xFF) | (rgb & 0xFF00) | (rgb & 0xFF) << 16;
      canvas_.setPixel(std::int32_t(x), std::int32_t(y), colorIndex_(c));
    }
  }
}

// ---- natives ---------------------------------------------------------------------------

namespace {

std::uint8_t Metafile_new(ExecutionContext* context) {
  // The path is read from the code that is running, not from the value stack.
  const HeapString path = context->reader().readPath();
  RefPtr<Thing> m(new Metafile(path.c_str() ? path.c_str() : ""));
  return ValueStack_PushObject(m.get());
}

bool MetafileByteForm(Thing* value, std::vector<std::uint8_t>* out) {
  auto* m = dynamic_cast<Metafile*>(value);
  if (!m) return false;
  // The bytes come from the file at the path and not from the loaded handle, so writing fails when
  // the file cannot be read, even if the metafile has been drawn before.
  RefPtr<DataBlock> block(DataBlock_NewFromPath(m->path()));
  if (!block) return false;
  out->assign(block->bytes().begin(), block->bytes().end());
  return true;
}

}  // namespace

// Nothing registered for reading opens a metafile at once: the loader, the data reader and the
// native each make a value that holds a path.
void Metafile_registerNatives() {
  DataWriters_add(&MetafileByteForm);
  DataReaders_addPathClass("Metafile");
  DataReaders_add("Metafile", &Metafile_readData);
  Natives_add("Metafile_new", &Metafile_new);
  FileLoaders_add("WMF", &Metafile_fileLoader);
}
