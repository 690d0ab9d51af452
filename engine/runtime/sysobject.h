// The system object: the last place a name is looked for, holder of the
// engine's built-in properties (the frame counter and the statistics), and
// the quit request.
#pragma once

#include <cstdint>

#include "engine/runtime/objects.h"

// The fixed id under which scripts name the system object itself.
constexpr std::int16_t kSystemObjectNameId = -192;

// The object (made on first use, of the core group's system type) and the
// entry that holds it.
Thing* System_object();
Entry* System_entry();
// The entry of the null value; none until null values exist.
Entry* System_nullEntry();
// A built-in property of the system object under a name id.
void System_AddHook(std::int16_t nameId, Thing* value, BuiltinRoutine routine);

void System_RequestQuit();
bool System_QuitRequested();

// Marks the system object for the collector.
void System_ScanRoots();
// Drops the object and the quit request. For tests.
void System_resetForTesting();
