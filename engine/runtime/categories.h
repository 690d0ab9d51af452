// Categories: a name or a type with an ordinal ("the second ball", "a
// number"). Scripts find members by category and change an object's kind by
// making it into a category whose parent is its type. Also the thing tests
// that answer conditions: is, is not, is a, is not a.
#pragma once

#include <cstdint>

#include "engine/runtime/objects.h"

class CategoryValue : public Thing {
 public:
  // kind: 1 to 5, the five category types of the core group.
  CategoryValue(int kind, std::int16_t nameId, std::int16_t typeNumber, std::int32_t ordinal);
  CategoryValue(const CategoryValue& other) = default;

  std::int16_t nameId() const { return nameId_; }
  std::int16_t typeNumber() const { return typeNumber_; }
  std::int32_t ordinal() const { return ordinal_; }
  void setOrdinal(std::int32_t ordinal) { ordinal_ = ordinal; }
  int kind() const { return kind_; }

  // "a " ("the " for the second kind), the ordinal and "th " for the first
  // three kinds, then the name, or the type's class name with its
  // ancestors; then the body.
  void describe(std::ostream& out, int indent) override;
  Thing* copy() override;

 private:
  std::int16_t nameId_;
  std::int16_t typeNumber_;
  std::int32_t ordinal_;
  int kind_;
};

// The record of category kind 1 to 5 (null until bound).
const TypeRecord* Types_category(int kind);
bool Categories_is(Thing* value);

// The kinds this engine makes: a category read from code or with an
// ordinal, and the category of a type.
constexpr int kCategoryOfName = 1;
constexpr int kCategoryOfType = 4;

// A category operand: a code word with bit 15 set names a name id; another
// non-zero word is a type number (bit 15 added), named by its record's name
// id; 0 takes the value on top of the stack (popped): a category itself, or
// the category of the value's type. Answers null with the current message
// set when the stack has nothing to take.
RefPtr<CategoryValue> Code_ReadCategoryOperand(ExecutionContext* context);
// The category of a thing's type (the kind of category a type's is), or
// null while the category types are not bound.
CategoryValue* Categories_OfThing(Thing* thing);

// The type number of the category popped from the stack; 0 with the current
// message set when the top is not a category.
std::int16_t Categories_PopTypeNumber();

// Native routines of the category group and the thing tests.
std::uint8_t Categories_WithOrdinal(ExecutionContext* context);
std::uint8_t Categories_OrdinalFirst(ExecutionContext* context);
std::uint8_t Categories_NameAndType(ExecutionContext* context);
std::uint8_t Categories_Ordinal1(ExecutionContext* context);
std::uint8_t Categories_Ordinal2(ExecutionContext* context);
std::uint8_t Categories_Ordinal3(ExecutionContext* context);
std::uint8_t Categories_Ordinal4(ExecutionContext* context);
std::uint8_t Categories_Ordinal5(ExecutionContext* context);
std::uint8_t Categories_Ordinal6(ExecutionContext* context);
std::uint8_t Categories_Ordinal7(ExecutionContext* context);
std::uint8_t Categories_Ordinal8(ExecutionContext* context);
std::uint8_t Categories_Ordinal9(ExecutionContext* context);
std::uint8_t Categories_Ordinal10(ExecutionContext* context);
std::uint8_t Categories_Make(ExecutionContext* context);
std::uint8_t Things_Is(ExecutionContext* context);
std::uint8_t Things_IsNot(ExecutionContext* context);
std::uint8_t Things_IsA(ExecutionContext* context);
std::uint8_t Things_IsNotA(ExecutionContext* context);
