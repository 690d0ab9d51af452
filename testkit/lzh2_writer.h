// Writes "LzH2" pictures and movies from the byte planes of their bands, each
// plane coded with its own length-limited canonical code, for round trips,
// fuzz seeds and benchmarks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testkit {

struct LzH2Writer {
  using Bytes = std::vector<std::uint8_t>;
  struct Band {
    int row_pairs = 0;
    Bytes planes[5];
    // Positioned bands (linear movies with flag bit 7) only.
    int columns = 0;
    bool last = false;
    int y = 0;
    int x = 0;
  };

  std::uint16_t width = 8;
  std::uint16_t height = 8;
  // Colour count given (0 colours) and no second table.
  std::uint16_t flags = 0x8003;
  std::vector<Band> bands;
  // The picture's own colours: 6-bit red, green, blue triples (at most 255
  // colours), packed at the data block's start; none by default.
  std::vector<std::uint8_t> colours;
  // The data block's fields between the palette and the code lists (hotspot,
  // movie timing or navigation).
  std::string extra;
  // Navigable movies: one frame per band, with these six neighbours.
  std::vector<std::vector<std::uint16_t>> neighbours;

  std::string Write() const;
};

// The timing of a linear movie's data block.
std::string LzH2MovieTiming(std::int32_t frames, std::uint16_t time_base);
// The navigation fields of a navigable movie's data block.
std::string LzH2Navigation(std::int32_t frames, std::uint16_t axis_flags, std::int16_t axis1,
                           std::int16_t axis2, std::int16_t axis3);

// A picture of width x height (multiples of 4 and 2) written as raw blocks
// of the given pixels (rows top-down), one band of `band_rows` row pairs at
// a time; `movie` makes a linear movie of one frame whose later frames are
// `frames` - 1 frames of all-skip blocks.
std::string LzH2RawPicture(const std::vector<std::uint8_t>& pixels, int width, int height, int band_rows,
                           bool movie, int frames);

// Codes frames of width x height pixels (multiples of 4 and 2; rows
// top-down) the way a simple encoder would: a block equal to the one two
// rows above is copied from there, a block of a movie frame equal to the
// previous frame's is skipped, a block of at most two colours is painted
// from them and a pattern, any other block is raw. One frame without
// `movie` makes a still picture; otherwise a linear movie of the frames.
std::string LzH2EncodeFrames(const std::vector<std::vector<std::uint8_t>>& frames, int width, int height,
                             int band_rows, bool movie);
// The writer of those frames, before it writes (to add colours).
LzH2Writer LzH2FramesWriter(const std::vector<std::vector<std::uint8_t>>& frames, int width, int height,
                            int band_rows, bool movie);

// A navigable movie of the frames (at most 65535; each frame coded alone
// as one band, which must stay under 64 KiB), linked in a ring.
std::string LzH2EncodeNavigable(const std::vector<std::vector<std::uint8_t>>& frames, int width, int height);

// A linear movie whose bands carry positions: each row pair's changed
// blocks (all of them in the first frame), from the first changed column
// to the last, written raw.
std::string LzH2EncodePositioned(const std::vector<std::vector<std::uint8_t>>& frames, int width, int height);

// Appends 2-bit block codes to plane 0 the way a band stores them: 16
// codes a group, the first in the top bits (short groups padded with 1).
void LzH2PackCodes(const std::vector<int>& codes, std::vector<std::uint8_t>& out);
// A navigable movie of three 4 x 2 frames, frame i all of colour
// values[i] (raw blocks), neighbours linking the frames in a ring.
std::string LzH2SmallNavigable(const std::uint8_t (&values)[3]);

}  // namespace testkit
