/*
 * Parses a font resource into glyph records and turns their run-coded bitmaps into one byte per
 * pixel. Parse walks the records in file order and test-decodes each glyph that has pixels, so
 * that drawing code can count on Decode succeeding later. Find looks a code up through 256 short
 * lists, and Keep stores decoded pixels in shared blocks for reuse. Keep changes those blocks from
 * a const method without a lock, so calls on one font must not overlap between threads.
 */
#include "player/ufi_font.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/le_bytes.h"

namespace {

// Where a glyph's row codes begin, after its level table and row table;
// 0 when the bitmap is too short to hold them or the row table has fewer
// rows than the glyph.
std::uint64_t RowCodesStart(const CUfiFont::Glyph& g) {
  // Widened to 64 bits so the sums below cannot wrap. With 4 levels and height 10, the row table
  // must be at least 20 bytes, and one of 20 bytes puts the codes at 3 + 4 + 20 = 27.
  const std::uint64_t len = g.length;
  if (len < 1) return 0;
  const std::uint64_t n = g.bitmap[0];
  if (len < 3 + n) return 0;
  const std::uint64_t table = le::U16(g.bitmap + 1 + n);
  if (table < 2ull * g.height || len < 3 + n + table) return 0;
  return 3 + n + table;
}

}  // namespace

bool CUfiFont::IsFont(const std::uint8_t* data, std::uint64_t size) {
  return data && size >= kHeaderSize && std::memcmp(data, kMagic, sizeof kMagic) == 0;
}

std::unique_ptr<CUfiFont> CUfiFont::Parse(const std::uint8_t* data, std::uint64_t size) {
  if (!IsFont(data, size)) return nullptr;
  // The constructor is private, so std::make_unique could not reach it.
  std::unique_ptr<CUfiFont> font(new CUfiFont());
  const std::uint32_t count = le::U16(data + 8);
  font->size_ = data[10];
  font->mode_ = static_cast<std::int8_t>(data[11]);
  font->glyphs_.reserve(count);

  std::vector<std::uint8_t> scratch(kMaxGlyphValues);
  std::array<std::uint8_t, 256> levels{};
  std::uint64_t at = kHeaderSize;
  for (std::uint32_t i = 0; i < count; ++i) {
    // `at` never passes `size`, because each record's length is checked before it is added. That
    // keeps these unsigned subtractions from wrapping.
    if (size - at < kRecordHeader) return nullptr;
    const std::uint8_t* r = data + at;
    Glyph g;
    g.code = le::U16(r);
    g.width = r[2];
    g.height = r[3];
    g.left = static_cast<std::int8_t>(r[4]);
    g.right = static_cast<std::int8_t>(r[5]);
    g.descent = static_cast<std::int8_t>(r[6]);
    g.length = le::U32(r + 8);
    if (size - at - kRecordHeader < g.length) return nullptr;
    g.bitmap = r + kRecordHeader;
    at += kRecordHeader + g.length;

    // A glyph with pixels must decode cleanly; an empty one (a space) is
    // never decoded.
    if (g.width > 0 && g.height > 0) {
      if (g.length < 1) continue;
      // The copy is capped at the bytes after the count, since it runs before Decode has checked
      // the table. Entries left over from an earlier glyph do no harm: Decode rejects an index at
      // or above this glyph's count.
      std::copy_n(g.LevelTable(), std::min<std::uint64_t>(g.Levels(), g.length - 1), levels.begin());
      if (!Decode(g, levels.data(), scratch.data())) continue;
    }
    // A later record of the same code replaces the earlier one.
    auto& list = font->lists_[g.code & 0xFF];
    auto same = std::find_if(list.begin(), list.end(),
                             [&](std::uint32_t k) { return font->glyphs_[k].code == g.code; });
    if (same != list.end()) {
      font->glyphs_[*same] = g;
    } else {
      list.push_back(static_cast<std::uint32_t>(font->glyphs_.size()));
      font->glyphs_.push_back(g);
    }
  }
  return font;
}

