// Menus built and used by compiled programs on the headless window: the bar
// drawn into the window, choices by scripted clicks, radio selection and
// the bar's shift settings.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/display/cancel_dialog.h"
#include "engine/display/display_pipeline.h"
#include "engine/display/displayobject.h"
#include "engine/display/events.h"
#include "engine/display/menu_draw.h"
#include "engine/display/menus.h"
#include "engine/display/palette_value.h"
#include "engine/display/pict.h"
#include "engine/display/rectlist.h"
#include "engine/display/screen_device.h"
#include "engine/display/vgawin.h"
#include "engine/runtime/coordinates.h"
#include "engine/runtime/lists.h"
#include "engine/runtime/natives.h"
#include "engine/runtime/registration.h"
#include "engine/runtime/scripttext.h"
#include "engine/runtime/tests/run_support.h"
#include "engine/runtime/tests/test_tables.h"
#include "engine/runtime/tests/test_values.h"
#include "platform/window.h"

namespace enginetest {
namespace {

// Mn_It: pushes 'it' (natives that end with their operand as result leave
// it there).
std::uint8_t PushIt(ExecutionContext* c) {
  Entry* it = c->fetchIt();
  return it ? ValueStack_PushEntry(it) : 1;
}

// Mn_Add: adds the top value as an entry of the value under it; leaves the
// container.
std::uint8_t AddEntry(ExecutionContext* c) {
  Entry* top = ValueStack_At(0);
  Entry* under = ValueStack_At(1);
  if (!top || !under || !under->value()) return 0;
  RefPtr<Entry> added(new Entry(top->value()));
  under->value()->appendEntry(added.get());
  return c->returnNothingPop1();
}
// Mn_UseMenu: the bar (top) takes the menu under it as its menu; leaves the
// bar.
std::uint8_t UseMenu(ExecutionContext* c) {
  auto* bar = dynamic_cast<MenuBar*>(ValueStack_At(0)->value());
  Thing* menu = ValueStack_At(1)->value();
  RefPtr<Thing> link(new LinkValue(menu));
  const std::string refused = SetProperty(bar, kMenuBarMenuId, link.get());
  if (!refused.empty()) Seen().push_back("refused: " + refused);
  Engine_clearCurrentMessage();
  ValueStack_SwapTop();
  return c->returnNothingPop1();
}

constexpr RegRow kRows[] = {
    {RegKind::kType, "String", 1, RegReader::kAnswersNull},
    {RegKind::kType, "Coordinate2D", 1, RegReader::kAnswersNull},
    {RegKind::kType, "display object", 1, RegReader::kAnswersNull},
    {RegKind::kType, "XyObject", 1, RegReader::kAnswersNull},
    {RegKind::kNative, "objectNew", 1},
    {RegKind::kNative, "In_Run", 1},
    {RegKind::kNative, "Mn_Arg", 1},
    {RegKind::kNative, "Mn_Keep", 1},
    {RegKind::kNative, "Mn_Add", 1},
    {RegKind::kNative, "Mn_UseMenu", 1},
    {RegKind::kNative, "Mn_Drop", 1},
    {RegKind::kNative, "Mn_It", 1},
    {RegKind::kNative, "Things_ClearState", 1},
    {RegKind::kType, "MENU", 1, RegReader::kAnswersNull},
    {RegKind::kNative, "Menu_popUp", 1},
    {RegKind::kNative, "Menu_show", 1},
    {RegKind::kNative, "Menu_hide", 1},
    {RegKind::kNative, "Menu_enable", 1},
    {RegKind::kNative, "Menu_disable", 1},
    {RegKind::kNative, "Menu_new", 1},
    {RegKind::kNative, "Menu_newText", 1},
    {RegKind::kNative, "Menu_newAt", 1},
    {RegKind::kNative, "Menu_newTextAt", 1},
    {RegKind::kType, "MENUBAR", 1, RegReader::kAnswersNull},
    {RegKind::kRootScanner, "menu bar", 1},
    {RegKind::kNative, "MenuBar_show", 1},
    {RegKind::kNative, "MenuBar_hide", 1},
    {RegKind::kNative, "MenuBar_get", 1},
    {RegKind::kType, "MENUITEM", 1, RegReader::kAnswersNull},
    {RegKind::kNative, "MenuItem_new", 1},
    {RegKind::kNative, "MenuItem_check", 1},
    {RegKind::kNative, "MenuItem_uncheck", 1},
    {RegKind::kNative, "MenuItem_enable", 1},
    {RegKind::kNative, "MenuItem_disable", 1},
    {RegKind::kNative, "MenuItem_show", 1},
    {RegKind::kNative, "MenuItem_hide", 1},
    {RegKind::kNative, "MenuItem_select", 1},
    {RegKind::kNative, "Help_addMenuItem", 1},
};

std::span<const RegGroup> Groups() {
  static const std::vector<RegGroup> kGroups =
      RunGroupsWith({{"menus", kRows}, {"input", Registration_Input()}});
  return kGroups;
}

const std::map<std::string, std::string>& Parents() {
  static const std::map<std::string, std::string> kParents = [] {
    auto p = DisplayParents();
    p["String"] = "ThingValue";
    p["Coordinate2D"] = "ThingValue";
    p["MENU"] = "XyObject";
    p["MENUBAR"] = "display object";
    p["MENUITEM"] = "display object";
    return p;
  }();
  return kParents;
}

class MenusRunTest : public ProgramTest {
 protected:
  MenusRunTest() : program_(Groups(), Parents(), InRunOverloads()) {}
  void SetUp() override {
    ProgramTest::SetUp();
    VgaWin_resetForTesting();
    Menus_resetForTesting();
    ResetTestValues();
    Seen().clear();
    AddTestNatives();
    Display_registerNatives();
    Events_registerNatives();
    Natives_add("Mn_Arg", &PushMadeArg);
    Natives_add("Mn_Keep", &KeepTop);
    Natives_add("Mn_Add", &AddEntry);
    Natives_add("Mn_UseMenu", &UseMenu);
    Natives_add("Mn_It", &PushIt);
    Natives_add("Mn_Drop", [](ExecutionContext* c) { return c->returnNothingPop1(); });
    window_.SetDesktop(640, 480);
    window_.SetModes({{640, 480, 32}});
    VgaWin_SetInstance(&window_);
  }
  void TearDown() override {
    ResetTestValues();
    Menus_resetForTesting();
    VgaWin_resetForTesting();
    ProgramTest::TearDown();
  }
  testkit::Script script() { return testkit::Script(program_); }
  // Runs the code; answers the error that ended the program, or "".
  std::string run(const testkit::Script& s) {
    loadProgram(program_, Groups(), s);
    return guarded([] { MainLoop_Run(); });
  }
  template <class F>
  std::string guarded(F f) {
    try {
      f();
    } catch (const FatalError& e) {
      while (ValueStack_depth() > 0) ValueStack_Drop();
      return e.text;
    }
    return "";
  }
  std::int32_t text(const std::string& t) {
    return AddArg([t] { return ScriptText_new(t); });
  }
  std::int32_t point(int x, int y) {
    return AddArg([x, y] { return Coordinate2D_New(x * 256, y * 256); });
  }
  // `MenuItem_new text`, with a When handler for the chosen event that
  // notes `mark`, kept; leaves the item.
  void item(testkit::Script& s, const std::string& t, std::int32_t mark = 0) {
    s.Cmd("Mn_Arg").Int32(text(t)).Cmd("MenuItem_new").Cmd("Mn_Keep");
    if (mark) {
      testkit::Script handler = script();
      handler.Cmd("Test_Mark").Int32(mark);
      testkit::Script in = script();
      in.Cmd("Events_WhenEvent").Id(kEventMenuChosen).Block(handler);
      s.Cmd("In_Run").Block(in).Cmd("Mn_It");
    }
  }
  void openWindow() {
    VgaWin_CurrentModeQuery();
    ASSERT_TRUE(VgaWin_WindowExists());
  }
  // A click (press and release) at a client point, queued.
  void click(int x, int y) {
    window_.PushInput({plat::WM_LBUTTONDOWN, plat::MK_LBUTTON, plat::MakePointParam(x, y)});
    window_.PushInput({plat::WM_LBUTTONUP, 0, plat::MakePointParam(x, y)});
  }
  // Hands every waiting message to the window procedure.
  void pump() {
    plat::WinMessage m;
    while (window_.PeekMessage(&m)) VgaWin_WindowProc(m.message, m.w_param, m.l_param);
  }
  plat::HeadlessWindow window_;
  testkit::EngineProgram program_;
};

std::vector<std::uint8_t> Rgb(const std::uint8_t* c) { return {c[0], c[1], c[2]}; }

// The bar "File Edit" shown on the window: its picture lies on the window's
// top rows and the display moved down by its height; the File drop-down holds
// a checked item, a greyed item, a separator and a greyed checked item.
TEST_F(MenusRunTest, TheBarAndItsDropDownArePaintedWithChecksGreyAndSeparators) {
  openWindow();
  testkit::Script s = script();
  s.Cmd("Mn_Arg").Int32(text("")).Cmd("Menu_newText").Cmd("Mn_Keep");
  s.Cmd("Mn_Arg").Int32(text("&File")).Cmd("Menu_newText");
  item(s, "&Open");
  s.Cmd("MenuItem_check").Cmd("Mn_It").Cmd("Mn_Add");
  item(s, "Save");
  s.Cmd("MenuItem_disable").Cmd("Mn_It").Cmd("Mn_Add");
  item(s, "-");
  s.Cmd("Mn_Add");
  item(s, "Print\tCtrl+P");
  s.Cmd("MenuItem_check").Cmd("Mn_It").Cmd("MenuItem_disable").Cmd("Mn_It").Cmd("Mn_Add");
  item(s, "Hidden");
  s.Cmd("MenuItem_hide").Cmd("Mn_It").Cmd("Mn_Add");
  s.Cmd("Mn_Add");
  s.Cmd("Mn_Arg").Int32(text("Edit")).Cmd("Menu_newText").Cmd("Menu_disable").Cmd("Mn_It").Cmd("Mn_Add");
  s.Cmd("MenuBar_get").Cmd("Mn_UseMenu").Cmd("MenuBar_show");
  ASSERT_EQ(run(s), "");
  ASSERT_TRUE(Seen().empty()) << Seen()[0];

  const MenuTree* tree = MenuBar_shownTree();
  ASSERT_NE(tree, nullptr);
  ASSERT_EQ(tree->rows.size(), 2u);
  EXPECT_EQ(VgaWin_DisplayOrigin().y, kMenuBarHeight);
  EXPECT_TRUE(VgaWin_hooks().hasMenu());
  EXPECT_EQ(window_.ClientSize().y, 480 + kMenuBarHeight);

  // the window's top rows are the bar's picture
  const MenuImage bar = MenuDraw_bar(*tree, 640, -1);
  const MenuColors& c = Menu_colors();
  const std::vector<std::uint8_t> surface = window_.Rgb();
  ASSERT_EQ(window_.Layout().width, 640);
  ASSERT_GE(surface.size(), bar.rgb.size());
  EXPECT_TRUE(std::equal(bar.rgb.begin(), bar.rgb.end(), surface.begin()));
  EXPECT_EQ(Rgb(bar.at(0, kMenuBarHeight - 1)), Rgb(c.shadow));
  // File in black, Edit greyed: the darkest ink of each cell
  const std::vector<plat::ScreenRect> cells = MenuDraw_barCells(*tree);
  auto darkest = [](const MenuImage& image, const plat::ScreenRect& r) {
    int least = 255;
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) least = std::min<int>(least, image.at(x, y)[1]);
    return least;
  };
  EXPECT_EQ(darkest(bar, cells[0]), 0);
  EXPECT_EQ(darkest(bar, cells[1]), c.grayed[1]);
  window_.WritePng((DriveC() / "menubar.png").string());

