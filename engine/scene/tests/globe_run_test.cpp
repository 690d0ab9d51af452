// The globe object through compiled programs: globe data from a directory,
// the point of a place and the place under a point, turning and scrolling,
// closest places and markers; and its drawing of markers, the cursor and
// labels into a canvas.
#include <cmath>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "engine/display/display_pipeline.h"
#include "engine/display/frame.h"
#include "engine/display/frap.h"
#include "engine/display/rectlist.h"
#include "engine/display/render.h"
#include "engine/display/screen.h"
#include "engine/display/vgawin.h"
#include "engine/display/viewpoint.h"
#include "engine/runtime/angles.h"
#include "engine/runtime/arrays.h"
#include "engine/runtime/coordinates.h"
#include "engine/runtime/fileloaders.h"
#include "engine/runtime/numbervalue.h"
#include "engine/runtime/tests/test_values.h"
#include "engine/runtime/tests/values_support.h"
#include "engine/scene/font.h"
#include "engine/scene/globe.h"
#include "engine/scene/latlon.h"
#include "engine/scene/scene.h"
#include "testkit/globe_files.h"
#include "testkit/qxrf_fonts.h"
#include "testkit/shown_display.h"

namespace enginetest {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr std::int32_t kU = 256;

constexpr RegRow T(const char* name) { return {RegKind::kType, name, 1, RegReader::kAnswersNull}; }

constexpr RegRow kDisplayRows[] = {
    T("display object"), T("XyzObject"),    T("Container"),      T("Screen"),
    T("XyObject"),       T("Coordinate2D"), T("DirectionValue"),
};
constexpr RegRow kTestRows[] = {
    {RegKind::kNative, "V_Arg", 1},
    {RegKind::kNative, "V_Keep", 1},
};
const RegGroup kGroups[] = {
    {"display", kDisplayRows},
    {"globe", Registration_Globe()},
    {"globe test", kTestRows},
};

std::int16_t Deg(double d) { return static_cast<std::int16_t>(std::lround(d * 32768.0 / 180.0)); }

Thing* Place(double latDeg, double lonDeg) { return new LatLon({Deg(latDeg), Deg(lonDeg)}); }

// An array of the values.
Thing* ArrayOf(const std::vector<Thing*>& values) {
  ArrayObject* a = ArrayObject_New();
  std::int32_t i = 1;
  for (Thing* v : values) {
    RefPtr<Thing> keep(v);
    a->insertValue(i++, v, 0);
  }
  return a;
}

class GlobeRunTest : public ValuesRunTest {
 protected:
  GlobeRunTest()
      : ValuesRunTest(kGroups, {{"display object", "Thing"},
                                {"XyzObject", "display object"},
                                {"Container", "XyzObject"},
                                {"Screen", "Container"},
                                {"XyObject", "display object"},
                                {"Globe", "XyObject"},
                                {"GlobeData", "ThingValue"},
                                {"LatLon", "ThingValue"}}) {}
  void SetUp() override {
    ValuesRunTest::SetUp();
    ResetTestValues();
    Scene_registerNatives();
    Natives_add("V_Arg", &PushMadeArg);
    Natives_add("V_Keep", &KeepTop);
    Display_setScreenRect(ShortRect{0, 0, 639, 479});
  }
  void TearDown() override {
    while (ValueStack_depth() > 0) ValueStack_Drop();
    owned_.clear();
    ResetTestValues();
    ValuesRunTest::TearDown();
  }

