/*
 * Models a place to look from: a space, a 24.8 position, a direction and a tilt, wrapped in a
 * script value. Reads go through getProperty, which makes a new value object for each field;
 * writes come back through a setter routine into setProperty, which checks the type before it
 * stores. Two natives build viewpoints from stack operands, one from a given direction and one
 * from a point to look at. What counts as a space is decided in one place, Viewpoint_isSpace,
 * which other code can widen with a test of its own.
 */
#include "engine/display/viewpoint.h"

#include <cstdio>
#include <ostream>

#include "engine/display/xyobject.h"
#include "engine/foundation/errors.h"
#include "engine/runtime/angles.h"
#include "engine/runtime/coordinates.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/lists.h"
#include "engine/runtime/names.h"
#include "engine/runtime/natives.h"
#include "engine/runtime/nullvalue.h"
#include "engine/runtime/numbervalue.h"
#include "engine/runtime/startup.h"
#include "engine/runtime/sysobject.h"

namespace {

// One slot, empty until Viewpoint_setSpaceTest fills it; setting another test replaces the first.
SpaceTest& ExtraSpaceTest() {
  static SpaceTest test = nullptr;
  return test;
}

// Gives null for an id that is no axis. The callers dereference the result unchecked, so they must
// pass only the x, y or z id.
std::int32_t* Axis(Viewpoint& v, std::int16_t nameId) {
  switch (nameId) {
    case Viewpoint::kXId:
      return &v.x;
    case Viewpoint::kYId:
      return &v.y;
    case Viewpoint::kZId:
      return &v.z;
    default:
      return nullptr;
  }
}

void Pixels(std::ostream& out, std::int32_t v) {
  char text[32];
  // Turns 24.8 into a decimal number: 384 prints as 1.5 and 256 as 1.
  std::snprintf(text, sizeof text, "%g", v / 256.0);
  out << text;
}

// Writes into the viewpoint of a viewpoint value through its property.
void SetViewpointValueProperty(RefObject* owner, std::int16_t nameId, RefObject* value) {
  auto* holder = dynamic_cast<ViewpointValue*>(static_cast<Thing*>(owner));
  // The result is dropped here; a value of the wrong type has already left its message through
  // Engine_setCurrentMessage.
  if (holder) holder->viewpoint().setProperty(nameId, static_cast<Thing*>(value));
}

}  // namespace

// Spaces are compared by identity, so two separate spaces with equal contents make the viewpoints
// differ.
bool Viewpoint::operator==(const Viewpoint& o) const {
  return space.get() == o.space.get() && x == o.x && y == o.y && z == o.z && direction == o.direction &&
         tilt == o.tilt;
}

// Must list the same ids that getProperty and setProperty handle, because getMember uses it to
// choose between them and the base class. Tilt has no id here, though comparing and describing use
// it.
bool Viewpoint::isProperty(std::int16_t nameId) {
  switch (nameId) {
    case kPositionId:
    case kSpaceId:
    case kXId:
    case kYId:
    case kZId:
    case kDirectionId:
      return true;
    default:
      return false;
  }
}

// A null result means the id is not a viewpoint property, which sends getBuiltinProperty to the
// base class. A missing space is therefore returned as a NullValue object, not as null.
RefPtr<Thing> Viewpoint::getProperty(std::int16_t nameId) const {
  switch (nameId) {
    case kPositionId:
      return RefPtr<Thing>(new Coordinate3D(x, y, z));
    case kSpaceId:
      if (!space) return RefPtr<Thing>(new NullValue());
      return RefPtr<Thing>(new LinkValue(space.get()));
    case kXId:
    case kYId:
    case kZId:
      // The cast only lets Axis serve a const viewpoint as well; the field is read, not changed.
      return RefPtr<Thing>(DistanceValue_FromComponent(*Axis(const_cast<Viewpoint&>(*this), nameId)));
    case kDirectionId:
      return RefPtr<Thing>(new DirectionValue(direction));
    default:
      return nullptr;
  }
}

// Each case checks its value before storing, so a refused write leaves the viewpoint as it was. An
// unknown id returns false without setting a message.
bool Viewpoint::setProperty(std::int16_t nameId, Thing* value) {
  switch (nameId) {
    case kPositionId: {
      auto* xyz = dynamic_cast<Coordinate3D*>(value);
      if (!xyz) {
        Engine_setCurrentMessage("must be an XYZNUMBER");
        return false;
      }
      x = xyz->component(0);
      y = xyz->component(1);
      z = xyz->component(2);
      return true;
    }
    case kSpaceId: {
      auto* link = dynamic_cast<LinkValue*>(value);
      // Only a link whose target passes the space test is taken, and the target itself is stored,
      // not the link.
      if (!link || !Viewpoint_isSpace(link->target())) {
        Engine_setCurrentMessage("must be a LINK to a SPACE");
        return false;
      }
      space = link->target();
      return true;
    }
    case kXId:
    case kYId:
    case kZId: {
      // Converts into a local first, so a failed conversion cannot disturb the axis.
      std::int32_t v = 0;
      if (!Coordinate_ComponentFrom(value, &v)) {
        Engine_setCurrentMessage("must be a NUMBER or DISTANCE");
        return false;
      }
      *Axis(*this, nameId) = v;
      return true;
    }
    case kDirectionId: {
      auto* d = dynamic_cast<DirectionValue*>(value);
      if (!d) {
        Engine_setCurrentMessage("must be a DIRECTION");
        return false;
      }
      direction = d->angle();
      return true;
    }
    default:
      return false;
  }
}

