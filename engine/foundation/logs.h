// The engine's plain-text logs: the main log "zul.log" (diagnostics, dumps,
// traces, error details) and the print log "mprint.log". A writer never opens
// a log itself: it keeps a guard on its stack while it writes to the guard's
// stream. The first living guard of a log opens the file (emptying it at the
// first opening in a run, appending afterwards) and the last one closes it.
// Closing the main log shows the lines it gained in the log window when the
// setting ShowLogWindow is "Yes".
#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string_view>

constexpr int kLogPathMax = 144;
constexpr int kLogEchoTail = 4000;    // at most this many bytes reach the window per close
constexpr int kLogEchoLineMax = 254;  // characters of one echoed line
constexpr int kLogWindowEntryMax = 255;
constexpr int kMprintfBuffer = 8192;

struct LogState;

class LogGuard {
 public:
  LogGuard(const LogGuard&) = delete;
  LogGuard& operator=(const LogGuard&) = delete;
  // The log's stream; valid while a guard of the log lives. A log that could
  // not be opened has a failed stream and writes to it are lost.
  std::ostream& stream();

 protected:
  explicit LogGuard(LogState& state);
  ~LogGuard();

 private:
  LogState& state_;
};

class ZulLog : public LogGuard {
 public:
  ZulLog();
};

class MPrintLog : public LogGuard {
 public:
  MPrintLog();
};

// The log paths (Windows-style, on the engine's drive map; relative ones
// start at its current folder). Refused (null) while the log is open or when
// the path is longer than 144 characters; accepting makes the next opening
// empty the new file.
const char* ZulLog_setPath(const char* path);
const char* MPrintLog_setPath(const char* path);
const char* ZulLog_path();
const char* MPrintLog_path();
// Where the log lands on this machine (nothing when its path cannot be mapped).
std::filesystem::path ZulLog_hostPath();
std::filesystem::path MPrintLog_hostPath();

// Writes text to the log through a guard of its own.
void ZulLog_write(std::string_view text);
void MPrintLog_write(std::string_view text);

// Takes the settings ZulLogPath and MPrintLogPath, with their path tokens
// replaced, when they are not empty. The start-up code calls it first.
void Log_applySettings();

// Beeps when the setting CBEEP is "Yes"; answers whether it beeped.
bool Diag_beep();
// Replaces the beep (null: the terminal bell on standard error).
void Diag_setBeeper(void (*beeper)());

// Formats into one shared buffer of 8192 characters. A longer result is
// never written past the buffer: "mprintf: buffer overflow" goes to the main
// log and the program ends with exit code 1.
const char* Mprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Paths back to their defaults, both logs unopened in this run, the log
// window's line state and the once-read ShowLogWindow forgotten. For tests.
void Log_resetForTesting();
