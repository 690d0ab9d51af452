// The style commands of string points: they make style values from the
// style bits of the cooked records.
#pragma once

#include <cstdint>

struct PointStyle {
  std::uint8_t bold = 0;
  std::uint8_t italic = 0;
  std::uint8_t header = 0;
};

// The style bits of the visible record after (or before) the string point
// that is operand k; false, with the current message set, when the operand
// is no string point.
bool StringPoint_styleOperand(int k, bool after, PointStyle* out);

// StringPoint_styleAfter and StringPoint_styleBefore (added by
// StringPoint_registerNatives).
void StringPoint_registerStyleNatives();
