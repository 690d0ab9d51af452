#include "engine/scene/room.h"

#include <algorithm>
#include <cstddef>

#include "engine/display/color_value.h"
#include "engine/display/frap.h"
#include "engine/display/viewpoint.h"
#include "engine/display/warp.h"
#include "engine/foundation/errors.h"
#include "engine/foundation/mempool.h"
#include "engine/runtime/coordinates.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/lists.h"
#include "engine/runtime/natives.h"
#include "engine/runtime/numbervalue.h"
#include "engine/runtime/startup.h"

namespace {

constexpr std::int16_t kAppearanceId = -35;

// (v + 8192) >> 14 without shifting a negative value.
std::int64_t Round14(std::int64_t v) {
  const std::int64_t w = v + 8192;
  return w >= 0 ? w / 16384 : -((-w + 16383) / 16384);
}

Angle DirectionOf(std::int64_t x, std::int64_t y) {
  return Angle_OfVector(World_saturate(x), World_saturate(y));
}

// `point` - `from`, turned by `turn`, placed at `to`; z moved from `fromZ`
// to `toZ`.
Point3 Moved(Point3 point, Point3 from, std::int64_t toX, std::int64_t toY, std::int32_t toZ, Angle turn) {
  const std::int64_t s = Angle_Sine(turn);
  const std::int64_t c = Angle_Cosine(turn);
  const std::int64_t dx = std::int64_t{point.x} - from.x;
  const std::int64_t dy = std::int64_t{point.y} - from.y;
  return {World_saturate(toX + Round14(dx * c - dy * s)), World_saturate(toY + Round14(dx * s + dy * c)),
          World_saturate(std::int64_t{point.z} - from.z + toZ)};
}

// The frob of a room: the horizon row worked out when it was made.
class RoomFrob : public Frob {
 public:
  RoomFrob(DisplayObject* target, std::int32_t horizon) : Frob(target), horizon(horizon) {}
  std::int32_t horizon;
};

void SetRoomColour(RefObject* owner, std::int16_t nameId, RefObject* value) {
  auto* room = dynamic_cast<Room*>(static_cast<Thing*>(owner));
  auto* c = static_cast<ColorValue*>(Thing::checkType(static_cast<Thing*>(value), Types_color()));
  if (!room || !c) return;
  if (nameId == Room::kUpperId)
    room->setUpper(c->colour());
  else
    room->setLower(c->colour());
}

// A space given to a portal or doorway: a container, or a link to one (a
// script holds its rooms in variables and hands on links to them); none
// with the message set otherwise.
XyzObject* SpaceGiven(RefObject* value) {
  auto* v = static_cast<Thing*>(value);
  if (auto* link = dynamic_cast<LinkValue*>(v)) v = link->target();
  return static_cast<XyzObject*>(Thing::checkType(v, Types_container()));
}

void SetPortalProperty(RefObject* owner, std::int16_t nameId, RefObject* value) {
  auto* portal = dynamic_cast<Portal*>(static_cast<Thing*>(owner));
  if (!portal) return;
  if (nameId == Portal::kSceneId) {
    if (XyzObject* s = SpaceGiven(value)) portal->setScene(s);
    return;
  }
  auto* w = static_cast<WallPos*>(Thing::checkType(static_cast<Thing*>(value), Types_wallPos()));
  if (!w) return;
  portal->p = w->p;
  portal->q = w->q;
  portal->markDisplayChanged();
}

// A doorway's target or far side.
void SetDoorwayProperty(RefObject* owner, std::int16_t nameId, RefObject* value) {
  auto* door = dynamic_cast<Doorway*>(static_cast<Thing*>(owner));
  if (!door) return;
  if (nameId == Doorway::kTargetId) {
    if (XyzObject* s = SpaceGiven(value)) door->setTarget(s);
    return;
  }
  auto* w = static_cast<WallPos*>(Thing::checkType(static_cast<Thing*>(value), Types_wallPos()));
  if (!w) return;
  door->farP = w->p;
  door->farQ = w->q;
}

// Nested portal and doorway passes of one top-level walk: a space that
// shows or leads into several others that do the same again grows as a
// power of their number, so the whole walk has a budget besides each
// object's own nesting counter.
constexpr int kPassBudget = 4096;

// The frobs of the far scenes come from the engine's pool, and a few
// thousand passes of a full room can run a small pool out: a portal shows
// nothing further once less than this share of the pool is free, so the
// drawing runs short of far scenes rather than ending the program.
constexpr std::size_t kPortalPoolShare = 8;

bool PoolHasRoomForAFarScene() {
  return !MemPool::isStarted() || MemPool::freeBytes() >= MemPool::arenaSize() / kPortalPoolShare;
}
int g_portalDepth = 0;
int g_portalBudget = 0;
int g_doorDepth = 0;
int g_doorBudget = 0;

}  // namespace

