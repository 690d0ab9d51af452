/*
 * Builds a compiled program in memory from registration tables and assembles code to run against
 * it. The EngineProgram constructor writes ids, type records and command chains through one
 * ProgramWriter and keeps maps from names to the numbers it gave out. Script looks those numbers
 * up while it appends code words, and notes which source offset each piece of code came from.
 * These marks move along when a script is nested, appended or added as a procedure, and the line
 * tables are made from them at the end.
 */
#include "testkit/engine_program.h"

#include <stdexcept>

namespace testkit {

// The tables are walked once for each kind of row. Chains come last because Type, which resolves
// the class names of overloads, reads types_, and that map is filled by the pass over the types.
EngineProgram::EngineProgram(std::span<const RegGroup> groups,
                             const std::map<std::string, std::string>& parents,
                             const std::map<std::string, std::vector<std::vector<std::string>>>& overloads,
                             const std::map<std::string, std::string>& id_texts) {
  std::vector<std::string> ids;
  for (const RegGroup& g : groups)
    for (const RegRow& r : g.rows)
      if (r.kind == RegKind::kNameId) {
        // The group name is part of the key, so the same id key in two groups stays two entries.
        const std::string key = std::string(g.name) + ": " + (r.name ? r.name : "");
        const auto text = id_texts.find(key);
        ids.push_back(text != id_texts.end() ? text->second : key);
      }
  writer_.AddEngineIds(ids);
  // Ids count down in the row order used for the texts above: the first id row gets -237, the
  // second -238. Both loops must visit the rows alike, or an id would go with another row's text.
  std::int16_t next_id = -237;
  for (const RegGroup& g : groups)
    for (const RegRow& r : g.rows)
      if (r.kind == RegKind::kNameId)
        engine_ids_[std::string(g.name) + ": " + (r.name ? r.name : "")] = next_id--;

  // the types first: overloads name them. A type's record lists its
  // ancestors, so each record's size follows from its depth, and the numbers
  // of all records are known before any is written: a parent may come after
  // its child in the tables.
  std::vector<std::string> type_rows;
  for (const RegGroup& g : groups)
    for (const RegRow& r : g.rows)
      if (r.kind == RegKind::kType) type_rows.emplace_back(r.name ? r.name : "");
  std::map<std::string, std::int16_t> first_number;
  // Counts the steps from a class up to one that has no parent entry: 0 for a root, 2 for a
  // grandchild. The limit of 64 turns a loop in the map into an exception, and the ancestor walk
  // further down relies on that to end.
  const auto depth_of = [&](const std::string& name) {
    int depth = 0;
    for (auto p = parents.find(name); p != parents.end(); p = parents.find(p->second)) {
      if (++depth > 64) throw std::invalid_argument("the parents of " + name + " form a loop");
    }
    return depth;
  };
  {
    std::int32_t words = std::int32_t(writer_.TypeTable().size() / 2);
    for (const std::string& name : type_rows) {
      // A class's number is the negated word position of its record. If the table holds W words, a
      // root class gets -W and takes 5 words, so a child of depth 1 after it gets -(W + 5) and
      // takes 6. A repeated name keeps its first number, but its record still takes up space.
      if (!first_number.count(name)) first_number[name] = std::int16_t(-words);
      words += 4 + depth_of(name) + 1;
    }
  }
  for (const std::string& name : type_rows) {
    std::vector<std::int16_t> ancestors;
    for (auto p = parents.find(name); p != parents.end(); p = parents.find(p->second)) {
      auto n = first_number.find(p->second);
      if (n == first_number.end()) throw std::invalid_argument("no class " + p->second + " in the tables");
      // Inserting at the front turns the upward walk around, so the root comes first: a class
      // under B, itself under A, gets the list A, B.
      ancestors.insert(ancestors.begin(), n->second);
    }
    const std::int16_t number = writer_.AddTypeWithAncestors(writer_.AddName(name), ancestors);
    if (!types_.count(name)) types_[name] = number;
  }
  bool first_chain = true;
  for (const RegGroup& g : groups) {
    for (const RegRow& r : g.rows) {
      if (r.kind != RegKind::kNative && r.kind != RegKind::kReserved) continue;
      const std::string name = r.name ? r.name : "";
      // Each slot of a row gets a chain of its own, so a row with three slots takes three chains
      // in a row, all with the same overloads.
      for (int k = 0; k < r.slots; ++k) {
        std::vector<std::vector<std::int16_t>> chain;
        if (r.kind == RegKind::kNative) {
          if (auto o = overloads.find(name); o != overloads.end()) {
            for (const auto& classes : o->second) {
              std::vector<std::int16_t> numbers;
              for (const std::string& c : classes) numbers.push_back(c.empty() ? 0 : Type(c));
              chain.push_back(numbers);
            }
          }
        }
        // Reserved rows, natives without an entry in the overloads and natives with an empty list
        // all end up here with one overload that takes no parameters.
        if (chain.empty()) chain.push_back({});
        if (first_chain) {
          // the conversion chain starts at the first chain: it needs two
          // parameters (target, source)
          if (chain.front().size() < 2) chain = {{0, 0}};
          // The position is read before the chain is added, so it is the word at which this chain
          // starts. When the first overload is too short, the replacement drops the whole list
          // given for that native.
          writer_.SetFirstConversion(std::int32_t(writer_.CommandWords()));
          first_chain = false;
        }
        const std::uint32_t index = writer_.AddNativeChain(chain);
        // Only slot 0 of the first native row with this name is recorded; later slots and rows
        // have chains but cannot be reached through Command.
        if (r.kind == RegKind::kNative && k == 0 && !commands_.count(name))
          commands_[name] = std::uint16_t(index);
      }
    }
  }
}

std::uint16_t EngineProgram::Command(const std::string& native) const {
  auto c = commands_.find(native);
  if (c == commands_.end()) throw std::invalid_argument("no native " + native + " in the tables");
  return c->second;
}

std::int16_t EngineProgram::Type(const std::string& class_name) const {
  auto t = types_.find(class_name);
  if (t == types_.end()) throw std::invalid_argument("no class " + class_name + " in the tables");
  return t->second;
}

// Repeated calls with one text give the same id, as names_ remembers what was handed out here.
// Type names written by the constructor are not entered in names_.
std::int16_t EngineProgram::Name(const std::string& text) {
  auto n = names_.find(text);
  if (n != names_.end()) return n->second;
  const std::int16_t id = writer_.AddName(text);
  names_[text] = id;
  return id;
}

std::int16_t EngineProgram::EngineId(const std::string& group, const std::string& key) const {
  auto i = engine_ids_.find(group + ": " + key);
  if (i == engine_ids_.end()) throw std::invalid_argument("no id " + key);
  return i->second;
}

std::uint16_t EngineProgram::AddProcedure(const std::vector<std::string>& classes,
                                          const std::vector<std::string>& names, const std::string& body,
                                          bool function) {
  // a body at offset 0 would read as a native (flags 0): the first one
  // starts at 8
  if (writer_.main_code.empty()) writer_.main_code.assign(8, '\0');
  while (writer_.main_code.size() % 8 != 0) writer_.main_code.push_back('\0');
  // Taken after the padding, so it is the true start of the body. A first body of 10 bytes lies at
  // 8 to 18, and the next one starts at 24.
  const auto offset = std::uint32_t(writer_.main_code.size());
  writer_.main_code += body;
  std::vector<std::int16_t> types, ids;
  for (const std::string& c : classes) types.push_back(c.empty() ? 0 : Type(c));
  for (const std::string& n : names) ids.push_back(Name(n));
  return std::uint16_t(writer_.AddProcedure(types, ids, offset, function));
}

Script& Script::Cmd(const std::string& native) { return Word(program_->Command(native)); }

Script& Script::Name(const std::string& text) { return Word(std::uint16_t(program_->Name(text))); }

Script& Script::Word(std::uint16_t w) {
  code_.Word(w);
  return *this;
}

Script& Script::Int32(std::int32_t v) {
  code_.Int32(v);
  return *this;
}

Script& Script::Str(const std::string& text) {
  code_.String(text);
  return *this;
}

Script& Script::Block(const Script& inner) {
  CodeAssembler a;
  a.Raw(inner.Bytes());
  code_.Block(a);
  // The length goes in front of the inner bytes, so whatever the code grew by beyond them is the
  // distance the inner marks must move. With 6 bytes before, a 2-byte length and 10 inner bytes,
  // the size is 18 and the shift 8.
  const auto shift = std::uint32_t(code_.size() - inner.size());
  for (const auto& [at, source] : inner.marks_) marks_.emplace_back(at + shift, source);
  return *this;
}

Script& Script::Append(const Script& other) {
  const auto shift = std::uint32_t(code_.size());
  code_.Raw(other.Bytes());
  for (const auto& [at, source] : other.marks_) marks_.emplace_back(at + shift, source);
  return *this;
}

// Call this before the words of the statement, because the mark takes the present end of the code.
// For a line that starts at source offset 20 with two leading blanks, the default column gives 22;
// a line of blanks only gives column 0.
Script& Script::Src(const std::string& line, int column) {
  line_start_ = program_->AddSourceLine(line);
  const std::size_t first = line.find_first_not_of(" \t");
  if (column < 0) column = int(first == std::string::npos ? 0 : first);
  marks_.emplace_back(std::uint32_t(code_.size()), line_start_ + column);
  return *this;
}

// Needs an earlier Src on this same script, which sets line_start_. Block and Append bring in
// marks but leave line_start_ alone, so the column still counts from this script's own last line.
Script& Script::At(int column) {
  marks_.emplace_back(std::uint32_t(code_.size()), line_start_ + column);
  return *this;
}

Script& Script::Dbl(double v) {
  code_.Dbl(v);
  return *this;
}

std::uint16_t EngineProgram::AddProcedure(const std::vector<std::string>& classes,
                                          const std::vector<std::string>& names, const Script& body,
                                          bool function) {
  const std::uint16_t index = AddProcedure(classes, names, body.Bytes(), function);
  // The body was appended last, so its start is the stream's size less its own size, whatever
  // padding went in before it.
  const auto offset = std::uint32_t(writer_.main_code.size() - body.size());
  for (const auto& [at, source] : body.Marks()) main_marks_.emplace_back(at + offset, source);
  return index;
}

std::int32_t EngineProgram::AddSourceLine(const std::string& line) {
  const auto start = std::int32_t(source_.size());
  source_ += line;
  source_ += "\n";
  return start;
}

namespace {

// Only the code offsets move by file_start: a mark at code offset 6 in a file whose code starts at
// 4 becomes 10, while its source offset stays as it is.
std::string OneRecord(const std::string& source_name,
                      const std::vector<std::pair<std::uint32_t, std::int32_t>>& marks,
                      std::int64_t file_start) {
  LineRecord r{source_name, {}};
  for (const auto& [at, source] : marks) r.pairs.emplace_back(std::int32_t(at + file_start), source);
  return LineTableBytes({r});
}

}  // namespace

std::string EngineProgram::LineTable(const std::string& source_name, const Script& code,
                                     std::int64_t file_start) const {
  return OneRecord(source_name, code.Marks(), file_start);
}

std::string EngineProgram::MainLineTable(const std::string& source_name, std::int64_t file_start) const {
  return OneRecord(source_name, main_marks_, file_start);
}

}  // namespace testkit
