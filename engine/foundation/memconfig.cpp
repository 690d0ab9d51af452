/*
 * Turns ini settings and the machine's usable memory into byte sizes for the pool and cache
 * arenas, and runs the one scratch stack. Each size query tries its own setting first; without
 * one, Memory_configure picks a pair from the two size lists, measured against Memory_budget. The
 * scratch buffers share one heap block and a count of the bytes left, so they must be released in
 * reverse order of creation.
 */
#include "engine/foundation/memconfig.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <string>

#include "engine/foundation/diag.h"
#include "engine/foundation/logs.h"
#include "engine/foundation/settings.h"
#include "engine/foundation/system.h"

namespace {

bool g_configured = false;
std::int64_t g_listPool = 0;  // bytes, 0 when no lists are given
std::int64_t g_listCache = 0;

// the memory group finishes its start-up in Memory_init
[[maybe_unused]] const bool kGCounted = (Diag_moduleStarted(), true);

bool g_scratchReady = false;
bool g_initDone = false;
unsigned char* g_scratchBase = nullptr;  // the whole block
std::size_t g_scratchLeft = 0;

std::int64_t ClampArena(std::int64_t v) { return std::clamp<std::int64_t>(v, 0, kMemArenaMaxBytes); }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A setting in KB as bytes; false when the setting is empty.
bool ReadKilobytes(const char* key, std::int64_t* bytes) {
  // A setting of "0" still counts as given: the result is true with 0 bytes.
  const char* v = IniSect_read(key);
  if (!v || !*v) return false;
  const long long kb = std::strtoll(v, nullptr, 10);
  // in 64 bits, and never more than an arena can be
  const long long limit = kMemArenaMaxBytes / 1024;
  *bytes = static_cast<std::int64_t>(std::clamp<long long>(kb, 0, limit)) * 1024;
  return true;
}

void SetUpScratch() {
  if (g_scratchReady) return;
  // The block outlives Memory_resetForTesting, so a later set-up reuses it.
  if (!g_scratchBase) g_scratchBase = static_cast<unsigned char*>(std::malloc(kScratchBytes));
  if (!g_scratchBase) Diag_fatal("Out of memory!  (while initializing the scratch stack.)");
  g_scratchLeft = kScratchBytes;
  g_scratchReady = true;
}

unsigned char* ScratchTop() { return g_scratchBase + (kScratchBytes - g_scratchLeft); }

}  // namespace

int Memory_readSizeList(std::int32_t* values, int n, const char* key) {
  const char* p = IniSect_read(key);
  while (IsBlank(*p)) ++p;
  int count = 0;
  while (count < n && *p && *p != '#' && *p != ';') {
    const char* before = p;
    std::int64_t v = 0;
    while (*p >= '0' && *p <= '9') {
      // Saturating at each digit keeps v * 10 within 64 bits however long the number is.
      v = std::min<std::int64_t>(v * 10 + (*p - '0'), std::numeric_limits<std::int32_t>::max());
      ++p;
    }
    while (IsBlank(*p)) ++p;
    if (*p == ',') ++p;
    while (IsBlank(*p)) ++p;
    // Nothing was consumed, so the loop could never advance. An empty entry does pass, as its
    // comma is consumed: "8,,4" gives 8, 0, 4.
    if (p == before) {
      const std::string text = std::string("Syntax error in ") + key + " in ini file";
      Diag_fatal(text.c_str());
    }
    values[count++] = static_cast<std::int32_t>(v);
  }
  return count;
}

// Negative when usable memory is below 2,560,000; 10,560,000 gives 6,000,000.
std::int64_t Memory_budget() { return (3 * (System_UsableMemory() - 2560000)) / 4; }

void Memory_configure() {
  if (g_configured) return;
  g_configured = true;
  const std::int64_t budget = Memory_budget();
  std::int32_t pool[5], cache[5];
  const int np = Memory_readSizeList(pool, 5, "MEM_POOL_LIST");
  const int nc = Memory_readSizeList(cache, 5, "MEM_CACHE_LIST");
  if (np != nc) Diag_fatal("MEM_POOL_LIST and MEM_CACHE_LIST aren't equal lengths");
  if (np == 0) return;
  // Walks from the last pair towards the first until one fits; pair 0 is taken even if it doesn't.
  // With a budget of 6,000,000, 2000+4000 KB (6,144,000) is passed over and 1500+2500 KB
  // (4,096,000) fits.
  int i = np - 1;
  while (i > 0 && (static_cast<std::int64_t>(pool[i]) + cache[i]) * 1024 > budget) --i;
  g_listPool = ClampArena(static_cast<std::int64_t>(pool[i]) * 1024);
  // The cache also gets whatever budget the pool leaves: in that example 4,464,000 rather than
  // 2,560,000.
  g_listCache =
      ClampArena(std::max<std::int64_t>(static_cast<std::int64_t>(cache[i]) * 1024, budget - g_listPool));
}

std::size_t Memory_poolSize() {
  std::int64_t bytes = 0;
  if (!ReadKilobytes("MEM_POOL", &bytes)) {
    Memory_configure();
    bytes = g_listPool;
  }
  if (bytes == 0) bytes = kMemPoolDefaultBytes;
  return static_cast<std::size_t>(bytes);
}

std::size_t Memory_cacheSize() {
  std::int64_t bytes = 0;
  // An explicit size, even 0, bypasses the floor and cap below.
  if (ReadKilobytes("MEM_CACHE", &bytes)) return static_cast<std::size_t>(bytes);
  Memory_configure();
  if (g_listCache > 0) return static_cast<std::size_t>(std::min(g_listCache, kMemCacheCapBytes));
  return static_cast<std::size_t>(
      std::min(std::max(Memory_budget(), kMemCacheFloorBytes), kMemCacheCapBytes));
}

void Memory_init() {
  DIAG_ASSERT(!g_initDone, "memscrat");
  g_initDone = true;
  Diag_moduleInitialised();
  // The twelve memory commands are bound here once the script runtime's
  // command table exists.
  SetUpScratch();
}

void Memory_resetForTesting() {
  if (g_initDone) Diag_moduleStarted();
  g_configured = false;
  g_listPool = g_listCache = 0;
  g_initDone = false;
  // Forces SetUpScratch to restore the full count at the next use.
  g_scratchReady = false;
  g_scratchLeft = 0;
}

ScratchBuffer::ScratchBuffer(std::size_t n) {
  // A buffer may be made before Memory_init has run.
  SetUpScratch();
  DIAG_ASSERT(n <= g_scratchLeft, "memscrat");
  address_ = ScratchTop();
  size_ = n;
  g_scratchLeft -= n;
}

ScratchBuffer::~ScratchBuffer() {
  // only the newest buffer may be given back
  DIAG_ASSERT(static_cast<unsigned char*>(address_) + size_ == ScratchTop(), "memscrat");
  g_scratchLeft += size_;
}

void ScratchBuffer::resize(std::size_t n) {
  DIAG_ASSERT(static_cast<unsigned char*>(address_) + size_ == ScratchTop(), "memscrat");
  // Returning the old bytes first lets n reach the old size plus what was left, and puts the top
  // back at address_.
  g_scratchLeft += size_;
  DIAG_ASSERT(n <= g_scratchLeft, "memscrat");
  g_scratchLeft -= n;
  size_ = n;
}

std::size_t Scratch_available() {
  SetUpScratch();
  return g_scratchLeft;
}
// Goes through Scratch_available because before set-up the raw count is 0, which would read as a
// full stack.
std::size_t Scratch_used() { return kScratchBytes - Scratch_available(); }
