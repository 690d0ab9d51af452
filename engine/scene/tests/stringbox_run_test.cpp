// String boxes through compiled programs: the making commands and their
// refusals, clicks bound in When handlers, scrolling and paging, measuring
// at a width, the palette (static colours, built from the pens' levels, a
// given one), properties and describe, and painting through the frame.
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/display/color_value.h"
#include "engine/display/display_pipeline.h"
#include "engine/display/events.h"
#include "engine/display/frame.h"
#include "engine/display/palette_value.h"
#include "engine/display/render.h"
#include "engine/display/screen.h"
#include "engine/display/tests/display_reset.h"
#include "engine/display/vgawin.h"
#include "engine/display/vgawin_desktop.h"
#include "engine/display/videomode.h"
#include "engine/foundation/assoc.h"
#include "engine/foundation/errors.h"
#include "engine/runtime/coordinates.h"
#include "engine/runtime/natives.h"
#include "engine/runtime/players.h"
#include "engine/runtime/registration.h"
#include "engine/runtime/tests/run_support.h"
#include "engine/runtime/tests/test_tables.h"
#include "engine/runtime/tests/test_values.h"
#include "engine/scene/scene.h"
#include "engine/scene/stringbox.h"
#include "engine/scene/stringpoint.h"
#include "platform/window.h"
#include "testkit/qxrf_fonts.h"
#include "testkit/shown_display.h"

namespace enginetest {
namespace {

constexpr std::int32_t kPx = 256;

constexpr RegRow kRows[] = {
    {RegKind::kType, "String", 1, RegReader::kReads},
    {RegKind::kType, "Font", 1, RegReader::kAnswersNull},
    {RegKind::kType, "Pen", 1, RegReader::kAnswersNull},
    {RegKind::kType, "Style", 1, RegReader::kAnswersNull},
    {RegKind::kNative, "Style_plain", 1},
    {RegKind::kNative, "Style_bold", 1},
    {RegKind::kType, "StringPoint", 1, RegReader::kAnswersNull},
    {RegKind::kType, "StringBox", 1, RegReader::kAnswersNull},
    {RegKind::kNative, "StringBox_fromCorners", 1},
    {RegKind::kNative, "StringBox_fromCornersWithPen", 1},
    {RegKind::kNative, "StringBox_fromPlaceAndSize", 1},
    {RegKind::kNative, "StringBox_fromPlaceAndSizeWithPen", 1},
    {RegKind::kNative, "StringBox_penForStyle", 1},
    {RegKind::kNative, "StringBox_heightAtWidth", 1},
    {RegKind::kNative, "StringBox_extentAtWidth", 1},
    {RegKind::kNative, "StringBox_setPenForStyle", 1},
    {RegKind::kNative, "StringBox_highlightPenForStyle", 1},
    {RegKind::kNative, "StringBox_setHighlightPenForStyle", 1},
    {RegKind::kNameId, "highlightBeginning"},
    {RegKind::kNameId, "highlightEnd"},
    {RegKind::kNameId, "viewEnd"},
    {RegKind::kNameId, "linesInView"},
    {RegKind::kNative, "StringBox_scrollDownLine", 1},
    {RegKind::kNative, "StringBox_scrollUpLine", 1},
    {RegKind::kNative, "StringBox_scrollDownLines", 1},
    {RegKind::kNative, "StringBox_scrollUpLines", 1},
    {RegKind::kNative, "StringBox_pageDown", 1},
    {RegKind::kNative, "StringBox_pageUp", 1},
    {RegKind::kNative, "In_Run", 1},
    {RegKind::kNative, "V_Arg", 1},
    {RegKind::kNative, "V_Keep", 1},
    {RegKind::kNative, "V_Note", 1},
    {RegKind::kNative, "V_Mode", 1},
};

std::span<const RegGroup> Groups() {
  static const std::vector<RegGroup> kGroups = ViewRunGroups("text", kRows, true);
  return kGroups;
}

const std::map<std::string, std::string>& Parents() {
  static const std::map<std::string, std::string> kParents = [] {
    std::map<std::string, std::string> p = DisplayParents();
    p["StringBox"] = "XyObject";
    p["Font"] = "Thing";
    p["Pen"] = "Item";
    for (const char* v : {"Coordinate2D", "String", "Style", "StringPoint"}) p[v] = "ThingValue";
    return p;
  }();
  return kParents;
}

const OverloadMap& Overloads() {
  static const OverloadMap kOverloads = RunOverloadsWithThing({"In_Run", "V_Note"});
  return kOverloads;
}

// V_Note: records the top value (a string point's position, a string's
// text, a number) and drops it.
std::uint8_t Note(ExecutionContext* c) {
  Entry* e = ValueStack_At(0);
  Thing* v = e ? e->value() : nullptr;
  if (auto* p = dynamic_cast<StringPoint*>(v))
    Seen().push_back("point " + std::to_string(p->pos().at()));
  else if (auto* s = dynamic_cast<String*>(v))
    Seen().push_back("\"" + std::string(s->text().begin(), s->text().end()) + "\"");
  else if (auto* n = dynamic_cast<Quantity*>(v))
    Seen().push_back(std::to_string(n->integer()));
  else if (auto* xy = dynamic_cast<Coordinate2D*>(v))
    Seen().push_back(std::to_string(xy->component(0)) + "," + std::to_string(xy->component(1)));
  else
    Seen().push_back(v ? v->className() : "none");
  return c->returnNothingPop1();
}

class StringBoxRunTest : public ProgramTest {
 protected:
  StringBoxRunTest() : program_(Groups(), Parents(), Overloads()) {}
  void SetUp() override {
    ProgramTest::SetUp();
    Seen().clear();
    ResetTestValues();
    FileNameAssoc_resetForTesting();
    VgaWin_resetForTesting();
    Events_resetForTesting();
    AddTestNatives();
    Scene_registerNatives();
    Events_registerNatives();
    MainLoop_hooks() = MainLoopHooks();
    Natives_add("V_Arg", &PushMadeArg);
    Natives_add("V_Keep", &KeepTop);
    Natives_add("V_Note", &Note);
    Natives_add("V_Mode", &SelectMode);
    Display_setScreenRect(ShortRect{0, 0, 639, 479});
    std::string error;
    auto font = testkit::UnifontFont(u" -<>\"=abcdefghijklmnopqrstuvwxyz", &error);
    ASSERT_TRUE(font) << error;
    fontFile_ = testkit::QxrfFile(*font);
    put("GAME/U.FNT", fontFile_);
    // a font of five levels: one glyph
    testkit::QxrfFont levels;
    levels.ascent = 8;
    levels.depth = 5;
    levels.glyphs.push_back({'a', 2, 2, 0, 3, 0, 0, {0, 1, 2, 4}});
    put("GAME/L.FNT", testkit::QxrfFile(levels));
  }
  void TearDown() override {
    if (frame_) frame_->clearFrobs();
    if (screen_) screen_->removeAllEntries();
    screen_ = nullptr;
    ResetTestValues();
    canvas_ = nullptr;
    ResetDisplayForTesting();
    frame_ = nullptr;
    MainLoop_hooks() = MainLoopHooks();
    DisplayPipeline_resetForTesting();
    Window().reset();
    FileNameAssoc_resetForTesting();
    ProgramTest::TearDown();
  }

