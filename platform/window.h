// The window service: one top-level window, the screen surface the program
// presents its pictures on, the display modes that surface can take, and the
// window's input as Windows-style messages.
//
// The display side follows the shape of an exclusive-mode display driver: open
// the display, take exclusive access, list the modes, set one, create the
// screen surface, lock a rectangle of it, write pixels of the surface's own
// format, unlock. A surface can be lost (another program took the display);
// locking then says so and Restore brings it back with undefined content.
//
// Two backends: SdlWindow (sdl_window.h) shows the surface through a
// streaming texture; HeadlessWindow (below) keeps it in memory, lets tests
// script modes, failures and input, and writes the surface as PNG.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/zeroed_block.h"

namespace plat {

// ---- Windows-style messages --------------------------------------------------

constexpr std::uint32_t WM_CLOSE = 0x0010;
constexpr std::uint32_t WM_PAINT = 0x000F;
constexpr std::uint32_t WM_ACTIVATEAPP = 0x001C;
constexpr std::uint32_t WM_KEYDOWN = 0x0100;
constexpr std::uint32_t WM_KEYUP = 0x0101;
constexpr std::uint32_t WM_CHAR = 0x0102;
constexpr std::uint32_t WM_SYSKEYDOWN = 0x0104;
constexpr std::uint32_t WM_SYSKEYUP = 0x0105;
constexpr std::uint32_t WM_SYSCOMMAND = 0x0112;
constexpr std::uint32_t WM_MOUSEMOVE = 0x0200;
constexpr std::uint32_t WM_LBUTTONDOWN = 0x0201;
constexpr std::uint32_t WM_LBUTTONUP = 0x0202;
constexpr std::uint32_t WM_RBUTTONDOWN = 0x0204;
constexpr std::uint32_t WM_RBUTTONUP = 0x0205;
constexpr std::uint32_t WM_MBUTTONDOWN = 0x0207;
constexpr std::uint32_t WM_MBUTTONUP = 0x0208;

// Messages of a window procedure: creation, size, activation, focus,
// painting, the session's end, the timer and the palette.
constexpr std::uint32_t WM_CREATE = 0x0001;
constexpr std::uint32_t WM_DESTROY = 0x0002;
constexpr std::uint32_t WM_SIZE = 0x0005;
constexpr std::uint32_t WM_ACTIVATE = 0x0006;
constexpr std::uint32_t WM_SETFOCUS = 0x0007;
constexpr std::uint32_t WM_KILLFOCUS = 0x0008;
constexpr std::uint32_t WM_ERASEBKGND = 0x0014;
constexpr std::uint32_t WM_ENDSESSION = 0x0016;
constexpr std::uint32_t WM_GETMINMAXINFO = 0x0024;
constexpr std::uint32_t WM_DISPLAYCHANGE = 0x007E;
constexpr std::uint32_t WM_TIMER = 0x0113;
constexpr std::uint32_t WM_QUERYNEWPALETTE = 0x030F;
constexpr std::uint32_t WM_PALETTECHANGED = 0x0311;
constexpr std::uint32_t MM_MCINOTIFY = 0x03B9;
constexpr std::uint32_t WM_MOUSELAST = 0x0209;
constexpr std::uint32_t WM_KEYLAST = 0x0108;
// wParam of WM_SIZE.
constexpr std::uint32_t SIZE_RESTORED = 0;
constexpr std::uint32_t SIZE_MINIMIZED = 1;
constexpr std::uint32_t SIZE_MAXIMIZED = 2;
// The low word of WM_ACTIVATE's wParam.
constexpr std::uint32_t WA_INACTIVE = 0;
constexpr std::uint32_t WA_ACTIVE = 1;

// System commands (wParam of WM_SYSCOMMAND).
constexpr std::uint32_t SC_SIZE = 0xF000;
constexpr std::uint32_t SC_MOUSEMENU = 0xF090;
constexpr std::uint32_t SC_KEYMENU = 0xF100;
constexpr std::uint32_t SC_CLOSE = 0xF060;
constexpr std::uint32_t SC_SCREENSAVE = 0xF140;
constexpr std::uint32_t SC_MONITORPOWER = 0xF170;

// Mouse-message wParam flags.
constexpr std::uint32_t MK_LBUTTON = 0x0001;
constexpr std::uint32_t MK_RBUTTON = 0x0002;
constexpr std::uint32_t MK_SHIFT = 0x0004;
constexpr std::uint32_t MK_CONTROL = 0x0008;
constexpr std::uint32_t MK_MBUTTON = 0x0010;

// Virtual-key codes. Letters and digits are their upper-case ASCII codes.
constexpr std::uint32_t VK_BACK = 0x08;
constexpr std::uint32_t VK_TAB = 0x09;
constexpr std::uint32_t VK_RETURN = 0x0D;
constexpr std::uint32_t VK_SHIFT = 0x10;
constexpr std::uint32_t VK_CONTROL = 0x11;
constexpr std::uint32_t VK_MENU = 0x12;
constexpr std::uint32_t VK_PAUSE = 0x13;
constexpr std::uint32_t VK_CAPITAL = 0x14;
constexpr std::uint32_t VK_ESCAPE = 0x1B;
constexpr std::uint32_t VK_SPACE = 0x20;
constexpr std::uint32_t VK_PRIOR = 0x21;
constexpr std::uint32_t VK_NEXT = 0x22;
constexpr std::uint32_t VK_END = 0x23;
constexpr std::uint32_t VK_HOME = 0x24;
constexpr std::uint32_t VK_LEFT = 0x25;
constexpr std::uint32_t VK_UP = 0x26;
constexpr std::uint32_t VK_RIGHT = 0x27;
constexpr std::uint32_t VK_DOWN = 0x28;
constexpr std::uint32_t VK_INSERT = 0x2D;
constexpr std::uint32_t VK_DELETE = 0x2E;
constexpr std::uint32_t VK_NUMPAD0 = 0x60;
constexpr std::uint32_t VK_MULTIPLY = 0x6A;
constexpr std::uint32_t VK_ADD = 0x6B;
constexpr std::uint32_t VK_SUBTRACT = 0x6D;
constexpr std::uint32_t VK_DECIMAL = 0x6E;
constexpr std::uint32_t VK_DIVIDE = 0x6F;
constexpr std::uint32_t VK_F1 = 0x70;

// Key flags: the high word of a key message's lParam.
constexpr std::uint32_t KF_EXTENDED = 0x0100;
constexpr std::uint32_t KF_ALTDOWN = 0x2000;
constexpr std::uint32_t KF_REPEAT = 0x4000;
constexpr std::uint32_t KF_UP = 0x8000;

struct WinMessage {
  std::uint32_t message = 0;
  std::uintptr_t w_param = 0;
  std::intptr_t l_param = 0;
};

// lParam of a mouse message: signed 16-bit client coordinates.
inline std::intptr_t MakePointParam(int x, int y) {
  return static_cast<std::intptr_t>(static_cast<std::uint32_t>(
      (static_cast<std::uint32_t>(y) & 0xFFFFu) << 16 | (static_cast<std::uint32_t>(x) & 0xFFFFu)));
}
inline int PointParamX(std::intptr_t l) { return static_cast<std::int16_t>(l & 0xFFFF); }
inline int PointParamY(std::intptr_t l) { return static_cast<std::int16_t>((l >> 16) & 0xFFFF); }
// lParam of a key message: repeat count 1 and the key flags in the high word.
inline std::intptr_t MakeKeyParam(std::uint32_t flags) {
  return static_cast<std::intptr_t>((flags & 0xFFFFu) << 16 | 1u);
}
inline std::uint32_t KeyFlagsOf(std::intptr_t l) { return static_cast<std::uint32_t>(l >> 16) & 0xFFFFu; }

// ---- display -----------------------------------------------------------------

struct DisplayMode {
  int width = 0;
  int height = 0;
  int bits_per_pixel = 0;
  bool operator==(const DisplayMode&) const = default;
};

// The longest side a screen surface may have. Every size up to it can be
// shown (the surface is scaled onto the window or the desktop); anything
// larger is a size no display offers.
constexpr int kMaxSurfaceSide = 16384;
inline bool SurfaceSizeAllowed(std::int64_t width, std::int64_t height) {
  return width >= 1 && height >= 1 && width <= kMaxSurfaceSide && height <= kMaxSurfaceSide;
}

// The screen surface's pixel layout: bits per pixel, bytes per row and the
// colour masks of a pixel read as a little-endian word.
struct SurfaceLayout {
  int width = 0;
  int height = 0;
  int bits_per_pixel = 0;
  int pitch = 0;
  std::uint32_t red_mask = 0;
  std::uint32_t green_mask = 0;
  std::uint32_t blue_mask = 0;
};

struct ScreenRect {
  int left = 0;
  int top = 0;
  int right = 0;   // exclusive
  int bottom = 0;  // exclusive
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool Empty() const { return right <= left || bottom <= top; }
  bool operator==(const ScreenRect&) const = default;
};

struct ScreenPoint {
  int x = 0;
  int y = 0;
};

// The size of a window showing a surface of `surface` pixels on a desktop
// of `desktop` pixels: the largest whole multiple of the surface that fits,
// or, for a surface larger than the desktop, the surface shrunk to fit with
// its aspect kept. A desktop of unknown size leaves the surface's size.
ScreenPoint FitWindowSize(ScreenPoint surface, ScreenPoint desktop);

// Takes the messages of `queue` that `take` picks (asked in queue order,
// keyboard messages never) and leaves the others in their order.
std::vector<WinMessage> TakeFromQueue(std::deque<WinMessage>& queue,
                                      const std::function<bool(const WinMessage&)>& take);

// Answers of the exclusive-access request.
enum class AccessResult {
  kOk,
  kExclusiveModeAlreadySet,
  kWindowAlreadySet,
  kWindowSubclassed,
  kInvalidObject,
  kInvalidParams,
  kOutOfMemory,
  kOtherError,
};

enum class LockResult {
  kOk,
  kStillDrawing,  // try again
  kSurfaceLost,   // Restore, then draw again later
  kFailed,
};

// One palette entry as the display keeps it: red, green, blue, flags.
struct PaletteEntry {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  std::uint8_t flags = 0;
};

// Show commands.
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOWMAXIMIZED = 3;

class Window {
 public:
  virtual ~Window() = default;

