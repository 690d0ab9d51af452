/*
 * Mouse and key actions are made into SDL events, passed through the platform's translation, and
 * the resulting messages go into the headless window's input. The hand keeps the pointer position
 * and the held buttons between calls, since each event has to state them, and one pointer_ serves
 * all translations. Mouse messages are queued as they come, while key messages go through the
 * window's own key calls.
 */
#include "testkit/hand_input.h"

#include <SDL.h>

namespace testkit {

namespace {

std::u16string Utf16(const std::string& utf8) { return plat::Utf8ToUtf16(utf8.c_str()); }

SDL_Event KeyEvent(std::uint32_t type, int sdl_key) {
  SDL_Event e{};
  e.type = type;
  e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.sym = static_cast<SDL_Keycode>(sdl_key);
  e.key.keysym.mod = KMOD_NONE;
  return e;
}

}  // namespace

void Hand::Queue(const plat::WinMessage& m) { window_.PushInput(m); }

void Hand::MoveTo(int x, int y) {
  x_ = x;
  y_ = y;
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.x = x;
  e.motion.y = y;
  e.motion.state = held_;
  for (const plat::WinMessage& m : plat::TranslateSdlEvent(e, &pointer_)) Queue(m);
}

void Hand::Press(int button) {
  // Changed before the event is sent, so that later moves report the button as held. Left and
  // right together give 1 | 4 = 5.
  held_ |= SDL_BUTTON(button);
  Button(SDL_MOUSEBUTTONDOWN, button);
}

void Hand::Release(int button) {
  held_ &= ~SDL_BUTTON(button);
  Button(SDL_MOUSEBUTTONUP, button);
}

void Hand::Button(std::uint32_t type, int button) {
  SDL_Event e{};
  e.type = type;
  e.button.button = static_cast<std::uint8_t>(button);
  e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
  // Each press is sent as a single click, however quickly it follows another.
  e.button.clicks = 1;
  e.button.x = x_;
  e.button.y = y_;
  for (const plat::WinMessage& m : plat::TranslateSdlEvent(e, &pointer_)) Queue(m);
}

void Hand::KeyDown(int sdl_key, const std::string& text) {
  std::u16string typed = Utf16(text);
  const auto messages = plat::TranslateSdlEvent(KeyEvent(SDL_KEYDOWN, sdl_key), &pointer_);
  // the character the translation makes for a control key is the press's
  // own text when the desktop gives none
  for (const plat::WinMessage& m : messages)
    if (m.message == plat::WM_CHAR && typed.empty()) typed.push_back(static_cast<char16_t>(m.w_param));
  // Only the key messages are queued. A WM_CHAR is left out because its character was either taken
  // into typed above or gives way to the caller's text.
  for (const plat::WinMessage& m : messages)
    if (m.message != plat::WM_CHAR)
      window_.PushKeyDown(static_cast<std::uint32_t>(m.w_param), plat::KeyFlagsOf(m.l_param), typed);
}

void Hand::KeyUp(int sdl_key) {
  for (const plat::WinMessage& m : plat::TranslateSdlEvent(KeyEvent(SDL_KEYUP, sdl_key), &pointer_))
    window_.PushKeyUp(static_cast<std::uint32_t>(m.w_param), plat::KeyFlagsOf(m.l_param));
}

}  // namespace testkit