  testkit::Script script() { return testkit::Script(program_); }
  void load(const testkit::Script& s) { loadProgram(program_, Groups(), s); }
  std::string run(const testkit::Script& s) { return runProgram(program_, Groups(), s); }
  std::string play() {
    return guarded([] { PlayList_Play(); });
  }
  // The headless window the display's mode is set in (one per test).
  static std::unique_ptr<plat::HeadlessWindow>& Window() {
    static std::unique_ptr<plat::HeadlessWindow> window;
    return window;
  }
  static void OpenDisplay() {
    Window() = std::make_unique<plat::HeadlessWindow>();
    EXPECT_TRUE(testkit::OpenEngineDisplay(*Window()));
  }
  // V_Mode: the display's mode is set, in a headless window.
  static std::uint8_t SelectMode(ExecutionContext* c) {
    OpenDisplay();
    return c->returnNothing();
  }
  // The boxes on a screen of black, shown in the window by the display's
  // frame pass (the screen made on the first call, then shown again):
  // what the window shows.
  testkit::ShownDisplay present(std::initializer_list<Thing*> boxes) {
    if (!screen_) {
      OpenDisplay();
      screen_ = new Screen(Rgba{0, 0, 0, 255});
      for (Thing* b : boxes) {
        RefPtr<Entry> e(new Entry(b));
        screen_->appendEntry(e.get());
      }
    }
    Display_Update(screen_.get());
    return testkit::ShownDisplay(*Window());
  }
  static Pen* newUnifontPen() {
    RefPtr<Font> font(new Font("C:\\GAME\\U.FNT"));
    EXPECT_TRUE(font->isValid());
    return new Pen(font.get());
  }
  // A box of the text at (x, y) units, w x h, with a Unifont pen.
  static RefPtr<StringBox> box(const std::u16string& text, std::int32_t x, std::int32_t y, std::int32_t w,
                               std::int32_t h) {
    RefPtr<String> s(new String(text));
    RefPtr<Pen> pen(newUnifontPen());
    return RefPtr<StringBox>(new StringBox(XyRect{x * kPx, y * kPx, w * kPx, h * kPx}, s.get(), pen.get()));
  }
  static testkit::Script& arg(testkit::Script& s, MakeValue make) {
    return s.Cmd("V_Arg").Int32(AddArg(make));
  }
  // A maker of a box made while the program runs and kept in `*held`.
  static MakeValue boxMaker(::Kept<StringBox>* held, std::u16string text, std::int32_t x, std::int32_t y,
                            std::int32_t w, std::int32_t h) {
    return [=] {
      if (!*held) *held = box(text, x, y, w, h);
      return held->get();
    };
  }
  // Renders the boxes on a screen into a picture of the display's size
  // (640 x 480 unless given) whose every pixel was 7 first.
  void render(std::initializer_list<Thing*> boxes, std::int16_t width = 640, std::int16_t height = 480) {
    const ShortRect screen{0, 0, static_cast<std::int16_t>(width - 1), static_cast<std::int16_t>(height - 1)};
    Display_setScreenRect(screen);
    frame_ = new Frame(236, 10);
    frame_->view() = MonitorView_standard(screen);
    Display_setCurrentFrame(frame_.get());
    canvas_ = new Pict(width, height);
    for (std::int32_t y = 0; y < height; ++y)
      std::memset(canvas_->row(y), 7, static_cast<std::size_t>(width));
    screen_ = new Screen(Rgba{0, 0, 0, 0});
    for (Thing* b : boxes) {
      RefPtr<Entry> e(new Entry(b));
      screen_->appendEntry(e.get());
    }
    RectList invalid;
    Display_RenderFrame(frame_.get(), screen_.get(), *canvas_, invalid);
  }

