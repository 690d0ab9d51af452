/*
 * Turns a message box style into its buttons and default answer, and passes boxes to the service
 * currently set. While none is set, or after a null is set, they go to a headless service that
 * records them.
 */
#include "platform/msgbox.h"

#include <algorithm>
#include <atomic>

namespace plat {

std::vector<int> ButtonsOf(unsigned style) {
  switch (style & 0xF) {
    case MB_OKCANCEL:
      return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE:
      return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL:
      return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO:
      return {IDYES, IDNO};
    case MB_RETRYCANCEL:
      return {IDRETRY, IDCANCEL};
    default:
      return {IDOK};
  }
}

int DefaultAnswer(unsigned style) {
  const auto buttons = ButtonsOf(style);
  // 0x104 (MB_YESNO with MB_DEFBUTTON2) gives index 1, so IDNO; an index past the last button
  // falls back to the first.
  std::size_t i = (style >> 8) & 0xF;  // MB_DEFBUTTON2 -> 1, MB_DEFBUTTON3 -> 2
  if (i >= buttons.size()) i = 0;
  return buttons[i];
}

int HeadlessMessageBoxes::Show(std::string_view text, std::string_view caption, unsigned style) {
  int answer = DefaultAnswer(style);
  if (!answers_.empty()) {
    const int scripted = answers_.front();
    // The scripted answer is used up even when this box has no such button.
    answers_.pop_front();
    const auto buttons = ButtonsOf(style);
    if (std::find(buttons.begin(), buttons.end(), scripted) != buttons.end()) answer = scripted;
  }
  shown_.push_back({std::string(text), std::string(caption), style, answer});
  return answer;
}

namespace {
HeadlessMessageBoxes& Fallback() {
  // Never deleted, so a box shown during static destruction still finds it.
  static HeadlessMessageBoxes* boxes = new HeadlessMessageBoxes;
  return *boxes;
}
std::atomic<MessageBoxService*> g_service{nullptr};
}  // namespace

MessageBoxService& CurrentMessageBoxes() {
  MessageBoxService* s = g_service.load(std::memory_order_acquire);
  return s ? *s : Fallback();
}

void SetMessageBoxes(MessageBoxService* service) { g_service.store(service, std::memory_order_release); }

}  // namespace plat
