#include "engine/display/lzh2.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <utility>

#include "platform/le_bytes.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

const char* LzH2_statusWords(std::int16_t status, bool still) {
  switch (status) {
    case kLzH2ReadError:
    case kLzH2End:
      return "cut short or unreadable";
    case kLzH2NoMemory:
      return "too large for the memory there is";
    case kLzH2BadFile:
      return still ? "damaged, or not an LzH2 picture" : "damaged, or not an LzH2 movie";
    case kLzH2Unsupported:
      return still ? "" : "a still picture, not a movie";
    case kLzH2NoStream:
      return "missing, or it cannot be opened";
    default:
      return "";
  }
}

std::int16_t LzH2_readHeader(const std::uint8_t* data, std::size_t size, LzH2Header& out) {
  if (data == nullptr || size < kLzH2HeaderSize) return kLzH2BadFile;
  if (std::memcmp(data, "LzH2", 4) != 0) return kLzH2BadFile;
  LzH2Header h;
  h.flags = le::U16(data + 4);
  h.height = le::U16(data + 6);
  h.width = le::U16(data + 8);
  h.colourByte = data[12];
  h.reduced = data[13];
  for (int i = 0; i < 5; ++i) h.listBytes[i] = data[14 + i];
  h.value3 = data[19];
  h.value1 = le::S16(data + 20);
  h.value2 = le::S16(data + 22);
  h.bandSymbols = le::U16(data + 26);
  h.dataBlockLength = le::U16(data + 28);
  h.firstBandLength = le::U16(data + 30);
  h.nonZero = le::U16(data + 32);
  if ((h.flags & kLzH2Required) == 0 || (h.flags & 0x1C00) != 0) return kLzH2Unsupported;
  if ((h.flags & 0x4000) != 0) return kLzH2BadFile;
  out = h;
  return kLzH2Ok;
}

namespace {

// Bytes that n colours of three 6-bit components take.
std::size_t PackedColourBytes(int n) { return (static_cast<std::size_t>(n) * 18 + 7) / 8; }

// Unpacks n colours, most significant bit first.
void UnpackColours(const std::uint8_t* in, int n, std::uint8_t* out) {
  std::size_t bit = 0;
  for (int i = 0; i < 3 * n; ++i) {
    int v = 0;
    for (int b = 0; b < 6; ++b, ++bit) v = (v << 1) | ((in[bit / 8] >> (7 - bit % 8)) & 1);
    out[i] = static_cast<std::uint8_t>(v);
  }
}

}  // namespace

std::int16_t FilePalette::read(const LzH2Header& header, const std::uint8_t* block, std::size_t size,
                               std::size_t& pos) {
  *this = FilePalette();
  const auto avail = [&](std::size_t n) { return pos <= size && n <= size - pos; };
  setMask_ = (header.flags & kLzH2SetMask) != 0;
  colours_ = header.colours();
  reduced_ = header.reduced;
  if ((header.flags & kLzH2NamedPalette) != 0) {
    named_ = true;
    reduced_ = 0;
    if (!avail(12)) return kLzH2BadFile;
    std::memcpy(name_, block + pos, 8);
    checksum_ = le::U32(block + pos + 8);
    pos += 12;
    return kLzH2Ok;
  }
  const std::size_t a = static_cast<std::size_t>(colours_);
  const std::size_t b = static_cast<std::size_t>(reduced_);
  hasSecond_ = (header.flags & kLzH2NoSecondTable) == 0;
  hasNibbles_ = (header.flags & kLzH2NibbleTable) != 0 && a > 0;
  const std::size_t nibbleBytes = hasNibbles_ ? (a - 1 + 1) / 2 + (a - 1) : 0;
  reducedAt_ = 3 * a;
  reductionAt_ = reducedAt_ + 3 * b;
  secondAt_ = reductionAt_ + (b > 0 ? a : 0);
  nibblesAt_ = secondAt_ + (hasSecond_ ? a : 0);
  buffer_.assign(nibblesAt_ + nibbleBytes, 0);

  const std::size_t colourBytes = PackedColourBytes(colours_);
  if (!avail(colourBytes)) return kLzH2BadFile;
  UnpackColours(block + pos, colours_, buffer_.data());
  pos += colourBytes;
  const std::size_t reducedBytes = PackedColourBytes(reduced_);
  if (!avail(reducedBytes)) return kLzH2BadFile;
  UnpackColours(block + pos, reduced_, buffer_.data() + reducedAt_);
  pos += reducedBytes;
  const auto copy = [&](std::size_t at, std::size_t n) {
    if (!avail(n)) return false;
    if (n == 0) return true;
    std::memcpy(buffer_.data() + at, block + pos, n);
    pos += n;
    return true;
  };
  if (b > 0 && !copy(reductionAt_, a)) return kLzH2BadFile;
  // Every colour names one of the reduced colours: the table is laid into
  // the frame's palette beside the reduced colours' own places.
  for (std::size_t i = 0; i < (b > 0 ? a : 0); ++i)
    if (buffer_[reductionAt_ + i] >= b) return kLzH2BadFile;
  if (hasSecond_ && !copy(secondAt_, a)) return kLzH2BadFile;
  if (hasNibbles_ && !copy(nibblesAt_, nibbleBytes)) return kLzH2BadFile;
  return kLzH2Ok;
}

