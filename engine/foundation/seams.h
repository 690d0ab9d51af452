// The foundation's entry points to services that are built later: the fatal
// error and assertion routines, the main log, the engine settings section and
// the machine's memory figure. Each is a plain function backed by a
// replaceable hook, so that the module that owns the service installs its own
// routine and tests can watch or catch what happens.
#pragma once

#include <cstdint>
#include <string_view>

// ---- fatal errors -------------------------------------------------------

// Receives the text of a fatal error. It must not return: the default writes
// the text to the main log and to standard error and ends the program with
// exit code 39; tests install one that throws.
using Diag_FatalHandler = void (*)(const char* text);

// Installs a handler and answers the previous one; null restores the default.
Diag_FatalHandler Diag_setFatalHandler(Diag_FatalHandler handler);

// An internal consistency failure in a source module: reports
// "Assertion failed: line <line> in file <module>." as a fatal error.
[[noreturn]] void Diag_assertFailed(const char* module, int line);

// Ends the program with the text as a fatal error.
[[noreturn]] void Diag_fatal(const char* text);
[[noreturn]] void Diag_fatalError(const char* text, bool show);

#define DIAG_ASSERT(cond, module) \
  do {                                                       \
    if (!(cond)) Diag_assertFailed((module), __LINE__);      \
  } while (0)

// ---- the main log (zul.log) ---------------------------------------------

// Receives text written to the main log. The default writes to standard error.
using ZulLog_Sink = void (*)(std::string_view text);
ZulLog_Sink ZulLog_setSink(ZulLog_Sink sink);
void ZulLog_write(std::string_view text);

// ---- the engine settings section ----------------------------------------

// The value of a key of the engine settings section, "" when missing. Until
// the settings file is read every key is missing.
using IniSect_Reader = const char* (*)(const char* key);
IniSect_Reader IniSect_setReader(IniSect_Reader reader);
const char* IniSect_read(const char* key);

// ---- machine memory -----------------------------------------------------

// (total physical + available physical memory) / 2, asked of the system once.
std::int64_t System_UsableMemory();
// Replaces the figure (a negative value asks the system again).
void System_setUsableMemory(std::int64_t bytes);
