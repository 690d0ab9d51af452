// The world's coastlines (the low-resolution shorelines of GSHHG, read from
// their binned netCDF file) encoded into region files and drawn by the
// renderer at three scales: every coast pixel it draws lies within two
// pixels of the same coastline projected in double precision. The pictures
// are kept as PNG files for a person to look at.
#include "testkit/globe_coast.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <netcdf.h>

#include "engine/scene/drawcanvas.h"
#include "engine/scene/globegeo.h"
#include "testkit/globe_files.h"
#include "testkit/indexed_png.h"
#include "testkit/tempdir.h"

namespace {

constexpr double kPi = std::numbers::pi;
constexpr const char* kShorelines = "/usr/share/gmt-gshhg/binned_GSHHS_l.nc";
// Used twice: the paths are encoded with this class, and its entry in kGlobeColours is the colour
// looked for in the finished picture.
constexpr std::uint8_t kCoastClass = 3;

using Path = std::vector<testkit::PathPoint>;

// The reader: bins of a whole number of minutes counted from the north-west
// corner, each with its segments; a segment's points are 16-bit offsets
// (1/65535 of the bin's size) from the bin's south-west corner. Only the
// shorelines of land (level 1) are taken.
class Shorelines {
 public:
  // Any failure ends the reading early and leaves few or no paths instead of reporting an error.
  // The test's demand for more than 100 paths is what catches it.
  explicit Shorelines(const char* file) {
    if (nc_open(file, NC_NOWRITE, &id_) != NC_NOERR) return;
    open_ = true;
    const int binMinutes = scalar("Bin_size_in_minutes");
    const int binsX = scalar("N_bins_in_360_longitude_range");
    const int bins = scalar("N_bins_in_file");
    const auto firstSegment = ints("Id_of_first_segment_in_a_bin");
    const auto segmentsInBin = shorts("N_segments_in_a_bin");
    const auto info = ints("Embedded_npts_levels_exit_entry_for_a_segment");
    const auto firstPoint = ints("Id_of_first_point_in_a_segment");
    const auto dx = shorts("Relative_longitude_from_SW_corner_of_bin");
    const auto dy = shorts("Relative_latitude_from_SW_corner_of_bin");
    // The helpers return 0 or an empty vector when a variable cannot be read, so this one
    // condition also covers a missing bin size, bin count or bin table.
    if (binMinutes <= 0 || binsX <= 0 || bins <= 0 || firstSegment.size() < static_cast<std::size_t>(bins) ||
        segmentsInBin.size() < static_cast<std::size_t>(bins))
      return;
    const double size = binMinutes / 60.0;
    for (int b = 0; b < bins; ++b) {
      // Bins run eastwards from longitude 0 and then row by row southwards from the pole. With
      // bins of 5 degrees, 72 to a row, bin 73 has its west edge at 5 and its south edge at 90 - 2
      // x 5 = 80.
      const double west = (b % binsX) * size;
      const double south = 90.0 - (b / binsX + 1) * size;
      // The counts and offsets are unsigned 16-bit values held in signed shorts. Without the cast,
      // anything above 32767 would come out negative.
      const int n = static_cast<std::uint16_t>(segmentsInBin[b]);
      for (int s = firstSegment[b]; s < firstSegment[b] + n && s < static_cast<int>(info.size()); ++s) {
        // One integer packs several fields: the point count from bit 9 upwards and the level in
        // bits 6 to 8. For example 2624 is 5 x 512 + 64, which means 5 points at level 1.
        const int points = info[s] >> 9;
        const int level = (info[s] >> 6) & 7;
        if (level != 1) continue;
        Path path;
        for (int p = firstPoint[s]; p < firstPoint[s] + points && p < static_cast<int>(dx.size()); ++p) {
          double lon = west + static_cast<std::uint16_t>(dx[p]) * size / 65535.0;
          // Bins east of 180 degrees yield longitudes up to 360, which are brought into the range
          // from -180 to 180: 350 becomes -10.
          if (lon > 180) lon -= 360;
          path.push_back({south + static_cast<std::uint16_t>(dy[p]) * size / 65535.0, lon});
        }
        // A single point has no edge to encode or to sample.
        if (path.size() >= 2) paths_.push_back(path);
      }
    }
  }
  ~Shorelines() {
    if (open_) nc_close(id_);
  }
  // The object owns the open file, and a copy would close the same id a second time.
  Shorelines(const Shorelines&) = delete;
  Shorelines& operator=(const Shorelines&) = delete;
  const std::vector<Path>& paths() const { return paths_; }