std::int16_t LzH2_readDataBlock(const LzH2Header& header, const std::uint8_t* block, std::size_t size,
                                LzH2DataBlock& out) {
  out = LzH2DataBlock();
  std::size_t pos = 0;
  if (const std::int16_t st = out.palette.read(header, block, size, pos); st != kLzH2Ok) return st;
  const auto avail = [&](std::size_t n) { return pos <= size && n <= size - pos; };
  out.hotspotX = header.width / 2;
  out.hotspotY = header.height / 2;
  if ((header.flags & kLzH2HasHotspot) != 0) {
    if (!avail(4)) return kLzH2BadFile;
    out.hotspotX = le::S16(block + pos);
    out.hotspotY = le::S16(block + pos + 2);
    pos += 4;
  }
  if (header.movie()) {
    if (!avail(8)) return kLzH2BadFile;
    out.frameCount = le::S32(block + pos);
    out.timeBase = le::U16(block + pos + 4);
    pos += 8;
  } else if (header.navigable()) {
    if (!avail(14)) return kLzH2BadFile;
    out.frameCount = le::S32(block + pos);
    out.axisFlags = le::U16(block + pos + 4);
    for (int i = 0; i < 3; ++i) {
      int v = le::S16(block + pos + 6 + 2 * i);
      if (v < 0) {
        std::swap(out.permutation[2 * i], out.permutation[2 * i + 1]);
        v = -v;
      }
      out.axis[i] = static_cast<std::int16_t>(v);
    }
    if ((out.axisFlags & 1) != 0) {
      std::swap(out.permutation[0], out.permutation[2]);
      std::swap(out.permutation[1], out.permutation[3]);
    }
    out.timeBase = out.axis[2] > 50 ? out.axis[2] : 100;
    pos += 14;
  }
  for (int i = 0; i < 5; ++i) {
    if (!avail(header.listBytes[i])) return kLzH2BadFile;
    out.listAt[i] = pos;
    pos += header.listBytes[i];
  }
  return kLzH2Ok;
}

std::int16_t LzH2_readFrameIndex(const std::uint8_t* data, std::size_t size, std::int32_t count,
                                 std::vector<LzH2FrameRecord>& out) {
  out.clear();
  if (count < 0) return kLzH2BadFile;
  const std::size_t n = static_cast<std::size_t>(count);
  if (n > size / 20) return kLzH2BadFile;
  out.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* r = data + 20 * i;
    out[i].offset = le::U32(r);
    out[i].bandLength = le::U16(r + 4);
    for (int k = 0; k < 6; ++k) out[i].neighbours[k] = le::U16(r + 6 + 2 * k);
  }
  return kLzH2Ok;
}

std::int16_t LzH2_readBand(const LzH2Header& header, const std::uint8_t* record, std::size_t size,
                           LzH2Band& out) {
  out = LzH2Band();
  const bool positioned = header.positioned();
  const std::size_t fixed = positioned ? 20 : 16;
  if (record == nullptr || size < 2) return kLzH2BadFile;
  out.rowPairs = le::U16(record);
  if (out.rowPairs == 0) {  // ends the frame
    if (size >= 14) out.nextLength = le::U16(record + 12);
    return kLzH2Ok;
  }
  if (size < fixed) return kLzH2BadFile;
  for (int i = 0; i < 5; ++i) out.symbols[i] = le::U16(record + 2 + 2 * i);
  out.nextLength = le::U16(record + 12);
  const std::uint16_t word = le::U16(record + 14);
  if (positioned) {
    out.columns = word & 0x7FFF;
    out.last = (word & 0x8000) != 0;
    out.y = le::U16(record + 16);
    out.x = le::U16(record + 18);
  } else {
    if (word != 0) return kLzH2BadFile;
    out.columns = header.blockColumns();
  }
  out.planesAt = fixed;
  return kLzH2Ok;
}

void LzH2_offsetTable(bool movie, LzH2Offset* out) {
  int k = 0;
  out[k++] = {0, 0};
  if (!movie) {
    for (int dx = -6; dx <= -2; ++dx) out[k++] = {0, dx};
    for (int dy = -4; dy <= -2; ++dy) {
      for (int dx = 0; dx <= 6; ++dx) out[k++] = {dy, dx};
      for (int dx = -6; dx <= -1; ++dx) out[k++] = {dy, dx};
    }
    for (int dx = -6; dx <= -2; ++dx) out[k++] = {-1, dx};
    return;
  }
  for (int dy = -3; dy <= -2; ++dy)
    for (int dx = -6; dx <= 5; ++dx) out[k++] = {dy, dx};
  for (int dx = -6; dx <= -2; ++dx) out[k++] = {-1, dx};
  for (int dx = 2; dx <= 5; ++dx) out[k++] = {-1, dx};
  for (int dx = -6; dx <= -2; ++dx) out[k++] = {0, dx};
  for (int dx = 1; dx <= 5; ++dx) out[k++] = {0, dx};
  for (int dy = 1; dy <= 2; ++dy)
    for (int dx = -6; dx <= 5; ++dx) out[k++] = {dy, dx};
}

void LzH2_byteOffsets(bool movie, std::int32_t rowStep, std::int32_t* out) {
  LzH2Offset table[kLzH2MovieOffsets];
  LzH2_offsetTable(movie, table);
  const int n = movie ? kLzH2MovieOffsets : kLzH2StillOffsets;
  for (int i = 0; i < n; ++i) out[i] = table[i].dy * rowStep + table[i].dx;
}

void LzH2_offsetReach(const std::int32_t* offsets, int count, std::ptrdiff_t& lowest,
                      std::ptrdiff_t& highest) {
  lowest = 0;
  highest = 0;
  for (int k = 0; k < count; ++k) {
    lowest = std::min<std::ptrdiff_t>(lowest, offsets[k]);
    highest = std::max<std::ptrdiff_t>(highest, offsets[k]);
  }
}

namespace {

// Reads the planes of one band with every count checked. It works on its
// own copy of where each plane stands (kept in registers while a row pair
// is decoded) and hands it back with save().
class PlaneReader {
 public:
  PlaneReader(const LzH2Planes& planes, const LzH2BlockCursor& cursor)
      : data0_(planes.data[0]), count0_(planes.count[0]), space0_(planes.plane0Space), pos0_(cursor.pos[0]) {
    for (int i = 1; i < 5; ++i) {
      start_[i] = planes.data[i];
      at_[i] = planes.data[i] + std::min(cursor.pos[i], planes.count[i]);
      end_[i] = planes.data[i] + planes.count[i];
    }
  }
  void save(LzH2BlockCursor& cursor) const {
    cursor.pos[0] = pos0_;
    for (int i = 1; i < 5; ++i) cursor.pos[i] = static_cast<std::size_t>(at_[i] - start_[i]);
  }

