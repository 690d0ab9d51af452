/*
 * Projects walls, floors, ceilings and the 2D objects on them from the viewer's position to the
 * screen, and paints those objects' pictures in perspective. An upright plane becomes two camera
 * corners, is tested against the window, cut at the 45-degree edges and turned into screen edges;
 * a lying one becomes four corners, cut at a near depth into a polygon of five points. The frob
 * makers keep the results as bounds, and the projected frobs later paint from the same stored
 * geometry and map object points back to picture pixels. Camera positions are whole units, slopes
 * 16.16, screen places 24.8 and sines and cosines scaled by 16384, so a change of scale in one
 * step must be matched in its inverse. Projection_install hands the frob maker for 2D objects to
 * XyObject.
 */
#include "engine/scene/projection.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

#include "engine/display/bitmap.h"
#include "engine/display/pict.h"
#include "engine/display/picture.h"
#include "engine/display/warp.h"
#include "engine/foundation/logs.h"
#include "engine/foundation/mempool.h"
#include "engine/runtime/angles.h"
#include "engine/scene/world.h"

namespace {

using Wide = __int128;

// Limit for held screen and camera values, and also the starting value of the searches for a
// smallest or largest coordinate.
constexpr std::int64_t kBig = std::int64_t{1} << 40;

// Division rounding towards minus infinity (the arithmetic shift of a
// power of two), written without shifting a negative value.
Wide FloorDiv(Wide a, Wide b) {
  // C++ division cuts towards zero, so -1 / 256 gives 0; the correction makes it -1. Without it
  // the pixels on both sides of zero would round in opposite directions.
  Wide q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}
std::int64_t Shr(Wide v, int bits) { return static_cast<std::int64_t>(FloorDiv(v, Wide{1} << bits)); }
// (v + 8192) >> 14.
std::int64_t Round14(Wide v) { return Shr(v + 8192, 14); }
// Screen values kept where later products stay within 128 bits.
std::int64_t Held(Wide v) { return static_cast<std::int64_t>(std::clamp<Wide>(v, -kBig, kBig)); }

// a / b as a 16.16 slope, held at about +-128.
std::int64_t Slope(std::int64_t a, std::int64_t b) {
  // Both limits are tested by multiplying, before the division. With b zero one of the two tests
  // holds for whatever a is, so the division never sees a zero depth.
  if (Wide{a} >= Wide{b} * 256) return 0x7FFF00;
  if (-Wide{a} >= Wide{b} * 256) return -0x7FFF00;
  return static_cast<std::int64_t>(Wide{a} * 65536 / b);
}

// The one counter behind ReportDropped and Projection_droppedCount; it lives as long as the
// program and is not reset here.
int& Dropped() {
  static int count = 0;
  return count;
}

// Counts each dropped plane but logs just the first, since a view that triggers this may do so on
// each redraw.
void ReportDropped() {
  if (Dropped()++ > 0) return;
  ZulLog log;
  log.stream() << "Horizontal plane projection out of order; the plane is not drawn\n";
}

// The view's window on the screen: 24.8 pixels per unit slope across and
// up, and where slope 0 lies.
struct ScreenScale {
  std::int64_t kx = 0;
  std::int64_t ky = 0;
  std::int64_t baseX = 0;  // sx = baseX + kx * X * 256 / Z
  std::int64_t baseY = 0;  // sy = baseY - ky * h * 256 / Z
};

bool ScaleOf(const MonitorView& view, ScreenScale* out) {
  const std::int64_t lo = view.plane.left, hi = view.plane.right;
  const std::int64_t low = view.plane.top, up = view.plane.bottom;
  if (hi == lo || up == low) return false;
  const std::int64_t w = std::max<std::int64_t>(std::int64_t{view.screen.right} - view.screen.left + 1, 0);
  const std::int64_t h = std::max<std::int64_t>(std::int64_t{view.screen.bottom} - view.screen.top + 1, 0);
  out->kx = w * 65536 / (hi - lo);
  out->ky = h * 65536 / (up - low);
  out->baseX = std::int64_t{view.screen.left} * 256 - Shr(Wide{out->kx} * lo, 8) - 128;
  out->baseY = std::int64_t{view.screen.bottom} * 256 + 128 + Shr(Wide{out->ky} * low, 8);
  return true;
}

}  // namespace

// ---- upright planes ----------------------------------------------------------------

bool Projection_uprightCorners(const ViewPosition& view, std::int64_t length, std::int64_t height,
                               UprightCorners* out) {
  // The viewer must stand in front of the plane, at negative y; on or behind it there are no
  // corners and out stays untouched.
  if (view.y >= 0) return false;
  const std::int64_t x = view.x, y = view.y, z = view.z;
  // Looking straight at the plane needs no turning: this is the formula below with a sine of one
  // and a cosine of zero, without its rounding.
  if (view.direction == Angle_QuarterTurn) {
    out->a = {-x, -z, -y};
    out->b = {length - x, height - z, -y};
    return true;
  }
  const std::int64_t s = Angle_Sine(view.direction);
  const std::int64_t c = Angle_Cosine(view.direction);
  // Turns the ends of the plane about the viewer. Corner a is the start of the length at the
  // bottom, b its end at the top; heights are only shifted, because the direction turns around the
  // vertical axis.
  out->a = {Round14(Wide{-x} * s + Wide{y} * c), -z, Round14(Wide{-x} * c - Wide{y} * s)};
  out->b = {Round14(Wide{length - x} * s + Wide{y} * c), height - z,
            Round14(Wide{length - x} * c - Wide{y} * s)};
  return true;
}

