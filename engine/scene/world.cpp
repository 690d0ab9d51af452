/*
 * Implements upright and horizontal planes, held as a corner p and an extent q in 24.8 fixed point
 * (256 is one unit). Script commands take operands from the value stack, build a plane and may
 * attach a picture or coloured rectangle as its child. For drawing, a plane moves the view's eye
 * into its own frame, lets its children build their frobs there and puts the eye back. For
 * movement, an upright plane tests the motion and either blocks it or lets it through with a small
 * step past the line. The bitmap wall commands share one remembered bitmap, which a root scanner
 * marks.
 */
#include "engine/scene/world.h"

#include <cmath>
#include <cstdlib>
#include <ostream>

#include "engine/display/bitmap.h"
#include "engine/display/bitmap_value.h"
#include "engine/display/color_value.h"
#include "engine/display/picture.h"
#include "engine/foundation/errors.h"
#include "engine/foundation/mempool.h"
#include "engine/runtime/coordinates.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/natives.h"
#include "engine/runtime/numbervalue.h"
#include "engine/runtime/startup.h"
#include "engine/scene/projection.h"
#include "engine/scene/shapes.h"

namespace {

constexpr std::int16_t kAppearanceId = -35;
// 61440 / 256 is 240 units. WallPosNew uses it as the absolute z of the far end when that end is
// given as a 2D coordinate.
constexpr std::int32_t kStandardWallHeight = 61440;

// x / 256 rounded towards minus infinity (the arithmetic shift), written
// without shifting a negative value.
std::int64_t Step256(std::int64_t x) { return x >= 0 ? x / 256 : -((-x + 255) / 256); }

// Halves rounding towards minus infinity.
std::int64_t Half(std::int64_t x) { return x >= 0 ? x / 2 : -((-x + 1) / 2); }

// The sum is formed in 64 bits and then clamped to 32, so a far corner beyond the range stays at
// the limit instead of wrapping round to the opposite end of the world.
Point3 Sum(Point3 a, Point3 b) {
  return {World_saturate(std::int64_t{a.x} + b.x), World_saturate(std::int64_t{a.y} + b.y),
          World_saturate(std::int64_t{a.z} + b.z)};
}
Point3 Difference(Point3 a, Point3 b) {
  return {World_saturate(std::int64_t{a.x} - b.x), World_saturate(std::int64_t{a.y} - b.y),
          World_saturate(std::int64_t{a.z} - b.z)};
}

// Dividing by a double keeps the fraction: 384 prints as 1.5.
void Unit(std::ostream& out, std::int32_t v) { out << v / 256.0; }

// "<class> at x,y,z:x,y" of a plane from `p` to `p` + `q`, in units.
void DescribeCorners(std::ostream& out, const char* className, Point3 p, Point3 q) {
  out << className << " at ";
  Unit(out, p.x);
  out << ",";
  Unit(out, p.y);
  out << ",";
  Unit(out, p.z);
  out << ":";
  const Point3 to = Sum(p, q);
  Unit(out, to.x);
  out << ",";
  Unit(out, to.y);
}

Thing* Coord3(Point3 p) { return new Coordinate3D(p.x, p.y, p.z); }

// The value as a coordinate of that type; message set (null) otherwise.
template <class C>
C* CoordinateOf(RefObject* value, const TypeRecord* type) {
  // A null value gives a null cast and so takes the failure path. A value of the right C++ class
  // must also pass isA on the type record. On failure checkType is called for the message it sets,
  // and its result is dropped.
  auto* c = dynamic_cast<C*>(static_cast<Thing*>(value));
  if (c && c->isA(type)) return c;
  Thing::checkType(static_cast<Thing*>(value), type);
  return nullptr;
}

// A 3D coordinate of the value; message set (none) otherwise.
bool Point3From(RefObject* value, Point3* out) {
  auto* c = CoordinateOf<Coordinate3D>(value, Types_coordinate3D());
  if (!c) return false;
  *out = {c->component(0), c->component(1), c->component(2)};
  return true;
}

bool Point2From(RefObject* value, Point* out) {
  auto* c = CoordinateOf<Coordinate2D>(value, Types_coordinate2D());
  if (!c) return false;
  *out = {c->component(0), c->component(1)};
  return true;
}

// The from / to / extent properties of wall positions and vertical planes.
void SetSegmentProperty(Point3* p, Point3* q, std::int16_t nameId, RefObject* value) {
  // Because q is relative, setting the start moves the whole segment: with p.x 0 and q.x 256, a
  // new start of 512 puts the far end at 768. Setting the far end keeps p and recomputes q. A
  // value that is not a 3D coordinate changes nothing.
  Point3 v;
  if (!Point3From(value, &v)) return;
  switch (nameId) {
    case WallPos::kFromId:
      *p = v;
      break;
    case WallPos::kToId:
      *q = Difference(v, *p);
      break;
    case WallPos::kExtentId:
      *q = v;
      break;
    default:
      break;
  }
}

// Makes a new coordinate per call, so the result is a copy of the segment's numbers and changes
// must come back through a setter. Null for other ids tells the caller to use its inherited
// lookup.
Thing* SegmentProperty(Point3 p, Point3 q, std::int16_t nameId) {
  switch (nameId) {
    case WallPos::kFromId:
      return Coord3(p);
    case WallPos::kToId:
      return Coord3(Sum(p, q));
    case WallPos::kExtentId:
      return Coord3(q);
    default:
      return nullptr;
  }
}

void SetWallPosProperty(RefObject* owner, std::int16_t nameId, RefObject* value) {
  if (auto* w = dynamic_cast<WallPos*>(static_cast<Thing*>(owner)))
    SetSegmentProperty(&w->p, &w->q, nameId, value);
}

void SetVPlaneProperty(RefObject* owner, std::int16_t nameId, RefObject* value) {
  if (auto* v = dynamic_cast<VPlane*>(static_cast<Thing*>(owner))) {
    SetSegmentProperty(&v->p, &v->q, nameId, value);
    v->markChanged();
  }
}

// Both ends are copied by value, so later changes to the wall position do not move the trigger.
void SetTriggerPosition(RefObject* owner, std::int16_t, RefObject* value) {
  auto* t = dynamic_cast<Trigger*>(static_cast<Thing*>(owner));
  auto* w = static_cast<WallPos*>(Thing::checkType(static_cast<Thing*>(value), Types_wallPos()));
  if (!t || !w) return;
  t->p = w->p;
  t->q = w->q;
}

// The start is a 3D coordinate because it carries the plane's height; the far end and the extent
// are 2D, and q.z is left as it is. With p.x at 256, a far end of 1024 stores q.x as 768.
void SetHPlaneProperty(RefObject* owner, std::int16_t nameId, RefObject* value) {
  auto* h = dynamic_cast<HPlane*>(static_cast<Thing*>(owner));
  if (!h) return;
  if (nameId == WallPos::kFromId) {
    Point3 v;
    if (!Point3From(value, &v)) return;
    h->p = v;
  } else {
    // The last branch treats whatever id is left as the extent, which holds because
    // HPlane::getBuiltinProperty hands out this setter for just the three segment ids.
    Point v;
    if (!Point2From(value, &v)) return;
    if (nameId == WallPos::kToId) {
      h->q.x = World_saturate(std::int64_t{v.x} - h->p.x);
      h->q.y = World_saturate(std::int64_t{v.y} - h->p.y);
    } else {
      h->q.x = v.x;
      h->q.y = v.y;
    }
  }
  h->markChanged();
}

// The floor-plan box of the plane meets the move's sweep and the plane has
// some extent.
bool PlaneMeets(const Surface3D& plane, const Motion& motion) {
  if (!Box3::fromCorners(plane.p, Sum(plane.p, plane.q)).intersects(motion.sweep)) return false;
  return plane.q.x != 0 || plane.q.y != 0 || plane.q.z != 0;
}

// A step of 1/256 of the extent to the plane's back.
void StepThrough(Motion& motion, Point3 q) {
  // (-q.y, q.x) points to the side that isInFront calls the back. For q = (25600, 0) the rest
  // point moves by +100 in y and not at all in x.
  Point3& s = motion.stop.position;
  s.x = World_saturate(s.x - Step256(q.y));
  s.y = World_saturate(s.y + Step256(q.x));
}

// One reference shared by the wall commands, the root scanner and the test reset. Being a counted
// reference, it holds on to the bitmap after the wall that showed it is gone.
RefPtr<Bitmap>& LastBitmap() {
  static RefPtr<Bitmap> last;
  return last;
}

// Marks the remembered bitmap during a root scan, since this static reference may be the last
// thing that leads to it. With no bitmap remembered there is nothing to mark.
void WallBitmap_ScanRoots() {
  if (Bitmap* b = LastBitmap().get()) MemPool::markWord(b);
}

}  // namespace

