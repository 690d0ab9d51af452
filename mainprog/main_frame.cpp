/*
 * Stands between the window and the player: WindowProc turns window messages into bus messages,
 * changes of the window's state, or a close. A false answer travels from OnSysCommand through
 * WindowProc to the caller, which then destroys the frame; the frame does not destroy itself. The
 * windowed, minimised and style values are the frame's own record of what it last asked for.
 * Redraws on activation and paint wait until Create has succeeded.
 */
#include "mainprog/main_frame.h"

#include "common/msgids.h"

namespace {
constexpr std::uint32_t kVkF4 = 0x73;
}  // namespace

CMainFrame::CMainFrame(plat::Window* window, CDispatcher* bus) : window_(window), bus_(bus) {}

void CMainFrame::Send(std::int32_t id) {
  if (!bus_) return;
  MessageBuf<0> m(id);
  bus_->Send(&m);
}

void CMainFrame::Send2(std::int32_t id, MsgWord a, MsgWord b) {
  if (!bus_) return;
  MessageBuf<2> m(id, a, b);
  bus_->Send(&m);
}

// minimized_ follows the last command even when there is no window; OnSysCommand reads it to
// decide whether a refused close must restore the window.
void CMainFrame::ShowWindow(int command) {
  if (window_) window_->Show(command);
  minimized_ = command == plat::SW_SHOWMINIMIZED;
}

// Only the record in style_ changes here; nothing is passed on to the window.
void CMainFrame::SetCaptionStyles(bool shown) {
  style_ = shown ? (style_ | kCaptionStyles) : (style_ & ~kCaptionStyles);
}

bool CMainFrame::Create(std::int32_t width, std::int32_t height, std::int32_t depth) {
  created_ = false;
  {
    MessageBuf<3> ask(MSG_INI_GET_INT, PtrWord("Common"), PtrWord("RunInWindow"), 0);
    // Without a bus nobody can be asked, and the start is full screen.
    windowed_ = bus_ && bus_->Send(&ask) != 0;
  }
  width_ = width;
  height_ = height;
  // Without a window there is no display to set up; whoever could not make
  // the window has said why, naming the display.
  if (!window_) return false;
  window_->SetTitle(kInitialCaption);
  ShowWindow(plat::SW_SHOWNORMAL);
  if (!display_surface_.SetMode(window_, windowed_, width, height, depth)) return false;
  if (!windowed_) SetCaptionStyles(false);
  ShowWindow(plat::SW_SHOWMAXIMIZED);
  created_ = true;
  return true;
}

void CMainFrame::OnActivateApp(bool active) {
  if (active) {
    // An activation before Create has succeeded still resumes the player, but neither shows the
    // window nor asks for a redraw.
    Send(MSG_RESUME);
    if (!windowed_) SetCaptionStyles(false);
    if (created_) {
      ShowWindow(plat::SW_SHOWMAXIMIZED);
      Send(MSG_REDRAW_ALL);
    }
  } else {
    if (created_ && !windowed_) SetCaptionStyles(true);
    ShowWindow(plat::SW_SHOWMINIMIZED);
    Send(MSG_PAUSE);
  }
}

bool CMainFrame::OnSysCommand(std::uint32_t command) {
  // Windows keeps the low four bits of a system command for itself, so 0xF063 has to be compared
  // as 0xF060.
  switch (command & 0xFFF0u) {
    case plat::SC_SCREENSAVE:
    case plat::SC_MONITORPOWER:
      return true;  // no screen saver while the product has the focus
    case plat::SC_CLOSE: {
      if (!bus_) return false;
      // A non-zero answer lets the window close. Zero keeps it, and a minimised window is brought
      // back.
      MessageBuf<0> ask(MSG_CLOSE_QUERY);
      if (bus_->Send(&ask) != 0) return false;
      if (minimized_) ShowWindow(plat::SW_SHOWMAXIMIZED);
      return true;
    }
    default:
      return true;
  }
}

bool CMainFrame::WindowProc(const plat::WinMessage& m) {
  const int x = plat::PointParamX(m.l_param);
  const int y = plat::PointParamY(m.l_param);
  const auto code = static_cast<MsgWord>(static_cast<std::uint32_t>(m.w_param));
  const auto flags = static_cast<MsgWord>(plat::KeyFlagsOf(m.l_param));
  switch (m.message) {
    case plat::WM_CLOSE:
      return false;
    case plat::WM_ACTIVATEAPP:
      OnActivateApp(m.w_param != 0);
      return true;
    case plat::WM_SYSCOMMAND:
      return OnSysCommand(static_cast<std::uint32_t>(m.w_param));
    case plat::WM_PAINT:
      if (created_) Send(MSG_REDRAW_ALL);
      return true;
    case plat::WM_SYSKEYDOWN:
      // Alt alone does nothing; Alt+F4 is the system command Close.
      if (m.w_param == kVkF4 && (plat::KeyFlagsOf(m.l_param) & plat::KF_ALTDOWN))
        return OnSysCommand(plat::SC_CLOSE);
      return true;
    case plat::WM_SYSKEYUP:
      return true;
    case plat::WM_LBUTTONDOWN:
      Send2(MSG_INPUT_LBUTTON_DOWN, x, y);
      return true;
    case plat::WM_LBUTTONUP:
      Send2(MSG_INPUT_LBUTTON_UP, x, y);
      return true;
    case plat::WM_RBUTTONDOWN:
      Send2(MSG_INPUT_RBUTTON_DOWN, x, y);
      return true;
    case plat::WM_RBUTTONUP:
      Send2(MSG_INPUT_RBUTTON_UP, x, y);
      return true;
    case plat::WM_MOUSEMOVE:
      Send2(MSG_INPUT_MOUSE_MOVE, x, y);
      return true;
    case plat::WM_CHAR:
      Send2(MSG_INPUT_CHAR, code, flags);
      return true;
    case plat::WM_KEYDOWN:
      Send2(MSG_INPUT_KEY_DOWN, code, flags);
      return true;
    case plat::WM_KEYUP:
      Send2(MSG_INPUT_KEY_UP, code, flags);
      return true;
    default:
      return true;
  }
}

void CMainFrame::ChangeScreenMode(std::int32_t mode) {
  if (mode == 0)
    windowed_ = !windowed_;
  else
    windowed_ = mode != 1;
  // windowed_ already holds the wanted state. If the display has it too, the mode switch is
  // skipped, but the styles, the window and the picture are still refreshed.
  if (windowed_ != display_surface_.Windowed()) display_surface_.ChangeMode(windowed_);
  SetCaptionStyles(windowed_);
  ShowWindow(plat::SW_SHOWMAXIMIZED);
  Send(MSG_REDRAW_ALL);
}

void CMainFrame::BringToFront() { ShowWindow(plat::SW_SHOWMAXIMIZED); }

void CMainFrame::PostClose() {
  // WindowProc answers WM_CLOSE with false at once, without MSG_CLOSE_QUERY, so a quit from the
  // player is not questioned again.
  if (window_) window_->PostMessage({plat::WM_CLOSE, 0, 0});
}
