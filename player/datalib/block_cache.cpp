/*
 * Reads stretches of library files into ring buffers, on request through CBlockCache::Read or a
 * little per frame through ReadAhead. Both end in CCacheBlock::Read, which stores the bytes and
 * then calls the block's owner, and the owner may free blocks from inside that call. So busy_
 * counts the reads in progress, FreeBlock parks blocks in freed_ while it is above zero, and Flush
 * destroys them once the outermost read is over.
 */
#include "player/datalib/block_cache.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/debug_assert.h"
#include "platform/lowmem.h"
#include "platform/regular_file.h"

namespace datalib {

bool CLibraryFile::Open(const std::filesystem::path& path) {
  Close();
  std::uint64_t size = 0;
  const int fd = plat::OpenRegularFile(path, &size);
  if (fd < 0) return false;
  fd_ = fd;
  size_ = size;
  pos_ = 0;
  return true;
}

void CLibraryFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::size_t CLibraryFile::ReadAt(std::uint64_t pos, void* buf, std::size_t n) {
  if (fd_ < 0) return 0;
  std::size_t done = 0;
  auto* out = static_cast<std::uint8_t*>(buf);
  while (done < n) {
    // One pread may deliver less than asked, so the loop goes on until n bytes, the end of the
    // file or an error; the caller sees only a short count.
    const ssize_t got = ::pread(fd_, out + done, n - done, static_cast<off_t>(pos + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  pos_ = pos + done;
  return done;
}

CCacheBlock::~CCacheBlock() { plat::LowFree(ring_); }

bool CCacheBlock::RingCopy(void* dest, std::uint64_t offset, std::uint64_t n) const {
  if (!Holds(offset, n)) return false;
  if (n == 0) return true;
  // With a ring of 10, offset 8 and n 5, start is 8 and first is 2; the other 3 bytes come from
  // the ring's start.
  const std::uint64_t start = offset % ring_size_;
  const std::uint64_t first = std::min(n, ring_size_ - start);
  std::memcpy(dest, ring_ + start, first);
  if (first < n) std::memcpy(static_cast<std::uint8_t*>(dest) + first, ring_, n - first);
  return true;
}

void CCacheBlock::SetRelease(std::uint64_t offset) {
  offset = std::min(offset, bytes_read_);
  if (offset > release_) release_ = offset;
  KF_ASSERT(Consistent());
}

bool CCacheBlock::Consistent() const {
  if (release_ > bytes_read_) return false;
  if (!ring_) return true;
  return ring_size_ >= 1 && Available() <= ring_size_ - 1;
}

std::uint64_t CCacheBlock::Read(std::uint64_t n) {
  if (!ring_ || !FileOpen()) return 0;
  // The limit by FreeSpace keeps unreleased bytes from being overwritten. With n at 0 nothing is
  // read, but the owner is still told.
  n = std::min({n, FreeSpace(), bytes_left_});
  std::uint64_t got = 0;
  if (n > 0) {
    const std::uint64_t start = bytes_read_ % ring_size_;
    const std::uint64_t first = std::min(n, ring_size_ - start);
    got = file_->ReadAt(file_pos_, ring_ + start, static_cast<std::size_t>(first));
    // The second part is read only after a complete first one, or the ring would have a gap
    // counted as data.
    if (got == first && first < n)
      got += file_->ReadAt(file_pos_ + first, ring_, static_cast<std::size_t>(n - first));
    bytes_read_ += got;
    file_pos_ += got;
    bytes_left_ = got < n ? 0 : bytes_left_ - n;
  }
  KF_ASSERT(Consistent());
  // Comes last because the owner may free this block here; only the local count is used
  // afterwards.
  if (owner_) owner_->OnBlockEvent(this, 0);
  return got;
}

std::uint8_t* CCacheBlock::TakeBuffer() {
  std::uint8_t* r = ring_;
  ring_ = nullptr;
  release_ = bytes_read_;
  return r;
}

void CCacheBlock::FreeBuffer() {
  plat::LowFree(ring_);
  ring_ = nullptr;
  release_ = bytes_read_;
  bytes_left_ = 0;
}

CBlockCache::~CBlockCache() {
  while (!blocks_.empty()) FreeBlock(blocks_.back().get());
}

CCacheBlock* CBlockCache::CreateBlock(CLibraryFile* file, std::uint64_t position, std::uint64_t length,
                                      std::uint64_t buffer_size, std::int32_t priority, CBlockOwner* owner) {
  // For length 100, a buffer size of 40 gives a ring of 40 that holds 39 bytes at a time, while 0
  // or 100 gives 101, room for the whole stretch.
  const std::uint64_t ring_size = (buffer_size != 0 && buffer_size < length) ? buffer_size : length + 1;
  if (ring_size > (std::uint64_t{1} << 31)) return nullptr;
  auto* ring = static_cast<std::uint8_t*>(plat::LowAlloc(static_cast<std::size_t>(ring_size)));
  if (!ring) return nullptr;
  // Everything that can fail comes before the block is listed: the block,
  // its place in the list and its place among the blocks freed during a
  // read, so that FreeBlock never has to allocate.
  std::unique_ptr<CCacheBlock> block;
  try {
    const std::size_t room = blocks_.size() + freed_.size() + 1;
    if (freed_.capacity() < room) freed_.reserve(std::max(room, 2 * freed_.capacity()));
    blocks_.reserve(blocks_.size() + 1);
    block = std::make_unique<CCacheBlock>(file, position, length, ring, ring_size, priority, owner);
  } catch (const std::bad_alloc&) {
    plat::LowFree(ring);
    return nullptr;
  }
  blocks_.push_back(std::move(block));
  KF_ASSERT(Consistent());
  return blocks_.back().get();
}

void CBlockCache::FreeBlock(CCacheBlock* block) {
  auto it = std::find_if(blocks_.begin(), blocks_.end(), [&](const auto& b) { return b.get() == block; });
  if (it == blocks_.end()) return;
  // The block is still listed and still has its ring here, so the owner can use its bytes one last
  // time.
  if (block->owner_) block->owner_->OnBlockEvent(block, 1);
  // The owner may have freed blocks of its own; look again.
  it = std::find_if(blocks_.begin(), blocks_.end(), [&](const auto& b) { return b.get() == block; });
  if (it == blocks_.end()) return;
  std::unique_ptr<CCacheBlock> gone = std::move(*it);
  blocks_.erase(it);
  if (current_ == block) current_ = nullptr;
  gone->FreeBuffer();
  if (busy_ > 0) freed_.push_back(std::move(gone));  // within the room reserved: never throws
  KF_ASSERT(Consistent());
}

void CBlockCache::Trim() {
  for (std::size_t i = 0; i < blocks_.size();) {
    CCacheBlock* b = blocks_[i].get();
    if (b->bytes_left_ == 0 && b->Available() == 0) {
      FreeBlock(b);
      i = 0;  // the owner may have changed the list
    } else {
      ++i;
    }
  }
}

bool CBlockCache::Consistent() const {
  if (busy_ < 0 || (busy_ == 0 && !freed_.empty())) return false;
  if (freed_.capacity() < blocks_.size() + freed_.size()) return false;
  if (current_ && !Contains(current_)) return false;
  for (const auto& b : blocks_)
    if (!b || !b->Consistent()) return false;
  for (const auto& f : freed_)
    if (!f || f->HasBuffer() || Contains(f.get())) return false;
  return true;
}

bool CBlockCache::Contains(const CCacheBlock* block) const {
  return block &&
         std::any_of(blocks_.begin(), blocks_.end(), [&](const auto& b) { return b.get() == block; });
}

void CBlockCache::Flush() {
  if (busy_ == 0) freed_.clear();
  KF_ASSERT(Consistent());
}

std::uint64_t CBlockCache::Read(CCacheBlock* block, std::uint64_t n) {
  if (!Contains(block)) return 0;
  ++busy_;
  const std::uint64_t got = block->Read(n);
  --busy_;
  Flush();
  return got;
}

std::int64_t CBlockCache::Score(const CCacheBlock& b) {
  // One priority step weighs as much as four frames of waiting: priority 5 at age 0 scores 20, so
  // priority 1 needs age 17 to beat it.
  return std::int64_t{b.age_} + 4 * std::int64_t{b.priority_};
}

bool CBlockCache::Wanted(const CCacheBlock& b) {
  // A block that cannot take a byte now is not worth the frame's time.
  return b.FreeSpace() != 0 && b.bytes_left_ != 0 && b.FileOpen();
}

void CBlockCache::ReadAhead(std::uint32_t ms_left) {
  if (ms_left > (1u << 30)) return;  // the next frame is already late
  Trim();
  CCacheBlock* best = nullptr;
  std::int64_t best_score = 0;
  for (auto& b : blocks_) {
    if (Wanted(*b)) {
      const std::int64_t s = Score(*b);
      if (!best || s > best_score) {
        best = b.get();
        best_score = s;
      }
    }
    ++b->age_;
  }
  KF_ASSERT(Consistent());
  if (!best) return;
  std::uint64_t bytes = std::uint64_t{ms_left} * kBytesPerMs;
  // At 10 ms the budget is 12000 bytes; with 13000 left, which is below 14048, all 13000 are asked
  // for instead of leaving a small rest.
  if (best->bytes_left_ < bytes + kTailSlack) bytes = best->bytes_left_;
  // A block that was not the current one gets at most 16 bytes in its first step, and the full
  // budget once it is chosen again.
  if (best != current_ && bytes >= kSwitchBytes) bytes = kSwitchBytes;
  ++busy_;
  best->Read(bytes);
  // The order matters when best is already the current block: its age must end at 8, not 1.
  // Contains comes first because the owner may have freed either block during the read.
  if (current_ && Contains(current_)) current_->age_ = 1;
  if (Contains(best)) {
    current_ = best;
    best->age_ = 8;
  }
  --busy_;
  Flush();
}

}  // namespace datalib
