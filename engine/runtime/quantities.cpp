/*
 * Makes, prints and stores quantities that are kept in one base unit per kind, and carries out the
 * unit words and waits of scripts. The unit natives share Unit(), which scales the top of the
 * value stack into or out of the base unit; two others relate speed, distance and duration. A wait
 * native links a WaitContext as the callee of the running context and yields. That context answers
 * itself as the next one to run until its frame or clock limit is met, then its caller.
 */
#include "engine/runtime/quantities.h"

#include <cstdio>
#include <ostream>

#include "engine/foundation/callproc.h"
#include "engine/foundation/errors.h"
#include "engine/runtime/angles.h"
#include "engine/runtime/coordinates.h"
#include "engine/runtime/mainloop.h"
#include "engine/runtime/players.h"
#include "engine/runtime/startup.h"
#include "engine/runtime/timevalue.h"
#include "engine/runtime/values.h"
#include "platform/clock.h"

namespace {

// The first row whose limit lies above the magnitude is used, so rows must ascend and the table
// must end with a 0 row that takes the rest.
struct UnitStep {
  double below;  // the magnitude this unit is used under (0: any)
  double size;
  const char* text;
};

constexpr UnitStep kDistanceUnits[] = {
    {10000, 10, " centimeters (pixels)"}, {1000000, 1000, " meters"}, {0, 1000000, " kilometers"}};
constexpr UnitStep kSpeedUnits[] = {{1000, 10, " cm (pixels)/sec"}, {0, 1000, " meters/sec"}};
constexpr UnitStep kMassUnits[] = {{1000, 1, " grams"}, {0, 1000, " kilograms"}};
// A limit need not be the next unit's size: 90000 ms is under 120000 and prints as 90 seconds,
// while 120000 ms prints as 2 minutes.
constexpr UnitStep kDurationUnits[] = {{100, 1, " milliseconds"},       {120000, 1000, " seconds"},
                                       {7200000, 60000, " minutes"},    {172800000, 3600000, " hours"},
                                       {1209600000, 86400000, " days"}, {0, 604800000, " weeks"}};

std::span<const UnitStep> UnitsOf(QuantityKind kind) {
  switch (kind) {
    case QuantityKind::kDistance:
      return kDistanceUnits;
    case QuantityKind::kSpeed:
      return kSpeedUnits;
    case QuantityKind::kMass:
      return kMassUnits;
    case QuantityKind::kDuration:
      break;
  }
  return kDurationUnits;
}

// A unit word: a quantity of the kind gives the number of units in it; a
// number gives the quantity of that many units.
std::uint8_t Unit(QuantityKind kind, double factor) {
  auto* q = ValueStack_Operand<Quantity>(0, Types_quantity());
  if (!q) return 0;
  // The operand's type picks the direction. With the factor 304.8, the number 5 becomes a distance
  // of 1524 mm, and a distance of 1524 mm becomes the number 5.
  const TypeRecord* kindType = Types_ofKind(kind);
  RefPtr<Thing> result;
  if (kindType && q->isA(kindType))
    result = NumberValue_NewReal(q->real() / factor);
  else
    result = UnitQuantity_NewReal(kind, q->real() * factor);
  return ValueStack_ReplaceTop(result.get());
}

// Starts a wait in the running context's player and yields to it.
// The callee link is plain: the player takes the wait as its current
// context when the running one yields.
void StartWait(ExecutionContext* context, std::int32_t frameLimit, std::uint32_t timeLimit) {
  // This local reference ends with the function and the callee link holds none, so without
  // holdUntilRun() the wait would be destroyed on return. A frameLimit above 0 makes a frame wait;
  // otherwise timeLimit counts.
  RefPtr<WaitContext> wait(new WaitContext(frameLimit, timeLimit));
  wait->setCaller(context);
  wait->setPlayer(context->player());
  context->setCallee(wait.get());
  wait->holdUntilRun();
}

}  // namespace

