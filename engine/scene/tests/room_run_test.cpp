// Rooms, portals, doorways and actors: the far-side transform, moves
// through doorways and against walls, bump events, views by bearing, mouse
// steering, depth order and headless frames, mostly through compiled
// programs.
#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "engine/display/bitmap_value.h"
#include "engine/display/color_value.h"
#include "engine/display/display_pipeline.h"
#include "engine/display/events.h"
#include "engine/display/frame.h"
#include "engine/display/picture.h"
#include "engine/display/render.h"
#include "engine/display/screen.h"
#include "engine/display/tests/display_reset.h"
#include "engine/foundation/errors.h"
#include "engine/runtime/coordinates.h"
#include "engine/runtime/lists.h"
#include "engine/runtime/natives.h"
#include "engine/runtime/players.h"
#include "engine/runtime/registration.h"
#include "engine/runtime/tests/run_support.h"
#include "engine/runtime/tests/test_tables.h"
#include "engine/runtime/tests/test_values.h"
#include "engine/scene/actor.h"
#include "engine/scene/font.h"
#include "engine/scene/globe.h"
#include "engine/scene/pen.h"
#include "engine/scene/room.h"
#include "engine/scene/scene.h"
#include "engine/scene/shapes.h"
#include "engine/scene/string.h"
#include "engine/scene/stringbox.h"
#include "engine/scene/stringpoint.h"
#include "engine/scene/world.h"
#include "platform/window.h"
#include "testkit/frob_paint.h"
#include "testkit/memory_bitmap.h"
#include "testkit/qxrf_fonts.h"
#include "testkit/shown_display.h"

namespace enginetest {
namespace {

constexpr std::int32_t kU = 256;
using Make = MakeValue;

// parents before their classes, after the display objects
constexpr RegRow kRows[] = {
    {RegKind::kType, "Room", 1, RegReader::kAnswersNull},
    {RegKind::kNative, "Room_new", 1},
    {RegKind::kType, "Portal", 1, RegReader::kAnswersNull},
    {RegKind::kNative, "Portal_new", 1},
    {RegKind::kType, "Surface3D", 1, RegReader::kAnswersNull},
    {RegKind::kType, "VPlane", 1, RegReader::kAnswersNull},
    {RegKind::kNative, "VPlane_new", 1},
    {RegKind::kType, "HPlane", 1, RegReader::kAnswersNull},
    {RegKind::kType, "Wall", 1, RegReader::kAnswersNull},
    {RegKind::kNative, "Wall_newWithColor", 1},
    {RegKind::kType, "Doorway", 1, RegReader::kAnswersNull},
    {RegKind::kNative, "Doorway_new", 1},
    {RegKind::kNative, "Doorway_newTo", 1},
    {RegKind::kType, "WallPos", 1, RegReader::kAnswersNull},
    {RegKind::kNative, "WallPos_new", 1},
    {RegKind::kType, "Shape", 1, RegReader::kAnswersNull},
    {RegKind::kType, "RectShape", 1, RegReader::kAnswersNull},
    {RegKind::kType, "Picture", 1, RegReader::kAnswersNull},
    {RegKind::kType, "Bitmap value", 1, RegReader::kAnswersNull},
    {RegKind::kType, "ColorValue", 1, RegReader::kAnswersNull},
    {RegKind::kType, "ViewpointValue", 1, RegReader::kAnswersNull},
    {RegKind::kType, "Actor", 1, RegReader::kAnswersNull},
    {RegKind::kNative, "Actor_newAt", 1},
    {RegKind::kNative, "Actor_newShowing", 1},
    {RegKind::kNative, "Actor_newShowingSized", 1},
    {RegKind::kNative, "Actor_moveForward", 1},
    {RegKind::kNative, "Actor_moveLeft", 1},
    {RegKind::kNative, "Actor_rise", 1},
    {RegKind::kNative, "Actor_turnRight", 1},
    {RegKind::kNative, "Actor_setDirection", 1},
    {RegKind::kNative, "Actor_moveBack", 1},
    {RegKind::kNative, "Actor_moveRight", 1},
    {RegKind::kNative, "Actor_sink", 1},
    {RegKind::kNative, "Actor_turnLeft", 1},
    {RegKind::kType, "Camera", 1, RegReader::kAnswersNull},
    {RegKind::kNative, "cameraNew", 1},
    {RegKind::kNative, "In_Run", 1},
    {RegKind::kNative, "V_Arg", 1},
    {RegKind::kNative, "V_Keep", 1},
    {RegKind::kNative, "W_Note", 1},
    {RegKind::kNative, "Vars_FindIn", 1},
    {RegKind::kNative, "Items_Put", 1},
    {RegKind::kType, "Trigger", 1, RegReader::kAnswersNull},
    {RegKind::kType, "ListValue", 1, RegReader::kAnswersNull},
    {RegKind::kType, "String", 1, RegReader::kReads},
    {RegKind::kType, "StringPoint", 1, RegReader::kAnswersNull},
    {RegKind::kType, "StringBox", 1, RegReader::kAnswersNull},
};

std::span<const RegGroup> Groups() {
  static const std::vector<RegGroup> kGroups = RunGroupsWith({{"values", Registration_Values()},
                                                              {"input", Registration_Input()},
                                                              {"display objects", DisplayObjectRows()},
                                                              {"world", kRows}});
  return kGroups;
}

const std::map<std::string, std::string>& Parents() {
  static const std::map<std::string, std::string> kParents = [] {
    std::map<std::string, std::string> p = DisplayParents();
    p["Room"] = "Container";
    p["Portal"] = "XyObject";
    p["Shape"] = "XyObject";
    p["RectShape"] = "Shape";
    p["Picture"] = "XyObject";
    p["Surface3D"] = "XyzObject";
    p["VPlane"] = "Surface3D";
    p["HPlane"] = "Surface3D";
    p["Wall"] = "VPlane";
    p["Doorway"] = "VPlane";
    p["Trigger"] = "VPlane";
    p["Actor"] = "XyzObject";
    p["Camera"] = "Actor";
    p["StringBox"] = "XyObject";
    for (const char* v : {"Bitmap value", "WallPos", "ListValue", "String", "StringPoint"})
      p[v] = "ThingValue";
    return p;
  }();
  return kParents;
}

// What the W_Note natives saw: the top value, popped.
std::vector<::Kept<Thing>>& Noted() {
  static std::vector<::Kept<Thing>> n;
  return n;
}

std::uint8_t Note(ExecutionContext* c) {
  Entry* e = ValueStack_At(0);
  Noted().emplace_back(e ? e->value() : nullptr);
  return c->returnNothingPop1();
}

Viewpoint At(Thing* space, double x, double y, double z, Angle direction) {
  Viewpoint v;
  v.x = static_cast<std::int32_t>(std::lround(x * kU));
  v.y = static_cast<std::int32_t>(std::lround(y * kU));
  v.z = static_cast<std::int32_t>(std::lround(z * kU));
  v.direction = direction;
  v.space = space;
  return v;
}

Point3 Units(double x, double y, double z) {
  return {static_cast<std::int32_t>(std::lround(x * kU)), static_cast<std::int32_t>(std::lround(y * kU)),
          static_cast<std::int32_t>(std::lround(z * kU))};
}

void Put(Thing* container, Thing* object) {
  ::Kept<Entry> e(new Entry(object));
  container->appendEntry(e.get());
}

// What the tests hold (their rooms, actors, makers' values) is held in Kept
// holders: the programs collect at their steps, and a plain count keeps
// nothing from the collector.
class RoomRunTest : public ProgramTest {
 protected:
  RoomRunTest() : program_(Groups(), Parents(), InRunOverloads()) {}
  void SetUp() override {
    ProgramTest::SetUp();
    Seen().clear();
    Noted().clear();
    ResetTestValues();
    AddTestNatives();
    Events_registerNatives();
    Scene_registerNatives();
    Natives_add("V_Arg", &PushMadeArg);
    Natives_add("V_Keep", &KeepTop);
    Natives_add("W_Note", &Note);
    // bound first, so that objects made here have their types
    writeProgram(program_.Writer());
    Startup_BindAndCheck(Groups());
  }
  void TearDown() override {
    Noted().clear();
    ResetTestValues();
    Screen_resetForTesting();
    Events_setCurrentScreen(nullptr);
    Events_resetForTesting();
    ColorFrap_resetForTesting();
    ProgramTest::TearDown();
  }
  testkit::Script script() { return testkit::Script(program_); }
  // Runs the program (once a test).
  std::string run(const testkit::Script& s) {
    put("GAME/START.PAC", testkit::CodeFileBytes(program_.Writer().stamp, s.Bytes()));
    return guarded([] { MainLoop_Run(); });
  }
  static int Arg(Make v) { return AddArg(std::move(v)); }
  static Make Object(Thing* t) {
    ::Kept<Thing> keep(t);
    return [keep] { return keep.get(); };
  }
  static Make Number(std::int32_t n) {
    return [n] { return NumberValue_NewInteger(n); };
  }
  // Moves each actor by its units with the command.
  testkit::Script moves(const std::vector<std::pair<Actor*, std::int32_t>>& steps) {
    testkit::Script s = script();
    for (const auto& [actor, units] : steps)
      s.Cmd("V_Arg")
          .Int32(Arg(Object(actor)))
          .Cmd("V_Arg")
          .Int32(Arg(Number(units)))
          .Cmd("Actor_moveForward");
    return s;
  }
  std::string moveBy(Actor* actor, std::int32_t units) { return run(moves({{actor, units}})); }

