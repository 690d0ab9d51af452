/*
 * Runs the program's single display window: its creation, geometry, palette, cursor, mouse capture
 * and message handling. Everything works on one shared State, reached through S(). The platform
 * window is set first; the first mode query then creates the display, and from there
 * VgaWin_WindowProc receives each message and passes it to message hooks, the mouse and keyboard
 * layers and the handlers here, in that order. Other parts of the engine join in through
 * VgaWinHooks, whose members may be null. SyncTarget copies the device, origin and timing to the
 * global ScreenTarget and has to follow changes to them.
 */
#include "engine/display/vgawin.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "engine/display/screen_device.h"
#include "engine/display/wingpict.h"
#include "engine/foundation/callproc.h"
#include "engine/foundation/charmap.h"
#include "engine/foundation/diag.h"
#include "engine/foundation/display.h"
#include "engine/foundation/logs.h"
#include "engine/foundation/settings.h"
#include "engine/foundation/widetext.h"
#include "engine/runtime/datablock.h"
#include "engine/runtime/profile_scope.h"
#include "platform/window_proc.h"

namespace {

// The 20 static colours of a 256-colour display: entries 0-9 and 246-255.
constexpr std::uint8_t kStaticColours[20][3] = {
    {0, 0, 0},       {128, 0, 0},     {0, 128, 0},     {128, 128, 0},   {0, 0, 128},
    {128, 0, 128},   {0, 128, 128},   {192, 192, 192}, {192, 220, 192}, {164, 200, 240},
    {255, 251, 240}, {160, 160, 164}, {128, 128, 128}, {255, 0, 0},     {0, 255, 0},
    {255, 255, 0},   {0, 0, 255},     {255, 0, 255},   {0, 255, 255},   {255, 255, 255},
};
// Marks the entries a program may change. InitPalette sets it, the palette setters preserve it,
// and the search for the border colour passes over entries that have it.
constexpr std::uint8_t kReservedFlag = 0x01;

// Plain data, because the entries lie as raw bytes in a block that can move.
struct MsgHookEntry {
  std::uint32_t message;
  MsgHookHandler handler;
};

// The defaults double as the state after a reset for testing, which assigns a fresh State.
struct State {
  // Not owned. It is set before the display is created, so it may be non-null while exists is
  // still false.
  plat::Window* instance = nullptr;
  bool exists = false;
  bool created = false;  // creation ran (it never runs twice)
  std::unique_ptr<ScreenDevice> device;
  // geometry
  int displayWidth = kVgaWinWidth;
  int displayHeight = kVgaWinHeight;
  plat::ScreenPoint centring{0, 0};
  // Added to centring to give the display's origin; its y part is also the room that a menu bar
  // takes.
  plat::ScreenPoint menuShift{0, 0};
  plat::ScreenPoint client{0, 0};
  plat::ScreenPoint screen{0, 0};  // the screen as the rules see it
  bool minimised = false;
  // palette
  bool ownPalette = false;
  // Both are 0 until InitPalette runs, so palette writes before that store nothing.
  int firstUsable = 0;
  int usableCount = 0;
  // Entries may have been written since the last animation. Nothing is animated until paletteShown
  // holds as well.
  bool paletteChanged = false;
  bool paletteShown = false;
  // Set on a size change, so that the palette is realised by the next paint instead of at once.
  bool realizeAtPaint = false;
  // Goes up with each animation that takes effect; realising the palette does not count.
  std::uint32_t generation = 0;
  bool trueColourAllowed = false;
  bool trueColourRead = false;
  bool trueColour = false;
  // settings
  std::uint8_t border[3] = {255, 255, 255};
  bool kidProof = false;
  // Once a command has set KidProof, the settings no longer decide it.
  bool kidProofByCommand = false;
  bool classRegistered = false;
  bool fullScreen = false;
  bool restoreHandlerAdded = false;
  bool taskbarChecked = false;
  bool taskbarHidden = false;
  bool waitIntervalsRead = false;
  std::uint32_t waitInterval = 500;
  std::uint32_t zoomWaitInterval = 2000;
  int hideWaitCursor = -1;  // -1 not read yet
  // input
  bool active = false;
  // Follows activation at once, while active can be kept on by the keepActive hook.
  bool focus = false;
  int timer = 0;
  bool captured = false;
  // Asked for by VgaWin_HoldPointer: capture then applies wherever the pointer is. With tracked
  // alone, it depends on the pointer being inside the display.
  bool held = false;
  bool tracked = false;
  // Keeps the arrow for the first frames of a capture; see SelectCursor.
  int framesSinceCapture = 0;
  std::uint32_t buttons = 0;
  // cursors
  std::intptr_t programCursor = 0;
  std::intptr_t waitCursor = 0;
  bool waitShowing = false;
  std::uint32_t waitDeadline = 0;
  std::uint32_t nextDrain = 0;
  plat::Window::CursorShape cursor = plat::Window::CursorShape::kArrow;
  // outlines and title
  bool outlines = false;
  int outlineHold = 0;
  int settle = 0;
  char title[81] = "Zul";
  VgaWinHooks hooks;
  std::unique_ptr<SizedCacheBlock> msgHooks;
  VgaWinHook modalInput = nullptr;
};

constexpr std::uint32_t kWmQuit = 0x0012;

// Built on first use, so it can be called from anywhere without depending on the order in which
// statics are set up.
State& S() {
  static State s;
  return s;
}

// Lets the foundation layer reach the window without knowing it. Asking for the mode can create
// the window as a side effect.
class VgaWinDisplay : public EngineDisplay {
 public:
  int currentMode() override { return VgaWin_CurrentModeQuery(); }
  void* mainWindow() override { return S().exists ? S().instance : nullptr; }
};
VgaWinDisplay g_display;

bool IsKeyMessage(std::uint32_t m) { return m >= plat::WM_KEYDOWN && m <= plat::WM_KEYLAST; }

// Menu keys get their chance first; a key that the menu takes does not reach the default
// procedure. Without a default procedure the answer is 0.
std::intptr_t Default(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
  const VgaWinHooks& h = S().hooks;
  if (IsKeyMessage(message) && h.menuKeys && h.menuKeys(message, wParam, lParam)) return 0;
  return h.defaultProc ? h.defaultProc(message, wParam, lParam) : 0;
}

void SyncTarget() {
  State& s = S();
  ScreenTarget& t = ScreenTarget_get();
  // The device object outlives WM_DESTROY, so exists decides whether pictures may still be drawn
  // on it.
  t.device = s.exists ? s.device.get() : nullptr;
  const plat::ScreenPoint o = VgaWin_DisplayOrigin();
  const plat::ScreenPoint c = s.instance && s.exists ? s.instance->ClientOrigin() : plat::ScreenPoint{};
  // Pictures are placed relative to the display, so the target needs the client area's origin plus
  // the display's origin inside it.
  t.origin = {c.x + o.x, c.y + o.y};
  t.outlines = s.outlines;
  t.outlineHoldMs = s.outlineHold;
  t.settleMs = s.settle;
  // Called when a picture is drawn, hence it reads the state afresh. True tells the caller that
  // the colours have just changed.
  t.animateIfChanged = [] {
    if (!S().paletteChanged || !S().paletteShown) return false;
    VgaWin_AnimatePalette();
    return true;
  };
}

std::uint32_t ReadInterval(const char* longKey, const char* shortKey, std::uint32_t fallback) {
  const char* v = IniSect_readEither(longKey, shortKey);
  if (!v || !*v) return fallback;
  errno = 0;
  char* end = nullptr;
  const long n = std::strtol(v, &end, 10);
  // Text without a leading number, negative values and values above 0x7FFFFFFF give the fallback.
  // What follows the digits is ignored: "250x" reads as 250. The upper limit suits the signed time
  // comparison in VgaWin_CheckWaitCursor.
  if (end == v || errno == ERANGE || n < 0 || n > 0x7FFFFFFF) return fallback;
  return static_cast<std::uint32_t>(n);
}

void ReadWaitIntervals() {
  State& s = S();
  if (s.waitIntervalsRead) return;
  s.waitIntervalsRead = true;
  s.waitInterval = ReadInterval("WaitInterval", "WaitI", 500);
  s.zoomWaitInterval = ReadInterval("ZoomWaitInterval", "ZoomWI", 2000);
}

void RestoreDisplayModeAtExit(void*) {
  if (S().instance) S().instance->RestoreDisplayMode();
}

void ShowTaskbarAtExit(void*) {
  if (S().taskbarHidden) ZulLog_write("Display window: the taskbar is shown again\n");
  S().taskbarHidden = false;
}

// No desktop lets a program hide its panels: the decision and its exit
// handler are kept, the act is only logged.
void HideTaskbar() {
  State& s = S();
  if (!VgaWin_HideTaskbarWanted(IniSect_switchOn("HideTaskbar"), s.screen)) return;
  // The exit handler is registered once, although this runs at creation and again at every
  // activation.
  if (!s.taskbarChecked) {
    s.taskbarChecked = true;
    Diag_addExitHandler(&ShowTaskbarAtExit, nullptr, 100);
  }
  // Logged only when the flag goes up. ShowTaskbar clears it on deactivation, so the next
  // activation logs again.
  if (!s.taskbarHidden) ZulLog_write("Display window: the taskbar cannot be hidden on this desktop\n");
  s.taskbarHidden = true;
}

void ShowTaskbar() {
  if (S().taskbarHidden) ShowTaskbarAtExit(nullptr);
}

// Needs s.device. Fills all 256 entries, static colours at both ends and changeable black ones
// between, and sets the range that palette writes are checked against.
void InitPalette() {
  State& s = S();
  plat::PaletteEntry entries[256];
  for (int i = 0; i < 256; ++i) {
    // Index 246 becomes static colour 10 and 255 becomes 19; -1 marks the entries in between.
    const int staticIndex = i < 10 ? i : (i >= 246 ? i - 236 : -1);
    if (staticIndex >= 0) {
      entries[i] = {kStaticColours[staticIndex][0], kStaticColours[staticIndex][1],
                    kStaticColours[staticIndex][2], 0};
    } else {
      entries[i] = {0, 0, 0, kReservedFlag};
    }
  }
  s.device->setEntries(0, 256, entries);
  s.firstUsable = kVgaWinFirstUsable;
  s.usableCount = kVgaWinUsableCount;
  // True colour has no palette to realise, so it counts as shown from the start. Otherwise the
  // first paint would have to do that.
  if (s.trueColour) {
    s.device->setTrueColour(true);
    s.ownPalette = false;
    s.paletteShown = true;
  } else {
    s.ownPalette = true;
    s.paletteChanged = false;
    s.paletteShown = false;
  }
}

bool IsIconic() { return S().minimised; }

// Goes through the window procedure directly, so the redraw is finished on return and message
// hooks see both messages.
void Invalidate() {
  // the whole client area is drawn again: erase, then paint
  VgaWin_WindowProc(plat::WM_ERASEBKGND, 0, 0);
  VgaWin_WindowProc(plat::WM_PAINT, 0, 0);
}

void SelectCursor() {
  State& s = S();
  using Shape = plat::Window::CursorShape;
  Shape choice = Shape::kArrow;
  // Without capture it is always the arrow. With capture the program's cursor waits until more
  // than one frame has been counted, while the wait cursor may come at once.
  if (s.captured && (s.framesSinceCapture > 1 || s.waitShowing))
    choice = s.waitShowing ? Shape::kWait : Shape::kProgram;
  s.cursor = choice;
  if (s.exists && s.instance) s.instance->SetCursorShape(choice);
}

bool IsMouseMessage(std::uint32_t m) { return m >= plat::WM_MOUSEMOVE && m <= plat::WM_MOUSELAST; }

bool IsButtonUp(std::uint32_t m) {
  return m == plat::WM_LBUTTONUP || m == plat::WM_RBUTTONUP || m == plat::WM_MBUTTONUP;
}

// The button flag of a button-up message.
std::uint32_t ButtonOfUp(std::uint32_t m) {
  return m == plat::WM_LBUTTONUP   ? plat::MK_LBUTTON
         : m == plat::WM_RBUTTONUP ? plat::MK_RBUTTON
                                   : plat::MK_MBUTTON;
}

std::intptr_t OnSize(std::uintptr_t wParam, std::intptr_t lParam) {
  State& s = S();
  const bool screenIsDisplay = s.screen.x == kVgaWinWidth && s.screen.y == kVgaWinHeight;
  // A restored window is maximised again when KidProof is on or when the screen is no larger than
  // the display, as there is no room for anything else.
  if (wParam == plat::SIZE_RESTORED && (s.kidProof || screenIsDisplay)) {
    if (s.instance) s.instance->Show(plat::SW_SHOWMAXIMIZED);
  }
  // A minimised window keeps its former client size and centring, because the sizes sent with that
  // message say nothing about the display.
  s.minimised = wParam == plat::SIZE_MINIMIZED;
  if (s.minimised) return 0;
  s.displayWidth = kVgaWinWidth;
  s.displayHeight = kVgaWinHeight;
  // The width is in the low 16 bits and the height in the high 16.
  const int w = static_cast<std::uint16_t>(lParam & 0xFFFF);
  int h = static_cast<std::uint16_t>((lParam >> 16) & 0xFFFF);
  s.client = {w, h};
  // a menu bar above the display takes its rows of the client area
  const plat::ScreenPoint c = VgaWin_CentringOffset(w, h - std::max(s.menuShift.y, 0));
  s.realizeAtPaint = true;
  // The origin of the display has moved, so the target must learn it before the redraw. With an
  // unchanged centring nothing is redrawn here.
  if (c.x != s.centring.x || c.y != s.centring.y) {
    s.centring = c;
    SyncTarget();
    if (s.exists) Invalidate();
  }
  return 0;
}

std::intptr_t OnActivate(std::uintptr_t wParam, std::intptr_t lParam) {
  State& s = S();
  const bool active = (wParam & 0xFFFF) != plat::WA_INACTIVE;
  // The hook can keep the program running as active when the window loses its activation; the
  // focus is given up regardless.
  if (!(s.hooks.keepActive && s.hooks.keepActive())) s.active = active;
  s.focus = active;
  if (active) {
    HideTaskbar();
  } else {
    ShowTaskbar();
    VgaWin_ReleaseMouse();
  }
  // Comes after active and focus are set, since the window procedure uses both to decide whether
  // the mouse layer hears of the position.
  VgaWin_PostMousePosition();
  if (!s.active && s.hooks.resetMovies) s.hooks.resetMovies();
  if (s.hooks.activated) s.hooks.activated(active);
  return Default(plat::WM_ACTIVATE, wParam, lParam);
}

std::intptr_t OnPaint() {
  State& s = S();
  // The palette goes first, so that the repaint hook draws with colours already in force.
  if (s.realizeAtPaint) {
    s.realizeAtPaint = false;
    VgaWin_RealizePalette();
    s.paletteShown = true;
  }
  // the whole display area: the service keeps no update region
  ShortRect area{0, 0, static_cast<std::int16_t>(s.displayWidth - 1),
                 static_cast<std::int16_t>(s.displayHeight - 1)};
  if (s.hooks.repaint) s.hooks.repaint(area);
  return 0;
}

// The frame has no border or caption of its own on this desktop: its size
// is the display area's (the screen's with KidProof) and the room a menu bar
// takes above it.
std::intptr_t OnGetMinMaxInfo(std::intptr_t lParam) {
  // The message passes a pointer in lParam; a null one is left alone.
  auto* info = reinterpret_cast<VgaWinMinMaxInfo*>(lParam);
  if (!info) return 0;
  const State& s = S();
  plat::ScreenPoint frame = VgaWin_FrameSize();
  frame.y += std::max(s.menuShift.y, 0);
  info->maxSize = frame;
  info->minTrackSize = frame;
  info->maxTrackSize = frame;
  const plat::ScreenPoint screen = s.screen;
  // Centres the frame on the screen, or puts it at 0 in a direction where it is larger than the
  // screen.
  info->maxPosition = {frame.x > screen.x ? 0 : (screen.x - frame.x) / 2,
                       frame.y > screen.y ? 0 : (screen.y - frame.y) / 2};
  return 0;
}

std::intptr_t OnEraseBackground() {
  State& s = S();
  const plat::ScreenPoint o = VgaWin_DisplayOrigin();
  const int right = o.x + s.displayWidth, bottom = o.y + s.displayHeight;
  // Fills the four strips around the display, with inclusive edges. For an 800 x 600 client area
  // and origin (80, 60): left 0 to 79 and right 720 to 799 over the full height, then top 0 to 59
  // and bottom 540 to 599 between them. VgaWin_FillRect skips a strip that is empty.
  if (o.x != 0 || o.y != 0) {
    VgaWin_FillRect({0, 0, o.x - 1, s.client.y - 1}, -1);
    VgaWin_FillRect({o.x, 0, right - 1, o.y - 1}, -1);
    VgaWin_FillRect({right, 0, s.client.x - 1, s.client.y - 1}, -1);
    VgaWin_FillRect({o.x, bottom, right - 1, s.client.y - 1}, -1);
  }
  // The display area itself is erased only until the palette is shown; later erasing leaves the
  // picture there.
  if (!s.paletteShown) VgaWin_FillRect({o.x, o.y, right - 1, bottom - 1}, -1);
  return 1;
}

}  // namespace

