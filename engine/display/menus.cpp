/*
 * Keeps the script-visible menus, items and window bar, and turns them into MenuTree snapshots
 * that the drawing and tracking code works from. When a text or state changes, Menu_refresh
 * redraws the bar if the changed menu lies under the shown one. A choice comes back as a command
 * id, which Menu_onCommand looks up in the live entries and sends to the item as an event. One
 * MenuState holds the bar, the shown menu with its snapshot and the popup being tracked.
 */
#include "engine/display/menus.h"

#include <algorithm>
#include <ostream>
#include <utility>

#include "engine/display/events.h"
#include "engine/display/menu_draw.h"
#include "engine/display/vgawin.h"
#include "engine/foundation/charmap.h"
#include "engine/foundation/errors.h"
#include "engine/foundation/mempool.h"
#include "engine/runtime/coordinates.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/lists.h"
#include "engine/runtime/natives.h"
#include "engine/runtime/nullvalue.h"
#include "engine/runtime/numbervalue.h"
#include "engine/runtime/scripttext.h"
#include "engine/runtime/startup.h"
#include "engine/runtime/sysobject.h"

namespace {

struct MenuState {
  // Raised before use, so the first item gets 1. Tracking answers 0 for a cancel.
  std::uint16_t lastCommandId = 0;
  RefPtr<MenuBar> bar;
  // The menu the window's bar was built from, and that window menu.
  RefPtr<Menu> shownMenu;
  // Set and cleared together with shownMenu; a null tree means that no bar is built.
  std::shared_ptr<MenuTree> shownTree;
  // The menu tracked as a popup.
  RefPtr<Menu> trackedPopup;
};

MenuState& M() {
  static MenuState state;
  return state;
}

// Local code-page text as 16-bit characters.
std::u16string WideOf(const std::string& local) {
  // One unit per byte plus a terminating zero. The vector starts zeroed and the loop below stops
  // at the first zero, so a shorter result ends where its text ends.
  std::vector<std::uint16_t> out(local.size() + 1);
  LocalToUnicode(out.data(), local.c_str(), out.size());
  std::u16string text;
  for (std::uint16_t c : out) {
    if (!c) break;
    text.push_back(static_cast<char16_t>(c));
  }
  return text;
}

// Null for a missing entry and for a container that is no menu, so callers need only one test.
Menu* MenuOf(Entry* entry) {
  Thing* container = entry ? entry->container() : nullptr;
  return dynamic_cast<Menu*>(container);
}

// The window's size follows the bar (the frame grows by the bar's room).
void ResizeWindow() {
  plat::Window* w = VgaWin_Window();
  if (!w || VgaWin_KidProof()) return;
  plat::ScreenPoint frame = VgaWin_FrameSize();
  const MenuBar* bar = MenuBar_existing();
  // Reads shownTree and the bar's flags as they stand, so callers change those first. A visible,
  // unshifted bar with a tree adds 20 pixels to the height; otherwise nothing is added.
  if (bar && bar->visible() && !bar->shifted() && MenuBar_shownTree()) frame.y += Menu_height();
  VgaWin_ResizeClient(frame.x, frame.y);
}

void RefreshOwnerOf(MenuItem* item) {
  if (Menu* m = item->ownerMenu()) Menu_refresh(m, false);
}

// The flag access is an argument of this call, so the new value is already stored when the rebuild
// here reads it. Modes 0 and 1 clear and set a flag; other modes just pass the answer through.
std::int16_t Changed(int answer, int mode, Thing* object) {
  if (mode == 0 || mode == 1) {
    if (auto* item = dynamic_cast<MenuItem*>(object)) RefreshOwnerOf(item);
    if (auto* menu = dynamic_cast<Menu*>(object)) Menu_refresh(menu, false);
  }
  return static_cast<std::int16_t>(answer);
}

int ApplyByte(int mode, std::uint8_t* flag) {
  bool on = *flag != 0;
  const int answer = StateValue_ApplyToFlag(mode, &on);
  *flag = on ? 1 : 0;
  return answer;
}

// Storing a string as the text of an item or a menu.
void SetTextProperty(RefObject* owner, std::int16_t, RefObject* value) {
  auto* text = dynamic_cast<ScriptText*>(static_cast<Thing*>(value));
  if (!text) {
    Thing::checkType(static_cast<Thing*>(value), Types_string());
    return;
  }
  const std::string local = Menu_localText(text->text());
  Thing* thing = static_cast<Thing*>(owner);
  // One routine serves both kinds of owner, and the cast that succeeds picks the setter. Each
  // setText also refreshes a shown bar.
  if (auto* item = dynamic_cast<MenuItem*>(thing)) item->setText(local);
  if (auto* menu = dynamic_cast<Menu*>(thing)) menu->setText(local);
}

void SetBarMenu(RefObject* owner, std::int16_t, RefObject* value) {
  auto* bar = dynamic_cast<MenuBar*>(static_cast<Thing*>(owner));
  Thing* v = static_cast<Thing*>(value);
  if (!bar) return;
  if (v && v->isA(Types_null())) {
    // Hiding must come before the menu is dropped: setShown returns early without a menu, which
    // would leave the bar visible and its tree in place.
    bar->setShown(false);
    bar->setMenu(nullptr);
    return;
  }
  auto* link = dynamic_cast<LinkValue*>(v);
  auto* menu = link ? dynamic_cast<Menu*>(link->target()) : nullptr;
  if (!menu) {
    Engine_setCurrentMessage("must be a link to a MENU");
    return;
  }
  bar->setMenu(menu);
}

// Depth first, in entry order.
MenuItem* FindItem(Thing* menu, std::uint16_t id) {
  // Searches the live entries and not the snapshot, so an item hidden since the tree was built is
  // still found. With equal ids the first in this order wins.
  for (Entry* e = menu->firstEntry(); e; e = e->next()) {
    Thing* v = e->value();
    if (auto* item = dynamic_cast<MenuItem*>(v)) {
      if (item->commandId() == id) return item;
    } else if (auto* sub = dynamic_cast<Menu*>(v)) {
      if (MenuItem* found = FindItem(sub, id)) return found;
    }
  }
  return nullptr;
}

// The shown tree needs no mark, as Menu_build fills it with copied texts, ids and flags and no
// object pointers.
void ScanRoots() {
  MenuState& s = M();
  MemPool::markWord(s.bar.get());
  MemPool::markWord(s.shownMenu.get());
  MemPool::markWord(s.trackedPopup.get());
}

// The window's menu messages reach the menus once the window is created or
// the first menu or the bar is made.
void AddHooksOnce() { Menus_addWindowHooks(); }

// Where the bar is drawn: on the display's top row when shifted, else in
// the room above it.
plat::ScreenPoint BarOrigin() {
  const plat::ScreenPoint o = VgaWin_DisplayOrigin();
  MenuBar* bar = M().bar.get();
  // With the display's top at y 20, an unshifted bar is drawn at 0 and a shifted one at 20.
  // Without a bar object the display's own origin is the answer.
  const bool room = bar && !bar->shifted();
  return {o.x, room ? o.y - Menu_height() : o.y};
}

}  // namespace