  // -- the window
  virtual void SetTitle(const std::string& title) = 0;
  virtual void Show(int command) = 0;
  // The size of the client area while windowed.
  virtual void SetClientSize(int width, int height) = 0;
  // Screen position of the client area's top-left corner.
  virtual ScreenPoint ClientOrigin() = 0;
  // Size of the desktop the window lives on.
  virtual ScreenPoint DesktopSize() = 0;
  // The system cursor's show count, as ShowCursor keeps it.
  virtual int ShowCursor(bool show) = 0;

  // -- input: the next waiting message, without blocking. Pending surface
  // changes reach the screen before input is read.
  virtual bool PeekMessage(WinMessage* out) = 0;
  // Queues a message behind the waiting input.
  virtual void PostMessage(const WinMessage& m) = 0;
  // Takes the waiting messages that `take` picks out of the queue, in their
  // order (it is asked about each in queue order), and leaves every other
  // message where it stands: a key press keeps the text that goes with it,
  // which taking it out and posting it again would lose. Keyboard messages
  // are never offered.
  virtual std::vector<WinMessage> TakeMessages(const std::function<bool(const WinMessage&)>& take) = 0;
  // Takes the pointer moves at the head of the queue out, as above, up to
  // the first other message offered: a move that came after a button must
  // not overtake it (each move carries the buttons held when it was made).
  std::vector<WinMessage> TakeMouseMoves() {
    bool blocked = false;
    return TakeMessages([&blocked](const WinMessage& m) {
      blocked = blocked || m.message != WM_MOUSEMOVE;
      return !blocked;
    });
  }
  // Waits up to `ms` milliseconds for input (0 returns at once), or until
  // Wake is called.
  virtual void WaitMessage(int ms) = 0;
  // As WaitMessage, but messages already waiting do not end the wait: only
  // one that comes during it (for a loop that leaves input in the queue).
  virtual void WaitNewMessage(int ms) = 0;
  // Ends the current or the next WaitMessage at once. Safe to call from any
  // thread.
  virtual void Wake() = 0;

