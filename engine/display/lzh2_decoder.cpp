/*
 * Decodes LzH2 pictures and movies from a stream into a Pict, one band at a time. open() reads the
 * header, data block, plane decoders and frame index as far as the mode asks. readBand() then
 * takes one record, which also names the length of the next, and drawBand() writes its planes into
 * the target; decodePicture() and decodeFrame() loop over the two. status_ keeps a fault, and
 * later decoding calls answer it; only status 18 is left again, by rewind() or seekIndexed(). The
 * colour state row and the rows kept beside the target carry over between frames, so delta frames
 * must be decoded in order.
 */
#include "engine/display/lzh2_decoder.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/display/palette.h"
#include "engine/display/rectlist.h"
#include "engine/foundation/diag.h"
#include "engine/foundation/xfstream.h"
#include "engine/runtime/startup.h"

namespace {

bool Transparent(const LzH2Header& h) { return (h.flags & kLzH2Transparent) != 0; }

// Adds a palette move to every byte of the colour state row; in a
// transparent picture 255 stays 255.
void MoveColours(std::uint8_t* bytes, std::size_t n, int delta, bool keep255) {
  // delta may be negative, and the sum wraps within a byte: 250 moved by 10 becomes 4, and 3 moved
  // by -5 becomes 254.
  for (std::size_t i = 0; i < n; ++i) {
    if (keep255 && bytes[i] == 255) continue;
    bytes[i] = static_cast<std::uint8_t>((bytes[i] + delta) & 0xFF);
  }
}

// Worked out in 64 bits, with a signed stride: in a bottom-up block the rows further down lie at
// lower offsets.
std::int64_t RowOffset(const Pict& p, std::int64_t r) {
  return static_cast<std::int64_t>(p.startOffset()) + r * p.stride();
}

// Whether row r of the picture (from the top) lies in its pixel block.
bool RowExists(const Pict& p, std::int64_t r) {
  if (r < 0 || !p.hasBlock()) return false;
  const std::int64_t at = RowOffset(p, r);
  return at >= 0 && at + p.rowBytes() <= static_cast<std::int64_t>(p.byteSize());
}

// The rows from the top that lie in the pixel block: those that exist
// form a run from row 0, found by halving instead of a row at a time.
int RowsInBlock(const Pict& p) {
  if (!RowExists(p, 0)) return 0;
  const std::int64_t step = p.stride() < 0 ? -static_cast<std::int64_t>(p.stride()) : p.stride();
  if (step == 0) return 1;
  // Two rows inside the block start less than byteSize() apart, so row byteSize / step + 1 cannot
  // exist and the halving has a true upper bound. With 640 bytes and a step of 64, out starts at
  // 11; the middles 5, 8 and 9 exist, 10 does not, and the answer is 10.
  std::int64_t in = 0;                                                    // a row known to exist
  std::int64_t out = static_cast<std::int64_t>(p.byteSize()) / step + 1;  // a row known not to
  while (out - in > 1) {
    const std::int64_t mid = in + (out - in) / 2;
    (RowExists(p, mid) ? in : out) = mid;
  }
  return static_cast<int>(out);
}

}  // namespace

LzH2Decoder::LzH2Decoder(const char* fileName, int mode, int base, bool makeTarget)
    : mode_(mode), base_(base & 0xFF) {
  // stream_ is set only when the file really opened; open() turns a null stream into status 11, so
  // a missing file needs no test of its own here.
  if (fileName != nullptr) {
    owned_ = std::make_unique<XfIStream>(fileName, xfmode::kIn | xfmode::kBinary);
    if (owned_->rdbuf()->isOpen()) stream_ = owned_.get();
  }
  open(makeTarget);
}

LzH2Decoder::LzH2Decoder(std::istream* stream, int mode, int base, bool makeTarget)
    : stream_(stream), mode_(mode), base_(base & 0xFF) {
  open(makeTarget);
}

LzH2Decoder::~LzH2Decoder() {
  target_.release();
  spillOwner_.release();
  for (auto& d : decoders_) d.release();
  // Only a stream this object made is closed; one passed in by the caller is left as it is.
  if (owned_) owned_->close();
}

std::int16_t LzH2Decoder::fail(std::int16_t status) { return status_ = status; }

