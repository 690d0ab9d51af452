// Unit quantities: distances in millimetres, speeds in millimetres per
// second, masses in grams and durations in milliseconds. Each kind is a
// quantity of its own type, printed in the unit its size suggests. Also the
// context that waits for a frame or a duration.
#pragma once

#include <cstdint>
#include <span>

#include "engine/runtime/interp.h"
#include "engine/runtime/numbervalue.h"

enum class QuantityKind : std::uint8_t { kDistance, kSpeed, kMass, kDuration };

class UnitQuantity : public Quantity {
 public:
  UnitQuantity(QuantityKind kind, const TypeRecord* type) : Quantity(type), kind_(kind) {}
  UnitQuantity(const UnitQuantity& other) = default;
  QuantityKind kind() const { return kind_; }
  // The value in the unit its size chooses, then the unit's text.
  void describe(std::ostream& out, int indent) override;
  Thing* copy() override;

 private:
  QuantityKind kind_;
};

// The record of a kind's type (null until bound).
const TypeRecord* Types_ofKind(QuantityKind kind);
const TypeRecord* Types_distance();
const TypeRecord* Types_speed();
const TypeRecord* Types_mass();
const TypeRecord* Types_duration();

// A new quantity of the kind.
UnitQuantity* UnitQuantity_NewInteger(QuantityKind kind, std::int32_t v);
UnitQuantity* UnitQuantity_NewReal(QuantityKind kind, double v);

// A quantity of the type (number, unit quantity or angle value; a short
// number's type gives a plain number) from its byte form; null when the
// type is none of those or the bytes are too few.
Quantity* Quantity_NewFromBytes(const TypeRecord* type, std::span<const std::uint8_t> bytes);

// The printed form of a value in a kind's base unit: the value in the unit
// chosen by its magnitude, in the general floating form, then the unit.
void Quantity_DescribeUnits(std::ostream& out, QuantityKind kind, double v);

// Waits for a frame or for the millisecond clock. Runs next in its player
// and hands back to its caller once its condition holds.
class WaitContext : public ExecutionContext {
 public:
  WaitContext(std::int32_t frameLimit, std::uint32_t timeLimit);
  RefPtr<ExecutionContext> run() override;
  void reset() override;
  // The caller's link to its callee is plain: until the player has taken
  // the wait as its current context, the wait holds itself.
  void holdUntilRun();
  std::int32_t frameLimit() const { return frameLimit_; }
  std::uint32_t timeLimit() const { return timeLimit_; }

 private:
  void dropHold();
  std::int32_t frameLimit_;
  std::uint32_t timeLimit_;
  bool held_ = false;
};

// The deadline of a wait for `ms` from `now` on the wrapping millisecond
// clock: now + ms, modulo 2^32; a negative wait ends at once. A wait ends
// once the clock is past its deadline by the signed difference, so waits
// run their length across a wrap of the clock, and the longest (0x7FFFFFFF,
// "forever") ends neither early nor never.
std::uint32_t Wait_deadline(std::uint32_t now, std::int32_t ms);
