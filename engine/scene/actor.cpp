/*
 * Turns script calls and mouse movement into changes of an actor's viewpoint, and draws the actor
 * as an upright picture facing the viewer. The directional move natives and mouse steering both go
 * through move, which lets the objects of the space cut a motion short, takes over the place where
 * it stopped and tells the obstacle; rising, sinking and turning write the viewpoint directly.
 * Properties are read as fresh entries whose setter is SetActorProperty. In drawing, buildFrobs
 * stores the bearing and distance that makeFrob needs to pick the view and the depth, so the two
 * must run in that order.
 */
#include "engine/scene/actor.h"

#include <cstdlib>
#include <ostream>

#include "engine/display/bitmap_value.h"
#include "engine/display/events.h"
#include "engine/display/mouse.h"
#include "engine/display/picture.h"
#include "engine/display/screen.h"
#include "engine/foundation/errors.h"
#include "engine/runtime/coordinates.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/lists.h"
#include "engine/runtime/natives.h"
#include "engine/runtime/numbervalue.h"
#include "engine/runtime/startup.h"
#include "engine/scene/projection.h"
#include "engine/scene/room.h"

namespace {

// The actor whose move is being tested: it never bumps into itself.
const Actor* g_mover = nullptr;

// The frob of an actor: a plane frob ordered by its distance from the
// viewer.
class ActorFrob : public PlaneFrob {
 public:
  ActorFrob(DisplayObject* target, const ViewPosition& view, Point3 extent)
      : PlaneFrob(target, view, extent, {extent.x, extent.z}) {}
  std::int32_t depthKey() const override { return depth; }
  // Written by makeFrob on each successful pass, reused frobs included, so the order follows the
  // current distance.
  std::int32_t depth = 0;
};

// Counts from the top of the value stack, which is 0. The type is not checked here, so callers
// test or cast the result.
Thing* ValueOf(int k) {
  Entry* e = ValueStack_At(k);
  return e ? e->value() : nullptr;
}

int EntryCount(Thing* list) {
  int n = 0;
  if (list)
    for (Entry* e = list->firstEntry(); e; e = e->next()) ++n;
  return n;
}

// Entries count from 1. Index 0, which Actor_viewIndex gives for no view, matches nothing and
// yields null, as does an index past the end.
Entry* EntryAt(Thing* list, int index) {
  int k = 1;
  for (Entry* e = list ? list->firstEntry() : nullptr; e; e = e->next(), ++k)
    if (k == index) return e;
  return nullptr;
}

// Setter handed out with each property entry made by getBuiltinProperty. A value of the wrong type
// leaves the actor as it was.
void SetActorProperty(RefObject* owner, std::int16_t nameId, RefObject* raw) {
  auto* actor = dynamic_cast<Actor*>(static_cast<Thing*>(owner));
  auto* value = static_cast<Thing*>(raw);
  if (!actor) return;
  switch (nameId) {
    case Actor::kForwardId:
    case Actor::kTurnId: {
      auto* n = static_cast<NumberValue*>(Thing::checkType(value, Types_number()));
      if (!n) return;
      (nameId == Actor::kForwardId ? actor->forwardFactor : actor->turnFactor) = n->toInt();
      return;
    }
    case Actor::kSizeId: {
      auto* c = static_cast<Coordinate2D*>(Thing::checkType(value, Types_coordinate2D()));
      // The 2D size holds width and height; height goes to z because the actor stands upright, and
      // the depth y stays 0.
      if (c) actor->setSize({c->component(0), 0, c->component(1)});
      return;
    }
    case Actor::kAppearanceId: {
      Thing* list = Thing::checkType(value, Types_list());
      if (list) actor->setAppearance(list);
      return;
    }
    default:
      break;
  }
  // Works on a copy, so a refused write cannot leave the viewpoint half changed. A name other than
  // the viewpoint's is first tried as a single viewpoint property; if that is refused, a whole
  // viewpoint is still accepted as the value.
  Viewpoint v = actor->viewpoint();
  if (nameId == Actor::kViewpointId || !v.setProperty(nameId, value)) {
    auto* whole = dynamic_cast<ViewpointValue*>(value);
    if (!whole) {
      if (nameId == Actor::kViewpointId) Thing::checkType(value, Types_viewpoint());
      return;
    }
    // the refusal of the single property is not the write's
    Engine_clearCurrentMessage();
    v = whole->viewpoint();
  }
  // The new space is set aside and the old one put back before the viewpoint is stored. Otherwise
  // setSpace would find old and new equal and return without moving the actor's entry to the new
  // space.
  RefPtr<Thing> space = v.space;
  v.space = actor->viewpoint().space;
  actor->viewpoint() = v;
  actor->setSpace(space.get());
  actor->markChanged();
}

// The limit must not be negative; the result lies from -limit to limit inclusive.
std::int64_t Clamp(std::int64_t v, std::int64_t limit) {
  return v > limit ? limit : (v < -limit ? -limit : v);
}

}  // namespace

