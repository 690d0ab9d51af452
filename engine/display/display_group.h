// The display group's start-up. Each member of the group (display canvases,
// canvases, sprites, fraps, display, frames, paint) runs once where its step
// row stands: a second run is an internal fault naming the member's module.
#pragma once

// Arms every member that is not armed yet (each counts as a module still to
// start) and adds its step. Display_registerNatives calls it.
void Display_registerGroup();
// True while the member of that step name has not run since it was armed.
bool Display_groupMemberPending(const char* step);
// Disarms the members that did not run. For tests.
void Display_resetGroupForTesting();
