/*
 * Keeps strings at a fixed width, holds single 16-bit characters, and gives scripts access to
 * both. The text changes here pass through replaceText to setLength, which pads or cuts text_ and
 * records in textLength_ how much of it is real text rather than padding. Edits therefore start
 * from the first textLength_ characters and hand a whole new text back. Property reads build fresh
 * values carrying a setter that leads back to the same methods. The stored form keeps the text
 * length in its header and derives the fixed length from the number of characters.
 */
#include "engine/scene/fixedstring.h"

#include <algorithm>
#include <ostream>

#include "engine/display/keyvalue.h"
#include "engine/foundation/errors.h"
#include "engine/foundation/widetext.h"
#include "engine/runtime/datablock.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/natives.h"
#include "engine/runtime/numbervalue.h"
#include "engine/runtime/startup.h"

const TypeRecord* Types_fixedString() { return EngineType<"FixedString">(); }
const TypeRecord* Types_character() { return EngineType<"Character">(); }

// text_ is assigned before setLength, which derives the text length from whatever text_ holds at
// that moment. The base is only started empty so that the type can be set first.
FixedString::FixedString(const std::u16string& text, std::uint16_t fixedLength) : String(u"") {
  setType(Types_fixedString());
  text_ = text;
  setLength(fixedLength);
}

// Leaves text_ exactly n characters long and textLength_ no greater than n. With n of 5, "ab"
// gains three spaces and has text length 2, while "abcdefg" becomes "abcde" with text length 5.
void FixedString::setLength(std::uint16_t n) {
  own();
  // Taken before padding is added, since afterwards text and padding can't be told apart. The cap
  // keeps the 16-bit field from wrapping.
  textLength_ = static_cast<std::uint16_t>(std::min<std::size_t>(text_.size(), 0xFFFF));
  if (text_.size() < n) {
    text_.append(n - text_.size(), u' ');
  } else {
    text_.resize(n);
    textLength_ = std::min(textLength_, n);
  }
  fixedLength_ = n;
  changed();
}

void FixedString::replaceText(const std::u16string& text) {
  own();
  text_ = text;
  setLength(fixedLength_);
}

void FixedString::setText(std::u16string text) { replaceText(text); }

// The padding is dropped first, or the addition would land behind it and be cut off. In a width of
// 5, "ab" plus "cd" gives "abcd" and one space; a string whose text already fills the width stays
// as it was.
void FixedString::append(const std::u16string& other) { replaceText(text().substr(0, textLength_) + other); }

// Text pushed past the fixed length is lost at the end: in a width of 5, "xyz" before "abcd"
// leaves "xyzab".
void FixedString::prepend(const std::u16string& other) { replaceText(other + text().substr(0, textLength_)); }

// Positions count within the text without its padding. A negative start becomes 0 and the count is
// not shortened, so start -2 with count 3 removes the first three characters.
void FixedString::removeRange(std::int64_t start, std::int64_t count) {
  std::u16string meaningful = text().substr(0, textLength_);
  start = std::max<std::int64_t>(start, 0);
  const auto length = static_cast<std::int64_t>(meaningful.size());
  if (count <= 0 || start > length) return;
  // The count is limited by subtraction, because start + count could overflow for a huge count.
  meaningful.erase(static_cast<std::size_t>(start),
                   static_cast<std::size_t>(std::min(count, length - start)));
  replaceText(meaningful);
}

namespace {

// The flag separates a real 0 from a value that is no number; a null value also counts as no
// number.
std::int32_t NumberOf(RefObject* value, bool* ok) {
  auto* q = dynamic_cast<Quantity*>(value);
  *ok = q != nullptr;
  return q ? q->integer() : 0;
}

void SetFixedLength(RefObject* owner, std::int16_t, RefObject* value) {
  bool ok = false;
  const std::int32_t n = NumberOf(value, &ok);
  // Checked before the cast to 16 bits, where 65536 would turn into 0. On failure the message is
  // set and the string keeps its length.
  if (!ok || n < 0 || n > 0xFFFF) {
    Engine_setCurrentMessage("must be a number from 0 to 65535");
    return;
  }
  // The cast needs no check because getBuiltinProperty attaches this setter to properties of a
  // FixedString.
  static_cast<FixedString*>(owner)->setLength(static_cast<std::uint16_t>(n));
}

void SetFixedText(RefObject* owner, std::int16_t, RefObject* value) {
  auto* s = dynamic_cast<ScriptText*>(value);
  if (!s) {
    Engine_setCurrentMessage("must be a String");
    return;
  }
  static_cast<FixedString*>(owner)->replaceText(s->text());
}

void SetCharacterCode(RefObject* owner, std::int16_t, RefObject* value) {
  bool ok = false;
  const std::int32_t n = NumberOf(value, &ok);
  if (!ok) {
    Engine_setCurrentMessage("must be a number");
    return;
  }
  // The cast keeps the low 16 bits, so 65601 is stored as 65 and -1 as 65535.
  static_cast<Character*>(owner)->setCode(static_cast<std::uint16_t>(n));
}

}  // namespace