// ---- wall positions -------------------------------------------------------------

WallPos::WallPos(Point3 from, Point3 extent) : ThingValue(Types_wallPos()), p(from), q(extent) {}

bool WallPos::sameValue(Thing* other) {
  auto* o = dynamic_cast<WallPos*>(other);
  return o && o->p == p && o->q == q;
}

// The property's value is built afresh from p and q at each read, so the setter is passed along to
// carry a written value back into this object.
Entry* WallPos::getBuiltinProperty(std::int16_t nameId) {
  RefPtr<Thing> v(SegmentProperty(p, q, nameId));
  if (!v) return ThingValue::getBuiltinProperty(nameId);
  return Values_FreshProperty(this, nameId, v.get(), &SetWallPosProperty);
}

void WallPos::describe(std::ostream& out, int indent) {
  const Point3 to = Sum(p, q);
  out << "from " << p.x << "," << p.y << "," << p.z << " to " << to.x << "," << to.y << "," << to.z;
  describeBody(out, indent);
}

Thing* WallPos::copy() { return new WallPos(*this); }

// ---- surfaces and vertical planes ------------------------------------------------

Surface3D::Surface3D(const TypeRecord* type, Point3 from, Point3 extent)
    : XyzObject(type), p(from), q(extent) {}

Entry* VPlane::getBuiltinProperty(std::int16_t nameId) {
  RefPtr<Thing> v(SegmentProperty(p, q, nameId));
  if (!v) return Thing::getBuiltinProperty(nameId);
  return Values_FreshProperty(this, nameId, v.get(), &SetVPlaneProperty);
}