  static std::int32_t Arg(MakeValue v) { return AddArg(std::move(v)); }
  static MakeValue Xy(std::int32_t x, std::int32_t y) {
    return [x, y] { return Coordinate2D_New(x * kU, y * kU); };
  }
  static MakeValue Angle(double degrees) {
    return [degrees] { return AngleValue_New(degrees * kPi / 180.0); };
  }
  // A 200 x 200 globe at (10, 20) over the directory GAME\GLOBE, made by
  // the program, then kept.
  testkit::Script makeGlobe() {
    testkit::Script s(program_);
    s.Cmd("GlobeData_fromDirectory").Str("GLOBE");
    s.Cmd("V_Arg").Int32(Arg(Xy(10, 20))).Cmd("V_Arg").Int32(Arg(Xy(210, 220)));
    s.Cmd("Globe_new").Cmd("V_Keep");
    return s;
  }
  // A pushed value made by the test.
  testkit::Script push(MakeValue v) {
    testkit::Script s(program_);
    s.Cmd("V_Arg").Int32(Arg(std::move(v)));
    return s;
  }
  testkit::Script call(const std::string& native) {
    testkit::Script s(program_);
    s.Cmd(native).Cmd("V_Keep");
    return s;
  }
  Globe* globe() { return dynamic_cast<Globe*>(Kept().front()); }
  // Pushes the kept globe again.
  testkit::Script theGlobe() {
    return push([] { return Kept().front(); });
  }
  // A globe of the bound type made by the test (after a run).
  Globe* newGlobe(GlobeData* data, XyRect rect) {
    owned_.push_back(RefPtr<Thing>(new Globe(data, rect)));
    return static_cast<Globe*>(owned_.back().get());
  }

