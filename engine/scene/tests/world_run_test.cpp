// Wall positions, walls, planes and triggers made by compiled programs:
// their places, properties, sizes, describe texts and the commands'
// failures.
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/display/bitmap_value.h"
#include "engine/display/color_value.h"
#include "engine/display/picture.h"
#include "engine/foundation/errors.h"
#include "engine/runtime/coordinates.h"
#include "engine/runtime/natives.h"
#include "engine/runtime/registration.h"
#include "engine/runtime/tests/run_support.h"
#include "engine/scene/scene.h"
#include "engine/scene/shapes.h"
#include "engine/scene/world.h"
#include "testkit/memory_bitmap.h"

namespace enginetest {
namespace {

constexpr std::int32_t kU = 256;

using Make = std::function<Thing*()>;
std::vector<Make>& Args() {
  static std::vector<Make> args;
  return args;
}
std::uint8_t PushArg(ExecutionContext* c) {
  const std::int32_t n = c->reader().readInt32();
  RefPtr<Thing> v(Args().at(static_cast<std::size_t>(n))());
  return ValueStack_PushObject(v.get());
}
std::vector<RefPtr<Thing>>& Kept() {
  static std::vector<RefPtr<Thing>> kept;
  return kept;
}
std::uint8_t Keep(ExecutionContext*) {
  Entry* e = ValueStack_At(0);
  Kept().push_back(e ? e->value() : nullptr);
  return 0;
}

constexpr RegRow kWorldRows[] = {
    {RegKind::kType, "display object", 1, RegReader::kAnswersNull},
    {RegKind::kType, "XyzObject", 1, RegReader::kAnswersNull},
    {RegKind::kNative, "World_newObject", 1},
    {RegKind::kType, "XyObject", 1, RegReader::kAnswersNull},
    {RegKind::kType, "Shape", 1, RegReader::kAnswersNull},
    {RegKind::kType, "RectShape", 1, RegReader::kAnswersNull},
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
};

std::span<const RegGroup> Groups() {
  static const std::vector<RegGroup> kGroups = [] {
    std::vector<RegGroup> g(RunGroups().begin(), RunGroups().end());
    g.push_back({"values", Registration_Values()});
    g.push_back({"world", kWorldRows});
    return g;
  }();
  return kGroups;
}

const std::map<std::string, std::string>& Parents() {
  static const std::map<std::string, std::string> kParents = [] {
    std::map<std::string, std::string> p = RunParents();
    p["display object"] = "Thing";
    p["XyzObject"] = "display object";
    p["XyObject"] = "display object";
    p["Shape"] = "XyObject";
    p["RectShape"] = "Shape";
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
    p["ColorValue"] = "ThingValue";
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
    Args().clear();
    Kept().clear();
    Wall_resetForTesting();
    AddTestNatives();
    Scene_registerNatives();
    Natives_add("V_Arg", &PushArg);
    Natives_add("V_Keep", &Keep);
  }
  void TearDown() override {
    Args().clear();
    Kept().clear();
    Wall_resetForTesting();
    ProgramTest::TearDown();
  }
  testkit::Script script() { return testkit::Script(program_); }
  std::string run(const testkit::Script& s) {
    writeProgram(program_.Writer());
    put("GAME/START.PAC", testkit::CodeFileBytes(program_.Writer().stamp, s.Bytes()));
    Startup_BindAndCheck(Groups());
    try {
      MainLoop_Run();
    } catch (const FatalError& e) {
      return e.text;
    }
    return "";
  }
  static int Arg(Make v) {
    Args().push_back(std::move(v));
    return static_cast<int>(Args().size() - 1);
  }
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
  auto* plane = dynamic_cast<VPlane*>(Kept()[0].get());
  ASSERT_TRUE(plane);
  EXPECT_EQ(plane->p, (Point3{0, 0, 0}));
  EXPECT_EQ(plane->q, (Point3{100 * kU, 0, 240 * kU}));
  EXPECT_EQ(plane->size(), (Point{100 * kU, 240 * kU}));
  EXPECT_TRUE(plane->bumpable());
  EXPECT_EQ(Described(plane), "VPlane at 0,0,0:100,0 height 240{\n    is BUMPABLE\n    is VISIBLE\n} ");
}

TEST_F(WorldRunTest, PlanePropertiesReadAndWrite) {
  ASSERT_EQ(makeAll(Xyz(10, 20, 0), Xyz(15, 20, 240), {{"VPlane_new", {}}}), "");
  Thing* plane = Kept().at(0).get();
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

TEST_F(WorldRunTest, TriggersHoldAWallPositionAndReverse) {
  ASSERT_EQ(makeAll(Xyz(1, 2, 3), Xyz(11, 2, 43), {{"Trigger_new", {}}}), "");
  auto* trigger = dynamic_cast<Trigger*>(Kept().at(0).get());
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
  auto* trigger = dynamic_cast<Trigger*>(Kept().at(0).get());
  ASSERT_TRUE(trigger);
  EXPECT_EQ(trigger->p, (Point3{11 * kU, 2 * kU, 3 * kU}));
  EXPECT_EQ(trigger->q, (Point3{-10 * kU, 0, 40 * kU}));
}

TEST_F(WorldRunTest, ColouredWallsCarryASizedRectangle) {
  const Rgba red{200, 10, 10, 255};
  ASSERT_EQ(makeAll(Xy(0, 0), Xy(30, 40), {{"Wall_newWithColor", {[red] { return ColorValue_New(red); }}}}),
            "");
  auto* wall = dynamic_cast<Wall*>(Kept().at(0).get());
  ASSERT_TRUE(wall);
  Entry* look = wall->findNamedEntry(-35);
  auto* rect = look ? dynamic_cast<RectShape*>(look->value()) : nullptr;
  ASSERT_TRUE(rect);
  EXPECT_EQ(rect->rect(), (XyRect{0, 0, 50 * kU, 240 * kU}));
}

TEST_F(WorldRunTest, CommandsRefuseMissingOperands) {
  struct Case {
    const char* native;
    std::vector<Make> operands;
    const char* message;
  } cases[] = {
      {"Wall_newReusingBitmap", {}, "No previous wall command to get bitmap from"},
      {"Wall_newWithColor", {Nothing()}, "Unknown color specified for wall"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.native);
    const std::string ended = makeAll(Xy(0, 0), Xy(10, 0), {{c.native, c.operands}});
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
  auto* floor = dynamic_cast<HPlane*>(Kept().at(0).get());
  ASSERT_TRUE(floor);
  EXPECT_TRUE(floor->facingUp());
  EXPECT_EQ(floor->size(), (Point{4 * kU, 5 * kU}));
  EXPECT_EQ(Described(floor).rfind("HPlane at 1,2,0:5,7 facing up ", 0), 0u) << Described(floor);
  EXPECT_EQ(Read3(floor, WallPos::kToId), (Point3{5 * kU, 7 * kU, -7}));
  RefPtr<Thing> extent(Coordinate2D_New(-4 * kU, 5 * kU));
  EXPECT_EQ(SetProperty(floor, WallPos::kExtentId, extent.get()), "");
  EXPECT_EQ(floor->size(), (Point{4 * kU, 5 * kU}));
  auto* object = dynamic_cast<XyzObject*>(Kept().at(1).get());
  ASSERT_TRUE(object);
  EXPECT_EQ(Described(object), "XyzObject{\n    is BUMPABLE\n    is VISIBLE\n} ");
}

// The picture a plane shows (its entry -35).
Picture* Appearance(Thing* plane) {
  Entry* e = plane ? plane->findNamedEntry(-35) : nullptr;
  return e ? dynamic_cast<Picture*>(e->value()) : nullptr;
}

TEST_F(WorldRunTest, PicturedWallsFloorsAndCeilings) {
  RefPtr<Bitmap> bitmap(new testkit::MemoryBitmap(4, 4));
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
    Picture* look = Appearance(Kept()[k].get());
    ASSERT_TRUE(look);
    EXPECT_EQ(look->source(), bitmap.get());
    EXPECT_EQ(look->tileSize(), (Point{0x14000, 0}));
    EXPECT_EQ(look->stateByte(0), 1);
  }
  EXPECT_EQ(Appearance(Kept()[0].get())->rect(), (XyRect{0, 0, 50 * kU, 240 * kU}));
  EXPECT_EQ(Appearance(Kept()[1].get())->rect(), (XyRect{0, 0, 50 * kU, 240 * kU}));
  auto* floor = dynamic_cast<HPlane*>(Kept()[2].get());
  auto* ceiling = dynamic_cast<HPlane*>(Kept()[3].get());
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

}  // namespace
}  // namespace enginetest