// ---- settings ---------------------------------------------------------------

void VgaWin_ParseBorderColor(const char* text, std::uint8_t rgb[3]) {
  // White stands unless all three numbers are good: the parts are copied only at the end, so
  // "10,20" or "10,20,300" changes nothing. Spaces before a number are accepted, but not before a
  // comma.
  rgb[0] = rgb[1] = rgb[2] = 255;
  if (!text) return;
  long parts[3];
  const char* p = text;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (*p != ',') return;
      ++p;
    }
    errno = 0;
    char* end = nullptr;
    parts[i] = std::strtol(p, &end, 10);
    if (end == p || errno == ERANGE || parts[i] < 0 || parts[i] > 255) return;
    p = end;
  }
  for (int i = 0; i < 3; ++i) rgb[i] = static_cast<std::uint8_t>(parts[i]);
}

// A screen that already has the display's size gains nothing from a mode change.
bool VgaWin_FullScreenWanted(bool switchOn, plat::ScreenPoint screen) {
  return switchOn && !(screen.x == kVgaWinWidth && screen.y == kVgaWinHeight);
}

bool VgaWin_HideTaskbarWanted(bool switchOn, plat::ScreenPoint screen) {
  return switchOn && screen.x <= kVgaWinWidth && screen.y <= kVgaWinHeight;
}