// The caller says what running out of bytes means: 6 for the header and the frame index, 2 for the
// data block, 18 for a band record. A stream that reports a hard error gives 2 whatever was asked
// for. Nothing is stored in status_ here; callers do that through fail().
std::int16_t LzH2Decoder::readBytes(std::uint8_t* out, std::size_t n, std::int16_t shortStatus) {
  if (n == 0) return kLzH2Ok;
  stream_->read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(n));
  if (static_cast<std::size_t>(stream_->gcount()) == n) return kLzH2Ok;
  return stream_->bad() ? kLzH2ReadError : shortStatus;
}

std::int16_t LzH2Decoder::seekTo(std::int64_t position) {
  // A short read leaves the fail bit set, and seekg would then do nothing, so the bits are cleared
  // first. Rewinding after the end of the file depends on this.
  stream_->clear();
  stream_->seekg(static_cast<std::streamoff>(position));
  return stream_->fail() ? kLzH2NoStream : kLzH2Ok;
}

std::int64_t LzH2Decoder::position() const {
  if (stream_ == nullptr) return -1;
  const std::streamoff at = stream_->tellg();
  return static_cast<std::int64_t>(at);
}

std::int16_t LzH2Decoder::seekPosition(std::int64_t position) {
  if (stream_ == nullptr || position < 0) return kLzH2NoStream;
  return seekTo(position);
}

void LzH2Decoder::open(bool makeTarget) {
  if (stream_ == nullptr || stream_->fail()) {
    fail(kLzH2NoStream);
    return;
  }
  const std::streamoff at = stream_->tellg();
  // The picture may begin in the middle of a stream, so later positions are counted from here. A
  // stream that cannot tell its position counts from 0.
  start_ = at < 0 ? 0 : static_cast<std::int64_t>(at);
  std::uint8_t raw[kLzH2HeaderSize];
  if (std::int16_t st = readBytes(raw, sizeof raw, kLzH2BadFile); st != kLzH2Ok) {
    fail(st);
    return;
  }
  if (std::int16_t st = LzH2_readHeader(raw, sizeof raw, header_); st != kLzH2Ok) {
    fail(st);
    return;
  }
  status_ = kLzH2Ok;
  // A header-only mode ends here with status 0, before the checks and buffers that the later
  // stages need.
  if (mode_ < kLzH2ModePalette) return;
  const LzH2Header& h = header_;
  if (h.nonZero == 0) {
    fail(kLzH2BadFile);
    return;
  }
  // Counted in whole blocks and in 64 bits: a 65535 x 65535 header gives 65536 x 65536 = 2^32
  // bytes, which a 32-bit product would turn into 0 and let through.
  const std::uint64_t bytes = static_cast<std::uint64_t>(4 * h.blockColumns()) * 2 * h.rowPairs();
  if (bytes > kLzH2MaxPixels) {
    fail(kLzH2NoMemory);
    return;
  }
  try {
    state_.assign(2 * static_cast<std::size_t>(h.blockColumns()), 0);
    block_.assign(h.dataBlockLength, 0);
  } catch (const std::bad_alloc&) {
    fail(kLzH2NoMemory);
    return;
  }
  if (makeTarget) {
    RefPtr<Pict> pict = new Pict(h.width, h.height);
    if (h.width > 0 && h.height > 0 && !pict->hasBlock()) {
      fail(kLzH2NoMemory);
      return;
    }
    LzH2_clearPixels(*pict);
    target_ = pict;
    rowStep_ = pict->stride();
  }
  if (std::int16_t st = readBytes(block_.data(), block_.size(), kLzH2ReadError); st != kLzH2Ok) {
    fail(st);
    return;
  }
  if (std::int16_t st = LzH2_readDataBlock(h, block_.data(), block_.size(), data_); st != kLzH2Ok) {
    fail(st);
    return;
  }
  if (target_) {
    target_->hotspotX = data_.hotspotX;
    target_->hotspotY = data_.hotspotY;
    target_->transparent = Transparent(h) ? 1 : 0;
  }
  // Does nothing while the row step is still 0; attachTarget() works the offsets out once a target
  // brings its stride.
  computeOffsets();
  // Where rewind() returns to. With start_ 0 and a data block of 800 bytes this is 834; a
  // navigable movie of 10 frames adds its 200 index bytes below and gets 1034.
  firstBand_ = start_ + static_cast<std::int64_t>(kLzH2HeaderSize) + h.dataBlockLength;
  nextLength_ = h.firstBandLength;
  if (mode_ < kLzH2ModeTables) return;
  if (std::int16_t st = LzH2_makeDecoders(h, block_.data(), data_, base_, decoders_); st != kLzH2Ok) {
    fail(st);
    return;
  }
  if (h.navigable()) {
    // Just the low 16 bits are used, which keeps the index at or below 65535 x 20 = 1310700 bytes
    // even for a negative or huge frame count.
    const std::size_t records = static_cast<std::size_t>(data_.frameCount & 0xFFFF);
    std::vector<std::uint8_t> raw20;
    try {
      raw20.assign(20 * records, 0);
    } catch (const std::bad_alloc&) {
      fail(kLzH2NoMemory);
      return;
    }
    if (std::int16_t st = readBytes(raw20.data(), raw20.size(), kLzH2BadFile); st != kLzH2Ok) {
      fail(st);
      return;
    }
    if (std::int16_t st =
            LzH2_readFrameIndex(raw20.data(), raw20.size(), static_cast<std::int32_t>(records), index_);
        st != kLzH2Ok) {
      fail(st);
      return;
    }
    firstBand_ += static_cast<std::int64_t>(raw20.size());
  }
}

