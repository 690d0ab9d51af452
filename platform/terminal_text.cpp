#include "platform/terminal_text.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace plat {

namespace {

// The length of the well-formed UTF-8 character at `at` (at least two
// bytes), 0 when there is none.
std::size_t Utf8Length(std::string_view s, std::size_t at) {
  const auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t c = b(at);
  std::size_t n = 0;
  std::uint8_t low = 0x80, high = 0xBF;  // the second byte's range
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (at + n > s.size()) return 0;
  if (b(at + 1) < low || b(at + 1) > high) return 0;
  for (std::size_t i = 2; i < n; ++i)
    if (b(at + i) < 0x80 || b(at + i) > 0xBF) return 0;
  return n;
}

// Hands the line's pieces to `put` (pointer, length). Blanks wait for the
// text after them, so that none ends the line.
template <class Put>
void EachPiece(std::string_view text, Put put) {
  bool any = false;
  std::size_t blanks = 0;
  auto emit = [&](const char* p, std::size_t n) {
    for (; blanks > 0; --blanks) put(" ", 1);
    any = true;
    put(p, n);
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<std::uint8_t>(text[i]);
    if (c == '\n' || c == '\r' || c == '\t') {
      // a line break right after a blank (or another break) adds nothing
      if (any && blanks == 0) blanks = 1;
      ++i;
    } else if (c == ' ') {
      ++blanks;
      ++i;
    } else if (c > 0x20 && c < 0x7F) {
      emit(&text[i], 1);
      ++i;
    } else if (const std::size_t n = c >= 0x80 ? Utf8Length(text, i) : 0; n > 0) {
      emit(&text[i], n);
      i += n;
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      emit(escaped, 4);
      ++i;
    }
  }
}

}  // namespace

std::string TerminalLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  EachPiece(text, [&](const char* p, std::size_t n) { out.append(p, n); });
  return out;
}

std::size_t TerminalLineInto(std::string_view text, char* out, std::size_t size) {
  if (size == 0) return 0;
  std::size_t used = 0;
  bool full = false;  // a piece did not fit: the line ends before it
  EachPiece(text, [&](const char* p, std::size_t n) {
    if (full || used + n >= size) {
      full = true;
      return;
    }
    std::memcpy(out + used, p, n);
    used += n;
  });
  out[used] = '\0';
  return used;
}

}  // namespace plat