  // -- the display
  virtual bool OpenDisplay() = 0;
  virtual void CloseDisplay() = 0;
  virtual bool DisplayOpen() const = 0;
  virtual AccessResult SetExclusive(bool exclusive) = 0;
  virtual std::vector<DisplayMode> EnumModes() = 0;
  // Sets the screen's mode; `windowed` keeps the desktop and shows the
  // surface in the window's client area.
  virtual bool SetDisplayMode(const DisplayMode& mode, bool windowed) = 0;
  virtual bool RestoreDisplayMode() = 0;

  // -- the screen surface, in the format of the mode set last
  virtual bool CreateSurface() = 0;
  virtual void ReleaseSurface() = 0;
  virtual bool HasSurface() const = 0;
  virtual bool GetLayout(SurfaceLayout* out) = 0;
  // Locks `area` (inside the surface) for writing. `*pixels` receives the
  // address of its top-left pixel, `*pitch` the bytes from one row to the
  // next. Only the locked area may be written until UnlockSurface.
  virtual LockResult LockSurface(const ScreenRect& area, std::uint8_t** pixels, int* pitch) = 0;
  virtual void UnlockSurface() = 0;
  virtual bool RestoreSurface() = 0;

  // -- the display palette (only 8-bit surfaces would use its colours)
  virtual bool CreatePalette(const PaletteEntry* entries256) = 0;
  virtual bool SetPaletteEntries(const PaletteEntry* entries256) = 0;
  virtual void ReleasePalette() = 0;
  virtual bool HasPalette() const = 0;

