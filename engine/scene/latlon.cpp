/*
 * Gives scripts a value for a place on the globe, held as two signed 16-bit angles in which 32768
 * steps make 180 degrees. Reading a property turns the stored angle into radians, and writing one
 * converts back and stores the whole place again. The two natives take their operands from the
 * value stack and leave a new place there, while the 4-byte reader and writer undo each other.
 * LatLon_registerNatives connects all of this to the runtime.
 */
#include "engine/scene/latlon.h"

#include <cstdio>
#include <numbers>
#include <ostream>

#include "engine/foundation/errors.h"
#include "engine/runtime/angles.h"
#include "engine/runtime/arrays.h"
#include "engine/runtime/datablock.h"
#include "engine/runtime/datareaders.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/natives.h"
#include "engine/runtime/numbervalue.h"
#include "engine/runtime/startup.h"
#include "engine/scene/globe.h"

namespace {

// The 16-bit range maps to -pi up to just under pi: 16384 gives pi/2 and -32768 gives -pi.
double RadiansOf(std::int16_t a) { return a * std::numbers::pi / 32768.0; }

void DescribeAngle(std::ostream& out, std::int16_t a) {
  char text[64];
  std::snprintf(text, sizeof text, "%g degs", a * 180.0 / 32768.0);
  out << text;
}

// An angle operand: an angle value or a number, in radians.
bool AngleOperand(Thing* value, std::int16_t* out) {
  auto* q = dynamic_cast<Quantity*>(value);
  if (!q) return false;
  *out = static_cast<std::int16_t>(Angle_FromRadians(q->real()));
  return true;
}

// Write routine of the properties made by getBuiltinProperty. A wrong type leaves a message and
// changes nothing. It asks for an AngleValue, where AngleOperand accepts any Quantity.
void SetAngle(RefObject* owner, std::int16_t nameId, RefObject* value) {
  auto* place = dynamic_cast<LatLon*>(static_cast<Thing*>(owner));
  auto* angle = dynamic_cast<AngleValue*>(static_cast<Thing*>(value));
  if (!angle) {
    Engine_setCurrentMessage("must be an angle");
    return;
  }
  if (!place) return;
  // Works on a copy, so that the angle not named by nameId goes back unchanged.
  GlobePlace p = place->place();
  const auto a = static_cast<std::int16_t>(Angle_FromRadians(angle->real()));
  (nameId == LatLon::kLatitudeId ? p.lat : p.lon) = a;
  place->setPlace(p);
}

}  // namespace

LatLon::LatLon(GlobePlace place) : ThingValue(Types_latLon()), place_(place) {}

bool LatLon::sameValue(Thing* other) {
  auto* o = dynamic_cast<LatLon*>(other);
  return o && o->place_ == place_;
}

// Mode 3 reads the state; any other mode gets 2 and leaves place_ as it is.
int LatLon::stateValueMode(int mode, std::int16_t nameId) {
  if (nameId != kValidStateId) return ThingValue::stateValueMode(mode, nameId);
  return mode == 3 ? (place_.valid() ? 1 : 0) : 2;
}

Entry* LatLon::getMember(std::int16_t nameId, std::int16_t typeNumber) {
  if (nameId == kLatitudeId || nameId == kLongitudeId) return getBuiltinProperty(nameId);
  return ThingValue::getMember(nameId, typeNumber);
}

Entry* LatLon::getBuiltinProperty(std::int16_t nameId) {
  if (nameId != kLatitudeId && nameId != kLongitudeId) return ThingValue::getBuiltinProperty(nameId);
  // The angle is computed at this moment, so a property held by a caller does not follow later
  // changes of the place.
  RefPtr<Thing> v(AngleValue_New(RadiansOf(nameId == kLatitudeId ? place_.lat : place_.lon)));
  return Values_FreshProperty(this, nameId, v.get(), &SetAngle);
}

