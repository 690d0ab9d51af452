// The display window: the engine's one top-level window with its fixed
// 640 x 480 display area, the logical palette of the 256-colour display,
// the display settings, the window procedure and the table of message hooks
// through which other modules receive window messages, mouse capture, the
// cursor choice and the wait cursor.
//
// The window service (platform/window.h) stands in for the desktop: the
// program hands one to `VgaWin_SetInstance`, and until it does the window
// is never created.
#pragma once

#include <cstdint>
#include <string>

#include "engine/display/geometry.h"
#include "platform/window.h"

class ScreenDevice;

constexpr int kVgaWinWidth = 640;
constexpr int kVgaWinHeight = 480;
constexpr int kVgaWinFirstUsable = 10;
constexpr int kVgaWinUsableCount = 236;
constexpr std::uint32_t kHelpCommand = 100;  // the help item of the system menu
constexpr int kVgaWinTimerId = 123;
constexpr int kVgaWinTimerMs = 50000;
// Messages the mouse hook receives when the capture starts and ends.
constexpr std::uint32_t kMsgCaptureStart = 1124;
constexpr std::uint32_t kMsgCaptureEnd = 1125;
// Status of the mode queries: a mode that does not exist.
constexpr int kVgaWinNoSuchMode = 7;

// ---- settings and the decisions they feed --------------------------------

// "r,g,b" with each part 0..255; anything else gives white.
void VgaWin_ParseBorderColor(const char* text, std::uint8_t rgb[3]);
// The screen is switched to 640 x 480 when the switch is on and it is not
// at that size already.
bool VgaWin_FullScreenWanted(bool switchOn, plat::ScreenPoint screen);
// The taskbar is hidden when the switch is on and the screen is at most
// 640 x 480.
bool VgaWin_HideTaskbarWanted(bool switchOn, plat::ScreenPoint screen);
// Where the display area starts in a client area of this size.
plat::ScreenPoint VgaWin_CentringOffset(int clientWidth, int clientHeight);

// ---- message hooks ----------------------------------------------------------

using MsgHookHandler = std::int32_t (*)(std::uintptr_t wParam, std::intptr_t lParam);
// Appends an entry; entries stay in registration order and are never removed.
void MsgHook_Add(std::uint32_t message, MsgHookHandler handler);
// Whether the handler is an entry of the message.
bool MsgHook_Has(std::uint32_t message, MsgHookHandler handler);
// Calls every entry of the message in order until one answers non-zero;
// `found` tells whether any entry matched.
std::int32_t MsgHook_Dispatch(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam, int* found);

// ---- the window -------------------------------------------------------------

// Hooks of the layers above (mouse and keys, multimedia notices): a
// non-zero answer means handled.
using VgaWinHook = std::int32_t (*)(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);
// What the window procedure hands to the layers above; null hooks are
// skipped.
struct VgaWinHooks {
  VgaWinHook mouse = nullptr;
  // The buttons the mouse hook's layer holds down (MK_ flags).
  std::uint32_t (*mouseButtons)() = nullptr;
  VgaWinHook keyboard = nullptr;
  VgaWinHook multimedia = nullptr;
  // Default processing of a key no script took: the menus' keys (F10, a
  // lone Alt, Alt+Space); non-zero when it was a menu key.
  VgaWinHook menuKeys = nullptr;
  // Default processing of a message the procedure does not finish.
  std::intptr_t (*defaultProc)(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) = nullptr;
  // The display repaints a rectangle (display coordinates, edges included).
  void (*repaint)(const ShortRect& area) = nullptr;
  void (*openHelp)() = nullptr;
  void (*closeHelp)() = nullptr;
  void (*closeDisplay)() = nullptr;
  // The menus stop movies, wave output and music before a system menu.
  void (*stopMedia)() = nullptr;
  // The screen's activation event.
  void (*activated)(bool active) = nullptr;
  // Movies are reset when the program loses activation.
  void (*resetMovies)() = nullptr;
  // The software wait cursor goes up or down.
  void (*softwareWaitCursor)(bool show) = nullptr;
  // Whether the current screen's cursor asks for the wait cursor.
  bool (*cursorWantsWait)() = nullptr;
  // Whether the script keeps the engine active through deactivation.
  bool (*keepActive)() = nullptr;
  // The program exits with a code (exit handlers run).
  void (*exitProgram)(int code) = nullptr;
  // Whether a menu bar is shown (and its height when it takes room).
  bool (*hasMenu)() = nullptr;
  // The window icon a script set is applied once the window is shown.
  void (*applyIcon)() = nullptr;
  // The window was created (the menus add their message hooks).
  void (*created)() = nullptr;
  // The hardware palette was shown anew: what paints the window's surface
  // itself (QuickTime movies) paints again over the recoloured screen.
  void (*paletteChanged)() = nullptr;
};
VgaWinHooks& VgaWin_hooks();
// Disables the window's own input: while a hook is set, every mouse and key
// message goes to it alone (a dialog over the window); null enables again.
void VgaWin_SetModalInput(VgaWinHook hook);