// ---- actors -----------------------------------------------------------------------

Actor::Actor(const Viewpoint& viewpoint) : Actor(Types_actor(), viewpoint) {}

// Not bumpable by default, so collide makes other movers stop at a crossing instead of sliding
// along the sides, and they send kEventBumped rather than kEventBumpedSolid.
Actor::Actor(const TypeRecord* type, const Viewpoint& viewpoint) : XyzObject(type), viewpoint_(viewpoint) {
  bumpable_ = false;
}

Actor::Actor(const Viewpoint& viewpoint, Point3 size, Thing* appearance) : Actor(Types_actor(), viewpoint) {
  size_ = size;
  // Stands only when no appearance is given; setAppearance replaces it with the entry count.
  viewCount_ = 1;
  if (appearance) setAppearance(appearance);
}

// The count is capped at 0x7FFF to fit its 16-bit field. It is taken once here, so entries added
// to the list later do not change it.
void Actor::setAppearance(Thing* list) {
  appearance_ = list;
  const int n = EntryCount(list);
  viewCount_ = static_cast<std::int16_t>(n > 0x7FFF ? 0x7FFF : n);
  markChanged();
}

// The viewpoint always takes the new space, even null. The entry moves only if it lay directly in
// the old space and there is a new one to receive it.
void Actor::setSpace(Thing* space) {
  RefPtr<Thing> old = viewpoint_.space;
  viewpoint_.space = space;
  if (old.get() == space || !space) return;
  Entry* e = owner();
  if (!e || !old || e->container() != old.get()) return;
  // Detaching may drop the container's reference, so the entry is held until it has been appended
  // again.
  RefPtr<Entry> keep(e);
  if (!e->detach()) return;
  space->appendEntry(e);
}

int Actor::stateValueMode(int mode, std::int16_t nameId) {
  if (nameId != kDepthSortedId) return XyzObject::stateValueMode(mode, nameId);
  // The flag is compared before and after because the mode may merely ask for the state; only a
  // real change marks the actor changed.
  const bool before = depthSorted_;
  const int answer = StateValue_ApplyToFlag(mode, &depthSorted_);
  if (before != depthSorted_) markChanged();
  return answer;
}

// Built-in names are answered before the ordinary member lookup, so an entry of the same name
// inside the actor cannot hide them. The type number plays no part for these names.
Entry* Actor::getMember(std::int16_t nameId, std::int16_t typeNumber) {
  if (Viewpoint::isProperty(nameId) || nameId == kForwardId || nameId == kTurnId || nameId == kSizeId ||
      nameId == kViewpointId || nameId == kAppearanceId)
    return getBuiltinProperty(nameId);
  return XyzObject::getMember(nameId, typeNumber);
}

Entry* Actor::getBuiltinProperty(std::int16_t nameId) {
  RefPtr<Thing> v;
  switch (nameId) {
    case kForwardId:
      v = NumberValue_NewInteger(forwardFactor);
      break;
    case kTurnId:
      v = NumberValue_NewInteger(turnFactor);
      break;
    case kSizeId:
      v = Coordinate2D_New(size_.x, size_.z);
      break;
    case kViewpointId:
      v = new ViewpointValue(viewpoint_);
      break;
    case kAppearanceId:
      // Hands out a copy of the list, so the actor's own takes a new appearance through the
      // setter, which also recounts the views.
      if (appearance_) v = appearance_->copy();
      return Values_FreshProperty(this, nameId, v.get(), &SetActorProperty);
    default:
      // Covers single viewpoint properties; a name the viewpoint does not know falls through to
      // the base class.
      v = viewpoint_.getProperty(nameId);
      if (!v) return XyzObject::getBuiltinProperty(nameId);
      break;
  }
  return Values_FreshProperty(this, nameId, v.get(), &SetActorProperty);
}