  // The next byte of plane 1-4; kCheck false when the caller has made sure
  // through room() that the plane holds it.
  template <bool kCheck = true>
  bool byte(int plane, std::uint8_t& v) {
    if (kCheck && at_[plane] == end_[plane]) return false;
    v = *at_[plane]++;
    return true;
  }

  // Where plane 1-4 stands, and a move past n of its bytes the caller has
  // made sure are there.
  const std::uint8_t* at(int plane) const { return at_[plane]; }
  void skip(int plane, std::size_t n) { at_[plane] += n; }

  // The bytes of plane 1-4 not read yet.
  std::size_t left(int plane) const { return static_cast<std::size_t>(end_[plane] - at_[plane]); }

  // How many blocks can surely be decoded without running past a plane: a
  // block takes at most two bytes of plane 1, one of planes 2 and 3 and
  // eight of plane 4.
  std::size_t room() const { return std::min({left(1) / 2, left(2), left(3), left(4) / 8}); }

  // The next group of plane 0 as one word: bytes 1, 0, 3, 2 from the top.
  bool group(std::uint32_t& word) {
    if (!peekGroup(0, word)) return false;
    pos0_ += 4;
    return true;
  }

  // The group `ahead` groups past the next one, as group() would read it,
  // without moving; and a move past n groups peekGroup() has read.
  bool peekGroup(std::size_t ahead, std::uint32_t& word) const {
    const std::size_t p = pos0_ + 4 * ahead;
    if (p + 4 > space0_) return false;
    const auto at = [&](std::size_t i) -> std::uint32_t {
      return i < count0_ ? data0_[i] : 0;  // padding reads as zero
    };
    word = at(p + 1) << 24 | at(p) << 16 | at(p + 3) << 8 | at(p + 2);
    return true;
  }
  void skipGroups(std::size_t n) { pos0_ += 4 * n; }

 private:
  const std::uint8_t* data0_;
  std::size_t count0_;
  std::size_t space0_;
  std::size_t pos0_;
  const std::uint8_t* start_[5] = {};
  const std::uint8_t* at_[5] = {};
  const std::uint8_t* end_[5] = {};
};

bool Inside(const LzH2Canvas& c, std::ptrdiff_t at, std::ptrdiff_t n) {
  return at >= 0 && n >= 0 && static_cast<std::size_t>(at) <= c.size &&
         static_cast<std::size_t>(n) <= c.size - static_cast<std::size_t>(at);
}

// Whether the two rows of `bytes` bytes from `at` on, and those `off`
// from them, lie in the canvas.
bool RunInside(const LzH2Canvas& c, std::ptrdiff_t at, std::ptrdiff_t bytes, std::ptrdiff_t off) {
  return Inside(c, at, bytes) && Inside(c, at + c.rowStep, bytes) && Inside(c, at + off, bytes) &&
         Inside(c, at + off + c.rowStep, bytes);
}

// Copies a W-pixel wide, 2-row unit from src to dst (each row read whole
// before it is written); with kChecked, only where both lie in the canvas.
// `last` gets the unit's last pixel of each row.
template <bool kChecked, int W>
bool CopyUnit(std::uint8_t* base, std::ptrdiff_t step, const LzH2Canvas& c, std::ptrdiff_t dst,
              std::ptrdiff_t src, std::uint8_t (&last)[2]) {
  for (int row = 0; row < 2; ++row) {
    const std::ptrdiff_t d = dst + row * step;
    const std::ptrdiff_t s = src + row * step;
    if (kChecked && (!Inside(c, d, W) || !Inside(c, s, W))) return false;
    std::uint8_t tmp[W];
    std::memcpy(tmp, base + s, W);
    std::memcpy(base + d, tmp, W);
    last[row] = tmp[W - 1];
  }
  return true;
}

// For each 8-bit pattern of a block, 0xFF in the bytes of the pixels whose
// bit is set: the top row's four pixels in bytes 0-3 of memory, the bottom
// row's in bytes 4-7.
constexpr std::array<std::uint64_t, 256> kBlockPatternBytes = [] {
  std::array<std::uint64_t, 256> out{};
  for (unsigned bits = 0; bits < 256; ++bits)
    for (int i = 0; i < 8; ++i) {
      if (((bits >> i) & 1) == 0) continue;
      const int byte = std::endian::native == std::endian::little ? i : 7 - i;
      out[bits] |= std::uint64_t{0xFF} << (8 * byte);
    }
  return out;
}();

// The eight pixels of a two-colour block: bit i of `bits` picks `one` for
// pixel i (0-3 the top row, 4-7 the bottom one), else `zero`.
inline void FillBlock(std::uint8_t* px, std::ptrdiff_t step, unsigned bits, std::uint8_t zero,
                      std::uint8_t one) {
  const std::uint64_t z = zero * 0x0101010101010101u;
  const std::uint64_t block = z ^ ((z ^ one * 0x0101010101010101u) & kBlockPatternBytes[bits & 255u]);
  std::memcpy(px, &block, 4);
  std::memcpy(px + step, reinterpret_cast<const std::uint8_t*>(&block) + 4, 4);
}

// Copies the two rows of `bytes` bytes (a multiple of 4) from `from` to
// `to`, where no row read lies on a row written, and gives the state of each
// four-pixel block copied the last pixel of each of its rows. The state is
// taken from the values moved, as they are moved: reading the rows again
// would wait for stores still in flight.
inline void CopyBlockRows(std::uint8_t* to, const std::uint8_t* from, std::ptrdiff_t step,
                          std::ptrdiff_t bytes, std::uint8_t* st) {
  std::ptrdiff_t i = 0;
#if defined(__SSE2__)
  // The lines written a little further on are asked for ahead: the stores
  // wait for them otherwise. (A hint only, never a read: the address may
  // lie past the rows.)
  const auto fetchAhead = [](const std::uint8_t* p) {
    __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(p) + 128), 1);
  };
  for (; bytes - i >= 16; i += 16) {
    fetchAhead(to + i);
    fetchAhead(to + step + i);
    const __m128i top = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
    const __m128i bottom = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + step + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), top);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + step + i), bottom);
    // Each block's two last pixels in the two 16-bit halves of its lane,
    // then packed to bytes: top, bottom of block 0, then of block 1...
    const __m128i last =
        _mm_or_si128(_mm_srli_epi32(top, 24), _mm_slli_epi32(_mm_srli_epi32(bottom, 24), 16));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(st + i / 2), _mm_packus_epi16(last, last));
  }
