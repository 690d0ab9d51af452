// The order in which the engine's module groups bind their classes, native
// routines and built-in name ids to a compiled program. A compiled program
// runs only on an engine that makes the same bindings in the same order (one
// missing or extra row shifts every later binding), so the rows are kept as
// data, in one place, and both the engine's start-up and the test-side
// program writer walk them.
#pragma once

#include <cstdint>
#include <span>

enum class RegKind : std::uint8_t {
  kType,         // binds the next record of the type table
  kNative,       // binds the next `slots` unbound command chains to one routine
  kReserved,     // binds the next `slots` chains with no routine (they never run)
  kNameId,       // takes the next id of the shared name-id counter
  kRootScanner,  // registers a root scanner with the memory pool
  kFileLoader,   // registers a file loader for an extension (`name`)
  kStep,         // a set-up step that binds nothing; kept so the rows read as the start-up does
};

// What a type row gives the record as its data reader.
enum class RegReader : std::uint8_t {
  kAnswersNull,  // a reader that always answers null: the type cannot come from data files
  kNoRoutine,    // the record gets a null reader
  kReads,        // the type is rebuilt from stored data by its own reader
};

struct RegRow {
  RegKind kind;
  // kNative: the routine's name (the engine binds routines by it; a routine
  // bound in two places is named twice); kType: the class; kNameId: a short key, unique within
  // its group, for what the id names; kRootScanner/kStep: what it is;
  // kFileLoader: the extension. Empty for kReserved.
  const char* name;
  std::uint16_t slots = 1;                     // kNative / kReserved: chains bound by this row
  RegReader reader = RegReader::kAnswersNull;  // kType only
};

struct RegGroup {
  const char* name;
  std::span<const RegRow> rows;
};

// Each group's rows in registration order.
std::span<const RegRow> Registration_ScriptRuntime();  // 1
std::span<const RegRow> Registration_Arrays();         // 2
std::span<const RegRow> Registration_Display();        // 3 display pipeline
std::span<const RegRow> Registration_Input();          // 4
std::span<const RegRow> Registration_Globe();          // 5
std::span<const RegRow> Registration_Views();          // 6
std::span<const RegRow> Registration_Pictures();       // 7
std::span<const RegRow> Registration_Memory();         // 8
std::span<const RegRow> Registration_Movies();         // 9
std::span<const RegRow> Registration_Values();         // 10
std::span<const RegRow> Registration_Print();          // 11
std::span<const RegRow> Registration_Files();          // 12
std::span<const RegRow> Registration_Sound();          // 13
std::span<const RegRow> Registration_Window();         // 14
std::span<const RegRow> Registration_Core();           // 15
std::span<const RegRow> Registration_Text();           // 16
                                                       // 17 binds nothing
std::span<const RegRow> Registration_Shapes();         // 18
std::span<const RegRow> Registration_World();          // 19

// The nineteen groups in start-up order (the empty group keeps its place).
std::span<const RegGroup> Registration_Groups();

struct RegCounts {
  int types = 0;
  int chains = 0;    // natives' and reserved rows' slots together
  int natives = 0;   // native rows (routines), not slots
  int reserved = 0;  // reserved chains
  int ids = 0;
  int scanners = 0;
  int loaders = 0;
};
RegCounts Registration_Count(std::span<const RegRow> rows);
