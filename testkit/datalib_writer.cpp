/*
 * Lays out a data library as one byte string: a 16-byte file header, section 0, then stand-alone
 * resources and nested sections. Lengths are computed first, so WriteSection can write a directory
 * that points at places not yet filled; cursor hands out the places behind the section and the
 * queue remembers what belongs there. WriteDataLibrary drains the queue, while nested sections may
 * still move the cursor and add to the queue.
 */
#include "testkit/datalib_writer.h"

#include <cctype>
#include <deque>
#include <stdexcept>

#include "platform/le_bytes.h"

namespace testkit {

namespace {

constexpr std::size_t kHeader = 16;
constexpr std::size_t kRecord = 8;
constexpr std::size_t kEntry = 20;

unsigned Kind(const DataLibEntry& e) { return e.flags & 3u; }

// Each list has one entry more than its type, for the terminator. One type with two entries takes
// 8 + 3 * 20 = 68 bytes.
std::size_t DirectoryLength(const DataLibSection& s) {
  std::size_t n = s.types.size() * kRecord;
  for (const auto& t : s.types)
    if (!t.no_list) n += (t.entries.size() + 1) * kEntry;
  return n;
}

// Only kinds 0 and 1 add their bytes, since kinds 2 and 3 are stored outside the section. With two
// 10-byte entries of kind 0 under one type the length is 16 + 68 + 20 = 104.
std::size_t SectionLength(const DataLibSection& s) {
  std::size_t n = kHeader + DirectoryLength(s);
  for (const auto& t : s.types)
    for (const auto& e : t.entries)
      if (Kind(e) < 2) n += e.bytes.size();
  return n;
}

struct Pending {
  const DataLibEntry* entry;
  std::size_t at;
};

// Writes one section at `base`; entries whose bytes lie outside it get
// places from `cursor` on and are queued.
void WriteSection(std::string& file, std::size_t base, const DataLibSection& s, std::size_t& cursor,
                  std::deque<Pending>& queue) {
  const std::size_t dir_length = DirectoryLength(s);
  const std::size_t length = SectionLength(s);
  if (file.size() < base + length) file.resize(base + length);
  PutU32(file, base, static_cast<std::uint32_t>(s.types.size()));
  PutU32(file, base + 4, static_cast<std::uint32_t>(dir_length));
  PutU32(file, base + 8, s.word8);
  PutU32(file, base + 12, s.word12);
  const std::size_t dir = base + kHeader;
  std::size_t list = s.types.size() * kRecord;  // offset of the next list in the directory
  std::size_t data = kHeader + dir_length;      // offset of the next in-section bytes
  for (std::size_t r = 0; r < s.types.size(); ++r) {
    const DataLibType& t = s.types[r];
    PutU32(file, dir + r * kRecord, t.type);
    PutU32(file, dir + r * kRecord + 4, t.no_list ? 0u : static_cast<std::uint32_t>(list));
    if (t.no_list) continue;
    for (const DataLibEntry& e : t.entries) {
      const std::size_t at = dir + list;
      std::size_t offset = 0;
      std::size_t size = 0;
      if (Kind(e) < 2) {
        // Offsets of kinds 0 and 1 count from the section's base, while those taken from cursor
        // below count from the start of the file.
        offset = data;
        size = e.bytes.size();
        file.replace(base + data, size, e.bytes);
        data += size;
      } else {
        // For a nested section only its own length is reserved; what it stores outside itself gets
        // places when it is written in its turn.
        size = Kind(e) == 3 ? (e.nested ? SectionLength(*e.nested) : 0) : e.bytes.size();
        offset = cursor;
        cursor += size;
        queue.push_back(Pending{&e, offset});
      }
      // An override changes just the written word. The bytes still go to their computed place, so
      // the rest of the file keeps its layout.
      PutU32(file, at, e.offset.value_or(static_cast<std::uint32_t>(offset)));
      PutU32(file, at + 4, e.length.value_or(static_cast<std::uint32_t>(size)));
      PutU32(file, at + 8, 0);
      PutU16(file, at + 12, e.id);
      PutU16(file, at + 14, e.flags);
      PutU32(file, at + 16, 0);
      list += kEntry;
    }
    // The list ends with an entry of id 0.
    for (std::size_t i = 0; i < kEntry; ++i) file[dir + list + i] = 0;
    list += kEntry;
  }
}

}  // namespace

DataLibType& DataLibSection::Type(std::uint32_t type) {
  // Searching from the back lets a caller append a second record of the same type and go on
  // filling that one. The returned reference holds only until types grows again.
  for (auto it = types.rbegin(); it != types.rend(); ++it)
    if (it->type == type) return *it;
  types.push_back(DataLibType{type, {}, false});
  return types.back();
}

DataLibSection& DataLibSection::Add(std::uint32_t type, std::uint16_t id, std::string bytes,
                                    std::uint16_t flags) {
  DataLibEntry e;
  e.id = id;
  e.flags = flags;
  e.bytes = std::move(bytes);
  Type(type).entries.push_back(std::move(e));
  return *this;
}

DataLibSection& DataLibSection::AddNested(std::uint32_t type, std::uint16_t id,
                                          std::shared_ptr<DataLibSection> nested, std::uint16_t flags) {
  DataLibEntry e;
  e.id = id;
  // The low two bits are forced to 3 whatever was passed, the others are kept: 0x10 becomes 0x13.
  e.flags = static_cast<std::uint16_t>((flags & ~3u) | 3u);
  e.nested = std::move(nested);
  Type(type).entries.push_back(std::move(e));
  return *this;
}

std::string WriteDataLibrary(const DataLibSection& section0, std::uint32_t marker) {
  std::string file(kHeader, '\0');
  const std::size_t length = SectionLength(section0);
  PutU32(file, 0, 0);
  PutU32(file, 4, static_cast<std::uint32_t>(length));
  PutU32(file, 8, 0);
  PutU32(file, 12, marker);
  std::size_t cursor = kHeader + length;
  std::deque<Pending> queue;
  WriteSection(file, kHeader, section0, cursor, queue);
  // The queue holds pointers into the caller's sections, and places were handed out in queue
  // order, so the file grows from front to back.
  while (!queue.empty()) {
    const Pending p = queue.front();
    queue.pop_front();
    if (Kind(*p.entry) == 3) {
      if (p.entry->nested) WriteSection(file, p.at, *p.entry->nested, cursor, queue);
    } else {
      if (file.size() < p.at + p.entry->bytes.size()) file.resize(p.at + p.entry->bytes.size());
      // Replacing as many bytes as are put in overwrites them without shifting what follows; the
      // resize above makes sure that they exist.
      file.replace(p.at, p.entry->bytes.size(), p.entry->bytes);
    }
  }
  if (file.size() < cursor) file.resize(cursor);
  return file;
}

void PutU32(std::string& bytes, std::size_t offset, std::uint32_t value) {
  if (bytes.size() < offset + 4) bytes.resize(offset + 4);
  le::Put32(bytes.data() + offset, value);
}

void PutU16(std::string& bytes, std::size_t offset, std::uint16_t value) {
  if (bytes.size() < offset + 2) bytes.resize(offset + 2);
  le::Put16(bytes.data() + offset, value);
}

std::uint32_t GetU32(const std::string& bytes, std::size_t offset) {
  if (bytes.size() < offset + 4) throw std::out_of_range("GetU32: past the end");
  return le::U32At(bytes, offset);
}

std::string BytesFromHex(const std::string& text) {
  std::string out;
  // Holds the first digit of a pair, or -1 between pairs. Blanks and comments leave it alone, so
  // "4 1" still gives the byte 0x41.
  int high = -1;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '#') {
      while (i < text.size() && text[i] != '\n') ++i;
      continue;
    }
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) throw std::invalid_argument("not a hex digit in dump");
    const int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10);
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<char>(high << 4 | v));
      high = -1;
    }
  }
  if (high >= 0) throw std::invalid_argument("odd number of hex digits in dump");
  return out;
}

}  // namespace testkit
