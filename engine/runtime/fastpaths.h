// The interpreter's fast paths and the switch that turns them off. Every
// fast path keeps the plain way beside it as its reference: with the switch
// off the engine takes only the plain ways, so a run both ways must give the
// same values, the same log and the same errors.
#pragma once

namespace enginefast {
// On unless turned off; read on hot paths, so a plain flag.
inline bool g_enabled = true;
}  // namespace enginefast

inline bool EngineFast_enabled() { return enginefast::g_enabled; }
// Turns the fast paths on or off. Caches made while they were on are
// forgotten when they are turned off.
void EngineFast_setEnabled(bool on);
