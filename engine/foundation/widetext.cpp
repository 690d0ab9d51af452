#include "engine/foundation/widetext.h"

std::size_t WideLength(const std::uint16_t* text) {
  if (!text) return 0;
  std::size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

char* WideToNarrow(char* out, const std::uint16_t* text, std::size_t capacity) {
  if (capacity == 0) return out;
  std::size_t i = 0;
  if (text) {
    for (; i + 1 < capacity && text[i] != 0; ++i) out[i] = static_cast<char>(text[i] & 0xFF);
  }
  out[i] = 0;
  return out;
}

namespace {

struct Utf8Row {
  unsigned mask, value;
  int shift;
  std::uint32_t valueMask, least;
};
constexpr Utf8Row kUtf8Rows[] = {
    {0x80, 0x00, 0, 0x7F, 0},
    {0xE0, 0xC0, 6, 0x7FF, 0x80},
    {0xF0, 0xE0, 12, 0xFFFF, 0x800},
    {0xF8, 0xF0, 18, 0x1FFFFF, 0x10000},
    {0xFC, 0xF8, 24, 0x3FFFFFF, 0x200000},
    {0xFE, 0xFC, 30, 0x7FFFFFFF, 0x4000000},
};

}  // namespace

int Utf8DecodeOne(std::uint16_t* out, const char* bytes, std::size_t available) {
  if (!bytes || available == 0) return -1;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes);
  const unsigned c = p[0];
  std::uint64_t v = c;
  for (int i = 0; i < 6; ++i) {
    const Utf8Row& row = kUtf8Rows[i];
    if ((c & row.mask) == row.value) {
      const auto value = static_cast<std::uint32_t>(v & row.valueMask);
      if (value < row.least) return -1;
      if (out) *out = static_cast<std::uint16_t>(value);
      return i + 1;
    }
    if (static_cast<std::size_t>(i) + 1 >= available) return -1;
    const unsigned next = p[i + 1];
    if (next < 0x80 || next > 0xBF) return -1;
    v = (v << 6) | (next ^ 0x80);
  }
  return -1;
}

int Utf8SequenceLength(const char* bytes, std::size_t available) {
  return Utf8DecodeOne(nullptr, bytes, available);
}

int Utf8EncodeOne(char* out, std::uint16_t ch) {
  for (int i = 0; i < 6; ++i) {
    const Utf8Row& row = kUtf8Rows[i];
    if (row.valueMask < ch) continue;
    out[0] = static_cast<char>(row.value | (static_cast<unsigned>(ch) >> row.shift));
    for (int k = 1; k <= i; ++k) out[k] = static_cast<char>(((ch >> (row.shift - 6 * k)) & 0x3F) | 0x80);
    return i + 1;
  }
  return -1;  // not reached for 16-bit characters
}

std::uint16_t* Utf8ToWide(std::uint16_t* out, const char* text, std::size_t length, std::size_t capacity) {
  if (capacity == 0) return out;
  std::size_t made = 0, at = 0;
  while (text && at < length && made + 1 < capacity) {
    const int n = Utf8DecodeOne(&out[made], text + at, length - at);
    if (n < 0) break;
    ++made;
    at += static_cast<std::size_t>(n);
  }
  out[made] = 0;
  return out;
}

char* WideToUtf8(char* out, const std::uint16_t* text, std::size_t capacity) {
  if (capacity == 0) return out;
  std::size_t used = 0;
  for (std::size_t i = 0; text && text[i] != 0; ++i) {
    char seq[3];
    const int n = Utf8EncodeOne(seq, text[i]);
    if (used + static_cast<std::size_t>(n) + 1 > capacity) break;
    for (int k = 0; k < n; ++k) out[used++] = seq[k];
  }
  out[used] = 0;
  return out;
}

std::size_t Utf8ByteLength(const std::uint16_t* text, std::size_t limit) {
  std::size_t bytes = 0;
  for (std::size_t i = 0; text && i < limit && text[i] != 0; ++i)
    bytes += text[i] < 0x80 ? 1 : text[i] < 0x800 ? 2 : 3;
  return bytes;
}

std::int64_t CountUtf8Chars(const char* text, std::size_t limit, std::size_t* badAt) {
  std::int64_t count = 0;
  std::size_t at = 0;
  while (text && at < limit && text[at] != 0) {
    const int n = Utf8SequenceLength(text + at, limit - at);
    if (n < 0) {
      // A zero byte inside the sequence ends the text there.
      for (std::size_t k = at + 1; k < limit && k < at + 6; ++k)
        if (text[k] == 0) return count;
      if (badAt) *badAt = at;
      return -1;
    }
    ++count;
    at += static_cast<std::size_t>(n);
  }
  return count;
}
