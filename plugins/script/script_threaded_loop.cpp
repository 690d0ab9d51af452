// The threaded loop over decoded programs: each record jumps straight to its
// handler's label. The fast forms run here; every other record runs through
// the decoding loop's code, with the decode area kept as that loop keeps it.
#include "common/msgids.h"
#include "platform/debug_assert.h"
#include "platform/le_bytes.h"
#include "plugins/script/script_machine.h"
#include "plugins/script/script_value_ops.h"

namespace script {

namespace {

// Instructions that hand control to the string store, the bus or another
// script, any of which might write over the running code.
bool CallsOut(std::uint8_t op, std::uint8_t type, const std::uint8_t* modes, int places) {
  if (type == TYPE_STRING) return true;
  switch (op) {
    case OP_CALL:
    case OP_SEND:
    case OP_ELEMENT_REF:
    case OP_STRING_LENGTH:
    case OP_SUBSTRING:
    case OP_STRING_INSERT:
    case OP_STRING_DELETE:
    case OP_STRING_RESIZE:
      return true;
    default:
      break;
  }
  for (int i = 0; i < places; ++i)
    if (modes[i] == OPERAND_STRING_ELEMENT) return true;
  return false;
}

}  // namespace

std::int32_t Machine::RunProgram(Program& prog) {
  using P = Program;
#define KF_SCRIPT_LABEL(NAME) &&L_##NAME,
  static void* const kLabels[] = {KF_SCRIPT_HANDLERS(KF_SCRIPT_LABEL)};
#undef KF_SCRIPT_LABEL
  static_assert(sizeof kLabels / sizeof kLabels[0] == P::H_COUNT);
  KF_ASSERT(c_.code_size == static_cast<std::int64_t>(prog.bytes.size()));

  std::int32_t* const regs = c_.regs;
  const std::int64_t frame_base = e_.FrameBase();
  // Held here: the bytes the instructions write could be any object's as
  // far as the compiler knows, and it would read the members again.
  std::uint8_t* const mem = mem_;
  const std::int64_t mem_size = mem_size_;
  // The four bytes a direct operand names when they lie in the registers or
  // in script memory; null for anything the general code has to resolve.
  auto slot = [&](std::int32_t name) -> std::uint8_t* {
    if (static_cast<std::uint32_t>(name) < static_cast<std::uint32_t>(kRegisterCount))
      return reinterpret_cast<std::uint8_t*>(regs + name);
    const std::int64_t off = name < 0 ? frame_base + name : name;
    return off >= 0 && off + 4 <= mem_size ? mem + off : nullptr;
  };
  // The four bytes of a frame slot when they lie in script memory: the
  // name, biased by the frame base, is their offset there and leaves a word
  // before memory's end (with less than a word of memory, no bias does).
  const bool words = mem_size >= 4;
  const std::int64_t frame_bias = words ? frame_base : std::int64_t{1} << 40;
  const std::uint64_t span = words ? static_cast<std::uint64_t>(mem_size - 4) : 0;
#define KF_FRAME_SLOT(VAR, K, FAIL)                                       \
  {                                                                       \
    const std::int64_t off_ = std::int64_t{in->value[K]} + frame_bias;    \
    if (static_cast<std::uint64_t>(off_) > span) goto FAIL; /* general */ \
    VAR = mem + off_;                                                     \
  }
  P::Inst* in = prog.Get(c_.pc);
  prog.Resolve(kLabels);
  // A record runs as decoded once its bytes have been found unchanged in
  // the current epoch (see Program::epoch); held here, where the writes of
  // the instructions cannot make the compiler read it again.
  std::uint64_t epoch = ++prog.epoch;
  bool limited = e_.StepLimited();
  // The records whose operands the decode area would hold in places 0..2
  // since the last general instruction; copied there when one runs. Kept in
  // memory, not in registers, which the dispatch needs more.
  const P::Inst** const place = place_of_;
  place[0] = place[1] = place[2] = nullptr;

  // Every instruction counts against the step budget, and leaves its
  // operands in the decode area as the decoding loop does.
#define KF_STEP()                  \
  if (limited && !e_.TakeStep()) { \
    c_.fault = true;               \
    return 0;                      \
  }
#define KF_PLACE(i) place[i] = in
#define KF_FLUSH(i)                   \
  if (place[i]) {                     \
    c_.mode[i] = place[i]->mode[i];   \
    c_.value[i] = place[i]->value[i]; \
    place[i] = nullptr;               \
  }
#define KF_DISPATCH()                                          \
  if (__builtin_expect(in->checked != epoch, 0)) goto L_CHECK; \
  goto * in->addr
#define KF_NEXT() \
  ++in;           \
  KF_DISPATCH()

  KF_DISPATCH();

L_CHECK:
  if (!prog.Unchanged(*in, c_.code)) {
    // The code changed: decode as it runs from this instruction on.
    prog.stale = true;
    KF_FLUSH(0);
    KF_FLUSH(1);
    KF_FLUSH(2);
    c_.pc = in->pc;
    return Run();
  }
  in->checked = epoch;
  goto * in->addr;

L_END:
  return c_.result;

L_LINK:
  in = in->target;
  KF_DISPATCH();

L_GENERIC:
  KF_STEP();
L_GENERIC_STEPPED : {
  KF_ASSERT(in->pc >= 0 && in->pc < c_.code_size);
  KF_FLUSH(0);
  KF_FLUSH(1);
  KF_FLUSH(2);
  c_.pc = in->pc;
  if (!DecodeAt()) return 0;
  Exec();
  if (c_.fault) return 0;
  if (returned_) return c_.result;
  c_.pc += len_;
  // Whatever may have written over the code, the records ahead are checked
  // again (small code is compared whole at once).
  if ((arena_touched_ || CallsOut(op_, type_, c_.mode, kDecodedOperands)) && !prog.SmallAndUnchanged(c_.code))
    epoch = ++prog.epoch;
  limited = e_.StepLimited();
  if (c_.pc == in->pc + in->len) {
    ++in;
  } else {
    in = prog.Get(c_.pc);
    prog.Resolve(kLabels);
  }
  KF_DISPATCH();
}

// The fast forms of the binary operations on 64-bit operands x and y; the
// results are cut to int32, the same results as the general int32 code.
#define KF_SCRIPT_RR_RI_BODY(X, NAME, OPCODE, OPERATION)          \
  L_##NAME##_RR : {                                               \
    KF_STEP();                                                    \
    KF_PLACE(0);                                                  \
    KF_PLACE(1);                                                  \
    const std::int64_t x = regs[in->value[0]];                    \
    const std::int64_t y = regs[in->value[1]];                    \
    regs[in->value[0]] = Wrap<std::int32_t>(OPERATION::Do(x, y)); \
    KF_NEXT();                                                    \
  }                                                               \
  L_##NAME##_RI : {                                               \
    KF_STEP();                                                    \
    KF_PLACE(0);                                                  \
    KF_PLACE(1);                                                  \
    const std::int64_t x = regs[in->value[0]];                    \
    const std::int64_t y = in->value[1];                          \
    regs[in->value[0]] = Wrap<std::int32_t>(OPERATION::Do(x, y)); \
    KF_NEXT();                                                    \
  }
  KF_SCRIPT_BINARY_OPS(KF_SCRIPT_RR_RI_BODY, _)
