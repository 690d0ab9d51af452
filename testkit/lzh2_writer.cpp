/*
 * Builds LzH2 files in memory, from hand-filled byte planes or from whole frames of pixels. The
 * frame functions cut pictures into blocks of 4 x 2 pixels, sort each block's data into the five
 * planes of a band and leave the coding to LzH2Writer::Write. Write makes two passes over the
 * bands: it first gathers statistics and codes the planes, then lays out header, data block, index
 * and band records, because headers and index need the coded lengths. EncodeFrameBands picks the
 * cheapest fitting form of a block, while the raw and positioned writers store plain pixels.
 */
#include "testkit/lzh2_writer.h"

#include <algorithm>

#include "engine/display/huffman.h"
#include "engine/display/lzh2.h"
#include "platform/le_bytes.h"

namespace testkit {

std::string LzH2Writer::Write() const {
  const bool movie = (flags & (kLzH2Linear | kLzH2Indexed)) != 0;
  const bool positioned = (flags & kLzH2Linear) != 0 && (flags & kLzH2Indexed) != 0;
  // A positioned band header has two more 16-bit fields, y and x, hence 20 bytes instead of 16.
  const std::size_t fixed = positioned ? 20 : 16;
  std::string lists;
  std::uint8_t list_bytes[5] = {};
  std::vector<std::string> coded(bands.size());
  std::size_t capacity = 0;
  // The header announces the space of the largest band, so this is a maximum over the bands, not a
  // sum of them all.
  for (const Band& b : bands) {
    std::size_t sum = LzH2_plane0Space(b.planes[0].size());
    for (int i = 1; i < 5; ++i) sum += b.planes[i].size();
    capacity = std::max(capacity, sum);
  }
  // Each plane gets one code, shared by all bands, so the statistics of every band must be in
  // before the first is coded. A plane that is empty everywhere gets no list, and its count in the
  // header stays 0.
  for (int i = 0; i < 5; ++i) {
    std::uint8_t alphabet[256];
    const int n = LzH2_alphabet(i, movie, 0, false, alphabet);
    HuffStats stats(1, alphabet, n);
    bool any = false;
    for (const Band& b : bands) {
      stats.count(b.planes[i].data(), b.planes[i].size(), 0);
      any = any || !b.planes[i].empty();
    }
    if (!any) continue;
    HuffCodes codes(stats, 8);
    const std::uint8_t* list = codes.packLengths();
    list_bytes[i] = codes.maxLengthCount();
    lists.append(reinterpret_cast<const char*>(list), list_bytes[i]);
    for (std::size_t k = 0; k < bands.size(); ++k) {
      const Bytes& plane = bands[k].planes[i];
      std::string out(plane.size() + 8, '\0');
      const std::size_t used = codes.encode(plane.data(), plane.size(),
                                            reinterpret_cast<std::uint8_t*>(out.data()), out.size(), 0);
      // With the planes in the outer loop, each band collects its coded planes in the order 0 to
      // 4.
      coded[k] += out.substr(0, used);
    }
  }
  std::vector<std::size_t> lengths;
  // All lengths are needed before any record is written, since each band header carries the length
  // of the next record. A band without row pairs is a bare 16-byte header, even in a positioned
  // movie.
  for (std::size_t k = 0; k < bands.size(); ++k)
    lengths.push_back(bands[k].row_pairs == 0 ? 16 : fixed + coded[k].size());
  std::string records;
  for (std::size_t k = 0; k < bands.size(); ++k) {
    const Band& b = bands[k];
    std::string r;
    le::Append16(r, static_cast<std::uint32_t>(b.row_pairs));
    for (int i = 0; i < 5; ++i) le::Append16(r, static_cast<std::uint32_t>(b.planes[i].size()));
    // The file header holds the first record's length and each band the next one's, so a reader
    // can follow the chain; 0 ends it.
    le::Append16(r, k + 1 < bands.size() ? static_cast<std::uint32_t>(lengths[k + 1]) : 0);
    // The top bit marks the last band of a frame: 3 columns are stored as 3, or as 0x8003 in the
    // last band.
    le::Append16(r, positioned ? static_cast<std::uint32_t>(b.columns | (b.last ? 0x8000 : 0)) : 0);
    if (b.row_pairs == 0) {
      records += r;
      continue;
    }
    if (positioned) {
      le::Append16(r, static_cast<std::uint32_t>(b.y));
      le::Append16(r, static_cast<std::uint32_t>(b.x));
    }
    records += r + coded[k];
  }
  // the colours, 18 bits each, most significant bit first
  std::string packed((colours.size() * 6 + 7) / 8, '\0');
  // Only the low six bits of each value are used. Bit 7 of the stream, for example, is bit 4 of
  // colours[1] and lands in the lowest bit of packed[0].
  for (std::size_t bit = 0; bit < colours.size() * 6; ++bit)
    if ((colours[bit / 6] >> (5 - bit % 6)) & 1)
      packed[bit / 8] = static_cast<char>(packed[bit / 8] | 0x80 >> bit % 8);
  const std::string block = packed + extra + lists + std::string(2, '\0');
  std::string index;
  // Offsets count from the start of the file: 34 header bytes, the data block, then 20 bytes for
  // each index entry. A change to either layout must change these numbers too.
  std::size_t offset = 34 + block.size() + 20 * neighbours.size();
  for (std::size_t k = 0; k < neighbours.size(); ++k) {
    le::Append32(index, static_cast<std::uint32_t>(offset));
    // Entry k describes band k, so neighbours and bands must run in step; an entry without a band
    // gets length 0.
    le::Append16(index, k < lengths.size() ? static_cast<std::uint32_t>(lengths[k]) : 0);
    for (int j = 0; j < 6; ++j)
      le::Append16(
          index, j < static_cast<int>(neighbours[k].size()) ? neighbours[k][static_cast<std::size_t>(j)] : 0);
    le::Append16(index, 0);
    if (k < lengths.size()) offset += lengths[k];
  }
  std::string s = "LzH2";
  le::Append16(s, flags);
  le::Append16(s, height);
  le::Append16(s, width);
  le::Append16(s, 0);
  s += static_cast<char>(colours.size() / 3);  // colours
  s += '\0';                                   // reduced colours
  s.append(reinterpret_cast<const char*>(list_bytes), 5);
  s += std::string(5, '\0');  // picture values
  le::Append16(s, 0);
  // The space is stored less 2, held at 0 for smaller values so that the subtraction cannot wrap.
  le::Append16(s, static_cast<std::uint32_t>(capacity >= 2 ? capacity - 2 : 0));
  le::Append16(s, static_cast<std::uint32_t>(block.size()));
  le::Append16(s, lengths.empty() ? 0 : static_cast<std::uint32_t>(lengths[0]));
  le::Append16(s, 1);
  return s + block + index + records;
}

std::string LzH2MovieTiming(std::int32_t frames, std::uint16_t time_base) {
  std::string s;
  le::Append32(s, static_cast<std::uint32_t>(frames));
  le::Append16(s, time_base);
  le::Append16(s, 0);
  return s;
}

std::string LzH2Navigation(std::int32_t frames, std::uint16_t axis_flags, std::int16_t axis1,
                           std::int16_t axis2, std::int16_t axis3) {
  std::string s;
  le::Append32(s, static_cast<std::uint32_t>(frames));
  le::Append16(s, axis_flags);
  // The cast keeps the two's complement bits, so an axis value of -3 goes in as 0xFFFD.
  le::Append16(s, static_cast<std::uint16_t>(axis1));
  le::Append16(s, static_cast<std::uint16_t>(axis2));
  le::Append16(s, static_cast<std::uint16_t>(axis3));
  le::Append16(s, 0);
  return s;
}

std::string LzH2RawPicture(const std::vector<std::uint8_t>& pixels, int width, int height, int band_rows,
                           bool movie, int frames) {
  LzH2Writer w;
  w.width = static_cast<std::uint16_t>(width);
  w.height = static_cast<std::uint16_t>(height);
  const int columns = width / 4;
  const int row_pairs = height / 2;
  if (movie) {
    w.flags |= kLzH2Linear;
    w.extra = LzH2MovieTiming(frames, 10);
  }
  // band_rows must be positive, or top would not advance. The last band takes what is left: 5 row
  // pairs in bands of 2 give 2, 2 and 1.
  for (int top = 0; top < row_pairs; top += band_rows) {
    LzH2Writer::Band b;
    b.row_pairs = std::min(band_rows, row_pairs - top);
    const int blocks = b.row_pairs * columns;
    // 0xFF holds four codes of 3. Codes are stored in byte pairs of eight blocks, so 9 blocks take
    // 4 bytes; with all bytes alike their order does not matter.
    b.planes[0].assign(static_cast<std::size_t>((blocks + 7) / 8 * 2), 0xFF);
    b.planes[3].assign(static_cast<std::size_t>(blocks), 36);
    for (int r = 0; r < b.row_pairs; ++r)
      for (int c = 0; c < columns; ++c)
        for (int i = 0; i < 8; ++i) {
          // Of the eight pixels, i / 4 picks the upper or lower row and i % 4 the column, the same
          // order as in the other encoders here.
          const std::size_t y = static_cast<std::size_t>(2 * (top + r) + i / 4);
          b.planes[4].push_back(
              pixels[y * static_cast<std::size_t>(width) + static_cast<std::size_t>(4 * c + i % 4)]);
        }
    w.bands.push_back(std::move(b));
  }
  for (int f = 1; f < frames && movie; ++f) {
    LzH2Writer::Band b;
    b.row_pairs = row_pairs;
    const int blocks = row_pairs * columns;
    // 0x55 holds four codes of 1, and each block's 0 in plane 1 makes it a skip, so these frames
    // repeat the first.
    b.planes[0].assign(static_cast<std::size_t>((blocks + 7) / 8 * 2), 0x55);
    b.planes[1].assign(static_cast<std::size_t>(blocks), 0);
    w.bands.push_back(std::move(b));
  }
  return w.Write();
}

// Plane 0 of a band: 2-bit codes, sixteen to a group of four bytes taken in
// the order 1, 0, 3, 2; fields past the last block are 01 and never read.
void LzH2PackCodes(const std::vector<int>& codes, std::vector<std::uint8_t>& out) {
  for (std::size_t g = 0; g < codes.size(); g += 16) {
    std::uint32_t word = 0;
    // The first code ends up in the top two bits. A lone code 3 makes the word 0xD5555555, which
    // is stored as 55 D5 55 55.
    for (std::size_t j = 0; j < 16; ++j) word = word << 2 | (g + j < codes.size() ? codes[g + j] : 1);
    out.push_back(static_cast<std::uint8_t>(word >> 16));
    out.push_back(static_cast<std::uint8_t>(word >> 24));
    out.push_back(static_cast<std::uint8_t>(word));
    out.push_back(static_cast<std::uint8_t>(word >> 8));
  }
}

namespace {

// Codes one frame as bands of `band_rows` row pairs (see LzH2EncodeFrames);
// blocks equal to `previous`'s (when given) are skipped.
void EncodeFrameBands(const std::vector<std::uint8_t>& f, const std::vector<std::uint8_t>* previous,
                      int width, int height, int band_rows, bool movie,
                      std::vector<LzH2Writer::Band>& bands) {
  const int columns = width / 4;
  const int row_pairs = height / 2;
  // The copy index of (-2, 0): entry 32 of the still table, 19 of the movie's.
  const std::uint8_t above = movie ? 19 : 32;
  const auto px = [&](const std::vector<std::uint8_t>& p, int y, int x) {
    return p[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
  };
  for (int top = 0; top < row_pairs; top += band_rows) {
    LzH2Writer::Band b;
    b.row_pairs = std::min(band_rows, row_pairs - top);
    std::vector<int> codes;
    for (int r = top; r < top + b.row_pairs; ++r)
      for (int c = 0; c < columns; ++c) {
        std::uint8_t block[8];
        for (int i = 0; i < 8; ++i) block[i] = px(f, 2 * r + i / 4, 4 * c + i % 4);
        // Without a previous frame nothing can be skipped, so the block goes on to the other
        // forms.
        bool same = previous != nullptr;
        for (int i = 0; i < 8 && same; ++i) same = block[i] == px(*previous, 2 * r + i / 4, 4 * c + i % 4);
        if (same) {
          codes.push_back(1);
          b.planes[1].push_back(0);
          continue;
        }
        // r counts from the top of the picture, not of the band, so the first row pair of a later
        // band may still copy from the band before.
        bool up = r > 0;
        for (int i = 0; i < 8 && up; ++i) up = block[i] == px(f, 2 * r - 2 + i / 4, 4 * c + i % 4);
        if (up) {
          codes.push_back(1);
          b.planes[1].push_back(above);
          continue;
        }
        const std::uint8_t a = block[0];
        int other = -1;
        bool two = true;
        // other stays -1 while the block has one colour; a third colour clears two and ends the
        // search.
        for (int i = 1; i < 8 && two; ++i) {
          if (block[i] == a) continue;
          if (other < 0) other = block[i];
          two = block[i] == other;
        }
        codes.push_back(3);
        // Plane 3 tells the two painted forms apart: 36 goes with eight pixels in plane 4, 0 with
        // two colours there and a pattern byte in plane 2.
        if (!two) {
          b.planes[3].push_back(36);
          b.planes[4].insert(b.planes[4].end(), block, block + 8);
          continue;
        }
        // A block of one colour gives that colour twice, with a pattern of 0.
        const std::uint8_t bb = static_cast<std::uint8_t>(other < 0 ? a : other);
        std::uint8_t pattern = 0;
        // Bit i is set where pixel i has the second colour: rows 5 5 9 9 and 5 5 9 9 set bits 2,
        // 3, 6 and 7, which is 0xCC.
        for (int i = 0; i < 8; ++i)
          if (block[i] != a) pattern = static_cast<std::uint8_t>(pattern | (1 << i));
        b.planes[3].push_back(0);
        b.planes[4].push_back(a);
        b.planes[4].push_back(bb);
        b.planes[2].push_back(pattern);
      }
    // Groups of sixteen codes run on across row pairs, so packing waits until the whole band is
    // coded.
    LzH2PackCodes(codes, b.planes[0]);
    bands.push_back(std::move(b));
  }
}

}  // namespace

std::string LzH2EncodeFrames(const std::vector<std::vector<std::uint8_t>>& frames, int width, int height,
                             int band_rows, bool movie) {
  return LzH2FramesWriter(frames, width, height, band_rows, movie).Write();
}

LzH2Writer LzH2FramesWriter(const std::vector<std::vector<std::uint8_t>>& frames, int width, int height,
                            int band_rows, bool movie) {
  LzH2Writer w;
  w.width = static_cast<std::uint16_t>(width);
  w.height = static_cast<std::uint16_t>(height);
  if (movie) {
    w.flags |= kLzH2Linear;
    w.extra = LzH2MovieTiming(static_cast<std::int32_t>(frames.size()), 10);
  }
  // Each frame is compared with the source pixels of the one before; this works because every
  // block form keeps its pixels exactly.
  for (std::size_t n = 0; n < frames.size(); ++n)
    EncodeFrameBands(frames[n], n > 0 ? &frames[n - 1] : nullptr, width, height, band_rows, movie, w.bands);
  return w;
}

std::string LzH2EncodeNavigable(const std::vector<std::vector<std::uint8_t>>& frames, int width, int height) {
  LzH2Writer w;
  w.width = static_cast<std::uint16_t>(width);
  w.height = static_cast<std::uint16_t>(height);
  w.flags |= 1u << 7;  // indexed frames
  const auto n = static_cast<std::uint16_t>(frames.size());
  w.extra = LzH2Navigation(n, 0, static_cast<std::int16_t>(n), 1, 0);
  for (std::uint16_t k = 0; k < n; ++k) {
    // Bands of the full height give one band per frame, which keeps bands and neighbours in step
    // for the index. Passing no previous frame makes each frame stand alone, whichever neighbour
    // leads to it.
    EncodeFrameBands(frames[k], nullptr, width, height, height / 2, true, w.bands);
    const auto next = static_cast<std::uint16_t>((k + 1) % n);
    // n is added before 1 is taken off so that frame 0 wraps round: with 3 frames its neighbours
    // are 1 and 2.
    const auto back = static_cast<std::uint16_t>((k + n - 1) % n);
    w.neighbours.push_back({next, back, k, k, k, k});
  }
  return w.Write();
}

std::string LzH2EncodePositioned(const std::vector<std::vector<std::uint8_t>>& frames, int width,
                                 int height) {
  LzH2Writer w;
  w.width = static_cast<std::uint16_t>(width);
  w.height = static_cast<std::uint16_t>(height);
  w.flags |= kLzH2Linear | kLzH2Indexed;
  w.extra = LzH2MovieTiming(static_cast<std::int32_t>(frames.size()), 10);
  const int columns = width / 4;
  for (std::size_t n = 0; n < frames.size(); ++n) {
    const std::vector<std::uint8_t>& f = frames[n];
    const auto block = [&](const std::vector<std::uint8_t>& p, int r, int c, int i) {
      return p[static_cast<std::size_t>(2 * r + i / 4) * static_cast<std::size_t>(width) +
               static_cast<std::size_t>(4 * c + i % 4)];
    };
    const std::size_t first = w.bands.size();
    for (int r = 0; r < height / 2; ++r) {
      // These start values mean that no change was found; the first changed block replaces both.
      int lo = columns, hi = -1;
      for (int c = 0; c < columns; ++c) {
        bool same = n > 0;
        for (int i = 0; i < 8 && same; ++i) same = block(f, r, c, i) == block(frames[n - 1], r, c, i);
        if (!same) {
          lo = std::min(lo, c);
          hi = c;
        }
      }
      if (hi < 0) continue;
      LzH2Writer::Band b;
      b.row_pairs = 1;
      // Changed columns 2 and 5 give 4 columns at x = 8; the unchanged blocks between them are
      // written as well, since a band covers one unbroken run.
      b.columns = hi - lo + 1;
      b.x = 4 * lo;
      b.y = 2 * r;
      std::vector<int> codes;
      for (int c = lo; c <= hi; ++c) {
        codes.push_back(3);
        b.planes[3].push_back(36);
        for (int i = 0; i < 8; ++i) b.planes[4].push_back(block(f, r, c, i));
      }
      LzH2PackCodes(codes, b.planes[0]);
      w.bands.push_back(std::move(b));
    }
    // Every frame must close itself. Only after its last row is it known which band comes last,
    // and a frame without changes still needs a record of its own.
    if (w.bands.size() == first)
      w.bands.push_back({});  // no change: an empty frame
    else
      w.bands.back().last = true;
  }
  return w.Write();
}

std::string LzH2SmallNavigable(const std::uint8_t (&values)[3]) {
  LzH2Writer f;
  f.width = 4;
  f.height = 2;
  f.flags |= 1u << 7;  // indexed frames
  f.extra = LzH2Navigation(0x00020003, 0, -3, 4, 0);
  // One block fills each frame. Its code 3 sits at the top of the second byte, because the bytes
  // of a pair are stored swapped; the rest is padding.
  for (std::uint8_t v : values) f.bands.push_back({1, {{0x55, 0xFF}, {}, {}, {36}, LzH2Writer::Bytes(8, v)}});
  f.neighbours = {{1, 2, 0, 0, 0, 0}, {2, 0, 1, 1, 2, 2}, {0, 1, 2, 2, 2, 2}};
  return f.Write();
}

}  // namespace testkit
