// Message boxes with the Windows button sets and answers. The program shows
// them through the current service: a window-system backend in the real
// program, a headless one in tests, whose answers the test scripts and whose
// texts it records.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// Button sets (low nibble of the style).
constexpr unsigned MB_OK = 0x0;
constexpr unsigned MB_OKCANCEL = 0x1;
constexpr unsigned MB_ABORTRETRYIGNORE = 0x2;
constexpr unsigned MB_YESNOCANCEL = 0x3;
constexpr unsigned MB_YESNO = 0x4;
constexpr unsigned MB_RETRYCANCEL = 0x5;
// Icons.
constexpr unsigned MB_ICONERROR = 0x10;
constexpr unsigned MB_ICONQUESTION = 0x20;
constexpr unsigned MB_ICONWARNING = 0x30;
constexpr unsigned MB_ICONINFORMATION = 0x40;
// Default button.
constexpr unsigned MB_DEFBUTTON2 = 0x100;
constexpr unsigned MB_DEFBUTTON3 = 0x200;

// Answers.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// The answers a style offers, in the order its buttons stand.
std::vector<int> ButtonsOf(unsigned style);
// The answer of the style's default button.
int DefaultAnswer(unsigned style);

class MessageBoxService {
 public:
  virtual ~MessageBoxService() = default;
  virtual int Show(std::string_view text, std::string_view caption, unsigned style) = 0;
};

// Records every box; answers the next scripted answer, or the default button
// when none is left or the scripted one is not a button of the box.
class HeadlessMessageBoxes final : public MessageBoxService {
 public:
  struct Shown {
    std::string text;
    std::string caption;
    unsigned style;
    int answer;
  };
  int Show(std::string_view text, std::string_view caption, unsigned style) override;
  void PushAnswer(int answer) { answers_.push_back(answer); }
  const std::vector<Shown>& Boxes() const { return shown_; }
  void Clear() {
    shown_.clear();
    answers_.clear();
  }

 private:
  std::deque<int> answers_;
  std::vector<Shown> shown_;
};

// The service boxes go to; a headless one that records until a program sets its own.
MessageBoxService& CurrentMessageBoxes();
void SetMessageBoxes(MessageBoxService* service);
inline int ShowMessageBox(std::string_view text, std::string_view caption, unsigned style) {
  return CurrentMessageBoxes().Show(text, caption, style);
}

}  // namespace plat
