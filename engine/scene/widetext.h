// Helpers for zero-terminated texts of 16-bit characters.
#pragma once

#include <cstddef>
#include <cstdint>

// Characters before the terminating zero; 0 for no text.
std::size_t wideLength(const std::uint16_t* text);

// Copies the low bytes of at most capacity - 1 characters (stopping at the
// text's terminator) and always writes a terminator. A capacity below 1
// writes nothing. Returns out.
char* wideToNarrow(char* out, const std::uint16_t* text, std::size_t capacity);