// An 800 x 600 client area gives (80, 60) for the 640 x 480 display; a smaller area gives 0
// instead of a negative offset.
plat::ScreenPoint VgaWin_CentringOffset(int clientWidth, int clientHeight) {
  return {std::max(0, (clientWidth - kVgaWinWidth) / 2), std::max(0, (clientHeight - kVgaWinHeight) / 2)};
}

// ---- message hooks ------------------------------------------------------------

void MsgHook_Add(std::uint32_t message, MsgHookHandler handler) {
  State& s = S();
  if (!s.msgHooks)
    s.msgHooks = std::make_unique<SizedCacheBlock>(32, static_cast<std::uint32_t>(sizeof(MsgHookEntry)), true,
                                                   false, "msghook");
  const std::uint32_t n = s.msgHooks->size();
  // Growing can move the block, so the entries are locked only afterwards.
  s.msgHooks->reserve(n + 1, true);
  auto* entries = reinterpret_cast<MsgHookEntry*>(s.msgHooks->lock());
  entries[n] = {message, handler};
}

bool MsgHook_Has(std::uint32_t message, MsgHookHandler handler) {
  State& s = S();
  if (!s.msgHooks) return false;
  for (std::uint32_t i = 0; i < s.msgHooks->size(); ++i) {
    const MsgHookEntry e = reinterpret_cast<const MsgHookEntry*>(s.msgHooks->lock())[i];
    if (e.message == message && e.handler == handler) return true;
  }
  return false;
}