  // the drop-down: Open, Save, separator, Print (Hidden left out)
  const MenuTree& file = *tree->rows[0].popup;
  ASSERT_EQ(file.rows.size(), 4u);
  plat::ScreenPoint size;
  const std::vector<plat::ScreenRect> rows = MenuDraw_rows(file, &size);
  const MenuImage drop = MenuDraw_dropDown(file, -1);
  plat::WriteRgbPng((DriveC() / "dropdown.png").string(), drop.width, drop.height, drop.rgb);
  auto checkInk = [&](std::size_t row) {
    int least = 255;
    for (int y = rows[row].top; y < rows[row].bottom; ++y)
      for (int x = kMenuCheckLeft; x < kMenuCheckLeft + 7; ++x)
        least = std::min<int>(least, drop.at(x, y)[1]);
    return least;
  };
  EXPECT_EQ(checkInk(0), 0);            // checked
  EXPECT_EQ(checkInk(1), c.face[1]);    // not checked
  EXPECT_EQ(checkInk(3), c.grayed[1]);  // checked and greyed
  EXPECT_EQ(darkest(drop, {kMenuTextLeft, rows[1].top, rows[1].right, rows[1].bottom}), c.grayed[1]);
  EXPECT_EQ(darkest(drop, {kMenuTextLeft, rows[0].top, rows[0].right, rows[0].bottom}), 0);
  // the separator: a shadow line over a light one, nothing else
  const plat::ScreenRect& sep = rows[2];
  const int mid = sep.top + sep.Height() / 2 - 1;
  for (int x = sep.left + 2; x < sep.right - 2; ++x) {
    ASSERT_EQ(Rgb(drop.at(x, mid)), Rgb(c.shadow));
    ASSERT_EQ(Rgb(drop.at(x, mid + 1)), Rgb(c.light));
    ASSERT_EQ(Rgb(drop.at(x, sep.top)), Rgb(c.face));
  }
}

// A popup placed in a display object: a click on its second item runs that
// item's handler (and only it); a click outside chooses nothing.
TEST_F(MenusRunTest, AClickOnAPopupItemRunsItsHandler) {
  openWindow();
  testkit::Script s = script();
  s.Cmd("objectNew").Id(0).Cmd("Mn_Keep");
  s.Cmd("Mn_Arg").Int32(point(100, 380)).Cmd("Menu_newAt").Cmd("Mn_Keep");
  item(s, "One", 1);
  s.Cmd("Mn_Add");
  item(s, "-", 2);
  s.Cmd("Mn_Add");
  item(s, "Two", 3);
  s.Cmd("Mn_Add");
  s.Cmd("Mn_Add");  // the menu into the display object
  s.Cmd("Mn_Drop");
  ASSERT_EQ(run(s), "");

  auto* menu = dynamic_cast<Menu*>(Kept()[1]);
  ASSERT_NE(menu, nullptr);
  const std::shared_ptr<MenuTree> tree = Menu_build(menu);
  plat::ScreenPoint size;
  const std::vector<plat::ScreenRect> rows = MenuDraw_rows(*tree, &size);
  // the menu's corner, 100 across and 380 up, is the popup's top-left
  const int left = 100;
  const int top = 480 - 380;
  struct Case {
    int x, y;
    std::vector<std::string> seen;
  };
  const std::vector<Case> cases = {
      {left + 30, top + (rows[2].top + rows[2].bottom) / 2, {"3"}},  // Two
      {left + 30, top + (rows[1].top + rows[1].bottom) / 2, {}},     // the separator: nothing, then Escape
      {left - 20, top - 20, {}},                                     // outside
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.y);
    Seen().clear();
    click(c.x, c.y);
    window_.PushKeyDown(plat::VK_ESCAPE, 0, u"");
    Menu_show(menu, true, true);
    pump();
    ASSERT_EQ(guarded([] { PlayList_Play(); }), "");
    std::vector<std::string> marks;
    for (const std::string& m : Seen()) marks.push_back(m.substr(0, m.find('@')));
    EXPECT_EQ(marks, c.seen);
  }
}