std::string Menu_localText(const std::u16string& text) {
  std::vector<std::uint16_t> w(text.begin(), text.end());
  w.push_back(0);
  // Room for two bytes per 16-bit unit and a zero: four units get a 9-byte buffer, which is cut
  // back to the converted length below.
  std::string local(text.size() * 2 + 1, '\0');
  UnicodeToLocal(local.data(), w.data(), local.size());
  local.resize(std::char_traits<char>::length(local.c_str()));
  return local;
}

// ---- MenuItem -------------------------------------------------------------------

MenuItem::MenuItem(std::string text)
    : DisplayObject(Types_menuItem()), text_(std::move(text)), commandId_(++M().lastCommandId) {}

// The copy takes over the command id too, instead of drawing a new one from the counter.
MenuItem::MenuItem(const MenuItem& other) = default;

Menu* MenuItem::ownerMenu() const { return MenuOf(owner()); }

void MenuItem::setText(std::string text) {
  text_ = std::move(text);
  RefreshOwnerOf(this);
}

int MenuItem::stateValueMode(int mode, std::int16_t nameId) {
  if (nameId == kMenuCheckedId) return Changed(ApplyByte(mode, &checked_), mode, this);
  if (nameId == kMenuEnabledId) return Changed(ApplyByte(mode, &enabled_), mode, this);
  // The base class stores visibility, but it decides whether Menu_build gives the item a row, so a
  // change has to pass through Changed as well.
  if (nameId == kVisibleNameId) return Changed(DisplayObject::stateValueMode(mode, nameId), mode, this);
  return DisplayObject::stateValueMode(mode, nameId);
}

