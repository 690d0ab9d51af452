// The script value Palette: a frap (shared, or the value's own editable one)
// and the natives that make palettes.
#pragma once

#include <cstdint>

#include "engine/display/frap.h"
#include "engine/foundation/refobject.h"
#include "engine/runtime/objects.h"

class ExecutionContext;

class PaletteValue : public ThingValue {
 public:
  // Wraps a frap (counted).
  explicit PaletteValue(Frap* frap);
  // A new editable palette of zero colours.
  PaletteValue(std::int32_t fullCount, std::int32_t reducedCount);
  PaletteValue(const PaletteValue& other) = default;

  Frap* frap() const { return frap_.get(); }
  bool editable() const { return editable_ != 0; }
  // Gives the value its own copy of the frap's colours.
  void makeEditable();

  // The number that identifies the frap (-209): equal for values that share
  // one.
  static constexpr std::int16_t kFrapNumberId = -209;
  Entry* getMember(std::int16_t nameId, std::int16_t typeNumber) override;
  Entry* getBuiltinProperty(std::int16_t nameId) override;

  // Same when both hold the same frap.
  bool sameValue(Thing* other) override;
  // "Palette of F full colors and R reduced colors.", then the body.
  void describe(std::ostream& out, int indent) override;
  Thing* copy() override;

 private:
  RefPtr<Frap> frap_;
  std::int32_t editable_ = 0;
};

const TypeRecord* Types_palette();

// A palette value read from a ".pal" file (its reduced section when it has
// one) and shared by contents and name; null with the current message set
// (and a zul.log line) when the file gives no colours.
PaletteValue* Palette_loadFile(const char* path);
// The "PAL" file loader.
Thing* Palette_fileLoader(const char* path);
// Palette_load: the file name is a string in the code after the command.
std::uint8_t Palette_load(ExecutionContext* context);

// The shared frap of a palette that a picture file names: the entry with
// that name (at most 8 characters, no terminator needed), counts and
// checksum; when none, the palette file "<name>.pal" beside the requesting
// file is loaded (and kept) and the table searched once more. Still none:
// with a requesting file, a zul.log line and the fatal error; without, null.
SharedFrap* SharedFrap_LoadFor(const char* name, std::uint32_t checksum, std::int32_t fullCount,
                               std::int32_t reducedCount, const char* requestingFile);
// Forgets the palettes loaded for picture files. For tests.
void PaletteFiles_resetForTesting();

// The "fraps" root scanner: the frap tables (shared fraps by their colours,
// colour fraps), whose entries leave them when destroyed; every holder of a
// frap is itself seen by the collector, so a program without the scanner
// only finds the tables emptier. The palettes loaded for picture files are
// kept values.
void Display_ScanFraps();

// Palette_make over two numbers (full count, reduced count).
std::uint8_t Palette_make(ExecutionContext* context);

// Adds the display layer's routines and data readers to the runtime's
// tables. Call before start-up binds the registration tables.
void Display_registerNatives();
// The display window's and the display objects' routines (called from it).
void Display_registerWindowNatives();
