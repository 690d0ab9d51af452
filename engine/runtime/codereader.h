// The reader of a code stream: little-endian 16-bit words with their
// operands (32-bit integers, doubles, type numbers, command indexes,
// padded strings and nested blocks). Every read stays inside the reader's
// block: code that would run past it is damaged, and ends the program
// instead of reading another block's or another file's bytes.
#pragma once

#include <cstdint>

#include "engine/foundation/heapstring.h"
#include "engine/foundation/memcache.h"
#include "engine/runtime/fastpaths.h"
#include "engine/runtime/progfiles.h"
#include "engine/runtime/typetable.h"
#include "platform/le_bytes.h"

namespace codereaderhot {
// The code file locked last by any reader, its address then and the cache's
// generation after that lock. While the generation stays, that file's block
// is still the most recently used at that address (as for a reader's own
// record below), so a new reader of the same file takes the address without
// locking: each block of a loop's rounds and each procedure call starts a
// new reader. A file that went in the meantime moved the generation with
// its block; a file without bytes is never recorded. Kept only while the
// fast paths are on.
struct LastLock {
  const CodeFile* file = nullptr;
  const std::uint8_t* code = nullptr;
  std::uint64_t seen = 0;
};
inline constinit LastLock g_last;
// The address of `file`'s code when the last lock serves for it, else null.
inline const std::uint8_t* LastLockOf(const CodeFile* file) {
  return g_last.file == file && g_last.seen == MemCache_generation && EngineFast_enabled() ? g_last.code
                                                                                           : nullptr;
}
}  // namespace codereaderhot

class CodeReader {
 public:
  CodeReader() = default;
  // Positioned at the block's start, no statement yet.
  explicit CodeReader(CodeBlock* block) { start(block); }
  void start(CodeBlock* block) {
    block_ = block;
    end_ = block && block->file ? block->end : 0;
    code_ = nullptr;
    seen_ = 0;  // locks at the first read, unless the last lock serves (below)
    statement = -1;
    position_ = block ? block->start : 0;
    if (block && (!block->file || block->start > block->end || block->end > block->file->size())) damaged();
    if (const std::uint8_t* code = block ? codereaderhot::LastLockOf(block->file.get()) : nullptr) {
      code_ = code;
      seen_ = MemCache_generation;
    }
  }

  std::uint16_t readWord() { return le::U16(take(2)); }
  std::int32_t readInt32() { return le::S32(take(4)); }
  double readDouble();
  // A type number word, answered as its record.
  const TypeRecord* readTypeRecord();
  // A command-index word, answered as that entry's routine slot.
  CommandSlot* readCommandSlot();
  // The string in place (valid until the next cache allocation); the reader
  // moves past its NUL and pad byte.
  const char* readString();
  // A string resolved against the folder of the code file's path.
  HeapString readPath();
  // A block operand: answers a new block over its bytes and moves past them.
  RefPtr<CodeBlock> skipBlock();
  void skipTwoWords();
  // Moves back by n bytes (not before the block's start).
  void goBack(std::uint32_t n);

  CodeBlock* block() const { return block_.get(); }
  std::uint32_t position() const { return position_; }
  void setPosition(std::uint32_t p);
  // end_ is the block's end (0 without a block, or with one found damaged).
  bool atEnd() const { return position_ >= end_; }
  // The start of the statement being run; -1 before the first.
  std::int32_t statement = -1;

  // Ends the program: the code of the block is damaged. The report names
  // the file the code was read from (the ".PAC" of a program file, the
  // ".inf" of the main stream).
  [[noreturn]] void damaged() const;
  // The file the block's code was read from, as damaged() names it; empty
  // without a block.
  std::string codeFileName() const;

 private:
  // n bytes at the position, after checking they lie in the block. The code
  // file's block lies in the memory cache, where it may move or be purged
  // between reads, and every read locks it. The address locked last is kept
  // with the cache's generation of that moment: while the generation stays,
  // no block has moved, gone or been locked since, so the code block is still
  // the most recently used at that address and locking again would change
  // nothing; the bytes are taken at once.
  const std::uint8_t* take(std::uint32_t n) {
    const std::uint32_t at = position_;
    if (std::uint64_t(at) + n <= end_ && seen_ == MemCache_generation) [[likely]] {
      position_ = at + n;
      return code_ + at;
    }
    return takeLocking(n);
  }
  [[gnu::cold]] const std::uint8_t* takeLocking(std::uint32_t n);
  // Locks the code file's block and keeps its address and the generation.
  const std::uint8_t* lockCode();

  RefPtr<CodeBlock> block_;
  const std::uint8_t* code_ = nullptr;  // the code file's bytes when last locked
  std::uint64_t seen_ = 0;              // the cache's generation then; 0 never is one
  std::uint64_t end_ = 0;               // the block's end, 0 without a block
  std::uint32_t position_ = 0;
};
