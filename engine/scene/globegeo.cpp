/*
 * Turns places and view scales into surface pixels and back with integer fixed point, and draws
 * land outlines from region files. A view is set first: it fixes the disc's centre and radii, the
 * rotation, the file level and two depth limits that later steps only read. The renderer then
 * loads that level's records into a cache block, and drawing walks them one by one, rotating each
 * start point and following its chain of steps. Sums are done in 64 bits and either clamped or
 * range-checked before they are narrowed. Label parsing and the closest-place search stand apart
 * from this path.
 */
#include "engine/scene/globegeo.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "engine/runtime/angles.h"
#include "engine/scene/drawcanvas.h"
#include "platform/regular_file.h"

namespace {

std::int32_t Sat32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

bool Fits32(std::int64_t v) {
  return v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
}

// The cast wraps the sum of two angles back into one turn, so callers may pass values outside 16
// bits, such as a longitude plus 0x4000.
std::int32_t Sine(std::int32_t a) { return Angle_Sine(static_cast<Angle>(a)); }
std::int32_t Cosine(std::int32_t a) { return Angle_Sine(static_cast<Angle>(0x4000 - a)); }

std::int16_t I16(const std::uint8_t* p) { return static_cast<std::int16_t>(p[0] | (p[1] << 8)); }
std::uint32_t U32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}
GlobeVec Vec16(const std::uint8_t* p) { return {I16(p), I16(p + 2), I16(p + 4)}; }

// A signed 4-bit value.
std::int8_t Nibble4(unsigned v) { return static_cast<std::int8_t>(v >= 8 ? int(v) - 16 : int(v)); }
// A 4-bit value whose 15 means -1.
std::int8_t NibbleNone(unsigned v) { return static_cast<std::int8_t>(v == 15 ? -1 : int(v)); }

// A 64-bit vector for the chain walk: sums are formed here without overflow and tested with fits()
// before they are kept. The shift rounds towards minus infinity, also for negative parts.
struct Wide {
  std::int64_t x = 0, y = 0, z = 0;
  Wide operator+(const Wide& o) const { return {x + o.x, y + o.y, z + o.z}; }
  Wide operator-(const Wide& o) const { return {x - o.x, y - o.y, z - o.z}; }
  Wide operator>>(int s) const { return {x >> s, y >> s, z >> s}; }
  Wide operator-() const { return {-x, -y, -z}; }
  bool fits() const { return Fits32(x) && Fits32(y) && Fits32(z); }
};

}  // namespace

// The product of two 1.14 values has 28 fraction bits, hence the shift by 14. Longitude 0x4000 on
// the equator gives (0, -0x4000, 0); GlobeView::inverse negates its longitude to match this sign.
GlobeVec Globe_unitVector(GlobePlace p) {
  const std::int32_t cosLat = Cosine(p.lat);
  return {(cosLat * Cosine(p.lon)) >> 14, -((Sine(p.lon) * cosLat) >> 14), Sine(p.lat)};
}

std::int32_t Globe_kmFromMiles(std::int64_t miles) { return Sat32(miles * 1609 / 1000); }

std::uint64_t Globe_isqrt(std::uint64_t v) {
  // Zero must leave here: the iteration would reach x = 0 and divide by it. For v = 10 the start
  // is 4, then 3, and the next value is 3 again, so 3 is returned.
  if (v < 2) return v;
  // Newton's iteration from above, stopping when it no longer falls.
  std::uint64_t x = std::uint64_t{1} << ((std::bit_width(v) + 1) / 2);
  for (;;) {
    const std::uint64_t y = (x + v / x) / 2;
    if (y >= x) return x;
    x = y;
  }
}

