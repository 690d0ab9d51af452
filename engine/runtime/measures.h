// The system measures' script commands: total memory, free space, the
// disk-usage ratio of a copied file and a drive's read speed.
#pragma once

#include <cstdint>

class ExecutionContext;

std::uint8_t Winsys_TotalMemory(ExecutionContext* context);
std::uint8_t Winsys_FreeSpaceOfPathOperand(ExecutionContext* context);
std::uint8_t Winsys_FreeSpace(ExecutionContext* context);
std::uint8_t Winsys_DiskUsageRatio(ExecutionContext* context);
std::uint8_t Winsys_DriveReadSpeedOfPathOperand(ExecutionContext* context);
std::uint8_t Winsys_DriveReadSpeed(ExecutionContext* context);
