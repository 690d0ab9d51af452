// Shapes made by compiled programs and painted headless into a canvas;
// their colours, palette, properties and stored form.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/display/color_value.h"
#include "engine/display/display_pipeline.h"
#include "engine/display/events.h"
#include "engine/display/frame.h"
#include "engine/display/palette.h"
#include "engine/display/palette_value.h"
#include "engine/display/pict.h"
#include "engine/display/rectlist.h"
#include "engine/display/render.h"
#include "engine/display/screen.h"
#include "engine/display/tests/display_reset.h"
#include "engine/display/vgawin.h"
#include "engine/display/videomode.h"
#include "engine/display/viewpoint.h"
#include "engine/foundation/errors.h"
#include "engine/runtime/arrays.h"
#include "engine/runtime/coordinates.h"
#include "engine/runtime/lists.h"
#include "engine/runtime/natives.h"
#include "engine/runtime/registration.h"
#include "engine/runtime/tests/run_support.h"
#include "engine/runtime/tests/test_tables.h"
#include "engine/runtime/tests/test_values.h"
#include "engine/scene/drawcanvas.h"
#include "engine/scene/scene.h"
#include "engine/scene/shapes.h"

namespace enginetest {
namespace {

constexpr std::int32_t kPx = 256;

using Make = MakeValue;

// parents before their classes, after the display objects
constexpr RegRow kShapeRows[] = {
    {RegKind::kType, "Shape", 1, RegReader::kAnswersNull},
    {RegKind::kType, "EllipseShape", 1, RegReader::kAnswersNull},
    {RegKind::kNative, "Ellipse_new", 1},
    {RegKind::kNative, "Ellipse_newFilled", 1},
    {RegKind::kNative, "Ellipse_newBordered", 1},
    {RegKind::kNative, "Ellipse_newFilledBordered", 1},
    {RegKind::kType, "PolygonShape", 1, RegReader::kReads},
    {RegKind::kNative, "Polygon_new", 1},
    {RegKind::kNative, "Polygon_newFilled", 1},
    {RegKind::kNative, "Polygon_newBordered", 1},
    {RegKind::kNative, "Polygon_newFilledBordered", 1},
    {RegKind::kType, "RoundRectShape", 1, RegReader::kAnswersNull},
    {RegKind::kNameId, "corner"},
    {RegKind::kNative, "RoundRect_new", 1},
    {RegKind::kNative, "RoundRect_newFilled", 1},
    {RegKind::kNative, "RoundRect_newBordered", 1},
    {RegKind::kNative, "RoundRect_newFilledBordered", 1},
    {RegKind::kType, "DrawCanvas", 1, RegReader::kNoRoutine},
    {RegKind::kType, "RectShape", 1, RegReader::kAnswersNull},
    {RegKind::kNative, "Rect_new", 1},
    {RegKind::kNative, "Rect_newFilled", 1},
    {RegKind::kNative, "Rect_newBordered", 1},
    {RegKind::kNative, "Rect_newFilledBordered", 1},
    {RegKind::kNative, "V_Arg", 1},
    {RegKind::kNative, "V_Keep", 1},
};

std::span<const RegGroup> Groups() {
  static const std::vector<RegGroup> kGroups = ViewRunGroups("shapes", kShapeRows);
  return kGroups;
}

const std::map<std::string, std::string>& Parents() {
  static const std::map<std::string, std::string> kParents = [] {
    std::map<std::string, std::string> p = DisplayParents();
    p["Shape"] = "XyObject";
    for (const char* s : {"RectShape", "EllipseShape", "RoundRectShape", "PolygonShape"}) p[s] = "Shape";
    p["DrawCanvas"] = "Thing";
    return p;
  }();
  return kParents;
}

class ShapesRunTest : public ProgramTest {
 protected:
  ShapesRunTest() : program_(Groups(), Parents(), RunOverloads()) {}
  void SetUp() override {
    ProgramTest::SetUp();
    Seen().clear();
    ResetTestValues();
    VgaWin_resetForTesting();
    Events_resetForTesting();
    AddTestNatives();
    Scene_registerNatives();
    Natives_add("V_Arg", &PushMadeArg);
    Natives_add("V_Keep", &KeepTop);
    Display_setScreenRect(ShortRect{0, 0, 639, 479});
  }
  void TearDown() override {
    clearScreen();
    screen_ = nullptr;
    ResetTestValues();
    canvas_.reset();
    ResetDisplayForTesting();
    frame_ = nullptr;
    ProgramTest::TearDown();
  }
  testkit::Script script() { return testkit::Script(program_); }
  void load(const testkit::Script& s) { loadProgram(program_, Groups(), s); }
  std::string run(const testkit::Script& s) { return runProgram(program_, Groups(), s); }
  // Pushes argument n.
  static int Arg(Make v) { return AddArg(std::move(v)); }
  static Make Colour(Rgba c) {
    return [c] { return ColorValue_New(c); };
  }
  static Make Xy(std::int32_t x, std::int32_t y) {
    return [x, y] { return Coordinate2D_New(x * kPx, y * kPx); };
  }
  static Thing* NewList(const std::vector<Point>& units) {
    auto* list = new ListValue();
    for (const Point& p : units) {
      RefPtr<Thing> xy(Coordinate2D_New(p.x * kPx, p.y * kPx));
      RefPtr<Entry> e(new Entry(xy.get()));
      list->appendEntry(e.get());
    }
    return list;
  }
  static Make List(std::initializer_list<Point> units) {
    std::vector<Point> v(units);
    return [v] { return NewList(v); };
  }
  // One program runs each native over its operands; answers the values
  // they made, in order.
  struct Call {
    const char* native;
    std::vector<Make> operands;
  };
  std::vector<RefPtr<Thing>> makeAll(const std::vector<Call>& calls) {
    testkit::Script s = script();
    for (const Call& c : calls) {
      for (const Make& v : c.operands) s.Cmd("V_Arg").Int32(Arg(v));
      s.Cmd(c.native).Id(7).Cmd("V_Keep");
    }
    EXPECT_EQ(run(s), "");
    EXPECT_EQ(Kept().size(), calls.size());
    return {Kept().begin(), Kept().end()};
  }
  // Renders the shapes on a black screen into a 640 x 480 canvas whose
  // every pixel was 7 first; answers the shapes' frobs in order.
  // Another display size takes a canvas of that size.
  std::vector<Frob*> render(std::initializer_list<Thing*> shapes) { return renderAll(shapes); }
  std::vector<Frob*> renderAll(const std::vector<Thing*>& shapes, std::int16_t width = 640,
                               std::int16_t height = 480) {
    const ShortRect screen{0, 0, static_cast<std::int16_t>(width - 1), static_cast<std::int16_t>(height - 1)};
    Display_setScreenRect(screen);
    frame_ = new Frame(236, 10);
    frame_->view() = MonitorView_standard(screen);
    Display_setCurrentFrame(frame_.get());
    canvas_ = std::make_unique<Pict>(width, height);
    for (std::int32_t y = 0; y < height; ++y) std::memset(canvas_->row(y), 7, std::size_t(width));
    screen_ = new Screen(Rgba{0, 0, 0, 0});
    for (Thing* s : shapes) {
      RefPtr<Entry> e(new Entry(s));
      screen_->appendEntry(e.get());
    }
    RectList invalid;
    Display_RenderFrame(frame_.get(), screen_.get(), *canvas_, invalid);
    std::vector<Frob*> out;
    for (Frob* f = frame_->frobs() ? frame_->frobs()->children : nullptr; f; f = f->sibling) out.push_back(f);
    return out;
  }
  std::uint8_t at(std::int32_t x, std::int32_t y) { return canvas_->row(y)[x]; }
  void clearScreen() {
    if (frame_) frame_->clearFrobs();
    if (screen_) screen_->removeAllEntries();
  }