void LzH2Decoder::computeOffsets() {
  if (rowStep_ != 0) LzH2_byteOffsets(!header_.still(), rowStep_, offsets_);
}

std::int16_t LzH2Decoder::attachTarget(Pict* target, PictPoint offset, int base) {
  // A movie at its end can still be given a target (to be rewound).
  if (status_ != kLzH2Ok && status_ != kLzH2End) return status_;
  if (target == nullptr) {
    target_.release();
    return kLzH2Ok;
  }
  const LzH2Header& h = header_;
  // The target must hold whole blocks and not just the visible size: a picture 10 wide and 5 high
  // takes 12 bytes a row and 6 rows, added to the offset. These checks come before any member
  // changes, so a refused target leaves the old one attached.
  const std::int64_t needRowBytes = static_cast<std::int64_t>(offset.x) + 4 * h.blockColumns();
  const std::int64_t needRows = static_cast<std::int64_t>(offset.y) + 2 * h.rowPairs();
  if (offset.x < 0 || offset.y < 0 || !target->hasBlock() || target->rowBytes() < needRowBytes ||
      target->rows() < needRows)
    return kLzH2TargetTooSmall;
  // The first row decoded lies in the pixel block; rows past the block's
  // end (the second row of an odd picture's last row pair) are decoded
  // beside it.
  if (!RowExists(*target, offset.y)) return kLzH2TargetTooSmall;
  // The rows kept beside a picture stay with it while it is detached
  // between frames; another picture starts without them.
  if (target != spillOwner_.get()) {
    spill_.clear();
    spillOwner_ = target;
  }
  target->transparent = Transparent(h) ? 1 : 0;
  target->hotspotX = data_.hotspotX;
  target->hotspotY = data_.hotspotY;
  target_ = target;
  at_ = offset;
  // Copy offsets are in bytes and depend on the stride, sign included, so they are rebuilt when
  // the new target is laid out differently.
  if (target->stride() != rowStep_) {
    rowStep_ = target->stride();
    computeOffsets();
  }
  base &= 0xFF;
  if (base != base_) {
    // Palette indices live in two places that outlast a frame: plane 4's decoder and the colour
    // state row. Both have to move by the same amount or later blocks would mix two bases; going
    // from base 10 to 20, a stored 15 becomes 25. The decoder is absent in modes that stop before
    // the tables. Pixels already in the target are not changed here.
    if (decoders_[4]) decoders_[4]->rebase(base, base_, Transparent(h));
    MoveColours(state_.data(), state_.size(), base - base_, Transparent(h));
    base_ = base;
  }
  return kLzH2Ok;
}

