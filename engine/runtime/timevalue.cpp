/*
 * Represents a moment as seconds since the Unix epoch plus milliseconds, exposes its local
 * calendar fields as properties, and supplies the natives that compare, subtract and shift
 * moments. The current moment is the base stored by TimeValues_setTimeBase plus the millisecond
 * timer, so the base has to be set before TimeValue_Now is used. Property writes reach setField
 * through SetField, while arithmetic goes through addScaled; both clamp the seconds to 32 bits
 * instead of wrapping. The natives take their operands from the value stack and stop with 0 when
 * one cannot be used.
 */
#include "engine/runtime/timevalue.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <ostream>

#include "engine/foundation/callproc.h"
#include "engine/runtime/conditions.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/numbervalue.h"
#include "engine/runtime/quantities.h"
#include "engine/runtime/scripttext.h"
#include "engine/runtime/startup.h"
#include "engine/runtime/values.h"
#include "platform/le_bytes.h"

namespace {

enum : std::int16_t {
  kYear = -233,
  kMonth = -125,
  kDayOfWeek = -47,
  kDayOfYear = -48,
  kDayOfMonth = -46,
  kHour = -89,
  kMinute = -122,
  kSecond = -169,
  kMilliseconds = -121,
};

// Set when the values group registers; a moment is this base plus the
// millisecond clock.
std::int32_t g_timeBase = 0;

// Clamps instead of wrapping: one second past 2147483647 (January 2038) stays there, where a plain
// cast would jump to a negative time.
std::int32_t Saturate64(std::int64_t v) {
  if (v > 2147483647) return 2147483647;
  if (v < -2147483647 - 1) return -2147483647 - 1;
  return std::int32_t(v);
}

// The text properties: fixed texts, read-only.
const char* TextProperty(std::int16_t nameId) {
  // A null answer means that the id is no text property; getMember and getBuiltinProperty rely on
  // it to tell the two kinds apart.
  switch (nameId) {
    case -124:
      return "MonthName Not Yet Implemented!";
    case -45:
      return "DayOfWeek Not Yet Implemented!";
    case -109:
      return "LongDate Not Yet Implemented!";
    case -173:
      return "ShortDate Not Yet Implemented!";
    case -200:
      return "TimeOfDay Not Yet Implemented!";
    default:
      return nullptr;
  }
}

// The result follows the time zone of the process, so the same seconds can give another hour or
// day elsewhere.
std::tm Local(std::int32_t seconds) {
  const std::time_t t = seconds;
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

// Write routine of the changeable fields. A value that is not a number leaves the moment as it
// was; fractions are cut toward zero, so 2.9 sets 2 and -2.9 sets -2.
void SetField(RefObject* owner, std::int16_t nameId, RefObject* value) {
  auto* time = dynamic_cast<TimeValue*>(static_cast<Thing*>(owner));
  auto* n = dynamic_cast<Quantity*>(Thing::checkType(static_cast<Thing*>(value), Types_number()));
  if (!time || !n) return;
  time->setField(nameId, Numbers_saturate(std::trunc(n->real())));
}

}  // namespace

// The timer is rounded up to whole seconds so that base plus timer does not run ahead of the
// clock. With the timer at 2500 ms the base is the clock minus 3 s, and a moment taken then lies
// 0.5 s behind the clock's second.
void TimeValues_setTimeBase() {
  const std::uint32_t now = Timer_now();
  g_timeBase = std::int32_t(std::time(nullptr) - std::time_t((now + 999u) / 1000u));
}

// Stores both parts as given; TimeValue_Now and TimeValue_FromBytes call normalise() themselves
// afterwards.
TimeValue::TimeValue(std::int32_t seconds, std::int32_t milliseconds)
    : ThingValue(Types_time()), seconds_(seconds), milliseconds_(milliseconds) {}

// Brings the milliseconds into 0 to 999. Division in C++ cuts toward zero, so a negative rest has
// to borrow a second: 10 s and -1500 ms gives carry -1 and rest -500, then -2 and 500, thus 8 s
// and 500 ms.
void TimeValue::normalise() {
  std::int32_t carry = milliseconds_ / 1000;
  std::int32_t rest = milliseconds_ % 1000;
  if (rest < 0) {
    rest += 1000;
    --carry;
  }
  seconds_ = Saturate64(std::int64_t(seconds_) + carry);
  milliseconds_ = rest;
}

// Answers a minus b, negative when a is earlier. 10 s 200 ms against 8 s 700 ms gives 2000 + 200 -
// 700 = 1500.
double TimeValue::differenceMs(const TimeValue& a, const TimeValue& b) {
  return std::difftime(std::time_t(a.seconds_), std::time_t(b.seconds_)) * 1000.0 + a.milliseconds_ -
         b.milliseconds_;
}

// Adds count times ms, dropping fractions of a millisecond; an infinite or NaN total changes
// nothing. Rounding down with floor keeps the rest positive for negative totals: 200 ms minus 1500
// ms is -1300, which becomes -2 s and 700 ms.
void TimeValue::addScaled(double count, double ms) {
  const double total = std::trunc(double(milliseconds_) + count * ms);
  if (!std::isfinite(total)) return;
  const double whole = std::floor(total / 1000.0);
  const double rest = total - whole * 1000.0;
  seconds_ = Numbers_saturate(double(seconds_) + whole);
  milliseconds_ = std::int32_t(rest);
  normalise();
}

bool TimeValue::isField(std::int16_t nameId) {
  switch (nameId) {
    case kYear:
    case kMonth:
    case kDayOfWeek:
    case kDayOfYear:
    case kDayOfMonth:
    case kHour:
    case kMinute:
    case kSecond:
    case kMilliseconds:
      return true;
    default:
      return false;
  }
}

// The C library counts months, weekdays and days of the year from 0, and scripts see them from 1,
// so Sunday is 1. An unknown id also answers 0, a valid hour, so check isField first.
std::int32_t TimeValue::field(std::int16_t nameId) const {
  const std::tm tm = Local(seconds_);
  switch (nameId) {
    case kYear:
      return tm.tm_year + 1900;
    case kMonth:
      return tm.tm_mon + 1;
    case kDayOfWeek:
      return tm.tm_wday + 1;
    case kDayOfYear:
      return tm.tm_yday + 1;
    case kDayOfMonth:
      return tm.tm_mday;
    case kHour:
      return tm.tm_hour;
    case kMinute:
      return tm.tm_min;
    case kSecond:
      return tm.tm_sec;
    case kMilliseconds:
      return milliseconds_;
    default:
      return 0;
  }
}

bool TimeValue::setField(std::int16_t nameId, std::int32_t value) {
  // Milliseconds are stored without a carry: 1500 stays 1500 until addScaled folds it into the
  // seconds.
  if (nameId == kMilliseconds) {
    milliseconds_ = value;
    return true;
  }
  std::tm tm = Local(seconds_);
  switch (nameId) {
    case kYear:
      // Only the year is clamped. The other calendar fields may run over and mktime rolls them on:
      // month 13 is next January, and month 2 set on 31 January lands in early March.
      tm.tm_year = std::min(2030, std::max(1970, value)) - 1900;
      break;
    case kMonth:
      tm.tm_mon = value - 1;
      break;
    case kDayOfMonth:
      tm.tm_mday = value;
      break;
    case kHour:
      tm.tm_hour = value;
      break;
    case kMinute:
      tm.tm_min = value;
      break;
    case kSecond:
      tm.tm_sec = value;
      break;
    default:
      return false;
  }
  // Lets mktime work out whether summer time holds on the new date. With the old flag, moving noon
  // from July to January would shift the hour in zones that change their clocks.
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  // mktime answers -1 when it fails, and the old seconds then stay. The return value only tells
  // whether the id can be set.
  if (t != std::time_t(-1)) seconds_ = Saturate64(std::int64_t(t));
  return true;
}

bool TimeValue::sameValue(Thing* other) {
  auto* t = dynamic_cast<TimeValue*>(other);
  return t && t->seconds_ == seconds_ && t->milliseconds_ == milliseconds_;
}

// Text properties exist only in a program that has the string type; without it their ids go to
// ThingValue like any other name.
Entry* TimeValue::getMember(std::int16_t nameId, std::int16_t typeNumber) {
  if (isField(nameId) || (TextProperty(nameId) && Types_string())) return getBuiltinProperty(nameId);
  return ThingValue::getMember(nameId, typeNumber);
}

Entry* TimeValue::getBuiltinProperty(std::int16_t nameId) {
  if (const char* text = TextProperty(nameId); text && Types_string()) {
    RefPtr<Thing> s(ScriptText_new(text));
    return Values_FreshProperty(this, nameId, s.get(), &Builtins_ConstantRoutine);
  }
  if (!isField(nameId)) return ThingValue::getBuiltinProperty(nameId);
  // These two have no case in setField, so they get the constant routine instead of SetField.
  const bool readOnly = nameId == kDayOfWeek || nameId == kDayOfYear;
  RefPtr<Thing> n(NumberValue_NewInteger(field(nameId)));
  return Values_FreshProperty(this, nameId, n.get(), readOnly ? &Builtins_ConstantRoutine : &SetField);
}

void TimeValue::describe(std::ostream& out, int indent) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::tm tm = Local(seconds_);
  char text[96];
  // Gives the layout of asctime, such as "Thu Jan  1 00:00:00 1970", line break included, so the
  // milliseconds start on a new line.
  std::snprintf(text, sizeof text, "%.3s %.3s%3d %.2d:%.2d:%.2d %d\n", kDays[tm.tm_wday % 7],
                kMonths[tm.tm_mon % 12], tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, 1900 + tm.tm_year);
  out << "TIME: " << text << " + " << milliseconds_ << " milliseconds\n";
  describeBody(out, indent);
}