void VPlane::describe(std::ostream& out, int indent) {
  DescribeCorners(out, className(), p, q);
  out << " height ";
  Unit(out, q.z);
  out << "{\n";
  describeFlags(out, indent + 4);
  Describe_Indent(out, indent);
  out << "} ";
}

DisplayObject* VPlane::clone() { return new VPlane(*this); }

Point VPlane::size() {
  // Squaring as doubles avoids the overflow that 32-bit products would hit. The added 0.5 does not
  // lift a length to the next whole number: (3, 4) gives the root of 25.5, about 5.05, and the
  // floor is 5.
  const double x = q.x, y = q.y;
  const std::int32_t length = World_floor(std::sqrt(x * x + y * y + 0.5));
  // The height is widened before its sign is dropped: the lowest 32-bit value has no positive
  // counterpart in 32 bits, so it becomes 2^31 and then saturates.
  return {length, World_saturate(std::llabs(std::int64_t{q.z}))};
}

// Uses the sign of a cross product in the floor plan, so height plays no part. For q = (256, 0), a
// point with dy = -10 gives +2560 and is in front, while dy = +10 gives -2560 and is behind.
bool VPlane::isInFront(Point3 point) const {
  const std::int64_t dy = std::int64_t{point.y} - p.y;
  const std::int64_t dx = std::int64_t{point.x} - p.x;
  // Differences of 32-bit values reach 33 bits, so the products are
  // formed in 128 bits.
  const __int128 side = -static_cast<__int128>(q.x) * dy + static_cast<__int128>(q.y) * dx;
  return side >= 0;
}

void VPlane::buildFrobs(MonitorView& view, FrobCursor& cursor) {
  const ViewPosition saved = view.viewpoint;
  ViewPosition& v = view.viewpoint;
  const Angle w = Angle_OfVector(q.x, q.y);
  // The eye is first made relative to p and then turned by -w. The order matters because the turn
  // must be about the plane's start corner.
  const Point turned = Paint_RotatePoint(World_saturate(std::int64_t{v.x} - p.x),
                                         World_saturate(std::int64_t{v.y} - p.y), static_cast<Angle>(-w));
  v.x = turned.x;
  v.y = turned.y;
  v.z = World_saturate(std::int64_t{v.z} - p.z);
  v.direction = static_cast<Angle>(v.direction - w);
  DisplayObject::buildFrobs(view, cursor);
  // The view was changed in place and belongs to the caller, so without this whatever is drawn
  // next would be seen from this plane's frame.
  view.viewpoint = saved;
}

Frob* VPlane::makeFrob(const MonitorView& view, Frob* reuse) {
  return PlaneFrob_reuseOrMake(this, view, reuse, q, &PlaneFrob_makeUpright);
}

