// The globe's region and label files, its view (projection and inverse
// against an orthographic projection worked out in double precision), the
// lattice walk against a walk on the sphere, the closest place and the
// renderer's level choice and drawing.
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "engine/scene/drawcanvas.h"
#include "engine/scene/globegeo.h"
#include "testkit/globe_coast.h"
#include "testkit/globe_files.h"
#include "testkit/tempdir.h"

namespace {

using testkit::RegionChain;

// The display size given to most views here. It matters even to a square surface, because the
// display's shape sets how far the horizontal radius is stretched.
constexpr Point kVga{640, 480};
constexpr double kPi = std::numbers::pi;

// Turns degrees into the 16-bit angle in which 32768 units are 180 degrees: Deg(90) is 16384, or
// 0x4000. Deg(180) rounds to 32768, which the cast wraps to -32768, the same angle as Deg(-180).
std::int16_t Deg(double d) { return static_cast<std::int16_t>(std::lround(d * 32768.0 / 180.0)); }
// The way back from 16-bit angles: 0x4000 gives pi / 2. Results run from -pi to just under pi, so
// differences of longitudes have to be folded before they are compared.
double Rad(std::int16_t a) { return a * kPi / 32768.0; }

// Collects records until the reader answers false, with `at` carrying the reader's position from
// call to call. A record's step bytes are a view and not a copy, so the bytes passed in must
// outlive the answered records.
std::vector<RegionRecord> AllRecords(std::span<const std::uint8_t> records) {
  std::vector<RegionRecord> out;
  std::size_t at = 0;
  RegionRecord r;
  while (RegionRecords_next(records, &at, &r)) out.push_back(r);
  return out;
}

// ---- region files ----------------------------------------------------------

TEST(GlobeRegionFileTest, StepBytesGiveThreeBaseSixDigitsLowestFirst) {
  struct Case {
    std::uint8_t byte;
    int d0, d1, d2;
  } cases[] = {
      {215, 5, 5, 5}, {0, 0, 0, 0}, {1 + 2 * 6 + 3 * 36, 1, 2, 3}, {216, -1, -1, -1}, {255, -1, -1, -1}};
  // 1 + 2 * 6 + 3 * 36 is 121: 121 % 6 is 1, then 20 % 6 is 2, then 3 is left. The largest byte
  // with three digits is 215 (5 + 30 + 180); from 216 on the whole byte is refused, so all its
  // digits answer -1, even those that could be worked out.
  for (const Case& c : cases) {
    const std::uint8_t bytes[1] = {c.byte};
    RegionRecord r;
    // All three indexes lie inside the count, so a -1 below comes from the byte's value and not
    // from reading past the last step.
    r.steps = 3;
    r.stepBytes = bytes;
    EXPECT_EQ(RegionRecord_step(r, 0), c.d0) << int(c.byte);
    EXPECT_EQ(RegionRecord_step(r, 1), c.d1) << int(c.byte);
    EXPECT_EQ(RegionRecord_step(r, 2), c.d2) << int(c.byte);
  }
}

TEST(GlobeRegionFileTest, RecordsAreReadWhileAWholeTwelveBytesRemain) {
  RegionChain point{{16384, 0, 0}, 2, {}, {}};
  RegionChain four{{0, 16384, 0}, 3, {1, 2, 3, 4}, {128, 0, 0}};
  const auto pointBytes = testkit::RegionRecordBytes(point);
  const auto fourBytes = testkit::RegionRecordBytes(four);
  ASSERT_EQ(pointBytes.size(), 8u);      // a record of 0 steps
  ASSERT_EQ(fourBytes.size(), 15u + 2);  // 4 steps in 2 bytes

  // A chain, a short record followed by 4 more bytes: both are read; the
  // last 8 bytes are fewer than 12 and so no record.
  std::vector<std::uint8_t> records = fourBytes;
  // 17 + 8 + 4 bytes: once the chain is read exactly 12 remain, the least that still allows a
  // record, so the point is read too. It uses 8 of them, and the 4 left end the reading.
  records.insert(records.end(), pointBytes.begin(), pointBytes.end());
  records.insert(records.end(), {0, 0, 0, 0});
  const auto got = AllRecords(records);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].steps, 4);
  EXPECT_EQ(got[0].colourClass, 3);
  EXPECT_EQ(got[0].stepVector, (GlobeVec{128, 0, 0}));
  EXPECT_EQ(RegionRecord_step(got[0], 3), 4);
  EXPECT_EQ(RegionRecord_step(got[0], 4), -1);  // past the count: the byte's last digits are unused
  EXPECT_EQ(got[1].steps, 0);
  EXPECT_EQ(got[1].start, (GlobeVec{16384, 0, 0}));

  // A chain whose steps run past the records ends them.
  std::vector<std::uint8_t> cut = pointBytes;
  // The chain lacks its last byte: after the point 16 bytes remain, enough to pass the 12-byte
  // test, but the chain needs 17. So the check of the steps' length has to stop it, not the
  // 12-byte test.
  cut.insert(cut.end(), fourBytes.begin(), fourBytes.end() - 1);
  EXPECT_EQ(AllRecords(cut).size(), 1u);
  std::vector<std::uint8_t> tail = pointBytes;
  tail.insert(tail.end(), pointBytes.begin(), pointBytes.begin() + 7);
  EXPECT_EQ(AllRecords(tail).size(), 1u);
  // Two whole point records make 16 bytes. The first is read with 16 left; the second has all of
  // its 8 bytes but fewer than 12 remain, so it is not a record. For the same reason a lone point
  // record, tested last, gives none.
  std::vector<std::uint8_t> padded = pointBytes;
  padded.insert(padded.end(), pointBytes.begin(), pointBytes.end());
  EXPECT_EQ(AllRecords(padded).size(), 1u);
  EXPECT_EQ(AllRecords(pointBytes).size(), 0u);
}

