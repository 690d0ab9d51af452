// The main program's only window: it owns the display, turns the window's
// messages into the player's input, activation, close and redraw messages,
// and switches between full screen and a window when a script asks.
#pragma once

#include <cstdint>

#include "common/bus.h"
#include "mainprog/display_surface.h"
#include "platform/window.h"

class CMainFrame {
 public:
  // Window styles the frame takes off while full screen and active.
  static constexpr std::uint32_t kCaptionStyles = 0x00CA0000;  // caption, system menu, minimise box
  static constexpr const char* kInitialCaption = "Interactive story player";

  // `bus` may be null (nothing is forwarded then).
  CMainFrame(plat::Window* window, CDispatcher* bus);
  CMainFrame(const CMainFrame&) = delete;
  CMainFrame& operator=(const CMainFrame&) = delete;

  // Shows the window and sets the display up at the start-up size and depth.
  bool Create(std::int32_t width, std::int32_t height, std::int32_t depth);

  // One window message. Answers false when the message closed the window:
  // the frame is then to be destroyed.
  bool WindowProc(const plat::WinMessage& m);

  // MSG_SET_DISPLAY_MODE: 0 toggles, 1 full screen, anything else a window.
  void ChangeScreenMode(std::int32_t mode);
  // Brings the window to the front, restored from the task bar.
  void BringToFront();
  // MSG_QUIT: asks the window to close with the next message.
  void PostClose();

  CDisplaySurface& Display() { return display_surface_; }
  plat::Window* Window() const { return window_; }
  bool Created() const { return created_; }
  bool Windowed() const { return windowed_; }
  bool Minimized() const { return minimized_; }
  std::uint32_t Style() const { return style_; }

 private:
  void Send(std::int32_t id);
  void Send2(std::int32_t id, MsgWord a, MsgWord b);
  void ShowWindow(int command);
  void SetCaptionStyles(bool shown);
  void OnActivateApp(bool active);
  // Answers false when the window closed.
  bool OnSysCommand(std::uint32_t command);

  plat::Window* window_;
  CDispatcher* bus_;
  CDisplaySurface display_surface_;
  bool created_ = false;
  bool windowed_ = false;
  bool minimized_ = false;
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  std::uint32_t style_ = kCaptionStyles;
};