void Quantity_DescribeUnits(std::ostream& out, QuantityKind kind, double v) {
  // The unit is chosen without the sign: -1500 mm is looked up as 1500, falls under 10000 and
  // prints as -150 centimeters.
  const double magnitude = v < 0 ? -v : v;
  const auto units = UnitsOf(kind);
  const UnitStep* unit = &units.back();
  for (const UnitStep& u : units)
    if (u.below == 0 || magnitude < u.below) {
      unit = &u;
      break;
    }
  char text[64];
  // %g keeps six significant digits, so 1234567 mm prints as 1.23457 kilometers.
  std::snprintf(text, sizeof text, "%g", v / unit->size);
  out << text << unit->text;
}

void UnitQuantity::describe(std::ostream& out, int indent) {
  Quantity_DescribeUnits(out, kind_, real());
  describeBody(out, indent);
}

Thing* UnitQuantity::copy() { return new UnitQuantity(*this); }

const TypeRecord* Types_distance() {
  static constinit EngineTypeHandle handle("DistanceValue");
  return handle.get();
}
const TypeRecord* Types_speed() {
  static constinit EngineTypeHandle handle("SpeedValue");
  return handle.get();
}
const TypeRecord* Types_mass() {
  static constinit EngineTypeHandle handle("MassValue");
  return handle.get();
}
const TypeRecord* Types_duration() {
  static constinit EngineTypeHandle handle("DurationValue");
  return handle.get();
}

const TypeRecord* Types_ofKind(QuantityKind kind) {
  switch (kind) {
    case QuantityKind::kDistance:
      return Types_distance();
    case QuantityKind::kSpeed:
      return Types_speed();
    case QuantityKind::kMass:
      return Types_mass();
    case QuantityKind::kDuration:
      break;
  }
  return Types_duration();
}

UnitQuantity* UnitQuantity_NewInteger(QuantityKind kind, std::int32_t v) {
  auto* q = new UnitQuantity(kind, Types_ofKind(kind));
  q->setInteger(v);
  return q;
}

UnitQuantity* UnitQuantity_NewReal(QuantityKind kind, double v) {
  auto* q = new UnitQuantity(kind, Types_ofKind(kind));
  q->setReal(v);
  return q;
}

Quantity* Quantity_NewFromBytes(const TypeRecord* type, std::span<const std::uint8_t> bytes) {
  // Lengths of 4 and of 8 or more pass; 0 to 3 and 5 to 7 are refused before an object is made.
  if (!type || (bytes.size() != 4 && bytes.size() < 8)) return nullptr;
  Quantity* q = nullptr;
  // short numbers come back as plain numbers
  if (type == Types_number() || type == Types_shortNumber()) {
    q = new NumberValue(std::int32_t(0));
  } else if (type == Types_angleValue()) {
    q = AngleValue_New(0.0);
  } else {
    // Types are matched by identity, so a derived type is not accepted. An unbound kind has a null
    // record, which cannot match because type is not null here.
    for (QuantityKind k :
         {QuantityKind::kDistance, QuantityKind::kSpeed, QuantityKind::kMass, QuantityKind::kDuration})
      if (type == Types_ofKind(k)) q = new UnitQuantity(k, type);
  }
  if (q) q->fromBytes(bytes);
  return q;
}

// A null value fails all three casts and answers false, like a value of another class.
bool Values_toBytes(Thing* value, std::vector<std::uint8_t>* out) {
  if (auto* q = dynamic_cast<Quantity*>(value)) return q->toBytes(out);
  if (auto* c = dynamic_cast<CoordinateValue*>(value)) return c->toBytes(out);
  if (auto* t = dynamic_cast<TimeValue*>(value)) return t->toBytes(out);
  return false;
}

Thing* Values_newFromBytes(const TypeRecord* type, std::span<const std::uint8_t> bytes) {
  if (!type) return nullptr;
  if (type == Types_time()) return TimeValue_FromBytes(bytes);
  if (type == Types_coordinate2D() || type == Types_coordinate3D()) {
    const bool flat = type == Types_coordinate2D();
    if (bytes.size() < (flat ? 8u : 12u)) return nullptr;
    CoordinateValue* c =
        flat ? static_cast<CoordinateValue*>(new Coordinate2D(0, 0)) : new Coordinate3D(0, 0, 0);
    c->fromBytes(bytes);
    return c;
  }
  return Quantity_NewFromBytes(type, bytes);
}