  // -- pointer, cursor, keyboard and timer. A backend that cannot do one
  // of these leaves it as a no-op.
  enum class CursorShape { kArrow, kWait, kProgram };
  virtual void SetCursorShape(CursorShape /*shape*/) {}
  // A cursor made from two monochrome planes with a window cursor's bit
  // meaning: where the AND bit is 1 the screen shows through (inverted where
  // the XOR bit is 1 too); where it is 0 the XOR bit gives white (1) or
  // black (0). Rows of width / 8 bytes, the leftmost pixel in the top bit;
  // the width is a multiple of 8. Answers a handle, 0 when none was made.
  virtual std::intptr_t CreatePlaneCursor(const std::uint8_t* /*and_plane*/,
                                          const std::uint8_t* /*xor_plane*/, int /*width*/, int /*height*/,
                                          int /*hot_x*/, int /*hot_y*/) {
    return 0;
  }
  // Frees a plane cursor; the program cursor falls back to the arrow when it
  // was this one.
  virtual void DestroyPlaneCursor(std::intptr_t /*handle*/) {}
  // The plane cursor that the program cursor shape shows (0: the arrow).
  virtual void SetProgramCursor(std::intptr_t /*handle*/) {}
  // Mouse capture: while on, mouse messages keep coming when the pointer
  // leaves the window.
  virtual void SetCapture(bool /*capture*/) {}
  // Moves the pointer to a client point.
  virtual void WarpPointer(int /*x*/, int /*y*/) {}
  // The pointer in client coordinates.
  virtual ScreenPoint PointerPosition() { return {}; }
  // Whether a client point shows this window (no other window covers it).
  virtual bool WindowAtPoint(int /*x*/, int /*y*/) { return true; }
  // Posts WM_TIMER with `id` every `ms` milliseconds; 0 stops the timer.
  virtual void SetTimer(int /*id*/, int /*ms*/) {}
  // Takes all keyboard input while on (where the desktop allows it).
  virtual void SetKeyboardGrab(bool /*grab*/) {}

  // -- the keyboard translation of a program that turns key presses into
  // characters itself. While own translation is on, the WM_CHAR the service
  // makes for a key press is kept back (the program asks ToAscii instead);
  // only text that comes without a key press (an input method) still
  // arrives as WM_CHAR, one UTF-16 unit each.
  virtual void SetOwnKeyTranslation(bool /*on*/) {}
  // The characters (UTF-16) the key press last taken from the queue
  // produced: how many were written (at most `capacity`), 0 for none, or
  // -1 while a dead key is composing.
  virtual int ToAscii(std::uint32_t /*vk*/, std::uint16_t* /*chars*/, int /*capacity*/) { return 0; }
  // A virtual key's state: bit 15 down, bit 0 toggled (the lock keys).
  // Codes outside 0..255 are up.
  virtual std::uint16_t GetKeyState(std::uint32_t /*vk*/) { return 0; }

  // -- the clipboard and the window icon. A backend without them keeps
  // nothing: puts fail and reads find no text.
  // Puts text (UTF-8; null for none) and a picture (the bytes of a BMP
  // file; empty for none) together, replacing what the clipboard held.
  // False when nothing could be put.
  virtual bool PutClipboard(const std::string* /*utf8_text*/, const std::vector<std::uint8_t>& /*bmp_file*/) {
    return false;
  }
  virtual bool ClipboardHasText() { return false; }
  // The clipboard's text as UTF-8; false when it holds none.
  virtual bool GetClipboardText(std::string* /*utf8*/) { return false; }
  // The window's icon from rows of RGBA pixels (top row first); false when
  // it was not taken.
  virtual bool SetIcon(const std::uint8_t* /*rgba*/, int /*width*/, int /*height*/) { return false; }

