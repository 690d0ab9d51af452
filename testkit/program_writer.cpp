/*
 * Builds the binary files of a script program as byte strings. CodeAssembler makes code bytes;
 * ProgramWriter gathers types, commands and names, and its Add methods answer the numbers that
 * later records refer to. Types are numbered by negative 2-byte word offset, commands by 4-byte
 * word index and names by negative position, so the order of the calls fixes every number.
 * StartupFile and NameFile then lay the gathered tables out without changing them.
 */
#include "testkit/program_writer.h"

#include <cctype>
#include <cstring>
#include <stdexcept>

#include "platform/le_bytes.h"

namespace testkit {

namespace {

// Zero bytes up to the next multiple of 4, then the value.
void PutAligned(std::string& out, std::int32_t v) {
  while (out.size() % 4 != 0) out.push_back('\0');
  // Alignment counts from the start of `out`, so `out` must hold the file from its first byte. At
  // size 6, two zeros go in and the value lands at 8.
  le::Append32(out, v);
}

constexpr int kFixedIds = 236;

}  // namespace

// ---- code -----------------------------------------------------------------------

CodeAssembler& CodeAssembler::Word(std::uint16_t w) {
  le::Append16(bytes_, w);
  return *this;
}

CodeAssembler& CodeAssembler::Int32(std::int32_t v) {
  le::Append32(bytes_, v);
  return *this;
}

CodeAssembler& CodeAssembler::Dbl(double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  // Shifting the bits out gives the low byte first on any host.
  for (int i = 0; i < 8; ++i) bytes_.push_back(char((bits >> (8 * i)) & 0xFF));
  return *this;
}

CodeAssembler& CodeAssembler::String(const std::string& text) {
  bytes_ += text;
  bytes_.push_back('\0');
  // "ab" and its NUL make 3 bytes and get a pad; "abc" makes 4 and gets none. Code thus stays in
  // whole 2-byte words.
  if ((text.size() + 1) % 2 != 0) bytes_.push_back('\0');
  return *this;
}

CodeAssembler& CodeAssembler::Block(const CodeAssembler& inner) {
  const std::size_t n = inner.size();
  // The top bit marks the two-word form, with the high 15 bits of the length first: 0x12345 bytes
  // are written as 0x8001, 0x2345. The length leaves out the length words themselves.
  if (n < 0x8000) {
    Word(std::uint16_t(n));
  } else {
    Word(std::uint16_t(0x8000 | ((n >> 16) & 0x7FFF)));
    Word(std::uint16_t(n & 0xFFFF));
  }
  bytes_ += inner.Bytes();
  return *this;
}

CodeAssembler& CodeAssembler::Raw(const std::string& bytes) {
  bytes_ += bytes;
  return *this;
}

// ---- program ----------------------------------------------------------------------

ProgramWriter::ProgramWriter() {
  // Takes position 0, so the first AddName answers -1.
  names_.push_back("");
  // record 0: no type
  le::Append16(types_, 0);
  // Record 0 fills 10 bytes, or 5 words, which makes -5 the number of the first real type.
  le::Append16(types_, 0);
  le::Append32(types_, 0);
  le::Append16(types_, 0);
  // word 0 of the command table holds no entry
  le::Append32(commands_, 0);
}

std::int16_t ProgramWriter::AddName(const std::string& text) {
  names_.push_back(text);
  return std::int16_t(-std::int32_t(names_.size() - 1));
}

void ProgramWriter::AddEngineIds(const std::vector<std::string>& texts) {
  while (names_.size() <= kFixedIds) names_.push_back("fixed" + std::to_string(names_.size()));
  // Names already added keep their ids and the fill above only tops up to 236, so with no more
  // than those the first text gets id 237.
  for (const std::string& t : texts) names_.push_back(t.empty() ? "id" + std::to_string(names_.size()) : t);
  // Computed from the fixed count, not from names_.size(): three texts give 240. Call this before
  // names go past the fixed range; names added afterwards do not raise the check.
  name_check = std::uint16_t(kFixedIds + 1 + texts.size());
}

std::int16_t ProgramWriter::AddType(std::int16_t name_id, std::int16_t parent) {
  std::vector<std::int16_t> ancestors;
  if (parent != 0) {
    // Turns a type number back into its byte offset: parent -5 is at byte 10. The parent's record
    // must already be in the table, since its ancestor list is read from there.
    const std::size_t at = std::size_t(-2 * std::int32_t(parent));
    // The stored count leaves out the type itself, but the list ends with it, hence the d + 1
    // reads. A child of root -5 gets the list -5, self and the count 1.
    const std::uint16_t d = le::U16At(types_, at + 2);
    for (std::size_t k = 0; k <= d; ++k) ancestors.push_back(std::int16_t(le::U16At(types_, at + 8 + 2 * k)));
  }
  const std::int16_t self = std::int16_t(-std::int32_t(types_.size() / 2));
  ancestors.push_back(self);
  le::Append16(types_, std::uint16_t(name_id));
  le::Append16(types_, std::uint16_t(ancestors.size() - 1));
  le::Append32(types_, 0);
  for (std::int16_t a : ancestors) le::Append16(types_, std::uint16_t(a));
  return self;
}

std::int16_t ProgramWriter::AddTypeWithAncestors(std::int16_t name_id,
                                                 const std::vector<std::int16_t>& ancestors) {
  const std::int16_t self = std::int16_t(-std::int32_t(types_.size() / 2));
  le::Append16(types_, std::uint16_t(name_id));
  // No minus one here, because the given list does not include the type itself. Nothing is looked
  // up in the table, which is what allows forward references.
  le::Append16(types_, std::uint16_t(ancestors.size()));
  le::Append32(types_, 0);
  for (std::int16_t a : ancestors) le::Append16(types_, std::uint16_t(a));
  le::Append16(types_, std::uint16_t(self));
  return self;
}

std::uint32_t ProgramWriter::AppendEntry(std::int32_t link, const std::vector<std::int16_t>& types,
                                         std::uint8_t step, std::uint16_t flags,
                                         const std::vector<std::int16_t>* param_names) {
  // Taken before anything is appended. It is exact because each entry is zero-padded to a multiple
  // of 4 at its end.
  const std::uint32_t index = CommandWords();
  le::Append32(commands_, link);
  commands_.push_back(char(types.size()));
  commands_.push_back(char(step));
  le::Append16(commands_, flags);
  for (std::int16_t t : types) le::Append16(commands_, std::uint16_t(t));
  if (param_names)
    for (std::int16_t n : *param_names) le::Append16(commands_, std::uint16_t(n));
  while (commands_.size() % 4 != 0) commands_.push_back('\0');
  return index;
}

std::uint32_t ProgramWriter::AddNativeChain(const std::vector<std::vector<std::int16_t>>& overloads,
                                            std::uint8_t class_number) {
  std::uint32_t first = 0;
  for (std::size_t i = 0; i < overloads.size(); ++i) {
    const bool last = i + 1 == overloads.size();
    // The entry's size in 4-byte words, rounded up: three parameters take 8 + 6 bytes, so 4 words.
    // It must agree with the layout AppendEntry writes, since the step leads to the next overload.
    const std::size_t words = (8 + 2 * overloads[i].size() + 3) / 4;
    // Only the last overload has bit 0 set and the class number in bits 8 to 14: class 5 gives
    // 0x0501.
    const std::uint16_t flags = last ? std::uint16_t(((class_number & 0x7F) << 8) | 1) : 0;
    const std::uint32_t index = AppendEntry(0, overloads[i], last ? 0 : std::uint8_t(words), flags, nullptr);
    if (i == 0) first = index;
    // Fills the link of the entry before, in bytes: from index 10 to 13 it is 12. This also joins
    // overloads within a chain, and the newest entry's link stays 0 until another follows. The
    // very first entry has no predecessor and becomes the first unbound one.
    if (last_chain_entry_ >= 0) {
      le::Put32(commands_.data() + std::size_t(last_chain_entry_) * 4,
                std::uint32_t((std::int64_t(index) - last_chain_entry_) * 4));
    } else {
      first_unbound_ = std::uint16_t(index);
    }
    last_chain_entry_ = index;
  }
  // Stays 0, the word that holds no entry, when there are no overloads.
  return first;
}

std::uint32_t ProgramWriter::AddProcedure(const std::vector<std::int16_t>& types,
                                          const std::vector<std::int16_t>& names, std::uint32_t body_offset,
                                          bool function) {
  // The offset is stored in units of 8 in the low 15 bits and the top bit marks a function: a
  // function at 0x40 gets 0x8008. The entry does not join the chain of unbound natives.
  const std::uint16_t flags = std::uint16_t(((body_offset / 8) & 0x7FFF) | (function ? 0x8000 : 0));
  return AppendEntry(0, types, 0, flags, &names);
}

ProgramWriter ProgramWriter::ForRegistration(std::span<const RegGroup> groups) {
  ProgramWriter w;
  // Collected in a pass of their own, because these ids must directly follow the fixed ones,
  // before any class name is added.
  std::vector<std::string> ids;
  for (const RegGroup& g : groups)
    for (const RegRow& r : g.rows)
      if (r.kind == RegKind::kNameId) ids.emplace_back(std::string(g.name) + ": " + (r.name ? r.name : ""));
  w.AddEngineIds(ids);
  bool first_chain = true;
  for (const RegGroup& g : groups) {
    for (const RegRow& r : g.rows) {
      if (r.kind == RegKind::kType) {
        w.AddType(w.AddName(r.name ? r.name : ""));
      } else if (r.kind == RegKind::kNative || r.kind == RegKind::kReserved) {
        // A row with several slots takes that many separate chains, one after another.
        for (int k = 0; k < r.slots; ++k) {
          if (first_chain) {
            w.SetFirstConversion(std::int32_t(w.AddNativeChain({{0, 0}})));
            first_chain = false;
          } else {
            // The double braces mean one overload without parameters; an empty outer list would
            // add no entry at all.
            w.AddNativeChain({{}});
          }
        }
      }
    }
  }
  return w;
}

std::string ProgramWriter::StartupFile() const {
  std::string out;
  PutAligned(out, version);
  PutAligned(out, stamp);
  // The type table's length is in bytes, while the command table's further down is in 4-byte
  // words. Padding after a table is not part of its length.
  PutAligned(out, std::int32_t(types_.size()));
  PutAligned(out, type_extra);
  out += types_;
  PutAligned(out, first_conversion_);
  PutAligned(out, std::int32_t(main_code.size()));
  out += main_code;
  PutAligned(out, std::int32_t(commands_.size() / 4));
  out += commands_;
  le::Append16(out, first_unbound_);
  return out;
}

std::string ProgramWriter::NameFile() const {
  std::string texts;
  for (const std::string& n : names_) {
    texts += n;
    texts.push_back('\0');
  }
  std::string out;
  le::Append32(out, 4);
  // The length includes each name's NUL: "" and "ab" make 4 bytes. With the two 16-bit fields
  // after it, the texts start at byte 12.
  PutAligned(out, std::int32_t(texts.size()));
  le::Append16(out, name_check);
  le::Append16(out, std::uint16_t(names_.size()));
  out += texts;
  return out;
}

std::string CodeFileBytes(std::int32_t stamp, const std::string& code) {
  std::string out;
  le::Append32(out, stamp);
  return out + code;
}

std::string LineTableBytes(const std::vector<LineRecord>& records) {
  std::string out;
  for (const LineRecord& r : records) {
    out += r.source_name;
    out.push_back('\n');
    // The gap is counted from the start of the whole table: "main" and its newline take 5 bytes,
    // so three zeros follow in a first record. Pairs are 8 bytes each, so the next record starts
    // aligned.
    PutAligned(out, std::int32_t(r.pairs.size()));
    for (const auto& [code, source] : r.pairs) {
      le::Append32(out, code);
      le::Append32(out, source);
    }
  }
  return out;
}

std::string FromHex(const std::string& text) {
  std::string out;
  int high = -1;
  bool comment = false;
  for (char c : text) {
    if (comment) {
      if (c == '\n') comment = false;
      continue;
    }
    if (c == '#') {
      comment = true;
      continue;
    }
    // Other characters are skipped without ending a byte, so "4b 4 6" gives 0x4B, 0x46. A
    // half-finished byte is carried over line ends and comments too.
    if (!std::isxdigit(static_cast<unsigned char>(c))) continue;
    const int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(char(high * 16 + v));
      high = -1;
    }
  }
  if (high >= 0) throw std::invalid_argument("odd number of hex digits");
  return out;
}

}  // namespace testkit