std::int64_t Globe_distance(GlobePlace a, GlobePlace b) {
  const std::int64_t dlat = std::int64_t{a.lat} - b.lat;
  const std::int64_t dlon = std::int64_t{a.lon} - b.lon;
  const std::int64_t s = dlat * dlat + dlon * dlon;
  // 4096 is 22.5 degrees. Below that the plain differences are used, because a 1.14 cosine hardly
  // changes near 1.0 and could not tell close places apart. Both branches return squared 16-bit
  // angle units. Longitudes on either side of 180 degrees differ by a large number and so take the
  // great-circle branch, which sees them as close.
  if (s < std::int64_t{4096} * 4096) return s;
  const GlobeVec u = Globe_unitVector(a);
  const GlobeVec v = Globe_unitVector(b);
  std::int32_t dot = ((u.x * v.x) >> 14) + ((u.y * v.y) >> 14) + ((u.z * v.z) >> 14);
  dot = std::clamp(dot, -0x4000, 0x4000);  // rounding may step past one
  Angle angle = 0;
  Angle_ArcCos(dot, &angle);
  return std::int64_t{angle} * angle;
}

std::ptrdiff_t Globe_closestIndex(std::span<const GlobePlace> places, GlobePlace to) {
  std::ptrdiff_t best = -1;
  std::int64_t bestDistance = 0;
  for (std::size_t i = 0; i < places.size(); ++i) {
    if (!places[i].valid()) continue;
    const std::int64_t d = Globe_distance(places[i], to);
    // The strict comparison keeps the earlier place on a tie. Places such as kGlobeNoPlace have
    // been skipped already, so best stays -1 when nothing else is in the list.
    if (best < 0 || d < bestDistance) {
      best = static_cast<std::ptrdiff_t>(i);
      bestDistance = d;
    }
  }
  return best;
}

// ---- region files ----------------------------------------------------------------

GlobeResult RegionFile_records(std::span<const std::uint8_t> file, int level,
                               std::span<const std::uint8_t>* records) {
  // The header is 10 bytes: four of signature, two of level and four of size, little-endian. The
  // later subtraction of 10 relies on this check.
  if (file.size() < 10) return kGlobeBadFile;
  const std::uint8_t* p = file.data();
  if (p[0] != 'r' || p[1] != 'g' || p[2] != '0' || p[3] != '0') return kGlobeBadFile;
  const std::int16_t fileLevel = I16(p + 4);
  if (fileLevel <= 12 || fileLevel >= 30 || fileLevel != level) return kGlobeBadFile;
  const std::uint32_t size = U32(p + 6);
  // The size counts itself: fewer than 4 would leave a negative record size.
  if (size < 4 || size >= 0x400000) return kGlobeBadFile;
  const std::size_t bytes = size - 4;
  // A plausible size that exceeds the buffer is reported apart from a broken header. Bytes after
  // the records are tolerated, a shortfall is not.
  if (bytes > kRegionBufferCapacity) return kGlobeTooLarge;
  if (file.size() - 10 < bytes) return kGlobeBadFile;
  *records = file.subspan(10, bytes);
  return kGlobeReady;
}

// A record starts with a 6-byte vector, a colour class and a step count. With no steps it ends
// there, at 8 bytes; otherwise a step vector follows and the step bytes begin at offset 15. The
// offset moves only on success, and a record that runs past the end stops the reading.
bool RegionRecords_next(std::span<const std::uint8_t> records, std::size_t* offset, RegionRecord* out) {
  if (*offset > records.size()) return false;
  const std::size_t left = records.size() - *offset;
  // records are read while a whole 12 bytes remain: fewer are padding
  if (left < 12) return false;
  const std::uint8_t* p = records.data() + *offset;
  RegionRecord r;
  r.start = Vec16(p);
  r.colourClass = p[6];
  r.steps = p[7];
  if (r.steps == 0) {
    *out = r;
    *offset += 8;
    return true;
  }
  // Three steps share a byte, rounded up: 4 steps take 2 bytes, so that record is 17 bytes long.
  const std::size_t stepBytes = (std::size_t{r.steps} + 2) / 3;
  if (left < 15 + stepBytes) return false;
  r.stepVector = Vec16(p + 8);
  r.stepBytes = records.subspan(*offset + 15, stepBytes);
  *out = r;
  *offset += 15 + stepBytes;
  return true;
}