  std::vector<RefPtr<Thing>> owned_;
};

Point PointOf(Thing* v) {
  auto* xy = dynamic_cast<Coordinate2D*>(v);
  return xy ? Point{xy->component(0) / kU, xy->component(1) / kU} : Point{-1, -1};
}

TEST_F(GlobeRunTest, PointsOfPlacesAndPlacesUnderPoints) {
  // 200 x 200 pixels at 10000 miles: cx = cy = 99, rx = 80, ry = 78, the
  // whole disc inside the surface; a surface pixel (px, py) is the point
  // (10 + px, 220 - py).
  const struct {
    double lat, lon;
    Point want;
  } places[] = {
      {0, 0, {109, 121}},        // the centre
      {90, 0, {109, 199}},       // the pole, ry above
      {0, 90, {189, 121}},       // rx to the right
      {0, 180, {-1000, -1000}},  // the far side
      {-90, 0, {109, 43}},       // the south pole
  };
  testkit::Script t = makeGlobe();
  for (const auto& p : places) {
    t.Append(theGlobe()).Append(push([p] { return Place(p.lat, p.lon); })).Append(call("Globe_pointOf"));
  }
  // the same with two angles
  t.Append(theGlobe()).Append(push(Angle(90))).Append(push(Angle(0))).Append(call("Globe_pointOf"));
  t.Append(theGlobe()).Append(push(Xy(109, 121))).Append(call("Globe_latLonAt"));
  t.Append(theGlobe()).Append(push(Xy(189, 121))).Append(call("Globe_latLonAt"));
  t.Append(theGlobe()).Append(push(Xy(12, 22))).Append(call("Globe_latLonAt"));
  t.Append(theGlobe()).Append(push(Xy(12, 22))).Append(call("Globe_latitudeAt"));
  t.Append(theGlobe()).Append(push(Xy(12, 22))).Append(call("Globe_longitudeAt"));
  t.Append(theGlobe()).Append(push(Xy(109, 199))).Append(call("Globe_latitudeAt"));
  run(t);
  const auto& kept = Kept();
  ASSERT_EQ(kept.size(), 1 + std::size(places) + 1 + 6);
  for (std::size_t i = 0; i < std::size(places); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(PointOf(kept[1 + i]), places[i].want);
  }
  EXPECT_EQ(PointOf(kept[1 + std::size(places)]), (Point{109, 199}));
  const auto placeAt = [&](std::size_t k) { return dynamic_cast<LatLon*>(kept[k])->place(); };
  const std::size_t at = 2 + std::size(places);
  EXPECT_EQ(placeAt(at), (GlobePlace{0, 0}));
  // the inverse within the angle step of a pixel (1/80 of a radius)
  EXPECT_NEAR(placeAt(at + 1).lon, Deg(90), Deg(180.0 / kPi / 80 * 8));
  EXPECT_NEAR(placeAt(at + 1).lat, 0, Deg(1));
  EXPECT_EQ(placeAt(at + 2), kGlobeNoPlace);
  EXPECT_NEAR(dynamic_cast<Quantity*>(kept[at + 3])->real(), kPi, 1e-9);
  EXPECT_EQ(dynamic_cast<Quantity*>(kept[at + 4])->real(), 0.0);
  EXPECT_NEAR(dynamic_cast<Quantity*>(kept[at + 5])->real(), kPi / 2, 0.05);
}

TEST_F(GlobeRunTest, GlobeDataAndGlobesDescribeThemselves) {
  run(makeGlobe());
  Globe* g = globe();
  ASSERT_NE(g, nullptr);
  ASSERT_NE(g->data(), nullptr);
  EXPECT_EQ(g->data()->directory(), "GLOBE");
  std::ostringstream data;
  g->data()->describe(data, 0);
  EXPECT_EQ(data.str(), "GlobeData of GLOBE{\n} ");
  std::ostringstream globe;
  g->describe(globe, 0);
  EXPECT_EQ(globe.str(),
            "Globe at 10,20:210,220{\n{\nLATITUDE: 0 degs\nLONGITUDE: 0 degs\nSCALE: 10000miles\n} ");
  // a corner between whole units keeps its fraction
  Globe* half = newGlobe(g->data(), XyRect{128, -384, 640, 512});
  std::ostringstream halves;
  half->describe(halves, 0);
  EXPECT_EQ(halves.str().rfind("Globe at 0.5,-1.5:3,0.5{", 0), 0u) << halves.str();
  // the loader of "GLB" names the directory itself
  FileLoaderRoutine load = FileLoaders_builtIn("GLB");
  ASSERT_NE(load, nullptr);
  RefPtr<Thing> loaded(load("GLOBE"));
  auto* same = dynamic_cast<GlobeData*>(loaded.get());
  ASSERT_NE(same, nullptr);
  EXPECT_TRUE(same->sameValue(g->data()));
}

TEST_F(GlobeRunTest, TurningFollowsTheDirection) {
  const struct {
    int direction;
    int dLat, dLon;  // in units of the turn
  } cases[] = {
      {90, 1, 0}, {-90, -1, 0}, {-140, -1, 0}, {-150, 0, -1}, {0, 0, 1},
      {45, 0, 1}, {-45, 0, 1},  {135, 0, -1},  {180, 0, -1},  {60, 1, 0},
  };
  testkit::Script s = makeGlobe();
  for (const auto& c : cases) {
    s.Append(push([d = c.direction] { return new DirectionValue(Angle_FromDegrees(d)); }));
    s.Append(push(Angle(10)));
    s.Cmd("Globe_turn");
  }
  run(s);
  Globe* g = globe();
  ASSERT_NE(g, nullptr);
  // Each turn adds to what the earlier ones did: replay the table.
  const std::int32_t by = Angle_FromRadians(10 * kPi / 180);  // 1820
  std::int32_t lat = 0, lon = 0;
  for (const auto& c : cases) {
    lat += c.dLat * by;
    lon += c.dLon * by;
  }
  EXPECT_EQ(g->centre(), (GlobePlace{static_cast<std::int16_t>(lat), static_cast<std::int16_t>(lon)}));
  // one at a time
  for (const auto& c : cases) {
    SCOPED_TRACE(c.direction);
    Globe* one = newGlobe(g->data(), g->rect());
    one->turn(Angle_FromDegrees(c.direction), static_cast<::Angle>(by));
    EXPECT_EQ(one->centre(),
              (GlobePlace{static_cast<std::int16_t>(c.dLat * by), static_cast<std::int16_t>(c.dLon * by)}));
  }
}

TEST_F(GlobeRunTest, ScrollingTurnsAtLargeScalesAndMovesToThePlaceUnderThePoint) {
  testkit::Script s = makeGlobe();
  s.Append(push([] { return NumberValue_NewInteger(50); })).Cmd("Globe_scrollNorth");
  run(s);
  Globe* g = globe();
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->centre(), (GlobePlace{0x4000, 0}));  // 90 degrees north