// The window service stands for the instance handle.
void VgaWin_SetInstance(plat::Window* window);
// Why the run has no window service (no display could be opened), in words
// for the user; empty when it has one or nobody said.
void VgaWin_SetAbsentReason(const std::string& reason);
const std::string& VgaWin_AbsentReason();
plat::Window* VgaWin_Window();
// Locks an area of the window's surface, restoring a lost surface and retrying
// while it is busy (a few times); null when there is no window or it cannot.
std::uint8_t* VgaWin_LockArea(const plat::ScreenRect& area, int* pitch);
// The window service handed over, whether or not the window exists.
plat::Window* VgaWin_instance();
bool VgaWin_WindowExists();
// Creates the window once (from the mode query); nothing without a window
// service.
void VgaWin_CreateWindow();
// Gives the client area a new size (a menu bar takes room above the
// display or gives it back): windowed, the surface is made again at that
// size and the window painted again.
void VgaWin_ResizeClient(int width, int height);
// Destroys the window (the exit-time path): restores the palette, fills the
// display area with the border colour, closes.
void VgaWin_CloseWindow();

int VgaWin_CurrentModeQuery();
int VgaWin_ModeAvailable(int mode, int* available);
int VgaWin_PaletteRange(int mode, int* usableCount, int* firstEntry);
int VgaWin_SetMode(int mode);

// 6-bit red, green, blue triples; taken only when first..first+count-1 lies
// inside the usable range. The palette counts as changed in every case.
void VgaWin_SetPaletteEntries(const std::uint8_t* triples, int first, int count);
// Blue, green, red, unused quads with 8-bit components; the same range rule.
void VgaWin_SetPaletteQuads(const std::uint8_t* quads, int first, int count);
void VgaWin_AnimatePalette();
int VgaWin_RealizePalette();
std::uint32_t VgaWin_PaletteGeneration();
bool VgaWin_PaletteChanged();
bool VgaWin_PaletteShown();
// The colour (0x00RRGGBB) the window shows for a palette index (its
// palette as set, whether animated yet or not); false without a window.
bool VgaWin_ShownColour(int index, std::uint32_t* rgb);
bool VgaWin_TrueColorMode();
// Sets the true-colour switch; false once the window has been created (the
// caller reports the script error).
bool VgaWin_SetTrueColor(bool on);
// Fills a client rectangle (edges included) with the border colour (-1)
// or a palette index.
void VgaWin_FillRect(const Rect& r, int colour);

std::intptr_t VgaWin_WindowProc(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);
// Sends the pointer's position through the window procedure.
void VgaWin_PostMousePosition();
// The button bits of the last mouse message (1 left, 2 right, 16 middle).
void VgaWin_SetButtonState(std::uint32_t bits);

void VgaWin_CaptureMouse();
void VgaWin_ReleaseMouse();
void VgaWin_HoldPointer();
void VgaWin_ReleasePointer();
bool VgaWin_Captured();
void VgaWin_SetMouseTracked(bool tracked);
// The cursor drawing counts frames since the capture.
void VgaWin_CountFrame();
// Kind 2: the wait cursor handle, 1: the program cursor, 0: only choose.
void VgaWin_SetCursorHandle(int kind, std::intptr_t handle);
void VgaWin_UpdateCursor();
plat::Window::CursorShape VgaWin_CursorChoice();

void VgaWin_RestartWaitTimer();
int VgaWin_CheckWaitCursor();
bool VgaWin_WaitCursorShowing();

// Display geometry.
plat::ScreenPoint VgaWin_DisplayOrigin();
plat::ScreenPoint VgaWin_DisplaySize();
void VgaWin_SetMenuShift(int x, int y);
bool VgaWin_Active();
bool VgaWin_Focused();
bool VgaWin_KidProof();
void VgaWin_SetKidProof(bool on);
ScreenDevice* VgaWin_Device();
const std::uint8_t* VgaWin_BorderColor();
// The window's handle as palette messages name the window that caused a
// change (0 without a window).
std::uintptr_t VgaWin_Handle();
// The minimum and maximum frame size the window procedure answers.
plat::ScreenPoint VgaWin_FrameSize();
// What WM_GETMINMAXINFO's lParam points at: the largest size and position of
// the maximised window and the smallest and largest sizes it may be dragged
// to. The window procedure makes all three sizes the frame size (the window
// cannot be resized) and centres the maximised window on the screen.
struct VgaWinMinMaxInfo {
  plat::ScreenPoint reserved;
  plat::ScreenPoint maxSize;
  plat::ScreenPoint maxPosition;
  plat::ScreenPoint minTrackSize;
  plat::ScreenPoint maxTrackSize;
};

// Blit outlines and palette settle time (the window primitives).
void VgaWin_SetOutlines(bool on);
void VgaWin_SetOutlineHoldTime(int ms);
void VgaWin_SetPaletteSettleTime(int ms);
void VgaWin_SetTitle(const char* title);
const char* VgaWin_Title();
// The title buffer (local code page) as the desktop shows it (UTF-8).
std::string VgaWin_TitleForDesktop(const char* local);

// Forgets every state (tests): the window, hooks, settings read.
void VgaWin_resetForTesting();

// Adds the window primitives and the display-window commands to the native
// routines (called from Display_registerNatives).
void Display_registerWindowNatives();
// What the window primitives set.
bool VgaWin_Outlines();
int VgaWin_OutlineHoldTime();
int VgaWin_PaletteSettleTime();
