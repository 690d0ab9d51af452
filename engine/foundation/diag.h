// Assertions, fatal errors, the shutdown hook, exit handlers and the check
// that every module finished its two-phase start-up.
//
// The engine has one way to fail: a fatal error writes its text to the main
// log, shows a warning box and ends the program with exit code 39. Tests
// install a fatal handler that throws, so that nothing exits.
#pragma once

#include <cstdint>
#include <string>

// An internal consistency failure in a source module: runs the shutdown hook,
// logs "Assertion failed: line <line> in file <module>." and fails with it.
[[noreturn]] void Diag_assertFailed(const char* module, int line);
// Logs the text (unless an assertion or the script runtime already did),
// shows it, or the neutral internal-error text when the user did not ask for
// real texts with ShowErrorMessages and `show` is false, and exits with 39.
[[noreturn]] void Diag_fatalError(const char* text, bool show);
[[noreturn]] void Diag_fatal(const char* text);
// The same for a text the caller already wrote to the log (it is not written
// again); the terminal's line is `terminal` in place of the text, so that it
// can carry what the log holds beside a text that only points there.
[[noreturn]] void Diag_fatalLogged(const char* text, const char* terminal);

#define DIAG_ASSERT(cond, module)                       \
  do {                                                  \
    if (!(cond)) Diag_assertFailed((module), __LINE__); \
  } while (0)

// Called at the very end of the fatal path instead of ending the program. It
// must not return (tests throw); a handler that returns ends the program as
// usual. Answers the previous handler; null restores plain ending.
using Diag_FatalHandler = void (*)(const char* text);
Diag_FatalHandler Diag_setFatalHandler(Diag_FatalHandler handler);
// What goes before a fatal error's line on the terminal ("kestrun: "), so
// that a user sees which program ended; empty by default.
void Diag_setTerminalPrefix(const char* prefix);
// One line on the terminal for the user, after that prefix (a problem the
// run goes on from, which the log also holds).
void Diag_terminalLine(const std::string& text);

// ---- shutdown hook --------------------------------------------------------

// The display layer stores the routine that restores the screen; the last one
// set wins. Null takes it away.
void Diag_setShutdownHook(void (*hook)());
void Diag_runShutdownHook();

// ---- exit handlers --------------------------------------------------------

constexpr int kDiagMaxExitHandlers = 20;
using Diag_ExitHandler = void (*)(void* argument);
// Appends a handler; the first call arranges for the table to run at program
// exit. Handlers run from priority 100 down to 1, within one priority the
// last registered first; priorities outside 1 to 100 never run. A 21st
// registration is an assertion failure.
void Diag_addExitHandler(Diag_ExitHandler handler, void* argument, int priority);
// Runs the table once (later calls do nothing). The exit hook calls it.
void Diag_runExitHandlers();

// ---- two-phase module start-up --------------------------------------------

// A module's static initialisation counts up, its group initialisation down.
void Diag_moduleStarted();
void Diag_moduleInitialised();
int Diag_modulesPending();
// An assertion failure (module std) unless every module finished.
void Diag_checkModulesInitialised();

// Stores a number in a word that nothing reads.
void Diag_setReservedWord(std::int32_t number);

// Forgets the settings read by the fatal path, the exit-handler table and the
// assertion flag. For tests.
void Diag_resetForTesting();
