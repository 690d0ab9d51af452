// The character map: the local single- and double-byte code of the
// installation, read from a "QXMAP" file, and the conversions between that
// code and 16-bit characters. One map per process; until a map is loaded
// the conversions widen bytes and narrow characters plainly.
//
// Map file (little-endian): "QXMAP" and one more byte (not compared); the
// name up to a 0x1A byte (at most 39 bytes before it); 4 ignored bytes; u16
// N pairs; u8 M lead-byte ranges; M x {u8 low, u8 high}; N x {u16 local,
// u16 Unicode} ascending by Unicode; N x u16 indexes into the pairs,
// ascending by local code. A two-byte local code holds its lead byte high.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Loads a map file (opened as an engine file). The whole file is checked:
// counts against its size, the pair order, every index below N and the
// index order. A refused file keeps the map in use and answers false.
bool LoadCharMap(const char* fileName);
// The same from the bytes of a map file already read.
bool LoadCharMapBytes(const std::uint8_t* bytes, std::size_t size);
// Loads "<sLanguage>.map" (the language code of section "Intl" of WIN.INI
// in the Windows folder, else the one of the POSIX locale), else
// "default.map". True when either was loaded.
bool CharMap_LoadForLanguage();
// The three-letter Windows language code of a POSIX locale name such as
// "de_DE.UTF-8" (LC_ALL, else LANG when none is given); "" when unknown.
std::string CharMap_languageOfLocale(const char* locale = nullptr);
// Forgets the map (tests).
void CharMap_unload();
bool CharMap_isLoaded();
const std::string& CharMap_name();

bool IsLeadByte(std::uint8_t byte);
// Codes below 32 map to themselves; an unknown code gives -1.
int LocalCodeToUnicode(std::uint16_t localCode);
int UnicodeToLocalCode(std::uint16_t unicode);

// Local text (zero-terminated) to at most capacity - 1 characters and a
// terminator; unknown codes are dropped, and so is a lead byte with no
// trail byte before the terminator. No map: NarrowToWide. Returns out.
std::uint16_t* LocalToUnicode(std::uint16_t* out, const char* text, std::size_t capacity);
// 16-bit text to at most capacity - 1 bytes and a terminator; unknown
// characters are dropped, and a two-byte code that would not fit whole is
// left out. No map: WideToNarrow. Returns out.
char* UnicodeToLocal(char* out, const std::uint16_t* text, std::size_t capacity);
// The bytes UnicodeToLocal writes for the first `limit` characters (no map:
// the text's whole length).
std::size_t LocalByteLength(const std::uint16_t* text, std::size_t limit);
// The characters in at most `limit` bytes of local text up to its
// terminator; a lead byte and its trail byte are one (no map: the bytes).
std::size_t LocalCharCount(const char* text, std::size_t limit);
// Bytes widened to characters: when the text does not fit, the result holds
// capacity - 1 of them. Returns out.
std::uint16_t* NarrowToWide(std::uint16_t* out, const char* text, std::size_t capacity);