std::int16_t LzH2Decoder::readBand(LzH2Band& band) {
  const std::size_t length = static_cast<std::size_t>(nextLength_);
  try {
    record_.resize(length);
  } catch (const std::bad_alloc&) {
    return fail(kLzH2NoMemory);
  }
  if (std::int16_t st = readBytes(record_.data(), length, kLzH2End); st != kLzH2Ok) return fail(st);
  if (std::int16_t st = LzH2_readBand(header_, record_.data(), length, band); st != kLzH2Ok) return fail(st);
  // Taken over as soon as the record is parsed, so the chain of lengths goes on even for an empty
  // band or while skipping. In those two cases the planes are not decoded and planes_ does not
  // belong to this band.
  nextLength_ = band.nextLength;
  if (band.rowPairs == 0 || skipping_) return kLzH2Ok;
  if (std::int16_t st =
          LzH2_decodePlanes(header_, decoders_, record_.data(), length, band, planeBytes_, planes_);
      st != kLzH2Ok)
    return fail(st);
  return kLzH2Ok;
}

std::int16_t LzH2Decoder::drawBand(const LzH2Band& band, int x, int y) {
  const LzH2Header& h = header_;
  // Bounds are those of the padded picture: at width 10 (12 pixels of blocks) a band of 2 columns
  // may start at x = 4 but not at 5. The test stands before the skipping return, so skipped bands
  // are held to it too.
  if (band.columns > h.blockColumns() || x < 0 || y < 0 || x + 4 * band.columns > 4 * h.blockColumns() ||
      y + 2 * band.rowPairs > 2 * h.rowPairs())
    return fail(kLzH2BadFile);
  if (skipping_) return kLzH2Ok;
  if (!target_) return fail(kLzH2NotAllowed);
  Pict& t = *target_;
  std::uint8_t* base = t.lockPixels();
  if (base == nullptr) return fail(kLzH2TargetTooSmall);
  const int offsetCount = h.still() ? kLzH2StillOffsets : kLzH2MovieOffsets;
  // The colour state row is handed over from its first entry: a positioned
  // band's first column takes the row's first entry whatever its left edge.
  const int first = at_.y + y;
  const int last = first + 2 * band.rowPairs - 1;
  // Movie copies reach two rows below the band.
  const int below = h.still() ? 0 : 2;
  // Existing rows form a run from row 0, so testing the band's first row and the lowest row a copy
  // may reach covers those between. This is the common case and needs no window.
  if (RowExists(t, first) && RowExists(t, last + below)) {
    const LzH2Canvas canvas{base, t.byteSize(), t.stride()};
    const std::ptrdiff_t dest = static_cast<std::ptrdiff_t>(t.startOffset()) +
                                static_cast<std::ptrdiff_t>(first) * t.stride() + at_.x + x;
    const std::int16_t st = LzH2_decodeBlocks(canvas, dest, offsets_, offsetCount, state_.data(),
                                              h.blockColumns(), band.rowPairs, band.columns, planes_);
    return st == kLzH2Ok ? st : fail(st);
  }
  // Some rows lie past the block: decode in a window of the rows the band
  // covers and may copy from (four above, two below in movies), laid out as the
  // target is, with the missing rows kept from frame to frame beside it.
  const std::size_t rb = static_cast<std::size_t>(t.rowBytes());
  const int missing = RowsInBlock(t);  // the first row past the block
  // Row `missing` is entry 0 of the kept rows; rows in the target, or too far past it, give null.
  // spill_.data() is fetched at each call, so the lambda stays valid after spill_ is allocated
  // further down.
  const auto spillRow = [&](int r) -> std::uint8_t* {
    const int i = r - missing;
    return i >= 0 && i < kSpillRows ? spill_.data() + static_cast<std::size_t>(i) * rb : nullptr;
  };
  // The window ends with the last row a copy may read: a row of the target,
  // or a row of the decoded picture kept beside it. A copy from further down
  // is outside the picture, as it is when the target holds every row.
  const int decodedLast = at_.y + 2 * h.rowPairs() - 1;
  const auto readable = [&](int r) {
    return RowExists(t, r) || (r <= decodedLast && r - missing < kSpillRows);
  };
  const int top = std::max(0, first - 4);
  // Take a movie 5 rows high at offset 0 whose block holds rows 0 to 4. Its last row pair covers
  // rows 4 and 5, so bottom starts at 7; rows 7 and 6 are past the decoded picture, and the window
  // ends at row 5.
  int bottom = last + below;
  while (bottom > last && !readable(bottom)) --bottom;

  // The leading row pairs whose every reach lies in rows of the target that
  // the window would hold (or past an edge the window and the target share)
  // are decoded in place; the window serves the rest.
  const std::ptrdiff_t step = t.stride();
  std::ptrdiff_t lowest = 0;
  std::ptrdiff_t highest = 0;
  LzH2_offsetReach(offsets_, offsetCount, lowest, highest);
  const int held = std::min(bottom, missing - 1);  // the last window row in the target
  const std::ptrdiff_t rowOffTop = RowOffset(t, top);
  const std::ptrdiff_t rowOffHeld = RowOffset(t, held);
  const std::ptrdiff_t shared = step < 0 ? rowOffTop + static_cast<std::ptrdiff_t>(rb) : rowOffTop;
  // Row 0 at the block's edge: past it both the window and the target end.
  const bool topIsEdge =
      top == 0 && (step < 0 ? shared == static_cast<std::ptrdiff_t>(t.byteSize()) : shared == 0);
  // The byte range of rows top to held. With a negative step the upper rows have the higher
  // addresses, so the two ends swap.
  const std::ptrdiff_t lowAddr = step < 0 ? rowOffHeld : rowOffTop;
  const std::ptrdiff_t highAddr = step < 0 ? rowOffTop + static_cast<std::ptrdiff_t>(rb) : rowOffHeld + rb;
  const std::ptrdiff_t x0 = at_.x + x;
  int direct = 0;
  // lo and hi bound every byte a row pair may touch, hi exclusive. Suppose 16-byte rows 0 to 6
  // exist, the reach is -64 to 0, and a still band 4 columns wide covers rows 4 to 7. The first
  // pair spans 0 to 96, within 112, and is drawn directly; the second ends at 128, so the loop
  // stops with direct = 1.
  while (direct < band.rowPairs && held >= first) {
    const std::ptrdiff_t a = RowOffset(t, first + 2 * direct) + x0;
    const std::ptrdiff_t lo = a + std::min<std::ptrdiff_t>(0, step) + lowest;
    const std::ptrdiff_t hi = a + std::max<std::ptrdiff_t>(0, step) + 4 * band.columns + highest;
    const bool loOk = lo >= lowAddr || (topIsEdge && step > 0);
    const bool hiOk = hi <= highAddr || (topIsEdge && step < 0);
    if (!loOk || !hiOk || first + 2 * direct + 1 > held) break;
    ++direct;
  }
  // Carries the plane positions and the current word from the direct part to the window part; a
  // fresh cursor there would decode the band's first blocks again.
  LzH2BlockCursor cursor;
  if (direct > 0) {
    const LzH2Canvas canvas{base, t.byteSize(), t.stride()};
    const std::ptrdiff_t dest =
        static_cast<std::ptrdiff_t>(t.startOffset()) + static_cast<std::ptrdiff_t>(first) * t.stride() + x0;
    const std::int16_t st = LzH2_decodeBlockRows(canvas, dest, offsets_, offsetCount, state_.data(),
                                                 h.blockColumns(), direct, band.columns, planes_, cursor);
    if (st != kLzH2Ok) return fail(st);
    if (direct == band.rowPairs) return kLzH2Ok;
  }
  // The window need only hold the rows the remaining row pairs can reach.
  const int rest = first + 2 * direct;
  const std::ptrdiff_t reach = std::max(-lowest, highest);
  // The reach rounded up to whole rows, plus one. A reach of 64 bytes with 16-byte rows gives 5,
  // so when row 6 is the first left to decode the window starts no higher than row 1.
  const int reachRows =
      1 + static_cast<int>((reach + static_cast<std::ptrdiff_t>(rb) - 1) / static_cast<std::ptrdiff_t>(rb));
  const int from = std::max(top, rest - reachRows);
  const std::size_t n = static_cast<std::size_t>(bottom - from + 1);
  const bool up = t.stride() < 0;
  // Rows are packed rb bytes apart in the target's own direction, because the decoder steps
  // through the window with t.stride(); the two sizes must agree. For rows 1 to 7 of 16 bytes, row
  // 6 sits at 80 top-down and at 16 bottom-up.
  const auto windowRow = [&](int r) {
    return (up ? static_cast<std::size_t>(bottom - r) : static_cast<std::size_t>(r - from)) * rb;
  };
  try {
    window_.assign(n * rb, 0);
    if (spill_.size() < kSpillRows * rb) spill_.assign(kSpillRows * rb, 0);
  } catch (const std::bad_alloc&) {
    return fail(kLzH2NoMemory);
  }
  // Whole rows are brought in, since copies read the earlier pixels and the parts of a row beside
  // the band must survive the write back. Rows found in neither place stay 0.
  for (int r = from; r <= bottom; ++r) {
    const std::uint8_t* src = RowExists(t, r) ? base + RowOffset(t, r) : spillRow(r);
    if (src != nullptr) std::memcpy(window_.data() + windowRow(r), src, rb);
  }
  const LzH2Canvas canvas{window_.data(), window_.size(), t.stride()};
  const std::ptrdiff_t dest = static_cast<std::ptrdiff_t>(windowRow(rest)) + x0;
  const std::int16_t st =
      LzH2_decodeBlockRows(canvas, dest, offsets_, offsetCount, state_.data(), h.blockColumns(),
                           band.rowPairs - direct, band.columns, planes_, cursor);
  if (st != kLzH2Ok) return fail(st);
  // Rows above `rest` and below `last` were only there to be copied from, so they are not written
  // back. Rows past the block go to spill_, where the next frame finds them.
  for (int r = rest; r <= last; ++r) {
    std::uint8_t* to = RowExists(t, r) ? base + RowOffset(t, r) : spillRow(r);
    if (to != nullptr) std::memcpy(to, window_.data() + windowRow(r), rb);
  }
  return kLzH2Ok;
}

