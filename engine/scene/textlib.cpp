/*
 * Compares, orders and classifies 16-bit characters, using two 256-entry tables built at compile
 * time: collation keys and upper-case codes. Ordering goes by keys first and hands ties to the
 * case-blind comparison, which uses the upper-case table. Codes of 256 and up are kept away from
 * the tables, since they would index past the end. Space and direction classes come from plain
 * range tests, and the text direction is a single global shared by all callers.
 */
#include "engine/scene/textlib.h"

#include <array>

namespace {

constexpr std::array<std::uint16_t, 256> MakeCollationKeys() {
  std::array<std::uint16_t, 256> k{};
  for (int c = 0; c < 256; ++c) k[c] = static_cast<std::uint16_t>(c);
  // A lower of -1 means the letter has no second form to set, as for code 223.
  auto letter = [&](int upper, int lower, int key) {
    k[upper] = static_cast<std::uint16_t>(key);
    if (lower >= 0) k[lower] = static_cast<std::uint16_t>(key);
  };
  // A-N, then Ñ, then O-Z.
  for (int i = 0; i < 26; ++i) letter('A' + i, 'a' + i, 256 + i + (i >= 'O' - 'A' ? 1 : 0));
  // These must equal the keys the loop above gave the plain letters; shifting the alphabet means
  // changing them too.
  const int kA = 256, kC = 258, kE = 260, kI = 264, kO = 271, kS = 275, kU = 277, kY = 281;
  letter(209, 241, 270);  // Ñ
  letter(198, 230, 283);  // Æ
  letter(216, 248, 284);  // Ø
  letter(197, 229, 285);  // Å
  letter(196, 228, 286);  // Ä
  letter(214, 246, 287);  // Ö
  letter(140, 156, 288);  // Œ
  letter(208, 240, 289);  // Ð
  letter(222, 254, 290);  // Þ
  for (int c = 192; c <= 195; ++c) letter(c, c + 32, kA);
  letter(199, 231, kC);
  for (int c = 200; c <= 203; ++c) letter(c, c + 32, kE);
  for (int c = 204; c <= 207; ++c) letter(c, c + 32, kI);
  for (int c = 210; c <= 213; ++c) letter(c, c + 32, kO);
  for (int c = 217; c <= 220; ++c) letter(c, c + 32, kU);
  letter(221, 253, kY);
  letter(255, 159, kY);
  letter(223, -1, kS);
  letter(138, 154, kS);
  return k;
}

constexpr std::array<std::uint16_t, 256> MakeUpperCase() {
  std::array<std::uint16_t, 256> u{};
  for (int c = 0; c < 256; ++c) u[c] = static_cast<std::uint16_t>(c);
  for (int c = 'a'; c <= 'z'; ++c) u[c] = static_cast<std::uint16_t>(c - 32);
  u[154] = 138;
  u[156] = 140;
  u[255] = 159;
  // Lower case lies 32 above upper case in this range, except 247, the division sign, which would
  // otherwise turn into 215, the multiplication sign.
  for (int c = 224; c <= 254; ++c)
    if (c != 247) u[c] = static_cast<std::uint16_t>(c - 32);
  return u;
}

constexpr auto kKeys = MakeCollationKeys();
constexpr auto kUpper = MakeUpperCase();

std::uint8_t g_direction = kBidiLeft;

}  // namespace

std::uint16_t Text_collationKey(std::uint16_t code) { return code < 256 ? kKeys[code] : code; }
std::uint16_t Text_upperCase(std::uint16_t code) { return code < 256 ? kUpper[code] : code; }

int Text_wideCompare(const std::uint16_t* a, const std::uint16_t* b) {
  for (std::size_t i = 0;; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    if (a[i] == 0) return 0;
  }
}

int Text_compareIgnoringCaseN(const std::uint16_t* a, const std::uint16_t* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint16_t x = Text_upperCase(a[i]), y = Text_upperCase(b[i]);
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
  return 0;
}

int Text_collateCompare(const std::uint16_t* a, const std::uint16_t* b, std::size_t limit) {
  std::size_t i = 0;
  for (; i < limit && a[i] != 0 && b[i] != 0; ++i) {
    // If either code is above 255 both are compared raw, so the table is indexed only when both
    // fit.
    const int d = (a[i] > 255 || b[i] > 255) ? a[i] - b[i] : kKeys[a[i]] - kKeys[b[i]];
    if (d != 0) return d;
  }
  // Testing i == limit first avoids reading a character beyond the limit. Equal keys still need
  // the second pass: "é" and "e" share key 260, but upper case gives 201 against 69, so "é" sorts
  // later, while "E" and "e" stay equal.
  if (i == limit || (a[i] == 0 && b[i] == 0)) return Text_compareIgnoringCaseN(a, b, limit);
  return a[i] == 0 ? -1 : 1;
}

bool Text_isSpace(std::uint16_t code) { return code == 32 || (code >= 9 && code <= 13); }

bool Text_isWordStart(const std::uint16_t* text, std::size_t position) {
  // Returns before text[position - 1] could be read in front of the text; even a leading space
  // counts.
  if (position == 0) return true;
  return !Text_isSpace(text[position]) && Text_isSpace(text[position - 1]);
}

bool Text_isLeftToRightChar(std::uint16_t code) { return code < 0x0590 || code > 0x06FF; }

std::uint8_t Text_bidiClass(std::uint16_t c) {
  if (c >= 0x0590 && c <= 0x08FF) return kBidiRight;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return kBidiLeft;
  // Letters and digits were settled above, so this catches the remaining low codes, of which only
  // the ampersand has a direction.
  if (c < 64) return c == '&' ? kBidiLeft : kBidiNeutral;
  if ((c >= 0x3040 && c <= 0x8BFF) || (c >= 0x00C0 && c <= 0x058F && c != 215 && c != 247) ||
      (c >= 0x0900 && c <= 0x10FF))
    return kBidiLeft;
  if (c < 0x2000 || c > 0x21FF) return kBidiNeutral;
  if ((c >= 0x2160 && c <= 0x2182) || (c >= 0x20D0 && c <= 0x20FF) || c == 0x200E) return kBidiLeft;
  // U+200E and U+200F are the invisible left-to-right and right-to-left marks, so they take a
  // direction while most of their block is neutral.
  if (c == 0x200F) return kBidiRight;
  return kBidiNeutral;
}

std::uint8_t Text_direction() { return g_direction; }
// Any value other than kBidiRight counts as left to right, as the setter stores what it is given
// unchecked.
bool Text_isLeftToRight() { return g_direction != kBidiRight; }
void Text_setDirection(std::uint8_t direction) { g_direction = direction; }
