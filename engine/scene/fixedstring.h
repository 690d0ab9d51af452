// Fixed-width strings (always their fixed length, padded with spaces) and
// single characters.
#pragma once

#include <cstdint>

#include "engine/runtime/objects.h"
#include "engine/scene/string.h"

constexpr std::int16_t kFixedLengthNameId = -106;
constexpr std::int16_t kFixedTextNameId = -189;
constexpr std::int16_t kFixedPaddedNameId = -138;
constexpr std::int16_t kFixedFlagStateId = -92;
constexpr std::int16_t kCharacterCodeNameId = -32;

class FixedString : public String {
 public:
  // `text` cut or padded to `fixedLength`; the meaningful part is the
  // text's own length, at most the fixed length.
  FixedString(const std::u16string& text, std::uint16_t fixedLength);
  FixedString(const FixedString& other) = default;

  std::uint16_t fixedLength() const { return fixedLength_; }
  std::uint16_t textLength() const { return textLength_; }
  // Re-pads the string to n characters.
  void setLength(std::uint16_t n);
  // Replaces the whole text and re-pads it to the fixed length.
  void replaceText(const std::u16string& text);
  // Every other change keeps the fixed length: a whole new text (a line
  // read into the string) is cut or padded, and appending, prepending and
  // removing change the meaningful text, which is then re-padded.
  void setText(std::u16string text) override;
  void append(const std::u16string& other) override;
  void prepend(const std::u16string& other) override;
  void removeRange(std::int64_t start, std::int64_t count) override;

  Entry* getBuiltinProperty(std::int16_t nameId) override;
  int stateValueMode(int mode, std::int16_t nameId) override;
  Thing* copy() override;

 protected:
  bool ownsProperty(std::int16_t nameId) const override;

 private:
  friend RefObject* FixedString_fromData(DataBlock* block);
  std::uint16_t fixedLength_ = 0;
  std::uint16_t textLength_ = 0;
  std::uint8_t flag_ = 0;
};

class Character : public ThingValue {
 public:
  explicit Character(std::uint16_t code);
  Character(const Character& other) = default;

  std::uint16_t code() const { return code_; }
  void setCode(std::uint16_t code) { code_ = code; }

  Entry* getMember(std::int16_t nameId, std::int16_t typeNumber) override;
  Entry* getBuiltinProperty(std::int16_t nameId) override;
  // The code in decimal, then the entries.
  void describe(std::ostream& out, int indent) override;
  Thing* copy() override;
  bool sameValue(Thing* other) override;

 private:
  std::uint16_t code_;
};

const TypeRecord* Types_fixedString();
const TypeRecord* Types_character();

// The stored form of a fixed string: u16 (text length AND 0x7FFF) OR
// 0x8000, then its characters as 16-bit values.
DataBlock* FixedString_toData(FixedString* string);
// A fixed string from its data block: u16 w, then 16-bit characters (bit
// 15 of w set) or UTF-8 text; the text length is w's low 15 bits, at most
// the characters read. Null for a block shorter than its header.
RefObject* FixedString_fromData(DataBlock* block);
// The fixed-string and character commands and the data reader.
void FixedString_registerNatives();