TEST(GlobeRegionFileTest, HeadersAreChecked) {
  // The helpers below patch this file in place: the magic is in bytes 0 to 3, the level in bytes 4
  // and 5, the size in bytes 6 to 9, both lowest byte first, and the records start at byte 10. The
  // size counts its own 4 bytes as well as the records, so sizes below 4 cannot be right.
  const std::vector<std::uint8_t> good = testkit::RegionFileBytes(15, std::vector<RegionChain>{{}});
  auto withSize = [&](std::uint32_t size) {
    std::vector<std::uint8_t> f = good;
    for (int i = 0; i < 4; ++i) f[6 + i] = static_cast<std::uint8_t>(size >> (8 * i));
    return f;
  };
  auto withLevel = [&](std::int16_t level) {
    std::vector<std::uint8_t> f = good;
    f[4] = static_cast<std::uint8_t>(level & 0xFF);
    f[5] = static_cast<std::uint8_t>((level >> 8) & 0xFF);
    return f;
  };
  std::vector<std::uint8_t> badMagic = good;
  badMagic[3] = '1';
  // One record byte more than the buffer holds. The bytes are really there and the size field
  // agrees (4 + capacity + 1), so the file fails for its size alone and not as a short file.
  std::vector<std::uint8_t> large(10 + kRegionBufferCapacity + 1, 0);
  std::copy(good.begin(), good.begin() + 6, large.begin());
  const std::uint32_t largeSize = kRegionBufferCapacity + 5;
  for (int i = 0; i < 4; ++i) large[6 + i] = static_cast<std::uint8_t>(largeSize >> (8 * i));
  struct Case {
    const char* what;
    std::vector<std::uint8_t> file;
    int level;
    GlobeResult result;
  } cases[] = {
      {"good", good, 15, kGlobeReady},
      {"level of another file", good, 17, kGlobeBadFile},
      {"level 12", withLevel(12), 12, kGlobeBadFile},
      {"level 30", withLevel(30), 30, kGlobeBadFile},
      {"magic", badMagic, 15, kGlobeBadFile},
      {"size 0", withSize(0), 15, kGlobeBadFile},
      {"size 1", withSize(1), 15, kGlobeBadFile},
      {"size 3", withSize(3), 15, kGlobeBadFile},
      {"size 4: no records", std::vector<std::uint8_t>(good.begin(), good.begin() + 10), 15, kGlobeBadFile},
      {"size 0x400000", withSize(0x400000), 15, kGlobeBadFile},
      {"more than the buffer", large, 15, kGlobeTooLarge},
      {"short file", withSize(40), 15, kGlobeBadFile},
      {"header cut", std::vector<std::uint8_t>(good.begin(), good.begin() + 9), 15, kGlobeBadFile},
  };
  // Replaces the row "size 4: no records" with a bare header whose size field counts just itself,
  // which is a valid file without records. The index is the row's position in the table, so a row
  // added above it must move this index too.
  cases[8].file = withSize(4);
  cases[8].file.resize(10);
  cases[8].result = kGlobeReady;
  // In the rows for levels 12 and 30 the header and the asked level agree, so the refusal is for
  // the level itself and not for a mismatch.
  for (const Case& c : cases) {
    std::span<const std::uint8_t> records;
    EXPECT_EQ(RegionFile_records(c.file, c.level, &records), c.result) << c.what;
  }
}

