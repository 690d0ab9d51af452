/*
 * Lets scripts read and write the keys of a settings section as if they were properties of an
 * object. A lookup through getMember reads the key and wraps its text in a fresh entry tied to
 * WriteProperty, which carries an assignment back to the section record. Two reserved ids reach
 * the section name and file name instead of a key. The record is reference counted and shared by
 * copies, so renaming the section through one object shows in the others.
 */
#include "engine/runtime/inisections.h"

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>

#include "engine/foundation/errors.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/names.h"
#include "engine/runtime/numbervalue.h"
#include "engine/runtime/scripttext.h"
#include "engine/runtime/startup.h"
#include "engine/runtime/sysobject.h"

namespace {

// Writes a property: the section or file name, or a key's value.
void WriteProperty(RefObject* owner, std::int16_t nameId, RefObject* value) {
  auto* self = dynamic_cast<IniSectionValue*>(owner);
  if (!self) return;
  std::string text;
  if (!ScriptText_bytes(dynamic_cast<Thing*>(value), &text)) {
    Engine_setCurrentMessage("must be a String");
    return;
  }
  // The two reserved ids are tested before the name lookup; otherwise they would be treated as
  // ordinary key names.
  if (nameId == kIniSectionNameId) {
    self->section()->setSection(text.c_str());
  } else if (nameId == kIniFileNameId) {
    self->section()->setFile(text.c_str());
  } else if (const char* key = Names_NameOfId(nameId)) {
    // A write the settings file refused is the script's error, never a key
    // silently left out.
    errno = 0;
    if (!self->section()->write(key, text.c_str())) {
      // Saved at once, before the calls that build the message can change errno. A refusal that
      // left errno at 0 is reported as ENOENT.
      const int error = errno != 0 ? errno : ENOENT;
      const HeapString& file = self->section()->file();
      Engine_setCurrentMessage(
          "Couldn't write to settings file",
          std::string(file.c_str() ? file.c_str() : "") + " -- key " + key + " of section " +
              (self->section()->section().c_str() ? self->section()->section().c_str() : "") + ": " +
              std::strerror(error));
    }
  }
}

// Turns a null text into an empty one, so callers can stream it or make a string of it.
const char* Text(const HeapString& s) { return s.c_str() ? s.c_str() : ""; }

}  // namespace

IniSectionValue::IniSectionValue(IniSection* section) : ThingValue(Types_iniSection()), section_(section) {}

Entry* IniSectionValue::keyEntry(std::int16_t nameId, const char* value) {
  RefPtr<Thing> s(ScriptText_new(value));
  return Values_FreshProperty(this, nameId, s.get(), &WriteProperty);
}

Entry* IniSectionValue::getMember(std::int16_t nameId, std::int16_t typeNumber) {
  if (nameId == kIniSectionNameId) return keyEntry(nameId, Text(section_->section()));
  if (nameId == kIniFileNameId) return keyEntry(nameId, Text(section_->file()));
  // An entry tied to WriteProperty came from keyEntry and holds the text of an earlier read;
  // passing it over makes the key be read again.
  for (Entry* e = builtins(); e; e = e->next())
    if (e->nameId() == nameId && e->routine() != &WriteProperty) return e;
  if (Entry* e = Thing::getBuiltinProperty(nameId)) return e;
  // Any id with a non-empty name ends here: a key without a text gives an empty string, not a
  // missing member.
  if (const char* key = Names_NameOfId(nameId); key && *key) {
    const HeapString value = section_->read(key);
    return keyEntry(nameId, Text(value));
  }
  return Thing::getMember(nameId, typeNumber);
}

void IniSectionValue::describe(std::ostream& out, int indent) {
  out << className() << " of " << Text(section_->section()) << " from " << Text(section_->file()) << "{\n";
  describeEntries(out, indent + 4);
  Describe_Indent(out, indent);
  out << "} ";
}

Thing* IniSectionValue::copy() { return new IniSectionValue(*this); }

std::uint8_t IniSectionValue_new(ExecutionContext*) {
  std::string section;
  if (!ScriptText_operand(0, &section)) return 0;
  RefPtr<IniSection> record(new IniSection(section.c_str(), nullptr));
  RefPtr<Thing> v(new IniSectionValue(record.get()));
  return ValueStack_ReplaceTop(v.get());
}

std::uint8_t IniSectionValue_newInFile(ExecutionContext*) {
  std::string section;
  std::string file;
  // The file name is on top with the section name below it, so one entry is dropped and the other
  // replaced.
  if (!ScriptText_operand(1, &section) || !ScriptText_operand(0, &file)) return 0;
  RefPtr<IniSection> record(new IniSection(section.c_str(), file.c_str()));
  RefPtr<Thing> v(new IniSectionValue(record.get()));
  return ValueStack_DropAndReplaceTop(v.get());
}

void Ainisect_registerEngineIni() {
  if (!Types_iniSection()) return;
  // Wraps the engine's existing section record instead of making a new one, so script writes go
  // through that same record.
  RefPtr<Thing> v(new IniSectionValue(IniSect_engineSection()));
  System_AddHook(kEngineIniNameId, v.get(), &Builtins_ConstantRoutine);
}

const TypeRecord* Types_iniSection() {
  static constinit EngineTypeHandle handle("IniSectionValue");
  return handle.get();
}
