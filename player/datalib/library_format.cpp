#include "player/datalib/library_format.h"

#include <algorithm>
#include <map>
#include <unordered_set>

namespace datalib {

FileHeader ParseFileHeader(const std::uint8_t* p) {
  FileHeader h;
  for (int i = 0; i < 4; ++i) h.words[i] = LoadU32(p + 4 * i);
  return h;
}

SectionHeader ParseSectionHeader(const std::uint8_t* p) {
  SectionHeader h;
  h.typeCount = LoadU32(p);
  h.dirLength = LoadU32(p + 4);
  h.third = LoadU32(p + 8);
  h.fourth = LoadU32(p + 12);
  return h;
}

std::uint32_t NestedRingSize(const SectionHeader& h) {
  const std::uint32_t n = h.fourth & 0xFFFFu;
  if (n >= 129 && n <= 16383 && h.typeCount <= 31) return n * 3072u + 65536u;
  return 262144u + 65536u;
}

std::int64_t Directory::Find(std::uint32_t id, std::uint32_t type) const {
  if (id == 0 || id > 0xFFFFu) return -1;
  auto it = index.find(Key(type, id));
  return it == index.end() ? -1 : static_cast<std::int64_t>(it->second);
}

Directory ParseDirectory(const std::uint8_t* dir, std::size_t length, std::uint32_t typeCount) {
  Directory d;
  const std::uint64_t records = std::min<std::uint64_t>(typeCount, length / kTypeRecordSize);
  std::map<std::uint64_t, std::uint32_t> byOffset;  // directory offset -> entry index
  std::unordered_set<std::uint32_t> typesSeen;
  d.lists.reserve(static_cast<std::size_t>(records));
  for (std::uint64_t r = 0; r < records; ++r) {
    const std::uint8_t* rec = dir + r * kTypeRecordSize;
    DirTypeList list;
    list.type = LoadU32(rec);
    const std::uint64_t listOffset = LoadU32(rec + 4);
    const bool first = typesSeen.insert(list.type).second;
    if (listOffset != 0) {
      // The chunk links depend only on where an entry sits, so lists that
      // share their tail share entries and links.
      std::map<std::uint16_t, std::uint32_t> lastOfId;
      for (std::uint64_t pos = listOffset; pos + kEntrySize <= length; pos += kEntrySize) {
        const std::uint8_t* e = dir + pos;
        const std::uint16_t id = LoadU16(e + 12);
        if (id == 0) break;
        auto [it, fresh] = byOffset.emplace(pos, static_cast<std::uint32_t>(d.entries.size()));
        if (fresh) {
          DirEntry de;
          de.offset = LoadU32(e);
          de.length = LoadU32(e + 4);
          de.id = id;
          de.flags = LoadU16(e + 14);
          de.dirOffset = static_cast<std::uint32_t>(pos);
          d.entries.push_back(de);
        }
        const std::uint32_t idx = it->second;
        if (auto prev = lastOfId.find(id); prev != lastOfId.end()) d.entries[prev->second].next = static_cast<std::int32_t>(idx);
        lastOfId[id] = idx;
        list.entries.push_back(idx);
        if (first) d.index.emplace(Directory::Key(list.type, id), idx);  // first entry of an id wins
      }
    }
    d.lists.push_back(std::move(list));
  }
  return d;
}

}  // namespace datalib
