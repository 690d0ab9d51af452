// The run-tracing switches: tracing on or off, and whether the trace goes to
// the main log or to the print log. The garbage collector writes its line to
// the chosen log while tracing is on.
#pragma once

#include <string_view>

bool Trace_isOn();
bool Trace_toPrintLog();
// Turns tracing on with its target and writes the opening line there.
void Trace_start(bool toPrintLog);
// Writes the total traced time when there is one and turns tracing off.
void Trace_stop();
// Adds milliseconds of traced statements to the total.
void Trace_addTime(double milliseconds);
// Writes text to the trace target (nothing while tracing is off).
void Trace_write(std::string_view text);