// A click on the bar's title opens its drop-down; a click on an item posts
// the command, whose handler runs on the next pass.
TEST_F(MenusRunTest, AClickOnTheBarChoosesFromItsDropDown) {
  openWindow();
  testkit::Script s = script();
  s.Cmd("Mn_Arg").Int32(text("")).Cmd("Menu_newText").Cmd("Mn_Keep");
  s.Cmd("Mn_Arg").Int32(text("Game")).Cmd("Menu_newText");
  item(s, "New", 1);
  s.Cmd("Mn_Add");
  item(s, "Quit", 2);
  s.Cmd("Mn_Add");
  s.Cmd("Mn_Add");
  s.Cmd("MenuBar_get").Cmd("Mn_UseMenu").Cmd("MenuBar_show");
  ASSERT_EQ(run(s), "");
  const MenuTree* tree = MenuBar_shownTree();
  ASSERT_NE(tree, nullptr);
  const std::vector<plat::ScreenRect> cells = MenuDraw_barCells(*tree);
  const std::vector<plat::ScreenRect> rows = MenuDraw_rows(*tree->rows[0].popup, nullptr);
  const int quitY = kMenuBarHeight + (rows[1].top + rows[1].bottom) / 2;
  const std::vector<std::uint8_t> before = window_.Rgb();
  window_.PushInput({plat::WM_LBUTTONDOWN, plat::MK_LBUTTON, plat::MakePointParam(cells[0].left + 4, 5)});
  click(cells[0].left + 20, quitY);
  pump();
  EXPECT_EQ(window_.Rgb(), before);  // what the drop-down covered is back
  ASSERT_EQ(guarded([] { PlayList_Play(); }), "");
  EXPECT_EQ(Seen(), std::vector<std::string>{"2@1"});
}