Thing* TimeValue::copy() { return new TimeValue(*this); }

// The eight bytes hold the seconds and then the milliseconds, both little-endian. There is no room
// for entries, so a value that has some is refused.
bool TimeValue::toBytes(std::vector<std::uint8_t>* out) {
  if (firstEntry()) return false;
  out->assign(8, 0);
  le::Put32(out->data(), std::uint32_t(seconds_));
  le::Put32(out->data() + 4, std::uint32_t(milliseconds_));
  return true;
}

TimeValue* TimeValue_Now() {
  // The whole timer goes in as milliseconds and normalise() folds it: base 1000 with timer 2500
  // gives 1002 s and 500 ms.
  auto* t = new TimeValue(g_timeBase, std::int32_t(Timer_now()));
  t->normalise();
  return t;
}

TimeValue* TimeValue_FromBytes(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != 8) return nullptr;
  auto* t = new TimeValue(le::S32(bytes.data()), le::S32(bytes.data() + 4));
  t->normalise();
  return t;
}

const TypeRecord* Types_time() {
  static constinit EngineTypeHandle handle("TimeValue");
  return handle.get();
}

// ---- natives -----------------------------------------------------------------------

namespace {

// k counts down from the top of the stack: 0 is the right operand, 1 the left.
TimeValue* TimeOperand(int k) { return ValueStack_Operand<TimeValue>(k, Types_time()); }

// The time and the duration of the two top operands, in either order.
bool TimeAndDuration(TimeValue** time, Quantity** duration) {
  // The left entry is only looked at to choose the order. If it is no time, the top must be one. A
  // null duration also covers a missing time, so the result tests that alone.
  Entry* left = ValueStack_At(1);
  const bool leftIsTime = left && dynamic_cast<TimeValue*>(left->value()) && left->value()->isA(Types_time());
  *time = TimeOperand(leftIsTime ? 1 : 0);
  *duration = *time ? ValueStack_Operand<Quantity>(leftIsTime ? 0 : 1, Types_duration()) : nullptr;
  return *duration != nullptr;
}

// Works on a copy, so the operand keeps its moment. The duration's real value is in milliseconds,
// as TimeValue_Difference produces it.
std::uint8_t Plus(double sign) {
  TimeValue* time = nullptr;
  Quantity* duration = nullptr;
  if (!TimeAndDuration(&time, &duration)) return 0;
  RefPtr<TimeValue> r(static_cast<TimeValue*>(time->copy()));
  r->addScaled(sign, duration->real());
  return ValueStack_DropAndReplaceTop(r.get());
}

// Changes the operand itself, so whatever else refers to that object sees the new moment.
std::uint8_t PlusInPlace(ExecutionContext* context, double sign) {
  TimeValue* time = nullptr;
  Quantity* duration = nullptr;
  if (!TimeAndDuration(&time, &duration)) return 0;
  time->addScaled(sign, duration->real());
  return context->returnObjectPop2(time);
}

// The test receives left minus right, so a negative number means that left is earlier. The left
// entry is held because replacing the operands takes it off the stack before setPending needs it.
std::uint8_t Compare(ExecutionContext* context, bool (*holds)(double)) {
  TimeValue* right = TimeOperand(0);
  TimeValue* left = right ? TimeOperand(1) : nullptr;
  if (!left) return 0;
  RefPtr<Entry> leftEntry(ValueStack_At(1));
  RefPtr<Thing> c(new ConditionValue(holds(TimeValue::differenceMs(*left, *right))));
  ValueStack_DropAndReplaceTop(c.get());
  context->setPending(leftEntry.get());
  return 0;
}

std::uint8_t PushNowPlus(double ms) {
  RefPtr<TimeValue> t(TimeValue_Now());
  t->addScaled(1, ms);
  return ValueStack_PushObject(t.get());
}

}  // namespace

