// Compiled engine programs for tests, fuzz seeds and benchmarks, written
// from registration tables: every type row becomes a type record (with the
// parent the test names), every native and reserved row its chains, whose
// overloads the test may give by class name; the ids the tables take get
// their texts. The assembler writes code that reads like the script it
// stands for: commands by registration name, name operands by name,
// literals and blocks.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "engine/runtime/registration.h"
#include "testkit/program_writer.h"

namespace testkit {

class EngineProgram {
 public:
  // `parents`: class -> parent class (both type rows of the tables);
  // `overloads`: native name -> its overloads, each a list of parameter
  // classes, the top operand first ("" is the no-type record). Natives not
  // named get one overload without parameters.
  EngineProgram(std::span<const RegGroup> groups, const std::map<std::string, std::string>& parents = {},
                const std::map<std::string, std::vector<std::vector<std::string>>>& overloads = {});

  // The command index of a native's first chain (the first row of that
  // name); throws when the tables have no such native.
  std::uint16_t Command(const std::string& native) const;
  // The type number of a class; throws when there is none.
  std::int16_t Type(const std::string& class_name) const;
  // The id of a name, added to the name file on first use.
  std::int16_t Name(const std::string& text);
  // The id an ID row of a group took, by its key.
  std::int16_t EngineId(const std::string& group, const std::string& key) const;
  // A procedure over code appended to the main code stream (at a multiple of
  // 8); parameters by class (top operand first) and by name. Answers its
  // command index. Must come before the program is written.
  std::uint16_t AddProcedure(const std::vector<std::string>& classes, const std::vector<std::string>& names,
                             const std::string& body, bool function = false);

  ProgramWriter& Writer() { return writer_; }
  const ProgramWriter& Writer() const { return writer_; }

 private:
  ProgramWriter writer_;
  std::map<std::string, std::uint16_t> commands_;
  std::map<std::string, std::int16_t> types_;
  std::map<std::string, std::int16_t> names_;
  std::map<std::string, std::int16_t> engine_ids_;
};

// Code words of one block, written against a program.
class Script {
 public:
  explicit Script(EngineProgram& program) : program_(&program) {}

  // A command by its native's registration name.
  Script& Cmd(const std::string& native);
  // A name operand: the id of the name (bit 15 set).
  Script& Name(const std::string& text);
  Script& Id(std::int16_t id) { return Word(std::uint16_t(id)); }
  Script& Word(std::uint16_t w);
  Script& Int32(std::int32_t v);
  Script& Str(const std::string& text);
  // A nested block: its length word(s) and bytes.
  Script& Block(const Script& inner);
  // A raw command index (for damaged code).
  Script& Index(std::uint16_t index) { return Word(index); }

  const std::string& Bytes() const { return code_.Bytes(); }
  std::size_t size() const { return code_.size(); }
  EngineProgram& Program() const { return *program_; }

 private:
  EngineProgram* program_;
  CodeAssembler code_;
};

}  // namespace testkit