  testkit::EngineProgram program_;
};

// ---- the far-side transform ----------------------------------------------------------

TEST(FarSideTest, MatchesARigidMotionInDoublePrecision) {
  std::mt19937 rng(66);
  std::uniform_real_distribution<double> place(-2000, 2000), angle(0, 2 * M_PI), length(20, 600);
  for (int k = 0; k < 300; ++k) {
    SCOPED_TRACE(k);
    const double len = length(rng), a = angle(rng), fa = angle(rng);
    const double px = place(rng), py = place(rng), fx = place(rng), fy = place(rng);
    const Point3 p = Units(px, py, 10), q = Units(len * std::cos(a), len * std::sin(a), 240);
    const Point3 fp = Units(fx, fy, 30), fq = Units(len * std::cos(fa), len * std::sin(fa), 240);
    const FarSide side(p, q, fp, fq);
    // In doubles: the near start goes to the far end, the near direction
    // of Q to the direction of -Q'.
    const double turn = std::atan2(-double(fq.y), -double(fq.x)) - std::atan2(double(q.y), double(q.x));
    const double c = std::cos(turn), s = std::sin(turn);
    const double turnUnits = std::remainder(turn / (2 * M_PI) * 65536.0, 65536.0);
    // each direction comes from the 16-bit angle of a vector
    EXPECT_LE(std::abs(std::remainder(double(side.turn) - turnUnits, 65536.0)), 8.0);
    for (int j = 0; j < 4; ++j) {
      const Point3 near = Units(place(rng), place(rng), place(rng) / 10);
      const double dx = double(near.x) - p.x, dy = double(near.y) - p.y;
      const double ex = fp.x + fq.x + dx * c - dy * s, ey = fp.y + fq.y + dx * s + dy * c;
      const Point3 far = side.toFar(near);
      // the 1.14 step: about 2^-14 of the distance, and the angle's own step
      const double tolerance = 2 + std::hypot(dx, dy) * (3.0 / 16384 + 8 * 2 * M_PI / 65536);
      EXPECT_NEAR(far.x, ex, tolerance);
      EXPECT_NEAR(far.y, ey, tolerance);
      EXPECT_EQ(far.z, near.z - p.z + fp.z);
      // and back again
      const Point3 back = side.toNear(far);
      EXPECT_NEAR(back.x, near.x, 2 * tolerance);
      EXPECT_NEAR(back.y, near.y, 2 * tolerance);
      EXPECT_EQ(back.z, near.z);
    }
  }
  // Doorway_new's far side of a wall from (0, 0) along (100, 0) units
  // starts at (100, 0): its start maps to the far end (200, 0).
  const FarSide plain(Units(0, 0, 0), Units(100, 0, 240), Units(100, 0, 0), Units(100, 0, 240));
  EXPECT_EQ(plain.toFar(Units(0, 0, 0)), Units(200, 0, 0));
  EXPECT_EQ(plain.turn, 0x8000);
}

// ---- moves through doorways ------------------------------------------------------------

// Two rooms: a doorway across the first at y = 0 (front towards -y) leads
// into the second, whose far side lies at y = 1000 running the other way.
struct TwoRooms {
  ::Kept<Room> near{new Room()};
  ::Kept<Room> far{new Room()};
  ::Kept<Doorway> door;
  ::Kept<Actor> actor;
  explicit TwoRooms(double actorY = -200) {
    door = new Doorway(Units(0, 0, 0), Units(400, 0, 240), far.get(), Units(0, 1000, 0), Units(400, 0, 240));
    Put(near.get(), door.get());
    actor = new Actor(At(near.get(), 200, actorY, 0, 0x4000), Point3{}, nullptr);
    Put(near.get(), actor.get());
  }
};

TEST_F(RoomRunTest, APassableDoorwayLeadsIntoItsTarget) {
  TwoRooms w;
  // The motion itself: the doorway is the obstacle and the rest point lies
  // in the target, beyond the far side, turned half round.
  Motion m(w.near.get(), w.actor->position(), Actor::kRadius, 0x4000, 0x4000, 300 * kU);
  w.near->collide(m);
  ASSERT_TRUE(m.stopped());
  EXPECT_EQ(m.obstacle.get(), w.door.get());
  EXPECT_EQ(m.stop.space.get(), w.far.get());
  EXPECT_EQ(m.stop.heading, 0xC000);

  ASSERT_EQ(moveBy(w.actor.get(), 300), "");
  EXPECT_EQ(w.actor->viewpoint().space.get(), w.far.get());
  ASSERT_TRUE(w.actor->owner());
  EXPECT_EQ(w.actor->owner()->container(), w.far.get());
  int left = 0;
  for (Entry* e = w.near->firstEntry(); e; e = e->next()) ++left;
  EXPECT_EQ(left, 1);  // the doorway
  // 200 units to the doorway, 100 beyond it: the far side's start maps
  // (400 - 200) along it, entered from its back towards -y.
  EXPECT_EQ(w.actor->viewpoint().direction, 0xC000);
  EXPECT_NEAR(w.actor->viewpoint().x, 200 * kU, kU);
  EXPECT_NEAR(w.actor->viewpoint().y, (1000 - 101) * kU, 4 * kU);
}

// A wall in the target space whose face lies beyond the doorway's line
// (seen from the near side) lets the mover through and stops it one radius
// before the wall, in the target space.
TEST_F(RoomRunTest, AFarWallBeyondTheDoorwayStopsTheMoverOnTheFarSide) {
  TwoRooms w;
  // 120 units behind the far side (its face towards +y, 930 with the
  // radius): 70 units beyond the doorway for the mover
  ::Kept<Wall> wall(new Wall(Units(400, 880, 0), Units(-400, 0, 240)));
  Put(w.far.get(), wall.get());
  ASSERT_EQ(moveBy(w.actor.get(), 300), "");
  EXPECT_EQ(w.actor->viewpoint().space.get(), w.far.get());
  EXPECT_EQ(w.actor->owner()->container(), w.far.get());
  EXPECT_NEAR(w.actor->viewpoint().x, 200 * kU, kU);
  EXPECT_NEAR(w.actor->viewpoint().y, 930 * kU, kU);
  EXPECT_EQ(w.actor->viewpoint().direction, 0xC000);
}

TEST_F(RoomRunTest, AFarWallOrASolidDoorwayStopsTheMoverOnTheNearSide) {
  // A solid wall 20 units behind the far side (its face towards +y): with
  // the radius its face lies 30 units before the doorway.
  TwoRooms walled;
  ::Kept<Wall> wall(new Wall(Units(400, 980, 0), Units(-400, 0, 240)));
  Put(walled.far.get(), wall.get());
  TwoRooms solid;
  solid.door->setBumpable(true);
  ASSERT_EQ(run(moves({{walled.actor.get(), 300}, {solid.actor.get(), 300}})), "");
  EXPECT_EQ(walled.actor->viewpoint().space.get(), walled.near.get());
  EXPECT_EQ(walled.actor->owner()->container(), walled.near.get());
  EXPECT_NEAR(walled.actor->viewpoint().y, -30 * kU, 2 * kU);
  EXPECT_EQ(solid.actor->viewpoint().space.get(), solid.near.get());
  EXPECT_NEAR(solid.actor->viewpoint().y, -50 * kU, 2 * kU);
}

TEST_F(RoomRunTest, DoorwaysIntoEachOtherEndTheMove) {
  // Two rooms, each with doorways on the same line leading into the other:
  // every test of the far space meets the next doorway again.
  ::Kept<Room> a(new Room()), b(new Room());
  for (int k = 0; k < 3; ++k) {
    ::Kept<Doorway> ab(
        new Doorway(Units(0, 0, 0), Units(400, 0, 240), b.get(), Units(400, 0, 0), Units(-400, 0, 240)));
    ::Kept<Doorway> ba(
        new Doorway(Units(0, 0, 0), Units(400, 0, 240), a.get(), Units(400, 0, 0), Units(-400, 0, 240)));
    Put(a.get(), ab.get());
    Put(b.get(), ba.get());
  }
  ::Kept<Actor> actor(new Actor(At(a.get(), 200, -100, 0, 0x4000), Point3{}, nullptr));
  Put(a.get(), actor.get());
  ASSERT_EQ(moveBy(actor.get(), 400), "");
  EXPECT_TRUE(actor->viewpoint().space.get() == a.get() || actor->viewpoint().space.get() == b.get());
}

// ---- actors against walls ----------------------------------------------------------------

TEST_F(RoomRunTest, ActorsStopOneRadiusBeforeAWallOrSlideAlongIt) {
  ::Kept<Room> room(new Room());
  // A solid wall along +x at y = 0: its front faces -y.
  ::Kept<Wall> wall(new Wall(Units(-2000, 0, 0), Units(4000, 0, 240)));
  Put(room.get(), wall.get());
  ::Kept<Actor> head(new Actor(At(room.get(), 0, -300, 0, 0x4000), Point3{}, nullptr));
  Put(room.get(), head.get());
  ::Kept<Actor> slant(new Actor(At(room.get(), 0, -300, 0, 0x2000), Point3{}, nullptr));
  Put(room.get(), slant.get());
  ASSERT_EQ(run(moves({{head.get(), 500}, {slant.get(), 500}})), "");
  // The face lies one radius out: the move (one unit longer) meets it at
  // t = 250 / 501; the rest point is the shortened move plus its unit.
  const double t = 250.0 / 501.0;
  EXPECT_NEAR(head->viewpoint().y, -300 * kU + std::floor(500 * kU * t) + kU, 2);
  EXPECT_EQ(head->viewpoint().x, 0);
  // At 45 degrees: to the face, then along it with cos(45) of what is left.
  const double toFace = 250 * std::sqrt(2.0);  // along the heading
  const double left = 500 - toFace;
  const double restX = 250 + left * std::cos(M_PI / 4) + 1;
  EXPECT_NEAR(slant->viewpoint().x / double(kU), restX, 2.0);
  EXPECT_NEAR(slant->viewpoint().y / double(kU), -50, 2.0);
}

TEST_F(RoomRunTest, AMoveTakesAtMostFourPasses) {
  ::Kept<Room> room(new Room());
  // Six passable planes across the way, 10 units apart: each stops one pass.
  for (int k = 1; k <= 6; ++k) {
    ::Kept<VPlane> plane(new VPlane(Units(-100, 10 * k, 0), Units(200, 0, 240)));
    plane->setBumpable(false);
    Put(room.get(), plane.get());
  }
  // Their fronts face -y: movers pass them going +y.
  ::Kept<Actor> actor(new Actor(At(room.get(), 0, 0, 0, 0x4000), Point3{}, nullptr));
  Put(room.get(), actor.get());
  ASSERT_EQ(moveBy(actor.get(), 100), "");
  // just beyond the fourth plane
  EXPECT_GT(actor->viewpoint().y, 40 * kU);
  EXPECT_LT(actor->viewpoint().y, 41 * kU);
}

// A plane a mover meets is told, with the mover bound in its handler; a
// trigger is told the same way and lets the mover through.
TEST_F(RoomRunTest, BumpEventsBindTheMoverInTheirHandlers) {
  struct Case {
    bool trigger;
    bool solid;
    std::int16_t event;
    std::int16_t name;
    ::Kept<Room> room;
    ::Kept<VPlane> plane;
    ::Kept<Actor> actor;
  } cases[] = {{false, false, Actor::kEventBumped, Actor::kMoverNameId, {}, {}, {}},
               {false, true, Actor::kEventBumpedSolid, Actor::kMoverSolidNameId, {}, {}, {}},
               {true, true, Actor::kEventBumpedSolid, Actor::kMoverSolidNameId, {}, {}, {}}};
  testkit::Script s = script();
  for (Case& c : cases) {
    c.room = new Room();
    if (c.trigger)
      c.plane = new Trigger(Units(-500, 0, 0), Units(1000, 0, 240));
    else
      c.plane = new VPlane(Units(-500, 0, 0), Units(1000, 0, 240));
    c.plane->setBumpable(c.solid);
    Put(c.room.get(), c.plane.get());
    c.actor = new Actor(At(c.room.get(), 0, -200, 0, 0x4000), Point3{}, nullptr);
    Put(c.room.get(), c.actor.get());
    // a handler for the other event too, which must not run
    testkit::Script handler = script(), other = script();
    handler.Id(c.name).Cmd("W_Note");
    other.Id(c.name).Cmd("W_Note");
    testkit::Script in = script();
    in.Cmd("Events_WhenEvent").Id(c.event).Block(handler);
    in.Cmd("Events_WhenEvent").Id(c.solid ? Actor::kEventBumped : Actor::kEventBumpedSolid).Block(other);
    s.Cmd("V_Arg").Int32(Arg(Object(c.plane.get()))).Cmd("In_Run").Block(in);
  }
  s.Append(moves({{cases[0].actor.get(), 400}, {cases[1].actor.get(), 400}, {cases[2].actor.get(), 400}}));
  ASSERT_EQ(run(s), "");
  ASSERT_EQ(Noted().size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(Noted()[k].get(), cases[k].actor.get()) << k;
  // through the trigger's line
  EXPECT_GT(cases[2].actor->viewpoint().y, 0);
}

// ---- views, steering and depth ----------------------------------------------------------------

TEST(ActorViewTest, TheViewIndexFollowsTheBearing) {
  // One view: always the first, whatever the bearing.
  for (int b = 0; b < 0x10000; b += 0x1234) EXPECT_EQ(Actor_viewIndex(Angle(b), 0x1000, 1, 1), 1);
  // Eight views of an actor facing 0: an eighth of a turn each, starting
  // 0x8000 / 16 = 0x800 before the facing.
  struct Row {
    int bearing;
    int index;
  } rows[] = {{0, 1},      {0x1000, 1}, {0x17FF, 1}, {0x1800, 2}, {0x2000, 2},
              {0x3800, 3}, {0x8000, 5}, {0xF7FF, 8}, {0xF800, 1}, {0xFFFF, 1}};
  for (const Row& r : rows)
    EXPECT_EQ(Actor_viewIndex(Angle(r.bearing), 0, 8, 8), r.index) << std::hex << r.bearing;
  // the facing turns the table; an appearance shorter than the view count
  // wraps; no views or no entries show nothing
  EXPECT_EQ(Actor_viewIndex(0x4000, 0x4000, 8, 8), 1);
  EXPECT_EQ(Actor_viewIndex(0x8000, 0, 8, 3), 2);  // (4 mod 3) + 1
  EXPECT_EQ(Actor_viewIndex(0x8000, 0, 0, 3), 0);
  EXPECT_EQ(Actor_viewIndex(0x8000, 0, 8, 0), 0);
}

TEST(ActorViewTest, MouseSteeringClampsAndKeepsDeadZones) {
  struct Row {
    double x, y;  // units
    std::int32_t forward, turnFactor;
    std::int32_t expectForward;
    int expectTurn;
  } rows[] = {
      // |y| > 4|x|: no turn; y held at 140 units
      {10, 200, 100, 100, (35840 * 100) >> 3, 0},
      // |x| > 4|y|: no forward move; x held at 300 units
      {400, 50, 100, 100, 0, int(((-76800LL * 100) >> 7) & 0xFFFF)},
      // small moves: the larger one wins within 5 units
      {4, 3, 100, 100, 0, int(((-1024LL * 100) >> 7) & 0xFFFF)},
      {3, 4, 100, 100, (1024 * 100) >> 3, 0},
      // both at once
      {-40, 60, 50, 20, (15360 * 50) >> 3, int(((10240LL * 20) >> 7) & 0xFFFF)},
      // large factors saturate instead of wrapping
      {0, 140, 0x7FFFFFFF, 100, 0x7FFFFFFF, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.x);
    const Steering s =
        Actor_steering(std::llround(r.x * kU), std::llround(r.y * kU), r.forward, r.turnFactor);
    EXPECT_EQ(s.forward, r.expectForward);
    EXPECT_EQ(s.turn, r.expectTurn);
  }
}

// A bitmap of one colour.
::Kept<testkit::MemoryBitmap> Solid(int w, int h, std::uint8_t colour) {
  ::Kept<testkit::MemoryBitmap> b(new testkit::MemoryBitmap(w, h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b->at(x, y) = colour;
  return b;
}

::Kept<Thing> ListOf(const std::vector<Thing*>& values) {
  ::Kept<Thing> list(new ListValue());
  for (Thing* v : values) Put(list.get(), v);
  return list;
}

int CountFrobs(Frob* f, const DisplayObject* target) {
  int n = 0;
  for (; f; f = f->sibling) n += (f->target.get() == target) + CountFrobs(f->children, target);
  return n;
}

void DeleteAll(Frob* f) {
  while (f) {
    Frob* next = f->sibling;
    Frob_Delete(f);
    f = next;
  }
}

// The frobs of a room seen through the standard view from (320, -320) at
// a height of 240 units, facing a wall along y = 0.
Frob* BuildFromBeforeTheWall(Room* room) {
  MonitorView view = MonitorView_standard(ShortRect{0, 0, 639, 479});
  view.viewpoint = At(nullptr, 320, -320, 240, 0x4000).position();
  Frob* root = nullptr;
  FrobCursor cursor = FrobCursor::root(&root);
  room->buildFrobs(view, cursor);
  return root;
}

TEST_F(RoomRunTest, ActorsArePaintedFarthestFirst) {
  ::Kept<Room> room(new Room());
  ::Kept<testkit::MemoryBitmap> red = Solid(4, 4, 10), blue = Solid(4, 4, 20);
  ::Kept<Thing> a1 = ListOf({BitmapValue_New(red.get())});
  ::Kept<Thing> a2 = ListOf({BitmapValue_New(blue.get())});
  // the near one (blue) added first
  ::Kept<Actor> nearActor(new Actor(At(room.get(), 320, 200, 0, 0), Point3{120 * kU, 0, 240 * kU}, a2.get()));
  ::Kept<Actor> farActor(new Actor(At(room.get(), 330, 600, 0, 0), Point3{120 * kU, 0, 240 * kU}, a1.get()));
  Put(room.get(), nearActor.get());
  Put(room.get(), farActor.get());
  MonitorView view = MonitorView_standard(ShortRect{0, 0, 639, 479});
  view.viewpoint = At(nullptr, 320, -320, 120, 0x4000).position();
  Pict canvas(640, 480);
  for (int y = 0; y < 480; ++y) std::fill_n(canvas.row(y), 640, std::uint8_t{255});
  DisplayObject* const objects[] = {room.get()};
  testkit::PaintObjects(objects, view, canvas);
  // where both cover the screen, the near one shows
  EXPECT_EQ(canvas.row(250)[320], 20);
  Frob* root = nullptr;
  FrobCursor cursor = FrobCursor::root(&root);
  MonitorView v = view;
  room->buildFrobs(v, cursor);
  ASSERT_TRUE(root);
  Frob* first = root->children;
  ASSERT_TRUE(first && first->sibling);
  EXPECT_EQ(first->target.get(), farActor.get());
  EXPECT_EQ(first->sibling->target.get(), nearActor.get());
  DeleteAll(root);
}

// A click on an actor reaches the actor, not the wall behind it; beside
// it, the wall.
TEST_F(RoomRunTest, AnActorIsHitWhereItShows) {
  ::Kept<Room> room(new Room());
  ::Kept<Wall> wall(new Wall(Units(0, 400, 0), Units(640, 0, 480)));
  ::Kept<testkit::MemoryBitmap> brick = Solid(8, 8, 13);
  ::Kept<Picture> face(new Picture(brick.get(), XyRect{0, 0, 640 * kU, 480 * kU}, false));
  Put(wall.get(), face.get());
  Put(room.get(), wall.get());
  ::Kept<testkit::MemoryBitmap> red = Solid(4, 4, 10);
  ::Kept<Thing> look = ListOf({BitmapValue_New(red.get())});
  // 120 x 240 units standing 520 units ahead of the eye, its middle on the
  // line of sight
  ::Kept<Actor> actor(new Actor(At(room.get(), 320, 200, 0, 0), Point3{120 * kU, 0, 240 * kU}, look.get()));
  Put(room.get(), actor.get());
  MonitorView view = MonitorView_standard(ShortRect{0, 0, 639, 479});
  view.viewpoint = At(nullptr, 320, -320, 120, 0x4000).position();
  Frob* root = nullptr;
  FrobCursor cursor = FrobCursor::root(&root);
  MonitorView v = view;
  room->buildFrobs(v, cursor);
  ASSERT_TRUE(root);
  testkit::MarkPainted(root);
  const auto hitAt = [&](int col, int row) -> const Thing* {
    HitRecord record;
    record.pixel = {static_cast<std::int16_t>(col), static_cast<std::int16_t>(row)};
    record.plane = &view.plane;
    record.screen = &view.screen;
    if (!Frob_hitChildren(root, record)) return nullptr;
    // the actor's picture answers for the actor
    const Thing* t = record.target;
    return t == actor->picture() ? actor.get() : t;
  };
  // the middle, and near each edge: 60 units either side at depth 520 is
  // 0.115 of the half-width (37 columns), 120 units up or down 74 rows
  for (const auto& [col, row] : {std::pair{320, 240}, std::pair{290, 240}, std::pair{350, 240},
                                 std::pair{320, 180}, std::pair{320, 300}})
    EXPECT_EQ(hitAt(col, row), actor.get()) << col << "," << row;
  for (const auto& [col, row] : {std::pair{200, 240}, std::pair{440, 240}})
    EXPECT_EQ(hitAt(col, row), face.get()) << col << "," << row;
  DeleteAll(root);
  room->removeAllEntries();
  wall->removeAllEntries();
}

// ---- rooms and portals -------------------------------------------------------------------------

TEST_F(RoomRunTest, TheStandardViewSplitsAtTheMiddleRow) {
  const MonitorView standard = MonitorView_standard(ShortRect{0, 0, 639, 479});
  // bottom + 480 x (-0.75) / 1.5
  EXPECT_EQ(Room_horizonRow(standard), 479 - 240);
  MonitorView flat = standard;
  flat.plane.top = flat.plane.bottom;
  (void)Room_horizonRow(flat);  // equal slopes: no division by zero
  // A view looking down further than up (slopes -0.5 at the bottom, 1.0 at
  // the top): the level row lies two thirds down, after row 319.
  MonitorView low = standard;
  low.plane.top = -0x8000;
  low.plane.bottom = 0x10000;
  EXPECT_EQ(Room_horizonRow(low), 319);

  ::Kept<Room> room(new Room());
  room->setUpper({10, 20, 200, 255});
  room->setLower({30, 160, 20, 255});
  Pict canvas(640, 480);
  for (int y = 0; y < 480; ++y) std::fill_n(canvas.row(y), 640, std::uint8_t{255});
  DisplayObject* const objects[] = {room.get()};
  testkit::PaintObjects(objects, standard, canvas);
  const std::uint8_t sky = canvas.row(0)[0], ground = canvas.row(479)[639];
  EXPECT_NE(sky, 255);
  EXPECT_NE(ground, 255);
  EXPECT_NE(sky, ground);
  for (int y = 0; y < 480; ++y) EXPECT_EQ(canvas.row(y)[y], y < 240 ? sky : ground) << y;
  // without a ground colour only the sky is painted
  room->setLower({0, 0, 0, 0});
  for (int y = 0; y < 480; ++y) std::fill_n(canvas.row(y), 640, std::uint8_t{255});
  testkit::PaintObjects(objects, standard, canvas);
  EXPECT_EQ(canvas.row(100)[5], sky);
  EXPECT_EQ(canvas.row(300)[5], 255);
}

TEST_F(RoomRunTest, APortalThatShowsItselfIsDrawnSevenLevelsDeep) {
  ::Kept<Room> room(new Room());
  ::Kept<Wall> wall(new Wall(Units(0, 0, 0), Units(640, 0, 480)));
  Put(room.get(), wall.get());
  // The window lies 100 units before the wall, running back along it, so
  // every view through the portal sees the wall again from further off.
  ::Kept<Portal> portal(
      new Portal(XyRect{0, 0, 640 * kU, 480 * kU}, room.get(), Units(640, -100, 0), Units(-640, 0, 480)));
  Put(wall.get(), portal.get());
  Frob* root = BuildFromBeforeTheWall(room.get());
  // the room itself and seven times through the portal
  EXPECT_EQ(CountFrobs(root, room.get()), 8);
  EXPECT_EQ(room->nesting, 0);
  EXPECT_EQ(portal->nesting, 0);
  DeleteAll(root);
}

TEST_F(RoomRunTest, PortalsShowingEachOtherStopWhileThePoolHasRoom) {
  // Six walls, each with a portal back into the room: without a bound the
  // walk makes six to the seventh passes, each with a frob for every wall.
  ::Kept<Room> room(new Room());
  for (int k = 0; k < 6; ++k) {
    ::Kept<Wall> wall(new Wall(Units(100 * k, 0, 0), Units(640, 0, 480)));
    ::Kept<Portal> portal(new Portal(XyRect{0, 0, 640 * kU, 480 * kU}, room.get(),
                                     Units(640, -100 + 10 * k, 0), Units(-640, 0, 480)));
    Put(wall.get(), portal.get());
    Put(room.get(), wall.get());
  }
  Frob* root = BuildFromBeforeTheWall(room.get());
  // it ends (the program goes on) with far scenes drawn and the pool not run out
  EXPECT_GT(CountFrobs(root, room.get()), 8);
  EXPECT_GE(MemPool::freeBytes(), MemPool::arenaSize() / 16);
  EXPECT_EQ(room->nesting, 0);
  DeleteAll(root);
  room->removeAllEntries();
}

TEST_F(RoomRunTest, CommandsMakeRoomsPortalsDoorwaysAndActors) {
  ::Kept<testkit::MemoryBitmap> bitmap = Solid(2, 2, 3);
  testkit::Script s = script();
  s.Cmd("Room_new").Id(7).Cmd("V_Keep");
  s.Cmd("V_Arg").Int32(Arg([] { return Coordinate2D_New(0, 0); }));
  s.Cmd("V_Arg").Int32(Arg([] { return Coordinate2D_New(100 * kU, 0); }));
  s.Cmd("WallPos_new").Cmd("V_Keep");
  s.Cmd("V_Arg").Int32(Arg([] { return Coordinate2D_New(0, 0); }));
  s.Cmd("V_Arg").Int32(Arg([] { return Coordinate2D_New(100 * kU, 0); }));
  s.Cmd("WallPos_new");
  s.Cmd("V_Arg").Int32(Arg([] { return new Room(); })).Cmd("Doorway_new").Id(7).Cmd("V_Keep");
  s.Cmd("V_Arg").Int32(Arg([bitmap] { return BitmapValue_New(bitmap.get()); }));
  s.Cmd("V_Arg").Int32(Arg([] { return new ViewpointValue(At(nullptr, 1, 2, 3, 0)); }));
  s.Cmd("Actor_newShowing").Id(7).Cmd("V_Keep");
  ASSERT_EQ(run(s), "");
  ASSERT_EQ(Kept().size(), 4u);
  auto* room = dynamic_cast<Room*>(Kept()[0]);
  ASSERT_TRUE(room);
  EXPECT_EQ(room->upper(), (Rgba{0, 0, 0, 0}));
  auto* door = dynamic_cast<Doorway*>(Kept()[2]);
  ASSERT_TRUE(door);
  EXPECT_FALSE(door->bumpable());
  EXPECT_EQ(door->farP, Units(100, 0, 0));
  EXPECT_EQ(door->farQ, Units(100, 0, 240));
  Entry* look = door->findNamedEntry(-35);
  auto* portal = look ? dynamic_cast<Portal*>(look->value()) : nullptr;
  ASSERT_TRUE(portal);
  EXPECT_EQ(portal->scene(), door->target());
  EXPECT_EQ(portal->rect(), (XyRect{0, 0, 100 * kU, 240 * kU}));
  auto* actor = dynamic_cast<Actor*>(Kept()[3]);
  ASSERT_TRUE(actor);
  EXPECT_EQ(actor->size(), (Point3{0x7800, 0, 0xF000}));
  EXPECT_EQ(actor->viewCount(), 1);
  EXPECT_FALSE(actor->bumpable());
  EXPECT_EQ(actor->viewpoint().z, 3 * kU);
  // properties: factors, size and the room's colours
  ::Kept<Thing> n(NumberValue_NewInteger(250));
  EXPECT_EQ(SetProperty(actor, Actor::kForwardId, n.get()), "");
  EXPECT_EQ(actor->forwardFactor, 250);
  ::Kept<Thing> size(Coordinate2D_New(10 * kU, 20 * kU));
  EXPECT_EQ(SetProperty(actor, Actor::kSizeId, size.get()), "");
  EXPECT_EQ(actor->size(), (Point3{10 * kU, 0, 20 * kU}));
  ::Kept<Thing> sky(ColorValue_New({1, 2, 3, 255}));
  EXPECT_EQ(SetProperty(room, Room::kUpperId, sky.get()), "");
  EXPECT_EQ(room->upper(), (Rgba{1, 2, 3, 255}));
  // moving the actor's space moves its entry
  ::Kept<Room> other(new Room());
  Put(room, actor);
  actor->viewpoint().space = room;
  ::Kept<Thing> link(new LinkValue(other.get()));
  EXPECT_EQ(SetProperty(actor, Viewpoint::kSpaceId, link.get()), "");
  EXPECT_EQ(actor->viewpoint().space.get(), other.get());
  EXPECT_EQ(actor->owner()->container(), other.get());
}

TEST_F(RoomRunTest, PortalAndDoorwayCommandsTakeTheirCornersSpacesAndSides) {
  const Make xy10 = [] { return Coordinate2D_New(10 * kU, 20 * kU); };
  const Make xy110 = [] { return Coordinate2D_New(110 * kU, 70 * kU); };
  const Make near = [] { return new WallPos(Units(0, 0, 0), Units(100, 0, 240)); };
  const Make far = [] { return new WallPos(Units(300, 300, 0), Units(0, 100, 240)); };
  {
    ::Kept<Room> space(new Room());
    const Make room = Object(space.get());
    testkit::Script s = script();
    for (const Make& m : {xy10, xy110, room, far}) s.Cmd("V_Arg").Int32(Arg(m));
    s.Cmd("Portal_new").Id(7).Cmd("V_Keep");
    for (const Make& m : {near, room, far}) s.Cmd("V_Arg").Int32(Arg(m));
    s.Cmd("Doorway_newTo").Id(7).Cmd("V_Keep");
    ASSERT_EQ(run(s), "");
    ASSERT_EQ(Kept().size(), 2u);
    auto* portal = dynamic_cast<Portal*>(Kept()[0]);
    ASSERT_TRUE(portal);
    EXPECT_EQ(portal->rect(), (XyRect{10 * kU, 20 * kU, 100 * kU, 50 * kU}));
    EXPECT_EQ(portal->scene(), space.get());
    EXPECT_EQ(portal->p, Units(300, 300, 0));
    EXPECT_EQ(portal->q, Units(0, 100, 240));
    auto* door = dynamic_cast<Doorway*>(Kept()[1]);
    ASSERT_TRUE(door);
    EXPECT_EQ(door->target(), space.get());
    EXPECT_EQ(door->farP, Units(300, 300, 0));
    EXPECT_EQ(door->farQ, Units(0, 100, 240));
    Entry* look = door->findNamedEntry(-35);
    auto* shown = look ? dynamic_cast<Portal*>(look->value()) : nullptr;
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->rect(), (XyRect{0, 0, 100 * kU, 240 * kU}));
    EXPECT_EQ(shown->scene(), space.get());
    EXPECT_EQ(shown->p, Units(300, 300, 0));
  }
  // An operand of the wrong kind ends the program (each case in a pool of
  // its own).
  const Make number = Number(1);
  const Make fresh = [] { return new Room(); };
  struct Wrong {
    const char* native;
    std::vector<Make> operands;
    const char* message;
  } const wrongs[] = {
      {"Portal_new", {xy10, xy110, number, far}, "must be a Container"},
      {"Portal_new", {xy10, number, fresh, far}, "must be a Coordinate2D"},
      {"Doorway_newTo", {near, fresh, number}, "must be a WallPos"},
      {"Doorway_newTo", {near, number, far}, "must be a Container"},
  };
  for (const Wrong& w : wrongs) {
    SCOPED_TRACE(w.message);
    TearDown();
    SetUp();
    testkit::Script bad = script();
    for (const Make& m : w.operands) bad.Cmd("V_Arg").Int32(Arg(m));
    bad.Cmd(w.native).Id(7);
    const std::string ended = run(bad);
    EXPECT_NE(ended.find(w.message), std::string::npos) << ended;
  }
}

// A doorway's target and a portal's scene read as the space itself, which
// stays in the Entry that holds it; putting a link to another space there
// gives the doorway or portal that space, and the first stays where it was.
TEST_F(RoomRunTest, DoorwayTargetsAndPortalScenesReadInPlaceAndTakeANewSpace) {
  ::Kept<Room> world(new Room());
  ::Kept<Room> target(new Room());
  Put(world.get(), target.get());
  Entry* held = target->owner();
  ASSERT_TRUE(held);
  ::Kept<Doorway> door(
      new Doorway(Units(0, 0, 0), Units(100, 0, 240), target.get(), Units(100, 0, 0), Units(100, 0, 240)));
  ::Kept<Portal> portal(new Portal(XyRect{0, 0, kU, kU}, target.get(), Units(0, 0, 0), Units(100, 0, 240)));
  // A refused write leaves the space held where it was.
  ::Kept<Thing> three(NumberValue_NewInteger(3));
  for (Thing* t : {static_cast<Thing*>(door.get()), static_cast<Thing*>(portal.get())}) {
    Engine_clearCurrentMessage();
    Entry* e = t->getMember(Doorway::kTargetId, 0);
    ASSERT_TRUE(e);
    EXPECT_FALSE(Entry_Assign(e, three.get()));
    EXPECT_EQ(e->value(), target.get());
    EXPECT_EQ(target->owner(), held);
  }
  Engine_clearCurrentMessage();
  ::Kept<Room> next(new Room()), other(new Room()), another(new Room());
  const Make link = [next] { return new LinkValue(next.get()); };
  testkit::Script s = script();
  for (Thing* t : {static_cast<Thing*>(door.get()), static_cast<Thing*>(portal.get())}) {
    s.Cmd("V_Arg").Int32(Arg(Object(t))).Cmd("Vars_FindIn").Id(Doorway::kTargetId).Cmd("W_Note");
    s.Cmd("V_Arg").Int32(Arg(Object(t))).Cmd("Vars_FindIn").Id(Doorway::kTargetId);
    s.Cmd("V_Arg").Int32(Arg(link)).Cmd("Items_Put");
    s.Cmd("V_Arg").Int32(Arg(Object(t))).Cmd("Vars_FindIn").Id(Doorway::kTargetId).Cmd("W_Note");
  }
  ASSERT_EQ(run(s), "");
  ASSERT_EQ(Noted().size(), 4u);
  for (int k : {0, 2}) EXPECT_EQ(Noted()[k].get(), target.get()) << k;
  for (int k : {1, 3}) EXPECT_EQ(Noted()[k].get(), next.get()) << k;
  EXPECT_EQ(door->target(), next.get());
  EXPECT_EQ(portal->scene(), next.get());
  EXPECT_EQ(target->owner(), held);
  EXPECT_EQ(held->value(), target.get());
  EXPECT_EQ(held->container(), world.get());

  // A space held nowhere is held by the property; anything but a space is
  // refused and changes nothing.
  ::Kept<Thing> number(NumberValue_NewInteger(3));
  for (Thing* t : {static_cast<Thing*>(door.get()), static_cast<Thing*>(portal.get())}) {
    Entry* e = t->getMember(Doorway::kTargetId, 0);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->value(), next.get());
    // held by the reading of the doorway's target that took it first (each
    // reading is an entry of its own); the portal shows it from there
    ASSERT_TRUE(next->owner());
    EXPECT_EQ(next->owner()->container(), door.get());
    EXPECT_EQ(next->owner()->nameId(), Doorway::kTargetId);
    Engine_clearCurrentMessage();
    EXPECT_FALSE(Entry_Assign(e, number.get()));
    EXPECT_STREQ(Engine_currentMessage, "must be a Container");
    Room* free = t == door.get() ? other.get() : another.get();
    Engine_clearCurrentMessage();
    ASSERT_TRUE(Entry_Assign(t->getMember(Doorway::kTargetId, 0), free)) << Engine_currentMessage;
  }
  EXPECT_EQ(door->target(), other.get());
  EXPECT_EQ(portal->scene(), another.get());
  world->removeAllEntries();
}

TEST_F(RoomRunTest, AnObjectOnAWallSitsWhereTheCameraSeesIt) {
  ::Kept<Room> room(new Room());
  ::Kept<Wall> wall(new Wall(Units(100, 0, 10), Units(640, 0, 480)));
  Put(room.get(), wall.get());
  ::Kept<XyObject> object(new XyObject(Types_xyObject(), XyRect{30 * kU, 40 * kU, 10 * kU, 10 * kU}));
  Put(wall.get(), object.get());
  // without a shown screen the walk stops at the wall
  EXPECT_EQ(XyObject_screenPosition(object.get()), (Point{30 * kU, 40 * kU}));
  ::Kept<Screen> screen(new Screen({0, 0, 0, 255}));
  ::Kept<Camera> camera(new Camera(At(room.get(), 150, -300, 20, 0x4000)));
  Put(screen.get(), camera.get());
  Screen_makeCurrent(nullptr, screen.get());
  EXPECT_EQ(XyObject_screenPosition(object.get()),
            (Point{(30 + 100 - 150 + 320) * kU, (40 + 10 - 20 + 240) * kU}));
  Screen_makeCurrent(nullptr, nullptr);
}

TEST_F(RoomRunTest, StringBoxesAndGlobesOnAWallAreSeenInPerspective) {
  // A wall from (0, 0) to (640, 640) units, at 45 degrees to the standard
  // view (the eye at (320, -320, 240) looking along +y); on it, from 100 to
  // 400 units along and 100 to 300 up, a string box or a globe. The
  // object's near edge is column 116 from row 191 to 354, its far edge
  // column 300 from row 208 to 314: at the corners of that bounding box the
  // wall shows (painted again under what the object does not cover).
  testkit::QxrfFont font;
  font.ascent = 8;
  font.glyphs.push_back({'a', 2, 2, 0, 3, 0, 0, {1, 1, 1, 1}});
  put("GAME/A.FNT", testkit::QxrfFile(font));
  ::Kept<Font> f(new Font("C:\\GAME\\A.FNT"));
  ASSERT_TRUE(f->isValid());
  ::Kept<GlobeData> data(new GlobeData("C:\\GAME\\GLOBE"));
  const XyRect place{100 * kU, 100 * kU, 300 * kU, 200 * kU};
  struct Case {
    const char* name;
    std::function<::Kept<XyObject>()> make;
  } const cases[] = {
      {"a string box",
       [&] {
         ::Kept<String> text(new String(u"a"));
         const Rgba blue{8, 16, 220, 255};
         ::Kept<Pen> pen(new Pen(f.get(), Rgba{255, 255, 255, 255}, blue));
         ::Kept<StringBox> b(new StringBox(place, text.get(), pen.get()));
         b->setBackground(blue);
         return ::Kept<XyObject>(b.get());
       }},
      {"a globe", [&] { return ::Kept<XyObject>(new Globe(data.get(), place)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::Kept<Room> room(new Room());
    ::Kept<Wall> wall(new Wall(Units(0, 0, 0), Units(640, 640, 480)));
    ::Kept<RectShape> face(new RectShape(XyRect{0, 0, 905 * kU, 480 * kU}));
    face->setColors({255, 0, 255, 255}, {0, 0, 0, 0});
    Put(wall.get(), face.get());
    ::Kept<XyObject> object = c.make();
    Put(wall.get(), object.get());
    Put(room.get(), wall.get());
    ::Kept<Frame> frame(new Frame(236, 10));
    frame->view() = MonitorView_standard(ShortRect{0, 0, 639, 479});
    Display_setCurrentFrame(frame.get());
    Pict canvas(640, 480);
    for (int y = 0; y < 480; ++y) std::fill_n(canvas.row(y), 640, std::uint8_t{7});
    RectList invalid;
    Display_RenderFrame(frame.get(), room.get(), canvas, invalid);
    const int wallColour = canvas.row(260)[105];
    EXPECT_NE(wallColour, 7);
    EXPECT_NE(canvas.row(260)[200], wallColour);  // the object
    EXPECT_EQ(canvas.row(195)[298], wallColour);
    EXPECT_EQ(canvas.row(350)[298], wallColour);
    frame->clearFrobs();
    Display_setCurrentFrame(nullptr);
    wall->removeAllEntries();
    room->removeAllEntries();
  }
}

// A click on a string box shown on a wall or lying on a floor binds (-63)
// the string point and (-62) the anchor at the click's place measured from
// the box's top-left corner in its own pixels, one a unit, whatever the box's
// size on the screen. The box of 200 x 100 units holds three anchored words
// in Unifont (8 x 16): its first line starts at x 20, "go" from 20, "here"
// from 44 ("e" 52 to 59), "now" from 84 ("o" 92 to 99).
TEST_F(RoomRunTest, AClickOnAStringBoxOnAWallOrFloorBindsThePointAndAnchorThere) {
  std::string error;
  auto unifont = testkit::UnifontFont(u" -<>\"=abcdefghijklmnopqrstuvwxyz", &error);
  ASSERT_TRUE(unifont) << error;
  put("GAME/U.FNT", testkit::QxrfFile(*unifont));
  ::Kept<Font> font(new Font("C:\\GAME\\U.FNT"));
  ASSERT_TRUE(font->isValid());
  ::Kept<String> text(new String(u"<a id=\"p\">go</a> <a id=\"q\">here</a> <a id=\"r\">now</a>"));
  ::Kept<Pen> pen(new Pen(font.get()));
  // one on a wall, one on the floor
  ::Kept<StringBox> upright(
      new StringBox(XyRect{270 * kU, 200 * kU, 200 * kU, 100 * kU}, text.get(), pen.get()));
  ::Kept<StringBox> lying(
      new StringBox(XyRect{270 * kU, 60 * kU, 200 * kU, 100 * kU}, text.get(), pen.get()));
  testkit::Script handler = script();
  handler.Id(StringBox::kClickPointNameId).Cmd("W_Note").Id(StringBox::kClickAnchorNameId).Cmd("W_Note");
  testkit::Script in = script();
  in.Cmd("Events_WhenButtonDown").Block(handler);
  testkit::Script s = script();
  for (StringBox* b : {upright.get(), lying.get()})
    s.Cmd("V_Arg").Int32(Arg(Object(b))).Cmd("In_Run").Block(in);
  ASSERT_EQ(run(s), "");

  // Where a box pixel lies: the left half of a glyph, or its right half.
  struct Click {
    double left;  // the half's first layout column
    std::int32_t point;
    std::string anchor;
  } const clicks[] = {
      {20, 10, "p"},  // the left half of "g": before it
      {52, 28, "q"},  // the left half of the first "e" of "here"
      {56, 29, "q"},  // its right half: after it
      {92, 47, "r"},  // the left half of the "o" of "now"
  };
  // The box at (270, 200) on a wall from (0, wall y) along +x, or at (270,
  // 60) on a floor from (0, 0) to (640, 480); the eye at (320, eye y, eye z)
  // looking along the bearing (90 degrees: +y). Straight on, a wall 320
  // units from the eye shows at one pixel a unit.
  struct Case {
    const char* name;
    double eyeY, eyeZ, degrees;
    bool onFloor;
    double wallY;
  } const cases[] = {
      {"a wall at half size", -320, 240, 90, false, 320},
      {"a wall at twice the size", -320, 240, 90, false, -160},
      {"a wall seen from the side", -200, 240, 70, false, 0},
      {"a floor seen from above", -100, 100, 90, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool onFloor = c.onFloor;
    ::Kept<Room> room(new Room());
    ::Kept<Surface3D> plane;
    if (onFloor)
      plane = new HPlane(Types_hPlane(), Units(0, 0, 0), Units(640, 480, 0), true);
    else
      plane = new Wall(Units(0, c.wallY, 0), Units(640, 0, 480));
    Put(plane.get(), onFloor ? lying.get() : upright.get());
    Put(room.get(), plane.get());
    ::Kept<Frame> frame(new Frame(236, 10));
    frame->view() = MonitorView_standard(ShortRect{0, 0, 639, 479});
    frame->view().viewpoint.y = static_cast<std::int32_t>(c.eyeY * kU);
    frame->view().viewpoint.z = static_cast<std::int32_t>(c.eyeZ * kU);
    frame->view().viewpoint.direction = static_cast<Angle>(std::lround(c.degrees * 65536.0 / 360.0) & 0xFFFF);
    Display_setCurrentFrame(frame.get());
    Pict canvas(640, 480);
    RectList invalid;
    Display_RenderFrame(frame.get(), room.get(), canvas, invalid);
    // The box pixel (from its top-left corner) that a screen pixel shows,
    // its centre taken `offset` pixel from its top-left corner: where the
    // ray through it meets the plane (slopes -1 to 1 across the view, 0.75
    // to -0.75 down it).
    const auto boxPixel = [&](int col, int row, double offset, double* x, double* y) {
      const double sx = -1.0 + (col + offset) * 2.0 / 640.0;
      const double sy = 0.75 - (row + offset) * 1.5 / 480.0;
      const double a = c.degrees * M_PI / 180.0;
      const double dx = std::cos(a) + sx * std::sin(a), dy = std::sin(a) - sx * std::cos(a);
      if (!onFloor) {
        if (dy <= 0) return false;
        const double t = (c.wallY - c.eyeY) / dy;
        *x = 320 + t * dx - 270;
        *y = 300 - (c.eyeZ + t * sy);
        return true;
      }
      if (sy >= 0) return false;
      const double t = c.eyeZ / -sy;
      *x = 320 + t * dx - 270;
      *y = 160 - (c.eyeY + t * dy);
      return true;
    };
    for (const Click& k : clicks) {
      SCOPED_TRACE(k.left);
      // a screen pixel well inside the half glyph on the first line, with
      // its centre taken at its middle or at its corner
      std::optional<ShortPoint> at;
      for (int row = 0; row < 480 && !at; ++row)
        for (int col = 0; col < 640 && !at; ++col) {
          bool inside = true;
          for (double offset : {0.5, 1.0}) {
            double x, y;
            inside = inside && boxPixel(col, row, offset, &x, &y) && x > k.left + 0.5 && x < k.left + 3.5 &&
                     y > 2 && y < 14;
          }
          if (inside) at = ShortPoint{static_cast<std::int16_t>(col), static_cast<std::int16_t>(479 - row)};
        }
      ASSERT_TRUE(at);
      Noted().clear();
      RefPtr<ExecutionContext> found;
      ASSERT_TRUE(Events_ObjectAtPoint(kEventButtonDown, &found, *at));
      const ::Kept<ExecutionContext> held(found.get());
      Event_RunHandler(EventRecord{}, found.get(), true);
      ASSERT_EQ(guarded([] { PlayList_Play(); }), "");
      ASSERT_EQ(Noted().size(), 2u);
      auto* point = dynamic_cast<StringPoint*>(Noted()[0].get());
      auto* anchor = dynamic_cast<String*>(Noted()[1].get());
      ASSERT_TRUE(point && anchor);
      EXPECT_EQ(point->pos().at(), k.point);
      EXPECT_EQ(std::string(anchor->text().begin(), anchor->text().end()), k.anchor);
    }
    frame->clearFrobs();
    Display_setCurrentFrame(nullptr);
    plane->removeAllEntries();
    room->removeAllEntries();
  }
}

// The text of a string box on a wall or a floor reaches the window in its
// pen's colours, the rest of the box in the box's background: colours of a
// palette built for the box, 6 bits a component on the way to the screen.
// The box of 300 x 200 units holds one glyph, a solid square of 40 x 40
// pixels at the start of its first line (10 to 20 pixels in from the left
// edge, on the top edge); the window shows the display of 640 x 480 pixels.
TEST_F(RoomRunTest, TheTextOfAStringBoxOnAWallOrFloorShowsInItsPensColours) {
  testkit::QxrfFont block;
  block.ascent = 40;
  block.glyphs.push_back({'a', 40, 40, 0, 0, 0, 0, std::vector<std::uint8_t>(40 * 40, 1)});
  put("GAME/B.FNT", testkit::QxrfFile(block));
  ::Kept<Font> font(new Font("C:\\GAME\\B.FNT"));
  ASSERT_TRUE(font->isValid());
  const Rgba text{200, 12, 40, 255}, back{8, 16, 220, 255};
  constexpr std::uint32_t kShownText = 0xC80C28, kShownBack = 0x0810DC;
  // the display in a headless window, forgotten again at the end
  struct Shown {
    plat::HeadlessWindow window;
    ~Shown() {
      ResetDisplayForTesting();
      DisplayPipeline_resetForTesting();
    }
  } display;
  plat::HeadlessWindow& window = display.window;
  ASSERT_TRUE(testkit::OpenEngineDisplay(window));
  // The eye at (x, y, z) looking along +y with the standard view; the box
  // at (100, 100) on a wall from (0, 0) along (640, 640), 480 high, or lying
  // on a floor from (0, 0) to (640, 480), its top edge the far one.
  struct Case {
    const char* name;
    bool onFloor;
    double eyeX, eyeY, eyeZ;
  } const cases[] = {
      {"on a wall at 45 degrees", false, 320, -320, 240},
      {"on a floor", true, 320, -200, 150},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::Kept<String> s(new String(u"a"));
    ::Kept<Pen> pen(new Pen(font.get(), text, back));
    ::Kept<StringBox> box(new StringBox(XyRect{100 * kU, 100 * kU, 300 * kU, 200 * kU}, s.get(), pen.get()));
    box->setBackground(back);
    ::Kept<Room> room(new Room());
    ::Kept<Surface3D> plane;
    if (c.onFloor)
      plane = new HPlane(Types_hPlane(), Units(0, 0, 0), Units(640, 480, 0), true);
    else
      plane = new Wall(Units(0, 0, 0), Units(640, 640, 480));
    Put(plane.get(), box.get());
    Put(room.get(), plane.get());
    Frame* frame = Display_currentFrame();
    ASSERT_TRUE(frame);
    frame->view().viewpoint = At(nullptr, c.eyeX, c.eyeY, c.eyeZ, 0x4000).position();
    Display_Update(room.get());
    const testkit::ShownDisplay shown(window);
    // The display pixel showing the box's pixel (x, y) from its top-left
    // corner: the world point, then its column and row through the view.
    const auto pixelOf = [&](double x, double y) {
      double wx, wy, wz;
      if (c.onFloor) {
        wx = 100 + x, wy = 300 - y, wz = 0;
      } else {
        wx = (100 + x) / std::sqrt(2.0), wy = wx, wz = 300 - y;
      }
      const double depth = wy - c.eyeY;
      const double col = ((wx - c.eyeX) / depth + 1.0) * 320.0 - 0.75;
      const double row = (0.75 - (wz - c.eyeZ) / depth) * 320.0 - 0.75;
      return std::pair{static_cast<int>(std::lround(col)), static_cast<int>(std::lround(row))};
    };
    // the glyph's middle shows the text colour, the box's lower right its
    // background, each with the pixels around it
    for (const auto& [x, y, colour] :
         {std::tuple{35.0, 20.0, kShownText}, std::tuple{220.0, 150.0, kShownBack}}) {
      const auto [col, row] = pixelOf(x, y);
      SCOPED_TRACE(std::to_string(col) + "," + std::to_string(row));
      for (int dr = -1; dr <= 1; ++dr)
        for (int dc = -1; dc <= 1; ++dc) EXPECT_EQ(shown.At(col + dc, row + dr), colour) << dc << "," << dr;
    }
    frame->clearFrobs();
    plane->removeAllEntries();
    room->removeAllEntries();
  }
}

// ---- actor commands and the properties of the world's objects ---------------------------------

// Each command on an actor at the origin facing north (+y), alone in its
// room: a move goes its distance and one unit more along its heading.
TEST_F(RoomRunTest, ActorCommandsMoveTurnAndRise) {
  const Make ten = Number(10);
  const Make quarter = [] { return NumberValue_NewReal(M_PI / 2); };
  struct Case {
    const char* native;
    Make operand;
    Point3 at;
    int direction;
  } const cases[] = {
      {"Actor_moveForward", ten, Units(0, 11, 0), 0x4000},
      {"Actor_moveBack", ten, Units(0, -11, 0), 0x4000},
      {"Actor_moveLeft", ten, Units(-11, 0, 0), 0x4000},
      {"Actor_moveRight", ten, Units(11, 0, 0), 0x4000},
      {"Actor_rise", ten, Units(0, 0, 10), 0x4000},
      {"Actor_sink", ten, Units(0, 0, -10), 0x4000},
      {"Actor_turnLeft", quarter, Units(0, 0, 0), 0x8000},
      {"Actor_turnRight", quarter, Units(0, 0, 0), 0},
      {"Actor_setDirection", [] { return new DirectionValue(0x2000); }, Units(0, 0, 0), 0x2000},
  };
  std::vector<::Kept<Room>> rooms;
  std::vector<::Kept<Actor>> actors;
  testkit::Script s = script();
  for (const Case& c : cases) {
    rooms.emplace_back(new Room());
    actors.emplace_back(new Actor(At(rooms.back().get(), 0, 0, 0, 0x4000), Point3{}, nullptr));
    Put(rooms.back().get(), actors.back().get());
    s.Cmd("V_Arg").Int32(Arg(Object(actors.back().get()))).Cmd("V_Arg").Int32(Arg(c.operand)).Cmd(c.native);
  }
  ASSERT_EQ(run(s), "");
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    SCOPED_TRACE(cases[k].native);
    EXPECT_EQ(actors[k]->position(), cases[k].at);
    EXPECT_EQ(actors[k]->viewpoint().direction, cases[k].direction);
  }
  // An actor describes where it stands and looks.
  std::ostringstream text;
  actors[4]->describe(text, 0);
  EXPECT_EQ(text.str(), "Actor in a Room at 0,0,10 facing 0 degs east of north ");
  // Operands of the wrong kind end the program and change nothing.
  for (const ::Kept<Room>& r : rooms) r->removeAllEntries();
  actors.clear();
  rooms.clear();
  struct Wrong {
    const char* native;
    Make operand;
  } const wrongs[] = {
      {"Actor_moveLeft", [] { return new DirectionValue(0); }},
      {"Actor_turnLeft", [] { return new DirectionValue(0); }},
      {"Actor_setDirection", ten},
  };
  for (const Wrong& w : wrongs) {
    SCOPED_TRACE(w.native);
    TearDown();
    SetUp();
    ::Kept<Actor> still(new Actor(At(nullptr, 0, 0, 0, 0x4000), Point3{}, nullptr));
    testkit::Script bad = script();
    bad.Cmd("V_Arg").Int32(Arg(Object(still.get()))).Cmd("V_Arg").Int32(Arg(w.operand)).Cmd(w.native);
    const std::string ended = run(bad);
    EXPECT_NE(ended.find("must be a"), std::string::npos) << ended;
    EXPECT_EQ(still->position(), Units(0, 0, 0));
    EXPECT_EQ(still->viewpoint().direction, 0x4000);
  }
}

// Reading a property of a room, portal, doorway or actor gives its value
// now; putting a value there changes the object.
TEST_F(RoomRunTest, PropertiesOfRoomsPortalsDoorwaysAndActors) {
  ::Kept<Room> room(new Room()), far(new Room());
  ::Kept<Portal> portal(new Portal(XyRect{0, 0, kU, kU}, far.get(), Units(1, 2, 3), Units(4, 0, 240)));
  ::Kept<Doorway> door(
      new Doorway(Units(0, 0, 0), Units(100, 0, 240), far.get(), Units(100, 0, 0), Units(100, 0, 240)));
  ::Kept<testkit::MemoryBitmap> b1 = Solid(2, 2, 1), b2 = Solid(2, 2, 2), b3 = Solid(2, 2, 3);
  ::Kept<Thing> one = ListOf({BitmapValue_New(b1.get())});
  ::Kept<Actor> actor(new Actor(At(room.get(), 5, 6, 7, 0x4000), Point3{120 * kU, 0, 240 * kU}, one.get()));
  const Make sky = [] { return ColorValue_New({1, 2, 3, 255}); };
  const Make window = [] { return new WallPos(Units(10, 20, 0), Units(0, 50, 240)); };
  const Make there = [far] { return new ViewpointValue(At(far.get(), 8, 9, 10, 0)); };
  const Make three = [b1, b2, b3] {
    auto* list = new ListValue();
    for (Bitmap* b : {b1.get(), b2.get(), b3.get()}) Put(list, BitmapValue_New(b));
    return list;
  };
  struct Case {
    Thing* object;
    std::int16_t id;
    Make value;
  } const cases[] = {
      {room.get(), Room::kLowerId, sky},          {portal.get(), Portal::kWindowId, window},
      {door.get(), Doorway::kFarSideId, window},  {actor.get(), Actor::kViewpointId, there},
      {actor.get(), Actor::kAppearanceId, three},
  };
  testkit::Script s = script();
  for (const Case& c : cases) {
    s.Cmd("V_Arg").Int32(Arg(Object(c.object))).Cmd("Vars_FindIn").Id(c.id).Cmd("W_Note");
    s.Cmd("V_Arg").Int32(Arg(Object(c.object))).Cmd("Vars_FindIn").Id(c.id);
    s.Cmd("V_Arg").Int32(Arg(c.value)).Cmd("Items_Put");
    s.Cmd("V_Arg").Int32(Arg(Object(c.object))).Cmd("Vars_FindIn").Id(c.id).Cmd("W_Note");
  }
  ASSERT_EQ(run(s), "");
  ASSERT_EQ(Noted().size(), 2 * std::size(cases));
  const auto text = [](Thing* t) {
    std::ostringstream out;
    if (t) t->describe(out, 0);
    return out.str();
  };
  // as they were
  EXPECT_EQ(text(Noted()[0].get()), "Transparent ");
  EXPECT_EQ(text(Noted()[2].get()).rfind("from 256,512,768 to 1280,512,62208", 0), 0u);
  EXPECT_EQ(text(Noted()[4].get()).rfind("from 25600,0,0 to 51200,0,61440", 0), 0u);
  EXPECT_EQ(text(Noted()[6].get()), "ViewpointValue in a Room at 5,6,7 facing 0 degs east of north ");
  auto* list = dynamic_cast<ListValue*>(Noted()[8].get());
  ASSERT_TRUE(list);
  EXPECT_NE(list, one.get());  // a copy
  EXPECT_EQ(list->countEntries(0, 0), 1);
  // as they were put
  EXPECT_EQ(room->lower(), (Rgba{1, 2, 3, 255}));
  EXPECT_EQ(text(Noted()[1].get()), "Color 1,2,3 ");
  EXPECT_EQ(portal->p, Units(10, 20, 0));
  EXPECT_EQ(portal->q, Units(0, 50, 240));
  EXPECT_EQ(door->farP, Units(10, 20, 0));
  EXPECT_EQ(door->farQ, Units(0, 50, 240));
  EXPECT_EQ(text(Noted()[5].get()).rfind("from 2560,5120,0 to 2560,17920,61440", 0), 0u);
  EXPECT_EQ(actor->position(), Units(8, 9, 10));
  EXPECT_EQ(actor->viewpoint().direction, 0);
  EXPECT_EQ(actor->viewpoint().space.get(), far.get());
  EXPECT_EQ(actor->viewCount(), 3);
  EXPECT_EQ(text(Noted()[7].get()), "ViewpointValue in a Room at 8,9,10 facing 90 degs east of north ");

  // The depth-sorted state (on at first) decides whether the actor's frob
  // is kept in depth order.
  for (const bool sorted : {true, false}) {
    if (!sorted) actor->stateValueMode(0, Actor::kDepthSortedId);
    EXPECT_EQ(actor->stateValueMode(3, Actor::kDepthSortedId), sorted ? 1 : 0);
    MonitorView view = MonitorView_standard(ShortRect{0, 0, 639, 479});
    view.viewpoint = At(nullptr, 8, -500, 100, 0x4000).position();
    Frob* root = nullptr;
    FrobCursor cursor = FrobCursor::root(&root);
    actor->buildFrobs(view, cursor);
    ASSERT_TRUE(root);
    EXPECT_EQ((root->flags & kFrobDepthOrdered) != 0, sorted);
    DeleteAll(root);
  }
}

// ---- a headless frame --------------------------------------------------------------------------

TEST_F(RoomRunTest, AFrameOfARoomMatchesItsProjection) {
  ::Kept<Room> room(new Room());
  room->setUpper({20, 40, 220, 255});
  room->setLower({40, 160, 40, 255});
  ::Kept<Wall> wall(new Wall(Units(0, 400, 0), Units(640, 0, 200)));
  ::Kept<testkit::MemoryBitmap> brick = Solid(8, 8, 13);
  ::Kept<Picture> face(new Picture(brick.get(), XyRect{0, 0, 640 * kU, 200 * kU}, false));
  Put(wall.get(), face.get());
  Put(room.get(), wall.get());
  ::Kept<testkit::MemoryBitmap> b1 = Solid(4, 4, 11), b2 = Solid(4, 4, 12);
  ::Kept<Thing> l1 = ListOf({BitmapValue_New(b1.get())}), l2 = ListOf({BitmapValue_New(b2.get())});
  ::Kept<Actor> a1(new Actor(At(room.get(), 200, 100, 0, 0), Point3{80 * kU, 0, 160 * kU}, l1.get()));
  ::Kept<Actor> a2(new Actor(At(room.get(), 420, 250, 20, 0), Point3{100 * kU, 0, 120 * kU}, l2.get()));
  Put(room.get(), a1.get());
  Put(room.get(), a2.get());
  const double ex = 320, ey = -300, ez = 120;  // the eye, looking along +y
  MonitorView view = MonitorView_standard(ShortRect{0, 0, 639, 479});
  view.viewpoint = At(nullptr, ex, ey, ez, 0x4000).position();
  Pict canvas(640, 480);
  for (int y = 0; y < 480; ++y) std::fill_n(canvas.row(y), 640, std::uint8_t{255});
  DisplayObject* const objects[] = {room.get()};
  testkit::PaintObjects(objects, view, canvas);
  const int sky = canvas.row(5)[5], ground = canvas.row(475)[5], red = 13;
  ASSERT_NE(sky, 255);
  ASSERT_NE(ground, 255);
  // The reference: the ray through each pixel centre. Actors stand
  // upright facing the eye at their distance along the view, and are
  // painted over the wall, the nearer over the farther.
  const auto reference = [&](int c, int r) {
    const double sx = -1.0 + (c + 1) * 2.0 / 640.0;  // across, per unit of depth
    const double sy = 0.75 - (r + 1) * 1.5 / 480.0;  // up
    int colour = r <= 239 ? sky : ground;
    // the wall at depth 700
    {
      const double depth = 400 - ey;
      const double x = ex + sx * depth, z = ez + sy * depth;
      if (x >= 0 && x <= 640 && z >= 0 && z <= 200) colour = red;
    }
    struct Billboard {
      double x, y, z, w, h;
      int colour;
    } boards[] = {{420, 250, 20, 100, 120, 12}, {200, 100, 0, 80, 160, 11}};  // far first
    for (const Billboard& b : boards) {
      const double dx = b.x - ex, dy = b.y - ey;
      const double g = std::hypot(dx, dy);
      // the plane through the actor facing the eye: across offset of the
      // ray where it meets that plane
      const double theta = std::atan2(dy, dx);
      // direction of the ray in the world
      const double wx = sx, wy = 1.0, wz = sy;
      // plane normal (cos theta, sin theta), through the actor
      const double denom = wx * std::cos(theta) + wy * std::sin(theta);
      if (denom <= 0) continue;
      const double t = g / denom;
      const double px = ex + wx * t, py = ey + wy * t, pz = ez + wz * t;
      const double across = (px - b.x) * -std::sin(theta) + (py - b.y) * std::cos(theta);
      if (std::abs(across) <= b.w / 2 && pz >= b.z && pz <= b.z + b.h) colour = b.colour;
    }
    return colour;
  };
  int wrong = 0;
  for (int r = 0; r < 480; ++r)
    for (int c = 0; c < 640; ++c) {
      const int ours = canvas.row(r)[c];
      if (ours == reference(c, r)) continue;
      bool edge = false;
      for (int nr = std::max(r - 1, 0); nr <= std::min(r + 1, 479); ++nr)
        for (int nc = std::max(c - 1, 0); nc <= std::min(c + 1, 639); ++nc)
          edge = edge || reference(nc, nr) == ours;
      if (!edge && ++wrong <= 5)
        ADD_FAILURE() << "pixel " << c << "," << r << ": " << ours << " not " << reference(c, r);
    }
  EXPECT_EQ(wrong, 0);
  // the actors and the room hold each other
  room->removeAllEntries();
}

}  // namespace
}  // namespace enginetest
