// Wall positions, walls, planes and triggers made by compiled programs:
// their places, properties, sizes, describe texts and the commands'
// failures.
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/display/bitmap_value.h"
#include "engine/display/color_value.h"
#include "engine/display/picture.h"
#include "engine/foundation/errors.h"
#include "engine/foundation/mempool.h"
#include "engine/runtime/coordinates.h"
#include "engine/runtime/lists.h"
#include "engine/runtime/natives.h"
#include "engine/runtime/registration.h"
#include "engine/runtime/tests/run_support.h"
#include "engine/runtime/tests/test_tables.h"
#include "engine/runtime/tests/test_values.h"
#include "engine/scene/projection.h"
#include "engine/scene/scene.h"
#include "engine/scene/shapes.h"
#include "engine/scene/world.h"
#include "testkit/frob_paint.h"
#include "testkit/memory_bitmap.h"

namespace enginetest {
namespace {

constexpr std::int32_t kU = 256;

using Make = MakeValue;

constexpr RegRow kWorldRows[] = {
    {RegKind::kNative, "World_newObject", 1},
    {RegKind::kType, "Shape", 1, RegReader::kAnswersNull},
    {RegKind::kType, "RectShape", 1, RegReader::kAnswersNull},
    {RegKind::kNative, "Rect_newFilled", 1},
    {RegKind::kNative, "Rect_newFilledBordered", 1},
    {RegKind::kType, "EllipseShape", 1, RegReader::kAnswersNull},
    {RegKind::kNative, "Ellipse_newFilled", 1},
    {RegKind::kType, "PolygonShape", 1, RegReader::kReads},
    {RegKind::kNative, "Polygon_newFilled", 1},
    {RegKind::kType, "Picture", 1, RegReader::kAnswersNull},
    {RegKind::kType, "Bitmap value", 1, RegReader::kAnswersNull},
    {RegKind::kType, "Surface3D", 1, RegReader::kAnswersNull},
    {RegKind::kType, "HPlane", 1, RegReader::kAnswersNull},
    {RegKind::kNative, "HPlane_new", 1},
    {RegKind::kNative, "Floor_new", 1},
    {RegKind::kNative, "Ceiling_new", 1},
    {RegKind::kType, "Floor", 1, RegReader::kAnswersNull},
    {RegKind::kType, "Ceiling", 1, RegReader::kAnswersNull},
    {RegKind::kType, "VPlane", 1, RegReader::kAnswersNull},
    {RegKind::kNative, "VPlane_new", 1},
    {RegKind::kType, "Trigger", 1, RegReader::kAnswersNull},
    {RegKind::kNative, "Trigger_new", 1},
    {RegKind::kNative, "Trigger_reverse", 1},
    {RegKind::kType, "Wall", 1, RegReader::kAnswersNull},
    {RegKind::kNative, "Wall_newWithBitmap", 1},
    {RegKind::kNative, "Wall_newReusingBitmap", 1},
    {RegKind::kNative, "Wall_newWithColor", 1},
    {RegKind::kType, "WallPos", 1, RegReader::kAnswersNull},
    {RegKind::kNative, "WallPos_new", 1},
    {RegKind::kNative, "V_Arg", 1},
    {RegKind::kNative, "V_Keep", 1},
    {RegKind::kNative, "Vars_FindIn", 1},
    {RegKind::kNative, "Items_Put", 1},
};

std::span<const RegGroup> Groups() {
  static const std::vector<RegGroup> kGroups = RunGroupsWith(
      {{"values", Registration_Values()}, {"display objects", DisplayObjectRows()}, {"world", kWorldRows}});
  return kGroups;
}

const std::map<std::string, std::string>& Parents() {
  static const std::map<std::string, std::string> kParents = [] {
    std::map<std::string, std::string> p = DisplayParents();
    p["Shape"] = "XyObject";
    p["RectShape"] = "Shape";
    p["EllipseShape"] = "Shape";
    p["PolygonShape"] = "Shape";
    p["Picture"] = "XyObject";
    p["Bitmap value"] = "ThingValue";
    p["Surface3D"] = "XyzObject";
    p["HPlane"] = "Surface3D";
    p["Floor"] = "HPlane";
    p["Ceiling"] = "HPlane";
    p["VPlane"] = "Surface3D";
    p["Trigger"] = "VPlane";
    p["Wall"] = "VPlane";
    p["WallPos"] = "ThingValue";
    return p;
  }();
  return kParents;
}

class WorldRunTest : public ProgramTest {
 protected:
  WorldRunTest() : program_(Groups(), Parents(), RunOverloads()) {}
  void SetUp() override {
    ProgramTest::SetUp();
    Seen().clear();
    ResetTestValues();
    Wall_resetForTesting();
    AddTestNatives();
    Scene_registerNatives();
    Natives_add("V_Arg", &PushMadeArg);
    Natives_add("V_Keep", &KeepTop);
  }
  void TearDown() override {
    ResetTestValues();
    Wall_resetForTesting();
    ProgramTest::TearDown();
  }
  testkit::Script script() { return testkit::Script(program_); }
  std::string run(const testkit::Script& s) { return runProgram(program_, Groups(), s); }
  static int Arg(Make v) { return AddArg(std::move(v)); }
  static Make Xy(std::int32_t x, std::int32_t y) {
    return [x, y] { return Coordinate2D_New(x * kU, y * kU); };
  }
  static Make Xyz(std::int32_t x, std::int32_t y, std::int32_t z) {
    return [x, y, z] { return new Coordinate3D(x * kU, y * kU, z * kU); };
  }
  static Make Nothing() {
    return [] { return static_cast<Thing*>(nullptr); };
  }
  // One program: a wall position from `from` and `to`, then each command
  // over it (after its own extra operands); answers the values kept.
  struct Call {
    const char* native;
    std::vector<Make> operands;  // pushed before the wall position
    bool named = true;
  };
  std::string makeAll(Make from, Make to, const std::vector<Call>& calls) {
    testkit::Script s = script();
    for (const Call& c : calls) {
      for (const Make& v : c.operands) s.Cmd("V_Arg").Int32(Arg(v));
      s.Cmd("V_Arg").Int32(Arg(from)).Cmd("V_Arg").Int32(Arg(to)).Cmd("WallPos_new");
      s.Cmd(c.native);
      if (c.named) s.Id(7);
      s.Cmd("V_Keep");
    }
    return run(s);
  }

