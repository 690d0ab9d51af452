/*
 * Gives the engine's 3D objects and flat 2D objects their behaviour: script properties, text
 * description, events, frobs and hit tests. A property read builds a fresh value and pairs it with
 * a setter routine, and the point and component setters end in `moveTo`, `setSize`,
 * `resizeKeepingHotspot` or `setHotspot`, which mark the object changed. In the frob pass
 * `buildFrobs` shifts the viewpoint into the object's frame and `makeFrob` projects its rectangle
 * there; `XyFrob::hitTest` later takes a point into the same frame. The hotspot is stored relative
 * to the corner and is worked out on demand, so code that touches `hotspot_` directly has to run
 * `ensureHotspot` first where a subclass may compute it.
 */
#include "engine/display/xyobject.h"

#include <cstdio>
#include <ostream>

#include "engine/display/display_pipeline.h"
#include "engine/display/events.h"
#include "engine/display/mouse.h"
#include "engine/display/render.h"
#include "engine/foundation/errors.h"
#include "engine/runtime/coordinates.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/natives.h"
#include "engine/runtime/numbervalue.h"
#include "engine/runtime/startup.h"

// ---- 3D objects and containers --------------------------------------------

XyzObject::XyzObject() : XyzObject(Types_xyzObject()) {}
XyzObject::XyzObject(const TypeRecord* type) : DisplayObject(type) {}

int XyzObject::stateValueMode(int mode, std::int16_t nameId) {
  if (nameId == kBumpableId) return StateValue_ApplyToFlag(mode, &bumpable_);
  return DisplayObject::stateValueMode(mode, nameId);
}

void XyzObject::describe(std::ostream& out, int indent) {
  out << className() << "{\n";
  describeFlags(out, indent + 4);
  Describe_Indent(out, indent);
  out << "} ";
}

void XyzObject::describeFlags(std::ostream& out, int indent) {
  Describe_Indent(out, indent);
  out << (bumpable_ ? "is BUMPABLE\n" : "isn't BUMPABLE\n");
  Describe_Indent(out, indent);
  out << (visible() ? "is" : "isn't") << " VISIBLE\n";
  describeEntries(out, indent);
}

// Entries without a value or with a value that is not a 3D object are skipped. The next entry is
// read only after the nested call returns, so a `collide` override must leave the current entry in
// the list.
void XyzObject::collide(Motion& motion) {
  const TypeRecord* xyz = Types_xyzObject();
  for (Entry* e = firstEntry(); e; e = e->next()) {
    Thing* v = e->value();
    if (!v || !v->isA(xyz)) continue;
    if (auto* o = dynamic_cast<XyzObject*>(v)) o->collide(motion);
  }
}

// `copy` goes through the virtual `clone`, so a subclass that overrides only `clone` is still
// copied as its own type.
DisplayObject* XyzObject::clone() { return new XyzObject(*this); }
Thing* XyzObject::copy() { return clone(); }

Container::Container() : Container(Types_container()) {}
Container::Container(const TypeRecord* type) : XyzObject(type) {}
DisplayObject* Container::clone() { return new Container(*this); }
Thing* Container::copy() { return clone(); }

const TypeRecord* Types_xyzObject() { return EngineType<"XyzObject">(); }
const TypeRecord* Types_container() { return EngineType<"Container">(); }

// ---- 2D objects -------------------------------------------------------------

namespace {

// Answers null when the owner is not a 2D object; the setters below test for that before they use
// it.
XyObject* Owner(RefObject* owner) { return dynamic_cast<XyObject*>(static_cast<Thing*>(owner)); }

// Coordinates are 32-bit fixed point and their sums and differences wrap
// as such cells always did.
std::int32_t Plus(std::int32_t a, std::int32_t b) { return Geometry_wrap32(std::int64_t{a} + b); }
std::int32_t Minus(std::int32_t a, std::int32_t b) { return Geometry_wrap32(std::int64_t{a} - b); }

// Turns 24.8 fixed point into units for the describe text: 384 prints as 1.5 and 2560 as 10. The
// `%g` format keeps six significant digits.
void Real(std::ostream& out, std::int64_t v) {
  char text[48];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(v) / 256.0);
  out << text;
}

