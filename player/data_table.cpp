/*
 * Answers bus requests for the size, a cell or a tag of a table resource, and searches its cells.
 * No table is kept between requests: each one looks its resource up again through a Table object,
 * which checks the layout once and gives the resource back when the request ends. Cells are 32-bit
 * words stored row by row after a 16-byte header, optionally followed by a tag block of the same
 * shape. A search can resume because the caller's own output variables carry the last position.
 */
#include "player/data_table.h"

#include <algorithm>

#include "common/msgids.h"
#include "platform/le_bytes.h"

namespace {

constexpr std::uint32_t kTableType = FourCC("DTAB");
constexpr std::uint32_t kTagType = FourCC("TTAB");
constexpr std::uint64_t kHeader = 16;
constexpr std::uint64_t kTagHeader = 16;  // "TTAB" and three words before the tags

// A table as one request sees it: held from construction to destruction.
class Table {
 public:
  // Stops at the first failed check with the table invalid. The counts may already be set by then,
  // so callers ask Valid() before trusting them.
  Table(CDispatcher* bus, std::uint32_t id) : bus_(bus), id_(id) {
    data_ = static_cast<const std::uint8_t*>(bus_->GetResource(id_, kTableType));
    if (!data_) return;
    const std::uint64_t size = bus_->GetResourceSize(id_, kTableType);
    if (size < kHeader || le::U32(data_) != kTableType) return;
    columns_ = le::U32(data_ + 8);
    rows_ = le::U32(data_ + 12);
    // Both counts are 32-bit, so their product fits in 64 bits, but four times
    // it may not: compare the count of cells with the room the bytes hold.
    const std::uint64_t cells = std::uint64_t{columns_} * rows_;
    // For 3 columns and 2 rows this needs 6 cells, so at least 16 + 24 = 40 bytes. Passing it also
    // keeps the sums below from overflowing.
    if (cells > (size - kHeader) / 4) return;
    const std::uint64_t cell_bytes = cells * 4;
    // Set before the tags are looked at: a table without a tag block is still valid. With 3 by 2
    // cells the tags need 40 + 16 + 24 = 80 bytes, and the size test comes first so that the
    // marker is read only when it is there.
    valid_ = true;
    // The tag block must hold its marker, its header and every tag.
    tags_ = kHeader + cell_bytes + kTagHeader + cell_bytes <= size &&
            le::U32(data_ + kHeader + cell_bytes) == kTagType;
  }
  ~Table() {
    // An invalid table is released too, since the reference was taken before the checks.
    if (data_) bus_->ReleaseResource(id_, kTableType);
  }
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  bool Valid() const { return valid_; }
  bool HasTags() const { return tags_; }
  std::uint32_t Columns() const { return columns_; }
  std::uint32_t Rows() const { return rows_; }
  bool Contains(std::uint64_t column, std::uint64_t row) const { return column < columns_ && row < rows_; }
  // Does no range check; the caller uses Contains or stays within the counts. In a table 3 columns
  // wide, column 1 of row 2 is cell 7, at byte 16 + 28 = 44.
  std::uint32_t Cell(std::uint64_t column, std::uint64_t row) const {
    return le::U32(data_ + kHeader + 4 * (column + std::uint64_t{columns_} * row));
  }
  std::uint32_t Tag(std::uint64_t column, std::uint64_t row) const {
    const std::uint64_t cells = std::uint64_t{columns_} * rows_ * 4;
    return le::U32(data_ + kHeader + cells + kTagHeader + 4 * (column + std::uint64_t{columns_} * row));
  }

