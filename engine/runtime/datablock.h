// Byte blocks of the value classes: a `DataBlock` carries one value's byte
// form (for arrays and data files), and a `SizedCacheBlock` is growable
// storage in the memory cache, counted in units of a fixed width.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "engine/foundation/memcache.h"
#include "engine/foundation/refobject.h"

class DataBlock : public RefObject {
 public:
  // n bytes, zeroed; a failed allocation is a consistency failure.
  explicit DataBlock(std::int32_t n);
  ~DataBlock() override;
  DataBlock(const DataBlock&) = delete;
  DataBlock& operator=(const DataBlock&) = delete;

  // A new block holding a copy of the bytes.
  static DataBlock* fromBytes(std::span<const std::uint8_t> bytes);

  std::uint8_t* data() { return data_; }
  std::int32_t size() const { return size_; }
  std::span<const std::uint8_t> bytes() const { return {data_, std::size_t(size_)}; }

 private:
  std::uint8_t* data_ = nullptr;
  std::int32_t size_ = 0;
};

// Storage that grows in steps of `blockSize` units; once the capacity has
// reached three steps the step triples. The contents live in one block of
// the memory cache, so an address from lock() holds only until the next
// allocation in the cache.
class SizedCacheBlock {
 public:
  SizedCacheBlock(std::uint32_t blockSize, std::uint32_t unitWidth, bool clearNew, bool mayShrink,
                  const char* label);
  SizedCacheBlock(const SizedCacheBlock&) = delete;
  SizedCacheBlock& operator=(const SizedCacheBlock&) = delete;

  // Makes room for n units (contents kept). `size` becomes n when setSize
  // is given or n is below it; out (when given) receives min(n, old size)
  // when the capacity changed. Answers whether the capacity changed.
  bool reserve(std::uint32_t n, bool setSize, std::uint32_t* out = nullptr);
  // Frees the storage: size and capacity 0, the step back to its start.
  void clear();

  // The storage, or null when empty (or purged by the cache).
  std::uint8_t* lock() { return static_cast<std::uint8_t*>(handle_.lock()); }
  std::uint32_t size() const { return size_; }
  std::uint32_t capacity() const { return capacity_; }
  std::uint32_t blockSize() const { return blockSize_; }
  std::uint32_t unitWidth() const { return unitWidth_; }
  MemCacheHandle& handle() { return handle_; }

 private:
  std::uint32_t firstBlockSize_;
  std::uint32_t blockSize_;
  std::uint32_t unitWidth_;
  std::uint32_t capacity_ = 0;
  std::uint32_t size_ = 0;
  bool clearNew_;
  bool mayShrink_;
  MemCacheHandle handle_;
};

// A path kept in a data block: its text. While a data file is written, a
// path is kept relative to the data file when it can be (else absolute);
// while one is read, a kept relative path is taken from the data file's
// folder.
DataBlock* DataBlock_NewFromPath(const std::string& path);
// The path a block keeps (up to a zero byte, if any).
std::string DataBlock_ReadPath(const DataBlock* block);