// Each row has its own byte length, so rows decode independently. For width 8, the bytes 02, 83
// 05, 81 00 give one pixel of level 2, five of level 3, then level 1 for the remaining two,
// because a count of 0 means the rest of the row.
bool CUfiFont::Decode(const Glyph& g, const std::uint8_t* levels, std::uint8_t* out) {
  const std::uint64_t codes = RowCodesStart(g);
  if (codes == 0) return false;
  const std::uint32_t n = g.bitmap[0];
  const std::uint8_t* row_table = g.bitmap + 3 + n;
  const std::uint32_t w = g.width;
  std::uint64_t row_at = codes;
  for (std::uint32_t row = 0; row < g.height; ++row) {
    const std::uint64_t row_len = le::U16(row_table + 2 * row);
    if (g.length - row_at < row_len) return false;
    const std::uint8_t* p = g.bitmap + row_at;
    const std::uint8_t* end = p + row_len;
    row_at += row_len;
    std::uint8_t* dst = out + static_cast<std::size_t>(row) * w;
    std::uint32_t done = 0;
    while (done < w) {
      if (p == end) {
        // A row that stops short is transparent to its end.
        std::fill(dst + done, dst + w, std::uint8_t{0});
        break;
      }
      const std::uint8_t code = *p++;
      if (code < 0x80) {
        if (code >= n) return false;
        dst[done++] = levels[code];
        continue;
      }
      if (p == end) return false;  // a run without its count
      std::uint32_t run = *p++;
      if (run == 0) run = w - done;
      if (run > w - done) return false;
      // FF marks literal values and must be tested before the masked index, or it would be read as
      // a run of level 127.
      if (code == 0xFF) {
        if (static_cast<std::uint64_t>(end - p) < run) return false;
        std::memcpy(dst + done, p, run);
        p += run;
      } else {
        if ((code & 0x7Fu) >= n) return false;
        std::memset(dst + done, levels[code & 0x7F], run);
      }
      done += run;
    }
  }
  return true;
}

const std::uint8_t* CUfiFont::Keep(const Glyph& g, int slot, const std::uint8_t* levels) const {
  // The index comes from the glyph's address, so `g` must be a reference into this font, such as
  // Find returns, and not a copy.
  const auto k = static_cast<std::size_t>(&g - glyphs_.data());
  if (slot < 0 || slot >= kKeptSlots || k >= glyphs_.size()) return nullptr;
  auto& kept = kept_[static_cast<std::size_t>(slot)];
  if (k < kept.size() && kept[k]) return kept[k];
  const std::size_t need = std::size_t{g.width} * g.height + kKeptSlack;
  static_assert(kMaxGlyphValues + kKeptSlack <= kKeptBlock, "a glyph fits in a block");
  try {
    if (kept.size() < glyphs_.size()) kept.resize(glyphs_.size(), nullptr);
    // Glyphs are packed one after another, and the tail of a block too small for the next one is
    // abandoned. block_used_ starts at a full block, so the first call allocates. The budget
    // allows 32 blocks.
    if (kKeptBlock - block_used_ < need) {
      if ((blocks_.size() + 1) * kKeptBlock > kKeptBudget) return nullptr;
      blocks_.push_back(std::make_unique<std::uint8_t[]>(kKeptBlock));
      block_used_ = 0;
    }
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  std::uint8_t* out = blocks_.back().get() + block_used_;
  // The space is claimed after decoding succeeds, so a failed glyph leaves it for the next.
  if (!Decode(g, levels, out)) return nullptr;
  block_used_ += need;
  kept[k] = out;
  return out;
}

const CUfiFont::Glyph* CUfiFont::Find(std::uint16_t code) const {
  for (std::uint32_t k : lists_[code & 0xFF])
    if (glyphs_[k].code == code) return &glyphs_[k];
  return nullptr;
}