void Actor::describe(std::ostream& out, int indent) {
  out << className();
  viewpoint_.describe(out);
  describeBody(out, indent);
}

DisplayObject* Actor::clone() { return new Actor(*this); }

// The picture is first made in makeFrob; until then any point counts as a hit.
bool Actor::hit(Point mouse) { return picture_ ? picture_->hit(mouse) : true; }

int Actor::hasBuiltinEvent(std::int16_t eventId) { return steerByMouse(nullptr, eventId, true); }

// Without a context there is no movement binding to read, so this call answers 0 and moves
// nothing; steering happens through runBuiltinEventIn.
int Actor::runBuiltinEvent(std::int16_t eventId, Thing*) { return steerByMouse(nullptr, eventId, false); }

int Actor::runBuiltinEventIn(ExecutionContext* context, std::int16_t eventId, Thing*) {
  return steerByMouse(context, eventId, false);
}

// Positive y moves forward and positive x turns right. With both factors at 100, x = 256 and y =
// 2560 drop the sideways part and give forward 256000 >> 3 = 32000, or 125 units. For x = 1280 and
// y = 0 the turn is -128000 >> 7 = -1000, stored as 64536.
Steering Actor_steering(std::int64_t x, std::int64_t y, std::int32_t forwardFactor, std::int32_t turnFactor) {
  // This wide clamp is only for comparing the axes: it keeps llabs defined for the lowest 64-bit
  // value and 4 * ay from overflowing.
  const std::int64_t ax = std::llabs(Clamp(x, std::int64_t{1} << 40));
  const std::int64_t ay = std::llabs(Clamp(y, std::int64_t{1} << 40));
  std::int64_t cx = Clamp(x, 76800);
  std::int64_t cy = Clamp(y, 35840);
  // One axis is dropped when the other is over four times larger, or when the larger is below 5
  // units (1280). So x = 1000, y = 900 only turns, while x = 3000, y = 2000 does both. Equal
  // nonzero axes are both kept.
  if (ax > 4 * ay || (ax < 1280 && ax > ay)) cy = 0;
  if (ay > 4 * ax || (ay < 1280 && ay > ax)) cx = 0;
  Steering s;
  // |cy| and |cx| stay below 2^17, so neither product leaves 64 bits.
  s.forward = World_saturate((cy * forwardFactor) >> 3);
  s.turn = static_cast<Angle>(static_cast<std::uint64_t>((-cx * turnFactor) >> 7) & 0xFFFF);
  return s;
}

// A query answers 1 for the mouse-moved event without touching the actor. A real run answers 0
// when the context binds no 2D movement.
int Actor::steerByMouse(ExecutionContext* context, std::int16_t eventId, bool query) {
  if (eventId != kEventMouseMoved) return 0;
  if (query) return 1;
  Entry* e = context ? context->findBinding(kMovementNameId) : nullptr;
  auto* movement = e ? dynamic_cast<Coordinate2D*>(e->value()) : nullptr;
  if (!movement || !movement->isA(Types_coordinate2D())) return 0;
  const Steering s =
      Actor_steering(movement->component(0), movement->component(1), forwardFactor, turnFactor);
  // move can run bump handlers that drop the last other reference to the actor, and the lines
  // after it still write to it.
  RefPtr<Actor> keep(this);
  // The step uses the old facing. The turn is then added to the facing that move left behind,
  // which a stop may have changed.
  move(s.forward, 0);
  viewpoint_.direction = static_cast<Angle>(viewpoint_.direction + s.turn);
  markChanged();
  Entry* m = context->findBinding(kMouseNameId);
  if (m && m->value() && Events_inputHooks().screenOfMouse) {
    if (DisplayObject* screen = Events_inputHooks().screenOfMouse(m->value())) Mouse_HoldPointer(screen);
  }
  return 1;
}

