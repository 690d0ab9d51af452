// The layout of a data library file: a 16-byte file header, then section 0,
// a self-contained archive (16-byte header, directory, data). Entries may
// point at bytes elsewhere in the file or at nested archives of the same
// layout. All numbers are little-endian. Nothing here trusts the bytes: every
// count and offset is checked against the data it came with.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "player/datalib/flat_index.h"

namespace datalib {

constexpr std::uint32_t kFileHeaderSize = 16;
constexpr std::uint32_t kSectionHeaderSize = 16;
constexpr std::uint32_t kTypeRecordSize = 8;
constexpr std::uint32_t kEntrySize = 20;
constexpr std::uint32_t kMarkerMinimum = 512;  // header word 12 must exceed it

// Entry flag bits.
constexpr std::uint16_t kKindMask = 0x3;
constexpr std::uint16_t kKindStandAlone = 2;  // elsewhere in the file, loaded in one piece
constexpr std::uint16_t kKindNested = 3;      // a nested archive
constexpr std::uint16_t kFlagPrivateCopy = 0x20;
constexpr std::uint16_t kFlagReleased = 0x40;
constexpr std::uint16_t kFlagStreamed = 0x80;
constexpr std::uint16_t kFlagsStreamable = 1;  // the whole word equal to 1

struct FileHeader {
  std::uint32_t words[4] = {};
  // Bytes of section 0 as the header gives them (the sum of words 1 and 2).
  std::uint64_t SectionLength() const { return std::uint64_t{words[1]} + words[2]; }
  bool Accepted() const { return words[3] > kMarkerMinimum; }
};
FileHeader ParseFileHeader(const std::uint8_t* p);  // 16 bytes

struct SectionHeader {
  std::uint32_t type_count = 0;
  std::uint32_t dir_length = 0;
  std::uint32_t third = 0;
  std::uint32_t fourth = 0;
};
SectionHeader ParseSectionHeader(const std::uint8_t* p);  // 16 bytes

// Whether a whole library file holds what its header and directory say: a
// header that accepts it, section 0 with its header and directory inside
// the file, and every entry's bytes where they can be (inside section 0, or
// inside the file for stand-alone resources and nested archives). Answers
// nullptr for a sound file, else why it is damaged. `read` fills n bytes at
// a file offset, false when they are not there.
using LibraryReader = std::function<bool(std::uint64_t offset, void* bytes, std::size_t n)>;
const char* LibraryLayoutProblem(std::uint64_t file_size, const LibraryReader& read);

// Ring size through which a nested archive with this header is read.
std::uint32_t NestedRingSize(const SectionHeader& h);

// One entry as the file gives it, plus where it sits in the directory.
struct DirEntry {
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
  std::uint16_t id = 0;
  std::uint16_t flags = 0;
  std::uint32_t dir_offset = 0;  // position of the entry in the directory
  std::int32_t follow = -1;      // the entry after it in its list, or -1
  std::int32_t next = -1;        // the next chunk of the same resource, or -1
  std::uint32_t run = 0;         // the stretch of entries it belongs to
};

struct DirTypeList {
  std::uint32_t type = 0;
  std::int32_t first = -1;  // index of the list's first entry, or -1
};

// A parsed directory. A list is a chain of entries linked by `follow`; lists
// that meet in the file share their entries from there on, as they would if
// the lists were used in place, so every entry is read once however many
// records point into it. Lists stop at an entry of id 0 or at the end of the
// directory, whichever comes first.
struct Directory {
  std::vector<DirEntry> entries;
  std::vector<DirTypeList> lists;  // one per type record, in directory order

  // Index of the resource's first chunk (the first entry of that id in the
  // list of the first record of that type), or -1. One look-up of the type
  // and one of the id in tables made when the directory is parsed.
  std::int64_t Find(std::uint32_t id, std::uint32_t type) const {
    if (id == 0 || id > 0xFFFFu) return -1;
    std::int32_t t = -1;
    std::size_t q = 0;
    while (q < quick_count && quick_types[q].type != type) ++q;
    if (q < quick_count)
      t = quick_types[q].slot;
    else if (answer_types.size() > quick_count)
      t = answer_types.Find(type);
    if (t == kAnswerFromLists) return FindInLists(id, type);
    if (t < 0) return -1;
    const std::vector<std::int32_t>& by_id = answer_tables[static_cast<std::size_t>(t)];
    return id < by_id.size() ? by_id[id] : -1;
  }
  // The same answer worked out from the lists: the reference the table is
  // built from and tested against.
  std::int64_t FindInLists(std::uint32_t id, std::uint32_t type) const;

  // Calls f(index) for each entry of a list, in order.
  template <class F>
  void ForEach(const DirTypeList& list, F&& f) const {
    for (std::int32_t i = list.first; i >= 0; i = entries[static_cast<std::size_t>(i)].follow)
      f(static_cast<std::uint32_t>(i));
  }

  std::unordered_map<std::uint32_t, std::int32_t> first_of_type;  // type -> first entry of its first record
  // (run, id) -> the entries of that id in that run, in directory order.
  std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> by_id;
  static std::uint64_t Key(std::uint32_t run, std::uint32_t id) { return std::uint64_t{run} << 16 | id; }
  // Type -> its table of answers by id, or kAnswerFromLists for a type
  // whose table would pass the budget a directory's size allows (a
  // directory of many types over long lists); a type without a list is
  // absent.
  static constexpr std::int32_t kAnswerFromLists = -2;
  CFlatIndex answer_types;
  std::vector<std::vector<std::int32_t>> answer_tables;
  // The first types of answer_types again, compared in turn before the
  // index is asked: a directory seldom has more.
  struct QuickType {
    std::uint32_t type = 0;
    std::int32_t slot = -1;
  };
  static constexpr std::size_t kQuickTypes = 4;
  std::array<QuickType, kQuickTypes> quick_types{};
  std::size_t quick_count = 0;
};
Directory ParseDirectory(const std::uint8_t* dir, std::size_t length, std::uint32_t type_count);

}  // namespace datalib
