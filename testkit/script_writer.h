// A small assembler of "SCRP" scripts for tests, benchmarks and fuzz seeds:
// opcodes by name, operands by mode, labels for jumps, string literals.
//
//   testkit::ScriptWriter w;
//   w.Op("MOVE", kInt, {Reg(1), Imm(0)}).Label("top")
//    .Op("INC", kInt, {Reg(1)}).Op("LT", kInt, {Reg(0) ...})
//    .Op("JUMP_IF_NOT_ZERO", kInt, {To("top")});
//   bus.AddResource(7, FourCC("SCRP"), w.Build(frameBytes, argBytes));
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace testkit {

// Value types of the type nibble.
enum ScriptType : int { kNone = 0, kByte = 1, kInt = 2, kFloat = 3, kShort = 5, kStr = 8 };

struct ScriptOperand {
  std::uint8_t mode = 0;
  std::int32_t value = 0;
  std::string label;  // when set: an immediate jump offset to this label
};

inline ScriptOperand Mode(std::uint8_t mode, std::int32_t value) { return {mode, value, {}}; }
inline ScriptOperand Imm(std::int32_t v) { return {1, v, {}}; }
ScriptOperand ImmF(float f);
inline ScriptOperand Dir(std::int32_t slot) { return {2, slot, {}}; }  // register, frame slot or memory
inline ScriptOperand Reg(std::int32_t r) { return Dir(r); }
inline ScriptOperand Ind(std::int32_t slot) { return {3, slot, {}}; }
inline ScriptOperand FrameAddr(std::int32_t v) { return {4, v, {}}; }
inline ScriptOperand Elem(std::int32_t slot) { return {5, slot, {}}; }
inline ScriptOperand To(std::string label) { return {1, 0, std::move(label)}; }

class ScriptWriter {
 public:
  // Opcode number of a name ("ADD" or "OP_ADD"), or -1.
  static int OpcodeOf(std::string_view name);

  // One instruction; an unknown name is a test error (throws).
  ScriptWriter& Op(std::string_view name, int type, const std::vector<ScriptOperand>& operands = {});
  ScriptWriter& Op(int opcode, int type, const std::vector<ScriptOperand>& operands = {});
  ScriptWriter& Label(const std::string& name);
  // OP_STRING_LITERAL dst, L and the OP_DATA instructions carrying the bytes.
  ScriptWriter& Literal(const ScriptOperand& dst, std::string_view bytes);
  // Bytes as they are (for malformed code).
  ScriptWriter& Raw(std::string_view bytes);

  // Offset of the next instruction.
  std::int64_t Here() const { return static_cast<std::int64_t>(code_.size()); }
  // The byte code, labels resolved (an unknown label throws).
  std::string Code() const;
  // The "SCRP" resource: length, an unused word, frame bytes, argument bytes, code.
  std::string Build(std::int32_t frame_bytes = 0, std::int32_t arg_bytes = 0) const;
  static std::string Wrap(std::string_view code, std::int32_t frame_bytes = 0, std::int32_t arg_bytes = 0);

 private:
  struct Fixup {
    std::size_t at;     // where the operand's value goes
    std::int64_t next;  // offset after the instruction
    std::string label;
  };
  std::string code_;
  std::vector<std::pair<std::string, std::int64_t>> labels_;
  std::vector<Fixup> fixups_;
};

}  // namespace testkit