  testkit::EngineProgram program_;
  RefPtr<Frame> frame_;
  RefPtr<Screen> screen_;
  std::unique_ptr<Pict> canvas_;
};

const Rgba kRed{200, 10, 10, 255};
const Rgba kBlue{10, 10, 200, 255};
const Rgba kNone{0, 0, 0, 0};

TEST_F(ShapesRunTest, TheNativesTakeTheirColoursAndCorners) {
  struct Case {
    const char* native;
    bool fill, border;
    const TypeRecord* (*type)();
    std::int32_t extra;  // a rounded rectangle is one unit larger
  } const cases[] = {
      {"Rect_new", false, false, &Types_rectShape, 0},
      {"Rect_newFilled", true, false, &Types_rectShape, 0},
      {"Rect_newBordered", false, true, &Types_rectShape, 0},
      {"Rect_newFilledBordered", true, true, &Types_rectShape, 0},
      {"Ellipse_new", false, false, &Types_ellipseShape, 0},
      {"Ellipse_newFilled", true, false, &Types_ellipseShape, 0},
      {"Ellipse_newBordered", false, true, &Types_ellipseShape, 0},
      {"Ellipse_newFilledBordered", true, true, &Types_ellipseShape, 0},
      {"RoundRect_new", false, false, &Types_roundRectShape, 1},
      {"RoundRect_newFilled", true, false, &Types_roundRectShape, 1},
      {"RoundRect_newBordered", false, true, &Types_roundRectShape, 1},
      {"RoundRect_newFilledBordered", true, true, &Types_roundRectShape, 1},
  };
  std::vector<Call> calls;
  for (const Case& c : cases) {
    std::vector<Make> ops;
    if (c.fill) ops.push_back(Colour(kRed));
    if (c.border) ops.push_back(Colour(kBlue));
    ops.push_back(Xy(10, 20));
    ops.push_back(Xy(50, 40));
    calls.push_back({c.native, ops});
  }
  const auto made = makeAll(calls);
  ASSERT_EQ(made.size(), std::size(cases));
  for (std::size_t i = 0; i < made.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.native);
    auto* shape = dynamic_cast<Shape*>(made[i].get());
    ASSERT_NE(shape, nullptr);
    EXPECT_TRUE(shape->isA(c.type()));
    EXPECT_EQ(shape->rect(), (XyRect{10 * kPx, 20 * kPx, 40 * kPx + c.extra, 20 * kPx + c.extra}));
    EXPECT_EQ(shape->fill(), c.fill ? kRed : kNone);
    EXPECT_EQ(shape->border(), c.border ? kBlue : kNone);
  }
  EXPECT_EQ(ValueStack_depth(), 0);
}

TEST_F(ShapesRunTest, PolygonNativesKeepVerticesRelativeToTheBoundingBox) {
  const auto made = makeAll(
      {{"Polygon_newFilledBordered", {Colour(kRed), Colour(kBlue), List({{10, 20}, {30, 20}, {20, 40}})}}});
  ASSERT_EQ(made.size(), 1u);
  auto* p = dynamic_cast<PolygonShape*>(made[0].get());
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->rect(), (XyRect{10 * kPx, 20 * kPx, 20 * kPx + 1, 20 * kPx + 1}));
  EXPECT_EQ(p->vertices(), (std::vector<Point>{{0, 0}, {20 * kPx, 0}, {10 * kPx, 20 * kPx}}));
  EXPECT_EQ(p->fill(), kRed);
  EXPECT_EQ(p->border(), kBlue);
  // -218 reads the vertices back where they were
  Entry* e = p->getBuiltinProperty(PolygonShape::kVerticesId);
  ASSERT_NE(e, nullptr);
  std::vector<Point> back;
  for (Entry* v = e->value()->firstEntry(); v; v = v->next()) {
    auto* xy = dynamic_cast<Coordinate2D*>(v->value());
    ASSERT_NE(xy, nullptr);
    back.push_back({xy->component(0) / kPx, xy->component(1) / kPx});
  }
  EXPECT_EQ(back, (std::vector<Point>{{10, 20}, {30, 20}, {20, 40}}));
  // reading stops at the first entry that is not a 2D coordinate
  RefPtr<Thing> mixed(NewList({{0, 0}, {5, 5}}));
  RefPtr<Thing> n(ColorValue_New(kRed));
  RefPtr<Entry> stop(new Entry(n.get()));
  mixed->appendEntry(stop.get());
  RefPtr<Thing> far(Coordinate2D_New(100 * kPx, 100 * kPx));
  RefPtr<Entry> after(new Entry(far.get()));
  mixed->appendEntry(after.get());
  p->setVertices(mixed.get());
  EXPECT_EQ(p->vertices().size(), 2u);
  EXPECT_EQ(p->rect().width, 5 * kPx + 1);
}