// A value of another type, or null, is handed to `checkType` with the expected type and the answer
// is false; `out` is then left untouched, so callers must stop there.
bool PointFrom(RefObject* value, Point* out) {
  auto* xy = dynamic_cast<Coordinate2D*>(static_cast<Thing*>(value));
  if (!xy) {
    Thing::checkType(static_cast<Thing*>(value), Types_coordinate2D());
    return false;
  }
  *out = {xy->component(0), xy->component(1)};
  return true;
}

void SetPointProperty(RefObject* owner, std::int16_t nameId, RefObject* value) {
  XyObject* o = Owner(owner);
  Point p;
  if (!PointFrom(value, &p) || !o) return;
  // `prepare` is virtual and may change the rectangle as well as the hotspot, so it runs before
  // both are copied.
  o->ensureHotspot();
  const XyRect r = o->rect();
  const Point h = o->hotspot();
  switch (nameId) {
    case XyObject::kHotspotPlaceId:
      // The place is where the hotspot should lie in the parent, so the corner is that place minus
      // the hotspot: place 25600 with hotspot 1280 puts the corner at 24320.
      o->moveTo({Minus(p.x, h.x), Minus(p.y, h.y)});
      break;
    case XyObject::kCornerId:
      o->moveTo(p);
      break;
    case XyObject::kFarCornerId:
      // The corner stays and only the size follows the far corner: corner 2560 and far corner 7680
      // give a width of 5120. The hotspot scales along in `setSize`.
      o->setSize({Minus(p.x, r.x), Minus(p.y, r.y)});
      break;
    case XyObject::kHotspotId: {
      o->setHotspot(p);
      o->setHotspotFixed(true);
      ScreenInput* shown = Events_currentScreen();
      if (shown && shown->mouseTarget.get() == o) o->markDisplayChanged();
      break;
    }
    case XyObject::kSizeId:
      o->resizeKeepingHotspot(p);
      break;
    default:
      break;
  }
}

// X and Y name the hotspot's place, not the corner, so the hotspot is taken off before the move
// and the other axis keeps its corner. Width and height grow or shrink around the hotspot's place.
void SetComponentProperty(RefObject* owner, std::int16_t nameId, RefObject* value) {
  XyObject* o = Owner(owner);
  std::int32_t v = 0;
  if (!Coordinate_ComponentFrom(static_cast<Thing*>(value), &v) || !o) return;
  const XyRect r = o->rect();
  const Point h = o->hotspot();
  switch (nameId) {
    case XyObject::kXId:
      o->moveTo({Minus(v, h.x), r.y});
      break;
    case XyObject::kYId:
      o->moveTo({r.x, Minus(v, h.y)});
      break;
    case XyObject::kWidthId:
      o->resizeKeepingHotspot({v, r.height});
      break;
    case XyObject::kHeightId:
      o->resizeKeepingHotspot({r.width, v});
      break;
    default:
      break;
  }
}

// The product is formed in 64 bits, so it cannot overflow before the division, which drops the
// fraction toward zero. `den` must not be zero; `setSize` handles that case itself.
std::int32_t Scale(std::int32_t v, std::int32_t num, std::int32_t den) {
  return Geometry_wrap32(std::int64_t{v} * num / den);
}

// The hook starts as null, and `XyObject_screenPosition` then ends its walk at the first container
// that is not a 2D object.
ScreenPositionStep& PositionStep() {
  static ScreenPositionStep step = nullptr;
  return step;
}

// While no maker is set, `makeFrob` projects objects with its own two-corner method at every
// viewing angle.
XyProjectedFrobMaker& ProjectedMaker() {
  static XyProjectedFrobMaker maker = nullptr;
  return maker;
}

}  // namespace

