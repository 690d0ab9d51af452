/*
 * Runs script bytecode in one of two ways: a loop that decodes each instruction as it reaches it,
 * or a loop over records decoded beforehand. DecodeProgram copies the code and turns the
 * instructions it can reach into linked records, and InterpretScript picks the loop. Both loops
 * share the registers, script memory, stack pointer and decode area (mode and value in the
 * context), so the record loop can pass any single instruction to the general code and carry on.
 * An error sets the context's fault flag and the run returns 0. When the running code no longer
 * equals the program's copy, the record loop gives way to the decoding loop for the rest of the
 * run.
 */
#include "plugins/script/script_ops.h"

#include <array>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <type_traits>
#include <vector>

#include "common/bus.h"
#include "common/msgids.h"
#include "platform/lowmem.h"
#include "plugins/script/script_engine.h"

namespace script {

// ---- decoded programs ----

struct Program {
  // Handlers of the records. The common forms on int32 registers and
  // immediates run without the general operand resolution; everything else
  // runs through the decoding loop's own code (H_GENERIC).
#define KF_SCRIPT_BINARY(X) \
  X(ADD) X(SUB) X(MUL) X(DIV) X(MOD) X(BAND) X(BOR) X(BXOR) X(SHL) X(SHR) X(GT) X(GE) X(LT) X(LE) X(EQ) X(NE)
  // Instructions joined with a conditional jump that follows them (the
  // usual shape of a test): one dispatch for the two.
#define KF_SCRIPT_FUSED(X) X(MOVE) X(GT) X(GE) X(LT) X(LE) X(EQ) X(NE)
// Each operation yields RR (two registers) directly followed by RI (register and immediate). Make
// and Fused compute handlers from this spacing of two.
#define KF_SCRIPT_HANDLER_PAIR(NAME) H_##NAME##_RR, H_##NAME##_RI,
#define KF_SCRIPT_HANDLER_ANY(NAME) H_##NAME##_X,
// Four handlers per operation: the form (RR 0, RI 1) counts double and the jump (JZ 0, JNZ 1)
// single, which is the arithmetic in Fused.
#define KF_SCRIPT_HANDLER_FUSED(NAME) \
  H_##NAME##_RR_JZ, H_##NAME##_RR_JNZ, H_##NAME##_RI_JZ, H_##NAME##_RI_JNZ,
  // The numeric order is part of the contract: kLabels in RunProgram lists its labels in the same
  // order, and Make and Fused add offsets to the first name of a block. A new handler has to go
  // into both lists at the same position.
  enum Handler : std::uint16_t {
    H_END,
    H_GENERIC,
    H_LINK,
    // The two MOVE forms must stay adjacent with RR first, because Fused takes their difference as
    // the form number.
    KF_SCRIPT_BINARY(KF_SCRIPT_HANDLER_PAIR) H_MOVE_RR,
    H_MOVE_RI,
    H_INC_R,
    H_DEC_R,
    H_JUMP,
    H_JUMP_IF_ZERO,
    H_JUMP_IF_NOT_ZERO,
    H_PUSH_R,
    H_PUSH_I,
    H_DROP_R,
    H_DROP_I,
    H_RETURN_R,
    H_RETURN_I,
    H_RETURN_0,
    H_SEND,
    // This block has to start with MOVE and then hold GT to NE in the order of the binary list, so
    // that one offset fits both blocks.
    KF_SCRIPT_FUSED(KF_SCRIPT_HANDLER_FUSED)
    // The same on frame slots and script memory as well: any of register,
    // slot or memory, with an immediate as the second operand.
    KF_SCRIPT_BINARY(KF_SCRIPT_HANDLER_ANY) H_MOVE_X,
    H_INC_X,
    H_DEC_X,
    H_COUNT
  };
#undef KF_SCRIPT_HANDLER_PAIR
#undef KF_SCRIPT_HANDLER_FUSED
#undef KF_SCRIPT_HANDLER_ANY

  // The joined handler of `first` followed by a conditional jump, or 0.
  static std::uint16_t Fused(std::uint16_t first, std::uint16_t jump) {
    // 0 can mean "not joined" because it is H_END, which only the record for pcs outside the code
    // carries.
    if (jump != H_JUMP_IF_ZERO && jump != H_JUMP_IF_NOT_ZERO) return 0;
    const int j = jump == H_JUMP_IF_NOT_ZERO ? 1 : 0;
    // For example H_MOVE_RI before H_JUMP_IF_NOT_ZERO gives offset 2 * 1 + 1 = 3, which is
    // H_MOVE_RI_JNZ.
    if (first == H_MOVE_RR || first == H_MOVE_RI)
      return static_cast<std::uint16_t>(H_MOVE_RR_JZ + 2 * (first - H_MOVE_RR) + j);
    // H_GT_RR to H_NE_RI are twelve consecutive values. H_EQ_RI is number 9 among them, so with a
    // jump-if-zero the offset is 18, which is H_EQ_RI_JZ.
    if (first >= H_GT_RR && first <= H_NE_RI)
      return static_cast<std::uint16_t>(H_GT_RR_JZ + 2 * (first - H_GT_RR) + j);
    return 0;
  }

  // One instruction at one pc. len 0: cut short by the end of the code.
  // Records lie in runs in code order, so the next instruction's record is
  // the next element; a run ends in an H_LINK record that leads on.
  struct Inst {
    // Byte offset of the instruction in the code. In an H_LINK record it is the pc at which
    // execution goes on.
    std::int64_t pc = 0;
    // Full encoded length, including operands beyond kDecodedOperands that are not kept here.
    std::int64_t len = 0;
    Inst* target = nullptr;      // where a constant jump or a link lands
    const void* addr = nullptr;  // the handler's label, filled in by the loop
    // Whatever Make does not recognise keeps H_GENERIC, so an instruction without a fast form
    // still runs correctly through Exec.
    std::uint16_t h = H_GENERIC;
    std::uint8_t mode[kDecodedOperands] = {};
    std::int32_t value[kDecodedOperands] = {};
  };

  std::vector<std::uint8_t> bytes;     // the code it was decoded from
  // A deque leaves its existing elements in place on push_back, so pointers to records in `at` and
  // in `target` stay valid while Get adds further runs.
  std::deque<std::vector<Inst>> runs;  // never resized once made
  // One entry per code byte, null until an instruction starting there is decoded. A jump into the
  // middle of an instruction simply gets records of its own.
  std::vector<Inst*> at;               // record by pc, made on first need
  // DecodeProgram gives it H_END; reaching it ends the run with the current result, not with a
  // fault.
  Inst end;                            // any pc outside the code
  std::size_t resolvedRuns = 0;        // runs whose labels are filled in

  // Fills in the handler labels of records made since the last call.
  void Resolve(void* const* labels) {
    // The label addresses exist only inside RunProgram, so it passes its table in. This must run
    // after each Get that may have added runs and before the next dispatch, since a new record's
    // addr is still null.
    end.addr = labels[H_END];
    for (; resolvedRuns < runs.size(); ++resolvedRuns)
      for (Inst& in : runs[resolvedRuns]) in.addr = labels[in.h];
  }

  // The record at pc, decoding it and everything it leads to.
  Inst* Get(std::int64_t pc) {
    // Works in three passes: decode runs from a work list, then publish the record pointers and
    // join pairs, then link the jump targets. Later calls with a known pc return at once.
    if (Outside(pc)) return &end;
    if (at[static_cast<std::size_t>(pc)]) return at[static_cast<std::size_t>(pc)];
    // Only its address is used. A non-null mark stops a loop in the code, or a second path to the
    // same pc, from being decoded twice. The final pointer cannot be stored yet because the run's
    // vector may still move as it grows.
    static Inst pending;  // marks pcs of runs being made
    std::vector<std::int64_t> work{pc};
    // Runs from this index on are the ones made by this call; earlier ones are already linked.
    const std::size_t first = runs.size();
    while (!work.empty()) {
      std::int64_t p = work.back();
      work.pop_back();
      std::vector<Inst> run;
      // A run goes on until the code ends or it meets a pc that already has a record or mark. The
      // H_LINK record added below then leads there.
      while (!Outside(p) && !at[static_cast<std::size_t>(p)]) {
        at[static_cast<std::size_t>(p)] = &pending;
        const Inst in = Make(p);
        run.push_back(in);
        // A cut-short instruction ends its run. Its record is generic, so the fault is raised by
        // DecodeAt, and only if execution really gets there.
        if (in.len == 0) break;
        // The offset counts from the end of the jump: a 7-byte jump at 100 with offset 10 lands on
        // 117. Only constant jumps are followed here; the target of any other jump is looked up
        // when it runs.
        if (IsJump(in.h)) work.push_back(p + in.len + in.value[0]);
        p += in.len;
      }
      // Happens when two jumps lead to the same pc: the first one taken from the list has already
      // decoded it.
      if (run.empty()) continue;
      Inst link;
      link.pc = p;
      link.h = H_LINK;
      run.push_back(link);
      runs.push_back(std::move(run));
    }
    // All pointers are published before any target is linked, since a jump may lead to a run that
    // was made later.
    for (std::size_t r = first; r < runs.size(); ++r) {
      std::vector<Inst>& run = runs[r];
      // A link shares its pc with a record in some run, or lies outside the code, so it must not
      // overwrite that entry.
      for (Inst& in : run)
        if (in.h != H_LINK) at[static_cast<std::size_t>(in.pc)] = &in;
      // Only the first record of a pair changes. The jump keeps its own record and handler because
      // other code may jump straight to it, and because the joined handler reads its target from
      // there.
      for (std::size_t k = 0; k + 1 < run.size(); ++k)
        if (const std::uint16_t f = Fused(run[k].h, run[k + 1].h)) run[k].h = f;
    }
    // By now every pc that these records lead to has a real pointer or is outside the code, so no
    // mark can end up as a target.
    for (std::size_t r = first; r < runs.size(); ++r)
      for (Inst& in : runs[r]) {
        if (in.h == H_LINK) in.target = Linked(in.pc);
        if (IsJump(in.h)) in.target = Linked(in.pc + in.len + in.value[0]);
      }
    return at[static_cast<std::size_t>(pc)];
  }