// ---- the far-side transform ------------------------------------------------------

FarSide::FarSide(Point3 p0, Point3 q0, Point3 farP0, Point3 farQ0) : p(p0), q(q0), farP(farP0), farQ(farQ0) {
  turn =
      static_cast<Angle>(DirectionOf(-std::int64_t{farQ.x}, -std::int64_t{farQ.y}) - DirectionOf(q.x, q.y));
}

Point3 FarSide::toFar(Point3 point) const {
  return Moved(point, p, std::int64_t{farP.x} + farQ.x, std::int64_t{farP.y} + farQ.y, farP.z, turn);
}

Point3 FarSide::toNear(Point3 point) const {
  return Moved(point, farP, std::int64_t{p.x} + q.x, std::int64_t{p.y} + q.y, p.z, static_cast<Angle>(-turn));
}

// ---- rooms ------------------------------------------------------------------------

Room::Room() : Container(Types_room()) {}

void Room::setUpper(Rgba c) {
  if (c == upper_) return;
  upper_ = c;
  markChanged();
}

void Room::setLower(Rgba c) {
  if (c == lower_) return;
  lower_ = c;
  markChanged();
}

Entry* Room::getBuiltinProperty(std::int16_t nameId) {
  if (nameId != kUpperId && nameId != kLowerId) return Container::getBuiltinProperty(nameId);
  RefPtr<Thing> v(ColorValue_New(nameId == kUpperId ? upper_ : lower_));
  return Values_FreshProperty(this, nameId, v.get(), &SetRoomColour);
}

DisplayObject* Room::clone() { return new Room(*this); }

std::int32_t Room_horizonRow(const MonitorView& view) {
  const std::int64_t hs = std::max<std::int64_t>(std::int64_t{view.screen.bottom} - view.screen.top + 1, 0);
  // the plane's top edge holds the lower slope, its bottom edge the upper
  const std::int64_t lower = view.plane.top;
  const std::int64_t upper = view.plane.bottom;
  // A view of equal slopes has no horizon to speak of: its middle row.
  if (upper == lower) return static_cast<std::int32_t>(view.screen.top + hs / 2 - 1);
  return World_saturate(view.screen.bottom + hs * lower / (upper - lower));
}

Frob* Room::makeFrob(const MonitorView& view, Frob* reuse) {
  Frob* f = reuse;
  if (!f) {
    f = new RoomFrob(this, Room_horizonRow(view));
    f->bounds = view.clip;
  }
  Frap* pair = SharedFrap_ForColorPair(upper_, lower_);
  f->frap = pair;
  if (pair != frap_.get()) {
    frap_ = pair;
    markChanged();
  }
  return f;
}

void Room::paint(Pict& canvas, Frob& frob, RectList& dirty) {
  auto* f = dynamic_cast<RoomFrob*>(&frob);
  if (!f || !f->frap) return;
  const ShortRect area = frob.dirty.intersected(frob.bounds);
  if (area.isEmpty()) return;
  const std::int32_t horizon = f->horizon;
  if (upper_.alpha != 0 && horizon >= area.top) {
    const ShortRect sky =
        ShortRect::fromEdges(area.left, area.top, area.right, std::min<std::int32_t>(area.bottom, horizon));
    Paint_FillRect(canvas, sky, f->frap.get(), 0);
    dirty.add(sky);
  }
  if (lower_.alpha != 0 && horizon + 1 <= area.bottom) {
    const ShortRect ground = ShortRect::fromEdges(area.left, std::max<std::int32_t>(area.top, horizon + 1),
                                                  area.right, area.bottom);
    // Without a sky colour the pair is the ground's colour alone.
    Paint_FillRect(canvas, ground, f->frap.get(), upper_.alpha != 0 ? 1 : 0);
    dirty.add(ground);
  }
}

const TypeRecord* Types_room() { return EngineType<"Room">(); }

// ---- portals ------------------------------------------------------------------------

Portal::Portal(const XyRect& rect, XyzObject* scene, Point3 p0, Point3 q0)
    : XyObject(Types_portal(), rect), p(p0), q(q0), scene_(scene) {}

Entry* Portal::getBuiltinProperty(std::int16_t nameId) {
  // the scene stays where it is held
  if (nameId == kSceneId) return Values_ShownProperty(this, nameId, scene_.get(), &SetPortalProperty);
  if (nameId != kWindowId) return XyObject::getBuiltinProperty(nameId);
  RefPtr<Thing> v(new WallPos(p, q));
  return Values_FreshProperty(this, nameId, v.get(), &SetPortalProperty);
}

