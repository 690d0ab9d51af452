// Video modes, viewpoints, colours, monitors, 2D objects and the screen:
// the values and objects themselves, and their natives run by compiled
// programs.
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pixman.h>

#include "engine/display/bitmap.h"
#include "engine/display/color_value.h"
#include "engine/display/display_pipeline.h"
#include "engine/display/events.h"
#include "engine/display/fade.h"
#include "engine/display/frame.h"
#include "engine/display/monitor.h"
#include "engine/display/palette_value.h"
#include "engine/display/pict.h"
#include "engine/display/picture.h"
#include "engine/display/rectlist.h"
#include "engine/display/render.h"
#include "engine/display/screen.h"
#include "engine/display/tests/display_reset.h"
#include "engine/display/vgawin.h"
#include "engine/display/vgawin_desktop.h"
#include "engine/display/videomode.h"
#include "engine/display/viewpoint.h"
#include "engine/display/xyobject.h"
#include "engine/foundation/errors.h"
#include "engine/runtime/angles.h"
#include "engine/runtime/arrays.h"
#include "engine/runtime/coordinates.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/natives.h"
#include "engine/runtime/nullvalue.h"
#include "engine/runtime/players.h"
#include "engine/runtime/quantities.h"
#include "engine/runtime/registration.h"
#include "engine/runtime/tests/run_support.h"
#include "engine/runtime/tests/test_tables.h"
#include "engine/runtime/tests/test_values.h"
#include "platform/clock.h"
#include "testkit/lzh2_writer.h"
#include "testkit/memory_bitmap.h"
#include "testkit/til_files.h"

namespace enginetest {
namespace {

// Coordinates and sizes are fixed point with 256 units to a pixel, so 30 * kPx + 128 prints as
// 30.5. A plain number set through a property is scaled by the same factor: setting a width of 7
// stores 7 * kPx, or 1792 units. The expected values below are in units wherever kPx appears and
// in pixels where it does not.
constexpr std::int32_t kPx = 256;

// The list is static because DescribeTop is registered as a plain function and cannot reach the
// fixture. It therefore outlives a single test, and SetUp has to clear it. Texts stand in the
// order the program described them.
std::vector<std::string>& Described() {
  static std::vector<std::string> seen;
  return seen;
}

// A null pointer gives an empty string. Descriptions of values and objects end in a space, which
// is why the expected texts below carry one or have one added.
std::string DescribeThing(Thing* v) {
  std::ostringstream s;
  if (v) v->describe(s, 0);
  return s.str();
}

// V_Describe: records the printed form of the top value and pops it.
std::uint8_t DescribeTop(ExecutionContext*) {
  // The text is made before the drop, since the stack's entry may be the last holder of the value.
  // A null value of the language is recorded as "null", while an entry without any value, or an
  // empty stack, gives an empty string, so the two can be told apart.
  Entry* e = ValueStack_At(0);
  Thing* v = e ? e->value() : nullptr;
  Described().push_back(dynamic_cast<NullValue*>(v) ? "null" : DescribeThing(v));
  ValueStack_Drop();
  return 0;
}

// V_PushBitmap w h: a bitmap value over a new memory picture of that size.
std::uint8_t PushBitmap(ExecutionContext* c) {
  // The operands follow the command in the code and are read in the order they were written.
  // Separate statements fix that order; two reads inside one constructor's argument list could be
  // evaluated either way round.
  const std::int32_t w = c->reader().readInt32();
  const std::int32_t h = c->reader().readInt32();
  // The local references hold the bitmap and its value until the push is done, and they let go
  // when the function returns.
  RefPtr<Bitmap> b(new testkit::MemoryBitmap(w, h));
  RefPtr<Thing> v(BitmapValue_New(b.get()));
  return ValueStack_PushObject(v.get());
}

// V_Duration int32: a duration of that many milliseconds.
std::uint8_t PushDuration(ExecutionContext* c) {
  // The number comes from the code rather than from the value stack, so a script writes it with
  // Int32 straight after V_Duration instead of pushing it first.
  RefPtr<Thing> d(UnitQuantity_NewInteger(QuantityKind::kDuration, c->reader().readInt32()));
  return ValueStack_PushObject(d.get());
}

// V_Tag word: records the word.
std::uint8_t Tag(ExecutionContext* c) {
  // The word is taken as signed, so 0xFFFF would be recorded as "-1". The text goes into the same
  // Seen list that the tests read back in order.
  Seen().push_back(std::to_string(static_cast<std::int16_t>(c->reader().readWord())));
  return c->returnNothing();
}

// A test native needs two entries under one spelling: a row here, so that programs can name it,
// and a Natives_add call in SetUp, which supplies the routine. The type rows answer null when
// read, and their names are the keys that Parents uses for the same types.
constexpr RegRow kShapeRows[] = {
    {RegKind::kRootScanner, "current screen"},
    {RegKind::kNative, "Screen_new", 1},
    {RegKind::kNative, "Screen_newWithColor", 1},
    {RegKind::kNative, "Screen_show", 1},
    {RegKind::kNative, "Screen_hide", 1},
    {RegKind::kNative, "Screen_current", 1},
    {RegKind::kNative, "Screen_noOp", 2},
    {RegKind::kNative, "Screen_itself", 1},
    {RegKind::kNameId, "screenActivated"},
    {RegKind::kNameId, "screenDeactivated"},
    {RegKind::kNative, "XyObject_new", 1},
    {RegKind::kNative, "XyObject_clearDelegate", 1},
    {RegKind::kNative, "XyObject_setDelegate", 1},
    {RegKind::kNative, "XyObject_freeHotspot", 1},
    {RegKind::kNative, "XyObject_fixHotspot", 1},
    {RegKind::kNative, "In_Run", 1},
    {RegKind::kNative, "Events_WhenEvent", 1},
    {RegKind::kNative, "V_Describe", 1},
    {RegKind::kNative, "V_Keep", 1},
    {RegKind::kNative, "V_PushKept", 1},
    {RegKind::kNative, "V_Tag", 1},
    {RegKind::kNative, "V_PushBitmap", 1},
    {RegKind::kType, "Bitmap value", 1, RegReader::kAnswersNull},
    {RegKind::kType, "Picture", 1, RegReader::kAnswersNull},
    {RegKind::kNative, "Picture_new", 1},
    {RegKind::kNative, "Picture_newAt", 1},
    {RegKind::kNative, "Picture_newAtSize", 1},
    {RegKind::kType, "Tile map", 1, RegReader::kAnswersNull},
    {RegKind::kType, "Picture tile", 1, RegReader::kAnswersNull},
    {RegKind::kNative, "PictureTile_newCentred", 1},
    {RegKind::kNative, "TileMap_load", 1},
    {RegKind::kType, "Fader", 1, RegReader::kAnswersNull},
    {RegKind::kNative, "Fade_toColor", 1},
    {RegKind::kNative, "Fade_between", 1},
    {RegKind::kNative, "V_Duration", 1},
};

std::span<const RegGroup> Groups() {
  // The function returns a span, which owns nothing, so the vector behind it must live on after
  // the call. It is built once, and the program and each load then see the same rows.
  static const std::vector<RegGroup> kGroups = ViewRunGroups("shapes", kShapeRows);
  return kGroups;
}

const std::map<std::string, std::string>& Parents() {
  // The lambda runs once and the finished map stays constant. Assigning through the index operator
  // replaces a parent that DisplayParents may already give for a name, so the entries here win.
  static const std::map<std::string, std::string> kParents = [] {
    std::map<std::string, std::string> p = DisplayParents();
    p["Monitor"] = "XyObject";
    p["Picture"] = "XyObject";
    p["Bitmap value"] = "ThingValue";
    p["Tile map"] = "Thing";
    p["Picture tile"] = "XyObject";
    p["Camera"] = "display object";
    p["Fader"] = "Player";
    return p;
  }();
  return kParents;
}

// Fixture for tests that build objects directly (after bind) and for those that run a compiled
// script (through run or load). Two tests call TearDown and SetUp inside a loop to give each case
// a clean display, so both methods must work when called repeatedly on one fixture object.
class ViewsTest : public ProgramTest {
 protected:
  ViewsTest() : program_(Groups(), Parents(), RunOverloads()) {}
  void SetUp() override {
    ProgramTest::SetUp();
    // Seen and Described are shared by the whole test binary, so what an earlier test or an
    // earlier case recorded has to go before a new script runs.
    Seen().clear();
    Described().clear();
    VgaWin_resetForTesting();
    Events_resetForTesting();
    // The natives are registered before a test can load its script, because scripts refer to them
    // by name. The V_ names must match the rows in kShapeRows letter for letter.
    AddTestNatives();
    Display_registerNatives();
    Events_registerNatives();
    Natives_add("V_Describe", &DescribeTop);
    Natives_add("V_Keep", &KeepTop);
    Natives_add("V_PushKept", &PushLastKept);
    Natives_add("V_Tag", &Tag);
    Natives_add("V_PushBitmap", &PushBitmap);
    Natives_add("V_Duration", &PushDuration);
  }
  void TearDown() override {
    ResetTestValues();
    canvas_.release();
    ResetDisplayForTesting();
    // render handed the display a plain pointer to this frame through Display_setCurrentFrame, so
    // the display is reset first and the frame is let go after it.
    frame_ = nullptr;
    ProgramTest::TearDown();
  }
  testkit::Script script() { return testkit::Script(program_); }
  // Binds the tables without running anything.
  void bind() { load(script()); }
  void load(const testkit::Script& s) { loadProgram(program_, Groups(), s); }
  // Runs the code; answers the error that ended the program, or "".
  std::string run(const testkit::Script& s) { return runProgram(program_, Groups(), s); }
  // Pushes a number.
  static testkit::Script& Num(testkit::Script& s, std::int32_t n) {
    // The same script comes back, so calls can be chained. The value is pushed as a whole number;
    // the sign is kept, which the tests with negative coordinates and components depend on.
    return s.Cmd("Number_Literal32").Int32(n);
  }
  // Leaves one three-part value on the stack: x and y are joined into a pair, then z is pushed and
  // joined to it. The colour test uses it for red, green and blue, since colorNew takes its
  // components as such a triple.
  testkit::Script xyz(std::int32_t x, std::int32_t y, std::int32_t z) {
    testkit::Script s = script();
    Num(s, x);
    Num(s, y);
    s.Cmd("Coordinate2D_FromPair");
    Num(s, z);
    s.Cmd("Coordinate3D_FromPairAndLast");
    return s;
  }
  // Renders `root` into a 640 x 480 canvas with the standard view.
  void render(DisplayObject* root) {
    // The frame and the canvas are made on the first call and kept, so a second render in the same
    // test draws the next frame over the first one's frobs and pixels. A test that needs a full
    // repaint clears the frobs or replaces the canvas beforehand.
    if (!frame_) {
      frame_ = new Frame(236, 10);
      // ShortRect includes its right and bottom edges, so 0 to 639 is 640 pixels and 0 to 479 is
      // 480.
      frame_->view() = MonitorView_standard(ShortRect{0, 0, 639, 479});
      Display_setCurrentFrame(frame_.get());
    }
    if (!canvas_) canvas_ = new Pict(640, 480);
    // The list starts empty on each call: the test adds no area of its own to be redrawn, and what
    // is repainted follows from what the frame finds changed.
    RectList invalid;
    Display_RenderFrame(frame_.get(), root, *canvas_, invalid);
  }