 private:
  static bool IsJump(std::uint16_t h) {
    return h == H_JUMP || h == H_JUMP_IF_ZERO || h == H_JUMP_IF_NOT_ZERO;
  }
  bool Outside(std::int64_t pc) const { return pc < 0 || pc >= static_cast<std::int64_t>(bytes.size()); }
  Inst* Linked(std::int64_t pc) { return Outside(pc) ? &end : at[static_cast<std::size_t>(pc)]; }

  // Position of the operation in KF_SCRIPT_BINARY, or -1. Make uses it as an offset, so both
  // orders must change together.
  static int BinaryIndex(std::uint8_t op) {
    switch (op) {
      case OP_ADD:
        return 0;
      case OP_SUB:
        return 1;
      case OP_MUL:
        return 2;
      case OP_DIV:
        return 3;
      case OP_MOD:
        return 4;
      case OP_BIT_AND:
        return 5;
      case OP_BIT_OR:
        return 6;
      case OP_BIT_XOR:
        return 7;
      case OP_SHL:
        return 8;
      case OP_SHR:
        return 9;
      case OP_GT:
        return 10;
      case OP_GE:
        return 11;
      case OP_LT:
        return 12;
      case OP_LE:
        return 13;
      case OP_EQ:
        return 14;
      case OP_NE:
        return 15;
      default:
        return -1;
    }
  }

  // Decodes one instruction from the program's own copy and chooses its handler. Encoding: an
  // opcode byte, a byte with the type in the high and the operand count in the low four bits, then
  // five bytes per operand (mode and 32-bit value).
  Inst Make(std::int64_t pc) const {
    Inst in;
    in.pc = pc;
    const auto size = static_cast<std::int64_t>(bytes.size());
    // Returns with len 0, which tells Get that the instruction is cut short. The same holds for
    // missing operand bytes below.
    if (pc + 2 > size) return in;
    const std::uint8_t op = bytes[static_cast<std::size_t>(pc)];
    const std::uint8_t type = bytes[static_cast<std::size_t>(pc + 1)] >> 4;
    const int n = bytes[static_cast<std::size_t>(pc + 1)] & 0x0F;
    // Two operands make 2 + 5 * 2 = 12 bytes.
    const std::int64_t len = 2 + 5 * std::int64_t{n};
    if (pc + len > size) return in;
    in.len = len;
    const int decoded = n < kDecodedOperands ? n : kDecodedOperands;
    for (int i = 0; i < decoded; ++i) {
      const std::uint8_t* operand = bytes.data() + pc + 2 + 5 * i;
      in.mode[i] = operand[0];
      // Copied bytewise because operand values lie at arbitrary, mostly unaligned offsets.
      std::memcpy(&in.value[i], operand + 1, sizeof(std::int32_t));
    }
    // An immediate takes its whole value only with these types; with the
    // others it keeps (part of) what the place held, which the general
    // code handles.
    const bool whole = type == TYPE_BYTE || type == TYPE_INT || type == TYPE_FLOAT || type == TYPE_STRING;
    // As an unsigned number a negative name is huge, so one comparison rejects frame slots too.
    auto reg = [&](int i) {
      return in.mode[i] == OPERAND_DIRECT && static_cast<std::uint32_t>(in.value[i]) < kRegisterCount;
    };
    auto imm = [&](int i) { return in.mode[i] == OPERAND_IMMEDIATE && whole; };
    // A register, a frame slot or script memory (checked as it runs).
    auto slot = [&](int i) { return in.mode[i] == OPERAND_DIRECT; };
    const int bin = BinaryIndex(op);
    // The branches go from narrow to wide: pure register forms come before the slot forms, which
    // would accept them too but run slower. An SUB with a register and an immediate has index 1,
    // so it gets H_ADD_RR + 2 + 1 = H_SUB_RI.
    if (type == TYPE_INT && n == 2 && reg(0) && (reg(1) || imm(1))) {
      if (bin >= 0)
        in.h = static_cast<std::uint16_t>(H_ADD_RR + 2 * bin + (imm(1) ? 1 : 0));
      else if (op == OP_MOVE)
        in.h = imm(1) ? H_MOVE_RI : H_MOVE_RR;
    } else if (type == TYPE_INT && n == 2 && slot(0) && (slot(1) || imm(1))) {
      if (bin >= 0)
        in.h = static_cast<std::uint16_t>(H_ADD_X + bin);
      else if (op == OP_MOVE)
        in.h = H_MOVE_X;
    } else if (type == TYPE_INT && n == 1 && reg(0) && (op == OP_INC || op == OP_DEC)) {
      in.h = op == OP_INC ? H_INC_R : H_DEC_R;
    } else if (type == TYPE_INT && n == 1 && slot(0) && (op == OP_INC || op == OP_DEC)) {
      in.h = op == OP_INC ? H_INC_X : H_DEC_X;
    } else if (type == TYPE_INT && n == 1 && (reg(0) || imm(0)) && op == OP_PUSH) {
      in.h = imm(0) ? H_PUSH_I : H_PUSH_R;
    } else if (n == 1 && imm(0) && (op == OP_JUMP || op == OP_JUMP_IF_ZERO || op == OP_JUMP_IF_NOT_ZERO)) {
      // The type matters here only through `whole`: a jump whose offset immediate is not taken
      // whole stays generic.
      in.h = op == OP_JUMP ? H_JUMP : op == OP_JUMP_IF_ZERO ? H_JUMP_IF_ZERO : H_JUMP_IF_NOT_ZERO;
    } else if (n == 1 && (reg(0) || imm(0)) && op == OP_DROP) {
      in.h = imm(0) ? H_DROP_I : H_DROP_R;
    } else if (n == 1 && (reg(0) || imm(0)) && op == OP_RETURN) {
      in.h = imm(0) ? H_RETURN_I : H_RETURN_R;
    } else if (n == 0 && op == OP_RETURN) {
      in.h = H_RETURN_0;
    } else if (n == 3 && op == OP_SEND && (reg(0) || imm(0)) && (reg(1) || imm(1)) && reg(2)) {
      // Needs a register for the result, so the handler can store it without resolving a place
      // after the message has been sent.
      in.h = H_SEND;
    }
    return in;
  }
};

namespace {

// Integer wrap-around without undefined behaviour.
template <class T>
T Wrap(std::int64_t v) {
  // Goes through unsigned types, where cutting off high bits is well defined. 2147483648 becomes
  // -2147483648 as int32, and 300 becomes 44 as a byte.
  return static_cast<T>(static_cast<std::make_unsigned_t<T>>(static_cast<std::uint64_t>(v)));
}

// Float to int32 as the processor truncates: values that do not fit, and
// NaN, give the integer indefinite 0x80000000.
std::int32_t TruncToInt(float f) {
  // The test is negated so that NaN, which fails every comparison, is caught as well. The upper
  // bound is exclusive because 2147483648.0f is exactly one past the largest int32. 3.9 gives 3
  // and -3.9 gives -3.
  if (!(f >= -2147483648.0f && f < 2147483648.0f)) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(f);
}

// A place an operand resolved to: its first byte and how many bytes from
// there may be touched.
struct Place {
  std::uint8_t* p;
  // May be smaller than the value to be accessed; Ld and St check it before they touch p.
  std::int64_t avail;
};

// Opcodes that run whatever the type nibble says.
constexpr auto kUntyped = [] {
  // A table lookup lets Exec choose Untyped without a switch. Each opcode set here also needs its
  // case in Untyped, or it falls back to the type's group.
  std::array<bool, 256> t{};
  for (int op : {OP_NOP,
                 OP_AND,
                 OP_OR,
                 OP_XOR,
                 OP_NOT,
                 OP_RANDOM,
                 OP_CALL,
                 OP_SEND,
                 OP_RETURN,
                 OP_DROP,
                 OP_PUSH_ADDRESS,
                 OP_JUMP,
                 OP_JUMP_IF_ZERO,
                 OP_JUMP_IF_NOT_ZERO,
                 OP_STRING_LENGTH,
                 OP_SUBSTRING,
                 OP_STRING_INSERT,
                 OP_STRING_DELETE,
                 OP_STRING_RESIZE,
                 OP_SIN,
                 OP_COS,
                 OP_TAN,
                 OP_ASIN,
                 OP_ACOS,
                 OP_ATAN})
    t[static_cast<std::size_t>(op)] = true;
  return t;
}();

// The state of one run. Both loops drive the same DecodeAt and Exec; the handlers of RunProgram
// are shortcuts that must leave registers, memory, stack and decode area as those two would.
class Machine {
 public:
  // Memory base and size are read once, so the script memory must neither move nor change size
  // during the run.
  Machine(CScriptEngine& engine, ScriptContext& ctx)
      : e_(engine), c_(ctx), mem_(engine.Memory()), memSize_(engine.MemorySize()) {}