// ---- labels ------------------------------------------------------------------

TEST(GlobeLabelFileTest, FieldsAndCutRecords) {
  std::vector<testkit::LabelRecord> labels = {
      {"Oslo", 645, 3575, 0x8F, 0xF3, 0x1A},  // upper -1, font 2 -8, font 1 3, lower -1, colour 10 with a dot
      {"Z\xC3\xBCrich", -100, 200, 0x75, 0x2F, 0x05},
  };
  // The packed bytes hold signed 4-bit values, where 8 to 15 stand for -8 to -1. 0x8F gives font
  // limit 2 as -8 (high half) and the upper level as -1 (low half); 0xF3 gives the lower level as
  // -1 and font limit 1 as 3. In 0x1A the low half is colour 10 and the bit 0x10 is the dot.
  auto bytes = testkit::LabelFileBytes(labels);
  auto got = GlobeLabels_parse(bytes);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].name, "Oslo");
  EXPECT_EQ(got[0].lonMinutes, 645);
  EXPECT_EQ(got[0].latMinutes, 3575);
  EXPECT_EQ(got[0].upperLevel, -1);
  EXPECT_EQ(got[0].fontLimit2, -8);
  EXPECT_EQ(got[0].fontLimit1, 3);
  EXPECT_EQ(got[0].lowerLevel, -1);
  EXPECT_EQ(got[0].colour, 10);
  EXPECT_TRUE(got[0].dot);
  EXPECT_EQ(got[1].name, "Z\xC3\xBCrich");
  EXPECT_EQ(got[1].lonMinutes, -100);
  EXPECT_EQ(got[1].upperLevel, 5);
  EXPECT_EQ(got[1].fontLimit2, 7);
  EXPECT_EQ(got[1].fontLimit1, -1);
  EXPECT_EQ(got[1].lowerLevel, 2);
  EXPECT_FALSE(got[1].dot);

  // A record cut anywhere in its last one ends the labels before it.
  const std::size_t firstSize = 4 + 1 + 7;
  // Starts with nothing of the second record and ends one byte short of it, so wherever the cut
  // falls the first label is kept and no partial one is added.
  for (std::size_t cut = firstSize; cut < bytes.size(); ++cut) {
    const std::span<const std::uint8_t> part(bytes.data(), cut);
    EXPECT_EQ(GlobeLabels_parse(part).size(), 1u) << cut;
  }
  EXPECT_TRUE(GlobeLabels_parse({}).empty());
}

// ---- the view ------------------------------------------------------------------

// A square surface of 201 pixels at 20000 km: the whole disc inside.
GlobeView WholeDisc(GlobePlace centre = {0, 0}) {
  GlobeView v;
  EXPECT_TRUE(v.set({201, 201}, kVga, centre, 20000));
  return v;
}