// ---- waiting ---------------------------------------------------------------------

WaitContext::WaitContext(std::int32_t frameLimit, std::uint32_t timeLimit)
    : ExecutionContext(Types_executionContext()), frameLimit_(frameLimit), timeLimit_(timeLimit) {}

RefPtr<ExecutionContext> WaitContext::run() {
  // Dropping the hold, here or in reset(), can release the last other reference; self keeps the
  // object alive while its members are still read.
  RefPtr<ExecutionContext> self(this);
  dropHold();
  // reset by another player while it waited: the wait is over
  if (!player_) return nearestCallerWithPlayer();
  // the clock wraps every 49.7 days: the deadline has passed once the
  // signed distance to it is positive
  const bool done =
      frameLimit_ <= 0 ? std::int32_t(Timer_now() - timeLimit_) > 0 : MainLoop_frameCounter() >= frameLimit_;
  // A frame wait ends when the counter reaches its limit. A timed one needs the clock past it:
  // with a limit of 1000, a clock of 1000 gives 0 and waits on, while 1001 gives 1 and ends.
  if (!done) {
    // a timed wait ends at the first millisecond past its limit
    if (frameLimit_ <= 0) plat::NoteDueAt(timeLimit_ + 1);
    if (player_) player_->setFlags(std::uint8_t(player_->flags() | Player::kWaitFrame));
    return RefPtr<ExecutionContext>(this);
  }
  // Taken before reset(), so the answer does not depend on what reset() leaves of the links.
  RefPtr<ExecutionContext> next = caller_;
  reset();
  return next;
}

void WaitContext::holdUntilRun() {
  // At most one reference is added, so a second call changes nothing and dropHold() gives back
  // exactly what was taken.
  if (held_) return;
  held_ = true;
  addRef();
}

void WaitContext::dropHold() {
  if (!held_) return;
  // Cleared before the release, which may destroy this object; no member may be touched after it.
  held_ = false;
  RefObject::release(this);
}

void WaitContext::reset() {
  ExecutionContext::reset();
  // last: this may end the context
  dropHold();
}

std::uint32_t Wait_deadline(std::uint32_t now, std::int32_t ms) {
  // With -1 the deadline lies one behind the clock: at 1000 it is 999, and the difference of 1
  // already ends the wait. Unclamped, -2147483648 would give a difference that reads as negative
  // and would keep waiting. A length of 0 ends one millisecond after now.
  if (ms < 0) ms = -1;
  return now + std::uint32_t(ms);
}

// ---- natives -----------------------------------------------------------------------

#define KF_UNIT(name, kind, factor) \
  std::uint8_t name(ExecutionContext*) { return Unit(QuantityKind::kind, factor); }