TEST_F(ShapesRunTest, ShapesPaintThroughTheirFrobs) {
  const auto made =
      makeAll({{"Rect_newFilledBordered", {Colour(kRed), Colour(kBlue), Xy(100, 100), Xy(140, 120)}},
               {"Rect_newFilled", {Colour(kRed), Xy(300, 100), Xy(340, 120)}},
               {"Rect_new", {Xy(400, 100), Xy(440, 120)}}});
  ASSERT_EQ(made.size(), 3u);
  Thing* bordered = made[0].get();
  Thing* filled = made[1].get();
  Thing* bare = made[2].get();
  const std::vector<Frob*> frobs = render({bordered, filled, bare});
  ASSERT_EQ(frobs.size(), 3u);
  // 40 x 20 units are 40 x 20 pixels on a 640 x 480 display
  const ShortRect b = frobs[0]->spare;
  EXPECT_EQ(b.width(), 40);
  EXPECT_EQ(b.height(), 20);
  EXPECT_EQ(dynamic_cast<Shape*>(bordered)->pixelSize(), (Point{40, 20}));
  const std::uint8_t edge = at(b.left, b.top);
  const std::uint8_t inside = at(b.left + 5, b.top + 5);
  EXPECT_NE(edge, 7);
  EXPECT_NE(inside, 7);
  EXPECT_NE(edge, inside);
  EXPECT_EQ(at(b.right, b.bottom), edge);
  EXPECT_EQ(at(b.left + 1, b.top + 1), inside);
  EXPECT_EQ(at(b.left - 1, b.top), 7);
  EXPECT_EQ(at(b.right + 1, b.bottom), 7);
  EXPECT_EQ(frobs[0]->opaque, frobs[0]->bounds);

  // a fill alone: one colour all over, opaque
  const ShortRect f = frobs[1]->spare;
  EXPECT_EQ(at(f.left, f.top), at(f.right, f.bottom));
  EXPECT_EQ(at(f.left, f.top), at(f.left + 17, f.top + 9));
  EXPECT_NE(at(f.left, f.top), 7);
  EXPECT_EQ(frobs[1]->opaque, frobs[1]->bounds);

  // no colours: nothing painted, nothing covered
  const ShortRect n = frobs[2]->spare;
  EXPECT_TRUE(frobs[2]->opaque.isEmpty());
  EXPECT_EQ(at(n.left, n.top), 7);
  EXPECT_EQ(at(n.left + 5, n.top + 5), 7);
  clearScreen();
}

