// Pointer words that a handler must refuse: each fits in 32 bits, as a word
// computed by a script or read from resource data does, but names no room
// for what the handler would read or write. Tests send each in place of a
// good pointer and expect the handler's failure answer with nothing written.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common/bus.h"
#include "platform/lowmem.h"

namespace testkit {

class BadPointerWords {
 public:
  struct Case {
    std::string what;
    MsgWord word;
  };
  // Words refused for `bytes` bytes (at least 1) at an alignment of `align`
  // (a misaligned word is offered only when align is above 1).
  explicit BadPointerWords(std::size_t bytes, std::size_t align = 4);

  const std::vector<Case>& Cases() const { return cases_; }
  // True when no byte of the blocks the words point into has changed.
  bool Untouched() const;

 private:
  static constexpr unsigned char kFill = 0xA5;
  std::size_t bytes_;
  plat::LowBlock small_;  // one byte short of the answer
  plat::LowBlock roomy_;  // room for the answer, and more, for the offset words
  std::vector<Case> cases_;
};

}  // namespace testkit
