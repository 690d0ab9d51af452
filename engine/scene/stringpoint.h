// String points: the script's value of a place inside one string. A point
// keeps its string alive; scripts see its position counted from 1.
#pragma once

#include <cstdint>

#include "engine/runtime/objects.h"
#include "engine/scene/string.h"
#include "engine/scene/stringpos.h"

// Built-in properties of string points.
constexpr std::int16_t kStringPointStringId = -189;
constexpr std::int16_t kStringPointPositionId = -152;

class StringPoint : public ThingValue {
 public:
  StringPoint(String* string, std::int32_t position);
  explicit StringPoint(const StringPos& pos);
  StringPoint(const StringPoint& other);

  const StringPos& pos() const { return pos_; }
  StringPos& pos() { return pos_; }
  String* string() const { return string_.get(); }

  Entry* getMember(std::int16_t nameId, std::int16_t typeNumber) override;
  // -189 the string's entry; -152 the position + 1 (read-only).
  Entry* getBuiltinProperty(std::int16_t nameId) override;
  // "Position ", the position + 1, " in string ", the string.
  void describe(std::ostream& out, int indent) override;
  Thing* copy() override;
  // Another point at the same position of a string of the same value.
  bool sameValue(Thing* other) override;

 private:
  RefPtr<String> string_;
  StringPos pos_;
};

const TypeRecord* Types_stringPoint();