#endif
  for (; i < bytes; i += 4) {
    std::uint8_t top[4];
    std::uint8_t bottom[4];
    std::memcpy(top, from + i, 4);
    std::memcpy(bottom, from + step + i, 4);
    std::memcpy(to + i, top, 4);
    std::memcpy(to + step + i, bottom, 4);
    st[i / 2] = top[3];
    st[i / 2 + 1] = bottom[3];
  }
}

// How many of the n bytes from `p` on equal `v`.
inline int LeadingBytes(const std::uint8_t* p, int n, std::uint8_t v) {
  const std::uint64_t all = v * 0x0101010101010101u;
  int m = 0;
  for (; m + 8 <= n; m += 8) {
    std::uint64_t w = 0;
    std::memcpy(&w, p + m, 8);
    if (const std::uint64_t differ = w ^ all; differ != 0)
      return m + (std::endian::native == std::endian::little ? std::countr_zero(differ)
                                                             : std::countl_zero(differ)) /
                     8;
  }
  while (m < n && p[m] == v) ++m;
  return m;
}

// How many blocks from the next one on, up to `most`, make a run: their
// codes are `kind` (1 copy, 3 two-colour) and the bytes from `bytes` on (of
// the plane that kind reads first) are `v`. The codes are those left in
// `word`, then, once it holds nothing else, those of the groups that
// follow. `inWord` gets how many of the run's codes `word` holds.
inline int RunOf(std::uint32_t kind, std::uint32_t word, const PlaneReader& in, const std::uint8_t* bytes,
                 std::uint8_t v, int most, int& inWord) {
  const std::uint32_t all = kind * 0x55555555u;
  std::uint32_t w = word;
  int n = 0;
  for (std::size_t g = 0;; ++g) {
    const std::uint32_t other = w ^ all;  // fields of the kind read as 00
    const int fields = other == 0 ? 16 : std::countl_zero(other) / 2;
    const int same = LeadingBytes(bytes + n, std::min(fields, most - n), v);
    if (g == 0) inWord = same;
    n += same;
    if (same < fields || n == most) return n;
    // The run goes on into the next group only past a group whose codes it
    // takes to the end: all 16 of them, or for `word` all it still holds
    // that are not zero (zero codes at a group's end are no blocks).
    // SkipCodes counts 16 codes for each group after the word.
    if (fields < 16 && (g != 0 || w << (2 * fields) != 0)) return n;
    if (!in.peekGroup(g, w)) return n;
  }
}

// Moves past `done` codes, the first `inWord` of them left in `word` and
// the rest in the groups that follow (counted by RunOf).
inline void SkipCodes(int done, int inWord, PlaneReader& in, std::uint32_t& word, bool& load) {
  if (done <= inWord) {
    word = done == 16 ? 0 : word << (2 * done);
  } else {
    const auto rest = static_cast<std::size_t>(done - inWord);
    const std::size_t whole = rest / 16;
    const int part = static_cast<int>(rest % 16);
    word = 0;
    if (part != 0) {
      in.peekGroup(whole, word);
      word <<= 2 * part;
    }
    in.skipGroups(whole + (part != 0 ? 1 : 0));
  }
  load = word == 0;
}

// The most blocks a run of copies with the offset index k may take: its
// source rows may not meet the rows it writes, nor may its two written rows
// meet. None for an index past the table (the block alone refuses it).
inline int CopyReach(const std::int32_t* offsets, int offsetCount, std::ptrdiff_t step, std::uint8_t k) {
  if (k >= offsetCount) return 0;
  if (k == 0) return std::numeric_limits<int>::max();  // nothing is copied
  const std::ptrdiff_t off = offsets[k];
  const auto size = [](std::ptrdiff_t d) { return d < 0 ? -d : d; };
  const std::ptrdiff_t reach = std::min({size(off), size(off + step), size(off - step), size(step)});
  return static_cast<int>(std::min<std::ptrdiff_t>(reach / 4, std::numeric_limits<int>::max()));
}

// A run of two-colour blocks whose colours are both new (the usual case):
// the next `m` blocks are such ones, `colours` and `patterns` are where
// planes 4 and 2 stand, `px` is the first block's top-left pixel and `st`
// its colour state; the plane bytes of the m blocks the caller has made
// sure are there. A block's new colours are its state, so the state is a
// copy of plane 4.
inline void TwoColourRun(std::uint8_t* px, std::ptrdiff_t step, std::uint8_t* st, int m,
                         const std::uint8_t* colours, const std::uint8_t* patterns) {
  int j = 0;
#if defined(__SSE2__)
  // Four blocks at a time: each row of them is one sixteen-byte store.
  for (; j + 4 <= m; j += 4) {
    const __m128i pairs = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(colours + 2 * j));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(st + 2 * j), pairs);
    const __m128i bytes = _mm_unpacklo_epi8(pairs, pairs);
    const __m128 low = _mm_castsi128_ps(_mm_unpacklo_epi16(bytes, bytes));   // zero, one of blocks 0, 1
    const __m128 high = _mm_castsi128_ps(_mm_unpackhi_epi16(bytes, bytes));  // and of blocks 2, 3
    const __m128i zero = _mm_castps_si128(_mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i one = _mm_castps_si128(_mm_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1)));
    const __m128 masks01 =
        _mm_castsi128_ps(_mm_set_epi64x(static_cast<long long>(kBlockPatternBytes[patterns[j + 1]]),
                                        static_cast<long long>(kBlockPatternBytes[patterns[j]])));
    const __m128 masks23 =
        _mm_castsi128_ps(_mm_set_epi64x(static_cast<long long>(kBlockPatternBytes[patterns[j + 3]]),
                                        static_cast<long long>(kBlockPatternBytes[patterns[j + 2]])));
    const __m128i top = _mm_castps_si128(_mm_shuffle_ps(masks01, masks23, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i bottom = _mm_castps_si128(_mm_shuffle_ps(masks01, masks23, _MM_SHUFFLE(3, 1, 3, 1)));
    const __m128i differ = _mm_xor_si128(zero, one);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(px + 4 * j), _mm_xor_si128(zero, _mm_and_si128(differ, top)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(px + step + 4 * j),
                     _mm_xor_si128(zero, _mm_and_si128(differ, bottom)));
  }
#endif
  for (; j < m; ++j) {
    FillBlock(px + 4 * j, step, patterns[j], colours[2 * j], colours[2 * j + 1]);
    st[2 * j] = colours[2 * j];
    st[2 * j + 1] = colours[2 * j + 1];
  }
}