// Calls the handlers for the message in the order they were added, until one returns a nonzero
// result, which becomes the answer. *found turns 1 as soon as an entry matches, even if its
// handler returns 0.
std::int32_t MsgHook_Dispatch(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam,
                              int* found) {
  State& s = S();
  if (found) *found = 0;
  if (!s.msgHooks) return 0;
  // a handler may add entries (and move the block): index afresh each time
  for (std::uint32_t i = 0; i < s.msgHooks->size(); ++i) {
    // Copied out, because a reference into the block could dangle once the handler adds an entry.
    const MsgHookEntry e = reinterpret_cast<const MsgHookEntry*>(s.msgHooks->lock())[i];
    if (e.message != message) continue;
    if (found) *found = 1;
    if (const std::int32_t r = e.handler(wParam, lParam)) return r;
  }
  return 0;
}

// ---- the window ---------------------------------------------------------------

VgaWinHooks& VgaWin_hooks() { return S().hooks; }

void VgaWin_SetModalInput(VgaWinHook hook) {
  State& s = S();
  s.modalInput = hook;
  // a disabled window keeps no capture
  if (hook) VgaWin_ReleaseMouse();
}

// Replacing the window first detaches the procedure from the old one, so that its messages no
// longer act on this state. A null window also withdraws the display from the engine.
void VgaWin_SetInstance(plat::Window* window) {
  if (S().instance && S().instance != window) plat::SetWindowProcedure(S().instance, nullptr);
  S().instance = window;
  // messages sent to the window are answered by its procedure at once
  plat::SetWindowProcedure(window, &VgaWin_WindowProc);
  EngineDisplay_set(window ? &g_display : nullptr);
}

namespace {
// Kept outside State, so a reset for testing leaves it as it is.
std::string g_absentReason;
}  // namespace

void VgaWin_SetAbsentReason(const std::string& reason) { g_absentReason = reason; }
const std::string& VgaWin_AbsentReason() { return g_absentReason; }

// Null until creation has succeeded and again after WM_DESTROY; VgaWin_instance gives the platform
// window regardless.
plat::Window* VgaWin_Window() { return S().exists ? S().instance : nullptr; }

std::uint8_t* VgaWin_LockArea(const plat::ScreenRect& area, int* pitch) {
  plat::Window* w = VgaWin_Window();
  if (!w) return nullptr;
  std::uint8_t* pixels = nullptr;
  // A lost surface is restored and tried again, and one still being drawn to is simply tried
  // again. After eight failures, or on any other result, the caller gets null.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const plat::LockResult r = w->LockSurface(area, &pixels, pitch);
    if (r == plat::LockResult::kOk) return pixels;
    if (r == plat::LockResult::kSurfaceLost) w->RestoreSurface();
    if (r != plat::LockResult::kStillDrawing && r != plat::LockResult::kSurfaceLost) return nullptr;
  }
  return nullptr;
}
plat::Window* VgaWin_instance() { return S().instance; }
bool VgaWin_WindowExists() { return S().exists; }
ScreenDevice* VgaWin_Device() { return S().exists ? S().device.get() : nullptr; }

void VgaWin_CreateWindow() {
  State& s = S();
  if (s.created || !s.instance) return;
  // Set before any work: a failed creation is not repeated, and a hook that asks for the mode
  // meanwhile can't start a second one.
  s.created = true;
  plat::Window& w = *s.instance;
  // VgaWin_SetTrueColor sets the same flag, so a choice made before creation wins over the
  // settings.
  if (!s.trueColourRead) {
    s.trueColourRead = true;
    s.trueColourAllowed = IniSect_switchOn("TrueColorEnabled") || IniSect_switchOn("TrueCE");
  }
  // The emulated palette device accepts every depth, so there is no check
  // of the colour depth; true colour is used when it is allowed.
  s.trueColour = s.trueColourAllowed;
  if (!w.DisplayOpen() && !w.OpenDisplay()) return;
  s.screen = w.DesktopSize();
  // 2. full screen: a full-screen window showing the 640 x 480 display
  // scaled; the rules below then see a 640 x 480 screen
  if (VgaWin_FullScreenWanted(IniSect_switchOn("FullScreen"), s.screen)) {
    if (w.SetDisplayMode({kVgaWinWidth, kVgaWinHeight, 32}, false)) {
      s.fullScreen = true;
      // From here on the screen counts as display-sized, which lets HideTaskbar act and makes
      // OnSize maximise a restored window. If the mode change fails, creation goes on windowed.
      s.screen = {kVgaWinWidth, kVgaWinHeight};
      if (!s.restoreHandlerAdded) {
        s.restoreHandlerAdded = true;
        Diag_addExitHandler(&RestoreDisplayModeAtExit, nullptr, 50);
      }
    }
  }
  // 3. the taskbar
  HideTaskbar();
  // 4. the class: border colour and KidProof
  if (!s.classRegistered) {
    s.classRegistered = true;
    VgaWin_ParseBorderColor(IniSect_read("BorderColor"), s.border);
    if (!s.kidProofByCommand) s.kidProof = IniSect_switchOn("KidProof");
  }
  // 5. the window and its surface
  w.SetTitle(VgaWin_TitleForDesktop(s.title));
  plat::ScreenPoint client{kVgaWinWidth, kVgaWinHeight};
  if (!s.fullScreen) {
    if (s.kidProof) {
      client = s.screen;
    } else {
      // a menu bar shown before the window takes room above the display
      client.y += std::max(s.menuShift.y, 0);
    }
    w.SetClientSize(client.x, client.y);
    // The client size is set before the windowed mode, and the surface is made after both.
    const plat::ScreenPoint desk = w.DesktopSize();
    if (!w.SetDisplayMode({desk.x, desk.y, 32}, true)) return;
  }
  if (!w.CreateSurface()) return;
  s.device = std::make_unique<ScreenDevice>(w);
  // Without a surface to attach to, the device is dropped and exists stays false, so the calls
  // that draw or look for the window do nothing.
  if (!s.device->attach()) {
    s.device.reset();
    return;
  }
  // Must come before WM_CREATE, because the created hook may ask for the window or the device. The
  // usable palette range is still empty then.
  s.exists = true;
  w.SetKeyboardGrab(s.kidProof);
  VgaWin_WindowProc(plat::WM_CREATE, 0, 0);
  // 6. the palette
  InitPalette();
  // 7. shown maximised: the client area takes its size
  w.Show(plat::SW_SHOWMAXIMIZED);
  if (VgaWin_hooks().applyIcon) VgaWin_hooks().applyIcon();
  // Sends the size message by hand, height in the high word and width in the low one, so that
  // OnSize works out the centring and asks for the palette at the next paint.
  VgaWin_WindowProc(plat::WM_SIZE, plat::SIZE_MAXIMIZED,
                    static_cast<std::intptr_t>((static_cast<std::uint32_t>(client.y) & 0xFFFF) << 16 |
                                               (static_cast<std::uint32_t>(client.x) & 0xFFFF)));
  // OnSize updates the target only when the centring moves, so a client area of exactly the
  // display's size depends on this call.
  SyncTarget();
  // 8. the arrow
  s.cursor = plat::Window::CursorShape::kArrow;
  w.SetCursorShape(s.cursor);
}