  testkit::EngineProgram program_;
  ::Kept<Frame> frame_;
  ::Kept<Pict> canvas_;
};

// ---- colours --------------------------------------------------------------

TEST_F(ViewsTest, ColorNewTakesComponentsAndATransparencyFactor) {
  // A factor t from 0 to 100 becomes an alpha byte and is turned back into a percentage for the
  // text, with both divisions cut off. For 50, 50 x 255 / 100 is 127, and 127 x 100 / 255 is 49,
  // hence "@49%". A factor of 0 prints as "Transparent" whatever the components are, and 100
  // prints no suffix at all.
  struct Case {
    std::int32_t r, g, b;
    std::int32_t t;  // -1: none
    std::string expected;
  } const cases[] = {
      {255, 0, 0, 50, "Color 255,0,0@49%"},
      {255, 0, 0, 0, "Transparent"},
      {10, 20, 30, -1, "Color 10,20,30"},
      {0, 0, 255, 100, "Color 0,0,255"},
      {256, 0, 0, -1, "Color components must be from 0 to 255"},
      {0, -1, 0, -1, "Color components must be from 0 to 255"},
      {0, 0, 0, 101, "Transparency factor must be from 0 to 100"},
      {0, 0, 0, -5, "Transparency factor must be from 0 to 100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    testkit::Script s = xyz(c.r, c.g, c.b);
    // Only -1 means that no factor is pushed. The -5 of the last case is a real operand and has to
    // reach colorNew to be refused there.
    if (c.t >= 0 || c.t == -5) Num(s, c.t);
    s.Cmd("colorNew").Cmd("V_Describe");
    const std::string error = run(s);
    // A failing colorNew ends the program before V_Describe runs, so an empty list means that the
    // expected text is to be found in the error. Otherwise the whole description must match, with
    // its closing space.
    if (Described().empty())
      EXPECT_THAT(error, ::testing::HasSubstr(c.expected));
    else
      EXPECT_EQ(Described().front(), c.expected + " ");
    // The cases share one fixture, so it is taken down and set up again by hand. Without that,
    // Described would still hold this case's text, and front() would answer it for the next one.
    TearDown();
    SetUp();
  }
}

TEST_F(ViewsTest, NamedColoursAndTheirProperties) {
  // Each colour is pushed and then taken off again by V_Describe, so the stack stays level and one
  // run yields all the texts in the order of the names.
  testkit::Script s = script();
  for (const char* n :
       {"colorTransparent", "colorRed", "colorGreen", "colorBlue", "colorYellow", "colorBlack", "colorWhite"})
    s.Cmd(n).Cmd("V_Describe");
  ASSERT_EQ(run(s), "");
  EXPECT_THAT(Described(),
              ::testing::ElementsAre("Transparent ", "Color 255,0,0 ", "Color 0,255,0 ", "Color 0,0,255 ",
                                     "Color 255,255,0 ", "Color 0,0,0 ", "Color 255,255,255 "));
  // two transparent colours are equal whatever their other bytes
  RefPtr<ColorValue> a(ColorValue_New({10, 0, 0, 0}));
  RefPtr<ColorValue> b(ColorValue_New({200, 5, 0, 0}));
  EXPECT_TRUE(a->equals(b.get()));
}

// An array keeps a colour by its four bytes and gives back an equal colour.
TEST_F(ViewsTest, ArraysKeepColours) {
  bind();
  RefPtr<ArrayObject> array(ArrayObject_New());
  const Rgba colours[] = {{255, 0, 0, 127}, {1, 2, 3, 255}};
  for (const Rgba& c : colours) {
    RefPtr<Thing> colour(ColorValue_New(c));
    // The message is cleared first so that the text shown on a failure belongs to this insertion
    // and not to something earlier.
    Engine_clearCurrentMessage();
    // Positions count from 1, so one past the element count appends. With the array empty the
    // first colour goes to position 1, the next to position 2.
    ASSERT_TRUE(array->insertValue(array->elementCount() + 1, colour.get(), 0))
        << (Engine_currentMessage ? Engine_currentMessage : "");
  }
  std::vector<std::string> shown;
  for (std::int32_t i = 1; i <= array->elementCount(); ++i) {
    // What comes back need not be the object that was inserted, so the test compares the described
    // colour and not the pointer. The alpha of 127 shows that the fourth byte is kept too: it
    // prints as 49%.
    RefPtr<Thing> v(array->valueAt(i));
    auto* c = dynamic_cast<ColorValue*>(v.get());
    ASSERT_NE(c, nullptr) << i;
    std::ostringstream out;
    c->describe(out, 0);
    shown.push_back(out.str());
  }
  EXPECT_THAT(shown, ::testing::ElementsAre("Color 255,0,0@49% ", "Color 1,2,3 "));
}

// ---- property errors --------------------------------------------------------

TEST_F(ViewsTest, WrongPropertyValuesAreRefusedWithTheirMessages) {
  bind();
  RefPtr<Thing> colour(ColorValue_New({1, 2, 3, 255}));
  RefPtr<Thing> vp(new ViewpointValue(Viewpoint{}));
  RefPtr<Thing> xy(new XyObject(Types_xyObject(), XyRect{0, 0, 100 * kPx, 50 * kPx}));
  RefPtr<Thing> mode(new VideoModeValue(kVgaWinWindowMode));
  RefPtr<Thing> n300(NumberValue_NewInteger(300));
  RefPtr<Thing> n7(NumberValue_NewInteger(7));
  RefPtr<Thing> point2(Coordinate2D_New(kPx, kPx));
  RefPtr<Thing> point3(new Coordinate3D(kPx, kPx, kPx));
  // Owners and values are plain pointers into the references held above, which must outlive the
  // table. An empty message means that the value is accepted.
  struct Case {
    Thing* owner;
    std::int16_t id;
    Thing* value;
    std::string message;
  } const cases[] = {
      {colour.get(), ColorValue::kRedId, n300.get(), "must be between 0 and 255"},
      {colour.get(), ColorValue::kAlphaId, point2.get(), "must be between 0 and 255"},
      {colour.get(), ColorValue::kGreenId, n7.get(), ""},
      {vp.get(), Viewpoint::kPositionId, point2.get(), "must be an XYZNUMBER"},
      {vp.get(), Viewpoint::kPositionId, point3.get(), ""},
      {vp.get(), Viewpoint::kSpaceId, n7.get(), "must be a LINK to a SPACE"},
      {vp.get(), Viewpoint::kXId, point2.get(), "must be a NUMBER or DISTANCE"},
      {vp.get(), Viewpoint::kZId, n7.get(), ""},
      {vp.get(), Viewpoint::kDirectionId, n7.get(), "must be a DIRECTION"},
      {xy.get(), XyObject::kCornerId, n7.get(), "must be a Coordinate2D"},
      {xy.get(), XyObject::kWidthId, point2.get(), "must be a number or distance"},
      {xy.get(), XyObject::kWidthId, n7.get(), ""},
      {mode.get(), VideoModeValue::kCodeId, point2.get(), "must be a number"},
  };
  // The rows build on each other and run in order: the accepted position sets x, y and z to one
  // pixel, and the later kZId row then replaces z alone. The checks after the loop rely on this.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.id) + " " + c.message);
    EXPECT_EQ(SetProperty(c.owner, c.id, c.value), c.message);
  }
  // accepted values landed, refused ones changed nothing
  auto* v = dynamic_cast<ColorValue*>(colour.get());
  // Only green took a value. The 300 for red and the pair for alpha were refused with the same
  // range message, so both bytes still have what the colour was made with.
  EXPECT_EQ(v->colour(), (Rgba{1, 7, 3, 255}));
  const Viewpoint& p = dynamic_cast<ViewpointValue*>(vp.get())->viewpoint();
  EXPECT_EQ(p.x, kPx);
  // The plain number 7 was accepted as a distance and scaled to 7 x 256 = 1792 units.
  EXPECT_EQ(p.z, 7 * kPx);
  EXPECT_EQ(dynamic_cast<XyObject*>(xy.get())->rect().width, 7 * kPx);
}

// ---- video modes ---------------------------------------------------------------

TEST_F(ViewsTest, VideoModesDescribeThemselvesAndOnlyTheWindowIsAvailable) {
  bind();
  // w and h are pixels and count only for modes given by size; code counts only for kByCode. A
  // size that matches no known mode has the effective code -1, as 100 by 100 does. Code 19 becomes
  // 19 | 0x800 = 2067, while 4096 stays as it is.
  struct Case {
    VideoModeValue::Kind kind;
    std::int32_t w, h, code;
    std::int32_t effective;
    std::string text;
  } const cases[] = {
      {VideoModeValue::kGraphics, 320, 200, 0, 1028, "320 by 200 graphics mode(is not available)"},
      {VideoModeValue::kGraphics, 640, 400, 0, 256, "640 by 400 graphics mode(is not available)"},
      {VideoModeValue::kText, 80, 50, 0, 2563, "80 by 50 text mode(is not available)"},
      {VideoModeValue::kGraphics, 100, 100, 0, -1, "100 by 100 graphics mode(is not available)"},
      {VideoModeValue::kByCode, 0, 0, 4096, 4096, "video mode 4096 "},
      {VideoModeValue::kByCode, 0, 0, 19, 19 | 0x800, "video mode 19(is not available)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    RefPtr<VideoModeValue> v(c.kind == VideoModeValue::kByCode
                                 ? new VideoModeValue(c.code)
                                 : new VideoModeValue(c.kind, c.w * kPx, c.h * kPx));
    EXPECT_EQ(v->effectiveCode(), c.effective);
    // The text for mode 4096 already ends in its space because nothing follows the number there.
    // The other texts end in a bracket and get the space added.
    EXPECT_EQ(DescribeThing(v.get()), c.text.back() == ' ' ? c.text : c.text + " ");
    // Availability agrees with the text: the one row with effective code 4096 answers 1, and the
    // rows whose text says "is not available" answer 0.
    EXPECT_EQ(v->stateValueMode(3, VideoModeValue::kAvailableId), c.effective == 4096 ? 1 : 0);
  }
  // equality: by code for modes by code, else by size
  RefPtr<VideoModeValue> a(new VideoModeValue(VideoModeValue::kGraphics, 320 * kPx, 200 * kPx));
  RefPtr<VideoModeValue> b(new VideoModeValue(VideoModeValue::kGraphics, 320 * kPx, 200 * kPx));
  // Same size as the first but a text mode: the kind is part of the comparison as well.
  RefPtr<VideoModeValue> c(new VideoModeValue(VideoModeValue::kText, 320 * kPx, 200 * kPx));
  // 1028 is the effective code of the 320 by 200 graphics mode, yet the two are not equal: a mode
  // given by code does not match one given by size, even when both lead to the same code.
  RefPtr<VideoModeValue> d(new VideoModeValue(1028));
  EXPECT_TRUE(a->equals(b.get()));
  EXPECT_FALSE(a->equals(c.get()));
  EXPECT_FALSE(a->equals(d.get()));
}

TEST_F(ViewsTest, SettingAnUnavailableModeFailsAndTheWindowModeBuildsTheDisplay) {
  // The window is a local of this test and the display code keeps a pointer to it, so the display
  // has to be closed inside the test body. TearDown runs only after the window is gone.
  plat::HeadlessWindow window;
  window.SetDesktop(640, 480);
  VgaWin_SetInstance(&window);
  bind();
  // modes the window cannot take: a graphics size, a text size, and codes
  // (a code's effective form skips the colour checks)
  const std::vector<RefPtr<VideoModeValue>> unavailable = {
      RefPtr<VideoModeValue>(new VideoModeValue(VideoModeValue::kGraphics, 320 * kPx, 200 * kPx)),
      RefPtr<VideoModeValue>(new VideoModeValue(VideoModeValue::kText, 80 * kPx, 25 * kPx)),
      RefPtr<VideoModeValue>(new VideoModeValue(3)),
      RefPtr<VideoModeValue>(new VideoModeValue(kVgaWinWindowMode | 0x800)),
  };
  // before any display: each fails and nothing is recorded as in use, so
  // the display is still built by the first mode that can be set
  for (const RefPtr<VideoModeValue>& mode : unavailable) {
    SCOPED_TRACE(DescribeThing(mode.get()));
    EXPECT_FALSE(Display_SetVideoMode(mode.get()));
    EXPECT_EQ(Display_currentFrame(), nullptr);
    EXPECT_EQ(Display_videoModeValue(), nullptr);
    EXPECT_EQ(Display_modeInUse(), 0);
  }
  RefPtr<VideoModeValue> def(VideoModeValue_Default());
  EXPECT_EQ(def->effectiveCode(), kVgaWinWindowMode);
  EXPECT_TRUE(Display_SetVideoMode(def.get()));
  // The very object that was passed is recorded, not an equal copy, so the test can compare
  // pointers here and further down.
  EXPECT_EQ(Display_videoModeValue(), def.get());
  EXPECT_NE(Display_currentFrame(), nullptr);
  // the same code again: nothing is rebuilt
  Frame* before = Display_currentFrame();
  BitCan* canvas = Display_screenCanvas();
  // A different object with the same code. Setting it succeeds but leaves the first object on
  // record, which is why the failures below are still checked against def.
  RefPtr<VideoModeValue> again(new VideoModeValue(kVgaWinWindowMode));
  EXPECT_TRUE(Display_SetVideoMode(again.get()));
  EXPECT_EQ(Display_currentFrame(), before);
  // with a display: each fails and the display stays as it was
  for (const RefPtr<VideoModeValue>& mode : unavailable) {
    SCOPED_TRACE(DescribeThing(mode.get()));
    EXPECT_FALSE(Display_SetVideoMode(mode.get()));
    EXPECT_EQ(Display_currentFrame(), before);
    EXPECT_EQ(Display_screenCanvas(), canvas);
    EXPECT_EQ(Display_videoModeValue(), def.get());
  }
  // After the refusals the current mode still counts as in use, so setting its code again finds
  // nothing to rebuild and the frame pointer is unchanged.
  EXPECT_TRUE(Display_SetVideoMode(again.get()));
  EXPECT_EQ(Display_currentFrame(), before);
  // Closing comes before the headless window goes out of scope at the end of this body; the
  // pipeline is then put back to its starting state for later tests.
  Display_Close();
  DisplayPipeline_resetForTesting();
}

TEST_F(ViewsTest, VideoModeNativesMakeTheirModes) {
  // videoModeOfSize takes two numbers and works out the kind itself: 640 by 400 comes out as a
  // graphics mode and 80 by 25 as a text mode. textModeOfSize takes a single pair instead, which
  // is why a pair is built for it. A mode made from a code prints the code and no size.
  testkit::Script s = script();
  Num(s, 640);
  Num(s, 400);
  s.Cmd("videoModeOfSize").Cmd("V_Describe");
  Num(s, 80);
  Num(s, 25);
  s.Cmd("videoModeOfSize").Cmd("V_Describe");
  Num(s, 80);
  Num(s, 50);
  s.Cmd("Coordinate2D_FromPair").Cmd("textModeOfSize").Cmd("V_Describe");
  s.Cmd("windowVideoMode").Cmd("V_Describe");
  Num(s, 3);
  s.Cmd("videoModeOfCode").Cmd("V_Describe");
  s.Cmd("hiResVideoMode").Cmd("V_Describe");
  ASSERT_EQ(run(s), "");
  EXPECT_THAT(Described(), ::testing::ElementsAre("640 by 400 graphics mode(is not available) ",
                                                  "80 by 25 text mode(is not available) ",
                                                  "80 by 50 text mode(is not available) ", "video mode 4096 ",
                                                  "video mode 3(is not available) ",
                                                  "320 by 400 graphics mode(is not available) "));
}

// ---- viewpoints -------------------------------------------------------------------

TEST_F(ViewsTest, ViewpointsDescribeWhereTheyLook) {
  bind();
  RefPtr<Screen> screen(new Screen(Rgba{0, 0, 0, 255}));
  Viewpoint v;
  v.x = 10 * kPx;
  v.y = -20 * kPx;
  v.z = 30 * kPx + 128;
  // Directions start at east and grow towards north, while the text counts degrees from north
  // towards east. Direction 0 therefore prints as 90 degrees, and a quarter turn as 90 - 90 = 0.
  v.direction = 0;  // east
  v.space = screen.get();
  RefPtr<ViewpointValue> value(new ViewpointValue(v));
  EXPECT_EQ(DescribeThing(value.get()),
            "ViewpointValue in a Screen at 10,-20,30.5 facing 90 degs east of north ");
  // The changes go through the reference that viewpoint() returns, straight into the value, so the
  // second description shows them. A null space drops the words "in a ..." from the text.
  value->viewpoint().tilt = 0xF0;
  value->viewpoint().space = nullptr;
  value->viewpoint().direction = Angle_QuarterTurn;
  EXPECT_EQ(DescribeThing(value.get()),
            "ViewpointValue at 10,-20,30.5 facing 0 degs east of north looking up ");
  // equal when space, place, direction and tilt are
  RefPtr<ViewpointValue> copy(static_cast<ViewpointValue*>(value->copy()));
  EXPECT_TRUE(copy->equals(value.get()));
  // The copy differs from the original in its tilt alone, so this isolates the tilt's part in the
  // comparison. It also shows that the copy has a viewpoint of its own.
  copy->viewpoint().tilt = 0;
  EXPECT_FALSE(copy->equals(value.get()));
}

// A viewpoint looking from one end of the coordinates to the other faces
// the way it does between near points; a monitor between the far corners
// keeps a positive size whose far corner stays within the given one. The
// natives are called from a running program (V_Tag stands in for the test).
TEST_F(ViewsTest, ViewpointsAndMonitorsAtTheEndsOfTheCoordinates) {
  // The native that calls this body is a lambda without captures, as a plain function pointer
  // requires, so the body has to be reachable through something static.
  static std::function<void()> s_body;
  s_body = [] {
    // 8388607 x 256 is 2147483392, just 255 units below the largest 32-bit value. The distance
    // from -kEnd to kEnd, 4294966784 units, therefore does not fit into 32 signed bits.
    constexpr std::int32_t kEnd = 8388607 * kPx;  // the largest place
    const NativeRoutine lookingAt = Natives_find("viewpointLookingAt");
    const NativeRoutine monitorNew = Natives_find("monitorNew");
    // ASSERT returns from the enclosing function, which must return void. Here it leaves just this
    // body, and the program that called it runs on. The inner helpers return values and so use
    // EXPECT.
    ASSERT_NE(lookingAt, nullptr);
    ASSERT_NE(monitorNew, nullptr);
    // the native's answer over its operands, pushed in order
    const auto call = [](NativeRoutine routine, std::initializer_list<Thing*> operands) {
      // Operands are pushed first to last, so the last one is on top, just as a script would leave
      // them. These two natives get a null context and have to take what they need from the stack;
      // 0 is the answer for success.
      for (Thing* t : operands) ValueStack_PushObject(t);
      EXPECT_EQ(routine(nullptr), 0);
      return ValueStack_PopObject();
    };
    RefPtr<Screen> space(new Screen(Rgba{0, 0, 0, 255}));
    // Answers the direction from one point on the x axis to another, or -1 when the native gave no
    // viewpoint.
    const auto facing = [&](std::int32_t from, std::int32_t to) -> int {
      RefPtr<Thing> a(new Coordinate3D(from, 0, 0));
      RefPtr<Thing> b(new Coordinate3D(to, 0, 0));
      RefPtr<Thing> v = call(lookingAt, {a.get(), b.get(), space.get()});
      auto* value = dynamic_cast<ViewpointValue*>(v.get());
      return value ? int{value->viewpoint().direction} : -1;
    };
    EXPECT_EQ(facing(-kEnd, kEnd), facing(-kPx, kPx));
    EXPECT_EQ(facing(kEnd, -kEnd), facing(kPx, -kPx));
    // Guards the two comparisons above: if facing gave one and the same answer for everything,
    // such as -1, they would still pass, but this one would not.
    EXPECT_NE(facing(-kPx, kPx), facing(kPx, -kPx));

    RefPtr<Thing> eye(new ViewpointValue(Viewpoint{}));
    // From -kEnd the full size would be twice kEnd and cannot be held, so the monitor gets a
    // smaller one. From 0 the size is kEnd itself and fits.
    for (const std::int32_t lo : {-kEnd, 0}) {
      SCOPED_TRACE(lo);
      RefPtr<Thing> a(Coordinate2D_New(lo, lo));
      RefPtr<Thing> b(Coordinate2D_New(kEnd, kEnd));
      RefPtr<Thing> m = call(monitorNew, {eye.get(), a.get(), b.get()});
      auto* monitor = dynamic_cast<Monitor*>(m.get());
      ASSERT_NE(monitor, nullptr);
      const XyRect r = monitor->rect();
      EXPECT_EQ(r.x, lo);
      EXPECT_EQ(r.y, lo);
      EXPECT_GT(r.width, 0);
      EXPECT_GT(r.height, 0);
      // The sum is made in 64 bits so that the check cannot overflow itself. For the corner at
      // -kEnd, even a width of 2147483647 would reach only 255, well within kEnd.
      EXPECT_LE(std::int64_t{r.x} + r.width, kEnd);
      if (lo == 0) {
        EXPECT_EQ(r.width, kEnd);  // a size that fits is kept exactly
      }
    }
  };
  // This takes the name that SetUp gave to Tag, and it is added before run loads the script, so
  // V_Tag leads to the body above. The word must still be read although its value is not used, or
  // the reader would take it for the next command.
  Natives_add("V_Tag", [](ExecutionContext* c) -> std::uint8_t {
    c->reader().readWord();
    s_body();
    return c->returnNothing();
  });
  EXPECT_EQ(run(script().Cmd("V_Tag").Word(0)), "");
  // The function object is static, so it is emptied here and nothing of this test stays behind in
  // it.
  s_body = nullptr;
}

// ---- 2D objects -----------------------------------------------------------------

TEST_F(ViewsTest, HotspotFollowsSizeAndSettingItMovesTheCorner) {
  bind();
  // Without a hotspot of its own the object uses its centre: half of 100 by 50 is (50, 25),
  // measured from the corner.
  RefPtr<XyObject> o(new XyObject(Types_xyObject(), XyRect{10 * kPx, 20 * kPx, 100 * kPx, 50 * kPx}));
  EXPECT_EQ(o->hotspot(), (Point{50 * kPx, 25 * kPx}));
  // a new size keeps the hotspot's place and scales it
  o->resizeKeepingHotspot({200 * kPx, 50 * kPx});
  EXPECT_EQ(o->hotspot(), (Point{100 * kPx, 25 * kPx}));
  EXPECT_EQ(o->rect(), (XyRect{-40 * kPx, 20 * kPx, 200 * kPx, 50 * kPx}));
  // setSize alone keeps the corner
  o->setSize({100 * kPx, 100 * kPx});
  EXPECT_EQ(o->rect(), (XyRect{-40 * kPx, 20 * kPx, 100 * kPx, 100 * kPx}));
  EXPECT_EQ(o->hotspot(), (Point{50 * kPx, 50 * kPx}));
  // from a zero size the hotspot becomes the centre
  RefPtr<XyObject> flat(new XyObject(Types_xyObject(), XyRect{0, 0, 0, 0}));
  // An old size of zero offers no ratio to scale by, hence the centre. These are raw units: half
  // of 64 by 32 is (32, 16).
  flat->setSize({64, 32});
  EXPECT_EQ(flat->hotspot(), (Point{32, 16}));

  // -88 to (0, 0): the corner moves onto the hotspot's former place, -152
  // reads the same point as before
  RefPtr<XyObject> p(new XyObject(Types_xyObject(), XyRect{0, 0, 100 * kPx, 50 * kPx}));
  // Reads the hotspot's place in the object's surroundings through the property, not from the
  // rectangle, so that the property itself is tested along with the geometry.
  auto place = [&] {
    auto* c = dynamic_cast<Coordinate2D*>(p->getBuiltinProperty(XyObject::kHotspotPlaceId)->value());
    return Point{c->component(0), c->component(1)};
  };
  const Point before = place();
  RefPtr<Thing> zero(Coordinate2D_New(0, 0));
  // The hotspot was at (50, 25) inside an object whose corner was (0, 0). Making it (0, 0) moves
  // the corner to (50, 25), so the point it marks does not move. From now on the hotspot counts as
  // fixed.
  EXPECT_EQ(SetProperty(p.get(), XyObject::kHotspotId, zero.get()), "");
  EXPECT_EQ(p->rect().corner(), before);
  EXPECT_EQ(place(), before);
  EXPECT_TRUE(p->hotspotFixed());
  // -59 sets the far corner, -230 places the hotspot's x
  RefPtr<Thing> far(Coordinate2D_New(150 * kPx, 75 * kPx));
  // A 100 by 50 object with its corner at (50, 25) already ends at (150, 75), so the rectangle is
  // expected to come out the same.
  EXPECT_EQ(SetProperty(p.get(), XyObject::kFarCornerId, far.get()), "");
  EXPECT_EQ(p->rect(), (XyRect{50 * kPx, 25 * kPx, 100 * kPx, 50 * kPx}));
  RefPtr<Thing> x(NumberValue_NewInteger(300));
  // The x property places the hotspot, not the corner. The hotspot's own offset is 0 after the
  // step above, so the corner lands on 300 pixels as well.
  EXPECT_EQ(SetProperty(p.get(), XyObject::kXId, x.get()), "");
  EXPECT_EQ(p->rect().x + p->hotspot().x, 300 * kPx);
}

// Near the ends of the 32-bit coordinates (about 8,388,607 pixels) every
// sum and difference of the geometry wraps as a 32-bit cell does: the far
// corner, the hotspot's place, describe, widening, setting x and the
// hotspot, and a nested object's screen position.
TEST_F(ViewsTest, GeometryAtTheEndsOfTheRangeWraps) {
  bind();
  constexpr std::int32_t kMax = INT32_MAX;
  // Keeps the low 32 bits of a 64-bit sum and reads them as signed: INT32_MAX + 1 gives INT32_MIN.
  // The expected values are made in 64 bits first, because overflowing a signed 32-bit sum is
  // undefined in C++.
  const auto wrap = [](std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); };
  RefPtr<XyObject> o(
      new XyObject(Types_xyObject(), XyRect{kMax - 10 * kPx, kMax - 5 * kPx, 100 * kPx, 50 * kPx}));
  const auto point = [&](std::int16_t id) {
    auto* c = dynamic_cast<Coordinate2D*>(o->getBuiltinProperty(id)->value());
    return Point{c->component(0), c->component(1)};
  };
  // The corner lies 10 pixels below the limit and the width is 100, so the far corner is 90 pixels
  // past it; in y it is 50 - 5 = 45. The hotspot, at half the size, ends up 40 and 20 pixels past
  // the limit.
  EXPECT_EQ(point(XyObject::kFarCornerId),
            (Point{wrap(std::int64_t{kMax} + 90 * kPx), wrap(std::int64_t{kMax} + 45 * kPx)}));
  EXPECT_EQ(point(XyObject::kHotspotPlaceId),
            (Point{wrap(std::int64_t{kMax} + 40 * kPx), wrap(std::int64_t{kMax} + 20 * kPx)}));
  EXPECT_EQ(o->rect().farCorner(), point(XyObject::kFarCornerId));
  EXPECT_FALSE(DescribeThing(o.get()).empty());
  // widening keeps the hotspot's place, wrapped the same way
  const Point place = point(XyObject::kHotspotPlaceId);
  o->resizeKeepingHotspot({200 * kPx, 50 * kPx});
  EXPECT_EQ(point(XyObject::kHotspotPlaceId), place);
  // Scaled by 256 this is -2147483392, which still fits, so the value is exact and only the
  // subtraction of the hotspot wraps.
  RefPtr<Thing> x(NumberValue_NewInteger(-8388607));
  EXPECT_EQ(SetProperty(o.get(), XyObject::kXId, x.get()), "");
  EXPECT_EQ(wrap(std::int64_t{o->rect().x} + o->hotspot().x), -8388607 * kPx);
  RefPtr<Thing> far(Coordinate2D_New(kMax, INT32_MIN));
  EXPECT_EQ(SetProperty(o.get(), XyObject::kFarCornerId, far.get()), "");
  EXPECT_EQ(o->rect().farCorner(), (Point{kMax, INT32_MIN}));
  RefPtr<Thing> hotspot(Coordinate2D_New(INT32_MIN, kMax));
  EXPECT_EQ(SetProperty(o.get(), XyObject::kHotspotId, hotspot.get()), "");
  // Reuses the far corner's value as a place for the hotspot, while the hotspot's own offset is
  // already at the ends of the range. The place read back must be exact even though the corner in
  // between has wrapped.
  EXPECT_EQ(SetProperty(o.get(), XyObject::kHotspotPlaceId, far.get()), "");
  EXPECT_EQ(point(XyObject::kHotspotPlaceId), (Point{kMax, INT32_MIN}));
  RefPtr<XyObject> outer(new XyObject(Types_xyObject(), XyRect{kMax, kMax, kPx, kPx}));
  RefPtr<XyObject> inner(new XyObject(Types_xyObject(), XyRect{kMax, 1, kPx, kPx}));
  RefPtr<Entry> e(new Entry(inner.get()));
  outer->appendEntry(e.get());
  // Across, the two corners add up to twice INT32_MAX, which wraps to -2. In y, INT32_MAX + 1
  // wraps to INT32_MIN.
  EXPECT_EQ(XyObject_screenPosition(inner.get()), (Point{wrap(2 * std::int64_t{kMax}), INT32_MIN}));
}

TEST_F(ViewsTest, ToScreenPixelsScalesToTheDisplay) {
  // Points are given on a 640 by 480 plane and scaled to the screen: 320 becomes 320 x 800 / 640 =
  // 400. Half a pixel goes down to 320, or up to 321 when upward is set, and -1 unit goes down to
  // pixel -1. With flip, y is counted from the other edge: 480 - 10 = 470. Results are not held
  // inside the screen, as 640 giving 800 shows.
  struct Case {
    ShortRect screen;
    Point p;
    bool upward, flip;
    Point expected;
  } const cases[] = {
      {{0, 0, 639, 479}, {320 * kPx + 128, 0}, false, false, {320, 0}},
      {{0, 0, 639, 479}, {320 * kPx + 128, 0}, true, false, {321, 0}},
      {{0, 0, 639, 479}, {-1, 10 * kPx}, false, true, {-1, 470}},
      {{0, 0, 799, 599}, {320 * kPx, 240 * kPx}, false, false, {400, 300}},
      {{0, 0, 799, 599}, {320 * kPx, 240 * kPx}, false, true, {400, 300}},
      {{0, 0, 799, 599}, {640 * kPx, 0}, false, true, {800, 600}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.p.x) + "," + std::to_string(c.p.y));
    // The conversion reads the display's screen rectangle, which is shared state, so each case
    // sets its own before the call.
    Display_setScreenRect(c.screen);
    EXPECT_EQ(toScreenPixels(c.p, c.upward, c.flip), c.expected);
  }
}