// Blocks [c, end) of the row pair at `row`. kChecked tests every pixel read
// or written against the canvas; without it the caller has made sure that
// all the row pair can reach lies inside. kPlanes tests every plane byte
// read; without it the caller has made sure through room() that they are
// there.
template <bool kChecked, bool kPlanes>
bool DecodeColumns(const LzH2Canvas& canvas, std::ptrdiff_t row, const std::int32_t* offsets, int offsetCount,
                   std::uint8_t* state, int c, int end, PlaneReader& inRef, std::uint32_t& wordRef,
                   bool& loadRef) {
  const std::ptrdiff_t step = canvas.rowStep;
  std::uint8_t* const base = canvas.base;
  // Local copies, kept in registers: the pixel stores could otherwise
  // alias them.
  PlaneReader in = inRef;
  std::uint32_t word = wordRef;
  bool load = loadRef;
  const auto done = [&](bool ok) {
    inRef = in;
    wordRef = word;
    loadRef = load;
    return ok;
  };
  for (; c < end; ++c) {
    const std::ptrdiff_t at = row + 4 * c;
    if (kChecked && (!Inside(canvas, at, 4) || !Inside(canvas, at + step, 4))) return done(false);
    if (load && !in.group(word)) return done(false);
    {
      // Runs of copies of one offset and of two-colour blocks with new
      // colours, whose codes may go on past the word; as long as the
      // planes hold their bytes. With kChecked a run is taken only when
      // all it reads and writes lies in the canvas; else its blocks are
      // decoded one at a time, and the first that reaches outside fails.
      const std::uint32_t kind = word >> 30;
      const int most = end - c;
      int inWord = 0;
      int n = 0;
      if (kind == 1) {
        const int room = kPlanes ? static_cast<int>(std::min<std::size_t>(most, in.left(1))) : most;
        if (room > 0) {
          // A run is counted only as far as its offset lets it be copied
          // whole: a longer one is taken in parts, and copies within a row
          // pair (never a run) are not counted again at each block.
          const std::uint8_t k = *in.at(1);
          const int longest = std::min(room, CopyReach(offsets, offsetCount, step, k));
          if (longest >= 2) {
            const int m = RunOf(1, word, in, in.at(1), k, longest, inWord);
            // Both rows copied whole (offset 0 copies nothing): within
            // CopyReach no row read lies on a row written.
            if (m >= 2 && (!kChecked || RunInside(canvas, at, 4 * std::ptrdiff_t{m}, offsets[k]))) {
              if (k != 0)
                CopyBlockRows(base + at, base + at + offsets[k], step, 4 * std::ptrdiff_t{m}, state + 2 * c);
              n = m;
            }
          }
        }
        in.skip(1, static_cast<std::size_t>(n));
      } else if (kind == 3) {
        const int room = kPlanes
                             ? static_cast<int>(std::min<std::size_t>(
                                   {static_cast<std::size_t>(most), in.left(3), in.left(2), in.left(4) / 2}))
                             : most;
        if (room > 0) n = RunOf(3, word, in, in.at(3), 0, room, inWord);
        if (kChecked && !RunInside(canvas, at, 4 * std::ptrdiff_t{n}, 0)) n = 0;
        TwoColourRun(base + at, step, state + 2 * c, n, in.at(4), in.at(2));
        in.skip(3, static_cast<std::size_t>(n));
        in.skip(4, 2 * static_cast<std::size_t>(n));
        in.skip(2, static_cast<std::size_t>(n));
      }
      if (n != 0) {
        SkipCodes(n, inWord, in, word, load);
        c += n - 1;
        continue;
      }
    }
    const std::uint32_t code = word >> 30;
    word <<= 2;
    load = word == 0;
    std::uint8_t* st = state + 2 * c;
    std::uint8_t* px = base + at;
    if (code < 2) {
      std::uint8_t k = 0;
      if (!in.byte<kPlanes>(1, k) || k >= offsetCount) return done(false);
      if (k == 0) continue;
      std::uint8_t last[2];
      if (!CopyUnit<kChecked, 4>(base, step, canvas, at, at + offsets[k], last)) return done(false);
      st[0] = last[0];
      st[1] = last[1];
    } else if (code == 2) {
      std::uint8_t kl = 0;
      std::uint8_t kr = 0;
      if (!in.byte<kPlanes>(1, kl) || !in.byte<kPlanes>(1, kr) || kl >= offsetCount || kr >= offsetCount)
        return done(false);
      std::uint8_t left[2];
      std::uint8_t right[2];
      if (!CopyUnit<kChecked, 2>(base, step, canvas, at, at + offsets[kl], left)) return done(false);
      st[0] = left[1];
      if (!CopyUnit<kChecked, 2>(base, step, canvas, at + 2, at + 2 + offsets[kr], right)) return done(false);
      st[1] = right[1];
    } else {
      std::uint8_t x = 0;
      if (!in.byte<kPlanes>(3, x)) return done(false);
      if (x == 36) {
        for (int i = 0; i < 8; ++i)
          if (!in.byte<kPlanes>(4, px[(i / 4) * step + i % 4])) return done(false);
        st[0] = px[3];
        st[1] = px[step + 3];
        continue;
      }
      std::uint8_t colour[2];
      if (x == 0) {  // both colours new: the usual case
        std::uint8_t p = 0;
        if (!in.byte<kPlanes>(4, colour[0]) || !in.byte<kPlanes>(4, colour[1]) || !in.byte<kPlanes>(2, p))
          return done(false);
        st[0] = colour[0];
        st[1] = colour[1];
        FillBlock(px, step, p, colour[0], colour[1]);
        continue;
      }
      for (int j = 0; j < 2; ++j) {
        const int choice = j == 0 ? x % 8 : x / 8;
        switch (choice) {
          case 0:
            if (!in.byte<kPlanes>(4, colour[j])) return done(false);
            break;
          case 1:
          case 2:
            if (c == 0) return done(false);  // no column to the left
            colour[j] = st[choice - 1 - 2];
            break;
          case 3:
          case 4:
            colour[j] = st[choice - 3];
            break;
          default:
            return done(false);
        }
      }
      std::uint8_t p = 0;
      if (!in.byte<kPlanes>(2, p)) return done(false);
      st[0] = colour[0];
      st[1] = colour[1];
      FillBlock(px, step, p, colour[0], colour[1]);
    }
  }
  return done(true);
}

