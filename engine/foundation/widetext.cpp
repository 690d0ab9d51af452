/*
 * Converts text between UTF-8 and 16-bit characters and counts or reports what it meets on the
 * way. Decoding goes through Measure, which checks a sequence against the ranges LeadOf gives; its
 * negative result becomes -1 in Utf8DecodeOne but a replacement character in Utf8DecodeNext.
 * Utf8ToWide and CountUtf8Chars both run on Walk, so they split the same bytes into the same
 * characters. No state is kept between calls.
 */
#include "engine/foundation/widetext.h"

#include <string>

#include "engine/foundation/logs.h"

std::size_t WideLength(const std::uint16_t* text) {
  if (!text) return 0;
  // The scan has no limit, so the text must have its terminator.
  std::size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

char* WideToNarrow(char* out, const std::uint16_t* text, std::size_t capacity) {
  if (capacity == 0) return out;
  std::size_t i = 0;
  if (text) {
    for (; i + 1 < capacity && text[i] != 0; ++i) out[i] = text[i] <= 0xFF ? static_cast<char>(text[i]) : '?';
  }
  out[i] = 0;
  return out;
}

namespace {

// The range the second byte of a sequence must lie in, by its first byte;
// later bytes are always 0x80-0xBF. Zero `need` marks a byte that starts no
// sequence.
struct Utf8Lead {
  int need;  // continuation bytes
  unsigned low, high;
};

// Gives `need` 0 for a one-byte character and -1 for a byte that can't begin a sequence: 0x80-0xC1
// (continuation bytes and overlong two-byte forms) and 0xF5 up. 0xED must be tested before the
// wider 0xE1-0xEF range, which contains it.
Utf8Lead LeadOf(unsigned c) {
  if (c < 0x80) return {0, 0, 0};
  if (c >= 0xC2 && c <= 0xDF) return {1, 0x80, 0xBF};
  if (c == 0xE0) return {2, 0xA0, 0xBF};
  if (c == 0xED) return {2, 0x80, 0x9F};  // no surrogates
  if (c >= 0xE1 && c <= 0xEF) return {2, 0x80, 0xBF};
  if (c == 0xF0) return {3, 0x90, 0xBF};
  if (c >= 0xF1 && c <= 0xF3) return {3, 0x80, 0xBF};
  if (c == 0xF4) return {3, 0x80, 0x8F};  // nothing above U+10FFFF
  return {-1, 0, 0};
}

// The bytes of the sequence at p: positive for a valid one (value in *value),
// else minus the length of its maximal ill-formed subpart. `available` > 0.
int Measure(const unsigned char* p, std::size_t available, std::uint32_t* value) {
  const unsigned c = p[0];
  const Utf8Lead lead = LeadOf(c);
  if (lead.need == 0) {
    *value = c;
    return 1;
  }
  if (lead.need < 0) return -1;
  // The mask keeps the lead byte's value bits: 0x1F, 0x0F or 0x07 for 1, 2 or 3 continuation
  // bytes. E2 82 AC starts with 2, then grows to 0x82 and 0x20AC.
  std::uint32_t v = c & (0x3Fu >> lead.need);
  for (int k = 1; k <= lead.need; ++k) {
    if (static_cast<std::size_t>(k) >= available) return -k;
    const unsigned b = p[k];
    const unsigned low = k == 1 ? lead.low : 0x80;
    const unsigned high = k == 1 ? lead.high : 0xBF;
    // The offending byte isn't counted, so the caller resumes on it: E2 82 41 gives -2 and the 41
    // is then read as "A".
    if (b < low || b > high) return -k;
    v = (v << 6) | (b & 0x3F);
  }
  *value = v;
  return lead.need + 1;
}

std::uint16_t Narrow(std::uint32_t value) {
  return value > 0xFFFF ? kReplacementChar : static_cast<std::uint16_t>(value);
}

}  // namespace

int Utf8DecodeOne(std::uint16_t* out, const char* bytes, std::size_t available) {
  if (!bytes || available == 0) return -1;
  std::uint32_t value = 0;
  const int n = Measure(reinterpret_cast<const unsigned char*>(bytes), available, &value);
  if (n < 0) return -1;
  // `*out` is left untouched when the sequence is invalid.
  if (out) *out = Narrow(value);
  return n;
}

int Utf8SequenceLength(const char* bytes, std::size_t available) {
  return Utf8DecodeOne(nullptr, bytes, available);
}

int Utf8DecodeNext(std::uint16_t* out, const char* bytes, std::size_t available, bool* bad) {
  if (!bytes || available == 0) return 0;
  std::uint32_t value = 0;
  const int n = Measure(reinterpret_cast<const unsigned char*>(bytes), available, &value);
  if (n < 0) {
    if (out) *out = kReplacementChar;
    if (bad) *bad = true;
    // At least 1 here, so a loop that adds the result to its position moves forward even over bad
    // bytes.
    return -n;
  }
  if (out) *out = Narrow(value);
  return n;
}

int Utf8EncodeOne(char* out, std::uint16_t ch) {
  if (ch >= 0xD800 && ch <= 0xDFFF) ch = kReplacementChar;
  if (ch < 0x80) {
    out[0] = static_cast<char>(ch);
    return 1;
  }
  if (ch < 0x800) {
    out[0] = static_cast<char>(0xC0 | (ch >> 6));
    out[1] = static_cast<char>(0x80 | (ch & 0x3F));
    return 2;
  }
  // For example, 0x20AC becomes E2 82 AC. No terminator is added.
  out[0] = static_cast<char>(0xE0 | (ch >> 12));
  out[1] = static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
  out[2] = static_cast<char>(0x80 | (ch & 0x3F));
  return 3;
}

namespace {

// Walks the text as Utf8ToWide and CountUtf8Chars do: calls `take` for each
// character until the text, its zero byte or `take` ends the walk.
template <class Take>
void Walk(const char* text, std::size_t length, std::size_t* badAt, Take take) {
  std::size_t at = 0;
  while (text && at < length && text[at] != 0) {
    const auto first = static_cast<unsigned char>(text[at]);
    if (first < 0x80) {  // the common case, one byte
      if (!take(static_cast<std::uint16_t>(first))) return;
      ++at;
      continue;
    }
    std::uint16_t ch = 0;
    bool bad = false;
    const int n = Utf8DecodeNext(&ch, text + at, length - at, &bad);
    // 41 E2 82 00 thus yields only "A", while a stray 80 before the zero still counts as one bad
    // character, since it starts no sequence. When `length` rather than a zero byte cuts the
    // sequence, it also counts as bad.
    if (bad) {
      // A sequence cut short by a zero byte ends the text there.
      if (static_cast<std::size_t>(n) < length - at && text[at + static_cast<std::size_t>(n)] == 0 &&
          LeadOf(static_cast<unsigned char>(text[at])).need > 0)
        return;
      // Only the first offset is kept, which relies on the caller having set *badAt to kNoBadUtf8
      // beforehand.
      if (badAt && *badAt == kNoBadUtf8) *badAt = at;
    }
    if (!take(ch)) return;
    at += static_cast<std::size_t>(n);
  }
}

}  // namespace

std::uint16_t* Utf8ToWide(std::uint16_t* out, const char* text, std::size_t length, std::size_t capacity) {
  if (capacity == 0) return out;
  std::size_t made = 0;
  Walk(text, length, nullptr, [&](std::uint16_t ch) {
    // One place stays reserved for the terminator: capacity 4 takes three characters, and the
    // fourth ends the walk.
    if (made + 1 >= capacity) return false;
    out[made++] = ch;
    return true;
  });
  out[made] = 0;
  return out;
}

char* WideToUtf8(char* out, const std::uint16_t* text, std::size_t capacity) {
  if (capacity == 0) return out;
  std::size_t used = 0;
  for (std::size_t i = 0; text && text[i] != 0; ++i) {
    char seq[3];
    const int n = Utf8EncodeOne(seq, text[i]);
    // Stops at the first character that doesn't fit, even if a later one would: with capacity 4,
    // "a" and U+20AC need 1 + 3 + 1 bytes, so only "a" is written.
    if (used + static_cast<std::size_t>(n) + 1 > capacity) break;
    for (int k = 0; k < n; ++k) out[used++] = seq[k];
  }
  out[used] = 0;
  return out;
}

// Must agree with the lengths Utf8EncodeOne writes. A surrogate counts 3, as does the U+FFFD
// written for it. The terminator isn't included.
std::size_t Utf8ByteLength(const std::uint16_t* text, std::size_t limit) {
  std::size_t bytes = 0;
  for (std::size_t i = 0; text && i < limit && text[i] != 0; ++i)
    bytes += text[i] < 0x80 ? 1 : text[i] < 0x800 ? 2 : 3;
  return bytes;
}

std::int64_t CountUtf8Chars(const char* text, std::size_t limit, std::size_t* badAt) {
  if (badAt) *badAt = kNoBadUtf8;
  std::int64_t count = 0;
  Walk(text, limit, badAt, [&](std::uint16_t) {
    ++count;
    return true;
  });
  return count;
}

void Utf8_logIllFormed(const char* text, std::size_t length, std::size_t badAt, const char* source) {
  // kNoBadUtf8 is the largest size_t, so it also returns here.
  if (!text || badAt >= length) return;
  std::size_t start = badAt;
  while (start > 0 && text[start - 1] != '\n' && badAt - start < 200) --start;
  std::string line, caret;
  for (std::size_t i = start; i < badAt; ++i) {
    const char c = text[i];
    if (c == '\t') {
      // Advances to the next multiple of 4, by at least one column: from 5 to 8, from 4 to 8.
      const std::size_t to = (line.size() / 4 + 1) * 4;
      line.append(to - line.size(), ' ');
    } else {
      line.push_back(c == '\r' ? ' ' : c);
    }
  }
  // The line was copied only up to badAt, so the caret lands in the column just after its last
  // character.
  caret.assign(line.size(), ' ');
  caret.push_back('^');
  ZulLog log;
  log.stream() << "Warning: Unreadable unicode character in " << (source ? source : "") << "\n"
               << line << "\n"
               << caret << "\n";
}

std::int64_t CountUtf8CharsWarning(const char* text, std::size_t limit, const char* source) {
  std::size_t badAt = kNoBadUtf8;
  const std::int64_t count = CountUtf8Chars(text, limit, &badAt);
  if (badAt != kNoBadUtf8) Utf8_logIllFormed(text, limit, badAt, source);
  return count;
}