void VPlane::collide(Motion& motion) {
  if (!PlaneMeets(*this, motion)) return;
  const WorldVec from = WorldVec::of(p);
  const WorldVec extent = WorldVec::of(q);
  if (!bumpable()) {
    // A plane that does not bump still ends the current step at its line. The mover is then put
    // just past it, and the remaining distance is kept at 1 or more.
    if (motion.stopAtCrossing(this, from, extent)) {
      StepThrough(motion, q);
      if (motion.current.distance < 1) motion.current.distance = 1;
    }
    return;
  }
  const std::int64_t r = motion.current.radius;
  const std::int64_t length = std::llabs(std::int64_t{q.x}) + std::llabs(std::int64_t{q.y});
  // A plane with no floor length (only a height) has no face to stop at.
  if (length == 0) return;
  // n points to the front and is scaled so that |x| + |y| is about the radius, which needs no
  // square root. For q = (1024, 0) and radius 64, n is (0, -64) and u is (64, 0). The
  // multiplication comes first because radius / length alone would often truncate to 0.
  const WorldVec n{r * q.y / length, -std::int64_t{q.x} * r / length, 0};
  const WorldVec u{-n.y, n.x, 0};
  // The mover is treated as a point, so the face is shifted out by n to leave room for its radius.
  // The three tests run in order, and the first one hit ends the method.
  if (motion.bumpAndSlide(this, from + n, extent, -n)) return;
  // Slanted edge around the start. In the same example it runs from (-64, 0) to (0, -64) relative
  // to p, and (32, 32) leads from its middle back to the corner.
  const WorldVec back{Half(u.x - n.x), Half(u.y - n.y), 0};
  if (motion.bumpAndSlide(this, from - u, n + u, back)) return;
  // The mirrored edge at the far end, from (1024, -64) to (1088, 0) in that example. Its middle
  // (1056, -32) plus (-32, 32) is the far corner (1024, 0). Without these two edges a mover could
  // cut into the plane's ends.
  const WorldVec ahead{Half(-u.x - n.x), Half(-u.y - n.y), 0};
  motion.bumpAndSlide(this, from + extent + n, u - n, ahead);
}

Wall::Wall(Point3 from, Point3 extent) : VPlane(Types_wall(), from, extent) {}
DisplayObject* Wall::clone() { return new Wall(*this); }

Trigger::Trigger(Point3 from, Point3 extent) : VPlane(Types_trigger(), from, extent) {}

Entry* Trigger::getBuiltinProperty(std::int16_t nameId) {
  // A trigger exposes its segment as one wall position. The separate from, to and extent ids that
  // VPlane answers go to Thing's lookup here.
  if (nameId != kPositionId) return Thing::getBuiltinProperty(nameId);
  RefPtr<Thing> v(new WallPos(p, q));
  return Values_FreshProperty(this, nameId, v.get(), &SetTriggerPosition);
}

DisplayObject* Trigger::clone() { return new Trigger(*this); }

void Trigger::collide(Motion& motion) {
  if (!PlaneMeets(*this, motion)) return;
  // The mover is let through: its rest point steps off the line to the
  // back, so its next pass does not meet the trigger again at once.
  if (motion.stopAtCrossing(this, WorldVec::of(p), WorldVec::of(q))) StepThrough(motion, q);
}

void Trigger::reverse() {
  // p must move first, because it needs the old q. With p.x 0 and q.x 256 the result is p.x 256
  // and q.x -256: the same line on the floor, but with front and back exchanged.
  p = Sum(p, {q.x, q.y, 0});
  q = {World_saturate(-std::int64_t{q.x}), World_saturate(-std::int64_t{q.y}), q.z};
}

// ---- horizontal planes ---------------------------------------------------------

HPlane::HPlane(const TypeRecord* type, Point3 from, Point3 extent, bool facingUp)
    : Surface3D(type, from, extent), facingUp_(facingUp ? 1 : 0) {}

Entry* HPlane::getBuiltinProperty(std::int16_t nameId) {
  RefPtr<Thing> v;
  switch (nameId) {
    case WallPos::kFromId:
      v = Coord3(p);
      break;
    case WallPos::kToId:
      v = Coordinate2D_New(World_saturate(std::int64_t{p.x} + q.x), World_saturate(std::int64_t{p.y} + q.y));
      break;
    case WallPos::kExtentId:
      v = Coordinate2D_New(q.x, q.y);
      break;
    default:
      return Thing::getBuiltinProperty(nameId);
  }
  return Values_FreshProperty(this, nameId, v.get(), &SetHPlaneProperty);
}