TEST(GlobeViewTest, SetUpFollowsTheScale) {
  GlobeView a, b, c;
  // 15 miles become 24 km, yet the view equals that of 30 km, while 31 km differs: smaller scales
  // are raised to a floor of 30 km.
  ASSERT_TRUE(a.set({320, 240}, kVga, {0, 0}, Globe_kmFromMiles(15)));
  ASSERT_TRUE(b.set({320, 240}, kVga, {0, 0}, 30));
  ASSERT_TRUE(c.set({320, 240}, kVga, {0, 0}, 31));
  EXPECT_EQ(Globe_kmFromMiles(15), 24);
  EXPECT_EQ(a.rx(), b.rx());
  EXPECT_EQ(a.ry(), b.ry());
  EXPECT_EQ(a.level(), b.level());
  EXPECT_NE(a.ry(), c.ry());
  // A product too large for 32 bits stops at the largest value instead of wrapping to a small or
  // negative scale.
  EXPECT_EQ(Globe_kmFromMiles(std::int64_t{1} << 40), INT32_MAX);

  // Levels by metres per pixel on a surface 100 high.
  struct Case {
    // With 100 rows, 4982 km is 49820 metres per pixel, just under level 15's threshold of 49828,
    // so level 17 is taken. 2492 km (24920) stays at 17 and 2490 km (24900) drops below 24914 to
    // 19. Level 21 is the last: 30 km gives 300, far below its own threshold, and still answers
    // 21.
    std::int32_t km;
    std::int32_t level, threshold, chainDelta;
  } cases[] = {{100000, 15, 49828, 5440}, {4982, 17, 24914, 2720}, {2492, 17, 24914, 2720},
               {2490, 19, 12457, 1360},   {1245, 21, 6228, 680},   {30, 21, 6228, 680}};
  for (const Case& k : cases) {
    GlobeView v;
    ASSERT_TRUE(v.set({100, 100}, kVga, {0, 0}, k.km));
    EXPECT_EQ(v.level(), k.level) << k.km;
    EXPECT_EQ(v.threshold(), k.threshold) << k.km;
    // Chain points get a deeper limit than single points. The difference halves from one listed
    // level to the next, as the thresholds do.
    EXPECT_EQ(v.pointDepth() + 32 - v.chainDepth(), k.chainDelta) << k.km;
  }

  // A square surface on a 640 x 480 display gets the aspect 266.
  GlobeView sq = WholeDisc();
  // Integer division truncates at each step, so the order matters: zoom is 25688, the stretched
  // half width is 26600 >> 8 = 103, and the radii come out as 65 and 63.
  const std::int64_t zoom = 20000LL * 16384 / 12756;
  EXPECT_EQ(sq.rx(), ((100 * 266) >> 8) * 16384 / zoom);
  EXPECT_EQ(sq.ry(), 100 * 16384 / zoom);
  EXPECT_EQ(sq.pointDepth(), -32);

  // Nothing to view, and radii of 0, without a fault.
  GlobeView none;
  EXPECT_FALSE(none.set({0, 100}, kVga, {0, 0}, 30));
  EXPECT_FALSE(none.set({100, 0}, kVga, {0, 0}, 30));
  EXPECT_FALSE(none.set({100, 100}, {0, 0}, {0, 0}, 30));
  EXPECT_FALSE(none.project({0, 0}).has_value());
  GlobeView tiny;
  // Half of a single pixel truncates to 0, so the radii are 0 while the set-up still succeeds. The
  // inverse must then answer no place rather than divide by the radius.
  ASSERT_TRUE(tiny.set({1, 1}, kVga, {0, 0}, INT32_MAX));
  EXPECT_EQ(tiny.rx(), 0);
  EXPECT_EQ(tiny.pointDepth(), -32);
  EXPECT_FALSE(tiny.inverse({0, 0}).has_value());
}

