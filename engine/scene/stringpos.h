// A place inside one string: between two characters, at its start or at its
// end. Position p lies before character p + 1 (characters count from 1).
// The raw operations read the string's characters; the visible ones walk
// its cooked form (the record of each position after markup).
//
// A position is not moved when its string changes: every operation first
// clamps it to the string's current length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/scene/cookedchar.h"

class String;

struct StringPos {
  String* string = nullptr;
  std::int32_t position = 0;

  // The position clamped to 0 .. the string's length.
  std::size_t at() const;
  std::size_t length() const;

  // The character before the place (0 at the start) and after it (0 at the
  // end).
  std::uint16_t charBefore() const;
  std::uint16_t charAfter() const;
  bool atStart() const { return at() == 0; }
  bool atEnd() const { return at() == length(); }
  // Moves by n characters, stopping at the ends (then false).
  bool move(std::int64_t n);
  // True when the characters from the place start with the whole text.
  bool matchesAt(std::u16string_view text) const;
  // This position minus the other's (of the same string).
  std::int32_t compare(const StringPos& other) const;

  // The first visible record at or after the place (the end of the text
  // always is one), and the character it shows (0 at the end).
  const CookedChar* cookedAfter() const;
  std::uint16_t visibleCodeAfter() const;
  // The last visible record before the place, or the visible start of the
  // text when there is none; the character it shows (0 when none).
  const CookedChar* cookedBefore() const;
  std::uint16_t visibleCodeBefore() const;
  bool atVisibleEnd() const { return visibleCodeAfter() == 0; }
  bool atVisibleStart() const { return visibleCodeBefore() == 0; }
  // Moves over n visible characters (back for n < 0), stopping at the ends
  // (then false).
  bool moveVisible(std::int64_t n);
  std::uint16_t specialAfter() const { return cookedAfter()->special; }
  // Whether a visible record stands in [smaller, larger) of the two, and
  // how many.
  bool noVisibleBetween(const StringPos& other) const;
  std::int32_t visibleCountBetween(const StringPos& other) const;

  // The first position from `start` (before `limit`) where the needle's
  // visible characters stand, case and style aside; `limit` when none.
  static std::int32_t findForward(String* needle, const StringPos& start, std::int32_t limit);

 private:
  // Index of the first visible record at or after the place; of the last
  // one before it (-1 when none).
  std::size_t visibleIndexAfter() const;
  std::int64_t visibleIndexBefore() const;
  std::uint16_t shownAt(std::size_t index) const;
};
