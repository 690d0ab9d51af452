// The menu natives and the window's menu input: clicks on the bar, Alt and
// F10 open its drop-downs, Alt+Space the system menu.
#include <string>
#include <vector>

#include "engine/display/desktop.h"
#include "engine/display/display_pipeline.h"
#include "engine/display/menu_draw.h"
#include "engine/display/menus.h"
#include "engine/display/vgawin.h"
#include "engine/runtime/coordinates.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/natives.h"
#include "engine/runtime/players.h"
#include "engine/runtime/scripttext.h"

namespace {

constexpr std::uint32_t kScRestore = 0xF120;
constexpr std::uint32_t kScMove = 0xF010;
constexpr std::uint32_t kScMinimize = 0xF020;
constexpr std::uint32_t kScMaximize = 0xF030;
constexpr std::uint32_t kVkF10 = 0x79;

// A string operand in the local code page; false (message set) when the
// operand is no string.
bool LocalOperand(int k, std::string* out) {
  auto* text = ValueStack_Operand<ScriptText>(k, Types_string());
  if (!text) return false;
  *out = Menu_localText(text->text());
  return true;
}

bool PointOperand(int k, Point* out) {
  auto* c = ValueStack_Operand<Coordinate2D>(k, Types_coordinate2D());
  if (!c) return false;
  *out = {c->component(0), c->component(1)};
  return true;
}

std::uint8_t SetState(ExecutionContext* context, const TypeRecord* type, std::int16_t nameId, int mode) {
  auto* object = ValueStack_Operand<Thing>(0, type);
  if (!object) return 0;
  object->stateValueMode(mode, nameId);
  return context->returnTop();
}

// The new menu replaces the native's operands.
std::uint8_t PushMenu(int operands, std::string text, Point at) {
  RefPtr<Thing> menu(new Menu(std::move(text), at));
  if (operands == 0) return ValueStack_PushObject(menu.get());
  if (operands == 2) return ValueStack_DropAndReplaceTop(menu.get());
  return ValueStack_ReplaceTop(menu.get());
}

std::uint8_t MenuPopUp(ExecutionContext* context) {
  auto* menu = ValueStack_Operand<Menu>(0, Types_menu());
  if (!menu) return 0;
  Menu_show(menu, true, true);
  context->player()->setFlags(static_cast<std::uint8_t>(context->player()->flags() | Player::kWaitFrame));
  return context->returnTopYield();
}
std::uint8_t MenuShow(ExecutionContext* c) { return SetState(c, Types_menu(), kVisibleNameId, 1); }
std::uint8_t MenuHide(ExecutionContext* c) { return SetState(c, Types_menu(), kVisibleNameId, 0); }
std::uint8_t MenuEnable(ExecutionContext* c) { return SetState(c, Types_menu(), kMenuEnabledId, 1); }
std::uint8_t MenuDisable(ExecutionContext* c) { return SetState(c, Types_menu(), kMenuEnabledId, 0); }
std::uint8_t MenuNew(ExecutionContext*) { return PushMenu(0, "", {0, 0}); }
std::uint8_t MenuNewText(ExecutionContext*) {
  std::string text;
  if (!LocalOperand(0, &text)) return 0;
  return PushMenu(1, text, {0, 0});
}
std::uint8_t MenuNewAt(ExecutionContext*) {
  Point at;
  if (!PointOperand(0, &at)) return 0;
  return PushMenu(1, "", at);
}
std::uint8_t MenuNewTextAt(ExecutionContext*) {
  std::string text;
  Point at;
  if (!LocalOperand(1, &text) || !PointOperand(0, &at)) return 0;
  return PushMenu(2, text, at);
}

std::uint8_t BarShow(ExecutionContext* context, bool on) {
  auto* bar = ValueStack_Operand<MenuBar>(0, Types_menuBar());
  if (!bar) return 0;
  const std::string error = bar->setShown(on);
  if (!error.empty()) Errors_ScriptError(error.c_str(), context->player());
  return context->returnNothingPop1();
}
std::uint8_t MenuBarShow(ExecutionContext* c) { return BarShow(c, true); }
std::uint8_t MenuBarHide(ExecutionContext* c) { return BarShow(c, false); }
std::uint8_t MenuBarGet(ExecutionContext*) { return ValueStack_PushObject(MenuBar_get()); }

std::uint8_t ItemNew(ExecutionContext*) {
  std::string text;
  if (!LocalOperand(0, &text)) return 0;
  RefPtr<Thing> item(new MenuItem(text));
  return ValueStack_ReplaceTop(item.get());
}
std::uint8_t ItemCheck(ExecutionContext* c) { return SetState(c, Types_menuItem(), kMenuCheckedId, 1); }
std::uint8_t ItemUncheck(ExecutionContext* c) { return SetState(c, Types_menuItem(), kMenuCheckedId, 0); }
std::uint8_t ItemEnable(ExecutionContext* c) { return SetState(c, Types_menuItem(), kMenuEnabledId, 1); }
std::uint8_t ItemDisable(ExecutionContext* c) { return SetState(c, Types_menuItem(), kMenuEnabledId, 0); }
std::uint8_t ItemShow(ExecutionContext* c) { return SetState(c, Types_menuItem(), kVisibleNameId, 1); }
std::uint8_t ItemHide(ExecutionContext* c) { return SetState(c, Types_menuItem(), kVisibleNameId, 0); }
std::uint8_t ItemSelect(ExecutionContext* context) {
  auto* item = ValueStack_Operand<MenuItem>(0, Types_menuItem());
  if (!item) return 0;
  MenuItem_select(item);
  return context->returnTop();
}

// ---- window input ---------------------------------------------------------------------

}  // namespace