void VgaWin_ResizeClient(int width, int height) {
  State& s = S();
  if (!s.exists || !s.instance || !s.device) return;
  plat::Window& w = *s.instance;
  w.SetClientSize(width, height);
  if (s.fullScreen) return;  // the mode's surface stays
  // windowed, the surface is the client area: made again at its size
  plat::SurfaceLayout layout;
  // The surface is kept when it already has the size. A new one needs the device attached again,
  // and the target brought up to date.
  if (!w.GetLayout(&layout) || layout.width != width || layout.height != height) {
    if (!w.CreateSurface() || !s.device->attach())
      ZulLog_write("Display window: the window's surface could not take its new size\n");
    SyncTarget();
  }
  VgaWin_WindowProc(plat::WM_SIZE, plat::SIZE_MAXIMIZED,
                    static_cast<std::intptr_t>((static_cast<std::uint32_t>(height) & 0xFFFF) << 16 |
                                               (static_cast<std::uint32_t>(width) & 0xFFFF)));
  // The contents of a new surface must be drawn even if the centring stayed the same, in which
  // case OnSize redraws nothing.
  Invalidate();
}

void VgaWin_CloseWindow() {
  State& s = S();
  if (!s.exists) return;
  const plat::ScreenPoint o = VgaWin_DisplayOrigin();
  // Has to precede WM_DESTROY, after which exists is false and VgaWin_FillRect does nothing.
  VgaWin_FillRect({o.x, o.y, o.x + s.displayWidth - 1, o.y + s.displayHeight - 1}, -1);
  VgaWin_WindowProc(plat::WM_DESTROY, 0, 0);
}

// Creates the window on the first query. The mode returned is the same whether or not that
// succeeded.
int VgaWin_CurrentModeQuery() {
  if (!S().exists && S().instance) VgaWin_CreateWindow();
  return kVgaWinWindowMode;
}

// For another mode *available is left untouched.
int VgaWin_ModeAvailable(int mode, int* available) {
  if (mode != kVgaWinWindowMode) return kVgaWinNoSuchMode;
  if (available) *available = 1;
  return 0;
}

int VgaWin_PaletteRange(int mode, int* usableCount, int* firstEntry) {
  if (mode != kVgaWinWindowMode) return kVgaWinNoSuchMode;
  // Creates the window if need be, since the range is filled in only by InitPalette.
  VgaWin_CurrentModeQuery();
  if (usableCount) *usableCount = S().usableCount;
  if (firstEntry) *firstEntry = S().firstUsable;
  return 0;
}

int VgaWin_SetMode(int mode) {
  VgaWin_CurrentModeQuery();
  if (mode != kVgaWinWindowMode) Diag_assertFailed("vgawin", 407);
  return 0;
}

namespace {

bool InUsableRange(int first, int count) {
  const State& s = S();
  return count >= 0 && first >= s.firstUsable && count <= s.usableCount &&
         std::int64_t{first} + count <= std::int64_t{s.firstUsable} + s.usableCount;
}

}  // namespace

void VgaWin_SetPaletteEntries(const std::uint8_t* triples, int first, int count) {
  State& s = S();
  if (triples && s.device && InUsableRange(first, count)) {
    for (int i = 0; i < count; ++i) {
      // Three bytes per entry in red, green, blue order, with 6-bit levels: the shift turns 63
      // into 252. The flags are taken over, so the entry stays marked as changeable.
      const std::uint8_t* t = triples + 3 * static_cast<std::ptrdiff_t>(i);
      const plat::PaletteEntry e{static_cast<std::uint8_t>(t[0] << 2), static_cast<std::uint8_t>(t[1] << 2),
                                 static_cast<std::uint8_t>(t[2] << 2), s.device->entry(first + i).flags};
      s.device->setEntries(first + i, 1, &e);
    }
  }
  // Set even if nothing was stored, so the next animation still runs and tells its hook.
  s.paletteChanged = true;
}

void VgaWin_SetPaletteQuads(const std::uint8_t* quads, int first, int count) {
  State& s = S();
  if (quads && s.device && InUsableRange(first, count)) {
    for (int i = 0; i < count; ++i) {
      // Four bytes per entry in the order blue, green, red and one ignored; the levels are full
      // 8-bit values, so there is no shift.
      const std::uint8_t* q = quads + 4 * static_cast<std::ptrdiff_t>(i);
      const plat::PaletteEntry e{q[2], q[1], q[0], s.device->entry(first + i).flags};
      s.device->setEntries(first + i, 1, &e);
    }
  }
  s.paletteChanged = true;
}

// Makes written entries visible. Before the palette is shown it returns with paletteChanged still
// set, so the change is kept for a later call.
void VgaWin_AnimatePalette() {
  State& s = S();
  if (!s.paletteChanged || !s.paletteShown) return;
  // In true colour there is nothing to animate, but the generation and the hook still tell others
  // to draw again with the new colours.
  if (!s.trueColour && s.device) s.device->animate();
  s.paletteChanged = false;
  ++s.generation;
  if (s.hooks.paletteChanged) s.hooks.paletteChanged();
}

// Puts the palette in force without clearing paletteChanged or raising the generation, so a
// pending animation still takes place.
int VgaWin_RealizePalette() {
  State& s = S();
  if (s.trueColour || !s.device) return 0;
  s.device->animate();
  if (s.hooks.paletteChanged) s.hooks.paletteChanged();
  return 0;
}

std::uint32_t VgaWin_PaletteGeneration() { return S().generation; }
bool VgaWin_PaletteChanged() { return S().paletteChanged; }
bool VgaWin_PaletteShown() { return S().paletteShown; }

// On false *rgb is left untouched.
bool VgaWin_ShownColour(int index, std::uint32_t* rgb) {
  const State& s = S();
  if (!s.device || !s.device->attached()) return false;
  // the window's palette as it stands: true colour draws with it, and a
  // palette device shows it once animated (an inactive window's colours
  // wait for its activation; a saved or printed picture does not)
  *rgb = s.device->colour(index);
  return true;
}
bool VgaWin_TrueColorMode() { return S().trueColour; }