#undef KF_SCRIPT_RR_RI_BODY

  // The same on registers, frame slots or script memory.
#define KF_SCRIPT_ANY_BODY(X, NAME, OPCODE, OPERATION)              \
  L_##NAME##_X : {                                                  \
    KF_STEP();                                                      \
    std::uint8_t* const d = slot(in->value[0]);                     \
    if (!d) goto L_GENERIC_STEPPED;                                 \
    std::int32_t yv = in->value[1];                                 \
    if (in->mode[1] != OPERAND_IMMEDIATE) {                         \
      const std::uint8_t* const s = slot(in->value[1]);             \
      if (!s) goto L_GENERIC_STEPPED;                               \
      yv = le::S32(s);                                              \
    }                                                               \
    KF_PLACE(0);                                                    \
    KF_PLACE(1);                                                    \
    const std::int64_t x = le::S32(d);                              \
    const std::int64_t y = yv;                                      \
    const std::int32_t r = Wrap<std::int32_t>(OPERATION::Do(x, y)); \
    std::memcpy(d, &r, sizeof r);                                   \
    KF_NEXT();                                                      \
  }
  KF_SCRIPT_ANY_BODY(_, MOVE, OP_MOVE, op::Move)
  KF_SCRIPT_BINARY_OPS(KF_SCRIPT_ANY_BODY, _)