// Decodes from wherever the stream stands, so seekIndexed() can pick the frame beforehand. Bands
// must not overrun the height: with 3 row pairs, a band of 2 followed by another of 2 is status 6.
// An empty band ends the picture early and leaves the remaining rows untouched. Status 8 is
// returned without being stored.
std::int16_t LzH2Decoder::decodePicture() {
  if (status_ != kLzH2Ok) return status_;
  if (mode_ != kLzH2ModePicture || header_.positioned() || !target_) return kLzH2NotAllowed;
  const int rowPairs = header_.rowPairs();
  int row = 0;
  while (row < rowPairs) {
    LzH2Band band;
    if (std::int16_t st = readBand(band); st != kLzH2Ok) return st;
    if (band.rowPairs == 0) break;
    if (band.rowPairs > rowPairs - row) return fail(kLzH2BadFile);
    if (std::int16_t st = drawBand(band, 0, 2 * row); st != kLzH2Ok) return st;
    row += band.rowPairs;
  }
  return kLzH2Ok;
}

std::int16_t LzH2Decoder::decodeFrame(bool& changed, RectList* rects) {
  changed = false;
  if (!header_.movie()) Diag_assertFailed("spdmovie", __LINE__);
  if (status_ != kLzH2Ok) return status_;
  if (mode_ < kLzH2ModeTables) return kLzH2NotAllowed;
  const LzH2Header& h = header_;
  const bool positioned = h.positioned();
  // Without positions the whole picture is reported, before any band is read; the rectangle is
  // there even if the frame turns out empty and `changed` stays false.
  if (!positioned && rects != nullptr) rects->add(ShortRect::fromRect({0, 0, h.width - 1, h.height - 1}));
  const int rowPairs = h.rowPairs();
  int row = 0;
  for (;;) {
    LzH2Band band;
    if (std::int16_t st = readBand(band); st != kLzH2Ok) return st;
    if (band.rowPairs == 0) return kLzH2Ok;
    changed = true;
    const int top = positioned ? band.y : 2 * row;
    const int left = positioned ? band.x : 0;
    if (std::int16_t st = drawBand(band, left, top); st != kLzH2Ok) return st;
    if (positioned) {
      // Rectangles count rows from the bottom and include both edges. At height 100, a band at x
      // 8, y 20 with 3 columns and 5 row pairs gives {8, 70, 19, 79}.
      if (rects != nullptr)
        rects->add(ShortRect::fromRect(
            {left, h.height - 2 * band.rowPairs - top, left + 4 * band.columns - 1, h.height - 1 - top}));
      if (band.last) return kLzH2Ok;
    } else {
      row += band.rowPairs;
      if (row >= rowPairs) return kLzH2Ok;
    }
  }
}