TEST_F(ViewsTest, ScreenPositionAddsTheEnclosingCorners) {
  bind();
  RefPtr<XyObject> outer(new XyObject(Types_xyObject(), XyRect{100 * kPx, 50 * kPx, 300 * kPx, 300 * kPx}));
  RefPtr<XyObject> inner(new XyObject(Types_xyObject(), XyRect{10 * kPx, 20 * kPx, 30 * kPx, 30 * kPx}));
  RefPtr<Entry> e(new Entry(inner.get()));
  // The inner object finds the outer one through the entry that now sits in the outer one's list.
  // The corners then add up: 100 + 10 across and 50 + 20 in y.
  outer->appendEntry(e.get());
  EXPECT_EQ(XyObject_screenPosition(inner.get()), (Point{110 * kPx, 70 * kPx}));
}

TEST_F(ViewsTest, DescribeTexts) {
  bind();
  // The extra 128 units make the height 50.5, so the far corner prints as 20 + 50.5 = 70.5 and the
  // hotspot, at half the height, as 25.25.
  RefPtr<XyObject> o(new XyObject(Types_xyObject(), XyRect{10 * kPx, 20 * kPx, 100 * kPx, 50 * kPx + 128}));
  EXPECT_EQ(DescribeThing(o.get()), "XyObject from 10,20 to 110,70.5 {\n    HOTSPOT: 50,25.25\n} ");
  RefPtr<Screen> black(new Screen(Rgba{0, 0, 0, 255}));
  EXPECT_EQ(DescribeThing(black.get()),
            "Screen{\n    COLOR: Color 0,0,0\n    is BUMPABLE\n    is VISIBLE\n} ");
  // With an alpha of 0 the other bytes do not count: the text says TRANSPARENT and never shows the
  // 9,9,9.
  RefPtr<Screen> clear(new Screen(Rgba{9, 9, 9, 0}));
  clear->stateValueMode(0, XyzObject::kBumpableId);
  EXPECT_EQ(DescribeThing(clear.get()), "Screen{\n    TRANSPARENT \n    isn't BUMPABLE\n    is VISIBLE\n} ");
  RefPtr<Container> box(new Container());
  EXPECT_EQ(DescribeThing(box.get()), "Container{\n    is BUMPABLE\n    is VISIBLE\n} ");
}