  // A count that moves whenever the surface's pixels may have changed (a
  // lock was given back, or the surface was made anew), so that whoever
  // drew last can tell whether its pixels still show.
  std::uint64_t SurfaceWrites() const { return surface_writes_; }

 protected:
  void CountSurfaceWrite() { ++surface_writes_; }

 private:
  std::uint64_t surface_writes_ = 0;
};

// Writes rows of 8-bit RGB triples as a PNG file (temporary file, then
// renamed). False when the file cannot be written.
bool WriteRgbPng(const std::string& path, int width, int height, const std::vector<std::uint8_t>& rgb);

// A surface of any layout read back as 8-bit RGB triples: each field widened
// to 8 bits by repeating its top bits.
std::vector<std::uint8_t> SurfaceToRgb(const SurfaceLayout& layout, const std::uint8_t* pixels);

// ---- the headless backend -------------------------------------------------------

class HeadlessWindow final : public Window {
 public:
  HeadlessWindow();

  // Scripting: the modes the display offers, the desktop and the window.
  void SetModes(std::vector<DisplayMode> modes) { modes_ = std::move(modes); }
  void SetDesktop(int width, int height) { desktop_ = {width, height}; }
  void SetClientOrigin(int x, int y) { origin_ = {x, y}; }
  // Layout of surfaces by depth (defaults: 16 -> 565, 24 and 32 -> RGB).
  void SetMasks(int bits_per_pixel, std::uint32_t red, std::uint32_t green, std::uint32_t blue);
  // Extra bytes at the end of each surface row.
  void SetPitchPadding(int bytes) { pitch_padding_ = bytes; }
  // Failures: the next OpenDisplay, SetExclusive(true), mode changes to the
  // listed modes, CreateSurface, RestoreSurface, CreatePalette.
  void FailOpen(bool fail) { fail_open_ = fail; }
  void FailExclusive(AccessResult r) { exclusive_result_ = r; }
  void RefuseMode(const DisplayMode& m) { refused_.push_back(m); }
  void FailCreateSurface(bool fail) { fail_create_surface_ = fail; }
  void FailRestore(bool fail) { fail_restore_ = fail; }
  void FailCreatePalette(bool fail) { fail_create_palette_ = fail; }
  // The restore of the display mode fails this many times before it succeeds.
  void FailRestoreDisplayMode(int times) { restore_failures_ = times; }
  // Another program takes the display: the next lock reports the loss.
  void LoseSurface() { lost_ = true; }
  // The next `n` locks answer that the surface is still drawing.
  void BusyLocks(int n) { busy_locks_ = n; }
  void PushInput(const WinMessage& m) { input_.push_back(m); }
  // WaitMessage really waits (on the wall clock) instead of only counting
  // the waits asked for.
  void SetRealWaits(bool real) { real_waits_ = real; }
  // Called before the surface's pixels may change or go: a lock, a new
  // surface, its release (null: nothing is called).
  void SetBeforeSurfaceChange(std::function<void()> before) { before_change_ = std::move(before); }

  // Inspection.
  std::span<const std::uint8_t> Pixels() const { return {pixels_.data(), pixels_.size()}; }
  const SurfaceLayout& Layout() const { return layout_; }
  const std::vector<ScreenRect>& Locks() const { return locks_; }
  void ClearLocks() { locks_.clear(); }
  int Restores() const { return restores_; }
  int RestoreDisplayModeCalls() const { return restore_display_mode_calls_; }
  bool Exclusive() const { return exclusive_; }
  bool Windowed() const { return windowed_; }
  const DisplayMode& CurrentMode() const { return mode_; }
  const std::string& Title() const { return title_; }
  int ShowCommand() const { return show_command_; }
  ScreenPoint ClientSize() const { return client_size_; }
  const std::vector<PaletteEntry>& Palette() const { return palette_; }
  // The waits asked for: how many (with some input waiting or not) and the
  // time of the last one.
  long Waits() const { return waits_; }
  int LastWait() const { return last_wait_; }
  // The surface as 8-bit RGB rows, and written as a PNG file.
  std::vector<std::uint8_t> Rgb() const;
  bool WritePng(const std::string& path) const;