  const XyRect square{0, 0, 200 * kU, 200 * kU};
  const XyRect wide{0, 0, 400 * kU, 100 * kU};
  const struct {
    XyRect rect;
    std::int32_t miles;
    int way;
    std::int32_t percent;
    GlobePlace want;
  } turns[] = {
      {square, 10000, 1, 50, {-0x4000, 0}},
      {square, 10000, 2, 25, {0, 0x2000}},
      {square, 10000, 3, 10, {0, -3276}},
      {square, 10000, 0, 0, {0, 0}},
      {square, 10000, 0, -300, {static_cast<std::int16_t>(-3 * 0x8000 & 0xFFFF), 0}},
      // 2000 miles on a globe four times wider than high counts as 8000
      {wide, 2000, 0, 50, {0x4000, 0}},
  };
  for (const auto& c : turns) {
    SCOPED_TRACE(c.percent);
    Globe* one = newGlobe(g->data(), c.rect);
    one->setScaleMiles(c.miles);
    one->scroll(c.way, c.percent);
    EXPECT_EQ(one->centre(), c.want);
  }
  // At 1000 miles the centre moves to the place 25 percent of the height
  // above the middle: 50 pixels of a radius of 785 pixels.
  Globe* near = newGlobe(g->data(), square);
  near->setScaleMiles(1000);
  near->scroll(0, 25);
  EXPECT_NEAR(near->centre().lat, Deg(std::asin(50.0 / 785.0) * 180 / kPi), Deg(0.1));
  EXPECT_EQ(near->centre().lon, 0);
  near->scroll(2, 25);
  EXPECT_GT(near->centre().lon, Deg(3));
  // a point off the globe leaves the centre
  Globe* far = newGlobe(g->data(), square);
  far->setScaleMiles(7000);
  const GlobePlace before = far->centre();
  far->scroll(0, 95);
  EXPECT_EQ(far->centre(), before);
}

TEST_F(GlobeRunTest, ClosestPlacesAndMarkers) {
  const auto markers = [] { return ArrayOf({Place(10, 10), Place(-10, -10), Place(10, 10), Place(50, 50)}); };
  const struct {
    MakeValue array;
    double lat, lon;
    GlobePlace want;
  } cases[] = {
      {markers, 9, 9, {Deg(10), Deg(10)}},  // ties: the first
      {markers, -12, -8, {Deg(-10), Deg(-10)}},
      {markers, 40, 60, {Deg(50), Deg(50)}},              // far apart: by the great circle
      {[] { return ArrayOf({}); }, 0, 0, kGlobeNoPlace},  // empty
      {[] { return ArrayOf({new LatLon(kGlobeNoPlace)}); }, 0, 0, kGlobeNoPlace},  // none valid
      {[] {
         return ArrayOf({Place(1, 1), NumberValue_NewInteger(3)});
       },
       0, 0, kGlobeNoPlace},
  };
  testkit::Script s(program_);
  for (const auto& c : cases) {
    s.Append(push(c.array))
        .Append(push([c] { return Place(c.lat, c.lon); }))
        .Append(call("LatLon_closestIn"));
  }
  run(s);
  ASSERT_EQ(Kept().size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    auto* l = dynamic_cast<LatLon*>(Kept()[i]);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->place(), cases[i].want);
  }
}

TEST_F(GlobeRunTest, ClosestMarkerAndItsIndex) {
  testkit::Script s = makeGlobe();
  s.Append(push([] { return Place(-12, -8); })).Append(push([] {
    auto* g = dynamic_cast<Globe*>(Kept().front());
    RefPtr<Thing> a(ArrayOf({Place(10, 10), Place(-10, -10), Place(-10, -10)}));
    g->setMarkers(a.get());
    return g;
  }));
  s.Append(call("Globe_closestMarkerIndex"));
  // a point: the middle of the globe is the place (0, 0)
  s.Append(push(Xy(109, 121))).Append(theGlobe());
  s.Append(call("Globe_closestMarker"));
  run(s);
  ASSERT_EQ(Kept().size(), 3u);
  EXPECT_EQ(dynamic_cast<Quantity*>(Kept()[1])->integer(), 2);
  EXPECT_EQ(dynamic_cast<LatLon*>(Kept()[2])->place(), (GlobePlace{Deg(10), Deg(10)}));
}

