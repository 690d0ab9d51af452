/*
 * Holds plain byte blocks, growable storage in the memory cache, and the conversion of paths to
 * and from blocks. The path routines depend on the data-file mode: DataFile_Encode sets 2, under
 * which paths are made relative, and DataFile_Decode sets 1, under which they are joined to the
 * file's folder again. In other modes the text passes through unchanged.
 */
#include "engine/runtime/datablock.h"

#include <cstdlib>
#include <cstring>

#include "engine/foundation/diag.h"
#include "engine/foundation/xfpath.h"
#include "engine/runtime/datafiles.h"

// A negative count becomes 0. The extra byte keeps the allocation non-empty at size 0 and leaves a
// zero after the data.
DataBlock::DataBlock(std::int32_t n) : size_(n < 0 ? 0 : n) {
  data_ = static_cast<std::uint8_t*>(std::calloc(std::size_t(size_) + 1, 1));
  if (!data_) Diag_assertFailed("aarrayel", __LINE__);
}

DataBlock::~DataBlock() { std::free(data_); }

DataBlock* DataBlock::fromBytes(std::span<const std::uint8_t> bytes) {
  auto* b = new DataBlock(std::int32_t(bytes.size()));
  if (!bytes.empty()) std::memcpy(b->data_, bytes.data(), bytes.size());
  return b;
}

// Zero widths become 1, since reserve() divides by the block size.
SizedCacheBlock::SizedCacheBlock(std::uint32_t blockSize, std::uint32_t unitWidth, bool clearNew,
                                 bool mayShrink, const char* label)
    : firstBlockSize_(blockSize ? blockSize : 1),
      blockSize_(firstBlockSize_),
      unitWidth_(unitWidth ? unitWidth : 1),
      clearNew_(clearNew),
      mayShrink_(mayShrink),
      handle_(0, label, 0) {}

bool SizedCacheBlock::reserve(std::uint32_t n, bool setSize, std::uint32_t* out) {
  // Rounds up to whole steps: 10 units in steps of 4 give 12.
  const std::uint64_t wanted64 = n == 0 ? 0 : (std::uint64_t(n) + blockSize_ - 1) / blockSize_ * blockSize_;
  if (wanted64 * unitWidth_ > 0x7FFFFFFFu) Diag_assertFailed("aarrayel", __LINE__);
  const auto wanted = std::uint32_t(wanted64);
  bool changed = false;
  if (wanted > capacity_ || (wanted < capacity_ && mayShrink_)) {
    // `wanted` is already computed, so the larger step counts from the next call: with step 4 and
    // capacity 12, reserving 13 gives 16, then reserving 17 gives 24.
    if (capacity_ >= 3 * std::uint64_t(blockSize_) && blockSize_ < 0x10000000u) blockSize_ *= 3;
    const std::uint32_t old = capacity_;
    capacity_ = wanted;
    if (out) *out = n < size_ ? n : size_;
    if (capacity_ == 0) {
      handle_.resize(0);
    } else {
      handle_.reallocate(std::size_t(capacity_) * unitWidth_);
      if (clearNew_ && capacity_ > old) {
        // Locked only after the reallocation, which may move the block. Just the added units are
        // zeroed.
        if (std::uint8_t* p = lock())
          std::memset(p + std::size_t(old) * unitWidth_, 0, std::size_t(capacity_ - old) * unitWidth_);
      }
    }
    changed = true;
  }
  // Without setSize the size can only fall, never grow.
  if (setSize || n < size_) size_ = n;
  return changed;
}

void SizedCacheBlock::clear() {
  handle_.resize(0);
  capacity_ = 0;
  size_ = 0;
  blockSize_ = firstBlockSize_;
}

DataBlock* DataBlock_NewFromPath(const std::string& path) {
  std::string stored = path;
  if (DataFile_mode() == 2 && !DataFile_currentPath().empty()) {
    XfPath p(path.c_str());
    const XfPath base(DataFile_currentPath().c_str());
    // Tokens are kept as written, to be replaced where the path is read.
    if (p.kind() != XfPath::kNone && p.makeRelativeTo(base))
      stored = p.toString();
    else
      stored = XfPath_makeAbsoluteAsWritten(path.c_str());
  }
  return DataBlock::fromBytes({reinterpret_cast<const std::uint8_t*>(stored.data()), stored.size()});
}

std::string DataBlock_ReadPath(const DataBlock* block) {
  if (!block) return {};
  const auto bytes = block->bytes();
  const auto* text = reinterpret_cast<const char*>(bytes.data());
  std::string path(text, strnlen(text, bytes.size()));
  if (DataFile_mode() == 1 && !DataFile_currentPath().empty()) {
    XfPath stored;
    if (stored.parse(path) && stored.kind() == XfPath::kRelative) {
      XfPath folder(DataFile_currentPath().c_str());
      // Dropping the data file's own name leaves its folder, to which the kept path is appended.
      folder.removeLast();
      folder.append(stored);
      return folder.toString();
    }
  }
  return path;
}