int RegionRecord_step(const RegionRecord& r, int i) {
  if (i < 0 || i >= r.steps || static_cast<std::size_t>(i / 3) >= r.stepBytes.size()) return -1;
  const int b = r.stepBytes[static_cast<std::size_t>(i / 3)];
  // Three base-6 digits reach at most 215, lowest digit first. Byte 100 holds the steps 4, 4 and
  // 2, since 4 + 4 x 6 + 2 x 36 = 100.
  if (b > 215) return -1;
  switch (i % 3) {
    case 0:
      return b % 6;
    case 1:
      return (b / 6) % 6;
    default:
      return b / 36;
  }
}

// ---- labels ------------------------------------------------------------------------

std::vector<GlobeLabel> GlobeLabels_parse(std::span<const std::uint8_t> block) {
  block = block.first(std::min(block.size(), kGlobeLabelFileLimit));
  std::vector<GlobeLabel> labels;
  std::size_t at = 0;
  while (at < block.size()) {
    const auto rest = block.subspan(at);
    const auto end = std::find(rest.begin(), rest.end(), std::uint8_t{0});
    if (end == rest.end()) break;  // a name without its terminator
    const std::size_t nameLength = static_cast<std::size_t>(end - rest.begin());
    // Each name is followed by its zero byte and 7 bytes of data. The subtraction cannot wrap
    // because the terminator was found inside rest. Labels read before a break are kept.
    if (rest.size() - nameLength - 1 < 7) break;  // a record cut short
    const std::uint8_t* p = rest.data() + nameLength + 1;
    GlobeLabel l;
    l.name.assign(reinterpret_cast<const char*>(rest.data()), nameLength);
    l.lonMinutes = I16(p);
    l.latMinutes = I16(p + 2);
    // The two nibble readers differ from 8 upwards: NibbleNone gives 9 for 9, while Nibble4 gives
    // -7. Both give -1 for 15.
    l.upperLevel = NibbleNone(p[4] & 15u);
    l.fontLimit2 = Nibble4(p[4] >> 4);
    l.fontLimit1 = NibbleNone(p[5] & 15u);
    l.lowerLevel = Nibble4(p[5] >> 4);
    l.colour = p[6] & 15u;
    l.dot = (p[6] & 0x10u) != 0;
    labels.push_back(std::move(l));
    at += nameLength + 1 + 7;
  }
  return labels;
}

// ---- the view ------------------------------------------------------------------------

