/*
 * Walks marked-up text in either direction and keeps the bold, italic, header and anchor state in
 * step with the tags it passes. skipTags consumes tags by the tag table, readChar then takes one
 * character or entity, and both leave their results in the reader's fields. Cooking steps back one
 * character to learn what precedes the start, then alternates the two steps and stores a record at
 * the last position of each thing read. The reader keeps only a pointer to the characters, so they
 * must outlive it.
 */
#include "engine/scene/markup.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "engine/scene/string.h"
#include "engine/scene/textlib.h"

namespace {

// ---- the tables ---------------------------------------------------------

enum class TagKind : std::uint8_t { kBold, kItalic, kSimple, kAnchor, kHeader, kCatchAll };

// Header and catch-all rules carry no text because headerTag and catchAll do their own matching.
// Anchor rules leave the closing text empty because they share the two constants below the table.
struct TagRule {
  TagKind kind;
  std::u16string_view open;   // the opening text (an anchor's up to its quote)
  std::u16string_view close;  // a paired tag's closing text
  std::uint16_t special = 0;  // what a simple tag raises the special to
};

// Tried in this order at every bracket.
constexpr TagRule kTagTable[] = {
    {TagKind::kBold, u"<b>", u"</b>"},
    {TagKind::kItalic, u"<i>", u"</i>"},
    {TagKind::kSimple, u"<p>", u"", kCookedParagraph},
    {TagKind::kSimple, u"<wbr ->", u"", kCookedSoftBreak},
    {TagKind::kAnchor, u"<a id=\"", u""},
    {TagKind::kAnchor, u"<a name=\"", u""},
    {TagKind::kAnchor, u"<a href=\"", u""},
    {TagKind::kHeader, u"", u""},
    {TagKind::kCatchAll, u"", u""},
};

constexpr std::u16string_view kAnchorClose = u"</a>";
constexpr std::u16string_view kAnchorEnd = u"\">";

// In the table the bare ampersand stands last, so that a known entity wins. Placed earlier, it
// would match first and the rest of the entity would read as plain letters.
struct EntityRule {
  std::u16string_view text;  // empty: the white-space run
  char16_t shows;
};

// Tried in this order at "&" (forwards), ";" (backwards) and white space.
constexpr EntityRule kEntityTable[] = {
    {u"", u' '}, {u"&amp;", u'&'}, {u"&lt;", u'<'}, {u"&gt;", u'>'}, {u"&", u'&'},
};

// Opening marks: no line breaks after them.
constexpr std::uint16_t kNoBreakAfter[] = {
    '"',    '#',    '$',    '\'',   '(',    0x0040, '[',    0x0060, '{',    0x00A2, 0x00A3, 0x00A5,
    0x00A7, 0x2018, 0x201C, 0x3008, 0x300A, 0x300C, 0x300E, 0x3010, 0x3014, 0x301D, 0,
};

// Closing marks and small kana: no line breaks before them.
constexpr std::uint16_t kNoBreakBefore[] = {
    '!',    '"',    '%',    '\'',   ')',    ',',    '-',    '.',    ':',    ';',    '?',    ']',    '}',
    0x00B0, 0x2010, 0x2011, 0x2012, 0x2013, 0x2014, 0x2015, 0x2019, 0x201D, 0x2032, 0x2033, 0x2103, 0x3001,
    0x3002, 0x3005, 0x3009, 0x300B, 0x300D, 0x300F, 0x3011, 0x3015, 0x301E, 0x3041, 0x3043, 0x3047, 0x3049,
    0x3063, 0x3083, 0x3085, 0x3087, 0x308E, 0x309B, 0x309C, 0x309D, 0x309E, 0x30A1, 0x30A3, 0x30A5, 0x30A7,
    0x30A9, 0x30C3, 0x30E3, 0x30E5, 0x30E7, 0x30EE, 0x30F5, 0x30F6, 0x30FC, 0x30FD, 0x30FE, 0,
};

// The marks above as bit sets: every one lies below U+3100.
struct MarkSet {
  static constexpr std::uint16_t kLimit = 0x3100;
  std::array<std::uint64_t, kLimit / 64> bits{};

