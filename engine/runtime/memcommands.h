// The memory group's script commands: collection requests, arena checks and
// reports, the pool's free and used bytes, the cache's report threshold and
// the association tables' report. The reports that only a debugging build
// of the engine can give end the program with an internal error.
#pragma once

#include <cstdint>

class ExecutionContext;

std::uint8_t Memory_requestCollection(ExecutionContext* context);
std::uint8_t Memory_reportPoolUse(ExecutionContext* context);
std::uint8_t Memory_dumpCache(ExecutionContext* context);
std::uint8_t Memory_reportPoolThings(ExecutionContext* context);
std::uint8_t Memory_poolFreeBytes(ExecutionContext* context);
std::uint8_t Memory_fileHandlesAvailable(ExecutionContext* context);
std::uint8_t Memory_poolUsedBytes(ExecutionContext* context);
std::uint8_t Memory_checkPool(ExecutionContext* context);
std::uint8_t Memory_checkCache(ExecutionContext* context);
// Stands for a read outside the program's memory: ends the program through
// the fatal-error box with "Memory access fault provoked by the script".
std::uint8_t Memory_provokeFault(ExecutionContext* context);
std::uint8_t Memory_setCacheReportThreshold(ExecutionContext* context);
std::uint8_t Memory_reportTables(ExecutionContext* context);