bool GlobeView::set(Point surface, Point display, GlobePlace centre, std::int32_t km) {
  // Marked empty until the last line, so a failed call leaves project() and inverse() answering
  // nothing and Globe_draw() doing nothing.
  empty_ = true;
  surface_ = surface;
  if (surface.x <= 0 || surface.y <= 0 || display.x <= 0 || display.y <= 0) return false;
  const std::int64_t w = surface.x;
  const std::int64_t h = surface.y;
  // A width factor with 8 fraction bits that allows for the shape of the display's pixels. A 640 x
  // 480 surface on a 640 x 480 display gives 199, which takes the half width 319 down to 247,
  // close to the half height 239.
  const std::int64_t aspect = (std::int64_t{display.x} * 3 * h / (std::int64_t{display.y} * 4)) * 266 / w;
  // The lower limit keeps zoom above zero, as both radii are divided by it. A scale of 12756 km
  // makes zoom 1.0, so that ry_ is half the height. At 16090 km zoom is 20666, and a height of 480
  // gives ry_ = 189.
  const std::int64_t scale = std::max<std::int64_t>(30, km);
  const std::int64_t zoom = scale * 16384 / 12756;
  cx_ = static_cast<std::int32_t>((w - 1) / 2);
  cy_ = static_cast<std::int32_t>((h - 1) / 2);
  rx_ = Sat32((((w - 1) / 2 * aspect) >> 8) * 16384 / zoom);
  ry_ = Sat32((h - 1) / 2 * 16384 / zoom);

  // The table runs from coarse to fine, and the first threshold not above the metres per pixel
  // wins. 16090 km over 480 pixels is 33520 metres, so 24914 and level 17 are chosen. Below the
  // last threshold the finest entry stays.
  const std::int64_t metres = scale * 1000 / h;
  const GlobeLevel* pick = &kGlobeLevels[3];
  for (const GlobeLevel& e : kGlobeLevels) {
    if (e.threshold <= metres) {
      pick = &e;
      break;
    }
  }
  threshold_ = pick->threshold;
  level_ = pick->level;

  // The rotation brings the centre place to (0, 0, 0x4000), facing the viewer, with north up and
  // east to the right. For latitude 0 and longitude 0 the rows become (0, -1, 0), (0, 0, 1) and
  // (1, 0, 0) in units of 0x4000.
  const std::int32_t a = centre.lon + 0x4000;
  const std::int32_t b = -0x4000 - centre.lat;
  const std::int32_t sA = Sine(a), cA = Cosine(a), sB = Sine(b), cB = Cosine(b);
  const std::int32_t rows[3][3] = {
      {cA, -sA, 0}, {(cB * sA) >> 14, (cA * cB) >> 14, -sB}, {-((sB * sA) >> 14), -((cA * sB) >> 14), -cB}};
  std::copy(&rows[0][0], &rows[0][0] + 9, &rows_[0][0]);

  // The depth of the sphere under the corners; 0 when they lie off the
  // disc (always so for a radius of 0).
  std::int64_t k = std::int64_t{1} << 25;
  if (rx_ > 0 && ry_ > 0) {
    // Corner offsets in radii with 12 fraction bits, capped at 2.0 so the squares stay small.
    // Nothing on the surface lies deeper than its corners, so one comparison of z can reject
    // hidden points. Corners half a radius out each way give r = 2896 and a depth of 11584.
    const std::int64_t qx = std::min<std::int64_t>((std::int64_t{cx_} << 12) / rx_, 1 << 13);
    const std::int64_t qy = std::min<std::int64_t>((std::int64_t{cy_} << 12) / ry_, 1 << 13);
    k = qx * qx + qy * qy;
  }
  const std::int64_t under = (std::int64_t{1} << 24) - k;
  const std::int64_t r =
      under > 0 ? static_cast<std::int64_t>(Globe_isqrt(static_cast<std::uint64_t>(under))) : 0;
  const std::int64_t depth = 4 * r;
  // The 32 units of slack let points just beyond the edge pass. The chain limit lies lower still,
  // because a chain may start out of view and step into it; 255 is the largest step count.
  // Threshold 24914 gives a margin of 32 x 255 / 3 = 2720.
  tv_ = static_cast<std::int32_t>(depth - 32);
  tc_ =
      static_cast<std::int32_t>(depth - ((std::int64_t{threshold_} * 16384 / 12756 + 1000) / 1000) * 255 / 3);
  empty_ = false;
  return true;
}

GlobeVec GlobeView::rotate(GlobeVec v) const {
  std::int32_t out[3];
  for (int i = 0; i < 3; ++i) {
    const std::int64_t s =
        std::int64_t{rows_[i][0]} * v.x + std::int64_t{rows_[i][1]} * v.y + std::int64_t{rows_[i][2]} * v.z;
    out[i] = Sat32(s >> 14);
  }
  return {out[0], out[1], out[2]};
}

// Multiplies by the transposed rows, which undoes a rotation. Adding 8192, half a unit, rounds to
// nearest so that a place found from a pixel does not drift.
GlobeVec GlobeView::rotateBack(GlobeVec v) const {
  std::int32_t out[3];
  for (int j = 0; j < 3; ++j) {
    const std::int64_t s =
        std::int64_t{rows_[0][j]} * v.x + std::int64_t{rows_[1][j]} * v.y + std::int64_t{rows_[2][j]} * v.z;
    out[j] = Sat32((s + 8192) >> 14);
  }
  return {out[0], out[1], out[2]};
}

