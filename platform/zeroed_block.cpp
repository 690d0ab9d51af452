/*
 * Each block comes from mmap or calloc, and mapped_ records which: Release reads it to choose
 * between munmap and free, so data_, size_ and mapped_ must change hands together, as both moves
 * do. A mapping that fails falls through to calloc.
 */
#include "platform/zeroed_block.h"

#include <cstdlib>
#include <utility>

#include <sys/mman.h>

#if defined(__SANITIZE_ADDRESS__)
#define KF_ZB_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KF_ZB_ASAN 1
#endif
#endif

#ifdef KF_ZB_ASAN
#include <sanitizer/asan_interface.h>
#define KF_ZB_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define KF_ZB_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define KF_ZB_POISON(p, n) ((void)(p), (void)(n))
#define KF_ZB_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace plat {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

}  // namespace

ZeroedBlock::ZeroedBlock(std::size_t bytes) {
  // calloc(0) may return null, which would look like a failed allocation.
  if (bytes == 0) bytes = 1;
  // The upper bound keeps the rounding and the extra huge page below from overflowing.
  if (bytes >= kHugeFrom && bytes <= SIZE_MAX / 2 - 2 * kHugePage) {
    const std::size_t span = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    // room to align the start: map a huge page more and trim both ends
    void* p = mmap(nullptr, span + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p != MAP_FAILED) {
      const auto raw = reinterpret_cast<std::uintptr_t>(p);
      // With raw at 0x301000, start is 0x400000: 0xFF000 bytes go from the front and 0x101000 from
      // the back, leaving exactly span.
      const std::uintptr_t start = (raw + kHugePage - 1) / kHugePage * kHugePage;
      if (start > raw) munmap(p, start - raw);
      const std::uintptr_t end = start + span;
      if (raw + span + kHugePage > end) munmap(reinterpret_cast<void*>(end), raw + span + kHugePage - end);
#ifdef MADV_HUGEPAGE
      madvise(reinterpret_cast<void*>(start), span, MADV_HUGEPAGE);  // only advice: no huge pages, small ones
#endif
      data_ = reinterpret_cast<std::uint8_t*>(start);
      size_ = bytes;
      mapped_ = span;
      KF_ZB_POISON(data_ + size_, mapped_ - size_);  // past the end: a write there is caught
      return;
    }
  }
  data_ = static_cast<std::uint8_t*>(std::calloc(bytes, 1));
  // mapped_ stays 0 here, which sends Release to free.
  size_ = data_ ? bytes : 0;
}

ZeroedBlock::ZeroedBlock(ZeroedBlock&& o) noexcept
    : data_(std::exchange(o.data_, nullptr)),
      size_(std::exchange(o.size_, 0)),
      mapped_(std::exchange(o.mapped_, 0)) {}

ZeroedBlock& ZeroedBlock::operator=(ZeroedBlock&& o) noexcept {
  if (this != &o) {
    Release();
    data_ = std::exchange(o.data_, nullptr);
    size_ = std::exchange(o.size_, 0);
    mapped_ = std::exchange(o.mapped_, 0);
  }
  return *this;
}

void ZeroedBlock::Release() {
  if (!data_) return;
  if (mapped_) {
    // Poison marks belong to addresses, not to the mapping, so left in place they could flag valid
    // accesses to whatever is mapped here next.
    KF_ZB_UNPOISON(data_, mapped_);
    munmap(data_, mapped_);
  } else
    std::free(data_);
  data_ = nullptr;
  size_ = 0;
  mapped_ = 0;
}

}  // namespace plat
