// Reading library bytes into memory. Each stretch of a library file that the
// resource service needs is a read block with a ring buffer; bytes arrive
// synchronously when a resource is asked for, or a little per frame through
// the read-ahead, which shares the frame's spare time between the blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace datalib {

// A library file opened for reading. Reads say how many bytes they delivered.
class CLibraryFile {
 public:
  CLibraryFile() = default;
  ~CLibraryFile() { Close(); }
  CLibraryFile(const CLibraryFile&) = delete;
  CLibraryFile& operator=(const CLibraryFile&) = delete;

  bool Open(const std::filesystem::path& path);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  // Size of the file when it was opened.
  std::uint64_t Size() const { return size_; }
  // Reads up to n bytes at pos; answers the bytes delivered (0 when closed).
  std::size_t ReadAt(std::uint64_t pos, void* buf, std::size_t n);
  // Position after the last read.
  std::uint64_t Position() const { return pos_; }

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::uint64_t pos_ = 0;
};

class CCacheBlock;

// Told after every read into a block (flag 0) and when the block is about to
// be freed (flag 1).
class CBlockOwner {
 public:
  virtual void OnBlockEvent(CCacheBlock* block, int flag) = 0;

 protected:
  ~CBlockOwner() = default;
};

// One stretch of a file read through a ring buffer. Stream offsets count from
// the stretch's first byte; offset o lies in the ring at o modulo its size.
class CCacheBlock {
 public:
  CCacheBlock(CLibraryFile* file, std::uint64_t position, std::uint64_t length, std::uint8_t* ring,
              std::uint64_t ring_size, std::int32_t priority, CBlockOwner* owner)
      : file_(file),
        file_pos_(position),
        bytes_left_(length),
        ring_(ring),
        ring_size_(ring_size),
        owner_(owner),
        priority_(priority) {}
  ~CCacheBlock();
  CCacheBlock(const CCacheBlock&) = delete;
  CCacheBlock& operator=(const CCacheBlock&) = delete;

  std::uint64_t BytesLeft() const { return bytes_left_; }
  std::uint64_t BytesRead() const { return bytes_read_; }
  std::uint64_t FilePosition() const { return file_pos_; }
  std::uint64_t RingSize() const { return ring_size_; }
  const std::uint8_t* Ring() const { return ring_; }
  bool HasBuffer() const { return ring_ != nullptr; }
  // Bytes from the release position up to the write position.
  std::uint64_t Available() const { return bytes_read_ - release_; }
  // Room for further bytes: the ring never holds more than its size minus one.
  std::uint64_t FreeSpace() const { return ring_ ? ring_size_ - 1 - Available() : 0; }
  std::uint64_t ReleaseOffset() const { return release_; }
  std::uint32_t WritePosition() const {
    return ring_ ? static_cast<std::uint32_t>(bytes_read_ % ring_size_) : 0;
  }
  std::uint32_t ReleasePosition() const {
    return ring_ ? static_cast<std::uint32_t>(release_ % ring_size_) : 0;
  }
  std::int32_t Priority() const { return priority_; }
  std::uint32_t Age() const { return age_; }
  void SetAge(std::uint32_t a) { age_ = a; }
  CBlockOwner* Owner() const { return owner_; }
  bool FileOpen() const { return file_ && file_->IsOpen(); }

  // Whether stream offset `offset` has not been overwritten in the ring yet.
  bool Intact(std::uint64_t offset) const {
    return ring_ && offset <= bytes_read_ && bytes_read_ - offset <= ring_size_;
  }
  // Whether [offset, offset + n) has arrived and is still in the ring.
  bool Holds(std::uint64_t offset, std::uint64_t n) const {
    return Intact(offset) && n <= bytes_read_ - offset;
  }
  // Address of stream offset `offset` in the ring.
  const std::uint8_t* PointerAt(std::uint64_t offset) const { return ring_ + offset % ring_size_; }
  // Whether [offset, offset + n) runs past the end of the ring.
  bool Wraps(std::uint64_t offset, std::uint64_t n) const { return offset % ring_size_ + n > ring_size_; }
  // Copies [offset, offset + n), continuing at the ring's start; copies
  // nothing and answers false unless all of it is held.
  bool RingCopy(void* dest, std::uint64_t offset, std::uint64_t n) const;
  // Moves the release position forward (never back, never past the bytes read).
  void SetRelease(std::uint64_t offset);