TEST_F(ShapesRunTest, PolygonsFillWhateverTheirShapeAndHugeShapesPaintTheScreenOnly) {
  // the triangle fills; a shape whose sides go down, up and down again
  // fills by the even-odd rule instead of ending the program
  // and an ellipse thousands of times the screen's size around it
  const auto made = makeAll(
      {{"Polygon_newFilled", {Colour(kRed), List({{0, 0}, {100, 0}, {50, 100}})}},
       {"Polygon_newFilled", {Colour(kBlue), List({{200, 0}, {300, 0}, {300, 100}, {250, 50}, {200, 100}})}},
       {"Ellipse_newFilled",
        {Colour(kRed), [] { return Coordinate2D_New(-0x3F000000, -0x3F000000); },
         [] { return Coordinate2D_New(0x3F000000, 0x3F000000); }}}});
  ASSERT_EQ(made.size(), 3u);
  const std::vector<Frob*> frobs = render({made[0].get(), made[1].get()});
  ASSERT_EQ(frobs.size(), 2u);
  const ShortRect t = frobs[0]->spare;
  EXPECT_EQ(t.width(), 100);                     // (100 + 1/256) units: pixels 1 to 100
  EXPECT_NE(at(t.left + 50, t.bottom - 10), 7);  // near the base
  EXPECT_EQ(at(t.left + 2, t.top + 2), 7);       // beside the apex
  const ShortRect z = frobs[1]->spare;
  EXPECT_NE(at(z.left + 10, z.bottom - 70), 7);   // the left arm
  EXPECT_NE(at(z.right - 10, z.bottom - 70), 7);  // the right arm
  EXPECT_EQ(at(z.left + 50, z.top + 10), 7);      // in the notch
  clearScreen();

  render({made[2].get()});
  EXPECT_NE(at(320, 240), 7);
  EXPECT_NE(at(0, 0), 7);
  clearScreen();
}

