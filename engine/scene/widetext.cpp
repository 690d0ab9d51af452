/*
 * Measures zero-terminated 16-bit text and copies it into byte buffers, keeping only each
 * character's low byte.
 */
#include "engine/scene/widetext.h"

std::size_t wideLength(const std::uint16_t* text) {
  if (!text) return 0;
  std::size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

char* wideToNarrow(char* out, const std::uint16_t* text, std::size_t capacity) {
  if (capacity == 0) return out;
  std::size_t i = 0;
  if (text) {
    // Stops one short of capacity to leave room for the closing zero.
    for (; i + 1 < capacity && text[i] != 0; ++i) out[i] = static_cast<char>(text[i] & 0xFF);
  }
  out[i] = 0;
  return out;
}