void HPlane::describe(std::ostream& out, int indent) {
  DescribeCorners(out, className(), p, q);
  out << " " << (facingUp() ? "facing up " : "facing down ");
  describeBody(out, indent + 4);
}

DisplayObject* HPlane::clone() { return new HPlane(*this); }

// Must agree with the turns in buildFrobs, where a quarter turn either way exchanges the axes. For
// q = (-512, 256) the result is (256, 512). Zero counts as not positive.
Point HPlane::localExtent() const {
  const std::int32_t x = World_saturate(std::llabs(std::int64_t{q.x}));
  const std::int32_t y = World_saturate(std::llabs(std::int64_t{q.y}));
  if ((q.x <= 0) != (q.y <= 0)) return {y, x};
  return {x, y};
}

void HPlane::buildFrobs(MonitorView& view, FrobCursor& cursor) {
  const ViewPosition saved = view.viewpoint;
  const std::int64_t a = std::int64_t{p.z} - saved.z;
  // A plane at eye level is edge-on, and one facing away cannot be seen: a floor needs the eye
  // above it, a ceiling needs it below. Returning here is fine for the caller because the view has
  // not been touched yet.
  if (a == 0 || (a < 0 && !facingUp()) || (a > 0 && facingUp())) return;
  const std::int64_t dx = std::int64_t{saved.x} - p.x;
  const std::int64_t dy = std::int64_t{saved.y} - p.y;
  std::int64_t x = dx, y = dy;
  Angle turn = 0;
  // Picks the turn that makes both extents run in the positive direction. For q = (-512, 256) the
  // frame's x follows world y and its second axis follows -x, so the eye offset (dx, dy) becomes
  // (dy, -dx).
  if (q.x <= 0 && q.y <= 0) {
    x = -dx;
    y = -dy;
    turn = Angle_HalfTurn;
  } else if (q.x <= 0) {
    x = dy;
    y = -dx;
    turn = Angle_ThreeQuarterTurn;
  } else if (q.y <= 0) {
    x = -dy;
    y = dx;
    turn = Angle_QuarterTurn;
  }
  ViewPosition& v = view.viewpoint;
  // The floor plan is stood up like a wall: its depth becomes z, and the eye stands |a| before it
  // on the negative y side. An eye at z 1280 over a floor at z 0 gives v.y = -1280.
  v.x = World_saturate(x);
  v.z = World_saturate(y);
  v.y = World_saturate(-std::llabs(a));
  v.tilt = a < 0 ? 1 : 255;
  v.direction = static_cast<Angle>(v.direction + turn);
  DisplayObject::buildFrobs(view, cursor);
  view.viewpoint = saved;
}

Frob* HPlane::makeFrob(const MonitorView& view, Frob* reuse) {
  // The depth q.y is passed in the z place, matching the frame that buildFrobs sets up for the
  // children.
  return PlaneFrob_reuseOrMake(this, view, reuse, {q.x, 0, q.y}, &PlaneFrob_makeFlat);
}

// Measured along the world's axes with no exchange, unlike localExtent: q = (-512, 256) gives
// (512, 256).
Point HPlane::size() {
  return {World_saturate(std::llabs(std::int64_t{q.x})), World_saturate(std::llabs(std::int64_t{q.y}))};
}

// ---- types --------------------------------------------------------------------

const TypeRecord* Types_wallPos() { return EngineType<"WallPos">(); }
const TypeRecord* Types_surface3D() { return EngineType<"Surface3D">(); }
const TypeRecord* Types_vPlane() { return EngineType<"VPlane">(); }
const TypeRecord* Types_wall() { return EngineType<"Wall">(); }
const TypeRecord* Types_trigger() { return EngineType<"Trigger">(); }
const TypeRecord* Types_hPlane() { return EngineType<"HPlane">(); }
const TypeRecord* Types_floor() { return EngineType<"Floor">(); }
const TypeRecord* Types_ceiling() { return EngineType<"Ceiling">(); }

Bitmap* Wall_lastBitmap() { return LastBitmap().get(); }
// Afterwards the reusing wall command fails until a bitmap is given again.
void Wall_resetForTesting() { LastBitmap() = nullptr; }

