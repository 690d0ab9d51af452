#include "engine/foundation/diag.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/foundation/errors.h"
#include "engine/foundation/logs.h"
#include "engine/foundation/mempool.h"
#include "engine/foundation/messages.h"
#include "engine/foundation/settings.h"
#include "platform/msgbox.h"
#include "platform/terminal_text.h"

namespace {

bool g_assertInProgress = false;
bool g_showRead = false;
bool g_showMessages = false;
int g_fatalDepth = 0;
Diag_FatalHandler g_handler = nullptr;
void (*g_shutdownHook)() = nullptr;

struct ExitRecord {
  Diag_ExitHandler handler;
  void* argument;
  int priority;
};
ExitRecord g_exits[kDiagMaxExitHandlers];
int g_exitCount = 0;
bool g_exitHookInstalled = false;
bool g_exitsRunning = false;
bool g_exitsDone = false;

const char* g_terminalPrefix = "";
int g_modulesPending = 0;
std::int32_t g_reservedWord = 0;

struct NestedFatal {};

// Keeps the fatal path's depth right when a test's handler throws through it.
struct FatalDepth {
  FatalDepth() { ++g_fatalDepth; }
  ~FatalDepth() { --g_fatalDepth; }
};

void RunExitHandlersAtExit() { Diag_runExitHandlers(); }

}  // namespace

Diag_FatalHandler Diag_setFatalHandler(Diag_FatalHandler handler) {
  Diag_FatalHandler old = g_handler;
  g_handler = handler;
  return old;
}

namespace {

[[noreturn]] void FatalEnd(const char* text, bool show, bool logged, const char* terminal) {
  if (!text) text = "";
  if (!terminal) terminal = text;
  // The fatal path never starts again from inside itself. A fatal error in
  // the message lookup goes back to the outer one, which shows the built-in
  // texts; one in an exit handler, while the program is already ending, ends
  // it at once.
  if (g_exitsRunning) {
    if (!logged) {
      ZulLog log;
      log.stream() << text << "\n";
    }
    std::fprintf(stderr, "%s%s\n", g_terminalPrefix, plat::TerminalLine(terminal).c_str());
    std::fflush(stderr);
    std::_Exit(39);
  }
  if (g_fatalDepth > 0) throw NestedFatal{};
  FatalDepth depth;
  if (!g_showRead) {
    g_showRead = true;
    g_showMessages = IniSect_switchOn("ShowErrorMessages");
  }
  const bool scriptMessage = Engine_currentMessage && std::strcmp(Engine_currentMessage, text) == 0;
  if (!g_assertInProgress && !scriptMessage && !logged) {
    ZulLog log;
    log.stream() << text << "\n";
  }
  const bool real = g_showMessages || show;
  std::string shown = text;
  std::string caption;
  try {
    if (!real) shown = Msg_get("INTRNERR");
    caption = Msg_get("ERROR");
  } catch (const NestedFatal&) {
    if (!real) shown = Msg_builtin("INTRNERR");
    caption = Msg_builtin("ERROR");
  }
  try {
    plat::ShowMessageBox(shown, caption, plat::MB_OK | plat::MB_ICONWARNING);
  } catch (const NestedFatal&) {
    // a box that failed fatally is not shown again
  }
  if (g_handler) {
    g_assertInProgress = false;
    g_handler(text);
  }
  // the text also goes where a terminal can show it, in one line (the log
  // keeps it as it was)
  std::fprintf(stderr, "%s%s\n", g_terminalPrefix, plat::TerminalLine(terminal).c_str());
  std::fflush(stderr);
  std::exit(39);
}

}  // namespace

void Diag_setTerminalPrefix(const char* prefix) { g_terminalPrefix = prefix ? prefix : ""; }

void Diag_terminalLine(const std::string& text) {
  std::fprintf(stderr, "%s%s\n", g_terminalPrefix, plat::TerminalLine(text).c_str());
  std::fflush(stderr);
}

void Diag_fatalError(const char* text, bool show) { FatalEnd(text, show, false, nullptr); }

void Diag_fatal(const char* text) { FatalEnd(text, false, false, nullptr); }

void Diag_fatalLogged(const char* text, const char* terminal) { FatalEnd(text, false, true, terminal); }

void Diag_assertFailed(const char* module, int line) {
  const std::string text =
      "Assertion failed: line " + std::to_string(line) + " in file " + (module ? module : "?") + ".";
  if (g_fatalDepth > 0 || g_exitsRunning) Diag_fatal(text.c_str());
  // an assertion inside the shutdown hook does not run the hook again
  const bool nested = g_assertInProgress;
  g_assertInProgress = true;
  // the collector may be half-way through a collection; whoever looks at the
  // pool after this must find it idle
  MemPool::resetCollectorState();
  if (!nested) Diag_runShutdownHook();
  {
    ZulLog log;
    log.stream() << text << "\n";
  }
  Diag_fatal(text.c_str());
}

void Diag_setShutdownHook(void (*hook)()) { g_shutdownHook = hook; }

void Diag_runShutdownHook() {
  if (g_shutdownHook) g_shutdownHook();
}

void Diag_addExitHandler(Diag_ExitHandler handler, void* argument, int priority) {
  if (!g_exitHookInstalled) {
    g_exitHookInstalled = true;
    std::atexit(&RunExitHandlersAtExit);
  }
  DIAG_ASSERT(g_exitCount < kDiagMaxExitHandlers, "std");
  g_exits[g_exitCount++] = {handler, argument, priority};
}

void Diag_runExitHandlers() {
  if (g_exitsDone || g_exitsRunning) return;
  g_exitsRunning = true;
  for (int priority = 100; priority >= 1; --priority) {
    for (int i = g_exitCount - 1; i >= 0; --i) {
      if (g_exits[i].priority == priority && g_exits[i].handler) g_exits[i].handler(g_exits[i].argument);
    }
  }
  g_exitsRunning = false;
  g_exitsDone = true;
}

void Diag_moduleStarted() { ++g_modulesPending; }
void Diag_moduleInitialised() { --g_modulesPending; }
int Diag_modulesPending() { return g_modulesPending; }

void Diag_checkModulesInitialised() { DIAG_ASSERT(g_modulesPending == 0, "std"); }

void Diag_setReservedWord(std::int32_t number) { g_reservedWord = number; }

void Diag_resetForTesting() {
  g_assertInProgress = false;
  g_showRead = g_showMessages = false;
  g_exitCount = 0;
  g_exitsDone = g_exitsRunning = false;
  g_shutdownHook = nullptr;
}