MenuTree Menu_systemMenu() {
  MenuTree tree;
  auto add = [&tree](const char* text, std::uint32_t id, bool grayed) {
    MenuRow row;
    row.text = text;
    row.id = static_cast<std::uint16_t>(id);
    row.grayed = grayed;
    row.separator = text[0] == '-';
    tree.rows.push_back(row);
  };
  add("&Restore", kScRestore, true);
  add("&Move", kScMove, false);
  add("&Size", plat::SC_SIZE, true);
  add("Mi&nimize", kScMinimize, false);
  add("Ma&ximize", kScMaximize, true);
  add("-", 0, false);
  add("&Close\tAlt+F4", plat::SC_CLOSE, false);
  if (!Help_menuItemText().empty()) {
    add("-", 0, false);
    add(Help_menuItemText().c_str(), kHelpCommand, false);
  }
  return tree;
}

namespace {

bool BarShown() {
  const MenuBar* bar = MenuBar_existing();
  return bar && bar->visible() && MenuBar_shownTree();
}

void Choose(int id) {
  if (id && VgaWin_Window()) VgaWin_Window()->PostMessage({kWmCommand, static_cast<std::uintptr_t>(id), 0});
}

// A click on a bar title opens its drop-down (an item there is chosen).
std::int32_t OnButtonDown(std::uintptr_t, std::intptr_t lParam) {
  if (!BarShown()) return 0;
  const MenuTree tree = *MenuBar_shownTree();
  const plat::ScreenPoint at = Menu_barOrigin();
  const int x = plat::PointParamX(lParam) - at.x;
  const int y = plat::PointParamY(lParam) - at.y;
  if (y < 0 || y >= kMenuBarHeight) return 0;
  const std::vector<plat::ScreenRect> cells = MenuDraw_barCells(tree);
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (x < cells[i].left || x >= cells[i].right) continue;
    const MenuRow& row = tree.rows[i];
    if (row.popup) {
      Choose(MenuTrack_bar(tree, at, static_cast<int>(i)));
    } else if (!row.separator && !row.grayed) {
      Choose(row.id);
    }
    return 1;
  }
  return 1;  // the bar's empty part
}

// Alt opens the bar when released with no other key pressed meanwhile.
bool g_altAlone = false;

// The window's system menu, tracked at the window's top-left corner; a
// choice goes to the window as WM_SYSCOMMAND.
void TrackSystemMenu() {
  if (VgaWin_hooks().stopMedia) VgaWin_hooks().stopMedia();
  const MenuTree tree = Menu_systemMenu();
  const plat::ScreenPoint at = BarShown() ? Menu_barOrigin() : VgaWin_DisplayOrigin();
  const int id = MenuTrack_popUp(tree, at);
  if (id) VgaWin_WindowProc(plat::WM_SYSCOMMAND, static_cast<std::uintptr_t>(id), 0);
}

