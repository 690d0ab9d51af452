// The window service over SDL2: one window, the screen surface shown through
// a streaming texture of the surface's own pixel format, scaled to the window,
// and SDL's events turned into Windows-style messages.
//
// Linux desktops do not change their colour depth for one program: every
// listed mode is honoured by the texture's format, and full screen shows the
// surface scaled on the desktop's own mode.
#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/window.h"
#include "platform/x_queue_probe.h"

union SDL_Event;
struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;

namespace plat {

// The mouse buttons a window's pointer holds (SDL's button masks), kept
// from its events as they come: SDL tells a button event its own button
// only, while a mouse message lists every button held.
struct SdlPointerState {
  std::uint32_t buttons = 0;
};

// Whether an X server listens on the display that `display` names in the
// DISPLAY variable's form (":0", ":1.0", "unix:2"); false for one on
// another host, which is not asked.
bool XServerListening(std::string_view display);
// Starts SDL's video subsystem on a driver that shows windows to a user, or
// on one that SDL_VIDEODRIVER names; false with the reason otherwise (the
// subsystem then stays off). An X server that starts afresh when its last
// client has left (Xvfb does) drops the connections made meanwhile: while
// the display's server still listens, the start is tried again, for a few
// seconds at most. What the drivers print while they are tried is not shown.
bool StartSdlVideo(std::string* error);
// Why no window can be shown, for the user: the display named in DISPLAY
// (or WAYLAND_DISPLAY) that could not be opened, or that none is named;
// SDL's own reason `sdl_why` when SDL_VIDEODRIVER chose the driver.
std::string NoDisplayReason(const std::string& sdl_why);

// Whether an SDL video driver shows windows to a user ("offscreen", "dummy"
// and "evdev" show nothing).
bool VideoDriverShows(std::string_view driver);
// Whether a driver list as SDL_VIDEODRIVER gives it ("x11,wayland") names
// the driver.
bool DriverNamed(std::string_view list, std::string_view driver);

// Whether the screen is drawn by SDL's software renderer straight into the
// window (no graphics library, no driver threads) rather than by its default
// accelerated renderer. `render_driver` is SDL_RENDER_DRIVER as given (null
// when unset): "software" asks for it, any other name for that renderer. Left
// to choose, the software one is taken on an X server that offers no direct
// rendering (neither DRI3 nor DRI2, as Xvfb): OpenGL there would only be
// Mesa's own software rasteriser, with its own threads and tens of
// megabytes, to show the same picture.
bool UseSoftwareRenderer(const char* render_driver, std::string_view video_driver, bool x_direct_rendering);
// Whether the X server showing `window` offers direct rendering (DRI3 or
// DRI2); true when that cannot be asked (another video driver, no X
// library), so that the default renderer stays.
bool XDirectRendering(SDL_Window* window);
// The socket of the X connection showing `window`; -1 under another video
// driver.
int XConnectionFd(SDL_Window* window);

class SdlWindow final : public Window {
 public:
  // Null when no video device is available (for example without a display).
  // `error` (optional) receives SDL's reason then.
  static std::unique_ptr<SdlWindow> Create(const std::string& title, std::string* error = nullptr);
  ~SdlWindow() override;

  // Shows what was drawn since the last call (PeekMessage and WaitMessage
  // call it first).
  void Flush();
  // A surface size offered in the mode list besides the monitor's own modes
  // (the product's screen); sizes that no surface may have are not offered.
  void OfferSurfaceSize(int width, int height);
  // The window's size on the desktop (the client area scaled to fit).
  ScreenPoint WindowSize() const;

