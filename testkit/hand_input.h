// A hand at the mouse and the keyboard of a headless window: each action is
// the SDL event a desktop would send for it, turned into window messages by
// the window service's own translation and queued as the window's input, as
// the real window queues them.
#pragma once

#include <string>

#include "platform/sdl_window.h"
#include "platform/window.h"

namespace testkit {

class Hand {
 public:
  // SDL's button numbers.
  static constexpr int kLeft = 1;
  static constexpr int kMiddle = 2;
  static constexpr int kRight = 3;

  explicit Hand(plat::HeadlessWindow& window) : window_(window) {}

  // The pointer moves to a client point, with the buttons held.
  void MoveTo(int x, int y);
  // A button goes down or up where the pointer is.
  void Press(int button);
  void Release(int button);
  // A button comes up at a point other than the pointer's last (the
  // pointer then is there).
  void Release(int button, int x, int y) {
    x_ = x;
    y_ = y;
    Release(button);
  }
  void Click(int button) {
    Press(button);
    Release(button);
  }
  // A key goes down (`sdl_key` an SDL key code) typing `text` (UTF-8, what
  // the desktop's layout gives for it; empty for none), or comes up. The
  // program translates key presses itself: the press carries its text.
  void KeyDown(int sdl_key, const std::string& text = "");
  void KeyUp(int sdl_key);

 private:
  void Queue(const plat::WinMessage& m);
  // one button's press or release where the hand is, as the desktop sends it
  void Button(std::uint32_t type, int button);

  plat::HeadlessWindow& window_;
  plat::SdlPointerState pointer_;
  std::uint32_t held_ = 0;  // SDL's button masks
  int x_ = 0;
  int y_ = 0;
};

}  // namespace testkit