std::int16_t LzH2Decoder::nextFrame(bool& changed, RectList* rects) {
  changed = false;
  if (status_ != kLzH2Ok) return status_;
  // Advanced before the end test, so at status 18 current_ has gone one past the last frame. It is
  // then not negative, which rewind() requires.
  ++current_;
  if (nextLength_ == 0) return fail(kLzH2End);
  return decodeFrame(changed, rects);
}

// Does not seek: it expects the stream to be at the first band, as open() and rewind() leave it.
std::int16_t LzH2Decoder::decodeFirst() {
  if (status_ != kLzH2Ok) return status_;
  if (mode_ < kLzH2ModePicture || header_.still()) return kLzH2NotAllowed;
  current_ = 0;
  if (header_.navigable()) return decodePicture();
  bool changed = false;
  return decodeFrame(changed, nullptr);
}

std::int16_t LzH2Decoder::rewind() {
  // A negative current_ means no frame has been started, so there is nothing to go back over.
  // Otherwise only the position, record length and frame number are reset; the target's pixels and
  // the colour state row stay.
  if ((status_ != kLzH2Ok && status_ != kLzH2End) || current_ < 0) return status_;
  if (std::int16_t st = seekTo(firstBand_); st != kLzH2Ok) return fail(st);
  nextLength_ = header_.firstBandLength;
  current_ = -1;
  return status_ = kLzH2Ok;
}