Entry* MenuItem::getBuiltinProperty(std::int16_t nameId) {
  if (nameId != kMenuTextId) return DisplayObject::getBuiltinProperty(nameId);
  RefPtr<Thing> v(ScriptText_newWide(WideOf(text_)));
  return Values_FreshProperty(this, nameId, v.get(), &SetTextProperty);
}

void MenuItem::describe(std::ostream& out, int indent) {
  out << "MENUITEM: " << text_ << "\n";
  describeEntries(out, indent + 4);
}

DisplayObject* MenuItem::clone() { return new MenuItem(*this); }
Thing* MenuItem::copy() { return clone(); }

// ---- Menu ---------------------------------------------------------------------------

Menu::Menu(std::string text, Point position)
    : XyObject(Types_menu(), XyRect{position.x, position.y, 0, 0}), text_(std::move(text)) {
  AddHooksOnce();
}

void Menu::setText(std::string text) {
  text_ = std::move(text);
  Menu_refresh(this, false);
}

Menu* Menu::topMenu() {
  Menu* m = this;
  // the owner chain is finite; the bound guards a cycle of entries
  for (int depth = 0; depth < 10000; ++depth) {
    Menu* up = MenuOf(m->owner());
    // Stops at a menu that no other menu holds, or when the chain comes back to its start.
    // Menu_refresh compares the result with the shown menu.
    if (!up || up == this) break;
    m = up;
  }
  return m;
}

int Menu::stateValueMode(int mode, std::int16_t nameId) {
  if (nameId == kMenuEnabledId) return Changed(ApplyByte(mode, &enabled_), mode, this);
  if (nameId == kVisibleNameId) return Changed(DisplayObject::stateValueMode(mode, nameId), mode, this);
  return XyObject::stateValueMode(mode, nameId);
}

Entry* Menu::getBuiltinProperty(std::int16_t nameId) {
  if (nameId != kMenuTextId) return XyObject::getBuiltinProperty(nameId);
  RefPtr<Thing> v(ScriptText_newWide(WideOf(text_)));
  return Values_FreshProperty(this, nameId, v.get(), &SetTextProperty);
}

void Menu::describe(std::ostream& out, int indent) {
  Describe_Indent(out, indent);
  out << "MENU: {\n";
  Describe_Indent(out, indent + 4);
  out << "TEXT:  " << text_ << "\n";
  describePoint(out, indent + 4, "START", rect_.corner());
  describeEntries(out, indent + 4);
  Describe_Indent(out, indent);
  out << "}\n";
}

DisplayObject* Menu::clone() { return new Menu(*this); }
Thing* Menu::copy() { return clone(); }

// ---- MenuBar --------------------------------------------------------------------------

MenuBar::MenuBar() : DisplayObject(Types_menuBar()) { setVisible(false); }

std::string MenuBar::setShown(bool on) {
  // Only showing needs a menu; hiding without one quietly succeeds.
  if (on && !menu_) return "Can't display menuBar: no menu set.";
  if (!menu_) return "";
  // The flag is set first because both updateOffset and the resize inside Menu_show read it.
  setVisible(on);
  updateOffset();
  Menu_show(menu_.get(), on, false);
  return "";
}

void MenuBar::updateOffset() {
  // the bar takes room above the display unless it overlays its top
  VgaWin_SetMenuShift(0, visible() && !shifted() ? Menu_height() : 0);
}

void MenuBar::changeShifted(bool on) {
  if (shifted() == on) return;
  shifted_ = on ? 1 : 0;
  updateOffset();
  // Only the bar's place changes, not its rows, so the existing tree is kept. Nothing happens if
  // this menu isn't the one shown.
  if (menu_) Menu_refresh(menu_.get(), true);
}