// Refused once the window exists, because InitPalette has set the device up for one mode by then.
bool VgaWin_SetTrueColor(bool on) {
  State& s = S();
  if (s.exists) return false;
  s.trueColourRead = true;
  s.trueColourAllowed = on;
  return true;
}

// Takes client coordinates with inclusive edges. Colour -1 means the border colour; other values
// are palette indexes cut to 8 bits.
void VgaWin_FillRect(const Rect& r, int colour) {
  State& s = S();
  if (!s.exists || !s.device || r.isEmpty()) return;
  const plat::ScreenPoint c = s.instance->ClientOrigin();
  // The sum is made in 64 bits and limited to 2^30 either way, so extreme rectangles neither
  // overflow nor change sign.
  const auto clampInt = [](std::int64_t v) {
    return static_cast<int>(std::clamp<std::int64_t>(v, -0x40000000, 0x40000000));
  };
  const int l = clampInt(std::int64_t{r.left} + c.x), t = clampInt(std::int64_t{r.top} + c.y);
  const int rr = clampInt(std::int64_t{r.right} + c.x), b = clampInt(std::int64_t{r.bottom} + c.y);
  if (colour == -1 && s.trueColour) {
    // the border colour itself: true colour needs no palette entry
    s.device->fillColour(l, t, rr, b,
                         std::uint32_t{s.border[0]} << 16 | std::uint32_t{s.border[1]} << 8 | s.border[2]);
  } else if (colour == -1) {
    // the border colour: its nearest palette entry on the palette device
    const std::uint32_t rgb =
        std::uint32_t{s.border[0]} << 16 | std::uint32_t{s.border[1]} << 8 | s.border[2];
    int best = 0;
    // Larger than the greatest possible distance, 3 * 255 * 255 = 195075, so the first entry
    // examined is always taken.
    int bestDistance = 1 << 30;
    for (int i = 0; i < 256; ++i) {
      const plat::PaletteEntry& e = s.device->entry(i);
      // A changeable entry could match now and take another colour later, so only fixed ones are
      // compared. The default white border finds the white at 255 with distance 0.
      if (e.flags & kReservedFlag) continue;
      const int dr = e.red - static_cast<int>(rgb >> 16), dg = e.green - static_cast<int>((rgb >> 8) & 255),
                db = e.blue - static_cast<int>(rgb & 255);
      const int d = dr * dr + dg * dg + db * db;
      if (d < bestDistance) {
        bestDistance = d;
        best = i;
      }
    }
    s.device->fillIndex(l, t, rr, b, static_cast<std::uint8_t>(best));
  } else {
    s.device->fillIndex(l, t, rr, b, static_cast<std::uint8_t>(colour & 255));
  }
}