  testkit::EngineProgram program_;
  std::string fontFile_;
  ::Kept<Frame> frame_;
  ::Kept<Screen> screen_;
  ::Kept<Pict> canvas_;
};

// The commands' operands: a string, perhaps a pen, two points.
void MakeBox(testkit::Script& s, const char* native, bool withPen, Point a, Point b) {
  s.Cmd("V_Arg").Int32(AddArg([] { return new String(u"ab"); }));
  if (withPen) {
    s.Cmd("V_Arg").Int32(AddArg([] {
      RefPtr<Font> font(new Font("C:\\GAME\\U.FNT"));
      return new Pen(font.get());
    }));
  }
  s.Cmd("V_Arg").Int32(AddArg([a] { return Coordinate2D_New(a.x * kPx, a.y * kPx); }));
  s.Cmd("V_Arg").Int32(AddArg([b] { return Coordinate2D_New(b.x * kPx, b.y * kPx); }));
  s.Cmd(native).Id(7).Cmd("V_Keep");
}

TEST_F(StringBoxRunTest, WithoutAVideoModeNoBoxIsMade) {
  testkit::Script s = script();
  MakeBox(s, "StringBox_fromCorners", false, {10, 20}, {110, 70});
  EXPECT_NE(run(s).find("You must select a video mode before making a stringbox."), std::string::npos);
  EXPECT_EQ(LastKept(), nullptr);
}

TEST_F(StringBoxRunTest, WithoutADefaultFontNoDefaultPenIsMade) {
  testkit::Script s = script();
  s.Cmd("V_Mode");
  MakeBox(s, "StringBox_fromPlaceAndSize", false, {0, 0}, {10, 10});
  EXPECT_NE(run(s).find("Error creating default pen for stringbox. This is often due to the absence of a "
                        "default.fnt file."),
            std::string::npos);
  EXPECT_EQ(LastKept(), nullptr);
}

TEST_F(StringBoxRunTest, TheCommandsMakeBoxesOfTheirCornersOrPlaceAndSize) {
  testkit::Script s = script();
  s.Cmd("V_Mode");
  MakeBox(s, "StringBox_fromCornersWithPen", true, {10, 20}, {110, 70});
  MakeBox(s, "StringBox_fromPlaceAndSizeWithPen", true, {10, 20}, {30, 40});
  ASSERT_EQ(run(s), "");
  ASSERT_EQ(Kept().size(), 2u);
  auto* corners = dynamic_cast<StringBox*>(Kept()[0]);
  auto* sized = dynamic_cast<StringBox*>(Kept()[1]);
  ASSERT_TRUE(corners && sized);
  EXPECT_EQ(corners->rect(), (XyRect{10 * kPx, 20 * kPx, 100 * kPx, 50 * kPx}));
  EXPECT_EQ(sized->rect(), (XyRect{10 * kPx, 20 * kPx, 30 * kPx, 40 * kPx}));
  EXPECT_EQ(corners->background(), (Rgba{0, 0, 0, 255}));
  std::ostringstream out;
  corners->describe(out, 0);
  EXPECT_EQ(out.str().substr(0, 35), "StringBox at 10,20:110,70{\n    of \"");
}

TEST_F(StringBoxRunTest, AClickBindsThePointAndTheAnchorUnderTheMouse) {
  // the box's top-left pixel is (100, 180) from the top, row 299 upward;
  // its first line starts at x 20: "go " then the anchor "here" from x 44.
  // On a display of 800 x 600 the box is stretched by 5 / 4: its top-left
  // pixel is (125, 225), row 374 upward. A box as high but 50,000 pixels
  // wide, far past the 16-bit screen range, is not squeezed: its clicks
  // find the same layout pixels.
  ::Kept<StringBox> b;
  ::Kept<StringBox> wide;
  testkit::Script handler = script();
  handler.Id(StringBox::kClickPointNameId).Cmd("V_Note").Id(StringBox::kClickAnchorNameId).Cmd("V_Note");
  testkit::Script in = script();
  in.Cmd("Events_WhenButtonDown").Block(handler);
  testkit::Script s = script();
  arg(s, boxMaker(&b, u"go <a id=\"x1\">here</a> now", 100, 200, 200, 100)).Cmd("In_Run").Block(in);
  arg(s, boxMaker(&wide, u"go <a id=\"x1\">here</a> now", 100, 200, 50000, 100)).Cmd("In_Run").Block(in);
  ASSERT_EQ(run(s), "");
  struct Click {
    std::int16_t x, y;
    std::vector<std::string> seen;
  };
  struct Display {
    std::int16_t width, height;
    std::vector<Click> clicks;
    ::Kept<StringBox>* box = nullptr;
  } const displays[] = {
      {640,
       480,
       {
           {100 + 57, 299 - 5, {"point 16", "\"x1\""}},
           {100 + 53, 299 - 5, {"point 15", "\"x1\""}},
           {100 + 101, 299 - 5, {"point 25", "\"\""}},
       },
       &wide},
      {640,
       480,
       {
           {100 + 57, 299 - 5, {"point 16", "\"x1\""}},  // the right half of the first "e": after it
           {100 + 53, 299 - 5, {"point 15", "\"x1\""}},  // its left half
           {100 + 101, 299 - 5, {"point 25", "\"\""}},   // the left half of "w"
           {100 + 150, 299 - 90, {"point 26", "\"\""}},  // below the last line
       }},
      {800,
       600,
       {
           {125 + 71, 374 - 6, {"point 16", "\"x1\""}},  // the box's (57, 5): after the first "e"
           {125 + 66, 374 - 6, {"point 15", "\"x1\""}},  // its (53, 5)
       }},
  };
  for (const Display& d : displays) {
    if (frame_) frame_->clearFrobs();
    if (screen_) screen_->removeAllEntries();
    StringBox* box = d.box ? d.box->get() : b.get();
    render({box}, d.width, d.height);
    for (const Click& c : d.clicks) {
      SCOPED_TRACE(std::to_string(d.width) + " wide: " + std::to_string(c.x) + "," + std::to_string(c.y));
      Seen().clear();
      RefPtr<ExecutionContext> found;
      if (d.width == 640) {
        ASSERT_TRUE(Events_ObjectAtPoint(kEventButtonDown, &found, ShortPoint{c.x, c.y}));
      } else {
        // hit tests take the window's points: the box is asked for its
        // handler with the mouse at the point
        static ShortPoint mouse;
        mouse = {c.x, c.y};
        Events_inputHooks().mousePosition = [] { return mouse; };
        EventRecord down;
        down.eventId = kEventButtonDown;
        found = Events_handlerFor(box, down);
        Events_inputHooks().mousePosition = nullptr;
        ASSERT_TRUE(found);
      }
      // the handler's context is kept across the program's steps
      const ::Kept<ExecutionContext> held(found.get());
      Event_RunHandler(EventRecord{}, found.get(), true);
      EXPECT_EQ(play(), "");
      EXPECT_EQ(Seen(), c.seen);
    }
  }
}

TEST_F(StringBoxRunTest, ScrollingAndPagingMoveTheViewStartByLines) {
  // five lines "aa ", "bb ", "cc ", "dd ", "ee" of 16 pixels; two show
  struct Step {
    const char* native;
    std::int32_t count;  // -1: no count operand
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::int32_t viewStart;
  } const cases[] = {
      {"one line down", {{"StringBox_scrollDownLine", -1}}, 3},
      {"down stops at the last line", {{"StringBox_scrollDownLines", 2147483647}}, 12},
      {"up at the top changes nothing", {{"StringBox_scrollUpLine", -1}}, 0},
      {"down then up", {{"StringBox_scrollDownLines", 3}, {"StringBox_scrollUpLine", -1}}, 6},
      {"up stops at the top", {{"StringBox_scrollDownLines", 3}, {"StringBox_scrollUpLines", 2147483647}}, 0},
      {"a page starts with the last line shown", {{"StringBox_pageDown", -1}, {"StringBox_pageDown", -1}}, 6},
      {"a page up adds lines until the box is full",
       {{"StringBox_scrollDownLines", 4}, {"StringBox_pageUp", -1}},
       6},
      {"a page up stops at the text's start",
       {{"StringBox_scrollDownLine", -1}, {"StringBox_pageUp", -1}},
       0},
  };
  std::vector<::Kept<StringBox>> boxes(std::size(cases));
  std::vector<MakeValue> makers;
  for (auto& b : boxes) makers.push_back(boxMaker(&b, u"aa bb cc dd ee", 0, 0, 40, 40));
  testkit::Script s = script();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    for (const Step& step : cases[i].steps) {
      arg(s, makers[i]);
      if (step.count >= 0) s.Cmd("Test_Int").Int32(step.count);
      s.Cmd(step.native);
    }
  }
  // measuring at a width: the whole text 40 pixels wide is five lines
  arg(s, makers[0]).Cmd("Test_Int").Int32(40).Cmd("StringBox_heightAtWidth").Cmd("V_Note");
  arg(s, makers[2]).Cmd("Test_Int").Int32(40).Cmd("StringBox_extentAtWidth").Cmd("V_Note");
  ASSERT_EQ(run(s), "");
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(boxes[i]->layout().viewStart().position, cases[i].viewStart);
  }
  EXPECT_EQ(Seen(),
            (std::vector<std::string>{"64", std::to_string(34 * kPx) + "," + std::to_string(80 * kPx)}));
  StringBox& top = *boxes[2];
  EXPECT_EQ(top.linesInView(), 2);
  EXPECT_EQ(top.lineCount(), 5);