namespace {
void SetTileSize(RefObject* owner, std::int16_t, RefObject* value) {
  XyObject* o = Owner(owner);
  Point p;
  if (!PointFrom(value, &p) || !o) return;
  o->setTileSize(p);
}
}  // namespace

XyObject::XyObject() : XyObject(Types_xyObject(), XyRect{}) {}

// The hotspot starts in the middle of the rectangle, but `hotspotReady_` stays 0, so the first use
// still calls `prepare` and lets a subclass replace it.
XyObject::XyObject(const TypeRecord* type, const XyRect& rect)
    : DisplayObject(type), rect_(rect), hotspot_{rect.width >> 1, rect.height >> 1} {}

// The memberwise copy shares the delegate with the original and also takes over the ready, fixed
// and mouse-held flags.
XyObject::XyObject(const XyObject& other) = default;
XyObject::~XyObject() = default;

int XyObject::stateValueMode(int mode, std::int16_t nameId) {
  std::uint8_t* byte = nullptr;
  for (int k = 0; k < 4; ++k)
    if (nameId == kStateIds[k]) byte = &states_[k];
  if (nameId == kState172Id) byte = &state172_;
  if (!byte) return DisplayObject::stateValueMode(mode, nameId);
  // The helper works on a bool, so the byte passes through a temporary and is always written back
  // as 0 or 1. A byte of 5 stored by `setStateByte` becomes 1 here even if the mode leaves the
  // flag alone.
  bool flag = *byte != 0;
  const int answer = StateValue_ApplyToFlag(mode, &flag);
  *byte = flag ? 1 : 0;
  return answer;
}

// These ids go straight to the computed properties and bypass the base lookup. The list has to
// stay in step with the cases of `getBuiltinProperty`.
Entry* XyObject::getMember(std::int16_t nameId, std::int16_t typeNumber) {
  switch (nameId) {
    case kHotspotPlaceId:
    case kCornerId:
    case kFarCornerId:
    case kHotspotId:
    case kSizeId:
    case kXId:
    case kYId:
    case kWidthId:
    case kHeightId:
    case kTileSizeId:
      return getBuiltinProperty(nameId);
    default:
      return DisplayObject::getMember(nameId, typeNumber);
  }
}

Entry* XyObject::getBuiltinProperty(std::int16_t nameId) {
  RefPtr<Thing> v;
  // The routine must suit the kind of value built below: the point setter accepts only a 2D
  // coordinate, so the single distances switch to `SetComponentProperty`. An id added here also
  // needs its case in that setter, whose default does nothing.
  BuiltinRoutine routine = &SetPointProperty;
  switch (nameId) {
    case kHotspotPlaceId: {
      const Point h = hotspot();
      v = Coordinate2D_New(Plus(rect_.x, h.x), Plus(rect_.y, h.y));
      break;
    }
    case kCornerId:
      v = Coordinate2D_New(rect_.x, rect_.y);
      break;
    case kFarCornerId:
      v = Coordinate2D_New(Plus(rect_.x, rect_.width), Plus(rect_.y, rect_.height));
      break;
    case kHotspotId: {
      const Point h = hotspot();
      v = Coordinate2D_New(h.x, h.y);
      break;
    }
    case kSizeId:
      ensureHotspot();
      v = Coordinate2D_New(rect_.width, rect_.height);
      break;
    case kXId:
      // With corner 2560 and hotspot 1280 the answer is 3840, or 15 units. `SetComponentProperty`
      // takes the hotspot off again, so writing back the value just read moves nothing.
      v = DistanceValue_FromComponent(Plus(rect_.x, hotspot().x));
      routine = &SetComponentProperty;
      break;
    case kYId:
      v = DistanceValue_FromComponent(Plus(rect_.y, hotspot().y));
      routine = &SetComponentProperty;
      break;
    case kWidthId:
      ensureHotspot();
      v = DistanceValue_FromComponent(rect_.width);
      routine = &SetComponentProperty;
      break;
    case kHeightId:
      ensureHotspot();
      v = DistanceValue_FromComponent(rect_.height);
      routine = &SetComponentProperty;
      break;
    case kTileSizeId:
      v = Coordinate2D_New(tile_.x, tile_.y);
      routine = &SetTileSize;
      break;
    default:
      return DisplayObject::getBuiltinProperty(nameId);
  }
  return Values_FreshProperty(this, nameId, v.get(), routine);
}