// Called by the platform and, directly, by many functions here, so it is re-entered often. Each
// stage may end the message; what passes all of them reaches the switch, and from its default case
// the default procedure.
std::intptr_t VgaWin_WindowProc(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
  State& s = S();
  // a disabled window: its input goes to the dialog over it
  if (s.modalInput && (IsMouseMessage(message) || IsKeyMessage(message))) {
    // Comes before the message hooks, so these don't see input meant for the dialog either.
    s.modalInput(message, wParam, lParam);
    return 0;
  }
  // 1. the message hooks
  int found = 0;
  if (const std::int32_t r = MsgHook_Dispatch(message, wParam, lParam, &found)) return r;
  if (message == plat::WM_MOUSEMOVE && wParam == 0 && lParam == 0) return 0;  // the timer's nudge

  // 2. mouse messages while active
  if (s.active && IsMouseMessage(message) && s.hooks.mouse && (s.tracked || s.captured || s.held)) {
    // While the pointer is held its position doesn't matter: capture is taken if it was refused
    // earlier, and the message goes on to the captured case below.
    if (s.held) {
      if (!s.captured) VgaWin_CaptureMouse();
    } else if (s.tracked) {
      const plat::ScreenPoint o = VgaWin_DisplayOrigin();
      // Converts from the client area to the display: with the origin at x 80, a pointer at 90 is
      // at 10.
      const int x = static_cast<int>(lParam & 0xFFFF) - o.x;
      const int y = static_cast<int>((lParam >> 16) & 0xFFFF) - o.y;
      // Inside also requires the focus and that this window, not another one over it, is at the
      // point.
      const bool inside = x >= 0 && x < s.displayWidth && y >= 0 && y < s.displayHeight && s.focus &&
                          s.instance &&
                          s.instance->WindowAtPoint(static_cast<int>(lParam & 0xFFFF),
                                                    static_cast<int>((lParam >> 16) & 0xFFFF));
      if (!s.captured && inside) {
        // The mouse layer decides: capture begins only if it accepts the message.
        if (s.hooks.mouse(message, wParam, lParam)) VgaWin_CaptureMouse();
        return 0;
      }
      // a button let go outside still reaches the mouse layer (at the
      // nearest point of the display) when the layer holds it down:
      // otherwise the button would read as down until the pointer came back
      if (!inside && IsButtonUp(message) && s.hooks.mouseButtons &&
          (s.hooks.mouseButtons() & ButtonOfUp(message))) {
        s.hooks.mouse(message, wParam, lParam);
        VgaWin_ReleaseMouse();
        return 0;
      }
      // A tracked pointer that leaves the display gives up its capture, and the message ends here.
      if (s.captured && !inside) {
        VgaWin_ReleaseMouse();
        return 0;
      }
    }
    if (s.captured) {
      SelectCursor();
      // A message that the mouse layer turns down continues to the default handling.
      if (s.hooks.mouse(message, wParam, lParam)) return 0;
    }
  }

  // 3. key messages while active
  if (s.active && IsKeyMessage(message)) {
    if (s.hooks.keyboard && s.hooks.keyboard(message, wParam, lParam)) return 0;
    // With KidProof the Alt key is swallowed unless there is a menu it could open.
    const bool menu = s.hooks.hasMenu && s.hooks.hasMenu();
    if (s.kidProof && !menu && (message == plat::WM_SYSKEYDOWN || message == plat::WM_SYSKEYUP) &&
        wParam == plat::VK_MENU)
      return 0;
    if (wParam == plat::VK_F1 && message == plat::WM_KEYDOWN) {
      // Sent through the procedure again, so F1 takes the same way as the help command of the
      // system menu. The matching key release is swallowed below.
      VgaWin_WindowProc(plat::WM_SYSCOMMAND, kHelpCommand, 0);
      return 0;
    }
    if (wParam == plat::VK_F1 && message == plat::WM_KEYUP) return 0;
  }

  // 4. multimedia notices
  if (message == plat::MM_MCINOTIFY && s.hooks.multimedia && s.hooks.multimedia(message, wParam, lParam))
    return 0;

  // 5. the messages
  switch (message) {
    case plat::WM_CREATE:
      // Has the wait cursor checked regularly while the window lives; WM_DESTROY takes it out
      // again.
      Callproc_add(&VgaWin_CheckWaitCursor, nullptr);
      if (s.hooks.created) s.hooks.created();
      return 0;
    case plat::WM_DESTROY:
      s.cursor = plat::Window::CursorShape::kArrow;
      if (s.instance) s.instance->SetCursorShape(s.cursor);
      Callproc_remove(&VgaWin_CheckWaitCursor);
      if (s.hooks.closeHelp) s.hooks.closeHelp();
      s.ownPalette = false;
      if (s.hooks.closeDisplay) s.hooks.closeDisplay();
      if (s.instance) {
        if (s.timer) s.instance->SetTimer(kVgaWinTimerId, 0);
        s.instance->SetKeyboardGrab(false);
      }
      s.timer = 0;
      // Cleared only after the closing hooks have run, so they still find the window. SyncTarget
      // then takes the device away from the target.
      s.exists = false;
      SyncTarget();
      // the run ends with the window
      if (s.instance) s.instance->PostMessage({kWmQuit, 0, 0});
      return 0;
    case plat::WM_SIZE:
      return OnSize(wParam, lParam);
    case plat::WM_ACTIVATE:
      return OnActivate(wParam, lParam);
    case plat::WM_SETFOCUS:
      s.focus = true;
      // The timer runs only while the window has the focus; its ticks post the empty mouse moves
      // that the message hooks receive.
      s.timer = kVgaWinTimerId;
      if (s.instance) s.instance->SetTimer(kVgaWinTimerId, kVgaWinTimerMs);
      return Default(message, wParam, lParam);
    case plat::WM_KILLFOCUS:
      s.focus = false;
      VgaWin_ReleaseMouse();
      if (s.instance && s.timer) s.instance->SetTimer(kVgaWinTimerId, 0);
      s.timer = 0;
      return Default(message, wParam, lParam);
    case plat::WM_GETMINMAXINFO:
      return OnGetMinMaxInfo(lParam);
    case plat::WM_PAINT:
      return OnPaint();
    case plat::WM_ERASEBKGND:
      return OnEraseBackground();
    case plat::WM_CLOSE: {
      const plat::ScreenPoint o = VgaWin_DisplayOrigin();
      VgaWin_FillRect({o.x, o.y, o.x + s.displayWidth - 1, o.y + s.displayHeight - 1}, -1);
      return Default(message, wParam, lParam);
    }
    case plat::WM_ENDSESSION:
      if (wParam == 1 && s.hooks.exitProgram) s.hooks.exitProgram(0);
      return 0;
    case plat::WM_DISPLAYCHANGE:
      // the emulated palette device never changes depth: only restore
      if (s.instance) s.instance->Show(plat::SW_SHOWMAXIMIZED);
      return 0;
    case plat::WM_SYSCOMMAND: {
      // The low four bits of a system command are masked off before comparing, whereas the help
      // command is compared as a whole.
      const std::uintptr_t command = wParam & 0xFFF0;
      if ((command == plat::SC_MOUSEMENU || command == plat::SC_KEYMENU) && s.hooks.stopMedia)
        s.hooks.stopMedia();
      if (wParam == kHelpCommand) {
        if (s.hooks.openHelp) s.hooks.openHelp();
        return 0;
      }
      // Answered here, so the default procedure doesn't get to start the screen saver.
      if (command == plat::SC_SCREENSAVE) return 1;
      VgaWin_ReleaseMouse();
      return Default(message, wParam, lParam);
    }
    case plat::WM_TIMER:
      if (wParam == static_cast<std::uintptr_t>(kVgaWinTimerId) && s.instance) {
        // Posted, not called, so it waits its turn behind the messages already queued.
        s.instance->PostMessage({plat::WM_MOUSEMOVE, 0, 0});
        return 0;
      }
      return Default(message, wParam, lParam);
    case plat::WM_PALETTECHANGED:
      // a change this window made itself needs no answer
      if (wParam != 0 && wParam == VgaWin_Handle()) return 0;
      [[fallthrough]];
    case plat::WM_QUERYNEWPALETTE:
      if (IsIconic()) return 1;
      // The palette is realised right here, so the next paint need not do it again.
      s.realizeAtPaint = false;
      VgaWin_RealizePalette();
      // Only the window's own turn (WM_QUERYNEWPALETTE) marks the palette as shown; a change by
      // another window leaves the flag as it was.
      s.paletteShown = message == plat::WM_QUERYNEWPALETTE || s.paletteShown;
      return 1;
    default:
      return Default(message, wParam, lParam);
  }
}

// Keeps the left (1), right (2) and middle (16) button flags and drops modifier keys.
void VgaWin_SetButtonState(std::uint32_t bits) { S().buttons = bits & (1 | 2 | 16); }

// Despite the queue-like name it calls the window procedure at once, so the mouse layer has heard
// of the position on return.
void VgaWin_PostMousePosition() {
  State& s = S();
  if (!s.exists || !s.instance) return;
  const plat::ScreenPoint p = s.instance->PointerPosition();
  VgaWin_WindowProc(plat::WM_MOUSEMOVE, s.buttons, plat::MakePointParam(p.x, p.y));
}

// Does nothing without the focus or the window, or when the mouse is already captured.
void VgaWin_CaptureMouse() {
  State& s = S();
  if (s.captured || !s.focus || !s.exists) return;
  s.instance->SetCapture(true);
  s.framesSinceCapture = 0;
  // Set before the calls below: the position message comes back into the window procedure, which
  // would otherwise try to capture again.
  s.captured = true;
  SelectCursor();
  if (s.hooks.mouse) s.hooks.mouse(kMsgCaptureStart, 0, 0);
  VgaWin_PostMousePosition();
}

void VgaWin_ReleaseMouse() {
  State& s = S();
  if (!s.captured) return;
  // The mouse layer is told while captured still holds, before the cursor returns to the arrow.
  if (s.hooks.mouse) s.hooks.mouse(kMsgCaptureEnd, 0, 0);
  s.captured = false;
  SelectCursor();
  if (s.instance) s.instance->SetCapture(false);
}

void VgaWin_HoldPointer() {
  S().held = true;
  // If capture is refused, held stays set and the next mouse message while active tries again.
  VgaWin_CaptureMouse();
}

void VgaWin_ReleasePointer() {
  State& s = S();
  s.held = false;
  // A tracked pointer keeps its capture; the next mouse message decides by its position.
  if (!s.tracked) VgaWin_ReleaseMouse();
}

