// Script errors and internal errors: the foundation and the runtime above it
// both set the current message and report through these; a report is
// written to the main log and ends the program through the fatal-error box.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "engine/foundation/logs.h"

// The current script error text: a native routine sets it before it returns
// and the interpreter reports it. Null when no error is pending.
extern const char* Engine_currentMessage;
// Points the current message at a copy of the text (kept until the next call).
void Engine_setCurrentMessage(const std::string& text);
// The same with a detail reported after the text ("Error: text detail in"),
// such as the file the error concerns.
void Engine_setCurrentMessage(const std::string& text, const std::string& detail);
// The pending message's detail; empty when it has none.
const std::string& Engine_currentMessageDetail();
void Engine_clearCurrentMessage();

// An error report being written: holds the main log open while it lives.
class ErrorText {
 public:
  explicit ErrorText(const char* text);
  std::ostream& stream() { return log_.stream(); }
  // Finishes the report, closes the log (showing the new text in the log
  // window) and ends the program through the fatal-error box.
  [[noreturn]] void raise();
  // The same for a report that already holds the text: the log does not get
  // it again, and the terminal's line is `terminal`.
  [[noreturn]] void raiseLogged(const std::string& terminal);

 private:
  std::string text_;
  std::optional<ZulLog> logGuard_;
  ZulLog& log_;
};

// The text and a new line to the log, then the fatal box. The terminal's
// line has `terminalWords` beside it when given (what is wrong, in words).
[[noreturn]] void Errors_Fatal(const char* text, const std::string& terminalWords = {});
// The text, a blank and the detail. The terminal's line has `terminalWords`
// beside it when given (what is wrong, in words).
[[noreturn]] void Errors_FatalWithDetail(const char* text, const char* detail,
                                         const std::string& terminalWords = {});
// The report (what went wrong, with its line end) to the log, then the text
// that points there ("Error: see zul.log for details") as above. The
// terminal's line is the text with the report beside it, or with
// `terminalDetail` when given (the report and words for a code in it).
[[noreturn]] void Errors_FatalSeeLog(const char* text, const std::string& report,
                                     const std::string& terminalDetail = {});