int MenuBar::stateValueMode(int mode, std::int16_t nameId) {
  if (nameId == kVisibleNameId && (mode == 0 || mode == 1)) {
    // Goes through setShown and not the base class, so that the display offset, the tree and the
    // window size follow the flag.
    const std::string error = setShown(mode == 1);
    if (!error.empty()) {
      ExecutionContext* c = Interp_runningContext();
      Errors_ScriptError(error.c_str(), c ? c->player() : nullptr);
    }
    // The answer is the mode even when setShown gave an error, which has been reported by then.
    return mode;
  }
  if (nameId == kMenuBarShiftedId) {
    // While auto-shift is on, the screen-size test decides the shift, so every mode answers -1 and
    // changes nothing.
    if (autoShift()) return -1;
    bool on = shifted();
    const int answer = StateValue_ApplyToFlag(mode, &on);
    changeShifted(on);
    return answer;
  }
  if (nameId == kMenuBarAutoShiftId) {
    bool on = autoShift();
    const int answer = StateValue_ApplyToFlag(mode, &on);
    autoShift_ = on ? 1 : 0;
    // Switching auto-shift on applies the size test at once; switching it off leaves the bar as it
    // was last placed.
    if ((mode == 0 || mode == 1) && on) changeShifted(Menu_screenTooSmall());
    return answer;
  }
  return DisplayObject::stateValueMode(mode, nameId);
}

Entry* MenuBar::getBuiltinProperty(std::int16_t nameId) {
  if (nameId == kMenuBarMenuId) {
    RefPtr<Thing> v(menu_ ? static_cast<Thing*>(new LinkValue(menu_.get())) : new NullValue());
    return Values_FreshProperty(this, nameId, v.get(), &SetBarMenu);
  }
  if (nameId == kMenuBarHeightId) {
    // The component is the pixel height times 256, so 20 pixels become 5120.
    RefPtr<Thing> v(DistanceValue_FromComponent(Menu_height() * 256));
    return Values_FreshProperty(this, nameId, v.get(), &Builtins_ConstantRoutine);
  }
  return DisplayObject::getBuiltinProperty(nameId);
}

void MenuBar::describe(std::ostream& out, int indent) {
  Describe_Indent(out, indent);
  out << "MENUBAR\n";
  describeEntries(out, indent + 4);
}

const TypeRecord* Types_menu() { return EngineType<"MENU">(); }
const TypeRecord* Types_menuBar() { return EngineType<"MENUBAR">(); }
const TypeRecord* Types_menuItem() { return EngineType<"MENUITEM">(); }

// ---- building, showing, choosing -----------------------------------------------------

std::shared_ptr<MenuTree> Menu_build(Menu* menu) {
  auto tree = std::make_shared<MenuTree>();
  // Hidden entries, and values that are neither item nor menu, get no row, so row numbers can
  // differ from entry positions: with the second of three items hidden, the third becomes row 1.
  for (Entry* e = menu->firstEntry(); e; e = e->next()) {
    Thing* v = e->value();
    if (auto* item = dynamic_cast<MenuItem*>(v)) {
      if (!item->visible()) continue;
      MenuRow row;
      row.text = item->text();
      row.id = item->commandId();
      row.separator = item->isSeparator();
      row.checked = item->checked();
      row.grayed = !item->enabled();
      tree->rows.push_back(std::move(row));
    } else if (auto* sub = dynamic_cast<Menu*>(v)) {
      // A menu that holds itself is skipped, since building it again here would never end.
      if (!sub->visible() || sub == menu) continue;
      MenuRow row;
      row.text = sub->text();
      row.grayed = !sub->enabled();
      // A submenu's row is given no command id: it opens its own tree instead of being chosen. The
      // tree is built even when the row is grayed.
      row.popup = Menu_build(sub);
      tree->rows.push_back(std::move(row));
    }
  }
  return tree;
}

