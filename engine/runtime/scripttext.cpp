/*
 * Converts between 16-bit script strings and the byte texts that commands work with, one character
 * to one byte each way. Strings made from bytes go through ScriptText_newWide, where an installed
 * factory picks the class, while changes in place go through the virtual setText so that a derived
 * class can react. Reads use text(), which fetches a pending string's characters first. The two
 * local functions at the end are handed to the file loaders as callbacks.
 */
#include "engine/runtime/scripttext.h"

#include <ostream>
#include <utility>

#include "engine/foundation/errors.h"
#include "engine/runtime/fileloaders.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/psfunc.h"
#include "engine/runtime/startup.h"

ScriptText::ScriptText(std::u16string text) : ThingValue(Types_string()), text_(std::move(text)) {}

// A null or non-string `other` fails the cast and is unequal. The full 16-bit characters are
// compared, so case counts, and two characters that would both narrow to "?" still differ.
bool ScriptText::sameValue(Thing* other) {
  auto* s = dynamic_cast<ScriptText*>(other);
  return s && s->text() == text();
}

void ScriptText::describe(std::ostream& out, int indent) {
  out << '"' << ScriptText_narrow(text()) << '"';
  describeBody(out, indent);
}

Thing* ScriptText::copy() { return new ScriptText(*this); }

std::string ScriptText_narrow(std::u16string_view text) {
  std::string out(text.size(), '\0');
  for (std::size_t i = 0; i < text.size(); ++i) out[i] = ScriptText_narrowChar(text[i]);
  return out;
}

std::u16string ScriptText_widen(std::string_view bytes) {
  std::u16string out(bytes.size(), u'\0');
  // The step through uint8_t stops sign extension: where char is signed, byte 0xE9 would otherwise
  // become U+FFE9 instead of U+00E9.
  for (std::size_t i = 0; i < bytes.size(); ++i) out[i] = char16_t(std::uint8_t(bytes[i]));
  return out;
}

bool ScriptText_is(const Thing* value) { return dynamic_cast<const ScriptText*>(value) != nullptr; }

bool ScriptText_bytes(const Thing* value, std::string* out) {
  const auto* s = dynamic_cast<const ScriptText*>(value);
  if (!s) return false;
  *out = ScriptText_narrow(s->text());
  return true;
}

namespace {
ScriptTextFactory g_factory = nullptr;
}  // namespace

void ScriptText_setFactory(ScriptTextFactory factory) { g_factory = factory; }

ScriptText* ScriptText_newWide(std::u16string text) {
  return g_factory ? g_factory(std::move(text)) : new ScriptText(std::move(text));
}

ScriptText* ScriptText_new(std::string_view bytes) { return ScriptText_newWide(ScriptText_widen(bytes)); }

bool ScriptText_assign(Thing* value, std::string_view bytes) {
  auto* s = dynamic_cast<ScriptText*>(value);
  if (!s) return false;
  s->setText(ScriptText_widen(bytes));
  return true;
}

// On failure `out` keeps its old content, since ScriptText_bytes writes only after its cast has
// succeeded.
bool ScriptText_operand(int k, std::string* out) {
  Entry* e = ValueStack_At(k);
  if (e && ScriptText_bytes(e->value(), out)) return true;
  Engine_setCurrentMessage("must be a String");
  return false;
}

const TypeRecord* Types_string() {
  static constinit EngineTypeHandle handle("String");
  return handle.get();
}

namespace {

bool FileBridgeTextOf(Thing* value, std::string* text) {
  return ScriptText_bytes(value, text) || Psfunc_resolveValue(value, text);
}

// ScriptText's constructor passes Types_string() on as its type record, so no string is made while
// that record is null.
Thing* FileBridgeNewText(const std::string& text) { return Types_string() ? ScriptText_new(text) : nullptr; }

}  // namespace

void ScriptText_bindFileBridge() { Texts_setBridge(&FileBridgeTextOf, &FileBridgeNewText); }
