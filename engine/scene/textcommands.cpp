// The text group's commands that need no string class (the text direction),
// and the hooks that let arrays, data files and library calls take strings,
// fixed strings and characters.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "engine/runtime/datablock.h"
#include "engine/runtime/datareaders.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/libcalls_values.h"
#include "engine/runtime/natives.h"
#include "engine/runtime/scripttext.h"
#include "engine/scene/actor.h"
#include "engine/scene/fixedstring.h"
#include "engine/scene/font.h"
#include "engine/scene/latlon.h"
#include "engine/scene/metafile.h"
#include "engine/scene/pen.h"
#include "engine/scene/print.h"
#include "engine/scene/room.h"
#include "engine/scene/scene.h"
#include "engine/scene/shapes.h"
#include "engine/scene/string.h"
#include "engine/scene/stringbox.h"
#include "engine/scene/textlib.h"
#include "engine/scene/world.h"

namespace {

// Changes the one direction the whole engine shares, so it holds until Text_setLeftToRight or
// another Text_setDirection call replaces it.
std::uint8_t Text_setRightToLeft(ExecutionContext* context) {
  Text_setDirection(kBidiRight);
  return context->returnNothing();
}

std::uint8_t Text_setLeftToRight(ExecutionContext* context) {
  Text_setDirection(kBidiLeft);
  return context->returnNothing();
}

// The byte forms of strings and fixed strings, for arrays and data files.
bool TextByteForm(Thing* value, std::vector<std::uint8_t>* out) {
  // Stays null when the value is neither a FixedString nor a String; the test below then reports
  // that the value has no byte form here.
  DataBlock* made = nullptr;
  if (auto* fixed = dynamic_cast<FixedString*>(value))
    made = FixedString_toData(fixed);
  else if (auto* string = dynamic_cast<String*>(value))
    made = String_toData(string);
  RefPtr<DataBlock> block(made);
  // On false, out keeps its old contents, so callers must check the result before using it.
  if (!block) return false;
  const auto bytes = block->bytes();
  out->assign(bytes.begin(), bytes.end());
  return true;
}

// Characters and fixed strings as arguments of library calls.
bool CharacterCodeOf(Thing* value, std::uint16_t* code) {
  auto* c = dynamic_cast<Character*>(value);
  // A failed cast, which includes a null value, leaves code unwritten.
  if (!c) return false;
  *code = c->code();
  return true;
}

Thing* NewCharacter(std::uint16_t code) { return new Character(code); }

// Splits a fixed string into what NewFixedString needs to build one again: the narrowed text up to
// its current length, the fixed length, and the inline flag. The text can be shorter than the
// fixed length, so both are handed out. Nothing is written when the value is of another type.
bool FixedStringParts(Thing* value, std::string* text, std::int32_t* length, bool* inlineFlag) {
  auto* f = dynamic_cast<FixedString*>(value);
  if (!f) return false;
  *text = ScriptText_narrow(std::u16string_view(f->text()).substr(0, f->textLength()));
  *length = f->fixedLength();
  *inlineFlag = f->stateValueMode(3, kFixedFlagStateId) != 0;
  return true;
}

Thing* NewFixedString(std::string_view bytes, std::int32_t length, bool inlineFlag) {
  // Clamped before the cast because a plain narrowing would wrap: 70000 becomes 65535 here, not
  // 4464, and -5 becomes 0.
  const auto n = static_cast<std::uint16_t>(std::clamp<std::int32_t>(length, 0, 0xFFFF));
  // Text beyond the length is cut before widening: "hello" with length 3 is built from "hel".
  // Shorter text passes whole, with n still given as the length.
  auto* f = new FixedString(ScriptText_widen(bytes.substr(0, n)), n);
  // Uses the same state id that FixedStringParts reads with 3, so the flag survives a round trip.
  f->stateValueMode(inlineFlag ? 1 : 0, kFixedFlagStateId);
  return f;
}

}  // namespace

void Scene_registerNatives() {
  DataWriters_add(&TextByteForm);
  DataReaders_addPathClass("String");
  // The four hooks form two pairs, one taking a value apart and one building it, for characters
  // and for fixed strings. A change to what one of a pair produces must be matched in the other.
  LibCallTextKinds kinds;
  kinds.characterCode = &CharacterCodeOf;
  kinds.newCharacter = &NewCharacter;
  kinds.fixedString = &FixedStringParts;
  kinds.newFixedString = &NewFixedString;
  LibCall_setTextKinds(kinds);
  String_registerNatives();
  FixedString_registerNatives();
  StringPoint_registerNatives();
  // Text direction.
  Natives_add("Text_setRightToLeft", &Text_setRightToLeft);
  Natives_add("Text_setLeftToRight", &Text_setLeftToRight);
  Shapes_registerNatives();
  Metafile_registerNatives();
  Font_registerNatives();
  Pen_registerNatives();
  World_registerNatives();
  LatLon_registerNatives();
  StringBox_registerNatives();
  Print_registerNatives();
  Room_registerNatives();
  Actor_registerNatives();
}