// Every press is seen here, taken by a script or not: Alt's own press
// starts a lone Alt (a script may take it and still leave its release to
// the menus), any other press ends it.
std::int32_t NoteKeyPress(std::uintptr_t, std::intptr_t) {
  g_altAlone = false;
  return 0;
}
std::int32_t NoteSysKeyPress(std::uintptr_t wParam, std::intptr_t) {
  g_altAlone = wParam == plat::VK_MENU;
  return 0;
}

// The window's default key processing: only keys no script took get here.
// Every window has its system menu, with or without a bar: Alt+Space shows
// it; lone Alt and F10 open the bar, or the system menu when no bar shows
// (KidProof eats a lone Alt then, as the window does).
std::int32_t OnMenuKey(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
  const bool alt = (plat::KeyFlagsOf(lParam) & plat::KF_ALTDOWN) != 0;
  if (message == plat::WM_SYSKEYDOWN && wParam == plat::VK_MENU) return 0;
  if (message == plat::WM_SYSKEYDOWN && wParam == plat::VK_SPACE && alt) {
    TrackSystemMenu();
    return 1;
  }
  const bool lone = message == plat::WM_SYSKEYUP && wParam == plat::VK_MENU && g_altAlone;
  if (message == plat::WM_SYSKEYUP) g_altAlone = false;
  const bool f10 = (message == plat::WM_SYSKEYDOWN || message == plat::WM_KEYDOWN) && wParam == kVkF10;
  if (!lone && !f10) return 0;
  if (!BarShown()) {
    if (lone && VgaWin_KidProof()) return 0;
    TrackSystemMenu();
    return 1;
  }
  const MenuTree tree = *MenuBar_shownTree();
  Choose(MenuTrack_bar(tree, Menu_barOrigin(), 0));
  return 1;
}

// The bar is drawn again whenever the window is painted.
std::int32_t OnPaint(std::uintptr_t, std::intptr_t) {
  if (BarShown()) MenuDraw_presentBar(*MenuBar_shownTree(), Menu_barOrigin());
  return 0;
}

// A shifted bar lies over the display's top rows: each frame's copy to the
// window would hide it.
void OverShiftedBar(const RectList&) {
  if (BarShown() && MenuBar_existing()->shifted()) MenuDraw_presentBarAgain(Menu_barOrigin());
}

}  // namespace

void Display_registerMenuNatives() {
  Natives_add("Menu_popUp", &MenuPopUp);
  Natives_add("Menu_show", &MenuShow);
  Natives_add("Menu_hide", &MenuHide);
  Natives_add("Menu_enable", &MenuEnable);
  Natives_add("Menu_disable", &MenuDisable);
  Natives_add("Menu_new", &MenuNew);
  Natives_add("Menu_newText", &MenuNewText);
  Natives_add("Menu_newAt", &MenuNewAt);
  Natives_add("Menu_newTextAt", &MenuNewTextAt);
  Menus_registerRoots();
  Natives_add("MenuBar_show", &MenuBarShow);
  Natives_add("MenuBar_hide", &MenuBarHide);
  Natives_add("MenuBar_get", &MenuBarGet);
  Natives_add("MenuItem_new", &ItemNew);
  Natives_add("MenuItem_check", &ItemCheck);
  Natives_add("MenuItem_uncheck", &ItemUncheck);
  Natives_add("MenuItem_enable", &ItemEnable);
  Natives_add("MenuItem_disable", &ItemDisable);
  Natives_add("MenuItem_show", &ItemShow);
  Natives_add("MenuItem_hide", &ItemHide);
  Natives_add("MenuItem_select", &ItemSelect);
  VgaWin_hooks().hasMenu = &BarShown;
  VgaWin_hooks().menuKeys = &OnMenuKey;
  Display_addWindowOverlay(&OverShiftedBar);
  // the system menu's keys work from the window's creation on
  VgaWin_hooks().created = &Menus_addWindowHooks;
}

void Menus_addWindowHooks() {
  if (MsgHook_Has(kWmCommand, &Menu_onCommand)) return;
  MsgHook_Add(kWmCommand, &Menu_onCommand);
  MsgHook_Add(plat::WM_LBUTTONDOWN, &OnButtonDown);
  MsgHook_Add(plat::WM_SYSKEYDOWN, &NoteSysKeyPress);
  MsgHook_Add(plat::WM_KEYDOWN, &NoteKeyPress);
  MsgHook_Add(plat::WM_PAINT, &OnPaint);
}