void Menu_show(Menu* menu, bool visible, bool popup) {
  MenuState& s = M();
  if (popup) {
    Entry* holder = menu->owner();
    // The popup's place comes from its screen position, so a menu not held by a display object
    // isn't shown.
    if (!holder || !dynamic_cast<DisplayObject*>(holder->container())) return;
    const Point corner = XyObject_screenPosition(menu);
    const Point pixels = toScreenPixels(corner, false, true);
    const plat::ScreenPoint o = VgaWin_DisplayOrigin();
    const std::shared_ptr<MenuTree> tree = Menu_build(menu);
    // Tracking runs polled procedures, which may drop other references to the menu; this one keeps
    // it alive until the end.
    RefPtr<Menu> keep(menu);
    s.trackedPopup = menu;
    // The pointer hold is given up for the tracking and taken again afterwards only if it was
    // there before.
    const bool held = VgaWin_Captured();
    VgaWin_ReleasePointer();
    const int chosen = MenuTrack_popUp(*tree, {o.x + pixels.x, o.y + pixels.y});
    if (held) VgaWin_HoldPointer();
    // Sent while trackedPopup is still set, so that Menu_onCommand looks for the id in this popup
    // and not in the bar's menu.
    if (chosen) VgaWin_WindowProc(kWmCommand, static_cast<std::uint16_t>(chosen), 0);
    s.trackedPopup = nullptr;
    menu->setVisible(false);
    return;
  }
  if (visible) {
    // The tree has to be in place before ResizeWindow, which adds the bar's room only when there
    // is one.
    s.shownTree = Menu_build(menu);
    s.shownMenu = menu;
    MenuBar* bar = s.bar.get();
    if (!bar || !bar->shifted()) ResizeWindow();
    MenuDraw_presentBar(*s.shownTree, BarOrigin());
    return;
  }
  if (s.shownTree) {
    // Cleared before the resize, so that the window gives up the bar's room.
    s.shownTree = nullptr;
    s.shownMenu = nullptr;
    ResizeWindow();
  }
}

void Menu_refresh(Menu* menu, bool resizeOnly) {
  MenuState& s = M();
  // Comparing the topmost menu lets a change deep in a submenu count, while menus outside the
  // shown bar cost no redraw.
  if (!menu || !s.shownTree || menu->topMenu() != s.shownMenu.get()) return;
  if (resizeOnly) {
    ResizeWindow();
  } else {
    s.shownTree = Menu_build(s.shownMenu.get());
  }
  MenuDraw_presentBar(*s.shownTree, BarOrigin());
}

std::int32_t Menu_onCommand(std::uintptr_t wParam, std::intptr_t) {
  MenuState& s = M();
  const auto id = static_cast<std::uint16_t>(wParam & 0xFFFF);
  Thing* menu = s.trackedPopup.get();
  // Holds the popup while its item is found and sent the event, as the state's own reference is
  // cleared just below.
  RefPtr<Menu> keep(s.trackedPopup.get());
  if (menu) {
    s.trackedPopup = nullptr;
  } else {
    menu = s.shownMenu.get();
  }
  if (!menu) return 0;
  MenuItem* item = FindItem(menu, id);
  if (!item) return 0;
  RefPtr<Thing> null(new NullValue());
  Events_SendToObject(kEventMenuChosen, null.get(), item);
  return 1;
}

void MenuItem_select(MenuItem* item) {
  // the item is checked whether or not a menu holds it
  item->setChecked(true);
  Menu* menu = item->ownerMenu();
  if (!menu) return;
  for (Entry* e = menu->firstEntry(); e; e = e->next()) {
    auto* other = dynamic_cast<MenuItem*>(e->value());
    // Only direct siblings are unchecked; separators and items in submenus keep their state.
    // Choosing C among A, B and C leaves C alone checked.
    if (other && other != item && !other->isSeparator()) other->setChecked(false);
  }
  Menu_refresh(menu, false);
}

MenuBar* MenuBar_get() {
  MenuState& s = M();
  if (!s.bar) {
    AddHooksOnce();
    s.bar = new MenuBar();
    if (const TypeRecord* t = Types_menuBar())
      System_AddHook(t->nameId(), s.bar.get(), &Builtins_EmptyRoutine);
  }
  return s.bar.get();
}

// Never creates the bar, unlike MenuBar_get, so painting and input code can ask freely but must
// expect null.
MenuBar* MenuBar_existing() { return M().bar.get(); }
// The pointer lasts only until the next rebuild or hide replaces the tree; code that tracks a menu
// copies the tree first.
const MenuTree* MenuBar_shownTree() { return M().shownTree.get(); }

int Menu_height() { return kMenuBarHeight; }

bool Menu_screenTooSmall() {
  plat::Window* w = VgaWin_instance();
  if (!w) return false;
  // A desktop exactly as high as the display plus the 20-pixel bar is still large enough; one
  // pixel less is too small.
  return w->DesktopSize().y < Menu_height() + kVgaWinHeight;
}

plat::ScreenPoint Menu_barOrigin() { return BarOrigin(); }

// Item ids start from 1 again and the bar is dropped, but window hooks already added stay.
void Menus_resetForTesting() { M() = MenuState(); }

void Menus_registerRoots() { RootScanners_add("menu bar", &ScanRoots); }
