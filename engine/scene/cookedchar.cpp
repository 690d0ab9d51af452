/*
 * Keeps one shared copy of each distinct record, so callers can hold plain pointers to it. The
 * builders fix the visible and fromString flags and hand over to CookedChar_intern, which scans
 * from the oldest record and appends only when nothing matches.
 */
#include "engine/scene/cookedchar.h"

#include <memory>
#include <vector>

namespace {

// The intern table "cookedch": records live for the run.
struct CookedTable {
  std::vector<std::unique_ptr<CookedChar>> records;
  std::size_t capacityBytes = 0;
};

CookedTable& Table() {
  static CookedTable table;
  return table;
}

bool SameStyle(const StyleBits& a, const StyleBits& b) {
  // As extra is left out, a match can return a record carrying an earlier request's extra.
  return a.bold == b.bold && a.italic == b.italic && a.header == b.header;
}

}  // namespace

bool CookedChar_same(const CookedChar& a, const CookedChar& b) {
  if (a.visible != b.visible || a.fromString != b.fromString) return false;
  if (!a.fromString && a.code != b.code) return false;
  return SameStyle(a.style, b.style) && a.special == b.special && a.key == b.key;
}

const CookedChar* CookedChar_intern(const StyleBits& style, std::uint16_t code, std::uint16_t special,
                                    std::int32_t key, std::int32_t visible, std::uint16_t fromString) {
  CookedTable& t = Table();
  CookedChar wanted;
  wanted.style = style;
  wanted.code = code;
  wanted.special = special;
  wanted.key = key;
  wanted.visible = visible;
  wanted.fromString = fromString;
  for (const auto& r : t.records) {
    if (visible == 0 ? r->visible == 0 : CookedChar_same(*r, wanted)) return r.get();
  }
  // Grows to 4 records, then by half of what it holds.
  const std::size_t count = t.records.size();
  if (t.capacityBytes == 0) {
    t.capacityBytes = 16;
  } else if (count >= t.capacityBytes / 4) {
    // At the limit, bytes less count is three per record, so 4 records in 16 bytes give (16 - 4) /
    // 2 * 4 = 24 bytes, room for 6, then 9, then 13.
    t.capacityBytes = ((t.capacityBytes - count) / 2) * 4;
  }
  t.records.reserve(t.capacityBytes / 4);
  // Each record has its own heap block, so pointers already returned survive the vector's growth.
  t.records.push_back(std::make_unique<CookedChar>(wanted));
  return t.records.back().get();
}

// The other arguments are stored only if no invisible record exists yet.
const CookedChar* CookedChar_invisible() { return CookedChar_intern(StyleBits{}, 0, kCookedPlain, 0, 0, 0); }

const CookedChar* CookedChar_fromString(const StyleBits& style, std::uint16_t special, std::int32_t key) {
  return CookedChar_intern(style, 0, special, key, 1, 1);
}

const CookedChar* CookedChar_withCode(std::uint16_t code, const StyleBits& style, std::uint16_t special,
                                      std::int32_t key) {
  return CookedChar_intern(style, code, special, key, 1, 0);
}

std::size_t CookedChar_count() { return Table().records.size(); }
std::size_t CookedChar_capacityBytes() { return Table().capacityBytes; }
