// Large zeroed buffers: a screen's pixels, its shadow.
//
// A buffer of this kind is filled soon after it is made (a whole screen is
// drawn at once), and filling fresh memory takes one page fault per page,
// which on some hosts costs far more than the filling itself. Blocks of
// kHugeFrom bytes or more are therefore fresh pages of their own, aligned
// to 2 MiB and advised as huge pages where the system offers them: filling
// one takes a fault per 2 MiB. Smaller blocks come from calloc. Either way
// the block reads as zero, and nothing touches its pages before the owner
// does.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

class ZeroedBlock {
 public:
  static constexpr std::size_t kHugeFrom = std::size_t{256} << 10;

  ZeroedBlock() = default;
  // A block of `bytes` bytes (at least one); empty when the memory cannot be
  // had.
  explicit ZeroedBlock(std::size_t bytes);
  ~ZeroedBlock() { Release(); }
  ZeroedBlock(ZeroedBlock&& o) noexcept;
  ZeroedBlock& operator=(ZeroedBlock&& o) noexcept;
  ZeroedBlock(const ZeroedBlock&) = delete;
  ZeroedBlock& operator=(const ZeroedBlock&) = delete;

  std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  explicit operator bool() const { return data_ != nullptr; }
  // Gives the memory back; the block is empty afterwards.
  void Release();

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t mapped_ = 0;  // bytes mapped for it; 0: from calloc
};

}  // namespace plat