// Compares the plane's range of slopes with the window's left and right limits; heights play no
// part here, so a plane above or below the window passes and is dropped later by its empty bounds.
bool Projection_uprightVisible(const UprightCorners& k, const Rect& plane) {
  const std::int64_t lo = plane.left, hi = plane.right;
  const CameraPoint& a = k.a;
  const CameraPoint& b = k.b;
  std::int64_t f = lo;
  // An end strictly inside the 45-degree edges has a positive depth, so its slope can be divided
  // out. An end outside them counts as reaching the window's limit.
  if (std::llabs(a.x) < a.z) {
    f = std::max(lo, a.x * 65536 / a.z);
  } else if (std::llabs(b.x) >= b.z) {
    // both ends outside the window: visible only across the whole of it
    return a.x < 0 && b.x > 0;
  }
  const std::int64_t g = std::llabs(b.x) < b.z ? std::min(hi, b.x * 65536 / b.z) : hi;
  // The strict comparison rejects a plane seen edge-on, whose two ends share one slope.
  return f < g;
}

// Cuts the ends, projects them and rounds the result to pixel rectangles. Each early return leaves
// out as constructed, so shows is set once both window and plane have a usable width.
UprightScreen Projection_uprightScreen(UprightCorners k, const MonitorView& view) {
  UprightScreen out;
  if (view.clip.isEmpty()) return out;
  CameraPoint a = k.a;
  CameraPoint b = k.b;
  const CameraPoint a0 = k.a;
  // cut at the 45-degree edges
  if (a.x < -a.z) {
    const Wide den = Wide{a.z} + a.x - (Wide{b.z} + b.x);
    if (den == 0) return out;
    const Wide t = (Wide{a.x} + a.z) * (Wide{1} << 30) / den;
    a.x = Held(a.x + Shr(Wide{b.x - a.x} * t, 30));
    a.z = Held(a.z + Shr(Wide{b.z - a.z} * t, 30));
  }
  // The mirrored cut at x = z. It measures from a0, the uncut left end, so the rounding of the
  // first cut does not carry over into this one.
  if (b.z < b.x) {
    const Wide den = Wide{b.x} - b.z + (Wide{a0.z} - a0.x);
    if (den == 0) return out;
    const Wide t = (Wide{b.x} - b.z) * (Wide{1} << 30) / den;
    b.x = Held(b.x + Shr(Wide{a0.x - b.x} * t, 30));
    b.z = Held(b.z + Shr(Wide{a0.z - b.z} * t, 30));
  }
  const std::int64_t left = Slope(a.x, a.z);
  const std::int64_t right = Slope(b.x, b.z);
  if (left >= right) return out;
  const std::int64_t lo = view.plane.left, hi = view.plane.right;
  const std::int64_t low = view.plane.top, up = view.plane.bottom;
  if (hi == lo || up == low) return out;
  const std::int64_t w = std::max<std::int64_t>(std::int64_t{view.screen.right} - view.screen.left + 1, 0);
  const std::int64_t hs = std::max<std::int64_t>(std::int64_t{view.screen.bottom} - view.screen.top + 1, 0);
  const auto sx = [&](std::int64_t v) {
    return (v - lo) * (w * 256) / (hi - lo) + std::int64_t{view.screen.left} * 256 - 128;
  };
  // Screen rows grow downwards while slopes grow upwards, so the distance is taken from the
  // window's upper limit.
  const auto sy = [&](std::int64_t v) {
    return (up - v) * (hs * 256) / (up - low) + std::int64_t{view.screen.top} * 256 - 128;
  };
  out.shows = true;
  out.leftX = sx(left);
  out.rightX = sx(right);
  // a.y is the bottom height and b.y the top one. Each is projected at both depths, which makes
  // the edge at the nearer end the taller one.
  out.bottomLeftY = sy(Slope(a.y, a.z));
  out.bottomRightY = sy(Slope(a.y, b.z));
  out.topRightY = sy(Slope(b.y, b.z));
  out.topLeftY = sy(Slope(b.y, a.z));
  const ShortRect& clip = view.clip;
  // The left edge rounds down plus one, the right edge just down. Edges at 10.0 and 20.0 pixels
  // give columns 11 to 20, and a neighbour starting at 20.0 begins at column 21, so planes sharing
  // an edge neither overlap nor leave a gap.
  const std::int64_t l = std::max<std::int64_t>(Shr(out.leftX, 8) + 1, clip.left);
  const std::int64_t r = std::min<std::int64_t>(Shr(out.rightX, 8), clip.right);
  // Top and bottom edges may slant. The outer ends give bounds, which holds the whole shape; the
  // inner ends give opaque, the rectangle that the shape fills in all its columns.
  const std::int64_t highTop = std::min(out.topLeftY, out.topRightY);
  const std::int64_t lowTop = std::max(out.topLeftY, out.topRightY);
  const std::int64_t lowBottom = std::max(out.bottomLeftY, out.bottomRightY);
  const std::int64_t highBottom = std::min(out.bottomLeftY, out.bottomRightY);
  out.bounds = ShortRect::fromEdges(l, std::max<std::int64_t>(Shr(highTop, 8) + 1, clip.top), r,
                                    std::min<std::int64_t>(Shr(lowBottom, 8), clip.bottom));
  out.opaque = ShortRect::fromEdges(l, std::max<std::int64_t>(Shr(lowTop, 8) + 1, clip.top), r,
                                    std::min<std::int64_t>(Shr(highBottom, 8), clip.bottom));
  if (out.bounds.isEmpty()) out.bounds = kShortRectEmpty;
  if (out.opaque.isEmpty()) out.opaque = kShortRectEmpty;
  return out;
}

// ---- lying planes -------------------------------------------------------------------

