/*
 * Fills two low-memory blocks with one byte pattern and derives from them, along with two fixed
 * numbers, the words a handler should refuse. Untouched compares every byte of both blocks with
 * that pattern, so a test calls it after sending the words.
 */
#include "testkit/bad_words.h"

#include <algorithm>
#include <cstring>

namespace testkit {

namespace {

MsgWord CellOf(const void* p, std::size_t offset) {
  std::int32_t cell = 0;
  if (!plat::PtrToCell(p, &cell)) return 0;
  return IntWord(cell) + static_cast<MsgWord>(offset);
}

}  // namespace

BadPointerWords::BadPointerWords(std::size_t bytes, std::size_t align)
    : bytes_(std::max<std::size_t>(bytes, 1)), small_(bytes_ > 1 ? bytes_ - 1 : 1), roomy_(bytes_ + 16) {
  std::memset(small_.get(), kFill, small_.size());
  std::memset(roomy_.get(), kFill, roomy_.size());
  cases_.push_back({"a low number outside any block", 0x1000});
  cases_.push_back({"a negative number", -16});
  // With bytes_ at 1 the small block still holds 1 byte, enough for the answer, so this case is
  // left out.
  if (bytes_ > 1) cases_.push_back({"a block one byte too small", CellOf(small_.get(), 0)});
  // 16 bytes before the end of a block of bytes + 16: too near its end.
  cases_.push_back({"a word running past its block's end", CellOf(roomy_.get(), 16 + align)});
  if (align > 1) cases_.push_back({"a misaligned word", CellOf(roomy_.get(), 1)});
}

bool BadPointerWords::Untouched() const {
  for (const plat::LowBlock* b : {&small_, &roomy_}) {
    const auto* p = b->As<const unsigned char>();
    for (std::size_t i = 0; i < b->size(); ++i)
      if (p[i] != kFill) return false;
  }
  return true;
}

}  // namespace testkit
