// Script strings as the foundation's commands see them. A script string
// holds 16-bit characters; paths, settings and registry names are byte
// texts, so a command narrows the characters to bytes and widens bytes back
// into characters for its results.
//
// Narrowing keeps characters up to 0xFF and turns every other one into "?":
// dropping the high byte instead would let U+015C become "\" and slip a
// separator past a path check.
//
// `ScriptText` is the core of the script string: the text group's own
// string class derives from it and, once registered, makes every string
// (ScriptText_setFactory); without it these commands make plain ones. It
// answers to the "String" class record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/runtime/objects.h"

class ScriptText : public ThingValue {
 public:
  explicit ScriptText(std::u16string text);
  ScriptText(const ScriptText& other) = default;

  // The characters; a string whose characters come from elsewhere (a text
  // file) fetches them first.
  const std::u16string& text() const {
    if (pending_) const_cast<ScriptText*>(this)->fetchText();
    return text_;
  }
  // Replaces the whole text (a line read into the string, for one); the
  // text group's strings also drop what their old text came with.
  virtual void setText(std::u16string text) {
    pending_ = false;
    text_ = std::move(text);
    changed();
  }

  bool sameValue(Thing* other) override;
  // The text in double quotes, then the entries.
  void describe(std::ostream& out, int indent) override;
  Thing* copy() override;

 protected:
  // Fetches the characters of a pending string (sets text_, clears pending_).
  virtual void fetchText() { pending_ = false; }
  // Called after every change of the characters.
  virtual void changed() {}
  std::u16string text_;
  bool pending_ = false;
};

// What makes the strings of ScriptText_new: a string of the characters.
using ScriptTextFactory = ScriptText* (*)(std::u16string text);
// Installs the factory (null for plain ScriptText values).
void ScriptText_setFactory(ScriptTextFactory factory);
// A new script string of 16-bit characters.
ScriptText* ScriptText_newWide(std::u16string text);

// A character narrowed to a byte: itself up to 0xFF, else '?'.
inline char ScriptText_narrowChar(char16_t c) { return c <= 0xFF ? char(c) : '?'; }
std::string ScriptText_narrow(std::u16string_view text);
// Each byte widened to one character.
std::u16string ScriptText_widen(std::string_view bytes);

// True when the value is a script string.
bool ScriptText_is(const Thing* value);
// The narrowed text of a script string; false for any other value.
bool ScriptText_bytes(const Thing* value, std::string* out);
// A new script string of the bytes, each widened to one character.
ScriptText* ScriptText_new(std::string_view bytes);
// Replaces a script string's whole content; false for any other value.
bool ScriptText_assign(Thing* value, std::string_view bytes);

// The string operand k from the top of the value stack, narrowed. A
// missing operand or one that is no string sets the current message
// "must be a String" and answers false.
bool ScriptText_operand(int k, std::string* out);

const TypeRecord* Types_string();

// Hands the file commands and the system object their strings: a file name
// is read from a script string (or from a pseudo file name list, which
// converts to its dialog's answer), and the strings they give back are
// script strings. Start-up does this once the "String" class is bound.
void ScriptText_bindFileBridge();