  // The reference loop: decodes every instruction as it reaches it.
  std::int32_t Run();
  // Decodes the instruction at pc into the decode area; false (and a fault)
  // when it is cut short by the end of the code.
  bool DecodeAt();
  // Runs the decoded instruction; pc is left on it.
  void Exec();
  bool Returned() const { return returned_; }
  std::int64_t Len() const { return len_; }
  std::uint8_t Op() const { return op_; }
  std::uint8_t Type() const { return type_; }
  // Whether the last instruction reached outside script memory and the
  // registers, where it might have written over the code itself.
  bool ArenaTouched() const { return arenaTouched_; }
  // The loop over decoded records; falls back to Run() when the code
  // changed under the run.
  std::int32_t RunProgram(Program& prog);

 private:
  // ---- places ----
  Place Fault() {
    // Returns a zeroed scratch place instead of null, so that callers can finish their reads and
    // writes without a check. The loops look at the flag after the instruction.
    c_.fault = true;
    sink_[0] = sink_[1] = 0;
    return {reinterpret_cast<std::uint8_t*>(sink_), sizeof sink_};
  }

  // A byte offset from the start of script memory. Outside the block it may
  // still name a buffer of the arena that a message handed to the script.
  Place MemPlace(std::int64_t off) {
    // The available bytes end with the block: at memSize_ - 2 there are 2, so a byte or short
    // works and a 4-byte access faults.
    if (off >= 0 && off < memSize_) return {mem_ + off, memSize_ - off};
    // Set before the address is checked, which makes RunProgram compare the code even if the
    // access then faults.
    arenaTouched_ = true;
    // The offset is turned back into an absolute address, since scripts reach such a buffer by its
    // distance from script memory. Only addresses that fit a positive int32 are considered.
    const std::int64_t addr = static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(mem_)) + off;
    if (addr > 0 && addr < 0x80000000LL) {
      auto* q = reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(addr));
      // Tries 4, 2 and 1 bytes, so that the last byte of a buffer can still be reached; avail then
      // tells how much was found.
      for (int n = 4; n >= 1; n /= 2)
        if (plat::IsLowRange(q, static_cast<std::size_t>(n))) return {q, n};
    }
    return Fault();
  }

  // The slot a name designates: a frame slot, a register or script memory.
  Place SlotPlace(std::int32_t name) {
    // Names below kRegisterCount are registers, negative names are byte offsets from the frame
    // base, and the rest are byte offsets into script memory. The place runs on over the following
    // registers, which allows operations on several slots in a row.
    if (static_cast<std::uint32_t>(name) < static_cast<std::uint32_t>(kRegisterCount))
      return {reinterpret_cast<std::uint8_t*>(&c_.regs[name]), std::int64_t{kRegisterCount - name} * 4};
    // Added in 64 bits, so that a name near INT_MIN cannot overflow.
    if (name < 0) return MemPlace(std::int64_t{e_.FrameBase()} + name);
    return MemPlace(name);
  }

  static std::int32_t Load32(const std::uint8_t* p) {
    std::int32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }

  // Registers and immediates, the common operands, without a call.
  [[gnu::always_inline]] Place Res(int i) {
    const std::uint8_t m = c_.mode[i];
    // The place of an immediate is the decode area itself, so an operation with an immediate as
    // its destination changes that copy and not the code.
    if (m == OPERAND_IMMEDIATE) return {reinterpret_cast<std::uint8_t*>(&c_.value[i]), 4};
    if (m == OPERAND_DIRECT) {
      const std::int32_t name = c_.value[i];
      if (static_cast<std::uint32_t>(name) < static_cast<std::uint32_t>(kRegisterCount))
        return {reinterpret_cast<std::uint8_t*>(&c_.regs[name]), std::int64_t{kRegisterCount - name} * 4};
      // Register names are already dealt with, so `name > 0` only has to keep negative frame names
      // out; they take the slow path.
      if (name > 0 && name < memSize_) return {mem_ + name, memSize_ - name};
    }
    return ResSlow(i);
  }

  Place ResSlow(int i) {
    switch (c_.mode[i]) {
      case OPERAND_IMMEDIATE:
        return {reinterpret_cast<std::uint8_t*>(&c_.value[i]), 4};
      case OPERAND_DIRECT:
        return SlotPlace(c_.value[i]);
      // The slot holds the name of another slot, which follows the same naming rules: it may be a
      // register, a frame slot or script memory.
      case OPERAND_INDIRECT: {
        const Place s = SlotPlace(c_.value[i]);
        if (s.avail < 4) return Fault();
        return SlotPlace(Load32(s.p));
      }
      // Yields the address as a value, not what lies there. With a frame base of 1000, -8 becomes
      // 992. It goes to frameAddr so that the decoded value stays as it was.
      case OPERAND_FRAME_ADDRESS: {
        const std::int32_t v = c_.value[i];
        c_.frameAddr[i] = v < 0 ? static_cast<std::int32_t>(std::int64_t{e_.FrameBase()} + v) : v;
        return {reinterpret_cast<std::uint8_t*>(&c_.frameAddr[i]), 4};
      }
      // The slot holds a packed reference as OP_ELEMENT_REF makes it: string index in the high and
      // character position in the low 16 bits. 0x00030005 is character 5 of string 3.
      case OPERAND_STRING_ELEMENT: {
        const Place s = SlotPlace(c_.value[i]);
        if (s.avail < 4) return Fault();
        const auto ref = static_cast<std::uint32_t>(Load32(s.p));
        const auto index = static_cast<std::int32_t>(static_cast<std::int16_t>(ref >> 16));
        const std::int64_t ch = ref & 0xFFFF;
        if (ScriptStrings* st = e_.Strings()) {
          const std::int64_t len = st->Length(index);
          std::uint16_t* chars = st->Chars(index);
          // Characters take two bytes each, so the last one offers 2 bytes and a 32-bit access to
          // it faults.
          if (chars && ch < len) return {reinterpret_cast<std::uint8_t*>(chars + ch), (len - ch) * 2};
        }
        // A reference to a character that does not exist is no fault by itself: it resolves to the
        // start of script memory, as an unknown mode does.
        return MemPlace(0);
      }
      default:
        return MemPlace(0);
    }
  }

  template <class T>
  [[gnu::always_inline]] T Ld(const Place& pl) {
    // A place that is too short raises the fault and reads as zero; St likewise writes nothing
    // then.
    if (pl.avail < static_cast<std::int64_t>(sizeof(T))) {
      Fault();
      return T{};
    }
    T v;
    std::memcpy(&v, pl.p, sizeof v);
    return v;
  }
  template <class T>
  [[gnu::always_inline]] void St(const Place& pl, T v) {
    if (pl.avail < static_cast<std::int64_t>(sizeof(T))) {
      Fault();
      return;
    }
    std::memcpy(pl.p, &v, sizeof v);
  }
  template <class T>
  [[gnu::always_inline]] T Get(int i) {
    return Ld<T>(Res(i));
  }
  template <class T>
  [[gnu::always_inline]] void Put(int i, T v) {
    St<T>(Res(i), v);
  }

  // ---- stack ----
  bool StackRange(std::int64_t off, std::int64_t bytes) const { return off >= 0 && off + bytes <= memSize_; }
  // The stack grows downwards in slots of 4 bytes, and only 4 bytes are checked, so T must not be
  // larger. The stack pointer moves only once the value is written; an overflow leaves it alone.
  template <class T>
  void Push(T v) {
    const std::int64_t sp = std::int64_t{e_.StackPointer()} - 4;
    if (!StackRange(sp, 4)) {
      Fault();  // stack overflow
      return;
    }
    std::memcpy(mem_ + sp, &v, sizeof v);
    e_.SetStackPointer(static_cast<std::int32_t>(sp));
  }

  // ---- groups ----
  template <class T>
  inline void IntGroup(std::uint8_t op);
  void FloatGroup(std::uint8_t op);
  void StringGroup(std::uint8_t op);
  // Clears *handled for an opcode it has no case for, which sends Exec on to the group of the
  // type.
  void Untyped(std::uint8_t op, bool* handled);
  void StringLiteral();
  void Call();
  void Send();

  // Runs a string operation on the index held by operand i: the store gets
  // an aligned copy, which goes back to the operand's place afterwards.
  template <class F>
  void WithHolder(int i, F f) {
    // The operand is resolved once to read and again to write, because f may change the very
    // string or slot the place was found through. If the read faults, f does not run.
    std::int32_t h = Get<std::int32_t>(i);
    if (c_.fault) return;
    f(&h);
    Put<std::int32_t>(i, h);
  }

  CScriptEngine& e_;
  ScriptContext& c_;
  std::uint8_t* mem_;
  std::int64_t memSize_;
  // The count from the encoding, 0 to 15. It can exceed kDecodedOperands, so code that indexes the
  // last operand takes the smaller of the two.
  int n_ = 0;  // operands of the instruction
  // The loops add it to pc after Exec. Jumps and string literals set pc with that addition in
  // mind.
  std::int64_t len_ = 0;
  std::uint8_t op_ = 0;
  std::uint8_t type_ = 0;
  bool returned_ = false;
  bool arenaTouched_ = false;
  const Program::Inst* placeOf_[3] = {};  // see RunProgram
  std::uint64_t sink_[2] = {};
};