// Each factor is the number of base units in one of the named unit. Speeds per hour are spread
// over 3600 seconds: a mile of 1609344 mm gives 447.04 mm per second.
KF_UNIT(DistanceValue_Miles, kDistance, 1609344.0)
KF_UNIT(DistanceValue_Yards, kDistance, 914.4)
KF_UNIT(DistanceValue_Feet, kDistance, 304.8)
KF_UNIT(DistanceValue_Hands, kDistance, 101.6)
KF_UNIT(DistanceValue_Inches, kDistance, 25.4)
KF_UNIT(DistanceValue_Kilometres, kDistance, 1000000.0)
KF_UNIT(DistanceValue_Metres, kDistance, 1000.0)
KF_UNIT(DistanceValue_Centimetres, kDistance, 10.0)
KF_UNIT(DistanceValue_Millimetres, kDistance, 1.0)
KF_UNIT(DurationValue_Milliseconds, kDuration, 1.0)
KF_UNIT(DurationValue_Hundredths, kDuration, 10.0)
KF_UNIT(DurationValue_Seconds, kDuration, 1000.0)
KF_UNIT(DurationValue_Minutes, kDuration, 60000.0)
KF_UNIT(DurationValue_Hours, kDuration, 3600000.0)
KF_UNIT(DurationValue_Days, kDuration, 86400000.0)
KF_UNIT(DurationValue_Weeks, kDuration, 604800000.0)
KF_UNIT(MassValue_Grams, kMass, 1.0)
KF_UNIT(MassValue_Kilograms, kMass, 1000.0)
KF_UNIT(MassValue_Ounces, kMass, 28.35)
KF_UNIT(MassValue_Pounds, kMass, 453.6)
KF_UNIT(SpeedValue_MillimetresPerSecond, kSpeed, 1.0)
KF_UNIT(SpeedValue_CentimetresPerSecond, kSpeed, 10.0)
KF_UNIT(SpeedValue_MetresPerSecond, kSpeed, 1000.0)
KF_UNIT(SpeedValue_FeetPerSecond, kSpeed, 304.8)
KF_UNIT(SpeedValue_InchesPerSecond, kSpeed, 25.4)
KF_UNIT(SpeedValue_KilometresPerHour, kSpeed, 1000000.0 / 3600.0)
KF_UNIT(SpeedValue_MilesPerHour, kSpeed, 447.04)

#undef KF_UNIT

std::uint8_t Wait_NextFrame(ExecutionContext* context) {
  // With the counter at 41 the limit is 42. The time limit of 0 is not read while the frame limit
  // is positive.
  StartWait(context, MainLoop_frameCounter() + 1, 0);
  return context->returnNothingYield();
}

std::uint8_t Wait_Forever(ExecutionContext* context) {
  // The largest signed length is about 24.9 days, after which this wait ends like other timed
  // ones.
  StartWait(context, 0, Wait_deadline(Timer_now(), 0x7FFFFFFF));
  return context->returnNothingYield();
}

std::uint8_t Wait_Duration(ExecutionContext* context) {
  auto* d = ValueStack_Operand<Quantity>(0, Types_quantity());
  if (!d) return 0;
  StartWait(context, 0, Wait_deadline(Timer_now(), d->toInt()));
  return context->returnTopYield();
}

std::uint8_t Quantity_SpeedTimesDuration(ExecutionContext*) {
  auto* right = ValueStack_Operand<Quantity>(0, Types_quantity());
  auto* left = right ? ValueStack_Operand<Quantity>(1, Types_quantity()) : nullptr;
  if (!left) return 0;
  // The duration is in milliseconds, hence the division: 2000 mm/s for 3000 ms is 6000000 / 1000 =
  // 6000 mm.
  RefPtr<Thing> d(UnitQuantity_NewReal(QuantityKind::kDistance, left->real() * right->real() / 1000.0));
  return ValueStack_DropAndReplaceTop(d.get());
}

std::uint8_t Quantity_DistanceOverDuration(ExecutionContext*) {
  auto* right = ValueStack_Operand<Quantity>(0, Types_quantity());
  auto* left = right ? ValueStack_Operand<Quantity>(1, Types_quantity()) : nullptr;
  if (!left) return 0;
  // Zero is ruled out here because the result of divide() below is not looked at.
  if (right->isZero()) {
    Engine_setCurrentMessage("divide by 0");
    return 0;
  }
  RefPtr<UnitQuantity> speed;
  // The factor 1000 turns mm per millisecond into mm per second: 6000 mm over 3000 ms is 6000000 /
  // 3000 = 2000. Integers within these bounds stay integers because the product fits 32 bits:
  // 2147482 gives 2147482000.
  if (left->isInteger() && left->integer() > -2147483 && left->integer() < 2147483)
    speed = UnitQuantity_NewInteger(QuantityKind::kSpeed, left->integer() * 1000);
  else
    speed = UnitQuantity_NewReal(QuantityKind::kSpeed, left->real() * 1000.0);
  speed->divide(*right);
  return ValueStack_DropAndReplaceTop(speed.get());
}