void XyObject::describeRange(std::ostream& out) const {
  out << " from ";
  Real(out, rect_.x);
  out << ",";
  Real(out, rect_.y);
  out << " to ";
  Real(out, Plus(rect_.x, rect_.width));
  out << ",";
  Real(out, Plus(rect_.y, rect_.height));
}

void XyObject::describeCorners(std::ostream& out) const {
  out << " at ";
  Real(out, rect_.x);
  out << ",";
  Real(out, rect_.y);
  out << ":";
  Real(out, Plus(rect_.x, rect_.width));
  out << ",";
  Real(out, Plus(rect_.y, rect_.height));
}

void XyObject::describePoint(std::ostream& out, int indent, const char* label, Point p) {
  Describe_Indent(out, indent);
  out << label << ": ";
  Real(out, p.x);
  out << ",";
  Real(out, p.y);
  out << "\n";
}

void XyObject::describeEnd(std::ostream& out, int indent) {
  describeEntries(out, indent + 4);
  Describe_Indent(out, indent);
  out << "} ";
}

void XyObject::describe(std::ostream& out, int indent) {
  // The text reads `hotspot_` directly, and `prepare` may also alter the rectangle, so this comes
  // before the range is printed.
  ensureHotspot();
  out << className();
  describeRange(out);
  out << " {\n";
  describePoint(out, indent + 4, "HOTSPOT", hotspot_);
  describeEnd(out, indent);
}

Thing* XyObject::copy() { return clone(); }
DisplayObject* XyObject::clone() { return new XyObject(*this); }

// The plain object keeps the hotspot it has. An override must set the ready flag too, or
// `ensureHotspot` will call it again on every use.
void XyObject::prepare(bool) { hotspotReady_ = 1; }

void XyObject::moveTo(Point corner) {
  // An unchanged corner does not mark the object, so repeated pointer movements to the same place
  // cause no update.
  if (corner.x == rect_.x && corner.y == rect_.y) return;
  rect_.x = corner.x;
  rect_.y = corner.y;
  markChanged();
}

void XyObject::setSize(Point size) {
  // Each axis scales by new size over old, so this must precede the new width and height: width
  // 200 to 300 takes a hotspot of 50 to 75. An old size of zero has no ratio, and the hotspot goes
  // to the middle. Shrinking an axis to zero therefore loses the earlier ratio.
  hotspot_.x = rect_.width == 0 ? size.x / 2 : Scale(hotspot_.x, size.x, rect_.width);
  hotspot_.y = rect_.height == 0 ? size.y / 2 : Scale(hotspot_.y, size.y, rect_.height);
  rect_.width = size.x;
  rect_.height = size.y;
  markChanged();
}

void XyObject::resizeKeepingHotspot(Point size) {
  ensureHotspot();
  // The place is recorded before `setSize` rescales the hotspot. Corner 1000, width 200 and
  // hotspot 100 give place 1100; at width 400 the hotspot becomes 200 and the corner 900, so the
  // place is still 1100.
  const Point place{Plus(rect_.x, hotspot_.x), Plus(rect_.y, hotspot_.y)};
  setSize(size);
  rect_.x = Minus(place.x, hotspot_.x);
  rect_.y = Minus(place.y, hotspot_.y);
}

void XyObject::setHotspot(Point hotspot) {
  ensureHotspot();
  // The move needs the old hotspot, so it comes before the new one is stored. Corner 1000 with
  // hotspot 100 changed to 40 moves the corner to 1060, and the hotspot's place remains 1100.
  moveTo({Minus(Plus(rect_.x, hotspot_.x), hotspot.x), Minus(Plus(rect_.y, hotspot_.y), hotspot.y)});
  hotspot_ = hotspot;
  markChanged();
}