  // Window.
  void SetTitle(const std::string& title) override { title_ = title; }
  void Show(int command) override { show_command_ = command; }
  void SetClientSize(int width, int height) override { client_size_ = {width, height}; }
  ScreenPoint ClientOrigin() override { return origin_; }
  ScreenPoint DesktopSize() override { return desktop_; }
  int ShowCursor(bool show) override { return cursor_count_ += show ? 1 : -1; }
  bool PeekMessage(WinMessage* out) override;
  void PostMessage(const WinMessage& m) override { input_.push_back(m); }
  std::vector<WinMessage> TakeMessages(const std::function<bool(const WinMessage&)>& take) override;
  void WaitMessage(int ms) override;
  void WaitNewMessage(int ms) override;
  void Wake() override;
  bool OpenDisplay() override;
  void CloseDisplay() override;
  bool DisplayOpen() const override { return open_; }
  AccessResult SetExclusive(bool exclusive) override;
  std::vector<DisplayMode> EnumModes() override { return modes_; }
  bool SetDisplayMode(const DisplayMode& mode, bool windowed) override;
  bool RestoreDisplayMode() override;
  bool CreateSurface() override;
  void ReleaseSurface() override;
  bool HasSurface() const override { return has_surface_; }
  bool GetLayout(SurfaceLayout* out) override;
  LockResult LockSurface(const ScreenRect& area, std::uint8_t** pixels, int* pitch) override;
  void UnlockSurface() override {
    locked_ = false;
    CountSurfaceWrite();
  }
  bool RestoreSurface() override;
  bool CreatePalette(const PaletteEntry* entries256) override;
  bool SetPaletteEntries(const PaletteEntry* entries256) override;
  void ReleasePalette() override { palette_.clear(); }
  bool HasPalette() const override { return !palette_.empty(); }
  void SetCursorShape(CursorShape shape) override { cursor_shape_ = shape; }
  std::intptr_t CreatePlaneCursor(const std::uint8_t* and_plane, const std::uint8_t* xor_plane, int width,
                                  int height, int hot_x, int hot_y) override;
  void DestroyPlaneCursor(std::intptr_t handle) override;
  void SetProgramCursor(std::intptr_t handle) override { program_cursor_ = handle; }
  void SetCapture(bool capture) override { captured_ = capture; }
  void WarpPointer(int x, int y) override { pointer_ = {x, y}; }
  ScreenPoint PointerPosition() override { return pointer_; }
  bool WindowAtPoint(int, int) override { return !covered_; }
  void SetTimer(int id, int ms) override;
  void SetKeyboardGrab(bool grab) override { keyboard_grab_ = grab; }

  // Scripting and inspection of the pointer, cursor, keyboard and timers.
  void SetPointer(int x, int y) { pointer_ = {x, y}; }
  void SetCovered(bool covered) { covered_ = covered; }
  CursorShape Cursor() const { return cursor_shape_; }
  // The plane cursors made and not destroyed, and the program cursor.
  struct PlaneCursor {
    int width = 0;
    int height = 0;
    int hot_x = 0;
    int hot_y = 0;
    std::vector<std::uint8_t> and_plane;
    std::vector<std::uint8_t> xor_plane;
  };
  const PlaneCursor* PlaneCursorOf(std::intptr_t handle) const;
  int PlaneCursorCount() const { return static_cast<int>(plane_cursors_.size()); }
  std::intptr_t ProgramCursor() const { return program_cursor_; }
  bool Captured() const { return captured_; }
  bool KeyboardGrabbed() const { return keyboard_grab_; }
  // The period of a running timer, 0 when it is stopped.
  int TimerPeriod(int id) const;
  // Queues WM_TIMER of a running timer, as if its period had passed.
  bool FireTimer(int id);

  // Scripting of the keyboard: a key press whose ToAscii answer is `text`
  // (UTF-16; `dead` answers -1), a release, the state of a key outside
  // the messages. Key messages taken from the queue update the key state.
  void PushKeyDown(std::uint32_t vk, std::uint32_t key_flags, const std::u16string& text, bool dead = false);
  void PushKeyUp(std::uint32_t vk, std::uint32_t key_flags = KF_REPEAT | KF_UP);
  void SetKeyState(std::uint32_t vk, bool down);
  bool OwnKeyTranslation() const { return own_key_translation_; }
  void SetOwnKeyTranslation(bool on) override { own_key_translation_ = on; }
  int ToAscii(std::uint32_t vk, std::uint16_t* chars, int capacity) override;
  std::uint16_t GetKeyState(std::uint32_t vk) override;

