// Decoded programs against the loop that decodes every instruction as it
// reaches it: the same results, faults, memory and step counts, whatever the
// step budget; and code that changes while it runs runs as changed.
#include <algorithm>
#include <limits>
#include <string>

#include "plugins/script/tests/script_fixture.h"

namespace scripttest {
namespace {

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kService = 7000;  // answers arg0 + arg1
constexpr std::int32_t kPatch = 7001;    // writes a byte of script 1

struct Outcome {
  std::int32_t result = 0;
  std::int64_t faults = 0;
  std::vector<std::uint8_t> memory;
  std::int32_t sp = 0;
};

class Programs : public ScriptFixture {
 protected:
  Programs() {
    bus_.SetAnswer(kService, [](MessageRecord* m, MsgWord* r) { *r = m->Arg(0) + m->Arg(1); });
  }

  // Runs script 1 from the same memory, with the same budget (0: none),
  // through programs or through the decoding loop.
  Outcome RunWith(bool decoding_only, std::int64_t steps) {
    std::fill(Mem(), Mem() + engine_->MemorySize(), std::uint8_t{0xA5});
    engine_->UseDecodingLoopOnly(decoding_only);
    engine_->SetStepLimit(steps);
    Outcome o;
    const std::int64_t before = engine_->Faults();
    o.result = Run(1, {3, -4});
    o.faults = engine_->Faults() - before;
    o.memory.assign(Mem(), Mem() + engine_->MemorySize());
    o.sp = engine_->StackPointer();
    engine_->UseDecodingLoopOnly(false);
    return o;
  }