// The properties are snapshots: each request makes a new value from the current state, and a write
// reaches the string through the attached setter.
Entry* FixedString::getBuiltinProperty(std::int16_t nameId) {
  switch (nameId) {
    case kFixedLengthNameId: {
      RefPtr<Thing> n(NumberValue_NewInteger(fixedLength_));
      return Values_FreshProperty(this, nameId, n.get(), &SetFixedLength);
    }
    case kFixedTextNameId: {
      // Scripts see the text without its padding here; the padded form has its own property below.
      RefPtr<Thing> s(new String(text().substr(0, textLength_)));
      return Values_FreshProperty(this, nameId, s.get(), &SetFixedText);
    }
    case kFixedPaddedNameId: {
      RefPtr<Thing> s(new String(text()));
      return Values_FreshProperty(this, nameId, s.get(), &Builtins_ConstantRoutine);
    }
    default:
      return String::getBuiltinProperty(nameId);
  }
}

// These names must match the cases in getBuiltinProperty; a property added there belongs here too.
bool FixedString::ownsProperty(std::int16_t nameId) const {
  return nameId == kFixedLengthNameId || nameId == kFixedTextNameId || nameId == kFixedPaddedNameId ||
         String::ownsProperty(nameId);
}

// Modes 0 and 1 store themselves, 2 clears the flag, and another mode, such as 3, only reads it.
// The result is the flag after the change.
int FixedString::stateValueMode(int mode, std::int16_t nameId) {
  if (nameId != kFixedFlagStateId) return String::stateValueMode(mode, nameId);
  if (mode == 0 || mode == 1) flag_ = static_cast<std::uint8_t>(mode);
  if (mode == 2) flag_ = 0;
  return flag_;
}

Thing* FixedString::copy() { return new FixedString(*this); }

Character::Character(std::uint16_t code) : ThingValue(Types_character()), code_(code) {}

// The code is answered before the inherited lookup and whatever the type number is.
Entry* Character::getMember(std::int16_t nameId, std::int16_t typeNumber) {
  if (nameId == kCharacterCodeNameId) return getBuiltinProperty(nameId);
  return ThingValue::getMember(nameId, typeNumber);
}

Entry* Character::getBuiltinProperty(std::int16_t nameId) {
  if (nameId != kCharacterCodeNameId) return ThingValue::getBuiltinProperty(nameId);
  RefPtr<Thing> n(NumberValue_NewInteger(code_));
  return Values_FreshProperty(this, nameId, n.get(), &SetCharacterCode);
}

void Character::describe(std::ostream& out, int indent) {
  out << code_;
  describeBody(out, indent);
}

Thing* Character::copy() { return new Character(*this); }

// Only the codes count, not entries either value may carry; null or another type is unequal.
bool Character::sameValue(Thing* other) {
  auto* c = dynamic_cast<Character*>(other);
  return c && c->code_ == code_;
}

DataBlock* FixedString_toData(FixedString* string) {
  if (!string) return nullptr;
  const std::u16string& text = string->text();
  auto* block = new DataBlock(static_cast<std::int32_t>(2 + text.size() * 2));
  std::uint8_t* d = block->data();
  // Bit 15 marks the characters as 16-bit. "ab" in a width of 5 gives 0x8002, stored as bytes 02
  // 80, and a block of 12 bytes.
  const std::uint16_t w = static_cast<std::uint16_t>((string->textLength() & 0x7FFF) | 0x8000);
  d[0] = static_cast<std::uint8_t>(w & 0xFF);
  d[1] = static_cast<std::uint8_t>(w >> 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    d[2 + 2 * i] = static_cast<std::uint8_t>(text[i] & 0xFF);
    d[3 + 2 * i] = static_cast<std::uint8_t>(text[i] >> 8);
  }
  return block;
}

