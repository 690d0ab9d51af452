/*
 * Computes with a place in a string, either on its raw characters or on the cooked records that
 * say what is visible. The operations start from at(), so a stale position is clamped before it is
 * used as an index, and a null string behaves as an empty one. The cooked array runs parallel to
 * the text with one more record, the visible end, at index length(). Searching is built on the
 * visible operations, which step over hidden records.
 */
#include "engine/scene/stringpos.h"

#include <algorithm>

#include "engine/scene/string.h"
#include "engine/scene/textlib.h"

std::size_t StringPos::length() const { return string ? string->length() : 0; }

std::size_t StringPos::at() const {
  // Negative positions must go first: cast to size_t they would become huge and clamp to the end
  // instead of the start.
  if (position <= 0) return 0;
  return std::min(static_cast<std::size_t>(position), length());
}

std::uint16_t StringPos::charBefore() const {
  const std::size_t p = at();
  // The test for 0 also covers a null string, whose place is always 0.
  return p == 0 ? 0 : string->text()[p - 1];
}

std::uint16_t StringPos::charAfter() const {
  const std::size_t p = at();
  return p >= length() ? 0 : string->text()[p];
}

bool StringPos::move(std::int64_t n) {
  const auto len = static_cast<std::int64_t>(length());
  // The move starts from the clamped place: a stored 8 in a string of 5 characters moved by -1
  // gives 4. The 64-bit sum is clamped before it is narrowed.
  const std::int64_t to = static_cast<std::int64_t>(at()) + n;
  position = static_cast<std::int32_t>(std::clamp<std::int64_t>(to, 0, len));
  return to >= 0 && to <= len;
}

bool StringPos::matchesAt(std::u16string_view text) const {
  if (!string) return text.empty();
  // substr cannot throw, as at() never exceeds the length.
  return std::u16string_view(string->text()).substr(at()).starts_with(text);
}

std::int32_t StringPos::compare(const StringPos& other) const {
  // Subtracting as signed values keeps a smaller place negative; size_t would wrap.
  return static_cast<std::int32_t>(static_cast<std::int64_t>(at()) - static_cast<std::int64_t>(other.at()));
}

std::size_t StringPos::visibleIndexAfter() const {
  if (!string) return 0;
  const CookedChar* const* cooked = string->cooked();
  std::size_t i = at();
  while (!cooked[i]->visible) ++i;  // the end of the text is visible
  return i;
}

std::int64_t StringPos::visibleIndexBefore() const {
  if (!string) return -1;
  const CookedChar* const* cooked = string->cooked();
  // Looking at i - 1 while i is above 0 keeps the unsigned index from wrapping at the start.
  for (std::size_t i = at(); i > 0; --i)
    if (cooked[i - 1]->visible) return static_cast<std::int64_t>(i - 1);
  return -1;
}

// Needs a string; callers rule out null first. A record taken from the string is shared between
// characters and does not carry the code, so that is read from the text.
std::uint16_t StringPos::shownAt(std::size_t index) const {
  const CookedChar* r = string->cooked()[index];
  return r->fromString && index < length() ? string->text()[index] : r->code;
}

const CookedChar* StringPos::cookedAfter() const {
  // A real record is returned even without a string, so specialAfter can dereference the result
  // unchecked.
  if (!string) return CookedChar_withCode(0, StyleBits{}, kCookedTextEnd, 0);
  return string->cooked()[visibleIndexAfter()];
}

std::uint16_t StringPos::visibleCodeAfter() const { return string ? shownAt(visibleIndexAfter()) : 0; }

const CookedChar* StringPos::cookedBefore() const {
  const std::int64_t i = visibleIndexBefore();
  if (i < 0) return CookedChar_withCode(0, StyleBits{}, kCookedTextStart, 0);
  return string->cooked()[i];
}

std::uint16_t StringPos::visibleCodeBefore() const {
  // A null string also gives -1 here, which keeps shownAt from being reached.
  const std::int64_t i = visibleIndexBefore();
  return i < 0 ? 0 : shownAt(static_cast<std::size_t>(i));
}

bool StringPos::moveVisible(std::int64_t n) {
  if (!string) return n == 0;
  const CookedChar* const* cooked = string->cooked();
  const std::size_t len = length();
  std::size_t p = at();
  bool done = true;
  if (n > 0) {
    while (n > 0) {
      if (p >= len) {
        done = false;
        break;
      }
      // Hidden records are passed without being counted. With a, hidden, b from 0, moving by 1
      // stops at 1 and by 2 at 3, so hidden records after the last counted one are not crossed.
      if (cooked[p++]->visible) --n;
    }
  } else {
    while (n < 0) {
      if (p == 0) {
        done = false;
        break;
      }
      // Going back, the place ends just before the last character counted.
      if (cooked[--p]->visible) ++n;
    }
  }
  position = static_cast<std::int32_t>(p);
  return done;
}

bool StringPos::noVisibleBetween(const StringPos& other) const { return visibleCountBetween(other) == 0; }

std::int32_t StringPos::visibleCountBetween(const StringPos& other) const {
  if (!string) return 0;
  const CookedChar* const* cooked = string->cooked();
  // the other point's string may be another one: its place is read in this one
  const std::size_t a = at();
  const std::size_t b = std::min(other.at(), length());
  std::int32_t count = 0;
  // The range is half open and ends at most at the length, so the end record is not counted and
  // equal places give 0.
  for (std::size_t i = std::min(a, b); i < std::max(a, b); ++i)
    if (cooked[i]->visible) ++count;
  return count;
}

namespace {

// Case is folded only for codes below 256; higher ones must match exactly.
std::uint16_t Folded(std::uint16_t c) { return c < 256 ? Text_upperCase(c) : c; }

// The needle's visible characters stand from the place, one pair at a time.
bool MatchesVisible(String* needle, const StringPos& at) {
  // Both places are local copies, so the caller's search position does not move.
  StringPos n{needle, 0};
  StringPos t = at;
  for (;;) {
    const std::uint16_t nc = n.visibleCodeAfter();
    // The needle has run out, so all of it matched; an empty needle therefore matches at once.
    if (nc == 0) return true;
    const std::uint16_t tc = t.visibleCodeAfter();
    if (tc == 0 || Folded(nc) != Folded(tc)) return false;
    // a plain needle character does not match a text character where a
    // line may break (a soft break point aside)
    const std::uint16_t ts = t.specialAfter();
    if (n.specialAfter() == kCookedPlain && ts != kCookedPlain && ts != kCookedSoftBreak) return false;
    n.moveVisible(1);
    t.moveVisible(1);
  }
}

}  // namespace

std::int32_t StringPos::findForward(String* needle, const StringPos& start, std::int32_t limit) {
  // The start is clamped because position is compared and returned directly below.
  StringPos p{start.string, static_cast<std::int32_t>(start.at())};
  while (p.position < limit) {
    // The limit bounds only where a match starts; its characters may run past it. A null needle
    // never matches.
    if (needle && MatchesVisible(needle, p)) return p.position;
    if (!p.moveVisible(1)) break;
  }
  return limit;
}