  // a point in the middle of a line moves the view start to the line's
  // start; a point of another string re-targets the box
  RefPtr<Thing> mid(new StringPoint(top.string(), 7));
  EXPECT_EQ(SetBuiltinProperty(&top, StringBox::kViewStartId, mid.get()), "");
  EXPECT_EQ(top.layout().viewStart().position, 6);
  RefPtr<String> other(new String(u"xx yy zz"));
  top.layout().setHighlight(2, 5);
  RefPtr<Thing> there(new StringPoint(other.get(), 4));
  EXPECT_EQ(SetBuiltinProperty(&top, StringBox::kViewStartId, there.get()), "");
  EXPECT_EQ(top.string(), other.get());
  EXPECT_EQ(top.layout().viewStart().position, 3);
  EXPECT_EQ(top.layout().highlightBegin(), 0);
  EXPECT_EQ(top.layout().highlightEnd(), 0);
}

TEST_F(StringBoxRunTest, PensServeStylesInsideAndOutsideTheHighlight) {
  ::Kept<StringBox> b;
  const MakeValue made = boxMaker(&b, u"ab", 0, 0, 40, 40);
  ::Kept<Pen> lit;
  const MakeValue litPen = [&lit] {
    lit = newUnifontPen();
    return lit.get();
  };
  testkit::Script s = script();
  s.Cmd("Style_plain").Id(7);
  arg(s, made);
  arg(s, litPen).Cmd("StringBox_setHighlightPenForStyle");
  s.Cmd("Style_plain").Id(7);
  arg(s, made).Cmd("StringBox_highlightPenForStyle").Cmd("V_Keep");
  s.Cmd("Style_plain").Id(7);
  arg(s, made).Cmd("StringBox_penForStyle").Cmd("V_Keep");
  s.Cmd("Style_bold").Id(7);
  arg(s, made).Cmd("StringBox_highlightPenForStyle").Cmd("V_Keep");
  ASSERT_EQ(run(s), "");
  ASSERT_EQ(Kept().size(), 3u);
  EXPECT_EQ(Kept()[0], lit.get());
  EXPECT_EQ(Kept()[1], b->defaultPen());
  EXPECT_EQ(Kept()[2], b->defaultPen());
  // the new pen has its places in the box's palette
  EXPECT_EQ(b->layout().styleRuns().size(), 1u);
  EXPECT_EQ(lit->paletteIndex(1), b->defaultPen()->paletteIndex(1));
  EXPECT_EQ(lit->changes(), b->defaultPen()->changes() + 1);
}

