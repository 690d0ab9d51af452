// Registration rows of the globe, memory, movies, print, files, sound, text, shapes and world groups.
#include "engine/runtime/registration.h"

std::span<const RegRow> Registration_Globe() { return {}; }
std::span<const RegRow> Registration_Memory() { return {}; }
std::span<const RegRow> Registration_Movies() { return {}; }
std::span<const RegRow> Registration_Files() { return {}; }
std::span<const RegRow> Registration_Sound() { return {}; }
std::span<const RegRow> Registration_Text() { return {}; }
std::span<const RegRow> Registration_Shapes() { return {}; }
std::span<const RegRow> Registration_World() { return {}; }
std::span<const RegRow> Registration_Print() { return {}; }
