// The typed instructions: what each opcode does with each value type, as
// one table of handlers by type and opcode. The numeric types share one set
// of handlers written over the value's width; strings have their own.
#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>
#include <vector>

#include "common/bus.h"
#include "platform/le_bytes.h"
#include "platform/lowmem.h"
#include "plugins/script/script_machine.h"
#include "plugins/script/script_value_ops.h"

namespace script {

namespace {

void Nothing(Machine&) {}

// ---- numbers: bytes, int16, int32 and floats ----

template <class T, class F>
void Unary(Machine& m) {
  const Place a = m.Res(0);
  m.St<T>(a, Narrow<T>(F::Do(static_cast<WideOf<T>>(m.Ld<T>(a)))));
}

template <class T, class F>
void Binary(Machine& m) {
  const Place a = m.Res(0);
  const WideOf<T> x = m.Ld<T>(a);
  const WideOf<T> y = m.Get<T>(1);
  m.St<T>(a, Narrow<T>(F::Do(x, y)));
}

// Comparisons leave an int32 1 or 0 in the first operand, whatever its type.
template <class T, class F>
void Compare(Machine& m) {
  const Place a = m.Res(0);
  const WideOf<T> x = m.Ld<T>(a);
  const WideOf<T> y = m.Get<T>(1);
  m.St<std::int32_t>(a, F::Do(x, y) ? 1 : 0);
}

template <class T>
void Move(Machine& m) {
  const T b = m.Get<T>(1);
  m.Put<T>(0, b);
}

// -1, 0 or 1: an int32 for the integer types, a float for floats.
template <class T>
void Sign(Machine& m) {
  using R = std::conditional_t<std::is_floating_point_v<T>, float, std::int32_t>;
  const Place a = m.Res(0);
  const WideOf<T> x = m.Ld<T>(a);
  m.St<R>(a, x < 0 ? R(-1) : (x > 0 ? R(1) : R(0)));
}

// The remainder of floats is always 0.
void FloatModulo(Machine& m) { m.Put<float>(0, 0.0f); }

template <class From, class To>
void ConvertTo(Machine& m) {
  const Place a = m.Res(0);
  m.St<To>(a, Convert<To>(m.Ld<From>(a)));
}

template <class T>
void PushValue(Machine& m) {
  const T v = m.Get<T>(0);
  if (!m.Ctx().fault) m.Push(v);
}

template <class T>
void PopValue(Machine& m) {
  CScriptEngine& e = m.Engine();
  const std::int64_t sp = e.StackPointer();
  if (!m.StackRange(sp, 4)) {
    m.Fault();
    return;
  }
  T v;
  std::memcpy(&v, m.Memory() + sp, sizeof v);
  if (m.Operands() >= 1) m.Put<T>(0, v);
  e.SetStackPointer(static_cast<std::int32_t>(sp + 4));
}

// OP_ELEMENT_REF string, character, out: makes the string unique and leaves
// the reference to one of its characters, (index << 16) | character, in
// operand `kOut`.
template <int KOut>
void ElementRef(Machine& m) {
  ScriptStrings* st = m.Engine().Strings();
  if (!st) return;
  m.WithHolder(0, [st](std::int32_t* h) { st->MakeUnique(h); });
  if (m.Ctx().fault) return;
  const auto index = static_cast<std::uint32_t>(m.Get<std::int32_t>(0));
  const auto ch = static_cast<std::uint32_t>(m.Get<std::int32_t>(1)) & 0xFFFF;
  m.Put<std::int32_t>(KOut, static_cast<std::int32_t>((index << 16) | ch));
}

template <class T>
constexpr OpRow NumberRow() {
  constexpr bool kFloat = std::is_floating_point_v<T>;
  OpRow r{};
  r.fill(&Nothing);
  r[OP_INC] = &Unary<T, op::Inc>;
  r[OP_DEC] = &Unary<T, op::Dec>;
  r[OP_MOVE] = &Move<T>;
  r[OP_ADD] = &Binary<T, op::Add>;
  r[OP_SUB] = &Binary<T, op::Sub>;
  r[OP_MUL] = &Binary<T, op::Mul>;
  r[OP_DIV] = &Binary<T, op::Div>;
  r[OP_ABS] = &Unary<T, op::Abs>;
  r[OP_SIGN] = &Sign<T>;
  r[OP_NEG] = &Unary<T, op::Neg>;
  r[OP_SQRT] = &Unary<T, op::Sqrt>;
  r[OP_GT] = &Compare<T, op::Gt>;
  r[OP_GE] = &Compare<T, op::Ge>;
  r[OP_LT] = &Compare<T, op::Lt>;
  r[OP_LE] = &Compare<T, op::Le>;
  r[OP_EQ] = &Compare<T, op::Eq>;
  r[OP_NE] = &Compare<T, op::Ne>;
  r[OP_PUSH] = &PushValue<T>;
  r[OP_POP] = &PopValue<T>;
  if constexpr (kFloat) {
    r[OP_MOD] = &FloatModulo;
    r[OP_TO_INT] = &ConvertTo<T, std::int32_t>;
    r[OP_TO_BYTE] = &ConvertTo<T, std::uint8_t>;
    r[OP_TO_SHORT] = &ConvertTo<T, std::int16_t>;
  } else {
    r[OP_MOD] = &Binary<T, op::Mod>;
    r[OP_BIT_AND] = &Binary<T, op::BitAnd>;
    r[OP_BIT_OR] = &Binary<T, op::BitOr>;
    r[OP_BIT_XOR] = &Binary<T, op::BitXor>;
    r[OP_SHL] = &Binary<T, op::Shl>;
    r[OP_SHR] = &Binary<T, op::Shr>;
    r[OP_BIT_NOT] = &Unary<T, op::BitNot>;
    r[OP_TO_FLOAT] = &ConvertTo<T, float>;
    // From int32 and int16 the low byte stays as it is: OP_TO_BYTE does
    // nothing; only bytes widen to int16, and int32 is already an int.
    if constexpr (!std::is_same_v<T, std::int32_t>) r[OP_TO_INT] = &ConvertTo<T, std::int32_t>;
    if constexpr (std::is_same_v<T, std::uint8_t>) r[OP_TO_SHORT] = &ConvertTo<T, std::int16_t>;
    if constexpr (std::is_same_v<T, std::int32_t>) r[OP_ELEMENT_REF] = &ElementRef<2>;
  }
  return r;
}

// ---- strings: operands hold string indexes ----

void StringMove(Machine& m) {
  ScriptStrings* st = m.Engine().Strings();
  if (!st || m.Ctx().mode[1] == OPERAND_IMMEDIATE) return;
  std::int32_t src = m.Get<std::int32_t>(1);
  m.WithHolder(0, [&](std::int32_t* h) { st->Assign(h, &src); });
}

void StringAppend(Machine& m) {
  ScriptStrings* st = m.Engine().Strings();
  if (!st) return;
  std::int32_t src = m.Get<std::int32_t>(1);
  m.WithHolder(0, [&](std::int32_t* h) { st->Append(h, &src); });
}

template <bool KEqual>
void StringCompare(Machine& m) {
  ScriptStrings* st = m.Engine().Strings();
  const std::int32_t a = m.Get<std::int32_t>(0);
  const std::int32_t b = m.Get<std::int32_t>(1);
  if (m.Ctx().fault) return;
  const bool eq = st && st->Equal(a, b);
  m.Put<std::int32_t>(0, eq == KEqual ? 1 : 0);
}

void StringPush(Machine& m) {
  ScriptStrings* st = m.Engine().Strings();
  const std::int32_t v = m.Get<std::int32_t>(0);
  if (m.Ctx().fault) return;
  m.Push(v);
  if (!m.Ctx().fault && st) st->Retain(v);
}

void StringPop(Machine& m) {
  ScriptStrings* st = m.Engine().Strings();
  CScriptEngine& e = m.Engine();
  const std::int64_t sp = e.StackPointer();
  if (!m.StackRange(sp, 4)) {
    m.Fault();
    return;
  }
  std::int32_t v = le::S32(m.Memory() + sp);
  if (st) st->Release(&v);  // clears the slot when the string is freed
  std::memcpy(m.Memory() + sp, &v, sizeof v);
  if (m.Operands() >= 1) m.Put<std::int32_t>(0, v);
  e.SetStackPointer(static_cast<std::int32_t>(sp + 4));
}

// OP_STRING_NEW / OP_STRING_FREE slots[, count]: a new reference to (or a
// new empty string in) each slot, or a release of each.
template <bool KNew>
void StringNewOrFree(Machine& m) {
  ScriptStrings* st = m.Engine().Strings();
  if (!st) return;
  const std::int64_t count = m.Operands() >= 2 ? m.Get<std::int32_t>(1) : 1;
  for (std::int64_t k = 0; k < count && !m.Ctx().fault; ++k) {
    // Resolved afresh for every slot: a freed string may have been the
    // place itself (a string element).
    const Place base = m.Res(0);
    if (base.avail < 4 * (k + 1)) {
      m.Fault();
      return;
    }
    std::int32_t v = le::S32(base.p + 4 * k);
    if (KNew) {
      if (v != 0)
        st->Retain(v);
      else
        v = st->Create(nullptr);
    } else {
      st->Release(&v);
    }
    const Place again = m.Res(0);
    if (again.avail < 4 * (k + 1)) {
      m.Fault();
      return;
    }
    std::memcpy(again.p + 4 * k, &v, sizeof v);
  }
}

// OP_STRING_LITERAL dst, L: the text lies in the ceil(L / 60) OP_DATA
// instructions that follow; the store converts it into the string.
void StringLiteral(Machine& m) {
  ScriptContext& c = m.Ctx();
  if (m.Operands() != 2) return;
  const std::int32_t length = m.Get<std::int32_t>(1);
  if (c.fault || length < 0) return;
  std::int64_t expected = (std::int64_t{length} + 59) / 60;
  std::vector<std::uint8_t> bytes;
  std::int64_t at = c.pc + m.Len();
  std::int64_t next = at;  // where execution continues
  while (expected > 0 && at + 2 <= c.code_size && c.code[at] == OP_DATA) {
    const int n = c.code[at + 1] & 0x0F;
    const std::int64_t l = 2 + 5 * std::int64_t{n};
    if (at + l > c.code_size) break;
    for (int i = 0; i < n; ++i) {
      const std::uint8_t* v = c.code + at + 2 + 5 * i + 1;
      bytes.insert(bytes.end(), v, v + 4);
    }
    at += l;
    next = at;
    --expected;
  }
  // Continue after the last OP_DATA read (the loop adds this one's length).
  c.pc = next - m.Len();
  ScriptStrings* st = m.Engine().Strings();
  if (expected > 0 || !st) return;  // an OP_DATA is missing: the string stays
  // The text goes out in an arena buffer, so that a script answering the
  // conversion can read it; it is never shorter than the length it claims.
  const std::size_t size = std::max<std::size_t>(bytes.size(), static_cast<std::size_t>(length)) + 3;
  plat::LowBlock text(size);
  if (!text) return;
  if (!bytes.empty()) std::memcpy(text.get(), bytes.data(), bytes.size());
  // The answer to the conversion may run scripts that release the variable,
  // give it another string or free the block it lies in: the holder's place
  // is resolved again when the store needs it, and a place that cannot be
  // reached any more stops the run.
  if (m.Res(0).avail < 4) {
    m.Fault();
    return;
  }
  st->FillFromTextAt(
      [&m]() -> void* {
        const Place pl = m.Res(0);
        if (pl.avail >= 4) return pl.p;
        m.Fault();
        return nullptr;
      },
      PtrWord(text.get()), IntWord(length));
}

constexpr OpRow StringRow() {
  OpRow r{};
  r.fill(&Nothing);
  r[OP_MOVE] = &StringMove;
  r[OP_ADD] = &StringAppend;
  r[OP_EQ] = &StringCompare<true>;
  r[OP_NE] = &StringCompare<false>;
  r[OP_ELEMENT_REF] = &ElementRef<0>;
  r[OP_PUSH] = &StringPush;
  r[OP_POP] = &StringPop;
  r[OP_STRING_NEW] = &StringNewOrFree<true>;
  r[OP_STRING_FREE] = &StringNewOrFree<false>;
  r[OP_STRING_LITERAL] = &StringLiteral;
  return r;
}

constexpr OpRow NoneRow() {
  OpRow r{};
  r.fill(&Nothing);
  return r;
}

constexpr OpRow kNoneRow = NoneRow();
constexpr OpRow kByteRow = NumberRow<std::uint8_t>();
constexpr OpRow kShortRow = NumberRow<std::int16_t>();
constexpr OpRow kIntRow = NumberRow<std::int32_t>();
constexpr OpRow kFloatRow = NumberRow<float>();
constexpr OpRow kStringRow = StringRow();

}  // namespace

constinit const std::array<const OpRow*, 16> kTypedOps = [] {
  std::array<const OpRow*, 16> t{};
  t.fill(&kNoneRow);
  t[TYPE_BYTE] = &kByteRow;
  t[TYPE_INT] = &kIntRow;
  t[TYPE_FLOAT] = &kFloatRow;
  t[TYPE_SHORT] = &kShortRow;
  t[TYPE_STRING] = &kStringRow;
  return t;
}();

}  // namespace script
