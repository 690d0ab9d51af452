// The interpreter's machine: one run of one script on the engine's memory
// and stack. It resolves operands into places, loads and stores values of
// every width there, and keeps the stack; the instructions themselves are
// handlers looked up by opcode and value type (script_untyped_ops.cpp,
// script_typed_ops.cpp). Two loops drive it: the decoding loop, which
// decodes every instruction as it reaches it (script_decoding_loop.cpp), and
// the threaded loop over decoded programs (script_threaded_loop.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "plugins/script/script_engine.h"
#include "plugins/script/script_ops.h"
#include "plugins/script/script_program.h"

namespace script {

// A place an operand resolved to: its first byte and how many bytes from
// there may be touched.
struct Place {
  std::uint8_t* p;
  std::int64_t avail;
};

class Machine {
 public:
  Machine(CScriptEngine& engine, ScriptContext& ctx)
      : e_(engine), c_(ctx), mem_(engine.Memory()), mem_size_(engine.MemorySize()) {}

  // ---- the loops ----
  // The decoding loop: decodes every instruction as it reaches it.
  std::int32_t Run();
  // The loop over decoded records; falls back to Run() when the code
  // changed under the run.
  std::int32_t RunProgram(Program& prog);
  // Decodes the instruction at pc into the decode area; false (and a fault)
  // when it is cut short by the end of the code.
  bool DecodeAt();
  // Runs the decoded instruction; pc is left on it.
  void Exec();
  // Whether the last instruction reached outside script memory and the
  // registers, where it might have written over the code itself.
  bool ArenaTouched() const { return arena_touched_; }

  // ---- what the instructions work on ----
  CScriptEngine& Engine() { return e_; }
  ScriptContext& Ctx() { return c_; }
  std::uint8_t* Memory() { return mem_; }
  std::int64_t MemorySize() const { return mem_size_; }
  int Operands() const { return n_; }  // of the instruction being run
  std::int64_t Len() const { return len_; }
  void SetReturned() { returned_ = true; }

  // ---- places ----
  // Stops the run with a fault; the answer is a scratch place.
  Place Fault() {
    c_.fault = true;
    sink_[0] = sink_[1] = 0;
    return {reinterpret_cast<std::uint8_t*>(sink_), sizeof sink_};
  }

  // A byte offset from the start of script memory. Outside the block it may
  // still name a buffer of the arena that a message handed to the script.
  Place MemPlace(std::int64_t off);
  // The slot a name designates: a frame slot, a register or script memory.
  Place SlotPlace(std::int32_t name);

  // Operand i of the decode area. Registers and immediates, the common
  // operands, resolve without a call.
  [[gnu::always_inline]] Place Res(int i) {
    const std::uint8_t m = c_.mode[i];
    if (m == OPERAND_IMMEDIATE) return {reinterpret_cast<std::uint8_t*>(&c_.value[i]), 4};
    if (m == OPERAND_DIRECT) {
      const std::int32_t name = c_.value[i];
      if (static_cast<std::uint32_t>(name) < static_cast<std::uint32_t>(kRegisterCount))
        return {reinterpret_cast<std::uint8_t*>(&c_.regs[name]), std::int64_t{kRegisterCount - name} * 4};
      if (name > 0 && name < mem_size_) return {mem_ + name, mem_size_ - name};
    }
    return ResSlow(i);
  }
  Place ResSlow(int i);

  template <class T>
  [[gnu::always_inline]] T Ld(const Place& pl) {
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

  // Runs a string operation that sends nothing on the index held by operand
  // i: the store gets an aligned copy, which goes back to the operand's
  // place when the operation replaced it. (An operation that sends a message
  // finds the place afresh instead: see StringLiteral.)
  template <class F>
  void WithHolder(int i, F f) {
    const Place pl = Res(i);
    const std::int32_t before = Ld<std::int32_t>(pl);
    if (c_.fault) return;
    std::int32_t h = before;
    f(&h);
    if (h != before) St<std::int32_t>(pl, h);
  }

  // ---- stack ----
  // Whether [off, off + bytes) lies in script memory.
  bool StackRange(std::int64_t off, std::int64_t bytes) const { return off >= 0 && off + bytes <= mem_size_; }
  // Pushes the bytes of v into a new 4-byte slot; the rest of the slot keeps
  // its bytes. A stack overflow is a fault.
  template <class T>
  void Push(T v) {
    static_assert(sizeof(T) <= 4);
    const std::int64_t sp = std::int64_t{e_.StackPointer()} - 4;
    if (!StackRange(sp, 4)) {
      Fault();
      return;
    }
    std::memcpy(mem_ + sp, &v, sizeof v);
    e_.SetStackPointer(static_cast<std::int32_t>(sp));
  }

 private:
  CScriptEngine& e_;
  ScriptContext& c_;
  std::uint8_t* mem_;
  std::int64_t mem_size_;
  int n_ = 0;  // operands of the instruction
  std::int64_t len_ = 0;
  std::uint8_t op_ = 0;
  std::uint8_t type_ = 0;
  bool returned_ = false;
  bool arena_touched_ = false;
  const Program::Inst* place_of_[3] = {};  // see RunProgram
  std::uint64_t sink_[2] = {};
};

// An instruction's handler: it runs the instruction in the decode area.
using OpHandler = void (*)(Machine&);
using OpRow = std::array<OpHandler, 256>;

// The handlers of the opcodes that run whatever the type nibble says; null
// for the typed ones.
extern const OpRow kUntypedOps;
// The handlers of the typed opcodes by value type (the high nibble of an
// instruction's second byte), then opcode; a type or opcode without an
// operation does nothing.
extern const std::array<const OpRow*, 16> kTypedOps;

}  // namespace script