bool VgaWin_Captured() { return S().captured; }
void VgaWin_SetMouseTracked(bool tracked) { S().tracked = tracked; }
// Only counts; the cursor changes the next time SelectCursor runs.
void VgaWin_CountFrame() { ++S().framesSinceCapture; }

void VgaWin_SetCursorHandle(int kind, std::intptr_t handle) {
  if (kind == 2) S().waitCursor = handle;
  if (kind == 1) S().programCursor = handle;
  VgaWin_UpdateCursor();
}

void VgaWin_UpdateCursor() { SelectCursor(); }
plat::Window::CursorShape VgaWin_CursorChoice() { return S().cursor; }

// Each call puts off the wait cursor by a full interval, so it appears only when calls stay away
// that long. A held pointer gets the longer interval.
void VgaWin_RestartWaitTimer() {
  State& s = S();
  ReadWaitIntervals();
  s.waitDeadline = Timer_now() + (s.held ? s.zoomWaitInterval : s.waitInterval);
  // Takes a showing wait cursor down at once, both the software one and the window's own.
  if (s.waitShowing) {
    s.waitShowing = false;
    if (s.hooks.softwareWaitCursor) s.hooks.softwareWaitCursor(false);
    SelectCursor();
  }
}

int VgaWin_CheckWaitCursor() {
  State& s = S();
  const std::uint32_t now = Timer_now();
  if (!s.waitShowing && s.active) {
    ProfileScope checking("Checking auto wait");
    // wrap-safe: the deadline has passed when now - deadline is "positive"
    if (static_cast<std::int32_t>(now - s.waitDeadline) > 0) {
      // Stays set until VgaWin_RestartWaitTimer clears it, so the steps below run once per wait.
      s.waitShowing = true;
      if (s.hideWaitCursor < 0)
        s.hideWaitCursor = IniSect_switchOn("HideWaitCursor") || IniSect_switchOn("HideWC");
      // The hook can ask for the software wait cursor even when the settings hide it.
      const bool wants = s.hooks.cursorWantsWait && s.hooks.cursorWantsWait();
      if ((wants || !s.hideWaitCursor) && s.hooks.softwareWaitCursor) s.hooks.softwareWaitCursor(true);
      SelectCursor();
    }
  }
  // Works across the wrap of the clock: for nextDrain 0xFFFFFFF0 and now 0x10 the difference is
  // 32, thus positive.
  if (static_cast<std::int32_t>(now - s.nextDrain) > 0) {
    ProfileScope draining("Check for and handle async mouse events");
    // Limits this work to once in more than 32 ticks of Timer_now, however often the check is
    // called.
    s.nextDrain = now + 32;
    // the pointer moves at the head of the queue are taken out and handled
    // now, up to the first other message; the rest stay where they are (a
    // key press taken out and posted again would lose its text: its
    // character never reached the scripts)
    if (s.exists && s.instance) {
      for (const plat::WinMessage& mv : s.instance->TakeMouseMoves())
        VgaWin_WindowProc(mv.message, mv.w_param, mv.l_param);
    }
  }
  return 1;
}

bool VgaWin_WaitCursorShowing() { return S().waitShowing; }

plat::ScreenPoint VgaWin_DisplayOrigin() {
  const State& s = S();
  return {s.centring.x + s.menuShift.x, s.centring.y + s.menuShift.y};
}
plat::ScreenPoint VgaWin_DisplaySize() { return {S().displayWidth, S().displayHeight}; }

// The target is updated but nothing is redrawn here.
void VgaWin_SetMenuShift(int x, int y) {
  S().menuShift = {x, y};
  SyncTarget();
}

bool VgaWin_Active() { return S().active; }
bool VgaWin_Focused() { return S().focus; }
bool VgaWin_KidProof() { return S().kidProof; }

void VgaWin_SetKidProof(bool on) {
  State& s = S();
  // Recorded even if the value stays the same, so creation will not replace it with the setting.
  s.kidProofByCommand = true;
  if (s.kidProof == on) return;
  s.kidProof = on;
  if (s.exists && s.instance) {
    // restored and maximised again with the new frame
    s.instance->SetKeyboardGrab(on);
    s.instance->Show(plat::SW_SHOWNORMAL);
    s.instance->Show(plat::SW_SHOWMAXIMIZED);
  }
}

const std::uint8_t* VgaWin_BorderColor() { return S().border; }

// An identity for comparison: WM_PALETTECHANGED uses it to recognise changes made by this window.
std::uintptr_t VgaWin_Handle() { return S().exists ? reinterpret_cast<std::uintptr_t>(S().instance) : 0; }

plat::ScreenPoint VgaWin_FrameSize() {
  const State& s = S();
  return {s.kidProof ? s.screen.x : kVgaWinWidth, s.kidProof ? s.screen.y : kVgaWinHeight};
}

void VgaWin_SetOutlines(bool on) {
  S().outlines = on;
  SyncTarget();
}
void VgaWin_SetOutlineHoldTime(int ms) {
  // Negative times count as 0.
  S().outlineHold = std::max(ms, 0);
  SyncTarget();
}
void VgaWin_SetPaletteSettleTime(int ms) {
  S().settle = std::max(ms, 0);
  SyncTarget();
}

bool VgaWin_Outlines() { return S().outlines; }
int VgaWin_OutlineHoldTime() { return S().outlineHold; }
int VgaWin_PaletteSettleTime() { return S().settle; }

std::string VgaWin_TitleForDesktop(const char* local) {
  std::uint16_t wide[sizeof(State::title) + 1];
  LocalToUnicode(wide, local ? local : "", sizeof wide / sizeof wide[0]);
  // A 16-bit unit takes at most three bytes in UTF-8, which sets the size of this buffer.
  char utf8[sizeof(State::title) * 3 + 1];
  WideToUtf8(utf8, wide, sizeof utf8);
  return utf8;
}

// The title is kept even without a window, and creation uses it then. Null counts as an empty
// title.
void VgaWin_SetTitle(const char* title) {
  State& s = S();
  std::strncpy(s.title, title ? title : "", sizeof s.title - 1);
  // strncpy adds no terminator when the text fills all 80 bytes.
  s.title[sizeof s.title - 1] = 0;
  if (s.exists && s.instance) s.instance->SetTitle(VgaWin_TitleForDesktop(s.title));
}
const char* VgaWin_Title() { return S().title; }

void VgaWin_resetForTesting() {
  State& s = S();
  // After WM_DESTROY the check has already been removed, so this is needed only while the window
  // exists.
  if (s.exists) Callproc_remove(&VgaWin_CheckWaitCursor);
  plat::SetWindowProcedure(s.instance, nullptr);
  EngineDisplay_set(nullptr);
  // The target points to the device that State owns, so it is cleared before the assignment below
  // destroys that device.
  ScreenTarget_get() = ScreenTarget{};
  s = State();
}
