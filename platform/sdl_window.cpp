/*
 * Runs a Windows-style window on SDL2: SDL events become WinMessage records in queue_, and a
 * streaming texture is the surface the program locks and writes. Events reach the queue through
 * Pump, which PeekMessage, TakeMessages and WaitNewMessage call; with own key translation on, key
 * presses and text go through PumpOwnKey instead. Drawing needs OpenDisplay, SetDisplayMode and
 * CreateSurface in that order, then pairs of LockSurface and UnlockSurface. An unlock only marks
 * the picture dirty; Flush presents it at the next look for messages or the next wait. Timers and
 * Wake push an SDL event and then write an eventfd, which ends a wait asleep on the X connection.
 */
#include "platform/sdl_window.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/desktop_clipboard.h"
#include "platform/lazy_sdl.h"
#include "platform/profile.h"
#include "platform/quiet_stderr.h"

namespace plat {

// Names the drivers that run without putting anything on a screen; every other name counts as
// showing. StartSdlVideo uses this to refuse a driver SDL fell back to.
bool VideoDriverShows(std::string_view driver) {
  return !(EqualsNoCase(driver, "offscreen") || EqualsNoCase(driver, "dummy") ||
           EqualsNoCase(driver, "evdev"));
}

// Finds out whether a local X server accepts connections by connecting to its socket and closing
// at once, with nothing sent. For ":0.1" the number is "0" and the path ends in X0.
bool XServerListening(std::string_view display) {
  // "[unix]:N[.S]": the server's socket is /tmp/.X11-unix/XN, also in the
  // abstract namespace.
  const std::size_t colon = display.rfind(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view host = display.substr(0, colon);
  // A host name means a server reached over the network, which has no local socket to try, so
  // "localhost:10" answers false.
  if (!host.empty() && host != "unix") return false;
  std::string_view number = display.substr(colon + 1);
  // Without a dot find gives npos, and substr then keeps the whole number.
  number = number.substr(0, number.find('.'));
  // Nine digits at most also bound the path: 16 characters and 9 digits make 25, far below the
  // size of sun_path, so the copy below needs no check of its own.
  if (number.empty() || number.size() > 9 ||
      !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  const std::string path = "/tmp/.X11-unix/X" + std::string(number);
  for (const bool abstract : {true, false}) {
    // Non-blocking, so a server whose queue is full makes connect fail with EAGAIN instead of
    // holding the caller up.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t at = abstract ? 1 : 0;  // an abstract name starts with a zero byte
    std::memcpy(address.sun_path + at, path.data(), path.size());
    // The length counts exactly the bytes of the name. In an abstract name trailing zero bytes
    // belong to the name, so passing the size of the whole structure would ask for a different
    // socket. For ":0" on Linux that is 2 + 1 + 17 = 20 bytes.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + at + path.size());
    // A full queue of waiting connections is a server there too.
    const bool there = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 ||
                       errno == EAGAIN || errno == EINPROGRESS;
    ::close(fd);
    if (there) return true;
  }
  return false;
}

// Words the failure by what the environment asked for: a driver chosen by hand first, then
// DISPLAY, then WAYLAND_DISPLAY. A variable set to nothing counts as not set, and sdl_why is used
// only in the first case.
std::string NoDisplayReason(const std::string& sdl_why) {
  const char* asked = std::getenv("SDL_VIDEODRIVER");
  if (asked && *asked) return sdl_why;  // a driver chosen by hand, in SDL's words
  const char* display = std::getenv("DISPLAY");
  if (display && *display) return "the display " + std::string(display) + " could not be opened";
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland && *wayland) return "the Wayland display " + std::string(wayland) + " could not be opened";
  return "neither DISPLAY nor WAYLAND_DISPLAY is set";
}

// Starts SDL's video and tries again while a local X server listens on DISPLAY but SDL could not
// use it; with no such server the first failure is final. After true the caller holds one
// reference on the video subsystem and must quit it; after false none is held. The error pointer
// may be null.
bool StartSdlVideo(std::string* error) {
  using Clock = std::chrono::steady_clock;
  // The pauses double from 10 ms: 10, 20, 40, 80, 160, then 200 each time. The loop ends as soon
  // as the next pause would run past the five seconds.
  const auto give_up = Clock::now() + std::chrono::seconds(5);
  auto pause = std::chrono::milliseconds(10);
  const char* asked = std::getenv("SDL_VIDEODRIVER");
  for (;;) {
    std::string why;
    {
      // The drivers SDL tries tell on the standard error stream why they
      // could not start; the caller reports a failed start in one line.
      QuietStderr quiet;
      if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        why = SDL_GetError();
      } else {
        // Without a desktop SDL falls back to a driver that shows nothing: a
        // program would then run unseen for ever. Such a driver counts only
        // when it was asked for by name.
        const char* driver = SDL_GetCurrentVideoDriver();
        // A null driver name counts as showing nothing. With SDL_VIDEODRIVER=dummy the dummy
        // driver is accepted, since DriverNamed finds it in the list.
        if (driver && (VideoDriverShows(driver) || (asked && DriverNamed(asked, driver)))) return true;
        why = std::string("no desktop to show a window on (SDL offers only its \"") + (driver ? driver : "") +
              "\" driver)";
        // Undoes the start that succeeded, so that the next round chooses a driver afresh and a
        // false return leaves no reference behind.
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
      }
    }
    const char* display = std::getenv("DISPLAY");
    if (!display || !XServerListening(display) || Clock::now() + pause > give_up) {
      if (error) *error = NoDisplayReason(why);
      return false;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(200));
  }
}

// Tells whether driver is one of the names in list. For "x11,dummy" and "dummy" the first turn
// compares "x11" and drops four characters, the second compares "dummy" and matches.
bool DriverNamed(std::string_view list, std::string_view driver) {
  // A comma-separated list of names, tried in turn.
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    if (EqualsNoCase(list.substr(0, comma), driver)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// A render driver named by the caller decides alone: "opengl" gives false even on X11 without
// direct rendering. With a null or empty name, software is chosen only for X11 without direct
// rendering.
bool UseSoftwareRenderer(const char* render_driver, std::string_view video_driver, bool x_direct_rendering) {
  if (render_driver && *render_driver) return EqualsNoCase(render_driver, "software");
  return EqualsNoCase(video_driver, "x11") && !x_direct_rendering;
}

namespace {

// Maps SDL's key codes, which follow the keyboard layout, to Windows virtual keys; 0 means there
// is none. SDLK_c gives 'A' + 2, which is 'C'.
std::uint32_t SdlKeyToVk(SDL_Keycode k) {
  if (k >= SDLK_a && k <= SDLK_z) return static_cast<std::uint32_t>('A' + (k - SDLK_a));
  if (k >= SDLK_0 && k <= SDLK_9) return static_cast<std::uint32_t>('0' + (k - SDLK_0));
  if (k >= SDLK_F1 && k <= SDLK_F12) return VK_F1 + static_cast<std::uint32_t>(k - SDLK_F1);
  // SDL numbers the keypad keys 1 to 9 and then 0, while Windows puts 0 first, hence the + 1 here
  // and the separate case for SDLK_KP_0. Num Lock plays no part: keypad 5 gives VK_NUMPAD0 + 5
  // either way.
  if (k >= SDLK_KP_1 && k <= SDLK_KP_9) return VK_NUMPAD0 + 1 + static_cast<std::uint32_t>(k - SDLK_KP_1);
  switch (k) {
    case SDLK_BACKSPACE:
      return VK_BACK;
    case SDLK_TAB:
      return VK_TAB;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      return VK_RETURN;
    // Left and right keys share one virtual key. For Ctrl and Alt the right one can still be told
    // by the extended flag from IsExtendedKey; the two Shift keys come out alike.
    case SDLK_LSHIFT:
    case SDLK_RSHIFT:
      return VK_SHIFT;
    case SDLK_LCTRL:
    case SDLK_RCTRL:
      return VK_CONTROL;
    case SDLK_LALT:
    case SDLK_RALT:
      return VK_MENU;
    case SDLK_PAUSE:
      return VK_PAUSE;
    case SDLK_CAPSLOCK:
      return VK_CAPITAL;
    case SDLK_ESCAPE:
      return VK_ESCAPE;
    case SDLK_SPACE:
      return VK_SPACE;
    case SDLK_PAGEUP:
      return VK_PRIOR;
    case SDLK_PAGEDOWN:
      return VK_NEXT;
    case SDLK_END:
      return VK_END;
    case SDLK_HOME:
      return VK_HOME;
    case SDLK_LEFT:
      return VK_LEFT;
    case SDLK_UP:
      return VK_UP;
    case SDLK_RIGHT:
      return VK_RIGHT;
    case SDLK_DOWN:
      return VK_DOWN;
    case SDLK_INSERT:
      return VK_INSERT;
    case SDLK_DELETE:
      return VK_DELETE;
    case SDLK_KP_0:
      return VK_NUMPAD0;
    case SDLK_KP_MULTIPLY:
      return VK_MULTIPLY;
    case SDLK_KP_PLUS:
      return VK_ADD;
    case SDLK_KP_MINUS:
      return VK_SUBTRACT;
    case SDLK_KP_PERIOD:
      return VK_DECIMAL;
    case SDLK_KP_DIVIDE:
      return VK_DIVIDE;
    // These punctuation codes are turned back into scancodes by ScancodesOfVirtualKey, so a change
    // in one table needs the same change in the other.
    case SDLK_SEMICOLON:
      return 0xBA;
    case SDLK_EQUALS:
      return 0xBB;
    case SDLK_COMMA:
      return 0xBC;
    case SDLK_MINUS:
      return 0xBD;
    case SDLK_PERIOD:
      return 0xBE;
    case SDLK_SLASH:
      return 0xBF;
    case SDLK_BACKQUOTE:
      return 0xC0;
    case SDLK_LEFTBRACKET:
      return 0xDB;
    case SDLK_BACKSLASH:
      return 0xDC;
    case SDLK_RIGHTBRACKET:
      return 0xDD;
    case SDLK_QUOTE:
      return 0xDE;
    default:
      return 0;
  }
}

// Picks the keys whose messages carry KF_EXTENDED. The flag separates keys that share a virtual
// key, such as Enter on the keypad from the main Enter.
bool IsExtendedKey(SDL_Keycode k) {
  switch (k) {
    case SDLK_RCTRL:
    case SDLK_RALT:
    case SDLK_INSERT:
    case SDLK_DELETE:
    case SDLK_HOME:
    case SDLK_END:
    case SDLK_PAGEUP:
    case SDLK_PAGEDOWN:
    case SDLK_LEFT:
    case SDLK_RIGHT:
    case SDLK_UP:
    case SDLK_DOWN:
    case SDLK_KP_ENTER:
    case SDLK_KP_DIVIDE:
      return true;
    default:
      return false;
  }
}

// Builds the MK_ bits of a mouse message from SDL's button mask and modifier state. Buttons other
// than left, right and middle have no bit here and are left out.
std::uint32_t MouseFlags(std::uint32_t buttons, SDL_Keymod mods) {
  std::uint32_t f = 0;
  if (buttons & SDL_BUTTON_LMASK) f |= MK_LBUTTON;
  if (buttons & SDL_BUTTON_RMASK) f |= MK_RBUTTON;
  if (buttons & SDL_BUTTON_MMASK) f |= MK_MBUTTON;
  if (mods & KMOD_SHIFT) f |= MK_SHIFT;
  if (mods & KMOD_CTRL) f |= MK_CONTROL;
  return f;
}

// Decodes UTF-8 text into code points; malformed bytes are skipped.
std::vector<std::uint32_t> DecodeUtf8(const char* s) {
  std::vector<std::uint32_t> out;
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  while (*p) {
    std::uint32_t c = *p;
    // The lead byte gives the number of continuation bytes, and -1 marks a byte that cannot start
    // a character. 0xC3 >> 5 is 6, so one byte follows.
    int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    if (extra < 0) {
      ++p;
      continue;
    }
    // Keeps only the lead byte's share of the character. For C3 A9 that is 0xC3 & 0x1F = 3, and
    // the loop then makes 3 << 6 | 0x29 = 0xE9.
    c &= extra == 0 ? 0x7F : (0x3F >> extra);
    ++p;
    bool ok = true;
    for (int i = 0; i < extra; ++i) {
      // The closing zero is no continuation byte either, so a sequence cut short stops here and
      // nothing past the end is read. The byte that broke the sequence is not consumed: the outer
      // loop reads it as a possible start.
      if ((*p & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      c = c << 6 | (*p++ & 0x3F);
    }
    if (ok) out.push_back(c);
  }
  return out;
}

}  // namespace

// Turns one SDL event into the messages Windows would send, often none and at most two. The
// pointer state remembers the held buttons between calls; it may be null, and a button event then
// knows only of its own button.
std::vector<WinMessage> TranslateSdlEvent(const SDL_Event& e, SdlPointerState* pointer) {
  std::vector<WinMessage> out;
  switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      const SDL_Keycode k = e.key.keysym.sym;
      const std::uint32_t vk = SdlKeyToVk(k);
      // Only the key messages are dropped here. Any text the key types still arrives as
      // SDL_TEXTINPUT.
      if (vk == 0) break;
      const bool down = e.type == SDL_KEYDOWN;
      // The Alt key itself counts as a system key even when its modifier bit is already clear, as
      // on its own release. KF_ALTDOWN below goes by the modifier bit alone.
      const bool alt = (e.key.keysym.mod & KMOD_ALT) != 0 || vk == VK_MENU;
      const bool ctrl = (e.key.keysym.mod & KMOD_CTRL) != 0;
      std::uint32_t flags = 0;
      if (IsExtendedKey(k)) flags |= KF_EXTENDED;
      if (alt && (e.key.keysym.mod & KMOD_ALT)) flags |= KF_ALTDOWN;
      if (!down || e.key.repeat) flags |= KF_REPEAT;  // the key was down before
      if (!down) flags |= KF_UP;
      const bool sys = alt || vk == VK_F1 + 9;  // Alt combinations and F10
      const std::uint32_t msg = sys ? (down ? WM_SYSKEYDOWN : WM_SYSKEYUP) : (down ? WM_KEYDOWN : WM_KEYUP);
      out.push_back({msg, vk, MakeKeyParam(flags)});
      // The characters a keyboard translation adds that SDL gives no text for.
      if (down && !alt) {
        std::uint32_t ch = 0;
        // These four virtual keys have the same numbers as their control characters (13, 8, 27 and
        // 9), so the code serves as the character. Ctrl with a letter counts from 1: Ctrl+C gives
        // 'C' - 'A' + 1 = 3.
        if (vk == VK_RETURN || vk == VK_BACK || vk == VK_ESCAPE || vk == VK_TAB)
          ch = vk;
        else if (ctrl && vk >= 'A' && vk <= 'Z')
          ch = vk - 'A' + 1;
        if (ch) out.push_back({WM_CHAR, ch, MakeKeyParam(flags)});
      }
      break;
    }
    case SDL_TEXTINPUT:
      // WM_CHAR carries a single-byte character on this path, so code points above 0xFF are
      // dropped. Those below 0x20 are left out because the key branch above supplies control
      // characters, which would otherwise come twice.
      for (std::uint32_t c : DecodeUtf8(e.text.text))
        if (c >= 0x20 && c <= 0xFF) out.push_back({WM_CHAR, c, MakeKeyParam(0)});
      break;
    case SDL_MOUSEMOTION:
      // The motion event reports all held buttons, so it replaces the remembered state and
      // corrects it if a press or release was missed.
      if (pointer) pointer->buttons = e.motion.state;
      out.push_back({WM_MOUSEMOVE, MouseFlags(e.motion.state, SDL_GetModState()),
                     MakePointParam(e.motion.x, e.motion.y)});
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      const bool down = e.type == SDL_MOUSEBUTTONDOWN;
      std::uint32_t msg = 0;
      if (e.button.button == SDL_BUTTON_LEFT)
        msg = down ? WM_LBUTTONDOWN : WM_LBUTTONUP;
      else if (e.button.button == SDL_BUTTON_RIGHT)
        msg = down ? WM_RBUTTONDOWN : WM_RBUTTONUP;
      else if (e.button.button == SDL_BUTTON_MIDDLE)
        msg = down ? WM_MBUTTONDOWN : WM_MBUTTONUP;
      // Side buttons send nothing and leave the remembered state alone.
      if (!msg) break;
      // the buttons held once this one has gone down or up
      const std::uint32_t own = SDL_BUTTON(e.button.button);
      std::uint32_t buttons = pointer ? pointer->buttons : 0;
      buttons = down ? buttons | own : buttons & ~own;
      if (pointer) pointer->buttons = buttons;
      out.push_back({msg, MouseFlags(buttons, SDL_GetModState()), MakePointParam(e.button.x, e.button.y)});
      break;
    }
    case SDL_WINDOWEVENT:
      switch (e.window.event) {
        case SDL_WINDOWEVENT_FOCUS_GAINED:
          out.push_back({WM_ACTIVATEAPP, 1, 0});
          break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
          out.push_back({WM_ACTIVATEAPP, 0, 0});
          break;
        case SDL_WINDOWEVENT_EXPOSED:
          out.push_back({WM_PAINT, 0, 0});
          break;
        case SDL_WINDOWEVENT_CLOSE:
          // The same message as for SDL_QUIT below. Create turns off the SDL_QUIT that SDL would
          // add when the last window closes, so one click on the close button asks once.
          out.push_back({WM_SYSCOMMAND, SC_CLOSE, 0});
          break;
        default:
          break;
      }
      break;
    case SDL_QUIT:
      out.push_back({WM_SYSCOMMAND, SC_CLOSE, 0});
      break;
    default:
      break;
  }
  return out;
}

// ---- the window ------------------------------------------------------------------

std::unique_ptr<SdlWindow> SdlWindow::Create(const std::string& title, std::string* error) {
  // Closing the window is a request the program may refuse, never a quit.
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  // On failure StartSdlVideo has already filled in the error and holds nothing, so there is
  // nothing to undo.
  if (!StartSdlVideo(error)) return nullptr;
  SDL_Window* w = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 640, 480,
                                   SDL_WINDOW_HIDDEN);
  if (!w) {
    // SDL's message is copied before the subsystem is shut down, which could replace it.
    if (error) *error = SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return nullptr;
  }
  // From here the object owns the window and the video reference, and its destructor gives both
  // back.
  return std::unique_ptr<SdlWindow>(new SdlWindow(w));
}

SdlWindow::SdlWindow(SDL_Window* w) : window_(w) {
  // An event of our own, pushed to end a wait; the translation ignores it.
  wake_event_ = SDL_RegisterEvents(2);
  // SDL_RegisterEvents hands out two neighbouring numbers, or this value when none are left. The
  // fixed numbers then used are still distinct from each other, which Pump needs to tell a timer
  // from a wake.
  if (wake_event_ == static_cast<std::uint32_t>(-1)) {
    wake_event_ = SDL_USEREVENT;
    timer_event_ = SDL_USEREVENT + 1;
  } else {
    timer_event_ = wake_event_ + 1;
  }
  // A negative descriptor means there is no X connection to sleep on, and WaitNewMessage uses
  // SDL's own wait.
  x_fd_ = XConnectionFd(w);
  if (x_fd_ >= 0) x_queue_ = XQueueProbeOf(w);
}

// The order matters: timers stop first, cursors go while video is still up, the renderer goes
// before the window it draws on, and the video subsystem goes last. The program and shown cursors
// are only pointers into the two lists, so they are not freed themselves.
SdlWindow::~SdlWindow() {
  for (const auto& [id, timer] : timers_) SDL_RemoveTimer(timer);
  for (void* c : cursors_) {
    if (c) SDL_FreeCursor(static_cast<SDL_Cursor*>(c));
  }
  for (void* c : plane_cursors_) SDL_FreeCursor(static_cast<SDL_Cursor*>(c));
  CloseDisplay();
  XQueueProbeRelease(x_queue_);
  SDL_DestroyWindow(window_);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

void SdlWindow::SetTitle(const std::string& title) { SDL_SetWindowTitle(window_, title.c_str()); }

// Text wins when both are given; the image is offered only when the text pointer is null.
bool SdlWindow::PutClipboard(const std::string* utf8_text, const std::vector<std::uint8_t>& bmp_file) {
  if (utf8_text) return SDL_SetClipboardText(utf8_text->c_str()) == 0;
  return OfferClipboardImage(bmp_file);
}

bool SdlWindow::ClipboardHasText() { return SDL_HasClipboardText() == SDL_TRUE; }

// On false the output string is left as it was.
bool SdlWindow::GetClipboardText(std::string* utf8) {
  if (SDL_HasClipboardText() != SDL_TRUE) return false;
  char* text = SDL_GetClipboardText();
  if (!text) return false;
  *utf8 = text;
  // The text is a copy allocated by SDL and owned by the caller, so it must go back through
  // SDL_free.
  SDL_free(text);
  return true;
}

bool SdlWindow::SetIcon(const std::uint8_t* rgba, int width, int height) {
  if (!rgba || width <= 0 || height <= 0) return false;
  // The surface borrows the caller's pixels without copying them, four bytes each in the order
  // red, green, blue, alpha. SDL_SetWindowIcon makes its own copy, so the pixels need to last only
  // for this call.
  SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint8_t*>(rgba), width, height, 32,
                                                         width * 4, SDL_PIXELFORMAT_RGBA32);
  if (!icon) return false;
  SDL_SetWindowIcon(window_, icon);
  SDL_FreeSurface(icon);
  return true;
}

void SdlWindow::Show(int command) {
  switch (command) {
    case SW_HIDE:
      SDL_HideWindow(window_);
      break;
    case SW_SHOWMINIMIZED:
      SDL_MinimizeWindow(window_);
      break;
    default:
      SDL_ShowWindow(window_);
      SDL_RestoreWindow(window_);
      SDL_RaiseWindow(window_);
      break;
  }
}

// The offered size changes nothing on the screen; it only joins the list EnumModes builds.
void SdlWindow::OfferSurfaceSize(int width, int height) {
  if (SurfaceSizeAllowed(width, height)) offered_ = {width, height};
}

// Sets the size of the picture and fits the window to it. A texture that exists keeps its old
// size: MakeTexture reads client_size_ when the next one is made.
void SdlWindow::SetClientSize(int width, int height) {
  if (!SurfaceSizeAllowed(width, height)) return;
  client_size_ = {width, height};
  // The client area is the surface, scaled by a whole factor that fits the
  // desktop's usable area (or shrunk to fit it); the renderer's logical size
  // keeps the pointer's coordinates in the surface's pixels.
  SDL_Rect usable{0, 0, 0, 0};
  // SDL answers with a negative number when it cannot tell the display; the first display is used
  // then.
  const int d = std::max(0, SDL_GetWindowDisplayIndex(window_));
  ScreenPoint desk = DesktopSize();
  // The usable area leaves out panels and docks. If SDL cannot give it, the whole desktop from
  // DesktopSize stands.
  if (SDL_GetDisplayUsableBounds(d, &usable) == 0 && usable.w > 0 && usable.h > 0)
    desk = {usable.w, usable.h};
  const ScreenPoint size = FitWindowSize(client_size_, desk);
  SDL_SetWindowSize(window_, size.x, size.y);
  SDL_SetWindowPosition(window_, SDL_WINDOWPOS_CENTERED_DISPLAY(d), SDL_WINDOWPOS_CENTERED_DISPLAY(d));
}

ScreenPoint SdlWindow::WindowSize() const {
  ScreenPoint size;
  SDL_GetWindowSize(window_, &size.x, &size.y);
  return size;
}

ScreenPoint SdlWindow::DesktopSize() {
  SDL_DisplayMode m;
  const int d = std::max(0, SDL_GetWindowDisplayIndex(window_));
  if (SDL_GetDesktopDisplayMode(d, &m) != 0) return client_size_;
  return {m.w, m.h};
}

// Counts as Windows does, so calls to hide and show must balance. From 0, two hides give -2 and
// one show gives -1, still hidden; the second show reaches 0 and the cursor is back.
int SdlWindow::ShowCursor(bool show) {
  cursor_count_ += show ? 1 : -1;
  SDL_ShowCursor(cursor_count_ >= 0 ? SDL_ENABLE : SDL_DISABLE);
  return cursor_count_;
}

// Sends one SDL event on to queue_. The order of the tests matters: renderer resets and timers are
// dealt with fully here, and what remains goes to the translations.
void SdlWindow::Pump(const SDL_Event& e) {
  if (e.type == SDL_RENDER_TARGETS_RESET || e.type == SDL_RENDER_DEVICE_RESET) {
    // LockSurface answers kSurfaceLost from now on, until RestoreSurface or CreateSurface makes a
    // new texture.
    if (texture_) lost_ = true;
    present_whole_ = true;
    return;
  }
  // No return here: the event also goes on to be translated into messages.
  if (e.type == SDL_WINDOWEVENT) present_whole_ = true;
  if (e.type == timer_event_) {
    // PostTimer put the timer's id into the event's code field.
    queue_.push_back({WM_TIMER, static_cast<std::uintptr_t>(e.user.code), 0});
    return;
  }
  // The extra messages go in ahead of the common ones, so a gain of focus gives WM_ACTIVATE,
  // WM_SETFOCUS and then WM_ACTIVATEAPP.
  if (engine_messages_) {
    for (const WinMessage& m : TranslateSdlEngineEvent(e, client_size_)) queue_.push_back(m);
  }
  // Key releases are not taken here and go through the usual translation below in both modes.
  if (own_key_translation_ && (e.type == SDL_KEYDOWN || e.type == SDL_TEXTINPUT)) {
    PumpOwnKey(e);
    return;
  }
  for (const WinMessage& m : TranslateSdlEvent(e, &pointer_)) queue_.push_back(m);
}

// Gives the messages that are sent only when engine_messages_ is on. WM_SIZE reports the client
// size, not the window's: a 640 by 480 picture shown in a window twice as large still reports 640
// by 480.
std::vector<WinMessage> TranslateSdlEngineEvent(const SDL_Event& e, ScreenPoint client) {
  std::vector<WinMessage> out;
  const std::intptr_t size = MakePointParam(client.x, client.y);
  if (e.type == SDL_APP_TERMINATING) {
    out.push_back({WM_ENDSESSION, 1, 0});
  } else if (e.type == SDL_WINDOWEVENT) {
    switch (e.window.event) {
      case SDL_WINDOWEVENT_FOCUS_GAINED:
        out.push_back({WM_ACTIVATE, WA_ACTIVE, 0});
        out.push_back({WM_SETFOCUS, 0, 0});
        break;
      case SDL_WINDOWEVENT_FOCUS_LOST:
        out.push_back({WM_ACTIVATE, WA_INACTIVE, 0});
        out.push_back({WM_KILLFOCUS, 0, 0});
        break;
      case SDL_WINDOWEVENT_MINIMIZED:
        out.push_back({WM_SIZE, SIZE_MINIMIZED, 0});
        break;
      case SDL_WINDOWEVENT_MAXIMIZED:
        out.push_back({WM_SIZE, SIZE_MAXIMIZED, size});
        break;
      case SDL_WINDOWEVENT_RESTORED:
      case SDL_WINDOWEVENT_SIZE_CHANGED:
        out.push_back({WM_SIZE, SIZE_RESTORED, size});
        break;
      default:
        break;
    }
  }
  return out;
}

// Shows one of the three shapes. System cursors are made on first use and kept until the window
// goes; a shape outside the range is ignored.
void SdlWindow::SetCursorShape(CursorShape shape) {
  const int i = static_cast<int>(shape);
  if (i < 0 || i > 2) return;
  shape_ = shape;
  if (shape == CursorShape::kProgram && program_cursor_) {
    ShowSdlCursor(program_cursor_);
    return;
  }
  if (!cursors_[i]) {
    // the program's own cursor image comes from the cursor layer; until
    // then it is the arrow
    cursors_[i] = SDL_CreateSystemCursor(shape == CursorShape::kWait ? SDL_SYSTEM_CURSOR_WAIT
                                                                     : SDL_SYSTEM_CURSOR_ARROW);
  }
  // If SDL could not make the cursor, the one on show stays, and the next call tries again.
  if (cursors_[i]) ShowSdlCursor(cursors_[i]);
}

void SdlWindow::ShowSdlCursor(void* cursor) {
  // The engine chooses its cursor at every frame: the X server is asked
  // only when the choice changes.
  if (cursor == shown_cursor_) return;
  shown_cursor_ = cursor;
  SDL_SetCursor(static_cast<SDL_Cursor*>(cursor));
}

void SdlWindow::SetCapture(bool capture) { SDL_CaptureMouse(capture ? SDL_TRUE : SDL_FALSE); }

void SdlWindow::WarpPointer(int x, int y) { SDL_WarpMouseInWindow(window_, x, y); }

void PlanesToSdlCursor(const std::uint8_t* and_plane, const std::uint8_t* xor_plane, std::size_t bytes,
                       std::uint8_t* data, std::uint8_t* mask) {
  // SDL: mask 1 data 1 black, mask 1 data 0 white, mask 0 data 0
  // transparent, mask 0 data 1 inverted.
  for (std::size_t i = 0; i < bytes; ++i) {
    // Taking one pixel's and/xor bits: 0/0 gives mask 1 data 1, black; 0/1 gives mask 1 data 0,
    // white; 1/0 gives mask 0 data 0, transparent; 1/1 gives mask 0 data 1, inverted.
    mask[i] = static_cast<std::uint8_t>(~and_plane[i]);
    data[i] = static_cast<std::uint8_t>(~(and_plane[i] ^ xor_plane[i]));
  }
}

std::intptr_t SdlWindow::CreatePlaneCursor(const std::uint8_t* and_plane, const std::uint8_t* xor_plane,
                                           int width, int height, int hot_x, int hot_y) {
  // A plane holds eight pixels to a byte, so the width must be a multiple of 8. A 32 by 32 cursor
  // needs 4 * 32 = 128 bytes in both planes, and the caller must supply that many.
  if (!and_plane || !xor_plane || width <= 0 || height <= 0 || width % 8 != 0 || width > 256 || height > 256)
    return 0;
  const std::size_t bytes = static_cast<std::size_t>(width / 8) * static_cast<std::size_t>(height);
  std::vector<std::uint8_t> data(bytes), mask(bytes);
  PlanesToSdlCursor(and_plane, xor_plane, bytes, data.data(), mask.data());
  // SDL refuses a hot spot outside the image, so it is moved to the nearest pixel inside.
  SDL_Cursor* c = SDL_CreateCursor(data.data(), mask.data(), width, height, std::clamp(hot_x, 0, width - 1),
                                   std::clamp(hot_y, 0, height - 1));
  if (!c) return 0;
  plane_cursors_.push_back(c);
  // The handle is the cursor's address. The window stays its owner and frees it in
  // DestroyPlaneCursor or in the destructor.
  return reinterpret_cast<std::intptr_t>(c);
}

// Only handles found in plane_cursors_ are freed, so zero, an unknown handle or one destroyed
// before does nothing.
void SdlWindow::DestroyPlaneCursor(std::intptr_t handle) {
  auto it = std::find(plane_cursors_.begin(), plane_cursors_.end(), reinterpret_cast<void*>(handle));
  if (it == plane_cursors_.end()) return;
  // Changes to the arrow first if this cursor is the one in use, before it is freed.
  if (program_cursor_ == *it) SetProgramCursor(0);
  // A later cursor may get the same address, and ShowSdlCursor would then take it for the one
  // already shown and skip it.
  if (shown_cursor_ == *it) shown_cursor_ = nullptr;
  SDL_FreeCursor(static_cast<SDL_Cursor*>(*it));
  plane_cursors_.erase(it);
}

// A handle that is not in plane_cursors_ counts as none. The change is seen at once only while the
// program's shape is selected; otherwise it waits for the next SetCursorShape.
void SdlWindow::SetProgramCursor(std::intptr_t handle) {
  void* c = reinterpret_cast<void*>(handle);
  if (c && std::find(plane_cursors_.begin(), plane_cursors_.end(), c) == plane_cursors_.end()) c = nullptr;
  program_cursor_ = c;
  if (shape_ == CursorShape::kProgram) SetCursorShape(shape_);
}

ScreenPoint SdlWindow::PointerPosition() {
  int x = 0, y = 0;
  SDL_GetMouseState(&x, &y);
  return {x, y};
}

// The coordinates are not read: the answer is whether the pointer is over this window now.
bool SdlWindow::WindowAtPoint(int, int) { return SDL_GetMouseFocus() == window_; }

namespace {

// Written whenever an event is pushed to end a wait (Wake, a timer, from any
// thread), so that a wait asleep on the X connection ends too; made once,
// kept for the process (timers may fire while a window goes).
int WakeFd() {
  // Non-blocking, so neither a write from the timer thread nor the read in WaitOnX can hang. If it
  // could not be made, WriteWake does nothing and waits go through SDL.
  static const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return fd;
}

void WriteWake() {
  if (WakeFd() < 0) return;
  const std::uint64_t one = 1;
  // Several writes add up in one counter, which a single read clears. The result can be ignored: a
  // write that finds the counter full leaves the descriptor readable, and that is all a waiter
  // needs.
  [[maybe_unused]] const auto n = write(WakeFd(), &one, sizeof one);
}

// A timer's message travels in the pointer SDL hands back (the event type
// and the timer's id side by side), so that a timer firing while the window
// or the program goes reads no memory of ours.
static_assert(sizeof(std::uintptr_t) >= 8, "a timer's ticket needs 64 bits");

void* TimerTicket(std::uint32_t type, int id) {
  // Event type 0x8001 with id 5 becomes 0x0000800100000005. The id is made unsigned first, since a
  // negative one would otherwise spread its sign bits over the type.
  return reinterpret_cast<void*>(std::uintptr_t{type} << 32 | static_cast<std::uint32_t>(id));
}

// Runs on SDL's timer thread. The event is pushed before the eventfd is written: the other way
// round, the waiter could wake, find nothing and sleep again. Returning the interval keeps the
// timer repeating.
Uint32 PostTimer(Uint32 interval, void* param) {
  const auto ticket = reinterpret_cast<std::uintptr_t>(param);
  SDL_Event e{};
  e.type = static_cast<std::uint32_t>(ticket >> 32);
  e.user.code = static_cast<std::int32_t>(static_cast<std::uint32_t>(ticket & 0xFFFFFFFFu));
  SDL_PushEvent(&e);
  WriteWake();
  return interval;
}

// At the program's end, before the statics go: SDL's timer thread is
// stopped (and waited for), whatever window still holds timers, so that no
// timer runs while the program comes apart.
void StopTimersAtExit() {
  // SDL counts the starts of a subsystem, so one quit may not stop it. Eight rounds at most keep
  // the loop from running on.
  for (int i = 0; i < 8 && SDL_WasInit(SDL_INIT_TIMER); ++i) SDL_QuitSubSystem(SDL_INIT_TIMER);
}

}  // namespace

// Starts a repeating timer, replacing one with the same id; zero or less only removes it. Messages
// the old timer has already sent stay queued and still arrive.
void SdlWindow::SetTimer(int id, int ms) {
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    if (it->first == id) {
      SDL_RemoveTimer(it->second);
      timers_.erase(it);
      break;
    }
  }
  if (ms <= 0) return;
  if (!SDL_WasInit(SDL_INIT_TIMER) && SDL_InitSubSystem(SDL_INIT_TIMER) != 0) return;
  // A static is set up once, so the exit handler is registered a single time however many timers
  // and windows there are.
  [[maybe_unused]] static const bool stopAtExit = std::atexit(&StopTimersAtExit) == 0;
  const SDL_TimerID timer = SDL_AddTimer(static_cast<Uint32>(ms), &PostTimer, TimerTicket(timer_event_, id));
  if (timer) timers_.emplace_back(id, timer);
}

