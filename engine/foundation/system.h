// Figures of the machine, asked of the system; the memory budget rests on them.
#pragma once

#include <cstdint>

// (total physical + available physical memory) / 2, asked of the system once.
std::int64_t System_UsableMemory();
// Replaces the figure (a negative value asks the system again). For tests.
void System_setUsableMemory(std::int64_t bytes);
