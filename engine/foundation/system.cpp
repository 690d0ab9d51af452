/*
 * Averages total and available physical memory in bytes on first use and keeps the figure in
 * g_usable, where a negative value means not yet asked.
 */
#include "engine/foundation/system.h"

#include <unistd.h>

namespace {
std::int64_t g_usable = -1;
}

std::int64_t System_UsableMemory() {
  if (g_usable < 0) {
    const long page = sysconf(_SC_PAGESIZE);
    const long total = sysconf(_SC_PHYS_PAGES);
    const long avail = sysconf(_SC_AVPHYS_PAGES);
    if (page > 0 && total > 0 && avail >= 0) {
      g_usable = (static_cast<std::int64_t>(total) * page + static_cast<std::int64_t>(avail) * page) / 2;
    } else {
      // A failed query is kept as 0 and not repeated.
      g_usable = 0;
    }
  }
  return g_usable;
}

void System_setUsableMemory(std::int64_t bytes) { g_usable = bytes; }
