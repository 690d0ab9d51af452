// The byte code of compiled scripts: opcodes, value types, operand modes, and
// the entry points of the interpreter that runs one script on the engine's
// memory and stack (script_machine.h and the files it names).
//
// An instruction is an opcode byte, a byte with the value type in its high
// nibble and the operand count n in its low nibble, then n operands of one
// mode byte and a little-endian int32 value each (2 + 5 n bytes).
#pragma once

#include <cstdint>
#include <memory>

class CScriptEngine;

namespace script {

enum Opcode : std::uint8_t {
  OP_NOP = 0,
  OP_INC = 1,
  OP_DEC = 2,
  OP_MOVE = 3,
  OP_ADD = 4,
  OP_SUB = 5,
  OP_MUL = 6,
  OP_DIV = 7,
  OP_MOD = 8,
  OP_ABS = 9,
  OP_SIGN = 10,
  OP_NEG = 11,
  OP_AND = 12,
  OP_OR = 13,
  OP_XOR = 14,
  OP_NOT = 15,
  OP_SQRT = 16,
  OP_RANDOM = 17,
  OP_CALL = 18,
  OP_SEND = 19,
  OP_GT = 20,
  OP_GE = 21,
  OP_LT = 22,
  OP_LE = 23,
  OP_EQ = 24,
  OP_NE = 25,
  OP_RETURN = 32,
  OP_ELEMENT_REF = 33,
  OP_BIT_NOT = 34,
  OP_BIT_AND = 35,
  OP_BIT_OR = 36,
  OP_BIT_XOR = 37,
  OP_SHL = 38,
  OP_SHR = 39,
  OP_TO_INT = 48,
  OP_TO_FLOAT = 49,
  OP_TO_BYTE = 50,
  OP_TO_SHORT = 51,
  OP_PUSH = 64,
  OP_POP = 65,
  OP_DROP = 66,
  OP_PUSH_ADDRESS = 67,
  OP_JUMP = 80,
  OP_JUMP_IF_ZERO = 81,
  OP_JUMP_IF_NOT_ZERO = 82,
  OP_STRING_NEW = 96,
  OP_STRING_FREE = 97,
  OP_DATA = 98,
  OP_STRING_LITERAL = 99,
  OP_STRING_LENGTH = 112,
  OP_SUBSTRING = 113,
  OP_STRING_INSERT = 114,
  OP_STRING_DELETE = 115,
  OP_STRING_RESIZE = 116,
  OP_SIN = 117,
  OP_COS = 118,
  OP_TAN = 119,
  OP_ASIN = 120,
  OP_ACOS = 121,
  OP_ATAN = 122,
};

// Value types (the high nibble of the second byte).
enum ValueType : std::uint8_t {
  TYPE_NONE = 0,
  TYPE_BYTE = 1,
  TYPE_INT = 2,
  TYPE_FLOAT = 3,
  TYPE_SHORT = 5,
  TYPE_STRING = 8,
};

enum OperandMode : std::uint8_t {
  OPERAND_IMMEDIATE = 1,
  OPERAND_DIRECT = 2,
  OPERAND_INDIRECT = 3,
  OPERAND_FRAME_ADDRESS = 4,
  OPERAND_STRING_ELEMENT = 5,
};

constexpr int kRegisterCount = 97;   // r0 .. r96; r0 is the condition register
constexpr int kDecodedOperands = 5;  // operand places of the decode area
constexpr int kMaxOperands = 15;

// One run of one script: its code, its registers and the decode area, whose
// operand places keep their mode and value from one instruction to the next.
struct ScriptContext {
  const std::uint8_t* code = nullptr;
  std::int64_t code_size = 0;
  std::int32_t frame_bytes = 0;
  std::int32_t arg_bytes = 0;
  std::int32_t regs[kRegisterCount] = {};
  std::uint8_t mode[kDecodedOperands] = {};
  std::int32_t value[kDecodedOperands] = {};
  std::int32_t frame_addr[kDecodedOperands] = {};  // read-only copies for mode 4
  std::int64_t pc = 0;
  std::int32_t result = 0;
  bool fault = false;  // the run stopped on bad byte code or a bad access
};

// A script's byte code decoded once into instruction records: operands
// split out, successors and constant jump targets linked, and a handler
// chosen for the common forms. It keeps a copy of the bytes it was made from
// and runs an instruction only while the live bytes still equal the ones the
// instruction was decoded from.
struct Program;

std::shared_ptr<Program> DecodeProgram(const std::uint8_t* code, std::int64_t size);
// Whether `program` may serve code of `size` bytes: it has not been found
// changed, and its instructions are checked as they run.
bool ProgramUsable(const Program& program, std::int64_t size);

// Runs the script from pc 0 until OP_RETURN or until pc leaves the code;
// answers its result. Bad byte code (operands past the end, an access outside
// script memory and the arena, a stack overflow) stops the run with 0 and
// sets ctx.fault. With a program decoded from ctx.code the run takes its
// records; without one every instruction is decoded as it runs.
std::int32_t InterpretScript(CScriptEngine& engine, ScriptContext& ctx, Program* program = nullptr);

}  // namespace script
