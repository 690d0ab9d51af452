// Writes compiled script programs for the engine's tests, fuzz seeds and
// demo data: the startup file (version, stamp, type table, main code,
// command table), the name file, code files with their stamp and line
// tables; and a small assembler of code words.
//
// A writer made from registration tables gets exactly the type records and
// unbound command chains that those tables bind, and a name file holding the
// engine's fixed ids and the ids the tables take.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/runtime/registration.h"

namespace testkit {

// Code words, little-endian, with the operand forms of the code stream.
class CodeAssembler {
 public:
  CodeAssembler& Word(std::uint16_t w);
  CodeAssembler& Name(std::int16_t id) { return Word(std::uint16_t(id)); }
  CodeAssembler& Command(std::uint16_t index) { return Word(index); }
  CodeAssembler& Int32(std::int32_t v);
  CodeAssembler& Dbl(double v);
  CodeAssembler& Type(std::int16_t type_number) { return Word(std::uint16_t(type_number)); }
  // The text, its NUL and a pad byte when those are of odd length.
  CodeAssembler& String(const std::string& text);
  // A length word (two words from 0x8000 bytes on) and the block's bytes.
  CodeAssembler& Block(const CodeAssembler& inner);
  CodeAssembler& Raw(const std::string& bytes);
  const std::string& Bytes() const { return bytes_; }
  std::size_t size() const { return bytes_.size(); }

 private:
  std::string bytes_;
};

struct LineRecord {
  std::string source_name;
  std::vector<std::pair<std::int32_t, std::int32_t>> pairs;  // code offset in the file, source offset
};

class ProgramWriter {
 public:
  ProgramWriter();

  std::int32_t version = 4;
  std::int32_t stamp = 0x4B465354;
  std::int32_t type_extra = 0;
  std::string main_code;
  std::uint16_t name_check = 0;

  // Names: text k is the name of id -k; entry 0 (id 0) is "".
  std::int16_t AddName(const std::string& text);
  // Fills the fixed ids -1 to -236 with placeholders, then `count` ids from
  // the shared counter with the given texts (or placeholders); sets the
  // name file's check to the counter's value after them.
  void AddEngineIds(const std::vector<std::string>& texts);
  const std::vector<std::string>& Names() const { return names_; }

  // A type record under a class name id; `parent` 0 makes a root. Answers
  // its type number.
  std::int16_t AddType(std::int16_t name_id, std::int16_t parent = 0);
  // A type record whose ancestors (root first, itself left out) are given
  // as numbers, which may be those of records written later.
  std::int16_t AddTypeWithAncestors(std::int16_t name_id, const std::vector<std::int16_t>& ancestors);
  // One unbound native chain: an entry per overload (parameter types each),
  // linked by overload steps; the chain's last entry carries the class
  // number. Chains are linked in the order they are added. Answers the
  // first entry's command index.
  std::uint32_t AddNativeChain(const std::vector<std::vector<std::int16_t>>& overloads,
                               std::uint8_t class_number = 0);
  // A procedure entry whose body starts at `bodyOffset` (a multiple of 8)
  // of the main code.
  std::uint32_t AddProcedure(const std::vector<std::int16_t>& types, const std::vector<std::int16_t>& names,
                             std::uint32_t body_offset, bool function);
  void SetFirstConversion(std::int32_t index) { first_conversion_ = index; }
  std::uint32_t CommandWords() const { return std::uint32_t(commands_.size() / 4); }

  // Exactly the records and chains the tables bind (one entry per chain,
  // without parameters), a name per class and the ids the tables take. The
  // first chain gets two parameters of the no-type record and starts the
  // conversion chain.
  static ProgramWriter ForRegistration(std::span<const RegGroup> groups);

  std::string StartupFile() const;
  std::string NameFile() const;
  // Overrides of the bytes written, for bad files in tests.
  std::string TypeTable() const { return types_; }
  void SetTypeTable(std::string bytes) { types_ = std::move(bytes); }
  std::string CommandTable() const { return commands_; }
  void SetCommandTable(std::string bytes) { commands_ = std::move(bytes); }
  std::uint16_t FirstUnbound() const { return first_unbound_; }
  void SetFirstUnbound(std::uint16_t index) { first_unbound_ = index; }
  // The name file's text of an id (a negative one) replaced, for damaged name files.
  void SetNameText(std::int16_t id, std::string text) {
    names_.at(std::size_t(-std::int32_t(id))) = std::move(text);
  }

 private:
  std::uint32_t AppendEntry(std::int32_t link, const std::vector<std::int16_t>& types, std::uint8_t step,
                            std::uint16_t flags, const std::vector<std::int16_t>* param_names);
  std::string types_;
  std::string commands_;
  std::vector<std::string> names_;
  std::int32_t first_conversion_ = 0;
  std::uint16_t first_unbound_ = 0;
  std::int64_t last_chain_entry_ = -1;  // the entry whose link the next chain fills
};

// A ".PAC" code file: the stamp, then the code.
std::string CodeFileBytes(std::int32_t stamp, const std::string& code);
// A line table: per record its source name on a line, the pair count at
// the next multiple of 4 (zero gap bytes), then the pairs.
std::string LineTableBytes(const std::vector<LineRecord>& records);

// Bytes from a hex fixture: "#" starts a comment to the end of the line,
// blanks separate nothing.
std::string FromHex(const std::string& text);

}  // namespace testkit