// Only positions the stream, counting the record's offset from start_; decodePicture() then draws
// the frame. A bad number gives 9 without storing it, so the current frame remains usable.
std::int16_t LzH2Decoder::seekIndexed(std::int32_t n) {
  if (status_ != kLzH2Ok && status_ != kLzH2End) return status_;
  if (!header_.navigable() || mode_ < kLzH2ModeTables) return kLzH2NotAllowed;
  // Bounded by the records read, whatever the frame count says.
  if (n < 0 || static_cast<std::size_t>(n) >= index_.size() || n >= data_.frameCount) return kLzH2NoSuchFrame;
  const LzH2FrameRecord& r = index_[static_cast<std::size_t>(n)];
  if (std::int16_t st = seekTo(start_ + r.offset); st != kLzH2Ok) return fail(st);
  current_ = n;
  nextLength_ = r.bandLength;
  return status_ = kLzH2Ok;
}

std::int32_t LzH2Decoder::neighbour(int k) const {
  if (!header_.navigable() || k < 0 || k >= 6) Diag_assertFailed("spdmouse", __LINE__);
  if (current_ < 0 || static_cast<std::size_t>(current_) >= index_.size()) return -1;
  // The permutation turns direction k into a slot of the record: if its first entry is 1,
  // direction 0 reads neighbours[1].
  return index_[static_cast<std::size_t>(current_)].neighbours[data_.permutation[k]];
}

FilePict::~FilePict() = default;

void FilePict::destroy(int flags) {
  palette = FilePalette();
  Pict::destroy(flags);
}