  // The clipboard: what the program put last (or another program's text),
  // and the icon it set. Put fails while FailClipboard is on.
  struct ClipboardContent {
    bool has_text = false;
    std::string text;               // UTF-8
    std::vector<std::uint8_t> bmp;  // a BMP file, empty for none
  };
  bool PutClipboard(const std::string* utf8_text, const std::vector<std::uint8_t>& bmp_file) override;
  bool ClipboardHasText() override { return clipboard_.has_text; }
  bool GetClipboardText(std::string* utf8) override;
  bool SetIcon(const std::uint8_t* rgba, int width, int height) override;
  void SetClipboardText(const std::string& utf8) { clipboard_ = {true, utf8, {}}; }
  void ClearClipboard() { clipboard_ = {}; }
  void FailClipboard(bool fail) { fail_clipboard_ = fail; }
  const ClipboardContent& Clipboard() const { return clipboard_; }
  int ClipboardPuts() const { return clipboard_puts_; }
  struct Icon {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
  };
  // The icons set, in order.
  const std::vector<Icon>& Icons() const { return icons_; }

 private:
  struct Masks {
    std::uint32_t red, green, blue;
  };
  Masks MasksFor(int bpp) const;
  // Key messages leaving the queue: the text of a press, the key states.
  void NoteKeyMessage(WinMessage& m);

  void BeforeSurfaceChange() const {
    if (before_change_) before_change_();
  }

  std::function<void()> before_change_;
  std::vector<DisplayMode> modes_;
  ScreenPoint desktop_{1024, 768};
  ScreenPoint origin_{0, 0};
  ScreenPoint client_size_{0, 0};
  Masks masks16_{0xF800, 0x07E0, 0x001F};
  Masks masks24_{0xFF0000, 0x00FF00, 0x0000FF};
  Masks masks32_{0xFF0000, 0x00FF00, 0x0000FF};
  int pitch_padding_ = 0;
  bool fail_open_ = false;
  AccessResult exclusive_result_ = AccessResult::kOk;
  std::vector<DisplayMode> refused_;
  bool fail_create_surface_ = false;
  bool fail_restore_ = false;
  bool fail_create_palette_ = false;
  int restore_failures_ = 0;
  bool lost_ = false;
  int busy_locks_ = 0;
  std::deque<WinMessage> input_;

  bool open_ = false;
  bool exclusive_ = false;
  bool windowed_ = true;
  DisplayMode mode_;
  bool has_surface_ = false;
  bool locked_ = false;
  SurfaceLayout layout_;
  // The surface's bytes, zeroed: a fresh surface reads as zero without its
  // pages being touched before something is drawn.
  ZeroedBlock pixels_;
  std::vector<ScreenRect> locks_;
  std::vector<PaletteEntry> palette_;
  int restores_ = 0;
  int restore_display_mode_calls_ = 0;
  std::string title_;
  int show_command_ = SW_HIDE;
  int cursor_count_ = 0;
  bool real_waits_ = false;
  long waits_ = 0;
  int last_wait_ = 0;
  CursorShape cursor_shape_ = CursorShape::kArrow;
  std::vector<std::pair<std::intptr_t, PlaneCursor>> plane_cursors_;
  std::intptr_t next_plane_cursor_ = 1;
  std::intptr_t program_cursor_ = 0;
  bool captured_ = false;
  ScreenPoint pointer_{0, 0};
  bool covered_ = false;
  bool keyboard_grab_ = false;
  std::vector<std::pair<int, int>> timers_;  // id, period
  std::mutex wake_mutex_;
  std::condition_variable wake_;
  bool woken_ = false;
  // The keyboard: texts of queued key presses (in queue order), the text
  // of the press taken last, and the key states.
  struct KeyText {
    std::u16string text;
    bool dead = false;
  };
  std::deque<KeyText> key_texts_;
  KeyText current_key_;
  bool own_key_translation_ = false;
  std::uint8_t key_down_[256] = {};
  std::uint8_t key_toggled_[256] = {};
  ClipboardContent clipboard_;
  bool fail_clipboard_ = false;
  int clipboard_puts_ = 0;
  std::vector<Icon> icons_;
};

}  // namespace plat
