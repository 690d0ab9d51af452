/*
 * Brings up the engine's display in a headless window and reads back what that window shows.
 * ShownDisplay copies the pixels and the origin when constructed, so later drawing needs a new
 * object.
 */
#include "testkit/shown_display.h"

#include "engine/display/vgawin.h"
#include "engine/display/vgawin_desktop.h"
#include "engine/display/videomode.h"

namespace testkit {

bool OpenEngineDisplay(plat::HeadlessWindow& window) {
  window.SetDesktop(640, 480);
  VgaWin_SetInstance(&window);
  RefPtr<VideoModeValue> mode(VideoModeValue_Default());
  if (!Display_SetVideoMode(mode.get())) return false;
  // The activation, focus and palette messages are sent only once the mode is set.
  VgaWin_WindowProc(plat::WM_ACTIVATE, plat::WA_ACTIVE, 0);
  VgaWin_WindowProc(plat::WM_SETFOCUS, 0, 0);
  VgaWin_WindowProc(plat::WM_QUERYNEWPALETTE, 0, 0);
  return true;
}

ShownDisplay::ShownDisplay(plat::HeadlessWindow& window) : rgb_(window.Rgb()), width_(window.Layout().width) {
  const plat::ScreenPoint o = VgaWin_DisplayOrigin();
  const plat::ScreenPoint c = window.ClientOrigin();
  // The display's origin and the client area's origin are added to index the whole window's
  // pixels.
  originX_ = o.x + c.x;
  originY_ = o.y + c.y;
}

std::uint32_t ShownDisplay::At(int x, int y) const {
  const int wx = x + originX_;
  const int wy = y + originY_;
  // Without the width check, a large x would read from a following row. Rows below the window are
  // caught by the size check further down.
  if (wx < 0 || wy < 0 || wx >= width_) return 0xFFFFFFFFu;
  const std::size_t at =
      (static_cast<std::size_t>(wy) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(wx)) * 3;
  if (at + 2 >= rgb_.size()) return 0xFFFFFFFFu;
  return std::uint32_t{rgb_[at]} << 16 | std::uint32_t{rgb_[at + 1]} << 8 | rgb_[at + 2];
}

}  // namespace testkit
