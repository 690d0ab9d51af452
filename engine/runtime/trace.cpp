/*
 * Keeps the state of a run trace and sends its text to one of two logs. Trace_start picks the log
 * and opens a new session; start times, overhead, file and line are then held here between
 * statements, and Trace_write drops its text while tracing is off. Trace_stop prints the
 * accumulated total and clears it.
 */
#include "engine/runtime/trace.h"

#include <cstdio>
#include <string>

#include "engine/foundation/logs.h"
#include "engine/foundation/mempool.h"

namespace {

using tracestate::g_on;
bool g_printLog = false;
double g_totalMs = 0;
std::uint32_t g_overhead = 0;
std::uint32_t g_previous = 0;
std::string g_lastFile;
int g_lastLine = -1;
std::uint32_t g_session = 0;

void Write(std::string_view text) {
  if (g_printLog) {
    MPrintLog log;
    log.stream() << text;
  } else {
    ZulLog log;
    log.stream() << text;
  }
}

void CollectorLine(const char* line) {
  // The hook stays installed after Trace_stop, so the flag has to be tested here.
  if (!g_on) return;
  Write(line);
  Write("\n");
}

}  // namespace

bool Trace_toPrintLog() { return g_printLog; }

void Trace_start(bool toPrintLog) {
  ++g_session;
  g_on = true;
  g_printLog = toPrintLog;
  MemPool::setTraceHook(&CollectorLine);
  g_previous = 0;
  Write("Run tracing on. (#) shows prevous line's execution time in usecs\n");
  g_overhead = 0;
}

void Trace_stop() {
  if (g_on && g_totalMs != 0) {
    char line[64];
    // Milliseconds times 1000 gives microseconds: 2.5 prints as 2500.
    std::snprintf(line, sizeof line, " Total time: %1.0f\n", g_totalMs * 1000000.0 / 1000.0);
    Write(line);
  }
  g_totalMs = 0;
  g_on = false;
}

std::uint32_t Trace_session() { return g_session; }

void Trace_addTime(double milliseconds) { g_totalMs += milliseconds; }

void Trace_write(std::string_view text) {
  if (g_on) Write(text);
}

void Trace_addOverhead(std::uint32_t milliseconds) { g_overhead += milliseconds; }
std::uint32_t Trace_overhead() { return g_overhead; }
std::uint32_t Trace_previousStart() { return g_previous; }
void Trace_setPreviousStart(std::uint32_t milliseconds) {
  g_previous = milliseconds;
  // Overhead counts for one statement, so a new start time begins it again at zero.
  g_overhead = 0;
}
std::string_view Trace_lastFile() { return g_lastFile; }
void Trace_setLastFile(std::string_view name) { g_lastFile = name; }
int Trace_lastLine() { return g_lastLine; }
void Trace_setLastLine(int line) { g_lastLine = line; }

void Trace_resetForTesting() {
  ++g_session;
  g_on = false;
  g_printLog = false;
  g_totalMs = 0;
  g_overhead = 0;
  g_previous = 0;
  g_lastFile.clear();
  g_lastLine = -1;
}