  void SetTitle(const std::string& title) override;
  void Show(int command) override;
  void SetClientSize(int width, int height) override;
  ScreenPoint ClientOrigin() override { return {0, 0}; }  // the surface is the client area
  ScreenPoint DesktopSize() override;
  int ShowCursor(bool show) override;
  bool PeekMessage(WinMessage* out) override;
  void PostMessage(const WinMessage& m) override { queue_.push_back(m); }
  std::vector<WinMessage> TakeMessages(const std::function<bool(const WinMessage&)>& take) override;
  void WaitMessage(int ms) override;
  void WaitNewMessage(int ms) override;
  void Wake() override;
  bool OpenDisplay() override;
  void CloseDisplay() override;
  bool DisplayOpen() const override { return renderer_ != nullptr; }
  AccessResult SetExclusive(bool exclusive) override;
  std::vector<DisplayMode> EnumModes() override;
  bool SetDisplayMode(const DisplayMode& mode, bool windowed) override;
  bool RestoreDisplayMode() override;
  bool CreateSurface() override;
  void ReleaseSurface() override;
  bool HasSurface() const override { return texture_ != nullptr; }
  bool GetLayout(SurfaceLayout* out) override;
  LockResult LockSurface(const ScreenRect& area, std::uint8_t** pixels, int* pitch) override;
  void UnlockSurface() override;
  bool RestoreSurface() override;
  bool CreatePalette(const PaletteEntry* entries256) override;
  bool SetPaletteEntries(const PaletteEntry* entries256) override;
  void ReleasePalette() override { palette_.clear(); }
  bool HasPalette() const override { return !palette_.empty(); }
  void SetCursorShape(CursorShape shape) override;
  std::intptr_t CreatePlaneCursor(const std::uint8_t* and_plane, const std::uint8_t* xor_plane, int width,
                                  int height, int hot_x, int hot_y) override;
  void DestroyPlaneCursor(std::intptr_t handle) override;
  void SetProgramCursor(std::intptr_t handle) override;
  void SetCapture(bool capture) override;
  void WarpPointer(int x, int y) override;
  ScreenPoint PointerPosition() override;
  bool WindowAtPoint(int x, int y) override;
  void SetTimer(int id, int ms) override;
  void SetKeyboardGrab(bool grab) override;
  void SetOwnKeyTranslation(bool on) override;
  int ToAscii(std::uint32_t vk, std::uint16_t* chars, int capacity) override;
  std::uint16_t GetKeyState(std::uint32_t vk) override;
  // Text goes through SDL's clipboard; a picture alone goes to the
  // desktop's clipboard tool (desktop_clipboard.h). With text, the text
  // owns the clipboard and the picture is dropped.
  bool PutClipboard(const std::string* utf8_text, const std::vector<std::uint8_t>& bmp_file) override;
  bool ClipboardHasText() override;
  bool GetClipboardText(std::string* utf8) override;
  bool SetIcon(const std::uint8_t* rgba, int width, int height) override;

  // Also delivers size, activation, focus and session-end messages
  // (WM_SIZE, WM_ACTIVATE, WM_SETFOCUS, WM_KILLFOCUS, WM_ENDSESSION), as
  // the engine's display window expects them. Off by default.
  void SetEngineMessages(bool on) { engine_messages_ = on; }