#undef KF_SCRIPT_ANY_BODY

  // The same on frame slots.
#define KF_SCRIPT_FRAME_BODY(X, NAME, OPCODE, OPERATION)            \
  L_##NAME##_F : {                                                  \
    KF_STEP();                                                      \
    std::uint8_t* d;                                                \
    KF_FRAME_SLOT(d, 0, L_GENERIC_STEPPED);                         \
    std::int32_t yv = in->value[1];                                 \
    if (in->mode[1] != OPERAND_IMMEDIATE) {                         \
      const std::uint8_t* s;                                        \
      KF_FRAME_SLOT(s, 1, L_GENERIC_STEPPED);                       \
      yv = le::S32(s);                                              \
    }                                                               \
    KF_PLACE(0);                                                    \
    KF_PLACE(1);                                                    \
    const std::int64_t x = le::S32(d);                              \
    const std::int64_t y = yv;                                      \
    const std::int32_t r = Wrap<std::int32_t>(OPERATION::Do(x, y)); \
    std::memcpy(d, &r, sizeof r);                                   \
    KF_NEXT();                                                      \
  }
  KF_SCRIPT_FRAME_BODY(_, MOVE, OP_MOVE, op::Move)
  KF_SCRIPT_BINARY_OPS(KF_SCRIPT_FRAME_BODY, _)
#undef KF_SCRIPT_FRAME_BODY

#define KF_SCRIPT_STEP_F(NAME, STEP)                                              \
  L_##NAME##_F : {                                                                \
    KF_STEP();                                                                    \
    std::uint8_t* d;                                                              \
    KF_FRAME_SLOT(d, 0, L_GENERIC_STEPPED);                                       \
    KF_PLACE(0);                                                                  \
    const std::int32_t r = Wrap<std::int32_t>(std::int64_t{le::S32(d)} + (STEP)); \
    std::memcpy(d, &r, sizeof r);                                                 \
    KF_NEXT();                                                                    \
  }
  KF_SCRIPT_STEP_F(INC, 1)
  KF_SCRIPT_STEP_F(DEC, -1)
#undef KF_SCRIPT_STEP_F

L_INC_X:
L_DEC_X : {
  KF_STEP();
  std::uint8_t* const d = slot(in->value[0]);
  if (!d) goto L_GENERIC_STEPPED;
  KF_PLACE(0);
  const std::int32_t r = Wrap<std::int32_t>(std::int64_t{le::S32(d)} + (in->h == P::H_INC_X ? 1 : -1));
  std::memcpy(d, &r, sizeof r);
  KF_NEXT();
}

// An instruction and the conditional jump after it. When the step budget
// cannot hold both they run one by one, so that it can end between them.
#define KF_SCRIPT_FUSED_BODY(NAME, FORM, YEXPR, OPERATION, JUMP, TAKEN) \
  L_##NAME##_##FORM##_##JUMP : {                                        \
    if (limited && !e_.TakeTwoSteps()) goto L_##NAME##_##FORM;          \
    place[0] = in + 1;                                                  \
    place[1] = in;                                                      \
    const std::int64_t x = regs[in->value[0]];                          \
    const std::int64_t y = YEXPR;                                       \
    regs[in->value[0]] = Wrap<std::int32_t>(OPERATION::Do(x, y));       \
    if (TAKEN) {                                                        \
      in = in[1].target;                                                \
      KF_DISPATCH();                                                    \
    }                                                                   \
    in += 2;                                                            \
    KF_DISPATCH();                                                      \
  }
