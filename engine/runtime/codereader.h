// The reader of a code stream: little-endian 16-bit words with their
// operands (32-bit integers, doubles, type numbers, command indexes,
// padded strings and nested blocks). Every read stays inside the reader's
// block: code that would run past it is damaged, and ends the program
// instead of reading another block's or another file's bytes.
#pragma once

#include <cstdint>

#include "engine/foundation/heapstring.h"
#include "engine/runtime/progfiles.h"
#include "engine/runtime/typetable.h"

class CodeReader {
 public:
  CodeReader() = default;
  // Positioned at the block's start, no statement yet.
  explicit CodeReader(CodeBlock* block) { start(block); }
  void start(CodeBlock* block);

  std::uint16_t readWord();
  std::int32_t readInt32();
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
  bool atEnd() const { return !block_ || position_ >= block_->end; }
  // The start of the statement being run; -1 before the first.
  std::int32_t statement = -1;

 private:
  // n bytes at the position, after checking they lie in the block.
  const std::uint8_t* take(std::uint32_t n);
  [[noreturn]] void damaged() const;

  RefPtr<CodeBlock> block_;
  std::uint32_t position_ = 0;
};