void Viewpoint::describe(std::ostream& out) const {
  if (space) {
    out << " in a " << space->className();
    Entry* e = space->owner();
    // The name comes from the entry that owns the space; a name id of 0 means it has none.
    if (e && e->nameId() != 0) out << " named " << Names_NameOfId(e->nameId());
  }
  out << " at ";
  Pixels(out, x);
  out << ",";
  Pixels(out, y);
  out << ",";
  Pixels(out, z);
  char text[32];
  // Subtracting from a quarter turn changes the zero from east to north: a direction of 0 prints
  // as about 90 degrees, and a quarter turn prints as 0.
  std::snprintf(text, sizeof text, "%g",
                Angle_ToRadians(Angle(Angle_QuarterTurn - direction)) * 180.0 / 3.141592653);
  out << " facing " << text << " degs east of north";
  // Reads the tilt as a signed byte, so 250 becomes -6 and looks up, 10 looks down, and 0 adds no
  // words.
  const auto t = static_cast<std::int8_t>(tilt);
  if (t < 0) out << " looking up";
  if (t > 0) out << " looking down";
}

ViewpointValue::ViewpointValue(const Viewpoint& viewpoint)
    : ThingValue(Types_viewpoint()), viewpoint_(viewpoint) {}

bool ViewpointValue::sameValue(Thing* other) {
  auto* o = dynamic_cast<ViewpointValue*>(other);
  return o && o->viewpoint_ == viewpoint_;
}

Entry* ViewpointValue::getMember(std::int16_t nameId, std::int16_t typeNumber) {
  if (Viewpoint::isProperty(nameId)) return getBuiltinProperty(nameId);
  return ThingValue::getMember(nameId, typeNumber);
}

// The new property carries SetViewpointValueProperty, so writing to it changes the viewpoint
// inside this value.
Entry* ViewpointValue::getBuiltinProperty(std::int16_t nameId) {
  RefPtr<Thing> v = viewpoint_.getProperty(nameId);
  if (!v) return ThingValue::getBuiltinProperty(nameId);
  return Values_FreshProperty(this, nameId, v.get(), &SetViewpointValueProperty);
}

void ViewpointValue::describe(std::ostream& out, int indent) {
  out << className();
  viewpoint_.describe(out);
  describeBody(out, indent);
}

Thing* ViewpointValue::copy() { return new ViewpointValue(*this); }

const TypeRecord* Types_viewpoint() { return EngineType<"ViewpointValue">(); }

void Viewpoint_setSpaceTest(SpaceTest test) { ExtraSpaceTest() = test; }

// Containers pass at once; the extra test is asked only about other objects, and only when one has
// been set. Null is never a space.
bool Viewpoint_isSpace(Thing* object) {
  if (!object) return false;
  if (dynamic_cast<Container*>(object)) return true;
  return ExtraSpaceTest() && ExtraSpaceTest()(object);
}

// ---- natives --------------------------------------------------------------

namespace {

// The space operand: a space, or a null value for none.
bool SpaceOperand(int k, RefPtr<Thing>* out) {
  Entry* e = ValueStack_At(k);
  Thing* v = e ? e->value() : nullptr;
  // Follows a link to its target first, so a space and a link to it are equally good operands.
  if (auto* link = dynamic_cast<LinkValue*>(v)) v = link->target();
  // No value at all, or a link without a target, counts as "no space" and succeeds just like a
  // null value.
  if (!v || dynamic_cast<NullValue*>(v)) {
    *out = nullptr;
    return true;
  }
  if (!Viewpoint_isSpace(v)) {
    Engine_setCurrentMessage("must be a SPACE");
    return false;
  }
  *out = v;
  return true;
}

// Expects the position deepest, then the direction, with the space on top. All three are checked
// before the value is made, and the three operands then become one result.
std::uint8_t ViewpointNew(ExecutionContext*) {
  Viewpoint v;
  auto* position = ValueStack_Operand<Coordinate3D>(2, Types_coordinate3D());
  if (!position) return 0;
  auto* direction = ValueStack_Operand<DirectionValue>(1, Types_direction());
  if (!direction || !SpaceOperand(0, &v.space)) return 0;
  v.x = position->component(0);
  v.y = position->component(1);
  v.z = position->component(2);
  v.direction = direction->angle();
  RefPtr<Thing> value(new ViewpointValue(v));
  return ValueStack_Drop2AndReplaceTop(value.get());
}

// Takes the same operands as viewpointNew, with a target point in place of the direction.
// Differences are formed in 64 bits because two far-apart 32-bit coordinates can differ by up to
// 4294967295. The target's z is not used, and the tilt keeps its initial value.
std::uint8_t ViewpointLookingAt(ExecutionContext*) {
  Viewpoint v;
  auto* position = ValueStack_Operand<Coordinate3D>(2, Types_coordinate3D());
  if (!position) return 0;
  auto* target = ValueStack_Operand<Coordinate3D>(1, Types_coordinate3D());
  if (!target || !SpaceOperand(0, &v.space)) return 0;
  v.x = position->component(0);
  v.y = position->component(1);
  v.z = position->component(2);
  // the plan view: the ground is x, y
  v.direction =
      Angle_OfVector(std::int64_t{target->component(0)} - v.x, std::int64_t{target->component(1)} - v.y);
  RefPtr<Thing> value(new ViewpointValue(v));
  return ValueStack_Drop2AndReplaceTop(value.get());
}

}  // namespace

void Viewpoint_registerNatives() {
  Natives_add("viewpointNew", &ViewpointNew);
  Natives_add("viewpointLookingAt", &ViewpointLookingAt);
}
