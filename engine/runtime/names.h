// Name ids: negative 16-bit numbers that index the compiled program's name
// file. Ids -1 to -236 are fixed numbers of the engine's code; from -237 down
// they are handed out in registration order by one counter shared by every
// module group.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The magnitude of the next id to hand out; 237 before the first group.
extern std::uint16_t g_engineNameIdCounter;
constexpr std::uint16_t kFirstEngineNameId = 237;
// Answers minus the counter's value as a name id and counts one on.
std::int16_t EngineNameIdCounter_take();

// The texts of the name file: text k is the name of id -k.
struct NameTable {
  std::vector<std::string> texts;
  std::uint16_t check = 0;  // the counter value the program was compiled against
};

// Installs the texts read from the name file (after their checks).
void Names_install(NameTable table);
bool Names_loaded();
// The text of a name id; reads the name file on first use. An id that the
// name file does not hold is fatal ("DFWF6: Debug file has wrong format").
const char* Names_NameOfId(std::int16_t id);
// Minus the index of the text in the name file, or 0 when no name has that
// text (or the name file cannot be read). The table is built on first use,
// sized by the setting ANameTable when positive, else for 5002 names; a name
// file with more names than that is fatal.
std::int16_t Names_IdOfName(const char* text);

// Keeps the counter's value for the name file's check (at the end of the
// bindings).
void Names_SnapshotCounter();
std::uint16_t Names_counterSnapshot();

// The id's name as a fatal error, and the same with a detail after a blank.
[[noreturn]] void Errors_FatalWithNameId(std::int16_t id);
// The terminal's line has `terminalWords` beside it when given.
[[noreturn]] void Errors_RaiseIdWithText(std::int16_t id, const char* detail,
                                         const std::string& terminalWords = {});

// Forgets the texts, the snapshot and the counter. For tests.
void Names_resetForTesting();