  template <std::size_t N>
  constexpr explicit MarkSet(const std::uint16_t (&list)[N]) {
    // The zero that ends each list is skipped, or character 0 would count as a mark. For example
    // 0x3001 sets bit 1 of word 192.
    for (const std::uint16_t c : list)
      if (c != 0) bits[c >> 6] |= std::uint64_t{1} << (c & 63);
  }
  // The limit is tested first, which keeps the index inside the array.
  bool has(std::uint16_t c) const { return c < kLimit && ((bits[c >> 6] >> (c & 63)) & 1) != 0; }
};

template <std::size_t N>
constexpr bool AllBelow(const std::uint16_t (&list)[N], std::uint16_t limit) {
  for (const std::uint16_t c : list)
    if (c >= limit) return false;
  return true;
}
// A mark at or above the limit would have no bit in the array, so a list that holds one does not
// compile.
static_assert(AllBelow(kNoBreakAfter, MarkSet::kLimit) && AllBelow(kNoBreakBefore, MarkSet::kLimit));

constexpr MarkSet kNoBreakAfterSet(kNoBreakAfter);
constexpr MarkSet kNoBreakBeforeSet(kNoBreakBefore);

// Vertical tab and form feed are left out: they join no run and are read one at a time as
// themselves.
bool IsRunSpace(std::uint16_t c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// Two rules in turn. Next to a character from 0x3000 up a break is allowed unless a mark forbids
// it: between 0x3042 and 0x3044 it is, before 0x3002 it is not. After a blank a break is allowed
// before anything but "!" and "?", without asking the mark sets. A larger special left by a tag is
// kept in both cases.
inline std::uint16_t BreakSpecial(std::uint16_t previous, std::uint16_t c, std::uint16_t special) {
  std::uint16_t result = special;
  if (previous != 0 && c != 0 && (previous >= 0x3000 || c >= 0x3000) && !kNoBreakAfterSet.has(previous) &&
      !kNoBreakBeforeSet.has(c) && special <= kCookedBreakBefore)
    result = kCookedBreakBefore;
  if (previous == ' ' && c != '!' && c != '?')
    result = special <= kCookedBreakBefore ? kCookedBreakBefore : special;
  return result;
}

// What the cooking loop may take in one step without the reader's tag and
// entity steps: characters below 0x80 by kind; every other character is
// ordinary.
enum class AsciiKind : std::uint8_t { kOrdinary, kRunSpace, kStep };

// Must agree with the triggers in skipTags and readChar, since the quick loop cooks an ordinary
// character without calling them. The semicolon is absent because it starts an entity only when
// reading backwards.
constexpr std::array<AsciiKind, 0x80> kAsciiKinds = [] {
  std::array<AsciiKind, 0x80> kinds{};
  for (const char c : {' ', '\n', '\t', '\r'}) kinds[static_cast<std::size_t>(c)] = AsciiKind::kRunSpace;
  // tags, entities, and the white space that is no run
  for (const char c : {'<', '>', '&', '\v', '\f'}) kinds[static_cast<std::size_t>(c)] = AsciiKind::kStep;
  return kinds;
}();

}  // namespace

std::uint16_t lineBreakSpecial(std::uint16_t previous, std::uint16_t c, std::uint16_t special) {
  return BreakSpecial(previous, c, special);
}

// A position without a string reads as empty text, so the first step in either direction meets an
// end.
MarkupReader::MarkupReader(const StringPos& position)
    : MarkupReader(position.string ? position.string->text().data() : u"",
                   position.string ? position.string->text().size() : 0, position.at()) {}

// The position is cut to the length because matchText and headerTag subtract it from length_,
// which would wrap if it were larger.
MarkupReader::MarkupReader(const char16_t* text, std::size_t length, std::size_t position)
    : text_(text), length_(length), pos_(std::min(position, length)) {}

// The position stands between two characters, so looking forwards sees the one at pos_ and looking
// backwards the one at pos_ - 1.
bool MarkupReader::peek(int direction, std::uint16_t* c) {
  if (direction > 0 ? pos_ >= length_ : pos_ == 0) {
    special_ = direction > 0 ? kCookedTextEnd : kCookedTextStart;
    return false;
  }
  *c = text_[direction > 0 ? pos_ : pos_ - 1];
  return true;
}

bool MarkupReader::matchText(const char16_t* text, std::size_t length, int direction) {
  // Compared a character at a time: most tries fail at the first or second.
  const auto same = [text, length](const char16_t* at) {
    for (std::size_t i = 0; i < length; ++i)
      if (at[i] != text[i]) return false;
    return true;
  };
  if (direction > 0) {
    // The remaining length is tested before any character is compared, so the comparison cannot
    // leave the text. A failed match does not move the position.
    if (length > length_ - pos_ || !same(text_ + pos_)) return false;
    pos_ += length;
  } else {
    if (length > pos_ || !same(text_ + pos_ - length)) return false;
    pos_ -= length;
  }
  return true;
}

std::size_t MarkupReader::nextOf(char16_t c, std::size_t from) {
  Scan& s = c == u'>' ? nextClose_ : nextQuote_;
  // A kept answer serves any start between the last start and the found place. After a search from
  // 5 that found 20, a start at 12 is answered at once and one at 21 searches again.
  if (!(s.valid && s.from <= from && s.found >= from)) {
    const char16_t* end = text_ + length_;
    s.found = static_cast<std::size_t>(std::find(text_ + std::min(from, length_), end, c) - text_);
    s.from = from;
    s.valid = true;
  }
  return s.found;
}

std::size_t MarkupReader::previousOf(char16_t c, std::size_t before) {
  Scan& s = c == u'<' ? previousOpen_ : previousQuote_;
  // The mirror of nextOf: after a search before 20 that found 5, asking before 12 is answered at
  // once and before 5 searches again. When nothing was found, that stays true for every smaller
  // place.
  if (!(s.valid && s.from >= before && (s.found == length_ || s.found < before))) {
    s.found = length_;
    for (std::size_t i = std::min(before, length_); i > 0; --i) {
      if (text_[i - 1] == c) {
        s.found = i - 1;
        break;
      }
    }
    s.from = before;
    s.valid = true;
  }
  return s.found;
}

bool MarkupReader::pairedTag(int direction, const char16_t* open, std::size_t openLength,
                             const char16_t* close, std::size_t closeLength, std::uint8_t* byte) {
  // Forwards a clear byte expects the opening tag, backwards the closing one.
  const bool expectOpen = (*byte == 0) == (direction > 0);
  // The half of the pair that is not expected fails here. Forwards, a closing bold tag while bold
  // is off falls through to the catch-all, which skips it without touching the style.
  if (!(expectOpen ? matchText(open, openLength, direction) : matchText(close, closeLength, direction)))
    return false;
  *byte = *byte ? 0 : 1;
  return true;
}

bool MarkupReader::anchorTag(int direction, const char16_t* open, std::size_t openLength) {
  const std::size_t start = pos_;
  // Forwards, a set key_ means that an anchor is open. Only the closing text is tried then, so a
  // nested opening tag ends in the catch-all.
  if ((direction > 0) == (key_ != 0)) {
    if (!matchText(kAnchorClose.data(), kAnchorClose.size(), direction)) return false;
    key_ = 0;
    return true;
  }
  if (direction > 0) {
    // the opening text, anything up to the next quote, the end text
    if (matchText(open, openLength, 1)) {
      // The end text must begin at the first quote found. An anchor with a further attribute after
      // its name therefore fails here and is skipped as an unknown tag.
      const std::size_t quote = nextOf(u'"', pos_);
      if (quote < length_) {
        pos_ = quote;
        if (matchText(kAnchorEnd.data(), kAnchorEnd.size(), 1)) {
          key_ = 1;
          return true;
        }
      }
    }
  } else if (matchText(kAnchorEnd.data(), kAnchorEnd.size(), -1)) {
    const std::size_t quote = previousOf(u'"', pos_);
    if (quote < length_) {
      // One past the quote, because the opening text itself ends with that quote and is matched
      // backwards from here.
      pos_ = quote + 1;
      if (matchText(open, openLength, -1)) {
        key_ = 0;
        return true;
      }
    }
  }
  // A partial match may have moved the position, and the next rule must start from the same place.
  pos_ = start;
  return false;
}

bool MarkupReader::headerTag(int direction) {
  // "<hN>" opens level N (1-6) when none is set, "</hN>" closes the level
  // that is set; backwards the other way round.
  const bool closing = (style_.header != 0) == (direction > 0);
  // Five characters with the slash, four without; the space left is tested before any of them is
  // read.
  const std::size_t n = closing ? 5 : 4;
  std::size_t at = 0;
  if (direction > 0) {
    if (n > length_ - pos_) return false;
    at = pos_;
  } else {
    if (n > pos_) return false;
    at = pos_ - n;
  }
  const char16_t* t = text_ + at;
  std::size_t k = 0;
  if (t[k++] != u'<') return false;
  if (closing && t[k++] != u'/') return false;
  if (t[k++] != u'h') return false;
  const char16_t digit = t[k++];
  if (t[k] != u'>' || digit < u'1' || digit > u'6') return false;
  const auto level = static_cast<std::uint8_t>(digit - u'0');
  // With level 2 set, a tag of level 3 is refused and goes to the catch-all, so the header stays
  // open until its own level is met.
  if (style_.header != 0 && level != style_.header) return false;
  style_.header = style_.header != 0 ? 0 : level;
  pos_ = direction > 0 ? pos_ + n : pos_ - n;
  return true;
}

// Needs a character in the given direction, which skipTags has checked. Each path moves by at
// least one character, and this is what makes the loop in skipTags end.
void MarkupReader::catchAll(int direction) {
  // An unpaired bracket is skipped alone; an unknown tag up to its closing
  // bracket. Nothing is shown for either.
  if (direction > 0) {
    if (text_[pos_] == u'<') {
      const std::size_t close = nextOf(u'>', pos_ + 1);
      pos_ = close < length_ ? close + 1 : pos_ + 1;
    } else {
      ++pos_;
    }
  } else {
    if (text_[pos_ - 1] == u'>') {
      const std::size_t open = previousOf(u'<', pos_ - 1);
      pos_ = open < length_ ? open : pos_ - 1;
    } else {
      --pos_;
    }
  }
}

// The first rule that accepts wins. The result is true in every case because the catch-all, last
// in the table, takes whatever the others refused.
bool MarkupReader::tryTag(int direction) {
  for (const TagRule& rule : kTagTable) {
    switch (rule.kind) {
      case TagKind::kBold:
      case TagKind::kItalic:
        if (pairedTag(direction, rule.open.data(), rule.open.size(), rule.close.data(), rule.close.size(),
                      rule.kind == TagKind::kBold ? &style_.bold : &style_.italic))
          return true;
        break;
      case TagKind::kSimple:
        if (matchText(rule.open.data(), rule.open.size(), direction)) {
          // The larger special survives, so the order of neighbouring paragraph and soft-break
          // tags does not matter.
          special_ = std::max(special_, rule.special);
          return true;
        }
        break;
      case TagKind::kAnchor:
        if (anchorTag(direction, rule.open.data(), rule.open.size())) return true;
        break;
      case TagKind::kHeader:
        if (headerTag(direction)) return true;
        break;
      case TagKind::kCatchAll:
        catchAll(direction);
        return true;
    }
  }
  return true;
}

// On true a character other than a bracket is waiting, and special_ still holds what the tags
// raised it to.
bool MarkupReader::skipTags(int direction) {
  std::uint16_t c = 0;
  while (peek(direction, &c)) {
    if (c != u'<' && c != u'>') return true;
    tryTag(direction);
  }
  return false;
}

bool MarkupReader::entity(int direction, std::uint16_t c) {
  for (const EntityRule& rule : kEntityTable) {
    if (rule.text.empty()) {
      // The rule without text takes a whole run of white space at once, in either direction, and
      // the run reads as one blank.
      if (!IsRunSpace(c)) continue;
      if (direction > 0) {
        while (pos_ < length_ && IsRunSpace(text_[pos_])) ++pos_;
      } else {
        while (pos_ > 0 && IsRunSpace(text_[pos_ - 1])) --pos_;
      }
    } else if (!matchText(rule.text.data(), rule.text.size(), direction)) {
      continue;
    }
    current_ = rule.shows;
    return true;
  }
  return false;
}

bool MarkupReader::readChar(int direction) {
  std::uint16_t c = 0;
  if (!peek(direction, &c)) return false;
  // Nothing else can begin a table entry, so other characters skip the search. The bound of 256
  // leaves wide spaces such as 0x3000 ordinary characters.
  const bool trigger = c == (direction > 0 ? u'&' : u';') || (c < 256 && Text_isSpace(c));
  if (!trigger || !entity(direction, c)) {
    current_ = c;
    pos_ = direction > 0 ? pos_ + 1 : pos_ - 1;
  }
  // Clears what the tags left behind, so a caller that needs the special must copy it before this
  // call.
  special_ = kCookedPlain;
  return true;
}

namespace {

// The records one cooking run asks for, by everything that tells them
// apart: the intern table is searched once per kind, not per position.
class RecordCache {
 public:
  const CookedChar* get(bool fromString, std::uint16_t code, const StyleBits& style, std::uint16_t special,
                        std::int32_t key) {
    // Packs one record's properties into separate bits. Only whether key is zero goes in, which is
    // enough because the reader gives key_ no values but 0 and 1. A record that shows the string's
    // own character leaves its code out, so all such letters of one style and special share a
    // slot.
    const std::uint64_t k = (std::uint64_t{fromString} << 1 | std::uint64_t(key != 0)) |
                            std::uint64_t{style.bold != 0} << 2 | std::uint64_t{style.italic != 0} << 3 |
                            std::uint64_t{style.header} << 8 | std::uint64_t{special} << 16 |
                            std::uint64_t{fromString ? std::uint16_t{0} : code} << 32;
    // The top eight bits of the product pick one of the 256 slots. Two kinds that meet in a slot
    // replace each other, which costs a new lookup but never gives a wrong record.
    Slot& slot = slots_[(k * 0x9E3779B97F4A7C15ull) >> 56];
    // The record is tested too, because an unused slot has key 0 and that can also be a packed
    // key.
    if (slot.record && slot.key == k) return slot.record;
    slot.key = k;
    slot.record = fromString ? CookedChar_fromString(style, special, key)
                             : CookedChar_withCode(code, style, special, key);
    return slot.record;
  }