// ---- events -----------------------------------------------------------------

int XyObject::hasBuiltinEvent(std::int16_t eventId) { return eventFallback(eventId, nullptr, true); }

int XyObject::runBuiltinEvent(std::int16_t eventId, Thing* parameter) {
  return eventFallback(eventId, parameter, false);
}

namespace {

// Whether the object follows the pointer by its own handling of the mouse
// movement (no When handler of a script takes the movement instead).
bool FollowsThePointer(DisplayObject* object) {
  for (WhenHandler* h = DisplayObject_firstHandler(object); h; h = h->next())
    if (h->eventId() == kEventMouseMoved) return false;
  return true;
}

}  // namespace

ShortPoint XyObject::judgedPlace() {
  // A mouse target that follows the pointer by itself is on its way there:
  // the movement delivered just before a click moves it only when that
  // handling runs, after the click has been judged, so the click is judged
  // where the pointer (and the cursor drawn for it) already is.
  const ShortPoint pointer = Mouse_EnginePosition();
  // Without a pointer position, or when a script handles the movement, the hotspot's place is used
  // instead, with y left pointing upward because no flip is asked for.
  if (!(pointer == kPointerNone) && FollowsThePointer(this)) return pointer;
  ensureHotspot();
  const Point place = toScreenPixels({Plus(rect_.x, hotspot_.x), Plus(rect_.y, hotspot_.y)}, false, false);
  return ShortPoint{static_cast<std::int16_t>(place.x), static_cast<std::int16_t>(place.y)};
}

int XyObject::eventFallback(std::int16_t eventId, Thing* parameter, bool query) {
  switch (eventId) {
    case kEventButtonUp:
    case kEventKeyUp:
    case kEventKeyDown:
    case kEventButtonDown: {
      ScreenInput* shown = Events_currentScreen();
      // Only the mouse target of the current screen passes on buttons and keys. The `inFallback_`
      // test stops a loop: if the handler lookup or the handler itself leads back to this object,
      // the nested call answers 0.
      if (!shown || shown->mouseTarget.get() != this || inFallback_) return 0;
      inFallback_ = true;
      EventRecord event;
      event.eventId = eventId;
      event.parameter = parameter;
      RefPtr<ExecutionContext> handler;
      // A delegate that is a display object supplies the handler in place of whatever lies under
      // the judged point. Any other delegate, or none, leaves the search to the point.
      if (auto* d = dynamic_cast<DisplayObject*>(delegate_.get())) {
        handler = DisplayObject_handlerFor(d, event);
      } else {
        Events_ObjectAtPoint(eventId, &handler, judgedPlace());
      }
      if (handler && !query) {
        // The name is bound before the handler runs, so its script can reach the object that
        // passed the event on.
        handler->bindName(kEventObjectNameId, this);
        Event_RunHandler(event, handler.get(), true);
      }
      // The guard stays up while the handler runs and must come down on every path; a return added
      // above this line would leave the object refusing buttons and keys from then on.
      inFallback_ = false;
      return handler ? 1 : 0;
    }
    case kEventMouseReleased:
      if (!query) mouseHeld_ = 0;
      return 1;
    case kEventMouseHeld:
      // `makeFrob` reads this flag and gives a held object an empty frob, since the cursor draws
      // it.
      if (!query) mouseHeld_ = 1;
      return 1;
    case kEventMouseMoved:
      if (!query) {
        ensureHotspot();
        const ShortPoint m = Mouse_EnginePosition();
        // Pixels become 24.8 by the factor 256, and taking off the hotspot puts the hotspot, not
        // the corner, under the pointer: pixel 100 with hotspot 1280 gives corner 24320, which is
        // 95 units.
        moveTo({Minus(m.x * 256, hotspot_.x), Minus(m.y * 256, hotspot_.y)});
        // the parameter is the mouse value
        Events_FindCursorTarget(parameter, m);
      }
      return 1;
    default:
      return 0;
  }
}