 private:
  // Gives SDL the cursor unless it shows that one already.
  void ShowSdlCursor(void* cursor);
  explicit SdlWindow(SDL_Window* w);
  void Pump(const SDL_Event& e);
  // Whether a look for messages asks the desktop for news (SDL's pump, a
  // few calls to the X server): not again within kPumpGap of the last one.
  // The engine looks several times a frame (its events step, the wait
  // cursor's checks); the frame's wait watches the connection throughout
  // (pumping when something comes, see WaitOnX) and counts as the last one
  // when it ends.
  bool PumpDue();
  // The next event of SDL's queue, pumped first when `pump` (SDL_PollEvent,
  // noted in sdl_pumped_); else only what the queue holds already (timers,
  // wakes, events read).
  bool NextEvent(SDL_Event* e, bool pump);
  // SDL_WaitEventTimeout on an X connection: one look at the desktop before
  // the wait (SDL's asks three times; a frame's wait mostly none, see
  // kPumplessWaitMs), then asleep on the connection and on the wake
  // descriptor (Wake, timers) until an event comes or `ms` pass. True with
  // the first event taken.
  bool WaitOnX(SDL_Event* e, int ms);
  bool MakeTexture();

  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  std::deque<WinMessage> queue_;
  SdlPointerState pointer_;
  std::vector<PaletteEntry> palette_;
  DisplayMode mode_;
  bool windowed_ = true;
  ScreenPoint client_size_{640, 480};
  ScreenPoint offered_{0, 0};
  std::uint32_t wake_event_ = 0;
  SurfaceLayout layout_;
  bool lost_ = false;
  bool locked_ = false;
  bool dirty_ = false;
  // A software renderer draws into the window's own pixels, which stay
  // between presents: a present then copies only the parts of the surface
  // written since the last one (`changed_`, at most kChangedParts, else
  // their bounds). The whole picture goes after anything that may have
  // made the window's pixels anew (a new surface, a mode, a window event).
  void NoteChanged(const ScreenRect& r);
  static constexpr std::size_t kChangedParts = 8;
  bool software_ = false;
  bool present_whole_ = true;
  std::vector<ScreenRect> changed_;
  ScreenRect locked_rect_;
  int cursor_count_ = 0;
  std::vector<void*> plane_cursors_;  // SDL cursors made from planes
  void* program_cursor_ = nullptr;    // the one the program shape shows
  void* shown_cursor_ = nullptr;      // the one last given to SDL
  CursorShape shape_ = CursorShape::kArrow;
  bool engine_messages_ = false;
  static constexpr std::chrono::milliseconds kPumpGap{5};
  int x_fd_ = -1;  // the X connection's socket, -1 under other drivers
  XQueueProbe x_queue_;
  // A wait of at most kPumplessWaitMs starts without SDL's pump when SDL
  // pumped less than kWaitPumpGap before and the X library holds no event
  // read: whatever comes on the socket wakes it, and an event the library
  // read while it awaited a reply is taken by a pump at most kWaitPumpGap
  // later. SDL's own timed work (the screen saver, focus) goes with the
  // pumps as well.
  static constexpr int kPumplessWaitMs = 20;
  static constexpr std::chrono::milliseconds kWaitPumpGap{50};
  std::chrono::steady_clock::time_point sdl_pumped_;  // SDL's last pump
  bool pumped_ = false;
  std::chrono::steady_clock::time_point last_pump_;
  std::uint32_t timer_event_ = 0;
  std::vector<std::pair<int, int>> timers_;  // id, SDL timer id
  void* cursors_[3] = {nullptr, nullptr, nullptr};
  // Own key translation: the characters of each queued key press, in queue
  // order, and those of the press taken last (-1 marks a dead key).
  bool own_key_translation_ = false;
  std::deque<std::pair<std::u16string, bool>> key_texts_;
  std::u16string current_key_text_;
  bool current_key_dead_ = false;
  void PumpOwnKey(const SDL_Event& e);
};

// The characters a key press gives when the desktop sends no text for it:
// the control character of Ctrl+letter, and Backspace, Tab, Enter, Escape.
// 0 when none.
std::uint16_t ControlCharacterOfKey(std::uint32_t vk, bool ctrl);

// The SDL scancodes (as ints) a virtual key stands for, at most two (the
// left and right keys of Shift, Ctrl and Alt); 0 when it has none.
int ScancodesOfVirtualKey(std::uint32_t vk, int out[2]);

// UTF-8 text as UTF-16 units; malformed bytes are skipped.
std::u16string Utf8ToUtf16(const char* text);

// The further messages of one SDL event that the engine's display window
// takes (see SetEngineMessages); `client` is the client area's size.
std::vector<WinMessage> TranslateSdlEngineEvent(const SDL_Event& e, ScreenPoint client);

// A window cursor's AND and XOR planes as SDL's cursor data and mask
// planes (same layout, `bytes` long each).
void PlanesToSdlCursor(const std::uint8_t* and_plane, const std::uint8_t* xor_plane, std::size_t bytes,
                       std::uint8_t* data, std::uint8_t* mask);

// One SDL event as the Windows-style messages a window would receive for it
// (none, one or more). Keys give virtual-key codes and key flags; printable
// text and the control keys give WM_CHAR; Alt combinations give the system
// key messages; closing the window gives the system command Close. With
// `pointer`, mouse messages carry every button held after the event and
// the state follows the event; without it a button message knows only its
// own button.
std::vector<WinMessage> TranslateSdlEvent(const SDL_Event& e, SdlPointerState* pointer = nullptr);

}  // namespace plat
