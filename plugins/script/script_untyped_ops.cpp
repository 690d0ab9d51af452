// The instructions that run whatever the type nibble says: logic, random
// numbers, calls of scripts and messages, returns, the stack and jumps,
// string editing and the float functions; one handler per opcode.
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "common/bus.h"
#include "common/msgids.h"
#include "platform/le_bytes.h"
#include "platform/lowmem.h"
#include "plugins/script/script_machine.h"

namespace script {

namespace {

void Nop(Machine&) {}

// OP_AND, OP_OR, OP_XOR on truth values: 1 or 0 in the first operand.
template <std::uint8_t KOp>
void Logic(Machine& m) {
  const Place a = m.Res(0);
  const bool x = m.Ld<std::int32_t>(a) != 0;
  const bool y = m.Get<std::int32_t>(1) != 0;
  const bool r = KOp == OP_AND ? (x && y) : KOp == OP_OR ? (x || y) : (x != y);
  m.St<std::int32_t>(a, r ? 1 : 0);
}

void Not(Machine& m) {
  const Place a = m.Res(0);
  m.St<std::int32_t>(a, m.Ld<std::int32_t>(a) == 0 ? 1 : 0);
}

// OP_RANDOM lo, hi: a draw in lo .. hi replaces lo when lo < hi.
void Random(Machine& m) {
  const Place a = m.Res(0);
  const std::int64_t lo = m.Ld<std::int32_t>(a);
  const std::int64_t hi = m.Get<std::int32_t>(1);
  if (!m.Ctx().fault && lo < hi)
    m.St<std::int32_t>(a, static_cast<std::int32_t>(lo + m.Engine().NextRandom() % (hi - lo + 1)));
}

// OP_CALL id[, argc], result: runs another script; its result is left in
// the slot just below the stack pointer.
void Call(Machine& m) {
  CScriptEngine& e = m.Engine();
  const int n = m.Operands();
  const std::int32_t id = m.Get<std::int32_t>(0);
  const std::int32_t argc = n >= 3 ? m.Get<std::int32_t>(1) : -1;
  if (m.Ctx().fault) return;
  e.RunScript(id, argc);
  if (n >= 2) {
    const std::int64_t at = std::int64_t{e.StackPointer()} - 4;
    if (!m.StackRange(at, 4)) {
      m.Fault();
      return;
    }
    m.Put<std::int32_t>(std::min(n, kDecodedOperands) - 1, le::S32(m.Memory() + at));
  }
}

// OP_SEND id, count[, result]: a message whose arguments are the top
// `count` stack slots, the deepest first.
void Send(Machine& m) {
  CScriptEngine& e = m.Engine();
  const std::int32_t id = m.Get<std::int32_t>(0);
  const std::int32_t n = m.Get<std::int32_t>(1);
  if (m.Ctx().fault) return;
  const std::int64_t sp = e.StackPointer();
  if (n < 0 || !m.StackRange(sp, 4 * std::int64_t{n}) || !e.Bus()) {
    m.Fault();
    return;
  }
  // Header and argument words; each 32-bit slot is widened by sign
  // extension, so an address of script memory arrives whole.
  constexpr std::size_t kHead = sizeof(MessageRecord) / sizeof(MsgWord);
  constexpr std::size_t kInline = 16;
  MsgWord local[kHead + kInline] = {};
  std::vector<MsgWord> heap;
  MsgWord* buf = local;
  if (static_cast<std::size_t>(n) > kInline) {
    heap.resize(kHead + static_cast<std::size_t>(n));
    buf = heap.data();
  }
  auto* rec = reinterpret_cast<MessageRecord*>(buf);
  rec->size = MessageRecord::SizeFor(n);
  rec->id = id;
  rec->count = n;
  rec->pad = 0;
  const std::uint8_t* const mem = m.Memory();
  for (std::int32_t k = 0; k < n; ++k)
    rec->Args()[k] = IntWord(le::S32(mem + sp + 4 * std::int64_t{n - 1 - k}));
  // A script that runs another script through the bus hands over a record it
  // built in its own memory, in 32-bit cells: {size, id, count, arguments}.
  // It is read within the arena and passed on as a native record.
  std::vector<MsgWord> inner;
  if (id == MSG_SCRIPT_RUN && n >= 2 && rec->Args()[1] != 0) {
    const auto cell = static_cast<std::int32_t>(rec->Args()[1]);
    const auto* head = static_cast<const std::uint8_t*>(plat::CellToPtrChecked(cell, 12));
    const std::int32_t count = head ? le::S32(head + 8) : -1;
    if (count < 0 || !plat::CellToPtrChecked(cell, 12 + 4 * static_cast<std::size_t>(count))) {
      m.Fault();
      return;
    }
    inner.resize(sizeof(MessageRecord) / sizeof(MsgWord) + static_cast<std::size_t>(count));
    auto* r = reinterpret_cast<MessageRecord*>(inner.data());
    r->size = MessageRecord::SizeFor(count);
    r->id = le::S32(head + 4);
    r->count = count;
    r->pad = 0;
    for (std::int32_t k = 0; k < count; ++k) r->Args()[k] = IntWord(le::S32(head + 12 + 4 * std::int64_t{k}));
    rec->Args()[1] = PtrWord(r);
  }
  const MsgWord result = e.Bus()->Send(rec);
  if (m.Operands() >= 3)
    m.Put<std::int32_t>(std::min(m.Operands(), kDecodedOperands) - 1, static_cast<std::int32_t>(result));
}

void Return(Machine& m) {
  m.Ctx().result = m.Operands() >= 1 ? m.Get<std::int32_t>(0) : 0;
  m.SetReturned();
}

// OP_DROP n: n stack slots go (or, with a negative n, come back).
void Drop(Machine& m) {
  CScriptEngine& e = m.Engine();
  const std::int64_t sp = std::int64_t{e.StackPointer()} + 4 * std::int64_t{m.Get<std::int32_t>(0)};
  if (m.Ctx().fault) return;
  if (sp < 0 || sp > m.MemorySize()) {
    m.Fault();
    return;
  }
  e.SetStackPointer(static_cast<std::int32_t>(sp));
}

// OP_PUSH_ADDRESS offset: pushes the machine address of a byte of script
// memory (a negative offset counts from the frame base); 0 pushes 0.
void PushAddress(Machine& m) {
  const std::int32_t v = m.Get<std::int32_t>(0);
  if (m.Ctx().fault) return;
  std::int32_t cell = 0;
  if (v != 0) {
    const std::int64_t off = v < 0 ? std::int64_t{m.Engine().FrameBase()} + v : v;
    const Place pl = m.MemPlace(off);
    if (m.Ctx().fault || !plat::PtrToCell(pl.p, &cell)) {
      m.Fault();
      return;
    }
  }
  m.Push(cell);
}

// OP_JUMP and the jumps on the condition register r0; the distance counts
// from the end of the jump.
template <std::uint8_t KOp>
void Jump(Machine& m) {
  ScriptContext& c = m.Ctx();
  bool taken = true;
  if constexpr (KOp == OP_JUMP_IF_ZERO) taken = c.regs[0] == 0;
  if constexpr (KOp == OP_JUMP_IF_NOT_ZERO) taken = c.regs[0] != 0;
  if (taken) c.pc += m.Get<std::int32_t>(0);
}

void StringLength(Machine& m) {
  if (m.Operands() < 2) return;
  ScriptStrings* st = m.Engine().Strings();
  const std::int32_t s = m.Get<std::int32_t>(0);
  m.Put<std::int32_t>(1, st && !m.Ctx().fault ? st->Length(s) : 0);
}

// The string edits; each may leave the store's answer in a last operand.
template <std::uint8_t KOp>
void StringEdit(Machine& m) {
  ScriptStrings* st = m.Engine().Strings();
  if (!st) return;
  const int n = m.Operands();
  std::int32_t r = 0;
  int out = -1;
  if constexpr (KOp == OP_SUBSTRING) {
    std::int32_t src = m.Get<std::int32_t>(0);
    const std::int32_t first = m.Get<std::int32_t>(2), last = m.Get<std::int32_t>(3);
    m.WithHolder(1, [&](std::int32_t* h) { r = st->Substring(h, &src, first, last); });
    if (n >= 5) out = 4;
  } else if constexpr (KOp == OP_STRING_INSERT) {
    std::int32_t src = m.Get<std::int32_t>(0);
    const std::int32_t pos = m.Get<std::int32_t>(2);
    m.WithHolder(1, [&](std::int32_t* h) { r = st->Insert(h, &src, pos); });
    if (n >= 4) out = 3;
  } else if constexpr (KOp == OP_STRING_DELETE) {
    const std::int32_t first = m.Get<std::int32_t>(1), last = m.Get<std::int32_t>(2);
    m.WithHolder(0, [&](std::int32_t* h) { r = st->DeleteRange(h, first, last); });
    if (n >= 4) out = 3;
  } else {
    const std::int32_t length = m.Get<std::int32_t>(1);
    m.WithHolder(0, [&](std::int32_t* h) { r = st->Resize(h, length); });
    if (n >= 3) out = 2;
  }
  if (out >= 0 && !m.Ctx().fault) m.Put<std::int32_t>(out, r);
}

// The float functions, in place on the first operand.
template <std::uint8_t KOp>
void FloatFunction(Machine& m) {
  const Place a = m.Res(0);
  const float x = m.Ld<float>(a);
  float r = 0;
  if constexpr (KOp == OP_SIN)
    r = std::sin(x);
  else if constexpr (KOp == OP_COS)
    r = std::cos(x);
  else if constexpr (KOp == OP_TAN)
    r = std::tan(x);
  else if constexpr (KOp == OP_ASIN)
    r = std::asin(x);
  else if constexpr (KOp == OP_ACOS)
    r = std::acos(x);
  else
    r = std::atan2(x, 1.0f);
  m.St<float>(a, r);
}

}  // namespace

constinit const OpRow kUntypedOps = [] {
  OpRow r{};
  r[OP_NOP] = &Nop;
  r[OP_AND] = &Logic<OP_AND>;
  r[OP_OR] = &Logic<OP_OR>;
  r[OP_XOR] = &Logic<OP_XOR>;
  r[OP_NOT] = &Not;
  r[OP_RANDOM] = &Random;
  r[OP_CALL] = &Call;
  r[OP_SEND] = &Send;
  r[OP_RETURN] = &Return;
  r[OP_DROP] = &Drop;
  r[OP_PUSH_ADDRESS] = &PushAddress;
  r[OP_JUMP] = &Jump<OP_JUMP>;
  r[OP_JUMP_IF_ZERO] = &Jump<OP_JUMP_IF_ZERO>;
  r[OP_JUMP_IF_NOT_ZERO] = &Jump<OP_JUMP_IF_NOT_ZERO>;
  r[OP_STRING_LENGTH] = &StringLength;
  r[OP_SUBSTRING] = &StringEdit<OP_SUBSTRING>;
  r[OP_STRING_INSERT] = &StringEdit<OP_STRING_INSERT>;
  r[OP_STRING_DELETE] = &StringEdit<OP_STRING_DELETE>;
  r[OP_STRING_RESIZE] = &StringEdit<OP_STRING_RESIZE>;
  r[OP_SIN] = &FloatFunction<OP_SIN>;
  r[OP_COS] = &FloatFunction<OP_COS>;
  r[OP_TAN] = &FloatFunction<OP_TAN>;
  r[OP_ASIN] = &FloatFunction<OP_ASIN>;
  r[OP_ACOS] = &FloatFunction<OP_ACOS>;
  r[OP_ATAN] = &FloatFunction<OP_ATAN>;
  return r;
}();

}  // namespace script
