// Decoded programs: a script's byte code decoded once into instruction
// records that the threaded loop runs (script_threaded_loop.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "plugins/script/script_ops.h"
#include "plugins/script/script_value_ops.h"

namespace script {

// The handlers of the records, each named once here: the enum below and the
// threaded loop's label table are both made from this list, in this order.
// The common forms on int32 registers and immediates (_RR, _RI) run without
// the general operand resolution; _X forms take a register, a frame slot or
// script memory, with an immediate as the second operand; the fused forms
// (_JZ, _JNZ) join an instruction with the conditional jump that follows it,
// one dispatch for the two (MOVE_X_JZ and MOVE_X_JNZ: a move on the _X
// operands). The _F forms are the _X forms whose operands are all frame
// slots (and an immediate as the second), the locals of compiled scripts,
// found without asking which kind each operand is; MOVE_0F_JZ and
// MOVE_0F_JNZ move a frame slot into register 0 and test it. Everything
// else runs through the decoding loop's own code (GENERIC).
#define KF_SCRIPT_HANDLERS_RR_RI(X, NAME, OPCODE, OPERATION) X(NAME##_RR) X(NAME##_RI)
#define KF_SCRIPT_HANDLERS_FUSED(X, NAME, OPCODE, OPERATION) \
  X(NAME##_RR_JZ) X(NAME##_RR_JNZ) X(NAME##_RI_JZ) X(NAME##_RI_JNZ)
#define KF_SCRIPT_HANDLERS_ANY(X, NAME, OPCODE, OPERATION) X(NAME##_X)
#define KF_SCRIPT_HANDLERS_FRAME(X, NAME, OPCODE, OPERATION) X(NAME##_F)
// clang-format off
#define KF_SCRIPT_HANDLERS(X)                                                   \
  X(END) X(GENERIC) X(LINK)                                                     \
  KF_SCRIPT_BINARY_OPS(KF_SCRIPT_HANDLERS_RR_RI, X)                             \
  X(MOVE_RR) X(MOVE_RI) X(INC_R) X(DEC_R)                                       \
  X(JUMP) X(JUMP_IF_ZERO) X(JUMP_IF_NOT_ZERO)                                   \
  X(PUSH_R) X(PUSH_I) X(DROP_R) X(DROP_I)                                       \
  X(RETURN_R) X(RETURN_I) X(RETURN_0) X(SEND)                                   \
  KF_SCRIPT_HANDLERS_FUSED(X, MOVE, OP_MOVE, op::Move)                          \
  KF_SCRIPT_COMPARISON_OPS(KF_SCRIPT_HANDLERS_FUSED, X)                         \
  KF_SCRIPT_BINARY_OPS(KF_SCRIPT_HANDLERS_ANY, X)                               \
  X(MOVE_X) X(INC_X) X(DEC_X) X(MOVE_X_JZ) X(MOVE_X_JNZ)                     \
  KF_SCRIPT_BINARY_OPS(KF_SCRIPT_HANDLERS_FRAME, X)                             \
  X(MOVE_F) X(INC_F) X(DEC_F) X(MOVE_0F_JZ) X(MOVE_0F_JNZ)
// clang-format on

struct Program {
#define KF_SCRIPT_HANDLER_ENUM(NAME) H_##NAME,
  enum Handler : std::uint16_t { KF_SCRIPT_HANDLERS(KF_SCRIPT_HANDLER_ENUM) H_COUNT };
#undef KF_SCRIPT_HANDLER_ENUM

  // One instruction at one pc. len 0: cut short by the end of the code.
  // Records lie in runs in code order, so the next instruction's record is
  // the next element; a run ends in an H_LINK record that leads on.
  struct Inst {
    std::int64_t pc = 0;
    std::int64_t len = 0;
    Inst* target = nullptr;      // where a constant jump or a link lands
    const void* addr = nullptr;  // the handler's label, filled in by the loop
    std::uint16_t h = H_GENERIC;
    std::uint8_t mode[kDecodedOperands] = {};
    std::int32_t value[kDecodedOperands] = {};
    // The bytes the record stands for from pc on: its instruction, with the
    // jump a fused record joins, and the rest of the code for a record cut
    // short. 0 for links and the end.
    std::uint32_t span = 0;
    std::uint64_t checked = 0;  // the epoch in which those bytes were last found unchanged
  };

  std::vector<std::uint8_t> bytes;     // the code it was decoded from
  std::deque<std::vector<Inst>> runs;  // never resized once made
  std::vector<Inst*> at;               // record by pc, made on first need
  Inst end;                            // any pc outside the code
  std::size_t resolved_runs = 0;       // runs whose labels are filled in
  // The code a program runs from may be written while it runs (by the
  // script itself through an arena address, by a message's handler or by
  // another script) or between runs. Rather than comparing the whole code
  // after everything that might have written it, the loop takes a new epoch
  // at the start of a run and after each such instruction, and checks a
  // record's own bytes against the live code when it first reaches it in an
  // epoch: the cost follows the instructions run, not the size of the code.
  std::uint64_t epoch = 0;
  // A record was found changed: the run went on decoding as it runs, and
  // the next run decodes the code afresh.
  bool stale = false;

  // Fills in the handler labels of records made since the last call.
  void Resolve(void* const* labels) {
    end.addr = labels[H_END];
    for (; resolved_runs < runs.size(); ++resolved_runs)
      for (Inst& in : runs[resolved_runs]) in.addr = labels[in.h];
  }

  // The record at pc, decoding it and everything it leads to.
  Inst* Get(std::int64_t pc);

  // Code up to this size is compared whole after an instruction that might
  // have written over it: that costs less than checking the records again.
  static constexpr std::size_t kWholeCheck = 256;
  // Whether `code` (as long as the code it was decoded from) still holds
  // the bytes it was decoded from, when they are few enough to compare.
  bool SmallAndUnchanged(const std::uint8_t* code) const {
    return bytes.size() <= kWholeCheck && std::memcmp(bytes.data(), code, bytes.size()) == 0;
  }
  // Whether `code` (as long as the code it was decoded from) still holds
  // the bytes record `in` was decoded from.
  bool Unchanged(const Inst& in, const std::uint8_t* code) const {
    return in.span == 0 ||
           std::memcmp(bytes.data() + in.pc, code + in.pc, static_cast<std::size_t>(in.span)) == 0;
  }

  // The joined handler of `first` followed by a conditional jump, or 0.
  static std::uint16_t Fused(const Inst& first, std::uint16_t jump);
  // Whether operand i is a frame slot (a direct operand below the frame base).
  static bool InFrame(const Inst& in, int i) { return in.mode[i] == OPERAND_DIRECT && in.value[i] < 0; }

 private:
  static bool IsJump(std::uint16_t h) {
    return h == H_JUMP || h == H_JUMP_IF_ZERO || h == H_JUMP_IF_NOT_ZERO;
  }
  bool Outside(std::int64_t pc) const { return pc < 0 || pc >= static_cast<std::int64_t>(bytes.size()); }
  Inst* Linked(std::int64_t pc) { return Outside(pc) ? &end : at[static_cast<std::size_t>(pc)]; }
  Inst Make(std::int64_t pc) const;
  // Whether the runs from `first` on are as the loop expects them: records
  // in code order ending in a link, every link and jump with a target, and
  // register operands of the fast forms within the registers.
  bool RunsSound(std::size_t first) const;
};

}  // namespace script