void LatLon::describe(std::ostream& out, int indent) {
  out << className() << " of ";
  DescribeAngle(out, place_.lat);
  out << ", ";
  DescribeAngle(out, place_.lon);
  describeBody(out, indent);
}

Thing* LatLon::copy() { return new LatLon(*this); }

const TypeRecord* Types_latLon() { return EngineType<"LatLon">(); }

RefObject* LatLon_fromData(DataBlock* block) {
  if (!block || block->size() < 4) return nullptr;
  // Low byte first: the bytes 00 40 give 0x4000, which is 90 degrees. Bytes after the fourth are
  // ignored.
  const auto b = block->bytes();
  // Each angle is kept as its 16 bits.
  return new LatLon(
      {static_cast<std::int16_t>(b[0] | (b[1] << 8)), static_cast<std::int16_t>(b[2] | (b[3] << 8))});
}

bool LatLon_byteForm(Thing* value, std::vector<std::uint8_t>* out) {
  auto* l = dynamic_cast<LatLon*>(value);
  if (!l) return false;
  // Unsigned, so that the shift below brings in zeros: -16384 becomes 0xC000 and is written as 00
  // C0.
  const auto lat = static_cast<std::uint16_t>(l->place().lat);
  const auto lon = static_cast<std::uint16_t>(l->place().lon);
  *out = {static_cast<std::uint8_t>(lat & 0xFF), static_cast<std::uint8_t>(lat >> 8),
          static_cast<std::uint8_t>(lon & 0xFF), static_cast<std::uint8_t>(lon >> 8)};
  return true;
}

namespace {

// LatLon_fromAngles: latitude, longitude -> place.
std::uint8_t FromAngles(ExecutionContext*) {
  // The latitude was pushed first and so lies below the longitude.
  Entry* lat = ValueStack_At(1);
  Entry* lon = ValueStack_At(0);
  GlobePlace p;
  if (!lat || !lon || !AngleOperand(lat->value(), &p.lat) || !AngleOperand(lon->value(), &p.lon)) {
    Engine_setCurrentMessage("must be an angle");
    return 0;
  }
  RefPtr<Thing> made(new LatLon(p));
  return ValueStack_DropAndReplaceTop(made.get());
}

// LatLon_closestIn: array of places, place -> the closest valid one.
std::uint8_t ClosestIn(ExecutionContext*) {
  auto* array = ValueStack_Operand<ArrayObject>(1, EngineType<"ArrayObject">());
  auto* to = ValueStack_Operand<LatLon>(0, Types_latLon());
  if (!array || !to) return 0;
  std::vector<GlobePlace> places;
  const std::int32_t n = array->elementCount();
  bool allPlaces = true;
  // Elements count from 1. The first one that is not a place ends the loop, and the answer is then
  // no-place even if valid places came before it.
  for (std::int32_t i = 1; i <= n && allPlaces; ++i) {
    RefPtr<Thing> v(array->valueAt(i));
    auto* l = dynamic_cast<LatLon*>(v.get());
    if (l) places.push_back(l->place());
    allPlaces = l != nullptr;
  }
  GlobePlace answer = kGlobeNoPlace;
  if (allPlaces && !places.empty()) {
    const std::ptrdiff_t k = Globe_closestIndex(places, to->place());
    // No valid place among them: no-place as well.
    if (k >= 0) answer = places[static_cast<std::size_t>(k)];
  }
  RefPtr<Thing> made(new LatLon(answer));
  return ValueStack_DropAndReplaceTop(made.get());
}

}  // namespace

void LatLon_registerNatives() {
  DataReaders_add("LatLon", &LatLon_fromData);
  // The writer has no type name; its false result tells that a value is not a place.
  DataWriters_add(&LatLon_byteForm);
  Natives_add("LatLon_fromAngles", &FromAngles);
  Natives_add("LatLon_closestIn", &ClosestIn);
  Globe_registerNatives();
}
