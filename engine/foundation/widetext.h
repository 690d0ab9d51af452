// Helpers for zero-terminated texts of 16-bit characters.
#pragma once

#include <cstddef>
#include <cstdint>

// Characters before the terminating zero; 0 for no text.
std::size_t WideLength(const std::uint16_t* text);

// Copies the low bytes of at most capacity - 1 characters (stopping at the
// text's terminator) and always writes a terminator. A capacity below 1
// writes nothing. Returns out.
char* WideToNarrow(char* out, const std::uint16_t* text, std::size_t capacity);

// UTF-8 of its first definition: sequences of one to six bytes for values
// of up to 31 bits, of which a 16-bit character keeps the low 16.

// Decodes the sequence at `bytes` (`available` bytes may be read) into
// `*out` (may be null): the bytes it takes, or -1 when it is not a valid,
// shortest-form sequence within the bytes available.
int Utf8DecodeOne(std::uint16_t* out, const char* bytes, std::size_t available);
// The bytes of the valid sequence at `bytes`, or -1.
int Utf8SequenceLength(const char* bytes, std::size_t available);
// Encodes one character into `out` (room for 3 bytes): the bytes written.
int Utf8EncodeOne(char* out, std::uint16_t ch);

// Decodes `length` bytes of UTF-8 while fewer than capacity - 1 characters
// were produced, stopping at the first sequence that fails; a terminator
// always follows (capacity 0 writes nothing). Returns out.
std::uint16_t* Utf8ToWide(std::uint16_t* out, const char* text, std::size_t length, std::size_t capacity);
// Encodes the text while fewer than capacity - 1 bytes were written and
// the next character fits whole; a terminator always follows. Returns out.
char* WideToUtf8(char* out, const std::uint16_t* text, std::size_t capacity);
// The bytes the first `limit` characters of the text take in UTF-8.
std::size_t Utf8ByteLength(const std::uint16_t* text, std::size_t limit);
// Characters in the first `limit` bytes of the text up to its first zero
// byte (a zero inside a sequence ends the count there), or -1 when a
// sequence is not valid; then *bad_at (when given) is its byte offset.
std::int64_t CountUtf8Chars(const char* text, std::size_t limit, std::size_t* badAt = nullptr);