Point GlobeView::pixelOf(GlobeVec v) const {
  return {Sat32(cx_ + ((std::int64_t{v.x} * rx_) >> 14)), Sat32(cy_ - ((std::int64_t{v.y} * ry_) >> 14))};
}

std::optional<Point> GlobeView::project(GlobePlace p) const {
  if (empty_) return std::nullopt;
  const GlobeVec v = rotate(Globe_unitVector(p));
  // The depth test must come first: a place on the far side has the same x and y as one on the
  // near side and would land on a pixel of the disc.
  if (v.z < tv_) return std::nullopt;
  const Point px = pixelOf(v);
  if (px.x < 0 || px.y < 0 || px.x >= surface_.x || px.y >= surface_.y) return std::nullopt;
  return px;
}

std::optional<GlobePlace> GlobeView::inverse(Point px) const {
  if (empty_ || rx_ <= 0 || ry_ <= 0) return std::nullopt;
  // Kept wide: a pixel far off the disc must not wrap back onto it.
  const std::int64_t dx = (std::int64_t{px.x} - cx_) * 16384 / rx_;
  const std::int64_t dy = -((std::int64_t{px.y} - cy_) * 16384 / ry_);
  if (dx < -16384 || dx > 16384 || dy < -16384 || dy > 16384) return std::nullopt;
  // On the unit sphere z squared is 1 - x squared - y squared, here with 28 fraction bits, so its
  // root is a 1.14 value again. A negative value is a pixel outside the disc, and the positive
  // root picks the side facing the viewer.
  const std::int64_t q = (std::int64_t{1} << 28) - dx * dx - dy * dy;
  if (q < 0) return std::nullopt;
  const GlobeVec g = rotateBack({static_cast<std::int32_t>(dx), static_cast<std::int32_t>(dy),
                                 static_cast<std::int32_t>(Globe_isqrt(static_cast<std::uint64_t>(q)))});
  Angle fromPole = 0;
  if (Angle_ArcCos(g.z, &fromPole) != 0) return std::nullopt;
  GlobePlace out;
  out.lat = static_cast<std::int16_t>(static_cast<Angle>(0x4000 - fromPole));
  out.lon = static_cast<std::int16_t>(static_cast<Angle>(-Angle_OfVector(g.x, g.y)));
  return out;
}

// ---- the region walk ---------------------------------------------------------------------

