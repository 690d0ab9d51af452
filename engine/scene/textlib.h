// The 16-bit text library the string, markup and layout code share:
// comparison and collation, case folding, word starts, direction classes,
// and the engine-wide text direction. Texts are zero-terminated runs of
// 16-bit characters.
#pragma once

#include <cstddef>
#include <cstdint>

// Direction classes of characters, and the values of the text direction.
constexpr std::uint8_t kBidiLeft = 0xF0;
constexpr std::uint8_t kBidiRight = 0xF1;
constexpr std::uint8_t kBidiNeutral = 0xF2;

constexpr std::size_t kNoLengthLimit = static_cast<std::size_t>(-1);

// The collation key of a code below 256 (Windows-1252): letters of either
// case and their accented forms share a key of 256 and up, in the order
// A-N, Ñ, O-Z, Æ, Ø, Å, Ä, Ö, Œ, Ð, Þ; every other code (and every code of
// 256 and more) is its own key.
std::uint16_t Text_collationKey(std::uint16_t code);
// The upper-case form of a code below 256; other codes are themselves.
std::uint16_t Text_upperCase(std::uint16_t code);

// -1, 0 or 1 by unsigned codes; a prefix is smaller.
int Text_wideCompare(const std::uint16_t* a, const std::uint16_t* b);
// As Text_wideCompare on at most n characters, codes below 256 taken in
// upper case.
int Text_compareIgnoringCaseN(const std::uint16_t* a, const std::uint16_t* b, std::size_t n);
// Alphabetical order on at most `limit` characters: collation keys first
// (codes above 255 by their difference), then, when they tie, the case-
// blind comparison, so accents order texts but case does not. Negative,
// zero or positive.
int Text_collateCompare(const std::uint16_t* a, const std::uint16_t* b, std::size_t limit = kNoLengthLimit);

// White space: 9-13 and 32; codes of 256 and more never are.
bool Text_isSpace(std::uint16_t code);
// True at position 0, and where a character that is no white space
// follows white space.
bool Text_isWordStart(const std::uint16_t* text, std::size_t position);
// False for Hebrew and Arabic (U+0590-U+06FF).
bool Text_isLeftToRightChar(std::uint16_t code);
std::uint8_t Text_bidiClass(std::uint16_t code);

// The engine-wide direction: kBidiLeft at start.
std::uint8_t Text_direction();
bool Text_isLeftToRight();
void Text_setDirection(std::uint8_t direction);