// Operations on byte, int16 and int32, with operand 0 as both first input and destination.
// Everything is computed in 64 bits and cut to T at the end, so overflow wraps. An opcode without
// a case does nothing.
template <class T>
[[gnu::always_inline]] inline void Machine::IntGroup(std::uint8_t op) {
  using W = std::int64_t;
  switch (op) {
    case OP_INC: {
      const Place a = Res(0);
      St<T>(a, Wrap<T>(W{Ld<T>(a)} + 1));
      break;
    }
    case OP_DEC: {
      const Place a = Res(0);
      St<T>(a, Wrap<T>(W{Ld<T>(a)} - 1));
      break;
    }
    case OP_MOVE: {
      const T b = Get<T>(1);
      Put<T>(0, b);
      break;
    }
    case OP_ADD:
    case OP_SUB:
    case OP_MUL:
    case OP_DIV:
    case OP_MOD:
    case OP_BIT_AND:
    case OP_BIT_OR:
    case OP_BIT_XOR:
    case OP_SHL:
    case OP_SHR: {
      // One resolved place serves the read and the write, so both hit the same bytes even if
      // operand 0 is indirect.
      const Place a = Res(0);
      const W x = Ld<T>(a);
      const W y = Get<T>(1);
      W r = 0;
      switch (op) {
        case OP_ADD:
          r = x + y;
          break;
        case OP_SUB:
          r = x - y;
          break;
        case OP_MUL:
          r = x * y;
          break;
        // Division by zero gives 0; INT_MIN / -1 wraps to INT_MIN.
        case OP_DIV:
          r = y == 0 ? 0 : x / y;
          break;
        case OP_MOD:
          r = y == 0 ? 0 : x % y;
          break;
        case OP_BIT_AND:
          r = x & y;
          break;
        case OP_BIT_OR:
          r = x | y;
          break;
        case OP_BIT_XOR:
          r = x ^ y;
          break;
        case OP_SHL:
          // Only the low five bits of the count matter, for bytes and shorts as well: a count of
          // 33 shifts by 1. The shift is done unsigned because the value may be negative.
          r = static_cast<W>(static_cast<std::uint64_t>(x) << (y & 31));
          break;
        case OP_SHR:
          r = x >> (y & 31);
          break;  // byte values are never negative: logical
      }
      St<T>(a, Wrap<T>(r));
      break;
    }
    case OP_ABS: {
      const Place a = Res(0);
      const W x = Ld<T>(a);
      // The most negative value has no positive counterpart and stays as it is: 2147483648 wraps
      // back to -2147483648.
      St<T>(a, Wrap<T>(x < 0 ? -x : x));
      break;
    }
    case OP_NEG: {
      const Place a = Res(0);
      St<T>(a, Wrap<T>(-W{Ld<T>(a)}));
      break;
    }
    case OP_BIT_NOT: {
      const Place a = Res(0);
      St<T>(a, Wrap<T>(~W{Ld<T>(a)}));
      break;
    }
    case OP_SIGN: {
      const Place a = Res(0);
      const W x = Ld<T>(a);
      // Writes a full int32 even when T is a byte or short, so the bytes after the operand change
      // too and a place with fewer than 4 bytes faults.
      St<std::int32_t>(a, x < 0 ? -1 : (x > 0 ? 1 : 0));
      break;
    }
    case OP_SQRT: {
      const Place a = Res(0);
      const W x = Ld<T>(a);
      // A negative input gives -1 instead of an error. Otherwise the root is cut to an integer, so
      // 10 gives 3.
      St<T>(a, x < 0 ? Wrap<T>(-1) : Wrap<T>(static_cast<W>(std::sqrt(static_cast<double>(x)))));
      break;
    }
    case OP_GT:
    case OP_GE:
    case OP_LT:
    case OP_LE:
    case OP_EQ:
    case OP_NE: {
      const Place a = Res(0);
      const W x = Ld<T>(a);
      const W y = Get<T>(1);
      bool r = false;
      switch (op) {
        case OP_GT:
          r = x > y;
          break;
        case OP_GE:
          r = x >= y;
          break;
        case OP_LT:
          r = x < y;
          break;
        case OP_LE:
          r = x <= y;
          break;
        case OP_EQ:
          r = x == y;
          break;
        case OP_NE:
          r = x != y;
          break;
      }
      // The result is an int32 0 or 1 over operand 0, whatever T is. Conditional jumps test
      // register 0, so a comparison meant for one has to use that register as operand 0.
      St<std::int32_t>(a, r ? 1 : 0);
      break;
    }
    case OP_TO_INT:
      // Widens a byte with zeros and a short with its sign, and writes 4 bytes where 1 or 2 were
      // read. An int32 is already in its final form.
      if constexpr (!std::is_same_v<T, std::int32_t>) {
        const Place a = Res(0);
        St<std::int32_t>(a, static_cast<std::int32_t>(Ld<T>(a)));
      }
      break;
    case OP_TO_FLOAT: {
      const Place a = Res(0);
      St<float>(a, static_cast<float>(Ld<T>(a)));
      break;
    }
    case OP_TO_BYTE:
      break;  // from int32 and int16 the low byte stays as it is
    // Only a byte needs work: it is stored as two bytes with a zero upper half. For the other
    // types nothing is written.
    case OP_TO_SHORT:
      if constexpr (std::is_same_v<T, std::uint8_t>) {
        const Place a = Res(0);
        St<std::int16_t>(a, static_cast<std::int16_t>(Ld<T>(a)));
      }
      break;
    case OP_PUSH: {
      const T v = Get<T>(0);
      // A fault in the operand must not move the stack pointer.
      if (!c_.fault) {
        const std::int64_t sp = std::int64_t{e_.StackPointer()} - 4;
        if (!StackRange(sp, 4)) {
          Fault();
          break;
        }
        std::memcpy(mem_ + sp, &v, sizeof v);  // the rest of the slot keeps its bytes
        e_.SetStackPointer(static_cast<std::int32_t>(sp));
      }
      break;
    }
    case OP_POP: {
      const std::int64_t sp = e_.StackPointer();
      if (!StackRange(sp, 4)) {
        Fault();
        break;
      }
      T v;
      std::memcpy(&v, mem_ + sp, sizeof v);
      // Without an operand the slot is just discarded. With one, the value is stored before the
      // stack pointer moves up.
      if (n_ >= 1) Put<T>(0, v);
      e_.SetStackPointer(static_cast<std::int32_t>(sp + 4));
      break;
    }
    case OP_ELEMENT_REF:
      if constexpr (std::is_same_v<T, std::int32_t>) {
        ScriptStrings* st = e_.Strings();
        if (!st) break;
        // MakeUnique may change the index held by operand 0, so the index is read again below
        // before it is packed.
        WithHolder(0, [st](std::int32_t* h) { st->MakeUnique(h); });
        if (c_.fault) break;
        const auto index = static_cast<std::uint32_t>(Get<std::int32_t>(0));
        const auto ch = static_cast<std::uint32_t>(Get<std::int32_t>(1)) & 0xFFFF;
        // Index 3 and position 5 give 0x00030005, the form OPERAND_STRING_ELEMENT takes apart. The
        // position was cut to 16 bits, so 65536 would name character 0.
        Put<std::int32_t>(2, static_cast<std::int32_t>((index << 16) | ch));
      }
      break;
    default:
      break;
  }
}

// The float counterpart of IntGroup. Bit operations and shifts have no case and change nothing;
// comparisons leave an integer, not a float, so that conditional jumps can test it.
void Machine::FloatGroup(std::uint8_t op) {
  switch (op) {
    case OP_INC: {
      const Place a = Res(0);
      St<float>(a, Ld<float>(a) + 1.0f);
      break;
    }
    case OP_DEC: {
      const Place a = Res(0);
      St<float>(a, Ld<float>(a) - 1.0f);
      break;
    }
    case OP_MOVE: {
      const float b = Get<float>(1);
      Put<float>(0, b);
      break;
    }
    case OP_ADD:
    case OP_SUB:
    case OP_MUL:
    case OP_DIV: {
      const Place a = Res(0);
      const float x = Ld<float>(a);
      const float y = Get<float>(1);
      float r = 0;
      switch (op) {
        case OP_ADD:
          r = x + y;
          break;
        case OP_SUB:
          r = x - y;
          break;
        case OP_MUL:
          r = x * y;
          break;
        case OP_DIV:
          // IEEE: x / 0 is an infinity or NaN, spelled out so that no
          // checker takes it for a fault.
          if (y == 0.0f)
            r = (x == 0.0f || std::isnan(x)) ? std::numeric_limits<float>::quiet_NaN()
                                             : ((std::signbit(x) != std::signbit(y)) ? -INFINITY : INFINITY);
          else
            r = x / y;
          break;
      }
      St<float>(a, r);
      break;
    }
    // The remainder of floats is 0 whatever the operands are.
    case OP_MOD:
      Put<float>(0, 0.0f);
      break;
    case OP_ABS: {
      const Place a = Res(0);
      St<float>(a, std::fabs(Ld<float>(a)));
      break;
    }
    case OP_SIGN: {
      const Place a = Res(0);
      const float x = Ld<float>(a);
      // NaN fails both comparisons and gives 0.
      St<float>(a, x < 0 ? -1.0f : (x > 0 ? 1.0f : 0.0f));
      break;
    }
    case OP_NEG: {
      const Place a = Res(0);
      St<float>(a, -Ld<float>(a));
      break;
    }
    case OP_SQRT: {
      const Place a = Res(0);
      const float x = Ld<float>(a);
      // Negative input gives -1 as in the integer form. NaN is not below 0 and passes through the
      // root as NaN.
      St<float>(a, x < 0 ? -1.0f : std::sqrt(x));
      break;
    }
    case OP_GT:
    case OP_GE:
    case OP_LT:
    case OP_LE:
    case OP_EQ:
    case OP_NE: {
      const Place a = Res(0);
      const float x = Ld<float>(a);
      const float y = Get<float>(1);
      bool r = false;
      switch (op) {
        case OP_GT:
          r = x > y;
          break;
        case OP_GE:
          r = x >= y;
          break;
        case OP_LT:
          r = x < y;
          break;
        case OP_LE:
          r = x <= y;
          break;
        case OP_EQ:
          r = x == y;
          break;
        case OP_NE:
          r = x != y;
          break;
      }
      // With a NaN on either side only OP_NE is true.
      St<std::int32_t>(a, r ? 1 : 0);
      break;
    }
    case OP_TO_INT: {
      const Place a = Res(0);
      St<std::int32_t>(a, TruncToInt(Ld<float>(a)));
      break;
    }
    case OP_TO_BYTE: {
      const Place a = Res(0);
      // Truncates first and then keeps the low byte: 300.7 gives 300 and then 44, and -1.0 gives
      // 255. One byte is written; the rest of the operand stays.
      St<std::uint8_t>(a, static_cast<std::uint8_t>(static_cast<std::uint32_t>(TruncToInt(Ld<float>(a)))));
      break;
    }
    case OP_TO_SHORT: {
      const Place a = Res(0);
      // 70000.0 does not fit and wraps to 70000 - 65536 = 4464.
      St<std::int16_t>(a, Wrap<std::int16_t>(TruncToInt(Ld<float>(a))));
      break;
    }
    case OP_PUSH: {
      const float v = Get<float>(0);
      if (!c_.fault) Push(v);
      break;
    }
    case OP_POP: {
      const std::int64_t sp = e_.StackPointer();
      if (!StackRange(sp, 4)) {
        Fault();
        break;
      }
      float v;
      std::memcpy(&v, mem_ + sp, sizeof v);
      if (n_ >= 1) Put<float>(0, v);
      e_.SetStackPointer(static_cast<std::int32_t>(sp + 4));
      break;
    }
    default:
      break;
  }
}

