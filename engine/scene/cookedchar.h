// The cooked form of styled text: one interned record per position of a
// string after markup, shared by every equal position for the whole run.
#pragma once

#include <cstddef>
#include <cstdint>

struct StyleBits {
  std::uint8_t bold = 0;
  std::uint8_t italic = 0;
  std::uint8_t header = 0;   // header level 0-6
  std::uint8_t extra = 128;  // not compared
};

// What a position means to line breaking and layout.
constexpr std::uint16_t kCookedPlain = 0x7F00;
constexpr std::uint16_t kCookedBreakBefore = 0x7F01;
constexpr std::uint16_t kCookedSoftBreak = 0x7F02;
constexpr std::uint16_t kCookedParagraph = 0x7F03;
constexpr std::uint16_t kCookedTextStart = 0x7F04;
constexpr std::uint16_t kCookedTextEnd = 0x7F05;

struct CookedChar {
  StyleBits style;
  std::int32_t visible = 0;  // 0 where markup consumed the character
  std::int32_t key = 0;      // 1 inside an anchor
  std::uint16_t special = kCookedPlain;
  std::uint16_t code = 0;        // shown when not taken from the string
  std::uint16_t fromString = 0;  // set: the string's own character is shown
};

// Equal when visibility, the from-string flag (or, with it clear, the
// code), the first three style bytes, special and key are.
bool CookedChar_same(const CookedChar& a, const CookedChar& b);
// The interned record equal to the request (an invisible request takes the
// first invisible record); a new one is added when there is none.
const CookedChar* CookedChar_intern(const StyleBits& style, std::uint16_t code, std::uint16_t special,
                                    std::int32_t key, std::int32_t visible, std::uint16_t fromString);
// The invisible default.
const CookedChar* CookedChar_invisible();
// A visible record showing the string's own character.
const CookedChar* CookedChar_fromString(const StyleBits& style, std::uint16_t special, std::int32_t key);
// A visible record with its own code.
const CookedChar* CookedChar_withCode(std::uint16_t code, const StyleBits& style, std::uint16_t special,
                                      std::int32_t key);
// The table's record count and capacity in bytes (4 per record).
std::size_t CookedChar_count();
std::size_t CookedChar_capacityBytes();
