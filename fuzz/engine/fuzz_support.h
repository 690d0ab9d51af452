// Pieces several of the engine's fuzz targets share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/foundation/diag.h"

namespace fuzzsupport {

// A text from the input: bytes are characters of their own code, except
// that 0xFF takes the next two bytes as one 16-bit character; at most
// `max_chars` characters.
inline std::u16string Text(const std::uint8_t* data, std::size_t size, std::size_t max_chars) {
  std::u16string text;
  for (std::size_t i = 0; i < size && text.size() < max_chars; ++i) {
    if (data[i] == 0xFF && i + 2 < size) {
      text.push_back(static_cast<char16_t>(data[i + 1] | data[i + 2] << 8));
      i += 2;
    } else {
      text.push_back(static_cast<char16_t>(data[i]));
    }
  }
  return text;
}

// Runs one input's check with the fatal path ending that input (and its
// report forgotten), never the run.
template <class Check>
int EndingFatally(Check check) {
  struct Ended {};
  static const bool kReady = [] {
    Diag_setFatalHandler([](const char*) { throw Ended{}; });
    return true;
  }();
  (void)kReady;
  try {
    return check();
  } catch (const Ended&) {
    Diag_resetForTesting();
    return 0;
  }
}

}  // namespace fuzzsupport