TEST_F(StringBoxRunTest, PalettesComeFromStaticColoursOrAreBuiltFromThePensLevels) {
  load(script());
  RefPtr<Font> five(new Font("C:\\GAME\\L.FNT"));
  ASSERT_TRUE(five->isValid());
  const Rgba white{255, 255, 255, 255}, black{0, 0, 0, 255};
  RefPtr<String> text(new String(u"a"));

  // a black box with a black-on-white pen of five levels: static colours
  RefPtr<Pen> inverse(new Pen(five.get(), black, white));
  RefPtr<StringBox> plain(new StringBox(XyRect{0, 0, 10 * kPx, 10 * kPx}, text.get(), inverse.get()));
  EXPECT_EQ(plain->palette(), Frap_SystemColors());
  EXPECT_EQ(plain->backgroundIndex(), Frap_StaticColorNumber(black));
  EXPECT_EQ(std::vector<int>(inverse->paletteIndexes(), inverse->paletteIndexes() + 5),
            (std::vector<int>{9, 1, 2, 14, 10}));
  EXPECT_TRUE(inverse->backgroundBox());

  // another background: a palette of the background and each pen's levels
  const Rgba red{200, 12, 40, 255}, blue{8, 16, 220, 255};
  RefPtr<Pen> unifont(newUnifontPen());
  RefPtr<Pen> one(new Pen(unifont->font(), white, blue));
  RefPtr<StringBox> built(new StringBox(XyRect{0, 0, 10 * kPx, 10 * kPx}, text.get(), one.get()));
  RefPtr<Pen> deep(new Pen(five.get(), blue, red));
  StyleBits bold;
  bold.bold = 1;
  built->setPenForStyle(deep.get(), bold, false);
  RefPtr<Thing> background(ColorValue_New(red));
  EXPECT_EQ(SetBuiltinProperty(built.get(), StringBox::kBackgroundId, background.get()), "");
  const auto six = [](Rgba c) { return std::vector<int>{c.red >> 2, c.green >> 2, c.blue >> 2}; };
  const auto level = [](Rgba b, Rgba t, int i, int d) {
    return std::vector<int>{((b.red * (d - 1 - i) + t.red * i) / (d - 1)) >> 2,
                            ((b.green * (d - 1 - i) + t.green * i) / (d - 1)) >> 2,
                            ((b.blue * (d - 1 - i) + t.blue * i) / (d - 1)) >> 2};
  };
  // red; the one-bit pen's blue and white; the deep pen's levels from red
  // (already there) to blue (already there)
  std::vector<std::vector<int>> want = {six(red), level(blue, white, 0, 2), level(blue, white, 1, 2)};
  for (int i = 1; i < 4; ++i) want.push_back(level(red, blue, i, 5));
  VgaPalette* got = built->palette()->palette();
  ASSERT_NE(got, nullptr);
  ASSERT_EQ(got->count(), static_cast<std::int32_t>(want.size()));
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    const std::uint8_t* e = got->entries() + 3 * i;
    EXPECT_EQ((std::vector<int>{e[0], e[1], e[2]}), want[i]);
  }
  EXPECT_EQ(built->backgroundIndex(), 0);
  EXPECT_EQ(std::vector<int>(one->paletteIndexes(), one->paletteIndexes() + 2), (std::vector<int>{1, 2}));
  EXPECT_EQ(std::vector<int>(deep->paletteIndexes(), deep->paletteIndexes() + 5),
            (std::vector<int>{0, 3, 4, 5, 1}));
  EXPECT_EQ(five->paletteIndex(2), 4);
  EXPECT_TRUE(one->backgroundBox());
  EXPECT_TRUE(deep->backgroundBox() == false);

  // more colours than a palette holds take the nearest entries
  for (int k = 0; k < 120; ++k) {
    const auto c = [k](int m) { return static_cast<std::uint8_t>(k * m % 256); };
    RefPtr<Pen> p(new Pen(five.get(), Rgba{c(37), c(91), c(13), 255}, Rgba{c(53), c(7), c(201), 255}));
    StyleBits style;
    style.header = static_cast<std::uint8_t>(k % 7);
    style.bold = static_cast<std::uint8_t>(k / 7 % 2);
    style.italic = static_cast<std::uint8_t>(k / 14 % 2);
    built->setPenForStyle(p.get(), style, k / 28 % 2 != 0);
  }
  EXPECT_EQ(built->palette()->palette()->count(), 256);

  // a given palette: every pen takes its nearest entries; a fixed one is
  // refused
  RefPtr<Thing> fixed(new PaletteValue(Frap_SystemColors()));
  EXPECT_EQ(SetBuiltinProperty(built.get(), StringBox::kPaletteId, fixed.get()),
            "Can't change stringbox palette to a fixed palette.");
  const std::uint8_t rgb[] = {0, 0, 0, 63, 63, 63, 2, 4, 55, 50, 3, 10};
  RefPtr<Frap> own(new PaletteFrap(VgaPalette(4, rgb)));
  RefPtr<Thing> given(new PaletteValue(own.get()));
  EXPECT_EQ(SetBuiltinProperty(built.get(), StringBox::kPaletteId, given.get()), "");
  EXPECT_EQ(built->palette(), own.get());
  EXPECT_EQ(built->backgroundIndex(), 3);
  EXPECT_EQ(std::vector<int>(one->paletteIndexes(), one->paletteIndexes() + 2), (std::vector<int>{2, 1}));
}

