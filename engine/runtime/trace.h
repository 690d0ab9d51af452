// The run-tracing switches: tracing on or off, and whether the trace goes to
// the main log or to the print log. The garbage collector writes its line to
// the chosen log while tracing is on.
#pragma once

#include <cstdint>
#include <string_view>

namespace tracestate {
// Read on every statement, so a plain flag.
inline bool g_on = false;
}  // namespace tracestate
inline bool Trace_isOn() { return tracestate::g_on; }
bool Trace_toPrintLog();
// Turns tracing on with its target and writes the opening line there.
void Trace_start(bool toPrintLog);
// Writes the total traced time when there is one and turns tracing off.
void Trace_stop();
// Counts the times tracing was turned on: what a trace keeps belongs to one.
std::uint32_t Trace_session();
// Adds milliseconds of traced statements to the total.
void Trace_addTime(double milliseconds);
// Writes text to the trace target (nothing while tracing is off).
void Trace_write(std::string_view text);

// Milliseconds spent writing trace text during the current statement: taken
// off that statement's time.
void Trace_addOverhead(std::uint32_t milliseconds);
std::uint32_t Trace_overhead();
// The start of the previous traced statement (0: none yet).
std::uint32_t Trace_previousStart();
void Trace_setPreviousStart(std::uint32_t milliseconds);
// The source file and line the trace showed last (line -1 after any error
// display, so the next traced statement shows its line again).
std::string_view Trace_lastFile();
void Trace_setLastFile(std::string_view name);
int Trace_lastLine();
void Trace_setLastLine(int line);
// Tracing off and every figure cleared. For tests.
void Trace_resetForTesting();