  testkit::EngineProgram program_;
};

std::string Described(Thing* t) {
  std::ostringstream out;
  t->describe(out, 0);
  return out.str();
}

std::string SetProperty(Thing* owner, std::int16_t id, Thing* value) {
  Engine_setCurrentMessage("");
  Entry* e = owner->getBuiltinProperty(id);
  if (!e || !e->routine()) return "no property";
  e->routine()(owner, id, value);
  return Engine_currentMessage ? Engine_currentMessage : "";
}

Point3 Read3(Thing* owner, std::int16_t id) {
  Entry* e = owner->getBuiltinProperty(id);
  auto* c = e ? dynamic_cast<CoordinateValue*>(e->value()) : nullptr;
  if (!c) return {-1, -1, -1};
  return {c->component(0), c->component(1), c->dimensions() > 2 ? c->component(2) : -7};
}

TEST_F(WorldRunTest, WallPositionsTakeTheStandardHeightFromA2DEnd) {
  ASSERT_EQ(makeAll(Xy(0, 0), Xy(100, 0), {{"VPlane_new", {}}}), "");
  ASSERT_EQ(Kept().size(), 1u);
  auto* plane = dynamic_cast<VPlane*>(Kept()[0]);
  ASSERT_TRUE(plane);
  EXPECT_EQ(plane->p, (Point3{0, 0, 0}));
  EXPECT_EQ(plane->q, (Point3{100 * kU, 0, 240 * kU}));
  EXPECT_EQ(plane->size(), (Point{100 * kU, 240 * kU}));
  EXPECT_TRUE(plane->bumpable());
  EXPECT_EQ(Described(plane), "VPlane at 0,0,0:100,0 height 240{\n    is BUMPABLE\n    is VISIBLE\n} ");
}

TEST_F(WorldRunTest, PlanePropertiesReadAndWrite) {
  ASSERT_EQ(makeAll(Xyz(10, 20, 0), Xyz(15, 20, 240), {{"VPlane_new", {}}}), "");
  Thing* plane = Kept().at(0);
  EXPECT_EQ(Read3(plane, WallPos::kFromId), (Point3{10 * kU, 20 * kU, 0}));
  EXPECT_EQ(Read3(plane, WallPos::kToId), (Point3{15 * kU, 20 * kU, 240 * kU}));
  EXPECT_EQ(Read3(plane, WallPos::kExtentId), (Point3{5 * kU, 0, 240 * kU}));
  RefPtr<Thing> to(new Coordinate3D(30 * kU, 20 * kU, 240 * kU));
  EXPECT_EQ(SetProperty(plane, WallPos::kToId, to.get()), "");
  EXPECT_EQ(Read3(plane, WallPos::kExtentId), (Point3{20 * kU, 0, 240 * kU}));
  // A value of the wrong kind is refused and changes nothing.
  RefPtr<Thing> flat(Coordinate2D_New(1, 2));
  EXPECT_NE(SetProperty(plane, WallPos::kFromId, flat.get()), "");
  EXPECT_EQ(Read3(plane, WallPos::kFromId), (Point3{10 * kU, 20 * kU, 0}));
}

// A property read again reads the object as it is then, whatever changed
// it since the first read.
TEST_F(WorldRunTest, PropertiesReadTheObjectAsItIsNow) {
  ASSERT_EQ(makeAll(Xyz(10, 20, 0), Xyz(15, 20, 240), {{"VPlane_new", {}}, {"Trigger_new", {}}}), "");
  RefPtr<WallPos> position(new WallPos({10 * kU, 20 * kU, 0}, {5 * kU, 0, 240 * kU}));
  RefPtr<HPlane> floor(new HPlane(Types_hPlane(), {10 * kU, 20 * kU, 0}, {5 * kU, 6 * kU, 0}, true));
  auto* trigger = dynamic_cast<Trigger*>(Kept().at(1));
  ASSERT_TRUE(trigger);
  // the far end read, the start moved by its property, the far end again
  struct Case {
    const char* name;
    Thing* object;
    std::int16_t read;
    Point3 before, after;
  } const cases[] = {
      {"wall position", position.get(), WallPos::kToId, {15 * kU, 20 * kU, 240 * kU}, {5 * kU, 0, 240 * kU}},
      {"plane", Kept().at(0), WallPos::kToId, {15 * kU, 20 * kU, 240 * kU}, {5 * kU, 0, 240 * kU}},
      {"floor", floor.get(), WallPos::kToId, {15 * kU, 26 * kU, -7}, {5 * kU, 6 * kU, -7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto readNow = [&] {
      Entry* e = c.object->getMember(c.read, 0);
      auto* v = e ? dynamic_cast<CoordinateValue*>(e->value()) : nullptr;
      if (!v) return Point3{-1, -1, -1};
      return Point3{v->component(0), v->component(1), v->dimensions() > 2 ? v->component(2) : -7};
    };
    EXPECT_EQ(readNow(), c.before);
    RefPtr<Thing> origin(new Coordinate3D(0, 0, 0));
    EXPECT_EQ(SetProperty(c.object, WallPos::kFromId, origin.get()), "");
    EXPECT_EQ(readNow(), c.after);
  }
  // a trigger's position, read again after the trigger was reversed
  const auto triggerAt = [&] {
    Entry* e = trigger->getMember(Trigger::kPositionId, 0);
    auto* w = e ? dynamic_cast<WallPos*>(e->value()) : nullptr;
    return w ? w->p : Point3{-1, -1, -1};
  };
  EXPECT_EQ(triggerAt(), (Point3{10 * kU, 20 * kU, 0}));
  trigger->reverse();
  EXPECT_EQ(triggerAt(), (Point3{15 * kU, 20 * kU, 0}));
}

// One coordinate of an end written through the end's property: the end
// moves, the other end stays.
TEST_F(WorldRunTest, OneCoordinateOfAnEndWrittenThroughItsProperty) {
  struct Case {
    std::int16_t end;
    std::int16_t part;
    Point3 from, extent;
  } const cases[] = {
      {WallPos::kToId, -228, {10 * kU, 20 * kU, 0}, {-3 * kU, 0, 240 * kU}},
      {WallPos::kToId, -235, {10 * kU, 20 * kU, 0}, {5 * kU, 0, 7 * kU}},
      {WallPos::kFromId, -231, {10 * kU, 7 * kU, 0}, {5 * kU, 0, 240 * kU}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.end) + " " + std::to_string(c.part));
    testkit::Script s = script();
    s.Cmd("V_Arg").Int32(Arg([] { return new WallPos({10 * kU, 20 * kU, 0}, {5 * kU, 0, 240 * kU}); }));
    s.Cmd("V_Keep").Cmd("Vars_FindIn").Id(c.end).Cmd("Vars_FindIn").Id(c.part);
    s.Cmd("Number_Literal32").Int32(7).Cmd("Items_Put");
    EXPECT_EQ(run(s), "");
    auto* position = dynamic_cast<WallPos*>(Kept().at(0));
    ASSERT_TRUE(position);
    EXPECT_EQ(position->p, c.from);
    EXPECT_EQ(position->q, c.extent);
    TearDown();
    SetUp();
  }
}

// A reading of an end's coordinate held while the end is read again: a
// write through it still moves the end.
TEST_F(WorldRunTest, AnEndsCoordinateHeldAcrossAnotherReadStillWrites) {
  EXPECT_EQ(run(script()), "");
  RefPtr<WallPos> position(new WallPos({10 * kU, 20 * kU, 0}, {5 * kU, 0, 240 * kU}));
  RefPtr<Entry> x(position->lookupProperty(WallPos::kToId)->value()->lookupProperty(-228));
  ASSERT_TRUE(x);
  RefPtr<Entry> again(position->lookupProperty(WallPos::kToId));
  RefPtr<Thing> seven(NumberValue_NewInteger(7));
  EXPECT_TRUE(Entry_Assign(x.get(), seven.get())) << (Engine_currentMessage ? Engine_currentMessage : "");
  EXPECT_EQ(position->p, (Point3{10 * kU, 20 * kU, 0}));
  EXPECT_EQ(position->q, (Point3{-3 * kU, 0, 240 * kU}));
}

TEST_F(WorldRunTest, TriggersHoldAWallPositionAndReverse) {
  ASSERT_EQ(makeAll(Xyz(1, 2, 3), Xyz(11, 2, 43), {{"Trigger_new", {}}}), "");
  auto* trigger = dynamic_cast<Trigger*>(Kept().at(0));
  ASSERT_TRUE(trigger);
  Entry* e = trigger->getBuiltinProperty(Trigger::kPositionId);
  auto* pos = e ? dynamic_cast<WallPos*>(e->value()) : nullptr;
  ASSERT_TRUE(pos);
  EXPECT_EQ(pos->p, (Point3{kU, 2 * kU, 3 * kU}));
  EXPECT_EQ(pos->q, (Point3{10 * kU, 0, 40 * kU}));
  std::ostringstream text;
  pos->describe(text, 0);
  EXPECT_EQ(text.str().rfind("from 256,512,768 to 2816,512,11008", 0), 0u) << text.str();
  // A trigger has none of the plane's corner properties.
  EXPECT_EQ(Read3(trigger, WallPos::kFromId), (Point3{-1, -1, -1}));

  // Reversed by the command: the ends swap in the floor plan, the height
  // stays.
  trigger->reverse();
  EXPECT_EQ(trigger->p, (Point3{11 * kU, 2 * kU, 3 * kU}));
  EXPECT_EQ(trigger->q, (Point3{-10 * kU, 0, 40 * kU}));
}

TEST_F(WorldRunTest, TheReverseCommandSwapsTheEnds) {
  testkit::Script s = script();
  s.Cmd("V_Arg").Int32(Arg(Xyz(1, 2, 3))).Cmd("V_Arg").Int32(Arg(Xyz(11, 2, 43))).Cmd("WallPos_new");
  s.Cmd("Trigger_new").Id(7).Cmd("V_Keep").Cmd("Trigger_reverse");
  ASSERT_EQ(run(s), "");
  auto* trigger = dynamic_cast<Trigger*>(Kept().at(0));
  ASSERT_TRUE(trigger);
  EXPECT_EQ(trigger->p, (Point3{11 * kU, 2 * kU, 3 * kU}));
  EXPECT_EQ(trigger->q, (Point3{-10 * kU, 0, 40 * kU}));
}

TEST_F(WorldRunTest, ColouredWallsCarryASizedRectangle) {
  const Rgba red{200, 10, 10, 255};
  ASSERT_EQ(makeAll(Xy(0, 0), Xy(30, 40), {{"Wall_newWithColor", {[red] { return ColorValue_New(red); }}}}),
            "");
  auto* wall = dynamic_cast<Wall*>(Kept().at(0));
  ASSERT_TRUE(wall);
  Entry* look = wall->findNamedEntry(-35);
  auto* rect = look ? dynamic_cast<RectShape*>(look->value()) : nullptr;
  ASSERT_TRUE(rect);
  EXPECT_EQ(rect->rect(), (XyRect{0, 0, 50 * kU, 240 * kU}));
}

TEST_F(WorldRunTest, CommandsRefuseMissingOperands) {
  // made by each program (each case has a pool of its own)
  const Make picture = [] { return BitmapValue_New(new testkit::MemoryBitmap(4, 4)); };
  const Make empty = [] { return BitmapValue_New(nullptr); };
  struct Case {
    const char* name;
    std::vector<Call> calls;
    const char* message;
  } cases[] = {
      {"reusing before any bitmap",
       {{"Wall_newReusingBitmap", {}}},
       "No previous wall command to get bitmap from"},
      // an empty bitmap value becomes the last bitmap: there is none then
      {"an empty bitmap after a wall with one",
       {{"Wall_newWithBitmap", {picture}}, {"Wall_newWithBitmap", {empty}}},
       "No previous wall command to get bitmap from"},
      {"no colour", {{"Wall_newWithColor", {Nothing()}}}, "Unknown color specified for wall"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string ended = makeAll(Xy(0, 0), Xy(10, 0), c.calls);
    EXPECT_NE(ended.find(c.message), std::string::npos) << ended;
    TearDown();
    SetUp();
  }
  testkit::Script s = script();
  s.Cmd("V_Arg").Int32(Arg(Nothing())).Cmd("V_Arg").Int32(Arg(Xy(1, 1))).Cmd("HPlane_new").Id(7);
  const std::string ended = run(s);
  EXPECT_NE(ended.find("Reusing last 'from' not yet supported"), std::string::npos) << ended;
}

TEST_F(WorldRunTest, FloorsFromTheirCorners) {
  testkit::Script s = script();
  s.Cmd("V_Arg")
      .Int32(Arg(Xyz(1, 2, 0)))
      .Cmd("V_Arg")
      .Int32(Arg(Xy(5, 7)))
      .Cmd("HPlane_new")
      .Id(7)
      .Cmd("V_Keep");
  s.Cmd("World_newObject").Id(8).Cmd("V_Keep");
  ASSERT_EQ(run(s), "");
  auto* floor = dynamic_cast<HPlane*>(Kept().at(0));
  ASSERT_TRUE(floor);
  EXPECT_TRUE(floor->facingUp());
  EXPECT_EQ(floor->size(), (Point{4 * kU, 5 * kU}));
  EXPECT_EQ(Described(floor).rfind("HPlane at 1,2,0:5,7 facing up ", 0), 0u) << Described(floor);
  EXPECT_EQ(Read3(floor, WallPos::kToId), (Point3{5 * kU, 7 * kU, -7}));
  RefPtr<Thing> extent(Coordinate2D_New(-4 * kU, 5 * kU));
  EXPECT_EQ(SetProperty(floor, WallPos::kExtentId, extent.get()), "");
  EXPECT_EQ(floor->size(), (Point{4 * kU, 5 * kU}));
  auto* object = dynamic_cast<XyzObject*>(Kept().at(1));
  ASSERT_TRUE(object);
  EXPECT_EQ(Described(object), "XyzObject{\n    is BUMPABLE\n    is VISIBLE\n} ");
}

// The picture a plane shows (its entry -35).
Picture* Appearance(Thing* plane) {
  Entry* e = plane ? plane->findNamedEntry(-35) : nullptr;
  return e ? dynamic_cast<Picture*>(e->value()) : nullptr;
}

TEST_F(WorldRunTest, PicturedWallsFloorsAndCeilings) {
  ::Kept<Bitmap> bitmap(new testkit::MemoryBitmap(4, 4));  // held across the run
  const Make picture = [bitmap] { return BitmapValue_New(bitmap.get()); };
  testkit::Script s = script();
  // A wall with the bitmap, then one reusing it.
  s.Cmd("V_Arg").Int32(Arg(picture));
  s.Cmd("V_Arg").Int32(Arg(Xy(0, 0))).Cmd("V_Arg").Int32(Arg(Xy(0, 50))).Cmd("WallPos_new");
  s.Cmd("Wall_newWithBitmap").Id(7).Cmd("V_Keep");
  s.Cmd("V_Arg").Int32(Arg(Xy(0, 0))).Cmd("V_Arg").Int32(Arg(Xy(30, 40))).Cmd("WallPos_new");
  s.Cmd("Wall_newReusingBitmap").Id(7).Cmd("V_Keep");
  // A floor and a ceiling of 2 x 3 units; the ceiling given from its far
  // corner.
  for (const char* native : {"Floor_new", "Ceiling_new"}) {
    const bool floor = native[0] == 'F';
    s.Cmd("V_Arg").Int32(Arg(picture));
    s.Cmd("V_Arg").Int32(Arg(floor ? Xyz(1, 2, 0) : Xyz(3, 5, 240)));
    s.Cmd("V_Arg").Int32(Arg(floor ? Xy(3, 5) : Xy(1, 2)));
    s.Cmd(native).Id(7).Cmd("V_Keep");
  }
  ASSERT_EQ(run(s), "");
  ASSERT_EQ(Kept().size(), 4u);
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    Picture* look = Appearance(Kept()[k]);
    ASSERT_TRUE(look);
    EXPECT_EQ(look->source(), bitmap.get());
    EXPECT_EQ(look->tileSize(), (Point{0x14000, 0}));
    EXPECT_EQ(look->stateByte(0), 1);
  }
  EXPECT_EQ(Appearance(Kept()[0])->rect(), (XyRect{0, 0, 50 * kU, 240 * kU}));
  EXPECT_EQ(Appearance(Kept()[1])->rect(), (XyRect{0, 0, 50 * kU, 240 * kU}));
  auto* floor = dynamic_cast<HPlane*>(Kept()[2]);
  auto* ceiling = dynamic_cast<HPlane*>(Kept()[3]);
  ASSERT_TRUE(floor && ceiling);
  EXPECT_TRUE(floor->isA(Types_floor()));
  EXPECT_TRUE(ceiling->isA(Types_ceiling()));
  EXPECT_TRUE(floor->facingUp());
  EXPECT_FALSE(ceiling->facingUp());
  EXPECT_EQ(floor->size(), (Point{2 * kU, 3 * kU}));
  EXPECT_EQ(ceiling->size(), (Point{2 * kU, 3 * kU}));
  EXPECT_EQ(ceiling->q, (Point3{-2 * kU, -3 * kU, 0}));
  EXPECT_EQ(Described(ceiling).rfind("Ceiling at 3,5,240:1,2 facing down ", 0), 0u) << Described(ceiling);
  for (HPlane* plane : {floor, ceiling}) {
    Picture* look = Appearance(plane);
    ASSERT_TRUE(look);
    EXPECT_EQ(look->rect(), (XyRect{0, 0, 2 * kU, 3 * kU}));
    EXPECT_EQ(look->tileSize(), (Point{0x10000, 0x10000}));
    EXPECT_EQ(look->stateByte(0), 0);
    EXPECT_EQ(look->stateByte(1), 0);
  }
}

// ---- projection and painting --------------------------------------------------------

// An eye in whole units and degrees, and the standard view looking from it.
struct Eye {
  double x, y, z, degrees;
  MonitorView view() const {
    MonitorView v = MonitorView_standard(ShortRect{0, 0, 639, 479});
    v.viewpoint.x = static_cast<std::int32_t>(x * kU);
    v.viewpoint.y = static_cast<std::int32_t>(y * kU);
    v.viewpoint.z = static_cast<std::int32_t>(z * kU);
    v.viewpoint.direction = static_cast<Angle>(std::lround(degrees * 65536.0 / 360.0) & 0xFFFF);
    return v;
  }
  // A pinhole camera: X across to the right, Y up, Z depth.
  void camera(double wx, double wy, double wz, double* cx, double* cy, double* cz) const {
    const double a = degrees * M_PI / 180.0;
    const double dx = wx - x, dy = wy - y;
    *cz = dx * std::cos(a) + dy * std::sin(a);
    *cx = dx * std::sin(a) - dy * std::cos(a);
    *cy = wz - z;
  }
  // The ray through the centre of a pixel of the standard 640 x 480 screen
  // (the screen mapping puts slope -1 on the centre of column -1).
  void ray(int col, int row, double* dx, double* dy, double* dz) const {
    const double sx = -1.0 + (col + 1) * 2.0 / 640.0;
    const double sy = 0.75 - (row + 1) * 1.5 / 480.0;
    const double a = degrees * M_PI / 180.0;
    *dx = std::cos(a) + sx * std::sin(a);
    *dy = std::sin(a) - sx * std::cos(a);
    *dz = sy;
  }
};

// The bounds of world points seen through the standard view, in doubles.
ShortRect PinholeBounds(const Eye& eye, const std::vector<std::array<double, 3>>& points) {
  double minX = 1e18, maxX = -1e18, minY = 1e18, maxY = -1e18;
  for (const auto& p : points) {
    double cx, cy, cz;
    eye.camera(p[0], p[1], p[2], &cx, &cy, &cz);
    const double sx = (cx / cz + 1.0) / 2.0 * 640 * 256 - 128;
    const double sy = (0.75 - cy / cz) / 1.5 * 480 * 256 - 128;
    minX = std::min(minX, sx);
    maxX = std::max(maxX, sx);
    minY = std::min(minY, sy);
    maxY = std::max(maxY, sy);
  }
  const auto px = [](double v) { return static_cast<int>(std::floor(v / 256)); };
  return ShortRect::fromEdges(std::max(px(minX) + 1, 0), std::max(px(minY) + 1, 0), std::min(px(maxX), 639),
                              std::min(px(maxY), 479));
}

bool Near(const ShortRect& a, const ShortRect& b) {
  return std::abs(a.left - b.left) <= 1 && std::abs(a.top - b.top) <= 1 && std::abs(a.right - b.right) <= 1 &&
         std::abs(a.bottom - b.bottom) <= 1;
}

// The frob tree one object builds for the view.
Frob* BuildFrobs(DisplayObject* object, const MonitorView& view) {
  Frob* root = nullptr;
  FrobCursor cursor = FrobCursor::root(&root);
  MonitorView v = view;
  object->buildFrobs(v, cursor);
  return root;
}

// Paints the object as seen from the eye onto a canvas of colour 255.
void PaintSeen(DisplayObject* object, const Eye& eye, Pict& canvas) {
  for (int y = 0; y < 480; ++y) std::fill_n(canvas.row(y), 640, std::uint8_t{255});
  DisplayObject* const objects[] = {object};
  testkit::PaintObjects(objects, eye.view(), canvas);
}

// Every pixel is the reference's, or at an edge (of the object or of a
// texel) the reference of a neighbour (the neighbours include a frame of
// pixels around the screen); most pixels of the object match.
void ExpectPicture(Pict& canvas, const std::function<int(int, int)>& reference) {
  constexpr int kW = 642;
  std::vector<int> ref(kW * 482);
  const auto at = [&](int c, int r) -> int& { return ref[std::size_t((r + 1) * kW + c + 1)]; };
  int inside = 0;
  for (int r = -1; r <= 480; ++r)
    for (int c = -1; c <= 640; ++c) {
      at(c, r) = reference(c, r);
      inside += at(c, r) != 255 && r >= 0 && r < 480 && c >= 0 && c < 640;
    }
  int exact = 0, wrong = 0;
  for (int r = 0; r < 480; ++r)
    for (int c = 0; c < 640; ++c) {
      const int ours = canvas.row(r)[c];
      if (ours == at(c, r)) {
        exact += ours != 255;
        continue;
      }
      bool neighbour = false;
      for (int nr = r - 1; nr <= r + 1; ++nr)
        for (int nc = c - 1; nc <= c + 1; ++nc) neighbour = neighbour || at(nc, nr) == ours;
      if (!neighbour && ++wrong <= 5)
        ADD_FAILURE() << "pixel " << c << "," << r << ": " << ours << " not near " << at(c, r);
    }
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(inside, 1000);
  EXPECT_GE(exact, inside * 9 / 10);
}

// Where the ray through a pixel meets the plane y = 0 (x along, z up);
// false when it does not, or beyond the wall of 640 x 480 units there.
bool OnWall(const Eye& eye, int c, int r, double* x, double* z) {
  double dx, dy, dz;
  eye.ray(c, r, &dx, &dy, &dz);
  if (dy <= 0) return false;
  const double t = -eye.y / dy;
  *x = eye.x + t * dx;
  *z = eye.z + t * dz;
  return *x >= 0 && *x <= 640 && *z >= 0 && *z <= 480;
}

// Column k of a picture w wide repeated with alternate copies mirrored.
int Folded(double u, int w, bool mirror) {
  const int k = static_cast<int>(std::floor(u));
  return Picture_foldCoordinate(k, w, mirror);
}

TEST_F(WorldRunTest, WallsProjectLikeAPinholeCamera) {
  struct Case {
    const char* name;
    double x0, y0, x1, y1, height;
    Eye eye;
    bool shows;
  } cases[] = {
      // the standard view of a 640 x 480 wall fills the screen
      {"standard", 0, 0, 640, 0, 480, {320, -320, 240, 90}, true},
      {"turned", 0, 0, 640, 0, 480, {200, -500, 100, 80}, true},
      {"slanted wall", 100, 50, 400, 300, 200, {0, -300, 120, 60}, true},
      {"far off to the right", 0, 0, 100, 0, 100, {-600, -300, 50, 90}, false},
      {"from behind", 0, 0, 640, 0, 480, {320, 300, 240, 270}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RefPtr<Wall> wall(new Wall({int(c.x0 * kU), int(c.y0 * kU), 0},
                               {int((c.x1 - c.x0) * kU), int((c.y1 - c.y0) * kU), int(c.height * kU)}));
    Frob* f = BuildFrobs(wall.get(), c.eye.view());
    ASSERT_EQ(f != nullptr, c.shows);
    if (!f) continue;
    const ShortRect expected = PinholeBounds(
        c.eye, {{c.x0, c.y0, 0}, {c.x1, c.y1, 0}, {c.x0, c.y0, c.height}, {c.x1, c.y1, c.height}});
    EXPECT_TRUE(Near(f->bounds, expected))
        << f->bounds.left << "," << f->bounds.top << "," << f->bounds.right << "," << f->bounds.bottom;
    EXPECT_TRUE(f->bounds.fits(f->opaque));
    if (std::string(c.name) == "standard") {
      EXPECT_EQ(f->bounds, (ShortRect{0, 0, 639, 479}));
      EXPECT_EQ(f->opaque, (ShortRect{0, 0, 639, 479}));
    }
    // the same view again reuses the frob (a wall from the origin along
    // x has the world's frame)
    if (c.x0 == 0 && c.y0 == 0 && c.y1 == 0) {
      EXPECT_EQ(wall->makeFrob(c.eye.view(), f), f);
    }
    Frob_Delete(f);
  }
  // A wall past both 45-degree edges spans the view; the quotient of a
  // corner far out to the side is held.
  RefPtr<Wall> wide(new Wall({-5000 * kU, 0, 0}, {10000 * kU, 0, 100 * kU}));
  Frob* f = BuildFrobs(wide.get(), Eye{0, -100, 50, 90}.view());
  ASSERT_TRUE(f);
  EXPECT_EQ(f->bounds.left, 0);
  EXPECT_EQ(f->bounds.right, 639);
  Frob_Delete(f);
  // Corners close to the eye: the height quotients are held at about
  // +-128 (0x7FFF00).
  const UprightScreen held =
      Projection_uprightScreen({{-1, -1000, 2}, {1, 1000, 2}}, Eye{0, 0, 0, 90}.view());
  ASSERT_TRUE(held.shows);
  EXPECT_EQ(held.bottomLeftY, (0xC000 + 0x7FFF00) * 122880LL / 98304 - 128);
  EXPECT_EQ(held.topRightY, (0xC000 - 0x7FFF00) * 122880LL / 98304 - 128);
  EXPECT_EQ(held.bounds, (ShortRect{160, 0, 479, 479}));
}

TEST_F(WorldRunTest, FloorsProjectFromAnyCorner) {
  // One floor of 300 x 300 units given from each corner, and a ceiling.
  const std::pair<Make, Make> corners[] = {
      {Xyz(100, 200, 0), Xy(400, 500)},
      {Xyz(400, 500, 0), Xy(100, 200)},
      {Xyz(100, 500, 0), Xy(400, 200)},
      {Xyz(400, 200, 0), Xy(100, 500)},
  };
  testkit::Script s = script();
  for (const auto& [from, to] : corners)
    s.Cmd("V_Arg").Int32(Arg(from)).Cmd("V_Arg").Int32(Arg(to)).Cmd("HPlane_new").Id(7).Cmd("V_Keep");
  ASSERT_EQ(run(s), "");
  ASSERT_EQ(Kept().size(), 4u);
  const Eye eyes[] = {{250, -200, 200, 90}, {0, 0, 150, 50}, {800, 350, 200, 180}};
  for (const Eye& eye : eyes) {
    SCOPED_TRACE(eye.degrees);
    const ShortRect expected =
        PinholeBounds(eye, {{100, 200, 0}, {400, 200, 0}, {400, 500, 0}, {100, 500, 0}});
    for (int k = 0; k < 4; ++k) {
      SCOPED_TRACE(k);
      Frob* f = BuildFrobs(static_cast<HPlane*>(Kept()[std::size_t(k)]), eye.view());
      ASSERT_TRUE(f);
      EXPECT_TRUE(Near(f->bounds, expected))
          << f->bounds.left << "," << f->bounds.top << "," << f->bounds.right << "," << f->bounds.bottom;
      EXPECT_TRUE(f->opaque.isEmpty());
      Frob_Delete(f);
    }
  }
  auto* floor = static_cast<HPlane*>(Kept()[0]);
  // At the eye's height, or seen from below, a floor is not drawn.
  EXPECT_EQ(BuildFrobs(floor, Eye{250, -200, 0, 90}.view()), nullptr);
  EXPECT_EQ(BuildFrobs(floor, Eye{250, -200, -100, 90}.view()), nullptr);
  // A floor whose near edge is closer than the view's lower edge is cut
  // there.
  Frob* cut = BuildFrobs(floor, Eye{250, 100, 150, 90}.view());
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->bounds.bottom, 479);
  EXPECT_LE(
      std::abs(cut->bounds.top - PinholeBounds(Eye{250, 100, 150, 90}, {{100, 500, 0}, {400, 500, 0}}).top),
      1);
  Frob_Delete(cut);
  EXPECT_EQ(Projection_droppedCount(), 0);
}

// A picture of random colours (no 255).
RefPtr<testkit::MemoryBitmap> RandomPicture(int w, int h) {
  RefPtr<testkit::MemoryBitmap> b(new testkit::MemoryBitmap(w, h));
  std::mt19937 rng(7);
  b->fillRandom(rng, false);
  return b;
}

TEST_F(WorldRunTest, WallPicturesRepeatAndMirrorInPerspective) {
  ::Kept<testkit::MemoryBitmap> bitmap = RandomPicture(16, 8);  // held across the run
  testkit::Script s = script();
  s.Cmd("V_Arg").Int32(Arg([bitmap] { return BitmapValue_New(bitmap.get()); }));
  s.Cmd("V_Arg").Int32(Arg(Xy(0, 0))).Cmd("V_Arg").Int32(Arg(Xyz(640, 0, 480))).Cmd("WallPos_new");
  s.Cmd("Wall_newWithBitmap").Id(7).Cmd("V_Keep");
  ASSERT_EQ(run(s), "");
  auto* wall = dynamic_cast<Wall*>(Kept().at(0));
  ASSERT_TRUE(wall);
  // Seen straight on (the row copy) and from the side; the picture
  // repeats every 320 units, every other copy mirrored. Each paint
  // clears the picture's byte -172.
  for (const Eye& eye : {Eye{320, -320, 240, 90}, Eye{250, -420, 200, 75}, Eye{500, -300, 300, 110}}) {
    SCOPED_TRACE(eye.degrees);
    Pict canvas(640, 480);
    Appearance(wall)->stateValueMode(1, XyObject::kState172Id);
    ASSERT_EQ(Appearance(wall)->stateValueMode(3, XyObject::kState172Id), 1);
    PaintSeen(wall, eye, canvas);
    EXPECT_EQ(Appearance(wall)->stateValueMode(3, XyObject::kState172Id), 0);
    ExpectPicture(canvas, [&](int c, int r) {
      double x, z;
      if (!OnWall(eye, c, r, &x, &z)) return 255;
      const int col = Folded(x / 320 * 16, 16, true);
      const int row = std::min(7, static_cast<int>((480 - z) / 480 * 8));
      return int(bitmap->at(col, row));
    });
  }
}

TEST_F(WorldRunTest, FloorPicturesRepeatInBothDirections) {
  ::Kept<testkit::MemoryBitmap> bitmap = RandomPicture(8, 8);  // held across the run
  testkit::Script s = script();
  s.Cmd("V_Arg").Int32(Arg([bitmap] { return BitmapValue_New(bitmap.get()); }));
  s.Cmd("V_Arg").Int32(Arg(Xyz(0, 0, 0))).Cmd("V_Arg").Int32(Arg(Xy(512, 512)));
  s.Cmd("Floor_new").Id(7).Cmd("V_Keep");
  ASSERT_EQ(run(s), "");
  auto* floor = dynamic_cast<HPlane*>(Kept().at(0));
  ASSERT_TRUE(floor);
  // 2 x 2 copies of the picture over a 512 x 512 floor (one per 256
  // units), its top row away from the start.
  for (const Eye& eye : {Eye{256, -300, 300, 90}, Eye{-100, -50, 200, 60}}) {
    SCOPED_TRACE(eye.degrees);
    Pict canvas(640, 480);
    PaintSeen(floor, eye, canvas);
    ExpectPicture(canvas, [&](int c, int r) {
      double dx, dy, dz;
      eye.ray(c, r, &dx, &dy, &dz);
      if (dz >= 0) return 255;
      const double t = -eye.z / dz;
      const double x = eye.x + t * dx, y = eye.y + t * dy;
      if (x < 0 || x > 512 || y < 0 || y > 512) return 255;
      const int col = static_cast<int>(std::floor(x / 256 * 8)) % 8;
      const int row = static_cast<int>(std::floor((512 - y) / 256 * 8)) % 8;
      return int(bitmap->at(col, row));
    });
  }
}

TEST_F(WorldRunTest, ColouredWallsFillTheirProjectionOnly) {
  const Rgba red{200, 10, 10, 255};
  testkit::Script s = script();
  s.Cmd("V_Arg").Int32(Arg([red] { return ColorValue_New(red); }));
  s.Cmd("V_Arg").Int32(Arg(Xy(0, 0))).Cmd("V_Arg").Int32(Arg(Xyz(640, 0, 480))).Cmd("WallPos_new");
  s.Cmd("Wall_newWithColor").Id(7).Cmd("V_Keep");
  ASSERT_EQ(run(s), "");
  auto* wall = dynamic_cast<Wall*>(Kept().at(0));
  ASSERT_TRUE(wall);
  Pict canvas(640, 480);
  PaintSeen(wall, Eye{320, -320, 240, 90}, canvas);
  const int colour = canvas.row(240)[320];
  ASSERT_NE(colour, 255);
  // from the side: the colour over the wall's trapezoid, nothing beside it
  const Eye eye{250, -420, 200, 75};
  PaintSeen(wall, eye, canvas);
  ExpectPicture(canvas, [&](int c, int r) {
    double x, z;
    return OnWall(eye, c, r, &x, &z) ? colour : 255;
  });
}

TEST_F(WorldRunTest, PlaneFrobsHitTestInThePlane) {
  RefPtr<Wall> wall(new Wall({0, 0, 0}, {640 * kU, 0, 480 * kU}));
  RefPtr<Wall> narrow(new Wall({0, 0, 0}, {100 * kU, 0, 480 * kU}));
  const MonitorView view = Eye{320, -320, 240, 90}.view();
  for (Wall* w : {wall.get(), narrow.get()}) {
    // plane frobs are blocks of the memory pool, given back when deleted
    const std::size_t before = MemPool::usedBytes();
    Frob* f = BuildFrobs(w, view);
    ASSERT_TRUE(f);
    EXPECT_GE(MemPool::usedBytes(), before + sizeof(PlaneFrob));
    f->state = kFrobUnchanged;
    HitRecord record;
    record.pixel = {320, 240};
    record.mouse = {-5, -5};
    record.plane = &view.plane;
    record.screen = &view.screen;
    const bool hit = f->hitTest(record);
    if (w == wall.get()) {
      // the centre of the screen is the middle of the wall
      EXPECT_TRUE(hit);
      EXPECT_EQ(record.target, w);
      EXPECT_TRUE(Point::near(record.mouse, {320 * kU, 240 * kU}, kU));
    } else {
      // past the narrow wall's end: missed, the point put back
      EXPECT_FALSE(hit);
      EXPECT_EQ(record.mouse, (Point{-5, -5}));
    }
    Frob_Delete(f);
    EXPECT_EQ(MemPool::usedBytes(), before);
  }
  // A view of equal slopes shows nothing.
  MonitorView flat = view;
  flat.plane.right = flat.plane.left;
  EXPECT_EQ(BuildFrobs(wall.get(), flat), nullptr);
}

// ---- 2D objects on planes ----------------------------------------------------------

// Places a 2D object on a plane.
void PutOn(Thing* plane, Thing* object) {
  RefPtr<Entry> e(new Entry(object));
  plane->appendEntry(e.get());
}

// Where the ray through a pixel meets the floor z = 0 (x, y); false when
// it does not.
bool OnFloor(const Eye& eye, int c, int r, double* x, double* y) {
  double dx, dy, dz;
  eye.ray(c, r, &dx, &dy, &dz);
  if (dz >= 0) return false;
  const double t = -eye.z / dz;
  *x = eye.x + t * dx;
  *y = eye.y + t * dy;
  return true;
}

// The pixel size a shape of w x h units gets when seen from the side or
// lying, the view at (vx, vz) units from its corner in the plane: the
// corner and far corner taken through the standard plane with offsets
// used as 16.16 slopes (the view does not divide by the depth then), 640
// x 480 pixels for slopes -1..1 and -0.75..0.75. Whole units only.
Point TurnedCanvasSize(double w, double h, double vx, double vz) {
  const auto px = [](double units) {
    return std::floor(((units * 256 / 65536 + 1.0) * 320 * 256 - 128) / 256);
  };
  const auto py = [](double units) {
    return std::floor((479 * 256 + 128 - (units * 256 / 65536 + 0.75) * 320 * 256) / 256);
  };
  const double wide = px(w - vx) - (px(-vx) + 1) + 1;
  const double high = py(-vz) - (py(h - vz) + 1) + 1;
  return {static_cast<std::int32_t>(wide), static_cast<std::int32_t>(high)};
}

TEST_F(WorldRunTest, ShapesOnPlanesPaintInPerspective) {
  const Rgba red{200, 10, 10, 255}, blue{10, 10, 200, 255}, green{10, 200, 10, 255};
  const auto colour = [](Rgba c) -> Make { return [c] { return ColorValue_New(c); }; };
  const Make triangle = [] {
    auto* list = new ListValue();
    for (const Point& p : {Point{100, 100}, Point{540, 100}, Point{320, 380}}) {
      RefPtr<Thing> xy(Coordinate2D_New(p.x * kU, p.y * kU));
      RefPtr<Entry> e(new Entry(xy.get()));
      list->appendEntry(e.get());
    }
    return static_cast<Thing*>(list);
  };
  testkit::Script s = script();
  s.Cmd("V_Arg").Int32(Arg(colour(red))).Cmd("V_Arg").Int32(Arg(colour(blue)));
  s.Cmd("V_Arg").Int32(Arg(Xy(300, 200))).Cmd("V_Arg").Int32(Arg(Xy(340, 232)));
  s.Cmd("Rect_newFilledBordered").Id(7).Cmd("V_Keep");
  s.Cmd("V_Arg").Int32(Arg(colour(green)));
  s.Cmd("V_Arg").Int32(Arg(Xy(100, 100))).Cmd("V_Arg").Int32(Arg(Xy(540, 380)));
  s.Cmd("Ellipse_newFilled").Id(7).Cmd("V_Keep");
  s.Cmd("V_Arg").Int32(Arg(colour(red))).Cmd("V_Arg").Int32(Arg(triangle));
  s.Cmd("Polygon_newFilled").Id(7).Cmd("V_Keep");
  ASSERT_EQ(run(s), "");
  ASSERT_EQ(Kept().size(), 3u);
  auto* bordered = dynamic_cast<Shape*>(Kept()[0]);
  auto* ellipse = dynamic_cast<Shape*>(Kept()[1]);
  auto* polygon = dynamic_cast<Shape*>(Kept()[2]);
  ASSERT_TRUE(bordered && ellipse && polygon);

  // The colours as painted, from each shape seen straight on.
  const auto colours = [&](Shape* shape, Point inside, Point edge) {
    RefPtr<Wall> wall(new Wall({0, 0, 0}, {640 * kU, 0, 480 * kU}));
    PutOn(wall.get(), shape);
    Pict canvas(640, 480);
    PaintSeen(wall.get(), Eye{320, -320, 240, 90}, canvas);
    wall->removeAllEntries();
    return std::make_pair(int(canvas.row(479 - inside.y)[inside.x]), int(canvas.row(479 - edge.y)[edge.x]));
  };
  const std::pair<int, int> rectangle = colours(bordered, {320, 216}, {300, 200});
  const int fill = rectangle.first, border = rectangle.second;
  const int ellipseFill = colours(ellipse, {320, 240}, {320, 240}).first;
  const int triangleFill = colours(polygon, {320, 200}, {320, 200}).first;
  ASSERT_NE(fill, 255);
  ASSERT_NE(border, 255);
  ASSERT_NE(fill, border);
  ASSERT_NE(ellipseFill, 255);
  ASSERT_NE(triangleFill, 255);

  // Each shape alone on a wall from x = 0 to 640 units, 480 high, seen
  // from the side; the shape's pixel canvas is mapped over its place in
  // perspective, see-through where the shape does not draw.
  struct Case {
    const char* name;
    Shape* shape;
    Eye eye;
    // the reference at the point (x, y) of the shape (units from its
    // lower-left corner) and the canvas pixel (i, j) there of `size`
    std::function<int(double, double, int, int, Point)> at;
  };
  const Case cases[] = {
      {"bordered rectangle close by",
       bordered,
       {280, -110, 230, 70},
       [&](double, double, int i, int j, Point size) {
         return i == 0 || j == 0 || i == size.x - 1 || j == size.y - 1 ? border : fill;
       }},
      {"ellipse far off",
       ellipse,
       {300, -800, 260, 80},
       [&](double x, double y, int, int, Point) {
         const double u = (x - 220) / 220, v = (y - 140) / 140;
         return u * u + v * v <= 1 ? ellipseFill : 255;
       }},
      {"triangle far off",
       polygon,
       {420, -760, 200, 100},
       [&](double x, double y, int, int, Point) {
         // (0, 0), (440, 0), (220, 280)
         return y >= 0 && y <= 280 * x / 220 && y <= 280 * (440 - x) / 220 ? triangleFill : 255;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RefPtr<Wall> wall(new Wall({0, 0, 0}, {640 * kU, 0, 480 * kU}));
    PutOn(wall.get(), c.shape);
    const XyRect place = c.shape->rect();
    const double x0 = place.x / 256.0, y0 = place.y / 256.0;
    const double w = place.width / 256.0, h = place.height / 256.0;
    Pict canvas(640, 480);
    c.shape->stateValueMode(1, XyObject::kState172Id);
    PaintSeen(wall.get(), c.eye, canvas);
    EXPECT_EQ(c.shape->stateValueMode(3, XyObject::kState172Id), 0);
    const Point size = c.shape->pixelSize();
    if (c.shape != polygon) {
      EXPECT_EQ(size, TurnedCanvasSize(w, h, c.eye.x - x0, c.eye.z - y0));
    }
    ExpectPicture(canvas, [&](int col, int row) {
      double x, z;
      if (!OnWall(c.eye, col, row, &x, &z)) return 255;
      x -= x0;
      z -= y0;
      if (x < 0 || z < 0 || x >= w || z >= h) return 255;
      return c.at(x, z, static_cast<int>(x / w * size.x), static_cast<int>((h - z) / h * size.y), size);
    });
    wall->removeAllEntries();
  }

  // The ellipse lying on a floor of 640 x 480 units, seen from above.
  RefPtr<HPlane> floor(new HPlane(Types_hPlane(), {0, 0, 0}, {640 * kU, 480 * kU, 0}, true));
  PutOn(floor.get(), ellipse);
  const Eye above{150, -500, 350, 70};
  Pict canvas(640, 480);
  PaintSeen(floor.get(), above, canvas);
  EXPECT_EQ(ellipse->pixelSize(), TurnedCanvasSize(440, 280, above.x - 100, above.y - 100));
  ExpectPicture(canvas, [&](int col, int row) {
    double x, y;
    if (!OnFloor(above, col, row, &x, &y)) return 255;
    const double u = (x - 320) / 220, v = (y - 240) / 140;
    return u * u + v * v <= 1 ? ellipseFill : 255;
  });
  floor->removeAllEntries();

  // A shape far larger than the screen is drawn smaller, its shape kept:
  // 25 000 x 10 000 units would be 31 250 x 12 500 pixels.
  RefPtr<RectShape> huge(new RectShape(XyRect{0, 0, 25000 * kU, 10000 * kU}));
  huge->setColors(red, blue);
  RefPtr<Wall> wide(new Wall({0, 0, 0}, {25000 * kU, 0, 10000 * kU}));
  PutOn(wide.get(), huge.get());
  PaintSeen(wide.get(), Eye{12500, -9000, 5000, 80}, canvas);
  const Point drawn = huge->pixelSize();
  EXPECT_LE(drawn.x * drawn.y, 640 * 480);
  EXPECT_GE(drawn.x * drawn.y, 640 * 470);
  EXPECT_NEAR(double(drawn.x) / drawn.y, 2.5, 0.01);
  EXPECT_EQ(canvas.row(240)[320], fill);
  wide->removeAllEntries();
}

// Straight on and turned, the point a hit leaves is in the object's own
// frame.
TEST_F(WorldRunTest, ObjectsOnPlanesAreHitWhereTheyShow) {
  // An opaque rectangle of 100 x 80 units at (200, 150) on a wall, one
  // lying at (300, 200) on a floor, and one at (100, 500) on a floor given
  // from its corner (640, 0) with extent (-640, 480): that floor's own
  // frame runs 480 across and 640 deep (across is world y, depth 640 - x).
  const Rgba red{200, 10, 10, 255};
  testkit::Script s = script();
  for (const auto& [from, to] : {std::pair{Xy(200, 150), Xy(300, 230)}, std::pair{Xy(300, 200), Xy(400, 280)},
                                 std::pair{Xy(100, 500), Xy(200, 580)}}) {
    s.Cmd("V_Arg").Int32(Arg([red] { return ColorValue_New(red); }));
    s.Cmd("V_Arg").Int32(Arg(from)).Cmd("V_Arg").Int32(Arg(to)).Cmd("Rect_newFilled").Id(7).Cmd("V_Keep");
  }
  ASSERT_EQ(run(s), "");
  ASSERT_EQ(Kept().size(), 3u);
  Thing* onWall = Kept()[0];
  Thing* onFloor = Kept()[1];
  Thing* onTurnedFloor = Kept()[2];
  RefPtr<Wall> wall(new Wall({0, 0, 0}, {640 * kU, 0, 480 * kU}));
  RefPtr<HPlane> floor(new HPlane(Types_hPlane(), {0, 0, 0}, {640 * kU, 480 * kU, 0}, true));
  RefPtr<HPlane> turned(new HPlane(Types_hPlane(), {640 * kU, 0, 0}, {-640 * kU, 480 * kU, 0}, true));
  PutOn(wall.get(), onWall);
  PutOn(floor.get(), onFloor);
  PutOn(turned.get(), onTurnedFloor);
  struct Case {
    const char* name;
    Surface3D* plane;
    Thing* object;
    Eye eye;
  } const cases[] = {
      {"wall seen straight on", wall.get(), onWall, {230, -260, 170, 90}},
      {"wall turned left", wall.get(), onWall, {150, -300, 190, 65}},
      {"wall turned right", wall.get(), onWall, {420, -260, 120, 120}},
      {"floor", floor.get(), onFloor, {350, -150, 200, 80}},
      {"floor straight on", floor.get(), onFloor, {350, -150, 200, 90}},
      {"far part of a floor from a mixed corner", turned.get(), onTurnedFloor, {790, 150, 200, 170}},
      {"same, straight on", turned.get(), onTurnedFloor, {790, 150, 200, 180}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool upright = c.plane == wall.get();
    // the point of the plane (along, up or across) a pixel shows, in units
    const auto seen = [&](int col, int row, double* a, double* b) {
      if (upright) return OnWall(c.eye, col, row, a, b);
      double x, y;
      if (!OnFloor(c.eye, col, row, &x, &y)) return false;
      *a = c.plane == turned.get() ? y : x;
      *b = c.plane == turned.get() ? 640 - x : y;
      return true;
    };
    const auto* xy = static_cast<XyObject*>(c.object);
    const double x0 = xy->rect().x / 256.0, y0 = xy->rect().y / 256.0;
    const double x1 = x0 + xy->rect().width / 256.0, y1 = y0 + xy->rect().height / 256.0;
    const auto inside = [&](double a, double b) { return a >= x0 && a <= x1 && b >= y0 && b <= y1; };
    const MonitorView view = c.eye.view();
    Frob* root = BuildFrobs(c.plane, view);
    ASSERT_TRUE(root);
    ASSERT_TRUE(root->children);
    testkit::MarkPainted(root);
    const ShortRect box = root->children->bounds;
    int hits = 0, misses = 0;
    // every pixel of the object's frob, and a frame around it; pixels
    // whose neighbours disagree lie on the edge and are skipped
    for (int row = box.top - 3; row <= box.bottom + 3; ++row)
      for (int col = box.left - 3; col <= box.right + 3; ++col) {
        double a, b;
        if (!seen(col, row, &a, &b)) continue;
        const bool expected = inside(a, b);
        bool edge = false;
        // what one pixel covers of the plane: the hit maps the pixel's
        // centre, the reference ray runs half a pixel off it
        double footprint = 2.0;
        for (int dr = -1; dr <= 1; ++dr)
          for (int dc = -1; dc <= 1; ++dc) {
            double na, nb;
            edge = edge || !seen(col + dc, row + dr, &na, &nb) || inside(na, nb) != expected;
            if (!edge) footprint = std::max({footprint, std::abs(na - a), std::abs(nb - b)});
          }
        if (edge) continue;
        HitRecord record;
        record.pixel = {static_cast<std::int16_t>(col), static_cast<std::int16_t>(row)};
        record.plane = &view.plane;
        record.screen = &view.screen;
        const bool hit = Frob_hitChildren(root, record);
        if (expected) {
          ++hits;
          ASSERT_TRUE(hit) << col << "," << row;
          ASSERT_EQ(record.target, c.object) << col << "," << row;
          // the point is left in the object's own frame
          EXPECT_NEAR(record.mouse.x / 256.0, a - x0, footprint);
          EXPECT_NEAR(record.mouse.y / 256.0, b - y0, footprint);
        } else if (hit) {
          ++misses;
          ASSERT_EQ(record.target, c.plane) << col << "," << row;
        }
      }
    EXPECT_GT(hits, 300);
    // beside the object, inside its frob's box: the plane is hit
    EXPECT_GT(misses, 20);
    Frob_Delete(root);
  }
  wall->removeAllEntries();
  floor->removeAllEntries();
  turned->removeAllEntries();
}

}  // namespace
}  // namespace enginetest
