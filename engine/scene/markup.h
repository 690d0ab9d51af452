// The markup reader: turns a string's small HTML-like markup (bold and
// italic tags, header levels, paragraph and soft-break tags, anchors and
// three entities) into its cooked form, one interned record per position.
// It steps forwards and backwards; markup errors never stop it (unknown
// tags and unpaired brackets are skipped, unknown entities read as their
// characters).
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/scene/cookedchar.h"
#include "engine/scene/stringpos.h"

class MarkupReader {
 public:
  // Reads the string of `position` from its place: plain style, no special
  // yet, outside anchors.
  explicit MarkupReader(const StringPos& position);
  // The same over characters held elsewhere.
  MarkupReader(const char16_t* text, std::size_t length, std::size_t position);

  // Consumes every tag at the position in the direction (+1 or -1). False
  // at the end (special 0x7F05) or the start (0x7F04) of the text.
  bool skipTags(int direction);
  // Consumes one character or entity; `current` holds what was read and the
  // special becomes plain. False at the end or start (special as above).
  bool readChar(int direction);
  // Fills `cooked` (length + 1 entries) with the records of the positions
  // read from `start` up to `end`; every other entry is the invisible
  // default and the last one the visible end of the text.
  void cook(std::size_t start, std::size_t end, const CookedChar** cooked);
  // The same, taking every character through skipTags and readChar (cook
  // takes plain characters and white-space runs between tags in one loop).
  void cookStepwise(std::size_t start, std::size_t end, const CookedChar** cooked);
  // Reading forwards the text must stand at the position, backwards it must
  // end there; on a match the position moves over it.
  bool matchText(const char16_t* text, std::size_t length, int direction);

  std::size_t position() const { return pos_; }
  const StyleBits& style() const { return style_; }
  std::uint16_t current() const { return current_; }
  std::uint16_t special() const { return special_; }
  std::int32_t key() const { return key_; }

 private:
  // The character next to the position in the direction; false at the
  // text's end in that direction (the special is set to tell which).
  bool peek(int direction, std::uint16_t* c);
  bool tryTag(int direction);
  bool pairedTag(int direction, const char16_t* open, std::size_t openLength, const char16_t* close,
                 std::size_t closeLength, std::uint8_t* byte);
  bool anchorTag(int direction, const char16_t* open, std::size_t openLength);
  bool headerTag(int direction);
  void catchAll(int direction);
  void cookFrom(std::size_t start, std::size_t end, const CookedChar** cooked, bool quick);
  bool entity(int direction, std::uint16_t c);
  // Where the next `c` stands at or after `from` (forwards), or the last one
  // before `before` (backwards); `length_` when there is none. The answer of
  // the last search of each kind is kept while it still holds, so that a
  // text of many unclosed brackets reads in linear time.
  std::size_t nextOf(char16_t c, std::size_t from);
  std::size_t previousOf(char16_t c, std::size_t before);

  struct Scan {
    std::size_t from = 0;
    std::size_t found = 0;
    bool valid = false;
  };

  const char16_t* text_;
  std::size_t length_;
  std::size_t pos_;
  StyleBits style_;
  std::uint16_t current_ = 0;
  std::uint16_t special_ = kCookedPlain;
  std::int32_t key_ = 0;
  Scan nextClose_, nextQuote_, previousOpen_, previousQuote_;
};

// The special of the current character `c` after `previous` where the tags
// before it left `special`: where a line may break before it.
std::uint16_t lineBreakSpecial(std::uint16_t previous, std::uint16_t c, std::uint16_t special);