// The window timer's nudge, a move to (0, 0), neither opens the bar's first
// drop-down nor moves the hot row of a popup over the window's corner: the
// keys go on choosing in the menu that is open.
TEST_F(MenusRunTest, TheTimersNudgeDoesNotMoveAnOpenMenu) {
  openWindow();
  testkit::Script s = script();
  s.Cmd("Mn_Arg").Int32(text("")).Cmd("Menu_newText").Cmd("Mn_Keep");
  s.Cmd("Mn_Arg").Int32(text("File")).Cmd("Menu_newText");
  item(s, "New", 1);
  s.Cmd("Mn_Add").Cmd("Mn_Add");
  s.Cmd("Mn_Arg").Int32(text("Edit")).Cmd("Menu_newText");
  item(s, "Cut", 2);
  s.Cmd("Mn_Add");
  item(s, "Paste", 3);
  s.Cmd("Mn_Add").Cmd("Mn_Add");
  s.Cmd("MenuBar_get").Cmd("Mn_UseMenu").Cmd("MenuBar_show");
  // a popup whose top-left corner is the display's
  s.Cmd("objectNew").Id(0).Cmd("Mn_Keep");
  s.Cmd("Mn_Arg").Int32(point(0, 480)).Cmd("Menu_newAt").Cmd("Mn_Keep");
  item(s, "One", 4);
  s.Cmd("Mn_Add");
  item(s, "Two", 5);
  s.Cmd("Mn_Add").Cmd("Mn_Add").Cmd("Mn_Drop");
  ASSERT_EQ(run(s), "");
  const MenuTree* tree = MenuBar_shownTree();
  ASSERT_NE(tree, nullptr);
  const std::vector<plat::ScreenRect> cells = MenuDraw_barCells(*tree);
  ASSERT_EQ(cells.size(), 2u);
  ASSERT_LE(cells[0].left, 0);  // the nudge's point is on File's title
  auto nudgeDownEnter = [this] {
    window_.PushInput({plat::WM_MOUSEMOVE, 0, 0});
    window_.PushKeyDown(plat::VK_DOWN, 0, u"");
    window_.PushKeyDown(plat::VK_RETURN, 0, u"");
  };
  auto marks = [] {
    std::vector<std::string> out;
    for (const std::string& m : Seen()) out.push_back(m.substr(0, m.find('@')));
    return out;
  };

  // Edit opened by a click on its title
  Seen().clear();
  window_.PushInput({plat::WM_LBUTTONDOWN, plat::MK_LBUTTON, plat::MakePointParam(cells[1].left + 4, 5)});
  nudgeDownEnter();
  pump();
  ASSERT_EQ(guarded([] { PlayList_Play(); }), "");
  EXPECT_EQ(marks(), std::vector<std::string>{"2"});

  // the popup at the display's corner, which is the window's once the bar
  // is hidden
  MenuBar_existing()->setShown(false);
  ASSERT_EQ(VgaWin_DisplayOrigin().y, 0);
  auto* popup = dynamic_cast<Menu*>(Kept()[5]);
  ASSERT_NE(popup, nullptr);
  Seen().clear();
  window_.PushKeyDown(plat::VK_DOWN, 0, u"");
  nudgeDownEnter();
  Menu_show(popup, true, true);
  pump();
  ASSERT_EQ(guarded([] { PlayList_Play(); }), "");
  EXPECT_EQ(marks(), std::vector<std::string>{"5"});
}