// The centre and cursor read as places and take places; the label fonts
// take fonts; the markers take arrays of places only.
TEST_F(GlobeRunTest, PlaceFontAndMarkerProperties) {
  run(makeGlobe());
  Globe* g = globe();
  ASSERT_NE(g, nullptr);
  const auto placeOf = [&](std::int16_t id) {
    Entry* e = g->getMember(id, 0);
    auto* l = e ? dynamic_cast<LatLon*>(e->value()) : nullptr;
    return l ? l->place() : GlobePlace{-1, -1};
  };
  EXPECT_EQ(placeOf(Globe::kCentreId), (GlobePlace{0, 0}));
  EXPECT_EQ(placeOf(Globe::kCursorId), kGlobeNoPlace);
  const GlobePlace paris{Deg(48), Deg(2)}, rio{Deg(-23), Deg(-43)};
  for (const auto& [id, place] : {std::pair{Globe::kCentreId, paris}, std::pair{Globe::kCursorId, rio}}) {
    RefPtr<Thing> value(new LatLon(place));
    Engine_clearCurrentMessage();
    ASSERT_TRUE(Entry_Assign(g->getMember(id, 0), value.get())) << Engine_currentMessage;
    EXPECT_EQ(placeOf(id), place);
  }
  EXPECT_EQ(g->centre(), paris);
  EXPECT_EQ(g->cursor(), rio);
  RefPtr<Thing> number(NumberValue_NewInteger(1));
  EXPECT_FALSE(Entry_Assign(g->getMember(Globe::kCursorId, 0), number.get()));
  EXPECT_EQ(g->cursor(), rio);

  // the three label fonts: the default font at first, then the one given
  const std::int16_t fontIds[] = {Globe::kFont1Id, Globe::kFont2Id, Globe::kFont3Id};
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    Entry* e = g->getMember(fontIds[k], 0);
    ASSERT_TRUE(e);
    auto* before = dynamic_cast<Font*>(e->value());
    ASSERT_NE(before, nullptr);
    EXPECT_STREQ(before->fileName(), "default.fnt");
    RefPtr<Font> given(new Font("C:\\GAME\\NONE.FNT"));
    Engine_clearCurrentMessage();
    ASSERT_TRUE(Entry_Assign(g->getMember(fontIds[k], 0), given.get())) << Engine_currentMessage;
    EXPECT_EQ(g->font(k), given.get());
    EXPECT_EQ(g->getMember(fontIds[k], 0)->value(), given.get());
    EXPECT_FALSE(Entry_Assign(g->getMember(fontIds[k], 0), number.get()));
    EXPECT_EQ(g->font(k), given.get());
  }

  // markers: an array with anything but places is refused
  RefPtr<Thing> mixed(ArrayOf({Place(1, 1), NumberValue_NewInteger(3)}));
  Engine_clearCurrentMessage();
  EXPECT_FALSE(Entry_Assign(g->getMember(Globe::kMarkersId, 0), mixed.get()));
  EXPECT_STREQ(Engine_currentMessage, "Must be a homogeneous array of LatLons!");
  RefPtr<Thing> places(ArrayOf({Place(1, 1), Place(2, 2)}));
  Engine_clearCurrentMessage();
  ASSERT_TRUE(Entry_Assign(g->getMember(Globe::kMarkersId, 0), places.get())) << Engine_currentMessage;
  EXPECT_EQ(g->markerPlaces().size(), 2u);
}

TEST_F(GlobeRunTest, ClosestMarkerWithoutMarkersIsAScriptError) {
  testkit::Script none = makeGlobe();
  none.Append(push([] { return Place(0, 0); })).Append(theGlobe());
  none.Cmd("Globe_closestMarker");
  EXPECT_NE(runToError(none).find("Can't find closest marker: no markers set!"), std::string::npos);
}