// ---- the frob pass ------------------------------------------------------------

void XyObject::buildFrobs(MonitorView& view, FrobCursor& cursor) {
  // 32-bit place arithmetic wraps as the fixed-point values always did
  const std::int32_t x = view.viewpoint.x;
  const std::int32_t z = view.viewpoint.z;
  // The object's y runs along the viewpoint's z. Moving the viewpoint the opposite way puts the
  // object's corner, less its content origin, at zero: viewpoint 5000 with corner 2000 and origin
  // 0 becomes 3000.
  view.viewpoint.x = Geometry_wrap32(std::int64_t{x} - (std::int64_t{rect_.x} - origin_.x));
  view.viewpoint.z = Geometry_wrap32(std::int64_t{z} - (std::int64_t{rect_.y} - origin_.y));
  DisplayObject::buildFrobs(view, cursor);
  // The caller's view was changed in place, so the saved values go back before it is used for
  // anything else; otherwise the shift would carry over to the next object.
  view.viewpoint.x = x;
  view.viewpoint.z = z;
}

Frob* XyObject::makeFrob(const MonitorView& view, Frob* reuse) {
  // 1. held by the mouse: the cursor draws it
  if (mouseHeld_) {
    // A frob already marked held is kept, so holding an object does not create a new one at each
    // pass.
    if (reuse && (reuse->flags & kFrobHeld)) return reuse;
    Frob* f = new Frob(this);
    f->bounds = kShortRectEmpty;
    f->flags = static_cast<std::uint8_t>(f->flags | kFrobHeld);
    return f;
  }
  // 2. the previous frob, when made for the same place and size
  const Point corner{Geometry_wrap32(std::int64_t{rect_.x} - origin_.x),
                     Geometry_wrap32(std::int64_t{rect_.y} - origin_.y)};
  const Point size{rect_.width, rect_.height};
  auto* old = reuse ? reuse->asXyFrob() : nullptr;
  // The corner compared here includes the content origin, so a changed origin calls for a new frob
  // even if the rectangle stayed. A held frob is never kept at this point, as it shows nothing.
  if (old && !(old->flags & kFrobHeld) && old->madeCorner == corner && old->madeSize == size) return old;
  // 3. a new frob over the object's plane (the view is already moved to
  // the object's corner)
  const ViewPosition& seen = view.viewpoint;
  // A quarter-turn direction with no tilt is the straight-on view, where two projected corners
  // describe the whole rectangle. Any other view goes to the maker, whose null answer means there
  // is nothing to show.
  if (ProjectedMaker() && (seen.direction != Angle_QuarterTurn || seen.tilt != 0)) {
    XyFrob* projected = ProjectedMaker()(this, view, size);
    if (!projected) return nullptr;
    projected->madeCorner = corner;
    projected->madeSize = size;
    if (reuse) {
      if (!reuse->bounds.isEmpty()) Display_InvalidateRect(reuse->bounds);
      if (!projected->bounds.isEmpty()) Display_InvalidateRect(projected->bounds);
    }
    return projected;
  }
  Point lower;
  Point upper;
  const ViewPosition& v = view.viewpoint;
  if (!Paint_PlaneToScreen({0, 0}, v, view.screen, view.plane, &lower) ||
      !Paint_PlaneToScreen({size.x, size.y}, v, view.screen, view.plane, &upper))
    return nullptr;
  auto* f = new XyFrob(this);
  f->madeCorner = corner;
  f->madeSize = size;
  // Far places are cut to the 16-bit limits instead of wrapping: 40000 becomes 32767, where a bare
  // cast would give -25536 and put the edge on the wrong side.
  const auto clamp16 = [](std::int32_t p) {
    return static_cast<std::int16_t>(p < -32768 ? -32768 : (p > 32767 ? 32767 : p));
  };
  // The edges are inclusive, so left and top start one pixel after the projected edge. From 2560
  // to 5120 the columns are 11 to 20, and a neighbour starting at 5120 begins at 21, so the two
  // share no column.
  f->screenRect = Rect{(lower.x >> 8) + 1, (upper.y >> 8) + 1, upper.x >> 8, lower.y >> 8};
  ShortRect bounds{clamp16(f->screenRect.left), clamp16(f->screenRect.top), clamp16(f->screenRect.right),
                   clamp16(f->screenRect.bottom)};
  // `spare` keeps the rectangle before it is cut to the view's clip; `Frob_fullRect` falls back on
  // it when `screenRect` is empty.
  f->spare = bounds;
  bounds.intersect(view.clip);
  f->bounds = bounds;
  f->opaque = kShortRectEmpty;
  // a moved or resized object: both places are repainted
  if (reuse) {
    if (!reuse->bounds.isEmpty()) Display_InvalidateRect(reuse->bounds);
    if (!bounds.isEmpty()) Display_InvalidateRect(bounds);
  }
  return f;
}