// Radio selection unchecks every other item of the menu but separators
// (and not the items of its sub-menus); the item itself is checked, in a
// menu or not.
TEST_F(MenusRunTest, SelectingAnItemUnchecksItsSiblingsButNotSeparators) {
  testkit::Script s = script();
  s.Cmd("Menu_new");
  for (const char* t : {"A", "-", "B", "C"}) {
    item(s, t);
    s.Cmd("MenuItem_check").Cmd("Mn_It").Cmd("Mn_Add");
  }
  s.Cmd("Mn_Arg").Int32(text("Sub")).Cmd("Menu_newText");
  item(s, "D");
  s.Cmd("MenuItem_check").Cmd("Mn_It").Cmd("Mn_Add").Cmd("Mn_Add");
  s.Cmd("Mn_Keep").Cmd("Mn_Drop");
  s.Cmd("Mn_Arg")
      .Int32(AddArg([] { return Kept()[2]; }))
      .Cmd("MenuItem_uncheck")
      .Cmd("Mn_It")
      .Cmd("MenuItem_select");
  item(s, "E");
  s.Cmd("MenuItem_select");
  ASSERT_EQ(run(s), "");
  std::vector<bool> checked;
  for (Thing* t : std::span(Kept()).first(5)) checked.push_back(dynamic_cast<MenuItem*>(t)->checked());
  EXPECT_EQ(checked, (std::vector<bool>{false, true, true, false, true}));
  auto* alone = dynamic_cast<MenuItem*>(Kept().back());
  ASSERT_NE(alone, nullptr);
  EXPECT_EQ(alone->text(), "E");
  EXPECT_TRUE(alone->checked());
}

// Shift settings: -137 is refused while -5 is on; -5 follows the screen.
TEST_F(MenusRunTest, ShiftIsRefusedUnderAutoShiftWhichFollowsTheScreen) {
  struct Case {
    int desktopHeight;
    bool shifted;
  };
  for (const Case& c : {Case{480 + kMenuBarHeight, false}, Case{480 + kMenuBarHeight - 1, true}}) {
    SCOPED_TRACE(c.desktopHeight);
    TearDown();
    SetUp();
    window_.SetDesktop(640, c.desktopHeight);
    testkit::Script s = script();
    s.Cmd("MenuBar_get")
        .Cmd("Things_SetState")
        .Id(kMenuBarShiftedId)
        .Cmd("Mn_It");  // allowed: no auto shift yet
    s.Cmd("Things_SetState").Id(kMenuBarAutoShiftId).Cmd("Mn_It");
    s.Cmd("Things_ClearState").Id(kMenuBarShiftedId);
    EXPECT_EQ(run(s), "Error setting state value");
    MenuBar* bar = MenuBar_existing();
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->autoShift());
    EXPECT_EQ(bar->shifted(), c.shifted);
    EXPECT_EQ(bar->stateValueMode(1, kMenuBarShiftedId), -1);
    EXPECT_EQ(bar->shifted(), c.shifted);
  }
}

