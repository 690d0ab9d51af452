#include "engine/foundation/selfmod.h"

#include <cstdint>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "engine/foundation/diag.h"

namespace {

struct Region {
  std::uintptr_t base;
  std::size_t bytes;
};
std::vector<Region> g_regions;
int g_protection = 0;

std::uintptr_t PageSize() {
  static const std::uintptr_t kPage = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  return kPage;
}

// The page-aligned span of [first, end) when it lies inside one region.
bool Span(const void* first, const void* end, std::uintptr_t* from, std::size_t* bytes) {
  const auto a = reinterpret_cast<std::uintptr_t>(first);
  const auto b = reinterpret_cast<std::uintptr_t>(end);
  if (b < a) return false;
  for (const Region& r : g_regions) {
    if (a >= r.base && b <= r.base + r.bytes) {
      const std::uintptr_t page = PageSize();
      *from = a & ~(page - 1);
      const std::uintptr_t to = b == a ? *from + page : (b + page - 1) & ~(page - 1);
      *bytes = to - *from;
      return true;
    }
  }
  return false;
}

int Protect(const void* first, const void* end, int protection) {
  std::uintptr_t from = 0;
  std::size_t bytes = 0;
  if (!Span(first, end, &from, &bytes)) Diag_assertFailed("selfmod", __LINE__);
  if (mprotect(reinterpret_cast<void*>(from), bytes, protection) != 0) Diag_assertFailed("selfmod", __LINE__);
  return 1;
}

}  // namespace

void* Selfmod_allocCodePages(std::size_t bytes) {
  if (bytes == 0) return nullptr;
  const std::size_t page = PageSize();
  const std::size_t rounded = (bytes + page - 1) / page * page;
  void* p = mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  g_regions.push_back({reinterpret_cast<std::uintptr_t>(p), rounded});
  return p;
}

void Selfmod_freeCodePages(void* pages, std::size_t bytes) {
  const auto base = reinterpret_cast<std::uintptr_t>(pages);
  for (auto it = g_regions.begin(); it != g_regions.end(); ++it) {
    if (it->base == base) {
      munmap(pages, it->bytes);
      g_regions.erase(it);
      return;
    }
  }
  (void)bytes;
}

int Selfmod_makeWritable(const void* first, const void* end) {
  // decided once per run: writable, never at the same time executable
  if (!g_protection) g_protection = PROT_READ | PROT_WRITE;
  return Protect(first, end, g_protection);
}

int Selfmod_makeExecutable(const void* first, const void* end) {
  return Protect(first, end, PROT_READ | PROT_EXEC);
}

int Selfmod_writableProtection() { return g_protection; }