TEST_F(StringBoxRunTest, PropertiesRefuseWhatTheyCannotTake) {
  load(script());
  RefPtr<StringBox> b = box(u"aa bb", 0, 0, 40, 40);
  RefPtr<String> other(new String(u"cc"));
  RefPtr<Thing> foreign(new StringPoint(other.get(), 1));
  RefPtr<Thing> own(new StringPoint(b->string(), 2));
  RefPtr<Thing> colour(ColorValue_New(Rgba{1, 2, 3, 255}));
  struct Refusal {
    std::int16_t id;
    Thing* value;
    std::string message;
  } const refusals[] = {
      {StringBox::highlightBeginningId(), foreign.get(),
       "Tried to set the highlightBeginning of a stringBox to a stringPoint not in the stringBox's string."},
      {StringBox::highlightEndId(), foreign.get(),
       "Tried to set the highlightEnd of a stringBox to a stringPoint not in the stringBox's string."},
      {StringBox::linesInViewId(), own.get(), "Tried to change invalid member of stringBox."},
      {StringBox::kStringId, other.get(), "Tried to change invalid member of stringBox."},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.message);
    EXPECT_EQ(SetBuiltinProperty(b.get(), r.id, r.value), r.message);
  }
  EXPECT_NE(SetBuiltinProperty(b.get(), StringBox::kPenId, colour.get()), "");
  EXPECT_EQ(b->string()->text(), u"aa bb");

  EXPECT_EQ(SetBuiltinProperty(b.get(), StringBox::highlightEndId(), own.get()), "");
  EXPECT_EQ(b->layout().highlightEnd(), 2);
  Entry* lines = b->getMember(StringBox::linesInViewId(), 0);
  ASSERT_TRUE(lines && dynamic_cast<Quantity*>(lines->value()));
  EXPECT_EQ(dynamic_cast<Quantity*>(lines->value())->integer(), 2);
  Entry* end = b->getMember(StringBox::viewEndId(), 0);
  ASSERT_TRUE(end && dynamic_cast<StringPoint*>(end->value()));
  EXPECT_EQ(dynamic_cast<StringPoint*>(end->value())->pos().position, 5);
}

