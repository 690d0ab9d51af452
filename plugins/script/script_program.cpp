/*
 * Turns script bytes into linked instruction records, so that code is decoded once per pc.
 * DecodeProgram copies the bytes and starts a walk at pc 0; Get follows fall-through and constant
 * jumps, Make builds the record for one pc and picks its handler, and Fused merges a record with a
 * conditional jump right behind it. They share the at table, indexed by byte offset, which tells
 * which pcs have a record, ends a walk that meets decoded code and supplies the links. RunsSound
 * asserts the finished runs.
 */
#include "plugins/script/script_program.h"

#include <array>
#include <cstring>
#include <memory>

#include "platform/debug_assert.h"
#include "platform/le_bytes.h"

namespace script {

namespace {

// The place of each binary operation in KF_SCRIPT_BINARY_OPS by opcode, or -1.
constexpr auto kBinaryIndex = [] {
// Make adds this index to H_ADD_RR, H_ADD_F and H_ADD_X, so the list's order must match the
// handler order in those groups.
#define KF_SCRIPT_OPCODE(X, NAME, OPCODE, OPERATION) OPCODE,
  constexpr std::uint8_t kOpcodes[] = {KF_SCRIPT_BINARY_OPS(KF_SCRIPT_OPCODE, _)};
#undef KF_SCRIPT_OPCODE
  std::array<std::int8_t, 256> t{};
  t.fill(-1);
  for (std::size_t i = 0; i < sizeof kOpcodes; ++i) t[kOpcodes[i]] = static_cast<std::int8_t>(i);
  return t;
}();

// Programs are made only for code of a sensible size; larger code runs
// through the decoding loop.
constexpr std::int64_t kMaxProgramCode = 1 << 20;

}  // namespace

// Picks the handler that does a record and the conditional jump after it in one step; 0 means the
// pair stays separate.
std::uint16_t Program::Fused(const Inst& in, std::uint16_t jump) {
  if (jump != H_JUMP_IF_ZERO && jump != H_JUMP_IF_NOT_ZERO) return 0;
  const int j = jump == H_JUMP_IF_NOT_ZERO ? 1 : 0;
  const std::uint16_t first = in.h;
  // Must precede the general H_MOVE_X case below, which would also match this move of a frame slot
  // into r0.
  if (first == H_MOVE_X && in.mode[0] == OPERAND_DIRECT && in.value[0] == 0 && InFrame(in, 1))
    return static_cast<std::uint16_t>(H_MOVE_0F_JZ + j);
  if (first == H_MOVE_RR || first == H_MOVE_RI)
    return static_cast<std::uint16_t>(H_MOVE_RR_JZ + 2 * (first - H_MOVE_RR) + j);
  // Each compare form owns two numbers, zero jump first: the form at offset 1 with a not-zero jump
  // gives 2 * 1 + 1 = 3.
  if (first >= H_GT_RR && first <= H_NE_RI)
    return static_cast<std::uint16_t>(H_GT_RR_JZ + 2 * (first - H_GT_RR) + j);
  if (first == H_MOVE_X || first == H_MOVE_F) return static_cast<std::uint16_t>(H_MOVE_X_JZ + j);
  return 0;
}

// Answers the record for pc, first decoding everything reachable from it by fall-through and
// constant jumps. Later calls may start at a pc no earlier walk reached; they append runs and
// leave the older ones untouched.
Program::Inst* Program::Get(std::int64_t pc) {
  if (Outside(pc)) return &end;
  if (at[static_cast<std::size_t>(pc)]) return at[static_cast<std::size_t>(pc)];
  static Inst pending;  // marks pcs of runs being made
  std::vector<std::int64_t> work{pc};
  const std::size_t first = runs.size();
  while (!work.empty()) {
    std::int64_t p = work.back();
    work.pop_back();
    std::vector<Inst> run;
    while (!Outside(p) && !at[static_cast<std::size_t>(p)]) {
      // Marking the pc at once is what ends the walk on loops: a back jump finds its target taken
      // and yields an empty run.
      at[static_cast<std::size_t>(p)] = &pending;
      const Inst in = Make(p);
      run.push_back(in);
      if (in.len == 0) break;
      // The displacement counts from the end of the jump, so a 7-byte jump with value -7 targets
      // itself.
      if (IsJump(in.h)) work.push_back(p + in.len + in.value[0]);
      p += in.len;
    }
    if (run.empty()) continue;
    // Records of a run lie side by side, so a closing link carries control on to whatever holds
    // the next pc.
    Inst link;
    link.pc = p;
    link.h = H_LINK;
    run.push_back(link);
    runs.push_back(std::move(run));
  }
  // Addresses are taken only now, because a growing run can reallocate; moving a finished vector
  // into runs keeps its buffer.
  for (std::size_t r = first; r < runs.size(); ++r) {
    std::vector<Inst>& run = runs[r];
    for (Inst& in : run)
      if (in.h != H_LINK) at[static_cast<std::size_t>(in.pc)] = &in;
    for (std::size_t k = 0; k + 1 < run.size(); ++k) {
      Inst& in = run[k];
      // The span is the number of code bytes a record depends on; a cut-short one reaches to the
      // end of the code.
      in.span =
          static_cast<std::uint32_t>(in.len != 0 ? in.len : static_cast<std::int64_t>(bytes.size()) - in.pc);
      // The jump keeps its own record, since other code may jump straight to it. A two-operand
      // move fused with a jump spans 12 + 7 = 19 bytes.
      if (const std::uint16_t f = Fused(in, run[k + 1].h)) {
        in.h = f;
        in.span += static_cast<std::uint32_t>(run[k + 1].len);
      }
    }
  }
  // Needs its own pass: a target may lie in a later run, whose at entries were still the pending
  // mark.
  for (std::size_t r = first; r < runs.size(); ++r)
    for (Inst& in : runs[r]) {
      if (in.h == H_LINK) in.target = Linked(in.pc);
      if (IsJump(in.h)) in.target = Linked(in.pc + in.len + in.value[0]);
    }
  KF_ASSERT(RunsSound(first));
  return at[static_cast<std::size_t>(pc)];
}

Program::Inst Program::Make(std::int64_t pc) const {
  Inst in;
  in.pc = pc;
  const auto size = static_cast<std::int64_t>(bytes.size());
  if (pc + 2 > size) return in;
  const std::uint8_t op = bytes[static_cast<std::size_t>(pc)];
  const std::uint8_t type = bytes[static_cast<std::size_t>(pc + 1)] >> 4;
  const int n = bytes[static_cast<std::size_t>(pc + 1)] & 0x0F;
  // All n operands count towards the length, though only the first five are stored: n = 15 gives
  // 77 bytes.
  const std::int64_t len = 2 + 5 * std::int64_t{n};
  if (pc + len > size) return in;
  in.len = len;
  const int decoded = n < kDecodedOperands ? n : kDecodedOperands;
  for (int i = 0; i < decoded; ++i) {
    const std::uint8_t* operand = bytes.data() + pc + 2 + 5 * i;
    in.mode[i] = operand[0];
    in.value[i] = le::S32(operand + 1);
  }
  // An immediate takes its whole value only with these types; with the
  // others it keeps (part of) what the place held, which the general
  // code handles.
  const bool whole = type == TYPE_BYTE || type == TYPE_INT || type == TYPE_FLOAT || type == TYPE_STRING;
  auto reg = [&](int i) {
    // The unsigned cast also rejects negative values.
    return in.mode[i] == OPERAND_DIRECT && static_cast<std::uint32_t>(in.value[i]) < kRegisterCount;
  };
  auto imm = [&](int i) { return in.mode[i] == OPERAND_IMMEDIATE && whole; };
  // A register, a frame slot or script memory (checked as it runs).
  auto slot = [&](int i) { return in.mode[i] == OPERAND_DIRECT; };
  const int bin = kBinaryIndex[op];
  // The cases run from narrowest to widest, register, frame, then any direct slot; whatever
  // matches none keeps the record's default handler.
  if (type == TYPE_INT && n == 2 && reg(0) && (reg(1) || imm(1))) {
    if (bin >= 0)
      in.h = static_cast<std::uint16_t>(H_ADD_RR + 2 * bin + (imm(1) ? 1 : 0));
    else if (op == OP_MOVE)
      in.h = imm(1) ? H_MOVE_RI : H_MOVE_RR;
  } else if (type == TYPE_INT && n == 2 && InFrame(in, 0) && (InFrame(in, 1) || imm(1))) {
    if (bin >= 0)
      in.h = static_cast<std::uint16_t>(H_ADD_F + bin);
    else if (op == OP_MOVE)
      in.h = H_MOVE_F;
  } else if (type == TYPE_INT && n == 2 && slot(0) && (slot(1) || imm(1))) {
    if (bin >= 0)
      in.h = static_cast<std::uint16_t>(H_ADD_X + bin);
    else if (op == OP_MOVE)
      in.h = H_MOVE_X;
  } else if (type == TYPE_INT && n == 1 && reg(0) && (op == OP_INC || op == OP_DEC)) {
    in.h = op == OP_INC ? H_INC_R : H_DEC_R;
  } else if (type == TYPE_INT && n == 1 && InFrame(in, 0) && (op == OP_INC || op == OP_DEC)) {
    in.h = op == OP_INC ? H_INC_F : H_DEC_F;
  } else if (type == TYPE_INT && n == 1 && slot(0) && (op == OP_INC || op == OP_DEC)) {
    in.h = op == OP_INC ? H_INC_X : H_DEC_X;
  } else if (type == TYPE_INT && n == 1 && (reg(0) || imm(0)) && op == OP_PUSH) {
    in.h = imm(0) ? H_PUSH_I : H_PUSH_R;
  } else if (n == 1 && imm(0) && (op == OP_JUMP || op == OP_JUMP_IF_ZERO || op == OP_JUMP_IF_NOT_ZERO)) {
    in.h = op == OP_JUMP ? H_JUMP : op == OP_JUMP_IF_ZERO ? H_JUMP_IF_ZERO : H_JUMP_IF_NOT_ZERO;
  } else if (n == 1 && (reg(0) || imm(0)) && op == OP_DROP) {
    in.h = imm(0) ? H_DROP_I : H_DROP_R;
  } else if (n == 1 && (reg(0) || imm(0)) && op == OP_RETURN) {
    in.h = imm(0) ? H_RETURN_I : H_RETURN_R;
  } else if (n == 0 && op == OP_RETURN) {
    in.h = H_RETURN_0;
  } else if (n == 3 && op == OP_SEND && (reg(0) || imm(0)) && (reg(1) || imm(1)) && reg(2)) {
    in.h = H_SEND;
  }
  return in;
}

bool Program::RunsSound(std::size_t first) const {
  auto is_reg = [](const Inst& in, int i) {
    return in.mode[i] == OPERAND_DIRECT && static_cast<std::uint32_t>(in.value[i]) < kRegisterCount;
  };
  for (std::size_t r = first; r < runs.size(); ++r) {
    const std::vector<Inst>& run = runs[r];
    if (run.size() < 2 || run.back().h != H_LINK || !run.back().target) return false;
    for (std::size_t k = 0; k + 1 < run.size(); ++k) {
      const Inst& in = run[k];
      if (Outside(in.pc) || in.h == H_LINK || in.h == H_END || in.h >= H_COUNT) return false;
      if (at[static_cast<std::size_t>(in.pc)] != &in) return false;
      if (run[k + 1].pc != in.pc + in.len) return false;
      // Its link has the same pc, because a length of 0 does not advance.
      if (in.len == 0 && k + 2 != run.size()) return false;  // a cut-short record ends its run
      if (IsJump(in.h) && !in.target) return false;
      const bool rr_ri = in.h >= H_ADD_RR && in.h <= H_MOVE_RI;
      const bool fused = in.h >= H_MOVE_RR_JZ && in.h <= H_NE_RI_JNZ;
      if ((rr_ri || fused || in.h == H_INC_R || in.h == H_DEC_R) && !is_reg(in, 0)) return false;
      // Register and immediate sources alternate singly among plain handlers, but in pairs among
      // fused ones, where each source has two jump variants.
      const bool rr = (rr_ri && (in.h - H_ADD_RR) % 2 == 0) || (fused && (in.h - H_MOVE_RR_JZ) % 4 < 2);
      if (rr && !is_reg(in, 1)) return false;
      if (in.h == H_SEND && !is_reg(in, 2)) return false;
      const bool frame = in.h >= H_ADD_F && in.h <= H_DEC_F;
      if (frame && !InFrame(in, 0)) return false;
      if (frame && in.h != H_INC_F && in.h != H_DEC_F && !InFrame(in, 1) && in.mode[1] != OPERAND_IMMEDIATE)
        return false;
      if ((in.h == H_MOVE_0F_JZ || in.h == H_MOVE_0F_JNZ) &&
          (!is_reg(in, 0) || in.value[0] != 0 || !InFrame(in, 1)))
        return false;
    }
  }
  return true;
}

std::shared_ptr<Program> DecodeProgram(const std::uint8_t* code, std::int64_t size) {
  if (!code || size <= 0 || size > kMaxProgramCode) return nullptr;
  auto prog = std::make_shared<Program>();
  prog->bytes.assign(code, code + size);
  prog->at.assign(static_cast<std::size_t>(size), nullptr);
  prog->end.h = Program::H_END;
  prog->Get(0);
  return prog;
}

bool ProgramUsable(const Program& program, std::int64_t size) {
  return !program.stale && size == static_cast<std::int64_t>(program.bytes.size());
}

}  // namespace script