// Works on string indexes held in the operands; the text itself stays in the store. Operand 0 is
// the destination. Without a store comparisons report "not equal", push and pop still move the
// bare index, and the other operations leave their operands alone.
void Machine::StringGroup(std::uint8_t op) {
  ScriptStrings* st = e_.Strings();
  switch (op) {
    case OP_MOVE:
      // An immediate is not accepted as the source of a string move; the destination then keeps
      // its string.
      if (st && c_.mode[1] != OPERAND_IMMEDIATE) {
        // A local copy, so whatever Assign does through the pointer is not written back to operand
        // 1.
        std::int32_t src = Get<std::int32_t>(1);
        WithHolder(0, [&](std::int32_t* h) { st->Assign(h, &src); });
      }
      break;
    case OP_ADD:
      if (st) {
        std::int32_t src = Get<std::int32_t>(1);
        WithHolder(0, [&](std::int32_t* h) { st->Append(h, &src); });
      }
      break;
    case OP_EQ:
    case OP_NE: {
      const std::int32_t a = Get<std::int32_t>(0);
      const std::int32_t b = Get<std::int32_t>(1);
      if (c_.fault) break;
      const std::int32_t eq = st ? st->Equal(a, b) : 0;
      // Any non-zero answer of the store counts as equal, and the script sees exactly 0 or 1.
      Put<std::int32_t>(0, op == OP_EQ ? (eq ? 1 : 0) : (eq ? 0 : 1));
      break;
    }
    case OP_ELEMENT_REF:
      if (st) {
        WithHolder(0, [st](std::int32_t* h) { st->MakeUnique(h); });
        if (c_.fault) break;
        const auto index = static_cast<std::uint32_t>(Get<std::int32_t>(0));
        const auto ch = static_cast<std::uint32_t>(Get<std::int32_t>(1)) & 0xFFFF;
        // Unlike the int32 form, which has a third operand for it, the reference replaces the
        // string index in operand 0.
        Put<std::int32_t>(0, static_cast<std::int32_t>((index << 16) | ch));
      }
      break;
    case OP_PUSH: {
      const std::int32_t v = Get<std::int32_t>(0);
      if (c_.fault) break;
      Push(v);
      // Retained only after the push succeeded, so a stack overflow does not leave an extra claim
      // on the string.
      if (!c_.fault && st) st->Retain(v);
      break;
    }
    case OP_POP: {
      const std::int64_t sp = e_.StackPointer();
      if (!StackRange(sp, 4)) {
        Fault();
        break;
      }
      std::int32_t v = Load32(mem_ + sp);
      if (st) st->Release(&v);  // clears the slot when the string is freed
      // Both the stack slot and the destination get the value as Release left it, so neither keeps
      // the index of a freed string.
      std::memcpy(mem_ + sp, &v, sizeof v);
      if (n_ >= 1) Put<std::int32_t>(0, v);
      e_.SetStackPointer(static_cast<std::int32_t>(sp + 4));
      break;
    }
    case OP_STRING_NEW:
    case OP_STRING_FREE: {
      if (!st) break;
      // Operates on `count` consecutive slots from operand 0, one slot if no count is given. Zero
      // or a negative count does nothing.
      const std::int64_t count = n_ >= 2 ? Get<std::int32_t>(1) : 1;
      for (std::int64_t k = 0; k < count && !c_.fault; ++k) {
        // Resolved afresh for every slot: a freed string may have been the
        // place itself (a string element).
        const Place base = Res(0);
        // Slot k ends at byte 4 * (k + 1): for k = 2 the place must offer 12 bytes.
        if (base.avail < 4 * (k + 1)) {
          Fault();
          break;
        }
        std::int32_t v = Load32(base.p + 4 * k);
        if (op == OP_STRING_NEW) {
          // A slot that already holds a string keeps it and retains it once more; only an empty
          // slot gets a new one.
          if (v != 0)
            st->Retain(v);
          else
            v = st->Create(nullptr);
        } else {
          st->Release(&v);
        }
        // Resolved again because the store call in between may have changed what operand 0 refers
        // to.
        const Place again = Res(0);
        if (again.avail < 4 * (k + 1)) {
          Fault();
          break;
        }
        std::memcpy(again.p + 4 * k, &v, sizeof v);
      }
      break;
    }
    case OP_STRING_LITERAL:
      StringLiteral();
      break;
    default:
      break;
  }
}

// OP_STRING_LITERAL dst, L: the text lies in the ceil(L / 60) OP_DATA
// instructions that follow; the store converts it into the string.
void Machine::StringLiteral() {
  if (n_ != 2) return;
  const std::int32_t length = Get<std::int32_t>(1);
  if (c_.fault || length < 0) return;
  // An instruction holds at most 15 operands of 4 value bytes, hence 60 per OP_DATA. 60 characters
  // need one, 61 need two, and an empty text needs none.
  std::int64_t expected = (std::int64_t{length} + 59) / 60;
  std::vector<std::uint8_t> bytes;
  // pc still points at the literal itself, so the data starts one instruction length further on.
  std::int64_t at = c_.pc + len_;
  std::int64_t next = at;  // where execution continues
  while (expected > 0 && at + 2 <= c_.codeSize && c_.code[at] == OP_DATA) {
    const int n = c_.code[at + 1] & 0x0F;
    const std::int64_t l = 2 + 5 * std::int64_t{n};
    // A data instruction cut short by the end of the code counts as missing.
    if (at + l > c_.codeSize) break;
    for (int i = 0; i < n; ++i) {
      // The mode byte of each data operand is skipped; its four value bytes are text.
      const std::uint8_t* v = c_.code + at + 2 + 5 * i + 1;
      bytes.insert(bytes.end(), v, v + 4);
    }
    at += l;
    next = at;
    --expected;
  }
  // Continue after the last OP_DATA read (the main loop adds this one's length).
  c_.pc = next - len_;
  ScriptStrings* st = e_.Strings();
  if (expected > 0 || !st) return;  // an OP_DATA is missing: the string stays
  // The text goes out in an arena buffer, so that a script answering the
  // conversion can read it; it is never shorter than the length it claims.
  const std::size_t size = std::max<std::size_t>(bytes.size(), static_cast<std::size_t>(length)) + 3;
  plat::LowBlock text(size);
  // Without a buffer the string stays as it was. No fault is raised, and the run goes on behind
  // the data because pc has already been moved.
  if (!text) return;
  if (!bytes.empty()) std::memcpy(text.get(), bytes.data(), bytes.size());
  WithHolder(0, [&](std::int32_t* h) { st->FillFromText(h, PtrWord(text.get()), IntWord(length)); });
}

// Operand 0 is the script. An argument count is taken only from the second of at least three
// operands, otherwise -1 is passed. From two operands on, the last one receives the result.
void Machine::Call() {
  const std::int32_t id = Get<std::int32_t>(0);
  const std::int32_t argc = n_ >= 3 ? Get<std::int32_t>(1) : -1;
  if (c_.fault) return;
  e_.RunScript(id, argc);
  if (n_ >= 2) {
    // The called script's result is read from the slot just below the stack pointer as it stands
    // after the call.
    const std::int64_t at = std::int64_t{e_.StackPointer()} - 4;
    if (!StackRange(at, 4)) {
      Fault();
      return;
    }
    Put<std::int32_t>(std::min(n_, kDecodedOperands) - 1, Load32(mem_ + at));
  }
}