// What a box's layout draws over its whole area, in the box's own palette
// indexes.
RefPtr<LayoutCanvas> Drawn(StringBox& b) {
  StringBoxLayout& l = b.layout();
  DrawingLayoutWalker walker({0, 0, l.areaWidth() - 1, l.areaHeight() - 1}, nullptr, b.backgroundIndex(),
                             false);
  DrawingLayoutSink sink;
  l.walkLayout(walker, sink);
  return RefPtr<LayoutCanvas>(walker.canvas());
}

// The window shows the box's text in the text colour and the rest of the
// box in the background colour (0xRRGGBB), the box's top-left pixel at
// (left, top); some text is there.
void ExpectShows(const testkit::ShownDisplay& shown, StringBox& b, int left, int top, std::uint32_t text,
                 std::uint32_t back) {
  RefPtr<LayoutCanvas> drawn = Drawn(b);
  ASSERT_TRUE(drawn);
  Pict& p = *drawn->picture();
  int ink = 0;
  for (int y = 0; y < p.height(); ++y)
    for (int x = 0; x < p.width(); ++x) {
      const bool lit = p.row(y)[x] != b.backgroundIndex();
      ink += lit;
      ASSERT_EQ(shown.At(left + x, top + y), lit ? text : back) << x << "," << y;
    }
  EXPECT_GT(ink, 0);
}

TEST_F(StringBoxRunTest, BoxesShowTheirTextInThePensColours) {
  load(script());
  const Rgba white{255, 255, 255, 255}, black{0, 0, 0, 255};
  // A palette's colours reach the screen with 6 bits a component; the
  // static colours exactly.
  struct Case {
    const char* name;
    Rgba text, back;
    std::uint32_t shownText, shownBack;
  } const cases[] = {
      {"white on black: the static colours", white, black, 0xFFFFFF, 0x000000},
      {"other colours: a palette built for the box",
       {200, 12, 40, 255},
       {8, 16, 220, 255},
       0xC80C28,
       0x0810DC},
  };
  std::vector<RefPtr<StringBox>> boxes;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    boxes.push_back(box(u"ab cd", 100, 300 - 60 * static_cast<std::int32_t>(i), 60, 30));
    RefPtr<Pen> pen(new Pen(boxes.back()->defaultPen()->font(), cases[i].text, cases[i].back));
    boxes.back()->setDefaultPen(pen.get());
    boxes.back()->setBackground(cases[i].back);
  }
  const testkit::ShownDisplay shown = present({boxes[0].get(), boxes[1].get()});
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    ExpectShows(shown, *boxes[i], 100, 480 - 330 + 60 * static_cast<int>(i), cases[i].shownText,
                cases[i].shownBack);
  }
}

// A pen's new colour shows in the box from the next frame: the box's
// palette takes it.
TEST_F(StringBoxRunTest, APensNewColourShowsInTheBox) {
  load(script());
  RefPtr<StringBox> b = box(u"ab cd", 100, 200, 60, 30);
  ExpectShows(present({b.get()}), *b, 100, 250, 0xFFFFFF, 0x000000);
  RefPtr<Thing> red(ColorValue_New(Rgba{200, 12, 40, 255}));
  EXPECT_EQ(SetBuiltinProperty(b->defaultPen(), kPenTextColorId, red.get()), "");
  ExpectShows(present({}), *b, 100, 250, 0xC80C28, 0x000000);
}

// One pen in two boxes of different backgrounds (so different palettes):
// each box shows the pen's colours.
TEST_F(StringBoxRunTest, APenSharedByTwoBoxesShowsItsColoursInBoth) {
  load(script());
  const Rgba red{200, 12, 40, 255}, black{0, 0, 0, 255}, blue{8, 16, 220, 255};
  RefPtr<StringBox> a = box(u"ab cd", 100, 300, 60, 30);
  RefPtr<StringBox> b = box(u"ab cd", 100, 240, 60, 30);
  // red text on no background of its own
  RefPtr<Pen> pen(new Pen(a->defaultPen()->font(), red, Rgba{0, 0, 0, 0}));
  a->setDefaultPen(pen.get());
  a->setBackground(black);
  b->setDefaultPen(pen.get());
  b->setBackground(blue);
  const testkit::ShownDisplay shown = present({a.get(), b.get()});
  ExpectShows(shown, *a, 100, 150, 0xC80C28, 0x000000);
  ExpectShows(shown, *b, 100, 210, 0xC80C28, 0x0810DC);
}