// One row pair of blocks from `row` on: runs of blocks the planes surely
// hold are decoded without testing each plane byte. Once the planes are
// short of that (near a band's end, where they surely hold fewer blocks
// than remain), the rest is decoded testing every byte, in one go.
template <bool kChecked>
bool DecodeRowPair(const LzH2Canvas& canvas, std::ptrdiff_t row, const std::int32_t* offsets, int offsetCount,
                   std::uint8_t* state, int columns, const LzH2Planes& planes, LzH2BlockCursor& cursor) {
  constexpr std::size_t kShortRun = 16;
  PlaneReader in(planes, cursor);
  bool ok = true;
  for (int c = 0; ok && c < columns;) {
    const auto left = static_cast<std::size_t>(columns - c);
    const std::size_t room = in.room();
    if (room >= left || room >= kShortRun) {
      const int n = static_cast<int>(std::min(room, left));
      ok = DecodeColumns<kChecked, false>(canvas, row, offsets, offsetCount, state, c, c + n, in, cursor.word,
                                          cursor.load);
      c += n;
    } else {
      ok = DecodeColumns<kChecked, true>(canvas, row, offsets, offsetCount, state, c, columns, in,
                                         cursor.word, cursor.load);
      c = columns;
    }
  }
  in.save(cursor);
  return ok;
}

}  // namespace

std::int16_t LzH2_decodeBlocks(const LzH2Canvas& canvas, std::ptrdiff_t dest, const std::int32_t* offsets,
                               int offsetCount, std::uint8_t* state, int stateColumns, int rowPairs,
                               int columns, const LzH2Planes& planes) {
  LzH2BlockCursor cursor;
  return LzH2_decodeBlockRows(canvas, dest, offsets, offsetCount, state, stateColumns, rowPairs, columns,
                              planes, cursor);
}

std::int16_t LzH2_decodeBlockRows(const LzH2Canvas& canvas, std::ptrdiff_t dest, const std::int32_t* offsets,
                                  int offsetCount, std::uint8_t* state, int stateColumns, int rowPairs,
                                  int columns, const LzH2Planes& planes, LzH2BlockCursor& cursor) {
  if (columns > stateColumns || columns < 0 || rowPairs < 0) return kLzH2BadFile;
  const std::ptrdiff_t step = canvas.rowStep;
  // Everything a row pair can touch: its two rows and whatever the copy
  // offsets reach from them.
  std::ptrdiff_t lowest = 0;
  std::ptrdiff_t highest = 0;
  LzH2_offsetReach(offsets, offsetCount, lowest, highest);
  const std::ptrdiff_t below = std::min<std::ptrdiff_t>(0, step) + lowest;
  const std::ptrdiff_t span =
      std::max<std::ptrdiff_t>(0, step) + 4 * std::ptrdiff_t{columns} + highest - below;
  for (int r = 0; r < rowPairs; ++r) {
    const std::ptrdiff_t row = dest + 2 * r * step;
    const bool ok =
        Inside(canvas, row + below, span)
            ? DecodeRowPair<false>(canvas, row, offsets, offsetCount, state, columns, planes, cursor)
            : DecodeRowPair<true>(canvas, row, offsets, offsetCount, state, columns, planes, cursor);
    if (!ok) return kLzH2BadFile;
  }
  return kLzH2Ok;
}

void Pict_remapRows(std::uint8_t* dest, std::ptrdiff_t destStep, const std::uint8_t* src,
                    std::ptrdiff_t srcStep, int width, int rows, const std::uint8_t* table, bool skip255) {
  for (int r = 0; r < rows; ++r) {
    std::uint8_t* d = dest + r * destStep;
    const std::uint8_t* s = src + r * srcStep;
    for (int x = 0; x < width; ++x) {
      if (skip255 && s[x] == 255) continue;
      d[x] = table[s[x]];
    }
  }
}

