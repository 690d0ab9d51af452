// Moments: calendar seconds (local time) plus milliseconds, with the clock,
// duration arithmetic, comparisons and calendar fields as properties.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/runtime/objects.h"

class TimeValue : public ThingValue {
 public:
  TimeValue(std::int32_t seconds, std::int32_t milliseconds);
  // Both fields; not the memory of the last field set.
  TimeValue(const TimeValue& other)
      : ThingValue(other), seconds_(other.seconds_), milliseconds_(other.milliseconds_) {}

  std::int32_t seconds() const { return seconds_; }
  std::int32_t milliseconds() const { return milliseconds_; }
  void set(std::int32_t seconds, std::int32_t milliseconds) {
    seconds_ = seconds;
    milliseconds_ = milliseconds;
  }
  // Whole seconds out of the milliseconds, which end in 0..999.
  void normalise();
  // a - b in milliseconds.
  static double differenceMs(const TimeValue& a, const TimeValue& b);
  // Adds count x ms (truncated to whole milliseconds), then normalises.
  // Whole seconds are carried first, so spans of any length stay exact; the
  // seconds saturate at the ends of their range.
  void addScaled(double count, double ms);

  // Calendar fields by property id: false for an id that is none.
  static bool isField(std::int16_t nameId);
  // The field's value (the local calendar).
  std::int32_t field(std::int16_t nameId) const;
  // Sets a field; out-of-range values carry over. False for a read-only or
  // unknown id.
  bool setField(std::int16_t nameId, std::int32_t value);
  bool sameValue(Thing* other) override;
  Entry* getMember(std::int16_t nameId, std::int16_t typeNumber) override;
  Entry* getBuiltinProperty(std::int16_t nameId) override;
  void describe(std::ostream& out, int indent) override;
  Thing* copy() override;

  // 8 bytes: seconds, milliseconds (int32 little-endian). None (false) when
  // the value has entries of its own.
  bool toBytes(std::vector<std::uint8_t>* out);

 private:
  std::int32_t seconds_;
  std::int32_t milliseconds_;
};

// The current moment, advancing with the millisecond clock.
TimeValue* TimeValue_Now();
// A time from its 8-byte form, normalised; null for any other size.
TimeValue* TimeValue_FromBytes(std::span<const std::uint8_t> bytes);
// Sets the time base from the calendar and the millisecond clock: the
// values group's registration does it once, where its row stands.
void TimeValues_setTimeBase();

const TypeRecord* Types_time();