 private:
  CDispatcher* bus_;
  std::uint32_t id_;
  const std::uint8_t* data_ = nullptr;
  std::uint32_t columns_ = 0;
  std::uint32_t rows_ = 0;
  bool valid_ = false;
  bool tags_ = false;
};

std::uint32_t U32(const MessageRecord* msg, std::int32_t i) {
  return static_cast<std::uint32_t>(msg->IntArg(i));
}

// The search of MSG_TABLE_FIND; true with the hit in (*column, *row).
bool Find(const Table& t, const MessageRecord* msg, std::int32_t* out_column, std::int32_t* out_row) {
  // Widened to 64 bits so that first plus count cannot overflow and an empty range can end at -1.
  const std::int64_t first_c = U32(msg, 1), first_r = U32(msg, 2);
  const std::int64_t count_c = U32(msg, 3), count_r = U32(msg, 4);
  const std::uint32_t value = U32(msg, 5), tag = U32(msg, 6);
  const std::uint32_t flags = U32(msg, 9);
  const bool by_column = (flags & 2) != 0;

  const std::int64_t w = t.Columns(), h = t.Rows();
  // A count of 0 means up to the table's edge. In a table 4 wide, first 2 and count 3 give min(5,
  // 4) - 1 = 3 as the last column.
  const std::int64_t last_c = count_c == 0 ? w - 1 : std::min(first_c + count_c, w) - 1;
  const std::int64_t last_r = count_r == 0 ? h - 1 : std::min(first_r + count_r, h) - 1;
  if (last_c < first_c || last_r < first_r) return false;
  // A tag of 0, or a table without tags, matches on the value alone.
  const bool match_tags = tag != 0 && t.HasTags();

  std::int64_t c = 0, r = 0;
  // Resuming needs both outputs, as they hold the previous hit; the search goes on one cell after
  // it. By rows over columns 0 to 3, a hit at column 3 of row 1 resumes at column 0 of row 2.
  if ((flags & 1) && out_column && out_row) {
    c = *out_column;
    r = *out_row;
    if (by_column) {
      if (++r > last_r) r = first_r, ++c;
    } else {
      if (++c > last_c) c = first_c, ++r;
    }
    if (c > last_c || r > last_r) return false;
  }
  if (c < first_c) {
    c = first_c;
    --r;
  } else if (c > last_c) {
    c = last_c;
    ++r;
  }
  // Brings a new search from (0, 0) to the range's first cell: with first column 2 and first row
  // 1, c becomes 2, r drops to -1 and is clamped to 1.
  r = std::clamp(r, first_r, last_r);

  auto hit = [&](std::int64_t cc, std::int64_t rr) {
    if (t.Cell(static_cast<std::uint64_t>(cc), static_cast<std::uint64_t>(rr)) != value) return false;
    return !match_tags || t.Tag(static_cast<std::uint64_t>(cc), static_cast<std::uint64_t>(rr)) == tag;
  };
  auto answer = [&](std::int64_t cc, std::int64_t rr) {
    if (out_column) *out_column = static_cast<std::int32_t>(cc);
    if (out_row) *out_row = static_cast<std::int32_t>(rr);
    return true;
  };
  // Only the first column or row scanned begins at the starting cell; later ones begin at the
  // range's edge.
  if (by_column) {
    for (std::int64_t cc = c; cc <= last_c; ++cc)
      for (std::int64_t rr = cc == c ? r : first_r; rr <= last_r; ++rr)
        if (hit(cc, rr)) return answer(cc, rr);
  } else {
    for (std::int64_t rr = r; rr <= last_r; ++rr)
      for (std::int64_t cc = rr == r ? c : first_c; cc <= last_c; ++cc)
        if (hit(cc, rr)) return answer(cc, rr);
  }
  return false;
}

}  // namespace

bool CDataTable::Init(CDispatcher* bus) {
  if (!bus) return false;
  bus_ = bus;
  bus_->Subscribe(this, MSG_TABLE_SIZE, MSG_TABLE_NOP);
  return true;
}

void CDataTable::DeInit() {
  if (bus_) bus_->Unsubscribe(this, MSG_TABLE_SIZE, MSG_TABLE_NOP);
  bus_ = nullptr;
}

int CDataTable::HandleMessage(MessageRecord* msg, MsgWord* result) {
  if (!bus_ || msg->id < MSG_TABLE_SIZE || msg->id > MSG_TABLE_NOP) return 0;
  // Answered before a Table is made, so it touches no resource.
  if (msg->id == MSG_TABLE_NOP) return 1;
  const Table t(bus_, U32(msg, 0));
  switch (msg->id) {
    case MSG_TABLE_SIZE: {
      // A pointer the answer may not go through fails the request untouched.
      bool ok = true;
      auto* columns = msg->OutArg<std::int32_t>(1, &ok);
      auto* rows = msg->OutArg<std::int32_t>(2, &ok);
      if (!ok) {
        *result = 0;
        break;
      }
      if (columns) *columns = t.Valid() ? static_cast<std::int32_t>(t.Columns()) : 0;
      if (rows) *rows = t.Valid() ? static_cast<std::int32_t>(t.Rows()) : 0;
      *result = t.Valid() ? 1 : 0;
      break;
    }
    case MSG_TABLE_CELL:
      // An invalid table leaves the result as it came; a cell outside a valid one answers
      // kOutOfRange.
      if (!t.Valid()) break;
      *result = IntWord(static_cast<std::int32_t>(
          t.Contains(U32(msg, 1), U32(msg, 2)) ? t.Cell(U32(msg, 1), U32(msg, 2)) : kOutOfRange));
      break;
    case MSG_TABLE_TAG:
      *result = t.Valid() && t.HasTags() && t.Contains(U32(msg, 1), U32(msg, 2))
                    ? IntWord(static_cast<std::int32_t>(t.Tag(U32(msg, 1), U32(msg, 2))))
                    : 0;
      break;
    case MSG_TABLE_FIND: {
      bool ok = true;
      // A refused pointer clears `ok`, which keeps Find from running and writing through it.
      auto* column = msg->OutArg<std::int32_t>(7, &ok);
      auto* row = msg->OutArg<std::int32_t>(8, &ok);
      *result = ok && t.Valid() && Find(t, msg, column, row) ? 1 : 0;
      break;
    }
    default:
      break;
  }
  // The request counts as handled even when it failed; failure shows only in the result.
  return 1;
}