int LzH2_alphabet(int plane, bool movie, int base, bool transparent, std::uint8_t* out) {
  int n = 0;
  switch (plane) {
    case 0:
      for (int v = 0; v < 256; ++v)
        if ((v & 0xC0) != 0 && (v & 0x30) != 0 && (v & 0x0C) != 0 && (v & 0x03) != 0)
          out[n++] = static_cast<std::uint8_t>(v);
      return n;
    case 1:
      if (!movie) {
        for (int v = 1; v <= 49; ++v) out[n++] = static_cast<std::uint8_t>(v);
        return n;
      }
      break;
    case 3: {
      static const std::uint8_t kChoices[] = {0,  1,  2,  3,  4,  8,  10, 11, 12, 16, 17,
                                              19, 20, 24, 25, 26, 28, 32, 33, 34, 35, 36};
      for (std::uint8_t v : kChoices) out[n++] = v;
      return n;
    }
    case 4:
      for (int i = 0; i < 256; ++i) out[i] = static_cast<std::uint8_t>((base + i) & 0xFF);
      if (transparent) out[255] = 255;
      return 256;
    default:
      break;
  }
  for (int v = 0; v < 256; ++v) out[v] = static_cast<std::uint8_t>(v);
  return 256;
}

std::int16_t LzH2_decodePlanes(const LzH2Header& h, const RefPtr<HuffPlainDecoder>* decoders,
                               const std::uint8_t* record, std::size_t length, const LzH2Band& band,
                               std::vector<std::uint8_t>* bytes, LzH2Planes& planes) {
  const std::uint8_t* in = record + band.planesAt;
  std::size_t left = length - band.planesAt;
  std::size_t used = 0;
  for (int i = 0; i < 5; ++i) {
    const std::size_t count = band.symbols[i];
    used += i == 0 ? LzH2_plane0Space(count) : count;
    if (used > h.bandCapacity()) return kLzH2BadFile;
    // Every byte up to the count is decoded before it is read: the buffer
    // only grows, and what it held before is left for the decoder to write.
    if (bytes[i].size() < count) bytes[i].resize(count);
    planes.data[i] = bytes[i].data();
    planes.count[i] = count;
    if (count == 0) continue;
    if (!decoders[i]) return kLzH2BadFile;
    std::size_t consumed = 0;
    const std::int16_t st =
        decoders[i]->decode(in, left, static_cast<std::int32_t>(count), bytes[i].data(), consumed);
    if (st != kHuffOk) return st;
    in += consumed;
    left -= consumed;
  }
  planes.plane0Space = LzH2_plane0Space(band.symbols[0]);
  return kLzH2Ok;
}

std::int16_t LzH2_makeDecoders(const LzH2Header& h, const std::uint8_t* block, const LzH2DataBlock& data,
                               int base, RefPtr<HuffPlainDecoder>* decoders) {
  const bool transparent = (h.flags & kLzH2Transparent) != 0;
  for (int i = 0; i < 5; ++i) {
    if (h.listBytes[i] == 0) continue;
    std::uint8_t alphabet[256];
    const int n = LzH2_alphabet(i, !h.still(), base, transparent, alphabet);
    decoders[i] = new HuffPlainDecoder(block + data.listAt[i], h.listBytes[i], alphabet, n);
    if (decoders[i]->status() != kHuffOk) return decoders[i]->status();
  }
  return kLzH2Ok;
}

std::int16_t LzH2_decodeStill(const std::uint8_t* file, std::size_t size, int base, LzH2Still& out) {
  out = LzH2Still();
  LzH2Header& h = out.header;
  if (const std::int16_t st = LzH2_readHeader(file, size, h); st != kLzH2Ok) return st;
  if (h.nonZero == 0) return kLzH2BadFile;
  if (!h.still()) return kLzH2NotAllowed;
  if (h.dataBlockLength > size - kLzH2HeaderSize) return kLzH2BadFile;
  const std::uint8_t* block = file + kLzH2HeaderSize;
  if (const std::int16_t st = LzH2_readDataBlock(h, block, h.dataBlockLength, out.data); st != kLzH2Ok)
    return st;

  const int columns = h.blockColumns();
  const int rowPairs = h.rowPairs();
  out.stride = 4 * columns;
  const std::uint64_t bytes =
      static_cast<std::uint64_t>(out.stride) * 2 * static_cast<std::uint64_t>(rowPairs);
  if (bytes > kLzH2MaxPixels) return kLzH2NoMemory;

  RefPtr<HuffPlainDecoder> decoders[5];
  if (const std::int16_t st = LzH2_makeDecoders(h, block, out.data, base, decoders); st != kLzH2Ok) return st;

  try {
    out.pixels.assign(static_cast<std::size_t>(bytes), 0);
  } catch (const std::bad_alloc&) {
    return kLzH2NoMemory;
  }
  std::vector<std::uint8_t> state(2 * static_cast<std::size_t>(columns), 0);
  std::int32_t offsets[kLzH2StillOffsets];
  LzH2_byteOffsets(false, out.stride, offsets);
  const LzH2Canvas canvas{out.pixels.data(), out.pixels.size(), out.stride};
  std::vector<std::uint8_t> planeBytes[5];

  std::size_t pos = kLzH2HeaderSize + h.dataBlockLength;
  std::size_t length = h.firstBandLength;
  int row = 0;
  while (row < rowPairs) {
    if (length > size - pos) return kLzH2End;
    LzH2Band band;
    if (const std::int16_t st = LzH2_readBand(h, file + pos, length, band); st != kLzH2Ok) return st;
    if (band.rowPairs == 0) break;
    if (band.rowPairs > rowPairs - row) return kLzH2BadFile;
    LzH2Planes planes;
    if (const std::int16_t st = LzH2_decodePlanes(h, decoders, file + pos, length, band, planeBytes, planes);
        st != kLzH2Ok)
      return st;
    const std::int16_t st =
        LzH2_decodeBlocks(canvas, static_cast<std::ptrdiff_t>(row) * 2 * out.stride, offsets,
                          kLzH2StillOffsets, state.data(), columns, band.rowPairs, columns, planes);
    if (st != kLzH2Ok) return st;
    row += band.rowPairs;
    pos += length;
    length = band.nextLength;
  }
  return kLzH2Ok;
}