// Builds a native message from the top n stack slots and sends it over the bus. The slots stay on
// the stack: this function never moves the stack pointer.
void Machine::Send() {
  const std::int32_t id = Get<std::int32_t>(0);
  const std::int32_t n = Get<std::int32_t>(1);
  if (c_.fault) return;
  const std::int64_t sp = e_.StackPointer();
  // All n slots must lie inside script memory; this also bounds n before it sizes the buffer.
  if (n < 0 || !StackRange(sp, 4 * std::int64_t{n}) || !e_.Bus()) {
    Fault();
    return;
  }
  // Header and argument words; each 32-bit slot is widened by sign
  // extension, so an address of script memory arrives whole.
  constexpr std::size_t kHead = sizeof(MessageRecord) / sizeof(MsgWord);
  constexpr std::size_t kInline = 16;
  MsgWord local[kHead + kInline] = {};
  std::vector<MsgWord> heap;
  MsgWord* buf = local;
  // Messages with up to 16 arguments need no heap allocation.
  if (static_cast<std::size_t>(n) > kInline) {
    heap.resize(kHead + static_cast<std::size_t>(n));
    buf = heap.data();
  }
  auto* rec = reinterpret_cast<MessageRecord*>(buf);
  rec->size = MessageRecord::SizeFor(n);
  rec->id = id;
  rec->count = n;
  rec->pad_ = 0;
  // Reverses the stack order, so that argument 0 is the one pushed first. With n = 3 it comes from
  // sp + 8 and argument 2 from sp.
  for (std::int32_t k = 0; k < n; ++k)
    rec->Args()[k] = IntWord(Load32(mem_ + sp + 4 * std::int64_t{n - 1 - k}));
  // A script that runs another script through the bus hands over a record it
  // built in its own memory, in 32-bit cells: {size, id, count, arguments}.
  // It is read within the arena and passed on as a native record.
  std::vector<MsgWord> inner;
  if (id == MSG_SCRIPT_RUN && n >= 2 && rec->Args()[1] != 0) {
    const auto cell = static_cast<std::int32_t>(rec->Args()[1]);
    // Checked in two steps: the 12 header bytes first, because the count must be read from them,
    // and then the header together with all its arguments. An unreadable header gives count -1 and
    // faults.
    const auto* head = static_cast<const std::uint8_t*>(plat::CellToPtrChecked(cell, 12));
    const std::int32_t count = head ? Load32(head + 8) : -1;
    if (count < 0 || !plat::CellToPtrChecked(cell, 12 + 4 * static_cast<std::size_t>(count))) {
      Fault();
      return;
    }
    inner.resize(sizeof(MessageRecord) / sizeof(MsgWord) + static_cast<std::size_t>(count));
    auto* r = reinterpret_cast<MessageRecord*>(inner.data());
    // The size is computed anew for the native layout; the one in the script's record counts
    // 32-bit cells.
    r->size = MessageRecord::SizeFor(count);
    r->id = Load32(head + 4);
    r->count = count;
    r->pad_ = 0;
    for (std::int32_t k = 0; k < count; ++k) r->Args()[k] = IntWord(Load32(head + 12 + 4 * std::int64_t{k}));
    // Changes only the outgoing copy, while the script's stack keeps its cell. `inner` is declared
    // outside this block because it must live until Send returns.
    rec->Args()[1] = PtrWord(r);
  }
  const MsgWord result = e_.Bus()->Send(rec);
  // The answer is cut to 32 bits. With fewer than three operands it is dropped.
  if (n_ >= 3) Put<std::int32_t>(std::min(n_, kDecodedOperands) - 1, static_cast<std::int32_t>(result));
}

// Operations that ignore the type nibble. The type still had its effect in DecodeAt, where it
// decides how much of an immediate is taken.
void Machine::Untyped(std::uint8_t op, bool* handled) {
  *handled = true;
  switch (op) {
    case OP_NOP:
      break;
    case OP_AND:
    case OP_OR:
    case OP_XOR: {
      const Place a = Res(0);
      const bool x = Ld<std::int32_t>(a) != 0;
      // Read even when x alone decides the result, so a bad second operand faults in every case.
      const bool y = Get<std::int32_t>(1) != 0;
      const bool r = op == OP_AND ? (x && y) : op == OP_OR ? (x || y) : (x != y);
      St<std::int32_t>(a, r ? 1 : 0);
      break;
    }
    case OP_NOT: {
      const Place a = Res(0);
      St<std::int32_t>(a, Ld<std::int32_t>(a) == 0 ? 1 : 0);
      break;
    }
    case OP_RANDOM: {
      const Place a = Res(0);
      const std::int64_t lo = Ld<std::int32_t>(a);
      const std::int64_t hi = Get<std::int32_t>(1);
      // Both bounds belong to the range, hence the + 1: for 1 and 6 the remainder is taken by 6.
      // If the lower bound is not below the upper one, operand 0 keeps its value.
      if (!c_.fault && lo < hi)
        St<std::int32_t>(a, static_cast<std::int32_t>(lo + e_.NextRandom() % (hi - lo + 1)));
      break;
    }
    case OP_CALL:
      Call();
      break;
    case OP_SEND:
      Send();
      break;
    case OP_RETURN:
      // Only records the result; the loop ends the run once it sees returned_ after Exec.
      c_.result = n_ >= 1 ? Get<std::int32_t>(0) : 0;
      returned_ = true;
      break;
    case OP_DROP: {
      // Counts in slots: a positive number removes them and a negative one reserves them.
      const std::int64_t sp = std::int64_t{e_.StackPointer()} + 4 * std::int64_t{Get<std::int32_t>(0)};
      if (c_.fault) break;
      // Equal to memSize_ is allowed, since that is the stack pointer of a completely empty stack.
      if (sp < 0 || sp > memSize_) {
        Fault();
        break;
      }
      e_.SetStackPointer(static_cast<std::int32_t>(sp));
      break;
    }
    case OP_PUSH_ADDRESS: {
      const std::int32_t v = Get<std::int32_t>(0);
      if (c_.fault) break;
      std::int32_t cell = 0;
      // Zero is passed on as zero and does not become the address of the first byte. Other values
      // are frame or memory offsets; small numbers do not mean registers here.
      if (v != 0) {
        const std::int64_t off = v < 0 ? std::int64_t{e_.FrameBase()} + v : v;
        const Place pl = MemPlace(off);
        // The pointer has to fit a 32-bit cell to go on the stack; if it does not, the run faults.
        if (c_.fault || !plat::PtrToCell(pl.p, &cell)) {
          Fault();
          break;
        }
      }
      Push(cell);
      break;
    }
    case OP_JUMP:
      // pc is still on the jump and the loop adds len_ afterwards, so the offset counts from the
      // next instruction.
      c_.pc += Get<std::int32_t>(0);
      break;
    case OP_JUMP_IF_ZERO:
      // The condition is always register 0. The offset operand is resolved only when the jump is
      // taken, so a bad one does no harm otherwise.
      if (c_.regs[0] == 0) c_.pc += Get<std::int32_t>(0);
      break;
    case OP_JUMP_IF_NOT_ZERO:
      if (c_.regs[0] != 0) c_.pc += Get<std::int32_t>(0);
      break;
    case OP_STRING_LENGTH:
      if (n_ >= 2) {
        ScriptStrings* st = e_.Strings();
        const std::int32_t s = Get<std::int32_t>(0);
        Put<std::int32_t>(1, st && !c_.fault ? st->Length(s) : 0);
      }
      break;
    case OP_SUBSTRING:
    case OP_STRING_INSERT:
    case OP_STRING_DELETE:
    case OP_STRING_RESIZE: {
      ScriptStrings* st = e_.Strings();
      if (!st) break;
      std::int32_t r = 0;
      // Operand that receives the store's return value, or -1 when the script gave no operand for
      // it.
      int out = -1;
      if (op == OP_SUBSTRING) {
        // Operand order is source, destination, first, last and result. The bounds are read before
        // the destination string is touched.
        std::int32_t src = Get<std::int32_t>(0);
        const std::int32_t first = Get<std::int32_t>(2), last = Get<std::int32_t>(3);
        WithHolder(1, [&](std::int32_t* h) { r = st->Substring(h, &src, first, last); });
        if (n_ >= 5) out = 4;
      } else if (op == OP_STRING_INSERT) {
        std::int32_t src = Get<std::int32_t>(0);
        const std::int32_t pos = Get<std::int32_t>(2);
        WithHolder(1, [&](std::int32_t* h) { r = st->Insert(h, &src, pos); });
        if (n_ >= 4) out = 3;
      } else if (op == OP_STRING_DELETE) {
        const std::int32_t first = Get<std::int32_t>(1), last = Get<std::int32_t>(2);
        WithHolder(0, [&](std::int32_t* h) { r = st->DeleteRange(h, first, last); });
        if (n_ >= 4) out = 3;
      } else {
        const std::int32_t length = Get<std::int32_t>(1);
        WithHolder(0, [&](std::int32_t* h) { r = st->Resize(h, length); });
        if (n_ >= 3) out = 2;
      }
      if (out >= 0 && !c_.fault) Put<std::int32_t>(out, r);
      break;
    }
    case OP_SIN:
    case OP_COS:
    case OP_TAN:
    case OP_ASIN:
    case OP_ACOS:
    case OP_ATAN: {
      const Place a = Res(0);
      const float x = Ld<float>(a);
      float r = 0;
      switch (op) {
        case OP_SIN:
          r = std::sin(x);
          break;
        case OP_COS:
          r = std::cos(x);
          break;
        case OP_TAN:
          r = std::tan(x);
          break;
        case OP_ASIN:
          r = std::asin(x);
          break;
        case OP_ACOS:
          r = std::acos(x);
          break;
        case OP_ATAN:
          // With 1 as the second argument this equals the plain arc tangent of x.
          r = std::atan2(x, 1.0f);
          break;
      }
      St<float>(a, r);
      break;
    }
    default:
      *handled = false;
      break;
  }
}