TEST_F(ShapesRunTest, StaticColoursUseTheSystemColoursAndOthersASharedPair) {
  const Rgba black{0, 0, 0, 255};
  const Rgba white{255, 255, 255, 255};
  RefPtr<RectShape> r(new RectShape(XyRect{0, 0, 10 * kPx, 10 * kPx}));
  r->setColors(black, white);
  EXPECT_NE(dynamic_cast<SystemColorFrap*>(r->frap()), nullptr);
  EXPECT_EQ(r->fillIndex(), Frap_StaticColorNumber(black));
  EXPECT_EQ(r->borderIndex(), Frap_StaticColorNumber(white));
  r->setColors(kRed, white);
  EXPECT_EQ(dynamic_cast<SystemColorFrap*>(r->frap()), nullptr);
  EXPECT_EQ(r->frap(), SharedFrap_ForColorPair(kRed, white));
  EXPECT_EQ(r->fillIndex(), 0);
  EXPECT_EQ(r->borderIndex(), 1);
  // without a fill the pair holds the border alone
  r->setColors(kNone, kBlue);
  EXPECT_EQ(r->borderIndex(), 0);
  // the same colours again change nothing
  const std::uint8_t marker = r->marker();
  r->setColors(kNone, kBlue);
  EXPECT_EQ(r->marker(), marker);
}

TEST_F(ShapesRunTest, APaletteTakesTheNearestEntriesAndAFixedOneIsRefused) {
  load(script());
  RefPtr<RectShape> r(new RectShape(XyRect{0, 0, 10 * kPx, 10 * kPx}));
  r->setColors(kRed, kBlue);
  RefPtr<Thing> fixed(new PaletteValue(Frap_SystemColors()));
  EXPECT_EQ(SetBuiltinProperty(r.get(), Shape::kPaletteId, fixed.get()),
            "Can't set shape palette to a fixed palette.");
  EXPECT_EQ(r->frap(), SharedFrap_ForColorPair(kRed, kBlue));
  // entries (6-bit): 0 grey, 1 near blue, 2 near red
  const std::uint8_t rgb[] = {30, 30, 30, 2, 2, 50, 50, 2, 2};
  RefPtr<Frap> own(new PaletteFrap(VgaPalette(3, rgb)));
  RefPtr<Thing> palette(new PaletteValue(own.get()));
  EXPECT_EQ(SetBuiltinProperty(r.get(), Shape::kPaletteId, palette.get()), "");
  EXPECT_EQ(r->frap(), own.get());
  EXPECT_EQ(r->fillIndex(), 2);
  EXPECT_EQ(r->borderIndex(), 1);
  // colours through -33 and -16
  RefPtr<Thing> green(ColorValue_New(Rgba{0, 255, 0, 255}));
  EXPECT_EQ(SetBuiltinProperty(r.get(), Shape::kFillId, green.get()), "");
  EXPECT_EQ(r->fill(), (Rgba{0, 255, 0, 255}));
  EXPECT_NE(SetBuiltinProperty(r.get(), Shape::kBorderId, fixed.get()), "");
}

TEST_F(ShapesRunTest, APolygonIsStoredAndReadBack) {
  load(script());
  RefPtr<PolygonShape> p(new PolygonShape());
  p->setVertices(std::vector<Point>{{-5 * kPx, 7 * kPx}, {20 * kPx, 7 * kPx}, {3, 40 * kPx}});
  p->setColors(kRed, kBlue);
  std::vector<std::uint8_t> bytes;
  ASSERT_TRUE(Arrays_ByteFormOf(p.get(), &bytes));
  RefPtr<Thing> back(Arrays_ValueFromBytes(Types_polygonShape(), bytes));
  auto* q = dynamic_cast<PolygonShape*>(back.get());
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->rect(), p->rect());
  EXPECT_EQ(q->vertices(), p->vertices());
  EXPECT_EQ(q->fill(), kRed);
  EXPECT_EQ(q->border(), kBlue);
  // a block that is not whole points is refused
  bytes.pop_back();
  EXPECT_EQ(Arrays_ValueFromBytes(Types_polygonShape(), bytes), nullptr);
}

TEST_F(ShapesRunTest, PolygonHitTestAndDescribe) {
  load(script());
  RefPtr<PolygonShape> p(new PolygonShape());
  p->setVertices(std::vector<Point>{{0, 0}, {100 * kPx, 0}, {50 * kPx, 100 * kPx}});
  EXPECT_TRUE(p->containsPoint({50 * kPx, 30 * kPx}));
  EXPECT_FALSE(p->containsPoint({5 * kPx, 90 * kPx}));
  EXPECT_FALSE(p->containsPoint({300 * kPx, 300 * kPx}));
  p->setColors(kRed, kNone);
  std::ostringstream out;
  p->describe(out, 0);
  EXPECT_EQ(out.str(),
            "PolygonShape {\n    COLOR: Color 200,10,10\n    BORDER: Transparent\n    VERTICES: {\n"
            "        0,0 \n        100,0 \n        50,100 \n    }\n}\n");
  RefPtr<RectShape> r(new RectShape(XyRect{kPx, 2 * kPx, 10 * kPx, 10 * kPx}));
  std::ostringstream rect;
  r->describe(rect, 0);
  EXPECT_EQ(rect.str(), "RectShape from 1,2 to 11,12 {\n    COLOR: Transparent\n    BORDER: Transparent\n} ");
}