// Each pass tries the remaining distance from the current place. An unhindered motion is added and
// ends the loop; a stopped one hands its place, heading and remaining distance to the next pass.
// Whatever is left after the last pass is dropped.
void Actor::move(std::int32_t distance, Angle relative) {
  RefPtr<Actor> keep(this);
  RefPtr<Thing> keepSpace = viewpoint_.space;
  Angle heading = static_cast<Angle>(viewpoint_.direction + relative);
  // A bump handler may move another actor from inside this call, so the outer mover is saved here
  // and restored at the end.
  const Actor* outer = g_mover;
  g_mover = this;
  for (int pass = 0; pass < kPasses; ++pass) {
    // An actor whose space is null or not an XyzObject moves the full distance without collision.
    auto* space = dynamic_cast<XyzObject*>(viewpoint_.space.get());
    Motion motion(space, position(), kRadius, viewpoint_.direction, heading, distance);
    if (space) space->collide(motion);
    if (!motion.stopped()) {
      viewpoint_.x = World_saturate(std::int64_t{viewpoint_.x} + motion.vector.x);
      viewpoint_.y = World_saturate(std::int64_t{viewpoint_.y} + motion.vector.y);
      viewpoint_.z = World_saturate(std::int64_t{viewpoint_.z} + motion.vector.z);
      break;
    }
    const MotionPlace& stop = motion.stop;
    // The stop may lie in another space; setSpace moves the actor's entry along with the
    // viewpoint.
    setSpace(stop.space.get());
    viewpoint_.direction = stop.facing;
    viewpoint_.x = stop.position.x;
    viewpoint_.y = stop.position.y;
    viewpoint_.z = stop.position.z;
    // Distance 0 means there is nothing to tell, which is why collide raises it to at least 1 for
    // a crossed actor.
    if (motion.current.distance != 0 && motion.obstacle) {
      auto* o = dynamic_cast<DisplayObject*>(motion.obstacle.get());
      const bool solid = o && dynamic_cast<XyzObject*>(o) && static_cast<XyzObject*>(o)->bumpable();
      EventRecord event;
      event.eventId = solid ? kEventBumpedSolid : kEventBumped;
      // The mover is the event's parameter, so a handler's filter value is compared with it. It is
      // also bound under a second name that depends on the kind of bump.
      event.parameter = this;
      if (RefPtr<ExecutionContext> handler = o ? DisplayObject_handlerFor(o, event) : nullptr) {
        handler->bindName(solid ? kMoverSolidNameId : kMoverNameId, this);
        Event_RunHandler(event, handler.get(), false);
      }
    }
    heading = stop.heading;
    distance = stop.distance;
  }
  g_mover = outer;
  markChanged();
}

void Actor::collide(Motion& motion) {
  if (this == g_mover) return;
  // The actor is tested at half its height, since its viewpoint's z marks its foot.
  const std::int64_t mz = std::int64_t{viewpoint_.z} + size_.z / 2;
  const Box3& b = motion.sweep;
  if (viewpoint_.x < b.minX || viewpoint_.x > b.maxX || viewpoint_.y < b.minY || viewpoint_.y > b.maxY ||
      mz < b.minZ || mz > b.maxZ)
    return;
  const std::int64_t r = motion.current.radius;
  const std::int64_t x = viewpoint_.x, y = viewpoint_.y;
  struct Side {
    WorldVec p, q, reach;
  };
  // The outward reach of the last two sides is kept as it stands: their
  // slide test never succeeds, so movers stop at them instead of sliding.
  const Side sides[4] = {
      {{x - r, y - r, mz}, {2 * r, 0, 0}, {0, r, 0}},
      {{x + r, y + r, mz}, {-2 * r, 0, 0}, {0, -r, 0}},
      {{x + r, y - r, mz}, {0, 2 * r, 0}, {r, 0, 0}},
      {{x - r, y + r, mz}, {0, -2 * r, 0}, {-r, 0, 0}},
  };
  for (const Side& s : sides) {
    // A bumpable actor may deflect the mover along the side; any other one only stops it for the
    // moment, so it can be told and then passed.
    if (bumpable()) {
      if (motion.bumpAndSlide(this, s.p, s.q, s.reach)) return;
      continue;
    }
    if (motion.stopAtCrossing(this, s.p, s.q)) {
      // Shifts the stop across the side, into the square, so the next pass starts beyond it. With
      // r = 12800 the shift is 25600 >> 8 = 100, under half a unit.
      Point3& at = motion.stop.position;
      at.x = World_saturate(at.x - (s.q.y >> 8));
      at.y = World_saturate(at.y + (s.q.x >> 8));
      if (motion.current.distance <= 0) motion.current.distance = 1;
      return;
    }
  }
}