// Alt+Space tracks the system menu: Size is greyed (a click there chooses
// nothing), the help item a script added reaches the window's help.
TEST_F(MenusRunTest, AltSpaceShowsTheSystemMenuWithTheHelpItem) {
  openWindow();
  testkit::Script s = script();
  s.Cmd("Mn_Arg").Int32(text("&Help me")).Cmd("Help_addMenuItem");
  s.Cmd("Menu_new");
  ASSERT_EQ(run(s), "");
  static int helpOpened;
  helpOpened = 0;
  VgaWin_hooks().openHelp = [] { ++helpOpened; };
  const MenuTree tree = Menu_systemMenu();
  ASSERT_EQ(tree.rows.back().id, kHelpCommand);
  EXPECT_EQ(tree.rows.back().text, "&Help me");
  const std::vector<plat::ScreenRect> rows = MenuDraw_rows(tree, nullptr);
  auto rowOf = [&tree](std::uint32_t id) {
    for (std::size_t i = 0; i < tree.rows.size(); ++i)
      if (tree.rows[i].id == id) return i;
    return tree.rows.size();
  };
  const std::size_t size = rowOf(plat::SC_SIZE);
  ASSERT_LT(size, rows.size());
  EXPECT_TRUE(tree.rows[size].grayed);
  const plat::WinMessage altSpace{plat::WM_SYSKEYDOWN, plat::VK_SPACE, plat::MakeKeyParam(plat::KF_ALTDOWN)};
  click(10, (rows[size].top + rows[size].bottom) / 2);
  window_.PushKeyDown(plat::VK_ESCAPE, 0, u"");
  VgaWin_WindowProc(altSpace.message, altSpace.w_param, altSpace.l_param);
  EXPECT_EQ(helpOpened, 0);
  click(10, (rows.back().top + rows.back().bottom) / 2);
  VgaWin_WindowProc(altSpace.message, altSpace.w_param, altSpace.l_param);
  EXPECT_EQ(helpOpened, 1);
}

TEST_F(MenusRunTest, ShowingTheBarWithoutAMenuIsAScriptError) {
  testkit::Script s = script();
  s.Cmd("MenuBar_get").Cmd("MenuBar_hide").Cmd("MenuBar_get").Cmd("MenuBar_show");
  EXPECT_EQ(run(s), "Can't display menuBar: no menu set.");
}

// A bar that takes room grows the window's surface by its height, so the
// display's bottom row still shows; a shifted bar lies over the display's
// top rows and the surface keeps the display's size.
TEST_F(MenusRunTest, ABarThatTakesRoomGrowsTheSurfaceByItsHeight) {
  struct Case {
    bool shifted;
    int originY, surfaceHeight;
  };
  for (const Case& c : {Case{false, kMenuBarHeight, 480 + kMenuBarHeight}, Case{true, 0, 480}}) {
    SCOPED_TRACE(c.shifted);
    TearDown();
    SetUp();
    openWindow();
    testkit::Script s = script();
    s.Cmd("Mn_Arg").Int32(text("")).Cmd("Menu_newText").Cmd("Mn_Keep");
    s.Cmd("Mn_Arg").Int32(text("Game")).Cmd("Menu_newText");
    item(s, "New");
    s.Cmd("Mn_Add").Cmd("Mn_Add");
    s.Cmd("MenuBar_get");
    if (c.shifted) s.Cmd("Things_SetState").Id(kMenuBarShiftedId).Cmd("Mn_It");
    s.Cmd("Mn_UseMenu").Cmd("MenuBar_show");
    ASSERT_EQ(run(s), "");
    ASSERT_NE(MenuBar_shownTree(), nullptr);
    EXPECT_EQ(VgaWin_DisplayOrigin().y, c.originY);
    EXPECT_EQ(window_.Layout().height, c.surfaceHeight);
    ASSERT_NE(VgaWin_Device(), nullptr);
    EXPECT_EQ(VgaWin_Device()->height(), c.surfaceHeight);
    // the display's bottom row lands in the surface
    const int bottom = c.originY + 479;
    VgaWin_FillRect({0, bottom, 639, bottom}, 200);
    EXPECT_EQ(VgaWin_Device()->indexAt(0, bottom), 200);
    EXPECT_EQ(VgaWin_Device()->indexAt(639, bottom), 200);
    // the bar on the window's top rows
    const MenuImage bar = MenuDraw_bar(*MenuBar_shownTree(), 640, -1);
    const std::vector<std::uint8_t> surface = window_.Rgb();
    EXPECT_TRUE(std::equal(bar.rgb.begin(), bar.rgb.end(), surface.begin()));
    // hidden again, the display takes the window's top rows
    MenuBar_existing()->setShown(false);
    EXPECT_EQ(VgaWin_DisplayOrigin().y, 0);
    EXPECT_EQ(window_.ClientSize().y, 480);
    EXPECT_EQ(window_.Layout().height, 480);
  }
}

