/*
 * Keeps 256 colour entries and serves requests to set, read, load and match colours. The stored
 * entries stay unscaled: the brightness level is applied to a copy that SetEntries sends over the
 * bus, so the level can change many times without loss. FromTable does not write the entries
 * itself but sends MSG_SET_PALETTE_ENTRIES, which CPlayView hands back to SetEntries. Colour
 * tables are held through TableRef for the length of one call, so their colours must be copied or
 * used before it ends.
 */
#include "player/palette.h"

#include <algorithm>
#include <cstring>

#include "common/msgids.h"
#include "platform/le_bytes.h"

namespace {

constexpr std::uint32_t kColourTable = FourCC("CTBL");

// A "CTBL" resource held for one operation: a uint16 count, then that many
// red, green, blue triples. The count is cut to what the resource holds.
class TableRef {
 public:
  TableRef(CDispatcher* bus, std::uint32_t id) : bus_(bus), id_(id) {
    if (!bus_ || id_ == 0) return;
    data_ = static_cast<const std::uint8_t*>(bus_->GetResource(id_, kColourTable));
    if (!data_) return;
    const std::uint32_t size = bus_->GetResourceSize(id_, kColourTable);
    if (size < 2) return;
    const std::uint16_t n = le::U16(data_);
    // The header's count cannot lead past the data: a resource of 11 bytes that claims 5 colours
    // has room for (11 - 2) / 3 = 3, so count_ is 3.
    count_ = static_cast<std::int32_t>(std::min<std::uint64_t>(n, (std::uint64_t{size} - 2) / 3));
  }
  ~TableRef() {
    // Releases just what the constructor obtained. A resource shorter than two bytes is still
    // released, since it counts as found with no colours.
    if (data_) bus_->ReleaseResource(id_, kColourTable);
  }
  // A copy would release the same resource a second time.
  TableRef(const TableRef&) = delete;
  TableRef& operator=(const TableRef&) = delete;

  bool Found() const { return data_ != nullptr; }
  std::int32_t Count() const { return count_; }
  // The cast relies on Rgb being three bytes without padding. Call it after Found(), and drop the
  // pointer before the TableRef goes.
  const Rgb* Colours() const { return reinterpret_cast<const Rgb*>(data_ + 2); }

 private:
  CDispatcher* bus_;
  std::uint32_t id_;
  const std::uint8_t* data_ = nullptr;
  std::int32_t count_ = 0;
};

// Cuts [first, first + count) to the 256 entries; false when nothing is left.
bool ClipToPalette(std::int32_t first, std::int32_t& count) {
  if (first < 0 || first > 255 || count < 1) return false;
  // With first 250 and count 20, count becomes 6. A negative first is refused above rather than
  // moved to 0.
  count = std::min(count, 256 - first);
  return true;
}

}  // namespace

// The mean red m shifts weight between red and blue while green keeps a factor of 4. No root is
// taken, so results serve for comparison. Black against (255, 0, 0) gives m = 127 and 639 * 65025
// >> 8 = 162308.
std::int32_t ColourDistance(Rgb a, Rgb b) {
  const std::int32_t m = (a.red + b.red) / 2;
  const std::int32_t dr = a.red - b.red, dg = a.green - b.green, db = a.blue - b.blue;
  return (((512 + m) * dr * dr) >> 8) + 4 * dg * dg + (((767 - m) * db * db) >> 8);
}

CPlayerPalette::CPlayerPalette() { RebuildColourTable(); }

bool CPlayerPalette::Create(CDispatcher* bus) {
  if (!module_.Init(bus)) return false;
  for (int i = 0; i < 255; ++i) entries_[i] = PaletteEntry{0, 0, 0, 1};
  entries_[255] = PaletteEntry{255, 255, 255, 0};
  RebuildColourTable();
  return true;
}

void CPlayerPalette::RebuildColourTable() {
  for (int k = 0; k < 256; ++k) {
    const PaletteEntry& e = entries_[k];
    const std::uint32_t alpha = (k == 0 || k == 255) ? 0u : 255u;
    // Built from the unscaled entries, so the level has no effect here. Entry 5 holding 1, 2, 3
    // becomes 0xFF010203.
    colours_[k] = alpha << 24 | std::uint32_t{e.red} << 16 | std::uint32_t{e.green} << 8 | e.blue;
  }
}