// The angle wraps at 0x10000, a full turn. With 4 views, 0x1000 is added: a difference of 0x3800
// gives 0x4800, times 4 is 0x12000, so index 2. The remainder by count keeps the index inside a
// list that now has fewer entries than views.
int Actor_viewIndex(Angle bearing, Angle direction, int views, int count) {
  if (views <= 0 || count <= 0) return 0;
  const auto a = static_cast<Angle>(bearing - direction + 0x8000 / (2 * views));
  return static_cast<int>(((std::int64_t{views} * a) >> 16) % count) + 1;
}

// Rewrites the view into the actor's own frame, with its picture plane square to the line of
// sight, draws picture and children there, then restores it. The view is shared with whatever is
// drawn next, so a new exit after the first change must restore viewpoint and clip too.
void Actor::buildFrobs(MonitorView& view, FrobCursor& cursor) {
  const ViewPosition saved = view.viewpoint;
  const ShortRect clip = view.clip;
  ViewPosition& v = view.viewpoint;
  const std::int64_t dx = std::int64_t{viewpoint_.x} - v.x;
  const std::int64_t dy = std::int64_t{viewpoint_.y} - v.y;
  // At the viewer's own place the actor has no side to show.
  if (dx == 0 && dy == 0) return;
  // b is measured from the y axis towards x. An actor straight along +y from the viewer has b = 0
  // and bearing 0xC000, which points along -y, back at the viewer.
  const Angle b = Angle_OfVector(World_saturate(dy), World_saturate(dx));
  v.direction = static_cast<Angle>(v.direction + b);
  bearing_ = static_cast<Angle>(0xC000 - b);
  // Distance from one component and the angle. The larger component is used so that the divisor
  // stays away from zero; it has the sign of its sine or cosine, so the result is positive.
  std::int64_t g;
  if (std::llabs(dx) < std::llabs(dy))
    g = dy * 0x4000 / Angle_Cosine(b);
  else
    g = dx * 0x4000 / Angle_Sine(b);
  distance_ = g;
  // In the actor's frame the picture starts at x = 0, so the viewer stands at half its width, the
  // distance in front of it, and at a height measured from the actor's foot.
  v.x = size_.x >> 1;
  v.y = World_saturate(-g);
  v.z = World_saturate(std::int64_t{saved.z} - viewpoint_.z);
  if (updateFrob(view, cursor)) {
    FrobCursor child = cursor.child();
    if (picture_) picture_->buildFrobs(view, child);
    buildChildFrobs(view, child);
  }
  view.viewpoint = saved;
  view.clip = clip;
}

// Answers null when the upright is out of view or no bitmap fits the angle. A frob made here is
// deleted on such a failure; the one passed in for reuse is left to the caller.
Frob* Actor::makeFrob(const MonitorView& view, Frob* reuse) {
  const Point3 extent{size_.x, 0, size_.z};
  auto* old = dynamic_cast<ActorFrob*>(reuse);
  ActorFrob* f = nullptr;
  const ViewPosition& v = view.viewpoint;
  // The projection depends only on the relative view and the size, so an unchanged pair keeps the
  // old bounds.
  if (old && old->view.x == v.x && old->view.y == v.y && old->view.z == v.z &&
      old->view.direction == v.direction && old->extent == extent) {
    f = old;
  } else {
    UprightCorners corners;
    if (!Projection_uprightCorners(v, size_.x, size_.z, &corners) ||
        !Projection_uprightVisible(corners, view.plane))
      return nullptr;
    f = new ActorFrob(this, v, extent);
    // With an empty clip the bounds stay as constructed, and the test below decides whether the
    // frob is dropped.
    if (!view.clip.isEmpty()) {
      const UprightScreen screen = Projection_uprightScreen(corners, view);
      f->bounds = screen.bounds;
    }
    if (f->bounds.isEmpty()) {
      delete f;
      return nullptr;
    }
  }
  // Depth, view and flags are renewed for a reused frob too: an actor that turns on the spot needs
  // another bitmap though the relative view is unchanged.
  f->depth = World_saturate(distance_);
  Bitmap* bitmap = nullptr;
  const int index =
      Actor_viewIndex(bearing_, viewpoint_.direction, viewCount_, EntryCount(appearance_.get()));
  if (Entry* e = EntryAt(appearance_.get(), index)) {
    if (auto* bv = dynamic_cast<BitmapValue*>(e->value())) bitmap = bv->bitmap();
  }
  if (!bitmap) {
    if (f != reuse) delete f;
    return nullptr;
  }
  // One picture serves all views; later passes only exchange its bitmap and size when they differ.
  if (!picture_) {
    picture_ = new Picture(bitmap, XyRect{}, false);
    picture_->stateValueMode(0, kClipsNameId);
  } else if (picture_->source() != bitmap) {
    picture_->setSource(bitmap);
  }
  if (picture_->rect().width != size_.x || picture_->rect().height != size_.z)
    picture_->setSize({size_.x, size_.z});
  // The bit is also cleared, so a reused frob does not keep an earlier depth-sorting choice.
  f->flags =
      static_cast<std::uint8_t>(depthSorted_ ? f->flags | kFrobDepthOrdered : f->flags & ~kFrobDepthOrdered);
  return f;
}

