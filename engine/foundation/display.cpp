/*
 * Forwards display queries to a registered display that it does not own, answering 0 or null
 * without one.
 */
#include "engine/foundation/display.h"

namespace {
EngineDisplay* g_display = nullptr;
}

void EngineDisplay_set(EngineDisplay* display) { g_display = display; }
int VgaWin_CurrentMode() { return g_display ? g_display->currentMode() : 0; }
void* Engine_mainWindow() { return g_display ? g_display->mainWindow() : nullptr; }
