#include "platform/sdl_msgbox.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/lazy_sdl.h"
#include "platform/terminal_text.h"
#include "platform/termination.h"

namespace plat {

namespace {

const char* ButtonText(int answer) {
  switch (answer) {
    case IDOK:
      return "OK";
    case IDCANCEL:
      return "Cancel";
    case IDABORT:
      return "Abort";
    case IDRETRY:
      return "Retry";
    case IDIGNORE:
      return "Ignore";
    case IDYES:
      return "Yes";
    case IDNO:
      return "No";
    default:
      return "?";
  }
}

}  // namespace

int ClosedAnswer(unsigned style) {
  const auto buttons = ButtonsOf(style);
  if (std::find(buttons.begin(), buttons.end(), IDCANCEL) != buttons.end()) return IDCANCEL;
  return DefaultAnswer(style);
}

int SdlMessageBoxes::Show(std::string_view text, std::string_view caption, unsigned style) {
  const std::string t(text);
  const std::string c(caption);
  const auto answers = ButtonsOf(style);
  const int def = DefaultAnswer(style);
  const int closed = ClosedAnswer(style);
  std::vector<SDL_MessageBoxButtonData> buttons;
  // SDL lays buttons out from right to left on some systems; the order of
  // the data is the order of the Windows box either way.
  for (int a : answers) {
    Uint32 flags = 0;
    if (a == def) flags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
    if (a == closed) flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
    buttons.push_back({flags, a, ButtonText(a)});
  }
  Uint32 kind = SDL_MESSAGEBOX_INFORMATION;
  if ((style & 0xF0) == MB_ICONERROR) kind = SDL_MESSAGEBOX_ERROR;
  if ((style & 0xF0) == MB_ICONWARNING) kind = SDL_MESSAGEBOX_WARNING;
  const SDL_MessageBoxData data{
      kind, nullptr, c.c_str(), t.c_str(), static_cast<int>(buttons.size()), buttons.data(), nullptr};
  int pressed = -1;
  // A program asked to end asks nothing more: the box answers as if closed,
  // and one that is showing when the request comes is closed by it.
  plat::ChildrenEndOnTermination box_child;
  if (TerminationRequested() != 0 || SDL_ShowMessageBox(&data, &pressed) != 0) {
    std::fprintf(stderr, "%s: %s\n", TerminalLine(c).c_str(), TerminalLine(t).c_str());
    return closed;
  }
  if (std::find(answers.begin(), answers.end(), pressed) == answers.end()) return closed;
  return pressed;
}

}  // namespace plat