std::uint8_t TimeValue_Difference(ExecutionContext*) {
  TimeValue* right = TimeOperand(0);
  TimeValue* left = right ? TimeOperand(1) : nullptr;
  if (!left) return 0;
  RefPtr<Thing> d(UnitQuantity_NewReal(QuantityKind::kDuration, TimeValue::differenceMs(*left, *right)));
  return ValueStack_DropAndReplaceTop(d.get());
}

std::uint8_t TimeValue_Plus(ExecutionContext*) { return Plus(1); }
std::uint8_t TimeValue_Minus(ExecutionContext*) { return Plus(-1); }
std::uint8_t TimeValue_AddTo(ExecutionContext* context) { return PlusInPlace(context, 1); }
std::uint8_t TimeValue_SubtractFrom(ExecutionContext* context) { return PlusInPlace(context, -1); }

std::uint8_t TimeValue_Before(ExecutionContext* context) {
  return Compare(context, [](double d) { return d < 0; });
}
std::uint8_t TimeValue_NotAfter(ExecutionContext* context) {
  return Compare(context, [](double d) { return d <= 0; });
}
std::uint8_t TimeValue_After(ExecutionContext* context) {
  return Compare(context, [](double d) { return d > 0; });
}
std::uint8_t TimeValue_NotBefore(ExecutionContext* context) {
  return Compare(context, [](double d) { return d >= 0; });
}

std::uint8_t TimeValue_PushNow(ExecutionContext*) { return PushNowPlus(0); }
// A day is 24 * 60 * 60 * 1000 ms. The shift is exactly 24 hours, so the local hour differs across
// a clock change.
std::uint8_t TimeValue_Tomorrow(ExecutionContext*) { return PushNowPlus(86400000.0); }
std::uint8_t TimeValue_Yesterday(ExecutionContext*) { return PushNowPlus(-86400000.0); }

// Answers noon of the same local day, so 08:15 and 23:59 of one day give equal values. The fields
// are set on a copy, which then takes the operand's place.
std::uint8_t TimeValue_DayOf(ExecutionContext*) {
  TimeValue* time = TimeOperand(0);
  if (!time) return 0;
  RefPtr<TimeValue> r(static_cast<TimeValue*>(time->copy()));
  r->setField(kHour, 12);
  r->setField(kMinute, 0);
  r->setField(kSecond, 0);
  r->setField(kMilliseconds, 0);
  return ValueStack_ReplaceTop(r.get());
}