bool Projection_flat(const MonitorView& view, std::int64_t ex, std::int64_t ez, bool swapSides,
                     const std::int64_t (*texture)[2], FlatPolygon* out) {
  const ViewPosition& v = view.viewpoint;
  // Becomes the plane's height relative to the eye: negative for a floor, positive for a ceiling.
  // A negative tilt marks a ceiling and turns the sign. At zero the plane is seen edge-on and has
  // no area.
  std::int64_t h = v.y;
  if (static_cast<std::int8_t>(v.tilt) < 0) h = -h;
  if (h == 0) return false;
  const std::int64_t s = Angle_Sine(v.direction);
  const std::int64_t c = Angle_Cosine(v.direction);
  // The corners run round the rectangle, so neighbours in the array share a side; the steps below
  // depend on that. The fifth slot is for the corner that the near limit may add.
  const std::int64_t px[4] = {0, ex, ex, 0};
  const std::int64_t pz[4] = {0, 0, ez, ez};
  std::int64_t x[5], z[5], u[5], w[5];
  for (int k = 0; k < 4; ++k) {
    const Wide dx = Wide{px[k]} - v.x;
    const Wide dz = Wide{pz[k]} - v.z;
    // The same turn as in Projection_uprightCorners, giving sideways place and depth; all four
    // corners share the height h.
    x[k] = Round14(dx * s - dz * c);
    z[k] = Round14(dx * c + dz * s);
    u[k] = texture ? texture[k][0] : 0;
    w[k] = texture ? texture[k][1] : 0;
  }
  const auto swapCorners = [&](int i, int j) {
    std::swap(x[i], x[j]);
    std::swap(z[i], z[j]);
    std::swap(u[i], u[j]);
    std::swap(w[i], w[j]);
  };
  // Exchanging the two side corners reverses the direction round the rectangle while corners 0 and
  // 2 stay put. The texture places move with their corners.
  if (swapSides) swapCorners(1, 3);
  // the deepest corner first
  int turn = 0;
  if (z[3] >= std::max({z[0], z[1], z[2]}))
    turn = z[3] == z[0] ? 0 : 3;
  else if (z[2] >= std::max(z[0], z[1]))
    turn = 2;
  else if (z[1] >= z[0])
    turn = 1;
  // One pass moves corner 0 to the end and the others down by one, so 0 1 2 3 becomes 1 2 3 0.
  // Turning instead of swapping keeps the neighbours, and leaves the nearest corner in slot 2,
  // opposite the deepest.
  for (int k = 0; k < turn; ++k) {
    swapCorners(0, 1);
    swapCorners(1, 2);
    swapCorners(2, 3);
  }
  // the near limit: nearer than this the plane leaves the view's window
  const std::int64_t low = view.plane.top, up = view.plane.bottom;
  // Depth at which the plane crosses the window's upper or lower limit: a ceiling at h = 100 with
  // a limit of slope 0.5 (32768) gives 200. The guards also rule out a limit that is zero or on
  // the wrong side; zmin then stays huge, and corners up to that depth count as too near.
  std::int64_t zmin = std::numeric_limits<std::int32_t>::max();
  if (h >= 0 && Shr(h, 14) < up)
    zmin = h * 65536 / up;
  else if (h < 0 && low < Shr(h, 14))
    zmin = h * 65536 / low;
  // Corner 0 is the deepest, so if it is not beyond the limit nothing of the plane is.
  if (zmin >= z[0]) return false;
  // Slides a corner along its side to depth zmin, taking the texture place along in proportion.
  // The depth is set, not computed, so that cut corners agree exactly.
  const auto moveToward = [&](int from, int to) {
    const Wide den = Wide{z[to]} - z[from];
    if (den <= 0) return;
    const Wide part = Wide{zmin} - z[from];
    x[from] = Held(x[from] + (Wide{x[to]} - x[from]) * part / den);
    u[from] = Held(u[from] + (Wide{u[to]} - u[from]) * part / den);
    w[from] = Held(w[from] + (Wide{w[to]} - w[from]) * part / den);
    z[from] = zmin;
  };
  // The side corners are cut first, because corner 2 is then cut towards them and they must
  // already be at or beyond the limit.
  if (z[1] < zmin) moveToward(1, 0);
  if (z[3] < zmin) moveToward(3, 0);
  // The nearest corner is doubled before it is cut, since cutting it off leaves two points, one on
  // each of its sides. If a side corner was itself cut to zmin, its half lands on that corner.
  x[4] = x[2];
  z[4] = z[2];
  u[4] = u[2];
  w[4] = w[2];
  if (z[2] < zmin) {
    moveToward(2, 1);
    moveToward(4, 3);
  }
  ScreenScale scale;
  if (!ScaleOf(view, &scale)) return false;
  // Puts the two halves of the nearest corner between its neighbours, so the five points run round
  // the outline. Without a cut the halves coincide and form a side of no length.
  constexpr int kOrder[5] = {0, 1, 2, 4, 3};
  std::int64_t minX = kBig, maxX = -kBig, minY = kBig, maxY = -kBig;
  for (int k = 0; k < 5; ++k) {
    const int i = kOrder[k];
    // Guards the two divisions below; the near limit itself can come out as zero for a very small
    // h.
    if (z[i] <= 0) return false;
    out->x[k] = x[i];
    out->z[k] = z[i];
    out->u[k] = u[i];
    out->v[k] = w[i];
    out->sx[k] = Held(scale.baseX + Wide{scale.kx} * x[i] * 256 / z[i]);
    out->sy[k] = Held(scale.baseY - Wide{scale.ky} * h * 256 / z[i]);
    minX = std::min(minX, out->sx[k]);
    maxX = std::max(maxX, out->sx[k]);
    minY = std::min(minY, out->sy[k]);
    maxY = std::max(maxY, out->sy[k]);
  }
  out->h = h;
  // the deepest point lies at the far edge: the top of a floor, the
  // bottom of a ceiling
  if (out->sy[0] != (h < 0 ? minY : maxY)) {
    ReportDropped();
    return false;
  }
  // Same rounding as for upright planes: one past the floor on the low side, the floor on the high
  // side.
  ShortRect bounds = ShortRect::fromEdges(Shr(minX, 8) + 1, Shr(minY, 8) + 1, Shr(maxX, 8), Shr(maxY, 8));
  bounds.intersect(view.clip);
  if (bounds.isEmpty()) return false;
  out->bounds = bounds;
  return true;
}

int Projection_droppedCount() { return Dropped(); }

// ---- plane frobs ----------------------------------------------------------------------