// ---- drawing --------------------------------------------------------------------

class GlobeDrawTest : public GlobeRunTest {
 protected:
  // Runs the program that makes the globe; answers it drawn into a canvas
  // of its size after `change`.
  Globe* made() {
    run(makeGlobe());
    return globe();
  }
  RefPtr<GlobeCanvas> draw(Globe* g) {
    const Point size = g->pixelSize();
    RefPtr<GlobeCanvas> c(new GlobeCanvas(PictPoint{size.x, size.y}, Frap_Screen()));
    g->drawInto(*c);
    return c;
  }
  static int count(const DrawCanvas& c, std::uint8_t colour) {
    int n = 0;
    for (std::int32_t y = 0; y < c.height(); ++y)
      for (std::int32_t x = 0; x < c.width(); ++x) n += c.pixelAt(x, y) == colour;
    return n;
  }
};

TEST_F(GlobeDrawTest, WithoutRegionFilesTheSeaAndOutlinesAreDrawnAndTheFailureLoggedOnce) {
  Globe* g = made();
  ASSERT_NE(g, nullptr);
  ClearLog();
  auto c = draw(g);
  draw(g);
  EXPECT_EQ(c->pixelAt(0, 0), kGlobeColours[0]);
  EXPECT_EQ(c->pixelAt(99, 99), kGlobeColours[0]);
  EXPECT_EQ(c->pixelAt(99, 99 - 78), kGlobeColours[1]);  // the top of the disc's outline
  const std::string log = Log();
  const auto first = log.find("Globe:");
  EXPECT_NE(first, std::string::npos);
  EXPECT_EQ(log.find("Globe:", first + 1), std::string::npos);
}

// Pipes in place of the region and label files are not waited for: the
// globe is drawn as without them.
TEST_F(GlobeDrawTest, PipesInPlaceOfItsFilesAreNotWaitedFor) {
  const std::filesystem::path dir = enginetest::DriveC() / "GAME" / "GLOBE";
  std::filesystem::create_directories(dir);
  ASSERT_EQ(::mkfifo((dir / testkit::RegionFileName(15)).c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir / "world.lbl").c_str(), 0600), 0);
  Globe* g = made();
  ASSERT_NE(g, nullptr);
  auto c = draw(g);
  EXPECT_EQ(c->pixelAt(0, 0), kGlobeColours[0]);
  EXPECT_EQ(c->pixelAt(99, 99), kGlobeColours[0]);
  EXPECT_EQ(c->pixelAt(99, 99 - 78), kGlobeColours[1]);
}

TEST_F(GlobeDrawTest, TheRegionsOfTheProgramsDirectoryAreDrawn) {
  // 10000 miles on 200 pixels wants level 15: a place at the centre, then
  // 8 bytes of padding (too few for a record, though they would read as a
  // place to the north).
  std::vector<std::uint8_t> records = testkit::RegionRecordBytes({{16384, 0, 0}, 3, {}, {}});
  const std::vector<std::uint8_t> padding = testkit::RegionRecordBytes({{11585, 0, 11585}, 4, {}, {}});
  records.insert(records.end(), padding.begin(), padding.end());
  const auto file = testkit::RegionFileBytes(15, records);
  put("GAME/GLOBE/" + testkit::RegionFileName(15), std::string(file.begin(), file.end()));
  Globe* g = made();
  ASSERT_NE(g, nullptr);
  auto c = draw(g);
  EXPECT_EQ(c->pixelAt(99, 99), kGlobeColours[3]);
  EXPECT_EQ(count(*c, kGlobeColours[3]), 1);
  EXPECT_EQ(count(*c, kGlobeColours[4]), 0);
}