std::int16_t LzH2Movie::open(const std::uint8_t* file, std::size_t size, int base) {
  header_ = LzH2Header();
  data_ = LzH2DataBlock();
  for (int i = 0; i < 5; ++i) {
    decoders_[i].release();
    planeBytes_[i].clear();
  }
  index_.clear();
  pixels_.clear();
  state_.clear();
  current_ = -1;
  file_ = file;
  size_ = size;
  LzH2Header& h = header_;
  if (file == nullptr) return status_ = kLzH2NoStream;
  if ((status_ = LzH2_readHeader(file, size, h)) != kLzH2Ok) return status_;
  if (h.nonZero == 0) return status_ = kLzH2BadFile;
  if (h.still()) return status_ = kLzH2NotAllowed;
  if (h.dataBlockLength > size - kLzH2HeaderSize) return status_ = kLzH2BadFile;
  const std::uint8_t* block = file + kLzH2HeaderSize;
  if ((status_ = LzH2_readDataBlock(h, block, h.dataBlockLength, data_)) != kLzH2Ok) return status_;
  const int columns = h.blockColumns();
  stride_ = 4 * columns;
  const std::uint64_t bytes =
      static_cast<std::uint64_t>(stride_) * 2 * static_cast<std::uint64_t>(h.rowPairs());
  if (bytes > kLzH2MaxPixels) return status_ = kLzH2NoMemory;
  if ((status_ = LzH2_makeDecoders(h, block, data_, base, decoders_)) != kLzH2Ok) return status_;
  pos_ = kLzH2HeaderSize + h.dataBlockLength;
  length_ = h.firstBandLength;
  if (h.navigable()) {
    const std::int32_t records = data_.frameCount & 0xFFFF;
    if ((status_ = LzH2_readFrameIndex(file + pos_, size - pos_, records, index_)) != kLzH2Ok) return status_;
    pos_ += 20 * index_.size();
  }
  try {
    pixels_.assign(static_cast<std::size_t>(bytes), 0);
    state_.assign(2 * static_cast<std::size_t>(columns), 0);
  } catch (const std::bad_alloc&) {
    return status_ = kLzH2NoMemory;
  }
  LzH2_byteOffsets(true, stride_, offsets_);
  return status_ = kLzH2Ok;
}

std::int16_t LzH2Movie::decodeFrame(bool& changed, std::vector<PictRect>* rects) {
  changed = false;
  if (status_ != kLzH2Ok) return status_;
  const LzH2Header& h = header_;
  const bool positioned = h.positioned();
  const int rowPairs = h.rowPairs();
  if (!positioned && rects != nullptr) rects->push_back({0, 0, h.width - 1, h.height - 1});
  const LzH2Canvas canvas{pixels_.data(), pixels_.size(), stride_};
  int row = 0;
  for (;;) {
    if (pos_ > size_ || length_ > size_ - pos_) return status_ = kLzH2End;
    LzH2Band band;
    if ((status_ = LzH2_readBand(h, file_ + pos_, length_, band)) != kLzH2Ok) return status_;
    const std::size_t record = pos_;
    const std::size_t recordLength = length_;
    pos_ += length_;
    if (band.rowPairs == 0) {
      length_ = band.nextLength;
      return kLzH2Ok;
    }
    length_ = band.nextLength;
    LzH2Planes planes;
    if ((status_ = LzH2_decodePlanes(h, decoders_, file_ + record, recordLength, band, planeBytes_,
                                     planes)) != kLzH2Ok)
      return status_;
    changed = true;
    const int top = positioned ? band.y : 2 * row;
    const int left = positioned ? band.x : 0;
    if (band.columns > h.blockColumns() || left + 4 * band.columns > stride_ ||
        top + 2 * band.rowPairs > 2 * rowPairs)
      return status_ = kLzH2BadFile;
    const std::ptrdiff_t dest = static_cast<std::ptrdiff_t>(top) * stride_ + left;
    if ((status_ = LzH2_decodeBlocks(canvas, dest, offsets_, kLzH2MovieOffsets, state_.data(),
                                     h.blockColumns(), band.rowPairs, band.columns, planes)) != kLzH2Ok)
      return status_;
    if (positioned) {
      if (rects != nullptr)
        rects->push_back(
            {left, h.height - 2 * band.rowPairs - top, left + 4 * band.columns - 1, h.height - 1 - top});
      if (band.last) return kLzH2Ok;
    } else {
      row += band.rowPairs;
      if (row >= rowPairs) return kLzH2Ok;
    }
  }
}

std::int16_t LzH2Movie::nextFrame(bool& changed, std::vector<PictRect>* rects) {
  changed = false;
  if (status_ != kLzH2Ok) return status_;
  ++current_;
  if (length_ == 0) return status_ = kLzH2End;
  return decodeFrame(changed, rects);
}

std::int16_t LzH2Movie::rewind() {
  if ((status_ != kLzH2Ok && status_ != kLzH2End) || current_ < 0) return status_;
  pos_ = kLzH2HeaderSize + header_.dataBlockLength + 20 * index_.size();
  length_ = header_.firstBandLength;
  current_ = -1;
  return status_ = kLzH2Ok;
}

std::int16_t LzH2Movie::seekIndexed(std::int32_t n) {
  if (status_ != kLzH2Ok && status_ != kLzH2End) return status_;
  if (!header_.navigable()) return kLzH2NotAllowed;
  if (n < 0 || static_cast<std::size_t>(n) >= index_.size()) return kLzH2NoSuchFrame;
  const LzH2FrameRecord& r = index_[static_cast<std::size_t>(n)];
  if (r.offset > size_) return status_ = kLzH2NoStream;
  current_ = n;
  pos_ = r.offset;
  length_ = r.bandLength;
  return status_ = kLzH2Ok;
}

std::int32_t LzH2Movie::neighbour(int k) const {
  if (!header_.navigable() || k < 0 || k >= 6 || current_ < 0 ||
      static_cast<std::size_t>(current_) >= index_.size())
    return -1;
  return index_[static_cast<std::size_t>(current_)].neighbours[data_.permutation[k]];
}