void* PlaneFrob::operator new(std::size_t n) { return MemPool::allocTagged(n, MemPool::kUntagged, 1); }
// The pool wants the block's size back, which the sized form of delete supplies.
void PlaneFrob::operator delete(void* p, std::size_t n) { MemPool::free(p, n); }

// Children test against record.mouse, so it is replaced by the plane's own coordinates for the
// call. On a hit it stays replaced, and the caller sees plane coordinates; on a miss the old value
// is restored so that the next frob starts from it. Points exactly on the far edges count as
// inside.
bool PlaneFrob::hitTest(HitRecord& record) {
  if (!record.plane || !record.screen) return false;
  const Point saved = record.mouse;
  Point mapped;
  if (!Paint_ScreenToPlane({record.pixel.x, record.pixel.y}, view, *record.screen, *record.plane, &mapped))
    return false;
  if (mapped.x >= 0 && mapped.y >= 0 && mapped.x <= size.x && mapped.y <= size.y) {
    record.mouse = mapped;
    if (Frob::hitTest(record)) return true;
  }
  record.mouse = saved;
  return false;
}

// Returns the previous frob itself when it is a plane frob made for the same place, direction and
// extent; a caller must therefore compare the pointers before releasing the old one. A null
// previous goes straight to the maker, whose result may be null.
Frob* PlaneFrob_reuseOrMake(Surface3D* plane, const MonitorView& view, Frob* previous, Point3 extent,
                            Frob* (*maker)(Surface3D* plane, const MonitorView& view, Point3 extent)) {
  if (auto* old = dynamic_cast<PlaneFrob*>(previous)) {
    const ViewPosition& v = view.viewpoint;
    if (old->view.x == v.x && old->view.y == v.y && old->view.z == v.z &&
        old->view.direction == v.direction && old->extent == extent)
      return old;
  }
  return maker(plane, view, extent);
}

Frob* PlaneFrob_makeUpright(Surface3D* plane, const MonitorView& view, Point3 extent) {
  const Point size = plane->size();
  UprightCorners corners;
  if (!Projection_uprightCorners(view.viewpoint, size.x, size.y, &corners)) return nullptr;
  if (!Projection_uprightVisible(corners, view.plane)) return nullptr;
  auto* f = new PlaneFrob(plane, view.viewpoint, extent, size);
  // With an empty clip the frob is still made, its rectangles left as constructed; null is kept
  // for planes out of view.
  if (view.clip.isEmpty()) return f;
  const UprightScreen screen = Projection_uprightScreen(corners, view);
  if (screen.bounds.isEmpty()) {
    delete f;
    return nullptr;
  }
  f->bounds = screen.bounds;
  f->opaque = screen.opaque;
  return f;
}

// No texture corners are passed, as just the outline's bounds are wanted. Extents of opposite sign
// in x and z mirror the plane, which the swapped corner order takes into account. Since the
// outline may slant, no part is declared opaque.
Frob* PlaneFrob_makeFlat(Surface3D* plane, const MonitorView& view, Point3 extent) {
  auto* h = dynamic_cast<HPlane*>(plane);
  const Point local = h ? h->localExtent() : plane->size();
  FlatPolygon polygon;
  const bool swap = (extent.x < 0) != (extent.z < 0);
  if (!Projection_flat(view, local.x, local.y, swap, nullptr, &polygon)) return nullptr;
  auto* f = new PlaneFrob(plane, view.viewpoint, extent, local);
  f->bounds = polygon.bounds;
  f->opaque = kShortRectEmpty;
  return f;
}

// ---- frobs of 2D objects --------------------------------------------------------------