// ---- the screen and monitors ---------------------------------------------------------

TEST_F(ViewsTest, AScreenCoversWhatItsBackgroundColours) {
  bind();
  RefPtr<Screen> red(new Screen(Rgba{255, 0, 0, 255}));
  render(red.get());
  Frob* f = frame_->frobs();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->bounds, (ShortRect{0, 0, 639, 479}));
  // The opaque area equals the bounds, so the screen claims to hide everything beneath it. The
  // transparent screen below must claim nothing.
  EXPECT_EQ(f->opaque, f->bounds);
  EXPECT_TRUE(f->flags & kFrobDrawn);
  // painted all over in the background's one entry (a usable one)
  const std::uint8_t index = canvas_->row(100)[100];
  EXPECT_GE(index, kVgaWinFirstUsable);
  EXPECT_EQ(canvas_->row(0)[0], index);
  EXPECT_EQ(canvas_->row(479)[639], index);

  // transparent: covers nothing, paints nothing
  frame_ = nullptr;
  Pict fresh(640, 480);
  // A marker pixel: a screen that painted anything over its area would overwrite the 77.
  fresh.row(5)[5] = 77;
  RefPtr<Screen> clear(new Screen(Rgba{0, 0, 0, 0}));
  frame_ = new Frame(236, 10);
  frame_->view() = MonitorView_standard(ShortRect{0, 0, 639, 479});
  Display_setCurrentFrame(frame_.get());
  RectList invalid;
  Display_RenderFrame(frame_.get(), clear.get(), fresh, invalid);
  // A transparent screen still has its frob; it is the opaque area that is empty.
  ASSERT_NE(frame_->frobs(), nullptr);
  EXPECT_TRUE(frame_->frobs()->opaque.isEmpty());
  EXPECT_EQ(fresh.row(5)[5], 77);

  // -33 reads the colour and a new one marks the screen changed
  auto* c = dynamic_cast<ColorValue*>(red->getBuiltinProperty(Screen::kColorId)->value());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->colour(), (Rgba{255, 0, 0, 255}));
  // The marker is compared before and after, and the test relies on no particular value, only on
  // its having changed.
  const std::uint8_t marker = red->marker();
  RefPtr<Thing> none(ColorValue_New({1, 2, 3, 0}));
  EXPECT_EQ(SetProperty(red.get(), Screen::kColorId, none.get()), "");
  EXPECT_NE(red->marker(), marker);
  // The colour was set as 1,2,3 with alpha 0 but is kept as all zeros, so each fully transparent
  // background is stored alike.
  EXPECT_EQ(red->background(), (Rgba{0, 0, 0, 0}));
}