bool XyFrob::hitTest(HitRecord& record) {
  const Point saved = record.mouse;
  // into the object's content frame: by (content origin - corner)
  const Point local{Geometry_wrap32(std::int64_t{saved.x} - madeCorner.x),
                    Geometry_wrap32(std::int64_t{saved.y} - madeCorner.y)};
  // The record has not been changed yet, so this miss needs no restoring.
  if (local.x < 0 || local.y < 0 || local.x > madeSize.x || local.y > madeSize.y) return false;
  record.mouse = local;
  // Children are asked with the point in this object's frame and win over the object itself. On a
  // hit the point is not put back.
  if (Frob_hitChildren(children, record)) return true;
  if (target && (!record.accepts || record.accepts(target.get()))) {
    // an object's own hit takes the point in the frame its screen position
    // is measured from, and finds the content-frame point again
    auto* object = dynamic_cast<XyObject*>(target.get());
    // A target that is not a 2D object gets a zero offset and sees the local point as it is. For a
    // 2D object at 2000 on its screen, local 500 is passed as 2500.
    const Point at = object ? XyObject_screenPosition(object) : Point{};
    const Point seen{Geometry_wrap32(std::int64_t{local.x} + at.x),
                     Geometry_wrap32(std::int64_t{local.y} + at.y)};
    if (object ? object->hitOnScreen(seen, *this, record.pixel) : target->hit(seen)) {
      record.target = target.get();
      record.frob = this;
      return true;
    }
  }
  record.mouse = saved;
  return false;
}

const TypeRecord* Types_xyObject() { return EngineType<"XyObject">(); }

Rect Frob_fullRect(Frob& frob) {
  // The 32-bit rectangle is preferred because `spare` is cut to 16 bits: a right edge at 40000
  // would read as 32767 there.
  if (const XyFrob* placed = frob.asXyFrob(); placed && !placed->screenRect.isEmpty())
    return placed->screenRect;
  return Rect::fromShortRect(frob.spare);
}

// ---- pixels and screen positions ----------------------------------------------

Point Display_pixelSize() {
  const ShortRect& r = Display_screenRect();
  return {r.width(), r.height()};
}

Point toScreenPixels(Point p, bool upward, bool flip) {
  const Point size = Display_pixelSize();
  std::int64_t x = p.x;
  std::int64_t y = p.y;
  // At 640 x 480 this rounds up to the next pixel: 256 gives 1 and 257 gives 2. On other displays
  // it is added in virtual units before the scaling.
  if (upward) {
    x += 255;
    y += 255;
  }
  // The divisors below are 640 and 480 times 256, so at this size scaling equals a shift, except
  // that a shift rounds negative values down: -1 gives -1 here and 0 by division. On a display
  // 1024 wide, 2560 gives 16.
  if (size.x == 640 && size.y == 480) {
    x >>= 8;
    y >>= 8;
  } else {
    x = x * size.x / 0x28000;
    y = y * size.y / 0x1E000;
  }
  if (flip) y = size.y - y;
  return {static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)};
}

