/*
 * Does the reader's work that is not inlined: locking the code, reading the longer operands,
 * moving the position, and ending the program on damaged code. Fixed-size reads come through take
 * and reach takeLocking when the kept address may be stale or the bytes would pass the block's
 * end. Strings and nested blocks check their own lengths. Positions are offsets into the whole
 * code file, not into the block, so they are added directly to the file's locked address.
 */
#include "engine/runtime/codereader.h"

#include <cctype>
#include <cstring>
#include <string>

#include "engine/foundation/errors.h"
#include "engine/foundation/hostfs.h"
#include "engine/runtime/fastpaths.h"
#include "platform/le_bytes.h"

std::string CodeReader::codeFileName() const {
  std::string path = block_ && block_->file ? block_->file->path().c_str() : "";
  // a code file is named by its program file ("X.ZUL" for "X.PAC"), the main
  // stream by the startup file with "nfx" ("X.nfx", read from "X.inf")
  const auto endsWith = [&path](const char* ext) {
    // The path's letters are lowered but those of ext are not, so ext must be given in lower case.
    const std::size_t n = std::strlen(ext);
    if (path.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i)
      if (std::tolower(static_cast<unsigned char>(path[path.size() - n + i])) != ext[i]) return false;
    return true;
  };
  if (endsWith(".zul")) path.replace(path.size() - 3, 3, "PAC");
  if (endsWith(".nfx")) path.replace(path.size() - 3, 3, "inf");
  return path;
}

void CodeReader::damaged() const {
  const std::string path = codeFileName();
  Errors_FatalWithDetail("The compiled code is damaged in", path.c_str(), Engine_pathForUser(path));
}

void CodeReader::setPosition(std::uint32_t p) {
  // The end itself is a valid position: the reader is then at its end and the next read fails.
  if (!block_ || p < block_->start || p > block_->end) damaged();
  position_ = p;
}

const std::uint8_t* CodeReader::lockCode() {
  CodeFile* file = block_->file.get();
  code_ = file->lockCode();
  // Taken after the lock, because locking can itself change the generation.
  seen_ = MemCache_generation;
  if (code_ && EngineFast_enabled()) codereaderhot::g_last = {file, code_, seen_};
  return code_;
}

const std::uint8_t* CodeReader::takeLocking(std::uint32_t n) {
  // Added in 64 bits, so that a position near the 32-bit limit cannot wrap round and pass the
  // check.
  if (!block_ || std::uint64_t(position_) + n > end_) damaged();
  const std::uint8_t* code = codereaderhot::LastLockOf(block_->file.get());
  if (code) {
    code_ = code;
    seen_ = MemCache_generation;
  } else {
    code = lockCode();
  }
  const std::uint8_t* p = code + position_;
  position_ += n;
  return p;
}

double CodeReader::readDouble() {
  const std::uint8_t* p = take(8);
  const std::uint64_t bits = le::U32(p) | std::uint64_t(le::U32(p + 4)) << 32;
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

const TypeRecord* CodeReader::readTypeRecord() {
  const TypeRecord* r = TypeRecord_ByNumber(std::int16_t(readWord()));
  if (!r) damaged();
  return r;
}

CommandSlot* CodeReader::readCommandSlot() {
  CommandSlot* s = CommandTable_SlotAt(readWord());
  if (!s) damaged();
  return s;
}

const char* CodeReader::readString() {
  if (!block_) damaged();
  const std::uint8_t* code = lockCode();
  const std::uint32_t end = block_->end;
  if (!code || position_ >= end) damaged();
  const void* nul = std::memchr(code + position_, 0, end - position_);
  if (!nul) damaged();
  // Lengths 4 and 5 both take 6 bytes: 4 with a NUL and a pad byte, or 5 with a NUL.
  const std::uint32_t length = std::uint32_t(static_cast<const std::uint8_t*>(nul) - (code + position_));
  // the string, its NUL and a pad byte when those two are of odd length
  const std::uint32_t step = (length + 2) & ~1u;
  if (std::uint64_t(position_) + step > end) damaged();
  const char* text = reinterpret_cast<const char*>(code + position_);
  position_ += step;
  return text;
}

HeapString CodeReader::readPath() {
  // Copied at once, since the text in place lasts only until the next cache allocation.
  const std::string text = readString();
  std::string resolved;
  Paths_ResolveRelative(text.c_str(), block_->file->path().c_str(), &resolved);
  return HeapString(resolved.c_str());
}

RefPtr<CodeBlock> CodeReader::skipBlock() {
  std::uint32_t length = readWord();
  // Bit 15 marks a two-word length, high part first: 0x8001 then 0x0002 gives 0x10002, or 65538
  // bytes.
  if (length & 0x8000) length = ((length & 0x7FFF) << 16) | readWord();
  if (std::uint64_t(position_) + length > block_->end) damaged();
  RefPtr<CodeBlock> inner(new CodeBlock(block_->file.get(), position_, position_ + length));
  position_ += length;
  return inner;
}

void CodeReader::skipTwoWords() { take(4); }

void CodeReader::goBack(std::uint32_t n) {
  // Compared as a distance, because position_ - n could wrap below 0.
  if (!block_ || n > position_ - block_->start) damaged();
  position_ -= n;
}
