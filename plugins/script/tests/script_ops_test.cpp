// The instruction set: every value group's opcodes as tables, the operand
// modes, the decode area, jumps, and the untyped opcodes.
#include <cmath>
#include <limits>

#include "plugins/script/tests/script_fixture.h"

namespace scripttest {
namespace {

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kSlot = 200;  // op0 lives in script memory here

// One row: op0 is preset to a, the instruction runs with b as its immediate, and all 32 bits of
// op0 are compared. Narrow types therefore also prove which neighbouring bytes stay untouched.
// Unary opcodes are handed b too, and their rows leave it 0.
struct OpCase {
  const char* op;
  int type;
  std::int32_t a;         // op0's 32 bits before
  std::int32_t b;         // op1, an immediate
  std::int32_t expected;  // op0's 32 bits after
};

// GoogleTest uses this to print the parameter of a failing case; without it the report would show
// the struct's raw bytes.
std::ostream& operator<<(std::ostream& os, const OpCase& c) {
  return os << c.op << "/" << c.type << "(" << c.a << ", " << c.b << ")";
}

class OpTable : public ScriptFixture, public ::testing::WithParamInterface<OpCase> {};

TEST_P(OpTable, ChangesOp0AsTheGroupSays) {
  const OpCase& c = GetParam();
  // The operand is planted before the run, which works because starting a script leaves this part
  // of script memory as it was.
  Set32(kSlot, c.a);
  ScriptWriter w;
  w.Op(c.op, c.type, {Dir(kSlot), Imm(c.b)}).Op("RETURN", kNone);
  EXPECT_EQ(RunCode(w), 0);
  EXPECT_EQ(Get32(kSlot), c.expected) << std::hex << Get32(kSlot);
  // Holds for every row, so division by zero, overflow and types without a group must all pass
  // without counting as faults.
  EXPECT_EQ(engine_->Faults(), 0);
}

std::int32_t F(float f) { return ScriptFixture::Bits(f); }
// A nonzero pattern above the operand, so that a write wider than the type shows up in the
// comparison.
constexpr std::int32_t kHi24 = static_cast<std::int32_t>(0xAABBCC00u);  // bytes a byte op must keep
constexpr std::int32_t kHi16 = static_cast<std::int32_t>(0xAABB0000u);  // bytes an int16 op must keep
// The mask drops the sign extension before the marker bytes go in: S16(-2) is 0xAABBFFFE. It also
// wraps results too large for 16 bits, as 90000 becomes 24464 (0x5F90).
constexpr std::int32_t S16(std::int32_t v) { return kHi16 | (v & 0xFFFF); }
constexpr std::int32_t B8(std::int32_t v) { return kHi24 | (v & 0xFF); }

// Edge rules for int32: overflow wraps, dividing by 0 gives 0 for both DIV and MOD, and kMin / -1
// stays kMin. Shift counts use their low five bits, so 1 shifted by 33 is 2, and SHR copies the
// sign. SQRT rounds down (46340 squared is 2147395600, while 46341 squared exceeds kMax) and gives
// -1 for negative input. TO_BYTE and TO_SHORT write back only the low bytes, so an int looks
// unchanged.
INSTANTIATE_TEST_SUITE_P(
    Int32, OpTable,
    ::testing::Values(
        OpCase{"INC", kInt, 5, 0, 6}, OpCase{"INC", kInt, kMax, 0, kMin}, OpCase{"DEC", kInt, 0, 0, -1},
        OpCase{"MOVE", kInt, 1, 7, 7}, OpCase{"ADD", kInt, 2, 3, 5}, OpCase{"ADD", kInt, kMax, 1, kMin},
        OpCase{"SUB", kInt, 2, 3, -1}, OpCase{"MUL", kInt, -4, 5, -20},
        OpCase{"MUL", kInt, 0x10000, 0x10000, 0}, OpCase{"DIV", kInt, 7, 2, 3},
        OpCase{"DIV", kInt, -7, 2, -3}, OpCase{"DIV", kInt, 5, 0, 0}, OpCase{"DIV", kInt, kMin, -1, kMin},
        OpCase{"MOD", kInt, 7, 3, 1}, OpCase{"MOD", kInt, -7, 3, -1}, OpCase{"MOD", kInt, 5, 0, 0},
        OpCase{"MOD", kInt, kMin, -1, 0}, OpCase{"ABS", kInt, -5, 0, 5}, OpCase{"ABS", kInt, kMin, 0, kMin},
        OpCase{"SIGN", kInt, -9, 0, -1}, OpCase{"SIGN", kInt, 0, 0, 0}, OpCase{"SIGN", kInt, 4, 0, 1},
        OpCase{"NEG", kInt, 5, 0, -5}, OpCase{"NEG", kInt, kMin, 0, kMin}, OpCase{"SQRT", kInt, 17, 0, 4},
        OpCase{"SQRT", kInt, -4, 0, -1}, OpCase{"SQRT", kInt, kMax, 0, 46340}, OpCase{"GT", kInt, 3, 2, 1},
        OpCase{"GT", kInt, -3, 2, 0}, OpCase{"GE", kInt, 2, 2, 1}, OpCase{"LT", kInt, 2, 3, 1},
        OpCase{"LE", kInt, 3, 2, 0}, OpCase{"EQ", kInt, 4, 4, 1}, OpCase{"NE", kInt, 4, 4, 0},
        OpCase{"BIT_NOT", kInt, 0, 0, -1}, OpCase{"BIT_AND", kInt, 12, 10, 8},
        OpCase{"BIT_OR", kInt, 12, 10, 14}, OpCase{"BIT_XOR", kInt, 12, 10, 6}, OpCase{"SHL", kInt, 1, 33, 2},
        OpCase{"SHL", kInt, -1, 31, kMin}, OpCase{"SHR", kInt, -8, 1, -4}, OpCase{"SHR", kInt, kMin, 31, -1},
        OpCase{"TO_FLOAT", kInt, 3, 0, F(3.0f)}, OpCase{"TO_BYTE", kInt, 0x1234, 0, 0x1234},
        OpCase{"TO_SHORT", kInt, 0x12345, 0, 0x12345}, OpCase{"TO_INT", kInt, 9, 0, 9}));

// Bytes are unsigned: 200 > 100 holds and the sign of 200 is 1. Arithmetic wraps within the byte,
// as 16 * 17 = 272 leaves 16. The immediate is cut to a byte as well, so 7 equals 0x107.
// Comparisons, SIGN, TO_INT and TO_FLOAT replace all 32 bits, hence expected values without B8.
// TO_SHORT writes two bytes, which clears the 0xCC marker but keeps the upper half.
INSTANTIATE_TEST_SUITE_P(
    Byte, OpTable,
    ::testing::Values(
        OpCase{"INC", kByte, B8(255), 0, B8(0)}, OpCase{"DEC", kByte, B8(0), 0, B8(255)},
        OpCase{"MOVE", kByte, B8(1), 0x1234, B8(0x34)}, OpCase{"ADD", kByte, B8(250), 10, B8(4)},
        OpCase{"SUB", kByte, B8(3), 5, B8(254)}, OpCase{"MUL", kByte, B8(16), 17, B8(16)},
        OpCase{"DIV", kByte, B8(200), 3, B8(66)}, OpCase{"DIV", kByte, B8(200), 0, B8(0)},
        OpCase{"MOD", kByte, B8(200), 7, B8(4)}, OpCase{"ABS", kByte, B8(200), 0, B8(200)},
        OpCase{"SIGN", kByte, B8(200), 0, 1}, OpCase{"SIGN", kByte, B8(0), 0, 0},
        OpCase{"NEG", kByte, B8(1), 0, B8(255)}, OpCase{"SQRT", kByte, B8(200), 0, B8(14)},
        OpCase{"GT", kByte, B8(200), 100, 1}, OpCase{"LT", kByte, B8(200), 100, 0},
        OpCase{"EQ", kByte, B8(7), 0x107, 1}, OpCase{"BIT_NOT", kByte, B8(0x0F), 0, B8(0xF0)},
        OpCase{"BIT_AND", kByte, B8(0xF0), 0x3C, B8(0x30)}, OpCase{"SHL", kByte, B8(0x81), 1, B8(0x02)},
        OpCase{"SHR", kByte, B8(0x80), 1, B8(0x40)}, OpCase{"TO_INT", kByte, B8(200), 0, 200},
        OpCase{"TO_FLOAT", kByte, B8(200), 0, F(200.0f)}, OpCase{"TO_SHORT", kByte, B8(200), 0, kHi16 | 200},
        OpCase{"TO_BYTE", kByte, B8(5), 0, B8(5)}, OpCase{"ELEMENT_REF", kByte, B8(5), 0, B8(5)}));

// Int16 is signed, so -1 > 1 is false and SHR keeps the sign. Results wrap to the low half while
// the upper half stays, but comparisons, SIGN, TO_INT and TO_FLOAT overwrite the whole word.
INSTANTIATE_TEST_SUITE_P(
    Int16, OpTable,
    ::testing::Values(
        OpCase{"INC", kShort, S16(32767), 0, S16(-32768)}, OpCase{"MOVE", kShort, S16(1), -2, S16(-2)},
        OpCase{"ADD", kShort, S16(32767), 1, S16(-32768)}, OpCase{"MUL", kShort, S16(300), 300, S16(90000)},
        OpCase{"DIV", kShort, S16(-32768), -1, S16(-32768)}, OpCase{"DIV", kShort, S16(-7), 2, S16(-3)},
        OpCase{"MOD", kShort, S16(-7), 0, S16(0)}, OpCase{"ABS", kShort, S16(-5), 0, S16(5)},
        OpCase{"SIGN", kShort, S16(-5), 0, -1}, OpCase{"NEG", kShort, S16(5), 0, S16(-5)},
        OpCase{"SQRT", kShort, S16(-4), 0, S16(-1)}, OpCase{"SQRT", kShort, S16(10000), 0, S16(100)},
        OpCase{"GT", kShort, S16(-1), 1, 0}, OpCase{"GE", kShort, S16(-1), -1, 1},
        OpCase{"SHR", kShort, S16(-2), 1, S16(-1)}, OpCase{"SHL", kShort, S16(0x4001), 1, S16(0x8002)},
        OpCase{"BIT_XOR", kShort, S16(0x00FF), 0xFFFF, S16(0xFF00)}, OpCase{"TO_INT", kShort, S16(-2), 0, -2},
        OpCase{"TO_FLOAT", kShort, S16(-3), 0, F(-3.0f)},
        OpCase{"TO_BYTE", kShort, S16(0x1234), 0, S16(0x1234)},
        OpCase{"TO_SHORT", kShort, S16(7), 0, S16(7)}));

// Comparisons leave the integer 1 or 0, not a float, while SIGN stays a float. TO_INT cuts toward
// zero and gives kMin for NaN or a value out of range. The narrow conversions replace only the low
// bytes of the float's own pattern: 300.7 is cut to 300, whose low byte is 44. In the last row a
// real BIT_AND with 0 would have cleared op0, so the unchanged value shows that nothing ran.
INSTANTIATE_TEST_SUITE_P(
    Float, OpTable,
    ::testing::Values(
        OpCase{"INC", kFloat, F(1.5f), 0, F(2.5f)}, OpCase{"DEC", kFloat, F(1.5f), 0, F(0.5f)},
        OpCase{"MOVE", kFloat, 0, F(2.0f), F(2.0f)}, OpCase{"ADD", kFloat, F(1.5f), F(2.25f), F(3.75f)},
        OpCase{"SUB", kFloat, F(1.5f), F(2.0f), F(-0.5f)}, OpCase{"MUL", kFloat, F(1.5f), F(-2.0f), F(-3.0f)},
        OpCase{"DIV", kFloat, F(3.0f), F(2.0f), F(1.5f)},
        OpCase{"DIV", kFloat, F(1.0f), F(0.0f), F(std::numeric_limits<float>::infinity())},
        OpCase{"MOD", kFloat, F(5.5f), F(2.0f), F(0.0f)}, OpCase{"ABS", kFloat, F(-2.5f), 0, F(2.5f)},
        OpCase{"SIGN", kFloat, F(-3.0f), 0, F(-1.0f)}, OpCase{"SIGN", kFloat, F(0.0f), 0, F(0.0f)},
        OpCase{"NEG", kFloat, F(2.0f), 0, F(-2.0f)}, OpCase{"SQRT", kFloat, F(16.0f), 0, F(4.0f)},
        OpCase{"SQRT", kFloat, F(-1.0f), 0, F(-1.0f)}, OpCase{"GT", kFloat, F(2.5f), F(1.0f), 1},
        OpCase{"LE", kFloat, F(2.5f), F(1.0f), 0}, OpCase{"NE", kFloat, F(2.5f), F(1.0f), 1},
        OpCase{"TO_INT", kFloat, F(-2.7f), 0, -2}, OpCase{"TO_INT", kFloat, F(1e10f), 0, kMin},
        OpCase{"TO_INT", kFloat, F(std::nanf("")), 0, kMin},
        OpCase{"TO_BYTE", kFloat, F(300.7f), 0, (F(300.7f) & ~0xFF) | 44},
        OpCase{"TO_SHORT", kFloat, F(-2.7f), 0, (F(-2.7f) & ~0xFFFF) | 0xFFFE},
        OpCase{"BIT_AND", kFloat, F(1.0f), 0, F(1.0f)} /* not in the float group: nothing */));

// The logical opcodes test for nonzero and give 0 or 1: 3 AND 5 is 1, where a bitwise AND would
// also give 1, but 1 XOR 2 is 0 because both count as true. NOT ignores its type: 0x100 has a zero
// low byte, yet the result is 0 because the whole word is tested.
INSTANTIATE_TEST_SUITE_P(
    Untyped, OpTable,
    ::testing::Values(
        OpCase{"AND", kInt, 3, 0, 0}, OpCase{"AND", kInt, 3, 5, 1}, OpCase{"OR", kInt, 0, 0, 0},
        OpCase{"OR", kInt, 0, -1, 1}, OpCase{"XOR", kInt, 1, 2, 0}, OpCase{"XOR", kInt, 0, 2, 1},
        OpCase{"NOT", kInt, 0, 0, 1}, OpCase{"NOT", kInt, 7, 0, 0}, OpCase{"NOT", kByte, 0x100, 0, 0},
        OpCase{"SIN", kNone, F(0.0f), 0, F(0.0f)}, OpCase{"COS", kNone, F(0.0f), 0, F(1.0f)},
        OpCase{"TAN", kNone, F(0.0f), 0, F(0.0f)}, OpCase{"ASIN", kNone, F(1.0f), 0, F(std::asin(1.0f))},
        OpCase{"ACOS", kNone, F(1.0f), 0, F(0.0f)},
        OpCase{"ATAN", kNone, F(1.0f), 0, F(std::atan2(1.0f, 1.0f))}, OpCase{"NOP", kInt, 5, 0, 5},
        OpCase{"RANDOM", kInt, 7, 7, 7} /* op0 >= op1: unchanged */,
        OpCase{"ADD", 4, 5, 1, 5} /* a type no group has: nothing */, OpCase{"ADD", 15, 5, 1, 5}));

// ---- operand modes ----

TEST_F(ScriptFixture, OperandModesNameRegistersFrameSlotsAndMemory) {
  // Each of these cells holds a name that the Ind operands below resolve a second time; its value
  // decides whether a register, a frame slot or memory is meant.
  Set32(300, 7);
  Set32(304, 5);    // names register r5
  Set32(308, -4);   // names frame slot -4
  Set32(312, 320);  // names memory 320
  ScriptWriter w;
  w.Op("MOVE", kInt, {Reg(5), Imm(11)})
      .Op("MOVE", kInt, {Dir(-4), Dir(300)})        // frame slot <- memory
      .Op("ADD", kInt, {Ind(304), Imm(1)})          // r5 += 1 through memory 304
      .Op("ADD", kInt, {Ind(308), Imm(2)})          // frame slot -4 += 2
      .Op("MOVE", kInt, {Ind(312), Reg(5)})         // memory 320 <- r5
      .Op("MOVE", kInt, {Dir(324), FrameAddr(-4)})  // absolute offset of frame slot -4
      .Op("MOVE", kInt, {Dir(328), FrameAddr(96)})  // a plain number
      .Op("MOVE", kInt, {FrameAddr(-4), Imm(99)})   // read-only: nothing changes
      .Op("MOVE", kInt, {Dir(332), Dir(-4)})
      .Op("MOVE", kInt, {Mode(0, 12345), Imm(77)})  // no mode: memory offset 0
      .Op("MOVE", kInt, {Mode(9, 0), Imm(78)})
      .Op("RETURN", kInt, {Reg(5)});
  // r5 is set to 11 and raised once through cell 304, giving 12. The frame of 8 bytes makes room
  // for slot -4, which receives 7 from memory 300 and then 2 more, the 9 read back at 332.
  EXPECT_EQ(RunCode(w, 8, 0), 12);
  EXPECT_EQ(Get32(320), 12);
  EXPECT_EQ(Get32(324), engine_->MemorySize() - 4);  // the frame base was the top of memory
  EXPECT_EQ(Get32(328), 96);
  EXPECT_EQ(Get32(332), 9);
  // Both unknown modes write to offset 0, so the later 78 replaces 77.
  EXPECT_EQ(Get32(0), 78);
}

// One subtraction checks both registers: r3 must be 0x1122337F and r4 0x11227FFF. A write that was
// too wide or too narrow in either would change the difference.
TEST_F(ScriptFixture, ByteAndShortAccessTouchOnlyTheirWidth) {
  ScriptWriter w;
  w.Op("MOVE", kInt, {Reg(3), Imm(static_cast<std::int32_t>(0x11223344))})
      .Op("MOVE", kByte, {Reg(3), Imm(0x7F)})
      .Op("MOVE", kInt, {Reg(4), Imm(static_cast<std::int32_t>(0x11223344))})
      .Op("MOVE", kShort, {Reg(4), Imm(0x7FFF)})
      .Op("SUB", kInt, {Reg(3), Reg(4)})
      .Op("RETURN", kInt, {Reg(3)});
  EXPECT_EQ(RunCode(w), 0x1122337F - 0x11227FFF);
}

TEST_F(ScriptFixture, StringElementNamesOneCharacterOrOffsetZero) {
  const std::int32_t s = strings_->Make(u"abc");
  // The string index sits in the upper 16 bits and the character position in the lower 16.
  Set32(400, (s << 16) | 1);  // "b"
  Set32(404, (s << 16) | 3);  // index == length
  Set32(408, 1);              // string index 0
  Set32(412, (1999 << 16));   // a free slot
  // Cleared because the three names that match no character all fall back to offset 0, where their
  // writes add up: the move stores 1 and the two additions make it 3.
  Set32(0, 0);
  ScriptWriter w;
  w.Op("MOVE", kShort, {Elem(400), Imm('B')})
      .Op("MOVE", kShort, {Elem(404), Imm(1)})
      .Op("ADD", kShort, {Elem(408), Imm(1)})
      .Op("ADD", kShort, {Elem(412), Imm(1)})
      .Op("MOVE", kShort, {Reg(1), Elem(400)})
      .Op("RETURN", kInt, {Reg(1)});
  EXPECT_EQ(RunCode(w), 'B');
  EXPECT_EQ(strings_->Text(s), u"aBc");
  EXPECT_EQ(Get32(0), 3);
}

// ---- the decode area ----

TEST_F(ScriptFixture, UntypedImmediateKeepsTheLastValueOfItsPlace) {
  // An instruction with one immediate takes 7 bytes, and a jump counts from its own end. The kept
  // 7 therefore skips exactly the first RETURN and lands on the one giving 42; the written 5000
  // would have left the code.
  ScriptWriter v;
  v.Op("NOP", kInt, {Imm(7)})          // operand place 0 now holds 7
      .Op("JUMP", kNone, {Imm(5000)})  // type 0 loads nothing: jumps by 7
      .Op("RETURN", kInt, {Imm(-1)})
      .Op("RETURN", kInt, {Imm(42)});
  EXPECT_EQ(RunCode(v), 42);
  ScriptWriter u;
  u.Op("NOP", kInt, {Imm(5000)})
      .Op("JUMP", kInt, {Imm(7)})  // type 2 loads its own offset
      .Op("RETURN", kInt, {Imm(-1)})
      .Op("RETURN", kInt, {Imm(43)});
  EXPECT_EQ(RunCode(u), 43);
}

TEST_F(ScriptFixture, ShortImmediateReplacesOnlyTheLowHalf) {
  ScriptWriter w;
  w.Op("NOP", kInt, {Imm(0x12345678)})
      .Op("NOP", kShort, {Imm(0x7777)})
      .Op("RETURN", kNone, {Imm(0)});  // type 0 keeps the place: 0x12347777
  EXPECT_EQ(RunCode(w), 0x12347777);
  // r3 has to stay 0 through both unknown types, or the final sum would exceed 1. Had OR loaded
  // its own 0, r4 would be 0 as well.
  ScriptWriter v;
  v.Op("NOP", kInt, {Imm(0), Imm(0x5555)})
      .Op("ADD", 4, {Reg(3), Imm(1)})  // a type no group has: keeps 0x5555, does nothing
      .Op("MOVE", 6, {Reg(3), Imm(1)})
      .Op("OR", kNone, {Reg(4), Imm(0)})  // untyped, the kept 0x5555: r4 = 1
      .Op("ADD", kInt, {Reg(4), Reg(3)})
      .Op("RETURN", kInt, {Reg(4)});
  EXPECT_EQ(RunCode(v), 1);
}

// ---- jumps and the end of the code ----

TEST_F(ScriptFixture, JumpsCountFromTheirOwnStart) {
  // The conditional jumps test register 0 and take only a target, so each is preceded by a move
  // into Reg(0). r1 runs from 3 to 0, then the second jump steps over RETURN -1. Offsets are
  // relative to the end of the jump, which is why 0 simply goes on.
  ScriptWriter w;
  w.Op("MOVE", kInt, {Reg(1), Imm(3)})
      .Label("top")
      .Op("JUMP", kInt, {Imm(0)})  // offset 0: the next instruction
      .Op("DEC", kInt, {Reg(1)})
      .Op("MOVE", kInt, {Reg(0), Reg(1)})
      .Op("JUMP_IF_NOT_ZERO", kInt, {To("top")})
      .Op("MOVE", kInt, {Reg(0), Imm(0)})
      .Op("JUMP_IF_ZERO", kInt, {To("end")})
      .Op("RETURN", kInt, {Imm(-1)})
      .Label("end")
      .Op("RETURN", kInt, {Imm(10)});
  EXPECT_EQ(RunCode(w), 10);
  EXPECT_EQ(engine_->Faults(), 0);
}

TEST_F(ScriptFixture, LeavingTheCodeEndsTheRunWithZero) {
  // Three ways out: running off the end, jumping beyond it and jumping before the start. None
  // returns a leftover value, such as the 5 in r1.
  ScriptWriter past;
  past.Op("MOVE", kInt, {Reg(1), Imm(5)});
  EXPECT_EQ(RunCode(past), 0);
  ScriptWriter out;
  out.Op("JUMP", kInt, {Imm(1000)}).Op("RETURN", kInt, {Imm(5)});
  EXPECT_EQ(RunCode(out), 0);
  ScriptWriter back;
  back.Op("JUMP", kInt, {Imm(-100)});
  EXPECT_EQ(RunCode(back), 0);
}

TEST_F(ScriptFixture, AJumpOntoItselfStopsAtTheStepLimit) {
  // The jump is 7 bytes long, so -7 from its end leads back to its first byte. The limit is
  // lowered from the fixture's million, and reaching it counts as one fault with result 0.
  engine_->SetStepLimit(1000);
  ScriptWriter w;
  w.Op("JUMP", kInt, {Imm(-7)});
  EXPECT_EQ(RunCode(w), 0);
  EXPECT_EQ(engine_->Faults(), 1);
}

// ---- random ----

TEST_F(ScriptFixture, RandomDrawsTheFixedSequence) {
  // op0 holds the lower bound and receives the result, op1 is the upper bound, and both are
  // included. With 0 to 32767 the raw draw comes through unchanged. The draws follow one sequence,
  // so another RANDOM placed earlier would shift the expected values.
  ScriptWriter w;
  w.Op("MOVE", kInt, {Dir(100), Imm(0)})
      .Op("RANDOM", kInt, {Dir(100), Imm(32767)})
      .Op("MOVE", kInt, {Dir(104), Imm(0)})
      .Op("RANDOM", kInt, {Dir(104), Imm(32767)})
      .Op("MOVE", kInt, {Dir(108), Imm(kMin)})
      .Op("RANDOM", kInt, {Dir(108), Imm(kMax)})  // the whole int range: no division by zero
      .Op("MOVE", kInt, {Dir(112), Imm(10)})
      .Op("RANDOM", kInt, {Dir(112), Imm(12)});
  RunCode(w);
  EXPECT_EQ(Get32(100), 41);
  EXPECT_EQ(Get32(104), 18467);
  // The range from kMin to kMax has 2^32 values, a count that wraps to 0 in 32 bits; the draw has
  // to be added to kMin without dividing by it.
  EXPECT_EQ(Get32(108), kMin + 6334);  // the third draw
  EXPECT_GE(Get32(112), 10);
  EXPECT_LE(Get32(112), 12);
}

}  // namespace
}  // namespace scripttest