// Counts the monitor frobs of a tree.
int CountMonitorFrobs(Frob* f) {
  int n = 0;
  // The loop walks the siblings and the recursion goes down into the children, so each frob of the
  // tree is visited once. An empty tree counts 0.
  for (; f; f = f->sibling) n += (dynamic_cast<MonitorFrob*>(f) ? 1 : 0) + CountMonitorFrobs(f->children);
  return n;
}

TEST_F(ViewsTest, AMonitorShowingItsOwnScreenStopsAtTheEighthLevel) {
  bind();
  RefPtr<Screen> screen(new Screen(Rgba{0, 0, 255, 255}));
  Viewpoint v;
  // The viewpoint stands where the standard view stands and looks north, so the monitor shows the
  // screen much as the display does, including the monitor itself.
  v.x = kStandardViewPosition.x;
  v.y = kStandardViewPosition.y;
  v.z = kStandardViewPosition.z;
  v.direction = Angle_QuarterTurn;
  v.space = screen.get();
  RefPtr<ViewpointValue> value(new ViewpointValue(v));
  RefPtr<Monitor> monitor(new Monitor(XyRect{100 * kPx, 100 * kPx, 320 * kPx, 240 * kPx}, value.get()));
  RefPtr<Entry> e(new Entry(monitor.get()));
  // This closes the circle: the screen holds the monitor, whose viewpoint names the screen.
  screen->appendEntry(e.get());
  render(screen.get());
  EXPECT_EQ(CountMonitorFrobs(frame_->frobs()), Monitor::kNestingLimit);
  // The level counter is back at 0 after the frame. If it were not, the next frame would start
  // part of the way to the limit and show fewer levels.
  EXPECT_EQ(monitor->nesting, 0);
  // the outer monitor's screen rectangle: y counted from the top
  Frob* top = frame_->frobs();
  ASSERT_NE(top, nullptr);
  auto* m = dynamic_cast<MonitorFrob*>(top->children);
  ASSERT_NE(m, nullptr);
  // 320 pixels from 100 end at 419, both included. The object's y runs upwards, so its top edge is
  // 480 - 100 - 240 = 140 from the top of the screen and its last row is 379.
  EXPECT_EQ(m->screenRect, (ShortRect{100, 140, 419, 379}));
  // 4:3 keeps the longer side 1.0
  EXPECT_EQ(m->view.plane, (Rect{-0x10000, -0xC000, 0x10000, 0xC000}));
  // The frobs go before the entries they were built from. Emptying the screen then breaks the
  // circle, which reference counts alone would never free.
  frame_->clearFrobs();
  screen->removeAllEntries();  // the screen shows itself: a cycle
}

TEST_F(ViewsTest, AMonitorOfNoWidthOrHeightBuildsNoFrob) {
  bind();
  RefPtr<Screen> screen(new Screen(Rgba{0, 0, 255, 255}));
  Viewpoint v;
  v.y = -kPx;
  v.space = screen.get();
  RefPtr<ViewpointValue> value(new ViewpointValue(v));
  // One rectangle has no width and the other no height, so each dimension is tested on its own.
  for (XyRect r : {XyRect{10 * kPx, 10 * kPx, 0, 50 * kPx}, XyRect{10 * kPx, 10 * kPx, 50 * kPx, 0}}) {
    RefPtr<Monitor> monitor(new Monitor(r, value.get()));
    RefPtr<Entry> e(new Entry(monitor.get()));
    RefPtr<Screen> root(new Screen(Rgba{0, 0, 0, 255}));
    root->appendEntry(e.get());
    render(root.get());
    EXPECT_EQ(CountMonitorFrobs(frame_->frobs()), 0);
    // The frame is kept for the next round while root and monitor end with this one, so the frobs
    // built from them are cleared first.
    frame_->clearFrobs();
  }
}

// ---- screen natives ---------------------------------------------------------------------

TEST_F(ViewsTest, ScreenShowSendsLeavingThenShown) {
  // The handlers run inside the new screen: leaving records 1 and shown records 2, so Seen spells
  // out the order of the events.
  testkit::Script in = script();
  in.Cmd("Events_WhenEvent").Id(Screen::kEventLeaving).Block(script().Cmd("V_Tag").Word(1));
  in.Cmd("Events_WhenEvent").Id(Screen::kEventShown).Block(script().Cmd("V_Tag").Word(2));
  testkit::Script s = script();
  // Asked before any screen has been shown, so it must push a null value, which V_Describe records
  // as "null".
  s.Cmd("Screen_current").Cmd("V_Describe");
  s.Cmd("Screen_new").Id(5).Cmd("V_Keep").Cmd("In_Run").Block(in);
  // Waiting a frame lets the shown event's handler run before the script goes on; that is how "2"
  // comes ahead of the "9" that separates the two shows.
  s.Cmd("V_PushKept").Cmd("Screen_show").Cmd("Test_WaitFrame");
  s.Cmd("V_Tag").Word(9).Cmd("V_PushKept").Cmd("Screen_show").Cmd("Test_WaitFrame");
  ASSERT_EQ(run(s), "");
  EXPECT_EQ(Described().front(), "null");
  // The first show sends no leaving event, as no screen was current. Showing the same screen again
  // does send it, followed by shown, although the screen has not changed.
  EXPECT_THAT(Seen(), ::testing::ElementsAre("2", "9", "1", "2"));
  EXPECT_EQ(Screen_current(), LastKept());
  EXPECT_EQ(Display_currentDisplay(), LastKept());
  ASSERT_NE(Events_currentScreen(), nullptr);
  EXPECT_EQ(Events_currentScreen()->screen, LastKept());
}

// ---- pictures ------------------------------------------------------------------------

TEST_F(ViewsTest, PictureNewCentresOnTheScreenUnlessGivenAPlace) {
  struct Case {
    const char* native;
    std::string expected;
    bool autosizing;
  } const cases[] = {
      {"Picture_new", "270,215 100x50", true},
      {"Picture_newAt", "50,75 100x50", true},
      {"Picture_newAtSize", "90,95 20x10", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.native);
    testkit::Script s = script();
    s.Cmd("V_PushBitmap").Int32(100).Int32(50);
    // The names are compared as strings, since comparing the two pointers would not compare the
    // text. The operands go on the stack in the order bitmap, place, size.
    if (std::string(c.native) != "Picture_new") {
      Num(s, 100);
      Num(s, 100);
      s.Cmd("Coordinate2D_FromPair");
    }
    if (std::string(c.native) == "Picture_newAtSize") {
      Num(s, 20);
      Num(s, 10);
      s.Cmd("Coordinate2D_FromPair");
    }
    s.Cmd(c.native).Cmd("V_Keep");
    ASSERT_EQ(run(s), "");
    auto* p = dynamic_cast<Picture*>(LastKept());
    ASSERT_NE(p, nullptr);
    const XyRect r = p->rect();
    EXPECT_EQ(std::to_string(r.x / kPx) + "," + std::to_string(r.y / kPx) + " " +
                  std::to_string(r.width / kPx) + "x" + std::to_string(r.height / kPx),
              c.expected);
    EXPECT_EQ(p->autosizing(), c.autosizing);
    TearDown();
    SetUp();
  }
}

TEST_F(ViewsTest, PictureTileNewCentredPlacesTheMapAroundThePoint) {
  const std::string tile = testkit::LzH2RawPicture({1, 2, 3, 4, 5, 6, 7, 8}, 4, 2, 1, false, 1);
  put("GAME/A.CMP", tile);
  put("GAME/B.CMP", tile);
  // The numbers after each name are left, top, right and bottom. They set the map's size by
  // themselves: the picture file is 4 by 2 pixels, yet the map is 640 by 480.
  put("GAME/SCREEN.TIL", testkit::TilFileText({{"A.CMP", 0, 0, 320, 480}, {"B.CMP", 320, 0, 640, 480}}));
  put("GAME/SMALL.TIL", testkit::TilFileText({{"A.CMP", 0, 0, 8, 2}}));
  put("GAME/ODD.TIL", testkit::TilFileText({{"A.CMP", 0, 0, 7, 3}}));
  struct Case {
    const char* file;
    // The range is the centre less and plus half of the map's size. For the 8 by 2 map around
    // (100, 100) that is 96 to 104 and 99 to 101; a width of 7 has a half of 3.5, so around 10 it
    // is 6.5 to 13.5.
    Point centre;  // pixels
    const char* range;
  } const cases[] = {
      {"C:\\GAME\\SCREEN.TIL", {320, 240}, "from 0,0 to 640,480"},
      {"C:\\GAME\\SMALL.TIL", {100, 100}, "from 96,99 to 104,101"},
      // an odd size puts the corner on half a pixel
      {"C:\\GAME\\ODD.TIL", {10, 10}, "from 6.5,8.5 to 13.5,11.5"},
      {"C:\\GAME\\ODD.TIL", {0, 0}, "from -3.5,-1.5 to 3.5,1.5"},
  };
  testkit::Script s = script();
  for (const Case& c : cases) {
    s.Cmd("TileMap_load").Str(c.file);
    Num(s, c.centre.x);
    Num(s, c.centre.y);
    s.Cmd("Coordinate2D_FromPair").Cmd("PictureTile_newCentred").Cmd("V_Describe");
  }
  ASSERT_EQ(run(s), "");
  // Must hold before the loop indexes both lists: all cases run in one program, so the k-th text
  // belongs to the k-th case only if none is missing.
  ASSERT_EQ(Described().size(), std::size(cases));
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    SCOPED_TRACE(cases[k].range);
    // Compared only up to the opening brace; the lines inside the braces are left to the test of
    // the descriptions.
    EXPECT_THAT(Described()[k], ::testing::StartsWith(std::string("Picture tile of ") + cases[k].file + " " +
                                                      cases[k].range + " {\n"));
  }
}

