// The decoding loop: every instruction is decoded into the decode area as
// the run reaches it, then run by its handler. It is the reference that
// decoded programs must agree with, and the loop that takes over when the
// code changes under a run.
#include "platform/debug_assert.h"
#include "platform/le_bytes.h"
#include "plugins/script/script_machine.h"

namespace script {

bool Machine::DecodeAt() {
  const std::int64_t pc = c_.pc;
  if (pc + 2 > c_.code_size) {
    c_.fault = true;  // an instruction cut short by the end of the code
    return false;
  }
  op_ = c_.code[pc];
  type_ = c_.code[pc + 1] >> 4;
  n_ = c_.code[pc + 1] & 0x0F;
  len_ = 2 + 5 * std::int64_t{n_};
  if (pc + len_ > c_.code_size) {
    c_.fault = true;  // operands past the end of the code
    return false;
  }
  const int decoded = n_ < kDecodedOperands ? n_ : kDecodedOperands;
  const std::uint8_t* operand = c_.code + pc + 2;
  for (int i = 0; i < decoded; ++i, operand += 5) {
    const std::uint8_t m = operand[0];
    const std::int32_t v = le::S32(operand + 1);
    c_.mode[i] = m;
    if (m != OPERAND_IMMEDIATE) {
      c_.value[i] = v;
    } else if (type_ == TYPE_BYTE || type_ == TYPE_INT || type_ == TYPE_FLOAT || type_ == TYPE_STRING) {
      c_.value[i] = v;
    } else if (type_ == TYPE_SHORT) {
      const auto lo = static_cast<std::uint16_t>(v);
      std::memcpy(&c_.value[i], &lo, sizeof lo);  // the low 16 bits only
    }
    // any other type: the immediate keeps what the place last held
  }
  KF_ASSERT(pc >= 0 && pc + len_ <= c_.code_size);
  return true;
}

void Machine::Exec() {
  arena_touched_ = false;
  if (const OpHandler untyped = kUntypedOps[op_])
    untyped(*this);
  else
    (*kTypedOps[type_])[op_](*this);
}

std::int32_t Machine::Run() {
  for (;;) {
    if (c_.pc < 0 || c_.pc >= c_.code_size) return c_.result;
    KF_ASSERT(e_.StackPointer() >= 0 && e_.StackPointer() <= mem_size_);
    if (!e_.TakeStep()) {
      c_.fault = true;
      return 0;
    }
    if (!DecodeAt()) return 0;
    Exec();
    if (c_.fault) return 0;
    if (returned_) return c_.result;
    c_.pc += len_;
  }
}

std::int32_t InterpretScript(CScriptEngine& engine, ScriptContext& ctx, Program* program) {
  Machine m(engine, ctx);
  if (program) return m.RunProgram(*program);
  return m.Run();
}

}  // namespace script
