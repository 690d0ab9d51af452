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
#include <utility>
#include <vector>

#include "engine/runtime/registration.h"
#include "testkit/program_writer.h"

namespace testkit {

class Script;

class EngineProgram {
 public:
  // `parents`: class -> parent class (both type rows of the tables);
  // `overloads`: native name -> its overloads, each a list of parameter
  // classes, the top operand first ("" is the no-type record). Natives not
  // named get one overload without parameters.
  // `id_texts`: the name file's text of an engine id ("group: key" -> the
  // words a user reads when it names an error); by default the key itself.
  EngineProgram(std::span<const RegGroup> groups, const std::map<std::string, std::string>& parents = {},
                const std::map<std::string, std::vector<std::vector<std::string>>>& overloads = {},
                const std::map<std::string, std::string>& id_texts = {});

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

  // The same with a body written as a script: its source marks go with it.
  std::uint16_t AddProcedure(const std::vector<std::string>& classes, const std::vector<std::string>& names,
                             const Script& body, bool function = false);

  // The program's source text: the lines the scripts gave with Src, in the
  // order they were given.
  const std::string& SourceText() const { return source_; }
  // Appends a source line (a new line is added); answers its start.
  std::int32_t AddSourceLine(const std::string& line);
  // A line table of one record naming `source_name`: the marks of `code`
  // (code offsets from the code's start) moved by `file_start`, the offset
  // of the code in its file (4 in a ".PAC" file, after its stamp; the
  // startup file's own offset for the main code stream).
  std::string LineTable(const std::string& source_name, const Script& code, std::int64_t file_start) const;
  // The same for the procedure bodies in the main code stream.
  std::string MainLineTable(const std::string& source_name, std::int64_t file_start) const;

  ProgramWriter& Writer() { return writer_; }
  const ProgramWriter& Writer() const { return writer_; }

 private:
  ProgramWriter writer_;
  std::map<std::string, std::uint16_t> commands_;
  std::map<std::string, std::int16_t> types_;
  std::map<std::string, std::int16_t> names_;
  std::map<std::string, std::int16_t> engine_ids_;
  std::string source_;
  std::vector<std::pair<std::uint32_t, std::int32_t>> main_marks_;  // procedure bodies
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
  // Source lines: the next statement maps to a new line of the program's
  // source, at that column (byte) or its first non-blank character; At maps the next statement to
  // a column of the last line given.
  Script& Src(const std::string& line, int column = -1);
  Script& At(int column);
  // The code (and source marks) of another script, in line.
  Script& Append(const Script& other);
  // A double literal.
  Script& Dbl(double v);
  // Code offsets (from this code's start) and the source offsets they map to.
  const std::vector<std::pair<std::uint32_t, std::int32_t>>& Marks() const { return marks_; }

  // A raw command index (for damaged code).
  Script& Index(std::uint16_t index) { return Word(index); }

  const std::string& Bytes() const { return code_.Bytes(); }
  std::size_t size() const { return code_.size(); }
  EngineProgram& Program() const { return *program_; }

 private:
  EngineProgram* program_;
  CodeAssembler code_;
  std::vector<std::pair<std::uint32_t, std::int32_t>> marks_;
  std::int32_t line_start_ = -1;
};

}  // namespace testkit