// ---- natives -------------------------------------------------------------------

namespace {

// The coordinate operand k from the top (2D or 3D); message set otherwise.
CoordinateValue* CoordinateOperand(int k) {
  Entry* e = ValueStack_At(k);
  auto* c = e ? dynamic_cast<CoordinateValue*>(e->value()) : nullptr;
  if (c) return c;
  ValueStack_CheckedOperand(-1, Types_coordinate3D());
  return nullptr;
}

Point3 Components(const CoordinateValue& c, std::int32_t missingZ) {
  return {c.component(0), c.component(1), c.dimensions() >= 3 ? c.component(2) : missingZ};
}

WallPos* WallPosOperand(int k) { return ValueStack_Operand<WallPos>(k, Types_wallPos()); }

// Lets a command tell an absent operand, which gets its own message, from one of the wrong type.
bool HoldsValue(int k) {
  Entry* e = ValueStack_At(k);
  return e && e->value();
}

std::uint8_t Fail(const char* message) {
  Engine_setCurrentMessage(message);
  return 0;
}

void Attach(Thing* plane, Thing* appearance) {
  RefPtr<Entry> entry(new Entry(appearance, kAppearanceId));
  plane->appendEntry(entry.get());
}

// The rectangle starts at (0, 0) because children are placed in the plane's own frame, where its
// start corner is the origin.
XyRect Sized(Surface3D& plane) { return XyRect::fromCornerAndSize({0, 0}, plane.size()); }

std::uint8_t WallPosNew(ExecutionContext*) {
  CoordinateValue* from = CoordinateOperand(1);
  if (!from) return 0;
  CoordinateValue* to = CoordinateOperand(0);
  if (!to) return 0;
  const Point3 p = Components(*from, 0);
  // The far end's z is a position, not a height, so the start's z is taken off it. A start at z
  // 2560 with a 2D far end gives q.z = 61440 - 2560 = 58880.
  const Point3 q = Difference(Components(*to, kStandardWallHeight), p);
  RefPtr<WallPos> w(new WallPos(p, q));
  return ValueStack_DropAndReplaceTop(w.get());
}

// A plane of type P (VPlane, Trigger) on the wall position on top.
template <class P>
std::uint8_t PlaneOnWallPos(ExecutionContext* context) {
  WallPos* w = WallPosOperand(0);
  if (!w) return 0;
  RefPtr<P> plane(new P(w->p, w->q));
  return ValueStack_ReplaceTopNamed(context, plane.get());
}

// Changes the trigger in place and returns that same object, so other holders of it see the
// reversal too.
std::uint8_t TriggerReverse(ExecutionContext* context) {
  auto* t = ValueStack_Operand<Trigger>(0, Types_trigger());
  if (!t) return 0;
  t->reverse();
  return context->returnTop();
}

// A wall showing the last wall bitmap; none (message set) without one.
RefPtr<Wall> WallWithLastBitmap(const WallPos& w) {
  Bitmap* bitmap = LastBitmap().get();
  if (!bitmap) {
    Engine_setCurrentMessage("No previous wall command to get bitmap from");
    return nullptr;
  }
  RefPtr<Wall> wall(new Wall(w.p, w.q));
  RefPtr<Picture> picture(new Picture(bitmap, Sized(*wall), false));
  picture->setTileSize({0x14000, 0});
  picture->stateValueMode(1, XyObject::kStateIds[0]);
  Attach(wall.get(), picture.get());
  return wall;
}

std::uint8_t WallNewReusingBitmap(ExecutionContext* context) {
  WallPos* w = WallPosOperand(0);
  if (!w) return 0;
  RefPtr<Wall> wall = WallWithLastBitmap(*w);
  if (!wall) return 0;
  return ValueStack_ReplaceTopNamed(context, wall.get());
}

std::uint8_t WallNewWithBitmap(ExecutionContext* context) {
  auto* b = ValueStack_Operand<BitmapValue>(1, Types_bitmapValue());
  if (!b) return 0;
  // Both operands are checked before the remembered bitmap is replaced, so a wrong operand leaves
  // the earlier bitmap available for reuse.
  WallPos* w = WallPosOperand(0);
  if (!w) return 0;
  // an empty bitmap value empties the last wall bitmap too
  LastBitmap() = b->bitmap();
  RefPtr<Wall> wall = WallWithLastBitmap(*w);
  if (!wall) return 0;
  return ValueStack_Drop1ReplaceTopNamed(context, wall.get());
}

// Leaves the remembered bitmap alone: a later reusing command still shows the bitmap from before
// this coloured wall.
std::uint8_t WallNewWithColor(ExecutionContext* context) {
  if (!HoldsValue(1)) return Fail("Unknown color specified for wall");
  auto* c = ValueStack_Operand<ColorValue>(1, Types_color());
  if (!c) return 0;
  WallPos* w = WallPosOperand(0);
  if (!w) return 0;
  RefPtr<Wall> wall(new Wall(w->p, w->q));
  RefPtr<RectShape> rect(new RectShape(Sized(*wall)));
  rect->setColors(c->colour(), Rgba{0, 0, 0, 0});
  Attach(wall.get(), rect.get());
  return ValueStack_Drop1ReplaceTopNamed(context, wall.get());
}

// From (operand k + 1) and to (operand k) of a horizontal plane.
bool PlaneCorners(int k, Point3* p, Point3* q) {
  if (!HoldsValue(k + 1)) {
    Engine_setCurrentMessage("Reusing last 'from' not yet supported");
    return false;
  }
  // The start must be 3D, since it supplies the plane's height. The far end may be 2D or 3D; its z
  // is ignored and q.z becomes 0.
  auto* from = ValueStack_Operand<Coordinate3D>(k + 1, Types_coordinate3D());
  if (!from) return false;
  CoordinateValue* to = CoordinateOperand(k);
  if (!to) return false;
  *p = Components(*from, 0);
  *q = {World_saturate(std::int64_t{to->component(0)} - p->x),
        World_saturate(std::int64_t{to->component(1)} - p->y), 0};
  return true;
}

std::uint8_t HPlaneNew(ExecutionContext* context) {
  Point3 p, q;
  if (!PlaneCorners(0, &p, &q)) return 0;
  RefPtr<HPlane> h(new HPlane(Types_hPlane(), p, q, true));
  return ValueStack_Drop1ReplaceTopNamed(context, h.get());
}

// Floors and ceilings differ just in the type record and the facing flag, which later decides from
// which side buildFrobs draws the children.
template <bool FacingUp>
std::uint8_t PicturePlaneNew(ExecutionContext* context) {
  if (!HoldsValue(2)) return Fail("Reusing last bitmap not yet supported");
  auto* b = ValueStack_Operand<BitmapValue>(2, Types_bitmapValue());
  if (!b) return 0;
  Point3 p, q;
  if (!PlaneCorners(0, &p, &q)) return 0;
  RefPtr<HPlane> h(new HPlane(FacingUp ? Types_floor() : Types_ceiling(), p, q, FacingUp));
  // Sized by localExtent rather than size, because the children are drawn in the turned frame.
  // With q = (-512, 256) the picture must be 256 wide and 512 deep to cover the plane.
  RefPtr<Picture> picture(
      new Picture(b->bitmap(), XyRect::fromCornerAndSize({0, 0}, h->localExtent()), false));
  picture->setTileSize({0x10000, 0x10000});
  picture->stateValueMode(0, XyObject::kStateIds[0]);
  picture->stateValueMode(0, XyObject::kStateIds[1]);
  Attach(h.get(), picture.get());
  return ValueStack_Drop2ReplaceTopNamed(context, h.get());
}

}  // namespace

void World_registerNatives() {
  Natives_add("HPlane_new", &HPlaneNew);
  Natives_add("Floor_new", &PicturePlaneNew<true>);
  Natives_add("Ceiling_new", &PicturePlaneNew<false>);
  Natives_add("Trigger_new", &PlaneOnWallPos<Trigger>);
  Natives_add("Trigger_reverse", &TriggerReverse);
  Natives_add("VPlane_new", &PlaneOnWallPos<VPlane>);
  // Belongs with the bitmap wall commands below, which store the reference this scanner marks.
  RootScanners_add("wall bitmap", &WallBitmap_ScanRoots);
  Projection_install();
  Natives_add("Wall_newWithBitmap", &WallNewWithBitmap);
  Natives_add("Wall_newReusingBitmap", &WallNewReusingBitmap);
  Natives_add("Wall_newWithColor", &WallNewWithColor);
  Natives_add("WallPos_new", &WallPosNew);
  Natives_add("World_newObject", &World_newObject);
}
