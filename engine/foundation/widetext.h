// Helpers for zero-terminated texts of 16-bit characters.
#pragma once

#include <cstddef>
#include <cstdint>

// Characters before the terminating zero; 0 for no text.
std::size_t WideLength(const std::uint16_t* text);

// Copies at most capacity - 1 characters as bytes (stopping at the text's
// terminator), each above 0xFF as "?" (never its low byte, which could make
// a separator of U+015C), and always writes a terminator. A capacity below 1
// writes nothing. Returns out.
char* WideToNarrow(char* out, const std::uint16_t* text, std::size_t capacity);

// UTF-8 as the Unicode Standard defines it today: sequences of one to four
// bytes for the scalar values up to U+10FFFF, surrogates excluded, shortest
// form only. Characters are 16 bits wide, so a valid four-byte sequence (a
// character beyond U+FFFF) decodes to U+FFFD rather than to its low 16
// bits.
//
// Text read from outside (text files, literals, data blocks, message files)
// is decoded leniently: each maximal ill-formed subpart (the longest start
// of a valid sequence, or one byte when no valid sequence starts with it)
// becomes one U+FFFD, and counting and decoding agree on that.

constexpr std::uint16_t kReplacementChar = 0xFFFD;
// No ill-formed subpart was found.
constexpr std::size_t kNoBadUtf8 = static_cast<std::size_t>(-1);

// Decodes the valid sequence at `bytes` (`available` bytes may be read) into
// `*out` (may be null): the bytes it takes, or -1 when no valid sequence
// starts there within the bytes available.
int Utf8DecodeOne(std::uint16_t* out, const char* bytes, std::size_t available);
// The bytes of the valid sequence at `bytes`, or -1.
int Utf8SequenceLength(const char* bytes, std::size_t available);
// Decodes the next character leniently: a valid sequence as Utf8DecodeOne
// does, else its maximal ill-formed subpart as U+FFFD (then *bad, when
// given, is set). Returns the bytes taken (at least 1), or 0 when nothing is
// available.
int Utf8DecodeNext(std::uint16_t* out, const char* bytes, std::size_t available, bool* bad = nullptr);
// Encodes one character into `out` (room for 3 bytes): the bytes written. A
// lone surrogate code is written as U+FFFD so that the output stays valid.
int Utf8EncodeOne(char* out, std::uint16_t ch);

// Decodes the first `length` bytes of UTF-8, up to a zero byte, while fewer
// than capacity - 1 characters were produced; a sequence cut short by a
// zero byte ends the text before it. Ill-formed subparts give U+FFFD. A
// terminator always follows (capacity 0 writes nothing). Returns out.
std::uint16_t* Utf8ToWide(std::uint16_t* out, const char* text, std::size_t length, std::size_t capacity);
// Encodes the text while fewer than capacity - 1 bytes were written and
// the next character fits whole; a terminator always follows. Returns out.
char* WideToUtf8(char* out, const std::uint16_t* text, std::size_t capacity);
// The bytes the first `limit` characters of the text take in UTF-8.
std::size_t Utf8ByteLength(const std::uint16_t* text, std::size_t limit);
// The characters Utf8ToWide makes of the first `limit` bytes of the text
// (ill-formed subparts count one each; a zero byte, or a sequence cut short
// by one, ends the count). *badAt (when given) is set to the byte offset of
// the first ill-formed subpart, or kNoBadUtf8.
std::int64_t CountUtf8Chars(const char* text, std::size_t limit, std::size_t* badAt = nullptr);
// Writes the warning for ill-formed text to the main log: "Unreadable
// unicode character in " and the source name (may be null), then the line
// holding the bad byte with a caret under it (tabs count 4 columns).
void Utf8_logIllFormed(const char* text, std::size_t length, std::size_t badAt, const char* source);
// Counts the text and logs the warning once when it holds an ill-formed
// subpart: the count of CountUtf8Chars.
std::int64_t CountUtf8CharsWarning(const char* text, std::size_t limit, const char* source);