 private:
  struct Slot {
    std::uint64_t key = 0;
    const CookedChar* record = nullptr;
  };
  std::array<Slot, 256> slots_{};
};

}  // namespace

void MarkupReader::cook(std::size_t start, std::size_t end, const CookedChar** cooked) {
  cookFrom(start, end, cooked, true);
}

void MarkupReader::cookStepwise(std::size_t start, std::size_t end, const CookedChar** cooked) {
  cookFrom(start, end, cooked, false);
}

void MarkupReader::cookFrom(std::size_t start, std::size_t end, const CookedChar** cooked, bool quick) {
  const CookedChar* invisible = CookedChar_invisible();
  // Positions that no record is written to, such as those of tags and the front of entities, keep
  // this one.
  std::fill(cooked, cooked + length_, invisible);
  cooked[length_] = CookedChar_withCode(0, StyleBits{}, kCookedTextEnd, 0);
  end = std::min(end, length_);
  pos_ = std::min(start, length_);

  // One character back gives the character before the first one read.
  std::uint16_t previous = 0;
  std::uint16_t closing = kCookedPlain;
  // Tags directly before the start are passed over here and read again forwards by the loop, so
  // they take effect on the first character cooked.
  skipTags(-1);
  if (readChar(-1)) {
    previous = current_;
    readChar(1);
  } else {
    // Nothing precedes the start. The failed read has left special_ at the text start, which keeps
    // the quick loop out until the first character has been read by steps.
    closing = kCookedTextStart;
  }

  RecordCache records;
  for (;;) {
    // Between tags and entities, with no special pending, every character
    // and white-space run is cooked here as the steps below would cook it.
    if (quick && special_ == kCookedPlain) {
      while (pos_ < end) {
        std::uint16_t c = text_[pos_];
        std::size_t next = pos_ + 1;
        bool asItStands = true;
        if (c < 0x80 && kAsciiKinds[c] != AsciiKind::kOrdinary) {
          if (kAsciiKinds[c] == AsciiKind::kStep) break;
          while (next < length_ && IsRunSpace(text_[next])) ++next;
          // A run that crosses the end gets no record: the steps below read past the end as well
          // and stop.
          if (next > end) break;
          c = u' ';
          // The run is recorded at its last position. If that is a blank, the string's own
          // character serves; a run that ends in a line feed needs a record with the code of a
          // blank.
          asItStands = text_[next - 1] == u' ';
        }
        cooked[next - 1] = records.get(asItStands, c, style_, BreakSpecial(previous, c, kCookedPlain), key_);
        // current_ is kept up as well, so that the reader ends in the same state as when stepping.
        previous = current_ = c;
        pos_ = next;
      }
    }
    if (!skipTags(1) || pos_ >= end) break;
    // Taken now because readChar resets it.
    const std::uint16_t tagSpecial = special_;
    if (!readChar(1) || pos_ > end) break;
    const std::uint16_t special = BreakSpecial(previous, current_, tagSpecial);
    // A character read as it stands shows the string's own character.
    const bool asItStands = current_ == text_[pos_ - 1];
    // An entity is recorded at its semicolon: the four characters of the less-than entity give
    // three invisible entries and then one that shows the sign.
    cooked[pos_ - 1] = records.get(asItStands, current_, style_, special, key_);
    previous = current_;
  }
  // Replaces the provisional end record, now that the style after the last tag read is known.
  cooked[length_] = CookedChar_withCode(0, style_, closing, 0);
}