DisplayObject* Portal::clone() { return new Portal(*this); }

void Portal::buildFrobs(MonitorView& view, FrobCursor& cursor) {
  const ViewPosition saved = view.viewpoint;
  ViewPosition& v = view.viewpoint;
  v.x = World_saturate(std::int64_t{v.x} - (std::int64_t{rect_.x} - origin_.x));
  v.z = World_saturate(std::int64_t{v.z} - (std::int64_t{rect_.y} - origin_.y));
  const ShortRect clip = view.clip;
  if (updateFrob(view, cursor)) {
    if (q.y != 0 || q.x > 0) {
      const Angle w = DirectionOf(-std::int64_t{q.x}, -std::int64_t{q.y});
      const Point turned = Paint_RotatePoint(v.x, v.y, w);
      v.x = turned.x;
      v.y = turned.y;
      v.direction = static_cast<Angle>(v.direction + w);
    }
    v.x = World_saturate(std::int64_t{v.x} + p.x + q.x);
    v.y = World_saturate(std::int64_t{v.y} + p.y + q.y);
    v.z = World_saturate(std::int64_t{v.z} + p.z);
    const bool top = g_portalDepth == 0;
    if (top) g_portalBudget = kPassBudget;
    ++nesting;
    if (nesting < kNestingLimit && scene_ && g_portalBudget > 0 && PoolHasRoomForAFarScene()) {
      --g_portalBudget;
      ++g_portalDepth;
      FrobCursor child = cursor.child();
      scene_->buildFrobs(view, child);
      --g_portalDepth;
    }
    --nesting;
  }
  view.clip = clip;
  view.viewpoint = saved;
}

const TypeRecord* Types_portal() { return EngineType<"Portal">(); }

// ---- doorways -------------------------------------------------------------------------

Doorway::Doorway(Point3 p0, Point3 q0, XyzObject* target, Point3 farP0, Point3 farQ0)
    : VPlane(Types_doorway(), p0, q0), farP(farP0), farQ(farQ0), target_(target) {
  bumpable_ = false;
}

Entry* Doorway::getBuiltinProperty(std::int16_t nameId) {
  // the target keeps the Entry that holds it (the property's own when
  // nothing does); writing the property gives the doorway a new target
  if (nameId == kTargetId) return Values_ShownProperty(this, nameId, target_.get(), &SetDoorwayProperty);
  if (nameId == kFarSideId) {
    RefPtr<Thing> v(new WallPos(farP, farQ));
    return Values_FreshProperty(this, nameId, v.get(), &SetDoorwayProperty);
  }
  return VPlane::getBuiltinProperty(nameId);
}

DisplayObject* Doorway::clone() { return new Doorway(*this); }

void Doorway::collide(Motion& motion) {
  if (bumpable()) {
    VPlane::collide(motion);
    return;
  }
  const bool top = g_doorDepth == 0;
  if (top) g_doorBudget = kPassBudget;
  ++nesting;
  ++g_doorDepth;
  const FarSide side = farSide();
  if (nesting <= kNestingLimit && g_doorBudget > 0 && target_ &&
      Box3::fromCorners(p, {World_saturate(std::int64_t{p.x} + q.x), World_saturate(std::int64_t{p.y} + q.y),
                            World_saturate(std::int64_t{p.z} + q.z)})
          .intersects(motion.sweep) &&
      isInFront(motion.current.position)) {
    --g_doorBudget;
    const MotionPlace kept = motion.current;
    const MotionPlace keptStop = motion.stop;
    const bool keptStopped = motion.stopped();
    const RefPtr<Thing> keptObstacle = motion.obstacle;
    MotionPlace& c = motion.current;
    c.position = side.toFar(c.position);
    c.facing = static_cast<Angle>(c.facing + side.turn);
    c.heading = static_cast<Angle>(c.heading + side.turn);
    c.space = target_;
    motion.aim();
    motion.stop.space = nullptr;
    motion.setStopped(false);
    target_->collide(motion);
    std::int32_t distance = kept.distance;
    if (motion.stopped() && std::int64_t{motion.total} - motion.current.distance >= 256) {
      // The far obstacle lies before the end of the move: the mover stops
      // on this side.
      distance = World_saturate(std::int64_t{motion.current.distance} + 256);
      MotionPlace& s = motion.stop;
      s.position = side.toNear(s.position);
      s.facing = static_cast<Angle>(s.facing - side.turn);
      s.heading = static_cast<Angle>(s.heading - side.turn);
      s.space = kept.space;
    } else {
      motion.stop = keptStop;
      motion.setStopped(keptStopped);
      motion.obstacle = keptObstacle;
    }
    motion.current = kept;
    motion.current.distance = distance;
    motion.aim();
    if (motion.stopAtCrossing(this, WorldVec::of(p), WorldVec::of(q))) {
      MotionPlace& s = motion.stop;
      s.position.x = World_saturate(std::int64_t{s.position.x} - (q.y >> 8));
      s.position.y = World_saturate(std::int64_t{s.position.y} + (q.x >> 8));
      s.position = side.toFar(s.position);
      s.facing = static_cast<Angle>(s.facing + side.turn);
      s.heading = static_cast<Angle>(s.heading + side.turn);
      s.space = target_;
      const std::int64_t left = std::int64_t{motion.current.distance} - 768;
      motion.current.distance = left > 0 ? World_saturate(left) : 1;
    }
  }
  --g_doorDepth;
  --nesting;
}