// Parts of the screen repainted alone, at a display size other than the
// virtual one, show exactly the pixels of the first full painting: bordered
// polygons (a notched one and one reaching off the screen), an ellipse and
// a rounded rectangle, under random rectangles; then with one shape
// changed while shown (its colours) and only part of it repainted after
// the change was drawn.
TEST_F(ShapesRunTest, PartsRepaintedAloneShowTheWholePaintingsPixels) {
  const Rgba border{10, 200, 10, 255};
  const auto made = makeAll({
      {"Polygon_newFilledBordered",
       {Colour(kRed), Colour(border), List({{20, 20}, {300, 40}, {280, 300}, {150, 120}, {40, 330}})}},
      {"Polygon_newBordered", {Colour(kBlue), List({{-500, 100}, {630, 460}, {610, 10}})}},
      {"Ellipse_newFilledBordered", {Colour(kBlue), Colour(border), Xy(330, 30), Xy(617, 251)}},
      {"RoundRect_newFilledBordered", {Colour(kRed), Colour(kBlue), Xy(350, 260), Xy(629, 449)}},
  });
  ASSERT_EQ(made.size(), 4u);
  std::vector<Thing*> shapes;
  for (const auto& m : made) shapes.push_back(m.get());
  constexpr std::int16_t kW = 803;
  constexpr std::int16_t kH = 597;
  const auto snapshot = [&] {
    std::vector<std::uint8_t> out;
    for (int y = 0; y < kH; ++y) out.insert(out.end(), canvas_->row(y), canvas_->row(y) + kW);
    return out;
  };
  renderAll(shapes, kW, kH);
  const std::vector<std::uint8_t> whole = snapshot();
  std::mt19937 random(1170);
  const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  const auto repaintParts = [&](const std::vector<std::uint8_t>& expected, const char* what) {
    for (int round = 0; round < 40; ++round) {
      const int x0 = pick(0, kW - 1);
      const int y0 = pick(0, kH - 1);
      const ShortRect part{std::int16_t(x0), std::int16_t(y0),
                           std::int16_t(std::min(kW - 1, x0 + pick(0, 90))),
                           std::int16_t(std::min(kH - 1, y0 + pick(0, 90)))};
      for (int y = part.top; y <= part.bottom; ++y)
        std::memset(canvas_->row(y) + part.left, 7, std::size_t(part.right - part.left + 1));
      Display_InvalidateRect(part);
      RectList invalid;
      Display_RenderFrame(frame_.get(), screen_.get(), *canvas_, invalid);
      int wrong = 0;
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
          if (at(x, y) != expected[std::size_t(y) * kW + std::size_t(x)] && ++wrong <= 3)
            ADD_FAILURE() << what << ": round " << round << " at " << x << "," << y;
      ASSERT_EQ(wrong, 0) << what;
    }
  };
  repaintParts(whole, "unchanged");
  // a shape changed while shown: the next frame paints it whole, parts of
  // it then again alone
  auto* ellipse = dynamic_cast<Shape*>(shapes[2]);
  ASSERT_NE(ellipse, nullptr);
  ellipse->setColors(kRed, border);
  RectList invalid;
  Display_RenderFrame(frame_.get(), screen_.get(), *canvas_, invalid);
  const std::vector<std::uint8_t> changed = snapshot();
  EXPECT_NE(changed, whole);
  repaintParts(changed, "changed");
  Display_setScreenRect(ShortRect{0, 0, 639, 479});
  clearScreen();
}

// ---- against a model of the drawing ------------------------------------------

// Screen pixels of the 640 x 480 display: a point of whole pixels (x, y),
// y upward, shows at column x and row 480 - y.
struct ScreenPolygon {
  std::vector<Point> units;  // whole pixels, y upward
  std::vector<std::pair<double, double>> screen() const {
    std::vector<std::pair<double, double>> out;
    for (const Point& p : units) out.emplace_back(p.x, 480.0 - p.y);
    return out;
  }
};