// Reads from the live code, not from a program's copy, and relies on pc not being negative. Places
// beyond the operand count keep what earlier instructions left: an ADD with a single operand adds
// whatever place 1 last held. RunProgram reproduces this with placeOf_.
bool Machine::DecodeAt() {
  const std::int64_t pc = c_.pc;
  if (pc + 2 > c_.codeSize) {
    c_.fault = true;  // an instruction cut short by the end of the code
    return false;
  }
  op_ = c_.code[pc];
  type_ = c_.code[pc + 1] >> 4;
  n_ = c_.code[pc + 1] & 0x0F;
  len_ = 2 + 5 * std::int64_t{n_};
  if (pc + len_ > c_.codeSize) {
    c_.fault = true;  // operands past the end of the code
    return false;
  }
  const int decoded = n_ < kDecodedOperands ? n_ : kDecodedOperands;
  const std::uint8_t* operand = c_.code + pc + 2;
  for (int i = 0; i < decoded; ++i, operand += 5) {
    const std::uint8_t m = operand[0];
    std::int32_t v;
    std::memcpy(&v, operand + 1, sizeof v);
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
  return true;
}

// Tries the untyped operations first and then the group of the type. An unknown type or opcode
// does nothing and execution goes on behind it. The arena flag is reset so that it speaks of this
// instruction only.
void Machine::Exec() {
  arenaTouched_ = false;
  bool handled = false;
  if (kUntyped[op_]) Untyped(op_, &handled);
  if (!handled) {
    switch (type_) {
      case TYPE_BYTE:
        IntGroup<std::uint8_t>(op_);
        break;
      case TYPE_INT:
        IntGroup<std::int32_t>(op_);
        break;
      case TYPE_FLOAT:
        FloatGroup(op_);
        break;
      case TYPE_SHORT:
        IntGroup<std::int16_t>(op_);
        break;
      case TYPE_STRING:
        StringGroup(op_);
        break;
      default:
        break;
    }
  }
}

// Running off either end of the code is a normal end and returns the result so far; a fault or a
// used-up step budget returns 0. RunProgram also enters here midway, with pc on the next
// instruction to run.
std::int32_t Machine::Run() {
  for (;;) {
    if (c_.pc < 0 || c_.pc >= c_.codeSize) return c_.result;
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

}  // namespace

// Programs are made only for code of a sensible size; larger code runs
// through the decoding loop.
constexpr std::int64_t kMaxProgramCode = 1 << 20;

// Returns null for empty or oversized code, which InterpretScript answers with the decoding loop.
// The size limit also bounds the record table, which takes one pointer per code byte.
std::shared_ptr<Program> DecodeProgram(const std::uint8_t* code, std::int64_t size) {
  if (!code || size <= 0 || size > kMaxProgramCode) return nullptr;
  auto prog = std::make_shared<Program>();
  prog->bytes.assign(code, code + size);
  prog->at.assign(static_cast<std::size_t>(size), nullptr);
  prog->end.h = Program::H_END;
  // Decodes what is reachable from the start. Code reached only by computed jumps, or by starting
  // at another pc, is added by Get during a run.
  prog->Get(0);
  return prog;
}

// The sizes are compared first, so memcmp never reads past the end of the shorter one.
bool ProgramMatches(const Program& program, const std::uint8_t* code, std::int64_t size) {
  return size == static_cast<std::int64_t>(program.bytes.size()) &&
         (size == 0 || std::memcmp(program.bytes.data(), code, static_cast<std::size_t>(size)) == 0);
}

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
  // A string element resolves into the store's characters. The caller passes all decoded places,
  // including ones left by earlier instructions; at worst that costs an extra comparison.
  for (int i = 0; i < places; ++i)
    if (modes[i] == OPERAND_STRING_ELEMENT) return true;
  return false;
}

}  // namespace

// Each record holds the address of its handler, and each handler jumps straight to the next
// record's one. A handler covers only the plain case; if it meets anything else, it must leave for
// the general code before it changes any state. The program grows and gets its labels filled in as
// it runs.
std::int32_t Machine::RunProgram(Program& prog) {
  using P = Program;
#define KF_SCRIPT_LABEL_PAIR(NAME) &&L_##NAME##_RR, &&L_##NAME##_RI,
#define KF_SCRIPT_LABEL_ANY(NAME) &&L_##NAME##_X,
#define KF_SCRIPT_LABEL_FUSED(NAME) \
  &&L_##NAME##_RR_JZ, &&L_##NAME##_RR_JNZ, &&L_##NAME##_RI_JZ, &&L_##NAME##_RI_JNZ,
  static void* const kLabels[] = {
      &&L_END,
      &&L_GENERIC,
      &&L_LINK,
      KF_SCRIPT_BINARY(KF_SCRIPT_LABEL_PAIR) && L_MOVE_RR,
      &&L_MOVE_RI,
      &&L_INC_R,
      &&L_DEC_R,
      &&L_JUMP,
      &&L_JUMP_IF_ZERO,
      &&L_JUMP_IF_NOT_ZERO,
      &&L_PUSH_R,
      &&L_PUSH_I,
      &&L_DROP_R,
      &&L_DROP_I,
      &&L_RETURN_R,
      &&L_RETURN_I,
      &&L_RETURN_0,
      &&L_SEND,
      KF_SCRIPT_FUSED(KF_SCRIPT_LABEL_FUSED) KF_SCRIPT_BINARY(KF_SCRIPT_LABEL_ANY) && L_MOVE_X,
      &&L_INC_X,
      &&L_DEC_X,
  };
#undef KF_SCRIPT_LABEL_ANY
#undef KF_SCRIPT_LABEL_PAIR
#undef KF_SCRIPT_LABEL_FUSED
  // Checks only the number of entries: two labels in swapped order would pass.
  static_assert(sizeof kLabels / sizeof kLabels[0] == P::H_COUNT);

  std::int32_t* const regs = c_.regs;
  // Read once for the whole run, unlike in SlotPlace, which asks the engine each time.
  const std::int64_t frameBase = e_.FrameBase();
  // The four bytes a direct operand names when they lie in the registers or
  // in script memory; null for anything the general code has to resolve.
  auto slot = [&](std::int32_t name) -> std::uint8_t* {
    if (static_cast<std::uint32_t>(name) < static_cast<std::uint32_t>(kRegisterCount))
      return reinterpret_cast<std::uint8_t*>(regs + name);
    const std::int64_t off = name < 0 ? frameBase + name : name;
    // All four bytes must lie in script memory. A slot that straddles the end goes to the general
    // code, which raises the fault.
    return off >= 0 && off + 4 <= memSize_ ? mem_ + off : nullptr;
  };
  // The run may start at a pc that has no record yet, so the labels must be filled in before the
  // first dispatch.
  P::Inst* in = prog.Get(c_.pc);
  prog.Resolve(kLabels);
  bool limited = e_.StepLimited();
  // The records whose operands the decode area would hold in places 0..2
  // since the last general instruction; copied there when one runs. Kept in
  // memory, not in registers, which the dispatch needs more.
  const P::Inst** const place = placeOf_;
  // Null means that the decode area is already up to date for that place.
  place[0] = place[1] = place[2] = nullptr;

  // Every instruction counts against the step budget, and leaves its
  // operands in the decode area as the decoding loop does.
#define KF_STEP()                  \
  if (limited && !e_.TakeStep()) { \
    c_.fault = true;               \
    return 0;                      \
  }
// Notes the record instead of copying its operands. After a two-operand MOVE and a register INC,
// place 0 points to the INC and place 1 still to the MOVE, just as the decoding loop would leave
// the area.
#define KF_PLACE(i) place[i] = in
// Cleared after copying, so that a later flush cannot write old operands over what DecodeAt has
// stored since.
#define KF_FLUSH(i)                   \
  if (place[i]) {                     \
    c_.mode[i] = place[i]->mode[i];   \
    c_.value[i] = place[i]->value[i]; \
    place[i] = nullptr;               \
  }
#define KF_DISPATCH() goto * in->addr
// The next instruction in code order is the next element. A run ends in H_LINK, so stepping on
// never leaves the vector.
#define KF_NEXT() \
  ++in;           \
  KF_DISPATCH()

  KF_DISPATCH();

L_END:
  return c_.result;

// Takes no step from the budget, because a link is not an instruction of the script.
L_LINK:
  in = in->target;
  KF_DISPATCH();

L_GENERIC:
  KF_STEP();
// Fast handlers that have already counted their step and then meet an operand they cannot resolve
// enter here, so the instruction is not counted twice.
L_GENERIC_STEPPED : {
  KF_FLUSH(0);
  KF_FLUSH(1);
  KF_FLUSH(2);
  // Fast handlers do not keep pc up to date, so it is set from the record here.
  c_.pc = in->pc;
  if (!DecodeAt()) return 0;
  Exec();
  if (c_.fault) return 0;
  if (returned_) return c_.result;
  c_.pc += len_;
  // The comparison covers the whole code, so it is made only after instructions that could have
  // written over it.
  if ((arenaTouched_ || CallsOut(op_, type_, c_.mode, kDecodedOperands)) &&
      !ProgramMatches(prog, c_.code, c_.codeSize))
    return Run();  // the code changed: decode as it runs from here on
  limited = e_.StepLimited();
  // Otherwise the instruction moved pc, as a jump with a computed offset or a string literal does.
  // The new place may need decoding, and its labels must be filled in before the dispatch.
  if (c_.pc == in->pc + in->len) {
    ++in;
  } else {
    in = prog.Get(c_.pc);
    prog.Resolve(kLabels);
  }
  KF_DISPATCH();
}

// The results of the fast forms on 64-bit operands x and y, cut to int32
// by the bodies: the same results as the general int32 code.
#define KF_SCRIPT_ARITHMETIC(X)                                                                  \
  X(ADD, x + y)                                                                                  \
  X(SUB, x - y) X(MUL, x* y) X(DIV, y == 0 ? 0 : x / y) X(MOD, y == 0 ? 0 : x % y) X(BAND, x& y) \
      X(BOR, x | y) X(BXOR, x ^ y)                                                               \
          X(SHL, static_cast<std::int64_t>(static_cast<std::uint64_t>(x) << (y & 31))) X(SHR, x >> (y & 31))
#define KF_SCRIPT_COMPARISONS(X)                                                         \
  X(GT, x > y ? 1 : 0)                                                                   \
  X(GE, x >= y ? 1 : 0) X(LT, x < y ? 1 : 0) X(LE, x <= y ? 1 : 0) X(EQ, x == y ? 1 : 0) \
      X(NE, x != y ? 1 : 0)

// Both operands are read before the destination is written, so using the same register twice
// works. They are widened first, so 2147483647 + 1 wraps to -2147483648 as in IntGroup.
#define KF_SCRIPT_BINARY_BODY(NAME, EXPR)          \
  L_##NAME##_RR : {                                \
    KF_STEP();                                     \
    KF_PLACE(0);                                   \
    KF_PLACE(1);                                   \
    const std::int64_t x = regs[in->value[0]];     \
    const std::int64_t y = regs[in->value[1]];     \
    regs[in->value[0]] = Wrap<std::int32_t>(EXPR); \
    KF_NEXT();                                     \
  }                                                \
  L_##NAME##_RI : {                                \
    KF_STEP();                                     \
    KF_PLACE(0);                                   \
    KF_PLACE(1);                                   \
    const std::int64_t x = regs[in->value[0]];     \
    const std::int64_t y = in->value[1];           \
    regs[in->value[0]] = Wrap<std::int32_t>(EXPR); \
    KF_NEXT();                                     \
  }
  KF_SCRIPT_ARITHMETIC(KF_SCRIPT_BINARY_BODY)
  KF_SCRIPT_COMPARISONS(KF_SCRIPT_BINARY_BODY)