TEST(GlobeViewTest, PlacesOnTheWholeDisc) {
  // Pixel rows grow downwards, so the north pole is at cy - ry. The last two places lie past the
  // limb, the longitude -0x8000 being 180 degrees, exactly opposite the centre.
  const GlobeView v = WholeDisc();
  struct Case {
    const char* what;
    GlobePlace place;
    std::optional<Point> pixel;
  } cases[] = {
      {"centre", {0, 0}, Point{v.cx(), v.cy()}},
      {"north pole", {0x4000, 0}, Point{v.cx(), v.cy() - v.ry()}},
      {"south pole", {-0x4000, 0}, Point{v.cx(), v.cy() + v.ry()}},
      {"90 degrees east", {0, 0x4000}, Point{v.cx() + v.rx(), v.cy()}},
      {"90 degrees west", {0, -0x4000}, Point{v.cx() - v.rx(), v.cy()}},
      {"far side", {0, static_cast<std::int16_t>(-0x8000)}, std::nullopt},
      {"behind the limb", {0, Deg(100)}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(v.project(c.place), c.pixel) << c.what;
}

TEST(GlobeViewTest, PixelsOffTheEllipseHaveNoPlace) {
  const GlobeView v = WholeDisc();
  // The points 2 pixels beyond a radius leave room for rounding at the edge. (cx + rx, cy + ry) is
  // inside the ellipse's bounding box but not in the ellipse, so a test of each axis alone would
  // accept it. The INT32 extremes would overflow 32-bit differences and squares.
  const std::int32_t cx = v.cx(), cy = v.cy(), rx = v.rx(), ry = v.ry();
  const Point off[] = {{cx + rx + 2, cy},
                       {cx - rx - 2, cy},
                       {cx, cy - ry - 2},
                       {cx, cy + ry + 2},
                       {0, 0},
                       {200, 200},
                       {cx + rx, cy + ry},
                       {cx + 4 * rx, cy},
                       {cx, cy + 4 * ry},
                       {cx + 8 * rx, cy - 8 * ry},
                       {INT32_MAX, INT32_MIN},
                       {INT32_MIN, cy}};
  for (const Point p : off) EXPECT_FALSE(v.inverse(p).has_value()) << p.x << "," << p.y;
  const auto centre = v.inverse({cx, cy});
  ASSERT_TRUE(centre.has_value());
  EXPECT_EQ(*centre, (GlobePlace{0, 0}));
}

// Orthographic projection in double precision: x east, y north, depth.
struct Ortho {
  double x, y, depth;
};
// x and y are in units of the globe's radius. The depth is the cosine of the angle from the
// centre: 1 at the centre, 0 at the limb, negative on the far side. Seen from (0, 0), the place 90
// degrees east gives x = 1, y = 0, depth = 0.
Ortho Orthographic(double lat0, double lon0, double lat, double lon) {
  const double d = lon - lon0;
  return {std::cos(lat) * std::sin(d),
          std::cos(lat0) * std::sin(lat) - std::sin(lat0) * std::cos(lat) * std::cos(d),
          std::sin(lat0) * std::sin(lat) + std::cos(lat0) * std::cos(lat) * std::cos(d)};
}

TEST(GlobeViewTest, GridAgainstOrthographicProjection) {
  const GlobePlace centres[] = {{0, 0}, {Deg(40), Deg(-75)}, {Deg(-33), Deg(151)}, {Deg(80), Deg(10)}};
  for (const GlobePlace centre : centres) {
    GlobeView v;
    ASSERT_TRUE(v.set({640, 480}, kVga, centre, 14000));
    const double lat0 = Rad(centre.lat), lon0 = Rad(centre.lon);
    // Counts the places that reach the pixel comparison, so that the `continue` lines cannot
    // quietly empty the test.
    int compared = 0;
    double worstLat = 0, worstLon = 0;
    for (int latD = -85; latD <= 85; latD += 5) {
      for (int lonD = -180; lonD < 180; lonD += 5) {
        const GlobePlace p{Deg(latD), Deg(lonD)};
        const Ortho o = Orthographic(lat0, lon0, Rad(p.lat), Rad(p.lon));
        const double ex = v.cx() + o.x * v.rx();
        const double ey = v.cy() - o.y * v.ry();
        const auto px = v.project(p);
        if (o.depth < -0.01) {
          EXPECT_FALSE(px.has_value()) << latD << "," << lonD;
          continue;
        }
        if (o.depth < 0.01) continue;  // at the limb either answer is right
        ASSERT_TRUE(px.has_value()) << latD << "," << lonD;
        // Within one pixel (the truncating shifts), and a tenth more for
        // the 14-bit sines and rotation rows.
        EXPECT_NEAR(px->x, ex, 1.1) << latD << "," << lonD;
        EXPECT_NEAR(px->y, ey, 1.1) << latD << "," << lonD;
        ++compared;

        // The inverse of the pixel against the exact inverse, away from
        // the limb and the poles, where the arc cosine's table steps are
        // long.
        if (o.depth < 0.3) continue;
        // The inverse is held against the exact place under the pixel, not against p, because
        // rounding to a pixel has already moved the place. x and y are the pixel in radii; a depth
        // of 0.3 or more keeps x * x + y * y near 0.91 at most, so the root below is real.
        const double x = (px->x - v.cx()) / double(v.rx());
        const double y = -(px->y - v.cy()) / double(v.ry());
        const double z = std::sqrt(1 - x * x - y * y);
        const double lat = std::asin(z * std::sin(lat0) + y * std::cos(lat0));
        const double lon = lon0 + std::atan2(x, z * std::cos(lat0) - y * std::sin(lat0));
        if (std::abs(lat) > kPi / 3) continue;
        const auto back = v.inverse(*px);
        ASSERT_TRUE(back.has_value()) << latD << "," << lonD;
        worstLat = std::max(worstLat, std::abs(Rad(back->lat) - lat));
        // The remainder folds a difference across the 180 degree line, so 179 against -179 counts
        // as 2 degrees and not 358. The cosine turns longitude error into distance on the sphere,
        // since meridians draw together towards the poles.
        worstLon =
            std::max(worstLon, std::abs(std::remainder(Rad(back->lon) - lon, 2 * kPi)) * std::cos(lat));
      }
    }
    EXPECT_GT(compared, 300);
    // Within 8 steps of the 16-bit angle (a step is 2 pi / 65536).
    const double angleStep = 2 * kPi / 65536;
    // 8 steps are about 0.044 degrees.
    EXPECT_LT(worstLat, 8 * angleStep);
    EXPECT_LT(worstLon, 8 * angleStep);
  }
}

// ---- the lattice walk --------------------------------------------------------

using V3 = testkit::SphereVec;
using testkit::Dot;
using testkit::SphereWalk;

TEST(GlobeWalkTest, ChainOf255StepsFollowsTheSphere) {
  // Centred on (0, 0) the view turns globe (x, y, z) into (-y, z, x) exactly.
  const GlobeView v = WholeDisc();
  std::vector<std::uint8_t> digits;
  // As 7 * i leaves the same remainder as i and i / 5 adds one after every five steps, the digits
  // run 0, 1, 2, 3, 4 over and over. The 255 of them fill 85 step bytes.
  for (int i = 0; i < 255; ++i) digits.push_back(static_cast<std::uint8_t>((i * 7 + i / 5) % 6));
  struct Case {
    int level;
    double tolerance;  // radians
    // Level 15's step vector has only 7 bits (1/128 of 16384); above 16
    // the points are as close as their 14-bit form allows.
  } cases[] = {{15, 0.008}, {17, 0.0005}, {21, 0.0005}};
  for (const Case& c : cases) {
    // The length of a step in radians halves every two levels: 1/128 at level 15, 1/256 at 17,
    // 1/1024 at 21.
    const double s = std::pow(2.0, (1.0 - c.level) / 2.0);
    // Above level 16 the step vector is stored 256 times finer. Its length is then 16384 at level
    // 17 and 4096 at level 21, which still fits 16 bits; at level 15 in the coarse form it is just
    // 128.
    const double one = c.level <= 16 ? 16384.0 : 4194304.0;
    // Start at 20N 10E heading north-east.
    const double lat = 20 * kPi / 180, lon = 10 * kPi / 180;
    // In globe coordinates x points to (0, 0), y to the west and z to the north, hence the minus
    // signs on the sines of the longitude. `east` and `north` are perpendicular unit tangents at
    // p, so the factor sqrt(0.5) makes u a unit vector too.
    const V3 p{std::cos(lat) * std::cos(lon), -std::cos(lat) * std::sin(lon), std::sin(lat)};
    const V3 east{-std::sin(lon), -std::cos(lon), 0};
    const V3 north{-std::sin(lat) * std::cos(lon), std::sin(lat) * std::sin(lon), std::cos(lat)};
    const V3 u = std::sqrt(0.5) * (east + north);
    RegionChain chain;
    chain.start = {static_cast<std::int16_t>(std::lround(p.x * 16384)),
                   static_cast<std::int16_t>(std::lround(p.y * 16384)),
                   static_cast<std::int16_t>(std::lround(p.z * 16384))};
    chain.steps = digits;
    chain.stepVector = {static_cast<std::int16_t>(std::lround(u.x * s * one)),
                        static_cast<std::int16_t>(std::lround(u.y * s * one)),
                        static_cast<std::int16_t>(std::lround(u.z * s * one))};
    const auto bytes = testkit::RegionRecordBytes(chain);
    const auto records = AllRecords(bytes);
    ASSERT_EQ(records.size(), 1u);
    std::vector<GlobeVec> points;
    ASSERT_TRUE(Globe_walkChain(v, records[0], c.level, &points)) << c.level;
    ASSERT_EQ(points.size(), 255u);
    const std::vector<V3> exact = SphereWalk(p, u, digits, c.level);
    double worst = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
      // Undoes the view's turn: from (-y, z, x) the globe's x is the view's z, its y the negated
      // view x and its z the view's y. The gap is a straight chord, which at these sizes equals
      // the angle in radians closely enough.
      const V3 g{points[i].z / 16384.0, -points[i].x / 16384.0, points[i].y / 16384.0};
      const double gap = std::sqrt(Dot(g + -1.0 * exact[i], g + -1.0 * exact[i]));
      worst = std::max(worst, gap);
    }
    // The level 15 tolerance is about one step (1/128 is 0.0078); the finer levels must stay
    // within about half a step of level 21.
    EXPECT_LT(worst, c.tolerance) << "level " << c.level;
  }
}

TEST(GlobeWalkTest, BadStepsAndHugeVectorsEndTheChain) {
  const GlobeView v = WholeDisc();
  const std::uint8_t steps[] = {0, 0, 216};
  RegionRecord r;
  r.start = {16384, 0, 0};
  r.steps = 7;
  r.stepVector = {0, 0, 128};
  r.stepBytes = steps;
  std::vector<GlobeVec> points;
  // 7 steps need the third byte, and 216 has no digits, so the walk fails at the seventh step. The
  // points before it stay in the output, so a false answer does not mean that there is nothing to
  // draw.
  EXPECT_FALSE(Globe_walkChain(v, r, 15, &points));
  EXPECT_EQ(points.size(), 6u);  // the two good bytes are walked

  r.stepVector = {0, 0, 32767};  // AU would need 38 bits
  EXPECT_FALSE(Globe_walkChain(v, r, 15, &points));
  // The six points of the walk before are gone: a walk replaces what the vector held, even when it
  // fails before its first point.
  EXPECT_TRUE(points.empty());
  r.start = {32767, -32768, 32767};
  r.stepVector = {-32768, 32767, -32768};
  // Runs the extreme 16-bit values on both sides of the change of form at level 16. The answers
  // are not compared.
  for (int level : {13, 14, 16, 17, 21, 29}) Globe_walkChain(v, r, level, &points);  // no fault
}

// ---- the closest place -----------------------------------------------------------

TEST(GlobeClosestTest, FirstValidPlaceOfTheSmallestDistance) {
  const GlobePlace to{1820, 1820};
  // A latitude of -180 degrees, beyond the poles. Like Deg(95) below it makes the place invalid,
  // so it is skipped without shifting the indexes of the places after it.
  const GlobePlace bad{static_cast<std::int16_t>(-0x8000), 0};
  struct Case {
    const char* what;
    std::vector<GlobePlace> places;
    std::ptrdiff_t index;
  } cases[] = {
      {"empty", {}, -1},
      {"none valid", {bad, {Deg(95), 0}}, -1},
      {"nearest", {{Deg(40), Deg(40)}, {Deg(11), Deg(9)}, {Deg(-10), Deg(10)}}, 1},
      {"tie goes to the first", {{1920, 1820}, {1820, 1920}, {1720, 1820}}, 0},
      {"invalid skipped", {bad, {Deg(50), Deg(50)}}, 1},
      {"far places by great circle", {{Deg(10), Deg(170)}, {Deg(70), Deg(10)}}, 1},
  };
  // In the tie row each place is 100 units away along one axis. Near distances therefore do not
  // shrink longitude by the cosine of the latitude; if they did, the second place would win.
  for (const Case& c : cases) EXPECT_EQ(Globe_closestIndex(c.places, to), c.index) << c.what;
  EXPECT_EQ(Globe_distance(to, to), 0);
  // The distance is a squared angle: half a turn is 0x8000 units and gives 0x8000 * 0x8000.
  EXPECT_EQ(Globe_distance({0, 0}, {0, static_cast<std::int16_t>(-0x8000)}), std::int64_t{0x8000} * 0x8000);
}

// ---- the renderer --------------------------------------------------------------------

class GlobeRendererTest : public ::testing::Test {
 protected:
  // Replaces the level's file if there is one, which lets a test change the file under a living
  // renderer.
  void Write(int level, const std::vector<std::uint8_t>& bytes) {
    testkit::WriteBytes(dir_.Path() / testkit::RegionFileName(level), bytes);
  }
  testkit::TempDir dir_;
};

TEST_F(GlobeRendererTest, LevelsFallBackAndFailuresAreReported) {
  GlobeRenderer r(dir_.Path());
  EXPECT_EQ(r.setView({100, 100}, kVga, {0, 0}, 100000), kGlobeCannotOpen);
  EXPECT_EQ(r.loadedLevel(), -1);
  EXPECT_EQ(r.setView({0, 100}, kVga, {0, 0}, 100000), kGlobeNoSurface);

  Write(14, testkit::RegionFileBytes(14, std::vector<RegionChain>{{}}));
  // The level 15 file is absent, so the coarser level 14 serves. The used size counts record bytes
  // without the header: one point record is 8.
  EXPECT_EQ(r.setView({100, 100}, kVga, {0, 0}, 100000), kGlobeReady);  // wants 15
  EXPECT_EQ(r.loadedLevel(), 14);
  EXPECT_EQ(r.usedSize(), 8u);

  Write(17, testkit::RegionFileBytes(15, std::vector<RegionChain>{{}}));  // wrong level inside
  // A file that opens but is wrong gives up the level loaded before, so nothing stale is drawn. A
  // failure is not remembered either: the calls below read the rewritten file afresh.
  EXPECT_EQ(r.setView({100, 100}, kVga, {0, 0}, 4982), kGlobeBadFile);
  EXPECT_EQ(r.loadedLevel(), -1);
  Write(17, testkit::RegionFileBytes(17, std::vector<std::uint8_t>(kRegionBufferCapacity + 1)));
  EXPECT_EQ(r.setView({100, 100}, kVga, {0, 0}, 4982), kGlobeTooLarge);
  Write(17, testkit::RegionFileBytes(17, std::vector<std::uint8_t>(kRegionBufferCapacity)));
  EXPECT_EQ(r.setView({100, 100}, kVga, {0, 0}, 4982), kGlobeReady);
  EXPECT_EQ(r.loadedLevel(), 17);
  EXPECT_EQ(r.usedSize(), kRegionBufferCapacity);
  // The loaded level is kept between frames, and read again once the
  // memory cache took its block back.
  Write(17, testkit::RegionFileBytes(17, std::vector<RegionChain>{{}}));
  // The file now holds 8 record bytes, but the size is still that of the old contents, which shows
  // that the same level is not read again until the purge.
  EXPECT_EQ(r.setView({100, 100}, kVga, {0, 0}, 4982), kGlobeReady);
  EXPECT_EQ(r.usedSize(), kRegionBufferCapacity);
  r.purgeForTesting();
  EXPECT_EQ(r.setView({100, 100}, kVga, {0, 0}, 4982), kGlobeReady);
  EXPECT_EQ(r.usedSize(), 8u);
}

TEST_F(GlobeRendererTest, DrawsSeaLandAndOutlines) {
  // A point at the centre, and a chain from it going east at level 15.
  Write(15,
        testkit::RegionFileBytes(15, std::vector<RegionChain>{
                                         {{16384, 0, 0}, 2, {}, {}},
                                         {{16384, 0, 0}, 3, std::vector<std::uint8_t>(20, 0), {0, -128, 0}},
                                     }));
  GlobeRenderer r(dir_.Path());
  // 10100 km over 201 rows is about 50248 metres per pixel, just above level 15's threshold of
  // 49828. At 10000 km it would be 49751, and level 17 would be wanted instead.
  ASSERT_EQ(r.setView({201, 201}, kVga, {0, 0}, 10100), kGlobeReady);
  ASSERT_EQ(r.loadedLevel(), 15);
  const GlobeView& v = r.view();
  DrawCanvas canvas({201, 201}, nullptr);
  r.draw(canvas);
  // The chain starts on the point and runs east: its colour covers it.
  EXPECT_EQ(canvas.pixelAt(v.cx(), v.cy()), kGlobeColours[3]);
  // The horizontal radius is 130 here, so a step of 1/128 radian is about one pixel, and the 20
  // steps reach well past this pixel.
  EXPECT_EQ(canvas.pixelAt(v.cx() + 10, v.cy()), kGlobeColours[3]);
  EXPECT_EQ(canvas.pixelAt(v.cx(), v.cy() + 3), kGlobeColours[0]);  // sea
  EXPECT_EQ(canvas.pixelAt(v.cx() - 3, v.cy()), kGlobeColours[0]);
  // No region file: the sea and the outlines only.
  testkit::TempDir empty;
  GlobeRenderer bare(empty.Path());
  EXPECT_EQ(bare.setView({201, 201}, kVga, {0, 0}, 16000), kGlobeCannotOpen);
  // The view is set up although no file could be opened, and drawing relies on that. At 16000 km
  // the radii are 82 and 79, so the whole outline lies inside the surface.
  const GlobeView& w = bare.view();
  DrawCanvas plain({201, 201}, nullptr);
  // Fills the canvas beforehand, so a pixel that drawing leaves out would keep 7. The check of the
  // corner (0, 0) thereby shows that the sea colour also covers the area outside the disc.
  plain.clear(7);
  bare.draw(plain);
  EXPECT_EQ(plain.pixelAt(w.cx(), w.cy()), kGlobeColours[0]);
  // The outline of class 1 on the ellipse, class 0 just outside it.
  EXPECT_EQ(plain.pixelAt(w.cx(), w.cy() - w.ry()), kGlobeColours[1]);
  EXPECT_EQ(plain.pixelAt(w.cx(), w.cy() - w.ry() - 1), kGlobeColours[0]);
  EXPECT_EQ(plain.pixelAt(w.cx() + w.rx(), w.cy()), kGlobeColours[1]);
  EXPECT_EQ(plain.pixelAt(0, 0), kGlobeColours[0]);
}

}  // namespace