RefObject* FixedString_fromData(DataBlock* block) {
  if (!block || block->size() < 2) return nullptr;
  const std::span<const std::uint8_t> b = block->bytes();
  const std::uint16_t w = static_cast<std::uint16_t>(b[0] | b[1] << 8);
  std::u16string text;
  if (w & 0x8000) {
    // An odd last byte is ignored, and the cap is the largest fixed length the 16-bit field can
    // hold.
    text.resize(std::min<std::size_t>((b.size() - 2) / 2, 0xFFFF));
    for (std::size_t i = 0; i < text.size(); ++i)
      text[i] = static_cast<char16_t>(b[2 + 2 * i] | b[3 + 2 * i] << 8);
  } else {
    const char* utf8 = reinterpret_cast<const char*>(b.data() + 2);
    const std::int64_t n = CountUtf8CharsWarning(utf8, b.size() - 2, "a data block");
    // One element more than the counted characters is offered to the converter; the resize below
    // drops it again.
    text.assign(static_cast<std::size_t>(n) + 1, u'\0');
    Utf8ToWide(reinterpret_cast<std::uint16_t*>(text.data()), utf8, b.size() - 2, text.size());
    text.resize(std::min<std::size_t>(static_cast<std::size_t>(n), 0xFFFF));
  }
  auto* f = new FixedString(text, static_cast<std::uint16_t>(text.size()));
  // The constructor took stored padding for text, so the header's length replaces its count. Five
  // characters under 0x8002 give fixed length 5 and text length 2.
  f->textLength_ = std::min<std::uint16_t>(w & 0x7FFF, f->fixedLength_);
  return f;
}

namespace {

// Index 0 is the top of the stack. Null means the message is already set, and the command only has
// to return 0.
ScriptText* TextAt(int k) {
  Entry* e = ValueStack_At(k);
  auto* s = e ? dynamic_cast<ScriptText*>(e->value()) : nullptr;
  if (!s) Engine_setCurrentMessage("must be a String");
  return s;
}

// A length operand: a number from 0 to 65535.
bool LengthAt(int k, std::uint16_t* n) {
  Entry* e = ValueStack_At(k);
  auto* q = e ? dynamic_cast<Quantity*>(e->value()) : nullptr;
  if (!q || q->integer() < 0 || q->integer() > 0xFFFF) {
    Engine_setCurrentMessage("must be a number from 0 to 65535");
    return false;
  }
  *n = static_cast<std::uint16_t>(q->integer());
  return true;
}

std::uint8_t FixedString_new(ExecutionContext* context) {
  RefPtr<Thing> f(new FixedString(u"", 0));
  return ValueStack_PushNamed(context, f.get());
}

std::uint8_t FixedString_fromString(ExecutionContext* context) {
  ScriptText* s = TextAt(0);
  if (!s) return 0;
  const std::u16string text = s->text();
  // The width is the text's own length, so no padding arises; text beyond 65535 characters is cut.
  RefPtr<Thing> f(
      new FixedString(text, static_cast<std::uint16_t>(std::min<std::size_t>(text.size(), 0xFFFF))));
  return ValueStack_ReplaceTopNamed(context, f.get());
}

std::uint8_t FixedString_ofLength(ExecutionContext*) {
  std::uint16_t n = 0;
  if (!LengthAt(0, &n)) return 0;
  // The result is n spaces with text length 0, so a later append starts at the first position.
  auto* f = new FixedString(u"", n);
  RefPtr<Thing> held(f);
  return ValueStack_ReplaceTop(f);
}

std::uint8_t FixedString_fromStringOfLength(ExecutionContext*) {
  std::uint16_t n = 0;
  ScriptText* s = TextAt(1);
  // The length lies on top with the string beneath. The length is not examined once the string has
  // failed, which keeps the first message.
  if (!s || !LengthAt(0, &n)) return 0;
  RefPtr<Thing> f(new FixedString(s->text(), n));
  return ValueStack_DropAndReplaceTop(f.get());
}

// A key that is a character gives that character; any other key "~".
std::uint8_t Character_fromKey(ExecutionContext*) {
  Entry* e = ValueStack_At(0);
  auto* key = e ? dynamic_cast<KeyValue*>(e->value()) : nullptr;
  if (!key) {
    Engine_setCurrentMessage("must be a KeyValue");
    return 0;
  }
  const std::uint32_t code = key->code();
  // 0xFFFF is the largest code a Character can hold; a plain cast would turn a larger key code
  // into an unrelated character.
  RefPtr<Thing> c(new Character(code >= 0x10000 ? u'~' : static_cast<std::uint16_t>(code)));
  return ValueStack_ReplaceTop(c.get());
}

}  // namespace

// The commands are local to this file and are reached through these tables, so a new one needs a
// line here.
void FixedString_registerNatives() {
  Natives_add("Character_fromKey", &Character_fromKey);
  Natives_add("FixedString_new", &FixedString_new);
  Natives_add("FixedString_fromString", &FixedString_fromString);
  Natives_add("FixedString_ofLength", &FixedString_ofLength);
  Natives_add("FixedString_fromStringOfLength", &FixedString_fromStringOfLength);
  DataReaders_add("FixedString", &FixedString_fromData);
}
