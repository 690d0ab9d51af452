#include "engine/runtime/trace.h"

#include <cstdio>

#include "engine/foundation/logs.h"
#include "engine/foundation/mempool.h"

namespace {

bool g_on = false;
bool g_printLog = false;
double g_totalMs = 0;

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
  if (!g_on) return;
  Write(line);
  Write("\n");
}

}  // namespace

bool Trace_isOn() { return g_on; }
bool Trace_toPrintLog() { return g_printLog; }

void Trace_start(bool toPrintLog) {
  g_on = true;
  g_printLog = toPrintLog;
  MemPool::setTraceHook(&CollectorLine);
  Write("Run tracing on. (#) shows prevous line's execution time in usecs\n");
}

void Trace_stop() {
  if (g_on && g_totalMs != 0) {
    char line[64];
    std::snprintf(line, sizeof line, " Total time: %1.0f\n", g_totalMs * 1000000.0 / 1000.0);
    Write(line);
  }
  g_totalMs = 0;
  g_on = false;
}

void Trace_addTime(double milliseconds) { g_totalMs += milliseconds; }

void Trace_write(std::string_view text) {
  if (g_on) Write(text);
}
