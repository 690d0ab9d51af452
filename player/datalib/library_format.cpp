/*
 * Turns the raw bytes of a library file into checked, searchable structures. LibraryLayoutProblem
 * judges a whole file through the caller's read function and stops at the first thing that does
 * not fit. ParseDirectory reads the type records and their entry lists into one vector whose
 * entries are linked by index, groups them by run and id, and then asks FindInLists for the
 * answers it stores in tables. FindInLists reads first_of_type, entries and by_id, so these must
 * be complete and in directory order before the tables are filled.
 */
#include "player/datalib/library_format.h"

#include <algorithm>
#include <new>
#include <unordered_map>

#include "platform/le_bytes.h"

namespace datalib {

FileHeader ParseFileHeader(const std::uint8_t* p) {
  FileHeader h;
  for (int i = 0; i < 4; ++i) h.words[i] = le::U32(p + 4 * i);
  return h;
}

SectionHeader ParseSectionHeader(const std::uint8_t* p) {
  SectionHeader h;
  h.type_count = le::U32(p);
  h.dir_length = le::U32(p + 4);
  h.third = le::U32(p + 8);
  h.fourth = le::U32(p + 12);
  return h;
}

// The order of the tests matters: each subtraction below follows a test that keeps it from
// wrapping under zero, and the directory is allocated only once its length is known to fit in
// section 0.
const char* LibraryLayoutProblem(std::uint64_t file_size, const LibraryReader& read) {
  std::uint8_t h[kFileHeaderSize];
  if (file_size < kFileHeaderSize || !read(0, h, sizeof h) || !ParseFileHeader(h).Accepted())
    return "it is not a data library";
  const std::uint64_t section = ParseFileHeader(h).SectionLength();
  if (section > file_size - kFileHeaderSize) return "it is shorter than its header says (cut off?)";
  if (section < kSectionHeaderSize) return "its first section is too short for its own header";
  std::uint8_t sh[kSectionHeaderSize];
  if (!read(kFileHeaderSize, sh, sizeof sh)) return "it could not be read";
  const SectionHeader s0 = ParseSectionHeader(sh);
  if (s0.dir_length > section - kSectionHeaderSize) return "its directory runs past its first section";
  // An empty directory has no entries to check, so the file passes without a read of zero bytes.
  if (s0.dir_length == 0) return nullptr;
  std::vector<std::uint8_t> dir(s0.dir_length);
  if (!read(kFileHeaderSize + kSectionHeaderSize, dir.data(), dir.size())) return "it could not be read";
  // Every list is walked to its end; where lists meet, the shared tail is
  // checked once.
  std::vector<bool> seen(dir.size(), false);
  // The count comes from the file, so it is capped by the whole records that fit: a directory of
  // 100 bytes gives at most 12, whatever the header says.
  const std::uint64_t records = std::min<std::uint64_t>(s0.type_count, dir.size() / kTypeRecordSize);
  for (std::uint64_t r = 0; r < records; ++r) {
    const std::uint64_t list = le::U32(dir.data() + r * kTypeRecordSize + 4);
    if (list == 0) continue;
    // Positions are byte offsets, since a list may start anywhere in the directory. They are 64
    // bits wide, so adding an entry's size cannot wrap. A position seen before ends the walk
    // because the steps from there on would be the same.
    for (std::uint64_t pos = list; pos + kEntrySize <= dir.size() && !seen[pos]; pos += kEntrySize) {
      seen[pos] = true;
      const std::uint8_t* e = dir.data() + pos;
      if (le::U16(e + 12) == 0) break;
      const std::uint64_t offset = le::U32(e), length = le::U32(e + 4);
      const std::uint64_t room = (le::U16(e + 14) & kKindMask) >= kKindStandAlone ? file_size : section;
      // Comparing with what is left after the offset avoids a sum: with room 1000, offset 990 and
      // length 20, only 10 bytes remain and the entry is refused.
      if (offset > room || length > room - offset)
        return "an entry of its directory points past the file's end";
    }
  }
  return nullptr;
}

// The low half of the fourth word sets the size when it lies in 129 to 16383 and there are at most
// 31 types: 129 gives 129 * 3072 + 65536 = 461824. The upper limit keeps the product well within
// 32 bits. Other headers get 327680.
std::uint32_t NestedRingSize(const SectionHeader& h) {
  const std::uint32_t n = h.fourth & 0xFFFFu;
  if (n >= 129 && n <= 16383 && h.type_count <= 31) return n * 3072u + 65536u;
  return 262144u + 65536u;
}

std::int64_t Directory::FindInLists(std::uint32_t id, std::uint32_t type) const {
  if (id == 0 || id > 0xFFFFu) return -1;
  auto t = first_of_type.find(type);
  if (t == first_of_type.end() || t->second < 0) return -1;
  const DirEntry& start = entries[static_cast<std::size_t>(t->second)];
  auto v = by_id.find(Key(start.run, id));
  // by_id covers the whole run, but this list may start in its middle, so earlier chunks are
  // skipped: for a list starting at 60 and chunks at 20 and 80, the answer is the one at 80. The
  // binary search needs the chunks sorted by directory offset.
  if (v == by_id.end()) return -1;
  // The first entry of that id at or after the list's start.
  auto it =
      std::lower_bound(v->second.begin(), v->second.end(), start.dir_offset,
                       [&](std::uint32_t idx, std::uint32_t at) { return entries[idx].dir_offset < at; });
  return it == v->second.end() ? -1 : static_cast<std::int64_t>(*it);
}

Directory ParseDirectory(const std::uint8_t* dir, std::size_t length, std::uint32_t type_count) {
  Directory d;
  const std::uint64_t records = std::min<std::uint64_t>(type_count, length / kTypeRecordSize);
  std::unordered_map<std::uint64_t, std::uint32_t> by_offset;  // directory offset -> entry index
  std::uint32_t runs = 0;
  d.lists.reserve(static_cast<std::size_t>(records));
  for (std::uint64_t r = 0; r < records; ++r) {
    const std::uint8_t* rec = dir + r * kTypeRecordSize;
    DirTypeList list;
    list.type = le::U32(rec);
    const std::uint64_t list_offset = le::U32(rec + 4);
    if (list_offset != 0) {
      std::int64_t prev = -1;
      const std::size_t first_new = d.entries.size();
      std::int64_t joined = -1;  // an entry read before, where this list meets another
      for (std::uint64_t pos = list_offset; pos + kEntrySize <= length; pos += kEntrySize) {
        // A list that reaches an entry already read stops and links to it. If one list read 100,
        // 120 and 140, a later one starting at 80 adds only the entry at 80 and follows on to 100.
        if (auto seen = by_offset.find(pos); seen != by_offset.end()) {
          joined = seen->second;
          break;
        }
        const std::uint8_t* e = dir + pos;
        const std::uint16_t id = le::U16(e + 12);
        if (id == 0) break;
        DirEntry de;
        de.offset = le::U32(e);
        de.length = le::U32(e + 4);
        de.id = id;
        de.flags = le::U16(e + 14);
        de.dir_offset = static_cast<std::uint32_t>(pos);
        const auto idx = static_cast<std::uint32_t>(d.entries.size());
        by_offset.emplace(pos, idx);
        d.entries.push_back(de);
        // Links are indices because the vector may move its entries as it grows.
        if (prev >= 0) d.entries[static_cast<std::size_t>(prev)].follow = static_cast<std::int32_t>(idx);
        prev = idx;
      }
      if (prev >= 0 && joined >= 0)
        d.entries[static_cast<std::size_t>(prev)].follow = static_cast<std::int32_t>(joined);
      // The new entries take the run of the list they flow into, otherwise a fresh number. An
      // empty list uses up a number too, so run numbers can have gaps.
      const std::uint32_t run = joined >= 0 ? d.entries[static_cast<std::size_t>(joined)].run : runs++;
      for (std::size_t i = first_new; i < d.entries.size(); ++i) d.entries[i].run = run;
      if (d.entries.size() > first_new) {
        list.first = static_cast<std::int32_t>(first_new);
      } else if (joined >= 0) {
        list.first = static_cast<std::int32_t>(joined);
      }
    }
    // emplace leaves an existing type alone, even if its first list was empty and gave -1.
    d.first_of_type.emplace(list.type, list.first);  // the first record of a type is the one used
    d.lists.push_back(list);
  }
  // Chunks: the entries of one id in one run, in directory order.
  std::vector<std::uint32_t> order(d.entries.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  // Index order is reading order, and a later list may start earlier in the directory, so the
  // entries are sorted before they are chained.
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return d.entries[a].dir_offset < d.entries[b].dir_offset;
  });
  for (std::uint32_t idx : order) {
    auto& v = d.by_id[Directory::Key(d.entries[idx].run, d.entries[idx].id)];
    if (!v.empty()) d.entries[v.back()].next = static_cast<std::int32_t>(idx);
    v.push_back(idx);
  }
  // The answers of every (type, id): a type's lookups read its first list,
  // whose entries are those of its run from the list's start on. Each
  // table is as long as the run's highest id; together they may take a few
  // cells per entry, or a million when that is more, and types beyond that
  // budget are answered from the lists.
  struct RunIds {
    std::uint32_t top = 0;
    std::vector<std::uint32_t> ids;
  };
  std::unordered_map<std::uint32_t, RunIds> ids_of_run;
  for (const auto& [key, chunks] : d.by_id) {
    RunIds& r = ids_of_run[static_cast<std::uint32_t>(key >> 16)];
    const auto id = static_cast<std::uint32_t>(key & 0xFFFFu);
    r.ids.push_back(id);
    r.top = std::max(r.top, id);
  }
  // The two limits meet at 65536 entries; 100000 entries allow 1600000 cells.
  std::uint64_t budget = std::max<std::uint64_t>(16 * std::uint64_t{d.entries.size()}, 1u << 20);
  for (const auto& [type, first] : d.first_of_type) {
    if (first < 0) continue;
    auto run = ids_of_run.find(d.entries[static_cast<std::size_t>(first)].run);
    const RunIds none;
    const RunIds& r = run == ids_of_run.end() ? none : run->second;
    // One cell for each id from 0 to the highest, plus one look-up for each id present: ids 3 and
    // 9 cost 10 + 2 = 12.
    const std::uint64_t cost = std::uint64_t{r.top} + 1 + r.ids.size();
    std::int32_t slot = Directory::kAnswerFromLists;
    if (cost <= budget) {
      budget -= cost;
      std::vector<std::int32_t> by_id(std::size_t{r.top} + 1, -1);
      // An id that occurs in the run only before this list's start gets -1 here.
      for (std::uint32_t id : r.ids) by_id[id] = static_cast<std::int32_t>(d.FindInLists(id, type));
      slot = static_cast<std::int32_t>(d.answer_tables.size());
      d.answer_tables.push_back(std::move(by_id));
    }
    // A failed insert ends the parse with the same exception as a failed vector allocation.
    if (!d.answer_types.Assign(type, slot)) throw std::bad_alloc();
    // Find skips the index when quick_count equals its size, so each type must be entered in both
    // until the quick array is full.
    if (d.quick_count < Directory::kQuickTypes) d.quick_types[d.quick_count++] = {type, slot};
  }
  return d;
}

}  // namespace datalib