const TypeRecord* Types_doorway() { return EngineType<"Doorway">(); }

// ---- natives ----------------------------------------------------------------------------

namespace {

std::uint8_t RoomNew(ExecutionContext* context) {
  RefPtr<Room> room(new Room());
  return ValueStack_PushNamed(context, room.get());
}

XyzObject* SpaceOperand(int k) { return ValueStack_Operand<XyzObject>(k, Types_container()); }

std::uint8_t PortalNew(ExecutionContext* context) {
  auto* a = ValueStack_Operand<Coordinate2D>(3, Types_coordinate2D());
  if (!a) return 0;
  auto* b = ValueStack_Operand<Coordinate2D>(2, Types_coordinate2D());
  if (!b) return 0;
  XyzObject* scene = SpaceOperand(1);
  if (!scene) return 0;
  auto* w = ValueStack_Operand<WallPos>(0, Types_wallPos());
  if (!w) return 0;
  const Point corner{a->component(0), a->component(1)};
  const Point size{World_saturate(std::int64_t{b->component(0)} - corner.x),
                   World_saturate(std::int64_t{b->component(1)} - corner.y)};
  RefPtr<Portal> portal(new Portal(XyRect::fromCornerAndSize(corner, size), scene, w->p, w->q));
  return ValueStack_Drop3ReplaceTopNamed(context, portal.get());
}

// A doorway with its portal (entry -35) showing the far side.
RefPtr<Doorway> MakeDoorway(const WallPos& near, XyzObject* target, Point3 farP, Point3 farQ) {
  RefPtr<Doorway> door(new Doorway(near.p, near.q, target, farP, farQ));
  RefPtr<Portal> portal(new Portal(XyRect::fromCornerAndSize({0, 0}, door->size()), target, farP, farQ));
  RefPtr<Entry> entry(new Entry(portal.get(), kAppearanceId));
  door->appendEntry(entry.get());
  return door;
}

std::uint8_t DoorwayNewTo(ExecutionContext* context) {
  auto* near = ValueStack_Operand<WallPos>(2, Types_wallPos());
  if (!near) return 0;
  XyzObject* space = SpaceOperand(1);
  if (!space) return 0;
  auto* far = ValueStack_Operand<WallPos>(0, Types_wallPos());
  if (!far) return 0;
  RefPtr<Doorway> door = MakeDoorway(*near, space, far->p, far->q);
  // Three operands leave the stack: the new doorway takes the place of
  // the first.
  return ValueStack_Drop2ReplaceTopNamed(context, door.get());
}

std::uint8_t DoorwayNew(ExecutionContext* context) {
  auto* near = ValueStack_Operand<WallPos>(1, Types_wallPos());
  if (!near) return 0;
  XyzObject* space = SpaceOperand(0);
  if (!space) return 0;
  const Point3 farP{World_saturate(std::int64_t{near->p.x} + near->q.x),
                    World_saturate(std::int64_t{near->p.y} + near->q.y), near->p.z};
  RefPtr<Doorway> door = MakeDoorway(*near, space, farP, near->q);
  return ValueStack_Drop1ReplaceTopNamed(context, door.get());
}

}  // namespace

namespace {
bool IsWorldSpace(Thing* object) { return object && object->isA(Types_container()); }
}  // namespace

void Room_registerNatives() {
  Viewpoint_setSpaceTest(&IsWorldSpace);
  Natives_add("Doorway_newTo", &DoorwayNewTo);
  Natives_add("Doorway_new", &DoorwayNew);
  Natives_add("Portal_new", &PortalNew);
  Natives_add("Room_new", &RoomNew);
}