 private:
  int scalar(const char* name) {
    int var = 0;
    int v = 0;
    if (nc_inq_varid(id_, name, &var) != NC_NOERR || nc_get_var_int(id_, var, &v) != NC_NOERR) return 0;
    return v;
  }
  // Gives the length of a one-dimensional variable. Any other shape, like any failed query, counts
  // as 0, which makes ints() and shorts() return an empty vector.
  std::size_t length(int var) {
    int dims[NC_MAX_VAR_DIMS];
    int n = 0;
    if (nc_inq_varndims(id_, var, &n) != NC_NOERR || n != 1 || nc_inq_vardimid(id_, var, dims) != NC_NOERR)
      return 0;
    std::size_t len = 0;
    return nc_inq_dimlen(id_, dims[0], &len) == NC_NOERR ? len : 0;
  }
  std::vector<int> ints(const char* name) {
    int var = 0;
    if (nc_inq_varid(id_, name, &var) != NC_NOERR) return {};
    std::vector<int> v(length(var));
    if (!v.empty() && nc_get_var_int(id_, var, v.data()) != NC_NOERR) v.clear();
    return v;
  }
  std::vector<short> shorts(const char* name) {
    int var = 0;
    if (nc_inq_varid(id_, name, &var) != NC_NOERR) return {};
    std::vector<short> v(length(var));
    if (!v.empty() && nc_get_var_short(id_, var, v.data()) != NC_NOERR) v.clear();
    return v;
  }