  // Reads up to n bytes into the ring, then tells the owner. Answers the bytes
  // delivered. A short read ends the stretch: what did not come never will.
  std::uint64_t Read(std::uint64_t n);

  // Hands the ring to the caller; the block keeps no bytes.
  std::uint8_t* TakeBuffer();
  // Frees the ring and gives up reading.
  void FreeBuffer();

  // The block's bookkeeping holds together: the release position never
  // passes the bytes read, and the ring never holds more than its size
  // minus one. Checked in debug builds after every change.
  bool Consistent() const;

 private:
  friend class CBlockCache;
  CLibraryFile* file_;
  std::uint64_t file_pos_;
  std::uint64_t bytes_left_;
  std::uint64_t bytes_read_ = 0;
  std::uint64_t release_ = 0;
  std::uint8_t* ring_;
  std::uint64_t ring_size_;
  CBlockOwner* owner_;
  std::int32_t priority_;
  std::uint32_t age_ = 0;
};

class CBlockCache {
 public:
  static constexpr std::uint64_t kBytesPerMs = 1200;
  static constexpr std::uint64_t kTailSlack = 2048;
  static constexpr std::uint64_t kSwitchBytes = 16;

  CBlockCache() = default;
  ~CBlockCache();
  CBlockCache(const CBlockCache&) = delete;
  CBlockCache& operator=(const CBlockCache&) = delete;

  // A new block at the end of the list; the ring holds bufferSize bytes when
  // that is not 0 and less than length, else length + 1. Null when the ring
  // or the block's bookkeeping cannot be allocated (the cache as it was).
  CCacheBlock* CreateBlock(CLibraryFile* file, std::uint64_t position, std::uint64_t length,
                           std::uint64_t buffer_size, std::int32_t priority, CBlockOwner* owner);
  // Tells the owner, takes the block out of the list and frees it.
  void FreeBlock(CCacheBlock* block);
  // Frees every block with nothing left to read and no available bytes.
  void Trim();
  bool Contains(const CCacheBlock* block) const;
  // Reads on a block synchronously (see CCacheBlock::Read).
  std::uint64_t Read(CCacheBlock* block, std::uint64_t n);
  // One step of background reading with `msLeft` milliseconds to spare
  // before the next frame (a late frame arrives here as a huge number).
  void ReadAhead(std::uint32_t ms_left);

  std::size_t BlockCount() const { return blocks_.size(); }
  const CCacheBlock* Current() const { return current_; }
  const std::vector<std::unique_ptr<CCacheBlock>>& Blocks() const { return blocks_; }

  // The cache's bookkeeping holds together: every listed block is
  // consistent, the current block is listed, blocks kept for a running read
  // exist only while one runs, and the list of those has room for every
  // block, so that freeing one never allocates. Checked in debug builds.
  bool Consistent() const;

 private:
  static std::int64_t Score(const CCacheBlock& b);
  static bool Wanted(const CCacheBlock& b);
  void Flush();

  std::vector<std::unique_ptr<CCacheBlock>> blocks_;
  CCacheBlock* current_ = nullptr;
  // Blocks freed while a read was running stay here until it returns, so
  // that nothing touches freed memory on the way out. Its room is reserved
  // when a block is made.
  std::vector<std::unique_ptr<CCacheBlock>> freed_;
  int busy_ = 0;
};

}  // namespace datalib