void SdlWindow::SetKeyboardGrab(bool grab) {
  SDL_SetWindowKeyboardGrab(window_, grab ? SDL_TRUE : SDL_FALSE);
}

// Lets the desktop be read at most once in kPumpGap. A true answer records the time as if the
// reading were done, so the caller must then pump.
bool SdlWindow::PumpDue() {
  const auto now = std::chrono::steady_clock::now();
  if (pumped_ && now - last_pump_ < kPumpGap) return false;
  pumped_ = true;
  last_pump_ = now;
  return true;
}

// With pump false only events already in SDL's queue are taken. Timer and wake events are still
// found that way, because they are pushed straight into it.
bool SdlWindow::NextEvent(SDL_Event* e, bool pump) {
  if (pump) {
    sdl_pumped_ = std::chrono::steady_clock::now();
    return SDL_PollEvent(e) == 1;
  }
  return SDL_PeepEvents(e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1;
}

// Takes the oldest message out of the queue, despite the name. The finished picture is presented
// first, and SDL's events are read only when no message is waiting.
bool SdlWindow::PeekMessage(WinMessage* out) {
  Flush();
  if (queue_.empty()) {
    SDL_Event e;
    const bool pump = PumpDue();
    while (queue_.empty() && NextEvent(&e, pump)) Pump(e);
  }
  if (queue_.empty()) return false;
  *out = queue_.front();
  queue_.pop_front();
  // PumpOwnKey adds one entry to key_texts_ for a press it queues, so the press taken here takes
  // the front entry with it. ToAscii answers from that entry until the next press is taken;
  // clearing first keeps the last key's text from being given again.
  if (own_key_translation_ && (out->message == WM_KEYDOWN || out->message == WM_SYSKEYDOWN)) {
    current_key_text_.clear();
    current_key_dead_ = false;
    if (!key_texts_.empty()) {
      current_key_text_ = std::move(key_texts_.front().first);
      current_key_dead_ = key_texts_.front().second;
      key_texts_.pop_front();
    }
  }
  return true;
}

// Reads all events at hand before choosing, where PeekMessage stops at the first message, so the
// test also sees what has just come in.
std::vector<WinMessage> SdlWindow::TakeMessages(const std::function<bool(const WinMessage&)>& take) {
  Flush();
  SDL_Event e;
  const bool pump = PumpDue();
  while (NextEvent(&e, pump)) Pump(e);
  return TakeFromQueue(queue_, take);
}

// Returns at once when a message is already waiting; WaitNewMessage sleeps even then.
void SdlWindow::WaitMessage(int ms) {
  if (queue_.empty()) return WaitNewMessage(ms);
  Flush();
}

// Sleeps until an event comes or ms milliseconds pass; zero or less only presents the picture. It
// can return without a new message, after a wake or an event that translates to nothing, so
// callers must look again.
void SdlWindow::WaitNewMessage(int ms) {
  Flush();
  if (ms <= 0) return;
  SDL_Event e;
  const bool got = x_fd_ >= 0 && WakeFd() >= 0 ? WaitOnX(&e, ms) : SDL_WaitEventTimeout(&e, ms) == 1;
  // the wait watched the desktop until now: what comes later is read by the
  // next look after kPumpGap, or by the next wait as it starts
  pumped_ = true;
  last_pump_ = std::chrono::steady_clock::now();
  if (got && e.type != wake_event_) Pump(e);
}

// Waits on the X connection and the eventfd together. True means one event is in *e; false means
// the time ran out or poll failed.
bool SdlWindow::WaitOnX(SDL_Event* e, int ms) {
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::chrono::milliseconds(ms);
  // A frame's wait skips SDL's pump (four reads of the socket that find
  // nothing, each frame) while SDL pumped lately and the X library holds no
  // event read already.
  bool look = ms > kPumplessWaitMs || start - sdl_pumped_ >= kWaitPumpGap || XQueueProbeEvents(x_queue_) != 0;
  for (;;) {
    // what came is read (and what is queued for the server sent) first
    if (look) {
      SDL_PumpEvents();
      sdl_pumped_ = std::chrono::steady_clock::now();
    }
    // From the second round on something ended the poll, so SDL is pumped. This must come before
    // the next sleep: events the X library has already read no longer make the descriptor
    // readable, and poll would sleep over them.
    look = true;
    if (SDL_PeepEvents(e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1) return true;
    // Rounded up, so 0.4 ms left gives a poll of 1 ms. Rounded down it would be 0 and the wait
    // would end early.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fds[2] = {{x_fd_, POLLIN, 0}, {WakeFd(), POLLIN, 0}};
    const int ready = poll(fds, 2, static_cast<int>(left.count()));
    if (fds[1].revents & POLLIN) {
      // Without this read the descriptor would stay readable and later polls would return at once.
      // The pushed event is found by the next round; a count left over from an event already taken
      // costs one extra round.
      std::uint64_t count = 0;
      [[maybe_unused]] const auto n = read(WakeFd(), &count, sizeof count);
    }
    if (ready == 0) return false;
    // A signal only interrupts the sleep: the loop goes round with the time still left.
    if (ready < 0 && errno != EINTR) return false;
  }
}

void SdlWindow::Wake() {
  SDL_Event e{};
  e.type = wake_event_;
  SDL_PushEvent(&e);
  WriteWake();
}

// Collects the rectangles Flush has to copy. When the list is full, all of them and the new one
// become a single box around them: (0,0,10,10) and (100,100,110,110) give (0,0,110,110). That may
// copy too much, but leaves no change out.
void SdlWindow::NoteChanged(const ScreenRect& r) {
  if (r.Empty()) return;
  if (changed_.size() < kChangedParts) {
    changed_.push_back(r);
    return;
  }
  ScreenRect all = r;
  for (const ScreenRect& c : changed_) {
    all.left = std::min(all.left, c.left);
    all.top = std::min(all.top, c.top);
    all.right = std::max(all.right, c.right);
    all.bottom = std::max(all.bottom, c.bottom);
  }
  changed_.assign(1, all);
}

// Presents the picture if it was written since the last time. A locked surface is put off until
// after its unlock, and present_whole_ alone causes no present: it only decides how much is
// copied.
void SdlWindow::Flush() {
  if (!dirty_ || !renderer_ || !texture_ || locked_) return;
  dirty_ = false;
  // Black around the picture where it does not fill the window; a picture
  // as large as the window covers every pixel (its format has no alpha).
  int out_w = 0, out_h = 0;
  const bool fills = SDL_GetRendererOutputSize(renderer_, &out_w, &out_h) == 0 && out_w == layout_.width &&
                     out_h == layout_.height;
  if (!fills) {
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
  }
  // a window event not taken yet may have given the window new pixels
  const bool anew = SDL_HasEvents(SDL_WINDOWEVENT, SDL_WINDOWEVENT) ||
                    SDL_HasEvents(SDL_RENDER_TARGETS_RESET, SDL_RENDER_DEVICE_RESET);
  // Copying just the changed parts relies on the window's pixels being kept between presents,
  // which holds for the software renderer only. The same rectangle serves as source and target
  // because a picture that fills the window is not scaled.
  if (software_ && fills && !present_whole_ && !anew) {
    for (const ScreenRect& c : changed_) {
      const SDL_Rect r{c.left, c.top, c.Width(), c.Height()};
      SDL_RenderCopy(renderer_, texture_, &r, &r);
    }
  } else {
    SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
  }
  present_whole_ = false;
  changed_.clear();
  SDL_RenderPresent(renderer_);
}

// Tries the renderer UseSoftwareRenderer picks, then SDL's own choice, then software as a last
// resort. A second call finds the renderer there and does nothing.
bool SdlWindow::OpenDisplay() {
  if (renderer_) return true;
  const char* video = SDL_GetCurrentVideoDriver();
  if (UseSoftwareRenderer(SDL_GetHint(SDL_HINT_RENDER_DRIVER), video ? video : "",
                          XDirectRendering(window_))) {
    // The window's own pixels, not a texture of another renderer: SDL
    // would otherwise back the software renderer with an accelerated one
    // (SDL_FRAMEBUFFER_ACCELERATION given in the environment still wins).
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
  }
  if (!renderer_) renderer_ = SDL_CreateRenderer(window_, -1, 0);
  if (!renderer_) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
  SDL_RendererInfo info;
  // Asks what was really created, not what was requested, because Flush chooses its way of copying
  // by this flag.
  software_ = renderer_ && SDL_GetRendererInfo(renderer_, &info) == 0 && (info.flags & SDL_RENDERER_SOFTWARE);
  present_whole_ = true;
  return renderer_ != nullptr;
}

void SdlWindow::CloseDisplay() {
  // The texture goes before the renderer: SDL destroys a renderer's textures along with it, and
  // freeing one afterwards would touch dead memory.
  ReleaseSurface();
  ReleasePalette();
  if (renderer_) SDL_DestroyRenderer(renderer_);
  renderer_ = nullptr;
}

// The flag is not read; the answer depends only on whether OpenDisplay has made a renderer.
AccessResult SdlWindow::SetExclusive(bool) {
  return renderer_ ? AccessResult::kOk : AccessResult::kInvalidObject;
}

std::vector<DisplayMode> SdlWindow::EnumModes() {
  // Every size the monitor lists, the size offered for the product's
  // screen, the client area's size and the usual picture sizes, each at every depth a streaming texture can
  // take: the surface is scaled onto the screen, so any of them can be shown.
  std::vector<std::pair<int, int>> sizes;
  const int d = std::max(0, SDL_GetWindowDisplayIndex(window_));
  // On failure this is negative, the loop does not run, and the sizes below are still listed.
  const int n = SDL_GetNumDisplayModes(d);
  for (int i = 0; i < n; ++i) {
    SDL_DisplayMode m;
    if (SDL_GetDisplayMode(d, i, &m) == 0 && SurfaceSizeAllowed(m.w, m.h)) sizes.emplace_back(m.w, m.h);
  }
  for (auto s :
       {offered_, client_size_, ScreenPoint{640, 480}, ScreenPoint{800, 600}, ScreenPoint{1024, 768}})
    if (SurfaceSizeAllowed(s.x, s.y)) sizes.emplace_back(s.x, s.y);
  std::vector<DisplayMode> modes;
  for (auto [w, h] : sizes)
    for (int bpp : {32, 24, 16}) {
      const DisplayMode m{w, h, bpp};
      // A monitor can list one size several times, once for each refresh rate. DisplayMode holds
      // no rate, so the repeats compare equal and are dropped.
      if (std::find(modes.begin(), modes.end(), m) == modes.end()) modes.push_back(m);
    }
  return modes;
}

// Does not switch the monitor's mode: it records the size and depth for the next CreateSurface and
// makes the window full screen or windowed. The texture in use is left alone, and the mode is kept
// only when SDL accepts the change.
bool SdlWindow::SetDisplayMode(const DisplayMode& mode, bool windowed) {
  if (!renderer_ || (mode.bits_per_pixel != 16 && mode.bits_per_pixel != 24 && mode.bits_per_pixel != 32) ||
      !SurfaceSizeAllowed(mode.width, mode.height))
    return false;
  if (!windowed) {
    // Covers the desktop also where no window manager makes it full screen
    // (a bare X server); with one, full screen takes over from here.
    SDL_Rect bounds{0, 0, 0, 0};
    if (SDL_GetDisplayBounds(std::max(0, SDL_GetWindowDisplayIndex(window_)), &bounds) == 0 && bounds.w > 0) {
      SDL_SetWindowPosition(window_, bounds.x, bounds.y);
      SDL_SetWindowSize(window_, bounds.w, bounds.h);
    }
  }
  present_whole_ = true;
  if (SDL_SetWindowFullscreen(window_, windowed ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP) != 0) return false;
  mode_ = mode;
  windowed_ = windowed;
  return true;
}

bool SdlWindow::RestoreDisplayMode() {
  // Only the recorded mode is cleared; the texture and windowed_ stay as they are.
  mode_ = {};
  present_whole_ = true;
  return SDL_SetWindowFullscreen(window_, 0) == 0;
}

// Makes the texture for the recorded mode and describes it in layout_. Callers must have destroyed
// the old texture, since texture_ is simply overwritten.
bool SdlWindow::MakeTexture() {
  std::uint32_t format = 0;
  switch (mode_.bits_per_pixel) {
    case 16:
      format = SDL_PIXELFORMAT_RGB565;
      break;
    case 24:
      format = SDL_PIXELFORMAT_BGR24;
      break;  // bytes blue, green, red
    case 32:
      format = SDL_PIXELFORMAT_RGB888;
      break;
    default:
      return false;
  }
  // Windowed, the surface is the client area; full screen, the mode's size
  // scaled onto the desktop.
  const int w = windowed_ ? client_size_.x : mode_.width;
  const int h = windowed_ ? client_size_.y : mode_.height;
  texture_ = SDL_CreateTexture(renderer_, format, SDL_TEXTUREACCESS_STREAMING, w, h);
  if (!texture_) return false;
  // SDL now scales the picture to the window and gives mouse events in the picture's pixels.
  SDL_RenderSetLogicalSize(renderer_, w, h);
  int bpp = 0;
  Uint32 r = 0, g = 0, b = 0, a = 0;
  // The masks come from the texture's own format, so the layout cannot disagree with it. For 16
  // bits they are F800 red, 07E0 green and 001F blue.
  SDL_PixelFormatEnumToMasks(format, &bpp, &r, &g, &b, &a);
  layout_ = {};
  layout_.width = w;
  layout_.height = h;
  layout_.bits_per_pixel = mode_.bits_per_pixel;
  layout_.red_mask = r;
  layout_.green_mask = g;
  layout_.blue_mask = b;
  // Start black.
  void* pixels = nullptr;
  int pitch = 0;
  if (SDL_LockTexture(texture_, nullptr, &pixels, &pitch) == 0) {
    layout_.pitch = pitch;
    // A new texture's contents are undefined. The size uses the pitch and not the width, because
    // SDL may pad the rows.
    std::memset(pixels, 0, static_cast<std::size_t>(pitch) * static_cast<std::size_t>(h));
    SDL_UnlockTexture(texture_);
  } else {
    // With no lock to tell the pitch, rows are taken as unpadded: 640 pixels at 16 bits make 1280
    // bytes.
    layout_.pitch = w * (mode_.bits_per_pixel / 8);
  }
  dirty_ = true;
  // Also keeps Flush from using rectangles noted for an earlier texture, which may lie outside
  // this one.
  present_whole_ = true;
  lost_ = false;
  CountSurfaceWrite();
  return true;
}

bool SdlWindow::CreateSurface() {
  // A depth of zero means no mode has been set, and there is nothing to build a texture from.
  if (!renderer_ || mode_.bits_per_pixel == 0) return false;
  ReleaseSurface();
  return MakeTexture();
}

// Ends an open lock as well: pointers given out by LockSurface are invalid afterwards, and a later
// UnlockSurface does nothing.
void SdlWindow::ReleaseSurface() {
  if (texture_) SDL_DestroyTexture(texture_);
  texture_ = nullptr;
  locked_ = false;
  layout_ = {};
}

bool SdlWindow::GetLayout(SurfaceLayout* out) {
  if (!texture_) return false;
  *out = layout_;
  return true;
}

// Opens one rectangle for writing; only one lock can be open at a time. *pixels points at the
// rectangle's own top left corner, not the surface's. SDL does not promise the old pixels are
// there, so the caller should write the whole rectangle.
LockResult SdlWindow::LockSurface(const ScreenRect& a, std::uint8_t** pixels, int* pitch) {
  if (!texture_ || locked_) return LockResult::kFailed;
  if (lost_) return LockResult::kSurfaceLost;
  // Right and bottom lie just outside the rectangle, so they may equal the surface's width and
  // height.
  if (a.Empty() || a.left < 0 || a.top < 0 || a.right > layout_.width || a.bottom > layout_.height)
    return LockResult::kFailed;
  const SDL_Rect r{a.left, a.top, a.Width(), a.Height()};
  void* p = nullptr;
  if (SDL_LockTexture(texture_, &r, &p, pitch) != 0) return LockResult::kFailed;
  *pixels = static_cast<std::uint8_t*>(p);
  locked_ = true;
  locked_rect_ = a;
  return LockResult::kOk;
}

// Counts the whole locked rectangle as changed, whatever was written. The window shows it only
// after the next Flush; without an open lock the call does nothing.
void SdlWindow::UnlockSurface() {
  if (!locked_) return;
  SDL_UnlockTexture(texture_);
  locked_ = false;
  dirty_ = true;
  NoteChanged(locked_rect_);
  CountSurfaceWrite();
}

// Replaces a lost texture with a new black one, so the program has to draw its picture again. A
// surface that is not lost keeps its contents.
bool SdlWindow::RestoreSurface() {
  if (!texture_) return false;
  if (!lost_) return true;
  SDL_DestroyTexture(texture_);
  texture_ = nullptr;
  return MakeTexture();
}

// Reads exactly 256 entries from the caller's array and keeps a copy.
bool SdlWindow::CreatePalette(const PaletteEntry* entries) {
  if (!renderer_) return false;
  palette_.assign(entries, entries + 256);
  return true;
}

bool SdlWindow::SetPaletteEntries(const PaletteEntry* entries) {
  // An empty palette means CreatePalette has not been called; it alone gives the palette its size.
  if (palette_.empty()) return false;
  std::copy(entries, entries + 256, palette_.begin());
  return true;
}

// ---- own key translation --------------------------------------------------------

std::u16string Utf8ToUtf16(const char* text) {
  std::u16string out;
  for (std::uint32_t c : DecodeUtf8(text)) {
    // Code points UTF-16 cannot hold, lone surrogates and values past 0x10FFFF, are left out.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) continue;
    if (c >= 0x10000) {
      // Splits a high code point into two units. U+1F600 leaves 0xF600: the upper bits 0x3D give
      // D83D, the lower 0x200 give DE00.
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

// Gives the same control characters TranslateSdlEvent sends as WM_CHAR, so both must change
// together. Zero means the key has none.
std::uint16_t ControlCharacterOfKey(std::uint32_t vk, bool ctrl) {
  if (vk == VK_RETURN || vk == VK_BACK || vk == VK_ESCAPE || vk == VK_TAB)
    return static_cast<std::uint16_t>(vk);
  if (ctrl && vk >= 'A' && vk <= 'Z') return static_cast<std::uint16_t>(vk - 'A' + 1);
  return 0;
}

// Turning it off does not stop SDL's text input: the text then goes through TranslateSdlEvent
// again.
void SdlWindow::SetOwnKeyTranslation(bool on) {
  own_key_translation_ = on;
  if (on) SDL_StartTextInput();  // the characters of a press come as text
}

// Queues a key press without its characters and keeps them aside in key_texts_, where PeekMessage
// and ToAscii find them.
void SdlWindow::PumpOwnKey(const SDL_Event& e) {
  if (e.type == SDL_TEXTINPUT) {
    // text without a key press (an input method): every unit as WM_CHAR
    for (char16_t c : Utf8ToUtf16(e.text.text)) {
      // Unlike the usual path this lets units above 0xFF through; a character beyond 0xFFFF
      // arrives as two WM_CHAR messages.
      if (c >= 0x20) queue_.push_back({WM_CHAR, static_cast<std::uintptr_t>(c), MakeKeyParam(0)});
    }
    return;
  }
  const auto messages = TranslateSdlEvent(e);
  if (messages.empty()) return;  // a key without a virtual key: its text comes alone
  // The desktop's text for the press follows it in SDL's queue; a
  // composition in progress means a dead key.
  std::u16string text;
  bool dead = false;
  SDL_Event next;
  // Brings the text belonging to this press into SDL's queue before it is looked for.
  SDL_PumpEvents();
  // Looks only at the very next event and does not remove it, so an unrelated event keeps its
  // place.
  if (SDL_PeepEvents(&next, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1) {
    if (next.type == SDL_TEXTINPUT) {
      // Now takes the text event just seen. Left in the queue, it would come back through Pump and
      // be sent a second time as WM_CHAR.
      SDL_PeepEvents(&next, 1, SDL_GETEVENT, SDL_TEXTINPUT, SDL_TEXTINPUT);
      text = Utf8ToUtf16(next.text.text);
    } else if (next.type == SDL_TEXTEDITING && next.edit.text[0] != '\0') {
      dead = true;
    }
  }
  if (text.empty() && !dead) {
    // The first message is the key press itself, and its w_param is the virtual key. Enter, which
    // brings no text, gets character 13 this way.
    const std::uint16_t c = ControlCharacterOfKey(static_cast<std::uint32_t>(messages[0].w_param),
                                                  (e.key.keysym.mod & KMOD_CTRL) != 0);
    if (c) text.push_back(static_cast<char16_t>(c));
  }
  for (const WinMessage& m : messages) {
    if (m.message != WM_CHAR) queue_.push_back(m);  // the program translates the press itself
  }
  // Added even when the text is empty, because PeekMessage takes one entry for a press and the
  // following keys would otherwise get the wrong text.
  key_texts_.emplace_back(std::move(text), dead);
}

// Answers for the press PeekMessage took last; the key argument is not read. The result is -1 for
// a dead key, 0 for a key without text, else the number of UTF-16 units written, at most capacity.
// Nothing is used up, so asking again gives the same.
int SdlWindow::ToAscii(std::uint32_t, std::uint16_t* chars, int capacity) {
  if (current_key_dead_) return -1;
  int n = 0;
  for (char16_t c : current_key_text_) {
    if (n >= capacity) break;
    chars[n++] = static_cast<std::uint16_t>(c);
  }
  return n;
}

// Goes back from a virtual key to SDL's physical keys and returns how many entries of out it
// filled: 0, 1 or 2. Scancodes name positions, so 'A' means the key in the place of A on a US
// keyboard, whatever the layout.
int ScancodesOfVirtualKey(std::uint32_t vk, int out[2]) {
  auto one = [&](SDL_Scancode s) {
    out[0] = s;
    return 1;
  };
  auto two = [&](SDL_Scancode a, SDL_Scancode b) {
    out[0] = a;
    out[1] = b;
    return 2;
  };
  if (vk >= 'A' && vk <= 'Z') return one(static_cast<SDL_Scancode>(SDL_SCANCODE_A + (vk - 'A')));
  // SDL numbers these scancodes 1 to 9 and then 0, so '0' has a case of its own below, as does
  // keypad 0.
  if (vk >= '1' && vk <= '9') return one(static_cast<SDL_Scancode>(SDL_SCANCODE_1 + (vk - '1')));
  if (vk >= VK_F1 && vk < VK_F1 + 12) return one(static_cast<SDL_Scancode>(SDL_SCANCODE_F1 + (vk - VK_F1)));
  if (vk >= VK_NUMPAD0 + 1 && vk <= VK_NUMPAD0 + 9)
    return one(static_cast<SDL_Scancode>(SDL_SCANCODE_KP_1 + (vk - VK_NUMPAD0 - 1)));
  switch (vk) {
    case '0':
      return one(SDL_SCANCODE_0);
    case VK_BACK:
      return one(SDL_SCANCODE_BACKSPACE);
    case VK_TAB:
      return one(SDL_SCANCODE_TAB);
    case VK_RETURN:
      return two(SDL_SCANCODE_RETURN, SDL_SCANCODE_KP_ENTER);
    case VK_SHIFT:
      return two(SDL_SCANCODE_LSHIFT, SDL_SCANCODE_RSHIFT);
    case VK_CONTROL:
      return two(SDL_SCANCODE_LCTRL, SDL_SCANCODE_RCTRL);
    case VK_MENU:
      return two(SDL_SCANCODE_LALT, SDL_SCANCODE_RALT);
    // These six codes ask for one side only, where VK_SHIFT, VK_CONTROL and VK_MENU cover both.
    case 0xA0:
      return one(SDL_SCANCODE_LSHIFT);
    case 0xA1:
      return one(SDL_SCANCODE_RSHIFT);
    case 0xA2:
      return one(SDL_SCANCODE_LCTRL);
    case 0xA3:
      return one(SDL_SCANCODE_RCTRL);
    case 0xA4:
      return one(SDL_SCANCODE_LALT);
    case 0xA5:
      return one(SDL_SCANCODE_RALT);
    case VK_PAUSE:
      return one(SDL_SCANCODE_PAUSE);
    case VK_CAPITAL:
      return one(SDL_SCANCODE_CAPSLOCK);
    case VK_ESCAPE:
      return one(SDL_SCANCODE_ESCAPE);
    case VK_SPACE:
      return one(SDL_SCANCODE_SPACE);
    case VK_PRIOR:
      return one(SDL_SCANCODE_PAGEUP);
    case VK_NEXT:
      return one(SDL_SCANCODE_PAGEDOWN);
    case VK_END:
      return one(SDL_SCANCODE_END);
    case VK_HOME:
      return one(SDL_SCANCODE_HOME);
    case VK_LEFT:
      return one(SDL_SCANCODE_LEFT);
    case VK_UP:
      return one(SDL_SCANCODE_UP);
    case VK_RIGHT:
      return one(SDL_SCANCODE_RIGHT);
    case VK_DOWN:
      return one(SDL_SCANCODE_DOWN);
    case VK_INSERT:
      return one(SDL_SCANCODE_INSERT);
    case VK_DELETE:
      return one(SDL_SCANCODE_DELETE);
    case VK_NUMPAD0:
      return one(SDL_SCANCODE_KP_0);
    case VK_MULTIPLY:
      return one(SDL_SCANCODE_KP_MULTIPLY);
    case VK_ADD:
      return one(SDL_SCANCODE_KP_PLUS);
    case VK_SUBTRACT:
      return one(SDL_SCANCODE_KP_MINUS);
    case VK_DECIMAL:
      return one(SDL_SCANCODE_KP_PERIOD);
    case VK_DIVIDE:
      return one(SDL_SCANCODE_KP_DIVIDE);
    case 0xBA:
      return one(SDL_SCANCODE_SEMICOLON);
    case 0xBB:
      return one(SDL_SCANCODE_EQUALS);
    case 0xBC:
      return one(SDL_SCANCODE_COMMA);
    case 0xBD:
      return one(SDL_SCANCODE_MINUS);
    case 0xBE:
      return one(SDL_SCANCODE_PERIOD);
    case 0xBF:
      return one(SDL_SCANCODE_SLASH);
    case 0xC0:
      return one(SDL_SCANCODE_GRAVE);
    case 0xDB:
      return one(SDL_SCANCODE_LEFTBRACKET);
    case 0xDC:
      return one(SDL_SCANCODE_BACKSLASH);
    case 0xDD:
      return one(SDL_SCANCODE_RIGHTBRACKET);
    case 0xDE:
      return one(SDL_SCANCODE_APOSTROPHE);
    default:
      return 0;
  }
}

// Answers in the form Windows uses: bit 0x8000 while the key is held, bit 1 while Caps Lock or Num
// Lock is on. Either of two physical keys is enough, so holding the right Shift alone sets 0x8000
// for VK_SHIFT.
std::uint16_t SdlWindow::GetKeyState(std::uint32_t vk) {
  if (vk > 255) return 0;
  int codes[2] = {0, 0};
  const int n = ScancodesOfVirtualKey(vk, codes);
  int count = 0;
  // SDL owns this array and updates it as it pumps events, so the answer is as fresh as the last
  // pump.
  const Uint8* keys = SDL_GetKeyboardState(&count);
  std::uint16_t state = 0;
  for (int i = 0; i < n; ++i) {
    if (keys && codes[i] >= 0 && codes[i] < count && keys[codes[i]]) state |= 0x8000;
  }
  const SDL_Keymod mods = SDL_GetModState();
  // 0x90 has no scancode in the table above, so for it only this toggle bit can be set.
  if ((vk == VK_CAPITAL && (mods & KMOD_CAPS)) || (vk == 0x90 && (mods & KMOD_NUM))) state |= 1;
  return state;
}

}  // namespace plat