  int id_ = 0;
  bool open_ = false;
  std::vector<Path> paths_;
};

// An orthographic view of the globe: lat0 and lon0 are the centre in radians, cx and cy its pixel,
// rx and ry the globe's radii in pixels along each axis. The places passed to pixel() are in
// degrees.
struct Projection {
  double lat0, lon0, cx, cy, rx, ry;
  // The pixel of a place on the near side.
  bool pixel(const testkit::PathPoint& p, double* x, double* y) const {
    const double la = p.latDeg * kPi / 180;
    const double dl = p.lonDeg * kPi / 180 - lon0;
    // This is the cosine of the angle between the place and the centre of the view: 1 at the
    // centre, 0 on the visible rim and negative behind it. For a hidden place the outputs are left
    // untouched.
    const double depth = std::sin(lat0) * std::sin(la) + std::cos(lat0) * std::cos(la) * std::cos(dl);
    if (depth < 0) return false;
    *x = cx + std::cos(la) * std::sin(dl) * rx;
    *y = cy - (std::cos(lat0) * std::sin(la) - std::sin(lat0) * std::cos(la) * std::cos(dl)) * ry;
    return true;
  }
};

TEST(GlobeCoastTest, CoastsDrawnAtThreeScalesFollowTheShorelines) {
  if (!std::filesystem::exists(kShorelines))
    GTEST_SKIP() << kShorelines << " is not installed (gmt-gshhg-low)";
  Shorelines shore(kShorelines);
  ASSERT_GT(shore.paths().size(), 100u);

  constexpr double kLat = 50, kLon = 10;  // above Europe
  // Angles are stored with 32768 units to 180 degrees, so 50 becomes 9102 and 10 becomes 1820. The
  // reference projection below keeps the unrounded angles; the rounding is at most half a unit,
  // about 0.003 degrees.
  const GlobePlace centre{static_cast<std::int16_t>(std::lround(kLat * 32768 / 180)),
                          static_cast<std::int16_t>(std::lround(kLon * 32768 / 180))};
  const Point surface{640, 480};
  const struct {
    std::int32_t miles;
    double reach;  // degrees of the coasts taken around the centre
  } scales[] = {{10000, 60}, {3000, 22}, {1500, 11}};
  for (const auto& sc : scales) {
    SCOPED_TRACE(sc.miles);
    const std::int32_t km = Globe_kmFromMiles(sc.miles);
    GlobeView view;
    // This view supplies the level for the encoding and the centre and radii for the reference
    // projection. It has to be set with the same values as the renderer's view further down, or
    // the two pictures would not match.
    ASSERT_TRUE(view.set(surface, surface, centre, km));
    const int level = view.level();
    // The coasts near the centre, encoded at the level, while the region
    // buffer holds them.
    std::vector<std::uint8_t> records;
    std::vector<Path> taken;
    for (const Path& path : shore.paths()) {
      // Only a path's first point decides whether it is near enough, and the path is then taken
      // whole. The limit of 1.0 matters because rounding can lift the product slightly above 1,
      // where acos has no value.
      const testkit::SphereVec c = testkit::SphereUnit(kLat, kLon);
      if (std::acos(std::min(1.0, testkit::Dot(c, testkit::SphereUnit(path[0].latDeg, path[0].lonDeg)))) >
          sc.reach * kPi / 180)
        continue;
      std::vector<std::uint8_t> bytes;
      for (const testkit::RegionChain& chain : testkit::EncodePath(path, level, kCoastClass)) {
        const auto r = testkit::RegionRecordBytes(chain);
        bytes.insert(bytes.end(), r.begin(), r.end());
      }
      // A path is added with all its chains or not at all, and the first one that would overfill
      // the buffer ends the collection. This keeps taken in step with the records, so the
      // reference covers exactly the coasts in the file.
      if (records.size() + bytes.size() > kRegionBufferCapacity) break;
      records.insert(records.end(), bytes.begin(), bytes.end());
      taken.push_back(path);
    }
    ASSERT_GT(taken.size(), 10u);
    // A fresh directory for each scale holds only that level's region file. It is declared before
    // the renderer and so outlives it.
    testkit::TempDir dir;
    testkit::WriteBytes(dir.Path() / testkit::RegionFileName(level),
                        testkit::RegionFileBytes(level, records));
    GlobeRenderer renderer(dir.Path());
    ASSERT_EQ(renderer.setView(surface, surface, centre, km), kGlobeReady);
    ASSERT_EQ(renderer.loadedLevel(), level);
    RefPtr<DrawCanvas> canvas(new DrawCanvas(PictPoint{surface.x, surface.y}, nullptr));
    renderer.draw(*canvas);
    char name[64];
    std::snprintf(name, sizeof name, "/globe_coast_%d.png", sc.miles);
    const std::string png = KF_BINARY_DIR + std::string(name);
    testkit::WriteIndexedPng(png, surface.x, surface.y, [&](int y) { return canvas->picture()->row(y); });

    // Pixels within two of the shorelines projected in double precision,
    // sampled every tenth of a pixel along each edge.
    const Projection proj{kLat * kPi / 180,  kLon * kPi / 180,  double(view.cx()),
                          double(view.cy()), double(view.rx()), double(view.ry())};
    std::vector<std::uint8_t> near(static_cast<std::size_t>(surface.x * surface.y), 0);
    // Marks the pixels around a rounded position whose squared distance is at most 5. That
    // includes an offset of (2, 1) but leaves out the corners at (2, 2), where it is 8.
    const auto mark = [&](double x, double y) {
      const int px = static_cast<int>(std::lround(x)), py = static_cast<int>(std::lround(y));
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx)
          if (px + dx >= 0 && px + dx < surface.x && py + dy >= 0 && py + dy < surface.y &&
              dx * dx + dy * dy <= 5)
            near[static_cast<std::size_t>((py + dy) * surface.x + px + dx)] = 1;
    };
    for (const Path& path : taken) {
      for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        const testkit::PathPoint a = path[i], b = path[i + 1];
        double ax, ay, bx, by;
        // An edge with either end behind the rim is left out, so it marks nothing.
        if (!proj.pixel(a, &ax, &ay) || !proj.pixel(b, &bx, &by)) continue;
        // An edge of 3 pixels gets 31 steps, each a little under a tenth of a pixel. The added 1
        // keeps the division below valid when both ends fall on the same spot.
        const int n = 1 + static_cast<int>(10 * std::hypot(bx - ax, by - ay));
        for (int k = 0; k <= n; ++k) {
          const double t = double(k) / n;
          testkit::PathPoint p{a.latDeg + t * (b.latDeg - a.latDeg), a.lonDeg + t * (b.lonDeg - a.lonDeg)};
          double x, y;
          if (proj.pixel(p, &x, &y)) mark(x, y);
        }
      }
    }
    int drawn = 0, far = 0;
    const std::uint8_t coast = kGlobeColours[kCoastClass];
    for (int y = 0; y < surface.y; ++y)
      for (int x = 0; x < surface.x; ++x) {
        if (canvas->pixelAt(x, y) != coast) continue;
        ++drawn;
        far += near[static_cast<std::size_t>(y * surface.x + x)] == 0;
      }
    // A picture without any coast would pass the distance check, so a minimum number of coast
    // pixels is required as well.
    EXPECT_GT(drawn, 500) << png;
    EXPECT_EQ(far, 0) << "of " << drawn << " coast pixels; see " << png;
  }
}

}  // namespace