// Even-odd at the pixel's own point; `margin` is the distance to the
// nearest side.
bool InsideModel(const std::vector<std::pair<double, double>>& v, double x, double y, double* margin) {
  bool inside = false;
  double nearest = 1e300;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const auto [ax, ay] = v[i];
    const auto [bx, by] = v[(i + 1) % v.size()];
    if ((ay <= y) != (by <= y) && x > ax + (y - ay) * (bx - ax) / (by - ay)) inside = !inside;
    const double dx = bx - ax;
    const double dy = by - ay;
    const double len2 = dx * dx + dy * dy;
    double t = len2 > 0 ? ((x - ax) * dx + (y - ay) * dy) / len2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    nearest = std::min(nearest, std::hypot(ax + t * dx - x, ay + t * dy - y));
  }
  *margin = nearest;
  return inside;
}

// Shapes tens of thousands of pixels across are drawn where they are: a
// triangle from 40,000 pixels left of the screen, a spike 60,000 pixels
// high and an ellipse 100,000 pixels wide, filled, against the model pixel
// by pixel (pixels next to the outline may go either way).
TEST_F(ShapesRunTest, HugePolygonsShowWhereTheModelPutsThem) {
  const std::vector<ScreenPolygon> shapes = {
      {{{-40000, 50}, {600, 100}, {300, 470}}},
      {{{-2000, -60000}, {340, 470}, {2600, -60000}}},
  };
  std::vector<Call> calls;
  for (const ScreenPolygon& shape : shapes) {
    const std::vector<Point> units = shape.units;
    calls.push_back({"Polygon_newFilled", {Colour(kRed), [units] { return NewList(units); }}});
  }
  // an ellipse 100,000 pixels wide whose right end is on the screen
  calls.push_back({"Ellipse_newFilled", {Colour(kBlue), Xy(-99500, 40), Xy(500, 440)}});
  const auto made = makeAll(calls);
  ASSERT_EQ(made.size(), shapes.size() + 1);
  for (std::size_t k = 0; k < shapes.size(); ++k) {
    const ScreenPolygon& shape = shapes[k];
    render({made[k].get()});
    const auto v = shape.screen();
    int wrong = 0;
    int painted = 0;
    for (int y = 0; y < 480; ++y) {
      for (int x = 0; x < 640; ++x) {
        double margin = 0;
        const bool inside = InsideModel(v, x, y, &margin);
        if (margin < 1.5) continue;
        const bool shown = at(x, y) != 7;
        painted += shown ? 1 : 0;
        if (shown != inside && ++wrong <= 5) ADD_FAILURE() << "at " << x << "," << y << " model " << inside;
      }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(painted, 5000) << "shape " << k;
    clearScreen();
  }

  // the ellipse: centre (-49500, 240), half axes 50,000 and 200; pixels
  // within three pixels of its outline, along either axis, may go either way
  render({made.back().get()});
  const double cx = -49500;
  const double cy = 480 - 240;
  const double a = 50000;
  const double b = 200;
  int wrong = 0;
  int painted = 0;
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 640; ++x) {
      const double u = (x - cx) / a;
      const double w = (y - cy) / b;
      const bool inside = u * u + w * w <= 1;
      const double across = std::abs(std::abs(y - cy) - b * std::sqrt(std::max(0.0, 1 - u * u)));
      const double along = std::abs(std::abs(x - cx) - a * std::sqrt(std::max(0.0, 1 - w * w)));
      if (std::min(across, along) < 3) continue;
      const bool shown = at(x, y) != 7;
      painted += shown ? 1 : 0;
      if (shown != inside && ++wrong <= 5)
        ADD_FAILURE() << "ellipse at " << x << "," << y << " model " << inside;
    }
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(painted, 10000);
  clearScreen();
}

