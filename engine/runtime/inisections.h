// The settings-section class: a script object over a section of a settings
// file. Its properties are the section's keys, read and written through the
// profile rules of the foundation; two built-in ids name the section and
// the file themselves.
#pragma once

#include <cstdint>

#include "engine/foundation/settings.h"
#include "engine/runtime/objects.h"

constexpr std::int16_t kIniSectionNameId = -170;
constexpr std::int16_t kIniFileNameId = -66;
// The system object's property that holds the engine's own section.
constexpr std::int16_t kEngineIniNameId = -38;

class IniSectionValue : public ThingValue {
 public:
  explicit IniSectionValue(IniSection* section);
  IniSectionValue(const IniSectionValue& other) = default;

  IniSection* section() const { return section_.get(); }

  // The section name, the file name, the class's own built-in properties,
  // then the key whose name is the id's text (a fresh read every time).
  Entry* getMember(std::int16_t nameId, std::int16_t typeNumber) override;
  // "<class> of <section> from <file>{", the entries, "} ".
  void describe(std::ostream& out, int indent) override;
  // Copies share the section record.
  Thing* copy() override;

 private:
  Entry* keyEntry(std::int16_t nameId, const char* value);
  RefPtr<IniSection> section_;
};

// A section of the engine settings file, and a section of a named file:
// both take their texts from the value stack and leave the new object in
// their place.
std::uint8_t IniSectionValue_new(ExecutionContext* context);
std::uint8_t IniSectionValue_newInFile(ExecutionContext* context);

// Puts the engine's own section on the system object (id -38). Nothing
// happens while the class is not bound.
void Ainisect_registerEngineIni();

const TypeRecord* Types_iniSection();