#define KF_SCRIPT_FUSED_ALL(X, NAME, OPCODE, OPERATION)                                   \
  KF_SCRIPT_FUSED_BODY(NAME, RR, regs[in->value[1]], OPERATION, JZ, regs[0] == 0)         \
  KF_SCRIPT_FUSED_BODY(NAME, RR, regs[in->value[1]], OPERATION, JNZ, regs[0] != 0)        \
  KF_SCRIPT_FUSED_BODY(NAME, RI, std::int64_t{in->value[1]}, OPERATION, JZ, regs[0] == 0) \
  KF_SCRIPT_FUSED_BODY(NAME, RI, std::int64_t{in->value[1]}, OPERATION, JNZ, regs[0] != 0)
  KF_SCRIPT_FUSED_ALL(_, MOVE, OP_MOVE, op::Move)
  KF_SCRIPT_COMPARISON_OPS(KF_SCRIPT_FUSED_ALL, _)
#undef KF_SCRIPT_FUSED_ALL
#undef KF_SCRIPT_FUSED_BODY

// A move on the _X operands and the conditional jump after it. An operand
// the general code has to resolve, or a step budget that cannot hold both,
// runs the two one by one.
#define KF_SCRIPT_FUSED_MOVE_X(JUMP, TAKEN)                                                        \
  L_MOVE_X_##JUMP : {                                                                              \
    std::uint8_t* const d = slot(in->value[0]);                                                    \
    const std::uint8_t* const s = in->mode[1] == OPERAND_IMMEDIATE ? nullptr : slot(in->value[1]); \
    if (!d || (!s && in->mode[1] != OPERAND_IMMEDIATE)) goto L_MOVE_X;                             \
    if (limited && !e_.TakeTwoSteps()) goto L_MOVE_X;                                              \
    place[0] = in + 1;                                                                             \
    place[1] = in;                                                                                 \
    const std::int32_t r = s ? le::S32(s) : in->value[1];                                          \
    std::memcpy(d, &r, sizeof r);                                                                  \
    if (TAKEN) {                                                                                   \
      in = in[1].target;                                                                           \
      KF_DISPATCH();                                                                               \
    }                                                                                              \
    in += 2;                                                                                       \
    KF_DISPATCH();                                                                                 \
  }
  KF_SCRIPT_FUSED_MOVE_X(JZ, regs[0] == 0)
  KF_SCRIPT_FUSED_MOVE_X(JNZ, regs[0] != 0)
#undef KF_SCRIPT_FUSED_MOVE_X

// A frame slot moved into register 0 and the conditional jump after it:
// the test of a local.
#define KF_SCRIPT_FUSED_MOVE_0F(JUMP, TAKEN)          \
  L_MOVE_0F_##JUMP : {                                \
    const std::uint8_t* s;                            \
    KF_FRAME_SLOT(s, 1, L_MOVE_X);                    \
    if (limited && !e_.TakeTwoSteps()) goto L_MOVE_X; \
    place[0] = in + 1;                                \
    place[1] = in;                                    \
    const std::int32_t r = le::S32(s);                \
    regs[0] = r;                                      \
    if (TAKEN) {                                      \
      in = in[1].target;                              \
      KF_DISPATCH();                                  \
    }                                                 \
    in += 2;                                          \
    KF_DISPATCH();                                    \
  }
  KF_SCRIPT_FUSED_MOVE_0F(JZ, r == 0)
  KF_SCRIPT_FUSED_MOVE_0F(JNZ, r != 0)
#undef KF_SCRIPT_FUSED_MOVE_0F

L_MOVE_RR:
  KF_STEP();
  KF_PLACE(0);
  KF_PLACE(1);
  regs[in->value[0]] = regs[in->value[1]];
  KF_NEXT();
L_MOVE_RI:
  KF_STEP();
  KF_PLACE(0);
  KF_PLACE(1);
  regs[in->value[0]] = in->value[1];
  KF_NEXT();
L_INC_R:
  KF_STEP();
  KF_PLACE(0);
  regs[in->value[0]] = Wrap<std::int32_t>(std::int64_t{regs[in->value[0]]} + 1);
  KF_NEXT();