TEST_F(GlobeDrawTest, OnTheScreenTheGlobeIsPaintedLikeAPicture) {
  Globe* g = made();
  ASSERT_NE(g, nullptr);
  g->setCursor({0, 0});
  RefPtr<Frame> frame(new Frame(236, 10));
  frame->view() = MonitorView_standard(ShortRect{0, 0, 639, 479});
  Display_setCurrentFrame(frame.get());
  Pict screen(640, 480);
  for (std::int32_t y = 0; y < 480; ++y) std::memset(screen.row(y), 7, 640);
  RefPtr<Screen> root(new Screen(Rgba{0, 0, 0, 0}));
  RefPtr<Entry> e(new Entry(g));
  root->appendEntry(e.get());
  RectList invalid;
  Display_RenderFrame(frame.get(), root.get(), screen, invalid);
  // The surface's top-left pixel lies at (10, 480 - 220); the cursor at
  // its (99, 99), in white.
  const auto at = [&](int x, int y) { return screen.row(260 + y)[10 + x]; };
  EXPECT_EQ(at(0, 0), kGlobeColours[0]);
  EXPECT_EQ(at(99, 99), Globe::kCursorColour);
  EXPECT_EQ(at(99, 97), Globe::kCursorColour);
  EXPECT_EQ(screen.row(250)[5], 7);  // outside the globe
  frame->clearFrobs();
  root->removeAllEntries();
  Display_setCurrentFrame(nullptr);
}

TEST_F(GlobeDrawTest, LabelsInFontsOfFiveLevelsShowTheScreensGreys) {
  Globe* g = made();
  ASSERT_NE(g, nullptr);
  // A font of five levels whose "A" is four columns of levels 1 to 4, six
  // rows high; a label of it in the middle of the globe (the surface's
  // (97, 93) to (100, 98), its top-left pixel at (10, 260) of the display).
  testkit::QxrfFont font;
  font.ascent = 6;
  font.depth = 5;
  std::vector<std::uint8_t> levels;
  for (int r = 0; r < 6; ++r) levels.insert(levels.end(), {1, 2, 3, 4});
  font.glyphs.push_back({'A', 4, 6, 0, 0, 0, 0, levels});
  put("GAME/F5.FNT", testkit::QxrfFile(font));
  RefPtr<Font> f(new Font("C:\\GAME\\F5.FNT"));
  ASSERT_TRUE(f->isValid());
  const auto bytes = testkit::LabelFileBytes({{"A", 0, 0, 0x07 | 0x80, 0x0F, 3}});
  put("GAME/GREYS/world.lbl", std::string(bytes.begin(), bytes.end()));
  RefPtr<GlobeData> data(new GlobeData("C:\\GAME\\GREYS"));
  Globe* one = newGlobe(data.get(), g->rect());
  for (int i = 0; i < 3; ++i) one->setFont(i, f.get());
  plat::HeadlessWindow window;
  ASSERT_TRUE(testkit::OpenEngineDisplay(window));
  RefPtr<Screen> root(new Screen(Rgba{0, 0, 0, 255}));
  RefPtr<Entry> e(new Entry(one));
  root->appendEntry(e.get());
  Display_Update(root.get());
  const testkit::ShownDisplay shown(window);
  // levels 1 to 4: the static colours 248, 247, 7 and 246
  const std::uint32_t greys[] = {0x808080, 0xA0A0A4, 0xC0C0C0, 0xFFFBF0};
  for (int r = 0; r < 6; ++r)
    for (int k = 0; k < 4; ++k) EXPECT_EQ(shown.At(10 + 97 + k, 260 + 93 + r), greys[k]) << k << "," << r;
  EXPECT_EQ(shown.At(10 + 96, 260 + 95), 0x000000u);  // the sea beside it
  root->removeAllEntries();
  Display_setCurrentFrame(nullptr);
  DisplayPipeline_resetForTesting();
  VgaWin_resetForTesting();
}