// What lies over the display in the window stays there through the frames
// drawn under it: a shifted bar over the display's top rows, and the
// printing dialog (its keys still go to it). Each is shown, then a frame
// copies the whole display (black) to the window.
TEST_F(MenusRunTest, ABarOverTheDisplayAndThePrintingDialogStayOverEachFrame) {
  const MenuColors& colors = Menu_colors();
  struct Case {
    const char* what;
    bool bar;
    int x, y;                 // a window pixel the overlay covers
    const std::uint8_t* rgb;  // its colour there
    int outX, outY;           // a pixel of the display beside it
  };
  // the dialog: 288 x 160 pixels at (78, 90), its caption 20 high inside a
  // frame of 2
  const Case cases[] = {
      {"a shifted bar", true, 600, kMenuBarHeight / 2, colors.face, 600, kMenuBarHeight + 5},
      {"the printing dialog", false, 78 + 288 - 8, 90 + 10, colors.hotFace, 70, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    openWindow();
    ASSERT_TRUE(Display_SetMode(kVgaWinWindowMode));
    if (c.bar) {
      testkit::Script s = script();
      s.Cmd("Mn_Arg").Int32(text("")).Cmd("Menu_newText").Cmd("Mn_Keep");
      s.Cmd("Mn_Arg").Int32(text("Game")).Cmd("Menu_newText");
      item(s, "New");
      s.Cmd("Mn_Add").Cmd("Mn_Add");
      s.Cmd("MenuBar_get").Cmd("Things_SetState").Id(kMenuBarShiftedId).Cmd("Mn_It");
      s.Cmd("Mn_UseMenu").Cmd("MenuBar_show");
      ASSERT_EQ(run(s), "");
      ASSERT_EQ(VgaWin_DisplayOrigin().y, 0);
    } else {
      CancelDialog_open("Printing", "Now printing", "Cancel", nullptr);
      ASSERT_TRUE(CancelDialog_shown());
    }
    const auto at = [&](int x, int y) {
      const std::vector<std::uint8_t> surface = window_.Rgb();
      const std::size_t i = (std::size_t(y) * 640 + std::size_t(x)) * 3;
      return std::vector<std::uint8_t>{surface[i], surface[i + 1], surface[i + 2]};
    };
    const std::vector<std::uint8_t> expected{c.rgb[0], c.rgb[1], c.rgb[2]};
    ASSERT_EQ(at(c.x, c.y), expected);
    Pict& screen = *Display_screenCanvas()->picture();
    for (std::int32_t y = 0; y < screen.height(); ++y) std::fill_n(screen.row(y), screen.width(), 0);
    RectList dirty;
    dirty.add(ShortRect{0, 0, 639, 479});
    Display_Flush(dirty, 0);
    EXPECT_EQ(at(c.x, c.y), expected);
    EXPECT_EQ(at(c.outX, c.outY), (std::vector<std::uint8_t>{0, 0, 0}));
    CancelDialog_resetForTesting();
    Display_Close();
    DisplayPipeline_resetForTesting();
  }
}

// Every window has its system menu, before any script made a menu:
// Alt+Space, F10 and a lone Alt show it (KidProof eats a lone Alt); its
// help item reaches the window's help.
TEST_F(MenusRunTest, TheSystemMenuNeedsNoScriptMenu) {
  const plat::WinMessage altSpace{plat::WM_SYSKEYDOWN, plat::VK_SPACE, plat::MakeKeyParam(plat::KF_ALTDOWN)};
  const plat::WinMessage f10{plat::WM_SYSKEYDOWN, 0x79, 0};
  const plat::WinMessage altDown{plat::WM_SYSKEYDOWN, plat::VK_MENU, plat::MakeKeyParam(plat::KF_ALTDOWN)};
  const plat::WinMessage altUp{plat::WM_SYSKEYUP, plat::VK_MENU, plat::MakeKeyParam(plat::KF_UP)};
  struct Case {
    const char* name;
    std::vector<plat::WinMessage> keys;
    bool kidProof;
    int helpOpened;
  };
  const std::vector<Case> cases = {
      {"Alt+Space", {altSpace}, false, 1},
      {"F10", {f10}, false, 1},
      {"lone Alt", {altDown, altUp}, false, 1},
      {"lone Alt under KidProof", {altDown, altUp}, true, 0},
      {"Alt+Space under KidProof", {altSpace}, true, 1},
  };
  static int helpOpened;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    VgaWin_SetKidProof(c.kidProof);
    openWindow();
    testkit::Script s = script();
    s.Cmd("Mn_Arg").Int32(text("&Help")).Cmd("Help_addMenuItem");
    ASSERT_EQ(run(s), "");
    ASSERT_EQ(MenuBar_existing(), nullptr);
    helpOpened = 0;
    VgaWin_hooks().openHelp = [] { ++helpOpened; };
    const MenuTree tree = Menu_systemMenu();
    const std::vector<plat::ScreenRect> rows = MenuDraw_rows(tree, nullptr);
    ASSERT_EQ(tree.rows.back().id, kHelpCommand);
    // the click on the help row waits for the menu
    click(10, (rows.back().top + rows.back().bottom) / 2);
    for (const plat::WinMessage& k : c.keys) VgaWin_WindowProc(k.message, k.w_param, k.l_param);
    EXPECT_EQ(helpOpened, c.helpOpened);
    pump();
    EXPECT_EQ(helpOpened, c.helpOpened);
  }
}

