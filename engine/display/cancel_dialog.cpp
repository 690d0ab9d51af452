#include "engine/display/cancel_dialog.h"

#include <vector>

#include "engine/display/display_pipeline.h"
#include "engine/display/menu_draw.h"
#include "engine/display/vgawin.h"
#include "engine/display/vgawin_desktop.h"

namespace {

// The dialog's layout in pixels (two for each dialog unit of the system
// font): 142 x 68 units at (39, 45) of the display, the text at (21, 6),
// 102 x 36, the button at (45, 45), 48 x 14; a caption and a thin frame
// around the client part.
constexpr int kBorder = 2;
constexpr int kCaption = 20;
constexpr plat::ScreenPoint kPlace{78, 90};
constexpr plat::ScreenPoint kClientSize{284, 136};
constexpr plat::ScreenRect kTextBox{42, 12, 42 + 204, 12 + 72};
constexpr plat::ScreenRect kButtonBox{90, 90, 90 + 96, 90 + 28};
constexpr int kLineHeight = 16;
constexpr int kCaptionTextLeft = 6;
constexpr int kPumpLimit = 10000;

struct Dialog {
  bool shown = false;
  plat::ScreenPoint at;  // the frame's top-left corner, client pixels
  MenuImage image;
  SurfaceSave under;
  bool pressed = false;  // the left button went down on Cancel
  void (*onCancel)() = nullptr;
};

Dialog& D() {
  static Dialog dialog;
  return dialog;
}

plat::ScreenRect InImage(const plat::ScreenRect& client) {
  return {client.left + kBorder, client.top + kBorder + kCaption, client.right + kBorder,
          client.bottom + kBorder + kCaption};
}

// The text broken at spaces into lines that fit the width (a word wider
// than the line stands alone).
std::vector<std::string> Lines(const std::string& text, int width) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(at, end - at);
    const std::string joined = line.empty() ? word : line + " " + word;
    if (!line.empty() && MenuDraw_textWidth(joined) > width) {
      lines.push_back(line);
      line = word;
    } else {
      line = joined;
    }
    at = end + 1;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

MenuImage Picture(const std::string& caption, const std::string& text, const std::string& button) {
  const MenuColors& c = Menu_colors();
  const int w = kClientSize.x + 2 * kBorder;
  const int h = kClientSize.y + kCaption + 2 * kBorder;
  MenuImage image = MenuDraw_newImage(w, h, c.face);
  MenuDraw_fill(image, {0, 0, w, 1}, c.light);
  MenuDraw_fill(image, {0, 0, 1, h}, c.light);
  MenuDraw_fill(image, {0, h - 1, w, h}, c.text);
  MenuDraw_fill(image, {w - 1, 0, w, h}, c.text);
  MenuDraw_fill(image, {1, h - 2, w - 1, h - 1}, c.shadow);
  MenuDraw_fill(image, {w - 2, 1, w - 1, h - 1}, c.shadow);
  // the caption
  MenuDraw_fill(image, {kBorder, kBorder, w - kBorder, kBorder + kCaption}, c.hotFace);
  MenuDraw_text(image, caption, kBorder + kCaptionTextLeft, kBorder, kCaption, c.hotText);
  // the text, left-aligned, cut to its box
  const plat::ScreenRect box = InImage(kTextBox);
  int top = box.top;
  for (const std::string& line : Lines(text, box.Width())) {
    if (top + kLineHeight > box.bottom) break;
    MenuDraw_text(image, line, box.left, top, kLineHeight, c.text);
    top += kLineHeight;
  }
  // the button: a raised frame, the label centred
  const plat::ScreenRect b = InImage(kButtonBox);
  MenuDraw_fill(image, {b.left, b.top, b.right, b.top + 1}, c.light);
  MenuDraw_fill(image, {b.left, b.top, b.left + 1, b.bottom}, c.light);
  MenuDraw_fill(image, {b.left, b.bottom - 1, b.right, b.bottom}, c.text);
  MenuDraw_fill(image, {b.right - 1, b.top, b.right, b.bottom}, c.text);
  MenuDraw_fill(image, {b.left + 1, b.bottom - 2, b.right - 1, b.bottom - 1}, c.shadow);
  MenuDraw_fill(image, {b.right - 2, b.top + 1, b.right - 1, b.bottom - 1}, c.shadow);
  MenuDraw_text(image, button, b.left + (b.Width() - MenuDraw_textWidth(button)) / 2, b.top, b.Height(),
                c.text);
  return image;
}

bool OnButton(std::intptr_t lParam) {
  const plat::ScreenRect r = CancelDialog_button();
  const int x = plat::PointParamX(lParam), y = plat::PointParamY(lParam);
  return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

void Cancel() {
  void (*onCancel)() = D().onCancel;
  CancelDialog_close();
  if (onCancel) onCancel();
}

// The disabled window's input: only the dialog takes it.
std::int32_t Input(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
  Dialog& d = D();
  if (!d.shown) return 0;
  switch (message) {
    case plat::WM_LBUTTONDOWN:
      d.pressed = OnButton(lParam);
      break;
    case plat::WM_LBUTTONUP:
      if (d.pressed && OnButton(lParam)) {
        Cancel();
        return 1;
      }
      d.pressed = false;
      break;
    case plat::WM_KEYDOWN:
      if (wParam == plat::VK_ESCAPE || wParam == plat::VK_RETURN || wParam == plat::VK_SPACE) Cancel();
      break;
    default:
      break;
  }
  return 1;
}

// Each frame's copy to the window would hide the dialog while it still
// takes the keys.
void OverDisplay(const RectList&) {
  const Dialog& d = D();
  if (d.shown) MenuDraw_present(d.image, d.at);
}

}  // namespace

void CancelDialog_open(const std::string& caption, const std::string& text, const std::string& button,
                       void (*onCancel)()) {
  CancelDialog_close();
  Dialog& d = D();
  d.onCancel = onCancel;
  d.pressed = false;
  if (!VgaWin_Window()) return;
  const plat::ScreenPoint o = VgaWin_DisplayOrigin();
  d.at = {o.x + kPlace.x, o.y + kPlace.y};
  d.image = Picture(caption, text, button);
  d.under = MenuDraw_save({d.at.x, d.at.y, d.at.x + d.image.width, d.at.y + d.image.height});
  MenuDraw_present(d.image, d.at);
  d.shown = true;
  Display_addWindowOverlay(&OverDisplay);
  VgaWin_SetModalInput(&Input);
}

void CancelDialog_close() {
  Dialog& d = D();
  if (!d.shown) return;
  d.shown = false;
  d.pressed = false;
  VgaWin_SetModalInput(nullptr);
  MenuDraw_restore(d.under);
  d.under = SurfaceSave();
  d.image = MenuImage();
  // what lay under it may have changed meanwhile: the window paints again
  if (VgaWin_Window()) VgaWin_WindowProc(plat::WM_PAINT, 0, 0);
}

bool CancelDialog_shown() { return D().shown; }

void CancelDialog_pump() {
  plat::Window* w = VgaWin_Window();
  if (!w) return;
  plat::WinMessage m;
  // handlers may queue messages of their own: a pump takes a bounded number
  for (int n = 0; n < kPumpLimit && D().shown && w->PeekMessage(&m); ++n) {
    if (m.message == kVgaWinQuitMessage) {
      w->PostMessage(m);
      return;
    }
    VgaWin_WindowProc(m.message, m.w_param, m.l_param);
  }
}

plat::ScreenRect CancelDialog_frame() {
  const Dialog& d = D();
  if (!d.shown) return {};
  return {d.at.x, d.at.y, d.at.x + d.image.width, d.at.y + d.image.height};
}

plat::ScreenRect CancelDialog_button() {
  const Dialog& d = D();
  if (!d.shown) return {};
  const plat::ScreenRect b = InImage(kButtonBox);
  return {d.at.x + b.left, d.at.y + b.top, d.at.x + b.right, d.at.y + b.bottom};
}

void CancelDialog_resetForTesting() {
  Dialog& d = D();
  if (d.shown) VgaWin_SetModalInput(nullptr);
  d = Dialog();
}