const TypeRecord* Types_actor() { return EngineType<"Actor">(); }

// A list is used as given and a bitmap becomes a one-entry list, hence one view. Anything else
// gives no appearance, with size 0 even when a size is passed.
RefPtr<Actor> Actor_make(Thing* appearance, const Viewpoint& viewpoint, Thing* size) {
  RefPtr<Thing> list;
  if (dynamic_cast<ListValue*>(appearance)) {
    list = appearance;
  } else if (auto* b = dynamic_cast<BitmapValue*>(appearance)) {
    list = new ListValue();
    // A value already held by a container is copied rather than moved.
    Entry* own = b->owner();
    RefPtr<Thing> shown(own && own->container() ? b->copy() : b);
    RefPtr<Entry> entry(new Entry(shown.get()));
    list->appendEntry(entry.get());
  }
  Point3 s{0, 0, 0};
  // Default size of 120 by 240 units in 24.8, replaced only by a 2D coordinate.
  if (list) s = {0x7800, 0, 0xF000};
  if (list && size) {
    if (auto* c = dynamic_cast<Coordinate2D*>(size)) s = {c->component(0), 0, c->component(1)};
  }
  RefPtr<Actor> actor(new Actor(viewpoint, s, list.get()));
  return actor;
}

// ---- cameras -----------------------------------------------------------------------

Camera::Camera(const Viewpoint& viewpoint) : Actor(Types_camera(), viewpoint) {}
// Overridden so the copy stays a Camera in C++; Actor::clone would build a plain Actor, which the
// cast in WallStep rejects.
DisplayObject* Camera::clone() { return new Camera(*this); }

const TypeRecord* Types_camera() { return EngineType<"Camera">(); }

// ---- natives ------------------------------------------------------------------------