// The scripts' key handlers see F10, Alt+Space and a lone Alt's release
// before the menus do: a key a handler takes opens no menu; one that no
// handler takes still does.
TEST_F(MenusRunTest, ScriptsTakeMenuKeysBeforeTheMenus) {
  const plat::WinMessage altSpace{plat::WM_SYSKEYDOWN, plat::VK_SPACE, plat::MakeKeyParam(plat::KF_ALTDOWN)};
  const plat::WinMessage f10{plat::WM_SYSKEYDOWN, 0x79, 0};
  const plat::WinMessage altDown{plat::WM_SYSKEYDOWN, plat::VK_MENU, plat::MakeKeyParam(plat::KF_ALTDOWN)};
  const plat::WinMessage altUp{plat::WM_SYSKEYUP, plat::VK_MENU, plat::MakeKeyParam(plat::KF_UP)};
  const plat::WinMessage altA{plat::WM_SYSKEYDOWN, 0x41, plat::MakeKeyParam(plat::KF_ALTDOWN)};
  const plat::WinMessage altAUp{plat::WM_SYSKEYUP, 0x41, plat::MakeKeyParam(plat::KF_ALTDOWN | plat::KF_UP)};
  struct Case {
    const char* name;
    const char* when;     // the system object's key handler
    std::int32_t filter;  // its key code, 0 for none
    std::vector<plat::WinMessage> keys;
    std::vector<std::string> marks;
    int helpOpened;
  };
  const std::vector<Case> cases = {
      {"F10 taken", "Events_WhenKeyDown", 0, {f10}, {"1"}, 0},
      {"F10 left", "Events_WhenKeyDownFiltered", 0x41, {f10}, {}, 1},
      {"Alt+Space taken", "Events_WhenKeyDownFiltered", 0x20020, {altSpace}, {"1"}, 0},
      {"lone Alt's release taken", "Events_WhenKeyUpFiltered", 0x30012, {altDown, altUp}, {"1"}, 0},
      {"lone Alt's release left", "Events_WhenKeyUpFiltered", 0x41, {altDown, altUp}, {}, 1},
      {"lone Alt's press taken, its release left",
       "Events_WhenKeyDownFiltered",
       0x30012,
       {altDown, altUp},
       {"1"},
       1},
      {"Alt with another key", "Events_WhenKeyDownFiltered", 0x41, {altDown, altA, altAUp, altUp}, {}, 0},
  };
  static int helpOpened;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    openWindow();
    VgaWin_WindowProc(plat::WM_ACTIVATE, plat::WA_ACTIVE, 0);
    VgaWin_WindowProc(plat::WM_SETFOCUS, 0, 0);
    testkit::Script handler = script();
    handler.Cmd("Test_Mark").Int32(1);
    testkit::Script in = script();
    if (c.filter) in.Cmd("keyFromCode").Int32(c.filter);
    in.Cmd(c.when).Block(handler);
    testkit::Script s = script();
    s.Cmd("Mn_Arg").Int32(text("&Help")).Cmd("Help_addMenuItem");
    s.Id(kSystemObjectNameId).Cmd("In_Run").Block(in);
    ASSERT_EQ(run(s), "");
    Seen().clear();
    helpOpened = 0;
    VgaWin_hooks().openHelp = [] { ++helpOpened; };
    const MenuTree tree = Menu_systemMenu();
    const std::vector<plat::ScreenRect> rows = MenuDraw_rows(tree, nullptr);
    for (const plat::WinMessage& k : c.keys) {
      if (k.w_param == plat::VK_SPACE)
        window_.PushKeyDown(plat::VK_SPACE, plat::KF_ALTDOWN, u" ");
      else
        window_.PushInput(k);
    }
    // a menu that opens takes the click on its help row
    click(10, (rows.back().top + rows.back().bottom) / 2);
    pump();
    ASSERT_EQ(guarded([] { PlayList_Play(); }), "");
    std::vector<std::string> marks;
    for (const std::string& m : Seen()) marks.push_back(m.substr(0, m.find('@')));
    EXPECT_EQ(marks, c.marks);
    EXPECT_EQ(helpOpened, c.helpOpened);
  }
}

}  // namespace
}  // namespace enginetest