namespace {

// The picture's pixels, or null when it has none.
RefPtr<Pict> PictureOf(Bitmap* source) {
  // A picture with an empty side counts as none, because the painters divide and take remainders
  // by its sides.
  RefPtr<Pict> p;
  if (source) source->picture(p);
  if (p && (p->width() <= 0 || p->height() <= 0)) p = nullptr;
  return p;
}

// A 16.16 texture coordinate folded into one mirrored pair of periods, so
// that it fits the warper's 32 bits.
std::int32_t Fold(std::int64_t t, std::int64_t period) {
  // For a period of 64 the pair is 128 texels: texel 130 becomes 2 and texel -1 becomes 127.
  // Folding by one period would lose whether a repeat is the mirrored one. Periods above 16384
  // give pairs beyond 32 bits, hence the final limit.
  if (period <= 0) return 0;
  const std::int64_t pair = 2 * period * 65536;
  std::int64_t k = t % pair;
  if (k < 0) k += pair;
  return static_cast<std::int32_t>(std::min<std::int64_t>(k, std::numeric_limits<std::int32_t>::max()));
}

// Limits a step instead of letting it wrap to the opposite sign.
std::int32_t Step32(std::int64_t d) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(d, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// The frob of a 2D object seen from the side or lying: the hit point
// arrives in the frame the object's corner is placed in (the plane's, or
// the content frame of the 2D object holding it).
class ProjectedFrob : public XyFrob {
 public:
  using XyFrob::XyFrob;
  // The picture's pixel at the object's point, as paintPicture maps it
  // (see Projection_picturePoint); sizes already checked.
  virtual Point pictureAt(Point local, std::int64_t texW, std::int64_t texH) const = 0;
};

// A 2D object standing upright, seen from the side.
class UprightFrob : public ProjectedFrob {
 public:
  UprightFrob(XyObject* target, const MonitorView& view, const UprightCorners& corners,
              const UprightScreen& s)
      : ProjectedFrob(target), corners_(corners), screen_(s), view_(view) {}

  // MakeProjected leaves the opaque field empty for these frobs; the fully covered rectangle is
  // reported here instead.
  ShortRect coveredPart() const override { return screen_.opaque; }
  bool paintPicture(Bitmap* source, Pict& canvas, XyObject& object, RectList& dirty) override;
  Point pictureAt(Point local, std::int64_t texW, std::int64_t texH) const override;

 private:
  // The 16.16 texture column at the centre of screen column c.
  std::int64_t texelAt(std::int64_t c, std::int64_t length, std::int64_t texels, std::int64_t period) const;
  // Height of a slanted edge at the centre of column c, in 24.8 pixels. The painter calls it after
  // finding at least one column between the edges, so span is positive.
  std::int64_t edgeAt(std::int64_t c, std::int64_t leftY, std::int64_t rightY) const {
    const std::int64_t span = screen_.rightX - screen_.leftX;
    return leftY + static_cast<std::int64_t>(Wide{rightY - leftY} * (c * 256 + 128 - screen_.leftX) / span);
  }

  UprightCorners corners_;
  UprightScreen screen_;
  MonitorView view_;
};

// Inverts the projection: finds the share t of the way from a to b whose x / z equals the column's
// slope. With a at x -10, z 10 and b at x 10, z 30, slope 0 gives t = 10 / 20, so the middle of
// the length shows three quarters of the way across, not halfway. corners_ must be the uncut ends,
// as t runs over the whole length.
std::int64_t UprightFrob::texelAt(std::int64_t c, std::int64_t length, std::int64_t texels,
                                  std::int64_t period) const {
  // The half pixel to a column's centre and the half pixel that the screen mapping subtracts make
  // one whole column, hence the + 1 in the slope. Carrying w as a factor avoids a rounded
  // division.
  const std::int64_t lo = view_.plane.left, hi = view_.plane.right;
  const std::int64_t w = std::max<std::int64_t>(view_.screen.width(), 1);
  // the slope at the column's centre, times the screen width
  const Wide sn = Wide{lo} * w + Wide{c - view_.screen.left + 1} * (hi - lo);
  const CameraPoint& a = corners_.a;
  const CameraPoint& b = corners_.b;
  const Wide num = sn * a.z - Wide{a.x} * 65536 * w;
  const Wide den = Wide{b.x - a.x} * 65536 * w - sn * (b.z - a.z);
  if (den == 0) return 0;
  const Wide t = std::clamp<Wide>(num * (Wide{1} << 30) / den, 0, Wide{1} << 30);
  const Wide along = Shr(t * length, 30);
  return static_cast<std::int64_t>(along * texels * 65536 / period);
}

bool UprightFrob::paintPicture(Bitmap* source, Pict& canvas, XyObject& object, RectList& /*dirty*/) {
  object.clearState172();
  // Painting is limited by the frob's own dirty rectangle; the list passed in is not used.
  const ShortRect area = this->dirty.intersected(bounds);
  RefPtr<Pict> pict = PictureOf(source);
  const std::int64_t length = madeSize.x;
  if (!screen_.shows || area.isEmpty() || !pict || length <= 0 || madeSize.y <= 0) return true;
  const std::int64_t texW = pict->width(), texH = pict->height();
  // Without a tile size the picture is stretched once over the whole length.
  const std::int64_t period = object.tileSize().x > 0 ? object.tileSize().x : length;
  const bool mirror = object.stateByte(0) != 0;
  const std::int64_t firstColumn = std::max<std::int64_t>(Shr(screen_.leftX, 8) + 1, area.left);
  const std::int64_t lastColumn = std::min<std::int64_t>(Shr(screen_.rightX, 8), area.right);
  if (firstColumn > lastColumn) return true;
  WarpSpan span;
  span.source = source;
  span.dest = &canvas;
  // v over the rows between the top and bottom edges (pixel centres), the
  // last row kept inside the picture
  const auto setRows = [&](std::int64_t top, std::int64_t bottom, std::int64_t first, std::int64_t count) {
    // Callers make sure that bottom lies below top. Holding both ends below full keeps the edge
    // rows from running into a repeat of the picture, and the step, rounded towards zero, cannot
    // pass vLast. For a picture 100 rows high on an edge from 0 to 50 pixels, screen row 10 has
    // its centre at 10.5 and shows picture row 21.
    const std::int64_t height = bottom - top;
    const std::int64_t full = texH * 65536;
    const std::int64_t v0 = std::clamp<std::int64_t>(
        static_cast<std::int64_t>(Wide{first * 256 + 128 - top} * full / height), 0, full - 1);
    std::int64_t vLast = std::clamp<std::int64_t>(
        static_cast<std::int64_t>(Wide{(first + count - 1) * 256 + 128 - top} * full / height), 0, full - 1);
    span.v = static_cast<std::int32_t>(v0);
    span.dv = count > 1 ? Step32((vLast - v0) / (count - 1)) : 0;
  };
  // Level edges mean that both ends lie at practically one depth, so the texture runs evenly along
  // a row and one horizontal span per row is enough.
  if (screen_.topLeftY == screen_.topRightY && screen_.bottomLeftY == screen_.bottomRightY) {
    // seen square on: a scaled copy row by row
    const std::int64_t top = screen_.topLeftY, bottom = screen_.bottomLeftY;
    const std::int64_t firstRow = std::max<std::int64_t>(Shr(top, 8) + 1, area.top);
    const std::int64_t lastRow = std::min<std::int64_t>(Shr(bottom, 8), area.bottom);
    if (bottom <= top || firstRow > lastRow) return true;
    const std::int64_t n = lastColumn - firstColumn + 1;
    const std::int64_t u0 = texelAt(firstColumn, length, texW, period);
    const std::int64_t u1 = texelAt(lastColumn, length, texW, period);
    span.n = static_cast<std::int32_t>(n);
    span.dx = kWarpOne;
    span.dy = 0;
    // The step comes from the unfolded ends; folded ones may lie in different repeats and would
    // give a wrong difference.
    span.du = n > 1 ? Step32((u1 - u0) / (n - 1)) : 0;
    span.u = Fold(u0, texW);
    span.mirrorU = mirror;
    span.tiling = 2;
    for (std::int64_t r = firstRow; r <= lastRow; ++r) {
      setRows(top, bottom, r, 1);
      span.dv = 0;
      span.x = static_cast<std::int32_t>(firstColumn * kWarpOne);
      span.y = static_cast<std::int32_t>(r * kWarpOne);
      Warp_run(span);
    }
    return true;
  }
  // On a turned plane the depth changes from column to column but is constant within one, so the
  // picture is drawn in vertical spans, each from a single texture column.
  span.dx = 0;
  span.dy = kWarpOne;
  span.du = 0;
  span.tiling = 2;
  for (std::int64_t c = firstColumn; c <= lastColumn; ++c) {
    const std::int64_t top = edgeAt(c, screen_.topLeftY, screen_.topRightY);
    const std::int64_t bottom = edgeAt(c, screen_.bottomLeftY, screen_.bottomRightY);
    const std::int64_t firstRow = std::max<std::int64_t>(Shr(top, 8) + 1, area.top);
    const std::int64_t lastRow = std::min<std::int64_t>(Shr(bottom, 8), area.bottom);
    // Skips just this column: with slanted edges the next one may still reach the dirty area.
    if (bottom <= top || firstRow > lastRow) continue;
    // Repeating and mirroring are settled here for the whole column, so the span gets a plain
    // picture column. The remainder by two widths keeps the parity of the repeat.
    const std::int64_t texel = std::max<std::int64_t>(texelAt(c, length, texW, period), 0) / 65536;
    const std::int32_t column = Picture_foldCoordinate(static_cast<std::int32_t>(texel % (2 * texW)),
                                                       static_cast<std::int32_t>(texW), mirror);
    span.n = static_cast<std::int32_t>(lastRow - firstRow + 1);
    setRows(top, bottom, firstRow, span.n);
    // Half a texel more aims at the middle of the column, away from the border to its neighbour.
    span.u = column * kWarpOne + kWarpOne / 2;
    span.x = static_cast<std::int32_t>(c * kWarpOne);
    span.y = static_cast<std::int32_t>(firstRow * kWarpOne);
    Warp_run(span);
  }
  return true;
}

// Along the length from the object's left edge, the picture's columns
// repeat every tile period (mirrored every other time when the object says
// so); up the height, its rows run from the top edge down.
Point UprightFrob::pictureAt(Point local, std::int64_t texW, std::int64_t texH) const {
  auto* object = dynamic_cast<XyObject*>(target.get());
  const std::int64_t length = madeSize.x, height = madeSize.y;
  if (!object || length <= 0 || height <= 0) return {};
  const std::int64_t period = object->tileSize().x > 0 ? object->tileSize().x : length;
  const std::int64_t along = std::clamp<std::int64_t>(local.x, 0, length);
  // With a picture 64 wide repeated every 100 units, a point 150 along gives texel 96, which is in
  // the second repeat.
  const std::int64_t texel = static_cast<std::int64_t>(Wide{along} * texW / period);
  const std::int32_t column =
      Picture_foldCoordinate(static_cast<std::int32_t>(texel % (2 * texW)), static_cast<std::int32_t>(texW),
                             object->stateByte(0) != 0);
  // Object heights count upwards and picture rows downwards. At the bottom edge the division gives
  // texH itself, so the row is held at the last one.
  const std::int64_t down = std::clamp<std::int64_t>(height - local.y, 0, height);
  const std::int64_t row =
      std::min<std::int64_t>(static_cast<std::int64_t>(Wide{down} * texH / height), texH - 1);
  return {column, static_cast<std::int32_t>(row)};
}

// A 2D object lying on a floor or ceiling.
class FlatFrob : public ProjectedFrob {
 public:
  FlatFrob(XyObject* target, const MonitorView& view, const FlatPolygon& polygon, std::int64_t extentU,
           std::int64_t extentV)
      : ProjectedFrob(target), polygon_(polygon), view_(view), extentU_(extentU), extentV_(extentV) {}

  // A lying object's outline may slant on all sides, so it claims to cover no rectangle
  // completely.
  ShortRect coveredPart() const override { return kShortRectEmpty; }
  bool paintPicture(Bitmap* source, Pict& canvas, XyObject& object, RectList& dirty) override;
  Point pictureAt(Point local, std::int64_t texW, std::int64_t texH) const override;

 private:
  FlatPolygon polygon_;
  MonitorView view_;
  std::int64_t extentU_;  // the texture extents of the corners (24.8)
  std::int64_t extentV_;
};

// Paints row by row, since all points of a screen row on a level plane lie at one depth; within a
// row the texture therefore runs evenly and a single span does. The scale must have a positive kx
// because texelAt divides by it.
bool FlatFrob::paintPicture(Bitmap* source, Pict& canvas, XyObject& object, RectList& /*dirty*/) {
  object.clearState172();
  const ShortRect area = this->dirty.intersected(bounds);
  RefPtr<Pict> pict = PictureOf(source);
  const std::int64_t width = madeSize.x, height = madeSize.y;
  ScreenScale scale;
  if (area.isEmpty() || !pict || width <= 0 || height <= 0 || !ScaleOf(view_, &scale) || scale.kx <= 0)
    return true;
  const std::int64_t texW = pict->width(), texH = pict->height();
  const ViewPosition& v = view_.viewpoint;
  const std::int64_t s = Angle_Sine(v.direction);
  const std::int64_t c = Angle_Cosine(v.direction);
  const std::int64_t h = polygon_.h;
  const bool floor = h < 0;
  // The 16.16 texture point shown at the centre of column col on a row at
  // depth z: the camera point, back to the object's frame, then scaled.
  const auto texelAt = [&](std::int64_t col, std::int64_t z, std::int64_t* tu, std::int64_t* tv) {
    // Undoes Projection_flat in reverse order: screen column to camera x, then the opposite turn,
    // then the viewer's position added back.
    const Wide x = (Wide{col} * 256 + 128 - scale.baseX) * z / (Wide{scale.kx} * 256);
    const Wide along = FloorDiv(x * s + Wide{z} * c, 16384) + v.x;
    const Wide across = FloorDiv(-x * c + Wide{z} * s, 16384) + v.z;
    // Centres of edge pixels can fall slightly outside the object through rounding; the limits
    // hold them on its border. The flip for a floor matches the corner table in MakeProjected.
    const Wide u = std::clamp<Wide>(along * extentU_ / width, 0, extentU_);
    Wide w = std::clamp<Wide>(across * extentV_ / height, 0, extentV_);
    if (floor) w = extentV_ - w;
    // the corners' texture extent of the object's own size is one picture
    *tu = static_cast<std::int64_t>(u * texW * 65536 / (Wide{width} * 256));
    *tv = static_cast<std::int64_t>(w * texH * 65536 / (Wide{height} * 256));
  };
  std::int64_t top = kBig, bottom = -kBig;
  for (std::int64_t y : polygon_.sy) {
    top = std::min(top, y);
    bottom = std::max(bottom, y);
  }
  const std::int64_t firstRow = std::max<std::int64_t>(Shr(top, 8) + 1, area.top);
  const std::int64_t lastRow = std::min<std::int64_t>(Shr(bottom, 8), area.bottom);
  WarpSpan span;
  span.source = source;
  span.dest = &canvas;
  span.dx = kWarpOne;
  span.dy = 0;
  span.tiling = 3;
  span.mirrorU = object.stateByte(0) != 0;
  span.mirrorV = object.stateByte(1) != 0;
  // from the farthest row towards the nearest: down a floor, up a ceiling
  for (std::int64_t k = 0; k <= lastRow - firstRow; ++k) {
    const std::int64_t r = floor ? firstRow + k : lastRow - k;
    const std::int64_t y = r * 256 + 128;
    // the polygon's ends on the row's centre line
    std::int64_t left = kBig, right = -kBig;
    for (int k = 0; k < 5; ++k) {
      const int j = (k + 1) % 5;
      const std::int64_t y0 = polygon_.sy[k], y1 = polygon_.sy[j];
      // A level side, including the one of no length between the halves of an uncut corner, would
      // divide by zero; its ends are found through the neighbouring sides. A corner met by two
      // sides does no harm, as only the extremes are kept.
      if (y0 == y1 || y < std::min(y0, y1) || y > std::max(y0, y1)) continue;
      const std::int64_t x =
          polygon_.sx[k] +
          static_cast<std::int64_t>(Wide{polygon_.sx[j] - polygon_.sx[k]} * (y - y0) / (y1 - y0));
      left = std::min(left, x);
      right = std::max(right, x);
    }
    // No side crosses the row's centre line: left and right still hold their starting values.
    if (left > right) continue;
    // Takes columns whose centres lie between the ends, rounding up on the left and down on the
    // right. For left = 1000 the first column is 4, centre 1152; for right = 2000 the last is 7,
    // centre 1920.
    const std::int64_t first = std::max<std::int64_t>(-Shr(-(left - 128), 8), area.left);
    const std::int64_t last = std::min<std::int64_t>(Shr(right - 128, 8), area.right);
    if (first > last) continue;
    // every point of the row lies at one depth
    const Wide towards = Wide{scale.baseY} - y;
    // baseY is the horizon, where the depth would be infinite. Below it, with ky 240 and h -100, a
    // row 240 pixels down gives 240 * -100 * 256 / -61440 = 100. A depth of zero or less belongs
    // to a row on the wrong side of the horizon.
    if (towards == 0) continue;
    const Wide depth = Wide{scale.ky} * h * 256 / towards;
    if (depth <= 0 || depth > kBig) continue;
    const auto z = static_cast<std::int64_t>(depth);
    std::int64_t u0, v0, u1, v1;
    texelAt(first, z, &u0, &v0);
    texelAt(last, z, &u1, &v1);
    const std::int64_t n = last - first + 1;
    span.n = static_cast<std::int32_t>(n);
    // Only the start is folded into the warper's range; the steps use the unfolded ends, as in the
    // upright painter.
    span.u = Fold(u0, texW);
    span.v = Fold(v0, texH);
    span.du = n > 1 ? Step32((u1 - u0) / (n - 1)) : 0;
    span.dv = n > 1 ? Step32((v1 - v0) / (n - 1)) : 0;
    span.x = static_cast<std::int32_t>(first * kWarpOne);
    span.y = static_cast<std::int32_t>(r * kWarpOne);
    Warp_run(span);
  }
  return true;
}

// The texture point of the object's point as the painter's texelAt finds
// it for a screen point: on a floor the picture's top row lies at the
// object's far (upper) edge, on a ceiling at its lower one.
Point FlatFrob::pictureAt(Point local, std::int64_t texW, std::int64_t texH) const {
  auto* object = dynamic_cast<XyObject*>(target.get());
  const std::int64_t width = madeSize.x, height = madeSize.y;
  if (!object || width <= 0 || height <= 0) return {};
  // Same scaling, limits and floor flip as texelAt, so a hit finds the pixel that was painted
  // there; change both together.
  const Wide u = std::clamp<Wide>(Wide{local.x} * extentU_ / width, 0, extentU_);
  Wide w = std::clamp<Wide>(Wide{local.y} * extentV_ / height, 0, extentV_);
  if (polygon_.h < 0) w = extentV_ - w;
  const auto texel = [](Wide t, std::int64_t size, std::int64_t n, bool mirror) {
    // An extent of size * 256 stands for one picture, so dividing by it leaves texels counted over
    // all repeats. The remainder by two pictures keeps the mirrored repeat apart from the plain
    // one.
    const auto k = static_cast<std::int64_t>(std::min<Wide>(t * n / (Wide{size} * 256), kBig));
    return Picture_foldCoordinate(static_cast<std::int32_t>(k % (2 * n)), static_cast<std::int32_t>(n),
                                  mirror);
  };
  return {texel(u, width, texW, object->stateByte(0) != 0),
          texel(w, height, texH, object->stateByte(1) != 0)};
}

// The corners' texture extent along one side: one picture over the side,
// or one per repetition period.
std::int64_t TextureExtent(std::int64_t size, std::int64_t period) {
  // A side of 200 repeated every 50 gives 200 * 200 * 256 / 50 = 204800, four times the
  // single-picture extent of 51200, hence four pictures.
  if (period <= 0) return size * 256;
  return static_cast<std::int64_t>(std::min<Wide>(Wide{size} * size * 256 / period, kBig));
}

// Tilt zero means an upright object, any other tilt a lying one. Returns null when nothing of it
// shows, otherwise a new frob whose bounds are already set.
XyFrob* MakeProjected(XyObject* object, const MonitorView& view, Point size) {
  if (view.viewpoint.tilt == 0) {
    UprightCorners corners;
    if (!Projection_uprightCorners(view.viewpoint, size.x, size.y, &corners) ||
        !Projection_uprightVisible(corners, view.plane))
      return nullptr;
    const UprightScreen screen = Projection_uprightScreen(corners, view);
    if (screen.bounds.isEmpty()) return nullptr;
    auto* f = new UprightFrob(object, view, corners, screen);
    f->bounds = screen.bounds;
    f->spare = screen.bounds;
    f->opaque = kShortRectEmpty;
    return f;
  }
  const std::int64_t eu = TextureExtent(size.x, object->tileSize().x);
  const std::int64_t ev = TextureExtent(size.y, object->tileSize().y);
  const bool below = static_cast<std::int8_t>(view.viewpoint.tilt) > 0;
  // Texture places in the corner order of Projection_flat. On a floor the v values are exchanged,
  // so the picture's top row lies at the far end of the height.
  const std::int64_t ceiling[4][2] = {{0, 0}, {eu, 0}, {eu, ev}, {0, ev}};
  const std::int64_t floor[4][2] = {{0, ev}, {eu, ev}, {eu, 0}, {0, 0}};
  FlatPolygon polygon;
  if (!Projection_flat(view, size.x, size.y, false, below ? floor : ceiling, &polygon)) return nullptr;
  auto* f = new FlatFrob(object, view, polygon, eu, ev);
  f->bounds = polygon.bounds;
  f->spare = polygon.bounds;
  f->opaque = kShortRectEmpty;
  return f;
}

}  // namespace

bool Projection_isProjected(const Frob* frob) { return dynamic_cast<const ProjectedFrob*>(frob) != nullptr; }

// False for a null frob, a frob of another kind or an empty picture; out is then left alone.
bool Projection_picturePoint(const Frob* frob, Point local, std::int32_t width, std::int32_t height,
                             Point* out) {
  const auto* projected = dynamic_cast<const ProjectedFrob*>(frob);
  if (!projected || width <= 0 || height <= 0 || !out) return false;
  *out = projected->pictureAt(local, width, height);
  return true;
}

// Gives the pixel size at which an object at the origin would show from this view, shrunk to the
// canvas limits; empty when it shows no pixel or the window has no area.
Point Projection_canvasSize(const MonitorView& view, Point size) {
  // where the corner and the far corner show (24.8 pixels), as the plane
  // mapping puts them, without narrowing to 32 bits
  const ViewPosition& v = view.viewpoint;
  const Rect& r = view.plane;
  const Wide spanX = Wide{r.right} - r.left, spanY = Wide{r.bottom} - r.top;
  if (spanX == 0 || spanY == 0) return {};
  if (v.direction == Angle_QuarterTurn && v.y == 0) return {};
  const Wide w = std::max<Wide>(view.screen.width(), 0), h = std::max<Wide>(view.screen.height(), 0);
  // Perspective is applied just for the straight-on direction: from y = -200 an offset of 100
  // becomes 32768, a slope of one half. Otherwise the offsets are used as window places directly.
  const auto at = [&](std::int64_t px, std::int64_t py, Wide* x, Wide* y) {
    Wide dx = Wide{px} - v.x, dy = Wide{py} - v.z;
    if (v.direction == Angle_QuarterTurn) {
      dx = dx * 65536 / -Wide{v.y};
      dy = dy * 65536 / -Wide{v.y};
    }
    *x = (dx - r.left) * (w * 256) / spanX + Wide{view.screen.left} * 256 - 128;
    *y = Wide{view.screen.bottom} * 256 + 128 - (dy - r.top) * (h * 256) / spanY;
  };
  Wide cx, cy, fx, fy;
  at(0, 0, &cx, &cy);
  at(size.x, size.y, &fx, &fy);
  // Counts pixels with the usual edge rounding: edges at 10.0 and 20.0 cover 11 to 20, ten in all.
  // Vertically the far corner is the upper one, with the smaller y. Reversed edges count as zero.
  Wide across = std::max<Wide>(FloorDiv(fx, 256) - (FloorDiv(cx, 256) + 1) + 1, 0);
  Wide up = std::max<Wide>(FloorDiv(cy, 256) - (FloorDiv(fy, 256) + 1) + 1, 0);
  if (across == 0 || up == 0) return {};
  // too large: the same shape, smaller
  if (across > kProjectedCanvasSide) {
    // The other side is scaled first, while across still holds its old value. The minimum of 1
    // keeps a very narrow object from vanishing.
    up = std::max<Wide>(up * kProjectedCanvasSide / across, 1);
    across = kProjectedCanvasSide;
  }
  if (up > kProjectedCanvasSide) {
    across = std::max<Wide>(across * kProjectedCanvasSide / up, 1);
    up = kProjectedCanvasSide;
  }
  if (across * up > kProjectedCanvasArea) {
    // The square root splits the reduction evenly over both sides: at four times the allowed area
    // each side is halved.
    const double f = std::sqrt(static_cast<double>(kProjectedCanvasArea) / static_cast<double>(across * up));
    across = std::max<Wide>(static_cast<Wide>(static_cast<double>(across) * f), 1);
    up = std::max<Wide>(static_cast<Wide>(static_cast<double>(up) * f), 1);
  }
  return {static_cast<std::int32_t>(across), static_cast<std::int32_t>(up)};
}

void Projection_install() { XyObject_setProjectedFrobMaker(&MakeProjected); }