// A polygon takes a click exactly where it is painted: stars drawn with
// five strokes and with crossing sides, each pixel of the screen around
// them hit-tested as a click there.
TEST_F(ShapesRunTest, PolygonsTakeClicksWherePainted) {
  const Rgba border{10, 200, 10, 255};
  const auto made = makeAll({
      {"Polygon_newFilledBordered",
       {Colour(kRed), Colour(border), List({{150, 400}, {209, 210}, {55, 328}, {245, 328}, {91, 210}})}},
      {"Polygon_newFilled",
       {Colour(kBlue), List({{353, 207}, {447, 393}, {445, 204}, {356, 396}, {400, 201}})}},
  });
  ASSERT_EQ(made.size(), 2u);
  const std::vector<Frob*> frobs = render({made[0].get(), made[1].get()});
  ASSERT_EQ(frobs.size(), 2u);
  for (std::size_t k = 0; k < 2; ++k) {
    const ShortRect b = frobs[k]->bounds;
    int mismatched = 0;
    int taken = 0;
    for (int y = b.top - 2; y <= b.bottom + 2; ++y) {
      for (int x = b.left - 2; x <= b.right + 2; ++x) {
        HitRecord r;
        r.pixel = ShortPoint{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y)};
        r.mouse = Point{x * 256, (479 - y) * 256};
        const bool hit = Display_HitTest(frame_.get(), r) && r.target == made[k].get();
        const bool painted = at(x, y) != 7;
        taken += hit ? 1 : 0;
        if (hit != painted && ++mismatched <= 5)
          ADD_FAILURE() << "shape " << k << " at " << x << "," << y << " painted " << painted;
      }
    }
    EXPECT_EQ(mismatched, 0) << "shape " << k;
    EXPECT_GT(taken, 1000) << "shape " << k;
  }
  clearScreen();
}

// A colour chart with more colours than the palette holds shows: the
// widest shapes keep their own colours and every other one shows the
// nearest colour on the screen, which here is never more than one step of
// a component away from its own; the overflow is logged once.
TEST_F(ShapesRunTest, MoreColoursThanThePaletteHoldsShowTheNearest) {
  std::vector<Call> calls;
  std::vector<Rgba> asked;
  const int levels[] = {16, 80, 144, 208};
  for (int k = 0; k < 40; ++k) {
    const Rgba base{std::uint8_t(levels[k % 4]), std::uint8_t(levels[(k / 4) % 4]),
                    std::uint8_t(16 + 96 * (k / 16)), 255};
    const int x = (k % 10) * 62;
    const int y = 400 - (k / 10) * 12;
    calls.push_back({"Rect_newFilled", {Colour(base), Xy(x, y), Xy(x + 60, y + 10)}});
    asked.push_back(base);
  }
  for (int j = 0; j < 120; ++j) {
    Rgba c = asked[std::size_t(j / 3)];
    (j % 3 == 0 ? c.red : j % 3 == 1 ? c.green : c.blue) += 4;
    const int x = (j % 60) * 10;
    const int y = 200 - (j / 60) * 10;
    calls.push_back({"Rect_newFilled", {Colour(c), Xy(x, y), Xy(x + 3, y + 3)}});
    asked.push_back(c);
  }
  const auto made = makeAll(calls);
  ASSERT_EQ(made.size(), calls.size());
  std::vector<Thing*> shapes;
  for (const auto& m : made) shapes.push_back(m.get());
  std::vector<Frob*> frobs;
  ASSERT_NO_THROW(frobs = renderAll(shapes));
  ASSERT_EQ(frobs.size(), shapes.size());
  const VgaPalette* hw = Display_hardwarePalette();
  ASSERT_NE(hw, nullptr);
  for (std::size_t i = 0; i < frobs.size(); ++i) {
    const ShortRect b = frobs[i]->spare;
    const int entry = at(b.left + 1, b.top + 1) - frame_->firstEntry();
    ASSERT_GE(entry, 0);
    ASSERT_LT(entry, hw->count());
    const std::uint8_t* shown = hw->entries() + 3 * entry;
    const int want[3] = {asked[i].red >> 2, asked[i].green >> 2, asked[i].blue >> 2};
    const int slack = i < 40 ? 0 : 1;
    for (int c = 0; c < 3; ++c)
      EXPECT_LE(std::abs(shown[c] - want[c]), slack) << "shape " << i << " component " << c;
  }
  const std::string log = Log();
  const std::string line = "Frame::layoutPalette() error...";
  EXPECT_NE(log.find(line), std::string::npos);
  // a second frame of the same chart is not logged again
  RectList invalid;
  Display_RenderFrame(frame_.get(), screen_.get(), *canvas_, invalid);
  const std::string after = Log();
  EXPECT_EQ(after.find(line, log.find(line) + 1), std::string::npos);
  clearScreen();
}

}  // namespace
}  // namespace enginetest
