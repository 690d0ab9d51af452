// The arithmetic of script values, written once for the typed instructions
// of the decoding loop and for the fast forms of decoded programs.
//
// Integers of every width compute on 64-bit operands and are cut back to
// their width, wrapping as the processor does; floats compute in float. Each
// operation is a small type with a Do overload per kind of operand.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "plugins/script/script_ops.h"

namespace script {

using Wide = std::int64_t;

// Integer wrap-around without undefined behaviour.
template <class T>
inline T Wrap(Wide v) {
  return static_cast<T>(static_cast<std::make_unsigned_t<T>>(static_cast<std::uint64_t>(v)));
}

// Float to int32 as the processor truncates: values that do not fit, and
// NaN, give the integer indefinite 0x80000000.
inline std::int32_t TruncToInt(float f) {
  if (!(f >= -2147483648.0f && f < 2147483648.0f)) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(f);
}

// What a value of type T computes on: 64-bit integers or float.
template <class T>
using WideOf = std::conditional_t<std::is_floating_point_v<T>, float, Wide>;

// A result cut back to the value's own type.
template <class T>
inline T Narrow(WideOf<T> v) {
  if constexpr (std::is_floating_point_v<T>)
    return v;
  else
    return Wrap<T>(v);
}

// A value converted to another type as OP_TO_INT, OP_TO_BYTE, OP_TO_SHORT and
// OP_TO_FLOAT do: floats truncate first, integers keep their value.
template <class To, class From>
inline To Convert(From v) {
  if constexpr (std::is_floating_point_v<From>)
    return Wrap<To>(TruncToInt(v));
  else
    return static_cast<To>(v);
}

namespace op {

// ---- two operands ----
struct Move {
  static Wide Do(Wide, Wide y) { return y; }
};
struct Add {
  static Wide Do(Wide x, Wide y) { return x + y; }
  static float Do(float x, float y) { return x + y; }
};
struct Sub {
  static Wide Do(Wide x, Wide y) { return x - y; }
  static float Do(float x, float y) { return x - y; }
};
struct Mul {
  static Wide Do(Wide x, Wide y) { return x * y; }
  static float Do(float x, float y) { return x * y; }
};
struct Div {
  // Division by zero gives 0; INT_MIN / -1 wraps to INT_MIN once cut back.
  static Wide Do(Wide x, Wide y) { return y == 0 ? 0 : x / y; }
  // IEEE: x / 0 is an infinity or NaN, spelled out so that no checker takes
  // it for a fault.
  static float Do(float x, float y) {
    if (y != 0.0f) return x / y;
    if (x == 0.0f || std::isnan(x)) return std::numeric_limits<float>::quiet_NaN();
    return std::signbit(x) != std::signbit(y) ? -INFINITY : INFINITY;
  }
};
struct Mod {
  static Wide Do(Wide x, Wide y) { return y == 0 ? 0 : x % y; }
};
struct BitAnd {
  static Wide Do(Wide x, Wide y) { return x & y; }
};
struct BitOr {
  static Wide Do(Wide x, Wide y) { return x | y; }
};
struct BitXor {
  static Wide Do(Wide x, Wide y) { return x ^ y; }
};
struct Shl {
  static Wide Do(Wide x, Wide y) { return static_cast<Wide>(static_cast<std::uint64_t>(x) << (y & 31)); }
};
struct Shr {
  // Byte values are never negative: for them this is the logical shift.
  static Wide Do(Wide x, Wide y) { return x >> (y & 31); }
};
struct Gt {
  template <class V>
  static bool Do(V x, V y) {
    return x > y;
  }
};
struct Ge {
  template <class V>
  static bool Do(V x, V y) {
    return x >= y;
  }
};
struct Lt {
  template <class V>
  static bool Do(V x, V y) {
    return x < y;
  }
};
struct Le {
  template <class V>
  static bool Do(V x, V y) {
    return x <= y;
  }
};
struct Eq {
  template <class V>
  static bool Do(V x, V y) {
    return x == y;
  }
};
struct Ne {
  template <class V>
  static bool Do(V x, V y) {
    return x != y;
  }
};

// ---- one operand ----
struct Inc {
  static Wide Do(Wide x) { return x + 1; }
  static float Do(float x) { return x + 1.0f; }
};
struct Dec {
  static Wide Do(Wide x) { return x - 1; }
  static float Do(float x) { return x - 1.0f; }
};
struct Abs {
  static Wide Do(Wide x) { return x < 0 ? -x : x; }
  static float Do(float x) { return std::fabs(x); }
};
struct Neg {
  static Wide Do(Wide x) { return -x; }
  static float Do(float x) { return -x; }
};
struct BitNot {
  static Wide Do(Wide x) { return ~x; }
};
struct Sqrt {
  static Wide Do(Wide x) { return x < 0 ? -1 : static_cast<Wide>(std::sqrt(static_cast<double>(x))); }
  static float Do(float x) { return x < 0 ? -1.0f : std::sqrt(x); }
};

}  // namespace op

// The int32 binary operations that decoded programs run in fast forms: the
// name of their handlers, the opcode and the operation, as M(X, NAME, OPCODE,
// OPERATION) for each. The comparisons among them may also be joined with a
// conditional jump that follows them.
// clang-format off
#define KF_SCRIPT_ARITHMETIC_OPS(M, X) \
  M(X, ADD, OP_ADD, op::Add)           \
  M(X, SUB, OP_SUB, op::Sub)           \
  M(X, MUL, OP_MUL, op::Mul)           \
  M(X, DIV, OP_DIV, op::Div)           \
  M(X, MOD, OP_MOD, op::Mod)           \
  M(X, BAND, OP_BIT_AND, op::BitAnd)   \
  M(X, BOR, OP_BIT_OR, op::BitOr)      \
  M(X, BXOR, OP_BIT_XOR, op::BitXor)   \
  M(X, SHL, OP_SHL, op::Shl)           \
  M(X, SHR, OP_SHR, op::Shr)
#define KF_SCRIPT_COMPARISON_OPS(M, X) \
  M(X, GT, OP_GT, op::Gt)              \
  M(X, GE, OP_GE, op::Ge)              \
  M(X, LT, OP_LT, op::Lt)              \
  M(X, LE, OP_LE, op::Le)              \
  M(X, EQ, OP_EQ, op::Eq)              \
  M(X, NE, OP_NE, op::Ne)
// clang-format on
#define KF_SCRIPT_BINARY_OPS(M, X) KF_SCRIPT_ARITHMETIC_OPS(M, X) KF_SCRIPT_COMPARISON_OPS(M, X)

}  // namespace script