#undef KF_SCRIPT_BINARY_BODY

#define KF_SCRIPT_ANY_BODY(NAME, EXPR)                  \
  L_##NAME##_X : {                                      \
    KF_STEP();                                          \
    std::uint8_t* const d = slot(in->value[0]);         \
    if (!d) goto L_GENERIC_STEPPED;                     \
    std::int32_t yv = in->value[1];                     \
    if (in->mode[1] != OPERAND_IMMEDIATE) {             \
      const std::uint8_t* const s = slot(in->value[1]); \
      if (!s) goto L_GENERIC_STEPPED;                   \
      yv = Load32(s);                                   \
    }                                                   \
    KF_PLACE(0);                                        \
    KF_PLACE(1);                                        \
    const std::int64_t x = Load32(d);                   \
    const std::int64_t y = yv;                          \
    static_cast<void>(x);                               \
    const std::int32_t r = Wrap<std::int32_t>(EXPR);    \
    std::memcpy(d, &r, sizeof r);                       \
    KF_NEXT();                                          \
  }
  KF_SCRIPT_ANY_BODY(MOVE, y)
  KF_SCRIPT_ARITHMETIC(KF_SCRIPT_ANY_BODY)
  KF_SCRIPT_COMPARISONS(KF_SCRIPT_ANY_BODY)
#undef KF_SCRIPT_ANY_BODY

L_INC_X:
L_DEC_X : {
  KF_STEP();
  std::uint8_t* const d = slot(in->value[0]);
  // Leaves before KF_PLACE, so that the decode area is brought up to date only with earlier
  // instructions.
  if (!d) goto L_GENERIC_STEPPED;
  KF_PLACE(0);
  // One body serves both labels; the record's handler number tells which of the two it is.
  const std::int32_t r = Wrap<std::int32_t>(std::int64_t{Load32(d)} + (in->h == P::H_INC_X ? 1 : -1));
  std::memcpy(d, &r, sizeof r);
  KF_NEXT();
}

// An instruction and the conditional jump after it. When the step budget
// cannot hold both they run one by one, so that it can end between them.
#define KF_SCRIPT_FUSED_BODY(NAME, FORM, YEXPR, EXPR, JUMP, TAKEN) \
  L_##NAME##_##FORM##_##JUMP : {                                   \
    if (limited && !e_.TakeTwoSteps()) goto L_##NAME##_##FORM;     \
    place[0] = in + 1;                                             \
    place[1] = in;                                                 \
    const std::int64_t x = regs[in->value[0]];                     \
    const std::int64_t y = YEXPR;                                  \
    static_cast<void>(x);                                          \
    regs[in->value[0]] = Wrap<std::int32_t>(EXPR);                 \
    if (TAKEN) {                                                   \
      in = in[1].target;                                           \
      KF_DISPATCH();                                               \
    }                                                              \
    in += 2;                                                       \
    KF_DISPATCH();                                                 \
  }
// The condition is evaluated after the first instruction has stored its result, which may well be
// in register 0. The jump's only operand ends up in place 0 and the first instruction's second one
// stays in place 1, as if both had run separately.
#define KF_SCRIPT_FUSED_ALL(NAME, EXPR)                                              \
  KF_SCRIPT_FUSED_BODY(NAME, RR, regs[in->value[1]], EXPR, JZ, regs[0] == 0)         \
  KF_SCRIPT_FUSED_BODY(NAME, RR, regs[in->value[1]], EXPR, JNZ, regs[0] != 0)        \
  KF_SCRIPT_FUSED_BODY(NAME, RI, std::int64_t{in->value[1]}, EXPR, JZ, regs[0] == 0) \
  KF_SCRIPT_FUSED_BODY(NAME, RI, std::int64_t{in->value[1]}, EXPR, JNZ, regs[0] != 0)
  KF_SCRIPT_FUSED_ALL(MOVE, y)
  KF_SCRIPT_COMPARISONS(KF_SCRIPT_FUSED_ALL)
#undef KF_SCRIPT_FUSED_ALL
#undef KF_SCRIPT_FUSED_BODY
#undef KF_SCRIPT_ARITHMETIC
#undef KF_SCRIPT_COMPARISONS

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
  // The target was linked when the code was decoded. A jump out of the code leads to the end
  // record.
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
  // Nothing has been changed up to here, so the general code can repeat the whole instruction.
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
  if (sp < 0 || sp > memSize_) goto L_GENERIC_STEPPED;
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
  // Every condition is tested before the message is built. Longer messages and faulty ones are
  // left to Machine::Send, which has a heap buffer and raises the faults.
  if (n < 0 || n > kInline || !StackRange(sp, 4 * std::int64_t{n}) || !bus || id == MSG_SCRIPT_RUN)
    goto L_GENERIC_STEPPED;
  // The instruction has three operands, so it replaces all three remembered places.
  place[0] = in;
  place[1] = in;
  place[2] = in;
  MsgWord buf[kHead + kInline] = {};
  auto* rec = reinterpret_cast<MessageRecord*>(buf);
  rec->size = MessageRecord::SizeFor(n);
  rec->id = id;
  rec->count = n;
  rec->pad_ = 0;
  for (std::int32_t k = 0; k < n; ++k)
    rec->Args()[k] = IntWord(Load32(mem_ + sp + 4 * std::int64_t{n - 1 - k}));
  regs[in->value[2]] = static_cast<std::int32_t>(bus->Send(rec));
  // The receiver may have run scripts or written to memory, so the code is compared after every
  // message.
  if (!ProgramMatches(prog, c_.code, c_.codeSize)) {
    KF_FLUSH(0);
    KF_FLUSH(1);
    KF_FLUSH(2);
    // The message has been sent, so the decoding loop must start behind it. The flush above gives
    // it the decode area it would have left itself.
    c_.pc = in->pc + in->len;
    return Run();  // the code changed: decode as it runs from here on
  }
  // The receiver may also have changed the step limit.
  limited = e_.StepLimited();
  KF_NEXT();
}

#undef KF_STEP
#undef KF_PLACE
#undef KF_FLUSH
#undef KF_DISPATCH
#undef KF_NEXT
}
#undef KF_SCRIPT_BINARY
#undef KF_SCRIPT_FUSED

// A given program must have been made from the code in the context: RunProgram makes no comparison
// before it starts. Without a program the decoding loop does all the work.
std::int32_t InterpretScript(CScriptEngine& engine, ScriptContext& ctx, Program* program) {
  Machine m(engine, ctx);
  if (program) return m.RunProgram(*program);
  return m.Run();
}

}  // namespace script