L_DEC_R:
  KF_STEP();
  KF_PLACE(0);
  regs[in->value[0]] = Wrap<std::int32_t>(std::int64_t{regs[in->value[0]]} - 1);
  KF_NEXT();
L_JUMP:
  KF_STEP();
  KF_PLACE(0);
  in = in->target;
  KF_DISPATCH();
L_JUMP_IF_ZERO:
  KF_STEP();
  KF_PLACE(0);
  if (regs[0] == 0) {
    in = in->target;
    KF_DISPATCH();
  }
  KF_NEXT();
L_JUMP_IF_NOT_ZERO:
  KF_STEP();
  KF_PLACE(0);
  if (regs[0] != 0) {
    in = in->target;
    KF_DISPATCH();
  }
  KF_NEXT();
L_PUSH_R:
L_PUSH_I : {
  KF_STEP();
  const std::int32_t v = in->h == P::H_PUSH_R ? regs[in->value[0]] : in->value[0];
  const std::int64_t sp = std::int64_t{e_.StackPointer()} - 4;
  if (!StackRange(sp, 4)) goto L_GENERIC_STEPPED;  // overflow: the general code stops the run
  KF_PLACE(0);
  std::memcpy(mem_ + sp, &v, sizeof v);
  e_.SetStackPointer(static_cast<std::int32_t>(sp));
  KF_NEXT();
}
L_DROP_R:
L_DROP_I : {
  KF_STEP();
  const std::int32_t v = in->h == P::H_DROP_R ? regs[in->value[0]] : in->value[0];
  const std::int64_t sp = std::int64_t{e_.StackPointer()} + 4 * std::int64_t{v};
  if (sp < 0 || sp > mem_size_) goto L_GENERIC_STEPPED;
  KF_PLACE(0);
  e_.SetStackPointer(static_cast<std::int32_t>(sp));
  KF_NEXT();
}
L_RETURN_R:
  KF_STEP();
  KF_PLACE(0);
  c_.result = regs[in->value[0]];
  return c_.result;
L_RETURN_I:
  KF_STEP();
  KF_PLACE(0);
  c_.result = in->value[0];
  return c_.result;
L_RETURN_0:
  KF_STEP();
  c_.result = 0;
  return 0;

L_SEND : {
  // A message of up to kInline stack slots to anyone but the script runner
  // (whose nested record the general code reads).
  KF_STEP();
  constexpr std::int32_t kInline = 8;
  constexpr std::size_t kHead = sizeof(MessageRecord) / sizeof(MsgWord);
  const std::int32_t id = in->mode[0] == OPERAND_IMMEDIATE ? in->value[0] : regs[in->value[0]];
  const std::int32_t n = in->mode[1] == OPERAND_IMMEDIATE ? in->value[1] : regs[in->value[1]];
  const std::int64_t sp = e_.StackPointer();
  CDispatcher* const bus = e_.Bus();
  if (n < 0 || n > kInline || !StackRange(sp, 4 * std::int64_t{n}) || !bus || id == MSG_SCRIPT_RUN)
    goto L_GENERIC_STEPPED;
  place[0] = in;
  place[1] = in;
  place[2] = in;
  MsgWord buf[kHead + kInline] = {};
  auto* rec = reinterpret_cast<MessageRecord*>(buf);
  rec->size = MessageRecord::SizeFor(n);
  rec->id = id;
  rec->count = n;
  rec->pad = 0;
  for (std::int32_t k = 0; k < n; ++k)
    rec->Args()[k] = IntWord(le::S32(mem_ + sp + 4 * std::int64_t{n - 1 - k}));
  regs[in->value[2]] = static_cast<std::int32_t>(bus->Send(rec));
  if (!prog.SmallAndUnchanged(c_.code)) epoch = ++prog.epoch;  // the handler may have written over it
  limited = e_.StepLimited();
  KF_NEXT();
}

#undef KF_STEP
#undef KF_FRAME_SLOT
#undef KF_PLACE
#undef KF_FLUSH
#undef KF_DISPATCH
#undef KF_NEXT
}

}  // namespace script
