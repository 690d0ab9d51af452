// Bale archives: one file holding a tree of folders and files. Each folder
// is a block of 20-byte entries followed by a block of NUL-ended names; the
// file ends with the 32-bit value 0xBA1E0100.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

constexpr std::uint32_t kBaleTrailer = 0xBA1E0100u;
constexpr std::uint16_t kBaleKindDirectory = 0x8000;
constexpr std::uint16_t kBaleKindLink = 1;
constexpr std::uint32_t kBaleParentOutside = 0xFFFFFFFFu;

struct BaleEntry {
  std::uint32_t nameOffset = 0;
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
  std::uint16_t kind = 0;
  std::uint16_t reserved = 0;
  std::uint16_t date = 0;
  std::uint16_t time = 0;
};

// Reads up to n bytes at an offset of the file; answers the bytes read.
using BaleReader = std::function<std::size_t(std::uint64_t offset, void* dst, std::size_t n)>;

class BaleDir {
 public:
  BaleDir() = default;
  // Reads the block at `offset` of a file of `fileSize` bytes. Every count,
  // size and name offset is checked against the file: a block that does not
  // fit, or whose names (each with its NUL) need more bytes than its name
  // block holds, leaves the directory not valid.
  int read(const BaleReader& reader, std::uint64_t fileSize, std::uint64_t offset);
  // The same from a host file.
  int read(const char* hostFile, std::uint64_t offset);
  int readFd(int fd, std::uint64_t offset);
  void clear();

  bool isValid() const { return valid_; }
  std::uint32_t count() const { return count_; }
  std::uint64_t blockSize() const;

  // Cursor: next() moves to the first entry, then on; false after the last.
  bool next();
  void rewind() { cursor_ = -1; }
  const char* name() const;
  std::uint32_t offset() const;
  std::uint32_t size() const;
  bool isDirectory() const;
  bool isLink() const;
  const BaleEntry* entry() const;

  // Index of the entry whose name matches without regard to case, or -1.
  long find(const char* name) const;
  const std::vector<BaleEntry>& entries() const { return entries_; }
  const std::vector<std::string>& names() const { return names_; }

 private:
  bool valid_ = false;
  std::uint32_t count_ = 0;
  std::vector<BaleEntry> entries_;
  std::vector<std::string> names_;
  long cursor_ = -1;
};

// True when the host file ends with the bale trailer.
bool BaleFile_isBale(int fd);
bool BaleFile_isBale(const BaleReader& reader, std::uint64_t fileSize);

// Copies a whole bale file into a target folder under its own name. 0 when
// copied; -1 with the reason in the engine's current message, or without a
// message when the target drive has too little free space.
int Bale_copy(const char* source, const char* targetDirectory);
