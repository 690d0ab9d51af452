// Menus built by scripts: a MENU holds MENUITEMs and further MENUs as its
// entries and shows either as the display window's menu bar (through the one
// MENUBAR object) or as a popup at its own place. Whenever something visible
// changes, the window menu (`MenuTree`) is built again from the objects; a
// choice arrives as a WM_COMMAND message with the item's command id and
// raises the item's built-in event, so that its When handler runs.
//
// The desktop here has no menus of its own: the window menu is drawn by
// menu_draw.h into the window's surface and tracked by our own loop.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/display/displayobject.h"
#include "engine/display/xyobject.h"
#include "platform/window.h"

constexpr std::uint32_t kWmCommand = 273;
// Ids of the menu objects' state values, properties and event.
constexpr std::int16_t kMenuCheckedId = -30;
constexpr std::int16_t kMenuEnabledId = -58;
constexpr std::int16_t kMenuTextId = -196;
constexpr std::int16_t kMenuBarMenuId = -119;
constexpr std::int16_t kMenuBarShiftedId = -137;
constexpr std::int16_t kMenuBarAutoShiftId = -5;
constexpr std::int16_t kMenuBarHeightId = -86;
constexpr std::int16_t kEventMenuChosen = -171;

// ---- the window menu --------------------------------------------------------

// One row of a window menu: an item with its command id, a separator, or a
// popup holding a further menu. Texts are in the local code page.
struct MenuTree;
struct MenuRow {
  std::string text;
  std::uint16_t id = 0;
  bool separator = false;
  bool checked = false;
  bool grayed = false;
  std::shared_ptr<MenuTree> popup;  // set for a sub-menu
};
struct MenuTree {
  std::vector<MenuRow> rows;
};

// ---- the objects ----------------------------------------------------------------

class Menu;

class MenuItem : public DisplayObject {
 public:
  explicit MenuItem(std::string text);
  MenuItem(const MenuItem& other);

  int stateValueMode(int mode, std::int16_t nameId) override;
  Entry* getBuiltinProperty(std::int16_t nameId) override;
  void describe(std::ostream& out, int indent) override;
  DisplayObject* clone() override;
  Thing* copy() override;

  const std::string& text() const { return text_; }
  void setText(std::string text);
  std::uint16_t commandId() const { return commandId_; }
  bool checked() const { return checked_ != 0; }
  bool enabled() const { return enabled_ != 0; }
  void setChecked(bool on) { checked_ = on ? 1 : 0; }
  bool isSeparator() const { return !text_.empty() && text_[0] == '-'; }
  // The menu it is an entry of, or none.
  Menu* ownerMenu() const;

 private:
  std::string text_;
  std::uint16_t commandId_;
  std::uint8_t checked_ = 0;
  std::uint8_t enabled_ = 1;
};

class Menu : public XyObject {
 public:
  Menu(std::string text, Point position);
  Menu(const Menu& other) = default;

  int stateValueMode(int mode, std::int16_t nameId) override;
  Entry* getBuiltinProperty(std::int16_t nameId) override;
  void describe(std::ostream& out, int indent) override;
  DisplayObject* clone() override;
  Thing* copy() override;

  const std::string& text() const { return text_; }
  void setText(std::string text);
  bool enabled() const { return enabled_ != 0; }
  // The menu whose entries (through sub-menus) hold this one, or itself.
  Menu* topMenu();

 private:
  std::string text_;
  std::uint8_t enabled_ = 1;
};

class MenuBar : public DisplayObject {
 public:
  MenuBar();

  int stateValueMode(int mode, std::int16_t nameId) override;
  Entry* getBuiltinProperty(std::int16_t nameId) override;
  void describe(std::ostream& out, int indent) override;

  Menu* menu() const { return menu_.get(); }
  void setMenu(Menu* menu) { menu_ = menu; }
  bool shifted() const { return shifted_ != 0; }
  bool autoShift() const { return autoShift_ != 0; }
  // Shows or hides the bar: "" when done, else the script error's text.
  std::string setShown(bool on);
  // The window's menu offset from `shifted` and the visible flag.
  void updateOffset();
  // Sets `shifted`; on a change the offset and the window's size follow.
  void changeShifted(bool on);

 private:
  RefPtr<Menu> menu_;
  std::int32_t shifted_ = 0;
  std::int32_t autoShift_ = 0;
};

const TypeRecord* Types_menu();
const TypeRecord* Types_menuBar();
const TypeRecord* Types_menuItem();

// ---- building, showing, choosing ----------------------------------------------

// The window menu of a menu's visible entries.
std::shared_ptr<MenuTree> Menu_build(Menu* menu);
// Shows the menu as the bar (`visible`: set, else removed) or, with
// `popup`, tracks it at its place until a choice or a cancel.
void Menu_show(Menu* menu, bool visible, bool popup);
// Builds the shown bar again when `menu` belongs to it (resizeOnly: only
// the window's size follows).
void Menu_refresh(Menu* menu, bool resizeOnly);
// The WM_COMMAND hook: runs the chosen item's handler (1), or 0.
std::int32_t Menu_onCommand(std::uintptr_t wParam, std::intptr_t lParam);
// Checks the item and unchecks the other items of its menu.
void MenuItem_select(MenuItem* item);

// The window's system menu (Alt+Space): what the window can do here, and
// the help item when a script named one.
MenuTree Menu_systemMenu();

// Script text (16-bit characters) in the local code page, as menus keep it.
std::string Menu_localText(const std::u16string& text);

// The one menu bar (made on first use), or none yet.
MenuBar* MenuBar_get();
MenuBar* MenuBar_existing();
// The window menu the bar shows (none when hidden).
const MenuTree* MenuBar_shownTree();
// Bar height in pixels.
int Menu_height();
// The screen cannot show the display and the bar together.
bool Menu_screenTooSmall();

// Where the bar is drawn in the window: on the display's top rows when
// shifted, else in the room above it.
plat::ScreenPoint Menu_barOrigin();

// Forgets the bar, the shown and tracked menus and the id counter (tests).
void Menus_resetForTesting();
// Adds the menus' window-message hooks: the command, clicks on the bar,
// Alt, F10 and Alt+Space, painting.
void Menus_addWindowHooks();
// Adds the bar's root scanner by name.
void Menus_registerRoots();
// Binds the menu natives, the bar's root scanner and the window's hooks.
void Display_registerMenuNatives();