TEST_F(GlobeDrawTest, MarkersAndTheCursor) {
  Globe* g = made();
  ASSERT_NE(g, nullptr);
  RefPtr<Thing> a(ArrayOf({Place(0, 0), Place(0, 180), new LatLon(kGlobeNoPlace)}));
  g->setMarkers(a.get());
  g->setCursor({0, Deg(90)});
  auto c = draw(g);
  // a 2 x 2 square at (99, 99); the far-side and invalid markers not drawn
  for (Point p : {Point{99, 99}, Point{100, 99}, Point{99, 100}, Point{100, 100}})
    EXPECT_EQ(c->pixelAt(p.x, p.y), Globe::kMarkerColour) << p.x << "," << p.y;
  EXPECT_EQ(count(*c, Globe::kMarkerColour), 4);
  // the cross at (179, 99)
  EXPECT_EQ(count(*c, Globe::kCursorColour), 9);
  for (int d = -2; d <= 2; ++d) {
    EXPECT_EQ(c->pixelAt(179 + d, 99), Globe::kCursorColour);
    EXPECT_EQ(c->pixelAt(179, 99 + d), Globe::kCursorColour);
  }
  // above the marker scale limit no markers; a no-place cursor no cross
  g->setMarkerScaleMiles(9999);
  g->setCursor(kGlobeNoPlace);
  c = draw(g);
  EXPECT_EQ(count(*c, Globe::kMarkerColour), 0);
  EXPECT_EQ(count(*c, Globe::kCursorColour), 0);
}

TEST_F(GlobeDrawTest, LabelsArePlacedClippedAndColoured) {
  Globe* g = made();
  ASSERT_NE(g, nullptr);
  // A one-bit font whose "A" is a solid 4 x 6 block standing on the base
  // line.
  testkit::QxrfFont font;
  font.ascent = 6;
  font.glyphs.push_back({'A', 4, 6, 0, 0, 0, 0, std::vector<std::uint8_t>(24, 1)});
  put("GAME/T.FNT", testkit::QxrfFile(font));
  RefPtr<Font> f(new Font("C:\\GAME\\T.FNT"));
  ASSERT_TRUE(f->isValid());

  // At 10000 miles on a globe 200 high the label level is 6.
  ASSERT_EQ(g->labelLevel(), 6);
  const std::uint8_t a = 0x07 | 0x80;  // upper level 7, font limit 2 -8
  const std::uint8_t b = 0x0F;         // font limit 1 -1, lower level 0
  const struct {
    const char* what;
    testkit::LabelRecord label;
    int pixels;    // in the label colour
    Point corner;  // the top-left pixel of the text, when drawn
  } cases[] = {
      {"middle", {"AA", 0, 0, a, b, 3}, 48, {95, 93}},
      {"dot", {"AA", 0, 0, a, b, 3 | 0x10}, 49, {95, 91}},
      {"other colour", {"A", 0, 0, a, b, 10}, 24, {97, 93}},
      {"crosses the left edge", {"AAAAAAAAAAAA", -5400, 0, a, b, 3}, 0, {}},
      {"far side", {"AA", 10800, 0, a, b, 3}, 0, {}},
      {"level below", {"AA", 0, 0, 0x05 | 0x80, b, 3}, 0, {}},
      {"level above", {"AA", 0, 0, a, 0x6F, 3}, 0, {}},
  };
  int k = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = "GAME/LABELS" + std::to_string(k++);
    const auto bytes = testkit::LabelFileBytes({c.label});
    put(dir + "/world.lbl", std::string(bytes.begin(), bytes.end()));
    RefPtr<GlobeData> data(new GlobeData("C:\\" + dir));
    Globe* one = newGlobe(data.get(), g->rect());
    for (int i = 0; i < 3; ++i) one->setFont(i, f.get());
    const std::uint8_t colour = kGlobeLabelColours[c.label.c & 15];
    auto canvas = draw(one);
    EXPECT_EQ(count(*canvas, colour), c.pixels);
    if (c.pixels > 0) {
      EXPECT_EQ(canvas->pixelAt(c.corner.x, c.corner.y), colour);
      EXPECT_NE(canvas->pixelAt(c.corner.x - 1, c.corner.y), colour);
      EXPECT_NE(canvas->pixelAt(c.corner.x, c.corner.y - 1), colour);
    }
    one->setLabelsShown(false);
    EXPECT_EQ(count(*draw(one), colour), c.pixels > 0 ? 0 : count(*canvas, colour));
  }
}

}  // namespace
}  // namespace enginetest