// A tile's pictures live as long as the tile does: a collection that
// reaches the tile keeps every one of them for the next frame.
TEST_F(ViewsTest, APictureTilesPicturesLiveAsLongAsTheTile) {
  bind();
  put("GAME/A.CMP", testkit::LzH2RawPicture({1, 2, 3, 4, 5, 6, 7, 8}, 4, 2, 1, false, 1));
  put("GAME/M.TIL", testkit::TilFileText({{"A.CMP", 0, 0, 4, 2}, {"A.CMP", 4, 0, 8, 2}}));
  RefPtr<TileMap> map(TileMap_New("C:\\GAME\\M.TIL"));
  ::Kept<PictureTile> tiles(new PictureTile(map.get(), XyRect{0, 0, 8 * kPx, 2 * kPx}));
  // From here on the test itself uses the map no more, so whatever the next frame needs of it has
  // to be held by the tile.
  map.release();
  render(tiles.get());
  // The children are looked at after a render, one for each entry of the map, although both
  // entries name the same file.
  ASSERT_EQ(tiles->children().size(), 2u);
  // The collection runs between two frames. The children's sources must still be there afterwards,
  // and the second render has to work with them.
  MemPool::collect();
  for (const RefPtr<Picture>& child : tiles->children()) EXPECT_NE(child->source(), nullptr);
  render(tiles.get());
  frame_.release();  // its frobs hold the tile; they go while the palettes stand
}

// Reading a tile's map shows the map where it is: one kept in a list stays
// in the list, held by its entry there.
TEST_F(ViewsTest, ATilesMapIsShownWhereItIsKept) {
  bind();
  put("GAME/M.TIL", testkit::TilFileText({{"A.CMP", 0, 0, 4, 2}}));
  RefPtr<TileMap> map(TileMap_New("C:\\GAME\\M.TIL"));
  RefPtr<Thing> list(new Thing(nullptr));
  RefPtr<Entry> kept(new Entry(map.get()));
  // This entry becomes the map's owner. The checks at the end compare against it, so a read that
  // moved the map elsewhere would be noticed.
  list->appendEntry(kept.get());
  RefPtr<PictureTile> tile(new PictureTile(map.get(), XyRect{0, 0, 4 * kPx, 2 * kPx}));
  // Read twice, because a first read that took the map out of its list might still answer
  // correctly and show its effect only on the second.
  for (int read = 0; read < 2; ++read) {
    Entry* e = tile->getMember(PictureTile::kTileMapId, 0);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->value(), map.get());
  }
  EXPECT_EQ(map->owner(), kept.get());
  EXPECT_EQ(list->firstEntry(), kept.get());
  EXPECT_EQ(kept->value(), map.get());
}

TEST_F(ViewsTest, PicturesAndPictureTilesDescribeThemselves) {
  bind();
  put("GAME/P.CMP", testkit::LzH2RawPicture({1, 2, 3, 4, 5, 6, 7, 8}, 4, 2, 1, false, 1));
  // This test writes neither A.CMP nor B.CMP: the tile's text gives the map's file and the tile's
  // own rectangle, and does not depend on the pictures.
  put("GAME/M.TIL", testkit::TilFileText({{"A.CMP", 0, 0, 4, 2}, {"B.CMP", 4, 0, 8, 2}}));
  RefPtr<Bitmap> memory(new testkit::MemoryBitmap(100, 50));
  RefPtr<Bitmap> file(new BitmapFile("C:\\GAME\\P.CMP"));
  RefPtr<Picture> plain(
      new Picture(memory.get(), XyRect{10 * kPx, 20 * kPx, 100 * kPx, 50 * kPx + 128}, false));
  RefPtr<Picture> sized(new Picture(file.get(), XyRect{-2 * kPx, 0, 4 * kPx, 2 * kPx}, true));
  sized->setStateByte(0, 0);  // not flipping alternate tiles
  sized->setStateByte(2, 0);  // not autocursorable
  // Half a pixel across and three pixels high, which prints as "0.5,3" and shows that the tile
  // size keeps fractions.
  sized->setTileSize({kPx / 2, 3 * kPx});
  RefPtr<TileMap> map(TileMap_New("C:\\GAME\\M.TIL"));
  RefPtr<PictureTile> tiles(new PictureTile(map.get(), XyRect{0, 0, 16 * kPx, 4 * kPx}));
  struct Case {
    const char* what;
    Thing* thing;
    std::string expected;
  } const cases[] = {
      {"a picture of a memory bitmap", plain.get(),
       "Picture from 10,20 to 110,70.5{\n    TILESIZE: 0,0\n    HOTSPOT: 50,25.25\n"
       "    is flippingAlternateTiles\n    is autocursorable\n    is not autosizing\n} "},
      {"a picture of a bitmap file", sized.get(),
       "Picture of C:\\GAME\\P.CMP from -2,0 to 2,2{\n    TILESIZE: 0.5,3\n    HOTSPOT: 2,1\n"
       "    is not flippingAlternateTiles\n    is not autocursorable\n    is autosizing\n} "},
      {"a picture tile", tiles.get(),
       "Picture tile of C:\\GAME\\M.TIL from 0,0 to 16,4 {\n    HOTSPOT: 8,2\n} "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DescribeThing(c.thing), c.expected);
  }
}

TEST_F(ViewsTest, ANewSourceResizesOnlyAnAutosizingPicture) {
  bind();
  RefPtr<Bitmap> wide(new testkit::MemoryBitmap(100, 50));
  RefPtr<Bitmap> small(new testkit::MemoryBitmap(40, 20));
  RefPtr<Thing> smallValue(BitmapValue_New(small.get()));
  // The old centre is 270 + 50 = 320 and 215 + 25 = 240. At 40 by 20 the corner must be 320 - 20 =
  // 300 and 240 - 10 = 230 to keep it there. Without autosizing the old rectangle stays and the
  // new bitmap is drawn into it.
  struct Case {
    bool autosizing;
    XyRect expected;
  } const cases[] = {
      // the hotspot (the centre) stays on (320, 240)
      {true, {300 * kPx, 230 * kPx, 40 * kPx, 20 * kPx}},
      {false, {270 * kPx, 215 * kPx, 100 * kPx, 50 * kPx}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.autosizing);
    RefPtr<Picture> p(
        new Picture(wide.get(), XyRect{270 * kPx, 215 * kPx, 100 * kPx, 50 * kPx}, c.autosizing));
    p->prepare(false);
    render(p.get());  // the frob has seen the object as it is
    const std::uint8_t marker = p->marker();
    EXPECT_EQ(SetProperty(p.get(), Picture::kBitmapId, smallValue.get()), "");
    EXPECT_EQ(p->source(), small.get());
    EXPECT_EQ(p->rect(), c.expected);
    EXPECT_EQ(p->hotspot(), (Point{c.expected.width / 2, c.expected.height / 2}));
    // size() gives the bitmap's pixels and not the rectangle: it is 40 by 20 in both cases, even
    // where the picture still covers 100 by 50.
    EXPECT_EQ(p->size(), (Point{40, 20}));
    EXPECT_NE(p->marker(), marker);
    // the bitmap it shows already changes nothing
    const std::uint8_t after = p->marker();
    EXPECT_EQ(SetProperty(p.get(), Picture::kBitmapId, smallValue.get()), "");
    EXPECT_EQ(p->marker(), after);
    EXPECT_EQ(p->rect(), c.expected);
  }
}

