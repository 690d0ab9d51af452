// The globe's geometry: places as 16-bit latitude and longitude angles,
// their 1.14 unit vectors, the view of a sphere seen from above a centre
// place (projection to surface pixels and back), the region files whose
// land outlines are chains of steps on a hexagonal lattice over the sphere,
// the label file, and the renderer that loads a region level and walks its
// chains onto a drawing canvas.
//
// All geometry is fixed point: angles are 16-bit (0x4000 a quarter turn),
// sines, cosines and unit vectors 1.14 fractions (0x4000 = 1.0).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/display/geometry.h"
#include "engine/foundation/memcache.h"

class DrawCanvas;

// A place: latitude then longitude, 16-bit angles kept signed.
struct GlobePlace {
  std::int16_t lat = 0;
  std::int16_t lon = 0;
  bool operator==(const GlobePlace&) const = default;
  // Latitude between -90 and 90 degrees.
  bool valid() const { return lat >= -0x4000 && lat <= 0x4000; }
};

// Latitude 180 degrees, longitude 0.
inline constexpr GlobePlace kGlobeNoPlace{static_cast<std::int16_t>(-0x8000), 0};

struct GlobeVec {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t z = 0;
  bool operator==(const GlobeVec&) const = default;
};

// z towards the north pole, x towards latitude 0 longitude 0, y towards
// longitude -90 degrees; 1.14 fractions.
GlobeVec Globe_unitVector(GlobePlace p);

// Whole scales in miles as kilometres (x 1609 / 1000), saturated to the
// 32-bit range.
std::int32_t Globe_kmFromMiles(std::int64_t miles);

// Integer square root, rounded down.
std::uint64_t Globe_isqrt(std::uint64_t v);

// The squared distance used to pick the closest place: the squared angle
// differences when small, else the squared great-circle angle.
std::int64_t Globe_distance(GlobePlace a, GlobePlace b);
// The index of the first valid place of the smallest distance; -1 when
// none is valid.
std::ptrdiff_t Globe_closestIndex(std::span<const GlobePlace> places, GlobePlace to);

// ---- region files ----------------------------------------------------------

inline constexpr std::size_t kRegionBufferCapacity = 0xFFF8;
inline constexpr int kRegionLowestLevel = 14;

// Set-up and load results.
enum GlobeResult : int {
  kGlobeReady = 0,
  kGlobeCannotOpen = 1,
  kGlobeTooLarge = 5,
  kGlobeBadFile = 6,
  kGlobeNoSurface = 7,  // a surface without pixels: nothing to draw
};

// The level table: metres per pixel threshold and file level.
struct GlobeLevel {
  std::int32_t threshold;
  std::int32_t level;
};
inline constexpr GlobeLevel kGlobeLevels[4] = {{49828, 15}, {24914, 17}, {12457, 19}, {6228, 21}};

// The palette index of each colour class.
inline constexpr std::uint8_t kGlobeColours[8] = {0, 251, 247, 252, 254, 249, 251, 248};
// The palette index of each label colour.
inline constexpr std::uint8_t kGlobeLabelColours[16] = {0, 248, 250, 247, 251, 251, 250, 253,
                                                        3, 249, 1,   9,   9,   4,   254, 255};

struct RegionRecord {
  GlobeVec start;
  std::uint8_t colourClass = 0;
  std::uint8_t steps = 0;  // 0: a short record (a single point)
  GlobeVec stepVector;
  std::span<const std::uint8_t> stepBytes;  // (steps + 2) / 3 bytes
};

// Checks a whole region file of the level: the records it holds, or the
// failure result (too large, or a wrong header or short file).
GlobeResult RegionFile_records(std::span<const std::uint8_t> file, int level,
                               std::span<const std::uint8_t>* records);

// The record at *offset of the records, and the offset moves past it; false
// when no whole record is left.
bool RegionRecords_next(std::span<const std::uint8_t> records, std::size_t* offset, RegionRecord* out);

// The step digit i (from 0) of a record; -1 for a step byte above 215.
int RegionRecord_step(const RegionRecord& r, int i);

// ---- the label file --------------------------------------------------------

inline constexpr std::size_t kGlobeLabelFileLimit = 1 << 20;