void CPlayerPalette::SetEntries(MsgWord triples_word, std::int32_t first, std::int32_t count,
                                std::int32_t level, bool display_flag) {
  const bool clipped = ClipToPalette(first, count);
  const Rgb* triples = clipped ? WordArray<const Rgb>(triples_word, count) : nullptr;
  // A refused array must leave before level_ is written. An empty range goes on, stores the level
  // and stops at the later check.
  if (clipped && triples_word != 0 && !triples) return;
  if (level == -1) level = level_;
  // The cast sends negative levels other than -1 to 100 as well, as they turn into huge unsigned
  // values.
  if (static_cast<std::uint32_t>(level) > 100) level = 100;
  level_ = level;
  if (!clipped) return;

  if (triples) {
    for (std::int32_t i = 0; i < count; ++i) {
      const Rgb& c = triples[i];
      entries_[first + i] = PaletteEntry{c.red, c.green, c.blue, 1};
    }
    for (std::int32_t k = first + count; k < 256; ++k) entries_[k].flags = 1;
    // Entries 0 and 255 stay black and white whatever the triples hold, even when the range covers
    // them.
    entries_[255] = PaletteEntry{255, 255, 255, 1};
    entries_[0] = PaletteEntry{0, 0, 0, 1};
    RebuildColourTable();
  }

  std::array<PaletteEntry, 256> scaled = entries_;
  for (std::int32_t k = first; k < first + count; ++k) {
    scaled[k].red = static_cast<std::uint8_t>(scaled[k].red * level / 100);
    scaled[k].green = static_cast<std::uint8_t>(scaled[k].green * level / 100);
    scaled[k].blue = static_cast<std::uint8_t>(scaled[k].blue * level / 100);
  }
  // Undoes the scaling for the two fixed entries; at level 50 the white would otherwise go out as
  // 127.
  scaled[255].red = scaled[255].green = scaled[255].blue = 255;
  scaled[0].red = scaled[0].green = scaled[0].blue = 0;

  CDispatcher* bus = module_.Bus();
  if (!bus) return;
  // The pointer leads to the first entry of the range, inside a local array, so it is valid no
  // longer than this call.
  MessageBuf<4> host(MSG_HOST_SET_PALETTE, PtrWord(&scaled[first]), 1, first, count);
  bus->Send(&host);
  if (!display_flag) {
    MessageBuf<4> invalidate(MSG_INVALIDATE_SCREEN, 0, 0, 0, 0);
    bus->Send(&invalidate);
  }
}

void CPlayerPalette::GetEntries(MsgWord out_word, std::int32_t first, std::int32_t count) const {
  if (!ClipToPalette(first, count)) return;
  Rgb* out = WordArray<Rgb>(out_word, count);
  if (!out) return;
  for (std::int32_t i = 0; i < count; ++i) {
    // Callers get the stored colour, not the dimmed one, so reading entries and setting them again
    // does not darken them.
    const PaletteEntry& e = entries_[first + i];
    out[i] = Rgb{e.red, e.green, e.blue};
  }
}

void CPlayerPalette::GetColourTable(std::uint32_t table_id, MsgWord out_word, std::int32_t first,
                                    std::int32_t count) const {
  if (out_word == 0) return;
  TableRef table(module_.Bus(), table_id);
  if (!table.Found() || table.Count() < 1) return;
  // A start outside the table is moved inside, not refused: with 10 colours, first 20 and count 5
  // become first 9 and count 1.
  first = std::clamp(first, 0, table.Count() - 1);
  if (count > table.Count() - first) count = table.Count() - first;
  Rgb* out = count < 1 ? nullptr : WordArray<Rgb>(out_word, count);
  if (!out) return;
  std::memcpy(out, table.Colours() + first, sizeof(Rgb) * static_cast<std::size_t>(count));
}