TEST_F(ViewsTest, PictureHitTestsLookThroughTransparentPixels) {
  bind();
  // 4 x 2 pixels drawn 8 x 4 pixels at (100, 100); rows from the top
  RefPtr<testkit::MemoryBitmap> bits(new testkit::MemoryBitmap(4, 2, nullptr, true));
  // 255 marks a see-through pixel. The picture is drawn at twice its size and the object's y runs
  // upwards, so a point falls on column x / 2 and row 1 - y / 2. The point (2, 3) is column 1 of
  // row 0, which holds 255, and misses.
  const std::uint8_t px[2][4] = {{1, 255, 3, 4}, {255, 6, 7, 255}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) bits->at(x, y) = px[y][x];
  RefPtr<Picture> p(new Picture(bits.get(), XyRect{100 * kPx, 100 * kPx, 8 * kPx, 4 * kPx}, false));
  struct Case {
    std::int32_t x, y;  // units inside the object, y upward
    bool hit;
  } const cases[] = {
      {0, 0, false},              // bottom row, column 0 (255)
      {1 * kPx, 3 * kPx, true},   // top row, column 0
      {2 * kPx, 3 * kPx, false},  // top row, column 1 (255)
      {1 * kPx, 1 * kPx, false},  // bottom row, column 0 (255)
      {7 * kPx, 0, false},        // bottom row, column 3 (255)
      {4 * kPx, 0, true},         // bottom row, column 2
      {8 * kPx, 0, false},        // the far edge is outside
      {-1, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    EXPECT_EQ(p->hit({100 * kPx + c.x, 100 * kPx + c.y}), c.hit);
  }
  // an opaque source is hit everywhere
  bits->setTransparent(false);
  // This point missed before, and now the source has no see-through pixels to look for. The next
  // check goes further: (0, 0) lies outside the rectangle and is still a hit.
  EXPECT_TRUE(p->hit({100 * kPx + 2 * kPx, 100 * kPx + 3 * kPx}));
  EXPECT_TRUE(p->hit({0, 0}));
}

TEST_F(ViewsTest, APictureScaledOnTheScreenMatchesNearestFilterScaling) {
  bind();
  // A fixed seed gives the same pixels in each run, so a failure can be repeated.
  std::mt19937 rng(58);
  struct Case {
    std::int32_t sw, sh, dw, dh;
  } const cases[] = {{37, 23, 111, 46}, {64, 48, 32, 24}, {50, 40, 50, 40}, {17, 9, 200, 13}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh) + " to " + std::to_string(c.dw) + "x" +
                 std::to_string(c.dh));
    RefPtr<testkit::MemoryBitmap> bits(new testkit::MemoryBitmap(c.sw, c.sh));
    bits->fillRandom(rng, false);
    // the reference: pixman's nearest filter over the same pixels
    const int srcStride = (c.sw + 3) & ~3;
    const int dstStride = (c.dw + 3) & ~3;
    std::vector<std::uint8_t> src(std::size_t(srcStride * c.sh));
    std::vector<std::uint8_t> ref(std::size_t(dstStride * c.dh));
    for (int y = 0; y < c.sh; ++y)
      for (int x = 0; x < c.sw; ++x) src[std::size_t(y * srcStride + x)] = bits->at(x, y);
    // The palette indices are passed as alpha bytes. With a plain source operation and the nearest
    // filter pixman copies them without mixing, so the result holds real indices.
    pixman_image_t* s = pixman_image_create_bits(PIXMAN_a8, c.sw, c.sh,
                                                 reinterpret_cast<std::uint32_t*>(src.data()), srcStride);
    pixman_image_t* d = pixman_image_create_bits(PIXMAN_a8, c.dw, c.dh,
                                                 reinterpret_cast<std::uint32_t*>(ref.data()), dstStride);
    pixman_transform_t t;
    // The transform leads from the target back to the source, so the factor is source over target:
    // 37 / 111 steps a third of a pixel at a time.
    pixman_transform_init_scale(&t, pixman_double_to_fixed(double(c.sw) / c.dw),
                                pixman_double_to_fixed(double(c.sh) / c.dh));
    pixman_image_set_transform(s, &t);
    pixman_image_set_filter(s, PIXMAN_FILTER_NEAREST, nullptr, 0);
    pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, c.dw, c.dh);
    pixman_image_unref(s);
    pixman_image_unref(d);

    // the picture, drawn at (10, 20) on the screen
    const std::int32_t left = 10;
    const std::int32_t top = 20;
    RefPtr<Picture> p(
        new Picture(bits.get(), XyRect{left * kPx, (480 - top - c.dh) * kPx, c.dw * kPx, c.dh * kPx}, false));
    Pict canvas(640, 480);
    // A known filling lets the checks at the end see whether something was written outside the
    // picture.
    for (int y = 0; y < 480; ++y) std::fill_n(canvas.row(y), 640, std::uint8_t{255});
    MonitorView view = MonitorView_standard(ShortRect{0, 0, 639, 479});
    // makeFrob is called directly here, so the test itself moves the view into the object's
    // coordinates, by taking the corner off the viewpoint. The object's y corresponds to the
    // viewpoint's z.
    view.viewpoint.x -= p->rect().x;
    view.viewpoint.z -= p->rect().y;
    Frob* f = p->makeFrob(view, nullptr);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->spare, (ShortRect{std::int16_t(left), std::int16_t(top), std::int16_t(left + c.dw - 1),
                                   std::int16_t(top + c.dh - 1)}));
    // The whole frob is marked for repainting, or paint would have no area to draw.
    f->dirty = f->bounds;
    RectList dirty;
    p->paint(canvas, *f, dirty);
    // This frob was never put into a frame, so the test deletes it itself.
    Frob_Delete(f);

    // every pixel is pixman's, or at a sampling edge the neighbouring sample
    int edges = 0;
    for (int y = 0; y < c.dh; ++y) {
      for (int x = 0; x < c.dw; ++x) {
        const std::uint8_t ours = canvas.row(top + y)[left + x];
        const std::uint8_t theirs = ref[std::size_t(y * dstStride + x)];
        if (ours == theirs) continue;
        ++edges;
        // The middle of the target pixel, led back to the source: pixel 4 of 111 over a source of
        // 37 gives 4.5 / 3 = 1.5 and so column 1. One column or row to either side is accepted,
        // held within the source.
        const int sx = int((x + 0.5) * c.sw / c.dw);
        const int sy = int((y + 0.5) * c.sh / c.dh);
        bool neighbour = false;
        for (int ny = std::max(0, sy - 1); ny <= std::min(c.sh - 1, sy + 1); ++ny)
          for (int nx = std::max(0, sx - 1); nx <= std::min(c.sw - 1, sx + 1); ++nx)
            neighbour = neighbour || bits->at(nx, ny) == ours;
        EXPECT_TRUE(neighbour) << "pixel " << x << "," << y;
      }
    }
    // Differences at sampling edges may make up at most a twentieth of the picture: of 111 x 46 =
    // 5106 pixels, 255. A picture shifted by a whole pixel would stay within its neighbours but
    // fail here.
    EXPECT_LE(edges, c.dw * c.dh / 20);
    // nothing outside the picture was written
    EXPECT_EQ(canvas.row(top - 1)[left], 255);
    EXPECT_EQ(canvas.row(top)[left - 1], 255);
    EXPECT_EQ(canvas.row(top + c.dh)[left + c.dw], 255);
  }
}

// A picture stretched so far that its edges lie beyond the 16-bit range of
// the screen's rectangles keeps its scale and place: a 2 x 2 picture over
// 131072 x 131072 pixels centred at (320, 240) shows its four pixels in the
// four quarters around that point (a pixel beside the middle may show its
// neighbour: a step of 1/65536 source pixel samples a hair early).
TEST_F(ViewsTest, APictureStretchedFarPastTheScreenKeepsItsScaleAndPlace) {
  bind();
  RefPtr<testkit::MemoryBitmap> bits(new testkit::MemoryBitmap(2, 2));
  // The pixels are 1 and 2 in the upper row, 3 and 4 in the lower one, so each quarter of the
  // screen can be told by its value.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) bits->at(x, y) = static_cast<std::uint8_t>(1 + x + 2 * y);
  constexpr std::int32_t kSide = 131072;
  // 320 - 65536 is -65216, beyond the -32768 that a 16-bit edge can hold. In units the side is
  // 131072 x 256 = 33554432, which fits easily into 32 bits.
  const std::int32_t left = 320 - kSide / 2;
  const std::int32_t top = 240 - kSide / 2;
  RefPtr<Picture> p(new Picture(
      bits.get(), XyRect{left * kPx, (480 - top - kSide) * kPx, kSide * kPx, kSide * kPx}, false));
  Pict canvas(640, 480);
  MonitorView view = MonitorView_standard(ShortRect{0, 0, 639, 479});
  view.viewpoint.x -= p->rect().x;
  view.viewpoint.z -= p->rect().y;
  Frob* f = p->makeFrob(view, nullptr);
  ASSERT_NE(f, nullptr);
  f->dirty = f->bounds;
  RectList dirty;
  p->paint(canvas, *f, dirty);
  Frob_Delete(f);
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) {
      // Columns and rows right beside the middle are left out, since there the neighbouring pixel
      // may be shown.
      if (x == 320 || x == 321 || y == 240 || y == 241) continue;
      // Each comparison adds as 0 or 1: at (400, 100) the value is 1 + 1 + 0 = 2, the upper right
      // pixel.
      ASSERT_EQ(canvas.row(y)[x], 1 + (x >= 320) + 2 * (y >= 240)) << x << "," << y;
    }
}

// The same picture seen through a view that clips it to part of the
// screen: inside the clip its quarters as before, outside nothing drawn.
TEST_F(ViewsTest, AFarStretchedPictureClippedByItsViewKeepsItsScaleAndPlace) {
  bind();
  RefPtr<testkit::MemoryBitmap> bits(new testkit::MemoryBitmap(2, 2));
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) bits->at(x, y) = static_cast<std::uint8_t>(1 + x + 2 * y);
  constexpr std::int32_t kSide = 131072;
  const std::int32_t left = 320 - kSide / 2;
  const std::int32_t top = 240 - kSide / 2;
  RefPtr<Picture> p(new Picture(
      bits.get(), XyRect{left * kPx, (480 - top - kSide) * kPx, kSide * kPx, kSide * kPx}, false));
  Pict canvas(640, 480);
  // 0xEE differs from the picture's values 1 to 4, so a pixel drawn outside the clip stands out.
  for (int y = 0; y < 480; ++y) std::memset(canvas.row(y), 0xEE, 640);
  // The clip contains the middle (320, 240), so parts of all four quarters stay visible. Its edges
  // are included, as the comparison below takes them.
  const ShortRect clip{100, 50, 399, 299};
  MonitorView view = MonitorView_standard(ShortRect{0, 0, 639, 479});
  view.clip = clip;
  view.viewpoint.x -= p->rect().x;
  view.viewpoint.z -= p->rect().y;
  Frob* f = p->makeFrob(view, nullptr);
  ASSERT_NE(f, nullptr);
  f->dirty = f->bounds;
  RectList dirty;
  p->paint(canvas, *f, dirty);
  Frob_Delete(f);
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) {
      const bool inside = clip.left <= x && x <= clip.right && clip.top <= y && y <= clip.bottom;
      if (!inside) {
        ASSERT_EQ(canvas.row(y)[x], 0xEE) << x << "," << y;
        continue;
      }
      if (x == 320 || x == 321 || y == 240 || y == 241) continue;
      ASSERT_EQ(canvas.row(y)[x], 1 + (x >= 320) + 2 * (y >= 240)) << x << "," << y;
    }
}

// A two-size picture (the small picture and the full one sharing their
// colours) drawn taller than the small one in consecutive frames shows the
// full picture from the first frame a second after the first, as a whole
// repaint of the screen shows it then.
TEST_F(ViewsTest, ATwoSizePictureDrawnTallShowsItsFullPictureAfterTheWait) {
  const auto file = [](std::uint8_t index, int width, int height) {
    testkit::LzH2Writer w = testkit::LzH2FramesWriter(
        {std::vector<std::uint8_t>(static_cast<std::size_t>(width * height), index)}, width, height, 1,
        false);
    // Ten colours of three components, each kept in 0 to 63 by the remainder. Index 7 gets 49, 5,
    // 25 and index 9 gets 63, 19, 39, so the two pictures can be told apart. Both files get the
    // same table.
    for (int c = 0; c < 10; ++c)
      for (int k = 0; k < 3; ++k) w.colours.push_back(static_cast<std::uint8_t>((c * 7 + k * 20) % 64));
    return w.Write();
  };
  put("GAME/P.CMS", file(7, 4, 2));
  put("GAME/P.CMP", file(9, 8, 4));
  bind();
  // The counter is a lambda without captures; it can read this variable only because it is static.
  // It is set along with the clock for each frame below.
  static std::int32_t frame = 0;
  CmsBitmap_setFrameCounter([] { return frame; });
  plat::FakeClock clock(5000);
  plat::ScopedClock scoped(clock);
  RefPtr<Bitmap> bitmap(Bitmap_Open("C:\\GAME\\P.CMS"));
  RefPtr<Picture> p(new Picture(bitmap.get(), XyRect{100 * kPx, 100 * kPx, 80 * kPx, 40 * kPx}, false));
  RefPtr<Screen> root(new Screen(Rgba{0, 0, 0, 255}));
  RefPtr<Entry> e(new Entry(p.get()));
  root->appendEntry(e.get());
  // frames 300 ms apart from 5000 ms on: frame 4 is the first at 6000 or later
  std::vector<int> seen;
  for (int n = 0; n < 6; ++n) {
    frame = n;
    clock.Set(5000 + 300 * static_cast<std::uint32_t>(n));
    render(root.get());
    // The object covers rows 340 to 379 and columns 100 to 179, so this pixel is well inside it.
    // Each file is one flat colour, so a single pixel tells which of the two is shown.
    seen.push_back(canvas_->row(360)[140]);
  }
  const int small = seen[0];
  // With no frobs and an empty canvas the next render has to draw everything anew, which gives the
  // value that the frame by frame drawing is measured against.
  frame_->clearFrobs();
  canvas_ = new Pict(640, 480);
  render(root.get());
  const int full = canvas_->row(360)[140];
  // If both pictures gave the same pixel, the sequence check below would prove nothing.
  EXPECT_NE(small, full);
  EXPECT_EQ(seen, (std::vector<int>{small, small, small, small, full, full}));
  EXPECT_EQ(canvas_->row(379)[140], full);  // its bottom row
  // shrunk again to the small picture's height, it shows the small one
  p->setSize({80 * kPx, 2 * kPx});
  for (int n = 6; n < 8; ++n) {
    frame = n;
    clock.Set(5000 + 300 * static_cast<std::uint32_t>(n));
    render(root.get());
    EXPECT_EQ(canvas_->row(379)[140], small) << "frame " << n;
  }
  frame_->clearFrobs();
  CmsBitmap_resetForTesting();
}

