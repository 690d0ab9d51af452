// The display window's dealings with the desktop: its title, its icon, the
// help file and starting other programs.
#pragma once

#include <functional>
#include <string>
#include <vector>

class Bitmap;

// ---- help ---------------------------------------------------------------------

// The help file's full path ("" when none) and whether help was opened.
const std::string& Help_file();
bool Help_isOpen();
// Opens the help contents when a help file is set; Help_close ends what
// Help_open began.
void Help_open();
void Help_close();
// The system menu's help item: the menus install the handler that puts
// the item (text, id) on the window's system menu; until they do, the text
// is only kept.
constexpr int kHelpMenuItemId = 100;
using HelpMenuItemHandler = void (*)(const std::string& text, int id);
void Help_setMenuItemHandler(HelpMenuItemHandler handler);
const std::string& Help_menuItemText();

// ---- starting programs and documents ----------------------------------------

// Starts a program (a Windows path, with its arguments) or opens a
// document; answers the shell's number (above 32 when started). Tests put
// a stand-in; null restores the shell's.
using DesktopStarter = std::function<int(const std::string& target, const std::vector<std::string>& args)>;
void Desktop_setStarter(DesktopStarter starter);

// ---- the window icon ---------------------------------------------------------

// The largest icon, and the small one used when the picture fits it.
constexpr int kIconSize = 32;
constexpr int kSmallIconSize = 16;
// Keeps the bitmap and applies it: "" when accepted, else the script
// error's text.
std::string WindowIcon_set(Bitmap* bitmap);
// Applies the kept bitmap to the window (nothing without one or without a
// window): "" when done or nothing to do, else the error's text.
std::string WindowIcon_apply();

// Forgets the help file, the icon and the starter (tests).
void Desktop_resetForTesting();

// setWindowTitle, Launcher_run, Help_setFile, Help_addMenuItem,
// Window_setIcon; installs the window's help and icon hooks.
void Display_registerDesktopNatives();
