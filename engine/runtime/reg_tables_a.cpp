// Registration rows of the runtime, arrays, values, display, input, views, pictures, window and core groups.
#include "engine/runtime/registration.h"

std::span<const RegRow> Registration_ScriptRuntime() { return {}; }
std::span<const RegRow> Registration_Arrays() { return {}; }
std::span<const RegRow> Registration_Display() { return {}; }
std::span<const RegRow> Registration_Input() { return {}; }
std::span<const RegRow> Registration_Views() { return {}; }
std::span<const RegRow> Registration_Pictures() { return {}; }
std::span<const RegRow> Registration_Values() { return {}; }
std::span<const RegRow> Registration_Window() { return {}; }
std::span<const RegRow> Registration_Core() { return {}; }