// Decodes into a work picture of whole row pairs and copies out the visible part: a height of 5 is
// decoded as 6 rows and 5 are kept. Until decoding has succeeded only pict.status is written, so a
// bad file leaves the old picture in place. An empty picture skips decoding but still gets its
// palette and fields.
std::int16_t LzH2_loadPicture(FilePict& pict, const char* fileName) {
  RefPtr<LzH2Decoder> d = new LzH2Decoder(fileName, kLzH2ModePicture, 0, false);
  const LzH2Header& h = d->header();
  std::int16_t st = d->status();
  RefPtr<Pict> work;
  if (st == kLzH2Ok) {
    // Whole row pairs; the rows of the picture are copied out afterwards.
    work = new Pict(h.width, 2 * h.rowPairs());
    if (h.width > 0 && h.height > 0 && !work->hasBlock()) st = kLzH2NoMemory;
    // rows no band reaches (the bands may end early) are 0
    if (st == kLzH2Ok) LzH2_clearPixels(*work);
  }
  if (st == kLzH2Ok && h.width > 0 && h.height > 0) st = d->attachTarget(work.get(), {0, 0}, 0);
  if (st == kLzH2Ok && h.width > 0 && h.height > 0) st = d->decodePicture();
  pict.status = st;
  if (st != kLzH2Ok) return st;

  pict.setSize(h.width, h.height);
  if (h.width > 0 && h.height > 0) {
    if (!pict.hasBlock()) return pict.status = kLzH2NoMemory;
    for (std::int32_t y = 0; y < h.height; ++y)
      std::memcpy(pict.row(y), work->row(y), static_cast<std::size_t>(h.width));
  }
  const std::uint16_t f = h.flags;
  pict.flags = static_cast<std::uint16_t>(((f & kLzH2CountGiven) == 0 ? FilePict::kNoCountGiven : 0) |
                                          (h.reduced > 0 ? FilePict::kHasReduced : 0) |
                                          ((f & kLzH2NoSecondTable) == 0 ? FilePict::kHasSecondTable : 0) |
                                          ((f & kLzH2HasHotspot) != 0 ? FilePict::kHotspotGiven : 0) |
                                          ((f & kLzH2Linear) != 0 ? FilePict::kLinearMovie : 0) |
                                          (h.navigable() ? FilePict::kNavigableMovie : 0));
  pict.hotspotX = d->data().hotspotX;
  pict.hotspotY = d->data().hotspotY;
  pict.transparent = (f & kLzH2Transparent) != 0 ? 1 : 0;
  // The defaults apply only when all three values are 0; if one is set, the file's zeros are kept
  // as well.
  if (h.value1 == 0 && h.value2 == 0 && h.value3 == 0) {
    pict.value1 = 104;
    pict.value2 = 171;
    pict.value3 = 0;
  } else {
    pict.value1 = h.value1;
    pict.value2 = h.value2;
    pict.value3 = h.value3;
  }
  // Moved rather than copied, so the decoder no longer has a palette; status 13 marks it as
  // emptied.
  pict.palette = std::move(d->palette());
  d->setStatus(kLzH2HandedOver);
  return kLzH2Ok;
}

void LzH2_clearPixels(Pict& pict) {
  if (std::uint8_t* block = pict.hasBlock() ? pict.lockPixels() : nullptr)
    std::memset(block, 0, pict.byteSize());
}

QuadPalette* LzH2_loadPalette(const char* fileName, int which, std::int16_t& status) {
  RefPtr<LzH2Decoder> d = new LzH2Decoder(fileName, kLzH2ModePalette, 0, false);
  status = d->status();
  if (status != kLzH2Ok) return nullptr;
  const FilePalette& p = d->palette();
  const std::uint8_t* triples = which == 0 ? p.colourTable() : which == 1 ? p.reducedTable() : nullptr;
  const int count = which == 0 ? p.colours() : which == 1 ? p.reducedColours() : 0;
  // A palette given by name has no colour table of its own, so it ends here with 9, as does any
  // `which` other than 0 or 1.
  if (triples == nullptr || count <= 0) {
    status = kLzH2NoSuchFrame;
    return nullptr;
  }
  const VgaPalette vga(count, triples);
  auto* quad = new QuadPalette(vga);
  // A count that differs from the one asked for is taken as a failed allocation. On success the
  // object is returned without a reference taken here, so the caller must take it over.
  if (quad->count() != count) {
    RefObject::destroyIfUnreferenced(quad);
    status = kLzH2NoMemory;
    return nullptr;
  }
  return quad;
}

namespace {
bool g_setUp = false;
}  // namespace

void LzH2_setUp() {
  if (g_setUp) Diag_assertFailed("scapinit", __LINE__);
  g_setUp = true;
}

void LzH2_registerSetUp() {
  // Cleared at registration so that a new start-up run may perform the step again; within one run
  // a second LzH2_setUp() is an assertion failure.
  g_setUp = false;
  Startup_addStep("frame decoder set-up", &LzH2_setUp);
}

void LzH2_resetSetUpForTesting() { g_setUp = false; }