struct GlobeLabel {
  std::string name;  // UTF-8
  std::int16_t lonMinutes = 0;
  std::int16_t latMinutes = 0;
  std::int8_t upperLevel = 0;  // -1: none
  std::int8_t fontLimit2 = 0;
  std::int8_t fontLimit1 = 0;  // -1: none
  std::int8_t lowerLevel = 0;
  std::uint8_t colour = 0;  // index into the label colours
  bool dot = false;
};

// The labels of a label block (at most kGlobeLabelFileLimit bytes are read);
// a name without its terminator or a record cut short ends them.
std::vector<GlobeLabel> GlobeLabels_parse(std::span<const std::uint8_t> block);

// ---- the view ----------------------------------------------------------------

class GlobeView {
 public:
  // Sets the view of a surface of that size on a display of that size,
  // above the centre at the scale. False (the view left empty) when the
  // surface or the display has no pixels.
  bool set(Point surface, Point display, GlobePlace centre, std::int32_t km);

  bool empty() const { return empty_; }
  std::int32_t cx() const { return cx_; }
  std::int32_t cy() const { return cy_; }
  std::int32_t rx() const { return rx_; }
  std::int32_t ry() const { return ry_; }
  std::int32_t level() const { return level_; }
  std::int32_t threshold() const { return threshold_; }
  std::int32_t pointDepth() const { return tv_; }
  std::int32_t chainDepth() const { return tc_; }
  Point surface() const { return surface_; }

  // A 1.14 vector in view coordinates (x right, y up, z the depth).
  GlobeVec rotate(GlobeVec v) const;
  // The view-coordinate vector back in globe coordinates (rounded).
  GlobeVec rotateBack(GlobeVec v) const;
  // The pixel of a view vector (not checked against the surface).
  Point pixelOf(GlobeVec v) const;

  // The pixel of a place, or nothing when it is hidden (behind the limb or
  // off the surface).
  std::optional<Point> project(GlobePlace p) const;
  // The place under a pixel, or nothing off the globe.
  std::optional<GlobePlace> inverse(Point px) const;

 private:
  std::int32_t rows_[3][3] = {};
  Point surface_;
  std::int32_t cx_ = 0;
  std::int32_t cy_ = 0;
  std::int32_t rx_ = 0;
  std::int32_t ry_ = 0;
  std::int32_t level_ = 15;
  std::int32_t threshold_ = 49828;
  std::int32_t tv_ = 0;
  std::int32_t tc_ = 0;
  bool empty_ = true;
};

// The points of a chain walked in view coordinates, the start left out,
// each a 1.14 vector. False when the chain was cut short: a step byte
// above 215, or vectors that leave the walk's 32-bit range.
bool Globe_walkChain(const GlobeView& view, const RegionRecord& r, int level, std::vector<GlobeVec>* out);

// Fills the canvas with the sea, walks the records of a region level onto
// it (none for a level outside 13..29, as when no file is loaded) and draws
// the disc's two outlines.
void Globe_draw(DrawCanvas& canvas, const GlobeView& view, std::span<const std::uint8_t> records, int level);

// ---- the renderer ----------------------------------------------------------

class GlobeRenderer {
 public:
  // The directory that holds "world<level>.ig6" files.
  explicit GlobeRenderer(std::filesystem::path directory) : directory_(std::move(directory)) {}
  GlobeRenderer(const GlobeRenderer&) = delete;
  GlobeRenderer& operator=(const GlobeRenderer&) = delete;

  // The view of the surface; loads the region level when it changes or
  // the memory cache purged the region block (going down a level at a
  // time to 14 while a file is missing).
  GlobeResult setView(Point surface, Point display, GlobePlace centre, std::int32_t km);
  // Fills the canvas with the sea and walks the loaded regions onto it,
  // then the disc's two outlines. Without a loaded level only the sea and
  // the outlines are drawn.
  void draw(DrawCanvas& canvas);

  const GlobeView& view() const { return view_; }
  int loadedLevel() const { return loaded_; }
  std::size_t usedSize() const { return used_; }
  // Gives the region block up, as the memory cache does when it needs room.
  void purgeForTesting() { buffer_.resize(0); }

 private:
  GlobeResult load(int level);

  std::filesystem::path directory_;
  GlobeView view_;
  // The region block: removable, so that the memory cache may take it back
  // between frames; the level is read again then.
  MemCacheHandle buffer_{0, "rg", 0};
  std::size_t used_ = 0;
  int loaded_ = -1;
};