bool Globe_walkChain(const GlobeView& view, const RegionRecord& r, int level, std::vector<GlobeVec>* out) {
  out->clear();
  // The level bounds also keep the shift counts below positive. A record without steps counts as
  // walked, with no points.
  if (r.steps == 0 || level <= 12 || level >= 30) return r.steps == 0;
  const GlobeVec p = view.rotate(r.start);
  const GlobeVec u = view.rotate(r.stepVector);
  constexpr double kTurn = -0.8660253882408142 / 16384.0;
  // The cross product of the start and the step vector is square to both. Scaled by the sine of 60
  // degrees, it gives V, and U, U/2 + V and their mirror images are then the six directions of the
  // lattice.
  const Wide v{static_cast<std::int64_t>((std::int64_t{p.y} * u.z - std::int64_t{p.z} * u.y) * kTurn),
               static_cast<std::int64_t>((std::int64_t{p.z} * u.x - std::int64_t{p.x} * u.z) * kTurn),
               static_cast<std::int64_t>((std::int64_t{p.x} * u.y - std::int64_t{p.y} * u.x) * kTurn)};
  // From level 17 on, the step vectors carry 8 more fraction bits than at the coarser levels.
  // Either way U ends up with the 24 fraction bits of P.
  const std::int64_t widen = level <= 16 ? 1 << 10 : 1 << 2;
  Wide U{u.x * widen, u.y * widen, u.z * widen};
  Wide V{v.x * widen, v.y * widen, v.z * widen};
  Wide P{std::int64_t{p.x} * 1024, std::int64_t{p.y} * 1024, std::int64_t{p.z} * 1024};
  // The step vectors are accumulated with 12 further bits, so that the tiny correction of each
  // step is not lost over a long chain.
  Wide AU{U.x * 4096, U.y * 4096, U.z * 4096};
  Wide AV{V.x * 4096, V.y * 4096, V.z * 4096};
  Wide Q = P + (P >> level);
  if (!AU.fits() || !AV.fits() || !Q.fits()) return false;
  const int correction = level - 12;
  for (int i = 0; i < r.steps; ++i) {
    const int d = RegionRecord_step(r, i);
    if (d < 0) return false;
    Wide N;
    switch (d) {
      case 0:
        N = P + U;
        break;
      case 1:
        N = P + (U >> 1) + V;
        break;
      case 2:
        N = P - (U >> 1) + V;
        break;
      case 3:
        N = P - U;
        break;
      case 4:
        N = P - (U >> 1) - V;
        break;
      default:
        N = P + (U >> 1) - V;
        break;
    }
    // The step vectors must tilt as the point moves, or the chain would leave the sphere along a
    // straight line. C is a pull towards the sphere's centre, taken from the points before and
    // after the step. A slanted step gives half of it to U and three quarters to V, as V is 0.866
    // times as long as U.
    const Wide C = (-(N + Q)) >> correction;
    const Wide half = C >> 1;
    const Wide side = C - (C >> 2);
    switch (d) {
      case 0:
        AU = AU + C;
        break;
      case 3:
        AU = AU - C;
        break;
      case 1:
        AU = AU + half;
        AV = AV + side;
        break;
      case 2:
        AU = AU - half;
        AV = AV + side;
        break;
      case 4:
        AU = AU - half;
        AV = AV - side;
        break;
      default:
        AU = AU + half;
        AV = AV - side;
        break;
    }
    // On overflow the points already stored stay in out, and the caller draws them.
    if (!N.fits() || !AU.fits() || !AV.fits()) return false;
    U = AU >> 12;
    V = AV >> 12;
    // A step along the tangent ends slightly above the surface, so the point is shrunk by 1 /
    // 2^level, which is 1 / 131072 at level 17. Q keeps the unshrunk point for the next
    // correction.
    P = N - (N >> level);
    Q = N;
    const Wide at = P >> 10;
    out->push_back(
        {static_cast<std::int32_t>(at.x), static_cast<std::int32_t>(at.y), static_cast<std::int32_t>(at.z)});
  }
  return true;
}

// ---- the renderer ----------------------------------------------------------------------

GlobeResult GlobeRenderer::load(int level) {
  // Cleared first, so that any failure leaves no level loaded and draw() shows only the sea and
  // the outlines.
  used_ = 0;
  loaded_ = -1;
  for (int l = level; l >= kRegionLowestLevel; --l) {
    const std::filesystem::path path = directory_ / ("world" + std::to_string(l) + ".ig6");
    // Enough for the header, the largest record block and one byte more; a
    // regular file only, so that a pipe in its place never holds the engine.
    const auto text = plat::ReadRegularFile(path, 10 + kRegionBufferCapacity + 1);
    // Only a file that cannot be read leads to the next lower level; one with bad contents ends
    // the search with its result.
    if (!text) continue;
    const std::vector<std::uint8_t> file(text->begin(), text->end());
    std::span<const std::uint8_t> records;
    const GlobeResult result = RegionFile_records(file, l, &records);
    if (result != kGlobeReady) return result;
    if (buffer_.dataSize() < kRegionBufferCapacity) buffer_.resize(kRegionBufferCapacity);
    auto* block = buffer_.lockAs<std::uint8_t>();
    if (!block) return kGlobeTooLarge;
    std::copy(records.begin(), records.end(), block);
    buffer_.setRemovable(true);
    used_ = records.size();
    loaded_ = l;
    return kGlobeReady;
  }
  return kGlobeCannotOpen;
}