  // Every budget from 1 to `upTo` steps and none: both ways alike.
  void ExpectAlike(const ScriptWriter& w, std::int64_t up_to) {
    Add(1, w, 16, 8);
    for (std::int64_t steps = 0; steps <= up_to; ++steps) {
      const Outcome slow = RunWith(true, steps);
      const Outcome fast = RunWith(false, steps);
      EXPECT_EQ(fast.result, slow.result) << "steps " << steps;
      EXPECT_EQ(fast.faults, slow.faults) << "steps " << steps;
      EXPECT_TRUE(fast.memory == slow.memory) << "steps " << steps;
      EXPECT_EQ(fast.sp, slow.sp) << "steps " << steps;
    }
  }
};

TEST_F(Programs, ArithmeticOnRegistersAndImmediatesMatchesTheDecodingLoop) {
  const char* ops[] = {"MOVE", "ADD", "SUB", "MUL", "DIV", "MOD", "BIT_AND", "BIT_OR", "BIT_XOR",
                       "SHL",  "SHR", "GT",  "GE",  "LT",  "LE",  "EQ",      "NE"};
  const std::int32_t values[] = {0, 1, -1, 7, -7, 31, 33, kMin, kMax};
  for (const char* op : ops) {
    ScriptWriter w;
    int slot = 100;
    for (std::int32_t a : values)
      for (std::int32_t b : values) {
        w.Op("MOVE", kInt, {Reg(5), Imm(a)})
            .Op("MOVE", kInt, {Reg(6), Imm(b)})
            .Op("MOVE", kInt, {Reg(7), Reg(5)})
            .Op(op, kInt, {Reg(5), Reg(6)})  // register, register
            .Op(op, kInt, {Reg(7), Imm(b)})  // register, immediate
            .Op("MOVE", kInt, {Dir(slot), Reg(5)})
            .Op("MOVE", kInt, {Dir(slot + 4), Reg(7)});
        slot += 8;
      }
    w.Op("INC", kInt, {Reg(5)}).Op("DEC", kInt, {Reg(7)}).Op("SUB", kInt, {Reg(5), Reg(7)});
    w.Op("RETURN", kInt, {Reg(5)});
    SCOPED_TRACE(op);
    ExpectAlike(w, 3);
  }
}

TEST_F(Programs, FrameSlotsAndMemoryMatchTheDecodingLoop) {
  const char* ops[] = {"MOVE", "ADD", "SUB", "MUL", "DIV", "MOD", "BIT_AND", "BIT_OR", "BIT_XOR", "SHL",
                       "SHR",  "GT",  "GE",  "LT",  "LE",  "EQ",  "NE",      "INC",    "DEC"};
  const std::int32_t mem = static_cast<std::int32_t>(engine_->MemorySize());
  // Frame slots (the last ones cut by the frame base, which the arguments
  // put at memory's end), memory, its last word, words cut by its end,
  // names past it and below it, registers.
  const std::int32_t names[] = {-4, -12, -16, -3, -1, 97, 200, 202, mem - 4, mem - 2, mem, kMin + 8, 5, 0};
  for (const char* op : ops) {
    const bool unary = std::string(op) == "INC" || std::string(op) == "DEC";
    for (std::int32_t a : names)
      for (std::size_t j = 0; j <= (unary ? 0 : std::size(names)); ++j) {
        ScriptWriter w;  // one instruction under test: a fault ends the run
        w.Op("MOVE", kInt, {Dir(-12), Imm(kMin)}).Op("MOVE", kInt, {Dir(200), Imm(-7)});
        w.Op("MOVE", kInt, {Dir(mem - 4), Imm(33)}).Op("MOVE", kInt, {Reg(5), Imm(3)});
        if (unary)
          w.Op(op, kInt, {Dir(a)});
        else
          w.Op(op, kInt, {Dir(a), j < std::size(names) ? Dir(names[j]) : Imm(-3)});
        w.Op("RETURN", kInt, {Dir(-4)});
        SCOPED_TRACE(std::string(op) + " " + std::to_string(a) + " " + std::to_string(j));
        ExpectAlike(w, 0);
      }
  }
}

// A move on frame slots joined with the jump after it, taken and not, and
// one whose word lies past memory's end or below its start (the general
// code's fault).
TEST_F(Programs, FrameSlotMovesWithTheirJumpsMatchAtEveryStepBudget) {
  const std::int32_t mem = static_cast<std::int32_t>(engine_->MemorySize());
  for (const std::int32_t last : {-16, mem - 2, kMin + 8}) {
    ScriptWriter w;
    w.Op("MOVE", kInt, {Dir(-8), Imm(5)})
        .Label("top")
        .Op("ADD", kInt, {Dir(-4), Dir(-8)})
        .Op("DEC", kInt, {Dir(-8)})
        .Op("MOVE", kInt, {Reg(0), Dir(-8)})
        .Op("JUMP_IF_NOT_ZERO", kInt, {To("top")})
        .Op("MOVE", kInt, {Dir(-12), Imm(9)})  // register 0 still 0: taken
        .Op("JUMP_IF_ZERO", kInt, {To("on")})
        .Op("RETURN", kInt, {Imm(-1)})
        .Label("on")
        .Op("MOVE", kInt, {Reg(0), Dir(-12)})  // 9: not taken
        .Op("JUMP_IF_ZERO", kInt, {To("end")})
        .Op("MOVE", kInt, {Reg(0), Dir(last)})
        .Op("JUMP_IF_NOT_ZERO", kInt, {To("end")})
        .Op("ADD", kInt, {Dir(-4), Imm(100)})
        .Label("end")
        .Op("RETURN", kInt, {Dir(-4)});
    SCOPED_TRACE(last);
    ExpectAlike(w, 30);
  }
}

TEST_F(Programs, LoopsStackAndMessagesMatchAtEveryStepBudget) {
  ScriptWriter w;
  w.Op("MOVE", kInt, {Reg(2), Imm(4)})
      .Op("MOVE", kInt, {Reg(1), Imm(0)})
      .Label("top")
      .Op("PUSH", kInt, {Reg(2)})
      .Op("PUSH", kInt, {Imm(2)})
      .Op("SEND", kInt, {Imm(kService), Imm(2), Reg(3)})
      .Op("DROP", kInt, {Imm(2)})
      .Op("ADD", kInt, {Reg(1), Reg(3)})
      .Op("MOVE", kInt, {Reg(0), Reg(1)})
      .Op("GT", kInt, {Reg(0), Imm(100)})
      .Op("JUMP_IF_NOT_ZERO", kInt, {To("out")})
      .Op("DEC", kInt, {Reg(2)})
      .Op("MOVE", kInt, {Reg(0), Reg(2)})
      .Op("JUMP_IF_NOT_ZERO", kInt, {To("top")})
      .Op("MOVE", kInt, {Reg(0), Imm(0)})
      .Op("JUMP_IF_ZERO", kInt, {To("out")})
      .Op("RETURN", kInt, {Imm(-1)})
      .Label("out")
      .Op("ADD", kInt, {Dir(-4), Reg(1)})  // the first argument's slot
      .Op("RETURN", kInt, {Dir(-4)});
  ExpectAlike(w, 60);
}

TEST_F(Programs, FaultsAndTheDecodeAreaMatchTheDecodingLoop) {
  ScriptWriter inherit;  // general instructions reading places a fast one left
  inherit.Op("MOVE", kInt, {Reg(1), Reg(2)})
      .Op("MOVE", kInt, {Reg(2), Imm(9)})
      .Op("ADD", kInt, {Reg(3)})    // reads place 1: the immediate 9
      .Op("JUMP", kNone, {Imm(0)})  // type 0: jumps by place 0's old value
      .Op("RETURN", kInt, {Reg(3)})
      .Op("RETURN", kInt, {Imm(5)});
  ExpectAlike(inherit, 8);

  ScriptWriter overflow;  // pushes until the stack runs out
  overflow.Label("top").Op("PUSH", kInt, {Imm(1)}).Op("JUMP", kInt, {To("top")});
  ExpectAlike(overflow, 4);
  Add(1, overflow);
  EXPECT_EQ(RunWith(false, 0).faults, 1);

  ScriptWriter drops;
  drops.Op("DROP", kInt, {Imm(-100000)}).Op("RETURN", kInt, {Imm(1)});
  ExpectAlike(drops, 2);

  ScriptWriter sends;  // more slots than the stack holds, a negative count
  sends.Op("SEND", kInt, {Imm(kService), Imm(1000000), Reg(1)}).Op("RETURN", kInt, {Reg(1)});
  ExpectAlike(sends, 2);

  ScriptWriter middle;  // a jump into the operands of an instruction
  middle.Op("MOVE", kInt, {Reg(0), Imm(0)})
      .Op("JUMP_IF_ZERO", kInt, {Imm(3)})
      .Op("NOP", kInt, {Imm(0x00000100 | 32)})  // bytes 0x20 0x01: RETURN
      .Op("RETURN", kInt, {Imm(2)});
  ExpectAlike(middle, 4);

  ScriptWriter cut;  // the last instruction runs past the end
  cut.Op("MOVE", kInt, {Reg(1), Imm(1)}).Raw(std::string("\x03\x22\x02\x01", 4));
  ExpectAlike(cut, 3);
}

TEST_F(Programs, CodeRewrittenWhileItRunsRunsAsRewritten) {
  ScriptWriter w;
  w.Op("MOVE", kInt, {Reg(1), Imm(1)})
      .Op("PUSH", kInt, {Imm(0)})   // patch offset, filled in below
      .Op("PUSH", kInt, {Imm(42)})  // the new byte
      .Op("SEND", kInt, {Imm(kPatch), Imm(2), Reg(2)})
      .Op("DROP", kInt, {Imm(2)})
      .Op("MOVE", kInt, {Reg(1), Imm(7)})  // becomes 42
      .Op("RETURN", kInt, {Reg(1)});
  std::string bytes = w.Build();
  // The code starts after the 16-byte header; the last MOVE's immediate
  // value is 5 + 4 bytes before the RETURN's 7.
  const std::int32_t at = static_cast<std::int32_t>(bytes.size() - 16 - 7 - 4);
  const std::size_t push = 16 + 12 + 3;  // the first PUSH's value
  std::memcpy(&bytes[push], &at, sizeof at);
  bus_.AddResource(1, kScrp, bytes);
  auto* code = static_cast<std::uint8_t*>(const_cast<void*>(bus_.GetResource(1, kScrp))) + 16;
  bus_.ReleaseResource(1, kScrp);
  bus_.SetAnswer(kPatch, [code](MessageRecord* m, MsgWord* r) {
    code[m->Arg(0)] = static_cast<std::uint8_t>(m->Arg(1));
    *r = 1;
  });
  EXPECT_EQ(code[at], 7);
  EXPECT_EQ(Run(1), 42);
  code[at] = 8;  // changed between runs: the next run decodes it afresh
  EXPECT_EQ(Run(1), 42);
  code[at] = 9;
  engine_->UseDecodingLoopOnly(true);
  EXPECT_EQ(Run(1), 42);
  EXPECT_EQ(engine_->Faults(), 0);
}

// A loop whose message, on every pass, writes a word of its own code: an
// instruction already run in this run (the ADD's immediate), or the jump
// that a move joins (the loop's own jump, which then falls through). Both
// loops see the write from the next instruction that reaches it on, the
// same as when every instruction is decoded as it runs, in code short
// enough to be compared whole and in code padded far past that.
TEST_F(Programs, CodeRewrittenBehindTheRunRunsAsRewrittenOnTheNextPass) {
  constexpr std::int32_t kPatchWord = 7002;
  std::uint8_t* code = nullptr;
  bus_.SetAnswer(kPatchWord, [&code](MessageRecord* m, MsgWord* r) {
    const auto v = static_cast<std::int32_t>(m->Arg(1));
    std::memcpy(code + m->Arg(0), &v, sizeof v);
    *r = 1;
  });
  struct Case {
    const char* what;
    bool patch_jump;
    std::int32_t expected;
  };
  for (const Case& c :
       {Case{"an immediate run before", false, 1 + 10 + 10}, Case{"a joined jump", true, 1}}) {
    for (const int loop : {0, 1, 2}) {
      const bool decoding_only = loop == 1, padded = loop == 2;
      SCOPED_TRACE(std::string(c.what) + (decoding_only ? ", decoding loop"
                                          : padded      ? ", padded"
                                                        : ", programs"));
      ScriptWriter w;
      w.Op("MOVE", kInt, {Reg(2), Imm(3)}).Op("MOVE", kInt, {Reg(1), Imm(0)}).Label("top");
      const std::int64_t add = w.Here();
      w.Op("ADD", kInt, {Reg(1), Imm(1)});
      const std::int64_t push = w.Here();  // its value, the offset to write, is filled in below
      w.Op("PUSH", kInt, {Imm(0)})
          .Op("PUSH", kInt, {Imm(c.patch_jump ? 0 : 10)})
          .Op("SEND", kInt, {Imm(kPatchWord), Imm(2), Reg(3)})
          .Op("DROP", kInt, {Imm(2)})
          .Op("DEC", kInt, {Reg(2)})
          .Op("MOVE", kInt, {Reg(0), Reg(2)});
      const std::int64_t jump = w.Here();
      w.Op("JUMP_IF_NOT_ZERO", kInt, {To("top")}).Op("RETURN", kInt, {Reg(1)});
      while (padded && w.Here() < 4096) w.Op("ADD", kInt, {Reg(5), Imm(1)});
      std::string bytes = w.Build();
      const auto target = static_cast<std::int32_t>(c.patch_jump ? jump + 3 : add + 8);
      std::memcpy(&bytes[static_cast<std::size_t>(16 + push + 3)], &target, sizeof target);
      bus_.AddResource(1, kScrp, bytes);
      code = static_cast<std::uint8_t*>(const_cast<void*>(bus_.GetResource(1, kScrp))) + 16;
      bus_.ReleaseResource(1, kScrp);
      engine_->UseDecodingLoopOnly(decoding_only);
      EXPECT_EQ(Run(1), c.expected);
      EXPECT_EQ(engine_->Faults(), 0);
    }
  }
  engine_->UseDecodingLoopOnly(false);
}

TEST_F(Programs, CodeRewrittenThroughTheArenaRunsAsRewritten) {
  ScriptWriter w;
  w.Op("MOVE", kInt, {Dir(0x7FFFFFF0), Imm(0x2A)})  // the address filled in below
      .Op("MOVE", kInt, {Reg(1), Imm(7)})
      .Op("RETURN", kInt, {Reg(1)});
  bus_.AddResource(1, kScrp, w.Build());
  auto* code = static_cast<std::uint8_t*>(const_cast<void*>(bus_.GetResource(1, kScrp))) + 16;
  bus_.ReleaseResource(1, kScrp);
  // The second MOVE's immediate, as an offset from script memory; written
  // as a byte so that only the immediate's low byte changes.
  std::uint8_t* target = code + 12 + 8;
  std::int64_t off = reinterpret_cast<std::intptr_t>(target) - reinterpret_cast<std::intptr_t>(Mem());
  ASSERT_TRUE(off < 0 || off >= engine_->MemorySize());
  if (off < 0) off -= engine_->MemorySize();  // negative names count from the frame base, the top here
  const auto name = static_cast<std::int32_t>(off);
  std::memcpy(code + 3, &name, sizeof name);
  code[1] = static_cast<std::uint8_t>((kByte << 4) | 2);  // a byte-wide MOVE
  EXPECT_EQ(Run(1), 0x2A);
  EXPECT_EQ(engine_->Faults(), 0);
  code[12 + 8] = 7;
  engine_->UseDecodingLoopOnly(true);
  EXPECT_EQ(Run(1), 0x2A);
}

}  // namespace
}  // namespace scripttest
