/*
 * Changes machine code at run time in two separate ways. Pages mapped here are recorded in
 * g_regions, and a protection change is refused unless its range lies inside one record; callers
 * allocate, fill, make executable, and reopen the pages before the next change. The program's own
 * code takes the other way: its segments are looked up once, and a store of a few bytes goes
 * through SelfmodWriter, which opens and closes the pages itself.
 */
#include "engine/foundation/selfmod.h"

#include <cstdint>
#include <vector>

#include <link.h>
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
      // Protection works on whole pages, so the range is rounded outwards. With 4096-byte pages,
      // 0x1010 to 0x2010 becomes 0x1000 to 0x3000, or 8192 bytes. An empty range takes the page
      // that holds its address.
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
  // The rounded size is what gets recorded, so a request for 5000 bytes owns 8192 with 4096-byte
  // pages, and code may use the rest of the last page.
  const std::size_t rounded = (bytes + page - 1) / page * page;
  void* p = mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  g_regions.push_back({reinterpret_cast<std::uintptr_t>(p), rounded});
  return p;
}

void Selfmod_freeCodePages(void* pages, std::size_t bytes) {
  const auto base = reinterpret_cast<std::uintptr_t>(pages);
  for (auto it = g_regions.begin(); it != g_regions.end(); ++it) {
    // Only the address that the allocation returned matches. The length unmapped is the recorded
    // one, not the caller's, and an address that is not in the list is ignored.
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

// ---- the program's own code ----------------------------------------------------

namespace {

struct TextRange {
  std::uintptr_t from = 0, to = 0;
};

// dl_iterate_phdr stops at the first nonzero answer, so shared libraries are not visited. Header
// addresses are relative to where the object was loaded, hence the added dlpi_addr.
int FindMainText(struct dl_phdr_info* info, std::size_t, void* data) {
  auto* ranges = static_cast<std::vector<TextRange>*>(data);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X))
      ranges->push_back({info->dlpi_addr + ph.p_vaddr, info->dlpi_addr + ph.p_vaddr + ph.p_memsz});
  }
  return 1;  // the first object is the main executable
}

const std::vector<TextRange>& MainText() {
  static const std::vector<TextRange> kRanges = [] {
    std::vector<TextRange> r;
    dl_iterate_phdr(&FindMainText, &r);
    return r;
  }();
  return kRanges;
}

#if defined(__x86_64__) && defined(__linux__)

constexpr long kSysMprotect = 10;

// Everything the writer does between the two changes of protection is in
// this page: the system calls are made in place, the bytes stored one by one.
__attribute__((noinline, aligned(4096), section(".text.kf_selfmod_writer"),
               no_sanitize("address", "undefined"))) long
SelfmodWriter(std::uintptr_t page, std::size_t bytes, volatile std::uint8_t* at, const std::uint8_t* from,
              std::size_t n) {
  long r;
  // The raw call answers in rax, zero or a negative error number, and does not touch errno. The
  // instruction itself overwrites rcx and r11, and the memory clobber keeps the byte stores
  // between the two calls.
  asm volatile("syscall"
               : "=a"(r)
               : "0"(kSysMprotect), "D"(page), "S"(bytes), "d"(long(PROT_READ | PROT_WRITE))
               : "rcx", "r11", "memory");
  if (r != 0) return r;
  // The target pages cannot execute at this point, so a call to memcpy could land in code that is
  // closed. The volatile target keeps the compiler from turning the loop into such a call.
  for (std::size_t i = 0; i < n; ++i) at[i] = from[i];
  asm volatile("syscall"
               : "=a"(r)
               : "0"(kSysMprotect), "D"(page), "S"(bytes), "d"(long(PROT_READ | PROT_EXEC))
               : "rcx", "r11", "memory");
  return r;
}

#endif

}  // namespace

// The range has to fit in a single executable segment; one that runs from one segment into another
// answers false.
bool Selfmod_isProgramText(const void* first, const void* end) {
  const auto a = reinterpret_cast<std::uintptr_t>(first);
  const auto b = reinterpret_cast<std::uintptr_t>(end);
  if (b < a) return false;
  for (const TextRange& r : MainText())
    if (a >= r.from && b <= r.to) return true;
  return false;
}

#if defined(__x86_64__) && defined(__linux__)

const void* Selfmod_writerPage() {
  return reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(&SelfmodWriter) & ~(PageSize() - 1));
}

int Selfmod_writeProgramText(void* at, const void* bytes, std::size_t n) {
  if (n == 0 || n > 16) return 0;
  auto* p = static_cast<std::uint8_t*>(at);
  if (!Selfmod_isProgramText(p, p + n)) return 0;
  const std::uintptr_t page = PageSize();
  const std::uintptr_t from = reinterpret_cast<std::uintptr_t>(p) & ~(page - 1);
  // A short store can straddle two pages: 4 bytes at 0x1ffe give 0x1000 to 0x3000 with 4096-byte
  // pages, and both are opened.
  const std::uintptr_t to = (reinterpret_cast<std::uintptr_t>(p) + n + page - 1) & ~(page - 1);
  const auto writer = reinterpret_cast<std::uintptr_t>(Selfmod_writerPage());
  // Opening its own page for writing would take away the writer's right to execute, and it could
  // not go on after the first system call.
  if (writer >= from && writer < to) return 0;
  return SelfmodWriter(from, to - from, p, static_cast<const std::uint8_t*>(bytes), n) == 0 ? 1 : 0;
}

#else

const void* Selfmod_writerPage() { return nullptr; }

int Selfmod_writeProgramText(void*, const void*, std::size_t) { return 0; }

#endif