GlobeResult GlobeRenderer::setView(Point surface, Point display, GlobePlace centre, std::int32_t km) {
  if (!view_.set(surface, display, centre, km)) return kGlobeNoSurface;
  // The level alone is not enough, since the cache may have taken the block back; the lock shows
  // whether it is still there.
  if (view_.level() == loaded_ && buffer_.lock()) return kGlobeReady;
  return load(view_.level());
}

void GlobeRenderer::draw(DrawCanvas& canvas) {
  // Nothing is allocated in the cache while the block is walked.
  const auto* block = loaded_ >= 0 ? buffer_.lockAs<const std::uint8_t>() : nullptr;
  if (!block) {
    Globe_draw(canvas, view_, {}, -1);
    return;
  }
  // The buffer is kept at full capacity, so used_ marks where this level's records end.
  Globe_draw(canvas, view_, std::span<const std::uint8_t>(block, used_), loaded_);
}

void Globe_draw(DrawCanvas& canvas, const GlobeView& view, std::span<const std::uint8_t> records, int level) {
  if (view.empty()) return;
  const Point size = view.surface();
  canvas.setPenColor(DrawCanvas::kNone);
  canvas.rect(Rect{0, 0, size.x - 1, size.y - 1}, kGlobeColours[0], DrawCanvas::kNone);
  const std::int32_t tv = view.pointDepth();
  std::vector<GlobeVec> points;
  std::size_t at = 0;
  RegionRecord r;
  while (level > 12 && level < 30 && RegionRecords_next(records, &at, &r)) {
    // The offset has already moved past the record, so skipping it cannot stall the loop.
    if (r.colourClass >= std::size(kGlobeColours)) continue;  // no colour: not drawn
    const std::uint8_t colour = kGlobeColours[r.colourClass];
    canvas.setPenColor(colour);
    const GlobeVec s = view.rotate(r.start);
    bool drawn = s.z > tv;
    if (drawn) {
      const Point px = view.pixelOf(s);
      if (r.steps == 0) {
        canvas.setPixel(px.x, px.y, colour);
      } else {
        canvas.moveTo(px);
      }
    }
    // Comes after the start was handled, so single points are complete here. A start with z
    // between the two limits is hidden, but its chain is still walked.
    if (r.steps == 0 || s.z < view.chainDepth()) continue;
    Globe_walkChain(view, r, level, &points);  // a chain cut short draws up to its cut
    for (const GlobeVec& p : points) {
      // A hidden point lifts the pen, and the next visible one only moves it. No line is therefore
      // drawn across the hidden stretch.
      if (p.z <= tv) {
        drawn = false;
        continue;
      }
      const Point px = view.pixelOf(p);
      if (drawn) {
        canvas.lineTo(px);
      } else {
        canvas.moveTo(px);
      }
      drawn = true;
    }
  }
  // Widened because the radii may sit at the 32-bit limit. The ring one pixel outside the disc is
  // painted in the sea colour before the edge itself is drawn, and both come last so that they
  // cover the land lines.
  const std::int64_t cx = view.cx(), cy = view.cy(), rx = view.rx(), ry = view.ry();
  canvas.setPenColor(kGlobeColours[0]);
  canvas.ellipse(Rect{Sat32(cx - rx - 1), Sat32(cy - ry - 1), Sat32(cx + rx + 1), Sat32(cy + ry + 1)},
                 DrawCanvas::kNone, DrawCanvas::kNone);
  canvas.setPenColor(kGlobeColours[1]);
  canvas.ellipse(Rect{Sat32(cx - rx), Sat32(cy - ry), Sat32(cx + rx), Sat32(cy + ry)}, DrawCanvas::kNone,
                 DrawCanvas::kNone);
}