namespace {

ViewpointValue* ViewpointOperand(int k) { return ValueStack_Operand<ViewpointValue>(k, Types_viewpoint()); }
Actor* ActorOperand(int k) { return ValueStack_Operand<Actor>(k, Types_actor()); }

std::uint8_t NewAt(ExecutionContext* context) {
  ViewpointValue* v = ViewpointOperand(0);
  if (!v) return 0;
  RefPtr<Actor> a = Actor_make(nullptr, v->viewpoint(), nullptr);
  return ValueStack_ReplaceTopNamed(context, a.get());
}

// The viewpoint is on top with the appearance below it. The appearance is not type-checked: a
// value that is neither list nor bitmap gives an actor without one.
std::uint8_t NewShowing(ExecutionContext* context) {
  ViewpointValue* v = ViewpointOperand(0);
  if (!v) return 0;
  RefPtr<Actor> a = Actor_make(ValueOf(1), v->viewpoint(), nullptr);
  return ValueStack_Drop1ReplaceTopNamed(context, a.get());
}

std::uint8_t NewShowingSized(ExecutionContext* context) {
  ViewpointValue* v = ViewpointOperand(1);
  if (!v) return 0;
  auto* size = ValueStack_Operand<Coordinate2D>(0, Types_coordinate2D());
  if (!size) return 0;
  RefPtr<Actor> a = Actor_make(ValueOf(2), v->viewpoint(), size);
  return ValueStack_Drop2ReplaceTopNamed(context, a.get());
}

// Relative is the angle added to the facing, 0x4000 being a quarter turn to the left. The negation
// is done in 64 bits because the lowest 32-bit distance has no positive counterpart.
template <int Sign, Angle Relative>
std::uint8_t Move(ExecutionContext* context) {
  Actor* a = ActorOperand(1);
  if (!a) return 0;
  std::int32_t d = 0;
  if (!Coordinate_ComponentFrom(ValueOf(0), &d)) return 0;
  a->move(Sign < 0 ? World_saturate(-std::int64_t{d}) : d, Relative);
  return context->returnAssigned();
}

// Changes the height directly, without move's collision test and without telling anything in the
// way.
template <int Sign>
std::uint8_t Rise(ExecutionContext* context) {
  Actor* a = ActorOperand(1);
  if (!a) return 0;
  std::int32_t d = 0;
  if (!Coordinate_ComponentFrom(ValueOf(0), &d)) return 0;
  a->viewpoint().z = World_saturate(std::int64_t{a->viewpoint().z} + Sign * std::int64_t{d});
  a->markChanged();
  return context->returnAssigned();
}

// The operand is in radians; the sum wraps round a full turn when cast back to Angle.
template <int Sign>
std::uint8_t Turn(ExecutionContext* context) {
  Actor* a = ActorOperand(1);
  if (!a) return 0;
  auto* n = ValueStack_Operand<NumberValue>(0, Types_number());
  if (!n) return 0;
  const Angle by = Angle_FromRadians(n->real());
  a->viewpoint().direction = static_cast<Angle>(a->viewpoint().direction + Sign * by);
  a->markChanged();
  return context->returnAssigned();
}

std::uint8_t SetDirection(ExecutionContext* context) {
  Actor* a = ActorOperand(1);
  if (!a) return 0;
  auto* d = ValueStack_Operand<DirectionValue>(0, Types_direction());
  if (!d) return 0;
  a->viewpoint().direction = d->angle();
  a->markChanged();
  return context->returnAssigned();
}

// Replaces the stack top without the naming step of the actor constructors, so the context is not
// used.
std::uint8_t CameraNew(ExecutionContext*) {
  ViewpointValue* v = ViewpointOperand(0);
  if (!v) return 0;
  RefPtr<Thing> c(new Camera(v->viewpoint()));
  return ValueStack_ReplaceTop(c.get());
}

// A 2D object on a wall: seen by the shown screen's first camera from a
// room that holds the wall, a wall on the line y = 0 lies on the screen at
// its offset from the camera.
bool WallStep(Thing* container, Point* position) {
  // Each failed condition returns false before the position is written, so the caller's point
  // stays untouched.
  auto* wall = dynamic_cast<Wall*>(container);
  if (!wall || !wall->owner() || !wall->owner()->container()) return false;
  Screen* screen = Screen_current();
  if (!screen) return false;
  Camera* camera = nullptr;
  for (Entry* e = screen->firstEntry(); e && !camera; e = e->next())
    if (e->value() && e->value()->isA(Types_camera())) camera = dynamic_cast<Camera*>(e->value());
  if (!camera) return false;
  const Viewpoint& v = camera->viewpoint();
  auto* room = dynamic_cast<Room*>(v.space.get());
  if (!room || wall->owner()->container() != room || wall->p.y != 0) return false;
  // The 320 is half the width of a 640-wide screen: a point of the wall at the camera's own x
  // lands at 320 * 256 = 81920, the middle.
  position->x = World_saturate(std::int64_t{position->x} + wall->p.x - v.x + 320 * 256);
  position->y = World_saturate(std::int64_t{position->y} + wall->p.z - v.z + 240 * 256);
  return true;
}

}  // namespace

void Actor_registerNatives() {
  Natives_add("Actor_newAt", &NewAt);
  Natives_add("Actor_newShowing", &NewShowing);
  Natives_add("Actor_newShowingSized", &NewShowingSized);
  // Moving back is a negative distance along the facing, while left and right turn the heading by
  // a quarter; in each case the move itself asks for no change of facing.
  Natives_add("Actor_moveForward", &Move<1, 0>);
  Natives_add("Actor_moveLeft", &Move<1, 0x4000>);
  Natives_add("Actor_rise", &Rise<1>);
  Natives_add("Actor_turnRight", &Turn<-1>);
  Natives_add("Actor_setDirection", &SetDirection);
  Natives_add("Actor_moveBack", &Move<-1, 0>);
  Natives_add("Actor_moveRight", &Move<1, static_cast<Angle>(-0x4000)>);
  Natives_add("Actor_sink", &Rise<-1>);
  Natives_add("Actor_turnLeft", &Turn<1>);
  Natives_add("cameraNew", &CameraNew);
  XyObject_setScreenPositionStep(&WallStep);
}