void XyObject_setScreenPositionStep(ScreenPositionStep step) { PositionStep() = step; }

void XyObject_setProjectedFrobMaker(XyProjectedFrobMaker maker) { ProjectedMaker() = maker; }

Point XyObject_screenPosition(XyObject* object) {
  Point p{object->rect().x, object->rect().y};
  Thing* at = object;
  // bounded: ownership cannot loop, but a damaged chain must not hang
  for (int depth = 0; depth < 10000; ++depth) {
    Entry* holder = at->owner();
    Thing* container = holder ? holder->container() : nullptr;
    if (!container) break;
    // Only the corner of each enclosing object is added; its content origin is not taken into
    // account.
    if (auto* xy = dynamic_cast<XyObject*>(container)) {
      p = {Plus(p.x, xy->rect().x), Plus(p.y, xy->rect().y)};
      at = container;
      continue;
    }
    // Other containers need the hook to carry the position further. With no hook, or when it
    // answers false, the walk ends and the position reached so far is the answer.
    if (!PositionStep() || !PositionStep()(container, &p)) break;
    at = container;
  }
  return p;
}

// ---- natives ------------------------------------------------------------------

namespace {

std::uint8_t XyNew(ExecutionContext* context) {
  auto* corner = ValueStack_Operand<Coordinate2D>(1, Types_coordinate2D());
  if (!corner) return 0;
  auto* other = ValueStack_Operand<Coordinate2D>(0, Types_coordinate2D());
  if (!other) return 0;
  const Point c{corner->component(0), corner->component(1)};
  // The second operand is the opposite corner, not a size. The difference keeps its sign, so
  // corners 2560 and 7680 give 5120, and in reverse order -5120.
  const Point size{Minus(other->component(0), c.x), Minus(other->component(1), c.y)};
  RefPtr<Thing> o(new XyObject(Types_xyObject(), XyRect::fromCornerAndSize(c, size)));
  return ValueStack_Drop1ReplaceTopNamed(context, o.get());
}

std::uint8_t XyClearDelegate(ExecutionContext* context) {
  auto* o = ValueStack_Operand<XyObject>(0, Types_xyObject());
  if (!o) return 0;
  o->setDelegate(nullptr);
  return context->returnTop();
}

std::uint8_t XySetDelegate(ExecutionContext* context) {
  auto* o = ValueStack_Operand<XyObject>(0, Types_xyObject());
  if (!o) return 0;
  Entry* d = ValueStack_At(1);
  // A missing entry or one without a value clears the delegate, as `XyClearDelegate` does.
  o->setDelegate(d ? d->value() : nullptr);
  return context->returnNothingPop2();
}

std::uint8_t SetFixed(ExecutionContext* context, bool fixed) {
  auto* o = ValueStack_Operand<XyObject>(0, Types_xyObject());
  if (!o) return 0;
  o->setHotspotFixed(fixed);
  // The script gets the hotspot as a fresh property, and its setter fixes the hotspot again, so
  // assigning to the result of the freeing call undoes the freeing.
  return context->returnObjectPop1(o->getBuiltinProperty(XyObject::kHotspotId));
}

std::uint8_t XyFreeHotspot(ExecutionContext* context) { return SetFixed(context, false); }
std::uint8_t XyFixHotspot(ExecutionContext* context) { return SetFixed(context, true); }

}  // namespace

void XyObject_registerNatives() {
  Natives_add("XyObject_new", &XyNew);
  Natives_add("XyObject_clearDelegate", &XyClearDelegate);
  Natives_add("XyObject_setDelegate", &XySetDelegate);
  Natives_add("XyObject_freeHotspot", &XyFreeHotspot);
  Natives_add("XyObject_fixHotspot", &XyFixHotspot);
}
