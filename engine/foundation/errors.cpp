/*
 * Keeps the pending script message and builds fatal reports. The Errors_ functions open an
 * ErrorText, write their text through its stream and end in raiseLogged(), which closes the log
 * before the fatal path in Diag takes over. None of them returns.
 */
#include "engine/foundation/errors.h"

#include "engine/foundation/diag.h"

const char* Engine_currentMessage = nullptr;

namespace {
std::string g_message;
std::string g_detail;
}  // namespace

void Engine_setCurrentMessage(const std::string& text) {
  g_message = text;
  g_detail.clear();
  // Points into g_message's own buffer, so it must be taken again after an assignment, which can
  // move that buffer.
  Engine_currentMessage = g_message.c_str();
}

void Engine_setCurrentMessage(const std::string& text, const std::string& detail) {
  Engine_setCurrentMessage(text);
  // Stored after the call above, which clears the detail.
  g_detail = detail;
}

const std::string& Engine_currentMessageDetail() { return g_detail; }

void Engine_clearCurrentMessage() {
  Engine_currentMessage = nullptr;
  g_detail.clear();
}

// Relies on the member order: logGuard_ has to be constructed before emplace() makes the log that
// log_ refers to.
ErrorText::ErrorText(const char* text) : text_(text ? text : ""), log_(logGuard_.emplace()) {
  log_.stream() << "\n\n";
}

void ErrorText::raise() {
  log_.stream() << "\n\n";
  // From here on log_ refers to a destroyed object and must not be used.
  logGuard_.reset();  // the last guard closes the log and echoes it
  Diag_fatal(text_.c_str());
}

void ErrorText::raiseLogged(const std::string& terminal) {
  log_.stream() << "\n\n";
  logGuard_.reset();
  Diag_fatalLogged(text_.c_str(), terminal.c_str());
}

void Errors_Fatal(const char* text, const std::string& terminalWords) {
  const std::string whole = text ? text : "";
  ErrorText e(text);
  e.stream() << whole << "\n";
  e.raiseLogged(terminalWords.empty() ? whole : whole + " -- " + terminalWords);
}

void Errors_FatalWithDetail(const char* text, const char* detail, const std::string& terminalWords) {
  const std::string whole = std::string(text ? text : "") + " " + (detail ? detail : "");
  ErrorText e(whole.c_str());
  e.stream() << whole << "\n";
  e.raiseLogged(terminalWords.empty() ? whole : whole + " -- " + terminalWords);
}

void Errors_FatalSeeLog(const char* text, const std::string& report, const std::string& terminalDetail) {
  ZulLog_write(report);
  const std::string detail = terminalDetail.empty() ? report : terminalDetail;
  ErrorText e(text);
  e.stream() << (text ? text : "") << "\n";
  e.raiseLogged(std::string(text ? text : "") + " -- " + detail);
}