// A bitmap whose see-through pixels follow its picture's flag, as a
// picture file's do.
class FlagBitmap : public testkit::MemoryBitmap {
 public:
  using MemoryBitmap::MemoryBitmap;
  // Asks the flag on each call instead of remembering it, so a change made to the bitmap after its
  // creation is seen at the next question.
  bool isTransparent() override { return pict().transparent != 0; }
};

// A picture that stops covering what lies under it (a see-through source in
// place of an opaque one, or state -35 turned off) lets it show where its
// pixels are see-through from the next frame on: nothing of the old
// picture stays there.
TEST_F(ViewsTest, APictureThatStopsCoveringShowsWhatLiesUnderIt) {
  plat::HeadlessWindow window;
  window.SetDesktop(640, 480);
  window.SetModes({{640, 480, 32}});
  VgaWin_SetInstance(&window);
  bind();
  ASSERT_TRUE(Display_SetMode(kVgaWinWindowMode));
  // The window is told that it is active and is then asked for its palette. Both come before the
  // first update, so that the colours read back from the window are the palette's.
  VgaWin_WindowProc(plat::WM_ACTIVATE, plat::WA_ACTIVE, 0);
  VgaWin_WindowProc(plat::WM_QUERYNEWPALETTE, 0, 0);  // the palette shows
  // the picture's colours: green on its left half, yellow on its right
  const std::uint8_t triples[] = {0, 63, 0, 63, 63, 0};
  const VgaPalette colours(2, triples);
  RefPtr<Frap> frap(new PaletteFrap(colours));
  const auto bitmap = [&](std::uint8_t right, bool seeThrough) {
    RefPtr<FlagBitmap> b(new FlagBitmap(40, 20, frap.get()));
    // The left half is always entry 0, the green. The right half is the given index: 1 is the
    // yellow, and 255 the see-through one.
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 40; ++x) b->at(x, y) = x < 20 ? 0 : right;
    b->pict().transparent = seeThrough ? 1 : 0;
    return b;
  };
  // what the window shows at a display pixel, as 0xRRGGBB
  const auto shown = [&](int x, int y) {
    const std::vector<std::uint8_t> rgb = window.Rgb();
    // Three bytes to a pixel, row after row from the top, with the width taken from the window's
    // own layout.
    const std::size_t at = (std::size_t(y) * std::size_t(window.Layout().width) + std::size_t(x)) * 3;
    return std::uint32_t{rgb[at]} << 16 | std::uint32_t{rgb[at + 1]} << 8 | rgb[at + 2];
  };
  // Full components show as 0xFC rather than 0xFF, and this holds for the screen's blue too,
  // although it was given as 255.
  constexpr std::uint32_t kGreen = 0x00FC00, kYellow = 0xFCFC00, kBlue = 0x0000FC;
  struct Case {
    const char* what;
    bool opaqueOff;       // else a see-through source replaces the first
    bool throughAnother;  // state -35 set on another picture of the bitmap
  } const cases[] = {{"a see-through source", false, false},
                     {"state -35 off", true, false},
                     {"state -35 off through another picture of the bitmap", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // a blue screen; the picture from (100, 360) to (139, 379) on it
    RefPtr<Screen> screen(new Screen(Rgba{0, 0, 255, 255}));
    // When the state is to be turned off, the bitmap has its 255 pixels from the start but is
    // flagged opaque. Otherwise it is truly opaque, and a second bitmap takes its place later.
    RefPtr<FlagBitmap> first = bitmap(c.opaqueOff ? 255 : 1, false);
    RefPtr<Picture> p(new Picture(first.get(), XyRect{100 * kPx, 100 * kPx, 40 * kPx, 20 * kPx}, false));
    RefPtr<Entry> e(new Entry(p.get()));
    screen->appendEntry(e.get());
    Display_Update(screen.get());
    Display_Update(screen.get());
    EXPECT_EQ(shown(110, 370), kGreen);
    EXPECT_EQ(shown(90, 370), kBlue);
    // Only the replaced source has yellow on its right half. In the other cases that half is index
    // 255, and what it shows while opaque is not checked.
    if (!c.opaqueOff) {
      EXPECT_EQ(shown(130, 370), kYellow);
    }
    RefPtr<FlagBitmap> second = bitmap(255, true);
    if (c.opaqueOff) {
      // This picture is never put on the screen. The state belongs to the bitmap the two share, so
      // turning it off here must reach the one that is shown.
      RefPtr<Picture> other(new Picture(first.get(), XyRect{0, 0, 40 * kPx, 20 * kPx}, false));
      EXPECT_EQ((c.throughAnother ? other : p)->stateValueMode(0, Picture::kOpaqueId), 0);
    } else {
      p->setSource(second.get());
    }
    // A single update has to be enough: the blue of the screen must come through on the right
    // half, up to the last corner pixel at (139, 379), while the green half stays.
    Display_Update(screen.get());
    EXPECT_EQ(shown(110, 370), kGreen);
    EXPECT_EQ(shown(130, 370), kBlue);
    EXPECT_EQ(shown(139, 379), kBlue);
    screen->removeAllEntries();
  }
  // The display is closed while the local window still exists, as it is destroyed at the end of
  // this body.
  Display_Close();
  DisplayPipeline_resetForTesting();
}

// Places near the ends of the 32-bit range (a tile map's picture and a
// monitor 8 388 607 pixels left of the screen): the arithmetic that moves
// the view to them wraps, and nothing of them reaches the screen.
TEST_F(ViewsTest, ObjectsFarOffTheScreenDrawNothing) {
  put("GAME/A.CMP", testkit::LzH2RawPicture({1, 2, 3, 4, 5, 6, 7, 8}, 4, 2, 1, false, 1));
  put("GAME/M.TIL", testkit::TilFileText({{"A.CMP", 0, 0, 320, 240}}));
  bind();
  // -2147483392 units, only 256 above the smallest 32-bit value, so subtracting it from a positive
  // position overflows.
  constexpr std::int32_t kFar = -8388607 * kPx;
  RefPtr<TileMap> map(TileMap_New("C:\\GAME\\M.TIL"));
  ASSERT_NE(map.get(), nullptr);
  Viewpoint v;
  v.y = -kPx;
  RefPtr<Screen> inner(new Screen(Rgba{255, 0, 0, 255}));
  v.space = inner.get();
  RefPtr<ViewpointValue> value(new ViewpointValue(v));
  const std::vector<RefPtr<DisplayObject>> objects = {
      RefPtr<DisplayObject>(new PictureTile(map.get(), XyRect{kFar, 100 * kPx, 320 * kPx, 240 * kPx})),
      RefPtr<DisplayObject>(new Monitor(XyRect{kFar, 100 * kPx, 320 * kPx, 240 * kPx}, value.get())),
  };
  for (const RefPtr<DisplayObject>& object : objects) {
    SCOPED_TRACE(object->className());
    RefPtr<Screen> root(new Screen(Rgba{0, 0, 0, 255}));
    RefPtr<Entry> e(new Entry(object.get()));
    root->appendEntry(e.get());
    render(root.get());
    // only the screen's own frob was drawn
    Frob* top = frame_->frobs();
    ASSERT_NE(top, nullptr);
    // The far objects may have frobs, but their bounds must be empty. No particular number of
    // children is expected.
    for (Frob* f = top->children; f; f = f->sibling) EXPECT_TRUE(f->bounds.isEmpty());
    // The frame lives on into the next round, while this root and its entry do not.
    frame_->clearFrobs();
  }
}

// ---- fades -------------------------------------------------------------------------------

plat::FakeClock& FadeClock() {
  // The one clock that both the test and ClockPlayer use: the test sets it and makes it the
  // current clock, and the player moves it on.
  static plat::FakeClock clock;
  return clock;
}

// Moves the clock on by 100 ms in every frame, for 30 frames.
class ClockPlayer : public Player {
 public:
  ClockPlayer() : Player(nullptr) {}
  // The first 29 calls wait and the 30th stops the player, after 3000 ms in all. That is well past
  // the 1000 ms of the fade, so the clock cannot stand still before the fade is over.
  int play() override {
    FadeClock().Advance(100);
    if (++frames_ < 30) return kWaiting;
    Player::stop();
    return kFinished;
  }
  // The frame count is copied along, so a copy goes on from the same point.
  Thing* copy() override { return new ClockPlayer(*this); }

 private:
  int frames_ = 0;
};

TEST_F(ViewsTest, ATimedFadeReachesItsEndOnTheClockAndTheScriptGoesOnAfterIt) {
  FadeClock().Set(5000);
  plat::ScopedClock scoped(FadeClock());
  testkit::Script s = script();
  s.Cmd("objectNew")
      .Id(5)
      .Cmd("colorRed")
      .Cmd("V_Duration")
      .Int32(1000)
      .Cmd("Test_Mark")
      .Int32(1)
      .Cmd("Fade_toColor")
      .Cmd("Test_Mark")
      .Int32(2);
  // Loaded but not yet run, because the clock's player has to be started before the main loop
  // begins. run would leave no room for that.
  load(s);
  // every frame is 100 ms on the clock
  ::Kept<ClockPlayer> clock(new ClockPlayer());
  clock->start();
  MainLoop_Run();
  EXPECT_EQ(Display_FadeAmount(), 255);
  EXPECT_EQ(Display_FadeColor().red, 255);
  ASSERT_EQ(Seen().size(), 2u);
  // The first two characters of a mark's text are skipped and the rest is read as the frame
  // number, which works for marks of one digit such as these.
  const int started = std::stoi(Seen()[0].substr(2));
  const int ended = std::stoi(Seen()[1].substr(2));
  // 1000 ms are ten passes; the script goes on in the frame after the end
  EXPECT_GE(ended - started, 10);
  EXPECT_LE(ended - started, 12);
}

TEST_F(ViewsTest, AFadeWithoutDurationAppliesTheEndAmountAtOnce) {
  testkit::Script s = script();
  // No duration is pushed, only the two amounts and the colour. The starting amount of 20 leaves
  // no trace: the fade is at its end when the program is over.
  s.Cmd("objectNew").Id(5);
  Num(s, 20);
  Num(s, 60);
  s.Cmd("colorBlue").Cmd("Fade_between");
  ASSERT_EQ(run(s), "");
  EXPECT_EQ(Display_FadeAmount(), 153);  // 60 x 255 / 100
  EXPECT_EQ(Display_FadeColor().blue, 255);
  EXPECT_EQ(Display_paletteState().paletteState, 1);
}

}  // namespace
}  // namespace enginetest