MsgWord CPlayerPalette::FromTable(std::uint32_t table_id, std::int32_t level) {
  CDispatcher* bus = module_.Bus();
  if (!bus) return 0;
  // A level of -1 turns into 65535 here, which SetEntries cuts to 100, so this path cannot ask to
  // keep the current level.
  level &= 0xFFFF;
  if (table_id == 0) {
    // Table 0 means the stored palette: the null array makes SetEntries send entries 1 to 254
    // again at the new level.
    MessageBuf<4> set(MSG_SET_PALETTE_ENTRIES, 0, 1, 254, level);
    bus->Send(&set);
    return 1;
  }
  TableRef table(bus, table_id);
  if (!table.Found()) return 0;
  // The message points into the resource, which table keeps held until after the Send. An empty
  // table still answers 1 and sets the level alone.
  MessageBuf<4> set(MSG_SET_PALETTE_ENTRIES, PtrWord(table.Colours()), 0, std::min(table.Count(), 256),
                    level);
  bus->Send(&set);
  return 1;
}

bool CPlayerPalette::LoadTable(std::uint32_t id, std::array<Rgb, 256>& out, std::int32_t* count) const {
  out.fill(Rgb{0, 0, 0});
  *count = 0;
  if (id == 0) {
    // Id 0 selects the stored entries, so a map can be built to or from the current palette.
    for (int k = 0; k < 256; ++k) out[k] = Rgb{entries_[k].red, entries_[k].green, entries_[k].blue};
    *count = 256;
    return true;
  }
  TableRef table(module_.Bus(), id);
  if (!table.Found()) return false;
  *count = std::min(table.Count(), 256);
  std::memcpy(out.data(), table.Colours(), sizeof(Rgb) * static_cast<std::size_t>(*count));
  return true;
}

MsgWord CPlayerPalette::BuildColourMap(MsgWord out_word, std::uint32_t source_id, std::uint32_t target_id,
                                       std::int32_t first, std::int32_t count) const {
  // Both maps: source to target (256 bytes), then target to source (entries 1-254).
  std::uint8_t* out = WordArray<std::uint8_t>(out_word, 256 + 255);
  if (!out) return 0;
  std::array<Rgb, 256> a, b;
  std::int32_t a_count, b_count;
  if (!LoadTable(source_id, a, &a_count) || !LoadTable(target_id, b, &b_count)) return 0;
  // An empty range is no failure: the fixed bytes 0 and 255 are still written and the second map
  // is filled with 0.
  if (!ClipToPalette(first, count)) count = 0;
  // Only the tables' own entries are searched and mapped: a table of fewer
  // than 256 colours has nothing beyond its count, and an entry it lacks
  // maps to 0.
  const std::int32_t b_last = std::min(254, b_count - 1);
  const std::int32_t a_end = std::min(first + count, a_count);

  // Source to target: the nearest of the target's entries 1-254.
  for (std::int32_t i = 0; i < count; ++i) {
    const std::int32_t k = first + i;
    if (k <= 0 || k >= 255) continue;
    std::int32_t best = 0;
    if (k < a_count && b_last >= 1) {
      best = 1;
      std::int32_t best_d = ColourDistance(b[1], a[k]);
      for (std::int32_t j = 2; j <= b_last; ++j) {
        const std::int32_t d = ColourDistance(b[j], a[k]);
        // The strict comparison keeps the lowest index when two entries are equally near.
        if (d < best_d) best = j, best_d = d;
      }
    }
    out[k] = static_cast<std::uint8_t>(best);
  }
  out[0] = 0;
  out[255] = 255;
  // Target to source: the position within the source range.
  for (std::int32_t i = 1; i <= 254; ++i) {
    std::int32_t best = 0;
    if (i < b_count && first < a_end) {
      std::int32_t best_d = ColourDistance(b[i], a[first]);
      for (std::int32_t k = first + 1; k < a_end; ++k) {
        const std::int32_t d = ColourDistance(b[i], a[k]);
        // Stored relative to first: with first 10, a match at source entry 14 is written as 4.
        if (d < best_d) best = k - first, best_d = d;
      }
    }
    out[256 + i] = static_cast<std::uint8_t>(best);
  }
  return 1;
}
