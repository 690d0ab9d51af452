/*
 * Keeps a byte buffer, either owned and growable or a fixed view of a caller's bytes, with a read
 * position that SetSize, Read and Seek all hold within 0 .. size.
 */
#include "plugins/imageops/memory_stream.h"

#include <algorithm>
#include <cstring>

#include "platform/lowmem.h"

namespace imageops {

namespace {
constexpr std::size_t kSpare = 256;
}

MemoryStream::MemoryStream(const void* data, std::size_t size)
    : data_(static_cast<std::uint8_t*>(const_cast<void*>(data))),
      capacity_(size),
      size_(size),
      owned_(false) {}

MemoryStream::~MemoryStream() {
  if (owned_) plat::LowFree(data_);
}

bool MemoryStream::SetSize(std::size_t n) {
  if (!owned_) return false;
  if (n > capacity_) {
    if (n > SIZE_MAX - kSpare) return false;
    // The old block stays in place until the new one exists, so a failed allocation changes
    // nothing.
    auto* grown = static_cast<std::uint8_t*>(plat::LowAlloc(n + kSpare));
    if (!grown) return false;
    if (size_ > 0) std::memcpy(grown, data_, std::min(size_, n));
    plat::LowFree(data_);
    data_ = grown;
    // Growing from empty to 1000 reserves 1256 bytes, so later sizes up to 1256 need no new block.
    capacity_ = n + kSpare;
  }
  size_ = n;
  position_ = std::min(position_, size_);
  return true;
}

std::size_t MemoryStream::Read(void* dst, std::size_t n) {
  // The subtraction cannot wrap while position_ <= size_; at the end it gives 0.
  const std::size_t count = std::min(n, size_ - position_);
  if (count > 0) std::memcpy(dst, data_ + position_, count);
  position_ += count;
  return count;
}

void MemoryStream::Seek(std::int64_t offset, int origin) {
  std::int64_t base = origin == kFromCurrent ? static_cast<std::int64_t>(position_)
                      : origin == kFromEnd   ? static_cast<std::int64_t>(size_)
                                             : origin;
  // Both terms are far from the int64 limits: sizes come from memory blocks.
  std::int64_t target = base;
  if (offset > 0 && target > INT64_MAX - offset)
    target = INT64_MAX;
  else if (offset < 0 && target < INT64_MIN - offset)
    target = 0;
  else
    target += offset;
  // With size 100, offset -30 from kFromEnd lands on 70, and +5 stops at 100.
  position_ = static_cast<std::size_t>(std::clamp<std::int64_t>(target, 0, static_cast<std::int64_t>(size_)));
}

}  // namespace imageops
