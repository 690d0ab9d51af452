/*
 * Assembles byte code into one growing string. Op appends instructions at once, and an operand
 * that names a label leaves a placeholder and a fixup behind. Code patches those placeholders in a
 * copy, so jumps may point forward and labels need only exist by then. Build puts the resource
 * header in front of the patched code.
 */
#include "testkit/script_writer.h"

#include <cstring>
#include <stdexcept>
#include <utility>

#include "platform/le_bytes.h"

namespace testkit {

namespace {

struct Name {
  const char* name;
  int op;
};

// The opcode numbers, written out here on their own so that the writer and
// the interpreter do not share one table.
constexpr Name kNames[] = {
    {"NOP", 0},
    {"INC", 1},
    {"DEC", 2},
    {"MOVE", 3},
    {"ADD", 4},
    {"SUB", 5},
    {"MUL", 6},
    {"DIV", 7},
    {"MOD", 8},
    {"ABS", 9},
    {"SIGN", 10},
    {"NEG", 11},
    {"AND", 12},
    {"OR", 13},
    {"XOR", 14},
    {"NOT", 15},
    {"SQRT", 16},
    {"RANDOM", 17},
    {"CALL", 18},
    {"SEND", 19},
    {"GT", 20},
    {"GE", 21},
    {"LT", 22},
    {"LE", 23},
    {"EQ", 24},
    {"NE", 25},
    {"RETURN", 32},
    {"ELEMENT_REF", 33},
    {"BIT_NOT", 34},
    {"BIT_AND", 35},
    {"BIT_OR", 36},
    {"BIT_XOR", 37},
    {"SHL", 38},
    {"SHR", 39},
    {"TO_INT", 48},
    {"TO_FLOAT", 49},
    {"TO_BYTE", 50},
    {"TO_SHORT", 51},
    {"PUSH", 64},
    {"POP", 65},
    {"DROP", 66},
    {"PUSH_ADDRESS", 67},
    {"JUMP", 80},
    {"JUMP_IF_ZERO", 81},
    {"JUMP_IF_NOT_ZERO", 82},
    {"STRING_NEW", 96},
    {"STRING_FREE", 97},
    {"DATA", 98},
    {"STRING_LITERAL", 99},
    {"STRING_LENGTH", 112},
    {"SUBSTRING", 113},
    {"STRING_INSERT", 114},
    {"STRING_DELETE", 115},
    {"STRING_RESIZE", 116},
    {"SIN", 117},
    {"COS", 118},
    {"TAN", 119},
    {"ASIN", 120},
    {"ACOS", 121},
    {"ATAN", 122},
};

void PutI32(std::string& s, std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
}

}  // namespace

// Copies the float's bit pattern, not its numeric value: 1.0f becomes 0x3F800000.
ScriptOperand ImmF(float f) {
  std::int32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return Imm(bits);
}

int ScriptWriter::OpcodeOf(std::string_view name) {
  if (name.substr(0, 3) == "OP_") name.remove_prefix(3);
  for (const auto& n : kNames)
    if (name == n.name) return n.op;
  return -1;
}

ScriptWriter& ScriptWriter::Op(std::string_view name, int type, const std::vector<ScriptOperand>& operands) {
  const int op = OpcodeOf(name);
  if (op < 0) throw std::invalid_argument("unknown opcode " + std::string(name));
  return Op(op, type, operands);
}

ScriptWriter& ScriptWriter::Op(int opcode, int type, const std::vector<ScriptOperand>& operands) {
  // The operand count shares a byte with the type and has only its low four bits.
  if (operands.size() > 15) throw std::invalid_argument("at most 15 operands");
  // The end of this instruction: two leading bytes, then five per operand (the mode and a
  // four-byte value). It is worked out before anything is appended, because Here() moves with each
  // byte.
  const std::int64_t next = Here() + 2 + 5 * static_cast<std::int64_t>(operands.size());
  code_.push_back(static_cast<char>(opcode));
  // Type in the high four bits, count in the low four: kInt with two operands gives 0x22.
  code_.push_back(static_cast<char>(((type & 0x0F) << 4) | static_cast<int>(operands.size())));
  for (const auto& o : operands) {
    code_.push_back(static_cast<char>(o.mode));
    // Taken after the mode byte is pushed, so the position is that of the four value bytes written
    // next.
    if (!o.label.empty()) fixups_.push_back({code_.size(), next, o.label});
    PutI32(code_, o.value);
  }
  return *this;
}

ScriptWriter& ScriptWriter::Label(const std::string& name) {
  labels_.emplace_back(name, Here());
  return *this;
}

ScriptWriter& ScriptWriter::Literal(const ScriptOperand& dst, std::string_view bytes) {
  Op("STRING_LITERAL", kStr, {dst, Imm(static_cast<std::int32_t>(bytes.size()))});
  // One DATA instruction holds at most 15 operands of 4 bytes, hence 60. A 70-byte literal gives
  // one DATA with 15 words and one with 3, the last word padded with two zero bytes; an empty
  // literal gives no DATA at all.
  for (std::size_t at = 0; at < bytes.size(); at += 60) {
    std::vector<ScriptOperand> words;
    for (std::size_t w = at; w < bytes.size() && w < at + 60; w += 4) {
      char four[4] = {0, 0, 0, 0};
      for (std::size_t k = 0; k < 4 && w + k < bytes.size(); ++k) four[k] = bytes[w + k];
      words.push_back(Imm(le::S32(four)));
    }
    Op("DATA", kNone, words);
  }
  return *this;
}

ScriptWriter& ScriptWriter::Raw(std::string_view bytes) {
  code_.append(bytes);
  return *this;
}

std::string ScriptWriter::Code() const {
  std::string out = code_;
  for (const auto& f : fixups_) {
    // The search runs through all labels without stopping, so the last definition of a repeated
    // name wins. Offsets count from the end of the jump: a one-operand jump at 20 ends at 27, so a
    // label at 0 gives -27.
    const std::int64_t* target = nullptr;
    for (const auto& [name, at] : labels_)
      if (name == f.label) target = &at;
    if (!target) throw std::invalid_argument("unknown label " + f.label);
    // A jump adds its offset to its own start, then its length is added.
    const auto offset = static_cast<std::int32_t>(*target - f.next);
    std::string v;
    PutI32(v, offset);
    out.replace(f.at, 4, v);
  }
  return out;
}

std::string ScriptWriter::Wrap(std::string_view code, std::int32_t frame_bytes, std::int32_t arg_bytes) {
  std::string out;
  // The length leaves out its own four bytes but counts the three words after it: 7 bytes of code
  // give 19, in a resource of 23 bytes.
  PutI32(out, static_cast<std::int32_t>(12 + code.size()));
  PutI32(out, 0);
  PutI32(out, frame_bytes);
  PutI32(out, arg_bytes);
  out.append(code);
  return out;
}

std::string ScriptWriter::Build(std::int32_t frame_bytes, std::int32_t arg_bytes) const {
  return Wrap(Code(), frame_bytes, arg_bytes);
}

}  // namespace testkit