TEST_F(StringBoxRunTest, ABoxShowsItsStringAsItChanges) {
  load(script());
  RefPtr<StringBox> b = box(u"ab", 100, 200, 60, 30);
  ExpectShows(present({b.get()}), *b, 100, 250, 0xFFFFFF, 0x000000);
  struct Change {
    const char* name;
    std::function<void()> change;
  } const changes[] = {
      {"appended to", [&] { b->string()->append(u" cd"); }},
      {"changed where the box's property holds it",
       [&] {
         Entry* held = b->getBuiltinProperty(StringBox::kStringId);
         ASSERT_TRUE(held && held->value() == b->string());
         b->string()->append(u" ef");
         EXPECT_EQ(Engine_currentMessage, nullptr);
       }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    c.change();
    ExpectShows(present({}), *b, 100, 250, 0xFFFFFF, 0x000000);
  }
  EXPECT_EQ(b->string()->text(), u"ab cd ef");
}

TEST_F(StringBoxRunTest, AtAnyDisplaySizeTheTextIsStretchedOverTheBox) {
  load(script());
  // On 800 x 600 a box's pixels are 5 / 4 of the 640 x 480 ones: white
  // text on black, the static colours at the display's entries 255 and 0,
  // each display pixel showing the layout pixel under its centre. Around
  // the box the display keeps what it had (7).
  struct Case {
    const char* name;
    std::u16string text;
    std::int32_t x, y, w, h;       // the box's place and size
    int left, top, right, bottom;  // its display pixels, perhaps off the display
  } const cases[] = {
      {"on the display", u"ab cd", 100, 200, 60, 30, 125, 313, 199, 349},
      // 20 units left of the display and 16 above it
      {"partly off the display's top left", u"ab cd ef gh", -20, 464, 60, 32, -25, -20, 49, 19},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (frame_) frame_->clearFrobs();
    if (screen_) screen_->removeAllEntries();
    RefPtr<StringBox> b = box(c.text, c.x, c.y, c.w, c.h);
    render({b.get()}, 800, 600);
    RefPtr<LayoutCanvas> drawn = Drawn(*b);
    ASSERT_TRUE(drawn);
    Pict& p = *drawn->picture();
    ASSERT_EQ(p.width(), c.w);
    ASSERT_EQ(p.height(), c.h);
    const auto lit = [&](double u, double v) {
      return p.row(std::clamp(static_cast<int>(v), 0,
                              c.h - 1))[std::clamp(static_cast<int>(u), 0, c.w - 1)] != b->backgroundIndex();
    };
    const double across = double(c.w) / (c.right - c.left + 1), down = double(c.h) / (c.bottom - c.top + 1);
    int ink = 0;
    for (int y = std::max(c.top, 0); y <= c.bottom; ++y)
      for (int x = std::max(c.left, 0); x <= c.right; ++x) {
        // the layout pixel under the pixel's centre; one a hair away counts
        // as well on a pixel's edge
        const double u = (x - c.left + 0.5) * across, v = (y - c.top + 0.5) * down;
        const int got = canvas_->row(y)[x];
        ASSERT_TRUE(got == 0 || got == 255) << x << "," << y << ": " << got;
        ink += got == 255;
        bool seen = false;
        for (double du : {-0.1, 0.0, 0.1})
          for (double dv : {-0.1, 0.0, 0.1}) seen = seen || (got == 255) == lit(u + du, v + dv);
        EXPECT_TRUE(seen) << x << "," << y;
      }
    EXPECT_GT(ink, 0);
    for (int y = std::max(c.top - 1, 0); y <= c.bottom + 1; ++y) {
      if (c.left > 0) {
        EXPECT_EQ(canvas_->row(y)[c.left - 1], 7);
      }
      EXPECT_EQ(canvas_->row(y)[c.right + 1], 7);
    }
    for (int x = std::max(c.left - 1, 0); x <= c.right + 1; ++x) {
      if (c.top > 0) {
        EXPECT_EQ(canvas_->row(c.top - 1)[x], 7);
      }
      EXPECT_EQ(canvas_->row(c.bottom + 1)[x], 7);
    }
  }
}

// The pens a box keeps for styles are the box's own: a pen the program
// no longer holds still serves after a collection.
TEST_F(StringBoxRunTest, APenSetForAStyleStaysWithTheBoxAcrossACollection) {
  ::Kept<StringBox> b(box(u"ab", 0, 0, 40, 40));
  {
    RefPtr<Pen> bold(newUnifontPen());
    StyleBits bits;
    bits.bold = 1;
    b->setPenForStyle(bold.get(), bits, false);
  }
  MemPool::collect();
  ASSERT_EQ(b->layout().styleRuns().size(), 1u);
  EXPECT_GT(b->layout().styleRuns()[0].pen->changes(), 0);
}

}  // namespace
}  // namespace enginetest
